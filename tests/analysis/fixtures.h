// Small bitmaps for the analysis tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/dib.h"
#include "platform/base/settings_store.h"

namespace ktest {

inline kimage::Dib grey_image(int w, int h, std::uint8_t value) {
  kimage::Dib d = kimage::Dib::create(w, h, 8);
  auto v = kimage::dib_view(&d);
  // The palette maps each index to the same grey level, so the value passed in is both the stored
  // byte and the brightness.
  for (unsigned i = 0; i < 256; ++i) v->table[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  for (int y = 0; y < h; ++y) std::memset(v->row(y), value, static_cast<std::size_t>(w));
  return d;
}

// Every pixel (blue, green, red) = the colour; rows as stored.
inline kimage::Dib colour_image(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = v->row(y) + 3 * x;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return d;
}

// Valid for 24-bit images only, as it steps three bytes per pixel. The pointer leads into the
// image's own buffer and the coordinates are not checked.
inline std::uint8_t* pixel(kimage::Dib& d, int x, int stored_row) {
  return kimage::dib_view(&d)->row(stored_row) + 3 * static_cast<std::size_t>(x);
}

// A settings store of its own in a temporary folder for as long as it lives.
class TempSettings {
 public:
  // The environment variable and the registry instance belong to the whole process, so only one of
  // these should be alive at a time. The process id keeps parallel runs in separate folders.
  explicit TempSettings(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("kestrane_" + name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    // Dropped after the variable is set, so the store is set up anew against this folder.
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
  }
  ~TempSettings() {
    ::unsetenv("KESTRANE_CONFIG_DIR");
    kbase::Registry::reset_instance();
    std::filesystem::remove_all(dir_);
  }
  // A copy would delete the folder while the other object still uses it.
  TempSettings(const TempSettings&) = delete;
  TempSettings& operator=(const TempSettings&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace ktest
