// Deep captures of a simulated 12-bit raw camera (VXJ909) through the live window and the engine,
// read back by outside readers: the RAW still as DNG by exiftool, dcraw and LibRaw, RGB48 through
// a window, TIFF and PNG (ImageMagick) and FITS (astropy), SER recordings by the test's own header reader; stills at
// a size other than the live one; and recordings that run into a file-size limit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/shell/main_frame.h"
#include "camera_sdk/include/quilmar.h"
#include "capture/capture_install.h"
#include "capture/capture_save.h"
#include "capture/video_tools.h"
#include "files/fits.h"
#include "files/metadata_store.h"
#include "kit/capture_choice.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "outside/corvane/engine.h"
#include "outside/fennick/fennick.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/capture/live_commands.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"
#include "views/open_save/install.h"
#include "views/open_save/save_dialog.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace fs = std::filesystem;

namespace {

// The deep model for the whole program: set before the engine looks for cameras.
struct DeepCameraEnv : ::testing::Environment {
  DeepCameraEnv() { setenv("ZORVIK_SIMCAM_PID", "1116", 1); }
};
const auto* const g_model = ::testing::AddGlobalTestEnvironment(new DeepCameraEnv);
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("capture_depth"));
using ktest::wait_for;

constexpr std::uint32_t kLiveIndex = 3;   // 1824 x 1216
constexpr std::uint32_t kStillIndex = 2;  // 2736 x 1824
constexpr int kSensorBits = 12;

std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int r = pclose(p);
    if (rc) *rc = r;
  }
  return out;
}
bool have(const char* tool) { return !run(std::string("command -v ") + tool).empty(); }

std::string cell_text(std::uint32_t code) {
  const char* c = reinterpret_cast<const char*>(&code);
  return std::string(c, 4);
}

std::uint32_t fourcc(const char* c) {
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

// The SDK's own demosaic, loaded as the engine loads it.
using DemosaicFn = void (*)(std::uint32_t, std::int32_t, std::int32_t, const void*, void*, std::uint8_t, std::uint8_t);
DemosaicFn sdk_demosaic() {
  static void* lib = dlopen("libquilmar.so", RTLD_NOW);
  return lib ? reinterpret_cast<DemosaicFn>(dlsym(lib, "Quilmar_deBayerV2")) : nullptr;
}

// A grab of the latest frame in a format, in a block of its own.
struct Grab {
  std::vector<std::uint8_t> block;
  CorvaneFrameInfo info{};
  const BITMAPINFOHEADER& h() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(block.data()); }
  const std::uint8_t* rows() const { return block.data() + 40; }
};
Grab grab(HCorvane c, int format) {
  int w = 0, h = 0;
  corvane_video_size(c, &w, &h);
  Grab g;
  g.block.resize(40 + static_cast<std::size_t>(((w * 48 + 31) / 32) * 4) * h);
  if (!corvane_grabber(c, g.block.data(), &g.info, g.block.size() - 40, format, 0, 0, 0, 0, 0)) g.block.clear();
  return g;
}

// Where a 24-bit grab is not the top 8 bits of a 48-bit grab's samples ("" when nowhere): the
// picture of one frame beside the samples of another.
std::string first_unlike(const Grab& deep, const Grab& shown) {
  const int w = deep.h().biWidth, ht = deep.h().biHeight;
  if (shown.block.empty() || shown.h().biWidth != w || shown.h().biHeight != ht) return "another size";
  const std::size_t stride48 = static_cast<std::size_t>(((w * 48 + 31) / 32) * 4);
  const std::size_t stride24 = static_cast<std::size_t>(((w * 24 + 31) / 32) * 4);
  for (int y = 0; y < ht; ++y) {
    const auto* s = reinterpret_cast<const std::uint16_t*>(deep.rows() + stride48 * y);
    const std::uint8_t* b = shown.rows() + stride24 * y;
    for (int x = 0; x < w * 3; ++x)
      if ((s[x] >> 8) != b[x])
        return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(s[x]) + " shown " +
               std::to_string(b[x]);
  }
  return {};
}

// Top-down raw samples of a RAW grab (unpadded bottom-up rows of two bytes).
std::vector<std::uint16_t> raw_top_down(const Grab& g) {
  const int w = g.h().biWidth, h = g.h().biHeight;
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(y) * w, g.rows() + static_cast<std::size_t>(h - 1 - y) * w * 2,
                static_cast<std::size_t>(w) * 2);
  return out;
}

// The 16-bit samples of a PGM ("P5", big-endian above 255).
bool read_pgm(const std::string& bytes, int& w, int& h, std::vector<std::uint16_t>& out) {
  int maxval = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval <= 255) return false;
  const std::size_t at = static_cast<std::size_t>(consumed) + 1;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (bytes.size() < at + 2 * n) return false;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint16_t>((std::uint8_t(bytes[at + 2 * i]) << 8) | std::uint8_t(bytes[at + 2 * i + 1]));
  return true;
}

// The mean red, green and blue of an 8-bit PPM ("P6"); all 0 when it is not one.
std::array<double, 3> ppm_means(const std::string& bytes) {
  int w = 0, h = 0, maxval = 0, consumed = 0;
  std::array<double, 3> m{};
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval != 255) return m;
  const std::size_t at = static_cast<std::size_t>(consumed) + 1, n = static_cast<std::size_t>(w) * h;
  if (bytes.size() < at + 3 * n) return m;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) m[c] += std::uint8_t(bytes[at + 3 * i + c]);
  for (double& v : m) v /= static_cast<double>(n);
  return m;
}

