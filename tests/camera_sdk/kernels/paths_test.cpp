// Every vector code path gives the portable path's bytes, on random frames of odd sizes.

#include <gtest/gtest.h>

#include "kernel_test_util.h"

namespace qk = quilmar::kernels;
using namespace ktest;

namespace {

// The wide ones run the vector loops of every width with different tails.
const std::pair<int, int> kSizes[] = {{5, 5}, {4, 9}, {37, 23}, {101, 67}, {130, 7}, {7, 131}, {263, 9}, {66, 11}};

// Runs fn under the portable path and under each vector path and compares the results.
template <class Fn>
void ExpectSameOnEveryPath(Fn fn) {
  // The immediately called lambda bounds the life of the portable override, so it has ended before
  // the loop below sets the next path. The result is returned by value and outlives it.
  const auto ref = [&] {
    qk::ScopedKernelPath path(qk::KernelPath::Portable);
    return fn();
  }();
  // VectorPaths lists just the paths this machine can run, so where neither is available the loop
  // is empty and the test passes without comparing anything.
  for (qk::KernelPath p : VectorPaths()) {
    qk::ScopedKernelPath path(p);
    // fn runs afresh for each path, so a callable passed here has to build its own output and must
    // not advance a shared seed. Comparing inside ASSERT_TRUE keeps whole images out of the
    // failure message. A failed assertion returns from this helper alone, and the caller goes on
    // with its next case.
    ASSERT_TRUE(fn() == ref) << "path " << qk::KernelPathName(p);
  }
}

}  // namespace

TEST(KernelPaths, ChosenPathIsAvailable) {
  EXPECT_TRUE(qk::KernelPathAvailable(qk::ActiveKernelPath()));
  // ExpectSameOnEveryPath takes the portable path as its reference without asking whether it is
  // available.
  EXPECT_TRUE(qk::KernelPathAvailable(qk::KernelPath::Portable));
}

TEST(KernelPaths, DemosaicMethodsAgree) {
  // The table built with true goes to the Bgr functions and the one built with false to the Rgb
  // functions; the two must not be swapped.
  u8 bgr[16], rgb[16];
  qk::MakeBayerCellTable(bgr, true);
  qk::MakeBayerCellTable(rgb, false);
  // The seed is raised before each frame is drawn, so frames differ from case to case while a
  // rerun draws the same ones. Inserting a draw shifts the seeds of all later cases.
  std::uint32_t seed = 100;
  for (const auto& size : kSizes) {
    const int w = size.first, h = size.second;
    for (int p = 0; p < 4; ++p)
      for (int spp : {3, 4})
        for (int flip : {0, 1}) {
          // The helper's own message names just the code path; this trace adds the frame and the
          // arguments that failed.
          SCOPED_TRACE(testing::Message() << w << "x" << h << " p" << p << " spp" << spp << " flip" << flip);
          auto raw8 = RandomFrame<u8>(w, h, 255, ++seed);
          auto raw12 = RandomFrame<u16>(w, h, 4095, ++seed);
          auto raw16 = RandomFrame<u16>(w, h, 65535, ++seed);
          // Only 0 and the maximum: the largest squared chroma distances of method 3.
          auto extremes = [&](int mx) {
            // Drawing 0 or 1 and then scaling gives exactly the two end values, for instance 0 and
            // 32767.
            auto f = RandomFrame<u16>(w, h, 1, ++seed);
            for (auto& v : f) v = static_cast<u16>(v * mx);
            return f;
          };
          // Each frame is paired with its bit depth, and no sample exceeds it: 4095 is the top of
          // 12 bits, 32767 of 15. The list is evaluated from left to right, so the seeds of the
          // two extremes frames are fixed as well.
          const std::pair<int, std::vector<u16>> frames16[] = {
              {12, raw12}, {15, extremes(32767)}, {16, raw16}, {16, extremes(65535)}};
          for (int method = 0; method < 4; ++method) {
            ExpectSameOnEveryPath([&] {
              // The output is new for each run and compared whole, padding included. A vector
              // store that spills past the end of a row overwrites the sentinel and shows up as a
              // difference from the portable result.
              auto out = OutputImage<u8>(w, h, spp, 0x5A);
              // A new context for each run keeps anything method 3 might store there from reaching
              // the next path.
              qk::DemosaicM3Context ctx;
              // The colour order alternates with the method, and the 16-bit switch below uses the
              // opposite order for the same method. Together the two switches run each method once
              // with each table, without doubling the number of cases.
              switch (method) {
                case 0: qk::DemosaicM0Rgb8(p, rgb, w, h, raw8.data(), out.data(), 8, spp, flip); break;
                case 1: qk::DemosaicM1Bgr8(p, bgr, w, h, raw8.data(), out.data(), 8, spp, flip); break;
                case 2: qk::DemosaicM2Rgb8(p, rgb, w, h, raw8.data(), out.data(), 8, spp, flip); break;
                case 3: qk::DemosaicM3Bgr8(&ctx, p, bgr, w, h, raw8.data(), out.data(), spp, flip); break;
              }
              return out;
            });
            for (const auto& frame : frames16) {
              const int depth = frame.first;
              const std::vector<u16>& raw = frame.second;
              ExpectSameOnEveryPath([&] {
                auto out = OutputImage<u16>(w, h, spp, 0x5A5A);
                qk::DemosaicM3Context ctx;
                // Method 3 has no depth argument, so the depth must be in the context before the
                // call; the other methods get it as a parameter.
                ctx.bitDepth = static_cast<u8>(depth);
                switch (method) {
                  case 0: qk::DemosaicM0Bgr16(p, bgr, w, h, raw.data(), out.data(), depth, spp, flip); break;
                  case 1: qk::DemosaicM1Rgb16(p, rgb, w, h, raw.data(), out.data(), depth, spp, flip); break;
                  case 2: qk::DemosaicM2Bgr16(p, bgr, w, h, raw.data(), out.data(), depth, spp, flip); break;
                  case 3: qk::DemosaicM3Rgb16(&ctx, p, rgb, w, h, raw.data(), out.data(), spp, flip); break;
                }
                return out;
              });
            }
          }
        }
  }
}

