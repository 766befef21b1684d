/*
 * Drives the two VXA101 sensor variants through one template, in which C::kV2 selects tables,
 * units and clock factor. Start-up and a resolution change both set the readout mode while the
 * sensor is in standby, and that mode programs a whole-frame window. Each window change ends by
 * applying the speed again. Exposure is converted to sensor lines with lineLength_ and the frame
 * base, which at full resolution follows activeHeight_, so these two must be current before an
 * exposure is written.
 */
#include "camera_sdk/core/models/vxa101.h"

#include <cmath>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

namespace vxa101 {

using proto::RegPair;

// Chips that carry the vendor settings besides chip 0x0F (the standby, hold, gain and crop chips 02, 04
// and 05 keep their own sequences).
constexpr std::uint8_t kSettingChips[] = {0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x12};

// n0f pairs on chip 0x0F first, then the other chips in turn.
template <std::size_t N>
constexpr std::array<RegPair, N> Main(std::initializer_list<RegPair> head, std::size_t n0f, std::uint8_t seed) {
  // The array size fixes how many pairs the filler makes: kMain has 186 entries, less 1 head pair
  // and 114 pairs on chip 0x0F, which leaves 71 for the other chips.
  return SettingsTable<N>(head, [n0f, seed](std::size_t k) {
    if (k < n0f) return ChipPair(0x0F, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 53 + seed));
    const std::size_t j = k - n0f;
    // The chip changes with each pair and the offset rises by 3 after a full round of 13 chips.
    // For seed 7, j = 13 gives chip 0x03, offset 0x23 and data 384, cut to the byte 0x80.
    return ChipPair(kSettingChips[j % std::size(kSettingChips)],
                    static_cast<std::uint8_t>(0x20 + j / std::size(kSettingChips) * 3),
                    static_cast<std::uint8_t>(j * 29 + seed));
  });
}

constexpr std::array<RegPair, 4> kFirst = {ChipPair(2, 0x89, 0x16), ChipPair(2, 0x8A, 0x00), ChipPair(2, 0x8B, 0x16),
                                           ChipPair(2, 0x8C, 0x00)};
constexpr std::array<RegPair, 5> kFirstV2 = {RegPair{proto::kPause, 30}, kFirst[0], kFirst[1], kFirst[2], kFirst[3]};
constexpr std::array<RegPair, 186> kMain = Main<186>({ChipPair(2, 0x01, 0xC0)}, 114, 7);
constexpr std::array<RegPair, 198> kMainV2 = Main<198>({ChipPair(2, 0x01, 0xD0), ChipPair(2, 0x02, 0xAA)}, 116, 19);
constexpr std::array<RegPair, 14> kThird = {ChipPair(2, 0x05, 0x10), ChipPair(2, 0x0C, 0x01), ChipPair(2, 0x0E, 0x01),
                                            ChipPair(2, 0x16, 0x01), ChipPair(2, 0x19, 0x00), ChipPair(2, 0x1B, 0x01),
                                            ChipPair(2, 0x1C, 0x10), ChipPair(2, 0x9E, 0x0A), ChipPair(2, 0xA0, 0x08),
                                            ChipPair(4, 0x54, 0x00), ChipPair(4, 0x55, 0x00), ChipPair(4, 0x12, 0x09),
                                            ChipPair(2, 0x36, 0xF0), ChipPair(2, 0xAF, 0x0E)};
constexpr std::array<RegPair, 9> kThirdV2 = {ChipPair(2, 0x0E, 0x01), ChipPair(2, 0x19, 0x00), ChipPair(2, 0x9E, 0x08),
                                             ChipPair(2, 0xA0, 0x04), ChipPair(4, 0x54, 0x00), ChipPair(4, 0x55, 0x00),
                                             ChipPair(4, 0x12, 0x09), ChipPair(2, 0x36, 0xF0), ChipPair(2, 0xAF, 0x0E)};

}  // namespace vxa101

CVXA101::CVXA101(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CVxa101Family<CVXA101>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  // A nonzero start value keeps PLHlperSetExpoTime out of its fallback of a single line.
  lineLength_ = 736;
  activeHeight_ = 2448;
}

