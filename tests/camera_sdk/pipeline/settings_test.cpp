// The settings head in the registry: names, clamps, flag values, rectangles and the readers.
#include <gtest/gtest.h>

#include "camera_sdk/pipeline/pl_stages.h"
#include "pl_test_util.h"

using namespace zorvik;
using namespace pltest;

namespace {

// Checks how pipeline settings travel between the registry and a context. A context reads its
// values when it is made and writes them back when it is destroyed, so the tests put values, call
// Make8, look at the head, reset the pointer and read the registry again. The last test calls the
// clamped readers and the rectangle conversion directly.
constexpr const char16_t* kKey = u"Software\\WENDMOR\\capi\\VXH808";

class PipelineSettings : public RegistryTest {
 protected:
  PipelineSettings() : RegistryTest("pipeline_settings", kKey) {}
  // The key in the parameters is what ties a context to the registry; NoKeyNoRegistry covers a
  // context without it. The frame of 1000 x 800 also sets the scale for the exposure rectangle.
  PLInitParams KeyParams(bool colour = true) {
    PLInitParams p = Params(1000, 800, colour);
    p.regKey = kKey;
    return p;
  }
};

}  // namespace

TEST_F(PipelineSettings, ReadClampsAndFlags) {
  Put(u"Gamma", 10);
  // Negative settings are stored as the unsigned 32-bit pattern and turned back into signed
  // numbers on reading.
  Put(u"Hue", static_cast<std::uint32_t>(-200));
  Put(u"Contrast", 1000);
  // This one is read as unsigned, so the largest value clamps to the upper limit of 220. Read as
  // signed it would be -1 and end up at the lower limit.
  Put(u"AutoExposureTarget", 4294967295u);
  // 45 is not a supported angle, so it counts as no rotation and is saved back as 0.
  Put(u"Rotate", 45);
  Put(u"ToneMapping", 0);
  Put(u"USM", 700);
  Put(u"MirrorDirection", 9);
  auto ctx = Make8(KeyParams());
  EXPECT_EQ(ctx->head.gamma, 20);
  EXPECT_EQ(ctx->head.hue, -180);
  EXPECT_EQ(ctx->head.contrast, 100);
  EXPECT_EQ(ctx->head.AutoExposureTarget, 220);
  EXPECT_EQ(ctx->head.pipeFlags & kFlagRotateMask, 0u);
  EXPECT_EQ(ctx->head.pipeFlags & (kFlagCurve1 | kFlagCurve2), 0u);
  EXPECT_EQ(UsmStrength(ctx->head.pipeFlags), 500u);
  EXPECT_EQ(ctx->head.mirrorDirection, 5);
  ctx.reset();  // saves
  // The corrected values replace the bad ones in the registry, so a bad value does not outlive one
  // session.
  EXPECT_EQ(Get(u"Rotate"), 0u);
  EXPECT_EQ(Get(u"ToneMapping"), 0u);
  EXPECT_EQ(Get(u"Gamma"), 20u);

  Put(u"Gamma", 250);
  Put(u"ToneMapping", 1);
  Put(u"Rotate", 270);
  ctx = Make8(KeyParams());
  EXPECT_EQ(ctx->head.gamma, 180);
  EXPECT_TRUE(ctx->head.pipeFlags & kFlagCurve1);
  EXPECT_TRUE(ctx->head.pipeFlags & kFlagRotate270);
  ctx.reset();
  EXPECT_EQ(Get(u"ToneMapping"), 1u);
  EXPECT_EQ(Get(u"Rotate"), 270u);
}

TEST_F(PipelineSettings, RoundTripOfAHead) {
  auto ctx = Make8(KeyParams());
  ctx->head.contrast = -30;
  ctx->head.saturation = 77;
  ctx->head.pipeFlags |= kFlagNegative;
  ctx->head.expoTime = 12345;
  // Edges are stored as fractions of the frame in units of one ten-millionth: 400 of 1000 gives
  // 4000000, and 80 of 800 gives 1000000. They convert back to the same pixels.
  ctx->aeRect = RECT{400, 80, 600, 160};
  ctx.reset();
  EXPECT_EQ(Get(u"AERectLeft"), 4000000u);
  EXPECT_EQ(Get(u"AERectTop"), 1000000u);
  auto again = Make8(KeyParams());
  EXPECT_EQ(again->head.contrast, -30);
  EXPECT_EQ(again->head.saturation, 77);
  EXPECT_TRUE(again->head.pipeFlags & kFlagNegative);
  EXPECT_EQ(again->head.expoTime, 12345u);
  EXPECT_EQ(again->appliedTime, 12345u);
  EXPECT_EQ(again->aeRect.left, 400);
  EXPECT_EQ(again->aeRect.bottom, 160);
}

