#include <gtest/gtest.h>

#include <QGuiApplication>

#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"

namespace {

// English texts for the captions, and a GUI application for the rendered pictures.
class MeasureEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_measure_shapes";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
    const std::u16string folder = kbase::utf8_to_u16(K_SOURCE_DIR "/resources/tavrin");
    tavrin_init(folder.c_str(), u"en");
  }
  void TearDown() override { delete app_; }

 private:
  QGuiApplication* app_ = nullptr;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MeasureEnv);

}  // namespace
