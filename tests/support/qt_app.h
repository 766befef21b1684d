// A Qt application for a test executable on the offscreen platform (no display needed). Register it
// with ::testing::AddGlobalTestEnvironment; App is QGuiApplication, or QApplication for widgets.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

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
    delete app_;
    app_ = nullptr;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace ktest
