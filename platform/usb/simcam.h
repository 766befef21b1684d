// The simulated camera: a device behind the USB seam that answers what the SDK's device object sends
// (key announcement, challenge and answer, scrambled register writes and reads, the camera data block,
// the EEPROM, the UART) and streams frames on its bulk pipe with the model's size and timing while the
// stream gate is open. ZORVIK_SIMCAM=N attaches N simulated cameras of the first streaming model
// (VXH808); tests can attach other product ids, read the register log and inject faults.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb.h"

namespace kusb::sim {

class ModelSim;
struct Registers;

// One decoded control request, as the camera saw it (scrambled fields already unscrambled).
struct LogEntry {
  enum class Kind : std::uint8_t { Fpga, Sensor, Read, SystemInit, SysFini, Other };
  Kind kind = Kind::Other;
  std::uint8_t request = 0;
  bool in = false;
  std::uint16_t value = 0;         // written value, system mode, ...
  std::uint16_t index = 0;         // register address
  std::vector<std::uint8_t> data;  // payload of the image processor's block requests
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// One guide pulse as the camera received it (direction 4 stops a running pulse).
struct GuidePulse {
  std::uint8_t direction = 0;
  std::uint32_t ms = 0;
  friend bool operator==(const GuidePulse&, const GuidePulse&) = default;
};

// The flash FPGA behind the camera's JTAG bridge, as a test scripts it.
struct JtagScript {
  std::uint32_t idcode = 0x1F8101CF;
  std::array<std::uint8_t, 16> security{};       // page 0 of the security buffer (byte 7 bits 1, 2: keys set)
  std::vector<std::uint8_t> userKey, vendorKey;  // 32 bytes each, for a protected device
  bool refuseProgramming = false;                // entering programming mode reports failure
  std::uint32_t failPoll = 0;                    // the n-th status poll (from 1) answers 0x99
  std::uint32_t failFrame = 0;                   // the n-th frame (from 1) of a pass is refused
  bool digestFails = false;                      // the digest check answers 0x40
};

// What the JTAG bridge saw.
struct JtagRecord {
  std::vector<std::uint8_t> instructions;  // every instruction shifted in, in order
  std::vector<std::uint8_t> design;        // frame bytes stored by the last erase or program pass
  std::uint32_t frames = 0;                // frames of the last pass
  std::uint32_t polls = 0;
  std::uint8_t mode = 0xFF;  // last frame-init mode
  bool programmingMode = false;
  bool userUnlocked = false, vendorUnlocked = false;
  bool bootloader = false;
  std::uint32_t resets = 0;
};

// How strongly a sensor's red, green and blue sites answer the scene's light, and where they sit.
// The scene's dark level is light too: a site answers it as it answers the rest, so a picture balanced
// for the sites stays grey from black to white.
struct SensorResponse {
  double red = 1.0, green = 0.8, blue = 0.6;  // the warm scene
  std::uint8_t bayer = 1;                     // the SDK's pattern code of the top-left 2 x 2 cell
};
// A sensor that a model's default white-balance gains (256 = 1.0) show neutral: each site answers
// the inverse of its channel's gain, green as in the warm scene.
constexpr SensorResponse balanced_by(int red, int green, int blue, std::uint8_t bayer) {
  return {0.8 * green / red, 0.8, 0.8 * green / blue, bayer};
}
// The VXH808's sites, for the model's default white balance.
inline constexpr SensorResponse kVxh808Response = balanced_by(512, 256, 395, 1);

// Pixel of the synthetic scene at sensor position (x, y) of frame number n for an exposure of
// expo_us microseconds and a gain code (0.3 dB steps), seen through a sensor's response: a moving
// test image on a dark level of 16 (at a site of green's response) with a small deterministic noise;
// tests compute the expected bytes with it.
std::uint8_t scene_value(std::uint32_t x, std::uint32_t y, std::uint64_t n, double expo_us, unsigned gain_code,
                         SensorResponse response = {});

// A sensor binning 2 x 2 sums the four sites of one colour in each 4 x 4 block, so a binned Bayer
// picture keeps its layout: binned position v (a column or a row) reads from sensor position
// binned_origin(v) on, four times the light on one dark level.
constexpr std::uint32_t binned_origin(std::uint32_t v) { return 2 * v - (v & 1); }

class Camera {
 public:
  explicit Camera(std::uint16_t pid);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  std::uint16_t pid() const { return pid_; }
  bool is_open() const;
  bool present() const;  // false while unplugged

  // Register state and the log of every control request since the last clear.
  std::vector<LogEntry> log() const;
  void clear_log();
  std::uint16_t fpga(std::uint16_t addr) const;
  std::uint8_t sensor(std::uint16_t addr) const;
  // Tone curve of the in-camera image processor, as the gamma blocks wrote it (65536 entries).
  std::vector<std::uint16_t> isp_gamma() const;
  // Frames begun on the bulk pipe; frames the camera dropped because the host did not read.
  std::uint64_t frames_sent() const;
  std::uint64_t frames_dropped() const;

  // Camera data block (the defect table and id) and EEPROM contents.
  void set_data_block(std::vector<std::uint8_t> block);
  std::vector<std::uint8_t> eeprom() const;
  void set_eeprom(std::size_t offset, const std::vector<std::uint8_t>& bytes);

  // Identity texts answered by the version requests, sent as they stand (no terminator added).
  void set_version_texts(const std::string& firmware, const std::string& hardware);
  // Guide pulses received, and whether one runs now.
  std::vector<GuidePulse> guide_pulses() const;
  bool guide_running() const;
  // The JTAG bridge's device and what it saw (a new script clears the record).
  void set_jtag(const JtagScript& script);
  JtagRecord jtag() const;

  // Faults.
  void inject_short_blocks(unsigned count);  // the next count bulk reads come back short
  void inject_errors(unsigned count);        // the next count bulk reads fail (camera present)
  void set_stalled(bool on);                 // no bulk data while set
  void unplug();                             // gone: every transfer fails, removal is reported
  void replug();
  void set_refuse_key(bool on);         // never accept the announced key
  void set_wrong_answer(bool on);       // answer the challenge wrongly
  void set_signature(std::uint16_t v);  // design signature answered at FPGA 0xFFFF
  void set_short_data_chunks(bool on);  // data block chunks come back one byte short

  // Runs f on the model's behaviour and register state under the camera's lock (model-specific knobs of
  // a test; see simcam_model.h).
  void with_model(const std::function<void(ModelSim&, Registers&)>& f);

  struct State;
  State& state() { return *state_; }

 private:
  std::uint16_t pid_;
  std::unique_ptr<State> state_;
};

// The simulated cameras now attached: from ZORVIK_SIMCAM (a count of VXH808 cameras) unless a test
// has set them. The same objects are kept while the configuration stays the same, so EEPROM contents
// and faults survive closing and reopening.
std::vector<std::shared_ptr<Camera>> cameras();
void set_cameras(const std::vector<std::uint16_t>& pids);
void use_environment();

// Opens simulated camera number index of cameras().
std::unique_ptr<Device> open(std::size_t index, std::uint32_t* error);

}  // namespace kusb::sim
