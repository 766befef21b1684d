// What one camera model of the simulator does its own way: where its sensor writes go, which bulk pipe
// it streams on, how it builds a frame from its registers and how fast, and the requests only it knows.
// The common answerer (simcam.cpp) keeps the protocol every model shares: key, challenge, scrambled
// register requests, data block, EEPROM, UART, the bulk pipe. Every call is made with the camera's lock
// held, so a model needs no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/usb/sim_scene.h"
#include "platform/usb/simcam.h"

namespace kusb::sim {

class FocusMotor;

// Register state of one simulated camera.
struct Registers {
  std::map<std::uint16_t, std::uint16_t> fpga;
  std::map<std::uint16_t, std::uint8_t> sensor;  // byte registers behind a sensor bus
  std::vector<LogEntry> log;
  std::uint16_t key_mask = 0;  // scrambling mask of the key the host announced last

  std::uint16_t reg(std::uint16_t a) const {
    auto it = fpga.find(a);
    return it == fpga.end() ? 0 : it->second;
  }
  std::uint8_t sreg(std::uint16_t a) const {
    auto it = sensor.find(a);
    return it == sensor.end() ? 0 : it->second;
  }
};

class ModelSim {
 public:
  virtual ~ModelSim() = default;

  // bEndpointAddress without the IN bit, and bcdDevice of the device descriptor.
  virtual std::uint8_t bulk_endpoint() const = 0;
  virtual std::uint16_t revision() const = 0;
  // Design signature answered at FPGA 0xFFFF once the camera is ready (tests may change it).
  virtual std::uint16_t signature() const { return 0; }

  // Answer of the FPGA read request (12) at an address; nullopt answers the register map.
  virtual std::optional<std::uint16_t> read_fpga(const Registers&, std::uint16_t) const { return std::nullopt; }
  // Answer of the register read request (10) at an unscrambled address.
  virtual std::uint16_t read_register(const Registers& r, std::uint16_t addr) const { return r.reg(addr); }

  enum class Write { Fpga, Taken, Refused };
  // An authenticated register write (request 11 or 13, unscrambled). Fpga: the common path stores it in
  // the FPGA map (gate and all) and logs it; Taken: the model stored and logged it; Refused: the camera
  // answers failure.
  virtual Write write(Registers&, std::uint8_t /*request*/, std::uint16_t /*addr*/, std::uint16_t /*value*/) {
    return Write::Fpga;
  }
  // Called after every FPGA map write the common path made.
  virtual void fpga_written(Registers&, std::uint16_t /*addr*/, std::uint16_t /*value*/) {}

  // A request the common answerer does not know: true when answered (got = bytes moved), false stalls.
  virtual bool control(Registers&, bool /*in*/, std::uint8_t /*request*/, std::uint16_t /*value*/,
                       std::uint16_t /*index*/, std::uint8_t* /*data*/, std::uint32_t /*length*/,
                       std::uint32_t* /*got*/) {
    return false;
  }

  // Whether a write of value to FPGA address addr opens (true) or closes (false) the stream gate.
  virtual std::optional<bool> gate(std::uint16_t addr, std::uint16_t value) const {
    if (addr == 0x0A00) return value == 0xFFFF;
    return std::nullopt;
  }
  virtual std::chrono::microseconds frame_period(const Registers&) const = 0;
  // A read of another bulk pipe found it empty: the model may queue an answer.
  virtual void pipe_empty(std::uint8_t /*pipe*/, std::deque<std::uint8_t>& /*queue*/) {}
  // The focus motor of a model that has one (tests set its best focus).
  virtual FocusMotor* focus_motor() { return nullptr; }
  // The next frame's bytes as the camera sends them on the bulk pipe (trailer included).
  virtual void build_frame(const Registers&, std::uint64_t frame_number, std::vector<std::uint8_t>& frame) = 0;
};

// The behaviour of a product id. Each family's factory answers its own ids and null for the others; an
// id nobody claims gets the first model's frame builder with every write going to the FPGA map.
std::unique_ptr<ModelSim> make_model_sim(std::uint16_t pid);
std::unique_ptr<ModelSim> make_cmos_sim(std::uint16_t pid);  // sim_cmos.cpp: VXH808
std::unique_ptr<ModelSim> make_isp_sim(std::uint16_t pid);   // sim_isp.cpp: image-processor models
std::unique_ptr<ModelSim> make_ccd_sim(std::uint16_t pid);   // sim_ccd.cpp: CCD models
std::unique_ptr<ModelSim> make_raw_sim(std::uint16_t pid);   // sim_raw.cpp: raw CMOS models

}  // namespace kusb::sim
