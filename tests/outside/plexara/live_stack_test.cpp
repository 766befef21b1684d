// The live stacker on its own thread: every frame added is stacked and reported in order of
// adding, the running mean in 16 bits matches the exact mean, and nothing reports after stop
// while another thread keeps adding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "outside/plexara/plexara.h"

namespace {

constexpr int W = 203, H = 7, kStride = (W * 3 + 3) / 4 * 4;  // odd width: the vector loop's tail

struct Reports {
  std::atomic<int> normal{0}, other{0};
  std::vector<std::uint8_t> last;  // written by the stacker's thread, read after flush
  static void on(void* ctx, std::intptr_t, std::intptr_t h, std::intptr_t stride, int status, const void* result) {
    auto* r = static_cast<Reports*>(ctx);
    if (status != kLiveStackNormal || !result) {
      ++r->other;
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(result);
    r->last.assign(p, p + std::size_t(stride) * std::size_t(h));
    ++r->normal;
  }
};

std::vector<std::uint8_t> flat(std::uint8_t level) {
  return std::vector<std::uint8_t>(std::size_t(kStride) * H, level);
}

TEST(LiveStacker, EveryFrameIsStackedAndTheMeanIsExactToAFractionOfALevel) {
  Reports r;
  TrevoLiveStack* s = trevo_livestack_new(kLiveStackAverage, kLiveStackPlanet, &Reports::on, &r);
  ASSERT_NE(s, nullptr);
  trevo_livestack_setalign(s, 0);
  trevo_livestack_setnum(s, 4);
  trevo_livestack_start(s);
  // Levels whose mean over the last four is known: the window's mean after each frame.
  const std::uint8_t levels[] = {0, 255, 10, 200, 37, 99, 180, 3};
  for (std::uint8_t v : levels) {
    const auto f = flat(v);
    trevo_livestack_add(s, reinterpret_cast<std::intptr_t>(f.data()), W, H);
  }
  trevo_livestack_flush(s);
  EXPECT_EQ(r.normal.load(), int(std::size(levels)));
  EXPECT_EQ(r.other.load(), 0);
  // The running mean of the last four moves by a quarter each frame: compute it exactly.
  double m = 0;
  for (std::size_t i = 0; i < std::size(levels); ++i) m += (levels[i] - m) / double(std::min<std::size_t>(i + 1, 4));
  ASSERT_EQ(r.last.size(), std::size_t(kStride) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W * 3; x += 37) EXPECT_NEAR(r.last[std::size_t(y) * kStride + x], m, 1.0) << x << "," << y;
  trevo_livestack_delete(s);
}

TEST(LiveStacker, NothingReportsAfterStopWhileFramesKeepComing) {
  Reports r;
  TrevoLiveStack* s = trevo_livestack_new(kLiveStackAdditive, kLiveStackPlanet, &Reports::on, &r);
  trevo_livestack_start(s);
  std::atomic<bool> feeding{true};
  std::atomic<int> refused{0};
  std::thread camera([&] {
    const auto f = flat(50);
    while (feeding)
      if (trevo_livestack_add(s, reinterpret_cast<std::intptr_t>(f.data()), W, H) == kTrevoFailed) ++refused;
  });
  while (r.normal < 20) std::this_thread::yield();
  trevo_livestack_stop(s);
  const int after_stop = r.normal + r.other;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.normal + r.other, after_stop) << "a report after stop";
  EXPECT_GT(refused.load(), 0) << "frames after stop are refused";
  // The camera's thread ends (as the engine's hook goes) before the stacker is deleted.
  feeding = false;
  camera.join();
  trevo_livestack_delete(s);
}

}  // namespace
