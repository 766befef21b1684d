// Demosaic kernels: the shared frame (border, flip, layout) and the four methods' worked cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

namespace {

// Checks the demosaic kernels against hand-computed pixels, OpenCV's bilinear decoder and a slow
// second implementation of method 3. The shared tests loop over one table of function pointers,
// which holds the four methods to the same rules on frame size, flip, clamping and untouched
// samples. The lookup tables built here go into the kernels and also tell the tests which colour a
// raw site carries. Output is read with the same flip that the kernel was given, so expectations
// are written in image coordinates. Method 3 works through a context with scratch memory: the
// shared tests make a new one per call, its own scratch test reuses one.
struct Tables {
  u8 bgr[16], rgb[16];
  Tables() {
    qk::MakeBayerCellTable(bgr, true);
    qk::MakeBayerCellTable(rgb, false);
  }
};
// Indexed by pattern * 4 + (x & 1) * 2 + (y & 1); the entry is the position of the site's colour
// within an output pixel. Green is 1 in both orders, so going from BGR to RGB swaps 0 and 2 and
// leaves 1 alone.
const Tables kTables;

using Kernel8 = void (*)(int, const u8*, int, int, const u8*, u8*, u8, u8, u8);
using Kernel16 = void (*)(int, const u8*, int, int, const u16*, u16*, u8, u8, u8);

// Method 3 with a fresh context behind the common signature.
void M3Bgr8(int p, const u8* t, int w, int h, const u8* s, u8* d, u8 bd, u8 spp, u8 f) {
  // Method 3 takes the bit depth from the context and not as an argument, so it has to be set
  // before the call.
  qk::DemosaicM3Context ctx;
  ctx.bitDepth = bd;
  qk::DemosaicM3Bgr8(&ctx, p, t, w, h, s, d, spp, f);
}
void M3Rgb8(int p, const u8* t, int w, int h, const u8* s, u8* d, u8 bd, u8 spp, u8 f) {
  qk::DemosaicM3Context ctx;
  ctx.bitDepth = bd;
  qk::DemosaicM3Rgb8(&ctx, p, t, w, h, s, d, spp, f);
}
void M3Bgr16(int p, const u8* t, int w, int h, const u16* s, u16* d, u8 bd, u8 spp, u8 f) {
  qk::DemosaicM3Context ctx;
  ctx.bitDepth = bd;
  qk::DemosaicM3Bgr16(&ctx, p, t, w, h, s, d, spp, f);
}

// One row per method. Tests that treat a method differently recognise it by comparing these
// pointers, so a wrapper put in place of a kernel listed directly would stop those comparisons
// from matching.
struct Method {
  const char* name;
  Kernel8 bgr8, rgb8;
  Kernel16 bgr16;
};
const Method kMethods[] = {
    {"m0", qk::DemosaicM0Bgr8, qk::DemosaicM0Rgb8, qk::DemosaicM0Bgr16},
    {"m1", qk::DemosaicM1Bgr8, qk::DemosaicM1Rgb8, qk::DemosaicM1Bgr16},
    {"m2", qk::DemosaicM2Bgr8, qk::DemosaicM2Rgb8, qk::DemosaicM2Bgr16},
    {"m3", M3Bgr8, M3Rgb8, M3Bgr16},
};

}  // namespace

TEST(DemosaicFrame, CellTableAndPatternGeometry) {
  // Code 0 "GBRG": (1, 0) red and (0, 1) blue; code 3 the other way round.
  EXPECT_EQ(kTables.bgr[0 * 4 + 1 * 2 + 0], 2);
  EXPECT_EQ(kTables.bgr[0 * 4 + 0 * 2 + 1], 0);
  EXPECT_EQ(kTables.bgr[3 * 4 + 1 * 2 + 0], 0);
  EXPECT_EQ(kTables.bgr[3 * 4 + 0 * 2 + 1], 2);
  // Each group of four is one pattern, in the order (0, 0), (0, 1), (1, 0), (1, 1) as (x, y).
  // Pattern 1 reads 2, 1, 1, 0 in BGR: red at even x and y, blue at odd x and y.
  const u8 expectBgr[16] = {1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1};
  const u8 expectRgb[16] = {1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(kTables.bgr[i], expectBgr[i]) << i;
    EXPECT_EQ(kTables.rgb[i], expectRgb[i]) << i;
  }
}

