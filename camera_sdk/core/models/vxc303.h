// VXC303: the CCD camera of VXB202 without cooling, temperature sensor or external trigger.
#pragma once

#include "camera_sdk/core/models/ccd.h"
#include "camera_sdk/core/models/sony_raw.h"

namespace zorvik {

class CVXC303 : public CcdCamera<CVXC303> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxc303);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint8_t kPresetFan = 0;
  static constexpr std::uint32_t kUsb3Blanking[2] = {30, 800};
  static constexpr bool kReadsVersion = false;
  // Either logic variant may answer; each has its own clamp register value.
  static constexpr std::uint32_t kDesigns[] = {kusb::proto::ccd::kVxc303DesignA, kusb::proto::ccd::kVxc303DesignB};
  static constexpr std::uint32_t kClamp[] = {664836, 667399};
  static std::uint32_t GrabBlock(std::uint32_t) { return kBlock; }

  CVXC303(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  void OnTriggerMode() override;
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override { return index != 0 ? 13 : 7; }
};

// The camera object: the generic one over this device class.
using ImplVXC303 = raw::Impl<CVXC303>;

}  // namespace zorvik
