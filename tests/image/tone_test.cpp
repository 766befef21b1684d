/*
 * Checks the tone and colour routines on small images built in memory. Each test makes a bitmap,
 * sets its pixels, runs one routine in place and reads samples or colour table entries back.
 * Expected values are either literals or the integer formula the routine must reproduce, so
 * rounding and clamping are pinned along with the general effect. Return values are checked too: 1
 * for a change made, 0 for a refusal or nothing to do.
 */
#include <gtest/gtest.h>

#include "image/tone.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {
// A 256 x 1 24-bit ramp: pixel i is (i, i, i); passing it through a routine reads its table.
Dib ramp() {
  Dib d = make(256, 1, 24);
  for (int i = 0; i < 256; ++i) set_bgr(d, i, 0, {i, i, i});
  return d;
}
// Reads blue alone, which is enough while the three channels of the ramp are mapped alike.
int level(Dib& d, int i) { return bgr(d, i, 0).b; }
}  // namespace

TEST(Tone, BrightnessContrastGammaTables) {
  Dib b = ramp();
  // A positive amount scales by 255 / (255 - amount): 128 reaches exactly 255, and 100 becomes
  // 25500 / 128 = 199.
  dib_adjust_brightness(&b, 127);
  EXPECT_EQ(level(b, 128), 255);
  EXPECT_EQ(level(b, 100), 100 * 255 / 128);
  Dib k = ramp();
  dib_adjust_brightness(&k, -255);
  for (int i = 0; i < 256; i += 17) EXPECT_EQ(level(k, i), 0);
  Dib h = ramp();
  dib_adjust_brightness(&h, -100);
  // The division truncates toward zero: -20000 / 255 is -78, so 200 becomes 122.
  EXPECT_EQ(level(h, 200), 200 + (200 * -100) / 255);
  Dib c = ramp();
  // Contrast pivots on 128, which stays put; 200 is 72 above it and gains 10800 / 255 = 42, giving
  // 242.
  dib_adjust_contrast(&c, 150);
  EXPECT_EQ(level(c, 128), 128);
  EXPECT_EQ(level(c, 0), 0);
  EXPECT_EQ(level(c, 200), std::min(255, 200 + (72 * 150) / 255));
  Dib g = ramp();
  EXPECT_EQ(dib_adjust_gamma(&g, 2.0), 1);
  // 255 * (128 / 255)^2 is about 64.25, stored as 64.
  EXPECT_EQ(level(g, 128), 64);
  Dib n = ramp();
  // A gamma this close to 1 counts as no change: the result is 0 and the pixels stay as they were.
  EXPECT_EQ(dib_adjust_gamma(&n, 1.0000000001), 0);
  EXPECT_EQ(level(n, 128), 128);
  // Tables act on the colour table of indexed images, not on the indices.
  Dib t = make(2, 1, 8);
  set_idx(t, 0, 0, 128);
  dib_adjust_brightness(&t, 127);
  EXPECT_EQ(idx(t, 0, 0), 128u);
  EXPECT_EQ(view(t).table[128].rgbRed, 255);
}

TEST(Tone, GrayScaleAndExtract) {
  Dib d = make(2, 1, 24);
  set_bgr(d, 0, 0, {0, 0, 255});
  ASSERT_EQ(dib_to_gray(&d), 1);
  ASSERT_EQ(d.bit_count(), 8u);
  // Pure red weighs 0.299 in the grey sum: 0.299 * 255 is 76.2, stored as 76.
  EXPECT_EQ(idx(d, 0, 0), 76u);
  EXPECT_EQ(view(d).table[9].rgbGreen, 9);
  Dib e = make(2, 1, 24);
  set_bgr(e, 1, 0, {5, 6, 7});
  // Plane 2 is green, so {5, 6, 7} leaves index 6, and the new table is a ramp of green alone.
  ASSERT_EQ(dib_extract_color(&e, 2), 1);
  ASSERT_EQ(e.bit_count(), 8u);
  EXPECT_EQ(idx(e, 1, 0), 6u);
  EXPECT_EQ(view(e).table[255].rgbGreen, 255);
  EXPECT_EQ(view(e).table[255].rgbRed, 0);
  Dib bad = make(1, 1, 32);
  EXPECT_EQ(dib_to_gray(&bad), 0);
  EXPECT_EQ(dib_extract_color(&e, 4), 0);
}

