// The output rotation on every simulated model: the final size the camera reports and the size of
// the frames it delivers, turned before the stream starts and while it runs.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

// The frames of one stream, from the delivery thread.
struct Frames {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t count = 0;
  QuilmarFrameInfoV2 last{};

  std::pair<std::uint32_t, std::uint32_t> next_after(std::uint64_t seen) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, ktest::scaled(20s), [&] { return count > seen; })) return {0, 0};
    return {last.width, last.height};
  }
  std::uint64_t seen() {
    std::lock_guard l(m);
    return count;
  }
};
void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t snap, void* ctx) {
  auto* f = static_cast<Frames*>(ctx);
  if (!data || snap) return;
  std::lock_guard l(f->m);
  f->last = *info;
  ++f->count;
  f->cv.notify_all();
}

class Rotation : public SimFixture {
 protected:
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    h_ = nullptr;
    SimFixture::TearDown();
  }
  HQuilmar h_ = nullptr;
};

// One product id of every model family.
struct Model {
  const char* name;
  std::uint16_t pid;
};
constexpr Model kModels[] = {
    {"VXA101", 0x111C}, {"VXA101 V2", 0x114C}, {"VXB202", 0x400A}, {"VXC303", 0x2106}, {"VXD404", 0x107C},
    {"VXD404 V2", 0x11C8}, {"VXE505", 0x1122}, {"VXF606", 0x1134}, {"VXG707", 0x113C}, {"VXH808", 0x1208},
    {"VXJ909", 0x1116}, {"VXK110", 0x111A}, {"VXK111", 0x1217},
};

TEST_F(Rotation, AQuarterTurnSwapsTheFinalSizeAndTheFramesOnEveryModel) {
  // The first turn is set before the stream starts; the others while it runs (a change of
  // orientation restarts the stream inside the camera).
  constexpr int kTurns[] = {90, 180, 0, 270, 90, 0};
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    attach({m.pid});
    char id[16];
    std::snprintf(id, sizeof id, "0-%04x", m.pid);
    const std::u16string wid(id, id + std::strlen(id));
    h_ = Quilmar_Open(wid.c_str());
    ASSERT_NE(h_, nullptr);
    // The smallest preview keeps the frames quick.
    const int n = Quilmar_get_ResolutionNumber(h_);
    ASSERT_GT(n, 0);
    ASSERT_EQ(Quilmar_put_eSize(h_, static_cast<std::uint32_t>(n - 1)), S_OK);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(Quilmar_get_Size(h_, &w, &h), S_OK);
    const auto upright = std::make_pair(static_cast<std::uint32_t>(w & ~1), static_cast<std::uint32_t>(h & ~1));
    Frames frames;
    bool started = false;
    for (const int turn : kTurns) {
      SCOPED_TRACE(turn);
      ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_ROTATE, turn), S_OK);
      // A change of orientation has restarted the stream: what comes from now on is turned.
      const std::uint64_t seen = frames.seen();
      std::int32_t got = -1;
      EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_ROTATE, &got), S_OK);
      EXPECT_EQ(got, turn);
      const bool side = turn == 90 || turn == 270;
      const auto want = side ? std::make_pair(upright.second, upright.first) : upright;
      std::int32_t fw = 0, fh = 0;
      ASSERT_EQ(Quilmar_get_FinalSize(h_, &fw, &fh), S_OK);
      EXPECT_EQ(std::make_pair(static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh)), want);
      if (!started) {
        ASSERT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &frames, nullptr, nullptr), S_OK);
        started = true;
      }
      EXPECT_EQ(frames.next_after(seen), want);
    }
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(Rotation, TheFinalSizeIsTurnedAfterBinningAndTheRegion) {
  h_ = open_small_vxh808();
  ASSERT_NE(h_, nullptr);
  ASSERT_EQ(Quilmar_put_Roi(h_, 0, 0, 1200, 800), S_OK);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BINNING, 3), S_OK);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_ROTATE, 270), S_OK);
  std::int32_t w = 0, h = 0;
  ASSERT_EQ(Quilmar_get_FinalSize(h_, &w, &h), S_OK);
  // 1200 / 3 = 400 and 800 / 3 = 266, then laid on the side.
  EXPECT_EQ(w, 266);
  EXPECT_EQ(h, 400);
}

}  // namespace
