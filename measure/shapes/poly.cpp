/*
 * Implements the shapes that are lists of clicked points: rectangle, ellipse, polygon, curves,
 * straight polyline and a ring of two polygons, told apart by storedType. While drawing, the last
 * list entry follows the mouse: DragNewPoint replaces it and AddPoint appends the next one. Edits
 * change the points first and then renew what derives from them, bounds and, for an ellipse, fit
 * with fitValid. Values, labels, rows and script tables are computed from points, inner and fit on
 * request. Edits invalidate before and after a change, so that both the old and the new outline
 * are repainted.
 */
#include "measure/shapes/poly.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "measure/shapes/arrow.h"
#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/mean.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

constexpr COLORREF kRectPen = 0x0000FF, kEllipsePen = 0x00FF00, kPolyPen = 0xFF0000, kCurvePen = 0x508000,
                   kFill = 0xC0C0C0;

// Start of the settings keys of a kind; the constructor appends the rest, which gives for example
// CURVE2_labelpos. The ring takes the default branch.
const char* Prefix(int kind) {
  switch (kind) {
    case Poly::kRect3: return "RECTANGLE";
    case Poly::kEllipse: return "ELLIPSE";
    case Poly::kPolygon: return "POLY";
    case Poly::kFreehand: return "CURVE1";
    case Poly::kCurve: return "CURVE2";
    case Poly::kPolyline: return "LINEMULTI";
    default: return "POLYHOLLOWNESS";
  }
}

COLORREF PenDefault(int kind) {
  switch (kind) {
    case Poly::kRect3: return kRectPen;
    case Poly::kEllipse: return kEllipsePen;
    case Poly::kPolygon:
    case Poly::kHollowness: return kPolyPen;
    default: return kCurvePen;
  }
}

// The raw bits are the ones GetLabelValueText tests: bit 17 turns on the percentage of the ring,
// bit 14 the length line of the open kinds.
std::uint64_t MixDefault(int kind) {
  switch (kind) {
    case Poly::kRect3:
    case Poly::kEllipse:
    case Poly::kPolygon: return kLabelArea;
    case Poly::kHollowness: return std::uint64_t(1) << 17;
    default: return std::uint64_t(1) << 14;
  }
}

// The first operand is widened before the subtraction, so far apart coordinates cannot overflow
// the integer type.
double Seg(POINT a, POINT b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }
PointD D(POINT p) { return {double(p.x), double(p.y)}; }

// List a must hold a point, since its first entry starts the box; b may be empty. The edges are
// the extreme points themselves, so right and bottom are inclusive.
RECT Box(const std::vector<POINT>& a, const std::vector<POINT>& b) {
  RECT r{a[0].x, a[0].y, a[0].x, a[0].y};
  for (const auto* list : {&a, &b})
    for (POINT p : *list)
      r.left = std::min(r.left, p.x), r.top = std::min(r.top, p.y), r.right = std::max(r.right, p.x),
      r.bottom = std::max(r.bottom, p.y);
  return r;
}

// All four edges count as inside. IsInsideRect uses the same test with a selection rectangle.
bool InImage(POINT p, const RECT& img) {
  return p.x >= img.left && p.x <= img.right && p.y >= img.top && p.y <= img.bottom;
}

// Even-odd point-in-polygon, as the alternate filling rule of a region.
bool InsideAlternate(const std::vector<POINT>& poly, POINT p) {
  bool in = false;
  const std::size_t n = poly.size();
  // An edge runs from j to i, with j starting at the last point, so the polygon is closed without
  // repeating a vertex. For an empty list n - 1 wraps around, but the loop does not run.
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const POINT a = poly[i], b = poly[j];
    // The half-open comparison counts a vertex shared by two edges once, skips horizontal edges
    // and so rules out a division by zero. For the edge (0,0) to (10,10) and p = (3,5), x is 5 and
    // the state flips because p lies left of it.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = a.x + double(p.y - a.y) * (b.x - a.x) / double(b.y - a.y);
      if (p.x < x) in = !in;
    }
  }
  return in;
}

// Counts the edges to the right of the point, plus one where y grows along the edge and minus one
// where it falls; any result but 0 means inside. For the square (0,0), (0,10), (10,10), (10,0) and
// the point (5,5) only the edge at x = 10 counts, giving -1. Unlike the even-odd test, an area the
// outline goes round twice in the same direction stays inside.
int Winding(const std::vector<POINT>& poly, int x, int y) {
  int w = 0;
  const std::size_t n = poly.size();
  for (std::size_t j = 0; j < n; ++j) {
    const POINT a = poly[j], b = poly[(j + 1) % n];
    const double cross = (double(b.x) - a.x) * (double(y) - a.y) - (double(x) - a.x) * (double(b.y) - a.y);
    if (a.y <= y && y < b.y && cross > 0) ++w;
    else if (b.y <= y && y < a.y && cross < 0) --w;
  }
  return w;
}

}  // namespace

Poly::Poly(const RECT& box, std::int32_t kind, std::uint32_t opts, const MeasureSettings& s) : Shape(kind, box) {
  const std::string p = Prefix(kind);
  options = opts;
  labelMix = DefaultLabelMix(s, p, MixDefault(kind));
  // Only the curve and the polyline label their segments, so only they read a label position;
  // anything but 0 in the settings becomes 1.
  if (kind == kCurve || kind == kPolyline) labelPos = std::uint8_t(s.Drawing(p + "_labelpos", 0) ? 1 : 0);
  penOn = 1;
  pen = DefaultPen(s, p, COLORREF(PenDefault(kind)));
  if (kind == kRect3 || kind == kEllipse || kind == kPolygon) {
    fillOn = s.Drawing(p + "_bBrush", 0) ? 1 : 0;
    brush.lbStyle = BS_SOLID;
    brush.lbColor = COLORREF(s.Drawing(p + "_logbrush.lbColor", kFill));
  }
  // Points are marked by default on both curves but not on polygons. The flag is only added here,
  // so one already passed in opts stays set whatever the settings say.
  if ((kind == kPolygon && s.Drawing("POLY_bConnectionPoint", 0)) ||
      (kind == kFreehand && s.Drawing("CURVE1_bConnectionPoint", 1)) ||
      (kind == kCurve && s.Drawing("CURVE2_bConnectionPoint", 1)))
    options |= kConnectionPoints;
}

// BeingDrawn asks the tools about this very pointer, so they have to let go of it before the
// object is gone.
Poly::~Poly() { ReleaseShapeFromTools(this); }

// fitValid is cleared with the points because the fit was computed from them. drawingInner goes
// back to 0 so that drawing starts again with the outer list.
void Poly::ClearPoints() {
  points.clear(), points.shrink_to_fit();
  inner.clear(), inner.shrink_to_fit();
  drawingInner = 0, fitValid = 0;
}

std::int32_t Poly::GetDrawMode() const {
  switch (storedType) {
    case kRect3: return kDrawRectangle3;
    // Both ellipse tools store the same type; the option bit tells which one made the shape.
    case kEllipse: return options & kEllipse3Points ? kDrawEllipse3 : kDrawEllipse5;
    case kPolygon: return kDrawPolygon;
    case kFreehand: return kDrawFreehandCurve;
    case kCurve: return kDrawVertexCurve;
    case kPolyline: return kDrawPolyline;
    case kHollowness: return kDrawPolygonHollowness;
    default: return kDrawNone;
  }
}

void Poly::GetDescriptor(ShapeDescriptor& d) const {
  Shape::GetDescriptor(d);
  d.measureType = storedType;
  d.points.clear();
  d.innerPoints.clear();
  for (POINT p : points) d.points.push_back(D(p));
  for (POINT p : inner) d.innerPoints.push_back(D(p));
}

