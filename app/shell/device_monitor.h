// Capture devices that are plugged in or pulled out, seen through udev (video4linux and USB
// devices), reported on the user-interface thread.
#pragma once

#include <functional>
#include <memory>

namespace kapp {

class DeviceMonitor {
 public:
  // arrival true: a device came; false: one went or the device tree changed.
  using Callback = std::function<void(bool arrival)>;
  // Null when udev cannot be reached (no rescans then; the list stays as the last scan left it).
  static std::unique_ptr<DeviceMonitor> Start(Callback callback);
  ~DeviceMonitor();

 private:
  DeviceMonitor() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kapp
