// Tone LUT, colour tables, hue/saturation/brightness setter and white-balance LUT.
#include <gtest/gtest.h>

#include <vector>

#include "camera_sdk/pipeline/pl_stages.h"
#include "pl_test_util.h"

using namespace zorvik;
using namespace pltest;

// Each row asks for a single entry of a freshly built table. A contrast of 100 shifts the entries
// by a whole 50 steps: 128 - 50 = 78, and with -100 the same shift goes up, 100 + 50 = 150.
// Brightness scales instead: 100 x 255 / 127 = 200.8, kept as 200.
TEST(ToneCurve, TableOfSettings) {
  struct Case {
    int depth, contrast, brightness, gamma, in, out;
  };
  const Case cases[] = {
      {8, 0, 0, 100, 0, 0},        {8, 0, 0, 100, 128, 128},
      {8, 0, 0, 100, 255, 255},    {8, 0, 0, 50, 64, 127},      // trunc(sqrt(64/255) x 255)
      {12, 0, 0, 100, 2000, 2007},                              // slope 256/255 at deep samples
      {8, 100, 0, 100, 128, 78},                                // shifted down by 256 x 100 / 510 = 50.2
      {8, -100, 0, 100, 100, 150}, {8, 0, 64, 100, 127, 255},   // x 255/127
      {8, 0, 64, 100, 100, 200},   {8, 0, -64, 100, 255, 127},  // x 127/255 with integer steps
      {8, 0, -64, 100, 100, 50},
  };
  for (const Case& c : cases) {
    if (c.depth == 8) {
      std::vector<std::uint8_t> lut(256);
      CalcToneCurveLut(lut.data(), 8, c.contrast, c.brightness, c.gamma, nullptr);
      EXPECT_EQ(lut[c.in], c.out) << c.contrast << " " << c.brightness << " " << c.gamma << " @" << c.in;
    } else {
      // A table has one entry for each sample value, so 12 bits need 1 << 12 = 4096 of them, and
      // depths above 8 need 16-bit entries.
      std::vector<std::uint16_t> lut(1u << c.depth);
      CalcToneCurveLut(lut.data(), c.depth, c.contrast, c.brightness, c.gamma, nullptr);
      EXPECT_EQ(lut[c.in], c.out);
    }
  }
}

TEST(ToneCurve, DefaultIsIdentityAndFinalTableIsLast) {
  std::vector<std::uint8_t> lut(256), id(256), inv(256);
  for (int i = 0; i < 256; ++i) inv[i] = static_cast<std::uint8_t>(255 - i);
  CalcToneCurveLut(lut.data(), 8, 0, 0, 100, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], i);
  // The extra table is applied to the curve's output, not to its input. For entry 64 the curve
  // gives 127 and the inverse 255 - 127 = 128; applied first, the inverse would look up 191 and
  // give 220.
  CalcToneCurveLut(lut.data(), 8, 0, 0, 50, inv.data());
  CalcToneCurveLut(id.data(), 8, 0, 0, 50, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], 255 - id[i]);
}

TEST(ColorTables, NeutralGreyAndHsbClamps) {
  auto ctx = Make8(Params(8, 8));
  ASSERT_TRUE(ctx);
  // Row-major 3 x 3 matrix: indexes 0, 4 and 8 are the diagonal. 16384 is 1 << 14, the fixed-point
  // 1.0 that the colour stage shifts away again.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ctx->colorCoef[i], i % 4 == 0 ? 16384 : 0) << i;

  const int32_t grey[3] = {0, 0, 0};
  PL_SetHSB(ctx.get(), grey);
  // With saturation 0 every output channel gets the same luma weights, so the three rows are
  // equal. The casts truncate to 4898, 9617 and 1867, which add up to 16382, two short of 1.0;
  // rounding here would miss the expected coefficients.
  const int32_t row[3] = {static_cast<int32_t>(0.299 * 16384), static_cast<int32_t>(0.587 * 16384),
                          static_cast<int32_t>(0.114 * 16384)};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ctx->colorCoef[3 * r + c], row[c]);
  // A colour table holds sample x coefficient still unshifted, here 200 x 9617 = 1923400. The
  // shift by 14 comes after the three products are added.
  EXPECT_EQ(ctx->colorTable(1, 1)[200], 200 * row[1]);

  // Values out of range are clamped and the call still returns 1: hue 200 becomes 180, saturation
  // -5 becomes 0, brightness 100 becomes 64. Only the null context below gives 0.
  const int32_t wild[3] = {200, -5, 100};
  EXPECT_EQ(PL_SetHSB(ctx.get(), wild), 1);
  EXPECT_EQ(ctx->head.hue, 180);
  EXPECT_EQ(ctx->head.saturation, 0);
  EXPECT_EQ(ctx->head.brightness, 64);
  // The pointer needs its type: the setter takes the 8-bit and the 16-bit context alike, and a
  // bare nullptr would not say which.
  PLContext8* none = nullptr;
  EXPECT_EQ(PL_SetHSB(none, wild), 0);
}

