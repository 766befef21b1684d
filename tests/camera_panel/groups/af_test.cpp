// The autofocus group: against the simulated VXE505AF (ranges, positions by slider, buttons and the
// two entries, automatic focus closing on the simulated picture and the slider following the
// motor's reports), a camera without a motor, and a fake his device with autofocus (polled while
// automatic). The entry dialogs' checks as a table.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <chrono>
#include <thread>

#include "camera_panel/af_group.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "fixtures.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/sim_focus.h"
#include "platform/usb/simcam_model.h"

using namespace kcam;

namespace {

// Two fixtures drive the same group: NativeAf through a simulated camera that can stream, HisAf
// through a fake engine whose properties the test reads and writes directly. The pane gets this
// handle for an open camera and 0 for a closed one. Entry tests first arm the hooks with
// type_into_next_dialog and then open the dialog.
constexpr std::uintptr_t kAfHandle = 0x5A;
// The motor step where the simulated picture is sharpest; it has to lie within the travel of 0 to
// 850.
constexpr std::int32_t kBest = 520;

// Whatever is not a button is taken for a label without a check, so the id must name an existing
// control of one of these two kinds.
QString text(CCameraBaseDlg* d, int id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d->item(id))) return b->text();
  return static_cast<QLabel*>(d->item(id))->text();
}
QSlider* slider(CCameraBaseDlg* d) { return static_cast<QSlider*>(d->item(kIdAfSlider)); }

