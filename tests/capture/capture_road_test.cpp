// Captures and recordings of the simulated camera through the live window, the save queue and the
// capture code, read back by outside readers: FITS keywords by astropy, EXIF by exiftool, SER frames
// and time stamps by our reader. A folder that cannot be written loses no frame silently. The live
// view's Save As, Quick Save and External Application on its frame and on stills of the still path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/main_frame.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/camera_record.h"
#include "camera_panel/trigger_group.h"
#include "camera_panel/trigger_ids.h"
#include "capture/capture_ids.h"
#include "capture/capture_install.h"
#include "capture/capture_save.h"
#include "capture/naming.h"
#include "capture/record_naming.h"
#include "files/kvq.h"
#include "files/metadata_store.h"
#include "files/ser.h"
#include "kit/capture_choice.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/trigger_state.h"
#include "measure/layers/blob.h"
#include "measure/shapes/shape.h"
#include "outside/corvane/engine.h"
#include "platform/base/format.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/capture/live_commands.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "tests/support/rtsp_server.h"
#include "image/qt/dib_qimage.h"
#include "views/capture_info.h"
#include "views/grids.h"
#include "views/live/live_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"
#include "views/open_save/install.h"
#include "views/open_save/save_dialog.h"
#include "views/open_save/save_road.h"
#include "views/vantor_frame.h"
#include "views/view_commands.h"
#include "views/view_transfer.h"

namespace fs = std::filesystem;

namespace {
// Registered while the file's globals are built, before main runs. GoogleTest sets environments up
// in the order of registration and tears them down in reverse, so the Qt application exists before
// the engine starts and until after it has stopped. Swapping the two definitions would turn that
// round.
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
// The network-camera library too: a network camera's stills carry what its record and parameters say.
const std::string kPellindPath = std::string(K_BINARY_DIR) + "/bin/libpellind.so";
// Reads kPellindPath while globals are being built, so the path has to stay defined above it in
// this file: globals of one file are initialised from top to bottom.
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(
    new ktest::LiveEngineEnv("capture_road", std::u16string(kPellindPath.begin(), kPellindPath.end())));
using ktest::simulated_camera;
using ktest::wait_for;

// Runs a shell command and returns what it printed, error output included. The tests use that to
// probe for tools as well: `command -v` prints nothing for a program that is not installed, so an
// empty result means skip.
std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    // This is the wait status and not the exit code: on Linux an exit code of 1 arrives as 256.
    // Callers may only compare it with 0.
    const int r = pclose(p);
    if (rc) *rc = r;
  }
  return out;
}

std::vector<fs::path> files_in(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error code keeps a folder that does not exist from throwing; the result is then empty and
  // the caller's count fails with a readable message. The search goes into subfolders, and `ext`
  // includes its dot.
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().extension() == ext) out.push_back(e.path());
  // Directory order is unspecified. Sorting makes index 0 the lowest file name, which the tests
  // rely on when they compare it with the first number or open the first picture.
  std::sort(out.begin(), out.end());
  return out;
}

// Fixture for a live window on a camera. A test writes its settings first, then calls Start, which
// installs the capture code and opens the window, then drives the window and reads the files back.
// Captures are written through a queue, so files that came through it may only be counted after
// the queue has been drained; TearDown drains it once more before the folder goes.
class CaptureRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders. Process ids come round again, so leftovers under the same name are removed
    // first.
    dir = fs::path(K_BINARY_DIR) / "test-config" / ("capture-road-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Auto capture of every frame, `times` pictures of type `ext` into `folder`.
  static void CaptureEveryFrameInto(const fs::path& folder, int times, const char16_t* ext) {
    auto& s = kbase::SettingsStore::instance();
    s.WriteProfileString(u"Auto", u"Path", kbase::path_to_u16(folder));
    s.WriteProfileInt(u"Auto", u"CaptureAll", 1);
    // The limit makes the run end by itself after `times` pictures. RunAutoCapture depends on
    // that, as it waits for the end and never stops the run.
    s.WriteProfileInt(u"Auto", u"Limit", 1);
    s.WriteProfileInt(u"Auto", u"Times", times);
    s.WriteProfileString(u"titleext", u"ext", ext);
  }
  void Start(bool astronomy, const kapp::VideoDeviceRequest* source = nullptr) {
    kapp::IsAstronomyEdition = astronomy;
    store_.InitDefaults(astronomy);
    for (auto& e : store_.entries) e.enabled = 1;
    store_.Find(u"copyright").value = u"Kestrane tests";
    store_.Find(u"observer").value = u"Ada";
    set_metadata_store(&store_);
    // The count of lost captures is shared by the whole process. Without the reset a test that
    // expects exactly 3 would also see the losses of the tests before it.
    kcap::reset_captures_lost();
    kcap::naming_state().documents = dir / "docs";
    kcap::install_capture();
    failures.clear();
    // The sink holds `this`, so it must not outlive the fixture; TearDown replaces it with an
    // empty one.
    kcap::set_save_failure_sink([this](const std::u16string& p) { failures.push_back(p); });
    const kapp::VideoDeviceRequest camera = source ? *source : simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(640, 480);
    frame->show();
    // The request is posted, not sent: the window takes it over and opens the camera when its
    // events are next handled. Nothing may be captured before that, hence the wait for two painted
    // frames below.
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames";
  }
  void TearDown() override {
    // The order matters. Closing the window ends the supply of new captures, draining then writes
    // what is queued, and only after that go the failure sink and the metadata store, which a late
    // save could still use. The folder goes last, when nothing writes into it any more. Some tests
    // close the window themselves, so it may already be null.
    if (frame) frame->close();
    frame.reset();
    kviews::drain_capture_save_queue();
    kcap::set_save_failure_sink({});
    set_metadata_store(nullptr);
    fs::remove_all(dir);
  }
  void RunAutoCapture() {
    // The microscope edition's time-lapse dialog shows the stored values; OK takes them.
    ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDOK); });
    // The runner is set only around this call, so a dialog that comes up later in the run is not
    // silently answered with OK.
    frame->ToggleAutoCapture();
    ui::Dialog::set_modal_runner({});
    ASSERT_TRUE(frame->auto_capture_running());
    ASSERT_TRUE(wait_for([&] { return !frame->auto_capture_running(); }));
    // The end of the run means that the pictures were taken, not that they are on disk. The files
    // are complete only once the queue is empty.
    kviews::drain_capture_save_queue();
  }

  fs::path dir;
  // Handed out as a plain pointer in Start, so it has to live in the fixture until TearDown has
  // withdrawn it.
  MetadataStore store_;
  std::vector<std::u16string> failures;
  std::unique_ptr<kviews::CVideoFrame> frame;
};
}  // namespace

