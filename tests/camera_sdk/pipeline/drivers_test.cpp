// Frame drivers: banded against unbanded runs, frame sizes, histogram requests, grey levels and the
// clamping of a given settings head.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/pl_stages.h"
#include "pl_test_util.h"

using namespace zorvik;
using namespace pltest;

namespace {

// Settings that make every band stage do work.
template <typename C>
void BusySettings(C* ctx) {
  // Two contexts that are to be compared must both go through this, or their outputs differ for
  // reasons other than the banding.
  ctx->head.contrast = 20;
  ctx->head.gamma = 80;
  const int32_t hsb[3] = {25, 150, 5};
  PL_SetHSB(ctx, hsb);
  PL_SetContrastGamma(ctx, 20, 80);
  // Vignetting has to be set before PL_ApplySettings runs, so that the call sees it.
  ctx->head.vignetEnable = 1;
  ctx->head.vignetAmount = 30;
  PL_ApplySettings(ctx, false);
  ctx->curveCapable = 1;
  ctx->head.pipeFlags |= kFlagCurve1;
}

template <typename T, typename Ctx>
std::vector<std::uint8_t> RunBayer(Ctx& ctx, const std::vector<T>& frame, int w, int h, std::uint32_t workers) {
  // The bands are started again on each call, so one context can be run several times, with its
  // state carried over from the run before.
  PL_StartBands(ctx.get(), workers);
  EXPECT_EQ(ctx->bandCount, workers);
  // The driver takes a writable raw pointer; working on a copy keeps the random frame the same for
  // every run.
  std::vector<T> raw = frame;
  // The output is 8 bits deep even for a 16-bit frame. The 64 spare bytes stay zero and take part
  // in the comparison, so an overrun by just one of two runs shows as a difference.
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(w, 3) * h + 64, 0);
  if constexpr (sizeof(T) == 1) PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
  else PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);
  return out;
}

}  // namespace

TEST(Bands, ResultEqualsUnbandedRun8And16) {
  // With one worker the split is 500 and 501. The odd height also makes bands start on odd rows,
  // where the Bayer pattern has its other phase.
  const int w = 96, h = 1001;  // 1001 rows: 250 per worker, 251 for the calling thread
  const auto frame8 = Random<std::uint8_t>(static_cast<std::size_t>(w) * h, 255, 1);
  const auto frame16 = Random<std::uint16_t>(static_cast<std::size_t>(w) * h, 4095, 2);
  for (std::uint8_t topDown : {0, 1})
    for (std::uint32_t workers : {1u, 3u}) {
      PLInitParams p = Params(w, h);
      p.topDownOutput = topDown;
      // Separate contexts from the same parameters, so that nothing the first run leaves behind
      // can reach the second.
      auto a = Make8(p);
      auto b = Make8(p);
      BusySettings(a.get());
      BusySettings(b.get());
      const auto whole = RunBayer(a, frame8, w, h, 0);
      const auto banded = RunBayer(b, frame8, w, h, workers);
      EXPECT_EQ(whole, banded) << workers << " top-down " << int(topDown);
      if (workers == 3) {
        // 1001 / 4 rounds down to 250; the odd row is not given to a worker.
        EXPECT_EQ(b->bandRows[0], 250u);
        EXPECT_EQ(b->bandRows[2], 250u);
      }
      // Another demosaic method runs whole before the bands.
      a->demosaicVideo = b->demosaicVideo = 2;
      EXPECT_EQ(RunBayer(a, frame8, w, h, 0), RunBayer(b, frame8, w, h, workers));

      auto c = Make16(p);
      auto d = Make16(p);
      // The 16-bit frame is filled up to 4095, which is full scale only at a depth of 12 bits.
      ASSERT_EQ(c->bitDepth, 12);
      BusySettings(c.get());
      BusySettings(d.get());
      EXPECT_EQ(RunBayer(c, frame16, w, h, 0), RunBayer(d, frame16, w, h, workers)) << workers;
    }
}

TEST(Bands, DefaultSettingsLeaveDemosaicOutput) {
  // Neutral tone, hue and saturation: the band stages change nothing, RGB and BGR mirror each other
  // with every built-in method.
  const int w = 8, h = 4;
  const auto frame = Random<std::uint8_t>(w * h, 255, 3);
  for (int method = 0; method < 4; ++method) {
    PLInitParams p = Params(w, h);
    auto bgr = Make8(p);
    // Changed after the first context was made, so it applies to the second one alone.
    p.colorBGR = 0;
    auto rgb = Make8(p);
    bgr->demosaicVideo = rgb->demosaicVideo = method;
    const auto a = RunBayer(bgr, frame, w, h, 0);
    const auto b = RunBayer(rgb, frame, w, h, 0);
    for (int i = 0; i < w * h; ++i) {
      // Rows are a pitch apart and not simply 3 * w: pixel 10 of an 8-wide frame is row 1, column
      // 2, at pitch + 6.
      const std::size_t o = PL_Pitch<std::uint8_t>(w, 3) * (i / w) + 3 * (i % w);
      // The first and third bytes change places between the two layouts while green stays in the
      // middle.
      ASSERT_EQ(a[o], b[o + 2]) << method;
      ASSERT_EQ(a[o + 1], b[o + 1]) << method;
      ASSERT_EQ(a[o + 2], b[o]) << method;
    }
  }
}

