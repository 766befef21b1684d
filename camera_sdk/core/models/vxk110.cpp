/*
 * Programs two cameras built on the same sensor, turning exposure, gain, region and resolution
 * requests into sensor writes over I2C and matching writes to the logic behind it. The shared
 * template computes register values and calls down into the model class for the window and the
 * base frame length. Every window change ends in a forced speed update, and the window size is
 * stored before that because the frame length is derived from it. Bringing up either sensor
 * follows a fixed order: standby, tables, readout mode, start pulse, then the stream gate.
 */
#include "camera_sdk/core/models/vxk110.h"

#include <cmath>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/models/vxk111.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

namespace vxk {

using proto::RegPair;

// Vendor settings between 0x3011 and 0x33DA; the crop window 0x3190.. is left to the window writer.
constexpr std::array<RegPair, 88> kMain =
    SettingsTable<88>({{0x3011, 0}},
                      [](std::size_t k) {
                        // Steps of 8 from 0x3040 reach 0x3190 at k = 42; adding 0x40 moves that
                        // entry to 0x31D0, so the table never touches the registers Crop writes.
                        std::uint16_t a = static_cast<std::uint16_t>(0x3040 + 8 * k);
                        if (a >= 0x3190) a = static_cast<std::uint16_t>(a + 0x40);
                        return RegPair{a, static_cast<std::uint16_t>((k * 37 + 5) & 0xFF)};
                      },
                      {{0x33B9, 0x10}, {proto::kPause, 5}, {0x33DA, 6}, {proto::kPause, 5}});
// The first entry sets the hold 0x3007, and StartSensor writes it back to 0 just before the start
// pulse.
constexpr std::array<RegPair, 7> kStart110 = {RegPair{0x3007, 1}, {0x3004, 1}, {0x3059, 18}, {0x3066, 6},
                                              {0x301B, 30},       {0x3015, 0}, {0x3016, 0}};
// Indexed by resolutionIndex_, with rows for 0 and 1 only; SetReadoutMode checks the index before
// using it.
constexpr std::array<RegPair, 6> kMode110[2] = {
    {RegPair{proto::kPause, 10}, {0x300D, 2}, {0x300E, 0}, {0x3010, 0}, {0x3101, 48}, {0x300F, 1}},
    {RegPair{proto::kPause, 10}, {0x300D, 5}, {0x300E, 35}, {0x3010, 1}, {0x3101, 48}, {0x300F, 1}}};
// Includes the registers that the other model switches per resolution in kMode110, so here one
// table serves both resolutions and a resolution change does not resend it.
constexpr std::array<RegPair, 12> kStart111 = {RegPair{0x3004, 0}, {0x3059, 0}, {0x3066, 6}, {0x301B, 30},
                                               {0x3015, 0},        {0x3016, 0}, {0x300D, 0}, {0x3059, 0},
                                               {0x300E, 0},        {0x300F, 1}, {0x3010, 0}, {0x3101, 48}};

constexpr LineTable kLines110{3,
                              2,
                              {{{960, 1200}, {720, 0}}, {{720, 900}, {480, 0}}, {{480, 600}, {360, 0}}},
                              {{5760, 1440}, {3880, 1000}, {2880, 720}},
                              2000};
constexpr LineTable kLines111{3,
                              2,
                              {{{1020, 0}, {1020, 0}}, {{516, 0}, {516, 0}}, {{344, 0}, {344, 0}}},
                              {{10000, 2560}, {5000, 1248}, {3000, 748}},
                              1020};

}  // namespace vxk

// ---- the family ----

