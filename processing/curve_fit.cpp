/*
 * Turns the control points of a tone curve into a 256-entry table. FitCurveTable flips the levels
 * into rows and calls Trace, which drops repeated points and picks a single pixel, a straight line
 * or a spline by how many remain. Both tracers add to one shared pixel chain through Append and
 * AppendClosing and leave a failure in error_. The chain is then averaged column by column, and
 * LevelsFromDrawing flips the result back into levels.
 */
#include "processing/curve_fit.h"

#include <algorithm>
#include <cmath>

namespace kproc {

namespace {

// Magnitudes below this count as zero, be it a leading coefficient, a pivot or a slope.
constexpr double kZero = 1e-11;
// The searched interval is at most 1 long, and 2^-80 is far below the spacing of doubles near 1.
constexpr int kBisections = 80;

// Ties go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int round_half_up(double v) { return static_cast<int>(std::floor(v + 0.5)); }

int sign(int v) { return (v > 0) - (v < 0); }

// One coordinate of one spline segment as a polynomial in t, which runs from 0 to 1 along the
// segment.
struct Cubic {
  double a0, a1, a2, a3;
  double at(double t) const { return ((a3 * t + a2) * t + a1) * t + a0; }
  double slope(double t) const { return (3 * a3 * t + 2 * a2) * t + a1; }
};

// Roots in (0, 1) of c2 t^2 + c1 t + c0.
void quadratic_roots(double c2, double c1, double c0, std::vector<double>& out) {
  // Without a square term the formula below would divide by zero, so the equation is solved as a
  // line, and a constant one gives no root.
  if (std::fabs(c2) < kZero) {
    if (std::fabs(c1) < kZero) return;
    const double t = -c0 / c1;
    if (t > 0 && t < 1) out.push_back(t);
    return;
  }
  const double disc = c1 * c1 - 4 * c2 * c0;
  if (disc < 0) return;
  const double s = std::sqrt(disc);
  for (const double t : {(-c1 - s) / (2 * c2), (-c1 + s) / (2 * c2)})
    if (t > 0 && t < 1) out.push_back(t);
}

// Solves the n x n system in place (partial pivoting); false when singular.
bool solve(std::vector<std::vector<double>>& m, std::vector<double>& rhs) {
  const std::size_t n = rhs.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < kZero) return false;
    std::swap(m[pivot], m[col]);
    std::swap(rhs[pivot], rhs[col]);
    for (std::size_t r = col + 1; r < n; ++r) {
      const double f = m[r][col] / m[col][col];
      if (f == 0) continue;
      for (std::size_t c = col; c < n; ++c) m[r][c] -= f * m[col][c];
      rhs[r] -= f * rhs[col];
    }
  }
  // Back substitution from the last row up, leaving the solution in rhs. The test runs before the
  // decrement, so the unsigned index goes from n - 1 to 0 without wrapping.
  for (std::size_t i = n; i-- > 0;) {
    double s = rhs[i];
    for (std::size_t c = i + 1; c < n; ++c) s -= m[i][c] * rhs[c];
    rhs[i] = s / m[i][i];
  }
  return true;
}

// Control points C_0 .. C_(n+1) of one coordinate of the B-spline through d.
bool control_points(const std::vector<double>& d, std::vector<double>& c) {
  const std::size_t n = d.size(), size = n + 2;
  std::vector<std::vector<double>> m(size, std::vector<double>(size, 0.0));
  std::vector<double> rhs(size, 0.0);
  // Row i makes the curve pass through d[i]: (C_i + 4 C_(i+1) + C_(i+2)) / 6 = d[i].
  for (std::size_t i = 0; i < n; ++i) {
    m[i][i] = 1.0 / 6;
    m[i][i + 1] = 4.0 / 6;
    m[i][i + 2] = 1.0 / 6;
    rhs[i] = d[i];
  }
  // The n points leave two of the n + 2 unknowns open. These rows settle them by tying C_2 - C_1
  // and C_n - C_(n-1) to the first and last data differences, which needs n >= 2.
  m[n][2] = 1;
  m[n][1] = -1;
  rhs[n] = d[1] - d[0];
  m[n + 1][n] = 1;
  m[n + 1][n - 1] = -1;
  rhs[n + 1] = d[n - 1] - d[n - 2];
  if (!solve(m, rhs)) return false;
  c = std::move(rhs);
  return true;
}

}  // namespace

