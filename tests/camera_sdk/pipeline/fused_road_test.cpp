// The fused colour road against the stage-by-stage one: the same bytes for 8 and 16 bits, both byte
// orders, three and four samples, 0, 1 and 3 band workers, odd sizes, regions, every colour setting that
// the pass folds in, and the vector path against the portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_sdk/kernels/kernels.h"
#include "camera_sdk/pipeline/pl_fused.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "pl_test_util.h"

using namespace zorvik;
using namespace pltest;
namespace qk = quilmar::kernels;

namespace {

// Switches that Apply turns into context settings. A false switch leaves the context as it was
// made, so a look describes the whole setup only on a fresh context. The wide switch has no effect
// unless matrix is set too.
struct Look {
  const char* name;
  bool matrix, hsb, tone, levels, curve, vignet, wide;  // wide: a coefficient beyond 16 bits
};

// Other tests pick rows by position: FlatCurveIsNoTable takes row 1 (matrix) and
// FramesThatNeedOtherStagesStillMatch takes row 4 (everything), so new looks belong at the end.
const Look kLooks[] = {
    {"plain", false, false, false, false, false, false, false},
    {"matrix", true, false, false, false, false, false, false},
    {"matrix+curve", true, false, false, false, true, false, false},
    {"tone only", false, false, true, false, false, false, false},
    {"everything", true, true, true, true, true, true, false},
    {"levels+curve, no matrix", false, false, false, true, true, false, false},
    {"wide coefficients", true, true, true, false, true, false, true},
};

// Brings a fresh context to one look. The white balance at the end is outside the switches, so
// even "plain" runs with three unequal gains and live tables.
template <typename C>
void Apply(C* ctx, const Look& l) {
  if (l.matrix) {
    // The three numbers of a row add up to 1 in both matrices, up to rounding: 2.6 - 1.1 - 0.5 =
    // 1. Large positive and negative terms cancel, so a lost or clipped coefficient shows in the
    // result.
    const double m[9] = {0.982777, -0.274711, 0.291934, -0.17684, 1.129312, 0.047528, 0.06142, -0.443626, 1.382207};
    const double w[9] = {2.6, -1.1, -0.5, -0.4, 1.9, -0.5, -0.3, -2.4, 3.7};
    PL_SetColorMatrix(ctx, l.wide ? w : m);
  }
  if (l.hsb) {
    const int32_t hsb[3] = {25, 150, 5};
    PL_SetHSB(ctx, hsb);
  }
  if (l.tone) PL_SetContrastGamma(ctx, 20, 80);
  if (l.levels) {
    // The bounds differ from entry to entry, so that levels applied to the wrong channel change
    // the bytes.
    const std::uint8_t low[4] = {3, 10, 5, 20}, high[4] = {250, 240, 200, 230};
    PL_SetLevelRange(ctx, low, high);
  }
  if (l.curve) {
    // The curve takes two switches. StageRows asks curveCapable first and then takes the table
    // that PL_GetCurveLut returns. The flag is or-ed in so that bits already set in pipeFlags
    // survive.
    ctx->curveCapable = 1;
    ctx->head.pipeFlags |= kFlagCurve1;
  }
  if (l.vignet) {
    // These fields are written straight into the head, without a setter, so PL_ApplySettings has
    // to follow them.
    ctx->head.vignetEnable = 1;
    ctx->head.vignetAmount = 30;
    PL_ApplySettings(ctx, false);
  }
  // The gains go in first and the tables are rebuilt from them afterwards. Without that call the
  // tables would still hold the earlier gains.
  ctx->initWBGain[0] = 512;
  ctx->initWBGain[1] = 256;
  ctx->initWBGain[2] = 395;
  PL_UpdateWBGainLut(ctx);
}

// w and h are the size of the frame handed to the driver. With roi set, the context made by
// ShapeParams is larger than that, and Frame passes a rectangle of w by h.
struct Shape {
  int w, h;
  bool roi;
  bool bgr, topDown;
  int outputFormat;  // 0: three samples, 2: four
};

// Row lengths are mostly awkward on purpose: 67 pixels of three samples make 201 bytes, and the
// 3x2 frame has fewer rows than the largest worker count. Both row orders, both sample counts and
// regions appear among them.
const Shape kShapes[] = {
    {67, 41, false, true, false, 0}, {67, 41, false, false, true, 0}, {64, 33, false, true, true, 2},
    {35, 29, true, false, false, 2}, {3, 2, false, true, false, 0},   {101, 23, true, true, true, 0},
};

std::uint8_t kFormats16[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// With 8 bits formats stays null. Make16 replaces a null table by the 12-bit one, so a deep
// context must be asked for with 12 or 16 here.
PLInitParams ShapeParams(const Shape& s, int bits) {
  // A region frame: the context is larger, the frame holds the region only.
  PLInitParams p = Params(s.roi ? s.w + 6 : s.w, s.roi ? s.h + 4 : s.h, true, s.outputFormat);
  p.colorBGR = s.bgr;
  p.topDownOutput = s.topDown;
  p.formats = bits == 16 ? kFormats16 : bits == 12 ? Formats12() : nullptr;
  return p;
}

// Output of one frame through the driver given, with fresh raw samples each time.
template <typename Ctx, typename T, typename Driver>
std::vector<std::uint8_t> Frame(Ctx& ctx, const std::vector<T>& raw, const Shape& s, std::uint32_t workers,
                                Driver driver) {
  // Called again for each frame, so one context passes through several worker counts during a
  // comparison.
  PL_StartBands(ctx.get(), workers);
  std::vector<T> frame = raw;
  // Sized for four samples a pixel whatever the format, with 64 bytes to spare. The fill value
  // stays wherever a driver does not write, so comparing whole vectors also catches padding or
  // tail bytes touched by one road and not by the other.
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(s.w, 4) * s.h + 64, 0xA5);
  // The region starts at (4, 2) inside a context 6 wider and 4 taller, which leaves two columns
  // and two rows beyond it. For 35x29 the context is 41x33 and the rectangle ends at (39, 31).
  const RECT roi{4, 2, 4 + s.w, 2 + s.h};
  driver(ctx.get(), frame.data(), out.data(), s.roi ? &roi : nullptr);
  return out;
}

// Owns both contexts, which are freed on return. They are kept across the three worker counts, so
// state that one frame leaves for the next is compared as well. A failed ASSERT leaves this helper
// alone: the loops of the calling test go on with the next case.
template <typename Ctx, typename T>
void CompareRoads(Ctx a, Ctx b, const std::vector<T>& raw, const Shape& s, const Look& l, const std::string& what) {
  Apply(a.get(), l);
  Apply(b.get(), l);
  for (std::uint32_t workers : {0u, 1u, 3u}) {
    const auto slow = Frame(a, raw, s, workers, [](auto* c, T* f, std::uint8_t* o, const RECT* r) {
      PL_ProcessBayer(c, f, o, nullptr, r, 1, 0);
    });
    const auto fast = Frame(b, raw, s, workers, [](auto* c, T* f, std::uint8_t* o, const RECT* r) {
      PL_ProcessBayerFast(c, f, o, nullptr, r, 1, 0);
    });
    ASSERT_EQ(slow, fast) << what << " " << l.name << " workers " << workers;
  }
}

}  // namespace

