// VXE505, VXF606, VXG707, VXK110 and VXK111 on the simulated camera: the open sequences, the exposure
// and gain conversions, the region rules, the trailers, and frames through the C API.
#include <cstring>
#include <functional>

#include "camera_sdk/core/models/vxe505.h"
#include "camera_sdk/core/models/vxf606.h"
#include "camera_sdk/core/models/vxg707.h"
#include "camera_sdk/core/models/vxk110.h"
#include "camera_sdk/core/models/vxk111.h"
#include "camera_sdk/pipeline/preset.h"
#include "isp_fixture.h"
#include "platform/usb/protocol_isp.h"

namespace {

using namespace isptest;
using namespace zorvik;
namespace isp = kusb::proto::isp;

// Fixture that runs a model class against the simulated camera. A test opens a device with
// start(), sets fields or calls methods on the model object, compares the logged register writes
// or the simulated registers with worked values, and calls close() before the next case reuses h_.
class IspModels : public IspCamera {
 protected:
  // Opens and starts the camera's device; the model object.
  CSonyIsp* start(std::uint16_t pid, const char16_t* name, std::uint32_t preview = 0, std::uint16_t version = 0) {
    // A preview index of 0 opens at full resolution. The pointer belongs to the handle in h_, so
    // it must not be used after close().
    CSonyIsp* d = open<CSonyIsp>(pid, name, preview);
    // Version 0 keeps the simulator's own logic version. Another value has to be set before the
    // start-up call below, so that the driver already meets it there.
    if (d && version) set_version(version);
    // A failed start-up returns null but leaves h_ open; the callers stop at ASSERT_NE.
    if (d && d->Pipe().PLHlperInitUSB() != 0) return nullptr;
    return d;
  }
  void close() {
    // Closes through the C API and clears h_, so the loops can open the next model and no stale
    // handle stays behind in the fixture.
    Quilmar_Close(h_);
    h_ = nullptr;
  }
};

// One register write as a transfer pair: the high address byte goes into the first word, the low
// address byte and the value share the second. spi(182, 103) is register 0xB6 with value 0x67, so
// it gives {0x1000, 0xB667}.
Write spi(std::uint16_t reg, std::uint8_t v) {
  return {static_cast<std::uint16_t>(0x1000 | reg >> 8), static_cast<std::uint16_t>((reg & 0xFF) << 8 | v)};
}
// Both transfers of a Panasonic register write.
Writes panas(std::uint16_t reg, std::uint16_t v) {
  // The low address byte is sent first, then the high one, both with the same 16-bit value.
  // panas(99, 0) gives {0x1063, 0} and {0x1100, 0}.
  return {{static_cast<std::uint16_t>(0x1000 + (reg & 0xFF)), v}, {static_cast<std::uint16_t>(0x1100 | reg >> 8), v}};
}
// Concatenates the parts in argument order. The order matters, because the tests compare sequences
// and not sets of writes.
Writes join(std::initializer_list<Writes> parts) {
  Writes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The exposure writes of the I2C sensor.
Writes i2cExpo(std::uint32_t s, std::uint32_t f) {
  // The shutter goes out as 8 + 8 + 1 bits between the 1 and the 0 written to 0x3007; the frame
  // length follows as two 16-bit halves. For s = 1486 (0x5CE) and f = 2128 the values are 0xCE, 5
  // and 0, then 0 and 2128.
  return {{0x3007, 1}, {0x3034, s & 0xFF}, {0x3035, (s >> 8) & 0xFF}, {0x3036, (s >> 16) & 1},
          {0x3007, 0}, {0x4000, f >> 16},  {0x5000, f & 0xFFFF}};
}

// The open sequence at full resolution over USB 3 at speed 2 with 8-bit data and 10000 us: the first
// writes, the window, speed and exposure, the end, and the count.
TEST_F(IspModels, OpenSequences) {
  // Each shutter here is the frame length less the exposed lines. VXE505 at line length 850
  // exposes (480000 - 209) / 850 = 564 lines, so the shutter is 3728 - 564 = 3164. VXF606 has 3120
  // - 636 = 2484 and VXG707 has 3620 - 581 = 3039.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    Writes head;    // the first writes
    // Has to appear as one unbroken run somewhere in the log, so a write slipped in between
    // window, line length and exposure makes the case fail.
    Writes middle;  // window, line length and exposure, in a row
    Writes tail;    // the last writes
    // The total catches writes added or lost in the stretches that head, middle and tail do not
    // cover.
    std::size_t count;
  } cases[] = {
      {isp::kVxe505Pid,
       u"VXE505",
       {{zorvik::vxe505::kMain[0].addr, zorvik::vxe505::kMain[0].value}},
       {{0xA200, 1360},
        {0xA600, 37},
        {0xA400, 3648},
        {0xA800, 41},
        {0x2000, 0},
        {0x8000, 850},
        chip(0, 0x0B, 3164 & 0xFF),
        chip(0, 0x0C, 3164 >> 8),
        {0x4000, 0},
        {0x5000, 3728}},
       {{0x0A00, 0}, {0x0A00, 0xFFFF}, {0xF200, 1}, {0xFA00, 1}, {0xF600, 2}, {0xF400, 8}, {0xEE00, 1}},
       66},
      {isp::kVxf606Pid,
       u"VXF606",
       {{0xA200, 400}, {0xA400, 3000}},
       {{0xA600, 13},
        {0xA800, 22},
        {0x2000, 0},
        {0x8000, 660},
        spi(11, 2484 & 0xFF),
        spi(12, 2484 >> 8),
        {0x4000, 0},
        {0x5000, 3120},
        {0x0200, 0},
        spi(18, 0),
        spi(3, 0),
        spi(4, 0),
        spi(5, 7),
        spi(182, 71)},
       {spi(26, 1),
        spi(0, 6),
        spi(0, 4),
        spi(1, 17),
        {0x0A00, 0},
        {0x0A00, 0xFFFF},
        {0xF200, 1},
        {0xFA00, 1},
        {0xF400, 4},
        {0xF600, 4},
        {0xEE00, 1}},
       111},
      {isp::kVxg707Pid,
       u"VXG707",
       join({panas(0x0008, 17049), panas(0x000F, 32767)}),
       join({panas(0x0008, 664),
             {{0x1200, 1}, {0x0200, 0}},
             panas(59, 0),
             {{0x2000, 0}, {0x1200, 2}, {0xA200, 579}, {0xA400, 3488}, {0xA600, 8}, {0xA800, 86}, {0x8000, 930}},
             panas(99, 0),
             panas(100, 3039),
             {{0x4000, 0}, {0x5000, 3620}}}),
       {{0x0A00, 0}, {0x0A00, 0xFFFF}, {0xF200, 1}, {0xFA00, 1}, {0xF400, 1}, {0xF600, 1}},
       63},
      {isp::kVxk110Pid,
       u"VXK110",
       {{0x3009, 1}, {0x3011, 0}},
       join({{{0x2000, 0},           {0x300D, 2},         {0x300E, 0},           {0x3010, 0},
              {0x3101, 48},          {0x300F, 1},         {0x31A5, 1},           {0x31A4, 1},
              {0x319C, 0},           {0x319D, 0},         {0x31A0, 4088 & 0xFF}, {0x31A1, 4088 >> 8},
              {0x319E, 3088 & 0xFF}, {0x319F, 3088 >> 8}, {0x31A2, 2064 & 0xFF}, {0x31A3, 2064 >> 8},
              {0xA200, 384},         {0xA400, 2048},      {0xA600, 2},           {0xA800, 24},
              {0x8000, 480}},
             i2cExpo(1486, 2128)}),
       {{0x3007, 0},
        {0x3000, 6},
        {0x3000, 0},
        {0x0A00, 0},
        {0x0A00, 0xFFFF},
        {0xF200, 1},
        {0xFA00, 1},
        {0xF400, 4},
        {0xF600, 2},
        {0xF400, 4},
        {0xF600, 2},
        {0xEE00, 1}},
       135},
      {isp::kVxk111Pid,
       u"VXK111",
       {{0x3009, 1}, {0x2000, 0}, {0x3011, 0}},
       join({{{0x3101, 48},
              {0xAA00, 0},
              {0x31A5, 1},
              {0x31A4, 1},
              {0x319C, 0},
              {0x319D, 0},
              {0x31A0, 0},
              {0x31A1, 16},
              {0x319E, 3104 & 0xFF},
              {0x319F, 3104 >> 8},
              {0x31A2, 2064 & 0xFF},
              {0x31A3, 2064 >> 8},
              {0xA200, 768},
              {0xA400, 2048},
              {0xA600, 2},
              {0xA800, 20},
              {0x5C00, 6},
              {0x5E00, 12288},
              {0x8000, 344}},
             i2cExpo(873, 2128)}),
       {{0x3000, 6},
        {0x3000, 0},
        {0x0A00, 0},
        {0x0A00, 0xFFFF},
        {0xF200, 1},
        {0xFA00, 1},
        {0xF400, 2},
        {0xF600, 2},
        {0xEE00, 1}},
       135},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    CSonyIsp* d = start(c.pid, c.name);
    ASSERT_NE(d, nullptr);
    // Drops what opening and start-up wrote, so that the count and the head start with OpenCamera.
    cam()->clear_log();
    impl_of(h_)->OpenCamera(0);
    const Writes w = model_writes();
    EXPECT_EQ(w.size(), c.count);
    // Guards the iterator arithmetic below: with fewer writes than head and tail together, the
    // ranges would run outside the vector.
    ASSERT_GE(w.size(), c.head.size() + c.tail.size());
    EXPECT_EQ(Writes(w.begin(), w.begin() + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(Writes(w.end() - static_cast<long>(c.tail.size()), w.end()), c.tail);
    // std::search matches the whole run in order and returns the end iterator when it is not
    // there.
    EXPECT_NE(std::search(w.begin(), w.end(), c.middle.begin(), c.middle.end()), w.end()) << "window and exposure";
    close();
  }
}

// Exposure times to shutter and frame length at a given index and line length.
TEST_F(IspModels, ExposureConversions) {
  // While the lines fit, the frame length stays fixed and the shutter is frame minus lines. Once
  // they no longer fit, the shutter stops at a small constant and the frame grows instead: VXG707
  // at 100000 us has (5400000 + 465) / 930 = 5806 lines, so shutter 10 and frame 5816. VXE505 at
  // 264 us has (12672 - 209) / 1632 = 7 lines, which the minimum raises to 8: 3744 - 8 = 3736.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint8_t index;
    std::uint32_t lineLength, us, shutter, frame;
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505", 2, 1632, 264, 3736, 3744},  // 7 lines raised to 8
      {isp::kVxe505Pid, u"VXE505", 1, 280, 10000, 3713 - 1713, 3713},
      {isp::kVxe505Pid, u"VXE505", 0, 850, 1000000, 15, 56485},  // (48000000 - 209) / 850 + 15
      {isp::kVxf606Pid, u"VXF606", 0, 0, 10000, 3119, 3120},     // no line length: one line
      {isp::kVxf606Pid, u"VXF606", 1, 460, 10000, 2275 - 913, 2275},
      {isp::kVxg707Pid, u"VXG707", 2, 1680, 10000, 1226 - 321, 1226},
      {isp::kVxg707Pid, u"VXG707", 0, 930, 100000, 10, 5816},
      {isp::kVxk110Pid, u"VXK110", 1, 360, 10000, 2200 - 857, 2200},
      {isp::kVxk110Pid, u"VXK110", 1, 360, 30000, 8, 2571 + 8},  // 2571 lines: past 2200 - 7
      {isp::kVxk111Pid, u"VXK111", 0, 344, 8, 2127, 2128},       // the shortest time: one line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " " << c.us << " us");
    CSonyIsp* d = start(c.pid, c.name);
    ASSERT_NE(d, nullptr);
    // Setting index and line length directly skips OpenCamera, so a case can combine values
    // freely, even a line length of 0.
    d->resolutionIndex_ = c.index;
    d->lineLength_ = c.lineLength;
    EXPECT_EQ(d->Pipe().PLHlperSetExpoTime(c.us), 0);
    // The frame length is spread over two registers, the upper 16 bits in 0x4000 and the lower 16
    // in 0x5000.
    EXPECT_EQ(cam()->fpga(0x4000) << 16 | cam()->fpga(0x5000), c.frame);
    std::uint32_t s = 0;
    // The shutter is read back from the simulated sensor, and its place depends on the model: two
    // bytes at 0x0B and 0x0C for VXE505 and VXF606, three bytes from 0x3034 for the I2C models,
    // and a 16-bit word at index 100 for VXG707.
    if (c.pid == isp::kVxe505Pid || c.pid == isp::kVxf606Pid) s = cam()->sensor(0x0B) | cam()->sensor(0x0C) << 8;
    if (c.pid == isp::kVxk110Pid || c.pid == isp::kVxk111Pid)
      s = cam()->sensor(0x3034) | cam()->sensor(0x3035) << 8 | cam()->sensor(0x3036) << 16;
    if (c.pid == isp::kVxg707Pid)
      cam()->with_model(
          [&s](kusb::sim::ModelSim& m, kusb::sim::Registers&) { s = kusb::sim::isp_state(m)->panasonic[100]; });
    EXPECT_EQ(s, c.shutter);
    close();
  }
}

TEST_F(IspModels, GainConversions) {
  // The codes follow different laws. VXE505 at 5000 % gives 2048 x 4900 / 5000 = 2007, sent as
  // 0xD7 and 7. VXF606 at 300 % gives 2048 - 204800 / 300 = 2048 - 682 = 1366, sent as 0x56 and 5.
  // VXK111 counts tenths of a decibel: 20 log10(50) = 33.98 dB, rounded to 340, sent as 0x54 and
  // 1.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint16_t percent;
    Writes writes;
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505", 100, {chip(0, 0x09, 0), chip(0, 0x0A, 0)}},
      {isp::kVxe505Pid, u"VXE505", 5000, {chip(0, 0x09, 2007 & 0xFF), chip(0, 0x0A, 2007 >> 8)}},
      {isp::kVxf606Pid, u"VXF606", 200, {spi(9, 0), spi(10, 4)}},
      {isp::kVxf606Pid, u"VXF606", 300, {spi(9, (2048 - 682) & 0xFF), spi(10, (2048 - 682) >> 8)}},
      {isp::kVxg707Pid, u"VXG707", 100, panas(97, 0x6000 | 268)},
      {isp::kVxg707Pid, u"VXG707", 1400, panas(97, 0x6000 | 511)},  // 513 limited
      {isp::kVxk110Pid, u"VXK110", 100, {{0x3007, 1}, {0x301F, 0}, {0x3020, 0}, {0x3007, 0}}},
      {isp::kVxk111Pid, u"VXK111", 5000, {{0x3007, 1}, {0x301F, 340 & 0xFF}, {0x3020, 1}, {0x3007, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " " << c.percent << " %");
    CSonyIsp* d = start(c.pid, c.name);
    ASSERT_NE(d, nullptr);
    cam()->clear_log();
    EXPECT_EQ(d->Pipe().PLHlperSetExpoAGain(c.percent), 0);
    // Exact equality: a gain change may write nothing beyond these registers, and on the I2C
    // models the pair must stand between the 1 and the 0 on 0x3007.
    EXPECT_EQ(writes(), c.writes);
    close();
  }
}

TEST_F(IspModels, LineLengths) {
  // The length depends on model, link, mode index, depth and speed. Where the expected value is
  // written as 2 * n, the deep format doubles the 8-bit length, as in 2 x 2494 = 4988 for VXE505
  // on USB 2. Other cases have a deep value of their own, or fall back to the 8-bit one.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint8_t index;
    bool deep;
    std::uint16_t speed;
    std::uint32_t length;
  } cases[] = {
      {isp::kVxe505Usb2Pid, u"VXE505(USB2.0)", 2, false, 0, 1632},
      {isp::kVxe505Pid, u"VXE505", 2, true, 2, 260},
      {isp::kVxe505Pid, u"VXE505", 2, true, 1, 300},  // no deep value: the 8-bit one
      {isp::kVxe505Usb2Pid, u"VXE505(USB2.0)", 1, true, 1, 2 * 2494},
      {isp::kVxf606Pid, u"VXF606", 1, false, 3, 360},
      {isp::kVxf606Pid, u"VXF606", 5, false, 3, 360},  // beyond the columns: the last one
      {isp::kVxf606Pid, u"VXF606", 0, false, 4, 880},
      {isp::kVxg707Usb2Pid, u"VXG707(USB2.0)", 2, false, 1, 3600},
      {isp::kVxk110Pid, u"VXK110", 0, true, 0, 1200},
      {isp::kVxk111Pid, u"VXK111", 0, true, 1, 2 * 516},  // deep doubles on USB 3 too
      {isp::kVxk111Usb2Pid, u"VXK111(USB2.0)", 1, true, 2, 2 * 748},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " index " << int(c.index) << " speed " << c.speed);
    CSonyIsp* d = start(c.pid, c.name);
    ASSERT_NE(d, nullptr);
    d->resolutionIndex_ = c.index;
    // The deep format is 1 (RAW10) for both VXK111 ids and 2 (RAW12) for the other models; 0
    // selects 8 bits. LineLengthFor takes the depth from this field, not from an argument.
    d->Pipe().pixelFormat = c.deep ? (c.pid == isp::kVxk111Pid || c.pid == isp::kVxk111Usb2Pid ? 1 : 2) : 0;
    EXPECT_EQ(d->LineLengthFor(c.speed), c.length);
    close();
  }
}

TEST_F(IspModels, RegionRulesOfTheI2cModels) {
  // An empty rectangle stands for the full area. Otherwise left and top move down and right and
  // bottom up to the alignment, then the minimum size applies. For VXK110 at index 0, {9, 3, 100,
  // 99} aligns to {8, 2, 104, 100} and grows to 360 x 320, hence 368 and 322. At the far corner it
  // grows to the left and up: 3072 - 360 = 2712 and 2048 - 320 = 1728.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint8_t index;
    RECT in, out;
  } cases[] = {
      {isp::kVxk110Pid, u"VXK110", 0, {0, 0, 0, 0}, {0, 0, 3072, 2048}},
      {isp::kVxk110Pid, u"VXK110", 0, {9, 3, 100, 99}, {8, 2, 368, 322}},
      {isp::kVxk110Pid, u"VXK110", 0, {3000, 2000, 3072, 2048}, {2712, 1728, 3072, 2048}},
      {isp::kVxk110Pid, u"VXK110", 1, {9, 3, 100, 99}, {8, 2, 104, 100}},  // only aligned
      {isp::kVxk111Pid, u"VXK111", 1, {0, 0, 0, 0}, {0, 0, 1536, 1024}},
      {isp::kVxk111Pid, u"VXK111", 1, {9, 3, 100, 99}, {8, 2, 184, 162}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " " << int(c.index) << " " << c.in.left);
    CSonyIsp* d = start(c.pid, c.name);
    ASSERT_NE(d, nullptr);
    d->resolutionIndex_ = c.index;
    EXPECT_EQ(d->AdjustRoi(c.in), c.out);
    close();
  }
  // Models without a region in the camera: the empty rectangle.
  CSonyIsp* d = start(isp::kVxf606Pid, u"VXF606");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->AdjustRoi(RECT{8, 8, 400, 400}), RECT{});
  close();
  // VXK111 at the binned index crops in sensor pixels.
  auto* k = static_cast<CVXK111*>(start(isp::kVxk111Pid, u"VXK111"));
  ASSERT_NE(k, nullptr);
  k->resolutionIndex_ = 1;
  cam()->clear_log();
  // The rectangle is 176 x 160 in binned pixels, so the sensor registers take it doubled: left 2 x
  // 8 = 16, width 352 + 32, height 320 + 16. The top counts down from 4096, which gives 4096 - 2 x
  // 2. The logic's 0xA200 holds a quarter of the binned width, 176 / 4 = 44.
  k->WriteRoiRegisters(RECT{8, 2, 184, 162});
  const Writes w = writes();
  ASSERT_GE(w.size(), 14u);
  EXPECT_EQ(Writes(w.begin(), w.begin() + 14), (Writes{{0x31A5, 1},
                                                       {0x31A4, 1},
                                                       {0x319C, 16},
                                                       {0x319D, 0},
                                                       {0x31A0, (4096 - 4) & 0xFF},
                                                       {0x31A1, (4096 - 4) >> 8},
                                                       {0x319E, (352 + 32) & 0xFF},
                                                       {0x319F, (352 + 32) >> 8},
                                                       {0x31A2, (320 + 16) & 0xFF},
                                                       {0x31A3, (320 + 16) >> 8},
                                                       {0xA200, 44},
                                                       {0xA400, 160},
                                                       {0xA600, 1},
                                                       {0xA800, 10}}));
  // The remembered window stays in output pixels; it is not doubled like the sensor registers.
  EXPECT_EQ(k->window_[0], 176);
  EXPECT_EQ(k->window_[1], 160);
}

