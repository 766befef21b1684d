/*
 * Drives CCD cameras by writing timing, exposure and gain registers over USB, as one template for
 * CVXB202 and CVXC303, which supply the constants. PLHlperInitUSB brings the link up; OpenCamera
 * then selects the design, writes the mode tables and the speed, and starts the sensor. Line time
 * ties the settings together: it follows from speed, bus and bit depth, and exposure is counted in
 * lines, so a new line time means new exposure registers. The exposure and gain setters store
 * their value even while the camera is closed and write registers only when it is open.
 */
#include "camera_sdk/core/models/ccd.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "camera_sdk/core/models/vxb202.h"
#include "camera_sdk/core/models/vxc303.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/preset.h"

namespace zorvik {

namespace reg = kusb::proto::ccd::reg;
using kusb::proto::ccd::kActiveClocks;

namespace {

// Readout tables of the two modes: the timing generator (A) and the FPGA window (B).
constexpr FrontEndPair kA0[] = {
    {0x0560, 1},         {0x0561, 0x100000},  {0x0562, 3184},      {0x0563, 0x46000},
    {0x0564, 0x3FFFFFF}, {0x0565, 0x3FFFFFF}, {0x0566, 0x3FFFFFF}, {0x0567, 2261},
    {0x0568, 8194},      {0x0569, 0},         {0x056A, 8191},      {0x056B, 8191},
    {0x056C, 8191},      {0x056D, 8191},      {0x056E, 8191},      {0x056F, 8191},
};
constexpr FrontEndPair kA1[] = {
    {0x0560, 0x300801},  {0x0561, 0x1100000}, {0x0562, 35952}, {0x0563, 0xA001}, {0x0564, 0x7400D}, {0x0565, 0xA164F7},
    {0x0566, 0x3FFFFFF}, {0x0567, 1211},      {0x0568, 8194},  {0x0569, 0},      {0x056A, 8191},    {0x056B, 8191},
    {0x056C, 8191},      {0x056D, 8191},      {0x056E, 8191},  {0x056F, 8191},
};
// The first line and the frame lines, 61 and 2261 here and 140 and 1301 in kB1, stand again as
// literals in ResolutionTables and PLHlperSetSpeed, so the copies have to change together.
constexpr FrontEndPair kB0[] = {{reg::ShutterLow, 436},  {reg::ShutterHigh, 3184}, {reg::FirstLine, 61},
                                {reg::FrameLines, 2261}, {reg::Width, 2748},       {reg::Height, 2200}};
constexpr FrontEndPair kB1[] = {{reg::ShutterLow, 436},  {reg::ShutterHigh, 3184}, {reg::FirstLine, 140},
                                {reg::FrameLines, 1301}, {reg::Width, 2748},       {reg::Height, 1092}};
// On USB 2 the full-resolution mode takes one more bit in this timing word.
constexpr std::uint32_t kUsb2Timing0563 = 286721;

}  // namespace

namespace ccd {

// Clocks added to the active part of each line; more of them make a slower readout. On USB 3 they
// come from the model. On USB 2 a deep format needs longer lines than a shallow one: 3990 against
// 800 at speed 1. A speed above 1 adds nothing.
std::uint32_t Blanking(std::uint16_t speed, bool usb3, bool highBit, const std::uint32_t usb3Speeds[2]) {
  if (speed > 1) return 0;
  if (usb3) return usb3Speeds[speed];
  if (highBit) return speed == 0 ? 4900 : 3990;
  return speed == 0 ? 1450 : 800;
}

// Converts microseconds to sensor lines: clocks per microsecond times t, divided by the clocks of
// a line. With t = 10000 and a line of 4000 clocks, the 50 MHz version gives 125 after rounding to
// nearest, the other clock 134 after truncation. A line time of 0, before any speed is set, gives
// 0, which ExposureRegisters raises to 1.
std::uint32_t ExposureLines(std::uint32_t t, std::uint32_t lineTime, std::uint32_t fpgaVersion) {
  if (lineTime == 0) return 0;
  if (fpgaVersion == kusb::proto::ccd::kVersion50MHz) {
    const std::uint64_t q = (50ull * t + lineTime / 2) / lineTime;
    return q > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(q);
  }
  const double v = t * 53.846 / lineTime;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The gain in decibels, less an offset of 5.75, in steps of 0.0358. 100 percent is a ratio of 2.8,
// or 8.94 dB, and gives code 89; 500 percent gives 479.
std::uint16_t GainCode(std::uint16_t percent) {
  const double g = std::max<std::uint16_t>(percent, 1);  // the logarithm of zero has no code
  const double v = (20.0 * std::log10(g * 1.4 * 2 / 100.0) - 5.75) / 0.0358;
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
}

}  // namespace ccd

// Masking preview with 1 keeps the index inside the two resolutions, whatever the caller passes.
template <class C>
CcdCamera<C>::CcdCamera(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey,
                        std::uint32_t preview, std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyCcd(kBlock, kEndpoint, model, id),
      PLHlper<C>(regKey, C::kFacts, model->flag, static_cast<int32_t>(C::kFacts.resolutions[preview & 1][0]),
                 static_cast<int32_t>(C::kFacts.resolutions[preview & 1][1]), tempTint, autoExpo) {
  this->resolution = static_cast<std::uint8_t>(preview & 1);
}

// Sets the values in force before the first open. The automatic exposure limits start from common
// figures and are narrowed to the model's range, so a model with a shorter maximum exposure than
// 350000 gets its own maximum.
template <class C>
void CcdCamera<C>::InitDefaults() {
  speed_ = this->speed = 1;
  this->tecTarget = 0;
  this->heat = 0;
  this->maxAeTime = std::min<std::uint32_t>(350000, C::kFacts.expoMax);
  this->minAeTime = std::max<std::uint32_t>(10000, C::kFacts.expoMin);
  this->maxAeGain = std::min<std::uint16_t>(500, C::kFacts.gainMax);
  this->minAeGain = std::min<std::uint16_t>(100, C::kFacts.gainMin);
  for (int i = 0; i < 3; ++i) this->initWbGain[i] = this->defaultWbGain[i] = C::kFacts.wbGain[i];
  for (int i = 0; i < 9; ++i) this->colorMatrix[i] = C::kFacts.colorMatrix[i];
  // Format 3 has 14 significant bits and format 0 has 8. PLHlperFillPreset makes the same choice,
  // so the two have to agree.
  this->pixelFormat = this->PLHlperIsUsb3() ? 3 : 0;
  this->gainRange[0] = C::kFacts.gainMin;
  this->gainRange[1] = C::kFacts.gainMax;
  this->gainRange[2] = C::kFacts.gainDef;
  this->timeRange[0] = C::kFacts.expoMin;
  this->timeRange[1] = C::kFacts.expoMax;
  this->timeRange[2] = C::kFacts.expoDef;
  this->videoModeTime = 100000;
  this->triggerModeTime = 5000000;
  this->InitDefaultsTail();
}

// Writes the pairs in order. A pair whose address is kPause is not written; its value is a wait in
// milliseconds. The first failure ends the run, with the earlier registers already changed.
template <class C>
HRESULT CcdCamera<C>::WriteTable(const FrontEndPair* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i].addr == kusb::proto::kPause) {
      sleep_ms(table[i].value);
      continue;
    }
    const HRESULT hr = bWrite9928(table[i].addr, table[i].value);
    // A success code other than S_OK also counts as a failure here, and becomes E_FAIL so that
    // callers testing with FAILED see it.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// Reads a register about every 30 ms until accept takes its value. A failed read is simply tried
// again. The caller passes the start tick, so time spent on a write before the call counts towards
// the limit, and the unsigned difference stays right when the tick wraps. The register is read at
// least once, even when the limit has already passed.
template <class C>
template <class Accept>
HRESULT CcdCamera<C>::Poll(std::uint16_t address, std::uint32_t start, std::uint32_t limitMs, Accept accept) {
  for (;;) {
    std::uint32_t v = 0;
    if (SUCCEEDED(CcdFpgaRead(address, &v)) && accept(v)) return S_OK;
    if (tick_count() - start > limitMs) return kErrGenFailureHr;
    sleep_ms(30);
  }
}

// Answers 1 when the camera was already initialised and 0 after a fresh start; both are success
// codes, so callers have to test with FAILED.
template <class C>
HRESULT CcdCamera<C>::PLHlperInitUSB() {
  if (systemInitialised_) return 1;
  HRESULT hr = StartUp();
  if (FAILED(hr)) return hr;
  hr = Poll(reg::Ident, tick_count(), 2000, [](std::uint32_t v) { return v == kusb::proto::ccd::kIdentification; });
  if (SUCCEEDED(hr)) {
    systemInitialised_ = 1;
    this->ReapplyCooling();
    return 0;
  }
  // A camera that failed its start-up is closed again, so that the next attempt starts afresh.
  bFiniUSB();
  return hr;
}

// The order matters: the design has to be loaded before the other registers are written, the
// version and bit depth be known before the timing is worked out, and the sensor start last.
template <class C>
HRESULT CcdCamera<C>::OpenCamera(std::uint32_t index) {
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  const ResolutionEntry& r = C::kFacts.resolutions[index < 2 ? index : 0];
  this->InitPipeLineStep1(index, static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]));

