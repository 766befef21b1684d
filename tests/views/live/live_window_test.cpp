// The live window with the real capture engine and the simulated camera, on the offscreen
// platform: opening, frames shown, refused switches, pause, areas, auto capture into the save
// queue, a camera that goes away, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/messages.h"
#include "app/shell/translation.h"
#include "outside/tavrin/tavrin.h"
#include "outside/corvane/corvane.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"

namespace kviews {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("live_window"));
using ktest::wait_for;

kapp::VideoDeviceRequest simulated_camera() {
  kapp::VideoDeviceRequest r;
  CorvaneDevice* list = corvane_enum_device(nullptr);
  for (CorvaneDevice* d = list; d && d->id; ++d)
    if (d->kind == kCorvaneNative) {
      r = {d->id, d->name ? d->name : u"", d->kind};
      break;
    }
  corvane_free_dsvi(list);
  return r;
}

class LiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), live::message::kSwitchCamera, std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 3; })) << "no frames were shown";
  }
  void TearDown() override {
    set_capture_saver({});
    if (frame) frame->close();
    frame.reset();
  }
  kapp::VideoDeviceRequest camera;
  std::unique_ptr<CVideoFrame> frame;
};

TEST_F(LiveWindow, OpensTheCameraAndShowsItsFramesAsTheyCome) {
  EXPECT_NE(frame->connection(), nullptr);
  EXPECT_EQ(frame->title_text(), camera.name);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Video [%1]").arg(QString::fromStdU16String(camera.name)));
  EXPECT_GT(GetLiveImageWidth(), 0);
  EXPECT_GT(GetLiveImageHeight(), 0);
  // Fitted into the view, and the frame's picture centred in it.
  const QRect image = frame->view()->ImageClientRect();
  EXPECT_LE(image.width(), frame->view()->viewport()->width());
  EXPECT_LE(image.height(), frame->view()->viewport()->height());
  // Every delivered frame shows, and no paint stands for less than one frame.
  const std::uint64_t painted = frame->view()->frames_painted();
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= painted + 3; }));
  EXPECT_GE(frame->frames_delivered(), frame->view()->frames_painted() - 1);
}

TEST_F(LiveWindow, ARunningCameraRefusesASwitchAndPauseHoldsItsFrames) {
  HCorvane before = frame->connection();
  ui::PostMessageOwned(frame->hwnd(), live::message::kSwitchCamera,
                       std::make_unique<kapp::VideoDeviceRequest>(kapp::VideoDeviceRequest{u"other", u"Other", 1}));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(frame->connection(), before);
  EXPECT_EQ(frame->source_id(), camera.id);

  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStatePaused);
  wait_for([] { return false; }, 800);  // a frame on its way may still land
  const std::uint64_t delivered = frame->frames_delivered();
  wait_for([] { return false; }, 800);
  EXPECT_EQ(frame->frames_delivered(), delivered);
  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStateRunning);
  EXPECT_TRUE(wait_for([&] { return frame->frames_delivered() > delivered; }));
}

TEST_F(LiveWindow, ZoomIsClampedAndRemembered) {
  CLiveView* v = frame->view();
  v->SetLiveZoom(40, 1, true);
  EXPECT_EQ(v->zoom(), (Ratio{1, 20}));
  v->SetLiveZoom(1, 32, true);
  EXPECT_EQ(v->zoom(), (Ratio{16, 1}));
  EXPECT_EQ(live_geometry().zoomNum, 16);
  v->ZoomTo(50);
  EXPECT_EQ(v->zoom(), (Ratio{50, 100}));
  EXPECT_EQ(GetLiveViewWidth(), MulDiv(GetLiveImageWidth(), 1, 2));
}