// The mean red, green and blue of a 24-bit grab (blue, green, red in memory).
std::array<double, 3> grab_means(const Grab& g) {
  const int w = g.h().biWidth, ht = std::abs(g.h().biHeight);
  const std::size_t stride = static_cast<std::size_t>(((w * 24 + 31) / 32) * 4);
  std::array<double, 3> m{};
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) m[2 - c] += g.rows()[stride * y + 3 * static_cast<std::size_t>(x) + c];
  for (double& v : m) v /= static_cast<double>(w) * ht;
  return m;
}

// SER read by hand: the header's fields, the frames and the trailer's times.
struct Ser {
  std::string file_id;
  std::int32_t color_id = -1, little_endian = -1;
  std::uint32_t width = 0, height = 0, depth = 0, frames = 0;
  std::uint64_t file_size = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t frame_bytes(int planes) const {
    return static_cast<std::size_t>(width) * height * planes * (depth > 8 ? 2 : 1);
  }
};
Ser read_ser(const fs::path& p) {
  Ser s;
  std::ifstream in(p, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (s.bytes.size() < 178) return s;
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, s.bytes.data() + at, 4);
    return v;
  };
  s.file_id.assign(reinterpret_cast<const char*>(s.bytes.data()), 14);
  s.color_id = i32(18);
  s.little_endian = i32(22);
  s.width = static_cast<std::uint32_t>(i32(26));
  s.height = static_cast<std::uint32_t>(i32(30));
  s.depth = static_cast<std::uint32_t>(i32(34));
  s.frames = static_cast<std::uint32_t>(i32(38));
  s.file_size = s.bytes.size();
  return s;
}

class CaptureDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(K_BINARY_DIR) / "test-config" / ("capture-depth-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void Start(bool astronomy) {
    // A message box would wait for a person: every one is kept and checked instead.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages.push_back(r.text.toStdString());
      return static_cast<int>(ui::IDOK);
    });
    kapp::IsAstronomyEdition = astronomy;
    marker_set_captureafter(0);  // 24-bit grabs without the engine's overlays, to compare
    store_.InitDefaults(astronomy);
    for (auto& e : store_.entries) e.enabled = 1;
    store_.Find(u"copyright").value = u"Kestrane tests";
    store_.Find(u"observer").value = u"Ada";
    set_metadata_store(&store_);
    kcap::install_capture();
    // The camera opens at the small live size (the SDK's stored choice), not at its full 5440 x 3648.
    kbase::Registry::instance().set_dword(kbase::Hive::CurrentUser, u"Software\\WENDMOR\\capi\\VXJ909", u"PreviewSize",
                                          kLiveIndex);
    const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(640, 480);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 1; })) << "no frames";
    h = frame->connection();
    // The small live size, and the camera's 12-bit raw transfer (what the bit-depth group sets).
    ASSERT_GE(corvane_set_esize(h, kLiveIndex, 0), 0);
    auto* cam = static_cast<IQuilmar*>(corvane_get_interface(h, nullptr));
    ASSERT_NE(cam, nullptr);
    EXPECT_GE(cam->put_Option(QUILMAR_OPTION_BITDEPTH, 1), 0);
    std::uint32_t bits = 0;
    ASSERT_GE(cam->get_RawFormat(&cell, &bits), 0);
    EXPECT_EQ(bits, static_cast<std::uint32_t>(kSensorBits));
    cam->Release();
    ASSERT_TRUE(wait_for([&] {
      int w = 0, ht = 0;
      return corvane_video_size(h, &w, &ht) && w == 1824 && ht == 1216 && frame->view()->frames_painted() >= 2;
    }));
  }
  void SetFormat(int format) {
    kapp::capture_choice().capture_format = [format] { return format; };
    corvane_put_capture(h, format);
    ASSERT_TRUE(wait_for([&] { return corvane_can_grabber(h, format) != 0; })) << "format " << format;
  }
  // The latest frame stays as it is from the moment the pause returns: grabs in two formats are of
  // one frame, however long after the pause they are made.
  void Pause() {
    ASSERT_EQ(corvane_set_state(h, kCorvaneStatePaused), 0);
    const auto at_pause = grab(h, kCorvaneRgb24).info.seq;
    ktest::pump(500);
    EXPECT_EQ(grab(h, kCorvaneRgb24).info.seq, at_pause) << "a frame landed after the pause";
  }
  void TearDown() override {
    EXPECT_TRUE(messages.empty()) << messages.front();
    ui::set_message_box_sink({});
    kapp::capture_choice().capture_format = {};
    kapp::capture_choice().still_size_differs = {};
    kviews::set_save_dialog_runner({});
    if (frame) frame->close();
    frame.reset();
    kviews::drain_capture_save_queue();
    set_metadata_store(nullptr);
    fs::remove_all(dir);
  }

  fs::path dir;
  std::vector<std::string> messages;
  MetadataStore store_;
  std::unique_ptr<kviews::CVideoFrame> frame;
  HCorvane h = nullptr;
  std::uint32_t cell = 0;  // the camera's raw FOURCC
};

using ktest::answer_save_as;
using ktest::run_command;

}  // namespace

