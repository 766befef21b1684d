/*
 * Keeps one image position as a bounds rectangle of zero size and shows it as a cross with arms of
 * crossSize image pixels. Handle moves and grid edits set all four edges together, so left and top
 * can be read as the position. The arms lie outside bounds, which is why the handle, the hit test,
 * the selection test and the label anchor add crossSize themselves.
 */
#include "measure/shapes/point.h"

#include <algorithm>

#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"

namespace kmeasure {

Point::Point(const MeasureSettings& s) : Shape(0) { labelMix = DefaultLabelMix(s, "POINT", kLabelPosition); }

Point::Point(POINT at, const MeasureSettings& s) : Shape(0, RECT{at.x, at.y, at.x, at.y}) {
  crossSize = std::int32_t(s.Drawing("POINT_len", 8));
  labelMix = DefaultLabelMix(s, "POINT", kLabelPosition);
  pen = DefaultPen(s, "POINT", kPointPenColour);
  penOn = 1;
}

void Point::GetDescriptor(ShapeDescriptor& d) const {
  Shape::GetDescriptor(d);
  d.measureType = 0;
  d.points = {{double(bounds.left), double(bounds.top)}};
}

void Point::CrossEnds(gfx::PointF e[4]) const {
  const int n = ZoomNum(), d = ZoomDen(), s = crossSize;
  // Both arm ends are zoomed first and the centre is taken between them, so rounding cannot push
  // the crossing off the middle of the arms. At zoom 1/2 with left = 11 and s = 8 the ends 3 and
  // 19 become 2 and 10, and xm is 6.
  const int x0 = MulDiv(bounds.left - s, n, d), x1 = MulDiv(bounds.right + s, n, d);
  const int y0 = MulDiv(bounds.top - s, n, d), y1 = MulDiv(bounds.bottom + s, n, d);
  const int xm = x0 + (x1 - x0) / 2, ym = y0 + (y1 - y0) / 2;
  e[0] = {float(xm), float(y0)}, e[1] = {float(xm), float(y1)};
  e[2] = {float(x0), float(ym)}, e[3] = {float(x1), float(ym)};
}

void Point::DrawGdi(gfx::Canvas& dc, int flag) {
  const gfx::Pen p = CreateShapePen(pen);  // the cross keeps its width at every zoom
  gfx::PointF e[4];
  CrossEnds(e);
  dc.DrawLine(e[0], e[1], p);
  dc.DrawLine(e[2], e[3], p);
  DrawLabelGdi(dc, flag);
}

void Point::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int flag) {
  brush.Set(pen.lopnColor);
  const gfx::Pen stroke = D2DStroke(pen.lopnStyle, GetZoomedPenWidth(), pen.lopnColor);
  gfx::PointF e[4];
  CrossEnds(e);
  rt.DrawLine(e[0], e[1], stroke);
  rt.DrawLine(e[2], e[3], stroke);
  DrawLabelD2D(rt, brush, flag);
}

RectD Point::GetHandleRect(int) const {
  return {double(bounds.left) - crossSize, double(bounds.top) - crossSize, double(bounds.left) + crossSize,
          double(bounds.top) + crossSize};
}

// The whole square around the cross counts as a hit, not only the arms.
bool Point::HitTestOutline(POINT p) const {
  const LONG l = std::min(bounds.left, bounds.right) - crossSize, r = std::max(bounds.left, bounds.right) + crossSize;
  const LONG t = std::min(bounds.top, bounds.bottom) - crossSize, b = std::max(bounds.top, bounds.bottom) + crossSize;
  return p.x >= l && p.x <= r && p.y >= t && p.y <= b;
}

// The rectangle may have been dragged in either direction, so its edges are sorted first. The full
// cross must fit: with crossSize 8 and the position at x = 100, the left edge must be at 92 or
// less.
bool Point::IsInsideRect(const RECT& rr) const {
  const LONG l = std::min(rr.left, rr.right), r = std::max(rr.left, rr.right);
  const LONG t = std::min(rr.top, rr.bottom), b = std::max(rr.top, rr.bottom);
  return std::min(bounds.left, bounds.right) - crossSize >= l && std::max(bounds.left, bounds.right) + crossSize <= r &&
         std::min(bounds.top, bounds.bottom) - crossSize >= t && std::max(bounds.top, bounds.bottom) + crossSize <= b;
}

