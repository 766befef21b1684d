/*
 * Operates a raw CMOS camera directly: start-up handshake, sensor tables, window, line timing,
 * exposure, gain and frame reads. PLHlperInitUSB must succeed before OpenCamera loads the tables
 * and opens the gate. Window changes end in WindowWriter, which calls PLHlperSetSpeed, which sets
 * the line length and then ExposureRegisters, because each later step uses values from the one
 * before. The shared state is resolutionIndex_, windowHeight_, lineLength_ and expoTime_;
 * resolutionIndex_ has to be set before any of these calls.
 */
#include "camera_sdk/core/models/vxh808.h"

#include <cmath>
#include <cstdint>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;

namespace {
// Gets 0 before the sensor is reprogrammed or shut down, and 0xFFFF as the last step once it is
// ready.
constexpr std::uint16_t kGate = 0x0A00;
// Integer division truncates towards zero, so negative values need their own branch to round down:
// floor_to(-5, 4) is -8. ceil_to mirrors it: ceil_to(30, 24) is 48 and ceil_to(-5, 4) is -4.
LONG floor_to(LONG v, LONG m) { return v >= 0 ? v / m * m : -((-v + m - 1) / m * m); }
LONG ceil_to(LONG v, LONG m) { return -floor_to(-v, m); }
}  // namespace

CVXH808::CVXH808(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CCmos(kBlock, kEndpoint, model, id),
      PLHlper<CVXH808>(regKey, kFacts, model->flag, static_cast<int32_t>(kFacts.resolutions[preview & 1][0]),
                       static_cast<int32_t>(kFacts.resolutions[preview & 1][1]), tempTint, autoExpo) {
  // The mask folds any preview index onto the two existing rows, 0 and 1.
  resolution = static_cast<std::uint8_t>(preview & 1);
  InitDefaults();
}

// Fills the pipeline's starting values from the model facts. The automatic exposure limits are
// capped by the model's own maxima, so a smaller expoMax or gainMax wins over 350000 us or 500
// percent.
void CVXH808::InitDefaults() {
  speed_ = speed = 2;
  tecTarget = 0;
  heat = 0;
  maxAeTime = std::min<std::uint32_t>(350000, kFacts.expoMax);
  minAeTime = 10000;
  maxAeGain = std::min<std::uint16_t>(500, kFacts.gainMax);
  minAeGain = 100;
  for (int i = 0; i < 3; ++i) initWbGain[i] = defaultWbGain[i] = kFacts.wbGain[i];
  for (int i = 0; i < 9; ++i) colorMatrix[i] = kFacts.colorMatrix[i];
  pixelFormat = 0;
  gainRange[0] = kFacts.gainMin;
  gainRange[1] = kFacts.gainMax;
  gainRange[2] = kFacts.gainDef;
  timeRange[0] = kFacts.expoMin;
  timeRange[1] = kFacts.expoMax;
  timeRange[2] = kFacts.expoDef;
  videoModeTime = 10000;
  triggerModeTime = 5000000;
  InitDefaultsTail();
}

// Lengths count in 1/24 us, as ExposureRegisters uses them: 840 is a line of 35 us. Speed 0 and
// any value above 2 fall to the default, the slowest pair.
std::uint32_t CVXH808::LineLength(std::uint16_t speed, std::uint32_t index) {
  const bool binned = index == 1;
  switch (speed) {
    case 1: return binned ? 300 : 1200;
    case 2: return binned ? 200 : 840;
    default: return binned ? 400 : 1680;
  }
}

HRESULT CVXH808::WriteTable(const proto::RegPair* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A pause row is no register: its value is the delay in milliseconds.
    if (table[i].addr == proto::kPause) {
      sleep_ms(table[i].value);
      continue;
    }
    const HRESULT hr = bWriteSensor(table[i].addr, table[i].value);
    // A success code other than S_OK also ends the table and is reported as E_FAIL.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // a failed write ends the table
  }
  return S_OK;
}