TEST_F(CaptureDepth, ARawStillIsTheSdkMosaicAtItsDepthAndIsSavedAtOnceAsDngThatOutsideReadersAccept) {
  Start(false);
  // The live picture as the SDK processes it, with the camera's own white balance.
  const Grab processed = grab(h, kCorvaneRgb24);
  ASSERT_FALSE(processed.block.empty());
  EXPECT_FALSE(corvane_can_grabber(h, kCorvaneRaw)) << "RAW before the stream carries it";
  SetFormat(kCorvaneRaw);
  ASSERT_TRUE(frame->CanCapture());
  Pause();
  const Grab raw = grab(h, kCorvaneRaw), shown = grab(h, kCorvaneRgb24);
  ASSERT_FALSE(raw.block.empty());
  ASSERT_FALSE(shown.block.empty());
  ASSERT_EQ(raw.info.seq, shown.info.seq);
  EXPECT_EQ(raw.h().biBitCount, kSensorBits);
  EXPECT_EQ(raw.h().biCompression, cell);
  ASSERT_EQ(raw.h().biWidth, 1824);
  ASSERT_EQ(raw.h().biHeight, 1216);
  const std::vector<std::uint16_t> samples = raw_top_down(raw);
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_LT(*hi, 1u << kSensorBits);
  EXPECT_GT(*hi - *lo, 40u << (kSensorBits - 8)) << "the scene, not a flat frame";
  // The picture shown is the SDK's demosaic of exactly these samples.
  ASSERT_NE(sdk_demosaic(), nullptr);
  QImage mine(1824, 1216, QImage::Format_BGR888);
  sdk_demosaic()(cell, 1824, 1216, samples.data(), mine.bits(), kSensorBits, 24);
  int differ = 0;
  for (int y = 0; y < 1216; ++y)
    differ +=
        std::memcmp(mine.constScanLine(y), shown.rows() + static_cast<std::size_t>(1215 - y) * 1824 * 3, 1824 * 3) != 0;
  EXPECT_EQ(differ, 0);

  // With the camera's own white balance, a raw developer's camera balance gives the colours of the
  // processed live picture: a grey stays grey, not green.
  float as_shot_neutral[3] = {};
  {
    const fs::path as_shot = dir / "as-shot.dng";
    int asked_here = 0;
    answer_save_as(as_shot, &asked_here);
    frame->Capture();
    ASSERT_EQ(asked_here, 1);
    ASSERT_TRUE(fs::exists(as_shot));
    ASSERT_TRUE(have("dcraw_emu")) << "libraw-bin is not installed";
    run("dcraw_emu -w '" + as_shot.string() + "'");
    std::ifstream in(as_shot.string() + ".ppm", std::ios::binary);
    const std::array<double, 3> developed = ppm_means(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::array<double, 3> live = grab_means(processed);
    ASSERT_GT(developed[1], 0);
    ASSERT_GT(live[1], 0);
    for (const int c : {0, 2})
      EXPECT_NEAR(developed[c] / developed[1], live[c] / live[1], 0.06)
          << "channel " << c << ": developed " << developed[0] << " " << developed[1] << " " << developed[2]
          << ", live " << live[0] << " " << live[1] << " " << live[2];
    auto* c = static_cast<IQuilmar*>(corvane_get_interface(h, nullptr));
    ASSERT_TRUE(kcap::CameraWhiteNeutral(c, as_shot_neutral));
    c->Release();
  }

  // A white balance of its own, a fixed exposure and gain: the DNG must carry them.
  auto* cam = static_cast<IQuilmar*>(corvane_get_interface(h, nullptr));
  ASSERT_NE(cam, nullptr);
  ASSERT_GE(cam->put_TempTint(4200, 1150), 0);
  std::uint16_t gain = 0;
  std::uint32_t expo_us = 0;
  ASSERT_GE(cam->get_ExpoAGain(&gain), 0);
  ASSERT_GE(cam->get_RealExpoTime(&expo_us), 0);
  float neutral[3] = {};
  ASSERT_TRUE(kcap::CameraWhiteNeutral(cam, neutral));
  cam->Release();
  // A warmer white than the camera's own: red stands higher in the raw values of grey, blue lower.
  EXPECT_FLOAT_EQ(neutral[1], 1.0f);
  EXPECT_GT(neutral[0], as_shot_neutral[0]);
  EXPECT_LT(neutral[2], as_shot_neutral[2]);

  // Capture Image: no window, the Save As dialog at once, a DNG.
  const fs::path dng = dir / "raw.dng";
  int asked = 0;
  answer_save_as(dng, &asked);
  const std::size_t views_before = kviews::CVantorView::image_views().size();
  frame->Capture();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(kviews::CVantorView::image_views().size(), views_before);
  ASSERT_TRUE(fs::exists(dng));
  // Read back by the library itself.
  FennickInfo info{};
  info.decode_hint = kFennickDecodeRaw;
  const kimage::Dib back = fennick::open_file(dng, &info);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(info.format, kFennickDng);
  EXPECT_EQ(back.header()->biCompression, cell);
  EXPECT_EQ(back.header()->biBitCount, kSensorBits);
  EXPECT_EQ(std::memcmp(back.data() + 40, raw.rows(), samples.size() * 2), 0);

  ASSERT_TRUE(have("exiftool")) << "exiftool is not installed";
  const std::string tags =
      run("exiftool -s -DNGVersion -PhotometricInterpretation -CFARepeatPatternDim -CFAPattern2 "
          "-BitsPerSample -ImageWidth -ImageHeight -WhiteLevel -Copyright -Artist -Warning '" +
          dng.string() + "'");
  EXPECT_NE(tags.find("DNGVersion                      : 1.4.0.0"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Color Filter Array"), std::string::npos) << tags;
  EXPECT_NE(tags.find("CFARepeatPatternDim             : 2 2"), std::string::npos) << tags;
  EXPECT_NE(tags.find("BitsPerSample                   : 16"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ImageWidth                      : 1824"), std::string::npos) << tags;
  EXPECT_NE(tags.find("WhiteLevel                      : 4095"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Kestrane tests"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
  // dcraw in document mode gives the samples untouched: they are the SDK's, pixel for pixel.
  ASSERT_TRUE(have("dcraw")) << "dcraw is not installed";
  int w = 0, ht = 0;
  std::vector<std::uint16_t> decoded;
  ASSERT_TRUE(read_pgm(run("dcraw -D -4 -c '" + dng.string() + "' 2>/dev/null"), w, ht, decoded));
  ASSERT_EQ(w, 1824);
  ASSERT_EQ(ht, 1216);
  EXPECT_TRUE(decoded == samples);
  // LibRaw: a Bayer camera of that size with the pattern of the file.
  ASSERT_TRUE(have("raw-identify")) << "libraw-bin is not installed";
  const std::string id = run("raw-identify -v '" + dng.string() + "'");
  EXPECT_NE(id.find("Raw colors: 3"), std::string::npos) << id;
  EXPECT_NE(id.find("Image size:  1824 x 1216"), std::string::npos) << id;
  EXPECT_NE(id.find("Filter pattern: " + cell_text(cell)), std::string::npos) << id;

  // The camera's record in the DNG: exposure, gain as ISO (the camera's percent), its white balance.
  const std::string exif = run("exiftool -s -n -ExposureTime -ISO -AsShotNeutral '" + dng.string() + "'");
  double exposure = 0, neutral_read[3] = {};
  unsigned iso = 0;
  const auto field = [&](const char* name) {
    const std::size_t at = exif.find(name);
    return at == std::string::npos ? std::string() : exif.substr(exif.find(':', at) + 1);
  };
  EXPECT_EQ(std::sscanf(field("ExposureTime").c_str(), "%lf", &exposure), 1) << exif;
  EXPECT_EQ(std::sscanf(field("ISO").c_str(), "%u", &iso), 1) << exif;
  EXPECT_EQ(
      std::sscanf(field("AsShotNeutral").c_str(), "%lf %lf %lf", &neutral_read[0], &neutral_read[1], &neutral_read[2]),
      3)
      << exif;
  EXPECT_NEAR(exposure, expo_us / 1e6, expo_us / 1e6 * 1e-3);
  EXPECT_EQ(iso, gain);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(neutral_read[c], neutral[c], 1e-3) << c;
  // dcraw sees the same: the shutter, the ISO, and camera multipliers that undo the neutral.
  const std::string said = run("dcraw -i -v '" + dng.string() + "'");
  double shutter_den = 0, mul[3] = {};
  unsigned dcraw_iso = 0;
  const std::size_t sh = said.find("Shutter: 1/"), is = said.find("ISO speed: "), cm = said.find("Camera multipliers:");
  ASSERT_NE(sh, std::string::npos) << said;
  ASSERT_NE(is, std::string::npos) << said;
  ASSERT_NE(cm, std::string::npos) << said;
  std::sscanf(said.c_str() + sh, "Shutter: 1/%lf", &shutter_den);
  std::sscanf(said.c_str() + is, "ISO speed: %u", &dcraw_iso);
  std::sscanf(said.c_str() + cm, "Camera multipliers: %lf %lf %lf", &mul[0], &mul[1], &mul[2]);
  EXPECT_NEAR(shutter_den, 1e6 / expo_us, 1e6 / expo_us * 0.01) << said;
  EXPECT_EQ(dcraw_iso, gain) << said;
  ASSERT_GT(mul[1], 0) << said;
  EXPECT_NEAR(mul[0] / mul[1], 1 / neutral[0], 0.01) << said;
  EXPECT_NEAR(mul[2] / mul[1], 1 / neutral[2], 0.01) << said;

  // The time-lapse saves its RAW pictures as DNG too.
  auto& st = kbase::SettingsStore::instance();
  st.WriteProfileString(u"Auto", u"Path", kbase::path_to_u16(dir / "micro"));
  st.WriteProfileInt(u"Auto", u"Subdir", 0);
  st.WriteProfileInt(u"Auto", u"CaptureAll", 1);
  st.WriteProfileInt(u"Auto", u"Limit", 1);
  st.WriteProfileInt(u"Auto", u"Times", 2);
  corvane_set_state(h, kCorvaneStateRunning);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDOK); });
  frame->ToggleAutoCapture();
  ui::Dialog::set_modal_runner({});
  ASSERT_TRUE(wait_for([&] { return !frame->auto_capture_running(); }));
  kviews::drain_capture_save_queue();
  std::vector<fs::path> dngs;
  for (const auto& e : fs::recursive_directory_iterator(dir / "micro"))
    if (e.path().extension() == ".dng") dngs.push_back(e.path());
  ASSERT_EQ(dngs.size(), 2u);
  for (const fs::path& p : dngs) {
    const std::string t = run("exiftool -s -DNGVersion -BitsPerSample '" + p.string() + "'");
    EXPECT_NE(t.find("1.4.0.0"), std::string::npos) << t;
  }
}

TEST_F(CaptureDepth, ARawStillOfTheAstronomyEditionIsSavedAtOnceAsAFitsMosaic) {
  Start(true);
  SetFormat(kCorvaneRaw);
  Pause();
  // The FITS save dialog: FITS and all files, ".fit" by default, at the mosaic's depth.
  const fs::path fit = dir / "raw.fits";
  int asked = 0;
  std::vector<std::string> filters;
  std::string default_ext;
  int depth = 0;
  kviews::set_save_dialog_runner([&](kviews::SaveDialogModel& m, QString& path, QWidget*) {
    ++asked;
    for (const auto& f : m.filters()) filters.push_back(f.patterns.toStdString());
    m.OnTypeChange(m.filter_index, QString());
    default_ext = m.default_ext.toStdString();
    depth = m.bits_per_channel;
    path = QString::fromStdString(fit.string());
    return true;
  });
  frame->Capture();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(filters, (std::vector<std::string>{"*.fit;*.fits", "*.*"}));
  EXPECT_EQ(default_ext, "fit");
  EXPECT_EQ(depth, kSensorBits);
  ASSERT_TRUE(fs::exists(fit));
  const Grab raw = grab(h, kCorvaneRaw);
  ASSERT_FALSE(raw.block.empty());
  std::uint64_t sum = 0;
  for (std::uint16_t v : raw_top_down(raw)) sum += v;
  ASSERT_TRUE(have("/usr/bin/python3"));
  // astropy: a 16-bit mosaic of the frame's size whose samples are the raw ones (stretched to 16
  // bits by the FitsStretch default: their low four bits repeat nothing, they are zero).
  const std::string py = run("/usr/bin/python3 -c \"from astropy.io import fits; h=fits.open('" + fit.string() +
                             "'); d=h[0].data.astype('int64'); print(h[0].header['BITPIX'], d.shape, "
                             "h[0].header.get('BAYERPAT'), int((d % 16).max()), int((d // 16).sum()))\"");
  EXPECT_EQ(py, "16 (1216, 1824) " + cell_text(cell) + " 0 " + std::to_string(sum) + "\n");
}

TEST_F(CaptureDepth, Rgb48CarriesTheCamerasSixteenBitSamplesIntoWindowsTiffPngAndFits) {
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(129));
  kviews::install_image_windows();
  kviews::install_open_save();
  Start(false);
  SetFormat(kCorvaneRgb48);
  Pause();
  const Grab deep = grab(h, kCorvaneRgb48), shown = grab(h, kCorvaneRgb24);
  ASSERT_FALSE(deep.block.empty());
  ASSERT_EQ(deep.info.seq, shown.info.seq);
  EXPECT_EQ(deep.h().biBitCount, 48);
  const int w = deep.h().biWidth, ht = deep.h().biHeight;
  const std::size_t stride48 = static_cast<std::size_t>(((w * 48 + 31) / 32) * 4);
  bool all_repeat = true, any_not_257 = false;
  for (int y = 0; y < ht; ++y) {
    const auto* s = reinterpret_cast<const std::uint16_t*>(deep.rows() + stride48 * y);
    for (int x = 0; x < w * 3; ++x) {
      // Twelve real bits stretched to sixteen: the top four repeat in the low four.
      all_repeat &= (s[x] >> 12) == (s[x] & 0xF);
      any_not_257 |= (s[x] >> 8) != (s[x] & 0xFF);
    }
  }
  EXPECT_TRUE(all_repeat);
  EXPECT_EQ(first_unlike(deep, shown), "");
  EXPECT_TRUE(any_not_257) << "8-bit samples times 257";

  // A window of 48 bits.
  frame->Capture();
  ASSERT_EQ(kviews::CVantorView::image_views().size(), 1u);
  const kimage::Dib* in_window = kviews::CVantorView::image_views().front()->image();
  ASSERT_NE(in_window, nullptr);
  EXPECT_EQ(in_window->bit_count(), 48u);
  EXPECT_EQ(std::memcmp(in_window->data() + 40, deep.rows(), stride48 * ht), 0);

  kimage::Dib dib = kimage::Dib::allocate(deep.block.size());
  std::memcpy(dib.data(), deep.block.data(), deep.block.size());
  for (const char* ext : {"tif", "png"}) {
    SCOPED_TRACE(ext);
    const fs::path p = dir / (std::string("deep.") + ext);
    FennickInfo info{};
    info.format = Fennick_GetExtFmt(kbase::path_to_u16(p.extension()).c_str());
    ASSERT_TRUE(Fennick_Save(kbase::path_to_u16(p).c_str(), dib.data(), &info));
    // ImageMagick's samples: R, G, B of 16 bits, top row first.
    ASSERT_TRUE(have("convert"));
    const std::string rgb = run("convert '" + p.string() + "' -depth 16 -endian LSB rgb:- 2>/dev/null");
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w) * ht * 6);
    int wrong = 0;
    for (int y = 0; y < ht; ++y) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(deep.rows() + stride48 * (ht - 1 - y));
      const auto* r = reinterpret_cast<const std::uint16_t*>(rgb.data()) + static_cast<std::size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x)
        wrong += r[3 * x] != s[3 * x + 2] || r[3 * x + 1] != s[3 * x + 1] || r[3 * x + 2] != s[3 * x];
    }
    EXPECT_EQ(wrong, 0);
  }
  if (have("exiftool")) {
    const std::string bits = run("exiftool -s -BitsPerSample '" + (dir / "deep.tif").string() + "'");
    EXPECT_NE(bits.find("16 16 16"), std::string::npos) << bits;
  }
  const fs::path fit = dir / "deep.fits";
  FitsWriteArgs args;
  args.stretch = 0;
  ASSERT_EQ(WriteFitsImage(fit, dib, args, false), 0);
  std::uint64_t sums[3] = {};
  for (int y = 0; y < ht; ++y) {
    const auto* s = reinterpret_cast<const std::uint16_t*>(deep.rows() + stride48 * y);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) sums[k] += s[3 * x + k];
  }
  const std::string py = run("/usr/bin/python3 -c \"from astropy.io import fits; d=fits.open('" + fit.string() +
                             "')[0].data.astype('int64'); print(d.shape, int(((d >> 12) != (d & 15)).sum()), "
                             "sorted(int(d[k].sum()) for k in range(3)))\"");
  std::vector<std::uint64_t> want(sums, sums + 3);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(py, "(3, " + std::to_string(ht) + ", " + std::to_string(w) + ") 0 [" + std::to_string(want[0]) + ", " +
                    std::to_string(want[1]) + ", " + std::to_string(want[2]) + "]\n");
  frame->close();
  frame.reset();
  mf.reset();
}

