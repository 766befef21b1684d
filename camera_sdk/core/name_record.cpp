// Camera names: written and read through a device object of their own, opened around one request.
#include "camera_sdk/core/name_record.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/text.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/simcam.h"
#include "platform/usb/usb.h"

namespace zorvik {

namespace proto = kusb::proto;

bool MakeNameRecord(const char* name, std::uint8_t record[192]) {
  const std::size_t n = ::strnlen(name, kNameMax + 1);
  if (n > kNameMax) return false;
  std::memset(record, 0, proto::kNameRecordSize);
  std::memcpy(record, proto::kNameMark, sizeof proto::kNameMark);
  std::memcpy(record + sizeof proto::kNameMark, name, n);
  return true;
}

HRESULT ParseNameRecord(const std::uint8_t record[192], char out[64]) {
  if (std::memcmp(record, proto::kNameMark, sizeof proto::kNameMark) != 0) return E_UNEXPECTED;
  const char* name = reinterpret_cast<const char*>(record + sizeof proto::kNameMark);
  if (name[0] == '\0') return S_FALSE;
  // The camera's bytes need not be terminated: at most 63 of them are kept.
  const std::size_t n = ::strnlen(name, kNameMax);
  std::memcpy(out, name, n);
  std::memset(out + n, 0, 64 - n);
  return S_OK;
}

namespace {

// One attached camera an id names, and the simulated camera behind it when there is one.
struct DeviceNode {
  kusb::DeviceEntry entry;
  std::shared_ptr<kusb::sim::Camera> sim;
};

HRESULT find_device_nodes(const char16_t* id, std::vector<DeviceNode>* out) {
  const std::string s = kbase::u16_to_utf8(id);
  unsigned short vid = 0, pid = 0;
  unsigned instance = 0;
  bool path = false;
  if ((std::sscanf(s.c_str(), "\\\\?\\usb#vid_%4hx&pid_%4hx", &vid, &pid) == 2 ||
       std::sscanf(s.c_str(), "\\\\?\\USB#VID_%4hx&PID_%4hx", &vid, &pid) == 2) &&
      vid != 0 && pid != 0) {
    path = true;
  } else if (!s.empty() && s[0] >= '0' && s[0] <= '9' && std::sscanf(s.c_str(), "%u-%4hx", &instance, &pid) == 2) {
    vid = proto::kVendorId;  // the instance is not used: every camera of the product id is meant
  } else {
    return E_INVALIDARG;
  }
  const auto present = kusb::list_devices();
  const auto sims = kusb::sim::cameras();
  // A path names one camera; a driver id (or a path no camera holds) every camera of the product id.
  const kusb::DeviceEntry* named = path ? kusb::find_by_path(present, s + "#" + proto::kInterfaceClass) : nullptr;
  for (const auto& e : present) {
    if (e.vid != vid || e.pid != pid) continue;
    if (named && &e != named) continue;
    DeviceNode node{e, nullptr};
    if (e.simulated) {
      // Simulated cameras follow the attached ones of their product id, in their own order.
      std::uint32_t real = 0;
      for (const auto& o : present)
        if (o.pid == e.pid && !o.simulated) ++real;
      std::uint32_t k = real;
      for (const auto& cam : sims)
        if (cam->pid() == e.pid && k++ == e.instance) node.sim = cam;
    }
    out->push_back(node);
    if (path) break;
  }
  return out->empty() ? E_INVALIDARG : S_OK;
}

// Takes a camera off the bus or puts it back, as pulling and re-inserting its cable would. Only the
// simulated cameras have such a switch here; attached ones refuse it.
std::uint32_t set_node_enabled(const DeviceNode& node, bool on) {
  if (!node.sim) return 1;
  if (on) node.sim->replug();
  else node.sim->unplug();
  return 0;
}

std::u16string cut(const std::u16string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// First line of a sysfs attribute, empty when there is none.
std::u16string attribute(const std::filesystem::path& dir, const char* name) {
  std::ifstream f(dir / name);
  std::string line;
  std::getline(f, line);
  return kbase::utf8_to_u16(line);
}

// The sysfs folder of an attached camera, empty for a simulated one or when it cannot be found.
std::filesystem::path sysfs_folder(const DeviceNode& node) {
  if (node.entry.simulated) return {};
  std::uint32_t k = 0;
  for (const auto& f : kusb::libusb::list()) {
    if (f.pid != node.entry.pid || k++ != node.entry.instance) continue;
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
      if (attribute(d.path(), "busnum") == kbase::utf8_to_u16(std::to_string(f.bus)) &&
          attribute(d.path(), "devnum") == kbase::utf8_to_u16(std::to_string(f.address)))
        return std::filesystem::canonical(d.path(), ec);
    }
  }
  return {};
}

// The chain above a camera, from its hub up to the host controller (the last line).
std::vector<std::u16string> report_chain(const std::filesystem::path& device) {
  std::vector<std::u16string> lines;
  utsname u{};
  const std::u16string kernel = ::uname(&u) == 0 ? kbase::utf8_to_u16(u.release) : u"";
  for (std::filesystem::path dir = device.parent_path(); !dir.empty() && dir != dir.root_path() && lines.size() < 16;
       dir = dir.parent_path()) {
    DeviceReportFields f;
    std::error_code ec;
    const auto driver = std::filesystem::read_symlink(dir / "driver", ec);
    if (!ec) {
      f.provider = kbase::utf8_to_u16(driver.filename().string());
      f.version = kernel;
    }
    f.manufacturer = attribute(dir, "manufacturer");
    const std::u16string usbVendor = attribute(dir, "idVendor");
    const bool usb = !usbVendor.empty();
    if (usb) {
      f.name = attribute(dir, "product");
      if (f.name.empty()) f.name = kbase::utf8_to_u16(dir.filename().string());
      f.hardwareId = u"USB\\VID_" + usbVendor + u"&PID_" + attribute(dir, "idProduct");
    } else {
      const std::u16string vendor = attribute(dir, "vendor"), device_id = attribute(dir, "device");
      if (vendor.size() < 6 || device_id.size() < 6) break;  // not a controller either: the walk ends
      f.name = kbase::utf8_to_u16(dir.filename().string());
      f.hardwareId = u"PCI\\VEN_" + vendor.substr(2) + u"&DEV_" + device_id.substr(2);
    }
    lines.push_back(DeviceReportLine(f));
    if (!usb) break;  // the host controller is the last line
  }
  return lines;
}

}  // namespace

std::u16string DeviceReportLine(const DeviceReportFields& f) {
  std::u16string m = cut(f.manufacturer, 255);
  const bool details = !m.empty() || !f.provider.empty() || !f.version.empty();
  if (m.size() >= 2 && m.front() == u'(' && m.back() == u')') m = m.substr(1, m.size() - 2);
  std::u16string line = cut(f.name, 255) + u"[";
  if (details) {
    line += cut(f.provider, 255) + u";" + cut(f.version, 127);
    if (f.date.size() == 8) line += u";" + f.date;
    line += u";" + m;
  }
  line += u";" + cut(f.hardwareId, 255) + u"]";
  return line;
}

}  // namespace zorvik

