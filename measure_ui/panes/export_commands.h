// The exports on the measurement pane's toolbar and the value-list export of the property pane.
#pragma once

#include "measure/export/measure_exports.h"

namespace kmeasure {

// Once at start-up, before the panes are made.
void InstallMeasureExports();
// The pane's CSV append target.
CsvAppendTarget& PaneCsvTarget();

}  // namespace kmeasure
