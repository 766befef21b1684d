// The simulated raw CMOS models. VXD404 and VXD404V2 take 16-bit sensor registers over the serial bus
// the FPGA relays (two writes: 0x1000 + low address byte, then 0x1100 | high byte); VXJ909 takes byte
// registers as FPGA 0x1000 = (register << 8) | byte, keeps frames in its memory until triggered and
// has a cooler whose temperature follows the target over time. Frames are Bayer samples of 8 bits or,
// with FPGA 0x0200 set, of the model's deep depth in two little-endian bytes, then the trailer.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/usb/protocol_raw.h"
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

namespace {

namespace rp = kusb::proto::raw;
using Clock = std::chrono::steady_clock;

std::uint64_t frame_length(const Registers& r) {
  return (static_cast<std::uint64_t>(r.reg(0x4000)) << 16) | r.reg(0x5000);
}

class RawSim : public ModelSim {
 public:
  RawSim(std::uint16_t ident, std::uint16_t version, std::uint32_t trailer, int deepBits, double lineClock,
         SensorResponse response)
      : ident_(ident),
        version_(version),
        trailer_(trailer),
        deepBits_(deepBits),
        lineClock_(lineClock),
        response_(response) {}

  std::uint8_t bulk_endpoint() const override { return rp::kBulkEndpoint; }
  std::uint16_t revision() const override { return rp::kRevision; }
  std::uint16_t signature() const override { return ident_; }

  // A test may put another identification value at 0xFFFF of the map.
  std::uint16_t read_register(const Registers& r, std::uint16_t addr) const override {
    if (addr == proto::kSignatureRegister) return r.fpga.count(addr) ? r.reg(addr) : ident_;
    if (addr == proto::kFpgaVersionRegister) return version_;
    return model_register(r, addr);
  }

  std::chrono::microseconds frame_period(const Registers& r) const override {
    const double us = static_cast<double>(frame_length(r)) * r.reg(0x8000) / lineClock_;
    if (us < 1000) return std::chrono::microseconds(100000);
    return std::chrono::microseconds(static_cast<std::int64_t>(std::min(us, 3.6e9)));
  }

  void build_frame(const Registers& r, std::uint64_t n, std::vector<std::uint8_t>& frame) override {
    const Window win = window(r);
    // Without a window (after a reset of the camera logic) nothing is read out.
    if (win.w == 0 || win.h == 0) {
      frame.clear();
      return;
    }
    const bool deep = r.reg(0x0200) == 1;
    const int bits = deep ? deepBits_ : 8;
    const std::uint64_t f = frame_length(r);
    const std::uint64_t s = shutter(r);
    const std::uint64_t lines = f > s ? f - s : 1;
    const double expo_us = static_cast<double>(lines) * r.reg(0x8000) / lineClock_;
    const double scale = expo_us / 10000.0 * gain(r);
    const std::size_t bpp = deep ? 2 : 1;
    const std::size_t pixels = static_cast<std::size_t>(win.w) * win.h;
    frame.resize(pixels * bpp + trailer_);
    std::uint8_t* p = frame.data();
    std::memset(p + pixels * bpp, 0, trailer_);
    SceneFrame scene = SceneFrame::raw(n, scale, bits, response_);
    std::vector<std::uint16_t> row(deep ? win.w : 0);
    for (std::uint32_t y = 0; y < win.h; ++y) {
      if (!deep) {
        scene.row(win.x, win.y + y, win.w, p);
        p += win.w;
        continue;
      }
      scene.row(win.x, win.y + y, win.w, row.data());
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, row.data(), 2 * row.size());
        p += 2 * row.size();
      } else {
        for (const std::uint16_t v : row) {
          *p++ = static_cast<std::uint8_t>(v);
          *p++ = static_cast<std::uint8_t>(v >> 8);
        }
      }
    }
    // The trailer begins with the frame number.
    const std::uint32_t seq = static_cast<std::uint32_t>(n);
    if (trailer_ >= 4) std::memcpy(p, &seq, 4);
  }

 protected:
  struct Window {
    std::uint32_t w = 0, h = 0, x = 0, y = 0;
  };
  virtual std::uint16_t model_register(const Registers& r, std::uint16_t addr) const { return r.reg(addr); }
  virtual Window window(const Registers& r) const = 0;
  virtual std::uint64_t shutter(const Registers& r) const = 0;
  virtual double gain(const Registers& r) const = 0;

  std::uint16_t ident_, version_;
  std::uint32_t trailer_;
  int deepBits_;
  double lineClock_;
  SensorResponse response_;  // the sites, for the model's default white balance
};