using namespace zorvik;

// Each line goes to the buffer of its element, terminated; a line is at most kDeviceReportLineMax
// characters and the chain at most 16 lines, so buffers of that size always suffice.
QUILMAR_API(HRESULT) DllDumpStack(const char16_t* id, char16_t** lines) {
  if (!id || !lines) return E_INVALIDARG;
  std::vector<DeviceNode> nodes;
  if (FAILED(find_device_nodes(id, &nodes))) return S_OK;
  const auto folder = sysfs_folder(nodes.front());
  if (folder.empty()) return S_OK;
  const auto chain = report_chain(folder);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!lines[i]) break;
    std::memcpy(lines[i], chain[i].c_str(), (chain[i].size() + 1) * sizeof(char16_t));
  }
  return S_OK;
}

QUILMAR_API(int32_t) Quilmar_Replug(const char16_t* id) {
  if (!id || !*id) return E_INVALIDARG;
  std::vector<DeviceNode> nodes;
  find_device_nodes(id, &nodes);
  int32_t count = 0;
  for (const DeviceNode& node : nodes) {
    std::uint32_t r = set_node_enabled(node, false);
    ZTRACE_CALL("%s: disable = %u", "replug", r);
    if (r != 0) continue;
    sleep_ms(1200);
    r = set_node_enabled(node, true);
    ZTRACE_CALL("%s: enable = %u", "replug", r);
    if (r != 0) continue;
    sleep_ms(1800);
    if (HQuilmar h = Quilmar_Open(id)) {
      h->put_Option(QUILMAR_OPTION_DEVICE_RESET, 1);
      h->Close();
    }
    ++count;
  }
  return count;
}
extern "C" QUILMAR_EXPORT int32_t DllReplug(const char16_t* id) __attribute__((alias("Quilmar_Replug")));

QUILMAR_API(HRESULT) Quilmar_put_Name(const char16_t* id, const char* name) {
  if (!id || !name) return E_INVALIDARG;
  std::uint8_t record[proto::kNameRecordSize];
  if (!MakeNameRecord(name, record)) return E_INVALIDARG;
  if (*id == u'!' || *id == u'$' || *id == u'&' || *id == u'@') ++id;
  CUsb dev(0, 0, nullptr, id);
  HRESULT hr = dev.OpenInternalHandle();
  if (FAILED(hr)) return hr;
  hr = dev.EepromWrite(0, record, sizeof record);
  dev.CloseInternalHandle();
  return hr;
}
extern "C" QUILMAR_EXPORT HRESULT DllputName(const char16_t* id, const char* name)
    __attribute__((alias("Quilmar_put_Name")));

QUILMAR_API(HRESULT) Quilmar_get_Name(const char16_t* id, char name[64]) {
  if (!id || !name) return E_INVALIDARG;
  CUsb dev(0, 0, nullptr, id);
  HRESULT hr = dev.OpenInternalHandle();
  if (FAILED(hr)) return hr;
  std::uint8_t record[proto::kNameRecordSize] = {};
  hr = dev.EepromRead(0, record, sizeof record);
  dev.CloseInternalHandle();
  if (FAILED(hr) || hr < static_cast<HRESULT>(sizeof record)) return E_NOTIMPL;
  return ParseNameRecord(record, name);
}
extern "C" QUILMAR_EXPORT HRESULT DllgetName(const char16_t* id, char name[64])
    __attribute__((alias("Quilmar_get_Name")));
