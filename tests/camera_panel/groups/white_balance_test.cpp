// The white balance groups against simulated colour and grey cameras opened in this process: the
// sliders and Defaults reach the camera, the one-push balance takes a colour cast out of the live
// picture, and a grey camera is left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <memory>
#include <mutex>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/white_balance_groups.h"
#include "fixtures.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_ccd.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/protocol_raw.h"
#include "tests/support/wait.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kWbHandle = 0x52;

template <class T>
T* control(CCameraBaseDlg* d, int id) {
  return static_cast<T*>(d->item(id));
}
QString text(CCameraBaseDlg* d, int id) { return control<QLabel>(d, id)->text(); }

// The channel means of the live picture (BGR), measured on the SDK's thread.
struct Means {
  std::mutex m;
  double b = 0, g = 0, r = 0;
  std::atomic<int> frames{0};
};
void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  if (!data) return;
  auto* means = static_cast<Means*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t pitch = (info->width * 3 + 3) / 4 * 4;
  double s[3] = {0, 0, 0};
  std::size_t n = 0;
  for (std::uint32_t y = info->height / 4; y < info->height * 3 / 4; y += 4)
    for (std::uint32_t x = info->width / 4; x < info->width * 3 / 4; x += 4, ++n)
      for (int c = 0; c < 3; ++c) s[c] += p[y * pitch + x * 3 + c];
  std::lock_guard l(means->m);
  means->b = s[0] / n, means->g = s[1] / n, means->r = s[2] / n;
  ++means->frames;
}

using ktest::wait_for;

class WhiteBalance : public ::testing::Test {
 protected:
  void Open(std::uint16_t pid, char16_t prefix = 0) {
    sim = std::make_unique<ktest::SimCamera>(pid, prefix);
    ASSERT_NE(sim->cam, nullptr);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 900);
    pane->show();
    pane->OnCameraChanged(kWbHandle, sim->cam, kKindNative, 0, &sim->model);
  }
  void TearDown() override {
    if (sim && sim->cam) sim->cam->Stop();
    pane.reset();
    sim.reset();
  }
  // The push callback's target outlives the test body: the camera stops in TearDown.
  Means means;
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
};

TEST_F(WhiteBalance, SlidersAndDefaultsReachTheCamera) {
  Open(kusb::proto::isp::kVxa101Pid);
  CCameraWBNtvTemptintDlg* d = pane->temptint_group();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(pane->has_group(kGroupWhiteBalance));
  for (int id : {kIdTempSlider, kIdTintSlider, kIdWhiteBalance, kIdWbDefaults})
    EXPECT_TRUE(d->item(id)->isEnabled()) << id;
  auto* temp = control<QSlider>(d, kIdTempSlider);
  auto* tint = control<QSlider>(d, kIdTintSlider);
  EXPECT_EQ(temp->minimum(), kTempMin);
  EXPECT_EQ(temp->maximum(), kTempMax);
  EXPECT_EQ(tint->minimum(), kTintMin);
  EXPECT_EQ(tint->maximum(), kTintMax);

  // A move writes both values and shows the one moved; the camera holds them.
  temp->triggerAction(QAbstractSlider::SliderPageStepAdd);
  tint->setValue(1500);
  std::int32_t t = 0, n = 0;
  ASSERT_GE(sim->cam->get_TempTint(&t, &n), 0);
  EXPECT_EQ(t, temp->value());
  EXPECT_EQ(n, 1500);
  EXPECT_EQ(text(d, kIdTempText), QString::number(t));
  EXPECT_EQ(text(d, kIdTintText), QStringLiteral("1500"));

  // Values set elsewhere show on the next read.
  sim->cam->put_TempTint(4000, 800);
  d->ReadValues(0);
  EXPECT_EQ(temp->value(), 4000);
  EXPECT_EQ(text(d, kIdTintText), QStringLiteral("800"));

  control<QPushButton>(d, kIdWbDefaults)->click();
  ASSERT_GE(sim->cam->get_TempTint(&t, &n), 0);
  EXPECT_EQ(t, kTempDefault);
  EXPECT_EQ(n, kTintDefault);
  EXPECT_EQ(text(d, kIdTempText), QStringLiteral("6503"));
  EXPECT_EQ(text(d, kIdTintText), QStringLiteral("1000"));

  // No camera: everything off; Defaults shows the neutral values without a camera to write to.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdTempSlider, kIdTintSlider, kIdWhiteBalance, kIdWbDefaults})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
  d->OnDefaults();
  EXPECT_EQ(temp->value(), kTempDefault);
}

