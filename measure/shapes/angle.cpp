/*
 * Implements the angle measurement in two forms: three points with the vertex at pts[1], or two
 * separate lines, pts[0] to pts[1] and pts[2] to point4. pointCount is the shared state that tells
 * how far the drawing has got: the constructor starts it at 2, AddPoint raises it, and
 * DragNewPoint moves the newest point in between. Values, labels, drawing, property rows and
 * records are all derived from these points, and many of them read the points through Placed so
 * that the fourth one needs no special handling.
 */
#include "measure/shapes/angle.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/arrow.h"
#include "measure/shapes/factory.h"
#include "measure/shapes/fit.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

constexpr COLORREF kAnglePen = 0xFF00FF;

PointD D(POINT p) { return {double(p.x), double(p.y)}; }

// Edges count as inside, and the rectangle may have its sides swapped.
bool InRect(PointD p, const RECT& r) {
  return p.x >= std::min(r.left, r.right) && p.x <= std::max(r.left, r.right) && p.y >= std::min(r.top, r.bottom) &&
         p.y <= std::max(r.top, r.bottom);
}

// The target line through a and b met by p: p keeps the coordinate along which the line changes
// more and takes the other from the line.
POINT OntoLine(PointD a, PointD dir, POINT p) {
  // The two early exits take vertical and horizontal lines exactly. A direction of (0, 0), from
  // two equal points, ends in the first and acts as a vertical line.
  if (dir.x == 0) return {LONG(a.x), p.y};
  if (dir.y == 0) return {p.x, LONG(a.y)};
  // Dividing by the larger component keeps the slope at 1 or less. With a at (0, 0), direction (4,
  // 2) and p at (10, 9), y is 10 * 2 / 4 + 0.5 = 5.5, cut to 5, so the result is (10, 5).
  if (std::fabs(dir.x) >= std::fabs(dir.y)) return {p.x, LONG(a.y + (p.x - a.x) * dir.y / dir.x + 0.5)};
  return {LONG(a.x + (p.y - a.y) * dir.x / dir.y + 0.5), p.y};
}

}  // namespace

void AppendAngleUnitSymbol(std::u16string& t, const MeasureSettings& s) {
  if (!s.unitDisplay) return;
  t += s.angleUnit == 1 ? u"\u00B0" : s.angleUnit == 2 ? u"\u03C0" : u" rad";
}

// Sets no points; Clone starts from this constructor and fills them in itself.
Angle::Angle(const MeasureSettings& s) : Shape(1) { labelMix = DefaultLabelMix(s, "ANGLE", kLabelAngle); }

Angle::Angle(bool two, POINT first, const MeasureSettings& s) : Shape(1) {
  twoLines = two ? 1 : 0;
  // The first click already counts as two points lying on each other, so DragNewPoint has a pts[1]
  // to pull away from pts[0].
  pointCount = 2;
  pts[0] = pts[1] = first;
  const char* prefix = two ? "ANGLE4P" : "ANGLE";
  labelMix = DefaultLabelMix(s, prefix, kLabelAngle);
  penOn = 1;
  pen = DefaultPen(s, prefix, kAnglePen);
  // The stored value is limited to 0..2 before it is narrowed to a byte.
  if (two) arrow = std::uint8_t(std::clamp<std::int64_t>(s.Drawing("ANGLE4P_arrow", 0), 0, 2));
}

Angle::~Angle() { ReleaseShapeFromTools(this); }

// Fills only the first n entries of out and returns n; the rest stay unset, so callers must not
// read past it. The count is limited to 3 or 4 depending on the form.
int Angle::Placed(POINT out[4]) const {
  const int n = std::clamp(pointCount, 0, twoLines ? 4 : 3);
  for (int i = 0; i < std::min(n, 3); ++i) out[i] = pts[i];
  if (n == 4) out[3] = point4;
  return n;
}

