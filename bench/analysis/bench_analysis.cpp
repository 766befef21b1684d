// The colour composite of four 20 MP grey channels after one channel's colour changed (the whole
// image is composed again), against OpenCV's saturating sum of the same dyed channels; and the
// surface plot of a 4 MP image turned by one degree per frame at the default grid step of 10 pixels
// against the full grid (step 1).
//   build/bin/bench_analysis                                  (composite only, any platform)
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/bin/bench_analysis
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "analysis/composite/composite.h"
#include "analysis/surface/surface_widget.h"
#include "bench/support/qt_main.h"

namespace {

constexpr int kW = 5472, kH = 3648;  // 20 MP
constexpr std::uint32_t kDyes[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x0000FFFF};

kimage::Dib grey(int w, int h, unsigned seed) {
  kimage::Dib d = kimage::Dib::create(w, h, 8);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < 256; ++i) v->table[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v->row(y)[x] = static_cast<std::uint8_t>((x + y + rng() % 32) & 0xFF);
  return d;
}

struct Channels {
  std::vector<kimage::Dib> images;
  Channels() {
    for (unsigned i = 0; i < 4; ++i) images.push_back(grey(kW, kH, i));
  }
};
Channels& channels() {
  static Channels c;
  return c;
}

void BM_CompositeFourChannels(benchmark::State& state) {
  auto& c = channels();
  kimage::Dib out = kanalysis::MakeCompositeBitmap(kW, kH);
  kanalysis::ComposeJob job;
  for (int i = 0; i < 4; ++i) job.channels.push_back({&c.images[i], kDyes[i]});
  job.channels[1].brightness = 60;  // one channel with its own adjustment
  std::uint32_t colour = 0;
  for (auto _ : state) {
    job.channels[0].color = (colour += 0x010203) & 0xFFFFFF;  // the changed colour
    kanalysis::Compose(out, job);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH * 4);
}
BENCHMARK(BM_CompositeFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sum in OpenCV: each grey channel scaled into three dyed planes, added with saturation.
void BM_OpenCvFourChannels(benchmark::State& state) {
  auto& c = channels();
  std::vector<cv::Mat> greys;
  for (auto& d : c.images) {
    auto v = kimage::dib_view(&d);
    greys.emplace_back(kH, kW, CV_8UC1, v->pixels, v->stride);
  }
  cv::Mat sum(kH, kW, CV_8UC3), dyed(kH, kW, CV_8UC3), bgr;
  for (auto _ : state) {
    sum.setTo(cv::Scalar::all(0));
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t d = kDyes[i];
      cv::cvtColor(greys[i], bgr, cv::COLOR_GRAY2BGR);
      cv::multiply(bgr, cv::Scalar((d >> 16 & 0xFF) / 255.0, (d >> 8 & 0xFF) / 255.0, (d & 0xFF) / 255.0), dyed);
      cv::add(sum, dyed, sum);
    }
    benchmark::DoNotOptimize(sum.data);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH * 4);
}
BENCHMARK(BM_OpenCvFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

// One turned frame of a 2048 x 2048 relief in an 800 x 600 window, drawn by llvmpipe under Xvfb and
// read back. Arg: the grid step.
void BM_SurfaceTurn(benchmark::State& state) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    state.SkipWithError("needs an X server (xvfb-run, QT_QPA_PLATFORM=xcb)");
    return;
  }
  static kimage::Dib img = [] {
    kimage::Dib d = kimage::Dib::create(2048, 2048, 24);
    auto v = kimage::dib_view(&d);
    for (int y = 0; y < 2048; ++y)
      for (int x = 0; x < 2048; ++x) {
        std::uint8_t* p = v->row(y) + 3 * x;
        p[0] = static_cast<std::uint8_t>(x / 8), p[1] = static_cast<std::uint8_t>((x ^ y) / 8),
        p[2] = static_cast<std::uint8_t>(y / 8);
      }
    return d;
  }();
  kanalysis::C3DSurface s(&img);
  s.resize(800, 600);
  s.show();
  s.params().column_step = s.params().row_step = static_cast<int>(state.range(0));
  QApplication::processEvents();
  s.grabFramebuffer();
  for (auto _ : state) {
    s.params().rotation += 1;
    // A grab draws the frame and reads it back, so the time includes finishing it.
    benchmark::DoNotOptimize(s.grabFramebuffer().constBits());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurfaceTurn)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kbench::qt_benchmark_main(argc, argv); }
