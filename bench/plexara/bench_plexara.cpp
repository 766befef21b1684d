// The library's filters against the plain OpenCV call each wraps (where there is one), on the same
// pixels, 2 and 12 megapixels, 8-bit (grey or 24-bit, as the filter takes) and 16-bit deep images.
// OpenCV runs single-threaded on both sides. The denoisers also report their PSNR gain on noise of
// known sigma, with OpenCV's fastNlMeansDenoising as the reference.
//   build/bin/bench_plexara [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <random>
#include <string>

#include "image/geometry.h"
#include "outside/plexara/plexara.h"

namespace {

// Registers a set of timing cases at start-up and then runs them, with the library's side and
// OpenCV's side fed by the same seeded picture generator. main turns the filter table into cases
// that go through run_filter or run_opencv, and the register functions add shrinking, resizing and
// denoising quality, each with its own loop. The closures hold copies of sizes, depths and table
// entries, because they run long after the registering loops have ended. Pictures pass to OpenCV
// through mat_of, which shares the pixels, so a Dib has to outlive the matrix made from it. The
// thread limit is state of the whole process, so each case sets it again before it measures.
struct Size {
  const char* name;
  int w, h;
};
constexpr Size kSizes[] = {{"2MP", 1632, 1224}, {"12MP", 4000, 3000}};

// A smooth picture with texture and mild noise; `bits` 8 (grey), 24 or 48.
Dib make_image(int w, int h, unsigned bits, double noise_sigma = 4.0, std::uint32_t seed = 1) {
  Dib d = Dib::create(w, h, bits);
  auto v = *kimage::dib_view(&d);
  // Entry i of the colour table is the grey (i, i, i), so an 8-bit pixel's index is also its
  // brightness. mat_of relies on this when it hands the indices to OpenCV as grey values.
  for (unsigned i = 0; i < v.entries; ++i) v.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  // The generator starts from the same seed at each call, so two calls with equal arguments give
  // equal pixels. That is what lets separately registered cases be compared.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, noise_sigma);
  const int channels = bits == 8 ? 1 : 3;
  // 257 is 65535 / 255, so the 8-bit range stretches exactly over 16 bits: 255 becomes 65535 and
  // 128 becomes 32896.
  const double scale = bits == 48 ? 257.0 : 1.0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Waves of up to 60 and a checkerboard of 64-pixel squares at plus or minus 25 around 128
        // keep the clean signal between 43 and 213. That leaves at least 42 levels of headroom for
        // noise at either end. The channel number shifts the wave's phase, so colour pictures are
        // not grey.
        double s = 128 + 60 * std::sin(x * 0.013 + c) * std::cos(r * 0.011) + ((x / 64 + r / 64) % 2 ? 25 : -25);
        // The noise is added before scaling, so its sigma is in 8-bit levels at both depths. The
        // clamp has to come before the casts below, as converting an out-of-range double to an
        // integer type is undefined.
        s = std::clamp(s + noise(rng), 0.0, 255.0) * scale;
        if (bits == 48) {
          const auto q = static_cast<std::uint16_t>(s);
          // A 48-bit pixel takes 6 bytes, 2 for each channel. The value is copied bytewise because
          // the row is addressed as bytes.
          std::memcpy(v.row(r) + 6 * x + 2 * c, &q, 2);
        } else {
          v.row(r)[x * channels + c] = static_cast<std::uint8_t>(s);
        }
      }
  return d;
}

// Wraps the Dib's own pixels in a matrix header without copying them: writing to the matrix
// changes the Dib, and the matrix dangles once the Dib is gone. A depth other than 8 or 24 is
// taken as 48. The stride is passed on so that row padding is skipped.
cv::Mat mat_of(Dib& d) {
  auto v = *kimage::dib_view(&d);
  const int type = v.bits == 8 ? CV_8UC1 : (v.bits == 24 ? CV_8UC3 : CV_16UC3);
  return cv::Mat(v.height, v.width, type, v.pixels, v.stride);
}

