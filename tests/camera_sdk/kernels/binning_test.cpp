// Software binning: worked cases and an out-of-place reference over every factor and mode.

#include <gtest/gtest.h>

#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

namespace {

// Out-of-place reference of the binning rule.
template <class T>
std::vector<T> Reference(const std::vector<T>& in, int w, int h, int f, bool avg, int bits, bool bayer) {
  const int wo = qk::BinnedSize(w, f), ho = qk::BinnedSize(h, f);
  // Largest value a sample of the given depth can hold: 10 bits in a 16-bit sample give 65535 >> 6
  // = 1023.
  const unsigned mx = (sizeof(T) == 1 ? 255u : 65535u) >> ((sizeof(T) == 1 ? 8 : 16) - bits);
  std::vector<T> out(static_cast<std::size_t>(wo) * ho);
  for (int y = 0; y < ho; ++y)
    for (int x = 0; x < wo; ++x) {
      unsigned s = 0;
      for (int v = 0; v < f; ++v)
        for (int u = 0; u < f; ++u) {
          // Bayer mode steps by two, so only samples of one colour are combined. With f = 2,
          // output column 3 reads columns 5 and 7; plain mode reads 6 and 7.
          const int c = bayer ? 2 * f * (x / 2) + x % 2 + 2 * u : f * x + u;
          const int r = bayer ? 2 * f * (y / 2) + y % 2 + 2 * v : f * y + v;
          s += in[static_cast<std::size_t>(r) * w + c];
        }
      // Averages drop the remainder and sums stop at mx. The largest sum, 64 samples of 65535,
      // still fits in s.
      out[static_cast<std::size_t>(y) * wo + x] = static_cast<T>(avg ? s / (f * f) : (s > mx ? mx : s));
    }
  return out;
}

}  // namespace

TEST(Binning, OutputSizes) {
  // Sizes are divided by the factor and then rounded down to even, which keeps whole Bayer cells:
  // 18 / 2 = 9 becomes 8, and 15 / 8 = 1 becomes 0.
  EXPECT_EQ(qk::BinnedSize(17, 2), 8);
  EXPECT_EQ(qk::BinnedSize(18, 2), 8);
  EXPECT_EQ(qk::BinnedSize(10, 3), 2);
  EXPECT_EQ(qk::BinnedSize(16, 8), 2);
  EXPECT_EQ(qk::BinnedSize(15, 8), 0);
}

TEST(Binning, WorkedCases) {
  // Plain factor 2: (0,0) combines (0,0), (1,0), (0,1), (1,1); the remainder of the average is dropped.
  std::vector<u8> a = {255, 255, 9, 9, 255, 254, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1};
  qk::SoftwareBinning(a.data(), 4, 4, 2, 1, 8, 0);
  // 255 + 255 + 255 + 254 = 1019, and 1019 / 4 is 254.75.
  EXPECT_EQ(a[0], 254);
  std::vector<u8> s(16, 200);
  qk::SoftwareBinning(s.data(), 4, 4, 2, 0, 8, 0);
  EXPECT_EQ(s[0], 255);
  std::vector<u16> ten(16, 1000);
  qk::SoftwareBinning(reinterpret_cast<u8*>(ten.data()), 4, 4, 2, 0, 10, 0);
  // The sum of 4000 stops at the 10-bit limit, not at that of the 16-bit sample.
  EXPECT_EQ(ten[0], 1023);
  // Bayer-preserving factor 2 on an 8 x 4 frame of distinct samples.
  std::vector<u16> b(8 * 4);
  for (int i = 0; i < 32; ++i) b[i] = static_cast<u16>(i);
  // Binning overwrites b in place, so the expected sums need a copy of the input.
  const auto orig = b;
  qk::SoftwareBinning(reinterpret_cast<u8*>(b.data()), 8, 4, 2, 0, 16, 1);
  auto at = [&](int x, int y) { return orig[y * 8 + x]; };
  // Samples 0, 2, 16 and 18 add up to 36; at 16 bits no sum here reaches the limit.
  EXPECT_EQ(b[0], at(0, 0) + at(2, 0) + at(0, 2) + at(2, 2));
  EXPECT_EQ(b[1], at(1, 0) + at(3, 0) + at(1, 2) + at(3, 2));
  EXPECT_EQ(b[2], at(4, 0) + at(6, 0) + at(4, 2) + at(6, 2));
  EXPECT_EQ(b[4], at(0, 1) + at(2, 1) + at(0, 3) + at(2, 3));  // output width 4: (0, 1)
}

TEST(Binning, RefusedFactorsAndFormats) {
  auto f = RandomFrame<u8>(32, 32, 255, 41);
  for (int factor : {0, 1, 9, 0x81}) {
    auto g = f;
    EXPECT_FALSE(qk::SoftwareBinning(g.data(), 32, 32, static_cast<u8>(factor), 0, 8, 1));
    // A refusal must leave the frame untouched.
    EXPECT_EQ(g, f);
  }
  auto g = f;  // 24-bit pixel formats are not one sample per pixel
  EXPECT_FALSE(qk::SoftwareBinning(g.data(), 8, 8, 2, 0, 24, 0));
  EXPECT_EQ(g, f);
  // Too small for the factor: nothing is written.
  g = f;
  // The factor is valid, so the call succeeds although the output width is 0.
  EXPECT_TRUE(qk::SoftwareBinning(g.data(), 15, 16, 8, 1, 8, 0));
  EXPECT_EQ(g, f);
}

TEST(Binning, InPlaceEqualsReferenceForEveryFactorAndMode) {
  std::uint32_t seed = 50;
  for (int f = 2; f <= 8; ++f)
    for (int avg : {0, 1})
      for (int bayer : {0, 1})
        for (auto [w, h] : {std::pair{53, 41}, std::pair{16 * f + 3, 4 * f}, std::pair{600, 2 * f + 1}}) {
          SCOPED_TRACE(testing::Message() << "f" << f << " avg" << avg << " bayer" << bayer << " " << w << "x" << h);
          auto in8 = RandomFrame<u8>(w, h, 255, ++seed);
          auto ref8 = Reference(in8, w, h, f, avg, 8, bayer);
          qk::SoftwareBinning(in8.data(), w, h, f, avg, 8, bayer);
          // Only the packed output at the front of the buffer is compared; what remains behind it
          // is not specified here.
          ASSERT_TRUE(std::equal(ref8.begin(), ref8.end(), in8.begin()));
          auto in12 = RandomFrame<u16>(w, h, 4095, ++seed);
          auto ref12 = Reference(in12, w, h, f, avg, 12, bayer);
          qk::SoftwareBinning(reinterpret_cast<u8*>(in12.data()), w, h, f, avg, 12, bayer);
          ASSERT_TRUE(std::equal(ref12.begin(), ref12.end(), in12.begin()));
        }
  // The named kernels are the dispatcher's.
  auto a = RandomFrame<u8>(30, 30, 255, 60), b = a;
  qk::Bin3Avg8(a.data(), 30, 30, 8, 1);
  qk::SoftwareBinning(b.data(), 30, 30, 3, 1, 8, 1);
  // Compares the whole buffers, including the samples behind the output.
  EXPECT_EQ(a, b);
}
