// Roads of the shell through the real program on the offscreen platform: the exit's one question per
// image, Open Video and Open Broadcast, the BMP file type turned on and off from the preferences, the
// compare window's own status bar, and the folder and properties commands when the desktop does not
// answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/main/program.h"
#include "app/shell/main_frame.h"
#include "capture/naming.h"
#include "kit/frame_ids.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/prefs_host.h"
#include "kit/recent_files.h"
#include "kit/shell_state.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/command.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/app/shell/fixture.h"
#include "tests/support/wait.h"
#include "views/compare_window.h"
#include "views/open_save/open_dialog.h"
#include "views/vantor_view.h"

namespace {

QString text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

struct ChosenFile : ui::CommonDialogs {
  QString path;
  ui::FileDialogRequest last;
  ui::FileDialogResult file(const ui::FileDialogRequest& r) override {
    last = r;
    return path.isEmpty() ? ui::FileDialogResult{} : ui::FileDialogResult{true, {path}, 1};
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return std::nullopt; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
};

// A window that stands for an open video window.
class Probe : public QWidget, public ui::Window {
 public:
  Probe() : ui::Window(this) {}
};

class ShellRoads : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::vector<ui::MessageBoxRequest> boxes;
  int answer = ui::IDNO;
  ui::MessageBoxSink old;
  std::string old_path;
  void SetUp() override {
    dir = ktest::isolate(::testing::UnitTest::GetInstance()->current_test_info()->name());
    kapp::shell_state() = {};
    old = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return r.buttons() == ui::MB_OK ? ui::IDOK_ANSWER : answer;
    });
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    ui::set_common_dialogs(nullptr);
    ui::Dialog::set_modal_runner({});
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
  // A desktop opener in front of PATH that ends with `code`.
  void fake_opener(int code) {
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path p = bin / "xdg-open";
    std::ofstream(p) << "#!/bin/sh\nexit " << code << "\n";
    ::chmod(p.c_str(), 0755);
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  int questions() const {
    int n = 0;
    for (const auto& b : boxes) n += b.buttons() == ui::MB_YESNOCANCEL;
    return n;
  }
};

// Files on the command line open in their order after start-up, and a missing one among them is
// reported there with its path; a message box runs the message loop, as a real one does, so files
// named before the missing one must not be taken before the image windows can open them.
TEST_F(ShellRoads, CommandLineFilesOpenInOrderWithAMissingOneReported) {
  const std::filesystem::path present = dir / "a b.png";
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(QString::fromStdString(present.string())));
  const QString missing = QString::fromStdString((dir / "gone.png").string());
  ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    ui::pump_messages();
    return ui::IDOK_ANSWER;
  });
  kapp::CVantorApp app;
  kapp::StartOptions o = options(false);
  o.arguments = {QString::fromStdString(present.string()), missing};
  ASSERT_TRUE(kapp::start_program(app, o));
  ui::pump_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("%1\n%2").arg(text(u"ids_filenofound"), missing));
  EXPECT_EQ(boxes[0].icon(), ui::Icon::information);
  ASSERT_EQ(kapp::shell_state().image_views.size(), 1u);
  EXPECT_TRUE(kapp::shell_state().image_views[0]->has_own_file());
  shut_down(app);
}