bool Angle::Intersection(PointD& x) const {
  if (!twoLines || pointCount != 4) return false;
  const PointD a = D(pts[0]), b = D(pts[1]), c = D(pts[2]), d = D(point4);
  // Solves for the crossing of the two endless lines as a + t * (b - a); a determinant of 0 means
  // they are parallel. For (0, 0)-(4, 0) and (2, 2)-(2, 6) it is 16, t is 8 / 16 = 0.5 and the
  // crossing is (2, 0), although the second line does not reach it. On failure x is left
  // unchanged.
  const double det = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
  if (std::fabs(det) <= 2.220446049250313e-16) return false;
  const double t = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / det;
  const PointD r{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  if (!std::isfinite(r.x) || !std::isfinite(r.y)) return false;
  x = r;
  return true;
}

bool Angle::IntersectionInImage(PointD& x) const { return Intersection(x) && InRect(x, ImageRect()); }

void Angle::GetDescriptor(ShapeDescriptor& d) const {
  // An unfinished angle leaves with -1 and its other fields untouched. For a finished one the type
  // and points are set after the base call, so that the angle's own values stand.
  d.measureType = -1;
  if (!Complete()) return;
  Shape::GetDescriptor(d);
  d.measureType = 1;
  POINT p[4];
  const int n = Placed(p);
  d.points.clear();
  for (int i = 0; i < n; ++i) d.points.push_back(D(p[i]));
}

// ---- values ---------------------------------------------------------------------------------------

bool Angle::GetAngle(double& out) const {
  if (!twoLines && pointCount == 3) return out = AngleAtVertex(pts[0], pts[1], pts[2]), true;
  if (twoLines && pointCount == 4) {
    const PointD u{double(pts[1].x) - pts[0].x, double(pts[1].y) - pts[0].y};
    const PointD v{double(point4.x) - pts[2].x, double(point4.y) - pts[2].y};
    const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
    // A line of length 0 has no direction; the angle is then given as 0 instead of dividing by
    // zero.
    if (lu * lv < 1.1920928955078125e-7) return out = 0, true;
    // Each line points from its first to its second point, so reversing one turns 30 degrees into
    // 150. The clamp catches rounding just beyond 1 or -1, for which acos would return NaN.
    return out = std::acos(std::clamp((u.x * v.x + u.y * v.y) / (lu * lv), -1.0, 1.0)), true;
  }
  return false;
}

bool Angle::GetPoint1(PointD& out) const {
  if (twoLines || pointCount != 3) return false;
  const double u = PixelsPerUnit(*this);
  return out = {pts[0].x / u, pts[0].y / u}, true;
}

bool Angle::GetPoint2(PointD& out) const {
  if (twoLines || pointCount != 3) return false;
  const double u = PixelsPerUnit(*this);
  // The second point here is the end of the other arm, pts[2], not the vertex.
  return out = {pts[2].x / u, pts[2].y / u}, true;
}

bool Angle::GetCentre(PointD& out) const {
  if (twoLines || pointCount != 3) return false;
  const double u = PixelsPerUnit(*this);
  out = {(pts[0].x + pts[1].x + pts[2].x) / 3 / u, (pts[0].y + pts[1].y + pts[2].y) / 3 / u};
  return true;
}

int Angle::GetPointsInUnits(std::vector<PointD>& out) const {
  const double u = PixelsPerUnit(*this);
  POINT p[4];
  const int n = Placed(p);
  out.clear();
  for (int i = 0; i < n; ++i) out.push_back({p[i].x / u, p[i].y / u});
  return pointCount;
}

// ---- drawing by clicks --------------------------------------------------------------------------------

POINT Angle::ConstrainThird(POINT p, unsigned flags) const {
  const PointD a = D(pts[0]), v = D(pts[1]);
  const PointD arm{v.x - a.x, v.y - a.y};
  // (-arm.y, arm.x) is the arm turned by a quarter: an arm of (4, 0) gives (0, 4), so the third
  // point can only move up and down through the vertex. Shift wins when both keys are held.
  if (flags & kKeyShift) return OntoLine(v, {-arm.y, arm.x}, p);  // right angle at the vertex
  if (flags & kKeyControl) return OntoLine(a, arm, p);            // straight angle
  return p;
}

POINT* Angle::Moving() {
  switch (pointCount) {
    // The newest point is the one that follows the mouse, and its index is one below the count;
    // the fourth lies outside the array.
    case 2: return &pts[1];
    case 3: return &pts[2];
    case 4: return twoLines ? &point4 : nullptr;
    default: return nullptr;
  }
}

void Angle::DragNewPoint(POINT p, unsigned flags) {
  POINT* target = Moving();
  if (!target) return;
  if (pointCount == 2) {
    if (flags & kKeyShift) p.x = pts[0].x;
    else if (flags & kKeyControl) p.y = pts[0].y;
  } else if (pointCount == 3 && !twoLines) {
    // Only the three-point form restricts the third point; with two lines it starts the second
    // line and moves freely.
    p = ConstrainThird(p, flags);
  } else if (pointCount == 4) {
    if (flags & kKeyControl) p.y = pts[2].y;
    else if (flags & kKeyShift) p.x = pts[2].x;
  }
  // Compared after the key rules were applied, so mouse movement along a locked axis causes no
  // redraw.
  if (p == *target) return;
  Invalidate();
  *target = p;
  RefreshViews(QuickRefresh(flags));
}

// Returns true when the point was taken and false when the form already has all its points:
// three-point angles go from 2 to 3, two-line ones from 2 through 3 to 4. The new point then
// becomes the one Moving returns.
bool Angle::AddPoint(POINT p, unsigned flags) {
  if (pointCount == 2) {
    pts[2] = twoLines ? p : ConstrainThird(p, flags);
    pointCount = 3;
    return true;
  }
  if (pointCount == 3 && twoLines) {
    if (flags & kKeyShift) p.x = pts[2].x;
    else if (flags & kKeyControl) p.y = pts[2].y;
    point4 = p;
    pointCount = 4;
    return true;
  }
  return false;
}

// ---- handles, hits, moves -----------------------------------------------------------------------------

void Angle::GetHandlePos(int n, PointD& out) const {
  // Handle numbers start at 1, so handle 1 is pts[0]. Numbers outside 1..4 give (-1, -1).
  out = {-1, -1};
  if (n >= 1 && n <= 3) out = D(pts[n - 1]);
  else if (n == 4) out = D(point4);
}

bool Angle::HitTestOutline(POINT p) const {
  if (!Complete()) return false;
  // The second stretch starts at the vertex in the three-point form and at pts[2] in the two-line
  // form. The RECTs only carry two end points each and need not be ordered.
  const POINT a = twoLines ? pts[2] : pts[1], b = twoLines ? point4 : pts[2];
  return PointNearSegment(RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y}, p) ||
         PointNearSegment(RECT{a.x, a.y, b.x, b.y}, p);
}

