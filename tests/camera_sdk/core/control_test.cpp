// Exposure, auto exposure, balances, options and presets through the C API on the simulated VXH808.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

struct Frames {
  std::mutex m;
  std::condition_variable cv;
  std::size_t n = 0;
  double mean = 0;  // of the last frame
  HQuilmar h = nullptr;
  std::atomic<HRESULT> fromCallback{S_OK};
  std::atomic<bool> askFromCallback{false};
  template <class Pred>
  bool wait(Pred p, std::chrono::milliseconds limit = 20000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, ktest::scaled(limit), [&] { return p(*this); });
  }
};

void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  auto* f = static_cast<Frames*>(ctx);
  if (!data) return;
  if (f->askFromCallback.exchange(false)) f->fromCallback = Quilmar_put_Option(f->h, QUILMAR_OPTION_TRIGGER, 1);
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t bytes = (info->width * 3 + 3) / 4 * 4 * info->height;
  double sum = 0;
  for (std::size_t i = 0; i < bytes; i += 97) sum += p[i];
  std::lock_guard l(f->m);
  f->mean = sum / static_cast<double>((bytes + 96) / 97);
  ++f->n;
  f->cv.notify_all();
}

class Control : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = open_small_vxh808();
    ASSERT_NE(h_, nullptr);
    frames_.h = h_;
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  void start() {
    ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &frames_), S_OK);
    ASSERT_TRUE(frames_.wait([](Frames& f) { return f.n >= 2; }));
  }
  HQuilmar h_ = nullptr;
  Frames frames_;
};

TEST_F(Control, ExposureAndGainSetReadBack) {
  start();
  uint32_t tmin = 0, tmax = 0, tdef = 0;
  uint16_t gmin = 0, gmax = 0, gdef = 0;
  ASSERT_EQ(Quilmar_get_ExpTimeRange(h_, &tmin, &tmax, &tdef), S_OK);
  ASSERT_EQ(Quilmar_get_ExpoAGainRange(h_, &gmin, &gmax, &gdef), S_OK);
  ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 0), S_OK);
  // Each setting in range reads back; one past the range is refused.
  auto sweep = [](auto put, auto get, auto lo, auto hi) {
    using V = decltype(lo);
    for (const V v : {lo, static_cast<V>((lo + hi) / 2), hi}) {
      SCOPED_TRACE(v);
      EXPECT_EQ(put(v), S_OK);
      V back{};
      EXPECT_EQ(get(&back), S_OK);
      EXPECT_EQ(back, v);
    }
    EXPECT_EQ(put(static_cast<V>(hi + 1)), E_INVALIDARG);
  };
  sweep([&](uint32_t v) { return Quilmar_put_ExpoTime(h_, v); },
        [&](uint32_t* v) { return Quilmar_get_ExpoTime(h_, v); }, tmin, tmax);
  sweep([&](uint16_t v) { return Quilmar_put_ExpoAGain(h_, v); },
        [&](uint16_t* v) { return Quilmar_get_ExpoAGain(h_, v); }, gmin, gmax);
  struct {
    uint16_t target;
    HRESULT hr;
  } targets[] = {{16, S_OK}, {220, S_OK}, {15, E_INVALIDARG}, {221, E_INVALIDARG}, {120, S_OK}};
  for (const auto& c : targets) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Quilmar_put_AutoExpoTarget(h_, c.target), c.hr);
  }
  uint16_t target = 0;
  EXPECT_EQ(Quilmar_get_AutoExpoTarget(h_, &target), S_OK);
  EXPECT_EQ(target, 120);
  EXPECT_EQ(Quilmar_put_HZ(h_, 3), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_HZ(h_, 1), S_OK);
  int32_t hz = -1;
  EXPECT_EQ(Quilmar_get_HZ(h_, &hz), S_OK);
  EXPECT_TRUE(hz == 1 || hz == 2);
  EXPECT_EQ(Quilmar_get_ExpoTime(h_, nullptr), E_POINTER);
  EXPECT_EQ(Quilmar_put_MaxAutoExpoTimeAGain(h_, 100000, 300), S_OK);
  uint32_t maxT = 0;
  uint16_t maxG = 0;
  EXPECT_EQ(Quilmar_get_MaxAutoExpoTimeAGain(h_, &maxT, &maxG), S_OK);
  EXPECT_GT(maxT, 0u);
  EXPECT_GT(maxG, 0u);
}

