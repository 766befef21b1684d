/*
 * Implements measurements built from pairs of points: two parallel lines, a perpendicular through
 * four or three points, two double lines with centre lines, and the profile and flatness ratios of
 * two free lines. Clicks, handle drags, grid edits and records all end in the array pts, where
 * points 2s and 2s+1 form line s. The constraint of the kind is applied again on each point edit,
 * rounded to whole pixels. Values, drawing and hit tests are derived from pts on demand. Label
 * layout stores rectangles that label hit tests and label moves read later, so layout has to run
 * before them.
 */
#include "measure/shapes/line2.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/factory.h"
#include "measure/shapes/fit.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

// COLORREF keeps red in the low byte, so 0xFF0000 is pure blue and 0x8000 is a mid green.
constexpr COLORREF kParallelX = 0xC000FF, kParallel4X = 0x800080, kVerticalX = 0x8000, kMainPen = 0xFF0000;

// Filled by SaveDragState and read by MoveHandle while Ctrl is held. It belongs to no object, so
// its content only makes sense for the shape whose drag saved it.
POINT g_dragState[8];  // one handle drag at a time

// Half is added before the truncation, so a coordinate of 2.6 becomes 3.1 and then 3. Going
// through SaturatedPixel keeps the cast to LONG defined when a nearly degenerate line yields a
// huge value.
LONG Round(double v) { return SaturatedPixel(v + 0.5); }
PointD D(POINT p) { return {double(p.x), double(p.y)}; }
POINT R(PointD p) { return {Round(p.x), Round(p.y)}; }
POINT Half(POINT p) { return {p.x / 2, p.y / 2}; }
// Integer midpoint, in 64 bits: leader ends may lie far outside the picture.
POINT Mid(POINT a, POINT b) { return {LONG((std::int64_t(a.x) + b.x) / 2), LONG((std::int64_t(a.y) + b.y) / 2)}; }
// Used for doubled midpoints: the undivided sum keeps the half pixel that an integer midpoint
// would drop.
POINT Sum(POINT a, POINT b) { return {a.x + b.x, a.y + b.y}; }

// P onto the line through q with the direction of r1 r2.
POINT ParallelProjection(POINT p, POINT q, POINT r1, POINT r2) {
  // The axis cases come first because the slope form below divides by both the x difference and
  // the slope. When r1 and r2 coincide this first branch applies, and the direction counts as
  // vertical.
  if (r1.x == r2.x) return {q.x, p.y};
  if (r1.y == r2.y) return {p.x, q.y};
  const double m = (double(r2.y) - r1.y) / (double(r2.x) - r1.x);
  // Intersects y = k - x/m, the perpendicular through p, with the line of slope m through q. With
  // m = 1, q = (0, 0) and p = (0, 4), k is 4, x is 4 / 2 = 2 and y is 4 - 2 = 2.
  const double k = p.x / m + p.y, x = (k - (q.y - q.x * m)) / (1 / m + m);
  return R({x, k - x / m});
}

// P along r1 r2 onto the line through q perpendicular to r1 r2.
POINT PerpendicularSlide(POINT p, POINT q, POINT r1, POINT r2) {
  // A vertical reference makes the perpendicular through q horizontal, so p keeps its x and takes
  // the y of q. The next case is the mirror image, and both keep the divisions below away from
  // zero.
  if (r1.x == r2.x) return {p.x, q.y};
  if (r1.y == r2.y) return {q.x, p.y};
  // h is the intercept of the line of slope m through p. With m = 1, p = (4, 0) and q = (0, 6), h
  // is -4, x is (0 + 6 + 4) / 2 = 5 and y is 1, which lies on the perpendicular x + y = 6.
  const double m = (double(r2.y) - r1.y) / (double(r2.x) - r1.x), h = p.y - p.x * m;
  const double x = (q.x / m + q.y - h) / (1 / m + m);
  return R({x, x * m + h});
}

// X within the segment p q: on x, or on y for a vertical segment.
bool Within(PointD x, PointD p, PointD q) {
  // The end points come from whole pixels, so their x values are either equal or at least 1 apart,
  // and the tiny limit simply means equal. Such a segment has no x extent to test against, hence
  // the test on y.
  if (std::fabs(p.x - q.x) < 2.220446049250313e-16) return x.y >= std::min(p.y, q.y) && x.y <= std::max(p.y, q.y);
  return x.x >= std::min(p.x, q.x) && x.x <= std::max(p.x, q.x);
}
// Compares squared distances, which order the same way without a root. On a tie p is returned.
PointD Nearer(PointD x, PointD p, PointD q) {
  const double a = (p.x - x.x) * (p.x - x.x) + (p.y - x.y) * (p.y - x.y);
  const double b = (q.x - x.x) * (q.x - x.x) + (q.y - x.y) * (q.y - x.y);
  return b < a ? q : p;
}

// Edges count as inside, and min and max accept a rectangle whose corners are given in reverse
// order.
bool InRect(POINT p, const RECT& r) {
  return p.x >= std::min(r.left, r.right) && p.x <= std::max(r.left, r.right) && p.y >= std::min(r.top, r.bottom) &&
         p.y <= std::max(r.top, r.bottom);
}

// Unlike MainPrefix, this has no entries of its own for profile and flatness, so their second pen
// is read from the keys of the parallel kind.
const char* PenPrefix(int sub) {
  switch (sub) {
    case Line2::kVertical4:
    case Line2::kVertical3: return "VERTICAL";
    case Line2::kParallel4: return "PARALLEL4";
    default: return "PARALLEL";
  }
}
const char* MainPrefix(int sub) {
  switch (sub) {
    case Line2::kVertical4:
    case Line2::kVertical3: return "VERTICAL";
    case Line2::kParallel4: return "PARALLEL4";
    case Line2::kProfile: return "PROFILEDEGREE";
    case Line2::kFlatness: return "FLATNESSRATIO";
    default: return "PARALLEL";
  }
}
COLORREF SecondColour(int sub) {
  switch (sub) {
    case Line2::kVertical4:
    case Line2::kVertical3: return kVerticalX;
    case Line2::kParallel4: return kParallel4X;
    default: return kParallelX;
  }
}

// Each setting falls back on its own: without stored values the second pen is on, dotted, one
// pixel wide and in the colour of the kind.
void LoadSecondPen(Line2& l, const MeasureSettings& s, int sub) {
  const std::string p = PenPrefix(sub);
  l.penXOn = s.Drawing(p + "_blogpenx", 1) ? 1 : 0;
  l.penX.lopnStyle = UINT(s.Drawing(p + "_logpenx.lopnStyle", PS_DOT));
  l.penX.lopnWidth.x = LONG(s.Drawing(p + "_logpenx.lopnWidth.x", 1));
  l.penX.lopnColor = COLORREF(s.Drawing(p + "_logpenx.lopnColor", SecondColour(sub)));
}

}  // namespace

Line2::Line2(const MeasureSettings& s) : Shape(8) { LoadSecondPen(*this, s, kParallel); }

Line2::Line2(std::int32_t sub, POINT first, const MeasureSettings& s)
    : Shape(8, RECT{first.x, first.y, first.x, first.y}) {
  // Two points are counted from the start, both at the first click. The second one is the loose
  // end that DragNewPoint moves until AddPoint fixes it.
  subKind = sub;
  pointCount = 2;
  pts[0] = pts[1] = first;
  LoadSecondPen(*this, s, sub);
  const std::string p = MainPrefix(sub);
  // Chooses the value a new object shows in its label. 0x10000 and 0x40000 are the bits
  // GetLabelValueText tests for the profile and flatness figures; the other kinds start with a
  // length or a distance.
  const std::uint64_t mix = sub == kProfile                          ? 0x10000
                            : sub == kFlatness                       ? 0x40000
                            : sub == kVertical4 || sub == kVertical3 ? kLabelLength
                                                                     : kLabelDistance;
  labelMix = DefaultLabelMix(s, p, mix);
  penOn = 1;
  pen = DefaultPen(s, p, kMainPen);
}

