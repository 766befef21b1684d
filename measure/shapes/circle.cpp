/*
 * Holds the round measurements: circles, arcs, annuli, pairs of circles and the hollowness of two
 * circles, all in one class told apart by subKind. The placed points in pts and their number in
 * pointCount are the stored geometry; centres, radii and angles are worked out from them on each
 * call. The getters near the top return false while points are missing or lie on one line, and
 * values, labels, rows, hit tests and drawing build on that result. Points are kept in image
 * pixels and divided by the pixels per unit only when a value leaves the class. While a shape is
 * being placed, AddPoint fixes the floating point and opens the next one, and DragNewPoint moves
 * it in between.
 */
#include "measure/shapes/circle.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/mean.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

// A COLORREF keeps red in its low byte, so the pen default is red C0, green C0 and blue 0, a dark
// yellow.
constexpr COLORREF kCirclePen = 0x00C0C0, kFill = 0xC0C0C0;

double Dist(POINT a, POINT b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }
double Dist(PointD a, POINT b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The start of the settings keys for a sub-kind. Sub-kinds that differ only in how their points
// are placed share a prefix and so share their default pen, fill and label choice.
const char* Prefix(int sub) {
  switch (sub) {
    case Circle::kArc: return "ARC";
    case Circle::kAnnulus:
    case Circle::kAnnulus3: return "ANNULUS";
    case Circle::kTwoCircle1:
    case Circle::kTwoCircle3: return "TWOCIRCLE";
    case Circle::kHollowness: return "CIRCLEHOLLOWNESS";
    default: return "CIRCLE";
  }
}

// The label bits a new shape starts with when the settings hold no choice. Bit 17 is the one
// GetLabelValueText tests before it writes the hollowness.
std::uint64_t DefaultMix(int sub) {
  switch (sub) {
    case Circle::kArc: return kLabelLength;
    case Circle::kTwoCircle1:
    case Circle::kTwoCircle3: return kLabelDistance;
    case Circle::kHollowness: return std::uint64_t(1) << 17;
    default: return kLabelArea;
  }
}

// Hollowness counts as two circles here, so a caller that wants only the pairs with a distance has
// to name those sub-kinds itself, as GetDistance does.
bool TwoCircles(int s) { return s == Circle::kTwoCircle1 || s == Circle::kTwoCircle3 || s == Circle::kHollowness; }
bool Annuli(int s) { return s == Circle::kAnnulus || s == Circle::kAnnulus3; }

// Shift keeps the x of the reference, else Control its y.
POINT VerticalOrHorizontal(POINT click, POINT ref, unsigned flags) {
  if (flags & kKeyShift) return {ref.x, click.y};
  if (flags & kKeyControl) return {click.x, ref.y};
  return click;
}

// On the line through b perpendicular to ab.
POINT Perpendicular(POINT a, POINT b, POINT click) {
  // Keeps one coordinate of the click and solves for the other, dividing by the longer side so the
  // slope factor stays at or below 1. With a (0,0), b (10,5) and a click at (8,12), y stays 12 and
  // x becomes 10 - 7 * 0.5 + 0.5 = 7. The level and upright cases come first, as they need no
  // division; when a equals b the result is level with b.
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
  if (dx == 0) return {click.x, b.y};
  if (dy == 0) return {b.x, click.y};
  if (std::fabs(dx) > std::fabs(dy)) return {LONG(b.x + (double(b.y) - click.y) * dy / dx + 0.5), click.y};
  return {click.x, LONG(b.y + (double(b.x) - click.x) * dx / dy + 0.5)};
}

// On the line through p0 and p1.
POINT OnLine(POINT p0, POINT p1, POINT click) {
  // Solves along the longer side, as Perpendicular does. For p0 (0,0), p1 (10,5) and a click at
  // (8,9), x stays 8 and y becomes 8 * 0.5 + 0.5, cut to 4. Two equal points take the first test
  // and give a level line.
  if (p0.y == p1.y) return {click.x, p0.y};
  if (p0.x == p1.x) return {p0.x, click.y};
  const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
  if (std::fabs(dy) > std::fabs(dx)) return {LONG(p0.x + (double(click.y) - p0.y) * dx / dy + 0.5), click.y};
  return {click.x, LONG(p0.y + (double(click.x) - p0.x) * dy / dx + 0.5)};
}

// All four edges belong to the rectangle, unlike the label rectangles in HitTestLabel. The
// rectangle must have its edges in order, which is why callers pass it through NormRect.
bool Inside(POINT p, const RECT& r) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }

RECT NormRect(const RECT& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

}  // namespace

bool IsFiniteValue(double v) { return std::isfinite(v); }

// Subtracting the circle equation of p0 from those of p1 and p2 leaves two linear equations for
// the centre, solved here by determinants. For (0,0), (10,0) and (0,10), l is -100 and s1 and s2
// are 100, which gives the centre (5,5) and a radius of about 7.07.
bool CircleThrough3Points(POINT p0, POINT p1, POINT p2, PointD& centre, double& radius) {
  const double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  const double l = (x2 - x0) * (y1 - y0) - (x1 - x0) * (y2 - y0);
  // l is zero when the points share a line or two of them coincide. For image-sized whole
  // coordinates it is a whole number, so this small limit amounts to a test for zero. The outputs
  // are left untouched in that case.
  if (std::fabs(l) <= 2.220446049250313e-16) return false;
  const double s1 = x1 * x1 + y1 * y1 - x0 * x0 - y0 * y0, s2 = x2 * x2 + y2 * y2 - x0 * x0 - y0 * y0;
  const double cx = (s2 * (y1 - y0) - s1 * (y2 - y0)) / (2 * l);
  const double cy = (s1 * (x2 - x0) - s2 * (x1 - x0)) / (2 * l);
  const double r = std::sqrt((x0 - cx) * (x0 - cx) + (y0 - cy) * (y0 - cy));
  centre = {cx, cy};
  radius = r;
  return IsFiniteValue(cx) && IsFiniteValue(cy) && IsFiniteValue(r);
}

// ---- construction -------------------------------------------------------------------------------

Circle::Circle(std::int32_t sub, POINT first, const MeasureSettings& s) : Shape(10), subKind(sub) {
  // Both points start on the click, so the radius is zero until the second one follows the mouse
  // through DragNewPoint. From kCircle3 on, AddPoint works by the count, which therefore has to
  // start at 2.
  pts[0] = pts[1] = first;
  if (sub >= kCircle3) pointCount = 2;
  const std::string p = Prefix(sub);
  penOn = 1;
  pen = DefaultPen(s, p, kCirclePen);
  labelMix = DefaultLabelMix(s, p, DefaultMix(sub));
  brush.lbStyle = BS_SOLID;
  // Arcs and hollowness read no fill settings; FillPropRows shows no fill rows for them and
  // ApplyProperty takes no fill edits either.
  if (sub != kArc && sub != kHollowness) {
    fillOn = s.Drawing(p + "_bBrush", 0) ? 1 : 0;
    brush.lbColor = COLORREF(s.Drawing(p + "_logbrush.lbColor", kFill));
  }
  // Bit 1 asks for the diameter line and bit 2 for the centre cross; DrawCommon reads both, and
  // property ids 29 and 30 switch them.
  if (sub <= kCircle3) circleFlags = (s.circleDiameterLine ? 1u : 0u) | (s.circleCentreCross ? 2u : 0u);
}

Circle::~Circle() { ReleaseShapeFromTools(this); }

// Turns the number of a drawing tool into a sub-kind. The numbers do not run in step with the
// sub-kinds: 21 is the pair through three points each and 22 the pair by centre and rim. Any other
// mode gives -1, which must not be used as a sub-kind.
int Circle::SubKindOfDrawMode(int m) {
  switch (m) {
    case 12: return kArc;
    case 13: return kCircle1;
    case 14: return kCircle2;
    case 15: return kCircle3;
    case 16: return kAnnulus;
    case 17: return kAnnulus3;
    case 21: return kTwoCircle3;
    case 22: return kTwoCircle1;
    case 35: return kHollowness;
    default: return -1;
  }
}

std::int32_t Circle::GetMeasureType() const {
  // Indexed by subKind, so the entries have to stay in the order of the sub-kind values, as in
  // GetDrawMode. A new sub-kind needs an entry in both tables and a wider range test.
  static const std::int32_t kTypes[9] = {kMeasureCircle,     kMeasureCircle,           kMeasureCircle,
                                         kMeasureArc,        kMeasureAnnulus,          kMeasureTwoCircles,
                                         kMeasureTwoCircles, kMeasureCircleHollowness, kMeasureAnnulus};
  return subKind >= 0 && subKind < 9 ? kTypes[subKind] : kMeasureNone;
}

std::int32_t Circle::GetDrawMode() const {
  static const std::int32_t kModes[9] = {kDrawCircleCentre, kDrawCircle2,          kDrawCircle3,
                                         kDrawArc,          kDrawAnnulus,          kDrawTwoCirclesCentre,
                                         kDrawTwoCircles3,  kDrawCircleHollowness, kDrawAnnulus3};
  return subKind >= 0 && subKind < 9 ? kModes[subKind] : kDrawNone;
}

COLORREF Circle::DefaultPenColour() const {
  return COLORREF(Settings().Drawing(std::string(Prefix(subKind)) + "_logpen.lopnColor", kCirclePen));
}
COLORREF Circle::DefaultFillColour() const {
  return COLORREF(Settings().Drawing(std::string(Prefix(subKind)) + "_logbrush.lbColor", kFill));
}

// ---- geometry -----------------------------------------------------------------------------------

bool Circle::GetCircle(PointD& c, double& r) const {
  // The same two points mean different circles: (0,0) and (10,0) give kCircle1 the centre (0,0)
  // and radius 10, and kCircle2, whose points end a diameter, the centre (5,0) and radius 5. These
  // two need no count, as the constructor fills both points. A circle through three points or an
  // arc fails until the third point is there and off the line of the others.
  switch (subKind) {
    case kCircle1: c = {double(pts[0].x), double(pts[0].y)}, r = Dist(pts[0], pts[1]); return true;
    case kCircle2:
      c = {(pts[0].x + pts[1].x) * 0.5, (pts[0].y + pts[1].y) * 0.5}, r = Dist(pts[0], pts[1]) / 2;
      return true;
    case kCircle3:
    case kArc: return pointCount == 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r);
    default: return false;
  }
}