TEST_F(PipelineSettings, WhiteBalanceGainsAsOffsets) {
  auto ctx = Make8(KeyParams());
  ctx->wbGain[0] = 128;
  // Gains are stored as offsets from 128. 256 is saved as 128, which would read back as 256 and is
  // limited to 255; 100 is saved as -28 and returns unchanged.
  ctx->wbGain[1] = 256;
  ctx->wbGain[2] = 100;
  ctx.reset();
  EXPECT_EQ(Get(u"WBGainR"), 0u);
  EXPECT_EQ(Get(u"WBGainG"), 128u);
  EXPECT_EQ(Get(u"WBGainB"), static_cast<std::uint32_t>(-28));
  auto again = Make8(KeyParams());
  EXPECT_EQ(again->wbGain[0], 128);
  EXPECT_EQ(again->wbGain[1], 255);
  EXPECT_EQ(again->wbGain[2], 100);
}

TEST_F(PipelineSettings, PerResolutionExposureAndGreyBlack) {
  PLInitParams p = KeyParams();
  // With this set, the resolution index becomes part of the value name, so resolution 2 uses
  // ExposureTime2 and must leave both ExposureTime1 and the plain name alone.
  p.perResolutionExposure = 1;
  p.resolution = 2;
  Put(u"ExposureTime2", 2222);
  Put(u"ExposureTime1", 1111);
  auto ctx = Make8(p);
  EXPECT_EQ(ctx->head.expoTime, 2222u);
  ctx->head.expoTime = 3333;
  ctx.reset();
  EXPECT_EQ(Get(u"ExposureTime2"), 3333u);
  EXPECT_EQ(Get(u"ExposureTime1"), 1111u);
  EXPECT_FALSE(Get(u"ExposureTime"));

  // A grey pipeline spreads the first black balance value over the others, so 300, clamped to 255,
  // also appears at index 2.
  Put(u"BBG0", 300);
  Put(u"Hue", 50);
  auto grey = Make8(KeyParams(false));
  EXPECT_EQ(grey->head.blackBalance[0], 255);
  EXPECT_EQ(grey->head.blackBalance[2], 255);
  EXPECT_EQ(grey->head.hue, 0);
  grey.reset();
  EXPECT_EQ(Get(u"Hue"), 50u);  // a grey pipeline leaves the colour values alone
}

TEST_F(PipelineSettings, NoKeyNoRegistry) {
  auto ctx = Make8(Params(100, 100));
  ctx->head.gamma = 150;
  ctx.reset();
  EXPECT_FALSE(registry_->key_exists(kbase::Hive::CurrentUser, kKey));
}

TEST_F(PipelineSettings, ClampedReaders) {
  Put(u"V", 4294967295u);
  // The same stored bits give opposite ends of the range: unsigned, the value is above 220;
  // signed, it is -1 and below 16.
  EXPECT_EQ(RegReadUIntClamped(kKey, u"V", 7, 16, 220), 220u);
  EXPECT_EQ(RegReadIntClamped(kKey, u"V", 7, 16, 220), 16);
  EXPECT_EQ(RegReadIntClamped(kKey, u"Missing", 7, 16, 220), 7);
  EXPECT_EQ(RegReadIntClamped(nullptr, u"V", 7, 16, 220), 7);
  // A value of another registry type counts as missing and gives the default, although 5 lies
  // within the range.
  registry_->set_qword(kbase::Hive::CurrentUser, kKey, u"Q", 5);
  EXPECT_EQ(RegReadIntClamped(kKey, u"Q", 7, 0, 100), 7);
  Put(u"R", 20000000);
  // Ten million stands for the full width or height, so a coordinate cannot lie beyond the frame.
  EXPECT_EQ(RegReadRectCoord(kKey, u"R", 1), 10000000);
  RegWritePrecise(kKey, 33, 2, true);
  EXPECT_EQ(Get(u"PreciseA2"), 33u);
  EXPECT_FALSE(Get(u"PreciseB2"));

  // A normalised coordinate of a frame of width 0 is 0.
  auto ctx = Make8(Params(100, 100));
  // The width is a divisor in the conversion, so zero needs its own answer. The height is still
  // 100, and 40 of it gives 4000000.
  ctx->frameWidth = 0;
  int32_t n[4];
  PL_RectToNormalized(ctx.get(), RECT{40, 40, 60, 60}, n);
  EXPECT_EQ(n[0], 0);
  EXPECT_EQ(n[1], 4000000);
}
