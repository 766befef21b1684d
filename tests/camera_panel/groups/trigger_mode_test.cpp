// The native exposure group in a trigger mode: the trigger dialog decides what may be set, so
// switching automatic exposure leaves the enable states alone.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <memory>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/trigger_group.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "outside/corvane/corvane.h"
#include "kit/shell_state.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/protocol_raw.h"
#include "tests/camera_panel/groups/fixtures.h"
#include "tests/support/wait.h"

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

// The trigger group holds the video-mode exposure block, whose gain row has the same ids as its own:
// the trigger group's gain slider drives and shows its own row, and the block shows the camera's gain.
TEST(TriggerGroup, ItsGainRowIsItsOwnNotTheHeldExposureBlocks) {
  kapp::IsAstronomyEdition = true;
  ktest::SimCamera sim(kusb::proto::raw::kVxj909Pid);
  ASSERT_NE(sim.cam, nullptr);
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(0x54, sim.cam, kKindNative, 0, &sim.model);
  CCameraTriggerDlg* trigger = pane.trigger_group();
  ASSERT_NE(trigger, nullptr);
  CCameraExposureNtvDlg* video = nullptr;
  for (QWidget* w : trigger->findChildren<QWidget*>())
    if (!video) video = dynamic_cast<CCameraExposureNtvDlg*>(w);
  ASSERT_NE(video, nullptr);
  auto* own = qobject_cast<QSlider*>(trigger->item(kIdGainSlider));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, video->item(kIdGainSlider));
  EXPECT_FALSE(video->isAncestorOf(own));
  own->setValue(own->maximum());
  std::uint16_t lo = 0, hi = 0, def = 0, now = 0;
  sim.cam->get_ExpoAGainRange(&lo, &hi, &def);
  sim.cam->get_ExpoAGain(&now);
  EXPECT_EQ(now, hi);
  EXPECT_EQ(static_cast<QLabel*>(trigger->item(kIdGainText))->text(), QString::number(double(hi) / lo, 'f', 2));
  EXPECT_FALSE(video->isAncestorOf(trigger->item(kIdGainText)));
  kapp::IsAstronomyEdition = false;
}

// The engine tells the pane that the camera moved its exposure (automatic exposure): the trigger
// group's video-mode block, the only one a trigger camera shows, shows the sensor's new time.
TEST(TriggerGroup, ItsExposureTimeFollowsTheCamerasOwnChanges) {
  kapp::IsAstronomyEdition = true;
  ktest::SimCamera sim(kusb::proto::raw::kVxj909Pid);
  ASSERT_NE(sim.cam, nullptr);
  install_camera_pane();  // the hooks the engine's refresh goes through, as at start-up
  std::unique_ptr<CCameraPane> pane(static_cast<CCameraPane*>(kapp::shell_hooks().make_camera_pane(nullptr)));
  pane->OnCameraChanged(0x55, sim.cam, kKindNative, 0, &sim.model);
  CCameraTriggerDlg* trigger = pane->trigger_group();
  ASSERT_NE(trigger, nullptr);
  CCameraExposureNtvDlg* video = trigger->video_block();
  ASSERT_NE(video, nullptr);
  auto* button = qobject_cast<QPushButton*>(video->item(kIdTimeButton));
  ASSERT_NE(button, nullptr);
  std::uint32_t lo = 0, hi = 0, def = 0;
  sim.cam->get_ExpTimeRange(&lo, &hi, &def);
  const std::uint32_t chosen = std::clamp<std::uint32_t>(24700, lo, hi);
  ASSERT_NE(chosen, def);
  ASSERT_GE(sim.cam->put_ExpoTime(chosen), 0);  // as automatic exposure would
  std::uint32_t real = 0;
  ASSERT_GE(sim.cam->get_RealExpoTime(&real), 0);
  const QString shown = QString::fromStdU16String(FormatExposureTimeShort(real));
  ASSERT_NE(button->text(), shown);
  kapp::shell_hooks().refresh_camera_dialogs(kCorvaneRefreshExposure);
  EXPECT_TRUE(ktest::wait_for([&] { return button->text() == shown; })) << button->text().toStdString();
  EXPECT_EQ(video->current_time(), real);
  pane.reset();
  kapp::IsAstronomyEdition = false;
}

}  // namespace
}  // namespace kcam
