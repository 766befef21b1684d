// The save and open roads of the image windows: round trips through every writable format, failed
// saves that keep the old file, the Save As dialog's decisions, downloads behind their dialog,
// drops and pastes through the main frame, the recent files and the preview.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMimeData>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/shell/drop_target.h"
#include "app/shell/main_frame.h"
#include "files/kvq.h"
#include "files/save_info.h"
#include "image/qt/data_object.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/recent_files.h"
#include "kit/shell_dialogs.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "kit/translation.h"
#include "measure/layers/blob.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/fennick.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/message_box.h"
#include "tests/support/http_server.h"
#include "tests/support/test_files.h"
#include "views/open_save/download_dialog.h"
#include "views/open_save/formats.h"
#include "views/open_save/install.h"
#include "views/open_save/open_dialog.h"
#include "views/open_save/save_dialog.h"
#include "views/open_save/save_road.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

class OffscreenApp : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_open_save";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OffscreenApp);

class NoHotKeys : public ui::HotKeyService {
 public:
  bool register_key(ui::Hwnd, int, unsigned, unsigned) override { return false; }
  bool unregister_key(ui::Hwnd, int) override { return false; }
};

// A picture with every channel different in every pixel, so that a row or channel swap shows.
kimage::Dib pattern(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = v->row(y) + 3 * x;
      p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x * 3 + 2 * y);
    }
  return d;
}

// The largest channel difference, or with `mean` the mean one (rounded up); 256 for another shape.
int difference(const kimage::Dib& a, const kimage::Dib& b, bool mean = false) {
  if (a.width() != b.width() || a.height() != b.height() || a.bit_count() != b.bit_count()) return 256;
  auto va = kimage::dib_view(&a);
  auto vb = kimage::dib_view(&b);
  int worst = 0;
  long long sum = 0, n = 0;
  for (int y = 0; y < std::abs(a.height()); ++y)
    for (int x = 0; x < 3 * a.width(); ++x, ++n) {
      const int d = std::abs(int(va->row(y)[x]) - int(vb->row(y)[x]));
      worst = std::max(worst, d);
      sum += d;
    }
  return mean ? int((sum + n - 1) / std::max(1LL, n)) : worst;
}
int max_difference(const kimage::Dib& a, const kimage::Dib& b) { return difference(a, b); }

// A main frame of the edition, the image windows and the open and save roads as the program
// installs them, with every message box recorded and answered by `answer`.
class OpenSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, user data and the runtime folder of this process, and the English texts.
    const auto d = dir.path() / "config";
    setenv("KESTRANE_CONFIG_DIR", d.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    kbase::Registry::reset_instance();
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
    kapp::shell_state() = {};
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    ui::set_hot_key_service(std::make_shared<NoHotKeys>());
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return answer;
    });
    kapp::recent_files().ReadList(4);
  }
  void TearDown() override {
    set_save_dialog_runner({});
    set_open_dialog_runner({});
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
    ui::set_hot_key_service({});
    frame.reset();
    corvane_fini();
    kapp::IsAstronomyEdition = false;
  }
  void start(bool astronomy = false) {
    kapp::IsAstronomyEdition = astronomy;
    frame = std::make_unique<kapp::CMainFrame>();
    ASSERT_TRUE(frame->LoadFrame(astronomy ? 129 : 128));
    frame->resize(1000, 800);
    frame->show();
    install_image_windows();
    install_open_save();
  }
  // The Save As dialog answers with this path, in the file type that lists its extension.
  void answer_save_as(const std::filesystem::path& p) {
    set_save_dialog_runner([p, this](SaveDialogModel& m, QString& path, QWidget*) {
      ++save_dialogs;
      path = QString::fromStdString(p.string());
      const QString ext = QString::fromStdString(p.extension().string()).mid(1).toUpper();
      for (int i = 0; i < int(m.filters().size()); ++i)
        if (m.filters()[std::size_t(i)].patterns.toUpper().split(';').contains("*." + ext)) {
          m.OnTypeChange(i + 1, path);
          break;
        }
      return true;
    });
  }
  CVantorView* new_image(kimage::Dib d) { return OpenImageInNewWindow(std::move(d)); }
  CVantorView* active_view() {
    auto* f = dynamic_cast<CVantorFrame*>(frame->active_child());
    return f ? f->view() : nullptr;
  }

  std::unique_ptr<kapp::CMainFrame> frame;
  std::vector<QString> boxes;
  int answer = ui::IDOK_ANSWER;
  int save_dialogs = 0;
  ktest::TempDir dir{"open_save"};
};

// ---- round trips ---------------------------------------------------------------------------------

