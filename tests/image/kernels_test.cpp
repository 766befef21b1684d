/*
 * Checks the built-in convolution kernels and the filters built around them: convolution, Sobel,
 * Roberts and rectangle copy. The picture cases build a small bitmap with the fixture helpers, run
 * one call on it and compare single pixels by column and stored row, where row 0 is the bottom of
 * the picture. The filters work in place and answer 1 or 0; the copy returns a new picture, empty
 * when refused. The last case holds a failed call to leaving the bytes as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "image/kernels.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

TEST(Kernels, BuiltInTableNamesCountsSumsAndOffsets) {
  struct Row {
    const char16_t* name;
    int offset, sum, count;
  } rows[] = {
#include "tests/image/kernel_table_expect.inc"
  };
  // The loop below indexes 48 rows, so a list of any other length has to stop the test here.
  ASSERT_EQ(std::size(rows), 48u);
  for (unsigned i = 0; i < 48; ++i) {
    // Rows 0 to 44 come from the numbered table; rows 45, 46 and 47 ask for the Gauss kernels of
    // size 3, 5 and 7, for example 3 + 2 * (47 - 45) = 7.
    const KernelRecord* k = i < 45 ? builtin_kernel(i) : builtin_gauss_kernel(3 + 2 * static_cast<int>(i - 45));
    ASSERT_NE(k, nullptr) << i;
    EXPECT_EQ(std::u16string(k->name), std::u16string(rows[i].name)) << i;
    EXPECT_EQ(k->count, rows[i].count) << i;
    EXPECT_EQ(k->offset, rows[i].offset) << i;
    int sum = 0;
    for (int p = 0; p < k->count; ++p) sum += k->weights[p];
    EXPECT_EQ(sum, rows[i].sum) << i;
    EXPECT_TRUE(kernel_is_valid(*k)) << i;
  }
  EXPECT_EQ(builtin_kernel(45), nullptr);
  const KernelRecord* sq = builtin_kernel(28);  // anchor top-left: points go right and down
  EXPECT_EQ(sq->points[3].dx, 1);
  EXPECT_EQ(sq->points[3].dy, -1);
  const KernelRecord* sc = builtin_kernel(27);
  EXPECT_EQ(sc->points[0].dx, -1);  // -1 at the top-left cell: one column left, one row up
  EXPECT_EQ(sc->points[0].dy, 1);
  EXPECT_EQ(sc->weights[0], -1);
}

TEST(Kernels, ConvolutionCases) {
  // lopass 3x3 leaves out its centre: 7 x 10 + 17 = 87 / 8 = 10.
  Dib d = grey({{10, 10, 10}, {10, 99, 10}, {10, 10, 17}});
  ASSERT_EQ(dib_convolve(&d, builtin_kernel(18), 1, 10), 1);
  EXPECT_EQ(idx(d, 1, 1), 10u);
  EXPECT_EQ(idx(d, 2, 2), 17u);  // border keeps its value

  Dib flat = make(6, 6, 24);
  fill(flat, {77, 77, 77});
  Dib lap = flat.clone(), scu = flat.clone();
  ASSERT_EQ(dib_convolve(&lap, builtin_kernel(15), 1, 10), 1);
  EXPECT_EQ(bgr(lap, 2, 3), (Bgr{0, 0, 0}));
  // On a flat picture the sculpt weights cancel, 77 - 77, and only the offset of 128 is left.
  ASSERT_EQ(dib_convolve(&scu, builtin_kernel(27), 1, 10), 1);
  // Columns and rows 1 to 4 are the places where a 3 x 3 kernel fits whole into 6 x 6; the corner
  // outside them keeps 77.
  for (int r = 1; r < 5; ++r)
    for (int x = 1; x < 5; ++x) EXPECT_EQ(bgr(scu, x, r), (Bgr{128, 128, 128}));
  EXPECT_EQ(bgr(scu, 0, 0), (Bgr{77, 77, 77}));

  // sculpt = lower-right minus upper-left plus 128, per channel
  Dib s = grey({{0, 0, 50}, {0, 0, 0}, {20, 0, 0}});  // bottom row first: (2,0) lower right, (0,2) upper left
  ASSERT_EQ(dib_convolve(&s, builtin_kernel(27), 1, 10), 1);
  EXPECT_EQ(idx(s, 1, 1), 128u + 50 - 20);

  // a dark centre under laplace clamps to 0; strength moves toward the input
  Dib dark = grey({{50, 50, 50}, {50, 10, 50}, {50, 50, 50}});
  Dib half = dark.clone(), none = dark.clone(), zero = dark.clone();
  ASSERT_EQ(dib_convolve(&dark, builtin_kernel(15), 1, 10), 1);
  EXPECT_EQ(idx(dark, 1, 1), 0u);
  ASSERT_EQ(dib_convolve(&half, builtin_kernel(19), 1, 5), 1);  // lopass 5x5 does not fit: unchanged
  EXPECT_EQ(idx(half, 1, 1), 10u);
  ASSERT_EQ(dib_convolve(&none, builtin_kernel(18), 1, 5), 1);
  // Strength counts in tenths: the eight neighbours average 50, and 5 tenths of the way from 10 to
  // 50 is 30.
  EXPECT_EQ(idx(none, 1, 1), 10u + (50 - 10) * 5 / 10);
  ASSERT_EQ(dib_convolve(&zero, builtin_kernel(27), 1, 0), 1);  // strength 0: input plus offset
  EXPECT_EQ(idx(zero, 1, 1), 138u);

  Dib p = grey({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const auto before = bytes(p);
  // A third argument of 0 is not an error: the call answers 1 and changes nothing.
  ASSERT_EQ(dib_convolve(&p, builtin_kernel(18), 0, 10), 1);
  EXPECT_EQ(bytes(p), before);
}

TEST(Kernels, RefusesKernelsThatReachOutsideTheirRectangle) {
  const KernelPoint pts[] = {{0, 0}, {5, 0}};
  const std::int32_t w[] = {1, 1};
  // The second point lies five columns from the anchor, more than a rectangle 3 wide can hold.
  // dib_convolve refuses such a record by itself.
  const KernelRecord bad{3, 3, 1, 1, 2, 0, pts, u"bad", w};
  Dib d = make(10, 10, 8);
  EXPECT_FALSE(kernel_is_valid(bad));
  EXPECT_EQ(dib_convolve(&d, &bad, 1, 10), 0);
  // Here the points fit, so the weights alone cause the refusal: they add up to 2^31, one more
  // than a signed 32-bit value holds.
  const std::int32_t big[] = {0x7FFFFFFF, 1};
  const KernelPoint ok[] = {{0, 0}, {1, 0}};
  const KernelRecord huge{3, 3, 1, 1, 2, 0, ok, u"huge", big};
  EXPECT_FALSE(kernel_is_valid(huge));
}

TEST(Kernels, SobelStepAndBorders) {
  Dib d = make(8, 6, 8);
  for (int r = 0; r < 6; ++r)
    for (int x = 4; x < 8; ++x) set_idx(d, x, r, 255);
  ASSERT_EQ(dib_sobel_edge(&d), 1);
  // The step lies between columns 3 and 4, so both see it and saturate; columns 1 and 6 have equal
  // neighbours on both sides and give 0.
  EXPECT_EQ(idx(d, 3, 2), 255u);
  EXPECT_EQ(idx(d, 4, 2), 255u);
  EXPECT_EQ(idx(d, 1, 2), 0u);
  EXPECT_EQ(idx(d, 6, 2), 0u);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(idx(d, x, 5), idx(d, x, 4)) << x;
    EXPECT_EQ(idx(d, x, 0), idx(d, x, 1)) << x;
  }
  EXPECT_EQ(idx(d, 0, 3), idx(d, 1, 3));
  // A 2 x 2 picture has no pixel with a full 3 x 3 neighbourhood, yet the call still counts as
  // done.
  Dib tiny = make(2, 2, 8);
  EXPECT_EQ(dib_sobel_edge(&tiny), 1);
}

TEST(Kernels, RobertsSaturates) {
  // P(x, r) - P(x+1, r-1) and P(x, r-1) - P(x+1, r) both 255
  Dib d = grey({{255, 0}, {255, 0}});
  // Only blue has an edge here, so a green of 0 afterwards shows that the channels do not mix.
  Dib c = make(2, 2, 24);
  set_bgr(c, 0, 1, {255, 0, 0});
  set_bgr(c, 0, 0, {255, 0, 0});
  ASSERT_EQ(dib_roberts_edge(&d), 1);
  EXPECT_EQ(idx(d, 0, 1), 255u);
  EXPECT_EQ(idx(d, 1, 1), 255u);  // last pixel takes its left neighbour
  EXPECT_EQ(idx(d, 0, 0), 255u);  // row 0 takes row 1
  ASSERT_EQ(dib_roberts_edge(&c), 1);
  EXPECT_EQ(bgr(c, 0, 1).b, 255);
  EXPECT_EQ(bgr(c, 0, 1).g, 0);
}

TEST(Kernels, CopyRect) {
  Dib b = make(16, 4, 1);
  set_idx(b, 3, 3, 1);  // top row of the picture, column 3
  Dib r = dib_copy_rect(&b, 3, 0, 5, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.width(), 5);
  EXPECT_EQ(r.header()->biSizeImage, 0u);
  // The pixel was at column 3 of the top row and is now at column 0, the highest bit of the byte.
  // The top row of a copy two rows high is stored row 1.
  EXPECT_EQ(view(r).row(1)[0] & 0x80, 0x80);
  Dib c = make(10, 10, 24);
  set_bgr(c, 4, 7, {1, 2, 3});  // picture row 2 from the top
  Dib cr = dib_copy_rect(&c, 4, 2, 3, 3);
  ASSERT_TRUE(cr);
  EXPECT_EQ(bgr(cr, 0, 2), (Bgr{1, 2, 3}));
  // 8 + 3 = 11 goes past the width of 10: the rectangle is refused, not clipped.
  EXPECT_FALSE(dib_copy_rect(&c, 8, 0, 3, 3));
  Dib deep = make(4, 4, 48);
  EXPECT_FALSE(dib_copy_rect(&deep, 0, 0, 1, 1));
}

TEST(Kernels, OutOfMemoryLeavesPicture) {
  Dib d = make(9, 9, 24);
  noise(d, 4);
  const auto before = bytes(d);
  // The convolution asks for two passes and is stopped with a budget of 1, the edge filters with
  // 0; -1 lifts the limit before the bytes are compared.
  alloc::fail_after(1);
  EXPECT_EQ(dib_convolve(&d, builtin_kernel(6), 2, 10), 0);
  alloc::fail_after(0);
  EXPECT_EQ(dib_sobel_edge(&d), 0);
  EXPECT_EQ(dib_roberts_edge(&d), 0);
  alloc::fail_after(-1);
  EXPECT_EQ(bytes(d), before);
}
