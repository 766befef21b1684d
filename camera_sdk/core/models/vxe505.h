// VXE505: 20-megapixel colour camera, sensor registers on chip 0x00 relayed by the FPGA, three readout
// modes, no region of interest in the camera.
#pragma once

#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

class CVXE505 : public CSonyIspT<CVXE505> {
 public:
  static constexpr std::uint32_t kFrameBytes = 39702144;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxe505Id, true, 513, false,
                                      kusb::proto::isp::kVxe505TsDivisor, kFrameBytes, false};
  static constexpr ResolutionEntry kResolutions[16] = {{5440, 3648, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}};
  static constexpr std::uint32_t kResolutionCount = 3;
  static constexpr float kPixelSize = 2.4f;
  static constexpr std::uint32_t kExpoMin = 264, kExpoMax = 15000000, kExpoDef = 10000;
  static constexpr std::uint16_t kGainMin = 100, kGainMax = 5000, kGainDef = 100;
  static constexpr int32_t kWbGain[3] = {502, 256, 436};
  static constexpr double kColorMatrix[9] = {1.376664, -0.300068, -0.076595, -0.193335, 1.282028,
                                             -0.088693, 0.068079,  -0.578624, 1.510545};
  static constexpr std::uint64_t kCapFlags = 0x81042041ull;
  static constexpr std::uint32_t kBayer = 0;
  static constexpr std::uint16_t kMaxSpeed = 2;
  static std::uint32_t MaxFrameRate(std::uint32_t index) { return index == 1 ? 50 : index == 2 ? 60 : 15; }

  CVXE505(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  std::uint32_t LineLengthFor(std::uint16_t speed) override;

  void InitSensor();
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool keep);

 private:
  void SetReadoutMode();
  // The window constants of the newer logic.
  bool NewWindow() const { return fpgaVersion_ >= 516 && fpgaVersion_ <= 0x0FFF; }
};

using ImplVXE505 = ImplSonyIsp<CVXE505>;

namespace vxe505 {
extern const std::array<kusb::proto::RegPair, 27> kMain;
extern const std::array<kusb::proto::RegPair, 17> kStart;
extern const std::array<kusb::proto::RegPair, 5> kMode0, kMode1;
extern const std::array<kusb::proto::RegPair, 10> kMode2;
}  // namespace vxe505

}  // namespace zorvik