TEST_F(OpenSave, EveryWritableFormatRoundTripsThroughSaveAndOpen) {
  struct Case {
    bool astronomy;
    const char* name;
    int bound;  // largest channel difference after the round trip; JPEG: the mean one
  } cases[] = {
      {false, "a.png", 0}, {false, "a.tif", 0}, {false, "a.bmp", 0}, {false, "a.kvq", 0},
      {false, "a.jpg", 6}, {true, "a.fits", 0}, {true, "b.png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.astronomy);
    const auto path = dir.path() / c.name;
    CVantorView* v = new_image(pattern(61, 37));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->TitleText().endsWith('*'));
    answer_save_as(path);
    ASSERT_TRUE(v->Save());  // untitled: Save goes through Save As
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(v->path(), path.u16string());  // the window takes the chosen file
    EXPECT_FALSE(v->TitleText().endsWith('*'));
    EXPECT_EQ(kapp::recent_files().entries().front(), path.u16string());

    CVantorFrame other(kKindStill);
    ASSERT_TRUE(other.view()->OpenFile(path.u16string()));
    EXPECT_LE(difference(*v->image(), *other.view()->image(), c.bound > 0), c.bound);
    frame.reset();
    corvane_fini();
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// A large picture is encoded and written on a worker behind the progress dialog, so the window
// stays alive while it takes seconds; the file is the picture.
TEST_F(OpenSave, LargePictureIsWrittenBehindTheProgressDialog) {
  start();
  const auto path = dir.path() / "large.png";
  CVantorView* v = new_image(pattern(4000, 3000));
  ASSERT_NE(v, nullptr);
  int progress = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ASSERT_NE(dynamic_cast<kapp::CProgressDlg*>(&d), nullptr);
    ++progress;
  });
  answer_save_as(path);
  ASSERT_TRUE(v->Save());
  EXPECT_GE(progress, 1);  // the copy and the write
  ui::Dialog::set_modal_runner({});
  CVantorFrame other(kKindStill);
  ASSERT_TRUE(other.view()->OpenFile(path.u16string()));
  EXPECT_EQ(max_difference(*v->image(), *other.view()->image()), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(OpenSave, SavedFilesCarryTheCalibration) {
  start();
  const auto path = dir.path() / "calibrated.png";
  CVantorView* v = new_image(pattern(20, 10));
  v->SetResolution(12345.0);
  answer_save_as(path);
  ASSERT_TRUE(v->Save());
  CVantorFrame other(kKindStill);
  ASSERT_TRUE(other.view()->OpenFile(path.u16string()));
  EXPECT_NEAR(other.view()->save_info().resolution, 12345.0, 1e-6);
  EXPECT_NEAR(other.view()->layers().resolution, 12345.0, 1e-6);
}

TEST_F(OpenSave, CalibrationBlobIsTheLayerLibrarysOwn) {
  start();
  kmeasure::CLayerManager m(kmeasure::ViewWindow{}, nullptr);
  m.SetResolution(4321.5);
  EXPECT_EQ(calibration_blob(4321.5), kmeasure::WriteBlobBytes(m));
  EXPECT_EQ(BuildCalibrationBlob(4321.5), kmeasure::WriteBlobBytes(m));
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(OpenSave, FailedSaveKeepsTheOldFileAndTheModifiedMark) {
  start();
  const auto path = dir.path() / "kept.png";
  ktest::write_bytes(path, ktest::Bytes(100, 0x5a));
  CVantorView* v = new_image(pattern(400, 400));
  answer_save_as(path);
  // A file-size limit stands in for a full disk: every write beyond 4 KiB fails.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = v->Save();
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ktest::read_bytes(path), ktest::Bytes(100, 0x5a));
  EXPECT_TRUE(v->TitleText().endsWith('*'));
  EXPECT_FALSE(v->titled());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QString::fromStdString(path.string())));
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.is_directory() || e.path() == path) << e.path();
}

TEST_F(OpenSave, UnreadableFileOpensNothingAndSaysWhy) {
  start();
  const auto path = dir.path() / "broken.png";
  ktest::write_bytes(path, ktest::Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_FALSE(OpenDocumentFile(path.u16string()));
  QApplication::processEvents();
  ui::pump_messages();
  EXPECT_EQ(active_view(), nullptr);
  ASSERT_FALSE(boxes.empty());
  EXPECT_TRUE(boxes.back().contains(QString::fromStdString(path.string())));
  boxes.clear();
  EXPECT_FALSE(OpenDocumentFile((dir.path() / "missing.png").u16string()));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith("The file cannot be found."));
}