// Each run works on a fresh copy made outside the timing.
void run_filter(benchmark::State& state, const Size& size, unsigned bits, const std::function<int(Dib*)>& f) {
  cv::setNumThreads(1);
  const Dib source = make_image(size.w, size.h, bits);
  for (auto _ : state) {
    state.PauseTiming();
    Dib work = source.clone();
    state.ResumeTiming();
    const int r = f(&work);
    // A negative result alone counts as failure; zero and positive results pass.
    if (r < 0) state.SkipWithError("filter failed");
    benchmark::DoNotOptimize(work.data());
  }
}

// The clone gives each run its own pixels, since several of the table's OpenCV functions write
// into their argument. Those that produce a new matrix assign it back, so work.data afterwards
// points at the result. Allocating that output is part of the measured time.
void run_opencv(benchmark::State& state, const Size& size, unsigned bits, const std::function<void(cv::Mat&)>& f) {
  cv::setNumThreads(1);
  Dib source = make_image(size.w, size.h, bits);
  const cv::Mat m = mat_of(source);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat work = m.clone();
    state.ResumeTiming();
    f(work);
    benchmark::DoNotOptimize(work.data);
  }
}

// One row of the comparison: main makes a case for each listed depth at each size. Depths have to
// be 8, 24 or 48, the ones make_image and mat_of tell apart.
struct Entry {
  const char* name;
  std::vector<unsigned> bits;
  std::function<int(Dib*)> plexara;
  std::function<void(cv::Mat&)> opencv;  // empty: no plain call to compare with
};

std::vector<Entry> entries() {
  return {
      {"nlm",
       {8, 24},
       [](Dib* d) { return trevo_nlm(d, 5, 5, 7, 21); },
       [](cv::Mat& m) {
         cv::Mat o;
         // The plain function takes the grey picture. The Colored one filters in CIELAB and takes
         // two strengths, for brightness and for colour, both 5 here.
         if (m.channels() == 1) cv::fastNlMeansDenoising(m, o, 5, 7, 21);
         else cv::fastNlMeansDenoisingColored(m, o, 5, 5, 7, 21);
         m = o;
       }},
      {"bm3d", {8}, [](Dib* d) { return trevo_bm3d(d, 2, 8, 16); }, {}},
      {"bilateral",
       {24, 48},
       [](Dib* d) { return trevo_bilateral(d, 5, 20); },
       [](cv::Mat& m) {
         cv::Mat f = m, o;
         // cv::bilateralFilter accepts 8-bit or float pixels, so 16-bit input is converted first
         // and the result stays float. The conversion counts in the measured time. For 8-bit input
         // f merely shares m's pixels, and the filter needs a separate output because it can't
         // work in place.
         if (m.depth() == CV_16U) m.convertTo(f, CV_32F);
         cv::bilateralFilter(f, o, 21, 50, 20);
         m = o;
       }},
      {"clahe",
       {24},
       [](Dib* d) { return trevo_clahe(d, 10); },
       [](cv::Mat& m) {
         // CLAHE equalises one channel at a time. Working on L in Lab and putting a and b back
         // unchanged alters brightness without equalising the colours separately.
         cv::Mat lab, l;
         cv::cvtColor(m, lab, cv::COLOR_BGR2Lab);
         std::vector<cv::Mat> p;
         cv::split(lab, p);
         cv::createCLAHE(2.0, cv::Size(8, 8))->apply(p[0], l);
         p[0] = l;
         cv::merge(p, lab);
         cv::cvtColor(lab, m, cv::COLOR_Lab2BGR);
       }},
      {"unsharp",
       {24, 48},
       [](Dib* d) { return trevo_unsharp_mask(d, 1, 5, 1); },
       [](cv::Mat& m) {
         // The empty size lets OpenCV derive the kernel from sigma 1. The sum 2m - b equals m + (m
         // - b): a pixel of 100 whose blurred value is 90 becomes 110, and results outside the
         // type's range saturate.
         cv::Mat b;
         cv::GaussianBlur(m, b, cv::Size(), 1);
         cv::addWeighted(m, 2, b, -1, 0, m);
       }},
      {"llc", {24}, [](Dib* d) { return trevo_llc(d, 51); }, {}},
      {"edgepreserving",
       {24, 48},
       [](Dib* d) { return trevo_edgepreservingsmooth(d, 1, 60, 40); },
       [](cv::Mat& m) {
         cv::Mat o;
         cv::edgePreservingFilter(m, o, cv::RECURS_FILTER, 60, 0.4f);
         m = o;
       }},
      {"detailenhance",
       {24, 48},
       [](Dib* d) { return trevo_detailenhance(d, 60, 40); },
       [](cv::Mat& m) {
         cv::Mat o;
         cv::detailEnhance(m, o, 60, 0.4f);
         m = o;
       }},
      {"awf", {24, 48}, [](Dib* d) { return trevo_awf(d); }, {}},
      {"laplaciansharp",
       {24, 48},
       [](Dib* d) { return trevo_laplaciansharp(d); },
       [](cv::Mat& m) {
         cv::Mat o;
         // The weights add up to 5 - 4 = 1, so flat areas keep their value while differences grow:
         // 110 among four neighbours of 100 gives 550 - 400 = 150. Depth -1 keeps the input's
         // depth.
         cv::filter2D(m, o, -1, cv::Matx33f(0, -1, 0, -1, 5, -1, 0, -1, 0));
         m = o;
       }},
      {"amsr", {24, 48}, [](Dib* d) { return trevo_amsr(d); }, {}},
      {"deinterlace", {24, 48}, [](Dib* d) { return trevo_deinterlace(d); }, {}},
      {"decolor",
       {24},
       [](Dib* d) {
         // The grey picture comes back as a new Dib and the status through r, which goes to
         // run_filter's check. The new picture is released on return, within the measured time.
         int r = 0;
         Dib g = trevo_decolor(d, &r);
         return r;
       },
       [](cv::Mat& m) {
         // cv::decolor always produces a contrast-boosted colour picture as well, so its cost is
         // included although only the grey one is kept.
         cv::Mat g, b;
         cv::decolor(m, g, b);
         m = g;
       }},
  };
}

