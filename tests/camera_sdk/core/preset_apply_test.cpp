// Applying presets and the factory reset through the C API on the simulated VXH808, stopped and streaming.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;

struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint32_t> events;
  std::vector<std::uint32_t> widths;  // of the pushed frames
  std::size_t count(std::uint32_t e) {
    std::lock_guard l(m);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
  }
  template <class Pred>
  bool wait(Pred p, std::chrono::milliseconds limit = 20000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, ktest::scaled(limit), [&] { return p(*this); });
  }
};

void on_event(std::uint32_t e, void* ctx) {
  auto* s = static_cast<Sink*>(ctx);
  std::lock_guard l(s->m);
  s->events.push_back(e);
  s->cv.notify_all();
}

void on_frame(const void* data, const QuilmarFrameInfoV2* info, int32_t, void* ctx) {
  if (!data) return;
  auto* s = static_cast<Sink*>(ctx);
  std::lock_guard l(s->m);
  s->widths.push_back(info->width);
  s->cv.notify_all();
}

constexpr std::uint32_t kFactoryEvent = 0x8001;
constexpr std::size_t kSpeedByte = 416, kBinningByte = 421;

class CameraPresets : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = open_small_vxh808();
    ASSERT_NE(h_, nullptr);
    presets_ = query<IQuilmarPreset>(QUILMAR_IID_IQuilmarPreset);
    still_ = query<IQuilmarStillImage>(QUILMAR_IID_IQuilmarStillImage);
    ASSERT_NE(presets_, nullptr);
    ASSERT_NE(still_, nullptr);
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  template <class I>
  I* query(QuilmarGUID iid) {
    void* p = nullptr;
    return h_->QueryInterface(&iid, &p) == S_OK ? static_cast<I*>(p) : nullptr;
  }
  // The current settings saved as a preset, changed by edit and put back as the only one.
  template <class Edit>
  void storeOnePreset(Edit edit) {
    presets_->put_Presets(nullptr, 0);
    ASSERT_EQ(presets_->SavePreset(u"p"), S_OK);
    ASSERT_EQ(presets_->get_PresetCount(), 1);
    std::vector<std::uint8_t> r(456);
    ASSERT_EQ(presets_->get_Preset(0, r.data()), S_OK);
    edit(r);
    presets_->put_Presets(r.data(), 1);
    ASSERT_EQ(presets_->get_PresetCount(), 1);
  }
  void pushStart() {
    ASSERT_EQ(Quilmar_StartPushModeV3(h_, on_frame, &sink_, on_event, &sink_), S_OK);
    ASSERT_TRUE(sink_.wait([](Sink& s) { return s.widths.size() >= 2; }));
  }
  // Waits for n more pushed frames and answers the width of the last.
  std::uint32_t nextWidth(std::size_t n = 2) {
    std::size_t from = 0;
    {
      std::lock_guard l(sink_.m);
      from = sink_.widths.size();
    }
    if (!sink_.wait([&](Sink& s) { return s.widths.size() >= from + n; })) return 0;
    std::lock_guard l(sink_.m);
    return sink_.widths.back();
  }
  std::uint32_t eSize() {
    std::uint32_t i = 99;
    EXPECT_EQ(Quilmar_get_eSize(h_, &i), S_OK);
    return i;
  }
  int32_t binning() {
    int32_t b = 0;
    EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_BINNING, &b), S_OK);
    return b;
  }
  Sink sink_;  // outlives the camera, which TearDown closes
  HQuilmar h_ = nullptr;
  IQuilmarPreset* presets_ = nullptr;
  IQuilmarStillImage* still_ = nullptr;
};

TEST_F(CameraPresets, FactoryResetOnAStoppedCamera) {
  // An earlier stream leaves its event sink with the camera.
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink_), S_OK);
  ASSERT_EQ(Quilmar_Stop(h_), S_OK);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BINNING, 2), S_OK);
  ASSERT_EQ(still_->put_StillIndex(1), S_OK);
  ASSERT_EQ(eSize(), 1u);
  ASSERT_EQ(Quilmar_put_Roi(h_, 0, 0, 512, 512), S_OK);

  EXPECT_EQ(presets_->ApplyPreset(-1), S_OK);
  EXPECT_EQ(eSize(), 0u);
  std::uint32_t stillIndex = 99;
  EXPECT_EQ(still_->get_StillIndex(&stillIndex), S_OK);
  EXPECT_EQ(stillIndex, 0u);
  EXPECT_EQ(binning(), 1);
  int32_t fw = 0, fh = 0;
  EXPECT_EQ(Quilmar_get_FinalSize(h_, &fw, &fh), S_OK);
  EXPECT_EQ(fw, 2592);  // no region left, full resolution
  EXPECT_EQ(fh, 1944);
  EXPECT_EQ(sink_.count(kFactoryEvent), 1u);

  // A preset index past the list changes nothing.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BINNING, 2), S_OK);
  EXPECT_EQ(presets_->ApplyPreset(5), -1);
  EXPECT_EQ(binning(), 2);
  EXPECT_EQ(sink_.count(kFactoryEvent), 1u);
}

