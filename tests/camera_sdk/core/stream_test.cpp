// Streaming from the simulated VXH808: start and stop, the delivery modes, stills, triggers, the
// region of interest, failures, and the frame-rate limiter on its own clock.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <bzlib.h>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/frame_rate.h"
#include "camera_sdk/core/keep_awake.h"
#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace zorvik {
// Test access to the acquisition state that options and properties set elsewhere.
struct AcquisitionAccess {
  static BaseImpl* of(HQuilmar h) { return impl_of(h); }
  static void realTime(HQuilmar h, std::uint8_t v) { of(h)->realTime_ = v; }
  static void triggerMode(HQuilmar h, std::uint8_t v) { of(h)->device_->triggerMode_ = v; }
  static void callbackThread(HQuilmar h, bool on) { of(h)->callbackThreadWanted_ = on; }
  static void noFrameTimeout(HQuilmar h, bool on) {
    of(h)->noFrameTimeoutWanted_ = on;
    of(h)->noFrameTimeoutApply_ = 0;
  }
  static std::uint32_t grabbed(HQuilmar h) { return of(h)->framesGrabbed_; }
  static int runState(HQuilmar h) { return of(h)->runState_; }
};
}  // namespace zorvik

namespace {

using zorvik::AcquisitionAccess;
using namespace std::chrono_literals;

// Collects what the callbacks see, from any thread.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint32_t> events;
  std::vector<QuilmarFrameInfoV2> frames;
  std::vector<int> snaps;
  int nullFrames = 0;
  std::vector<std::uint8_t> first;  // bytes of the first frame

  void event(std::uint32_t e) {
    std::lock_guard l(m);
    events.push_back(e);
    cv.notify_all();
  }
  void frame(const void* data, const QuilmarFrameInfoV2* info, int snap) {
    std::lock_guard l(m);
    if (!data) {
      ++nullFrames;
    } else {
      frames.push_back(*info);
      snaps.push_back(snap);
      if (first.empty()) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        first.assign(p, p + (info->width * 3 + 3) / 4 * 4 * info->height);
      }
    }
    cv.notify_all();
  }
  std::vector<std::uint32_t> eventList() {
    std::lock_guard l(m);
    return events;
  }
  QuilmarFrameInfoV2 last() {
    std::lock_guard l(m);
    return frames.back();
  }
  std::size_t n() {
    std::lock_guard l(m);
    return frames.size();
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 20000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, ktest::scaled(limit), [&] { return pred(*this); });
  }
  std::size_t count(std::uint32_t e) {
    std::lock_guard l(m);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
  }
};

void on_event(std::uint32_t e, void* ctx) { static_cast<Sink*>(ctx)->event(e); }
void on_frame(const void* d, const QuilmarFrameInfoV2* i, int32_t s, void* ctx) {
  static_cast<Sink*>(ctx)->frame(d, i, s);
}

// True once value() has stayed the same for 600 ms (within 20 s): a held stream comes to rest.
template <class F>
bool settles(F value) {
  auto last = value();
  auto since = std::chrono::steady_clock::now();
  const auto end = since + 20s;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    const auto v = value();
    if (v != last) {
      last = v;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= 600ms) {
      return true;
    }
  }
  return false;
}

class Stream : public SimFixture {
 protected:
  // The binned resolution (1296 x 972, a frame every 37.5 ms) unless a test asks for the full one.
  HQuilmar open(std::uint32_t preview = 1, bool persistent = false) {
    kbase::Registry::instance().set_dword(kbase::Hive::CurrentUser, u"Software\\WENDMOR\\capi\\VXH808", u"PreviewSize",
                                          preview);
    h_ = Quilmar_Open(preview == 1 || persistent ? u"$0-1208" : u"0-1208");
    return h_;
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  // Waits until a video record is ready to pull.
  bool ready() {
    QuilmarFrameInfoV2 info{};
    for (int i = 0; i < 2000; ++i) {
      if (Quilmar_PullImageV2(h_, nullptr, 24, &info) == S_OK) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Sink sink;  // outlives the camera, which TearDown closes
  HQuilmar h_ = nullptr;
};

TEST_F(Stream, PushModeDeliversFramesAtTheCameraRate) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &sink, on_event, &sink), S_OK);
  EXPECT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), E_UNEXPECTED);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 10; }));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
  // 10 frames of 37.5 ms: never faster than the camera sends them.
  EXPECT_GT(ms, 9 * 37.5 * 0.8);
  for (const auto& f : sink.frames) {
    EXPECT_EQ(f.width, 1296u);
    EXPECT_EQ(f.height, 972u);
  }
  EXPECT_GE(sink.count(QUILMAR_EVENT_IMAGE), 10u);
  uint32_t frames = 0, ms2 = 0, total = 0;
  EXPECT_EQ(Quilmar_get_FrameRate(h_, &frames, &ms2, &total), S_OK);
  EXPECT_GE(total, 10u);
  EXPECT_EQ(Quilmar_get_FrameRate(h_, nullptr, nullptr, nullptr), E_POINTER);
  // The scene's bright bar shows in the demosaiced rows: the image is not flat.
  std::uint8_t lo = 255, hi = 0;
  for (std::uint8_t v : sink.first) lo = std::min(lo, v), hi = std::max(hi, v);
  EXPECT_GT(hi - lo, 60);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);  // a second stop is harmless
}

