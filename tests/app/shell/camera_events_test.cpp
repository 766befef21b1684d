// The main frame between the cameras and the live window: device-change rescans, the busy word,
// the camera list's double click and the capture commands handed to the video window.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QTreeWidget>
#include <map>
#include <set>

#include "app/shell/main_frame.h"
#include "fixture.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "outside/corvane/corvane.h"
#include "platform/base/settings_store.h"
#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

namespace {

// Timers that fire only when the test says so.
class ManualTimers : public ui::TimerService {
 public:
  // Keyed by window and timer id with the period in milliseconds as value, so starting a running
  // timer again replaces its period and does not add a second entry.
  std::map<std::pair<ui::Hwnd, std::uint32_t>, std::uint32_t> running;
  void start(ui::Hwnd w, std::uint32_t id, std::uint32_t ms) override { running[{w, id}] = ms; }
  void stop(ui::Hwnd w, std::uint32_t id) override { running.erase({w, id}); }
  void stop_all(ui::Hwnd w) override {
    // erase() returns the next valid iterator, so entries can be dropped while the map is being
    // walked.
    for (auto it = running.begin(); it != running.end();) it = it->first.first == w ? running.erase(it) : std::next(it);
  }
  bool runs(ui::Hwnd w, std::uint32_t id) const { return running.count({w, id}) != 0; }
  // Gives 0 for a timer that is not running, so a check against a real period also proves that the
  // timer was started.
  std::uint32_t period(ui::Hwnd w, std::uint32_t id) const {
    auto it = running.find({w, id});
    return it == running.end() ? 0 : it->second;
  }
};

// Builds a loaded main frame whose timers and camera scan are both under the test's control.
// Timers, hooks and shell state are process-wide, so SetUp installs or resets them and TearDown
// puts the timers and hooks back.
class CameraEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ktest::fresh_shell();
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    // Installed before the frame exists, so a timer started at any point of the frame's life lands
    // in the map and not on a real clock.
    ui::set_timer_service(timers);
    frame = std::make_unique<kapp::CMainFrame>();
    ASSERT_TRUE(frame->LoadFrame(128));
    scans = 0;
    // The comma expression counts the scan and then reports false, which means that the camera
    // list did not change.
    frame->scan_cameras = [this] { return ++scans, false; };
  }
  void TearDown() override {
    // The frame goes first, while the timer service and the hooks it may use are still installed.
    // The hooks are emptied because the tests store lambdas in them that capture their own locals.
    frame.reset();
    ui::set_timer_service({});
    kapp::image_window_hooks() = {};
    corvane_fini();
  }
  // Fires the timer by hand, then drains the queue, so work that the timer handler posts is done
  // before the test reads its counters.
  void tick(std::uint32_t id) {
    ui::fire_timer(frame->hwnd(), id);
    ui::pump_messages();
  }
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::unique_ptr<kapp::CMainFrame> frame;
  int scans = 0;
};

TEST_F(CameraEvents, RemovalsRescanOncePerEventAtEachDelayAndArrivalsOnce) {
  using kapp::CMainFrame;
  namespace m = kapp::msg;
  // Three removals in a row must add up: each of the three timers then owes three rescans, not
  // one.
  for (int i = 0; i < 3; ++i) frame->OnDeviceChange(CMainFrame::DeviceChange::Removal);
  for (auto [id, ms] : {std::pair{m::kTimerRescan1, 300u}, {m::kTimerRescan2, 600u}, {m::kTimerRescan4, 1200u}}) {
    EXPECT_EQ(frame->rescan_count(id), 3);
    EXPECT_EQ(timers->period(frame->hwnd(), std::uint32_t(id)), ms);
  }
  EXPECT_FALSE(timers->runs(frame->hwnd(), m::kTimerRescan8));  // the older systems' timer
  // Each timer fires three times, one rescan a tick, and then stops.
  for (int i = 0; i < 3; ++i) tick(m::kTimerRescan1);
  // Only the first timer was ticked, so three scans are counted and its debt is used up. The 600
  // ms timer keeps its own count and still runs.
  EXPECT_EQ(scans, 3);
  EXPECT_FALSE(timers->runs(frame->hwnd(), m::kTimerRescan1));
  EXPECT_TRUE(timers->runs(frame->hwnd(), m::kTimerRescan2));
  frame->OnDeviceChange(CMainFrame::DeviceChange::Arrival);
  EXPECT_EQ(timers->period(frame->hwnd(), std::uint32_t(m::kTimerArrival)), 500u);
  tick(m::kTimerArrival);
  // The three scans from the removals plus a single one for the arrival.
  EXPECT_EQ(scans, 4);
  EXPECT_FALSE(timers->runs(frame->hwnd(), m::kTimerArrival));
  // Any other device change must add nothing: the arrival count was used up by the tick above and
  // has to stay 0.
  frame->OnDeviceChange(CMainFrame::DeviceChange::Other);
  EXPECT_EQ(frame->rescan_count(m::kTimerArrival), 0);
}