CVXA101V2::CVXA101V2(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                     std::uint8_t tempTint, std::uint8_t autoExpo)
    : CVxa101Family<CVXA101V2>(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
  lineLength_ = 736;
  activeHeight_ = 2448;
  fpgaVersion_ = 0xFFFF;
}

template <class C>
std::uint32_t CVxa101Family<C>::LineLengthFor(std::uint16_t speed) {
  const bool usb3 = this->Usb3(), deep = this->Deep(), full = this->resolutionIndex_ == 0;
  // [speed][usb3 ? 0 : 1]: index 0 8-bit, index 0 deep, other 8-bit, other deep.
  static constexpr std::uint32_t kV1[3][2][4] = {{{656, 912, 720, 720}, {3850, 7700, 1925, 3850}},
                                                 {{456, 616, 480, 480}, {2560, 5120, 1280, 2560}},
                                                 {{328, 456, 360, 360}, {1890, 3850, 945, 1890}}};
  static constexpr std::uint32_t kV2[3][2][4] = {{{1320, 1840, 1800, 1800}, {7680, 7680, 3600, 3600}},
                                                 {{920, 1200, 1220, 1220}, {5200, 5200, 2400, 2400}},
                                                 {{660, 920, 900, 900}, {3840, 3840, 1800, 1800}}};
  std::uint32_t l;
  if (speed > 2) {
    // Speeds above 2 have no table row, so they get one fixed length whatever the resolution.
    l = C::kV2 ? 660 : 736;
  } else {
    const auto& row = (C::kV2 ? kV2 : kV1)[speed][usb3 ? 0 : 1];
    // For kV1 at speed 1 over USB 2.0, full resolution with deep data picks column 1, which is
    // 5120.
    l = row[(full ? 0 : 2) + (deep ? 1 : 0)];
  }
  // The kV2 USB 2.0 rows hold equal values for 8-bit and deep data, so the doubling is done here:
  // 7680 becomes 15360. The kV1 rows already hold their deep values.
  if (C::kV2 && !usb3 && deep) l *= 2;
  return l;
}

template <class C>
HRESULT CVxa101Family<C>::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  std::uint64_t lines = 1;
  if (this->lineLength_) {
    const double clocks = us * isp::kVxa101Clock * (C::kV2 ? 2 : 1);
    // The division drops any part of a line, and the next step raises an exposure shorter than one
    // line to 1.
    lines = static_cast<std::uint64_t>(clocks / this->lineLength_);
    if (lines == 0) lines = 1;
  }
  const std::uint32_t base = this->resolutionIndex_ == 1 ? 1070 : activeHeight_ + 46;
  // With base 1070 and margin 10, 100 lines give shutter 970 in a frame of 1070; 2000 lines no
  // longer fit, so the frame grows to 2010 and the shutter stays at 10.
  const auto f = CSonyIsp::FrameRule(lines, base, 10);
  // Offset 0x08 holds the sensor's registers until it is cleared below, so the three shutter parts
  // and the frame length take effect together. A write moved outside this pair could pair a new
  // shutter with an old frame length.
  this->Relay(2, 0x08, 1);
  this->Relay(2, 0x8D, static_cast<std::uint8_t>(f.shutter));
  this->Relay(2, 0x8E, static_cast<std::uint8_t>(f.shutter >> 8));
  this->Relay(2, 0x8F, static_cast<std::uint8_t>((f.shutter >> 16) & 0x0F));
  this->WriteFrameLength(f.length);
  this->Relay(2, 0x08, 0);
  return this->SequencerTime(us);
}

