// Options of a model with a deep raw format (the simulated 12-bit VXD404 of the second generation):
// the bit depth switches pipelines, also on a running stream.
#include <atomic>
#include <chrono>
#include <thread>

#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

class OptionDepth : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    attach({0x11C8});
    h_ = Quilmar_Open(u"0-11c8");
    ASSERT_NE(h_, nullptr);
    const HRESULT n = Quilmar_get_ResolutionNumber(h_);
    ASSERT_GE(n, 1);
    ASSERT_EQ(Quilmar_put_eSize(h_, static_cast<uint32_t>(n - 1)), S_OK);  // the smallest
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  int32_t option(uint32_t id) {
    int32_t v = -1;
    EXPECT_EQ(Quilmar_get_Option(h_, id, &v), S_OK) << id;
    return v;
  }
  HQuilmar h_ = nullptr;
};

TEST_F(OptionDepth, BitDepthSelectsTheDeepFormatAndBack) {
  struct Case {
    uint32_t id;
    int32_t value;
    HRESULT put;
    int32_t format;  // option 26 afterwards
  } cases[] = {
      // Any nonzero value is the deep format; both ways while stopped.
      {6, 0, S_FALSE, 0}, {6, 5, S_OK, 2},  {6, 1, S_FALSE, 2}, {12, 3, E_NOTIMPL, 2},  // grey output of a colour model
      {12, 1, S_OK, 2},   {12, 0, S_OK, 2}, {6, 0, S_OK, 0},    {6, 0, S_FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << c.value);
    EXPECT_EQ(Quilmar_put_Option(h_, c.id, c.value), c.put);
    EXPECT_EQ(option(26), c.format);
    EXPECT_EQ(option(6), c.format == 0 ? 0 : 1);
  }
}

// From 8 to 12 bits and back while frames arrive: the stream restarts in the other pipeline.
TEST_F(OptionDepth, BitDepthRestartsARunningStream) {
  std::atomic<int> frames{0};
  ASSERT_EQ(Quilmar_StartPushModeV2(
                h_,
                [](const void* d, const QuilmarFrameInfoV2*, int32_t, void* c) {
                  if (d) ++*static_cast<std::atomic<int>*>(c);
                },
                &frames),
            S_OK);
  auto wait_frames = [&](int n) {
    const int from = frames.load();
    const auto end = std::chrono::steady_clock::now() + ktest::scaled(30s);
    while (frames.load() < from + n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return frames.load() >= from + n;
  };
  ASSERT_TRUE(wait_frames(2));
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BITDEPTH, 1), S_OK);
  EXPECT_EQ(option(26), 2);
  EXPECT_TRUE(wait_frames(2));
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BITDEPTH, 0), S_OK);
  EXPECT_EQ(option(26), 0);
  EXPECT_TRUE(wait_frames(2));
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
}

}  // namespace