// Streaming at the second resolution: the reset stops, comes back at the full size and goes on.
TEST_F(CameraPresets, FactoryResetWhileStreamingRestartsAtFullSize) {
  pushStart();
  EXPECT_EQ(nextWidth(), 1296u);
  ASSERT_EQ(presets_->ApplyPreset(-1), S_OK);
  EXPECT_EQ(eSize(), 0u);
  EXPECT_EQ(nextWidth(), 2592u);
  EXPECT_EQ(sink_.count(kFactoryEvent), 1u);
  // Already at resolution 0: the stream restarts in place with its region pending.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BINNING, 2), S_OK);
  EXPECT_EQ(nextWidth(), 1296u);
  ASSERT_EQ(presets_->ApplyPreset(-1), S_OK);
  EXPECT_EQ(binning(), 1);
  EXPECT_EQ(nextWidth(), 2592u);
  EXPECT_EQ(sink_.count(kFactoryEvent), 2u);
}

// Pull mode: the records that the restart frees come back large enough for the full frame.
TEST_F(CameraPresets, FactoryResetInPullModeKeepsRecordsFlowing) {
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink_), S_OK);
  ASSERT_TRUE(sink_.wait([](Sink& s) { return std::count(s.events.begin(), s.events.end(), 4u) >= 1; }));
  ASSERT_EQ(presets_->ApplyPreset(-1), S_OK);
  const std::size_t before = sink_.count(QUILMAR_EVENT_IMAGE);
  std::vector<std::uint8_t> bgr(2592 * 1944 * 3);
  QuilmarFrameInfoV2 info{};
  bool full = false;
  for (int i = 0; i < 2000 && !full; ++i) {
    if (Quilmar_PullImageWithRowPitchV2(h_, bgr.data(), 24, 0, &info) == S_OK && info.width == 2592) full = true;
    else std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(full);
  EXPECT_EQ(info.height, 1944u);
  EXPECT_GT(sink_.count(QUILMAR_EVENT_IMAGE), before);
}

// A preset with another binning and speed restarts the stream at the binned size; the speed it
// carries is the one reported afterwards.
TEST_F(CameraPresets, PresetWithOtherBinningRestartsTheStream) {
  ASSERT_EQ(Quilmar_put_Speed(h_, 0), S_OK);
  storeOnePreset([](std::vector<std::uint8_t>& r) {
    r[kBinningByte] = 2;
    r[kSpeedByte] = 1;
  });
  pushStart();
  EXPECT_EQ(nextWidth(), 1296u);
  ASSERT_EQ(presets_->ApplyPreset(0), S_OK);
  EXPECT_EQ(binning(), 2);
  EXPECT_EQ(nextWidth(), 648u);
  std::uint16_t speed = 9;
  EXPECT_EQ(Quilmar_get_Speed(h_, &speed), S_OK);
  EXPECT_EQ(speed, 1);
  // The same preset again: nothing to restart, frames keep their size.
  ASSERT_EQ(presets_->ApplyPreset(0), S_OK);
  EXPECT_EQ(nextWidth(), 648u);
  EXPECT_EQ(sink_.count(kFactoryEvent), 0u);
}

// A model with a trigger goes back to video mode and takes its video-mode time.
TEST_F(CameraPresets, FactoryResetOfATriggerModelTakesTheVideoModeTime) {
  Quilmar_Close(h_);
  attach({0x1116});
  h_ = Quilmar_Open(u"$0-1116");
  ASSERT_NE(h_, nullptr);
  auto* internal = query<IQuilmarInternal>(QUILMAR_IID_IQuilmarInternal);
  presets_ = query<IQuilmarPreset>(QUILMAR_IID_IQuilmarPreset);
  ASSERT_NE(internal, nullptr);
  ASSERT_EQ(internal->put_ModeTime(0, 20000), S_OK);
  ASSERT_EQ(internal->put_ModeTime(1, 5000), S_OK);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_OK);
  std::uint32_t t = 0;
  ASSERT_EQ(Quilmar_get_ExpoTime(h_, &t), S_OK);
  ASSERT_NE(t, 20000u);

  EXPECT_EQ(presets_->ApplyPreset(-1), S_OK);
  int32_t trigger = 9;
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TRIGGER, &trigger), S_OK);
  EXPECT_EQ(trigger, 0);
  // The default record brings the model's own mode times; the video one is in force.
  std::uint32_t video = 0, triggered = 0;
  EXPECT_EQ(internal->get_ModeTime(0, &video), S_OK);
  EXPECT_EQ(internal->get_ModeTime(1, &triggered), S_OK);
  EXPECT_EQ(Quilmar_get_ExpoTime(h_, &t), S_OK);
  EXPECT_EQ(t, video);
  EXPECT_NE(t, triggered);
}

}  // namespace