TEST(Tone, HighlightsShadowsAndHms) {
  // The amounts are for highlights, midtones and shadows. A pixel is classed by the sum of its
  // channels, above 510 or below 255, and the amount is added to all three.
  struct Case {
    Bgr in;
    int h, m, s;
    Bgr out;
  } cases[] = {
      {{170, 170, 170}, 10, 0, 0, {170, 170, 170}},  // sum 510 is no highlight
      {{171, 170, 170}, 10, 0, 0, {181, 180, 180}},
      {{84, 85, 85}, 0, 0, 10, {94, 95, 95}},  // sum 254 is a shadow
      {{85, 85, 85}, 0, 0, 10, {85, 85, 85}},
      {{84, 85, 85}, 0, 10, 0, {94, 95, 95}},  // midtones use the shadow rule
      {{250, 250, 250}, 10, 0, 0, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    Dib d = make(1, 1, 24);
    set_bgr(d, 0, 0, c.in);
    EXPECT_EQ(dib_adjust_hms(&d, c.h, c.m, c.s), 1);
    EXPECT_EQ(bgr(d, 0, 0), c.out) << c.in.b << " " << c.h << c.m << c.s;
  }
  Dib d = make(1, 1, 24);
  EXPECT_EQ(dib_adjust_hms(&d, 0, 0, 0), 0);
}

TEST(Tone, ColourModes) {
  Dib rgb = make(1, 1, 24);
  set_bgr(rgb, 0, 0, {10, 20, 30});
  // Amounts come in red, green, blue order while Bgr lists blue first. Red 30 + 5.9 drops its
  // fraction to 35, green 20 - 30 stops at 0, blue 10 + 250 stops at 255.
  EXPECT_EQ(dib_adjust_color(&rgb, 0, 5.9, -30, 250), 1);
  EXPECT_EQ(bgr(rgb, 0, 0), (Bgr{255, 0, 35}));
  Dib cmyk = make(2, 1, 24);
  set_bgr(cmyk, 0, 0, {0, 0, 30});
  set_bgr(cmyk, 1, 0, {0, 0, 230});
  // In mode 1 a positive first amount takes red away: 30 - 50 stops at 0. The negative amount
  // below adds it: 230 + 50 stops at 255.
  EXPECT_EQ(dib_adjust_color(&cmyk, 1, 50, 0, 0), 1);
  EXPECT_EQ(bgr(cmyk, 0, 0).r, 0);
  Dib cm2 = make(1, 1, 24);
  set_bgr(cm2, 0, 0, {0, 0, 230});
  dib_adjust_color(&cm2, 1, -50, 0, 0);
  EXPECT_EQ(bgr(cm2, 0, 0).r, 255);

  Dib hsi = make(3, 1, 24);
  set_bgr(hsi, 0, 0, {20, 200, 90});
  set_bgr(hsi, 1, 0, {255, 0, 0});
  set_bgr(hsi, 2, 0, {7, 7, 7});
  // Full desaturation in mode 2 leaves grey at the mean intensity, here 310 / 3 rounded to 103.
  EXPECT_EQ(dib_adjust_color(&hsi, 2, 0, -100, 0), 1);
  for (int x = 0; x < 3; ++x) {
    const Bgr p = bgr(hsi, x, 0);
    EXPECT_EQ(p.b, p.g) << x;
    EXPECT_EQ(p.g, p.r) << x;
  }
  EXPECT_EQ(bgr(hsi, 0, 0).g, static_cast<int>((20 + 200 + 90) / 3.0 + 0.5));
  EXPECT_EQ(bgr(hsi, 2, 0).g, 7);

  Dib none = make(1, 1, 24);
  EXPECT_EQ(dib_adjust_color(&none, 3, 0, 0, 0), 1);
  EXPECT_EQ(dib_adjust_color(&none, 4, 1, 0, 0), 0);
}

TEST(Tone, HsiAndHlsRoundTrip) {
  const BYTE colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 120, 40}, {13, 250, 99}};
  for (const auto& c : colours) {
    double h, s, i;
    rgb_to_hsi(c[0], c[1], c[2], &h, &s, &i);
    BYTE r, g, b;
    hsi_to_rgb(h, s, i, &r, &g, &b);
    EXPECT_NEAR(r, c[0], 1);
    EXPECT_NEAR(g, c[1], 1);
    EXPECT_NEAR(b, c[2], 1);
    // The HLS pair passes lightness before saturation, so i holds the lightness here.
    rgb_to_hls(c[0], c[1], c[2], &h, &i, &s);
    hls_to_rgb(h, i, s, &r, &g, &b);
    EXPECT_NEAR(r, c[0], 1);
    EXPECT_NEAR(g, c[1], 1);
    EXPECT_NEAR(b, c[2], 1);
  }
  double h, s, l;
  rgb_to_hls(9, 9, 9, &h, &l, &s);
  // Grey has no hue, which is reported as -1.
  EXPECT_EQ(h, -1);
  EXPECT_EQ(s, 0);
}

