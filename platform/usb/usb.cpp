/*
 * Merges the cameras libusb finds with the simulated ones into one list, and opens either kind by
 * product id and instance number. Listing and opening both count instances per product id,
 * attached cameras first, so a listed number opens the same camera while the attached set is
 * unchanged. An installed factory gets the first try at each open.
 */
#include "platform/usb/usb.h"

#include <atomic>
#include <cstdio>
#include <map>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/simcam.h"

namespace kusb {

namespace {

std::string interface_path(std::uint16_t vid, std::uint16_t pid, std::uint32_t instance) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x#%u#%s", vid, pid, instance, proto::kInterfaceClass);
  return buf;
}

DeviceEntry entry_of(std::uint16_t pid, std::uint32_t instance, bool simulated) {
  DeviceEntry e{proto::kVendorId, pid, instance, simulated, {}};
  if (instance >= kDriverInstances) e.path = interface_path(e.vid, pid, instance);
  return e;
}

}  // namespace

std::vector<DeviceEntry> list_devices() {
  std::vector<DeviceEntry> out;
  std::map<std::uint16_t, std::uint32_t> next;
  for (const auto& f : libusb::list()) out.push_back(entry_of(f.pid, next[f.pid]++, false));
  for (const auto& cam : sim::cameras()) {
    // Counted before the presence check, so an unplugged camera keeps its number and later ones do
    // not shift.
    std::uint32_t inst = next[cam->pid()]++;
    if (!cam->present()) continue;
    out.push_back(entry_of(cam->pid(), inst, true));
  }
  return out;
}

// The result points into list, so it lasts only as long as that vector stays unmodified.
const DeviceEntry* find_by_path(const std::vector<DeviceEntry>& list, const std::string& path) {
  for (const auto& e : list)
    if (!e.path.empty() && e.path == path) return &e;
  return nullptr;
}

namespace {
std::atomic<DeviceFactory> g_factory{nullptr};
std::atomic<void*> g_factoryContext{nullptr};
}  // namespace

void set_device_factory(DeviceFactory factory, void* context) {
  // Stored before the factory, so a thread that loads the new factory also finds its context.
  g_factoryContext = context;
  g_factory = factory;
}

std::unique_ptr<Device> open_device(std::uint32_t instance, std::uint16_t pid, std::uint32_t* error) {
  if (DeviceFactory f = g_factory.load())
    if (auto d = f(instance, pid, g_factoryContext.load())) {
      if (error) *error = kOk;
      return d;
    }
  // Attached cameras take the low instance numbers of their product id, simulated ones follow.
  std::uint32_t real = 0;
  for (const auto& f : libusb::list())
    if (f.pid == pid) ++real;
  if (instance < real) return libusb::open(pid, instance, error);
  std::uint32_t k = real;
  const auto cams = sim::cameras();
  // With two attached cameras k starts at 2, so instance 3 opens the second simulated camera of
  // this pid.
  for (std::size_t i = 0; i < cams.size(); ++i)
    if (cams[i]->pid() == pid && k++ == instance) return sim::open(i, error);
  if (error) *error = kErrFileNotFound;
  return nullptr;
}

std::string device_id(const DeviceEntry& e) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u-%04x", e.instance, e.pid);
  return buf;
}

}  // namespace kusb