Line2::~Line2() { ReleaseShapeFromTools(this); }

// Gives -1 for a draw mode that belongs to none of these kinds, so the result has to be checked
// before it is used as a sub kind.
int Line2::SubKindOfDrawMode(int m) {
  switch (m) {
    case 10: return kParallel;
    case 11: return kVertical4;
    case 18: return kVertical3;
    case 23: return kParallel4;
    case 34: return kProfile;
    case 37: return kFlatness;
    default: return -1;
  }
}

std::int32_t Line2::GetMeasureType() const {
  // Indexed by the numeric value of subKind, which is also what the record stores, so the order of
  // the entries has to stay as it is. ReadRecord refuses a sub kind for which this method returns
  // a negative type.
  static const std::int32_t kTypes[6] = {kMeasureParallel,  kMeasureVertical,      kMeasureVertical,
                                         kMeasureParallel4, kMeasureProfileDegree, kMeasureFlatnessRatio};
  return subKind >= 0 && subKind < 6 ? kTypes[subKind] : kMeasureNone;
}

std::int32_t Line2::GetDrawMode() const {
  static const std::int32_t kModes[6] = {kDrawParallel2, kDrawVertical4,     kDrawVertical3,
                                         kDrawParallel4, kDrawProfileDegree, kDrawFlatnessRatio};
  return subKind >= 0 && subKind < 6 ? kModes[subKind] : kDrawParallel2;
}

void Line2::GetDescriptor(ShapeDescriptor& d) const {
  Shape::GetDescriptor(d);
  d.measureType = -1;
  // An unfinished object reports type -1 and keeps whatever points the base class put into the
  // descriptor.
  if (!Complete()) return;
  d.measureType = GetMeasureType();
  d.points.clear();
  for (int i = 0; i < FullCount(); ++i) d.points.push_back(D(pts[i]));
}

// ---- geometry -----------------------------------------------------------------------------------

PointD Line2::Foot(POINT p, POINT q1, POINT q2) {
  // Same intersection as ParallelProjection, but the result stays unrounded so that callers choose
  // when to lose precision. The axis cases avoid a division by zero, and coinciding base points
  // take the vertical one.
  if (q1.x == q2.x) return {double(q1.x), double(p.y)};
  if (q1.y == q2.y) return {double(p.x), double(q1.y)};
  const double m = (double(q1.y) - q2.y) / (double(q1.x) - q2.x), k = p.x / m + p.y;
  const double x = (k - (q1.y - q1.x * m)) / (1 / m + m);
  return {x, k - x / m};
}

void Line2::CentreLine2x(bool second, POINT& c1, POINT& c2) const {
  const POINT* q = pts + (second ? 4 : 0);
  // Pairs the ends so that the two connectors do not cross, whichever way each line was drawn. For
  // (0,0)-(10,0) and (0,5)-(10,5) the result is (0,5) and (20,5), twice the true centre line. With
  // the second line drawn backwards the product turns negative and the other pairing gives the
  // same two points.
  if (LineSideProduct(q[0], q[2], q[1], q[3]) >= 0) c1 = Sum(q[0], q[2]), c2 = Sum(q[1], q[3]);
  else c1 = Sum(q[0], q[3]), c2 = Sum(q[1], q[2]);
}

bool Line2::Leader(POINT& s, POINT& e, bool* shifted) const {
  // Only the two distance kinds have a leader. On false, s, e and shifted are left untouched.
  if ((subKind != kParallel && subKind != kParallel4) || !Complete()) return false;
  POINT f1, f2, g1, g2;
  if (subKind == kParallel) {
    f1 = pts[0], f2 = pts[1], g1 = pts[2], g2 = pts[3];
    s = Mid(pts[0], pts[1]);
  } else {
    CentreLine2x(false, f1, f2);
    CentreLine2x(true, g1, g2);
    // The centre lines arrive doubled. Halving them as integers puts the leader on whole pixels
    // and drops a possible half pixel, which GetDistance avoids by working on the doubled values.
    f1 = Half(f1), f2 = Half(f2), g1 = Half(g1), g2 = Half(g2);
    s = {(pts[0].x + pts[1].x + pts[2].x + pts[3].x) / 4, (pts[0].y + pts[1].y + pts[2].y + pts[3].y) / 4};
  }
  const bool moved = label2Offset.x != 0 || label2Offset.y != 0;
  if (moved) {
    // label2Offset slides the start along the first line instead of moving it freely. A vertical
    // line uses only the y part of the offset. Other lines use only x and compute y from the line:
    // on (0,0)-(10,5), a start at x = 5 with offset 3 goes to x = 8, y = 4.
    if (f1.x == f2.x) {
      s.y += label2Offset.y;
    } else {
      s.x += label2Offset.x;
      s.y = Round(f1.y + (double(f2.y) - f1.y) * (double(s.x) - f1.x) / (double(f2.x) - f1.x));
    }
  }
  if (shifted) *shifted = moved;
  // The end is always derived from the start, so the leader stays perpendicular to the second
  // line. It may fall beyond the ends of that line, in which case DrawDecorations adds an
  // extension.
  e = R(Foot(s, g1, g2));
  return true;
}

void Line2::FixFoot() {
  // Keeps the rule that point 4 of the three-point perpendicular is the foot of point 3 on the
  // base line. It has to run after a change to one of the first three points, and it does nothing
  // until the fourth point exists.
  if (subKind == kVertical3 && pointCount == 4) pts[3] = R(Foot(pts[2], pts[0], pts[1]));
}

// ---- values ---------------------------------------------------------------------------------------

bool Line2::GetLength(double& out) const {
  // Pixel differences are divided by the pixels per unit, so lengths come out in the current unit,
  // or in pixels when the factor falls back to 1.
  const double f = PixelsPerUnit(*this);
  auto len = [&](POINT a, POINT b) {
    const double dx = (double(a.x) - b.x) / f, dy = (double(a.y) - b.y) / f;
    return std::sqrt(dx * dx + dy * dy);
  };
  // Here the length is the perpendicular from the measured point to its foot, not the base line,
  // so it needs the complete object. The other kinds below report their first line as soon as two
  // points exist, even during drawing.
  if (subKind == kVertical3) {
    if (!Complete()) return false;
    return out = len(pts[2], pts[3]), true;
  }
  if (subKind == kParallel4 || pointCount < 2) return false;
  return out = len(pts[0], pts[1]), true;
}

bool Line2::GetLength2(double& out) const {
  if (subKind == kVertical3 || subKind == kParallel4 || !Complete()) return false;
  const double f = PixelsPerUnit(*this), dx = (double(pts[2].x) - pts[3].x) / f, dy = (double(pts[2].y) - pts[3].y) / f;
  return out = std::sqrt(dx * dx + dy * dy), true;
}

bool Line2::GetAngle(double& out) const {
  // Relies on the order of the sub kinds: profile and flatness come after kParallel4 and have no
  // angle.
  if (subKind > kParallel4 || pointCount < 2) return false;
  return out = SegmentAngle(pts[0], pts[1]), true;
}

bool Line2::GetAngle2(double& out) const {
  if ((subKind != kVertical4 && subKind != kVertical3) || !Complete()) return false;
  return out = SegmentAngle(pts[2], pts[3]), true;
}

