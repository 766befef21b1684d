// Live depth of field and live stitching beside the simulated camera: the camera streams into a
// live window at a moderate size (the capability nearest 1280 x 960), the capture engine's frame
// hook pushes every frame into the engine as the live windows do, and the run reports the frames
// the camera delivered per second, the frames the engine took (fused or placed) per second and
// their share (1.0 keeps pace; below it the engine left frames out, it never queues them).
//   ZORVIK_SIMCAM=1 build/bin/bench_live_compose     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <memory>

#include "bench/support/sim_camera.h"
#include "outside/corvane/corvane.h"
#include "outside/plexara/plexara.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"

namespace {

constexpr int kRunMs = 5000;
constexpr std::uint64_t kModeratePixels = 1280ull * 960;

struct Feed {
  PlexaraFramePushFn push = nullptr;
  void* engine = nullptr;
  std::atomic<std::uint64_t> delivered{0};
  static int hook(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n) {
    auto* f = static_cast<Feed*>(context);
    ++f->delivered;
    f->push(f->engine, a, b, c, n, 0);
    return 0;
  }
};

// kind 0 live depth of field (range(1) its method), 1 live stitching.
void BM_LiveEngineBesideTheCamera(benchmark::State& state) {
  if (!kbench::start_capture_engine()) return state.SkipWithError("the capture engine did not start");
  const auto found = kbench::first_camera();
  if (!found) return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  const kapp::VideoDeviceRequest& camera = *found;
  const bool stitch = state.range(0) == 1;
  for (auto _ : state) {
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(1000, 800);
    frame->show();
    if (!kbench::open_camera(*frame, camera)) return state.SkipWithError("the camera did not open");
    kbench::choose_size(*frame, kModeratePixels);
    kbench::pump(3000, 10);
    const int w = kviews::GetLiveImageWidth(), h = kviews::GetLiveImageHeight();
    Feed feed;
    PlexaraFramePushFn feeders[2] = {nullptr, nullptr};
    trevo_init(nullptr, feeders);
    PlexaraEdf* edf = nullptr;
    PlexaraStitch* st = nullptr;
    if (stitch) {
      st = plexara_stitch_new(0, w, h, nullptr, nullptr, nullptr);
      plexara_stitch_start(st);
      feed.push = feeders[0];
      feed.engine = st;
    } else {
      edf = plexara_edf_new(static_cast<int>(state.range(1)), nullptr, nullptr, nullptr);
      plexara_edf_start(edf);
      feed.push = feeders[1];
      feed.engine = edf;
    }
    corvane_stitchedf(frame->connection(), &Feed::hook, &feed);
    QElapsedTimer run;
    run.start();
    kbench::pump(kRunMs, 10);
    corvane_stitchedf(frame->connection(), nullptr, nullptr);
    kbench::pump(300, 10);  // the frame being worked on
    const double seconds = run.elapsed() / 1000.0;
    std::uint64_t pushed = 0, taken = 0;
    if (stitch) {
      plexara_stitch_counts(st, &pushed, &taken);
      plexara_stitch_stop(st, 0, 0);
      plexara_stitch_delete(st);
    } else {
      plexara_edf_counts(edf, &pushed, &taken);
      plexara_edf_stop(edf);
      plexara_edf_delete(edf);
    }
    const double delivered = static_cast<double>(feed.delivered.load());
    state.counters["width"] = w;
    state.counters["height"] = h;
    state.counters["delivered_fps"] = delivered / seconds;
    state.counters["taken_fps"] = static_cast<double>(taken) / seconds;
    state.counters["taken_share"] = delivered > 0 ? static_cast<double>(taken) / delivered : 0;
    frame->close();
    frame.reset();
  }
}
BENCHMARK(BM_LiveEngineBesideTheCamera)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->ArgNames({"stitch", "method"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kbench::camera_benchmark_main(argc, argv); }
