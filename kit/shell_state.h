// The application's state that the shell's windows share: the camera list of the last scan, the
// save-prompt answer, and the record of start-up and shut-down steps (read by tests and the log).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace kapp {

class SaveableView;

struct CameraListEntry {
  std::u16string id;
  std::u16string name;
  std::int32_t kind = 0;  // 1 native, 2 network, 3 video device
};

struct ShellState {
  std::vector<CameraListEntry> cameras;  // CameraList: empty when the last scan found none
  int prompt_answer = 0;                 // 0 none, 1 Yes, 2 No, 3 Cancel, 4 Yes to All, 5 No to All, 6 Batch Save
  bool rgb_gain = false;
  // The open still, SER, live-stitching and live-EDF views, in the order they opened.
  std::vector<SaveableView*> image_views;
  bool thumbnail_drag_source = false;  // a drag from the thumbnail view is under way
  std::vector<std::string> trace;      // the steps of start-up and shut-down, in order
  int trigger_mode = 0;  // the capture's trigger mode: 0 video, 1 software, 2 external (its trigger dialogs set it)
  // Opens under way (their progress dialogs and refusal boxes run the message loop), and a close of
  // the main frame that waits for them to end.
  int opens_under_way = 0;
  bool close_after_opens = false;
  // Open requests (msg::kOpenPath) that came meanwhile, in their order.
  std::deque<std::u16string> queued_opens;
};

ShellState& shell_state();

// Counts an open while it lives; the last one to end asks the main frame's waiting close again, or
// has the next queued request opened.
class OpenUnderWay {
 public:
  OpenUnderWay() { ++shell_state().opens_under_way; }
  ~OpenUnderWay();
  OpenUnderWay(const OpenUnderWay&) = delete;
  OpenUnderWay& operator=(const OpenUnderWay&) = delete;
};

}  // namespace kapp
