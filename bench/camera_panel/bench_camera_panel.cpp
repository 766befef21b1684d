// The live histogram group against the simulated camera of the largest frame (5440 x 3648): over
// one run, the frames the camera delivered (the reference), the histograms the group took from the
// camera and those its graph was given, per second, and the graph's repaints per second.
//   build/bin/bench_camera_panel     (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/histogram_group.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/settings_store.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/simcam.h"

namespace {

constexpr int kRunMs = 5000;
constexpr std::uintptr_t kHandle = 0x60;

std::atomic<long> g_delivered{0};
void on_frame(const void*, const QuilmarFrameInfoV2*, int32_t, void*) { ++g_delivered; }

void BM_HistogramAtTheLargestSize(benchmark::State& state) {
  kusb::sim::set_cameras({kusb::proto::isp::kVxe505Pid});
  QuilmarDeviceV2 list[QUILMAR_MAX] = {};
  if (Quilmar_EnumV2(list) < 1) {
    state.SkipWithError("no simulated camera");
    return;
  }
  const QuilmarModelInfoV2 model = *list[0].model;
  HQuilmar cam = Quilmar_Open(list[0].id);
  if (!cam) {
    state.SkipWithError("the camera did not open");
    return;
  }
  cam->put_eSize(0);
  std::int32_t w = 0, h = 0;
  cam->get_Size(&w, &h);
  Quilmar_StartPushModeV2(cam, on_frame, nullptr);
  auto pane = std::make_unique<kcam::CCameraPane>(nullptr);
  pane->resize(320, 1200);
  pane->show();
  pane->OnCameraChanged(kHandle, cam, kcam::kKindNative, 0, &model);
  kcam::CCameraHistogramDlg* d = pane->histogram_group();
  pane->SetGroupCollapsed(kcam::kGroupHistogram, false);
  for (auto _ : state) {
    const long delivered0 = g_delivered;
    const auto in0 = d->frames_in(), shown0 = d->frames_shown(), paints0 = d->graph()->paints();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kRunMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double s = t.elapsed() / 1000.0;
    state.counters["delivered_fps"] = (g_delivered - delivered0) / s;
    state.counters["histogram_fps"] = double(d->frames_in() - in0) / s;
    state.counters["shown_fps"] = double(d->frames_shown() - shown0) / s;
    state.counters["paints_per_s"] = double(d->graph()->paints() - paints0) / s;
  }
  state.counters["width"] = w;
  state.counters["height"] = h;
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  pane.reset();
  cam->Stop();
  cam->Close();
  kusb::sim::set_cameras({});
}
BENCHMARK(BM_HistogramAtTheLargestSize)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  kbase::SettingsStore::instance().set_root(u"Bench", u"Kestrane");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
