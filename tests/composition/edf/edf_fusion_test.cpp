#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "composition/edf/edf_weighted.h"
#include "composition/edf/edf_work.h"
#include "edf_test_util.h"
#include "outside/plexara/matcher.h"

using namespace edftest;
using namespace kedf;

namespace {

void* ignore(std::uintptr_t, std::uint32_t, std::int32_t, std::uintptr_t, std::int32_t) { return nullptr; }

// The engine's pyramid runner, called directly so the worker count can be forced.
Image fuse_direct(const std::vector<Image>& stack, int w, int h, std::uint32_t method, unsigned align,
                  const EdfOptions& o, int workers) {
  edf_set_worker_override(workers);
  std::atomic<std::int32_t> running{1};
  EdfWork work(method == 3, &running, ignore, 0);
  auto p = pointers(stack);
  Image out(static_cast<std::size_t>(stride(w)) * h);
  bool ok = work.LoadFrames(p.data(), p.size(), w, h);
  EXPECT_EQ(work.workers(), workers);
  if (ok && align) ok = work.Align(align, o.maxAngle);
  ok = ok && work.BuildPyramidTable();
  for (std::size_t i = 0; ok && i < stack.size(); ++i)
    ok = method == 1 ? work.AddFrameWeighted(static_cast<int>(i)) : work.AddFrameMaxAbs(static_cast<int>(i));
  if (ok) {
    const auto* q = o.param;
    ok = method == 1   ? work.FinishWeighted(q[0], q[1], q[2])
         : method == 3 ? work.FinishDepthMap(q[0], q[1], q[2], q[3], q[4])
                       : work.FinishMaxAbs(q[0], q[1], q[2]);
  }
  EXPECT_TRUE(ok);
  if (ok) work.WriteResult(out.data());
  edf_set_worker_override(-1);
  return out;
}

double psnr(const Image& a, const Image& b, int w, int h, int margin = 4) {
  double se = 0;
  long n = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = 3 * margin; x < 3 * (w - margin); ++x) {
      const double d = a[stride(w) * y + x] - b[stride(w) * y + x];
      se += d * d;
      ++n;
    }
  return 10 * std::log10(255.0 * 255.0 / std::max(se / n, 1e-9));
}

const EdfOptions kDepthOptions{{3, 3, 200, 700, 3}, 0};

}  // namespace

TEST(EdfWorkRecord, PaddedSizesLevelsAndBorder) {
  struct Case {
    int n, padded;
  } cases[] = {{1, 8},       {8, 12},      {480, 512},   {640, 672},     {1024, 1152},
               {1080, 1152}, {1920, 2048}, {4000, 4096}, {16380, 16384}, {16381, 0}};
  for (const auto& c : cases) EXPECT_EQ(edf_padded_size(c.n), c.padded) << c.n;

  std::atomic<std::int32_t> running{1};
  struct Geo {
    int w, h, pw, ph, border, levels;
  } geos[] = {{640, 480, 672, 512, 16, 9}, {1920, 1080, 2048, 1152, 36, 10}, {1, 1, 8, 8, 3, 2}};
  for (const auto& g : geos) {
    EdfWork work(false, &running, ignore, 0);
    const Image f = texture(g.w, g.h);
    const unsigned char* p = f.data();
    ASSERT_TRUE(work.LoadFrames(&p, 1, g.w, g.h));
    EXPECT_EQ(work.pw(), g.pw);
    EXPECT_EQ(work.ph(), g.ph);
    EXPECT_EQ(work.border(), g.border);
    ASSERT_TRUE(work.BuildPyramidTable());
    EXPECT_EQ(work.levels(), g.levels) << g.w << "x" << g.h;
    EXPECT_EQ(work.level(g.levels).w, 6);
    EXPECT_EQ(work.level(g.levels).h, 6);
  }
}

TEST(EdfWorkRecord, SidesBeyondThePaddingSearchFailWithOutOfMemory) {
  std::atomic<std::int32_t> running{1};
  std::vector<Call> calls;
  struct Ctx {
    static void* cb(std::uintptr_t p, std::uint32_t w, std::int32_t h, std::uintptr_t u, std::int32_t code) {
      reinterpret_cast<std::vector<Call>*>(u)->push_back({p, w, h, code});
      return nullptr;
    }
  };
  EdfWork work(false, &running, Ctx::cb, reinterpret_cast<std::uintptr_t>(&calls));
  const Image row = texture(16381, 1);
  const unsigned char* p = row.data();
  EXPECT_FALSE(work.LoadFrames(&p, 1, 16381, 1));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, kEdfNoMemory);
}