TEST(ColorTables, HueAloneKeepsToneLut) {
  auto ctx = Make8(Params(8, 8));
  ctx->toneLut[10] = 99;  // marker: a rebuild would restore 10
  const int32_t hue[3] = {30, 128, 0};
  PL_SetHSB(ctx.get(), hue);
  EXPECT_EQ(ctx->toneLut[10], 99);
  // Only the brightness differs from the call before, so the lost marker is due to it: brightness
  // is part of the tone table, hue is not.
  const int32_t bright[3] = {30, 128, 10};
  PL_SetHSB(ctx.get(), bright);
  EXPECT_NE(ctx->toneLut[10], 99);
}

TEST(ColorTables, MonochromePipelineIgnoresHsb) {
  auto ctx = Make8(Params(8, 8, false));
  const int32_t v[3] = {90, 10, 20};
  // The return value is 1 although nothing is stored, so a caller cannot tell from it that the
  // values were ignored; the fields keep hue 0 and saturation 128.
  EXPECT_EQ(PL_SetHSB(ctx.get(), v), 1);
  EXPECT_EQ(ctx->head.hue, 0);
  EXPECT_EQ(ctx->head.saturation, 128);
}

namespace {
struct IspSink {
  int calls = 0;
  int32_t gain[3] = {};
};
// Gets the sink back through ispContext and copies the gains, so that they can be compared after
// the update has returned.
void OnIspWb(const int32_t g[3], void* ctx, void*, int32_t) {
  auto* s = static_cast<IspSink*>(ctx);
  ++s->calls;
  for (int i = 0; i < 3; ++i) s->gain[i] = g[i];
}
}  // namespace

TEST(WhiteBalanceLut, GainsAndCameraHandOff) {
  PLInitParams p = Params(8, 8);
  p.isp = 1;
  auto ctx = Make8(p);
  IspSink sink;
  ctx->ispWbCallback = OnIspWb;
  ctx->ispContext = &sink;
  ctx->wbGain[0] = 512;
  ctx->wbGain[1] = ctx->wbGain[2] = 256;
  PL_UpdateWBGainLut(ctx.get());
  EXPECT_TRUE(ctx->wbLutOn);
  // Three tables of 256 entries lie one behind the other in the order of wbGain, so g + 256 is the
  // third channel.
  const std::uint8_t* r = ctx->wbLut.data();
  const std::uint8_t* g = r + 256;
  for (int v = 0; v < 256; ++v) {
    // A gain of 256 is 1.0, so 512 doubles: 127 gives 254, and 128 would give 256 and stays at
    // 255.
    ASSERT_EQ(r[v], v < 128 ? 2 * v : 255) << v;
    ASSERT_EQ(g[v], v);
    ASSERT_EQ(g[256 + v], v);
  }
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.gain[0], 512);
  EXPECT_EQ(sink.gain[1], 256);
  EXPECT_EQ(sink.gain[2], 256);

  // With all gains at 1.0 the table is switched off, yet the camera is still told; otherwise it
  // would keep the doubled red from before.
  ctx->wbGain[0] = 256;
  PL_UpdateWBGainLut(ctx.get());
  EXPECT_FALSE(ctx->wbLutOn);
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.gain[0], 256);
}

TEST(DisplayCurve, BuiltInRowsAndLogEnds) {
  const std::uint8_t* c = PL_BuiltinCurve8();
  const int rows[][2] = {{0, 0},    {2, 1},     {4, 3},     {8, 10},    {16, 27},   {32, 60},   {64, 115},
                         {96, 159}, {128, 194}, {160, 220}, {192, 239}, {224, 250}, {249, 255}, {255, 255}};
  for (auto& r : rows) EXPECT_EQ(c[r[0]], r[1]) << r[0];
  const std::uint16_t* c12 = PL_BuiltinCurveDeep(12);
  EXPECT_EQ(c12[1024], 1842);
  EXPECT_EQ(c12[2048], 3107);
  EXPECT_EQ(c12[3072], 3824);
  // The 12-bit curve has flat ends: inputs up to 17 give 0 and 3997 already reaches full scale.
  // Between them it may stay level but never falls.
  EXPECT_EQ(c12[17], 0);
  EXPECT_GT(c12[18], 0);
  EXPECT_EQ(c12[3997], 4095);
  for (int i = 1; i < 4096; ++i) ASSERT_GE(c12[i], c12[i - 1]);

  std::uint8_t log8[256];
  PL_BuildLogCurve8(0.5, 1.0, 1.0, log8);
  EXPECT_LE(log8[0], 1);  // black encodes to code 1
  EXPECT_EQ(log8[255], 255);
  for (int i = 1; i < 256; ++i) ASSERT_GE(log8[i], log8[i - 1]);
}

