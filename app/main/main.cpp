// The program's entry. Until the window layer lands this runs the Qt-free part of start-up in its
// order (identity and settings root, translation, the camera SDK and network-camera libraries by
// name, the start-up settings, the magnification or target list) and reports what it found.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/identity.h"
#include "app/magnification.h"
#include "app/startup_settings.h"
#include "app/target_list.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace {

std::string u8(std::u16string_view s) { return kbase::u16_to_utf8(s); }

// A library the program cannot run without: "%s is missing." and the program ends (exit code 0).
kbase::LibraryHandle load_required(const std::u16string& name) {
  kbase::LibraryHandle lib = kbase::load_library(name);
  if (!lib) {
    std::fprintf(stderr, "%s\n", kbase::format8("%s is missing.", name).c_str());
    std::fprintf(stderr, "  (%s)\n", kbase::library_last_error().c_str());
  }
  return lib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0)) {
    kapp::AppIdentity id = kapp::make_identity({}, false);
    std::printf("%s %s\n", u8(id.ProductName).c_str(), u8(id.VersionText).c_str());
    return 0;
  }

  const bool astronomy = kapp::IsAstronomyEdition;
  auto& store = kbase::SettingsStore::instance();
  kapp::InitIdentity({}, store);
  const kapp::AppIdentity& id = kapp::app_identity();
  kapp::InitDisplayCacheLimit();

  kbase::LibraryHandle sdk = load_required(id.CameraSdkLibraryName);
  if (!sdk) return 0;
  kapp::InitAeDefaults(kbase::get_proc_as<kapp::DllGetDefAEProc>(sdk, "DllGetDefAE"));

  kbase::LibraryHandle net = load_required(id.NetworkCameraLibraryName);
  if (!net) return 0;
  using PriFlagProc = std::uint32_t (*)(std::uint32_t, std::uint32_t);
  if (auto pri_flag = kbase::get_proc_as<PriFlagProc>(net, "Pellind_PriFlag")) pri_flag(kapp::RtpOverRtsp ? 1 : 0, 1);

  kapp::StartupSettings& s = kapp::startup_settings();
  s.first = kapp::read_first_settings(store, astronomy, {kapp::DefaultAeMaxExposure, kapp::DefaultAeMaxGain},
                                      kapp::user_geo_id());
  // The image-file library joins the format table when it lands; until then only the edition's
  // own formats are listed.
  s.second = kapp::read_second_settings(store, astronomy, {}, kapp::file_format_table());
  s.recent = kapp::read_recent_settings(store);
  s.naming = kapp::read_naming_settings(store, astronomy);

  std::printf("%s %s\n", u8(id.ProductName).c_str(), u8(id.VersionText).c_str());
  std::printf("settings: %s\n", kbase::Registry::instance().hive_file(kbase::Hive::CurrentUser).c_str());
  std::printf("language: %s\n", u8(tavrin_current() ? tavrin_current()->name : u"").c_str());
  std::printf("auto exposure limits: %u ms, gain %u\n", kapp::DefaultAeMaxExposure,
              static_cast<unsigned>(kapp::DefaultAeMaxGain));

  if (astronomy) {
    kapp::TargetList targets;
    const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".tgt");
    if (!kapp::load_target_list(path ? *path : std::filesystem::path(), targets))
      targets = kapp::default_target_list();
    std::printf("targets: %zu\n", targets.size());
  } else {
    kapp::MagnificationTable magnification;
    if (const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".magn"))
      kapp::load_magnification_file(magnification, *path);
    std::printf("magnifications: %d\n", magnification.named_count());
  }
  std::printf("%s\n", u8(tavrin_string(u"ids_nowindowyet")).c_str());

  kbase::free_library(net);
  kbase::free_library(sdk);
  return 0;
}