TEST_F(Control, LevelRangesAndRealTime) {
  start();
  const uint16_t low[4] = {10, 20, 30, 40}, high[4] = {0x1F0, 0xF0, 0xE0, 0xD0};  // only the low byte counts
  ASSERT_EQ(Quilmar_put_LevelRange(h_, low, high), S_OK);
  uint16_t l[4] = {}, hi[4] = {};
  ASSERT_EQ(Quilmar_get_LevelRange(h_, l, hi), S_OK);
  EXPECT_EQ(l[2], 30);
  EXPECT_EQ(hi[0], 0xF0);
  EXPECT_EQ(Quilmar_put_LevelRange(h_, nullptr, high), E_POINTER);
  struct {
    QuilmarRect r;
    HRESULT hr;
  } rects[] = {{{0, 0, 64, 64}, S_OK},
               {{2, 0, 66, 64}, E_INVALIDARG},
               {{0, 0, 62, 64}, E_INVALIDARG},
               {{0, 0, 4000, 64}, E_INVALIDARG}};
  for (const auto& c : rects) {
    SCOPED_TRACE(c.r.left * 1000 + c.r.right);
    EXPECT_EQ(Quilmar_put_LevelRangeV2(h_, 0, &c.r, low, high), c.hr);
  }
  EXPECT_EQ(Quilmar_put_RealTime(h_, 3), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_RealTime(h_, 2), S_OK);
  int32_t rt = 0;
  EXPECT_EQ(Quilmar_get_RealTime(h_, &rt), S_OK);
  EXPECT_EQ(rt, 2);
  EXPECT_EQ(Quilmar_put_RealTime(h_, 0), S_OK);
}

// The controller on the running stream moves the exposure until the picture reaches the target.
TEST_F(Control, AutoExposureLimitsStartAtTheModelDefaults) {
  // 350 ms and 5x at most, 10 ms and 1x at least, before anything is set.
  uint32_t maxT = 0, minT = 0;
  uint16_t maxG = 0, minG = 0;
  ASSERT_EQ(Quilmar_get_MaxAutoExpoTimeAGain(h_, &maxT, &maxG), S_OK);
  ASSERT_EQ(Quilmar_get_MinAutoExpoTimeAGain(h_, &minT, &minG), S_OK);
  EXPECT_EQ(maxT, 350000u);
  EXPECT_EQ(maxG, 500u);
  EXPECT_EQ(minT, 10000u);
  EXPECT_EQ(minG, 100u);
}

TEST_F(Control, AutoExposureBringsTheFrameToItsTarget) {
  start();
  ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 0), S_OK);
  ASSERT_EQ(Quilmar_put_ExpoAGain(h_, 100), S_OK);
  ASSERT_EQ(Quilmar_put_ExpoTime(h_, 1000), S_OK);
  std::this_thread::sleep_for(400ms);
  uint32_t before = 0;
  ASSERT_EQ(Quilmar_get_ExpoTime(h_, &before), S_OK);
  std::atomic<int> expoEvents{0};
  ASSERT_EQ(Quilmar_put_ExpoCallback(
                h_, [](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &expoEvents),
            S_OK);
  ASSERT_EQ(Quilmar_put_AutoExpoTarget(h_, 120), S_OK);
  ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 1), S_OK);
  int32_t on = 0;
  EXPECT_EQ(Quilmar_get_AutoExpoEnable(h_, &on), S_OK);
  EXPECT_EQ(on, 1);
  const auto end = std::chrono::steady_clock::now() + ktest::scaled(15s);
  uint32_t after = before;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    Quilmar_get_ExpoTime(h_, &after);
    std::lock_guard l(frames_.m);
    if (after > before * 2 && frames_.mean > 60) break;
  }
  EXPECT_GT(after, before * 2);
  EXPECT_GT(expoEvents.load(), 0);
  std::lock_guard l(frames_.m);
  EXPECT_GT(frames_.mean, 60.0);
}

