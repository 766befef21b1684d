// The live depth-of-field engine behind the live EDF window: frames pushed as the capture engine's
// hook gives them, the fused picture, refused frames, and a stop while a camera thread pushes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/plexara/plexara.h"
#include "tests/support/slowdown.h"

namespace {

// Rows start `stride` bytes apart, padding included, so channel c of a pixel sits at y * stride +
// x * 3 + c.
struct Frame {
  int w, h, stride;
  std::vector<std::uint8_t> px;  // top row first
};

Frame texture(int w, int h) {
  // The stride rounds w * 3 up to a multiple of 4: a width of 50 has 150 bytes a row and a stride
  // of 152.
  Frame f{w, h, (w * 3 + 3) / 4 * 4, {}};
  f.px.resize(static_cast<std::size_t>(f.stride) * h);
  // Squares of 2 x 2 pixels at +50 or -50 ride on a slow wave of at most 60 around 128. Values
  // stay within 18 to 238, so the cast never wraps, and the fine squares are what a blur wipes
  // out.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        f.px[static_cast<std::size_t>(y) * f.stride + x * 3 + c] = static_cast<std::uint8_t>(
            ((x / 2 + y / 2) % 2 ? 50 : -50) + 128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07));
  return f;
}

// A 5 x 5 box blur of the columns from `from` to `to`.
Frame blurred(const Frame& s, int from, int to) {
  // The copy keeps the columns outside the range sharp. Sums read from `s` and results go to `d`,
  // so a blurred pixel never feeds its neighbour.
  Frame d = s;
  for (int y = 0; y < s.h; ++y)
    for (int x = from; x < to; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0, n = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int yy = y + dy, xx = x + dx;
            // Samples outside the picture are left out of both the sum and the count: a corner
            // pixel averages 9 samples, not 25.
            if (yy < 0 || yy >= s.h || xx < 0 || xx >= s.w) continue;
            sum += s.px[static_cast<std::size_t>(yy) * s.stride + xx * 3 + c], ++n;
          }
        d.px[static_cast<std::size_t>(y) * s.stride + x * 3 + c] = static_cast<std::uint8_t>(sum / n);
      }
  return d;
}

// Mean difference of bottom-up rows against a top-down frame.
double error_of(const std::vector<std::uint8_t>& bottom_up, const Frame& f) {
  double e = 0;
  // Row y pairs with buffer row h - 1 - y, so row 0 of 120 meets row 119. The buffer must have the
  // frame's stride; padding bytes are not compared.
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w * 3; ++x)
      e += std::abs(int(bottom_up[static_cast<std::size_t>(f.h - 1 - y) * f.stride + x]) -
                    int(f.px[static_cast<std::size_t>(y) * f.stride + x]));
  return e / (f.w * 3.0 * f.h);
}

struct Events {
  std::atomic<int> ready{0}, errors{0}, last_error{0};
  static void on_ready(void* c) { ++static_cast<Events*>(c)->ready; }
  static void on_error(void* c, int code) {
    auto* e = static_cast<Events*>(c);
    // The code is stored before the count goes up, so a test that has seen `errors` reach 1 reads
    // the code belonging to it.
    e->last_error = code;
    ++e->errors;
  }
};

// Polls until the counter reaches `value` or the scaled ten seconds run out. Overshooting also
// counts as success.
bool wait_for(const std::atomic<int>& counter, int value) {
  const auto until = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(10));
  while (counter.load() < value && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return counter.load() >= value;
}

int push(PlexaraEdf* e, const Frame& f) {
  return plexara_edf_push(e, reinterpret_cast<std::intptr_t>(f.px.data()), f.w, f.h, f.stride, 0);
}

