/*
 * Fits ellipses to clicked points and supplies the projections, area, length and line tests that
 * go with them. Both fits end in Foci, which needs the major semi-axis first, so each orders the
 * axes and turns the direction to match before calling it. Functions that return false leave their
 * output as it was. There is no shared state, and the calls can come in any order.
 */
#include "measure/shapes/fit.h"

#include <boost/qvm/mat.hpp>
#include <boost/qvm/mat_access.hpp>
#include <boost/qvm/mat_operations.hpp>
#include <boost/qvm/vec.hpp>
#include <boost/qvm/vec_access.hpp>
#include <boost/qvm/vec_mat_operations.hpp>
#include <cmath>

namespace kmeasure {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// (c, s) is the unit vector along the major axis. With a below b the square root would be of a
// negative number.
void Foci(EllipseFit& f, double c, double s) {
  const double e = std::sqrt(f.a * f.a - f.b * f.b);
  f.focus1 = {f.centre.x + e * c, f.centre.y + e * s};
  f.focus2 = {f.centre.x - e * c, f.centre.y - e * s};
}

}  // namespace

// p0 and p2 are opposite corners, so their midpoint is the centre and half of each side is a
// semi-axis. The sides are taken as perpendicular without a check. For (0,0), (4,0), (4,10) the
// halves 2 and 5 are swapped, the angle becomes 90 degrees and the centre is (2,5).
bool EllipseFrom3Points(POINT p0, POINT p1, POINT p2, EllipseFit& f) {
  if (p1 == p0 || p1 == p2) return false;
  f.centre = {(p0.x + p2.x) / 2.0, (p0.y + p2.y) / 2.0};
  f.a = std::hypot(double(p0.x) - p1.x, double(p0.y) - p1.y) / 2;
  f.b = std::hypot(double(p1.x) - p2.x, double(p1.y) - p2.y) / 2;
  f.angle = p1.x == p0.x ? M_PI / 2 : std::atan((double(p1.y) - p0.y) / (double(p1.x) - p0.x));
  double c = std::cos(f.angle), s = std::sin(f.angle);
  if (f.b > f.a) {
    f.angle += M_PI / 2;
    std::swap(f.a, f.b);
    const double oc = c;
    c = -s, s = oc;
  }
  Foci(f, c, s);
  return true;
}

// Solves Ax² + Bxy + Cy² + Dx + Ey = -1 for the five points, then derives centre, axes and angle
// from the coefficients. Two equal points give two equal rows, so the determinant vanishes and the
// fit is refused.
bool EllipseFrom5Points(const POINT p[5], EllipseFit& f) {
  namespace q = boost::qvm;
  q::mat<double, 5, 5> m;
  for (int i = 0; i < 5; ++i) {
    const double x = p[i].x, y = p[i].y;
    const double row[5] = {x * x, x * y, y * y, x, y};
    for (int j = 0; j < 5; ++j) m.a[i][j] = row[j];
  }
  const double det = q::determinant(m);
  if (!std::isfinite(det) || std::fabs(det) <= kEpsilon) return false;
  q::vec<double, 5> rhs;
  for (int i = 0; i < 5; ++i) rhs.a[i] = -1;
  const q::vec<double, 5> k = q::inverse(m, det) * rhs;
  const double A = k.a[0], B = k.a[1], C = k.a[2], D = k.a[3], E = k.a[4];
  for (double v : {A, B, C, D, E})
    if (!std::isfinite(v)) return false;
  // A positive L means an ellipse; zero or less is a parabola, a hyperbola or a degenerate conic.
  // L also divides the centre formulas below, so this test must come first.
  const double L = 4 * A * C - B * B;
  if (!std::isfinite(L) || L <= 0) return false;
  const double P = A - E * E / 4 - (2 * A * E - B * D) * (2 * A * E - B * D) / (4 * L);
  const double R = C - D * D / 4 - (2 * C * D - B * E) * (2 * C * D - B * E) / (4 * L);
  if (!std::isfinite(P) || !std::isfinite(R) || (P >= 0 && R >= 0)) return false;
  const double X = std::sqrt((A - C) * (A - C) + B * B);
  const double x0 = (B * E - 2 * C * D) / L, y0 = (B * D - 2 * A * E) / L;
  // Moving the origin to the centre removes the linear terms and leaves kk / 2 on the right-hand
  // side. Dividing by the quadratic form's eigenvalues, (A + C ± X) / 2, gives the squared
  // semi-axes.
  const double kk = 2 * (A * x0 * x0 + B * x0 * y0 + C * y0 * y0 - 1);
  const double s1 = std::sqrt(kk / (A + C + X)), s2 = std::sqrt(kk / (A + C - X));
  // The half angle fits either axis, hence the comparison further down: the direction with the
  // larger quadratic value is the shorter axis.
  double angle = std::atan(B / (A - C)) / 2;
  if (!std::isfinite(s1) || !std::isfinite(s2) || !std::isfinite(angle)) return false;
  f.centre = {x0, y0};
  f.a = std::max(s1, s2), f.b = std::min(s1, s2);
  double s = std::sin(angle), c = std::cos(angle);
  // (c, s) along the minor axis: turn to the major one.
  if (std::fabs(A * c * c + B * s * c + C * s * s) > std::fabs(A * s * s - B * s * c + C * c * c)) {
    angle += M_PI / 2;
    const double oc = c;
    c = -s, s = oc;
  }
  f.angle = angle;
  Foci(f, c, s);
  return true;
}