  // The logic loads the design whose signature ends in the half written here.
  const std::uint32_t start = tick_count();
  bWrite9928(reg::Design, C::kDesigns[0] & 0xFFFF);
  // Which of the accepted signatures the camera reports also selects its clamp value below.
  std::size_t variant = 0;
  const HRESULT hr = Poll(reg::Design, start, 3000, [&variant](std::uint32_t v) {
    for (std::size_t i = 0; i < std::size(C::kDesigns); ++i)
      if (v == C::kDesigns[i]) {
        variant = i;
        return true;
      }
    return false;
  });
  if (FAILED(hr)) return hr;
  // The version picks the clock that ExposureLines uses, so it is read before any exposure is
  // written. A failed read leaves the earlier value in place.
  if constexpr (C::kReadsVersion) {
    std::uint32_t v = 0;
    if (SUCCEEDED(CcdFpgaRead(reg::Version, &v))) fpgaVersion_ = v;
  }
  bWrite9928(reg::Mode, 20);
  bWrite9928(reg::Clamp, C::kClamp[variant]);
  highBit_ = IsDeepFormat(this->pixelFormat);
  bWrite9928(reg::BitDepth, highBit_ ? 1 : 0);
  // The tables come before the speed, because PLHlperSetSpeed overwrites some of the shutter and
  // frame-line registers they set.
  ResolutionTables(index);
  // Forced, because the speed usually equals speed_ already and the call would otherwise return
  // without writing the timing.
  PLHlperSetSpeed(this->speed, true);
  // Goes straight to the registers, so expoTime_ keeps the exposure that was asked for.
  ExposureRegisters(10000);
  // The sensor is cleared by a short run before it starts for real.
  bTrigger(0xFFFF);
  sleep_ms(800);
  bTrigger(0);
  // With a trigger mode set, the sensor is left stopped after the clearing run.
  if (triggerMode_ == 0) bTrigger(0xFFFF);
  return 0;
}