TEST_F(Stream, PullModeQueuesRecordsAndConvertsOnPull) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 4u) >= 3; }));
  // Nobody pulls: the three records fill and the grabber is held back.
  EXPECT_TRUE(settles([&] { return AcquisitionAccess::grabbed(h_); }));
  EXPECT_EQ(sink.count(QUILMAR_EVENT_IMAGE), 3u);

  QuilmarFrameInfoV2 peek{}, again{}, info{};
  ASSERT_EQ(Quilmar_PullImageV2(h_, nullptr, 24, &peek), S_OK);
  ASSERT_EQ(Quilmar_PullImageV2(h_, nullptr, 24, &again), S_OK);
  EXPECT_EQ(peek.width, again.width);
  std::vector<std::uint8_t> bgr(1296 * 972 * 3), bgrx(1296 * 972 * 4), grey(1296 * 972);
  EXPECT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 48, &info), E_INVALIDARG);  // nothing taken
  ASSERT_EQ(Quilmar_PullImageWithRowPitchV2(h_, bgr.data(), 24, 0, &info), S_OK);
  EXPECT_EQ(info.width, 1296u);
  EXPECT_EQ(info.height, 972u);
  ASSERT_TRUE(ready());
  ASSERT_EQ(Quilmar_PullImageWithRowPitchV2(h_, bgrx.data(), 32, 0, &info), S_OK);
  for (std::size_t i = 0; i < 1296 * 972; i += 997) EXPECT_EQ(bgrx[4 * i + 3], 0) << i;
  ASSERT_TRUE(ready());
  ASSERT_EQ(Quilmar_PullImageWithRowPitchV2(h_, grey.data(), 8, 0, &info), S_OK);
  ASSERT_TRUE(ready());
  EXPECT_EQ(Quilmar_PullImageWithRowPitchV2(h_, bgr.data(), 24, 100, &info), E_OUTOFMEMORY);  // consumed
  // Pulled records flow again.
  ASSERT_TRUE(sink.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 4u) >= 6; }));
  EXPECT_EQ(Quilmar_Flush(h_), S_OK);
  Quilmar_Stop(h_);
  EXPECT_EQ(Quilmar_PullImageV2(h_, nullptr, 24, &info), E_FAIL);
}

TEST_F(Stream, RealTimePullTakesTheNewest) {
  ASSERT_NE(open(), nullptr);
  AcquisitionAccess::realTime(h_, 1);
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
  // Records are overwritten by newer frames instead of holding the stream back.
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.events.size() >= 8; }));
  ASSERT_EQ(Quilmar_Pause(h_, 1), S_OK);  // nothing new while the records are looked at
  std::this_thread::sleep_for(200ms);
  std::vector<std::uint8_t> bgr(1296 * 972 * 3);
  QuilmarFrameInfoV2 info{};
  ASSERT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 24, &info), S_OK);
  EXPECT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 24, &info), E_FAIL);  // the older ones went back
}

std::mutex g_postLock;
std::vector<std::tuple<void*, std::uint32_t, uintptr_t, intptr_t>> g_posts;
int32_t post(QUILMAR_HWND w, std::uint32_t m, uintptr_t wp, intptr_t lp) {
  std::lock_guard l(g_postLock);
  g_posts.emplace_back(w, m, wp, lp);
  return 1;
}

TEST_F(Stream, WindowMessagesGoThroughThePostFunction) {
  ASSERT_NE(open(), nullptr);
  Quilmar_put_PostMessage(post);
  int window = 0;
  ASSERT_EQ(Quilmar_StartPullModeWithWndMsg(h_, &window, 0x8001), S_OK);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard l(g_postLock);
      if (std::any_of(g_posts.begin(), g_posts.end(), [](const auto& p) { return std::get<2>(p) == 4; })) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::uint8_t> bgr(1296 * 972 * 3);
  EXPECT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 24, nullptr), S_OK);
  Quilmar_Stop(h_);
  Quilmar_put_PostMessage(nullptr);
  std::lock_guard l(g_postLock);
  // Frame events, and exposure events when the pipeline sets its exposure.
  const auto frame = std::make_tuple(static_cast<void*>(&window), 0x8001u, uintptr_t{4}, intptr_t{0});
  EXPECT_NE(std::find(g_posts.begin(), g_posts.end(), frame), g_posts.end());
  for (const auto& p : g_posts) EXPECT_TRUE(std::get<2>(p) == 4 || std::get<2>(p) == 1) << std::get<2>(p);
}