bool Line2::GetPoint1(PointD& out) const {
  if (subKind != kVertical3 || !Complete()) return false;
  const double f = PixelsPerUnit(*this);
  return out = {pts[2].x / f, pts[2].y / f}, true;
}

bool Line2::GetPoint2(PointD& out) const {
  if (subKind != kVertical3 || !Complete()) return false;
  const double f = PixelsPerUnit(*this);
  return out = {pts[3].x / f, pts[3].y / f}, true;
}

bool Line2::GetDistance(double& out) const {
  const double f = PixelsPerUnit(*this);
  if (subKind == kParallel && pointCount >= 4) {
    // A line whose ends coincide has no direction, so there is no distance to report. Leader and
    // label drawing test this result first and then draw nothing.
    if (pts[0] == pts[1] || pts[2] == pts[3]) return false;
    return out = ParallelLineDistance(pts[0], pts[1], pts[2], pts[3]) / f, true;
  }
  if (subKind == kParallel4 && Complete()) {
    POINT c1, c2, c3, c4;
    CentreLine2x(false, c1, c2);
    CentreLine2x(true, c3, c4);
    if (c1 == c2 || c3 == c4) return false;
    return out = ParallelLineDistance(c1, c2, c3, c4) / f * 0.5, true;
  }
  return false;
}

int Line2::GetPointsInUnits(std::vector<PointD>& out) const {
  const double f = PixelsPerUnit(*this);
  out.clear();
  if (subKind <= kVertical3) {
    for (int i = 0; i < std::clamp(pointCount, 0, 4); ++i) out.push_back({pts[i].x / f, pts[i].y / f});
    return pointCount;
  }
  if (subKind == kParallel4 && Complete()) {
    POINT c[4];
    CentreLine2x(false, c[0], c[1]);
    CentreLine2x(true, c[2], c[3]);
    // The double lines are represented by the ends of their two centre lines, not by the eight
    // clicked points. Dividing by 2.0 turns the doubled sums back into pixels without losing a
    // half.
    for (POINT p : c) out.push_back({p.x / 2.0 / f, p.y / 2.0 / f});
    return 4;
  }
  return 0;
}

// ---- drawing by clicks ------------------------------------------------------------------------------

void Line2::Constrain(int i) {
  if (subKind == kParallel && i == 3) pts[3] = ParallelProjection(pts[3], pts[2], pts[0], pts[1]);
  else if (subKind == kVertical4 && i == 3) pts[3] = PerpendicularSlide(pts[3], pts[2], pts[0], pts[1]);
  else if (subKind == kParallel4 && (i == 3 || i == 5 || i == 7))
    pts[i] = ParallelProjection(pts[i], pts[i - 1], pts[0], pts[1]);
}

void Line2::DragNewPoint(POINT p, unsigned flags) {
  int index = -1;
  if (pointCount == 2) {
    index = 1;
    // Ctrl makes the first line horizontal and Shift makes it vertical; Ctrl wins when both are
    // down. AddPoint repeats this rule so that the click lands where the preview was.
    if (flags & kKeyControl) p.y = pts[0].y;
    else if (flags & kKeyShift) p.x = pts[0].x;
  } else if (subKind == kParallel4 && pointCount >= 3 && pointCount <= 8) {
    // The loose end is the last counted point. The other four-point kinds have one only at count 2
    // and count 4, so a mouse move at count 3 changes nothing for them.
    index = pointCount - 1;
  } else if (pointCount == 4 && subKind != kVertical3) {
    index = 3;
  }
  if (index < 0) return;
  // Constrain works on the array in place, so the new point is tried there and then taken out
  // again. This allows the comparison with the old position and lets Invalidate run while the old
  // outline is still in pts.
  const POINT before = pts[index];
  pts[index] = p;
  Constrain(index);
  const POINT after = pts[index];
  pts[index] = before;
  if (after == before && !(flags & kForceUpdate)) return;
  Invalidate();
  pts[index] = after;
  RefreshViews(QuickRefresh(flags));
}

bool Line2::AddPoint(POINT p, unsigned flags) {
  if (pointCount == 2) {
    POINT a2 = p;
    if (flags & kKeyControl) a2.y = pts[0].y;
    else if (flags & kKeyShift) a2.x = pts[0].x;
    // The click ends the first line and also seeds the third point. That seed uses the raw
    // position, without the Ctrl or Shift alignment. True asks for more points; false means the
    // object takes no further one.
    pts[1] = a2, pts[2] = p, pointCount = 3;
    return true;
  }
  if (subKind == kParallel4) {
    const int k = pointCount;  // 1-based point k is index k - 1
    if (k < 3 || k > 8) return false;
    pts[k - 1] = p;
    // The eighth click only fixes the last end, and false then finishes the drawing.
    if (k == 8) {
      Constrain(7);
      return false;
    }
    // The next point starts at the same place as the one just fixed, so it can follow the mouse.
    // The count goes up before the constraint is applied.
    pts[k] = p;
    pointCount = k + 1;
    // Aligns the line the click belongs to. After the fourth click the count is 5 and point index
    // 3 is made parallel to the first line, while index 4 is already the loose start of the third
    // line.
    if (pointCount == 4 || pointCount == 5) Constrain(3);
    else if (pointCount == 6 || pointCount == 7) Constrain(5);
    else if (pointCount == 8) Constrain(7);
    return true;
  }
  if (pointCount == 3) {
    pts[2] = pts[3] = p;
    pointCount = 4;
    // The third click completes this kind: the fourth point is the computed foot, so no further
    // click is taken.
    if (subKind == kVertical3) {
      Invalidate();
      FixFoot();
      RefreshViews(false);
      return false;
    }
    return true;
  }
  if (pointCount == 4 && subKind != kVertical3) {
    pts[3] = p;
    Constrain(3);
  }
  return false;
}

// ---- handles and editing ---------------------------------------------------------------------------

void Line2::GetHandlePos(int n, PointD& out) const {
  // (-1, -1) is the answer for a handle number the kind does not have.
  out = {-1, -1};
  if (n >= 1 && n <= 4) out = D(pts[n - 1]);
  else if (subKind == kParallel4 && n >= 5 && n <= 8) out = D(pts[n - 1]);
}

void Line2::SaveDragState(int handle, unsigned flags) {
  // Only a drag with Ctrl moves points other than the handle, so only that one needs a saved
  // state. MoveHandle reads these points and does not check that they were saved.
  if (!(flags & kKeyControl)) return;
  if (subKind == kParallel4) return void(std::copy(std::begin(pts), std::end(pts), g_dragState));
  // Maps a 1-based handle to the index of the same end on the other line: handle 1 to index 2,
  // handle 4 to index 1. MoveHandle has the same pairing with 0-based indices, and the two tables
  // have to agree.
  static const int kOther[5] = {0, 2, 3, 0, 1};
  if (handle >= 1 && handle <= 4) g_dragState[kOther[handle]] = pts[kOther[handle]];
}