template <class C>
HRESULT CVxkFamily<C>::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  // Exposure is counted in sensor lines. A zero line length skips the division and leaves one
  // line, and a time shorter than a line is raised to one.
  std::uint64_t n = 1;
  if (this->lineLength_) n = static_cast<std::uint64_t>(C::kClock * us / this->lineLength_);
  if (n == 0) n = 1;
  // With the full window the base is 2128 lines, so up to 2120 lines of exposure fit in the frame
  // and 2121 is the first to stretch it.
  const std::uint32_t base = static_cast<const C*>(this)->BaseLines();
  // Within the frame the sensor needs 7 lines of margin; a longer exposure stretches the frame by 8.
  const auto f = n + 7 < base ? CSonyIsp::FrameRule(n, base, 7) : CSonyIsp::FrameRule(n, 0, 8);
  // The 17-bit shutter value is split over three registers, and the hold keeps the sensor from
  // using a half-written one. The frame length follows after the release.
  I2c(0x3007, 1);
  I2c(0x3034, f.shutter & 0xFF);
  I2c(0x3035, (f.shutter >> 8) & 0xFF);
  I2c(0x3036, (f.shutter >> 16) & 1);
  I2c(0x3007, 0);
  this->WriteFrameLength(f.length);
  return this->SequencerTime(us);
}

template <class C>
HRESULT CVxkFamily<C>::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  // The code is in tenths of a decibel, offset so that 100 percent gives 0: 200 percent gives 60
  // and 1000 percent gives 200. Zero is handled apart because it has no logarithm. The register
  // pair takes 9 bits.
  const double v = g > 0 ? (std::log10(g * 1.42 / 100.0) * 20.0 - 3.0) * 10.0 : 0.0;
  const auto code = static_cast<std::uint16_t>(static_cast<int>(v));
  I2c(0x3007, 1);
  I2c(0x301F, code & 0xFF);
  I2c(0x3020, (code >> 8) & 1);
  I2c(0x3007, 0);
  return this->SequencerGain(g);
}

template <class C>
RECT CVxkFamily<C>::AdjustRoi(const RECT& in) {
  // Edges move outwards, so the requested area stays covered: 13, 5, 405, 333 becomes 8, 4, 408,
  // 334. Without kBinnedRegion, a binned region is aligned but not passed to FitRoi.
  RECT r{FloorTo(in.left, 8), FloorTo(in.top, 2), CeilTo(in.right, 8), CeilTo(in.bottom, 2)};
  if (this->resolutionIndex_ == 0) return FitRoi(r, 3072, 2048, 360, 320);
  if (this->resolutionIndex_ == 1 && C::kBinnedRegion) return FitRoi(r, 1536, 1024, 176, 160);
  return r;
}

template <class C>
void CVxkFamily<C>::WriteRoiRegisters(const RECT& in) {
  RECT r = in;
  // An index outside the model's table falls back to 0, which keeps the lookup below in bounds.
  const std::uint32_t i = this->resolutionIndex_ < C::kFacts.resolutionCount ? this->resolutionIndex_ : 0;
  // An all-zero rectangle stands for the whole frame of the current resolution.
  if (r == RECT{})
    r = RECT{0, 0, static_cast<LONG>(C::kFacts.resolutions[i][0]), static_cast<LONG>(C::kFacts.resolutions[i][1])};
  static_cast<C*>(this)->SetWindow(static_cast<std::uint32_t>(r.right - r.left),
                                   static_cast<std::uint32_t>(r.bottom - r.top), static_cast<std::uint32_t>(r.left),
                                   static_cast<std::uint32_t>(r.top));
}

template <class C>
void CVxkFamily<C>::Crop(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  I2c(0x31A5, 1);
  I2c(0x31A4, 1);
  // Each value goes low byte first, with the high byte in the next register: a width of 3088
  // (0x0C10) puts 0x10 in 0x319E and 0x0C in 0x319F.
  const std::pair<std::uint16_t, std::uint32_t> fields[] = {
      {0x319C, left}, {0x31A0, top}, {0x319E, width}, {0x31A2, height}};
  for (auto [reg, v] : fields) {
    I2c(reg, v & 0xFF);
    I2c(static_cast<std::uint16_t>(reg + 1), (v >> 8) & 0xFF);
  }
}

// The stream stops before the sensor enters standby, and USB is shut down last because the earlier
// writes still need it.
template <class C>
void CVxkFamily<C>::CloseCamera() {
  this->Gate(0);
  this->Gate(0);
  I2c(0x3009, 1);  // standby
  sleep_ms(20);
  this->bFiniUSB();
}

// The template bodies live in this source file, so a further model needs its own instantiation
// here, besides kFacts, kClock, kBinnedRegion, BaseLines and SetWindow.
template class CVxkFamily<CVXK110>;
template class CVxkFamily<CVXK111>;