TEST_F(Stream, SnapsAtThePreviewAndAtTheStillSize) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(Quilmar_Snap(h_, 1), E_UNEXPECTED);  // not started
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
  EXPECT_EQ(Quilmar_SnapN(h_, 1, 0), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Snap(h_, 2), E_INVALIDARG);
  // Same size: the next two video frames become stills; then one still at full size.
  ASSERT_EQ(Quilmar_SnapN(h_, 1, 2), S_OK);
  ASSERT_EQ(Quilmar_Snap(h_, 0), S_OK);
  std::vector<std::uint8_t> buf(2592 * 1944 * 3);
  std::vector<QuilmarFrameInfoV2> stills;
  for (int i = 0; i < 1000 && stills.size() < 3; ++i) {
    QuilmarFrameInfoV2 info{};
    if (Quilmar_PullStillImageV2(h_, buf.data(), 24, &info) == S_OK) stills.push_back(info);
    else std::this_thread::sleep_for(20ms);
    Quilmar_PullImageV2(h_, buf.data(), 24, nullptr);  // keep video records moving
  }
  ASSERT_EQ(stills.size(), 3u);
  EXPECT_EQ(stills[0].width, 1296u);
  EXPECT_EQ(stills[1].width, 1296u);
  EXPECT_EQ(stills[2].width, 2592u);
  EXPECT_EQ(stills[2].height, 1944u);
  EXPECT_EQ(sink.count(QUILMAR_EVENT_STILLIMAGE), 3u);
  // The preview resolution is back: video frames keep their size.
  const std::size_t seen = sink.eventList().size();
  ASSERT_TRUE(sink.wait([seen](Sink& s) { return s.events.size() >= seen + 2; })) << seen;
  QuilmarFrameInfoV2 info{};
  ASSERT_EQ(Quilmar_PullImageV2(h_, nullptr, 24, &info), S_OK);
  EXPECT_EQ(info.width, 1296u);
}

TEST_F(Stream, SoftwareTriggerReadsTheCountAsked) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(Quilmar_Trigger(h_, 1), E_UNEXPECTED);
  AcquisitionAccess::triggerMode(h_, 1);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.n(), 0u);
  EXPECT_EQ(Quilmar_Snap(h_, 1), E_UNEXPECTED);  // no snaps in a trigger mode
  ASSERT_EQ(Quilmar_Trigger(h_, 3), S_OK);
  ASSERT_EQ(Quilmar_Trigger(h_, 5), S_OK);  // a new count, not an increment
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 5; }));
  EXPECT_TRUE(settles([&] { return sink.n(); }));
  EXPECT_LE(sink.n(), 6u);  // one frame of the first count may have begun
  ASSERT_EQ(Quilmar_Trigger(h_, 0xFFFF), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 12; }));
  ASSERT_EQ(Quilmar_Trigger(h_, 0), S_OK);
  EXPECT_TRUE(settles([&] { return sink.n(); }));
}

