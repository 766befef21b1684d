/*
 * Feeds pairs of shapes to AddRelationRows and compares the rows it writes with values worked out
 * by hand. Values turns the value rows into label=value texts, so one comparison covers order,
 * label and number format. The host is not calibrated, so lengths and areas come out in pixels.
 * The shapes p, c, r1, line and a1 come back in later pairs, so changing one of them moves
 * expectations further down.
 */
#include <gtest/gtest.h>

#include "measure/shapes/angle.h"
#include "measure/shapes/circle.h"
#include "measure/shapes/line2.h"
#include "measure/shapes/point.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/relations.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

std::vector<std::u16string> Values(const PropRowList& rows) {
  std::vector<std::u16string> v;
  for (const ValueRow& r : rows.values) v.push_back(r.label + u"=" + r.value);
  return v;
}

TEST(Relations, PairsOfKinds) {
  FakeHost h;
  Point* p = h.Add(new Point({0, 0}, h.settings));
  // The first point is the centre and pts[1] lies on the rim, 10 pixels away. The distance row
  // runs to the centre: from (0, 0) to (30, 40) is 50.
  Circle* c = h.Add(new Circle(Circle::kCircle1, {30, 40}, h.settings));
  c->pts[1] = {40, 40};
  PropRowList rows;
  ASSERT_TRUE(AddRelationRows(rows, p, c));
  EXPECT_EQ(Values(rows), (std::vector<std::u16string>{u"Distance=50.00"}));

  Rect* r1 = h.Add(new Rect(Rect::kRectangle, {0, 0, 10, 10}, h.settings));
  Rect* r2 = h.Add(new Rect(Rect::kRectangle, {25, 30, 45, 40}, h.settings));
  PropRowList two;
  ASSERT_TRUE(AddRelationRows(two, r1, r2));
  // The distance joins the centres (5, 5) and (35, 35), which is 30 times the root of 2. The ratio
  // divides the first area by the second, 100 / 200, so the order of the arguments matters here.
  EXPECT_EQ(Values(two), (std::vector<std::u16string>{u"Distance=42.43", u"Area.1=100.00", u"Area.2=200.00",
                                                      u"Average=150.00", u"Ratio=0.50"}));
  PropRowList mixed;
  ASSERT_TRUE(AddRelationRows(mixed, r1, c));
  EXPECT_EQ(mixed.values.size(), 5u);

  // A line and a point, in either order.
  Rect* line = h.Add(new Rect(Rect::kLine, {0, 10, 100, 10}, h.settings));
  PropRowList a, b;
  ASSERT_TRUE(AddRelationRows(a, line, p));
  ASSERT_TRUE(AddRelationRows(b, p, line));
  EXPECT_EQ(Values(a), Values(b));
  EXPECT_EQ(Values(a), (std::vector<std::u16string>{u"Distance=10.00"}));

  // Two lines: angle, lengths, average, ratio and the crossing when on both segments.
  Rect* cross = h.Add(new Rect(Rect::kLine, {50, 0, 50, 50}, h.settings));
  PropRowList l;
  ASSERT_TRUE(AddRelationRows(l, line, cross));
  EXPECT_EQ(Values(l), (std::vector<std::u16string>{u"Angle=90.00", u"Length.1=100.00", u"Length.2=50.00",
                                                    u"Average=75.00", u"Ratio=2.00", u"Intersection=(50.00, 10.00)"}));
  // Extended upwards this line would meet the horizontal one at (50, 10), but it only starts at y
  // = 20, so the crossing is not on both segments. The intersection row stays in last place and
  // reads NA.
  Rect* shortLine = h.Add(new Rect(Rect::kLine, {50, 20, 50, 50}, h.settings));
  Rect* parallel = h.Add(new Rect(Rect::kLine, {0, 30, 100, 30}, h.settings));
  for (Rect* other : {shortLine, parallel}) {
    PropRowList n;
    ASSERT_TRUE(AddRelationRows(n, line, other));
    EXPECT_EQ(n.values.back().value, u"NA");
  }

  // Angles: with all units shown, 3 rows per angle, 3 average rows and the ratio; a zero angle
  // gives no ratio number.
  h.settings.showAllAngle = true;
  auto* a1 = h.Add(new Angle(false, {0, 0}, h.settings));
  // The corner of the angle is pts[1], not the first point. That makes a1 90 degrees and a2, whose
  // arms point opposite ways, 180, hence the ratio 0.50 below.
  a1->pts[1] = {10, 0}, a1->pts[2] = {10, 10}, a1->pointCount = 3;
  auto* a2 = h.Add(new Angle(false, {0, 0}, h.settings));
  a2->pts[1] = {10, 0}, a2->pts[2] = {20, 0}, a2->pointCount = 3;
  PropRowList ang;
  ASSERT_TRUE(AddRelationRows(ang, a1, a2));
  EXPECT_EQ(ang.values.size(), 10u);
  EXPECT_EQ(ang.values.back().value, u"0.50");
  auto* flat = h.Add(new Angle(false, {0, 0}, h.settings));
  flat->pts[1] = {10, 0}, flat->pts[2] = {0, 0}, flat->pointCount = 3;
  PropRowList zero;
  ASSERT_TRUE(AddRelationRows(zero, a1, flat));
  EXPECT_EQ(zero.values.back().value, u"NA");

  // No relation: an angle and a line, two perpendicular objects.
  PropRowList none;
  EXPECT_FALSE(AddRelationRows(none, a1, line));
  Line2* v1 = h.Add(new Line2(Line2::kVertical4, {0, 0}, h.settings));
  Line2* v2 = h.Add(new Line2(Line2::kVertical4, {0, 0}, h.settings));
  EXPECT_FALSE(AddRelationRows(none, v1, v2));

  // A point and parallel lines: the distances to both lines.
  Line2* par = h.Add(new Line2(Line2::kParallel, {0, 0}, h.settings));
  // Points 0 and 1 form the line y = 0, points 2 and 3 the line y = 40. The point at y = 10 is
  // therefore 10 from the first and 30 from the second.
  par->pts[1] = {100, 0}, par->pts[2] = {0, 40}, par->pts[3] = {100, 40}, par->pointCount = 4;
  Point* q = h.Add(new Point({50, 10}, h.settings));
  PropRowList pl;
  ASSERT_TRUE(AddRelationRows(pl, par, q));
  EXPECT_EQ(Values(pl), (std::vector<std::u16string>{u"Distance.1=10.00", u"Distance.2=30.00"}));
}

}  // namespace