void Point::MoveHandle(int, POINT p, unsigned flags) {
  if (layer) {
    const RECT img = ImageRect();
    p.x = std::clamp(p.x, std::min(img.left, img.right), std::max(img.left, img.right));
    p.y = std::clamp(p.y, std::min(img.top, img.bottom), std::max(img.top, img.bottom));
  }
  // Compared after the clamp, so dragging on beyond the image edge repaints nothing.
  if (p.x == bounds.left && p.y == bounds.top) return;
  // The first call covers the old place and the second the new one; without the first the old
  // cross would stay on screen.
  Invalidate();
  bounds = {p.x, p.y, p.x, p.y};
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

Shape* Point::Clone(LayerHost* to) const {
  auto* c = new Point(Settings());
  // CopyFrom is handed over as the base part; crossSize belongs to this class and has to be copied
  // separately.
  c->CopyFrom(*this);
  c->crossSize = crossSize;
  if (to) to->AddShape(c);
  return c;
}

// The arm length follows the common part, and ReadRecord takes the two in the same order.
bool Point::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  out.I32(crossSize);
  return true;
}

bool Point::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  crossSize = in.I32();
  // The range check keeps a damaged record from bringing in an arm length that would overflow the
  // coordinate sums.
  return in.ok() && InRecordRange(crossSize);
}

bool Point::GetCentre(PointD& out) const {
  // Pixels become units by division: 250 pixels at 100 pixels per unit give 2.5.
  const double u = PixelsPerUnit(*this);
  out = {bounds.left / u, bounds.top / u};
  return true;
}

int Point::GetPointsInUnits(std::vector<PointD>& out) const {
  PointD c;
  GetCentre(c);
  out = {c};
  return 1;
}

void Point::FillPropRows(PropRowList& rows, bool useCache) {
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    AddLabelMixRow(rows);
    rows.AddNumberRow(0, crossSize, 2, 16);
    rows.AddColourRow(2, pen.lopnColor, COLORREF(Settings().Drawing("POINT_logpen.lopnColor", kPointPenColour)));
  }
  if (rows.groups & PropRowList::kValues) {
    AddPointRowInt(rows, u"ids_position", {bounds.left, bounds.top});
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) rows.AddPointRow(u"", {bounds.left, bounds.top});
}

bool Point::SetPointFromGrid(int, POINT v, char) {
  if (v.x == bounds.left && v.y == bounds.top) return false;
  Invalidate();
  bounds = {v.x, v.y, v.x, v.y};
  Invalidate();
  RefreshViews(false);
  return true;
}

bool Point::ApplyProperty(const PropEdit& e) {
  bool changed = false;
  switch (e.id) {
    case 17:
      if (labelMix != std::uint64_t(e.value)) Invalidate(), labelMix = std::uint64_t(e.value), changed = true;
      break;
    case 0:
      // The cross covers a different area after this edit, so the old area is invalidated before
      // the size changes. A new colour covers the same area and needs only the call at the end.
      if (crossSize != std::int32_t(e.value)) Invalidate(), crossSize = std::int32_t(e.value), changed = true;
      break;
    case 2:
      if (pen.lopnColor != COLORREF(e.value)) pen.lopnColor = COLORREF(e.value), changed = true;
      break;
    default: return false;
  }
  // The comma puts both calls under the condition. A known id returns true even when the value was
  // already set.
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

int Point::GetLabelAnchor(POINT& out) const {
  // The anchor sits at the tip of the upper arm, and the offset is added in image pixels before
  // zooming: position (100, 50), size 8 and no offset give image point (100, 42).
  out = {Zoom(bounds.left + labelOffset.x), Zoom(bounds.top + labelOffset.y - crossSize)};
  return 4;
}

bool Point::GetLabelValueText(std::u16string& out) const {
  out.clear();
  std::u16string t;
  if (!(labelMix & kLabelPosition) || !GetCentreText(t)) return false;
  if (Calibrated()) AppendUnitAbbr(t);
  out = t;
  return true;
}

bool Point::PushLua(ScriptTable& table) const {
  Shape::PushLua(table);
  table.SetText("type", u"point");
  table.SetPoints("pt", {POINT{bounds.left, bounds.top}});
  return true;
}

}  // namespace kmeasure