TEST(DemosaicFrame, FlatColourComesOutExactForEveryMethodPatternAndOrder) {
  for (const Method& m : kMethods)
    for (int p = 0; p < 4; ++p)
      for (int flip = 0; flip < 2; ++flip) {
        // Odd sizes put the last column and row on the same Bayer phase as the first, so both far
        // edges are met on the other phase than with even sizes.
        const int w = 13, h = 11;
        auto raw = FlatMosaic<u8>(w, h, p, 200, 120, 40);
        // The fill value 7 differs from 200, 120 and 40, so a pixel left unwritten inside the
        // margin fails the check.
        auto bgr = OutputImage<u8>(w, h, 3, 7);
        auto rgb = OutputImage<u8>(w, h, 3, 7);
        m.bgr8(p, kTables.bgr, w, h, raw.data(), bgr.data(), 8, 3, flip);
        m.rgb8(p, kTables.rgb, w, h, raw.data(), rgb.data(), 8, 3, flip);
        // Method 3's medians settle a few pixels in from the edge.
        const int margin = m.bgr8 == M3Bgr8 ? 4 : 0;
        for (int y = margin; y < h - margin; ++y)
          for (int x = margin; x < w - margin; ++x) {
            SCOPED_TRACE(testing::Message() << m.name << " p" << p << " flip" << flip << " at " << x << "," << y);
            ASSERT_EQ(At(bgr, w, h, 3, flip, x, y, 0), 40);
            ASSERT_EQ(At(bgr, w, h, 3, flip, x, y, 1), 120);
            ASSERT_EQ(At(bgr, w, h, 3, flip, x, y, 2), 200);
            ASSERT_EQ(At(rgb, w, h, 3, flip, x, y, 0), 200);
            ASSERT_EQ(At(rgb, w, h, 3, flip, x, y, 2), 40);
          }
      }
}

TEST(DemosaicFrame, SmallFramesAndUntouchedSamples) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    // Width or height 3: nothing is written.
    for (auto [w, h] : {std::pair{3, 8}, std::pair{9, 3}}) {
      auto raw = RandomFrame<u8>(w, h, 255, 1);
      auto out = OutputImage<u8>(w, h, 3, 0xAB);
      m.bgr8(1, kTables.bgr, w, h, raw.data(), out.data(), 8, 3, 1);
      for (u8 v : out) ASSERT_EQ(v, 0xAB);
    }
    // Four samples per pixel (16-bit too): the fourth sample and the row padding keep their value.
    const int w = 9, h = 7;
    auto raw = RandomFrame<u8>(w, h, 255, 2);
    auto out = OutputImage<u8>(w, h, 4, 0xAB);
    m.bgr8(2, kTables.bgr, w, h, raw.data(), out.data(), 8, 4, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(At(out, w, h, 4, 0, x, y, 3), 0xAB);
    auto raw16 = RandomFrame<u16>(w, h, 4095, 3);
    // The four-sample rows above hold 9 * 4 = 36 bytes and need no padding, so padding is tested
    // here with three samples: 27 * 2 = 54 bytes, rounded up to 56.
    auto out3 = OutputImage<u16>(w, h, 3, 0xBEEF);  // 27 samples per row padded to 28
    m.bgr16(0, kTables.bgr, w, h, raw16.data(), out3.data(), 12, 3, 1);
    for (int y = 0; y < h; ++y) ASSERT_EQ(out3[RowOf<u16>(w, 3) * y + 27], 0xBEEF);
  }
}

TEST(DemosaicFrame, FourByFourIsAllBorder) {
  const int w = 4, h = 4;
  // The sample at (x, y) is 10 * (4 * y + x + 1), so (1, 2) holds 100; the means below can be
  // checked from that.
  const u8 raw[16] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  auto out = OutputImage<u8>(w, h, 3, 0);
  // A mean takes in just the neighbours that lie inside the frame, so its divisor changes with the
  // position: four reds around (1, 1), two greens and one blue at the corner (0, 0).
  qk::DemosaicM0Bgr8(1, kTables.bgr, w, h, raw, out.data(), 8, 3, 1);
  // Pattern 1, pixel (1, 1) is blue 60; its red neighbours (0,0),(2,0),(0,2),(2,2) = 10,30,90,110 -> 60,
  // its green neighbours 20, 50, 70, 100 -> 60.
  EXPECT_EQ(At(out, w, h, 3, 1, 1, 1, 0), 60);
  EXPECT_EQ(At(out, w, h, 3, 1, 1, 1, 1), 60);
  EXPECT_EQ(At(out, w, h, 3, 1, 1, 1, 2), 60);
  // Corner (0, 0) red 10: green (1,0),(0,1) = 20, 50 -> 35; blue (1,1) = 60.
  EXPECT_EQ(At(out, w, h, 3, 1, 0, 0, 2), 10);
  EXPECT_EQ(At(out, w, h, 3, 1, 0, 0, 1), 35);
  EXPECT_EQ(At(out, w, h, 3, 1, 0, 0, 0), 60);
  // Green (3, 0) = 40: red (2,0) = 30 and blue (3,1) = 80, one neighbour each.
  EXPECT_EQ(At(out, w, h, 3, 1, 3, 0, 2), 30);
  EXPECT_EQ(At(out, w, h, 3, 1, 3, 0, 0), 80);
  // Green (1, 2) = 100: red (0,2),(2,2) = 90, 110 -> 100; blue (1,1),(1,3) = 60, 140 -> 100.
  EXPECT_EQ(At(out, w, h, 3, 1, 1, 2, 2), 100);
  EXPECT_EQ(At(out, w, h, 3, 1, 1, 2, 0), 100);
}

