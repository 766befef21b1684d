/*
 * Runs the three-resolution raw camera by turning resolution, speed, exposure and gain into FPGA
 * and sensor register writes. Resolution and speed select a line length, the line length converts
 * exposure time into lines, and so a change of either one ends in a new exposure calculation.
 * Opening and switching resolution both finish by writing 0xFFFF to the gate register, once the
 * mode and timing are in place. WriteExposure is static and takes its clock and frame length as
 * arguments, because the second revision uses it too.
 */
#include "camera_sdk/core/models/vxd404.h"

#include <cmath>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace rp = kusb::proto::raw;

namespace {
constexpr std::uint16_t kGate = 0x0A00;
// Sensor lines per microsecond of line length.
constexpr double kLineClock = 59.6585077;
}  // namespace

CVXD404::CVXD404(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyCmos(kBlock, rp::kBulkEndpoint, model, id),
      PLHlper<CVXD404>(regKey, kFacts, model->flag,
                       static_cast<int32_t>(kFacts.resolutions[preview < kFacts.resolutionCount ? preview : 0][0]),
                       static_cast<int32_t>(kFacts.resolutions[preview < kFacts.resolutionCount ? preview : 0][1]),
                       tempTint, autoExpo) {
  resolution = static_cast<std::uint8_t>(preview < kFacts.resolutionCount ? preview : 0);
  tecRunning_ = 0;
  lineLength_ = 2600;
  raw::InitDefaults(*this, {2, kFacts.wbGain, kFacts.wbGain, kFacts.colorMatrix, kFacts.gainMin, kFacts.gainMax,
                            kFacts.gainDef, kFacts.expoMin, kFacts.expoMax, kFacts.expoDef, true, -1});
}

// Cooling is reapplied only after the device has started and is marked initialised; a failed start
// returns before either step.
HRESULT CVXD404::PLHlperInitUSB() {
  const HRESULT hr = raw::StartDevice(*this, rp::kVxd404Ident, raw::Poll::After30);
  if (hr != 0) return hr;
  systemInitialised_ = 1;
  ReapplyCooling();
  return 0;
}

// The two registers count from different bases: index 2 writes 2 to 0x2000 and 3 to 0x1200. An
// index out of range writes neither but still waits.
void CVXD404::ModeRegisters(std::uint32_t index) {
  if (index < kFacts.resolutionCount) {
    bWriteFPGAV2(0x2000, static_cast<std::uint16_t>(index));
    bWriteFPGAV2(0x1200, static_cast<std::uint16_t>(index + 1));
  }
  sleep_ms(50);
}

HRESULT CVXD404::OpenCamera(std::uint32_t index) {
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  const std::uint32_t row = index < kFacts.resolutionCount ? index : 0;
  InitPipeLineStep1(index, static_cast<int32_t>(kFacts.resolutions[row][0]),
                    static_cast<int32_t>(kFacts.resolutions[row][1]));
  bWritePanasSPI(0x11, 0x3C40);
  sleep_ms(100);
  bWritePanasSPI(0x11, 0x3C43);
  ModeRegisters(index);
  bWritePanasSPI(0x54, 0x100);
  bWriteFPGAV2(0x0200, IsHighBitDepth() ? 1 : 0);
  sleep_ms(20);
  PLHlperSetSpeed(speed, true);
  bWritePanasSPI(0x2D, 0x1041);
  sleep_ms(20);
  bWriteFPGAV2(kGate, 0xFFFF);
  return S_OK;
}

void CVXD404::CloseCamera() {
  bWriteFPGAV2(kGate, 0);
  bWritePanasSPI(0x00, 0);
  bFiniUSB();
}

// resolutionIndex_ has to change before the speed call, which looks up the line length by it. The
// call is forced because the speed itself is unchanged. The gate stays at 0 until the new mode and
// timing are written.
void CVXD404::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  bWriteFPGAV2(kGate, 0);
  ModeRegisters(index);
  PLHlperSetSpeed(speed, true);
  bWriteFPGAV2(kGate, 0xFFFF);
  sleep_ms(100);
}