// One-push balances need a running stream and call their completion once from a frame.
TEST_F(Control, OnePushBalancesCompleteFromTheStream) {
  struct Done {
    std::atomic<int> gain{0}, black{0};
  } done;
  auto tt = [](int32_t, int32_t, void*) {};
  auto wb = [](const int32_t*, void* c) { ++static_cast<Done*>(c)->gain; };
  auto bb = [](const uint16_t*, void* c) { ++static_cast<Done*>(c)->black; };
  EXPECT_EQ(Quilmar_AwbOnce(h_, tt, &done), E_UNEXPECTED);
  EXPECT_EQ(Quilmar_AbbOnce(h_, bb, &done), E_UNEXPECTED);
  EXPECT_EQ(Quilmar_FfcOnce(h_), E_UNEXPECTED);
  EXPECT_EQ(Quilmar_GetHistogram(h_, nullptr, nullptr), E_UNEXPECTED);
  start();
  EXPECT_EQ(Quilmar_AwbOnce(h_, tt, &done), E_NOTIMPL);  // the model balances by RGB gains
  EXPECT_EQ(Quilmar_AwbInit(h_, wb, &done), S_OK);
  EXPECT_EQ(Quilmar_AbbOnce(h_, bb, &done), S_OK);
  const auto end = std::chrono::steady_clock::now() + ktest::scaled(10s);
  while ((done.gain == 0 || done.black == 0) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(done.gain.load(), 1);
  EXPECT_EQ(done.black.load(), 1);
}

// A histogram request serves one frame; with option 5 on it serves every frame. The tables are
// shares of the frame: each sums to 1.
TEST_F(Control, HistogramOnceOrEveryFrame) {
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<double> lumaSum{0};
  } seen;
  auto cb = [](const float* luma, const float*, const float*, const float*, void* c) {
    auto* s = static_cast<Seen*>(c);
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += luma[i];
    s->lumaSum = sum;
    ++s->calls;
  };
  start();
  ASSERT_EQ(Quilmar_GetHistogram(h_, cb, &seen), S_OK);
  auto six_more = [this] {
    std::size_t at;
    {
      std::lock_guard l(frames_.m);
      at = frames_.n;
    }
    return frames_.wait([at](Frames& f) { return f.n >= at + 6; });
  };
  ASSERT_TRUE(six_more());
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_NEAR(seen.lumaSum.load(), 1.0, 1e-3);
  ASSERT_GE(Quilmar_put_Option(h_, QUILMAR_OPTION_HISTOGRAM, 1), 0);
  ASSERT_EQ(Quilmar_GetHistogram(h_, cb, &seen), S_OK);
  ASSERT_TRUE(six_more());
  EXPECT_GE(seen.calls.load(), 5);
}

