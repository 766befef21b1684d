// VXB202: the cooled CCD camera (fan, TEC, temperature sensor, software and external trigger).
#pragma once

#include "camera_sdk/core/models/ccd.h"
#include "camera_sdk/core/models/sony_raw.h"

namespace zorvik {

class CVXB202 : public CcdCamera<CVXB202> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxb202);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint8_t kPresetFan = 4;
  static constexpr std::uint32_t kUsb3Blanking[2] = {800, 30};
  static constexpr bool kReadsVersion = true;
  // The design the open sequence waits for, and the clamp register value that goes with it.
  static constexpr std::uint32_t kDesigns[] = {kusb::proto::ccd::kVxb202Design};
  static constexpr std::uint32_t kClamp[] = {664836};
  static std::uint32_t GrabBlock(std::uint32_t width) { return width * 256; }

  CVXB202(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  void OnTriggerMode() override;
  HRESULT get_Temperature(std::int16_t* tenths) override;
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override { return index == 1 ? 13 : 7; }
  HRESULT get_FpgaVersion(std::uint16_t* v) override;

  HRESULT PLHlperSetFan(std::uint16_t speed) override;
  HRESULT PLHlperSetTec(std::uint32_t on) override;
  HRESULT PLHlperSetTecTarget(int32_t tenths) override;
  int32_t PLHlperGetOption33() override { return 106; }
};

// The camera object: the generic one over this device class.
using ImplVXB202 = raw::Impl<CVXB202>;

}  // namespace zorvik
