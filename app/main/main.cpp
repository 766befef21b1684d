// The program's entry: the application object's start-up to the main frame, the message loop, and
// the shut-down after the frame has gone.
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/main/program.h"
#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "kit/identity.h"
#include "kit/shell_state.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/message_box.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    kapp::AppIdentity id = kapp::make_identity({}, false);
    std::printf("%s %s\n", kbase::u16_to_utf8(id.ProductName).c_str(), kbase::u16_to_utf8(id.VersionText).c_str());
    return 0;
  }
  // Under a file-size limit a write past it would kill the program (and leave its temporary file):
  // ignored, the write fails with EFBIG, which the writer reports and cleans up after.
  std::signal(SIGXFSZ, SIG_IGN);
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
  // From the bytes (the application has taken out its own options): a name that is no UTF-8 keeps
  // them, where the application's decoded list would hold replacement characters.
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromStdU16String(kbase::name_bytes_to_u16(argv[i]));
    if (a == QLatin1String("--close-after-start")) close_after_start = true;
    else options.arguments.push_back(a);
  }
  int code = 0;
  {
    kapp::CVantorApp app;
    if (!kapp::start_program(app, options)) {
      // The steps tell where a failed start-up stopped; a start that handed over has said so.
      if (!app.handed_over())
        for (const auto& s : kapp::shell_state().trace) std::fprintf(stderr, "start-up: %s\n", s.c_str());
      return 0;
    }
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
