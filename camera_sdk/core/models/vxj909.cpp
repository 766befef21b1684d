/*
 * Controls a cooled camera whose sensor is written through one FPGA port, and covers window,
 * timing, triggering, long exposures and cooling. ResolutionMode loads the readout mode and calls
 * WindowWriter, which stops the stream, writes window and frame memory, renews speed and exposure,
 * and restarts the stream in video mode. bTrigger is the common way to stop, run free or take
 * single frames, and longExposure_ records that the sensor is being held. The stored window lets a
 * bit-depth change replay the same geometry. resolutionIndex_ must be current before any of these
 * calls.
 */
#include "camera_sdk/core/models/vxj909.h"

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace rp = kusb::proto::raw;

namespace {
constexpr std::uint16_t kGate = 0x0A00;
// Each word sent here carries the sensor register in the high byte and its value in the low byte:
// 0x0501 puts 1 into register 5.
constexpr std::uint16_t kSensor = rp::kVxj909SensorPort;
// Maps an index beyond the resolution table to row 0, so array accesses stay within bounds.
std::uint32_t Row(std::uint32_t index) { return index < CVXJ909::kFacts.resolutionCount ? index : 0; }

// The sensor leaves its long-exposure readout.
constexpr proto::RegPair kSensorStop[] = {{0xB600, 0}, {kSensor, 0x0800}, {kSensor, 0}};
// One frame of more than 5 s: the sensor is held in its long-exposure readout.
constexpr proto::RegPair kLongA[] = {{kSensor, 0x0800},   {0xE600, 0}, {kGate, 0},         {kGate, 1},
                                     {proto::kPause, 10}, {kGate, 0},  {proto::kPause, 1}, {0xE600, 1}};
// Kept apart from kLongA because bTrigger clears the DMA between the two halves, before this one
// opens the gate.
constexpr proto::RegPair kLongB[] = {{proto::kPause, 1},  {kSensor, 0x0801}, {0xB600, 1},        {0xE800, 0},
                                     {proto::kPause, 1},  {0xE800, 1},       {proto::kPause, 1}, {kGate, 1},
                                     {proto::kPause, 10}, {kSensor, 0x0010}, {0xB600, 1}};
}  // namespace

