/*
 * Reads and writes named integers under the application's own key of the current user. Each access
 * first checks that the root key exists; without it reads give the default and writes return false
 * without creating anything.
 */
#include "processing/settings.h"

#include <algorithm>
#include <string>

#include "platform/base/settings_store.h"

namespace kproc {

namespace {
std::u16string key_root() {
  kbase::SettingsStore& s = kbase::SettingsStore::instance();
  if (!s.has_root()) return {};
  return s.app_key() + u"\\fotrex";
}
// An empty root is passed on as empty, so no key is built that would start at the subkey.
std::u16string key_of(std::u16string_view subkey) {
  std::u16string k = key_root();
  if (k.empty()) return k;
  k += u'\\';
  k += subkey;
  return k;
}
}  // namespace

bool settings_available() {
  const std::u16string root = key_root();
  return !root.empty() && kbase::SettingsStore::instance().registry().key_exists(kbase::Hive::CurrentUser, root);
}

int read_setting(std::u16string_view subkey, std::u16string_view name, int def) {
  if (!settings_available()) return def;
  const auto v = kbase::SettingsStore::instance().registry().get_dword(kbase::Hive::CurrentUser, key_of(subkey), name);
  return v ? static_cast<int>(*v) : def;
}

// The default is clamped as well: 300 with a range of 0 to 255 gives 255.
int read_setting(std::u16string_view subkey, std::u16string_view name, int def, int lo, int hi) {
  return std::clamp(read_setting(subkey, name, def), lo, hi);
}

bool has_setting(std::u16string_view subkey, std::u16string_view name) {
  if (!settings_available()) return false;
  return kbase::SettingsStore::instance()
      .registry()
      .get_dword(kbase::Hive::CurrentUser, key_of(subkey), name)
      .has_value();
}

// Negative values survive the unsigned DWORD: -1 is stored as 0xFFFFFFFF and read back as -1.
bool write_setting(std::u16string_view subkey, std::u16string_view name, int value) {
  if (!settings_available()) return false;
  return kbase::SettingsStore::instance()
      .registry()
      .set_dword(kbase::Hive::CurrentUser, key_of(subkey), name, static_cast<DWORD>(value))
      .ok;
}

}  // namespace kproc
