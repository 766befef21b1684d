// The live histogram group: the graph shows the SDK's histogram of the running stream of a simulated
// raw camera, a folded group gets no frames, and the level
// range follows typing, the channel and the mode lists (native camera and a fake sam device).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/histogram_group.h"
#include "fixtures.h"
#include "platform/ui/translation.h"
#include "platform/usb/protocol_raw.h"
#include "tests/support/sanitizer.h"

using namespace kcam;

namespace {

// Checks the histogram group against a running simulated stream and, in HistogramSam, against a
// fake engine device. The Histogram fixture starts the stream before it attaches the pane, so the
// group meets a camera that already delivers. The tests act through the combo and spin boxes and
// then read the level range back from the camera or the fake's properties. The pane's updates need
// the event loop, which wait_for and pump keep running on the test thread.
constexpr std::uintptr_t kHistHandle = 0x58;
using Quad = std::array<std::uint16_t, 4>;

bool wait_for(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  // The limit is stretched by kSlowdown for slow builds.
  t.start();
  while (!done() && t.elapsed() < ms * ktest::kSlowdown) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a condition that comes true just at the limit still counts.
  return done();
}
// Runs the event loop for a fixed time, for tests that show nothing arrives; wait_for cannot show
// that.
void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

QStringList entries(CCameraBaseDlg* d, int id) {
  auto* c = static_cast<QComboBox*>(d->item(id));
  QStringList l;
  for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
  return l;
}
void choose(CCameraBaseDlg* d, int id, int entry) {
  auto* c = static_cast<QComboBox*>(d->item(id));
  c->setCurrentIndex(entry);
  // Qt emits activated only for a user's choice and not for setCurrentIndex, so it is emitted by
  // hand. It also fires when the same entry is chosen again.
  Q_EMIT c->activated(entry);
}
void type(CCameraBaseDlg* d, int id, int v) { static_cast<QSpinBox*>(d->item(id))->setValue(v); }
int shown(CCameraBaseDlg* d, int id) { return static_cast<QSpinBox*>(d->item(id))->value(); }

// Frames of the stream the test started.
std::atomic<int> frames{0};
void on_frame(const void*, const QuilmarFrameInfoV2*, int32_t, void*) { ++frames; }

class Histogram : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::raw::kVxd404Pid);
    ASSERT_NE(sim->cam, nullptr);
    // The counter is global, so the count of an earlier test would satisfy the wait below at once.
    frames = 0;
    // A steady picture: automatic exposure would change the histogram from frame to frame.
    sim->cam->put_AutoExpoEnable(0);
    ASSERT_EQ(Quilmar_StartPushModeV2(sim->cam, on_frame, nullptr), S_OK);
    ASSERT_TRUE(wait_for([&] { return frames > 1; }));
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 1200);
    pane->show();
    pane->OnCameraChanged(kHistHandle, sim->cam, kKindNative, 0, &sim->model);
    d = pane->histogram_group();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(pane->has_group(kGroupHistogram));
  }
  void TearDown() override {
    // The pane goes while the camera is still open, since it works on the handle that sim closes.
    pane.reset();
    if (sim && sim->cam) sim->cam->Stop();
    sim.reset();
  }
  // The arrays are indexed by channel: blue, green, red, then grey.
  void Levels(Quad lo, Quad hi) { ASSERT_GE(sim->cam->put_LevelRange(lo.data(), hi.data()), 0); }
  std::pair<Quad, Quad> Levels() {
    Quad lo{}, hi{};
    sim->cam->get_LevelRange(lo.data(), hi.data());
    return {lo, hi};
  }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  CCameraHistogramDlg* d = nullptr;
};

