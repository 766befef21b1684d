// VXD404V2: the revision of VXD404 with five resolutions, 12-bit samples, a window (region of interest)
// in the camera and a reset of its camera logic on every resolution change.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/vxd404.h"

namespace zorvik {

class CVXD404V2 : public CSonyCmos, public PLHlper<CVXD404V2> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxd404V2);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint32_t kBlock = 0x80000;

  CVXD404V2(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
            std::uint8_t tempTint, std::uint8_t autoExpo);

  // ---- pipeline-side operations ----
  HRESULT PLHlperInitUSB() override;
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  void PLHlperSetBitDepth(bool highBit) override;
  void PLHlperFillPreset(void* record) override { raw::FillPreset(*this, record, 3, 0); }

  // ---- camera-object sequences ----
  HRESULT OpenCamera(std::uint32_t index);
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool still);

  // ---- device-class operations ----
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override {
    return index == 1 || index == 4 ? 43 : index == 2 ? 48 : 22;
  }
  RECT AdjustRoi(const RECT& in) override;
  void WriteRoiRegisters(const RECT& r) override;

  static std::uint32_t LineLength(std::uint16_t speed, std::uint32_t index, bool usb3, bool deep);
  // Sensor gain code of a gain in percent for the readout in force.
  static std::uint16_t GainCode(std::uint16_t percent, std::uint32_t index, bool deep);

  std::uint32_t lineLength_ = 6440;
  std::uint16_t windowWidth_ = 4640, windowHeight_ = 3506, windowX_ = 0, windowY_ = 0;

 private:
  void SensorStart();
  void ModeAndWindow(std::uint32_t index);
  void WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y);
};

class ImplVXD404V2 : public raw::Impl<CVXD404V2> {
 public:
  using raw::Impl<CVXD404V2>::Impl;
};

}  // namespace zorvik
