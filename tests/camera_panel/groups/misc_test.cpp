// The miscellaneous and device format groups: negative and tone mapping reach a simulated native
// camera, low noise needs its capability, fbs sharpness and denoise through a fake device, and the
// format buttons only for plain UVC devices.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/misc_groups.h"
#include "fixtures.h"
#include "platform/usb/protocol_raw.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kMiscHandle = 0x5A;

TEST(MiscGroup, NegativeAndToneMappingReachTheCamera) {
  ktest::SimCamera sim(kusb::proto::raw::kVxd404Pid);
  ASSERT_NE(sim.cam, nullptr);
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kMiscHandle, sim.cam, kKindNative, 0, &sim.model);
  ASSERT_TRUE(pane.has_group(kGroupMisc));
  CCameraMiscNtvDlg* d = pane.misc_group();
  ASSERT_EQ(pane.group_dialog(kGroupMisc), d);
  static_cast<QAbstractButton*>(d->item(kIdMiscNegative))->click();
  std::int32_t n = 0;
  ASSERT_GE(sim.cam->get_Negative(&n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(d->item(kIdMiscLowNoise)->isEnabled()) << "no low-noise mode on this model";
  EXPECT_FALSE(static_cast<QAbstractButton*>(d->item(kIdMiscLowNoise))->isChecked());

  auto* tone = static_cast<QComboBox*>(d->item(kIdMiscTone));
  ASSERT_EQ(tone->count(), 3);
  tone->setCurrentIndex(2);
  std::int32_t curve = -1;
  ASSERT_GE(sim.cam->get_Option(kOptionCurve, &curve), 0);
  EXPECT_EQ(curve, kCurveOff);
  static_cast<QAbstractButton*>(d->item(kIdMiscDefaults))->click();
  sim.cam->get_Option(kOptionCurve, &curve);
  EXPECT_EQ(curve, kCurveLogarithmic);
  EXPECT_EQ(tone->currentIndex(), 0);
  sim.cam->get_Negative(&n);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(static_cast<QAbstractButton*>(d->item(kIdMiscNegative))->isChecked());
  // Values set elsewhere show again.
  sim.cam->put_Option(kOptionCurve, kCurvePolynomial);
  d->ReadValues(0);
  EXPECT_EQ(tone->currentIndex(), 1);
  pane.OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdMiscNegative, kIdMiscDefaults, kIdMiscLowNoise}) EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

class EngineMisc : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = device_factories();
    device_factories().engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      engine = p.get();
      p->props[{kFamFbs, prop::kFbsSharpness}] = {6, 0, 7, 3};
      p->props[{kFamFbs, prop::kFbsDenoise}] = {1, 0, 7, 5};
      return p;
    };
    device_factories().uvc = [](std::uintptr_t) { return std::unique_ptr<SovrakControls>(); };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
    CCameraFormatDlg::post_command = [this](std::uint32_t c) { posted.push_back(c); };
    pane = std::make_unique<CCameraPane>(nullptr);
  }
  void TearDown() override {
    pane.reset();
    CCameraFormatDlg::post_command = nullptr;
    device_factories() = saved;
  }
  DeviceFactories saved;
  ktest::FakeEngine* engine = nullptr;
  std::vector<std::uint32_t> posted;
  std::unique_ptr<CCameraPane> pane;
};

TEST_F(EngineMisc, FbsSharpnessAndDenoiseWithDefaultsInOrder) {
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, kFamFbs, nullptr);
  ASSERT_EQ(pane->group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(pane->misc_fbs_group()));
  CCameraMiscFbsDlg* d = pane->misc_fbs_group();
  EXPECT_EQ(static_cast<QSlider*>(d->item(kIdSharpSlider))->value(), 6);
  EXPECT_EQ(static_cast<QLabel*>(d->item(kIdDenoiseText))->text(), QStringLiteral("1"));
  static_cast<QSlider*>(d->item(kIdSharpSlider))->setValue(2);
  EXPECT_EQ((engine->props[{kFamFbs, prop::kFbsSharpness}].value), 2);
  engine->puts.clear();
  static_cast<QAbstractButton*>(d->item(kIdMiscDefaults))->click();
  const std::vector<std::pair<int, std::int32_t>> expected = {{prop::kFbsSharpness, 3}, {prop::kFbsDenoise, 5}};
  EXPECT_EQ(engine->puts, expected);
  EXPECT_EQ(static_cast<QLabel*>(d->item(kIdSharpText))->text(), QStringLiteral("3"));
}

TEST_F(EngineMisc, FormatButtonsOnlyForPlainUvcDevices) {
  CCameraFormatDlg* d = pane->format_group();
  ASSERT_NE(d, nullptr);
  for (std::uint32_t family : {kFamFbs, kFamHis, kFamSam}) {
    pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, family, nullptr);
    EXPECT_FALSE(d->item(kIdFormatProperties)->isEnabled()) << family;
    d->OnCommand(kCmdDeviceProperties);
  }
  EXPECT_TRUE(posted.empty());
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, 0, nullptr);
  EXPECT_TRUE(pane->has_group(kGroupFormat));
  ASSERT_TRUE(d->item(kIdFormatFormat)->isEnabled());
  static_cast<QAbstractButton*>(d->item(kIdFormatProperties))->click();
  static_cast<QAbstractButton*>(d->item(kIdFormatFormat))->click();
  EXPECT_EQ(posted, (std::vector<std::uint32_t>{kCmdDeviceProperties, kCmdDeviceFormat}));
}

}  // namespace
