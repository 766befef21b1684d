// The standalone conversion, directly and through the exported names of libquilmar.so.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "camera_sdk/include/quilmar.h"
#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

namespace {

// The parameter binds to an array of exactly five characters, so a literal that is not four
// letters plus its terminator fails to compile.
constexpr std::uint32_t Cc(const char (&s)[5]) { return QUILMAR_FOURCC(s[0], s[1], s[2], s[3]); }

// Reference image for 8-bit input: method 0 in BGR order with flip 1, which puts image row 0 first
// in the buffer. The fill must equal the one used for the image under test, because whole buffers,
// padding included, are compared.
std::vector<u8> Bilinear8(int pattern, int w, int h, const std::vector<u8>& raw, int spp, u8 fill) {
  u8 t[16];
  qk::MakeBayerCellTable(t, true);
  auto out = OutputImage<u8>(w, h, spp, fill);
  qk::DemosaicM0Bgr8(pattern, t, w, h, raw.data(), out.data(), 8, spp, 1);
  return out;
}

}  // namespace

TEST(Standalone, FourccPicksThePattern) {
  const int w = 12, h = 10;
  auto raw = RandomFrame<u8>(w, h, 255, 11);
  struct Case {
    std::uint32_t fourcc;
    int pattern;
  };
  // The last two codes name no Bayer layout and are expected to give the same image as GBRG,
  // pattern 0.
  const Case cases[] = {{Cc("GBRG"), 0}, {Cc("RGGB"), 1}, {Cc("BGGR"), 2}, {Cc("GRBG"), 3}, {Cc("ABCD"), 0}, {0, 0}};
  for (const Case& c : cases) {
    auto out = OutputImage<u8>(w, h, 3, 0);
    qk::DeBayerV2Helper(c.fourcc, w, h, raw.data(), out.data(), 8, 24);
    EXPECT_EQ(out, Bilinear8(c.pattern, w, h, raw, 3, 0)) << std::hex << c.fourcc;
  }
}

TEST(Standalone, DepthAndOutputCombinations) {
  const int w = 10, h = 8;
  auto raw8 = RandomFrame<u8>(w, h, 255, 12);
  auto raw12 = RandomFrame<u16>(w, h, 4095, 13);
  // Unsupported combinations leave the output as it was.
  struct Bad {
    int depth, bits;
  };
  for (Bad b : {Bad{8, 48}, Bad{8, 64}, Bad{8, 16}, Bad{12, 16}, Bad{7, 24}, Bad{17, 48}, Bad{12, 40}}) {
    // Eight bytes per pixel is the size of the largest output, 64 bits, so a combination converted
    // by mistake at up to that size writes inside the buffer and is caught by the check below.
    std::vector<u8> out(w * h * 8, 0xCD);
    const void* in = b.depth == 8 ? static_cast<const void*>(raw8.data()) : raw12.data();
    qk::DeBayerV2Helper(Cc("RGGB"), w, h, in, out.data(), b.depth, b.bits);
    for (u8 v : out) ASSERT_EQ(v, 0xCD) << b.depth << "/" << b.bits;
  }
  // 12-bit input, 24-bit output: the 16-bit result shifted right by 4.
  u8 t[16];
  qk::MakeBayerCellTable(t, true);
  auto full = OutputImage<u16>(w, h, 3, 0);
  qk::DemosaicM0Bgr16(1, t, w, h, raw12.data(), full.data(), 12, 3, 1);
  auto out = OutputImage<u8>(w, h, 3, 0);
  qk::DeBayerV2Helper(Cc("RGGB"), w, h, raw12.data(), out.data(), 12, 24);
  // Row lengths are counted in samples and come from separate functions for 8 and 16 bits, so each
  // side is indexed with its own. The loop stops at w * 3 and leaves the padding out.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) ASSERT_EQ(out[RowOf<u8>(w, 3) * y + i], full[RowOf<u16>(w, 3) * y + i] >> 4);
  // 16-bit input, 32-bit output: rows of 4 * width bytes; the fourth byte is left alone.
  auto raw16 = RandomFrame<u16>(w, h, 65535, 14);
  std::vector<u8> out32(w * h * 4, 0x77);
  qk::DeBayerV2Helper(Cc("GRBG"), w, h, raw16.data(), out32.data(), 16, 32);
  auto full16 = OutputImage<u16>(w, h, 3, 0);
  qk::DemosaicM0Bgr16(3, t, w, h, raw16.data(), full16.data(), 16, 3, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The two sides step differently: 4 bytes per pixel in unpadded rows against 3 samples per
      // pixel in padded ones. Shifting by 8 keeps the high byte of the 16-bit result.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out32[(y * w + x) * 4 + c], full16[RowOf<u16>(w, 3) * y + x * 3 + c] >> 8);
      ASSERT_EQ(out32[(y * w + x) * 4 + 3], 0x77);
    }
  // 9-bit input, 64-bit output: border means clamp to 511.
  std::vector<u16> hot(w * h, 600);
  std::vector<u16> out64(w * h * 4, 0);
  qk::DeBayerV2Helper(Cc("BGGR"), w, h, hot.data(), out64.data(), 9, 64);
  EXPECT_EQ(out64[0], 600);  // own blue sample at (0, 0)
  EXPECT_EQ(out64[1], 511);
  EXPECT_EQ(out64[2], 511);
}