bool Angle::IsInsideRect(const RECT& r) const {
  // Placed would silently limit a count out of range, so it is rejected here first.
  if (pointCount < 0 || pointCount > (twoLines ? 4 : 3)) return false;
  POINT p[4];
  const int n = Placed(p);
  for (int i = 0; i < n; ++i)
    if (!InRect(D(p[i]), r)) return false;
  return true;
}

bool Angle::ClampOffset(POINT& off) const {
  POINT p[4];
  // The span ends at the last placed point, which keeps the unset rest of p out of the limit
  // calculation.
  const std::span<const POINT> placed(p, std::size_t(Placed(p)));
  return LimitOffsetToImage(off, placed, placed, ImageRect());
}

void Angle::MoveHandle(int n, POINT p, unsigned flags) {
  if (layer) {
    const RECT img = ImageRect();
    // std::clamp requires its lower bound not to exceed the upper, hence the min and max on an
    // image rectangle that may have swapped sides.
    p = {std::clamp(p.x, std::min(img.left, img.right), std::max(img.left, img.right)),
         std::clamp(p.y, std::min(img.top, img.bottom), std::max(img.top, img.bottom))};
  }
  POINT& target = n >= 1 && n <= 3 ? pts[n - 1] : point4;
  if (p == target) return;
  // Called once with the old point and once with the new one, so that both the place the shape
  // leaves and the one it takes are redrawn.
  Invalidate();
  target = p;
  RefreshViews(QuickRefresh(flags));
  Invalidate();
}

