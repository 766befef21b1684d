// The program's own start-up (start_program, as main() runs it) on the offscreen platform: every
// service slot is bound in both editions, and the main frame's private messages reach their
// receivers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>

#include "app/main/program.h"
#include "app/shell/main_frame.h"
#include "camera_panel/camera_pane.h"
#include "composition/ui/mosaic.h"
#include "kit/frame_ids.h"
#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "measure/export/report_templates.h"
#include "measure/shapes/tools.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "processing/image_commands.h"
#include "tests/app/program/hook_scan.h"
#include "tests/app/shell/fixture.h"
#include "tests/support/http_server.h"
#include "views/live/live_window.h"
#include "views/open_save/download_dialog.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"
#include "views/view_ids.h"
#include "views/view_tools.h"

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

// Hooks the tree declares that start-up does not fill, each with the reason.
const std::map<std::string, const char*> kNoSlot = {
    {"CCameraFormatDlg::post_command", "a test's stand-in: unset, the group posts to the main frame"},
    {"CCameraTriggerDlg::open_options", "unset, the group opens the camera's IO sheet itself"},
    {"CWaitDlg::clock", "a test's clock: the real one is its default"},
    {"db_ui().translate", "a test's stand-in: unset, the database core asks the translation library"},
    {"capture_choice().capture_format", "bound by the camera pane's capture group while it exists"},
    {"capture_choice().still_size_differs", "bound by the camera pane's capture group while it exists"},
    {"trigger_shared().on_event", "bound by the camera pane's trigger group while it exists"},
    {"browser().popup", "a test's stand-in: unset, the context menu runs"},
    {"browser().shift_held", "a test's stand-in: unset, the keyboard is asked"},
    {"transfer_fault_hook()", "a test's fault injection"},
    {"compare_live_source().size", "bound by the thumbnail strip while it compares with the live video"},
    {"compare_live_source().draw", "bound by the thumbnail strip while it compares with the live video"},
    {"compare_live_source().window", "bound by the thumbnail strip while it compares with the live video"},
};

// The slot list is only as good as it is complete: every hook the headers declare has a row there
// (or a reason above), and every reason above still names a hook.
TEST(Slots, EveryHookTheTreeDeclaresHasASlotRow) {
  std::set<std::string> rows;
  for (const kapp::ServiceSlot& s : kapp::service_slots()) rows.insert(ktest::without_namespaces(s.name));
  const std::vector<ktest::DeclaredHook> hooks = ktest::declared_hooks(K_SOURCE_DIR, {"CMainFrame"});
  ASSERT_GT(hooks.size(), 50u) << "a wrong root reads nothing";
  std::string missing, stale;
  std::set<std::string> declared;
  for (const ktest::DeclaredHook& h : hooks) {
    declared.insert(h.name);
    if (!rows.count(h.name) && !kNoSlot.count(h.name)) missing += "  " + h.name + " (" + h.where + ")\n";
  }
  for (const auto& [name, reason] : kNoSlot)
    if (!declared.count(name)) stale += "  " + name + "\n";
  EXPECT_TRUE(missing.empty()) << "hooks with no row in app/main/service_slots.cpp:\n" << missing;
  EXPECT_TRUE(stale.empty()) << "reasons for hooks that are gone:\n" << stale;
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
  // The rebuilt groups are folded: the live window hears that every area of theirs is hidden.
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> areas;
  const auto real_request = kapp::image_window_hooks().video_window_request;
  kapp::image_window_hooks().video_window_request = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    if (m == kapp::msg::kLiveAreaFlag) areas.emplace_back(w, l);
  };
  ui::SendMessage(f->hwnd(), kapp::msg::kSidebarRelayout);
  kapp::image_window_hooks().video_window_request = real_request;
  EXPECT_EQ(f->handled.size(), 1u);
  EXPECT_EQ(pane->rebuilds(), rebuilds + 1);
  std::map<std::intptr_t, std::uintptr_t> last;  // area: what it was told last
  for (const auto& [shown, area] : areas) last[area] = shown;
  EXPECT_GE(last.size(), 3u);  // exposure, white balance, black balance
  for (const auto& [area, shown] : last) EXPECT_EQ(shown, 0u) << area;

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
  // The application losing the keyboard (another program, or the window manager moving a dialog):
  // drags end, but the views keep their tool windows (a count dialog being moved stays open).
  probe->got.clear();
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_NE(std::find(probe->got.begin(), probe->got.end(),
                      std::make_pair(kapp::msg::kCancelMode, ui::WPARAM(kapp::msg::kCancelModeDeactivated))),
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

// Counts the presses that reach it.
class PressProbe : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

void press(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &e);
}