// Cut or empty own-format files: each refusal is a box that names the file, whatever the body.
TEST_F(OpenSave, BrokenKvqFilesSayWhichFile) {
  start();
  ktest::write_bytes(dir.path() / "empty.kvq", ktest::Bytes{});
  std::vector<std::filesystem::path> files{dir.path() / "empty.kvq"};
  for (const KvqBodyMode mode : {kKvqPlain, kKvqCompressed, kKvqJpeg}) {
    ImageSaveInfo info{};
    info.kvq_mode = mode;
    info.kvq_jpeg_quality = 80;
    const auto whole = dir.path() / ("whole" + std::to_string(mode) + ".kvq");
    ASSERT_TRUE(WriteKvqFile(whole, pattern(40, 30), info, nullptr, 0, true));
    const auto bytes = ktest::read_bytes(whole);
    files.push_back(dir.path() / ("cut" + std::to_string(mode) + ".kvq"));
    ktest::write_bytes(files.back(), ktest::Bytes(bytes.begin(), bytes.begin() + 20));
  }
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    boxes.clear();
    EXPECT_FALSE(OpenDocumentFile(path.u16string()));
    QApplication::processEvents();
    ui::pump_messages();
    EXPECT_EQ(active_view(), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QString::fromStdString(path.string()))) << boxes[0].toStdString();
  }
}

TEST_F(OpenSave, OpeningAnOpenFileActivatesItsWindowAndALinkOpensItsTarget) {
  start();
  const auto path = dir.path() / "once.png";
  ASSERT_NE(Fennick_Save(path.u16string().c_str(), pattern(8, 8).data(), nullptr), 0);
  std::filesystem::create_symlink(path, dir.path() / "link.png");
  std::filesystem::create_symlink(dir.path() / "nowhere.png", dir.path() / "dangling.png");
  ASSERT_TRUE(OpenDocumentFile(path.u16string()));
  const std::size_t windows = CVantorView::image_views().size();
  ASSERT_TRUE(OpenDocumentFile(path.u16string()));
  ASSERT_TRUE(OpenDocumentFile((dir.path() / "link.png").u16string()));
  EXPECT_EQ(CVantorView::image_views().size(), windows);
  // A file gone from the disk while its window is open still finds that window.
  std::filesystem::remove(path);
  EXPECT_TRUE(OpenDocumentFile(path.u16string()));
  EXPECT_EQ(CVantorView::image_views().size(), windows);
  EXPECT_TRUE(boxes.empty());
  // A link whose target has gone is a missing file under its own name.
  EXPECT_FALSE(OpenDocumentFile((dir.path() / "dangling.png").u16string()));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].endsWith("dangling.png"));
}

TEST_F(OpenSave, ARecentFileThatNoLongerOpensLeavesTheList) {
  start();
  const auto kept = dir.path() / "kept.png", gone = dir.path() / "gone.png";
  ASSERT_NE(Fennick_Save(kept.u16string().c_str(), pattern(6, 6).data(), nullptr), 0);
  kapp::recent_files().ReadList(4);
  kapp::recent_files().Add(kept.u16string());
  kapp::recent_files().Add(gone.u16string());
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kRecentFileFirstCommand, 0);
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(kapp::recent_files().entries().size(), 1u);
  EXPECT_EQ(kapp::recent_files().entries()[0], kept.u16string());
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kRecentFileFirstCommand, 0);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(kapp::recent_files().entries().size(), 1u);
}

// ---- the save dialog --------------------------------------------------------------------------------