TEST_F(LiveWindow, SamplingAreasComeFromTheCameraInsideTheFrame) {
  CLiveView* v = frame->view();
  v->SyncLiveAreas();
  const FRect whole{0, 0, float(GetLiveImageWidth()), float(GetLiveImageHeight())};
  for (int kind : {int(kAreaExposure), int(kAreaWhiteBalance), int(kAreaBlackBalance)}) {
    const FRect a = v->area(kind);
    EXPECT_TRUE(area_inside(a, whole)) << kind;
    EXPECT_GT(a.width(), 0) << kind;
  }
  EXPECT_EQ(v->area(kAreaRoi), whole);
  // Shown only when asked for.
  FRect r;
  EXPECT_FALSE(v->GetLiveAreaRect(kAreaExposure, &r));
  // The camera pane asks for it through the main frame.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 1, kAreaExposure);
  EXPECT_TRUE(v->GetLiveAreaRect(kAreaExposure, &r));
  EXPECT_EQ(r, v->area(kAreaExposure));
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 0, kAreaExposure);
  EXPECT_FALSE(v->GetLiveAreaRect(kAreaExposure, &r));
}

TEST_F(LiveWindow, RegionOfInterestNarrowsTheLiveImageAndComesOff) {
  CLiveView* v = frame->view();
  v->SyncLiveAreas();
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  std::vector<ui::MessageBoxRequest> boxes;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return ui::IDOK_ANSWER;
  });
  v->set_area(kAreaRoi, FRect{0, 0, 30, 30});
  v->ApplyRoi(true);
  ASSERT_EQ(boxes.size(), 1u);  // too small
  v->set_area(kAreaRoi, FRect{64, 32, 64 + 320, 32 + 240});
  v->ApplyRoi(true);
  EXPECT_TRUE(live_geometry().RoiActive);
  EXPECT_EQ(live_geometry().roiSize.cx, 320);
  EXPECT_EQ(GetLiveImageWidth(), 320);
  EXPECT_EQ(GetLiveImageHeight(), 240);
  v->ApplyRoi(false);
  EXPECT_FALSE(live_geometry().RoiActive);
  EXPECT_EQ(GetLiveImageWidth(), w);
  EXPECT_EQ(GetLiveImageHeight(), h);
  ui::set_message_box_sink(old);
}

TEST_F(LiveWindow, AutoCaptureOfFiveQueuesFiveJobsAndStops) {
  std::mutex m;
  std::vector<std::u16string> saved;
  set_capture_saver([&](CaptureSaveJob& j) {
    EXPECT_FALSE(j.image.empty());
    std::lock_guard lock(m);
    saved.push_back(j.path);
  });
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Auto", u"Count", 5);
  store.WriteProfileInt(u"Auto", u"Interval", 0);  // every frame
  frame->ToggleAutoCapture();
  EXPECT_TRUE(frame->auto_capture_running());
  ASSERT_TRUE(wait_for([&] { return !frame->auto_capture_running(); }));
  drain_capture_save_queue();
  EXPECT_EQ(saved.size(), 5u);
  // Five different files.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(std::unique(saved.begin(), saved.end()), saved.end());
}

TEST_F(LiveWindow, ACameraThatGoesAwaySaysSoAndTheWindowClosesAtOnce) {
  ui::SendMessage(frame->view()->hwnd(), live::message::kCameraEvent, kCorvaneEventDisconnected, 0);
  EXPECT_TRUE(frame->disconnected());
  EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("The camera was disconnected.")));
  EXPECT_FALSE(frame->CanCapture());
  QElapsedTimer t;
  t.start();
  frame->close();
  frame.reset();
  EXPECT_LT(t.elapsed(), 3000);
}

TEST(LiveVideoFile, PlaysWithTheFileNameAsTitleAndPausesAtItsEnd) {
  const auto path = std::filesystem::temp_directory_path() / ("live-window-" + std::to_string(getpid()) + ".mp4");
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p " +
                           path.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto frame = std::make_unique<CVideoFrame>(2);
  frame->resize(640, 480);
  frame->show();
  ui::PostMessageOwned(frame->hwnd(), live::message::kOpenVideoFile, std::make_unique<std::u16string>(path.u16string()));
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 3; }));
  EXPECT_EQ(frame->title_text(), path.filename().u16string());
  EXPECT_EQ(GetLiveImageWidth(), 320);
  EXPECT_EQ(GetLiveImageHeight(), 240);
  // A file that played to its end starts again from Start/Pause.
  ASSERT_TRUE(wait_for([&] { return corvane_get_state(frame->connection()) == kCorvaneStateStopped; }));
  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStateRunning);
  frame->close();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kviews
