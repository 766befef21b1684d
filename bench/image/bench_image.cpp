// The image buffer's pixel routines against the nearest OpenCV call, on the same pixels, single
// threaded on both sides (our routines run on the caller's thread). Images: 8-bit grey, 24-bit and
// 48-bit, 2 and 20 megapixels. In-place routines work on a fresh copy made outside the timing; where
// ours makes a new picture (resize, rotate) OpenCV writes a new matrix too.
//   build/bin/bench_image [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "image/dib.h"
#include "image/enhance.h"
#include "image/geometry.h"
#include "image/kernels.h"
#include "image/morphology.h"

using namespace kimage;

namespace {

struct Size {
  const char* name;
  int w, h;
};
constexpr Size kSizes[] = {{"2MP", 1632, 1224}, {"20MP", 5472, 3648}};

// A smooth picture with noise, the same for every run.
Dib make_image(int w, int h, unsigned bits) {
  Dib d = Dib::create(w, h, bits);
  DibView v = *dib_view(&d);
  for (unsigned i = 0; i < v.entries; ++i) v.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  std::uint32_t seed = 12345;
  const int channels = bits == 8 ? 1 : 3;
  for (int r = 0; r < h; ++r) {
    std::uint8_t* p = v.row(r);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int base = (x * 255 / w + r * 255 / h + 60 * c) / 2;
        const int val = std::min(255, base + static_cast<int>(seed >> 28));
        if (bits == 48) {
          const unsigned s = static_cast<unsigned>(val) * 257u;
          p[6 * x + 2 * c] = static_cast<std::uint8_t>(s);
          p[6 * x + 2 * c + 1] = static_cast<std::uint8_t>(s >> 8);
        } else {
          p[x * channels + c] = static_cast<std::uint8_t>(val);
        }
      }
  }
  return d;
}

cv::Mat as_mat(Dib& d) {
  DibView v = *dib_view(&d);
  const int type = v.bits == 8 ? CV_8UC1 : (v.bits == 24 ? CV_8UC3 : CV_16UC3);
  return cv::Mat(v.height, v.width, type, v.pixels, v.stride);
}

cv::Mat kernel_mat(const KernelRecord& k) {
  cv::Mat m = cv::Mat::zeros(k.height, k.width, CV_32F);
  float sum = 0;
  for (int i = 0; i < k.count; ++i) sum += float(k.weights[i]);
  for (int i = 0; i < k.count; ++i)
    m.at<float>(k.anchorY - k.points[i].dy, k.anchorX + k.points[i].dx) = float(k.weights[i]) / (sum ? sum : 1);
  return m;
}

// Runs `op` on a fresh copy of `src` in every iteration, the copy made outside the timing.
void in_place(benchmark::State& st, const Dib& src, const std::function<void(Dib&)>& op) {
  for (auto _ : st) {
    st.PauseTiming();
    Dib d = src.clone();
    st.ResumeTiming();
    op(d);
    benchmark::DoNotOptimize(d.data());
  }
}
void on_mat(benchmark::State& st, Dib& src, const std::function<void(const cv::Mat&, cv::Mat&)>& op) {
  const cv::Mat in = as_mat(src);
  cv::Mat out;
  for (auto _ : st) {
    op(in, out);
    benchmark::DoNotOptimize(out.data);
  }
}

