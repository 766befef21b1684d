/*
 * Draws, hit-tests, edits, stores and measures the objects given by two corner points: rectangle,
 * ellipse, lines, arrow and the dimension lines with a third point. subKind picks the branch in
 * most methods. bounds stays as drawn, unsorted, because its corners are also P1 and P2 of a line;
 * code that needs a proper box sorts a copy. A three-point line starts with pointCount 2,
 * DragNewPoint stretches it and AddPoint sets the third point, after which its dimension line
 * exists. Editing works in picture pixels, drawing applies the zoom and the value getters divide
 * by PixelsPerUnit.
 */
#include "measure/shapes/rect.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/arrow.h"
#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

// COLORREF keeps red in the low byte and blue in the high one, so 0x0000FF is red and 0xFF0000 is
// blue. These are the fallbacks handed to the settings lookups.
constexpr COLORREF kRectPen = 0x0000FF, kEllipsePen = 0x00FF00, kLinePen = 0xFF0000, kArrowPen = 0x0000FF,
                   kLine3pPen = 0xFF0000, kFill = 0xC0C0C0;

// Sorts the corners, since an object dragged up or to the left has right < left or bottom < top. A
// box from (50,40) to (10,20) becomes (10,20)-(50,40). The result has lost the drawing direction,
// so it must not be stored back into the bounds of a line.
RECT Norm(const RECT& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// The cast drops the fraction after a half is added, so for coordinates from zero up 2.4 gives 2
// and 2.5 gives 3.
LONG RoundHalfUp(double v) { return LONG(v + 0.5); }

}  // namespace

// Takes the look of a new object from the settings group of its kind. The arrow head numbers are
// clamped because the settings may hold any value and the drawing calls later get them unchecked.
// A kind without a case keeps the defaults, apart from the pen flag and the brush style.
Rect::Rect(std::uint32_t sub, const RECT& box, const MeasureSettings& s) : Shape(3, box), subKind(sub) {
  penOn = 1;
  brush.lbStyle = BS_SOLID;
  switch (sub) {
    case kRectangle:
    case kEllipse: {
      const char* p = sub == kRectangle ? "RECTANGLE" : "ELLIPSE";
      labelMix = DefaultLabelMix(s, p, kLabelArea);
      pen = DefaultPen(s, p, sub == kRectangle ? kRectPen : kEllipsePen);
      // Any nonzero setting turns filling on; without the setting the object is hollow.
      fillOn = s.Drawing(std::string(p) + "_bBrush", 0) ? 1 : 0;
      brush.lbColor = COLORREF(s.Drawing(std::string(p) + "_logbrush.lbColor", kFill));
      break;
    }
    case kLine:
    case kVLine:
    case kHLine:
      labelMix = DefaultLabelMix(s, "LINE", kLabelLength);
      labelPos = std::uint8_t(s.Drawing("LINE_labelpos", 0) ? 1 : 0);
      pen = DefaultPen(s, "LINE", kLinePen);
      arrowStart = std::int32_t(std::clamp<std::int64_t>(s.Drawing("LINE_arrow1", 0), 0, 5));
      arrowEnd = std::int32_t(std::clamp<std::int64_t>(s.Drawing("LINE_arrow2", 0), 0, 5));
      break;
    case kArrow:
      labelMix = 0xB;
      pen.lopnStyle = PS_SOLID;
      pen.lopnWidth.x = LONG(s.Drawing("ARROW_logpen.lopnWidth.x", 2));
      pen.lopnColor = COLORREF(s.Drawing("ARROW_logpen.lopnColor", kArrowPen));
      arrowEnd = std::int32_t(std::clamp<std::int64_t>(s.Drawing("ARROW_arrow", 0), 0, 2));
      break;
    case kLine3p:
    case kVLine3p:
    case kHLine3p:
      labelMix = DefaultLabelMix(s, "LINE3P", kLabelLength);
      pen = DefaultPen(s, "LINE3P", kLine3pPen);
      // One setting feeds both ends. ReadRecord and ApplyProperty keep the two equal as well, so
      // either field can stand for both.
      arrowStart = arrowEnd = std::int32_t(std::clamp<std::int64_t>(s.Drawing("LINE3P_arrow", 0), 0, 2));
      // The base line has its two ends from the start; the third point is counted only once
      // AddPoint has set it.
      pointCount = 2;
      break;
    default: break;
  }
}

// Done here and not left to the base destructor, so the tools drop the pointer while the object is
// still a whole Rect.
Rect::~Rect() { ReleaseShapeFromTools(this); }

std::int32_t Rect::GetMeasureType() const {
  switch (subKind) {
    case kRectangle: return kMeasureRectangle;
    case kEllipse: return kMeasureEllipse;
    case kArrow: return kMeasureArrow;
    case kUnused: return kMeasureNone;
    default: return subKind <= kHLine3p ? kMeasureLine : kMeasureNone;
  }
}

std::int32_t Rect::GetDrawMode() const {
  // Indexed by subKind, so the entries must stay in the order of the enum values. A value past the
  // table gives kDrawNone.
  static const std::int32_t kModes[10] = {
      kDrawRectangle2,     kDrawLine,  kDrawEllipse2, kDrawLine,           kDrawVerticalLine,
      kDrawHorizontalLine, kDrawArrow, kDrawLine3p,   kDrawVerticalLine3p, kDrawHorizontalLine3p};
  return subKind < 10 ? kModes[subKind] : kDrawNone;
}

