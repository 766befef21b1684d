// The guide-port test of a live view: pulses of the typed length through the simulated camera's
// guide port, the direction buttons off while one runs, a length out of range refused with a
// message, the stop, the stored length, and the view's command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <memory>

#include "camera_sdk/include/quilmar.h"
#include "capture/capture_ids.h"
#include "capture/guide_port_dialog.h"
#include "kit/messages.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kcap {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("guide_port"));
using ktest::wait_for;

class GuidePort : public ::testing::Test {
 protected:
  void SetUp() override {
    install_guide_port_test();
    kapp::VideoDeviceRequest camera;
    CorvaneDevice* list = corvane_enum_device(nullptr);
    for (CorvaneDevice* d = list; d && d->id; ++d)
      if (d->kind == kCorvaneNative) camera = {d->id, d->name ? d->name : u"", d->kind};
    corvane_free_dsvi(list);
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(640, 480);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; }));
    old_sink = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink(old_sink);
    if (frame) frame->close();
    frame.reset();
  }
  ui::CommandState command_state() {
    ui::CommandState s;
    s.id = guide::kCommand;
    frame->view()->OnUpdateCmd(s);
    return s;
  }
  IQuilmarST4* port() {
    void* p = nullptr;
    constexpr QuilmarGUID iid = QUILMAR_IID_IQuilmarST4;
    frame->native_camera()->QueryInterface(&iid, &p);
    return static_cast<IQuilmarST4*>(p);
  }
  bool on(CSt4Dlg* d, int id) { return d->control(id)->isEnabled(); }

  std::unique_ptr<kviews::CVideoFrame> frame;
  ui::MessageBoxSink old_sink;
  std::vector<QString> boxes;
};

TEST_F(GuidePort, APulseRunsItsLengthWithTheDirectionsOffAndTheStopEndsIt) {
  kbase::SettingsStore::instance().WriteProfileInt(u"Settings", u"St4DlgDuration", 10);  // clamped up
  CSt4Dlg::Toggle(frame->view());
  CSt4Dlg* d = CSt4Dlg::Of(frame->view());
  ASSERT_NE(d, nullptr);
  auto* spin = d->control_as<QSpinBox>(guide::kDuration);
  EXPECT_EQ(spin->value(), guide::kMinMs);
  spin->setValue(400);
  d->ClickButton(guide::kUp);
  for (int id : {guide::kUp, guide::kDown, guide::kLeft, guide::kRight}) EXPECT_FALSE(on(d, id)) << id;
  EXPECT_TRUE(on(d, guide::kStop));
  EXPECT_EQ(port()->PlusGuideState(), S_OK) << "no pulse runs";
  // A second direction meanwhile sends nothing; the port comes free after the length.
  ASSERT_TRUE(wait_for([&] { return on(d, guide::kLeft); }, 3000));
  EXPECT_EQ(port()->PlusGuideState(), S_FALSE);
  d->ClickButton(guide::kRight);
  EXPECT_EQ(port()->PlusGuideState(), S_OK);
  d->ClickButton(guide::kStop);
  EXPECT_EQ(port()->PlusGuideState(), S_FALSE);
  EXPECT_TRUE(boxes.empty());
  // Closing keeps the length for the next time.
  CSt4Dlg::Toggle(frame->view());
  EXPECT_EQ(CSt4Dlg::Of(frame->view()), nullptr);
  EXPECT_EQ(CSt4Dlg::StoredDuration(), 400);
}

TEST_F(GuidePort, ALengthOutOfRangeIsRefusedWithAMessageAndNothingIsSent) {
  CSt4Dlg::Toggle(frame->view());
  CSt4Dlg* d = CSt4Dlg::Of(frame->view());
  ASSERT_NE(d, nullptr);
  auto* spin = d->control_as<QSpinBox>(guide::kDuration);
  for (const char* typed : {"50", "60001", "abc"}) {
    SCOPED_TRACE(typed);
    boxes.clear();
    spin->findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
    d->ClickButton(guide::kDown);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("Enter an integer between 100 and 60000."));
    EXPECT_EQ(port()->PlusGuideState(), S_FALSE);
    EXPECT_TRUE(on(d, guide::kDown));
  }
}

TEST_F(GuidePort, TheViewsCommandWantsAModelWithAGuidePortAndItsToolWindowsCloseTheDialog) {
  // No camera of the model table has a guide port through the camera.
  ASSERT_NE(frame->model_record(), nullptr);
  EXPECT_EQ(frame->model_record()->flag & guide::kCapability, 0u);
  EXPECT_FALSE(command_state().enabled);
  // An open dialog can always be closed by the command; the view's tool windows close it too.
  CSt4Dlg::Toggle(frame->view());
  ASSERT_NE(CSt4Dlg::Of(frame->view()), nullptr);
  EXPECT_TRUE(command_state().enabled);
  EXPECT_TRUE(command_state().checked);
  frame->view()->CloseToolWindows();
  EXPECT_EQ(CSt4Dlg::Of(frame->view()), nullptr);
}

}  // namespace
}  // namespace kcap
