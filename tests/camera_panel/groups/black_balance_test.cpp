// The black balance groups against a simulated raw colour camera: the sliders, Defaults and the
// one-push measurement reach the SDK, the sliders' range follows the output depth, and a grey
// camera gets one offset written as three equal ones. The colour adjustment group on the same
// camera.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <memory>

#include "camera_panel/black_balance_group.h"
#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/color_adjust_group.h"
#include "camera_panel/power_frequency_group.h"
#include "fixtures.h"
#include "platform/usb/protocol_raw.h"

using namespace kcam;

namespace {

// Drives the pane's black balance, colour adjustment and power frequency groups against one
// simulated colour camera, and judges each control by what the SDK reads back as well as by its
// label. The fixture announces the camera to the pane once; a test then moves a widget, whose
// signal makes the group write to the camera. Grey behaviour is reached by announcing the same
// camera again with a copied model record that has the mono flag. A change put straight into the
// SDK has to be told to the pane before the widgets follow it.
constexpr std::uintptr_t kBbHandle = 0x53;

// The cast here and in text() is unchecked, so the id must name a control of exactly that kind.
QSlider* slider(CCameraBaseDlg* d, int id) { return static_cast<QSlider*>(d->item(id)); }
QString text(CCameraBaseDlg* d, int id) { return static_cast<QLabel*>(d->item(id))->text(); }

// The colour and power tests below share this fixture too, because they need the same shown pane
// with a camera already announced.
class BlackBalance : public ::testing::Test {
 protected:
  // The pane receives raw pointers to the camera and its model record, so sim has to exist first
  // and stay alive until the pane is gone.
  void SetUp() override {
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::raw::kVxd404Pid);
    ASSERT_NE(sim->cam, nullptr);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 900);
    pane->show();
    pane->OnCameraChanged(kBbHandle, sim->cam, kKindNative, 0, &sim->model);
    rgb = pane->black_balance_group();
    mono = pane->mono_black_balance_group();
    ASSERT_TRUE(rgb && mono);
  }
  // The null checks matter because googletest runs TearDown even after a fatal failure in SetUp.
  // The pane goes before the camera it points to.
  void TearDown() override {
    if (sim && sim->cam) sim->cam->Stop();
    pane.reset();
    sim.reset();
  }
  // Reads the offsets back from the camera in the order red, green, blue, so a test compares what
  // arrived and not what a slider shows.
  std::array<std::uint16_t, 3> levels() {
    std::array<std::uint16_t, 3> l{};
    sim->cam->get_BlackBalance(l.data());
    return l;
  }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  // Both variants exist at once in the pane; the model's mono flag decides which one it lists and
  // enables. The fixture borrows them and does not delete them.
  CCameraAbbRgbDlg* rgb = nullptr;
  CCameraAbbMonoDlg* mono = nullptr;
};

TEST(BlackBalanceRange, TheSliderMaximumFollowsTheDepth) {
  // A known depth gives 2^bits - 1, so 12 bits give 4095. The last two rows pin the fallback: 11
  // bits give 255, not 2047, and a negative depth gives 255 as well.
  const std::pair<int, int> rows[] = {{8, 255}, {10, 1023}, {12, 4095}, {14, 16383}, {16, 65535}, {11, 255}, {-1, 255}};
  for (auto [bits, maximum] : rows) EXPECT_EQ(CCameraAbbBaseDlg::MaximumOf(bits), maximum) << bits;
}