void Rect::GetDescriptor(ShapeDescriptor& d) const {
  Shape::GetDescriptor(d);
  if (subKind == kRectangle || subKind == kEllipse) {
    d.measureType = subKind == kRectangle ? kMeasureRectangle : kMeasureEllipse;
    d.box = bounds;
  } else if (LineLike()) {
    d.measureType = subKind == kArrow ? kMeasureArrow : kMeasureLine;
    // A three-point line is described by its base from P1 to P2, not by the shifted dimension
    // line.
    d.points = {{double(bounds.left), double(bounds.top)}, {double(bounds.right), double(bounds.bottom)}};
  }
}

// Reads the settings rather than the pen: FillPropRows passes the result as the default next to
// the object's current colour.
COLORREF Rect::DefaultPenColour() const {
  const MeasureSettings& s = Settings();
  switch (subKind) {
    case kRectangle: return COLORREF(s.Drawing("RECTANGLE_logpen.lopnColor", kRectPen));
    case kEllipse: return COLORREF(s.Drawing("ELLIPSE_logpen.lopnColor", kEllipsePen));
    case kArrow: return COLORREF(s.Drawing("ARROW_logpen.lopnColor", kArrowPen));
    case kLine3p:
    case kVLine3p:
    case kHLine3p: return COLORREF(s.Drawing("LINE3P_logpen.lopnColor", kLine3pPen));
    default: return COLORREF(s.Drawing("LINE_logpen.lopnColor", kLinePen));
  }
}

COLORREF Rect::DefaultFillColour() const {
  return COLORREF(
      Settings().Drawing(subKind == kEllipse ? "ELLIPSE_logbrush.lbColor" : "RECTANGLE_logbrush.lbColor", kFill));
}

// The base P1-P2 shifted onto the parallel through the third point; first belongs to P1 and second
// to P2. It means something only when thirdPoint is set, so callers check pointCount before using
// it.
std::pair<PointD, PointD> Rect::DimensionLine() const { return SegmentOnParallel(P1(), P2(), thirdPoint); }

// ---- drawing ------------------------------------------------------------------------------------

template <class Line>
void Rect::DrawThreePoint(gfx::Canvas& c, Line&& line, const gfx::Pen& guide) {
  // Shared by GDI and D2D: line draws the measured segment with its heads, guide is the pen for
  // the helper lines. The geometry stays in picture pixels as doubles and is rounded once, after
  // zooming, so lines that share an end meet at the same screen pixel.
  const double n = ZoomNum(), d = ZoomDen();
  auto z = [&](PointD p) { return POINT{RoundHalfUp(p.x * n / d), RoundHalfUp(p.y * n / d)}; };
  auto plain = [&](PointD a, PointD b) {
    const POINT za = z(a), zb = z(b);
    c.DrawLine({float(za.x), float(za.y)}, {float(zb.x), float(zb.y)}, guide);
  };
  const POINT p1 = P1(), p2 = P2();
  const PointD d1{double(p1.x), double(p1.y)}, d2{double(p2.x), double(p2.y)};
  if (pointCount == 2) {
    // Until the third point is set, a perpendicular runs through either end of the base and marks
    // the strip in which the dimension line can slide.
    const RECT img = ImageRect();
    for (const PointD& p : {d1, d2}) {
      if (p1.x == p2.x) plain({double(img.left), p.y}, {double(img.right), p.y});
      else if (p1.y == p2.y) plain({p.x, double(img.top)}, {p.x, double(img.bottom)});
      else {
        // The slope of the perpendicular. The axis-parallel bases are handled above, so the
        // divisor is not zero here. A base from (0,0) to (10,5) has slope 0.5 and this gives 10 /
        // -5 = -2. The guide then spans from x = 0 to the right edge of the picture.
        const double slope = double(p2.x - p1.x) / double(p1.y - p2.y);
        plain({0.0, p.y - slope * p.x}, {double(img.right), p.y + slope * (img.right - p.x)});
      }
    }
    line(z(d1), z(d2));
    return;
  }
  if (pointCount != 3) return;
  const auto [a, b] = DimensionLine();
  // With the third point on the base, the feet fall on P1 and P2 and the extension lines have no
  // direction, so just the base is drawn. HitTestOutline repeats this test and must agree with it.
  if (std::hypot(a.x - d1.x, a.y - d1.y) < 1.1920928955078125e-7) {
    line(z(d1), z(d2));
    return;
  }
  const double e = ExtensionLength();
  auto extended = [&](PointD from, PointD foot) {
    const double len = std::hypot(foot.x - from.x, foot.y - from.y);
    if (len == 0) return foot;
    // Goes e beyond the foot in the same direction: from (0,0) with the foot at (0,20) and e = 5,
    // the line ends at (0,25).
    return PointD{foot.x + (foot.x - from.x) / len * e, foot.y + (foot.y - from.y) / len * e};
  };
  plain(d1, extended(d1, a));
  plain(d2, extended(d2, b));
  line(z(a), z(b));
}

