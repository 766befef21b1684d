// The live stacking group of the astronomy edition with the image-processing library's stacker: the
// engine's hook (fake here) feeds synthetic frames, the stacked results come back through the
// engine's sink less noisy than a frame, shifted frames are aligned, deep-sky frames without stars
// are reported once, the counts and texts follow start, stop and a camera going.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <cmath>
#include <random>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/live_stack_group.h"
#include "fixtures.h"
#include "kit/color_button.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/base/format.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"
#include "platform/usb/protocol_raw.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kStackHandle = 0x5B;
constexpr int W = 64, H = 48, kStride = (W * 3 + 3) / 4 * 4;

// A frame of a flat grey 100 with a bright 8 x 8 square at (x0, y0) and noise of the given spread.
std::vector<std::uint8_t> frame(int x0, int y0, double noise, std::mt19937& rng) {
  std::normal_distribution<double> n(0, noise);
  std::vector<std::uint8_t> f(std::size_t(kStride) * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool square = x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8;
      for (int c = 0; c < 3; ++c)
        f[std::size_t(y) * kStride + x * 3 + c] =
            std::uint8_t(std::clamp((square ? 220.0 : 100.0) + n(rng), 0.0, 255.0));
    }
  return f;
}

// What the engine's sink was given: the last picture (bottom-up) and how many.
struct Sink {
  std::vector<std::uint8_t> last;
  int pictures = 0;
  static void take(void* ctx, const void* pixels, int width, int height) {
    auto* s = static_cast<Sink*>(ctx);
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    s->last.assign(p, p + std::size_t((width * 3 + 3) / 4 * 4) * height);
    ++s->pictures;
  }
  // Sample of the picture at (x, y from the top).
  int at(int x, int y) const { return last[std::size_t(H - 1 - y) * kStride + x * 3 + 1]; }
  double spread_of_flat() const {
    double s = 0, q = 0;
    int n = 0;
    for (int y = 30; y < H; ++y)
      for (int x = 30; x < W; ++x, ++n) s += at(x, y), q += at(x, y) * at(x, y);
    return std::sqrt(std::max(0.0, q / n - (s / n) * (s / n)));
  }
};

class LiveStack : public ::testing::Test {
 protected:
  void SetUp() override {
    kapp::IsAstronomyEdition = true;
    for (const char16_t* v : {u"Number", u"Mode", u"Type", u"Align"})
      kbase::SettingsStore::instance().WriteProfileInt(u"LiveStack", v, v == std::u16string_view(u"Number") ? 10 : 0);
    saved = device_factories();
    device_factories().stack_hook = [this](std::uintptr_t, CorvaneStackHook h, void* ctx, CorvaneStackSink* s) {
      hook = h, context = ctx;
      ++hook_calls;
      if (s) *s = {&Sink::take, &sink};
      return 0;
    };
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::raw::kVxd404Pid);
    ASSERT_NE(sim->cam, nullptr);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->OnCameraChanged(kStackHandle, sim->cam, kKindNative, 0, &sim->model);
    d = pane->live_stack_group();
    ASSERT_NE(d, nullptr);
    before = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink(before);
    pane.reset();
    sim.reset();
    device_factories() = saved;
    kapp::IsAstronomyEdition = false;
  }
  // x0 < 0: no square, a flat sky.
  void Feed(int frames, int dx, double noise, int x0 = 10) {
    std::mt19937 rng(7);
    for (int i = 0; i < frames; ++i) {
      auto f = frame(x0 + dx * i, 10, noise, rng);
      ASSERT_NE(hook, nullptr);
      hook(context, reinterpret_cast<std::intptr_t>(f.data()), W, H);
    }
    // The stacker works on its own thread: every frame handed over is stacked and reported.
    trevo_livestack_flush(d->stacker());
    QApplication::processEvents();
  }
  void Click(int id) { static_cast<QAbstractButton*>(d->item(id))->click(); }
  QString Text(int id) { return static_cast<QLabel*>(d->item(id))->text(); }
  DeviceFactories saved;
  CorvaneStackHook hook = nullptr;
  void* context = nullptr;
  int hook_calls = 0;
  Sink sink;
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  CCameraLiveStackDlg* d = nullptr;
  std::vector<ui::MessageBoxRequest> boxes;
  ui::MessageBoxSink before;
};

