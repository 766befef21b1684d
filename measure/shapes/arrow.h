// Straight lines with an arrowhead of one of six kinds at either end, shared by the Rect family
// and angles, and the closed polygon of the Direct2D road.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/gfx/canvas.h"

namespace kmeasure {

enum ArrowHead { kHeadNone = 0, kHeadOpen = 1, kHeadFilled = 2, kHeadBar = 3, kHeadOpenBar = 4, kHeadFilledBar = 5 };

// line is (x1, y1, x2, y2) in device pixels. Heads are 16 pixels long and wide at any zoom; a
// line of zero length draws nothing at all.
void DrawArrowLineGdi(gfx::Canvas& dc, const RECT& line, const gfx::Pen& linePen, const gfx::Pen& headPen,
                      COLORREF colour, int startHead, int endHead);
void DrawArrowLineD2D(gfx::Canvas& rt, const RECT& line, const gfx::Pen& stroke, gfx::SolidBrush& brush,
                      COLORREF colour, int startHead, int endHead);
void DrawArrowHeadGdi(gfx::Canvas& dc, int kind, POINT tip, POINT base, int hx, int hy, const gfx::Pen& headPen,
                      COLORREF colour);
void DrawArrowHeadD2D(gfx::Canvas& rt, int kind, POINT tip, POINT base, int hx, int hy, const gfx::Pen& stroke,
                      gfx::SolidBrush& brush, COLORREF colour);
void DrawPolygonD2D(gfx::Canvas& rt, const gfx::Pen& stroke, gfx::SolidBrush& brush, const gfx::PointF* pts,
                    std::size_t count, bool fill, COLORREF fillColour);

}  // namespace kmeasure
