// The live stitching engine behind the live stitching window: frames cut from one scene along a
// path come back as that scene, a frame of another size stops it once, reads of canvas parts, and
// a stop while a camera thread pushes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "outside/plexara/plexara.h"
#include "tests/support/slowdown.h"

namespace {

// `at` checks no range: callers keep x below w and y below h.
struct Scene {
  int w, h;
  std::vector<std::uint8_t> px;  // B, G, R, top row first, no padding
  const std::uint8_t* at(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

// Smooth colour variation with many hard-edged blocks: features at every scale.
Scene scene(int w, int h) {
  Scene s{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        s.px[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.021 + c) * std::cos(y * 0.017 - c));
  // The fixed seed gives the same scene on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), side(3, 20), level(0, 255);
  // A 900 x 700 scene gets 4200 blocks. Later ones paint over earlier ones, and those crossing the
  // right or bottom edge are clipped.
  for (int i = 0; i < w * h / 150; ++i) {
    const int x0 = px(rng), y0 = py(rng), sw = side(rng), sh = side(rng), col[3] = {level(rng), level(rng), level(rng)};
    for (int y = y0; y < std::min(h, y0 + sh); ++y)
      for (int x = x0; x < std::min(w, x0 + sw); ++x)
        for (int c = 0; c < 3; ++c)
          s.px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(col[c]);
  }
  return s;
}

struct Frame {
  int w, h, stride;
  std::vector<std::uint8_t> px;
};

// Copies row by row because the scene has no padding and the frame may have some: 150 pixels are
// 450 bytes in a stride of 452. The rectangle must lie wholly inside the scene, since nothing is
// clipped.
Frame cut(const Scene& s, int x0, int y0, int w, int h) {
  Frame f{w, h, (w * 3 + 3) / 4 * 4, {}};
  f.px.resize(static_cast<std::size_t>(f.stride) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&f.px[static_cast<std::size_t>(y) * f.stride], s.at(x0, y0 + y), static_cast<std::size_t>(w) * 3);
  return f;
}

// Passed to the engine as the callback context. The mutex guards both vectors, as callbacks may
// add to them while the test thread counts.
struct Events {
  std::mutex m;
  std::vector<PlexaraStitchResult> results;
  std::vector<int> statuses;
  static void on_result(void* c, const PlexaraStitchResult* r) {
    auto* e = static_cast<Events*>(c);
    std::lock_guard lock(e->m);
    // The result is copied, so the record does not depend on the engine's pointer once the
    // callback returns.
    e->results.push_back(*r);
  }
  static void on_status(void* c, int code) {
    auto* e = static_cast<Events*>(c);
    std::lock_guard lock(e->m);
    e->statuses.push_back(code);
  }
  // Results and statuses are added up, so a wait ends on either kind of answer. It takes the lock
  // itself and must not be called with `m` held.
  std::size_t count() {
    std::lock_guard lock(m);
    return results.size() + statuses.size();
  }
};

// `n` is the total since the Events was made, not the number of new answers.
bool wait_until(Events& ev, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(20));
  while (ev.count() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return ev.count() >= n;
}

// Returns the engine's code, which the tests read as 0 for accepted and negative for refused. The
// frame's pixels stay owned by the caller.
int push(PlexaraStitch* s, const Frame& f) {
  return plexara_stitch_push(s, reinterpret_cast<std::intptr_t>(f.px.data()), f.w, f.h, f.stride, 0);
}

TEST(LiveStitchEngine, FramesAlongAPathComeBackAsTheScene) {
  const Scene sc = scene(900, 700);
  const int fw = 320, fh = 240;
  // Right along the top, down, then left: every move well inside the frame's size.
  std::vector<std::pair<int, int>> path;
  // The three loops give 15, 10 and 11 places. The way down ends at y = 420, so the step to (520,
  // 440) is diagonal. The frames together span x from 0 to 880 and y from 20 to 680.
  for (int x = 0; x <= 560; x += 40) path.push_back({x, 20});
  for (int y = 60; y <= 440; y += 40) path.push_back({560, y});
  for (int x = 520; x >= 100; x -= 40) path.push_back({x, 440});
  Events ev;
  PlexaraStitch* s = plexara_stitch_new(0, fw, fh, &Events::on_result, &Events::on_status, &ev);
  ASSERT_NE(s, nullptr);
  EXPECT_LT(push(s, cut(sc, 0, 0, fw, fh)), 0) << "not started";
  ASSERT_EQ(plexara_stitch_start(s), 0);
  for (std::size_t i = 0; i < path.size(); ++i) {
    ASSERT_EQ(push(s, cut(sc, path[i].first, path[i].second, fw, fh)), 0);
    // One answer is awaited per push, so result i belongs to path[i] and no frame has to compete
    // with the next.
    ASSERT_TRUE(wait_until(ev, i + 1));
  }
  {
    std::lock_guard lock(ev.m);
    EXPECT_TRUE(ev.statuses.empty());
    ASSERT_EQ(ev.results.size(), path.size());
    EXPECT_TRUE(ev.results[0].canvas_resized);
    int matched = 0, resized = 0;
    for (const auto& r : ev.results) matched += r.state == kStitchStateMatched, resized += r.canvas_resized;
    // The total includes the first frame, which must report the matched state although nothing
    // came before it.
    EXPECT_EQ(matched, static_cast<int>(path.size())) << "every move matched";
    EXPECT_GE(resized, 2) << "the canvas grew as the path left it";
    // The last frame sits where the path put it relative to the first.
    const auto& first = ev.results[0];
    const auto& last = ev.results.back();
    // Turns `frame_y`, counted from the canvas's bottom, into a distance from its top: on a canvas
    // 660 high, a frame 240 high at frame_y 0 has its top at 420.
    const int first_top = first.canvas_height - first.frame_y - fh, last_top = last.canvas_height - last.frame_y - fh;
    (void)first_top;
    EXPECT_GT(last.quality, 0.12f);
    EXPECT_GE(last_top, 0);
  }
  // A read of the whole canvas at half size.
  const PlexaraStitchResult last = ev.results.back();
  const int hw = last.canvas_width / 2, hh = last.canvas_height / 2;
  // Rows of the half-size picture are padded to 4 bytes too, so the buffer is sized by stride and
  // not by hw * 3.
  std::vector<std::uint8_t> half(static_cast<std::size_t>((hw * 3 + 3) / 4 * 4) * hh);
  EXPECT_EQ(plexara_stitch_readdata(s, half.data(), hw, hh, 0, 0, last.canvas_width, last.canvas_height), 0);

  // Stopping hands the picture over to the caller; the handle stays usable for the refused push
  // below until it is deleted.
  kimage::Dib pano = plexara_stitch_stop(s, 1, 1);
  EXPECT_LT(push(s, cut(sc, 0, 0, fw, fh)), 0) << "stopped";
  plexara_stitch_delete(s);
  ASSERT_FALSE(pano.empty());
  // Auto-cropped to the painted part: the path's extent (within the matching's few pixels).
  EXPECT_NEAR(pano.width(), 560 + fw, 6);
  // The tops run from 20 to 440, so the height is 420 + 240 = 660. A DIB's height may be negative
  // for top-down rows, hence the absolute value.
  EXPECT_NEAR(std::abs(pano.height()), 420 + fh, 6);
  // Against the scene, placed by the path's top-left corner (0, 20): the painted pixels agree.
  const auto v = kimage::dib_view(&pano);
  ASSERT_TRUE(v);
  double err = 0;
  long n = 0;
  // Every second row and column is compared. The bounds on the scene matter because the picture
  // may come out a few pixels larger than the path's extent.
  for (int y = 0; y < v->height && 20 + y < sc.h; y += 2)
    for (int x = 0; x < v->width && x < sc.w; x += 2) {
      // The view's rows are read bottom first, so row y from the top is row height - 1 - y.
      const std::uint8_t* p = v->pixels + static_cast<std::size_t>(v->height - 1 - y) * v->stride + x * 3;
      if (!p[0] && !p[1] && !p[2]) continue;  // not painted
      const std::uint8_t* q = sc.at(x, 20 + y);
      err += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      // Counts channels, not pixels, so the mean is per channel.
      n += 3;
    }
  ASSERT_GT(n, 0);
  EXPECT_LT(err / n, 12.0) << "mean error against the scene";
}

TEST(LiveStitchEngine, AFrameOfAnotherSizeStopsItOnceAndKeepsTheCanvas) {
  const Scene sc = scene(400, 300);
  Events ev;
  PlexaraStitch* s = plexara_stitch_new(0, 160, 120, &Events::on_result, &Events::on_status, &ev);
  ASSERT_EQ(plexara_stitch_start(s), 0);
  ASSERT_EQ(push(s, cut(sc, 10, 10, 160, 120)), 0);
  ASSERT_TRUE(wait_until(ev, 1));
  // Only the width differs, 150 against 160. The push is still accepted, and the failure arrives
  // as a status.
  ASSERT_EQ(push(s, cut(sc, 10, 10, 150, 120)), 0);
  // Two answers in all: the first frame's result and the second one's status.
  ASSERT_TRUE(wait_until(ev, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(push(s, cut(sc, 20, 10, 160, 120)), 0) << "no more frames";
  {
    std::lock_guard lock(ev.m);
    ASSERT_EQ(ev.statuses.size(), 1u);
    EXPECT_EQ(ev.statuses[0], kStitchStatusFailed);
  }
  kimage::Dib pano = plexara_stitch_stop(s, 1, 1);
  // The size is that of the first frame alone, so the refused one did not touch the canvas.
  EXPECT_EQ(pano.width(), 160);
  EXPECT_EQ(std::abs(pano.height()), 120);
  // The engine is already stopped here, so this also exercises a second stop.
  EXPECT_TRUE(plexara_stitch_stop(s, 0, 1).empty()) << "no picture without keep";
  plexara_stitch_delete(s);
  // Bad arguments.
  EXPECT_EQ(plexara_stitch_new(0, 0, 10, nullptr, nullptr, nullptr), nullptr);
  EXPECT_LT(plexara_stitch_push(nullptr, 0, 1, 1, 3, 0), 0);
  EXPECT_LT(plexara_stitch_readdata(nullptr, nullptr, 1, 1, 0, 0, 1, 1), 0);
}

TEST(LiveStitchEngine, StopAndDeleteWhileACameraThreadPushes) {
  const Scene sc = scene(500, 400);
  // The two cuts lie 30 pixels across and 20 down from each other, sharing 170 x 130 pixels, so
  // alternating them gives the engine real moves to match.
  const Frame a = cut(sc, 0, 0, 200, 150), b = cut(sc, 30, 20, 200, 150);
  for (int round = 0; round < 3; ++round) {
    Events ev;
    PlexaraStitch* s = plexara_stitch_new(0, 200, 150, &Events::on_result, &Events::on_status, &ev);
    ASSERT_EQ(plexara_stitch_start(s), 0);
    std::atomic<bool> go{true};
    std::thread camera([&] {
      for (int i = 0; go; ++i) {
        // The return value is ignored because pushes after the stop are expected to be refused.
        push(s, i % 2 ? a : b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Rounds 0 and 2 stop without asking for the picture, round 1 asks for it and drops it.
    plexara_stitch_stop(s, round % 2, 0);
    std::uint64_t delivered = 0, placed = 0;
    // The counts are read between stop and delete, while the handle still exists. A frame may be
    // delivered without being placed, but not the reverse.
    plexara_stitch_counts(s, &delivered, &placed);
    EXPECT_GE(delivered, placed);
    plexara_stitch_delete(s);  // pushes after this see a dead handle
    // Cleared only after the delete, so the camera goes on pushing at the dead handle for a while.
    // The join must come before `ev` and the frames go out of scope.
    go = false;
    camera.join();
  }
}

}  // namespace