// While frames keep landing, a 48-bit and a 24-bit grab that carry one frame number are of one
// frame: its picture and its own samples. The camera numbers no frames, so the engine does.
TEST_F(CaptureDepth, GrabsThatCarryOneFrameNumberAreOfOneFrameWhileFramesLand) {
  Start(false);
  SetFormat(kCorvaneRgb48);
  // Frames a quarter of a second apart: most pairs of grabs fall within one frame, some straddle one
  // landing. On a busy machine a pair of grabs can take longer than that, and then no pair would fall
  // within one frame: the frames are made slower than the slowest pair.
  auto cam = static_cast<HQuilmar>(corvane_get_interface(h, nullptr));
  ASSERT_NE(cam, nullptr);
  cam->put_AutoExpoEnable(0);
  int expo_us = 250000;
  ASSERT_GE(cam->put_ExpoTime(expo_us), 0);
  std::set<std::uint32_t> numbers;
  int pairs = 0;
  QElapsedTimer t, pair_time;
  t.start();
  while ((numbers.size() < 4 || pairs < 3) && t.elapsed() < ktest::scaled_ms(60000)) {
    pair_time.start();
    const Grab deep = grab(h, kCorvaneRgb48), shown = grab(h, kCorvaneRgb24);
    const int pair_us = static_cast<int>(pair_time.nsecsElapsed() / 1000);
    ASSERT_FALSE(deep.block.empty());
    ASSERT_FALSE(shown.block.empty());
    numbers.insert(deep.info.seq);
    numbers.insert(shown.info.seq);
    if (deep.info.seq == shown.info.seq) {
      ++pairs;
      EXPECT_EQ(first_unlike(deep, shown), "") << "frame " << deep.info.seq;
    }
    if (pair_us * 4 > expo_us && expo_us < 2000000) {
      expo_us = std::min(2000000, pair_us * 4);
      ASSERT_GE(cam->put_ExpoTime(expo_us), 0);
    }
    ktest::pump(10);
  }
  EXPECT_GE(numbers.size(), 4u) << "the frames that landed carried one number";
  EXPECT_GE(pairs, 3);
}