// Returns 1 when the device is already running and 0 after a fresh start. After opening and
// authentication it polls the signature register about every 100 ms and gives up once more than
// 2000 ms have passed. A read counts only if it succeeds and matches the expected value.
HRESULT CVXH808::PLHlperInitUSB() {
  if (systemInitialised_) return 1;
  HRESULT hr = OpenDevice();
  if (FAILED(hr)) return hr;
  hr = AnnounceKey();
  if (SUCCEEDED(hr)) hr = Authenticate();
  if (SUCCEEDED(hr)) {
    const std::uint32_t start = tick_count();
    for (;;) {
      sleep_ms(100);
      std::uint16_t v = 0;
      if (SUCCEEDED(bReadFPGA(proto::kSignatureRegister, &v)) && v == proto::kVxh808Signature) {
        systemInitialised_ = 1;
        ReapplyCooling();
        return 0;
      }
      if (tick_count() - start > 2000) {
        hr = kErrGenFailureHr;
        break;
      }
    }
  }
  // A camera that failed its start-up is closed again, so that the next attempt starts afresh.
  bFiniUSB();
  return hr;
}

HRESULT CVXH808::OpenCamera(std::uint32_t index) {
  // Set first, since the window, line length and exposure code below read the member, not the
  // argument.
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  InitPipeLineStep1(index, static_cast<int32_t>(kFacts.resolutions[index & 1][0]),
                    static_cast<int32_t>(kFacts.resolutions[index & 1][1]));
  sleep_ms(50);
  bWriteFPGAObscure(0x2000, static_cast<std::uint16_t>(index));
  sleep_ms(10);
  WriteTable(proto::kVxh808S1, std::size(proto::kVxh808S1));
  WriteTable(proto::kVxh808S2, std::size(proto::kVxh808S2));
  WriteTable(proto::kVxh808S3, std::size(proto::kVxh808S3));
  ResolutionTable(index);
  // Register 0x3000 is cleared only after all tables are in; CloseCamera sets it back to 1. The
  // gate follows 100 ms later.
  bWriteSensor(0x3000, 0);
  sleep_ms(100);
  bWriteFPGAObscure(kGate, 0);
  bWriteFPGAObscure(kGate, 0xFFFF);
  return S_OK;
}

void CVXH808::CloseCamera() {
  bWriteFPGAObscure(kGate, 0);
  bWriteFPGAObscure(kGate, 0);
  bWriteSensor(0x3000, 1);
  // Last, because the writes above still need the open device.
  bFiniUSB();
}

// The index must equal resolutionIndex_: this method picks the table by the argument, while
// WindowWriter picks its branch by the member. Any index other than 1 counts as full resolution.
void CVXH808::ResolutionTable(std::uint32_t index) {
  if (index == 1) {
    WriteTable(proto::kVxh808R1, std::size(proto::kVxh808R1));
    WindowWriter(1296, 972, 0, 0);
  } else {
    WriteTable(proto::kVxh808R0, std::size(proto::kVxh808R0));
    WindowWriter(2592, 1944, 0, 0);
  }
}

