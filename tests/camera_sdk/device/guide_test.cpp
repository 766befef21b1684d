// Guide pulses through an open camera and through the stand-alone guide port.
#include <chrono>
#include <thread>
#include <vector>

#include "camera_sdk/core/guide.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "tests/camera_sdk/device/open_camera.h"
#include "tests/support/slowdown.h"

namespace {

namespace proto = kusb::proto;
using kusb::sim::GuidePulse;
using kusb::sim::LogEntry;

using Guide = OpenCamera;

// The duration travels in two parts: value holds whole units of 30 ms and index the milliseconds
// left over, so 95 ms goes out as 3 and 5, and 1000 ms as 33 and 10. The request code is 0x82 plus
// the direction.
TEST_F(Guide, PulseWireFormAndDirectionCodes) {
  struct Case {
    std::uint32_t direction, ms;
    std::uint8_t request;
    std::uint16_t value, index;
  } cases[] = {
      {0, 30, 0x82, 1, 0}, {1, 95, 0x83, 3, 5}, {2, 29, 0x84, 0, 29}, {3, 1000, 0x85, 33, 10}, {4, 0, 0x86, 0, 0},
  };
  for (const auto& c : cases) {
    cam()->clear_log();
    EXPECT_EQ(Quilmar_ST4PlusGuide(h_, c.direction, c.ms), S_OK) << c.direction;
    const auto log = cam()->log();
    // back() on an empty log is undefined, so this has to stop the test. The last entry is
    // compared because the first guide call also brings the camera up.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().request, c.request);
    EXPECT_FALSE(log.back().in);
    EXPECT_EQ(log.back().value, c.value);
    EXPECT_EQ(log.back().index, c.index);
  }
  const std::vector<GuidePulse> want = {{0, 30}, {1, 95}, {2, 29}, {3, 1000}, {4, 0}};
  EXPECT_EQ(cam()->guide_pulses(), want);
}

TEST_F(Guide, ArgumentChecksOfTheCameraOperation) {
  EXPECT_EQ(Quilmar_ST4PlusGuide(h_, 5, 100), E_INVALIDARG);
  // A real direction needs a duration above zero; only the stop code 4 goes through with 0.
  EXPECT_EQ(Quilmar_ST4PlusGuide(h_, 2, 0), E_INVALIDARG);
  EXPECT_TRUE(cam()->guide_pulses().empty());
  // The guide interface checks nothing but the direction, which would otherwise reach other requests.
  auto* st4 = query<IQuilmarST4>(QUILMAR_IID_IQuilmarST4);
  ASSERT_NE(st4, nullptr);
  ASSERT_EQ(Quilmar_ST4PlusGuide(h_, 4, 0), S_OK);  // brings the camera up
  EXPECT_EQ(st4->PlusGuide(1, 0), S_OK);
  EXPECT_EQ(cam()->guide_pulses().back(), (GuidePulse{1, 0}));
  const auto before = cam()->log().size();
  // Counted from 0x82, direction 124 would become request 0xFE. The unchanged log size shows that
  // it is refused before any transfer.
  EXPECT_EQ(st4->PlusGuide(124, 10), E_INVALIDARG);
  EXPECT_EQ(cam()->log().size(), before);
}

TEST_F(Guide, StateRunsForThePulseAndStopEndsIt) {
  EXPECT_EQ(Quilmar_ST4PlusGuideState(h_), S_FALSE);
  auto* st4 = query<IQuilmarST4>(QUILMAR_IID_IQuilmarST4);
  ASSERT_NE(st4, nullptr);
  // A full minute, so that the pulse cannot run out before the stop below ends it.
  ASSERT_EQ(Quilmar_ST4PlusGuide(h_, 0, 60000), S_OK);
  // S_OK is 0 and S_FALSE is 1, so the HRESULT forms and the object's own method, which gives 1
  // during a pulse, use opposite numbers for the same state.
  EXPECT_EQ(Quilmar_ST4PlusGuideState(h_), S_OK);
  EXPECT_EQ(h_->ST4PlusGuideState(), 1);
  EXPECT_EQ(st4->PlusGuideState(), S_OK);
  ASSERT_EQ(Quilmar_ST4PlusGuide(h_, 4, 0), S_OK);
  EXPECT_EQ(h_->ST4PlusGuideState(), 0);
  EXPECT_EQ(st4->PlusGuideState(), S_FALSE);
  // A short pulse ends by itself.
  ASSERT_EQ(Quilmar_ST4PlusGuide(h_, 3, 40), S_OK);
  EXPECT_EQ(h_->ST4PlusGuideState(), 1);
  // Polling up to a deadline lets a pulse that never ends fail the check below instead of hanging
  // the test.
  const auto until = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(5));
  while (h_->ST4PlusGuideState() == 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(h_->ST4PlusGuideState(), 0);
}

TEST_F(Guide, StateIsZeroWhenTheCameraCannotStart) {
  cam()->set_refuse_key(true);
  // A failed start reads as "no pulse" here; only the guide call reports the error itself.
  EXPECT_EQ(h_->ST4PlusGuideState(), 0);
  EXPECT_EQ(Quilmar_ST4PlusGuide(h_, 1, 100), E_ACCESSDENIED);
}

// ---- the stand-alone port ----

struct FakeAdapter : zorvik::GuideAdapter {
  // The port owns the adapter it opens and the tests hold no pointer to it, so the record is
  // static. It outlives each test, which is why SetUp clears it.
  static inline std::vector<std::vector<std::uint8_t>> sent;
  static inline std::uint8_t state = 0;
  static inline int opened = 0;
  bool SetOutputReport(const std::uint8_t* r, std::size_t n) override {
    sent.emplace_back(r, r + n);
    return true;
  }
  bool GetInputReport(std::uint8_t* r, std::size_t n) override {
    if (n != 2 || r[0] != proto::kGuideStateReport) return false;
    r[1] = state;
    return true;
  }
};

class GuidePort : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FakeAdapter::sent.clear();
    FakeAdapter::state = 0;
    FakeAdapter::opened = 0;
  }
  void TearDown() override {
    DllST4Connect(0);
    zorvik::SetGuideAdapterOpener(nullptr);
    SimFixture::TearDown();
  }
  static std::unique_ptr<zorvik::GuideAdapter> open_fake() {
    ++FakeAdapter::opened;
    return std::make_unique<FakeAdapter>();
  }
  static std::unique_ptr<zorvik::GuideAdapter> open_none() { return nullptr; }
};