// The first circle uses slots 0 and 1 when given by centre and rim, and slots 0 to 2 when given by
// three points.
bool Circle::GetFirstCircle(PointD& c, double& r) const {
  if (subKind == kTwoCircle1 && pointCount > 1)
    return c = {double(pts[0].x), double(pts[0].y)}, r = Dist(pts[0], pts[1]), true;
  if ((subKind == kTwoCircle3 || subKind == kHollowness) && pointCount > 2)
    return CircleThrough3Points(pts[0], pts[1], pts[2], c, r);
  return false;
}

// The second circle starts at slot 3 in either form. For kTwoCircle1 slot 2 stays out of use, so a
// count of 4 means that slots 0, 1, 3 and 4 are placed; hence the test for more than 3 although
// slot 4 is read.
bool Circle::GetSecondCircle(PointD& c, double& r) const {
  if (subKind == kTwoCircle1 && pointCount > 3)
    return c = {double(pts[3].x), double(pts[3].y)}, r = Dist(pts[3], pts[4]), true;
  if ((subKind == kTwoCircle3 || subKind == kHollowness) && pointCount > 5)
    return CircleThrough3Points(pts[3], pts[4], pts[5], c, r);
  return false;
}

// Three-point pairs need exactly six points; for kTwoCircle1 the two getters check the count. On
// false the first circle may already have been written to c1 and r1, so callers must not use the
// outputs.
bool Circle::GetBothCircles(PointD& c1, PointD& c2, double& r1, double& r2) const {
  if (subKind != kTwoCircle1 && pointCount != 6) return false;
  return GetFirstCircle(c1, r1) && GetSecondCircle(c2, r2);
}

bool Circle::GetAnnulusCentre(PointD& c) const {
  if (subKind == kAnnulus) return c = {double(pts[0].x), double(pts[0].y)}, true;
  double r;
  if (subKind == kAnnulus3 && pointCount > 2) return CircleThrough3Points(pts[0], pts[1], pts[2], c, r);
  return false;
}

// Radius 1 belongs to the circle placed first, not to the smaller one. Code that needs inner and
// outer has to sort the two, as GetMeanIntensity does.
bool Circle::GetAnnulusRadius1(double& r) const {
  if (subKind == kAnnulus && pointCount > 1) return r = Dist(pts[0], pts[1]), true;
  PointD c;
  if (subKind == kAnnulus3 && pointCount > 2) return CircleThrough3Points(pts[0], pts[1], pts[2], c, r);
  return false;
}

// The second radius comes from a single point: slot 2 when slot 0 is the centre, slot 3 when the
// first three slots define the first circle and its centre must be solved beforehand.
bool Circle::GetAnnulusRadius2(double& r) const {
  if (subKind == kAnnulus && pointCount == 3) return r = Dist(pts[0], pts[2]), true;
  PointD c;
  double r1;
  if (subKind == kAnnulus3 && pointCount > 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r1))
    return r = Dist(c, pts[3]), true;
  return false;
}

// Gives the centre and both radii in placing order, or false while either circle is missing; r1
// may have been written by then.
bool Circle::GetAnnulus(PointD& c, double& r1, double& r2) const {
  if (subKind == kAnnulus) {
    if (!GetAnnulusRadius1(r1) || !GetAnnulusRadius2(r2)) return false;
    return c = {double(pts[0].x), double(pts[0].y)}, true;
  }
  if (subKind == kAnnulus3 && pointCount > 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r1))
    return r2 = Dist(c, pts[3]), true;
  return false;
}

// Orders the ends so that the arc runs from start to end with growing angle and passes the middle
// point. With the centre at (0,0) and points (10,0), (0,10), (-10,0) the angles are 0, pi/2 and
// pi: the middle lies between, so the arc starts at the first point. With (0,-10) in the middle
// its angle is -pi/2, and the arc starts at the third point instead. The start is therefore not
// always the first click.
bool Circle::GetArc(ArcGeometry& a) const {
  if (subKind != kArc || pointCount != 3 || !CircleThrough3Points(pts[0], pts[1], pts[2], a.centre, a.radius))
    return false;
  auto ang = [&](POINT p) { return std::atan2(p.y - a.centre.y, p.x - a.centre.x); };
  const double a0 = ang(pts[0]), a1 = ang(pts[1]), a2 = ang(pts[2]);
  const bool between = a1 > std::min(a0, a2) && a1 < std::max(a0, a2);
  const bool firstSmaller = a0 <= a2;
  // Between: from the smaller angle to the larger; else the other way round.
  const bool startAtP0 = between ? firstSmaller : !firstSmaller;
  a.start = startAtP0 ? pts[0] : pts[2];
  a.end = startAtP0 ? pts[2] : pts[0];
  a.startAngle = startAtP0 ? a0 : a2;
  a.endAngle = startAtP0 ? a2 : a0;
  // When the arc crosses the jump of atan2 from pi to -pi, the end angle is the smaller one and a
  // full turn is added: from pi to 0 the sweep is 2 pi - pi + 0 = pi.
  a.sweep = a.startAngle <= a.endAngle ? a.endAngle - a.startAngle : 2 * M_PI - a.startAngle + a.endAngle;
  if (a0 == a2) a.sweep = 0;
  return true;
}

// ---- values ---------------------------------------------------------------------------------------

bool Circle::GetArea(double& out) const {
  // Areas divide by the square of the pixels per unit. With 2 pixels per unit and annulus radii 10
  // and 6, a filled annulus gives 64 pi / 4, about 50.3, and an unfilled one only its first
  // circle, 100 pi / 4, about 78.5. Pairs of circles give their first circle here; GetAreaPair has
  // both.
  const double u = PixelsPerUnit(*this);
  PointD c;
  double r, r1, r2;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (!GetCircle(c, r)) return false;
      return out = M_PI * r * r / (u * u), true;
    case kAnnulus:
      if (pointCount < 2) return false;
      r1 = Dist(pts[0], pts[1]);
      if (pointCount == 3 && fillOn) {
        r2 = Dist(pts[0], pts[2]);
        return out = std::fabs(r1 * r1 - r2 * r2) * M_PI / (u * u), true;
      }
      return out = M_PI * r1 * r1 / (u * u), true;
    case kAnnulus3:
      if (fillOn && GetAnnulus(c, r1, r2)) return out = std::fabs(r1 * r1 - r2 * r2) * M_PI / (u * u), true;
      if (GetAnnulusRadius1(r1)) return out = M_PI * r1 * r1 / (u * u), true;
      return false;
    case kTwoCircle1:
    case kTwoCircle3:
    case kHollowness:
      if (!GetFirstCircle(c, r)) return false;
      return out = M_PI * r * r / (u * u), true;
    default: return false;
  }
}

// A filled annulus has one ring area, which GetArea returns, so it gives no pair. The areas keep
// the placing order, whichever circle is larger.
bool Circle::GetAreaPair(double out[2]) const {
  const double u = PixelsPerUnit(*this);
  PointD c, c2;
  double r1, r2;
  if (Annuli(subKind)) {
    if (fillOn || !GetAnnulus(c, r1, r2)) return false;
  } else if (TwoCircles(subKind)) {
    if (!GetBothCircles(c, c2, r1, r2)) return false;
  } else {
    return false;
  }
  out[0] = M_PI * r1 * r1 / (u * u), out[1] = M_PI * r2 * r2 / (u * u);
  return true;
}

// The length is the circumference of the only or first circle, and for an arc radius times sweep:
// 10 pixels, a quarter turn and 2 pixels per unit give about 7.85.
bool Circle::GetLength(double& out) const {
  const double u = PixelsPerUnit(*this);
  PointD c;
  double r;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (!GetCircle(c, r)) return false;
      return out = 2 * M_PI * r / u, true;
    case kArc: {
      ArcGeometry a;
      if (!GetArc(a)) return false;
      return out = a.radius * a.sweep / u, true;
    }
    case kAnnulus:
      if (pointCount < 2) return false;
      return out = 2 * M_PI * Dist(pts[0], pts[1]) / u, true;
    case kAnnulus3:
      if (pointCount < 3 || !GetAnnulusRadius1(r)) return false;
      return out = 2 * M_PI * r / u, true;
    case kTwoCircle1:
    case kTwoCircle3:
    case kHollowness:
      if (!GetFirstCircle(c, r)) return false;
      return out = 2 * M_PI * r / u, true;
    default: return false;
  }
}

// The circumference of the second circle. Sub-kinds with a single circle return false, which
// callers use to show one value instead of two.
bool Circle::GetLength2(double& out) const {
  const double u = PixelsPerUnit(*this);
  PointD c;
  double r;
  switch (subKind) {
    case kAnnulus:
    case kAnnulus3:
      if (!GetAnnulusRadius2(r)) return false;
      return out = 2 * M_PI * r / u, true;
    case kTwoCircle1:
    case kTwoCircle3:
    case kHollowness:
      if (!GetSecondCircle(c, r)) return false;
      return out = 2 * M_PI * r / u, true;
    default: return false;
  }
}

// The opening of an arc, or the slant of the line joining two centres, in radians. Hollowness has
// no angle and returns false.
bool Circle::GetAngle(double& out) const {
  if (subKind == kArc) {
    ArcGeometry a;
    if (!GetArc(a)) return false;
    return out = a.sweep, true;
  }
  // Turns the image angle, where y grows downwards, into one from 0 up to pi that does not depend
  // on which centre came first. For (10,0) and (0,10) atan2 gives -pi/4, in the other order 3
  // pi/4, and both fold to pi/4.
  auto fold = [](double a) { return a > 0 ? M_PI - a : -a; };
  if (subKind == kTwoCircle1) {
    if (pointCount < 4) return false;
    // A level line is answered here because fold would turn an angle of 0 into minus zero.
    if (pts[0].y == pts[3].y) return out = 0, true;
    return out = fold(std::atan2(double(pts[0].y) - pts[3].y, double(pts[0].x) - pts[3].x)), true;
  }
  if (subKind == kTwoCircle3) {
    PointD c1, c2;
    double r1, r2;
    if (!GetBothCircles(c1, c2, r1, r2)) return false;
    if (c1.x == c2.x) return out = M_PI / 2, true;
    if (c1.y == c2.y) return out = 0, true;
    return out = fold(std::atan2(c1.y - c2.y, c1.x - c2.x)), true;
  }
  return false;
}