TEST(DemosaicFrame, FlipZeroWritesBottomUp) {
  const int w = 8, h = 6;
  auto raw = RandomFrame<u8>(w, h, 255, 4);
  auto top = OutputImage<u8>(w, h, 3, 0), bottom = OutputImage<u8>(w, h, 3, 0);
  for (const Method& m : kMethods) {
    m.bgr8(3, kTables.bgr, w, h, raw.data(), top.data(), 8, 3, 1);
    m.bgr8(3, kTables.bgr, w, h, raw.data(), bottom.data(), 8, 3, 0);
    // Eight pixels of 3 bytes fill a 24-byte row exactly, so comparing whole rows compares pixels
    // and no padding.
    const std::size_t row = RowOf<u8>(w, 3);
    for (int y = 0; y < h; ++y)
      ASSERT_TRUE(std::equal(top.begin() + row * y, top.begin() + row * (y + 1), bottom.begin() + row * (h - 1 - y)))
          << m.name << " row " << y;
  }
}

TEST(DemosaicFrame, TwelveBitClampsBorderMeansButNotOwnSamples) {
  const int w = 6, h = 6;
  // 5000 lies above the 12-bit maximum of 4095, so a clamped value can be told from one passed
  // through.
  std::vector<u16> raw(w * h, 5000);
  auto out = OutputImage<u16>(w, h, 3, 0);
  qk::DemosaicM0Bgr16(1, kTables.bgr, w, h, raw.data(), out.data(), 12, 3, 1);
  EXPECT_EQ(At(out, w, h, 3, 1, 0, 0, 2), 5000);  // own red sample
  EXPECT_EQ(At(out, w, h, 3, 1, 0, 0, 1), 4095);  // border mean clamped
  // (2, 2) is a red site in pattern 1, so the green and blue read here are both interpolated.
  EXPECT_EQ(At(out, w, h, 3, 1, 2, 2, 1), 5000);  // method 0 interior: not clamped
  EXPECT_EQ(At(out, w, h, 3, 1, 2, 2, 0), 5000);
  // Methods 1 to 3 clamp what they compute.
  for (const Method& m : kMethods) {
    if (m.bgr16 == qk::DemosaicM0Bgr16) continue;
    // The buffer still holds method 0's unclamped 5000s, which would fail the check below if they
    // stayed in place.
    std::fill(out.begin(), out.end(), 0);
    m.bgr16(1, kTables.bgr, w + 0, h, raw.data(), out.data(), 12, 3, 1);
    // (3, 2) is a green site in pattern 1, so its blue is computed and must obey the clamp.
    EXPECT_LE(At(out, w, h, 3, 1, 3, 2, 0), 4095) << m.name;
  }
}

TEST(DemosaicM0, GreenSiteAveragesWithItsUpperLeftGreen) {
  const int w = 5, h = 5;
  std::vector<u8> raw(w * h, 0);
  raw[2 * w + 2] = 51;  // pattern 0: (2, 2) green, (1, 1) green
  raw[1 * w + 1] = 100;
  auto out = OutputImage<u8>(w, h, 3, 0);
  qk::DemosaicM0Bgr8(0, kTables.bgr, w, h, raw.data(), out.data(), 8, 3, 1);
  // (51 + 100) / 2 = 75.5, truncated to 75. The own sample alone would give 51.
  EXPECT_EQ(At(out, w, h, 3, 1, 2, 2, 1), 75);
}

// OpenCV's bilinear agrees to truncation (+-1) everywhere except green at green sites, where the kernel
// takes the mean of the cell's two greens.
TEST(DemosaicM0, MatchesOpenCvBilinearWithinOne) {
  // OpenCV names a pattern after the second and third pixels of the second row. Pattern 1 starts R
  // G over G B, so that row reads G B G and the code is BG.
  const int codes[4] = {cv::COLOR_BayerGB2BGR, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerGR2BGR};
  const int w = 64, h = 48;
  auto raw = RandomFrame<u8>(w, h, 255, 5);
  for (int p = 0; p < 4; ++p) {
    auto out = OutputImage<u8>(w, h, 3, 0);
    qk::DemosaicM0Bgr8(p, kTables.bgr, w, h, raw.data(), out.data(), 8, 3, 1);
    cv::Mat in(h, w, CV_8UC1, raw.data()), ref;
    cv::cvtColor(in, ref, codes[p]);
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x)
        for (int c = 0; c < 3; ++c) {
          // Green sites are skipped for green only; their red and blue are still compared.
          if (c == 1 && kTables.bgr[p * 4 + (x & 1) * 2 + (y & 1)] == 1) continue;
          ASSERT_NEAR(At(out, w, h, 3, 1, x, y, c), ref.at<cv::Vec3b>(y, x)[c], 1)
              << "pattern " << p << " at " << x << "," << y << " c" << c;
        }
  }
}

