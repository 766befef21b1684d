// The live view's measurement layers: the line tool and the object commands of an image view work
// on the video, the measurement list follows whichever view is in front, and a new video format
// empties the layers.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>

#include "kit/messages.h"
#include "measure/layers/hub.h"
#include "measure/settings/column_layout.h"
#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/shape.h"
#include "measure_ui/panes/measure_list.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/view_commands.h"

namespace kmeasure {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("live_layers"));
using ktest::wait_for;

class LiveLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    Layout() = DefaultColumnLayout(Defs(), 96);
    list = std::make_unique<CMeasureList>();
    list->resize(600, 300);
    const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames were shown";
  }
  void TearDown() override {
    if (frame) frame->close();
    frame.reset();
    list.reset();
    SetCurrentDrawMode(0);
  }
  kviews::CLiveView* live() { return frame->view(); }
  void command(std::uint32_t id) { ASSERT_TRUE(live()->OnCmdMsg(id, 0)) << id; }
  ui::CommandState state(std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    live()->OnUpdateCmd(s);
    return s;
  }
  void line(QPoint a, QPoint b) {
    for (const auto& c : kviews::cmd::kDrawModeCommands)
      if (c.draw_mode == kDrawLine) command(c.id);
    live()->OnLButtonDown(a, kviews::kMkLButton);
    live()->OnLButtonUp(a);
    live()->OnMouseMove(b);
    live()->OnLButtonDown(b, kviews::kMkLButton);
    live()->OnLButtonUp(b);
  }
  int rows() { return list->model().rowCount(); }
  std::unique_ptr<CMeasureList> list;
  std::unique_ptr<kviews::CVideoFrame> frame;
};

TEST_F(LiveLayers, TheLineToolDrawsOverTheVideoInLivePixelsAndTheObjectCommandsApply) {
  // The connection made the live view's layers the ones the panes show.
  ASSERT_TRUE(wait_for([&] { return Hub().active == &live()->layers(); }));
  EXPECT_FALSE(state(kviews::cmd::kObjectSelect).enabled);  // no layer yet
  line(QPoint(100, 120), QPoint(300, 120));
  ASSERT_NE(live()->layers().current, nullptr);
  ASSERT_EQ(live()->layers().CountLayerObjects(), 1);
  EXPECT_EQ(rows(), 1);
  // The line's ends are live-frame pixels: the client points through the live zoom.
  const QRect I = live()->ImageClientRect();
  const RECT box = live()->layers().current->objects[0]->bounds;
  const int x0 = MulDiv(100 - I.left(), live()->zoom().den, live()->zoom().num);
  const int x1 = MulDiv(300 - I.left(), live()->zoom().den, live()->zoom().num);
  EXPECT_NEAR(std::min(box.left, box.right), x0, 2);
  EXPECT_NEAR(std::max(box.left, box.right), x1, 2);
  EXPECT_LE(std::max(box.left, box.right), kviews::GetLiveImageWidth());
  EXPECT_EQ(live()->layers().imageRect.right, kviews::GetLiveImageWidth());
  EXPECT_EQ(live()->layers().imageRect.bottom, kviews::GetLiveImageHeight());

  // Select All and Delete as in an image window (Delete asks first).
  EXPECT_TRUE(state(kviews::cmd::kObjectSelect).enabled);
  command(kviews::cmd::kObjectSelect);
  command(kviews::cmd::kSelectAll);
  EXPECT_EQ(live()->layers().view->selection.size(), 1u);
  SetLayerMessageBox([](std::u16string_view, unsigned) { return kIdYes; });
  ASSERT_TRUE(state(kviews::cmd::kDelete).enabled);
  command(kviews::cmd::kDelete);
  SetLayerMessageBox({});
  EXPECT_EQ(live()->layers().CountLayerObjects(), 0);
  EXPECT_EQ(rows(), 0);
  // Image Select ends the drawing: no layer is current any more.
  command(kviews::cmd::kImageSelect);
  EXPECT_EQ(live()->layers().currentIndex, -1);
}

TEST_F(LiveLayers, TheListFollowsTheViewInFrontAndANewVideoFormatEmptiesTheLayers) {
  ASSERT_TRUE(wait_for([&] { return Hub().active == &live()->layers(); }));
  line(QPoint(100, 120), QPoint(300, 120));
  ASSERT_EQ(rows(), 1);
  {
    ktest::MeasureView still;  // an image window in front, with no objects
    EXPECT_EQ(Hub().active, &still.layers());
    EXPECT_EQ(rows(), 0);
    // Back to the live window: its layers again.
    ui::SendMessage(live()->hwnd(), kviews::live::message::kConnectionStart);
    EXPECT_EQ(Hub().active, &live()->layers());
    EXPECT_EQ(rows(), 1);
  }
  // Objects of the old format's pixels go; the panes still show the live view's (empty) layers.
  ui::SendMessage(live()->hwnd(), kapp::msg::kVideoFormatChanged, 0, 0);
  EXPECT_EQ(live()->layers().CountLayerObjects(), 0);
  EXPECT_EQ(Hub().active, &live()->layers());
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace kmeasure