void Rect::DrawGdi(gfx::Canvas& dc, int flag) {
  const gfx::Brush fill = fillOn ? gfx::Brush::Solid(brush.lbColor) : gfx::Brush::Null();
  const gfx::Pen linePen = CreateZoomedPen();
  gfx::Pen headPen = linePen;
  // The heads get a solid pen even when the line is dashed, as the pattern would break up their
  // short strokes. This copy of the pen is not zoomed yet, so its width is scaled by hand.
  if ((pen.lopnStyle & 0xF) != PS_SOLID) {
    LOGPEN solid = pen;
    solid.lopnStyle = PS_SOLID;
    solid.lopnWidth.x = Zoom(pen.lopnWidth.x);
    headPen = CreateShapePen(solid);
  }
  const RECT zb{Zoom(bounds.left), Zoom(bounds.top), Zoom(bounds.right), Zoom(bounds.bottom)};
  switch (subKind) {
    case kRectangle: dc.DrawRect(gfx::ToRectF(zb), linePen, fill); break;
    case kEllipse: dc.DrawEllipse(gfx::ToRectF(zb), linePen, fill); break;
    case kLine:
    case kVLine:
    case kHLine: DrawArrowLineGdi(dc, zb, linePen, headPen, pen.lopnColor, arrowStart, arrowEnd); break;
    // An arrow has a head at its far end only. The stored 0 to 2 is passed as 1 to 3, because 0 is
    // what the plain start gets.
    case kArrow: DrawArrowLineGdi(dc, zb, linePen, headPen, pen.lopnColor, 0, arrowEnd + 1); break;
    case kLine3p:
    case kVLine3p:
    case kHLine3p:
      DrawThreePoint(
          dc,
          [&](POINT a, POINT b) {
            DrawArrowLineGdi(dc, {a.x, a.y, b.x, b.y}, linePen, headPen, pen.lopnColor, arrowStart, arrowEnd);
          },
          linePen);
      break;
    default: break;
  }
  DrawLabelGdi(dc, flag);
}

void Rect::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int flag) {
  br.Set(pen.lopnColor);
  const gfx::Pen stroke = D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), pen.lopnColor);
  const RECT zb{Zoom(bounds.left), Zoom(bounds.top), Zoom(bounds.right), Zoom(bounds.bottom)};
  switch (subKind) {
    case kRectangle:
      if (fillOn) {
        // The fill goes first so that the outline lies over its edge. The caller's brush is
        // borrowed for it and must return to the pen colour, since the label below is drawn with
        // the same brush.
        br.Set(brush.lbColor);
        rt.DrawRect(gfx::ToRectF(zb), gfx::Pen::Null(), gfx::Brush::Solid(br.Colour()));
        br.Set(pen.lopnColor);
      }
      rt.DrawRect(gfx::ToRectF(zb), stroke, gfx::Brush::Null());
      break;
    case kEllipse: {
      // Absolute half extents: a box drawn right to left gives the same ellipse as in GDI.
      const float cx = float((zb.left + zb.right) / 2), cy = float((zb.top + zb.bottom) / 2);
      const float rx = std::fabs(float(zb.right - zb.left)) / 2, ry = std::fabs(float(zb.bottom - zb.top)) / 2;
      const gfx::RectF box{cx - rx, cy - ry, cx + rx, cy + ry};
      if (fillOn) {
        br.Set(brush.lbColor);
        rt.DrawEllipse(box, gfx::Pen::Null(), gfx::Brush::Solid(br.Colour()));
        br.Set(pen.lopnColor);
      }
      rt.DrawEllipse(box, stroke, gfx::Brush::Null());
      break;
    }
    case kLine:
    case kVLine:
    case kHLine: DrawArrowLineD2D(rt, zb, stroke, br, pen.lopnColor, arrowStart, arrowEnd); break;
    case kArrow: DrawArrowLineD2D(rt, zb, stroke, br, pen.lopnColor, 0, arrowEnd + 1); break;
    case kLine3p:
    case kVLine3p:
    case kHLine3p:
      DrawThreePoint(
          rt,
          [&](POINT a, POINT b) {
            DrawArrowLineD2D(rt, {a.x, a.y, b.x, b.y}, stroke, br, pen.lopnColor, arrowStart, arrowEnd);
          },
          stroke);
      break;
    default: break;
  }
  DrawLabelD2D(rt, br, flag);
}

// ---- handles, hits, editing -----------------------------------------------------------------------

int Rect::GetHandleCount() const {
  // Box kinds use the eight handles of the base class. Lines have just their ends, and a
  // three-point line gains a third handle when its third point is set.
  if (subKind <= kEllipse) return 8;
  if (ThreePoint()) return pointCount;
  return 2;
}

void Rect::GetHandlePos(int n, PointD& out) const {
  if (subKind >= kLine) {
    // For lines handle 2 is the far end P2, whatever the base class calls handle 2. MoveHandle
    // renumbers it to match.
    if (n == 2) return void(out = {double(bounds.right), double(bounds.bottom)});
    if (n == 3 && ThreePoint()) return void(out = {double(thirdPoint.x), double(thirdPoint.y)});
  }
  Shape::GetHandlePos(n, out);
}

Cursor Rect::GetHandleCursor(int n) const {
  if (subKind >= kLine && subKind != kArrow) return Cursor::SizeAll;
  return Shape::GetHandleCursor(n);
}

