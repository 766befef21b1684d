// The cooling and heating groups against the simulated cooled CCD camera: the cooler on and off with
// its drive level, the fan, typed targets in either unit (truncated to tenths, refused outside the
// range with a message), a cooler that cannot be switched, and the heater's presence.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/cooling_groups.h"
#include "fixtures.h"
#include "platform/base/format.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/usb/protocol_ccd.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kCoolHandle = 0x59;

class Cooling : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so a simulated model without the cooler
  // capabilities fails on these checks and not on a confusing one later.
  void SetUp() override {
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::ccd::kVxb202Pid);
    ASSERT_NE(sim->cam, nullptr);
    ASSERT_TRUE(sim->model.flag & kCapTec);
    ASSERT_TRUE(sim->model.flag & kCapTecOnOff);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 1400);
    pane->show();
    pane->OnCameraChanged(kCoolHandle, sim->cam, kKindNative, 0, &sim->model);
    d = pane->cool_group();
    ASSERT_NE(d, nullptr);
    // The sink answers OK in place of a real box and keeps the request for inspection. It captures
    // this, so it must not outlive the fixture.
    before = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return ui::IDOK_ANSWER;
    });
  }
  // The sink goes back first because it points into this fixture. The unit setting is static, so
  // -1, neither of the forced values 0 and 1, ends the override for later tests. The pane was
  // handed sim->cam and is therefore destroyed before the simulator.
  void TearDown() override {
    ui::set_message_box_sink(before);
    CCameraCoolDlg::set_celsius_for_tests(-1);
    pane.reset();
    sim.reset();
  }
  std::int32_t target() {
    // A value no test expects: if the read fails and leaves it untouched, the comparison fails
    // visibly.
    std::int32_t t = -9999;
    sim->cam->get_TecTarget(&t);
    return t;
  }
  QString power() { return static_cast<QLabel*>(d->item(kIdTecPower))->text(); }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  CCameraCoolDlg* d = nullptr;
  std::vector<ui::MessageBoxRequest> boxes;
  ui::MessageBoxSink before;
};

