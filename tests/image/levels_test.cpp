/*
 * Checks the tone operations on a bitmap: curves, range stretching, thresholding, the automatic
 * choice of range and threshold, and histograms. Each case sets a few pixels with known values,
 * calls one operation and reads back pixels, the colour table or the returned numbers. Pictures
 * with a colour table are changed through that table where possible, so some checks look at the
 * table while the indices stay put. Thresholding can replace the picture by one of another depth.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/levels.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {
// Four curves of 256 entries lie one after the other, the master first and red from 256 on; i %
// 256 maps each level to itself, so entry 266 holds 10.
std::vector<std::int32_t> identity_curves() {
  std::vector<std::int32_t> c(1024);
  for (int i = 0; i < 1024; ++i) c[static_cast<std::size_t>(i)] = i % 256;
  return c;
}
}  // namespace

TEST(Levels, IdentityCurvesChangeNothing) {
  const auto c = identity_curves();
  for (unsigned bits : {1u, 4u, 8u, 24u, 32u, 48u}) {
    Dib d = make(5, 3, bits);
    noise(d, bits);
    const auto before = bytes(d);
    EXPECT_EQ(dib_apply_curve(&d, c.data()), 1) << bits;
    EXPECT_EQ(bytes(d), before) << bits;
  }
  EXPECT_EQ(dib_apply_curve(nullptr, c.data()), 0);
}

TEST(Levels, CurvesOnGreyTableAndColourPixels) {
  auto c = identity_curves();
  for (int i = 0; i < 256; ++i) c[static_cast<std::size_t>(i)] = 255 - i;  // master inverts
  Dib g = make(3, 1, 8);
  set_idx(g, 0, 0, 10);
  ASSERT_EQ(dib_apply_curve(&g, c.data()), 1);
  // The curve goes into the colour table: the pixel keeps index 10, and the entry it points to
  // becomes 255 - 10 = 245.
  EXPECT_EQ(idx(g, 0, 0), 10u);
  EXPECT_EQ(view(g).table[10].rgbRed, 245);
  auto k = identity_curves();
  for (int i = 0; i < 256; ++i) k[static_cast<std::size_t>(256 + i)] = i / 2;  // red halves
  Dib p = make(1, 1, 24);
  set_bgr(p, 0, 0, {100, 100, 100});
  ASSERT_EQ(dib_apply_curve(&p, k.data()), 1);
  EXPECT_EQ(bgr(p, 0, 0), (Bgr{100, 100, 50}));
}

TEST(Levels, Range) {
  Dib d = make(3, 1, 24);
  set_bgr(d, 0, 0, {50, 50, 50});
  set_bgr(d, 1, 0, {51, 51, 51});
  set_bgr(d, 2, 0, {15, 15, 15});
  // Equal ends would leave a range of width 0. The call raises the high end to 51 and writes it
  // back, so 50 maps to 0 and 51 to 255.
  std::int32_t lo = 50, hi = 50;
  ASSERT_EQ(dib_apply_range(&d, &lo, &hi), 1);
  EXPECT_EQ(hi, 51);
  EXPECT_EQ(bgr(d, 0, 0).g, 0);
  EXPECT_EQ(bgr(d, 1, 0).g, 255);
  Dib e = make(1, 1, 24);
  set_bgr(e, 0, 0, {15, 15, 15});
  lo = 10, hi = 20;
  ASSERT_EQ(dib_apply_range(&e, &lo, &hi), 1);
  // (15 - 10) * 255 / 10 = 127.5, cut down to 127.
  EXPECT_EQ(bgr(e, 0, 0).g, 127);
  Dib deep = make(1, 1, 48);
  EXPECT_EQ(dib_apply_range(&deep, &lo, &hi), 0);
}

TEST(Levels, BestFitRangeTakesSmallestHigh) {
  Dib d = make(256, 4, 24);
  // Red runs only from 20 to 200 while green and blue run from 0 to 255. The high end must
  // therefore follow red, and the low end must come from the other two.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 256; ++x) set_bgr(d, x, r, {20 + x * 180 / 255, x, x});
  std::int32_t lo = -1, hi = -1;
  ASSERT_EQ(dib_range_best_fit(&d, &lo, &hi), 1);
  EXPECT_LE(hi, 200);
  EXPECT_GT(hi, 190);
  EXPECT_LE(lo, 2);
}

TEST(Levels, ThresholdToOneBit) {
  Dib d = make(3, 1, 24);
  set_bgr(d, 0, 0, {128, 128, 128});
  set_bgr(d, 1, 0, {129, 129, 129});
  ASSERT_EQ(dib_threshold(&d, 128), 1);
  ASSERT_EQ(d.bit_count(), 1u);
  EXPECT_EQ(d.header()->biClrUsed, 2u);
  EXPECT_EQ(idx(d, 0, 0), 0u);  // equal at 128: black
  EXPECT_EQ(idx(d, 1, 0), 1u);
  EXPECT_EQ(view(d).table[1].rgbGreen, 255);
  Dib m = make(2, 1, 1);
  // The depth is already 1 bit, so the threshold works on the two table entries and the index
  // stays 1.
  view(m).table[1] = RGBQUAD{128, 128, 128, 0};
  set_idx(m, 1, 0, 1);
  ASSERT_EQ(dib_threshold(&m, 128), 1);
  EXPECT_EQ(view(m).table[1].rgbRed, 255);  // a 1-bit entry equal to 128 turns white
  EXPECT_EQ(idx(m, 1, 0), 1u);
  Dib bad = make(2, 2, 32);
  EXPECT_EQ(dib_threshold(&bad, 10), 0);
  Dib keep = make(2, 2, 24);
  alloc::fail_after(0);
  EXPECT_EQ(dib_threshold(&keep, 10), 0);
  alloc::fail_after(-1);
  EXPECT_EQ(keep.bit_count(), 24u);
}

TEST(Levels, MedianLevel) {
  Dib d = make(10, 10, 24);
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 10; ++x) set_bgr(d, x, r, r < 5 ? Bgr{0, 0, 0} : Bgr{255, 255, 255});
  // Equal counts as black in a threshold, so every level from 0 to 254 parts these two halves; the
  // highest of them is expected.
  EXPECT_EQ(dib_threshold_best_fit(&d), 254);
  Dib g = make(4, 1, 8);
  for (int x = 0; x < 4; ++x) set_idx(g, x, 0, 100);
  EXPECT_EQ(dib_threshold_best_fit(&g), 100);
}

TEST(Levels, HistogramKinds) {
  Dib d = make(2, 1, 24);
  set_bgr(d, 0, 0, {0, 0, 255});
  set_bgr(d, 1, 0, {10, 20, 30});
  std::uint32_t h[256];
  ASSERT_EQ(dib_histogram(&d, h, 1), 1);
  EXPECT_EQ(h[255], 1u);
  EXPECT_EQ(h[30], 1u);
  // Kind 4 turns the picture itself grey as it counts, so the red count has to come first. Pure
  // red gives 0.299 * 255, about 76.
  ASSERT_EQ(dib_histogram(&d, h, 4), 1);
  EXPECT_EQ(h[76], 1u);
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{76, 76, 76}));
  Dib b = make(16, 1, 1);
  set_idx(b, 3, 0, 1);
  ASSERT_EQ(dib_histogram(&b, h, 2), 1);
  EXPECT_EQ(h[255], 1u);
  // 15 + 1 is the width of 16: the padding bits that fill the row up to 4 bytes are not counted.
  EXPECT_EQ(h[0], 15u);
  // An unknown kind still answers 1 and leaves the bins cleared.
  ASSERT_EQ(dib_histogram(&b, h, 9), 1);
  EXPECT_EQ(h[0], 0u);
  EXPECT_EQ(dib_histogram(&b, nullptr, 1), 0);
}
