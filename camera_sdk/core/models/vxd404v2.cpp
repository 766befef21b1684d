/*
 * Runs the five-resolution revision, in which bit depth and window affect the timing as well as
 * the resolution does. Each path that changes the window ends in WindowWriter, which stores the
 * window, writes it and then forces the speed; that sets the line length and recalculates the
 * exposure from the stored height. Gain is outside this chain and must be reapplied separately
 * when resolution or bit depth changes. Resolution changes reset the hardware and repeat the whole
 * sensor start-up, whereas opening runs the start-up alone.
 */
#include "camera_sdk/core/models/vxd404v2.h"

#include <cmath>

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace rp = kusb::proto::raw;

namespace {
constexpr std::uint16_t kGate = 0x0A00;
constexpr double kLineClock = 53.539;
constexpr int32_t kNeutralWb[3] = {256, 256, 256};
// Keeps table lookups in bounds: an index past the last resolution uses row 0.
std::uint32_t Row(std::uint32_t index) { return index < CVXD404V2::kFacts.resolutionCount ? index : 0; }
}  // namespace

CVXD404V2::CVXD404V2(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                     std::uint8_t tempTint, std::uint8_t autoExpo)
    : CSonyCmos(kBlock, rp::kBulkEndpoint, model, id),
      PLHlper<CVXD404V2>(regKey, kFacts, model->flag, static_cast<int32_t>(kFacts.resolutions[Row(preview)][0]),
                         static_cast<int32_t>(kFacts.resolutions[Row(preview)][1]), tempTint, autoExpo) {
  resolution = static_cast<std::uint8_t>(Row(preview));
  lineLength_ = 6440;
  windowHeight_ = 3506;
  tecRunning_ = 0;
  raw::InitDefaults(*this, {3, nullptr, kNeutralWb, nullptr, kFacts.gainMin, kFacts.gainMax, kFacts.gainDef,
                            kFacts.expoMin, kFacts.expoMax, kFacts.expoDef, false, -1});
}

HRESULT CVXD404V2::PLHlperInitUSB() {
  const HRESULT hr = raw::StartDevice(*this, rp::kVxd404Ident, raw::Poll::Before100);
  if (hr != 0) return hr;
  systemInitialised_ = 1;
  ReapplyCooling();
  return 0;
}

// Shared by OpenCamera and SetResolution; both must set resolutionIndex_ first, because the mode,
// window and line length are chosen by it. The gate is toggled last, after every sensor setting
// has been written.
void CVXD404V2::SensorStart() {
  sleep_ms(100);
  bWritePanasSPI(0x11, 0x3C40);
  sleep_ms(100);
  bWritePanasSPI(0x11, 0x3C43);
  ModeAndWindow(resolutionIndex_);
  bWritePanasSPI(0x2D, 0x1041);
  bWritePanasSPI(0x1CC, 5);
  bWritePanasSPI(0x2CC, 5);
  bWriteFPGAV2(0x0200, IsHighBitDepth() ? 1 : 0);
  sleep_ms(20);
  bWritePanasSPI(0x0A, 1);
  bWriteFPGAV2(kGate, 0);
  bWriteFPGAV2(kGate, 0xFFFF);
}

// Selects the readout and then opens the resolution's full window, so an earlier region of
// interest is dropped.
void CVXD404V2::ModeAndWindow(std::uint32_t index) {
  if (index >= kFacts.resolutionCount) return;
  static constexpr std::uint16_t kMode[kFacts.resolutionCount] = {0, 0, 1, 1, 2};
  static constexpr std::uint16_t kReadout[kFacts.resolutionCount] = {1, 1, 2, 2, 3};
  // Only resolutions 0 and 1 have a separate deep readout, 4; the others keep the same one at both
  // depths.
  const std::uint16_t n = index <= 1 && IsHighBitDepth() ? 4 : kReadout[index];
  bWriteFPGAV2(0x2000, kMode[index]);
  bWriteFPGAV2(0x1200, n);
  sleep_ms(50);
  WindowWriter(kFacts.resolutions[index][0], kFacts.resolutions[index][1], 0, 0);
}