// Keeps p's coordinate along the line's longer extent and computes the other, so this is no
// perpendicular foot. With a (0,0), b (10,4), p (5,9) the result is (5,2). Adding 0.5 before
// truncation rounds positive values to the nearest pixel.
POINT ProjectOnLine(POINT a, POINT b, POINT p) {
  if (a.y == b.y) return {p.x, a.y};
  if (a.x == b.x) return {a.x, p.y};
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  if (std::fabs(dy) > std::fabs(dx)) return {LONG((double(p.y) - a.y) * dx / dy + a.x + 0.5), p.y};
  return {p.x, LONG((double(p.x) - a.x) * dy / dx + a.y + 0.5)};
}

// The target line passes through b at a right angle to ab. With a (0,0), b (10,4) and p.y 14, x is
// 0.4 * (4 - 14) + 10.5, cut to 6, giving (6,14).
POINT ProjectOnPerpendicular(POINT a, POINT b, POINT p) {
  if (a.x == b.x) return {p.x, b.y};
  if (a.y == b.y) return {b.x, p.y};
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
  if (std::fabs(dy) < std::fabs(dx)) return {LONG(dy / dx * (double(b.y) - p.y) + b.x + 0.5), p.y};
  return {p.x, LONG((double(b.x) - p.x) * dx / dy + b.y + 0.5)};
}

// Sums signed trapezoids and drops the sign at the end, so winding direction doesn't matter. The
// corners (0,0), (4,0), (4,3) sum to 12, an area of 6.
double PolygonArea(const POINT* p, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const POINT& a = p[i];
    const POINT& b = p[(i + 1) % n];
    sum += double(std::int64_t(a.x) - b.x) * double(std::int64_t(b.y) + a.y);
  }
  return std::fabs(sum) / 2;
}

double PolylineLength(const POINT* p, int n, bool closed) {
  if (n < 2) return 0;
  auto seg = [&](const POINT& a, const POINT& b) {
    const double dx = double(std::int64_t(a.x) - b.x), dy = double(std::int64_t(a.y) - b.y);
    return std::sqrt(dx * dx + dy * dy);
  };
  double sum = 0;
  for (int i = 0; i + 1 < n; ++i) sum += seg(p[i], p[i + 1]);
  if (closed) sum += seg(p[n - 1], p[0]);
  return sum;
}

// Compares along one axis, y only when the x values coincide, so p must already lie on the line
// through a and b.
bool PointBetween(PointD p, PointD a, PointD b) {
  if (std::fabs(a.x - b.x) >= kEpsilon) return (b.x - p.x >= 0) == (p.x - a.x >= 0);
  return (b.y - p.y >= 0) == (p.y - a.y >= 0);
}

// Treats both pairs as endless lines, so the crossing may lie outside either segment. Parallel
// lines make d vanish.
bool IntersectLines(PointD p0, PointD p1, PointD q0, PointD q1, PointD& x) {
  const double d = (q0.y - q1.y) * (p1.x - p0.x) - (q1.x - q0.x) * (p0.y - p1.y);
  if (std::fabs(d) <= kEpsilon) return false;
  const double g = (p1.y - p0.y) * p0.x - (p1.x - p0.x) * p0.y;
  const double h = (q1.y - q0.y) * q0.x - (q1.x - q0.x) * q0.y;
  const PointD r{(g * (q1.x - q0.x) - h * (p1.x - p0.x)) / d, (h * (p0.y - p1.y) - g * (q0.y - q1.y)) / d};
  if (!std::isfinite(r.x) || !std::isfinite(r.y)) return false;
  x = r;
  return true;
}

}  // namespace kmeasure
