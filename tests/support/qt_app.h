// A Qt application for a test executable on the offscreen platform (no display needed). Register it
// with ::testing::AddGlobalTestEnvironment; App is QGuiApplication, or QApplication for widgets.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <fstream>
#include <string>
#endif

namespace ktest {

template <class App>
class OffscreenAppEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kestrane_test";
    static char* argv[] = {name, nullptr};
    app_ = new App(argc, argv);
  }
  void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
    // The display's end unloads the GL driver, and what it keeps for the process (reachable from its
    // globals) then counts as leaked at exit: the driver stays loaded.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const auto at = line.find('/');
      if (at != std::string::npos && line.find("/dri/") != std::string::npos)
        dlopen(line.c_str() + at, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif
    delete app_;
    app_ = nullptr;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace ktest
