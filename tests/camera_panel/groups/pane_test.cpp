// The pane's record, device types and layouts, and its groups driven by id against simulated
// cameras of three families (image processor, CCD, raw CMOS), a fake UVC control set and fake
// capture-engine devices; the visual styles switching live.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_engine_group.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/exposure_uvc_group.h"
#include "camera_panel/picture_groups.h"
#include "camera_panel/trigger_ids.h"
#include "kit/identity.h"
#include "kit/shell_state.h"
#include "kit/themed_dialog.h"
#include "kit/themes.h"
#include "kit/trigger_state.h"
#include "platform/ui/dialog.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_ccd.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/protocol_raw.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kcam {
namespace {

constexpr std::uintptr_t kHandle = 0x51;  // a connection the fakes stand behind

std::pair<std::uint32_t, int> key(std::uint32_t family, int number) { return {family, number}; }

template <class T>
T* item(CCameraBaseDlg* d, int id) {
  return qobject_cast<T*>(d->item(id));
}

void clear_pane_settings() {
  auto& s = kbase::SettingsStore::instance();
  for (const char16_t* v : {u"DeviceType", u"FormatType", u"ColorMode", u"IsCool", u"IsHeat", u"SupportCG"})
    s.WriteProfileInt(u"CameraPane", v, -1);
  s.WriteProfileInt(u"CameraPane", u"DeviceType", 0);
}

TEST(CameraRecord, FormatAndDeviceTypesFollowTheCapabilities) {
  struct FormatCase {
    std::uint64_t flags;
    std::uint8_t type;
  };
  for (const FormatCase& c : {FormatCase{kCapRaw10 | kCapRaw12, kFormatBitDepth}, FormatCase{kCapRaw10, kFormatNone},
                              FormatCase{kCapRaw10 | kCapRaw12 | kCapRaw8, kFormatPixel},
                              FormatCase{kCapMosaic12 | kCapRaw10 | kCapRaw12 | kCapRaw8, kFormatBitDepth}})
    EXPECT_EQ(format_type_of(c.flags), c.type) << std::hex << c.flags;

  struct TypeCase {
    std::uint32_t kind, families, net_caps;
    std::uint64_t model_flags;
    std::uint32_t stills;
    bool wb;
    std::uint32_t type;
  };
  const TypeCase cases[] = {
      {1, 0, 0, 0, 0, false, kDevNative},
      {1, 0, 0, kCapTriggerSoftware, 0, false, kDevTrigger1},
      {1, 0, 0, kCapTriggerExternal, 2, false, kDevTrigger2},
      {3, kFamFbs, 0, 0, 0, false, kDevFbs},
      {3, 18, 0, 0, 0, false, kDevHis},
      {3, 6, 0, 0, 0, false, kDevNxp},
      {3, kFamSam, 0, 0, 0, false, kDevSam},
      {3, 0, 0, 0, 0, true, kDevUvc},
      {3, 0, 0, 0, 0, false, kDevUvcNoWb},
      {2, 0, 0x10 | 0x40, 0, 0, false, kDevNetCheckGain},
      {2, 0, 0x10, 0, 0, false, kDevNetCheck},
      {2, 0, 0x20, 0, 0, false, kDevNetUvc},
      {2, 0, 0x800, 0, 0, false, kDevNet4k},
      {2, 0, 0x40, 0, 0, false, kDevNetGain},
  };
  for (const TypeCase& c : cases) {
    CameraRecord r;
    r.kind = c.kind, r.families = c.families, r.model.flag = c.model_flags, r.model.still = c.stills;
    std::memcpy(r.net_info.data() + 644, &c.net_caps, 4);
    EXPECT_EQ(device_type_of(r, c.wb), c.type) << c.kind << " " << c.families << " " << c.net_caps;
  }
}

// ---- simulated native cameras ------------------------------------------------------------------

class NativeGroups : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  void SetUp() override {
    clear_pane_settings();
    sim = std::make_unique<ktest::SimCamera>(GetParam());
    ASSERT_NE(sim->cam, nullptr);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 900);
    pane->show();
    pane->OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
  }
  void TearDown() override {
    pane.reset();
    sim.reset();
  }
  bool flag(std::uint64_t f) const { return (sim->model.flag & f) != 0; }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
};