// Renews the ellipse after a change of its points; other kinds return at once. With fewer points
// than the fit needs, fitValid keeps its value, so code that drops points has to clear it itself.
// When the fit fails, fitValid turns false, and area, perimeter, radii and eccentricity are then
// refused.
void Poly::Refit() {
  if (storedType != kEllipse) return;
  if ((options & kEllipse3Points) && PointCount() >= 3)
    fitValid = EllipseFrom3Points(points[0], points[1], points[2], fit);
  else if (!(options & kEllipse3Points) && PointCount() >= 5) fitValid = EllipseFrom5Points(points.data(), fit);
}

// Returns true only when the box changed, and in that case has already invalidated the old and the
// new box. AddPoint relies on this and invalidates by itself only after false.
bool Poly::RecomputeBounds() {
  if (points.empty()) return false;
  const RECT b = Box(points, inner);
  if (b == bounds) return false;
  InvalidateView();
  bounds = b;
  InvalidateView();
  return true;
}

// A point outside the box just stretches it, without a scan of the lists and without pulling in
// the opposite side. A point inside may have left an edge it used to define, so the box is then
// computed again. The caller must have stored p already, because the scan reads the lists.
void Poly::GrowBoundsOrRecompute(POINT p) {
  if (p.x < bounds.left || p.x > bounds.right || p.y < bounds.top || p.y > bounds.bottom) {
    bounds.left = std::min(bounds.left, p.x), bounds.right = std::max(bounds.right, p.x);
    bounds.top = std::min(bounds.top, p.y), bounds.bottom = std::max(bounds.bottom, p.y);
  } else {
    RecomputeBounds();
  }
}

// The fourth corner is not stored but completes the parallelogram: (0,0), (10,0), (10,5) give
// (0,5). At least three points are needed.
POINT Poly::Corner4() const {
  return {points[2].x + points[0].x - points[1].x, points[2].y + points[0].y - points[1].y};
}

bool Poly::BeingDrawn() const { return IsShapeInProgress(this); }

// ---- drawing by clicks ------------------------------------------------------------------------------

POINT Poly::Constrain(const std::vector<POINT>& list, POINT p, unsigned flags) const {
  // The list still contains the point being dragged as its last entry. With n == 2 the fixed start
  // is therefore list[0], and from three points on the last fixed edge runs from list[n - 3] to
  // list[n - 2]; with four points that is list[1] to list[2].
  const int n = int(list.size());
  const bool shift = flags & kKeyShift, ctrl = flags & kKeyControl;
  switch (storedType) {
    case kPolygon:
    case kCurve:
      if (n == 2) {
        // For the second point Shift keeps the segment vertical and Ctrl keeps it horizontal.
        // Later points turn at a right angle to the last fixed edge with Shift and go on along it
        // with Ctrl.
        if (shift) return {list[0].x, p.y};
        if (ctrl) return {p.x, list[0].y};
      } else if (n >= 3) {
        if (shift) return ProjectOnPerpendicular(list[n - 3], list[n - 2], p);
        if (ctrl) return ProjectOnLine(list[n - 3], list[n - 2], p);
      }
      return p;
    case kPolyline:
      if (n == 2) {
        if (shift) return {list[0].x, p.y};
        if (ctrl) return {p.x, list[0].y};
        return p;
      }
      // The first two points set the direction of the polyline. Later ones are projected on that
      // line whatever keys are held, so the whole polyline stays straight.
      return n >= 3 ? ProjectOnLine(list[0], list[1], p) : p;
    case kRect3:
    case kEllipse:
      // Five-point ellipses take their points freely. The rectangle and the three-point ellipse
      // hold the third point at a right angle to the line of the first two, with or without a key.
      if (storedType == kEllipse && !(options & kEllipse3Points)) return p;
      return n >= 3 ? ProjectOnPerpendicular(list[0], list[1], p) : p;
    case kHollowness:
      if (ctrl && n >= 3) return ProjectOnLine(list[n - 3], list[n - 2], p);
      if (shift && n == 2) return {list[0].x, p.y};
      return p;
    default: return p;
  }
}

void Poly::DragNewPoint(POINT p, unsigned flags) {
  std::vector<POINT>& list = Target();
  if (list.empty()) return;
  // kForceUpdate passes the shortcut, so that other key flags can take effect while the mouse
  // stays in place.
  if (p == list.back() && !(flags & kForceUpdate)) return;
  Invalidate();
  // The constrained point must be in the list before the bounds and the fit are renewed, since
  // both read it from there.
  list.back() = Constrain(list, p, flags);
  GrowBoundsOrRecompute(list.back());
  Refit();
  RefreshViews(QuickRefresh(flags));
  Invalidate();
}

bool Poly::AddPoint(POINT p, unsigned flags) {
  std::vector<POINT>& list = Target();
  // Room grows in fixed steps, 64 points for freehand and 16 otherwise, so most clicks need no new
  // block.
  if (list.size() == list.capacity()) list.reserve(list.capacity() + (storedType == kFreehand ? 64 : 16));
  const int n = int(list.size());
  POINT q = p;
  switch (storedType) {
    case kPolygon:
    case kCurve:
      if (n == 2 && (flags & kKeyShift)) q = {list[0].x, p.y};
      else if (n == 2 && (flags & kKeyControl)) q = {p.x, list[0].y};
      else if (n >= 3) q = Constrain(list, p, flags);
      break;
    case kHollowness:
      if (n == 2 && (flags & kKeyShift)) q = {list[0].x, p.y};
      break;
    case kPolyline:
      if (n == 2) {
        // The second click settles the direction of the whole polyline, so list[1] is set again
        // from the click and the keys before q is computed from it.
        list[1] = p;
        if (flags & kKeyShift) list[1].x = list[0].x;
        else if (flags & kKeyControl) list[1].y = list[0].y;
      }
      if (n >= 2) {
        // Horizontal and vertical lines copy the shared coordinate and so stay exact, without
        // rounding in a projection. Two equal points take the horizontal branch.
        if (list[0].y == list[1].y) q = {p.x, list[0].y};
        else if (list[0].x == list[1].x) q = {list[0].x, p.y};
        else q = ProjectOnLine(list[0], list[1], p);
      }
      break;
    case kFreehand:
      // Freehand points less than 9 pixels from the previous one are dropped, which thins out the
      // stream of mouse positions. From (0,0) a step to (5,7), about 8.6 long, is refused, and one
      // to (6,7), about 9.2, is kept.
      if (n > 0 && !(flags & kForceUpdate) && Seg(list.back(), p) < 9.0) return false;
      break;
    default: break;
  }
  list.push_back(q);
  if (!RecomputeBounds()) Invalidate();
  Refit();
  if (layer) layer->CallViewCallback();
  RefreshViews(false);
  return true;
}

bool Poly::RemoveLastPoint() {
  // A false result means too few points were there. The rectangle and the five-point ellipse need
  // 3 before the drop, the kinds in the default branch 4, so that at least three remain. The
  // three-point ellipse keeps all its points and reports true.
  const int n = PointCount();
  // The view repaints what an object covers when it invalidates, so the dropped point's segment
  // and label are repainted away only by an invalidation before the drop.
  auto drop = [this](std::vector<POINT>& list, bool all) {
    Invalidate();
    if (all) list.clear();
    else list.pop_back();
  };
  bool result = false;
  switch (storedType) {
    case kEllipse:
      if (options & kEllipse3Points) return true;
      if (n < 3) return false;
      // The fit included the dropped point, and Refit would leave the old flag standing when fewer
      // than five points remain.
      drop(points, false), fitValid = 0, result = true;
      break;
    case kRect3:
      if (n < 3) return false;
      drop(points, false), result = true;
      break;
    default:
      // The ring comes here in two stages. The first drop takes the last outer point and switches
      // to the inner list. After that the inner list loses its last point if it has four or more;
      // with fewer it is emptied as a whole and the result is false.
      if (storedType == kHollowness && drawingInner) {
        result = InnerCount() >= 4;
        drop(inner, !result);
        break;
      }
      if (n <= 3) return false;
      drop(points, false), result = true;
      if (storedType == kHollowness) drawingInner = 1;
      break;
  }
  RecomputeBounds();
  Invalidate();
  RefreshViews(false);
  return result;
}

