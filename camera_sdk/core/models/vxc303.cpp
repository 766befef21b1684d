/*
 * Sets up the uncooled CCD camera and maps its two trigger modes onto bTrigger; everything else
 * comes from the CcdCamera base.
 */
#include "camera_sdk/core/models/vxc303.h"

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

CVXC303::CVXC303(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CcdCamera(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
}

// Any mode other than 0 or 1 leaves the trigger as it was, yet the DMA clear and the 30 ms wait
// still follow.
void CVXC303::OnTriggerMode() {
  // No external input and no trigger source register on this camera.
  if (triggerMode_ == 0) bTrigger(0xFFFF);
  else if (triggerMode_ == 1) bTrigger(0);
  bDMAClear();
  sleep_ms(30);
}

IQuilmar* CreateVXC303(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return raw::Create<ImplVXC303>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
