// VXJ909: cooled raw Bayer Sony CMOS camera, four resolutions, 8-bit or 12-bit samples, a 20-byte
// trailer, a window in the camera, a frame memory (DDR) between sensor and USB, and a long-exposure
// mode for single triggered frames of more than 5 s.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_raw.h"

namespace zorvik {

class CVXJ909 : public CSonyCmos, public PLHlper<CVXJ909> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxj909);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint32_t kBlock = 0x80000;
  // A single triggered frame longer than this is taken in the long-exposure mode.
  static constexpr std::uint32_t kLongExposureUs = 5000000;

  CVXJ909(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  // ---- pipeline-side operations ----
  HRESULT PLHlperInitUSB() override;
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  HRESULT PLHlperSetBlackLevel(std::uint16_t value) override;
  void PLHlperSetBitDepth(bool highBit) override;
  HRESULT PLHlperSetTecTarget(int32_t tenths) override;
  HRESULT PLHlperSetTec(std::uint32_t on) override;
  HRESULT PLHlperSetFan(std::uint16_t speed) override;
  int32_t PLHlperGetOption33() override { return 61; }
  void PLHlperFillPreset(void* record) override { raw::FillPreset(*this, record, 3, 1); }

  // ---- camera-object sequences ----
  HRESULT OpenCamera(std::uint32_t index);
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool still);

  // ---- device-class operations ----
  HRESULT bTrigger(std::uint16_t count) override;
  void OnTriggerMode() override;
  HRESULT get_Temperature(std::int16_t* tenths) override;
  HRESULT ResetFrameFifo() override;
  HRESULT SetDdrRealtime(std::uint8_t flag) override { return bWriteFPGAV2(0xEA00, flag); }
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override {
    return index == 1 ? 10 : index == 2 ? 15 : index == 3 ? 30 : 5;
  }
  RECT AdjustRoi(const RECT& in) override;
  void WriteRoiRegisters(const RECT& r) override;

  static std::uint32_t LineLength(std::uint16_t speed, std::uint32_t index, bool usb3, bool deep);
  static std::uint16_t GainCode(std::uint16_t percent);

  std::uint32_t lineLength_ = 2320;
  std::uint16_t frameHeight8_ = 3728;  // frame height of the 8-bit readout at resolution 0
  std::uint16_t windowWidth_ = 5440, windowHeight_ = 3648, windowX_ = 0, windowY_ = 0;
  std::uint8_t longExposure_ = 0;

 private:
  void ResolutionMode(std::uint32_t index);
  void WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y);
  // Stream gate closed and the frame memory emptied; sensor: also out of the long-exposure readout.
  void Stop(bool sensor);
  // Cooler and fan off.
  void CoolerOff();
  bool VideoMode() const { return triggerMode_ == 0; }
};

class ImplVXJ909 : public raw::Impl<CVXJ909> {
 public:
  using raw::Impl<CVXJ909>::Impl;
};

}  // namespace zorvik