TEST_F(CaptureRoad, AstronomyAutoCaptureWritesFitsWithItsKeywords) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"Autoastro", u"Path", kbase::path_to_u16(dir / "astro"));
  s.WriteProfileInt(u"Autoastro", u"Subdir", 1);  // the target's folder
  s.WriteProfileInt(u"Autoastro", u"AutoastroAll", 1);
  s.WriteProfileInt(u"Autoastro", u"bAutoastroTimes", 1);
  s.WriteProfileInt(u"Autoastro", u"AutoastroTimes", 3);
  s.WriteProfileString(u"titleext", u"ext", u"fit");
  s.WriteProfileString(u"titleext", u"title", u"M42-");
  // This name format puts a four-digit number behind the title: M42- and the first picture give
  // M42-0001. The name is therefore known beforehand, unlike the time-based names of format 1.
  s.WriteProfileInt(u"Auto", u"filenameFormat", 6);
  s.WriteProfileString(u"Settings", u"Target", u"M42");
  s.WriteProfileString(u"Settings", u"ImageType", u"Dark Frame");
  s.WriteProfileInt(u"Timestamp", u"Txt", 1);
  Start(true);
  RunAutoCapture();
  const auto fits = files_in(dir / "astro", ".fit");
  ASSERT_EQ(fits.size(), 3u);
  EXPECT_EQ(fits[0].filename(), "M42-0001.fit");
  EXPECT_EQ(fits[0].parent_path().filename(), "M42");
  EXPECT_TRUE(failures.empty());
  // The simulated camera stamps no frames: no time-stamp log for them.
  EXPECT_FALSE(fs::exists(fits[0].parent_path() / "timestamp.txt"));

  int rc = 0;
  // The probe comes after the checks on count, name and folder, so those are made on machines
  // without astropy too; only the reading of the keywords is skipped.
  run("/usr/bin/python3 -c 'import astropy'", &rc);
  if (rc != 0) GTEST_SKIP() << "astropy is not installed";
  const std::string out =
      run("/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
          "h = fits.open(sys.argv[1])[0].header; "
          "print(h['OBJECT'], h['IMAGETYP'], h['EXPTIME'] > 0, h['GAIN'] >= 0, "
          "h['INSTRUME'] != '', h.get('XBINNING'))\" '" +
          fits[0].string() + "'");
  // One line holds all answers: two texts, three comparisons that must print True, and the
  // binning. h.get gives None for a missing XBINNING, which fails the comparison here with the
  // whole line shown, where h[...] would end the script with an error.
  EXPECT_NE(out.find("M42 Dark Frame True True True 1"), std::string::npos) << out;
  if (!run("command -v fitsverify").empty()) {
    const std::string v = run("fitsverify -q '" + fits[0].string() + "'");
    EXPECT_NE(v.find("OK"), std::string::npos) << v;
  }
}

// A double click on the capture status pane: the folder of today's pictures while auto capture
// runs, the recording's folder while one runs, and otherwise the camera's Diagnose.
TEST_F(CaptureRoad, TheStatusPaneOpensTheFolderOfWhatRunsElseTheCamerasDiagnose) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"Auto", u"Path", kbase::path_to_u16(dir / "lapse"));
  s.WriteProfileInt(u"Auto", u"Subdir", kcap::kSubDate);
  s.WriteProfileInt(u"Auto", u"CaptureAll", 0);
  s.WriteProfileInt(u"Auto", u"Slot", 3600);  // no picture while the pane is asked
  Start(false);
  kcap::naming_state().date_subfolder = kcap::kSubDate;
  // The answer is one of two kinds: a folder with command 0, or a command with an empty folder.
  // Idle, it is the command; the two cases below get a folder.
  kcap::StatusPaneTarget t = kcap::capture_status_pane_target(*frame);
  EXPECT_EQ(t.command, kviews::livecmd::kDiagnose);
  EXPECT_TRUE(t.folder.empty());

  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDOK); });
  frame->ToggleAutoCapture();
  ui::Dialog::set_modal_runner({});
  ASSERT_TRUE(frame->auto_capture_running());
  // Taken right after the start, because the expected folder is built from today's date by the
  // same function that names the date subfolders.
  const SYSTEMTIME now = kbase::local_time_now();
  t = kcap::capture_status_pane_target(*frame);
  EXPECT_EQ(t.folder, kcap::AppendDateSubfolder(kbase::path_to_u16(dir / "lapse"), kcap::kSubDate, now));
  EXPECT_EQ(t.command, 0u);
  // Stops the time-lapse first, so that the folder found below can only come from the recording.
  frame->ToggleAutoCapture();

  fs::create_directories(dir / "rec");
  // Starts the recording on the engine directly, past the window's own record command. The window
  // learns of it later, hence the wait for recording() before the pane is asked again.
  ASSERT_EQ(corvane_start_capture_astro(frame->connection(), kbase::path_to_u16(dir / "rec" / "r.ser").c_str(), 0, 0),
            0);
  ASSERT_TRUE(wait_for([&] { return frame->recording(); }));
  t = kcap::capture_status_pane_target(*frame);
  EXPECT_EQ(t.folder, kbase::path_to_u16(dir / "rec"));
  corvane_stop_capture(frame->connection());
}

// A window closed while its stopped recording is still writing (a slow disk) waits for the file
// behind a progress dialog: every frame taken in reaches it and it is closed.
TEST_F(CaptureRoad, AWindowClosedWhileTheRecordingFinishesKeepsEveryFrame) {
  Start(true);
  fs::create_directories(dir / "slow");
  const fs::path path = dir / "slow" / "slow.ser";
  const HCorvane h = frame->connection();
  ASSERT_EQ(corvane_start_capture_astro(h, path.u16string().c_str(), 0, 0), 0);
  // The delay is a global of the engine. The destructor puts it back to 0 even when an ASSERT
  // leaves the test early; otherwise every later recording in this process would be slowed as
  // well.
  struct SlowDisk {
    SlowDisk() { corvane::globals().record_write_delay_ms = 300; }
    ~SlowDisk() { corvane::globals().record_write_delay_ms = 0; }
  } slow;
  const auto painted = frame->view()->frames_painted();
  // Eight more frames arrive much faster than a disk that needs 300 ms for a write can store them,
  // so a backlog exists when the window is closed.
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= painted + 8u; }));
  int dialogs = 0, pending = -1;
  std::uint32_t written = 0;
  // Stands in for the progress dialog that close() opens. It notes how much is written and how
  // much still waits, then stays until the engine has finished, as the real dialog would. The
  // pending count above 0 further down proves that there was something to wait for.
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    ++dialogs;
    written = corvane_dwframecount(h);
    pending = corvane_capture_pending(h);
    EXPECT_TRUE(wait_for([&] { return !corvane_fcapturing(h); }, 30000));
  });
  frame->close();
  ui::Dialog::set_modal_runner({});
  frame.reset();
  EXPECT_EQ(dialogs, 1);
  EXPECT_GT(pending, 0);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(path, &ser), 0);
  // The two counts are read one after the other while the writer goes on. A frame stored between
  // the two reads is missing from both: 3 written, then 11 waiting where 12 were, gives 14 for a
  // file of 15. So the sum is a lower limit and not the exact count.
  EXPECT_GE(+ser.header.frame_count, written + static_cast<std::uint32_t>(pending));
  CloseSerFile(&ser);
}