// Rows are speeds and columns are resolutions; a higher speed means a shorter line. Out-of-range
// arguments give 2600, the constructor's default.
std::uint32_t CVXD404::LineLength(std::uint16_t s, std::uint32_t index, bool usb3) {
  static constexpr std::uint32_t kUsb3[3][3] = {{7800, 2830, 1930}, {3900, 2280, 1500}, {2600, 1900, 1280}};
  static constexpr std::uint32_t kUsb2[3][3] = {{25950, 7150, 4720}, {12960, 4720, 3120}, {7760, 3520, 2350}};
  if (s > 2 || index > 2) return 2600;
  return usb3 ? kUsb3[s][index] : kUsb2[s][index];
}

void CVXD404::PLHlperSetSpeed(std::uint16_t s, bool force) {
  if (!raw::TakeSpeed(*this, s, force)) return;
  const bool usb3 = PLHlperIsUsb3();
  std::uint32_t l = LineLength(s, resolutionIndex_, usb3);
  // Deep samples over USB 2 get twice the line time. The largest result, 2 * 25950 = 51900, still
  // fits the 16-bit register.
  if (IsHighBitDepth() && !usb3) l *= 2;
  lineLength_ = l;
  bWriteFPGAV2(0x8000, static_cast<std::uint16_t>(l));
  // The exposure is converted again with the new line time.
  ExpoProcTime(true);
}

void CVXD404::WriteExposure(CUsb& d, std::uint32_t t, double lineClock, std::uint32_t lineLength, std::uint64_t f) {
  std::uint64_t lines = 1;
  if (lineLength != 0) {
    // For example, 10000 us at 59.6585077 and a line length of 2600 gives 229.5, cut to 229 lines.
    // The result is held between 1 and 0xFFFFFFFF.
    const double q = static_cast<double>(t) * lineClock / lineLength;
    lines = q >= 0xFFFFFFFF ? 0xFFFFFFFFull : static_cast<std::uint64_t>(q);
    if (lines == 0) lines = 1;
  }
  std::uint64_t s;
  // The shutter value s is the line where exposure starts, so exposure lasts f - s lines. With f =
  // 3710, 229 lines give s = 3481. When fewer than 11 lines would remain, the frame grows instead:
  // 4589 lines give f = 4599 and s = 10, which lowers the frame rate.
  if (lines + 10 < f) {
    s = f - lines;
  } else {
    f = std::min<std::uint64_t>(lines + 10, 0xFFFFFFFFull);
    s = 10;
  }
  d.bWritePanasSPI(0x56, 0);
  d.bWritePanasSPI(0x57, static_cast<std::uint16_t>(s & 0x1FFF));
  d.bWriteFPGAV2(0x4000, static_cast<std::uint16_t>(f >> 16));
  d.bWriteFPGAV2(0x5000, static_cast<std::uint16_t>(f & 0xFFFF));
}

HRESULT CVXD404::PLHlperSetExpoTime(std::uint32_t t) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", t);
  static constexpr std::uint64_t kFrame[3] = {3710, 2051, 1540};
  WriteExposure(*this, t, kLineClock, lineLength_, kFrame[resolutionIndex_ < 3 ? resolutionIndex_ : 0]);
  return 0;
}

// Codes step by 0.09375 dB around 256, which is 100 percent; 200 percent is 6.02 dB and gives 320.
// The clamp spans -9 dB to +30 dB, and a gain of 0 avoids the logarithm of zero and lands on the
// lower limit, 160.
std::uint16_t CVXD404::GainCode(std::uint16_t g) {
  const double db = g > 0 ? 20.0 * std::log10(g / 100.0) : -100.0;
  const int code = static_cast<int>(db / 0.09375 + 256.0);
  return static_cast<std::uint16_t>(std::clamp(code, 160, 576));
}

HRESULT CVXD404::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  bWritePanasSPI(0x52, GainCode(g) & 0x3FF);
  return 0;
}

int CVXD404::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT*,
                              kbase::Event* stop, bool live) {
  // No window in the camera: the frame is always the resolution's size.
  return raw::GrabFrame(*this, *this, packet, raw::FramePixels(width, height, nullptr), rp::kVxd404Trailer, kBlock,
                        kFrameBytes, stop, live, true);
}

IQuilmar* CreateVXD404(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return raw::Create<ImplVXD404>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