// A list of three points is left as it is, because fewer would no longer enclose an area.
void Poly::RemoveVertex(int i, bool innerList) {
  std::vector<POINT>& list = innerList ? inner : points;
  if (i < 0 || i >= int(list.size()) || list.size() <= 3) return;
  Invalidate();
  list.erase(list.begin() + i);
  RecomputeBounds();
  Invalidate();
  RefreshViews(false);
}

// ---- handles and editing ---------------------------------------------------------------------------

int Poly::GetHandleCount() const {
  // A freehand curve offers one handle, at its first point, instead of one for each of its many
  // points.
  if (storedType == kFreehand) return points.empty() ? 0 : 1;
  return PointCount() + InnerCount();
}

// Handles count from 1 through the outer points and then the inner ones: with 5 outer and 4 inner
// points handle 7 is inner[1]. A number out of range yields (-1, -1).
void Poly::GetHandlePos(int n, PointD& out) const {
  out = {-1, -1};
  if (n >= 1 && n <= PointCount()) out = D(points[size_t(n - 1)]);
  else if (n > PointCount() && n <= PointCount() + InnerCount()) out = D(inner[size_t(n - PointCount() - 1)]);
}

void Poly::MoveHandle(int i, POINT p, unsigned flags) {
  const int n = PointCount();
  POINT* target = nullptr;
  if (i >= 1 && i <= n) target = &points[size_t(i - 1)];
  else if (storedType == kHollowness && i > n && i <= n + InnerCount()) target = &inner[size_t(i - n - 1)];
  if (!target) return;
  if (layer) {
    const RECT img = ImageRect();
    p = {std::clamp(p.x, std::min(img.left, img.right), std::max(img.left, img.right)),
         std::clamp(p.y, std::min(img.top, img.bottom), std::max(img.top, img.bottom))};
  }
  if (p == *target) return;
  Invalidate();
  if (storedType == kPolyline && n > 2) {
    // The line of the polyline must come from two points that are not being moved. When one of the
    // first two moves, the last point takes its place; for later handles the first two serve.
    POINT a = points[0], b = points[1];
    if (i == 1) a = points.back();
    else if (i == 2) b = points.back();
    if (a.y == b.y) p = {p.x, a.y};
    else if (a.x == b.x) p = {a.x, p.y};
    else p = {p.x, SaturatedPixel((double(b.y) - a.y) / (double(b.x) - a.x) * (double(p.x) - a.x) + a.y + 0.5)};
    *target = p;
  } else {
    *target = p;
    const bool square = storedType == kRect3 || (storedType == kEllipse && (options & kEllipse3Points));
    // The right angle is restored after the moved corner is stored, since the projection uses
    // points 0 and 1 at their new places. When point 2 itself was moved, it is projected as well.
    if (square && n >= 3) points[2] = ProjectOnPerpendicular(points[0], points[1], points[2]);
  }
  Refit();
  GrowBoundsOrRecompute(*target);
  RefreshViews(QuickRefresh(flags));
  Invalidate();
}

bool Poly::ClampOffset(POINT& off) const {
  // The inner points lie inside the outer polygon: they limit nothing, but one already outside
  // lifts the limit like an outer one.
  const RECT img = ImageRect();
  for (POINT p : inner)
    if (!InImage(p, img)) return true;
  return LimitOffsetToImage(off, points, points, img);
}

void Poly::MoveBy(POINT off, unsigned flags) {
  // ClampOffset may shorten off in place, so everything below has to use the value it leaves. When
  // it returns false nothing moves.
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  for (auto* list : {&points, &inner})
    for (POINT& p : *list) p.x += off.x, p.y += off.y;
  // The whole shape moved, so the box moves by the same amount and no scan of the points is
  // needed.
  bounds.left += off.x, bounds.right += off.x, bounds.top += off.y, bounds.bottom += off.y;
  Refit();
  InvalidateView();
  if (layer) layer->CallViewCallback();
  RefreshViews(QuickRefresh(flags));
}

// Part 0 is the outer and part 1 the inner polygon, the same numbers HitTestPart returns.
void Poly::MovePart(POINT off, int part, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || (part != 0 && part != 1) || !ClampOffset(off)) return;
  Invalidate();
  for (POINT& p : part == 0 ? points : inner) p.x += off.x, p.y += off.y;
  Refit();
  // Only one of the two lists moved, so the common box can change its size and is computed again.
  RecomputeBounds();
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

void Poly::Offset(int dx, int dy) {
  for (auto* list : {&points, &inner})
    for (POINT& p : *list) p.x -= dx, p.y -= dy;
  Shape::Offset(dx, dy);
  Refit();
}

void Poly::Turn(const PictureTurn& t) {
  for (auto* list : {&points, &inner})
    for (POINT& p : *list) p = t.point(p);
  Shape::Turn(t);
  // Centre, foci and angle of the fit still describe the picture before the turn, so the ellipse
  // is fitted again.
  Refit();
}

bool Poly::SetPointsFromGrid(const std::vector<POINT>& list) {
  // The grid can move vertices but not add or remove them: a list of another length is refused,
  // and an equal one causes no repaint.
  if (storedType != kPolygon || list.size() != points.size() || list == points) return false;
  Invalidate();
  points = list;
  RecomputeBounds();
  RefreshViews(false);
  Invalidate();
  return true;
}

bool Poly::SetPointFromGrid(int which, POINT v, char axis) {
  if (storedType != kRect3 && storedType != kEllipse) return false;
  if (which < 0 || which >= PointCount() || (axis != 'X' && axis != 'Y')) return false;
  POINT& p = points[size_t(which)];
  // The grid sends one coordinate at a time; axis says which half of v is valid, and the other
  // half is ignored.
  LONG& field = axis == 'X' ? p.x : p.y;
  const LONG value = axis == 'X' ? v.x : v.y;
  if (field == value) return false;
  Invalidate();
  field = value;
  if (storedType == kEllipse) Refit();
  else if (PointCount() >= 3) points[2] = ProjectOnPerpendicular(points[0], points[1], points[2]);
  GrowBoundsOrRecompute(p);
  Invalidate();
  RefreshViews(false);
  return true;
}

// The polygon's vertices come back from the grid as a whole.
bool Poly::SetPointListFromGrid(int, const std::vector<POINT>& list) {
  if (storedType != kPolygon || list.size() != points.size()) return false;
  if (std::equal(list.begin(), list.end(), points.begin(), [](POINT a, POINT b) { return a.x == b.x && a.y == b.y; }))
    return false;
  Invalidate();
  points.assign(list.begin(), list.end());
  RecomputeBounds();
  RefreshViews(false);
  Invalidate();
  return true;
}

Shape* Poly::Clone(LayerHost* to) const {
  auto* c = new Poly(storedType);
  c->CopyFrom(*this);
  c->points.assign(points.begin(), points.end());
  c->inner.assign(inner.begin(), inner.end());
  // The fit is copied instead of computed again, so the clone reports the same values as its
  // source.
  c->drawingInner = drawingInner, c->options = options, c->fitValid = fitValid, c->fit = fit;
  if (to) to->AddShape(c);
  return c;
}

// ---- record ---------------------------------------------------------------------------------------

