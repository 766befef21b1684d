/*
 * Checks the Circle shape in all its sub-kinds: derived values, clicks that place points, hit
 * tests, dragging, drawing, label texts, property rows, mean intensity and the binary record. A
 * test sets up a FakeHost, lets it own the circles, and either fills their points directly through
 * Make or feeds clicks through AddPoint. Expected numbers come from figures small enough to work
 * out by hand, mostly with integer centres and radii. Drawing goes into a RecordingCanvas, whose
 * recorded calls are then counted and compared. Circles in one test share its host, so a changed
 * zoom, image or calibration also applies to circles made before the change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/circle.h"
#include "measure/shapes/mean.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

// A circle of a sub-kind with its points placed as given (pointCount = the number given, 0 for the
// two kinds that always use two points).
Circle* Make(FakeHost& h, int sub, std::initializer_list<POINT> points, int fill = 0) {
  // The first point is read before the loop, so the list must not be empty. The host takes
  // ownership, and the returned pointer lives as long as the host keeps the object.
  auto* c = h.Add(new Circle(sub, *points.begin(), h.settings));
  int i = 0;
  for (POINT p : points) {
    if (sub == Circle::kTwoCircle1) {
      // This kind leaves pts[2] unused: P0 and P1 define the first circle, P3 and P4 the second. A
      // list of three points therefore fills pts[0], pts[1] and pts[3]. More than four points
      // would run past this table.
      static const int kOrder[4] = {0, 1, 3, 4};
      c->pts[kOrder[i]] = p;
    } else {
      c->pts[i] = p;
    }
    ++i;
  }
  // The count is the number of points given, not the highest index used: four points of a
  // TWOCIRCLE1 give 4 although the last one sits in pts[4].
  c->pointCount = sub <= Circle::kCircle2 ? 0 : i;
  c->fillOn = fill;
  // GetMeanIntensity refuses an unfinished circle, so a helper that left this at 0 would make the
  // mean tests fail.
  c->finished = 1;
  return c;
}

constexpr double kPi = M_PI;

TEST(CircleGeometry, ValuesOfKnownFigures) {
  struct Case {
    const char* what;
    int sub;
    std::vector<POINT> pts;
    int fill;
    double area, length, radius;  // < 0: absent
  };
  // The filled annulus has the area between its circles: 400 pi - 100 pi = 300 pi. In the ANNULUS3
  // row the first three points give the centre (2, 2) and a squared radius of 8, and P3 lies 10
  // from that centre, hence 100 pi - 8 pi = 92 pi. Length and radius stay those of the first
  // circle. Collinear points have no circle, so all three values are absent, while an arc lacks
  // only the area.
  const std::vector<Case> cases = {
      {"circle3", Circle::kCircle3, {{0, 0}, {4, 0}, {0, 4}}, 0, 8 * kPi, 2 * kPi * std::sqrt(8.0), std::sqrt(8.0)},
      {"collinear", Circle::kCircle3, {{0, 0}, {5, 5}, {10, 10}}, 0, -1, -1, -1},
      {"circle1", Circle::kCircle1, {{10, 10}, {13, 14}}, 0, 25 * kPi, 10 * kPi, 5},
      {"circle2", Circle::kCircle2, {{0, 0}, {6, 8}}, 0, 25 * kPi, 10 * kPi, 5},
      {"arc half", Circle::kArc, {{10, 0}, {0, 10}, {-10, 0}}, 0, -1, 10 * kPi, 10},
      {"annulus filled", Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}}, 1, 300 * kPi, 20 * kPi, 10},
      {"annulus open", Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}}, 0, 100 * kPi, 20 * kPi, 10},
      {"annulus two points", Circle::kAnnulus, {{100, 100}, {110, 100}}, 1, 100 * kPi, 20 * kPi, 10},
      {"annulus3 filled",
       Circle::kAnnulus3,
       {{0, 0}, {4, 0}, {0, 4}, {2, 12}},
       1,
       92 * kPi,
       2 * kPi * std::sqrt(8.0),
       std::sqrt(8.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    Circle* s = h.Add(new Circle(c.sub, c.pts[0], h.settings));
    // Points are copied index by index here, without the gap that Make leaves for TWOCIRCLE1, so
    // that kind cannot be added to this table as it stands.
    std::copy(c.pts.begin(), c.pts.end(), s->pts);
    s->pointCount = c.sub <= Circle::kCircle2 ? 0 : int(c.pts.size());
    s->fillOn = c.fill;
    double v = -1;
    // The sign of the expected number doubles as the expected return value, and the number itself
    // is compared only when a value should exist.
    EXPECT_EQ(s->GetArea(v), c.area >= 0);
    if (c.area >= 0) {
      EXPECT_NEAR(v, c.area, 1e-9);
    }
    EXPECT_EQ(s->GetLength(v), c.length >= 0);
    if (c.length >= 0) {
      EXPECT_NEAR(v, c.length, 1e-9);
    }
    EXPECT_EQ(s->GetRadius(v), c.radius >= 0);
    if (c.radius >= 0) {
      EXPECT_NEAR(v, c.radius, 1e-9);
    }
  }
}

TEST(CircleGeometry, CentresPairsAndDescriptor) {
  FakeHost h;
  Circle* c3 = Make(h, Circle::kCircle3, {{0, 0}, {4, 0}, {0, 4}});
  PointD c;
  ASSERT_TRUE(c3->GetCentre(c));
  // The three points form a right angle at (0, 0), so the centre is the middle of the side from
  // (4, 0) to (0, 4).
  EXPECT_EQ(c, (PointD{2, 2}));
  ShapeDescriptor d;
  c3->GetDescriptor(d);
  EXPECT_EQ(d.measureType, 10);
  ASSERT_EQ(d.numbers.size(), 3u);
  EXPECT_NEAR(d.numbers[2], std::sqrt(8.0), 1e-12);

  Circle* flat = Make(h, Circle::kCircle3, {{0, 0}, {5, 5}, {10, 10}});
  EXPECT_FALSE(flat->GetCentre(c));
  // The descriptor is emptied before it is used again, so the type 10 and the numbers of the
  // previous circle cannot be mistaken for a result of this call.
  flat->GetDescriptor(d = {});
  EXPECT_EQ(d.measureType, -1);

  Circle* ring = Make(h, Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}});
  double pair[2];
  // An open annulus counts as two circles and reports inner and outer values as a pair: radii 10
  // and 20, areas 100 pi and 400 pi.
  ASSERT_TRUE(ring->GetAreaPair(pair));
  EXPECT_NEAR(pair[0], 100 * kPi, 1e-9);
  EXPECT_NEAR(pair[1], 400 * kPi, 1e-9);
  ASSERT_TRUE(ring->GetRadiusPair(pair));
  EXPECT_EQ(pair[0], 10);
  EXPECT_EQ(pair[1], 20);
  double v;
  ASSERT_TRUE(ring->GetLength2(v));
  EXPECT_NEAR(v, 40 * kPi, 1e-9);
  // Once filled, the ring is one surface with a single area, so there is no pair of areas any
  // more.
  ring->fillOn = 1;
  EXPECT_FALSE(ring->GetAreaPair(pair));
  ring->GetDescriptor(d = {});
  EXPECT_EQ(d.measureType, 12);
  EXPECT_EQ(d.points, (std::vector<PointD>{{100, 100}}));
  // The descriptor of the ring carries the outer radius 20 and the common centre, not the inner
  // radius 10.
  EXPECT_EQ(d.numbers, (std::vector<double>{20}));

  // Without the third point there is no outer circle, so every value that needs one is refused.
  Circle* two = Make(h, Circle::kAnnulus, {{100, 100}, {110, 100}});
  EXPECT_FALSE(two->GetLength2(v));
  EXPECT_FALSE(two->GetRadiusPair(pair));

  // Calibrated: lengths divide by pixels per unit, areas by its square.
  h.Calibrate(10000, 1000);  // 10 pixels per unit
  // c3 was created before the calibration, yet its values change: the scale is applied when a
  // value is asked for. The area becomes 8 pi / 10² and the centre coordinate 2 / 10 = 0.2.
  ASSERT_TRUE(c3->GetArea(v));
  EXPECT_NEAR(v, 8 * kPi / 100, 1e-12);
  ASSERT_TRUE(c3->GetCentre(c));
  EXPECT_NEAR(c.x, 0.2, 1e-12);
}

TEST(CircleGeometry, ArcRuleAndTwoCircleInclination) {
  FakeHost h;
  // The reported arc runs clockwise on the screen, where y grows downwards, and still passes
  // through the middle point. The first case already does, so start and end stay as clicked. The
  // second goes from (10, 0) over the top point (0, -10) to (0, 10), which is counter-clockwise,
  // so its ends are swapped and the sweep is three quarters of a turn.
  struct ArcCase {
    std::vector<POINT> pts;
    POINT start, end;
    double sweep;
  };
  for (const ArcCase& a : std::vector<ArcCase>{{{{10, 0}, {0, 10}, {-10, 0}}, {10, 0}, {-10, 0}, kPi},
                                               {{{10, 0}, {0, -10}, {0, 10}}, {0, 10}, {10, 0}, 1.5 * kPi}}) {
    Circle* s = Make(h, Circle::kArc, {a.pts[0], a.pts[1], a.pts[2]});
    Circle::ArcGeometry g;
    ASSERT_TRUE(s->GetArc(g));
    EXPECT_EQ(g.start, a.start);
    EXPECT_EQ(g.end, a.end);
    EXPECT_NEAR(g.sweep, a.sweep, 1e-12);
    double v;
    ASSERT_TRUE(s->GetAngle(v));
    EXPECT_NEAR(v, a.sweep, 1e-12);
  }
  // The angle is the inclination of the line from the centre P0 = (0, 0) to the centre P3. Since y
  // grows downwards, (10, -10) is up and to the right and gives pi / 4, while (10, 10) gives 3 pi
  // / 4. Centres that coincide have no direction and yield 0, still with a true return.
  struct Tilt {
    POINT p3;
    double angle;
  };
  for (const Tilt& t :
       std::vector<Tilt>{{{10, -10}, kPi / 4}, {{10, 10}, 3 * kPi / 4}, {{0, 10}, kPi / 2}, {{0, 0}, 0}}) {
    // The rim points lie 3 and 4 to the right of their centres, so the radii are 3 and 4 in every
    // case and only the position of P3 varies.
    Circle* s = Make(h, Circle::kTwoCircle1, {{0, 0}, {3, 0}, t.p3, {t.p3.x + 4, t.p3.y}});
    double v;
    ASSERT_TRUE(s->GetAngle(v));
    EXPECT_NEAR(v, t.angle, 1e-12) << t.p3.x << "," << t.p3.y;
  }
  // Only P0, P1 and P3 placed: the first circle exists, nothing of the second.
  Circle* part = Make(h, Circle::kTwoCircle1, {{0, 0}, {3, 0}, {20, 0}});
  double v;
  EXPECT_TRUE(part->GetArea(v));
  EXPECT_FALSE(part->GetDistance(v));
  EXPECT_FALSE(part->GetLength2(v));
}

TEST(CircleClicks, BuildsEachKindWithItsConstraints) {
  FakeHost h;
  // The constructor already places P0, so five more clicks complete this six-point kind. AddPoint
  // returns true while further points are needed and false for the click that completes the
  // figure.
  auto* c = h.Add(new Circle(Circle::kTwoCircle3, {0, 0}, h.settings));
  EXPECT_TRUE(c->AddPoint({10, 3}, kKeyShift));  // P1 keeps the x of P0
  EXPECT_EQ(c->pts[1], (POINT{0, 3}));
  EXPECT_TRUE(c->AddPoint({7, 9}, kKeyShift));  // P2 perpendicular at P1 to P0P1: y of P1
  EXPECT_EQ(c->pts[2], (POINT{7, 3}));
  EXPECT_TRUE(c->AddPoint({50, 50}, 0));
  EXPECT_TRUE(c->AddPoint({60, 51}, kKeyControl));  // P4 keeps the y of P3
  EXPECT_EQ(c->pts[4], (POINT{60, 50}));
  EXPECT_FALSE(c->AddPoint({55, 40}, 0));
  EXPECT_EQ(c->pointCount, 6);
  // A click on a complete figure is refused as well, so callers cannot tell it from the completing
  // click by the return value.
  EXPECT_FALSE(c->AddPoint({1, 1}, 0));

  // ANNULUS: Control puts the third point on the line P0P1.
  auto* a = h.Add(new Circle(Circle::kAnnulus, {0, 0}, h.settings));
  EXPECT_TRUE(a->AddPoint({10, 5}, 0));
  EXPECT_FALSE(a->AddPoint({20, 40}, kKeyControl));
  // The x of the click is kept and y is taken from the line through (0, 0) and (10, 5): 20 * 5 /
  // 10 = 10.
  EXPECT_EQ(a->pts[2], (POINT{20, 10}));

  // CIRCLE1 drags: Control keeps the y of P0 and wins over Shift; unchanged points need 0x1000.
  auto* c1 = h.Add(new Circle(Circle::kCircle1, {5, 5}, h.settings));
  c1->DragNewPoint({9, 12}, kKeyControl | kKeyShift);
  EXPECT_EQ(c1->pts[1], (POINT{9, 5}));
  // The refresh counter of the host shows whether a drag did any work: repeating the same position
  // must leave it alone, and the force flag must raise it by exactly one.
  const int before = h.refreshes;
  c1->DragNewPoint({9, 5}, 0);
  EXPECT_EQ(h.refreshes, before);
  c1->DragNewPoint({9, 5}, kForceUpdate);
  EXPECT_EQ(h.refreshes, before + 1);
  EXPECT_FALSE(c1->AddPoint({1, 1}, 0));

  // TWOCIRCLE1 places P0, P1, P3, P4.
  auto* t = h.Add(new Circle(Circle::kTwoCircle1, {0, 0}, h.settings));
  // The second click after the constructor goes to pts[3], not pts[2]. The drag then moves pts[4],
  // where Shift keeps the x of P3 (30) and Control its y (30).
  EXPECT_TRUE(t->AddPoint({4, 0}, 0));
  EXPECT_TRUE(t->AddPoint({30, 30}, 0));
  t->DragNewPoint({33, 38}, kKeyShift);
  EXPECT_EQ(t->pts[4], (POINT{30, 38}));
  EXPECT_FALSE(t->AddPoint({35, 31}, kKeyControl));
  EXPECT_EQ(t->pts[4], (POINT{35, 30}));
  EXPECT_EQ(t->pointCount, 4);
}

TEST(CircleHits, OutlineFillArcAndRing) {
  FakeHost h;
  Circle* c = Make(h, Circle::kCircle1, {{500, 400}, {550, 400}});
  c->pen.lopnWidth.x = 1;
  // At zoom 1 with a thin pen the rim at x = 550 is caught up to 3 pixels away. The hollow centre
  // is not caught.
  EXPECT_TRUE(c->HitTestOutline({553, 400}));
  EXPECT_FALSE(c->HitTestOutline({554, 400}));
  EXPECT_FALSE(c->HitTestOutline({500, 400}));
  // With a fill the whole disc is caught, but the margin outside the rim is gone: 551 now misses
  // although 553 was a hit without the fill.
  c->fillOn = 1;
  EXPECT_TRUE(c->HitTestOutline({500, 400}));
  EXPECT_TRUE(c->HitTestOutline({550, 400}));
  EXPECT_FALSE(c->HitTestOutline({551, 400}));
  // Zoom 4: the tolerance is one image pixel, unless half the pen is wider.
  c->fillOn = 0;
  h.zoomNum = 4;
  // Points remain image coordinates at any zoom, so the rim is still at 550. One pixel away is
  // already a miss, which shows that the limit itself is excluded. With a pen of 6 the limit is 3,
  // so 2 pixels away is a hit.
  EXPECT_TRUE(c->HitTestOutline({550, 400}));
  EXPECT_FALSE(c->HitTestOutline({551, 400}));
  c->pen.lopnWidth.x = 6;
  EXPECT_TRUE(c->HitTestOutline({552, 400}));
  // The host is shared by the remaining shapes of this test, whose expected hits are meant for
  // zoom 1.
  h.zoomNum = 1;

  // The points span the lower half of a circle of radius 10 around (500, 400). The point (500,
  // 390) is on the same circle but on the missing half, so it must not be caught.
  Circle* arc = Make(h, Circle::kArc, {{510, 400}, {500, 410}, {490, 400}});
  EXPECT_TRUE(arc->HitTestOutline({500, 410}));
  EXPECT_FALSE(arc->HitTestOutline({500, 390}));

  // The probe at x = 115 lies midway between the rims at 110 and 120. Its distance of 5 exceeds
  // the tolerance, so only the fill can catch it.
  Circle* ring = Make(h, Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}}, 1);
  EXPECT_TRUE(ring->HitTestOutline({115, 100}));
  ring->fillOn = 0;
  EXPECT_FALSE(ring->HitTestOutline({115, 100}));
  EXPECT_TRUE(ring->HitTestOutline({120, 100}));
  EXPECT_TRUE(ring->HitTestOutline({110, 100}));

  auto* fresh = h.Add(new Circle(Circle::kAnnulus, {50, 50}, h.settings));
  EXPECT_TRUE(fresh->HitTestOutline({50, 50}));

  // Collinear: picked by the polyline through the points, three handles.
  Circle* flat = Make(h, Circle::kCircle3, {{0, 0}, {50, 50}, {100, 100}});
  // The probe (75, 75) lies on the second segment, while (75, 60) is about 10.6 pixels away from
  // it. No centre exists, so the three points are the only handles.
  EXPECT_TRUE(flat->HitTestOutline({75, 75}));
  EXPECT_FALSE(flat->HitTestOutline({75, 60}));
  EXPECT_EQ(flat->GetHandleCount(), 3);

  // Hollowness draws no centre line but is picked on it.
  Circle* hol = Make(h, Circle::kHollowness, {{90, 100}, {100, 90}, {110, 100}, {290, 100}, {300, 90}, {310, 100}});
  EXPECT_TRUE(hol->HitTestOutline({200, 100}));
  // The part number names the circle that was caught, 0 for the first and 1 for the second. The
  // line between the centres belongs to the object but to neither circle, hence -1.
  EXPECT_EQ(hol->HitTestPart({110, 100}), 0);
  EXPECT_EQ(hol->HitTestPart({290, 100}), 1);
  EXPECT_EQ(hol->HitTestPart({200, 100}), -1);
  // Six points plus the centres of both circles.
  EXPECT_EQ(hol->GetHandleCount(), 8);
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  hol->DrawGdi(rc, 0);
  EXPECT_EQ(rc.OfKind(Kind::Ellipse).size(), 2u);
  EXPECT_TRUE(rc.OfKind(Kind::Line).empty());
}

TEST(CircleEditing, HandleDragsAndMoveLimits) {
  FakeHost h;
  h.image = {0, 0, 100, 100};
  Circle* c2 = Make(h, Circle::kCircle2, {{10, 10}, {30, 10}});
  // Handles are numbered from 1, so handle 3 of a two-point kind comes after both points and
  // stands for the centre. Dragging it moves the whole circle and keeps its size.
  c2->MoveHandle(3, {25, 10}, 0);  // the centre (20, 10) dragged by +5
  EXPECT_EQ(c2->pts[0], (POINT{15, 10}));
  EXPECT_EQ(c2->pts[1], (POINT{35, 10}));
  // The centre is asked to move by 175, but P1 at x = 35 meets the edge at 100 after 65. Both
  // points move by that 65, so P0 goes from 15 to 80.
  c2->MoveHandle(3, {200, 10}, 0);  // limited by P1 at the right edge
  EXPECT_EQ(c2->pts[1], (POINT{100, 10}));
  EXPECT_EQ(c2->pts[0], (POINT{80, 10}));
  c2->pts[1] = {150, 10};  // already outside: no limit at all
  // A limit computed from a point beyond the edge would pull the object back, so the full shift
  // applies: P0 goes from 80 to 110, past the edge.
  c2->MoveBy({30, 0}, 0);
  EXPECT_EQ(c2->pts[0], (POINT{110, 10}));

  Circle* c1 = Make(h, Circle::kCircle1, {{50, 50}, {60, 50}});
  // A single point is clamped on each axis by itself, and the edge coordinates 0 and 100 are still
  // allowed.
  c1->MoveHandle(2, {500, -20}, 0);
  EXPECT_EQ(c1->pts[1], (POINT{100, 0}));

  Circle* a3 = Make(h, Circle::kAnnulus3, {{40, 40}, {44, 40}, {40, 44}, {42, 50}});
  ASSERT_EQ(a3->GetHandleCount(), 5);
  // The centre handle has its own cursor, which tells it apart from the four point handles.
  EXPECT_EQ(a3->GetHandleCursor(5), Cursor::Res194);
  EXPECT_EQ(a3->GetHandleCursor(4), Cursor::SizeAll);
  a3->MoveHandle(5, {52, 42}, 0);  // centre (42, 42) by +10, 0
  EXPECT_EQ(a3->pts[0], (POINT{50, 40}));
  EXPECT_EQ(a3->pts[3], (POINT{52, 50}));

  Circle* t = Make(h, Circle::kTwoCircle1, {{40, 40}, {45, 40}, {60, 60}, {65, 60}});
  // Handle 3 is the third placed point, stored in pts[3] because pts[2] is unused. Being the
  // centre of the second circle, it takes its rim point P4 along by +10 and leaves the first
  // circle alone.
  t->MoveHandle(3, {70, 60}, 0);
  EXPECT_EQ(t->pts[0], (POINT{40, 40}));
  EXPECT_EQ(t->pts[3], (POINT{70, 60}));
  EXPECT_EQ(t->pts[4], (POINT{75, 60}));
  gfx::RecordingCanvas with(gfx::Mode::Gdi), without(gfx::Mode::Gdi);
  t->DrawGdi(with, 0);
  EXPECT_EQ(with.OfKind(Kind::Line).size(), 1u);
  // Moving the second centre onto the first leaves no distance between them, so the connecting
  // line is not drawn.
  t->MoveHandle(3, {40, 40}, 0);
  EXPECT_EQ(t->pts[3], (POINT{40, 40}));
  t->DrawGdi(without, 0);
  EXPECT_TRUE(without.OfKind(Kind::Line).empty());

  // One circle of a two-circle object, limited by its own points only.
  t->MovePart({-100, 0}, 1, 0);
  // P3 starts at x = 40 and reaches the left edge first, so the requested shift of -100 is cut to
  // -40.
  EXPECT_EQ(t->pts[3], (POINT{0, 40}));
  EXPECT_EQ(t->pts[0], (POINT{40, 40}));
}

TEST(CircleDrawing, DiameterLineAndCentreCrossInBothModes) {
  for (gfx::Mode mode : {gfx::Mode::Gdi, gfx::Mode::D2d}) {
    for (std::uint32_t flags : {0u, 3u}) {
      // The tens of the trace number give the mode and the units give the flags, which names the
      // failing combination.
      SCOPED_TRACE(int(mode) * 10 + int(flags));
      FakeHost h;
      Circle* c = Make(h, Circle::kCircle1, {{50, 50}, {60, 50}});
      c->circleFlags = flags;
      c->labelMix = 0;
      gfx::RecordingCanvas rc(mode);
      gfx::SolidBrush br;
      if (mode == gfx::Mode::Gdi) c->DrawGdi(rc, 0);
      else c->DrawD2D(rc, br, 0);
      auto ellipses = rc.OfKind(Kind::Ellipse);
      ASSERT_EQ(ellipses.size(), 1u);
      EXPECT_EQ(ellipses[0].rect, (gfx::RectF{40, 40, 60, 60}));
      auto lines = rc.OfKind(Kind::Line);
      // With both flags set the cross contributes two lines and the diameter a third, recorded
      // last. The checks below rely on that order.
      ASSERT_EQ(lines.size(), flags ? 3u : 0u);
      if (flags) {
        EXPECT_EQ(lines[0].points[0], (gfx::PointF{47, 50}));  // cross: half-size 3
        EXPECT_EQ(lines[2].points[0], (gfx::PointF{40, 50}));  // diameter through the rim point
        EXPECT_EQ(lines[2].points[1], (gfx::PointF{60, 50}));
      }
    }
  }
}

TEST(CircleDrawing, ArcRingAndIncompleteStates) {
  FakeHost h;
  h.zoomNum = 2;
  Circle* arc = Make(h, Circle::kArc, {{20, 10}, {10, 20}, {0, 10}});
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi), d2d(gfx::Mode::D2d);
  gfx::SolidBrush br;
  arc->DrawGdi(gdi, 0);
  auto arcs = gdi.OfKind(Kind::Arc);
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_TRUE(arcs[0].clockwise);
  // Canvas coordinates are image coordinates times the zoom of 2: the circle around (10, 10) with
  // radius 10 fills 0 to 20 in the image and 0 to 40 here, and the start (20, 10) becomes (40,
  // 20).
  EXPECT_EQ(arcs[0].rect, (gfx::RectF{0, 0, 40, 40}));
  EXPECT_EQ(arcs[0].points[0], (gfx::PointF{40, 20}));
  arc->DrawD2D(d2d, br, 0);
  // Direct2D receives the same arc as a path, so the Arc records of the GDI canvas have no
  // counterpart there.
  ASSERT_EQ(d2d.OfKind(Kind::Path).size(), 1u);

  Circle* ring = Make(h, Circle::kAnnulus, {{50, 50}, {60, 50}, {70, 50}}, 1);
  for (gfx::Mode m : {gfx::Mode::Gdi, gfx::Mode::D2d}) {
    gfx::RecordingCanvas rc(m);
    if (m == gfx::Mode::Gdi) ring->DrawGdi(rc, 0);
    else ring->DrawD2D(rc, br, 0);
    // The fill between the circles is one path with a solid brush, and the two outlines are added
    // as ellipses.
    auto paths = rc.OfKind(Kind::Path);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].brush.solid);
    EXPECT_EQ(rc.OfKind(Kind::Ellipse).size(), 2u);
  }

  auto* fresh = h.Add(new Circle(Circle::kCircle3, {5, 5}, h.settings));
  fresh->AddPoint({15, 5}, 0);
  fresh->pointCount = 2;  // only two placed: the polyline
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  fresh->DrawGdi(rc, 0);
  EXPECT_TRUE(rc.OfKind(Kind::Ellipse).empty());
  EXPECT_EQ(rc.OfKind(Kind::Line).size(), 1u);
}

TEST(CircleLabels, AnnulusArcAndHollowness) {
  FakeHost h;
  h.settings.labelName = true;
  Circle* ring = Make(h, Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}}, 1);
  ring->labelMix = kLabelArea | kLabelRadius;
  std::u16string t;
  ASSERT_TRUE(ring->GetLabelValueText(t));
  // A filled ring shows one area, 300 pi, but both radii. Without the fill the areas are listed
  // separately as 100 pi and 400 pi.
  EXPECT_EQ(t, u"Area: 942.48\nRadius: 10.00, 20.00");
  ring->fillOn = 0;
  ring->GetLabelValueText(t);
  EXPECT_EQ(t, u"Area: 314.16, 1256.64\nRadius: 10.00, 20.00");
  // Only the inner circle is left with two points. With a single value chosen the caption is
  // dropped, although labelName is on.
  ring->pointCount = 2;
  ring->labelMix = kLabelArea;
  ring->GetLabelValueText(t);
  EXPECT_EQ(t, u"314.16");

  Circle* arc = Make(h, Circle::kArc, {{10, 0}, {0, 10}, {-10, 0}});
  arc->labelMix = kLabelLength | kLabelDiameter;
  ASSERT_TRUE(arc->GetLabelValueText(t));
  EXPECT_EQ(t, u"Length: 31.42\nDiameter: 20.00");

  // Areas 100 pi and 400 pi: 25 %.
  Circle* hol = Make(h, Circle::kHollowness, {{-10, 0}, {0, 10}, {10, 0}, {80, 0}, {100, 20}, {120, 0}});
  // Bit 17 selects the share of the first area in the second. The radii are 10 and 20, so it is
  // 100 / 400.
  hol->labelMix = std::uint64_t(1) << 17;
  ASSERT_TRUE(hol->GetLabelValueText(t));
  EXPECT_EQ(t, u"25.00%");
  hol->labelMix = 0;
  EXPECT_FALSE(hol->GetLabelValueText(t));
}

TEST(CircleRows, AveragesSlopeAndEdits) {
  FakeHost h;
  Circle* t = Make(h, Circle::kTwoCircle1, {{100, 100}, {110, 100}, {200, 100}, {230, 100}});
  PropRowList rows;
  rows.groups = PropRowList::kValues;
  t->FillPropRows(rows, true);
  std::vector<std::u16string> avg;
  for (const ValueRow& r : rows.values)
    if (r.label == u"Average") avg.push_back(r.value);
  // The radii are 10 and 30, so the means are 40 for the diameter, 20 for the radius, 40 pi for
  // the length and 500 pi for the area. The area is the mean of 100 pi and 900 pi, not the area of
  // a circle with the mean radius.
  EXPECT_EQ(avg, (std::vector<std::u16string>{u"40.00", u"20.00", u"125.66", u"1570.80"}));
  bool slope = false;
  for (const ValueRow& r : rows.values)
    if (r.kind == 3) {
      slope = true;
      EXPECT_EQ(r.value, u"0.00");
    }
  EXPECT_TRUE(slope);

  // TWOCIRCLE3 with centres on one vertical line: slope NA.
  Circle* v = Make(h, Circle::kTwoCircle3, {{-10, 0}, {0, 10}, {10, 0}, {-10, 100}, {0, 110}, {10, 100}});
  PropRowList vr;
  vr.groups = PropRowList::kValues;
  v->FillPropRows(vr, true);
  for (const ValueRow& r : vr.values)
    if (r.kind == 3) {
      EXPECT_EQ(r.value, u"NA");
    }

  // Point entries: editing entry 3 of an ANNULUS3 moves P3; the same value changes nothing.
  Circle* a3 = Make(h, Circle::kAnnulus3, {{0, 0}, {4, 0}, {0, 4}, {2, 12}});
  PropRowList pr;
  pr.groups = PropRowList::kCoordinates;
  a3->FillPropRows(pr, true);
  // One entry per placed point. Entries count from 0, so 3 is the last valid one and 4 is refused
  // below.
  ASSERT_EQ(pr.coordinates.size(), 4u);
  EXPECT_TRUE(a3->SetPointFromGrid(3, {9, 9}));
  EXPECT_EQ(a3->pts[3], (POINT{9, 9}));
  EXPECT_EQ(a3->pointCount, 4);
  EXPECT_FALSE(a3->SetPointFromGrid(3, {9, 9}));
  EXPECT_FALSE(a3->SetPointFromGrid(4, {1, 1}));

  // The fill of an annulus changes its area and drops the cached mean.
  Circle* ring = Make(h, Circle::kAnnulus, {{100, 100}, {110, 100}, {120, 100}});
  // Invented cache contents, planted so that their removal can be seen. A mean kept across the
  // change of fill would describe the wrong set of pixels.
  ring->meanCache = 5;
  ring->columnTexts[200] = u"x";
  double area;
  ring->GetArea(area);
  EXPECT_NEAR(area, 100 * kPi, 1e-9);
  EXPECT_TRUE(ring->ApplyProperty({4, 1, u""}));
  ring->GetArea(area);
  EXPECT_NEAR(area, 300 * kPi, 1e-9);
  EXPECT_EQ(ring->meanCache, -1.0);
  EXPECT_TRUE(ring->columnTexts.empty());

  Circle* c = Make(h, Circle::kCircle1, {{5, 5}, {9, 5}});
  c->circleFlags = 0;
  EXPECT_TRUE(c->ApplyProperty({30, 1, u""}));
  // Property 30 sets the bit with value 2 and leaves the other bit of the flags at 0.
  EXPECT_EQ(c->circleFlags, 2u);
  // An arc encloses no area, so the fill property is refused.
  EXPECT_FALSE(Make(h, Circle::kArc, {{0, 0}, {1, 1}, {2, 0}})->ApplyProperty({4, 1, u""}));
}

TEST(CircleMean, DiscAndRingPixels) {
  FakeHost h;
  // Pixel values encode their position so the mean tells which ones were taken.
  h.dib = ktest::Grey8(10, 10, [](int x, int y) { return x * 10 + y; });
  auto view = kimage::dib_view(&h.dib);
  // Brightness is read in thousandths and scaled back, so the expected mean is in the same unit as
  // the result of GetMeanIntensity.
  auto b = [&](int x, int y) { return double(PixelBrightnessMilli(*view, x, y)) / 1000; };
  Circle* c = Make(h, Circle::kCircle1, {{5, 5}, {6, 5}});
  double m;
  ASSERT_TRUE(c->GetMeanIntensity(m));
  EXPECT_DOUBLE_EQ(m, (b(4, 5) + b(5, 4) + b(5, 5) + b(6, 5) + b(5, 6)) / 5);  // the whole disc of radius 1
  c->finished = 0;
  EXPECT_FALSE(c->GetMeanIntensity(m));
  // Ring between 1 and 1: only the four neighbours at distance 1.
  Circle* ring = Make(h, Circle::kAnnulus, {{5, 5}, {6, 5}, {5, 6}}, 1);
  ASSERT_TRUE(ring->GetMeanIntensity(m));
  EXPECT_DOUBLE_EQ(m, (b(4, 5) + b(5, 4) + b(6, 5) + b(5, 6)) / 4);
  // A filled ring is one region, so there is no second mean.
  EXPECT_FALSE(ring->GetMeanIntensity2(m));
}

TEST(CircleRecords, RoundTripOldVersionsAndDamage) {
  FakeHost h;
  Circle* c = Make(h, Circle::kTwoCircle3, {{150, 80}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});
  c->labelOffset2 = {11, 12};
  c->circleFlags = 3;
  RecordWriter w;
  // The two numbers are an origin that is subtracted from the points: (150, 80) is stored as (50,
  // 30) and (9, 10) as (-91, -40). Label offsets are relative and come back unchanged.
  c->WriteRecord(w, 100, 50);
  // The exact size pins the stored layout. A field added to or dropped from the record shows up
  // here first.
  ASSERT_EQ(w.size(), 282u);
  auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
  ASSERT_TRUE(back);
  auto* r = dynamic_cast<Circle*>(back.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pts[0], (POINT{50, 30}));
  EXPECT_EQ(r->pts[5], (POINT{-91, -40}));
  EXPECT_EQ(r->pointCount, 6);
  EXPECT_EQ(r->labelOffset2, (POINT{11, 12}));
  EXPECT_EQ(r->circleFlags, 3u);
  EXPECT_EQ(r->GetMeasureType(), 13);

  // Every sub-kind comes back as itself, written with kind 10.
  for (int sub = 0; sub <= 8; ++sub) {
    Circle* s = Make(h, sub, {{1, 2}, {3, 4}, {5, 7}});
    RecordWriter sw;
    s->WriteRecord(sw, 0, 0);
    EXPECT_EQ(sw.bytes()[4], 10);
    auto again = ktest::Read(sw.bytes(), kCurrentBlobVersion, h);
    ASSERT_TRUE(again);
    EXPECT_EQ(dynamic_cast<Circle&>(*again).subKind, sub);
    EXPECT_EQ(again->GetDrawMode(), s->GetDrawMode());
  }

  // The fields are the sub-kind, the coordinates of three points and the point count. Tests of
  // later versions append their extra fields through tail, which works on a copy.
  const auto head = ktest::I32s({Circle::kAnnulus, 10, 10, 20, 10, 30, 10, 3});
  auto tail = [&](std::initializer_list<std::int32_t> more) {
    auto v = head;
    auto m = ktest::I32s(more);
    v.insert(v.end(), m.begin(), m.end());
    return v;
  };
  ktest::Common common;
  // The version 3 tail holds three more points, the first of which lands in pts[3]. Fields that
  // came with later versions must read as zero, not as leftovers.
  auto v3 = ktest::Read(ktest::OldRecord(3, 12, common, tail({1, 1, 2, 2, 3, 3})), 3, h);
  ASSERT_TRUE(v3);
  auto& c3 = dynamic_cast<Circle&>(*v3);
  EXPECT_EQ(c3.pts[3], (POINT{1, 1}));
  EXPECT_EQ(c3.labelOffset2, (POINT{}));
  EXPECT_EQ(c3.circleFlags, 0u);
  // After the three extra points this version stores two more label offsets, so the last pair (6,
  // 7) belongs to labelOffset3. The flags are still absent and stay 0.
  auto v12 = ktest::Read(ktest::OldRecord(12, 10, common, tail({0, 0, 0, 0, 0, 0, 4, 5, 6, 7})), 12, h);
  ASSERT_TRUE(v12);
  EXPECT_EQ(dynamic_cast<Circle&>(*v12).labelOffset3, (POINT{6, 7}));
  EXPECT_EQ(dynamic_cast<Circle&>(*v12).circleFlags, 0u);
  auto v1 = ktest::Read(ktest::OldRecord(1, 10, common, head), 1, h);
  ASSERT_TRUE(v1);

  // A sub-kind or point count outside the fixed arrays is a damaged record.
  for (auto bad : {ktest::I32s({9, 0, 0, 0, 0, 0, 0, 3}), ktest::I32s({2, 0, 0, 0, 0, 0, 0, 7}),
                   ktest::I32s({2, 1 << 30, 0, 0, 0, 0, 0, 3})}) {
    // Sub-kind 9 is one past the last, and a count of 7 exceeds the six points. The third entry
    // has both in range and is refused for its coordinate of 2^30.
    auto rec = ktest::OldRecord(1, 10, common, bad);
    EXPECT_FALSE(ktest::Read(rec, 1, h));
  }
  // Cut short: the tail is missing.
  auto shortRec = ktest::OldRecord(15, 10, common, ktest::I32s({0, 1, 2}));
  EXPECT_FALSE(ktest::Read(shortRec, 15, h));
}

}  // namespace

namespace {

// Three nearly collinear points: a circle far larger than any coordinate, drawn and scanned safely.
TEST(CircleDrawing, HugeCircleThroughNearlyCollinearPoints) {
  FakeHost h;
  h.dib = ktest::Grey8(8, 8, [](int, int) { return 10; });
  // The chord is 2^28 long and its middle point deviates by 1, so the radius is about (2^27)² / 2
  // = 2^53, roughly 9e15.
  Circle* c = Make(h, Circle::kCircle3, {{0, 0}, {1 << 27, -1}, {1 << 28, 0}});
  double r = 0;
  ASSERT_TRUE(c->GetRadius(r));
  EXPECT_GT(r, 1e15);
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  c->DrawGdi(gdi, 0);
  ASSERT_EQ(gdi.OfKind(Kind::Ellipse).size(), 1u);
  // The true left edge does not fit a 32-bit coordinate, so the rectangle handed to the canvas is
  // cut off at -2^30.
  EXPECT_EQ(gdi.OfKind(Kind::Ellipse)[0].rect.left, -1073741824.0f);
  double m;
  EXPECT_TRUE(c->GetMeanIntensity(m));  // the whole small picture lies inside
}

}  // namespace
