// Shared by the test folders: a private folder per test process, whole-file bytes, and a settings
// profile in such a folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/settings_store.h"

namespace ktest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// CTest runs test cases as separate processes side by side: the pid keeps their folders apart.
class TempDir {
 public:
  explicit TempDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A settings profile of its own (root "Wendmor\Kestrane", profile "Kestrane") in a private folder.
class ProfileStoreTest : public ::testing::Test {
 protected:
  explicit ProfileStoreTest(const std::string& name) : tmp_(name) {}
  void SetUp() override {
    dir_ = tmp_.path();
    registry_ = std::make_unique<kbase::Registry>(dir_);
    store_.set_registry(registry_.get());
    store_.set_root(u"Wendmor\\Kestrane", u"Kestrane");
  }
  void TearDown() override {
    store_.set_registry(nullptr);
    registry_.reset();
  }

  TempDir tmp_;
  std::filesystem::path dir_;
  std::unique_ptr<kbase::Registry> registry_;
  kbase::SettingsStore store_;
};

}  // namespace ktest