bool Rect::HitTestOutline(POINT p) const {
  const double t = HitTolerance();
  const int pw = pen.lopnWidth.x;
  switch (subKind) {
    case kRectangle: {
      const RECT b = Norm(bounds);
      if (fillOn) {
        // A filled rectangle is hit anywhere inside and half a pen width outside. The division is
        // in integers, so a pen of width 1 adds nothing.
        const int h = pw / 2;
        return p.x >= b.left - h && p.x <= b.right + h && p.y >= b.top - h && p.y <= b.bottom + h;
      }
      // Unfilled, only a frame reaching d to either side of the border counts. With the right edge
      // at 100 and d = 4, x = 96 is a hit and x = 95 is not, away from the other sides. A box too
      // small to have an inner part is hit all over.
      const double d = std::max(pw * 0.5, t);
      const bool outer = p.x >= b.left - d && p.x <= b.right + d && p.y >= b.top - d && p.y <= b.bottom + d;
      const bool inner = p.x > b.left + d && p.x < b.right - d && p.y > b.top + d && p.y < b.bottom - d;
      return outer && !inner;
    }
    case kEllipse: {
      RECT b = Norm(bounds);
      if (fillOn) {
        const int h = pw / 2;
        // Grown by half the pen so that the outer half of the outline counts as well.
        b.left -= h, b.top -= h, b.right += h, b.bottom += h;
        const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
        const double rx = (b.right - b.left) / 2.0, ry = (b.bottom - b.top) / 2.0;
        if (rx <= 0 || ry <= 0) return false;
        return ((p.y - cy) / ry) * ((p.y - cy) / ry) + ((p.x - cx) / rx) * ((p.x - cx) / rx) <= 1;
      }
      if (b.left == b.right || b.top == b.bottom) return false;
      const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
      const double rx = (b.right - b.left) / 2.0, ry = (b.bottom - b.top) / 2.0;
      // The hit zone is the ring between the ellipse grown by d and the one shrunk by d. With cx
      // 50, rx 50 and d 4, the point x = 100 on the centre row gives (50/54)^2 = 0.86 for the
      // outer and (50/46)^2 = 1.18 for the inner, so it hits. If a shrunken half axis drops below
      // zero, the ring has no hole.
      const double d = std::max(t, double(pw / 2));
      auto q = [&](double ax, double ay) {
        return ((p.x - cx) / ax) * ((p.x - cx) / ax) + ((p.y - cy) / ay) * ((p.y - cy) / ay);
      };
      if (q(rx + d, ry + d) > 1) return false;
      return rx - d < 0 || ry - d < 0 || q(rx - d, ry - d) >= 1;
    }
    case kLine:
    case kVLine:
    case kHLine:
    case kArrow: return PointNearSegment(bounds, p);
    case kLine3p:
    case kVLine3p:
    case kHLine3p: {
      // Follows the strokes of DrawThreePoint: two extension lines and the dimension line. The
      // base is not tested unless the dimension line lies on it, because otherwise it is not
      // drawn. Change both methods together.
      if (pointCount < 3) return false;
      const PointD d1{double(bounds.left), double(bounds.top)}, d2{double(bounds.right), double(bounds.bottom)};
      const auto [a, b] = DimensionLine();
      if (std::hypot(a.x - d1.x, a.y - d1.y) < 1.1920928955078125e-7) return PointNearSegmentD(d1, d2, p);
      const double e = ExtensionLength();
      auto ext = [&](PointD from, PointD foot) {
        const double len = std::hypot(foot.x - from.x, foot.y - from.y);
        return len == 0 ? foot : PointD{foot.x + (foot.x - from.x) / len * e, foot.y + (foot.y - from.y) / len * e};
      };
      return PointNearSegmentD(d1, ext(d1, a), p) || PointNearSegmentD(d2, ext(d2, b), p) || PointNearSegmentD(a, b, p);
    }
    default: return Shape::HitTestOutline(p);
  }
}

bool Rect::IsInsideRect(const RECT& r) const {
  // The third point lies outside what bounds covers, so it is tested separately; a point on the
  // edge of r counts as inside.
  if (ThreePoint() && pointCount == 3) {
    const RECT n = Norm(r);
    if (thirdPoint.x < n.left || thirdPoint.x > n.right || thirdPoint.y < n.top || thirdPoint.y > n.bottom)
      return false;
  }
  return Shape::IsInsideRect(r);
}

bool Rect::ClampOffset(POINT& off) const {
  if (ThreePoint() && pointCount == 3) {
    const RECT img = Norm(ImageRect());
    const POINT t = thirdPoint;
    // With the third point already outside the picture, the ranges below would not contain zero on
    // that axis and clamping would force a move. The offset then passes unchanged and the base
    // limit is skipped.
    if (t.x < img.left || t.x > img.right || t.y < img.top || t.y > img.bottom) return true;
    // Keeps the third point in the picture: with the right edge at 100 and t.x = 90, an offset of
    // 30 becomes 10. The range contains zero here, so the direction cannot flip. The base class
    // then gets the shortened offset.
    off.x = std::clamp(off.x, img.left - t.x, img.right - t.x);
    off.y = std::clamp(off.y, img.top - t.y, img.bottom - t.y);
    if (off.x == 0 && off.y == 0) return false;
  }
  return Shape::ClampOffset(off);
}

void Rect::MoveHandle(int n, POINT p, unsigned flags) {
  if (subKind == kVLine || subKind == kHLine) {
    const bool vertical = subKind == kVLine, ctrl = flags & kKeyControl;
    RECT b = bounds;
    // mx and my name the end being dragged, ox and oy the opposite one, so the same steps serve
    // both handles.
    LONG &mx = n == 2 ? b.right : b.left, &my = n == 2 ? b.bottom : b.top;
    LONG &ox = n == 2 ? b.left : b.right, &oy = n == 2 ? b.top : b.bottom;
    mx = p.x, my = p.y;
    // Without Ctrl the dragged end keeps the line's own column or row and only the length changes;
    // with Ctrl the other end follows sideways. Take a vertical line (10,0)-(10,50) with handle 2
    // dragged to (14,60): it becomes (10,0)-(10,60), or (14,0)-(14,60) with Ctrl.
    if (ctrl) (vertical ? ox : oy) = vertical ? p.x : p.y;
    else if (vertical) mx = ox;
    else my = oy;
    // Invalidated once with the old bounds and once with the new, so that both the area left
    // behind and the area now covered are repainted.
    Invalidate();
    bounds = b;
    RefreshViews(QuickRefresh(flags));
    Invalidate();
    return;
  }
  // Moves the dimension line only; the measured base stays where it is.
  if (ThreePoint() && n == 3) {
    if (!(p == thirdPoint)) {
      Invalidate();
      thirdPoint = p;
      Invalidate();
      RefreshViews(QuickRefresh(flags));
    }
    return;
  }
  // The far end of a line is handle 2 here, but the base class takes that corner as 5. Upright and
  // level lines have already returned above.
  if ((subKind == kLine || subKind >= kArrow) && n == 2) n = 5;
  Shape::MoveHandle(n, p, flags);
}

