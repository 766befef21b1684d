/*
 * Answers which image formats the outside library handles, and keeps the entry points of two
 * camera libraries in tables of function pointers. The format tables are built on first use and
 * then stay unchanged, while the entry-point tables are cleared and refilled by each bind call.
 * Path tests reduce a path to its extension, turn that into a format id and treat a negative id as
 * unknown. The SDK handle and prefix are shared state: binding stores them, and later lookups by
 * name read them.
 */
#include "kit/outside_libraries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/fennick/fennick.h"
#include "platform/base/text.h"

namespace kapp {

namespace {

// `infos` and `described` run in parallel, indexed by format id. Ids may leave gaps, so
// `described` tells a filled slot from one that only exists because a higher id made the vector
// grow.
struct LibraryFormats {
  std::vector<FormatExtension> extensions;
  std::vector<FormatInfo> infos;  // by format id
  std::vector<bool> described;
};

const LibraryFormats& library_formats() {
  // Initialised once, on the first call, and const afterwards, so pointers into the vectors that
  // image_library_formats hands out stay valid for the rest of the run.
  static const LibraryFormats f = [] {
    LibraryFormats r;
    for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e) r.extensions.push_back({e->ext, e->id});
    // The provider passes a bare pointer without a count, so a null extension marks the end. The
    // loop below must skip this entry by its null extension, because its id 0 is a real format.
    r.extensions.push_back({nullptr, 0});
    for (const FormatExtension& e : r.extensions) {
      if (!e.extension || e.format < 0) continue;
      const auto id = static_cast<std::size_t>(e.format);
      // An id of 5 arriving at a size of 2 grows both vectors to 6; slots 2 to 4 stay undescribed
      // until their own ids turn up.
      if (id >= r.infos.size()) {
        r.infos.resize(id + 1);
        r.described.resize(id + 1);
      }
      // Several extensions can share one id; the first description found is kept.
      if (const FennickFormatInfo* i = Fennick_GetFmtInfo(e.format); i && !r.described[id]) {
        // The short name is what filter lists show; the long one describes the format.
        r.infos[id] = {i->name2, i->name};
        r.described[id] = true;
      }
    }
    return r;
  }();
  return f;
}

// The library's format of an extension; format 0 is a real one, only a negative answer is unknown.
std::int32_t library_format(std::u16string_view ext) {
  // The view need not end in a null character, so it is copied into a string before the call.
  return ext.empty() ? -1 : Fennick_GetExtFmt(std::u16string(ext).c_str());
}

std::int32_t library_format_of_path(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  // A point before the last slash belongs to a folder: "a.b/c" has its point at 1 and its slash at
  // 3, so the answer is -1. "name." passes here, but its empty extension gives -1 too.
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return -1;
  return library_format(path.substr(dot + 1));
}

}  // namespace

ImageFormatProvider image_library_formats() {
  ImageFormatProvider p;
  p.extensions = library_formats().extensions.data();
  p.format_info = [](int format) -> const FormatInfo* {
    const LibraryFormats& f = library_formats();
    // The range is tested before `described` is indexed; a gap id gives null rather than an empty
    // description.
    if (format < 0 || static_cast<std::size_t>(format) >= f.infos.size() || !f.described[std::size_t(format)])
      return nullptr;
    return &f.infos[std::size_t(format)];
  };
  return p;
}

bool image_library_knows(std::u16string_view ext) { return library_format(ext) >= 0; }

bool image_library_knows_path(std::u16string_view path) { return library_format_of_path(path) >= 0; }

bool format_can_save(std::u16string_view path, std::uint32_t layer_bytes) {
  const std::int32_t format = library_format_of_path(path);
  // The id is tested first, so the capability check never sees a negative format.
  return format >= 0 && fennick::can_carry_blob(format, layer_bytes);
}

bool file_can_save(std::u16string_view path, std::uint32_t layer_bytes) {
  return kbase::u16_wildcard_match(u"*.kvq", path) || format_can_save(path, layer_bytes);
}

namespace {
// Set together by bind_camera_sdk_functions; the handle is only borrowed here, neither opened nor
// closed.
kbase::LibraryHandle g_sdk = nullptr;
std::string g_prefix;
}  // namespace

NetworkCameraFunctions& network_camera_functions() {
  static NetworkCameraFunctions f;
  return f;
}