TEST_P(NativeGroups, TheLayoutFollowsTheModelAndTheGroupsDriveTheCamera) {
  const CameraRecord& r = pane->camera();
  const bool trigger = flag(kCapTriggerSoftware | kCapTriggerExternal);
  EXPECT_EQ(r.device_type, trigger ? (sim->model.still ? kDevTrigger2 : kDevTrigger1) : kDevNative);
  EXPECT_EQ(r.format_type, format_type_of(sim->model.flag));
  EXPECT_EQ(r.caps.ColorMode, flag(kCapMono) ? 0 : 1);
  // The layout: the exposure group unless a trigger camera's trigger group stands for it, the
  // sample-format choice, colour or grey for colour cameras, conversion gain when the model has it.
  const std::vector<int> ids = pane->group_ids();
  auto has = [&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  EXPECT_EQ(has(kGroupExposure), !trigger);
  EXPECT_TRUE(has(kGroupCapture));  // the capture group; for trigger cameras the trigger group
  EXPECT_EQ(has(kGroupBitDepth), r.format_type == kFormatBitDepth);
  EXPECT_EQ(has(kGroupPixelFormat), r.format_type == kFormatPixel);
  EXPECT_EQ(has(kGroupColor), !flag(kCapMono));
  EXPECT_EQ(has(kGroupWhiteBalance), !flag(kCapMono));
  EXPECT_EQ(has(kGroupCg), flag(kCapCg));
  EXPECT_TRUE(has(kGroupFlip) && has(kGroupRotate));
  // The new device profile was kept; the same camera again changes nothing in the layout.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"CameraPane", u"DeviceType", -1), int(r.device_type));
  const std::uint64_t rebuilds = pane->rebuilds();
  pane->OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
  EXPECT_EQ(pane->rebuilds(), rebuilds);

  // Flip: the boxes reach the camera.
  CCameraFlipDlg* flip = pane->flip_group();
  item<QCheckBox>(flip, kIdFlipHorizontal)->click();
  std::int32_t v = -1;
  sim->cam->get_HFlip(&v);
  EXPECT_EQ(v, 1);
  item<QCheckBox>(flip, kIdFlipHorizontal)->click();
  sim->cam->get_HFlip(&v);
  EXPECT_EQ(v, 0);

  // Rotate: a quarter turn, and while recording only the same orientation stays offered. "90" shows
  // clockwise: the camera's memory turn of that name does so only on bottom-up rows, so on its
  // top-down rows (its default) it is asked for the other one.
  CCameraRotateDlg* rot = pane->rotate_group();
  for (const std::int32_t top_down : {0, 1}) {
    SCOPED_TRACE(top_down);
    item<QRadioButton>(rot, kIdRotate0)->click();
    ASSERT_GE(sim->cam->put_Option(QUILMAR_OPTION_UPSIDE_DOWN, top_down), 0);
    item<QRadioButton>(rot, kIdRotate90)->click();
    sim->cam->get_Option(kOptionRotate, &v);
    EXPECT_EQ(v, top_down ? 270 : 90);
    rot->UpdateControls();
    EXPECT_TRUE(item<QRadioButton>(rot, kIdRotate90)->isChecked());
    EXPECT_FALSE(item<QRadioButton>(rot, kIdRotate0)->isChecked());
  }
  pane->OnStateFlags(true, kStateRecording);
  EXPECT_TRUE(item<QRadioButton>(rot, kIdRotate270)->isEnabled());
  EXPECT_FALSE(item<QRadioButton>(rot, kIdRotate0)->isEnabled());
  EXPECT_FALSE(item<QRadioButton>(rot, kIdRotate180)->isEnabled());
  pane->OnStateFlags(false, kStateRecording);
  EXPECT_TRUE(item<QRadioButton>(rot, kIdRotate0)->isEnabled());
  // A trigger run offers no angle at all, the present one included, until it ends.
  kapp::trigger_shared().run_state = kRunLoop;
  pane->OnStateFlags(true, kStateRecording);
  for (int id : {kIdRotate0, kIdRotate90, kIdRotate180, kIdRotate270}) EXPECT_FALSE(rot->item(id)->isEnabled());
  kapp::trigger_shared().run_state = kRunIdle;
  pane->OnStateFlags(false, kStateRecording);
  EXPECT_TRUE(item<QRadioButton>(rot, kIdRotate0)->isEnabled());
  item<QRadioButton>(rot, kIdRotate0)->click();

  // Colour or grey.
  CCameraModeDlg* mode = pane->mode_group();
  if (!flag(kCapMono)) {
    item<QRadioButton>(mode, kIdGray)->click();
    sim->cam->get_Chrome(&v);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(item<QRadioButton>(mode, kIdGray)->isChecked());
    item<QRadioButton>(mode, kIdColor)->click();
    sim->cam->get_Chrome(&v);
    EXPECT_EQ(v, 0);
  }

  // Conversion gain: only with the capability; otherwise HCG shows and nothing can be chosen.
  CCameraCGDlg* cg = pane->cg_group();
  EXPECT_EQ(item<QRadioButton>(cg, kIdHcg)->isEnabled(), flag(kCapCg));
  if (!flag(kCapCg)) {
    EXPECT_TRUE(item<QRadioButton>(cg, kIdHcg)->isChecked());
  }

  // Bit depth: the deep depth of the model in the caption; the choice reaches the camera.
  if (r.format_type == kFormatBitDepth) {
    CCameraBitDepthDlg* bd = pane->bit_depth_group();
    EXPECT_EQ(item<QRadioButton>(bd, kIdBitsDeep)->text(),
              QStringLiteral("%1 Bits").arg(CCameraBitDepthDlg::DeepDepth(sim->model.flag)));
    item<QRadioButton>(bd, kIdBitsDeep)->click();
    sim->cam->get_Option(kOptionBitDepth, &v);
    EXPECT_NE(v, 0);
    item<QRadioButton>(bd, kIdBits8)->click();
    sim->cam->get_Option(kOptionBitDepth, &v);
    EXPECT_EQ(v, 0);
  }

  // The camera goes: every group of the layout disables its controls.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdFlipHorizontal, kIdFlipVertical}) EXPECT_FALSE(flip->item(id)->isEnabled());
  for (int id : {kIdRotate0, kIdRotate90}) EXPECT_FALSE(rot->item(id)->isEnabled());
  for (int id : {kIdAutoExposure, kIdTimeSlider, kIdGainSlider, kIdDefaults})
    EXPECT_FALSE(pane->exposure_group()->item(id)->isEnabled());
  EXPECT_FALSE(item<QRadioButton>(mode, kIdGray)->isEnabled());
  // The layout stays that of the last camera.
  EXPECT_EQ(pane->group_ids(), ids);
}

// The pane sits in the main window, so its access keys share Alt+letter with the menu bar (a
// label "&Format:" once left Alt+F without the File menu): with the focus outside the pane the menu
// bar's menu opens and the pane's control is left alone.
TEST_P(NativeGroups, AltLettersOfTheMenuBarOpenItsMenusWhileTheFocusIsElsewhere) {
  QMainWindow main;
  QMenu* adjust = main.menuBar()->addMenu(QStringLiteral("&Adjust"));
  adjust->addAction(QStringLiteral("&Levels"));
  auto* elsewhere = new QLineEdit(&main);
  main.setCentralWidget(elsewhere);
  auto* dock = new QDockWidget(&main);
  dock->setWidget(pane.release());  // the window owns the pane from here
  main.addDockWidget(Qt::LeftDockWidgetArea, dock);
  auto* p = static_cast<CCameraPane*>(dock->widget());
  p->SetGroupCollapsed(kGroupExposure, false);
  main.show();
  QApplication::processEvents();
  auto* automatic = qobject_cast<QCheckBox*>(p->exposure_group()->item(kIdAutoExposure));
  if (!automatic || !automatic->isVisible()) GTEST_SKIP() << "no exposure group for this camera";
  ASSERT_EQ(QKeySequence::mnemonic(automatic->text()), QKeySequence(Qt::ALT | Qt::Key_A));
  const bool was = automatic->isChecked();
  elsewhere->setFocus();
  QTest::keyClick(elsewhere, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(main.menuBar()->activeAction(), adjust->menuAction());
  EXPECT_EQ(automatic->isChecked(), was);
  adjust->hide();
}

// The pane docks 300 pixels wide. Every group of every kind of camera fits it unfolded, in either
// edition (trigger cameras show their trigger group), and the groups never scroll across: a wider
// group would widen the pane rather than lose its right edge.
TEST_P(NativeGroups, EveryGroupFitsThePanesDefaultWidth) {
  constexpr int kPaneWidth = 300;
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscope");
    kapp::IsAstronomyEdition = astronomy;
    pane->OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
    pane->CollapseAll(false);
    QApplication::processEvents();
    auto* groups = pane->findChild<QScrollArea*>();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GE(groups->minimumSizeHint().width(), groups->widget()->minimumSizeHint().width());
    EXPECT_LE(groups->minimumSizeHint().width(), kPaneWidth);
  }
  kapp::IsAstronomyEdition = false;
}

INSTANTIATE_TEST_SUITE_P(Families, NativeGroups,
                         ::testing::Values(kusb::proto::isp::kVxa101Pid, kusb::proto::ccd::kVxb202Pid,
                                           kusb::proto::raw::kVxd404Pid, kusb::proto::raw::kVxj909Pid,
                                           kusb::proto::kVxh808Pid),
                         [](const auto& info) {
                           return info.param == kusb::proto::isp::kVxa101Pid   ? std::string("ImageProcessor")
                                  : info.param == kusb::proto::ccd::kVxb202Pid ? std::string("Ccd")
                                  : info.param == kusb::proto::raw::kVxd404Pid ? std::string("RawCmos")
                                  : info.param == kusb::proto::raw::kVxj909Pid ? std::string("DeepRawCmos")
                                                                               : std::string("TwoFormatCmos");
                         });

TEST(NativeExposure, ACcdBeyondOneMinuteTakesItsTimeInMinutes) {
  clear_pane_settings();
  ktest::SimCamera sim(kusb::proto::ccd::kVxb202Pid);
  ASSERT_NE(sim.cam, nullptr);
  CameraRecord rec;
  rec.kind = kKindNative, rec.object = sim.cam, rec.capture = kHandle, rec.model = sim.model;
  CCameraExposureNtvDlg group(&rec);
  group.InitDialogLayout();
  std::uint32_t lo = 0, hi = 0, def = 0;
  sim.cam->get_ExpTimeRange(&lo, &hi, &def);
  ASSERT_GT(hi, kMillisecondEntryMaxUs);
  sim.cam->put_AutoExpoEnable(0);
  group.ReadValues(0);
  QString title;
  auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    title = QString::fromUtf16(d.dialog_template().name);
    EXPECT_EQ(d.dialog_template().id, 1378);
    d.SetDlgItemText(kIdMinutesEdit, "2");
    d.SetDlgItemText(kIdSecondsEdit, "0");
    d.SetDlgItemText(kIdEntryEdit, "0");
    d.SetDlgItemText(kIdMicrosEdit, "0");
    d.ClickButton(ui::IDOK);
  });
  group.OnTimeButton();
  ui::Dialog::set_modal_runner(previous);
  std::uint32_t t = 0;
  sim.cam->get_ExpoTime(&t);
  EXPECT_EQ(t, 120000000u);
  EXPECT_EQ(std::uint32_t(item<QSlider>(&group, kIdTimeSlider)->value()), ExposureToSliderPos(t, lo, hi));
}

