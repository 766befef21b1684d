/*
 * Holds the registered page makers and the host hooks in function-local statics, created on first
 * use, so registration works even during static initialisation. It also decides whether a sidebar
 * section is shown.
 */
#include "kit/prefs_pages.h"

#include <algorithm>

#include "kit/branding.h"
#include "kit/prefs_host.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"

namespace kapp {

namespace {
std::map<PrefsPage, PreferencesPageMaker>& makers() {
  static std::map<PrefsPage, PreferencesPageMaker> m;
  return m;
}
}  // namespace

void register_preferences_page(PrefsPage page, PreferencesPageMaker maker) {
  // Registering a page again replaces its maker. An empty maker is erased rather than stored, so
  // each maker in the map can be called.
  if (maker) makers()[page] = std::move(maker);
  else makers().erase(page);
}

const std::map<PrefsPage, PreferencesPageMaker>& preferences_page_makers() { return makers(); }

PreferencesHost& preferences_host() {
  static PreferencesHost h;
  return h;
}

bool camera_sidebar_section_enabled(int section) {
  if (const auto& f = preferences_host().sidebar_section_enabled) return f(section);
  const auto& listed = CameraPaneSectionOrder();
  const bool def = std::find(listed.begin(), listed.end(), section) != listed.end();
  return kbase::SettingsStore::instance().GetProfileInt(u"CameraSidebar", kbase::format(u"%u", unsigned(section)),
                                                        def ? 1 : 0) != 0;
}

}  // namespace kapp
