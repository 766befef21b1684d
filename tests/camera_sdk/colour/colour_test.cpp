// Colour and brightness of what the simulated cameras deliver through the whole SDK: a still at each
// still size against the live picture, and each colour model's live picture at its default white
// balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_ccd.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/protocol_raw.h"
#include "tests/camera_sdk/core/sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

// Channel means of a 24-bit picture (B, G, R bytes, rows padded to 4 bytes), over all its pixels and
// over its darkest and brightest fifths by the sum of the three channels.
struct Means {
  std::array<double, 3> all{}, dark{}, bright{};  // R, G, B
};

Means means_of(const std::vector<std::uint8_t>& bgr, std::uint32_t w, std::uint32_t h) {
  const std::size_t pitch = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
  std::array<std::uint64_t, 766> count{};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = bgr.data() + y * pitch + 3 * x;
      ++count[p[0] + p[1] + p[2]];
    }
  const std::uint64_t fifth = static_cast<std::uint64_t>(w) * h / 5;
  int darkTop = 0, brightBottom = 765;
  for (std::uint64_t n = 0; darkTop < 765 && (n += count[darkTop]) < fifth;) ++darkTop;
  for (std::uint64_t n = 0; brightBottom > 0 && (n += count[brightBottom]) < fifth;) --brightBottom;
  Means m;
  std::array<std::uint64_t, 3> all{}, dark{}, bright{};
  std::uint64_t nDark = 0, nBright = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = bgr.data() + y * pitch + 3 * x;
      const int sum = p[0] + p[1] + p[2];
      for (int c = 0; c < 3; ++c) {
        all[c] += p[2 - c];
        if (sum <= darkTop) dark[c] += p[2 - c];
        if (sum >= brightBottom) bright[c] += p[2 - c];
      }
      nDark += sum <= darkTop;
      nBright += sum >= brightBottom;
    }
  for (int c = 0; c < 3; ++c) {
    m.all[c] = static_cast<double>(all[c]) / (static_cast<double>(w) * h);
    m.dark[c] = nDark ? static_cast<double>(dark[c]) / static_cast<double>(nDark) : 0;
    m.bright[c] = nBright ? static_cast<double>(bright[c]) / static_cast<double>(nBright) : 0;
  }
  return m;
}

std::string text(const std::array<double, 3>& v) {
  char b[64];
  std::snprintf(b, sizeof b, "R%.0f G%.0f B%.0f", v[0], v[1], v[2]);
  return b;
}