template <class C>
HRESULT CVxa101Family<C>::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  // Gain is in percent and the sensor code in tenths of a decibel: 200 gives 60.2, cut to 60, and
  // 5000 gives 339. Zero is caught first because its logarithm is not finite.
  const double db10 = g > 0 ? std::log10(g / 100.0) * 20.0 * 10.0 : 0.0;
  const auto code = static_cast<std::uint16_t>(static_cast<int>(db10));
  this->Relay(2, 0x08, 1);
  this->Relay(4, 0x04, static_cast<std::uint8_t>(code));
  // The code has nine bits, so 339 (0x153) is sent as 0x53 and then 1.
  this->Relay(4, 0x05, static_cast<std::uint8_t>((code >> 8) & 1));
  this->Relay(2, 0x08, 0);
  return this->SequencerGain(g);
}

template <class C>
HRESULT CVxa101Family<C>::get_Temperature(std::int16_t* out) {
  this->Relay(2, 0x1D, 0x01);
  this->Relay(2, 0x1D, 0x00);
  std::uint16_t low = 0, high = 0;
  this->ReadFpgaRegister(isp::kRegTempLow, &low);
  const HRESULT hr = this->ReadFpgaRegister(isp::kRegTempHigh, &high);
  if (FAILED(hr)) return hr;
  const std::uint16_t raw = static_cast<std::uint16_t>(high * 256 + (low & 0xFF));
  // The result is in tenths of a degree, and a higher reading means a colder sensor: raw 700 gives
  // 33.512 degrees, stored as 335.
  if (out) *out = static_cast<std::int16_t>(static_cast<int>((246.312 - raw * 0.304) * 10));
  return S_OK;
}

template <class C>
RECT CVxa101Family<C>::AdjustRoi(const RECT& in) {
  // Edges move outwards to multiples of 8 across and 4 down, so left 13 and right 301 become 8 and
  // 304. Below full resolution this alignment is all that happens; no minimum size is applied.
  RECT r{FloorTo(in.left, 8), FloorTo(in.top, 4), CeilTo(in.right, 8), CeilTo(in.bottom, 4)};
  if (this->resolutionIndex_ != 0) return r;
  return FitRoi(r, 2448, 2048, 272, 64);
}

template <class C>
void CVxa101Family<C>::WriteRoiRegisters(const RECT& in) {
  RECT r = in;
  const std::uint32_t index = this->resolutionIndex_ < C::kFacts.resolutionCount ? this->resolutionIndex_ : 0;
  if (r == RECT{})
    r = RECT{0, 0, static_cast<LONG>(C::kFacts.resolutions[index][0]),
             static_cast<LONG>(C::kFacts.resolutions[index][1])};
  // The sensor reads the full frame bottom-up.
  const LONG top = this->resolutionIndex_ == 0 ? 2048 - r.bottom : r.top;
  // At full resolution the top passed on is counted from the other end: rows 100 to 600 start at
  // 2048 - 600 = 1448.
  SetWindow(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
            static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(top));
}

template <class C>
void CVxa101Family<C>::SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top) {
  const std::uint32_t unit = C::kV2 ? 4 : 8;
  if (this->resolutionIndex_ == 0) {
    // PLHlperSetExpoTime builds its full-resolution frame base from this height, so it is stored
    // before the speed is applied again at the end.
    activeHeight_ = h;
    auto crop = [this](std::uint8_t offset, std::uint32_t v, std::uint32_t highMask) {
      this->Relay(5, offset, static_cast<std::uint8_t>(v & 0xFF));
      this->Relay(5, static_cast<std::uint8_t>(offset + 1), static_cast<std::uint8_t>((v >> 8) & highMask));
    };
    crop(0x10, left, 0x1F);
    crop(0x12, top, 0x0F);
    // The sensor crop is 16 columns and 8 rows larger than the window, and the FPGA offsets below
    // then locate the window inside it. A width of 2448 is written as 2464 (0x9A0): 0xA0, then
    // 0x09.
    crop(0x14, w + 16, 0x1F);
    crop(0x16, h + 8, 0x0F);
    this->Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(w / unit));
    this->Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
    this->Fpga(isp::kRegWinLeft, 2);
    this->Fpga(isp::kRegWinTop, C::kV2 ? 12 : 16);
  } else if (this->resolutionIndex_ == 1) {
    this->Fpga(isp::kRegWinWidth, static_cast<std::uint16_t>(w / unit));
    this->Fpga(isp::kRegWinHeight, static_cast<std::uint16_t>(h));
    // In this mode the sensor crop is left alone and the FPGA offsets carry the position, in units
    // of 4 or 8 columns like the width.
    this->Fpga(isp::kRegWinLeft, static_cast<std::uint16_t>(C::kV2 ? (left + 4) / 4 : (left + 16) / 8));
    this->Fpga(isp::kRegWinTop, static_cast<std::uint16_t>(top + (C::kV2 ? 12 : 14)));
  }
  // Forced because the speed value itself has not changed, though the window has.
  this->PLHlperSetSpeed(this->speed, true);
}

