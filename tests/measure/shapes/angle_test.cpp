/*
 * Checks the angle shape in its two forms: three points with the vertex in the middle, or two
 * separate lines given by four points. The tests go through the computed angle and label anchor,
 * the placing of points with modifier keys, drawing on recording canvases, the property rows, and
 * records written and read back. Vertex and Lines build finished shapes inside a FakeHost, while
 * the click test goes through AddPoint and DragNewPoint as a user would.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/angle.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

// Sets the points directly and so bypasses the modifier rules of AddPoint. A pointCount of 3 is
// what makes this form complete; with fewer points GetAngle fails.
Angle* Vertex(FakeHost& h, POINT a, POINT v, POINT b) {
  auto* s = h.Add(new Angle(false, a, h.settings));
  s->pts[1] = v, s->pts[2] = b, s->pointCount = 3;
  return s;
}

// The fourth point has its own member, point4, and is not an element of pts.
Angle* Lines(FakeHost& h, POINT p1, POINT p2, POINT p3, POINT p4) {
  auto* s = h.Add(new Angle(true, p1, h.settings));
  s->pts[1] = p2, s->pts[2] = p3, s->point4 = p4, s->pointCount = 4;
  return s;
}

TEST(AngleShape, AnglesOfBothForms) {
  FakeHost h;
  struct Case {
    std::vector<POINT> pts;
    double angle;
  };
  // With three points the angle lies between the arms that leave the middle point: (-10, 0) and
  // (0, 10) give pi / 2. With four points it lies between the directions P1 to P2 and P3 to P4, so
  // the order within a line matters: (10, 0) against (10, 0) gives 0, against (-10, 0) gives pi.
  const std::vector<Case> cases = {
      {{{0, 0}, {10, 0}, {10, 10}}, M_PI / 2},
      {{{0, 0}, {10, 0}, {20, 0}}, M_PI},
      {{{0, 0}, {10, 0}, {0, 0}}, 0},
      {{{5, 5}, {5, 5}, {9, 9}}, 0},  // two equal points: 0, not absent
      {{{0, 0}, {10, 0}, {0, 5}, {10, 5}}, 0},
      {{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, M_PI},
      {{{0, 0}, {10, 10}, {0, 10}, {10, 0}}, M_PI / 2},
  };
  for (const Case& c : cases) {
    Angle* a = c.pts.size() == 3 ? Vertex(h, c.pts[0], c.pts[1], c.pts[2])
                                 : Lines(h, c.pts[0], c.pts[1], c.pts[2], c.pts[3]);
    double v;
    ASSERT_TRUE(a->GetAngle(v));
    EXPECT_NEAR(v, c.angle, 1e-12);
  }
  // Parallel lines have an angle but no meeting point, so the calls that depend on one report
  // false and leave the label to its fallback.
  Angle* two = Lines(h, {0, 0}, {10, 0}, {0, 5}, {10, 5});
  PointD p;
  EXPECT_FALSE(two->GetPoint1(p));
  EXPECT_FALSE(two->GetCentre(p));
  EXPECT_FALSE(two->Intersection(p));
  POINT anchor;
  EXPECT_EQ(two->GetLabelAnchor(anchor), 4);
  EXPECT_EQ(anchor, (POINT{0, 0}));  // parallel: at P1
  // One point alone gives neither an angle nor an outline to hit, not even at that very point.
  auto* open = h.Add(new Angle(false, {1, 1}, h.settings));
  double v;
  EXPECT_FALSE(open->GetAngle(v));
  EXPECT_FALSE(open->HitTestOutline({1, 1}));
  Angle* three = Vertex(h, {0, 0}, {30, 0}, {30, 30});
  ASSERT_TRUE(three->GetCentre(p));
  // The centre is the mean of the three points: (0 + 30 + 30) / 3 = 20 and (0 + 0 + 30) / 3 = 10.
  EXPECT_EQ(p, (PointD{20, 10}));
  std::u16string t;
  ASSERT_TRUE(three->GetLabelValueText(t));
  EXPECT_EQ(t, u"90.00\u00B0");
}

TEST(AngleShape, ClicksAndConstraints) {
  FakeHost h;
  auto* a = h.Add(new Angle(false, {0, 0}, h.settings));
  a->DragNewPoint({10, 3}, kKeyControl);
  EXPECT_EQ(a->pts[1], (POINT{10, 0}));
  EXPECT_TRUE(a->AddPoint({17, 9}, kKeyShift));  // right angle at the vertex
  EXPECT_EQ(a->pts[2], (POINT{10, 9}));
  // Dragging still moves the last point after the shape is complete, while AddPoint refuses a
  // further one and leaves the count at 3.
  a->DragNewPoint({30, 4}, kKeyControl);  // straight angle
  EXPECT_EQ(a->pts[2], (POINT{30, 0}));
  EXPECT_FALSE(a->AddPoint({1, 1}, 0));
  EXPECT_EQ(a->pointCount, 3);

  auto* b = h.Add(new Angle(true, {0, 0}, h.settings));
  b->DragNewPoint({10, 10}, 0);
  EXPECT_TRUE(b->AddPoint({50, 50}, kKeyShift));  // the third point is free
  EXPECT_EQ(b->pts[2], (POINT{50, 50}));
  EXPECT_TRUE(b->AddPoint({60, 58}, kKeyControl));
  // The fourth point is lined up with the third, (50, 50), not with the slanted first line:
  // Control gives a horizontal second line here, Shift a vertical one.
  EXPECT_EQ(b->point4, (POINT{60, 50}));
  b->DragNewPoint({70, 80}, kKeyShift);
  EXPECT_EQ(b->point4, (POINT{50, 80}));
  EXPECT_FALSE(b->AddPoint({1, 1}, 0));
}

TEST(AngleShape, IntersectionDrawingAndRows) {
  FakeHost h;
  h.image = {0, 0, 100, 100};
  // The lines meet at (50, 50), beyond both segments: two dotted extensions.
  Angle* a = Lines(h, {0, 50}, {20, 50}, {50, 0}, {50, 20});
  a->arrow = 2;
  POINT anchor;
  EXPECT_EQ(a->GetLabelAnchor(anchor), 4);
  EXPECT_EQ(anchor, (POINT{50, 50}));
  for (gfx::Mode mode : {gfx::Mode::Gdi, gfx::Mode::D2d}) {
    gfx::RecordingCanvas rc(mode);
    gfx::SolidBrush br;
    if (mode == gfx::Mode::Gdi) a->DrawGdi(rc, 0);
    else a->DrawD2D(rc, br, 0);
    std::vector<gfx::RecordingCanvas::Op> extensions;
    // The extensions are told from the two solid segments by their pen style, and either style is
    // accepted because both drawing modes run through this loop.
    for (const auto& op : rc.OfKind(Kind::Line))
      if (op.pen.style == PS_DOT || op.pen.style == PS_DASH) extensions.push_back(op);
    ASSERT_EQ(extensions.size(), 2u);
    // An extension runs from the segment's nearer end, here (20, 50), to the meeting point.
    EXPECT_EQ(extensions[0].points[0], (gfx::PointF{20, 50}));
    EXPECT_EQ(extensions[0].points[1], (gfx::PointF{50, 50}));
    // Arrowheads only in GDI.
    EXPECT_EQ(rc.OfKind(Kind::Polygon).empty(), mode == gfx::Mode::D2d);
  }
  PropRowList rows;
  a->FillPropRows(rows, true);
  EXPECT_EQ(rows.coordinates.size(), 4u);
  // Row 25 belongs to the two-line form; the three-point shape below must not offer it.
  EXPECT_EQ(rows.appearance.back().id, 25);
  bool found = false;
  for (const ValueRow& r : rows.values)
    if (r.label == u"Intersection") {
      found = true;
      EXPECT_EQ(r.value, u"(50.00, 50.00)");
    }
  EXPECT_TRUE(found);

  // Crossing outside the image: label at the nearer end of the first line, row NA, no extensions.
  Angle* out = Lines(h, {0, 10}, {10, 20}, {0, 20}, {10, 29});
  // The lines y = x + 10 and y = 0.9x + 20 meet at (100, 110), below the 100 by 100 image.
  EXPECT_EQ(out->GetLabelAnchor(anchor), 4);
  EXPECT_EQ(anchor, (POINT{10, 20}));
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  out->DrawGdi(rc, 0);
  for (const auto& op : rc.OfKind(Kind::Line)) EXPECT_NE(op.pen.style, UINT(PS_DOT));
  PropRowList r2;
  // Asks for the value rows alone.
  r2.groups = PropRowList::kValues;
  out->FillPropRows(r2, true);
  for (const ValueRow& r : r2.values)
    if (r.label == u"Intersection") {
      EXPECT_EQ(r.value, u"NA");
    }

  Angle* three = Vertex(h, {0, 0}, {10, 0}, {10, 10});
  PropRowList r3;
  three->FillPropRows(r3, true);
  EXPECT_EQ(r3.coordinates.size(), 3u);
  for (const StyleEntry& e : r3.appearance) EXPECT_NE(e.id, 25);
  // (10, 5) lies on the arm from (10, 0) to (10, 10); (5, 5) lies between the arms, which does not
  // count as a hit.
  EXPECT_TRUE(three->HitTestOutline({10, 5}));
  EXPECT_FALSE(three->HitTestOutline({5, 5}));
}

TEST(AngleShape, RecordsOfEveryFormAndVersion) {
  FakeHost h;
  Angle* a = Lines(h, {10, 20}, {30, 40}, {50, 60}, {70, 80});
  a->arrow = 1;
  Angle* v = Vertex(h, {1, 2}, {3, 4}, {5, 6});
  for (Angle* s : {a, v}) {
    RecordWriter w;
    // The two numbers are an origin that is subtracted from the coordinates: with 5, 5 the point
    // (10, 20) comes back as (5, 15).
    s->WriteRecord(w, 5, 5);
    ASSERT_EQ(w.size(), s->GetRecordSize());
    auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
    ASSERT_TRUE(back);
    auto& r = dynamic_cast<Angle&>(*back);
    EXPECT_EQ(r.twoLines, s->twoLines);
    EXPECT_EQ(r.pts[0], (POINT{s->pts[0].x - 5, s->pts[0].y - 5}));
    EXPECT_EQ(r.arrow, s->arrow);
    EXPECT_EQ(r.pointCount, s->twoLines ? 4 : 3);
  }
  ktest::Common common;
  const auto three = ktest::I32s({1, 2, 3, 4, 5, 6});
  // The two-line form adds a flag byte of 1 and the fourth point after the three points, and from
  // version 12 on one more byte for the arrow.
  auto twoTail = [&](bool withArrow) {
    auto t = three;
    t.push_back(1);
    auto p4 = ktest::I32s({7, 8});
    t.insert(t.end(), p4.begin(), p4.end());
    if (withArrow) t.push_back(2);
    return t;
  };
  // Versions 11 and 12 stand on either side of the added arrow byte; a record without it reads as
  // arrow 0.
  for (int version : {3, 7, 11, 12, 14}) {
    SCOPED_TRACE(version);
    auto vertex = ktest::Read(ktest::OldRecord(version, 1, common, three), version, h);
    ASSERT_TRUE(vertex);
    EXPECT_EQ(dynamic_cast<Angle&>(*vertex).twoLines, 0);
    const auto bytes = ktest::OldRecord(version, 1, common, twoTail(version >= 12));
    auto lines = ktest::Read(bytes, version, h);
    ASSERT_TRUE(lines);
    auto& l = dynamic_cast<Angle&>(*lines);
    EXPECT_EQ(l.point4, (POINT{7, 8}));
    EXPECT_EQ(l.arrow, version >= 12 ? 2 : 0);
  }
  // The tail is 24 + 1 + 8 = 33 bytes, which leaves 198 for the common part.
  EXPECT_EQ(ktest::OldRecord(11, 1, common, twoTail(false)).size(), 231u);
  // A two-line record cut short is refused.
  auto cut = ktest::OldRecord(15, 1, common, three);
  cut.resize(cut.size() - 4);
  std::uint32_t size = std::uint32_t(cut.size());
  // The first four bytes hold the record's size. Correcting them makes the refusal depend on the
  // missing coordinate and not on a size that disagrees with the buffer.
  std::memcpy(cut.data(), &size, 4);
  EXPECT_FALSE(ktest::Read(cut, 15, h));
}

}  // namespace