TEST(NativeExposure, ALiveStitchingWindowHoldsAutoExposureOffUntilItCloses) {
  clear_pane_settings();
  ktest::SimCamera sim(kusb::proto::isp::kVxa101Pid);
  ASSERT_NE(sim.cam, nullptr);
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, sim.cam, kKindNative, 0, &sim.model);
  CCameraExposureNtvDlg* g = pane.exposure_group();
  auto* ae = item<QCheckBox>(g, kIdAutoExposure);
  if (!ae->isChecked()) ae->click();
  std::int32_t on = 0;
  pane.OnStateFlags(true, kStateStitch);
  sim.cam->get_AutoExpoEnable(&on);
  EXPECT_EQ(on, 0);
  EXPECT_FALSE(ae->isChecked());
  pane.OnStateFlags(false, kStateStitch);
  sim.cam->get_AutoExpoEnable(&on);
  EXPECT_EQ(on, 1);
  EXPECT_TRUE(ae->isChecked());
  // With the stitching section's switch off nothing happens.
  kbase::SettingsStore::instance().WriteProfileInt(u"Stitch", u"DisableAutoExpo", 0);
  pane.OnStateFlags(true, kStateStitch);
  EXPECT_TRUE(ae->isChecked());
  kbase::SettingsStore::instance().WriteProfileInt(u"Stitch", u"DisableAutoExpo", 1);
}