// Runs a modal entry dialog with a typed text and OK; the messages it showed.
const std::vector<QString>& type_into_next_dialog(const QString& typed, std::function<void(ui::Dialog&)> look = {}) {
  // Nothing is run yet: the call only arms the hooks, and the list fills when the caller opens the
  // dialog. The list is shared by all calls, so a reference kept from an earlier call is emptied
  // by the next one.
  static std::vector<QString> messages;
  messages.clear();
  // Answering OK here keeps a message box from waiting for a user.
  ui::set_message_box_sink([](const ui::MessageBoxRequest& r) {
    messages.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  // The text and the look function are captured by value because the runner is used after this
  // function has returned. When the dialog refuses the text, the click does not end it with OK,
  // and DoModal returns something else.
  ui::Dialog::set_modal_runner([typed, look](ui::Dialog& dlg) {
    if (look) look(dlg);
    dlg.SetDlgItemText(kIdEntryEdit, typed);
    dlg.ClickButton(ui::IDOK);
  });
  return messages;
}
// Both hooks are global and would otherwise reach into later tests.
void end_typing() {
  ui::Dialog::set_modal_runner({});
  ui::set_message_box_sink({});
}

class NativeAf : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::isp::kVxe505AfPid);
    ASSERT_NE(sim->cam, nullptr);
    // The sharpest step is set before the pane sees the camera; index 0 is the camera just
    // created.
    kusb::sim::cameras().at(0)->with_model(
        [](kusb::sim::ModelSim& m, kusb::sim::Registers&) { m.focus_motor()->best = kBest; });
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 1400);
    pane->show();
    pane->OnCameraChanged(kAfHandle, sim->cam, kKindNative, 0, &sim->model);
    d = pane->af_group();
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    end_typing();
    // The stream's callback holds a bare pointer to the pane, so the stream stops before the pane
    // goes. The pane in turn goes before the camera it was given.
    if (started) Quilmar_Stop(sim->cam);
    pane.reset();
    sim.reset();
  }
  std::int32_t camera(std::uint32_t option) {
    // If the read writes nothing, the caller sees -1, which is not a step of this motor's range.
    std::int32_t v = -1;
    sim->cam->get_Option(option, &v);
    return v;
  }
  // Streams with the motor's events routed to the pane as the live window routes them.
  void start() {
    // The callback is a plain function pointer, so the lambda captures nothing and the pane
    // travels in ctx.
    auto on_event = [](std::uint32_t code, void* ctx) {
      if (code != QUILMAR_EVENT_AFFEEDBACK) return;
      auto* p = static_cast<CCameraPane*>(ctx);
      // The callback may come on another thread; queuing moves the work to the pane's own thread,
      // where it runs at the next processEvents.
      QMetaObject::invokeMethod(
          p, [p] { p->OnNetworkOptionChanged(kEventAfMoved, 0); }, Qt::QueuedConnection);
    };
    ASSERT_EQ(sim->cam->put_eSize(2), S_OK);  // the smallest size: quick frames
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(sim->cam, on_event, pane.get()), S_OK);
    // Set only once the stream runs, so TearDown does not stop one that failed to start.
    started = true;
  }
  // Takes the frames as they come (the camera searches on them) until the state is focused.
  bool wait_focused() {
    // 1500 rounds with a 10 ms pause allow at least 15 seconds for the search.
    for (int i = 0; i < 1500; ++i) {
      QuilmarFrameInfoV2 info{};
      // The first pull passes no buffer and only learns the size; the second fills a buffer of
      // three bytes per pixel.
      if (Quilmar_PullImageV2(sim->cam, nullptr, 24, &info) == S_OK) {
        frame.resize(static_cast<std::size_t>(info.width) * info.height * 3);
        Quilmar_PullImageV2(sim->cam, frame.data(), 24, &info);
      }
      // Delivers the motor reports queued by the callback, without which the slider would not
      // follow.
      QCoreApplication::processEvents();
      if (camera(kOptionAfState) == kusb::proto::focus::kStateFocused) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  // Owned by the pane and not to be used after pane.reset().
  CCameraAfDlg* d = nullptr;
  bool started = false;
  std::vector<std::uint8_t> frame;
};

TEST_F(NativeAf, RangesAndPositionsReachTheCamera) {
  EXPECT_TRUE(pane->has_group(kGroupAf));
  EXPECT_EQ(text(d, kIdAfMaxSteps), QStringLiteral("850"));
  EXPECT_EQ(text(d, kIdAfMinSteps), QStringLiteral("0"));
  EXPECT_EQ(text(d, kIdAfMaxMm), QStringLiteral("10.60mm"));
  EXPECT_EQ(text(d, kIdAfMinMm), QStringLiteral("-5.40mm"));
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("0"));
  EXPECT_EQ(text(d, kIdAfMm), QStringLiteral("-5.40mm"));
  EXPECT_TRUE(static_cast<QAbstractButton*>(d->item(kIdAfManual))->isChecked());
  for (int id : {kIdAfAuto, kIdAfManual, kIdAfOnce, kIdAfCalibrate, kIdAfSlider, kIdAfPlus, kIdAfMinus})
    EXPECT_TRUE(d->item(id)->isEnabled()) << id;
  // The slider mirrors the position: its top (the minimum) is the far end of the travel.
  EXPECT_EQ(slider(d)->value(), 850);
  slider(d)->setValue(400);
  // setValue does not emit a release, so the test calls the handler itself; position 850 - 400 =
  // 450 goes out.
  d->OnSliderReleased();
  EXPECT_EQ(camera(kOptionAfPosition), 450);
  d->OnPlus();
  EXPECT_EQ(camera(kOptionAfPosition), 451);
  d->OnMinus();
  d->OnMinus();
  EXPECT_EQ(camera(kOptionAfPosition), 449);
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("449"));
  // At the top of the slider "+" sends nothing.
  slider(d)->setValue(0);
  d->OnSliderReleased();
  d->OnPlus();
  EXPECT_EQ(camera(kOptionAfPosition), 850);

  // Typed steps: the edit takes four digits; an invalid text keeps the dialog and says so.
  int max_length = 0;
  type_into_next_dialog(QStringLiteral("300"),
                        [&](ui::Dialog& dlg) { max_length = dlg.control_as<QLineEdit>(kIdEntryEdit)->maxLength(); });
  d->OnStepButton();
  EXPECT_EQ(max_length, 4);
  EXPECT_EQ(camera(kOptionAfPosition), 300);
  // The slider runs against the steps: 850 - 300 = 550.
  EXPECT_EQ(slider(d)->value(), 550);
  // Typed millimetres: truncated to micrometres, then the nearest step.
  type_into_next_dialog(QStringLiteral("1.005"));
  d->OnMmButton();
  // Step 340 lies at 340 x 16000 / 850 - 5400 = 1000 µm, so the typed value and the step reached
  // read the same.
  EXPECT_EQ(text(d, kIdAfMm), QStringLiteral("1.00mm"));
  EXPECT_EQ(camera(kOptionAfPosition), 340);  // (1004 + 5400) x 850 / 16000 = 340.2
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("340"));
}

