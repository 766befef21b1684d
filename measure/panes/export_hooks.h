// What the panes reach of the exports, which sit above them: the property pane's value-list export.
#pragma once

#include <functional>

namespace kmeasure {

class Shape;

// Segment lengths (lengths set) or angles of an object to the clipboard (0), a CSV file (1) or a
// workbook (2). Unset until the exports install themselves; then a call does nothing.
using ValueTableExport = std::function<void(Shape& object, bool lengths, int destination)>;
void SetValueTableExport(ValueTableExport fn);
void RunValueTableExport(Shape& object, bool lengths, int destination);

}  // namespace kmeasure