TEST_F(WhiteBalance, OnePushTakesTheColourCastOutOfTheLivePicture) {
  Open(kusb::proto::raw::kVxd404Pid);
  CCameraWBNtvTemptintDlg* d = pane->temptint_group();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(Quilmar_StartPushModeV2(sim->cam, on_frame, &means), S_OK);
  // The simulated scene is warm; a cold setting on top makes the cast plain.
  control<QSlider>(d, kIdTempSlider)->setValue(3000);
  control<QSlider>(d, kIdTintSlider)->setValue(1600);
  auto spread = [&] {
    std::lock_guard l(means.m);
    return std::max({means.r, means.g, means.b}) / std::max(1.0, std::min({means.r, means.g, means.b}));
  };
  const int seen = means.frames;
  ASSERT_TRUE(wait_for([&] { return means.frames > seen + 3; }));
  const double cast = spread();
  ASSERT_GT(cast, 1.10) << "the cast did not show";

  control<QPushButton>(d, kIdWhiteBalance)->click();
  // The measured values arrive on the group's thread and show in the sliders.
  ASSERT_TRUE(wait_for([&] { return control<QSlider>(d, kIdTempSlider)->value() != 3000; }));
  std::int32_t t = 0, n = 0;
  ASSERT_GE(sim->cam->get_TempTint(&t, &n), 0);
  EXPECT_EQ(control<QSlider>(d, kIdTempSlider)->value(), t);
  EXPECT_EQ(text(d, kIdTintText), QString::number(n));
  const int after = means.frames;
  ASSERT_TRUE(wait_for([&] { return means.frames > after + 3; }));
  EXPECT_LT(spread(), 1.05) << "cast " << cast;
}

TEST_F(WhiteBalance, TheVxh808sDefaultWhiteBalanceShowsANeutralPicture) {
  Open(kusb::proto::kVxh808Pid);
  // The model's default white balance, whatever an earlier case of this process left.
  ASSERT_GE(sim->cam->put_TempTint(kTempDefault, kTintDefault), 0);
  ASSERT_EQ(Quilmar_StartPushModeV2(sim->cam, on_frame, &means), S_OK);
  ASSERT_TRUE(wait_for([&] { return means.frames > 6; }));
  // The camera's default white balance, nothing pressed: no channel stands out.
  std::lock_guard l(means.m);
  EXPECT_LT(std::max({means.r, means.g, means.b}) / std::max(1.0, std::min({means.r, means.g, means.b})), 1.07)
      << "r " << means.r << " g " << means.g << " b " << means.b;
}

TEST_F(WhiteBalance, AGroupGoneBeforeTheMeasurementEndsIsLeftAlone) {
  Open(kusb::proto::isp::kVxa101Pid);
  ASSERT_EQ(Quilmar_StartPushModeV2(sim->cam, on_frame, &means), S_OK);
  ASSERT_TRUE(wait_for([&] { return means.frames > 1; }));
  control<QPushButton>(pane->temptint_group(), kIdWhiteBalance)->click();
  pane.reset();
  const int seen = means.frames;
  wait_for([&] { return means.frames > seen + 5; }, 5000);
  QApplication::processEvents();
  SUCCEED();
}

TEST_F(WhiteBalance, AGreyCameraHasNoWhiteBalance) {
  Open(kusb::proto::isp::kVxa101Pid);
  // The same camera described as a grey one.
  QuilmarModelInfoV2 grey = sim->model;
  grey.flag |= kCapMono;
  pane->OnCameraChanged(kWbHandle, sim->cam, kKindNative, 0, &grey);
  ASSERT_FALSE(pane->camera().colour());
  EXPECT_FALSE(pane->has_group(kGroupWhiteBalance));
  CCameraWBNtvTemptintDlg* d = pane->temptint_group();
  for (int id : {kIdTempSlider, kIdTintSlider, kIdWhiteBalance, kIdWbDefaults})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

// The three-gain group against the group's own dialog (the pane makes one of the two per start).
TEST_F(WhiteBalance, ThreeGainsWriteAndDefaultsReturnToNeutral) {
  Open(kusb::proto::raw::kVxd404Pid, u'@');
  CCameraWBNtvRgbgainDlg d(&pane->camera());
  d.InitDialogLayout();
  std::int32_t g[3] = {0, 0, 0};
  ASSERT_GE(sim->cam->get_WhiteBalanceGain(g), 0);
  for (int id : {kIdRedSlider, kIdGreenSlider, kIdBlueSlider, kIdWhiteBalance, kIdGainDefaults})
    EXPECT_TRUE(d.item(id)->isEnabled()) << id;
  control<QSlider>(&d, kIdRedSlider)->setValue(40);
  control<QSlider>(&d, kIdBlueSlider)->setValue(-30);
  ASSERT_GE(sim->cam->get_WhiteBalanceGain(g), 0);
  EXPECT_EQ(g[0], 40);
  EXPECT_EQ(g[2], -30);
  EXPECT_EQ(text(&d, kIdRedText), QStringLiteral("40"));
  control<QPushButton>(&d, kIdGainDefaults)->click();
  ASSERT_GE(sim->cam->get_WhiteBalanceGain(g), 0);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[2], 0);
  EXPECT_EQ(text(&d, kIdBlueText), QStringLiteral("0"));
}

}  // namespace