std::uint32_t Poly::GetRecordSize() const {
  const std::uint32_t n = std::uint32_t(points.size()), m = std::uint32_t(inner.size());
  switch (storedType) {
    case kRect3: return 218 + 8 * n;
    case kFreehand: return 214 + 4 * n;
    case kHollowness: return 218 + 8 * n + 8 * m;
    default: return 214 + 8 * n;
  }
}

bool Poly::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  out.U32(std::uint32_t(points.size()));
  // The last argument selects the 16-bit form for freehand points, which ReadRecord expects from
  // version 6 on.
  CopyPointsMinusOrigin(out, points.data(), ox, oy, PointCount(), storedType == kFreehand);
  if (storedType == kHollowness) {
    out.U32(std::uint32_t(inner.size()));
    CopyPointsMinusOrigin(out, inner.data(), ox, oy, InnerCount(), false);
  }
  out.U32(options);
  if (storedType == kRect3) out.Raw("POLY", 4);
  return true;
}

bool Poly::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  auto readList = [&](std::vector<POINT>& list, bool narrow) {
    const std::uint32_t n = in.U32();
    // The count must fit both the limit and the bytes the record has left.
    if (!in.ok() || n > kMaxPoints || std::size_t(n) * (narrow ? 4 : 8) > in.remaining()) return false;
    list.resize(n);
    for (POINT& p : list) {
      if (narrow) p = {in.I16(), in.I16()};
      else p = {in.I32(), in.I32()};
      // Coordinates outside the record range reject the whole record, before they can reach the
      // pixel arithmetic.
      if (!InRecordRange(p.x) || !InRecordRange(p.y)) return false;
    }
    return in.ok();
  };
  if (!readList(points, storedType == kFreehand && version >= 6)) return false;
  if (storedType == kHollowness && !readList(inner, false)) return false;
  // Older records have no options, so the value set earlier stays. The mask drops bits this class
  // does not use.
  if (version >= 14) options = in.U32() & (kConnectionPoints | kEllipse3Points);
  if (storedType == kRect3) in.Skip(4);
  if (!in.ok()) return false;
  // The fit is not part of the record and is computed from the points. The options must be read
  // first, because they decide between the three-point and the five-point fit.
  Refit();
  return true;
}

// ---- values ---------------------------------------------------------------------------------------

bool Poly::GetArea(double& out) const {
  const double u = PixelsPerUnit(*this), n = PointCount();
  switch (storedType) {
    case kPolygon:
    case kHollowness:
      if (n <= 2) return false;
      return out = PolygonArea(points.data(), PointCount()) / (u * u), true;
    case kRect3:
      if (n < 3) return false;
      return out = Seg(points[1], points[2]) * Seg(points[0], points[1]) / (u * u), true;
    case kEllipse:
      if (!fitValid) return false;
      return out = M_PI * fit.a * fit.b / (u * u), true;
    default: return false;
  }
}

// The outer area goes to index 0 and the inner one to index 1; both polygons need three points.
bool Poly::GetAreaPair(double out[2]) const {
  if (storedType != kHollowness || PointCount() <= 2 || InnerCount() <= 2) return false;
  const double u2 = PixelsPerUnit(*this) * PixelsPerUnit(*this);
  out[0] = PolygonArea(points.data(), PointCount()) / u2;
  out[1] = PolygonArea(inner.data(), InnerCount()) / u2;
  return true;
}

bool Poly::GetLength(double& out) const {
  const double u = PixelsPerUnit(*this);
  switch (storedType) {
    case kHollowness: return false;
    case kRect3:
      if (PointCount() < 3) return false;
      return out = 2 * (Seg(points[0], points[1]) + Seg(points[1], points[2])) / u, true;
    case kEllipse: {
      if (!fitValid) return false;
      // Ramanujan's approximation of the ellipse perimeter, which has no closed formula. For a
      // circle q is 0 and the result is exact: a = b = 10 gives 62.83 pixels.
      const double a = fit.a, b = fit.b, q = ((a - b) / (a + b)) * ((a - b) / (a + b));
      return out = M_PI * (a + b) * (1 + 3 * q / (10 + std::sqrt(4 - 3 * q))) / u, true;
    }
    // The polygon includes its closing edge; the open kinds below end at their last point.
    case kPolygon: return out = PolylineLength(points.data(), PointCount(), true) / u, true;
    default: return out = PolylineLength(points.data(), PointCount(), false) / u, true;
  }
}

std::uint32_t Poly::GetSubLengthCount() const {
  // A polygon has as many edges as points because of the closing edge; open kinds have one fewer.
  // A polygon of two points counts two edges, there and back, and GetSubLength gives the same
  // length for both.
  const int n = PointCount();
  if (storedType == kCurve || storedType == kPolyline) return n > 1 ? std::uint32_t(n - 1) : 0;
  if (storedType == kPolygon) return n > 1 ? std::uint32_t(n) : 0;
  return 0;
}

bool Poly::GetSubLength(int i, double& out) const {
  const int n = PointCount();
  const double u = PixelsPerUnit(*this);
  if (storedType != kCurve && storedType != kPolyline && storedType != kPolygon) return false;
  // The index -1 stands for the last segment in the list, the one that follows the mouse during
  // drawing.
  if (i == -1) {
    if (n < 2) return false;
    return out = Seg(points[size_t(n - 2)], points[size_t(n - 1)]) / u, true;
  }
  if (i < 0) return false;
  if (storedType == kPolygon) {
    if (n == 2) return out = Seg(points[0], points[1]) / u, true;
    // The last index of a polygon is its closing edge: with four points, index 3 runs from
    // points[3] to points[0].
    if (n >= 3 && i == n - 1) return out = Seg(points[size_t(n - 1)], points[0]) / u, true;
  }
  if (i + 1 < n) return out = Seg(points[size_t(i)], points[size_t(i + 1)]) / u, true;
  return false;
}

std::uint32_t Poly::GetSubAngleCount() const {
  // An open curve has no angle at its two ends, so it counts n - 2 angles, while a polygon has one
  // at every vertex.
  const int n = PointCount();
  if (storedType == kCurve) return n > 2 ? std::uint32_t(n - 2) : 0;
  if (storedType == kPolygon) return n > 2 ? std::uint32_t(n) : 0;
  return 0;
}

bool Poly::GetSubAngle(int i, double& out) const {
  const int n = PointCount();
  if (i < 0) return false;
  const auto& p = points;
  // Angle i of a curve lies at point i + 1, because the first point has no angle. For a polygon,
  // angle i lies at point i.
  if (storedType == kCurve && i < n - 2)
    return out = AngleAtVertex(p[size_t(i)], p[size_t(i + 1)], p[size_t(i + 2)]), true;
  if (storedType == kPolygon && n > 2 && i < n) {
    // Adding n before the remainder keeps the index from going negative: for i = 0 and n = 4 the
    // previous vertex is 3.
    const POINT prev = p[size_t((i + n - 1) % n)], next = p[size_t((i + 1) % n)];
    return out = AngleAtVertex(prev, p[size_t(i)], next), true;
  }
  return false;
}

bool Poly::GetAngle(double& out) const {
  const int n = PointCount();
  if ((storedType == kRect3 || storedType == kPolyline) && n >= 2)
    return out = SegmentAngle(points[0], points[1]), true;
  // Polygons and curves have a single angle only while being drawn: the one at the last fixed
  // vertex, between the last fixed edge and the one following the mouse. Afterwards this method
  // returns false and the angles come from GetSubAngle.
  if ((storedType == kPolygon || storedType == kCurve) && n > 2 && BeingDrawn())
    return out = AngleAtVertex(points[size_t(n - 3)], points[size_t(n - 2)], points[size_t(n - 1)]), true;
  // + 0.0 turns the -0 of a fit along the x axis drawn leftwards into 0, which prints as "0.00", not "-0.00".
  if (storedType == kEllipse && fitValid) return out = fit.angle < 0 ? fit.angle + M_PI : fit.angle + 0.0, true;
  return false;
}