TEST_F(CameraEvents, ARescanThatChangedNothingDoesNotRebuildTheList) {
  bool changed = false;
  // Replaces the fixture's counting scan. The flag is captured by reference, so flipping it later
  // changes what the next rescan reports.
  frame->scan_cameras = [&] { return changed; };
  frame->handled.clear();
  ui::PostMessage(frame->hwnd(), kapp::msg::kRescanCameras);
  ui::pump_messages();
  // Looks through the messages the frame has handled for a rebuild request. The log is not cleared
  // between the two rescans, which is sound only because the first check finds no such entry.
  auto rebuilt = [&] {
    for (auto& [id, w] : frame->handled)
      if (id == kapp::msg::kRebuildCameraList) return true;
    return false;
  };
  EXPECT_FALSE(rebuilt());
  changed = true;
  ui::PostMessage(frame->hwnd(), kapp::msg::kRescanCameras);
  ui::pump_messages();
  ui::pump_messages();  // the rebuild is posted by the rescan
  EXPECT_TRUE(rebuilt());
}

TEST_F(CameraEvents, BusyBitsAreSetAndClearedOneByOne) {
  frame->SetCameraBusyFlag(true, 1);
  frame->SetCameraBusyFlag(true, 8);
  // 1 and 8 are separate bits, so both set give 9. Clearing 1 below leaves 8, which shows that one
  // holder's release does not end another's busy state.
  EXPECT_EQ(frame->camera_busy_flags(), 9u);
  frame->SetCameraBusyFlag(false, 1);
  frame->SetCameraBusyFlag(false, 64);  // clearing a clear bit changes nothing
  EXPECT_EQ(frame->camera_busy_flags(), 8u);
}

TEST_F(CameraEvents, DoubleClickOnTheCameraListOpensThatCamera) {
  // Two cameras that differ in id, name and kind, so a request built from the wrong row would fail
  // each check at the end.
  kapp::shell_state().cameras = {{u"sim-1", u"First", 1}, {u"/dev/video0", u"Webcam", 3}};
  ui::PostMessage(frame->hwnd(), kapp::msg::kRebuildCameraList, 0, 1);
  ui::pump_messages();
  auto* list = qobject_cast<QTreeWidget*>(frame->pane(kapp::kCameraPaneId)->widget());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  std::vector<kapp::VideoDeviceRequest> opened;
  // Records the request and answers true, so the frame takes the camera as opened.
  kapp::image_window_hooks().open_camera = [&](const kapp::VideoDeviceRequest& r) { return opened.push_back(r), true; };
  // Emitting the signal stands in for the double click on the second row. The open request is
  // delivered only by the pump further down, so it must carry its own copy of the camera's data.
  Q_EMIT list->itemActivated(list->topLevelItem(1), 0);
  // A rescan before the request arrives does not take it away.
  kapp::shell_state().cameras.clear();
  ui::pump_messages();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].id, u"/dev/video0");
  EXPECT_EQ(opened[0].name, u"Webcam");
  EXPECT_EQ(opened[0].kind, 3);
}

TEST_F(CameraEvents, CaptureCommandsGoToTheVideoWindowAndAreOffWithoutOne) {
  auto& router = ui::CommandRouter::instance();
  // No hook is set yet, which is how the frame sees that there is no video window, so the commands
  // have to be off.
  for (std::uint32_t id : {30835u, 30844u, 30823u, 31452u, 30201u}) EXPECT_FALSE(router.query(id).enabled) << id;
  std::vector<std::uint32_t> ran;
  // Refuses a single id, so the two queries below show that the answer comes from the hook and is
  // not a blanket "on".
  kapp::image_window_hooks().update_video_command = [](ui::CommandState& s) { s.Enable(s.id != 30201); };
  kapp::image_window_hooks().video_command = [&](std::uint32_t id) { ran.push_back(id); };
  EXPECT_TRUE(router.query(30823).enabled);
  EXPECT_FALSE(router.query(30201).enabled);
  EXPECT_TRUE(router.execute(30835));
  EXPECT_TRUE(router.execute(31452));
  // The ids must reach the window unchanged and in the order in which they were executed.
  EXPECT_EQ(ran, (std::vector<std::uint32_t>{30835, 31452}));
}

TEST_F(CameraEvents, AFailedStartIsReportedByItsCauseWithTheSourceTitle) {
  std::vector<QString> texts;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    texts.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  // Each post carries the source title as an owned string and the failure code as the number
  // beside it. The three codes are posted together, so the texts must come out in this order.
  for (std::int32_t code : {kCorvaneNotFound, kCorvaneUnsupportedStream, kCorvaneFail})
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kVideoConnectFailed, std::make_unique<std::u16string>(u"cam"),
                         static_cast<ui::LPARAM>(code));
  ui::pump_messages();
  // Put back before the first ASSERT, because a failing ASSERT leaves the function at once and the
  // sink would keep a reference to the local list.
  ui::set_message_box_sink(old);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], QStringLiteral("The camera, file or stream cannot be found or does not answer.\ncam"));
  EXPECT_EQ(texts[1], QStringLiteral("The file or stream cannot be read as video.\ncam"));
  EXPECT_EQ(texts[2], QStringLiteral("The video could not be started.\ncam"));
}

}  // namespace
