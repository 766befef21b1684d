/*
 * Starts and runs a three-mode sensor from register tables, with the common image-processor work
 * left to the CSonyIspT base. InitSensor loads the general settings, then the mode, then the start
 * sequence, and opens the gate last. SetResolution repeats only the mode part, with the sensor in
 * standby and the gate closed around it. Exposure and gain are converted to sensor codes here, and
 * the original values are then passed on to the sequencer calls.
 */
#include "camera_sdk/core/models/vxe505.h"

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

namespace vxe505 {

using proto::RegPair;

constexpr std::uint8_t kMainChips[] = {0x00, 0x03, 0x05, 0x06};
// The generated entries cycle through the four chips and raise the register by 5 after each full
// cycle, since k / 4 is an integer division. Entry k = 5 is chip 0x03, register 0x25, value 5 * 41
// + 3 = 208; larger values keep only their low 8 bits.
constexpr std::array<RegPair, 27> kMain =
    SettingsTable<27>({},
                      [](std::size_t k) {
                        return ChipPair(kMainChips[k % 4], static_cast<std::uint8_t>(0x20 + k / 4 * 5),
                                        static_cast<std::uint8_t>(k * 41 + 3));
                      },
                      {ChipPair(6, 0x5C, 1), ChipPair(6, 0x5E, 1)});
// The end of this table, from register 0x00 = 0x02 onwards, has the same writes and pauses that
// SetResolution makes by hand after a mode change, so keep the two in step.
constexpr std::array<RegPair, 17> kStart = {
    ChipPair(0, 0x08, 0),    ChipPair(0, 0x0D, 0),       ChipPair(0, 0x0E, 0),    ChipPair(0, 0x0F, 0),
    ChipPair(0, 0x10, 0),    ChipPair(0, 0x11, 0),       ChipPair(0, 0x1A, 0),    ChipPair(0, 0x45, 1),
    ChipPair(0, 0x6F, 0),    ChipPair(0, 0x70, 0),       ChipPair(0, 0x71, 0),    ChipPair(0, 0x72, 0),
    ChipPair(0, 0x00, 0x02), RegPair{proto::kPause, 10}, ChipPair(0, 0x00, 0x00), RegPair{proto::kPause, 30},
    ChipPair(0, 0x01, 0x11)};
constexpr std::array<RegPair, 5> kMode0 = {ChipPair(0, 0x03, 0x00), ChipPair(0, 0x04, 0x00), ChipPair(0, 0x05, 0x03),
                                           ChipPair(0, 0x06, 0x10), ChipPair(0, 0x07, 0x00)};
constexpr std::array<RegPair, 5> kMode1 = {ChipPair(0, 0x03, 0x22), ChipPair(0, 0x04, 0x19), ChipPair(0, 0x05, 0x11),
                                           ChipPair(0, 0x06, 0x50), ChipPair(0, 0x07, 0x00)};
// Unlike the other two mode tables, this one includes the window and mode registers, so its values
// do not depend on NewWindow().
constexpr std::array<RegPair, 10> kMode2 = {ChipPair(0, 0x03, 0x33),           ChipPair(0, 0x04, 0x2E),
                                            ChipPair(0, 0x05, 0x18),           ChipPair(0, 0x06, 0x10),
                                            ChipPair(0, 0x07, 0x00),           RegPair{isp::kRegWinWidth, 456},
                                            RegPair{isp::kRegWinHeight, 1216}, RegPair{isp::kRegWinLeft, 11},
                                            RegPair{isp::kRegWinTop, 15},      RegPair{isp::kRegMode, 2}};

constexpr LineTable kLines{
    3,
    3,
    {{{1480, 2960}, {520, 860}, {400, 0}}, {{1000, 2000}, {340, 580}, {300, 0}}, {{850, 1700}, {280, 500}, {210, 260}}},
    {{14716, 3696, 1632}, {9934, 2494, 1100}, {7358, 1848, 816}},
    740};

}  // namespace vxe505

CVXE505::CVXE505(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyIspT<CVXE505>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  lineLength_ = 2320;
  fpgaVersion_ = 0xFFFF;
}

std::uint32_t CVXE505::LineLengthFor(std::uint16_t speed) { return LookupLine(vxe505::kLines, speed); }