bool Poly::GetCentre(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  const int n = PointCount();
  // The plain mean of the clicked points, not the centroid of the area, so vertices placed close
  // together pull it towards them. Callers check that n is above 0 first.
  auto mean = [&] {
    double x = 0, y = 0;
    for (POINT p : points) x += p.x, y += p.y;
    out = {x / n / u, y / n / u};
    return true;
  };
  switch (storedType) {
    case kPolygon:
    case kCurve:
    case kPolyline: return n > 0 && mean();
    case kRect3:
      if (n < 3) return false;
      // The middle of the diagonal from corner 0 to corner 2, which is the centre of the rectangle
      // and needs no fourth corner.
      return out = {(points[0].x + points[2].x) / 2.0 / u, (points[0].y + points[2].y) / 2.0 / u}, true;
    case kEllipse:
      // Until the fit succeeds, the mean of the points clicked so far stands in for the centre.
      if (fitValid) return out = {fit.centre.x / u, fit.centre.y / u}, true;
      return n > 0 && mean();
    default: return false;
  }
}

bool Poly::GetWidth(double& out) const {
  if (storedType != kRect3 || PointCount() < 2) return false;
  return out = Seg(points[0], points[1]) / PixelsPerUnit(*this), true;
}

bool Poly::GetHeight(double& out) const {
  if (storedType != kRect3 || PointCount() < 3) return false;
  return out = Seg(points[1], points[2]) / PixelsPerUnit(*this), true;
}

bool Poly::GetRadiusPair(double out[2]) const {
  if (storedType != kEllipse || !fitValid) return false;
  const double u = PixelsPerUnit(*this);
  out[0] = fit.a / u, out[1] = fit.b / u;
  return true;
}

bool Poly::GetEccentricity(double& out) const {
  if (storedType != kEllipse || !fitValid || fit.b == 0) return false;
  double r = fit.a * fit.a / (fit.b * fit.b);
  // Inverting the ratio makes the result independent of which semi-axis is the longer one. For 5
  // and 3, 25/9 becomes 0.36 and the eccentricity is 0.8.
  if (r > 1) r = 1 / r;
  out = std::sqrt(1 - r);
  return true;
}

// Turns the coordinates by the angle of the first side, so that the rectangle lies along the axes
// and comparing with the opposite corners 0 and 2 is enough. The comparisons are strict and leave
// the outline out. Callers must make sure that three points exist.
bool Poly::InRotatedRect(double x, double y) const {
  double t = 0;
  GetAngle(t);
  const double c = std::cos(t), s = std::sin(t);
  auto u = [&](double px, double py) { return px * c - py * s; };
  auto v = [&](double px, double py) { return py * c + px * s; };
  const PointD p0 = D(points[0]), p2 = D(points[2]);
  const double u0 = u(p0.x, p0.y), u2 = u(p2.x, p2.y), v0 = v(p0.x, p0.y), v2 = v(p2.x, p2.y);
  const double ux = u(x, y), vy = v(x, y);
  return ux > std::min(u0, u2) && ux < std::max(u0, u2) && vy > std::min(v0, v2) && vy < std::max(v0, v2);
}

bool Poly::MeanInFociEllipse(double& out, const RECT& box, PointD f1, PointD f2, double major) const {
  if (!layer || !finished) return false;
  return MeanOverRegion(
      layer->Image(), box,
      // Strictly inside: a pixel on the outline (the clicked points are) stays out on every side,
      // whichever way the fit's rounding leaves it.
      [&, inside = major * (1 - 1e-9)](int x, int y) {
        // The distances to both foci add up to the major axis on the outline and to less inside.
        // With semi-axes 5 and 3 the foci are 4 from the centre: the point 3 up the short axis
        // sums to 10 and is out, the one 2 up sums to about 8.9 and is in.
        return std::hypot(f1.x - x, f1.y - y) + std::hypot(f2.x - x, f2.y - y) < inside;
      },
      out);
}

bool Poly::GetMeanIntensity(double& out) const {
  if (!layer || !finished) return false;
  const int n = PointCount();
  if (storedType == kPolygon && n > 2) {
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (POINT p : points)
      box.left = std::min(box.left, p.x), box.top = std::min(box.top, p.y), box.right = std::max(box.right, p.x),
      box.bottom = std::max(box.bottom, p.y);
    // The box needs no extra row or column although the scan leaves out its right and bottom edge:
    // Winding yields 0 there too, by its half-open y test and strict cross product.
    return MeanOverRegion(
        layer->Image(), box, [&](int x, int y) { return Winding(points, x, y) != 0; }, out);
  }
  if (storedType == kRect3 && n >= 3) {
    // The fourth corner must enter the box as well, otherwise part of a tilted rectangle would not
    // be scanned.
    const POINT c[4] = {points[0], points[1], points[2], Corner4()};
    RECT box{c[0].x, c[0].y, c[0].x, c[0].y};
    for (POINT p : c)
      box.left = std::min(box.left, p.x), box.top = std::min(box.top, p.y), box.right = std::max(box.right, p.x),
      box.bottom = std::max(box.bottom, p.y);
    return MeanOverRegion(
        layer->Image(), box, [&](int x, int y) { return InRotatedRect(x, y); }, out);
  }
  if (storedType == kEllipse && fitValid) {
    // A square reaching the semi-major axis to each side covers the ellipse at any angle, so the
    // box does not depend on fit.angle.
    const double a = fit.a, cx = fit.centre.x, cy = fit.centre.y;
    // One past the last pixel the foci test can take (the scan leaves right and bottom out).
    const RECT box{SaturatedPixel(cx - a), SaturatedPixel(cy - a), SaturatedPixel(cx + a + 1.0),
                   SaturatedPixel(cy + a + 1.0)};
    return MeanInFociEllipse(out, box, fit.focus1, fit.focus2, 2 * a);
  }
  return false;
}

// ---- drawing --------------------------------------------------------------------------------------

