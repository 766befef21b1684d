// The groups of capture-engine devices: plain UVC devices through the UVC layer over a simulated
// V4L2 device (sim_v4l2.h), the fbs, his and sam families through fake engine devices; the layouts
// of each family, colour adjustment and power frequency by back end, controls a device lacks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/color_adjust_group.h"
#include "camera_panel/misc_groups.h"
#include "camera_panel/power_frequency_group.h"
#include "camera_panel/uvc_wb_group.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "tests/camera_panel/groups/fixtures.h"
#include "tests/camera_panel/groups/sim_v4l2.h"

namespace kcam {
namespace {

constexpr std::uintptr_t kHandle = 0x61;

class DeviceFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = device_factories();
    device_factories().engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      engine_ = p.get();
      p->props = props_;
      return p;
    };
    device_factories().uvc = [this](std::uintptr_t) {
      return v4l2_ ? ktest::SimV4l2Device::Open(v4l2_) : std::unique_ptr<SovrakControls>();
    };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraPane", u"DeviceType", 0);
  }
  void TearDown() override {
    pane_.reset();
    device_factories() = saved_;
    kapp::image_window_hooks().video_window_request = nullptr;
  }
  CCameraPane* Open(std::uint32_t families) {
    if (!pane_) pane_ = std::make_unique<CCameraPane>(nullptr);
    pane_->OnCameraChanged(kHandle, nullptr, kKindEngineDevice, families, nullptr);
    return pane_.get();
  }
  template <class T>
  static T* Item(CCameraBaseDlg* d, int id) {
    return qobject_cast<T*>(d->item(id));
  }
  static QSlider* Slider(CCameraBaseDlg* d, int id) { return Item<QSlider>(d, id); }
  static bool Checked(CCameraBaseDlg* d, int id) { return Item<QRadioButton>(d, id)->isChecked(); }
  std::int32_t& Prop(std::uint32_t family, int n) { return engine_->props[{family, n}].value; }

  DeviceFactories saved_;
  std::shared_ptr<ktest::SimV4l2Device> v4l2_;
  std::map<std::pair<std::uint32_t, int>, ktest::FakeEngine::Prop> props_;
  ktest::FakeEngine* engine_ = nullptr;
  std::unique_ptr<CCameraPane> pane_;
};

