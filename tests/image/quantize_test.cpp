#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "image/quantize.h"
#include "image/work_watch.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {
// Left half one colour, right half another.
Dib two_colours(int w, int h) {
  Dib d = make(w, h, 24);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) set_bgr(d, x, r, x < w / 2 ? Bgr{200, 30, 10} : Bgr{10, 220, 240});
  return d;
}
}  // namespace

TEST(Quantize, RefusalsAndExpansion) {
  Dib d = make(4, 4, 24);
  noise(d, 1);
  const auto before = bytes(d);
  EXPECT_EQ(dib_color_quantize(&d, 24), 0);
  EXPECT_EQ(dib_color_quantize(&d, 2), 0);
  EXPECT_EQ(dib_color_quantize(nullptr, 8), 0);
  EXPECT_EQ(bytes(d), before);
  Dib g = make(3, 2, 8);
  set_idx(g, 1, 1, 77);
  ASSERT_EQ(dib_color_quantize(&g, 24), 1);
  EXPECT_EQ(g.bit_count(), 24u);
  EXPECT_EQ(g.header()->biClrUsed, 0u);
  EXPECT_EQ(bgr(g, 1, 1), (Bgr{77, 77, 77}));
  Dib q = make(2, 2, 32);
  EXPECT_EQ(dib_color_quantize(&q, 8), 0);
}

TEST(Quantize, TablesAndPacking) {
  for (int bits : {1, 4, 8}) {
    Dib d = two_colours(64, 64);
    ASSERT_EQ(dib_color_quantize(&d, bits), 1) << bits;
    ASSERT_EQ(d.bit_count(), static_cast<unsigned>(bits));
    EXPECT_EQ(d.header()->biClrUsed, 1u << bits);
    DibView v = view(d);
    EXPECT_EQ(v.entries, 1u << bits);
    // Each half maps to an entry close to its colour; the two halves to different entries.
    const unsigned a = idx(d, 0, 0), b = idx(d, 63, 63);
    EXPECT_NE(a, b) << bits;
    EXPECT_NEAR(v.table[a].rgbBlue, 200, 40) << bits;
    EXPECT_NEAR(v.table[b].rgbRed, 240, 40) << bits;
    if (bits == 4) {
      // two pixels per byte, the left pixel in the high nibble
      const std::uint8_t byte = v.row(0)[31];
      EXPECT_EQ(byte >> 4, static_cast<int>(idx(d, 62, 0)));
      EXPECT_EQ(byte & 0x0F, static_cast<int>(idx(d, 63, 0)));
    }
  }
}

TEST(Quantize, SmallPictureLearnsWithoutDividingByZero) {
  Dib d = two_colours(4, 3);  // far fewer than 100 samples
  ASSERT_EQ(dib_color_quantize(&d, 8), 1);
  EXPECT_EQ(d.bit_count(), 8u);
}

TEST(Quantize, OneBitNetworkMovesOnlyTheWinner) {
  NeuQuant nq(2);
  EXPECT_EQ(nq.network[1][0], 2048);
  std::uint8_t stream[3 * 10 * 3];
  std::memset(stream, 100, sizeof stream);  // grey 100 (1600 scaled) is nearer neuron 1
  neuquant_learn(nq, stream, sizeof stream);
  EXPECT_LT(nq.network[1][1], 2048);
  EXPECT_GE(nq.network[1][1], 1600);
  EXPECT_EQ(nq.network[0][1], 0);  // radius 0 from the start: the other neuron stays
}

TEST(Quantize, SearchFindsNearestEntry) {
  NeuQuant nq(16);
  for (int i = 0; i < 16; ++i) nq.network[i][0] = nq.network[i][1] = nq.network[i][2] = 255 - 17 * i;
  for (int i = 0; i < 16; ++i) nq.network[i][3] = i;
  neuquant_build_index(nq);
  EXPECT_EQ(neuquant_search(nq, 0, 0, 0), 15);
  EXPECT_EQ(neuquant_search(nq, 255, 255, 255), 0);
  EXPECT_EQ(neuquant_search(nq, 120, 118, 121), 8);  // 119
}

TEST(Quantize, OutOfMemoryChangesNothing) {
  Dib g = make(8, 8, 8);
  noise(g, 3);
  const auto before = bytes(g);
  for (int budget : {0, 1}) {
    alloc::fail_after(budget);  // the expansion, then the result
    EXPECT_EQ(dib_color_quantize(&g, 4), 0);
    alloc::fail_after(-1);
    EXPECT_EQ(bytes(g), before) << budget;
  }
}

// Under a work watch the quantizer moves the bar through learning and mapping, and a Cancel stops it
// with the picture as it was.
TEST(Quantize, FollowsTheWorkWatch) {
  Dib d = make(64, 48, 24);
  noise(d, 3);
  const auto before = bytes(d);
  std::atomic<int> cancel{0};
  std::vector<int> seen;
  {
    const WorkWatch watch(&cancel, [&](int percent) { seen.push_back(percent); });
    ASSERT_EQ(dib_color_quantize(&d, 8), 1);
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.back(), 99);

  Dib e = make(64, 48, 24);
  noise(e, 3);
  cancel.store(1);
  const WorkWatch watch(&cancel, {});
  EXPECT_EQ(dib_color_quantize(&e, 8), 0);
  EXPECT_EQ(e.bit_count(), 24u);
  EXPECT_EQ(bytes(e), before);
}
