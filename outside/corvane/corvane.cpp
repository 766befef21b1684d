#include "outside/corvane/corvane.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/library.h"

namespace {

// The camera SDK's enumeration entry: display name and id of 64 UTF-16 units, the model's record.
struct SdkDeviceV2 {
  char16_t displayname[64];
  char16_t id[64];
  const void* model;
};
static_assert(sizeof(SdkDeviceV2) == 264);
constexpr unsigned kSdkMaxDevices = 16;
using SdkEnumV2 = unsigned (*)(SdkDeviceV2 devices[kSdkMaxDevices]);

struct Engine {
  bool started = false;
  bool markers = false;
  kbase::LibraryHandle sdk = nullptr;
  SdkEnumV2 enum_v2 = nullptr;
  std::uint64_t frame_window = 0;
  std::uint32_t rescan_msg = 0;
};
Engine& engine() {
  static Engine e;
  return e;
}

char16_t* dup_bounded(const char16_t* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;  // the SDK's fields need not be terminated
  auto* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, s, n * sizeof(char16_t));
  out[n] = 0;
  return out;
}

}  // namespace

extern "C" {

void marker_init(kbase::Hive, const char16_t*, const char16_t*) { engine().markers = true; }
void marker_fini() { engine().markers = false; }

int corvane_init(kbase::Hive, const char16_t*, const char16_t*, const char16_t*, const char16_t* camera_sdk_library,
                 const char* camera_sdk_prefix, const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t, std::uint32_t, int, int, std::uint64_t frame_window, std::uint32_t rescan_msg, int,
                 int, int, std::uint32_t, std::uint32_t, CorvaneTriggerCallback, CorvaneWaitCallback) {
  Engine& e = engine();
  if (e.started) return 0;
  e.started = true;
  e.frame_window = frame_window;
  e.rescan_msg = rescan_msg;
  // The engine holds its own reference to the camera SDK, as the program does.
  if (camera_sdk_library) e.sdk = kbase::load_library(std::u16string_view(camera_sdk_library));
  if (e.sdk) {
    const std::string prefix = camera_sdk_prefix ? camera_sdk_prefix : "Quilmar";
    e.enum_v2 = kbase::get_proc_as<SdkEnumV2>(e.sdk, (prefix + "_EnumV2").c_str());
    if (!e.enum_v2) e.enum_v2 = kbase::get_proc_as<SdkEnumV2>(e.sdk, "DllEnumV2");
  }
  return 1;
}

void corvane_fini() {
  Engine& e = engine();
  if (e.sdk) kbase::free_library(e.sdk);
  const bool markers = e.markers;
  e = Engine{};
  e.markers = markers;
}

int corvane_initialized() { return engine().started ? 1 : 0; }

CorvaneDevice* corvane_enum_device(const char16_t* /*filter: video devices only; none yet*/) {
  Engine& e = engine();
  if (!e.started || !e.enum_v2) return nullptr;
  SdkDeviceV2 found[kSdkMaxDevices] = {};
  unsigned n = e.enum_v2(found);
  if (n > kSdkMaxDevices) n = kSdkMaxDevices;
  if (n == 0) return nullptr;
  auto* out = static_cast<CorvaneDevice*>(std::calloc(n + 1, sizeof(CorvaneDevice)));
  if (!out) return nullptr;
  unsigned k = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (!found[i].id[0]) continue;
    out[k].id = dup_bounded(found[i].id, 64);
    out[k].name = dup_bounded(found[i].displayname, 64);
    out[k].kind = kCorvaneNative;
    if (!out[k].id || !out[k].name) {
      std::free(out[k].id);
      std::free(out[k].name);
      out[k] = {};
      continue;
    }
    ++k;
  }
  if (k == 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

void corvane_free_dsvi(CorvaneDevice* devices) {
  if (!devices) return;
  for (CorvaneDevice* d = devices; d->id; ++d) {
    std::free(d->id);
    std::free(d->name);
  }
  std::free(devices);
}

}  // extern "C"
