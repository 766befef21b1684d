// PLHlper<C>: the model half of the pipeline object for the device class C. C derives from its
// transport class (CUsb or a family on it) and from PLHlper<C>; the defaults below are those shared by
// every model and reach the device through C's CUsb operations. C must override the five per-model
// operations (PLHlperInitUSB, PLHlperGrabFrame, PLHlperSetSpeed, PLHlperSetExpoTime,
// PLHlperSetExpoAGain) and may override any other.
#pragma once

#include <mutex>

#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

template <class C>
class PLHlper : public PLHlperBase {
 public:
  using PLHlperBase::PLHlperBase;

  bool PLHlperIsUsb3() override { return (self().Model()->flag & QUILMAR_FLAG_USB30) != 0; }
  bool PLHlperSkipDefectTable() override { return false; }

  // Once per preview frame: a pending region becomes the applied one and goes to the camera.
  void PLHlperApplyRoi(FramePacket* packet, kbase::Event* stop) override {
    C& d = self();
    RECT applied;
    {
      std::lock_guard lock(d.deviceLock_);
      if (!d.roi_.pending) {
        packet->region = d.roi_.applied;
        packet->window = d.roi_.adjusted;
        return;
      }
      d.roi_.pending = false;
      d.roi_.applied = d.roi_.requested;
      applied = d.roi_.applied;
      packet->region = applied;
    }
    const RECT adjusted = d.AdjustRoi(applied);
    {
      std::lock_guard lock(d.deviceLock_);
      d.roi_.adjusted = adjusted;
    }
    packet->window = adjusted;
    {
      // The region's registers share the model's register state with the setters (exposure
      // follows the line length); the event goes out without the lock, as a callback may call in.
      const SettingsLock lock = this->LockGrab(stop);
      if (!lock.owns_lock()) {
        // Stopping: the region is still to be written, by the next stream's first frame.
        std::lock_guard again(d.deviceLock_);
        d.roi_.pending = true;
        return;
      }
      d.WriteRoi(adjusted);
    }
    d.NotifyRoi();
  }

