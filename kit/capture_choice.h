// The camera pane's capture choices that the still road of the live window reads: the capture
// format of the current camera and whether a still must come through the camera's still path. The
// pane's capture group fills them; unset, stills are RGB24 copies of the live frame.
#pragma once

#include <functional>

namespace kapp {

struct CaptureChoice {
  std::function<int()> capture_format;       // 0 RGB24, 1 RAW, 2 RGB48
  std::function<bool()> still_size_differs;  // the still comes from the camera's still path
};

CaptureChoice& capture_choice();

}  // namespace kapp
