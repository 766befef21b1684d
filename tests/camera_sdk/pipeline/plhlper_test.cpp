// The pipeline object over a fake device class: construction, camera settings in the registry, pixel
// format switches, rectangles, rotation, frame roads and stills.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper_model.h"
#include "fake_device.h"
#include "pl_test_util.h"

using namespace zorvik;

namespace {

using pltest::FakeDevice;

constexpr const char16_t* kKey = u"Software\\WENDMOR\\capi\\Fake";

// Stands in for a camera: it overrides the pipeline's device hooks, makes up frames from the
// fields below and records what the pipeline sends. Tests set the fields before the call that
// grabs.
class FakeModel : public FakeDevice, public PLHlper<FakeModel> {
 public:
  FakeModel(std::uint64_t caps, const char16_t* key, int w = 64, int h = 48)
      : PLHlper<FakeModel>(key, pltest::FakeFacts(w, h, 1, 3, 0), caps, w, h, 0, 0) {
    pltest::FinishFakeModel(*this);
  }
  HRESULT PLHlperInitUSB() override { return 1; }
  int PLHlperGrabFrame(FramePacket* p, std::uint32_t w, std::uint32_t h, const RECT*, kbase::Event*, bool) override {
    ++grabs;
    // The count goes up first, so emptyGrabs = 2 makes calls 1 and 2 return no frame and call 3
    // deliver one. The region and the event are ignored, so reacting to a stop is left to the
    // pipeline.
    if (grabs <= emptyGrabs) return 0;
    // Deep formats take two bytes a sample, and both bytes get frameValue.
    const std::size_t n = static_cast<std::size_t>(w) * h * (IsDeepFormat(p->pixelFormat) ? 2 : 1);
    std::memset(p->buffer, frameValue, n);
    if (ramp)
      for (std::size_t i = 0; i < n; ++i) p->buffer[i] = static_cast<std::uint8_t>(frameValue + i % w);
    p->seq = 77;
    return 1;
  }
  void PLHlperSetSpeed(std::uint16_t, bool) override {}
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override { return sensorTime = us, S_OK; }
  HRESULT PLHlperSetExpoAGain(std::uint16_t) override { return S_OK; }
  int grabs = 0, emptyGrabs = 0;
  bool ramp = false;  // sample = frameValue + column
  std::uint8_t frameValue = 100;
  std::uint32_t sensorTime = 0;
};

constexpr std::uint64_t kRaw8 = 1ull << 31, kRaw12 = 1ull << 13, kMono = 1ull << 4, kLevels = 1ull << 41,
                        kIsp = 1ull << 18;

class PipelineObject : public pltest::RegistryTest {
 protected:
  PipelineObject() : RegistryTest("pipeline_object", kKey) {}
};

}  // namespace

TEST_F(PipelineObject, StoredBinningRestores) {
  // Pairs of stored and restored value. Numbers out of range fall back to 1, and 0x8C keeps its
  // top bit and becomes 0x81. A stored 300 is expected as 0x81, not as 1.
  const std::uint32_t cases[][2] = {{0x85, 0x85}, {0x8C, 0x81}, {12, 1}, {0, 1}, {3, 3}, {300, 0x81}};
  for (const auto& c : cases) {
    // Stored before the model is made, because the constructor reads it.
    Put(u"Binning", c[0]);
    FakeModel m(kRaw8, kKey);
    EXPECT_EQ(m.binning_, c[1]) << c[0];
  }
  // With a null key the value left in the store by the loop is not read, and a single raw format
  // gives an 8-bit context alone.
  FakeModel plain(kRaw8, nullptr);
  EXPECT_EQ(plain.binning_, 1);
  EXPECT_EQ(plain.formatCount, 1);
  ASSERT_NE(plain.ctx8, nullptr);
  EXPECT_EQ(plain.ctx16, nullptr);
}