TEST_F(OpenSave, SaveDialogNamesFollowTheType) {
  start();
  SaveDialogModel m(8, "photo.jpg");
  m.SetFilters(save_filters(pattern(4, 4), 0));
  auto index_of = [&](const char* ext) {
    for (int i = 0; i < int(m.filters().size()); ++i)
      if (m.filters()[std::size_t(i)].patterns.split(';').contains(QString("*.") + ext)) return i + 1;
    return 0;
  };
  struct Case {
    const char* typed;
    const char* type_ext;
    const char* expected;
  } cases[] = {
      {"photo.jpg", "png", "photo.png"},
      {"photo.jpeg", "jpg", "photo.jpeg"},  // the JPEG type lists jpeg as well
      {"photo", "tif", "photo.tif"},
      {"/some/folder/photo.png", "bmp", "photo.bmp"},
      {"", "png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_GT(index_of(c.type_ext), 0);
    EXPECT_EQ(m.BuildNameForType(c.typed, index_of(c.type_ext)), c.expected);
  }
  m.SelectFilterForName({});
  EXPECT_EQ(m.filter_index, index_of("jpg"));
  SaveDialogModel tif(8, "a.tif");
  tif.SetFilters(m.filters());
  tif.SelectFilterForName({});
  EXPECT_EQ(tif.filter_index, index_of("tiff"));
  // Without a name the remembered extension decides.
  kbase::SettingsStore::instance().WriteProfileString(u"titleext", u"save", u"png");
  SaveDialogModel none(8, "");
  none.SetFilters(m.filters());
  none.SelectFilterForName({});
  EXPECT_EQ(none.filter_index, index_of("png"));
  EXPECT_EQ(none.GetSelectedFormat(index_of("kvq")), kFormatKvq);
  EXPECT_EQ(none.GetSelectedFormat(index_of("png")), kFennickPng);
}

TEST_F(OpenSave, SaveFiltersByEditionAndImage) {
  auto has = [](const std::vector<FileFilter>& f, const char* pattern) {
    for (const FileFilter& x : f)
      if (x.patterns == pattern) return true;
    return false;
  };
  auto all_supported = [](const std::vector<FileFilter>& f) {
    for (const FileFilter& x : f)
      if (x.text == "All Supported Files") return true;
    return false;
  };
  start();
  const std::vector<FileFilter> micro = save_filters(pattern(4, 4), 0);
  EXPECT_TRUE(has(micro, "*.kvq"));
  EXPECT_FALSE(has(micro, "*.fit;*.fits"));
  EXPECT_TRUE(all_supported(micro));
  EXPECT_EQ(micro.back().patterns, "*.*");
  const std::vector<FileFilter> deep = save_filters(kimage::Dib::create(4, 4, 48), 0);
  EXPECT_FALSE(has(deep, "*.kvq"));
  EXPECT_TRUE(all_supported(deep));
  kapp::IsAstronomyEdition = true;
  const std::vector<FileFilter> astro = save_filters(pattern(4, 4), 0);
  EXPECT_TRUE(has(astro, "*.fit;*.fits"));
  EXPECT_FALSE(has(astro, "*.kvq"));
}

TEST_F(OpenSave, JpegKeepsOnlySmallLayerBlobs) {
  start();
  EXPECT_TRUE(format_can_save(u"/x/a.jpg", 30000));
  EXPECT_FALSE(format_can_save(u"/x/a.jpg", 70000));
  EXPECT_TRUE(format_can_save(u"/x/a.png", 70000));
  EXPECT_FALSE(format_can_save(u"/x/a.bmp", 100));
  EXPECT_TRUE(file_can_save(u"/x/a.kvq", 70000));
  EXPECT_FALSE(CSftDlg::FormatList(70000).contains("JPEG"));
  EXPECT_TRUE(CSftDlg::FormatList(30000).contains("*.jpg"));
}

TEST_F(OpenSave, SaveAsRemembersTheExtensionButNotKvq) {
  start();
  CVantorView* v = new_image(pattern(8, 8));
  answer_save_as(dir.path() / "r.png");
  ASSERT_TRUE(v->Save());
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileString(u"titleext", u"save", u""), u"png");
  answer_save_as(dir.path() / "r.kvq");
  ASSERT_TRUE(SaveViewAs(v));
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileString(u"titleext", u"save", u""), u"png");
}

// ---- downloads -----------------------------------------------------------------------------------

TEST_F(OpenSave, ImageAtAnAddressOpensWithItsNameAsTitle) {
  start();
  ktest::LocalHttpServer server;
  ASSERT_TRUE(server.ok());
  const auto file = dir.path() / "remote.png";
  ASSERT_NE(Fennick_Save(file.u16string().c_str(), pattern(30, 20).data(), nullptr), 0);
  // The dialog runs until the worker's end closes it.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    while (!d.ended()) {
      QApplication::processEvents();
      ui::pump_messages();
    }
  });
  // An address whose name ends in ".ser" is a still image too.
  for (const auto& [name, title] :
       {std::pair{"my%20photo.png", "my photo.png"}, std::pair{"frames.ser", "frames.ser"}}) {
    const std::string url = server.url(std::string("/img/") + name + "?" +
                                       QUrl::toPercentEncoding(QString::fromStdString(file.string())).toStdString());
    ASSERT_TRUE(OpenDocumentFile(QString::fromStdString(url).toStdU16String())) << name;
    CVantorView* v = active_view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->TitleText(), title);
    EXPECT_EQ(v->kind(), kKindStill) << name;
    EXPECT_EQ(max_difference(*v->image(), pattern(30, 20)), 0);
    EXPECT_FALSE(CanSave(v));  // an address is no file to write back to
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(OpenSave, DownloadDialogCancelAndFailure) {
  start();
  ktest::LocalHttpServer server;
  ASSERT_TRUE(server.ok());
  int progress = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    auto& dlg = static_cast<CDlGetProgressDlg&>(d);
    while (!d.ended()) {
      QApplication::processEvents();
      ui::pump_messages();
      progress = std::max(progress, dlg.progress());
      if (progress > 5) d.ClickButton(ui::IDCANCEL);
    }
  });
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(DownloadWithProgress(QString::fromStdString(server.url("/paced")).toStdU16String(), data, nullptr));
  EXPECT_GT(progress, 5);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(boxes.empty());  // a cancel is not reported
  progress = 0;
  EXPECT_FALSE(DownloadWithProgress(QString::fromStdString(server.url("/loop")).toStdU16String(), data, nullptr));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0].isEmpty());
}

