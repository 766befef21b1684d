// The miscellaneous and device format groups: negative and tone mapping reach a simulated native
// camera, low noise needs its capability, fbs sharpness and denoise through a fake device, the
// sharpness, denoise and negative of plain UVC, his and sam devices through a fake UVC control set
// and fake devices, and the format buttons only for plain UVC devices.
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

// The fixture's factories ignore the handle they are given. The tests pass 0 with a null camera to
// tell the pane that the camera has gone.
constexpr std::uintptr_t kMiscHandle = 0x5A;

// What the dialog does is checked on sim.cam itself, so a button that only changed its own look
// would fail here.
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
  // The list runs logarithmic, polynomial, off: index 2 gives kCurveOff here, Defaults comes back
  // to index 0 with kCurveLogarithmic, and kCurvePolynomial further down shows as index 1.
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
  // The option was put on the camera directly, past the dialog, so the group is made to read it
  // before the list is checked.
  d->ReadValues(0);
  EXPECT_EQ(tone->currentIndex(), 1);
  pane.OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdMiscNegative, kIdMiscDefaults, kIdMiscLowNoise}) EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

// Runs the pane on fakes that the device factories hand out. Each factory gives ownership away and
// keeps a raw pointer in engine or uvc, so these point at the device made last: a test must use
// them after its latest OnCameraChanged.
class EngineMisc : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = device_factories();
    // The range runs from 0 to 15 with default 8, settable by hand, and the present value is 11.
    // The tests see 15 as the slider's maximum, 11 as the first text and 8 after Defaults.
    uvc_controls.controls[SovrakProperty::Sharpness] = {{0, 15, 1, 8, kSovrakManual}, 11};
    device_factories().engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      engine = p.get();
      // The four numbers are value, minimum, maximum and default: the sharpness slider starts at 6
      // and Defaults writes 3.
      p->props[{kFamFbs, prop::kFbsSharpness}] = {6, 0, 7, 3};
      p->props[{kFamFbs, prop::kFbsDenoise}] = {1, 0, 7, 5};
      return p;
    };
    device_factories().uvc = [this](std::uintptr_t) {
      // The device gets a copy, so what a test writes to it leaves uvc_controls alone, and the
      // next device starts at 11 again.
      auto p = std::make_unique<ktest::FakeUvc>(uvc_controls);
      uvc = p.get();
      return std::unique_ptr<SovrakControls>(std::move(p));
    };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
    // post_command is static and shared by all format dialogs, so the commands end up in posted
    // instead of reaching a window.
    CCameraFormatDlg::post_command = [this](std::uint32_t c) { posted.push_back(c); };
    // Built last, so that the pane finds the fakes in place from the start.
    pane = std::make_unique<CCameraPane>(nullptr);
  }
  void TearDown() override {
    // The pane goes first, while the factories and the command hook it worked with still stand.
    pane.reset();
    // The hook's lambda captures this fixture. Left in place, it would point to a destroyed object
    // once the test is over.
    CCameraFormatDlg::post_command = nullptr;
    device_factories() = saved;
  }
  DeviceFactories saved;
  ktest::FakeEngine* engine = nullptr;
  ktest::FakeUvc uvc_controls;  // what the next device's UVC controls start from
  ktest::FakeUvc* uvc = nullptr;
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
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((engine->props[{kFamFbs, prop::kFbsSharpness}].value), 2);
  // Forgets the write of 2, so that puts holds just what Defaults sends.
  engine->puts.clear();
  static_cast<QAbstractButton*>(d->item(kIdMiscDefaults))->click();
  // Comparing whole lists checks the order too: sharpness with its default 3 goes before denoise
  // with its default 5.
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
    // The command goes straight to the dialog, past the disabled button. The dialog has to refuse
    // it by itself, which the empty list after the loop shows.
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

// The cast is unchecked, so the id must name a slider of that dialog; text() below asks the same
// for a label.
QSlider* slider(CCameraBaseDlg* d, int id) { return static_cast<QSlider*>(d->item(id)); }
QString text(CCameraBaseDlg* d, int id) { return static_cast<QLabel*>(d->item(id))->text(); }

