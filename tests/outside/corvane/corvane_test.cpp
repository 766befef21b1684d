// The capture engine through its C entries: the simulated camera through the real USB layer, videos
// made here with the ffmpeg command, a local RTSP server, and scripted sources for the faults a
// machine without cameras cannot produce (a camera pulled out mid-recording).
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "files/ser.h"
#include "kit/messages.h"
#include "measure_ui/options/options_ids.h"
#include "outside/corvane/corvane.h"
#include "outside/corvane/engine.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/script_server.h"
#include "tests/support/silent_server.h"
#include "tests/support/slowdown.h"
#include "views/live/live_ids.h"

namespace fs = std::filesystem;

namespace {

// The numbers the program hands the engine.
constexpr std::uint32_t kEventMsg = kapp::msg::kCameraEvent, kFormatMsg = kapp::msg::kVideoFormatChanged,
                        kStateMsg = kapp::msg::kCaptureState, kDarkMsg = kapp::msg::kDarkFieldProgress,
                        kFrameMsg = kapp::msg::kNewFrame, kRescanMsg = kapp::msg::kRescanCameras,
                        kRefreshMsg = kapp::msg::kRefreshCameraDialogs, kNameMsg = kapp::msg::kNewCameraName,
                        kStillMsg = kviews::live::message::kCaptureTrigger, kGreyMsg = kmeasure::kMsgGreyValue;

struct Seen {
  std::uint32_t id;
  ui::WPARAM w;
  ui::LPARAM l;
};

// A window of the program that keeps what it is posted.
class Receiver : public QWidget, public ui::Window {
 public:
  Receiver() : ui::Window(this) {}
  ui::LRESULT window_proc(ui::Message& m) override {
    // A view takes the frames of a frame message at once, as the live window does.
    if (m.id == kFrameMsg && drains) corvane_drain_frames(drains);
    got.push_back({m.id, m.wParam, m.lParam});
    return 0;
  }
  int count(std::uint32_t id) const {
    int n = 0;
    for (const Seen& s : got) n += s.id == id;
    return n;
  }
  const Seen* last(std::uint32_t id) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }
  std::uint64_t handle() const { return static_cast<std::uint64_t>(hwnd()); }
  std::vector<Seen> got;
  HCorvane drains = nullptr;
};

bool wait_for(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::scaled_ms(ms));
  while (std::chrono::steady_clock::now() < end) {
    ui::pump_messages();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ui::pump_messages();
  return done();
}

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Frames ffprobe decodes from a file, -1 when it cannot read it.
int probe_frames(const fs::path& p) {
  const std::string out = capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      p.string() + "' 2>/dev/null");
  if (out.empty()) return -1;
  return std::atoi(out.c_str());
}

fs::path temp_dir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/corvane_test_XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return dir;
}

struct DibBlock {
  std::vector<std::uint8_t> bytes;
  const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data()); }
};

DibBlock grab(HCorvane h, int w, int hgt, int format, int still, CorvaneFrameInfo* info = nullptr) {
  const int bits = format == kCorvaneRgb48 ? 48 : 24;
  const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bits + 31) / 32) * 4;
  DibBlock d;
  d.bytes.assign(40 + stride * hgt, 0);
  if (!corvane_grabber(h, d.bytes.data(), info, stride * hgt, format, still, 0, 0, 0, 0)) d.bytes.clear();
  return d;
}

// One engine for the whole run, with a receiving window standing in for the main frame.
class Engine : public ::testing::Environment {
 public:
  void SetUp() override {
    main_frame = new Receiver;
    kbase::SettingsStore::instance().set_root(u"Test", u"Kestrane");
    corvane_init(kbase::Hive::CurrentUser, u"Test", u"Kestrane", u"1.0", u"quilmar.dll", "Quilmar", u"pellind.dll",
                 kEventMsg, kFormatMsg, kStateMsg, kDarkMsg, kFrameMsg, 1, 1, main_frame->handle(), kRescanMsg, 0, 0, 0,
                 kRefreshMsg, kNameMsg, nullptr, nullptr);
  }
  void TearDown() override {
    corvane_fini();
    delete main_frame;
  }
  static inline Receiver* main_frame = nullptr;
};

// A live connection with its frame and view windows.
struct Live {
  Receiver frame, view;
  HCorvane h = nullptr;
  ~Live() { corvane_stop(h); }
  int frames() const { return view.count(kFrameMsg); }
  bool wait_frames(int n, int ms = 8000) {
    const int start = frames();
    return wait_for([&] { return frames() >= start + n; }, ms);
  }
};

std::u16string first_native_camera() {
  std::u16string id;
  CorvaneDevice* list = corvane_enum_device(nullptr);
  for (CorvaneDevice* d = list; d && d->id; ++d)
    if (d->kind == kCorvaneNative && id.empty()) id = d->id;
  corvane_free_dsvi(list);
  return id;
}

int start_camera(Live& live) {
  const std::u16string id = first_native_camera();
  if (id.empty()) return kCorvaneNotFound;
  const CorvaneSource s{id.c_str(), u"camera", kCorvaneNative};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  if (!live.h) return kCorvaneFail;
  live.view.drains = live.h;
  return corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0);
}

// ---- the simulated camera ----------------------------------------------------------------------

TEST(CameraLive, FramesArriveCoalescedAndDraw) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  EXPECT_NE(corvane_get_interface(live.h, nullptr), nullptr);
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStateRunning);
  EXPECT_TRUE(corvane_fpreviewing(live.h));
  EXPECT_TRUE(corvane_fsource(live.h));
  ASSERT_TRUE(live.wait_frames(3));
  EXPECT_GE(live.view.count(kFormatMsg), 1);  // the first frame gives the size

  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  CorvaneCapability* caps = nullptr;
  const int n = corvane_get_capability(live.h, &caps);
  ASSERT_GT(n, 0);
  bool listed = false;
  for (int i = 0; i < n; ++i) listed |= static_cast<int>(caps[i].width) == w && caps[i].height == h;
  corvane_free_capability(caps);
  EXPECT_TRUE(listed);

  QImage canvas(w / 2, h / 2, QImage::Format_RGB32);
  canvas.fill(Qt::magenta);
  {
    QPainter p(&canvas);
    const RECT dst{0, 0, w / 2, h / 2};
    EXPECT_EQ(corvane_draw_gdi(live.h, &p, &dst, nullptr, w, h), 1);
  }
  EXPECT_NE(canvas.pixel(w / 4, h / 4), QColor(Qt::magenta).rgb());

  EXPECT_EQ(corvane_set_state(live.h, kCorvaneStatePaused), 0);
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStatePaused);
  EXPECT_EQ(corvane_set_state(live.h, kCorvaneStateRunning), 0);
  ASSERT_TRUE(live.wait_frames(2));
}

// With the RGB-gain setting the camera opens in the SDK's three-gain mode, which the id's first
// character chooses; otherwise the SDK serves temperature and tint and refuses the gains.
TEST(CameraLive, TheRgbGainSettingOpensCamerasInTheGainMode) {
  // A plain id opens with the stored settings (its presets kept under the model's key).
  const std::pair<std::u16string, std::u16string> ids[] = {{u"1-0404", u"&1-0404"},
                                                           {u"!1-0404", u"&1-0404"},
                                                           {u"&1-0404", u"&1-0404"},
                                                           {u"@1-0404", u"@1-0404"},
                                                           {u"", u""}};
  for (const auto& [id, opened] : ids) EXPECT_TRUE(corvane::balance_mode_id(id, true) == opened);
  EXPECT_TRUE(corvane::balance_mode_id(u"1-0404", false) == u"!1-0404");
  EXPECT_TRUE(corvane::balance_mode_id(u"@1-0404", false) == u"@1-0404");
  for (bool rgb : {true, false}) {
    corvane::globals().rgb_gain = rgb;
    Live live;
    ASSERT_EQ(start_camera(live), 0);
    auto* cam = static_cast<IQuilmar*>(corvane_get_interface(live.h, nullptr));
    ASSERT_NE(cam, nullptr);
    std::int32_t gain[3] = {};
    EXPECT_EQ(cam->get_WhiteBalanceGain(gain) >= 0, rgb);
    // The presets have their model's store, in the form of its white balance.
    void* p = nullptr;
    constexpr QuilmarGUID iid = QUILMAR_IID_IQuilmarPreset;
    ASSERT_EQ(cam->QueryInterface(&iid, &p), S_OK);
    auto* presets = static_cast<IQuilmarPreset*>(p);
    char16_t store[32] = {};
    presets->get_PresetListName(store);
    EXPECT_EQ(std::u16string(store), rgb ? u"VXH808@WBRGB" : u"VXH808");
    presets->Release();
  }
  corvane::globals().rgb_gain = false;
}