template <class C>
void CVxa101Family<C>::SetReadoutMode() {
  // Relies on resolutionIndex_ being set already, and SetWindow here replaces any smaller region
  // with the whole frame.
  if (this->resolutionIndex_ == 0) {
    this->Relay(2, 0x0D, 0x00);
    this->Relay(5, 0x00, 3);
    SetWindow(2448, 2048, 0, 0);
  } else {
    this->Relay(2, 0x0D, 0x11);  // two-by-two binning
    this->Relay(5, 0x00, 0);
    SetWindow(C::kFacts.resolutions[1][0], 1024, 0, 0);
  }
}

template <class C>
void CVxa101Family<C>::InitSensor() {
  if (C::kV2) {
    this->FpgaTable(vxa101::kFirstV2.data(), vxa101::kFirstV2.size());
    this->FpgaTable(vxa101::kMainV2.data(), vxa101::kMainV2.size());
  } else {
    sleep_ms(30);
    this->FpgaTable(vxa101::kFirst.data(), vxa101::kFirst.size());
    this->FpgaTable(vxa101::kMain.data(), vxa101::kMain.size());
  }
  this->WriteDeep();
  if (C::kV2) this->FpgaTable(vxa101::kThirdV2.data(), vxa101::kThirdV2.size());
  else this->FpgaTable(vxa101::kThird.data(), vxa101::kThird.size());
  // Belongs before the standby exit, so that the sensor starts with its readout mode and window in
  // place.
  SetReadoutMode();
  this->Relay(2, 0x00, 0x00);  // leave standby
  // Gives the sensor time to start before GateCycle opens the gate; SetResolution waits equally
  // long.
  sleep_ms(25);
  this->GateCycle(0xFFFF);
  this->IspEnable();
  // The Bayer and debayer codes swap together with the trailer form, so the three settings in each
  // branch have to stay matched.
  if (C::kV2 && this->LongTrailer()) {
    this->IspSetBayer(2);
    this->IspSetDebayer(4);
    this->ExtendedTrailerOn();
  } else {
    this->IspSetBayer(4);
    this->IspSetDebayer(2);
  }
}

template <class C>
void CVxa101Family<C>::CloseCamera() {
  // The gate closes before the sensor goes to standby, and USB is released last because both
  // writes still need it.
  this->Gate(0);
  this->Relay(2, 0x00, 1);  // standby
  this->bFiniUSB();
}

template <class C>
void CVxa101Family<C>::SetResolution(std::uint32_t index, bool) {
  if (index == this->resolutionIndex_) return;
  this->resolutionIndex_ = static_cast<std::uint8_t>(index);
  // Ending the cycle with 0 keeps the gate shut while the sensor changes mode; the cycle at the
  // end opens it again with 0xFFFF.
  this->GateCycle(0);
  this->Relay(2, 0x00, 1);
  SetReadoutMode();
  this->Relay(2, 0x00, 0);
  sleep_ms(25);
  this->GateCycle(0xFFFF);
}

// The member templates are defined in this source file, so both variants must be instantiated here
// for other units to link against them.
template class CVxa101Family<CVXA101>;
template class CVxa101Family<CVXA101V2>;

IQuilmar* CreateVXA101(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return ImplVXA101::Create(id, registryBase, tempTint, autoExpo, model);
}

IQuilmar* CreateVXA101V2(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                         const QuilmarModelInfoV2* model) {
  return ImplVXA101V2::Create(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
