// A simulated camera over the pipeline object: its brightness follows exposure time and gain, and it
// records what reaches the device.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/plhlper_model.h"
#include "tests/camera_sdk/pipeline/fake_device.h"

namespace ctltest {

using namespace zorvik;

constexpr std::uint64_t kRaw8 = 1ull << 31, kAntiFlicker = 1ull << 0, kFan = 1ull << 16,
                        kTecSwitch = (1ull << 7) | (1ull << 17), kHeater = 1ull << 39;

// A sensor over a flat scene: brightness = scene x time / 10 ms x gain / 100, clipped at 255.
class SimCamera : public pltest::FakeDevice, public PLHlper<SimCamera> {
 public:
  explicit SimCamera(std::uint64_t caps, int w = 40, int h = 30)
      : PLHlper<SimCamera>(nullptr, pltest::FakeFacts(w, h, 1, 5, 7), caps, w, h, 0, 0) {
    pltest::FinishFakeModel(*this);
  }
  HRESULT PLHlperInitUSB() override { return 1; }
  int PLHlperGrabFrame(FramePacket* p, std::uint32_t w, std::uint32_t h, const RECT*, kbase::Event*, bool) override {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (IsDeepFormat(p->pixelFormat)) {  // 12-bit samples
      auto* d = reinterpret_cast<std::uint16_t*>(p->buffer);
      std::fill(d, d + n, static_cast<std::uint16_t>(Brightness() * 16));
    } else {
      std::memset(p->buffer, Brightness(), n);
    }
    return 1;
  }
  void PLHlperSetSpeed(std::uint16_t, bool) override {}
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override { return ++timeWrites, sensorTime = us, S_OK; }
  HRESULT PLHlperSetExpoAGain(std::uint16_t g) override { return ++gainWrites, sensorGain = g, S_OK; }
  HRESULT PLHlperSetFan(std::uint16_t s) override { return fan = s, S_OK; }
  HRESULT PLHlperSetTec(std::uint32_t on) override { return tec = on, S_OK; }
  HRESULT PLHlperSetHeat(int32_t l) override { return heatSent = l, S_OK; }
  HRESULT PLHlperSetTecTarget(int32_t t) override { return tecTargetSent = t, S_OK; }
  // The sensor's temperature (0.1 degree) moves a quarter of the way to the cooler's target, or to the
  // ambient 25 degrees with the cooler off, on every tick.
  void Tick(int n) {
    for (int i = 0; i < n; ++i) temperature += ((tec && fan ? tecTargetSent : 250) - temperature) / 4;
  }
  int32_t PLHlperGetHeatMax() override { return 10; }
  std::uint32_t PLHlperGetPreciseMax() override { return preciseMax; }
  std::uint32_t PLHlperGetPreciseMin() override { return preciseMin; }
  bool PLHlperHasUsm() override { return cameraUsm; }
  HRESULT PLHlperSetUsm(int32_t, int32_t, int32_t) override { return ++usmWrites, S_OK; }

  std::uint8_t Brightness() const {
    const double v = scene * (sensorTime / 10000.0) * (sensorGain / 100.0);
    return static_cast<std::uint8_t>(std::min(255.0, v));
  }
  // Runs the preview road for n frames.
  void Run(int n) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(outputWidth) * outputHeight * 2);
    FramePacket packet;
    packet.buffer = buffer.data();
    for (int i = 0; i < n; ++i) PL_AutoExposure(&packet, nullptr);
  }

  double scene = 24;
  std::uint32_t sensorTime = 10000;
  std::uint16_t sensorGain = 100;
  int timeWrites = 0, gainWrites = 0;
  std::uint16_t fan = 0;
  std::uint32_t tec = 0;
  int32_t heatSent = -1;
  std::uint32_t preciseMax = 0, preciseMin = 0;
  bool cameraUsm = false;
  int32_t tecTargetSent = 9999, temperature = 250;
  int usmWrites = 0;
};

}  // namespace ctltest
