/*
 * Runs the cameras with an in-camera image processor, with the differences between models taken
 * from spec_. IspInitUSB has to succeed first: it waits for the FPGA and reads the version that
 * later decides the trailer length. IspGrabFrame then reads frames and takes timestamp and
 * sequence number from their tail. A speed change looks up a new line length, writes it and has
 * the exposure converted again, for which FrameRule and RoundedLines do the arithmetic. Register
 * tables for FPGA, SPI and I2C go through one shared loop.
 */
#include "camera_sdk/core/models/sony_isp.h"

#include <cstring>
#include <mutex>

#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/preset.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

// Rounds down to a multiple of m, which must be positive. Integer division truncates towards zero,
// so negatives need their own branch: -5 with m = 4 gives -8, and CeilTo gives -4.
LONG FloorTo(LONG v, LONG m) { return v >= 0 ? v / m * m : -((-v + m - 1) / m * m); }
LONG CeilTo(LONG v, LONG m) { return -FloorTo(-v, m); }

// An all-zero rectangle means the whole frame. One that is too small grows on the side with more
// room: with w = 1000 and minW = 200, 900..950 becomes 750..950. Larger rectangles pass unchanged
// and are not clipped.
RECT FitRoi(RECT r, LONG w, LONG h, LONG minW, LONG minH) {
  if (r == RECT{}) return RECT{0, 0, w, h};
  if (r.right - r.left < minW) {
    if (r.left < w - r.right) r.right = r.left + minW;
    else r.left = r.right - minW;
  }
  if (r.bottom - r.top < minH) {
    if (r.top < h - r.bottom) r.bottom = r.top + minH;
    else r.top = r.bottom - minH;
  }
  return r;
}

CSonyIsp::CSonyIsp(const IspModelSpec& spec, const QuilmarModelInfoV2* model, const char16_t* id)
    : CSonyCmos(isp::kBulkBlock, isp::kBulkEndpoint, model, id), spec_(spec) {}

HRESULT CSonyIsp::IspInitUSB() {
  // 1 is a success code, so a repeated call passes FAILED checks without starting the camera
  // again.
  if (systemInitialised_) return 1;
  HRESULT hr = StartUp();
  if (FAILED(hr)) return hr;
  const std::uint32_t start = tick_count();
  // The FPGA may not answer at once, so failed reads and wrong ids are retried every 100 ms for
  // about two seconds.
  for (;;) {
    sleep_ms(100);
    std::uint16_t v = 0;
    if (SUCCEEDED(ReadFpgaRegister(isp::kRegId, &v)) && v == spec_.fpgaId) break;
    if (tick_count() - start > 2000) {
      hr = kErrGenFailureHr;
      break;
    }
  }
  if (SUCCEEDED(hr)) {
    std::uint8_t rev = 0;
    std::uint32_t got = 0;
    // The revision is optional: a failed read stores 0 and does not fail the start-up.
    fpgaRevision_ = SUCCEEDED(VenReq({1, proto::req::FpgaRevision, 0, 0}, &rev, 1, &got)) && got == 1 ? rev : 0;
    if (spec_.storesVersion) hr = ReadFpgaRegister(isp::kRegVersion, &fpgaVersion_);
  }
  if (FAILED(hr)) {
    // Closed again, so that the next attempt starts afresh.
    bFiniUSB();
    return hr;
  }
  systemInitialised_ = 1;
  Pipe().ReapplyCooling();
  return 0;
}

bool CSonyIsp::LongTrailer() const {
  return spec_.longTrailerFrom != 0 && isp::long_trailer_version(fpgaVersion_, spec_.longTrailerFrom);
}

std::uint32_t CSonyIsp::TrailerBytes() const {
  if (spec_.wideTrailer) return isp::kTrailerWide;
  return LongTrailer() ? isp::kTrailerLong : isp::kTrailerShort;
}

