/*
 * Turns resolution, speed, exposure time and gain into register writes for one camera model, on
 * top of a shared ISP base class. Window and mode go to the FPGA, the remaining settings to the
 * sensor over SPI. resolutionIndex_ selects the window, the mode registers and the frame base, and
 * lineLength_ ties the speed to the exposure, so both must be current before a time is converted.
 * Start-up and a resolution switch both run SetReadoutMode, WriteDeep and ModeRegisters in that
 * order and open the gate only afterwards.
 */
#include "camera_sdk/core/models/vxf606.h"

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

namespace vxf606 {

using proto::RegPair;

// The lambda computes the middle rows from their index: k = 11 gives register 96 + 671 = 767 and
// value 262 & 0xFF = 6.
constexpr std::array<RegPair, 33> kFirst = SettingsTable<33>(
    {{77, 16}, {84, 4}, {87, 36}},
    [](std::size_t k) {
      return RegPair{static_cast<std::uint16_t>(96 + k * 61), static_cast<std::uint16_t>((k * 23 + 9) & 0xFF)};
    },
    {{1792, 25}, {1793, 25}, {proto::kPause, 5}});
// Sets register 26 to 0; InitSensor writes 1 there, so that write has to follow this table.
constexpr std::array<RegPair, 48> kSecond = SettingsTable<48>(
    {{6, 0}, {7, 0}, {26, 0}, {38, 116}, {39, 116}, {40, 116}, {126, 32}, {127, 1}},
    [](std::size_t k) {
      return RegPair{static_cast<std::uint16_t>(128 + 2 * k), static_cast<std::uint16_t>(k % 7 == 3 ? 16 : 0)};
    },
    {{206, 14}, {proto::kPause, 5}});
constexpr std::array<RegPair, 5> kWindow0 = {RegPair{isp::kRegWinWidth, 400}, RegPair{isp::kRegWinHeight, 3000},
                                             RegPair{isp::kRegWinLeft, 13}, RegPair{isp::kRegWinTop, 22},
                                             RegPair{isp::kRegMode, 0}};
constexpr std::array<RegPair, 5> kWindow1 = {RegPair{isp::kRegWinWidth, 512}, RegPair{isp::kRegWinHeight, 1080},
                                             RegPair{isp::kRegWinLeft, 15}, RegPair{isp::kRegWinTop, 10},
                                             RegPair{isp::kRegMode, 1}};

// Four rows of speeds by two readout modes; the constructor's 530 is the first entry of the last
// row.
constexpr LineTable kLines{
    4,
    2,
    {{{1260, 2520}, {720, 0}}, {{860, 1720}, {560, 0}}, {{660, 1320}, {460, 0}}, {{530, 1060}, {360, 0}}},
    {{10800, 2400}, {8800, 2000}, {6600, 1600}, {5400, 1200}},
    880};

}  // namespace vxf606

CVXF606::CVXF606(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyIspT<CVXF606>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  lineLength_ = 530;
  fpgaVersion_ = 0xFFFF;
}

std::uint32_t CVXF606::LineLengthFor(std::uint16_t speed) { return LookupLine(vxf606::kLines, speed); }

void CVXF606::SetReadoutMode() {
  if (resolutionIndex_ == 0) FpgaTable(vxf606::kWindow0.data(), vxf606::kWindow0.size());
  else FpgaTable(vxf606::kWindow1.data(), vxf606::kWindow1.size());
  sleep_ms(10);
  // Forced, because the speed number is unchanged while the line length now belongs to another
  // mode.
  PLHlperSetSpeed(speed, true);
}

// Sensor registers of the readout mode.
void CVXF606::ModeRegisters() {
  const bool binned = resolutionIndex_ != 0;
  bWriteSonySPI(3, binned ? 51 : 0);
  bWriteSonySPI(4, binned ? 137 : 0);
  bWriteSonySPI(5, binned ? 77 : 7);
  bWriteSonySPI(182, binned ? 103 : 71);
}

void CVXF606::InitSensor() {
  sleep_ms(50);
  SetReadoutMode();
  sleep_ms(10);
  WriteDeep();
  bWriteSonySPI(18, 0);
  ModeRegisters();
  // Only the first element names std::pair; the list type is deduced from it and the bare braces
  // follow.
  for (auto [reg, v] : {std::pair{69, 0}, {850, 60}, {851, 0}, {854, 59}, {855, 0}})
    bWriteSonySPI(static_cast<std::uint16_t>(reg), static_cast<std::uint8_t>(v));
  SpiTable(vxf606::kFirst.data(), vxf606::kFirst.size());
  SpiTable(vxf606::kSecond.data(), vxf606::kSecond.size());
  bWriteSonySPI(26, 1);
  bWriteSonySPI(0, 6);
  sleep_ms(10);
  bWriteSonySPI(0, 4);
  sleep_ms(30);
  bWriteSonySPI(1, 17);
  GateCycle(0xFFFF);
  IspEnable();
  IspSetBayer(4);
  IspSetDebayer(4);
  if (LongTrailer()) ExtendedTrailerOn();
}

void CVXF606::CloseCamera() {
  GateCycle(0);
  bWriteSonySPI(0, 3);  // standby
  bFiniUSB();
}

void CVXF606::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  // The gate stays closed while window and sensor registers disagree, and opens again once both
  // describe the new mode.
  GateCycle(0);
  SetReadoutMode();
  sleep_ms(10);
  WriteDeep();
  ModeRegisters();
  GateCycle(0xFFFF);
  sleep_ms(100);
}

HRESULT CVXF606::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  const std::uint64_t n = RoundedLines(us, 42, lineLength_);
  const auto f = FrameRule(n, resolutionIndex_ == 1 ? 2275 : 3120, 10);
  // Low byte first, then the high one: a shutter of 3112 (0x0C28) sends 0x28 to register 11 and
  // 0x0C to 12.
  bWriteSonySPI(11, static_cast<std::uint8_t>(f.shutter));
  bWriteSonySPI(12, static_cast<std::uint8_t>(f.shutter >> 8));
  WriteFrameLength(f.length);
  return SequencerTime(us);
}

HRESULT CVXF606::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  // The gain is 2048 / (2048 - code): 100 percent gives 0, 200 gives 1024, 400 gives 1536. Zero is
  // caught before the division.
  const int code = g > 0 ? 2048 - 204800 / g : 0;
  bWriteSonySPI(9, static_cast<std::uint8_t>(code & 0xFF));
  bWriteSonySPI(10, static_cast<std::uint8_t>(code >> 8));
  return SequencerGain(g);
}

IQuilmar* CreateVXF606(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXF606::Create(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