// The start and end of an arc; the two centres (the first point of each circle) of two circles.
bool Circle::EndPoint(bool second, PointD& out) const {
  const double u = PixelsPerUnit(*this);
  if (subKind == kArc) {
    ArcGeometry a;
    if (!GetArc(a)) return false;
    const POINT p = second ? a.end : a.start;
    return out = {p.x / u, p.y / u}, true;
  }
  // The first centre is known from two points on, the second from four, where it sits in slot 3.
  if (subKind == kTwoCircle1 && pointCount >= (second ? 4 : 2)) {
    const POINT p = pts[second ? 3 : 0];
    return out = {p.x / u, p.y / u}, true;
  }
  PointD c;
  double r;
  if (subKind == kTwoCircle3 && (second ? pointCount == 6 : pointCount >= 3) &&
      (second ? GetSecondCircle(c, r) : GetFirstCircle(c, r)))
    return out = {c.x / u, c.y / u}, true;
  return false;
}

bool Circle::GetPoint1(PointD& out) const { return EndPoint(false, out); }
bool Circle::GetPoint2(PointD& out) const { return EndPoint(true, out); }

// The comparison relies on the single circles and the arc having the lowest sub-kind values. Pairs
// of circles have no one centre and return false; GetCentres serves them.
bool Circle::GetCentre(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  PointD c;
  double r;
  if (subKind <= kArc) {
    if (!GetCircle(c, r)) return false;
  } else if (Annuli(subKind)) {
    if (!GetAnnulusCentre(c)) return false;
  } else {
    return false;
  }
  out = {c.x / u, c.y / u};
  return true;
}

bool Circle::GetCentres(PointD& a, PointD& b) const {
  if (!TwoCircles(subKind)) return false;
  const double u = PixelsPerUnit(*this);
  PointD c1, c2;
  double r1, r2;
  if (!GetFirstCircle(c1, r1) || !GetSecondCircle(c2, r2)) return false;
  a = {c1.x / u, c1.y / u}, b = {c2.x / u, c2.y / u};
  return true;
}

// For shapes with two circles this is the radius placed first, available before the second circle
// exists. FillPropRows falls back on it while GetRadiusPair still fails.
bool Circle::GetRadius(double& out) const {
  const double u = PixelsPerUnit(*this);
  PointD c;
  double r;
  if (subKind <= kArc) {
    if (!GetCircle(c, r)) return false;
  } else if (Annuli(subKind)) {
    if (!GetAnnulusRadius1(r)) return false;
  } else if (!GetFirstCircle(c, r)) {
    return false;
  }
  out = r / u;
  return true;
}

// Unlike GetAreaPair this also answers for a filled annulus, since both radii stay meaningful when
// the area is that of the ring.
bool Circle::GetRadiusPair(double out[2]) const {
  const double u = PixelsPerUnit(*this);
  PointD c, c2;
  double r1, r2;
  if (Annuli(subKind)) {
    if (!GetAnnulus(c, r1, r2)) return false;
  } else if (TwoCircles(subKind)) {
    if (!GetBothCircles(c, c2, r1, r2)) return false;
  } else {
    return false;
  }
  out[0] = r1 / u, out[1] = r2 / u;
  return true;
}

// Both differences are brought to units before the root: centres 30 and 40 pixels apart at 10
// pixels per unit give 3 and 4, so a distance of 5.
bool Circle::GetDistance(double& out) const {
  if (subKind != kTwoCircle1 && subKind != kTwoCircle3) return false;
  PointD c1, c2;
  double r1, r2;
  if (!GetBothCircles(c1, c2, r1, r2)) return false;
  const double u = PixelsPerUnit(*this), dx = (c1.x - c2.x) / u, dy = (c1.y - c2.y) / u;
  out = std::sqrt(dy * dy + dx * dx);
  return true;
}

// The negative inner radius tells MeanInRing that there is no hole.
bool Circle::MeanInDisc(double& out, PointD c, double r) const { return MeanInRing(out, c, -1, r); }

bool Circle::MeanInRing(double& out, PointD c, double rIn, double rOut) const {
  if (!layer || !finished) return false;
  // The scan leaves the box's right and bottom out: the box ends one past the last pixel the
  // distance test can take, so the disc is whole on every side (a ramp reads its centre).
  const RECT box{SaturatedPixel(c.x - rOut), SaturatedPixel(c.y - rOut), SaturatedPixel(c.x + rOut + 1.0),
                 SaturatedPixel(c.y + rOut + 1.0)};
  // Squared limits spare a square root for each pixel. Without a hole the lower limit is -1, below
  // any squared distance, so the centre pixel always passes. Pixels exactly on either radius are
  // counted.
  const double in2 = rIn < 0 ? -1 : rIn * rIn, out2 = rOut * rOut;
  return MeanOverRegion(
      layer->Image(), box,
      [&](int x, int y) {
        const double d2 = (y - c.y) * (y - c.y) + (x - c.x) * (x - c.x);
        return d2 <= out2 && d2 >= in2;
      },
      out);
}

// A filled annulus is averaged over its ring, and the radii are sorted because the circle placed
// second may be the inner one. An unfilled annulus and the pairs use the disc of their first
// circle.
bool Circle::GetMeanIntensity(double& out) const {
  PointD c;
  double r, r1, r2;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3: return GetCircle(c, r) && MeanInDisc(out, c, r);
    case kTwoCircle1:
    case kTwoCircle3: return GetFirstCircle(c, r) && MeanInDisc(out, c, r);
    case kAnnulus:
    case kAnnulus3:
      if (fillOn && GetAnnulus(c, r1, r2)) return MeanInRing(out, c, std::min(r1, r2), std::max(r1, r2));
      return GetAnnulusCentre(c) && GetAnnulusRadius1(r1) && MeanInDisc(out, c, r1);
    default: return false;
  }
}

// The mean of the second disc. A filled annulus refuses, since its single ring mean already comes
// from GetMeanIntensity.
bool Circle::GetMeanIntensity2(double& out) const {
  PointD c;
  double r;
  switch (subKind) {
    case kTwoCircle1:
      if (pointCount < 4) return false;
      return GetSecondCircle(c, r) && MeanInDisc(out, c, r);
    case kTwoCircle3:
      if (pointCount != 6) return false;
      return GetSecondCircle(c, r) && MeanInDisc(out, c, r);
    case kAnnulus:
    case kAnnulus3:
      if (fillOn) return false;
      return GetAnnulusCentre(c) && GetAnnulusRadius2(r) && MeanInDisc(out, c, r);
    default: return false;
  }
}

// The type is set to -1 first and stays so when the geometry is incomplete, so a caller can tell
// from it that the descriptor holds nothing usable.
void Circle::GetDescriptor(ShapeDescriptor& d) const {
  d.measureType = -1;
  PointD c, c2;
  double r, r1, r2;
  // The base class fills the descriptor first and the type is set afterwards, so that the number
  // given here is the one that remains.
  auto named = [&](int type) {
    Shape::GetDescriptor(d);
    d.measureType = type;
  };
  // Centres worked out from three points have fractions and are brought to whole pixels for the
  // descriptor, whereas a single circle passes its centre on with the fraction.
  auto trunc = [](PointD p) { return PointD{double(SaturatedPixel(p.x)), double(SaturatedPixel(p.y))}; };
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (!GetCircle(c, r)) return;
      named(10);
      d.numbers = {c.x, c.y, r};
      break;
    case kArc:
      if (pointCount != 3) return;
      named(11);
      for (int i = 0; i < 3; ++i) d.points.push_back({double(pts[i].x), double(pts[i].y)});
      break;
    case kAnnulus:
      if (!GetAnnulusRadius1(r1) || !GetAnnulusRadius2(r2)) return;
      named(12);
      d.points = {{double(pts[0].x), double(pts[0].y)}};
      d.numbers = {r2};
      break;
    case kAnnulus3:
      if (pointCount < 4 || !GetAnnulus(c, r1, r2)) return;
      named(12);
      d.points = {trunc(c)};
      d.numbers = {r2};
      break;
    case kTwoCircle1:
    case kTwoCircle3:
    case kHollowness:
      if (!GetBothCircles(c, c2, r1, r2)) return;
      named(subKind == kHollowness ? 21 : 13);
      d.points = {trunc(c), trunc(c2)};
      d.numbers = {r2};
      break;
    default: break;
  }
}

// ---- points ---------------------------------------------------------------------------------------

POINT* Circle::OrderPoint(int i) {
  // Turns a position in click order into a slot. For kTwoCircle1 the third point, i = 2, is slot
  // 3, because slot 2 is skipped; the other sub-kinds map straight through. An index outside the
  // range gives null, which callers have to test.
  if (i < 0 || i > 5) return nullptr;
  if (subKind == kTwoCircle1) {
    static const int kOrder[4] = {0, 1, 3, 4};
    return i < 4 ? &pts[kOrder[i]] : nullptr;
  }
  return &pts[i];
}

// Copies the placed points, closed up and in click order, and returns how many there are; out must
// have room for six. kCircle1 and kCircle2 always give two, whatever the count says.
int Circle::PlacedPoints(POINT out[6]) const {
  const int pc = std::clamp(pointCount, 0, 6);
  int n = 0;
  switch (subKind) {
    case kCircle1:
    case kCircle2: out[n++] = pts[0], out[n++] = pts[1]; break;
    case kTwoCircle1:
      for (int i = 0; i < std::min(pc, 4); ++i) out[n++] = *const_cast<Circle*>(this)->OrderPoint(i);
      break;
    default:
      for (int i = 0; i < pc; ++i) out[n++] = pts[i];
      break;
  }
  return n;
}

// Applies Shift and Control to point i, counted in click order. The points before it must already
// be fixed, as they serve as the reference.
POINT Circle::Constrain(int i, POINT click, unsigned flags, bool drag) const {
  const POINT* p = pts;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
      // Two-click circles are constrained only while dragging, and Control is asked before Shift
      // here, so with both keys held the point stays level with the first one; for the other
      // sub-kinds Shift wins.
      if (!drag) return click;
      if (flags & kKeyControl) return {click.x, p[0].y};
      if (flags & kKeyShift) return {p[0].x, click.y};
      return click;
    case kCircle3:
    case kArc:
    case kAnnulus:
    case kAnnulus3:
    case kTwoCircle3:
    case kHollowness:
      if (i == 1) return VerticalOrHorizontal(click, p[0], flags);
      if (i == 2) {
        // For a circle through three points this puts a right angle at the second point, which
        // makes the first and third the ends of a diameter. With (0,0), (10,0) and a click at
        // (13,6) the point becomes (10,6) and the centre (5,3).
        if (flags & kKeyShift) return Perpendicular(p[0], p[1], click);
        // Keeps the second rim point on the line through the centre and the first rim point, so
        // that both radii are measured in one direction.
        if (subKind == kAnnulus && (flags & kKeyControl)) return OnLine(p[0], p[1], click);
        return click;
      }
      if (i == 4 && (subKind == kTwoCircle3 || subKind == kHollowness)) return VerticalOrHorizontal(click, p[3], flags);
      if (i == 5 && (flags & kKeyShift)) return Perpendicular(p[3], p[4], click);
      return click;
    case kTwoCircle1:
      if (i == 1) return VerticalOrHorizontal(click, p[0], flags);
      // Index 3 is the rim of the second circle, kept in slot 4; its reference is that circle's
      // centre in slot 3.
      if (i == 3) return VerticalOrHorizontal(click, p[3], flags);
      return click;
    default: return click;
  }
}

