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

#include "app/messages.h"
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

bool start_engine() {
  static const bool started = corvane_init(
      kbase::Hive::CurrentUser, u"Bench", u"Kestrane", u"1.0", u"quilmar.dll", "Quilmar", u"pellind.dll",
      kapp::msg::kCameraEvent, kapp::msg::kVideoFormatChanged, kapp::msg::kCaptureState, kapp::msg::kDarkFieldProgress,
      kapp::msg::kNewFrame, 0, 0, 0, kapp::msg::kRescanCameras, 0, 0, 0, kapp::msg::kRefreshCameraDialogs,
      kapp::msg::kNewCameraName, nullptr, nullptr) != 0;
  return started;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Frames shown per second and the view's paint per shown frame over one run.
struct Run {
  double fps = 0, paint_us = 0;
};
Run measure(kviews::CLiveView* view) {
  const std::uint64_t painted0 = view->frames_painted(), ns0 = view->paint_nanoseconds();
  QElapsedTimer run;
  run.start();
  pump(kRunMs);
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
  if (!start_engine()) return state.SkipWithError("the capture engine did not start");
  CorvaneDevice* devices = corvane_enum_device(nullptr);
  if (!devices || !devices[0].id) {
    corvane_free_dsvi(devices);
    return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  }
  const kapp::VideoDeviceRequest camera{devices[0].id, devices[0].name ? devices[0].name : u"", devices[0].kind};
  corvane_free_dsvi(devices);
  kproc::install_profile();
  for (auto _ : state) {
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    kviews::CLiveView* view = frame->view();
    ui::PostMessageOwned(frame->hwnd(), kviews::live::message::kSwitchCamera,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    QElapsedTimer settle;
    settle.start();
    while (!frame->connection() && settle.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!frame->connection()) return state.SkipWithError("the camera did not open");
    CorvaneCapability* caps = nullptr;
    const int n = corvane_get_capability(frame->connection(), &caps);
    std::uint32_t largest = 0;
    for (int i = 1; i < n; ++i)
      if (caps[i].width * std::uint64_t(caps[i].height) > caps[largest].width * std::uint64_t(caps[largest].height))
        largest = std::uint32_t(i);
    corvane_free_capability(caps);
    corvane_set_esize(frame->connection(), largest, 0);
    pump(4000);
    const Run without = measure(view);

    kproc::ShowLiveProfile(view);
    kproc::CProfileDlg* w = kproc::ProfileWindow();
    kproc::CLiveProfileLine* line = kproc::LiveProfileLineOf(view);
    if (!w || !line) return state.SkipWithError("no profile window");
    const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
    line->SetLine(QPointF(0, H / 2.0), QPointF(W - 1, H / 2.0));
    pump(500);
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

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvane_fini();
  return 0;
}