// Deep input to 8-bit output goes a strip at a time: the bytes of the whole-frame 16-bit demosaic
// shifted down, on every code path, for widths around the vector step, heights across strips and
// samples within and beyond the depth.
TEST(Standalone, DeepToEightBitIsTheWholeFrameFormShifted) {
  const std::pair<int, int> kSizes[] = {{4, 4}, {5, 5}, {4, 9}, {17, 13}, {33, 21}, {130, 7}, {7, 150}, {263, 19}};
  constexpr std::uint32_t kFourcc[4] = {Cc("GBRG"), Cc("RGGB"), Cc("BGGR"), Cc("GRBG")};  // by pattern code
  u8 t[16];
  qk::MakeBayerCellTable(t, true);
  std::vector<qk::KernelPath> paths = VectorPaths();
  // The portable path is added to the list because VectorPaths leaves it out, and here the
  // expected image is built separately.
  paths.push_back(qk::KernelPath::Portable);
  std::uint32_t seed = 40;
  for (auto [w, h] : kSizes)
    for (int depth : {9, 10, 12, 14, 16})
      for (int top : {(1 << depth) - 1, 65535}) {
        auto raw = RandomFrame<u16>(w, h, top, ++seed);
        // The pattern follows the seed, which moves by one per frame, so the patterns take turns:
        // seed 41 gives 1, RGGB, and seed 42 gives 2, BGGR.
        const int pattern = static_cast<int>(seed % 4);
        const std::uint32_t fourcc = kFourcc[pattern];
        auto full = OutputImage<u16>(w, h, 3, 0);
        {
          // The inner block ends the portable override before the loop below selects the paths
          // under test.
          qk::ScopedKernelPath portable(qk::KernelPath::Portable);
          qk::DemosaicM0Bgr16(pattern, t, w, h, raw.data(), full.data(), static_cast<u8>(depth), 3, 1);
        }
        for (int spp : {3, 4}) {
          // The expected image starts from the same sentinel as the output and gets just three
          // channels per pixel, so the conversion must leave the padding and the fourth byte
          // alone.
          auto want = OutputImage<u8>(w, h, spp, 0x5A);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int c = 0; c < 3; ++c) {
                // The shift brings the depth down to 8 bits and the next line saturates: at depth
                // 12, 4095 >> 4 is 255, and a copied sample of 5000 gives 312, stored as 255.
                const unsigned v = full[RowOf<u16>(w, 3) * y + 3 * x + c] >> (depth - 8);
                want[RowOf<u8>(w, spp) * y + spp * x + c] = static_cast<u8>(v > 255 ? 255 : v);
              }
          for (qk::KernelPath p : paths) {
            qk::ScopedKernelPath path(p);
            auto out = OutputImage<u8>(w, h, spp, 0x5A);
            qk::DeBayerV2Helper(fourcc, w, h, raw.data(), out.data(), static_cast<u8>(depth), static_cast<u8>(8 * spp));
            ASSERT_TRUE(out == want) << w << "x" << h << " depth " << depth << " top " << top << " spp " << spp
                                     << " path " << qk::KernelPathName(p);
          }
        }
      }
  // Frames too small for the demosaic leave the output as it was, as 8-bit input does.
  for (auto [w, h] : {std::pair{3, 9}, std::pair{9, 2}}) {
    auto raw = RandomFrame<u16>(w, h, 4095, 7);
    auto out = OutputImage<u8>(w, h, 4, 0x5A);
    qk::DeBayerV2Helper(Cc("RGGB"), w, h, raw.data(), out.data(), 12, 32);
    for (u8 v : out) ASSERT_EQ(v, 0x5A) << w << "x" << h;
  }
}

TEST(Standalone, SamplesAboveTheDepthSaturateInEightBitOutput) {
  const int w = 6, h = 6;
  // 5000 >> 4 is 312. Saturated that is 255, while keeping just the low byte would give 56, so the
  // two outcomes are easy to tell apart.
  std::vector<u16> raw(w * h, 5000);  // "12-bit" samples beyond 4095
  auto out = OutputImage<u8>(w, h, 3, 0);
  qk::DeBayerV2Helper(Cc("RGGB"), w, h, raw.data(), out.data(), 12, 24);
  EXPECT_EQ(out[RowOf<u8>(w, 3) * 2 + 2 * 3 + 2], 255);  // own red at (2, 2)
  EXPECT_EQ(out[1], 255);                                // border mean
}