TEST(EdfWorkRecord, WorkerCountRule) {
  struct Case {
    std::uint64_t frames;
    int pw, ph, w, h;
    unsigned cpus;
    int workers;
  } cases[] = {
      {3, 2048, 2048, 2000, 2000, 8, 0},   // three frames never
      {4, 2048, 2048, 2000, 2000, 8, 4},   // 16 M padded pixels: b = 4
      {4, 2048, 2048, 2000, 2000, 3, 2},   // odd processor count lowered
      {4, 2048, 2048, 2000, 2000, 1, 0},   // one processor
      {4, 1152, 1024, 1100, 1000, 8, 0},   // b = 1
      {8, 1152, 1024, 1100, 1000, 8, 2},   // b = 2
      {12, 1152, 1024, 1100, 1000, 8, 2},  // b = 3 lowered to 2
      {64, 2048, 132, 2000, 127, 8, 0},    // a side below 128
  };
  for (const auto& c : cases)
    EXPECT_EQ(edf_worker_count(c.frames, c.pw, c.ph, c.w, c.h, c.cpus), c.workers) << c.frames << " " << c.cpus;
}

TEST(EdfWorkRecord, BorderIsMirroredWithoutRepeatingTheEdge) {
  std::atomic<std::int32_t> running{1};
  for (auto [w, h] : {std::pair{20, 13}, std::pair{1, 1}, std::pair{2, 3}}) {
    EdfWork work(false, &running, ignore, 0);
    const Image f = texture(w, h);
    const unsigned char* p = f.data();
    ASSERT_TRUE(work.LoadFrames(&p, 1, w, h));
    const std::int32_t* pl = work.Acquire(0);
    const int B = work.border(), pw = work.pw();
    auto px = [&](int x, int y) { return static_cast<std::uint32_t>(pl[EdfWork::At(pw, x, y)]); };
    for (int y = 0; y < work.ph(); ++y)
      for (int x = 0; x < pw; ++x) {
        const bool inside = x >= B && x < B + w && y >= B && y < B + h;
        ASSERT_EQ(px(x, y) >> 24, inside ? 1u : 16u) << x << "," << y;
      }
    if (w > 1) {
      EXPECT_EQ(px(B - 1, B) & 0xFFFFFF, px(B + 1, B) & 0xFFFFFF);
      EXPECT_EQ(px(B + w, B) & 0xFFFFFF, px(B + w - 2, B) & 0xFFFFFF);
    } else {
      for (int x = 0; x < pw; ++x) EXPECT_EQ(px(x, 0) & 0xFFFFFF, px(B, B) & 0xFFFFFF);
    }
    work.Release(0, false);
  }
}

TEST(EdfFusion, ResultsDoNotDependOnTheWorkerCount) {
  const int w = 200, h = 150;
  const auto stack = band_stack(texture(w, h), w, h, 5);
  struct Case {
    std::uint32_t method;
    unsigned align;
    EdfOptions o;
  } cases[] = {{0, 0, plain_options()},
               {1, 0, plain_options()},
               {0, 1, plain_options()},
               {1, 2, EdfOptions{{107, 125, 93, 100, 100}, 20}},
               {3, 0, kDepthOptions}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " align " << c.align);
    const Image none = fuse_direct(stack, w, h, c.method, c.align, c.o, 0);
    EXPECT_EQ(fuse_direct(stack, w, h, c.method, c.align, c.o, 2), none);
    EXPECT_EQ(fuse_direct(stack, w, h, c.method, c.align, c.o, 4), none);
  }
}

