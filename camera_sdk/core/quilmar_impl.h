// QuilmarImpl<C>: binds the generic camera object to the device class C of one model. C supplies the
// model constants and the model's start-up, open, close and resolution sequences.
#pragma once

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

enum class eSize : int {};

// C must offer static kFrameBytes and kFacts. The constructor reads only those and the model
// record. Nearly all other methods go through modelDev_, so none of those may run before the
// concrete class has set it.
template <class C, class E = eSize>
class QuilmarImpl : public BaseImpl {
 public:
  QuilmarImpl(const char16_t* registryBase, const QuilmarModelInfoV2* model, std::uint8_t tempTint,
              std::uint8_t autoExpo)
      : BaseImpl(C::kFrameBytes, registryBase, model, tempTint, autoExpo, model->name, C::kFacts.resolutions) {}

  // The pixel size is scaled by the ratio in columns 2 and 3 of the resolution row: a 2.4 pixel
  // with ratio 2/1 reports 4.8 for both axes. Either pointer may be null, but not both, and the
  // index is checked first.
  HRESULT get_PixelSize(uint32_t index, float* x, float* y) override {
    if (index >= modelInfo_->preview) return E_INVALIDARG;
    if (!x && !y) return E_POINTER;
    const float v = C::kFacts.pixelSize * static_cast<float>(C::kFacts.resolutions[index][2]) /
                    static_cast<float>(C::kFacts.resolutions[index][3]);
    if (x) *x = v;
    if (y) *y = v;
    return S_OK;
  }
  void get_DefaultColorMatrix(double matrix[9]) override {
    for (int i = 0; i < 9; ++i) matrix[i] = C::kFacts.colorMatrix[i];
  }
  void get_DefaultWBGain(int32_t gain[3]) override {
    for (int i = 0; i < 3; ++i) gain[i] = C::kFacts.wbGain[i];
  }

  // ---- frame entries: the pipeline object's ----
  HRESULT PreprocessRaw(void* frame, int32_t width, int32_t height, std::uint8_t pixelFormat) override {
    modelDev_->ConvertRawFrame(frame, width, height, pixelFormat);
    return S_OK;
  }
  // S_FALSE: the stream stopped before the frame could be processed.
  HRESULT ProcessFrame(void* frame, std::uint8_t pixelFormat, void* out, void* aux, const RECT* rect,
                       std::uint8_t binFactor, std::uint8_t snap) override {
    // The lock lives until the method returns, so it covers the whole processing call below. The
    // abort event lets the wait end without ownership, and then the frame is not touched.
    const PLHlperBase::SettingsLock lock = modelDev_->LockFrame(abortEvent_.get());
    if (!lock.owns_lock()) return S_FALSE;
    // The format decides how the frame memory is read: deep formats as 16-bit samples, the others
    // as bytes. A wrong choice here would misread the sample count of every row.
    if (IsDeepFormat(pixelFormat))
      modelDev_->ProcessFrame16(static_cast<std::uint16_t*>(frame), out, static_cast<std::uint16_t*>(aux), rect,
                                binFactor, snap);
    else
      modelDev_->ProcessFrame8(static_cast<std::uint8_t*>(frame), static_cast<std::uint8_t*>(out), aux, rect, binFactor,
                               snap);
    return S_OK;
  }
  // The caller owns r and gets the same pointer back; the returned value is also assigned into it,
  // so r holds the outcome in either case.
  StillResult* ProcessStill(StillResult* r, void* out, void* rawCopy, int outBits, kbase::Event* stop, int32_t outW,
                            int32_t outH, int32_t rawW, int32_t rawH, std::uint32_t index) override {
    *r = modelDev_->GrabStillImage(r, out, rawCopy, outBits, stop, outW, outH, rawW, rawH, index);
    return r;
  }
  int GrabPreviewFrame(FramePacket* p, kbase::Event* stop) override { return modelDev_->PL_AutoExposure(p, stop); }

