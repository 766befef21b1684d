// Flip and rotate, Gaussian blur and unsharp mask.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

namespace {

// A w x h image of b bytes per pixel with 4-byte rows, as an OpenCV header on the same bytes.
cv::Mat AsMat(std::vector<u8>& buf, int w, int h, int b) {
  return cv::Mat(h, w, CV_8UC(b), buf.data(), qk::RowSamples8(w, b));
}

}  // namespace

TEST(FlipRotate, MatchOpenCvForEveryPixelSize) {
  for (int b : {1, 3, 4})
    for (auto [w, h] : {std::pair{5, 4}, std::pair{6, 7}, std::pair{13, 9}, std::pair{1, 3}}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " b" << b);
      const std::size_t big = qk::RowSamples8(w > h ? w : h, b) * (w > h ? w : h);
      auto src = RandomFrame<u8>(static_cast<int>(big), 1, 255, w * 31 + h + b);
      cv::Mat ref = AsMat(src, w, h, b).clone();
      struct Op {
        int kind;
        int cv;
      };  // kind: flip flags, or -1/-2/-3 for 90/180/270
      for (Op op : {Op{1, 1}, Op{2, 0}, Op{3, -1}, Op{-1, cv::ROTATE_90_COUNTERCLOCKWISE}, Op{-2, cv::ROTATE_180},
                    Op{-3, cv::ROTATE_90_CLOCKWISE}}) {
        auto img = src;
        std::vector<u8> scratch(big);
        cv::Mat expect;
        int ow = w, oh = h;
        if (op.kind > 0) {
          qk::Flip8(op.kind, w, h, img.data(), b);
          cv::flip(ref, expect, op.cv);
        } else {
          if (op.kind == -1) qk::Rotate90of8(img.data(), scratch.data(), w, h, b);
          if (op.kind == -2) qk::Rotate180of8(img.data(), w, h, b);
          if (op.kind == -3) qk::Rotate270of8(img.data(), scratch.data(), w, h, b);
          cv::rotate(ref, expect, op.cv);
          if (op.kind != -2) std::swap(ow, oh);
        }
        cv::Mat got = AsMat(img, ow, oh, b);
        ASSERT_EQ(cv::norm(got, expect, cv::NORM_INF), 0) << "op " << op.kind;
      }
    }
}

TEST(FlipRotate, WorkedPositionsAndRoundTrips) {
  // 5 x 4, 3 bytes per pixel: after 90 degrees (4 wide, stride 12) source (0, 0) is at column 0 of row
  // 4 and (4, 0) at column 0 of row 0; after 270 source (0, 0) is at column 3 of row 0.
  const int w = 5, h = 4;
  std::vector<u8> img(qk::RowSamples8(w, 3) * h + 64, 0), scratch(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[qk::RowSamples8(w, 3) * y + x * 3] = static_cast<u8>(1 + x + 10 * y);
  const auto orig = img;
  qk::Rotate90of8(img.data(), scratch.data(), w, h, 3);
  EXPECT_EQ(img[12 * 4 + 0], 1);
  EXPECT_EQ(img[12 * 0 + 0], 5);
  qk::Rotate270of8(img.data(), scratch.data(), h, w, 3);
  for (int y = 0; y < h; ++y)  // pixels only: row-end bytes keep what the buffer held
    for (int i = 0; i < 3 * w; ++i) ASSERT_EQ(img[qk::RowSamples8(w, 3) * y + i], orig[qk::RowSamples8(w, 3) * y + i]);
  qk::Rotate270of8(img.data(), scratch.data(), w, h, 3);
  EXPECT_EQ(img[3 * 3], 1);
  // 16-bit, four samples per pixel: two half turns give the image back, a mirror swaps whole pixels.
  auto i16 = RandomFrame<u16>(6 * 4 * 7, 1, 65535, 31);
  const auto o16 = i16;
  qk::Rotate180of16(i16.data(), 6, 7, 4);
  qk::Rotate180of16(i16.data(), 6, 7, 4);
  EXPECT_EQ(i16, o16);
  qk::Flip16(1, 6, 7, i16.data(), 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(i16[5 * 4 + c], o16[c]);
}

TEST(GaussianKernel, WeightsMatchTheTableAndOpenCv) {
  double w[21];
  qk::PL_GaussianKernel(w, 5);
  const double five[5] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w[i], five[i]);
  qk::PL_GaussianKernel(w, 9);
  const double nine[9] = {0.014839, 0.049817, 0.118323, 0.198829, 0.236384, 0.198829, 0.118323, 0.049817, 0.014839};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(w[i], nine[i], 1e-6);
  qk::PL_GaussianKernel(w, 21);
  EXPECT_NEAR(w[10], 0.114282, 1e-6);
  EXPECT_NEAR(w[0], 0.001929, 1e-6);
  for (int n = 1; n <= 21; n += 2) {
    if (n == 9) continue;  // OpenCV keeps its own table there
    qk::PL_GaussianKernel(w, n);
    cv::Mat k = cv::getGaussianKernel(n, 0, CV_64F);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], k.at<double>(i), 1e-12) << n << ":" << i;
  }
}