TEST(AfEntries, MillimetresAndStepsAreChecked) {
  struct Case {
    const char* typed;
    bool ok;
    std::int32_t value;
    const char16_t* message;
  };
  // Values are micrometres within -5400 to 10600. An empty text counts as 0, 1.005 falls just
  // short of 1005 in binary and truncates to 1004, and -5.401 is one micrometre too low.
  const Case mm[] = {
      {"1.234", true, 1234, nullptr},     {"1.005", true, 1004, nullptr},      {"", true, 0, nullptr},
      {"12abc", false, 0, u"ids_inputv"}, {"20", false, 0, u"ids_outofrange"}, {"-5.401", false, 0, u"ids_outofrange"}};
  for (const Case& c : mm) {
    SCOPED_TRACE(c.typed);
    CAf1Dlg dlg(10600, -5400, 0, QString());
    const auto& messages = type_into_next_dialog(QString::fromUtf8(c.typed));
    // The dialog runs inside this check, so the messages can be read only after it.
    EXPECT_EQ(dlg.DoModal() == ui::IDOK, c.ok);
    if (c.ok) {
      EXPECT_EQ(dlg.value, c.value);
    }
    // Has to stop the test on a wrong count, as messages[0] is read next.
    ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      // Only the first 12 characters are compared, so the rest of the message may differ.
      EXPECT_TRUE(messages[0].startsWith(ui::translated_text(c.message).left(12)));
    }
  }
  CAf1Dlg shown(10600, -5400, 0, QString());
  type_into_next_dialog(QStringLiteral("1.234"));
  shown.DoModal();
  // The text keeps two decimals while the value keeps all 1234 micrometres.
  EXPECT_EQ(shown.text, QStringLiteral("1.23mm"));
  // Both limits are valid: 850 passes and 851 does not.
  const Case steps[] = {{"0", true, 0, nullptr},
                        {"850", true, 850, nullptr},
                        {"851", false, 0, u"ids_outofrange"},
                        {"x1", false, 0, u"ids_integerinvalid"}};
  for (const Case& c : steps) {
    SCOPED_TRACE(c.typed);
    CAf2Dlg dlg(850, 0, 10);
    const auto& messages = type_into_next_dialog(QString::fromUtf8(c.typed));
    EXPECT_EQ(dlg.DoModal() == ui::IDOK, c.ok);
    if (c.ok) {
      EXPECT_EQ(dlg.value, c.value);
    }
    ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
  }
  // There is no fixture here to clear the hooks.
  end_typing();
}

TEST_F(NativeAf, AutomaticFocusFindsTheSharpestPosition) {
  start();
  // Starts far from the best step, so the search has to travel to pass.
  sim->cam->put_Option(kOptionAfPosition, 0);
  const auto checked = [&](int id) { return static_cast<QAbstractButton*>(d->item(id))->isChecked(); };
  static_cast<QAbstractButton*>(d->item(kIdAfAuto))->click();
  EXPECT_EQ(camera(kOptionAfMode), kAfAuto);
  EXPECT_TRUE(d->autofocus_running());
  EXPECT_TRUE(checked(kIdAfAuto));
  EXPECT_FALSE(checked(kIdAfManual)) << "the two modes are one choice";
  for (int id : {kIdAfSlider, kIdAfPlus, kIdAfMinus, kIdAfOnce}) EXPECT_FALSE(d->item(id)->isEnabled()) << id;
  ASSERT_TRUE(wait_focused());
  // The search may stop a little to either side of the peak, hence a tolerance counted in motor
  // steps.
  EXPECT_NEAR(camera(kOptionAfPosition), kBest, 2 * kusb::sim::FocusMotor::kStepsPerRadius);
  EXPECT_EQ(pane->GetAfFeedback(), 0u) << "folded: no feedback";
  static_cast<QAbstractButton*>(d->item(kIdAfManual))->click();
  EXPECT_EQ(camera(kOptionAfMode), kAfManual);
  EXPECT_TRUE(d->item(kIdAfSlider)->isEnabled());
  EXPECT_TRUE(checked(kIdAfManual));
  EXPECT_FALSE(checked(kIdAfAuto));
  // The motor's reports moved the slider along (the motor may still be settling: follow it).
  std::int32_t p = camera(kOptionAfPosition);
  // Waits up to 200 x 20 ms, about 4 seconds, and reads the position again each round because the
  // target may still move.
  for (int i = 0; i < 200 && text(d, kIdAfSteps) != QString::number(p); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p = camera(kOptionAfPosition);
  }
  // Under load the motor's last step of the search can go unreported (seen once in 30 runs on a
  // loaded machine): a step either way is accepted.
  EXPECT_NEAR(text(d, kIdAfSteps).toInt(), p, 1);
  EXPECT_NEAR(slider(d)->value(), 850 - p, 1);
}

