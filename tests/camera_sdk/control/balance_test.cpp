// White and black balance: a colour cast and a dark level on a simulated scene removed by the one-push
// estimates, the temperature/tint conversion, the stored gains and the white balance of a caller's image.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/pl_balance.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "tests/camera_sdk/pipeline/pl_test_util.h"

using namespace zorvik;

namespace {

constexpr const char16_t* kKey = u"Software\\WENDMOR\\capi\\Balance";

// Raw Bayer frame of a flat scene: each site gets its channel's value.
std::vector<std::uint8_t> BayerScene(const PLContext8* ctx, int w, int h, const int rgb[3]) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(rgb[PL_SiteColour(ctx->bayerType, x, y)]);
  return f;
}

// Output pixel in the middle of a processed 24-bit frame, as R, G, B.
std::array<int, 3> Centre(const PLContext8* ctx, const std::vector<std::uint8_t>& out, int w, int h) {
  const std::uint8_t* p = out.data() + PL_Pitch<std::uint8_t>(w, 3) * (h / 2) + 3 * (w / 2);
  const int r = ctx->ColorBGR ? 2 : 0;
  return {p[r], p[1], p[2 - r]};
}

std::vector<int32_t> g_reported;
void OnGains(const int32_t g[3], void*) { g_reported.assign(g, g + 3); }
void OnTempTint(int32_t temp, int32_t tint, void*) { g_reported = {temp, tint}; }

class Balance : public pltest::RegistryTest {
 protected:
  Balance() : RegistryTest("balance", kKey) {}
};

}  // namespace

TEST(WhiteBalance, OnePushRemovesACastInBothModes) {
  constexpr int W = 32, H = 24;
  const int cast[3] = {150, 100, 60};
  for (int tempTint = 0; tempTint < 2; ++tempTint) {
    SCOPED_TRACE(tempTint ? "temperature/tint" : "RGB gains");
    PLInitParams p = pltest::Params(W, H);
    p.wbTempTintMode = static_cast<std::uint8_t>(tempTint);
    auto ctx = pltest::Make8(p);
    ctx->wbGainCallback = OnGains;
    ctx->tempTintCallback = OnTempTint;
    g_reported.clear();
    std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(W, 3) * H);
    auto raw = BayerScene(ctx.get(), W, H, cast);
    PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
    auto before = Centre(ctx.get(), out, W, H);
    EXPECT_GT(before[0] - before[2], 60);  // the cast is there

    ctx->awbOnePushPending = 1;
    raw = BayerScene(ctx.get(), W, H, cast);
    PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
    EXPECT_EQ(ctx->awbOnePushPending, 0);
    ASSERT_EQ(g_reported.size(), tempTint ? 2u : 3u);
    if (tempTint) {
      EXPECT_GT(g_reported[0], 2000);  // a warm cast reads as a low temperature
      EXPECT_LT(g_reported[0], 6503);
    } else {
      EXPECT_EQ(g_reported[2], 0);  // blue needed the most: 128 - 128
    }
    raw = BayerScene(ctx.get(), W, H, cast);
    PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
    const auto after = Centre(ctx.get(), out, W, H);
    EXPECT_NEAR(after[0], after[1], 3) << after[0] << " " << after[1] << " " << after[2];
    EXPECT_NEAR(after[2], after[1], 3);
  }
}

TEST(WhiteBalance, TemperatureTintConversion) {
  int32_t g[3];
  PL_WBFromTempTint(6503, 1000, g);
  EXPECT_EQ(g[0], 256);
  EXPECT_EQ(g[1], 256);
  EXPECT_EQ(g[2], 256);
  int32_t temp = 0, tint = 0;
  EXPECT_TRUE(PL_TempTintFromGains(g, &temp, &tint));
  EXPECT_EQ(temp, 6503);
  EXPECT_EQ(tint, 1000);

  const struct {
    int32_t temp, tint, asTemp, asTint;
  } clamps[] = {{1500, 1000, 2000, 1000}, {20000, 1000, 15000, 1000}, {5000, 100, 5000, 200}, {5000, 3000, 5000, 2500}};
  for (const auto& c : clamps) {
    int32_t a[3], b[3];
    PL_WBFromTempTint(c.temp, c.tint, a);
    PL_WBFromTempTint(c.asTemp, c.asTint, b);
    EXPECT_EQ(std::vector<int32_t>(a, a + 3), std::vector<int32_t>(b, b + 3)) << c.temp << " " << c.tint;
  }
  int32_t one[3], two[3];
  PL_WBFromTempTint(4000, 600, one);
  PL_WBFromTempTint(4000, 1200, two);
  EXPECT_EQ(one[0], two[0]);
  EXPECT_EQ(one[2], two[2]);
  EXPECT_NEAR(two[1], 2 * one[1], 1);  // the tint scales green only

  for (int32_t t : {2500, 4000, 9000, 14000}) {
    PL_WBFromTempTint(t, 1300, g);
    ASSERT_TRUE(PL_TempTintFromGains(g, &temp, &tint)) << t;
    EXPECT_NEAR(temp, t, t / 200);  // the daylight curve flattens at high temperatures
    EXPECT_NEAR(tint, 1300, 15);
  }
}