// ---- paste and drop --------------------------------------------------------------------------------

TEST_F(OpenSave, PasteAndDropOpenNewUntitledImages) {
  start();
  // A top-down 32-bit bitmap on the clipboard becomes a bottom-up 24-bit image.
  QImage top_down(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) top_down.setPixel(x, y, qRgb(10 * x, 50 * y, 7));
  auto* mime = new QMimeData;
  mime->setImageData(top_down);
  kimage::Dib pasted_source = kimage::dib_from_qimage(top_down);
  ASSERT_FALSE(pasted_source.empty());
  mime->setData(kimage::clipboard_format_mime(kimage::CF_DIB),
                QByteArray(reinterpret_cast<const char*>(pasted_source.data()), int(pasted_source.size())));
  QApplication::clipboard()->setMimeData(mime);
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kPasteAsNewFileCommand, 0);
  CVantorView* v = active_view();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->image()->bit_count(), 24);
  EXPECT_GT(v->image()->height(), 0);
  EXPECT_TRUE(v->TitleText().endsWith('*'));
  EXPECT_FALSE(v->titled());

  // Two image files dropped on the frame open two windows, the second drop of one activates it.
  const auto a = dir.path() / "d1.png", b = dir.path() / "d2.tif";
  ASSERT_NE(Fennick_Save(a.u16string().c_str(), pattern(6, 6).data(), nullptr), 0);
  ASSERT_NE(Fennick_Save(b.u16string().c_str(), pattern(6, 6).data(), nullptr), 0);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                 QUrl::fromLocalFile(QString::fromStdString(b.string()))});
  const std::size_t before = CVantorView::image_views().size();
  EXPECT_TRUE(frame->frame_drop_target()->OnDrop(&files));
  ui::pump_messages();
  EXPECT_EQ(CVantorView::image_views().size(), before + 2);
  EXPECT_TRUE(frame->frame_drop_target()->OnDrop(&files));
  ui::pump_messages();
  EXPECT_EQ(CVantorView::image_views().size(), before + 2);
  EXPECT_TRUE(boxes.empty());
}

// ---- recent files and the open dialog ---------------------------------------------------------------

TEST_F(OpenSave, RecentFilesKeepTheNewestWithinTheLimit) {
  kapp::CRecentFileListEx list;
  list.ReadList(3);
  for (const char16_t* p : {u"/a/1.png", u"/a/2.png", u"/a/3.png", u"/a/4.png", u"/A/2.PNG"}) list.Add(p);
  ASSERT_EQ(list.entries().size(), 3u);
  EXPECT_EQ(list.entries()[0], u"/A/2.PNG");
  EXPECT_EQ(list.entries()[1], u"/a/4.png");
  kapp::CRecentFileListEx again;
  again.ReadList(3);
  EXPECT_EQ(again.entries(), list.entries());
  list.SetLimit(0);
  list.Add(u"/a/5.png");
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(kapp::CRecentFileListEx::MenuText(0, u"/x/a&b.png").left(3), "&1 ");
  EXPECT_TRUE(kapp::CRecentFileListEx::MenuText(0, u"/x/a&b.png").endsWith("a&&b.png"));
  EXPECT_TRUE(kapp::CRecentFileListEx::MenuText(9, u"/x/c.png").startsWith("1&0 "));
  EXPECT_TRUE(kapp::CRecentFileListEx::MenuText(11, u"/x/c.png").startsWith("12 "));
}

TEST_F(OpenSave, FileOpenOpensEveryChosenFileAndReportsEachFailure) {
  start();
  const auto a = dir.path() / "o1.png", c = dir.path() / "o3.png";
  ASSERT_NE(Fennick_Save(a.u16string().c_str(), pattern(6, 6).data(), nullptr), 0);
  ASSERT_NE(Fennick_Save(c.u16string().c_str(), pattern(6, 6).data(), nullptr), 0);
  QString seen_filter;
  set_open_dialog_runner([&](const QString& filter, int index, QWidget*) {
    seen_filter = filter;
    EXPECT_GT(index, 1);
    return QStringList{QString::fromStdString(a.string()), QString::fromStdString((dir.path() / "o2.png").string()),
                       QString::fromStdString(c.string())};
  });
  const std::size_t before = CVantorView::image_views().size();
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kFileOpenCommand, 0);
  EXPECT_EQ(CVantorView::image_views().size(), before + 2);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(seen_filter.contains("KVQ (*.kvq)|*.kvq|"));
  EXPECT_TRUE(seen_filter.endsWith("All Files (*.*)|*.*||"));
}