TEST_F(Histogram, TheGraphShowsTheSdksHistogramOnlyWhileUnfolded) {
  // Folded (as after every layout): the camera sends nothing.
  ASSERT_TRUE(pane->IsGroupCollapsed(kGroupHistogram));
  // Lets frames already on their way arrive before the count is taken; only the second, longer
  // pause is the test.
  pump(300);
  const auto folded = d->frames_in();
  pump(500);
  EXPECT_EQ(d->frames_in(), folded) << "a folded group gets frames";

  pane->SetGroupCollapsed(kGroupHistogram, false);
  ASSERT_TRUE(wait_for([&] { return d->frames_shown() > 3; })) << "no histogram came";
  pane->SetGroupCollapsed(kGroupHistogram, true);
  pump(300);
  const auto after = d->frames_in();
  pump(500);
  EXPECT_EQ(d->frames_in(), after) << "folding did not stop the histogram";

  // The scene moves sideways only, so its histogram stays from frame to frame: the graph's bins
  // match the SDK's histogram of a later frame, asked for by the test itself.
  struct Asked {
    std::mutex m;
    CHistogramGraph::Bins bins{};
    std::atomic<bool> done{false};
  } asked;
  ASSERT_GE(sim->cam->GetHistogram(
                [](const float* l, const float* r, const float* g, const float* b, void* ctx) {
                  auto* a = static_cast<Asked*>(ctx);
                  std::lock_guard lock(a->m);
                  // The order matches that of the graph's bins, because the comparison below goes
                  // index by index.
                  const float* src[4] = {l, r, g, b};
                  for (int k = 0; k < 4; ++k) std::copy_n(src[k], 256, a->bins[k].begin());
                  // Set after the copy, so a test that sees it finds all four channels filled.
                  a->done = true;
                },
                &asked),
            0);
  ASSERT_TRUE(wait_for([&] { return asked.done.load(); }));
  // The callback holds the address of the local asked, so it is withdrawn before the function
  // ends.
  sim->cam->GetHistogram(nullptr, nullptr);
  // The group has been folded since the check above, so these are the last bins it showed.
  const CHistogramGraph::Bins& bins = d->graph()->bins();
  std::lock_guard l(asked.m);
  for (int a = 0; a < 4; ++a) {
    double l1 = 0, total = 0;
    // Sums the absolute differences over the bins. Each histogram totals 1, so 4% of the pixels in
    // another bin counts twice, as 0.08, and passes, while 6% gives 0.12 and fails.
    for (int i = 0; i < 256; ++i) l1 += std::abs(bins[a][i] - asked.bins[a][i]), total += bins[a][i];
    EXPECT_NEAR(total, 1.0, 0.01) << a;
    EXPECT_LT(l1, 0.1) << a;
  }
}
TEST_F(Histogram, ChannelsFollowTheColourMode) {
  const QStringList colour = {ui::translated_text(u"ids_blue"), ui::translated_text(u"ids_green"),
                              ui::translated_text(u"ids_red"), ui::translated_text(u"ids_rgb")};
  EXPECT_EQ(entries(d, kIdHistChannel), colour);
  EXPECT_EQ(static_cast<QComboBox*>(d->item(kIdHistChannel))->currentIndex(), 3);
  EXPECT_EQ(entries(d, kIdHistMode).size(), 3) << "no continuous mode without the capability";
  ASSERT_GE(sim->cam->put_Chrome(1), 0);
  // The mode was changed on the camera and not in the pane, so the list follows only once the pane
  // has heard of it.
  ASSERT_TRUE(wait_for([&] { return entries(d, kIdHistChannel).size() == 1; }, 5000));
  EXPECT_EQ(entries(d, kIdHistChannel), QStringList{ui::translated_text(u"ids_gray")});
  EXPECT_EQ(d->graph()->channel(), kChannelGrey);
  sim->cam->put_Chrome(0);
  ASSERT_TRUE(wait_for([&] { return entries(d, kIdHistChannel).size() == 4; }, 5000));

  QuilmarModelInfoV2 modes = sim->model;
  // Works on a copy of the model, so the same open camera can be attached again with one more
  // capability.
  modes.flag |= kCapLevelModes;
  pane->OnCameraChanged(kHistHandle, sim->cam, kKindNative, 0, &modes);
  EXPECT_EQ(entries(d, kIdHistMode).last(), ui::translated_text(u"ids_cont"));
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  for (int id : {kIdHistLow, kIdHistHigh, kIdHistChannel, kIdHistMode, kIdHistScale})
    EXPECT_FALSE(d->item(id)->isEnabled()) << id;
}