// Each click settles the floating point under the constraint and opens the next one at the click,
// raising the count. True means that more points follow, false that nothing was added and the
// shape has all it takes. kCircle1 and kCircle2 always return false: their second point is placed
// by DragNewPoint alone.
bool Circle::AddPoint(POINT click, unsigned flags) {
  const int pc = pointCount;
  switch (subKind) {
    case kCircle3:
    case kArc:
    case kAnnulus:
      if (pc == 2) return pts[1] = Constrain(1, click, flags, false), pts[2] = click, pointCount = 3, true;
      if (pc == 3) pts[2] = Constrain(2, click, flags, false);
      return false;
    case kAnnulus3:
      if (pc == 2) return pts[1] = Constrain(1, click, flags, false), pts[2] = click, pointCount = 3, true;
      if (pc == 3) return pts[2] = Constrain(2, click, flags, false), pts[3] = pts[2], pointCount = 4, true;
      return false;
    case kTwoCircle1:
      // Count 3 adds the second centre in slot 3, parked on the rim point until the mouse moves.
      // The next click fixes that centre, places the rim in slot 4 on it and raises the count to
      // 4; the last click only settles slot 4.
      if (pc == 2) return pts[1] = Constrain(1, click, flags, false), pts[3] = pts[1], pointCount = 3, true;
      if (pc == 3) return pts[3] = click, pts[4] = click, pointCount = 4, true;
      if (pc == 4) pts[4] = Constrain(3, click, flags, false);
      return false;
    case kTwoCircle3:
    case kHollowness:
      switch (pc) {
        case 2: return pts[1] = Constrain(1, click, flags, false), pts[2] = click, pointCount = 3, true;
        case 3: return pts[2] = Constrain(2, click, flags, false), pts[3] = pts[2], pointCount = 4, true;
        // The fourth click starts the second circle, so it is taken without a constraint; there is
        // no earlier point of that circle to refer to.
        case 4: return pts[3] = click, pts[4] = click, pointCount = 5, true;
        case 5: return pts[4] = Constrain(4, click, flags, false), pts[5] = pts[4], pointCount = 6, true;
        case 6: pts[5] = Constrain(5, click, flags, false); return false;
        default: return false;
      }
    default: return false;
  }
}

// The floating point is the last in click order, and OrderPoint finds its slot: with kTwoCircle1
// and a count of 4, index 3 leads to slot 4. A mouse move that the constraint maps to the same
// pixel causes no redraw.
void Circle::DragNewPoint(POINT click, unsigned flags) {
  POINT* target = nullptr;
  int index = 1;
  if (subKind == kCircle1 || subKind == kCircle2) {
    target = &pts[1];
  } else {
    index = pointCount - 1;
    target = OrderPoint(index);
  }
  if (!target) return;
  const POINT p = Constrain(index, click, flags, true);
  // Only the two-click circles honour a forced update, which redraws them even when the point has
  // not changed.
  const bool force = (subKind == kCircle1 || subKind == kCircle2) && (flags & kForceUpdate);
  if (p == *target && !force) return;
  // Called while the point still has its old value, so the area is that of the old outline.
  Invalidate();
  *target = p;
  RefreshViews(QuickRefresh(flags));
}

// ---- handles --------------------------------------------------------------------------------------

int Circle::GetHandleCount() const {
  // Adds a handle for a centre that is computed rather than placed, once the circle can be solved.
  // Three points on one line therefore give kCircle3 three handles, and otherwise four.
  PointD c;
  double r;
  const int pc = std::clamp(pointCount, 0, 6);
  switch (subKind) {
    case kCircle1: return 2;
    case kCircle2: return 3;
    case kCircle3: return GetCircle(c, r) ? 4 : pc;
    case kArc:
    case kAnnulus: return pc;
    case kAnnulus3: return pc > 2 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r) ? pc + 1 : pc;
    case kTwoCircle1: return std::min(pc, 4);
    case kTwoCircle3:
    case kHollowness: {
      // The handles of the first circle come before those of the second, four each when solved, so
      // eight in all. If the first three points lie on one line there are seven. HandlePoint
      // splits the numbers by the same rule, and the two must change together.
      const int first = GetFirstCircle(c, r) ? 4 : std::min(pc, 3);
      const int second = GetSecondCircle(c, r) ? 4 : std::max(pc - 3, 0);
      return first + second;
    }
    default: return 0;
  }
}

// centre: 0 a point handle, 1 moves the object, 2 moves the first circle, 3 the second.
const POINT* Circle::HandlePoint(int n, int* centre) const { return const_cast<Circle*>(this)->HandlePoint(n, centre); }

// Returns the stored point behind handle n, counted from 1, or null with centre above 0 when the
// handle is a computed centre. A placed centre gives both a pointer and a centre value, so
// MoveHandle has to look at centre first, or dragging it would change the radius instead of moving
// the circle.
POINT* Circle::HandlePoint(int n, int* centre) {
  *centre = -1;  // no such handle
  if (n < 1 || n > GetHandleCount()) {
    // ANNULUS3 while its third point is placed: handle 4 is P3, the centre 5.
    if (!(subKind == kAnnulus3 && n == 5 && pointCount == 3)) return nullptr;
  }
  PointD c;
  double r;
  switch (subKind) {
    case kCircle1: *centre = n == 1 ? 1 : 0; return &pts[n - 1];
    case kCircle2:
    case kCircle3:
      if (n == (subKind == kCircle2 ? 3 : 4)) return *centre = 1, nullptr;
      *centre = 0;
      return &pts[n - 1];
    case kArc:
    case kAnnulus: *centre = subKind == kAnnulus && n == 1 ? 1 : 0; return &pts[n - 1];
    case kAnnulus3:
      if (n == 5) return *centre = 1, nullptr;
      *centre = 0;
      return &pts[n - 1];
    case kTwoCircle1: *centre = n == 1 ? 2 : n == 3 ? 3 : 0; return OrderPoint(n - 1);
    case kTwoCircle3:
    case kHollowness: {
      const bool hasFirst = GetFirstCircle(c, r);
      // With the first circle solved, handle 4 is its centre and handle 5 gives k = 1, slot 3.
      // Unsolved, the first circle has three handles and slot 3 is already handle 4.
      const int first = hasFirst ? 4 : std::min(std::clamp(pointCount, 0, 6), 3);
      if (n <= first) {
        if (hasFirst && n == 4) return *centre = 2, nullptr;
        *centre = 0;
        return &pts[n - 1];
      }
      const int k = n - first;
      if (k == 4) return *centre = 3, nullptr;
      *centre = 0;
      return &pts[2 + k];
    }
    default: return nullptr;
  }
}

void Circle::GetHandlePos(int n, PointD& out) const {
  int centre;
  const POINT* p = HandlePoint(n, &centre);
  // This position stays when there is no such handle or its circle cannot be solved.
  out = {-1, -1};
  if (p) return void(out = {double(p->x), double(p->y)});
  PointD c;
  double r;
  if (centre == 1) {
    if (subKind == kAnnulus3 ? GetAnnulusCentre(c) : GetCircle(c, r)) out = c;
  } else if (centre == 2) {
    if (GetFirstCircle(c, r)) out = c;
  } else if (centre == 3) {
    if (GetSecondCircle(c, r)) out = c;
  }
}

// Handles that move a circle as a whole get a cursor of their own; a number without a handle gets
// the same one as a point handle.
Cursor Circle::GetHandleCursor(int n) const {
  int centre;
  HandlePoint(n, &centre);
  return centre > 0 ? Cursor::Res194 : Cursor::SizeAll;
}

// ---- hit tests -------------------------------------------------------------------------------------

namespace {
// The hit tests shared by HitTestOutline and HitTestPart, for one shape and one tolerance t in
// image pixels. A filled circle is hit anywhere in its disc, an empty one only within t of its
// rim.
struct Ring {
  const Circle& s;
  double t;
  bool Near(PointD c, double r, POINT p) const { return std::fabs(Dist(c, p) - r) < t; }
  bool In(PointD c, double r, POINT p) const {
    const double dx = p.x - c.x, dy = p.y - c.y;
    return dx * dx + dy * dy <= r * r;
  }
  bool Hit(PointD c, double r, POINT p) const { return s.fillOn ? In(c, r, p) : Near(c, r, p); }
  // Used while a circle cannot be solved yet and its points are shown as a line. A count below 2,
  // even a negative one, has no segment and returns false; callers rely on that when they pass the
  // count less 3.
  bool Polyline(const POINT* pts, int n, POINT p) const {
    for (int i = 0; i + 1 < n; ++i)
      if (s.PointNearSegment(RECT{pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y}, p)) return true;
    return false;
  }
};
}  // namespace

