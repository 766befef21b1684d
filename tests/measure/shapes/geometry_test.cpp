/*
 * Checks the plane geometry helpers with hand-worked cases, then follows the same numbers into
 * what the user reads: value texts, property rows and list columns. The second half uses Rect
 * objects owned by a FakeHost, since a line, a rectangle and an ellipse are all sub-kinds of Rect.
 * Decimals, angle unit and calibration are changed on the host between calls, and the next text
 * must reflect them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/geometry.h"
#include "measure/shapes/rect.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

TEST(PlaneGeometry, WorkedCases) {
  // A missing resolution or a negative unit ratio falls back to 1, so values stay in pixels.
  EXPECT_EQ(PixelsPerUnit(0, 1000), 1.0);
  EXPECT_EQ(PixelsPerUnit(100000, 1000), 100.0);
  EXPECT_EQ(PixelsPerUnit(100000, -1), 1.0);
  // The vertex is the middle argument. Arms that point the same way give 0, and a straight
  // continuation gives pi.
  EXPECT_NEAR(AngleAtVertex({0, 0}, {10, 0}, {10, 10}), M_PI / 2, 1e-12);
  EXPECT_NEAR(AngleAtVertex({0, 0}, {10, 0}, {20, 0}), M_PI, 1e-12);
  EXPECT_EQ(AngleAtVertex({20, 0}, {10, 0}, {20, 0}), 0.0);
  // Arms of 60 000 pixels: squares beyond 32 bits.
  EXPECT_NEAR(AngleAtVertex({0, 0}, {60000, 0}, {60000, 60000}), M_PI / 2, 1e-12);
  // The offsets from the vertical line are 60000 and 70000, whose product exceeds a signed 32-bit
  // integer. A positive result means the same side, a negative one opposite sides, and 0 a point
  // on the line.
  EXPECT_EQ(LineSideProduct({0, 0}, {0, 10}, {60000, 2}, {70000, -1}), 4.2e9);
  EXPECT_EQ(LineSideProduct({0, 0}, {10, 0}, {3, 2}, {5, -1}), -2.0);
  EXPECT_EQ(LineSideProduct({0, 0}, {10, 0}, {3, 2}, {5, 0}), 0.0);
  EXPECT_NEAR(PointLineDistance({0, 5}, {0, 0}, {10, 10}), 5 / std::sqrt(2.0), 1e-12);
  // This point lies far beyond the end of the segment but has the same distance, because the line
  // is treated as endless.
  EXPECT_NEAR(PointLineDistance({100, 105}, {0, 0}, {10, 10}), 5 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(ParallelLineDistance({0, 0}, {10, 0}, {3, 4}, {8, 4}), 4.0);
  EXPECT_NEAR(ParallelLineDistance({0, 0}, {4, 4}, {0, 2}, {4, 6}), std::sqrt(2.0), 1e-12);
  // Both ends are shifted at right angles onto the parallel through the third point, so the
  // segment keeps its length and direction.
  auto [f1, f2] = SegmentOnParallel({0, 0}, {10, 0}, {3, 5});
  EXPECT_EQ(f1, (PointD{0, 5}));
  EXPECT_EQ(f2, (PointD{10, 5}));
  auto [g1, g2] = SegmentOnParallel({0, 0}, {10, 10}, {10, 0});
  EXPECT_NEAR(g1.x, 5, 1e-12);
  EXPECT_NEAR(g1.y, -5, 1e-12);
  EXPECT_NEAR(g2.x, 15, 1e-12);
  EXPECT_NEAR(g2.y, 5, 1e-12);
}

TEST(PlaneGeometry, LineAngles) {
  EXPECT_EQ(SegmentAngle({0, 0}, {0, 10}), M_PI / 2);
  EXPECT_EQ(SegmentAngle({0, 0}, {10, 0}), 0.0);
  EXPECT_NEAR(SegmentAngle({0, 0}, {10, -10}), M_PI / 4, 1e-12);  // up and to the right
  // Swapping the ends gives the same angle, since a line has no direction here.
  EXPECT_NEAR(SegmentAngle({10, -10}, {0, 0}), M_PI / 4, 1e-12);
  EXPECT_NEAR(SegmentAngle({0, 0}, {10, 10}), 3 * M_PI / 4, 1e-12);
  EXPECT_EQ(AngleBetweenLines({0, 0}, {0, 5}, {3, 0}, {3, 9}), 0.0);
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {0, 5}, {0, 0}, {5, 5}), M_PI / 4, 1e-12);
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {1, 1}, {0, 0}, {1, -1}), M_PI / 2, 1e-12);
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {10, 0}, {0, 0}, {10, 10}), M_PI / 4, 1e-12);
  // A vertical line against rising and reversed lines: still the acute angle.
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {0, 5}, {0, 0}, {5, -5}), M_PI / 4, 1e-12);
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {0, 5}, {5, 5}, {0, 0}), M_PI / 4, 1e-12);
  // The second line rises by 1 over 10, which is atan(0.1) from the horizontal, so the rest of the
  // right angle is left to the vertical.
  EXPECT_NEAR(AngleBetweenLines({0, 0}, {0, 5}, {10, 0}, {0, 1}), M_PI / 2 - std::atan(0.1), 1e-12);
}

TEST(ValueTexts, DecimalsUnitsAndAngles) {
  FakeHost h;
  // Unit 1 shows degrees. Unit 2, set below, shows multiples of pi, so the same 45 degrees read
  // 0.25.
  h.settings.decimals = 2, h.settings.angleUnit = 1;
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 10, -10}, h.settings));
  std::u16string t;
  ASSERT_TRUE(l->GetAngleText(t));
  EXPECT_EQ(t, u"45.00");
  h.settings.angleUnit = 2;
  l->GetAngleText(t);
  EXPECT_EQ(t, u"0.25");
  h.settings.decimals = 0;
  l->GetLengthText(t);
  EXPECT_EQ(t, u"14");
  // A line has no area. The text is emptied as well, so the previous "14" cannot remain on
  // display.
  EXPECT_FALSE(l->GetAreaText(t));
  EXPECT_EQ(t, u"");
  EXPECT_FALSE(l->GetAvgLengthText(t));

  h.settings.decimals = 3;
  h.Calibrate(100000, 1000);  // 100 pixels per millimetre
  // The length is 14.14 pixels, divided by 100 pixels per unit.
  l->GetLengthText(t);
  EXPECT_EQ(t, u"0.141");
  l->GetPoint2Text(t);
  EXPECT_EQ(t, u"(0.100, -0.100)");
}

TEST(PropertyRows, SlopeWidthsAndNames) {
  FakeHost h;
  Rect* flat = h.Add(new Rect(Rect::kLine, {0, 5, 10, 5}, h.settings));
  Rect* upright = h.Add(new Rect(Rect::kLine, {3, 0, 3, 10}, h.settings));
  Rect* rising = h.Add(new Rect(Rect::kLine, {0, 0, 10, -10}, h.settings));
  // Finds the slope by its row kind 3 and returns a word that no row uses if the row is absent.
  auto slope = [](Rect* r) {
    PropRowList rows;
    rows.groups = PropRowList::kValues;
    r->FillPropRows(rows, true);
    for (auto& v : rows.values)
      if (v.kind == 3) return v.value;
    return std::u16string(u"missing");
  };
  EXPECT_EQ(slope(flat), u"0.00");
  EXPECT_EQ(slope(upright), u"NA");
  // The end lies 10 above the start, where y is smaller, and still counts as a positive slope.
  EXPECT_EQ(slope(rising), u"1.00");

  Rect* box = h.Add(new Rect(Rect::kRectangle, {0, 0, 7, 3}, h.settings));
  h.settings.decimals = 4;
  PropRowList rows;
  box->AddWidthRow(rows);
  EXPECT_EQ(rows.values.back().value, u"7");  // whole pixels on an uncalibrated image
  box->AddPointRowInt(rows, u"ids_position", {7, 3});
  EXPECT_EQ(rows.values.back().value, u"(7, 3)");

  // Four characters are shown in full, while ten are cut to the first one and dots. An empty name
  // shows the dots alone.
  const std::pair<std::u16string, std::u16string> names[] = {
      {u"", u"..."}, {u"Abcd", u"Abcd"}, {u"Abcdefghij", u"A..."}};
  for (auto& [name, shown] : names) {
    box->SetName(name);
    PropRowList r;
    box->AddNameRow(r);
    EXPECT_EQ(r.appearance.back().text, shown);
    EXPECT_EQ(r.appearance.back().id, 23);
  }
}

TEST(ListColumns, CellsOfALineAndAnEllipse) {
  FakeHost h;
  h.settings.decimals = 1;
  // A 3-4-5 triangle: length 50 and middle (15, 20). The line falls to the right, so its angle is
  // 180 - 53.1 = 126.9 degrees.
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 30, 40}, h.settings));
  // The half axes are 20 and 10, which gives an area of 200 pi and an eccentricity of sqrt(1 -
  // 0.25), shown as 0.9.
  Rect* e = h.Add(new Rect(Rect::kEllipse, {0, 0, 40, 20}, h.settings));
  e->finished = 1;
  struct Case {
    int column;
    const char16_t* line;
    const char16_t* ellipse;
  };
  const Case cases[] = {
      {0, u"7", u"7"},          {1, u"L1", u"E1"},       {2, u"(15.0, 20.0)", u"(20.0, 10.0)"},
      {3, u"", u"40.0, 20.0"},  {4, u"", u"628.3"},      {5, u"50.0", u"96.9"},
      {6, u"126.9", u""},       {7, u"(0.0, 0.0)", u""}, {8, u"(30.0, 40.0)", u""},
      {10, u"", u""},           {12, u"", u"0.9"},       {14, u"", u""},
      {16, u"", u"20.0, 10.0"}, {20, u"", u"96.9"},      {21, u"", u""},
      {22, u"", u""},           {23, u"", u""},          {24, u"", u""},  // no picture
  };
  for (const Case& c : cases) {
    std::u16string a, b;
    // An empty expected text also means an expected return of false. The 7 is the row number that
    // column 0 prints.
    EXPECT_EQ(l->GetColumnText(c.column, a, 7, true), *c.line != 0) << c.column;
    EXPECT_EQ(a, c.line) << c.column;
    EXPECT_EQ(e->GetColumnText(c.column, b, 7, true), *c.ellipse != 0) << c.column;
    EXPECT_EQ(b, c.ellipse) << c.column;
  }
  EXPECT_EQ(std::u16string(ColumnKey(24)), u"ids_meanintensity");
  // A null key marks the end of the columns.
  EXPECT_EQ(ColumnKey(25), nullptr);
}

TEST(PropertyRows, AllAngleUnits) {
  FakeHost h;
  h.settings.showAllAngle = true;
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 0, 10}, h.settings));
  PropRowList rows;
  l->AddAngleRows(rows);
  ASSERT_EQ(rows.values.size(), 3u);
  EXPECT_EQ(rows.values[0].value, u"1.57");
  EXPECT_EQ(rows.values[1].value, u"90.00");
  EXPECT_EQ(rows.values[2].value, u"0.50");
  EXPECT_EQ(rows.values[1].label, u"Angle (deg)");
}

TEST(PropertyRows, PenFillAndLabelEdits) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {0, 0, 5, 5}, h.settings));
  EXPECT_TRUE(r->ApplyProperty({1, 4, u""}));
  EXPECT_EQ(r->pen.lopnWidth.x, 4);
  EXPECT_EQ(h.events.size(), 1u);
  // Setting the current value again succeeds, but must not send a second event to the host.
  EXPECT_TRUE(r->ApplyProperty({1, 4, u""}));  // unchanged: no event
  EXPECT_EQ(h.events.size(), 1u);
  EXPECT_TRUE(r->ApplyProperty({4, 7, u""}));
  // Any non-zero value is stored as 1.
  EXPECT_EQ(r->fillOn, 1);
  EXPECT_FALSE(r->ApplyProperty({28, 1, u""}));  // a rectangle has no label position
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 5, 5}, h.settings));
  EXPECT_TRUE(l->ApplyProperty({28, 1, u""}));
  EXPECT_EQ(l->labelPos, 1);
  EXPECT_TRUE(l->ApplyProperty({7, 9, u""}));
  // The requested 9 is limited to 5, the highest arrow style.
  EXPECT_EQ(l->arrowEnd, 5);
}

}  // namespace
