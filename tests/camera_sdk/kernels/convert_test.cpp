// Packed YUV conversion, region copy and Bayer restore.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

TEST(PackedYuv, TablesAndEdgeValues) {
  const auto& t = qk::Bt601();
  EXPECT_EQ(t.luma[16], 0);
  EXPECT_EQ(t.luma[235], 254);
  EXPECT_EQ(t.redCr[128], 0);
  EXPECT_EQ(t.redCr[0], -204);  // -128 * 1.596 = -204.288, truncated toward zero
  // Format 11 (Cr, Y0, Cb, Y1) and format 6 (Cb, Cr, Y of the second pixel, Y of the first).
  const u8 cycy[4] = {128, 16, 128, 235};
  const u8 ccyy[4] = {128, 128, 16, 235};
  u8 a[6], b[6];
  qk::ConvertCycyToRgb24(cycy, a, 2, 1);
  qk::ConvertCcyyToRgb24(ccyy, b, 2, 1);
  const u8 blackWhite[6] = {0, 0, 0, 254, 254, 254};
  const u8 whiteBlack[6] = {254, 254, 254, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a[i], blackWhite[i]);
    EXPECT_EQ(b[i], whiteBlack[i]);
  }
  // Sums beyond the range are clamped: saturated red chroma on white, on black.
  const u8 hot[4] = {255, 235, 128, 16};
  qk::ConvertCycyToRgb24(hot, a, 2, 1);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[4], 0);
}

TEST(PackedYuv, AgreesWithOpenCvWithinThree) {
  const int w = 64, h = 16;
  // Video-range samples: OpenCV clamps luma below 16, the tables do not.
  auto yuy2 = RandomFrame<u8>(w * 2, h, 219, 21);
  for (std::size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = static_cast<u8>(16 + (i % 2 ? yuy2[i] * 224 / 219 : yuy2[i]));
  // Standard YUY2 against OpenCV's YUY2 decoder.
  std::vector<u8> ours(w * h * 3);
  qk::ConvertYuyvToRgb24(yuy2.data(), ours.data(), w, h);
  cv::Mat in(h, w, CV_8UC2, yuy2.data()), ref;
  cv::cvtColor(in, ref, cv::COLOR_YUV2RGB_YUY2);
  // Up to three truncated table terms against rounded fixed point.
  for (int i = 0; i < w * h * 3; ++i) ASSERT_NEAR(ours[i], ref.data[i], 3) << i;
  // Format 11 is the same pair with chroma first: Cr Y0 Cb Y1 is UYVY with the chroma bytes exchanged.
  std::vector<u8> uyvy(yuy2.size());
  for (std::size_t i = 0; i < yuy2.size(); i += 4) {
    uyvy[i] = yuy2[i + 1];      // Cb
    uyvy[i + 1] = yuy2[i];      // Y0
    uyvy[i + 2] = yuy2[i + 3];  // Cr
    uyvy[i + 3] = yuy2[i + 2];  // Y1
  }
  std::vector<u8> cycy(uyvy.size());
  for (std::size_t i = 0; i < uyvy.size(); i += 4) {
    cycy[i] = uyvy[i + 2];
    cycy[i + 1] = uyvy[i + 1];
    cycy[i + 2] = uyvy[i];
    cycy[i + 3] = uyvy[i + 3];
  }
  std::vector<u8> ours11(w * h * 3);
  qk::ConvertCycyToRgb24(cycy.data(), ours11.data(), w, h);
  EXPECT_EQ(ours11, ours);
}

TEST(CopySubImage, MovesRowsAndTrailer) {
  const int w = 6, h = 5, bpp = 2;
  std::vector<u8> buf(w * h * bpp + 3);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i);
  const std::vector<u8> orig = buf;
  qk::CopySubImage(buf.data(), w, h, 3, 2, 2, 1, bpp, 3);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3 * bpp; ++i) ASSERT_EQ(buf[k * 3 * bpp + i], orig[((1 + k) * w + 2) * bpp + i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[2 * 3 * bpp + i], orig[w * h * bpp + i]);
  // The whole width from the top leaves the rows in place and only moves the trailer.
  buf = orig;
  qk::CopySubImage(buf.data(), w, h, w, 3, 0, 0, bpp, 3);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + w * 3 * bpp, orig.begin()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[w * 3 * bpp + i], orig[w * h * bpp + i]);
}