TEST(CameraLive, GrabsFramesAndStills) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  ASSERT_TRUE(live.wait_frames(2));
  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  ASSERT_TRUE(corvane_can_grabber(live.h, kCorvaneRgb24));
  EXPECT_FALSE(corvane_can_grabber(live.h, kCorvaneRaw));

  CorvaneFrameInfo info{};
  DibBlock d24 = grab(live.h, w, h, kCorvaneRgb24, 0, &info);
  ASSERT_FALSE(d24.bytes.empty());
  EXPECT_EQ(d24.header()->biWidth, w);
  EXPECT_EQ(d24.header()->biHeight, h);
  EXPECT_EQ(d24.header()->biBitCount, 24);
  EXPECT_EQ(static_cast<int>(info.width), w);
  // The 8-bit camera has no 16-bit samples: 48 bits are refused rather than made up from 8.
  EXPECT_FALSE(corvane_can_grabber(live.h, kCorvaneRgb48));
  EXPECT_TRUE(grab(live.h, w, h, kCorvaneRgb48, 0).bytes.empty());
  // A block too small for the picture is refused, not overrun.
  std::vector<std::uint8_t> small(40 + 16);
  EXPECT_EQ(corvane_grabber(live.h, small.data(), nullptr, 16, kCorvaneRgb24, 0, 0, 0, 0, 0), 0);

  ASSERT_TRUE(corvane_grabber_stillimage(live.h, 2));
  ASSERT_TRUE(wait_for([&] { return live.frame.count(kStillMsg) == 1; }, 8000));
  EXPECT_EQ(live.frame.last(kStillMsg)->l, 2);
  int sw = 0, sh = 0;
  ASSERT_TRUE(corvane_stillimage_size(live.h, &sw, &sh));
  DibBlock still = grab(live.h, sw, sh, kCorvaneRgb24, 1);
  ASSERT_FALSE(still.bytes.empty());
  EXPECT_EQ(still.header()->biWidth, sw);
  EXPECT_EQ(still.header()->biHeight, sh);
}

TEST(CameraLive, RegionOptionsAndProperties) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  ASSERT_TRUE(live.wait_frames(2));
  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  ASSERT_GE(corvane_put_roi(live.h, 0, 0, w / 2 & ~1, h / 2 & ~1), 0);
  ASSERT_TRUE(wait_for(
      [&] {
        int cw = 0, ch = 0;
        return corvane_video_size(live.h, &cw, &ch) && cw == (w / 2 & ~1) && ch == (h / 2 & ~1);
      },
      8000));
  int x = -1, y = -1, rw = 0, rh = 0;
  EXPECT_GE(corvane_get_roi(live.h, &x, &y, &rw, &rh), 0);
  EXPECT_EQ(rw, w / 2 & ~1);

  // The numbered families belong to video devices; a native camera answers none of them.
  std::int32_t v = 0, lo = 0, hi = 0, def = 0;
  EXPECT_LT(corvane_get_his(live.h, 17, &v), 0);
  EXPECT_LT(corvane_put_sam(live.h, 6, 1000), 0);
  EXPECT_LT(corvane_range_his(live.h, 17, &lo, &hi, &def), 0);
  EXPECT_LT(corvane_get_fbs(live.h, 12, &v), 0);

  struct {
    int value, mask, expect;
  } flips[] = {{1, 1, 1}, {2, 2, 3}, {0, 1, 2}, {0, 3, 0}};
  for (const auto& f : flips) {
    EXPECT_EQ(corvane_put_flip(live.h, f.value, f.mask), 0);
    EXPECT_EQ(corvane_get_flip(live.h), f.expect);
  }
  // Negative on: the frame's mean turns over.
  auto mean = [&] {
    int cw = 0, ch = 0;
    corvane_video_size(live.h, &cw, &ch);
    DibBlock d = grab(live.h, cw, ch, kCorvaneRgb24, 0);
    double s = 0;
    for (std::size_t i = 40; i < d.bytes.size(); ++i) s += d.bytes[i];
    return d.bytes.size() > 40 ? s / (d.bytes.size() - 40) : -1.0;
  };
  const double plain = mean();
  corvane_put_negative(live.h, 1);
  ASSERT_TRUE(live.wait_frames(2));
  EXPECT_NEAR(mean(), 255 - plain, 40);
  corvane_put_negative(live.h, 0);
}

// The modal runner drives a dialog for the length of one call.
struct RunDialog {
  explicit RunDialog(ui::Dialog::ModalRunner r) : old(ui::Dialog::set_modal_runner(std::move(r))) {}
  ~RunDialog() { ui::Dialog::set_modal_runner(old); }
  ui::Dialog::ModalRunner old;
};

struct RecordCase {
  const char* name;
  std::uint32_t frames;
};

void record_from_camera(const RecordCase c) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  ASSERT_TRUE(live.wait_frames(1));
  // The camera's smallest size keeps the encoders quick.
  CorvaneCapability* caps = nullptr;
  const int n = corvane_get_capability(live.h, &caps);
  ASSERT_GT(n, 0);
  const CorvaneCapability* smallest =
      std::min_element(caps, caps + n, [](const auto& a, const auto& b) { return a.width < b.width; });
  const CorvaneCapability chosen = *smallest;
  corvane_free_capability(caps);
  ASSERT_GE(corvane_set_esize(live.h, chosen.index, 0), 0);
  ASSERT_TRUE(wait_for(
      [&] {
        int w = 0, h = 0;
        return corvane_video_size(live.h, &w, &h) && w == static_cast<int>(chosen.width) && h == chosen.height;
      },
      8000));
  const fs::path path = temp_dir() / c.name;
  ASSERT_EQ(corvane_start_capture_astro(live.h, path.u16string().c_str(), c.frames, 0), 0);
  EXPECT_TRUE(corvane_fcapturing(live.h));
  ASSERT_TRUE(wait_for([&] { return !corvane_fcapturing(live.h); }, 15000));
  ASSERT_TRUE(wait_for([&] { return live.view.count(kStateMsg) >= 2; }, 2000));
  EXPECT_EQ(live.view.last(kStateMsg)->w, static_cast<ui::WPARAM>(kCorvaneCaptureFinished));
  EXPECT_EQ(live.view.last(kStateMsg)->l, 0);
  EXPECT_EQ(corvane_dwframecount(live.h), c.frames);
  EXPECT_GT(corvane_filesize(live.h), 0u) << fs::file_size(path);
  char16_t written[260];
  ASSERT_TRUE(corvane_filepath(live.h, written));
  EXPECT_EQ(fs::path(std::u16string(written)), path);
  if (path.extension() == ".ser") {
    SerFile ser;
    ASSERT_EQ(OpenSerFile(path, &ser), 0);
    EXPECT_EQ(+ser.header.frame_count, c.frames);
    EXPECT_EQ(+ser.header.width, chosen.width);  // copies: the fields are packed
    EXPECT_EQ(static_cast<int>(ser.header.height), chosen.height);
  } else {
    EXPECT_EQ(probe_frames(path), static_cast<int>(c.frames));
  }
}

// While an MP4 records, the size it tells follows what the encoder has given out, though the
// fragment those frames belong to is still held for its next key frame: a growing recording never
// stands at its header for a fragment's length.
TEST(CameraRecording, AnMp4TellsTheSizeItWasGivenBeforeItsFragmentEnds) {
  const fs::path path = temp_dir() / "told.mp4";
  int result = 0;
  constexpr int kW = 160, kH = 120;
  auto rec = corvane::make_recorder(path.string(), kW, kH, 25, {}, &result);
  ASSERT_NE(rec, nullptr) << result;
  QImage im(kW, kH, QImage::Format_BGR888);
  std::mt19937 gen(11);
  // Fewer frames than a fragment holds (a key frame every 25), more than the encoder keeps back.
  constexpr int kFrames = 24;
  for (int i = 0; i < kFrames; ++i) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 3; ++x) im.scanLine(y)[x] = static_cast<uchar>(gen());
    ASSERT_EQ(rec->write(im, static_cast<std::uint64_t>(i) * 40000), 0);
  }
  const std::uint64_t told = rec->bytes();
  ASSERT_EQ(rec->finish(), 0);
  const std::uint64_t whole = fs::file_size(path);
  EXPECT_EQ(rec->bytes(), whole);
  EXPECT_GT(told, whole / 8) << "told " << told << " of " << whole;
  EXPECT_LE(told, whole);
}

TEST(CameraRecording, Ser) { record_from_camera({"camera.ser", 12}); }
TEST(CameraRecording, Mp4) { record_from_camera({"camera.mp4", 12}); }
TEST(CameraRecording, Avi) { record_from_camera({"camera.avi", 8}); }

// A recording that falls behind writes its frames later than they came: the SER trailer still
// stamps each with its arrival, not with the moment it reached the disk.
TEST(CameraRecording, SerStampsAreTheFramesArrivalsEvenWhenWrittenLate) {
  const fs::path path = temp_dir() / "late.ser";
  int result = 0;
  auto rec = corvane::make_recorder(path.string(), 32, 16, 25, {}, &result);
  ASSERT_TRUE(rec) << result;
  const std::uint64_t first = corvane::ser_ticks_now() - 30 * 10000000ull;  // half a minute ago
  std::vector<std::uint64_t> arrived;
  for (int i = 0; i < 3; ++i) {
    corvane::Frame f;
    f.image = QImage(32, 16, QImage::Format_BGR888);
    f.image.fill(Qt::gray);
    f.arrived_ticks = first + static_cast<std::uint64_t>(i) * 4000000ull;  // 0.4 s apart
    arrived.push_back(f.arrived_ticks);
    ASSERT_EQ(rec->write_frame(f, f.image), 0);
  }
  ASSERT_EQ(rec->finish(), 0);
  SerFile ser;
  ASSERT_EQ(OpenSerFile(path, &ser), 0);
  EXPECT_EQ(ReadSerTimestamps(ser), arrived);
}