// Two paths, six shapes, seven looks, three depths and three worker counts give 756 comparisons,
// or 378 where the Avx2 path is not available.
TEST(FusedRoad, SameBytesAsTheStages) {
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  if (qk::KernelPathAvailable(qk::KernelPath::Avx2)) paths.push_back(qk::KernelPath::Avx2);
  // The band workers run the kernels' load-time path; the calling thread's path is set here.
  for (qk::KernelPath path : paths)
    for (const Shape& s : kShapes)
      for (const Look& l : kLooks) {
        // Made before the contexts, so that they are built as well as run with this path on the
        // calling thread.
        qk::ScopedKernelPath guard(path);
        const std::string what = std::string(qk::KernelPathName(path)) + " " + std::to_string(s.w) + "x" +
                                 std::to_string(s.h) + (s.roi ? " region" : "") + (s.bgr ? " bgr" : " rgb") +
                                 " spp format " + std::to_string(s.outputFormat);
        const std::size_t n = static_cast<std::size_t>(s.w) * s.h;
        CompareRoads(Make8(ShapeParams(s, 8)), Make8(ShapeParams(s, 8)), Random<std::uint8_t>(n, 255, 7), s, l,
                     what + " 8-bit");
        // 4095 is the largest 12-bit value, so the samples stay within the depth that the context
        // was made for.
        CompareRoads(Make16(ShapeParams(s, 12)), Make16(ShapeParams(s, 12)), Random<std::uint16_t>(n, 4095, 8), s, l,
                     what + " 12-bit");
        // Full 16-bit samples: the vector products see values above 32767.
        CompareRoads(Make16(ShapeParams(s, 16)), Make16(ShapeParams(s, 16)), Random<std::uint16_t>(n, 65535, 9), s, l,
                     what + " 16-bit");
      }
}

