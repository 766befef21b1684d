// The live preview of Brightness/Contrast on a 20 MP 24-bit image during a scripted slider drag:
// 60 thumb positions, one every 16 ms as a mouse reports them, the events handled in between.
// Counters: previews shown per second of drag, and the latency from the last move to the final
// preview on the view. Beside it, what one preview costs when computed on the user-interface
// thread (a fresh copy of the image, brightness, contrast), and the outside reference: OpenCV's
// convertTo with the same linear map on the same pixels.
//   build/bin/bench_processing        (offscreen; QT_QPA_PLATFORM is set when empty)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <memory>
#include <opencv2/core.hpp>

#include "bench/support/image_windows.h"
#include "bench/support/qt_main.h"
#include "image/dib.h"
#include "image/tone.h"
#include "processing/adjust_dialogs.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace {

constexpr int kW = 5472, kH = 3648;  // 20 MP
constexpr int kMoves = 60, kMoveMs = 16;

kimage::Dib picture() {
  kimage::Dib d = kimage::Dib::create(kW, kH, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = v->row(y);
    for (int x = 0; x < kW; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<std::uint8_t>(x ^ y);
      row[3 * x + 2] = static_cast<std::uint8_t>(y * 3);
    }
  }
  return d;
}

void pump_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void BM_SliderDrag20MP(benchmark::State& state) {
  auto frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
  kviews::CVantorView* view = frame->view();
  frame->resize(1600, 1000);
  frame->show();
  kviews::CVantorView::FillOptions o;
  view->FillWithImage(picture(), o);
  QApplication::processEvents();
  double previews = 0, drag_s = 0, latency_ms = 0, ui_max_ms = 0;
  for (auto _ : state) {
    kproc::CAdjustBCDlg dlg(view);
    dlg.Create();
    auto* slider = dlg.control_as<QSlider>(1389);
    const int before = dlg.preview().shown_count();
    QElapsedTimer drag;
    drag.start();
    slider->setSliderDown(true);
    for (int i = 1; i <= kMoves; ++i) {
      QElapsedTimer move;
      move.start();
      slider->setValue(i * 2);
      ui_max_ms = std::max(ui_max_ms, move.nsecsElapsed() / 1e6);
      pump_for(kMoveMs);
    }
    slider->setSliderDown(false);
    const double dragged = drag.nsecsElapsed() / 1e9;
    const int during = dlg.preview().shown_count() - before;
    QElapsedTimer last;
    last.start();
    while (dlg.preview().busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    view->viewport()->repaint();
    latency_ms += last.nsecsElapsed() / 1e6;
    previews += during;
    drag_s += dragged;
    dlg.preview().Restore();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["previews_per_s"] = previews / drag_s;
  state.counters["last_move_to_preview_ms"] = latency_ms / n;
  state.counters["ui_request_max_ms"] = ui_max_ms;
}
BENCHMARK(BM_SliderDrag20MP)->Unit(benchmark::kMillisecond)->Iterations(3);

// One preview computed where the drag happens: what the user-interface thread would block for.
void BM_OnePreviewOnTheUiThread20MP(benchmark::State& state) {
  const kimage::Dib base = picture();
  for (auto _ : state) {
    kimage::Dib d = base.clone();
    kimage::dib_adjust_brightness(&d, 40);
    kimage::dib_adjust_contrast(&d, 20);
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(BM_OnePreviewOnTheUiThread20MP)->Unit(benchmark::kMillisecond);

// The outside reference: a linear map of every sample by OpenCV.
void BM_OpenCvConvertTo20MP(benchmark::State& state) {
  kimage::Dib base = picture();
  auto v = kimage::dib_view(&base);
  const cv::Mat src(kH, kW, CV_8UC3, v->pixels, v->stride);
  cv::Mat dst;
  for (auto _ : state) {
    src.convertTo(dst, -1, 1.2, 30);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCvConvertTo20MP)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kbench::qt_benchmark_main(argc, argv, {kbench::prepare_image_windows, {}}); }