TEST_F(BlackBalance, SlidersAndDefaultsReachTheCameraAndTheRangeFollowsTheDepth) {
  ASSERT_TRUE(pane->has_group(kGroupBlackBalance));
  EXPECT_EQ(pane->group_dialog(kGroupBlackBalance), rgb);
  for (int id : {kIdRedSlider, kIdGreenSlider, kIdBlueSlider, kIdBlackBalance, kIdBbDefaults}) {
    EXPECT_TRUE(rgb->item(id)->isEnabled()) << id;
  }
  EXPECT_FALSE(mono->item(kIdGreenSlider)->isEnabled());
  EXPECT_EQ(slider(rgb, kIdRedSlider)->maximum(), 255);

  // setValue emits the same signal as a drag, which is what sends the value on. Green is left
  // untouched and must still read 0 between 12 and 30, so moving one slider must not disturb the
  // other channels.
  slider(rgb, kIdRedSlider)->setValue(12);
  slider(rgb, kIdBlueSlider)->setValue(30);
  EXPECT_EQ(levels(), (std::array<std::uint16_t, 3>{12, 0, 30}));
  EXPECT_EQ(text(rgb, kIdBlueText), QStringLiteral("30"));

  static_cast<QPushButton*>(rgb->item(kIdBbDefaults))->click();
  EXPECT_EQ(levels(), (std::array<std::uint16_t, 3>{0, 0, 0}));
  EXPECT_EQ(text(rgb, kIdRedText), QStringLiteral("0"));

  // A deep raw output widens the range once the depth change is told.
  const int deepest = sim->cam->get_MaxBitDepth();
  // The option goes straight to the SDK, so the pane cannot notice it by itself. A camera without
  // a deeper output, or one that refuses the option, skips these checks.
  if (deepest > 8 && sim->cam->put_Option(kOptionBitDepth, 1) >= 0) {
    pane->NotifyFormatChanged();
    EXPECT_EQ(slider(rgb, kIdGreenSlider)->maximum(), CCameraAbbBaseDlg::MaximumOf(deepest));
    EXPECT_EQ(slider(mono, kIdGreenSlider)->maximum(), 255) << "the grey variant does not follow a colour camera";
  }
}