bool CurveRasterizer::Append(CurvePoint p) {
  if (pixels_.size() >= kCapacity) {
    error_ = kFull;
    return false;
  }
  pixels_.push_back(p);
  return true;
}

// Appends p; when it lies more than one step away on an axis, a pixel next to it closes the gap.
bool CurveRasterizer::AppendClosing(CurvePoint p) {
  if (!pixels_.empty()) {
    const CurvePoint q = pixels_.back();
    if (q == p) return true;
    CurvePoint fill = p;
    bool gap = false;
    // After (10, 10), the pixel (11, 12) is two rows away, so (11, 11) goes in first. At most one
    // pixel is added, whatever the distance.
    if (std::abs(p.x - q.x) > 1) fill.x = p.x - sign(p.x - q.x), gap = true;
    if (std::abs(p.y - q.y) > 1) fill.y = p.y - sign(p.y - q.y), gap = true;
    if (gap && !Append(fill)) return false;
  }
  return Append(p);
}

void CurveRasterizer::Line(PointD a, PointD b) {
  const CurvePoint start{round_half_up(a.x), round_half_up(a.y)};
  const CurvePoint end{round_half_up(b.x), round_half_up(b.y)};
  if (!Append(start)) return;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // Steps along the longer axis, so that each step moves the other coordinate by about one pixel
  // at most.
  if (std::fabs(dy) > std::fabs(dx)) {
    // Zero when both ends round to the same row; the loop is then skipped, as it would never reach
    // its end.
    const int step = sign(end.y - start.y);
    for (int y = start.y + step; step != 0 && y != end.y; y += step)
      if (!AppendClosing({round_half_up(a.x + (y - a.y) * dx / dy), y})) return;
  } else if (dx != 0) {
    const int step = sign(end.x - start.x);
    for (int x = start.x + step; step != 0 && x != end.x; x += step)
      if (!AppendClosing({x, round_half_up(a.y + (x - a.x) * dy / dx)})) return;
  }
  AppendClosing(end);
}

void CurveRasterizer::Spline(std::span<const PointD> d) {
  const std::size_t n = d.size();
  std::vector<double> dx(n), dy(n), cx, cy;
  for (std::size_t i = 0; i < n; ++i) dx[i] = d[i].x, dy[i] = d[i].y;
  if (!control_points(dx, cx) || !control_points(dy, cy)) {
    error_ = kUnsteppable;
    return;
  }
  if (!Append({round_half_up(d[0].x), round_half_up(d[0].y)})) return;
  auto segment = [](const std::vector<double>& c, std::size_t k) {
    return Cubic{(c[k] + 4 * c[k + 1] + c[k + 2]) / 6, (c[k + 2] - c[k]) / 2, (c[k] - 2 * c[k + 1] + c[k + 2]) / 2,
                 (3 * (c[k + 1] - c[k + 2]) + c[k + 3] - c[k]) / 6};
  };
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const Cubic px = segment(cx, k), py = segment(cy, k);
    // Where |x'| = |y'| the stepping axis may change: x' + y' = 0 and y' - x' = 0.
    std::vector<double> cuts;
    // The coefficients are those of the derivative of x + y, then of y - x.
    quadratic_roots(3 * (px.a3 + py.a3), 2 * (px.a2 + py.a2), px.a1 + py.a1, cuts);
    quadratic_roots(3 * (py.a3 - px.a3), 2 * (py.a2 - px.a2), py.a1 - px.a1, cuts);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(1.0);
    double t0 = 0;
    for (const double t1 : cuts) {
      if (t1 <= t0) continue;
      // The steeper axis cannot change between two cuts, so the slopes at the midpoint decide for
      // the whole piece.
      const double mid = (t0 + t1) / 2;
      const double sx = px.slope(mid), sy = py.slope(mid);
      const bool vertical = std::fabs(sy) >= std::fabs(sx);
      const Cubic& along = vertical ? py : px;
      const Cubic& other = vertical ? px : py;
      const double s = vertical ? sy : sx;
      if (!std::isfinite(s)) {
        error_ = kUnsteppable;
        return;
      }
      if (std::fabs(s) >= kZero) {
        const int step = s > 0 ? 1 : -1;
        double t = t0;
        for (;;) {
          const CurvePoint cur = pixels_.back();
          const int target = (vertical ? cur.y : cur.x) + step;
          // The stepping coordinate is monotonic on the piece: its one root lies by bisection.
          const double f1 = along.at(t1) - target;
          // The piece ends before the next pixel row or column is reached.
          if ((step > 0 && f1 < 0) || (step < 0 && f1 > 0)) break;
          double lo = t, hi = t1;
          // Already at or past the target at t, so there is nothing to search for.
          if ((along.at(lo) - target) * step >= 0) {
            hi = lo;
          } else {
            for (int i = 0; i < kBisections; ++i) {
              const double m = (lo + hi) / 2;
              // Keeps hi at or past the target and lo short of it, whichever way the piece runs.
              if ((along.at(m) - target) * step >= 0) hi = m;
              else lo = m;
            }
          }
          t = hi;
          const int o = round_half_up(other.at(t));
          if (!AppendClosing(vertical ? CurvePoint{o, target} : CurvePoint{target, o})) return;
        }
      }
      t0 = t1;
    }
    // Ends the segment on its data point, from which the next one starts.
    if (!AppendClosing({round_half_up(px.at(1)), round_half_up(py.at(1))})) return;
  }
}