TEST_F(Cooling, TheCoolerAndTheFanReachTheCamera) {
  EXPECT_TRUE(pane->has_group(kGroupCool));
  EXPECT_FALSE(pane->has_group(kGroupHeat)) << "no heater on this camera";
  // The closing bracket is part of the match, so the unit has to stand at the end of the bracketed
  // part of the label.
  EXPECT_TRUE(
      static_cast<QLabel*>(d->item(kIdTecTargetLabel))->text().contains(ui::translated_text(u"ids_ucelsius") + u')'));
  for (int id : {kIdTecOn, kIdTecOff, kIdFanSlider}) EXPECT_TRUE(d->item(id)->isEnabled()) << id;
  static_cast<QAbstractButton*>(d->item(kIdTecOn))->click();
  std::int32_t on = 0;
  ASSERT_GE(sim->cam->get_Tec(&on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_TRUE(d->item(kIdTecTarget)->isEnabled());
  // The level itself is left open; with the cooler on, a percentage is enough, while off must read
  // exactly 0%.
  EXPECT_TRUE(power().endsWith(u'%')) << power().toStdString();
  static_cast<QAbstractButton*>(d->item(kIdTecOff))->click();
  sim->cam->get_Tec(&on);
  EXPECT_EQ(on, 0);
  EXPECT_FALSE(d->item(kIdTecTarget)->isEnabled());
  EXPECT_EQ(power(), QStringLiteral("0%"));

  auto* fan = static_cast<QSlider*>(d->item(kIdFanSlider));
  EXPECT_EQ(fan->maximum(), sim->cam->get_FanMaxSpeed());
  fan->setValue(fan->maximum());
  std::uint16_t speed = 0;
  ASSERT_GE(sim->cam->get_Fan(&speed), 0);
  EXPECT_EQ(speed, fan->maximum());

  // Zero handle and null camera mean that no camera is open. The power text then becomes empty,
  // which differs from the 0% of a cooler that is switched off.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdTecOn, kIdTecOff, kIdFanSlider, kIdTecTarget}) EXPECT_FALSE(d->item(id)->isEnabled()) << id;
  EXPECT_TRUE(power().isEmpty());
}

TEST_F(Cooling, TypedTargetsAreTruncatedAndRefusedOutsideTheRange) {
  struct Case {
    bool celsius;
    const char* typed;
    std::int32_t target;  // what the camera then holds; 1000: refused
    const char16_t* message;
  };
  // Targets are tenths of a degree Celsius, and truncation comes before the range check. 86.1 °F
  // is 30.055 °C, cut to 300 and accepted; 87 °F is 30.55 °C, cut to 305 and refused. Likewise
  // -30.05 becomes -300 and passes, while -30.2 becomes -302 and does not.
  const Case cases[] = {
      {false, "86", 300, nullptr},
      {false, "86.1", 300, nullptr},
      {false, "87", 1000, u"ids_tecoutofrange"},
      {true, "-30.05", -300, nullptr},
      {true, "-30.2", 1000, u"ids_tecoutofrange"},
      {true, "12.5", 125, nullptr},
      {true, "1x", 1000, u"ids_inputv"},
      {true, "  ", 1000, nullptr},
  };
  for (const Case& c : cases) {
    CCameraCoolDlg::set_celsius_for_tests(c.celsius ? 1 : 0);
    // Each case starts from 5.0 °C, a target no accepted case produces, so a refusal shows as an
    // unchanged 50.
    sim->cam->put_TecTarget(50);
    boxes.clear();
    auto* edit = static_cast<QLineEdit*>(d->item(kIdTecTarget));
    edit->setText(QString::fromLatin1(c.typed));
    d->ApplyTecTarget();
    EXPECT_EQ(target(), c.target == 1000 ? 50 : c.target) << c.typed;
    // Must stop the test on a mismatch, since boxes[0] is read below. Blank input is the case that
    // is refused without any message.
    ASSERT_EQ(boxes.size(), c.message ? 1u : 0u) << c.typed;
    if (!c.message) continue;
    EXPECT_EQ(boxes[0].icon(), ui::Icon::warning);
    if (std::u16string_view(c.message) == u"ids_tecoutofrange") {
      // The limits are quoted in the unit the user types in: -30 and 30 °C appear as -22 and 86
      // °F.
      const std::u16string expected = kbase::format(ui::translated_text(c.message).toStdU16String().c_str(),
                                                    c.celsius ? -30.0 : -22.0, c.celsius ? 30.0 : 86.0);
      EXPECT_EQ(boxes[0].text, QString::fromStdU16String(expected)) << c.typed;
    }
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed)) << "the typed text stays";
  }
}

TEST_F(Cooling, ACoolerThatCannotBeSwitchedShowsFullPower) {
  // Works on a copy, so the simulator's own model keeps its flags.
  QuilmarModelInfoV2 fixed = sim->model;
  fixed.flag &= ~kCapTecOnOff;
  pane->OnCameraChanged(kCoolHandle, sim->cam, kKindNative, 0, &fixed);
  // With kCapTec still set but no switch, the cooler counts as permanently on: "on" is checked yet
  // locked, no target is offered and the drive level is stated as full.
  EXPECT_TRUE(static_cast<QAbstractButton*>(d->item(kIdTecOn))->isChecked());
  EXPECT_FALSE(d->item(kIdTecOn)->isEnabled());
  EXPECT_FALSE(d->item(kIdTecTarget)->isEnabled());
  EXPECT_TRUE(static_cast<QLineEdit*>(d->item(kIdTecTarget))->text().isEmpty());
  EXPECT_EQ(power(), QStringLiteral("100%"));
}

TEST_F(Cooling, TheHeaterGroupFollowsTheCapability) {
  QuilmarModelInfoV2 heated = sim->model;
  heated.flag |= kCapHeat;
  pane->OnCameraChanged(kCoolHandle, sim->cam, kKindNative, 0, &heated);
  ASSERT_TRUE(pane->has_group(kGroupHeat));
  EXPECT_TRUE(pane->heat_group()->item(kIdHeatSlider)->isEnabled());
  // Going back to a model without the flag must disable the slider; heat_group() still returns the
  // dialog created for the heated model.
  pane->OnCameraChanged(kCoolHandle, sim->cam, kKindNative, 0, &sim->model);
  EXPECT_FALSE(pane->heat_group()->item(kIdHeatSlider)->isEnabled());
}

}  // namespace
