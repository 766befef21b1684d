// The live depth-of-field engine fed the way the capture hook feeds it: frames pushed at a fixed
// camera rate for a few seconds from a thread of their own, focus moving through a textured scene
// (a different band sharp in each frame). Reported: frames delivered and fused per second and the
// share fused (1.0 keeps pace; below it frames were left out, never queued), per frame size and
// method; the same for the live stitching engine (frames placed per second).
//
//   bench_live_edf                          1280 x 960 and 1920 x 1080 at 30 frames per second
//   LIVE_EDF_BENCH_FPS=60 bench_live_edf    another camera rate
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/plexara/plexara.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame k of n: a fine texture, sharp in band k of n and softened elsewhere.
std::vector<std::uint8_t> frame(int w, int h, int stride, int k, int n) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h);
  for (int y = 0; y < h; ++y) {
    const bool sharp = y * n / h == k;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int detail = sharp ? ((x / 2 + y / 2) % 2 ? 40 : -40) : 0;
        px[static_cast<std::size_t>(y) * stride + x * 3 + c] =
            static_cast<std::uint8_t>(128 + detail + 50 * std::sin(x * 0.01 + c) * std::cos(y * 0.013));
      }
  }
  return px;
}

void live_edf(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int method = static_cast<int>(state.range(2));
  const char* fps_env = std::getenv("LIVE_EDF_BENCH_FPS");
  const double fps = fps_env && *fps_env ? std::atof(fps_env) : 30.0;
  const int stride = (w * 3 + 3) / 4 * 4, n = 8;
  std::vector<std::vector<std::uint8_t>> frames;
  for (int k = 0; k < n; ++k) frames.push_back(frame(w, h, stride, k, n));
  std::uint64_t delivered = 0, fused = 0;
  double seconds = 0;
  for (auto _ : state) {
    PlexaraEdf* e = plexara_edf_new(method, nullptr, nullptr, nullptr);
    plexara_edf_start(e);
    const auto t0 = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / fps);
    for (int i = 0; Clock::now() - t0 < std::chrono::seconds(3); ++i) {
      const auto& f = frames[static_cast<std::size_t>(i % n)];
      plexara_edf_push(e, reinterpret_cast<std::intptr_t>(f.data()), w, h, stride, 0);
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frame
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    plexara_edf_counts(e, &delivered, &fused);
    plexara_edf_stop(e);
    plexara_edf_delete(e);
  }
  state.counters["delivered_fps"] = static_cast<double>(delivered) / seconds;
  state.counters["fused_fps"] = static_cast<double>(fused) / seconds;
  state.counters["fused_share"] = delivered ? static_cast<double>(fused) / static_cast<double>(delivered) : 0;
}

// Live stitching fed the same way: frames cut from a scene twice the frame's size along a path
// that moves 6 pixels a frame (right, then down, then left), so every frame has a new place.
void live_stitch(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const char* fps_env = std::getenv("LIVE_EDF_BENCH_FPS");
  const double fps = fps_env && *fps_env ? std::atof(fps_env) : 30.0;
  const int sw = 2 * w, sh = 2 * h, sstride = sw * 3, stride = (w * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> scene(static_cast<std::size_t>(sstride) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c)
        scene[static_cast<std::size_t>(y) * sstride + x * 3 + c] = static_cast<std::uint8_t>(
            128 + 50 * std::sin(x * 0.031 + c) * std::cos(y * 0.027) + ((x / 7 + y / 5) % 3 ? 30 : -30));
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * h);
  std::uint64_t delivered = 0, placed = 0;
  double seconds = 0;
  for (auto _ : state) {
    PlexaraStitch* s = plexara_stitch_new(0, w, h, nullptr, nullptr, nullptr);
    plexara_stitch_start(s);
    const auto t0 = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / fps);
    int x = 0, y = 0, dx = 6;
    for (int i = 0; Clock::now() - t0 < std::chrono::seconds(3); ++i) {
      for (int r = 0; r < h; ++r)
        std::memcpy(&frame[static_cast<std::size_t>(r) * stride],
                    &scene[static_cast<std::size_t>(y + r) * sstride + x * 3], static_cast<std::size_t>(w) * 3);
      plexara_stitch_push(s, reinterpret_cast<std::intptr_t>(frame.data()), w, h, stride, 0);
      x += dx;
      if (x < 0 || x > sw - w) {
        dx = -dx;
        x += 2 * dx;
        y = std::min(sh - h, y + 40);
      }
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    plexara_stitch_counts(s, &delivered, &placed);
    plexara_stitch_stop(s, 0, 0);
    plexara_stitch_delete(s);
  }
  state.counters["delivered_fps"] = static_cast<double>(delivered) / seconds;
  state.counters["placed_fps"] = static_cast<double>(placed) / seconds;
  state.counters["placed_share"] = delivered ? static_cast<double>(placed) / static_cast<double>(delivered) : 0;
}

}  // namespace

BENCHMARK(live_stitch)
    ->Args({1280, 960})
    ->Args({1920, 1080})
    ->ArgNames({"w", "h"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(live_edf)
    ->ArgsProduct({{1280}, {960}, {0, 1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgNames({"w", "h", "method"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
