// The device operations PLHlper<C> reaches, recorded instead of sent, for tests of the pipeline object.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/model_facts.h"
#include "platform/base/wintypes.h"

namespace pltest {

// The model row of a fake: a w x h frame in a 1 MiB buffer, Bayer layout 1, no tone curve.
inline zorvik::ModelFacts FakeFacts(int w, int h, std::uint32_t lists, std::uint16_t maxSpeed, std::uint16_t maxFan) {
  zorvik::ModelFacts f{};
  f.frameBytes = 1 << 20;
  f.resolutionCount = lists;
  f.resolutions[0][0] = static_cast<std::uint32_t>(w);
  f.resolutions[0][1] = static_cast<std::uint32_t>(h);
  f.bayer = 1;
  f.maxSpeed = maxSpeed;
  f.maxFan = maxFan;
  return f;
}

struct FakeDevice {
  QuilmarModelInfoV2 info{};
  const QuilmarModelInfoV2* Model() const { return &info; }
  struct {
    bool pending = false;
    RECT requested{}, applied{}, adjusted{};
  } roi_;
  std::mutex deviceLock_;
  std::uint8_t triggerMode_ = 0, binning_ = 1;
  bool open = true;
  std::vector<std::uint16_t> fpgaWrites;
  int ispRects = 0;
  RECT AdjustRoi(const RECT& r) { return r; }
  HRESULT bWriteRoi(const RECT&) { return S_OK; }
  void WriteRoi(const RECT&) {}
  void NotifyRoi() {}
  bool IsOpen() const { return open; }
  HRESULT bWriteFPGAV2(std::uint16_t a, std::uint16_t v) {
    fpgaWrites.push_back(a);
    fpgaWrites.push_back(v);
    return S_OK;
  }
  HRESULT IspSetMatrix(const double*) { return S_OK; }
  HRESULT IspSetWB(const int32_t*) { return S_OK; }
  HRESULT IspSetBB(const std::uint16_t*) { return S_OK; }
  HRESULT IspSetGamma(const std::uint16_t*, unsigned) { return S_OK; }
  HRESULT IspSetAWBRect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) { return ++ispRects, S_OK; }
  HRESULT IspSetAERect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) { return ++ispRects, S_OK; }
  HRESULT IspSetABBRect(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) { return ++ispRects, S_OK; }
  HRESULT IspEnWB(bool) { return S_OK; }
  HRESULT IspEnMatrix(bool) { return S_OK; }
  bool IspCurveHook(const std::uint16_t*, int, int) { return false; }
  bool IspHasABB() { return true; }
  bool HasUsm() { return false; }
  bool HasDenoise() { return false; }
  std::uint32_t bEEPROMRead(std::uint8_t*) { return 0; }
  HRESULT SetBandwidth(std::uint32_t, int) { return E_NOTIMPL; }
  std::uint32_t PreciseMax() { return 0; }
  std::uint32_t PreciseMin() { return 1; }
  HRESULT SetDenoise(int32_t) { return E_NOTIMPL; }
  HRESULT SetUsm(int32_t, int32_t, int32_t) { return E_NOTIMPL; }
};

// The model defaults of the fakes (gain 100..5000 %, time 100 us..1 s, no band workers), then the rest
// of the construction.
template <typename M>
void FinishFakeModel(M& m) {
  m.gainRange[0] = 100;
  m.gainRange[1] = 5000;
  m.gainRange[2] = 100;
  m.timeRange[0] = 100;
  m.timeRange[1] = 1000000;
  m.timeRange[2] = 10000;
  m.bandWorkersOverride = 0;
  m.InitDefaultsTail();
}

}  // namespace pltest