// A software-triggered frame is exposed for the time set, as a video frame at that time is; a new
// time set between triggers holds for the next one.
TEST_F(Stream, SoftwareTriggeredFramesTakeTheSetExposure) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 0), S_OK);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_RAW, 1), S_OK);
  struct Frames {
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> means;  // mean sample of each frame
  } got;
  const auto on_raw = [](const void* d, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    if (!d) return;
    const auto* p = static_cast<const std::uint8_t*>(d);
    const std::size_t n = std::size_t{info->width} * info->height;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    std::lock_guard l(f->m);
    f->means.push_back(sum / static_cast<double>(n));
    f->cv.notify_all();
  };
  // Waits for frames past the count now and answers the mean of the last one.
  const auto next = [&](std::size_t frames) {
    std::unique_lock l(got.m);
    const std::size_t want = got.means.size() + frames;
    const bool came = got.cv.wait_for(l, ktest::scaled(20000ms), [&] { return got.means.size() >= want; });
    EXPECT_TRUE(came);
    return came ? got.means.back() : 0.0;
  };
  const auto set_expo = [&](std::uint32_t us) {
    EXPECT_EQ(Quilmar_put_ExpoTime(h_, us), S_OK);
    std::uint32_t now = 0;
    EXPECT_EQ(Quilmar_get_ExpoTime(h_, &now), S_OK);
    EXPECT_EQ(now, us);
  };
  ASSERT_EQ(Quilmar_put_ExpoTime(h_, 3000), S_OK);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_raw, &got), S_OK);
  const double video = next(6);  // past the frames begun at the old time
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_OK);
  ASSERT_TRUE(settles([&] {
    std::lock_guard l(got.m);
    return got.means.size();
  }));
  const auto triggered = [&](std::uint32_t us) {
    set_expo(us);
    EXPECT_EQ(Quilmar_Trigger(h_, 1), S_OK);
    return next(1);
  };
  const double same = triggered(3000);
  const double shorter = triggered(1000);
  const double again = triggered(3000);
  constexpr double kDark = 16;
  EXPECT_NEAR(same, video, 0.05 * (video - kDark)) << video;
  EXPECT_NEAR(again, video, 0.05 * (video - kDark)) << video;
  EXPECT_NEAR((shorter - kDark) / (video - kDark), 1.0 / 3, 0.08) << shorter << " " << video;
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// One-push white balance on the camera's own picture: a cast put on by wrong gains is gone from the
// delivered frames after it, and the gains it answers are the camera's gains then.
TEST_F(Stream, OnePushBalanceRemovesACastFromTheLivePicture) {
  ASSERT_NE(open(), nullptr);
  struct Frames {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::array<double, 3>> means;  // channel means of the middle of each frame
    std::vector<std::array<int32_t, 3>> answers;
  } got;
  const auto on_rgb = [](const void* d, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    if (!d) return;
    const auto* p = static_cast<const std::uint8_t*>(d);
    const std::size_t stride = (info->width * 3 + 3) / 4 * 4;
    std::array<double, 3> sum{};
    std::size_t n = 0;
    for (std::uint32_t y = info->height / 4; y < 3 * info->height / 4; y += 3)
      for (std::uint32_t x = info->width / 4; x < 3 * info->width / 4; x += 3, ++n)
        for (int c = 0; c < 3; ++c) sum[c] += p[y * stride + x * 3 + c];
    for (auto& v : sum) v /= static_cast<double>(n);
    std::lock_guard l(f->m);
    f->means.push_back(sum);
    f->cv.notify_all();
  };
  const auto next = [&](std::size_t frames) {
    std::unique_lock l(got.m);
    const std::size_t want = got.means.size() + frames;
    EXPECT_TRUE(got.cv.wait_for(l, ktest::scaled(20000ms), [&] { return got.means.size() >= want; }));
    return got.means.empty() ? std::array<double, 3>{} : got.means.back();
  };
  // Largest difference of a channel from the mean of the three, as a share of that mean.
  const auto cast = [](const std::array<double, 3>& m) {
    const double mean = (m[0] + m[1] + m[2]) / 3;
    double worst = 0;
    for (double v : m) worst = std::max(worst, std::abs(v - mean) / mean);
    return worst;
  };
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_rgb, &got), S_OK);
  const int32_t wrong[3] = {80, 0, -80};
  ASSERT_EQ(Quilmar_put_WhiteBalanceGain(h_, wrong), S_OK);
  const auto before = next(8);
  ASSERT_GT(cast(before), 0.15) << before[0] << " " << before[1] << " " << before[2];
  const auto answered = [](const int32_t gain[3], void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    std::lock_guard l(f->m);
    f->answers.push_back({gain[0], gain[1], gain[2]});
    f->cv.notify_all();
  };
  ASSERT_EQ(Quilmar_AwbInit(h_, answered, &got), S_OK);
  {
    std::unique_lock l(got.m);
    ASSERT_TRUE(got.cv.wait_for(l, ktest::scaled(20000ms), [&] { return !got.answers.empty(); }));
  }
  const auto after = next(8);
  EXPECT_LT(cast(after), 0.05) << after[0] << " " << after[1] << " " << after[2];
  int32_t now[3] = {};
  ASSERT_EQ(Quilmar_get_WhiteBalanceGain(h_, now), S_OK);
  EXPECT_EQ((std::array<int32_t, 3>{now[0], now[1], now[2]}), got.answers[0]);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// The camera's own defect table (its data block, here without an id behind it) repairs the pixels it