// ---- VXK110 ----

CVXK110::CVXK110(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CVxkFamily<CVXK110>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  lineLength_ = 1008;
  fpgaVersion_ = 0xFFFF;
}

std::uint32_t CVXK110::LineLengthFor(std::uint16_t speed) { return LookupLine(vxk::kLines110, speed); }

std::uint32_t CVXK110::BaseLines() const {
  // Only the full resolution follows the window height, 2048 giving 2128; the others use fixed
  // lengths whatever the region.
  if (resolutionIndex_ == 0) return window0_[1] + 80u;
  return resolutionIndex_ == 1 ? 2200 : 2145;
}

void CVXK110::BayerSetting() {
  if (resolutionIndex_ != 0) {
    IspSetBayer(2);
    IspSetDebayer(4);
  } else {
    IspSetBayer(4);
    IspSetDebayer(2);
  }
  // Comes last so that a long trailer overrides the resolution's choice with the codes of index 0.
  if (LongTrailer()) {
    IspSetBayer(4);
    IspSetDebayer(2);
  }
}

void CVXK110::SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top) {
  if (resolutionIndex_ == 0) {
    // The sensor counts rows from the bottom, except the first logic at full height.
    const std::uint32_t v = (h != 2048 || fpgaRevision_ > 49) ? 4088 - top : top + 8;
    // The crop is 16 larger than the window each way. A top of 100 with height 1000 starts at
    // 3988, while full height on revision 49 or lower starts at 8.
    Crop(left, v, w + 16, h + 16);
    Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(w / 8));
    Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
    Fpga(isp::kRegWinLeft, 2);
    Fpga(isp::kRegWinTop, 24);
    window0_[0] = static_cast<std::uint16_t>(w);
    window0_[1] = static_cast<std::uint16_t>(h);
  } else {
    // Outside index 0 the sensor crop is left alone and the logic cuts the window, with horizontal
    // values in units of 8 pixels: left 16 gives 3.
    Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(w / 8));
    Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
    Fpga(isp::kRegWinLeft, static_cast<std::uint16_t>((left + 8) / 8));
    Fpga(isp::kRegWinTop, static_cast<std::uint16_t>(top + 20));
    window1_[0] = static_cast<std::uint16_t>(w);
    window1_[1] = static_cast<std::uint16_t>(h);
  }
  PLHlperSetSpeed(speed, true);
}

void CVXK110::SetReadoutMode() {
  if (resolutionIndex_ > 1) return;
  Fpga(isp::kRegMode, resolutionIndex_);
  I2cTable(vxk::kMode110[resolutionIndex_].data(), vxk::kMode110[resolutionIndex_].size());
  if (resolutionIndex_ == 0) SetWindow(3072, 2048, 0, 0);
  else SetWindow(1536, 1024, 0, 0);
}

// From standby: the settings and the mode of the current index, then the start pulse and the gate.
void CVXK110::StartSensor(bool regain) {
  I2c(0x3009, 1);
  sleep_ms(20);
  MainSettings();
  WriteDeep();
  I2cTable(vxk::kStart110.data(), vxk::kStart110.size());
  SetReadoutMode();
  // The main settings have just been sent again, so a resolution change restores the gain; the
  // first start skips this.
  if (regain) ReapplyGain();
  I2c(0x3007, 0);
  I2c(0x3000, 6);  // start pulse
  sleep_ms(3);
  I2c(0x3000, 0);
  sleep_ms(25);
  Gate(0);
  Gate(0xFFFF);
}

void CVXK110::InitSensor() {
  sleep_ms(30);
  StartSensor(false);
  IspEnable();
  BayerSetting();
  if (LongTrailer()) ExtendedTrailerOn();
}

void CVXK110::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  // Stored first, because the Bayer codes, mode table and window below all read it.
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  BayerSetting();
  StartSensor(true);
}

// The raw width follows the pipeline's format, whatever the caller asked.
void CVXK110::PLHlperSetBitDepth(bool) {
  if (!IsOpen()) return;
  WriteDeep();
  PLHlperSetSpeed(speed, true);
}