bool Circle::HitTestOutline(POINT p) const {
  if (!Inside(p, NormRect(ImageRect()))) return false;
  // The tolerance is 4 pixels at 96 dpi, scaled to the screen, taken back to image pixels and
  // never below half the pen width. At 144 dpi and a zoom of 2 that is 6 / 2 = 3 image pixels; a
  // pen 10 wide raises it to 5.
  const double t = std::max(MulDiv(4, ScreenDpi(), 96) * double(ZoomDen()) / ZoomNum(), double(pen.lopnWidth.x / 2));
  const Ring ring{*this, t};
  const int pc = std::clamp(pointCount, 0, 6);
  PointD c, c2;
  double r, r1, r2;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (GetCircle(c, r)) return ring.Hit(c, r, p);
      return ring.Polyline(pts, pc, p);
    case kArc: {
      ArcGeometry a;
      if (!GetArc(a)) return ring.Polyline(pts, pc, p);
      if (!ring.Near(a.centre, a.radius, p)) return false;
      const double ang = std::atan2(p.y - a.centre.y, p.x - a.centre.x);
      // An arc across the jump from pi to -pi has its start above its end, and there either side
      // of the jump counts. From 3.0 to -3.0 the angles 3.1 and -3.1 hit, while 0 misses.
      if (a.startAngle < a.endAngle) return ang >= a.startAngle && ang <= a.endAngle;
      return ang >= a.startAngle || ang <= a.endAngle;
    }
    case kAnnulus: {
      const PointD c0{double(pts[0].x), double(pts[0].y)};
      r1 = pc < 2 ? 0 : Dist(pts[0], pts[1]);
      const double d = Dist(c0, p);
      if (GetAnnulusRadius2(r2)) {
        // A filled ring is hit between its radii, whichever was placed first, and its hole is not.
        // Here the tolerance plays no part.
        if (fillOn) return d >= std::min(r1, r2) && d <= std::max(r1, r2);
        if (ring.Near(c0, r2, p)) return true;
      }
      return std::fabs(d - r1) < t;
    }
    case kAnnulus3:
      if (GetAnnulus(c, r1, r2)) {
        const double d = Dist(c, p);
        if (fillOn) return d >= std::min(r1, r2) && d <= std::max(r1, r2);
        return ring.Near(c, r1, p) || ring.Near(c, r2, p);
      }
      if (pc >= 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r)) return ring.Near(c, r, p);
      return false;
    case kTwoCircle3:
    case kHollowness: {
      const bool first = GetFirstCircle(c, r1), second = GetSecondCircle(c2, r2);
      // A circle that cannot be solved is tested as the line DrawCommon draws in its place. The
      // second call may get a negative count, which Polyline answers with false.
      if (first ? ring.Hit(c, r1, p) : ring.Polyline(pts, std::min(pc, 3), p)) return true;
      if (second ? ring.Hit(c2, r2, p) : ring.Polyline(pts + 3, std::min(pc - 3, 3), p)) return true;
      return first && second && PointNearSegmentD(c, c2, p);
    }
    case kTwoCircle1: {
      const bool first = GetFirstCircle(c, r1), second = GetSecondCircle(c2, r2);
      if (first && ring.Hit(c, r1, p)) return true;
      if (second && ring.Hit(c2, r2, p)) return true;
      const POINT line[2] = {pts[0], pts[3]};
      return first && second && ring.Polyline(line, 2, p);
    }
    default: return false;
  }
}

// Tells which circle of a pair lies under the point: 0 the first, 1 the second, -1 neither or a
// shape without a pair. Where both are hit the first wins. The numbers match the part argument of
// MovePart.
int Circle::HitTestPart(POINT p) const {
  const double t = std::max(MulDiv(4, ScreenDpi(), 96) * double(ZoomDen()) / ZoomNum(), double(pen.lopnWidth.x / 2));
  const Ring ring{*this, t};
  const int pc = std::clamp(pointCount, 0, 6);
  PointD c;
  double r;
  if (subKind == kTwoCircle3 || subKind == kHollowness) {
    if (GetFirstCircle(c, r) ? ring.Hit(c, r, p) : ring.Polyline(pts, std::min(pc, 3), p)) return 0;
    if (GetSecondCircle(c, r) ? ring.Hit(c, r, p) : ring.Polyline(pts + 3, std::min(pc - 3, 3), p)) return 1;
    return -1;
  }
  if (subKind == kTwoCircle1) {
    if (GetFirstCircle(c, r) && ring.Hit(c, r, p)) return 0;
    if (GetSecondCircle(c, r) && ring.Hit(c, r, p)) return 1;
  }
  return -1;
}

// Tests the defining points, not the outline. A kCircle1 with centre (50,50) and rim point (60,50)
// counts as inside a rectangle from (45,45) to (65,55), although the circle itself reaches from y
// 40 to 60.
bool Circle::IsInsideRect(const RECT& rr) const {
  const RECT r = NormRect(rr);
  const int pc = std::clamp(pointCount, 0, 6);
  std::vector<POINT> list;
  switch (subKind) {
    case kCircle1:
    case kCircle2: list = {pts[0], pts[1]}; break;
    case kTwoCircle1:
      if (pc > 1) list = {pts[0], pts[1]};
      if (pc >= 4) list.insert(list.end(), {pts[3], pts[4]});
      break;
    case kTwoCircle3:
    case kHollowness:
      if (pc > 2) list = {pts[0], pts[1], pts[2]};
      if (pc == 6) list.insert(list.end(), {pts[3], pts[4], pts[5]});
      break;
    case kAnnulus3:
      list.assign(pts, pts + std::min(pc, 3));
      if (pc >= 4) list.push_back(pts[3]);
      break;
    default: list.assign(pts, pts + pc); break;
  }
  return std::all_of(list.begin(), list.end(), [&](POINT p) { return Inside(p, r); });
}

// The second and third labels are tried before the main one, so they win where rectangles overlap.
// An empty rectangle is never hit, and the right and bottom edges do not belong to it. The caller
// may pass null for part.
bool Circle::HitTestLabel(POINT c, int* part) const {
  auto in = [&](const RECT& r) {
    return r.right > r.left && r.bottom > r.top && c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom;
  };
  int which = -1;
  if (in(labelRect2)) which = 1;
  else if (in(labelRect3)) which = 2;
  else if (in(labelRect)) which = 0;
  if (which < 0) return false;
  if (part) *part = which;
  return true;
}

// ---- moving -----------------------------------------------------------------------------------------

bool Circle::ClampOffset(POINT& off) const {
  // The offset may be changed in place, and false means no move. Only placed points are handed
  // over, so a slot not yet in use cannot hold the shape back.
  POINT p[6];
  const std::span<const POINT> placed(p, std::size_t(PlacedPoints(p)));
  return LimitOffsetToImage(off, placed, placed, ImageRect());
}

// Hands over all placed points and, apart from them, the ones that are going to move, for moving
// one circle of a pair.
bool Circle::ClampPartOffset(POINT& off, const POINT* part, int count) const {
  POINT p[6];
  const int n = PlacedPoints(p);
  return LimitOffsetToImage(off, {p, std::size_t(n)}, {part, std::size_t(std::clamp(count, 0, 6))}, ImageRect());
}