double spread(const std::array<double, 3>& v) {
  return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

void on_event(std::uint32_t, void*) {}

class Colour : public SimFixture {
 protected:
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    h_ = nullptr;
    SimFixture::TearDown();
  }
  HQuilmar open(std::uint16_t pid, std::uint32_t preview) {
    attach({pid});
    char id[16];
    std::snprintf(id, sizeof id, "0-%04x", pid);
    const std::u16string wid(id, id + std::strlen(id));
    h_ = Quilmar_Open(wid.c_str());
    if (h_) {
      EXPECT_EQ(Quilmar_put_eSize(h_, preview), S_OK);
    }
    return h_;
  }
  // The next picture of the stream (still: the next still) after skip pictures, and its size.
  bool pull(bool still, std::vector<std::uint8_t>& buf, QuilmarFrameInfoV2& info, int skip = 0) {
    const auto until = std::chrono::steady_clock::now() + ktest::scaled(30s);
    while (std::chrono::steady_clock::now() < until) {
      const HRESULT hr = still ? Quilmar_PullStillImageV2(h_, buf.data(), 24, &info)
                               : Quilmar_PullImageV2(h_, buf.data(), 24, &info);
      if (hr == S_OK && skip-- <= 0) return true;
      if (still) Quilmar_PullImageV2(h_, buf.data(), 24, nullptr);  // keep the video records moving
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  HQuilmar h_ = nullptr;
};

// A still at every still size has the live picture's colour and brightness. The scene shows the same
// field at every size, so the channel means of a still lie within 6 levels of the live picture's.
TEST_F(Colour, StillsAtEveryStillSizeMatchTheLivePicture) {
  struct C {
    const char* name;
    std::uint16_t pid;
    std::uint32_t preview;
  };
  for (const C& c : {C{"VXH808 full live", kusb::proto::kVxh808Pid, 0},
                     C{"VXH808 binned live", kusb::proto::kVxh808Pid, 1},
                     C{"VXJ909", kusb::proto::raw::kVxj909Pid, 3}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    // One exposure for the live picture and every still (auto exposure would keep moving it).
    ASSERT_EQ(h_->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(h_->put_ExpoTime(10000), S_OK);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, nullptr), S_OK);
    const int stills = Quilmar_get_StillResolutionNumber(h_);
    ASSERT_GT(stills, 0);
    std::vector<std::uint8_t> buf(std::size_t{5440} * 3648 * 3);
    QuilmarFrameInfoV2 info{};
    ASSERT_TRUE(pull(false, buf, info, 3));  // past the first frames, with the exposure settled
    const Means live = means_of(buf, info.width, info.height);
    std::printf("%s: live %ux%u %s\n", c.name, info.width, info.height, text(live.all).c_str());
    for (int s = 0; s < stills; ++s) {
      std::int32_t w = 0, h = 0;
      ASSERT_EQ(Quilmar_get_StillResolution(h_, static_cast<std::uint32_t>(s), &w, &h), S_OK);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      ASSERT_EQ(Quilmar_Snap(h_, static_cast<std::uint32_t>(s)), S_OK);
      QuilmarFrameInfoV2 still{};
      ASSERT_TRUE(pull(true, buf, still));
      ASSERT_EQ(still.width, static_cast<std::uint32_t>(w));
      ASSERT_EQ(still.height, static_cast<std::uint32_t>(h));
      const Means m = means_of(buf, still.width, still.height);
      std::printf("%s: still %dx%d %s\n", c.name, w, h, text(m.all).c_str());
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.all[k], live.all[k], 6.0) << "channel " << "RGB"[k];
    }
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// Every simulated colour model shows the grey scene grey at its default white balance: in the
// picture as a whole, in its darkest fifth and in its brightest fifth, the three channel means lie
// within 6 levels of each other.
TEST_F(Colour, DefaultWhiteBalanceShowsTheSceneNeutral) {
  struct C {
    const char* name;
    std::uint16_t pid;
    std::uint32_t preview;  // the smallest size, for speed (and the CCD's binned rows)
  };
  namespace isp = kusb::proto::isp;
  namespace raw = kusb::proto::raw;
  namespace ccd = kusb::proto::ccd;
  for (const C& c : {C{"VXA101", isp::kVxa101Pid, 1}, C{"VXA101V2", isp::kVxa101V2Pid, 1},
                     C{"VXB202", ccd::kVxb202Pid, 0}, C{"VXB202 binned", ccd::kVxb202Pid, 1},
                     C{"VXC303", ccd::kVxc303Pid, 0},
                     C{"VXD404", raw::kVxd404Pid, 2}, C{"VXD404V2", raw::kVxd404V2Pid, 4},
                     C{"VXE505", isp::kVxe505Pid, 2}, C{"VXF606", isp::kVxf606Pid, 1},
                     C{"VXG707", isp::kVxg707Pid, 2}, C{"VXH808", kusb::proto::kVxh808Pid, 1},
                     C{"VXJ909", raw::kVxj909Pid, 3}, C{"VXK110", isp::kVxk110Pid, 1},
                     C{"VXK111", isp::kVxk111Pid, 1}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, nullptr), S_OK);
    std::vector<std::uint8_t> buf(std::size_t{5440} * 3648 * 3);
    QuilmarFrameInfoV2 info{};
    ASSERT_TRUE(pull(false, buf, info, 3));
    const Means m = means_of(buf, info.width, info.height);
    std::printf("%s %ux%u: all %s, dark %s, bright %s\n", c.name, info.width, info.height, text(m.all).c_str(),
                text(m.dark).c_str(), text(m.bright).c_str());
    EXPECT_LE(spread(m.all), 6.0) << text(m.all);
    EXPECT_LE(spread(m.dark), 6.0) << text(m.dark);
    EXPECT_LE(spread(m.bright), 6.0) << text(m.bright);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// A snap asked for right after the stream restarts with raw output gives the raw still, at the
// preview size and at another one.
TEST_F(Colour, RawSnapRightAfterTheSwitchGivesTheStill) {
  for (const std::uint32_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    ASSERT_NE(open(kusb::proto::kVxh808Pid, 0), nullptr);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, nullptr), S_OK);
    std::vector<std::uint8_t> buf(std::size_t{2592} * 1944 * 3);
    QuilmarFrameInfoV2 info{};
    ASSERT_TRUE(pull(false, buf, info));
    // Raw output is switched while stopped, as the capture engine does.
    ASSERT_EQ(Quilmar_Stop(h_), S_OK);
    ASSERT_EQ(h_->put_Option(QUILMAR_OPTION_RAW, 1), S_OK);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, nullptr), S_OK);
    ASSERT_EQ(Quilmar_Snap(h_, index), S_OK);
    std::int32_t w = 0, h = 0;
    ASSERT_EQ(Quilmar_get_StillResolution(h_, index, &w, &h), S_OK);
    QuilmarFrameInfoV2 still{};
    bool got = false;
    const auto until = std::chrono::steady_clock::now() + ktest::scaled(20s);
    while (!got && std::chrono::steady_clock::now() < until) {
      got = Quilmar_PullStillImageV2(h_, buf.data(), 0, &still) == S_OK;
      if (!got) std::this_thread::sleep_for(10ms);
      Quilmar_PullImageV2(h_, buf.data(), 0, nullptr);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(still.width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(still.height, static_cast<std::uint32_t>(h));
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

}  // namespace
