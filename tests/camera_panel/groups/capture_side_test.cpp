// The capture-side groups of the pane against simulated cameras: sampling, speed, sharpening,
// binning and black level reaching the camera; the region group's sizes, typed size and Apply
// through the live window's requests (a recording stand-in here); presets kept, refused, loaded
// and overwritten through the camera's own preset store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <atomic>
#include <memory>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/option_groups.h"
#include "camera_panel/preset_group.h"
#include "camera_panel/roi_group.h"
#include "fixtures.h"
#include "kit/identity.h"
#include "kit/live_region_hooks.h"
#include "kit/trigger_state.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/usb/protocol_raw.h"

using namespace kcam;

namespace {

// Exercises the pane's capture-side groups along two routes. Speed, sharpening, black level and
// presets go straight to a simulated, streaming camera and are read back through the SDK; binning
// and the region go to function hooks that normally belong to the live window and here record each
// request. Every fixture test calls Open first, directly or from SetUp, since it builds camera,
// frames and pane in that order. The edition flag, the hooks and the trigger run state are global,
// so TearDown puts them back for the next test.
constexpr std::uintptr_t kHandle = 0x77;

template <class W>
W* item(CCameraBaseDlg* d, int id) {
  // Gives null when the control is not a W, unlike a static_cast, so a wrong id shows up as a null
  // pointer.
  return qobject_cast<W*>(d->item(id));
}

// Message boxes answered at once and remembered.
struct Boxes {
  // The sink captures this, so the object has to stay where it was built while it is installed.
  // The previous sink is kept and goes back in the destructor, so declare one of these only for
  // the scope that expects boxes.
  Boxes() {
    old = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      texts.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  ~Boxes() { ui::set_message_box_sink(old); }
  // In the order the boxes appeared; tests index into it to tell which refusal came first.
  std::vector<QString> texts;
  ui::MessageBoxSink old;
};

// Opening is a separate call and not SetUp, so that each test can choose the edition, the model
// and whether settings are kept.
class SidePane : public ::testing::Test {
 protected:
  // prefix '!': the camera keeps its settings (and presets) under its registry key.
  void Open(bool astronomy = false, std::uint16_t pid = kusb::proto::raw::kVxd404Pid, char16_t prefix = 0) {
    // Set before the pane is built, because the edition decides which groups the pane has: black
    // level is listed in the astronomy edition only.
    kapp::IsAstronomyEdition = astronomy;
    sim = std::make_unique<ktest::SimCamera>(pid, prefix);
    ASSERT_NE(sim->cam, nullptr);
    // A streaming camera, as the live window holds it: its pipeline answers once frames came.
    ASSERT_EQ(
        Quilmar_StartPushModeV2(
            sim->cam,
            [](const void*, const QuilmarFrameInfoV2*, int32_t, void* c) { ++*static_cast<std::atomic<int>*>(c); },
            &frames),
        S_OK);
    // Frames may take a while to start, so events are pumped until two have been counted, for at
    // most 15 s; the assertion after the loop turns a timeout into a failure.
    QElapsedTimer t;
    t.start();
    while (frames < 2 && t.elapsed() < 15000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GE(frames.load(), 2);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
  }
  // The pane goes first because it still points to the camera. The hooks are emptied because they
  // hold lambdas that refer to this test's own variables.
  void TearDown() override {
    pane.reset();
    if (sim && sim->cam) sim->cam->Stop();
    sim.reset();
    kapp::IsAstronomyEdition = false;
    kapp::live_region_hooks() = {};
    kapp::trigger_shared().run_state = 0;
  }
  // Declared before sim so that it is destroyed after it: the camera's frame callback writes to
  // this counter through a raw pointer.
  std::atomic<int> frames{0};
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
};

TEST_F(SidePane, TheNativeLayoutHasTheCaptureSideGroupsInTheirPlaces) {
  Open();
  const std::vector<int> ids = pane->group_ids();
  // Gives the position in the layout, or ids.size() for a group that is absent. That is why "less
  // than size" means present and "equal to size" means missing.
  auto at = [&](int id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  for (int id : {kGroupFrameRate, kGroupSampling, kGroupRoi, kGroupBinning, kGroupUsm, kGroupPreset})
    EXPECT_LT(at(id), std::ptrdiff_t(ids.size())) << id;
  EXPECT_LT(at(kGroupRotate), at(kGroupSampling));
  EXPECT_LT(at(kGroupSampling), at(kGroupRoi));
  EXPECT_LT(at(kGroupRoi), at(kGroupBinning));
  EXPECT_LT(at(kGroupBinning), at(kGroupHistogram));
  EXPECT_EQ(ids.back(), kGroupPreset);
  EXPECT_EQ(at(kGroupBlackLevel), std::ptrdiff_t(ids.size())) << "the microscope edition has no black level";
}

TEST_F(SidePane, SpeedAndSharpeningReachTheCamera) {
  Open();
  // No simulated model samples by skipping: a camera that does not answer leaves both choices off.
  CCameraSampleDlg* s = pane->sample_group();
  std::int32_t mode = -1;
  // The failing read is checked first, so the two disabled buttons below are known to come from a
  // camera that does not answer.
  EXPECT_LT(sim->cam->get_Mode(&mode), 0);
  EXPECT_FALSE(s->item(kIdSampleSkip)->isEnabled());
  EXPECT_FALSE(s->item(kIdSampleBin)->isEnabled());

  CCameraSpeedDlg* sp = pane->speed_group();
  auto* slider = item<QSlider>(sp, kIdOptSlider);
  ASSERT_TRUE(slider->isEnabled());
  EXPECT_EQ(slider->maximum(), int(sim->cam->get_MaxSpeed()));
  // One below the maximum differs from the top of the range, so a value that was merely clamped
  // would be noticed.
  slider->setValue(slider->maximum() - 1);
  std::uint16_t speed = 0;
  sim->cam->get_Speed(&speed);
  EXPECT_EQ(int(speed), slider->maximum() - 1);

  // Strength 250 goes with radius 2 and threshold 0.
  CCameraUsmDlg* u = pane->usm_group();
  auto* sharp = item<QSlider>(u, kIdOptSlider);
  // The group may be disabled for a model without sharpening, in which case the value checks are
  // skipped.
  if (sharp->isEnabled()) {
    sharp->setValue(250);
    std::int32_t v = 0;
    sim->cam->get_Option(kOptionSharpening, &v);
    // Strength sits in the low 16 bits and the radius above them: 2 * 65536 + 250 = 131322. The
    // threshold of 0 adds nothing.
    EXPECT_EQ(v, 131322);
    EXPECT_EQ(item<QLabel>(u, kIdOptValue)->text(), QStringLiteral("250"));
  }
  EXPECT_EQ(item<QLabel>(u, kIdOptMinText)->text(), QStringLiteral("0 (%1)").arg(ui::translated_text(u"ids_dis")));

  // The camera goes: the groups cannot be used.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_FALSE(s->item(kIdSampleBin)->isEnabled());
  EXPECT_FALSE(sp->item(kIdOptSlider)->isEnabled());
}

TEST_F(SidePane, BinningGoesThroughTheLiveWindowWithItsMethod) {
  Open();
  std::vector<std::pair<int, bool>> sent;
  // Stands in for the live window: the request is only recorded, so nothing here changes the
  // camera's own binning option.
  kapp::live_region_hooks().set_binning = [&](int v, bool force) { sent.push_back({v, force}); };
  CCameraBinningDlg* b = pane->binning_group();
  // Entry i stands for a factor of i + 1, so index 2 is 3x3 and the eight entries end at 8x8.
  ASSERT_EQ(b->number()->count(), 8);
  EXPECT_EQ(b->number()->itemText(2), QStringLiteral("3x3"));
  b->method()->setCurrentIndex(1);
  b->number()->setCurrentIndex(2);
  // Setting the indexes from code sends nothing; OnSelection does. The two calls therefore account
  // for exactly two recorded requests.
  b->OnSelection();
  b->number()->setCurrentIndex(0);
  b->OnSelection();
  ASSERT_EQ(sent.size(), 2u);
  // The factor 3 plus 0x80 for the second method gives 0x83. At 1x1 there is nothing to combine,
  // so the flag is left out and a plain 1 goes out.
  EXPECT_EQ(sent[0], (std::pair<int, bool>{0x83, false}));
  EXPECT_EQ(sent[1], (std::pair<int, bool>{1, false})) << "1x1 is never averaged";
  // What the camera holds shows; a preset's value is applied again, forced.
  ASSERT_GE(sim->cam->put_Option(kOptionBinning, 0x85), 0);
  b->UpdateControls();
  // 0x85 splits back into the flag, which selects method 1, and the factor 5, which is index 4.
  EXPECT_EQ(b->method()->currentIndex(), 1);
  EXPECT_EQ(b->number()->currentIndex(), 4);
  // The forced request carries the bare factor 5, without the 0x80 that the camera option holds.
  b->ReadValues(0);
  EXPECT_EQ(sent.back(), (std::pair<int, bool>{5, true}));
}

TEST_F(SidePane, BlackLevelRunsToTheDeepOutputsMaximum) {
  Open(true, kusb::proto::raw::kVxj909Pid);
  CCameraBlackLevelDlg* bl = pane->black_level_group();
  ASSERT_NE(bl, nullptr);
  ASSERT_TRUE(pane->has_group(kGroupBlackLevel));
  auto* slider = item<QSlider>(bl, kIdOptSlider);
  ASSERT_TRUE(slider->isEnabled());
  // The depth is put straight into the SDK, so the group has to be refreshed by hand before its
  // range can be read.
  ASSERT_GE(sim->cam->put_Option(kOptionBitDepth, 0), 0);
  bl->UpdateControls();
  EXPECT_EQ(slider->maximum(), 31);
  ASSERT_GE(sim->cam->put_Option(kOptionBitDepth, 1), 0);
  pane->NotifyFormatChanged();
  // The 8-bit maximum of 31 grows by 2^(12 - 8) = 16, which gives 496.
  EXPECT_EQ(slider->maximum(), 496) << "a 12-bit raw output";
  EXPECT_EQ(item<QLabel>(bl, kIdOptMaxText)->text(), QStringLiteral("496"));
  slider->setValue(100);
  std::int32_t v = 0;
  sim->cam->get_Option(kOptionBlackLevel, &v);
  EXPECT_EQ(v, 100);
}

// ---- region ----------------------------------------------------------------------------------------

TEST(RoiSize, QuarterTurnsSwapAndBinningHalvesToEven) {
  // Width and height swap at 90 and 270 degrees, then each is divided by the binning and rounded
  // down to even. For 640x480 at 270 with binning 3: 480 / 3 = 160, and 640 / 3 = 213 becomes 212.
  // In the first row 1003 / 2 = 501 becomes 500.
  struct Row {
    int w, h, rotation, binning, ow, oh;
  } rows[] = {
      {1003, 600, 0, 2, 500, 300},
      {640, 480, 90, 1, 480, 640},
      {640, 480, 270, 3, 160, 212},
      {64, 34, 180, 1, 64, 34},
  };
  for (const Row& r : rows) {
    const RoiOutputSize s = roi_output_size(r.w, r.h, r.rotation, r.binning);
    EXPECT_EQ(s.width, r.ow) << r.w << " " << r.rotation << " " << r.binning;
    EXPECT_EQ(s.height, r.oh) << r.h << " " << r.rotation << " " << r.binning;
  }
}

class RoiGroup : public SidePane {
 protected:
  // Describes a live window with a marked 1003x600 region at binning 2. Open comes first because
  // the group belongs to the pane it builds.
  void SetUp() override {
    Open();
    state.window = true;
    state.source_kind = kKindNative;
    state.native_camera = true;
    state.roi_supported = true;
    state.selection = true;
    state.x = 100, state.y = 50, state.width = 1003, state.height = 600;
    state.binning = 2;
    state.live_width = 1200, state.live_height = 900;
    auto& h = kapp::live_region_hooks();
    // The lambda reads the fixture's state at each call, so a test could change the region and
    // have the group see it on its next refresh.
    h.state = [this] { return state; };
    h.set_extent = [this](int axis, int v) { extents.push_back({axis, v}); };
    h.apply = [this](bool on) { applied.push_back(on); };
    group = pane->roi_group();
    h.roi_selection_changed = [this] { group->ShowSelectionSize(); };
  }
  kapp::LiveRegionState state;
  std::vector<std::pair<int, int>> extents;
  std::vector<bool> applied;
  CCameraRoiDlg* group = nullptr;
};

TEST_F(RoiGroup, ShowsTheMarkedSizeTakesAnEvenTypedSizeAndApplies) {
  ASSERT_TRUE(group->item(kIdRoiApply)->isEnabled());
  EXPECT_EQ(item<QLabel>(group, kIdRoiMul)->text(), ui::translated_text(u"ids_mul"));
  // Plays the live window's part after the user has marked a region. The buttons then show the
  // output size, 500x300, and not the 1003x600 marked on the sensor.
  kapp::live_region_hooks().roi_selection_changed();
  EXPECT_EQ(item<QPushButton>(group, kIdRoiWidth)->text(), QStringLiteral("500"));
  EXPECT_EQ(item<QPushButton>(group, kIdRoiHeight)->text(), QStringLiteral("300"));

  // Typed widths: odd, too small, then taken.
  Boxes boxes;
  std::vector<int> typed = {33, 30, 64};
  int runs = 0;
  // The runner takes the place of the modal loop, which would otherwise block the test. A refused
  // OK leaves the dialog open, so the next value is typed into the same dialog and runs stays at
  // 1.
  auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++runs;
    EXPECT_EQ(d.GetPos(kIdRoiSize), 500) << "the dialog starts at the current width";
    for (int v : typed) {
      d.control_as<QSpinBox>(kIdRoiSize)->setValue(v);
      d.ClickButton(ui::IDOK);
      if (d.ended()) break;
    }
  });
  item<QPushButton>(group, kIdRoiWidth)->click();
  ui::Dialog::set_modal_runner(previous);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], ui::translated_text(u"ids_even"));
  // 30 is even but under the minimum, so the second box names the limits: 32 and the live width of
  // 1200.
  EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("32")) && boxes.texts[1].contains(QStringLiteral("1200")))
      << boxes.texts[1].toStdString();
  // Only the accepted 64 reaches the live window; axis 0 is the width.
  ASSERT_EQ(extents.size(), 1u);
  EXPECT_EQ(extents[0], (std::pair<int, int>{0, 64}));

  item<QPushButton>(group, kIdRoiApply)->click();
  item<QPushButton>(group, kIdRoiDefaults)->click();
  // Apply asks for the region to be switched on and Defaults for it to be switched off, through
  // the same hook.
  EXPECT_EQ(applied, (std::vector<bool>{true, false}));
  // A trigger run leaves a native camera's region alone.
  kapp::trigger_shared().run_state = 1;
  // Clicked before the group is refreshed, so this looks at the click itself sending nothing; the
  // greyed button is checked after UpdateControls.
  item<QPushButton>(group, kIdRoiApply)->click();
  EXPECT_EQ(applied.size(), 2u);
  group->UpdateControls();
  EXPECT_FALSE(group->item(kIdRoiApply)->isEnabled());
}

