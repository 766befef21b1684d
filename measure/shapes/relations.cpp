/*
 * Turns a pair of selected objects into rows for the property pane. AddRelationRows takes the
 * measure type of both objects, looks the pair up in a table and calls the builder listed there,
 * handing over the objects in the table's order rather than the order of selection. The builder
 * asks the objects for centres, points, angles, lengths or areas, computes the relation and
 * appends the rows. A builder returns false when a needed value is missing, and some rows may have
 * been added by then, so rows count only after a true result.
 */
#include "measure/shapes/relations.h"

#include <cmath>
#include <vector>

#include "measure/shapes/geometry.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

using Builder = bool (*)(PropRowList&, const MeasureSettings&, const Shape*, const Shape*);

const char16_t* T(const char16_t* key) { return tavrin_string(key); }
std::u16string One(const MeasureSettings& s, double v) { return kbase::format(s.OneForm().c_str(), v); }
std::u16string Indexed(const char16_t* key, int i) { return kbase::format(u"%s.%d", T(key), i); }
double Dist(PointD a, PointD b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A ratio of two values; "NA" where it has no finite value (a zero angle, length or area).
void AddRatioRow(PropRowList& rows, const MeasureSettings& s, double a, double b) {
  // Floating-point division by zero does not stop the program: 3/0 gives infinity and 0/0 gives
  // NaN. Both fail isfinite, so one test covers every zero divisor.
  const double r = a / b;
  rows.AddRow(T(u"ids_ratio"), std::isfinite(r) ? One(s, r) : std::u16string(u"NA"), 23);
}

// The size check guards the fixed indexes p[0] to p[3] used by the builders; need is the highest
// index they read plus one.
bool Points(const Shape* o, std::vector<PointD>& p, std::size_t need) {
  return o->GetPointsInUnits(p) > 0 && p.size() >= need;
}

// Index 0 gives the plain caption. Builders with several distances pass 1, 2 and so on, which
// Indexed appends as ".1", ".2".
void DistanceRow(PropRowList& rows, const MeasureSettings& s, double d, int index = 0) {
  rows.AddRow(index ? Indexed(u"ids_sheet9", index) : std::u16string(T(u"ids_sheet9")), One(s, d), 10);
}

bool CentreDistance(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  PointD ca, cb;
  if (!a->GetCentre(ca) || !b->GetCentre(cb)) return false;
  DistanceRow(rows, s, Dist(ca, cb));
  return true;
}

// The distance row is already in the list when the area step fails, so false here does not mean
// that nothing was added.
bool CentreDistanceAreas(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  return CentreDistance(rows, s, a, b) && AddAreaRelationRows(rows, s, a, b);
}

// A: centre object, B: line (or the other way for the line-first entries).
bool CentreLineDistance(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  // The line can arrive on either side, since the table holds both {0, 2} and {2, 3}. The object
  // that is not the line supplies the centre.
  const Shape* centreObject = a->GetMeasureType() == kMeasureLine ? b : a;
  const Shape* line = centreObject == a ? b : a;
  PointD c;
  std::vector<PointD> p;
  if (!centreObject->GetCentre(c) || !Points(line, p, 2)) return false;
  DistanceRow(rows, s, PointLineDistance(c, p[0], p[1]));
  return true;
}

// Objects of these types supply four points: p[0]-p[1] is the first line and p[2]-p[3] the second.
bool IsTwoLine(int t) { return t == 8 || t == 9 || t == 14; }

bool CentreTwoLineDistances(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  // For {8, 10} the two-line object comes first and the roles are swapped; for {0, 8} they stay as
  // they are.
  const bool aLines = IsTwoLine(a->GetMeasureType()) && !IsTwoLine(b->GetMeasureType());
  const Shape* centreObject = aLines ? b : a;
  const Shape* lines = aLines ? a : b;
  PointD c;
  std::vector<PointD> p;
  if (!centreObject->GetCentre(c) || !Points(lines, p, 4)) return false;
  DistanceRow(rows, s, PointLineDistance(c, p[0], p[1]), 1);
  DistanceRow(rows, s, PointLineDistance(c, p[2], p[3]), 2);
  return true;
}

bool CentreTwoCentreDistances(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  PointD c, c1, c2;
  if (!a->GetCentre(c) || !b->GetCentres(c1, c2)) return false;
  DistanceRow(rows, s, Dist(c, c1), 1);
  DistanceRow(rows, s, Dist(c, c2), 2);
  return true;
}

// The average is taken in radians and converted only when its row is formatted, and the ratio does
// not depend on the unit. For mixed types the table's order decides which angle is divided by
// which: {1, 11} divides the angle of type 1 by that of type 11.
bool TwoAngles(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  double x, y;
  if (!a->GetAngle(x) || !b->GetAngle(y)) return false;
  AddAngleValueRows(rows, s, x, u"ids_angle", 1);
  AddAngleValueRows(rows, s, y, u"ids_angle", 2);
  AddAngleValueRows(rows, s, (x + y) / 2, u"ids_avg");
  AddRatioRow(rows, s, x, y);
  return true;
}

// Expects x to lie on the line through p and q already, so one axis is enough to tell whether it
// is between them. With p.x = 2 and q.x = 6, x.x = 4 gives equal signs and passes, while 7 gives
// -1 and 5 and fails. The y axis takes over when the segment is vertical, where the x differences
// say nothing.
bool OnSegment(PointD x, PointD p, PointD q) {
  if (std::fabs(p.x - q.x) >= kEpsilon) return (q.x - x.x >= 0) == (x.x - p.x >= 0);
  return (q.y - x.y >= 0) == (x.y - p.y >= 0);
}

// The angle and crossing rows need only the end points. The length rows, with average and ratio,
// are left out as a group when either object has no length, and the result is still true.
bool TwoLines(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  std::vector<PointD> p, q;
  if (!Points(a, p, 1) || !Points(b, q, 1)) return false;
  if (p.size() < 2 || q.size() < 2) return false;
  AddAngleValueRows(rows, s, AngleBetweenLines(p[0], p[1], q[0], q[1]));
  double la, lb;
  if (a->GetLength(la) && b->GetLength(lb)) {
    rows.AddRow(Indexed(u"ids_sheet5", 1), One(s, la), 0);
    rows.AddRow(Indexed(u"ids_sheet5", 2), One(s, lb), 0);
    rows.AddRow(T(u"ids_avg"), One(s, (la + lb) / 2), 17);
    AddRatioRow(rows, s, la, lb);
  }
  // The cross product of the two directions is zero for parallel lines, which have no single
  // crossing; t then says how far along the first line the crossing lies. For (0,0)-(4,4) and
  // (0,4)-(4,0), cross is -32 and t is -16 / -32 = 0.5, so the lines meet at (2,2).
  const double cross = (p[1].x - p[0].x) * (q[1].y - q[0].y) - (p[1].y - p[0].y) * (q[1].x - q[0].x);
  std::u16string value = u"NA";
  if (std::fabs(cross) > kEpsilon) {
    const double t = ((q[0].x - p[0].x) * (q[1].y - q[0].y) - (q[0].y - p[0].y) * (q[1].x - q[0].x)) / cross;
    const PointD x{p[0].x + t * (p[1].x - p[0].x), p[0].y + t * (p[1].y - p[0].y)};
    // A crossing on the extension of either line does not count. The row is still added then, with
    // "NA" as its value.
    if (std::isfinite(x.x) && std::isfinite(x.y) && OnSegment(x, p[0], p[1]) && OnSegment(x, q[0], q[1]))
      value = kbase::format(s.PointForm().c_str(), x.x, x.y);
  }
  rows.AddRow(T(u"ids_intersection"), value, 13);
  return true;
}

bool LineFirstLineAngle(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  std::vector<PointD> p, q;
  if (!Points(a, p, 2) || !Points(b, q, 2)) return false;
  AddAngleValueRows(rows, s, AngleBetweenLines(p[0], p[1], q[0], q[1]));
  return true;
}

bool LineTwoLineAngles(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  std::vector<PointD> p, q;
  if (!Points(a, p, 2) || !Points(b, q, 4)) return false;
  AddAngleValueRows(rows, s, AngleBetweenLines(p[0], p[1], q[0], q[1]), u"ids_angle", 1);
  AddAngleValueRows(rows, s, AngleBetweenLines(p[0], p[1], q[2], q[3]), u"ids_angle", 2);
  return true;
}

bool LineTwoCentreDistances(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  std::vector<PointD> p;
  PointD c1, c2;
  if (!Points(a, p, 2) || !b->GetCentres(c1, c2)) return false;
  DistanceRow(rows, s, PointLineDistance(c1, p[0], p[1]), 1);
  DistanceRow(rows, s, PointLineDistance(c2, p[0], p[1]), 2);
  return true;
}

bool TwoLinesTwoCentreDistances(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  // The table has the circles second in {8, 13} and first in {13, 14}, so the roles are settled by
  // type. Rows 1 and 2 belong to the first centre, 3 and 4 to the second.
  const Shape* lines = a->GetMeasureType() == kMeasureTwoCircles ? b : a;
  const Shape* circles = lines == a ? b : a;
  std::vector<PointD> p;
  PointD c1, c2;
  if (!Points(lines, p, 4) || !circles->GetCentres(c1, c2)) return false;
  DistanceRow(rows, s, PointLineDistance(c1, p[0], p[1]), 1);
  DistanceRow(rows, s, PointLineDistance(c1, p[2], p[3]), 2);
  DistanceRow(rows, s, PointLineDistance(c2, p[0], p[1]), 3);
  DistanceRow(rows, s, PointLineDistance(c2, p[2], p[3]), 4);
  return true;
}

// Pairs first centre with first and second with second; the crosswise distances are not shown.
bool CentrePairDistances(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  PointD a1, a2, b1, b2;
  if (!a->GetCentres(a1, a2) || !b->GetCentres(b1, b2)) return false;
  DistanceRow(rows, s, Dist(a1, b1), 1);
  DistanceRow(rows, s, Dist(a2, b2), 2);
  return true;
}

struct Entry {
  int a, b;
  Builder build;
};

// Built once, on the first call. Each pair is listed once, in the order its builder expects,
// because the lookup tries both orders. A builder that does not sort out the roles itself, such as
// LineTwoCentreDistances, relies on that order.
const std::vector<Entry>& Table() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    auto add = [&](Builder f, std::initializer_list<std::pair<int, int>> pairs) {
      for (auto [a, b] : pairs) t.push_back({a, b, f});
    };
    // Arc and annulus both have a centre; the pair measures the distance of the centres.
    add(CentreDistance, {{0, 0},
                         {0, 3},
                         {0, 5},
                         {0, 6},
                         {0, 10},
                         {0, 11},
                         {0, 12},
                         {3, 11},
                         {3, 12},
                         {5, 11},
                         {5, 12},
                         {6, 11},
                         {6, 12},
                         {10, 11},
                         {10, 12},
                         {12, 12},
                         {11, 12}});
    // Pairs among types 3, 5, 6 and 10 get area rows as well; paired with type 0, 11 or 12 they
    // get the distance alone.
    add(CentreDistanceAreas, {{3, 3}, {3, 5}, {3, 6}, {3, 10}, {5, 5}, {5, 6}, {5, 10}, {6, 6}, {6, 10}, {10, 10}});
    add(CentreLineDistance, {{0, 2}, {2, 3}, {2, 5}, {2, 6}, {2, 10}, {2, 11}, {2, 12}});
    add(CentreTwoLineDistances,
        {{0, 8},  {0, 9},   {0, 14},  {3, 8},   {3, 9},  {3, 14}, {5, 8},  {5, 9},  {5, 14}, {6, 8}, {6, 9},
         {6, 14}, {10, 14}, {11, 14}, {12, 14}, {8, 10}, {8, 11}, {8, 12}, {9, 10}, {9, 11}, {9, 12}});
    add(CentreTwoCentreDistances, {{0, 13}, {3, 13}, {5, 13}, {6, 13}, {10, 13}, {11, 13}, {12, 13}});
    add(TwoAngles, {{1, 1}, {1, 11}, {11, 11}});
    add(TwoLines, {{2, 2}});
    add(LineFirstLineAngle, {{2, 8}, {2, 14}});
    add(LineTwoLineAngles, {{2, 9}});
    add(LineTwoCentreDistances, {{2, 13}});
    // The first line of a two-line object plays the line.
    add(LineFirstLineAngle, {{8, 8}, {8, 14}, {14, 14}});
    // The object listed first gives only its first line, which is measured against both lines of
    // the second.
    add(LineTwoLineAngles, {{8, 9}, {9, 14}});
    add(TwoLinesTwoCentreDistances, {{8, 13}, {9, 13}, {13, 14}});
    add(CentrePairDistances, {{13, 13}});
    return t;
  }();
  return table;
}

}  // namespace

