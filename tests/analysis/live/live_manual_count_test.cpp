// Manual counting on the live window of the simulated camera: the command follows the engine's
// ability to grab, clicks on the video place marks in live-frame pixels, and clicks outside the
// frame place none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "analysis/count/count_ids.h"
#include "analysis/count/manual_count_dialog.h"
#include "analysis/manual_count_commands.h"
#include "kit/messages.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/dialog.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kanalysis {
namespace {

// Registers the application and the simulated camera's engine, then takes one live window from
// having no camera to placing marks. The camera request goes to the frame as a posted message, so
// the test waits for painted frames before it runs the count command. The dialog then owns the
// types, and clicks on the view reach it as marks.
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("analysis_live"));
using ktest::wait_for;
using namespace count_ids;

bool enabled(ui::CommandTarget* t, std::uint32_t id) {
  ui::CommandState s;
  s.id = id;
  t->OnUpdateCmd(s);
  return s.enabled;
}

TEST(LiveManualCount, MarksGoOnTheLiveFrame) {
  install_manual_count_commands();
  // The last-used types outlive a dialog and would seed this window, which would break the later
  // check for exactly one type.
  CCountManualDlg::last_used().reset();
  auto frame = std::make_unique<kviews::CVideoFrame>(1);
  frame->resize(820, 640);
  frame->show();
  kviews::CLiveView* v = frame->view();
  EXPECT_FALSE(enabled(v, kManualCount)) << "no camera, nothing to grab";

  const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
  ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(camera));
  ASSERT_TRUE(wait_for([&] { return v->frames_painted() >= 2; })) << "no frames were shown";

  ASSERT_TRUE(enabled(v, kManualCount));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(manual_count_view(), v);
  EXPECT_FALSE(enabled(v, kManualCount));

  // The add dialog is modal, so its answers must be in place before the click on Add opens it.
  ui::Dialog::set_modal_runner([](ui::Dialog& a) {
    a.SetDlgItemText(kAddName, QStringLiteral("Cells"));
    a.ClickButton(1);
  });
  d->ClickButton(kManualAdd);
  ui::Dialog::set_modal_runner({});
  ASSERT_EQ(d->types().size(), 1u);

  const QRect image = v->OverlayImageRect();
  const QSize size = v->OverlayImageSize();
  ASSERT_FALSE(size.isEmpty());
  // Half the width but a third of the height, so that swapped axes would show.
  const QPoint inside = v->ImageToClient(size.width() / 2, size.height() / 3).toPoint();
  v->OnLButtonDown(inside);
  v->OnLButtonUp(inside);
  ASSERT_EQ(d->types()[0].marks.size(), 1u);
  const auto z = v->OverlayZoom();
  // One client pixel covers den / num image pixels, which bounds the rounding: at zoom 1:4 the
  // tolerance is 4 + 1 = 5.
  EXPECT_NEAR(d->types()[0].marks[0].x, size.width() / 2, double(z.den) / z.num + 1);
  EXPECT_NEAR(d->types()[0].marks[0].y, size.height() / 3, double(z.den) / z.num + 1);
  // Beyond the frame's corner: no mark.
  const QPoint outside = image.bottomRight() + QPoint(4, 4);
  v->OnLButtonDown(outside);
  v->OnLButtonUp(outside);
  EXPECT_EQ(d->types()[0].marks.size(), 1u);

  // Closing the window's tool windows closes the dialog; the marks stay with the window.
  v->CloseToolWindows();
  // No event loop runs here, so the deferred deletion has to be delivered by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(manual_count_dialog(), nullptr);
  frame->close();
  frame.reset();
}

}  // namespace
}  // namespace kanalysis
