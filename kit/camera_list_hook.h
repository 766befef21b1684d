// Who fills the camera list after a camera scan: the camera pane (BuildCameraList), set at start-up;
// without it the main frame lists the cameras by name itself.
#pragma once

#include <functional>

namespace kapp {

inline std::function<void()>& camera_list_builder() {
  static std::function<void()> f;
  return f;
}

}  // namespace kapp