// Takes x in radians. The factors are 1, 180/pi and 1/pi, so with showAllAngle a right angle,
// 1.5708, gives the values 1.5708, 90 and 0.5, the last as a multiple of pi.
void AddAngleValueRows(PropRowList& rows, const MeasureSettings& s, double x, const char16_t* key, int index) {
  const std::u16string caption = index ? Indexed(key, index) : std::u16string(T(key));
  if (!s.showAllAngle) {
    rows.AddRow(caption, One(s, x * s.AngleFactor()), 2);
    return;
  }
  static const char16_t* const kUnits[3] = {u"ids_angle0", u"ids_angle1", u"ids_angle2"};
  static const double kFactors[3] = {1.0, 57.29577951308232, 0.3183098861837907};
  for (int i = 0; i < 3; ++i)
    rows.AddRow(kbase::format(u"%s (%s)", caption.c_str(), T(kUnits[i])), One(s, x * kFactors[i]), 2);
}

// Both areas are fetched before the first row is added, so a false result leaves the rows as they
// were.
bool AddAreaRelationRows(PropRowList& rows, const MeasureSettings& s, const Shape* a, const Shape* b) {
  double x, y;
  if (!a->GetArea(x) || !b->GetArea(y)) return false;
  rows.AddRow(Indexed(u"ids_sheet4", 1), One(s, x), 1);
  rows.AddRow(Indexed(u"ids_sheet4", 2), One(s, y), 1);
  rows.AddRow(T(u"ids_avg"), One(s, (x + y) / 2), 19);
  AddRatioRow(rows, s, x, y);
  return true;
}

// A selection of type 5 and then type 0 matches {0, 5} through the second test and is passed on
// swapped, so indexes and ratios follow the table. Two objects of equal type match the first test
// and keep the order of selection. The settings come from the first selected object either way.
bool AddRelationRows(PropRowList& rows, const Shape* first, const Shape* second) {
  if (!first || !second) return false;
  const int ta = first->GetMeasureType(), tb = second->GetMeasureType();
  const MeasureSettings& s = first->Settings();
  for (const Entry& e : Table()) {
    if (ta == e.a && tb == e.b) return e.build(rows, s, first, second);
    if (tb == e.a && ta == e.b) return e.build(rows, s, second, first);
  }
  return false;
}

}  // namespace kmeasure
