/*
 * Drives the whole application object through InitInstance and ExitInstance inside a test process,
 * and checks what start-up leaves behind: the step trace, the frame, the posted messages, the
 * settings and the message boxes. A test writes a branding file, may seed settings or arguments
 * first, and then starts the application. Posted messages reach the frame only when
 * ui::pump_messages runs, so checks on them come after that call. Where start-up succeeds, the
 * frame is taken from the application and destroyed before ExitInstance. Trace, settings,
 * registry, hooks and edition flag are shared by the process, so the order of seeding, starting
 * and restoring matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QUrl>

#include "app/prefs/preferences_sheet.h"
#include "app/shell/drop_target.h"
#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "composition/edf/edf_engine.h"
#include "files/metadata_store.h"
#include "fixture.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "measure/settings/units.h"
#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "platform/ui/single_instance.h"

namespace {

// Gives each test its own directory, a fresh shell state and a recording message box sink. Tests
// that expect a refused start read the result from boxes instead of from a window.
class Startup : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::vector<ui::MessageBoxRequest> boxes;
  ui::MessageBoxSink old;
  void SetUp() override {
    // The running test's name is passed on, so two tests do not ask for the same directory.
    dir = ktest::isolate(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The trace is compared as a whole, so entries left by an earlier test in the same process
    // would break the comparison.
    kapp::shell_state() = {};
    // Boxes are recorded and answered with OK at once, so a failed start cannot wait for a user.
    // The lambda holds this, which is why TearDown must put the old sink back before the fixture
    // is destroyed.
    old = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override { ui::set_message_box_sink(std::move(old)); }
  // Puts the given XML through ktest::sign into the branding file in the test's directory and
  // returns options pointing at it. Arguments stay empty, so tests that need a command line add
  // them afterwards.
  kapp::StartOptions options(const std::string& xml) {
    kapp::StartOptions o;
    o.branding_file = dir / "kestrane.exml";
    ktest::sign(dir, xml, o.branding_file);
    return o;
  }
};

TEST_F(Startup, RunsToTheMainFrameAndShutsDownInOrder) {
  kapp::CVantorApp app;
  ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  kapp::CMainFrame* f = app.main_frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->menuBar()->actions().size(), 13);  // Help at position 12 in the microscope edition
  EXPECT_EQ(f->menuBar()->actions().at(12)->text(), "&Help");
  for (std::uint32_t id : {kapp::kCameraPaneId, kapp::kFoldersPaneId, kapp::kUndoPaneId})
    EXPECT_NE(f->pane(id), nullptr);
  // The histogram pane belongs to the astronomy frame, where the next test expects it, so here the
  // lookup must give null.
  EXPECT_EQ(f->pane(kapp::kHistogramPaneId), nullptr);
  EXPECT_EQ(f->status_pane_ids(), std::vector<std::uint32_t>{122});
  // The image-processing key lies beside the profile.
  auto& store = kbase::SettingsStore::instance();
  EXPECT_TRUE(kbase::Registry::instance().key_exists(kbase::Hive::CurrentUser, store.app_key() + u"\\fotrex"));
  // The posted pane messages arrive after start-up, in posting order.
  ui::pump_messages();
  std::vector<std::pair<std::uint32_t, ui::WPARAM>> want = {{kapp::msg::kRebuildCameraList, 0},
                                                            {kapp::msg::kShowPane, kapp::kCameraPaneId},
                                                            {kapp::msg::kShowPane, static_cast<ui::WPARAM>(-1)}};
  // The whole list is compared, so an extra message or a changed order fails as well as a missing
  // one.
  EXPECT_EQ(f->handled, want);
  // The unit combo shows the measurement module's units; choosing one makes it the length unit,
  // and the module's unit event comes back to the frame as its message.
  QComboBox* units = f->toolbar_combo(kapp::kUnitCombo);
  ASSERT_NE(units, nullptr);
  ASSERT_EQ(units->count(), kmeasure::Units().UsedCount());
  // Index 2 is chosen below, which needs at least three entries.
  ASSERT_GE(units->count(), 3);
  // Drops the start-up messages so that the comparison below sees only what the unit choice
  // causes.
  f->handled.clear();
  units->setCurrentIndex(2);
  // The command is sent by hand once the combo already stands at index 2. Exactly one unit event
  // is expected, so setting the index must not have raised another.
  ui::CommandRouter::instance().execute(kapp::kUnitCombo, ui::CBN_SELENDOK);
  EXPECT_EQ(kmeasure::Units().lengthUnit, 2);
  EXPECT_EQ(f->handled, (std::vector<std::pair<std::uint32_t, ui::WPARAM>>{{kapp::msg::kUnitEvent, 18}}));
  f->close();
  // Ownership of the frame passes to the caller, who destroys it here, while the services that
  // ExitInstance shuts down still exist.
  app.take_main_frame().reset();
  EXPECT_EQ(app.ExitInstance(), 0);
  // The full step list, 21 entries up to "started" and 11 for shutting down. Shutting down is not
  // a plain mirror of starting: ostrel_init comes before corvane_init, and ostrel_fini also comes
  // before corvane_fini. A step added or moved in either half must be changed here too.
  const std::vector<std::string> order = {"branding",
                                          "single_instance",
                                          "identity",
                                          "marker_init",
                                          "camera_sdk",
                                          "network_camera_library",
                                          "first_settings",
                                          "updater",
                                          "edf_engine_init",
                                          "trevo_init",
                                          "saved_layout",
                                          "opencl",
                                          "second_settings",
                                          "metadata_store",
                                          "ostrel_init",
                                          "measurement_module",
                                          "magnification_or_targets",
                                          "main_frame",
                                          "corvane_init",
                                          "camera_scan",
                                          "started",
                                          "exit_measurement_settings",
                                          "ostrel_fini",
                                          "exit_naming_settings",
                                          "corvane_fini",
                                          "marker_fini",
                                          "magnification_file",
                                          "edf_engine_shutdown",
                                          "updater_free",
                                          "current_directory",
                                          "temp_folder",
                                          "shut_down"};
  EXPECT_EQ(kapp::shell_state().trace, order);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Startup, AstronomyEditionHasItsOwnFrameAndNoInstanceRule) {
  kapp::CVantorApp app;
  ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2" ascom="TRUE"/>)")));
  EXPECT_TRUE(kapp::IsAstronomyEdition);
  EXPECT_EQ(app.main_frame()->menuBar()->actions().size(), 11);  // Help at position 10
  EXPECT_NE(app.main_frame()->pane(kapp::kHistogramPaneId), nullptr);
  EXPECT_EQ(app.targets.size(), 10u);  // the built-in names without a list file
  const auto& t = kapp::shell_state().trace;
  // The edition skips the step altogether, so its name must be absent from the trace, not merely
  // without effect.
  EXPECT_EQ(std::find(t.begin(), t.end(), "single_instance"), t.end());
  app.take_main_frame().reset();
  app.ExitInstance();
  // The flag is global and still set after ExitInstance. SetUp resets only the shell state, so the
  // test clears it by hand for those that follow.
  kapp::IsAstronomyEdition = false;
}

TEST_F(Startup, BrandingFailureShowsItsMessageAndEnds) {
  kapp::CVantorApp app;
  // Version 3 is refused where the other tests start with version 2.
  kapp::StartOptions o = options(R"(<kestrane version="3"/>)");
  EXPECT_FALSE(app.InitInstance(o));
  // Stops the test here if no box came, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kapp::kBrandingBadVersion);
  EXPECT_EQ(boxes[0].icon(), ui::Icon::error);
  EXPECT_EQ(app.main_frame(), nullptr);
}

TEST_F(Startup, AMissingBrandingFileSaysWhereItWasSoughtAndWhatToDo) {
  kapp::CVantorApp app;
  kapp::StartOptions o;
  // The folder "nowhere" is not created, and options() is not used because it would produce the
  // file.
  o.branding_file = dir / "nowhere" / "kestrane.exml";
  EXPECT_FALSE(app.InitInstance(o));
  ASSERT_EQ(boxes.size(), 1u);
  const QString text = boxes[0].text;
  EXPECT_TRUE(text.startsWith(QString::fromLatin1(kapp::kBrandingMissing))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(o.branding_file.string()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("install the program again"))) << text.toStdString();
  EXPECT_EQ(app.main_frame(), nullptr);
}

TEST_F(Startup, MissingCameraSdkEndsWithItsName) {
  kapp::CVantorApp app;
  // The branding gives "nosuchsdk.dll", yet the message names "libnosuchsdk.so": the .dll ending
  // is dropped and the platform's prefix and ending are put around the stem.
  ASSERT_FALSE(app.InitInstance(options(R"(<kestrane version="2"><oem quilmar="nosuchsdk.dll"/></kestrane>)")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "libnosuchsdk.so is missing.");  // the file the user would look for here
}

TEST_F(Startup, ASecondMicroscopeInstanceRaisesTheFirstAndEnds) {
  // A socket path must stay within the 108 bytes of a local address, as the runtime folder does.
  char runtime[] = "/tmp/ksi-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array and not a pointer to a literal.
  ASSERT_NE(mkdtemp(runtime), nullptr);
  // Set before either instance object exists, so that both look for the socket in the same folder.
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  // Plays the program that is already running. The identifier must equal the one the microscope
  // edition uses, or the application below would find no rival and start normally.
  ui::SingleInstance first("{1330F37E-709F-44BF-850A-EF43FBFD1662}");
  int raised = 0;
  first.set_raise_handler([&] { ++raised; });
  ASSERT_TRUE(first.acquire());
  kapp::CVantorApp app;
  EXPECT_FALSE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  // Both sides live in this one thread, so the raise request is handled only while events are
  // processed. The loop stops at the first raise and gives up after 100 rounds.
  for (int i = 0; i < 100 && raised == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(app.main_frame(), nullptr);
  std::filesystem::remove_all(runtime);
}

TEST_F(Startup, ASecondStartHandsItsFilesToTheFirst) {
  char runtime[] = "/tmp/ksi-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  ui::SingleInstance first("{1330F37E-709F-44BF-850A-EF43FBFD1662}");
  QStringList handed;
  first.set_files_handler([&](const QStringList& f) { handed = f; });
  ASSERT_TRUE(first.acquire());
  kapp::CVantorApp app;
  kapp::StartOptions o = options(R"(<kestrane version="2"/>)");
  // One argument of each kind. The relative name is made absolute by the second start, because the
  // first program may have another current directory; the absolute path and the web address pass
  // unchanged.
  o.arguments = {QStringLiteral("relative.png"), QStringLiteral("/abs/b.kvq"), QStringLiteral("https://h/c.jpg")};
  EXPECT_FALSE(app.InitInstance(o));
  for (int i = 0; i < 100 && handed.isEmpty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(handed, (QStringList{QDir::current().absoluteFilePath("relative.png"), "/abs/b.kvq", "https://h/c.jpg"}));
  std::filesystem::remove_all(runtime);
}

TEST_F(Startup, TheDeveloperSwitchLiftsTheInstanceRule) {
  ui::SingleInstance first("{1330F37E-709F-44BF-850A-EF43FBFD1662}");
  ASSERT_TRUE(first.acquire());
  // Written before InitInstance while the first instance still holds the identifier, so only this
  // registry value can explain why the start succeeds.
  kbase::Registry::instance().set_dword(kbase::Hive::LocalMachine, u"SECURITY", u"Magic", 30418862);
  kapp::CVantorApp app;
  EXPECT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  app.take_main_frame().reset();
  app.ExitInstance();
}

TEST_F(Startup, ScreenshotOfTheMainFrame) {
  kapp::CVantorApp app;
  ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  kapp::CMainFrame* f = app.main_frame();
  f->showNormal();
  f->resize(1280, 800);
  // The posted pane messages and pending layout work are handled before the grab, so the picture
  // shows the settled frame.
  ui::pump_messages();
  QCoreApplication::processEvents();
  const QPixmap shot = f->grab();
  const auto out = std::filesystem::path(K_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(out);
  ASSERT_TRUE(shot.save(QString::fromStdString((out / "main_frame.png").string())));
  EXPECT_GT(shot.width(), 0);
  app.take_main_frame().reset();
  app.ExitInstance();
}

// The profile of the default microscope identity, so settings can be seeded before start-up.
void use_default_profile() {
  // Must yield the same company and product names as a start with the plain branding file.
  // Otherwise seeded values would land under another root and start-up would not see them.
  const kapp::AppIdentity id = kapp::make_identity({}, false);
  kbase::SettingsStore::instance().set_root(id.CompanyWord + u"\\" + id.ProductName, id.ProductName);
}

TEST_F(Startup, TheMetadataStoreStartsWithItsSavedFieldsAndKeys) {
  use_default_profile();
  {
    MetadataStore saved;
    saved.InitDefaults(false);
    saved.Find(u"observer").enabled = 0;
    // The value contains a semicolon and equals signs, which a delimited text form could split on.
    // Reading it back unchanged shows that the saved form keeps them.
    saved.Find(u"observer").value = u"A; B = C";
    ASSERT_TRUE(saved.AddUserKey(u"site", u"north", kUserKeyStr, true));
    ASSERT_TRUE(saved.SaveSave());
    ASSERT_TRUE(saved.SaveSave2());
  }
  {
    // The inner block destroys the application before the last check, which looks at the global
    // store pointer after shutdown.
    kapp::CVantorApp app;
    ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
    MetadataStore* m = metadata_store();
    ASSERT_NE(m, nullptr);
    // User keys are held apart in user_keys, so the added key does not raise the number of
    // built-in entries.
    EXPECT_EQ(m->entries.size(), kMetadataFieldCount);
    EXPECT_EQ(m->Find(u"observer").enabled, 0);
    EXPECT_EQ(m->Find(u"observer").value, u"A; B = C");
    EXPECT_EQ(m->Find(u"comment").enabled, 1);  // a built-in default where nothing was saved
    ASSERT_EQ(m->user_keys.size(), 1u);
    // The key was added as "site"; keywords come back in upper case while the value keeps its own
    // case.
    EXPECT_EQ(m->user_keys[0].keyword, u"SITE");
    EXPECT_EQ(m->user_keys[0].value, u"north");
    app.take_main_frame().reset();
    app.ExitInstance();
  }
  EXPECT_EQ(metadata_store(), nullptr);  // no pointer to a store that is gone
}

// The image-file library's formats reach the file-format table, the frame's drop test and the
// command-line test; BMP is the library's format 0, which is a format like any other.
TEST_F(Startup, TheImageFileLibrarysFormatsAreKnownAfterStartUp) {
  use_default_profile();
  // Switches tif off before start-up. The table must then report 0 for it, even when asked for
  // "TIF", while png, which has no saved value, is enabled.
  kbase::SettingsStore::instance().WriteProfileInt(u"filefmt", u"tif", 0);
  kapp::CVantorApp app;
  kapp::StartOptions o = options(R"(<kestrane version="2"/>)");
  o.arguments = {QString::fromStdString((dir / "gone.png").string())};
  std::vector<std::u16string> routed;
  // Takes the place of opening an image. The comma expression records the path and then gives true
  // as the hook's result.
  kapp::image_window_hooks().open_path = [&](const std::u16string& p) { return routed.push_back(p), true; };
  ASSERT_TRUE(app.InitInstance(o));
  // A missing image of the library's formats named on the command line goes to the frame's routing,
  // which reports it once the message loop runs; start-up itself shows nothing.
  EXPECT_TRUE(boxes.empty());
  ui::pump_messages();
  EXPECT_EQ(routed, std::vector<std::u16string>{o.arguments[0].toStdU16String()});
  // The hook refers to the local vector routed, so it is removed before that vector goes out of
  // scope.
  kapp::image_window_hooks().open_path = {};

  const kapp::FileFormatTable& t = kapp::file_format_table();
  EXPECT_EQ(kapp::file_format_enabled(t, u"png"), 1);
  EXPECT_EQ(kapp::file_format_enabled(t, u"TIF"), 0);
  // The table ends with a row whose extension is null; rows counts those before it.
  std::size_t rows = 0;
  while (t[rows].extension) ++rows;
  // Also keeps rows - 1 below from wrapping round on an empty table.
  ASSERT_GE(rows, 5u);
  EXPECT_EQ(std::u16string(t[rows - 1].extension), u"kvq");  // the own format ends the table

  struct Case {
    const char* file;
    int effect;
  };
  // Case does not matter, as b.BMP shows, and d.tif is accepted although tif is switched off, so
  // the drop test asks whether a format is known, not whether it is enabled. In "/d.png/noext" the
  // dot belongs to the folder, so the file has no extension and is refused.
  const Case cases[] = {{"/d/a.png", kapp::COleDropTargetEx::kMove},    {"/d/b.BMP", kapp::COleDropTargetEx::kMove},
                        {"/d/c.jpeg", kapp::COleDropTargetEx::kMove},   {"/d/d.tif", kapp::COleDropTargetEx::kMove},
                        {"/d/e.kvq", kapp::COleDropTargetEx::kMove},    {"/d/f.xyz", kapp::COleDropTargetEx::kNone},
                        {"/d.png/noext", kapp::COleDropTargetEx::kNone}};
  for (const Case& c : cases) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromLatin1(c.file))});
    EXPECT_EQ(app.main_frame()->frame_drop_target()->OnDragOver(&data), c.effect) << c.file;
    EXPECT_EQ(app.main_frame()->status_drop_target()->OnDragOver(&data), c.effect) << c.file;
  }
  app.take_main_frame().reset();
  app.ExitInstance();
  // The enabled flags go back to the settings, the library's rows among them.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"filefmt", u"png", -1), 1);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"filefmt", u"tif", -1), 0);
}

// Files the program does not read are passed over without a word, whether they exist or not; an
// existing file whose name looks like an address is a file.
TEST_F(Startup, AnUnknownCommandLineFileIsIgnoredSilently) {
  std::filesystem::create_directories(dir / "pictures");
  std::ofstream(dir / "notes.xyz") << "text";
  std::ofstream(dir / "shot:1.png") << "x";
  kapp::CVantorApp app;
  kapp::StartOptions o = options(R"(<kestrane version="2"/>)");
  // Four cases: a missing file of unknown type, an existing one, a folder, and an image whose
  // colon makes it resemble an address. Only the last may produce an open message.
  for (const char* name : {"gone.xyz", "notes.xyz", "pictures", "shot:1.png"})
    o.arguments.push_back(QString::fromStdString((dir / name).string()));
  ASSERT_TRUE(app.InitInstance(o));
  EXPECT_TRUE(boxes.empty());
  ui::pump_messages();
  // A reference into the frame, so it must be read before the frame is destroyed below.
  const auto& h = app.main_frame()->handled;
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](const auto& m) { return m.first == kapp::msg::kOpenPath; }), 1);
  app.take_main_frame().reset();
  app.ExitInstance();
}

// Holds 1 while a job is unfinished, then its final code. It is atomic because the engine may call
// back from another thread.
std::atomic<int> g_edf_terminal{1};
// Keeps only final reports: code 0 together with a result pointer, or a negative code. A 0 with a
// null pointer, or a positive code, leaves the value as it was.
void* edf_done(std::uintptr_t ptr, std::uint32_t, std::int32_t, std::uintptr_t, std::int32_t code) {
  if ((code == 0 && ptr) || code < 0) g_edf_terminal = code;
  return nullptr;
}

// The depth-of-field engine runs jobs between start-up and shut-down, and refuses them after.
TEST_F(Startup, TheDepthOfFieldEngineRunsFromStartUpToShutDown) {
  constexpr int w = 16, h = 16;
  // Two even frames, one filled with 40 and one with 200, and an output of the same size. They are
  // declared before the application, so they outlive it and any job it still runs.
  std::vector<unsigned char> a(std::size_t(kedf::edf_stride(w) * h), 40), b(a.size(), 200), out(a.size());
  const unsigned char* frames[] = {a.data(), b.data()};
  const kedf::EdfOptions opt{{100, 100, 0, 0, 0}, 0};
  kapp::CVantorApp app;
  ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  // The image-processing library handed back its two live feeders.
  EXPECT_NE(app.live_stitch_feeder, nullptr);
  EXPECT_NE(app.live_edf_feeder, nullptr);
  // Reset before the start, since a quick job could report before the call returns.
  g_edf_terminal = 1;
  ASSERT_TRUE(kedf::edf_engine_start_memory(frames, 2, w, h, kedf::edf_mode(0, 0), opt, out.data(), &edf_done, 0));
  // Waits at most 1000 times 10 ms, about ten seconds. No events are processed here, so the report
  // cannot depend on this thread's event loop.
  for (int i = 0; i < 1000 && g_edf_terminal == 1; ++i) QThread::msleep(10);
  EXPECT_EQ(g_edf_terminal, 0);
  app.take_main_frame().reset();
  app.ExitInstance();
  // The same arguments succeeded before, so the refusal comes from the engine having been shut
  // down.
  EXPECT_FALSE(kedf::edf_engine_start_memory(frames, 2, w, h, kedf::edf_mode(0, 0), opt, out.data(), &edf_done, 0));
}

// The SDK's entries are bound by name: prefixed ones with the branding prefix, the others plainly;
// the SER and FITS readers get the demosaic until the library is unloaded.
TEST_F(Startup, CameraSdkEntriesAreBoundByTheirNames) {
  struct Case {
    const char* branding;
    bool prefixed;
  };
  // With the prefix "Nope" the prefixed entries are not found and stay null, yet start-up still
  // succeeds and the plainly named ones are bound.
  const Case cases[] = {{R"(<kestrane version="2"/>)", true},
                        {R"(<kestrane version="2"><oem prefix="Nope"/></kestrane>)", false}};
  for (const Case& c : cases) {
    {
      kapp::CVantorApp app;
      ASSERT_TRUE(app.InitInstance(options(c.branding)));
      const kapp::CameraSdkFunctions& f = kapp::camera_sdk_functions();
      EXPECT_EQ(f.deBayer != nullptr, c.prefixed) << c.branding;
      EXPECT_EQ(f.write_UART != nullptr, c.prefixed) << c.branding;
      EXPECT_NE(f.default_ae, nullptr);
      EXPECT_NE(f.put_private_flag, nullptr);
      // In the second case both sides are null: the readers get whatever was bound, including
      // nothing.
      EXPECT_EQ(demosaic_function(), f.deBayer);
      app.take_main_frame().reset();
      app.ExitInstance();
    }
    // Checked after ExitInstance, when a pointer kept into the unloaded library would no longer be
    // valid.
    EXPECT_EQ(demosaic_function(), nullptr);
    EXPECT_EQ(kapp::camera_sdk_functions().default_ae, nullptr);
  }
}

}  // namespace

TEST_F(Startup, PreferencesOpenOnTheFirstTheGridOrTheMiscellaneousPage) {
  kapp::CVantorApp app;
  ASSERT_TRUE(app.InitInstance(options(R"(<kestrane version="2"/>)")));
  std::vector<int> opened;
  // Stands in for the modal loop: each dialog returns at once after its active page is noted. The
  // index has to be read here, while the sheet exists, and the cast passes over other kinds of
  // dialog.
  auto old_runner = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    if (auto* s = dynamic_cast<kapp::CPreferencesSheet*>(&d)) opened.push_back(s->GetActiveIndex());
  });
  ui::CommandRouter::instance().execute(kapp::kCmdPreferences);
  ui::CommandRouter::instance().execute(kapp::kCmdGridSettings);
  ui::CommandRouter::instance().execute(kapp::kCmdCameraPanePreferences);
  // The runner refers to the local list opened, so the former one is put back before the test
  // ends.
  ui::Dialog::set_modal_runner(std::move(old_runner));
  // One entry per command in the order sent: the first page, the grid page at index 4 and the
  // miscellaneous page at index 7. Inserting a page before either of these shifts the numbers.
  EXPECT_EQ(opened, (std::vector<int>{0, 4, 7}));
  app.main_frame()->close();
  app.take_main_frame().reset();
  EXPECT_EQ(app.ExitInstance(), 0);
}