TEST(PaneLayout, CollapseStatesAreKeptAndARebuildFoldsEverything) {
  clear_pane_settings();
  ktest::SimCamera sim(kusb::proto::isp::kVxa101Pid);
  ASSERT_NE(sim.cam, nullptr);
  {
    CCameraPane pane(nullptr);
    pane.OnCameraChanged(kHandle, sim.cam, kKindNative, 0, &sim.model);
    // The capture group always stays open.
    for (int id : pane.group_ids()) EXPECT_EQ(pane.IsGroupCollapsed(id), id != kGroupCapture) << id;
    pane.SetGroupCollapsed(kGroupFlip, false);
    pane.SaveState();
  }
  CCameraPane again(nullptr);
  EXPECT_FALSE(again.IsGroupCollapsed(kGroupFlip));
  EXPECT_TRUE(again.IsGroupCollapsed(kGroupRotate));
  again.RunMenuCommand(kCmdExpandAll);
  for (int id : again.group_ids()) EXPECT_FALSE(again.IsGroupCollapsed(id)) << id;
  again.RunMenuCommand(kCmdCollapseAll);
  for (int id : again.group_ids()) EXPECT_EQ(again.IsGroupCollapsed(id), id != kGroupCapture) << id;
  // The menu's commands carry pictures.
  for (QAction* a : again.context_menu()->actions())
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
    }
}