// What the subsystems bring inside the start-up runs at its own step: grid presets and cursors
// after the metadata store, the image dialogs' hooks after the measurement module and before the
// main frame, and in the microscope edition the mosaic's pages and report templates after the
// naming settings; the option dialogs start before the browser and end after it.
TEST_F(Program, TheSubsystemsStepsRunInTheirPlaces) {
  kmeasure::SetReportFolders(dir / "templates", std::filesystem::path(K_SOURCE_DIR) / "resources" / "mso");
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscope");
    kapp::CVantorApp app;
    ASSERT_TRUE(kapp::start_program(app, options(astronomy)));
    std::vector<std::string> want = {"metadata_store", "grid_presets", "display_cursors", "ostrel_init", "browser"};
    if (!astronomy) want.push_back("measurement_module");
    for (const char* s : {"processing_hooks", "magnification_or_targets", "main_frame", "camera_scan"})
      want.push_back(s);
    if (!astronomy) want.push_back("reports_and_mosaic");
    want.push_back("started");
    auto picked = [&](const std::vector<std::string>& of) {
      std::vector<std::string> v;
      for (const std::string& s : kapp::shell_state().trace)
        if (std::find(of.begin(), of.end(), s) != of.end()) v.push_back(s);
      return v;
    };
    EXPECT_EQ(picked(want), want);
    EXPECT_TRUE(kviews::display_cursors_loaded());
    EXPECT_TRUE(kproc::processing_hooks().curve && kproc::processing_hooks().resolution);
    // A user without templates has the installed ones; the mosaic's pages open in image windows.
    EXPECT_EQ(kmeasure::ReportMenuNames().empty(), astronomy);
    const std::size_t before = kviews::CVantorView::image_views().size();
    {
      kcompose::CMosaicSheet sheet({});
      sheet.deliver(kimage::Dib::create(40, 30, 24));
    }
    ui::pump_messages();
    EXPECT_EQ(kviews::CVantorView::image_views().size(), before + (astronomy ? 0 : 1));
    shut_down(app);
    const std::vector<std::string> exit = {"browser_shutdown", "ostrel_fini", "exit_naming_settings"};
    EXPECT_EQ(picked(exit), exit);
    kapp::shell_state() = {};
    std::filesystem::remove_all(dir / "templates");
  }
  kmeasure::SetReportFolders({}, {});
}

// A download under way answers the close first: the program stays open, nothing is asked, and once
// the download has ended the close may go on.
TEST_F(Program, ADownloadUnderWayKeepsTheProgramOpen) {
  ktest::LocalHttpServer server;
  ASSERT_TRUE(server.ok());
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  kapp::CMainFrame* f = app.main_frame();
  ASSERT_TRUE(kapp::image_window_hooks().open_dib(kimage::Dib::create(32, 24, 24)));  // unsaved
  int asked = 0;
  const ui::MessageBoxSink sink = ui::set_message_box_sink([&](const ui::MessageBoxRequest&) {
    ++asked;
    return ui::IDCANCEL_ANSWER;
  });
  bool closed = true;
  int under_way = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    under_way = kviews::downloads_in_progress();
    closed = f->close();
    d.ClickButton(ui::IDCANCEL);
  });
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(kviews::DownloadWithProgress(QString::fromStdString(server.url("/stall")).toStdU16String(), data, f));
  ui::Dialog::set_modal_runner({});
  ui::set_message_box_sink(sink);
  EXPECT_EQ(under_way, 1);
  EXPECT_FALSE(closed);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(kviews::downloads_in_progress(), 0);
  EXPECT_TRUE(kapp::shell_hooks().confirm_pending_downloads());
  shut_down(app);
}

// While a measurement tool draws an object in an image view, presses on other windows are held;
// once the object is done they arrive again.
TEST_F(Program, OtherWindowsWaitWhileAnObjectIsDrawn) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  ASSERT_TRUE(kapp::image_window_hooks().open_dib(kimage::Dib::create(64, 48, 24)));
  kviews::CVantorView* v = kviews::CVantorView::image_views().back();
  PressProbe other;
  kmeasure::SetDrawingWindow(v);  // as a tool does when its first click starts an object
  EXPECT_EQ(kapp::image_window_hooks().drawing_window(), v->hwnd());
  press(&other);
  EXPECT_EQ(other.presses, 0);
  kmeasure::SetDrawingWindow(nullptr);
  press(&other);
  EXPECT_EQ(other.presses, 1);
  shut_down(app);
}

}  // namespace
