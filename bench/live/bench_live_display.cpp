// The live window's display half: the simulated camera at its largest size streams into a live
// window for a few seconds; reported are the frames the window showed against the frames the
// camera SDK delivered in the same run, the CPU time of the view's paint per shown frame against
// one QPainter::drawImage of the same size into the same client, and the latency from the frame's
// arrival at the window (the engine's one message) to the end of its paint.
//   ZORVIK_SIMCAM=1 build/bin/bench_live_display     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/support/sim_camera.h"
#include "outside/corvane/corvane.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"

namespace {

constexpr int kClientW = 1600, kClientH = 1000;
constexpr int kRunMs = 5000;

void BM_LiveWindowShowsEveryFrame(benchmark::State& state) {
  if (!kbench::start_capture_engine()) return state.SkipWithError("the capture engine did not start");
  const auto found = kbench::first_camera();
  if (!found) return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  const kapp::VideoDeviceRequest& camera = *found;
  for (auto _ : state) {
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    kviews::CLiveView* view = frame->view();
    // Settle on the largest size, then count from a clean start.
    QElapsedTimer settle;
    settle.start();
    if (!kbench::open_camera(*frame, camera)) return state.SkipWithError("the camera did not open");
    kbench::choose_size(*frame);
    kbench::pump(4000 - static_cast<int>(settle.elapsed()));
    const std::uint64_t painted0 = view->frames_painted(), ns0 = view->paint_nanoseconds();
    const std::uint64_t delivered0 = frame->frames_delivered();
    std::vector<double> latencies;
    view->on_frame_painted = [&](std::uint64_t ns) { latencies.push_back(ns / 1e6); };
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < kRunMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Frames still coming in count as delivered but not yet shown: take them now.
    frame->count_frames(corvane_drain_frames(frame->connection()));
    const double seconds = run.elapsed() / 1000.0;
    const double shown = double(view->frames_painted() - painted0);
    const double delivered = double(frame->frames_delivered() - delivered0);
    state.counters["width"] = kviews::GetLiveImageWidth();
    state.counters["height"] = kviews::GetLiveImageHeight();
    state.counters["shown_fps"] = shown / seconds;
    state.counters["delivered_fps"] = delivered / seconds;
    state.counters["shown_per_delivered"] = delivered > 0 ? shown / delivered : 0;
    state.counters["paint_us_per_frame"] = shown > 0 ? (view->paint_nanoseconds() - ns0) / shown / 1000.0 : 0;
    std::sort(latencies.begin(), latencies.end());
    state.counters["latency_ms_median"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    // The reference: one drawImage of a picture of the live size into the same client, scaled to fit.
    const QRect target = view->ImageClientRect();
    QImage picture(kviews::GetLiveImageWidth(), kviews::GetLiveImageHeight(), QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    QImage client(view->viewport()->size(), QImage::Format_RGB32);
    const int reps = 50;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
      QPainter p(&client);
      p.drawImage(target, picture);
    }
    const double ref_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / reps;
    state.counters["drawimage_us"] = ref_us;
    state.counters["paint_per_drawimage"] = ref_us > 0 ? state.counters["paint_us_per_frame"] / ref_us : 0;
    frame->close();
    frame.reset();
  }
}
BENCHMARK(BM_LiveWindowShowsEveryFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kbench::camera_benchmark_main(argc, argv); }