// The rate measured when a recording starts is a guess: a camera that then delivers at another
// rate, or a source paused meanwhile, still gives a video that plays as long as it recorded.
TEST(CameraRecording, VideosPlayAtTheRateTheFramesCame) {
  constexpr int kFrames = 10;
  constexpr double kGuessedFps = 25, kRealFps = 5;
  for (const char* name : {"rate.mp4", "rate.avi", "rate.mkv", "rate.mov"}) {
    SCOPED_TRACE(name);
    const fs::path path = temp_dir() / name;
    int result = 0;
    auto rec = corvane::make_recorder(path.string(), 64, 48, kGuessedFps, {}, &result);
    ASSERT_TRUE(rec) << result;
    const std::uint64_t first = corvane::ser_ticks_now();
    // The source was paused for 1 s before the recording began and for 8 s after its fifth frame:
    // neither is part of the file.
    constexpr std::uint64_t kBefore = 10'000'000, kWithin = 80'000'000;
    for (int i = 0; i < kFrames; ++i) {
      corvane::Frame f;
      f.image = QImage(64, 48, QImage::Format_BGR888);
      f.image.fill(QColor(i * 20, 90, 200 - i * 15));
      const bool after_pause = i >= kFrames / 2;
      f.arrived_ticks = first + static_cast<std::uint64_t>(i * 1e7 / kRealFps) + (after_pause ? kWithin : 0);
      rec->set_paused_ticks(kBefore + (after_pause ? kWithin : 0));
      ASSERT_EQ(rec->write_frame(f, f.image), 0);
    }
    ASSERT_EQ(rec->finish(), 0);
    EXPECT_EQ(probe_frames(path), kFrames);
    const double duration = std::atof(
        capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path.string() + "'").c_str());
    EXPECT_NEAR(duration, kFrames / kRealFps, 0.25);
    const std::string rate = capture("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate "
                                     "-of csv=p=0 '" + path.string() + "'");
    int num = 0, den = 0;
    ASSERT_EQ(std::sscanf(rate.c_str(), "%d/%d", &num, &den), 2) << rate;
    ASSERT_GT(den, 0);
    EXPECT_NEAR(static_cast<double>(num) / den, kRealFps, 0.3) << rate;
  }
}

TEST(RecordCodec, EncoderSettingsAsTheEncoderTakesThem) {
  using O = corvane::H264Options;
  const struct {
    O options;
    const char* expected;
  } rows[] = {
      {O{}, "preset=veryfast:crf=23"},  // what recordings had before the dialog
      {O{0, O::kBitrate, 23, 500, 5}, "preset=ultrafast:b=500k"},
      {O{8, O::kQuality, 0, 500, 5}, "preset=veryslow:crf=0"},
      {O{99, 7, 52, 5, 0}, "preset=veryfast:crf=23"},  // damaged values: the defaults
  };
  for (const auto& r : rows) EXPECT_EQ(r.options.encoder_options(), r.expected);
  const char* table = nullptr;
  corvane::recorder_codec_for(".mp4", &table);
  EXPECT_STREQ(table, O{}.encoder_options().c_str());
}

// Key frames of a recording, by frame number.
std::vector<int> key_frames(const fs::path& p) {
  const std::string out = capture("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
                                  p.string() + "' 2>/dev/null");
  std::vector<int> keys;
  int n = 0;
  for (char c : out)
    if (c == '0' || c == '1') {
      if (c == '1') keys.push_back(n);
      ++n;
    }
  return keys;
}

TEST(RecordCodec, TheDialogsChoiceIsStoredAndTakenByTheNextRecording) {
  corvane::store_h264_options({});
  {
    RunDialog run([](ui::Dialog& d) {
      d.control_as<QComboBox>(1143)->setCurrentIndex(0);
      d.ClickButton(ui::IDCANCEL);
    });
    EXPECT_EQ(corvane_record_options(0), static_cast<int>(ui::IDCANCEL));
  }
  EXPECT_EQ(corvane::stored_h264_options().preset, corvane::H264Options{}.preset);
  {
    RunDialog run([](ui::Dialog& d) {
      // Shown as stored: the quality is typed, the bit rate not.
      EXPECT_EQ(d.control_as<QComboBox>(1143)->currentText(), QStringLiteral("veryfast"));
      EXPECT_TRUE(d.IsDlgButtonChecked(1162));
      EXPECT_EQ(d.GetPos(1086), 23);
      EXPECT_FALSE(d.IsControlEnabled(1089));
      d.ClickButton(1461);
      EXPECT_TRUE(d.IsControlEnabled(1089));
      EXPECT_FALSE(d.IsControlEnabled(1086));
      d.control_as<QComboBox>(1143)->setCurrentIndex(0);
      d.SetPos(1089, 300);
      d.SetPos(1041, 5);
      d.ClickButton(ui::IDOK);
    });
    EXPECT_EQ(corvane_record_options(0), static_cast<int>(ui::IDOK));
  }
  const corvane::H264Options stored = corvane::stored_h264_options();
  EXPECT_EQ(stored.encoder_options(), "preset=ultrafast:b=300k");
  EXPECT_EQ(stored.key_interval, 5);
  record_from_camera({"codec.mp4", 12});
  const std::vector<int> keys = key_frames(temp_dir() / "codec.mp4");
  for (int k : {0, 5, 10}) EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  {
    RunDialog run([](ui::Dialog& d) {
      d.ClickButton(1344);  // Defaults
      EXPECT_TRUE(d.IsDlgButtonChecked(1162));
      EXPECT_EQ(d.GetPos(1041), 25);
      d.ClickButton(ui::IDOK);
    });
    EXPECT_EQ(corvane_record_options(0), static_cast<int>(ui::IDOK));
  }
  EXPECT_EQ(corvane::stored_h264_options().encoder_options(), corvane::H264Options{}.encoder_options());
}

// ---- video files -------------------------------------------------------------------------------

// 50 frames at 25 per second of ffmpeg's test picture, 320 x 240, a key frame every 10.
const fs::path& test_video() {
  static const fs::path p = [] {
    const fs::path out = temp_dir() / "clip.mp4";
    run("ffmpeg -y -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -pix_fmt yuv420p -c:v libx264 "
        "-g 10 '" +
        out.string() + "'");
    return out;
  }();
  return p;
}

constexpr std::int64_t kTicks = 10000000;  // 100 ns units per second
constexpr std::int64_t kFrameTicks = kTicks / 25;

int open_file(Live& live, const fs::path& path) {
  live.h = corvane_file(live.frame.handle(), live.view.handle(), path.u16string().c_str());
  if (!live.h) return kCorvaneFail;
  live.view.drains = live.h;
  return corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0);
}

TEST(FilePlayback, PlaysSeeksAndSteps) {
  ASSERT_TRUE(fs::exists(test_video()));
  Live live;
  ASSERT_EQ(open_file(live, test_video()), 0);
  std::int64_t duration = 0;
  ASSERT_TRUE(corvane_get_seek(live.h, &duration, nullptr));
  EXPECT_NEAR(static_cast<double>(duration), 2.0 * kTicks, kFrameTicks);
  ASSERT_TRUE(live.wait_frames(3));
  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  ASSERT_EQ(corvane_set_state(live.h, kCorvaneStatePaused), 0);
  ASSERT_EQ(corvane_set_pos(live.h, kTicks), 0);
  ASSERT_TRUE(wait_for([&] { return corvane_get_pos(live.h) == kTicks; }, 3000)) << corvane_get_pos(live.h);
  ASSERT_EQ(corvane_step(live.h), 0);
  ASSERT_TRUE(wait_for([&] { return corvane_get_pos(live.h) == kTicks + kFrameTicks; }, 3000))
      << corvane_get_pos(live.h);
  EXPECT_EQ(corvana_update_state(live.h, kCorvaneStatePaused), 0);
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStatePaused);
  // Paused, nothing moves on.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(corvane_get_pos(live.h), kTicks + kFrameTicks);
}

TEST(FilePlayback, SpeedStepsAndTheEnd) {
  Live live;
  ASSERT_EQ(open_file(live, test_video()), 0);
  int speed = 99;
  ASSERT_EQ(corvane_get_Speed(live.h, &speed), 0);
  EXPECT_EQ(speed, 0);
  for (int bad : {-5, 5}) EXPECT_LT(corvane_put_Speed(live.h, bad), 0);
  // Four times as fast: the two seconds play in about half a second.
  ASSERT_EQ(corvane_put_Speed(live.h, 2), 0);
  ASSERT_EQ(corvane_get_Speed(live.h, &speed), 0);
  EXPECT_EQ(speed, 2);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return live.view.count(kEventMsg) > 0; }, 5000));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 1.2);
  EXPECT_GT(took, 0.25);
  EXPECT_EQ(live.view.last(kEventMsg)->w, static_cast<ui::WPARAM>(kCorvaneEventEndOfStream));
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStateStopped);
  // A file that ended plays again from its start.
  ASSERT_EQ(corvane_set_state(live.h, kCorvaneStateRunning), 0);
  ASSERT_TRUE(wait_for([&] { return corvane_get_pos(live.h) >= 0 && corvane_get_pos(live.h) < kTicks / 2; }, 3000));
  // Sought back after the end, it waits paused there until played.
  const int ends = live.view.count(kEventMsg);
  ASSERT_TRUE(wait_for([&] { return live.view.count(kEventMsg) > ends; }, 5000));
  ASSERT_EQ(corvane_set_pos(live.h, kTicks), 0);
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStatePaused);
  ASSERT_TRUE(wait_for([&] { return corvane_get_pos(live.h) == kTicks; }, 3000));
  ASSERT_EQ(corvane_set_state(live.h, kCorvaneStateRunning), 0);
  ASSERT_TRUE(wait_for([&] { return corvane_get_pos(live.h) > kTicks; }, 3000));
}