// The sensor is stopped first, since the register write needs the link that bFiniUSB closes.
template <class C>
void CcdCamera<C>::CloseCamera() {
  sleep_ms(10);
  bTrigger(0);
  bFiniUSB();
}

template <class C>
void CcdCamera<C>::ResolutionTables(std::uint32_t index) {
  if (index > 1) return;
  if (index == 0) {
    WriteTable(kA0, std::size(kA0));
    if (!this->PLHlperIsUsb3()) bWrite9928(0x0563, kUsb2Timing0563);
  } else {
    WriteTable(kA1, std::size(kA1));
  }
  // Line time in the upper half, line start in the lower, both without blanking; PLHlperSetSpeed
  // replaces the value once the speed is known.
  shutterBase_ = (kActiveClocks << 16) | 436;
  firstLine_ = index == 1 ? 140 : 61;
  frameLines_ = index == 1 ? 1301 : 2261;
  if (index == 0) WriteTable(kB0, std::size(kB0));
  else WriteTable(kB1, std::size(kB1));
}

template <class C>
void CcdCamera<C>::PLHlperSetSpeed(std::uint16_t speed, bool force) {
  // When the hook takes the change, none of the timing below is written, and the speed is noted
  // here only before initialisation.
  if (SetSpeedHook(speed, force)) {
    if (!systemInitialised_) speed_ = speed;
    return;
  }
  if (!force && speed == speed_) return;
  speed_ = speed;
  if (!IsOpen()) return;  // the open sequence writes the timing of the speed in force
  const std::uint32_t b = ccd::Blanking(speed, this->PLHlperIsUsb3(), highBit_, C::kUsb3Blanking);
  lineTime_ = b + kActiveClocks;
  // The same packing as in ResolutionTables, now with the blanking in both halves. At a blanking
  // of 800 the lower half is 1236.
  shutterBase_ = (lineTime_ << 16) | (b + 436);
  const bool binned = resolutionIndex_ == 1;
  bWrite9928(reg::LineStart, b + 436);
  bWrite9928(reg::LineTime, lineTime_);
  bWrite9928(0x2100, binned ? 140 : 61);
  bWrite9928(0x2200, binned ? 1301 : 2261);
  bWrite9928(reg::ShutterLow, b + 436);
  bWrite9928(reg::ShutterHigh, lineTime_);
  for (std::uint16_t a : {0x04C1, 0x04C2, 0x04E9, 0x04EA, 0x0562}) bWrite9928(a, lineTime_);
  // These words grow with the blanking as well, so none of the three groups may be skipped on a
  // speed change. For a blanking of 800 they are 9625600, 27272343 and 9880731.
  for (std::uint16_t a : {0x003A, 0x04D7, 0x04FF}) bWrite9928(a, 8192 * b + 3072000);
  for (std::uint16_t a : {0x04D8, 0x0500}) bWrite9928(a, b + 27271543);
  for (std::uint16_t a : {0x04E2, 0x050A}) bWrite9928(a, 8193 * b + 3326331);
  // The exposure follows the new line time.
  this->ExpoProcTime(true);
}

// Splits an exposure over two registers so that frame lines minus shutter count is the exposure.
// In a frame of 2261 lines, 100 lines give a shutter count of 2161 and leave the frame alone; 3000
// lines give a count of 1 and a frame of 3001.
template <class C>
void CcdCamera<C>::ExposureRegisters(std::uint32_t t) {
  // At least one line is exposed, and the upper bound leaves room for the lines + 1 below without
  // overflow.
  const std::uint32_t lines = std::clamp<std::uint32_t>(ccd::ExposureLines(t, lineTime_, fpgaVersion_), 1, 0xFFFFFFFEu);
  const bool inFrame = lines < frameLines_;
  // The electronic shutter count sits in the upper bits; a long exposure stretches the frame instead.
  bWrite9928(reg::Shutter, (inFrame ? frameLines_ - lines : 1) << 14);
  bWrite9928(reg::FrameLines, inFrame ? frameLines_ : lines + 1);
}

template <class C>
HRESULT CcdCamera<C>::PLHlperSetExpoTime(std::uint32_t us) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", us);
  expoTime_ = us;
  if (IsOpen()) ExposureRegisters(us);
  return 0;
}

template <class C>
HRESULT CcdCamera<C>::PLHlperSetExpoAGain(std::uint16_t percent) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", percent);
  expoGain_ = percent;
  if (IsOpen()) bWrite9928(reg::Gain, ccd::GainCode(percent));
  return 0;
}

// Bit depth changes the blanking on USB 2, so the timing is written again with force, the speed
// itself being unchanged. On a closed camera nothing is kept, as OpenCamera takes the depth from
// the pixel format.
template <class C>
void CcdCamera<C>::PLHlperSetBitDepth(bool highBit) {
  if (!IsOpen()) return;
  highBit_ = highBit;
  bWrite9928(reg::BitDepth, highBit ? 1 : 0);
  PLHlperSetSpeed(speed_, true);
}

template <class C>
int CcdCamera<C>::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT*,
                                   kbase::Event* stop, bool) {
  ZTRACE_CALL("%s: <--", "PLHlperGrabFrame");
  // No region in the camera: the frame is always the whole readout.
  // A frame may take as long as the longest exposure the camera allows, plus the readout.
  const std::uint32_t timeout = this->PLHlperIsTrigger() ? kbase::kInfinite : this->timeRange[1] / 1000 + 3000;
  // The timeout is in milliseconds while timeRange is in microseconds: a longest exposure of 60 s
  // gives 63000. In trigger mode there is no time limit, since the frame may be requested at any
  // moment, and stop is passed along to end the wait.
  const int r = GrabBoundedFrame(*this, packet, FramePixels(width, height, nullptr), ccd::kTrailerBytes,
                                 C::GrabBlock(width), C::kFrameBytes, stop, timeout);
  ZTRACE_CALL("%s: -->, %d", "PLHlperGrabFrame", r);
  return r;
}

template <class C>
void CcdCamera<C>::PLHlperFillPreset(void* record) {
  auto* r = static_cast<PresetRecord*>(record);
  r->triggerModeTime = 5000000;
  r->videoModeTime = C::kFacts.expoDef;
  // Bits 16 to 19 hold the pixel format; they are cleared first so that an earlier value does not
  // mix in.
  r->head.pipeFlags = (r->head.pipeFlags & ~(0xFu << 16)) | ((this->PLHlperIsUsb3() ? 3u : 0u) << 16);
  r->speed = 1;
  r->fan = C::kPresetFan;
  r->tecTarget = 0;
  if (this->Cap(PLHlperBase::kCapBlackLevel)) r->blackLevel = 3;
}

// Each request passes through 0, so a running sequence is stopped before the new frame count is
// written. If that first write fails, the count is not sent.
template <class C>
HRESULT CcdCamera<C>::bTrigger(std::uint16_t frames) {
  const HRESULT hr = bWrite9928(reg::Trigger, 0);
  if (FAILED(hr)) return hr;
  return bWrite9928(reg::Trigger, frames);
}

// The member bodies are visible only here, so a further camera class needs its own line or it will
// not link.
template class CcdCamera<CVXB202>;
template class CcdCamera<CVXC303>;

}  // namespace zorvik