TEST_F(CaptureRoad, StampedCapturesAreLoggedOneLineEach) {
  kbase::SettingsStore::instance().WriteProfileInt(u"Timestamp", u"Txt", 1);
  fs::create_directories(dir / "log");
  // No camera is started here: the jobs are filled by hand and run directly, because the simulated
  // camera gives no time stamps. A line holds the stamp, the sequence number and the file name
  // without its folder, parted by tabs.
  for (int i = 0; i < 2; ++i) {
    kviews::CaptureSaveJob job;
    job.image = kimage::Dib::create(8, 8, 24);
    job.metadata.time_stamp = 1000 + i;
    job.metadata.sequence = 7 + i;
    job.path = kbase::path_to_u16(dir / "log" / ("s" + std::to_string(i) + ".png"));
    EXPECT_TRUE(kcap::RunCaptureSaveJob(job, false));
  }
  std::ifstream log(dir / "log" / "timestamp.txt");
  std::string a, b, c;
  std::getline(log, a);
  std::getline(log, b);
  EXPECT_EQ(a, "1000\t7\ts0.png");
  EXPECT_EQ(b, "1001\t8\ts1.png");
  // A third read must fail: exactly one line for each picture, and nothing before or after them.
  EXPECT_FALSE(std::getline(log, c));
}

TEST_F(CaptureRoad, MicroscopeTimeLapseWritesJpegsWithTheirExif) {
  auto& s = kbase::SettingsStore::instance();
  CaptureEveryFrameInto(dir / "micro", 2, u"jpg");
  s.WriteProfileInt(u"Auto", u"Subdir", 0);
  s.WriteProfileInt(u"Auto", u"filenameFormat", 1);
  s.WriteProfileString(u"titleext", u"title", u"");
  Start(false);
  RunAutoCapture();
  const auto jpgs = files_in(dir / "micro", ".jpg");
  ASSERT_EQ(jpgs.size(), 2u);  // two pictures of one second: the second numbered, none replaced
  EXPECT_TRUE(failures.empty());
  if (run("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  // With -s exiftool prints each tag's name beside its value, so finding Model and ExposureTime in
  // the output shows that the tags are present without fixing what the simulated camera reports.
  const std::string out = run("exiftool -s -Copyright -Artist -Model -ExposureTime '" + jpgs[0].string() + "'");
  EXPECT_NE(out.find("Kestrane tests"), std::string::npos) << out;
  EXPECT_NE(out.find("Ada"), std::string::npos) << out;
  EXPECT_NE(out.find("Model"), std::string::npos) << out;
  EXPECT_NE(out.find("ExposureTime"), std::string::npos) << out;
}

// Short of memory with captures piling up, a tick takes nothing and the count waits; the status bar
// says how many were not taken, and everything queued is still written.
TEST_F(CaptureRoad, ShortMemorySkipsCapturesAndSaysSo) {
  CaptureEveryFrameInto(dir / "short", 50, u"png");
  Start(false);
  std::atomic<bool> release{false};
  std::atomic<int> written{0};
  // The saver holds every job until `release` is set, so the captures pile up as on a stalled
  // disk. It has to run on another thread than the test, which sets `release` further down, and
  // that is why both variables are atomic.
  kviews::set_capture_saver([&](kviews::CaptureSaveJob& job) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (kcap::RunCaptureSaveJob(job, false)) ++written;
  });
  // Reports 512 << 20 = 536870912 bytes as available, whatever the machine really has, so the
  // shortage does not depend on where the test runs.
  kapp::set_available_memory_probe([] { return std::uint64_t{512} << 20; });
  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDOK); });
  frame->ToggleAutoCapture();
  ui::Dialog::set_modal_runner({});
  ASSERT_TRUE(frame->auto_capture_running());
  ASSERT_TRUE(wait_for([&] { return kviews::capture_save_queue().skipped() >= 3; }));
  const int taken = frame->auto_capture_taken();
  EXPECT_LT(taken, 50);
  // Little memory alone does not stop the captures: the queue first has to grow past
  // kLowMemoryJobs.
  EXPECT_GT(kviews::capture_save_queue().pending(), kviews::CaptureSaveQueue::kLowMemoryJobs);
  EXPECT_TRUE(frame->auto_capture_running());
  const std::optional<std::u16string> status = kviews::capture_hooks().status_text(*frame);
  ASSERT_TRUE(status);
  // While a run is on, the loss is appended to its status after a semicolon. Without a run the
  // text stands alone, as the blocked folder test below expects.
  EXPECT_NE(status->find(kbase::format(u"; %u not saved", kcap::captures_lost())), std::u16string::npos)
      << kbase::u16_to_utf8(*status);
  // Stopped before the memory report and the saver are let go. Otherwise a tick could take
  // pictures again and `taken` would no longer be the number to compare with.
  frame->ToggleAutoCapture();
  kapp::set_available_memory_probe({});
  // Has to come before the drain, which waits for jobs that themselves wait for this flag.
  release = true;
  kviews::drain_capture_save_queue();
  EXPECT_EQ(written.load(), taken);
  EXPECT_EQ(files_in(dir / "short", ".png").size(), static_cast<std::size_t>(taken));
}