// Byte frames below 8 bits change the clamp and the luma and chroma offsets of method 3.
TEST(KernelPaths, HomogeneityBelowEightBitsAgrees) {
  u8 bgr[16];
  qk::MakeBayerCellTable(bgr, true);
  std::uint32_t seed = 150;
  for (const auto& size : kSizes) {
    const int w = size.first, h = size.second;
    for (int p = 0; p < 4; ++p) {
      // 63 is the largest 6-bit value, so the samples stay within the depth set in the context
      // below.
      const auto raw = RandomFrame<u8>(w, h, 63, ++seed);
      ExpectSameOnEveryPath([&] {
        auto out = OutputImage<u8>(w, h, 3, 0x5A);
        qk::DemosaicM3Context ctx;
        ctx.bitDepth = 6;
        qk::DemosaicM3Bgr8(&ctx, p, bgr, w, h, raw.data(), out.data(), 3, 1);
        return out;
      });
    }
  }
}

// Frames wide enough for several accumulator chunks and the vector tails of every factor, and 16-bit
// samples at and above the bit depth (they are not masked).
TEST(KernelPaths, BinningAgrees) {
  struct Depth {
    int bits, maxValue;
  };
  // The entries {5, 255} and {10, 65535} put samples above the depth, whose largest values are 31
  // and 1023.
  const Depth depths[] = {{8, 255}, {5, 255}, {12, 4095}, {16, 65535}, {10, 65535}};
  std::vector<std::pair<int, int>> sizes;
  // Doubling and adding an odd number makes both dimensions odd, so even factors always leave a
  // remainder. The smallest frame, 5x5, becomes 13x11: factor 8 then has one whole block across
  // and five columns left over.
  for (auto [w, h] : kSizes) sizes.emplace_back(w * 2 + 3, h * 2 + 1);
  sizes.emplace_back(4133, 17);
  sizes.emplace_back(1543, 33);
  std::uint32_t seed = 200;
  for (const auto& size : sizes) {
    const int w = size.first, h = size.second;
    for (int f = 2; f <= 8; ++f)
      for (int avg : {0, 1})
        for (int bayer : {0, 1})
          for (Depth d : depths) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " f" << f << " avg" << avg << " bayer" << bayer
                                            << " bits" << d.bits << " max" << d.maxValue);
            if (d.bits <= 8) {
              const auto src = RandomFrame<u8>(w, h, d.maxValue, ++seed);
              ExpectSameOnEveryPath([&] {
                // Binning overwrites its input, so each path needs its own copy of src; otherwise
                // the second path would bin an image already binned. The whole buffer is compared,
                // including what lies beyond the smaller result.
                auto b = src;
                qk::SoftwareBinning(b.data(), w, h, f, avg, d.bits, bayer);
                return b;
              });
            } else {
              const auto src = RandomFrame<u16>(w, h, d.maxValue, ++seed);
              ExpectSameOnEveryPath([&] {
                auto b = src;
                // The buffer is passed as bytes whatever the sample size, with the width and
                // height still in samples; a depth above 8 goes with 16-bit samples.
                qk::SoftwareBinning(reinterpret_cast<u8*>(b.data()), w, h, f, avg, d.bits, bayer);
                return b;
              });
            }
          }
  }
}