TEST(FusedRoad, FramesThatNeedOtherStagesStillMatch) {
  // A histogram request, sharpening and another demosaic method take the stage road from the fast entry.
  const Shape s{67, 41, false, true, false, 0};
  const auto raw = Random<std::uint8_t>(67 * 41, 255, 11);
  for (int which = 0; which < 3; ++which) {
    auto a = Make8(ShapeParams(s, 8));
    auto b = Make8(ShapeParams(s, 8));
    // Both contexts get the same change, so the entry point is the one thing that differs between
    // the two frames.
    for (auto* c : {a.get(), b.get()}) {
      Apply(c, kLooks[4]);
      if (which == 0) c->histogramRequest = 1;
      // The amount sits in a bit field of the flags word. Or-ing gives 40 just where that field
      // was zero before, which a fresh context has to provide.
      if (which == 1) c->head.pipeFlags |= 40u << kUsmShift;
      if (which == 2) c->demosaicVideo = 2;
    }
    const auto slow = Frame(a, raw, s, 1, [](auto* c, std::uint8_t* f, std::uint8_t* o, const RECT* r) {
      PL_ProcessBayer(c, f, o, nullptr, r, 1, 0);
    });
    const auto fast = Frame(b, raw, s, 1, [](auto* c, std::uint8_t* f, std::uint8_t* o, const RECT* r) {
      PL_ProcessBayerFast(c, f, o, nullptr, r, 1, 0);
    });
    EXPECT_EQ(slow, fast) << which;
    if (which == 0) {
      // Read from b, the context of the fast entry: equal bytes alone would not show that the
      // request was taken up and cleared there.
      EXPECT_EQ(b->histogramRequest.load(), 0u);  // served by the frame
    }
  }
}

namespace {

// The stages the pass stands for, on rows demosaicked into img (16-bit: then reduced into out8).
template <typename C, typename T>
void StageRows(C* ctx, T* img, int w, int h, std::uint8_t* out8) {
  // The stages work in place and in this order, each reading what the one before left in img. The
  // later ones look values up in tables, so a changed order would give other bytes.
  PL_ColorStage(ctx, 0, w, h, img);
  PL_ApplyLevels(0, ctx->levelLut.data(), C::kTableSize, w, h, img, ctx->bytesPerPixel, ctx->ColorBGR != 0);
  // A null table from PL_GetCurveLut means that no curve applies, and the samples stay as the
  // levels left them.
  if (ctx->curveCapable)
    if (const T* c = PL_GetCurveLut(ctx, ctx->bitDepth)) PL_ApplyCurve(c, w, h, img, ctx->bytesPerPixel);
  // Compiled for 16-bit samples alone, since the reduction reads 16-bit rows. It comes last, so
  // the stages before it work at full depth. A null out8 keeps the result in img.
  if constexpr (sizeof(T) == 2)
    if (out8) qk::Shift16To8Rows(img, out8, w, h, ctx->bytesPerPixel, ctx->bitDepth);
}

}  // namespace