// Uses resolutionIndex_, which callers must set first. NewWindow() chooses between two scales for
// width and left offset, so the values in each pair belong together. The speed call is forced
// because the mode has changed but the speed has not.
void CVXE505::SetReadoutMode() {
  const bool nw = NewWindow();
  switch (resolutionIndex_) {
    case 0:
      FpgaTable(vxe505::kMode0.data(), vxe505::kMode0.size());
      Fpga(isp::kRegWinWidth, nw ? 1360 : 544);
      Fpga(isp::kRegWinLeft, nw ? 37 : 15);
      Fpga(isp::kRegWinHeight, 3648);
      Fpga(isp::kRegWinTop, 41);
      Fpga(isp::kRegMode, 0);
      break;
    case 1:
      FpgaTable(vxe505::kMode1.data(), vxe505::kMode1.size());
      Fpga(isp::kRegWinWidth, nw ? 684 : 456);
      Fpga(isp::kRegWinLeft, nw ? 16 : 11);
      Fpga(isp::kRegWinTop, nw ? 15 : 16);
      Fpga(isp::kRegWinHeight, 1824);
      Fpga(isp::kRegMode, 1);
      break;
    case 2: FpgaTable(vxe505::kMode2.data(), vxe505::kMode2.size()); break;
    default: break;
  }
  PLHlperSetSpeed(speed, true);
}

void CVXE505::InitSensor() {
  sleep_ms(30);
  FpgaTable(vxe505::kMain.data(), vxe505::kMain.size());
  WriteDeep();
  Relay(0, 0x02, 0x00);
  SetReadoutMode();
  FpgaTable(vxe505::kStart.data(), vxe505::kStart.size());
  GateCycle(0xFFFF);
  IspEnable();
  IspSetDebayer(2);
  IspSetBayer(8);
  if (LongTrailer()) ExtendedTrailerOn();
}

// The gate is closed while the USB connection is still up, as it takes register writes.
void CVXE505::CloseCamera() {
  GateCycle(0);
  bFiniUSB();
}

// The mode registers are written in standby with the gate at 0. The sensor then leaves standby in
// two steps, with waits of 10 ms and 30 ms, and the gate opens only after register 0x01 has been
// written again.
void CVXE505::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  GateCycle(0);
  Relay(0, 0x00, 0x03);  // standby
  SetReadoutMode();
  ReapplyGain();
  Relay(0, 0x00, 0x02);
  sleep_ms(10);
  Relay(0, 0x00, 0x00);
  sleep_ms(30);
  Relay(0, 0x01, 0x11);
  GateCycle(0xFFFF);
}

HRESULT CVXE505::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  const std::uint32_t k = resolutionIndex_ == 0 ? 209 : resolutionIndex_ == 1 ? 157 : 135;
  const std::uint32_t clocks = 48u * us;
  // Times shorter than the readout offset count as no lines rather than wrapping around.
  std::uint32_t n = lineLength_ && clocks > k ? (clocks - k) / lineLength_ : 0;
  if (n < 4) n = 4;
  std::uint32_t base = resolutionIndex_ == 1 ? 3713 : 3728;
  if (resolutionIndex_ == 2) {
    base = 3744;
    if (n < 8) n = 8;
  }
  const auto f = FrameRule(n, base, 15);
  // The shutter value is split over two 8-bit registers, low byte first.
  Relay(0, 0x0B, static_cast<std::uint8_t>(f.shutter));
  Relay(0, 0x0C, static_cast<std::uint8_t>(f.shutter >> 8));
  WriteFrameLength(f.length);
  return SequencerTime(us);
}

HRESULT CVXE505::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  // The code follows 1 - 1/gain in steps of 1/2048: 100 percent gives 0, 200 percent gives 1024
  // and 400 percent gives 1536. It approaches 2048 without reaching it, so 8 low bits and 3 high
  // bits are enough. A gain of 0 is caught to avoid dividing by zero.
  const int code = g > 0 ? static_cast<int>((1.0 - 100.0 / g) * 2048.0) : 0;
  Relay(0, 0x09, static_cast<std::uint8_t>(code & 0xFF));
  Relay(0, 0x0A, static_cast<std::uint8_t>((code >> 8) & 7));
  return SequencerGain(g);
}

IQuilmar* CreateVXE505(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXE505::Create(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