TEST_F(CaptureRoad, AFolderThatCannotBeMadeLosesNoFrameSilently) {
  // A file stands where the folder should be: nothing can be written under it.
  fs::create_directories(fs::path(K_BINARY_DIR) / "test-config");
  // Lies beside the fixture's own folder and not in it, so TearDown does not remove it; the last
  // line of the test does.
  const fs::path blocker = fs::path(K_BINARY_DIR) / "test-config" / ("blocker-" + std::to_string(getpid()));
  std::ofstream(blocker) << "x";
  CaptureEveryFrameInto(blocker / "sub", 3, u"png");
  Start(false);
  RunAutoCapture();
  // One report for each picture, and the run still came to its end: a picture that could not be
  // written counts towards the three all the same.
  EXPECT_EQ(failures.size(), 3u);
  EXPECT_EQ(kcap::captures_lost(), 3u);
  frame->UpdateStatusPanes();
  const std::optional<std::u16string> status = kviews::capture_hooks().status_text(*frame);
  ASSERT_TRUE(status);
  // No run is on any more, so the loss is the whole text, without the leading semicolon.
  EXPECT_EQ(*status, u"3 not saved");
  fs::remove(blocker);
}

TEST_F(CaptureRoad, ASerRecordingStopsAtItsFrameLimitWithItsTimeStamps) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"Record", u"Path", kbase::path_to_u16(dir / "rec"));
  s.WriteProfileInt(u"Record", u"Subdir", 0);
  s.WriteProfileInt(u"Record", u"Ext", 0);
  s.WriteProfileInt(u"Record", u"Format", 6);
  s.WriteProfileString(u"Record", u"Title", u"Jup");
  s.WriteProfileInt(u"Record", u"bLimitFrame", 1);
  s.WriteProfileInt(u"Record", u"LimitFrame", 8);
  s.WriteProfileInt(u"Record", u"ShowRenameDlg", 0);
  // The record options are one object shared by all tests in the process. A fresh one drops what
  // an earlier test left there, so the settings written above decide.
  kcap::record_options() = kcap::RecordOptions{};
  Start(true);
  frame->OnStartStopRecord();
  ASSERT_TRUE(frame->recording());
  const std::optional<std::u16string> status = kviews::capture_hooks().status_text(*frame);
  ASSERT_TRUE(status);
  // rfind from position 0 finds the text only at the very start; the elapsed time behind it
  // changes and is not compared.
  EXPECT_EQ(status->rfind(u"Record: Time=", 0), 0u);
  // Nobody stops this recording: the limit of 8 frames has to. The wait is generous because the
  // frames arrive at the camera's pace.
  ASSERT_TRUE(wait_for([&] { return !frame->recording(); }, 30000));
  const auto sers = files_in(dir / "rec", ".ser");
  ASSERT_EQ(sers.size(), 1u);
  EXPECT_EQ(sers[0].filename(), "Jup-0001.ser");
  SerFile ser;
  ASSERT_EQ(OpenSerFile(sers[0], &ser), 0);
  EXPECT_EQ(+ser.header.frame_count, 8u);  // a copy: the field is packed
  const std::vector<std::uint64_t> stamps = ReadSerTimestamps(ser);
  ASSERT_EQ(stamps.size(), 8u);
  // Equal stamps are allowed, since two frames can fall into the same clock step; only a step
  // backwards is wrong.
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i], stamps[i - 1]);
  CloseSerFile(&ser);
}

TEST_F(CaptureRoad, ATriggerRecordingRecordsAndItsRunEndsWithTheRecording) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"Record", u"Path", kbase::path_to_u16(dir / "trig"));
  s.WriteProfileInt(u"Record", u"Subdir", 0);
  s.WriteProfileInt(u"Record", u"Ext", 0);
  s.WriteProfileInt(u"Record", u"Format", 6);
  s.WriteProfileString(u"Record", u"Title", u"Trg");
  s.WriteProfileInt(u"Record", u"bLimitFrame", 1);
  s.WriteProfileInt(u"Record", u"LimitFrame", 4);
  s.WriteProfileInt(u"Record", u"ShowRenameDlg", 0);
  kcap::record_options() = kcap::RecordOptions{};
  Start(true);
  // The camera pane's trigger group over the live window's connection.
  kcam::CameraRecord rec;
  rec.kind = 1;
  // The trigger group works on the window's own camera and connection, lent to it through this
  // record. The dialog opens nothing itself, and the window has to stay open as long as the dialog
  // is used.
  rec.object = frame->native_camera();
  rec.capture = reinterpret_cast<std::uintptr_t>(frame->connection());
  if (const QuilmarModelInfoV2* m = frame->model_record()) rec.model = *m;
  kcam::CCameraTriggerDlg dlg(&rec, false);
  dlg.InitDialogLayout();
  dlg.OnTriggerModeChosen();
  ASSERT_EQ(kapp::trigger_shared().mode, kcam::kTriggerSoftware);
  dlg.OnRecord();
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunRecord);
  EXPECT_TRUE(corvane_fcapturing(frame->connection()));
  ASSERT_TRUE(wait_for([&] { return !corvane_fcapturing(frame->connection()); }, 30000));
  // The recording stopped at its limit: the pane reports the recording bit cleared, the run ends.
  rec.state = 0;
  // The test stands in for the camera pane here. The second argument names the bit that changed,
  // and the cleared rec.state says that it went off; set after this call, the state would not yet
  // tell the dialog that the recording is over.
  dlg.OnStateFlags(false, kcam::kStateRecording);
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  const auto sers = files_in(dir / "trig", ".ser");
  ASSERT_EQ(sers.size(), 1u);
  EXPECT_EQ(sers[0].filename(), "Trg-0001.ser");
  SerFile ser;
  ASSERT_EQ(OpenSerFile(sers[0], &ser), 0);
  EXPECT_EQ(+ser.header.frame_count, 4u);
  CloseSerFile(&ser);
  // Pressed again while running: triggers and recording stop at once.
  s.WriteProfileInt(u"Record", u"bLimitFrame", 0);
  kcap::record_options() = kcap::RecordOptions{};
  // Emptied and then loaded again, because the options still hold the limit of 4 frames from the
  // first recording.
  kcap::record_options().Load(s, true);
  dlg.OnRecord();
  ASSERT_EQ(kapp::trigger_shared().run_state, kcam::kRunRecord);
  // The same button starts and stops. The run is idle at once, while the file may still be open,
  // hence the wait below.
  dlg.OnRecord();
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  // The stop does not wait for the writer: the file closes right after.
  EXPECT_TRUE(wait_for([&] { return !corvane_fcapturing(frame->connection()); }, 10000));
  dlg.OnVideoMode();
}

