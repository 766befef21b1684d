/*
 * Checks turning, resizing, flipping and cropping, which work on a Dib in place and may give it a
 * new size. A return of 1 means the picture was processed and 0 that it was left alone, whether
 * because nothing needed doing, the input was refused or memory ran out. Expected pixels are given
 * by stored row, bottom first, while crop coordinates count from the top. Two settings outlive a
 * call, the outside resampler and the forced allocation failure, so the tests that use them must
 * reset them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image/geometry.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

TEST(Geometry, QuarterTurnsOf3x2) {
  // rows bottom first: [1 2 3], [4 5 6]
  struct Case {
    int (*fn)(Dib*);
    std::vector<std::vector<unsigned>> rows;  // bottom first
  } cases[] = {
      {dib_rotate_90, {{3, 6}, {2, 5}, {1, 4}}},
      {dib_rotate_180, {{6, 5, 4}, {3, 2, 1}}},
      {dib_rotate_270, {{4, 1}, {5, 2}, {6, 3}}},
  };
  for (const auto& c : cases) {
    for (unsigned bits : {8u, 4u}) {
      Dib d = make(3, 2, bits);
      // Values 1 to 6 differ from each other and fit a 4-bit index, so each pixel can be followed
      // at both depths.
      for (int i = 0; i < 6; ++i) set_idx(d, i % 3, i / 3, static_cast<unsigned>(i + 1));
      ASSERT_EQ(c.fn(&d), 1);
      // The height is checked first because the loops below use the new size to index c.rows.
      ASSERT_EQ(d.height(), static_cast<int>(c.rows.size()));
      for (int r = 0; r < d.height(); ++r)
        for (int x = 0; x < d.width(); ++x) EXPECT_EQ(idx(d, x, r), c.rows[r][x]) << bits << " r" << r << " x" << x;
    }
  }
  Dib d32 = make(3, 2, 32);
  EXPECT_EQ(dib_rotate_90(&d32), 0);
  EXPECT_EQ(d32.width(), 3);
}

TEST(Geometry, RotateShortcutsAndWholeTurns) {
  Dib base = make(5, 3, 24);
  noise(base, 11);
  // Whole turns and angles very close to 0 report 0, since there is nothing to turn.
  for (float a : {360.0f, 720.0f, 0.005f, 0.0f}) {
    Dib d = base.clone();
    EXPECT_EQ(dib_rotate(&d, a, 0), 0) << a;
    EXPECT_EQ(bytes(d), bytes(base)) << a;
  }
  Dib q = base.clone(), r = base.clone();
  ASSERT_EQ(dib_rotate_90(&q), 1);
  // An angle this close to 90 takes the exact quarter turn, so the bytes match without any
  // resampling.
  ASSERT_EQ(dib_rotate(&r, 90.004f, 0), 1);
  EXPECT_EQ(bytes(r), bytes(q));
  Dib w = base.clone();
  ASSERT_EQ(dib_rotate(&w, 450.004f, 1), 1);  // reduced to 90.004
  EXPECT_EQ(bytes(w), bytes(q));

  Dib n = base.clone();
  ASSERT_EQ(dib_rotate(&n, -90.0f, 0), 1);  // general path
  EXPECT_EQ(n.width(), 3);
  EXPECT_EQ(n.height(), 5);

  // Angles typed beyond any whole count of turns are reduced the same way as small ones.
  for (float a : {3.0e9f, -3.0e9f, 1.0e30f, -3.4e38f}) {
    // Floats near 3e9 are 256 apart, and 1e30 holds more turns than an integer type can count.
    // fmod gives the exact remainder, and both calls must then draw the same picture.
    Dib big = base.clone(), reduced = base.clone();
    dib_rotate(&big, a, 0);
    dib_rotate(&reduced, std::fmod(a, 360.0f), 0);
    EXPECT_EQ(bytes(big), bytes(reduced)) << a;
  }
}

TEST(Geometry, Rotate45GivesLargerCanvasWithWhiteCorners) {
  for (int quality : {0, 1}) {
    Dib d = make(100, 50, 24);
    fill(d, {10, 20, 30});
    ASSERT_EQ(dib_rotate(&d, 45.0f, quality), 1);
    // Each side is 100 * cos 45 + 50 * sin 45 = 106.07, cut to 106. The turned picture leaves the
    // corners uncovered, and they take the background.
    EXPECT_EQ(d.width(), 106);
    EXPECT_EQ(d.height(), 106);
    EXPECT_EQ(bgr(d, 0, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(bgr(d, 105, 105), (Bgr{255, 255, 255}));
    EXPECT_EQ(bgr(d, 53, 53), (Bgr{10, 20, 30}));
  }
  // The ramp of make() ends in white, so the last index, 255, is the same background as in the
  // colour case.
  Dib g = make(20, 20, 8);  // grey palette image: background is the last index
  fill8(g, 40);
  ASSERT_EQ(dib_rotate(&g, 30.0f, 0), 1);
  EXPECT_EQ(idx(g, 0, 0), 255u);
  EXPECT_EQ(idx(g, g.width() / 2, g.height() / 2), 40u);
}

TEST(Geometry, RotationIsClockwise) {
  // A bright pixel at the top-left of the picture goes to the top-right after a quarter turn.
  Dib d = make(21, 21, 8);
  set_idx(d, 2, 18, 255);  // column 2, three rows from the top
  // 89 degrees rather than 90 keeps this out of the exact quarter turn, so the direction of the
  // general path is tested.
  ASSERT_EQ(dib_rotate(&d, 89.0f, 0), 1);
  int bx = -1, br = -1;
  unsigned best = 0;
  // Looks for the brightest index below 255, because 255 is also the background. Interpolation
  // spreads the single bright pixel into weaker ones, and these are what is found. If nothing is
  // found, bx and br stay -1 and the checks fail.
  for (int r = 0; r < d.height(); ++r)
    for (int x = 0; x < d.width(); ++x)
      if (idx(d, x, r) > best && idx(d, x, r) != 255u) best = idx(d, x, r), bx = x, br = r;
  EXPECT_GT(bx, d.width() / 2);
  // Stored rows run upwards, so a row above the middle index lies in the upper half of the
  // picture.
  EXPECT_GT(br, d.height() / 2);
}

TEST(Geometry, ResizeSizesResolutionAndFallback) {
  Dib d = make(200, 100, 24);
  d.header()->biXPelsPerMeter = 3780;
  d.header()->biYPelsPerMeter = 3780;
  fill(d, {1, 2, 3});
  // Asking for the present size is reported as 0, nothing done.
  EXPECT_EQ(dib_resize(&d, 200, 100, 1), 0);
  ASSERT_EQ(dib_resize(&d, 100, 50, 1), 1);
  EXPECT_EQ(d.width(), 100);
  // Resolution shrinks with the pixel count, 3780 * 100 / 200 = 1890, so the physical size stays
  // the same.
  EXPECT_EQ(d.header()->biXPelsPerMeter, 1890);
  EXPECT_EQ(d.header()->biYPelsPerMeter, 1890);
  EXPECT_EQ(bgr(d, 99, 49), (Bgr{1, 2, 3}));

  // A failing outside resampler falls back to the own one; a working one is used as it is.
  set_trevo_scale([](const Dib*, Dib*) { return -1; });
  Dib f = make(4, 4, 24);
  fill(f, {9, 9, 9});
  ASSERT_EQ(dib_resize(&f, 8, 8, 2), 1);
  EXPECT_EQ(bgr(f, 7, 7), (Bgr{9, 9, 9}));
  // Returning 0 means success. The target already has its new size and a valid header when the
  // resampler is called, which fill() relies on.
  set_trevo_scale([](const Dib*, Dib* dst) {
    fill(*dst, {7, 7, 7});
    return 0;
  });
  ASSERT_EQ(dib_resize(&f, 3, 3, 1), 1);
  EXPECT_EQ(bgr(f, 1, 1), (Bgr{7, 7, 7}));
  // The resampler is a global setting; left in place, it would paint every later resize with 7s.
  set_trevo_scale(nullptr);

  Dib z = make(4, 4, 24);
  fill(z, {9, 9, 9});
  ASSERT_EQ(dib_resize(&z, 2, 2, 0), 1);  // unknown quality: zero fill
  EXPECT_EQ(bgr(z, 0, 0), (Bgr{0, 0, 0}));
}

TEST(Geometry, BilinearEnlargementIsCornerAligned) {
  // 2 x 1 ramp 0, 100 enlarged to 4 x 1: x = 0, 0.5, 1, 1.5; the last source column is reached
  // itself (not its left neighbour) and repeats beyond.
  Dib d = make(2, 1, 24);
  set_bgr(d, 0, 0, {0, 0, 0});
  set_bgr(d, 1, 0, {100, 100, 100});
  ASSERT_EQ(dib_resize(&d, 4, 1, 1), 1);
  const int expect[4] = {0, 50, 100, 100};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(bgr(d, x, 0).b, expect[x]) << x;
}

TEST(Geometry, BicubicKeepsFlatAreasAndRepeatsEdges) {
  // The weight is 1 at distance 0 and 0 at 1 and 2, so a target point that falls on a source pixel
  // takes just that pixel. Between 1 and 2 it is negative: -0.125 at 1.5.
  EXPECT_FLOAT_EQ(cubic_weight(0), 1);
  EXPECT_FLOAT_EQ(cubic_weight(1), 0);
  EXPECT_FLOAT_EQ(cubic_weight(-1.5f), 4 - 12 + 11.25f - 3.375f);
  EXPECT_FLOAT_EQ(cubic_weight(2), 0);
  Dib d = make(5, 5, 24);
  fill(d, {80, 80, 80});
  ASSERT_EQ(dib_resize(&d, 13, 11, 2), 1);
  for (int r = 0; r < 11; ++r)
    for (int x = 0; x < 13; ++x) {
      // weights sum to 1 in single precision; the truncation may lose one level
      ASSERT_NEAR(bgr(d, x, r).g, 80, 1) << x << "," << r;
      // Equal channels must stay equal, even where rounding costs a level.
      ASSERT_EQ(bgr(d, x, r).g, bgr(d, x, r).r);
    }
}

TEST(Geometry, ResizeDeepAndIndexed) {
  Dib d = make(4, 4, 48);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) {
      // A 48-bit pixel takes 6 bytes; the blue sample is set to 0x1234, low byte first.
      std::uint8_t* p = view(d).row(r) + 6 * x;
      p[0] = 0x34, p[1] = 0x12;
    }
  ASSERT_EQ(dib_resize(&d, 7, 3, 1), 1);
  // Reads the high byte of blue in the last column and last row. A flat area must keep 0x12 there,
  // right up to the edge.
  EXPECT_EQ(view(d).row(2)[6 * 6 + 1], 0x12);
  Dib g = make(4, 4, 1);
  for (int r = 0; r < 4; ++r)
    for (int x = 2; x < 4; ++x) set_idx(g, x, r, 1);
  ASSERT_EQ(dib_resize(&g, 8, 8, 1), 1);
  EXPECT_EQ(idx(g, 0, 0), 0u);
  EXPECT_EQ(idx(g, 7, 7), 1u);
}

TEST(Geometry, FlipHorizontal) {
  Dib d16 = make(2, 2, 24);
  // Only the header is changed, to a depth that the flip has to refuse.
  d16.header()->biBitCount = 16;
  EXPECT_EQ(dib_flip_horizontal(&d16), 0);
  for (unsigned bits : {1u, 4u, 8u, 24u, 32u, 48u}) {
    Dib d = make(5, 3, bits);
    noise(d, bits);
    const auto before = bytes(d);
    DibView v = view(d);
    const int bpp = bits >= 8 ? static_cast<int>(bits / 8) : 0;
    // Copies the first pixel of row 1 before the flip. Below 8 bits a pixel is no whole byte, bpp
    // is 0, and the copy is not compared.
    std::vector<std::uint8_t> first(v.row(1), v.row(1) + std::max(bpp, 1));
    ASSERT_EQ(dib_flip_horizontal(&d), 1);
    if (bpp) {
      // With a width of 5, column 0 must land in column 4. The view was taken before the flip, so
      // this also relies on the rows staying in the same block.
      EXPECT_EQ(std::vector<std::uint8_t>(v.row(1) + 4 * bpp, v.row(1) + 5 * bpp), first) << bits;
    }
    ASSERT_EQ(dib_flip_horizontal(&d), 1);
    // pixels come back; padding bits past the width are not pixels
    Dib back = Dib::adopt(std::malloc(before.size()), before.size());
    std::memcpy(back.data(), before.data(), before.size());
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 5; ++x) {
        if (bits <= 8) EXPECT_EQ(idx(d, x, r), idx(back, x, r)) << bits;
        else EXPECT_EQ(0, std::memcmp(view(d).row(r) + bpp * x, view(back).row(r) + bpp * x, bpp)) << bits;
      }
  }
}

TEST(Geometry, FlipVerticalTwiceRestores) {
  Dib d = make(3, 4, 30);
  noise(d, 5);
  const auto before = bytes(d);
  ASSERT_EQ(dib_flip_vertical(&d), 1);
  EXPECT_NE(bytes(d), before);
  ASSERT_EQ(dib_flip_vertical(&d), 1);
  EXPECT_EQ(bytes(d), before);
}

TEST(Geometry, CropTakesRowsFromTheTop) {
  Dib d = make(100, 100, 8);
  // The value tells where a pixel came from: column x of stored row r holds r + x, cut to 8 bits.
  for (int r = 0; r < 100; ++r)
    for (int x = 0; x < 100; ++x) set_idx(d, x, r, static_cast<unsigned>((r + x) & 0xFF));
  // Both corners are included, so columns 10 to 19 and rows 0 to 9 give 10 x 10. Row 0 from the
  // top is stored row 99, and row 9 is stored row 90.
  ASSERT_EQ(dib_crop(&d, 10, 0, 19, 9), 1);
  ASSERT_EQ(d.width(), 10);
  ASSERT_EQ(d.height(), 10);
  EXPECT_EQ(idx(d, 0, 0), static_cast<unsigned>(90 + 10));  // stored row 90, column 10
  EXPECT_EQ(idx(d, 9, 9), static_cast<unsigned>(99 + 19));
  Dib b = make(16, 2, 1);
  set_idx(b, 3, 0, 1);
  // Starts at bit 3 of a byte, so the bits must be shifted: the pixel set in column 3 has to
  // arrive in column 0.
  ASSERT_EQ(dib_crop(&b, 3, 0, 10, 1), 1);
  EXPECT_EQ(idx(b, 0, 1), 0u);
  EXPECT_EQ(idx(b, 0, 0), 1u);
  Dib e = make(10, 10, 24);
  // The last valid column is 9; a rectangle reaching 10 is refused as a whole and not trimmed.
  EXPECT_EQ(dib_crop(&e, 5, 5, 10, 9), 0);  // right edge outside
  EXPECT_EQ(e.width(), 10);
}

TEST(Geometry, OutOfMemoryLeavesTheImage) {
  Dib d = make(30, 20, 24);
  noise(d, 9);
  const auto before = bytes(d);
  // The failure stays in force for all five calls, so each must give up before it has changed a
  // byte of the picture.
  alloc::fail_after(0);
  EXPECT_EQ(dib_rotate(&d, 33.0f, 1), 0);
  EXPECT_EQ(dib_resize(&d, 10, 10, 1), 0);
  EXPECT_EQ(dib_rotate_90(&d), 0);
  EXPECT_EQ(dib_crop(&d, 0, 0, 4, 4), 0);
  EXPECT_EQ(dib_flip_horizontal(&d), 0);
  alloc::fail_after(-1);
  EXPECT_EQ(bytes(d), before);
}

TEST(Geometry, GreyRampImagesResampleLikeTheirColourTwin) {
  Dib g = make(37, 23, 8);
  // Noise goes into the pixel rows only, so the grey table stays a ramp in which index and grey
  // value are equal.
  noise(g, 21);
  Dib c = make(37, 23, 24);
  for (int r = 0; r < 23; ++r)
    for (int x = 0; x < 37; ++x) {
      const int v = static_cast<int>(idx(g, x, r));
      set_bgr(c, x, r, {v, v, v});
    }
  struct Op {
    const char* name;
    std::function<int(Dib*)> fn;
  } ops[] = {
      {"resize bilinear", [](Dib* d) { return dib_resize(d, 51, 17, 1); }},
      {"resize bicubic", [](Dib* d) { return dib_resize(d, 80, 50, 2); }},
      {"rotate bilinear", [](Dib* d) { return dib_rotate(d, 23.5f, 0); }},
      {"rotate bicubic", [](Dib* d) { return dib_rotate(d, -61.0f, 1); }},
  };
  for (const auto& op : ops) {
    Dib a = g.clone(), b = c.clone();
    ASSERT_EQ(op.fn(&a), 1);
    ASSERT_EQ(op.fn(&b), 1);
    ASSERT_EQ(a.width(), b.width());
    for (int r = 0; r < a.height(); ++r)
      for (int x = 0; x < a.width(); ++x)
        ASSERT_EQ(static_cast<int>(idx(a, x, r)), bgr(b, x, r).g) << op.name << " " << x << "," << r;
  }
}