CVXJ909::CVXJ909(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyCmos(kBlock, rp::kBulkEndpoint, model, id),
      PLHlper<CVXJ909>(regKey, kFacts, model->flag, static_cast<int32_t>(kFacts.resolutions[Row(preview)][0]),
                       static_cast<int32_t>(kFacts.resolutions[Row(preview)][1]), tempTint, autoExpo) {
  resolution = static_cast<std::uint8_t>(Row(preview));
  lineLength_ = 2320;
  frameHeight8_ = 3728;
  tecRunning_ = 0;
  longExposure_ = 0;
  raw::InitDefaults(
      *this, {3, kFacts.wbGain, kFacts.wbGain, kFacts.colorMatrix, kFacts.gainMin, kFacts.gainMax, kFacts.gainDef,
              kFacts.expoMin, kFacts.expoMax, kFacts.expoDef, true, raw::DefaultBlackLevel(model->flag)});
}

HRESULT CVXJ909::PLHlperInitUSB() {
  const HRESULT hr = raw::StartDevice(*this, rp::kVxj909Ident, raw::Poll::Before100After30);
  // Any non-zero result, not just a failure code, is passed on and leaves the device marked as
  // uninitialised.
  if (hr != 0) return hr;
  systemInitialised_ = 1;
  ReapplyCooling();
  return 0;
}

HRESULT CVXJ909::OpenCamera(std::uint32_t index) {
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  InitPipeLineStep1(index, static_cast<int32_t>(kFacts.resolutions[Row(index)][0]),
                    static_cast<int32_t>(kFacts.resolutions[Row(index)][1]));
  sleep_ms(100);
  bWriteFPGAV2(kSensor, 3);
  sleep_ms(10);
  raw::WriteFpgaTable(*this, rp::kVxj909Setup, std::size(rp::kVxj909Setup));
  bWriteFPGAV2(0x0200, IsHighBitDepth() ? 1 : 0);
  for (std::uint16_t v : {0x0200, 0x0800, 0x1A00}) bWriteFPGAV2(kSensor, v);
  ResolutionMode(index);
  bWriteFPGAV2(kSensor, 2);
  sleep_ms(10);
  bWriteFPGAV2(kSensor, 0);
  sleep_ms(30);
  bWriteFPGAV2(kSensor, 0x0111);
  // Outside video mode the camera stays stopped until bTrigger is called with a frame count.
  if (VideoMode()) bTrigger(0xFFFF);
  return S_OK;
}

void CVXJ909::ResolutionMode(std::uint32_t index) {
  // An index without a mode row only has its speed renewed; the sensor mode and the window are
  // left alone.
  if (index >= kFacts.resolutionCount) {
    PLHlperSetSpeed(speed, true);
    return;
  }
  const bool deep = IsHighBitDepth();
  static constexpr std::uint16_t kModes[kFacts.resolutionCount][5] = {{0x0300, 0x0400, 0x0501, 0x0620, 0x0750},
                                                                      {0x0300, 0x0454, 0x0541, 0x0600, 0x0700},
                                                                      {0x0322, 0x0419, 0x0511, 0x0650, 0x0700},
                                                                      {0x0333, 0x042E, 0x0518, 0x0610, 0x0700}};
  std::uint16_t m[5];
  std::copy(std::begin(kModes[index]), std::end(kModes[index]), m);
  // At full resolution registers 5 to 7 depend on the bit depth. PLHlperSetBitDepth writes the
  // same values and has to be changed together with these.
  if (index == 0 && deep) {
    m[2] = 0x0503;
    m[3] = 0x0610;
    m[4] = 0x0700;
  }
  for (std::uint16_t v : m) bWriteFPGAV2(kSensor, v);
  bWriteFPGAV2(0x2000, static_cast<std::uint16_t>(index));
  bWriteFPGAV2(0x0200, deep ? 1 : 0);
  WindowWriter(kFacts.resolutions[index][0], kFacts.resolutions[index][1], 0, 0);
  PLHlperSetSpeed(speed, true);
}

void CVXJ909::WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  // Remembered for PLHlperSetBitDepth, which writes the same window again under the other depth.
  windowWidth_ = static_cast<std::uint16_t>(w);
  windowHeight_ = static_cast<std::uint16_t>(h);
  windowX_ = static_cast<std::uint16_t>(x);
  windowY_ = static_cast<std::uint16_t>(y);
  const bool deep = IsHighBitDepth();
  // The stream must stand still while the window and the frame memory change; the last line starts
  // it again in video mode.
  bTrigger(0);
  sleep_ms(1);
  bDMAClear();
  sleep_ms(1);
  auto sensor = [this](std::uint32_t reg, std::uint32_t v) {
    bWriteFPGAV2(kSensor, static_cast<std::uint16_t>((reg << 8) | (v & 0xFF)));
  };
  auto window = [this](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    bWriteFPGAV2(0xA200, static_cast<std::uint16_t>(a));
    bWriteFPGAV2(0xA400, static_cast<std::uint16_t>(b));
    bWriteFPGAV2(0xA600, static_cast<std::uint16_t>(c));
  };
  switch (resolutionIndex_) {
    case 0: {
      if (deep) {
        bWriteFPGAV2(0xA800, static_cast<std::uint16_t>(y + 41));
      } else {
        // In 8-bit mode the sensor crops the rows itself and the FPGA offset stays at 41. The
        // margin is half of the unused rows: h = 1800 gives 924, sent as 0x9C and 3. The test
        // prevents an unsigned wrap for taller windows.
        const std::uint32_t m = h <= 3648 ? (3648 - h) / 2 : 0;
        sensor(0x6F, y & 0xFF);
        sensor(0x70, (y >> 8) & 0xF);
        sensor(0x71, m & 0xFF);
        sensor(0x72, (m >> 8) & 7);
        bWriteFPGAV2(0xA800, 41);
      }
      window(w / 4, h, x / 4 + 30);
      // Feeds the 8-bit frame length in PLHlperSetExpoTime, so it must be stored before the speed
      // call below.
      frameHeight8_ = static_cast<std::uint16_t>(h);
      break;
    }
    case 1:
      window(w / 4, h, x / 4 + 20);
      bWriteFPGAV2(0xA800, static_cast<std::uint16_t>(y + 17));
      break;
    case 2:
    case 3:
      window(w / 4, h, x / 4 + (resolutionIndex_ == 2 ? 17 : 11));
      bWriteFPGAV2(0xA800, static_cast<std::uint16_t>(y + 15));
      break;
    default: break;
  }
  PLHlperSetSpeed(speed, true);
  // The frame memory's line setting follows the width in 64-bit words.
  bWriteFPGAV2(0xE800, 0);
  // A 64-bit word holds four deep or eight 8-bit pixels. q is the rest and n the number of whole
  // groups of 64 words: 5440 pixels at 8 bits are 680 words, so n = 10 and q = 40.
  const std::uint32_t q = deep ? (w >> 2) & 0x3F : (w >> 3) & 0x3F;
  const std::uint32_t n = deep ? w >> 8 : w >> 9;
  bWriteFPGAV2(0x5A00, static_cast<std::uint16_t>((q << 8) + n));
  // A started group counts as a whole one. For 5440 x 3648 at 8 bits that is 11 groups per row and
  // 40128 in total; deep it is 22 and 80256, which needs the upper register as well.
  const std::uint32_t k = q == 0 ? n : n + 1;
  bWriteFPGAV2(0x5C00, static_cast<std::uint16_t>((h * k) & 0xFFFF));
  bWriteFPGAV2(0x5E00, static_cast<std::uint16_t>((h * k) >> 16));
  // 0xE800 was set to 0 before the size registers and returns to 1 only when all of them are
  // written.
  bWriteFPGAV2(0xE800, 1);
  if (VideoMode()) bTrigger(0xFFFF);
}

