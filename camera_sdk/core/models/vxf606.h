// VXF606: 12-megapixel colour camera, sensor registers over the Sony SPI form, two readout modes, no
// region of interest in the camera.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

// The class hands itself to its base template, so shared code can reach kSpec, kFrameBytes and
// MaxFrameRate without a virtual call.
class CVXF606 : public CSonyIspT<CVXF606> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxf606);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxf606Id,        true,        512,  false,
                                      kusb::proto::isp::kVxf606TsDivisor, kFrameBytes, false};
  static std::uint32_t MaxFrameRate(std::uint32_t index) { return index == 1 ? 50 : 25; }

  CVXF606(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  // 100 is unity gain and yields sensor code 0.
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  std::uint32_t LineLengthFor(std::uint16_t speed) override;

  void InitSensor();
  void CloseCamera();
  // keep has no effect for this model: a still and a preview switch run the same sequence.
  void SetResolution(std::uint32_t index, bool keep);

 private:
  void SetReadoutMode();
  void ModeRegisters();
};

using ImplVXF606 = ImplSonyIsp<CVXF606>;

namespace vxf606 {
// The definitions are constexpr, which alone would make them local to their source file; this
// earlier extern declaration gives them external linkage. The array sizes must agree in both
// places.
extern const std::array<kusb::proto::RegPair, 33> kFirst;
extern const std::array<kusb::proto::RegPair, 48> kSecond;
extern const std::array<kusb::proto::RegPair, 5> kWindow0, kWindow1;
}  // namespace vxf606

}  // namespace zorvik