// The same into a new matrix every time, for the routines that make a new picture (resizing,
// rotation): both sides then pay for fresh pages.
void on_fresh_mat(benchmark::State& st, Dib& src, const std::function<void(const cv::Mat&, cv::Mat&)>& op) {
  const cv::Mat in = as_mat(src);
  for (auto _ : st) {
    cv::Mat out;
    op(in, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void add(const std::string& name, std::function<void(benchmark::State&)> fn) {
  benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& st) { fn(st); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  static std::vector<Dib> images;  // kept alive for the registered closures
  images.reserve(6);
  for (const Size& s : kSizes) {
    for (unsigned bits : {8u, 24u, 48u}) {
      images.push_back(make_image(s.w, s.h, bits));
      Dib* img = &images.back();
      const std::string tag = std::string("/") + std::to_string(bits) + "bit/" + s.name;
      const int nw = s.w * 3 / 4, nh = s.h * 3 / 4;

      add("resize_bilinear" + tag + "/ours", [=](benchmark::State& st) {
        in_place(st, *img, [&](Dib& d) { dib_resize(&d, unsigned(nw), unsigned(nh), 1); });
      });
      add("resize_bilinear" + tag + "/opencv", [=](benchmark::State& st) {
        on_fresh_mat(st, *img, [&](const cv::Mat& in, cv::Mat& out) {
          cv::resize(in, out, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
        });
      });
      add("rotate30_bilinear" + tag + "/ours",
          [=](benchmark::State& st) { in_place(st, *img, [](Dib& d) { dib_rotate(&d, 30.0f, 0); }); });
      add("rotate30_bilinear" + tag + "/opencv", [=](benchmark::State& st) {
        on_fresh_mat(st, *img, [](const cv::Mat& in, cv::Mat& out) {
          const double c = std::cos(CV_PI / 6), sn = std::sin(CV_PI / 6);
          const int ow = int(in.cols * c + in.rows * sn + 0.5), oh = int(in.cols * sn + in.rows * c + 0.5);
          cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(in.cols / 2.0f, in.rows / 2.0f), -30, 1.0);
          m.at<double>(0, 2) += (ow - in.cols) / 2.0;
          m.at<double>(1, 2) += (oh - in.rows) / 2.0;
          cv::warpAffine(in, out, m, cv::Size(ow, oh), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        });
      });
      if (bits == 48) continue;  // the filters below take 8- and 24-bit pictures

      for (int size : {3, 7}) {
        const KernelRecord* k = builtin_gauss_kernel(size);
        const std::string n = "convolve" + std::to_string(size) + "x" + std::to_string(size) + tag;
        add(n + "/ours",
            [=](benchmark::State& st) { in_place(st, *img, [k](Dib& d) { dib_convolve(&d, k, 1, 10); }); });
        add(n + "/opencv", [=](benchmark::State& st) {
          const cv::Mat km = kernel_mat(*k);
          on_mat(st, *img, [km](const cv::Mat& in, cv::Mat& out) { cv::filter2D(in, out, -1, km); });
        });
      }
      add("median5x5" + tag + "/ours",
          [=](benchmark::State& st) { in_place(st, *img, [](Dib& d) { dib_median_rank(&d, 5, 1, 50); }); });
      add("median5x5" + tag + "/opencv", [=](benchmark::State& st) {
        on_mat(st, *img, [](const cv::Mat& in, cv::Mat& out) { cv::medianBlur(in, out, 5); });
      });
      const KernelRecord* sq = builtin_kernel(29);
      add("erode3x3" + tag + "/ours", [=](benchmark::State& st) {
        in_place(st, *img, [sq, bits](Dib& d) {
          if (bits == 8) dib_erode_grey(&d, sq->points, sq->count, 1);
          else dib_erode_rgb(&d, sq->points, sq->count, 1);
        });
      });
      add("erode3x3" + tag + "/opencv", [=](benchmark::State& st) {
        const cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        on_mat(st, *img, [el](const cv::Mat& in, cv::Mat& out) { cv::erode(in, out, el); });
      });
      const KernelRecord* disc = builtin_kernel(2);
      add("dilate_disc7" + tag + "/ours", [=](benchmark::State& st) {
        in_place(st, *img, [disc, bits](Dib& d) {
          if (bits == 8) dib_dilate_grey(&d, disc->points, disc->count, 1);
          else dib_dilate_rgb(&d, disc->points, disc->count, 1);
        });
      });
      add("dilate_disc7" + tag + "/opencv", [=](benchmark::State& st) {
        const cv::Mat el = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7));
        on_mat(st, *img, [el](const cv::Mat& in, cv::Mat& out) { cv::dilate(in, out, el); });
      });
      add("equalize" + tag + "/ours",
          [=](benchmark::State& st) { in_place(st, *img, [](Dib& d) { dib_equalize(&d); }); });
      add("equalize" + tag + "/opencv", [=](benchmark::State& st) {
        // The grey picture and the histogram kept from run to run, as the output is: ours works in
        // place and makes no picture.
        on_mat(st, *img, [bits, grey = cv::Mat(), hist = cv::Mat()](const cv::Mat& in, cv::Mat& out) mutable {
          if (bits == 8) {
            cv::equalizeHist(in, out);
            return;
          }
          // luminance histogram, its mapping applied to every channel, as ours does
          cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
          const int channels[] = {0}, sizes[] = {256};
          const float range[] = {0, 256};
          const float* ranges[] = {range};
          cv::calcHist(&grey, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
          cv::Mat lut(1, 256, CV_8U);
          float cum = 0;
          const float n = float(in.total());
          for (int i = 0; i < 256; ++i)
            lut.at<uchar>(i) = cv::saturate_cast<uchar>(255.0f * (cum += hist.at<float>(i)) / n);
          cv::LUT(in, lut, out);
        });
      });
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