// Runs the pass on bare rows, without demosaic or workers, and compares it with the stages. The
// expected rows are made once, before a path is chosen, so the paths are held to the same
// reference. Widths 15, 16 and 17 lie around a 16-pixel block, and width 1 is all tail.
TEST(FusedRoad, PassRowsEqualStagesOnEveryPath) {
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  if (qk::KernelPathAvailable(qk::KernelPath::Avx2)) paths.push_back(qk::KernelPath::Avx2);
  for (const Look& l : kLooks)
    for (int spp : {3, 4})
      for (int w : {1, 15, 16, 17, 50}) {
        const int h = 3;
        // Sample order is tied to the count here: three samples go with BGR, four with RGB.
        const Shape s{w, h, false, spp == 3, false, spp == 4 ? 2 : 0};
        auto c8 = Make8(ShapeParams(s, 8));
        auto c16 = Make16(ShapeParams(s, 16));
        Apply(c8.get(), l);
        Apply(c16.get(), l);
        // PL_Pitch counts in samples of its type, not in bytes, so n16 is directly the length of a
        // 16-bit vector.
        const std::size_t n8 = PL_Pitch<std::uint8_t>(w, spp) * h, n16 = PL_Pitch<std::uint16_t>(w, spp) * h;
        const auto img8 = Random<std::uint8_t>(n8, 255, 21 + w);
        const auto img16 = Random<std::uint16_t>(n16, 65535, 22 + w);
        // StageRows overwrites its rows, so it gets copies and the random input stays intact for
        // the pass.
        std::vector<std::uint8_t> want8 = img8, want16to8(n8);
        std::vector<std::uint16_t> want16 = img16, scratch = img16;
        StageRows(c8.get(), want8.data(), w, h, nullptr);
        StageRows(c16.get(), want16.data(), w, h, nullptr);
        StageRows(c16.get(), scratch.data(), w, h, want16to8.data());
        for (qk::KernelPath path : paths) {
          qk::ScopedKernelPath guard(path);
          const std::string what = std::string(l.name) + " spp " + std::to_string(spp) + " width " + std::to_string(w) +
                                   " " + qk::KernelPathName(path);
          PLColorPass<std::uint8_t, std::uint8_t> p8;
          PLColorPass<std::uint16_t, std::uint16_t> p16;
          PLColorPass<std::uint16_t, std::uint8_t> p16to8;
          // The result says whether the settings can be folded into one pass, and these looks all
          // must be. Both 16-bit passes come from the same context: the output type of the
          // template decides whether the rows are reduced to 8 bits.
          ASSERT_TRUE(PL_BuildColorPass(c8.get(), &p8));
          ASSERT_TRUE(PL_BuildColorPass(c16.get(), &p16));
          ASSERT_TRUE(PL_BuildColorPass(c16.get(), &p16to8));
          std::vector<std::uint8_t> got8 = img8, got16to8(n8);
          std::vector<std::uint16_t> got16(n16);
          const std::size_t pitch8 = PL_Pitch<std::uint8_t>(w, spp), pitch16 = PL_Pitch<std::uint16_t>(w, spp);
          PL_ColorPassRows(p8, got8.data(), pitch8, got8.data(), pitch8, w, h);  // in place
          PL_ColorPassRows(p16, img16.data(), pitch16, got16.data(), pitch16, w, h);
          PL_ColorPassRows(p16to8, img16.data(), pitch16, got16to8.data(), pitch8, w, h);
          // Whole vectors can be compared, row padding included, because got8 and want8 both began
          // as copies of img8. The two outputs below began as zeros, so there the loops stay
          // within w * spp samples of a row.
          EXPECT_EQ(got8, want8) << what;
          // The 16-bit rows: the pass writes only the pixels (a fourth sample is copied from the input).
          for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * spp; ++i) {
              const std::size_t k = pitch16 * y + i;
              ASSERT_EQ(got16[k], want16[k]) << what << " at " << k;
            }
          for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * spp; ++i) {
              const std::size_t k = pitch8 * y + i;
              ASSERT_EQ(got16to8[k], want16to8[k]) << what << " at " << k;
            }
        }
      }
}

// A curve that changes nothing is no table: the pass computes it, with the stages' bytes.
TEST(FusedRoad, FlatCurveIsNoTable) {
  std::vector<std::uint8_t> flat(256);
  for (int v = 0; v < 256; ++v) flat[v] = static_cast<std::uint8_t>(v);
  const int w = 37, h = 3;
  auto ctx = Make8(ShapeParams(Shape{w, h, false, true, false, 0}, 8));
  Apply(ctx.get(), kLooks[1]);  // the matrix
  // The curve is switched on in full and given a table, so the pass has to look at the table's
  // content to find that it changes nothing.
  ctx->curveCapable = 1;
  ctx->head.pipeFlags |= kFlagCurve1;
  // The context borrows this pointer; the vector stays with the test.
  ctx->userCurve8 = flat.data();
  PLColorPass<std::uint8_t, std::uint8_t> pass;
  ASSERT_TRUE(PL_BuildColorPass(ctx.get(), &pass));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  EXPECT_EQ(pass.kind, (PLColorPass<std::uint8_t, std::uint8_t>::kIdentity));
  const std::size_t n = PL_Pitch<std::uint8_t>(w, 3) * h;
  const auto img = Random<std::uint8_t>(n, 255, 5);
  std::vector<std::uint8_t> want = img, got(n);
  StageRows(ctx.get(), want.data(), w, h, nullptr);
  PL_ColorPassRows(pass, img.data(), PL_Pitch<std::uint8_t>(w, 3), got.data(), PL_Pitch<std::uint8_t>(w, 3), w, h);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) {
      const std::size_t k = PL_Pitch<std::uint8_t>(w, 3) * y + i;
      ASSERT_EQ(got[k], want[k]) << "at " << k;
    }
  // Taken back before ctx is freed, so that PL_Fini does not meet a pointer to memory of the test.
  ctx->userCurve8 = nullptr;
}