// ---- VXK111 ----

CVXK111::CVXK111(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CVxkFamily<CVXK111>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  lineLength_ = 1020;
}

std::uint32_t CVXK111::LineLengthFor(std::uint16_t speed) { return LookupLine(vxk::kLines111, speed, true); }

// Binned rows count double, so both full windows give 2128: 1024 * 2 + 80 and 2048 + 80.
std::uint32_t CVXK111::BaseLines() const { return resolutionIndex_ == 1 ? window_[1] * 2u + 80u : window_[1] + 80u; }

// Transfer geometry of the current window.
void CVXK111::BeforeLineLength() {
  const std::uint32_t w = window_[0], h = window_[1];
  const bool deep = Deep();
  // Splits a row into q full blocks and a remainder r, a partial block counting as one more per
  // row. An 8-bit row of 1000 pixels gives q = 1 and r = 61, hence two blocks; 3072 pixels give
  // exactly 6.
  const std::uint32_t r = (deep ? w / 4 : w / 8) % 64, q = deep ? w / 256 : w / 512;
  Fpga(0x5C00, static_cast<std::uint16_t>(r * 256 + q));
  Fpga(0x5E00, static_cast<std::uint16_t>(h * (r != 0 ? q + 1 : q)));
}

void CVXK111::SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top) {
  // Kept for every index, since BaseLines and BeforeLineLength work from these sizes.
  window_[0] = static_cast<std::uint16_t>(w);
  window_[1] = static_cast<std::uint16_t>(h);
  if (resolutionIndex_ <= 1) {
    const std::uint32_t k = resolutionIndex_ == 0 ? 1 : 2;  // the binned mode crops in sensor pixels
    // Rows are counted from the bottom. Both full windows crop the same 3104 by 2064 sensor area,
    // as 1536 by 1024 is doubled first.
    Crop(k * left, 4096 - k * top, k * w + 32, k * h + 16);
    Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(w / 4));
    Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
    Fpga(isp::kRegWinLeft, resolutionIndex_ == 0 ? 2 : 1);
    Fpga(isp::kRegWinTop, resolutionIndex_ == 0 ? 20 : 10);
  }
  PLHlperSetSpeed(speed, true);
}

void CVXK111::SetReadoutMode() {
  if (resolutionIndex_ == 0) {
    Fpga(0xAA00, 0);
    SetWindow(3072, 2048, 0, 0);
  } else {
    Fpga(0xAA00, 1);
    Fpga(0xAC00, 1);
    SetWindow(1536, 1024, 0, 0);
  }
}

void CVXK111::InitSensor() {
  sleep_ms(50);
  I2c(0x3009, 1);
  sleep_ms(20);
  Fpga(isp::kRegMode, resolutionIndex_);
  sleep_ms(10);
  MainSettings();
  WriteDeep();
  I2cTable(vxk::kStart111.data(), vxk::kStart111.size());
  SetReadoutMode();
  I2c(0x3000, 6);
  sleep_ms(5);
  I2c(0x3000, 0);
  sleep_ms(25);
  Gate(0);
  Gate(0xFFFF);
  IspEnable();
  IspSetBayer(2);
  IspSetDebayer(2);
  ExtendedTrailerOn();
}

void CVXK111::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  // The gate stays closed while mode and window change. Unlike the VXK110, the sensor is not put
  // through standby or given its tables again.
  Gate(0);
  Gate(0);
  Fpga(isp::kRegMode, resolutionIndex_);
  sleep_ms(10);
  SetReadoutMode();
  Gate(0);
  Gate(0xFFFF);
}

void CVXK111::PLHlperSetBitDepth(bool) {
  if (!IsOpen()) return;
  WriteDeep();
  PLHlperSetSpeed(speed, true);
  // The sample width changes the row layout, so the transfer and then the frame FIFO are reset
  // after the new geometry is set.
  bDMAClear();
  sleep_ms(30);
  ResetFrameFifo();
  sleep_ms(5);
}

IQuilmar* CreateVXK110(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXK110::Create(id, registryBase, tempTint, autoExpo, model);
}

IQuilmar* CreateVXK111(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXK111::Create(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
