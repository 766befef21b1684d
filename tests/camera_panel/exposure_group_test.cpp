// The camera pane's exposure and gain group against the simulated camera in a real live window,
// on the offscreen platform: values shown, changes reaching the camera, coalesced drags,
// automatic exposure and the camera's own changes, Defaults, and the camera going away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/main_frame.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/histogram_group.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/themes.h"
#include "kit/translation.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_window.h"

namespace kcam {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("camera_panel"));
using ktest::simulated_camera;
using ktest::wait_for;

using ktest::pump;

// A camera pane fed by a real live window, as the main frame wires them.
class ExposureGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made and bound as at start-up, so the live window's messages reach it as in the program.
    install_camera_pane();
    pane.reset(static_cast<CCameraPane*>(kapp::shell_hooks().make_camera_pane(nullptr)));
    pane->show();
    kapp::CMainFrame::camera_changed = [this](std::uintptr_t h, void* o, int k, std::uint32_t f, const void* m) {
      pane->OnCameraChanged(h, o, k, f, m);
    };
    const kapp::VideoDeviceRequest camera = simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 3; })) << "no frames were shown";
    cam = pane->native_camera();
    ASSERT_NE(cam, nullptr);
    group = pane->exposure_group();
    cam->get_ExpTimeRange(&tmin, &tmax, &tdef);
    cam->get_ExpoAGainRange(&gmin, &gmax, &gdef);
  }
  void TearDown() override {
    if (frame) frame->close();
    frame.reset();
    kapp::CMainFrame::camera_changed = {};
    pane.reset();
  }
  template <class T>
  T* item(int id) {
    return qobject_cast<T*>(group->item(id));
  }
  std::uint32_t camera_time() {
    std::uint32_t t = 0;
    cam->get_ExpoTime(&t);
    return t;
  }
  std::uint32_t real_time() {
    std::uint32_t t = 0;
    cam->get_RealExpoTime(&t);
    return t;
  }

  std::unique_ptr<CCameraPane> pane;
  std::unique_ptr<kviews::CVideoFrame> frame;
  IQuilmar* cam = nullptr;
  CCameraExposureNtvDlg* group = nullptr;
  std::uint32_t tmin = 0, tmax = 0, tdef = 0;
  std::uint16_t gmin = 0, gmax = 0, gdef = 0;
};

// The time button reads as a label, but under the mouse or reached with Tab it shows itself as the
// raised button it is, in every look: its edge is no longer the background.
TEST(ExposureButton, TheMouseAndTheKeyboardFocusShowTheButton) {
  for (const int style : {kapp::kUiStyleWindows, kapp::kUiStyleLunaBlue, kapp::kUiStyleObsidianBlack,
                          kapp::kUiStyleSilver}) {
    SCOPED_TRACE(style);
    kapp::ApplyUiStyle(style);
    QWidget w;
    auto* before = new QPushButton(QStringLiteral("x"), &w);
    auto* b = new CExposureButton(QStringLiteral("10ms"), &w);
    b->setFlat(true);  // as the group makes it
    auto* v = new QVBoxLayout(&w);
    v->addWidget(before);
    v->addWidget(b);
    w.show();
    w.activateWindow();
    before->setFocus();
    pump(50);
    const QImage label = b->grab().toImage();
    const QPoint edge(1, label.height() / 2);
    ASSERT_EQ(label.pixel(edge), label.pixel(label.width() / 2, 1));  // nothing drawn at the edge
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(wait_for([&] { return b->hasFocus(); }));
    pump(50);
    EXPECT_NE(b->grab().toImage().pixel(edge), label.pixel(edge));
    before->setFocus();
    pump(50);
    EXPECT_EQ(b->grab().toImage(), label);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(b, &enter);
    EXPECT_TRUE(b->hovered());
    EXPECT_NE(b->grab().toImage().pixel(edge), label.pixel(edge));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_EQ(b->grab().toImage(), label);
  }
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
}