TEST_F(CaptureDepth, SerRecordingsKeepTheCaptureFormatsDepthLayoutAndFrameTimes) {
  Start(true);
  // Every picture the engine showed while recording, to match the recorded samples against.
  struct Shown {
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> frames;
  } shown;
  corvane_stitchedf(
      h,
      [](void* ctx, std::intptr_t a, std::intptr_t b, std::intptr_t c, int stride) -> int {
        auto* s = static_cast<Shown*>(ctx);
        const auto* px = reinterpret_cast<const std::uint8_t*>(a);
        const int w = static_cast<int>(b), ht = static_cast<int>(c);
        std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * 3 * ht);
        for (int y = 0; y < ht; ++y)
          std::memcpy(f.data() + static_cast<std::size_t>(y) * w * 3, px + static_cast<std::size_t>(y) * stride,
                      static_cast<std::size_t>(w) * 3);
        std::lock_guard l(s->m);
        if (s->frames.size() < 40) s->frames.push_back(std::move(f));
        return 0;
      },
      &shown);
  const std::map<std::uint32_t, std::int32_t> cells = {
      {fourcc("RGGB"), 8}, {fourcc("GRBG"), 9}, {fourcc("GBRG"), 10}, {fourcc("BGGR"), 11}};
  struct Case {
    int format;
    std::int32_t color_id;
    std::uint32_t depth;
    int planes;
  };
  for (const Case& c : {Case{kCorvaneRaw, cells.at(cell), kSensorBits, 1}, Case{kCorvaneRgb48, 101, kSensorBits, 3},
                        Case{kCorvaneRgb24, 101, 8, 3}}) {
    SCOPED_TRACE(c.format);
    SetFormat(c.format);
    {
      std::lock_guard l(shown.m);
      shown.frames.clear();
    }
    const fs::path p = dir / ("rec" + std::to_string(c.format) + ".ser");
    ASSERT_EQ(corvane_start_capture_astro(h, kbase::path_to_u16(p).c_str(), 4, 0), 0);
    ASSERT_TRUE(wait_for([&] { return !corvane_fcapturing(h); }, 30000));
    const Ser s = read_ser(p);
    EXPECT_EQ(s.file_id, "LUCAM-RECORDER");
    EXPECT_EQ(s.color_id, c.color_id);
    EXPECT_EQ(s.little_endian, 0);  // the readers in use take 0 for little-endian samples
    EXPECT_EQ(s.width, 1824u);
    EXPECT_EQ(s.height, 1216u);
    EXPECT_EQ(s.depth, c.depth);
    ASSERT_EQ(s.frames, 4u);
    const std::size_t fb = s.frame_bytes(c.planes);
    ASSERT_EQ(s.file_size, 178 + 4 * fb + 4 * 8) << "frames and the trailer's times";
    std::uint64_t last = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint64_t t = 0;
      std::memcpy(&t, s.bytes.data() + 178 + 4 * fb + 8 * i, 8);
      EXPECT_GT(t, last);
      last = t;
    }
    if (c.format != kCorvaneRaw) continue;
    // Each recorded mosaic is one the SDK delivered: its demosaic is a picture the engine showed.
    std::lock_guard l(shown.m);
    std::set<int> matched;
    for (int i = 0; i < 4; ++i) {
      const auto* frame_samples = reinterpret_cast<const std::uint16_t*>(s.bytes.data() + 178 + fb * i);
      EXPECT_LT(*std::max_element(frame_samples, frame_samples + fb / 2), 1u << kSensorBits);
      std::vector<std::uint8_t> bgr(static_cast<std::size_t>(1824) * 3 * 1216);
      sdk_demosaic()(cell, 1824, 1216, frame_samples, bgr.data(), kSensorBits, 24);
      for (std::size_t k = 0; k < shown.frames.size(); ++k)
        if (shown.frames[k] == bgr) matched.insert(i);
    }
    EXPECT_EQ(matched.size(), 4u);
  }
  corvane_stitchedf(h, nullptr, nullptr);
}

