// Wires capture into the program: the save queue's saver and its failure messages, the live
// window's naming, capture record, auto-capture options, record names and status texts.
#pragma once

#include <cstdint>
#include <string>

namespace kviews {
class CVideoFrame;
}

namespace kcap {

// Start-up, after the settings root and the edition are known and before the main frame is made.
void install_capture();
// The Go To commands of the astronomy edition (part of install_capture).
void install_goto_commands();

// What the capture status pane's command (a double click on it) opens for a live window: the
// folder of what runs now (auto capture, a batch record, a recording), else, by source, a command
// for the main frame (the camera's Diagnose, the video device's dialog) or the video file's folder.
struct StatusPaneTarget {
  std::u16string folder;
  std::uint32_t command = 0;
};
StatusPaneTarget capture_status_pane_target(const kviews::CVideoFrame& frame);

}  // namespace kcap
