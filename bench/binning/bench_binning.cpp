// Binning, flip and rotate against a plain memcpy of the same bytes (GB/s of the frame processed), and
// OpenCV's flip and rotate, on a 20-megapixel frame.
//
// Run: build/bin/bench_binning

#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "camera_sdk/kernels/kernels.h"

namespace qk = quilmar::kernels;

namespace {

constexpr int kW = 5472, kH = 3648;

std::vector<uint8_t> Noise(std::size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void Memcpy(benchmark::State& state, std::size_t bytes) {
  auto src = Noise(bytes);
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void Binning(benchmark::State& state, int factor, bool average, int bits, bool bayer) {
  const std::size_t bytes = static_cast<std::size_t>(kW) * kH * (bits > 8 ? 2 : 1);
  auto buf = Noise(bytes);
  if (bits > 8)  // keep the samples within the bit depth
    for (std::size_t i = 1; i < bytes; i += 2) buf[i] &= static_cast<uint8_t>((1 << (bits - 8)) - 1);
  for (auto _ : state) {
    qk::SoftwareBinning(buf.data(), kW, kH, static_cast<uint8_t>(factor), average, static_cast<uint8_t>(bits), bayer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

enum Op { Mirror, UpsideDown, Turn90, Turn180, CvMirror, CvUpsideDown, CvTurn90, CvTurn180 };

void Geometry(benchmark::State& state, Op op, int b) {
  const std::size_t bytes = qk::RowSamples8(kW, b) * kH;
  const std::size_t turned = qk::RowSamples8(kH, b) * kW;
  auto img = Noise(bytes > turned ? bytes : turned);
  std::vector<uint8_t> scratch(img.size());
  cv::Mat m(kH, kW, CV_8UC(b), img.data(), qk::RowSamples8(kW, b)), out;
  bool turnedNow = false;
  for (auto _ : state) {
    switch (op) {
      case Mirror: qk::Flip8(1, kW, kH, img.data(), b); break;
      case UpsideDown: qk::Flip8(2, kW, kH, img.data(), b); break;
      case Turn90:
        // Alternate the orientation so each call turns a frame of the stated size.
        qk::Rotate90of8(img.data(), scratch.data(), turnedNow ? kH : kW, turnedNow ? kW : kH, b);
        turnedNow = !turnedNow;
        break;
      case Turn180: qk::Rotate180of8(img.data(), kW, kH, b); break;
      case CvMirror: cv::flip(m, out, 1); break;
      case CvUpsideDown: cv::flip(m, out, 0); break;
      case CvTurn90: cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
      case CvTurn180: cv::rotate(m, out, cv::ROTATE_180); break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(Memcpy, frame8, static_cast<std::size_t>(kW) * kH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, frame16, static_cast<std::size_t>(kW) * kH * 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, frame24, static_cast<std::size_t>(kW) * kH * 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f2_avg_8bit_bayer, 2, true, 8, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f2_sum_8bit_plain, 2, false, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f2_avg_12bit_bayer, 2, true, 12, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f3_avg_12bit_bayer, 3, true, 12, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f4_sum_12bit_plain, 4, false, 12, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Binning, f8_avg_16bit_bayer, 8, true, 16, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, mirror_24bit, Mirror, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, opencv_mirror_24bit, CvMirror, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, upside_down_24bit, UpsideDown, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, opencv_upside_down_24bit, CvUpsideDown, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, turn90_24bit, Turn90, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, opencv_turn90_24bit, CvTurn90, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, turn180_24bit, Turn180, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, opencv_turn180_24bit, CvTurn180, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, mirror_8bit_grey, Mirror, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Geometry, turn90_32bit, Turn90, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