// PL_BuildColorPass must refuse both cases by returning false. The grey switch is put back before
// the second check, so that the second refusal comes from cameraIsp.
TEST(FusedRoad, GreyAndCameraProcessingAreNotFolded) {
  auto ctx = Make8(Params(8, 4));
  PLColorPass<std::uint8_t, std::uint8_t> pass;
  ctx->head.monochrome = 1;
  EXPECT_FALSE(PL_BuildColorPass(ctx.get(), &pass));
  ctx->head.monochrome = 0;
  ctx->cameraIsp = 1;
  EXPECT_FALSE(PL_BuildColorPass(ctx.get(), &pass));
}

// Byte i goes through table i % period: period 1 uses the first table for the whole row, and
// period 3 gives each sample of a pixel its own.
TEST(FusedRoad, ByteTablesByPhase) {
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  if (qk::KernelPathAvailable(qk::KernelPath::Avx2)) paths.push_back(qk::KernelPath::Avx2);
  const auto t = Random<std::uint8_t>(3 * 256, 255, 31);
  // One vector holds the three tables back to back, 256 bytes apart.
  const std::uint8_t* tables[3] = {t.data(), t.data() + 256, t.data() + 512};
  for (qk::KernelPath path : paths) {
    qk::ScopedKernelPath guard(path);
    for (int period : {1, 2, 3})
      for (std::size_t n : {1u, 2u, 31u, 63u, 64u, 65u, 128u, 191u, 200u, 1001u}) {
        // One byte more than the call may touch serves as a guard, and in keeps the input that the
        // call on got overwrites.
        const auto in = Random<std::uint8_t>(n + 1, 255, static_cast<unsigned>(n));
        std::vector<std::uint8_t> got = in;
        PL_LutBytes(got.data(), got.data(), n, tables, period);  // in place
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(got[i], tables[i % period][in[i]]) << qk::KernelPathName(path) << " " << period << " " << n;
        EXPECT_EQ(got[n], in[n]);  // nothing past the end
      }
  }
}

// White balance multiplied instead of looked up gives the tables' values for every sample (the rows
// one sample short of the tables: an odd tail), at 8, 12 and 16 bits, on every kernel path.
template <typename T>
void ExpectGainsMatchTables(PLContextT<T>* ctx, int bits) {
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  if (qk::KernelPathAvailable(qk::KernelPath::Avx2)) paths.push_back(qk::KernelPath::Avx2);
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const std::size_t width = N - 1;
  std::vector<T> in(N), out(N);
  // The input counts up from zero, so the expected output at v is simply entry v of a table.
  for (std::size_t v = 0; v < N; ++v) in[v] = static_cast<T>(v);
  const int gains[][3] = {{512, 256, 395}, {379, 256, 408}, {448, 256, 493}, {516, 256, 418}, {451, 256, 393},
                          {256, 300, 1023}, {257, 256, 256}, {1, 3, 7}, {4000, 4001, 4003}};
  for (const auto& g : gains) {
    // The tables and the multipliers are both renewed by PL_UpdateWBGainLut, so they belong to the
    // same gains when compared below.
    for (int i = 0; i < 3; ++i) ctx->initWBGain[i] = g[i];
    PL_UpdateWBGainLut(ctx);
    ASSERT_TRUE(ctx->wbLutOn);
    EXPECT_TRUE(ctx->wbGainExact) << bits << " bits, gains " << g[0] << "/" << g[1] << "/" << g[2];
    // Without exact gains there is nothing to compare: the failure is already recorded, and the
    // next set of gains still runs.
    if (!ctx->wbGainExact) continue;
    for (qk::KernelPath path : paths) {
      qk::ScopedKernelPath guard(path);
      for (int a = 0; a < 3; ++a) {
        // The pairs are (0, 1), (1, 2) and (2, 0), so each gain is tried at even and at odd
        // positions.
        const int b = (a + 1) % 3;
        const std::uint64_t pair[2] = {ctx->wbGain32[a], ctx->wbGain32[b]};
        // wbLut holds the three tables one after another, N entries apiece.
        const T* ta = ctx->wbLut.data() + a * N;
        const T* tb = ctx->wbLut.data() + b * N;
        // A guard behind the row, set anew for each pair because out is reused.
        out[width] = 7;
        if constexpr (sizeof(T) == 1) PL_GainPairs8(in.data(), out.data(), static_cast<int>(width), pair, ta[N - 1], ta, tb);
        else PL_GainPairs16(in.data(), out.data(), static_cast<int>(width), pair, ta[N - 1], ta, tb);
        for (std::size_t v = 0; v < width; ++v)
          ASSERT_EQ(out[v], (v & 1 ? tb : ta)[v]) << bits << " bits, gains " << g[0] << "/" << g[1] << "/" << g[2]
                                                  << " at " << v << " " << qk::KernelPathName(path);
        EXPECT_EQ(out[width], 7);
      }
    }
  }
}