// ---- UVC devices -------------------------------------------------------------------------------

class UvcGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pane_settings();
    auto* f = new ktest::FakeUvc;
    f->controls[SovrakProperty::Exposure] = {{-13, -1, 1, -6, kSovrakAuto | kSovrakManual}, -6, kSovrakManual};
    f->controls[SovrakProperty::Gain] = {{0, 100, 1, 10, kSovrakManual}, 20, kSovrakManual};
    f->controls[SovrakProperty::LowLight] = {{0, 1, 1, 0, kSovrakManual}, 0, kSovrakManual};
    f->controls[SovrakProperty::WhiteBalance] = {
        {2800, 6500, 10, 4600, kSovrakAuto | kSovrakManual}, 4600, kSovrakAuto};
    fake = f;
    saved = device_factories();
    device_factories().uvc = [this](std::uintptr_t) { return std::unique_ptr<SovrakControls>(owned.release()); };
    device_factories().engine = [](std::uintptr_t) { return std::make_unique<ktest::FakeEngine>(); };
    owned.reset(f);
  }
  void TearDown() override {
    pane.reset();
    device_factories() = saved;
  }
  void open() {
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kHandle, nullptr, kKindEngineDevice, 0, nullptr);
    group = pane->uvc_exposure_group();
  }
  ktest::FakeUvc* fake = nullptr;
  std::unique_ptr<SovrakControls> owned;
  DeviceFactories saved;
  std::unique_ptr<CCameraPane> pane;
  CCameraExposureUvcDlg* group = nullptr;
};

TEST_F(UvcGroups, ExposureGainAndLowLightFollowTheDevice) {
  open();
  EXPECT_EQ(pane->camera().device_type, kDevUvc);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(pane->group_dialog(kGroupExposure), group);
  EXPECT_EQ(item<QLabel>(group, kIdTimeButton)->text(), QStringLiteral("15.625ms"));
  EXPECT_FALSE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  EXPECT_TRUE(item<QSlider>(group, kIdTimeSlider)->isEnabled());
  EXPECT_FALSE(item<QCheckBox>(group, kIdLowLight)->isEnabled());  // only with automatic exposure
  // A drag is coalesced; the device gets the last position.
  auto* time = item<QSlider>(group, kIdTimeSlider);
  const int writes = fake->writes;
  for (int p = -13; p <= -1; ++p) time->setValue(p);
  group->FlushPending();
  EXPECT_EQ(fake->controls[SovrakProperty::Exposure].value, -1);
  EXPECT_LT(fake->writes - writes, 4);
  EXPECT_EQ(item<QLabel>(group, kIdTimeButton)->text(), QStringLiteral("500.000ms"));
  // The device switched to automatic on its own (its own dialog): the next look ticks the box.
  fake->controls[SovrakProperty::Exposure].flags = kSovrakAuto;
  fake->controls[SovrakProperty::Exposure].value = -8;
  group->OnTimer();
  EXPECT_TRUE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  EXPECT_FALSE(time->isEnabled());
  EXPECT_TRUE(item<QCheckBox>(group, kIdLowLight)->isEnabled());
  EXPECT_EQ(time->value(), -8);
  item<QCheckBox>(group, kIdLowLight)->click();
  EXPECT_EQ(fake->controls[SovrakProperty::LowLight].value, 1);
  // Defaults writes by hand; the box clears at the next look.
  item<QPushButton>(group, kIdDefaults)->click();
  EXPECT_TRUE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  group->OnTimer();
  EXPECT_FALSE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  EXPECT_EQ(fake->controls[SovrakProperty::Gain].value, 10);
  // A gain the device refuses snaps back to what it holds.
  fake->controls[SovrakProperty::Gain].refuse = true;
  item<QSlider>(group, kIdGainSlider)->setValue(70);
  group->FlushPending();
  EXPECT_EQ(item<QSlider>(group, kIdGainSlider)->value(), 10);
  EXPECT_EQ(item<QLabel>(group, kIdGainText)->text(), QStringLiteral("10"));
}