// lists in every delivered raw frame: each becomes the mean of its four same-colour neighbours, which
// the pixels beside it are not.
TEST_F(Stream, TheCamerasDefectTableRepairsItsPixels) {
  constexpr int kPoints = 16;
  // One group near (300, 300): x = 255 + xlow, y = 255 + ylow, on one Bayer colour, far apart.
  std::vector<std::uint8_t> list = {kPoints, 0, 0, 0, 1, 1, kPoints, 0};
  for (int i = 0; i < kPoints; ++i) list.push_back(static_cast<std::uint8_t>(45 + 6 * i));   // y low parts
  for (int i = 0; i < kPoints; ++i) list.push_back(static_cast<std::uint8_t>(45 + 10 * i));  // x low parts
  std::vector<std::uint8_t> table = {'2', 2, 0};  // one list per resolution
  for (int r = 0; r < 2; ++r) table.insert(table.end(), list.begin(), list.end());
  std::vector<char> packed(table.size() + 700);
  unsigned int n = static_cast<unsigned int>(packed.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &n, reinterpret_cast<char*>(table.data()),
                                     static_cast<unsigned int>(table.size()), 9, 0, 0),
            BZ_OK);
  const auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  std::vector<std::uint8_t> block;
  put32(block, 9 + n);
  block.push_back('2');
  put32(block, static_cast<std::uint32_t>(table.size()));
  block.insert(block.end(), packed.begin(), packed.begin() + n);
  cam()->set_data_block(block);

  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_RAW, 1), S_OK);
  struct Frames {
    std::mutex m;
    std::condition_variable cv;
    int seen = 0, listedRepaired = 0, besideRepaired = 0;
  } got;
  const auto on_raw = [](const void* d, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    if (!d) return;
    const auto* p = static_cast<const std::uint8_t*>(d);
    const auto at = [&](int x, int y) { return static_cast<unsigned>(p[static_cast<std::size_t>(y) * info->width + x]); };
    const auto repaired = [&](int x, int y) {
      return at(x, y) == (at(x, y - 2) + at(x, y + 2) + at(x - 2, y) + at(x + 2, y)) >> 2;
    };
    int listed = 0, beside = 0;
    for (int i = 0; i < kPoints; ++i) {
      const int x = 300 + 10 * i, y = 300 + 6 * i;
      listed += repaired(x, y);
      beside += repaired(x + 4, y);  // the same colour, not listed
    }
    std::lock_guard l(f->m);
    ++f->seen;
    f->listedRepaired += listed;
    f->besideRepaired += beside;
    f->cv.notify_all();
  };
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_raw, &got), S_OK);
  {
    std::unique_lock l(got.m);
    ASSERT_TRUE(got.cv.wait_for(l, ktest::scaled(20000ms), [&] { return got.seen >= 4; }));
  }
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
  std::lock_guard l(got.m);
  EXPECT_EQ(got.listedRepaired, kPoints * got.seen);
  EXPECT_LT(got.besideRepaired, kPoints * got.seen / 2);
}

TEST_F(Stream, PauseHoldsTheGrabberAndStartCanBeHeld) {
  ASSERT_NE(open(), nullptr);
  zorvik::BaseImpl* b = AcquisitionAccess::of(h_);
  ASSERT_EQ(b->Start(nullptr, on_frame, nullptr, nullptr, &sink, nullptr, nullptr, nullptr, 0, 1), S_OK);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.n(), 0u);
  ASSERT_EQ(Quilmar_Pause(h_, 0), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 3; }));
  ASSERT_EQ(Quilmar_Pause(h_, 1), S_OK);
  EXPECT_TRUE(settles([&] { return sink.n(); }));
  EXPECT_EQ(AcquisitionAccess::runState(h_), 3);
}

TEST_F(Stream, UnplugEndsTheStreamWithTheRemovalEvent) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &sink, on_event, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 2; }));
  cam()->unplug();
  ASSERT_TRUE(sink.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 0x81u) > 0; }));
  EXPECT_EQ(sink.wait([](Sink& s) { return s.nullFrames == 1; }), true);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
  Quilmar_Close(h_);
  h_ = nullptr;
}

TEST_F(Stream, ReadFailuresEndTheStreamWithTheErrorEvent) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return !s.events.empty(); }));
  cam()->inject_errors(1000);
  ASSERT_TRUE(sink.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 0x80u) > 0; }, 20000ms));
}

TEST_F(Stream, NoFrameForTheLimitEndsTheStream) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &sink, on_event, &sink), S_OK);
  AcquisitionAccess::noFrameTimeout(h_, true);  // as the option does on a running stream
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 2; }));
  cam()->set_stalled(true);
  // 10 s without a frame (the auto-exposure limit is short), seen at the end of a read that waited.
  ASSERT_TRUE(sink.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 0x82u) > 0; }, 30000ms));
  EXPECT_TRUE(sink.wait([](Sink& s) { return s.nullFrames == 1; }));
}

// What a delivery callback tries on its own camera.
struct Reentry {
  HQuilmar h;
  std::atomic<int> calls{0};
  std::atomic<HRESULT> roi{S_OK};
  std::atomic<bool> done{false};
  int action;  // 0 put_Roi, 1 Stop, 2 Close
};
void reenter(const void* data, const QuilmarFrameInfoV2*, int32_t, void* ctx) {
  auto* r = static_cast<Reentry*>(ctx);
  if (!data || r->calls++ > 0) return;
  if (r->action == 0) r->roi = Quilmar_put_Roi(r->h, 0, 0, 64, 64);
  if (r->action == 1) Quilmar_Stop(r->h);
  if (r->action == 2) Quilmar_Close(r->h);
  r->done = true;
}

