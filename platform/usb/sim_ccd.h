// The simulated CCD cameras (VXB202, VXC303): a front end of 32-bit registers written as a high word
// (request 13) and a low word (request 14), FPGA reads of four data bytes, frames started by the trigger
// register (0xFFFF runs, k sends k frames, 0 stops), and a cooler whose temperature follows the TEC
// target over time. Tests reach the knobs through Camera::with_model.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>

#include "platform/usb/protocol_ccd.h"
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

class CcdSim : public ModelSim {
 public:
  explicit CcdSim(bool cooled);

  // ---- knobs ----
  std::uint32_t ident = kusb::proto::ccd::kIdentification;  // at 0xFFFF
  std::uint32_t design;                                     // at 0xFFFB once the host chose a design
  std::uint32_t version;                                    // at 0xFFF0
  std::uint32_t option32 = 0x00012748;                      // at 0x8000 after a conversion
  std::int32_t ambient = 250;                               // tenths of a degree
  std::int32_t coolingRate = 500;                           // tenths per second the cooler moves
  std::set<std::uint16_t> refused;                          // front-end addresses that refuse writes

  // ---- state ----
  std::map<std::uint16_t, std::uint32_t> frontEnd;  // every front-end register as last written
  std::uint32_t value(std::uint16_t addr) const;
  std::int32_t temperature();  // now, in tenths

  std::uint8_t bulk_endpoint() const override { return kusb::proto::ccd::kBulkEndpoint; }
  std::uint16_t revision() const override { return kusb::proto::ccd::kRevision; }
  Write write(Registers& r, std::uint8_t request, std::uint16_t addr, std::uint16_t value) override;
  bool control(Registers& r, bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t* data, std::uint32_t length, std::uint32_t* got) override;
  std::optional<bool> gate(std::uint16_t addr, std::uint16_t value) const override;
  std::chrono::microseconds frame_period(const Registers& r) const override;
  void build_frame(const Registers& r, std::uint64_t n, std::vector<std::uint8_t>& frame) override;

  // Exposure of the next frame in microseconds, from the line time, frame lines and shutter count.
  double exposure_us() const;
  // Gain of the next frame in the 0.3 dB steps of scene_value, from the gain register (unity at code 89).
  unsigned gain_steps() const;
  // Exposure and gain steps each of the last frames was built with, by frame number.
  struct Built {
    double exposure_us;
    unsigned gain_steps;
  };
  std::map<std::uint64_t, Built> recent;

  // The sensor's sites, for the models' default white balance.
  static constexpr SensorResponse kResponse = balanced_by(379, 256, 408, 3);

  // The 14-bit sample of a frame pixel whose 8-bit scene value is v.
  static std::uint16_t deep_sample(std::uint8_t v, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint16_t>((v << 6) | ((x + 3 * y) & 63));
  }

 private:
  double clock_mhz() const;
  void advance();
  void on_write(std::uint16_t addr, std::uint32_t v);

  bool cooled_;
  std::map<std::uint16_t, std::uint16_t> high_;  // high words waiting for their low word
  bool designChosen_ = false;
  std::uint32_t temperatureLatch_ = kusb::proto::ccd::kNoReading;
  std::uint32_t optionLatch_ = kusb::proto::ccd::kNoReading;
  std::uint32_t remaining_ = 0;  // frames still to send; 0xFFFF runs
  double temperature_;
  std::chrono::steady_clock::time_point updated_;
};

}  // namespace kusb::sim