TEST_F(UvcGroups, ADeviceWithoutWhiteBalanceOrAutomaticExposureOffersLess) {
  fake->controls.erase(SovrakProperty::WhiteBalance);
  fake->controls[SovrakProperty::Exposure].range.flags = kSovrakManual;
  open();
  EXPECT_EQ(pane->camera().device_type, kDevUvcNoWb);
  EXPECT_FALSE(item<QCheckBox>(group, kIdAutoExposure)->isEnabled());
  EXPECT_FALSE(item<QSlider>(group, kIdTimeSlider)->isEnabled());
  EXPECT_TRUE(item<QSlider>(group, kIdGainSlider)->isEnabled());
  EXPECT_TRUE(item<QPushButton>(group, kIdDefaults)->isEnabled());
  // Flip of a plain device goes to the engine's own mirror.
  item<QCheckBox>(pane->flip_group(), kIdFlipVertical)->click();
  EXPECT_EQ(static_cast<ktest::FakeEngine*>(pane->camera().device)->flip, 2);
}

// ---- capture-engine families -------------------------------------------------------------------

class EngineGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pane_settings();
    saved = device_factories();
    device_factories().uvc = [](std::uintptr_t) { return nullptr; };
    device_factories().engine = [this](std::uintptr_t) { return std::unique_ptr<EngineDevice>(owned.release()); };
    owned = std::make_unique<ktest::FakeEngine>();
    fake = owned.get();
  }
  void TearDown() override {
    pane.reset();
    device_factories() = saved;
  }
  void open(std::uint32_t families) {
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kHandle, nullptr, kKindEngineDevice, families, nullptr);
    group = pane->engine_exposure_group();
  }
  DeviceFactories saved;
  std::unique_ptr<ktest::FakeEngine> owned;
  ktest::FakeEngine* fake = nullptr;
  std::unique_ptr<CCameraPane> pane;
  CCameraExposureFbsHisSamDlg* group = nullptr;
};

TEST_F(EngineGroups, FbsRunsLinearAndItsDefaultsAreFixed) {
  using namespace prop;
  fake->props[key(kFamFbs, kFbsAuto)] = {0};
  fake->props[key(kFamFbs, kFbsTime)] = {200};
  fake->props[key(kFamFbs, kFbsGain)] = {30};
  fake->props[key(kFamFbs, kFbsTarget)] = {4};
  fake->props[key(kFamFbs, kFbsMode)] = {2};
  open(kFamFbs);
  EXPECT_EQ(pane->camera().device_type, kDevFbs);
  auto* time = item<QSlider>(group, kIdTimeSlider);
  EXPECT_EQ(time->minimum(), 1);
  EXPECT_EQ(time->maximum(), 999);
  EXPECT_EQ(time->value(), 200);
  EXPECT_EQ(item<QPushButton>(group, kIdTimeButton)->text(), QStringLiteral("200ms"));
  EXPECT_FALSE(item<QSlider>(group, kIdTargetSlider)->isEnabled());
  item<QPushButton>(group, kIdDefaults)->click();
  EXPECT_EQ(fake->props[key(kFamFbs, kFbsTime)].value, 16);
  EXPECT_EQ(fake->props[key(kFamFbs, kFbsGain)].value, 0);
  EXPECT_EQ(fake->props[key(kFamFbs, kFbsTarget)].value, 9);
  // The fbs colour group shows negative.
  EXPECT_EQ(pane->group_dialog(kGroupColor), static_cast<CCameraBaseDlg*>(pane->mode_fbs_group()));
  EXPECT_TRUE(item<QRadioButton>(pane->mode_fbs_group(), kIdNegative)->isChecked());
  // While automatic exposure is off the timer reads nothing.
  fake->props[key(kFamFbs, kFbsTime)].value = 300;
  group->OnTimer();
  EXPECT_EQ(group->current_time(), 16);
  item<QCheckBox>(group, kIdAutoExposure)->click();
  EXPECT_EQ(fake->props[key(kFamFbs, kFbsAuto)].value, 1);
  group->OnTimer();
  EXPECT_EQ(group->current_time(), 300);
}