namespace {
// The colour stage's matrix rule written out with the nine tables.
template <typename C, typename T>
void ReferenceMatrix(const C* ctx, T* p, bool tone) {
  const int rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
  // The samples are copied out before anything is written back, since each output mixes all three
  // inputs.
  const int R = p[rp], G = p[1], B = p[bp];
  const long long mx = ctx->maxValue();
  auto ch = [&](int r) {
    long long v =
        (static_cast<long long>(ctx->colorTable(r, 0)[R]) + ctx->colorTable(r, 1)[G] + ctx->colorTable(r, 2)[B]) >> 14;
    // The clamp comes before the tone lookup because negative coefficients can push the sum below
    // 0 or above the maximum, and v is the index into toneLut.
    v = v < 0 ? 0 : (v > mx ? mx : v);
    return tone ? ctx->toneLut[v] : static_cast<T>(v);
  };
  const T r2 = ch(0), g2 = ch(1), b2 = ch(2);
  p[rp] = r2;
  p[1] = g2;
  p[bp] = b2;
}

template <typename T, typename Make>
void CheckMatrixRule(Make make, unsigned maxValue) {
  for (int format : {0, 2})
    for (int bgr : {0, 1})
      for (bool tone : {false, true}) {
        PLInitParams p = Params(37, 5, true, format);
        p.colorBGR = static_cast<std::uint8_t>(bgr);
        auto ctx = make(p);
        // Each row adds up to 1.0, so neutral greys stay as they are, while the negative entries
        // drive saturated colours past both ends of the range and exercise the clamp.
        const double m[9] = {1.3, -0.2, -0.1, -0.3, 1.5, -0.2, 0.05, -0.6, 1.55};
        PL_SetColorMatrix(ctx.get(), m);
        const int32_t hsb[3] = {-40, 200, 0};
        PL_SetHSB(ctx.get(), hsb);
        if (tone) PL_SetContrastGamma(ctx.get(), 30, 70);
        const int spp = ctx->bytesPerPixel;
        // The pitch counts samples of type T, not bytes, as the indexing below shows. A width of
        // 37 is no multiple of 4, 8 or 16.
        const std::size_t pitch = PL_Pitch<T>(37, spp);
        auto img = Random<T>(pitch * 5, maxValue, 9);
        // The expected picture starts as a full copy and the reference writes three samples per
        // pixel, so the comparison also catches a changed fourth sample or row padding.
        auto want = img;
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 37; ++x) ReferenceMatrix(ctx.get(), &want[pitch * y + x * spp], tone);
        PL_ColorStage(ctx.get(), 0, 37, 5, img.data());
        ASSERT_EQ(img, want) << format << bgr << tone;
      }
}
}  // namespace

TEST(ColorStage, MatrixRuleMatchesItsTables) {
  CheckMatrixRule<std::uint8_t>([](const PLInitParams& p) { return Make8(p); }, 255);
  CheckMatrixRule<std::uint16_t>([](const PLInitParams& p) { return Make16(p); }, 4095);
}

namespace {
struct ToneSink {
  int depth = 0, calls = 0;
  std::vector<std::uint16_t> table;
};
void OnTone(const std::uint16_t* t, int depth, void* ctx) {
  auto* s = static_cast<ToneSink*>(ctx);
  ++s->calls;
  s->depth = depth;
  // The table has 1 << depth entries; they are copied because the test reads them after the
  // callback has returned.
  s->table.assign(t, t + (1 << depth));
}
}  // namespace

TEST(ToneCurve, CameraWithItsOwnProcessor) {
  std::uint8_t formats[12] = {1, 0, 1};
  PLInitParams p = Params(8, 8);
  p.isp = 1;
  p.formats = formats;
  auto ctx = Make8(p);
  ToneSink sink;
  ctx->ispToneCallback = OnTone;
  ctx->ispContext = &sink;
  ctx->head.pipeFlags &= ~(kFlagCurve1 | kFlagCurve2);
  PL_UpdateToneCurve(ctx.get());  // 8-bit pipeline on a 12-bit sensor: a 12-bit table for the camera
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.depth, 12);
  // 2007 is the neutral 12-bit entry for 2000, as in the table of settings above.
  EXPECT_EQ(sink.table[2000], 2007);

  p.formats = nullptr;  // an 8-bit sensor: the pipeline's own table goes to the camera
  auto eight = Make8(p);
  eight->ispToneCallback = OnTone;
  eight->ispContext = &sink;
  PL_SetContrastGamma(eight.get(), 0, 50);
  EXPECT_EQ(sink.depth, 8);
  EXPECT_EQ(sink.table[64], 127);
  EXPECT_EQ(eight->toneLut[64], 127);

  p.ispHasCurve = 1;  // tone stays in software
  auto soft = Make8(p);
  // The sink is shared with the two contexts before, so its count starts again from zero here.
  sink.calls = 0;
  soft->ispToneCallback = OnTone;
  soft->ispContext = &sink;
  PL_SetContrastGamma(soft.get(), 0, 50);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(soft->toneLut[64], 127);
}