TEST_F(EngineMisc, PlainUvcSharpnessOnlyWhenSetByHandAlone) {
  struct Case {
    std::int32_t flags;
    bool enabled;
  };
  // The flags must be manual and nothing else. Manual alone gives maximum 15 and text 11; manual
  // with auto, or auto alone, gives a disabled slider with maximum 0 and text 0.
  for (const Case c : {Case{kSovrakManual, true}, Case{kSovrakManual | kSovrakAuto, false}, Case{kSovrakAuto, false}}) {
    uvc_controls.controls[SovrakProperty::Sharpness].range.flags = c.flags;
    // The same handle again still counts as a new camera: the factory runs once more and its copy
    // carries the flags just set.
    pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, 0, nullptr);
    CCameraMiscUvcNetDlg* d = pane->misc_uvc_net_group();
    ASSERT_EQ(pane->group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(d)) << c.flags;
    EXPECT_EQ(d->item(kIdSharpSlider)->isEnabled(), c.enabled) << c.flags;
    EXPECT_EQ(slider(d, kIdSharpSlider)->maximum(), c.enabled ? 15 : 0) << c.flags;
    EXPECT_EQ(text(d, kIdSharpText), c.enabled ? QStringLiteral("11") : QStringLiteral("0")) << c.flags;
    EXPECT_FALSE(d->item(kIdDenoiseSlider)->isEnabled()) << "plain UVC devices have no denoise";
  }
  // The last case left the template with the auto flag alone, which would keep the slider disabled
  // for the rest of the test.
  uvc_controls.controls[SovrakProperty::Sharpness].range.flags = kSovrakManual;
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, 0, nullptr);
  CCameraMiscUvcNetDlg* d = pane->misc_uvc_net_group();
  slider(d, kIdSharpSlider)->setValue(4);
  EXPECT_EQ(uvc->controls[SovrakProperty::Sharpness].value, 4);
  EXPECT_EQ(text(d, kIdSharpText), QStringLiteral("4"));
  // The device's own dialog changed it: the group reads again when that dialog closes.
  uvc->controls[SovrakProperty::Sharpness].value = 9;
  pane->OnStateFlags(false, kStateDeviceDialog1);
  EXPECT_EQ(slider(d, kIdSharpSlider)->value(), 9);
  // Negative through the engine, Defaults back to the device's default sharpness and no negative.
  ASSERT_TRUE(d->item(kIdMiscNegative)->isEnabled());
  static_cast<QAbstractButton*>(d->item(kIdMiscNegative))->click();
  EXPECT_EQ(engine->negative, 1);
  static_cast<QAbstractButton*>(d->item(kIdMiscDefaults))->click();
  // The 8 is the default in the control's range, which neither the slider's 4 nor the dialog's 9
  // has touched.
  EXPECT_EQ(uvc->controls[SovrakProperty::Sharpness].value, 8);
  EXPECT_EQ(engine->negative, 0);
  EXPECT_FALSE(static_cast<QAbstractButton*>(d->item(kIdMiscNegative))->isChecked());
  // The group goes dark with the camera.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdSharpSlider, kIdDenoiseSlider, kIdMiscDefaults, kIdMiscNegative})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

TEST_F(EngineMisc, HisSharpnessByGenerationDenoiseAndDefaults) {
  auto his_props = [this] {
    engine->props[{kFamHis, prop::kHisSharpness}] = {2, 0, 6, 3};
    engine->props[{kFamHis, prop::kHisDenoise}] = {7, 0, 10, 4};
  };
  // Replaces the fixture's factory so that every engine made from here on has the his properties.
  // The engine pointer must be set before his_props runs, because his_props writes through it.
  device_factories().engine = [this, his_props](std::uintptr_t) {
    auto p = std::make_unique<ktest::FakeEngine>();
    engine = p.get();
    his_props();
    return p;
  };
  // From generation 10 the device's own sharpness; denoise either way.
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, kFamHis | kFamHisGen10, nullptr);
  CCameraMiscUvcNetDlg* d = pane->misc_uvc_net_group();
  ASSERT_EQ(pane->group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(d));
  // The maximum tells where the sharpness comes from: 6 belongs to the engine's property, 15 to
  // the UVC control.
  EXPECT_EQ(slider(d, kIdSharpSlider)->maximum(), 6);
  EXPECT_EQ(slider(d, kIdSharpSlider)->value(), 2);
  EXPECT_EQ(slider(d, kIdDenoiseSlider)->maximum(), 10);
  EXPECT_EQ(text(d, kIdDenoiseText), QStringLiteral("7"));
  engine->puts.clear();
  slider(d, kIdSharpSlider)->setValue(5);
  // Holding the slider imitates a drag. The change to 8 is written while it is held and again on
  // release, hence two denoise entries below, while the sharpness, set without holding, is written
  // once.
  slider(d, kIdDenoiseSlider)->setSliderDown(true);
  slider(d, kIdDenoiseSlider)->setValue(8);
  slider(d, kIdDenoiseSlider)->setSliderDown(false);  // released: the value goes once more
  using Puts = std::vector<std::pair<int, std::int32_t>>;
  EXPECT_EQ(engine->puts, (Puts{{prop::kHisSharpness, 5}, {prop::kHisDenoise, 8}, {prop::kHisDenoise, 8}}));
  engine->puts.clear();
  static_cast<QAbstractButton*>(d->item(kIdMiscDefaults))->click();
  EXPECT_EQ(engine->puts, (Puts{{prop::kHisSharpness, 3}, {prop::kHisDenoise, 4}}));
  EXPECT_EQ(text(d, kIdSharpText), QStringLiteral("3"));

  // Before generation 10 the sharpness is the UVC layer's.
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, kFamHis, nullptr);
  EXPECT_EQ(slider(d, kIdSharpSlider)->maximum(), 15);
  engine->puts.clear();
  slider(d, kIdSharpSlider)->setValue(6);
  EXPECT_EQ(uvc->controls[SovrakProperty::Sharpness].value, 6);
  // The sharpness must go to one place: a write that reached the engine as well would show up
  // here.
  EXPECT_TRUE(engine->puts.empty());
  EXPECT_TRUE(d->item(kIdDenoiseSlider)->isEnabled());

  // Sam devices: the UVC layer's sharpness, no denoise.
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, kFamSam, nullptr);
  // The same dialog object serves his, sam and plain UVC devices. The pane sets it up anew for
  // each camera, so d stays usable throughout the test.
  EXPECT_EQ(pane->group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(d));
  EXPECT_TRUE(d->item(kIdSharpSlider)->isEnabled());
  EXPECT_FALSE(d->item(kIdDenoiseSlider)->isEnabled());
  EXPECT_EQ(slider(d, kIdDenoiseSlider)->maximum(), 0);
  EXPECT_TRUE(d->item(kIdMiscNegative)->isEnabled());

  // fbs devices keep their own group; this one has nothing to do for them.
  pane->OnCameraChanged(kMiscHandle, nullptr, kKindEngineDevice, kFamFbs, nullptr);
  for (int id : {kIdSharpSlider, kIdDenoiseSlider, kIdMiscDefaults, kIdMiscNegative})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

}  // namespace