void Poly::DrawCommon(gfx::Canvas& dc, bool gdi, gfx::SolidBrush* br) {
  // Shared by both ways of drawing: gdi chooses pens and rounding, and br must be given when gdi
  // is false, since filling polygons dereferences it.
  if (points.empty()) return;
  const double zn = ZoomNum(), zd = ZoomDen();
  const COLORREF colour = pen.lopnColor;
  const gfx::Pen linePen = gdi ? CreateZoomedPen() : D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), colour);
  const gfx::Pen crossPen = gdi ? CreateShapePen(LOGPEN{PS_SOLID, {0, 0}, colour}) : gfx::Pen::Geometric(1.0f, colour);
  const gfx::Brush fill = fillOn ? gfx::Brush::Solid(brush.lbColor) : gfx::Brush::Null();
  auto z = [&](POINT p) {
    // The GDI path goes through Zoom like the label anchors, while the other path keeps fractions:
    // x = 3 at zoom 3/2 becomes 4.5.
    return gdi ? gfx::PointF{float(Zoom(p.x)), float(Zoom(p.y))}
               : gfx::PointF{float(p.x * zn / zd), float(p.y * zn / zd)};
  };
  auto zoomed = [&](const std::vector<POINT>& list) {
    std::vector<gfx::PointF> out;
    for (POINT p : list) out.push_back(z(p));
    return out;
  };
  auto polygon = [&](const std::vector<gfx::PointF>& pts, bool filled) {
    if (gdi) dc.DrawPolygon(pts.data(), pts.size(), linePen, filled ? fill : gfx::Brush::Null());
    else DrawPolygonD2D(dc, linePen, *br, pts.data(), pts.size(), filled && fillOn, brush.lbColor);
  };
  auto open = [&](const std::vector<gfx::PointF>& pts) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) dc.DrawLine(pts[i], pts[i + 1], linePen);
  };
  // Crosses grow with the screen resolution, not with the zoom: 3 at 96 dpi and 6 at 192.
  const float s = float(3 * ScreenDpi() / 96);
  auto crosses = [&](const std::vector<gfx::PointF>& pts, const gfx::Pen& p) {
    for (gfx::PointF c : pts) {
      dc.DrawLine({c.x - s, c.y - s}, {c.x + s + 1, c.y + s + 1}, p);
      dc.DrawLine({c.x + s, c.y - s}, {c.x - s - 1, c.y + s + 1}, p);
    }
  };
  const std::vector<gfx::PointF> pts = zoomed(points);
  switch (storedType) {
    case kPolygon:
      polygon(pts, true);
      if (options & kConnectionPoints) crosses(pts, crossPen);
      break;
    case kEllipse:
      crosses(pts, linePen);
      if (fitValid) {
        const double deg = fit.angle * 180 / M_PI;
        const gfx::Transform saved = dc.GetTransform();
        // The ellipse is built around the origin, turned there, then moved to its zoomed centre
        // and finally put through the transform already in force. Moving before turning would
        // swing the centre around the origin.
        dc.SetTransform(gfx::Transform::Rotation(deg)
                            .Then(gfx::Transform::Translation(fit.centre.x * zn / zd, fit.centre.y * zn / zd))
                            .Then(saved));
        const double A = fit.a * zn / zd, B = fit.b * zn / zd;
        const gfx::RectF box = gdi ? gfx::RectF{-float(SaturatedPixel(A)), -float(SaturatedPixel(B)),
                                                float(SaturatedPixel(A)), float(SaturatedPixel(B))}
                                   : gfx::RectF{-float(A), -float(B), float(A), float(B)};
        if (gdi) {
          dc.DrawEllipse(box, linePen, fill);
        } else {
          if (fillOn) dc.DrawEllipse(box, gfx::Pen::Null(), fill);
          dc.DrawEllipse(box, linePen, gfx::Brush::Null());
        }
        // Labels are drawn on the same canvas afterwards and would otherwise be turned along with
        // the ellipse.
        dc.SetTransform(saved);
      }
      break;
    case kRect3:
      // With two points only the first side exists and is drawn as a line; a single point draws
      // nothing.
      if (points.size() >= 3) polygon(zoomed({points[0], points[1], points[2], Corner4()}), true);
      else if (points.size() == 2) open(pts);
      break;
    case kHollowness:
      // Both outlines are passed as unfilled, so the fill setting has no effect on the ring.
      polygon(pts, false);
      if (!inner.empty()) polygon(zoomed(inner), false);
      break;
    default:
      open(pts);
      // A polyline shows its crosses regardless of the option; both curves show them only with it.
      if (storedType == kPolyline || (options & kConnectionPoints)) crosses(pts, crossPen);
      break;
  }
  // The brush was lent to the polygon drawing together with the fill colour, so the pen colour is
  // set again before the caller goes on to the labels.
  if (br) br->Set(colour);
}

void Poly::DrawSegmentLabels(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br) {
  // Segment lengths have their own label bit, 13, separate from the total that GetLabelValueText
  // writes.
  if ((storedType != kCurve && storedType != kPolyline) || !HasLabelValues() || !(labelMix & (1u << 13)) ||
      PointCount() < 2 || !HasLabel())
    return;
  const double u = PixelsPerUnit(*this);
  const LONG four = 4 * ScreenDpi() / 96;
  c.SetFont(LabelFont());
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    std::u16string t = FormatOne(Seg(points[i], points[i + 1]) / u);
    AppendUnitAbbr(t);
    POINT a;
    // Position 1 puts the text at the start of the segment, any other value at its middle, moved
    // right by 4 pixels at 96 dpi. The middle is taken in image pixels and then zoomed: 10 and 30
    // give Zoom(20) + 4.
    if (labelPos == 1) a = {Zoom(points[i].x), Zoom(points[i].y)};
    else a = {Zoom((points[i].x + points[i + 1].x) / 2) + four, Zoom((points[i].y + points[i + 1].y) / 2)};
    if (gdi) DrawLabelTextGdi(c, t, a, 7, 0);
    else DrawLabelTextD2D(c, *br, t, a, 7, 0);
  }
}

void Poly::DrawGdi(gfx::Canvas& dc, int flag) {
  DrawCommon(dc, true, nullptr);
  DrawLabelGdi(dc, flag);
}

void Poly::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int flag) {
  br.Set(pen.lopnColor);
  DrawCommon(rt, false, &br);
  DrawLabelD2D(rt, br, flag);
}

void Poly::DrawLabelGdi(gfx::Canvas& dc, int noFrame) {
  // DrawSegmentLabels selects its own font, so the canvas gets the previous one back before the
  // base class draws the main label.
  const LOGFONTW previous = dc.Font();
  DrawSegmentLabels(dc, true, nullptr);
  dc.SetFont(previous);
  Shape::DrawLabelGdi(dc, noFrame);
}

void Poly::DrawLabelD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int noFrame) {
  DrawSegmentLabels(rt, false, &br);
  Shape::DrawLabelD2D(rt, br, noFrame);
}

// ---- hit tests ------------------------------------------------------------------------------------------

bool Poly::HitTestOutline(POINT p) const {
  const double t = HitTolerance();
  const int w = pen.lopnWidth.x / 2, n = PointCount();
  auto near = [&](POINT a, POINT b) { return PointNearSegment(RECT{a.x, a.y, b.x, b.y}, p); };
  auto nearList = [&](const std::vector<POINT>& list, bool closed) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
      if (near(list[i], list[i + 1])) return true;
    return closed && list.size() > 1 && near(list.back(), list[0]);
  };
  if (storedType == kEllipse) {
    if (fitValid) {
      const double a = fit.a;
      // A cheap rejection before the roots: nothing outside a square of the semi-major axis plus
      // half the pen width can hit.
      if (std::fabs(p.x - fit.centre.x) > a + w || std::fabs(p.y - fit.centre.y) > a + w) return false;
      const double d =
          std::hypot(p.x - fit.focus1.x, p.y - fit.focus1.y) + std::hypot(p.x - fit.focus2.x, p.y - fit.focus2.y);
      // A filled ellipse is hit anywhere inside. An unfilled one is hit where the sum of the focal
      // distances is within the tolerance of the major axis; beyond the end of the long axis that
      // sum grows by 2 for each pixel.
      return fillOn ? d <= 2 * a : std::fabs(2 * a - d) <= t;
    }
    // Without a fit only the crosses at the clicked points are visible, so a small square around
    // each of them is tested.
    const LONG r = LONG(t + w);
    for (POINT q : points)
      if (std::abs(q.x - p.x) <= r && std::abs(q.y - p.y) <= r) return true;
    return false;
  }
  if (n > 2) {
    // Filled polygons and rectangles can be picked anywhere inside, while unfilled shapes go on to
    // the tests of their lines.
    if (fillOn && storedType == kPolygon) return InsideAlternate(points, p);
    if (fillOn && storedType == kRect3) return InRotatedRect(p.x, p.y);
    if (nearList(points, storedType == kPolygon || storedType == kHollowness)) return true;
    if (storedType == kRect3) {
      // The two sides that meet in the computed corner are not in the list and need a test of
      // their own.
      const POINT c = Corner4();
      if (near(points[2], c) || near(points[0], c)) return true;
    }
    return storedType == kHollowness && nearList(inner, true);
  }
  return n == 2 && near(points[0], points[1]);
}