void Line2::MoveHandle(int n, POINT p, unsigned flags) {
  if (layer) {
    const RECT img = ImageRect();
    // A handle cannot be dragged out of the picture. The limits are sorted because std::clamp
    // requires the lower one first. Without a layer there is no picture to clamp to.
    p = {std::clamp(p.x, std::min(img.left, img.right), std::max(img.left, img.right)),
         std::clamp(p.y, std::min(img.top, img.bottom), std::max(img.top, img.bottom))};
  }
  const int maxHandle = subKind == kParallel4 ? 8 : 4;
  if (n < 1 || n > maxHandle || pts[n - 1] == p) return;
  const int i = n - 1;
  const bool ctrl = flags & kKeyControl;
  // The reference line of a point: the other line, or the first line for the later ones.
  auto refOf = [&](int k) { return k < 2 ? 2 : 0; };
  Invalidate();
  if (subKind == kParallel4) {
    if (!ctrl) {
      pts[i] = p;
      // Without Ctrl a line keeps its direction: the dragged end is projected onto the line
      // through its partner, parallel to the reference line, so in effect only its length changes.
      // The index i ^ 1 is the other end of the same line.
      pts[i] = ParallelProjection(pts[i], pts[i ^ 1], pts[refOf(i)], pts[refOf(i) + 1]);
    } else {
      // With Ctrl the dragged line may turn and the other three follow. Each mouse move starts
      // again from the saved points, so rounding errors do not add up during the drag. For handle
      // 4, seg is 1 and end is 1, so indices 1, 5 and 7 are refitted.
      std::copy(std::begin(g_dragState), std::end(g_dragState), pts);
      pts[i] = p;
      const int seg = i / 2, end = i % 2;
      for (int s = 0; s < 4; ++s) {
        if (s == seg) continue;
        const int moved = 2 * s + end;
        pts[moved] = ParallelProjection(pts[moved], pts[moved ^ 1], pts[2 * seg], pts[2 * seg + 1]);
      }
    }
  } else if (subKind == kVertical3) {
    if (i < 3) {
      pts[i] = p;
      FixFoot();
    } else {
      const POINT a1 = pts[0], a2 = pts[1], old = pts[3];
      // Dragging the foot slides the whole perpendicular along the base line. The foot stays on
      // the line and the measured point takes the same shift, so the length is kept. On an
      // axis-parallel base only one coordinate has to change.
      if (a1.x == a2.x) pts[3] = {a1.x, p.y}, pts[2].y = p.y;
      else if (a1.y == a2.y) pts[3] = {p.x, a1.y}, pts[2].x = p.x;
      else {
        pts[3] = R(Foot(p, a1, a2));
        pts[2].x += pts[3].x - old.x, pts[2].y += pts[3].y - old.y;
      }
    }
  } else {
    pts[i] = p;
    static const int kOther[4] = {2, 3, 0, 1};
    // Without Ctrl the dragged end itself is corrected to suit the other line. With Ctrl it stays
    // where the mouse puts it, and the matching end of the other line is corrected instead,
    // starting from its saved position. Profile and flatness need no correction, since their lines
    // are independent.
    const int adjust = ctrl ? kOther[i] : i;
    if (ctrl) pts[adjust] = g_dragState[adjust];
    const int ref = refOf(adjust);
    if (subKind == kParallel) pts[adjust] = ParallelProjection(pts[adjust], pts[adjust ^ 1], pts[ref], pts[ref + 1]);
    else if (subKind == kVertical4)
      pts[adjust] = PerpendicularSlide(pts[adjust], pts[adjust ^ 1], pts[ref], pts[ref + 1]);
  }
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

int Line2::ClampCount() const {
  // Counts the points that may limit a move. At count 3 the third point is only the seed left by
  // the second click, so it is ignored and 2 is returned.
  if (subKind == kParallel4) return std::clamp(pointCount, 0, 8);
  if (subKind == kVertical3 && pointCount == 4) return 3;  // the foot follows the point
  return std::clamp(pointCount == 3 ? 2 : pointCount, 0, 4);
}

bool Line2::ClampOffset(POINT& off) const {
  const std::span<const POINT> placed(pts, std::size_t(ClampCount()));
  return LimitOffsetToImage(off, placed, placed, ImageRect());
}

void Line2::MoveBy(POINT off, unsigned flags) {
  if ((off.x == 0 && off.y == 0) || !ClampOffset(off)) return;
  Invalidate();
  int n = std::clamp(pointCount, 0, FullCount());
  // The seeded third point of an unfinished perpendicular is not really placed, so only the base
  // line moves.
  if (subKind == kVertical3 && pointCount == 3) n = 2;
  for (int i = 0; i < n; ++i) pts[i].x += off.x, pts[i].y += off.y;
  // The foot is computed again rather than trusted after the shift, so that it matches the moved
  // points.
  FixFoot();
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

void Line2::MovePart(POINT off, int part, unsigned flags) {
  if (off.x == 0 && off.y == 0) return;
  int first = 0, count = 0;
  if (subKind == kParallel4) {
    // Parts 0 to 3 are the single lines, while 10 and 11 stand for a centre line and move both
    // lines of its pair. These are the codes HitTestPart returns.
    if (part >= 0 && part <= 3) first = 2 * part, count = 2;
    else if (part == 10) first = 0, count = 4;
    else if (part == 11) first = 4, count = 4;
    else return;
    // Cuts the range to the points that exist during drawing: with 5 points, part 2 starts at
    // index 4 and has one point left to move. A part not yet begun gives 0 and ends below.
    count = std::clamp(std::min(count, pointCount - first), 0, count);
  } else if (part == 0) {
    count = 2;
  } else {
    if (pointCount < 4) return;
    first = 2, count = std::clamp(pointCount, 0, 4) - 2;
  }
  if (count <= 0) return;
  // The placed points decide whether limiting applies at all, but only the moving points hold the
  // offset back. The offset is a by-value copy, so the caller does not see the reduced move.
  if (!LimitOffsetToImage(off, {pts, std::size_t(ClampCount())}, {pts + first, std::size_t(count)}, ImageRect()))
    return;
  Invalidate();
  for (int i = 0; i < count; ++i) pts[first + i].x += off.x, pts[first + i].y += off.y;
  FixFoot();
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

void Line2::Offset(int dx, int dy) {
  // Subtracts the values, as when the picture origin moves to (dx, dy). All eight points are
  // shifted, used or not, and no limit to the image applies.
  for (POINT& p : pts) p.x -= dx, p.y -= dy;
}

void Line2::Turn(const PictureTurn& t) {
  // The foot is turned together with the other points and not computed again.
  for (POINT& p : pts) p = t.point(p);
}

bool Line2::SetPointFromGrid(int i, POINT v, char axis) {
  // Only a complete object can be edited from the grid. An unchanged value returns true further
  // down, since it is a valid edit with nothing to do.
  if (!Complete() || i < 0 || i >= pointCount || (axis != 'X' && axis != 'Y')) return false;
  const bool editX = axis == 'X';
  POINT& p = pts[i];
  const LONG value = editX ? v.x : v.y;
  if ((editX ? p.x : p.y) == value) return true;
  // The edit is worked out on a copy, so pts still holds the old outline for the first Invalidate
  // and an edit without effect can be recognised at the end.
  POINT next[8];
  std::copy(std::begin(pts), std::end(pts), next);
  POINT& q = next[i];
  if (subKind == kParallel || subKind == kParallel4 || subKind == kVertical4) {
    POINT& partner = next[i ^ 1];
    const int ref = subKind == kParallel4 ? (i < 2 ? 2 : 0) : (i < 2 ? 2 : 0);
    const POINT r1 = pts[ref], r2 = pts[ref + 1];
    const bool refVertical = r1.x == r2.x, refHorizontal = r1.y == r2.y;
    // For kVertical4 the edited line is perpendicular to its reference, so a vertical reference
    // means a horizontal line and the other way round.
    const bool lineHorizontal = subKind == kVertical4 ? refVertical : refHorizontal;
    const bool lineVertical = subKind == kVertical4 ? refHorizontal : refVertical;
    if (lineHorizontal) {
      // Along a horizontal line x is free, but a new y has to move both ends or the line would
      // tilt. The vertical case below is the same with the axes swapped.
      if (editX) q.x = value;
      else q.y = partner.y = value;
    } else if (lineVertical) {
      if (editX) q.x = partner.x = value;
      else q.y = value;
    } else {
      // One coordinate is given and the other follows from the line through the partner. With
      // reference (0,0)-(10,5) and partner (0,20), s is 0.5 and k is 20, so x = 10 gives y = 25.
      // For kVertical4 the slope becomes -1 / s = -2. Neither s nor the x difference can be zero
      // here.
      double s = (double(r2.y) - r1.y) / (double(r2.x) - r1.x);
      if (subKind == kVertical4) s = -1 / s;
      const double k = partner.y - partner.x * s;
      q = editX ? POINT{value, Round(value * s + k)} : POINT{Round((value - k) / s), value};
    }
  } else if (subKind == kVertical3) {
    if (i < 3) {
      (editX ? q.x : q.y) = value;
      // Base ends and the measured point can be set freely; the foot then has to follow.
      next[3] = R(Foot(next[2], next[0], next[1]));
    } else {
      const POINT a1 = pts[0], a2 = pts[1], old = pts[3];
      // The foot must stay on the base line. On a vertical base only a y edit has an effect, on a
      // horizontal one only an x edit; the other axis leaves the copy equal to pts and returns
      // true without a repaint.
      if (a1.x == a2.x) {
        if (!editX) next[2].y = next[3].y = value;
      } else if (a1.y == a2.y) {
        if (editX) next[2].x = next[3].x = value;
      } else {
        const double m = (double(a2.y) - a1.y) / (double(a2.x) - a1.x);
        next[3] = editX ? POINT{value, Round(a1.y + (value - a1.x) * m)}
                        : POINT{Round(a1.x + (value - a1.y) / m), value};
        // The measured point takes the same shift as the foot, so the perpendicular keeps its
        // length and direction.
        next[2].x += next[3].x - old.x, next[2].y += next[3].y - old.y;
      }
    }
  } else {
    (editX ? q.x : q.y) = value;
  }
  if (std::equal(std::begin(next), std::end(next), std::begin(pts))) return true;
  Invalidate();
  std::copy(std::begin(next), std::end(next), pts);
  Invalidate();
  RefreshViews(false);
  return true;
}

Shape* Line2::Clone(LayerHost* to) const {
  // The object's own fields are copied by hand, so a new member has to be added here too. With a
  // host the layer takes the copy over and the returned pointer is only for reference; without one
  // the caller owns it.
  auto* c = new Line2(Settings());
  c->CopyFrom(*this);
  c->subKind = subKind, c->pointCount = pointCount, c->penXOn = penXOn, c->penX = penX, c->label2Offset = label2Offset;
  std::copy(std::begin(pts), std::end(pts), c->pts);
  if (to) to->AddShape(c);
  return c;
}

// ---- record ---------------------------------------------------------------------------------------

bool Line2::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  // The order of the fields is the file format and has to match ReadRecord step by step. The
  // points are stored relative to the given origin, while the label offset is a difference and is
  // written unchanged.
  out.I32(subKind);
  out.I32(pointCount);
  CopyPointsMinusOrigin(out, pts, ox, oy, 8, false);
  out.I32(penXOn);
  out.U32(penX.lopnStyle);
  out.I32(penX.lopnWidth.x), out.I32(penX.lopnWidth.y);
  out.U32(penX.lopnColor);
  out.I32(label2Offset.x), out.I32(label2Offset.y);
  return true;
}

bool Line2::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  // Fields are assigned while they are read and checked, so after a false result the object is
  // partly overwritten and should not be used.
  subKind = in.I32();
  if (GetMeasureType() < 0) return false;
  pointCount = in.I32();
  // The count bounds every loop over the fixed point arrays.
  if (pointCount < 0 || pointCount > FullCount()) return false;
  for (int i = 0; i < 4; ++i) pts[i].x = in.I32(), pts[i].y = in.I32();
  // Records before version 2 hold four points and no second pen; the pen then keeps the values set
  // by the constructor. Version 4 adds the offset of the second label.
  if (version >= 2) {
    for (int i = 4; i < 8; ++i) pts[i].x = in.I32(), pts[i].y = in.I32();
    penXOn = in.I32() ? 1 : 0;
    penX.lopnStyle = in.U32();
    penX.lopnWidth.x = in.I32(), penX.lopnWidth.y = in.I32();
    penX.lopnColor = in.U32();
    // An unknown line style is replaced by a solid one, whereas a width out of range refuses the
    // whole record.
    if (penX.lopnStyle > PS_DASHDOTDOT) penX.lopnStyle = PS_SOLID;
    if (!InRecordRange(penX.lopnWidth.x)) return false;
  } else {
    std::fill(pts + 4, pts + 8, POINT{});
  }
  if (version >= 4) label2Offset.x = in.I32(), label2Offset.y = in.I32();
  for (POINT p : pts)
    if (!InRecordRange(p.x) || !InRecordRange(p.y)) return false;
  // Read errors are collected by the reader and tested once here, so a record that ends early is
  // also refused.
  return in.ok() && InRecordRange(label2Offset.x) && InRecordRange(label2Offset.y);
}

// ---- drawing --------------------------------------------------------------------------------------

gfx::Pen Line2::SecondPen(bool gdi) const {
  // GDI gets a pen with a width zoomed to whole pixels. Direct2D takes a fractional width, which
  // is raised to at least 1 so that thin lines stay visible at small zoom.
  if (gdi) {
    LOGPEN lp = penX;
    lp.lopnWidth.x = Zoom(penX.lopnWidth.x);
    return CreateShapePen(lp);
  }
  float w = float(penX.lopnWidth.x) * float(ZoomNum()) / float(ZoomDen());
  if (w < 1) w = 1;
  return D2DStroke(penX.lopnStyle & 0xF, w, penX.lopnColor);
}

void Line2::DrawSegments(gfx::Canvas& dc, bool gdi) {
  const double zn = ZoomNum(), zd = ZoomDen();
  const gfx::Pen linePen = gdi ? CreateZoomedPen() : D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), pen.lopnColor);
  auto z = [&](POINT p) {
    return gdi ? gfx::PointF{float(Zoom(p.x)), float(Zoom(p.y))}
               : gfx::PointF{float(p.x * zn / zd), float(p.y * zn / zd)};
  };
  const int n = std::clamp(pointCount, 0, FullCount());
  // Draws only lines that have both ends: with 3 points the condition allows s = 0 and stops at 2
  // * 1 + 1 = 3.
  for (int s = 0; 2 * s + 1 < n; ++s) dc.DrawLine(z(pts[2 * s]), z(pts[2 * s + 1]), linePen);
}