void bind_network_camera_functions(kbase::LibraryHandle lib) {
  NetworkCameraFunctions& f = network_camera_functions();
  // Cleared before the null test, so no pointer into an earlier library outlives a rebind.
  f = {};
  if (!lib) return;
  // The cast takes its type from the slot, so a field's declared signature must match the export
  // bound to it.
  auto bind = [lib](auto& slot, const char* name) {
    slot = kbase::get_proc_as<std::remove_reference_t<decltype(slot)>>(lib, name);
  };
  bind(f.Open, "Pellind_Open");
  bind(f.PriFlag, "Pellind_PriFlag");
  bind(f.StartPushMode, "Pellind_StartPushMode");
  bind(f.Stop, "Pellind_Stop");
  bind(f.get_Chrome, "Pellind_get_Chrome");
  bind(f.get_Duration, "Pellind_get_Duration");
  bind(f.get_HFlip, "Pellind_get_HFlip");
  bind(f.get_Device, "Pellind_get_Device");
  bind(f.get_Negative, "Pellind_get_Negative");
  bind(f.get_Para, "Pellind_get_Para");
  bind(f.get_Size, "Pellind_get_Size");
  bind(f.get_CapSize, "Pellind_get_CapSize");
  bind(f.get_VFlip, "Pellind_get_VFlip");
  bind(f.put_Chrome, "Pellind_put_Chrome");
  bind(f.put_VFlip, "Pellind_put_VFlip");
  bind(f.put_HFlip, "Pellind_put_HFlip");
  bind(f.put_Negative, "Pellind_put_Negative");
  bind(f.put_Para, "Pellind_put_Para");
  bind(f.get_Pos, "Pellind_get_Pos");
  bind(f.Capture, "Pellind_Capture");
  bind(f.get_Codec, "Pellind_get_Codec");
  bind(f.Dfc, "Pellind_Dfc");
  bind(f.Step, "Pellind_Step");
  bind(f.get_Size_ById, "Pellind_get_Size_ById");
}

NetworkOption network_option(const void* device_record, int n) {
  NetworkOption o;
  // The whole 16-byte entry must end inside the record: entry 2 takes bytes 32 to 47 after
  // kPellindOptions. A failed test returns the unserved default.
  if (!device_record || n < 0 || kPellindOptions + 16 * (n + 1) > kPellindDeviceBytes) return o;
  std::int32_t v[4] = {1, 0, 0, 0};
  std::memcpy(v, static_cast<const std::uint8_t*>(device_record) + kPellindOptions + 16 * n, sizeof v);
  o.served = v[0] == 0;
  o.minimum = v[1], o.maximum = v[2], o.def = v[3];
  return o;
}

CameraSdkFunctions& camera_sdk_functions() {
  static CameraSdkFunctions f;
  return f;
}

void* resolve_camera_sdk_function(const char* name) {
  if (!g_sdk || !name) return nullptr;
  char symbol[256];
  const int n = std::snprintf(symbol, sizeof symbol, "%s_%s", g_prefix.c_str(), name);
  // snprintf returns the length it needed, so 255 characters still fit with the terminator and 256
  // are refused.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof symbol) return nullptr;  // no truncated names
  return kbase::get_proc(g_sdk, symbol);
}

// The handle and prefix must be stored before the table is filled, since
// resolve_camera_sdk_function reads them. With a null library the demosaic handed on at the end is
// null as well, which replaces the earlier pointer.
void bind_camera_sdk_functions(kbase::LibraryHandle sdk, const std::string& prefix) {
  g_sdk = sdk;
  g_prefix = prefix;
  CameraSdkFunctions& f = camera_sdk_functions();
  f = {};
  if (sdk) {
    f.deBayer = reinterpret_cast<DemosaicFn>(resolve_camera_sdk_function("deBayerV2"));
    f.write_UART = reinterpret_cast<decltype(f.write_UART)>(resolve_camera_sdk_function("write_UART"));
    f.read_UART = reinterpret_cast<decltype(f.read_UART)>(resolve_camera_sdk_function("read_UART"));
    // From here on the exports carry no prefix, so they are looked up directly.
    f.put_private_flag = kbase::get_proc_as<decltype(f.put_private_flag)>(sdk, "DllputPrivateFlag");
    f.get_private_flag = kbase::get_proc_as<decltype(f.get_private_flag)>(sdk, "DllgetPrivateFlag");
    f.default_ae = kbase::get_proc_as<DllGetDefAEProc>(sdk, "DllGetDefAE");
    f.awb_once = kbase::get_proc_as<decltype(f.awb_once)>(sdk, "DllAwbOnce");
    f.put_name = kbase::get_proc_as<decltype(f.put_name)>(sdk, "DllputName");
  }
  ::set_demosaic(f.deBayer);
}

void* plexara_allocate(std::size_t bytes) { return std::malloc(bytes); }

}  // namespace kapp