TEST_F(LiveStack, AveragedFramesComeBackThroughTheEngineLessNoisy) {
  ASSERT_TRUE(pane->has_group(kGroupLiveStack));
  Click(kIdStackAverage);
  Click(kIdStackEnable);
  ASSERT_TRUE(d->running());
  EXPECT_FALSE(d->item(kIdStackAverage)->isEnabled()) << "the mode waits for the next start";
  EXPECT_FALSE(d->item(kIdStackNumber)->isEnabled());
  EXPECT_TRUE(d->item(kIdStackAlign)->isEnabled());
  Feed(20, 0, 12.0);
  EXPECT_EQ(d->input_count(), 20u);
  EXPECT_EQ(d->output_count(), 20u);
  EXPECT_EQ(sink.pictures, 20);
  EXPECT_LT(sink.spread_of_flat(), 12.0 / 2) << "the stack is no quieter than a frame";
  EXPECT_NEAR(sink.at(13, 13), 220, 8);
  EXPECT_EQ(Text(kIdStackStatus), ui::translated_text(u"ids_livestacknormal"));
  EXPECT_EQ(d->status_posts(), 1) << "the same status told again";
  d->ShowCounts();
  EXPECT_EQ(Text(kIdStackInput), QStringLiteral("20"));

  // Stop: the hook goes, the counts and texts are cleared.
  const int calls = hook_calls;
  Click(kIdStackEnable);
  EXPECT_FALSE(d->running());
  EXPECT_EQ(hook_calls, calls + 1);
  EXPECT_EQ(hook, nullptr);
  EXPECT_EQ(d->input_count(), 0u);
  EXPECT_TRUE(Text(kIdStackStatus).isEmpty());
  EXPECT_TRUE(d->item(kIdStackAverage)->isEnabled());
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"LiveStack", u"Mode", -1), 1);
}

TEST_F(LiveStack, ShiftedFramesAreAlignedAndAdditiveSums) {
  std::vector<std::uint8_t> aligned, blurred;
  Click(kIdStackAverage);
  for (bool align : {true, false}) {
    if (static_cast<QAbstractButton*>(d->item(kIdStackAlign))->isChecked() != align) Click(kIdStackAlign);
    Click(kIdStackEnable);
    Feed(8, 2, 2.0);
    Click(kIdStackEnable);
    (align ? aligned : blurred) = sink.last;
  }
  sink.last = aligned;
  EXPECT_NEAR(sink.at(12, 12), 220, 12) << "the square stays where the first frame had it";
  sink.last = blurred;
  EXPECT_LT(sink.at(12, 12), 200) << "unaligned, the moving square smears";

  // Additive: four frames of 100 sum past white.
  Click(kIdStackAdditive);
  Click(kIdStackEnable);
  Feed(4, 0, 1.0);
  EXPECT_EQ(sink.at(40, 40), 255);
  Click(kIdStackEnable);
}

TEST_F(LiveStack, DeepSkyFramesWithoutStarsAreToldOnce) {
  Click(kIdStackDeepSky);
  Click(kIdStackEnable);
  Feed(5, 0, 1.0, -100);
  EXPECT_EQ(d->input_count(), 5u);
  EXPECT_EQ(d->output_count(), 0u);
  EXPECT_EQ(d->status_posts(), 1);
  EXPECT_EQ(Text(kIdStackStatus), ui::translated_text(u"ids_livestacknostars"));
}

TEST_F(LiveStack, CountsOutsideTheRangeAreRefusedAndTheCameraGoingStops) {
  kbase::SettingsStore::instance().WriteProfileInt(u"LiveStack", u"Number", 150);
  {
    CCameraLiveStackDlg fresh(&pane->camera());
    fresh.InitDialogLayout();
    EXPECT_EQ(static_cast<QLineEdit*>(fresh.item(kIdStackNumber))->text(), QStringLiteral("99"));
  }
  Click(kIdStackEnable);
  auto* number = static_cast<QLineEdit*>(d->item(kIdStackNumber));
  number->setText(QStringLiteral("0"));
  // The edit's message (1174) makes the group take the count.
  ui::SendMessage(static_cast<ui::Window*>(d)->hwnd(), kapp::msg::kFocusEditCommit);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon(), ui::Icon::warning);
  const std::u16string expected = kbase::format(ui::translated_text(u"ids_intminmax").toStdU16String().c_str(), 1, 99);
  EXPECT_EQ(boxes[0].text, QString::fromStdU16String(expected));
  EXPECT_TRUE(d->running()) << "a refused count keeps the stack running";

  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_FALSE(d->running());
  EXPECT_FALSE(static_cast<QAbstractButton*>(d->item(kIdStackEnable))->isChecked());
  EXPECT_FALSE(d->item(kIdStackEnable)->isEnabled());
}

// The frame-count edit tells the window that holds it, through windowless widgets between, on
// Return (which it keeps) and on losing the focus; other keys only edit.
TEST(FocusEdit, ReturnAndLeavingPostItsMessageToTheWindowThatHoldsIt) {
  struct Holder : QWidget, ui::Window {
    Holder() : ui::Window(this) {}
    std::vector<std::uint32_t> got;
    ui::LRESULT window_proc(ui::Message& m) override {
      got.push_back(m.id);
      return ui::Window::window_proc(m);
    }
  } holder;
  auto* edit = new kapp::CFocusEdit(new QWidget(&holder));
  QKeyEvent digit(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
  QApplication::sendEvent(edit, &digit);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &out);
  EXPECT_TRUE(holder.got.empty()) << "posted, not sent";
  QApplication::processEvents();
  EXPECT_EQ(edit->text(), QStringLiteral("7"));
  EXPECT_EQ(holder.got, (std::vector<std::uint32_t>{kapp::msg::kFocusEditCommit, kapp::msg::kFocusEditCommit}));
}

}  // namespace