TEST_F(EngineGroups, SamShowsTenthsOfMillisecondsAndMovesOnTheCubeRootScale) {
  using namespace prop;
  fake->props[key(kFamSam, kSamTime)] = {12050, 100, 1000000, 10000};
  fake->props[key(kFamSam, kSamGain)] = {10, 0, 100, 5};
  fake->props[key(kFamSam, kSamTarget)] = {120, 16, 208, 100};
  open(kFamSam);
  EXPECT_EQ(pane->camera().device_type, kDevSam);
  EXPECT_EQ(item<QPushButton>(group, kIdTimeButton)->text(), QStringLiteral("12ms"));
  auto* time = item<QSlider>(group, kIdTimeSlider);
  EXPECT_EQ(std::uint32_t(time->minimum()), SliderMinPos(100, 1000000));
  time->setValue(time->value() + 10);
  group->FlushPending();
  const std::int32_t t = fake->props[key(kFamSam, kSamTime)].value;
  EXPECT_EQ(std::uint32_t(t), SliderPosToExposure(std::uint32_t(time->value()), 100, 1000000));
  item<QPushButton>(group, kIdDefaults)->click();
  EXPECT_EQ(fake->props[key(kFamSam, kSamTime)].value, 10000);
  EXPECT_EQ(fake->props[key(kFamSam, kSamGain)].value, 5);
  EXPECT_EQ(fake->props[key(kFamSam, kSamTarget)].value, 100);
  EXPECT_EQ(item<QLabel>(group, kIdGainText)->text(), QStringLiteral("5"));
  fake->props[key(kFamSam, kSamTime)].value = 12100;
  pane->OnStateFlags(false, kStateFormatChanged);
  EXPECT_EQ(item<QPushButton>(group, kIdTimeButton)->text(), QStringLiteral("12.1ms"));
}

TEST_F(EngineGroups, HisOfGenerationTenRestoresAutomaticExposureOnDefaults) {
  using namespace prop;
  fake->props[key(kFamHis, kHisAuto)] = {0, 0, 1, 1};
  fake->props[key(kFamHis, kHisTime)] = {50, 1, 2000, 20};
  fake->props[key(kFamHis, kHisTarget)] = {100, 0, 255, 128};
  open(18);
  EXPECT_EQ(pane->camera().device_type, kDevHis);
  EXPECT_FALSE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  item<QPushButton>(group, kIdDefaults)->click();
  EXPECT_EQ(fake->props[key(kFamHis, kHisAuto)].value, 1);
  EXPECT_TRUE(item<QCheckBox>(group, kIdAutoExposure)->isChecked());
  EXPECT_EQ(fake->props[key(kFamHis, kHisTime)].value, 20);
  EXPECT_EQ(fake->props[key(kFamHis, kHisTarget)].value, 128);
  // Flip of his devices: properties 2 and 3, and the live window is told.
  item<QCheckBox>(pane->flip_group(), kIdFlipHorizontal)->click();
  EXPECT_EQ(fake->props.count(key(kFamHis, kHisHFlip)), 0u);
  EXPECT_EQ(fake->puts.back(), (std::pair<int, std::int32_t>{kHisHFlip, 1}));
}

// ---- visual styles -----------------------------------------------------------------------------