TEST_F(CaptureRoad, MicroscopeRecordsSerByTheEngineFileOptionsAndReadsItBack) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"Record", u"Path", kbase::path_to_u16(dir / "micro"));
  s.WriteProfileInt(u"Record", u"ShowRenameDlg", 0);
  // The Quick Record page's "File Name Options...": prefix and file type.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    // 1012 is the prefix box and 1015 the list of file types. The dialog stores both in the
    // settings, which is how the recordings further down get the name Cells- and the SER type.
    d.SetDlgItemText(1012, "Cells-");
    d.control_as<QComboBox>(1015)->setCurrentText("SER");
    d.ClickButton(ui::IDOK);
  });
  EXPECT_EQ(corvane_record_file_options(0), static_cast<int>(ui::IDOK));
  Start(false);

  // Without quick recording the file options come first; Cancel records nothing. A fresh profile
  // has no quick recording.
  s.DeleteProfileValue(u"Record", u"QuickRecord");
  int asked_first = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++asked_first;
    d.ClickButton(ui::IDCANCEL);
  });
  frame->OnStartStopRecord();
  EXPECT_FALSE(frame->recording());
  EXPECT_EQ(asked_first, 1);
  s.WriteProfileInt(u"Record", u"QuickRecord", 0);
  frame->OnStartStopRecord();
  EXPECT_FALSE(frame->recording());
  EXPECT_EQ(asked_first, 2);
  // With quick recording on, no dialog is expected any more, so the recording starts with no
  // runner in place.
  ui::Dialog::set_modal_runner({});

  s.WriteProfileInt(u"Record", u"QuickRecord", 1);
  frame->OnStartStopRecord();
  ASSERT_TRUE(frame->recording());
  ASSERT_TRUE(wait_for([&] { return corvane_dwframecount(frame->connection()) >= 5; }, 30000));
  // The same command stops the recording. Stopping takes a while, so the file is opened only after
  // recording() has gone back to false.
  frame->OnStartStopRecord();
  ASSERT_TRUE(wait_for([&] { return !frame->recording(); }, 30000));
  const auto sers = files_in(dir / "micro", ".ser");
  ASSERT_EQ(sers.size(), 1u);
  EXPECT_EQ(sers[0].filename().string().rfind("Cells-", 0), 0u);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(sers[0], &ser), 0);
  EXPECT_GE(+ser.header.frame_count, 5u);
  // SER keeps its time stamps in a block behind the frames. As many stamps as frames means that
  // the block was written when the recording was closed.
  EXPECT_EQ(ReadSerTimestamps(ser).size(), +ser.header.frame_count);
  CloseSerFile(&ser);

  // With the rename prompt on, the engine asks for the name; a cancelled prompt records nothing, and
  // "Do not ask again" is stored.
  s.WriteProfileInt(u"Record", u"ShowRenameDlg", 1);
  std::vector<std::u16string> asked;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    asked.push_back(d.dialog_template().caption);
    d.ClickButton(ui::IDCANCEL);
  });
  frame->OnStartStopRecord();
  EXPECT_FALSE(frame->recording());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"Recording Name");
  // The default passed is the opposite of the expected value, so a setting that had been removed
  // would fail too. The check for 0 below passes 1 for the same reason.
  EXPECT_EQ(s.GetProfileInt(u"Record", u"ShowRenameDlg", 0), 1);
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    asked.push_back(d.dialog_template().caption);
    EXPECT_EQ(d.GetDlgItemText(1412).left(6), "Cells-");  // the proposed name
    d.SetDlgItemText(1412, "Run 7");
    // The "Do not ask again" box. It takes effect together with OK; the cancelled prompt before
    // left the setting at 1.
    d.CheckDlgButton(1059, true);
    d.ClickButton(ui::IDOK);
  });
  frame->OnStartStopRecord();
  ASSERT_TRUE(frame->recording());
  frame->OnStartStopRecord();
  ASSERT_TRUE(wait_for([&] { return !frame->recording(); }, 30000));
  EXPECT_TRUE(std::filesystem::exists(dir / "micro" / "Run 7.ser"));
  EXPECT_EQ(s.GetProfileInt(u"Record", u"ShowRenameDlg", 1), 0);
  // Off now: the next recording starts without a prompt.
  frame->OnStartStopRecord();
  ASSERT_TRUE(frame->recording());
  // Still the two captions from before: the cancelled prompt and the confirmed one. A third would
  // mean that the stored choice was ignored.
  EXPECT_EQ(asked.size(), 2u);
  frame->OnStartStopRecord();
  ASSERT_TRUE(wait_for([&] { return !frame->recording(); }, 30000));
  ui::Dialog::set_modal_runner({});
}

TEST_F(CaptureRoad, ARecordingWhoseFileCannotBeMadeSaysSoNamingTheFolder) {
  // A file stands where the record folder should be: Record and Batch Record say so once each,
  // and no batch waits on for a file that cannot be made.
  auto& s = kbase::SettingsStore::instance();
  fs::create_directories(dir);
  const fs::path blocker = dir / "blocker";
  std::ofstream(blocker) << "x";
  const std::u16string folder = kbase::path_to_u16(blocker / "sub");
  s.WriteProfileString(u"Record", u"Path", folder);
  s.WriteProfileInt(u"Record", u"QuickRecord", 1);
  s.WriteProfileInt(u"Record", u"ShowRenameDlg", 0);
  Start(false);
  std::vector<QString> boxes;
  // Collects the text of each message box and answers OK, so that no box waits for a user. The
  // former sink is put back before the checks, because this one refers to the local list.
  const ui::MessageBoxSink old_sink = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  frame->OnStartStopRecord();
  EXPECT_FALSE(frame->recording());
  frame->OnBatchRecord();
  EXPECT_FALSE(frame->recording());
  // A batch left active would go on waiting for a recording that can never start.
  EXPECT_FALSE(frame->batch_active());
  ui::set_message_box_sink(old_sink);
  // One box for Record and one for Batch Record. A single failure told twice, or one not told at
  // all, both break the count.
  ASSERT_EQ(boxes.size(), 2u);
  for (const QString& b : boxes) {
    EXPECT_TRUE(b.startsWith(QStringLiteral("The recording could not be started"))) << b.toStdString();
    EXPECT_TRUE(b.contains(QString::fromStdU16String(folder))) << b.toStdString();
  }
}

// ---- the live view's Save As, Quick Save and External Application -------------------------------

namespace {
using ktest::answer_save_as;
using ktest::run_command;
}  // namespace