TEST_F(Control, OptionTable) {
  start();
  struct Case {
    uint32_t id;
    int32_t value;
    HRESULT put;
    int32_t readBack;  // checked when put is S_OK or S_FALSE
  } cases[] = {
      {16, 2, S_OK, 2},
      {16, 2, S_FALSE, 2},
      {16, 4, E_INVALIDARG, 2},
      {41, 15, S_OK, 15},
      {41, 1, E_INVALIDARG, 15},
      {41, 16, E_INVALIDARG, 15},
      {17, 20, S_OK, 20},
      {17, 64, E_INVALIDARG, 20},
      {17, 0, S_OK, 0},
      {2, 3, E_INVALIDARG, 0},
      {2, 0, S_OK, 0},
      {2, 0, S_FALSE, 0},
      {5, 1, S_OK, 1},
      {49, 1, E_INVALIDARG, 3},
      {49, 3, S_FALSE, 3},
      {49, 8, E_UNEXPECTED, 3},  // not while started
      {48, 0, S_FALSE, 0},
      {53, 101, E_INVALIDARG, 0},
      {31, 1, E_INVALIDARG, 0},
      {4, 0, S_FALSE, 0},
      {4, 1, E_UNEXPECTED, 0},
      {12, 5, E_INVALIDARG, 0},
      {12, 3, E_NOTIMPL, 0},
      {12, 2, E_UNEXPECTED, 0},
      {12, 0, S_FALSE, 0},
      {43, -1, E_INVALIDARG, 0},
      {43, 500, S_OK, 500},
      {26, 12, E_INVALIDARG, 0},
      {26, 0, S_FALSE, 0},
      {19, 2, S_OK, 2},
      {20, 4, E_INVALIDARG, 0},
      {20, 2, S_OK, 2},
      {18, 2, S_FALSE, 2},
      {18, 1, S_OK, 1},
      // Raw look-up switch and tone curve.
      {9, 1, S_OK, 1},
      {9, 0, S_OK, 0},
      {10, 3, E_INVALIDARG, 0},
      {10, 2, S_FALSE, 2},
      {10, 1, S_OK, 1},
      {10, 0, S_OK, 0},
      {10, 0, S_FALSE, 0},
      {10, 2, S_OK, 2},
      // Binning: 0x81 is 1; a change restarts the stream.
      {23, 0x81, S_FALSE, 1},
      {23, 0x89, E_INVALIDARG, 1},
      {23, 9, E_INVALIDARG, 1},
      {23, 0, E_INVALIDARG, 1},
      {23, 2, S_OK, 2},
      {23, 0x84, S_OK, 0x84},
      {23, 1, S_OK, 1},
      // Rotation: 180 keeps the shape, 90 restarts; unchanged is still S_OK.
      {24, 45, E_INVALIDARG, 0},
      {24, 180, S_OK, 180},
      {24, 180, S_OK, 180},
      {24, 90, S_OK, 90},
      {24, 0, S_OK, 0},
      // Byte order (restarts), sharpening.
      {42, 1, S_FALSE, 1},
      {42, 0, S_OK, 0},
      {42, 7, S_OK, 1},
      {30, 0x00030010, S_OK, 0x00030010},
      {30, 0x000B0010, E_INVALIDARG, 0x00030010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << c.value);
    EXPECT_EQ(Quilmar_put_Option(h_, c.id, c.value), c.put);
    if (c.put == S_OK || c.put == S_FALSE || c.id == 49 || c.id == 4 || c.id == 12 || c.id == 23 || c.id == 30) {
      int32_t v = -7;
      EXPECT_EQ(Quilmar_get_Option(h_, c.id, &v), S_OK);
      EXPECT_EQ(v, c.readBack);
    }
  }
  // The features the VXH808 lacks, and ids outside the table.
  for (uint32_t id : {6u, 7u, 25u, 32u, 33u, 36u, 37u, 38u, 39u, 40u, 45u, 46u, 47u, 51u, 55u, 56u})
    EXPECT_EQ(Quilmar_put_Option(h_, id, 1), E_NOTIMPL) << id;
  for (uint32_t id : {0u, 57u, 0x3000000u}) EXPECT_EQ(Quilmar_put_Option(h_, id, 0), E_INVALIDARG) << id;
  int32_t v = 0;
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_AUTOEXP_POLICY, nullptr), E_POINTER);
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_RELOAD, nullptr),
            E_NOTIMPL);  // answered before the output is looked at
  struct Get {
    uint32_t id;
    HRESULT hr;
  } gets[] = {{6, E_NOTIMPL},  {32, E_NOTIMPL},    {33, E_NOTIMPL},           {34, E_INVALIDARG},       {36, E_NOTIMPL},
              {38, E_NOTIMPL}, {39, E_NOTIMPL},    {40, E_NOTIMPL},           {51, E_NOTIMPL},          {52, E_NOTIMPL},
              {56, E_NOTIMPL}, {57, E_INVALIDARG}, {0x1000005, E_INVALIDARG}, {0x2000005, E_INVALIDARG}};
  for (const Get& g : gets) EXPECT_EQ(Quilmar_get_Option(h_, g.id, &v), g.hr) << g.id;
  // Sequencer steps: the step and the value are checked before the model is asked.
  uint32_t tmin = 0, tmax = 0, tdef = 0;
  uint16_t gmin = 0, gmax = 0, gdef = 0;
  ASSERT_EQ(Quilmar_get_ExpTimeRange(h_, &tmin, &tmax, &tdef), S_OK);
  ASSERT_EQ(Quilmar_get_ExpoAGainRange(h_, &gmin, &gmax, &gdef), S_OK);
  struct Step {
    uint32_t id;
    uint32_t value;
    HRESULT hr;
  } steps[] = {{0x1000000, tdef, E_INVALIDARG},
               {0x10000FF, tdef, E_INVALIDARG},
               {0x1000005, tmax + 1, E_INVALIDARG},
               {0x1000005, tdef, E_NOTIMPL},
               {0x2000001, gmax + 1u, E_INVALIDARG},
               {0x20000FE, gdef, E_NOTIMPL},
               {52, 0, E_INVALIDARG},
               {52, 256, E_INVALIDARG},
               {52, 8, E_NOTIMPL},
               {11, 3, E_NOTIMPL}};
  for (const Step& c : steps)
    EXPECT_EQ(Quilmar_put_Option(h_, c.id, static_cast<int32_t>(c.value)), c.hr) << std::hex << c.id << " " << c.value;
  // Field corrections without a reference: off again is unchanged, on is refused.
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_DFC, 1), E_UNEXPECTED);
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_DFC, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FFC, 5), E_INVALIDARG);
}