void Line2::DrawDecorations(gfx::Canvas& dc, bool gdi, bool secondPenLines, bool leader) {
  const double zn = ZoomNum(), zd = ZoomDen();
  const gfx::Pen second = SecondPen(gdi);
  auto zd2 = [&](PointD p) {
    return gdi ? gfx::PointF{float(Round(p.x * zn / zd)), float(Round(p.y * zn / zd))}
               : gfx::PointF{float(p.x * zn / zd), float(p.y * zn / zd)};
  };
  auto line = [&](PointD a, PointD b) { dc.DrawLine(zd2(a), zd2(b), second); };
  // When the foot lies outside the segment, a line in the second pen joins it to the nearer end,
  // so the reader can see where the two meet.
  auto extension = [&](PointD x, POINT a, POINT b) {
    if (!Within(x, D(a), D(b))) line(x, Nearer(x, D(a), D(b)));
  };
  if (penXOn && secondPenLines) {
    if (subKind == kParallel4 && pointCount >= 4) {
      // Turns a doubled centre point into zoomed coordinates in one step. Putting the 2 into the
      // divisor instead of halving first keeps the half pixel until after the zoom.
      auto half = [&](POINT p) {
        return gdi ? gfx::PointF{float(MulDiv(p.x, ZoomNum(), 2 * ZoomDen())),
                                 float(MulDiv(p.y, ZoomNum(), 2 * ZoomDen()))}
                   : gfx::PointF{float(p.x * zn / (2 * zd)), float(p.y * zn / (2 * zd))};
      };
      POINT c1, c2;
      CentreLine2x(false, c1, c2);
      dc.DrawLine(half(c1), half(c2), second);
      if (pointCount == 8) {
        CentreLine2x(true, c1, c2);
        dc.DrawLine(half(c1), half(c2), second);
      }
    }
    if (subKind == kVertical4 && Complete()) {
      // The second line is perpendicular to the first, so the foot of either of its ends is, up to
      // rounding, the point where both lines meet. Each line is extended to it when it falls
      // short.
      const PointD x = Foot(pts[2], pts[0], pts[1]);
      extension(x, pts[0], pts[1]);
      extension(x, pts[2], pts[3]);
    }
    if (subKind == kVertical3 && Complete()) {
      extension(D(pts[3]), pts[0], pts[1]);
      // The guide through the point, parallel to the base line and as long.
      const double a1 = pts[0].x, c1 = pts[0].y, a2 = pts[1].x, c2 = pts[1].y, g = pts[2].x, e = pts[2].y;
      PointD u, w;
      bool ok = true;
      // For a base line parallel to an axis the guide follows directly: half the base length to
      // each side of the point. This also keeps the slope below finite.
      if (std::fabs(a1 - a2) < 1.1920928955078125e-7) {
        const LONG h = (pts[1].y - pts[0].y) / 2;
        u = {g, e + h}, w = {g, e - h};
      } else if (std::fabs(c1 - c2) < 1.1920928955078125e-7) {
        const LONG h = (pts[1].x - pts[0].x) / 2;
        u = {g + h, e}, w = {g - h, e};
      } else {
        // Finds the two points on the guide y = m * x + l that lie half a base length from (g, e),
        // as roots of a quadratic. For the base (0,0)-(6,8), q is 100 and the half length 5, so
        // around (10, 20) the ends are (13, 24) and (7, 16). Coinciding base ends never get here;
        // the vertical case takes them.
        const double m = (c2 - c1) / (a2 - a1), l = e - g * m, q = (a1 - a2) * (a1 - a2) + (c1 - c2) * (c1 - c2);
        const double A = m * m + 1, B = 2 * m * l - 2 * g - 2 * m * e;
        const double Dd = B * B - 4 * A * (g * g + l * l - 2 * l * e + e * e - q / 4);
        ok = Dd > 0;
        if (ok) {
          const double x1 = (std::sqrt(Dd) - B) / (2 * A), x2 = (-std::sqrt(Dd) - B) / (2 * A);
          u = {x1, m * x1 + l}, w = {x2, m * x2 + l};
        }
      }
      if (ok) line(D(pts[2]), u), line(D(pts[2]), w);
    }
  }
  POINT s, e;
  bool shifted = false;
  double dist;
  // The distance itself is not used here. The call only makes sure that both lines have a
  // direction before a leader is drawn.
  if (!leader || !GetDistance(dist) || !Leader(s, e, &shifted)) return;
  line(D(s), D(e));
  if (!gdi && !penXOn) return;
  POINT f1, f2, g1, g2;
  if (subKind == kParallel) {
    f1 = pts[0], f2 = pts[1], g1 = pts[2], g2 = pts[3];
  } else {
    CentreLine2x(false, f1, f2);
    CentreLine2x(true, g1, g2);
    f1 = Half(f1), f2 = Half(f2), g1 = Half(g1), g2 = Half(g2);
  }
  extension(D(e), g1, g2);
  // An unmoved start is the middle of the first line and needs no extension; only label2Offset can
  // push it past an end.
  if (shifted) extension(D(s), f1, f2);
}