void CVXH808::WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  // Stored before the speed call at the end, which derives the frame length from it.
  windowHeight_ = h;
  // Sensor registers are one byte wide, so a 16-bit value goes to two neighbouring addresses, low
  // byte first.
  auto pair = [this](std::uint16_t lo, std::uint32_t v) {
    bWriteSensor(lo, static_cast<std::uint16_t>(v & 0xFF));
    bWriteSensor(static_cast<std::uint16_t>(lo + 1), static_cast<std::uint16_t>((v >> 8) & 0xFF));
  };
  if (resolutionIndex_ != 1) {
    // Vertical positions are in half rows here, hence the factor 2. With y = 0 the start is 176;
    // from y = 50 on it reaches 276 and the four registers 0x30C6 to 0x30CF change to 18 and 100.
    const std::uint32_t l = 2 * y + 176;
    // The full window would give 3888 + 424 = 4312 and is held at 4172; a 372-row window at the
    // top gives 1168.
    const std::uint32_t g = std::min<std::uint32_t>(2 * h + 2 * y + 424, 4172);
    pair(0x302C, x + 48);
    pair(0x302E, w + 24);
    pair(0x3056, h + 20);
    pair(0x3074, l);
    pair(0x3076, 2 * (h + 20));
    bWriteSensor(0x30C6, l < 276 ? 0 : 18);
    bWriteSensor(0x30C7, 0);
    bWriteSensor(0x30CE, l < 276 ? 0 : 100);
    bWriteSensor(0x30CF, 0);
    pair(0x30D8, g);
    bWriteFPGAObscure(0xA200, static_cast<std::uint16_t>(w >> 3));
    bWriteFPGAObscure(0xA400, static_cast<std::uint16_t>(h));
    // The sensor has already applied x and y in this branch, so the FPGA offsets are constants. In
    // the binned branch the sensor window is not written and the FPGA receives the offsets
    // instead.
    bWriteFPGAObscure(0xA600, 2);
    bWriteFPGAObscure(0xA800, 12);
  } else {
    bWriteFPGAObscure(0xA200, static_cast<std::uint16_t>(w >> 3));
    bWriteFPGAObscure(0xA400, static_cast<std::uint16_t>(h));
    bWriteFPGAObscure(0xA600, static_cast<std::uint16_t>((x + 8) >> 3));
    bWriteFPGAObscure(0xA800, static_cast<std::uint16_t>(y + 8));
  }
  // Forced even at the same speed, since line length and exposure depend on the window and mode
  // just written.
  PLHlperSetSpeed(speed_, true);
}

void CVXH808::PLHlperSetSpeed(std::uint16_t speed, bool force) {
  // When the hook takes the request no register is written; the speed is only remembered if the
  // device is not yet initialised.
  if (SetSpeedHook(speed, force)) {
    if (!systemInitialised_) speed_ = speed;
    return;
  }
  if (!force && speed == speed_) return;
  speed_ = speed;
  lineLength_ = LineLength(speed, resolutionIndex_);
  bWriteFPGAObscure(0x8000, static_cast<std::uint16_t>(lineLength_));
  // The exposure is converted again with the new line time.
  ExposureRegisters(expoTime_);
}

// Converts microseconds to lines, rounded to nearest, and places the shutter so that the frame
// ends after them. At full height and line length 840, 10000 us is 286 lines in a 4500-line frame,
// so the shutter is 4214. At 350000 us the 10000 lines no longer fit: the frame grows to 10017 and
// the shutter stays at 17. A zero line length or an out-of-range count gives one line.
void CVXH808::ExposureRegisters(std::uint32_t t) {
  std::uint64_t lines = 1;
  if (lineLength_ != 0) {
    const std::uint64_t q = (24ull * t + lineLength_ / 2) / lineLength_;
    lines = (q == 0 || q > 0xFFFFFFFFull) ? 1 : q;
  }
  std::uint64_t f = resolutionIndex_ == 1 ? 4500 : 2ull * windowHeight_ + 612;
  std::uint64_t s;
  if (lines + 17 < f) {
    s = f - lines;
  } else {
    f = lines + 17 > 0xFFFFFFFFull ? 0xFFFFFFFFull : lines + 17;
    s = 17;
  }
  // The three shutter bytes are written between a 1 and a 0 in register 0x3001; the gain uses the
  // same bracket.
  bWriteSensor(0x3001, 1);
  bWriteSensor(0x3058, static_cast<std::uint16_t>(s & 0xFF));
  bWriteSensor(0x3059, static_cast<std::uint16_t>((s >> 8) & 0xFF));
  bWriteSensor(0x305A, static_cast<std::uint16_t>((s >> 16) & 0xF));
  bWriteSensor(0x3001, 0);
  bWriteFPGAObscure(0x4000, static_cast<std::uint16_t>(f >> 16));
  bWriteFPGAObscure(0x5000, static_cast<std::uint16_t>(f & 0xFFFF));
}

HRESULT CVXH808::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  expoTime_ = us;
  ExposureRegisters(us);
  return 0;
}