TEST_F(DeviceFamily, APlainUvcDevicesGroupsDriveItsV4l2Controls) {
  v4l2_ = ktest::SimV4l2Device::Camera();
  ktest::SimV4l2Device& dev = *v4l2_;
  CCameraPane* pane = Open(0);
  ASSERT_EQ(pane->camera().device_type, kDevUvc);
  EXPECT_EQ(pane->group_ids(),
            (std::vector<int>{kGroupCapture, kGroupExposure, kGroupWhiteBalance, kGroupColorAdjust, kGroupPower,
                              kGroupColor, kGroupFlip, kGroupDfc, kGroupMisc, kGroupFormat}));

  // Colour adjustment: the device's own ranges, every move written, Defaults the device's defaults.
  CCameraHSBUvcDlg* hsb = pane->uvc_color_adjust_group();
  const struct {
    int slider;
    std::uint32_t control;
    int min, max, value;
  } rows[] = {{kIdHueSlider, V4L2_CID_HUE, -2000, 2000, 300},
              {kIdSatSlider, V4L2_CID_SATURATION, 0, 100, 80},
              {kIdBrightSlider, V4L2_CID_BRIGHTNESS, -64, 64, -10},
              {kIdContrastSlider, V4L2_CID_CONTRAST, 0, 95, 50},
              {kIdGammaSlider, V4L2_CID_GAMMA, 100, 300, 220}};
  for (const auto& r : rows) {
    QSlider* s = Slider(hsb, r.slider);
    ASSERT_TRUE(s->isEnabled()) << r.control;
    EXPECT_EQ(s->minimum(), r.min);
    EXPECT_EQ(s->maximum(), r.max);
    s->setValue(r.value);
    EXPECT_EQ(dev.value(r.control), r.value);
  }
  EXPECT_EQ(Item<QLabel>(hsb, kIdGammaText)->text(), "220");
  Item<QPushButton>(hsb, kIdHsbDefaults)->click();
  EXPECT_EQ(dev.value(V4L2_CID_CONTRAST), 32);
  EXPECT_EQ(dev.value(V4L2_CID_GAMMA), 100);
  EXPECT_EQ(Slider(hsb, kIdSatSlider)->value(), 64);

  // Power frequency in the device's numbers: 50 Hz is 1, 60 Hz 2, DC 0.
  CCameraLsUvcDlg* hz = pane->uvc_power_group();
  EXPECT_TRUE(Checked(hz, kIdHz50));
  Item<QRadioButton>(hz, kIdHz60)->click();
  EXPECT_EQ(dev.value(V4L2_CID_POWER_LINE_FREQUENCY), 2);
  Item<QRadioButton>(hz, kIdHzDc)->click();
  EXPECT_EQ(dev.value(V4L2_CID_POWER_LINE_FREQUENCY), 0);
  // Changed in the device's own dialog: seen when that dialog closes.
  dev.value(V4L2_CID_POWER_LINE_FREQUENCY) = 1;
  pane->OnStateFlags(false, kStateDeviceDialog1);
  EXPECT_TRUE(Checked(hz, kIdHz50));

  // White balance: automatic from the device, by hand once unticked.
  CCameraWBUvcDlg* wb = pane->uvc_white_balance_group();
  auto* automatic = Item<QCheckBox>(wb, kIdAutoWb);
  ASSERT_TRUE(automatic->isEnabled());
  EXPECT_TRUE(automatic->isChecked());
  automatic->click();
  EXPECT_EQ(dev.value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  Slider(wb, kIdTempSlider)->setValue(5200);
  EXPECT_EQ(dev.value(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5200);

  // Sharpness, set by hand alone on this device.
  QSlider* sharp = Slider(pane->misc_uvc_net_group(), kIdSharpSlider);
  ASSERT_TRUE(sharp->isEnabled());
  sharp->setValue(6);
  EXPECT_EQ(dev.value(V4L2_CID_SHARPNESS), 6);
}

TEST_F(DeviceFamily, ControlsTheDeviceLacksOrSetsItselfStayDisabled) {
  v4l2_ = ktest::SimV4l2Device::Camera();
  // Hue with an automatic switch counts as not served; no white balance, no power line.
  v4l2_->controls[V4L2_CID_HUE_AUTO] = {V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0, {}};
  for (std::uint32_t id :
       {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_GAMMA})
    v4l2_->controls.erase(id);
  CCameraPane* pane = Open(0);
  EXPECT_EQ(pane->camera().device_type, kDevUvcNoWb);
  EXPECT_FALSE(pane->has_group(kGroupWhiteBalance));
  CCameraHSBUvcDlg* hsb = pane->uvc_color_adjust_group();
  EXPECT_FALSE(Slider(hsb, kIdHueSlider)->isEnabled());
  EXPECT_EQ(Slider(hsb, kIdHueSlider)->minimum(), -180);
  EXPECT_EQ(Slider(hsb, kIdHueSlider)->value(), 0);
  EXPECT_FALSE(Slider(hsb, kIdGammaSlider)->isEnabled());
  EXPECT_TRUE(Slider(hsb, kIdSatSlider)->isEnabled());
  const int writes = v4l2_->writes;
  Slider(hsb, kIdHueSlider)->setValue(40);
  EXPECT_EQ(v4l2_->writes, writes);
  for (int id : {kIdHz50, kIdHz60, kIdHzDc}) EXPECT_FALSE(Item<QRadioButton>(pane->uvc_power_group(), id)->isEnabled());
  // No device at all: the groups disable.
  v4l2_.reset();
  Open(0);
  EXPECT_FALSE(Item<QPushButton>(hsb, kIdHsbDefaults)->isEnabled());
}

TEST_F(DeviceFamily, TheEngineFamiliesTakeColourAndPowerFrequencyInTheirOwnNumbers) {
  // fbs: its own saturation, contrast and gamma; power frequency 0 is 50 Hz.
  props_[{kFamFbs, 66}] = {10, 0, 15, 8};
  props_[{kFamFbs, 67}] = {8, 0, 15, 8};
  props_[{kFamFbs, 72}] = {32, 0, 63, 32};
  props_[{kFamFbs, 6}] = {0, 0, 2, 0};
  CCameraPane* pane = Open(kFamFbs);
  ASSERT_EQ(pane->camera().device_type, kDevFbs);
  EXPECT_EQ(pane->group_dialog(kGroupColorAdjust), pane->fbs_color_adjust_group());
  EXPECT_EQ(pane->group_dialog(kGroupPower), pane->uvc_power_group());
  CCameraHSBFbsDlg* fbs = pane->fbs_color_adjust_group();
  EXPECT_EQ(Slider(fbs, kIdSatSlider)->value(), 10);
  EXPECT_EQ(Slider(fbs, kIdGammaSlider)->maximum(), 63);
  Slider(fbs, kIdContrastSlider)->setValue(12);
  EXPECT_EQ(Prop(kFamFbs, 67), 12);
  Item<QPushButton>(fbs, kIdHsbDefaults)->click();
  EXPECT_EQ(Prop(kFamFbs, 66), 8);
  EXPECT_EQ(Prop(kFamFbs, 72), 32);
  CCameraLsUvcDlg* hz = pane->uvc_power_group();
  EXPECT_TRUE(Checked(hz, kIdHz50));
  Item<QRadioButton>(hz, kIdHz60)->click();
  EXPECT_EQ(Prop(kFamFbs, 6), 1);

  // his from generation 10: saturation, brightness, contrast, gamma as properties; no hue.
  props_.clear();
  props_[{kFamHis, 23}] = {50, 0, 100, 40};
  props_[{kFamHis, 24}] = {100, 50, 250, 100};
  props_[{kFamHis, 25}] = {0, -50, 50, 0};
  props_[{kFamHis, 26}] = {0, -30, 30, 0};
  props_[{kFamHis, 27}] = {0, 0, 2, 1};
  pane = Open(kFamHis | kFamHisGen10);
  ASSERT_EQ(pane->camera().device_type, kDevHis);
  CCameraHSBUvcDlg* hsb = pane->uvc_color_adjust_group();
  EXPECT_EQ(pane->group_dialog(kGroupColorAdjust), hsb);
  EXPECT_FALSE(Slider(hsb, kIdHueSlider)->isEnabled());
  EXPECT_EQ(Slider(hsb, kIdGammaSlider)->maximum(), 250);
  Slider(hsb, kIdBrightSlider)->setValue(-7);
  EXPECT_EQ(Prop(kFamHis, 26), -7);
  Item<QPushButton>(hsb, kIdHsbDefaults)->click();
  EXPECT_EQ(Prop(kFamHis, 23), 40);
  hz = pane->uvc_power_group();
  EXPECT_TRUE(Checked(hz, kIdHz60));  // his 0 is 60 Hz
  Item<QRadioButton>(hz, kIdHz50)->click();
  EXPECT_EQ(Prop(kFamHis, 27), 1);

  // Older his devices and sam devices go through the UVC layer; older his never offer hue and
  // brightness.
  v4l2_ = ktest::SimV4l2Device::Camera();
  props_.clear();
  pane = Open(kFamHis | kFamHisGen2);
  EXPECT_EQ(pane->camera().device_type, kDevNxp);
  EXPECT_FALSE(Slider(hsb, kIdHueSlider)->isEnabled());
  EXPECT_FALSE(Slider(hsb, kIdBrightSlider)->isEnabled());
  EXPECT_TRUE(Slider(hsb, kIdSatSlider)->isEnabled());
  pane = Open(kFamSam);
  EXPECT_EQ(pane->camera().device_type, kDevSam);
  EXPECT_TRUE(Slider(hsb, kIdHueSlider)->isEnabled());
  Item<QRadioButton>(pane->uvc_power_group(), kIdHz60)->click();
  EXPECT_EQ(v4l2_->value(V4L2_CID_POWER_LINE_FREQUENCY), 2);
}

TEST_F(DeviceFamily, ACameraChangeTellsEveryAreaOfTheFamily) {
  std::map<std::intptr_t, int> told;
  kapp::image_window_hooks().video_window_request = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    if (m == kapp::msg::kLiveAreaFlag) told[l] = int(w);
  };
  props_[{kFamSam, prop::kSamWbMode}] = {kWbModeRoi, 0, 3, 1};
  // A sam device's automatic exposure is its UVC control's.
  v4l2_ = ktest::SimV4l2Device::Camera();
  CCameraPane* pane = Open(kFamSam);
  pane->SetGroupCollapsed(kGroupWhiteBalance, false);
  pane->SetGroupCollapsed(kGroupExposure, false);
  pane->SetGroupCollapsed(kGroupRoi, false);
  told.clear();
  Open(kFamSam);
  // The same device type: the layout and its open groups stay, and every area is told again.
  EXPECT_EQ(told[kAreaWhiteBalance], 1);
  EXPECT_EQ(told[kAreaExposure], 1);
  EXPECT_EQ(told[kAreaRoi], 1);
  // A plain UVC device has none of them: nothing is told.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  told.clear();
  pane->OnCameraChanged(kHandle, nullptr, kKindEngineDevice, 0, nullptr);
  EXPECT_EQ(told.count(kAreaWhiteBalance), 0u);
  EXPECT_EQ(told.count(kAreaExposure), 0u);
}

}  // namespace
}  // namespace kcam