TEST_F(RoiGroup, VideoDevicesOfTheNxpAndSamFamiliesHaveTheGroup) {
  for (auto [families, on] : {std::pair{kFamSam, true}, std::pair{kFamHis, true}, std::pair{0u, false}}) {
    pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
    // No video device is simulated, so the kind and family bits are written straight into the
    // pane's record and the group is refreshed from it. The camera is taken away at the start of
    // each round so that none is attached to the altered record.
    CameraRecord& r = const_cast<CameraRecord&>(pane->camera());
    r.kind = kKindEngineDevice, r.families = families;
    group->UpdateControls();
    EXPECT_EQ(group->item(kIdRoiApply)->isEnabled(), on) << families;
    // isVisibleTo asks whether the control would show if the group did, which works although this
    // pane is never shown.
    EXPECT_EQ(group->item(kIdRoiMul)->isVisibleTo(group), on) << families;
  }
}

// ---- presets ---------------------------------------------------------------------------------------

class PresetGroup : public SidePane {
 protected:
  // Presets kept under the registry key can outlast a test, so the list is emptied first; the
  // refresh then makes the combo match the empty store.
  void SetUp() override {
    Open(false, kusb::proto::raw::kVxd404Pid, u'!');
    group = pane->preset_group();
    presets = preset_interface(sim->cam);
    ASSERT_NE(presets, nullptr);
    presets->put_Presets(nullptr, 0);
    group->RefreshControls(0);
  }
  // Save... with these texts typed one after the other until the dialog closes (or cancelled).
  void SaveAs(std::vector<QString> texts) {
    // Types each name and presses OK until one is accepted. If every name is refused the dialog is
    // cancelled, so the click on Save returns in either case.
    auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      for (const QString& t : texts) {
        d.SetDlgItemText(kIdPresetNameEdit, t);
        d.ClickButton(ui::IDOK);
        if (d.ended()) return;
      }
      d.ClickButton(ui::IDCANCEL);
    });
    item<QPushButton>(group, kIdPresetSave)->click();
    ui::Dialog::set_modal_runner(previous);
  }
  CCameraPresetDlg* group = nullptr;
  // Borrowed from the simulated camera; lets a test count or clear presets without going through
  // the group.
  IQuilmarPreset* presets = nullptr;
};

