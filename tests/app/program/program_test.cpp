// The program's own start-up (start_program, as main() runs it) on the offscreen platform: every
// service slot is bound in both editions, and the main frame's private messages reach their
// receivers.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDockWidget>
#include <QTimer>

#include "app/main/program.h"
#include "app/shell/main_frame.h"
#include "camera_panel/camera_pane.h"
#include "kit/frame_ids.h"
#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/app/shell/fixture.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"
#include "views/view_ids.h"

namespace {

// Records every message it gets.
class Recorder : public QWidget, public ui::Window {
 public:
  explicit Recorder(QWidget* parent) : QWidget(parent), ui::Window(this) {}
  std::vector<std::pair<std::uint32_t, ui::WPARAM>> got;
  ui::LRESULT window_proc(ui::Message& m) override {
    got.emplace_back(m.id, m.wParam);
    return ui::Window::window_proc(m);
  }
};

class Program : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  ui::MessageBoxSink old;
  void SetUp() override {
    dir = ktest::isolate(::testing::UnitTest::GetInstance()->current_test_info()->name());
    kapp::shell_state() = {};
    // Nothing is saved at the end: an unsaved image is let go.
    old = ui::set_message_box_sink(
        [](const ui::MessageBoxRequest& r) { return r.buttons() == ui::MB_YESNOCANCEL ? ui::IDNO : ui::IDOK_ANSWER; });
  }
  void TearDown() override {
    ui::set_message_box_sink(std::move(old));
    kapp::IsAstronomyEdition = false;
  }
  kapp::StartOptions options(bool astronomy) {
    kapp::StartOptions o;
    o.branding_file = dir / "kestrane.exml";
    o.show_frame = false;
    ktest::sign(dir, astronomy ? R"(<kestrane version="2" ascom="TRUE"/>)" : R"(<kestrane version="2"/>)",
                o.branding_file);
    return o;
  }
  static void shut_down(kapp::CVantorApp& app) {
    app.main_frame()->close();
    app.take_main_frame().reset();
    app.ExitInstance();
  }
};

std::string names(const std::vector<std::string>& v) {
  std::string t;
  for (const auto& s : v) t += s + "\n";
  return t;
}

TEST_F(Program, StartUpBindsEveryServiceSlotInBothEditions) {
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscope");
    kapp::CVantorApp app;
    ASSERT_TRUE(kapp::start_program(app, options(astronomy)));
    const std::vector<std::string> empty = kapp::empty_service_slots(astronomy);
    EXPECT_TRUE(empty.empty()) << "empty slots:\n" << names(empty);
    shut_down(app);
    kapp::shell_state() = {};
  }
}

TEST_F(Program, MainFrameMessagesReachTheirReceivers) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  kapp::CMainFrame* f = app.main_frame();
  ui::pump_messages();
  auto* probe = new Recorder(f);

  // 1524: the camera pane lays out its groups at once.
  QDockWidget* dock = f->pane(kapp::kCameraPaneId);
  ASSERT_NE(dock, nullptr);
  auto* pane = dynamic_cast<kcam::CCameraPane*>(dock->widget());
  if (!pane) pane = dock->widget()->findChild<kcam::CCameraPane*>();
  ASSERT_NE(pane, nullptr);
  const std::uint64_t rebuilds = pane->rebuilds();
  f->handled.clear();
  ui::SendMessage(f->hwnd(), kapp::msg::kSidebarRelayout);
  EXPECT_EQ(f->handled.size(), 1u);
  EXPECT_EQ(pane->rebuilds(), rebuilds + 1);

  // 1926: the overlay change goes on to the current video frame.
  f->current_video_frame = probe->hwnd();
  ui::SendMessage(f->hwnd(), kapp::msg::kVideoOverlayChanged, 2);
  ui::pump_messages();
  EXPECT_NE(
      std::find(probe->got.begin(), probe->got.end(), std::make_pair(kapp::msg::kVideoOverlayChanged, ui::WPARAM(2))),
      probe->got.end());
  f->current_video_frame = ui::Hwnd::null;

  // 1151: a camera dialog's command runs as a video command.
  auto& hooks = kapp::image_window_hooks();
  const auto real = hooks.video_command;
  std::vector<std::uint32_t> ran;
  hooks.video_command = [&](std::uint32_t id) { ran.push_back(id); };
  ui::PostMessage(f->hwnd(), kapp::msg::kSidebarCommand, 30925);
  ui::pump_messages();
  EXPECT_EQ(ran, std::vector<std::uint32_t>{30925});
  hooks.video_command = real;

  // 1144: a modal dialog takes the mouse; every window of the frame abandons its mode.
  probe->got.clear();
  f->CancelModes();
  EXPECT_NE(std::find(probe->got.begin(), probe->got.end(), std::make_pair(kapp::msg::kCancelMode, ui::WPARAM(0))),
            probe->got.end());

  // 2138: the live view passes the engine's refresh bits to the camera pane's dialogs.
  auto& shell = kapp::shell_hooks();
  const auto refresh = shell.refresh_camera_dialogs;
  std::vector<std::uintptr_t> bits;
  shell.refresh_camera_dialogs = [&](std::uintptr_t b) { bits.push_back(b); };
  {
    kviews::CVideoFrame video(kviews::kKindLive, nullptr);
    ui::SendMessage(video.view()->hwnd(), kapp::msg::kRefreshCameraDialogs, 2);
  }
  EXPECT_EQ(bits, std::vector<std::uintptr_t>{2});
  shell.refresh_camera_dialogs = refresh;
  shut_down(app);
}

// The measurement module's layer event reaches the image view through the application: a new
// current layer ends an image selection.
TEST_F(Program, ANewCurrentLayerEndsTheViewsImageSelection) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  ASSERT_TRUE(kapp::image_window_hooks().open_dib(kimage::Dib::create(64, 48, 24)));
  ui::pump_messages();
  ASSERT_FALSE(kviews::CVantorView::image_views().empty());
  kviews::CVantorView* v = kviews::CVantorView::image_views().back();
  ASSERT_TRUE(v->OnCmdMsg(kviews::cmd::kImageSelect, 0));
  ASSERT_EQ(v->mouse_mode(), kviews::kModeImageSelect);
  v->layers().CreateLayer();
  v->layers().SetCurrentLayer(0);
  EXPECT_EQ(v->mouse_mode(), kviews::kModeTrack);
  EXPECT_EQ(kviews::CVantorView::last_mouse_mode, kviews::kModeTrack);
  shut_down(app);
}

}  // namespace
