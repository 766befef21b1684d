// The camera pane's exposure slider dragged while the live window shows the simulated camera:
// frames shown per second during a scripted drag against the same window left alone (the
// reference), and the camera writes the drag turned into.
//   ZORVIK_SIMCAM=1 build/bin/bench_exposure_drag     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <cstdlib>
#include <memory>

#include "app/messages.h"
#include "app/shell/main_frame.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_sdk/include/quilmar.h"
#include "outside/corvane/corvane.h"
#include "platform/base/settings_store.h"
#include "platform/ui/window.h"
#include "views/live/live_window.h"

namespace {

constexpr int kRunMs = 3000;

bool start_engine() {
  static const bool started = corvane_init(
      kbase::Hive::CurrentUser, u"Bench", u"Kestrane", u"1.0", u"quilmar.dll", "Quilmar", u"pellind.dll",
      kapp::msg::kCameraEvent, kapp::msg::kVideoFormatChanged, kapp::msg::kCaptureState, kapp::msg::kDarkFieldProgress,
      kapp::msg::kNewFrame, 0, 0, 0, kapp::msg::kRescanCameras, 0, 0, 0, kapp::msg::kRefreshCameraDialogs,
      kapp::msg::kNewCameraName, nullptr, nullptr) != 0;
  return started;
}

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
  if (!start_engine()) return state.SkipWithError("the capture engine did not start");
  CorvaneDevice* devices = corvane_enum_device(nullptr);
  if (!devices || !devices[0].id) {
    corvane_free_dsvi(devices);
    return state.SkipWithError("no camera (ZORVIK_SIMCAM=1 simulates one)");
  }
  const kapp::VideoDeviceRequest camera{devices[0].id, devices[0].name ? devices[0].name : u"", devices[0].kind};
  corvane_free_dsvi(devices);
  for (auto _ : state) {
    auto pane = std::make_unique<kcam::CCameraPane>(nullptr);
    kapp::CMainFrame::camera_changed = [&](std::uintptr_t h, void* o, int k, std::uint32_t f, const void* m) {
      pane->OnCameraChanged(h, o, k, f, m);
    };
    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kviews::live::message::kSwitchCamera,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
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
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kbase::SettingsStore::instance().set_root(u"Bench", u"Kestrane");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvane_fini();
  return 0;
}
