// Switches the process to a locale with a decimal comma for one scope, so tests can show that a
// result does not follow the user's locale. The machine may have no such locale installed, so one is
// compiled into the build tree on first use.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ktest {

class CommaLocale {
 public:
  CommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old ? old : "C";
    static const bool built = [] {
      const std::string dir = std::string(K_BINARY_DIR) + "/test-locales";
      // Test processes run side by side: each builds into its own folder and renames it into place.
      const std::string cmd = "d='" + dir +
                              "'; mkdir -p \"$d\" && { test -d \"$d/de_DE.UTF-8\" || "
                              "{ localedef -i de_DE -f UTF-8 \"$d/tmp.$$\" >/dev/null 2>&1; "
                              "mv -T \"$d/tmp.$$\" \"$d/de_DE.UTF-8\" 2>/dev/null || rm -rf \"$d/tmp.$$\"; "
                              "test -d \"$d/de_DE.UTF-8\"; }; }";
      if (std::system(cmd.c_str()) != 0) return false;
      setenv("LOCPATH", dir.c_str(), 1);
      return true;
    }();
    active_ = built && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  // False where no locale could be built; the tests then run in the locale the process had.
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// What the C library itself prints for a value under the current locale.
inline std::string c_library_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace ktest
