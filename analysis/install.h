// The analysis tools' place in the program: the image views' Surface Plot and Color Composite
// commands and the main frame's Edit Dye List, added to their command tables at start-up; the
// histogram pane of the astronomy edition, fed from the active image window.
#pragma once

#include "analysis/histogram/histogram_data.h"

namespace kviews {
class CVantorView;
}

namespace kanalysis {

class CHistogramCtrl;

void install_analysis_tools();

// The live camera's histogram, for the shell to call when the live window has opened a camera and
// when it closes it. Opened: the pane turns to live counts of 2^bits levels a channel (one channel
// when mono) and returns its control, whose PushData takes each frame's counts from any thread
// (the pane's pause holds the shown ones); null without a pane. Closed: the pane shows the active
// image again.
CHistogramCtrl* HistogramCameraOpened(int bits, bool mono);
void HistogramCameraClosed();

// The counts the histogram pane shows for a view: its selection when it has one, else the whole
// still image; no data for other windows.
HistogramCounts view_histogram(const kviews::CVantorView& v);

}  // namespace kanalysis