TEST(FusedRoad, WhiteBalanceGainsMatchTheirTables) {
  auto ctx8 = Make8(ShapeParams(Shape{64, 48, false, true, false, 0}, 8));
  ExpectGainsMatchTables(ctx8.get(), 8);
  // The table size comes from the sample type, so 12 and 16 bits walk the same number of entries.
  for (int bits : {12, 16}) {
    auto ctx = Make16(ShapeParams(Shape{64, 48, false, true, false, 0}, bits));
    ExpectGainsMatchTables(ctx.get(), bits);
  }
}

// Samples at even positions go through one table and those at odd positions through the other.
// With n = 1 the odd table is not needed, and 15, 16, 17 and 33 leave different tails behind
// blocks of 16.
TEST(FusedRoad, DeepTablesByPhase) {
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  if (qk::KernelPathAvailable(qk::KernelPath::Avx2)) paths.push_back(qk::KernelPath::Avx2);
  // Tables of their own size exactly, so a read past either one is seen by the sanitizers.
  const auto even = Random<std::uint16_t>(65536, 65535, 41), odd = Random<std::uint16_t>(65536, 65535, 42);
  for (qk::KernelPath path : paths) {
    qk::ScopedKernelPath guard(path);
    for (int n : {1, 15, 16, 17, 33, 64}) {
      auto in = Random<std::uint16_t>(static_cast<std::size_t>(n) + 1, 65535, static_cast<unsigned>(n));
      // Positions 0 and 1 belong to different tables, so two samples are needed to reach the end
      // of both. A four-byte load at the last two-byte entry would run past the table.
      in[0] = 65535;  // the last entry of each table and the first
      if (n > 1) in[1] = 65535;
      if (n > 2) in[2] = 0;
      if (n > 3) in[3] = 0;
      // In place and into other rows.
      std::vector<std::uint16_t> got = in, into(in.size(), 7);
      PL_LutPairs16(got.data(), got.data(), n, even.data(), odd.data());
      PL_LutPairs16(in.data(), into.data(), n, even.data(), odd.data());
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(got[i], (i & 1 ? odd : even)[in[i]]) << qk::KernelPathName(path) << " " << n << " at " << i;
        ASSERT_EQ(into[i], got[i]) << qk::KernelPathName(path) << " " << n << " at " << i;
      }
      EXPECT_EQ(got[n], in[n]);  // nothing past the end
      EXPECT_EQ(into[n], 7);
    }
  }
}

