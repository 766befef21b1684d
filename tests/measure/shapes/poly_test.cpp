#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/fit.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/tools.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

Poly* Make(FakeHost& h, int kind, std::vector<POINT> pts, std::uint32_t options = 0) {
  auto* p = h.Add(new Poly(RECT{pts[0].x, pts[0].y, pts[0].x, pts[0].y}, kind, options, h.settings));
  p->points = std::move(pts);
  p->RecomputeBounds();
  p->Refit();
  p->finished = 1;
  return p;
}

// Drives an object as the poly tool does: the first click adds the point and the rubber band.
Poly* StartDrawing(FakeHost& h, int kind, POINT first, std::uint32_t options = 0) {
  auto* p = h.Add(new Poly(RECT{first.x, first.y, first.x, first.y}, kind, options, h.settings));
  p->AddPoint(first, 0);
  if (kind != Poly::kFreehand) p->AddPoint(first, 0);
  return p;
}
void Click(Poly* p, POINT c, unsigned flags = 0) {
  p->DragNewPoint(c, flags);
  p->AddPoint(c, flags);
}

struct Fit3 {
  POINT p0, p1, p2;
  PointD centre;
  double a, b, angle;
};

TEST(EllipseFits, KnownConics) {
  for (const Fit3& c : std::vector<Fit3>{{{0, 0}, {20, 0}, {20, 10}, {10, 5}, 10, 5, 0},
                                         {{0, 0}, {0, 20}, {10, 20}, {5, 10}, 10, 5, M_PI / 2},
                                         {{0, 0}, {10, 0}, {10, 20}, {5, 10}, 10, 5, M_PI / 2}}) {
    EllipseFit f;
    ASSERT_TRUE(EllipseFrom3Points(c.p0, c.p1, c.p2, f));
    EXPECT_EQ(f.centre, c.centre);
    EXPECT_NEAR(f.a, c.a, 1e-12);
    EXPECT_NEAR(f.b, c.b, 1e-12);
    EXPECT_NEAR(f.angle, c.angle, 1e-12);
    // The foci lie on the major axis, sqrt(a^2 - b^2) from the centre.
    EXPECT_NEAR(std::hypot(f.focus1.x - f.centre.x, f.focus1.y - f.centre.y), std::sqrt(75.0), 1e-9);
    EXPECT_NEAR(std::atan2(f.focus1.y - f.focus2.y, f.focus1.x - f.focus2.x), c.angle, 1e-9);
  }
  EllipseFit f;
  EXPECT_FALSE(EllipseFrom3Points({0, 0}, {0, 0}, {5, 5}, f));

  const POINT flat[5] = {{120, 100}, {100, 110}, {80, 100}, {100, 90}, {116, 106}};
  ASSERT_TRUE(EllipseFrom5Points(flat, f));
  EXPECT_NEAR(f.centre.x, 100, 1e-6);
  EXPECT_NEAR(f.centre.y, 100, 1e-6);
  EXPECT_NEAR(f.a, 20, 1e-6);
  EXPECT_NEAR(f.b, 10, 1e-6);
  EXPECT_NEAR(f.angle, 0, 1e-9);
  const POINT upright[5] = {{100, 80}, {110, 100}, {100, 120}, {90, 100}, {106, 116}};
  ASSERT_TRUE(EllipseFrom5Points(upright, f));
  EXPECT_NEAR(std::fmod(f.angle + M_PI, M_PI), M_PI / 2, 1e-9);
  const POINT twice[5] = {{120, 100}, {120, 100}, {80, 100}, {100, 90}, {116, 106}};
  EXPECT_FALSE(EllipseFrom5Points(twice, f));
  const POINT line[5] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  EXPECT_FALSE(EllipseFrom5Points(line, f));
  const POINT hyperbola[5] = {{1, 10}, {2, 5}, {5, 2}, {10, 1}, {-1, -10}};
  EXPECT_FALSE(EllipseFrom5Points(hyperbola, f));
}