TEST_F(PipelineObject, DepthSwitchCarriesHeadAndScalesBlack) {
  FakeModel m(kRaw8 | kRaw12, kKey);
  ASSERT_EQ(m.formatCount, 2);
  const std::uint16_t bb[3] = {10, 20, 30};
  m.PL_SetBlackBalance(bb);
  m.ctx8->head.gamma = 140;
  m.ctx8->aeRectShow = 1;
  // Four more bits scale the black values by 16: 10 becomes 160 and 30 becomes 480. The old
  // context is gone after the switch, so pointers to it must be read again from the model.
  m.SetPixelFormat(RAW12, false, true);
  ASSERT_NE(m.ctx16, nullptr);
  EXPECT_EQ(m.ctx8, nullptr);
  EXPECT_EQ(m.ctx16->head.blackBalance[0], 160);
  EXPECT_EQ(m.ctx16->head.blackBalance[2], 480);
  EXPECT_EQ(m.ctx16->head.gamma, 140);
  EXPECT_EQ(m.ctx16->aeRectShow, 1);
  EXPECT_TRUE(m.IsHighBitDepth());
  EXPECT_EQ(m.fpgaWrites.back(), 1);  // deep transfer switched on
  // The stored value stays on the 8-bit scale although the context now holds 160.
  EXPECT_EQ(Get(u"BBR0"), 10u);

  m.SetPixelFormat(RAW8, false, true);
  ASSERT_NE(m.ctx8, nullptr);
  EXPECT_EQ(m.ctx8->head.blackBalance[0], 10);

  // Not started: only the format changes; the next start builds the context.
  m.SetPixelFormat(RAW12, false, false);
  EXPECT_EQ(m.pixelFormat, RAW12);
  EXPECT_NE(m.ctx8, nullptr);
}

TEST_F(PipelineObject, RectanglesAndRotation) {
  FakeModel m(kRaw8, nullptr, 64, 48);
  EXPECT_EQ(m.SetAEAuxRect(RECT{0, 0, 64, 48}), S_OK);  // reaching the edge: right is exclusive
  EXPECT_EQ(m.ctx8->aeRect.right, 64);
  // One past the edge is refused, and so are the empty rectangle (right equal to left) and the
  // negative corner below.
  EXPECT_EQ(m.SetAEAuxRect(RECT{0, 0, 65, 48}), E_INVALIDARG);
  EXPECT_EQ(m.SetAWBAuxRect(RECT{10, 10, 10, 20}), E_INVALIDARG);
  EXPECT_EQ(m.SetAllAuxRect(RECT{-1, 0, 10, 10}), E_INVALIDARG);

  // An angle of 45 counts as 0. From 0 that changes nothing and gives S_FALSE; from 90, further
  // down, it turns the picture back and gives S_OK.
  EXPECT_EQ(m.PL_SetRotate(45), S_FALSE);
  EXPECT_EQ(m.PL_SetRotate(90), S_OK);
  EXPECT_TRUE(m.IsRotated90());
  EXPECT_EQ(m.Rotation(), 90);
  EXPECT_EQ(m.PL_SetRotate(45), S_OK);
  EXPECT_EQ(m.Rotation(), 0);

  FakeModel isp(kRaw8 | kIsp, nullptr, 64, 48);
  const int before = isp.ispRects;
  EXPECT_EQ(isp.SetAllAuxRect(RECT{8, 8, 32, 24}), S_OK);
  // Compared as a difference, since making the model may already have sent rectangles.
  EXPECT_EQ(isp.ispRects - before, 3);
}

TEST_F(PipelineObject, FrameRoadMatchesTheDriver) {
  FakeModel m(kRaw8, nullptr, 32, 16);
  std::vector<std::uint8_t> frame(32 * 16), copy;
  // The values wrap at 256: sample 20 is 260 - 256 = 4.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  copy = frame;
  std::vector<std::uint8_t> a(PL_Pitch<std::uint8_t>(32, 3) * 16), b(a.size());
  m.ProcessFrame8(frame.data(), a.data(), nullptr, nullptr, 1, 0);
  // The reference context is set up by hand to match the model: same size, same bayerType and
  // top-down rows. It is a raw pointer, so it is freed before the comparison.
  PLInitParams p;
  p.outputWidth = p.frameWidth = p.maxWidth = 32;
  p.outputHeight = p.frameHeight = p.maxHeight = 16;
  p.bayerType = 1;
  p.topDownOutput = 1;
  PLContext8* ref = PL_Init8(p);
  PL_ProcessBayer(ref, copy.data(), b.data(), nullptr, nullptr, 1, 0);
  PL_Fini(ref);
  EXPECT_EQ(a, b);
}

