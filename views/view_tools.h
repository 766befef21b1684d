// The measuring tools' window side: the tool window service over image views and the tool
// cursors.
#pragma once

#include <QCursor>
#include <QRect>

#include "measure/shapes/shape.h"

namespace kviews {

// Registers the mouse tools and the service that lets them reach image views (once).
void install_view_tools();
// What an object covers on the client area as it is drawn now: its figure, handles and label
// (laid out afresh), in client pixels with the pens' widths.
QRect shape_client_extent(kmeasure::Shape& shape, const LOGFONTW* label_font);

// The cursors the image views and the tools share: the system shapes, and the program's own
// drawing cursors (272 square, 273 circle, 555 dot at the centre of a gapped crosshair) and label
// cursor (536). Made once at start-up; a part that runs without the start-up makes them on first
// use.
struct DisplayCursors {
  QCursor arrow, size_all, size_we, size_ns, size_nwse, size_nesw, cross;
  QCursor open_hand, closed_hand;
  QCursor draw272, draw273, draw555, label536;
};
void load_display_cursors();
bool display_cursors_loaded();
const DisplayCursors& display_cursors();

// The cursor a tool asks for, from the shared cursors.
QCursor tool_cursor(kmeasure::Cursor c);

}  // namespace kviews