TEST(FilePlayback, UnreadableSourcesGiveTheirCodes) {
  const fs::path missing = temp_dir() / "missing.mp4";
  const fs::path garbage = temp_dir() / "garbage.mp4";
  {
    std::ofstream out(garbage, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  const fs::path truncated = temp_dir() / "truncated.mp4";
  {
    std::ifstream in(test_video(), std::ios::binary);
    std::vector<char> head(1500);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(truncated, std::ios::binary).write(head.data(), in.gcount());
  }
  // A FIFO would hold the open in the kernel until a writer came; a folder is no video either.
  const fs::path fifo = temp_dir() / "fifo.mp4";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = temp_dir() / "folder.mp4";
  fs::create_directories(folder);
  auto is_format_error = [](int r) {
    return r == kCorvaneInvalidFileFormat || r == kCorvaneUnknownFileType || r == kCorvaneUnsupportedStream;
  };
  {
    Live live;
    EXPECT_EQ(open_file(live, missing), kCorvaneNotFound);
    EXPECT_FALSE(corvane_fsource(live.h));
  }
  for (const fs::path& p : {garbage, truncated, fifo, folder}) {
    SCOPED_TRACE(p.filename().string());
    Live live;
    EXPECT_TRUE(is_format_error(open_file(live, p)));
    EXPECT_FALSE(corvane_fpreviewing(live.h));
  }
}

// A refused open gives back all it took: a few hundred refusals leave the heap where it was.
TEST(FilePlayback, RefusedOpensKeepNothing) {
  const fs::path fifo = temp_dir() / "leak_fifo.mp4";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = temp_dir() / "leak_folder.mp4";
  fs::create_directories(folder);
  auto refuse = [&](int times) {
    for (int i = 0; i < times; ++i)
      for (const fs::path& p : {fifo, folder}) {
        Live live;
        EXPECT_NE(open_file(live, p), 0);
      }
  };
  refuse(200);  // the first opens fill the library's and the window layer's own caches
  const std::size_t before = mallinfo2().uordblks;
  refuse(400);
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 16 * 1024) << "grew by " << (after - before) << " bytes";
}

// ---- a network stream --------------------------------------------------------------------------

// The engine's own RTSP test server on a port of this process's.
int rtsp_port() { return 8554 + static_cast<int>(getpid() % 1000); }
std::u16string rtsp_url() { return u"rtsp://127.0.0.1:" + corvane::to_utf16(std::to_string(rtsp_port())) + u"/test"; }

TEST(NetworkStream, PlaysAndReportsTheServerGoing) {
  ktest::ScriptServer server("tests/outside/corvane/rtsp_server.py", {std::to_string(rtsp_port())});
  ASSERT_TRUE(server.ready());
  Live live;
  const std::u16string url = rtsp_url();
  const CorvaneSource s{url.c_str(), url.c_str(), kCorvaneStream};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  ASSERT_NE(live.h, nullptr);
  live.view.drains = live.h;
  ASSERT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0), 0);
  ASSERT_TRUE(live.wait_frames(5));
  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  EXPECT_EQ(w, 320);
  std::int64_t duration = 0;
  EXPECT_FALSE(corvane_get_seek(live.h, &duration, nullptr));
  server.stop();
  ASSERT_TRUE(wait_for([&] { return live.view.count(kEventMsg) > 0; }, 12000));
  const ui::WPARAM code = live.view.last(kEventMsg)->w;
  EXPECT_TRUE(code == kCorvaneEventEndOfStream || code == kCorvaneEventError);
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStateStopped);
}

// A network camera: listed from the kept addresses, opened through the network-camera library,
// its handle handed out as the camera object, stills taken by the library, the server going told.
TEST(NetworkCamera, ListedStreamsStillsAndReportsTheServerGoing) {
  ktest::ScriptServer server("tests/outside/corvane/rtsp_server.py", {std::to_string(rtsp_port())});
  ASSERT_TRUE(server.ready());
  auto& store = kbase::SettingsStore::instance();
  const std::u16string url = rtsp_url();
  store.WriteProfileString(u"NetworkCamera", u"Address1", url);
  store.WriteProfileString(u"NetworkCamera", u"Address2", u"file:///etc/passwd");  // no network address: left out
  store.WriteProfileString(u"NetworkCamera", u"Address3", u"rtsp://user:secret@127.0.0.1:9/x");
  std::vector<std::pair<std::u16string, std::u16string>> listed;
  if (CorvaneDevice* d = corvane_enum_device(nullptr)) {
    for (CorvaneDevice* e = d; e->id; ++e)
      if (e->kind == kCorvaneNetwork) listed.emplace_back(e->id, e->name);
    corvane_free_dsvi(d);
  }
  store.WriteProfileString(u"NetworkCamera", u"Address1", u"");
  store.WriteProfileString(u"NetworkCamera", u"Address2", u"");
  store.WriteProfileString(u"NetworkCamera", u"Address3", u"");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, url);
  EXPECT_EQ(listed[1].second, u"127.0.0.1:9");  // the login is not shown

  Live live;
  const CorvaneSource s{url.c_str(), listed[0].second.c_str(), kCorvaneNetwork};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  ASSERT_NE(live.h, nullptr);
  live.view.drains = live.h;
  ASSERT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0), 0);
  EXPECT_NE(corvane_get_interface(live.h, nullptr), nullptr);
  ASSERT_TRUE(live.wait_frames(5));
  int w = 0, h = 0;
  ASSERT_TRUE(corvane_video_size(live.h, &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  CorvaneCapability* caps = nullptr;
  ASSERT_EQ(corvane_get_capability(live.h, &caps), 1);
  EXPECT_EQ(caps[0].width, 320u);
  corvane_free_capability(caps);
  // Pause and resume: frames stop and come again.
  ASSERT_EQ(corvane_set_state(live.h, kCorvaneStatePaused), 0);
  wait_for([] { return false; }, 300);
  const int paused_at = live.frames();
  wait_for([] { return false; }, 500);
  EXPECT_LE(live.frames(), paused_at + 1);
  ASSERT_EQ(corvane_set_state(live.h, kCorvaneStateRunning), 0);
  ASSERT_TRUE(live.wait_frames(3));
  // A still of the camera's still size through the library.
  ASSERT_TRUE(corvane_has_stillimage(live.h));
  ASSERT_TRUE(corvane_grabber_stillimage(live.h, 2));
  ASSERT_TRUE(wait_for([&] { return live.frame.count(kStillMsg) > 0; }, 8000));
  EXPECT_EQ(live.frame.last(kStillMsg)->l, 2);
  const DibBlock still = grab(live.h, 320, 240, kCorvaneRgb24, 1);
  ASSERT_FALSE(still.bytes.empty());
  EXPECT_EQ(still.header()->biWidth, 320);
  server.stop();
  ASSERT_TRUE(wait_for([&] { return live.view.count(kEventMsg) > 0; }, 12000));
  EXPECT_EQ(live.view.last(kEventMsg)->w, static_cast<ui::WPARAM>(kCorvaneEventDisconnected));
  EXPECT_EQ(corvane_get_state(live.h), kCorvaneStateStopped);
}

TEST(NetworkCamera, NobodyListeningIsNotFound) {
  Live live;
  const std::u16string url = u"rtsp://127.0.0.1:9/none";
  const CorvaneSource s{url.c_str(), url.c_str(), kCorvaneNetwork};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  EXPECT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0), kCorvaneNotFound);
}

TEST(NetworkStream, NobodyListeningIsNotFound) {
  Live live;
  const std::u16string url = u"rtsp://127.0.0.1:9/none";
  const CorvaneSource s{url.c_str(), url.c_str(), kCorvaneStream};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  EXPECT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0), kCorvaneNotFound);
}

// ---- opening on the engine's thread ---------------------------------------------------------------

constexpr std::uint32_t kOpenedMsg = kviews::live::message::kConnectionOpened;

// Network cameras and streams open without holding the caller; a refused address reports back
// with not found, and the handle it names.
TEST(AsyncOpen, ARefusedAddressReportsNotFoundWithoutHoldingTheCaller) {
  const std::string s = "rtsp://127.0.0.1:" + std::to_string(ktest::closed_port()) + "/none";
  const std::u16string url(s.begin(), s.end());
  for (const int kind : {kCorvaneNetwork, kCorvaneStream}) {
    SCOPED_TRACE(kind);
    Live live;
    const CorvaneSource src{url.c_str(), url.c_str(), kind};
    live.h = corvane_device(live.frame.handle(), live.view.handle(), &src);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(corvane_start_async(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0, kOpenedMsg), 0);
    // Far below the library's five seconds, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ktest::scaled(std::chrono::milliseconds(250)));
    ASSERT_TRUE(wait_for([&] { return live.frame.count(kOpenedMsg) > 0; }, 8000));
    EXPECT_EQ(live.frame.last(kOpenedMsg)->w, reinterpret_cast<ui::WPARAM>(live.h));
    EXPECT_EQ(live.frame.last(kOpenedMsg)->l, static_cast<ui::LPARAM>(kCorvaneNotFound));
    EXPECT_EQ(corvane_opening(live.h), 0);
    EXPECT_EQ(corvane_fsource(live.h), 0);
  }
}

// A server that takes the connection and never answers: the open is released while it waits. The
// caller gets its handle back at once, nothing is posted, and the engine's thread ends (a stream
// at once, a network camera after its library's time-out).
TEST(AsyncOpen, ASilentServerIsLetGoWhileOpeningAndLeavesNoThread) {
  ktest::SilentServer server;
  ASSERT_GT(server.port(), 0);
  const std::u16string url = server.url();
  for (const auto& [kind, ends_within_ms] : {std::pair{kCorvaneStream, 1500}, std::pair{kCorvaneNetwork, 8000}}) {
    SCOPED_TRACE(kind);
    Live live;
    const CorvaneSource src{url.c_str(), url.c_str(), kind};
    live.h = corvane_device(live.frame.handle(), live.view.handle(), &src);
    ASSERT_EQ(corvane_start_async(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0, kOpenedMsg), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(corvane_opening(live.h), 1);
    // A second open waits for the first (a refused address may end before a second call comes, so
    // only an open that cannot end shows it).
    EXPECT_EQ(corvane_start_async(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0, kOpenedMsg), kCorvaneWrongState);
    // Nothing reaches a half-open source meanwhile.
    EXPECT_EQ(corvane_fsource(live.h), 0);
    EXPECT_EQ(corvane_get_interface(live.h, nullptr), nullptr);
    // The opener is one of the threads now running; it must end.
    const int threads = ktest::thread_count() - 1;
    const auto t0 = std::chrono::steady_clock::now();
    corvane_stop(live.h);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ktest::scaled(std::chrono::milliseconds(250)));
    EXPECT_EQ(corvane_opening(live.h), 0);  // a released handle is refused
    live.h = nullptr;
    EXPECT_TRUE(wait_for([&] { return ktest::thread_count() <= threads; }, ends_within_ms));
    EXPECT_EQ(live.frame.count(kOpenedMsg), 0);
  }
}

