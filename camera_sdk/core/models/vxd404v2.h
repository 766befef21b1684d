// VXD404V2: the revision of VXD404 with five resolutions, 12-bit samples, a window (region of interest)
// in the camera and a reset of its camera logic on every resolution change.
#pragma once

#include "camera_sdk/core/models/vxd404.h"

namespace zorvik {

class CVXD404V2 : public CSonyCmos, public PLHlper<CVXD404V2> {
 public:
  static constexpr std::uint32_t kFrameBytes = 32545984;
  static constexpr std::uint32_t kBlock = 0x80000;
  static constexpr ResolutionEntry kResolutions[16] = {
      {4640, 3506, 1, 1}, {3840, 2160, 1, 1}, {2304, 1750, 2, 1}, {1920, 1080, 2, 1}, {1536, 1168, 3, 1}};
  static constexpr std::uint32_t kResolutionCount = 5;
  static constexpr float kPixelSize = 3.8f;
  static constexpr std::uint32_t kExpoMin = 244, kExpoMax = 15000000, kExpoDef = 10000;
  static constexpr std::uint16_t kGainMin = 100, kGainMax = 2000, kGainDef = 100;
  // The camera reports no white balance or colour matrix of its own.
  static constexpr int32_t kWbGain[3] = {0, 0, 0};
  static constexpr double kColorMatrix[9] = {};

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
