// The simulated VXH808 (CCmos): byte sensor registers written through request 11 at 0x3000-0x3A19, an
// 8-bit Bayer frame of the window registers, no trailer.
#include <algorithm>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/sim_scene.h"
#include "platform/usb/simcam_model.h"

namespace kusb::sim {

namespace {

namespace proto = kusb::proto;

// The sensor's readout mode: 1 after the binned resolution's table, 0 after the full one's.
constexpr std::uint16_t kBinningMode = 0x3300;

class Vxh808Sim : public ModelSim {
 public:
  // generic: a product id no family claims; it streams the same frames but has no sensor bus.
  explicit Vxh808Sim(bool generic) : generic_(generic) {}

  std::uint8_t bulk_endpoint() const override { return proto::kVxh808BulkEndpoint; }
  std::uint16_t revision() const override { return proto::kVxh808Revision; }
  std::uint16_t signature() const override { return generic_ ? 0 : proto::kVxh808Signature; }

  std::optional<std::uint16_t> read_fpga(const Registers&, std::uint16_t addr) const override {
    if (addr == proto::kFpgaVersionRegister) return proto::kVxh808FpgaVersion;
    return std::nullopt;
  }
  std::uint16_t read_register(const Registers& r, std::uint16_t addr) const override {
    return generic_ ? r.reg(addr) : r.sreg(addr);
  }

  Write write(Registers& r, std::uint8_t request, std::uint16_t addr, std::uint16_t value) override {
    if (generic_ || request != proto::kVxh808SensorWrite) return Write::Fpga;
    if (addr < 0x3000 || addr > 0x3A19) return Write::Refused;
    r.sensor[addr] = static_cast<std::uint8_t>(value);
    r.log.push_back({LogEntry::Kind::Sensor, request, true, static_cast<std::uint8_t>(value), addr, {}});
    return Write::Taken;
  }

  std::chrono::microseconds frame_period(const Registers& r) const override {
    const std::uint64_t f = (static_cast<std::uint64_t>(r.reg(0x4000)) << 16) | r.reg(0x5000);
    const std::uint64_t l = r.reg(0x8000);
    std::uint64_t us = f * l / 24;
    if (us == 0) us = 100000;
    return std::chrono::microseconds(us);
  }

  // The window and exposure registers give the frame; the readout mode the resolution tables write
  // (the FPGA's mode register on a camera without a sensor bus) chooses the binned readout.
  void build_frame(const Registers& r, std::uint64_t n, std::vector<std::uint8_t>& frame) override {
    const std::uint32_t w = static_cast<std::uint32_t>(r.reg(0xA200)) << 3;
    const std::uint32_t h = r.reg(0xA400);
    const bool binned = generic_ ? r.reg(0x2000) == 1 : r.sreg(kBinningMode) == 1;
    std::uint32_t x0 = 0, y0 = 0;
    if (binned) {
      const std::uint32_t sx = static_cast<std::uint32_t>(r.reg(0xA600)) << 3;
      x0 = sx >= 8 ? sx - 8 : 0;
      y0 = r.reg(0xA800) >= 8 ? r.reg(0xA800) - 8u : 0u;
    } else {
      const std::uint32_t sx = r.sreg(0x302C) | (r.sreg(0x302D) << 8);
      const std::uint32_t l = r.sreg(0x3074) | (r.sreg(0x3075) << 8);
      x0 = sx >= 48 ? sx - 48 : 0;
      y0 = l >= 176 ? (l - 176) / 2 : 0;
    }
    const std::uint64_t f = (static_cast<std::uint64_t>(r.reg(0x4000)) << 16) | r.reg(0x5000);
    const std::uint32_t s = r.sreg(0x3058) | (r.sreg(0x3059) << 8) | ((r.sreg(0x305A) & 0xF) << 16);
    const std::uint64_t lines = f > s ? f - s : 1;
    const double expo_us = static_cast<double>(lines) * r.reg(0x8000) / 24.0;
    const unsigned gain = r.sreg(0x30E8) | ((r.sreg(0x30E9) & 7) << 8);
    frame.resize(static_cast<std::size_t>(w) * h);
    // Its sites answer so that the model's default white balance shows the scene neutral.
    if (!binned) {
      SceneFrame scene = SceneFrame::eight_bit(n, expo_us, gain, kVxh808Response);
      for (std::uint32_t y = 0; y < h; ++y) scene.row(x0, y0 + y, w, frame.data() + static_cast<std::size_t>(y) * w);
      return;
    }
    // The binned sites sum four of the sensor's (x0 is a multiple of 8, so a row's pairs start even).
    SceneFrame scene = SceneFrame::eight_bit(n, 4 * expo_us, gain, kVxh808Response);
    std::vector<std::uint8_t> sensorRow(2 * static_cast<std::size_t>(w));
    for (std::uint32_t y = 0; y < h; ++y) {
      scene.row(binned_origin(x0), binned_origin(y0 + y), 2 * w, sensorRow.data());
      std::uint8_t* out = frame.data() + static_cast<std::size_t>(y) * w;
      for (std::uint32_t x = 0; x < w; ++x) out[x] = sensorRow[binned_origin(x)];
    }
  }

 private:
  bool generic_;
};

}  // namespace

std::unique_ptr<ModelSim> make_cmos_sim(std::uint16_t pid) {
  if (pid == proto::kVxh808Pid) return std::make_unique<Vxh808Sim>(false);
  return nullptr;
}

std::unique_ptr<ModelSim> make_model_sim(std::uint16_t pid) {
  for (auto make : {make_cmos_sim, make_isp_sim, make_ccd_sim, make_raw_sim})
    if (auto m = make(pid)) return m;
  return std::make_unique<Vxh808Sim>(true);
}

}  // namespace kusb::sim