TEST(DemosaicM0, BandsTogetherEqualTheWholeFrame) {
  const int w = 41, h = 37;
  auto raw = RandomFrame<u16>(w, h, 1023, 6);
  for (int flip = 0; flip < 2; ++flip) {
    auto whole = OutputImage<u16>(w, h, 4, 9), bands = OutputImage<u16>(w, h, 4, 9);
    qk::DemosaicM0Rgb16(2, kTables.rgb, w, h, raw.data(), whole.data(), 10, 4, flip);
    // Bands are half-open row ranges. These cuts give single-row bands at the top and bottom and
    // starts on both odd and even rows, so a band has to take its Bayer phase from the frame row
    // and not from its own first row.
    const int cuts[] = {0, 1, 5, 17, 30, 36, 37};
    for (int i = 0; i + 1 < 7; ++i)
      qk::DemosaicM0Band16(2, w, h, raw.data(), bands.data(), 10, 4, flip, true, cuts[i], cuts[i + 1]);
    // Both buffers start filled with 9 and are compared whole, so the fourth samples must agree as
    // well.
    EXPECT_EQ(whole, bands);
  }
}

TEST(DemosaicM1, WorkedSevenBySevenEdge) {
  const int w = 7, h = 7;
  std::vector<u8> raw(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[y * w + x] = x <= 2 ? 0 : 200;
  auto out = OutputImage<u8>(w, h, 3, 0);
  qk::DemosaicM1Bgr8(1, kTables.bgr, w, h, raw.data(), out.data(), 8, 3, 1);
  struct Case {
    int x, y, r, g, b;
  };
  // Columns are x, y, then red, green, blue. The own colour equals the raw sample: red at (2, 2)
  // and (4, 2), green at (3, 2) and (2, 3), blue at (3, 3). The others show the edge weighting:
  // blue at (2, 2) has the neighbours 0, 200, 0, 200, whose plain mean is 100, yet 40 is expected;
  // red at (3, 2) lies between 0 and 200 and leans to the bright side with 160.
  const Case cases[] = {
      {2, 2, 0, 0, 40}, {3, 2, 160, 200, 200}, {4, 2, 200, 200, 200}, {2, 3, 0, 0, 40}, {3, 3, 160, 200, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(At(out, w, h, 3, 1, c.x, c.y, 2), c.r);
    EXPECT_EQ(At(out, w, h, 3, 1, c.x, c.y, 1), c.g);
    EXPECT_EQ(At(out, w, h, 3, 1, c.x, c.y, 0), c.b);
  }
}

TEST(DemosaicMethods, ComputedChannelsStayInRangeOwnSamplesCopied) {
  const int w = 23, h = 19;
  auto raw = RandomFrame<u16>(w, h, 8191, 7);  // 12-bit frame with samples beyond 4095
  for (const Method& m : kMethods) {
    if (m.bgr16 == qk::DemosaicM0Bgr16) continue;
    auto out = OutputImage<u16>(w, h, 3, 0);
    m.bgr16(1, kTables.bgr, w, h, raw.data(), out.data(), 12, 3, 1);
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        // The leading 4 selects pattern 1, matching the kernel call above.
        const int own = kTables.bgr[4 + (x & 1) * 2 + (y & 1)];
        for (int c = 0; c < 3; ++c) {
          const int v = At(out, w, h, 3, 1, x, y, c);
          // Method 1 must copy the own sample even beyond 4095, while method 2's own sample is
          // left unchecked. Method 3 has to keep all three channels in range, own colour included,
          // because its last median step rewrites the whole pixel with clamping.
          if (c == own && m.bgr16 == qk::DemosaicM1Bgr16) {
            ASSERT_EQ(v, raw[y * w + x]);
          } else if (c != own || m.bgr16 != qk::DemosaicM2Bgr16) {
            ASSERT_LE(v, 4095) << m.name << " " << x << "," << y << " c" << c;
          }
        }
      }
  }
}

TEST(DemosaicM2, SixteenBitProductsDoNotOverflow) {
  // Black and white columns: transit products reach 65535^2.
  const int w = 16, h = 12;
  std::vector<u16> raw(w * h);
  // The value changes every two columns and inverts from one row to the next: row 0 starts 0, 0,
  // 65535, 65535 and row 1 starts 65535, 65535, 0, 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[y * w + x] = ((x / 2 + y) & 1) ? 65535 : 0;
  auto out = OutputImage<u16>(w, h, 3, 0);
  qk::DemosaicM2Bgr16(0, kTables.bgr, w, h, raw.data(), out.data(), 16, 3, 1);
  // 65535 * 65535 = 4294836225 does not fit a signed 32-bit integer. Flat white puts full-scale
  // samples everywhere and still has to come out as 65535.
  auto flat = FlatMosaic<u16>(w, h, 0, 65535, 65535, 65535);
  auto white = OutputImage<u16>(w, h, 3, 0);
  qk::DemosaicM2Bgr16(0, kTables.bgr, w, h, flat.data(), white.data(), 16, 3, 1);
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) ASSERT_EQ(At(white, w, h, 3, 1, x, y, 0), 65535);
}