TEST_F(Stream, CallbacksCannotRestartButMayStopOrClose) {
  for (int action : {0, 1, 2}) {
    ASSERT_NE(open(1, false), nullptr);
    // Without persistence the region change restarts the stream: refused on the camera's thread.
    if (action == 0) {
      Quilmar_Close(h_);
      h_ = Quilmar_Open(u"0-1208");
    }
    Reentry r{h_, {}, {}, {}, action};
    ASSERT_EQ(Quilmar_StartPushModeV2(h_, reenter, &r), S_OK);
    for (int i = 0; i < 2000 && !r.done; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(r.done) << action;
    if (action == 0) {
      EXPECT_EQ(r.roi.load(), RPC_E_WRONG_THREAD);
    }
    if (action == 1) {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(r.calls.load(), 1);                               // nothing more after the stop
      EXPECT_EQ(Quilmar_StartPushModeV2(h_, reenter, &r), S_OK);  // and it starts again
    }
    if (action == 2) {
      zorvik::BaseImpl::WaitForDeferredCloses();
      EXPECT_FALSE(cam()->is_open());
      h_ = nullptr;
      continue;
    }
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(Stream, RegionOfInterestRules) {
  ASSERT_NE(open(0, true), nullptr);  // persistence on: the region changes live
  struct Case {
    uint32_t x, y, w, h;
    HRESULT want;
  };
  const Case cases[] = {{0, 0, 0, 0, S_OK},           {0, 0, 0, 2, E_INVALIDARG},      {1, 0, 16, 16, E_INVALIDARG},
                        {2, 2, 14, 16, E_INVALIDARG}, {2592, 0, 16, 16, E_INVALIDARG}, {2580, 0, 16, 16, E_INVALIDARG},
                        {0, 0, 2592, 1944, S_OK},     {100, 200, 640, 480, S_OK}};
  for (const auto& c : cases) EXPECT_EQ(Quilmar_put_Roi(h_, c.x, c.y, c.w, c.h), c.want) << c.x << "," << c.w;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(Quilmar_get_Roi(h_, &x, &y, &w, &h), S_OK);
  EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{100, 200, 640, 480}));
  // A live stream delivers the region's size.
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 1; }, 20000ms));
  EXPECT_EQ(sink.last().width, 640u);
  EXPECT_EQ(sink.last().height, 480u);
  EXPECT_EQ(Quilmar_put_Roi(h_, 0, 0, 0, 0), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.back().width == 2592; }, 20000ms));
  ASSERT_EQ(Quilmar_get_Roi(h_, &x, &y, &w, &h), S_OK);
  EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{0, 0, 2592, 1944}));
}

void on_raw(const void* data, const QuilmarRect*, uint8_t format, void* ctx) {
  if (data && format == 0) ++*static_cast<std::atomic<int>*>(ctx);
}

TEST_F(Stream, LimiterRefusesFramesThatStillReachTheRawCallback) {
  ASSERT_NE(open(), nullptr);
  std::atomic<int> raw{0};
  zorvik::BaseImpl* b = AcquisitionAccess::of(h_);
  b->put_RawCallback(on_raw, &raw);
  b->SetRateLimit(10);  // the camera sends 26.7 frames a second
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  ASSERT_TRUE(sink.wait([&](Sink&) { return raw.load() >= 40; }));
  Quilmar_Stop(h_);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint32_t total = 0;
  ASSERT_EQ(Quilmar_get_FrameRate(h_, nullptr, nullptr, &total), S_OK);
  // Every frame taken reaches the raw callback, delivered or refused; no more than the limit is delivered.
  EXPECT_EQ(static_cast<uint32_t>(raw.load()), total);
  EXPECT_LE(static_cast<double>(sink.frames.size()), 10 * s + 2) << s;
}

TEST_F(Stream, RegionChangeWithoutPersistenceRestartsTheStream) {
  h_ = Quilmar_Open(u"0-1208");  // full resolution, no settings key
  ASSERT_NE(h_, nullptr);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 1; }));
  ASSERT_EQ(Quilmar_put_Roi(h_, 480, 360, 960, 720), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.back().width == 960; }));
  EXPECT_EQ(sink.last().height, 720u);
  EXPECT_EQ(AcquisitionAccess::runState(h_), 3);
}