// ---- broadcasting --------------------------------------------------------------------------------

// The simulated camera's frames go out as a transport stream to a local port, where a stream
// connection shows them; an address that is no udp://, rtp:// or tcp:// one is refused and writes
// nothing.
TEST(Broadcast, TheLiveFramesReachAStreamReceiverOnTheAddressAndStop) {
  Live camera;
  ASSERT_EQ(start_camera(camera), 0);
  ASSERT_TRUE(camera.wait_frames(2));
  auto& store = kbase::SettingsStore::instance();
  const fs::path file = temp_dir() / "broadcast.ts";
  for (const std::string& bad : {file.string(), "file:" + file.string(), std::string("http://127.0.0.1:9/x")}) {
    store.WriteProfileString(u"Broadcast", u"Address", std::u16string(bad.begin(), bad.end()));
    EXPECT_EQ(corvane_start_broadcast(camera.h), kCorvaneInvalidArg) << bad;
    EXPECT_EQ(corvane_fbroadcasting(camera.h), 0);
  }
  EXPECT_FALSE(fs::exists(file));

  const int port = ktest::closed_port();
  // The receiver listens; the broadcast connects to it.
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  const std::u16string u16(url.begin(), url.end()), listen = u16 + u"?listen=1";
  Live receiver;
  const CorvaneSource src{listen.c_str(), listen.c_str(), kCorvaneStream};
  receiver.h = corvane_device(receiver.frame.handle(), receiver.view.handle(), &src);
  receiver.view.drains = receiver.h;
  ASSERT_EQ(corvane_start_async(receiver.h, receiver.frame.handle(), kStillMsg, 0, 0, 0, 0, kOpenedMsg), 0);
  store.WriteProfileString(u"Broadcast", u"Address", u16);
  // Refused until the receiver's thread listens.
  ASSERT_TRUE(wait_for([&] { return corvane_start_broadcast(camera.h) == 0; }, 5000));
  EXPECT_EQ(corvane_fbroadcasting(camera.h), 1);
  EXPECT_EQ(corvane_start_broadcast(camera.h), kCorvaneWrongState);
  ASSERT_TRUE(wait_for([&] { return receiver.frame.count(kOpenedMsg) > 0; }, 40000));
  ASSERT_EQ(receiver.frame.last(kOpenedMsg)->l, 0) << "the receiver found no video";
  EXPECT_TRUE(receiver.wait_frames(3));
  int w = 0, h = 0;
  ASSERT_GE(corvane_video_size(camera.h, &w, &h), 0);
  int rw = 0, rh = 0;
  corvane_video_size(receiver.h, &rw, &rh);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(corvane_stop_broadcast(camera.h), 0);
  EXPECT_EQ(corvane_fbroadcasting(camera.h), 0);
}

// ---- scripted sources: faults, hooks, dark field -----------------------------------------------

// Noisy frames of 64 x 48 at about 100 a second from its own thread, until told to unplug.
class ScriptedSource final : public corvane::Source {
 public:
  int start(corvane::SourceHost* host) override {
    host_ = host;
    thread_ = std::thread([this] {
      std::uint32_t n = 0;
      while (!quit_) {
        corvane::FrameBuf f = corvane::new_frame(64, 48);
        // Noise, so an encoder cannot shrink it much.
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64 * 3; ++x) f->image.scanLine(y)[x] = static_cast<uchar>(random_() >> 24);
        f->seq = ++n;
        host_->deliver(std::move(f));
        if (unplug_at_ && n >= unplug_at_) {
          host_->source_event(kCorvaneEventDisconnected);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return 0;
  }
  void stop() override {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~ScriptedSource() override { stop(); }
  int pause(bool) override { return 0; }
  bool size(int& w, int& h) override {
    w = 64;
    h = 48;
    return true;
  }
  double frame_rate() override { return 100; }
  int has_dialog() override { return controls_.empty() ? 0 : corvane::kDialogProperties; }
  std::vector<corvane::DeviceControl> controls() override { return controls_; }
  int set_control(std::uint32_t id, int value) override {
    set_log_.emplace_back(id, value);
    return 0;
  }
  static inline std::uint32_t unplug_at_ = 0;
  static inline std::vector<corvane::DeviceControl> controls_;
  static inline std::vector<std::pair<std::uint32_t, int>> set_log_;

 private:
  corvane::SourceHost* host_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mt19937 random_{7};
};

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedSource::unplug_at_ = 0;
    ScriptedSource::controls_.clear();
    ScriptedSource::set_log_.clear();
    corvane::set_source_factory([](int, const std::u16string&) { return std::make_unique<ScriptedSource>(); });
  }
  void TearDown() override { corvane::set_source_factory(nullptr); }
  int open(Live& live) {
    const CorvaneSource s{u"scripted", u"scripted", kCorvaneVideoDevice};
    live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
    live.view.drains = live.h;
    return live.h ? corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0) : kCorvaneFail;
  }
};

TEST_F(Scripted, UnplugWhileRecordingLeavesAPlayableFile) {
  for (const char* name : {"unplug.ser", "unplug.mp4"}) {
    SCOPED_TRACE(name);
    ScriptedSource::unplug_at_ = 40;
    Live live;
    ASSERT_EQ(open(live), 0);
    ASSERT_TRUE(live.wait_frames(1));
    const fs::path path = temp_dir() / name;
    ASSERT_EQ(corvane_start_capture_astro(live.h, path.u16string().c_str(), 0, 0), 0);
    ASSERT_TRUE(wait_for([&] { return live.view.count(kEventMsg) > 0; }, 8000));
    EXPECT_EQ(live.view.last(kEventMsg)->w, static_cast<ui::WPARAM>(kCorvaneEventDisconnected));
    // The file was closed before the view heard of it.
    EXPECT_FALSE(corvane_fcapturing(live.h));
    ASSERT_NE(live.view.last(kStateMsg), nullptr);
    EXPECT_EQ(live.view.last(kStateMsg)->w, static_cast<ui::WPARAM>(kCorvaneCaptureFinished));
    EXPECT_EQ(corvane_get_state(live.h), kCorvaneStateStopped);
    EXPECT_GE(Engine::main_frame->count(kRescanMsg), 1);
    const std::uint32_t written = corvane_dwframecount(live.h);
    EXPECT_GT(written, 0u);
    if (path.extension() == ".ser") {
      SerFile ser;
      ASSERT_EQ(OpenSerFile(path, &ser), 0);
      EXPECT_EQ(+ser.header.frame_count, written);
    } else {
      EXPECT_EQ(probe_frames(path), static_cast<int>(written));
    }
    EXPECT_EQ(corvane_start_capture_astro(live.h, path.u16string().c_str(), 0, 0), kCorvaneWrongState);
  }
}

// On a slow disk the writer is behind when the user stops: the stop does not wait for it, every
// frame taken in is still written and the file closed, also when the window closes meanwhile.
TEST_F(Scripted, StopOnASlowDiskLeavesTheWriterToFinishEveryFrame) {
  struct SlowDisk {
    SlowDisk() { corvane::globals().record_write_delay_ms = 25; }
    ~SlowDisk() { corvane::globals().record_write_delay_ms = 0; }
  } slow;
  for (const bool close_while_finishing : {false, true}) {
    SCOPED_TRACE(close_while_finishing ? "closed while finishing" : "finishing on its own");
    Live live;
    ASSERT_EQ(open(live), 0);
    ASSERT_TRUE(live.wait_frames(1));
    const fs::path path = temp_dir() / (close_while_finishing ? "slow-closed.ser" : "slow.ser");
    ASSERT_EQ(corvane_start_capture_astro(live.h, path.u16string().c_str(), 0, 0), 0);
    EXPECT_EQ(corvane_capture_pending(live.h), -1);  // running, not finishing
    // Frames come about four times as fast as they are written: a queue builds up.
    ASSERT_TRUE(wait_for([&] { return corvane_dwframecount(live.h) >= 10; }, 8000));
    ASSERT_EQ(corvane_stop_capture(live.h), 0);
    const std::uint32_t written = corvane_dwframecount(live.h);
    const int pending = corvane_capture_pending(live.h);
    EXPECT_TRUE(corvane_fcapturing(live.h));  // still writing: the stop did not wait
    EXPECT_GT(pending, 5);
    std::uint32_t total = 0;
    if (close_while_finishing) {
      corvane_stop(live.h);  // the window goes: the file is finished first
      live.h = nullptr;
    } else {
      ASSERT_TRUE(wait_for([&] { return !corvane_fcapturing(live.h); }, 20000));
      ASSERT_NE(live.view.last(kStateMsg), nullptr);
      EXPECT_EQ(live.view.last(kStateMsg)->w, static_cast<ui::WPARAM>(kCorvaneCaptureFinished));
      EXPECT_EQ(live.view.last(kStateMsg)->l, 0);
      total = corvane_dwframecount(live.h);
      EXPECT_GE(total, written + static_cast<std::uint32_t>(pending));
    }
    SerFile ser;
    ASSERT_EQ(OpenSerFile(path, &ser), 0);
    EXPECT_GE(+ser.header.frame_count, written + static_cast<std::uint32_t>(pending));
    if (total) {
      EXPECT_EQ(+ser.header.frame_count, total);
    }
    EXPECT_EQ(ReadSerTimestamps(ser).size(), +ser.header.frame_count);
  }
}

// A file-size limit stands in for a full disk: the kernel refuses the write past it as it would
// refuse it on a full file system.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(Scripted, DiskFullStopsTheRecordingAndKeepsWhatWasWritten) {
  for (const char* name : {"full.ser", "full.mp4"}) {
    SCOPED_TRACE(name);
    Live live;
    ASSERT_EQ(open(live), 0);
    ASSERT_TRUE(live.wait_frames(1));
    const fs::path path = temp_dir() / name;
    {
      FileSizeLimit limit(path.extension() == ".ser" ? 120 * 1024 : 40 * 1024);
      ASSERT_EQ(corvane_start_capture_astro(live.h, path.u16string().c_str(), 0, 0), 0);
      ASSERT_TRUE(wait_for([&] { return !corvane_fcapturing(live.h); }, 12000));
    }
    ASSERT_TRUE(wait_for([&] { return live.view.count(kStateMsg) >= 2; }, 2000));
    EXPECT_EQ(live.view.last(kStateMsg)->w, static_cast<ui::WPARAM>(kCorvaneCaptureFinished));
    EXPECT_EQ(live.view.last(kStateMsg)->l, kCorvaneDiskFull);
    const std::uint32_t written = corvane_dwframecount(live.h);
    EXPECT_GT(written, 0u);
    if (path.extension() == ".ser") {
      SerFile ser;
      ASSERT_EQ(OpenSerFile(path, &ser), 0);
      EXPECT_EQ(+ser.header.frame_count, written);
    } else {
      // Fragments written before the limit play; the last open fragment may be lost.
      const int played = probe_frames(path);
      EXPECT_GT(played, 0);
      EXPECT_LE(played, static_cast<int>(written));
    }
    EXPECT_TRUE(corvane_fpreviewing(live.h));  // the live video goes on
  }
}