void CVXD404V2::WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  // Stored before the writes because the speed call at the end leads to PLHlperSetExpoTime, which
  // reads windowHeight_, and because PLHlperSetBitDepth later writes this same window again.
  windowWidth_ = static_cast<std::uint16_t>(w);
  windowHeight_ = static_cast<std::uint16_t>(h);
  windowX_ = static_cast<std::uint16_t>(x);
  windowY_ = static_cast<std::uint16_t>(y);
  auto fpga = [this](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    bWriteFPGAV2(0xA200, static_cast<std::uint16_t>(a));
    bWriteFPGAV2(0xA400, static_cast<std::uint16_t>(b));
    bWriteFPGAV2(0xA600, static_cast<std::uint16_t>(c));
    bWriteFPGAV2(0xA800, static_cast<std::uint16_t>(d));
  };
  const bool deep = IsHighBitDepth();
  switch (resolutionIndex_) {
    case 0:
    case 1: {
      const bool full = resolutionIndex_ == 0;
      // Horizontal positions are in units of 8 pixels with a base of 10, so x = 240 gives 40 at
      // full size. Resolution 1 is offset by 400 pixels, so its x = 0 gives 60. The division drops
      // any remainder.
      const std::uint32_t xs = (full ? x : x + 400) / 8 + 10;
      // In deep readout the FPGA applies the vertical offset. In 8-bit readout the serial-bus
      // registers apply it and the FPGA's top stays at 19; adding y there as well would shift the
      // image twice.
      if (deep) {
        fpga(w / 8, h, xs, y + (full ? 19 : 691));
        break;
      }
      bWritePanasSPI(0x218, static_cast<std::uint16_t>(h + 28));
      bWritePanasSPI(0x21C, static_cast<std::uint16_t>(h + 29));
      bWritePanasSPI(0x21E, static_cast<std::uint16_t>(h + 28));
      bWritePanasSPI(0x2DC, static_cast<std::uint16_t>(y + (full ? 35 : 707)));
      // The end row is always h + 15 above the start row: a full window of 3506 rows runs from 35
      // to 3556.
      bWritePanasSPI(0x2DD, static_cast<std::uint16_t>(h + y + (full ? 50 : 722)));
      bWritePanasSPI(0x209, static_cast<std::uint16_t>(h + 80));
      sleep_ms(20);
      fpga(w / 8, h, xs, 19);
      break;
    }
    // Resolutions 2 to 4 count columns in units of 6 and leave the serial-bus window registers
    // alone. Resolution 3 is offset as well: x = 0 gives (0 + 192) / 6 + 12 = 44.
    case 2: fpga(w / 6, h, x / 6 + 12, y + 12); break;
    case 3: fpga(w / 6, h, (x + 192) / 6 + 12, y + 346); break;
    case 4: fpga(w / 6, h, x / 6 + 12, y + 8); break;
    default: break;
  }
  PLHlperSetSpeed(speed, true);
}

HRESULT CVXD404V2::OpenCamera(std::uint32_t index) {
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  InitPipeLineStep1(index, static_cast<int32_t>(kFacts.resolutions[Row(index)][0]),
                    static_cast<int32_t>(kFacts.resolutions[Row(index)][1]));
  SensorStart();
  return S_OK;
}

void CVXD404V2::CloseCamera() {
  bWriteFPGAV2(kGate, 0);
  bWritePanasSPI(0x00, 0);
  bFiniUSB();
}

// The stream is stopped with bSystemInit(0) before the reset and restarted with bSystemInit(3)
// only after the DMA is cleared. SensorStart restores the exposure through its speed call but not
// the gain, whose code also depends on the resolution, so the gain is forced again here.
void CVXD404V2::SetResolution(std::uint32_t index, bool) {
  if (index == resolutionIndex_) return;
  resolutionIndex_ = static_cast<std::uint8_t>(index);
  bSystemInit(0);
  ZTRACE_CALL("%s", "ResetHW");
  VenReq({0, rp::kHardwareReset, 0, 0}, nullptr, 0, nullptr);
  sleep_ms(20);
  SensorStart();
  ExpoProcAGain(appliedGain, true);
  bDMAClear();
  sleep_ms(100);
  bSystemInit(3);
}

// Resolutions 0 and 1 need another readout, window layout and gain code; the rest change only the
// depth flag and line length. The window, gain and speed calls read IsHighBitDepth() rather than
// the argument, so the two must agree when this is called.
void CVXD404V2::PLHlperSetBitDepth(bool deep) {
  if (!IsOpen()) return;
  bSystemInit(0);
  if (resolutionIndex_ <= 1) {
    bWriteFPGAV2(0x1200, deep ? 4 : 1);
    sleep_ms(50);
    bWritePanasSPI(0x2D, 0x1041);
    bWritePanasSPI(0x1CC, 0);
    bWritePanasSPI(0x2CC, 0);
    sleep_ms(10);
    WindowWriter(windowWidth_, windowHeight_, windowX_, windowY_);
    ExpoProcAGain(appliedGain, true);
    bWritePanasSPI(0x0A, 1);
    bWriteFPGAV2(kGate, 0);
    bWriteFPGAV2(kGate, 0xFFFF);
  }
  bWriteFPGAV2(0x0200, deep ? 1 : 0);
  PLHlperSetSpeed(speed, true);
  bSystemInit(3);
}