int CSonyIsp::IspGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                           kbase::Event* stop) {
  ZTRACE_CALL("%s: <--", "PLHlperGrabFrame");
  // A triggered frame may come at any time, so the wait has no limit. Otherwise it is timeRange[1]
  // in milliseconds plus 3 s: 15000000 microseconds give 18000 ms.
  const std::uint32_t timeout = triggerMode_ ? kbase::kInfinite : Pipe().timeRange[1] / 1000 + 3000;
  std::uint32_t total = 0;
  const int r = GrabBoundedFrame(*this, packet, FramePixels(width, height, spec_.roiInCamera ? rect : nullptr),
                                 TrailerBytes(), isp::kBulkBlock, spec_.frameBytes, stop, timeout, &total);
  if (r == kGrabDone && (spec_.wideTrailer || LongTrailer())) {
    const std::uint8_t* end = packet->buffer + total;
    std::uint64_t ticks = 0;
    std::uint32_t seq = 0;
    // The tick count starts 12 bytes before the end in both layouts, while the sequence number is
    // the last 4 bytes of a long trailer but starts 20 bytes before the end of a wide one. memcpy
    // is used because these positions need not be aligned.
    std::memcpy(&ticks, end - 12, 8);
    std::memcpy(&seq, end - (spec_.wideTrailer ? 20 : 4), 4);
    packet->flags = 3;
    packet->timestamp = static_cast<std::uint64_t>(static_cast<double>(ticks) / spec_.tsDivisor);
    packet->seq = seq;
    ZTRACE_CALL("seq = %u, ts = %llu", seq, static_cast<unsigned long long>(packet->timestamp));
  }
  ZTRACE_CALL("%s: -->, %d", "PLHlperGrabFrame", r);
  return r;
}

void CSonyIsp::IspSetSpeed(std::uint16_t speed, bool force) {
  PLHlperBase& pl = Pipe();
  // When the hook takes the change over, only the speed is recorded here, and only before
  // initialisation.
  if (SetSpeedHook(speed, force)) {
    if (!systemInitialised_) pl.speed = speed;
    return;
  }
  if (!force && speed == pl.speed) return;
  pl.speed = speed;
  BeforeLineLength();
  lineLength_ = LineLengthFor(speed);
  bWriteFPGAV2(isp::kRegLineLength, static_cast<std::uint16_t>(lineLength_));
  // The exposure is converted again with the new line time.
  pl.ExpoProcTime(true);
}

// A resolution past the table uses its last column, and a speed past it uses t.other. On USB 3 a
// deep format takes its own cell unless that is 0; on USB 2 the length is doubled instead.
std::uint32_t CSonyIsp::LookupLine(const LineTable& t, std::uint16_t speed, bool doubleDeepOnUsb3) {
  const bool usb3 = Usb3(), deep = Deep();
  const std::uint32_t col = resolutionIndex_ < t.columns ? resolutionIndex_ : t.columns - 1u;
  std::uint32_t l = t.other;
  if (speed < t.speeds) {
    if (usb3) {
      const auto& cell = t.usb3[speed][col];
      l = deep && cell[1] ? cell[1] : cell[0];
    } else {
      l = t.usb2[speed][col];
    }
  }
  if (deep && (!usb3 || doubleDeepOnUsb3)) l *= 2;
  return l;
}

void CSonyIsp::GateCycle(std::uint16_t last) {
  Gate(0);
  sleep_ms(10);
  Gate(last);
}

void CSonyIsp::IspFillPreset(void* record) {
  auto* r = static_cast<PresetRecord*>(record);
  const PLHlperBase& pl = Pipe();
  r->triggerModeTime = 5000000;
  r->videoModeTime = pl.timeRange[2];
  r->head.pipeFlags &= ~(0xFu << 16);
  r->speed = 2;
  r->fan = 0;
  r->tecTarget = 0;
  if (pl.Cap(PLHlperBase::kCapBlackLevel)) r->blackLevel = 3;
}

// Register address and data share one 16-bit word: offset 0x12 with data 0x34 is sent as 0x1234.
HRESULT CSonyIsp::Relay(std::uint8_t chip, std::uint8_t offset, std::uint8_t data) {
  return bWriteFPGAV2(static_cast<std::uint16_t>(isp::kRelayBase + chip),
                      static_cast<std::uint16_t>(offset << 8 | data));
}