void Line2::DrawGdi(gfx::Canvas& dc, int flag) {
  if (pointCount >= 2) {
    DrawSegments(dc, true);
    DrawDecorations(dc, true, true, penXOn != 0);
  }
  DrawLabelGdi(dc, flag);
}

void Line2::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int flag) {
  if (pointCount >= 2) {
    br.Set(pen.lopnColor);
    DrawSegments(rt, false);
    // The leader is left out here because OwnLabels draws it in the Direct2D path, together with
    // the distance text. The GDI path above draws it with the other decorations.
    DrawDecorations(rt, false, true, false);
  }
  DrawLabelD2D(rt, br, flag);
}

// ---- labels ---------------------------------------------------------------------------------------

bool Line2::HasLabelValues() const {
  switch (subKind) {
    case kVertical4: return pointCount >= 2;
    case kVertical3: return pointCount >= 3;
    case kParallel4: return pointCount >= 8;
    default: return pointCount >= 4;
  }
}

int Line2::GetLabelAnchor(POINT& out) const {
  // Only profile and flatness labels use this anchor. The other kinds return 0 and place their
  // texts in OwnLabels.
  if ((subKind != kProfile && subKind != kFlatness) || pointCount < 1) return 0;
  out = {Zoom(pts[0].x + labelOffset.x), Zoom(pts[0].y + labelOffset.y)};
  return 4;
}

bool Line2::GetLabelValueText(std::u16string& out) const {
  out.clear();
  std::u16string t;
  // Each figure appears only when its label bit is set and it can be computed. The return value
  // tells whether there is text at all.
  if (subKind == kProfile && (labelMix & 0x10000) && GetProfileDegreeText(t)) {
    if (Settings().unitDisplay) t += u"%";
    out = t;
  } else if (subKind == kFlatness && (labelMix & 0x40000) && GetFlatnessText(t)) {
    out = t;
  }
  return !out.empty();
}

