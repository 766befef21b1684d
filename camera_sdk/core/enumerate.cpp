// Enumeration and opening: cameras by product id through the model table, names made unique, ids with
// their one-character prefixes.
#include "camera_sdk/core/enumerate.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "camera_sdk/core/handles.h"
#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"
#include "platform/base/text.h"
#include "platform/base/wintypes.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/usb.h"

namespace zorvik {

namespace {

// Builds one capped list of attached cameras in two passes, first those the driver names by
// product id and instance, then those published by interface path, and turns an entry's id back
// into a camera object. The id text links the two halves: enumerate writes it, and open_by_id
// parses the product id out of it, finds the model row and calls that row's factory. No list is
// kept between calls, so opening by position enumerates afresh. The exported functions at the end
// pass each new object through register_handle, without which HandleLease would refuse it.
constexpr char16_t kRegistryBase[] = u"Software\\WENDMOR\\capi";

struct Prefix {
  bool registry;
  std::uint8_t tempTint;
  std::uint8_t autoExpo;
};

// Returns false without touching *p for any other character, so the defaults that open_by_id sets
// beforehand survive an id that has no prefix.
bool prefix_of(char16_t c, Prefix* p) {
  switch (c) {
    case u'!': *p = {true, 1, 1}; return true;
    case u'$': *p = {true, 0, 0}; return true;
    case u'&': *p = {true, 0, 1}; return true;
    case u'@': *p = {false, 0, 1}; return true;
    default: return false;
  }
}

// Cuts text to 63 units so that the terminator fits in the 64-unit field.
void copy_field(char16_t (&field)[64], std::u16string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 63);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  field[n] = 0;
}

std::u16string field_text(const char16_t (&field)[64]) {
  std::size_t n = 0;
  while (n < 64 && field[n]) ++n;
  return std::u16string(field, n);
}

}  // namespace

std::uint32_t enumerate(QuilmarDeviceV2* out, bool withNames) {
  std::vector<QuilmarDeviceV2> list;
  // One snapshot serves both passes. An entry with an empty path belongs to the first pass and one
  // with a path to the second, so no entry is listed twice.
  const std::vector<kusb::DeviceEntry> present = kusb::list_devices();
  // The driver's namespace: a camera it names has no interface path.
  auto attached = [&](std::uint16_t pid, std::uint32_t instance) {
    for (const auto& e : present)
      if (e.path.empty() && e.pid == pid && e.instance == instance) return true;
    return false;
  };
  const ModelTableRow* rows = model_rows();
  for (std::size_t r = 0; r < model_row_count(); ++r) {
    if (!rows[r].info) continue;
    for (std::uint16_t pid : rows[r].pids) {
      if (pid == 0) continue;
      for (std::uint32_t inst = 0; inst < 8; ++inst) {
        if (!attached(pid, inst)) continue;
        QuilmarDeviceV2 d{};
        copy_field(d.displayname, rows[r].info->name);
        char id[32];
        // Instance 1 of product 0x0a3f becomes "1-0a3f", the form that open_by_id reads back with
        // %u-%4hx.
        std::snprintf(id, sizeof id, "%u-%04x", inst, pid);
        copy_field(d.id, kbase::utf8_to_u16(id));
        d.model = rows[r].info;
        list.push_back(d);
      }
    }
  }
  // Interface pass: cameras published only by their device interface path, in the system's order.
  for (const auto& e : present) {
    if (e.path.empty()) continue;
    unsigned short vid = 0, pid = 0;
    // Literal text in a sscanf format is matched case-sensitively, hence one attempt for each
    // spelling of the prefix.
    if (!(std::sscanf(e.path.c_str(), "\\\\?\\usb#vid_%4hx&pid_%4hx", &vid, &pid) == 2 ||
          std::sscanf(e.path.c_str(), "\\\\?\\USB#VID_%4hx&PID_%4hx", &vid, &pid) == 2) ||
        vid == 0 || pid == 0)
      continue;
    const ModelTableRow* row = find_model_row(pid);
    const std::size_t hash = e.path.rfind('#');
    // The text after the last '#' must equal the camera interface class exactly. The id keeps only
    // what stands before that '#', which still holds the vid and pid that open_by_id needs.
    if (!row || hash == std::string::npos || e.path.compare(hash + 1, std::string::npos, kusb::proto::kInterfaceClass) != 0)
      continue;
    QuilmarDeviceV2 d{};
    copy_field(d.displayname, row->info->name);
    copy_field(d.id, kbase::utf8_to_u16(e.path.substr(0, hash)));
    d.model = row->info;
    list.push_back(d);
  }
  // Comes before the numbering, so the suffixes count only entries that are returned, and keeps
  // the copy into out within the caller's QUILMAR_MAX entries.
  if (list.size() > QUILMAR_MAX) list.resize(QUILMAR_MAX);
  if (list.size() >= 2) {
    std::vector<std::u16string> names;
    for (const auto& d : list) names.push_back(d.model->name);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::size_t same = 0, before = 0;
      for (std::size_t j = 0; j < list.size(); ++j)
        if (names[j] == names[i]) {
          ++same;
          if (j < i) ++before;
        }
      // A name that occurs once stays bare. Models A, B, A become "A #1", "B", "A #2", since
      // before counts the equal names at lower positions.
      if (same > 1) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " #%zu", before + 1);
        copy_field(list[i].displayname, names[i] + kbase::utf8_to_u16(suffix));
      }
    }
  }
  if (out) {
    for (std::size_t i = 0; i < list.size(); ++i) out[i] = list[i];
    if (withNames)
      for (std::size_t i = 0; i < list.size(); ++i) {
        char name[256] = {};
        // Only S_OK counts; any other result leaves the display name set above, with its number if
        // it has one.
        if (Quilmar_get_Name(out[i].id, name) != S_OK) continue;
        name[255] = 0;
        // The stored name is taken as UTF-8; bytes that are not keep the model's display name.
        std::u16string text = kbase::utf8_to_u16(name);
        if (kbase::u16_to_utf8(text) != std::string(name)) continue;
        copy_field(out[i].displayname, text);
      }
  }
  return static_cast<std::uint32_t>(list.size());
}