void Rect::DragNewPoint(POINT p, unsigned flags) {
  if (ThreePoint() && pointCount == 3) {
    if (!(p == thirdPoint)) Invalidate(), thirdPoint = p;
  } else {
    // A drag that changes nothing is dropped. kForceUpdate lets it through, so the constraints
    // below are applied again for the same position.
    if (p == P2() && !(flags & kForceUpdate)) return;
    Invalidate();
    bounds.right = p.x, bounds.bottom = p.y;
    // The end is levelled with the start or put in its column. From (10,10) with p at (40,25), the
    // level case ends at (40,10) and the upright one at (10,25). When Ctrl and Shift are both
    // down, Ctrl wins.
    if (subKind == kHLine || subKind == kHLine3p || (flags & kKeyControl)) bounds.bottom = bounds.top;
    else if (subKind == kVLine || subKind == kVLine3p || (flags & kKeyShift)) bounds.right = bounds.left;
  }
  RefreshViews(QuickRefresh(flags));
}

bool Rect::AddPoint(POINT p, unsigned) {
  // True only for the step from two points to three. From then on DragNewPoint moves the third
  // point instead of P2.
  if (ThreePoint() && pointCount == 2) {
    thirdPoint = p;
    pointCount = 3;
    return true;
  }
  return false;
}

void Rect::MoveBy(POINT off, unsigned flags) {
  if (off.x == 0 && off.y == 0) return;
  // This may shorten off, so the steps below must use the value after the call. False means no
  // move is left to make.
  if (!ClampOffset(off)) return;
  Invalidate();
  bounds.left += off.x, bounds.right += off.x, bounds.top += off.y, bounds.bottom += off.y;
  if (ThreePoint() && pointCount == 3) thirdPoint.x += off.x, thirdPoint.y += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

void Rect::Offset(int dx, int dy) {
  Shape::Offset(dx, dy);
  // Subtracts, unlike MoveBy: a positive dx shifts the third point to the left.
  if (ThreePoint()) thirdPoint.x -= dx, thirdPoint.y -= dy;
}

void Rect::Turn(const PictureTurn& t) {
  Shape::Turn(t);
  // The third point is not part of bounds, so it must be turned along with them or the dimension
  // line would lose its distance from the base.
  if (ThreePoint()) thirdPoint = t.point(thirdPoint);
}

Shape* Rect::Clone(LayerHost* to) const {
  // CopyFrom knows only the Shape part, so the fields of Rect are copied by hand, and a new field
  // must be added here too. With a null host the copy is returned without having been added to a
  // layer.
  auto* c = new Rect();
  c->CopyFrom(*this);
  c->subKind = subKind, c->arrowStart = arrowStart, c->arrowEnd = arrowEnd;
  c->pointCount = pointCount, c->thirdPoint = thirdPoint;
  if (to) to->AddShape(c);
  return c;
}

// ---- record ---------------------------------------------------------------------------------------

bool Rect::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  // The order must match what ReadRecord takes for the current blob version, which skips nothing.
  // Only three-point kinds add the last two values, so the record length depends on the kind.
  out.U32(subKind);
  out.I32(arrowStart);
  out.I32(arrowEnd);
  if (ThreePoint()) {
    out.I32(thirdPoint.x);
    out.I32(thirdPoint.y);
  }
  return true;
}

bool Rect::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  // A read past the end gives 0, which passes the range test below; in.ok() at the end is what
  // refuses such a short record.
  subKind = in.U32();
  if (subKind > kHLine3p) return false;  // no such object
  // Older layouts have other bytes around the head numbers: 8 before them up to version 3, and 16
  // after them in versions 4 to 14. Skipping keeps the fields that follow aligned.
  if (version <= 3) in.Skip(8);
  const std::int32_t a = in.I32(), b = in.I32();
  if (version >= 4 && version <= 14) in.Skip(16);
  if (subKind >= kLine && subKind <= kHLine) {
    // Heads are clamped to the range of the kind, so a record with 9 loads as 5 for a plain line
    // instead of being refused.
    arrowStart = std::clamp(a, 0, 5);
    arrowEnd = std::clamp(b, 0, 5);
  } else if (subKind == kArrow) {
    arrowEnd = std::clamp(b, 0, 2);
  } else if (ThreePoint()) {
    arrowStart = arrowEnd = std::clamp(a, 0, 2);
    thirdPoint.x = in.I32();
    thirdPoint.y = in.I32();
    // The record has no point count; a stored three-point line is taken as finished.
    pointCount = 3;
    // Unlike the heads, a coordinate out of range refuses the record, as later sums with it could
    // overflow. The object is then half filled, so the caller must not use it when the result is
    // false.
    if (!InRecordRange(thirdPoint.x) || !InRecordRange(thirdPoint.y)) return false;
  }
  return in.ok();
}

// ---- values ---------------------------------------------------------------------------------------

int Rect::GetPointsInUnits(std::vector<PointD>& out) const {
  PointD a, b;
  out.clear();
  // Gives 0 and an empty list when there are no end points, as for a three-point line still being
  // drawn. GetPoint1 refuses the ellipse, so that kind goes on to use its box corners.
  if (!GetPoint1(a) && !(subKind == kEllipse)) return 0;
  if (subKind == kEllipse) {
    const double u = PixelsPerUnit(*this);
    a = {bounds.left / u, bounds.top / u}, b = {bounds.right / u, bounds.bottom / u};
  } else {
    // The result needs no check, because GetPoint2 succeeds under the same conditions as
    // GetPoint1.
    GetPoint2(b);
  }
  out = {a, b};
  return 2;
}