// The pyramid kernels run in 32-bit lanes: the maximum-magnitude and depth-map results keep the
// bytes of the 64-bit row loops they replaced (hashes taken from those), on noise over the whole
// range, hard black-and-white edges and blurred texture, at sizes from one pixel to several levels.
TEST(EdfFusion, PyramidResultsKeepTheirBytes) {
  struct Case {
    int w, h, frames;
    int content;  // 0 noise, 1 black-and-white checks, 2 banded texture
    std::uint32_t method;
    std::uint64_t hash[2];  // plain options, then output, detail and background gains
  };
  const Case cases[] = {
      {1, 1, 2, 0, 0, {0xec7327f15e556371ull, 0x293904bf58ade970ull}},
      {7, 5, 3, 0, 0, {0x9324530ac3323ca3ull, 0xfe47c4dddcd7216full}},
      {33, 17, 3, 1, 0, {0x33dfae00258a6ed8ull, 0xde3f4304706d6573ull}},
      {130, 66, 4, 0, 0, {0xa2a5219eebdff7d5ull, 0x71e6fc96bd4e3eabull}},
      {257, 129, 3, 2, 0, {0xb47f826a405a0e21ull, 0x3223db57b909ff71ull}},
      {96, 80, 6, 1, 0, {0xf96a4c80745aa4b5ull, 0x7aef87d065465783ull}},
      {64, 48, 3, 0, 3, {0xa030d2e456b97449ull, 0x26db46965c22a841ull}},
      {130, 66, 3, 2, 3, {0x54043ad79b88abddull, 0x7378f2793cb06bffull}},
  };
  const EdfOptions gains{{107, 125, 93, 100, 100}, 0};
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    std::vector<Image> stack;
    const Image sharp = texture(c.w, c.h, 3);
    for (int f = 0; f < c.frames; ++f) {
      Image img(static_cast<std::size_t>(stride(c.w)) * c.h, 0);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < 3 * c.w; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const std::size_t i = static_cast<std::size_t>(stride(c.w) * y + x);
          img[i] = c.content == 0   ? static_cast<unsigned char>(seed >> 24)
                   : c.content == 1 ? static_cast<unsigned char>((((x / 3) >> f) + y) % 2 ? 255 : 0)
                                    : sharp[i];
        }
      stack.push_back(c.content == 2 ? blur(img, c.w, c.h, f) : img);
    }
    const EdfOptions options[2] = {c.method == 3 ? kDepthOptions : plain_options(), gains};
    for (int k = 0; k < 2; ++k) {
      const Image out = fuse_direct(stack, c.w, c.h, c.method, 0, options[k], 0);
      std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
      for (unsigned char b : out) hash = (hash ^ b) * 1099511628211ull;
      EXPECT_EQ(hash, c.hash[k]) << c.w << "x" << c.h << " frames " << c.frames << " content " << c.content
                                 << " method " << c.method << " options " << k;
    }
  }
}

TEST(EdfFusion, EveryMethodRecoversTheSharpBandsOfAStack) {
  const int w = 180, h = 120;
  const Image sharp = texture(w, h);
  const auto stack = band_stack(sharp, w, h, 3);
  double best_frame = 0;
  for (const auto& f : stack) best_frame = std::max(best_frame, psnr(f, sharp, w, h));
  // Method 3 without its final boost and stretch (high-pass knee 1, contrast 0), which are meant
  // to change the picture.
  const EdfOptions depth_plain{{3, 3, 200, 1000, 0}, 0};
  for (std::uint32_t method : {0u, 1u, 3u}) {
    const Image out = fuse_direct(stack, w, h, method, 0, method == 3 ? depth_plain : plain_options(), 0);
    EXPECT_GT(psnr(out, sharp, w, h), best_frame + 3) << "method " << method << " frame " << best_frame;
  }
}

// Fusion keeps the stack's brightness: the weighted road's unit-scale steps round instead of
// truncating (they lost half a grey level each, on every level: several levels darker on a deep
// pyramid).
TEST(EdfFusion, FusionKeepsTheBrightnessOfTheFrames) {
  auto mean = [](const Image& img, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * w; ++x) sum += img[static_cast<std::size_t>(stride(w) * y + x)];
    return sum / (3.0 * w * h);
  };
  for (auto [w, h] : {std::pair{96, 64}, std::pair{320, 240}})
    for (int frames : {3, 6}) {
      const auto stack = band_stack(texture(w, h, 5), w, h, frames);
      double frames_mean = 0;
      for (const Image& f : stack) frames_mean += mean(f, w, h) / frames;
      // Selection itself may brighten a small stack a little; no method may darken it.
      const double m0 = mean(fuse_direct(stack, w, h, 0, 0, plain_options(), 0), w, h);
      const double m1 = mean(fuse_direct(stack, w, h, 1, 0, plain_options(), 0), w, h);
      EXPECT_GT(m0, frames_mean - 1.0) << w << "x" << h << " frames " << frames;
      EXPECT_GT(m1, frames_mean - 1.0) << w << "x" << h << " frames " << frames;
      EXPECT_NEAR(m1, m0, 1.0) << w << "x" << h << " frames " << frames;
    }
}

TEST(EdfFusion, OutputGainScalesTheResultUpToTheClamp) {
  const int w = 64, h = 48;
  const auto stack = band_stack(texture(w, h), w, h, 2);
  for (std::uint32_t method : {0u, 1u}) {
    const Image one = fuse_direct(stack, w, h, method, 0, plain_options(), 0);
    const Image two = fuse_direct(stack, w, h, method, 0, EdfOptions{{200, 100, 100, 100, 100}, 0}, 0);
    for (std::size_t i = 0; i < one.size(); ++i) {
      if (static_cast<std::int64_t>(i % stride(w)) >= 3 * w) continue;
      ASSERT_NEAR(two[i], std::min(255, 2 * one[i]), 1) << i;
    }
  }
}