TEST(PointListGeometry, ProjectionsAreaLengthAndLines) {
  EXPECT_EQ(ProjectOnLine({0, 0}, {10, 2}, {5, 9}), (POINT{5, 1}));
  EXPECT_EQ(ProjectOnLine({10, 2}, {0, 0}, {5, 9}), (POINT{5, 1}));
  EXPECT_EQ(ProjectOnLine({0, 0}, {2, 10}, {9, 5}), (POINT{1, 5}));
  EXPECT_EQ(ProjectOnPerpendicular({0, 0}, {10, 0}, {3, 7}), (POINT{10, 7}));
  EXPECT_EQ(ProjectOnPerpendicular({0, 0}, {0, 10}, {3, 7}), (POINT{3, 10}));
  EXPECT_EQ(ProjectOnPerpendicular({0, 0}, {10, 10}, {0, 30}), (POINT{0, 20}));
  const POINT square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const POINT reversed[4] = {{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  EXPECT_EQ(PolygonArea(square, 4), 100);
  EXPECT_EQ(PolygonArea(reversed, 4), 100);
  const POINT far[3] = {{-1 << 28, -1 << 28}, {1 << 28, -1 << 28}, {1 << 28, 1 << 28}};
  EXPECT_EQ(PolygonArea(far, 3), std::ldexp(1.0, 57));  // no 32-bit overflow
  const POINT path[3] = {{0, 0}, {3, 4}, {3, 0}};
  EXPECT_EQ(PolylineLength(path, 3, false), 9);
  EXPECT_EQ(PolylineLength(path, 3, true), 12);
  EXPECT_EQ(PolylineLength(path, 1, true), 0);
  EXPECT_TRUE(PointBetween({5, 0}, {10, 0}, {0, 0}));
  EXPECT_FALSE(PointBetween({11, 0}, {10, 0}, {0, 0}));
  EXPECT_TRUE(PointBetween({0, 5}, {0, 0}, {0, 10}));
  PointD x;
  ASSERT_TRUE(IntersectLines({0, 0}, {10, 10}, {0, 10}, {10, 0}, x));
  EXPECT_EQ(x, (PointD{5, 5}));
  EXPECT_FALSE(IntersectLines({0, 0}, {10, 0}, {0, 5}, {10, 5}, x));
}

TEST(PolyDrawing, ClickSequencesAndConstraints) {
  FakeHost h;
  Poly* p = StartDrawing(h, Poly::kPolygon, {10, 10});
  Click(p, {50, 10});
  Click(p, {50, 50});
  p->DragNewPoint({30, 70}, 0);
  EXPECT_TRUE(p->RemoveLastPoint());  // right click: the rubber band goes
  EXPECT_EQ(p->points, (std::vector<POINT>{{10, 10}, {50, 10}, {50, 50}}));
  EXPECT_EQ(p->bounds, (RECT{10, 10, 50, 50}));

  Poly* two = StartDrawing(h, Poly::kPolygon, {10, 10});
  Click(two, {50, 10});
  EXPECT_FALSE(two->RemoveLastPoint());  // three points with the rubber band: removed by the tool

  // The third vertex: Ctrl continues the first edge, Shift turns a right angle at the second vertex.
  Poly* c = StartDrawing(h, Poly::kPolygon, {0, 0});
  Click(c, {10, 5});
  c->DragNewPoint({30, 40}, kKeyControl);
  EXPECT_EQ(c->points.back(), (POINT{30, 15}));
  c->DragNewPoint({30, 40}, kKeyShift);
  EXPECT_EQ(c->points.back(), ProjectOnPerpendicular({0, 0}, {10, 5}, {30, 40}));
  // The first edge: Shift vertical, Ctrl horizontal.
  Poly* first = StartDrawing(h, Poly::kPolygon, {0, 0});
  first->DragNewPoint({7, 9}, kKeyShift);
  EXPECT_EQ(first->points.back(), (POINT{0, 9}));

  // Rectangle by 3 points: the third point on the perpendicular whatever the mouse.
  Poly* r = StartDrawing(h, Poly::kRect3, {0, 0});
  Click(r, {20, 0});
  r->DragNewPoint({35, 12}, 0);
  EXPECT_EQ(r->GetHandleCount(), 3);
  EXPECT_EQ(r->points[2], (POINT{20, 12}));

  // Freehand: only points 9 pixels apart, unless forced (press and release).
  Poly* f = StartDrawing(h, Poly::kFreehand, {0, 0});
  EXPECT_FALSE(f->AddPoint({5, 5}, 0));
  EXPECT_TRUE(f->AddPoint({9, 0}, 0));
  EXPECT_TRUE(f->AddPoint({10, 1}, kForceUpdate));
  EXPECT_EQ(f->PointCount(), 3);

  // Polyline: every point on the line of the first segment; the first handle slides along it.
  Poly* l = StartDrawing(h, Poly::kPolyline, {0, 0});
  Click(l, {10, 10});
  Click(l, {40, 5});
  Click(l, {60, 100});
  for (POINT q : l->points) EXPECT_EQ(q.x, q.y);
  l->MoveHandle(1, {30, 90}, 0);
  EXPECT_EQ(l->points[0], (POINT{30, 30}));

  // Hollowness: right click ends the outer polygon, the inner one follows.
  Poly* hol = StartDrawing(h, Poly::kHollowness, {0, 0});
  Click(hol, {100, 0});
  Click(hol, {100, 100});
  Click(hol, {0, 100});
  EXPECT_TRUE(hol->RemoveLastPoint());
  EXPECT_EQ(hol->drawingInner, 1);
  hol->AddPoint({20, 20}, 0);
  hol->AddPoint({20, 20}, 0);
  Click(hol, {80, 20});
  EXPECT_FALSE(hol->RemoveLastPoint());  // fewer than four: the inner polygon starts again
  EXPECT_EQ(hol->InnerCount(), 0);
}

// The view repaints only what an object covers at its invalidations, so a step back must
// invalidate while the dropped point is still there, or its segment and label stay on screen.
TEST(PolyDrawing, StepBackRepaintsTheDroppedPoint) {
  struct Case {
    const char* what;
    int kind;
    std::uint32_t options;
    std::vector<POINT> clicks;
  };
  for (const Case& c : std::vector<Case>{{"polyline", Poly::kPolyline, 0, {{0, 0}, {10, 10}, {20, 20}, {30, 30}}},
                                         {"polygon", Poly::kPolygon, 0, {{0, 0}, {40, 0}, {40, 40}, {0, 40}}},
                                         {"rectangle by 3 points", Poly::kRect3, 0, {{0, 0}, {40, 0}}},
                                         {"ellipse by 5 points", Poly::kEllipse, 0, {{0, 0}, {40, 0}, {40, 40}}},
                                         {"hollowness outer", Poly::kHollowness, 0, {{0, 0}, {90, 0}, {90, 90}, {0, 90}}}}) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    Poly* p = StartDrawing(h, c.kind, c.clicks[0], c.options);
    for (std::size_t i = 1; i < c.clicks.size(); ++i) Click(p, c.clicks[i]);
    p->DragNewPoint({200, 150}, 0);  // the rubber band
    // The points drawn at each invalidation: the first must still hold the rubber band.
    const std::size_t before = p->points.size();
    std::vector<std::size_t> drawn;
    h.onInvalidateShape = [&](const Shape& s) { drawn.push_back(static_cast<const Poly&>(s).points.size()); };
    ASSERT_TRUE(p->RemoveLastPoint());
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), before);
    EXPECT_EQ(drawn.back(), before - 1);
    EXPECT_EQ(p->PointCount(), int(c.clicks.size()));
  }
}

