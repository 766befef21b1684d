// The measuring tools' window side: the tool window service over image views and the tool
// cursors.
#pragma once

#include <QCursor>

#include "measure/shapes/shape.h"

namespace kviews {

// Registers the mouse tools and the service that lets them reach image views (once).
void install_view_tools();
// The cursor a tool asks for: system shapes, and the program's own label and drawing cursors.
QCursor tool_cursor(kmeasure::Cursor c);

}  // namespace kviews
