/*
 * Draws straight lines with heads at their ends, once for the GDI road and once for Direct2D. Both
 * line functions first ask Geometry for the head vector and the base of each head, draw the shaft,
 * then the end head and last the start head. The two roads differ in colour: GDI takes ready pens,
 * while Direct2D copies its stroke and colours it from the current brush. A filled Direct2D head
 * goes through DrawPolygonD2D, which changes that brush for a moment and puts it back.
 */
#include "measure/shapes/arrow.h"

#include <cmath>
#include <cstdlib>

namespace kmeasure {
namespace {

gfx::PointF F(POINT p) { return {float(p.x), float(p.y)}; }

struct HeadGeometry {
  bool draw = false;
  int hx = 0, hy = 0;
  POINT startBase{}, endBase{};
};

// Scales the line's direction to a length of 16 and steps that far inwards from each end. For
// (0,0) to (100,0) hx is -16, the start base is (16,0) and the end base (84,0).
HeadGeometry Geometry(const RECT& l) {
  HeadGeometry g;
  const int dx = l.left - l.right, dy = l.top - l.bottom;
  const int len = int(std::sqrt(double(dx) * dx + double(dy) * dy));
  // The length is the divisor below, so zero has to leave here with draw still false.
  if (len == 0) return g;
  g.draw = true;
  g.hx = int(std::int64_t(dx) * 16 / len), g.hy = int(std::int64_t(dy) * 16 / len);
  const int ax = std::abs(g.hx), ay = std::abs(g.hy);
  g.startBase = {l.left + (l.right >= l.left ? ax : -ax), l.top + (l.bottom >= l.top ? ay : -ay)};
  g.endBase = {l.right + (l.left >= l.right ? ax : -ax), l.bottom + (l.top >= l.bottom ? ay : -ay)};
  return g;
}

}  // namespace

void DrawArrowHeadGdi(gfx::Canvas& dc, int kind, POINT t, POINT b, int hx, int hy, const gfx::Pen& headPen,
                      COLORREF colour) {
  if (kind == kHeadNone) return;
  // Swapping hx and hy and negating one gives the perpendicular; half of it to each side puts the
  // wings 8 pixels from the base.
  const POINT w1{b.x + hy / 2, b.y - hx / 2}, w2{b.x - hy / 2, b.y + hx / 2};
  if (kind == kHeadOpen || kind == kHeadOpenBar) {
    dc.DrawLine(F(w1), F(t), headPen);
    dc.DrawLine(F(w2), F(t), headPen);
  }
  if (kind == kHeadFilled || kind == kHeadFilledBar) {
    const gfx::PointF tri[3] = {F(t), F(w1), F(w2)};
    dc.DrawPolygon(tri, 3, headPen, gfx::Brush::Solid(colour));
  }
  // The bar uses the same perpendicular as the wings, but through the tip.
  if (kind >= kHeadBar && kind <= kHeadFilledBar)
    dc.DrawLine({float(t.x + hy / 2), float(t.y - hx / 2)}, {float(t.x - hy / 2), float(t.y + hx / 2)}, headPen);
}

void DrawArrowLineGdi(gfx::Canvas& dc, const RECT& l, const gfx::Pen& linePen, const gfx::Pen& headPen, COLORREF colour,
                      int startHead, int endHead) {
  const HeadGeometry g = Geometry(l);
  if (!g.draw) return;
  dc.DrawLine({float(l.left), float(l.top)}, {float(l.right), float(l.bottom)}, linePen);
  DrawArrowHeadGdi(dc, endHead, {l.right, l.bottom}, g.endBase, g.hx, g.hy, headPen, colour);
  DrawArrowHeadGdi(dc, startHead, {l.left, l.top}, g.startBase, g.hx, g.hy, headPen, colour);
}

void DrawPolygonD2D(gfx::Canvas& rt, const gfx::Pen& stroke, gfx::SolidBrush& brush, const gfx::PointF* pts,
                    std::size_t count, bool fill, COLORREF fillColour) {
  if (count < 2) return;
  if (fill) {
    // The outline below takes its colour from the brush, so the fill colour must be gone again by
    // then.
    const gfx::SolidBrush saved = brush;
    brush.Set(fillColour);
    rt.DrawPolygon(pts, count, gfx::Pen::Null(), gfx::Brush::Solid(brush.Colour()));
    brush = saved;
  }
  gfx::Pen p = stroke;
  p.color = brush.Colour();
  rt.DrawPolygon(pts, count, p, gfx::Brush::Null());
}

void DrawArrowHeadD2D(gfx::Canvas& rt, int kind, POINT t, POINT b, int hx, int hy, const gfx::Pen& stroke,
                      gfx::SolidBrush& brush, COLORREF colour) {
  if (kind == kHeadNone) return;
  gfx::Pen p = stroke;
  p.color = brush.Colour();
  const POINT w1{b.x + hy / 2, b.y - hx / 2}, w2{b.x - hy / 2, b.y + hx / 2};
  if (kind == kHeadOpen || kind == kHeadOpenBar) {
    rt.DrawLine(F(w1), F(t), p);
    rt.DrawLine(F(w2), F(t), p);
  }
  if (kind == kHeadFilled || kind == kHeadFilledBar) {
    const gfx::PointF tri[3] = {F(t), F(w1), F(w2)};
    DrawPolygonD2D(rt, stroke, brush, tri, 3, true, colour);
  }
  if (kind >= kHeadBar && kind <= kHeadFilledBar)
    rt.DrawLine({float(t.x + hy / 2), float(t.y - hx / 2)}, {float(t.x - hy / 2), float(t.y + hx / 2)}, p);
}

void DrawArrowLineD2D(gfx::Canvas& rt, const RECT& l, const gfx::Pen& stroke, gfx::SolidBrush& brush, COLORREF colour,
                      int startHead, int endHead) {
  const HeadGeometry g = Geometry(l);
  if (!g.draw) return;
  gfx::Pen p = stroke;
  p.color = brush.Colour();
  rt.DrawLine({float(l.left), float(l.top)}, {float(l.right), float(l.bottom)}, p);
  DrawArrowHeadD2D(rt, endHead, {l.right, l.bottom}, g.endBase, g.hx, g.hy, stroke, brush, colour);
  DrawArrowHeadD2D(rt, startHead, {l.left, l.top}, g.startBase, g.hx, g.hy, stroke, brush, colour);
}

}  // namespace kmeasure