namespace {
void OnEvent(std::uint32_t e, void* ctx) { static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(e); }
}  // namespace

TEST_F(PipelineObject, CameraLevelsOfAGreyFrame) {
  FakeModel m(kRaw8 | kMono | kLevels, nullptr, 16, 4);
  std::vector<std::uint32_t> events;
  m.eventCallback = OnEvent;
  m.eventCtx = &events;
  // The camera's data follows the pixels. Offsets count from their end: 16 x 4 = 64, so byte 2129
  // is at 2193 of 2264.
  std::vector<std::uint8_t> frame(16 * 4 + 2200, 0);
  std::uint8_t* behind = frame.data() + 16 * 4;
  behind[2112] = 40;
  behind[2120] = 30;
  behind[2129] = 1;
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(16, 3) * 4);
  m.ProcessFrame8(frame.data(), out.data(), nullptr, nullptr, 1, 0);
  EXPECT_EQ(m.ctx8->head.levelLow[0], 0);
  EXPECT_EQ(m.ctx8->head.levelHigh[0], 255);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], 12u);
  behind[2129] = 0;  // not valid: levels stay
  // A changed value together with a cleared valid byte: the event count must stay at one.
  behind[2112] = 5;
  m.ProcessFrame8(frame.data(), out.data(), nullptr, nullptr, 1, 0);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(PipelineObject, StillCancelledOrProcessed) {
  FakeModel m(kRaw8, nullptr, 16, 8);
  kbase::Event stop(kbase::Event::Reset::Manual, false);
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(16, 3) * 8, 0), raw(16 * 8, 0);

  // Far more empty grabs than the call will make, so the stop event is what ends it. The event
  // resets by hand and stays set for the calls below.
  m.emptyGrabs = 1000000;
  stop.set();
  StillResult r;
  m.GrabStillImage(&r, out.data(), nullptr, 24, &stop, 16, 8, 16, 8, 0);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.pixelFormat, RAW8);

  // A frame that arrives is processed even when the stop event is already set.
  m.emptyGrabs = 0;
  // The grab counter starts over, so the very next grab delivers a frame.
  m.grabs = 0;
  const StillResult got = m.GrabStillImage(&r, out.data(), raw.data(), 24, &stop, 16, 8, 16, 8, 0);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.seq, 77u);
  EXPECT_EQ(raw[5], 100);
  EXPECT_EQ(out[0], 100);

  const StillResult rawOnly = m.GrabStillImage(&r, out.data(), nullptr, 0, &stop, 16, 8, 16, 8, 0);
  EXPECT_EQ(rawOnly.status, 1);
  EXPECT_EQ(out[3], 100);
}

TEST_F(PipelineObject, StartSendsExposureAndStopsWorkers) {
  Put(u"ExposureTime", 4321);
  FakeModel m(kRaw8, kKey);
  // Must be set before InitPipeLineStep2, which starts the workers.
  m.bandWorkersOverride = 3;
  m.InitPipeLineStep2();
  EXPECT_EQ(m.sensorTime, 4321u);
  EXPECT_EQ(m.ctx8->bandCount, 3u);
  m.InitPipeLineStep1(0, 32, 24);  // rebuild: the old context and its workers go
  ASSERT_NE(m.ctx8, nullptr);
  EXPECT_EQ(m.ctx8->outputWidth, 32);
  // The rebuilt context has no workers until the second step runs again.
  EXPECT_EQ(m.ctx8->bandCount, 0u);
  m.FiniPLHlper();
  EXPECT_EQ(Get(u"Binning"), 1u);
}