struct HookLog {
  std::atomic<int> calls{0};
  std::atomic<std::intptr_t> width{0}, height{0};
  std::atomic<int> stride{0};
};

int count_frame(void* ctx, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n) {
  auto* log = static_cast<HookLog*>(ctx);
  if (a) ++log->calls;
  log->width = b;
  log->height = c;
  log->stride = n;
  return 0;
}

// A source whose frames the test hands in one at a time, on its own thread.
class SteppedSource final : public corvane::Source {
 public:
  int start(corvane::SourceHost* host) override {
    host_ = host;
    return 0;
  }
  void stop() override { host_ = nullptr; }
  int pause(bool) override { return 0; }
  bool size(int& w, int& h) override {
    w = 32;
    h = 24;
    return true;
  }
  double frame_rate() override { return 1; }
  static inline corvane::SourceHost* host_ = nullptr;
};

// The view's frame message may end a trigger run (its last frame counted): the trigger callback of
// that frame must have run before it, or the run's last frame is never kept.
TEST(TriggerFrames, TheCallbackOfAFrameRunsBeforeTheViewHearsOfIt) {
  corvane::set_source_factory([](int, const std::u16string&) { return std::make_unique<SteppedSource>(); });
  struct Restore {
    ~Restore() {
      corvane::globals().trigger = nullptr;
      corvane::set_source_factory(nullptr);
    }
  } restore;
  static Live* live_now = nullptr;
  static std::vector<int> seen;  // the view's frame messages when each callback ran
  seen.clear();
  Live live;
  live_now = &live;
  const CorvaneSource s{u"stepped", u"stepped", kCorvaneVideoDevice};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  ASSERT_NE(live.h, nullptr);
  live.view.drains = live.h;
  ASSERT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, 0), 0);
  ASSERT_NE(SteppedSource::host_, nullptr);
  corvane::globals().trigger = [] { seen.push_back(live_now->frames()); };
  corvane_put_trigger(live.h, kCorvaneTriggerSoftware, 0);
  // Every posted event of this thread in posting order, the engine's calls and messages alike.
  auto pump_all = [] { QCoreApplication::sendPostedEvents(); };
  for (int i = 0; i < 3; ++i) {
    pump_all();
    const int before = live.frames();
    std::thread([] { SteppedSource::host_->deliver(corvane::new_frame(32, 24)); }).join();
    pump_all();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(seen.back(), before) << "frame " << i;
    EXPECT_EQ(live.frames(), before + 1);
  }
  corvane_put_trigger(live.h, kCorvaneTriggerVideo, 0);
}

TEST_F(Scripted, AViewThatDoesNotAnswerFindsOneFrameMessage) {
  Live live;
  ASSERT_EQ(open(live), 0);
  ASSERT_TRUE(live.wait_frames(1));
  corvane_drain_frames(live.h);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::uint32_t arrived = corvane_drain_frames(live.h);
  const int before = live.frames();
  ui::pump_messages();
  EXPECT_GE(arrived, 10u);
  EXPECT_LE(live.frames() - before, 1);
}

TEST_F(Scripted, ShellHooksSeeEveryFrameUntilRemoved) {
  Live live;
  ASSERT_EQ(open(live), 0);
  HookLog log;
  ASSERT_EQ(corvane_stitchedf(live.h, &count_frame, &log), 0);
  ASSERT_TRUE(wait_for([&] { return log.calls >= 5; }, 5000));
  EXPECT_EQ(log.width, 64);
  EXPECT_EQ(log.height, 48);
  EXPECT_EQ(log.stride, 192);
  ASSERT_EQ(corvane_stitchedf(live.h, nullptr, nullptr), 0);
  const int after = log.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.calls, after);

  // The histogram pane's hook has its own slot: both see the frames, each goes on its own.
  HookLog counts;
  ASSERT_EQ(corvane_histogramf(live.h, &count_frame, &counts), 0);
  ASSERT_EQ(corvane_stitchedf(live.h, &count_frame, &log), 0);
  ASSERT_TRUE(wait_for([&] { return counts.calls >= 3 && log.calls >= after + 3; }, 5000));
  EXPECT_EQ(counts.width, 64);
  EXPECT_EQ(counts.stride, 192);
  ASSERT_EQ(corvane_stitchedf(live.h, nullptr, nullptr), 0);
  const int counted = counts.calls;
  ASSERT_TRUE(wait_for([&] { return counts.calls >= counted + 3; }, 5000)) << "removing the other hook kept it";
  ASSERT_EQ(corvane_histogramf(live.h, nullptr, nullptr), 0);
  const int last = counts.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(counts.calls, last);
  EXPECT_EQ(corvane_histogramf(nullptr, &count_frame, &counts), kCorvaneInvalidArg);

  // The stacker's picture replaces the live frame on screen until the hook goes.
  CorvaneStackSink sink{};
  ASSERT_EQ(corvane_livestack(
                live.h, [](void*, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }, nullptr, &sink),
            0);
  ASSERT_NE(sink.fn, nullptr);
  std::vector<std::uint8_t> white(((64 * 24 + 31) / 32) * 4 * 48, 255);
  sink.fn(sink.ctx, white.data(), 64, 48);
  std::fill(white.begin(), white.end(), 0);  // the engine shows its own copy
  QImage canvas(64, 48, QImage::Format_RGB32);
  {
    QPainter p(&canvas);
    const RECT dst{0, 0, 64, 48};
    ASSERT_EQ(corvane_draw_gdi(live.h, &p, &dst, nullptr, 64, 48), 1);
  }
  EXPECT_EQ(canvas.pixel(10, 10), qRgb(255, 255, 255));
  ASSERT_EQ(corvane_livestack(live.h, nullptr, nullptr, nullptr), 0);
}

TEST_F(Scripted, OverlaysShowOnScreenAndInGrabsWhenAsked) {
  Live live;
  ASSERT_EQ(open(live), 0);
  ASSERT_TRUE(live.wait_frames(1));
  EXPECT_FALSE(corvane_markergeo_can(live.h));
  MarkerGeometry cross{};
  cross.type = 1;
  cross.colour = 0x0000FF00;  // green
  cross.size1 = 40;
  cross.size2 = 40;
  corvane_set_markergeo(live.h, &cross);
  EXPECT_TRUE(corvane_markergeo_can(live.h));
  const CorvanePoint moved = corvane_markergeo_move(live.h, 2, -1);
  EXPECT_EQ(moved.x, 2);
  EXPECT_EQ(moved.y, -1);
  corvane_markergeo_move(live.h, -2, 1);

  // A 4 x 4 opaque red watermark at the top left corner.
  std::vector<std::uint8_t> mark(40 + 4 * 4 * 4);
  BITMAPINFOHEADER bh{};
  bh.biSize = 40;
  bh.biWidth = 4;
  bh.biHeight = 4;
  bh.biPlanes = 1;
  bh.biBitCount = 32;
  std::memcpy(mark.data(), &bh, sizeof bh);
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t px[4] = {0, 0, 255, 255};
    std::memcpy(mark.data() + 40 + i * 4, px, 4);
  }
  ASSERT_EQ(corvane_set_water(live.h, mark.data()), 0);
  EXPECT_TRUE(corvane_water_can(live.h));
  EXPECT_EQ(corvane_water_rotate(live.h, 0), 0);

  QImage canvas(64, 48, QImage::Format_RGB32);
  {
    QPainter p(&canvas);
    const RECT dst{0, 0, 64, 48};
    ASSERT_EQ(corvane_draw_gdi(live.h, &p, &dst, nullptr, 64, 48), 1);
  }
  EXPECT_EQ(canvas.pixel(32, 24), qRgb(0, 255, 0));
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));

  // Grabs carry the overlays only with capture-after on; pixel (32, 24) is at row 48-1-24 bottom-up.
  auto centre = [&] {
    DibBlock d = grab(live.h, 64, 48, kCorvaneRgb24, 0);
    const std::uint8_t* p = d.bytes.data() + 40 + (48 - 1 - 24) * 192 + 32 * 3;
    return std::make_tuple(p[0], p[1], p[2]);
  };
  marker_set_captureafter(1);
  EXPECT_EQ(centre(), std::make_tuple(std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{0}));
  marker_set_captureafter(0);
  EXPECT_NE(centre(), std::make_tuple(std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{0}));
  marker_set_captureafter(1);
  ASSERT_EQ(corvane_set_water(live.h, nullptr), 0);
  EXPECT_FALSE(corvane_water_can(live.h));
}