TEST_F(CaptureDepth, SnapAtAStillSizeOtherThanTheLiveSizeGivesTheStillAtItsSize) {
  Start(false);
  kapp::capture_choice().still_size_differs = [] { return true; };
  for (const auto& [index, w, ht] : {std::tuple{kStillIndex, 2736, 1824}, std::tuple{kLiveIndex, 1824, 1216}}) {
    SCOPED_TRACE(index);
    ASSERT_GE(corvane_set_esize(h, index, 1), 0);
    const fs::path p = dir / ("still" + std::to_string(index) + ".png");
    int asked = 0;
    answer_save_as(p, &asked);
    ASSERT_TRUE(frame->TakesStills());
    ASSERT_TRUE(run_command(*frame, kviews::cmd::kFileSaveAs));
    ASSERT_TRUE(wait_for([&] { return !frame->still_busy(); }, 10000));
    EXPECT_EQ(asked, 1);
    const QImage saved(QString::fromStdString(p.string()));
    EXPECT_EQ(saved.size(), QSize(w, ht));
  }
  // A deep still of another size fills its picture with 48-bit rows: its two halves look alike
  // (24-bit rows read as 48 gave a glaring upper half and a black lower one).
  SetFormat(kCorvaneRgb48);
  ASSERT_GE(corvane_set_esize(h, kStillIndex, 1), 0);
  const fs::path deep = dir / "deep-still.tif";
  int asked = 0;
  answer_save_as(deep, &asked);
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kFileSaveAs));
  ASSERT_TRUE(wait_for([&] { return !frame->still_busy(); }, 10000));
  ASSERT_EQ(asked, 1);
  ASSERT_TRUE(have("convert")) << "ImageMagick is not installed";
  const std::string halves =
      run("convert '" + deep.string() + "' -crop 100%x50% -format '%w %h %z %[fx:mean]\n' info:");
  int hw[2] = {}, hh[2] = {}, depth[2] = {};
  double mean[2] = {};
  ASSERT_EQ(std::sscanf(halves.c_str(), "%d %d %d %lf %d %d %d %lf", &hw[0], &hh[0], &depth[0], &mean[0], &hw[1],
                        &hh[1], &depth[1], &mean[1]),
            8)
      << halves;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hw[i], 2736) << halves;
    EXPECT_EQ(hh[i], 912) << halves;
    EXPECT_EQ(depth[i], 16) << halves;
    EXPECT_GT(mean[i], 0.05) << halves;
    EXPECT_LT(mean[i], 0.95) << halves;
  }
  EXPECT_NEAR(mean[0], mean[1], 0.25 * std::max(mean[0], mean[1])) << halves;
}