// Moves the whole shape. The offset is limited before any point changes, and one common offset for
// all points keeps radii and distances as they are.
void Circle::MoveBy(POINT off, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  const int pc = std::clamp(pointCount, 0, 6);
  auto move = [&](POINT& p) { p.x += off.x, p.y += off.y; };
  switch (subKind) {
    case kCircle1:
    case kCircle2: move(pts[0]), move(pts[1]); break;
    // Slot 2 is left out, as kTwoCircle1 never uses it.
    case kTwoCircle1: move(pts[0]), move(pts[1]), move(pts[3]), move(pts[4]); break;
    case kTwoCircle3:
    case kHollowness:
      for (POINT& p : pts) move(p);
      break;
    case kAnnulus3:
      for (int i = 0; i < std::min(pc, 3); ++i) move(pts[i]);
      if (pc > 3) move(pts[3]);
      break;
    default:
      for (int i = 0; i < pc; ++i) move(pts[i]);
      break;
  }
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

// Moves one circle of a pair and leaves the other, so the distance between them changes. Other
// sub-kinds and part numbers are ignored.
void Circle::MovePart(POINT off, int part, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || !TwoCircles(subKind) || (part != 0 && part != 1)) return;
  const int pc = std::clamp(pointCount, 0, 6);
  POINT* first = part == 0 ? &pts[0] : &pts[3];
  int count;
  if (subKind == kTwoCircle1) {
    // With all four points placed the second circle has 4 - 2 = 2 of them, in slots 3 and 4. A
    // circle without points yet gives zero or less and ends the call below.
    count = part == 0 ? std::min(pc, 2) : pc - 2;
  } else {
    count = part == 0 ? std::min(pc, 3) : pc - 3;
  }
  if (count <= 0 || !ClampPartOffset(off, first, count)) return;
  Invalidate();
  for (int i = 0; i < count; ++i) first[i].x += off.x, first[i].y += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

// Serves the centre handle of the first circle. The offset is limited through ClampOffset with the
// points of both circles, whereas MovePart names its part separately.
void Circle::MoveFirstCircle(POINT off, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  const int n = subKind == kTwoCircle1 ? 2 : 3;
  for (int i = 0; i < n; ++i) pts[i].x += off.x, pts[i].y += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

void Circle::MoveSecondCircle(POINT off, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  const int n = subKind == kTwoCircle1 ? 2 : 3;
  for (int i = 3; i < 3 + n; ++i) pts[i].x += off.x, pts[i].y += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

// A centre handle moves a circle by the way from its present centre to the mouse; any other handle
// sets its point straight to the mouse position.
void Circle::MoveHandle(int n, POINT p, unsigned flags) {
  int centre;
  POINT* target = HandlePoint(n, &centre);
  if (centre < 0) return;
  // Rounded half up on both sides of zero: truncation would leave leftward and upward drags a
  // pixel short of the mouse.
  auto offsetFrom = [&](PointD c) {
    // For a centre at 9.7 and the mouse at 7 this gives floor(-2.7 + 0.5) = -3, where cutting off
    // the fraction after adding 0.5 would give -2.
    return POINT{SaturatedPixel(std::floor(p.x - c.x + 0.5)), SaturatedPixel(std::floor(p.y - c.y + 0.5))};
  };
  PointD c;
  double r;
  if (centre == 1) {
    switch (subKind) {
      case kCircle1:
      case kAnnulus: c = {double(pts[0].x), double(pts[0].y)}; break;
      case kCircle2:
      case kCircle3:
        if (!GetCircle(c, r)) return;
        break;
      case kAnnulus3:
        if (!GetAnnulusCentre(c)) return;
        break;
      default: return;
    }
    return MoveBy(offsetFrom(c), flags);
  }
  if (centre == 2 || centre == 3) {
    if (!(centre == 2 ? GetFirstCircle(c, r) : GetSecondCircle(c, r))) return;
    if (centre == 2) MoveFirstCircle(offsetFrom(c), flags);
    else MoveSecondCircle(offsetFrom(c), flags);
    return;
  }
  if (!target) return;
  const RECT img = NormRect(ImageRect());
  // A single point is held inside the image, edges included. The centre handles have left by now,
  // with the limits of the move methods applied.
  if (layer) p = {std::clamp(p.x, img.left, img.right), std::clamp(p.y, img.top, img.bottom)};
  if (p == *target) return;
  Invalidate();
  *target = p;
  RefreshViews(QuickRefresh(flags));
  Invalidate();
}

// The offset is subtracted, so a positive dx moves the points to the left, as when the origin
// moves right. All six slots shift, placed or not.
void Circle::Offset(int dx, int dy) {
  for (POINT& p : pts) p.x -= dx, p.y -= dy;
}

void Circle::Turn(const PictureTurn& t) {
  for (POINT& p : pts) p = t.point(p);
}

// Copies the base part first and then the fields of this class; a new field has to be added here
// too, or copies lose it. The shape joins the given layer only once complete. The pointer is
// returned in either case, and without a layer the caller holds the only one.
Shape* Circle::Clone(LayerHost* to) const {
  auto* c = new Circle();
  c->CopyFrom(*this);
  c->subKind = subKind;
  std::copy(std::begin(pts), std::end(pts), c->pts);
  c->pointCount = pointCount;
  c->labelOffset2 = labelOffset2, c->labelOffset3 = labelOffset3;
  c->circleFlags = circleFlags;
  if (to) to->AddShape(c);
  return c;
}

// ---- record ---------------------------------------------------------------------------------------

bool Circle::WriteRecord(RecordWriter& out, int ox, int oy) const {
  // The order of fields is the file format and must match ReadRecord, with the count sitting
  // between the two groups of three points. Points are written relative to the given origin, label
  // offsets as they are, since they are already relative.
  Shape::WriteRecord(out, ox, oy);
  out.I32(subKind);
  CopyPointsMinusOrigin(out, pts, ox, oy, 3, false);
  out.I32(pointCount);
  CopyPointsMinusOrigin(out, pts + 3, ox, oy, 3, false);
  out.I32(labelOffset2.x), out.I32(labelOffset2.y);
  out.I32(labelOffset3.x), out.I32(labelOffset3.y);
  out.U32(circleFlags);
  return true;
}

bool Circle::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  auto point = [&](POINT& p) { p.x = in.I32(), p.y = in.I32(); };
  subKind = in.I32();
  point(pts[0]), point(pts[1]), point(pts[2]);
  pointCount = in.I32();
  // Later versions appended fields, and an older record leaves the missing ones at their defaults.
  // After the base part version 1 has 32 bytes, version 2 has 56, version 4 has 72 and version 13
  // has 76. Reading a field the record does not have would take bytes that belong to what follows.
  if (version >= 2) point(pts[3]), point(pts[4]), point(pts[5]);
  if (version >= 4) point(labelOffset2), point(labelOffset3);
  if (version >= 13) circleFlags = in.U32();
  // The sub-kind and count index fixed arrays: a record outside them is damaged.
  if (subKind < 0 || subKind > kAnnulus3 || pointCount < 0 || pointCount > 6) return false;
  // Out-of-range coordinates are refused on reading, before the geometry, which multiplies and
  // adds them, can see them.
  for (const POINT& p : {pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], labelOffset2, labelOffset3})
    if (!InRecordRange(p.x) || !InRecordRange(p.y)) return false;
  return in.ok();
}

// ---- drawing --------------------------------------------------------------------------------------

void Circle::DrawCommon(gfx::Canvas& dc, bool gdi, gfx::SolidBrush* br) {
  // Draws the figure for both roads, everything but the label. GDI coordinates go to whole pixels,
  // while Direct2D keeps fractions for circles and arcs. A figure that cannot be solved yet is
  // shown as a line through its placed points.
  const double n = ZoomNum(), d = ZoomDen();
  const COLORREF penColour = pen.lopnColor;
  const gfx::Pen linePen = gdi ? CreateZoomedPen() : D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), penColour);
  // On the Direct2D road circle outlines are solid whatever the pen style says; the style applies
  // to straight lines and arcs. GDI uses one pen for both.
  const gfx::Pen outlinePen = gdi ? linePen : D2DStroke(PS_SOLID, GetZoomedPenWidth(), penColour);
  const gfx::Brush fill = fillOn ? gfx::Brush::Solid(brush.lbColor) : gfx::Brush::Null();
  auto box = [&](PointD c, double r) -> gfx::RectF {
    if (gdi)
      return {float(SaturatedPixel((c.x - r) * n / d)), float(SaturatedPixel((c.y - r) * n / d)),
              float(SaturatedPixel((c.x + r) * n / d)), float(SaturatedPixel((c.y + r) * n / d))};
    const float zx = float(c.x * n / d), zy = float(c.y * n / d), zr = float(r * n / d);
    return {zx - zr, zy - zr, zx + zr, zy + zr};
  };
  auto zp = [&](PointD p) {
    return gdi ? gfx::PointF{float(SaturatedPixel(p.x * n / d)), float(SaturatedPixel(p.y * n / d))}
               : gfx::PointF{float(p.x * n / d), float(p.y * n / d)};
  };
  auto circle = [&](PointD c, double r, bool filled) {
    if (filled && fillOn) {
      // GDI fills and outlines in one call. Direct2D fills without a pen first and then falls
      // through to the outline, which so lies on top of the fill.
      if (gdi) return dc.DrawEllipse(box(c, r), outlinePen, fill);
      dc.DrawEllipse(box(c, r), gfx::Pen::Null(), fill);
    }
    dc.DrawEllipse(box(c, r), outlinePen, gfx::Brush::Null());
  };
  auto polyline = [&](const POINT* p, int count) {
    if (count < 2) return;
    if (gdi) {
      for (int i = 0; i + 1 < count; ++i)
        dc.DrawLine({float(Zoom(p[i].x)), float(Zoom(p[i].y))}, {float(Zoom(p[i + 1].x)), float(Zoom(p[i + 1].y))},
                    linePen);
      return;
    }
    // The first point in floating point, the following ones truncated in integers.
    gfx::PointF prev{float(p[0].x * n / d), float(p[0].y * n / d)};
    for (int i = 1; i < count; ++i) {
      const gfx::PointF next{float(LONG(std::int64_t(p[i].x) * ZoomNum() / ZoomDen())),
                             float(LONG(std::int64_t(p[i].y) * ZoomNum() / ZoomDen()))};
      dc.DrawLine(prev, next, linePen);
      prev = next;
    }
  };
  auto line = [&](PointD a, PointD b) { dc.DrawLine(zp(a), zp(b), linePen); };
  auto toD = [](POINT p) { return PointD{double(p.x), double(p.y)}; };
  const int pc = std::clamp(pointCount, 0, 6);
  PointD c, c2;
  double r, r1, r2;
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (!GetCircle(c, r)) {
        polyline(pts, subKind == kCircle3 ? pc : 2);
        break;
      }
      circle(c, r, true);
      if (circleFlags & 2) {
        const gfx::Pen cross = gdi ? CreateShapePen(LOGPEN{PS_SOLID, {0, 0}, penColour})
                                   : gfx::Pen::Geometric(1.0f, penColour);
        // The centre is zoomed but the arm length m is added afterwards, so the cross keeps its
        // size on screen at any zoom.
        const double x = c.x * n / d, y = c.y * n / d, m = HandleHalfSize();
        dc.DrawLine({float(SaturatedPixel(x - m)), float(SaturatedPixel(y))},
                    {float(SaturatedPixel(x + m + 1)), float(SaturatedPixel(y))}, cross);
        dc.DrawLine({float(SaturatedPixel(x)), float(SaturatedPixel(y - m))},
                    {float(SaturatedPixel(x)), float(SaturatedPixel(y + m + 1))}, cross);
      }
      if (circleFlags & 1) {
        // The stored point is mirrored at the centre to get the other end of the diameter: centre
        // (10,10) and rim point (14,13) give (6,7). For kCircle2 the two points are the ends
        // already.
        if (subKind == kCircle1) line({2.0 * pts[0].x - pts[1].x, 2.0 * pts[0].y - pts[1].y}, toD(pts[1]));
        else if (subKind == kCircle2) line(toD(pts[0]), toD(pts[1]));
        else line({2 * c.x - pts[2].x, 2 * c.y - pts[2].y}, toD(pts[2]));
      }
      break;
    case kArc: {
      ArcGeometry a;
      if (!GetArc(a)) {
        polyline(pts, pc);
        break;
      }
      if (gdi) {
        dc.DrawArc(box(a.centre, a.radius), zp(toD(a.start)), zp(toD(a.end)), true, linePen);
      } else {
        gfx::Path path;
        const float zr = float(a.radius * n / d);
        path.MoveTo(zp(toD(a.start)));
        // Two arcs of this radius join the same ends in one direction of travel or the other way
        // about their chord; the last argument picks the longer one when the sweep is over half a
        // turn.
        path.ArcToPoint(zp(toD(a.end)), zr, zr, true, a.sweep > M_PI);
        dc.DrawPath(path, linePen, gfx::Brush::Null());
      }
      break;
    }
    case kTwoCircle3:
    case kHollowness: {
      // Turns false as soon as either circle is missing, so the line between the centres is drawn
      // only when both can be solved.
      bool both = true;
      if (pc < 3) polyline(pts, pc), both = false;
      else if (GetFirstCircle(c, r1)) circle(c, r1, true);
      else polyline(pts, 3), both = false;
      if (pc > 5 && GetSecondCircle(c2, r2)) circle(c2, r2, true);
      else polyline(pts + 3, std::clamp(pc - 3, 0, 3)), both = false;
      if (both && subKind == kTwoCircle3) line(c, c2);
      break;
    }
    case kTwoCircle1:
      if (pc > 1 && GetFirstCircle(c, r1)) circle(c, r1, true);
      if (pc > 3 && GetSecondCircle(c2, r2)) {
        circle(c2, r2, true);
        // Concentric circles have no line between their centres.
        if (!(pts[3] == pts[0])) {
          const POINT l[2] = {pts[0], pts[3]};
          polyline(l, 2);
        }
      }
      break;
    case kAnnulus:
    case kAnnulus3: {
      bool has1 = false, has2 = false;
      if (subKind == kAnnulus) {
        c = toD(pts[0]);
        has1 = GetAnnulusRadius1(r1);
        has2 = GetAnnulusRadius2(r2);
      } else if (pc > 3 && GetAnnulus(c, r1, r2)) {
        has1 = has2 = true;
      } else if (pc >= 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r1)) {
        has1 = true;
      } else if (pc == 2) {
        polyline(pts, 2);
      }
      if (fillOn && has1 && has2) {
        gfx::Path ring;
        // With the odd-even rule the area inside both ellipses counts twice and stays empty, so
        // only the ring is filled and the image shows through the hole.
        ring.oddEven = true;
        ring.AddEllipse(box(c, std::max(r1, r2)));
        ring.AddEllipse(box(c, std::min(r1, r2)));
        // Equal radii leave no ring to fill; the outlines below are still drawn.
        if (r1 != r2) dc.DrawPath(ring, gfx::Pen::Null(), fill);
        circle(c, r2, false);
        circle(c, r1, false);
      } else {
        if (has2) circle(c, r2, false);
        if (has1) circle(c, r1, false);
      }
      break;
    }
    default: break;
  }
  // Leaves the brush in the pen colour for the label that DrawD2D draws next with the same brush.
  if (br) br->Set(penColour);
}

