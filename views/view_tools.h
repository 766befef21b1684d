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

class CVantorView;
// Collects the areas objects repaint while a tool handles one message.
class ToolRepaintScope {
 public:
  explicit ToolRepaintScope(CVantorView& v);
  ~ToolRepaintScope();
  ToolRepaintScope(const ToolRepaintScope&) = delete;
  ToolRepaintScope& operator=(const ToolRepaintScope&) = delete;

 private:
  CVantorView& view_;
};

// The cursor a tool asks for: system shapes, and the program's own label and drawing cursors.
QCursor tool_cursor(kmeasure::Cursor c);

}  // namespace kviews
