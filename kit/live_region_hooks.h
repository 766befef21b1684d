// What the camera pane's capture-side groups ask of the current video window, which lives above the
// pane: the region of interest marked on the live video, its hardware region, the binning factor,
// and the reset of all three after the camera's factory settings. The live window fills the
// requests at start-up; the pane fills `roi_selection_changed`. Unset hooks answer "no window".
#pragma once

#include <functional>

namespace kapp {

struct LiveRegionState {
  bool window = false;                      // there is a current video window with a connection
  int source_kind = 0;                      // its source (1 native camera, 3 video device, ...)
  bool native_camera = false;               // a native source with its camera object
  bool roi_supported = false;               // the camera answered for its region when it connected
  bool selection = false;                   // the marked region is large enough to be one
  int x = 0, y = 0, width = 0, height = 0;  // the marked region in sensor pixels (even edges)
  int rotation = 0, binning = 1;
  int live_width = 0, live_height = 0;  // the live image as shown (after region, rotation, binning)
};

struct LiveRegionHooks {
  std::function<LiveRegionState()> state;
  // A typed size in output pixels for the width (axis 0) or height (axis 1) of the marked region.
  std::function<void(int axis, int value)> set_extent;
  // Apply the marked region to the camera (true) or go back to the full frame (false).
  std::function<void(bool on)> apply;
  // The camera's digital binning through the live window (force: even when the camera has it).
  std::function<void(int value, bool force)> set_binning;
  // After the camera's factory settings: no region, binning 1, rotation 0; the view follows.
  std::function<void()> reset_after_defaults;
  // Set by the camera pane: the marked region changed (moved, resized, re-read).
  std::function<void()> roi_selection_changed;
};

inline LiveRegionHooks& live_region_hooks() {
  static LiveRegionHooks h;
  return h;
}

}  // namespace kapp