TEST(DemosaicM3, ColourConversionOfWhiteAndBlack) {
  u8 v[3];
  qk::RgbToYCbCr8(255, 255, 255, v);
  EXPECT_EQ(v[0], 235);
  // Each row of chroma weights sums to zero, for example -37.797 - 74.203 + 112, so white, black
  // and any grey land on the offset 128.
  EXPECT_EQ(v[1], 128);
  EXPECT_EQ(v[2], 128);
  qk::RgbToYCbCr8(0, 0, 0, v);
  EXPECT_EQ(v[0], 16);
  EXPECT_EQ(v[1], 128);
  EXPECT_EQ(v[2], 128);
  u16 w[3];
  // The offset is scaled by the whole-number factor 4095 / 255 = 16, giving 256, while the gain
  // works on the sample itself: 219 * 4095 / 255 = 3516.88. The sum 3772.88 loses its fraction.
  qk::RgbToYCbCr16(4095, 4095, 4095, 12, w);
  EXPECT_EQ(w[0], 3772);  // 16 * 16 + 219 * 4095 / 255, truncated
}

TEST(DemosaicM3, ScratchIsKeptAndGrown) {
  qk::DemosaicM3Context ctx;
  ctx.bitDepth = 8;
  // The planned size makes the first allocation large enough for 32 x 24, so the 20 x 20 call
  // after it must reuse the same block.
  ctx.maxWidth = 32;
  ctx.maxHeight = 24;
  auto raw = RandomFrame<u8>(32, 24, 255, 8);
  auto out = OutputImage<u8>(32, 24, 3, 0);
  qk::DemosaicM3Bgr8(&ctx, 1, kTables.bgr, 32, 24, raw.data(), out.data(), 3, 1);
  const void* first = ctx.Storage();
  qk::DemosaicM3Bgr8(&ctx, 1, kTables.bgr, 20, 20, raw.data(), out.data(), 3, 1);
  EXPECT_EQ(ctx.Allocations(), 1u);
  EXPECT_EQ(ctx.Storage(), first);
  // A frame larger than the context was planned for is served, not overrun.
  auto big = RandomFrame<u8>(64, 40, 255, 9);
  auto bigOut = OutputImage<u8>(64, 40, 3, 0);
  // 64 x 40 exceeds the planned size in both directions, so exactly one more allocation is
  // expected.
  qk::DemosaicM3Bgr8(&ctx, 1, kTables.bgr, 64, 40, big.data(), bigOut.data(), 3, 1);
  EXPECT_EQ(ctx.Allocations(), 2u);
  // The same frame gives the same picture whatever the scratch held before.
  qk::DemosaicM3Context fresh;
  auto again = OutputImage<u8>(64, 40, 3, 0);
  qk::DemosaicM3Bgr8(&fresh, 1, kTables.bgr, 64, 40, big.data(), again.data(), 3, 1);
  EXPECT_EQ(bigOut, again);
}

TEST(DemosaicM3, PrefersTheMoreHomogeneousDirection) {
  // Grey stripes two pixels wide, across and along: interpolating along the stripes is exact, across
  // them it is not, so both orientations must come out nearly exact (bilinear smears them).
  const int w = 24, h = 24;
  for (int across = 0; across < 2; ++across) {
    std::vector<u8> raw(w * h);
    // The period is four pixels. With across 0 the value depends on x and the stripes run
    // vertically; with across 1 it depends on y and they run horizontally.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw[y * w + x] = ((across ? y : x) % 4 < 2) ? 200 : 30;
    qk::DemosaicM3Context ctx;
    auto m3 = OutputImage<u8>(w, h, 3, 0), m0 = OutputImage<u8>(w, h, 3, 0);
    qk::DemosaicM3Bgr8(&ctx, 1, kTables.bgr, w, h, raw.data(), m3.data(), 3, 1);
    qk::DemosaicM0Bgr8(1, kTables.bgr, w, h, raw.data(), m0.data(), 8, 3, 1);
    long e3 = 0, e0 = 0;
    for (int y = 5; y < h - 5; ++y)
      for (int x = 5; x < w - 5; ++x)
        for (int c = 0; c < 3; ++c) {
          // The scene is grey, so the raw sample is the true value of all three channels and
          // serves as the reference for each.
          e3 += std::abs(At(m3, w, h, 3, 1, x, y, c) - raw[y * w + x]);
          e0 += std::abs(At(m0, w, h, 3, 1, x, y, c) - raw[y * w + x]);
        }
    // Method 3's summed error must stay below a fiftieth of the bilinear error; the strict
    // comparison also requires the bilinear error to be above zero.
    EXPECT_LT(e3 * 50, e0) << "across " << across;
  }
}

