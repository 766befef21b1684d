/*
 * Starts raw Sony cameras, reads their frames and prepares pipeline settings, through free
 * functions that keep no state of their own. Start-up polls an identification register until the
 * expected value appears, and the frame read picks its timeout from the trigger mode. The window
 * functions align a requested rectangle, enlarge it where needed and replace an empty one.
 */
#include "camera_sdk/core/models/sony_raw.h"

#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/preset.h"
#include "platform/base/event.h"

namespace zorvik::raw {

namespace proto = kusb::proto;

HRESULT WriteFpgaTable(CUsb& d, const proto::RegPair* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i].addr == proto::kPause) {
      sleep_ms(table[i].value);
      continue;
    }
    const HRESULT hr = d.bWriteFPGAV2(table[i].addr, table[i].value);
    // A success code other than S_OK also ends the table and becomes E_FAIL, so a caller that
    // tests FAILED notices it.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT StartDevice(CSony& d, std::uint16_t ident, Poll poll) {
  if (d.systemInitialised_) return 1;
  HRESULT hr = d.StartUp();
  if (FAILED(hr)) return hr;
  const std::uint32_t start = tick_count();
  for (;;) {
    // After30 reads at once and waits 30 ms after a miss; Before100 waits 100 ms ahead of each
    // read; Before100After30 does both, so a miss costs 130 ms.
    if (poll != Poll::After30) sleep_ms(100);
    std::uint16_t v = 0;
    if (SUCCEEDED(d.ReadFpgaRegister(proto::kSignatureRegister, &v)) && v == ident) return 0;
    if (poll != Poll::Before100) sleep_ms(30);
    if (tick_count() - start > 2000) {
      hr = kErrGenFailureHr;
      break;
    }
  }
  d.bFiniUSB();
  return hr;
}

int GrabFrame(CUsb& d, PLHlperBase& pl, FramePacket* packet, std::uint64_t pixels, std::uint32_t trailer,
              std::uint32_t block, std::uint32_t maxBytes, kbase::Event* stop, bool live, bool twice) {
  ZTRACE_CALL("%s: <--", "PLHlperGrabFrame");
  // A trigger may come at any time, so that wait has no limit; otherwise it follows from the
  // longest exposure, timeRange[1].
  const std::uint32_t timeout = d.triggerMode_ ? kbase::kInfinite : pl.FrameReadTimeoutMs(pl.timeRange[1]);
  std::uint32_t bytes = 0;
  int r = GrabBoundedFrame(d, packet, pixels, trailer, block, maxBytes, stop, timeout, &bytes);
  // A still is read twice: the first frame may have begun under the previous settings.
  if (twice && !live && r > 0) r = d.UsbGrabFrame(packet->buffer, stop, block, bytes, timeout);
  ZTRACE_CALL("%s: -->, %d", "PLHlperGrabFrame", r);
  return r;
}

void InitDefaults(PLHlperBase& pl, const Defaults& d) {
  pl.maxAeTime = 350000;
  pl.speed = d.speed;
  pl.tecTarget = 0;
  pl.maxAeGain = 500;
  pl.minAeTime = 10000;
  pl.heat = 0;
  pl.minAeGain = 100;
  for (int i = 0; i < 3; ++i) {
    if (d.initWb) pl.initWbGain[i] = d.initWb[i];
    if (d.defaultWb) pl.defaultWbGain[i] = d.defaultWb[i];
  }
  for (int i = 0; i < 9; ++i) pl.colorMatrix[i] = d.matrix ? d.matrix[i] : 0.0;
  pl.pixelFormat = 0;
  pl.gainRange[0] = d.gainMin;
  pl.gainRange[1] = d.gainMax;
  pl.gainRange[2] = d.gainDef;
  pl.timeRange[0] = d.expoMin;
  pl.timeRange[1] = d.expoMax;
  pl.timeRange[2] = d.expoDef;
  if (d.clampAe) {
    // Applied after the fixed 500 above: a gainMax of 300 lowers the limit to 300, one of 1000
    // leaves it at 500.
    pl.maxAeGain = std::min(pl.maxAeGain, d.gainMax);
    pl.maxAeTime = std::min(pl.maxAeTime, d.expoMax);
  }
  if (d.blackLevel >= 0) pl.blackLevel = static_cast<std::uint16_t>(d.blackLevel);
  pl.videoModeTime = 10000;
  pl.triggerModeTime = 5000000;
  pl.InitDefaultsTail();
}

void FillPreset(PLHlperBase& pl, void* record, std::uint8_t speed, std::uint8_t fan) {
  auto* r = static_cast<PresetRecord*>(record);
  r->triggerModeTime = 5000000;
  r->videoModeTime = pl.timeRange[2];
  r->head.pipeFlags &= ~(0xFu << 16);  // pixel format RAW8
  r->speed = speed;
  r->fan = fan;
  r->tecTarget = 0;
  if (pl.Cap(PLHlperBase::kCapBlackLevel)) r->blackLevel = 3;
}

int DefaultBlackLevel(std::uint64_t flags) {
  // With several flags set the lowest one wins. Each level is the 8-bit 3 shifted up by two more
  // bits: 12, 48, 192, 768.
  if (flags & 0x1000) return 12;
  if (flags & 0x2000) return 48;
  if (flags & 0x4000) return 192;
  if (flags & 0x8000) return 768;
  return 3;
}

void Widen(LONG& lo, LONG& hi, LONG min, LONG full) {
  if (hi - lo >= min) return;
  // With min 272 and full 2448, [100, 150) has more room above and becomes [100, 372), while
  // [2400, 2448) becomes [2176, 2448).
  if (lo < full - hi) hi = lo + min;
  else lo = hi - min;
}

RECT AlignWindow(const RECT& in, const WindowRule& w, bool fullResolution) {
  // With an xStep of 8, left 13 becomes 8 and right 21 becomes 24, so no requested pixel is lost.
  RECT r{FloorTo(in.left, w.xStep), FloorTo(in.top, w.yStep), CeilTo(in.right, w.xStep), CeilTo(in.bottom, w.yStep)};
  if (fullResolution) {
    if (r == RECT{}) r = RECT{0, 0, w.width, w.height};
    Widen(r.left, r.right, w.minWidth, w.width);
    Widen(r.top, r.bottom, w.minHeight, w.height);
  }
  return r;
}

RECT WindowOrRow(const RECT& in, const ResolutionEntry& row) {
  if (in == RECT{}) return RECT{0, 0, static_cast<LONG>(row[0]), static_cast<LONG>(row[1])};
  return in;
}

}  // namespace zorvik::raw
