// Binning, flip and rotate against a plain memcpy of the same bytes (GB/s of the frame processed, MP/s of
// its pixels), and OpenCV's flip and rotate, on a 20-megapixel frame. KERNELS=portable|sse41|avx2 in
// --benchmark_filter picks one code path; every kernel runs on each path the processor has.
//
// Run: build/bin/bench_binning [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "camera_sdk/kernels/kernels.h"

namespace qk = quilmar::kernels;

namespace {

// 5472 x 3648 is 19,961,856 pixels. Both sides divide evenly by 2, 3, 4, 6 and 8, but not by 5 or
// 7: at factor 5, 2 columns and 3 rows are left over, at factor 7, 5 columns and 1 row.
constexpr int kW = 5472, kH = 3648;
constexpr double kPixels = static_cast<double>(kW) * kH;

// The fixed seed gives each run the same bytes, so timings of different kernels and runs compare
// like with like.
std::vector<uint8_t> Noise(std::size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// `bytes` is what one iteration processes. MP/s counts the pixels of the input frame whatever
// their depth or the size of the result, so 50 iterations in one second read as about 998 MP/s.
void Rates(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["MP/s"] =
      benchmark::Counter(kPixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Both vectors are filled before the loop, so the first touch of their pages is not timed.
void Memcpy(benchmark::State& state, std::size_t bytes) {
  auto src = Noise(bytes);
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  Rates(state, bytes);
}

// The buffer is filled once and not restored between iterations: each pass is again told it holds
// a full kW x kH frame, whatever the pass before left in it.
void Binning(benchmark::State& state, qk::KernelPath path, int factor, bool average, int bits, bool bayer) {
  qk::ScopedKernelPath scoped(path);
  const std::size_t bytes = static_cast<std::size_t>(kW) * kH * (bits > 8 ? 2 : 1);
  auto buf = Noise(bytes);
  // On a little-endian machine the odd bytes are the high halves of the samples. For 12 bits the
  // mask is (1 << 4) - 1 = 0x0F, so no sample exceeds 4095.
  if (bits > 8)  // keep the samples within the bit depth
    for (std::size_t i = 1; i < bytes; i += 2) buf[i] &= static_cast<uint8_t>((1 << (bits - 8)) - 1);
  for (auto _ : state) {
    qk::SoftwareBinning(buf.data(), kW, kH, static_cast<uint8_t>(factor), average, static_cast<uint8_t>(bits), bayer);
    benchmark::ClobberMemory();
  }
  Rates(state, bytes);
}

enum Op { Mirror, UpsideDown, Turn90, Turn180, Turn270, CvMirror, CvUpsideDown, CvTurn90, CvTurn180 };

// b samples per pixel of `sample` bytes each.
// contextScratch: the quarter turns use the pipeline context's scratch (AllocRotateBuffer) instead of a
// plain vector.
void Geometry(benchmark::State& state, qk::KernelPath path, Op op, int b, int sample, bool contextScratch) {
  qk::ScopedKernelPath scoped(path);
  const bool wide = sample == 2;
  // Bytes per row: RowSamples16 counts 16-bit samples, hence the doubling.
  auto stride = [&](int w) { return wide ? 2 * qk::RowSamples16(w, b) : qk::RowSamples8(w, b); };
  const std::size_t bytes = stride(kW) * kH;
  const std::size_t turned = stride(kH) * kW;
  // The quarter turns leave their result in this same buffer, so it must hold the upright and the
  // turned frame, whichever needs more bytes.
  auto img = Noise(bytes > turned ? bytes : turned);
  std::vector<uint8_t> plain(contextScratch ? 0 : img.size());
  // Lives outside the loop, so the scratch is obtained once, untimed, and stays valid for all
  // iterations.
  qk::RotateScratch ctx;
  uint8_t* scratchBytes = plain.data();
  if (contextScratch)
    scratchBytes =
        wide ? reinterpret_cast<uint8_t*>(qk::AllocRotateBuffer16(ctx, kW, kH, kW, kH, static_cast<uint8_t>(b)))
             : qk::AllocRotateBuffer(ctx, kW, kH, kW, kH, static_cast<uint8_t>(b));
  // A header over img's bytes, without a copy. `out` starts empty: OpenCV allocates it in the
  // first iteration and reuses it afterwards, as size and type stay the same.
  cv::Mat m(kH, kW, wide ? CV_16UC(b) : CV_8UC(b), img.data(), stride(kW)), out;
  auto* img16 = reinterpret_cast<uint16_t*>(img.data());
  auto* scratch16 = reinterpret_cast<uint16_t*>(scratchBytes);
  bool turnedNow = false;
  for (auto _ : state) {
    // Alternate the orientation so each quarter turn works on a frame of the stated size.
    const int w = turnedNow ? kH : kW, h = turnedNow ? kW : kH;
    const auto u8b = static_cast<uint8_t>(b);
    switch (op) {
      case Mirror: wide ? qk::Flip16(1, kW, kH, img16, u8b) : qk::Flip8(1, kW, kH, img.data(), u8b); break;
      case UpsideDown: wide ? qk::Flip16(2, kW, kH, img16, u8b) : qk::Flip8(2, kW, kH, img.data(), u8b); break;
      case Turn90:
        wide ? qk::Rotate90of16(img16, scratch16, w, h, u8b) : qk::Rotate90of8(img.data(), scratchBytes, w, h, u8b);
        turnedNow = !turnedNow;
        break;
      case Turn270:
        wide ? qk::Rotate270of16(img16, scratch16, w, h, u8b) : qk::Rotate270of8(img.data(), scratchBytes, w, h, u8b);
        turnedNow = !turnedNow;
        break;
      case Turn180: wide ? qk::Rotate180of16(img16, kW, kH, u8b) : qk::Rotate180of8(img.data(), kW, kH, u8b); break;
      // OpenCV's flip code 1 mirrors left to right and 0 top to bottom, while Flip8 and Flip16
      // take 1 and 2 for these. The OpenCV cases write to `out` and leave the source as it was, so
      // they need no change of orientation.
      case CvMirror: cv::flip(m, out, 1); break;
      case CvUpsideDown: cv::flip(m, out, 0); break;
      case CvTurn90: cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
      case CvTurn180: cv::rotate(m, out, cv::ROTATE_180); break;
    }
    benchmark::ClobberMemory();
  }
  Rates(state, bytes);
}

std::vector<qk::KernelPath> Paths() {
  std::vector<qk::KernelPath> v;
  for (auto p : {qk::KernelPath::Portable, qk::KernelPath::Sse41, qk::KernelPath::Avx2})
    if (qk::KernelPathAvailable(p)) v.push_back(p);
  return v;
}

// Args is deduced from the function and from the values, and both must agree exactly: an int
// passed for a std::size_t parameter does not compile. The lambda copies the values because it
// runs only after RegisterAll has returned.
template <class... Args>
void Add(const std::string& name, void (*fn)(benchmark::State&, Args...), Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
    fn(s, args...);
  })->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
  const std::size_t px = static_cast<std::size_t>(kW) * kH;
  // The six sizes match the Geometry formats of 1, 3 or 4 samples of one or two bytes; frame48 is
  // the baseline for three 16-bit samples.
  for (int bytes : {1, 2, 3, 4, 6, 8}) Add("Memcpy/frame" + std::to_string(8 * bytes), &Memcpy, px * bytes);

  for (qk::KernelPath p : Paths()) {
    const std::string path = std::string("/KERNELS=") + qk::KernelPathName(p);
    // Every factor in the two modes the cameras use most, then the other combinations at factor 3.
    for (int bits : {8, 12})
      for (int f = 2; f <= 8; ++f) {
        const std::string d = "_" + std::to_string(bits) + "bit";
        Add("Binning/f" + std::to_string(f) + "_avg" + d + "_bayer" + path, &Binning, p, f, true, bits, true);
        Add("Binning/f" + std::to_string(f) + "_sum" + d + "_plain" + path, &Binning, p, f, false, bits, false);
      }
    for (int bits : {8, 12}) {
      const std::string d = "_" + std::to_string(bits) + "bit";
      Add("Binning/f3_sum" + d + "_bayer" + path, &Binning, p, 3, false, bits, true);
      Add("Binning/f3_avg" + d + "_plain" + path, &Binning, p, 3, true, bits, false);
    }

    struct G {
      const char* name;
      Op op;
    };
    for (G g : {G{"mirror", Mirror}, G{"upside_down", UpsideDown}, G{"turn90", Turn90}, G{"turn180", Turn180},
                G{"turn270", Turn270}})
      for (int sample : {1, 2})
        for (int b : {1, 3, 4}) {
          // Three samples of two bytes give "48bit", a single one "16bit_grey".
          const std::string fmt = std::to_string(8 * sample * b) + "bit" + (b == 1 ? "_grey" : "");
          Add(std::string("Geometry/") + g.name + "_" + fmt + path, &Geometry, p, g.op, b, sample, false);
          if (g.op == Turn90 || g.op == Turn270)
            Add(std::string("Geometry/") + g.name + "_" + fmt + "_ctxscratch" + path, &Geometry, p, g.op, b, sample,
                true);
        }
  }
  // Registered once, outside the path loop and without a KERNELS= part in the name, so a filter on
  // KERNELS= leaves these and the memcpy baselines out.
  for (int b : {1, 3, 4})
    for (int sample : {1, 2}) {
      const std::string fmt = std::to_string(8 * sample * b) + "bit" + (b == 1 ? "_grey" : "");
      const auto p = qk::KernelPath::Portable;  // unused by OpenCV
      Add("Geometry/opencv_mirror_" + fmt, &Geometry, p, CvMirror, b, sample, false);
      Add("Geometry/opencv_upside_down_" + fmt, &Geometry, p, CvUpsideDown, b, sample, false);
      Add("Geometry/opencv_turn90_" + fmt, &Geometry, p, CvTurn90, b, sample, false);
      Add("Geometry/opencv_turn180_" + fmt, &Geometry, p, CvTurn180, b, sample, false);
    }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before the run, which sees only what is registered by then. A
  // mistyped option ends the program with 1 before anything is measured.
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
