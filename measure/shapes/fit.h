// Point-list geometry of the Poly kinds: the two ellipse fits, the projections that straighten a
// point while it is placed, polygon area and polyline length, and two small line routines. Image
// pixels throughout; nothing allocates, so the fits can run on every mouse move.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

struct EllipseFit {
  PointD centre, focus1, focus2;
  double a = 0, b = 0;  // semi-axes, a >= b
  double angle = 0;     // of the major axis, image coordinates (y down)
};

// p0 p1 and p1 p2 are adjacent sides of the box the ellipse touches at their middles.
bool EllipseFrom3Points(POINT p0, POINT p1, POINT p2, EllipseFit& out);
// The conic through five points; false unless it is a real ellipse.
bool EllipseFrom5Points(const POINT p[5], EllipseFit& out);

POINT ProjectOnLine(POINT a, POINT b, POINT p);
POINT ProjectOnPerpendicular(POINT a, POINT b, POINT p);
double PolygonArea(const POINT* p, int n);
double PolylineLength(const POINT* p, int n, bool closed);
bool PointBetween(PointD p, PointD a, PointD b);
bool IntersectLines(PointD p0, PointD p1, PointD q0, PointD q1, PointD& x);

}  // namespace kmeasure
