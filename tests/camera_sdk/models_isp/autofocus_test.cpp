// The focus motor of the simulated VXE505AF through the C API: positions and modes as options, the
// picture softening away from the best focus, the camera's own search finding it, the moved motor
// reported as event 132.
#include <atomic>
#include <cstdlib>

#include "isp_fixture.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/sim_focus.h"

namespace {

using namespace isptest;
namespace isp = kusb::proto::isp;
namespace focus = kusb::proto::focus;

class Autofocus : public IspCamera {
 protected:
  void SetUp() override {
    IspCamera::SetUp();
    ASSERT_NE(open<zorvik::CUsb>(isp::kVxe505AfPid, u"VXE505AF", 2), nullptr);
    cam()->with_model([](kusb::sim::ModelSim& m, kusb::sim::Registers&) { m.focus_motor()->best = kBest; });
  }
  static void on_event(std::uint32_t code, void* ctx) {
    if (code == QUILMAR_EVENT_AFFEEDBACK) static_cast<Autofocus*>(ctx)->moves_++;
  }
  void start() { ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, &Autofocus::on_event, this), S_OK); }
  int32_t option(int32_t o) {
    int32_t v = -1;
    EXPECT_EQ(Quilmar_get_Option(h_, o, &v), S_OK);
    return v;
  }
  // Mean horizontal difference of same-colour neighbours in the delivered picture's green.
  static double sharpness(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = h / 4; y < 3 * h / 4; y += 7)
      for (std::uint32_t x = 0; x + 1 < w; ++x, ++n)
        sum += std::abs(rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 1] -
                        rgb[(static_cast<std::size_t>(y) * w + x + 1) * 3 + 1]);
    return sum / static_cast<double>(n);
  }
  double sharpness_at(int32_t p) {
    EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING1, p), S_OK);
    std::vector<std::uint8_t> rgb;
    const auto frames = pull(8, rgb);  // frames in flight show the old position
    EXPECT_EQ(frames.size(), 8u);
    return frames.empty() ? 0 : sharpness(rgb, frames.back().width, frames.back().height);
  }
  static constexpr std::int32_t kBest = 420;
  std::atomic<int> moves_{0};
};

TEST_F(Autofocus, RangeAndManualPositions) {
  QuilmarAfParam p{};
  ASSERT_EQ(Quilmar_get_AfParam(h_, &p), S_OK);
  EXPECT_EQ(p.imax, focus::kMaxPosition);
  EXPECT_EQ(p.imin, focus::kMinPosition);
  start();
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING1, 300), S_OK);
  EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_SETTING1), 300);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING1, 851), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, 4), E_INVALIDARG);
  EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_SETTING1), 300);
  EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_SETTING2), focus::kModeManual);
  // The autofocus thread sees the move and raises the event.
  for (int i = 0; i < 100 && moves_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(moves_.load(), 0);
  // The picture is sharpest at the best focus and softer the further off.
  const double far = sharpness_at(0), near = sharpness_at(kBest - 60), best = sharpness_at(kBest);
  EXPECT_LT(far, near);
  EXPECT_LT(near, best);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// Automatic focus from either end of the travel, and calibration (which starts at the minimum),
// end near the best focus and say "focused"; calibration leaves the camera in manual mode.
TEST_F(Autofocus, SearchFindsTheBestFocus) {
  start();
  struct Case {
    int32_t from, mode;
  };
  for (const Case c :
       {Case{0, focus::kModeAuto}, Case{focus::kMaxPosition, focus::kModeAuto}, Case{700, focus::kModeCalibrate}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " mode " << c.mode);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, focus::kModeManual), S_OK);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING1, c.from), S_OK);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, c.mode), S_OK);
    EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_AUX_READING), focus::kStateFocusing);
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 200 && option(QUILMAR_OPTION_FOCUS_AUX_READING) != focus::kStateFocused; ++i) pull(1, rgb);
    EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_AUX_READING), focus::kStateFocused);
    EXPECT_NEAR(option(QUILMAR_OPTION_FOCUS_SETTING1), kBest, 2 * kusb::sim::FocusMotor::kStepsPerRadius);
    EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_SETTING2),
              c.mode == focus::kModeAuto ? focus::kModeAuto : focus::kModeManual);
  }
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// Automatic focus follows a scene that moved away from the focus.
TEST_F(Autofocus, AutomaticFocusFollowsTheScene) {
  start();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, focus::kModeAuto), S_OK);
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 200 && option(QUILMAR_OPTION_FOCUS_AUX_READING) != focus::kStateFocused; ++i) pull(1, rgb);
  ASSERT_EQ(option(QUILMAR_OPTION_FOCUS_AUX_READING), focus::kStateFocused);
  cam()->with_model([](kusb::sim::ModelSim& m, kusb::sim::Registers&) { m.focus_motor()->best = 150; });
  for (int i = 0; i < 20 && option(QUILMAR_OPTION_FOCUS_AUX_READING) == focus::kStateFocused; ++i) pull(1, rgb);
  for (int i = 0; i < 200 && option(QUILMAR_OPTION_FOCUS_AUX_READING) != focus::kStateFocused; ++i) pull(1, rgb);
  EXPECT_NEAR(option(QUILMAR_OPTION_FOCUS_SETTING1), 150, 2 * kusb::sim::FocusMotor::kStepsPerRadius);
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

// The full-size picture: its shapes are coarse beside the blur far from the focus, and the search
// still closes on the focus from either end of the travel.
TEST_F(Autofocus, SearchFindsTheFocusOnTheFullSizePicture) {
  Quilmar_Close(h_);
  ASSERT_NE(open<zorvik::CUsb>(isp::kVxe505AfPid, u"VXE505AF", 0), nullptr);
  const std::int32_t best = kusb::sim::FocusMotor{}.best;  // the camera as the program meets it
  start();
  for (const int32_t from : {focus::kMinPosition, focus::kMaxPosition}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, focus::kModeManual), S_OK);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING1, from), S_OK);
    ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FOCUS_SETTING2, focus::kModeAuto), S_OK);
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 200 && option(QUILMAR_OPTION_FOCUS_AUX_READING) != focus::kStateFocused; ++i) pull(1, rgb);
    EXPECT_EQ(option(QUILMAR_OPTION_FOCUS_AUX_READING), focus::kStateFocused);
    EXPECT_NEAR(option(QUILMAR_OPTION_FOCUS_SETTING1), best, 2 * kusb::sim::FocusMotor::kStepsPerRadius);
  }
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

}  // namespace