TEST_F(ExposureGroup, TheOpenedCameraIsShownAndItsCloseDisablesTheGroup) {
  auto* time = item<QSlider>(kIdTimeSlider);
  auto* gain = item<QSlider>(kIdGainSlider);
  ASSERT_TRUE(time && gain);
  // Automatic exposure off, so that the time holds still while it is compared.
  cam->put_AutoExpoEnable(0);
  pump(100);
  group->ReadValues();
  EXPECT_FALSE(item<QCheckBox>(kIdAutoExposure)->isChecked());
  EXPECT_TRUE(time->isEnabled());
  EXPECT_EQ(std::uint32_t(time->minimum()), SliderMinPos(tmin, tmax));
  EXPECT_EQ(std::uint32_t(time->maximum()), SliderMaxPos(tmax));
  EXPECT_EQ(std::uint32_t(time->value()), ExposureToSliderPos(real_time(), tmin, tmax));
  EXPECT_EQ(item<QPushButton>(kIdTimeButton)->text(), QString::fromStdU16String(FormatExposureTimeShort(real_time())));
  EXPECT_EQ(gain->minimum(), gmin);
  EXPECT_EQ(gain->maximum(), gmax);
  EXPECT_FALSE(item<QLabel>(kIdGainText)->text().isEmpty());

  frame->close();
  frame.reset();
  ASSERT_TRUE(wait_for([&] { return pane->camera().kind == kKindNone; }));
  for (int id : {kIdAutoExposure, kIdTargetSlider, kIdTimeSlider, kIdGainSlider, kIdTimeButton, kIdDefaults})
    EXPECT_FALSE(group->item(id)->isEnabled()) << id;
}

TEST_F(ExposureGroup, ACameraPulledOutDisablesTheGroupAtOnce) {
  ASSERT_TRUE(item<QCheckBox>(kIdAutoExposure)->isEnabled());
  ASSERT_TRUE(item<QPushButton>(kIdDefaults)->isEnabled());
  // The camera event of a camera that went away, as the engine posts it to the live view.
  ui::PostMessage(frame->view()->hwnd(), kapp::msg::kCameraEvent, kCorvaneEventDisconnected, 0);
  ASSERT_TRUE(wait_for([&] { return pane->camera().kind == kKindNone; }, 5000));
  EXPECT_TRUE(frame->disconnected());
  for (int id : {kIdAutoExposure, kIdTargetSlider, kIdTimeSlider, kIdGainSlider, kIdTimeButton, kIdDefaults})
    EXPECT_FALSE(group->item(id)->isEnabled()) << id;
}

