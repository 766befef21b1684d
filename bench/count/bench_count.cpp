// Segmentation count of a 20 MP picture with 5,000 bright discs (Otsu bright, records read back)
// against OpenCV's connected components with statistics plus outer contours on the same threshold;
// the same at 1 MP (250 discs) shows the fixed cost of a call (mp20:0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis/count/count_table.h"
#include "outside/plexara/plexara.h"

namespace {

// Picture size in pixels and the grid of discs laid over it, one disc per cell.
struct Scene {
  int width, height, columns, rows;
};
// The benchmark argument is the index here: 22 x 11 = 242 discs, then 100 x 50 = 5000.
constexpr Scene kScenes[] = {{1224, 816, 22, 11}, {5472, 3648, 100, 50}};  // 1 MP, 20 MP
// A disc is 29 pixels across and the tightest cell is 54 wide (5472 / 100), so neighbours stay at
// least 25 pixels apart and each disc is an object of its own.
constexpr int kRadius = 14;

kimage::Dib make_picture(const Scene& s) {
  const int kWidth = s.width, kHeight = s.height, kColumns = s.columns, kRows = s.rows;
  kimage::Dib img = kimage::Dib::create(kWidth, kHeight, 24);
  auto v = kimage::dib_view(&img);
  // Equal blue, green and red, so one byte value fills the row; the padding is left alone.
  for (int y = 0; y < kHeight; ++y) std::memset(v->row(y), 20, static_cast<std::size_t>(kWidth) * 3);
  const int sx = kWidth / kColumns, sy = kHeight / kRows;
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kColumns; ++i) {
      // The centre of the cell. The drawing below does not clip, so a cell must be larger than a
      // disc: the first centre is at 27 and its disc begins at 13.
      const int cx = i * sx + sx / 2, cy = j * sy + sy / 2;
      for (int y = cy - kRadius; y <= cy + kRadius; ++y)
        for (int x = cx - kRadius; x <= cx + kRadius; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius) std::memset(v->row(y) + 3 * x, 230, 3);
    }
  return img;
}

// Drawn on first use and kept, so both benchmarks work on the same pixels and the drawing is
// outside the timed loops.
kimage::Dib& picture(int index) {
  static kimage::Dib d[2];
  if (d[index].empty()) d[index] = make_picture(kScenes[index]);
  return d[index];
}

void BM_Count(benchmark::State& state) {
  cv::setNumThreads(1);
  const kimage::Dib& img = picture(static_cast<int>(state.range(0)));
  kanalysis::CountOptions o;
  const CountParams p = kanalysis::MakeCountParams(o);
  int n = 0;
  for (auto _ : state) {
    // The context is made and released in every iteration, so its set-up belongs to the measured
    // cost.
    TrevoSegm* ctx = trevo_segm_init(&img, kSegmOtsuBright);
    kimage::Dib labels = trevo_segm_param(ctx, &p);
    SegmObjectRecord* recs = nullptr;
    n = trevo_segm_result(ctx, &recs);
    // The records are the caller's to release, with free.
    std::free(recs);
    trevo_segm_fini(ctx);
    benchmark::DoNotOptimize(labels);
  }
  state.counters["objects"] = n;
}

void BM_OpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  kimage::Dib& img = picture(static_cast<int>(state.range(0)));
  auto v = kimage::dib_view(&img);
  // Wraps the picture's pixels without copying; the stride tells OpenCV about the row padding.
  const cv::Mat bgr(v->height, v->width, CV_8UC3, v->pixels, v->stride);
  std::size_t n = 0;
  for (auto _ : state) {
    cv::Mat grey, mask, labels, stats, centroids;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // With THRESH_OTSU the given threshold of 0 is ignored and one is computed from the histogram.
    cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Label 0 is the background, so 5001 labels mean 5000 objects.
    n = static_cast<std::size_t>(cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8)) - 1;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    double perimeter = 0;
    for (const auto& c : contours) perimeter += cv::arcLength(c, true);
    benchmark::DoNotOptimize(perimeter);
  }
  state.counters["objects"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_Count)->Arg(0)->Arg(1)->ArgName("mp20")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCv)->Arg(0)->Arg(1)->ArgName("mp20")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