namespace {

// Method 3 read step by step, one pixel at a time, straight from its rules: a second implementation
// that shares nothing with the kernel's row passes, vector rows and ranked medians but the border
// pass. The ring one pixel outside the interior holds the border pass's colours, as in the kernel.
template <class T>
std::vector<T> M3Steps(int pattern, bool rgb, int w, int h, const std::vector<T>& src, int bd, int spp, int flip,
                       T sentinel) {
  const u8* table = rgb ? kTables.rgb : kTables.bgr;
  // Samples that no step writes, such as the fourth of a pixel and the row padding, keep the
  // sentinel, which lets the caller compare whole buffers with the kernel's.
  std::vector<T> dst = OutputImage<T>(w, h, spp, sentinel);
  // The border pass has to come first: the ring copied below is read from its output, and the
  // medians at the end look at it again.
  if constexpr (sizeof(T) == 1) qk::DemosaicBorder8(pattern, table, src.data(), dst.data(), w, h, 8, spp, flip);
  else qk::DemosaicBorder16(pattern, table, src.data(), dst.data(), w, h, static_cast<u8>(bd), spp, flip);
  // mx is the largest sample and k scales the 8-bit offsets: 8 bits give 255 and 1, 12 bits 4095
  // and 16, 16 bits 65535 and 257.
  const int mx = sizeof(T) == 1 ? 255 : (65535 >> (16 - bd)), k = mx / 255;
  const int chR = rgb ? 0 : 2, chB = rgb ? 2 : 0;
  auto S = [&](int x, int y) -> long { return src[static_cast<std::size_t>(y) * w + x]; };
  // Maps image coordinates to the output pixel. With flip 0 and 31 rows, image row 0 is stored in
  // buffer row 30.
  auto O = [&](int x, int y) { return dst.data() + RowOf<T>(w, spp) * (flip ? y : h - 1 - y) + std::size_t(x) * spp; };
  auto chan = [&](int x, int y) { return int(table[pattern * 4 + (x & 1) * 2 + (y & 1)]); };
  auto clamp = [&](long v) { return long(v < 0 ? 0 : v > mx ? mx : v); };
  const std::size_t N = std::size_t(w) * h;
  // Index 0 holds the picture interpolated horizontally, index 1 the vertical one: colours, their
  // YCbCr values and the homogeneity counts.
  std::vector<long> im[2], yc[2], cnt[2];
  for (int d = 0; d < 2; ++d) im[d].assign(3 * N, 0), yc[d].assign(3 * N, 0), cnt[d].assign(N, 0);
  auto I = [w](int x, int y) { return 3 * (std::size_t(y) * w + x); };
  // The steps below reach one pixel beyond the interior, so both directions need colours on this
  // ring. They start out equal there, since both come from the border pass.
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x)
      if (x == 1 || y == 1 || x == w - 2 || y == h - 2)
        for (int d = 0; d < 2; ++d)
          for (int c = 0; c < 3; ++c) im[d][I(x, y) + c] = O(x, y)[c];
  for (int y = 2; y <= h - 3; ++y)  // step 2
    for (int x = 2; x <= w - 3; ++x) {
      if (chan(x, y) == 1) {
        im[0][I(x, y) + 1] = im[1][I(x, y) + 1] = S(x, y);
        continue;
      }
      // Each term is divided before the sum, so fractions are lost term by term: neighbours 101
      // and 101 add 50 + 50 = 100. Dividing the finished sum would give other values and break the
      // exact match. On a flat 200 the result is 100 + 100 + 100 - 50 - 50 = 200.
      im[0][I(x, y) + 1] = clamp(S(x - 1, y) / 2 + S(x + 1, y) / 2 + S(x, y) / 2 - S(x - 2, y) / 4 - S(x + 2, y) / 4);
      im[1][I(x, y) + 1] = clamp(S(x, y - 1) / 2 + S(x, y + 1) / 2 + S(x, y) / 2 - S(x, y - 2) / 4 - S(x, y + 2) / 4);
    }
  // This pass reads green at neighbours on all sides, so the green plane of a direction must be
  // complete before it starts.
  for (int d = 0; d < 2; ++d) {  // step 3
    auto G = [&](int x, int y) { return im[d][I(x, y) + 1]; };
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) {
        const int c = chan(x, y);
        long* p = &im[d][I(x, y)];
        if (c != 1) {
          p[c] = S(x, y);
          long v = G(x, y);
          // The four diagonal colour differences are quartered one at a time and truncate toward
          // zero, so four differences of 3 add nothing, whereas their sum divided by 4 would add
          // 3.
          for (int dy : {-1, 1})
            for (int dx : {-1, 1}) v += (S(x + dx, y + dy) - G(x + dx, y + dy)) / 4;
          // 2 - c is the opposite colour, as red and blue sit at 0 and 2 in either channel order.
          p[2 - c] = clamp(v);
        } else {
          // At a green site the row neighbours carry one missing colour and the column neighbours
          // the other, so chan of the next pixel right and below tells which channel each line
          // fills.
          p[chan(x + 1, y)] = clamp(G(x, y) + (S(x - 1, y) - G(x - 1, y)) / 2 + (S(x + 1, y) - G(x + 1, y)) / 2);
          p[chan(x, y + 1)] = clamp(G(x, y) + (S(x, y + 1) - G(x, y + 1)) / 2 + (S(x, y - 1) - G(x, y - 1)) / 2);
        }
      }
  }
  // This is 1 / 255, which brings the 8-bit weights to a factor on the sample.
  const double inv = 0.00392156862745098;  // step 4
  // Clamps, then drops the fraction. Because of that truncation the order of the floating-point
  // operations matters: a difference in the last bit near a whole number would shift the result by
  // one.
  auto put = [&](double v) { return long(v > mx ? mx : v < 0 ? 0 : int(v)); };
  for (int d = 0; d < 2; ++d)
    for (int y = 1; y <= h - 2; ++y)
      for (int x = 1; x <= w - 2; ++x) {
        const long* p = &im[d][I(x, y)];
        const double R = double(p[chR]), G = double(p[1]), B = double(p[chB]);
        long* q = &yc[d][I(x, y)];
        q[0] = put(R * (65.481 * inv) + G * (128.553 * inv) + B * (24.966 * inv) + 16.0 * k);
        q[1] = put(R * (-37.797 * inv) + G * (-74.203 * inv) + B * (112.0 * inv) + 128.0 * k);
        q[2] = put(R * (112.0 * inv) + G * (-93.786 * inv) + B * (-18.214 * inv) + 128.0 * k);
      }
  auto Y = [&](int d, int x, int y, int c) { return yc[d][I(x, y) + c]; };
  auto dist = [&](int d, int x, int y, int x2, int y2) {
    const long db = Y(d, x, y, 1) - Y(d, x2, y2, 1), dr = Y(d, x, y, 2) - Y(d, x2, y2, 2);
    return db * db + dr * dr;
  };
  for (int y = 2; y <= h - 3; ++y)  // steps 5 and 6
    for (int x = 2; x <= w - 3; ++x) {
      // The luma limit adapts to the pixel: take the larger step to the two neighbours along each
      // direction, in that direction's own picture, then keep the smaller of the two. The chroma
      // limit follows the same scheme.
      const long L = std::min(std::max(std::abs(Y(1, x, y - 1, 0) - Y(1, x, y, 0)), std::abs(Y(1, x, y + 1, 0) - Y(1, x, y, 0))),
                              std::max(std::abs(Y(0, x + 1, y, 0) - Y(0, x, y, 0)), std::abs(Y(0, x - 1, y, 0) - Y(0, x, y, 0))));
      const long a2 = std::min(std::max(dist(1, x, y, x, y - 1), dist(1, x, y, x, y + 1)),
                               std::max(dist(0, x, y, x + 1, y), dist(0, x, y, x - 1, y)));
      // The root is truncated and squared again further down, which tightens the limit: a2 = 10
      // gives A = 3, so a neighbour at squared distance 10 fails against 9.
      const long A = long(std::sqrt(double(a2)));
      for (int d = 0; d < 2; ++d) {
        // The pixel counts itself, so n runs from 1 to 5.
        int n = 1;
        for (auto [dx, dy] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, -1}})
          if (std::abs(Y(d, x + dx, y + dy, 0) - Y(d, x, y, 0)) <= L && dist(d, x, y, x + dx, y + dy) <= A * A) ++n;
        cnt[d][std::size_t(y) * w + x] = n;
      }
    }
  for (int y = 2; y <= h - 3; ++y)  // step 7: the more homogeneous direction, ties to the vertical
    for (int x = 2; x <= w - 3; ++x) {
      // Counts outside the interior stay 0, so sums next to the ring are smaller for both
      // directions alike; the largest possible sum is 9 * 5 = 45.
      long sh = 0, sv = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sh += cnt[0][std::size_t(y + dy) * w + x + dx], sv += cnt[1][std::size_t(y + dy) * w + x + dx];
      for (int c = 0; c < 3; ++c) O(x, y)[c] = static_cast<T>(im[sh > sv ? 0 : 1][I(x, y) + c]);
    }
  // Pixels above and to the left are already filtered when read, those to the right and below are
  // not. Another scan order would give another picture, and the loops follow image coordinates
  // whatever the flip.
  for (int y = 2; y <= h - 3; ++y)  // step 8, in place, raster order
    for (int x = 2; x <= w - 3; ++x) {
      T* p = O(x, y);
      long dr[8], db[8];
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) {
            const T* q = O(x + dx, y + dy);
            dr[n] = long(q[chR]) - q[1], db[n] = long(q[chB]) - q[1], ++n;
          }
      std::sort(dr, dr + 8);
      std::sort(db, db + 8);
      // With eight differences the median is the mean of the two middle ones, truncated toward
      // zero: -3 and 0 give -1. Both lines use the pixel's green from before this step.
      const long r = clamp(p[1] + (dr[3] + dr[4]) / 2), b = clamp(p[1] + (db[3] + db[4]) / 2);
      long gr[4], gb[4];
      n = 0;
      for (auto [dx, dy] : {std::pair{0, -1}, std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, 1}}) {
        const T* q = O(x + dx, y + dy);
        gr[n] = long(q[1]) - q[chR], gb[n] = long(q[1]) - q[chB], ++n;
      }
      std::sort(gr, gr + 4);
      std::sort(gb, gb + 4);
      // Green is rebuilt from the new red and blue, once through each with the median green
      // difference of the four direct neighbours, and the two estimates are averaged.
      const long g = clamp(((r + (gr[1] + gr[2]) / 2) + (b + (gb[1] + gb[2]) / 2)) / 2);
      p[chR] = static_cast<T>(r), p[chB] = static_cast<T>(b), p[1] = static_cast<T>(g);
    }
  return dst;
}