TEST(Tone, AutoContrastAndLevel) {
  // Two levels that land on the same low and high level: nothing to stretch.
  Dib two = make(200, 1, 24);
  fill(two, {100, 100, 100});
  set_bgr(two, 0, 0, {101, 101, 101});
  const auto before = bytes(two);
  // The 199 pixels at 100 make up 0.995 of the 200, so the single 101 does not move the high
  // level.
  EXPECT_EQ(dib_auto_contrast(&two, 0.005, 0.995), 0);
  EXPECT_EQ(bytes(two), before);
  // One level v: high level v - 1 lies below low level v, every sample becomes 255.
  Dib one = make(10, 10, 24);
  fill(one, {40, 40, 40});
  EXPECT_EQ(dib_auto_contrast(&one, 0.005, 0.995), 1);
  EXPECT_EQ(bgr(one, 3, 3), (Bgr{255, 255, 255}));
  // A ramp of 10..209 stretches to the full range.
  Dib r = make(200, 1, 24);
  for (int i = 0; i < 200; ++i) set_bgr(r, i, 0, {10 + i, 10 + i, 10 + i});
  EXPECT_EQ(dib_auto_level(&r, 0.0, 0.995), 1);
  EXPECT_EQ(bgr(r, 0, 0).b, 0);
  EXPECT_EQ(bgr(r, 199, 0).b, 255);
  // Indexed: pixels re-indexed to the nearest entry of the unchanged table.
  Dib g = make(10, 1, 8);
  for (int x = 0; x < 10; ++x) set_idx(g, x, 0, static_cast<unsigned>(100 + x));
  EXPECT_EQ(dib_auto_contrast(&g, 0.0, 0.95), 1);
  EXPECT_EQ(idx(g, 0, 0), 0u);
  EXPECT_EQ(idx(g, 9, 0), 255u);
  EXPECT_EQ(view(g).table[100].rgbRed, 100);
  Dib deep = make(1, 1, 48);
  EXPECT_EQ(dib_auto_level(&deep, 0, 1), 0);
}

TEST(Tone, InvertAndFilterEveryDepth) {
  Dib d48 = make(1, 1, 48);
  Dib d30 = make(1, 1, 30);
  ASSERT_EQ(dib_invert(&d48), 1);
  ASSERT_EQ(dib_invert(&d30), 1);
  // Samples are little-endian 16-bit words; a 30-bit image uses the same layout but tops out at
  // 1023.
  EXPECT_EQ(view(d48).row(0)[0] | (view(d48).row(0)[1] << 8), 65535);
  EXPECT_EQ(view(d30).row(0)[4] | (view(d30).row(0)[5] << 8), 1023);
  Dib d32 = make(1, 1, 32);
  std::uint8_t* p = view(d32).row(0);
  p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
  ASSERT_EQ(dib_invert(&d32), 1);
  EXPECT_EQ(p[0], 254);
  EXPECT_EQ(p[2], 252);
  // The fourth byte of a 32-bit pixel is not a colour and must survive the inversion.
  EXPECT_EQ(p[3], 4);
  ASSERT_EQ(dib_filter_color(&d32, 1), 1);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[1], 253);
  ASSERT_EQ(dib_filter_color(&d48, 3), 1);
  EXPECT_EQ(view(d48).row(0)[0], 0);
  EXPECT_EQ(view(d48).row(0)[2], 255);
  Dib t = make(1, 1, 4);
  ASSERT_EQ(dib_invert(&t), 1);
  EXPECT_EQ(view(t).table[0].rgbBlue, 255);
  EXPECT_EQ(dib_filter_color(&t, 0), 0);
  EXPECT_EQ(dib_invert(nullptr), 0);
}
