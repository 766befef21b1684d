/*
 * Paints line and arrow-head samples into list items: Background fills the item and returns the
 * line's ends, and both functions then draw over that fill.
 */
#include "measure/layers/samples.h"

#include "platform/gfx/canvas.h"

namespace kmeasure {
namespace {

// Fills the item and returns the line's ends: through the middle, 4 pixels short on the right.
void Background(gfx::Canvas& dc, const RECT& item, COLORREF background, gfx::PointF& a, gfx::PointF& b) {
  dc.FillSolidRect(gfx::ToRectF(item), background);
  // The halving is done in integers before the conversion, so y is a whole number: top 0 and
  // bottom 21 give 10, not 10.5.
  const float y = float((item.top + item.bottom) / 2);
  a = {float(item.left), y};
  b = {float(item.right - 4), y};
}

}  // namespace

void DrawLineStyleSample(gfx::Canvas& dc, const RECT& item, COLORREF colour, COLORREF background, int style) {
  if (style < 0 || style > 4) return;
  gfx::PointF a, b;
  Background(dc, item, background, a, b);
  dc.DrawLine(a, b, gfx::Pen::Cosmetic(colour, UINT(style)));
}

void DrawArrowSample(gfx::Canvas& dc, const RECT& item, COLORREF colour, COLORREF background, int kind) {
  gfx::PointF a, b;
  Background(dc, item, background, a, b);
  const gfx::Pen pen = gfx::Pen::Cosmetic(colour);
  dc.DrawLine(a, b, pen);
  const float x = b.x, y = b.y;
  // With the right end at x 96, the two barbs start at x 80, 4 above and 4 below the line; the tip
  // comes last.
  const gfx::PointF head[3] = {{x - 16, y - 4}, {x - 16, y + 4}, {x, y}};
  if (kind == 1 || kind == 4) {
    dc.DrawLine(head[0], head[2], pen);
    dc.DrawLine(head[1], head[2], pen);
  } else if (kind == 2 || kind == 5) {
    dc.DrawPolygon(head, 3, pen, gfx::Brush::Solid(colour));
  }
  if (kind >= 3 && kind <= 5) dc.DrawLine({x, y - 4}, {x, y + 4}, pen);
}

}  // namespace kmeasure
