/*
 * Exercises the two-line measuring shape over its sub kinds: measured values, point placement by
 * clicks, handle and whole moves, drawing in both canvas modes, and record round trips. Tests
 * either fill a finished shape through a helper that writes its points directly, or start from one
 * point and go through DragNewPoint and AddPoint, where the constraints apply. Both routes end in
 * the same pts array, which the value getters, the leader and the drawing code then read. Drawing
 * is checked through recording canvases that list the operations instead of painting pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/line2.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

// Writes the points straight into the shape, bypassing AddPoint, so nothing is snapped and a
// computed foot must be passed in by the caller. The list must not be empty, since pts[0] goes to
// the constructor, and it must fit in the shape's pts array, since std::copy checks no bound.
Line2* Make(FakeHost& h, int sub, std::vector<POINT> pts) {
  auto* l = h.Add(new Line2(sub, pts[0], h.settings));
  std::copy(pts.begin(), pts.end(), l->pts);
  l->pointCount = int(pts.size());
  return l;
}

TEST(TwoLines, ValuesOfEachKind) {
  FakeHost h;
  // Horizontal lines at y = 0 and y = 5, both 10 long, give distance 5, two lengths of 10 and
  // angle 0.
  Line2* par = Make(h, Line2::kParallel, {{0, 0}, {10, 0}, {0, 5}, {10, 5}});
  double v;
  ASSERT_TRUE(par->GetDistance(v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(par->GetLength(v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(par->GetLength2(v));
  EXPECT_EQ(v, 10);
  ASSERT_TRUE(par->GetAngle(v));
  EXPECT_EQ(v, 0);
  // Both points of the first line coincide, so it has no direction to measure a distance from, and
  // the getter reports false.
  Line2* flat = Make(h, Line2::kParallel, {{3, 3}, {3, 3}, {0, 5}, {10, 5}});
  EXPECT_FALSE(flat->GetDistance(v));

  // Expected label text for one sub kind and one set of points; the lines are 8 and 10 long in
  // either order.
  struct Ratio {
    int sub;
    std::vector<POINT> pts;
    const char16_t* text;
  };
  // Profile is symmetric: the difference over the longer line, (10 - 8) / 10 = 20%, in both
  // orders. Flatness is first over second, so swapping the lines turns 8 / 10 = 0.80 into 10 / 8 =
  // 1.25.
  for (const Ratio& r : std::vector<Ratio>{{Line2::kProfile, {{0, 0}, {8, 0}, {0, 5}, {10, 5}}, u"20.00%"},
                                           {Line2::kProfile, {{0, 0}, {10, 0}, {0, 5}, {8, 5}}, u"20.00%"},
                                           {Line2::kFlatness, {{0, 0}, {8, 0}, {0, 5}, {10, 5}}, u"0.80"},
                                           {Line2::kFlatness, {{0, 0}, {10, 0}, {0, 5}, {8, 5}}, u"1.25"}}) {
    Line2* l = Make(h, r.sub, r.pts);
    l->labelMix = 0x10000 | 0x40000;
    std::u16string t;
    ASSERT_TRUE(l->GetLabelValueText(t));
    EXPECT_EQ(t, r.text);
  }

  // Pairs (0,0)-(10,0), (0,4)-(10,4) and (0,20)-(10,20), (0,24)-(10,24): centre lines 2 and 22.
  for (bool reversed : {false, true}) {
    // The reversed case stores the second line of the first pair from right to left. The centre
    // line must still join matching ends: pairing strictly by index would average (0,0) with
    // (10,4) and (10,0) with (0,4), collapsing both ends to (5,2).
    Line2* four = Make(h, Line2::kParallel4,
                       {{0, 0},
                        {10, 0},
                        reversed ? POINT{10, 4} : POINT{0, 4},
                        reversed ? POINT{0, 4} : POINT{10, 4},
                        {0, 20},
                        {10, 20},
                        {0, 24},
                        {10, 24}});
    ASSERT_TRUE(four->GetDistance(v));
    EXPECT_EQ(v, 20);
    std::vector<PointD> ends;
    // Eight stored points yield four here, because the ends of the two centre lines are returned
    // rather than the clicked points.
    ASSERT_EQ(four->GetPointsInUnits(ends), 4);
    EXPECT_EQ(ends[0], (PointD{0, 2}));
    EXPECT_EQ(ends[1], (PointD{10, 2}));
  }

  // The point on the base line: distance 0, the foot on the point.
  auto* v3 = h.Add(new Line2(Line2::kVertical3, {0, 0}, h.settings));
  v3->AddPoint({100, 0}, 0);
  // False means the shape is complete: this third point is the last click, and the fourth entry,
  // the foot, is computed.
  EXPECT_FALSE(v3->AddPoint({30, 0}, 0));
  EXPECT_EQ(v3->pts[3], (POINT{30, 0}));
  ASSERT_TRUE(v3->GetLength(v));
  EXPECT_EQ(v, 0);
}

TEST(TwoLines, DrawingInteraction) {
  FakeHost h;
  auto* v4 = h.Add(new Line2(Line2::kVertical4, {0, 0}, h.settings));
  // Control snaps the first line to the horizontal, so the cursor's y of 3 becomes 0.
  v4->DragNewPoint({100, 3}, kKeyControl);
  EXPECT_EQ(v4->pts[1], (POINT{100, 0}));
  EXPECT_TRUE(v4->AddPoint({100, 0}, 0));
  EXPECT_TRUE(v4->AddPoint({40, 10}, 0));
  // The second segment starts at (40,10) and must stay perpendicular to the horizontal base, so x
  // is held at 40 and only the cursor's y of 80 is taken.
  v4->DragNewPoint({37, 80}, 0);
  EXPECT_FALSE(v4->AddPoint({37, 80}, 0));
  EXPECT_EQ(v4->pts[3], (POINT{40, 80}));

  auto* v3 = h.Add(new Line2(Line2::kVertical3, {0, 0}, h.settings));
  EXPECT_TRUE(v3->AddPoint({100, 0}, 0));
  // Dropping (30,40) onto the base line gives the foot (30,0). It is stored as the fourth point,
  // so pointCount reaches 4 after three placed points.
  EXPECT_FALSE(v3->AddPoint({30, 40}, 0));
  EXPECT_EQ(v3->pts[3], (POINT{30, 0}));
  EXPECT_EQ(v3->pointCount, 4);

  // Four lines with a vertical first line: every further segment vertical.
  auto* four = h.Add(new Line2(Line2::kParallel4, {10, 0}, h.settings));
  four->DragNewPoint({10, 50}, 0);
  EXPECT_TRUE(four->AddPoint({10, 50}, 0));
  int clicks = 0;
  // Every second click is off the vertical through its segment's start, for example x = 37 after
  // 30, so the equal x values checked below can come only from the constraint.
  for (POINT c : std::vector<POINT>{{30, 5}, {37, 60}, {60, 0}, {64, 40}, {80, 3}, {90, 70}}) {
    four->DragNewPoint(c, 0);
    const bool more = four->AddPoint(c, 0);
    // Two points exist before the loop, so the sixth click supplies the eighth point and is the
    // first to return false.
    EXPECT_EQ(more, ++clicks < 6);
  }
  EXPECT_EQ(four->pointCount, 8);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(four->pts[2 * s].x, four->pts[2 * s + 1].x) << s;
}

TEST(TwoLines, HandleDragsKeepTheRelation) {
  FakeHost h;
  Line2* par = Make(h, Line2::kParallel, {{0, 0}, {100, 0}, {0, 50}, {100, 50}});
  // MoveHandle counts handles from 1, so handle 4 is pts[3]. Without Ctrl the line stays
  // horizontal: x follows to 80 while y remains 50.
  par->MoveHandle(4, {80, 70}, 0);
  EXPECT_EQ(par->pts[3], (POINT{80, 50}));
  // With Ctrl the second line turns freely and the first follows from its saved position.
  par->pts[3] = {100, 50};
  // The state has to be saved before the move, after pts[3] has been put back, because the first
  // line is derived from the saved points.
  par->SaveDragState(4, kKeyControl);
  par->MoveHandle(4, {80, 70}, kKeyControl);
  EXPECT_EQ(par->pts[3], (POINT{80, 70}));
  // The second line now runs from (0,50) to (80,70), a slope of 20 / 80 = 0.25. The tolerance is
  // needed because the first line's ends are whole pixels.
  double slope1 = (par->pts[1].y - par->pts[0].y) / double(par->pts[1].x - par->pts[0].x);
  EXPECT_NEAR(slope1, 20.0 / 80, 0.02);

  Line2* v3 = Make(h, Line2::kVertical3, {{0, 0}, {100, 0}, {30, 40}, {30, 0}});
  // Handle 4 is the foot. It slides along the base to x = 60, ignoring the cursor's y of 7, and
  // carries the measured point with it at the same height of 40.
  v3->MoveHandle(4, {60, 7}, 0);
  EXPECT_EQ(v3->pts[3], (POINT{60, 0}));
  EXPECT_EQ(v3->pts[2], (POINT{60, 40}));
  // SetPointFromGrid counts from 0, unlike MoveHandle, and the letter picks the coordinate to use.
  // True does not imply that a point moved.
  EXPECT_TRUE(v3->SetPointFromGrid(3, {0, 25}, 'Y'));  // across the base line: nothing moves
  EXPECT_EQ(v3->pts[3], (POINT{60, 0}));
  EXPECT_EQ(v3->pts[2], (POINT{60, 40}));
  EXPECT_TRUE(v3->SetPointFromGrid(2, {0, 90}, 'Y'));
  EXPECT_EQ(v3->pts[2], (POINT{60, 90}));

  // Index 4 is one past the last of four points. The next shape refuses even index 0, because it
  // has just its first point and is still being drawn.
  EXPECT_FALSE(par->SetPointFromGrid(4, {1, 1}, 'X'));
  auto* open = h.Add(new Line2(Line2::kParallel, {0, 0}, h.settings));
  EXPECT_FALSE(open->SetPointFromGrid(0, {1, 1}, 'X'));

  // Whole moves stop at the image edge unless a point is outside already.
  h.image = {0, 0, 200, 200};
  Line2* m = Make(h, Line2::kParallel, {{10, 10}, {50, 10}, {10, 30}, {50, 30}});
  // The leftmost x is 10, so a shift of -50 is cut to -10.
  m->MoveBy({-50, 0}, 0);
  EXPECT_EQ(m->pts[0], (POINT{0, 10}));
  // With x = 300 beyond the right edge of 200 the limit no longer applies, and the full -50 takes
  // x from 0 to -50.
  m->pts[1] = {300, 10};
  m->MoveBy({-50, 0}, 0);
  EXPECT_EQ(m->pts[0], (POINT{-50, 10}));
  // A part move: the second line alone.
  Line2* p = Make(h, Line2::kParallel, {{10, 10}, {50, 10}, {10, 30}, {50, 30}});
  // Part 1 is the second line. Its y of 30 can grow by 170 before reaching the edge at 200, so the
  // requested 500 is cut to that.
  p->MovePart({0, 500}, 1, 0);
  EXPECT_EQ(p->pts[2], (POINT{10, 200}));
  EXPECT_EQ(p->pts[0], (POINT{10, 10}));
}

TEST(TwoLines, LeaderLabelsAndDrawing) {
  FakeHost h;
  // The second line beside the first: an extension from its nearer end to the leader's end.
  Line2* par = Make(h, Line2::kParallel, {{0, 0}, {100, 0}, {200, 50}, {300, 50}});
  par->labelMix = kLabelDistance;
  POINT s, e;
  // The leader starts at the middle of the first line, x = 50, and ends on the second line's
  // extension, since that segment begins only at x = 200.
  ASSERT_TRUE(par->Leader(s, e));
  EXPECT_EQ(s, (POINT{50, 0}));
  EXPECT_EQ(e, (POINT{50, 50}));
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  par->DrawGdi(gdi, 0);
  auto lines = gdi.OfKind(Kind::Line);
  ASSERT_EQ(lines.size(), 4u);  // two lines, the leader, the extension
  EXPECT_EQ(lines[3].points[0], (gfx::PointF{50, 50}));
  EXPECT_EQ(lines[3].points[1], (gfx::PointF{200, 50}));
  auto texts = gdi.OfKind(Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, u"50.00px");

  // Without the second pen GDI draws no leader; Direct2D still draws it with the label.
  par->penXOn = 0;
  gfx::RecordingCanvas gdi2(gfx::Mode::Gdi), d2d(gfx::Mode::D2d);
  gfx::SolidBrush br;
  par->DrawGdi(gdi2, 0);
  // Just the two segments remain: the extension disappears together with the leader. Direct2D
  // reaches three lines with the leader and likewise has no extension.
  EXPECT_EQ(gdi2.OfKind(Kind::Line).size(), 2u);
  par->DrawD2D(d2d, br, 0);
  EXPECT_EQ(d2d.OfKind(Kind::Line).size(), 3u);
  EXPECT_EQ(d2d.OfKind(Kind::Text).size(), 1u);

  // Dragging the leader slides its start along the first line.
  par->MoveLabel({30, 0}, true);
  ASSERT_TRUE(par->Leader(s, e));
  EXPECT_EQ(s, (POINT{80, 0}));
  int part = -1;
  // (80,25) is halfway along the leader from (80,0) to (80,50). Part 1 stands for the leader, and
  // starting from -1 shows that the call wrote it.
  EXPECT_TRUE(par->HitTestLabel({80, 25}, &part));
  EXPECT_EQ(part, 1);

  // Direct2D draws the centre lines of four lines once, the leader with the label.
  Line2* four = Make(h, Line2::kParallel4, {{0, 0}, {10, 0}, {0, 4}, {10, 4}, {0, 20}, {10, 20}, {0, 24}, {10, 24}});
  four->labelMix = kLabelDistance;
  gfx::RecordingCanvas d4(gfx::Mode::D2d);
  four->DrawD2D(d4, br, 0);
  EXPECT_EQ(d4.OfKind(Kind::Line).size(), 4u + 2u + 1u);  // segments, centre lines, leader

  // Perpendicular lines crossing beyond both segments: two extensions meeting at the crossing.
  Line2* v4 = Make(h, Line2::kVertical4, {{0, 0}, {40, 0}, {60, 20}, {60, 80}});
  gfx::RecordingCanvas c4(gfx::Mode::Gdi);
  v4->DrawGdi(c4, 0);
  std::vector<gfx::PointF> ends;
  for (const auto& op : c4.OfKind(Kind::Line))
    if (op.pen.style == PS_DOT) ends.push_back(op.points[0]);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0], (gfx::PointF{60, 0}));
  EXPECT_EQ(ends[1], (gfx::PointF{60, 0}));

  // Slope row of a perpendicular with a vertical first line.
  Line2* up = Make(h, Line2::kVertical4, {{0, 0}, {0, 40}, {-10, 20}, {30, 20}});
  PropRowList rows;
  rows.groups = PropRowList::kValues;
  up->FillPropRows(rows, true);
  // The flag makes the test fail if no slope row exists, where the loop alone would pass without
  // checking anything.
  bool slope = false;
  for (const ValueRow& r : rows.values)
    if (r.kind == 3) {
      slope = true;
      EXPECT_EQ(r.value, u"NA, 0.00");
    }
  EXPECT_TRUE(slope);

  // The rubber band needs the point but not the computed foot.
  Line2* v3 = Make(h, Line2::kVertical3, {{0, 0}, {100, 0}, {30, 40}, {30, 0}});
  EXPECT_TRUE(v3->IsInsideRect({0, 0, 100, 40}));
  EXPECT_TRUE(v3->IsInsideRect({0, -1, 100, 40}));
  // Puts the foot well outside the rectangle; the result stays true because the foot is left out
  // of the test.
  v3->pts[3] = {30, -50};
  EXPECT_TRUE(v3->IsInsideRect({0, -1, 100, 40}));
  EXPECT_FALSE(par->IsInsideRect({0, 0, 100, 40}));

  // Label rectangles are emptied by the reset.
  par->labelRect = {1, 1, 50, 50};
  par->ResetLabelRects();
  par->LayoutLabelGdi(gdi);
  EXPECT_FALSE(par->HitTestLabel({2000, 2000}, &part));
}

TEST(TwoLines, Records) {
  FakeHost h;
  Line2* four = Make(h, Line2::kParallel4, {{0, 0}, {10, 0}, {0, 4}, {10, 4}, {0, 20}, {10, 20}, {0, 24}, {10, 24}});
  four->label2Offset = {3, 0};
  four->penX.lopnColor = 0x123456;
  RecordWriter w;
  four->WriteRecord(w, 0, 0);
  ASSERT_EQ(w.size(), 306u);
  EXPECT_EQ(w.bytes()[4], 8);
  auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
  ASSERT_TRUE(back);
  // A cast to a reference throws std::bad_cast if the record came back as another shape class, so
  // a wrong type fails the test.
  auto& l = dynamic_cast<Line2&>(*back);
  EXPECT_EQ(l.subKind, Line2::kParallel4);
  EXPECT_EQ(l.pts[7], (POINT{10, 24}));
  EXPECT_EQ(l.label2Offset, (POINT{3, 0}));
  EXPECT_EQ(l.penX.lopnColor, 0x123456u);
  EXPECT_EQ(l.GetMeasureType(), 14);

  ktest::Common common;
  // The version 1 record carries no second pen, so its colour comes from these settings, which
  // must be in place before the read.
  h.settings.drawing["PARALLEL_logpenx.lopnColor"] = 0x777777;
  // The integers are the sub kind 0, the point count 4 and four x, y pairs. Entries past the
  // count, such as pts[4], stay zero.
  auto v1 = ktest::Read(ktest::OldRecord(1, 8, common, ktest::I32s({0, 4, 0, 0, 10, 0, 0, 5, 10, 5})), 1, h);
  ASSERT_TRUE(v1);
  auto& o = dynamic_cast<Line2&>(*v1);
  EXPECT_EQ(o.pts[4], (POINT{}));
  EXPECT_EQ(o.penX.lopnColor, 0x777777u);
  // A sub kind of 7 is rejected, and so is a count of 9 on the next line, which is more than the
  // eight points of the largest kind used here.
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(1, 8, common, ktest::I32s({7, 4, 0, 0, 10, 0, 0, 5, 10, 5})), 1, h));
  EXPECT_FALSE(ktest::Read(ktest::OldRecord(1, 8, common, ktest::I32s({0, 9, 0, 0, 10, 0, 0, 5, 10, 5})), 1, h));
}

}  // namespace