TEST(FusedRoad, PlaneStripsHoldTheInterleavedSamples) {
  // Strips of planes against the whole-frame bilinear kernel, on every path, both output orders.
  std::vector<qk::KernelPath> paths = {qk::KernelPath::Portable};
  for (auto p : {qk::KernelPath::Sse41, qk::KernelPath::Avx2})
    if (qk::KernelPathAvailable(p)) paths.push_back(p);
  for (qk::KernelPath path : paths) {
    qk::ScopedKernelPath guard(path);
    for (int w : {4, 37, 70})
      for (int h : {4, 9})
        for (std::uint8_t flip : {0, 1}) {
          const auto raw8 = Random<std::uint8_t>(static_cast<std::size_t>(w) * h, 255, w * h);
          const auto raw16 = Random<std::uint16_t>(static_cast<std::size_t>(w) * h, 65535, w + h);
          std::vector<std::uint8_t> whole8(PL_Pitch<std::uint8_t>(w, 3) * h);
          std::vector<std::uint16_t> whole16(PL_Pitch<std::uint16_t>(w, 3) * h);
          // The reference covers rows 0 to h in one call with interleaved samples. The plane
          // kernels below get the same flip and order flags: false for the 8-bit pair, true for
          // the 16-bit pair.
          qk::DemosaicM0Band8(1, w, h, raw8.data(), whole8.data(), 8, 3, flip, false, 0, h);
          qk::DemosaicM0Band16(1, w, h, raw16.data(), whole16.data(), 16, 3, flip, true, 0, h);
          // The plane stride is five samples more than the width, so a kernel that takes one for
          // the other misplaces its rows.
          const std::size_t ps = static_cast<std::size_t>(w) + 5;
          // Strips of three rows: a height of 4 gives strips of 3 and 1, a height of 9 gives three
          // full ones.
          for (int begin = 0; begin < h; begin += 3) {
            const int end = std::min(h, begin + 3), n = end - begin;
            std::vector<std::uint8_t> p8(3 * ps * n);
            std::vector<std::uint16_t> p16(3 * ps * n);
            qk::DemosaicM0Planes8(1, w, h, raw8.data(), p8.data(), ps, 8, flip, false, begin, end);
            qk::DemosaicM0Planes16(1, w, h, raw16.data(), p16.data(), ps, 16, flip, true, begin, end);
            for (int r = 0; r < n; ++r) {
              // Without flip the output is upside down, so a strip from the top of the frame lands
              // at its bottom. For h = 9, rows 0 to 3 (end excluded) start at output row 9 - 3 =
              // 6; with flip they start at 0. Rows inside a strip are already in output order.
              const int outRow = (flip ? begin : h - end) + r;
              for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                  // The three planes of one output row lie next to each other: for r = 1 and k = 2
                  // the samples start at plane row 3 * 1 + 2 = 5.
                  ASSERT_EQ(p8[(3 * r + k) * ps + x], whole8[PL_Pitch<std::uint8_t>(w, 3) * outRow + 3 * x + k])
                      << qk::KernelPathName(path) << " " << w << "x" << h << " row " << outRow << " x " << x;
                  ASSERT_EQ(p16[(3 * r + k) * ps + x], whole16[PL_Pitch<std::uint16_t>(w, 3) * outRow + 3 * x + k])
                      << qk::KernelPathName(path) << " " << w << "x" << h << " row " << outRow << " x " << x;
                }
            }
          }
        }
  }
}

namespace {

// Linux keeps one entry in /proc/self/task for each thread of the process, so counting entries
// counts threads.
std::size_t ThreadsOfProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

// The strips run on the context's own band workers: a frame with workers on starts no threads of its own.
TEST(FusedRoad, StripsRunOnTheContextWorkers) {
  const Shape s{64, 48, false, true, false, 0};
  auto ctx = Make16(ShapeParams(s, 12));
  const auto raw = Random<std::uint16_t>(static_cast<std::size_t>(s.w) * s.h, 4095, 3);
  // Counted once the workers run (a sanitizer starts a thread of its own with the first one).
  ASSERT_EQ(PL_StartBands(ctx.get(), 3), 3u);
  const std::size_t started = ThreadsOfProcess();
  const auto drive = [](auto* c, std::uint16_t* f, std::uint8_t* o, const RECT* r) {
    PL_ProcessBayerFast(c, f, o, nullptr, r, 1, 0);
  };
  // Frame asks for three workers again, which must leave the total unchanged.
  const auto first = Frame(ctx, raw, s, 3, drive);
  EXPECT_EQ(ThreadsOfProcess(), started);
  // Worker count changed between frames: the same bytes on the new set, still no others.
  const auto one = Frame(ctx, raw, s, 1, drive);
  // Going from three workers to one leaves two threads fewer, so the stopped ones must be gone by
  // the time the frame returns.
  EXPECT_EQ(ThreadsOfProcess(), started - 2);
  EXPECT_EQ(first, one);
}