TEST(Drivers, BinnedAndRegionSizes) {
  auto ctx = Make8(Params(1000, 750));
  // Strong vignetting is left on for both halves of this test; the second half relies on it to
  // show that a region turns it off.
  ctx->head.vignetEnable = 1;
  ctx->head.vignetAmount = 80;
  PL_ApplySettings(ctx.get(), false);
  // Binning 3 works on 332 x 250: the output beyond that stays untouched.
  std::vector<std::uint8_t> raw(1000 * 750, 128);
  // Filled with 0xEE so that untouched bytes can be told from the processed grey.
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(1000, 3) * 750, 0xEE);
  PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 3, 0);
  // 1000 / 3 is 333, yet the frame is 332 wide, and its rows are packed at the pitch of that
  // width, not at that of the full frame.
  const std::size_t pitch = PL_Pitch<std::uint8_t>(332, 3);
  // Row 249 is the last of the 250 binned rows; the byte one pitch further on must keep its fill.
  EXPECT_NE(out[pitch * 249], 0xEE);
  EXPECT_EQ(out[pitch * 250], 0xEE);

  // A region of interest switches vignetting off: a flat frame stays flat.
  RECT roi{100, 100, 164, 132};
  std::vector<std::uint8_t> flat(64 * 32, 128), o2(PL_Pitch<std::uint8_t>(64, 3) * 32, 0);
  PL_ProcessBayer(ctx.get(), flat.data(), o2.data(), nullptr, &roi, 1, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64 * 3; ++x) ASSERT_EQ(o2[PL_Pitch<std::uint8_t>(64, 3) * y + x], 128);
}

namespace {
// Ignores the four histograms and counts calls through the context pointer, which must point to a
// live int for as long as frames are run.
void CountHistogram(const float*, const float*, const float*, const float*, void* ctx) { ++*static_cast<int*>(ctx); }
}  // namespace

TEST(Drivers, HistogramRequestOnceOrEveryFrame) {
  const int w = 16, h = 8;
  auto ctx = Make8(Params(w, h));
  int calls = 0;
  ctx->histogramCallback = CountHistogram;
  ctx->histogramContext = &calls;
  std::vector<std::uint8_t> raw(w * h, 50), out(PL_Pitch<std::uint8_t>(w, 3) * h);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::vector<std::uint8_t> r = raw;
      PL_ProcessBayer(ctx.get(), r.data(), out.data(), nullptr, nullptr, 1, 0);
    }
  };
  // Request 1 is used up by the first frame, so three frames give one call.
  ctx->histogramRequest = 1;
  frames(3);
  EXPECT_EQ(calls, 1);
  ctx->histogramRequest = 2;
  frames(3);
  // The counter is not reset: one call from before plus one for each of the three frames.
  EXPECT_EQ(calls, 4);
}

TEST(Drivers, GreyLevelTableTouchesOnlyItsSample) {
  const int w = 6, h = 2;
  auto ctx = Make8(Params(w, h, false, 3));
  ctx->head.levelHigh[3] = 200;  // not the default range
  // An inverting table written directly into the context, so each expected output is 255 minus the
  // raw value.
  for (int v = 0; v < 256; ++v) ctx->levelLut[v] = static_cast<std::uint8_t>(255 - v);
  std::vector<std::uint8_t> raw = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  const std::size_t pitch = PL_Pitch<std::uint8_t>(w, 1);
  std::vector<std::uint8_t> out(pitch * h, 0x55);
  PL_ProcessMono(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1);
  for (int x = 0; x < w; ++x) {
    // At x = 2 the raw value is 20, so 235 is expected.
    EXPECT_EQ(out[pitch + x], 255 - 10 * x);  // raw row 0 is the bottom row
    // The second raw row starts at 60, so its first output is 195.
    EXPECT_EQ(out[x], 255 - 10 * (x + 6));
  }
  // A table run over the whole pitch would turn this 0x55 (85) into 170.
  EXPECT_EQ(out[6], 0x55);  // padding
}

