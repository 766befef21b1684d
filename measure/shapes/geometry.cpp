/*
 * Plain measuring geometry in image pixels: scale, angles, distances, parallel segments, move
 * limits and ellipse perimeter. The functions keep no state; apart from the scale lookup through a
 * shape's layer, they work on their arguments alone. Vertical and horizontal lines are mostly
 * handled first, because the general formulas divide by a slope or a coordinate difference.
 */
#include "measure/shapes/geometry.h"

#include <algorithm>
#include <cmath>

namespace kmeasure {
namespace {
constexpr double kEps52 = 2.220446049250313e-16;
constexpr double kEps23 = 1.1920928955078125e-7;
}  // namespace

// Falls back to 1 when either input is unusable, so values stay in pixels and the result can be
// used as a divisor. A resolution of 200 with a ratio of 10 gives 20.
double PixelsPerUnit(double resolution, double unitRatio) {
  if (resolution <= kEps52 || unitRatio <= 0) return 1.0;
  return resolution / unitRatio;
}

double PixelsPerUnit(const Shape& s) {
  if (!s.layer) return 1.0;
  return PixelsPerUnit(s.layer->Resolution(), s.layer->Settings().unitRatio);
}

// The angle at b, by the law of cosines. k is the negated cosine, which the subtraction from pi
// undoes. Coinciding points give 0 and keep the divisor from being zero.
double AngleAtVertex(POINT a, POINT b, POINT c) {
  if (a == b || a == c || b == c) return 0.0;
  // In doubles: 32-bit squares wrap for arms beyond about 46 000 pixels.
  auto sq = [](POINT u, POINT v) {
    const double dx = double(u.x) - v.x, dy = double(u.y) - v.y;
    return dx * dx + dy * dy;
  };
  const double g = sq(c, b), h = sq(b, a), d = sq(c, a);
  double k = (d - h - g) / (2.0 * std::sqrt(g * h));
  // Rounding can push k just past ±1 for collinear points, and acos would then return NaN.
  k = std::clamp(k, -1.0, 1.0);
  return M_PI - std::acos(k);
}

// Only the sign matters: positive when r and s lie on the same side of line pq, negative on
// opposite sides, zero when one is on it. For p (0,0), q (4,2), r (2,3), s (2,0) it is 2 * -1 =
// -2.
double LineSideProduct(POINT p, POINT q, POINT r, POINT s) {
  auto mul = [](double a, double b) { return a * b; };  // 32-bit products would wrap on large images
  if (p.x == q.x) return mul(double(r.x) - p.x, double(s.x) - p.x);
  if (p.y == q.y) return mul(double(r.y) - p.y, double(s.y) - p.y);
  const double m = double(q.y - p.y) / double(q.x - p.x);
  const double k = p.y - p.x * m;
  return (r.y - (r.x * m + k)) * (s.y - (s.x * m + k));
}

double PointLineDistance(PointD x, PointD p, PointD q) {
  if (std::fabs(p.x - q.x) < kEps23) return std::fabs(x.x - p.x);
  if (std::fabs(p.y - q.y) < kEps23) return std::fabs(x.y - p.y);
  const double dx = q.x - p.x, dy = p.y - q.y;
  return std::fabs(dy * (x.x - p.x) + dx * (x.y - p.y)) / std::sqrt(dx * dx + dy * dy);
}

// Assumes the lines are parallel: the gap between their x-intercepts is scaled to a perpendicular
// distance using the first line's slope. (0,0)-(4,3) and a line through (5,0) give 15 / 5 = 3.
double ParallelLineDistance(POINT p0, POINT p1, POINT p2, POINT p3) {
  if (p0.x == p1.x || p2.x == p3.x) return std::fabs(double(p2.x) - p0.x);
  if (p0.y == p1.y || p2.y == p3.y) return std::fabs(double(p2.y) - p0.y);
  const double dx = double(p0.x) - p1.x, dy = double(p0.y) - p1.y, m = dy / dx;
  const double e = ((p0.x - p0.y / m) - (p2.x - p2.y / m)) * dy;
  return std::fabs(e) / std::sqrt(dx * dx + dy * dy);
}

// Drops p1 and p2 at right angles onto the parallel through t, and returns them in that order. For
// (0,0), (4,4) and t (0,2) the ends are (-1,1) and (3,5). n and m have opposite signs, so n - m
// can't be zero.
std::pair<PointD, PointD> SegmentOnParallel(POINT p1, POINT p2, POINT t) {
  if (p1.x == p2.x) return {{double(t.x), double(p1.y)}, {double(t.x), double(p2.y)}};
  if (p1.y == p2.y) return {{double(p1.x), double(t.y)}, {double(p2.x), double(t.y)}};
  const double m = double(p1.y - p2.y) / double(p1.x - p2.x), n = -1.0 / m;
  const double k = t.y - t.x * m, k1 = p1.y - p1.x * n, k2 = p2.y - p2.x * n;
  PointD f1, f2;
  f1.x = (k - k1) / (n - m);
  f1.y = f1.x * n + k1;
  f2.x = (k - k2) / (n - m);
  f2.y = f2.x * n + k2;
  return {f1, f2};
}

// The result lies from 0 up to but not including pi, counted counter-clockwise on screen although
// y grows downwards. Swapping the ends changes nothing: (0,0) and (1,1) give 135 degrees either
// way.
double SegmentAngle(POINT p, POINT q) {
  if (p.x == q.x) return M_PI / 2;
  if (p.y == q.y) return 0.0;
  const double a = std::atan2(double(p.y) - q.y, double(p.x) - q.x);
  return a > 0 ? M_PI - a : -a;
}

double AngleBetweenLines(PointD p0, PointD p1, PointD p2, PointD p3) {
  const bool v1 = std::fabs(p1.x - p0.x) < kEps23, v2 = std::fabs(p3.x - p2.x) < kEps23;
  if (v1 && v2) return 0.0;
  if (v1 || v2) {
    const PointD a = v1 ? p2 : p0, b = v1 ? p3 : p1;
    double t = std::atan2(b.y - a.y, b.x - a.x);
    if (t < 0) t += M_PI;  // a line's direction counts modulo pi; else rising lines gave obtuse angles
    return t > M_PI / 2 ? t - M_PI / 2 : std::fabs(M_PI / 2 - t);
  }
  const double m1 = (p1.y - p0.y) / (p1.x - p0.x), m2 = (p3.y - p2.y) / (p3.x - p2.x);
  // Perpendicular slopes multiply to -1, which would make the divisor below zero.
  if (std::fabs(1 + m1 * m2) < kEps23) return M_PI / 2;
  const double c = std::atan(std::fabs((m2 - m1) / (1 + m1 * m2)));
  return c > M_PI / 2 ? M_PI - c : c;
}

bool LimitOffsetToImage(POINT& off, std::span<const POINT> check, std::span<const POINT> limit, const RECT& image) {
  const RECT img{std::min(image.left, image.right), std::min(image.top, image.bottom),
                 std::max(image.left, image.right), std::max(image.top, image.bottom)};
  // If a check point is already outside, the offset passes unclamped, so such a shape can still be
  // moved.
  for (POINT p : check)
    if (p.x < img.left || p.x > img.right || p.y < img.top || p.y > img.bottom) return true;
  if (!limit.empty()) {
    // Intersects the ranges each point allows. In an image from 0 to 100, points at x 20 and 90
    // allow -20 to 10, so a request for 30 becomes 10.
    LONG loX = img.left - limit[0].x, hiX = img.right - limit[0].x, loY = img.top - limit[0].y,
         hiY = img.bottom - limit[0].y;
    for (POINT p : limit.subspan(1)) {
      loX = std::max(loX, img.left - p.x), hiX = std::min(hiX, img.right - p.x);
      loY = std::max(loY, img.top - p.y), hiY = std::min(hiY, img.bottom - p.y);
    }
    off.x = off.x < loX ? loX : off.x > hiX ? hiX : off.x;
    off.y = off.y < loY ? loY : off.y > hiY ? hiY : off.y;
  }
  return off.x != 0 || off.y != 0;
}

// w and h are full axes. A flat ellipse is a segment traced twice, and these early returns also
// avoid 0 / 0 when both are zero. The rest is Ramanujan's approximation, exact for a circle, where
// q is 0.
double EllipsePerimeter(double w, double h) {
  if (w == 0) return 2 * h;
  if (h == 0) return 2 * w;
  const double a = w / 2, b = h / 2;
  const double q = ((a - b) / (a + b)) * ((a - b) / (a + b));
  return M_PI * (a + b) * (1 + 3 * q / (10 + std::sqrt(4 - 3 * q)));
}

}  // namespace kmeasure
