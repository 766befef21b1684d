// Pixel stages: black level, vignetting tables and pixels, demosaic dispatch, resampling, negative,
// Bayer shift and grey sharpening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_sdk/pipeline/pl_stages.h"
#include "pl_test_util.h"

using namespace zorvik;
using namespace pltest;

// Runs individual pixel stages on tiny hand-made frames and compares the samples with values that
// can be worked out on paper. Most tests make a context with Make8, change the head fields a stage
// reads, and call the stage directly on their own buffers; the others need no context at all.
// Samples at edges, in row padding or at the limits of the range are included, since stages tend
// to go wrong there.
TEST(RawStages, BlackLevelBySiteColour) {
  // RGGB: row 0 = R G, row 1 = G B. Levels R 10, G 20, B 30.
  std::vector<std::uint8_t> raw = {10, 25, 11, 3, 19, 31, 20, 40};
  const std::uint8_t level[3] = {10, 20, 30};
  // The first argument is the Bayer type, where 1 is RGGB. Levels larger than the sample give 0
  // instead of wrapping: the 3 on a green site with level 20 becomes 0.
  PL_BlackLevelSubtract<std::uint8_t>(1, level, 4, 2, raw.data());
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{0, 5, 1, 0, 0, 1, 0, 10}));
  // GBRG puts red at column 1 of row 0.
  std::vector<std::uint16_t> r16 = {100, 100, 100, 100};
  const std::uint16_t l16[3] = {1, 2, 3};
  PL_BlackLevelSubtract<std::uint16_t>(0, l16, 2, 2, r16.data());
  EXPECT_EQ(r16, (std::vector<std::uint16_t>{98, 99, 97, 98}));
}

TEST(Vignetting, TablesOfASmallFrame) {
  auto ctx = Make8(Params(16, 16));
  ctx->head.vignetAmount = 0;
  // The centre is at (8, 8), so the corner is the root of 128, about 11.3, away and counts as 11.
  // The gain table thus needs 12 entries, for radii 0 to 11.
  EXPECT_EQ(PL_VignetRadii(16, 16), 11);
  std::vector<int32_t> radius(256);
  std::vector<double> gain(12);
  PL_BuildVignetTable(ctx.get(), 16, 16, radius.data(), gain.data());
  EXPECT_EQ(radius[8 * 16 + 8], 0);
  EXPECT_EQ(radius[0], 11);
  for (double g : gain) EXPECT_DOUBLE_EQ(g, 1.0);

  // Neutral gain still lowers each nonzero sample by at most one.
  std::vector<std::uint8_t> img(PL_Pitch<std::uint8_t>(2, 3) * 1, 0);
  // The second pixel stays zero, which shows that the loss of one does not wrap a zero sample to
  // 255.
  img[0] = img[1] = img[2] = 255;
  PL_Vignetting(ctx.get(), img.data(), 2, 1, radius.data(), gain.data());
  EXPECT_EQ(img[0], 254);
  EXPECT_EQ(img[2], 254);
  EXPECT_EQ(img[3], 0);

  // A negative amount darkens towards the corners and a positive one brightens them, while the
  // centre keeps a gain of 1.
  ctx->head.vignetAmount = -1;
  PL_BuildVignetTable(ctx.get(), 16, 16, radius.data(), gain.data());
  EXPECT_DOUBLE_EQ(gain[0], 1.0);
  EXPECT_LT(gain[11], gain[5]);
  ctx->head.vignetAmount = 1;
  PL_BuildVignetTable(ctx.get(), 16, 16, radius.data(), gain.data());
  EXPECT_GT(gain[11], 1.0);
}

namespace {
struct HookLog {
  std::string fourcc;
  int calls = 0;
};
void Hook(std::uint32_t f, int, int, const void*, void*, std::uint8_t, void* ctx) {
  auto* l = static_cast<HookLog*>(ctx);
  // The code is read byte by byte in memory order, so the first letter is the lowest byte on a
  // little-endian machine.
  l->fourcc.assign(reinterpret_cast<const char*>(&f), 4);
  ++l->calls;
}
}  // namespace

TEST(Demosaic, CallerRoutineReplacesBuiltIns) {
  auto ctx = Make8(Params(4, 4));
  HookLog log;
  ctx->demosaicCallback = Hook;
  ctx->demosaicContext = &log;
  // The output is filled with a marker. The hook writes nothing, so a changed byte could come only
  // from a built-in method running as well.
  std::vector<std::uint8_t> raw(16, 7), out(PL_Pitch<std::uint8_t>(4, 3) * 4, 0xAB);
  // The index is the Bayer type, so this array also fixes the numbering that the stages share.
  const char* names[4] = {"GBRG", "RGGB", "BGGR", "GRBG"};
  for (int t = 0; t < 4; ++t) {
    PL_Demosaic(ctx.get(), t, 2, 4, 4, raw.data(), out.data());
    EXPECT_EQ(log.fourcc, names[t]);
  }
  PL_MonoExpand(ctx.get(), 4, 4, raw.data(), out.data());
  EXPECT_EQ(log.fourcc, "YYYY");
  EXPECT_EQ(log.calls, 5);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xAB);  // no built-in method wrote
}