// VXK110 on the newer logic ends every Bayer setting with 4 and 2.
TEST_F(IspModels, Vxk110BayerCodesOnTheNewerLogic) {
  auto* d = static_cast<CVXK110*>(start(isp::kVxk110Pid, u"VXK110"));
  ASSERT_NE(d, nullptr);
  d->OpenCamera(0);
  cam()->clear_log();
  // The binned mode makes the rule visible. Its own pair is 2 and 4, followed by the fixed 4 and
  // 2, while at full resolution both pairs are 4 and 2 and look alike.
  d->SetResolution(1, false);
  Writes codes;
  for (const auto& w : writes())
    if (w.first == 0xF400 || w.first == 0xF600) codes.push_back(w);
  EXPECT_EQ(codes, (Writes{{0xF400, 2}, {0xF600, 4}, {0xF400, 4}, {0xF600, 2}}));
  EXPECT_EQ(cam()->fpga(0xA200), 1536 / 8);
}

// Trailer forms: sequence numbers and time stamps where the logic appends them; frames at the full size
// whatever rectangle the pipeline passes when the camera has no region of its own.
TEST_F(IspModels, FrameReadsAndTrailers) {
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint16_t version;
    std::uint32_t index, w, h, trailer;
    // Offset of the 4-byte sequence number, which is not at the same place in each form: the last
    // four bytes of the 60-byte trailer, but 20 bytes before the end of VXK111's 68-byte one. The
    // 8 tick bytes start 12 before the end in both.
    std::uint32_t seqAt;  // from the end; 0: no sequence number
    double divisor;
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505", 0x0300, 2, 1824, 1216, 60, 4, 98.183},
      {isp::kVxe505Pid, u"VXE505", 0x0200, 2, 1824, 1216, 52, 0, 0},  // 512: below the long trailer
      {isp::kVxf606Pid, u"VXF606", 0x0200, 1, 2048, 1080, 60, 4, 84.001},
      {isp::kVxg707Pid, u"VXG707", 0x0300, 2, 1536, 1160, 52, 0, 0},
      {isp::kVxk110Pid, u"VXK110", 0x0100, 1, 1536, 1024, 52, 0, 0},
      {isp::kVxk111Pid, u"VXK111", 0x0100, 1, 1536, 1024, 68, 20, 100.0},  // whatever the logic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " version " << c.version);
    CSonyIsp* d = start(c.pid, c.name, c.index, c.version);
    ASSERT_NE(d, nullptr);
    impl_of(h_)->OpenCamera(c.index);
    std::vector<std::uint8_t> buffer(d->Pipe().maxFrameBytes);
    FramePacket p;
    p.buffer = buffer.data();
    p.pixelFormat = 0;
    kbase::Event stop;
    // Half the frame height, on purpose. If a model without its own region honoured this
    // rectangle, the trailer would not lie behind the full w x h pixels, where the checks below
    // look for it.
    const RECT rect{0, 0, static_cast<LONG>(c.w), static_cast<LONG>(c.h / 2)};
    // The I2C models read the rectangle's area; the others the whole frame.
    const bool roi = c.pid == isp::kVxk110Pid || c.pid == isp::kVxk111Pid;
    ASSERT_EQ(d->Pipe().PLHlperGrabFrame(&p, c.w, c.h, roi ? nullptr : &rect, &stop, true), 1);
    // The second read overwrites packet and buffer, and the checks use that frame. Its sequence
    // number must be at least 1 and its time stamp above 0.
    ASSERT_EQ(d->Pipe().PLHlperGrabFrame(&p, c.w, c.h, roi ? nullptr : &rect, &stop, true), 1);
    EXPECT_EQ(p.trailerBytes, c.trailer);
    // At one byte a pixel, VXE505 at index 2 has 1824 x 1216 = 2217984 pixel bytes, so a 60-byte
    // trailer ends at 2218044, with the sequence number at 2218040 and the ticks at 2218032.
    const std::uint8_t* end = buffer.data() + static_cast<std::size_t>(c.w) * c.h + c.trailer;
    if (c.seqAt) {
      std::uint32_t seq;
      std::uint64_t ticks;
      std::memcpy(&seq, end - c.seqAt, 4);
      // memcpy, because the trailer offsets give no alignment guarantee for a 64-bit load.
      std::memcpy(&ticks, end - 12, 8);
      EXPECT_EQ(p.flags, 3u);
      EXPECT_EQ(p.seq, seq);
      EXPECT_GE(p.seq, 1u);
      // The driver divides the raw ticks by the model's divisor and cuts the fraction; the same
      // arithmetic is repeated here on the bytes in the buffer.
      EXPECT_EQ(p.timestamp, static_cast<std::uint64_t>(ticks / c.divisor));
      EXPECT_GT(p.timestamp, 0u);
    } else {
      EXPECT_EQ(p.flags, 0u);
    }
    close();
  }
}

// A still grab of VXG707 reads two frames and keeps the second.
TEST_F(IspModels, Vxg707StillReadsTwoFrames) {
  auto* d = static_cast<CVXG707*>(start(isp::kVxg707Pid, u"VXG707", 2));
  ASSERT_NE(d, nullptr);
  d->OpenCamera(2);
  std::vector<std::uint8_t> buffer(CVXG707::kFrameBytes);
  FramePacket p;
  p.buffer = buffer.data();
  p.pixelFormat = 0;
  kbase::Event stop;
  // Reads the last 4 bytes of the 52-byte trailer straight from the buffer, since this model
  // reports no sequence number in the packet.
  auto counter = [&] {
    std::uint32_t n;
    std::memcpy(&n, buffer.data() + 1536 * 1160 + 48, 4);
    return n;
  };
  ASSERT_EQ(d->PLHlperGrabFrame(&p, 1536, 1160, nullptr, &stop, true), 1);
  const std::uint32_t first = counter();
  ASSERT_EQ(d->PLHlperGrabFrame(&p, 1536, 1160, nullptr, &stop, false), 1);
  // A still that kept the first frame it read could show first + 1; two reads give at least first
  // + 2. The test is not for equality, so frames passing between the two calls do no harm.
  EXPECT_GE(counter(), first + 2);
}

// A still keeps the preview's brightness: the time is scaled by the binning of the two modes.
TEST_F(IspModels, Vxg707KeepScalesTheExposure) {
  auto* d = static_cast<CVXG707*>(start(isp::kVxg707Pid, u"VXG707", 1));
  ASSERT_NE(d, nullptr);
  d->OpenCamera(1);
  // Set after the open, so this is the time that the switch below scales.
  d->appliedTime = 9000;
  d->SetResolution(0, true);
  std::uint16_t s = 0;
  cam()->with_model(
      [&s](kusb::sim::ModelSim& m, kusb::sim::Registers&) { s = kusb::sim::isp_state(m)->panasonic[100]; });
  // 9000 x 2 / 1 us at the full-size line length of speed 2 (930): (54 x 18000 + 465) / 930 = 1045 lines.
  EXPECT_EQ(s, 3620 - 1045);
  EXPECT_EQ(cam()->fpga(0x2000), 0);
}

TEST_F(IspModels, StreamThroughTheApi) {
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    std::uint32_t preview, w, h;
    // Whether both low flag bits are expected. VXK110 has them here with the simulator's default
    // logic version, but not under version 0x0100 in FrameReadsAndTrailers.
    bool seq;
    int32_t deepFormat;  // option 26 after asking for the deep format (option 6); 0: 8-bit
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505", 2, 1824, 1216, true, 0},
      {isp::kVxf606Pid, u"VXF606", 1, 2048, 1080, true, 0},
      {isp::kVxg707Pid, u"VXG707", 2, 1536, 1160, false, 0},
      {isp::kVxk110Pid, u"VXK110", 1, 1536, 1024, true, 0},
      {isp::kVxk111Pid, u"VXK111", 1, 1536, 1024, true, 0},
      // Two bytes a sample from the camera, the 16-bit pipeline on the host.
      {isp::kVxk111Pid, u"VXK111", 1, 1536, 1024, true, 1},   // RAW10
      {isp::kVxa101Pid, u"VXA101", 1, 1216, 1024, false, 2},  // RAW12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pid << " format " << c.deepFormat);
    ASSERT_NE(start(c.pid, c.name, c.preview), nullptr);
    if (c.deepFormat) {
      // Asked for before the stream starts; the pixel format read back shows which deep format the
      // model chose.
      ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_BITDEPTH, 1), S_OK);
      int32_t format = -1;
      ASSERT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_PIXEL_FORMAT, &format), S_OK);
      EXPECT_EQ(format, c.deepFormat);
    }
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, nullptr, nullptr), S_OK);
    std::vector<std::uint8_t> rgb;
    const auto frames = pull(2, rgb);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].width, c.w);
    EXPECT_EQ(frames[1].height, c.h);
    EXPECT_EQ((frames[1].flag & 3u) == 3u, c.seq);
    // Register 0x0200 shows that the depth reached the camera and did not just change the host's
    // pipeline.
    EXPECT_EQ(cam()->fpga(0x0200), c.deepFormat ? 1 : 0);
    std::uint8_t lo = 255, hi = 0;
    for (std::uint8_t v : rgb) lo = std::min(lo, v), hi = std::max(hi, v);
    // Rejects a flat picture. An empty buffer fails as well: lo and hi keep their start values and
    // the difference is -255.
    EXPECT_GT(hi - lo, 40);
    EXPECT_EQ(Quilmar_Stop(h_), S_OK);
    close();
  }
}

}  // namespace