TEST_F(CaptureRoad, AstronomyQuickSaveOfTheLiveFrameWritesFitsWithItsKeywordsAndNeverReplacesAFile) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"QuickSave", u"Path", kbase::path_to_u16(dir / "quick"));
  s.WriteProfileInt(u"Autoastro", u"Subdir", 0);
  s.WriteProfileString(u"titleext", u"ext", u"fit");
  s.WriteProfileString(u"titleext", u"title", u"Moon-");
  // This format names files by the time, which is why two saves in quick succession want the same
  // name. Only the prefix Moon- can be compared below.
  s.WriteProfileInt(u"Auto", u"filenameFormat", 1);
  s.WriteProfileString(u"Settings", u"Target", u"Moon");
  Start(true);
  // Two quick saves of one second: the second is numbered, the first stays.
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kQuickSave));
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kQuickSave));
  const auto fits = files_in(dir / "quick", ".fit");
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0].filename().string().rfind("Moon-", 0), 0u);

  int rc = 0;
  run("/usr/bin/python3 -c 'import astropy'", &rc);
  if (rc != 0) GTEST_SKIP() << "astropy is not installed";
  const std::string out =
      run("/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
          "h = fits.open(sys.argv[1])[0].header; "
          "print(h['OBJECT'], h['EXPTIME'] > 0, h['INSTRUME'] != '', h['NAXIS1'] > 0)\" '" +
          fits[0].string() + "'");
  EXPECT_NE(out.find("Moon True True True"), std::string::npos) << out;
}

// A network camera on a local RTSP server: the quick-saved still names the camera by its record
// (host as model, address as serial) and carries the exposure the camera holds.
TEST_F(CaptureRoad, ANetworkCamerasStillCarriesItsModelSerialAndExposure) {
  ktest::RtspServer server(60);
  ASSERT_GT(server.port(), 0) << "the RTSP server did not start";
  // The camera functions are one table for the whole process. The former table is kept and put
  // back at the end, so the tests that follow do not see this library.
  const kapp::NetworkCameraFunctions saved = kapp::network_camera_functions();
  kapp::bind_network_camera_functions(kbase::load_library(kPellindPath));
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"QuickSave", u"Path", kbase::path_to_u16(dir / "net"));
  s.WriteProfileString(u"titleext", u"ext", u"jpg");
  s.WriteProfileString(u"titleext", u"title", u"");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string url = "rtsp://" + host + "/live";
  const kapp::VideoDeviceRequest camera{std::u16string(url.begin(), url.end()), u"Network", 2};
  Start(false, &camera);
  ASSERT_NE(frame->network_camera(), nullptr);
  ASSERT_EQ(kapp::network_camera_functions().put_Para(frame->network_camera(), 1, 20000), 0);  // 1/50 s
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kQuickSave));
  // The camera takes its stills itself: the still comes back later.
  ASSERT_TRUE(wait_for([&] { return !frame->still_busy(); }, 10000));
  // Two waits are needed: first for the camera to deliver the still, then for the queue to write
  // it. Draining alone would find nothing queued yet.
  kviews::drain_capture_save_queue();
  // The window still holds a camera that was opened through the bound functions, so it has to go
  // before the former table is put back.
  frame->close();
  frame.reset();
  kapp::network_camera_functions() = saved;
  const auto jpgs = files_in(dir, ".jpg");
  ASSERT_EQ(jpgs.size(), 1u);
  if (run("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  const std::string out = run("exiftool -s -s -s -Model -SerialNumber -ExposureTime '" + jpgs[0].string() + "'");
  // Three times -s leaves the bare values, one on a line in the order asked for, so the whole
  // output can be compared. The host with its port is the model, the full address is the serial
  // number, and 20000 microseconds read back as 1/50.
  EXPECT_EQ(out, host + "\n" + url + "\n1/50\n");
}

TEST_F(CaptureRoad, AStillFromTheStillPathIsSavedAsAtItsOwnSizeWithItsExif) {
  Start(false);
  // Makes the window believe that stills differ in size from the live picture, which sends Save As
  // through the still path and not to the frame on screen. The hook is shared, so it is cleared
  // again below.
  kapp::capture_choice().still_size_differs = [] { return true; };
  int asked = 0;
  answer_save_as(dir / "still.jpg", &asked);
  ASSERT_TRUE(frame->TakesStills());
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kFileSaveAs));
  // The still arrives later; meanwhile no second still is asked for.
  EXPECT_TRUE(frame->still_busy());
  // A second request while one is under way is refused with false and is not queued, so the dialog
  // is asked only once.
  EXPECT_FALSE(frame->SnapStill(kcap::kStillSaveAs));
  ASSERT_TRUE(wait_for([&] { return !frame->still_busy(); }, 10000));
  kapp::capture_choice().still_size_differs = {};
  kviews::set_save_dialog_runner({});
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(fs::exists(dir / "still.jpg"));
  int sw = 0, sh = 0;
  ASSERT_TRUE(corvane_stillimage_size(frame->connection(), &sw, &sh));
  const QImage saved(QString::fromStdString((dir / "still.jpg").string()));
  // Compared with the size the engine gives for stills, not with the live frame's size.
  EXPECT_EQ(saved.size(), QSize(sw, sh));
  if (run("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  const std::string out = run("exiftool -s -Copyright -Artist '" + (dir / "still.jpg").string() + "'");
  EXPECT_NE(out.find("Kestrane tests"), std::string::npos) << out;
  EXPECT_NE(out.find("Ada"), std::string::npos) << out;
}

TEST_F(CaptureRoad, ExternalApplicationQuickSavesTheStillAndOpensItInTheProgram) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"QuickSave", u"Path", kbase::path_to_u16(dir / "quick"));
  s.WriteProfileInt(u"Auto", u"Subdir", 0);
  s.WriteProfileString(u"titleext", u"ext", u"png");
  s.WriteProfileString(u"titleext", u"title", u"");
  const fs::path script = dir / "program.sh", opened = dir / "opened.txt";
  // The program writes its first argument to a file, without a line break at the end, so the
  // content can be compared with the path of the saved picture character by character.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  Start(false);
  // Without a program the command is off.
  s.WriteProfileString(u"Settings", u"External", u"");
  EXPECT_FALSE(run_command(*frame, kviews::transfercmd::kExternalApplication));
  s.WriteProfileString(u"Settings", u"External", kbase::path_to_u16(script));
  kapp::capture_choice().still_size_differs = [] { return true; };
  ASSERT_TRUE(run_command(*frame, kviews::transfercmd::kExternalApplication));
  // The shell creates the output file before printf writes into it, so waiting for the file alone
  // could read it while it is still empty.
  ASSERT_TRUE(wait_for([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 10000));
  kapp::capture_choice().still_size_differs = {};
  const auto pngs = files_in(dir / "quick", ".png");
  ASSERT_EQ(pngs.size(), 1u);
  std::ifstream in(opened);
  const std::string arg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arg, pngs[0].string());

  // A program that cannot start is told, not passed over: the picture is saved all the same.
  const fs::path gone = dir / "no such program";
  s.WriteProfileString(u"Settings", u"External", kbase::path_to_u16(gone));
  std::vector<QString> boxes;
  const ui::MessageBoxSink kept = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  // The still path is off again, so this time the picture comes from the live frame. The message
  // has to name the program, and the second file shows that the failed start did not cost the
  // picture.
  ASSERT_TRUE(run_command(*frame, kviews::transfercmd::kExternalApplication));
  ASSERT_TRUE(wait_for([&] { return !boxes.empty(); }, 10000));
  ui::set_message_box_sink(kept);
  s.WriteProfileString(u"Settings", u"External", u"");
  EXPECT_TRUE(boxes[0].contains(QString::fromStdString(gone.string()))) << boxes[0].toStdString();
  EXPECT_EQ(files_in(dir / "quick", ".png").size(), 2u);
}