// Switches the cooler drive off first and waits 120 ms before the remaining two registers are
// cleared.
void CVXJ909::CoolerOff() {
  bWriteFPGAV2(0x2700, 0);
  tecRunning_ = 0;
  sleep_ms(120);
  bWriteFPGAV2(0xE000, 0);
  sleep_ms(20);
  bWriteFPGAV2(0xF000, 0);
}

void CVXJ909::CloseCamera() {
  bTrigger(0);
  sleep_ms(40);
  // Has to precede bFiniUSB, as switching the cooler off still takes register writes.
  CoolerOff();
  bFiniUSB();
}

void CVXJ909::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  bWriteFPGAV2(kGate, 0);
  // The old frames are dropped while the gate is closed, before the new mode changes the frame
  // size.
  ResetFrameFifo();
  ResolutionMode(index);
  bWriteFPGAV2(kGate, 0xFFFF);
}

// Lengths count in 1/48 us: 14400 is a line of 300 us. USB 3 values do not depend on the bit
// depth; on USB 2 the first of each pair is for deep pixels. A speed above 3 gets 2160 and an
// index above 3 uses the last column. The largest entry, 43200, still fits the 16-bit register.
std::uint32_t CVXJ909::LineLength(std::uint16_t s, std::uint32_t index, bool usb3, bool deep) {
  if (s > 3) return 2160;
  static constexpr std::uint32_t kUsb3[4][4] = {
      {6400, 5300, 1600, 840}, {4260, 3530, 1278, 640}, {3200, 2650, 1068, 508}, {2560, 2120, 852, 420}};
  // USB 2: deep / 8-bit.
  static constexpr std::uint32_t kUsb2[4][4][2] = {{{43200, 21600}, {31500, 15600}, {12000, 6000}, {4800, 2400}},
                                                   {{28800, 14400}, {21000, 10400}, {8000, 4000}, {3200, 1600}},
                                                   {{21600, 10800}, {14000, 6900}, {6000, 3000}, {2400, 1200}},
                                                   {{14400, 7200}, {10500, 5200}, {4000, 2000}, {1600, 800}}};
  const std::uint32_t col = index > 3 ? 3 : index;
  return usb3 ? kUsb3[s][col] : kUsb2[s][col][deep ? 0 : 1];
}

void CVXJ909::PLHlperSetSpeed(std::uint16_t s, bool force) {
  if (!raw::TakeSpeed(*this, s, force)) return;
  lineLength_ = LineLength(s, resolutionIndex_, PLHlperIsUsb3(), IsHighBitDepth());
  bWriteFPGAV2(0x8000, static_cast<std::uint16_t>(lineLength_));
  // The same time is a different number of lines once the line length has changed, so the exposure
  // is worked out again.
  ExpoProcTime(true);
}

