// The focus motor of a simulated camera that has one. The distance of the motor from the scene's best
// focus blurs every row of the picture (a box along the row, per Bayer site, wider the further off);
// the camera's own focus search climbs a sharpness measure of the frames it builds, a frame a step, so
// a search closes its loop on the picture and not on the distance it cannot know.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kusb::sim {

class FocusMotor {
 public:
  // Register access of the host (the motor's FPGA registers; false / nullopt: not a motor register).
  bool write(std::uint16_t addr, std::uint16_t value);
  std::optional<std::uint16_t> read(std::uint16_t addr) const;

  // A frame of h rows begins: the band measured for sharpness lies around the middle row.
  void begin_frame(std::uint32_t h);
  // Row y of w 8-bit samples as the sensor sees it through the lens now: blurred, then measured.
  void apply(std::uint32_t y, std::uint8_t* row, std::uint32_t w);
  // The frame is complete: the search takes its step.
  void end_frame();
  // True once after each move of the motor (the feedback pipe's byte).
  bool take_moved();

  // Knobs and state of tests (under the camera's lock).
  std::int32_t best = 600;    // the position of the sharpest picture
  std::int32_t position = 0;  // motor steps
  std::uint16_t mode = 0, state = 0;
  // Steps of distance per sample of blur radius.
  static constexpr std::int32_t kStepsPerRadius = 4;
  std::int32_t radius() const;
  double last_sharpness() const { return sharpness_; }

 private:
  void start_search(bool from_minimum);
  static std::int32_t scan_position(std::int32_t i);
  void move_to(std::int32_t p);
  void blur(std::uint8_t* row, std::uint32_t w, std::int32_t r);

  bool moved_ = false;
  bool searching_ = false;
  std::int32_t step_ = 0, dir_ = 1, tried_ = 0, bestPos_ = 0;
  std::int32_t scanned_ = 0;  // positions of the first scan looked at
  bool scanFromTop_ = false;
  double bestSharpness_ = -1, sharpness_ = 0, focusedSharpness_ = 0;
  std::uint32_t bandFrom_ = 0, bandTo_ = 0;
  // The band's differences and levels: their ratio does not move with the exposure.
  std::uint64_t sum_ = 0, count_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace kusb::sim
