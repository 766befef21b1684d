// The default appearance page: typed numbers are limited on Apply, "Defaults" puts the factory
// values into the rows (not the settings), automatic colours store their group's colour.
#include <QApplication>

#include "measure_ui/options/options_sheet.h"
#include "measure_ui/options/prop_page.h"
#include "tests/measure_ui/options/options_fixture.h"

namespace kmeasure {
namespace {

using Appearance = ktest::OptionsTest;

constexpr int kPoint = 0, kLine = 1, kParallel = 4, kLine4 = 5, kScalebar = 18;

TEST_F(Appearance, NumbersAreLimitedOnApplyAndShownLimited) {
  CPropPage p;
  p.Create();
  struct Case {
    int group, row, typed, stored;
    const char* name;
  };
  const Case cases[] = {
      {kLine, 2, 12, 8, "LINE_logpen.lopnWidth.x"},
      {kParallel, 5, 12, 8, "PARALLEL_logpenx.lopnWidth.x"},
      {kPoint, 1, 1, 2, "POINT_len"},
      {kPoint, 1, 20, 16, "POINT_len"},
      {kScalebar, 0, -5, 25, "SCALEBAR_logpen.lopnWidth.x.Percent"},
      {kScalebar, 2, 500, 400, "SCALEBAR_fontsizePercent"},
  };
  for (const Case& c : cases) {
    p.SetNumber(c.group, c.row, c.typed);
    ASSERT_TRUE(p.OnApply());
    EXPECT_EQ(Drawing().Value(c.name), c.stored) << c.name;
    EXPECT_EQ(p.Number(c.group, c.row), c.stored) << c.name;
  }
}

TEST_F(Appearance, LabelMaskColoursAndSwitchesReadBack) {
  CPropPage p;
  p.Create();
  p.SetLabelMask(kLine, 0);
  p.SetColor(kLine, 3, 0x112233);
  p.SetColor(kParallel, 6, -1);      // automatic: the group's colour
  p.SetSwitch(kScalebar, 8, false);  // no end bars, stored inverted
  ASSERT_TRUE(p.OnApply());
  EXPECT_EQ(Drawing().Value("LINE_labelMix"), 0);
  EXPECT_EQ(Drawing().Value("LINE_logpen.lopnColor"), 0x112233);
  EXPECT_EQ(Drawing().Value("PARALLEL_logpenx.lopnColor"), 0xC000FF);
  EXPECT_EQ(Drawing().Value("SCALEBAR_nohstyle"), 1);
}

TEST_F(Appearance, DefaultsResetTheRowsOnlyAndKeepSomeSecondLines) {
  CPropPage p;
  p.Create();
  p.SetSwitch(kParallel, 4, false);  // second line of the parallel off
  p.SetSwitch(kLine4, 4, false);
  p.SetComboIndex(kLine4, 7, 0);
  p.SetNumber(kLine, 2, 5);
  const std::int64_t before = Drawing().Value("LINE_logpen.lopnWidth.x");
  p.ClickButton(CPropPage::kDefaults);
  EXPECT_TRUE(p.is_modified());
  EXPECT_EQ(Drawing().Value("LINE_logpen.lopnWidth.x"), before);  // the settings wait for Apply
  EXPECT_EQ(p.Number(kLine, 2), 0);
  EXPECT_FALSE(p.Switch(kParallel, 4));  // kept
  EXPECT_TRUE(p.Switch(kLine4, 4));      // factory: on, dotted
  EXPECT_EQ(p.ComboIndex(kLine4, 7), 2);
  EXPECT_EQ(p.GetLabelMask(kLine4), 0x10u);
  EXPECT_EQ(p.Color(kLine, 3), -1);
}

TEST_F(Appearance, AnUnopenedPageChangesNothing) {
  const DrawingSettings before = Drawing();
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) { s.ClickButton(ui::IDOK); });
  ShowMeasurementOptions(kPageGeneral);
  EXPECT_EQ(Drawing().values, before.values);
}

}  // namespace
}  // namespace kmeasure