// Loads the built shared library anew for each test and looks up its two conversion entry points
// by name, so the calls go through the exported symbols and not the kernels linked into the test.
// A failed assertion in SetUp skips the test body, but TearDown still runs, hence its null check.
class ExportedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(K_BINARY_DIR) + "/bin/libquilmar.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    // dlsym returns an untyped address, so the compiler cannot check these casts. V2 and V1 must
    // be kept in step with the exported declarations by hand.
    v2_ = reinterpret_cast<V2>(dlsym(handle_, "Quilmar_deBayerV2"));
    v1_ = reinterpret_cast<V1>(dlsym(handle_, "Quilmar_deBayer"));
    ASSERT_NE(v2_, nullptr);
    ASSERT_NE(v1_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  using V2 = void (*)(std::uint32_t, std::int32_t, std::int32_t, const void*, void*, std::uint8_t, std::uint8_t);
  using V1 = void (*)(std::uint32_t, std::int32_t, std::int32_t, const void*, void*, std::uint8_t);
  void* handle_ = nullptr;
  V2 v2_ = nullptr;
  V1 v1_ = nullptr;
};

TEST_F(ExportedLibrary, ExportsOnlyTheCApi) {
  EXPECT_EQ(dlsym(handle_, "_ZN7quilmar7kernels14DemosaicM0Bgr8EiPKhiiS3_Phhhh"), nullptr);
}

TEST_F(ExportedLibrary, DemosaicThroughTheExportedName) {
  const int w = 16, h = 12;
  auto raw = RandomFrame<u8>(w, h, 255, 15);
  std::vector<u8> a(RowOf<u8>(w, 3) * h, 0), b(RowOf<u8>(w, 3) * h, 0);
  v2_(Cc("BGGR"), w, h, raw.data(), a.data(), 8, 24);
  // The older entry point has no output-bits argument; its result must equal that of the newer one
  // asked for 24 bits.
  v1_(Cc("BGGR"), w, h, raw.data(), b.data(), 8);
  EXPECT_EQ(a, Bilinear8(2, w, h, raw, 3, 0));
  EXPECT_EQ(a, b);
}

TEST_F(ExportedLibrary, GreyFrames) {
  const int w = 5, h = 2;
  // Two rows of five 12-bit samples, with 4096 just past the top of the range and 17 as the last
  // sample of row 1.
  const u16 raw12[10] = {0, 16, 4095, 4096, 255, 1000, 2000, 3000, 4000, 17};
  std::vector<u8> out(RowOf<u8>(w, 3) * h, 0xEE);
  v2_(Cc("YYYY"), w, h, raw12, out.data(), 12, 24);
  EXPECT_EQ(out[0], 0);
  // Byte 3 * x starts pixel x: pixel 1 is 16 >> 4 = 1, and pixel 4, at byte 12, is 255 >> 4 = 15.
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(out[6], 255);
  EXPECT_EQ(out[9], 255);  // 4096 >> 4 saturates
  EXPECT_EQ(out[12], 15);
  EXPECT_EQ(out[RowOf<u8>(w, 3) + 3 * 4 + 1], 1);  // 17 >> 4 on row 1
  EXPECT_EQ(out[15], 0xEE) << "padding";
  std::vector<u8> four(w * h * 4, 0xEE);
  v2_(Cc("YYYY"), w, h, raw12, four.data(), 12, 32);
  EXPECT_EQ(four[8], 255);
  // Grey conversion writes 0 to the fourth byte, unlike the Bayer conversion, which leaves it as
  // it was.
  EXPECT_EQ(four[11], 0);
  std::vector<u16> deep(w * h * 4, 0xEEEE);
  v2_(Cc("YYYY"), w, h, raw12, deep.data(), 12, 64);
  // The 64-bit output keeps the 12-bit value unshifted; the index is the third sample of pixel 2.
  EXPECT_EQ(deep[4 * 2 + 2], 4095);
  EXPECT_EQ(deep[4 * 2 + 3], 0);
  // Depth 16 is not a grey depth the conversion serves.
  std::vector<u8> none(w * h * 3, 0xEE);
  v2_(Cc("YYYY"), w, h, raw12, none.data(), 16, 24);
  for (u8 v : none) ASSERT_EQ(v, 0xEE);
  // 8-bit grey, 24 bits: three equal bytes.
  const u8 g8[4] = {9, 200, 0, 255};
  std::vector<u8> o8(RowOf<u8>(2, 3) * 2, 0);
  v2_(Cc("YYYY"), 2, 2, g8, o8.data(), 8, 24);
  EXPECT_EQ(o8[3], 200);
  EXPECT_EQ(o8[5], 200);
  // The second row begins after the padded row length, not after 6 bytes, so this reads pixel 1 of
  // row 1.
  EXPECT_EQ(o8[RowOf<u8>(2, 3) + 3], 255);
}

TEST_F(ExportedLibrary, Yuy2IsTheCamerasChromaFirstLayout) {
  // Cr Y0 Cb Y1 with neutral chroma: black and white.
  const u8 yuy2[4] = {128, 16, 128, 235};
  u8 out[6] = {};
  v2_(Cc("YUY2"), 2, 1, yuy2, out, 8, 24);
  // Luma 16 maps to 0 and luma 235 to 254, not 255; the check holds the conversion to that exact
  // value.
  const u8 expect[6] = {0, 0, 0, 254, 254, 254};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}
