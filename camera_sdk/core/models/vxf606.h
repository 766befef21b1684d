// VXF606: 12-megapixel colour camera, sensor registers over the Sony SPI form, two readout modes, no
// region of interest in the camera.
#pragma once

#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

class CVXF606 : public CSonyIspT<CVXF606> {
 public:
  static constexpr std::uint32_t kFrameBytes = 24009024;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxf606Id, true, 512, false,
                                      kusb::proto::isp::kVxf606TsDivisor, kFrameBytes, false};
  static constexpr ResolutionEntry kResolutions[16] = {{4000, 3000, 1, 1}, {2048, 1080, 2, 1}};
  static constexpr std::uint32_t kResolutionCount = 2;
  static constexpr float kPixelSize = 1.85f;
  static constexpr std::uint32_t kExpoMin = 244, kExpoMax = 15000000, kExpoDef = 10000;
  static constexpr std::uint16_t kGainMin = 100, kGainMax = 5000, kGainDef = 100;
  static constexpr int32_t kWbGain[3] = {518, 256, 410};
  static constexpr double kColorMatrix[9] = {1.381781, -0.413124, 0.031342, -0.166946, 1.249711,
                                             -0.082765, 0.103121,  -0.615071, 1.51195};
  static constexpr std::uint64_t kCapFlags = 0x81042041ull;
  static constexpr std::uint32_t kBayer = 3;
  static constexpr std::uint16_t kMaxSpeed = 3;
  static std::uint32_t MaxFrameRate(std::uint32_t index) { return index == 1 ? 50 : 25; }

  CVXF606(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  std::uint32_t LineLengthFor(std::uint16_t speed) override;

  void InitSensor();
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool keep);

 private:
  void SetReadoutMode();
  void ModeRegisters();
};

using ImplVXF606 = ImplSonyIsp<CVXF606>;

namespace vxf606 {
extern const std::array<kusb::proto::RegPair, 33> kFirst;
extern const std::array<kusb::proto::RegPair, 48> kSecond;
extern const std::array<kusb::proto::RegPair, 5> kWindow0, kWindow1;
}  // namespace vxf606

}  // namespace zorvik