std::uint32_t CVXD404V2::LineLength(std::uint16_t s, std::uint32_t index, bool usb3, bool deep) {
  if (s > 3 || index > 4) return 6440;
  // Columns: resolutions 0-1 deep, 0-1 8-bit, 2-3 deep, 2-3 8-bit, 4.
  static constexpr std::uint32_t kUsb3[4][5] = {{6440, 7800, 2832, 2832, 1932},
                                                {3220, 2640, 1380, 1380, 1260},
                                                {2150, 1020, 900, 900, 960},
                                                {1440, 640, 810, 600, 700}};
  static constexpr std::uint32_t kUsb2[4][5] = {{22200, 25950, 14460, 14460, 4800},
                                                {11100, 12960, 7200, 7200, 3840},
                                                {8340, 9720, 4800, 4800, 3120},
                                                {6600, 7764, 3600, 3600, 2580}};
  // Speed 3 at resolution 0 over USB 3, for example, gives 1440 deep and 640 in 8-bit.
  const unsigned col = index <= 1 ? (deep ? 0 : 1) : index <= 3 ? (deep ? 2 : 3) : 4;
  return usb3 ? kUsb3[s][col] : kUsb2[s][col];
}

void CVXD404V2::PLHlperSetSpeed(std::uint16_t s, bool force) {
  if (!raw::TakeSpeed(*this, s, force)) return;
  const bool usb3 = PLHlperIsUsb3(), deep = IsHighBitDepth();
  std::uint32_t l = LineLength(s, resolutionIndex_, usb3, deep);
  // The largest doubled value is 2 * 22200 = 44400, within the 16-bit register.
  if (deep && !usb3) l *= 2;
  lineLength_ = l;
  bWriteFPGAV2(0x8000, static_cast<std::uint16_t>(l));
  ExpoProcTime(true);
}

HRESULT CVXD404V2::PLHlperSetExpoTime(std::uint32_t t) {
  ZTRACE_CALL("%s: %u", "PLHlperSetExpoTime", t);
  // In 8-bit readout the frame follows the window, so 3506 rows give 3607 lines and 1000 rows give
  // 1101, which allows a higher frame rate. Deep readout and resolutions 2 to 4 use fixed lengths
  // whatever the window.
  std::uint64_t f = IsHighBitDepth() ? 3710 : windowHeight_ + 101u;
  if (resolutionIndex_ == 2 || resolutionIndex_ == 3) f = 2051;
  if (resolutionIndex_ == 4) f = 1540;
  CVXD404::WriteExposure(*this, t, kLineClock, lineLength_, f);
  return 0;
}

std::uint16_t CVXD404V2::GainCode(std::uint16_t g, std::uint32_t index, bool deep) {
  // The offset moves the code for 100 percent: +3 dB gives 288 in the deep readout of resolutions
  // 0 and 1, while -9 dB gives 160 elsewhere. As 160 is also the lower clamp, gains below 100
  // percent have no further effect there.
  const double k = index <= 1 && deep ? 3.0 : -9.0;
  const double db = g > 0 ? 20.0 * std::log10(g / 100.0) : -100.0;
  const int code = static_cast<int>((db + k) / 0.09375 + 256.0);
  return static_cast<std::uint16_t>(std::clamp(code, 160, 576));
}

HRESULT CVXD404V2::PLHlperSetExpoAGain(std::uint16_t g) {
  ZTRACE_CALL("%s: %hu", "PLHlperSetExpoAGain", g);
  bWritePanasSPI(0x52, GainCode(g, resolutionIndex_, IsHighBitDepth()) & 0x3FF);
  bWritePanasSPI(0x54, 0x100);
  return 0;
}

RECT CVXD404V2::AdjustRoi(const RECT& in) {
  return raw::AlignWindow(in, {24, 2, 4640, 3506, 240, 240}, resolutionIndex_ == 0);
}

void CVXD404V2::WriteRoiRegisters(const RECT& in) {
  const RECT r = raw::WindowOrRow(in, kFacts.resolutions[Row(resolutionIndex_)]);
  // The rectangle holds edges, while WindowWriter takes a size and an origin. That call also
  // renews the line length and exposure, so nothing more is needed after a window change.
  WindowWriter(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top),
               static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top));
}

int CVXD404V2::PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                                kbase::Event* stop, bool live) {
  return raw::GrabFrame(*this, *this, packet, raw::FramePixels(width, height, rect), rp::kVxd404Trailer, kBlock,
                        kFrameBytes, stop, live, true);
}

IQuilmar* CreateVXD404V2(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                         const QuilmarModelInfoV2* model) {
  return raw::Create<ImplVXD404V2>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik
