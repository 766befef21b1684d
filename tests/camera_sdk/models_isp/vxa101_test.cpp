// VXA101 and VXA101V2 on the simulated camera: the start-up and open sequences, resolution switch and
// close, exposure and gain conversions, line lengths, the region rules, the temperature, the trailer
// forms of the two logic generations, and frames and stills through the C API.
#include <cstring>

#include "camera_sdk/core/models/vxa101.h"
#include "isp_fixture.h"
#include "platform/usb/protocol_isp.h"

namespace {

using namespace isptest;
using zorvik::CVXA101;
using zorvik::CVXA101V2;
namespace isp = kusb::proto::isp;

// Adds nothing to IspCamera but a suite name of its own. The tests open CVXA101 or CVXA101V2
// directly, start it with PLHlperInitUSB where registers are needed, and check the logged writes,
// the model's fields or the frames.
class Vxa101 : public IspCamera {};

// The exposure writes of a shutter and frame length.
void expo(Writes& w, std::uint32_t s, std::uint32_t f) {
  // Appends to w, so a sequence can be built step by step. The shutter is sent as 8 + 8 + 4 bits
  // between the 1 and the 0 on sensor register 0x08 and the frame length in two halves: 1346
  // (0x542) gives 0x42, 5 and 0, and a frame of 74824 gives 1 and 9288.
  w.insert(w.end(), {chip(2, 0x08, 1),
                     chip(2, 0x8D, s & 0xFF),
                     chip(2, 0x8E, (s >> 8) & 0xFF),
                     chip(2, 0x8F, (s >> 16) & 0x0F),
                     {0x4000, f >> 16},
                     {0x5000, f & 0xFFFF},
                     chip(2, 0x08, 0)});
}

TEST_F(Vxa101, OpenWritesTheTablesWindowSpeedAndProcessor) {
  CVXA101* d = open<CVXA101>(isp::kVxa101Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  EXPECT_EQ(d->PLHlperInitUSB(), 1);  // once per device object
  EXPECT_EQ(d->fpgaRevision_, 60);
  cam()->clear_log();
  ASSERT_EQ(d->OpenCamera(0), S_OK);

  Writes want;
  // The expected list is built from the driver's own tables, so it proves their order and not
  // their content. The checks on kMain further down pin its first entry and one count
  // independently.
  append(want, zorvik::vxa101::kFirst);
  append(want, zorvik::vxa101::kMain);
  want.push_back({0x0200, 0});
  append(want, zorvik::vxa101::kThird);
  // Window size with margins: 0x09A0 = 2464 = 2448 + 16 and 0x0808 = 2056 = 2048 + 8. The logic
  // gets 2448 / 8 = 306 and the plain height.
  want.insert(want.end(), {chip(2, 0x0D, 0),
                           chip(5, 0x00, 3),
                           chip(5, 0x10, 0),
                           chip(5, 0x11, 0),
                           chip(5, 0x12, 0),
                           chip(5, 0x13, 0),
                           chip(5, 0x14, 0xA0),
                           chip(5, 0x15, 0x09),
                           chip(5, 0x16, 0x08),
                           chip(5, 0x17, 0x08),
                           {0xA200, 306},
                           {0xA400, 2048},
                           {0xA600, 2},
                           {0xA800, 16},
                           {0x8000, 328}});
  // 10000 us are 748 lines at line length 328, so the shutter is 2094 - 748 = 1346.
  expo(want, 1346, 2094);  // 10000 us at speed 2 over USB 3
  want.insert(want.end(),
              {chip(2, 0x00, 0), {0x0A00, 0}, {0x0A00, 0xFFFF}, {0xF200, 1}, {0xFA00, 1}, {0xF400, 4}, {0xF600, 2}});
  EXPECT_EQ(model_writes(), want);
  EXPECT_EQ(zorvik::vxa101::kMain[0].addr, 0x1002);
  EXPECT_EQ(zorvik::vxa101::kMain[0].value, 0x01C0);
  EXPECT_EQ(std::count_if(zorvik::vxa101::kMain.begin(), zorvik::vxa101::kMain.end(),
                          [](auto p) { return p.addr == 0x100F; }),
            114);

  // Switch to the binned mode and back, then close.
  cam()->clear_log();
  d->SetResolution(1, false);
  want = {{0x0A00, 0},   {0x0A00, 0},    chip(2, 0x00, 1), chip(2, 0x0D, 0x11), chip(5, 0x00, 0),
          {0xA200, 152}, {0xA400, 1024}, {0xA600, 2},      {0xA800, 14},        {0x8000, 360}};
  // The binned line length of 360 gives 681 lines for the same 10000 us, so the shutter is 1070 -
  // 681 = 389.
  expo(want, 1070 - 681, 1070);
  want.insert(want.end(), {chip(2, 0x00, 0), {0x0A00, 0}, {0x0A00, 0xFFFF}});
  EXPECT_EQ(writes(), want);
  cam()->clear_log();
  // Asking for the index already set must write nothing, not even a stream stop.
  d->SetResolution(1, false);
  EXPECT_TRUE(writes().empty());  // unchanged
  d->CloseCamera();
  const Writes close = writes();
  ASSERT_GE(close.size(), 2u);
  // The stream has to stop before the sensor is put to rest; writes after these two are left open.
  EXPECT_EQ(close[0], (Write{0x0A00, 0}));
  EXPECT_EQ(close[1], chip(2, 0x00, 1));
  EXPECT_EQ(d->systemInitialised_, 0);
}

TEST_F(Vxa101, StartUpWaitsForTheIdentification) {
  CVXA101V2* d = open<CVXA101V2>(isp::kVxa101V2Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  // The logic of the first revision answers: no match within 2 s.
  cam()->with_model([](kusb::sim::ModelSim& m, kusb::sim::Registers&) { kusb::sim::isp_state(m)->id = 0x250A; });
  // The result is the HRESULT form of the system's general device failure. The test really waits
  // here until the driver gives up.
  EXPECT_EQ(d->PLHlperInitUSB(), static_cast<HRESULT>(0x8007001F));
  EXPECT_EQ(d->systemInitialised_, 0);
  EXPECT_EQ(d->fpgaVersion_, 0xFFFF);
  cam()->with_model([](kusb::sim::ModelSim& m, kusb::sim::Registers&) { kusb::sim::isp_state(m)->id = 0x264A; });
  // A failed start leaves no trace that blocks another: the same object starts once the right
  // identification answers, with 0 and not the 1 of a repeated call.
  EXPECT_EQ(d->PLHlperInitUSB(), 0);
  EXPECT_EQ(d->fpgaVersion_, 0x0300);
}

TEST_F(Vxa101, ExposureAndGainConversions) {
  CVXA101* d = open<CVXA101>(isp::kVxa101Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  // At index 0 the frame is the active height + 46: 2048 gives 2094 and 512 gives 558. At 1000000
  // us the 74814 lines no longer fit, so the shutter stays at 10 and the frame becomes 74814 + 10
  // = 74824. The binned case passes 2048 as the height to show that its 1070 does not depend on
  // it.
  struct Case {
    std::uint8_t index;
    std::uint32_t activeHeight, lineLength, us, shutter, frame;
  } cases[] = {
      {0, 2048, 328, 10000, 1346, 2094},   // the worked example
      {0, 2048, 328, 1000000, 10, 74824},  // longer than the frame: lines + 10
      {1, 2048, 360, 10000, 389, 1070},    // binned: fixed frame length
      {0, 2048, 0, 10000, 2093, 2094},     // no line length yet: one line
      {0, 512, 656, 20, 557, 558},         // the shortest time on a small window
  };
  for (const auto& c : cases) {
    d->resolutionIndex_ = c.index;
    d->activeHeight_ = c.activeHeight;
    d->lineLength_ = c.lineLength;
    cam()->clear_log();
    EXPECT_EQ(d->PLHlperSetExpoTime(c.us), 0);
    Writes want;
    expo(want, c.shutter, c.frame);
    EXPECT_EQ(writes(), want) << c.us << " us at " << c.lineLength;
  }
  // The code is the gain in tenths of a decibel, cut and not rounded: 5000 % is 20 log10(50) =
  // 33.98 dB, so 339, sent as 0x53 and 1.
  for (auto [g, code] : {std::pair{100, 0}, {5000, 339}, {200, 60}, {1000, 200}}) {
    cam()->clear_log();
    EXPECT_EQ(d->PLHlperSetExpoAGain(static_cast<std::uint16_t>(g)), 0);
    EXPECT_EQ(writes(),
              (Writes{chip(2, 0x08, 1), chip(4, 0x04, code & 0xFF), chip(4, 0x05, code >> 8), chip(2, 0x08, 0)}))
        << g;
  }
}

TEST_F(Vxa101, SecondRevisionCountsTwiceTheLines) {
  CVXA101V2* d = open<CVXA101V2>(isp::kVxa101V2Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  d->resolutionIndex_ = 0;
  d->activeHeight_ = 2048;
  d->lineLength_ = 660;
  // 743 lines at length 660 are 490380 units in 10000 us, about twice the 748 x 328 = 245344 of
  // the first revision.
  d->PLHlperSetExpoTime(10000);  // 743 lines
  EXPECT_EQ(cam()->sensor(0x028D) | cam()->sensor(0x028E) << 8, 2094 - 743);
}

TEST_F(Vxa101, LineLengthsBySpeedLinkDepthAndIndex) {
  // On USB 2 the deep format doubles the 8-bit length: 1925 becomes 3850 and 7680 becomes 15360.
  // On USB 3 it has values of its own, such as 912 against 656. Speeds as high as 5 and 7 still
  // give a length.
  struct Case {
    std::uint16_t pid;
    bool v2;
    std::uint8_t index;
    bool deep;
    std::uint16_t speed;
    std::uint32_t length;
  } cases[] = {
      {isp::kVxa101Pid, false, 0, false, 0, 656},       {isp::kVxa101Pid, false, 0, true, 0, 912},
      {isp::kVxa101Pid, false, 1, true, 1, 480},        {isp::kVxa101Usb2Pid, false, 0, true, 2, 3850},
      {isp::kVxa101Usb2Pid, false, 1, false, 0, 1925},  {isp::kVxa101Pid, false, 0, false, 7, 736},
      {isp::kVxa101V2Pid, true, 0, true, 1, 1200},      {isp::kVxa101V2Pid, true, 1, false, 2, 900},
      {isp::kVxa101V2Usb2Pid, true, 0, false, 0, 7680}, {isp::kVxa101V2Usb2Pid, true, 0, true, 0, 15360},
      {isp::kVxa101V2Usb2Pid, true, 1, true, 2, 3600},  {isp::kVxa101V2Pid, true, 0, true, 5, 660},
  };
  for (const auto& c : cases) {
    const char16_t* name = c.pid == isp::kVxa101Pid || c.pid == isp::kVxa101V2Pid ? u"VXA101" : u"VXA101(USB2.0)";
    // The casts give both branches of the conditional one common pointer type. No start-up is
    // needed, as the length follows from link, index, depth and speed.
    zorvik::CSonyIsp* d = c.v2 ? static_cast<zorvik::CSonyIsp*>(open<CVXA101V2>(c.pid, name))
                               : static_cast<zorvik::CSonyIsp*>(open<CVXA101>(c.pid, name));
    ASSERT_NE(d, nullptr);
    d->resolutionIndex_ = c.index;
    d->Pipe().pixelFormat = c.deep ? 2 : 0;  // RAW12 or RAW8
    EXPECT_EQ(d->LineLengthFor(c.speed), c.length) << c.pid << " " << int(c.index) << " " << c.deep << " " << c.speed;
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(Vxa101, RegionRules) {
  CVXA101* d = open<CVXA101>(isp::kVxa101Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  // At index 0 the least size is 272 x 64. {100, 10, 200, 20} starts at 96 and 8 after alignment,
  // so it ends at 96 + 272 = 368 and 8 + 64 = 72. At the far corner it grows the other way: 2448 -
  // 272 = 2176 and 2048 - 64 = 1984. At index 1 an empty rectangle stays empty.
  struct Case {
    std::uint8_t index;
    RECT in, out;
  } cases[] = {
      {0, {0, 0, 0, 0}, {0, 0, 2448, 2048}},
      {0, {100, 10, 200, 20}, {96, 8, 368, 72}},
      {0, {2400, 2040, 2448, 2048}, {2176, 1984, 2448, 2048}},  // widened to the left and up
      {1, {3, 5, 9, 7}, {0, 4, 16, 8}},                         // only aligned
      {1, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    d->resolutionIndex_ = c.index;
    EXPECT_EQ(d->AdjustRoi(c.in), c.out) << int(c.index) << " " << c.in.left;
  }
  // At full resolution the window top counts from the bottom.
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  d->resolutionIndex_ = 0;
  cam()->clear_log();
  d->WriteRoiRegisters(RECT{96, 8, 368, 72});
  const Writes w = writes();
  ASSERT_GE(w.size(), 12u);
  EXPECT_EQ(w[0], chip(5, 0x10, 96));
  // The bottom edge 72 becomes 2048 - 72 = 1976 (0x7B8), sent as 0xB8 and 7.
  EXPECT_EQ(w[2], chip(5, 0x12, (2048 - 72) & 0xFF));
  EXPECT_EQ(w[3], chip(5, 0x13, (2048 - 72) >> 8));
  EXPECT_EQ(w[4], chip(5, 0x14, (272 + 16) & 0xFF));
  EXPECT_EQ(w[8], (Write{0xA200, 272 / 8}));
  EXPECT_EQ(w[9], (Write{0xA400, 64}));
  // The region's height is kept as the active height, the value from which the exposure conversion
  // derives its frame length at full resolution.
  EXPECT_EQ(d->activeHeight_, 64u);
}

TEST_F(Vxa101, TemperatureFromTheLatchedSensorValue) {
  CVXA101* d = open<CVXA101>(isp::kVxa101Pid, u"VXA101");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  cam()->with_model([](kusb::sim::ModelSim& m, kusb::sim::Registers&) { kusb::sim::isp_state(m)->temperature = 700; });
  cam()->clear_log();
  std::int16_t t = 0;
  EXPECT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
  // 246.312 - 212.8 = 33.512 degrees, cut to 335 tenths.
  EXPECT_EQ(t, 335);  // (246.312 - 700 x 0.304) x 10
  // The 1 latches the value before it is read and the 0 releases it; both writes belong to each
  // reading.
  EXPECT_EQ(writes(), (Writes{chip(2, 0x1D, 1), chip(2, 0x1D, 0)}));
  cam()->unplug();
  t = 7;
  EXPECT_NE(d->get_Temperature(&t), S_OK);
  // A failed reading must leave the caller's variable as it was.
  EXPECT_EQ(t, 7);
}

// Both logic generations of the second revision: Bayer codes, trailer switch and the frame fields.
TEST_F(Vxa101, SecondRevisionTrailerFollowsTheLogicVersion) {
  for (std::uint16_t version : {0x0100, 0x0300}) {
    const bool modern = version == 0x0300;
    CVXA101V2* d = open<CVXA101V2>(isp::kVxa101V2Pid, u"VXA101", 1);
    ASSERT_NE(d, nullptr);
    // Has to come before the start-up, which reads the version that decides codes and trailer
    // form.
    set_version(version);
    ASSERT_EQ(d->PLHlperInitUSB(), 0);
    std::uint16_t v = 0;
    EXPECT_EQ(d->get_FpgaVersion(&v), S_OK);
    EXPECT_EQ(v, version);
    cam()->clear_log();
    ASSERT_EQ(d->OpenCamera(1), S_OK);
    Writes w = writes();
    ASSERT_GE(w.size(), 3u);
    // The newer logic gets one more write at the end, 0xEE00, and its Bayer codes are swapped.
    const Writes tail(w.end() - (modern ? 3 : 2), w.end());
    EXPECT_EQ(tail, modern ? (Writes{{0xF400, 2}, {0xF600, 4}, {0xEE00, 1}}) : (Writes{{0xF400, 4}, {0xF600, 2}}));
    EXPECT_EQ(d->TrailerBytes(), modern ? 60u : 52u);

    std::vector<std::uint8_t> buffer(CVXA101V2::kFrameBytes);
    zorvik::FramePacket p;
    p.buffer = buffer.data();
    p.pixelFormat = 0;
    kbase::Event stop;
    ASSERT_EQ(d->PLHlperGrabFrame(&p, 1224, 1024, nullptr, &stop, true), 1);
    ASSERT_EQ(d->PLHlperGrabFrame(&p, 1224, 1024, nullptr, &stop, true), 1);
    EXPECT_EQ(p.trailerBytes, modern ? 60u : 52u);
    EXPECT_EQ(p.flags, modern ? 3u : 0u);
    if (modern) {
      std::uint32_t seq;
      std::uint64_t ticks;
      // Offsets from the end of the pixels: the sums fill the first 48 bytes, the ticks bytes 48
      // to 55 and the sequence number 56 to 59, which makes up the 60-byte trailer.
      std::memcpy(&seq, buffer.data() + 1224 * 1024 + 56, 4);
      std::memcpy(&ticks, buffer.data() + 1224 * 1024 + 48, 8);
      EXPECT_EQ(p.seq, seq);
      EXPECT_GE(p.seq, 1u);
      EXPECT_EQ(p.timestamp, static_cast<std::uint64_t>(ticks / 91.201));
    }
    // The sums of the AE rectangle (whole frame here) lead the trailer: a mid-grey scene.
    std::int64_t sums[6];
    // Six 64-bit sums, 48 bytes, stand at the same place in both trailer forms, so this check runs
    // for either version.
    std::memcpy(sums, buffer.data() + 1224 * 1024, sizeof sums);
    for (std::int64_t s : sums) EXPECT_GT(s, 0);
    EXPECT_GT(sums[0], sums[2]);  // red brighter than blue in the scene
    d->CloseCamera();
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// Auto exposure measures with the trailer's sums: sums at half the brightness settle about twice as long.
TEST_F(Vxa101, AutoExposureReadsTheCameraSums) {
  std::uint32_t settled[2] = {};
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(open<CVXA101>(isp::kVxa101Pid, u"VXA101", 1), nullptr);
    const double scale = k == 0 ? 1.0 : 0.5;
    // Halves the reported sums in the second run while the scene stays the same, so a longer time
    // can only come from the driver using the sums.
    cam()->with_model(
        [scale](kusb::sim::ModelSim& m, kusb::sim::Registers&) { kusb::sim::isp_state(m)->sumScale = scale; });
    ASSERT_EQ(Quilmar_put_AutoExpoEnable(h_, 1), S_OK);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    std::vector<std::uint8_t> rgb;
    // Gives the control loop 60 frames to settle before the time is read.
    pull(60, rgb);
    ASSERT_EQ(Quilmar_get_ExpoTime(h_, &settled[k]), S_OK);
    Quilmar_Stop(h_);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
  EXPECT_GT(settled[0], 10000u);  // the scene is darker than the target at the default time
  // Twice the time is the aim, but 1.5 times is enough to pass, which leaves room for the loop's
  // tolerance: from 20000 us the second run must end above 30000 us.
  EXPECT_GT(settled[1], settled[0] * 3 / 2);
}

TEST_F(Vxa101, StreamsAndSnapsThroughTheApi) {
  for (std::uint16_t pid : {isp::kVxa101Pid, isp::kVxa101V2Pid}) {
    zorvik::CSonyIsp* d = pid == isp::kVxa101Pid ? static_cast<zorvik::CSonyIsp*>(open<CVXA101>(pid, u"VXA101", 1))
                                                 : static_cast<zorvik::CSonyIsp*>(open<CVXA101V2>(pid, u"VXA101", 1));
    ASSERT_NE(d, nullptr);
    // The binned widths differ: the first revision writes 152 to 0xA200, which is 152 x 8 = 1216,
    // the second delivers 1224.
    const std::uint32_t w = pid == isp::kVxa101Pid ? 1216 : 1224;
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    std::vector<std::uint8_t> rgb;
    const auto frames = pull(3, rgb);
    ASSERT_EQ(frames.size(), 3u) << pid;
    for (const auto& f : frames) {
      EXPECT_EQ(f.width, w);
      EXPECT_EQ(f.height, 1024u);
    }
    if (pid == isp::kVxa101V2Pid) {
      EXPECT_EQ(frames[2].flag & 3u, 3u);
      EXPECT_GT(frames[2].seq, frames[0].seq);
      EXPECT_GT(frames[2].timestamp, frames[0].timestamp);
    }
    std::uint8_t lo = 255, hi = 0;
    for (std::uint8_t v : rgb) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GT(hi - lo, 40);  // the scene, not a flat frame
    // A new speed on the running stream: the binned mode's line length of speed 0.
    ASSERT_EQ(Quilmar_put_Speed(h_, 0), S_OK);
    // The new line length has to reach the camera at once, without a restart of the stream.
    EXPECT_EQ(cam()->fpga(0x8000), pid == isp::kVxa101Pid ? 720 : 1800);

    // Asks for a full-size still while the preview runs binned, so the camera has to change its
    // mode for it. The buffer holds 2448 x 2048 x 3 = 15040512 bytes of 24-bit data.
    ASSERT_EQ(Quilmar_Snap(h_, 0), S_OK);
    std::vector<std::uint8_t> still(2448 * 2048 * 3);
    QuilmarFrameInfoV2 info{};
    bool got = false;
    for (int i = 0; i < 1000 && !got; ++i) {
      got = Quilmar_PullStillImageV2(h_, still.data(), 24, &info) == S_OK;
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Preview frames are still pulled while waiting, and failures are ignored. With 20 ms a
      // round the loop gives up after about 20 s.
      Quilmar_PullImageV2(h_, rgb.data(), 24, nullptr);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(info.width, 2448u);
    EXPECT_EQ(info.height, 2048u);
    EXPECT_EQ(Quilmar_Stop(h_), S_OK);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

}  // namespace