TEST_F(PipelineObject, DeepStillAs8And16Bits) {
  FakeModel m(kRaw8 | kRaw12, nullptr, 16, 8);
  m.SetPixelFormat(RAW12, false, true);
  ASSERT_NE(m.ctx16, nullptr);
  m.frameValue = 8;  // samples 0x0808 = 2056 of 12 bits
  kbase::Event stop(kbase::Event::Reset::Manual, false);
  std::vector<std::uint8_t> out8(PL_Pitch<std::uint8_t>(16, 3) * 8, 0);
  StillResult r;
  EXPECT_EQ(m.GrabStillImage(&r, out8.data(), nullptr, 24, &stop, 16, 8, 16, 8, 0).status, 1);
  EXPECT_EQ(out8[0], 2056 >> 4);
  // The first sample of the last pixel in the last row: 15 x 3 = 45. The expected value is 2056 /
  // 16 = 128, cut to a whole number.
  EXPECT_EQ(out8[PL_Pitch<std::uint8_t>(16, 3) * 7 + 45], 2056 >> 4);
  std::vector<std::uint16_t> out16(PL_Pitch<std::uint16_t>(16, 3) * 8, 0);
  EXPECT_EQ(m.GrabStillImage(&r, out16.data(), nullptr, 48, &stop, 16, 8, 16, 8, 0).status, 1);
  EXPECT_EQ(out16[0], 2056);
  // 16 pixels of three samples fill the row without padding, so the last element belongs to a
  // pixel.
  EXPECT_EQ(out16.back(), 2056);
}

namespace {
int g_abbCalls = 0;
void OnAbb(const std::uint16_t*, void*) { ++g_abbCalls; }
}  // namespace

TEST_F(PipelineObject, OnePushCompletionRunsOnce) {
  FakeModel m(kRaw8, nullptr, 16, 8);
  m.abbDone = OnAbb;
  std::vector<std::uint8_t> frame(16 * 8, 50), out(PL_Pitch<std::uint8_t>(16, 3) * 8);
  // The counter is global, so it is cleared before use.
  g_abbCalls = 0;
  for (int i = 0; i < 2; ++i) {
    // The flag is raised for both frames, but the callback is dropped after its first run, so the
    // count stays at one.
    m.ctx8->abbOnePushPending = 1;
    m.ProcessFrame8(frame.data(), out.data(), nullptr, nullptr, 1, 0);
  }
  EXPECT_EQ(g_abbCalls, 1);
  EXPECT_EQ(m.abbDone, nullptr);
}

TEST_F(PipelineObject, DefectsRepairedOnThePreviewRoad) {
  FakeModel m(kRaw8, nullptr, 16, 8);
  std::vector<std::uint8_t> buffer(16 * 8 + 64);
  FramePacket packet;
  packet.buffer = buffer.data();
  // The defect is at column 0 of row 4. The model borrows the array, so it must live as long as
  // the grabs below.
  const int32_t pts[3] = {0, 4, 0};
  m.curDefects = pts;
  m.curDefectCount = 1;
  m.frameValue = 90;
  m.ramp = true;
  EXPECT_EQ(m.PL_AutoExposure(&packet, nullptr), 1);
  // The ramp puts 90 in column 0 and 92 in column 2, so 92 proves the repair. Row 3 is not listed
  // and keeps its 90.
  EXPECT_EQ(buffer[4 * 16], 92);  // column 0 takes column 2
  EXPECT_EQ(buffer[3 * 16], 90);
  m.triggerMode_ = 1;  // trigger mode still repairs
  // The grab fills the buffer anew, so the 92 must come from a second repair.
  EXPECT_EQ(m.PL_AutoExposure(&packet, nullptr), 1);
  EXPECT_EQ(buffer[4 * 16], 92);
}

namespace {
std::vector<std::uint16_t> g_expo;
void OnExpo(std::uint16_t gain, void*) { g_expo.push_back(gain); }
}  // namespace