TEST(KernelPaths, FlipRotateBlurShiftAgree) {
  // Besides the common sizes, heights that fill the turn's tiles exactly or leave two rows over.
  std::vector<std::pair<int, int>> sizes(std::begin(kSizes), std::end(kSizes));
  for (auto wh : {std::pair{36, 32}, std::pair{50, 18}, std::pair{19, 64}, std::pair{300, 258}}) sizes.push_back(wh);
  std::uint32_t seed = 300;
  for (const auto& size : sizes) {
    const int w = size.first, h = size.second;
    for (int b : {1, 3, 4}) {
      // A quarter turn swaps width and height, and with them the padded row length. Sizing for a
      // square of the longer side holds the image both ways: 37x23 gets 37 rows of a 37-pixel
      // width, enough for the turned 23x37.
      const std::size_t n8 = qk::RowSamples8(w > h ? w : h, b) * (w > h ? w : h);
      const std::size_t n16 = qk::RowSamples16(w > h ? w : h, b) * (w > h ? w : h);
      // The buffer is drawn as one row of n8 samples, so the row padding holds random values too,
      // not zeros.
      const auto img8 = RandomFrame<u8>(static_cast<int>(n8), 1, 255, ++seed);
      const auto img16 = RandomFrame<u16>(static_cast<int>(n16), 1, 65535, ++seed);
      for (int op = 0; op < 6; ++op) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " b" << b << " op" << op);
        ExpectSameOnEveryPath([&] {
          // Flips and turns leave their result in the buffer they were given, so each run starts
          // from a fresh copy. The blur and sharpen cases read the shared image and return a
          // separate destination.
          auto a = img8;
          std::vector<u8> scratch(n8);
          switch (op) {
            case 0: qk::Flip8(3, w, h, a.data(), b); break;
            case 1: qk::Rotate90of8(a.data(), scratch.data(), w, h, b); break;
            case 2: qk::Rotate180of8(a.data(), w, h, b); break;
            case 3: qk::Rotate270of8(a.data(), scratch.data(), w, h, b); break;
            case 4: {
              std::vector<u8> t(n8), d(n8);
              // The last argument varies with the width and stays odd, from 5 to 13: a width of 37
              // gives 2 * 2 + 5 = 9, a width of 4 gives 13.
              if (b >= 3) qk::GaussianBlurRgb8(img8.data(), d.data(), t.data(), b, w, h, 2 * (w % 5) + 5);
              else qk::GaussianBlur8(img8.data(), d.data(), t.data(), b, w, h, 9);
              return d;
            }
            case 5: {
              std::vector<u8> t(n8), bl(n8), d(n8, 1);
              // Sharpening runs for three and four channels; with one channel d keeps its fill of
              // 1.
              if (b >= 3) qk::UnsharpMask8(img8.data(), d.data(), bl.data(), t.data(), b, 8, w, h, 150, 3, 4);
              return d;
            }
          }
          return a;
        });
        ExpectSameOnEveryPath([&] {
          auto a = img16;
          std::vector<u16> scratch(n16);
          switch (op) {
            case 0: qk::Flip16(1, w, h, a.data(), b); break;
            case 1: qk::Rotate90of16(a.data(), scratch.data(), w, h, b); break;
            case 2: qk::Rotate180of16(a.data(), w, h, b); break;
            case 3: qk::Rotate270of16(a.data(), scratch.data(), w, h, b); break;
            case 4: {
              std::vector<u16> t(n16), d(n16);
              if (b >= 3) qk::GaussianBlurRgb16(img16.data(), d.data(), t.data(), b, w, h, 21);
              else qk::GaussianBlur16(img16.data(), d.data(), t.data(), b, w, h, 7);
              return d;
            }
            case 5: {
              std::vector<u8> d(n16 * 2, 3);
              qk::Shift16To8Rows(img16.data(), d.data(), w, h, b, 12);
              // The bytes are widened because all returns of the lambda must have the same type,
              // and the other cases return 16-bit vectors.
              return std::vector<u16>(d.begin(), d.end());
            }
          }
          return a;
        });
      }
    }
  }
}

