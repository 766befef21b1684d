// The settings of a views test executable live in a registry of their own under the build folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "measure/settings/units.h"
#include "platform/base/settings_store.h"

namespace kviews::test {

inline void use_test_settings() {
  static const std::filesystem::path dir =
      std::filesystem::path(K_BINARY_DIR) / "test-config" / ("views-" + std::to_string(::getpid()));
  static kbase::Registry reg(dir);
  auto& store = kbase::SettingsStore::instance();
  store.set_registry(&reg);
  store.set_root(u"Vantor\\Kestrane", u"Kestrane");
}

// The unit slot of millimetres (ratio 1000 to the metre); -1 when there is none.
inline int millimetre_slot() {
  const auto& units = kmeasure::Units();
  for (int i = 1; i < kmeasure::kUnitSlots; ++i)
    if (units.slots[static_cast<std::size_t>(i)].ratio == 1000) return i;
  return -1;
}

}  // namespace kviews::test