// Converts the time to lines, rounded, with a minimum of 4. At full resolution, deep, with line
// length 3200, 10000 us is 150 lines in a 3728-line frame, so the shutter is 3578. One second is
// 15000 lines: the frame grows to 15015 and the shutter stays at 15.
HRESULT CVXJ909::PLHlperSetExpoTime(std::uint32_t t) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", t);
  std::uint64_t lines = 4;
  if (lineLength_ != 0) {
    const std::uint64_t q = (48ull * t + lineLength_ / 2) / lineLength_;
    if (q <= 0xFFFFFFFFull && q >= 4) lines = q;
  }
  std::uint64_t f;
  switch (resolutionIndex_) {
    // An 8-bit frame follows the window height, so smaller windows allow shorter frames; the full
    // 3648 rows give the same 3728 as deep mode.
    case 0: f = IsHighBitDepth() ? 3728 : frameHeight8_ + 80u; break;
    case 1: f = 2240; break;
    case 2: f = 3713; break;
    default: f = 3744; break;
  }
  std::uint64_t s;
  // At index 3 and above the shortest exposure is 8 lines, the distance between 3736 and 3744.
  if (resolutionIndex_ >= 3 && lines < 8) {
    s = 3736;
    f = 3744;
  } else if (lines + 15 < f) {
    s = f - lines;
  } else {
    f = std::min<std::uint64_t>(lines + 15, 0xFFFFFFFFull);
    s = 15;
  }
  bWriteFPGAV2(kSensor, static_cast<std::uint16_t>(0x0B00 | (s & 0xFF)));
  bWriteFPGAV2(kSensor, static_cast<std::uint16_t>(0x0C00 | ((s >> 8) & 0xFF)));
  bWriteFPGAV2(0x4000, static_cast<std::uint16_t>(f >> 16));
  bWriteFPGAV2(0x5000, static_cast<std::uint16_t>(f & 0xFFFF));
  return 0;
}

std::uint16_t CVXJ909::GainCode(std::uint16_t g) {
  // Covers zero as well, so the division below is reached only for gains above unity.
  if (g <= 100) return 0;
  // 200 percent gives 1024 and 400 gives 1536; the result stays below 2048 and fits the 11 bits
  // written by the caller.
  return static_cast<std::uint16_t>((1.0 - 100.0 / g) * 2048.0);
}

HRESULT CVXJ909::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  const std::uint16_t code = GainCode(g);
  bWriteFPGAV2(kSensor, static_cast<std::uint16_t>(0x0900 | (code & 0xFF)));
  bWriteFPGAV2(kSensor, static_cast<std::uint16_t>(0x0A00 | ((code >> 8) & 7)));
  return 0;
}

HRESULT CVXJ909::PLHlperSetBlackLevel(std::uint16_t v) {
  // The level is scaled by depth: 40 becomes 10 in deep mode and 160 at 8 bits. Only the low byte
  // is sent, which holds levels up to 1023 and 63 respectively.
  const std::uint32_t code = IsHighBitDepth() ? v / 4u : 4u * v;
  return bWriteFPGAV2(kSensor, static_cast<std::uint16_t>(0x4500 | (code & 0xFF)));
}

void CVXJ909::PLHlperSetBitDepth(bool deep) {
  if (!IsOpen()) return;
  if (resolutionIndex_ == 0) {
    bWriteFPGAV2(kSensor, deep ? 0x0503 : 0x0501);
    bWriteFPGAV2(kSensor, deep ? 0x0610 : 0x0620);
    bWriteFPGAV2(kSensor, deep ? 0x0700 : 0x0750);
  }
  bWriteFPGAV2(0x0200, deep ? 1 : 0);
  // Crop, line length and frame memory depend on the depth. WindowWriter asks IsHighBitDepth()
  // rather than taking the argument, so the pipeline's setting must already match it.
  WindowWriter(windowWidth_, windowHeight_, windowX_, windowY_);
}

// Closes the gate, clears the DMA and restarts the frame memory, in that order, so that no new
// data arrives during the clearing. With sensor set it first releases the long-exposure hold.
void CVXJ909::Stop(bool sensor) {
  if (sensor) raw::WriteFpgaTable(*this, kSensorStop, std::size(kSensorStop));
  bWriteFPGAV2(kGate, 0);
  sleep_ms(1);
  bDMAClear();
  sleep_ms(1);
  bWriteFPGAV2(0xE800, 0);
  sleep_ms(1);
  bWriteFPGAV2(0xE800, 1);
  sleep_ms(1);
}

