// Camera names: written and read through a device object of their own, opened around one request.
#include "camera_sdk/core/name_record.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/base/text.h"
#include "platform/usb/camera_protocol.h"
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
  for (const auto& e : present) {
    if (e.vid != vid || e.pid != pid) continue;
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
  if (on)
    node.sim->replug();
  else
    node.sim->unplug();
  return 0;
}

}  // namespace

}  // namespace zorvik

using namespace zorvik;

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
      h->put_Option(34, 1);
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
extern "C" QUILMAR_EXPORT HRESULT DllgetName(const char16_t* id, char name[64]) __attribute__((alias("Quilmar_get_Name")));