namespace {
template <class W>
HRESULT WritePairs(const proto::RegPair* t, std::size_t n, W&& write) {
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i].addr == proto::kPause) {
      sleep_ms(t[i].value);
      continue;
    }
    const HRESULT hr = write(t[i].addr, t[i].value);
    // Anything but S_OK ends the table, and a non-failing code becomes E_FAIL so that callers
    // testing FAILED notice it.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // a failed write ends the table
  }
  return S_OK;
}
}  // namespace

HRESULT CSonyIsp::FpgaTable(const proto::RegPair* t, std::size_t n) {
  return WritePairs(t, n, [this](std::uint16_t a, std::uint16_t v) { return bWriteFPGAV2(a, v); });
}
HRESULT CSonyIsp::SpiTable(const proto::RegPair* t, std::size_t n) {
  return WritePairs(
      t, n, [this](std::uint16_t a, std::uint16_t v) { return bWriteSonySPI(a, static_cast<std::uint8_t>(v)); });
}
HRESULT CSonyIsp::I2cTable(const proto::RegPair* t, std::size_t n) {
  return WritePairs(t, n, [this](std::uint16_t a, std::uint16_t v) { return bWriteSonyI2C(a, v); });
}

void CSonyIsp::IspEnable() {
  ZTRACE_CALL("%s = %s", "IspEn", "true");
  bWriteFPGAV2(isp::kRegIspEn, 1);
  ZTRACE_CALL("%s = %s", "IspEnGamma", "true");
  bWriteFPGAV2(isp::kRegIspGamma, 1);
}

void CSonyIsp::IspSetBayer(std::uint16_t code) {
  ZTRACE_CALL("%s = %d", "IspSetBayer", static_cast<int>(code));
  bWriteFPGAV2(isp::kRegIspBayer, code);
}

void CSonyIsp::IspSetDebayer(std::uint16_t code) {
  ZTRACE_CALL("%s = %d", "IspSetDebayer", static_cast<int>(code));
  bWriteFPGAV2(isp::kRegIspDebayer, code);
}

void CSonyIsp::WriteFrameLength(std::uint32_t f) {
  bWriteFPGAV2(isp::kRegFrameHigh, static_cast<std::uint16_t>(f >> 16));
  bWriteFPGAV2(isp::kRegFrameLow, static_cast<std::uint16_t>(f & 0xFFFF));
}

// Takes the gain from the live context when there is one, since auto exposure may have moved it
// past appliedGain. A gain of 0 falls back to gainRange[2].
void CSonyIsp::ReapplyGain() {
  PLHlperBase& pl = Pipe();
  std::uint16_t g = pl.appliedGain;
  auto current = [&g](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);  // auto exposure changes it on the grabber thread
    g = ctx->head.expoAGain;
  };
  if (pl.ctx8) current(pl.ctx8);
  else if (pl.ctx16) current(pl.ctx16);
  if (g == 0) g = pl.gainRange[2];
  pl.ExpoProcAGain(g, true);
}

// Returns the frame length and the lines left before the exposure. With base 2000 and margin 10,
// 1000 lines give {2000, 1000}, while 3000 lines stretch the frame to {3010, 10}.
CSonyIsp::Frame CSonyIsp::FrameRule(std::uint64_t lines, std::uint32_t base, std::uint32_t margin) {
  if (lines + margin < base) return {base, static_cast<std::uint32_t>(base - lines)};
  const std::uint64_t f = lines + margin;
  return {f > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f), margin};
}

std::uint64_t CSonyIsp::RoundedLines(std::uint32_t t, std::uint32_t clock, std::uint32_t lineLength) {
  if (lineLength == 0) return 1;
  // The product is formed in 64 bits, and half a line is added to round to nearest: clock 100, t
  // 50 and line length 300 give 5150 / 300 = 17. A result of 0 is raised to one line.
  const std::uint64_t q = (static_cast<std::uint64_t>(clock) * t + lineLength / 2) / lineLength;
  return (q == 0 || q > 0xFFFFFFFFull) ? 1 : q;
}

}  // namespace zorvik
