// Histograms of processed frames (also split over band workers), the user histogram, and the level
// range by hand and from the histogram.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "sim_camera.h"
#include "tests/camera_sdk/pipeline/pl_test_util.h"

using namespace zorvik;
using ctltest::SimCamera;

namespace {

// Fills whole rows, padding included: the size is the row pitch times the height, not width times
// channels.
void FillRgb(PLContext8* ctx, std::vector<std::uint8_t>& img, int w, int h, std::uint8_t v) {
  img.assign(PL_Pitch<std::uint8_t>(w, ctx->bytesPerPixel) * h, v);
}

std::vector<std::uint32_t> g_user;
int g_userDepth = 0;
// The low byte of depth is the bit depth, and 0x8000 marks a single table instead of three. So 12
// gives 3 << 12 = 12288 counts and 12 | 0x8000 gives 4096. The counts are copied so that the tests
// can look at them after the call.
void OnUser(const std::uint32_t* counts, int depth, void*) {
  g_userDepth = depth;
  const std::size_t n = (depth & 0x8000 ? 1u : 3u) << (depth & 0xFF);
  g_user.assign(counts, counts + n);
}

}  // namespace

TEST(Histogram, GreyFrameAndLumaTruncation) {
  auto ctx = pltest::Make8(pltest::Params(8, 4));
  std::vector<std::uint8_t> img;
  // Each pair is the grey value written and the luma bin it must land in. Rows 1 to 3 count the
  // channel values unweighted, so 128 stays in bin 128 there.
  for (const auto& c : {std::pair{100, 100}, std::pair{128, 127}}) {
    FillRgb(ctx.get(), img, 8, 4, static_cast<std::uint8_t>(c.first));
    PL_HistogramBand(ctx.get(), img.data(), 8, 4, ctx->histogramCounts, 0, true);
    EXPECT_FLOAT_EQ(ctx->histogramNorm[0][c.second], 1.0f) << c.first;  // luma from reals, truncated
    for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(ctx->histogramNorm[k][c.first], 1.0f);
  }
  for (auto& row : ctx->histogramCounts)
    for (auto v : row) ASSERT_EQ(v, 0u);  // cleared for the next frame
}

// Workers count into their own tables; the merged result equals the single-thread one.
TEST(Histogram, BandWorkersAgreeWithOneThread) {
  // 61 rows cannot be shared out equally among three workers, so uneven bands are covered too.
  constexpr int W = 64, H = 61;
  const auto raw = pltest::Random<std::uint8_t>(static_cast<std::size_t>(W) * H, 255, 9);
  float norm[2][4][256];
  for (int workers : {0, 3}) {
    auto ctx = pltest::Make8(pltest::Params(W, H));
    ASSERT_EQ(PL_StartBands(ctx.get(), static_cast<std::uint32_t>(workers)), static_cast<std::uint32_t>(workers));
    std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(W, 3) * H);
    for (int frame = 0; frame < 3; ++frame) {
      // A request serves one frame only, so it is set again before each one.
      ctx->histogramRequest = 1;
      auto r = raw;
      PL_ProcessBayer(ctx.get(), r.data(), out.data(), nullptr, nullptr, 1, 0);
    }
    std::memcpy(norm[workers ? 1 : 0], ctx->histogramNorm, sizeof norm[0]);
  }
  // Two empty histograms would also agree, so the luma row must first be shown to hold the whole
  // frame.
  double sum = 0;
  for (int v = 0; v < 256; ++v) sum += norm[0][0][v];
  EXPECT_NEAR(sum, 1.0, 1e-4);
  for (int k = 0; k < 4; ++k)
    for (int v = 0; v < 256; ++v) ASSERT_FLOAT_EQ(norm[0][k][v], norm[1][k][v]) << k << " " << v;
}

TEST(Histogram, UserHistogramAtFullDepth) {
  auto ctx = pltest::Make16(pltest::Params(4, 2));
  ASSERT_EQ(ctx->bitDepth, 12);
  ctx->userHistogramCallback = OnUser;
  std::vector<std::uint16_t> img(PL_Pitch<std::uint16_t>(4, 3) * 2, 4000);
  PL_UserHistogram(ctx.get(), img.data(), 4, 2, 0);
  EXPECT_EQ(g_userDepth, 12);
  ASSERT_EQ(g_user.size(), 3u * 4096);
  // All 4 x 2 pixels hold 4000, hence 8 counts. The channel tables follow one another, 4096
  // entries each, so the third starts at 2 * 4096.
  EXPECT_EQ(g_user[4000], 8u);
  EXPECT_EQ(g_user[2 * 4096 + 4000], 8u);
  PL_UserHistogram(ctx.get(), img.data(), 4, 2, 1);
  EXPECT_EQ(g_userDepth, 12 | 0x8000);
  EXPECT_EQ(g_user.size(), 4096u);
}