void Line2::OwnLabels(gfx::Canvas& c, bool gdi, gfx::SolidBrush* br, bool layoutOnly, int flag) {
  const POINT o = ScrollOrigin();
  std::u16string name;
  // True only if the name is switched on and not empty; the text rules below then put the name in
  // front of the value.
  const bool named = (labelMix & kLabelName) && GetDisplayName(name) && !name.empty();
  auto valueText = [&](double v) {
    std::u16string t = FormatOne(v);
    AppendUnitAbbr(t);
    return t;
  };
  auto textRule = [&](bool has, const std::u16string& v) {
    if (named) return has ? kbase::format(u"%s=%s", name.c_str(), v.c_str()) : name;
    return has ? v : std::u16string();
  };
  // Places or draws one text; placement: 0 aligned by the code, 1 above the anchor, 2 centred on it.
  auto emit = [&](const std::u16string& text, POINT a, int code, int placement, RECT& store) {
    // With no text the stored rectangle is left as it was, neither updated nor cleared.
    if (text.empty()) return;
    if (layoutOnly) {
      const SIZE sz = c.MeasureText(text, gdi ? gfx::DT_CALCRECT | gfx::DT_NOPREFIX : gfx::DT_NOPREFIX);
      RECT r{a.x, a.y, a.x + sz.cx, a.y + sz.cy};
      if (placement == 0) AlignLabelRectGdi(r, code);
      else if (placement == 1) r = {a.x, a.y - sz.cy, a.x + sz.cx, a.y};
      else r = {a.x, a.y - sz.cy / 2, a.x + sz.cx, a.y + sz.cy / 2};
      // The rectangles are kept in client coordinates, with the scroll origin already added,
      // because HitTestLabel compares them with the raw mouse position.
      store = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
      return;
    }
    if (gdi) DrawLabelTextGdi(c, text, a, code, flag);
    else DrawLabelTextD2D(c, *br, text, a, code, flag);
  };
  double v;
  if (subKind == kVertical4 || subKind == kVertical3) {
    if (GetLength(v)) {
      // The three-point kind puts its label at the middle of the perpendicular; the four-point
      // kind puts it at the start of its first line.
      const POINT base = subKind == kVertical3 ? Mid(pts[2], pts[3]) : pts[0];
      const POINT a{Zoom(base.x + labelOffset.x), Zoom(base.y + labelOffset.y)};
      emit(textRule(labelMix & kLabelLength, valueText(v)), a, subKind == kVertical3 ? 7 : 4, 0, labelRect);
    }
    // The second length gets its own label and offset at the start of the second line, without the
    // name, which is already part of the first label.
    if (subKind == kVertical4 && (labelMix & kLabelLength) && GetLength2(v)) {
      const POINT a{Zoom(pts[2].x + label2Offset.x), Zoom(pts[2].y + label2Offset.y)};
      emit(valueText(v), a, 4, 1, label2Rect);
    }
    return;
  }
  POINT s, e;
  // Profile and flatness leave here, since GetDistance is false for them.
  if (!GetDistance(v) || !Leader(s, e)) return;
  const POINT mid = Mid(s, e);
  const POINT a{Zoom(mid.x + labelOffset.x), Zoom(mid.y + labelOffset.y)};
  // With the distance bit off, GDI can still show the name alone through textRule, while the
  // Direct2D path below returns without drawing.
  if (gdi) return emit(textRule(labelMix & kLabelDistance, valueText(v)), a, 7, 2, labelRect);
  if (!(labelMix & kLabelDistance)) return;
  // The leader goes first so that the text lies on top of it. A layout pass only measures and must
  // not draw.
  if (!layoutOnly) DrawDecorations(c, false, false, true);
  const std::u16string text = named ? name + u"=" + valueText(v) : valueText(v);
  emit(text, a, 7, 2, labelRect);
}

void Line2::DrawLabel2D2D(gfx::Canvas& rt, gfx::SolidBrush& brush, bool layoutOnly, int flag) {
  OwnLabels(rt, false, &brush, layoutOnly, flag);
}

void Line2::DrawLabel2Gdi(gfx::Canvas& dc, bool layoutOnly, int flag) {
  OwnLabels(dc, true, nullptr, layoutOnly, flag);
}

bool Line2::HitTestLabel(POINT c, int* part) const {
  auto in = [&](const RECT& r) {
    return r.right > r.left && r.bottom > r.top && c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom;
  };
  int which = -1;
  POINT s, e;
  // The leader is tested before the rectangles and counts as part 1, so where it runs through the
  // distance text, dragging moves the leader and not the label.
  if ((subKind == kParallel || subKind == kParallel4) && (labelMix & kLabelDistance) && Leader(s, e)) {
    const POINT o = ScrollOrigin();
    const double zn = ZoomNum(), zd = ZoomDen();
    const PointD x{double(c.x - o.x), double(c.y - o.y)};
    // The mouse position has the scroll origin taken off to match the zoomed leader. The tolerance
    // grows with the screen: 3.2 pixels at 96 DPI, 4.8 at 144.
    if (PointLineDistance(x, {s.x * zn / zd, s.y * zn / zd}, {e.x * zn / zd, e.y * zn / zd}) < 3.2 * ScreenDpi() / 96.0)
      which = 1;
  }
  if (which < 0 && in(label2Rect)) which = 1;
  if (which < 0 && in(labelRect)) which = 0;
  if (which < 0) return false;
  if (part) *part = which;
  return true;
}

void Line2::MoveLabel(POINT off, bool second) {
  if (!second) return Shape::MoveLabel(off, false);
  // For the distance kinds the second offset belongs to the leader start, which Leader keeps on
  // its line, so no limit to the image is applied here.
  if ((subKind == kParallel || subKind == kParallel4) && (labelMix & kLabelDistance)) {
    Invalidate();
    label2Offset.x += off.x, label2Offset.y += off.y;
    Invalidate();
  }
  // OwnLabels fills label2Rect only for the four-point perpendicular. Without such a rectangle
  // there is no second label to move.
  if (label2Rect.right <= label2Rect.left || label2Rect.bottom <= label2Rect.top) return;
  if (!ClampOffsetToRect(off, label2Rect, ClientImageRect())) return;
  Invalidate();
  label2Offset.x += off.x, label2Offset.y += off.y;
  Invalidate();
}

// ---- hit tests ------------------------------------------------------------------------------------

bool Line2::HitTestOutline(POINT p) const {
  auto near = [&](int a) { return PointNearSegment(RECT{pts[a].x, pts[a].y, pts[a + 1].x, pts[a + 1].y}, p); };
  if (subKind == kParallel4) {
    for (int s = 0; 2 * s + 1 < std::clamp(pointCount, 0, 8); ++s)
      if (near(2 * s)) return true;
    // The centre lines are drawn only while the second pen is on, so only then can they be hit.
    if (!penXOn) return false;
    POINT c1, c2;
    if (pointCount >= 4) {
      CentreLine2x(false, c1, c2);
      if (PointNearSegmentD({c1.x / 2.0, c1.y / 2.0}, {c2.x / 2.0, c2.y / 2.0}, p)) return true;
    }
    if (pointCount == 8) {
      CentreLine2x(true, c1, c2);
      if (PointNearSegmentD({c1.x / 2.0, c1.y / 2.0}, {c2.x / 2.0, c2.y / 2.0}, p)) return true;
    }
    return false;
  }
  if (pointCount != 3 && pointCount != 4) return false;
  // At count 3 the second line has no real ends yet, so only the first line is tested.
  return (pointCount == 4 && near(2)) || near(0);
}

int Line2::HitTestPart(POINT p) const {
  auto near = [&](int a) { return PointNearSegment(RECT{pts[a].x, pts[a].y, pts[a + 1].x, pts[a + 1].y}, p); };
  if (subKind == kParallel4) {
    // Returns the line index 0 to 3, or 10 and 11 for the centre lines, as MovePart expects. The
    // lines come first, so a real line wins where a centre line runs close to it.
    for (int s = 0; 2 * s + 1 < std::clamp(pointCount, 0, 8); ++s)
      if (near(2 * s)) return s;
    if (!penXOn) return -1;
    POINT c1, c2;
    if (pointCount >= 4) {
      CentreLine2x(false, c1, c2);
      if (PointNearSegmentD({c1.x / 2.0, c1.y / 2.0}, {c2.x / 2.0, c2.y / 2.0}, p)) return 10;
    }
    if (pointCount == 8) {
      CentreLine2x(true, c1, c2);
      if (PointNearSegmentD({c1.x / 2.0, c1.y / 2.0}, {c2.x / 2.0, c2.y / 2.0}, p)) return 11;
    }
    return -1;
  }
  if (pointCount != 3 && pointCount != 4) return -1;
  if (near(0)) return 0;
  // The perpendicular of the three-point kind is not a part of its own; a hit there returns -1.
  if (pointCount == 4 && subKind != kVertical3 && near(2)) return 1;
  return -1;
}