// A file that only the other edition reads is not passed over in silence on any road: the command
// line, File Open and a recent-file entry each end in one warning that names the edition and the file.
TEST_F(ShellRoads, OtherEditionFilesSayWhyOnEveryRoad) {
  std::string fits(2880, ' ');
  const char* cards[] = {"SIMPLE  =                    T", "BITPIX  =                    8",
                         "NAXIS   =                    2", "NAXIS1  =                    4",
                         "NAXIS2  =                    4", "END"};
  for (std::size_t i = 0; i < std::size(cards); ++i) fits.replace(i * 80, std::strlen(cards[i]), cards[i]);
  fits += std::string(2880, '\0');
  std::ofstream(dir / "deep.fits", std::ios::binary) << fits;
  std::ofstream(dir / "night.ser", std::ios::binary) << "LUCAM-RECORDER" << std::string(164, '\0');
  std::ofstream(dir / "slide.kvq", std::ios::binary) << "not a picture here";
  const struct {
    bool astronomy;
    const char* file;
    const char* edition;
  } cases[] = {{false, "deep.fits", "astronomy edition"},
               {false, "night.ser", "astronomy edition"},
               {true, "slide.kvq", "microscope edition"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QString::fromStdString((dir / c.file).string());
    auto said_why = [&](const char* road) {
      ui::pump_messages();
      // The refused window goes as it does in the running program's loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      ASSERT_EQ(boxes.size(), 1u) << road;
      EXPECT_TRUE(boxes[0].text.startsWith(text(u"ids_erropenfile") + "\n")) << road << boxes[0].text.toStdString();
      EXPECT_TRUE(boxes[0].text.contains(QString::fromLatin1(c.edition))) << road << boxes[0].text.toStdString();
      EXPECT_TRUE(boxes[0].text.endsWith("\n" + path)) << road << boxes[0].text.toStdString();
      EXPECT_EQ(boxes[0].icon(), ui::Icon::warning) << road;
      EXPECT_TRUE(kapp::shell_state().image_views.empty()) << road;
      boxes.clear();
    };
    boxes.clear();
    kapp::CVantorApp app;
    kapp::StartOptions o = options(c.astronomy);
    o.arguments = {path};
    ASSERT_TRUE(kapp::start_program(app, o));
    said_why("command line");

    kviews::set_open_dialog_runner([&](const QString&, int, QWidget*) { return QStringList{path}; });
    ui::CommandRouter& router = ui::CommandRouter::instance();
    EXPECT_TRUE(router.execute(kapp::kFileOpenCommand));
    said_why("File Open");
    kviews::set_open_dialog_runner({});

    kapp::recent_files().Add(path.toStdU16String());
    EXPECT_TRUE(router.execute(kapp::kRecentFileFirstCommand));
    said_why("recent file");
    shut_down(app);
    kapp::shell_state() = {};
  }
}

// Auto Correction only edits settings: the main frame runs its dialog with no image open.
TEST_F(ShellRoads, AutoCorrectionRunsWithoutAnImage) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  ui::pump_messages();
  ASSERT_TRUE(kapp::shell_state().image_views.empty());
  EXPECT_TRUE(ui::CommandRouter::instance().query(30904).enabled);
  int runs = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++runs;
    d.EndDialog(static_cast<int>(ui::IDCANCEL));
  });
  EXPECT_TRUE(ui::CommandRouter::instance().execute(30904));
  EXPECT_EQ(runs, 1);
  ui::Dialog::set_modal_runner({});
  shut_down(app);
}

// File > Exit with one modified image answered No: that answer holds; the exit asks nothing more.
// With two, the prompt over all of them asks, then nothing else.
TEST_F(ShellRoads, ExitAsksOnceForEachModifiedImage) {
  for (const int images : {1, 2}) {
    SCOPED_TRACE(images);
    kapp::CVantorApp app;
    ASSERT_TRUE(kapp::start_program(app, options(false)));
    for (int i = 0; i < images; ++i) ASSERT_TRUE(kapp::image_window_hooks().open_dib(kimage::Dib::create(32, 24, 24)));
    ui::pump_messages();
    int prompts = 0;
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      ++prompts;
      d.ClickButton(1311);  // No to All
    });
    boxes.clear();
    EXPECT_TRUE(app.main_frame()->close());
    EXPECT_EQ(questions(), images == 1 ? 1 : 0);
    EXPECT_EQ(prompts, images == 1 ? 0 : 1);
    ui::Dialog::set_modal_runner({});
    app.take_main_frame().reset();
    app.ExitInstance();
    kapp::shell_state() = {};
  }
}

