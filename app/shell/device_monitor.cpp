/*
 * Watches udev for video4linux and USB devices and tells a callback whether one came or went.
 * Start sets the filters, enables reception and then puts a socket notifier on the monitor's
 * descriptor, so events arrive through the Qt event loop.
 */
#include "app/shell/device_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace kapp {

struct DeviceMonitor::Impl {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;
  Callback callback;
  // The notifier goes first, because the descriptor it watches belongs to the monitor. Every early
  // return in Start frees its partial work here.
  ~Impl() {
    notifier.reset();
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }
};

std::unique_ptr<DeviceMonitor> DeviceMonitor::Start(Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->callback = std::move(callback);
  impl->context = udev_new();
  if (!impl->context) return nullptr;
  impl->monitor = udev_monitor_new_from_netlink(impl->context, "udev");
  if (!impl->monitor) return nullptr;
  udev_monitor_filter_add_match_subsystem_devtype(impl->monitor, "video4linux", nullptr);
  udev_monitor_filter_add_match_subsystem_devtype(impl->monitor, "usb", "usb_device");
  if (udev_monitor_enable_receiving(impl->monitor) < 0) return nullptr;
  const int fd = udev_monitor_get_fd(impl->monitor);
  if (fd < 0) return nullptr;
  impl->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The bare pointer holds because Impl owns the notifier, and the connection ends with it.
  Impl* raw = impl.get();
  QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [raw] {
    udev_device* d = udev_monitor_receive_device(raw->monitor);
    if (!d) return;
    const char* action = udev_device_get_action(d);
    const bool arrival = action && std::strcmp(action, "add") == 0;
    const bool removal = action && std::strcmp(action, "remove") == 0;
    udev_device_unref(d);
    // Other actions, such as "change", are dropped.
    if ((arrival || removal) && raw->callback) raw->callback(arrival);
  });
  std::unique_ptr<DeviceMonitor> m(new DeviceMonitor);
  m->impl_ = std::move(impl);
  return m;
}

DeviceMonitor::~DeviceMonitor() = default;

}  // namespace kapp