void Angle::MoveBy(POINT off, unsigned flags) {
  // ClampOffset takes off by reference, so the points move by whatever it leaves there; false
  // cancels the move.
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  // This also shifts a pts[2] that is not placed yet, which does no harm because AddPoint
  // overwrites it.
  for (POINT& p : pts) p.x += off.x, p.y += off.y;
  if (twoLines && pointCount == 4) point4.x += off.x, point4.y += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

// Subtracts, unlike MoveBy: a dx of 10 takes x from 50 to 40. It neither limits the move to the
// image nor redraws.
void Angle::Offset(int dx, int dy) {
  for (POINT& p : pts) p.x -= dx, p.y -= dy;
  if (twoLines && pointCount == 4) point4.x -= dx, point4.y -= dy;
}

void Angle::Turn(const PictureTurn& t) {
  for (POINT& p : pts) p = t.point(p);
  if (twoLines && pointCount == 4) point4 = t.point(point4);
}

Shape* Angle::Clone(LayerHost* to) const {
  auto* c = new Angle(Settings());
  c->CopyFrom(*this);
  // CopyFrom is handed the common part; the angle's own fields are copied by hand, so a new field
  // must be added here too. Without a target layer the caller receives a shape that has not been
  // added to any.
  c->pointCount = pointCount, c->twoLines = twoLines, c->point4 = point4, c->arrow = arrow;
  std::copy(std::begin(pts), std::end(pts), c->pts);
  if (to) to->AddShape(c);
  return c;
}

// ---- record ---------------------------------------------------------------------------------------

bool Angle::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  CopyPointsMinusOrigin(out, pts, ox, oy, 3, false);
  // The three-point form must end after its points, since ReadRecord recognises it by the record
  // size alone. The two-line form adds a marker, the fourth point and the arrow, 10 bytes in all.
  if (twoLines) {
    out.U8(1);
    out.I32(point4.x - ox), out.I32(point4.y - oy);
    out.U8(arrow);
  }
  return true;
}

bool Angle::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  for (POINT& p : pts) p.x = in.I32(), p.y = in.I32();
  // 24 bytes are three points of two 32-bit numbers. Any other size is read as the two-line form.
  if (size == CommonRecordSize(version) + 24) {
    twoLines = 0, point4 = {}, pointCount = 3;
  } else {
    pointCount = 4;
    twoLines = in.U8() ? 1 : 0;
    if (!twoLines) return false;  // a marker of 0 with a fourth point: no such form
    point4.x = in.I32(), point4.y = in.I32();
    // Records before version 12 have no arrow byte, so the member keeps the value it had; larger
    // values are cut to 2.
    if (version >= 12) arrow = std::uint8_t(std::min<unsigned>(in.U8(), 2));
  }
  for (POINT p : {pts[0], pts[1], pts[2], point4})
    if (!InRecordRange(p.x) || !InRecordRange(p.y)) return false;
  // The reads above are not checked singly; ok() is asked once, after the last field.
  return in.ok();
}

// ---- drawing --------------------------------------------------------------------------------------