  // ---- the pipeline object's state as the camera object reads it ----
  PLHlperBase* Pipeline() const override { return modelDev_; }
  // The explicit PLHlperBase:: here and in the getters below binds to the base version at compile
  // time, even if C declares a method of the same name. Calls without it, such as OpenCamera, are
  // looked up in C first.
  void InitPipeLineStep2() override { modelDev_->PLHlperBase::InitPipeLineStep2(); }
  void FiniPLHlper() override { modelDev_->PLHlperBase::FiniPLHlper(); }
  void SetPipelineEventHook(void (*hook)(std::uint32_t, void*), void* ctx) override {
    modelDev_->eventCallback = hook;
    modelDev_->eventCtx = ctx;
  }
  void InstallNotifiers() override {
    // The callbacks cast the void* context back to QuilmarImplCallback*, so exactly that pointer
    // type must be stored. Passing this directly could give another address, since a base
    // subobject need not start where the whole object does.
    QuilmarImplCallback* self = this;
    modelDev_->expoNotify = [](std::uint16_t, void* c) { static_cast<QuilmarImplCallback*>(c)->OnExposure(); };
    modelDev_->expoNotifyCtx = self;
    modelDev_->ffcDone = [](void* c) { static_cast<QuilmarImplCallback*>(c)->OnFfcChanged(); };
    modelDev_->ffcDoneCtx = self;
    modelDev_->dfcDone = [](void* c) { static_cast<QuilmarImplCallback*>(c)->OnDfcChanged(); };
    modelDev_->dfcDoneCtx = self;
  }
  // Preset operations read and write the whole settings head.
  HRESULT SavePreset(const char16_t* name) override {
    // The lock needs a name: an unnamed temporary would be released at the semicolon, before the
    // base method runs.
    const auto lock = LockSettings();
    return BaseImpl::SavePreset(name);
  }
  HRESULT UpdatePreset(uint32_t index) override {
    const auto lock = LockSettings();
    return BaseImpl::UpdatePreset(index);
  }
  HRESULT ApplyPreset(int32_t index) override {
    const auto lock = LockSettings();
    return BaseImpl::ApplyPreset(index);
  }
  // Writes to whichever of the 8-bit and 16-bit contexts exist; with neither, the call changes
  // nothing.
  void SetAeRectShow(bool on) override {
    if (modelDev_->ctx8) modelDev_->ctx8->aeRectShow = on;
    if (modelDev_->ctx16) modelDev_->ctx16->aeRectShow = on;
  }
  void ApplyIspAuxRects() override { modelDev_->PLHlperBase::ApplyIspAuxRects(); }
  int OutputFormat() const override { return static_cast<int>(modelDev_->PLHlperBase::OutputFormat()); }
  std::uint8_t CurrentPixelFormat() const override { return modelDev_->PLHlperBase::CurrentPixelFormat(); }
  bool TopDownOutput() const override { return modelDev_->PLHlperBase::TopDownOutput(); }
  int Rotation() const override { return modelDev_->PLHlperBase::Rotation(); }
  bool Monochrome() const override { return modelDev_->PLHlperBase::Monochrome(); }
  // The stored flag has the opposite sense: colorBGR 0 means red first, so this returns true.
  bool ByteOrderRgb() const override { return modelDev_->colorBGR == 0; }
  int BayerType() const override { return static_cast<int>(modelDev_->bayerType); }
  // The 8-bit context is preferred over the 16-bit one, and a zero limit counts as not set. If
  // ctx8 exists with aeMaxTime 0, the result is the device's maxAeTime, even when ctx16 holds a
  // limit of its own.
  std::uint32_t MaxAutoExpoTimeUs() const override {
    const std::uint32_t t = modelDev_->ctx8    ? modelDev_->ctx8->aeMaxTime
                            : modelDev_->ctx16 ? modelDev_->ctx16->aeMaxTime
                                               : 0;
    return t ? t : modelDev_->maxAeTime;
  }

  HRESULT OpenCamera(std::uint32_t index) override { return modelDev_->OpenCamera(index); }
  void CloseCamera() override { modelDev_->CloseCamera(); }
  void SetResolution(std::uint32_t index, bool keep) override { modelDev_->SetResolution(index, keep); }
  HRESULT InitDevice() override { return modelDev_->PLHlperInitUSB(); }

  C* model_device() const { return modelDev_; }

 protected:
  // Not owned here: this class never deletes it.
  C* modelDev_ = nullptr;  // the model's device part, set by the concrete class
};

}  // namespace zorvik