// Area-averaged shrinking as the views' scaled caches use it: to half size (whole pixels, OpenCV's
// block averaging on both sides) and to two thirds (a zoom step from 100 % to 67 %), into the same
// destination each run.
void register_scale() {
  struct Step {
    const char* name;
    int num, den;
  };
  for (const Step step : {Step{"scale", 1, 2}, Step{"scale_two_thirds", 2, 3}})
    for (const Size& s : kSizes) {
      // Integer division rounds down: 4000 x 3000 at two thirds gives 2666 x 2000, so the
      // horizontal ratio is slightly off 2/3, while 1632 x 1224 gives exactly 1088 x 816.
      const int w = s.w * step.num / step.den, h = s.h * step.num / step.den;
      const std::string tail = std::string("/24/") + s.name;
      benchmark::RegisterBenchmark((step.name + std::string("/plexara") + tail).c_str(),
                                   [s, w, h](benchmark::State& st) {
                                     cv::setNumThreads(1);
                                     const Dib src = make_image(s.w, s.h, 24);
                                     Dib dst = Dib::create(w, h, 24);
                                     for (auto _ : st) benchmark::DoNotOptimize(trevo_scale(&src, &dst));
                                   })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((step.name + std::string("/opencv") + tail).c_str(),
                                   [s, w, h](benchmark::State& st) {
                                     cv::setNumThreads(1);
                                     Dib src = make_image(s.w, s.h, 24);
                                     const cv::Mat m = mat_of(src);
                                     cv::Mat out;
                                     // cv::resize allocates out on the first run and reuses it
                                     // while size and type stay the same, which matches the
                                     // preallocated destination on the other side.
                                     for (auto _ : st) cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
                                   })
          ->Unit(benchmark::kMillisecond);
      // The same straight into the display's format (the image view's cache), top row first.
      benchmark::RegisterBenchmark((step.name + std::string("/display") + tail).c_str(),
                                   [s, w, h](benchmark::State& st) {
                                     cv::setNumThreads(1);
                                     const Dib src = make_image(s.w, s.h, 24);
                                     // One 32-bit value for each pixel with no row padding, hence
                                     // the row pitch of 4 * w bytes in the call.
                                     std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h);
                                     const RECT all{0, 0, w, h};
                                     for (auto _ : st)
                                       benchmark::DoNotOptimize(
                                           plexara_shrink_display(&src, w, h, rows.data(), 4 * w, &all, 1));
                                   })
          ->Unit(benchmark::kMillisecond);
    }
}

