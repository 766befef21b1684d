// Colour, tone, balance, rectangle, flip, speed and resolution properties through the C API on the
// simulated VXH808 (a colour RAW8 model balanced by RGB gains, without bin/skip modes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

// The last delivered 24-bit frame, copied.
struct LastFrame {
  // Held by the delivery callback while it writes and by the test while it reads; it covers the
  // fields below.
  std::mutex m;
  std::condition_variable cv;
  // Only ever counts up, so a waiter can name a target count and cannot miss a frame that arrives
  // before it starts waiting.
  std::size_t n = 0;
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  auto* f = static_cast<LastFrame*>(ctx);
  if (!data) return;
  // Rows of 24-bit pixels are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and
  // takes (15 + 3) / 4 * 4 = 16.
  const std::size_t bytes = (info->width * 3 + 3) / 4 * 4 * info->height;
  std::lock_guard l(f->m);
  f->pixels.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
  f->width = info->width;
  f->height = info->height;
  ++f->n;
  f->cv.notify_all();
}

class Property : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = open_small_vxh808();
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle may still be null. The camera is
    // closed before the base fixture is taken down.
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  void start() {
    ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &frame_), S_OK);
    ASSERT_TRUE(next_frame());
  }
  // A frame processed after the call: two more than now, the first may have been under way.
  bool next_frame() {
    std::unique_lock l(frame_.m);
    // With 7 frames counted, this waits for the ninth. The wait releases the mutex, which lets the
    // callback deliver; a timeout gives false.
    const std::size_t want = frame_.n + 2;
    return frame_.cv.wait_for(l, ktest::scaled(20s), [&] { return frame_.n >= want; });
  }
  double mean() {
    std::lock_guard l(frame_.m);
    double s = 0;
    // A step of 31 bytes is one more than ten pixels, so successive samples within a row move
    // through the three colour channels instead of staying on one.
    for (std::size_t i = 0; i < frame_.pixels.size(); i += 31) s += frame_.pixels[i];
    // The divisor is the number of samples, rounded up: 100 bytes are read at 0, 31, 62 and 93,
    // and (100 + 30) / 31 is 4. A frame must have arrived first, since an empty buffer would
    // divide zero by zero.
    return s / static_cast<double>((frame_.pixels.size() + 30) / 31);
  }
  HQuilmar h_ = nullptr;
  // The callback writes here through a raw pointer. TearDown closes the camera before the members
  // are destroyed, so the stream's target outlives the stream.
  LastFrame frame_;
};

// Each value at the ends of its range is taken and reads back; one past either end is refused.
TEST_F(Property, ColourAndToneRanges) {
  start();
  struct Range {
    const char* name;
    std::function<HRESULT(int32_t)> put;
    std::function<HRESULT(int32_t*)> get;
    int32_t lo, hi, neutral;
  } ranges[] = {
      {"hue", [&](int32_t v) { return Quilmar_put_Hue(h_, v); }, [&](int32_t* v) { return Quilmar_get_Hue(h_, v); },
       -180, 180, 0},
      {"saturation", [&](int32_t v) { return Quilmar_put_Saturation(h_, v); },
       [&](int32_t* v) { return Quilmar_get_Saturation(h_, v); }, 0, 255, 128},
      {"brightness", [&](int32_t v) { return Quilmar_put_Brightness(h_, v); },
       [&](int32_t* v) { return Quilmar_get_Brightness(h_, v); }, -64, 64, 0},
      {"contrast", [&](int32_t v) { return Quilmar_put_Contrast(h_, v); },
       [&](int32_t* v) { return Quilmar_get_Contrast(h_, v); }, -100, 100, 0},
      {"gamma", [&](int32_t v) { return Quilmar_put_Gamma(h_, v); },
       [&](int32_t* v) { return Quilmar_get_Gamma(h_, v); }, 20, 180, 100},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.name);
    // The neutral value comes last, so each setting is back at neutral before the next one is
    // tried.
    for (const int32_t v : {r.lo, r.hi, r.neutral}) {
      EXPECT_EQ(r.put(v), S_OK) << v;
      // -999 lies outside all five ranges, so a getter that reports success without writing is
      // noticed.
      int32_t back = -999;
      EXPECT_EQ(r.get(&back), S_OK);
      EXPECT_EQ(back, v);
    }
    EXPECT_EQ(r.put(r.lo - 1), E_INVALIDARG);
    EXPECT_EQ(r.put(r.hi + 1), E_INVALIDARG);
    EXPECT_EQ(r.get(nullptr), E_POINTER);
  }
}