// A long exposure with a still size other than the live size: the still waits for the exposures it
// needs and comes, without "did not deliver"; the live picture runs on afterwards.
TEST_F(CaptureDepth, ALongExposureStillAtAnotherSizeWaitsForItsExposure) {
  Start(false);
  kapp::capture_choice().still_size_differs = [] { return true; };
  auto* cam = static_cast<IQuilmar*>(corvane_get_interface(h, nullptr));
  ASSERT_NE(cam, nullptr);
  cam->put_AutoExpoEnable(0);
  constexpr std::uint32_t kLongUs = 6000000;
  ASSERT_GE(cam->put_ExpoTime(kLongUs), 0);
  ASSERT_GE(corvane_set_esize(h, kStillIndex, 1), 0);
  const fs::path p = dir / "long.png";
  int asked = 0;
  answer_save_as(p, &asked);
  ASSERT_TRUE(frame->TakesStills());
  ASSERT_TRUE(run_command(*frame, kviews::cmd::kFileSaveAs));
  ASSERT_TRUE(frame->still_busy());
  ASSERT_TRUE(wait_for([&] { return !frame->still_busy(); }, 120000));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(QImage(QString::fromStdString(p.string())).size(), QSize(2736, 1824));
  // Back at a short exposure the live frames come again at the live size.
  ASSERT_GE(cam->put_ExpoTime(10000), 0);
  cam->Release();
  const std::uint64_t painted = frame->view()->frames_painted();
  EXPECT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= painted + 3; }, 60000));
  EXPECT_EQ(asked, 1);  // and nothing was asked again
}

