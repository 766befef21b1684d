// QuilmarImpl<C>: binds the generic camera object to the device class C of one model. C supplies the
// model constants and the model's start-up, open, close and resolution sequences.
#pragma once

#include "camera_sdk/core/base_impl.h"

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

  // The pipeline's conversion and frame entries take these over when it is built.
  HRESULT PreprocessRaw(void*, int32_t, int32_t, std::uint8_t) override { return E_NOTIMPL; }
  HRESULT ProcessFrame(void*, std::uint8_t, void*, void*, const RECT*, std::uint8_t, std::uint8_t) override {
    return E_NOTIMPL;
  }
  void* ProcessStill(void* out) override { return out; }

  HRESULT OpenCamera(std::uint32_t index) override { return modelDev_->OpenCamera(index); }
  void CloseCamera() override { modelDev_->CloseCamera(); }
  void SetResolution(std::uint32_t index, bool keep) override { modelDev_->SetResolution(index, keep); }
  HRESULT InitDevice() override { return modelDev_->PLHlperInitUSB(); }

  C* model_device() const { return modelDev_; }

 protected:
  C* modelDev_ = nullptr;  // the model's device part, set by the concrete class
};

}  // namespace zorvik
