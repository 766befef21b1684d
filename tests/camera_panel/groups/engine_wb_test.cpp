// White balance of the engine's families against fake devices: modes, gains and Defaults as the
// properties of each family (fbs, his before generation 10 with its packed red and blue, his from
// generation 10, sam), the gains followed while the device balances itself, the white-balance area
// on the live video while "ROI" is chosen in an open group.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/engine_wb_groups.h"
#include "fixtures.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kWbHandle = 0x5C;

class EngineWhiteBalance : public ::testing::Test {
 protected:
  // The factories are global, so they are saved before being replaced. Cameras opened by the pane
  // then get a fake engine, and no UVC controls or field correction.
  void SetUp() override {
    saved = device_factories();
    // The pane's side owns the fake; the fixture keeps a plain pointer that is valid while that
    // device lives. The properties are copied at opening, so a test fills props before open() and
    // afterwards changes the device through value().
    device_factories().engine = [this](std::uintptr_t) {
      auto p = std::make_unique<ktest::FakeEngine>();
      engine = p.get();
      p->props = props;
      return p;
    };
    device_factories().uvc = [](std::uintptr_t) { return std::unique_ptr<SovrakControls>(); };
    device_factories().fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
  }
  // The pane goes first, while the factories it was used with are still installed.
  void TearDown() override {
    pane.reset();
    device_factories() = saved;
  }
  // Builds a new pane on every call, which destroys the previous one: dialog pointers from an
  // earlier open() must not be used again. The cast is unchecked, so the result is meaningful only
  // for families that have an engine white-balance group.
  CCameraWBEngineDlg* open(std::uint32_t families) {
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kWbHandle, nullptr, kKindEngineDevice, families, nullptr);
    return static_cast<CCameraWBEngineDlg*>(pane->group_dialog(kGroupWhiteBalance));
  }
  // Refers to the fake device's live property, not to the seed in props, so it serves both to
  // check what the panel wrote and to imitate a change made by the device.
  std::int32_t& value(std::uint32_t family, int n) { return engine->props[{family, n}].value; }
  static QSlider* slider(CCameraBaseDlg* d, int id) { return static_cast<QSlider*>(d->item(id)); }
  std::map<std::pair<std::uint32_t, int>, ktest::FakeEngine::Prop> props;
  DeviceFactories saved;
  ktest::FakeEngine* engine = nullptr;
  std::unique_ptr<CCameraPane> pane;
};

TEST_F(EngineWhiteBalance, FbsGainsModesAndDefaults) {
  // The four numbers are current value, minimum, maximum and default: red stands at 30 in 0 to 63,
  // with 18 as its default.
  props[{kFamFbs, prop::kFbsWbMode}] = {kWbModeManual, 0, 2, 1};
  props[{kFamFbs, prop::kFbsRed}] = {30, 0, 63, 18};
  props[{kFamFbs, prop::kFbsBlue}] = {40, 0, 63, 20};
  CCameraWBEngineDlg* d = open(kFamFbs);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->variant(), CCameraWBEngineDlg::Variant::FbsNxp);
  EXPECT_EQ(d->item(kIdGreenSlider), nullptr);
  EXPECT_TRUE(static_cast<QAbstractButton*>(d->item(kIdWbManual))->isChecked());
  EXPECT_EQ(slider(d, kIdRedSlider)->value(), 30);
  EXPECT_TRUE(d->item(kIdRedSlider)->isEnabled());
  EXPECT_FALSE(d->item(kIdWhiteBalance)->isEnabled());
  slider(d, kIdBlueSlider)->setValue(50);
  EXPECT_EQ(value(kFamFbs, prop::kFbsBlue), 50);
  static_cast<QAbstractButton*>(d->item(kIdGainDefaults))->click();
  EXPECT_EQ(value(kFamFbs, prop::kFbsRed), kFbsRedDefault);
  EXPECT_EQ(value(kFamFbs, prop::kFbsBlue), kFbsBlueDefault);
  // ROI: the gains are the device's, the balance can be started again on the area.
  static_cast<QAbstractButton*>(d->item(kIdWbRoi))->click();
  EXPECT_EQ(value(kFamFbs, prop::kFbsWbMode), kWbModeRoi);
  EXPECT_FALSE(d->item(kIdRedSlider)->isEnabled());
  EXPECT_TRUE(d->item(kIdWhiteBalance)->isEnabled());
  // Changes the gain behind the panel's back, as a device balancing itself would. The timer is
  // called by hand, so the test need not wait for it to read the 7 back.
  value(kFamFbs, prop::kFbsRed) = 7;
  d->OnTimer();
  EXPECT_EQ(static_cast<QLabel*>(d->item(kIdRedText))->text(), QStringLiteral("7"));
}