// Noise on the left half (every tie and clamp), soft ramps with a hard edge and a grating on the right.
template <class T>
std::vector<T> MixedFrame(int w, int h, int mx, std::uint32_t seed) {
  std::vector<T> v = RandomFrame<T>(w, h, mx, seed);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) {
      // Brightness rises with x, jumps by 0.25 across the diagonal x + y = w and gains 0.05 on
      // every third step of the grating. At x = 22, y = 0 and width 45 it is 0.4956, which becomes
      // 126 in 8 bits.
      const double s = 0.3 + 0.4 * x / w + (x + y > w ? 0.25 : 0) + ((x / 2 + y) % 3 == 0 ? 0.05 : 0);
      v[std::size_t(y) * w + x] = static_cast<T>(std::min(1.0, s) * mx);
    }
  return v;
}

}  // namespace

// The kernel (on the code path the processor gives it) against the steps read one by one: every
// pattern, both channel orders and flips, three and four samples, 8, 12 and 16 bits.
TEST(DemosaicM3, MatchesItsStepsReadOneByOne) {
  const int w = 45, h = 31;
  int round = 0;
  for (int bd : {8, 12, 16})
    for (int p = 0; p < 4; ++p)
      for (bool rgb : {false, true}) {
        // The round number is even for BGR and odd for RGB, so flip is 0 with BGR and 1 with RGB;
        // spp is 3 for patterns 0 and 2 and 4 for patterns 1 and 3.
        const int flip = round & 1, spp = round & 2 ? 4 : 3;
        ++round;
        SCOPED_TRACE(::testing::Message() << bd << " bits pattern " << p << (rgb ? " rgb" : " bgr") << " flip " << flip
                                          << " spp " << spp);
        qk::DemosaicM3Context ctx;
        ctx.bitDepth = static_cast<u8>(bd);
        if (bd == 8) {
          const auto raw = MixedFrame<u8>(w, h, 255, 100 + round);
          auto out = OutputImage<u8>(w, h, spp, 0xA5);
          (rgb ? qk::DemosaicM3Rgb8 : qk::DemosaicM3Bgr8)(&ctx, p, rgb ? kTables.rgb : kTables.bgr, w, h, raw.data(),
                                                        out.data(), static_cast<u8>(spp), static_cast<u8>(flip));
          // Whole buffers are compared, so the kernel must also leave the 0xA5 filling in place
          // wherever the step-by-step version does.
          ASSERT_EQ(out, M3Steps<u8>(p, rgb, w, h, raw, 8, spp, flip, 0xA5));
        } else {
          // The frame spans the full range of the depth, up to 4095 or 65535, so the clamps at
          // both ends come into play.
          const auto raw = MixedFrame<u16>(w, h, (1 << bd) - 1, 100 + round);
          auto out = OutputImage<u16>(w, h, spp, 0xA5A5);
          (rgb ? qk::DemosaicM3Rgb16 : qk::DemosaicM3Bgr16)(&ctx, p, rgb ? kTables.rgb : kTables.bgr, w, h, raw.data(),
                                                          out.data(), static_cast<u8>(spp), static_cast<u8>(flip));
          ASSERT_EQ(out, M3Steps<u16>(p, rgb, w, h, raw, bd, spp, flip, 0xA5A5));
        }
      }
}
