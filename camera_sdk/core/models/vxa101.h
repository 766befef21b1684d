// VXA101 and its second revision VXA101V2: 5-megapixel colour cameras, sensor registers relayed by the
// FPGA (0x1000 + chip), 8-bit or 12-bit Bayer frames with the statistics trailer; the second revision's
// newer logic adds a sequence number and a time stamp.
#pragma once

#include <array>

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

template <class C>
class CVxa101Family : public CSonyIspT<C> {
 public:
  using CSonyIspT<C>::CSonyIspT;
  static std::uint32_t MaxFrameRate(std::uint32_t index) { return index == 1 ? 50 : 35; }

  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  HRESULT get_Temperature(std::int16_t* out) override;
  RECT AdjustRoi(const RECT& in) override;
  void WriteRoiRegisters(const RECT& r) override;
  std::uint32_t LineLengthFor(std::uint16_t speed) override;

  void CloseCamera();
  void SetResolution(std::uint32_t index, bool keep);

  void InitSensor();

  std::uint32_t activeHeight_ = 2448;

 protected:
  void SetReadoutMode();
  void SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top);
};

class CVXA101 : public CVxa101Family<CVXA101> {
 public:
  static constexpr bool kV2 = false;
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxa101);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxa101Id, false, 0, false, 0.0, kFrameBytes, true};

  CVXA101(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);
};

class CVXA101V2 : public CVxa101Family<CVXA101V2> {
 public:
  static constexpr bool kV2 = true;
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxa101V2);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxa101V2Id,        true,        0x200, false,
                                      kusb::proto::isp::kVxa101V2TsDivisor, kFrameBytes, true};

  CVXA101V2(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
            std::uint8_t tempTint, std::uint8_t autoExpo);
};

using ImplVXA101 = ImplSonyIsp<CVXA101>;
using ImplVXA101V2 = ImplSonyIsp<CVXA101V2>;

// The sensor start-up tables (pairs of 0x1000 + chip and offset << 8 | data; 0xFFFF = pause).
namespace vxa101 {
extern const std::array<kusb::proto::RegPair, 4> kFirst;
extern const std::array<kusb::proto::RegPair, 5> kFirstV2;
extern const std::array<kusb::proto::RegPair, 186> kMain;
extern const std::array<kusb::proto::RegPair, 198> kMainV2;
extern const std::array<kusb::proto::RegPair, 14> kThird;
extern const std::array<kusb::proto::RegPair, 9> kThirdV2;
}  // namespace vxa101

}  // namespace zorvik