TEST(EdfFusion, IdenticalFramesFuseToTheSameImageAsOne) {
  const int w = 96, h = 64;
  const Image f = blur(texture(w, h), w, h, 1);
  for (std::uint32_t method : {0u, 1u}) {
    const Image one = fuse_direct({f}, w, h, method, 0, plain_options(), 0);
    EXPECT_EQ(fuse_direct({f, f, f}, w, h, method, 0, plain_options(), 0), one) << method;
  }
}

TEST(EdfFusion, DetailGainsThatZeroTheWeightedDivisorStillFuse) {
  const int w = 64, h = 64;
  const auto stack = band_stack(texture(w, h), w, h, 3);
  for (int g1 : {40, 45}) fuse_direct(stack, w, h, 1, 0, EdfOptions{{100, g1, 100, 100, 100}, 0}, 0);
}

TEST(EdfMatcher, RecoversAShiftAndRefusesUnrelatedImages) {
  const int w = 160, h = 120;
  const Image ref = blur(texture(w, h, 4), w, h, 2);
  Image moved(ref.size());
  const int dx = 5, dy = -3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        moved[stride(w) * y + 3 * x + c] =
            ref[stride(w) * std::clamp(y - dy, 0, h - 1) + 3 * std::clamp(x - dx, 0, w - 1) + c];
  Image a = moved;
  ASSERT_EQ(trevo_matcher(a.data(), ref.data(), w, h), 0);
  EXPECT_GT(psnr(a, ref, w, h, 12), 30);
  // A frame already in place is not resampled (which would only soften it).
  Image same = ref;
  ASSERT_EQ(trevo_matcher(same.data(), ref.data(), w, h), 0);
  EXPECT_EQ(same, ref);
  Image noise(ref.size());
  unsigned s = 7;
  for (auto& v : noise) v = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
  const Image before = noise;
  EXPECT_LT(trevo_matcher(noise.data(), ref.data(), w, h), 0);
  EXPECT_EQ(noise, before);
}

TEST(EdfFftFilter, BoostKeepsFlatImagesAndLiftsTheHighestFrequencies) {
  const int w = 32, h = 24;
  std::atomic<std::int32_t> running{1};
  EdfFftFilter f(&running);
  ASSERT_EQ(f.Plan(w, h), 0);
  ASSERT_EQ(f.BuildMask(), 0);
  // Zero frequency at the corner of the grid, the highest frequencies at its centre.
  EXPECT_NEAR(f.mask()[0], 1 - std::sin(0.35 * std::numbers::pi / 2), 1e-4);
  EXPECT_FLOAT_EQ(f.mask()[(h / 2) * w + w / 2], 1.0f);
  Image flat(static_cast<std::size_t>(stride(w)) * h, 100), out(flat.size(), 0);
  ASSERT_EQ(f.LoadRgb(flat.data()), 0);
  ASSERT_EQ(f.Forward(), 0);
  ASSERT_EQ(f.ApplyMask(), 0);
  ASSERT_EQ(f.Inverse(), 0);
  ASSERT_EQ(f.StoreMagnitude(out.data()), 0);
  EXPECT_EQ(out, flat);
  // A cleared running flag stops every step with -4; an unplanned filter reports -1.
  running = 0;
  EXPECT_EQ(f.LoadRgb(flat.data()), -4);
  EXPECT_EQ(f.ApplyMask(), -4);
  EdfFftFilter unplanned(&running);
  EXPECT_EQ(unplanned.Forward(), -1);
}

TEST(EdfFftPlans, AShapeIsPlannedOnceAndKept) {
  int made = 0;
  auto make = [&]() -> fftwf_plan {
    ++made;
    float* buf = static_cast<float*>(fftwf_malloc(16 * 18 * sizeof(float)));
    fftwf_plan p = fftwf_plan_dft_r2c_2d(16, 16, buf, reinterpret_cast<fftwf_complex*>(buf), FFTW_ESTIMATE);
    fftwf_free(buf);
    return p;
  };
  const EdfFftShape shape{1000, 16, 16};
  fftwf_plan a = edf_fft_plan(shape, make);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(edf_fft_plan(shape, make), a);
  EXPECT_NE(edf_fft_plan({1000, 16, 8}, make), a);
  EXPECT_EQ(made, 2);
  // A shape that cannot be planned is tried again next time.
  int failed = 0;
  auto fail = [&]() -> fftwf_plan { return ++failed, nullptr; };
  EXPECT_EQ(edf_fft_plan({1001, 4, 4}, fail), nullptr);
  EXPECT_EQ(edf_fft_plan({1001, 4, 4}, fail), nullptr);
  EXPECT_EQ(failed, 2);
}
