// The live histogram group and the live stacker against the simulated camera of the largest frame
// (5440 x 3648): over one run each, the frames the camera delivered (the reference) beside the
// histograms the group took and showed (with the graph's repaints), or the frames stacked; and the
// camera's delivery alone, the reference of the stacking run on the same machine at that moment.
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
#include "outside/plexara/plexara.h"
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

// The camera alone at that size: the rate the stacking run below must keep.
void BM_DeliveryAtTheLargestSize(benchmark::State& state) {
  kusb::sim::set_cameras({kusb::proto::isp::kVxe505Pid});
  QuilmarDeviceV2 list[QUILMAR_MAX] = {};
  HQuilmar cam = Quilmar_EnumV2(list) >= 1 ? Quilmar_Open(list[0].id) : nullptr;
  if (!cam) {
    state.SkipWithError("no simulated camera");
    return;
  }
  cam->put_eSize(0);
  Quilmar_StartPushModeV2(cam, on_frame, nullptr);
  QElapsedTimer warm;
  warm.start();
  const long start = g_delivered;
  while (g_delivered < start + 3 && warm.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto _ : state) {
    const long delivered0 = g_delivered;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kRunMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["delivered_fps"] = (g_delivered - delivered0) / (t.elapsed() / 1000.0);
  }
  cam->Stop();
  cam->Close();
  kusb::sim::set_cameras({});
}
BENCHMARK(BM_DeliveryAtTheLargestSize)->Iterations(1)->Unit(benchmark::kMillisecond);

// Live stacking on the same camera: every delivered frame is added to the stacker (averaged over 10,
// aligned) in the delivery callback, as the engine's hook does; stacked per second (results the
// stacker reported) beside delivered per second.
std::atomic<long> g_stacked{0};
std::atomic<int> g_last_result{0};
std::atomic<long long> g_hook_ns{0};  // time the delivery thread spent handing frames over
void on_stack_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  ++g_delivered;
  if (!data) return;
  QElapsedTimer t;
  t.start();
  trevo_livestack_add(static_cast<TrevoLiveStack*>(ctx), reinterpret_cast<std::intptr_t>(data), info->width,
                      info->height);
  g_hook_ns += t.nsecsElapsed();
}
void on_stacked(void*, std::intptr_t, std::intptr_t, std::intptr_t, int status, const void* result) {
  g_last_result = status;
  if (status == kLiveStackNormal && result) ++g_stacked;
}

void BM_StackingAtTheLargestSize(benchmark::State& state) {
  kusb::sim::set_cameras({kusb::proto::isp::kVxe505Pid});
  QuilmarDeviceV2 list[QUILMAR_MAX] = {};
  HQuilmar cam = Quilmar_EnumV2(list) >= 1 ? Quilmar_Open(list[0].id) : nullptr;
  if (!cam) {
    state.SkipWithError("no simulated camera");
    return;
  }
  cam->put_eSize(0);
  TrevoLiveStack* stack = trevo_livestack_new(kLiveStackAverage, kLiveStackPlanet, on_stacked, nullptr);
  trevo_livestack_setalign(stack, 1);
  trevo_livestack_setnum(stack, 10);
  trevo_livestack_start(stack);
  Quilmar_StartPushModeV2(cam, on_stack_frame, stack);
  // The first frames of a camera take their time: the run starts once frames flow.
  QElapsedTimer warm;
  warm.start();
  const long start = g_delivered;
  while (g_delivered < start + 3 && warm.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto _ : state) {
    const long delivered0 = g_delivered, stacked0 = g_stacked;
    const long long hook0 = g_hook_ns;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kRunMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double s = t.elapsed() / 1000.0;
    state.counters["delivered_fps"] = (g_delivered - delivered0) / s;
    state.counters["stacked_fps"] = (g_stacked - stacked0) / s;
    const long frames = std::max(1L, g_delivered - delivered0);
    state.counters["hook_ms_per_frame"] = double(g_hook_ns - hook0) / 1e6 / double(frames);
    state.counters["last_result"] = double(g_last_result.load());
  }
  cam->Stop();
  cam->Close();
  trevo_livestack_stop(stack);
  trevo_livestack_delete(stack);
  kusb::sim::set_cameras({});
}
BENCHMARK(BM_StackingAtTheLargestSize)->Iterations(1)->Unit(benchmark::kMillisecond);

// The stacker alone on frames of that size, for its cost per frame (each frame stacked before the
// next is added).
void BM_StackerAdd(benchmark::State& state) {
  const int w = 5440, h = 3648, stride = (w * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> frame(std::size_t(stride) * h);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t((i * 7) ^ (i >> 9));
  TrevoLiveStack* stack = trevo_livestack_new(kLiveStackAverage, kLiveStackPlanet, nullptr, nullptr);
  trevo_livestack_setalign(stack, int(state.range(0)));
  trevo_livestack_start(stack);
  // The first frame sets up the stack (its memory, the reference): not the cost of a frame.
  trevo_livestack_add(stack, reinterpret_cast<std::intptr_t>(frame.data()), w, h);
  trevo_livestack_flush(stack);
  for (auto _ : state) {
    benchmark::DoNotOptimize(trevo_livestack_add(stack, reinterpret_cast<std::intptr_t>(frame.data()), w, h));
    trevo_livestack_flush(stack);
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  trevo_livestack_delete(stack);
}
BENCHMARK(BM_StackerAdd)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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