TEST(MonoExpand, LayoutsAndRowOrder) {
  auto ctx = Make8(Params(2, 2, false, 2));
  const std::uint8_t grey[4] = {1, 2, 3, 4};
  // Filled with 9 so that the zero expected in the fourth byte of a pixel must have been written.
  std::vector<std::uint8_t> out(16, 9);
  PL_MonoExpand(ctx.get(), 2, 2, grey, out.data());
  // bottom-up: raw row 0 is output row 1
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 3, 3, 0, 4, 4, 4, 0, 1, 1, 1, 0, 2, 2, 2, 0}));
}

TEST(CopyToOutput, ShrinkSkipsAndAverages) {
  // 2000 / 640 gives a whole step of 3, which uses 1920 columns. The remaining 80 are split
  // evenly, so sampling starts at column 40, and each output pixel is the mean of three
  // neighbours.
  const int pw = 2000, ow = 640;
  std::vector<std::uint8_t> proc(PL_Pitch<std::uint8_t>(pw, 3));
  for (int x = 0; x < pw; ++x)
    for (int c = 0; c < 3; ++c) proc[3 * x + c] = static_cast<std::uint8_t>((x * 7 + c) & 0xFF);
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(ow, 3));
  PL_CopyToOutput(PL_Image(out.data(), ow, 1, 3), PL_Image(proc.data(), pw, 1, 3));
  for (int j : {0, 1, 333, 639}) {
    const int x0 = 40 + 3 * j;
    const int want = (proc[3 * x0] + proc[3 * (x0 + 1)] + proc[3 * (x0 + 2)]) / 3;
    EXPECT_EQ(out[3 * j], want) << j;
  }
}

TEST(CopyToOutput, DoubleRowsAverageWithTheNext) {
  const int w = 4, ph = 540, oh = 1080;
  const std::size_t pitch = PL_Pitch<std::uint8_t>(w, 3);
  std::vector<std::uint8_t> proc(pitch * ph), out(pitch * oh);
  for (int y = 0; y < ph; ++y) std::memset(&proc[pitch * y], y & 0xFF, pitch);
  PL_CopyToOutput(PL_Image(out.data(), w, oh, 3), PL_Image(proc.data(), w, ph, 3));
  EXPECT_EQ(out[pitch * 10], 5);
  // Even output rows copy a source row and odd ones average it with the next: row 11 lies between
  // source rows 5 and 6.
  EXPECT_EQ(out[pitch * 11], (5 + 6) >> 1);
  // The last row has no next one to average with, so it repeats source row 539.
  EXPECT_EQ(out[pitch * 1079], 539 & 0xFF);

  // In place: the frame buffer is also the output.
  std::vector<std::uint8_t> inplace(pitch * oh);
  // The source occupies the first half of the same buffer, so the result matches only if no source
  // row is overwritten before its last use.
  std::memcpy(inplace.data(), proc.data(), proc.size());
  PL_CopyToOutput(PL_Image(inplace.data(), w, oh, 3), PL_Image(inplace.data(), w, ph, 3));
  EXPECT_EQ(inplace, out);
}

TEST(SmallStages, NegativeAndBayerShift) {
  std::vector<std::uint16_t> v = {0, 4095, 1000, 0};
  // One pixel of three 12-bit samples: each becomes 4095 minus itself, so 1000 gives 3095. The
  // fourth element is padding, and inverting it would give 4095.
  PL_Negative16(v.data(), 1, 1, 3, 12);
  EXPECT_EQ(v[0], 4095);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 3095);
  EXPECT_EQ(v[3], 0);  // row padding untouched

  struct Case {
    int t, left, top, want;
  };
  // An odd left offset swaps the columns of the 2 x 2 pattern and an odd top offset swaps its
  // rows. RGGB, type 1, becomes GBRG, type 0, when moved down one row, and GRBG, type 3, when
  // moved one column to the right.
  const Case cases[] = {{0, 1, 1, 3}, {1, 0, 1, 0}, {0, 0, 0, 0}, {2, 1, 0, 0},
                        {3, 0, 0, 3}, {3, 1, 1, 0}, {1, 1, 0, 3}};
  for (const Case& c : cases) EXPECT_EQ(PL_BayerShift(c.t, c.left, c.top), c.want) << c.t << c.left << c.top;
}

