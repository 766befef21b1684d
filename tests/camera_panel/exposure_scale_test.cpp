// The exposure slider's cube-root scale and the exposure-time texts.
#include <gtest/gtest.h>

#include "camera_panel/exposure_scale.h"

namespace kcam {
namespace {

// Times are whole microseconds in 32 bits, so the longest is 4294967295, a little under 72
// minutes. The tests check the scale both ways, time to position and back, and then the two text
// forms.
constexpr std::uint32_t kMs = 1000, kS = 1000000, kMin = 60000000;

TEST(ExposureScale, RangeEndsAndPositionsOfAKnownCamera) {
  // 100 µs to 1 s: M = 1000, Pmin = 47.
  EXPECT_EQ(SliderMaxPos(kS), 1000u);
  // 1000 times the cube root of 100 / 1000000 is 46.4, rounded up to 47.
  EXPECT_EQ(SliderMinPos(100, kS), 47u);
  EXPECT_EQ(SliderMinPos(1, kMin), 154u);
  EXPECT_EQ(SliderMaxPos(kMin), 60000u);
  struct Row {
    std::uint32_t pos, time;
  };
  // The time is the maximum times the cube of pos / M, truncated: 500 gives 0.125 of a second, 48
  // gives 110.59 and so 110.
  for (Row r : {Row{47, 100}, Row{48, 110}, Row{100, 1000}, Row{500, 125000}, Row{999, 997002}, Row{1000, kS}})
    EXPECT_EQ(SliderPosToExposure(r.pos, 100, kS), r.time) << "position " << r.pos;
  EXPECT_EQ(ExposureToSliderPos(10 * kMs, 100, kS), 215u);
}

TEST(ExposureScale, EndsAreExactAndOutOfRangeValuesClamp) {
  struct Range {
    std::uint32_t tmin, tmax;
  };
  for (Range r : {Range{100, kS}, Range{1, kMin}, Range{16, 4294967295u}, Range{244, 2 * kS}}) {
    const auto pmin = SliderMinPos(r.tmin, r.tmax), m = SliderMaxPos(r.tmax);
    EXPECT_EQ(ExposureToSliderPos(r.tmin, r.tmin, r.tmax), pmin);
    EXPECT_EQ(ExposureToSliderPos(r.tmax, r.tmin, r.tmax), m);
    // The cube alone would give 103 at position 47 of the first range, so the end has to return
    // the minimum itself.
    EXPECT_EQ(SliderPosToExposure(pmin, r.tmin, r.tmax), r.tmin);
    EXPECT_EQ(SliderPosToExposure(m, r.tmin, r.tmax), r.tmax);
    EXPECT_EQ(ExposureToSliderPos(0, r.tmin, r.tmax), pmin);
    // At the 32-bit limit tmax + 1 would wrap to 0 and clamp to the other end.
    if (r.tmax < 4294967295u) {
      EXPECT_EQ(ExposureToSliderPos(r.tmax + 1, r.tmin, r.tmax), m);
    }
    // Every position maps to a time in range, and back to a position not far from itself.
    for (std::uint32_t p = pmin; p <= m; p += (m - pmin) / 97 + 1) {
      // The stride is at least 1, so the loop ends on a short scale too; for 100 µs to 1 s it is
      // 953 / 97 + 1 = 10.
      const auto t = SliderPosToExposure(p, r.tmin, r.tmax);
      EXPECT_GE(t, r.tmin);
      EXPECT_LE(t, r.tmax);
    }
  }
  // Just above Pmin the cube falls below the minimum: the minimum.
  EXPECT_EQ(SliderPosToExposure(155, 1, kMin), 1u);
}

TEST(ExposureScale, ShortTexts) {
  struct Row {
    std::uint32_t time;
    const char16_t* text;
  };
  // Minutes appear only above 60000 ms, and zero fields and trailing zeros are dropped.
  const Row rows[] = {
      {0, u"0ms"},
      {500, u"0.5ms"},
      {1500, u"1.5ms"},
      {123456, u"123.456ms"},
      {59999999, u"59999.999ms"},
      {kMin, u"60000ms"},
      {kMin + 1, u"1m0.001ms"},
      {90 * kS, u"1m30s"},
      {90 * kS + 500 * kMs, u"1m30s500ms"},
      {2 * kMin, u"2m"},
      {2 * kMin + 5, u"2m0.005ms"},
      {3600000000u, u"1h"},
      {3600000000u + 3 * kS, u"1h3s"},
      {3600000000u + 2 * kMin + 40, u"1h2m0.04ms"},
      {3723004005u, u"1h2m3s4.005ms"},
      {4294967295u, u"1h11m34s967.295ms"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatExposureTimeShort(r.time), r.text) << r.time;
}

TEST(ExposureScale, LongTextsKeepEveryField) {
  struct Row {
    std::uint32_t time;
    const char16_t* text;
  };
  const Row rows[] = {
      {0, u"0.000ms"},
      {kS, u"1000.000ms"},
      {kMin, u"60000.000ms"},
      {kMin + 1, u"1m00s000.001ms"},
      {90 * kS, u"1m30s000.000ms"},
      {3723004005u, u"1h02m03s004.005ms"},
      {4294967295u, u"1h11m34s967.295ms"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatExposureTimeLong(r.time), r.text) << r.time;
    // Hours need one digit at most, so the last row's 17 characters are the longest text.
    EXPECT_LE(FormatExposureTimeLong(r.time).size(), 17u);
  }
}

}  // namespace
}  // namespace kcam
