#include <gtest/gtest.h>

#include <QGuiApplication>

#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"
#include "tests/support/qt_app.h"

namespace {

// English texts for the captions, and a GUI application for the rendered pictures.
class MeasureEnv : public ktest::OffscreenAppEnv<QGuiApplication> {
 public:
  void SetUp() override {
    OffscreenAppEnv::SetUp();
    const std::u16string folder = kbase::utf8_to_u16(K_SOURCE_DIR "/resources/tavrin");
    tavrin_init(folder.c_str(), u"en");
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MeasureEnv);

}  // namespace