TEST(Sharpening, GreyStepOvershootsAndClamps) {
  PLInitParams p = Params(16, 1, false, 3);
  auto ctx = Make8(p);
  ctx->head.pipeFlags = (ctx->head.pipeFlags & ~kUsmMask) | (100u << kUsmShift);
  std::vector<std::uint8_t> img(16);
  for (int x = 0; x < 16; ++x) img[x] = x < 8 ? 100 : 200;
  // Kept from before the sharpening, for the check at the end that strength 0 changes nothing.
  std::vector<std::uint8_t> orig = img;
  PL_UnsharpMask(ctx.get(), img.data(), 16, 1);
  EXPECT_LT(img[7], 100);
  EXPECT_GT(img[8], 200);
  // The ends lie too far from the step to be affected, and the missing neighbours beyond the row
  // must not alter them.
  EXPECT_EQ(img[0], 100);
  EXPECT_EQ(img[15], 200);

  // A step from 0 to 255 clamps at both ends.
  for (int x = 0; x < 16; ++x) img[x] = x < 8 ? 0 : 255;
  // The overshoot would leave the 8-bit range here, so without clamping the samples would wrap
  // round.
  PL_UnsharpMask(ctx.get(), img.data(), 16, 1);
  EXPECT_EQ(img[7], 0);
  EXPECT_EQ(img[8], 255);

  ctx->head.pipeFlags &= ~kUsmMask;
  PL_UnsharpMask(ctx.get(), orig.data(), 16, 1);
  EXPECT_EQ(orig[7], 100);
}

TEST(DefectRepair, BorderRulesAndRegions) {
  // 8 x 6 Bayer frame, sample = 10 x + y so that every neighbour is recognisable.
  const int w = 8, h = 6;
  auto frame = [&] {
    std::vector<std::uint8_t> f(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[y * w + x] = static_cast<std::uint8_t>(10 * x + y);
    return f;
  };
  auto v = [](int x, int y) { return 10 * x + y; };
  struct Case {
    // A defect is a triple of x, y and a flag for an interior point, in the order in which the
    // repair functions take it. On a Bayer frame the replacement comes from two pixels away,
    // because that is the nearest site of the same colour in a row or column.
    int x, y, interior, want;
  };
  const Case bayer[] = {
      {0, 3, 0, v(2, 3)},  // left edge: right neighbour
      {7, 3, 0, v(5, 3)},
      {6, 3, 0, v(4, 3)},                                       // last two columns: two to the left
      {3, 0, 0, v(3, 2)},                                       // top: lower neighbour
      {3, 5, 0, v(3, 3)},                                       // bottom: upper neighbour
      {3, 3, 1, (v(3, 1) + v(3, 5) + v(1, 3) + v(5, 3)) >> 2},  // interior: mean
      {0, 0, 1, v(2, 0)},                                       // a border point marked interior keeps the border rule
  };
  for (const Case& c : bayer) {
    // A fresh frame for each case, so that an earlier repair cannot feed a later one.
    auto f = frame();
    const int32_t pt[3] = {c.x, c.y, c.interior};
    PL_RepairDefectsBayer<std::uint8_t>(1, pt, w, h, f.data(), nullptr);
    EXPECT_EQ(f[c.y * w + c.x], c.want) << c.x << "," << c.y;
  }
  auto f = frame();
  // Both points lie outside the frame and must be skipped without touching a sample.
  const int32_t outside[6] = {-1, 2, 0, 9, 9, 1};
  PL_RepairDefectsBayer<std::uint8_t>(2, outside, w, h, f.data(), nullptr);
  EXPECT_EQ(f, frame());

  // Grey frame, distance 1; with a region only its points, relative to it.
  std::vector<std::uint16_t> g(4 * 3);
  for (int i = 0; i < 12; ++i) g[i] = static_cast<std::uint16_t>(100 + i);
  const RECT roi{10, 20, 14, 23};
  // Coordinates are those of the full sensor: (11, 21) is pixel (1, 1) of a region starting at
  // (10, 20). The second point, (0, 0), lies outside the region and is skipped, not mistaken for
  // the region's own first pixel.
  const int32_t pts[6] = {11, 21, 0, 0, 0, 1};
  PL_RepairDefectsMono<std::uint16_t>(2, pts, 4, 3, g.data(), &roi);
  EXPECT_EQ(g[1 * 4 + 1], (g[1] + g[9] + g[4] + g[6]) >> 2);
  EXPECT_EQ(g[0], 100);

  // Two bytes a pixel make a row of 8 bytes, and the repaired sample is the first byte of its
  // pixel. For (2, 1) the mean is 200 / 4 = 50.
  std::vector<std::uint8_t> yuv(4 * 2 * 3, 0);
  yuv[0 * 8 + 2 * 2] = 40;  // above (2, 1)
  yuv[2 * 8 + 2 * 2] = 80;  // below
  yuv[1 * 8 + 1 * 2] = 20;  // left
  yuv[1 * 8 + 3 * 2] = 60;  // right
  const int32_t yp[6] = {2, 1, 1, 0, 0, 1};
  PL_FixDefectsYuv(2, yp, 4, 3, yuv.data());
  EXPECT_EQ(yuv[1 * 8 + 2 * 2], (40 + 80 + 20 + 60) >> 2);
  EXPECT_EQ(yuv[0], 0);  // no row above: left alone
}
