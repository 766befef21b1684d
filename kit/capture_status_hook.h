// The capture status's longest text in this edition, which the video layout's first status pane is
// made wide enough for: the capture subsystem, set at start-up; without it the pane keeps its share.
#pragma once

#include <functional>
#include <string>

namespace kapp {

inline std::function<std::u16string()>& capture_status_widest_hook() {
  static std::function<std::u16string()> f;
  return f;
}

}  // namespace kapp