TEST(RestoreBayer, FlatFramesEdgeRowsAndSmallFrames) {
  // A flat frame: e = f = 0 and m = v, so the Q and R sites give v and the P sites 2m (clamped).
  for (int v : {0, 77, 255}) {
    std::vector<u8> src(9 * 8, static_cast<u8>(v)), dst(9 * 8, 1);
    qk::RestoreBayer8(src.data(), dst.data(), 9, 8);
    for (int r = 2; r < 6; ++r)
      for (int c = 1; c < 8; ++c) {
        const bool p = (r & 1) ? !(c & 1) : (c & 1);
        ASSERT_EQ(dst[r * 9 + c], p ? (2 * v > 255 ? 255 : 2 * v) : v) << r << "," << c;
      }
  }
  std::vector<u16> flat(8 * 7, 3000), out16(8 * 7, 0);
  qk::RestoreBayer16(flat.data(), out16.data(), 8, 7);
  EXPECT_EQ(out16[3 * 8 + 2], 4095);  // P site, clamped to 12 bits
  EXPECT_EQ(out16[3 * 8 + 3], 3000);
  const int w = 10, h = 9;
  auto src = RandomFrame<u16>(w, h, 4095, 22);
  std::vector<u16> dst(w * h);
  qk::RestoreBayer16(src.data(), dst.data(), w, h);
  auto row = [&](int r) { return std::vector<u16>(dst.begin() + r * w, dst.begin() + (r + 1) * w); };
  EXPECT_EQ(row(0), row(2));
  EXPECT_EQ(row(1), row(3));
  EXPECT_EQ(row(h - 2), row(h - 4));
  EXPECT_EQ(row(h - 1), row(h - 3));
  for (int r = 0; r < h; ++r) {
    EXPECT_EQ(dst[r * w], dst[r * w + 2]);
    EXPECT_EQ(dst[r * w + w - 1], dst[r * w + w - 3]);
  }
  for (u16 s : dst) ASSERT_LE(s, 4095);
  // Below 4 x 6 the stencil cannot fill the frame: it is handed on unchanged.
  for (auto [sw, sh] : {std::pair{4, 4}, std::pair{3, 8}, std::pair{8, 5}}) {
    auto s8 = RandomFrame<u8>(sw, sh, 255, 23);
    std::vector<u8> d8(sw * sh, 0);
    qk::RestoreBayer8(s8.data(), d8.data(), sw, sh);
    EXPECT_EQ(d8, s8) << sw << "x" << sh;
  }
}

TEST(RestoreBayer, WorkedSample) {
  // Row 2 (even), column 3 (odd): P = 2m + f - e with e, f from rows 2 and 4, both negated.
  const int w = 6, h = 6;
  std::vector<u8> src(w * h, 0);
  for (int c = 0; c < w; ++c) {
    src[2 * w + c] = static_cast<u8>(10 * c + (c == 3 ? 4 : 0));
    src[4 * w + c] = static_cast<u8>(100 + c);
  }
  std::vector<u8> dst(w * h, 0);
  qk::RestoreBayer8(src.data(), dst.data(), w, h);
  // e = -(((20 + 40) >> 1) - 34) = 4; f = -(((102 + 104) >> 1) - 103) = 0;
  // m = (34 + 40 + 103 + 104) >> 2 = 70; P = 140 + 0 - 4
  EXPECT_EQ(dst[2 * w + 3], 136);
  // Column 2 of row 2 (even, even): R = 2e + m + halve(f) with e = ((10 + 34) >> 1) - 20 = 2,
  // f = ((101 + 103) >> 1) - 102 = 0, m = (20 + 34 + 102 + 103) >> 2 = 64
  EXPECT_EQ(dst[2 * w + 2], 68);
}
