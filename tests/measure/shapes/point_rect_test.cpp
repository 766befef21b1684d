/*
 * Checks the point shape, the box-based shapes (rectangle, ellipse, arrow, straight and
 * three-point lines) and the arrow-head drawing they use. Shapes are built on a fake host that
 * supplies settings, zoom and calibration and counts refreshes, then driven through the same drag,
 * add, handle and grid calls as an interactive edit. Results are read back from bounds, value
 * getters, property rows or the operations recorded by a canvas. The host's zoom affects drawing
 * and label anchors, while its calibration affects measured values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/arrow.h"
#include "measure/shapes/point.h"
#include "measure/shapes/rect.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

// Covers the point's no-op move, its hit distance, the space its cross takes up, and its
// calibrated position.
TEST(PointShape, MovesHitsAndValues) {
  FakeHost h;
  Point* p = h.Add(new Point({5, 7}, h.settings));
  // Moving to the current position must cause neither a refresh nor a repaint; the next move
  // changes y and counts as one refresh.
  p->MoveHandle(1, {5, 7}, 0);
  EXPECT_EQ(h.refreshes, 0);
  EXPECT_EQ(h.invalidations, 0);
  p->MoveHandle(1, {5, 5}, 0);
  EXPECT_EQ(p->bounds, (RECT{5, 5, 5, 5}));
  EXPECT_EQ(h.refreshes, 1);
  // The hit distance is 8 pixels inclusive: x = 13 is 8 away from 5 and hits, x = 14 is 9 away and
  // misses.
  EXPECT_TRUE(p->HitTestOutline({13, 5}));
  EXPECT_FALSE(p->HitTestOutline({14, 5}));
  // The rectangle has to hold the whole cross, not just its centre: 5 - 8 = -3 and 5 + 8 = 13.
  // Raising the left edge to -2 already cuts an arm.
  EXPECT_TRUE(p->IsInsideRect({-3, -3, 13, 13}));
  EXPECT_FALSE(p->IsInsideRect({-2, -3, 13, 13}));
  PointD c;
  ASSERT_TRUE(p->GetCentre(c));
  EXPECT_EQ(c, (PointD{5, 5}));
  // This calibration makes one pixel 0.01 mm, so position 5 reads 0.05.
  h.Calibrate(100000, 1000);
  p->GetCentre(c);
  EXPECT_EQ(c, (PointD{0.05, 0.05}));
  std::u16string t;
  p->labelMix = kLabelPosition;
  ASSERT_TRUE(p->GetLabelValueText(t));
  EXPECT_EQ(t, u"(0.05, 0.05)mm");
  // With just the name selected there is no value to show, which is reported as false rather than
  // as an empty text.
  p->labelMix = kLabelName;
  EXPECT_FALSE(p->GetLabelValueText(t));
  EXPECT_EQ(p->GetHandleCursor(1), Cursor::SizeAll);
}

TEST(PointShape, RowsAndEdits) {
  FakeHost h;
  Point* p = h.Add(new Point({3, 4}, h.settings));
  PropRowList rows;
  p->FillPropRows(rows, true);
  ASSERT_EQ(rows.appearance.size(), 4u);
  EXPECT_EQ(rows.appearance[2].id, 0);
  EXPECT_EQ(rows.appearance[2].maximum, 16);
  ASSERT_EQ(rows.values.size(), 1u);
  EXPECT_EQ(rows.values[0].value, u"(3, 4)");
  EXPECT_EQ(rows.values[0].label, u"Position");
  ASSERT_EQ(rows.coordinates.size(), 1u);
  // Id 0 is the id of the third appearance row above, and it leads to crossSize. The point has no
  // property with id 1, so that edit is refused.
  EXPECT_TRUE(p->ApplyProperty({0, 12, u""}));
  EXPECT_EQ(p->crossSize, 12);
  EXPECT_FALSE(p->ApplyProperty({1, 3, u""}));
  // Entering the coordinates the point already has returns false; true signals an actual change.
  EXPECT_FALSE(p->SetPointFromGrid(0, {3, 4}));
  EXPECT_TRUE(p->SetPointFromGrid(0, {8, 9}));
  EXPECT_EQ(p->bounds, (RECT{8, 9, 8, 9}));
}

TEST(PointShape, DrawsItsCrossInBothModes) {
  FakeHost h;
  // Zoom 2 maps the centre (10,20) to (20,40) and the 8-pixel arms to 16, so the vertical stroke
  // runs from 40 - 16 = 24 to 56.
  h.zoomNum = 2;
  Point* p = h.Add(new Point({10, 20}, h.settings));
  p->labelMix = 0;
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  p->DrawGdi(gdi, 0);
  auto lines = gdi.OfKind(Kind::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].points[0], (gfx::PointF{20, 24}));
  EXPECT_EQ(lines[0].points[1], (gfx::PointF{20, 56}));
  EXPECT_EQ(lines[1].points[0], (gfx::PointF{4, 40}));
  EXPECT_TRUE(lines[0].pen.cosmetic);
  gfx::RecordingCanvas d2d(gfx::Mode::D2d);
  gfx::SolidBrush b;
  // Direct2D scales the pen with the zoom as well: 3 x 2 = 6.
  p->pen.lopnWidth.x = 3;
  p->DrawD2D(d2d, b, 0);
  EXPECT_EQ(d2d.OfKind(Kind::Line)[0].pen.width, 6.0f);
}

// One box is stored from bottom right to top left, the other the usual way round. Both are 30 by
// 20, so area 600 and perimeter 100 must come out positive for either.
TEST(RectShape, RectangleValuesDoNotDependOnDrawingOrder) {
  FakeHost h;
  Rect* a = h.Add(new Rect(Rect::kRectangle, {40, 30, 10, 10}, h.settings));
  Rect* b = h.Add(new Rect(Rect::kRectangle, {10, 10, 40, 30}, h.settings));
  for (Rect* r : {a, b}) {
    double v;
    ASSERT_TRUE(r->GetArea(v));
    EXPECT_EQ(v, 600);
    r->GetLength(v);
    EXPECT_EQ(v, 100);
    r->GetWidth(v);
    EXPECT_EQ(v, 30);
    EXPECT_FALSE(r->GetEccentricity(v));
  }
  PointD p1;
  // The first point remains the corner where drawing began, (40,30); the bounds are not sorted
  // into top left and bottom right.
  a->GetPoint1(p1);
  EXPECT_EQ(p1, (PointD{40, 30}));
  // Control while drawing collapses the height.
  a->DragNewPoint({70, 90}, kKeyControl);
  double area, per;
  a->GetArea(area), a->GetLength(per);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(per, 60);
}

TEST(RectShape, EllipseValues) {
  FakeHost h;
  // With zero width the eccentricity is refused, yet a perimeter exists: the flattened outline
  // runs along the height of 30 and back, giving 60.
  Rect* e = h.Add(new Rect(Rect::kEllipse, {0, 0, 0, 30}, h.settings));
  double v;
  EXPECT_FALSE(e->GetEccentricity(v));
  ASSERT_TRUE(e->GetLength(v));
  EXPECT_EQ(v, 60);
  Rect* c = h.Add(new Rect(Rect::kEllipse, {0, 0, 20, 20}, h.settings));
  c->GetLength(v);
  EXPECT_NEAR(v, M_PI * 20, 1e-9);
  c->GetEccentricity(v);
  EXPECT_EQ(v, 0);
  // The semi-axes are 20 and 10, so the eccentricity is sqrt(1 - (10/20)^2) = sqrt(0.75). The axis
  // difference uses the semi-axes too, 20 - 10 = 10, while the diameter text shows the full axes.
  Rect* f = h.Add(new Rect(Rect::kEllipse, {0, 0, 40, 20}, h.settings));
  f->GetEccentricity(v);
  EXPECT_NEAR(v, std::sqrt(0.75), 1e-12);
  f->GetAxisDifference(v);
  EXPECT_EQ(v, 10);
  double r[2];
  ASSERT_TRUE(f->GetRadiusPair(r));
  EXPECT_EQ(r[1], 10);
  std::u16string t;
  f->GetDiameterText(t);
  EXPECT_EQ(t, u"40.00, 20.00");
  EXPECT_FALSE(f->GetWidth(v));
}

TEST(RectShape, ArrowHasNoValuesAndNoLabel) {
  FakeHost h;
  // The head setting has to be stored before the arrow is constructed for the new shape to pick it
  // up.
  h.settings.drawing["ARROW_arrow"] = 2;
  Rect* a = new Rect(Rect::kArrow, {0, 0, 100, 0}, h.settings);
  h.AddShape(a);
  double v;
  EXPECT_FALSE(a->GetLength(v));
  std::u16string t;
  EXPECT_FALSE(a->GetLabelValueText(t));
  EXPECT_EQ(a->labelMix, 0u);
  EXPECT_FALSE(a->HasLabel());
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  a->DrawGdi(c, 0);
  auto lines = c.OfKind(Kind::Line);
  // The bar is centred on the tip at x = 100 and reaches 8 pixels to either side of the shaft.
  ASSERT_EQ(lines.size(), 2u);  // the shaft and one bar at the second point
  EXPECT_EQ(lines[1].points[0], (gfx::PointF{100, 8}));
  EXPECT_EQ(lines[1].points[1], (gfx::PointF{100, -8}));
  EXPECT_TRUE(c.OfKind(Kind::Text).empty());
}

TEST(RectShape, VerticalLinesStayVertical) {
  FakeHost h;
  Rect* v = h.Add(new Rect(Rect::kVLine, {10, 10, 10, 10}, h.settings));
  // The cursor's x of 25 is dropped, and the line keeps the x of its first point.
  v->DragNewPoint({25, 40}, 0);
  EXPECT_EQ(v->bounds, (RECT{10, 10, 10, 40}));
  v->MoveHandle(2, {30, 50}, 0);
  EXPECT_EQ(v->bounds, (RECT{10, 10, 10, 50}));
  // With Ctrl the handle shifts the whole line sideways to x = 30, so it stays vertical, while the
  // end still follows to y = 60.
  v->MoveHandle(2, {30, 60}, kKeyControl);
  EXPECT_EQ(v->bounds, (RECT{30, 10, 30, 60}));
  // An X edit of a single end would tilt the line and is refused. A Y edit is accepted and ignores
  // the 99 passed as x.
  EXPECT_FALSE(v->SetPointFromGrid(0, {99, 10}, 'X'));
  EXPECT_TRUE(v->SetPointFromGrid(0, {99, 15}, 'Y'));
  EXPECT_EQ(v->bounds.top, 15);
  EXPECT_EQ(v->bounds.left, 30);
}

TEST(RectShape, ThreePointLine) {
  FakeHost h;
  Rect* l = h.Add(new Rect(Rect::kVLine3p, {10, 10, 10, 10}, h.settings));
  EXPECT_EQ(l->GetHandleCount(), 2);
  l->DragNewPoint({30, 50}, 0);
  EXPECT_EQ(l->bounds, (RECT{10, 10, 10, 50}));
  PointD p;
  // Until the third point fixes where the dimension line lies, its end points do not exist.
  EXPECT_FALSE(l->GetPoint1(p));
  // The line keeps the end (10,50) reached by the drag; this click starts the third point instead,
  // and the count goes to 3.
  EXPECT_TRUE(l->AddPoint({40, 30}, 0));
  EXPECT_EQ(l->pointCount, 3);
  EXPECT_FALSE(l->AddPoint({41, 30}, 0));
  l->DragNewPoint({60, 30}, 0);
  ASSERT_TRUE(l->GetPoint1(p));
  EXPECT_EQ(p, (PointD{60, 10}));  // the dimension line is vertical at the third point's x
  l->GetPoint2(p);
  EXPECT_EQ(p, (PointD{60, 50}));
  double len;
  l->GetLength(len);
  EXPECT_EQ(len, 40);
  // Hits on the dimension line and on the extension lines, which run 7 pixels past it.
  EXPECT_TRUE(l->HitTestOutline({60, 30}));
  // The upper extension line runs from x = 10 to 60 + 7 = 67 at y = 10, so 35 and 66 hit, and 70
  // is too far past its end. (35,30) lies between the two extension lines.
  EXPECT_TRUE(l->HitTestOutline({35, 10}));
  EXPECT_TRUE(l->HitTestOutline({66, 10}));
  EXPECT_FALSE(l->HitTestOutline({70, 10}));
  EXPECT_FALSE(l->HitTestOutline({35, 30}));
  // Cropping moves the third point with the line.
  l->Offset(5, 5);
  EXPECT_EQ(l->thirdPoint, (POINT{55, 25}));
  EXPECT_EQ(l->bounds, (RECT{5, 5, 5, 45}));
  POINT off{-100, 0};
  // The line's left edge is at 5, so a shift of -100 is cut to -5, written back into the argument.
  EXPECT_TRUE(l->ClampOffset(off));
  EXPECT_EQ(off.x, -5);
}

TEST(RectShape, ThreePointLineOnItsOwnLineDrawsNoExtensions) {
  FakeHost h;
  Rect* l = h.Add(new Rect(Rect::kLine3p, {0, 0, 50, 0}, h.settings));
  // The third point lies on the line itself, so the extensions would have no length and just the
  // dimension line is drawn.
  l->AddPoint({20, 0}, 0);
  l->labelMix = 0;
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  l->DrawGdi(c, 0);
  auto lines = c.OfKind(Kind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].points[1], (gfx::PointF{50, 0}));

  l->thirdPoint = {20, 10};
  // Recorded operations accumulate, so the single line of the first drawing must be dropped before
  // counting again.
  c.Clear();
  l->DrawGdi(c, 0);
  lines = c.OfKind(Kind::Line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].points[1], (gfx::PointF{0, 17}));  // extension past the foot by 7
  // The dimension line is drawn after both extensions and begins at the foot (0,10), not at the
  // extension's end.
  EXPECT_EQ(lines[2].points[0], (gfx::PointF{0, 10}));
}

TEST(ArrowLines, HeadKindsAndGeometry) {
  // A pair of head kinds with the number of lines and polygons expected, the shaft included in the
  // lines.
  struct Case {
    int start, end;
    std::size_t lines, polygons;
  };
  // With the shaft as one line, kind 1 adds two lines, kind 2 a polygon, kind 3 one line, and kind
  // 5 a line and a polygon. The 4, 5 pair therefore leaves 5 - 1 - 1 = 3 lines for kind 4.
  const Case cases[] = {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 2, 1, 2}, {3, 0, 2, 0}, {4, 5, 5, 1}, {0, 5, 2, 1}};
  for (const Case& k : cases) {
    gfx::RecordingCanvas c(gfx::Mode::Gdi);
    DrawArrowLineGdi(c, {0, 0, 10, 0}, gfx::Pen::Cosmetic(0), gfx::Pen::Cosmetic(0), 0xFF, k.start, k.end);
    EXPECT_EQ(c.OfKind(Kind::Line).size(), k.lines) << k.start << k.end;
    EXPECT_EQ(c.OfKind(Kind::Polygon).size(), k.polygons) << k.start << k.end;
  }
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  DrawArrowLineGdi(c, {0, 0, 10, 0}, gfx::Pen::Cosmetic(0), gfx::Pen::Cosmetic(0), 0xFF, 2, 2);
  auto tri = c.OfKind(Kind::Polygon);
  // Triangles of a 10-pixel line overlap it: 16 pixels back from each tip.
  EXPECT_EQ(tri[0].points[0], (gfx::PointF{10, 0}));
  // The head at the end is recorded first: its tip is at x = 10 and its base at 10 - 16 = -6, with
  // a half width of 8. The other head points the opposite way, with its base at 0 + 16 = 16.
  EXPECT_EQ(tri[0].points[1], (gfx::PointF{-6, 8}));
  EXPECT_EQ(tri[1].points[1], (gfx::PointF{16, 8}));
  EXPECT_EQ(tri[0].brush, gfx::Brush::Solid(0xFF));
  gfx::RecordingCanvas none(gfx::Mode::Gdi);
  // Coinciding ends give no direction for the heads, and even the shaft is left out.
  DrawArrowLineGdi(none, {5, 5, 5, 5}, gfx::Pen::Cosmetic(0), gfx::Pen::Cosmetic(0), 0, 2, 2);
  EXPECT_TRUE(none.ops().empty());
}

TEST(ArrowLines, DashedPenHasSolidHeadsOnlyInGdi) {
  FakeHost h;
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 100, 0}, h.settings));
  l->pen.lopnStyle = PS_DASH;
  l->arrowEnd = kHeadOpen;
  l->labelMix = 0;
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  l->DrawGdi(gdi, 0);
  auto lines = gdi.OfKind(Kind::Line);
  // The shaft comes first, followed by the two strokes of the open head; GDI switches those
  // strokes to a solid pen.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].pen.style, PS_DASH);
  EXPECT_EQ(lines[1].pen.style, PS_SOLID);
  gfx::RecordingCanvas d2d(gfx::Mode::D2d);
  gfx::SolidBrush b;
  l->DrawD2D(d2d, b, 0);
  for (const auto& op : d2d.OfKind(Kind::Line)) EXPECT_EQ(op.pen.style, PS_DASH);
}

TEST(RectShape, LabelAnchorsAndRows) {
  FakeHost h;
  Rect* l = h.Add(new Rect(Rect::kLine, {0, 0, 20, 10}, h.settings));
  POINT a;
  // By default the anchor sits 4 pixels to the right of the midpoint (10,5).
  EXPECT_EQ(l->GetLabelAnchor(a), 7);
  EXPECT_EQ(a, (POINT{14, 5}));
  l->labelPos = 1;
  l->labelOffset = {1, 1};
  h.zoomNum = 2;
  EXPECT_EQ(l->GetLabelAnchor(a), 4);
  // Position 1 anchors at the start point. The offset is in image pixels and is scaled with the
  // rest: (0 + 1) x 2 = 2.
  EXPECT_EQ(a, (POINT{2, 2}));
  PropRowList rows;
  l->FillPropRows(rows, true);
  // An ASSERT leaves the test when it fails, so the indexing below cannot run past the end of the
  // rows.
  ASSERT_GE(rows.values.size(), 5u);
  EXPECT_EQ(rows.values[0].value, u"(0, 0)");
  EXPECT_EQ(rows.values[3].kind, 3);
  EXPECT_EQ(rows.coordinates[1].caption, u"End Point");
  Rect* t = h.Add(new Rect(Rect::kLine3p, {0, 0, 20, 0}, h.settings));
  // The third point adds a coordinate row of its own after the two ends.
  t->AddPoint({5, 5}, 0);
  PropRowList tr;
  tr.groups = PropRowList::kCoordinates;
  t->FillPropRows(tr, true);
  ASSERT_EQ(tr.coordinates.size(), 3u);
  EXPECT_EQ(tr.coordinates[2].caption, u"Point 3");
}

}  // namespace

namespace {

TEST(PropertyRowsHook, UserTypesComeLast) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {0, 0, 4, 4}, h.settings));
  // The hook appends a row to the list it is handed. It has to run after the built-in rows for
  // Width to stay first and Script to come last.
  SetCustomRowsHook([](Shape&, PropRowList& rows, bool) { rows.AddRow(u"Script", u"42", 0); });
  PropRowList rows;
  r->FillPropRows(rows, true);
  // The hook is not tied to this shape or host, so it is cleared before the assertions; a failing
  // ASSERT returns early and would otherwise leave it installed for later tests.
  SetCustomRowsHook(nullptr);
  ASSERT_FALSE(rows.values.empty());
  EXPECT_EQ(rows.values.back().label, u"Script");
  EXPECT_EQ(rows.values.front().label, u"Width");
}

}  // namespace
