// Plane geometry shared by the measurement kinds. Integer points are image pixels (y down); no
// function fails: degenerate input gives the fallback value documented here.
#pragma once

#include <span>
#include <utility>

#include "measure/shapes/shape.h"

namespace kmeasure {

// Image pixels per current length unit: resolution / unit ratio, or 1 when either is unusable.
double PixelsPerUnit(const Shape& s);
double PixelsPerUnit(double resolution, double unitRatio);

// Angle at b between the rays to a and c, in [0, pi]; 0 when two points coincide.
double AngleAtVertex(POINT a, POINT b, POINT c);
// Product of the signed offsets of r and s from the line pq: >= 0 same side (or on it).
double LineSideProduct(POINT p, POINT q, POINT r, POINT s);
// Distance of x from the whole line through p and q.
double PointLineDistance(PointD x, PointD p, PointD q);
// Distance between the line p0p1 and the parallel through p2 (p3 only marks the axis cases).
double ParallelLineDistance(POINT p0, POINT p1, POINT p2, POINT p3);
// Feet of the perpendiculars from p1 and p2 on the parallel to p1p2 through t.
std::pair<PointD, PointD> SegmentOnParallel(POINT p1, POINT p2, POINT t);

// Direction of the line pq against the x axis, y upwards, folded into [0, pi).
double SegmentAngle(POINT p, POINT q);
// Acute angle between the lines p0p1 and p2p3, in [0, pi/2].
double AngleBetweenLines(PointD p0, PointD p1, PointD p2, PointD p3);

// A double truncated to whole pixels, saturated at +-2^30: derived figures (a circle through nearly
// collinear points, a fit of a nearly degenerate conic) can be far larger than any coordinate.
inline LONG SaturatedPixel(double v) {
  return LONG(v < -1073741824.0 ? -1073741824.0 : v > 1073741824.0 ? 1073741824.0 : v);
}

// Limits a move so that the limiting points stay in the image (edges inside). When a checked point
// lies outside already, the move is not limited at all. True when the offset is not (0, 0).
bool LimitOffsetToImage(POINT& offset, std::span<const POINT> check, std::span<const POINT> limit, const RECT& image);

// Ramanujan's second approximation of an ellipse perimeter from its box sides (pixels).
double EllipsePerimeter(double w, double h);

}  // namespace kmeasure