TEST(GaussianBlur, EdgesRenormaliseAndUniformStaysUniform) {
  // Radius 1 on the row 0, 0, 100: the right edge gives (0.25*0 + 0.5*100) / 0.75 = 66.67 -> 67.
  std::vector<u8> row = {0, 0, 100, 0}, tmp(4), out(4);
  qk::GaussianBlur8(row.data(), out.data(), tmp.data(), 1, 3, 1, 3);
  EXPECT_EQ(out[2], 67);
  for (int n : {1, 3, 7, 21})
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{40, 25}}) {
      std::vector<u16> img(qk::RowSamples16(w, 3) * h, 1234), t(img.size()), d(img.size(), 0);
      qk::GaussianBlurRgb16(img.data(), d.data(), t.data(), 3, w, h, n);
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i) ASSERT_EQ(d[qk::RowSamples16(w, 3) * y + i], 1234) << n;
    }
}

TEST(UnsharpMask, RuleTable) {
  struct Case {
    int v, blurred, strength, threshold, expect;
  };
  const Case cases[] = {{100, 90, 100, 0, 110},   {90, 100, 100, 0, 80}, {250, 200, 500, 0, 255},
                        {5, 60, 500, 0, 0},       {93, 100, 37, 0, 91},  {110, 100, 100, 10, 110},
                        {111, 100, 100, 10, 122}, {0, 255, 500, 255, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(qk::UnsharpSample(c.v, c.blurred, c.strength, c.threshold, 255), c.expect)
        << c.v << " " << c.blurred << " " << c.strength;
}

TEST(UnsharpMask, KeepsTheFourthByteAndAFlatImage) {
  const int w = 9, h = 6, b = 4;
  std::vector<u8> src(qk::RowSamples8(w, b) * h), bl(src.size()), t(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<u8>(i % 4 == 3 ? 0x42 : 100);
  std::vector<u8> dst(src.size(), 0x42);
  qk::UnsharpMask8(src.data(), dst.data(), bl.data(), t.data(), b, 8, w, h, 300, 2, 0);
  EXPECT_EQ(dst, src);
  // Threshold 255 on 8-bit data lets no difference through.
  auto noisy = RandomFrame<u8>(static_cast<int>(src.size()), 1, 255, 32);
  std::vector<u8> out(noisy.size(), 0);
  qk::UnsharpMask8(noisy.data(), out.data(), bl.data(), t.data(), b, 8, w, h, 500, 3, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(out[qk::RowSamples8(w, b) * y + x * b + c], noisy[qk::RowSamples8(w, b) * y + x * b + c]);
}

// The context's turn scratch: sized by the largest of the four turned and unturned frames, kept while
// it is large enough, grown otherwise, zero-filled and usable to its end, also when large enough for
// huge pages (from 2 MiB on).
TEST(RotateScratch, SizesGrowsAndServesTheTurns) {
  struct Case {
    int w1, h1, w2, h2, b;
    std::size_t bytes;
  };
  const Case cases[] = {
      {5, 4, 3, 3, 3, 16 * 4},                                   // unturned: rows of 15 -> 16 bytes
      {7, 2, 2, 9, 1, 4 * 9},                                    // the second size decides
      {1001, 703, 640, 480, 3, qk::RowSamples8(703, 3) * 1001},  // turned decides; beyond 2 MiB
      {703, 1001, 0, 0, 4, qk::RowSamples8(1001, 4) * 703},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w1 << "x" << c.h1 << " " << c.w2 << "x" << c.h2 << " b" << c.b);
    qk::RotateScratch s;
    u8* p = qk::AllocRotateBuffer(s, c.w1, c.h1, c.w2, c.h2, static_cast<u8>(c.b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.bytes, c.bytes);
    for (std::size_t i = 0; i < s.bytes; i += 997) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(p[s.bytes - 1], 0);
    p[s.bytes - 1] = 7;
    EXPECT_EQ(qk::AllocRotateBuffer(s, 2, 2, 1, 1, 1), p);  // smaller: same buffer
    u8* q = qk::AllocRotateBuffer(s, c.w1 + 1, c.h1 + 3, 0, 0, static_cast<u8>(c.b));
    ASSERT_NE(q, nullptr);
    EXPECT_GT(s.bytes, c.bytes);
    EXPECT_EQ(q[s.bytes - 1], 0);
  }
  // A large turn through the context's scratch equals the turn through a plain buffer, 8 and 16 bits.
  const int w = 1001, h = 703;
  qk::RotateScratch s8, s16;
  // image buffers hold the turned frame too (its rows pad differently)
  const std::size_t n8 = qk::RowSamples8(h, 3) * w, n16 = qk::RowSamples16(h, 3) * w;
  ASSERT_GE(n8, qk::RowSamples8(w, 3) * h);
  ASSERT_GE(n16, qk::RowSamples16(w, 3) * h);
  auto a = RandomFrame<u8>(static_cast<int>(n8), 1, 255, 77), b = a;
  std::vector<u8> plain(n8);
  qk::Rotate90of8(a.data(), qk::AllocRotateBuffer(s8, w, h, 0, 0, 3), w, h, 3);
  qk::Rotate90of8(b.data(), plain.data(), w, h, 3);
  EXPECT_EQ(a, b);
  auto c = RandomFrame<u16>(static_cast<int>(n16), 1, 65535, 78), d = c;
  std::vector<u16> plain16(n16);
  u16* sc = qk::AllocRotateBuffer16(s16, w, h, 0, 0, 3);
  EXPECT_EQ(s16.bytes, 2 * n16);
  qk::Rotate270of16(c.data(), sc, w, h, 3);
  qk::Rotate270of16(d.data(), plain16.data(), w, h, 3);
  EXPECT_EQ(c, d);
}
