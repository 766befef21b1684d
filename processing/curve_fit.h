// Curve fitting of the curves dialog: control points become a chain of pixels (a straight digital
// line for two points, the interpolating uniform cubic B-spline for more), and the chain a 256-entry
// table. Widget-free, so the tables can be checked against independent arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kproc {

struct CurvePoint {
  int x = 0, y = 0;
  bool operator==(const CurvePoint&) const = default;
};

// Traces control points (drawing orientation: y grows downwards) into a chain of pixels.
class CurveRasterizer {
 public:
  static constexpr std::size_t kCapacity = 16384;
  enum Error { kDone = 0, kFull = 1, kUnsteppable = 2 };

  struct PointD {
    double x, y;
  };
  // Returns kDone with pixels() filled, or the error.
  Error Trace(std::span<const PointD> points);
  const std::vector<CurvePoint>& pixels() const { return pixels_; }
  Error error() const { return error_; }

 private:
  bool Append(CurvePoint p);
  bool AppendClosing(CurvePoint p);
  void Line(PointD a, PointD b);
  void Spline(std::span<const PointD> d);
  std::vector<CurvePoint> pixels_;
  Error error_ = kDone;
};

using LevelTable = std::array<std::int32_t, 256>;

// Fits points given as levels (y up, sorted by x) and gives the table in drawing orientation (entry
// x = 255 - the curve's level there, truncated mean of the chain's rows); false when the chain
// cannot be traced.
bool FitCurveTable(std::span<const CurvePoint> levels, LevelTable& drawing);

// The table that is applied: level x -> 255 - drawing[x].
LevelTable LevelsFromDrawing(const LevelTable& drawing);

}  // namespace kproc