// Open Video: the video files' dialog (with SER first in the astronomy edition); a video goes to a
// playback window, a SER file the way of a dropped one. Open Broadcast: the engine's source dialog,
// then a video window for that source. Both are off while a video window is open.
TEST_F(ShellRoads, OpenVideoAndOpenBroadcast) {
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscope");
    kapp::CVantorApp app;
    ASSERT_TRUE(kapp::start_program(app, options(astronomy)));
    kapp::CMainFrame* f = app.main_frame();
    auto& hooks = kapp::image_window_hooks();
    const auto real_video = hooks.open_video;
    const auto real_path = hooks.open_path;
    std::vector<std::pair<std::u16string, bool>> videos;
    std::vector<std::u16string> paths;
    hooks.open_video = [&](const std::u16string& s, bool stream) {
      videos.emplace_back(s, stream);
      return true;
    };
    hooks.open_path = [&](const std::u16string& p) {
      paths.push_back(p);
      return true;
    };
    auto chosen = std::make_shared<ChosenFile>();
    ui::set_common_dialogs(chosen);
    ui::CommandRouter& router = ui::CommandRouter::instance();
    EXPECT_TRUE(router.query(kapp::kOpenVideoCommand).enabled);
    EXPECT_TRUE(router.query(kapp::kOpenBroadcastCommand).enabled);

    chosen->path = QString::fromStdString((dir / "clip.avi").string());
    EXPECT_TRUE(router.execute(kapp::kOpenVideoCommand));
    ui::pump_messages();
    EXPECT_TRUE(chosen->last.open);
    EXPECT_EQ(chosen->last.filter.startsWith(text(u"ids_videofiles") + (astronomy ? " (*.ser *.wmv" : " (*.wmv")),
              true)
        << chosen->last.filter.toStdString();
    EXPECT_TRUE(chosen->last.filter.contains("*.h265)")) << chosen->last.filter.toStdString();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0], std::make_pair(chosen->path.toStdU16String(), false));

    chosen->path = QString::fromStdString((dir / "night.SER").string());
    EXPECT_TRUE(router.execute(kapp::kOpenVideoCommand));
    ui::pump_messages();
    if (astronomy) {
      EXPECT_EQ(paths, std::vector<std::u16string>{chosen->path.toStdU16String()});
      EXPECT_EQ(videos.size(), 1u);
    } else {
      EXPECT_TRUE(paths.empty());
      EXPECT_EQ(videos.size(), 2u);  // a video like any other here
    }
    chosen->path.clear();  // cancelled
    EXPECT_TRUE(router.execute(kapp::kOpenVideoCommand));
    ui::pump_messages();
    EXPECT_EQ(videos.size() + paths.size(), 2u);

    videos.clear();
    ui::Dialog::set_modal_runner([](ui::Dialog& d) {
      auto* edit = d.findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      edit->setText(QStringLiteral("udp://127.0.0.1:5004"));
      d.ClickButton(ui::IDOK);
    });
    EXPECT_TRUE(router.execute(kapp::kOpenBroadcastCommand));
    ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDCANCEL); });
    EXPECT_TRUE(router.execute(kapp::kOpenBroadcastCommand));
    ui::Dialog::set_modal_runner({});
    EXPECT_EQ(videos, (std::vector<std::pair<std::u16string, bool>>{{u"udp://127.0.0.1:5004", true}}));

    // Any open video window turns both off.
    Probe probe;
    f->current_video_frame = probe.hwnd();
    EXPECT_FALSE(router.query(kapp::kOpenVideoCommand).enabled);
    EXPECT_FALSE(router.query(kapp::kOpenBroadcastCommand).enabled);
    f->current_video_frame = ui::Hwnd::null;
    hooks.open_video = real_video;
    hooks.open_path = real_path;
    ui::set_common_dialogs(nullptr);
    shut_down(app);
    kapp::shell_state() = {};
  }
}

// The Miscellaneous page's BMP choice reaches the capture's file types at once, both ways.
TEST_F(ShellRoads, BmpFileTypeFollowsThePreferenceAtOnce) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  auto offered = [] {
    const auto types = kcap::FillSaveFormatList(false, kcap::naming_state().bmp_allowed);
    return std::find(types.begin(), types.end(), u"bmp (BMP)") != types.end();
  };
  EXPECT_FALSE(offered());
  ASSERT_TRUE(kapp::preferences_host().set_bmp_offered);
  kapp::preferences_host().set_bmp_offered(true);
  EXPECT_TRUE(offered());
  kapp::preferences_host().set_bmp_offered(false);
  EXPECT_FALSE(offered());
  shut_down(app);
}

