// Who opens the folder browser's window (or brings the open one to the front) for the main frame's
// Browse command: the browser, set at start-up; without it the command does nothing.
#pragma once

#include <functional>

namespace kapp {

inline std::function<void()>& show_browse_frame_hook() {
  static std::function<void()> f;
  return f;
}

}  // namespace kapp
