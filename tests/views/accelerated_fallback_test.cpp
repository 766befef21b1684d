// The accelerated-view switch where the platform has no OpenGL (offscreen): the painter path
// serves and the switch says so.
#include <gtest/gtest.h>

#include <QApplication>

#include "image/dib.h"
#include "platform/ui/message_box.h"
#include "tests/views/test_settings.h"
#include "views/gl_view.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

// The application comes from the environment view_test.cpp registers in this executable.

TEST(AcceleratedView, WithoutOpenGLThePainterPathServesAndTheSwitchSaysSo) {
  test::use_test_settings();
  ASSERT_FALSE(opengl_available());
  int said = 0;  // the text is by key; without the translation library it is empty
  ui::set_message_box_sink([&](const ui::MessageBoxRequest&) {
    ++said;
    return ui::IDOK_ANSWER;
  });
  CVantorFrame frame(kKindStill);
  EXPECT_EQ(SetAcceleratedView(true), AcceleratedState::Unavailable);
  EXPECT_EQ(said, 1);
  EXPECT_FALSE(accelerated_view_on());
  EXPECT_EQ(frame.view()->gl_picture(), nullptr);
  CVantorFrame later(kKindStill);
  EXPECT_EQ(later.view()->gl_picture(), nullptr);
  EXPECT_EQ(SetAcceleratedView(false), AcceleratedState::Off);
  ui::set_message_box_sink({});
}

}  // namespace
}  // namespace kviews