TEST_F(CaptureRoad, TheGridIsBurntIntoCapturesOnlyWhenTheOptionsAskForIt) {
  auto& s = kbase::SettingsStore::instance();
  Start(false);
  frame->view()->set_grid_mode_value(kviews::kGridAuto);
  const auto burnt_pixels = [&](int with_grid) {
    s.WriteProfileInt(u"Settings", u"CaptureWithGrid", with_grid);
    kimage::Dib d = kimage::Dib::create(400, 300, 24);  // black
    frame->ApplyCaptureOverlays(d, false);
    int n = 0;
    // Counts bytes that are not black. It starts behind the header, whose own fields are not zero
    // and would be counted as drawing.
    for (std::size_t i = sizeof(BITMAPINFOHEADER); i < d.size(); ++i) n += d.data()[i] != 0;
    return n;
  };
  EXPECT_EQ(burnt_pixels(0), 0);
  EXPECT_GT(burnt_pixels(1), 0);
  frame->view()->set_grid_mode_value(kviews::kGridNone);
  // The option alone draws nothing: with no grid on the view there is nothing to burn in.
  EXPECT_EQ(burnt_pixels(1), 0);
  s.WriteProfileInt(u"Settings", u"CaptureWithGrid", 0);
}

namespace {
// Draws a horizontal line on the live view with the line tool, as the mouse does, between two
// client points; gives its ends in live-frame pixels.
std::pair<QPoint, QPoint> draw_live_line(kviews::CLiveView* v, QPoint a, QPoint b) {
  // Looks the command up by its draw mode, so the line tool is found without writing its id here.
  for (const auto& c : kviews::cmd::kDrawModeCommands)
    if (c.draw_mode == kmeasure::kDrawLine) v->OnCmdMsg(c.id, 0);
  // Two separate clicks and not a drag: the button is released at the first point, and the move
  // without a button carries the line to the second.
  v->OnLButtonDown(a, kviews::kMkLButton);
  v->OnLButtonUp(a);
  v->OnMouseMove(b);
  v->OnLButtonDown(b, kviews::kMkLButton);
  v->OnLButtonUp(b);
  const QRect I = v->ImageClientRect();
  const auto live = [&](QPoint c) {
    // Turns client points into pixels of the live frame: take off the picture's corner, then undo
    // the zoom. At half size, num 1 and den 2, a point 60 pixels from the left edge is column 120.
    return QPoint(MulDiv(c.x() - I.left(), v->zoom().den, v->zoom().num),
                  MulDiv(c.y() - I.top(), v->zoom().den, v->zoom().num));
  };
  return {live(a), live(b)};
}
// Columns between the line's ends (a margin off each) that have a drawn pixel within two rows of it.
int columns_on_line(const kimage::Dib& d, std::pair<QPoint, QPoint> line) {
  const QImage img = kimage::dib_to_qimage(d);
  int n = 0;
  // The margin keeps the line's end marks out of the count. The break counts a column once,
  // however thick the line is, so the result can be compared with a length.
  for (int x = line.first.x() + 6; x <= line.second.x() - 6; ++x)
    for (int y = line.first.y() - 2; y <= line.first.y() + 2; ++y)
      if (img.valid(x, y) && qGray(img.pixel(x, y)) != 0) {
        ++n;
        break;
      }
  return n;
}
int drawn_pixels(const kimage::Dib& d) {
  int n = 0;
  for (std::size_t i = sizeof(BITMAPINFOHEADER); i < d.size(); ++i) n += d.data()[i] != 0;
  return n;
}
}  // namespace