// Method 2 over the frames that reach its separate branches: random samples (mostly the mean form),
// ramps (green monotonic: the quotient, whole and not), 0 and the maximum only (transit products beyond
// 2^31), samples above the bit depth; widths that cross the column strips and leave tails of every
// length; also a cell table of no Bayer layout, which the vector path leaves to the portable steps.
TEST(KernelPaths, GradientDirectedAgrees) {
  enum Kind { Random, Ramp, NoisyRamp, Extremes, AboveDepth };
  struct Depth {
    int bits;
    Kind kind;
  };
  const Depth depths[] = {{8, Random},     {8, Ramp},       {8, NoisyRamp},  {8, Extremes},
                          {5, AboveDepth}, {10, NoisyRamp}, {12, Random},    {12, AboveDepth},
                          {16, Random},    {16, Ramp},      {16, NoisyRamp}, {16, Extremes}};
  const std::pair<int, int> sizes[] = {{5, 5}, {6, 5}, {21, 8}, {37, 23}, {2100, 7}, {1029, 6}, {1043, 9}, {263, 9}};
  u8 bgr[16], rgb[16], odd[16];
  qk::MakeBayerCellTable(bgr, true);
  qk::MakeBayerCellTable(rgb, false);
  // The formula yields values from 0 to 2, starting 0, 1, 2, 0 and then 2, 0, 1, 2.
  for (int i = 0; i < 16; ++i) odd[i] = static_cast<u8>((i * 7 + i / 4) % 3);
  auto frame = [](int w, int h, const Depth& d, std::uint32_t seed) {
    // AboveDepth frames use the full range of the sample type, so 5-bit frames reach 255 and
    // 12-bit ones 65535. The other kinds stop at the top of the depth, such as 1023 for 10 bits.
    const int mx = d.kind == AboveDepth ? (d.bits <= 8 ? 255 : 65535) : (1 << d.bits) - 1;
    // The draw means something different by kind: 0 or 1 to be scaled for Extremes, noise of 0 to
    // 3 for NoisyRamp, and the final sample for Random and AboveDepth. Ramp overwrites it.
    auto f = RandomFrame<u16>(w, h, d.kind == Extremes ? 1 : (d.kind == NoisyRamp ? 3 : mx), seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        u16& v = f[static_cast<std::size_t>(y) * w + x];
        // The slope grows with the range and the value wraps at mx + 1. For 8 bits the factor is
        // 2, so a column adds 14 and a row 26, and x = 20 in row 0 gives 280 % 256 = 24. For 16
        // bits the factor is 258 and a column adds 1806.
        const long ramp = (static_cast<long>(x) * 7 + y * 13) * (mx / 255 + 1) % (mx + 1);
        if (d.kind == Extremes) v = static_cast<u16>(v * mx);
        else if (d.kind == Ramp) v = static_cast<u16>(ramp);
        else if (d.kind == NoisyRamp) v = static_cast<u16>(ramp + v > mx ? mx : ramp + v);
      }
    return f;
  };
  std::uint32_t seed = 400;
  for (const auto& size : sizes) {
    const int w = size.first, h = size.second;
    for (const Depth& d : depths)
      for (int p = 0; p < 4; ++p)
        for (int spp : {3, 4}) {
          // Flip follows from pattern and channel count, so each pattern meets both flips, one
          // with 3 channels and one with 4, in half the runs of a full cross.
          const int flip = (p + spp) & 1;
          SCOPED_TRACE(testing::Message() << w << "x" << h << " bits" << d.bits << " kind" << d.kind << " p" << p
                                          << " spp" << spp << " flip" << flip);
          const auto raw = frame(w, h, d, ++seed);
          if (d.bits <= 8) {
            // Narrowing loses nothing, since frames of up to 8 bits hold no value above 255.
            const std::vector<u8> raw8(raw.begin(), raw.end());
            for (const u8* table : {bgr, rgb, odd})
              ExpectSameOnEveryPath([&] {
                auto out = OutputImage<u8>(w, h, spp, 0x5A);
                qk::DemosaicM2Bgr8(p, table, w, h, raw8.data(), out.data(), static_cast<u8>(d.bits), spp, flip);
                return out;
              });
          } else {
            for (const u8* table : {bgr, rgb})
              ExpectSameOnEveryPath([&] {
                auto out = OutputImage<u16>(w, h, spp, 0x5A5A);
                qk::DemosaicM2Rgb16(p, table, w, h, raw.data(), out.data(), static_cast<u8>(d.bits), spp, flip);
                return out;
              });
          }
        }
  }
}