TEST_F(GuidePort, NothingConnected) {
  zorvik::SetGuideAdapterOpener(open_none);
  EXPECT_EQ(DllST4Connect(0), 1);
  // The attached camera's model has no guide port: only an adapter could connect.
  EXPECT_EQ(DllST4Connect(1), 0);
  EXPECT_EQ(DllST4PlusGuide(1, 100), 0);
  EXPECT_EQ(DllST4PlusGuideState(), 0);
  EXPECT_TRUE(cam()->guide_pulses().empty());
}

TEST_F(GuidePort, AdapterReports) {
  zorvik::SetGuideAdapterOpener(open_fake);
  EXPECT_EQ(DllST4Connect(1), 1);
  EXPECT_EQ(DllST4Connect(1), 1);  // keeps the first adapter
  EXPECT_EQ(FakeAdapter::opened, 1);
  EXPECT_EQ(DllST4PlusGuide(4, 0), 1);
  EXPECT_EQ(DllST4PlusGuide(1, 70000), 1);
  EXPECT_EQ(DllST4PlusGuide(0, 300), 1);
  // Each report is 0x03, the request code, then the duration in 16 bits, low byte first. 70000 ms
  // does not fit: 70000 - 65536 = 4464 = 0x1170, sent as 70 11. 300 ms is 0x012C, sent as 2C 01.
  const std::vector<std::vector<std::uint8_t>> want = {
      {0x03, 0x86, 0x00, 0x00}, {0x03, 0x83, 0x70, 0x11}, {0x03, 0x82, 0x2C, 0x01}};
  EXPECT_EQ(FakeAdapter::sent, want);
  EXPECT_EQ(DllST4PlusGuideState(), 0);
  FakeAdapter::state = 1;
  EXPECT_EQ(DllST4PlusGuideState(), 1);
  EXPECT_EQ(DllST4Connect(0), 1);
  EXPECT_EQ(DllST4PlusGuide(1, 100), 0);
}

}  // namespace