TEST(LevelRange, AutoAndByHand) {
  SimCamera cam(1ull << 31, 16, 16);
  PLContext8* ctx = cam.ctx8;
  auto levels = [&] {
    return std::pair{static_cast<int>(ctx->head.levelLow[0]), static_cast<int>(ctx->head.levelHigh[0])};
  };
  // Before any histogram: 0..255.
  cam.LevelRangeAuto();
  EXPECT_EQ(levels(), (std::pair{0, 255}));
  // Spread evenly over all values: about 0.6 % clipped at each end.
  std::vector<std::uint8_t> img(PL_Pitch<std::uint8_t>(16, 3) * 16);
  // 16 * y + x gives each value from 0 to 255 exactly one pixel.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k)
        img[PL_Pitch<std::uint8_t>(16, 3) * y + 3 * x + k] = static_cast<std::uint8_t>(16 * y + x);
  ctx->yWeights.assign(ctx->yWeights.size(), 0);  // luma of 0 would pull the low down: weigh grey as one channel
  // The extra half keeps the truncated luma at v; a sum slightly below v would fall into bin v -
  // 1.
  for (int v = 0; v < 256; ++v) ctx->yWeights[v] = v + 0.5;
  PL_HistogramBand(ctx, img.data(), 16, 16, ctx->histogramCounts, 0, true);
  cam.LevelRangeAuto();
  // Each value holds 1/256 of the pixels, about 0.39 %, so the clip limit is passed at the second
  // value from either end: 0, 1, 254 and 255 fall outside.
  EXPECT_EQ(levels(), (std::pair{2, 253}));
  // Entry 2 of the second channel's 256-entry table; an identity table would still hold 2 there.
  EXPECT_NE(ctx->levelLut[256 + 2], 2);  // tables rebuilt
  // A uniform frame: low = high fails, every channel 0..255.
  img.assign(img.size(), 100);
  PL_HistogramBand(ctx, img.data(), 16, 16, ctx->histogramCounts, 0, true);
  cam.LevelRangeAuto();
  EXPECT_EQ(levels(), (std::pair{0, 255}));

  // Only channel 0 has equal ends. It alone falls back to 0..255, while the call succeeds and the
  // other channels keep their values.
  const std::uint8_t lo[4] = {50, 10, 10, 10}, hi[4] = {50, 200, 200, 200};
  ASSERT_EQ(cam.SetLevelRange(lo, hi), S_OK);
  EXPECT_EQ(levels(), (std::pair{0, 255}));  // equal low and high
  EXPECT_EQ(ctx->head.levelLow[1], 10);
  const std::uint16_t l16[4] = {0x120, 20, 20, 20}, h16[4] = {0x1F0, 240, 240, 240};
  EXPECT_EQ(cam.SetLevelRangeV2(0, nullptr, l16, h16), S_OK);  // low bytes used
  EXPECT_EQ(levels(), (std::pair{0x20, 0xF0}));
  EXPECT_EQ(cam.SetLevelRangeV2(0, nullptr, nullptr, h16), E_POINTER);
  EXPECT_EQ(cam.SetLevelRangeV2(2, nullptr, l16, h16), E_INVALIDARG);
  // One column wider than the 16 x 16 frame.
  const RECT outside{0, 0, 17, 16};
  EXPECT_EQ(cam.SetLevelRangeV2(1, &outside, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(cam.SetLevelRangeV2(3, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(levels(), (std::pair{0, 255}));
}

TEST(LevelRange, DeepTables) {
  auto ctx = pltest::Make16(pltest::Params(4, 2));
  // Levels are given in 8-bit units and scaled to the 12-bit depth: low 16 becomes 256. Entry 300
  // is 44 above that, and 44 * 255 / 239 truncates to 46.
  const std::uint8_t lo[4] = {16, 16, 16, 16}, hi[4] = {255, 255, 255, 255};
  PL_SetLevelRange(ctx.get(), lo, hi);
  const std::uint16_t* grey = ctx->levelLut.data();
  EXPECT_EQ(grey[256], 0);
  EXPECT_EQ(grey[4095], 4095);  // trunc(3839 x 255 / 239) clamped
  EXPECT_EQ(grey[300], static_cast<std::uint16_t>(44 * 255 / 239));
}

// A grey camera that reports levels hands its own histogram behind the frame.
TEST(Histogram, FromTheCameraBlock) {
  constexpr int W = 8, H = 4;
  PLInitParams p = pltest::Params(W, H, false, 3);
  p.cameraLevels = 1;
  auto ctx = pltest::Make8(p);
  // Behind the pixels come 64 bytes, then the camera's block: 8-byte counts indexed by value from
  // its start, and the valid flag at byte 2064.
  std::vector<std::uint8_t> raw(W * H + 64 + 2072, 0);
  std::fill(raw.begin(), raw.begin() + W * H, 7);  // the pixels say 7, the camera says 50
  // The count equals the number of pixels, so bin 50 normalises to exactly 1.
  const std::uint64_t all = W * H;
  std::memcpy(raw.data() + W * H + 64 + 8 * 50, &all, 8);
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(W, 1) * H);
  ctx->histogramRequest = 1;
  auto r = raw;
  PL_ProcessMono(ctx.get(), r.data(), out.data(), nullptr, nullptr, 1);
  EXPECT_FLOAT_EQ(ctx->histogramNorm[0][50], 0.0f);  // flag clear: tables keep their contents
  raw[W * H + 64 + 2064] = 1;
  ctx->histogramRequest = 1;
  r = raw;
  PL_ProcessMono(ctx.get(), r.data(), out.data(), nullptr, nullptr, 1);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(ctx->histogramNorm[k][50], 1.0f);
  EXPECT_FLOAT_EQ(ctx->histogramNorm[0][7], 0.0f);
}

// A one-shot request reaches the RGB road once (the frame start takes it).
TEST(Histogram, OneShotOnTheRgbRoad) {
  auto ctx = pltest::Make8(pltest::Params(8, 4));
  int calls = 0;
  // Only calls with a filled luma table are counted, through the context pointer, since a lambda
  // used as a plain function pointer cannot capture.
  ctx->histogramCallback = [](const float* y, const float*, const float*, const float*, void* c) {
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += y[v];
    if (sum > 0.999) ++*static_cast<int*>(c);
  };
  ctx->histogramContext = &calls;
  ctx->histogramRequest = 1;
  // The request is set once, before the loop, so the second frame must not deliver another
  // histogram.
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> img(PL_Pitch<std::uint8_t>(8, 3) * 4, 100);
    PL_ProcessRgb(ctx.get(), img.data(), nullptr, 1, nullptr);
  }
  EXPECT_EQ(calls, 1);
}