HRESULT CVXH808::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  expoGain_ = g;
  int code = 0;
  // Steps of 0.3 dB: 200 percent is 6.02 dB and gives code 20. At 100 percent or less the code
  // stays 0.
  if (g > 100) code = static_cast<int>(20.0 * std::log10(g / 100.0) * 10.0 / 3.0);
  bWriteSensor(0x3001, 1);
  bWriteSensor(0x30E8, static_cast<std::uint16_t>(code & 0xFF));
  bWriteSensor(0x30E9, static_cast<std::uint16_t>((code >> 8) & 7));
  bWriteSensor(0x3001, 0);
  return 0;
}

RECT CVXH808::AdjustRoi(const RECT& in) {
  // Rounds outwards, so the aligned rectangle covers the requested one.
  RECT r{floor_to(in.left, 24), floor_to(in.top, 4), ceil_to(in.right, 24), ceil_to(in.bottom, 4)};
  if (resolutionIndex_ == 0) {
    constexpr LONG W = 2592, H = 1944;
    if (r == RECT{}) r = RECT{0, 0, W, H};
    // A window below 312 x 372 grows towards the side with more room: columns 0 to 240 become 0 to
    // 312.
    if (r.right - r.left < 312) {
      if (r.left < W - r.right) r.right = r.left + 312;
      else r.left = r.right - 312;
    }
    if (r.bottom - r.top < 372) {
      if (r.top < H - r.bottom) r.bottom = r.top + 372;
      else r.top = r.bottom - 372;
    }
    // Makes the window vertically symmetric on the sensor by enlarging it: rows 400 to 1000 become
    // 400 to 1544, and 1200 to 1800 become 144 to 1800.
    if (r.top > H - r.bottom) r.top = H - r.bottom;
    else r.bottom = H - r.top;
  }
  return r;
}

void CVXH808::WriteRoiRegisters(const RECT& in) {
  RECT r = in;
  // An all-zero rectangle stands for the whole image at the current resolution.
  if (r == RECT{})
    r = RECT{0, 0, static_cast<LONG>(kFacts.resolutions[resolutionIndex_ & 1][0]),
             static_cast<LONG>(kFacts.resolutions[resolutionIndex_ & 1][1])};
  WindowWriter(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
               static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top));
}

void CVXH808::SetResolution(std::uint32_t index, bool still) {
  if (index == resolutionIndex_) return;
  const std::uint32_t t = expoTime_;
  const std::uint32_t previous = resolutionIndex_;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  bWriteFPGAObscure(kGate, 0);
  bWriteFPGAObscure(kGate, 0);
  ResolutionTable(index);
  if (still) {
    lineLength_ = LineLength(0, index);
    bWriteFPGAObscure(0x8000, static_cast<std::uint16_t>(lineLength_));
    sleep_ms(5);
    // Four pixels are binned into one, so 10000 us in the binned preview becomes 40000 us for a
    // full still. expoTime_ keeps the preview's value. This must follow ResolutionTable, which
    // writes an exposure of its own through the speed call.
    ExposureRegisters(previous == 1 ? 4 * t : t / 4);
  } else {
    PLHlperSetSpeed(speed_, true);
  }
  sleep_ms(25);
  bWriteFPGAObscure(kGate, 0);
  bWriteFPGAObscure(kGate, 0xFFFF);
}

int CVXH808::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                              kbase::Event* stop, bool) {
  ZTRACE_CALL("%s: <--", "PLHlperGrabFrame");
  // In trigger mode the next frame may come at any time, so only the stop event or the frame ends
  // the wait.
  const std::uint32_t timeout = triggerMode_ ? kbase::kInfinite : FrameReadTimeoutMs(kFacts.expoMax);
  const int r =
      GrabBoundedFrame(*this, packet, FramePixels(width, height, rect), 0, kBlock, kFrameBytes, stop, timeout);
  ZTRACE_CALL("%s: -->, %d", "PLHlperGrabFrame", r);
  return r;
}

IQuilmar* CreateVXH808(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return CreateModel<ImplVXH808>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
