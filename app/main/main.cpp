// The program's entry: the application object's start-up to the main frame, the message loop, and
// the shut-down after the frame has gone.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "camera_panel/camera_pane.h"
#include "capture/capture_install.h"
#include "composition/ui/composition_install.h"
#include "database/window/db_install.h"
#include "kit/identity.h"
#include "kit/shell_state.h"
#include "measure_ui/options/install.h"
#include "measure_ui/panes/export_commands.h"
#include "measure_ui/panes/measure_ui.h"
#include "platform/base/text.h"
#include "platform/ui/message_box.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "views/browser/install.h"
#include "views/grids.h"
#include "views/live/live_window.h"
#include "views/open_save/install.h"
#include "views/thumbnails/thumbnail_strip.h"
#include "views/undo/history_pane.h"
#include "views/vantor_frame.h"
#include "views/view_reports.h"
#include "views/view_transfer.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    kapp::AppIdentity id = kapp::make_identity({}, false);
    std::printf("%s %s\n", kbase::u16_to_utf8(id.ProductName).c_str(), kbase::u16_to_utf8(id.VersionText).c_str());
    return 0;
  }
  QApplication qapp(argc, argv);
  // Nobody can answer a message box on the offscreen platform: its text goes to the error output
  // and the box counts as cancelled (or OK where that is its only button).
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    ui::set_message_box_sink([](const ui::MessageBoxRequest& r) {
      std::fprintf(stderr, "%s\n", r.text.toUtf8().constData());
      return r.buttons() == ui::MB_OK ? ui::IDOK_ANSWER : ui::IDCANCEL_ANSWER;
    });
  // --close-after-start: the frame closes as soon as start-up has finished (start-up checks).
  kapp::StartOptions options;
  bool close_after_start = false;
  for (const QString& a : qapp.arguments().mid(1)) {
    if (a == QLatin1String("--close-after-start")) close_after_start = true;
    else options.arguments.push_back(a);
  }
  kapp::CMainFrame::make_undo_pane = [] { return new kviews::CUrImplPane; };
  kapp::CMainFrame::make_measure_pane = [](std::uint32_t id) { return kmeasure::CreateMeasurePane(id); };
  kmeasure::InstallMeasureExports();
  kcam::install_camera_pane();
  kbrowse::install_browser_startup();
  int code = 0;
  {
    kapp::CVantorApp app;
    if (!app.InitInstance(options)) {
      for (const auto& s : kapp::shell_state().trace) std::fprintf(stderr, "start-up: %s\n", s.c_str());
      return 0;
    }
    kviews::install_image_windows();
    kproc::install_image_commands();
    kviews::install_grids();
    kviews::install_view_transfer();
    kviews::install_view_reports();
    kproc::install_image_dialogs();
    kmeasure::install_measure_options();
    kanalysis::install_analysis_tools();
    kviews::install_open_save();
    kdb::install_database_window();
    kviews::install_live_windows();
    kcap::install_capture();
    kbrowse::install_browser();
    kviews::install_thumbnail_strip();
    kcompose::install_composition_windows();
    std::printf("main frame shown\n");
    std::fflush(stdout);
    kapp::CMainFrame* frame = app.main_frame();
    frame->setAttribute(Qt::WA_QuitOnClose, true);
    if (close_after_start) QTimer::singleShot(0, frame, [frame] { frame->close(); });
    qapp.exec();
    auto gone = app.take_main_frame();
    gone.reset();
    code = app.ExitInstance();
    std::printf("shut down\n");
  }
  return code;
}