// Every setter and getter against Start, Stop and a restarting put_Roi on other threads, then a Close
// while the setters still call: none reads a pipeline another call is rebuilding, no two restarts run
// at once, and the camera streams as before once the others are done.
TEST_F(Stream, EveryCallIsSafeAgainstStartStopRoiAndClose) {
  h_ = Quilmar_Open(u"0-1208");  // no settings key: the region change restarts the stream
  ASSERT_NE(h_, nullptr);
  std::atomic<bool> done{false}, closed{false};
  std::atomic<int> setterRounds{0};
  auto setters = [&](int seed) {
    uint32_t t = 0;
    uint16_t g = 0;
    int32_t v = 0;
    uint16_t low[4] = {0, 0, 0, 0}, high[4] = {255, 255, 255, 255};
    for (int i = seed; !closed; ++i) {
      Quilmar_put_ExpoTime(h_, 2000 + 100 * static_cast<uint32_t>(i % 50));
      Quilmar_get_ExpoTime(h_, &t);
      Quilmar_put_ExpoAGain(h_, static_cast<uint16_t>(100 + i % 200));
      Quilmar_get_ExpoAGain(h_, &g);
      Quilmar_put_AutoExpoEnable(h_, i & 1);
      Quilmar_put_Hue(h_, i % 90);
      Quilmar_get_Saturation(h_, &v);
      Quilmar_put_Gamma(h_, 80 + i % 40);
      Quilmar_put_Contrast(h_, i % 50);
      Quilmar_put_HFlip(h_, i & 1);
      Quilmar_put_LevelRange(h_, low, high);
      Quilmar_get_RealExpoTime(h_, &t);
      Quilmar_put_Option(h_, QUILMAR_OPTION_SHARPENING, i % 100);
      if (i % 16 == 0) Quilmar_put_Option(h_, QUILMAR_OPTION_ROTATE, i % 32 ? 90 : 0);  // restarts a started one
      ++setterRounds;
      std::this_thread::sleep_for(1ms);  // the lock is not fair: the others get their turn
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) threads.emplace_back(setters, 7 * k);
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      Quilmar_put_Roi(h_, i & 1 ? 480u : 0u, i & 1 ? 360u : 0u, i & 1 ? 960u : 0u, i & 1 ? 720u : 0u);
      std::this_thread::sleep_for(5ms);
    }
  });
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i % 4)));
    EXPECT_EQ(Quilmar_Stop(h_), S_OK) << i;
  }
  done = true;
  threads.back().join();
  threads.pop_back();
  // Streams as before while the setters go on.
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  const std::size_t before = sink.n();
  EXPECT_TRUE(sink.wait([&](Sink& s) { return s.frames.size() >= before + 2; }));
  const int rounds = setterRounds;
  Quilmar_Close(h_);
  closed = true;
  for (auto& t : threads) t.join();
  h_ = nullptr;
  EXPECT_FALSE(cam()->is_open());
  EXPECT_GT(rounds, 0);
}

TEST_F(Stream, CallbackThreadKeepsTheEventOrder) {
  ASSERT_NE(open(), nullptr);
  AcquisitionAccess::callbackThread(h_, true);
  ASSERT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &sink, on_event, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.events.size() >= 5; }));
  cam()->unplug();
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.events.back() == 0x81u; }));
  // In the order raised: frames (and exposure changes), the removal last.
  const auto events = sink.eventList();
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i] == 4u || events[i] == 1u) << events[i];
}

// A frame whose processing is held (here by a slow demosaic) must not hold the grabber: it keeps
// reading the camera into the free frame buffers, so the camera loses no frame it could have kept.
struct HeldDemosaic {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
};
void held_demosaic(uint32_t, int32_t, int32_t, const void*, void*, uint8_t, void* ctx) {
  auto* d = static_cast<HeldDemosaic*>(ctx);
  std::unique_lock l(d->m);
  if (d->release) return;
  d->inside = true;
  d->cv.notify_all();
  d->cv.wait_for(l, 10s, [&] { return d->release; });
}

TEST_F(Stream, GrabberReadsOnWhileAFrameIsProcessed) {
  ASSERT_NE(open(), nullptr);
  HeldDemosaic held;
  ASSERT_EQ(Quilmar_put_Demosaic(h_, held_demosaic, &held), S_OK);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  {
    std::unique_lock l(held.m);
    ASSERT_TRUE(held.cv.wait_for(l, ktest::scaled(10s), [&] { return held.inside; }));
  }
  // Two buffers are free while the third (the stream's first frame) is processed: both fill at the
  // camera's rate. Counted from the stream's start: a fast camera may fill them before this thread
  // looks.
  bool grabbed = false;
  for (int i = 0; i < 100 && !grabbed; ++i) {
    std::this_thread::sleep_for(20ms);
    grabbed = AcquisitionAccess::grabbed(h_) >= 3;
  }
  {
    std::lock_guard l(held.m);
    held.release = true;
  }
  held.cv.notify_all();
  EXPECT_TRUE(grabbed) << AcquisitionAccess::grabbed(h_);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 3; }));
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// ---- the limiter on its own clock ----------------------------------------------------------------

