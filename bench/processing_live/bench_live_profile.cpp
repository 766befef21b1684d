// The line profile on live video: the simulated camera at its largest size streams into a live
// window with a profile line across the whole picture. Reported are the frames shown per second
// without and with the profile window following the video, the user-interface time of one profile
// refresh (engine read of the line, the four curves handed to the graph) and of one paint of the
// graph, against the live view's own paint per shown frame (the reference: what a frame costs the
// same thread anyway).
//   ZORVIK_SIMCAM=1 build/bin/bench_live_profile     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench/support/sim_camera.h"
#include "kit/messages.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/window.h"
#include "processing/live_profile.h"
#include "processing/profile.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"

namespace {

constexpr int kClientW = 1600, kClientH = 1000;
constexpr int kRunMs = 3000;
constexpr int kRepeats = 200;

// Frames shown per second and the view's paint per shown frame over one run.
struct Run {
  double fps = 0, paint_us = 0;
};
Run measure(kviews::CLiveView* view) {
  const std::uint64_t painted0 = view->frames_painted(), ns0 = view->paint_nanoseconds();
  QElapsedTimer run;
  run.start();
  kbench::pump(kRunMs, 5);
  const double shown = double(view->frames_painted() - painted0);
  return {shown / (run.elapsed() / 1000.0), shown > 0 ? (view->paint_nanoseconds() - ns0) / shown / 1000.0 : 0};
}

template <class F>
double micros_each(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRepeats; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRepeats;
}

void BM_LiveProfileFollowsEveryFrame(benchmark::State& state) {
  if (!kbench::start_capture_engine()) return state.SkipWithError("the capture engine did not start");
  const auto found = kbench::first_camera();
  if (!found) return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  const kapp::VideoDeviceRequest camera = *found;
  kproc::install_profile();
  for (auto _ : state) {
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    kviews::CLiveView* view = frame->view();
    if (!kbench::open_camera(*frame, camera)) return state.SkipWithError("the camera did not open");
    kbench::choose_size(*frame);
    kbench::pump(4000, 5);
    const Run without = measure(view);

    kproc::ShowLiveProfile(view);
    kproc::CProfileDlg* w = kproc::ProfileWindow();
    kproc::CLiveProfileLine* line = kproc::LiveProfileLineOf(view);
    if (!w || !line) return state.SkipWithError("no profile window");
    const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
    line->SetLine(QPointF(0, H / 2.0), QPointF(W - 1, H / 2.0));
    kbench::pump(500, 5);
    const Run with = measure(view);
    const double refresh_us = micros_each([&] { w->Refresh(); });
    QImage picture(w->graph()->size(), QImage::Format_RGB32);
    const double graph_paint_us = micros_each([&] {
      QPainter p(&picture);
      w->graph()->Draw(p, picture.rect());
    });

    state.counters["width"] = W;
    state.counters["height"] = H;
    state.counters["samples"] = w->graph()->count();
    state.counters["shown_fps_without"] = without.fps;
    state.counters["shown_fps_with"] = with.fps;
    state.counters["view_paint_us"] = with.paint_us;
    state.counters["refresh_us"] = refresh_us;
    state.counters["graph_paint_us"] = graph_paint_us;
    state.counters["profile_per_view_paint"] = with.paint_us > 0 ? (refresh_us + graph_paint_us) / with.paint_us : 0;
    delete w;
    frame->close();
    frame.reset();
  }
}
BENCHMARK(BM_LiveProfileFollowsEveryFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kbench::camera_benchmark_main(argc, argv); }