TEST_F(OpenSave, PreviewFitsTheFrameAndFollowsTheSwitch) {
  struct Case {
    int iw, ih, cw, ch;
    QRect expected;
  } cases[] = {
      {400, 100, 102, 102, QRect(1, 38, 100, 25)},  // wide: full width, centred vertically
      {100, 400, 102, 102, QRect(38, 1, 25, 100)},  // tall: full height, centred across
      {50, 50, 102, 102, QRect(0, 1, 102, 100)},    // a tie takes the full-height road
  };
  for (const Case& c : cases) EXPECT_EQ(preview_rect(c.iw, c.ih, c.cw, c.ch), c.expected);

  start();
  const auto deep = dir.path() / "deep.png";
  ASSERT_NE(Fennick_Save(deep.u16string().c_str(), kimage::Dib::create(9, 7, 48).data(), nullptr), 0);
  COpenDlgPanel panel;
  panel.OnFileNameChange(QString::fromStdString(deep.string()));
  EXPECT_EQ(panel.preview()->image().bit_count(), 24);
  EXPECT_EQ(panel.width_text(), "9");
  EXPECT_EQ(panel.height_text(), "7");
  panel.OnPreviewClicked();  // off: empty at once, and remembered
  EXPECT_TRUE(panel.preview()->image().empty());
  EXPECT_TRUE(panel.width_text().isEmpty());
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"Preview", 1), 0);
  panel.OnPreviewClicked();  // on: the selected file without reselecting it
  EXPECT_EQ(panel.width_text(), "9");
  panel.OnFileNameChange(QString::fromStdString(dir.path().string()));  // a folder
  EXPECT_TRUE(panel.current_file_text().isEmpty());
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

TEST(FitImageZoom, LadderStepsAndTheTwentieth) {
  struct Case {
    int w, h, W, H;
    bool twentieth;
    Ratio expected;
  } cases[] = {
      {800, 600, 800, 600, true, {1, 1}},     // exactly as large as the space
      {801, 600, 800, 600, true, {9, 10}},    // one pixel more
      {100, 100, 800, 600, true, {1, 1}},     // small images are not enlarged
      {20000, 100, 800, 600, true, {1, 20}},  // 25 times wider
      {20000, 100, 800, 600, false, {1, 10}},
      {1000, 1000, 600, 800, true, {6, 10}},  // unreduced, the smaller axis decides
      {2000, 100, 800, 600, true, {4, 10}},
      {100, 100, 0, 600, true, {1, 1}},  // no space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
    EXPECT_EQ(fit_image_zoom(c.w, c.h, c.W, c.H, c.twentieth), c.expected);
  }
}