bool Rect::GetArea(double& out) const {
  // An area is divided by u twice, a length once. A box of 20 by 10 pixels at 2 pixels per unit
  // gives 200 / 4 = 50 for the rectangle and about 157.08 / 4 = 39.27 for the ellipse.
  const double u = PixelsPerUnit(*this), w = std::abs(bounds.right - bounds.left),
               h = std::abs(bounds.bottom - bounds.top);
  if (subKind == kRectangle) return out = w * h / (u * u), true;
  if (subKind == kEllipse) return out = M_PI / 4 * w * h / (u * u), true;
  return false;
}

bool Rect::GetLength(double& out) const {
  const double u = PixelsPerUnit(*this), w = std::abs(bounds.right - bounds.left),
               h = std::abs(bounds.bottom - bounds.top);
  switch (subKind) {
    case kRectangle: out = 2 * (w + h) / u; return true;
    case kEllipse: out = EllipsePerimeter(w, h) / u; return true;
    case kLine:
    case kVLine:
    case kHLine:
    case kLine3p:
    case kVLine3p:
    // A three-point line reports its base, so the value is there before the third point is set. A
    // base of 30 by 40 pixels at 10 pixels per unit gives 50 / 10 = 5.
    case kHLine3p: out = std::sqrt(w * w + h * h) / u; return true;
    default: return false;
  }
}

bool Rect::GetAngle(double& out) const {
  // The arrow is left out, just as in GetLength.
  if ((subKind >= kLine && subKind <= kHLine) || ThreePoint()) return out = SegmentAngle(P1(), P2()), true;
  return false;
}

bool Rect::GetPoint1(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  if (ThreePoint()) {
    // Returns the end on the dimension line, not the point P1 itself, so there is no answer before
    // the third point is set.
    if (pointCount < 3) return false;
    const PointD a = DimensionLine().first;
    return out = {a.x / u, a.y / u}, true;
  }
  if (subKind == kRectangle || (subKind >= kLine && subKind <= kArrow))
    return out = {bounds.left / u, bounds.top / u}, true;
  return false;
}

bool Rect::GetPoint2(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  if (ThreePoint()) {
    if (pointCount < 3) return false;
    const PointD b = DimensionLine().second;
    return out = {b.x / u, b.y / u}, true;
  }
  if (subKind == kRectangle || (subKind >= kLine && subKind <= kArrow))
    return out = {bounds.right / u, bounds.bottom / u}, true;
  return false;
}

bool Rect::GetCentre(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  if (ThreePoint()) {
    if (pointCount < 3) return false;
    // The middle of the dimension line, which is where the label goes too, rather than the middle
    // of the base.
    const auto [a, b] = DimensionLine();
    return out = {(a.x + b.x) / 2 / u, (a.y + b.y) / 2 / u}, true;
  }
  if (subKind == kUnused) return false;
  out = {(bounds.left + bounds.right) / 2.0 / u, (bounds.top + bounds.bottom) / 2.0 / u};
  return true;
}

bool Rect::GetRadiusPair(double out[2]) const {
  if (subKind != kEllipse) return false;
  const double u = PixelsPerUnit(*this);
  // Half extents in the order horizontal, vertical, whichever is longer. Label and rows double
  // them to show full axes.
  out[0] = std::abs(bounds.right - bounds.left) / 2.0 / u;
  out[1] = std::abs(bounds.bottom - bounds.top) / 2.0 / u;
  return true;
}

bool Rect::GetWidth(double& out) const {
  if (subKind != kRectangle) return false;
  return out = std::abs(bounds.right - bounds.left) / PixelsPerUnit(*this), true;
}

bool Rect::GetHeight(double& out) const {
  if (subKind != kRectangle) return false;
  return out = std::abs(bounds.bottom - bounds.top) / PixelsPerUnit(*this), true;
}

bool Rect::GetEccentricity(double& out) const {
  if (subKind != kEllipse) return false;
  const double w = std::abs(bounds.right - bounds.left), h = std::abs(bounds.bottom - bounds.top);
  // A flat ellipse has no ratio, and this also keeps the division below from meeting a zero.
  if (w == 0 || h == 0) return false;
  // The squared ratio of the axes, inverted if needed so that the shorter one is on top. For 50 by
  // 30, 2500 / 900 is above 1 and becomes 0.36, and sqrt(1 - 0.36) = 0.8. Equal axes give 0.
  double r = w * w / (h * h);
  if (r > 1) r = 1 / r;
  out = std::sqrt(1 - r);
  return true;
}

bool Rect::GetAxisDifference(double& out) const {
  if (subKind != kEllipse) return false;
  const double w = std::abs(bounds.right - bounds.left), h = std::abs(bounds.bottom - bounds.top);
  // The difference of the half axes: 50 by 30 pixels gives 10 pixels before the division.
  out = std::fabs(w / 2 - h / 2) / PixelsPerUnit(*this);
  return true;
}