// A compare window lays the status bar out as its own (the zoom pane alone, with its zoom) when it
// opens and whenever it becomes the active window again.
TEST_F(ShellRoads, CompareWindowHasItsOwnStatusLayout) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(false)));
  kapp::CMainFrame* f = app.main_frame();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(kapp::image_window_hooks().open_dib(kimage::Dib::create(64, 48, 24)));
  ui::pump_messages();
  const auto& views = kviews::CVantorView::image_views();
  ASSERT_GE(views.size(), 2u);
  EXPECT_EQ(f->status_layout_kind(), kapp::kLayoutImage);
  f->handled.clear();
  kviews::CCompareFrame* compare = kviews::OpenCompareWindow({views[0], views[1]});
  ASSERT_NE(compare, nullptr);
  ui::pump_messages();
  EXPECT_NE(std::find(f->handled.begin(), f->handled.end(), std::make_pair(kapp::msg::kCompareStatusLayout, ui::WPARAM(1))),
            f->handled.end());
  EXPECT_EQ(f->status_layout_kind(), kapp::kLayoutCompare);
  f->run_idle_pass();
  EXPECT_TRUE(f->status_pane_text(152).startsWith(text(u"ids_zoom") + ": ")) << f->status_pane_text(152).toStdString();
  EXPECT_TRUE(f->status_pane_text(152).endsWith("%"));

  views[0]->activate_frame();
  ui::pump_messages();
  EXPECT_EQ(f->status_layout_kind(), kapp::kLayoutImage);
  if (auto* sub = qobject_cast<QMdiSubWindow*>(compare->parentWidget())) f->activate_child(sub);
  ui::pump_messages();
  EXPECT_EQ(f->status_layout_kind(), kapp::kLayoutCompare);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(1311); });  // No to All at the end
  shut_down(app);
}

// The folder commands and File Properties say what happened when the desktop does not answer, and
// are silent when it does.
TEST_F(ShellRoads, FolderAndPropertiesCommandsSayWhenNothingAnswers) {
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options(true)));
  const QString missing = QString::fromStdString((dir / "no such folder").string());
  ui::OpenFolderOrSay(missing, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text(u"ids_nofolder") + "\n" + missing);
  boxes.clear();
  ui::OpenFolderOrSay({}, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text(u"ids_nofolderset"));

  const QString folder = QString::fromStdString(dir.string());
  boxes.clear();
  fake_opener(4);  // the desktop's opener gave up
  ui::OpenFolderOrSay(folder, nullptr);
  EXPECT_TRUE(boxes.empty());  // nothing is waited for
  ASSERT_TRUE(ktest::wait_for([&] { return !boxes.empty(); }, 10000));
  EXPECT_EQ(boxes[0].text, text(u"ids_nofolderopen") + "\n" + folder);

  boxes.clear();
  fake_opener(0);
  ui::OpenFolderOrSay(folder, nullptr);
  ktest::pump(ktest::scaled_ms(1500));
  EXPECT_TRUE(boxes.empty());

  boxes.clear();
  setenv("PATH", (dir / "nowhere").c_str(), 1);  // no opener at all
  ui::OpenFolderOrSay(folder, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text(u"ids_nofolderopen") + "\n" + folder);

  // No file manager on this test's session (no bus, or no one owning the file manager's name).
  boxes.clear();
  const QString file = QString::fromStdString((dir / "kestrane.exml").string());
  ui::ShowFilePropertiesOrSay(file, nullptr);
  ASSERT_TRUE(ktest::wait_for([&] { return !boxes.empty(); }, 30000));
  EXPECT_TRUE(boxes[0].text.startsWith(text(u"ids_nofileproperties") + "\n" + file)) << boxes[0].text.toStdString();
  shut_down(app);
}

}  // namespace