TEST_F(EngineWhiteBalance, OlderHisDevicesPackRedAndBlue) {
  props[{kFamHis, prop::kHisWbMode}] = {kWbModeManual, 0, 2, 1};
  // One number holds both gains, blue in the high byte and red in the low one: (20 << 8) | 10 is
  // 5130. The maximum and the default are packed the same way and have to be split too, giving 100
  // for red and 200 for blue.
  props[{kFamHis, prop::kHisRedBlue}] = {(20 << 8) | 10, 0, (200 << 8) | 100, (50 << 8) | 40};
  CCameraWBEngineDlg* d = open(kFamHis);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(slider(d, kIdRedSlider)->value(), 10);
  EXPECT_EQ(slider(d, kIdBlueSlider)->value(), 20);
  EXPECT_EQ(slider(d, kIdRedSlider)->maximum(), 100);
  EXPECT_EQ(slider(d, kIdBlueSlider)->maximum(), 200);
  slider(d, kIdRedSlider)->setValue(12);
  // Moving red must write the blue half back unchanged: 5130 becomes 5132, still 20 above and now
  // 12 below.
  EXPECT_EQ(value(kFamHis, prop::kHisRedBlue), (20 << 8) | 12);
  static_cast<QAbstractButton*>(d->item(kIdGainDefaults))->click();
  EXPECT_EQ(value(kFamHis, prop::kHisRedBlue), (50 << 8) | 40);
}

TEST_F(EngineWhiteBalance, HisFromGenerationTenAndSam) {
  // Starts in automatic mode with manual as the default, so that Defaults has a visible effect on
  // the mode as well as on the gains.
  props[{kFamHis, prop::kHisWbMode}] = {kWbModeAuto, 0, 2, kWbModeManual};
  for (int n : {prop::kHisRed, prop::kHisGreen, prop::kHisBlue}) props[{kFamHis, n}] = {100, 0, 400, 256};
  CCameraWBEngineDlg* d = open(kFamHis | kFamHisGen10);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->variant(), CCameraWBEngineDlg::Variant::His);
  EXPECT_EQ(d->item(kIdWhiteBalance), nullptr);
  EXPECT_FALSE(d->item(kIdGreenSlider)->isEnabled());
  // Defaults: the device's default mode (manual here) and gains.
  static_cast<QAbstractButton*>(d->item(kIdGainDefaults))->click();
  EXPECT_EQ(value(kFamHis, prop::kHisWbMode), kWbModeManual);
  EXPECT_EQ(value(kFamHis, prop::kHisGreen), 256);
  // The sliders follow the mode that Defaults has just written: manual mode hands the gains back
  // to the user.
  EXPECT_TRUE(d->item(kIdGreenSlider)->isEnabled());

  // Clears the his properties so the next device carries the sam ones alone. The open() below also
  // ends the life of d.
  props.clear();
  props[{kFamSam, prop::kSamWbMode}] = {kWbModeRoi, 0, 3, 1};
  for (int n : {prop::kSamRed, prop::kSamGreen, prop::kSamBlue}) props[{kFamSam, n}] = {90, 0, 255, 0};
  CCameraWBEngineDlg* s = open(kFamSam);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->variant(), CCameraWBEngineDlg::Variant::Sam);
  EXPECT_TRUE(s->item(kIdWhiteBalance)->isEnabled());
  static_cast<QAbstractButton*>(s->item(kIdWhiteBalance))->click();
  // From ROI mode, the button asks for a single balance on the area by writing a mode of its own,
  // not by repeating kWbModeRoi.
  EXPECT_EQ(value(kFamSam, prop::kSamWbMode), kWbModeRoiOnce);
  static_cast<QAbstractButton*>(s->item(kIdGainDefaults))->click();
  EXPECT_EQ(value(kFamSam, prop::kSamRed), kSamRedDefault);
  EXPECT_EQ(value(kFamSam, prop::kSamGreen), kSamGreenDefault);
}

