// The analysis tools' place in the program: the image views' Surface Plot and Color Composite
// commands and the main frame's Edit Dye List, added to their command tables at start-up; the
// histogram pane of the astronomy edition, fed from the active image window.
#pragma once

#include "analysis/histogram/histogram_data.h"

namespace kviews {
class CVantorView;
}

namespace kanalysis {

void install_analysis_tools();

// The counts the histogram pane shows for a view: its selection when it has one, else the whole
// still image; no data for other windows.
HistogramCounts view_histogram(const kviews::CVantorView& v);

}  // namespace kanalysis
