// The image pipeline alone (Bayer frame to 24-bit output through the video entry of the frame roads) in megapixels per
// second, at the first model's largest size and at 20 megapixels, 8 and 16 bits, with 0, 1 and 3 band
// workers, beside a plain memcpy of the output image of the same size.
//
// Run: build/bin/bench_sdk_pipeline
// Cases: /<width>/<height>/<bits>/<workers>; "tuned" runs contrast, gamma, hue and the display curve.

#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_fused.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"

using namespace zorvik;

namespace {

// Each range is ordered minimum, maximum, default. The arrays have static storage because Params
// stores their addresses in the struct it returns by value, so they must outlive that call.
const std::uint16_t kGain[3] = {100, 5000, 100};
const std::uint32_t kTime[3] = {100, 15000000, 10000};
std::uint8_t kFormats12[12] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Output, frame and maximum size are all the same, so callers can size the raw and output buffers
// from w and h alone.
PLInitParams Params(int w, int h) {
  PLInitParams p;
  p.outputWidth = p.frameWidth = p.maxWidth = w;
  p.outputHeight = p.frameHeight = p.maxHeight = h;
  p.bayerType = 1;
  p.gainRange = kGain;
  p.timeRange = kTime;
  p.formats = kFormats12;
  return p;
}

template <typename T>
std::vector<T> Noise(std::size_t n, unsigned maxValue) {
  // The fixed seed gives the same samples on every run, so results stay comparable. The modulus is
  // maxValue + 1, so 4095 yields 0 to 4095; the largest unsigned value would wrap it to zero and
  // divide by zero.
  std::vector<T> v(n);
  std::mt19937 rng(11);
  for (auto& x : v) x = static_cast<T>(rng() % (maxValue + 1));
  return v;
}

// The camera's default white-balance gains make the raw LUT run, as on a freshly opened camera.
template <typename C>
void Setup(C* ctx, bool tuned) {
  ctx->initWBGain[0] = 512;
  ctx->initWBGain[1] = 256;
  ctx->initWBGain[2] = 395;
  // The gains must be stored before this call, which receives nothing but the context to build the
  // table from.
  PL_UpdateWBGainLut(ctx);
  // Each group of three coefficients sums to about 1, for example 0.982777 - 0.274711 + 0.291934 =
  // 1.0.
  const double m[9] = {0.982777, -0.274711, 0.291934, -0.17684, 1.129312, 0.047528, 0.06142, -0.443626, 1.382207};
  PL_SetColorMatrix(ctx, m);
  if (tuned) {
    const int32_t hsb[3] = {10, 140, 4};
    PL_SetHSB(ctx, hsb);
    PL_SetContrastGamma(ctx, 15, 90);
    ctx->curveCapable = 1;
    // The flag is ORed in so that bits already set in pipeFlags survive.
    ctx->head.pipeFlags |= kFlagCurve1;
  }
}

// Takes over ctx and ends it with PL_Fini, so a caller must pass a fresh context and not use it
// afterwards. Setup and the start of the band workers stay outside the timed loop.
template <typename C, typename T>
void Frames(benchmark::State& state, C* ctx, std::vector<T> raw, std::vector<std::uint8_t>& out, bool tuned,
            std::uint32_t workers) {
  Setup(ctx, tuned);
  PL_StartBands(ctx, workers);
  for (auto _ : state) {
    PL_ProcessBayerFast(ctx, raw.data(), out.data(), nullptr, nullptr, 1, 0);
    benchmark::ClobberMemory();
  }
  PL_Fini(ctx);
}

void Pipeline(benchmark::State& state, bool tuned) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int bits = static_cast<int>(state.range(2));
  const auto workers = static_cast<std::uint32_t>(state.range(3));
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(w, 3) * h);
  // Any bit count other than 8 takes the 16-bit context, fed with 12-bit samples (at most 4095) in
  // 16-bit words.
  if (bits == 8) Frames(state, PL_Init8(Params(w, h)), Noise<std::uint8_t>(pixels, 255), out, tuned, workers);
  else Frames(state, PL_Init16(Params(w, h)), Noise<std::uint16_t>(pixels, 4095), out, tuned, workers);
  state.SetItemsProcessed(static_cast<int64_t>(pixels) * state.iterations());
  // Bytes count the 24-bit output rather than the raw input, so 8-bit and 16-bit cases compare
  // directly with Memcpy.
  state.SetBytesProcessed(static_cast<int64_t>(out.size()) * state.iterations());
  // kIsRate divides the total by the elapsed time: 2592 x 1944 is 5.04 Mpx per iteration, so 20
  // iterations a second report about 101.
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(pixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void Memcpy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  // Copies as many bytes as Pipeline writes, but counts pixels as items so that both report the
  // same unit.
  const std::size_t bytes = PL_Pitch<std::uint8_t>(w, 3) * h;
  auto src = Noise<std::uint8_t>(bytes, 255);
  std::vector<std::uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels) * state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(pixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Registers 2 sizes x 2 depths x 3 worker counts, 12 cases for each capture. Wall time is used
// because the main thread's CPU time would leave out work done on band workers.
void Sizes(benchmark::internal::Benchmark* b) {
  for (auto wh : {std::pair{2592, 1944}, std::pair{5472, 3648}})
    for (int bits : {8, 16})
      for (int workers : {0, 1, 3}) b->Args({wh.first, wh.second, bits, workers});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Memcpy)->Args({2592, 1944})->Args({5472, 3648})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Pipeline, defaults, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Pipeline, tuned, true)->Apply(Sizes);

// The auto-exposure measure over the whole frame beside a plain byte sum of the same frame.
void AeMeasure(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto frame = Noise<std::uint8_t>(static_cast<std::size_t>(w) * h, 255);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetAverageIntensityByte(w, h, RECT{0, 0, w, h}, 8, false, frame.data()));
  // One byte per pixel, as in PlainSum, so the two byte rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}
void PlainSum(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto frame = Noise<std::uint8_t>(static_cast<std::size_t>(w) * h, 255);
  // The 64-bit start value sets the type of the sum. A 20-megapixel frame of 255s adds up to about
  // 5.09 billion, beyond 32 bits.
  for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(frame.begin(), frame.end(), std::uint64_t{0}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}
// The four-channel histogram of a 24-bit output frame (the cost of a histogram request).
void Histogram(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  PLContext8* ctx = PL_Init8(Params(w, h));
  const auto image = Noise<std::uint8_t>(PL_Pitch<std::uint8_t>(w, 3) * h, 255);
  for (auto _ : state) PL_HistogramBand(ctx, image.data(), w, h, ctx->histogramCounts, 0, true);
  // Counts three bytes per pixel and leaves out any row padding that PL_Pitch adds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 3);
  PL_Fini(ctx);
}
BENCHMARK(AeMeasure)->Args({2592, 1944})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainSum)->Args({2592, 1944})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Histogram)->Args({2592, 1944})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