IQuilmar* open_by_id(const char16_t* idText) {
  if (!idText || !*idText) return nullptr;
  std::u16string id(idText);
  // Without a prefix no registry base is passed and both flags are 1.
  Prefix p{false, 1, 1};
  if (prefix_of(id[0], &p)) id.erase(0, 1);
  const std::string s = kbase::u16_to_utf8(id);
  unsigned short vid = 0, pid = 0;
  if (!s.empty() && s[0] == '\\') {
    if (!(std::sscanf(s.c_str(), "\\\\?\\usb#vid_%4hx&pid_%4hx", &vid, &pid) == 2 ||
          std::sscanf(s.c_str(), "\\\\?\\USB#VID_%4hx&PID_%4hx", &vid, &pid) == 2) ||
        vid == 0 || pid == 0)
      return nullptr;
  } else {
    unsigned instance = 0;
    // The digit test is needed because %u alone would also take leading blanks or a sign.
    if (s.empty() || !(s[0] >= '0' && s[0] <= '9') || std::sscanf(s.c_str(), "%u-%4hx", &instance, &pid) != 2)
      return nullptr;
  }
  const ModelTableRow* row = find_model_row(pid);
  if (!row || !row->factory) return nullptr;
  try {
    // The factory gets the id without its prefix character; the row was chosen by product id
    // alone, so the instance or path in the id is what tells equal models apart.
    return row->factory(id.c_str(), p.registry ? kRegistryBase : nullptr, p.tempTint, p.autoExpo, row->info);
  } catch (...) {
    // Nothing leaves the C interface as an exception; the open just fails.
    ZTRACE_ERROR("%s: error", "Open");
    return nullptr;
  }
}

IQuilmar* open_first(char16_t prefix) {
  QuilmarDeviceV2 list[QUILMAR_MAX];
  if (enumerate(list, false) == 0) return nullptr;
  if (!prefix) return open_by_id(list[0].id);
  std::u16string id(1, prefix);
  id += field_text(list[0].id);
  return open_by_id(id.c_str());
}

}  // namespace zorvik

using namespace zorvik;

QUILMAR_API(uint32_t) Quilmar_EnumV2(QuilmarDeviceV2 devices[QUILMAR_MAX]) { return enumerate(devices, false); }
extern "C" QUILMAR_EXPORT uint32_t DllEnumV2(QuilmarDeviceV2 devices[QUILMAR_MAX])
    __attribute__((alias("Quilmar_EnumV2")));

QUILMAR_API(uint32_t) Quilmar_EnumWithName(QuilmarDeviceV2 devices[QUILMAR_MAX]) { return enumerate(devices, true); }

QUILMAR_API(uint32_t) Quilmar_Enum(QuilmarDevice devices[QUILMAR_MAX]) {
  QuilmarDeviceV2 list[QUILMAR_MAX];
  const std::uint32_t n = enumerate(list, false);
  if (n == 0 || !devices) return n;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(devices[i].displayname, list[i].displayname, sizeof list[i].displayname);
    std::memcpy(devices[i].id, list[i].id, sizeof list[i].id);
    // The older structure points at the older model description, found through the row whose info
    // pointer matches; it stays null when no row does.
    devices[i].model = nullptr;
    for (std::size_t r = 0; r < model_row_count(); ++r)
      if (model_rows()[r].info == list[i].model) {
        devices[i].model = model_rows()[r].infoV1;
        break;
      }
  }
  return n;
}

QUILMAR_API(HQuilmar) Quilmar_Open(const char16_t* id) {
  if (!id || !*id) return register_handle(open_first(0));
  Prefix p;
  // A lone prefix character means the first camera opened with that prefix: "@" goes to
  // open_first, while "@1-0a3f" goes to open_by_id.
  if (!id[1] && prefix_of(id[0], &p)) return register_handle(open_first(id[0]));
  return register_handle(open_by_id(id));
}
extern "C" QUILMAR_EXPORT HQuilmar DllOpen(const char16_t* id) __attribute__((alias("Quilmar_Open")));

QUILMAR_API(HQuilmar) Quilmar_OpenByIndex(uint32_t index) {
  QuilmarDeviceV2 list[QUILMAR_MAX];
  const std::uint32_t n = enumerate(list, false);
  // The index refers to the list made by this call, which can differ from one the caller fetched
  // earlier if cameras came or went in between.
  return index < n ? register_handle(open_by_id(list[index].id)) : nullptr;
}