// The settings reach the frames: no saturation gives grey pixels, the negative inverts them.
TEST_F(Property, SaturationAndNegativeChangeTheFrames) {
  start();
  // Automatic exposure could answer the changed picture by altering the brightness, and the two
  // means compared below would no longer belong together.
  ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 0), S_OK);
  ASSERT_EQ(Quilmar_put_Saturation(h_, 0), S_OK);
  ASSERT_TRUE(next_frame());
  {
    // The block ends the lock before mean() and next_frame() take the same mutex; it is not
    // recursive, so holding it any longer would deadlock.
    std::lock_guard l(frame_.m);
    const std::size_t row = (frame_.width * 3 + 3) / 4 * 4;
    int coloured = 0;
    for (std::uint32_t y = 0; y < frame_.height; y += 17)
      for (std::uint32_t x = 0; x < frame_.width; x += 13) {
        const std::uint8_t* p = frame_.pixels.data() + y * row + 3 * x;
        // Grey means equal blue, green and red; a difference of 1 is allowed for rounding.
        if (std::abs(p[0] - p[1]) > 1 || std::abs(p[1] - p[2]) > 1) ++coloured;
      }
    EXPECT_EQ(coloured, 0);
  }
  const double before = mean();
  ASSERT_EQ(Quilmar_put_Negative(h_, 1), S_OK);
  ASSERT_TRUE(next_frame());
  // Inverting turns a sample v into 255 - v, so a mean of 80 becomes 175. The margin of 12 is
  // there because the two means come from different frames.
  EXPECT_NEAR(mean(), 255.0 - before, 12.0);
  int32_t on = 0;
  EXPECT_EQ(Quilmar_get_Negative(h_, &on), S_OK);
  EXPECT_EQ(on, 1);
}

TEST_F(Property, WhiteAndBlackBalance) {
  start();
  const int32_t gains[3] = {50, 0, -200};  // the last is cut to the range
  // An out-of-range gain is cut and the call still succeeds, unlike the tone settings, which
  // refuse such a value: -200 reads back as -127.
  ASSERT_EQ(Quilmar_put_WhiteBalanceGain(h_, gains), S_OK);
  int32_t back[3] = {};
  ASSERT_EQ(Quilmar_get_WhiteBalanceGain(h_, back), S_OK);
  EXPECT_EQ(back[0], 50);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], -127);
  EXPECT_EQ(Quilmar_put_WhiteBalanceGain(h_, nullptr), E_POINTER);
  // The model balances by RGB gains: the temperature form is not there.
  int32_t temp = 0, tint = 0;
  EXPECT_EQ(Quilmar_put_TempTint(h_, 6503, 1000), E_NOTIMPL);
  EXPECT_EQ(Quilmar_get_TempTint(h_, &temp, &tint), E_NOTIMPL);
  const uint16_t init[3] = {300, 256, 280};
  EXPECT_EQ(Quilmar_put_InitWBGain(h_, init), S_OK);
  EXPECT_EQ(Quilmar_put_InitWBGain(h_, nullptr), E_POINTER);

  // Black levels of an 8-bit format: up to 256, which is kept as the largest sample.
  struct Black {
    uint16_t level[3];
    HRESULT hr;
    uint16_t stored;
  } blacks[] = {{{10, 20, 30}, S_OK, 20}, {{256, 256, 256}, S_OK, 255}, {{0, 257, 0}, E_INVALIDARG, 255}};
  // The order matters: the last case is refused and must leave the 255 stored by the case before
  // it.
  for (const Black& b : blacks) {
    SCOPED_TRACE(b.level[1]);
    EXPECT_EQ(Quilmar_put_BlackBalance(h_, b.level), b.hr);
    uint16_t l[3] = {};
    ASSERT_EQ(Quilmar_get_BlackBalance(h_, l), S_OK);
    EXPECT_EQ(l[1], b.stored);
  }
  EXPECT_EQ(Quilmar_put_BlackBalance(h_, nullptr), E_POINTER);
}