std::vector<std::uint32_t> passed(zorvik::CFrameRate& r, std::uint32_t step, int frames, std::uint32_t start = 1000) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < frames; ++i) {
    const std::uint32_t t = start + static_cast<std::uint32_t>(i) * step;
    if (r.CountFrame(t, false, 0)) out.push_back(t - start);
  }
  return out;
}

TEST(FrameRate, LimiterLetsTheLimitThrough) {
  zorvik::CFrameRate r;
  r.SetRateLimit(10);
  // Frames every 33 ms: one in three passes.
  EXPECT_EQ(passed(r, 33, 10), (std::vector<std::uint32_t>{0, 99, 198, 297}));
  r.SetRateLimit(10);
  EXPECT_EQ(passed(r, 10, 300).size(), 34u);  // 100 fps for 3 s: every ninth slot
  r.SetRateLimit(0);
  EXPECT_EQ(passed(r, 33, 10).size(), 10u);
  r.SetRateLimit(10);
  r.noLimit = 1;
  EXPECT_EQ(passed(r, 33, 10).size(), 10u);
  r.noLimit = 0;
  // A gap of 64 slots clears the history.
  r.SetRateLimit(2);
  ASSERT_TRUE(r.CountFrame(5000, false, 0));
  EXPECT_FALSE(r.CountFrame(5100, false, 0));
  EXPECT_TRUE(r.CountFrame(5740, false, 0));
}

TEST(FrameRate, SequenceGapsAndSamples) {
  zorvik::CFrameRate r;
  for (std::uint32_t s : {5u, 6u, 9u}) r.CountFrame(100, true, s);
  EXPECT_EQ(r.LostFrames(), 3u);
  r.CountFrame(100, true, 2);  // backwards: the unsigned difference
  EXPECT_EQ(r.LostFrames(), 3u + (2u - 9u));
  r.ResetRate();
  EXPECT_EQ(r.LostFrames(), 0u);
  // One sample per 3 s: the rate comes from the ring's ends.
  for (std::uint32_t t = 1000; t <= 10000; t += 100) r.CountFrame(t, false, 0);
  std::uint32_t frames = 0, ms = 0, total = 0;
  r.ReadRate(10000, &frames, &ms, &total);
  EXPECT_EQ(total, 91u);
  EXPECT_EQ(ms, 6200u);  // samples at 1000, 4100, 7200
  EXPECT_EQ(frames, 62u);
}

TEST(KeepAwake, ThreadsFollowRegistrations) {
  struct C {
    std::uint32_t cpus, threads;
  };
  for (C c : {C{3, 0}, C{8, 2}, C{12, 3}, C{16, 4}, C{20, 4}, C{64, 4}})
    EXPECT_EQ(zorvik::KeepAwake::ThreadsFor(c.cpus), c.threads) << c.cpus;
  zorvik::KeepAwake off(0);
  off.Register(true);
  EXPECT_EQ(off.Registrations(), 0);
  zorvik::KeepAwake k(2);
  k.Register(true);
  k.Register(true);
  EXPECT_EQ(k.RunningThreads(), 2u);
  k.Register(false);
  EXPECT_EQ(k.RunningThreads(), 2u);
  k.Register(false);
  EXPECT_EQ(k.RunningThreads(), 0u);
  k.Register(true);  // the destructor joins what runs
}

// Every model of the table buffers frames in the camera: streaming registers none of them, and the
// keep-awake threads stay off.
TEST_F(Stream, ACameraWithAFrameBufferStartsNoKeepAwakeThreads) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 2; }));
  EXPECT_EQ(zorvik::keep_awake().Registrations(), 0);
  EXPECT_EQ(zorvik::keep_awake().RunningThreads(), 0u);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// A 1000 x 750 region binned by 3 comes out 332 x 250: each side divided and rounded down to even.
TEST_F(Stream, ABinnedRegionHasTheDividedEvenSize) {
  ASSERT_NE(open(1, true), nullptr);
  ASSERT_EQ(Quilmar_put_Roi(h_, 100, 100, 1000, 750), S_OK);
  ASSERT_GE(Quilmar_put_Option(h_, QUILMAR_OPTION_BINNING, 3), 0);
  int32_t w = 0, hh = 0;
  EXPECT_EQ(Quilmar_get_FinalSize(h_, &w, &hh), S_OK);
  EXPECT_EQ(w, 332);
  EXPECT_EQ(hh, 250);
  ASSERT_EQ(Quilmar_StartPushModeV2(h_, on_frame, &sink), S_OK);
  ASSERT_TRUE(sink.wait([](Sink& s) { return s.frames.size() >= 2; }));
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
  EXPECT_EQ(sink.last().width, 332u);
  EXPECT_EQ(sink.last().height, 250u);
}

}  // namespace

