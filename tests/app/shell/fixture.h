// A private settings folder, data folder and runtime folder per test, and branding files signed
// with the build's branding key.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/identity.h"
#include "kit/shell_state.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"

namespace ktest {

inline std::filesystem::path fresh_dir(const std::string& name) {
  // CTest runs each case in its own process, several at once: one folder per process.
  const auto d =
      std::filesystem::path(K_BINARY_DIR) / "test-config" / "shell" / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// Points settings, user data and the runtime folder at a fresh folder.
inline std::filesystem::path isolate(const std::string& name) {
  const auto d = fresh_dir(name);
  setenv("KESTRANE_CONFIG_DIR", (d / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
  kbase::Registry::reset_instance();
  return d;
}

// The English texts of the source tree's language folder.
inline void use_english_texts() {
  const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  const std::u16string folder(d.begin(), d.end());
  tavrin_init(folder.c_str(), u"en");
  kapp::install_translation();
}

// A test of the shell's windows: its own folders, the English texts, a fresh shell state and the
// microscope edition.
inline void fresh_shell() {
  isolate(::testing::UnitTest::GetInstance()->current_test_info()->name());
  use_english_texts();
  kapp::shell_state() = {};
  kapp::IsAstronomyEdition = false;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Signs xml into out with the build's key; seal off for a file as the plain format has it.
inline void sign(const std::filesystem::path& dir, const std::string& xml, const std::filesystem::path& out,
                 bool seal = true) {
  const auto src = dir / "doc.xml";
  write_file(src, xml);
  const std::string cmd = std::string(K_PYTHON) + " " + K_SOURCE_DIR + "/scripts/sign-branding --key '" +
                          K_BRANDING_KEY + "' " + (seal ? "" : "--no-seal ") + "'" + src.string() + "' '" +
                          out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace ktest
