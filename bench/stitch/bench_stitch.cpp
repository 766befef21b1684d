// A grid of overlapping tiles cut from one large natural-like photo, stitched back by the
// image-processing library (plane projection, the wizard's other defaults) and by OpenCV's
// cv::Stitcher in SCANS mode, called directly in the same run. Reported per stitcher: wall time,
// the panorama's mean error against the photo (best placement within 64 pixels) over all of it
// and over the tiles' overlaps (where the seams lie), and the share of the photo covered; then the
// time ratio of ours to the reference.
//
//   bench_stitch                          8 MP photo, 3 x 3 tiles, a quarter of each tile overlapping
//   STITCH_BENCH_MP=2,8,20 bench_stitch   other photo sizes
//   STITCH_BENCH_GRID=4 ...               4 x 4 tiles
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/scenes.h"
#include "outside/plexara/plexara.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
  cv::Mat photo;
  std::vector<cv::Rect> rects;
  std::vector<cv::Mat> tiles;
  cv::Mat overlaps;  // 255 where two or more tiles cover the photo
};

Scene make_scene(double megapixels, int grid) {
  Scene s;
  const int w = static_cast<int>(std::sqrt(megapixels * 1e6 * 4 / 3)), h = w * 3 / 4;
  s.photo = kbench::natural_image(w, h, 4242);
  // Tile side t with a quarter overlap: grid t - (grid - 1) t / 4 = side.
  const int tw = static_cast<int>(w / (grid - (grid - 1) * 0.25)),
            th = static_cast<int>(h / (grid - (grid - 1) * 0.25));
  cv::Mat count(h, w, CV_8U, cv::Scalar(0));
  for (int gy = 0; gy < grid; ++gy)
    for (int gx = 0; gx < grid; ++gx) {
      const cv::Rect r(gx * (w - tw) / (grid - 1), gy * (h - th) / (grid - 1), tw, th);
      s.rects.push_back(r);
      s.tiles.push_back(s.photo(r).clone());
      count(r) += 1;
    }
  s.overlaps = count >= 2;
  return s;
}

struct Quality {
  double error = -1, seam_error = -1, covered = 0;
};

// Places the panorama on the photo by its central patch and measures it where it is filled.
Quality measure(const cv::Mat& pano, const Scene& s) {
  Quality q;
  if (pano.empty()) return q;
  const int pw = std::min(256, pano.cols / 2), ph = std::min(256, pano.rows / 2);
  const cv::Rect patch((pano.cols - pw) / 2, (pano.rows - ph) / 2, pw, ph);
  const int search = 64;
  const cv::Rect area = cv::Rect(patch.x - search, patch.y - search, pw + 2 * search, ph + 2 * search) &
                        cv::Rect(0, 0, s.photo.cols, s.photo.rows);
  if (area.width < pw || area.height < ph) return q;
  cv::Mat score;
  cv::matchTemplate(s.photo(area), pano(patch), score, cv::TM_SQDIFF);
  cv::Point best;
  cv::minMaxLoc(score, nullptr, nullptr, &best);
  const int ox = area.x + best.x - patch.x, oy = area.y + best.y - patch.y;
  double sum = 0, seam_sum = 0;
  std::size_t n = 0, seam_n = 0;
  for (int y = 0; y < pano.rows; ++y) {
    const int sy = y + oy;
    if (sy < 0 || sy >= s.photo.rows) continue;
    const auto* a = pano.ptr<cv::Vec3b>(y);
    const auto* b = s.photo.ptr<cv::Vec3b>(sy);
    const auto* o = s.overlaps.ptr<std::uint8_t>(sy);
    for (int x = 0; x < pano.cols; ++x) {
      const int sx = x + ox;
      if (sx < 0 || sx >= s.photo.cols || (!a[x][0] && !a[x][1] && !a[x][2])) continue;
      const double e =
          (std::abs(a[x][0] - b[sx][0]) + std::abs(a[x][1] - b[sx][1]) + std::abs(a[x][2] - b[sx][2])) / 3.0;
      sum += e, ++n;
      if (o[sx]) seam_sum += e, ++seam_n;
    }
  }
  if (n) q.error = sum / static_cast<double>(n);
  if (seam_n) q.seam_error = seam_sum / static_cast<double>(seam_n);
  q.covered = static_cast<double>(n) / static_cast<double>(s.photo.total());
  return q;
}

// Bottom-up 24-bit pictures of the tiles and back.
kimage::Dib to_dib(const cv::Mat& m) {
  kimage::Dib d = kimage::Dib::create(m.cols, m.rows, 24);
  const std::size_t stride = static_cast<std::size_t>((m.cols * 24 + 31) / 32 * 4);
  for (int y = 0; y < m.rows; ++y) std::memcpy(d.data() + 40 + (m.rows - 1 - y) * stride, m.ptr(y), m.cols * 3u);
  return d;
}
cv::Mat from_dib(const kimage::Dib& d) {
  if (d.empty()) return {};
  cv::Mat m(d.height(), d.width(), CV_8UC3);
  const std::size_t stride = static_cast<std::size_t>((d.width() * 24 + 31) / 32 * 4);
  for (int y = 0; y < m.rows; ++y) std::memcpy(m.ptr(y), d.data() + 40 + (m.rows - 1 - y) * stride, m.cols * 3u);
  return m;
}