TEST_F(Property, AuxRectanglesAndVignetting) {
  start();
  int32_t w = 0, hgt = 0;
  ASSERT_EQ(Quilmar_get_Size(h_, &w, &hgt), S_OK);
  // The first rectangle is 192 by 128 and lies inside the picture; the second covers the whole of
  // it, with right equal to the width.
  const QuilmarRect ae{64, 32, 256, 160}, awb{0, 0, w, hgt};
  ASSERT_EQ(Quilmar_put_AEAuxRect(h_, &ae), S_OK);
  ASSERT_EQ(Quilmar_put_AWBAuxRect(h_, &awb), S_OK);  // right and bottom are exclusive
  QuilmarRect r{};
  ASSERT_EQ(Quilmar_get_AEAuxRect(h_, &r), S_OK);
  EXPECT_EQ(r.left, ae.left);
  EXPECT_EQ(r.top, ae.top);
  EXPECT_EQ(r.right, ae.right);
  EXPECT_EQ(r.bottom, ae.bottom);
  ASSERT_EQ(Quilmar_get_AWBAuxRect(h_, &r), S_OK);
  EXPECT_EQ(r.right, w);
  // One column too wide, then empty because left equals right, then starting left of the picture.
  const QuilmarRect bad[] = {{0, 0, w + 1, 16}, {10, 10, 10, 20}, {-1, 0, 16, 16}};
  for (const QuilmarRect& b : bad) EXPECT_EQ(Quilmar_put_ABBAuxRect(h_, &b), E_INVALIDARG) << b.left << "," << b.right;
  EXPECT_EQ(Quilmar_put_AEAuxRect(h_, nullptr), E_POINTER);
  EXPECT_EQ(Quilmar_get_ABBAuxRect(h_, nullptr), E_POINTER);

  ASSERT_EQ(Quilmar_put_VignetEnable(h_, 1), S_OK);
  int32_t on = 0;
  EXPECT_EQ(Quilmar_get_VignetEnable(h_, &on), S_OK);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(Quilmar_put_VignetMidPointInt(h_, 50), S_OK);
  int32_t mid = 0;
  EXPECT_EQ(Quilmar_get_VignetMidPointInt(h_, &mid), S_OK);
  EXPECT_EQ(mid, 50);
  ASSERT_EQ(Quilmar_put_VignetAmountInt(h_, 30), S_OK);
  int32_t amount = 0;
  EXPECT_EQ(Quilmar_get_VignetAmountInt(h_, &amount), S_OK);
  // The amount may read back one step off, 29 to 31 here, whereas the midpoint above must come
  // back exactly.
  EXPECT_NEAR(amount, 30, 1);
  EXPECT_TRUE(next_frame());  // the rebuilt tables run on the stream
}