TEST_F(Scripted, DevicePropertiesApplyAtOnceAndCancelPutsThemBack) {
  using Kind = corvane::DeviceControl::Kind;
  ScriptedSource::controls_ = {
      {10, "Brightness", Kind::Integer, 0, 100, 5, 50, 40, {}},
      {11, "Auto Exposure", Kind::Boolean, 0, 1, 1, 1, 0, {}},
      {12, "Power Line Frequency", Kind::Menu, 0, 2, 1, 1, 2, {{0, "Off"}, {1, "50 Hz"}, {2, "60 Hz"}}},
  };
  Live live;
  ASSERT_EQ(open(live), 0);
  EXPECT_EQ(corvane_fdialog(live.h), 1);
  EXPECT_EQ(corvane_dialog(live.h, 1), kCorvaneNotImpl);
  auto& log = ScriptedSource::set_log_;
  {
    RunDialog run([](ui::Dialog& d) {
      // Shown as read: 40, off, 60 Hz.
      EXPECT_EQ(d.GetPos(1101), 40);
      EXPECT_EQ(d.GetPos(1102), 40);
      EXPECT_FALSE(d.IsDlgButtonChecked(1104));
      EXPECT_EQ(d.control_as<QComboBox>(1107)->currentText(), QStringLiteral("60 Hz"));
      d.control_as<QSlider>(1101)->setValue(73);  // between steps: to the nearer one
      EXPECT_EQ(d.GetPos(1102), 75);
      d.ClickButton(1104);
      d.control_as<QComboBox>(1107)->setCurrentIndex(1);
      d.ClickButton(ui::IDCANCEL);
    });
    EXPECT_EQ(corvane_dialog(live.h, 0), 0);
  }
  const std::vector<std::pair<std::uint32_t, int>> cancelled = {{10, 75}, {11, 1}, {12, 1}, {10, 40}, {11, 0}, {12, 2}};
  EXPECT_EQ(log, cancelled);
  log.clear();
  {
    RunDialog run([](ui::Dialog& d) {
      d.ClickButton(1019);  // the device's defaults
      EXPECT_EQ(d.GetPos(1101), 50);
      EXPECT_TRUE(d.IsDlgButtonChecked(1104));
      d.ClickButton(ui::IDOK);
    });
    EXPECT_EQ(corvane_dialog(live.h, 0), 0);
  }
  const std::vector<std::pair<std::uint32_t, int>> defaults = {{10, 50}, {11, 1}, {12, 1}};
  EXPECT_EQ(log, defaults);
}

TEST_F(Scripted, WatermarkDialogsMoveAndRotateItAndRefuseABadAngle) {
  Live live;
  ASSERT_EQ(open(live), 0);
  EXPECT_LT(corvane_water_movedlg(live.h, 0), 0);  // no watermark yet
  std::vector<std::uint8_t> mark(40 + 4);
  BITMAPINFOHEADER bh{};
  bh.biSize = 40;
  bh.biWidth = bh.biHeight = 1;
  bh.biPlanes = 1;
  bh.biBitCount = 32;
  std::memcpy(mark.data(), &bh, sizeof bh);
  ASSERT_EQ(corvane_set_water(live.h, mark.data()), 0);
  corvane_water_move(live.h, 2, 2);
  {
    RunDialog run([](ui::Dialog& d) {
      EXPECT_EQ(d.GetPos(1001), 2);
      d.SetPos(1001, 5);
      d.SetPos(1002, -3);
      d.ClickButton(ui::IDOK);
    });
    EXPECT_EQ(corvane_water_movedlg(live.h, 0), 1);
  }
  const CorvanePoint at = corvane_water_move(live.h, 0, 0);
  EXPECT_EQ(at.x, 5);
  EXPECT_EQ(at.y, -3);
  std::vector<ui::MessageBoxRequest> boxes;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return ui::IDOK_ANSWER;
  });
  {
    RunDialog run([](ui::Dialog& d) {
      d.SetDlgItemText(1003, QStringLiteral("ninety"));
      d.ClickButton(ui::IDOK);  // refused, the dialog stays
      EXPECT_FALSE(d.ended());
      d.SetDlgItemText(1003, QStringLiteral("-12.5"));
      d.ClickButton(ui::IDOK);
    });
    EXPECT_EQ(corvane_water_rotatedlg(live.h, 0), 1);
  }
  ui::set_message_box_sink(old);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(corvane_water_rotate(live.h, 0), -12500);
}