void Angle::DrawCommon(gfx::Canvas& dc, bool gdi, gfx::SolidBrush* br) {
  if (pointCount < 2) return;
  const double zn = ZoomNum(), zd = ZoomDen();
  const COLORREF colour = pen.lopnColor;
  const gfx::Pen linePen = gdi ? CreateZoomedPen() : D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), colour);
  auto mul = [&](POINT p) { return POINT{Zoom(p.x), Zoom(p.y)}; };
  // GDI and the three-point form use Zoom's whole pixels, while two lines outside GDI keep
  // fractions: x = 5 at zoom 3/2 stays 7.5.
  auto zf = [&](POINT p) {
    return (gdi || !twoLines) ? gfx::PointF{float(Zoom(p.x)), float(Zoom(p.y))}
                              : gfx::PointF{float(p.x * zn / zd), float(p.y * zn / zd)};
  };
  if (!twoLines) {
    dc.DrawLine(zf(pts[0]), zf(pts[1]), linePen);
    if (pointCount == 3) dc.DrawLine(zf(pts[1]), zf(pts[2]), linePen);
    return;
  }
  auto line = [&](POINT a, POINT b) {
    if (gdi) {
      const POINT za = mul(a), zb = mul(b);
      // Changes a copy, because pen is the stored property and must keep its own style and
      // unzoomed width.
      LOGPEN solid = pen;
      solid.lopnStyle = PS_SOLID;
      solid.lopnWidth.x = Zoom(pen.lopnWidth.x);
      DrawArrowLineGdi(dc, {za.x, za.y, zb.x, zb.y}, linePen, CreateShapePen(solid), colour, 0, arrow);
    } else {
      dc.DrawLine(zf(a), zf(b), linePen);
    }
  };
  line(pts[0], pts[1]);
  if (pointCount == 4) line(pts[2], point4);
  PointD x;
  if (pointCount != 4 || !IntersectionInImage(x)) return;
  LOGPEN dotted = pen;
  dotted.lopnStyle = PS_DOT;
  dotted.lopnWidth.x = Zoom(pen.lopnWidth.x);
  const gfx::Pen extension = gdi ? CreateShapePen(dotted) : D2DStroke(PS_DASH, GetZoomedPenWidth(), colour);
  auto extend = [&](POINT a, POINT b) {
    const PointD da = D(a), db = D(b);
    // If the crossing already lies on the drawn line, there is nothing to extend.
    if (PointBetween(x, da, db)) return;
    const double d1 = (da.x - x.x) * (da.x - x.x) + (da.y - x.y) * (da.y - x.y);
    const double d2 = (db.x - x.x) * (db.x - x.x) + (db.y - x.y) * (db.y - x.y);
    // The extension starts at the end nearer the crossing. For a line (0, 0)-(4, 0) and a crossing
    // at (10, 0) the squares are 100 and 36, so it starts at (4, 0); comparing needs no square
    // root.
    const POINT from = d2 < d1 ? b : a;
    const gfx::PointF zx = gdi ? gfx::PointF{float(LONG(x.x * zn / zd)), float(LONG(x.y * zn / zd))}
                               : gfx::PointF{float(x.x * zn / zd), float(x.y * zn / zd)};
    dc.DrawLine(zf(from), zx, extension);
  };
  extend(pts[0], pts[1]);
  extend(pts[2], point4);
  if (br) br->Set(colour);
}

void Angle::DrawGdi(gfx::Canvas& dc, int flag) {
  DrawCommon(dc, true, nullptr);
  DrawLabelGdi(dc, flag);
}

void Angle::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int flag) {
  br.Set(pen.lopnColor);
  DrawCommon(rt, false, &br);
  DrawLabelD2D(rt, br, flag);
}

// ---- labels and rows ------------------------------------------------------------------------------

int Angle::GetLabelAnchor(POINT& out) const {
  // Returns 0 while the angle is unfinished. The three-point label sits at the vertex; the
  // two-line label sits at the crossing, at pts[0] when the lines are parallel, or at the nearer
  // end of the first line when the crossing is outside the image. labelOffset is added before
  // zooming, so it counts in image pixels.
  if (!twoLines) {
    if (pointCount < 3) return 0;
    out = {Zoom(pts[1].x + labelOffset.x), Zoom(pts[1].y + labelOffset.y)};
    return 1;
  }
  if (pointCount != 4) return 0;
  PointD x;
  if (!Intersection(x)) {
    out = {Zoom(pts[0].x + labelOffset.x), Zoom(pts[0].y + labelOffset.y)};
  } else if (InRect(x, ImageRect())) {
    const double zn = ZoomNum(), zd = ZoomDen();
    out = {LONG((x.x + labelOffset.x) * zn / zd + 0.5), LONG((x.y + labelOffset.y) * zn / zd + 0.5)};
  } else {
    auto d2 = [&](POINT p) { return (p.x - x.x) * (p.x - x.x) + (p.y - x.y) * (p.y - x.y); };
    const POINT end = d2(pts[1]) < d2(pts[0]) ? pts[1] : pts[0];
    out = {Zoom(end.x + labelOffset.x), Zoom(end.y + labelOffset.y)};
  }
  return 4;
}