TEST_F(NativeAf, ClosedCameraDisablesTheGroup) {
  // The group object outlives the camera, so d stays valid and can be checked in its disabled
  // state.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_EQ(text(d, kIdAfMaxMm), QStringLiteral("mm"));
  EXPECT_EQ(text(d, kIdAfMinSteps), QStringLiteral("0"));
  EXPECT_EQ(text(d, kIdAfSteps), QString());
  for (int id :
       {kIdAfAuto, kIdAfManual, kIdAfOnce, kIdAfCalibrate, kIdAfSlider, kIdAfPlus, kIdAfMinus, kIdAfMm, kIdAfSteps})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

TEST(AfLayout, CamerasWithoutAMotorHaveNoGroup) {
  ktest::SimCamera sim(kusb::proto::isp::kVxe505Pid);
  ASSERT_NE(sim.cam, nullptr);
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kAfHandle, sim.cam, kKindNative, 0, &sim.model);
  EXPECT_FALSE(pane.has_group(kGroupAf));
  // The group object exists even when the layout leaves it out.
  EXPECT_FALSE(pane.af_group()->item(kIdAfSlider)->isEnabled());
}

class HisAf : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factories are global; the copy lets TearDown put them back for other tests.
    saved = device_factories();
    device_factories().engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      // The caller takes ownership, so this bare pointer is good only while the pane keeps the
      // device.
      engine = p.get();
      p->props[{kFamHis, kHisAfPosition}] = {100, 0, 1000, 0};
      // A travel of 20000 µm over 1000 steps makes 20 µm a step, so step 100 reads 2.00mm.
      p->props[{kFamHis, kHisAfTravel}] = {0, 0, 20000, 0};
      p->props[{kFamHis, kHisAfMode}] = {kAfManual, 0, 3, 0};
      return p;
    };
    device_factories().uvc = [](std::uintptr_t) { return std::unique_ptr<SovrakControls>(); };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
    pane = std::make_unique<CCameraPane>(nullptr);
    // The factories must be in place by now, since the pane gets its devices through them.
    pane->OnCameraChanged(kAfHandle, nullptr, kKindEngineDevice, kFamHis | kFamHisGen10 | kFamHisAf, nullptr);
    d = pane->af_group();
  }
  void TearDown() override {
    pane.reset();
    device_factories() = saved;
  }
  // Returns a reference, so a test can also write it, as if the device had moved by itself.
  std::int32_t& prop(int n) { return engine->props[{kFamHis, n}].value; }
  DeviceFactories saved;
  ktest::FakeEngine* engine = nullptr;
  std::unique_ptr<CCameraPane> pane;
  CCameraAfDlg* d = nullptr;
};

TEST_F(HisAf, AutomaticFocusIsFollowedOnceASecond) {
  ASSERT_TRUE(pane->has_group(kGroupAf));
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("100"));
  EXPECT_EQ(text(d, kIdAfMm), QStringLiteral("2.00mm"));
  static_cast<QAbstractButton*>(d->item(kIdAfAuto))->click();
  EXPECT_EQ(prop(kHisAfMode), kAfAuto);
  prop(kHisAfPosition) = 640;
  // Called by hand instead of waiting for the timer; the slider then shows 1000 - 640 = 360.
  d->OnTimer();
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("640"));
  EXPECT_EQ(slider(d)->value(), 360);
  static_cast<QAbstractButton*>(d->item(kIdAfManual))->click();
  EXPECT_EQ(prop(kHisAfMode), kAfManual);
  prop(kHisAfPosition) = 10;
  d->OnTimer();
  EXPECT_EQ(text(d, kIdAfSteps), QStringLiteral("640")) << "no polling in manual mode";
  // Typed millimetres go out as the nearest step.
  type_into_next_dialog(QStringLiteral("5"));
  d->OnMmButton();
  end_typing();
  // 5000 µm x 1000 / 20000 = 250.
  EXPECT_EQ(prop(kHisAfPosition), 250);
}

}  // namespace