TEST_F(PresetGroup, KeepsNamedPresetsRefusesTakenNamesAndLoadsThem) {
  ASSERT_EQ(group->combo()->count(), 1);
  EXPECT_EQ(group->combo()->itemText(0), ui::translated_text(u"ids_fset"));
  EXPECT_TRUE(group->item(kIdPresetManage)->isEnabled());
  EXPECT_FALSE(group->item(kIdPresetOverwrite)->isEnabled());
  Boxes boxes;
  // The surrounding blanks are dropped before the name is stored.
  SaveAs({QStringLiteral("  Night  ")});
  ASSERT_EQ(group->combo()->count(), 2);
  EXPECT_EQ(group->combo()->itemText(1), QStringLiteral("Night"));
  // The same name, or the factory entry's, is refused in the dialog; another case is another name.
  SaveAs({QStringLiteral("Night"), ui::translated_text(u"ids_fset"), QStringLiteral("night")});
  // "Night" and the factory name each raise a box and "night" is accepted, so the combo holds the
  // factory entry, "Night" and "night".
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], ui::translated_text(u"ids_errsamename"));
  ASSERT_EQ(group->combo()->count(), 3);
  // Blanks only: the camera refuses the empty name.
  SaveAs({QStringLiteral("   ")});
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_EQ(boxes.texts[2], ui::translated_text(u"ids_errnullname"));
  // The camera counts kept presets only, so the combo's three entries are 2 here; the factory
  // entry is not one of them.
  EXPECT_EQ(presets->get_PresetCount(), 2);

  // Loading the first keeps its speed; overwriting keeps its name.
  std::uint16_t speed = 0;
  sim->cam->get_Speed(&speed);
  group->combo()->setCurrentIndex(1);
  EXPECT_TRUE(group->item(kIdPresetOverwrite)->isEnabled());
  // Moves the speed away from the value saved in "Night", whichever it was, so that loading the
  // preset has something to restore.
  sim->cam->put_Speed(std::uint16_t(speed == 0 ? 1 : 0));
  item<QPushButton>(group, kIdPresetLoad)->click();
  std::uint16_t now = 99;
  sim->cam->get_Speed(&now);
  EXPECT_EQ(now, speed);
  item<QPushButton>(group, kIdPresetOverwrite)->click();
  EXPECT_EQ(presets->get_PresetCount(), 2);
  EXPECT_EQ(group->combo()->itemText(1), QStringLiteral("Night"));

  // While recording the factory settings cannot be loaded; a kept preset can.
  group->combo()->setCurrentIndex(0);
  EXPECT_TRUE(group->item(kIdPresetLoad)->isEnabled());
  pane->OnStateFlags(true, kStateRecording);
  EXPECT_FALSE(group->item(kIdPresetLoad)->isEnabled());
  group->combo()->setCurrentIndex(1);
  EXPECT_TRUE(group->item(kIdPresetLoad)->isEnabled());
  pane->OnStateFlags(false, kStateRecording);
}

TEST_F(PresetGroup, TheFactoryEntryResetsTheLiveRegionAndTheManagerRefills) {
  int resets = 0;
  // Counts how often the group asks the live window to drop its region, which loading the factory
  // entry must do exactly once.
  kapp::live_region_hooks().reset_after_defaults = [&] { ++resets; };
  group->combo()->setCurrentIndex(0);
  item<QPushButton>(group, kIdPresetLoad)->click();
  EXPECT_EQ(resets, 1);
  // The manager's OK changes the camera's list; the combo follows.
  CCameraPresetDlg::open_manager = [](IQuilmarPreset* p, QWidget*) { return p->SavePreset(u"From the manager") >= 0; };
  item<QPushButton>(group, kIdPresetManage)->click();
  // The opener is static and shared by every instance of the group, so it is cleared once the
  // click has returned.
  CCameraPresetDlg::open_manager = nullptr;
  // The factory entry plus the one the manager saved. The selection stays on the factory entry
  // after the refill.
  ASSERT_EQ(group->combo()->count(), 2);
  EXPECT_EQ(group->combo()->itemText(1), QStringLiteral("From the manager"));
  EXPECT_EQ(group->combo()->currentIndex(), 0);
}

}  // namespace