TEST_F(PipelineObject, PreviewRoadReportsANewExposurePairOnce) {
  FakeModel m(kRaw8, nullptr, 16, 8);
  std::vector<std::uint8_t> buffer(16 * 8);
  FramePacket packet;
  packet.buffer = buffer.data();
  m.ctx8->expoCallback = OnExpo;
  g_expo.clear();
  m.ctx8->head.AutoExposureEnable = 0;
  m.ctx8->head.expoAGain = 300;  // as if the controller had moved the gain
  m.PL_AutoExposure(&packet, nullptr);
  EXPECT_TRUE(g_expo.empty());  // auto exposure off
  m.ctx8->head.AutoExposureEnable = 1;
  m.PL_AutoExposure(&packet, nullptr);
  m.PL_AutoExposure(&packet, nullptr);
  // Two frames give one report: after the first, the applied gain equals the wanted one.
  ASSERT_EQ(g_expo.size(), 1u);
  EXPECT_EQ(g_expo[0], 300);
  EXPECT_EQ(m.ctx8->appliedGain, 300);
  // Three grabs have been made by now, so the next one still counts as empty and the gain of 400
  // goes unreported.
  m.emptyGrabs = 1000;
  m.ctx8->head.expoAGain = 400;
  EXPECT_EQ(m.PL_AutoExposure(&packet, nullptr), 0);  // no frame: nothing else happens
  EXPECT_EQ(g_expo.size(), 1u);
}

TEST_F(PipelineObject, DeepGreyRoad) {
  FakeModel m(kRaw8 | kRaw12 | kMono, nullptr, 8, 4);
  m.SetPixelFormat(RAW12, false, true);
  ASSERT_NE(m.ctx16, nullptr);
  std::vector<std::uint16_t> frame(8 * 4, 2056);
  frame[0] = 4000;
  // Black is taken off before the reduction: 2056 - 56 = 2000 gives 125 in 8 bits, and 4000 - 56 =
  // 3944 gives 246.
  m.ctx16->head.blackBalance[0] = 56;
  std::vector<std::uint8_t> out(PL_Pitch<std::uint8_t>(8, 3) * 4, 0);
  m.ProcessFrame16(frame.data(), out.data(), nullptr, nullptr, 1, 0);
  const std::size_t pitch = PL_Pitch<std::uint8_t>(8, 3);
  EXPECT_EQ(out[0], (4000 - 56) >> 4);  // top-down rows, grey in all three samples
  EXPECT_EQ(out[2], (4000 - 56) >> 4);
  EXPECT_EQ(out[3], 2000 >> 4);
  EXPECT_EQ(out[pitch * 3], 2000 >> 4);

  FakeModel colour(kRaw8 | kRaw12, nullptr, 8, 4);
  std::vector<std::uint16_t> f2(8 * 4, 100);
  // Processing would have written about 100 / 16 = 6, so the 125 left from the first model shows
  // that out was not touched.
  colour.ProcessFrame16(f2.data(), out.data(), nullptr, nullptr, 1, 0);  // no 16-bit context: nothing
  EXPECT_EQ(out[3], 2000 >> 4);
}

TEST_F(PipelineObject, PackedYuvFramesLandOnPaddedRows) {
  FakeModel m(kRaw8 | (1ull << 28) | (1ull << 30), nullptr, 6, 3);  // 6 pixels: 18 bytes a row, 20 padded
  m.SetPixelFormat(YUV422, false, false);
  ASSERT_EQ(m.pixelFormat, YUV422);
  std::vector<std::uint8_t> frame;
  for (int y = 0; y < 3; ++y)
    for (int g = 0; g < 3; ++g) {
      const std::uint8_t luma = static_cast<std::uint8_t>(40 + 40 * y);
      // Four bytes carry two pixels, so three groups make a row of 12 bytes. Chroma of 128 is
      // neutral and gives grey, and luma differs by row, so that a misplaced row shows.
      frame.insert(frame.end(), {128, 128, luma, luma});
    }
  std::vector<std::uint8_t> out(20 * 3, 0);
  m.ProcessFrame8(frame.data(), out.data(), nullptr, nullptr, 1, 0);
  for (int y = 0; y < 3; ++y) {
    // Luma 40, 80 and 120 give 27, 74 and 121. One step of tolerance leaves room for rounding, and
    // the two padding bytes of a row are not checked.
    const int want = static_cast<int>((40 + 40 * y - 16) * 1.164f);
    for (int b = 0; b < 18; ++b) ASSERT_NEAR(out[20 * y + b], want, 1) << y << " " << b;
  }
}