struct Row {
  Quality q;
};
std::map<std::string, std::map<std::string, Row>> g_rows;  // size label -> stitcher -> row

void report(benchmark::State& state, const std::string& label, const std::string& who, const Quality& q) {
  state.counters["mean_err"] = q.error;
  state.counters["seam_err"] = q.seam_error;
  state.counters["covered"] = q.covered;
  g_rows[label][who].q = q;
}

void bench_trevo(benchmark::State& state, double mp, int grid) {
  const Scene s = make_scene(mp, grid);
  std::vector<kimage::Dib> dibs;
  for (const auto& t : s.tiles) dibs.push_back(to_dib(t));
  std::vector<kimage::Dib*> ptrs;
  for (auto& d : dibs) ptrs.push_back(&d);
  cv::Mat pano;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The wizard's defaults with the plane projection: a flat scene.
    kimage::Dib out = trevo_stitch(kStitchPlane, 0, kStitchSeamGraphCutColor, kStitchExposureBlocks, kStitchBundleRay,
                                   65, 100, 5, 25, ptrs.data(), static_cast<int>(ptrs.size()),
                                   kStitchStraightenHorizontal, nullptr, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    pano = from_dib(out);
  }
  std::ostringstream label;
  label << mp << "MP " << grid << "x" << grid;
  report(state, label.str(), "trevo_stitch", measure(pano, s));
}

void bench_cv_scans(benchmark::State& state, double mp, int grid) {
  const Scene s = make_scene(mp, grid);
  cv::Mat pano;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    cv::Ptr<cv::Stitcher> st = cv::Stitcher::create(cv::Stitcher::SCANS);
    pano.release();
    if (st->stitch(s.tiles, pano) != cv::Stitcher::OK) pano.release();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::ostringstream label;
  label << mp << "MP " << grid << "x" << grid;
  report(state, label.str(), "cv::Stitcher SCANS", measure(pano, s));
}

std::vector<double> env_list(const char* name, std::vector<double> fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::vector<double> out;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::atof(item.c_str()));
  return out;
}

// The summary's time of each case: the median over the repetitions when there are several
// (--benchmark_repetitions), else the fastest run. The other aggregates (mean, stddev, cv) are
// no times of a run and stay out of it.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;  // "<stitcher>/<label>"
      const auto slash = name.find('/');
      const std::string who = name.substr(0, slash), label = name.substr(slash + 1);
      const double secs = r.GetAdjustedRealTime() / 1e3;  // ms -> s
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") median_[label][who] = secs;
        continue;
      }
      auto& row = fastest_[label][who];
      if (row == 0 || secs < row) row = secs;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& label, const std::string& who) const {
    for (const auto* m : {&median_, &fastest_})
      if (auto l = m->find(label); l != m->end())
        if (auto w = l->second.find(who); w != l->second.end()) return w->second;
    return 0;
  }
  bool medians() const { return !median_.empty(); }

 private:
  std::map<std::string, std::map<std::string, double>> median_, fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  trevo_init(nullptr, nullptr);
  const int grid = static_cast<int>(env_list("STITCH_BENCH_GRID", {3})[0]);
  for (const double mp : env_list("STITCH_BENCH_MP", {8})) {
    std::ostringstream label;
    label << mp << "MP " << grid << "x" << grid;
    benchmark::RegisterBenchmark(("trevo_stitch/" + label.str()).c_str(),
                                 [mp, grid](benchmark::State& s) { bench_trevo(s, mp, grid); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("cv::Stitcher SCANS/" + label.str()).c_str(),
                                 [mp, grid](benchmark::State& s) { bench_cv_scans(s, mp, grid); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  std::printf("\n%-14s %-20s %10s %10s %10s %9s   (time: %s)\n", "photo", "stitcher", "time_ms", "mean_err",
              "seam_err", "covered", summary.medians() ? "median of the repetitions" : "fastest run");
  for (const auto& [label, whos] : g_rows) {
    for (const auto& [who, row] : whos) {
      const double secs = summary.seconds(label, who);
      std::printf("%-14s %-20s %10.0f %10.2f %10.2f %8.1f%%\n", label.c_str(), who.c_str(), secs * 1e3, row.q.error,
                  row.q.seam_error, row.q.covered * 100);
    }
    const double ours = summary.seconds(label, "trevo_stitch"), theirs = summary.seconds(label, "cv::Stitcher SCANS");
    if (ours > 0 && theirs > 0)
      std::printf("%-14s ratio (ours / cv::Stitcher SCANS): %.2f\n", label.c_str(), ours / theirs);
  }
  return 0;
}