TEST_F(Scripted, DiagnosisShowsTheConnectionAndTheEngine) {
  Live live;
  ASSERT_EQ(open(live), 0);
  ASSERT_TRUE(live.wait_frames(1));
  QString shown;
  RunDialog run([&](ui::Dialog& d) {
    shown = d.control_as<QLabel>(1001)->text();
    EXPECT_TRUE(d.control(1002)->isHidden());  // no camera of its own to rename
    d.ClickButton(ui::IDOK);
  });
  EXPECT_EQ(corvane_diagnose(live.h, 0), 0);
  EXPECT_TRUE(shown.contains(QStringLiteral("Frame size: 64 x 48"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("State: running"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Connections: "))) << shown.toStdString();
  // Without a window the engine alone; a handle it never made is refused.
  EXPECT_EQ(corvane_diagnose(nullptr, 0), 0);
  EXPECT_TRUE(shown.contains(QStringLiteral("Connections: ")));
  EXPECT_FALSE(shown.contains(QStringLiteral("Frame size")));
  EXPECT_EQ(corvane_diagnose(reinterpret_cast<HCorvane>(&shown), 0), kCorvaneInvalidArg);
}

// A native camera's diagnosis offers to rename it: the frame gets the camera-name message. Other
// sources have no such button.
TEST(CameraLive, DiagnosisOffersARenameThatTheFrameIsAskedFor) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  bool offered = false;
  RunDialog run([&](ui::Dialog& d) {
    QWidget* b = d.control(1002);
    offered = b && !b->isHidden();
    d.ClickButton(1002);
  });
  EXPECT_EQ(corvane_diagnose(live.h, 0), 0);
  EXPECT_TRUE(offered);
  EXPECT_TRUE(wait_for([&] { return live.frame.count(kNameMsg) == 1; }, 3000));
}

TEST_F(Scripted, DarkFieldCollectsReportsAndSubtracts) {
  Live live;
  ASSERT_EQ(open(live), 0);
  EXPECT_FALSE(corvane_has_dfc(live.h));
  EXPECT_LT(corvane_dfc_enable(live.h, 1), 0);  // nothing to subtract yet
  ASSERT_EQ(corvane_dfc_capture(live.h, 5), 0);
  ASSERT_TRUE(wait_for([&] { return live.frame.count(kDarkMsg) >= 5; }, 5000));
  EXPECT_EQ(live.frame.last(kDarkMsg)->l, 0);  // done
  EXPECT_EQ(live.frame.last(kDarkMsg)->w, 5u);
  EXPECT_TRUE(corvane_has_dfc(live.h));
  const fs::path bmp = temp_dir() / "dark.bmp";
  ASSERT_EQ(corvane_dfc_export(live.h, bmp.u16string().c_str()), 0);
  ASSERT_EQ(corvane_dfc_import(live.h, bmp.u16string().c_str()), 0);
  const fs::path wrong = temp_dir() / "wrong.bmp";
  QImage(10, 10, QImage::Format_RGB888).save(QString::fromStdString(wrong.string()), "BMP");
  EXPECT_EQ(corvane_dfc_import(live.h, wrong.u16string().c_str()), kCorvaneInvalidArg);
  ASSERT_EQ(corvane_dfc_enable(live.h, 1), 0);
  EXPECT_TRUE(corvane_is_dfc(live.h));
}

TEST_F(Scripted, GreyMeasurementPostsTheMean) {
  Live live;
  ASSERT_EQ(open(live), 0);
  Receiver dialog;
  const RECT r{0, 0, 64, 48};
  ASSERT_EQ(corvane_set_greycalibration(live.h, &r, dialog.handle(), kGreyMsg), 0);
  ASSERT_TRUE(wait_for([&] { return dialog.count(kGreyMsg) >= 2; }, 5000));
  const double mean = dialog.last(kGreyMsg)->w / 10.0;  // tenths of a grey level
  EXPECT_GT(mean, 60);
  EXPECT_LT(mean, 200);
  const RECT none{};
  ASSERT_EQ(corvane_set_greycalibration(live.h, &none, 0, 0), 0);
  ui::pump_messages();
  const int n = dialog.count(kGreyMsg);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ui::pump_messages();
  EXPECT_EQ(dialog.count(kGreyMsg), n);
}

// ---- still-picture helpers and stored settings ---------------------------------------------------

TEST(StillPictures, GreyCalibrationByDepth) {
  // 4 x 2, the left half 100, the right half 200 (grey), bottom-up rows.
  std::vector<std::uint8_t> p24(2 * 12), p8(2 * 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t v = x < 2 ? 100 : 200;
      for (int k = 0; k < 3; ++k) p24[y * 12 + x * 3 + k] = v;
      p8[y * 4 + x] = x < 2 ? 1 : 2;
    }
  std::vector<RGBQUAD> table(256);
  table[1] = {100, 100, 100, 0};
  table[2] = {200, 200, 200, 0};
  const RECT all{0, 0, 4, 2}, left{0, 0, 2, 2}, outside{10, 10, 20, 20};
  EXPECT_NEAR(corvane_greycalibration(p24.data(), 24, 4, 2, &all, nullptr), 150, 0.01);
  EXPECT_NEAR(corvane_greycalibration(p24.data(), 24, 4, 2, &left, nullptr), 100, 0.01);
  EXPECT_NEAR(corvane_greycalibration(p8.data(), 8, 4, 2, &all, table.data()), 150, 0.01);
  EXPECT_LE(corvane_greycalibration(p8.data(), 8, 4, 2, &all, nullptr), 0);
  EXPECT_LE(corvane_greycalibration(p24.data(), 24, 4, 2, &outside, nullptr), 0);
  EXPECT_LE(corvane_greycalibration(p24.data(), 16, 4, 2, &all, nullptr), 0);
  // Deep pictures: 16-bit samples of as many significant bits as a third of the count, grey on
  // the 0..255 scale; every row is sized for 48 bits (2 pixels of 6 bytes, no padding here).
  struct Deep {
    int bits;
    std::uint16_t full;
  };
  for (const Deep d : {Deep{30, 1023}, Deep{36, 4095}, Deep{42, 16383}, Deep{48, 65535}}) {
    std::vector<std::uint16_t> p48(2 * 2 * 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        for (int k = 0; k < 3; ++k) p48[std::size_t(y * 6 + x * 3 + k)] = x == 0 ? d.full : 0;
    const RECT first{0, 0, 1, 2}, both{0, 0, 2, 2};
    EXPECT_NEAR(corvane_greycalibration(p48.data(), d.bits, 2, 2, &first, nullptr), 255, 0.01) << d.bits;
    EXPECT_NEAR(corvane_greycalibration(p48.data(), d.bits, 2, 2, &both, nullptr), 127.5, 0.01) << d.bits;
  }
}

TEST(StillPictures, MarkerPixelOperations) {
  // 2 x 2 pixels of 3 bytes, rows padded to 8.
  std::uint8_t px[16] = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
  marker_flip(px, 2, 2, 1, 3);
  EXPECT_EQ(px[0], 40);
  EXPECT_EQ(px[3], 10);
  EXPECT_EQ(px[6], 0);  // padding untouched
  marker_flip(px, 2, 2, 2, 3);
  EXPECT_EQ(px[0], 100);
  marker_negative(px, 2, 2, 3);
  EXPECT_EQ(px[0], 155);
  EXPECT_EQ(px[6], 0);
  marker_grey(px, 2, 2, 3);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
}

TEST(StillPictures, TheScaleTextIsWrittenWholeAboveAShortBar) {
  corvane::OverlayState o;
  o.text_set = true;
  o.text.position = 1;
  o.text.show_scale = 1;
  o.text.scale_colour = 0x0000FF;  // red
  o.scale_video = 10;
  o.scale_video_text = u"2/10(mm)";
  QImage frame(400, 300, QImage::Format_RGB32);
  frame.fill(Qt::black);
  {
    QPainter p(&frame);
    corvane::draw_overlays(p, o, frame.width(), frame.height(), false);
  }
  QFont font;
  font.setPixelSize(std::max(8, frame.height() * 14 / 1000));
  const int text_w = QFontMetrics(font).horizontalAdvance(QStringLiteral("2/10(mm)"));
  int right = -1;
  for (int y = 0; y < frame.height() / 4; ++y)
    for (int x = 0; x < frame.width(); ++x)
      if (qRed(frame.pixel(x, y)) > 128) right = std::max(right, x);
  // Ink reaches past the bar, about as far as the whole text does.
  EXPECT_GT(right, o.scale_video + text_w * 3 / 4);
}

TEST(StillPictures, MarkerSettingsReadBackWhatWasSet) {
  MarkerGeometry g{};
  g.type = 4;
  g.colour = 0x00FF00;
  g.size1 = 30;
  g.offset_x = -7;
  g.rotation = 45000;
  marker_set_markergeo(&g);
  const MarkerGeometry back = marker_get_markergeo(0);
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
  MarkerText t = marker_get_markertxt(0);
  t.position = 4;
  t.date_type = 3;
  marker_set_markertxt(&t);
  EXPECT_EQ(marker_get_markertxt(0).position, 4);
  marker_set_captureafter(0);
  EXPECT_EQ(marker_get_captureafter(), 0);
  marker_set_captureafter(1);
  EXPECT_EQ(marker_get_captureafter(), 1);
}

TEST(Engine, EnumeratesTheCameraAndNoVideoDevices) {
  // No V4L2 device is attached on these machines: the list holds the simulated camera only.
  CorvaneDevice* all = corvane_enum_device(nullptr);
  ASSERT_NE(all, nullptr);
  int native = 0, video = 0;
  for (CorvaneDevice* d = all; d->id; ++d) (d->kind == kCorvaneNative ? native : video) += 1;
  corvane_free_dsvi(all);
  EXPECT_EQ(native, 1);
  EXPECT_EQ(video, static_cast<int>(corvane::enumerate_v4l2().size()));
  corvane_free_dsvi(nullptr);

  Live live;
  const CorvaneSource s{u"/dev/video-none", u"none", kCorvaneVideoDevice};
  live.h = corvane_device(live.frame.handle(), live.view.handle(), &s);
  ASSERT_NE(live.h, nullptr);
  EXPECT_EQ(corvane_start(live.h, live.frame.handle(), kStillMsg, 0, 0, 0, kCorvaneFamilyHis), kCorvaneNotFound);
  std::int32_t v = 0;
  EXPECT_LT(corvane_get_his(live.h, 17, &v), 0);
}

TEST(Engine, ACameraComingOrGoingAsksForARescan) {
  Receiver& main_frame = *Engine::main_frame;
  // The watcher takes its first list when the engine starts; let it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  ui::pump_messages();
  const int before = main_frame.count(kRescanMsg);
  setenv("ZORVIK_SIMCAM", "2", 1);  // a second simulated camera is plugged in
  EXPECT_TRUE(wait_for([&] { return main_frame.count(kRescanMsg) > before; }, 5000));
  const int plugged = main_frame.count(kRescanMsg);
  setenv("ZORVIK_SIMCAM", "1", 1);
  EXPECT_TRUE(wait_for([&] { return main_frame.count(kRescanMsg) > plugged; }, 5000));
}

TEST(Engine, HandlesItDidNotMakeAreRefused) {
  auto* bogus = reinterpret_cast<HCorvane>(0x1234);
  int w = 0, h = 0;
  EXPECT_EQ(corvane_start(bogus, 0, kStillMsg, 0, 0, 0, 0), kCorvaneInvalidArg);
  EXPECT_EQ(corvane_video_size(bogus, &w, &h), 0);
  EXPECT_EQ(corvane_get_state(bogus), kCorvaneStateIdle);
  corvane_stop(bogus);  // nothing happens
  corvane_stop(nullptr);
  const CorvaneSource none{nullptr, nullptr, kCorvaneNative};
  EXPECT_EQ(corvane_device(0, 0, &none), nullptr);
  const CorvaneSource wrong_kind{u"x", u"x", 42};
  EXPECT_EQ(corvane_device(0, 0, &wrong_kind), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path config = temp_dir() / "config";
  fs::create_directories(config);
  setenv("KESTRANE_CONFIG_DIR", config.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("ZORVIK_SIMCAM", "1", 0);  // one simulated camera
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Engine);
  const int r = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(temp_dir(), ec);
  return r;
}

// Right after the capture format becomes RAW the frame shown is still the old format's, so the live
// view asks for a still: it arrives with the camera's raw samples (the view's capture takes it).
TEST(CameraLive, AStillAskedRightAfterTheSwitchToRawCarriesTheRawSamples) {
  Live live;
  ASSERT_EQ(start_camera(live), 0);
  ASSERT_TRUE(live.wait_frames(2));
  corvane_put_capture(live.h, kCorvaneRaw);
  EXPECT_FALSE(corvane_can_grabber(live.h, kCorvaneRaw));
  ASSERT_TRUE(corvane_can_grabber_stillimage(live.h));
  ASSERT_TRUE(corvane_grabber_stillimage(live.h, 2));
  ASSERT_TRUE(wait_for([&] { return live.frame.count(kStillMsg) > 0; }, 8000));
  int sw = 0, sh = 0;
  ASSERT_TRUE(corvane_stillimage_size(live.h, &sw, &sh));
  std::vector<std::uint8_t> block(40 + std::size_t{2} * sw * sh);
  ASSERT_TRUE(corvane_grabber(live.h, block.data(), nullptr, block.size() - 40, kCorvaneRaw, 1, 0, 0, 0, 0));
  const auto* bh = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
  EXPECT_EQ(bh->biWidth, sw);
  EXPECT_EQ(bh->biHeight, sh);
  EXPECT_EQ(bh->biCompression, QUILMAR_FOURCC('R', 'G', 'G', 'B'));
  corvane_put_capture(live.h, kCorvaneRgb24);
}