bool Rect::GetMeanIntensity(double& out) const {
  if (subKind != kRectangle && subKind != kEllipse) return false;
  const RECT b = Norm(bounds);
  // An empty box has no pixels to average.
  if (b.left == b.right || b.top == b.bottom) return false;
  if (subKind == kRectangle) return MeanInRect(out, b);
  const double hw = (b.right - b.left) / 2.0, hh = (b.bottom - b.top) / 2.0;
  // The ellipse touches the box's right and bottom edges too: the scan runs one pixel past them.
  const RECT scan{b.left, b.top, b.right + 1, b.bottom + 1};
  // The half axes are passed already squared, and the centre may fall between two pixels.
  return MeanInEllipse(out, scan, (b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0, hw * hw, hh * hh);
}

// ---- labels ---------------------------------------------------------------------------------------

int Rect::GetLabelAnchor(POINT& out) const {
  const RECT b = Norm(bounds);
  // A gap of 4 pixels at 96 dpi, scaled with the screen: 144 dpi gives 6.
  const LONG cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2, four = 4 * ScreenDpi() / 96;
  POINT a{};
  int code = 0;
  switch (subKind) {
    case kRectangle: a = {b.left, b.top}, code = 4; break;
    case kEllipse: a = {b.left, cy}, code = 4; break;
    case kLine:
    case kVLine:
    case kArrow:
      if (labelPos == 1) a = P1(), code = 4;
      else a = {cx + four, cy}, code = 7;
      break;
    case kHLine: a = labelPos == 1 ? P1() : POINT{cx, cy}, code = 4; break;
    case kLine3p:
    case kVLine3p:
    case kHLine3p:
      if (pointCount == 2) {
        // While the third point is missing the label sits by the base; afterwards it moves to the
        // dimension line.
        a = {cx + four, cy}, code = 7;
      } else if (pointCount == 3) {
        const auto [p, q] = DimensionLine();
        a = {RoundHalfUp((p.x + q.x) / 2) + four, RoundHalfUp((p.y + q.y) / 2)}, code = 7;
      }
      break;
    default: break;
  }
  // No place for a label: out is left unchanged.
  if (code == 0) return 0;
  // The user's label offset is in picture pixels, so it is added before zooming and keeps its
  // place on the picture at any zoom.
  out = {Zoom(a.x + labelOffset.x), Zoom(a.y + labelOffset.y)};
  return code;
}

bool Rect::GetLabelValueText(std::u16string& out) const {
  out.clear();
  std::u16string t;
  // Box kinds show the values whose bits are set in labelMix, one line for each, and a value that
  // cannot be computed drops its line. The result is false when no line remains.
  if (subKind == kRectangle || subKind == kEllipse) {
    if ((labelMix & kLabelArea) && GetAreaText(t)) AppendLabelLine(out, WithSquaredUnit(t), u"ids_sheet4");
    if ((labelMix & kLabelPerimeter) && GetLengthText(t)) AppendLabelLine(out, WithUnit(t), u"ids_perimeter");
    if (subKind == kRectangle && (labelMix & kLabelWidthHeight)) {
      if (GetWidthText(t)) AppendLabelLine(out, t, u"ids_width");
      if (GetHeightText(t)) AppendLabelLine(out, t, u"ids_height");
    }
    if (subKind == kEllipse && (labelMix & kLabelAxes)) {
      double r[2];
      if (GetRadiusPair(r)) AppendLabelLine(out, WithUnit(FormatPair(2 * r[0], 2 * r[1])), u"ids_labelaxis");
    }
    if (subKind == kEllipse && (labelMix & kLabelEccentricity) && GetEccentricityText(t))
      AppendLabelLine(out, t, u"ids_ecce");
    // GetMeanIntensityText is not const, which is why this const method needs the cast.
    if ((labelMix & kLabelMean) && const_cast<Rect*>(this)->GetMeanIntensityText(t, true))
      AppendLabelLine(out, t, u"ids_meanintensity");
  } else if (subKind >= kLine && subKind != kArrow) {
    // Lines show their length whatever labelMix holds.
    if (GetLengthText(t)) AppendLabelLine(out, WithUnit(t), nullptr);
  }
  return !out.empty();
}

// ---- rows ---------------------------------------------------------------------------------------------

void Rect::FillPropRows(PropRowList& rows, bool useCache) {
  std::u16string t;
  // groups is a bit mask, so one call may fill several groups, in the order given here.
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    if (subKind != kArrow) AddLabelMixRow(rows);
    switch (subKind) {
      case kRectangle:
      case kEllipse:
        AddPenRows(rows, DefaultPenColour());
        AddFillRows(rows, DefaultFillColour());
        break;
      case kLine:
      case kVLine:
      case kHLine:
        rows.AddIntRow(28, labelPos);
        AddPenRows(rows, DefaultPenColour());
        rows.AddNumberRow(6, arrowStart, 0, 5);
        rows.AddNumberRow(7, arrowEnd, 0, 5);
        break;
      case kArrow:
        rows.AddNumberRow(1, pen.lopnWidth.x, 0, 8);
        rows.AddColourRow(2, pen.lopnColor, DefaultPenColour());
        rows.AddNumberRow(24, arrowEnd, 0, 1);
        break;
      // One row is enough for a three-point line because both heads hold the same value.
      default: AddPenRows(rows, DefaultPenColour()); rows.AddNumberRow(25, arrowStart, 0, 2);
    }
  }
  if (rows.groups & PropRowList::kValues) {
    if (subKind == kRectangle) {
      // A value that cannot be computed still gets its row, with NA as the text, so the set of
      // rows stays the same for a kind.
      rows.AddRow(tavrin_string(u"ids_width"), GetWidthText(t) ? t : u"NA", 4);
      rows.AddRow(tavrin_string(u"ids_height"), GetHeightText(t) ? t : u"NA", 5);
      AddLengthRow(rows, u"ids_perimeter");
      AddAreaRow(rows);
      AddMeanIntensityRow(rows, useCache);
    } else if (subKind == kEllipse) {
      AddCentreRow(rows, u"ids_sheet2");
      double r[2];
      rows.AddRow(tavrin_string(u"ids_axes"), GetRadiusPair(r) ? FormatPair(2 * r[0], 2 * r[1]) : u"NA", 11);
      AddLengthRow(rows, u"ids_perimeter");
      AddAreaRow(rows);
      AddEccentricityRow(rows);
      AddMeanIntensityRow(rows, useCache);
    } else if (LineLike() && subKind != kArrow) {
      AddPointRowInt(rows, u"ids_sheet7", P1());
      AddPointRowInt(rows, u"ids_sheet8", P2());
      AddLengthRow(rows, u"ids_sheet5");
      // The differences are taken as doubles, so they cannot overflow the way integers could.
      AddSlopeRow(rows, double(bounds.left) - bounds.right, double(bounds.top) - bounds.bottom);
      AddAngleRows(rows);
    }
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    // These rows show the points as placed, in pixels, not the ends of the dimension line. The
    // third appears only when it is set. Their order matches the index that SetPointFromGrid
    // takes: 0, 1, 2.
    if (ThreePoint()) {
      const char16_t* f = tavrin_string(u"ids_pointname");
      rows.AddPointRow(kbase::format(f, 1), P1());
      rows.AddPointRow(kbase::format(f, 2), P2());
      if (pointCount == 3) rows.AddPointRow(kbase::format(f, 3), thirdPoint);
    } else {
      rows.AddPointRow(tavrin_string(u"ids_sheet7"), P1());
      rows.AddPointRow(tavrin_string(u"ids_sheet8"), P2());
    }
  }
}

