// VXG707: 16-megapixel colour camera, sensor on the Panasonic serial bus, three readout modes, no region
// of interest in the camera; a still grab reads two frames.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

class CVXG707 : public CSonyIspT<CVXG707> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxg707);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxg707Id, false, 0, false, 0.0, kFrameBytes, false};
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
