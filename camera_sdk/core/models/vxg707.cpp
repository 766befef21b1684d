/*
 * Runs a camera whose sensor takes 16-bit values over the Panasonic bus while the FPGA holds
 * window and line timing. A mode change first reloads the sensor (SetReadoutMode), then the FPGA
 * window (SetWindowMode), and both read resolutionIndex_, which must be set beforehand.
 * ExposureRegisters turns microseconds into shutter and frame length using lineLength_;
 * PLHlperSetExpoTime adds the sequencer step, while a brightness-keeping switch calls
 * ExposureRegisters directly.
 */
#include "camera_sdk/core/models/vxg707.h"

#include <algorithm>
#include <cmath>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

namespace vxg707 {

// Address and value alternate, so the word count must stay even. Registers 4 and 6 are in neither
// table: they depend on the mode and SetReadoutMode writes them in between.
constexpr std::array<std::uint16_t, 12> kHead = {0x0008, 17049, 0x000F, 32767, 0x0001, 48,
                                                 0x0002, 3,     0x0003, 2025,  0x0000, 3};
// Register 8 occurs again near the end with 664, replacing the 17049 from kHead, so the tables
// cannot be swapped or merged freely.
constexpr std::array<std::uint16_t, 28> kTail = {0x0009, 704, 0x0005, 1,    0x0007, 32767, 0x000A, 0, 0x000B, 256,
                                                 0x000C, 0,   0x000D, 8336, 0x000E, 259,   0x0010, 0, 0x0011, 0,
                                                 0xFFFF, 5,   0x0000, 83,   0x0008, 664,   0xFFFF, 5};

constexpr LineTable kLines{
    3,
    3,
    {{{2880, 4080}, {2160, 0}, {2880, 0}}, {{1440, 2040}, {1080, 0}, {2100, 0}}, {{930, 1350}, {720, 0}, {1680, 0}}},
    {{16000, 6720, 5200}, {11000, 4680, 3600}, {8000, 3360, 2600}},
    7440};

}  // namespace vxg707

CVXG707::CVXG707(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyIspT<CVXG707>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  // First entry of the last row of kLines, in force until a speed is set.
  lineLength_ = 930;
}

std::uint32_t CVXG707::LineLengthFor(std::uint16_t speed) { return LookupLine(vxg707::kLines, speed); }

void CVXG707::SetReadoutMode() {
  bWritePanasSPITable(vxg707::kHead.data(), vxg707::kHead.size());
  if (resolutionIndex_ == 0) {
    bWritePanasSPI(4, 135);
    bWritePanasSPI(6, 4356);
  } else if (resolutionIndex_ <= 2) {
    bWritePanasSPI(4, 131);
    bWritePanasSPI(6, 4572);
  }
  bWritePanasSPITable(vxg707::kTail.data(), vxg707::kTail.size());
}

void CVXG707::SetWindowMode() {
  // There are window constants for indexes 0 to 2 only; a higher index would read past kStart.
  if (resolutionIndex_ > 2) {
    sleep_ms(10);
    return;
  }
  const std::uint16_t mode = resolutionIndex_;
  const std::uint32_t w = kFacts.resolutions[mode][0], h = kFacts.resolutions[mode][1];
  Fpga(isp::kRegMode, mode);
  // Modes 0 to 2 write 2 to 4 here; InitSensor has put 1 in the same register before.
  Fpga(0x1200, static_cast<std::uint16_t>(mode + 2));
  sleep_ms(10);
  static constexpr std::uint16_t kStart[3][2] = {{8, 86}, {8, 50}, {6, 36}};
  // The unit of width differs by mode: 800 pixels count as 100 in mode 0 and as 200 in the others.
  Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(mode == 0 ? w / 8 : w / 4));
  Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
  Fpga(isp::kRegWinLeft, kStart[mode][0]);
  Fpga(isp::kRegWinTop, kStart[mode][1]);
  PLHlperSetSpeed(speed, true);
  sleep_ms(10);
}

void CVXG707::InitSensor() {
  sleep_ms(100);
  SetReadoutMode();
  Fpga(0x1200, 1);
  sleep_ms(20);
  WriteDeep();
  bWritePanasSPI(59, 0);
  SetWindowMode();
  GateCycle(0xFFFF);
  IspEnable();
  IspSetBayer(1);
  IspSetDebayer(1);
}

void CVXG707::CloseCamera() {
  GateCycle(0);
  bWritePanasSPI(0, 0);  // stop
  bFiniUSB();
}

void CVXG707::SetResolution(std::uint32_t index, bool keep) {
  if (index == resolutionIndex_) return;
  const std::uint32_t t = appliedTime;  // already on the mains grid
  const std::uint32_t previous = resolutionIndex_;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  GateCycle(0);
  SetReadoutMode();
  SetWindowMode();
  if (keep) {
    // The still keeps the preview's brightness: the time scales with the binning.
    auto f = [](std::uint32_t i) -> std::uint32_t { return i == 0 ? 1 : i == 1 ? 2 : 9; };
    // The line length must be renewed before the exposure, which is counted in lines of that
    // length.
    lineLength_ = LineLengthFor(speed);
    Fpga(isp::kRegLineLength, static_cast<std::uint16_t>(lineLength_));
    sleep_ms(5);
    // With factors 1, 2 and 9, a 90000 us preview at index 0 becomes 10000 us at index 2, and
    // 10000 us at index 2 becomes 90000 us at index 0. Multiplying first keeps the precision; the
    // 32-bit product holds for times up to about 477 s.
    ExposureRegisters(t * f(previous) / f(index));
  } else {
    PLHlperSetSpeed(speed, true);
  }
  GateCycle(0xFFFF);
  sleep_ms(100);
}

int CVXG707::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                              kbase::Event* stop, bool live) {
  // The first frame after the switch to a still was exposed under the old settings.
  const int r = IspGrabFrame(packet, width, height, rect, stop);
  // A live frame, or a first read that did not complete, is returned at once, so a stop request
  // does not lead into a second wait. Otherwise the second read reuses the packet and its result
  // counts.
  if (live || r != kGrabDone) return r;
  return IspGrabFrame(packet, width, height, rect, stop);
}

void CVXG707::ExposureRegisters(std::uint32_t us) {
  const std::uint64_t n = RoundedLines(us, 54, lineLength_);
  const std::uint32_t base = resolutionIndex_ == 2 ? 1226 : resolutionIndex_ == 1 ? 2275 : 3620;
  const auto f = FrameRule(n, base, 10);
  bWritePanasSPI(99, 0);
  // The mask leaves 13 bits, so 8191 is the largest shutter value sent.
  bWritePanasSPI(100, static_cast<std::uint16_t>(f.shutter & 0x1FFF));
  WriteFrameLength(f.length);
}

HRESULT CVXG707::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  ExposureRegisters(us);
  return SequencerTime(us);
}

HRESULT CVXG707::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  // One code is 0.09375 dB, with 256 as the zero point and a fixed factor of 1.15: 100 percent
  // gives 268, 200 gives 333. A gain of 0 skips the logarithm, which has no value there, and gets
  // the lower limit 128.
  const double v = g > 0 ? std::log10(g * 1.15 / 100.0) * 20.0 / 0.09375 + 256.0 : 128.0;
  const int code = std::clamp(static_cast<int>(v), 128, 511);
  // The 0x6000 bits accompany each gain code: 333 (0x14D) is sent as 0x614D.
  bWritePanasSPI(97, static_cast<std::uint16_t>(code | 0x6000));
  return SequencerGain(g);
}

IQuilmar* CreateVXG707(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXG707::Create(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