  void PLHlperSetBitDepth(bool highBit) override {
    C& d = self();
    if (!d.IsOpen()) return;
    d.bWriteFPGAV2(0x0200, highBit ? 1 : 0);
    this->PLHlperSetSpeed(this->speed, true);
  }
  bool PLHlperIsTrigger() override { return self().triggerMode_ != 0; }
  void PLHlperGetSensorRoi(RECT* out) override {
    C& d = self();
    RECT r;
    {
      std::lock_guard lock(d.deviceLock_);
      r = d.roi_.requested;
    }
    *out = d.AdjustRoi(r);
  }
  void PLHlperGetRoi(RECT* out) override {
    C& d = self();
    std::lock_guard lock(d.deviceLock_);
    *out = d.roi_.requested;
  }
  HRESULT PLHlperSetLightFrequency(int32_t mode) override { return this->PL_SetLightFrquency(mode); }
  void PLHlperSetMode(int32_t) override {}
  HRESULT PLHlperSetBlackLevel(std::uint16_t) override { return E_NOTIMPL; }
  HRESULT PLHlperSetCG(std::uint8_t) override { return E_NOTIMPL; }
  HRESULT PLHlperSetLowNoise(bool) override { return E_NOTIMPL; }
  HRESULT PLHlperSetFan(std::uint16_t) override { return E_NOTIMPL; }
  HRESULT PLHlperSetTec(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT PLHlperSetTecTarget(int32_t) override { return E_NOTIMPL; }

  HRESULT PLHlperIspSetMatrix(const double m[9]) override { return open() ? self().IspSetMatrix(m) : 0; }
  HRESULT PLHlperIspSetWB(const int32_t gain[3]) override { return open() ? self().IspSetWB(gain) : 0; }
  HRESULT PLHlperIspSetBB(const std::uint16_t level[3]) override { return open() ? self().IspSetBB(level) : 0; }
  HRESULT PLHlperIspSetGamma(const std::uint16_t* table, int a, int b) override {
    if (!open()) return 0;
    if (self().IspCurveHook(table, a, b)) return S_OK;
    return self().IspSetGamma(table, IspGammaDepth());
  }
  HRESULT PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) override {
    return open() ? self().IspSetAWBRect(x, w, y, h) : 0;
  }
  HRESULT PLHlperIspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) override {
    return open() ? self().IspSetAERect(x, w, y, h) : 0;
  }
  HRESULT PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) override {
    return open() ? self().IspSetABBRect(x, w, y, h) : 0;
  }
  bool PLHlperIspHasABB() override { return self().IspHasABB(); }
  bool PLHlperIspHasCurve() override { return self().IspCurveHook(nullptr, 0, 0); }
  bool PLHlperHasUsm() override { return self().HasUsm(); }
  bool PLHlperHasDenoise() override { return self().HasDenoise(); }
  void PLHlperOnPixelFormat(std::uint8_t) override {}

  void PLHlperGetFinalSize(int32_t* width, int32_t* height) override {
    C& d = self();
    RECT r;
    {
      std::lock_guard lock(d.deviceLock_);
      r = d.roi_.requested;
    }
    int32_t w = this->outputWidth, h = this->outputHeight;
    if (r.left || r.top || r.right || r.bottom) {
      w = r.right - r.left;
      h = r.bottom - r.top;
    }
    const int factor = d.binning_ & 0x7F;
    if (factor > 1) {
      w = quilmar::kernels::BinnedSize(w, factor);
      h = quilmar::kernels::BinnedSize(h, factor);
    }
    if (width) *width = w;
    if (height) *height = h;
  }

  HRESULT PLHlperIspEnWB(bool on) override { return open() ? self().IspEnWB(on) : 0; }
  HRESULT PLHlperIspEnMatrix(bool on) override { return open() ? self().IspEnMatrix(on) : 0; }
  std::uint32_t PLHlperReadEEPROM(std::uint8_t* buffer) override { return self().bEEPROMRead(buffer); }
  // The preset record's camera fields are filled by the preset store.
  void PLHlperFillPreset(void*) override {}
  std::uint8_t PLHlperGetBinning() override { return self().binning_; }
  void PLHlperSetBinning(std::uint8_t value) override { self().binning_ = value; }
  int32_t PLHlperGetOption33() override { return 0; }
  void PLHlperGetPipelineParam(int32_t* a, int32_t* b, int32_t* c) override {
    if (a) *a = 102;
    if (b) *b = 4000;
    if (c) *c = 8000;
  }
  void PLHlperGetAfParam(int32_t* record) override {
    static constexpr int32_t kAf[5] = {850, 0, 0, 10600, -5400};
    for (int i = 0; i < 5; ++i) record[i] = kAf[i];
  }
  HRESULT PLHlperSetBandwidth(std::uint32_t percent, int32_t flag) override {
    if (percent == 0) percent = 1;
    if (percent > 100) percent = 100;
    this->bandwidth = static_cast<std::uint8_t>(percent);
    return self().SetBandwidth(percent, flag);
  }
  std::uint32_t PLHlperGetPreciseMax() override {
    const std::uint32_t mx = self().PreciseMax(), mn = self().PreciseMin();
    return mx > mn ? mx : mn + 1;
  }
  std::uint32_t PLHlperGetPreciseMin() override { return self().PreciseMin(); }
  HRESULT PLHlperSetDenoise(int32_t level) override { return open() ? self().SetDenoise(level) : 1; }
  HRESULT PLHlperSetUsm(int32_t s, int32_t r, int32_t t) override { return open() ? self().SetUsm(s, r, t) : 1; }
  HRESULT PLHlperSetHeat(int32_t) override { return E_NOTIMPL; }
  int32_t PLHlperGetHeatMax() override { return 0; }
  HRESULT PLHlperSetLevelRange(std::uint16_t, const RECT*, const std::uint16_t*, const std::uint16_t*) override {
    return E_NOTIMPL;
  }

 protected:
  C& self() { return static_cast<C&>(*this); }
  bool open() { return self().IsOpen(); }
  // Sample depth of the camera's tone curve, from the capability flags.
  unsigned IspGammaDepth() const {
    if (this->Cap(QUILMAR_FLAG_RGB888)) return 24;
    if (this->Cap(QUILMAR_FLAG_RAW16)) return 16;
    if (this->Cap(QUILMAR_FLAG_RAW14)) return 14;
    if (this->Cap(QUILMAR_FLAG_RAW12) || this->Cap(QUILMAR_FLAG_MOSAIC12)) return 12;
    if (this->Cap(QUILMAR_FLAG_RAW10)) return 10;
    return 8;
  }
};

}  // namespace zorvik