TEST_F(Balance, RgbGainsRescaledAndStored) {
  PLInitParams p = pltest::Params(16, 8);
  p.regKey = kKey;
  auto ctx = pltest::Make8(p);
  PL_StoreWBGain(ctx.get(), 512, 256, 384);
  EXPECT_EQ(ctx->wbGain[0], 128);
  EXPECT_EQ(ctx->wbGain[1], 64);
  EXPECT_EQ(ctx->wbGain[2], 96);
  EXPECT_EQ(static_cast<int32_t>(*Get(u"WBGainR")), 0);
  EXPECT_EQ(static_cast<int32_t>(*Get(u"WBGainG")), -64);
  EXPECT_EQ(static_cast<int32_t>(*Get(u"WBGainB")), -32);
  // Degenerate means (a black red channel) end neutral.
  PL_ApplyWBResult(ctx.get(), 0, 100, 100, 1, 1, 1);
  EXPECT_EQ(ctx->wbGain[0], 128);
  EXPECT_EQ(ctx->wbGain[2], 128);
}

TEST(BlackBalance, OnePushFindsTheDarkLevelPerChannel) {
  constexpr int W = 32, H = 24;
  auto ctx = pltest::Make8(pltest::Params(W, H));
  const int dark[3] = {10, 14, 6};
  auto raw = BayerScene(ctx.get(), W, H, dark);
  std::vector<std::uint16_t> got;
  ctx->blackBalanceCallback = [](const std::uint16_t lv[3], void* c) {
    static_cast<std::vector<std::uint16_t>*>(c)->assign(lv, lv + 3);
  };
  ctx->blackBalanceContext = &got;
  ctx->abbOnePushPending = 1;
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(W, 3) * H);
  PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got, (std::vector<std::uint16_t>{10, 14, 6}));
  // The next dark frame comes out black.
  raw = BayerScene(ctx.get(), W, H, dark);
  PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
  const auto c = Centre(ctx.get(), out, W, H);
  EXPECT_EQ(c[0] + c[1] + c[2], 0);

  // Grey estimate on a frame binned twice: rectangle 101..301 x 51..151 reads 50..150 x 24..74.
  auto mono = pltest::Make8(pltest::Params(400, 200, false));
  mono->abbRect = RECT{101, 51, 301, 151};
  std::vector<std::uint8_t> f(200 * 100, 0);
  for (int y = 24; y < 74; ++y)
    for (int x = 50; x < 150; ++x) f[static_cast<std::size_t>(99 - y) * 200 + x] = 40;
  PL_AbbEstimate(mono.get(), f.data(), 200, 100, nullptr, 2, true);
  EXPECT_EQ(mono->head.blackBalance[0], 40);
  EXPECT_EQ(mono->head.blackBalance[2], 40);
  // A rectangle outside the region of interest changes nothing.
  const RECT roi{0, 0, 100, 100};
  PL_AbbEstimate(mono.get(), f.data(), 100, 100, &roi, 1, true);
  EXPECT_EQ(mono->head.blackBalance[0], 40);
}

TEST(WhiteBalance, CallersImage) {
  // 3 pixels wide: 24-bit rows 12 bytes apart, 48-bit rows 20.
  std::vector<std::uint8_t> img(12 * 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      img[12 * y + 3 * x] = 50;       // blue
      img[12 * y + 3 * x + 1] = 100;  // green
      img[12 * y + 3 * x + 2] = 200;  // red
    }
  img[9] = 0xEE;  // padding stays
  ASSERT_EQ(AwbOnceImage(img.data(), 3, 2, 0, 0, 3, 2, 8), 0);
  EXPECT_EQ(img[0], 200);
  EXPECT_EQ(img[1], 200);
  EXPECT_EQ(img[2], 200);
  EXPECT_EQ(img[12 + 6], 200);
  EXPECT_EQ(img[9], 0xEE);

  std::vector<std::uint8_t> grey(12 * 2, 90);
  const auto copy = grey;
  EXPECT_EQ(AwbOnceImage(grey.data(), 3, 2, 0, 0, 3, 2, 8), 1);
  EXPECT_EQ(grey, copy);
  EXPECT_EQ(AwbOnceImage(img.data(), 3, 2, 5, 5, 9, 9, 8), 1);  // outside the image

  std::vector<std::uint16_t> deep(10 * 2, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      deep[10 * y + 3 * x] = 1000;
      deep[10 * y + 3 * x + 1] = 2000;
      deep[10 * y + 3 * x + 2] = 4000;
    }
  deep[2] = 65535;  // above 12 bits, outside the rectangle: clamped, never read past the table
  ASSERT_EQ(AwbOnceImage(deep.data(), 3, 2, 0, 0, 3, 1, 12), 0);  // picture row 0 is the last in memory
  EXPECT_EQ(deep[10 + 0], 4000);
  EXPECT_EQ(deep[10 + 1], 4000);
  EXPECT_EQ(deep[2], 4095);
}

// The 16-bit estimate reads 16-bit samples and comes to the same gains as the 8-bit one.
TEST(WhiteBalance, DeepEstimateMatches) {
  constexpr int W = 20, H = 10;
  auto deep = pltest::Make16(pltest::Params(W, H));
  std::vector<std::uint16_t> raw(W * H);
  const int cast[3] = {1500, 1000, 600};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) raw[y * W + x] = static_cast<std::uint16_t>(cast[PL_SiteColour(deep->bayerType, x, y)]);
  deep->awbRect = RECT{0, 0, W, H};
  PL_AwbEstimate(deep.get(), raw.data(), W, H, nullptr, 1, false);
  EXPECT_EQ(deep->wbGain[0], 51);  // 170, 256, 426 rescaled to a largest of 128
  EXPECT_EQ(deep->wbGain[1], 77);
  EXPECT_EQ(deep->wbGain[2], 128);
}