TEST_F(BlackBalance, OnePushMeasuresTheDarkLevelAndShowsIt) {
  // The lambda has to stay free of captures to convert to the SDK's C callback, so the counter
  // travels through the context pointer.
  std::atomic<int> frames{0};
  ASSERT_EQ(Quilmar_StartPushModeV2(
                sim->cam,
                [](const void*, const QuilmarFrameInfoV2*, int32_t, void* c) { ++*static_cast<std::atomic<int>*>(c); },
                &frames),
            S_OK);
  // One clock covers both waits. If the frames take the full 15 s, about 5 s remain for the
  // measurement, since the second limit is 20 s from this start.
  QElapsedTimer t;
  t.start();
  while (frames < 2 && t.elapsed() < 15000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The result arrives later, through the event loop, so the test pumps events until the green
  // label leaves "0". A measurement that gives 0 runs into the time limit and fails the check on
  // l[1].
  static_cast<QPushButton*>(rgb->item(kIdBlackBalance))->click();
  while (text(rgb, kIdGreenText) == QStringLiteral("0") && t.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  const auto l = levels();
  EXPECT_GT(l[1], 0) << "nothing measured";
  EXPECT_EQ(text(rgb, kIdGreenText), QString::number(l[1]));
  EXPECT_EQ(slider(rgb, kIdRedSlider)->value(), l[0]);
}

TEST_F(BlackBalance, AGreyCameraTakesOneOffsetAsThreeEqualOnes) {
  // Only the copy gets the mono flag; the simulated camera itself stays the colour model and still
  // stores three offsets.
  QuilmarModelInfoV2 grey = sim->model;
  grey.flag |= kCapMono;
  pane->OnCameraChanged(kBbHandle, sim->cam, kKindNative, 0, &grey);
  EXPECT_EQ(pane->group_dialog(kGroupBlackBalance), mono);
  EXPECT_FALSE(rgb->item(kIdRedSlider)->isEnabled());
  ASSERT_TRUE(mono->item(kIdGreenSlider)->isEnabled());
  // The grey variant uses the green ids for its single slider, so one move to 9 must come back as
  // {9, 9, 9}.
  slider(mono, kIdGreenSlider)->setValue(9);
  EXPECT_EQ(levels(), (std::array<std::uint16_t, 3>{9, 9, 9}));
  EXPECT_EQ(text(mono, kIdGreenText), QStringLiteral("9"));
}

}  // namespace

// ---- colour adjustment ----------------------------------------------------------------------------

namespace {

TEST_F(BlackBalance, ColourAdjustmentWritesEveryPropertyAndDefaultsRestoreThem) {
  CCameraHSBNtvDlg* d = pane->color_adjust_group();
  ASSERT_TRUE(pane->has_group(kGroupColorAdjust));
  // Each row ties a slider and its label to the SDK getter for the same property, held as a member
  // pointer so one loop can serve all five.
  struct Case {
    int slider, text, value;
    HRESULT (IQuilmar::*get)(int32_t*);
    const char* shown;
  } cases[] = {
      {kIdHueSlider, kIdHueText, -40, &IQuilmar::get_Hue, "-40"},
      {kIdSatSlider, kIdSatText, 200, &IQuilmar::get_Saturation, "200"},
      {kIdBrightSlider, kIdBrightText, 20, &IQuilmar::get_Brightness, "20"},
      {kIdContrastSlider, kIdContrastText, -30, &IQuilmar::get_Contrast, "-30"},
      {kIdGammaSlider, kIdGammaText, 150, &IQuilmar::get_Gamma, "1.50"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d->item(c.slider)->isEnabled()) << c.slider;
    slider(d, c.slider)->setValue(c.value);
    std::int32_t v = 0;
    ASSERT_GE((sim->cam->*c.get)(&v), 0) << c.slider;
    EXPECT_EQ(v, c.value) << c.slider;
    EXPECT_EQ(text(d, c.text), QString::fromLatin1(c.shown));
  }
  static_cast<QPushButton*>(d->item(kIdHsbDefaults))->click();
  // Both start at 0, which is neither expected default, so a read that fails cannot pass for a
  // restored value.
  std::int32_t sat = 0, gamma = 0;
  sim->cam->get_Saturation(&sat);
  sim->cam->get_Gamma(&gamma);
  EXPECT_EQ(sat, 128);
  EXPECT_EQ(gamma, 100);
  EXPECT_EQ(text(d, kIdGammaText), QStringLiteral("1.00"));

  // A grey camera: only contrast and gamma.
  QuilmarModelInfoV2 grey = sim->model;
  grey.flag |= kCapMono;
  pane->OnCameraChanged(kBbHandle, sim->cam, kKindNative, 0, &grey);
  EXPECT_FALSE(d->item(kIdHueSlider)->isEnabled());
  EXPECT_FALSE(d->item(kIdSatSlider)->isEnabled());
  EXPECT_TRUE(d->item(kIdGammaSlider)->isEnabled());
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_FALSE(d->item(kIdHsbDefaults)->isEnabled());
}

}  // namespace

namespace {

TEST_F(BlackBalance, PowerFrequencyChoicesReachTheCamera) {
  CCameraLsNtvDlg* d = pane->power_group();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(pane->has_group(kGroupPower));
  const std::pair<int, std::int32_t> rows[] = {{kIdHz50, kHz50}, {kIdHz60, kHz60}, {kIdHzDc, kHzDc}};
  for (auto [id, hz] : rows) {
    auto* b = static_cast<QAbstractButton*>(d->item(id));
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
    std::int32_t now = -1;
    ASSERT_EQ(sim->cam->get_HZ(&now), S_OK);
    EXPECT_EQ(now, hz) << id;
    // After each click the whole row is checked, so exactly the chosen button may be marked and
    // the two others must have let go.
    for (auto [other, unused] : rows)
      EXPECT_EQ(static_cast<QAbstractButton*>(d->item(other))->isChecked(), other == id);
  }
  // The loop ended on kIdHzDc, which is why that mark is the one expected to survive the camera's
  // departure.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_FALSE(d->item(kIdHz50)->isEnabled());
  EXPECT_TRUE(static_cast<QAbstractButton*>(d->item(kIdHzDc))->isChecked()) << "the marks stay";
}

}  // namespace