// A count of 0 stops, 0xFFFF runs freely, and other values ask for that many frames. Exposures
// above kLongExposureUs take the table sequence and are started for a count of 1 only; other
// counts write nothing. Without a pipeline the time counts as 0, which selects the normal path.
HRESULT CVXJ909::bTrigger(std::uint16_t n) {
  const std::uint32_t t = (ctx8 || ctx16) ? appliedTime : 0;
  if (n == 0 || n == 0xFFFF) {
    Stop(true);
    longExposure_ = 0;
    if (n == 0xFFFF) bWriteFPGAV2(kGate, 0xFFFF);
    return 0;
  }
  if (t <= kLongExposureUs) {
    // The sensor needs releasing only if the previous trigger left it held in a long exposure.
    Stop(longExposure_ != 0);
    bWriteFPGAV2(kGate, n);
    longExposure_ = 0;
  } else if (n == 1) {
    raw::WriteFpgaTable(*this, kLongA, std::size(kLongA));
    bDMAClear();
    raw::WriteFpgaTable(*this, kLongB, std::size(kLongB));
    longExposure_ = 1;
  }
  return 0;
}

void CVXJ909::OnTriggerMode() {
  bTrigger(VideoMode() ? 0xFFFF : 0);
  sleep_ms(20);
  bDMAClear();
  sleep_ms(30);
}

HRESULT CVXJ909::ResetFrameFifo() {
  bWriteFPGAV2(0xE800, 0);
  sleep_ms(1);
  // The transfer buffers are cleared while the frame memory is held at 0, so it cannot refill
  // them.
  bDMAClear();
  sleep_ms(30);
  bWriteFPGAV2(0xE800, 1);
  sleep_ms(1);
  return S_OK;
}

HRESULT CVXJ909::get_Temperature(std::int16_t* out) {
  // With the cooler off, two writes to the temperature register come before the read.
  if (!tecRunning_) {
    for (int i = 0; i < 2; ++i) {
      bWriteFPGAV2(0x6000, 0);
      sleep_ms(1);
    }
  }
  std::uint16_t v = 0;
  // 0xFFFF is treated as a failed reading, so a raw value of -1 is not reported; 0xFFCE is
  // returned as -50.
  if (FAILED(ReadFpgaRegister(0x6000, &v)) || v == 0xFFFF) return E_FAIL;
  if (out) *out = static_cast<std::int16_t>(v);
  return S_OK;
}

HRESULT CVXJ909::PLHlperSetTecTarget(int32_t t) {
  if (!IsOpen()) return 1;
  sleep_ms(20);
  // A negative target is sent in two's complement: -100 becomes 0xFF9C.
  bWriteFPGAV2(0x2600, static_cast<std::uint16_t>(static_cast<std::int16_t>(t)));
  return 0;
}

HRESULT CVXJ909::PLHlperSetTec(std::uint32_t on) {
  if (!IsOpen()) return 1;
  sleep_ms(20);
  // Both directions begin by switching off, so enabling a running cooler restarts it from a known
  // state.
  bWriteFPGAV2(0x2700, 0);
  tecRunning_ = 0;
  sleep_ms(100);
  if (!on) {
    sleep_ms(20);
    bWriteFPGAV2(0xF000, 0);
    return 0;
  }
  for (std::uint16_t a : {0xB000, 0xD000}) {
    sleep_ms(20);
    bWriteFPGAV2(a, 0);
  }
  sleep_ms(20);
  bWriteFPGAV2(0xA000, 48);
  sleep_ms(40);
  bWriteFPGAV2(0x2700, 1);
  // Set only after the enabling write; get_Temperature relies on it.
  tecRunning_ = 1;
  sleep_ms(100);
  return 0;
}

HRESULT CVXJ909::PLHlperSetFan(std::uint16_t n) {
  if (!IsOpen()) return 1;
  sleep_ms(20);
  // Only zero or non-zero matters. Zero also shuts down the cooler, so it has to be enabled again
  // afterwards.
  if (n > 0) {
    bWriteFPGAV2(0xB000, 0);
    return 0;
  }
  sleep_ms(20);
  CoolerOff();
  return 0;
}

RECT CVXJ909::AdjustRoi(const RECT& in) {
  return raw::AlignWindow(in, {8, 4, 5440, 3648, 240, 1800}, resolutionIndex_ == 0);
}

void CVXJ909::WriteRoiRegisters(const RECT& in) {
  // An index outside the table falls back to the size in row 0.
  const RECT r = raw::WindowOrRow(in, kFacts.resolutions[Row(resolutionIndex_)]);
  WindowWriter(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
               static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top));
}

int CVXJ909::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                              kbase::Event* stop, bool live) {
  return raw::GrabFrame(*this, *this, packet, raw::FramePixels(width, height, rect), rp::kVxj909Trailer, kBlock,
                        kFrameBytes, stop, live, true);
}

IQuilmar* CreateVXJ909(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return raw::Create<ImplVXJ909>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