TEST_F(OpenSave, ResultsOfWorkerDialogsReachTheMainFrame) {
  start();
  const std::size_t before = CVantorView::image_views().size();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kEdfResult, std::make_unique<kimage::Dib>(pattern(9, 9)), 1);
  ui::pump_messages();
  ASSERT_EQ(CVantorView::image_views().size(), before + 1);
  EXPECT_TRUE(active_view()->TitleText().endsWith('*'));
  struct Case {
    int code;
    const char16_t* name;
    const char* expected;  // "" for no box
  } cases[] = {
      {5, nullptr, ""},
      {-9, u"/p/odd.png", "The image /p/odd.png does not have the size of the others."},
      {-8, u"/p/gone.png", "The file cannot be opened.: /p/gone.png"},
      {-11, nullptr, "At most 512 images can be fused."},
      {-77, nullptr, "The operation failed"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    // The code in wParam, the file name (when there is one) as the heap text in lParam.
    auto name = c.name ? std::make_unique<std::u16string>(c.name) : nullptr;
    const auto l = reinterpret_cast<ui::LPARAM>(name.get());
    ui::PostMessage(frame->hwnd(), kapp::msg::kEdfJobError, static_cast<ui::WPARAM>(static_cast<std::intptr_t>(c.code)),
                    l, name ? ui::Payload::of(std::move(name)) : ui::Payload{});
    ui::pump_messages();
    if (!*c.expected) {
      EXPECT_TRUE(boxes.empty()) << c.code;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.code;
      EXPECT_EQ(boxes[0], c.expected);
    }
  }
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

// The Save As and File Open dialogs as a person sees them, saved under build/screenshots; each is
// closed with Cancel once shown.
TEST_F(OpenSave, DialogsAsShownScreenshots) {
  start();
  const auto out = std::filesystem::path(K_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(out);
  auto shoot_and_cancel = [&](const char* name) {
    QTimer::singleShot(300, [&, name] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      w->resize(900, 520);
      QApplication::processEvents();
      EXPECT_TRUE(w->grab().save(QString::fromStdString((out / name).string())));
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    });
  };
  const auto file = dir.path() / "shown.png";
  ASSERT_NE(Fennick_Save(file.u16string().c_str(), pattern(120, 80).data(), nullptr), 0);
  kbase::SettingsStore::instance().WriteProfileString(u"titleext", u"save", u"png");
  SaveDialogModel m(8, QString::fromStdString(file.string()));
  m.SetFilters(save_filters(pattern(4, 4), 0));
  m.SelectFilterForName({});
  QString path;
  shoot_and_cancel("save_as_dialog.png");
  EXPECT_FALSE(RunSaveDialog(m, path, frame.get()));
  shoot_and_cancel("open_dialog.png");
  EXPECT_TRUE(RunOpenDialog(frame.get()).isEmpty());
  EXPECT_TRUE(std::filesystem::exists(out / "save_as_dialog.png"));
  EXPECT_TRUE(std::filesystem::exists(out / "open_dialog.png"));
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

TEST_F(OpenSave, QuickSaveNamesNewFilesAndWritesOpenedOnesBack) {
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscope");
    start(astronomy);
    const auto folder = dir.path() / (astronomy ? "quick-a" : "quick-m");
    kbase::SettingsStore::instance().WriteProfileString(u"QuickSave", u"Path", folder.u16string());
    // An untitled image gets a file of its own in the quick-save folder and takes its name.
    CVantorView* untitled = new_image(pattern(10, 10));
    ASSERT_TRUE(CanQuickSave(untitled));
    ASSERT_TRUE(QuickSaveView(untitled));
    EXPECT_TRUE(untitled->titled());
    EXPECT_EQ(std::filesystem::path(untitled->path()).parent_path(), folder);
    EXPECT_TRUE(std::filesystem::exists(untitled->path()));
    EXPECT_FALSE(untitled->TitleText().endsWith('*'));

    // A modified image opened from a file: the microscope edition writes the file again, the
    // astronomy edition a new file, and the window keeps its name either way.
    const auto opened = dir.path() / (astronomy ? "opened-a.png" : "opened-m.png");
    ASSERT_NE(Fennick_Save(opened.u16string().c_str(), pattern(10, 10).data(), nullptr), 0);
    ASSERT_TRUE(OpenDocumentFile(opened.u16string()));
    CVantorView* v = active_view();
    ASSERT_NE(v, nullptr);
    v->ReplaceImage(pattern(12, 12));
    const auto files_before = std::distance(std::filesystem::directory_iterator(folder), {});
    ASSERT_TRUE(QuickSaveView(v));
    EXPECT_EQ(v->path(), opened.u16string());
    EXPECT_FALSE(v->TitleText().endsWith('*'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), files_before + (astronomy ? 1 : 0));
    CVantorFrame check(kKindStill);
    ASSERT_TRUE(check.view()->OpenFile(opened.u16string()));
    EXPECT_EQ(check.view()->image()->width(), astronomy ? 10 : 12);
    frame.reset();
    corvane_fini();
  }
  EXPECT_TRUE(boxes.empty());
}

// What a file says of the options it was written with, as outside readers tell it: the JPEG
// quality ImageMagick estimates, the TIFF compression, and the zlib level class of a PNG's first
// data chunk (0 stored or fastest, 2 the default level 6, 3 the best).
std::string written_options(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  const std::string cmd = ext == ".png"
                              ? "python3 -c 'import sys; d = open(sys.argv[1], \"rb\").read(); "
                                "i = d.index(b\"IDAT\"); print(d[i + 5] >> 6)' "
                              : std::string("identify -format ") + (ext == ".jpg" ? "%Q " : "%C ");
  std::string out;
  if (FILE* f = popen((cmd + "'" + p.string() + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Every stored default of the image-file library's options holds on every road from the first
// start, before any options dialog: Save As whatever type the dialog was left on, Quick Save, and
// the record the capture saves hand to the save worker.
TEST_F(OpenSave, StoredSaveDefaultsHoldFromTheFirstStart) {
  start();
  ASSERT_EQ(ostrel_init(kbase::Hive::CurrentUser, u"Testers", u"Kestrane"), 1);
  kapp::startup_settings().naming.ext = u"tif";  // the microscope edition's fresh quick-save type
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileString(u"QuickSave", u"Path", (dir.path() / "quick").u16string());
  int n = 0;
  // Save As with the dialog left on the type of one extension and a name typed with another.
  auto save_as = [&](const char* type, const char* ext) {
    const auto p = dir.path() / ("as" + std::to_string(++n) + ext);
    set_save_dialog_runner([&, p, type](SaveDialogModel& m, QString& path, QWidget*) {
      for (int i = 0; i < int(m.filters().size()); ++i)
        if (m.filters()[std::size_t(i)].patterns.split(';').contains(QStringLiteral("*.") + type)) {
          m.OnTypeChange(i + 1, {});
          break;
        }
      path = QString::fromStdString(p.string());
      return true;
    });
    EXPECT_TRUE(SaveViewAs(new_image(pattern(64, 48))));
    return p;
  };
  auto quick_save = [&](const char16_t* type) {
    kapp::startup_settings().naming.ext = type;
    CVantorView* v = new_image(pattern(64, 48));
    EXPECT_TRUE(QuickSaveView(v));
    return std::filesystem::path(v->path());
  };
  // The record a capture's quick save fills: no format, no options.
  auto capture_save = [&](const char* ext) {
    std::u16string p = (dir.path() / ("capture" + std::to_string(++n) + ext)).u16string();
    kimage::Dib picture = pattern(64, 48);
    ImageSaveInfo info{};
    info.reserved = 1;
    EXPECT_TRUE(SaveWithExportOptions(nullptr, p, picture, info, true, false, true, false) & kSavedImage);
    return std::filesystem::path(p);
  };
  const struct {
    const char* road;
    std::function<std::filesystem::path()> save;
    std::string built_in, stored;  // read back with the built-in defaults, and with the stored ones
  } roads[] = {
      {"Save As JPEG", [&] { return save_as("jpg", ".jpg"); }, "90", "70"},
      {"Save As .jpg typed on the PNG type", [&] { return save_as("png", ".jpg"); }, "90", "70"},
      {"Save As .png typed on the TIFF type", [&] { return save_as("tif", ".png"); }, "2", "3"},
      {"Save As .tif typed on the JPEG type", [&] { return save_as("jpg", ".tif"); }, "LZW", "None"},
      {"Quick Save JPEG", [&] { return quick_save(u"jpg"); }, "90", "70"},
      {"Quick Save PNG", [&] { return quick_save(u"png"); }, "2", "3"},
      {"Quick Save TIFF", [&] { return quick_save(u"tif"); }, "LZW", "None"},
      {"capture save JPEG", [&] { return capture_save(".jpg"); }, "90", "70"},
      {"capture save PNG", [&] { return capture_save(".png"); }, "2", "3"},
      {"capture save TIFF", [&] { return capture_save(".tif"); }, "LZW", "None"},
  };
  for (const auto& r : roads) EXPECT_EQ(written_options(r.save()), r.built_in) << r.road << ", built-in defaults";
  // What the preferences' file-format page stores: quality 70, level 9 (stored plus one), no compression.
  store.WriteProfileInt(u"ostrel", u"jpg", 70);
  store.WriteProfileInt(u"ostrel", u"png", 10);
  store.WriteProfileInt(u"ostrel", u"tif", 0);
  for (const auto& r : roads) EXPECT_EQ(written_options(r.save()), r.stored) << r.road << ", stored defaults";
  ostrel_fini();
  EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

// The kvq options from Save As start from their own stored defaults (quality 75 on a first start),
// and the quality shows on a slider and in an edit that follow each other.
TEST_F(OpenSave, KvqOptionsStartFromTheirDefaultsWithSliderAndEdit) {
  constexpr int kCombo = 1036, kSlider = 1047, kEdit = 1051, kDefaults = 1019;
  auto& store = kbase::SettingsStore::instance();
  {
    CKvqDlg d(false);
    ASSERT_TRUE(d.Create());
    auto* slider = d.control_as<QSlider>(kSlider);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(d.body_mode, 1);
    EXPECT_EQ(d.quality, 75);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_EQ(d.GetDlgItemText(kEdit), "75");
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->tickInterval(), 10);
    EXPECT_FALSE(d.IsControlEnabled(kSlider));  // lossless: no quality
    d.control_as<QComboBox>(kCombo)->setCurrentIndex(2);
    EXPECT_TRUE(d.IsControlEnabled(kSlider));
    EXPECT_TRUE(d.IsControlEnabled(kEdit));
    slider->setValue(40);
    EXPECT_EQ(d.GetDlgItemText(kEdit), "40");
    d.SetDlgItemText(kEdit, "55");
    EXPECT_EQ(slider->value(), 55);
    d.SetDlgItemText(kEdit, "x");  // not a number: the slider stays
    EXPECT_EQ(slider->value(), 55);
    d.ClickButton(kDefaults);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_EQ(d.GetDlgItemText(kEdit), "75");
    EXPECT_FALSE(d.IsControlEnabled(kSlider));
    d.control_as<QComboBox>(kCombo)->setCurrentIndex(2);
    slider->setValue(30);
    d.ClickButton(ui::IDOK);
    EXPECT_EQ(d.body_mode, 2);
    EXPECT_EQ(d.quality, 30);
  }
  // Not stored as defaults: the next dialog starts again from them.
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"KvqCompressRatio", -1), -1);
  store.WriteProfileInt(u"Settings", u"KvqCompressRatio", 60);
  CKvqDlg again(false);
  ASSERT_TRUE(again.Create());
  EXPECT_EQ(again.control_as<QSlider>(kSlider)->value(), 60);
  EXPECT_EQ(again.GetDlgItemText(kEdit), "60");
}

}  // namespace
}  // namespace kviews
