// QuilmarImpl<C>: binds the generic camera object to the device class C of one model. C supplies the
// model constants and the model's start-up, open, close and resolution sequences.
#pragma once

#include <cstring>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/bridge.h"

namespace zorvik {

enum class eSize : int {};

template <class C, class E = eSize>
class QuilmarImpl : public BaseImpl {
 public:
  QuilmarImpl(const char16_t* registryBase, const QuilmarModelInfoV2* model, std::uint8_t tempTint,
              std::uint8_t autoExpo)
      : BaseImpl(C::kFrameBytes, registryBase, model, tempTint, autoExpo, model->name, C::kResolutions) {}

  HRESULT get_PixelSize(uint32_t index, float* x, float* y) override {
    if (index >= modelInfo_->preview) return E_INVALIDARG;
    if (!x && !y) return E_POINTER;
    const float v = C::kPixelSize * static_cast<float>(C::kResolutions[index][2]) /
                    static_cast<float>(C::kResolutions[index][3]);
    if (x) *x = v;
    if (y) *y = v;
    return S_OK;
  }
  void get_DefaultColorMatrix(double matrix[9]) override {
    for (int i = 0; i < 9; ++i) matrix[i] = C::kColorMatrix[i];
  }
  void get_DefaultWBGain(int32_t gain[3]) override {
    for (int i = 0; i < 3; ++i) gain[i] = C::kWbGain[i];
  }

  // Frame entries of the camera object; the pipeline object takes them over once it exists.
  HRESULT PreprocessRaw(void*, int32_t, int32_t, std::uint8_t) override { return S_OK; }
  HRESULT ProcessFrame(void* frame, std::uint8_t pixelFormat, void* out, void*, const RECT* rect,
                       std::uint8_t binFactor, std::uint8_t) override {
    std::uint32_t w = PreviewWidth(), h = PreviewHeight();
    if (rect) {
      w = static_cast<std::uint32_t>(rect->right - rect->left);
      h = static_cast<std::uint32_t>(rect->bottom - rect->top);
    }
    if (binFactor > 1) {
      w = (w / binFactor) & ~1u;
      h = (h / binFactor) & ~1u;
    }
    return BridgeProcess(static_cast<const std::uint8_t*>(frame), pixelFormat, static_cast<std::uint8_t*>(out), w, h);
  }
  StillResult* ProcessStill(StillResult* r, void* out, void* rawCopy, int outBits, kbase::Event* stop, int32_t outW,
                            int32_t outH, int32_t rawW, int32_t rawH, std::uint32_t) override {
    *r = StillResult{};
    r->pixelFormat = CurrentPixelFormat();
    std::vector<std::uint8_t> buffer(C::kFrameBytes);
    for (;;) {
      const int g = modelDev_->PLHlperGrabFrame(buffer.data(), static_cast<std::uint32_t>(rawW),
                                                static_cast<std::uint32_t>(rawH), nullptr, stop, false);
      if (g < 0) {
        r->status = g;
        return r;
      }
      if (g > 0) break;
      if (stop && stop->is_set()) {
        r->status = -2;
        return r;
      }
    }
    const std::size_t rawBytes = static_cast<std::size_t>(rawW) * static_cast<std::size_t>(rawH);
    if (rawCopy) std::memcpy(rawCopy, buffer.data(), rawBytes);
    if (outBits == 0)
      std::memcpy(out, buffer.data(), rawBytes);
    else
      BridgeProcess(buffer.data(), r->pixelFormat, static_cast<std::uint8_t*>(out), static_cast<std::uint32_t>(outW),
                    static_cast<std::uint32_t>(outH));
    r->status = 1;
    return r;
  }
  int GrabPreviewFrame(FramePacket* p, kbase::Event* stop) override {
    // The pending region goes to the camera before the frame is read.
    CUsb& d = *device_;
    RECT window{};
    if (d.roi_.pending) {
      {
        std::lock_guard l(d.deviceLock_);
        d.roi_.pending = false;
        d.roi_.applied = d.roi_.requested;
      }
      const RECT adjusted = d.AdjustRoi(d.roi_.applied);
      {
        std::lock_guard l(d.deviceLock_);
        d.roi_.adjusted = adjusted;
      }
      d.bWriteRoi(adjusted);
    }
    {
      std::lock_guard l(d.deviceLock_);
      p->region = d.roi_.applied;
      window = d.roi_.adjusted;
    }
    p->window = window;
    p->hasRegion = p->region != RECT{} ? 1 : 0;
    p->pixelFormat = CurrentPixelFormat();
    return modelDev_->PLHlperGrabFrame(p->buffer, PreviewWidth(), PreviewHeight(), p->hasRegion ? &window : nullptr,
                                       stop, true);
  }

  HRESULT OpenCamera(std::uint32_t index) override { return modelDev_->OpenCamera(index); }
  void CloseCamera() override { modelDev_->CloseCamera(); }
  void SetResolution(std::uint32_t index, bool keep) override { modelDev_->SetResolution(index, keep); }
  HRESULT InitDevice() override { return modelDev_->PLHlperInitUSB(); }

  C* model_device() const { return modelDev_; }

 protected:
  C* modelDev_ = nullptr;  // the model's device part, set by the concrete class
};

}  // namespace zorvik
