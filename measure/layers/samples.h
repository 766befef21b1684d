// The owner-drawn items of the pen-style and arrow-head pickers of the property grid.
#pragma once

#include "platform/base/wintypes.h"

namespace gfx {
class Canvas;
}

namespace kmeasure {

// Styles 0..4 (solid, dash, dot, dash-dot, dash-dot-dot) as a line through the item; larger
// indexes draw nothing.
void DrawLineStyleSample(gfx::Canvas& dc, const RECT& item, COLORREF colour, COLORREF background, int style);
// A solid line with the arrow head of kind 0..5 at its right end: 1 and 4 open, 2 and 5 filled,
// 3, 4 and 5 with an end bar.
void DrawArrowSample(gfx::Canvas& dc, const RECT& item, COLORREF colour, COLORREF background, int kind);

}  // namespace kmeasure