TEST(PolyEditing, VerticesBoundsAndMoves) {
  FakeHost h;
  Poly* p = Make(h, Poly::kPolygon, {{0, 50}, {50, 0}, {100, 50}, {50, 100}});
  p->RemoveVertex(0, false);
  EXPECT_EQ(p->bounds, (RECT{50, 0, 100, 100}));
  p->RemoveVertex(0, false);
  EXPECT_EQ(p->PointCount(), 3);

  h.image = {0, 0, 200, 200};
  p->MoveBy({500, 0}, 0);
  EXPECT_EQ(p->bounds, (RECT{150, 0, 200, 100}));
  EXPECT_FALSE(p->SetPointsFromGrid(p->points));
  EXPECT_TRUE(p->SetPointsFromGrid({{0, 0}, {10, 0}, {0, 10}}));
  EXPECT_EQ(p->bounds, (RECT{0, 0, 10, 10}));

  Poly* r = Make(h, Poly::kRect3, {{0, 0}, {20, 0}, {20, 10}});
  r->MoveHandle(2, {20, 20}, 0);  // the first edge turns: the third corner is squared again
  EXPECT_EQ(r->points[2], ProjectOnPerpendicular({0, 0}, {20, 20}, {20, 10}));
  EXPECT_TRUE(r->SetPointFromGrid(0, {5, 0}, 'X'));
  EXPECT_FALSE(r->SetPointFromGrid(0, {5, 0}, 'X'));
  EXPECT_FALSE(r->SetPointFromGrid(0, {5, 0}, 'Z'));

  // Cropping the image moves the points and the fitted ellipse with them.
  Poly* e = Make(h, Poly::kEllipse, {{120, 100}, {100, 110}, {80, 100}, {100, 90}, {116, 106}});
  ASSERT_TRUE(e->fitValid);
  e->Offset(50, 40);
  EXPECT_NEAR(e->fit.centre.x, 50, 1e-6);
  EXPECT_NEAR(e->fit.centre.y, 60, 1e-6);
}

