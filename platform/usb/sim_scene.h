// The synthetic scene of the simulated cameras, a frame at a time. A pixel of the scene is a value of
// its Bayer site and ramp position plus a small noise from a hash of its position; SceneFrame takes
// the values once per frame into tables with the same arithmetic as the pixel forms (scene_value,
// scene_sample), so its rows hold the same bytes at a hash and an add per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/simcam.h"

namespace kusb::sim {

// The scene of the raw models at a sample depth of bits (8..16), seen through a sensor's response:
// scale is exposure / 10 ms x linear gain. Its noise hash is its own, not scene_value's.
std::uint16_t scene_sample(std::uint32_t x, std::uint32_t y, std::uint64_t n, double scale, int bits,
                           SensorResponse response = {});

// Adds the samples of a row's n bytes at even offsets to *first and those at odd offsets to *second.
void pair_sums(const std::uint8_t* row, std::uint32_t n, std::uint64_t* first, std::uint64_t* second);

class SceneFrame {
 public:
  // scene_value's scene of frame n, seen through a sensor's response.
  static SceneFrame eight_bit(std::uint64_t n, double expo_us, unsigned gain_code, SensorResponse response = {});
  // scene_sample's scene of frame n, seen through a sensor's response.
  static SceneFrame raw(std::uint64_t n, double scale, int bits, SensorResponse response = {});

  // w samples from sensor position (x0, y); the 8-bit form takes scenes of 8 bits only.
  void row(std::uint32_t x0, std::uint32_t y, std::uint32_t w, std::uint8_t* out);
  void row(std::uint32_t x0, std::uint32_t y, std::uint32_t w, std::uint16_t* out);

  // Bar and ramp positions a row can show, and the noise steps of the hash (-2 .. 2).
  static constexpr int kLevels = 188;
  static constexpr int kNoise = 5;
  // The ramp and the bar repeat every kPeriod columns; rows are built kVec pixels a step.
  static constexpr std::uint32_t kPeriod = 512;
  static constexpr std::uint32_t kVec = 16;

 private:
  SceneFrame(std::uint64_t n, bool raw, int bits);
  template <typename Exact>
  void build(Exact exact);
  template <typename Out>
  void fill(std::uint32_t x0, std::uint32_t y, std::uint32_t w, Out* out);

  std::uint64_t n_;
  bool raw_;
  std::int32_t step_;  // what one noise step adds (the raw scene scales it with the depth)
  int stepShift_;
  std::int32_t top_;
  // Every sample by site, level and noise step; and by site and level the noise-free value, to which
  // each noise step only adds its step (linear_ false where a rounding broke that: then rows read
  // exact_).
  std::vector<std::uint16_t> exact_;
  std::vector<std::int32_t> clean_;
  bool linear_ = true;
  // The noise-free values of a row's period (and a vector's worth more), by row parity, and the y / 4
  // they were taken for.
  std::vector<std::int32_t> periods_;
  std::int64_t periodOf_[2] = {-1, -1};
};

}  // namespace kusb::sim
