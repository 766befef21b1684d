// The native exposure group in a trigger mode: the trigger dialog decides what may be set, so
// switching automatic exposure leaves the enable states alone.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "kit/shell_state.h"
#include "platform/usb/protocol_isp.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kcam {
namespace {

TEST(NativeExposure, InATriggerModeAutoExposureChangesNoEnableState) {
  kbase::SettingsStore::instance().WriteProfileInt(u"CameraPane", u"DeviceType", 0);
  ktest::SimCamera sim(kusb::proto::isp::kVxa101Pid);
  ASSERT_NE(sim.cam, nullptr);
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(0x53, sim.cam, kKindNative, 0, &sim.model);
  CCameraExposureNtvDlg* g = pane.exposure_group();
  auto* ae = qobject_cast<QCheckBox*>(g->item(kIdAutoExposure));
  auto* time = qobject_cast<QSlider*>(g->item(kIdTimeSlider));
  if (ae->isChecked()) ae->click();
  ASSERT_TRUE(time->isEnabled());
  kapp::shell_state().trigger_mode = 1;
  ae->click();  // on: in video mode the policy would take the time slider
  EXPECT_TRUE(time->isEnabled());
  kapp::shell_state().trigger_mode = kTriggerModeVideo;
  g->UpdateEnableState();
  std::int32_t policy = 0;
  sim.cam->get_Option(kOptionAutoExposurePolicy, &policy);
  EXPECT_EQ(time->isEnabled(), policy == 2);
  EXPECT_EQ(pane.GetAfFeedback(), 0u);  // no autofocus group in this layout
}

}  // namespace
}  // namespace kcam