TEST(Drivers, StillOfAColourFrame) {
  const int w = 8, h = 8;
  auto ctx = Make8(Params(w, h));
  std::vector<std::uint8_t> raw(w * h, 100), out(PL_Pitch<std::uint8_t>(w, 3) * h, 0);
  // An offset of 20 on all three channels keeps the grey neutral: 100 becomes 80.
  ctx->head.blackBalance[0] = ctx->head.blackBalance[1] = ctx->head.blackBalance[2] = 20;
  EXPECT_EQ(PL_ProcessStill(ctx.get(), raw.data(), out.data(), 24, w, h, w, h), 1);
  EXPECT_EQ(out[0], 80);
  // The pointer is typed because a bare nullptr would not tell which context type is meant.
  // Without a context the call returns 0.
  PLContext8* none = nullptr;
  EXPECT_EQ(PL_ProcessStill(none, raw.data(), out.data(), 24, w, h, w, h), 0);
}

TEST(SettingsHead, ClampOnCreation) {
  PLSettingsHead h{};
  {
    auto tmp = Make8(Params(4, 4));
    // Starts from the head of a real context, so only the fields changed below are out of the
    // ordinary.
    h = tmp->head;
  }
  h.hue = 90;
  h.saturation = 300;
  h.brightness = -99;
  h.gamma = 5;
  h.contrast = 500;
  h.AutoExposureTarget = 250;
  h.monochrome = 0;
  // Left and right are in the wrong order here (6000000 before 4000000), while top and bottom are
  // in order.
  const int32_t bad[4] = {6000000, 4000000, 4000000, 6000000};
  std::memcpy(h.abbRectNorm, bad, sizeof bad);
  std::memcpy(h.aeRectNorm, bad, sizeof bad);

  PLInitParams p = Params(100, 100);
  // The head is passed by pointer, so h has to stay alive while the contexts are made.
  p.settingsHead = &h;
  auto colour = Make8(p);
  // 90 is within range and must pass unchanged; the values after it are pulled to the nearest
  // limit, such as 300 to 255 and -99 to -64.
  EXPECT_EQ(colour->head.hue, 90);
  EXPECT_EQ(colour->head.saturation, 255);
  EXPECT_EQ(colour->head.brightness, -64);
  EXPECT_EQ(colour->head.gamma, 20);
  EXPECT_EQ(colour->head.contrast, 100);
  EXPECT_EQ(colour->head.AutoExposureTarget, 220);
  // The white-point of this check is the order of the corners: left and right are swapped into
  // 4000000 and 6000000.
  EXPECT_EQ(colour->head.abbRectNorm[0], 4000000);
  EXPECT_EQ(colour->head.abbRectNorm[2], 6000000);
  // The exposure rectangle gets no such reordering and keeps its left value as given.
  EXPECT_EQ(colour->head.aeRectNorm[0], 6000000);

  p.color = 0;
  auto mono = Make8(p);
  // A monochrome camera gets neutral values instead of clamped ones: brightness becomes 0 here,
  // where the colour context had -64 from the same head.
  EXPECT_EQ(mono->head.hue, 0);
  EXPECT_EQ(mono->head.saturation, 128);
  EXPECT_EQ(mono->head.brightness, 0);
  EXPECT_EQ(mono->head.WhiteBalanceTemp, 6503);
  EXPECT_EQ(mono->head.WhiteBalanceTint, 1000);
  EXPECT_EQ(mono->head.monochrome, 1);

  p.outputWidth = 0;
  // A zero width makes creation fail with a null pointer, not with a context of no size.
  EXPECT_EQ(PL_Init8(p), nullptr);
}

TEST(Drivers, DeepOutputsOfThe16BitRoad) {
  const int w = 8, h = 4;
  std::vector<std::uint16_t> flat(w * h, 2000);
  // Output format 1 keeps 16 bits end to end.
  auto deep = Make16(Params(w, h, true, 1));
  std::vector<std::uint16_t> out16(PL_Pitch<std::uint16_t>(w, 3) * h, 0);
  auto raw = flat;
  PL_ProcessBayer(deep.get(), raw.data(), out16.data(), nullptr, nullptr, 1, 0);
  // A flat frame must come through exactly, so any loss to 8 bits or rounding along the way would
  // show.
  for (std::uint16_t v : out16) ASSERT_EQ(v, 2000);

  // Format 0 with a second output: 8 bits in the first, 16 bits in the second, both flipped alike.
  auto both = Make16(Params(w, h, true, 0));
  // Mirrors vertically, which cancels the usual bottom-up order of the rows.
  both->head.mirrorDirection = 2;
  std::vector<std::uint8_t> out8(PL_Pitch<std::uint8_t>(w, 3) * h, 0);
  std::vector<std::uint16_t> second(PL_Pitch<std::uint16_t>(w, 3) * h, 0);
  raw = flat;
  raw[0] = 4000;  // top-left corner, to see the flip
  PL_ProcessBayer(both.get(), raw.data(), out8.data(), second.data(), nullptr, 1, 0);
  const std::size_t p8 = PL_Pitch<std::uint8_t>(w, 3), p16 = PL_Pitch<std::uint16_t>(w, 3);
  // At 12 bits the two outputs differ by a shift of 4, so 2000 in the second is 125 in the first.
  // Comparing every sample also proves that both were flipped the same way.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) ASSERT_EQ(out8[p8 * y + x], second[p16 * y + x] >> 4) << x << "," << y;
  // Bottom-up rows turned upside down put raw row 0 first; its red site keeps its own sample.
  EXPECT_EQ(out8[2], 4000 >> 4);
  // The last output row now holds the last raw row, which has only the flat value: 125.
  EXPECT_EQ(out8[p8 * (h - 1) + 2], 2000 >> 4);
}

