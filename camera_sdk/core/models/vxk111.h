// VXK111: the VXK110 sensor behind newer logic: 8-bit or 10-bit data, the wide trailer on every frame and
// the transfer geometry written with the line length.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/vxk110.h"

namespace zorvik {

class CVXK111 : public CVxkFamily<CVXK111> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxk111);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxk111Id,        false,       0,   true,
                                      kusb::proto::isp::kVxk111TsDivisor, kFrameBytes, true};
  static std::uint32_t MaxFrameRate(std::uint32_t) { return 59; }

  CVXK111(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  std::uint32_t LineLengthFor(std::uint16_t speed) override;
  void BeforeLineLength() override;
  void PLHlperSetBitDepth(bool) override;

  void InitSensor();
  void SetResolution(std::uint32_t index, bool keep);
  void SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top);
  std::uint32_t BaseLines() const;
  static constexpr double kClock = kusb::proto::isp::kVxk111Clock;
  static constexpr bool kBinnedRegion = true;

  std::uint16_t window_[2] = {3072, 2048};

 private:
  void SetReadoutMode();
};

using ImplVXK111 = ImplSonyIsp<CVXK111>;

namespace vxk {
extern const std::array<kusb::proto::RegPair, 12> kStart111;
}  // namespace vxk

}  // namespace zorvik