int Poly::HitTestPart(POINT p) const {
  if (storedType != kHollowness || inner.empty()) return -1;
  auto nearList = [&](const std::vector<POINT>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const POINT a = list[i], b = list[(i + 1) % list.size()];
      if (PointNearSegment(RECT{a.x, a.y, b.x, b.y}, p)) return true;
    }
    return false;
  };
  // The inner polygon is tested first and so wins where both outlines are within reach. The result
  // can be passed to MovePart.
  if (nearList(inner)) return 1;
  if (nearList(points)) return 0;
  return -1;
}

bool Poly::IsInsideRect(const RECT& rr) const {
  const RECT r{std::min(rr.left, rr.right), std::min(rr.top, rr.bottom), std::max(rr.left, rr.right),
               std::max(rr.top, rr.bottom)};
  for (const auto* list : {&points, &inner})
    for (POINT p : *list)
      if (!InImage(p, r)) return false;
  // The computed corner of a rectangle is not among its points and has to lie inside too.
  return !(storedType == kRect3 && PointCount() >= 3) || InImage(Corner4(), r);
}

// ---- labels ---------------------------------------------------------------------------------------

int Poly::GetLabelAnchor(POINT& out) const {
  if (points.empty()) return 0;
  // The label hangs on the first point, and its offset is in image pixels, added before the zoom:
  // x = 30 with offset 5 at double zoom gives 70. Without points the result is 0.
  out = {Zoom(points[0].x + labelOffset.x), Zoom(points[0].y + labelOffset.y)};
  return 4;
}

bool Poly::HasLabelValues() const {
  const int n = PointCount();
  switch (storedType) {
    case kPolygon:
    case kRect3: return n >= 3;
    case kHollowness: return n >= 3 && InnerCount() >= 3;
    // Having enough points does not suffice for an ellipse, since the fit through them can fail.
    case kEllipse: return fitValid;
    default: return n >= 2;
  }
}

bool Poly::GetLabelValueText(std::u16string& out) const {
  out.clear();
  std::u16string t;
  // Any of the three bits asks for the same length line, so the default bit 14 works next to the
  // named ones.
  const std::uint64_t perimeterBits = kLabelPerimeter | kLabelLength | (std::uint64_t(1) << 14);
  switch (storedType) {
    case kRect3:
    case kEllipse:
    case kPolygon:
      if ((labelMix & kLabelArea) && GetAreaText(t)) AppendLabelLine(out, WithSquaredUnit(t), u"ids_sheet4");
      if ((labelMix & perimeterBits) && GetLengthText(t)) AppendLabelLine(out, WithUnit(t), u"ids_perimeter");
      if (storedType == kRect3 && (labelMix & kLabelWidthHeight)) {
        if (GetWidthText(t)) AppendLabelLine(out, t, u"ids_width");
        if (GetHeightText(t)) AppendLabelLine(out, t, u"ids_height");
      }
      if (storedType == kEllipse) {
        double r[2];
        // The fit holds semi-axes but the label shows full ones: 5 and 3 are written as 10 and 6.
        if ((labelMix & kLabelAxes) && GetRadiusPair(r))
          AppendLabelLine(out, WithUnit(FormatPair(2 * r[0], 2 * r[1])), u"ids_labelaxis");
        if ((labelMix & kLabelEccentricity) && GetEccentricityText(t)) AppendLabelLine(out, t, u"ids_ecce");
      }
      if ((labelMix & kLabelMean) && const_cast<Poly*>(this)->GetMeanIntensityText(t, true))
        AppendLabelLine(out, t, u"ids_meanintensity");
      break;
    case kFreehand:
    case kCurve:
    case kPolyline:
      if ((labelMix & perimeterBits) && GetLengthText(t)) AppendLabelLine(out, WithUnit(t), u"ids_sheet5");
      if ((labelMix & (std::uint64_t(1) << 15)) && GetAvgLengthText(t)) AppendLabelLine(out, t, u"ids_avglength");
      break;
    case kHollowness:
      // The ring has a single value and so writes it bare, without the caption the other kinds put
      // in front. The percent sign depends on the unit setting.
      if (!(labelMix >> 17 & 1) || !GetHollownessText(t)) return false;
      if (Settings().unitDisplay) t += u"%";
      out = t;
      break;
    default: break;
  }
  return !out.empty();
}

// ---- rows -------------------------------------------------------------------------------------------

void Poly::FillPropRows(PropRowList& rows, bool useCache) {
  auto T = [](const char16_t* k) { return tavrin_string(k); };
  const MeasureSettings& s = Settings();
  auto penColour = [&](const char* prefix, COLORREF def) {
    return COLORREF(s.Drawing(std::string(prefix) + "_logpen.lopnColor", def));
  };
  auto fillColour = [&](const char* prefix) {
    return COLORREF(s.Drawing(std::string(prefix) + "_logbrush.lbColor", kFill));
  };
  std::u16string t;
  const int n = PointCount();
  const bool drawing = BeingDrawn();
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    AddLabelMixRow(rows);
    switch (storedType) {
      case kPolygon:
        AddPenRows(rows, penColour("POLY", kPolyPen));
        AddFillRows(rows, fillColour("POLY"));
        rows.AddIntRow(31, options & kConnectionPoints ? 1 : 0);
        break;
      case kRect3:
      case kEllipse:
        AddPenRows(rows, penColour("ELLIPSE", kEllipsePen));
        AddFillRows(rows, fillColour("ELLIPSE"));
        break;
      case kFreehand:
        AddPenRows(rows, penColour("CURVE1", kCurvePen));
        rows.AddIntRow(31, options & kConnectionPoints ? 1 : 0);
        break;
      case kCurve:
        rows.AddIntRow(28, labelPos);
        AddPenRows(rows, penColour("CURVE2", kCurvePen));
        rows.AddIntRow(31, options & kConnectionPoints ? 1 : 0);
        break;
      case kPolyline:
        rows.AddIntRow(28, labelPos);
        AddPenRows(rows, penColour("LINEMULTI", kCurvePen));
        break;
      default: AddPenRows(rows, penColour("POLYHOLLOWNESS", kPolyPen)); break;
    }
  }
  if (rows.groups & PropRowList::kValues) {
    // t is captured by reference and works together with the ok argument: a call such as
    // GetAvgLengthText(t) runs before the body and leaves its text there. A false ok shows NA, so
    // text left over from an earlier row does not appear.
    auto row = [&](const char16_t* key, bool ok, int kind) { rows.AddRow(T(key), ok ? t : u"NA", kind); };
    // The segment being drawn.
    auto lastSegmentRow = [&](const char16_t* key) {
      double v;
      const bool ok = GetSubLength(-1, v);
      if (ok) t = FormatOne(v);
      row(key, ok, 0);
    };
    switch (storedType) {
      case kRect3:
        AddCentreRow(rows, u"ids_sheet2");
        if (n >= 3) {
          AddLengthRow(rows, u"ids_perimeter");
          AddAreaRow(rows);
          AddAngleRows(rows);
          if (layer && layer->Image()) AddMeanIntensityRow(rows, useCache);
        }
        break;
      case kEllipse:
        AddCentreRow(rows, u"ids_sheet2");
        if (fitValid) {
          double r[2];
          GetRadiusPair(r);
          rows.AddRow(T(u"ids_axes"), FormatPair(2 * r[0], 2 * r[1]), 11);
          AddLengthRow(rows, u"ids_perimeter");
          AddAreaRow(rows);
          AddEccentricityRow(rows);
          AddAngleRows(rows);
          AddMeanIntensityRow(rows, useCache);
        }
        break;
      case kPolygon:
        rows.AddRow(T(u"ids_edges"), kbase::format(u"%u", GetSubLengthCount()), 14);
        AddLengthRow(rows, u"ids_perimeter");
        AddAreaRow(rows);
        row(u"ids_avgedge", GetAvgLengthText(t), 15);
        row(u"ids_starddev", GetStdDevLengthText(t), 16);
        // During drawing the rows show the last segment and the angle before it, which change with
        // the mouse. Afterwards list rows take their place.
        if (drawing) {
          lastSegmentRow(u"ids_edgelen");
          row(u"ids_avgang", GetAvgAngleText(t), 18);
          row(u"ids_starddev", GetStdDevAngleText(t), 16);
          AddAngleRows(rows);
        } else {
          rows.AddListRow(this, T(u"ids_edgelen"), 29);
          row(u"ids_avgang", GetAvgAngleText(t), 18);
          row(u"ids_starddev", GetStdDevAngleText(t), 16);
          rows.AddListRow(this, T(u"ids_angle"), 30);
        }
        AddMeanIntensityRow(rows, useCache);
        break;
      case kCurve:
      case kPolyline:
        rows.AddRow(T(u"ids_segts"), kbase::format(u"%u", GetSubLengthCount()), 14);
        // All parts of a polyline lie on one line, so its angle and slope can be taken from the
        // first two points.
        if (storedType == kPolyline && n >= 2) {
          AddAngleRows(rows);
          AddSlopeRow(rows, double(points[0].x) - points[1].x, double(points[0].y) - points[1].y);
        }
        row(u"ids_ttllength", GetLengthText(t), 0);
        if (n > 1) {
          row(u"ids_avglength", GetAvgLengthText(t), 15);
          row(u"ids_starddev", GetStdDevLengthText(t), 16);
          if (drawing) {
            lastSegmentRow(u"ids_seglength");
          } else {
            rows.AddListRow(this, T(u"ids_seglength"), 29);
          }
          if (storedType == kCurve) {
            row(u"ids_avgang", GetAvgAngleText(t), 18);
            row(u"ids_starddev", GetStdDevAngleText(t), 16);
            if (drawing) AddAngleRows(rows);
            else rows.AddListRow(this, T(u"ids_angle"), 30);
          }
        }
        break;
      case kFreehand: AddLengthRow(rows, u"ids_sheet5"); break;
      default:
        row(u"ids_sheet4", GetAreaText(t), 1);
        AddHollownessRow(rows);
        break;
    }
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    if (storedType == kPolygon) {
      if (n > 0) rows.AddPointListRow(u"", points);
    } else if (storedType == kRect3 || storedType == kEllipse) {
      const char16_t* f = T(u"ids_pointname");
      // Point names count from 1, the list from 0.
      for (int i = 0; i < n; ++i) rows.AddPointRow(kbase::format(f, i + 1), points[size_t(i)]);
    }
  }
}