TEST_F(CaptureRoad, TheLiveViewsMeasurementsAreBurntInKeptAsLayersOrLeftOutAsTheOptionsSay) {
  auto& s = kbase::SettingsStore::instance();
  // Keeps the export options dialog from coming up during the table of cases; the last part of the
  // test turns it on.
  s.WriteProfileInt(u"ExportOptions", u"ShowDlg", 0);
  s.WriteProfileInt(u"Settings", u"CaptureWithGrid", 0);
  Start(false);
  kviews::CLiveView* v = frame->view();
  const auto line = draw_live_line(v, QPoint(60, 80), QPoint(260, 80));
  ASSERT_EQ(v->layers().CountLayerObjects(), 1);
  const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
  ASSERT_GT(line.second.x() - line.first.x(), 40);
  struct Case {
    int with;
    int bits;
    bool still;
    bool burnt;
    bool blob;
  };
  const Case cases[] = {
      {kviews::live::kCaptureMeasureBurn, 24, false, true, false},
      {kviews::live::kCaptureMeasureLayers, 24, false, false, true},
      {kviews::live::kCaptureMeasureNone, 24, false, false, false},
      {kviews::live::kCaptureMeasureBurn, 48, false, false, false},  // deep pictures are never burnt
      {kviews::live::kCaptureMeasureLayers, 48, false, false, true},
      {kviews::live::kCaptureMeasureBurn, 24, true, false, false},  // a still of its own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "with " << c.with << ", " << c.bits << " bits, still " << c.still);
    s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", c.with);
    kimage::Dib d = kimage::Dib::create(W, H, c.bits);  // black
    // Starts with one byte in it, so an old blob that was not cleared would show up in the cases
    // that expect none.
    std::vector<std::uint8_t> blob{1};
    frame->ApplyCaptureOverlays(d, c.still, &blob);
    // A burnt picture has to be 24 bits deep. In all other cases the depth must not change, so a
    // 48-bit capture loses nothing.
    EXPECT_EQ(d.bit_count(), c.burnt ? 24u : unsigned(c.bits));
    EXPECT_EQ(d.width(), W);
    if (c.burnt) {
      // The burnt line lies where it was drawn: along its whole length, within two rows.
      const int length = line.second.x() - line.first.x() - 11;
      EXPECT_GE(columns_on_line(d, line), length * 9 / 10) << "of " << length;
    } else {
      EXPECT_EQ(drawn_pixels(d), 0);
    }
    EXPECT_EQ(!blob.empty(), c.blob);
    if (!blob.empty()) {
      // The blob is loaded into an empty layer manager: that it can be read back matters, not only
      // that it has bytes.
      kmeasure::CLayerManager copy(nullptr, {});
      ASSERT_TRUE(kmeasure::LoadLayerBlob(copy, blob.data(), blob.size()));
      EXPECT_EQ(copy.CountLayerObjects(), 1);
    }
  }
  // Shown export options: a cancel leaves the measurements out, OK burns them in its font.
  s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", kviews::live::kCaptureMeasureBurn);
  s.WriteProfileInt(u"ExportOptions", u"ShowDlg", 1);
  int asked_height = 0;
  bool confirm = false;
  kviews::CVantorView::export_options_hook = [&](QWidget*, int height, int* size, int* weight) {
    asked_height = height;
    *size = 12;
    *weight = 2;
    return confirm;
  };
  kimage::Dib d = kimage::Dib::create(W, H, 24);
  // The hook returns false here, which is Cancel. The picture must stay black, and the confirmed
  // run below then draws on the same one.
  frame->ApplyCaptureOverlays(d, false);
  EXPECT_EQ(asked_height, H);
  EXPECT_EQ(drawn_pixels(d), 0);
  confirm = true;
  frame->ApplyCaptureOverlays(d, false);
  EXPECT_GT(columns_on_line(d, line), 0);
  // The hook refers to local variables, so it has to be cleared before they go out of scope.
  kviews::CVantorView::export_options_hook = {};
  s.WriteProfileInt(u"ExportOptions", u"ShowDlg", 0);
  s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", kviews::live::kCaptureMeasureLayers);
}

TEST_F(CaptureRoad, ACaptureKeepsTheMeasurementsAsItsLayersAndItsKvqCarriesThem) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileInt(u"Settings", u"FousNew", 1);
  s.WriteProfileInt(u"Settings", u"CaptureWithGrid", 0);
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(129));
  kviews::install_image_windows();
  kviews::install_open_save();
  Start(false);
  draw_live_line(frame->view(), QPoint(60, 80), QPoint(260, 80));
  s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", kviews::live::kCaptureMeasureLayers);
  ASSERT_TRUE(frame->CanCapture());
  frame->Capture();
  ASSERT_EQ(kviews::CVantorView::image_views().size(), 1u);
  kviews::CVantorView* v = kviews::CVantorView::image_views().front();
  EXPECT_EQ(v->layers().CountLayerObjects(), 1);
  // The picture counts as changed from the start, as its measurements are not yet in any file.
  EXPECT_TRUE(v->layers_modified());
  // The own format keeps them, read back as they were drawn.
  const fs::path kvq = dir / "measured.kvq";
  ASSERT_TRUE(v->SaveTo(kbase::path_to_u16(kvq)));
  const KvqReadResult r = ReadKvqFile(kvq, true);
  ASSERT_FALSE(r.image.empty());
  ASSERT_FALSE(r.blob.empty());
  kmeasure::CLayerManager copy(nullptr, {});
  ASSERT_TRUE(kmeasure::LoadLayerBlob(copy, r.blob.data(), r.blob.size()));
  EXPECT_EQ(copy.CountLayerObjects(), 1);
  // Left out: the next capture opens without them; the live view keeps its own.
  s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", kviews::live::kCaptureMeasureNone);
  frame->Capture();
  ASSERT_EQ(kviews::CVantorView::image_views().size(), 2u);
  // New windows are added at the end of the list, so back() is the second capture.
  EXPECT_EQ(kviews::CVantorView::image_views().back()->layers().CountLayerObjects(), 0);
  EXPECT_EQ(frame->view()->layers().CountLayerObjects(), 1);
  s.WriteProfileInt(u"Settings", u"CaptureWithMeasurement", kviews::live::kCaptureMeasureLayers);
  frame->close();
  // The live window goes before the main frame. TearDown then finds a null frame and only cleans
  // up the rest.
  frame.reset();
  mf.reset();
}

TEST_F(CaptureRoad, ACapturedPictureKeepsItsRecordThroughItsWindowsQuickSaveAndSaveAs) {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileString(u"QuickSave", u"Path", kbase::path_to_u16(dir / "quick"));
  s.WriteProfileString(u"Settings", u"Target", u"Orion");
  s.WriteProfileInt(u"Settings", u"FousNew", 1);
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(129));
  kviews::install_image_windows();
  kviews::install_open_save();
  Start(true);
  ASSERT_TRUE(frame->CanCapture());
  frame->view()->SetLiveZoom(2, 1, false);  // half size
  frame->Capture();
  ASSERT_EQ(kviews::CVantorView::image_views().size(), 1u);
  kviews::CVantorView* v = kviews::CVantorView::image_views().front();
  EXPECT_TRUE(kviews::has_capture_info(v));
  // The picture opens at the live view's zoom.
  EXPECT_EQ(v->zoom().num * frame->view()->zoom().den, v->zoom().den * frame->view()->zoom().num);
  ASSERT_TRUE(kviews::QuickSaveView(v));
  int asked = 0;
  answer_save_as(dir / "orion.fits", &asked);
  ASSERT_TRUE(kviews::SaveViewAs(v));
  kviews::set_save_dialog_runner({});
  const auto quick = files_in(dir / "quick", ".fits");
  ASSERT_EQ(quick.size(), 1u);
  frame->close();
  frame.reset();
  mf.reset();

  int rc = 0;
  run("/usr/bin/python3 -c 'import astropy'", &rc);
  if (rc != 0) GTEST_SKIP() << "astropy is not installed";
  // Both ways out of the picture window are read back, because each has to carry the capture's
  // record by itself. The live window is closed by then, so the keywords cannot come from it.
  for (const fs::path& p : {quick[0], dir / "orion.fits"}) {
    const std::string out =
        run("/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
            "h = fits.open(sys.argv[1])[0].header; "
            "print(h['OBJECT'], h['EXPTIME'] > 0, h['INSTRUME'] != '')\" '" +
            p.string() + "'");
    EXPECT_NE(out.find("Orion True True"), std::string::npos) << p << "\n" << out;
  }
}