TEST(VisualStyles, TheDarkStyleReachesOpenDialogsAtOnceAndGoesBack) {
  CameraRecord rec;
  CCameraFlipDlg dlg(&rec);
  dlg.InitDialogLayout();
  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  EXPECT_TRUE(kapp::is_dark_style());
  EXPECT_EQ(kapp::dark_style_back_color(), QColor(Qt::black));
  EXPECT_EQ(dlg.palette().color(QPalette::Window), kapp::theme_background_color());
  EXPECT_LT(dlg.palette().color(QPalette::Window).lightness(), 128);
  EXPECT_GT(dlg.palette().color(QPalette::WindowText).lightness(), 128);
  kapp::ApplyUiStyle(kapp::kUiStyleLunaBlue);
  EXPECT_FALSE(kapp::is_dark_style());
  EXPECT_FALSE(kapp::dark_style_back_color().isValid());
  EXPECT_EQ(dlg.palette().color(QPalette::Window), kapp::theme_background_color());
  kapp::ApplyUiStyle(42);  // clamped to the last style
  EXPECT_EQ(kapp::current_applied_ui_style(), 10);
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
  EXPECT_EQ(kapp::theme_background_color(), QApplication::palette().color(QPalette::Base));
}

}  // namespace
}  // namespace kcam

namespace kcam {
namespace {

// The camera list at the pane's top follows each scan: one entry per camera with its name, or a
// "No device" line that cannot be chosen; the main frame's rebuild message reaches the pane.
TEST(CameraList, EachScanFillsTheListOrSaysThereIsNoDevice) {
  auto& cameras = kapp::shell_state().cameras;
  const auto saved = cameras;
  cameras.clear();
  auto* list = new QTreeWidget;
  CCameraPane pane(list);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("No device"));
  EXPECT_FALSE(list->topLevelItem(0)->flags() & Qt::ItemIsSelectable);

  cameras = {{u"id-1", u"VXH808", 1}, {u"rtsp://cam", u"cam.local", 2}};
  pane.BuildCameraList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("VXH808"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("cam.local"));
  EXPECT_FALSE(list->topLevelItem(1)->icon(0).isNull());
  EXPECT_TRUE(list->topLevelItem(1)->flags() & Qt::ItemIsSelectable);

  // The camera icon stands out from the list on a dark theme as on a light one, also after a switch.
  auto icon_lightness = [&] {
    const QImage im = list->topLevelItem(0)->icon(0).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0, n = 0;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x)
        if (const QColor c = im.pixelColor(x, y); c.alpha() > 128) sum += c.lightness(), ++n;
    return n ? sum / n : -1.0;
  };
  for (const int style : {kapp::kUiStyleObsidianBlack, kapp::kUiStyleLunaBlue}) {
    kapp::ApplyUiStyle(style);
    QApplication::processEvents();
    const int back = pane.palette().color(QPalette::Window).lightness();
    EXPECT_GT(std::abs(icon_lightness() - back), 100) << style << " back " << back;
    EXPECT_EQ(list->topLevelItem(0)->foreground(0).color(), pane.palette().color(QPalette::WindowText)) << style;
  }
  // Built under one style and shown under the dark one, a name stays light on the dark list.
  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  QCoreApplication::processEvents();
  const QVariant own = list->topLevelItem(0)->data(0, Qt::ForegroundRole);
  const QColor text = own.isValid() ? own.value<QBrush>().color() : list->palette().color(QPalette::Text);
  const QColor base = list->palette().color(QPalette::Base);
  EXPECT_GT(text.lightness() - base.lightness(), 100) << text.name().toStdString() << " on " << base.name().toStdString();
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
  cameras = saved;
}

// In the dark style a caption's picture keeps its fill: the dark-field group's framed chart is no
// solid block of the caption's text colour, though its outline takes that colour. The pane is made
// under a light style, so the picture is inked by the switch, and the switch back gives the
// picture it had.
TEST(VisualStyles, DarkCaptionsKeepTheFillsOfTheirPictures) {
  CCameraPane pane(new QTreeWidget);
  pane.resize(300, 900);
  pane.show();
  QApplication::processEvents();
  QToolButton* caption = nullptr;
  for (QToolButton* b : pane.findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("Dark Field Correction")) caption = b;
  ASSERT_NE(caption, nullptr);
  const int s = caption->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, caption);
  const QRect icon(4, caption->height() / 2 - s / 2, s, s);
  const auto picture = [&] { return caption->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(icon); };
  const QImage light = picture();
  kapp::ApplyUiStyle(kapp::kUiStyleObsidianBlack);
  QApplication::processEvents();
  const QImage shot = picture();
  const QColor ink = kapp::theme_text_color();
  int inked = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      inked += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 30;
    }
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
  QApplication::processEvents();
  EXPECT_GT(inked, 0) << "the outline was not inked";
  EXPECT_LT(inked, s * s / 2) << inked << " of " << s * s;
  EXPECT_EQ(picture(), light);
}

}  // namespace
}  // namespace kcam