void Circle::DrawGdi(gfx::Canvas& dc, int flag) {
  DrawCommon(dc, true, nullptr);
  DrawLabelGdi(dc, flag);
}

void Circle::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int flag) {
  br.Set(pen.lopnColor);
  DrawCommon(rt, false, &br);
  DrawLabelD2D(rt, br, flag);
}

// ---- labels ---------------------------------------------------------------------------------------

bool Circle::HasLabelValues() const {
  // Looks at the number of points only. Three points on one line pass here, and GetLabelValueText
  // then finds no value and returns false.
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kArc: return true;
    case kAnnulus: return pointCount >= 2;
    case kTwoCircle1: return pointCount >= 4;
    default: return pointCount >= 3;
  }
}

int Circle::GetLabelAnchor(POINT& out) const {
  const double n = ZoomNum(), d = ZoomDen();
  // The label offset is kept in image pixels and added before zooming, so the label holds its
  // place beside the figure at any zoom. In scaledD a centre at x 20.5 with an offset of 10 at
  // zoom 2 lands on 61.
  auto scaled = [&](POINT a) { return POINT{Zoom(a.x + labelOffset.x), Zoom(a.y + labelOffset.y)}; };
  auto scaledD = [&](PointD c) {
    return POINT{SaturatedPixel((labelOffset.x + c.x) * n / d), SaturatedPixel((labelOffset.y + c.y) * n / d)};
  };
  PointD c, c2;
  double r, r1, r2;
  switch (subKind) {
    case kCircle1:
    case kArc:
    case kHollowness: out = scaled(pts[0]); return 4;
    case kCircle2: out = scaled({(pts[0].x + pts[1].x) / 2, (pts[0].y + pts[1].y) / 2}); return 4;
    case kCircle3:
      // While the three points lie on one line there is no centre, and the label goes to their
      // mean position.
      if (GetCircle(c, r)) out = scaledD(c);
      else out = scaled({(pts[0].x + pts[1].x + pts[2].x) / 3, (pts[0].y + pts[1].y + pts[2].y) / 3});
      return 4;
    case kAnnulus: out = scaled(pts[0]); return 1;
    case kAnnulus3:
      if (pointCount >= 3 && CircleThrough3Points(pts[0], pts[1], pts[2], c, r)) out = scaledD(c);
      else out = scaled({0, 0});
      return 1;
    case kTwoCircle1:
    case kTwoCircle3:
      // The label of a pair sits midway between the centres. Until both circles exist only the
      // label offset is used, as for an annulus through three points without a centre.
      if (GetBothCircles(c, c2, r1, r2))
        out = scaled({SaturatedPixel((c.x + c2.x) / 2), SaturatedPixel((c.y + c2.y) / 2)});
      else out = scaled({0, 0});
      return 7;
    default: return 0;
  }
}

void Circle::AnnulusLines(std::u16string& out) const {
  double r1, r2;
  if (!GetAnnulusRadius1(r1)) return;
  // Decides whether each line shows one number or a pair; while the second circle is still missing
  // the lines show the first alone.
  const bool has2 = GetAnnulusRadius2(r2);
  const double u = PixelsPerUnit(*this), u2 = u * u;
  auto value = [&](double a, double b) { return has2 ? FormatPair(a, b) : FormatOne(a); };
  if (labelMix & kLabelArea) {
    std::u16string v;
    // Filled, the label gives the ring as one number: radii 10 and 6 at 1 pixel per unit give 64
    // pi, about 201.06. Unfilled it gives both discs, 314.16 and 113.10.
    if (fillOn) v = FormatOne((has2 ? std::fabs(r1 * r1 - r2 * r2) : r1 * r1) * M_PI / u2);
    else v = value(M_PI * r1 * r1 / u2, M_PI * r2 * r2 / u2);
    AppendLabelLine(out, WithSquaredUnit(v), u"ids_sheet4");
  }
  if (labelMix & kLabelPerimeter)
    AppendLabelLine(out, WithUnit(value(2 * M_PI * r1 / u, 2 * M_PI * r2 / u)), u"ids_perimeter");
  if (labelMix & kLabelDiameter) AppendLabelLine(out, WithUnit(value(2 * r1 / u, 2 * r2 / u)), u"ids_sheet3");
  if (labelMix & kLabelRadius) AppendLabelLine(out, WithUnit(value(r1 / u, r2 / u)), u"ids_radius");
  std::u16string t;
  if ((labelMix & kLabelMean) && const_cast<Circle*>(this)->GetMeanIntensityText(t, true))
    AppendLabelLine(out, t, u"ids_meanintensity");
}

// A line appears when its bit is set in labelMix and its value can be worked out, so an unfinished
// shape simply has fewer lines. The result is false when none is left.
bool Circle::GetLabelValueText(std::u16string& out) const {
  out.clear();
  std::u16string t;
  auto mean = [&] {
    if ((labelMix & kLabelMean) && const_cast<Circle*>(this)->GetMeanIntensityText(t, true))
      AppendLabelLine(out, t, u"ids_meanintensity");
  };
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if ((labelMix & kLabelArea) && GetAreaText(t)) AppendLabelLine(out, WithSquaredUnit(t), u"ids_sheet4");
      if ((labelMix & kLabelPerimeter) && GetLengthText(t)) AppendLabelLine(out, WithUnit(t), u"ids_perimeter");
      if ((labelMix & kLabelDiameter) && GetDiameterText(t)) AppendLabelLine(out, WithUnit(t), u"ids_sheet3");
      if ((labelMix & kLabelRadius) && GetRadiusText(t)) AppendLabelLine(out, WithUnit(t), u"ids_radius");
      mean();
      break;
    case kArc:
      if ((labelMix & kLabelLength) && GetLengthText(t)) AppendLabelLine(out, WithUnit(t), u"ids_sheet5");
      if ((labelMix & kLabelDiameter) && GetDiameterText(t)) AppendLabelLine(out, WithUnit(t), u"ids_sheet3");
      if ((labelMix & kLabelRadius) && GetRadiusText(t)) AppendLabelLine(out, WithUnit(t), u"ids_radius");
      if ((labelMix & kLabelAngle) && GetAngleText(t)) AppendLabelLine(out, t, u"ids_angle");
      break;
    case kTwoCircle1:
    case kTwoCircle3: {
      double v;
      if ((labelMix & kLabelDistance) && GetDistance(v)) AppendLabelLine(out, WithUnit(FormatOne(v)), u"ids_sheet9");
      mean();
      break;
    }
    case kHollowness:
      // Hollowness is a single bare number without a caption, so it returns false at once when its
      // bit is off or the value is missing. The percent sign follows the unit display setting.
      if (!(labelMix >> 17 & 1) || !GetHollownessText(t)) return false;
      if (Settings().unitDisplay) t += u"%";
      out = t;
      break;
    case kAnnulus:
    case kAnnulus3: AnnulusLines(out); break;
    default: break;
  }
  return !out.empty();
}

// ---- rows ---------------------------------------------------------------------------------------------