// The part of a 20 MP picture a 1600 x 1000 window shows at two thirds and at half, grey and
// 24-bit, straight into the display's format on one thread: what a zoom step makes first.
void register_shown_part() {
  struct Step {
    const char* name;
    int num, den;
  };
  for (const Step step : {Step{"shown_part/two_thirds", 2, 3}, Step{"shown_part/half", 1, 2}})
    for (const unsigned bits : {8u, 24u}) {
      // The whole picture shrinks to 3648 x 2432 at two thirds and 2736 x 1824 at half, both
      // larger than the window, so the centred part below lies inside the picture.
      const int sw = 5472, sh = 3648, w = sw * step.num / step.den, h = sh * step.num / step.den;
      benchmark::RegisterBenchmark((step.name + std::string(bits == 8 ? "/8" : "/24")).c_str(),
                                   [=](benchmark::State& st) {
                                     cv::setNumThreads(1);
                                     const Dib src = make_image(sw, sh, bits);
                                     std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h);
                                     // At two thirds the part runs from 1024 to 2624 across and
                                     // from 716 to 1716 down; at half, from 568 to 2168 and from
                                     // 412 to 1412. The coordinates are those of the shrunk
                                     // picture, and the buffer and its pitch are sized for all of
                                     // it.
                                     const RECT part{(w - 1600) / 2, (h - 1000) / 2, (w + 1600) / 2, (h + 1000) / 2};
                                     for (auto _ : st)
                                       benchmark::DoNotOptimize(
                                           plexara_shrink_display(&src, w, h, rows.data(), 4 * w, &part, 1));
                                   })
          ->Unit(benchmark::kMillisecond);
    }
}

