// The camera pane's exposure slider dragged while the live window shows the simulated camera:
// frames shown per second during a scripted drag against the same window left alone (the
// reference), and the camera writes the drag turned into.
//   ZORVIK_SIMCAM=1 build/bin/bench_exposure_drag     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <memory>

#include "app/shell/main_frame.h"
#include "bench/support/sim_camera.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/settings_store.h"
#include "views/live/live_window.h"

namespace {

constexpr int kRunMs = 3000;

// Frames the window showed per second over a run; drag moves the slider back and forth meanwhile.
double shown_fps(kviews::CVideoFrame& frame, QSlider* drag, int lo, int hi) {
  const std::uint64_t painted0 = frame.view()->frames_painted();
  QElapsedTimer run;
  run.start();
  int p = lo, step = std::max(1, (hi - lo) / 100);
  if (drag) drag->setSliderDown(true);
  while (run.elapsed() < kRunMs) {
    if (drag) {
      drag->setValue(p);
      p += step;
      if (p > hi || p < lo) step = -step, p += 2 * step;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  if (drag) drag->setSliderDown(false);
  return double(frame.view()->frames_painted() - painted0) * 1000.0 / double(run.elapsed());
}

void BM_ExposureDragKeepsTheLiveWindowShowing(benchmark::State& state) {
  if (!kbench::start_capture_engine()) return state.SkipWithError("the capture engine did not start");
  const auto found = kbench::first_camera();
  if (!found) return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  const kapp::VideoDeviceRequest& camera = *found;
  for (auto _ : state) {
    auto pane = std::make_unique<kcam::CCameraPane>(nullptr);
    kapp::CMainFrame::camera_changed = [&](std::uintptr_t h, void* o, int k, std::uint32_t f, const void* m) {
      pane->OnCameraChanged(h, o, k, f, m);
    };
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    kbench::switch_camera(*frame, camera);
    QElapsedTimer settle;
    settle.start();
    while ((!pane->native_camera() || frame->view()->frames_painted() < 5) && settle.elapsed() < 8000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    IQuilmar* cam = pane->native_camera();
    if (!cam) return state.SkipWithError("the camera did not open");
    cam->put_AutoExpoEnable(0);
    kcam::CCameraExposureNtvDlg* group = pane->exposure_group();
    group->UpdateControls();
    auto* slider = qobject_cast<QSlider*>(group->item(kcam::kIdTimeSlider));
    std::uint32_t tmin = 0, tmax = 0, tdef = 0;
    cam->get_ExpTimeRange(&tmin, &tmax, &tdef);
    // Short times, so that the frame rate is the camera's and not the exposure's.
    const int lo = int(kcam::ExposureToSliderPos(1000, tmin, tmax));
    const int hi = std::max(lo + 100, int(kcam::ExposureToSliderPos(20000, tmin, tmax)));
    slider->setValue(lo);
    group->FlushPending();
    const double idle = shown_fps(*frame, nullptr, lo, hi);
    const std::uint64_t writes0 = group->camera_writes();
    const double dragged = shown_fps(*frame, slider, lo, hi);
    group->FlushPending();
    state.counters["shown_fps_alone"] = idle;
    state.counters["shown_fps_dragging"] = dragged;
    state.counters["dragging_per_alone"] = idle > 0 ? dragged / idle : 0;
    state.counters["camera_writes_per_s"] = double(group->camera_writes() - writes0) * 1000.0 / kRunMs;
    frame->close();
    frame.reset();
    kapp::CMainFrame::camera_changed = {};
    pane.reset();
  }
}
BENCHMARK(BM_ExposureDragKeepsTheLiveWindowShowing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kbench::camera_benchmark_main(argc, argv,
                                       {[] { kbase::SettingsStore::instance().set_root(u"Bench", u"Kestrane"); }, {}});
}
