// VXD404: raw Bayer Sony CMOS camera, three resolutions, 8-bit or 10-bit samples, a 4-byte trailer;
// the sensor on the serial bus relayed by the FPGA. VXD404V2 (vxd404v2.h) is its revision.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_raw.h"

namespace zorvik {

class CVXD404 : public CSonyCmos, public PLHlper<CVXD404> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxd404);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint32_t kBlock = 0x80000;

  CVXD404(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  // ---- pipeline-side operations ----
  HRESULT PLHlperInitUSB() override;
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  void PLHlperFillPreset(void* record) override { raw::FillPreset(*this, record, 2, 0); }

  // ---- camera-object sequences ----
  HRESULT OpenCamera(std::uint32_t index);
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool still);

  // ---- device-class operations ----
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override { return index == 1 ? 15 : index == 2 ? 30 : 6; }

  // Line length of a speed at a resolution (before the doubling of deep samples over USB 2).
  static std::uint32_t LineLength(std::uint16_t speed, std::uint32_t index, bool usb3);
  // Shutter and frame length of t us (VXD404 and VXD404V2): lines of lineLength at lineClock lines a
  // microsecond of line length in a frame of f lines, stretched when the exposure needs more.
  static void WriteExposure(CUsb& d, std::uint32_t t, double lineClock, std::uint32_t lineLength, std::uint64_t f);
  // Sensor gain code of a gain in percent.
  static std::uint16_t GainCode(std::uint16_t percent);

  std::uint32_t lineLength_ = 2600;

 private:
  void ModeRegisters(std::uint32_t index);
};

class ImplVXD404 : public raw::Impl<CVXD404> {
 public:
  using raw::Impl<CVXD404>::Impl;
};

}  // namespace zorvik