CurveRasterizer::Error CurveRasterizer::Trace(std::span<const PointD> points) {
  pixels_.clear();
  error_ = kDone;
  std::vector<PointD> d;
  // Only neighbouring duplicates are dropped. No points at all gives kDone with an empty chain,
  // which FitCurveTable treats as a failure.
  for (const PointD& p : points)
    if (d.empty() || d.back().x != p.x || d.back().y != p.y) d.push_back(p);
  if (d.size() == 1) Append({round_half_up(d[0].x), round_half_up(d[0].y)});
  else if (d.size() == 2) Line(d[0], d[1]);
  else if (d.size() > 2) Spline(d);
  return error_;
}

bool FitCurveTable(std::span<const CurvePoint> levels, LevelTable& drawing) {
  if (levels.empty()) return false;
  std::vector<CurveRasterizer::PointD> d;
  d.reserve(levels.size());
  for (const CurvePoint& p : levels) d.push_back({static_cast<double>(p.x), 255.0 - p.y});
  CurveRasterizer r;
  if (r.Trace(d) != CurveRasterizer::kDone || r.pixels().empty()) return false;
  std::vector<CurvePoint> chain = r.pixels();
  // A spline may overshoot the range between its points; such pixels are pulled to the border and
  // still count in the means.
  for (CurvePoint& p : chain) p.x = std::clamp(p.x, 0, 255), p.y = std::clamp(p.y, 0, 255);
  std::array<long long, 256> sum{};
  std::array<int, 256> n{};
  for (const CurvePoint& p : chain) sum[static_cast<std::size_t>(p.x)] += p.y, ++n[static_cast<std::size_t>(p.x)];
  const CurvePoint first = chain.front(), last = chain.back();
  LevelTable t{};
  std::int32_t carry = first.y;
  for (int x = 0; x < 256; ++x) {
    const auto i = static_cast<std::size_t>(x);
    // Columns outside the chain's ends stay flat: a curve starting at level (50, 20) gives row 235
    // for columns 0 to 49.
    if (x < first.x) t[i] = first.y;
    else if (x > last.x) t[i] = last.y;
    else if (n[i] > 0) t[i] = carry = static_cast<std::int32_t>(sum[i] / n[i]);
    else t[i] = carry;  // a column the chain skipped keeps the one before
  }
  // Written only on success, so a failed fit leaves the caller's table untouched.
  drawing = t;
  return true;
}

LevelTable LevelsFromDrawing(const LevelTable& drawing) {
  LevelTable t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = 255 - drawing[i];
  return t;
}

}  // namespace kproc