// A restarting option cannot run from the delivery callback: the stream would wait for itself.
TEST_F(Control, RestartingOptionFromTheCallbackIsRefused) {
  start();
  frames_.fromCallback = S_OK;
  frames_.askFromCallback = true;
  const std::size_t n = frames_.n;
  ASSERT_TRUE(frames_.wait([n](Frames& f) { return f.n > n + 2; }));
  EXPECT_EQ(frames_.fromCallback.load(), RPC_E_WRONG_THREAD);
  int32_t mode = -1;
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TRIGGER, &mode), S_OK);
  EXPECT_EQ(mode, 0);
  // From the caller's thread the same change restarts the stream in trigger mode.
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_OK);
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TRIGGER, &mode), S_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_FALSE);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 4), E_INVALIDARG);
}

TEST_F(Control, DarkFieldExportAndImport) {
  const auto path = (dir_ / "dark.dfc").u16string();
  EXPECT_EQ(Quilmar_DfcExport(h_, path.c_str()), E_UNEXPECTED);  // no reference yet
  start();
  ASSERT_EQ(Quilmar_DfcOnce(h_), S_OK);
  int32_t st = 0;
  const auto end = std::chrono::steady_clock::now() + ktest::scaled(15s);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_DFC, &st), S_OK);
    if (st == 1 || st == 2) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(st == 1 || st == 2) << st;
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_DFC, 1), S_OK);
  ASSERT_EQ(Quilmar_DfcExport(h_, path.c_str()), S_OK);
  EXPECT_EQ(Quilmar_DfcImport(h_, path.c_str()), S_FALSE);  // replaces the reference in force
  // A truncated file is refused and the reference stays.
  const auto cut = dir_ / "cut.dfc";
  std::filesystem::copy_file(std::filesystem::path(path), cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  EXPECT_EQ(Quilmar_DfcImport(h_, cut.u16string().c_str()), E_INVALIDARG);
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_DFC, &st), S_OK);
  EXPECT_EQ(st, 1);
}

TEST_F(Control, PresetsSaveFindAndApply) {
  start();
  void* p = nullptr;
  constexpr QuilmarGUID iid = QUILMAR_IID_IQuilmarPreset;
  ASSERT_EQ(h_->QueryInterface(&iid, &p), S_OK);
  auto* presets = static_cast<IQuilmarPreset*>(p);
  const HRESULT n0 = presets->get_PresetCount();
  EXPECT_EQ(presets->SavePreset(u""), -2);
  const std::u16string longName(60, u'x');
  const HRESULT saved = presets->SavePreset(longName.c_str());
  EXPECT_EQ(saved, S_OK);  // kept also before the camera's first close made its key
  EXPECT_EQ(presets->get_PresetCount(), n0 + 1);
  EXPECT_EQ(presets->SavePreset(longName.c_str()), -3);  // cut to the same 31 units
  std::vector<std::uint8_t> record(456);
  ASSERT_EQ(presets->get_Preset(static_cast<uint32_t>(n0), record.data()), S_OK);
  const auto* name = reinterpret_cast<const char16_t*>(record.data());
  EXPECT_EQ(std::u16string(name), std::u16string(31, u'x'));
  EXPECT_EQ(presets->UpdatePreset(static_cast<uint32_t>(n0 + 1)), -1);
  EXPECT_EQ(presets->ApplyPreset(static_cast<int32_t>(n0)), S_OK);
  EXPECT_EQ(presets->put_Presets(nullptr, 0), presets->put_Presets(nullptr, 0));
  EXPECT_EQ(presets->get_PresetCount(), 0);
}