bool Angle::GetLabelValueText(std::u16string& out) const {
  // Cleared first, so a failure leaves no earlier text behind.
  out.clear();
  std::u16string t;
  if (!GetAngleText(t)) return false;
  AppendAngleUnitSymbol(t, Settings());
  out = t;
  return true;
}

void Angle::FillPropRows(PropRowList& rows, bool useCache) {
  // groups is a bit mask, so one call can fill several groups.
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    AddLabelMixRow(rows);
    const char* key = twoLines ? "ANGLE4P_logpen.lopnColor" : "ANGLE_logpen.lopnColor";
    AddPenRows(rows, COLORREF(Settings().Drawing(key, kAnglePen)));
    // 25 is the id under which ApplyProperty receives an edit of this row, with the same range
    // 0..2.
    if (twoLines) rows.AddNumberRow(25, arrow, 0, 2);
  }
  if (rows.groups & PropRowList::kValues) {
    AddAngleRows(rows);
    if (twoLines && pointCount == 4) {
      PointD x;
      // Parallel lines and a crossing outside the image both give "NA".
      if (IntersectionInImage(x)) AddPointRowD(rows, u"ids_intersection", x);
      else rows.AddRow(tavrin_string(u"ids_intersection"), u"NA", 13);
    }
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    const char16_t* f = tavrin_string(u"ids_pointname");
    POINT p[4];
    const int n = Placed(p);
    for (int i = 0; i < n; ++i) rows.AddPointRow(kbase::format(f, i + 1), p[i]);
  }
}

bool Angle::SetPointFromGrid(int which, POINT v, char) {
  // which counts from 0, unlike the handle numbers in MoveHandle. An unchanged value also returns
  // false.
  if (which < 0 || which > 3) return false;
  POINT& target = which < 3 ? pts[which] : point4;
  if (v == target) return false;
  Invalidate();
  target = v;
  RefreshViews(false);
  Invalidate();
  return true;
}

bool Angle::ApplyProperty(const PropEdit& e) {
  if (e.id == 17 || e.id == 25) {
    bool changed = false;
    if (e.id == 17 && labelMix != std::uint64_t(e.value))
      Invalidate(), labelMix = std::uint64_t(e.value), changed = true;
    if (e.id == 25) {
      // Limited while still 64 bits wide: 7 becomes 2, and 256 does too instead of wrapping to 0
      // in the byte.
      const auto v = std::uint8_t(std::clamp<std::int64_t>(e.value, 0, 2));
      if (v != arrow) arrow = v, changed = true;
    }
    if (changed) NotifyChanged(13), Invalidate();
    // True means the id was handled here, even if the value was the same; NotifyChanged runs only
    // for a real change. Other ids go to the pen properties.
    return true;
  }
  return ApplyPenProperty(e);
}

bool Angle::PushLua(ScriptTable& table) const {
  if (!Complete()) return false;
  Shape::PushLua(table);
  table.SetText("type", u"angle");
  POINT p[4];
  const int n = Placed(p);
  table.SetPoints("pt", std::vector<POINT>(p, p + n));
  double a;
  // The number comes straight from GetAngle, without the factor of the chosen angle unit.
  if (GetAngle(a)) table.SetNumber("angle", a);
  return true;
}

}  // namespace kmeasure