// The resize command on 24-bit pictures (the library's resampler behind it) against cv::resize into
// a new matrix, as the command makes a new picture: three quarters (area) and five quarters
// (bilinear) of each side.
void register_resize() {
  struct Step {
    const char* name;
    int num;
  };
  for (const Step step : {Step{"shrink", 3}, Step{"enlarge", 5}})
    for (const Size& s : kSizes) {
      // Both sizes have sides divisible by 4, so the results are exact: 1632 x 1224 becomes 1224 x
      // 918 or 2040 x 1530.
      const int w = s.w * step.num / 4, h = s.h * step.num / 4;
      const auto tail = std::string("/") + step.name + "/8/" + s.name;
      benchmark::RegisterBenchmark(("resize/plexara" + tail).c_str(), [s, w, h](benchmark::State& st) {
        cv::setNumThreads(1);
        trevo_init(nullptr, nullptr);
        const Dib source = make_image(s.w, s.h, 24);
        for (auto _ : st) {
          st.PauseTiming();
          // dib_resize changes the picture it is given, so each run needs a full-size copy again,
          // made with the clock stopped.
          Dib work = source.clone();
          st.ResumeTiming();
          if (!kimage::dib_resize(&work, unsigned(w), unsigned(h), 1)) st.SkipWithError("resize failed");
          benchmark::DoNotOptimize(work.data());
        }
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("resize/opencv" + tail).c_str(), [s, w, h](benchmark::State& st) {
        cv::setNumThreads(1);
        Dib source = make_image(s.w, s.h, 24);
        const cv::Mat m = mat_of(source);
        const bool shrink = w < s.w;
        for (auto _ : st) {
          // Declared inside the loop so that each run allocates and frees its output, unlike the
          // reused matrix in register_scale.
          cv::Mat out;
          cv::resize(m, out, cv::Size(w, h), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
          benchmark::DoNotOptimize(out.data);
        }
      })->Unit(benchmark::kMillisecond);
    }
}

double psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// PSNR gain of each grey denoiser on Gaussian noise of sigma 10, 20 and 30 (1 MP, deterministic).
void register_quality() {
  for (int sigma : {10, 20, 30}) {
    auto name = std::string("psnr_gain/sigma") + std::to_string(sigma);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [sigma](benchmark::State& st) {
                                   cv::setNumThreads(1);
                                   Dib clean = make_image(1024, 1024, 8, 0.0);
                                   Dib noisy = clean.clone();
                                   {
                                     // The fixed seed repeats the same noise at each start. The
                                     // matrix shares noisy's pixels, so the loop below changes the
                                     // Dib itself, rounding and clipping each sum to 0..255.
                                     std::mt19937 rng(99);
                                     std::normal_distribution<double> n(0, sigma);
                                     cv::Mat m = mat_of(noisy);
                                     for (int r = 0; r < m.rows; ++r)
                                       for (int x = 0; x < m.cols; ++x)
                                         m.at<std::uint8_t>(r, x) =
                                             cv::saturate_cast<std::uint8_t>(m.at<std::uint8_t>(r, x) + n(rng));
                                   }
                                   const cv::Mat ref = mat_of(clean).clone();
                                   // The starting point that each gain is measured from. Without
                                   // clipping, sigma 10 means a mean squared error of 100 and 10 *
                                   // log10(65025 / 100), about 28.1 dB; sigma 20 gives about 22.1
                                   // and sigma 30 about 18.6.
                                   const double before = psnr(mat_of(noisy), ref);
                                   double bm3d = 0, nlm = 0, awf = 0, opencv = 0;
                                   // The time reported here covers all four denoisers with their
                                   // copies and PSNR sums, so the counters are the result to read.
                                   // A positive gain means the output is closer to the clean
                                   // picture than the noisy one was.
                                   for (auto _ : st) {
                                     Dib a = noisy.clone();
                                     // The strength follows the noise: sigma 10, 20 and 30 give 2,
                                     // 4 and 6. Each filter gets its own clone because it works in
                                     // place and would otherwise start from the previous one's
                                     // output.
                                     trevo_bm3d(&a, sigma / 5.0f, 8, 16);
                                     bm3d = psnr(mat_of(a), ref) - before;
                                     Dib b = noisy.clone();
                                     trevo_nlm(&b, static_cast<float>(sigma), static_cast<float>(sigma), 7, 21);
                                     nlm = psnr(mat_of(b), ref) - before;
                                     Dib c = noisy.clone();
                                     trevo_awf(&c);
                                     awf = psnr(mat_of(c), ref) - before;
                                     cv::Mat o;
                                     cv::fastNlMeansDenoising(mat_of(noisy), o, static_cast<float>(sigma), 7, 21);
                                     opencv = psnr(o, ref) - before;
                                   }
                                   st.counters["noisy_db"] = before;
                                   st.counters["bm3d_gain_db"] = bm3d;
                                   st.counters["nlm_gain_db"] = nlm;
                                   st.counters["awf_gain_db"] = awf;
                                   st.counters["opencv_nlm_gain_db"] = opencv;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The table is a temporary that lives as long as this loop, so the closures have to copy the
  // entry and not refer to it.
  for (const Entry& e : entries())
    for (unsigned bits : e.bits)
      for (const Size& s : kSizes) {
        // The label gives bits per channel, not per pixel: 48 becomes 16 and 24 becomes 8. A full
        // name reads filter/nlm/plexara/8grey/2MP, which is what a filter pattern is matched
        // against.
        const std::string depth = bits == 48 ? "16" : (bits == 8 ? "8grey" : "8");
        const std::string tail = "/" + depth + "/" + s.name;
        benchmark::RegisterBenchmark(("filter/" + std::string(e.name) + "/plexara" + tail).c_str(),
                                     [e, s, bits](benchmark::State& st) { run_filter(st, s, bits, e.plexara); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        // OpenCV's photo filters take no 16-bit input: no plain call to compare with there.
        const bool photo_8bit_only = std::string(e.name) == "edgepreserving" || std::string(e.name) == "detailenhance";
        if (e.opencv && !(photo_8bit_only && bits == 48))
          benchmark::RegisterBenchmark(("filter/" + std::string(e.name) + "/opencv" + tail).c_str(),
                                       [e, s, bits](benchmark::State& st) { run_opencv(st, s, bits, e.opencv); })
              ->Unit(benchmark::kMillisecond)
              ->Iterations(1);
      }
  register_scale();
  register_shown_part();
  register_resize();
  register_quality();
  // Registered cases are matched against the command line's filter when they are run, so
  // registering before the flags are read is fine, but a case has to be registered before
  // RunSpecifiedBenchmarks to take part.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