bool Poly::ApplyProperty(const PropEdit& e) {
  if (e.id == 17) return ApplyLabelMix(e);
  if (e.id == 28 && (storedType == kCurve || storedType == kPolyline)) return ApplyLabelPosition(e);
  if (ApplyPenProperty(e)) return true;
  if (e.id == 31 && (storedType == kPolygon || storedType == kFreehand || storedType == kCurve)) {
    // The id is accepted even when the flag already has the wanted value; only a real change is
    // announced and repainted.
    const std::uint32_t next = e.value ? options | kConnectionPoints : options & ~kConnectionPoints;
    if (next != options) options = next, NotifyChanged(13), Invalidate();
    return true;
  }
  // The ring draws without a fill, so fill edits are refused for it.
  if (storedType != kHollowness) return ApplyFillProperty(e);
  return false;
}

// ---- script table ---------------------------------------------------------------------------------

bool Poly::PushLua(ScriptTable& table) const {
  const int n = PointCount();
  double v, pair[2];
  PointD c;
  auto segments = [&](bool angles) {
    ScriptTable& lengths = table.SetTable("segmentlength");
    // Script tables count from 1 and GetSubLength from 0, hence k - 1 for the source and k for the
    // place in the table.
    for (std::uint32_t k = 1; k <= GetSubLengthCount(); ++k)
      if (GetSubLength(int(k - 1), v)) lengths.SetNumberAt(int(k), v);
    if (GetStdDevLength(v)) table.SetNumber("lengthdeviation", v);
    if (!angles) return;
    ScriptTable& turns = table.SetTable("segmentangle");
    for (std::uint32_t k = 1; k <= GetSubAngleCount(); ++k)
      if (GetSubAngle(int(k - 1), v)) turns.SetNumberAt(int(k), v);
    if (GetStdDevAngle(v)) table.SetNumber("angledeviation", v);
  };
  switch (storedType) {
    case kRect3: return false;
    case kEllipse: {
      // In this and the following cases the check comes before the base class writes, so a refused
      // shape leaves the table untouched.
      if (!fitValid) return false;
      Shape::PushLua(table);
      table.SetText("type", options & kEllipse3Points ? u"ellipse3p" : u"ellipse5p");
      table.SetPoints("pt", points);
      if (GetArea(v)) table.SetNumber("area", v);
      if (GetLength(v)) table.SetNumber("length", v);
      if (GetCentre(c)) table.SetPair("center", c.x, c.y);
      if (GetAngle(v)) table.SetNumber("angle", v);
      if (GetEccentricity(v)) table.SetNumber("eccentricity", v);
      if (GetRadiusPair(pair)) table.SetPair("radius", pair[0], pair[1]);
      ScriptTable& f = table.SetTable("f");
      for (int i = 0; i < 2; ++i) {
        // The foci are written in image pixels, like the points in pt, while centre and radius are
        // in units.
        const PointD q = i == 0 ? fit.focus1 : fit.focus2;
        ScriptTable& e = f.SetTableAt(i + 1);
        e.SetNumberAt(1, q.x);
        e.SetNumberAt(2, q.y);
      }
      return true;
    }
    case kPolygon:
      if (n <= 2) return false;
      Shape::PushLua(table);
      table.SetText("type", u"poly");
      table.SetPoints("pt", points);
      if (GetArea(v)) table.SetNumber("area", v);
      if (GetLength(v)) table.SetNumber("length", v);
      if (GetCentre(c)) table.SetPair("center", c.x, c.y);
      segments(true);
      return true;
    case kFreehand:
    case kCurve:
    case kPolyline:
      if (n < 2) return false;
      Shape::PushLua(table);
      table.SetText("type", storedType == kFreehand ? u"curve1" : storedType == kCurve ? u"curve2" : u"linemulti");
      table.SetPoints("pt", points);
      if (GetLength(v)) table.SetNumber("length", v);
      if (storedType != kFreehand) segments(storedType == kCurve);
      return true;
    case kHollowness: {
      if (n < 3 || InnerCount() < 3) return false;
      Shape::PushLua(table);
      table.SetText("type", u"polyhollowness");
      ScriptTable& pt = table.SetTable("pt");
      for (int i = 0; i < 2; ++i) {
        ScriptTable& list = pt.SetTableAt(i + 1);
        const auto& src = i == 0 ? points : inner;
        for (std::size_t k = 0; k < src.size(); ++k) {
          ScriptTable& e = list.SetTableAt(int(k + 1));
          e.SetInt("x", src[k].x);
          e.SetInt("y", src[k].y);
        }
      }
      if (GetAreaPair(pair)) {
        table.SetPair("area", pair[0], pair[1]);
        // The smaller area is divided by the larger one, so it does not matter which polygon was
        // drawn first: areas 200 and 50 give 25 either way.
        table.SetNumber("hollowness", std::min(pair[0], pair[1]) * 100 / std::max(pair[0], pair[1]));
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace kmeasure