TEST_F(EngineWhiteBalance, TheAreaShowsWhileRoiIsChosenInTheOpenGroup) {
  // What the live window was told of its white-balance area, in order.
  std::vector<int> told;
  kapp::image_window_hooks().video_window_request = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // The hook also carries other messages and other areas, which are dropped here. What remains
    // is 1 when the area is to be shown and 0 when it is to be hidden.
    if (m == kapp::msg::kLiveAreaFlag && l == kAreaWhiteBalance) told.push_back(int(w));
  };
  struct Family {
    std::uint32_t families;
    int mode_property;
    std::uint32_t family;
  };
  // families selects the layout, while family is the key of the properties. They differ for his
  // from generation 10, whose generation bit is not part of the property key. The his family
  // appears twice because its generations use different groups.
  for (const Family f :
       {Family{kFamFbs, prop::kFbsWbMode, kFamFbs}, Family{kFamHis | kFamHisGen10, prop::kHisWbMode, kFamHis},
        Family{kFamHis, prop::kHisWbMode, kFamHis}, Family{kFamSam, prop::kSamWbMode, kFamSam}}) {
    props.clear();
    props[{f.family, f.mode_property}] = {kWbModeRoi, 0, 2, 1};
    told.clear();
    CCameraWBEngineDlg* d = open(f.families);
    ASSERT_NE(d, nullptr) << f.families;
    EXPECT_TRUE(d->roi_chosen());
    // Guards the back() calls below, which are undefined on an empty vector.
    ASSERT_FALSE(told.empty()) << f.families;
    EXPECT_EQ(told.back(), 0) << "a folded group shows no area";
    // The area needs both conditions, ROI chosen and the group open. Opening the group gives 1,
    // leaving ROI for manual or global automatic gives 0, choosing ROI again gives 1, and folding
    // gives 0 although ROI stays chosen.
    pane->SetGroupCollapsed(kGroupWhiteBalance, false);
    EXPECT_EQ(told.back(), 1) << f.families;
    static_cast<QAbstractButton*>(d->item(kIdWbManual))->click();
    EXPECT_EQ(told.back(), 0) << f.families;
    static_cast<QAbstractButton*>(d->item(kIdWbGlobalAuto))->click();
    EXPECT_EQ(told.back(), 0) << f.families;
    static_cast<QAbstractButton*>(d->item(kIdWbRoi))->click();
    EXPECT_EQ(told.back(), 1) << f.families;
    pane->SetGroupCollapsed(kGroupWhiteBalance, true);
    EXPECT_EQ(told.back(), 0) << f.families;
    // Folding again tells nothing new.
    const std::size_t n = told.size();
    // Recomputes the states with nothing changed; an area already told as hidden is not reported a
    // second time.
    pane->UpdateAreaStates();
    EXPECT_EQ(told.size(), n) << f.families;
  }
  // Plain UVC devices have no such area.
  told.clear();
  open(0);
  pane->SetGroupCollapsed(kGroupWhiteBalance, false);
  // Being told 0 would be acceptable here; what must not occur is a 1, even with the group open.
  EXPECT_TRUE(std::find(told.begin(), told.end(), 1) == told.end());
  kapp::image_window_hooks().video_window_request = nullptr;
}

}  // namespace

// The live window counts a his device's frames into the white-balance group of its generation:
// from generation 10 the three-gain group, before it the red-blue group; other devices count none.
TEST_F(EngineWhiteBalance, HisFramesAreCountedByTheGroupOfTheirGeneration) {
  // The expected counts are sums of the frames passed in, not numbers of calls: CountFrames(1) and
  // CountFrames(2) make 3.
  struct Case {
    std::uint32_t families;
    std::uint64_t his, red_blue;
  };
  for (const Case& c : {Case{kFamHis | kFamHisGen10, 3, 0}, Case{kFamHis, 0, 3}, Case{kFamFbs, 0, 0},
                        Case{kFamSam, 0, 0}}) {
    open(c.families);
    // Both groups can be fetched by device type whichever family is open, so the test can also see
    // that the group not in use stays at zero. The one filed under kDevFbs is the red-blue group,
    // which older his devices share.
    auto* his = static_cast<CCameraWBEngineDlg*>(pane->engine_white_balance_group(int(kDevHis)));
    auto* red_blue = static_cast<CCameraWBEngineDlg*>(pane->engine_white_balance_group(int(kDevFbs)));
    ASSERT_TRUE(his && red_blue);
    // Counting is compared as a difference, so frames counted before this point do not matter.
    const std::uint64_t his0 = his->frames_counted(), red_blue0 = red_blue->frames_counted();
    pane->CountFrames(1);
    pane->CountFrames(2);
    EXPECT_EQ(his->frames_counted() - his0, c.his) << c.families;
    EXPECT_EQ(red_blue->frames_counted() - red_blue0, c.red_blue) << c.families;
  }
}