TEST_F(Histogram, TypedLevelsManualModeAndDisabled) {
  // One channel: a low above its high swaps the two.
  Levels({0, 0, 100, 0}, {255, 255, 150, 255});
  // The range was set on the camera directly; choosing the channel makes the group show it.
  choose(d, kIdHistChannel, kChannelRed);
  EXPECT_EQ(shown(d, kIdHistHigh), 150);
  type(d, kIdHistLow, 200);
  auto [lo, hi] = Levels();
  EXPECT_EQ(lo[kChannelRed], 150);
  EXPECT_EQ(hi[kChannelRed], 200);
  // The box that was typed into follows the swap too: it shows 150 and no longer 200.
  EXPECT_EQ(shown(d, kIdHistLow), 150);

  // The three colours: Manual makes them one range, the outermost of the three.
  Levels({10, 20, 30, 5}, {200, 210, 220, 250});
  choose(d, kIdHistMode, kLevelEntryManual);
  // The lows 10, 20 and 30 become 10 and the highs 200, 210 and 220 become 220, although red is
  // the chosen channel. Grey keeps 5 and 250.
  std::tie(lo, hi) = Levels();
  EXPECT_EQ(lo, (Quad{10, 10, 10, 5}));
  EXPECT_EQ(hi, (Quad{220, 220, 220, 250}));
  EXPECT_TRUE(d->item(kIdHistLow)->isEnabled());
  EXPECT_TRUE(d->graph()->levels_editable());

  // RGB: a typed high keeps the colours' low.
  choose(d, kIdHistChannel, 3);
  type(d, kIdHistHigh, 180);
  std::tie(lo, hi) = Levels();
  EXPECT_EQ(lo, (Quad{10, 10, 10, 5}));
  EXPECT_EQ(hi, (Quad{180, 180, 180, 250}));

  // Disabled: the full range, nothing to edit.
  choose(d, kIdHistMode, kLevelEntryDisabled);
  std::tie(lo, hi) = Levels();
  // Grey is reset here as well, whereas Manual left it alone.
  EXPECT_EQ(lo, (Quad{0, 0, 0, 0}));
  EXPECT_EQ(hi, (Quad{255, 255, 255, 255}));
  EXPECT_FALSE(d->item(kIdHistLow)->isEnabled());
  EXPECT_FALSE(d->graph()->levels_editable());
}

TEST(HistogramSam, LevelsTravelPackedAndOnceRunsEveryTime) {
  auto& f = device_factories();
  // A copy, put back at the end once the inner block has destroyed the pane and its fake device.
  const DeviceFactories saved = f;
  ktest::FakeEngine* engine = nullptr;
  f.engine = [&](std::uintptr_t) {
    auto p = std::make_unique<ktest::FakeEngine>();
    engine = p.get();
    // The fake refuses numbers it does not hold, so all three level properties have to exist.
    for (int n : {prop::kSamLevelAuto, prop::kSamLevelLow, prop::kSamLevelHigh}) p->props[{kFamSam, n}] = {};
    p->props[{kFamSam, prop::kSamLevelLow}].value = 0x05302010;  // blue 16, green 32, red 48, grey 5
    p->props[{kFamSam, prop::kSamLevelHigh}].value = -1;         // all 255
    return p;
  };
  f.uvc = [](std::uintptr_t) { return std::unique_ptr<SovrakControls>(); };
  f.fields = [](std::uintptr_t) { return std::unique_ptr<FieldCorrection>(); };
  {
    CCameraPane pane(nullptr);
    pane.OnCameraChanged(kHistHandle, nullptr, kKindEngineDevice, kFamSam, nullptr);
    ASSERT_TRUE(pane.has_group(kGroupHistogram));
    CCameraHistogramDlg* d = pane.histogram_group();
    // The least of 16, 32 and 48; grey's 5 is lower but is not one of the colours.
    EXPECT_EQ(shown(d, kIdHistLow), 16) << "RGB shows the lowest of the colours";
    choose(d, kIdHistChannel, kChannelGreen);
    type(d, kIdHistLow, 40);
    // Typing 40, which is 0x28, replaces only green's byte, the second lowest: 0x2010 becomes
    // 0x2810 and red and grey stay.
    EXPECT_EQ((engine->props[{kFamSam, prop::kSamLevelLow}].value), 0x05302810);
    engine->puts.clear();
    choose(d, kIdHistMode, kLevelEntryOnce);
    // The entry is already current, so this second choice changes no index and still has to start
    // another run.
    choose(d, kIdHistMode, kLevelEntryOnce);
    int autos = 0;
    for (auto [n, v] : engine->puts) autos += n == prop::kSamLevelAuto;
    EXPECT_EQ(autos, 2);
    EXPECT_FALSE(d->item(kIdHistHigh)->isEnabled());
  }
  f = saved;
}

}  // namespace
