// The white balance of plain UVC devices against a fake control set: the automatic box, the
// temperature and Defaults by what the device offers, the device's own changes followed, a default
// outside the range replaced, and a device without the control getting no group.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/uvc_wb_group.h"
#include "fixtures.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kUvcHandle = 0x5B;

class UvcWhiteBalance : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = device_factories();
    device_factories().uvc = [this](std::uintptr_t) {
      auto f = std::make_unique<ktest::FakeUvc>();
      fake = f.get();
      f->controls[SovrakProperty::Exposure] = {{-13, -1, 1, -6, kSovrakAuto | kSovrakManual}, -6, kSovrakManual};
      if (wb.range.flags) f->controls[SovrakProperty::WhiteBalance] = wb;
      return std::unique_ptr<SovrakControls>(std::move(f));
    };
    device_factories().engine = [](std::uintptr_t) { return std::make_unique<ktest::FakeEngine>(); };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
  }
  void TearDown() override {
    pane.reset();
    device_factories() = saved;
  }
  void open() {
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kUvcHandle, nullptr, kKindEngineDevice, 0, nullptr);
    d = pane->uvc_white_balance_group();
    ASSERT_NE(d, nullptr);
  }
  bool on(int id) { return d->item(id)->isEnabled(); }
  bool ticked() { return static_cast<QCheckBox*>(d->item(kIdAutoWb))->isChecked(); }
  QSlider* slider() { return static_cast<QSlider*>(d->item(kIdTempSlider)); }
  ktest::FakeUvc::Control& control() { return fake->controls[SovrakProperty::WhiteBalance]; }

  ktest::FakeUvc::Control wb{{2800, 6500, 10, 4600, kSovrakAuto | kSovrakManual}, 4600, kSovrakAuto};
  DeviceFactories saved;
  ktest::FakeUvc* fake = nullptr;
  std::unique_ptr<CCameraPane> pane;
  CCameraWBUvcDlg* d = nullptr;
};

TEST_F(UvcWhiteBalance, AutomaticTemperatureAndTheDevicesOwnChanges) {
  open();
  EXPECT_EQ(pane->group_dialog(kGroupWhiteBalance), d);
  EXPECT_TRUE(ticked());
  EXPECT_TRUE(on(kIdAutoWb));
  EXPECT_FALSE(on(kIdTempSlider));
  EXPECT_TRUE(on(kIdWbDefaults));
  EXPECT_EQ(slider()->minimum(), 2800);
  EXPECT_EQ(static_cast<QLabel*>(d->item(kIdTempText))->text(), QStringLiteral("4600"));
  // Unticking hands the device its default temperature by hand; the slider writes every move.
  static_cast<QCheckBox*>(d->item(kIdAutoWb))->click();
  EXPECT_EQ(control().flags, kSovrakManual);
  EXPECT_TRUE(on(kIdTempSlider));
  slider()->setValue(5210);
  EXPECT_EQ(control().value, 5210);
  EXPECT_EQ(static_cast<QLabel*>(d->item(kIdTempText))->text(), QStringLiteral("5210"));
  // The device's own dialog switched it back to automatic at another temperature.
  control().flags = kSovrakAuto;
  control().value = 3300;
  d->OnTimer();
  EXPECT_TRUE(ticked());
  EXPECT_FALSE(on(kIdTempSlider));
  EXPECT_EQ(slider()->value(), 3300);
  const int writes = fake->writes;
  d->OnStateFlags(true, kStateDeviceDialog1);  // a look, never a write
  EXPECT_EQ(fake->writes, writes);
}

TEST_F(UvcWhiteBalance, DefaultsReturnToAutomaticAndReplaceADefaultOutOfRange) {
  wb = {{2000, 7000, 10, 9000, kSovrakAuto | kSovrakManual}, 4000, kSovrakManual};
  open();
  EXPECT_FALSE(ticked());
  static_cast<QPushButton*>(d->item(kIdWbDefaults))->click();
  EXPECT_EQ(control().flags, kSovrakAuto);
  EXPECT_EQ(slider()->value(), kTempDefault);
  EXPECT_TRUE(ticked());
  EXPECT_FALSE(on(kIdTempSlider));
}

TEST_F(UvcWhiteBalance, WhatTheDeviceOffersDecidesTheControls) {
  struct Case {
    std::int32_t flags;
    bool box, slider, defaults;
  };
  for (const Case c : {Case{kSovrakAuto, false, false, false}, Case{kSovrakManual, false, true, true}}) {
    SCOPED_TRACE(c.flags);
    wb = {{2800, 6500, 10, 4600, c.flags}, 4600, c.flags};
    open();
    EXPECT_EQ(on(kIdAutoWb), c.box);
    EXPECT_EQ(on(kIdTempSlider), c.slider);
    EXPECT_EQ(on(kIdWbDefaults), c.defaults);
  }
  // A device without the control: another device type, no group, nothing written.
  wb = {};
  open();
  EXPECT_EQ(pane->camera().device_type, kDevUvcNoWb);
  EXPECT_FALSE(pane->has_group(kGroupWhiteBalance));
  d->OnDefaults();
  d->OnAuto();
  EXPECT_EQ(fake->writes, 0);
  for (int id : {kIdAutoWb, kIdTempSlider, kIdWbDefaults}) EXPECT_FALSE(on(id)) << id;
}

}  // namespace