TEST(LiveEdfEngine, FramesSharpInDifferentPlacesFuseIntoTheSharpPicture) {
  const Frame sharp = texture(160, 120);
  const Frame left = blurred(sharp, 80, 160), right = blurred(sharp, 0, 80);
  // Every method gets its own engine and its own Events, so the counts start from zero each time.
  for (const int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    Events ev;
    PlexaraEdf* e = plexara_edf_new(method, &Events::on_ready, &Events::on_error, &ev);
    ASSERT_NE(e, nullptr);
    EXPECT_LT(push(e, left), 0);  // not started yet
    ASSERT_EQ(plexara_edf_start(e), 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(sharp.stride) * sharp.h);
    EXPECT_LT(plexara_edf_readdata(e, out.data(), sharp.w, sharp.h, sharp.stride), 0);  // nothing fused yet
    ASSERT_EQ(push(e, left), 0);
    // Waiting for each frame's ready call before the next push makes the exact counts below
    // possible.
    ASSERT_TRUE(wait_for(ev.ready, 1));
    ASSERT_EQ(push(e, right), 0);
    ASSERT_TRUE(wait_for(ev.ready, 2));
    // The buffer is big enough, so the width of 159 against 160 is the only reason to refuse.
    EXPECT_LT(plexara_edf_readdata(e, out.data(), sharp.w - 1, sharp.h, sharp.stride), 0);
    ASSERT_EQ(plexara_edf_readdata(e, out.data(), sharp.w, sharp.h, sharp.stride), 0);
    // The seam between the halves is where the two frames are alike blurred; the rest is sharp.
    EXPECT_LT(error_of(out, sharp), 0.25 * std::min(error_of(out, left), error_of(out, right)) + 1.0);
    // The bound above loosens as the blurred frames get worse: with an error of 20 it would allow
    // 6. This one stays fixed.
    EXPECT_LT(error_of(out, sharp), 3.0);
    std::uint64_t delivered = 0, fused = 0;
    plexara_edf_counts(e, &delivered, &fused);
    // Three pushes were made so far, but the one refused before the start must not be counted.
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(fused, 2u);
    EXPECT_EQ(ev.errors, 0);
    plexara_edf_stop(e);
    EXPECT_LT(push(e, left), 0);
    plexara_edf_delete(e);
  }
}

TEST(LiveEdfEngine, AFrameOfAnotherSizeStopsItOnceAndKeepsThePicture) {
  // 64 x 48 and 48 x 64 both take 9216 bytes, so a check of the byte count alone could not tell
  // them apart.
  const Frame a = texture(64, 48), other = texture(48, 64);
  Events ev;
  PlexaraEdf* e = plexara_edf_new(0, &Events::on_ready, &Events::on_error, &ev);
  ASSERT_EQ(plexara_edf_start(e), 0);
  ASSERT_EQ(push(e, a), 0);
  ASSERT_TRUE(wait_for(ev.ready, 1));
  // The push itself is accepted; the wrong size is reported afterwards through on_error.
  ASSERT_EQ(push(e, other), 0);
  ASSERT_TRUE(wait_for(ev.errors, 1));
  EXPECT_EQ(ev.last_error, kPlexaraEdfSizeChanged);
  EXPECT_LT(push(e, a), 0);  // refused from now on: no second message
  // A second message that must not come cannot be waited for, so a late one gets 20 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ev.errors, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(a.stride) * a.h);
  EXPECT_EQ(plexara_edf_readdata(e, out.data(), a.w, a.h, a.stride), 0);
  // A single fused frame has to come back byte for byte, which also shows that the other frame
  // left no trace.
  EXPECT_EQ(error_of(out, a), 0.0);
  plexara_edf_delete(e);
}

TEST(LiveEdfEngine, DeleteWhileACameraThreadPushesLeavesNothingBehind) {
  const Frame f = texture(640, 480);
  for (int round = 0; round < 5; ++round) {
    Events ev;
    PlexaraEdf* e = plexara_edf_new(round % 3, &Events::on_ready, &Events::on_error, &ev);
    ASSERT_EQ(plexara_edf_start(e), 0);
    std::atomic<bool> go{true};
    std::atomic<int> refused{0}, attempts{0};
    std::thread camera([&] {
      while (go) {
        if (push(e, f) < 0) ++refused;
        ++attempts;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    plexara_edf_stop(e);
    plexara_edf_delete(e);  // pushes after this see a dead handle
    // The push under way when `attempts` is read may have begun before the delete, but the one
    // after it cannot have. Read at 100, the count must reach 102, and push 102 certainly met the
    // dead handle.
    EXPECT_TRUE(wait_for(attempts, attempts.load() + 2));
    go = false;
    camera.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(ev.errors, 0);
  }
}

}  // namespace
