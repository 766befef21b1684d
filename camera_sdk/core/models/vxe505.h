// VXE505: 20-megapixel colour camera, sensor registers on chip 0x00 relayed by the FPGA, three readout
// modes, no region of interest in the camera.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

class CVXE505 : public CSonyIspT<CVXE505> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxe505);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxe505Id,        true,        513,  false,
                                      kusb::proto::isp::kVxe505TsDivisor, kFrameBytes, false};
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