bool Line2::IsInsideRect(const RECT& r) const {
  int n = pointCount;
  if (subKind == kParallel4) {
    n = std::clamp(n, 0, 8);
  } else {
    if (n > 4) return false;
    if (n < 2) return true;
    // The computed foot may lie outside even when the clicked points are inside, so it does not
    // count.
    if (subKind == kVertical3 && n == 4) n = 3;
  }
  for (int i = 0; i < n; ++i)
    if (!InRect(pts[i], r)) return false;
  return true;
}

// ---- rows -------------------------------------------------------------------------------------------

void Line2::FillPropRows(PropRowList& rows, bool useCache) {
  auto T = [](const char16_t* k) { return tavrin_string(k); };
  const std::string xkey = std::string(subKind == kParallel             ? "PARALLEL"
                                       : (subKind == 1 || subKind == 2) ? "VERTICAL"
                                                                        : "PARALLEL4") +
                           "_logpenx.lopnColor";
  // Profile and flatness do not show the second pen, but they still pass a default colour to the
  // pen rows and take it from the kParallel4 entry.
  const COLORREF def = COLORREF(Settings().Drawing(xkey, SecondColour(subKind <= kParallel4 ? subKind : kParallel4)));
  if (rows.groups & PropRowList::kAppearance) {
    AddNameRow(rows);
    AddLabelMixRow(rows);
    AddPenRows(rows, def);
    if (subKind <= kParallel4) {
      // The numbers 12 to 15 are the ids that ApplyProperty switches on, so both places have to
      // change together.
      rows.AddIntRow(12, penXOn);
      rows.AddNumberRow(13, penX.lopnWidth.x, 0, 8);
      rows.AddColourRow(14, penX.lopnColor, def);
      rows.AddNumberRow(15, int(penX.lopnStyle), 0, 4);
    }
  }
  if (rows.groups & PropRowList::kValues) {
    std::u16string t;
    if (subKind == kVertical4 && Complete()) AddPointRowD(rows, u"ids_foot", Foot(pts[2], pts[0], pts[1]));
    if (subKind != kParallel4) AddLengthRow(rows, u"ids_sheet5");
    if (subKind == kVertical4 || subKind == kVertical3) {
      // During drawing there is only the first line and one slope. A complete object shows the
      // slopes of both lines in one row.
      if (pointCount == 2 || pointCount == 3) {
        AddSlopeRow(rows, double(pts[0].x) - pts[1].x, double(pts[0].y) - pts[1].y);
      } else if (Complete()) {
        auto slope = [&](POINT a, POINT b) -> std::u16string {
          if (a.x == b.x) return u"NA";
          if (a.y == b.y) return FormatOne(0.0);
          // The sign is turned because image y grows downwards: from (0, 10) to (10, 0) the
          // quotient is -1, and the row shows 1 for a line that rises to the right.
          return FormatOne(-(double(a.y) - b.y) / (double(a.x) - b.x));
        };
        rows.AddRow(T(u"ids_slope"), slope(pts[0], pts[1]) + u", " + slope(pts[2], pts[3]), 3);
      }
    }
    if (subKind == kFlatness) rows.AddRow(T(u"ids_fratio"), GetFlatnessText(t) ? t : u"NA", 27);
    if (subKind == kProfile) rows.AddRow(T(u"ids_pdegree"), GetProfileDegreeText(t) ? t : u"NA", 25);
    if ((subKind == kParallel || subKind == kParallel4) && pointCount >= 2)
      AddSlopeRow(rows, double(pts[0].x) - pts[1].x, double(pts[0].y) - pts[1].y);
    if (subKind <= kParallel4) AddAngleRows(rows);
    if (subKind == kParallel || subKind == kParallel4) AddDistanceRow(rows);
    Shape::FillPropRows(rows, useCache);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    auto cap = [&](const char16_t* key, int n) { return kbase::format(u"%s.%d", T(key), n); };
    const int n = std::clamp(pointCount, 0, FullCount());
    if (subKind == kParallel4) {
      for (int s = 0; 2 * s + 1 < n; ++s) {
        rows.AddPointRow(cap(u"ids_sheet7", s + 1), pts[2 * s]);
        rows.AddPointRow(cap(u"ids_sheet8", s + 1), pts[2 * s + 1]);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        std::u16string c = i == 3 && subKind == kVertical3 ? std::u16string(T(u"ids_foot"))
                                                           : cap(i % 2 ? u"ids_sheet8" : u"ids_sheet7", i / 2 + 1);
        rows.AddPointRow(c, pts[i]);
      }
    }
  }
}

bool Line2::ApplyProperty(const PropEdit& e) {
  if (e.id == 17) {
    if (labelMix != std::uint64_t(e.value))
      Invalidate(), labelMix = std::uint64_t(e.value), NotifyChanged(13), Invalidate();
    return true;
  }
  // The base class takes the ids of the main pen first; the switch below handles the second pen
  // only. An id neither of them knows returns false, while a known id with an unchanged value
  // returns true without a notification.
  if (ApplyPenProperty(e)) return true;
  bool changed = false;
  switch (e.id) {
    case 12: {
      const std::int32_t v = e.value ? 1 : 0;
      changed = v != penXOn, penXOn = v;
      break;
    }
    case 13:
      // The old area is invalidated before the width changes, since a thinner pen would cover less
      // than what is on screen.
      if (penX.lopnWidth.x != LONG(e.value)) Invalidate(), penX.lopnWidth.x = LONG(e.value), changed = true;
      break;
    case 14: changed = penX.lopnColor != COLORREF(e.value), penX.lopnColor = COLORREF(e.value); break;
    case 15: changed = penX.lopnStyle != UINT(e.value), penX.lopnStyle = UINT(e.value); break;
    default: return false;
  }
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

// ---- script table ---------------------------------------------------------------------------------

bool Line2::PushLua(ScriptTable& table) const {
  if (!Complete() || subKind > kFlatness) return false;
  Shape::PushLua(table);
  double a, b, v;
  // GetLength2 fails for the three-point and double-line kinds, so pair is false there and a and b
  // must not be read.
  const bool pair = GetLength(a) && GetLength2(b);
  auto lengths = [&] {
    if (pair) table.SetPair("length", a, b);
  };
  switch (subKind) {
    case kParallel:
      table.SetText("type", u"parallel2");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 4));
      lengths();
      if (GetDistance(v)) table.SetNumber("distance", v);
      break;
    case kVertical4:
      table.SetText("type", u"vertical");
      lengths();
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 4));
      break;
    case kVertical3: {
      table.SetText("type", u"vertical");
      if (GetLength(v)) table.SetNumber("length", v);
      // Only the three clicked points go into the list; the computed foot gets a table of its own.
      // Coordinates are pixels, while the length is in the current unit.
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 3));
      ScriptTable& foot = table.SetTable("foot");
      foot.SetInt("x", pts[3].x);
      foot.SetInt("y", pts[3].y);
      break;
    }
    case kParallel4:
      table.SetText("type", u"parallel4");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 8));
      if (GetDistance(v)) table.SetNumber("distance", v);
      break;
    case kProfile:
      table.SetText("type", u"profiledegree");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 4));
      lengths();
      // The difference as a percentage of the longer line, independent of drawing order: 80 and
      // 100 give 20 * 100 / 100 = 20.
      if (pair) table.SetNumber("profiledegree", (std::max(a, b) - std::min(a, b)) * 100 / std::max(a, b));
      break;
    default:
      table.SetText("type", u"flatnessratio");
      table.SetPoints("pt", std::vector<POINT>(pts, pts + 4));
      lengths();
      // First line over second, so here the drawing order matters: 50 and 100 give 0.5, the
      // reverse gives 2.
      if (pair) table.SetNumber("flatnessratio", a / b);
      break;
  }
  return true;
}

}  // namespace kmeasure
