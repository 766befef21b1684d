// The exports on the measurement pane's toolbar and the value-list export of the property pane.
#pragma once

#include "measure/export/measure_exports.h"

namespace kmeasure {

// Once at start-up, before the panes are made.
void InstallMeasureExports();
// Whether the active layer manager holds an object in any layer (the exports' enabling).
bool ActiveManagerHasObjects();
// The pane's CSV append target.
CsvAppendTarget& PaneCsvTarget();

}  // namespace kmeasure