TEST_F(ExposureGroup, ADragIsCoalescedTheLastPositionReachesTheCameraAndFramesKeepComing) {
  auto* ae = item<QCheckBox>(kIdAutoExposure);
  if (ae->isChecked()) ae->click();
  ASSERT_FALSE(ae->isChecked());
  auto* time = item<QSlider>(kIdTimeSlider);
  ASSERT_TRUE(time->isEnabled());
  const std::uint64_t writes = group->camera_writes();
  const std::uint64_t painted = frame->view()->frames_painted();
  // Short times, so that the camera keeps delivering frames while the drag runs.
  const int lo = int(ExposureToSliderPos(1000, tmin, tmax));
  const int hi = std::max(lo + 300, int(ExposureToSliderPos(30000, tmin, tmax)));
  time->setSliderDown(true);
  int steps = 0;
  QElapsedTimer t;
  t.start();
  for (int p = lo; p <= hi && steps < 300; p += std::max(1, (hi - lo) / 300), ++steps) {
    time->setValue(p);
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  pump(200);
  const int last = time->value();
  time->setSliderDown(false);  // released: the last position goes at once
  QApplication::processEvents();
  const std::uint64_t sent = group->camera_writes() - writes;
  EXPECT_GE(sent, 1u);
  EXPECT_LT(sent, std::uint64_t(steps) / 2) << steps << " positions, " << sent << " writes";
  EXPECT_EQ(camera_time(), SliderPosToExposure(std::uint32_t(last), tmin, tmax));
  EXPECT_TRUE(wait_for([&] { return frame->view()->frames_painted() > painted; }, 3000))
      << "the live window stalled during the drag";
  // The button shows what the sensor really uses.
  EXPECT_EQ(item<QPushButton>(kIdTimeButton)->text(), QString::fromStdU16String(FormatExposureTimeShort(real_time())));
  EXPECT_EQ(group->shown_time(), real_time());
}

TEST_F(ExposureGroup, AutoExposureFollowsTheBoxAndTheCameraMovesTheSliders) {
  auto* ae = item<QCheckBox>(kIdAutoExposure);
  if (!ae->isChecked()) ae->click();
  std::int32_t on = 0;
  cam->get_AutoExpoEnable(&on);
  EXPECT_EQ(on, 1);
  std::int32_t policy = -1;
  cam->get_Option(kOptionAutoExposurePolicy, &policy);
  // Automatic exposure owns the time unless its policy leaves it the gain only.
  EXPECT_EQ(item<QSlider>(kIdTimeSlider)->isEnabled(), policy == 2);
  EXPECT_EQ(item<QSlider>(kIdGainSlider)->isEnabled(), policy == 0);
  EXPECT_TRUE(item<QSlider>(kIdTargetSlider)->isEnabled());
  ae->click();
  cam->get_AutoExpoEnable(&on);
  EXPECT_EQ(on, 0);
  EXPECT_TRUE(item<QSlider>(kIdTimeSlider)->isEnabled());
  EXPECT_FALSE(item<QSlider>(kIdTargetSlider)->isEnabled());

  // The camera changes time and gain by itself and reports it from its own thread.
  const std::uint32_t t = tmin + (tmax - tmin) / 5;
  const std::uint16_t g = std::uint16_t(gmin + (gmax - gmin) / 2);
  cam->put_ExpoTime(t);
  cam->put_ExpoAGain(g);
  std::thread([this] {
    for (int i = 0; i < 5; ++i) CCameraExposureNtvDlg::ExposureEventCallback(group);
  }).join();
  ASSERT_TRUE(wait_for([&] { return item<QSlider>(kIdGainSlider)->value() == g; }, 3000));
  EXPECT_EQ(std::uint32_t(item<QSlider>(kIdTimeSlider)->value()), ExposureToSliderPos(real_time(), tmin, tmax));
  EXPECT_EQ(group->current_time(), real_time());
}

// The live window runs the camera in pull mode, where the SDK drops the exposure and colour-mode
// callbacks and tells those changes as events: the groups must still follow what the camera does.
TEST_F(ExposureGroup, TheCamerasOwnChangesReachTheGroupsFromTheRunningLiveWindow) {
  auto* ae = item<QCheckBox>(kIdAutoExposure);
  if (!ae->isChecked()) ae->click();
  ASSERT_TRUE(ae->isChecked());
  auto* target = item<QSlider>(kIdTargetSlider);
  auto* button = item<QPushButton>(kIdTimeButton);
  // The live window hears of each time the camera chose.
  auto& hook = kapp::image_window_hooks().exposure_time_changed;
  const auto live_window_hook = hook;
  const std::shared_ptr<void> put_back(nullptr, [&](void*) { hook = live_window_hook; });
  std::uint32_t told = 0;
  hook = [&](std::uint32_t us) {
    told = us;
    if (live_window_hook) live_window_hook(us);
  };
  const std::uint32_t before = real_time();
  for (const int wanted : {220, 16}) {
    SCOPED_TRACE(wanted);
    const std::uint32_t start = real_time();
    target->setValue(wanted);
    ASSERT_TRUE(wait_for([&] { return real_time() != start; })) << "automatic exposure did not move";
    // Nothing but the camera's own change tells the group: it shows the sensor's time.
    ASSERT_TRUE(wait_for([&] {
      const std::uint32_t now = real_time();
      return group->current_time() == now &&
             button->text() == QString::fromStdU16String(FormatExposureTimeShort(now)) &&
             std::uint32_t(item<QSlider>(kIdTimeSlider)->value()) == ExposureToSliderPos(now, tmin, tmax) &&
             told == now;
    })) << "shown " << button->text().toStdString() << ", told " << told << ", camera " << real_time();
  }
  EXPECT_NE(real_time(), before);

  // Grey and back: the histogram group's channels follow.
  CCameraHistogramDlg* hist = pane->histogram_group();
  ASSERT_NE(hist, nullptr);
  auto* channels = qobject_cast<QComboBox*>(hist->item(kIdHistChannel));
  ASSERT_EQ(channels->count(), 4);
  ASSERT_GE(cam->put_Chrome(1), 0);
  EXPECT_TRUE(wait_for([&] { return channels->count() == 1; })) << channels->count();
  cam->put_Chrome(0);
  EXPECT_TRUE(wait_for([&] { return channels->count() == 4; })) << channels->count();
}

TEST_F(ExposureGroup, DefaultsResetTargetTimeAndGainButNotAutoExposure) {
  auto* ae = item<QCheckBox>(kIdAutoExposure);
  if (ae->isChecked()) ae->click();
  cam->put_AutoExpoTarget(60);
  cam->put_ExpoTime(tmin + (tmax - tmin) / 3);
  cam->put_ExpoAGain(gmax);
  item<QPushButton>(kIdDefaults)->click();
  std::uint16_t target = 0, gain = 0;
  std::int32_t on = -1;
  cam->get_AutoExpoTarget(&target);
  cam->get_ExpoAGain(&gain);
  cam->get_AutoExpoEnable(&on);
  EXPECT_EQ(target, kTargetDefault);
  EXPECT_EQ(camera_time(), tdef);
  EXPECT_EQ(gain, gdef);
  EXPECT_EQ(on, 0);
  EXPECT_FALSE(ae->isChecked());
  EXPECT_EQ(item<QSlider>(kIdTargetSlider)->value(), kTargetDefault);
  EXPECT_EQ(item<QLabel>(kIdTargetText)->text(), QStringLiteral("120"));
  EXPECT_EQ(item<QSlider>(kIdGainSlider)->value(), gdef);
}

}  // namespace
}  // namespace kcam
