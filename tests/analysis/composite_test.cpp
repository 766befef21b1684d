// Composite pixels of small fixtures against values worked out by hand.
#include <gtest/gtest.h>

#include <random>

#include "analysis/composite/composite.h"
#include "tests/analysis/fixtures.h"

namespace kanalysis {
namespace {

using ktest::colour_image;
using ktest::grey_image;
using ktest::pixel;

// Each row fixes one stage of the table while the others stay at the neutral 50. A setting step of
// 50 is worth 128 levels of brightness. Contrast 100 cuts 96 levels off each end and spreads the
// remaining 63 over 0 to 255, so 100 becomes (100 - 96) x 255 / 63 = 16.2, stored as 16. Gamma 0
// raises 128/255 to the fifth power, which gives 8.
TEST(AdjustTable, MapsLevelsAsWorkedOut) {
  struct Case {
    int b, c, g, in, out;
  } cases[] = {
      {50, 50, 50, 0, 0},     {50, 50, 50, 137, 137},  {50, 50, 50, 255, 255},   // neutral is the identity
      {100, 50, 50, 0, 128},  {100, 50, 50, 127, 255},                           // +128, clamped
      {0, 50, 50, 255, 127},                                                     // -128 (127.5 truncated)
      {50, 100, 50, 100, 16}, {50, 100, 50, 96, 0},    {50, 100, 50, 159, 255},  // divisor 63
      {50, 50, 0, 128, 8},    {50, 50, 100, 128, 238},                           // exponents 5 and 0.1
      {60, 40, 70, 150, 228},                                                    // brightness/contrast, then gamma
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdjustTable(c.b, c.c, c.g)[c.in], c.out) << c.b << "/" << c.c << "/" << c.g << " at " << c.in;
}

// The adjustment works in place and reports 1 when it changed the image, 0 when it refused a null
// pointer or an unsupported depth.
TEST(AdjustBrightnessContrastGamma, MapsIndicesOf8BitAndBytesOf24BitAndRefusesOtherDepths) {
  kimage::Dib g = grey_image(3, 2, 100);
  ASSERT_EQ(AdjustBrightnessContrastGamma(&g, 100, 50, 50), 1);
  // The pixel's index itself moves, 100 + 128 = 228, so the colour table must stay as it is or the
  // change would count twice.
  EXPECT_EQ(kimage::dib_view(&g)->row(1)[2], 228);
  EXPECT_EQ(kimage::dib_view(&g)->table[100].rgbRed, 100);  // the table stays
  kimage::Dib c = colour_image(5, 1, 10, 20, 30);           // 5 pixels: padded rows
  ASSERT_EQ(AdjustBrightnessContrastGamma(&c, 100, 50, 50), 1);
  EXPECT_EQ(pixel(c, 4, 0)[0], 158);
  // A row holds 5 x 3 = 15 bytes and one byte of padding. Mapping the whole stride would turn that
  // 0 into 128.
  EXPECT_EQ(kimage::dib_view(&c)->row(0)[15], 0);  // padding untouched
  kimage::Dib deep = kimage::Dib::create(2, 2, 48);
  EXPECT_EQ(AdjustBrightnessContrastGamma(&deep, 60, 50, 50), 0);
  EXPECT_EQ(AdjustBrightnessContrastGamma(nullptr, 60, 50, 50), 0);
}

// Dyes keep red in the low byte and blue in the high one, while pixels are stored blue first. In
// the dyed colour case, 0x008000FF gives blue 255 x 128 / 255 = 128, green 0 and red 10.
TEST(Compose, DyesWeighEachComponentAndChannelsSaturate) {
  kimage::Dib a = grey_image(2, 2, 200), b = grey_image(2, 2, 200), c = grey_image(2, 2, 100);
  kimage::Dib rgb = colour_image(2, 2, 10, 200, 255);
  struct Case {
    const char* what;
    std::vector<ComposeChannel> channels;
    std::uint8_t blue, green, red;
  } cases[] = {
      {"red dye on grey", {{&c, 0x000000FF}}, 0, 0, 100},
      {"two whites of 200", {{&a, kWhite}, {&b, kWhite}}, 255, 255, 255},
      {"half grey dye", {{&a, 0x00808080}}, 100, 100, 100},  // 128 x 200 / 255 = 100.4
      {"dyed colour image", {{&rgb, 0x008000FF}}, 128, 0, 10},
      {"own brightness", {{&c, kWhite, 100, 50, 50}}, 228, 228, 228},
      {"yellow and blue", {{&c, 0x0000FFFF}, {&a, 0x00FF0000}}, 200, 100, 100},
  };
  for (const Case& k : cases) {
    kimage::Dib out = MakeCompositeBitmap(2, 2);
    // Everything but the channels keeps its default, and the expected values hold only if those
    // defaults are neutral.
    ComposeJob job;
    job.channels = k.channels;
    ASSERT_TRUE(Compose(out, job, 1));
    const std::uint8_t* p = pixel(out, 1, 1);
    EXPECT_EQ(p[0], k.blue) << k.what;
    EXPECT_EQ(p[1], k.green) << k.what;
    EXPECT_EQ(p[2], k.red) << k.what;
  }
}

// The order shows in the numbers: adjusting each channel before the sum would give 127 + 72 = 199
// instead of 127.
TEST(Compose, GlobalAdjustmentRunsAfterTheSumAndRawSkipsEveryAdjustment) {
  kimage::Dib a = grey_image(2, 1, 200), b = grey_image(2, 1, 200);
  ComposeJob job;
  job.channels = {{&a, kWhite, 100, 50, 50}, {&b, kWhite}};
  job.brightness = 0;
  kimage::Dib out = MakeCompositeBitmap(2, 1);
  ASSERT_TRUE(Compose(out, job, 1));
  EXPECT_EQ(pixel(out, 0, 0)[1], 127);  // 255 after the saturated sum, then -128
  job.raw = true;
  ASSERT_TRUE(Compose(out, job, 1));
  EXPECT_EQ(pixel(out, 0, 0)[1], 255);  // 200 + 200 saturated, no adjustment at all
}

// An output pixel (x, y) takes the source at (x - shift x, y - shift y), with both shifts summed
// first. What falls outside the source stays 0 and nothing wraps round.
TEST(Compose, ShiftsMoveChannelsRightAndUpAndAFullShiftRemovesThem) {
  // 3 x 2, stored row 0 is the bottom row; source values tell the columns and rows apart.
  kimage::Dib src = grey_image(3, 2, 0);
  auto v = kimage::dib_view(&src);
  // Values run from 10 to 60, so 0 is left to mean that no source pixel landed there.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) v->row(y)[x] = static_cast<std::uint8_t>(10 * (y * 3 + x) + 10);
  struct Case {
    int channel_x, channel_y, global_x, global_y;
    int expect[2][3];  // [stored row][column], 0 where nothing lands
  } cases[] = {
      {0, 0, 0, 0, {{10, 20, 30}, {40, 50, 60}}}, {1, 0, 0, 0, {{0, 10, 20}, {0, 40, 50}}},
      {0, 1, 0, 0, {{0, 0, 0}, {10, 20, 30}}},   // up: the bottom row moves to the top
      {-1, -1, 0, 0, {{50, 60, 0}, {0, 0, 0}}},  // left and down
      {1, 0, -1, 1, {{0, 0, 0}, {10, 20, 30}}},  // the global shift adds to the channel's
      {3, 0, 0, 0, {{0, 0, 0}, {0, 0, 0}}},      // the full width
      {0, -2, 0, 0, {{0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& k : cases) {
    ComposeJob job;
    // White dye and neutral settings pass the grey value through unchanged, so one byte of the
    // output identifies its source pixel.
    job.channels = {{&src, kWhite, 50, 50, 50, k.channel_x, k.channel_y}};
    job.shift_x = k.global_x, job.shift_y = k.global_y;
    kimage::Dib out = MakeCompositeBitmap(3, 2);
    ASSERT_TRUE(Compose(out, job, 1));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(pixel(out, x, y)[0], k.expect[y][x]) << k.channel_x << "," << k.channel_y << " at " << x << "," << y;
  }
}

// The fixed seed makes a failure repeatable. The job mixes both depths with opposite shifts, and
// 517 rows do not divide evenly by 7.
TEST(Compose, WorkersGiveTheSameBytesAsOneThread) {
  std::mt19937 rng(7);
  kimage::Dib a = colour_image(301, 517, 0, 0, 0), b = grey_image(301, 517, 0);
  for (kimage::Dib* d : {&a, &b}) {
    auto v = kimage::dib_view(d);
    // Only pixel bytes are filled: 903 per colour row and 301 per grey row, without the padding.
    for (int y = 0; y < v->height; ++y)
      for (std::size_t i = 0; i < v->width * v->bits / 8u; ++i) v->row(y)[i] = static_cast<std::uint8_t>(rng());
  }
  ComposeJob job;
  job.channels = {{&a, 0x0040FF80, 70, 30, 60, 5, -9}, {&b, 0x00FF00FF, 50, 50, 50, -13, 21}};
  job.gamma = 30;
  kimage::Dib one = MakeCompositeBitmap(301, 517), many = MakeCompositeBitmap(301, 517);
  ASSERT_TRUE(Compose(one, job, 1));
  ASSERT_TRUE(Compose(many, job, 7));
  // Equal sizes must be certain first, since the comparison below reads that many bytes from both
  // buffers.
  ASSERT_EQ(one.size(), many.size());
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size()), 0);
}

TEST(Histogram, CountsRoundedLuminanceOfBothDepths) {
  // Left uninitialised on purpose of the check: the counts come out right only if the function
  // clears all 256 bins itself.
  std::uint32_t h[256];
  kimage::Dib c = colour_image(4, 3, 255, 0, 0);  // 0.299 x 255 + 0.5 = 76.7
  ASSERT_EQ(DibLuminanceHistogram(&c, h), 1);
  EXPECT_EQ(h[76], 12u);
  kimage::Dib g = grey_image(2, 2, 9);
  ASSERT_EQ(DibLuminanceHistogram(&g, h), 1);
  EXPECT_EQ(h[9], 4u);
  kimage::Dib deep = kimage::Dib::create(2, 2, 48);
  EXPECT_EQ(DibLuminanceHistogram(&deep, h), 0);
  // Bin 9 held 4 from the grey image, so a refused depth still clears the histogram.
  EXPECT_EQ(h[9], 0u);
}

TEST(BestFit, StretchesTheOnePercentTailsAndKeepsANarrowSpreadNeutral) {
  std::uint32_t h[256] = {};
  h[20] = 50, h[220] = 50;  // 10 x 10 pixels: n = 1
  FitValues f = BestFit(h, 10, 10);
  EXPECT_EQ(f.brightness, 52);  // (255 - 240) div 2 = 7; 7 x 50 / 128 + 50
  EXPECT_EQ(f.contrast, 64);    // (255 + 20 - 220) div 2 = 27; 27 x 50 / 96 + 50
  EXPECT_EQ(f.gamma, 50);
  // Feeding the fit back through the table closes the loop. The bounds leave some slack because
  // the settings are whole numbers, such as 52 for 52.7.
  const LevelTable t = AdjustTable(f.brightness, f.contrast, f.gamma);
  EXPECT_LE(t[20], 2);
  EXPECT_GE(t[220], 250);
  std::uint32_t narrow[256] = {};
  // The same formula would ask for contrast (255 + 100 - 105) div 2 = 125, then 125 x 50 / 96 + 50
  // = 115, above the 100 used as the top setting here. Such a spread gets neutral values instead.
  narrow[100] = 60, narrow[105] = 40;
  f = BestFit(narrow, 10, 10);
  EXPECT_EQ(f.brightness, 50);
  EXPECT_EQ(f.contrast, 50);
}

}  // namespace
}  // namespace kanalysis