TEST(Drivers, SmallAndOddFramesStayInsideTheirBuffers) {
  // Every method, output layout, worker count and finishing step on tiny frames; the sanitizer builds
  // catch a step that reads or writes past its image.
  for (int w : {1, 2, 3, 5})
    for (int h : {1, 2, 3, 7})
      for (int format : {0, 2, 3})
        for (int method : {0, 1, 2, 3})
          for (std::uint32_t workers : {0u, 3u}) {
            PLInitParams p = Params(w, h, format != 3, format);
            auto ctx = Make8(p);
            ctx->demosaicVideo = method;
            // Odd methods are paired with a quarter turn and even ones with a half turn, so both
            // kinds run without another loop.
            ctx->head.pipeFlags |= (50u << kUsmShift) | kFlagNegative | (method & 1 ? kFlagRotate90 : kFlagRotate180);
            ctx->head.mirrorDirection = 3;
            ctx->head.contrast = 10;
            PL_StartBands(ctx.get(), workers);
            // A quarter turn swaps width and height, so the buffer is a square on the longer side:
            // a 5 x 7 frame gets 7 x 7, at up to 4 bytes a pixel.
            const std::size_t side = static_cast<std::size_t>(std::max(w, h));
            std::vector<std::uint8_t> raw = Random<std::uint8_t>(static_cast<std::size_t>(w) * h, 255, w * 10 + h);
            std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(static_cast<int>(side), 4) * side);
            if (format == 3) PL_ProcessMono(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1);
            else PL_ProcessBayer(ctx.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0);

            // Format 3 takes the monochrome road; its 16-bit counterpart is made with format 4,
            // and the colour cases use format 1.
            auto deep = Make16(Params(w, h, format != 3, format == 3 ? 4 : 1));
            deep->demosaicVideo = method;
            deep->head.pipeFlags |= (50u << kUsmShift) | kFlagRotate270;
            PL_StartBands(deep.get(), workers);
            auto raw16 = Random<std::uint16_t>(static_cast<std::size_t>(w) * h, 4095, w + h);
            std::vector<std::uint16_t> out16(PL_Pitch<std::uint16_t>(static_cast<int>(side), 3) * side);
            // For the monochrome format the 16-bit context is only created and its bands started.
            if (format != 3) PL_ProcessBayer(deep.get(), raw16.data(), out16.data(), nullptr, nullptr, 1, 0);

            // The same frame as a region of a larger output, and binned by 2.
            const RECT roi{1, 1, 1 + w, 1 + h};
            auto big = Make8(Params(w + 4, h + 4, format != 3, format));
            big->head.vignetEnable = 1;
            PL_ApplySettings(big.get(), false);
            PL_StartBands(big.get(), workers);
            std::vector<std::uint8_t> r2 = raw;
            if (format == 3) PL_ProcessMono(big.get(), r2.data(), out.data(), nullptr, &roi, 2);
            else PL_ProcessBayer(big.get(), r2.data(), out.data(), nullptr, &roi, 1, 0);
          }
}

namespace {
// Does nothing with the frame; what matters is that a callback is installed.
void IgnoreFrame(const std::uint32_t*, int, void*) {}
}  // namespace

TEST(Bands, ReductionInsideTheBandsEqualsTheLaterOne) {
  // 37 rows do not divide by four: three workers take 9 each and the calling thread takes 10.
  const int w = 40, h = 37;
  const auto frame = Random<std::uint16_t>(static_cast<std::size_t>(w) * h, 4095, 5);
  auto inside = Make16(Params(w, h));
  auto after = Make16(Params(w, h));
  BusySettings(inside.get());
  BusySettings(after.get());
  after->userHistogramCallback = IgnoreFrame;  // a reader of the 16-bit rows keeps the reduction for later
  for (std::uint32_t workers : {0u, 3u})
    EXPECT_EQ(RunBayer(inside, frame, w, h, workers), RunBayer(after, frame, w, h, 0));
}