TEST(ControlExports, DefaultAeAndImageWhiteBalance) {
  int32_t t = 0;
  uint16_t g = 0;
  EXPECT_EQ(DllGetDefAE(&t, &g), S_OK);
  EXPECT_EQ(t, 350000);
  EXPECT_EQ(g, 500);
  EXPECT_EQ(DllGetDefAE(nullptr, nullptr), S_OK);
  // A bluish 8 x 8 BGR image is balanced in place; a grey one is left as it is.
  std::vector<std::uint8_t> img(8 * 8 * 3);
  for (std::size_t i = 0; i < img.size(); i += 3) img[i] = 200, img[i + 1] = 100, img[i + 2] = 80;
  EXPECT_EQ(DllAwbOnce(img.data(), 8, 8, 0, 0, 8, 8, 8), 0);
  EXPECT_NEAR(img[0], img[1], 8);
  std::vector<std::uint8_t> grey(8 * 8 * 3, 90);
  EXPECT_EQ(DllAwbOnce(grey.data(), 8, 8, 0, 0, 8, 8, 8), 1);
}

}  // namespace

// The real-time request is offered by models with bit 2, 3 or 4: the frame-memory VXJ909 and the
// VXH808 (hardware region) take it, the CCD VXB202 and the VXD404 do not, and read it back as 0.
TEST(ControlExports, RealTimeOptionFollowsTheCapabilityBits) {
  struct Case {
    std::uint16_t pid;
    const char16_t* id;
    HRESULT put;
  } cases[] = {{0x1208, u"0-1208", S_OK}, {0x1116, u"0-1116", S_OK}, {0x400A, u"0-400a", E_NOTIMPL},
               {0x107C, u"0-107c", E_NOTIMPL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    kusb::sim::set_cameras({c.pid});
    HQuilmar h = Quilmar_Open(c.id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Quilmar_put_Option(h, QUILMAR_OPTION_REALTIME, 1), c.put);
    int32_t v = 7;
    EXPECT_EQ(Quilmar_get_Option(h, QUILMAR_OPTION_REALTIME, &v), S_OK);
    EXPECT_EQ(v, c.put == S_OK ? 1 : 0);
    if (c.put == S_OK) {
      EXPECT_EQ(Quilmar_put_Option(h, QUILMAR_OPTION_REALTIME, 2), E_INVALIDARG);
      EXPECT_EQ(Quilmar_put_Option(h, QUILMAR_OPTION_REALTIME, -1), S_OK);
    }
    Quilmar_Close(h);
  }
  kusb::sim::set_cameras({});
  kusb::sim::use_environment();
}

// A close while other threads are still calling setters on the handle: each call either runs on the
// live camera or answers E_INVALIDARG, and nothing touches the freed camera (the sanitizer build sees it).
// Closed idle the camera is freed at once, closed streaming only after the stop.
TEST_F(Control, CloseWhileOtherThreadsCallSetters) {
  for (int round = 0; round < 4; ++round) {
    if (!h_) h_ = open_small_vxh808();
    ASSERT_NE(h_, nullptr);
    {
      std::lock_guard l(frames_.m);
      frames_.n = 0;
      frames_.h = h_;
    }
    if (round % 2) start();
    std::atomic<bool> go{false}, closed{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    HQuilmar h = h_;
    // Each thread keeps calling until a while after the close, so that calls are in flight across it.
    for (int t = 0; t < 20; ++t)
      threads.emplace_back([&, t] {
        ++running;
        while (!go) std::this_thread::yield();
        for (int k = 0, after = 0; after < 50; ++k) {
          if (closed) ++after;
          switch (t % 4) {
            case 0: Quilmar_put_ExpoAGain(h, static_cast<uint16_t>(100 + k % 50)); break;
            case 1: Quilmar_put_Hue(h, k % 90); break;
            case 2: Quilmar_put_ExpoTime(h, static_cast<uint32_t>(10000 + k % 1000)); break;
            default: Quilmar_put_HZ(h, k % 3); break;
          }
        }
      });
    while (running < 20) std::this_thread::yield();
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Quilmar_Close(h_);
    closed = true;
    h_ = nullptr;
    for (auto& th : threads) th.join();
    EXPECT_EQ(Quilmar_put_ExpoAGain(h, 100), E_INVALIDARG);
  }
}