// VXD404 and VXD404V2: the relayed 16-bit sensor registers.
class Vxd404Sim : public RawSim {
 public:
  explicit Vxd404Sim(bool v2)
      : RawSim(rp::kVxd404Ident, rp::kVxd404FpgaVersion, rp::kVxd404Trailer, v2 ? 12 : 10, v2 ? 53.539 : 59.6585077,
               // VXD404V2 has no white balance of its own: its sites answer alike.
               v2 ? balanced_by(256, 256, 256, 2) : balanced_by(451, 256, 393, 2)),
        v2_(v2) {}

  Write write(Registers& r, std::uint8_t request, std::uint16_t addr, std::uint16_t value) override {
    if (request != proto::req::WriteFpgaV2 || addr < 0x1000 || addr > 0x11FF) return Write::Fpga;
    if (addr < 0x1100) {
      low_ = static_cast<std::uint8_t>(addr);
      pending_ = true;
      return Write::Taken;
    }
    if (!pending_) return Write::Refused;
    pending_ = false;
    const std::uint16_t a = static_cast<std::uint16_t>(((addr & 0xFF) << 8) | low_);
    sensor_[a] = value;
    r.log.push_back({LogEntry::Kind::Sensor, request, true, value, a, {}});
    return Write::Taken;
  }

  // Request 37 of VXD404V2 resets the camera logic: every register back to its power-on value.
  bool control(Registers& r, bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t*,
               std::uint32_t, std::uint32_t* got) override {
    if (!v2_ || in || request != rp::kHardwareReset) return false;
    r.fpga.clear();
    sensor_.clear();
    pending_ = false;
    r.log.push_back({LogEntry::Kind::Other, request, false, value, index, {}});
    *got = 0;
    return true;
  }

 protected:
  std::uint16_t sensor(std::uint16_t a) const {
    auto it = sensor_.find(a);
    return it == sensor_.end() ? 0 : it->second;
  }
  Window window(const Registers& r) const override {
    Window w;
    if (!v2_) {
      static constexpr std::uint32_t kSize[3][2] = {{4648, 3506}, {2304, 1750}, {1536, 1168}};
      const std::uint16_t m = std::min<std::uint16_t>(r.reg(0x2000), 2);
      w.w = kSize[m][0];
      w.h = kSize[m][1];
      return w;
    }
    const bool full = r.reg(0x2000) == 0;
    const std::uint32_t unit = full ? 8 : 6, skip = full ? 10 : 12;
    w.w = r.reg(0xA200) * unit;
    w.h = r.reg(0xA400);
    w.x = r.reg(0xA600) >= skip ? (r.reg(0xA600) - skip) * unit : 0;
    return w;
  }
  std::uint64_t shutter(const Registers&) const override { return sensor(0x57); }
  // 0.09375 dB steps around 256; VXD404V2's sensor adds its own offset by mode, which the host's
  // code takes out again.
  double gain(const Registers& r) const override {
    double db = (static_cast<int>(sensor(0x52)) - 256) * 0.09375;
    if (v2_) db += (r.reg(0x0200) == 1 && r.reg(0x2000) == 0) ? -3.0 : 9.0;
    return std::pow(10.0, db / 20.0);
  }

 private:
  bool v2_;
  bool pending_ = false;
  std::uint8_t low_ = 0;
  std::map<std::uint16_t, std::uint16_t> sensor_;
};