bool Rect::SetPointFromGrid(int which, POINT v, char axis) {
  if (which > 2 || which < 0) return false;
  if (which == 2) {
    if (v == thirdPoint) return false;
    Invalidate();
    thirdPoint = v;
  } else if (subKind == kVLine || subKind == kHLine) {
    const bool vertical = subKind == kVLine;
    // Only the coordinate along the line may be edited, since changing the other at one end would
    // tilt it. For a vertical line, which = 1 with axis Y and v.y = 80 sets bounds.bottom to 80,
    // while axis X is refused.
    if (axis != (vertical ? 'Y' : 'X')) return false;
    LONG& f = vertical ? (which == 0 ? bounds.top : bounds.bottom) : (which == 0 ? bounds.left : bounds.right);
    const LONG nv = vertical ? v.y : v.x;
    // An unchanged value returns false and causes no repaint.
    if (f == nv) return false;
    Invalidate();
    f = nv;
  } else {
    return Shape::SetPointFromGrid(which, v, axis);
  }
  Invalidate();
  RefreshViews(false);
  return true;
}

bool Rect::ApplyProperty(const PropEdit& e) {
  // Handled before the switch because this property is shared by the kinds.
  if (e.id == 17) return ApplyLabelMix(e);
  // Clamps in 64 bits before narrowing, so a huge input ends at hi instead of wrapping. An
  // unchanged value still returns true, as the property was recognised, but sends no notification.
  // With b given, both ends are set together.
  auto head = [&](std::int32_t& a, std::int32_t* b, int hi) {
    const std::int32_t v = std::int32_t(std::clamp<std::int64_t>(e.value, 0, hi));
    if (a == v && (!b || *b == v)) return true;
    a = v;
    if (b) *b = v;
    NotifyChanged(13);
    Invalidate();
    return true;
  };
  switch (subKind) {
    case kRectangle:
    // The fill is tried only when the pen did not take the property.
    case kEllipse: return ApplyPenProperty(e) || ApplyFillProperty(e);
    case kLine:
    case kVLine:
    case kHLine:
      if (e.id == 28) return ApplyLabelPosition(e);
      if (e.id == 6) return head(arrowStart, nullptr, 5);
      if (e.id == 7) return head(arrowEnd, nullptr, 5);
      return ApplyPenProperty(e);
    case kArrow:
      if (e.id == 24) return head(arrowEnd, nullptr, 2);
      return ApplyPenProperty(e);
    case kLine3p:
    case kVLine3p:
    case kHLine3p:
      if (e.id == 25) return head(arrowStart, &arrowEnd, 2);
      return ApplyPenProperty(e);
    default: return false;
  }
}

bool Rect::PushLua(ScriptTable& table) const {
  // The arrow and the unused sub-kind measure nothing a script could read.
  if (subKind == kArrow || subKind == kUnused || subKind > kHLine3p) return false;
  Shape::PushLua(table);
  double v;
  if (subKind == kRectangle) {
    table.SetText("type", u"rect");
    // Points go out in picture pixels, while the numbers below are in the measure's units. A
    // number whose getter fails is left out of the table.
    table.SetPoints("pt", {P1(), P2()});
    if (GetWidth(v)) table.SetNumber("width", v);
    if (GetHeight(v)) table.SetNumber("height", v);
    if (GetArea(v)) table.SetNumber("area", v);
    if (GetLength(v)) table.SetNumber("length", v);
  } else if (subKind == kEllipse) {
    table.SetText("type", u"ellipse2p");
    table.SetPoints("pt", {P1(), P2()});
    if (GetArea(v)) table.SetNumber("area", v);
    if (GetLength(v)) table.SetNumber("length", v);
    if (GetEccentricity(v)) table.SetNumber("eccentricity", v);
    double r[2];
    if (GetRadiusPair(r)) table.SetPair("radius", r[0], r[1]);
  } else {
    table.SetText("type", u"line");
    // For a three-point line these are the ends of the base, not of the dimension line.
    table.SetPoints("pt", {P1(), P2()});
    if (GetLength(v)) table.SetNumber("length", v);
  }
  return true;
}

}  // namespace kmeasure
