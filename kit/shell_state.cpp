/*
 * Keeps one ShellState for the whole process, built on first use, and wakes the main frame by
 * posted message once the count of opens falls to zero.
 */
#include "kit/shell_state.h"

#include "kit/frame_services.h"
#include "kit/messages.h"
#include "platform/ui/frame.h"

namespace kapp {

ShellState& shell_state() {
  static ShellState s;
  return s;
}

OpenUnderWay::~OpenUnderWay() {
  ShellState& s = shell_state();
  if (--s.opens_under_way > 0) return;
  ui::FrameWindow* f = frame_window();
  if (!f) return;
  // A waiting close goes before queued requests.
  if (s.close_after_opens) {
    s.close_after_opens = false;
    ui::PostMessage(f->hwnd(), ui::WM_CLOSE);
  } else if (!s.queued_opens.empty()) {
    ui::PostMessage(f->hwnd(), msg::kOpenPath);  // the next request waiting
  }
}

}  // namespace kapp
