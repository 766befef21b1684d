/*
 * Checks the contrast and rank filters against values worked out by hand or by a plain second
 * implementation. The filters change the picture in place and return 1 when done and 0 when they
 * refuse, so tests that compare several filters or settings clone the source first. Global
 * mappings are tested on pictures with few levels, where the cumulative share of pixels (cdf) is
 * easy to state, and local ones on blocks laid out to show where a block begins and ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/enhance.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

TEST(Enhance, OneLevelPictureEqualisesTo255) {
  // A single level holds all pixels, so its cdf is 1, which each of the three mappings takes to
  // 255.
  for (auto fn : {dib_equalize, dib_equalize_log, dib_equalize_exp}) {
    Dib g = make(7, 5, 8);
    fill8(g, 90);
    ASSERT_EQ(fn(&g), 1);
    EXPECT_EQ(idx(g, 3, 3), 255u);
    Dib c = make(7, 5, 24);
    fill(c, {90, 90, 90});
    ASSERT_EQ(fn(&c), 1);
    EXPECT_EQ(bgr(c, 2, 2), (Bgr{255, 255, 255}));
  }
  Dib d = make(2, 2, 32);
  EXPECT_EQ(dib_equalize(&d), 0);
  EXPECT_EQ(dib_equalize(nullptr), 0);
}

TEST(Enhance, MappingsOfTwoLevels) {
  // Half the pixels at 10, half at 200: cdf(10) = 0.5.
  Dib base = make(10, 2, 8);
  fill8(base, 200);
  std::memset(view(base).row(0), 10, 10);
  struct Case {
    int (*fn)(Dib*);
    unsigned low;
  } cases[] = {
      {dib_equalize, 127},                                                           // 255 * 0.5
      {dib_equalize_log, static_cast<unsigned>(50 * std::log(1 + 163.3133 * 0.5))},  // 220
      {dib_equalize_exp, static_cast<unsigned>(std::exp(0.5 * std::log(std::exp(1.0) + 255)) - std::exp(1.0))},
  };
  // The exponential mapping takes level 10 to 13: exp(0.5 * ln(257.72)) is 16.05, less e gives
  // 13.34, cut to 13. Level 200 has cdf 1 and reaches 255 in all three.
  for (const auto& c : cases) {
    Dib g = base.clone();
    ASSERT_EQ(c.fn(&g), 1);
    EXPECT_EQ(idx(g, 0, 0), c.low);
    EXPECT_EQ(idx(g, 0, 1), 255u);
  }
  // cdf 0 maps to 0 in the exponential mapping (1 - e is limited to 0): a level below every pixel.
  Dib c = make(2, 1, 24);
  set_bgr(c, 0, 0, {100, 100, 100});
  set_bgr(c, 1, 0, {100, 5, 100});  // its green channel reads a level with no pixels
  ASSERT_EQ(dib_equalize_exp(&c), 1);
  EXPECT_EQ(bgr(c, 1, 0).g, 0);
}

TEST(Enhance, BlockGeometry) {
  // 100 x 100 with block 56 is one block; with 120 nothing changes.
  Dib a = make(100, 100, 8);
  noise(a, 1);
  Dib whole = a.clone(), local = a.clone(), big = a.clone();
  ASSERT_EQ(dib_equalize(&whole), 1);
  // The 44 pixels left over after one block of 56 form no block of their own, so the result equals
  // the global one.
  ASSERT_EQ(dib_equalize_local(&local, 56), 1);
  EXPECT_EQ(bytes(local), bytes(whole));
  ASSERT_EQ(dib_equalize_local(&big, 120), 1);
  EXPECT_EQ(bytes(big), bytes(a));
  // A block size of 0 is refused, whereas one larger than the picture counts as done and changes
  // nothing.
  EXPECT_EQ(dib_equalize_local(&big, 0), 0);
  Dib deep = make(4, 4, 48);
  EXPECT_EQ(dib_best_fit_local(&deep, 2), 1);
}

TEST(Enhance, LocalEqualisationKeepsHue) {
  Dib d = make(4, 4, 24);
  fill(d, {10, 20, 30});
  set_bgr(d, 0, 0, {0, 0, 0});
  ASSERT_EQ(dib_equalize_local(&d, 4), 1);
  const Bgr p = bgr(d, 2, 2);
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{0, 0, 0}));  // black stays black
  // 15 of 16 pixels at L = 21.3: mapped level 255; k = 255 / 21.3
  const double l = 0.587 * 20 + 0.299 * 30 + 0.114 * 10, k = 255 / l;
  // The factor k scales all channels alike, which keeps the hue. Here l is 21.85 and k about
  // 11.67, so blue becomes 116 and green 233; red would be 350 and is limited to 255.
  EXPECT_EQ(p.b, static_cast<int>(10 * k));
  EXPECT_EQ(p.g, static_cast<int>(20 * k));
  EXPECT_EQ(p.r, 255);
}

TEST(Enhance, BestFitStretchesBlocksWithRange) {
  // Left block: levels 100..199 (stretched); right block: 100..102 (too narrow, unchanged).
  Dib d = make(20, 10, 8);
  // The left block holds each level from 100 to 199 once, lowest at (0, 0) and highest at (9, 9),
  // so these corners must reach 0 and 255.
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 20; ++x) set_idx(d, x, r, static_cast<unsigned>(x < 10 ? 100 + r * 10 + x : 100 + (r + x) % 3));
  const unsigned right_before = idx(d, 15, 5);
  ASSERT_EQ(dib_best_fit_local(&d, 10), 1);
  EXPECT_EQ(idx(d, 15, 5), right_before);
  EXPECT_EQ(idx(d, 0, 0), 0u);
  EXPECT_EQ(idx(d, 9, 9), 255u);

  Dib w = make(100, 1, 8);
  // Each level from 50 to 149 holds one pixel, 1% of the picture, so the cdf rises by 0.01 per
  // level.
  for (int x = 0; x < 100; ++x) set_idx(w, x, 0, static_cast<unsigned>(50 + x));
  ASSERT_EQ(dib_best_fit(&w), 1);
  EXPECT_EQ(idx(w, 0, 0), 0u);
  EXPECT_EQ(idx(w, 99, 0), 255u);
  // low = 53 (first cdf above 0.03), high = 145 (last cdf below 0.97)
  EXPECT_EQ(idx(w, 50, 0), static_cast<unsigned>((100 - 53) * 255 / 92));
}

TEST(Enhance, RankFilterPicksElementByRank) {
  Dib d = grey({{0, 0, 0}, {0, 9, 9}, {9, 9, 9}});
  Dib lo = d.clone(), hi = d.clone();
  // The window around the centre covers the whole picture, four 0s and five 9s. Rank 50 picks
  // sorted element 50 * 8 / 100 = 4, counted from 0, which is the first 9.
  ASSERT_EQ(dib_median_rank(&d, 3, 1, 50), 1);
  EXPECT_EQ(idx(d, 1, 1), 9u);
  ASSERT_EQ(dib_median_rank(&lo, 3, 1, 0), 1);
  EXPECT_EQ(idx(lo, 1, 1), 0u);
  ASSERT_EQ(dib_median_rank(&hi, 3, 1, 100), 1);
  EXPECT_EQ(idx(hi, 1, 1), 9u);
  EXPECT_EQ(idx(hi, 0, 0), 0u);  // border keeps its value
  EXPECT_EQ(dib_median_rank(&hi, 3, 1, 101), 0);
  // 0xF0 would be negative as a signed char, so this pair shows that bytes are compared as
  // unsigned.
  EXPECT_EQ(dib_compare_bytes("\x01", "\xF0"), -1);
  EXPECT_EQ(dib_compare_bytes("\xF0", "\x01"), 1);
}

TEST(Enhance, RankFilterMatchesSortingOnNoise) {
  for (unsigned bits : {8u, 24u}) {
    for (int window : {3, 5, 7}) {
      for (int rank : {0, 30, 50, 100}) {
        Dib d = make(23, 17, bits);
        noise(d, static_cast<std::uint32_t>(window * 100 + rank));
        Dib ref = d.clone();
        ASSERT_EQ(dib_median_rank(&d, window, 2, rank), 1);
        // The same two passes by sorting every window.
        const int m = (window - 1) / 2, n = window * window, bpp = static_cast<int>(bits / 8);
        for (int pass = 0; pass < 2; ++pass) {
          // Each pass reads a frozen copy, so pixels already filtered do not feed their
          // neighbours; the second pass starts from the first one's result.
          Dib in = ref.clone();
          // Pixels nearer than m to an edge have no full window and keep their value.
          for (int r = m; r < 17 - m; ++r)
            for (int x = m; x < 23 - m; ++x)
              for (int c = 0; c < bpp; ++c) {
                std::vector<std::uint8_t> w;
                for (int dy = -m; dy <= m; ++dy)
                  for (int dx = -m; dx <= m; ++dx) w.push_back(view(in).row(r + dy)[(x + dx) * bpp + c]);
                std::sort(w.begin(), w.end());
                // The index rounds down: rank 30 in a window of 3 is 30 * 8 / 100 = 2, the third
                // smallest. Channels are ranked separately.
                view(ref).row(r)[x * bpp + c] = w[static_cast<std::size_t>(rank * (n - 1) / 100)];
              }
        }
        ASSERT_EQ(bytes(d), bytes(ref)) << bits << " " << window << " " << rank;
      }
    }
  }
}

TEST(Enhance, RankFilterOutOfMemoryLeavesPicture) {
  Dib d = make(9, 9, 8);
  noise(d, 2);
  const auto before = bytes(d);
  alloc::fail_after(1);
  EXPECT_EQ(dib_median_rank(&d, 3, 1, 50), 0);
  // Ends the forced failure, which would otherwise carry over into later allocations.
  alloc::fail_after(-1);
  EXPECT_EQ(bytes(d), before);
}
