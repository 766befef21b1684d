// What feeds the histogram pane of the astronomy edition. The pane follows the active window: a
// still image is counted at once on the interface thread; a SER window's frame, the live
// depth-of-field window's fused picture and a stopped live stitching window's panorama are counted
// on a worker thread, where a newer picture waiting replaces an older one; the live window, and a
// running live stitching window, give it the camera's frames, counted on the capture engine's
// thread. The worker and the camera feed run only while the pane is shown and not paused.
#pragma once

namespace kanalysis {

// Puts the pane into the main frame's histogram dock and ties it to the windows (start-up).
void install_histogram_pane();

}  // namespace kanalysis