TEST_F(Property, FlipsAndChrome) {
  start();
  // The callback receives this counter through its context pointer, because a lambda passed as a
  // plain C function pointer cannot capture. It is atomic in case the call arrives on another
  // thread.
  std::atomic<int> chromeEvents{0};
  ASSERT_EQ(Quilmar_put_ChromeCallback(
                h_, [](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &chromeEvents),
            S_OK);
  struct Flag {
    const char* name;
    std::function<HRESULT(int32_t)> put;
    std::function<HRESULT(int32_t*)> get;
  } flags[] = {
      {"hflip", [&](int32_t v) { return Quilmar_put_HFlip(h_, v); },
       [&](int32_t* v) { return Quilmar_get_HFlip(h_, v); }},
      {"vflip", [&](int32_t v) { return Quilmar_put_VFlip(h_, v); },
       [&](int32_t* v) { return Quilmar_get_VFlip(h_, v); }},
      {"chrome", [&](int32_t v) { return Quilmar_put_Chrome(h_, v); },
       [&](int32_t* v) { return Quilmar_get_Chrome(h_, v); }},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    // On first, then off, so each flag is left cleared for the checks after the loop.
    for (const int32_t v : {1, 0}) {
      EXPECT_EQ(f.put(v), S_OK);
      int32_t back = -1;
      EXPECT_EQ(f.get(&back), S_OK);
      EXPECT_EQ(back, v);
    }
    EXPECT_EQ(f.get(nullptr), E_POINTER);
  }
  // The two flips are separate bits.
  ASSERT_EQ(Quilmar_put_HFlip(h_, 1), S_OK);
  ASSERT_EQ(Quilmar_put_VFlip(h_, 1), S_OK);
  // Clearing the horizontal flip must leave the vertical one set, which a shared value overwritten
  // as a whole would fail.
  ASSERT_EQ(Quilmar_put_HFlip(h_, 0), S_OK);
  int32_t v = 0;
  EXPECT_EQ(Quilmar_get_VFlip(h_, &v), S_OK);
  EXPECT_EQ(v, 1);
  // Two events come from the loop switching chrome on and off; the flips must not add to them.
  EXPECT_EQ(chromeEvents.load(), 2);
  EXPECT_TRUE(next_frame());
}

TEST_F(Property, SpeedModeResolutionAndRawFormat) {
  // The maximum itself is returned in the HRESULT, so requiring at least 1 also rejects the
  // negative error codes.
  const HRESULT maxSpeed = Quilmar_get_MaxSpeed(h_);
  ASSERT_GE(maxSpeed, 1);
  uint16_t s = 0;
  EXPECT_EQ(Quilmar_put_Speed(h_, static_cast<uint16_t>(maxSpeed + 5)), S_OK);  // cut to the maximum
  EXPECT_EQ(Quilmar_get_Speed(h_, &s), S_OK);
  EXPECT_EQ(s, maxSpeed);
  EXPECT_EQ(Quilmar_get_Speed(h_, nullptr), E_POINTER);
  int32_t mode = 0;
  EXPECT_EQ(Quilmar_put_Mode(h_, 1), E_NOTIMPL);
  EXPECT_EQ(Quilmar_get_Mode(h_, &mode), E_NOTIMPL);

  const HRESULT count = Quilmar_get_ResolutionNumber(h_);
  ASSERT_GE(count, 2);
  // Valid indexes run from 0 to count - 1, so the count itself is the first one refused.
  EXPECT_EQ(Quilmar_put_eSize(h_, static_cast<uint32_t>(count)), E_INVALIDARG);
  ASSERT_EQ(Quilmar_put_eSize(h_, 1), S_OK);
  start();
  // The resolution can be changed only while stopped: the same call succeeds after Quilmar_Stop
  // below. Speed, in contrast, is accepted on the running stream.
  EXPECT_EQ(Quilmar_put_eSize(h_, 0), E_UNEXPECTED);  // not while streaming
  // Speed on the running stream: frames keep coming.
  EXPECT_EQ(Quilmar_put_Speed(h_, 0), S_OK);
  EXPECT_EQ(Quilmar_get_Speed(h_, &s), S_OK);
  EXPECT_EQ(s, 0);
  EXPECT_TRUE(next_frame());
  uint32_t fourcc = 0, bits = 0;
  ASSERT_EQ(Quilmar_get_RawFormat(h_, &fourcc, &bits), S_OK);
  EXPECT_EQ(fourcc, QUILMAR_FOURCC('R', 'G', 'G', 'B'));
  EXPECT_EQ(bits, 8u);
  ASSERT_EQ(Quilmar_Stop(h_), S_OK);
  EXPECT_EQ(Quilmar_put_eSize(h_, 0), S_OK);
  // Starts at a value other than the expected 0, so the getter has to write it.
  uint32_t index = 9;
  EXPECT_EQ(Quilmar_get_eSize(h_, &index), S_OK);
  EXPECT_EQ(index, 0u);
}

}  // namespace