namespace {
// In a child process under a file-size limit (SIGXFSZ ignored, so writes fail with EFBIG): a
// recording of noise until it fails. Exit 0: the failure was reported as a full disk, 1: it
// reported success, 2: another failure.
int record_under_limit(const fs::path& path, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    int result = 0;
    auto rec = corvane::make_recorder(path.string(), 320, 240, 25, {}, &result);
    if (!rec) _exit(result == kCorvaneDiskFull ? 0 : 2);
    QImage im(320, 240, QImage::Format_BGR888);
    std::mt19937 gen(7);
    int failed = 0;
    for (int i = 0; i < 100 && !failed; ++i) {
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 960; ++x) im.scanLine(y)[x] = static_cast<uchar>(gen());
      failed = rec->write(im, static_cast<std::uint64_t>(i) * 40000);
    }
    const int fin = rec->finish();
    const int reported = failed ? failed : fin;
    _exit(reported == kCorvaneDiskFull ? 0 : reported == 0 ? 1 : 2);
  }
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(CaptureDepth, ARecordingThatCannotBeFinishedReportsItForEveryContainer) {
  for (const char* ext : {".ser", ".mp4", ".mkv", ".mov", ".avi"})
    for (const rlim_t limit : {rlim_t{4096}, rlim_t{256 * 1024}}) {
      SCOPED_TRACE(std::string(ext) + " " + std::to_string(limit));
      const fs::path p = dir / (std::string("limit") + std::to_string(limit) + ext);
      EXPECT_EQ(record_under_limit(p, limit), 0);
      EXPECT_LE(fs::file_size(p), limit);
      if (std::string(ext) == ".ser") {
        // What was written stays a whole file: the header counts the frames it holds.
        const Ser s = read_ser(p);
        const std::uint64_t frames = 178 + std::uint64_t{s.frames} * s.frame_bytes(3);
        EXPECT_TRUE(s.file_size == frames || s.file_size == frames + 8 * s.frames)
            << "the trailer is whole or not there";
      }
    }
}

namespace {
// A BMP file of w x h at 24 or 32 bits whose pixel (x, y) (top row first) is px(x, y).
std::vector<std::uint8_t> bmp_file(int w, int h, int bits,
                                   const std::function<std::array<std::uint8_t, 4>(int, int)>& px) {
  const std::size_t stride = static_cast<std::size_t>((w * bits + 31) / 32 * 4);
  std::vector<std::uint8_t> f(14 + 40 + stride * h);
  f[0] = 'B';
  f[1] = 'M';
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = static_cast<std::uint16_t>(bits);
  std::memcpy(f.data() + 14, &hd, sizeof hd);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto p = px(x, h - 1 - y);  // rows bottom-up
      std::memcpy(f.data() + 54 + stride * y + static_cast<std::size_t>(x) * (bits / 8), p.data(), bits / 8);
    }
  return f;
}
}  // namespace

TEST(VideoTools, AWatermarkOfA24BitFileKeysItsTopLeftColourOutAndRefusesWhatItCannotRead) {
  // Black at the top left: every black pixel goes transparent, the rest stays opaque.
  const auto file = bmp_file(3, 2, 24, [](int x, int y) {
    return x == 1 && y == 1 ? std::array<std::uint8_t, 4>{10, 20, 30, 0} : std::array<std::uint8_t, 4>{};
  });
  int error = -1;
  const std::vector<std::uint8_t> w = kcap::watermark_from_bmp(file, &error);
  ASSERT_EQ(error, kcap::kWatermarkOk);
  ASSERT_EQ(w.size(), 40u + 3 * 2 * 4);
  BITMAPINFOHEADER hd;
  std::memcpy(&hd, w.data(), 40);
  EXPECT_EQ(hd.biBitCount, 32);
  int opaque = 0;
  for (int i = 0; i < 6; ++i) opaque += w[40 + 4 * i + 3] == 255;
  EXPECT_EQ(opaque, 1);
  EXPECT_EQ(w[40 + 4 * 1 + 0], 10);  // (1, 1) is the first stored row's second pixel
  EXPECT_EQ(w[40 + 4 * 1 + 3], 255);
  // A 32-bit file goes as it is.
  const auto f32 = bmp_file(2, 2, 32, [](int, int) { return std::array<std::uint8_t, 4>{1, 2, 3, 128}; });
  EXPECT_EQ(kcap::watermark_from_bmp(f32, &error), std::vector<std::uint8_t>(f32.begin() + 14, f32.end()));
  struct Bad {
    const char* what;
    std::vector<std::uint8_t> file;
    int error;
  };
  auto cut = file;
  cut.resize(cut.size() - 3);
  auto reserved = file;
  reserved[6] = 1;
  auto deep = file;
  deep[14 + 14] = 8;  // biBitCount
  for (const Bad& b :
       {Bad{"empty", {}, kcap::kWatermarkBadFile}, Bad{"cut short", cut, kcap::kWatermarkBadFile},
        Bad{"reserved words", reserved, kcap::kWatermarkBadFile}, Bad{"8 bits", deep, kcap::kWatermarkWrongDepth}}) {
    SCOPED_TRACE(b.what);
    EXPECT_TRUE(kcap::watermark_from_bmp(b.file, &error).empty());
    EXPECT_EQ(error, b.error);
  }
}

TEST_F(CaptureDepth, TheAstronomyReticleCentreIsKeptForTheNextLiveView) {
  Start(true);
  frame->view()->set_overlay_centre(QPoint(300, 200));
  frame->close();
  frame.reset();
  auto& store = kbase::SettingsStore::instance();
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"ptxDrawCrossCircle", -1), 300);
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"ptyDrawCrossCircle", -1), 200);
  Start(true);
  EXPECT_EQ(frame->view()->overlay_centre(), QPoint(300, 200));
  // A centre the live frame cannot hold is not taken: beyond even the full sensor's 5440 columns,
  // which the view may still show for a moment before the smaller live size reaches it.
  store.WriteProfileInt(u"Settings", u"ptxDrawCrossCircle", 6000);
  frame->close();
  frame.reset();
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"ptxDrawCrossCircle", -1), 300) << "the view wrote its own centre";
  store.WriteProfileInt(u"Settings", u"ptxDrawCrossCircle", 6000);
  Start(true);
  EXPECT_EQ(frame->view()->overlay_centre(), QPoint(-1, -1));
}