namespace {

using namespace isptest;
using namespace zorvik;
namespace isp = kusb::proto::isp;

// These tests drive the device through the implementation object behind h_, or through the model
// class itself, and do without the start() and close() helpers of IspModels.
class IspSequences : public IspCamera {};

// Resolution switches from full to binned over USB 3 at speed 2, 8-bit, 10000 us and 100 %.
TEST_F(IspSequences, ResolutionSwitches) {
  // Turns one of the driver's register tables into a list of writes, so that join() can mix it
  // with literal ones.
  auto table = [](const auto& t) {
    Writes w;
    append(w, t);
    return w;
  };
  // A switch stops the stream first, and the 0xFFFF to 0x0A00 that restarts it comes last. On
  // VXK111 the sensor window stays 3104 x 2064 while the logic's window halves, 768 to 384 and
  // 2048 to 1024. Its line length stays at 344, so the shutter of 873 is the one from the open
  // sequence.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    Writes writes;
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505",
       join({{{0x0A00, 0}, {0x0A00, 0}, chip(0, 0x00, 0x03)},
             table(vxe505::kMode1),
             {{0xA200, 684},
              {0xA600, 16},
              {0xA800, 15},
              {0xA400, 1824},
              {0x2000, 1},
              {0x8000, 280},
              chip(0, 0x0B, 2000 & 0xFF),
              chip(0, 0x0C, 2000 >> 8),
              {0x4000, 0},
              {0x5000, 3713},
              chip(0, 0x09, 0),
              chip(0, 0x0A, 0),
              chip(0, 0x00, 0x02),
              chip(0, 0x00, 0x00),
              chip(0, 0x01, 0x11),
              {0x0A00, 0},
              {0x0A00, 0xFFFF}}})},
      {isp::kVxf606Pid, u"VXF606",
       join({{{0x0A00, 0}, {0x0A00, 0}},
             table(vxf606::kWindow1),
             {{0x8000, 460},
              spi(11, 1362 & 0xFF),
              spi(12, 1362 >> 8),
              {0x4000, 0},
              {0x5000, 2275},
              {0x0200, 0},
              spi(3, 51),
              spi(4, 137),
              spi(5, 77),
              spi(182, 103),
              {0x0A00, 0},
              {0x0A00, 0xFFFF}}})},
      {isp::kVxk111Pid, u"VXK111",
       join({{{0x0A00, 0},    {0x0A00, 0},           {0x2000, 1},         {0xAA00, 1},           {0xAC00, 1},
              {0x31A5, 1},    {0x31A4, 1},           {0x319C, 0},         {0x319D, 0},           {0x31A0, 0},
              {0x31A1, 16},   {0x319E, 3104 & 0xFF}, {0x319F, 3104 >> 8}, {0x31A2, 2064 & 0xFF}, {0x31A3, 2064 >> 8},
              {0xA200, 384},  {0xA400, 1024},        {0xA600, 1},         {0xA800, 10},          {0x5C00, 3},
              {0x5E00, 3072}, {0x8000, 344}},
             i2cExpo(873, 2128),
             {{0x0A00, 0}, {0x0A00, 0xFFFF}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open<CSonyIsp>(c.pid, c.name), nullptr);
    BaseImpl* impl = impl_of(h_);
    ASSERT_EQ(impl->InitDevice(), 0);
    impl->OpenCamera(0);
    // The open at index 0 sets the state to switch from; its writes are not part of the
    // comparison.
    cam()->clear_log();
    impl->SetResolution(1, false);
    EXPECT_EQ(model_writes(), c.writes);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(IspSequences, CloseStopsTheStreamAndTheSensor) {
  // The stream stops before the sensor does. VXE505 has no further sensor write, the other models
  // end with one of their own.
  struct Case {
    std::uint16_t pid;
    const char16_t* name;
    Writes writes;
  } cases[] = {
      {isp::kVxe505Pid, u"VXE505", {{0x0A00, 0}, {0x0A00, 0}}},
      {isp::kVxf606Pid, u"VXF606", {{0x0A00, 0}, {0x0A00, 0}, spi(0, 3)}},
      {isp::kVxg707Pid, u"VXG707", join({{{0x0A00, 0}, {0x0A00, 0}}, panas(0, 0)})},
      {isp::kVxk110Pid, u"VXK110", {{0x0A00, 0}, {0x0A00, 0}, {0x3009, 1}}},
      {isp::kVxk111Pid, u"VXK111", {{0x0A00, 0}, {0x0A00, 0}, {0x3009, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open<CSonyIsp>(c.pid, c.name), nullptr);
    BaseImpl* impl = impl_of(h_);
    ASSERT_EQ(impl->InitDevice(), 0);
    cam()->clear_log();
    impl->CloseCamera();
    EXPECT_EQ(writes(), c.writes);
    // CloseCamera closes the device and clears its start-up mark, but the handle lives on and
    // still needs Quilmar_Close.
    EXPECT_EQ(impl->device()->systemInitialised_, 0);
    EXPECT_FALSE(impl->device()->IsOpen());
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// VXK111 follows the pipeline's depth, then clears the frame memory.
TEST_F(IspSequences, Vxk111BitDepthFollowsThePipeline) {
  auto* d = open<CVXK111>(isp::kVxk111Pid, u"VXK111");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PLHlperInitUSB(), 0);
  d->OpenCamera(0);
  d->pixelFormat = 1;  // RAW10
  cam()->clear_log();
  // The deep registers appear although the argument is false, so the depth comes from pixelFormat.
  // Twice the line length, 688 for 344, halves the exposed lines from 1255 to 627, and the shutter
  // becomes 2128 - 627 = 1501.
  d->PLHlperSetBitDepth(false);
  EXPECT_EQ(writes(), join({{{0x0200, 1}, {0x5C00, 12}, {0x5E00, 24576}, {0x8000, 688}},
                            i2cExpo(1501, 2128),
                            {{0xB200, 1}, {0xB200, 0}}}));
  std::size_t clears = 0;
  // Clear requests are not register writes, so they are counted in the full log; each comparison
  // adds 0 or 1.
  for (const auto& e : cam()->log()) clears += e.request == kusb::proto::req::DmaClear;
  EXPECT_EQ(clears, 2u);
}

TEST_F(IspSequences, PresetDefaults) {
  auto* d = open<CVXG707>(isp::kVxg707Pid, u"VXG707");
  ASSERT_NE(d, nullptr);
  PresetRecord r{};
  // Flags and fan start with values the model should not keep: the call must cut 0xF0001 down to 1
  // and set the fan back to 0. The speed must rise from 0 to the default 2, and the times start at
  // 0 in the cleared record.
  r.head.pipeFlags = 0xF0001;
  r.speed = 0;
  r.fan = 3;
  d->PLHlperFillPreset(&r);
  EXPECT_EQ(r.head.pipeFlags, 1u);
  EXPECT_EQ(r.triggerModeTime, 5000000u);
  EXPECT_EQ(r.videoModeTime, 10000u);
  EXPECT_EQ(r.speed, 2);
  EXPECT_EQ(r.fan, 0);
  EXPECT_EQ(r.blackLevel, 0);  // no black level on this model
}

}  // namespace