// VXJ909: byte sensor registers through FPGA 0x1000, one frame per trigger when 0x0A00 = 1, a cooler.
class Vxj909Sim : public RawSim {
 public:
  Vxj909Sim()
      : RawSim(rp::kVxj909Ident, rp::kVxj909FpgaVersion, rp::kVxj909Trailer, 12, 48.0, balanced_by(502, 256, 436, 1)) {}

  void fpga_written(Registers& r, std::uint16_t addr, std::uint16_t value) override {
    if (addr == rp::kVxj909SensorPort)
      r.sensor[static_cast<std::uint16_t>(value >> 8)] = static_cast<std::uint8_t>(value);
    if (addr == 0x2600 || addr == 0x2700) cool(r);
  }

  // 0xFFFF streams; 1 sends one frame (the trigger), 0 stops.
  std::optional<bool> gate(std::uint16_t addr, std::uint16_t value) const override {
    if (addr != 0x0A00) return std::nullopt;
    if (value == 1) shotSent_ = false;
    return value != 0;
  }

  std::chrono::microseconds frame_period(const Registers& r) const override {
    if (r.reg(0x0A00) == 1 && shotSent_) return std::chrono::hours(1);
    return RawSim::frame_period(r);
  }

  void build_frame(const Registers& r, std::uint64_t n, std::vector<std::uint8_t>& frame) override {
    if (r.reg(0x0A00) == 1) shotSent_ = true;
    RawSim::build_frame(r, n, frame);
  }

 protected:
  std::uint16_t model_register(const Registers& r, std::uint16_t addr) const override {
    if (addr == 0x6000) {
      // 0xFFFF is the camera's "no reading": a sensor passing -0.1 degrees answers -0.2.
      const long t = std::lround(cool(r));
      return static_cast<std::uint16_t>(static_cast<std::int16_t>(t == -1 ? -2 : t));
    }
    return r.reg(addr);
  }
  Window window(const Registers& r) const override {
    static constexpr std::uint32_t kSkipX[4] = {30, 20, 17, 11};
    const std::uint16_t m = std::min<std::uint16_t>(r.reg(0x2000), 3);
    Window w;
    w.w = r.reg(0xA200) * 4u;
    w.h = r.reg(0xA400);
    w.x = r.reg(0xA600) >= kSkipX[m] ? (r.reg(0xA600) - kSkipX[m]) * 4u : 0;
    return w;
  }
  std::uint64_t shutter(const Registers& r) const override { return r.sreg(0x0B) | (r.sreg(0x0C) << 8); }
  double gain(const Registers& r) const override {
    const unsigned code = r.sreg(0x09) | ((r.sreg(0x0A) & 7u) << 8);
    return code < 2048 ? 2048.0 / (2048 - code) : 1.0;
  }

 private:
  // Tenths of a degree: the cooler moves the sensor toward the target at 20 degrees a second while it
  // runs, and back toward the ambient 25 degrees while it is off.
  double cool(const Registers& r) const {
    const auto now = Clock::now();
    const double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    const double target = r.reg(0x2700) == 1 ? static_cast<std::int16_t>(r.reg(0x2600)) : kAmbient;
    const double step = 200.0 * dt;
    if (temp_ < target) temp_ = std::min(target, temp_ + step);
    else temp_ = std::max(target, temp_ - step);
    return temp_;
  }
  static constexpr double kAmbient = 250.0;
  mutable bool shotSent_ = false;
  mutable double temp_ = kAmbient;
  mutable Clock::time_point last_ = Clock::now();
};

}  // namespace

std::unique_ptr<ModelSim> make_raw_sim(std::uint16_t pid) {
  switch (pid) {
    case rp::kVxd404Pid:
    case rp::kVxd404Usb2Pid: return std::make_unique<Vxd404Sim>(false);
    case rp::kVxd404V2Pid:
    case rp::kVxd404V2Usb2Pid: return std::make_unique<Vxd404Sim>(true);
    case rp::kVxj909Pid:
    case rp::kVxj909Usb2Pid: return std::make_unique<Vxj909Sim>();
    default: return nullptr;
  }
}

}  // namespace kusb::sim
