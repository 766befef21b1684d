// VXG707: 16-megapixel colour camera, sensor on the Panasonic serial bus, three readout modes, no region
// of interest in the camera; a still grab reads two frames.
#pragma once

#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

class CVXG707 : public CSonyIspT<CVXG707> {
 public:
  static constexpr std::uint32_t kFrameBytes = 32323120;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxg707Id, false, 0, false, 0.0, kFrameBytes, false};
  static constexpr ResolutionEntry kResolutions[16] = {{4632, 3488, 1, 1}, {2320, 1740, 2, 1}, {1536, 1160, 3, 1}};
  static constexpr std::uint32_t kResolutionCount = 3;
  static constexpr float kPixelSize = 1.335f;
  static constexpr std::uint32_t kExpoMin = 244, kExpoMax = 15000000, kExpoDef = 10000;
  static constexpr std::uint16_t kGainMin = 100, kGainMax = 1400, kGainDef = 100;
  static constexpr int32_t kWbGain[3] = {552, 256, 446};
  static constexpr double kColorMatrix[9] = {1.707849, -0.624353, -0.083496, -0.263264, 1.775968,
                                             -0.512704, 0.113383,  -0.844923, 1.73154};
  static constexpr std::uint64_t kCapFlags = 0x81042041ull;
  static constexpr std::uint32_t kBayer = 2;
  static constexpr std::uint16_t kMaxSpeed = 2;
  static std::uint32_t MaxFrameRate(std::uint32_t) { return 15; }

  CVXG707(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  std::uint32_t LineLengthFor(std::uint16_t speed) override;

  void InitSensor();
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool keep);

 private:
  void SetReadoutMode();
  void SetWindowMode();
  void ExposureRegisters(std::uint32_t us);
};

using ImplVXG707 = ImplSonyIsp<CVXG707>;

namespace vxg707 {
// Panasonic register tables as (address, value) words; 0xFFFF = pause.
extern const std::array<std::uint16_t, 12> kHead;
extern const std::array<std::uint16_t, 28> kTail;
}  // namespace vxg707

}  // namespace zorvik