TEST(PolyValues, ShapesOfKnownSize) {
  FakeHost h;
  Poly* sq = Make(h, Poly::kPolygon, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  double v;
  ASSERT_TRUE(sq->GetArea(v));
  EXPECT_EQ(v, 100);
  ASSERT_TRUE(sq->GetLength(v));
  EXPECT_EQ(v, 40);
  EXPECT_EQ(sq->GetSubLengthCount(), 4u);
  EXPECT_EQ(sq->GetSubAngleCount(), 4u);
  ASSERT_TRUE(sq->GetSubLength(3, v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(sq->GetSubAngle(0, v));
  EXPECT_NEAR(v, M_PI / 2, 1e-12);
  EXPECT_FALSE(sq->GetAngle(v));  // finished: no single angle

  // While the tool draws it, the angle at the last fixed vertex.
  CTool tool;
  tool.object = sq;
  RegisterTool(ToolSlot::Poly, &tool);
  EXPECT_TRUE(sq->GetAngle(v));
  RegisterTool(ToolSlot::Poly, nullptr);

  Poly* curve = Make(h, Poly::kCurve, {{0, 0}, {10, 0}, {10, 10}, {20, 10}});
  EXPECT_EQ(curve->GetSubLengthCount(), 3u);
  EXPECT_EQ(curve->GetSubAngleCount(), 2u);

  Poly* e = Make(h, Poly::kEllipse, {{120, 100}, {100, 110}, {80, 100}, {100, 90}, {116, 106}});
  ASSERT_TRUE(e->GetEccentricity(v));
  EXPECT_NEAR(v, std::sqrt(3.0) / 2, 1e-6);
  ASSERT_TRUE(e->GetLength(v));
  EXPECT_NEAR(v, 96.884, 1e-3);
  ASSERT_TRUE(e->GetArea(v));
  EXPECT_NEAR(v, 200 * M_PI, 1e-6);
  Poly* e3 = Make(h, Poly::kEllipse, {{0, 0}, {20, 0}, {20, 10}}, Poly::kEllipse3Points);
  EXPECT_EQ(e3->GetDrawMode(), 32);
  ASSERT_TRUE(e3->GetArea(v));
  EXPECT_NEAR(v, 50 * M_PI, 1e-9);

  Poly* r = Make(h, Poly::kRect3, {{0, 0}, {30, 0}, {30, 20}});
  ASSERT_TRUE(r->GetArea(v));
  EXPECT_EQ(v, 600);
  ASSERT_TRUE(r->GetHeight(v));
  EXPECT_EQ(v, 20);

  Poly* hol = Make(h, Poly::kHollowness, {{0, 0}, {20, 0}, {20, 20}, {0, 20}});
  hol->inner = {{5, 5}, {15, 5}};
  double pair[2];
  EXPECT_FALSE(hol->GetAreaPair(pair));
  hol->inner.push_back({15, 15});
  ASSERT_TRUE(hol->GetAreaPair(pair));
  EXPECT_EQ(pair[1], 50);
  std::u16string t;
  hol->labelMix = std::uint64_t(1) << 17;
  ASSERT_TRUE(hol->GetLabelValueText(t));
  EXPECT_EQ(t, u"12.50%");
}

// A fit whose major axis lies along x may come out as -0 (atan of -0): the angle cell must
// read 0, not "-0.00".
TEST(PolyValues, EllipseAlongTheXAxisHasAngleZero) {
  FakeHost h;
  h.settings.decimals = 2;
  for (Poly* p : {Make(h, Poly::kEllipse, {{40, 10}, {0, 10}, {0, 30}}, Poly::kEllipse3Points),
                  Make(h, Poly::kEllipse, {{420, 300}, {400, 310}, {380, 300}, {400, 290}, {416, 306}})}) {
    ASSERT_TRUE(p->fitValid);
    std::u16string t;
    ASSERT_TRUE(p->GetAngleText(t));
    EXPECT_EQ(t, u"0.00");
  }
}

TEST(PolyValues, MeanIntensityRegions) {
  FakeHost h;
  h.dib = ktest::Grey8(30, 30, [](int x, int y) { return x < 10 && y < 10 ? 200 : 0; });
  Poly* sq = Make(h, Poly::kPolygon, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  double full;
  ASSERT_TRUE(sq->GetMeanIntensity(full));  // exactly the 100 bright pixels
  // A figure eight: both loops count for the mean, while their areas cancel in the shoelace sum.
  Poly* eight = Make(h, Poly::kPolygon, {{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  double m, area;
  ASSERT_TRUE(eight->GetMeanIntensity(m));
  EXPECT_EQ(m, full);
  eight->GetArea(area);
  EXPECT_EQ(area, 0);
  Poly* r = Make(h, Poly::kRect3, {{20, 20}, {28, 20}, {28, 28}});
  ASSERT_TRUE(r->GetMeanIntensity(m));
  EXPECT_EQ(m, 0);
  sq->finished = 0;
  EXPECT_FALSE(sq->GetMeanIntensity(m));
}

TEST(PolyDrawing, BothModesHitsAndSegmentLabels) {
  FakeHost h;
  Poly* e = Make(h, Poly::kEllipse, {{100, 80}, {110, 100}, {100, 120}, {90, 100}, {106, 116}});
  for (gfx::Mode mode : {gfx::Mode::Gdi, gfx::Mode::D2d}) {
    gfx::RecordingCanvas rc(mode);
    gfx::SolidBrush br;
    if (mode == gfx::Mode::Gdi) e->DrawGdi(rc, 0);
    else e->DrawD2D(rc, br, 0);
    auto ellipses = rc.OfKind(Kind::Ellipse);
    ASSERT_EQ(ellipses.size(), 1u);
    // Drawn about the origin and turned onto the centre.
    const gfx::PointF tip = ellipses[0].transform.Map({ellipses[0].rect.right, 0});
    EXPECT_NEAR(tip.x, 100, 1e-3);
    EXPECT_NEAR(std::fabs(tip.y - 100), 20, 1e-3);
    EXPECT_EQ(rc.OfKind(Kind::Line).size(), 10u);  // a cross at each defining point
    EXPECT_EQ(rc.GetTransform(), gfx::Transform{});
  }
  e->fillOn = 0;
  EXPECT_TRUE(e->HitTestOutline({100, 120}));
  EXPECT_FALSE(e->HitTestOutline({100, 100}));
  e->fillOn = 1;
  EXPECT_TRUE(e->HitTestOutline({100, 100}));

  Poly* sq = Make(h, Poly::kPolygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  EXPECT_TRUE(sq->HitTestOutline({1, 50}));  // near the closing edge
  EXPECT_FALSE(sq->HitTestOutline({50, 50}));
  sq->fillOn = 1;
  EXPECT_TRUE(sq->HitTestOutline({50, 50}));

  Poly* hol = Make(h, Poly::kHollowness, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  hol->inner = {{40, 40}, {60, 40}, {60, 60}};
  EXPECT_EQ(hol->HitTestPart({50, 40}), 1);
  EXPECT_EQ(hol->HitTestPart({100, 50}), 0);
  EXPECT_EQ(hol->HitTestPart({20, 20}), -1);

  // Segment lengths at each first point with label position 1.
  Poly* l = Make(h, Poly::kPolyline, {{0, 0}, {30, 0}, {70, 0}});
  l->labelMix = std::uint64_t(1) << 13;
  l->labelPos = 1;
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  l->DrawGdi(rc, 0);
  auto texts = rc.OfKind(Kind::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, u"30.00px");
  EXPECT_EQ(texts[1].text, u"40.00px");
  EXPECT_EQ(texts[1].rect.left, 30);
}

TEST(PolyRecords, RoundTripsOldVersionsAndLimits) {
  FakeHost h;
  Poly* hol = Make(h, Poly::kHollowness, {{0, 0}, {100, 0}, {100, 100}});
  hol->inner = {{40, 40}, {60, 40}, {60, 60}, {40, 60}};
  Poly* r3 = Make(h, Poly::kRect3, {{0, 0}, {20, 0}, {20, 10}});
  Poly* e3 = Make(h, Poly::kEllipse, {{0, 0}, {20, 0}, {20, 10}}, Poly::kEllipse3Points);
  Poly* free = Make(h, Poly::kFreehand, {{40000, -40000}, {1, 2}});
  for (Poly* p : {hol, r3, e3, free}) {
    RecordWriter w;
    p->WriteRecord(w, 0, 0);
    ASSERT_EQ(w.size(), p->GetRecordSize());
    auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
    ASSERT_TRUE(back) << p->storedType;
    auto& q = dynamic_cast<Poly&>(*back);
    EXPECT_EQ(q.storedType, p->storedType);
    EXPECT_EQ(q.InnerCount(), p->InnerCount());
    EXPECT_EQ(q.options, p->options);
    if (p == e3) {
      EXPECT_TRUE(q.fitValid);  // refitted from its three points at once
    } else if (p == free) {
      EXPECT_EQ(q.points[0], (POINT{-25536, 25536}));  // stored in 16-bit fields
    } else {
      EXPECT_EQ(q.points, p->points);
    }
  }
  ktest::Common common;
  // Version 13 carries no options: no vertex crosses.
  auto v13 = ktest::Read(ktest::OldRecord(13, 6, common, ktest::I32s({3, 0, 0, 10, 0, 0, 10})), 13, h);
  ASSERT_TRUE(v13);
  EXPECT_EQ(dynamic_cast<Poly&>(*v13).options, 0u);
  // Counts beyond the limit, or beyond the bytes the record holds, refuse it.
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(15, 6, common, ktest::I32s({0x8001, 0})), 15, h));
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(15, 6, common, ktest::I32s({1000, 0, 0, 0})), 15, h));
}

}  // namespace
