/*
 * Checks dilation, erosion and what is built from them: opening, closing, gradient, distance map,
 * skeleton and the dispatcher that picks an operation by number. Cases draw simple shapes on a
 * bitmap, run an operation in place with the points of a built-in kernel, and count or probe
 * pixels. The calls answer 1 when done and 0 when refused, cancelled or out of memory. A WorkWatch
 * in scope links the running operation to a cancel flag and a progress callback without being
 * passed to the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "image/morphology.h"
#include "image/work_watch.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {
// Looks at green alone, which is enough because the callers draw in black and white only.
int count_white(Dib& d) {
  int n = 0;
  for (int r = 0; r < d.height(); ++r)
    for (int x = 0; x < d.width(); ++x) n += bgr(d, x, r).g == 255;
  return n;
}
}  // namespace

TEST(Morphology, CrossDilationGrowsPlus) {
  const KernelRecord* cross = builtin_kernel(5);
  Dib d = make(9, 9, 24);
  set_bgr(d, 4, 4, {255, 255, 255});
  ASSERT_EQ(dib_dilate_rgb(&d, cross->points, cross->count, 1), 1);
  // One pass of the cross turns a pixel into a plus of 5; the second grows it to a diamond of 1 +
  // 3 + 5 + 3 + 1 = 13.
  EXPECT_EQ(count_white(d), 5);
  EXPECT_EQ(bgr(d, 4, 5).g, 255);
  EXPECT_EQ(bgr(d, 5, 5).g, 0);
  ASSERT_EQ(dib_dilate_rgb(&d, cross->points, cross->count, 1), 1);
  EXPECT_EQ(count_white(d), 13);
}

TEST(Morphology, ErosionAtTheEdgeUsesInsidePointsOnly) {
  const KernelRecord* disc = builtin_kernel(3);
  Dib w = make(7, 5, 8);
  fill8(w, 255);
  ASSERT_EQ(dib_erode_grey(&w, disc->points, disc->count, 2), 1);
  // If points outside the picture counted as 0, the edge would darken; the white border shows they
  // are skipped.
  for (int r = 0; r < 5; ++r)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(idx(w, x, r), 255u);
  Dib d = make(5, 5, 8);
  noise(d, 8);
  const auto before = bytes(d);
  // A pass count of 0 succeeds and changes nothing.
  ASSERT_EQ(dib_erode_grey(&d, disc->points, disc->count, 0), 1);
  EXPECT_EQ(bytes(d), before);
  EXPECT_EQ(dib_erode_rgb(&d, disc->points, disc->count, 1), 0);  // an 8-bit picture
}

TEST(Morphology, RingDilationKeepsIsolatedPixel) {
  const KernelRecord* ring = builtin_kernel(21);
  Dib d = make(5, 5, 8);
  set_idx(d, 2, 2, 100);
  ASSERT_EQ(dib_dilate_grey(&d, ring->points, ring->count, 1), 1);
  EXPECT_EQ(idx(d, 2, 2), 100u);  // its ring is all 0: it keeps its value
  EXPECT_EQ(idx(d, 1, 1), 100u);
}

TEST(Morphology, OpeningWithSquare2x2) {
  const KernelRecord* sq = builtin_kernel(28);
  Dib d = make(10, 10, 8);
  set_idx(d, 1, 8, 255);  // speck
  for (int r = 3; r < 5; ++r)
    for (int x = 5; x < 7; ++x) set_idx(d, x, r, 255);  // 2 x 2 block at columns 5-6, rows 3-4
  // Erosion removes the speck because no 2 x 2 square fits in it. The block shrinks to one pixel
  // and the dilation grows it back to four, but the corner anchor moves it to columns 4-5 and rows
  // 4-5.
  ASSERT_EQ(dib_open_grey(&d, sq, 1), 1);
  EXPECT_EQ(idx(d, 1, 8), 0u);
  int n = 0;
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 10; ++x) n += idx(d, x, r) == 255u;
  EXPECT_EQ(n, 4);
  // one column to the left and one row higher in the picture
  EXPECT_EQ(idx(d, 4, 4), 255u);
  EXPECT_EQ(idx(d, 5, 5), 255u);
}

TEST(Morphology, OpenAndCloseFailWholeOrNotAtAll) {
  const KernelRecord* sq = builtin_kernel(29);
  Dib d = make(12, 12, 24);
  noise(d, 12);
  const auto before = bytes(d);
  // Opening and closing are two passes each. With either budget no half-done result may show, such
  // as an erosion without its dilation.
  for (int budget : {0, 1}) {
    alloc::fail_after(budget);
    EXPECT_EQ(dib_open_rgb(&d, sq, 1), 0);
    EXPECT_EQ(dib_close_rgb(&d, sq, 1), 0);
    alloc::fail_after(-1);
    EXPECT_EQ(bytes(d), before);
  }
}

TEST(Morphology, ThresholdPercent) {
  Dib d = grey({{127, 128, 0, 255}});
  // Half of 255 is 127.5, so 127 falls to 0 and 128 rises to 255.
  ASSERT_EQ(dib_threshold_percent(&d, 50), 1);
  EXPECT_EQ(idx(d, 0, 0), 0u);
  EXPECT_EQ(idx(d, 1, 0), 255u);
  EXPECT_EQ(idx(d, 3, 0), 255u);
}

TEST(Morphology, DistanceMap) {
  Dib all = make(100, 3, 8);
  fill8(all, 255);
  ASSERT_EQ(dib_distance_map(&all, 50), 1);
  EXPECT_EQ(idx(all, 0, 1), 110u);  // row value 11 at the left edge
  // The map grows by 10 for each pixel of distance, so the middle of a row 100 wide would pass 255
  // and is held there.
  EXPECT_EQ(idx(all, 50, 1), 255u);

  Dib d = make(16, 16, 8);
  fill8(d, 255);
  for (int r = 0; r < 16; ++r) set_idx(d, 8, r, 0);  // background column
  ASSERT_EQ(dib_distance_map(&d, 50), 1);
  EXPECT_EQ(idx(d, 8, 5), 0u);
  EXPECT_EQ(idx(d, 7, 5), 10u);
  EXPECT_EQ(idx(d, 9, 5), 10u);
  EXPECT_EQ(idx(d, 6, 5), 20u);
  EXPECT_EQ(idx(d, 10, 0), 20u);  // top and bottom edges are no background
}

TEST(Morphology, SkeletonOfALineIsTheLine) {
  Dib d = make(12, 12, 8);
  for (int x = 2; x <= 9; ++x) set_idx(d, x, 6, 255);
  const auto before = bytes(d);
  ASSERT_EQ(dib_skeleton(&d, 50), 1);
  EXPECT_EQ(bytes(d), before);

  // A bar three pixels high thins to its middle row.
  Dib bar = make(20, 12, 8);
  for (int r = 5; r <= 7; ++r)
    for (int x = 3; x <= 16; ++x) set_idx(bar, x, r, 255);
  ASSERT_EQ(dib_skeleton(&bar, 50), 1);
  int n = 0;
  for (int r = 0; r < 12; ++r)
    for (int x = 0; x < 20; ++x) n += idx(bar, x, r) == 255u;
  // The bar spans columns 3 to 16, so one pixel per column gives at most 14. Its ends may wear
  // away, which is why only columns 5 to 14 are checked for the middle row.
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 14);
  for (int x = 5; x <= 14; ++x) EXPECT_EQ(idx(bar, x, 6), 255u) << x;
  Dib keep = make(8, 8, 8);
  fill8(keep, 200);
  alloc::fail_after(0);
  EXPECT_EQ(dib_skeleton(&keep, 50), 0);
  alloc::fail_after(-1);
  EXPECT_EQ(idx(keep, 3, 3), 200u);  // nothing applied when the snapshot fails
}

TEST(Morphology, GradientIsDilationMinusErosion) {
  Dib d = make(7, 7, 8);
  fill8(d, 10);
  set_idx(d, 3, 3, 90);
  ASSERT_EQ(dib_morph_gradient(&d, builtin_kernel(29)), 1);
  // The neighbourhood holds a highest value of 90 and a lowest of 10, which gives 80. The pixel at
  // (2, 2) reaches the same peak, while the far corner sees only 10 - 10.
  EXPECT_EQ(idx(d, 3, 3), 80u);
  EXPECT_EQ(idx(d, 2, 2), 80u);
  EXPECT_EQ(idx(d, 0, 0), 0u);
  Dib w = grey({{10, 20}});
  const KernelPoint p[] = {{1, 0}};
  const std::int32_t wt[] = {0x105};  // the lowest byte, 5, counts
  ASSERT_EQ(dib_dilate_weighted(&w, p, wt, 1), 1);
  // The result is below the 20 that stood there: the pixel's own value takes no part unless a
  // point names it.
  EXPECT_EQ(idx(w, 1, 0), 15u);  // mirrored point: column 0 plus 5
  EXPECT_EQ(idx(w, 0, 0), 10u);  // no point inside: kept
}

TEST(Morphology, Dispatcher) {
  Dib g = make(6, 6, 8);
  noise(g, 6);
  const auto before = bytes(g);
  // Code 9 succeeds on 8 bits without touching a byte, and the same code is refused on 24 bits
  // below.
  EXPECT_EQ(dib_morphology(&g, 8, 1, 10, 0, 0, 9, 50), 1);
  EXPECT_EQ(bytes(g), before);
  Dib c = make(6, 6, 24);
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 0, 0, 9, 50), 0);
  // Code 6 is refused on 24 bits but runs on 8 bits in the last call. The next lines try values
  // out of range, 7 for the fifth argument and 3 for the sixth, and then a depth of 16.
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 0, 0, 6, 50), 0);
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 7, 0, 0, 50), 0);
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 0, 3, 4, 50), 0);
  EXPECT_EQ(dib_morphology(&c, 16, 1, 10, 0, 0, 0, 50), 0);
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 3, 0, 1, 50), 1);
  EXPECT_EQ(dib_morphology(&c, 24, 1, 10, 0, 2, 4, 50), 1);
  EXPECT_EQ(dib_morphology(&g, 8, 1, 10, 0, 1, 6, 50), 1);
}

// Long morphology on a worker stops at the next row once Cancel is set; the passes also tell how far
// they are, opening and closing as two halves of one bar.
TEST(Morphology, WatchedWorkStopsOnCancel) {
  const KernelRecord* disc = builtin_kernel(3);
  std::atomic<int> cancel{0};
  std::vector<int> seen;
  {
    // The watch lives only inside these braces, so it is gone before the second one is set up.
    const WorkWatch watch(&cancel, [&](int percent) { seen.push_back(percent); });
    Dib d = make(40, 30, 24);
    ASSERT_EQ(dib_open_rgb(&d, disc, 2), 1);
  }
  ASSERT_FALSE(seen.empty());
  // If the second pass of the opening reported from 0 again, the sequence would drop and no longer
  // be sorted.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.back(), 99);
  cancel = 1;
  // The flag is already set when the runs below start, and a watch without a callback must still
  // stop them.
  const WorkWatch watch(&cancel, nullptr);
  const std::function<int(Dib*)> runs[] = {
      [&](Dib* d) { return dib_dilate_grey(d, disc->points, disc->count, 3); },
      [&](Dib* d) { return dib_close_grey(d, disc, 1); },
      [](Dib* d) { return dib_distance_map(d, 50); },
      [](Dib* d) { return dib_skeleton(d, 50); },
  };
  for (const auto& run : runs) {
    Dib d = make(40, 30, 8);
    fill8(d, 255);
    EXPECT_EQ(run(&d), 0);
  }
}
