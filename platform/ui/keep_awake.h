// Keeping the screen and the system awake while live video is shown or recorded (what
// SetThreadExecutionState does elsewhere): the desktop's screen saver is inhibited over D-Bus
// (org.freedesktop.ScreenSaver), and the X server's idle timer can be reset as a mouse move would.
#pragma once

#include <memory>

namespace ui {

class KeepAwakeService {
 public:
  virtual ~KeepAwakeService() = default;
  // Holds (true) or lets go (false); false when nothing on this desktop can be held.
  virtual bool hold(bool on) = 0;
  // Resets the idle timer of the display, as one synthetic mouse move would.
  virtual void reset_idle() = 0;
};

// The process-wide service; tests replace it and get the previous one back.
KeepAwakeService& keep_awake_service();
std::shared_ptr<KeepAwakeService> set_keep_awake_service(std::shared_ptr<KeepAwakeService> s);

}  // namespace ui