void Circle::FillPropRows(PropRowList& rows, bool useCache) {
  // Writes the groups of rows the caller asked for. Values that cannot be worked out yet mostly
  // show as NA instead of dropping their row, so the list keeps its form while the shape is being
  // placed.
  auto T = [](const char16_t* k) { return tavrin_string(k); };
  auto numbered = [&](const char16_t* key, int i) { return kbase::format(u"%s.%d", T(key), i); };
  std::u16string t;
  const int pc = std::clamp(pointCount, 0, 6);
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    AddLabelMixRow(rows);
    AddPenRows(rows, DefaultPenColour());
    if (subKind != kArc && subKind != kHollowness) AddFillRows(rows, DefaultFillColour());
    if (subKind <= kCircle3) {
      // These two ids come back in ApplyProperty, which maps them to the same bits of circleFlags.
      rows.AddIntRow(29, circleFlags & 1 ? 1 : 0);
      rows.AddIntRow(30, circleFlags & 2 ? 1 : 0);
    }
  }
  if (rows.groups & PropRowList::kValues) {
    // The helper reads t, which the call in its second argument has just filled. That works
    // because arguments are evaluated before the body runs; t is reused by the next row.
    auto row = [&](std::u16string_view label, bool ok, int kind) { rows.AddRow(label, ok ? t : u"NA", kind); };
    double p[2], v;
    const bool pair = GetRadiusPair(p);
    switch (subKind) {
      case kCircle1:
      case kCircle2:
      case kCircle3:
      case kAnnulus:
      case kAnnulus3:
        AddCentreRow(rows, u"ids_center");
        AddDiameterRow(rows);
        AddRadiusRow(rows);
        AddLengthRow(rows, u"ids_perimeter");
        AddAreaRow(rows);
        AddMeanIntensityRow(rows, useCache);
        break;
      case kArc:
        AddCentreRow(rows, u"ids_center");
        AddDiameterRow(rows);
        AddRadiusRow(rows);
        AddLengthRow(rows, u"ids_arclength");
        AddAngleRows(rows);
        break;
      case kTwoCircle1:
      case kTwoCircle3: {
        row(numbered(u"ids_center", 1), GetPoint1Text(t), 6);
        row(numbered(u"ids_center", 2), GetPoint2Text(t), 6);
        row(numbered(u"ids_sheet3", 1), GetDiameterText1(t), 8);
        row(numbered(u"ids_sheet3", 2), GetDiameterText2(t), 8);
        // The averages are built straight from the radii. The mean of 2 r1 and 2 r2 is r1 + r2, so
        // radii 3 and 5 give a diameter of 8, and further down a radius of 4, a perimeter of 8 pi,
        // about 25.13, and an area of 17 pi, about 53.41.
        if (pair) rows.AddRow(T(u"ids_avg"), FormatOne(p[0] + p[1]), 20);
        // Takes the radius from the pair when there is one, else from GetRadius, so the first
        // circle shows its value before the second is placed.
        const bool r1 = pair ? (t = FormatOne(p[0]), true) : (GetRadius(v) && (t = FormatOne(v), true));
        row(numbered(u"ids_radius", 1), r1, 7);
        row(numbered(u"ids_radius", 2), GetRadiusText2(t), 7);
        if (pair) rows.AddRow(T(u"ids_avg"), FormatOne((p[0] + p[1]) * 0.5), 21);
        row(numbered(u"ids_perimeter", 1), GetLength(v) && (t = FormatOne(v), true), 0);
        row(numbered(u"ids_perimeter", 2), GetLength2(v) && (t = FormatOne(v), true), 0);
        if (pair) rows.AddRow(T(u"ids_avg"), FormatOne((p[0] + p[1]) * M_PI), 17);
        row(numbered(u"ids_sheet4", 1), GetAreaText1(t), 1);
        row(numbered(u"ids_sheet4", 2), GetAreaText2(t), 1);
        if (pair) rows.AddRow(T(u"ids_avg"), FormatOne((p[0] * p[0] + p[1] * p[1]) * M_PI * 0.5), 19);
        AddDistanceRow(rows);
        if (subKind == kTwoCircle3) {
          PointD c1, c2;
          double a, b;
          if (GetBothCircles(c1, c2, a, b)) {
            std::u16string s;
            // The sign is turned because y grows downwards: centres (0,10) and (10,0) rise to the
            // right and give -(10) / (-10) = 1. A level line is set to 0, and an upright one has
            // no slope.
            if (c1.y == c2.y) s = FormatOne(0.0);
            else if (c1.x == c2.x) s = u"NA";
            else s = FormatOne(-(c1.y - c2.y) / (c1.x - c2.x));
            rows.AddRow(T(u"ids_slope"), s, 3);
            AddAngleRows(rows);
          } else {
            rows.AddRow(T(u"ids_slope"), u"NA", 3);
            rows.AddRow(T(u"ids_angle"), u"NA", 2);
          }
        } else if (pc == 4) {
          // For circles given by centre and rim the centres are the clicked points in slots 0 and
          // 3, so the slope needs no solving, only the full count of 4.
          AddSlopeRow(rows, double(pts[0].x) - pts[3].x, double(pts[0].y) - pts[3].y);
          AddAngleRows(rows);
        }
        AddMeanIntensityRow(rows, useCache);
        break;
      }
      case kHollowness: {
        // As for the radius of a pair, the first diameter is shown as soon as the first circle can
        // be solved.
        const bool d1 = pair ? (t = FormatOne(2 * p[0]), true) : (GetRadius(v) && (t = FormatOne(2 * v), true));
        row(numbered(u"ids_sheet3", 1), d1, 8);
        row(numbered(u"ids_sheet3", 2), GetDiameterText2(t), 8);
        row(numbered(u"ids_radius", 1), GetRadiusText1(t), 7);
        row(numbered(u"ids_radius", 2), GetRadiusText2(t), 7);
        row(numbered(u"ids_sheet4", 1), GetAreaText1(t), 1);
        row(numbered(u"ids_sheet4", 2), GetAreaText2(t), 1);
        AddHollownessRow(rows);
        break;
      }
      default: break;
    }
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    const char16_t* f = T(u"ids_pointname");
    // The point name is a format with a place for the number, which counts from 1.
    auto named = [&](int i, POINT q) { rows.AddPointRow(kbase::format(f, i), q); };
    switch (subKind) {
      case kCircle1:
        rows.AddPointRow(T(u"ids_center"), pts[0]);
        rows.AddPointRow(T(u"ids_point"), pts[1]);
        break;
      case kCircle2: named(1, pts[0]), named(2, pts[1]); break;
      case kAnnulus:
        if (pc > 0) rows.AddPointRow(T(u"ids_center"), pts[0]);
        if (pc > 1) named(1, pts[1]);
        if (pc >= 3) named(2, pts[2]);
        break;
      case kAnnulus3:
        for (int i = 0; i < std::min(pc, 3); ++i) named(i + 1, pts[i]);
        if (pc >= 4) named(4, pts[3]);
        break;
      case kTwoCircle1:
        // Numbered in click order, so the second centre is point 3 although it lies in slot 3
        // behind an unused slot. SetPointFromGrid uses the same order counted from 0.
        for (int i = 0; i < std::min(pc, 4); ++i) named(i + 1, *OrderPoint(i));
        break;
      case kTwoCircle3:
      case kHollowness:
        for (int i = 0; i < pc; ++i) named(i + 1, pts[i]);
        break;
      default:
        for (int i = 0; i < std::min(pc, 3); ++i) named(i + 1, pts[i]);
        break;
    }
  }
}

// Takes an edited coordinate row back into its point. False means that nothing changed: the index
// is not a placed point, or the value is the one already stored.
bool Circle::SetPointFromGrid(int which, POINT v, char) {
  POINT* target = nullptr;
  if (subKind == kCircle1 || subKind == kCircle2) {
    if (which == 0 || which == 1) target = &pts[which];
  } else if (which >= 0 && which < pointCount) {
    target = OrderPoint(which);
  }
  if (!target || *target == v) return false;
  Invalidate();
  *target = v;
  Invalidate();
  RefreshViews(false);
  return true;
}

bool Circle::ApplyProperty(const PropEdit& e) {
  if (e.id == 17) return ApplyLabelMix(e);
  // Arcs and hollowness stop at the pen, so neither a fill edit nor the ids 29 and 30 can reach
  // them.
  if (subKind == kArc || subKind == kHollowness) return ApplyPenProperty(e);
  if (ApplyPenProperty(e)) return true;
  if (ApplyFillProperty(e)) {
    if (Annuli(subKind)) {
      // Area and mean intensity of an annulus depend on the fill.
      RefreshViews(false);
      // A negative mean marks the cache as empty, so the values for the new fill get worked out
      // afresh; the column texts hold old numbers as well.
      meanCache = meanCache2 = -1.0;
      columnTexts.clear();
    }
    return true;
  }
  if (e.id == 29 || e.id == 30) {
    const std::uint32_t bit = e.id == 29 ? 1u : 2u;
    const std::uint32_t next = e.value ? circleFlags | bit : circleFlags & ~bit;
    // An edit that changes nothing still counts as handled, but sends no notice and causes no
    // redraw.
    if (next == circleFlags) return true;
    circleFlags = next;
    NotifyChanged(13);
    Invalidate();
    return true;
  }
  return false;
}

// ---- script table -------------------------------------------------------------------------------

bool Circle::PushLua(ScriptTable& table) const {
  // Fills the table for scripts. Each sub-kind checks its geometry before the base class writes
  // its part, so on false the table has not been touched. The points go in as stored, while
  // lengths, radii and centres are divided by the pixels per unit.
  const double u = PixelsPerUnit(*this);
  PointD c, c2;
  double r, r1, r2, v, pair[2];
  auto centres = [&](PointD a, PointD b) {
    ScriptTable& list = table.SetTable("center");
    // Script lists count from 1, so the first centre is entry 1, itself a list of x and y.
    for (int i = 0; i < 2; ++i) {
      const PointD q = i == 0 ? a : b;
      ScriptTable& e = list.SetTableAt(i + 1);
      e.SetNumberAt(1, q.x / u);
      e.SetNumberAt(2, q.y / u);
    }
  };
  auto lengthPair = [&] {
    double a, b;
    // The pair is written only when both lengths exist, so a script never finds half of it.
    if (GetLength(a) && GetLength2(b)) table.SetPair("length", a, b);
  };
  switch (subKind) {
    case kCircle1:
    case kCircle2:
    case kCircle3:
      if (!GetCircle(c, r)) return false;
      Shape::PushLua(table);
      table.SetText("type", u"circle");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + (subKind == kCircle3 ? 3 : 2)));
      table.SetNumber("radius", r / u);
      table.SetPair("center", c.x / u, c.y / u);
      if (GetLength(v)) table.SetNumber("length", v);
      if (GetArea(v)) table.SetNumber("area", v);
      return true;
    case kArc:
      if (pointCount != 3 || !GetCircle(c, r)) return false;
      Shape::PushLua(table);
      table.SetText("type", u"arc");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 3));
      table.SetNumber("radius", r / u);
      table.SetPair("center", c.x / u, c.y / u);
      if (GetLength(v)) table.SetNumber("length", v);
      return true;
    case kAnnulus:
    case kAnnulus3:
      // An annulus by centre needs exactly its three points, and the line after this works out the
      // radii that the other form has got from GetAnnulus here.
      if (subKind == kAnnulus ? pointCount != 3 : (pointCount < 4 || !GetAnnulus(c, r1, r2))) return false;
      if (subKind == kAnnulus)
        c = {double(pts[0].x), double(pts[0].y)}, r1 = Dist(pts[0], pts[1]), r2 = Dist(pts[0], pts[2]);
      Shape::PushLua(table);
      table.SetText("type", u"annulus");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + (subKind == kAnnulus ? 3 : 4)));
      table.SetPair("center", c.x / u, c.y / u);
      table.SetPair("radius", r1 / u, r2 / u);
      if (GetArea(v)) table.SetNumber("area", v);
      lengthPair();
      return true;
    case kTwoCircle1:
    case kTwoCircle3:
    case kHollowness: {
      if (pointCount != (subKind == kTwoCircle1 ? 4 : 6) || !GetBothCircles(c, c2, r1, r2)) return false;
      Shape::PushLua(table);
      table.SetText("type", subKind == kHollowness ? u"circlehollowness" : u"twocircle");
      // Slot 2 is skipped, so the script sees four points in click order.
      if (subKind == kTwoCircle1) table.SetPoints("pt", {pts[0], pts[1], pts[3], pts[4]});
      else table.SetPoints("pt", std::vector<POINT>(pts, pts + 6));
      if (GetAreaPair(pair)) table.SetPair("area", pair[0], pair[1]);
      lengthPair();
      table.SetPair("radius", r1 / u, r2 / u);
      centres(c, c2);
      if (subKind == kHollowness) {
        // The smaller area as a percentage of the larger, whichever circle was placed first. Pi
        // and the unit cancel out: radii 6 and 10 give 36 * 100 / 100 = 36.
        if (GetAreaPair(pair))
          table.SetNumber("hollowness", std::min(pair[0], pair[1]) * 100 / std::max(pair[0], pair[1]));
      } else if (GetDistance(v)) {
        table.SetNumber("distance", v);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace kmeasure
