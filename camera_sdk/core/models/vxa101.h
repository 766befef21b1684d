// VXA101 and its second revision VXA101V2: 5-megapixel colour cameras, sensor registers relayed by the
// FPGA (0x1000 + chip), 8-bit or 12-bit Bayer frames with the statistics trailer; the second revision's
// newer logic adds a sequence number and a time stamp.
#pragma once

#include <array>

#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

template <class C>
class CVxa101Family : public CSonyIspT<C> {
 public:
  using CSonyIspT<C>::CSonyIspT;

  static constexpr std::uint32_t kFrameBytes = 10032928;
  static constexpr std::uint32_t kResolutionCount = 2;
  static constexpr float kPixelSize = 3.45f;
  static constexpr std::uint32_t kExpoMin = 20, kExpoMax = 15000000, kExpoDef = 10000;
  static constexpr std::uint16_t kGainMin = 100, kGainMax = 5000, kGainDef = 100;
  static constexpr int32_t kWbGain[3] = {448, 256, 493};
  static constexpr double kColorMatrix[9] = {1.502132, -0.405212, -0.09692, -0.30404, 1.659722,
                                             -0.355681, 0.142064, -0.673373, 1.531308};
  static constexpr std::uint64_t kCapFlags = 0x1081042449ull;
  static constexpr std::uint32_t kBayer = 1;
  static constexpr std::uint16_t kMaxSpeed = 2;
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
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxa101Id, false, 0, false, 0.0, kFrameBytes, true};
  static constexpr ResolutionEntry kResolutions[16] = {{2448, 2048, 1, 1}, {1216, 1024, 2, 1}};

  CVXA101(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);
};

class CVXA101V2 : public CVxa101Family<CVXA101V2> {
 public:
  static constexpr bool kV2 = true;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxa101V2Id, true, 0x200, false,
                                      kusb::proto::isp::kVxa101V2TsDivisor, kFrameBytes, true};
  static constexpr ResolutionEntry kResolutions[16] = {{2448, 2048, 1, 1}, {1224, 1024, 2, 1}};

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
