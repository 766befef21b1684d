// A widget application for a test executable with settings of its own (a folder per process, removed
// at the end) and the program's English texts: what a window of the program needs to be built.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"

namespace ktest {

class TranslatedAppEnv : public ::testing::Environment {
 public:
  // name: the settings folder's prefix, one per test program.
  explicit TranslatedAppEnv(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "kestrane_test";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
    dir_ = std::filesystem::temp_directory_path() / (name_ + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string name_;
  QApplication* app_ = nullptr;
  std::filesystem::path dir_;
};

}  // namespace ktest
