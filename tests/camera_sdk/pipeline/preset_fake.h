// A pipeline object over a fake camera for the preset and defect-table tests: the model operations a
// preset applies are recorded, and the camera's data block is whatever the test puts in.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/plhlper_model.h"
#include "fake_device.h"

namespace presettest {

using namespace zorvik;

// The shared fake device, with the data block, sharpening, denoise and precise frame rate settable.
struct CamDevice : pltest::FakeDevice {
  bool usm = false, hasDenoise = false;
  std::uint32_t preciseMax = 0;
  std::vector<std::uint8_t> block;  // the camera's data block
  int blockReads = 0;
  int32_t usmSet[3] = {-1, -1, -1};
  int32_t denoiseSet = -1;
  bool HasUsm() { return usm; }
  bool HasDenoise() { return hasDenoise; }
  std::uint32_t bEEPROMRead(std::uint8_t* buffer) {
    ++blockReads;
    const std::size_t n = std::min<std::size_t>(block.size(), 65536);
    if (n) std::memcpy(buffer, block.data(), n);
    return static_cast<std::uint32_t>(n);
  }
  HRESULT SetBandwidth(std::uint32_t, int) { return S_OK; }
  std::uint32_t PreciseMax() { return preciseMax; }
  std::uint32_t PreciseMin() { return preciseMax ? 1 : 0; }
  HRESULT SetDenoise(int32_t v) { return denoiseSet = v, S_OK; }
  HRESULT SetUsm(int32_t s, int32_t r, int32_t t) {
    usmSet[0] = s, usmSet[1] = r, usmSet[2] = t;
    return S_OK;
  }
};

struct CamOptions {
  std::uint64_t caps = 1ull << 31;  // RAW8
  const char16_t* key = nullptr;
  std::uint32_t lists = 1;
  std::uint8_t tempTint = 1;
  std::uint16_t maxFan = 0;
  int w = 64, h = 48;
};

class FakeCamera : public CamDevice, public PLHlper<FakeCamera> {
 public:
  explicit FakeCamera(const CamOptions& o)
      : PLHlper<FakeCamera>(o.key, pltest::FakeFacts(o.w, o.h, o.lists, 3, o.maxFan), o.caps, o.w, o.h, o.tempTint, 0) {
    gainRange[0] = 100;
    gainRange[1] = 5000;
    gainRange[2] = 100;
    timeRange[0] = 100;
    timeRange[1] = 1000000;
    timeRange[2] = 10000;
    bandWorkersOverride = 0;
    InitDefaultsTail();
  }
  HRESULT PLHlperInitUSB() override { return 1; }
  int PLHlperGrabFrame(FramePacket*, std::uint32_t, std::uint32_t, const RECT*, kbase::Event*, bool) override {
    return 0;
  }
  void PLHlperSetSpeed(std::uint16_t level, bool) override { speedSet = level; }
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override { return timeSet = us, S_OK; }
  HRESULT PLHlperSetExpoAGain(std::uint16_t g) override { return gainSet = g, S_OK; }
  HRESULT PLHlperSetFan(std::uint16_t s) override { return fanSet = s, S_OK; }
  HRESULT PLHlperSetTec(std::uint32_t on) override { return tecSet = static_cast<int32_t>(on), S_OK; }
  HRESULT PLHlperSetTecTarget(int32_t t) override { return tecTargetSet = t, S_OK; }
  HRESULT PLHlperSetBlackLevel(std::uint16_t v) override { return blackSet = v, S_OK; }
  HRESULT PLHlperSetHeat(int32_t v) override { return heatSet = v, S_OK; }
  int32_t PLHlperGetHeatMax() override { return 3; }
  // Model defaults of the built-in preset.
  void PLHlperFillPreset(void* record) override {
    auto* r = static_cast<PresetRecord*>(record);
    r->speed = 2;
    r->blackLevel = 1;
  }
  int32_t speedSet = -1, fanSet = -1, tecSet = -1, tecTargetSet = -999, blackSet = -1, heatSet = -1;
  std::uint32_t timeSet = 0;
  std::uint16_t gainSet = 0;
};

}  // namespace presettest
