// Camera-object operations that move bytes outside the frame stream: EEPROM, UART, pipes, IO lines,
// LED, guide port, JTAG bridge, resets, and the camera's identity records.
#include "camera_sdk/core/device_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

namespace proto = kusb::proto;

namespace {

// Serves the camera's side channels. Most methods check their arguments, bring the camera up with
// CheckInitUSB, then send a vendor request or call the device or its CIo object. IoControl stores
// each accepted setting in the registry, and CheckInitUSB plays the stored ones back after
// bringing the camera up; both build the value names with IoValueName. Some methods return a byte
// count or a state in the HRESULT instead of a status.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000Au);  // E_PENDING: the bridge is busy

// One setting type that is restored from the registry, with the inclusive range a stored value
// must lie in.
struct IoRestoreRow {
  std::uint32_t type;
  std::uint32_t min;
  std::uint32_t max;
};
// Settings missing here, such as 42, 44 and 46, are stored by IoControl but not played back. Type
// 14 is restored separately. The widest maximum admits any stored value, and for the exposure
// types the camera's own limit is applied as well.
constexpr IoRestoreRow kIoRestore[] = {
    {4, 0, 1},
    {6, 0, 5},
    {8, 0, 1},
    {10, 0, 1},
    {12, 0, 20000},
    {16, 0, 4294967295u},
    {18, 1, 1023},
    {20, 0, 2},
    {22, 1, 1023},
    {30, 0, 2},
    {32, 0, 3},
    {34, 0, 1},
    {36, 0, 4294967295u},
    {38, 0, 4294967295u},
    {40, 0, 4294967295u},
};

bool exposure_type(std::uint32_t type) { return type == 16 || type == 36 || type == 38; }

// Identity texts arrive as up to 16 bytes with no terminator; the caller's 16-character buffer always
// gets one, so at most 15 characters of the text are kept.
HRESULT version_text(CUsb* dev, std::uint8_t request, char* out) {
  char text[16] = {};
  std::uint32_t got = 0;
  const HRESULT hr = dev->VenReq({1, request, 0, 0}, text, sizeof text, &got);
  if (FAILED(hr)) return hr;
  // A transfer that succeeds but brings nothing counts as a failure, and the caller's buffer stays
  // untouched.
  if (got == 0) return E_FAIL;
  // The smallest of three limits: the bytes received, 15, and the length up to a zero. For 16
  // received bytes with a zero at index 5, five characters are kept.
  const std::size_t n = std::min<std::size_t>({got, sizeof text - 1, ::strnlen(text, sizeof text)});
  std::memcpy(out, text, n);
  out[n] = '\0';
  return S_OK;
}

}  // namespace

// Decides from its arguments alone and touches no device, so IoControl must supply the trigger
// mode and the exposure limit.
IoCheck CheckIoSetting(std::uint32_t type, std::int32_t value, const IoSettingContext& ctx) {
  auto within = [&](std::int32_t lo, std::int32_t hi) {
    return value >= lo && value <= hi ? IoCheck::Accepted : IoCheck::Refused;
  };
  switch (type) {
    case 4:
    case 8:
    case 10: return within(0, 1);
    case 6: return within(0, 5);
    case 12: return within(0, 20000);
    // What is allowed depends on the trigger mode: nothing in mode 0, only the value 5 in mode 1,
    // anything in the others.
    case 14:
      if (ctx.triggerMode == 0) return IoCheck::Refused;
      if (ctx.triggerMode == 1) return value == 5 ? IoCheck::Accepted : IoCheck::Refused;
      return IoCheck::Accepted;
    case 16:
    case 36:
    case 38:
      if (value < 0) return IoCheck::Refused;
      // The cast is sound only because negative values were refused just above. Without a known
      // range there is no upper limit.
      if (ctx.exposureKnown && static_cast<std::uint32_t>(value) > ctx.maxExposureUs) return IoCheck::Refused;
      return IoCheck::Accepted;
    case 18:
    case 22: return within(1, 1023);
    case 20:
    case 30: return within(0, 2);
    case 32: return within(0, 3);
    case 42:
    // The value is checked first, so a bad one is refused without asking the camera about its
    // sequencer.
    case 46: return value == 0 || value == 1 ? IoCheck::NeedsSequencer : IoCheck::Refused;
    case 44: return value >= 0 && value <= 4 ? IoCheck::NeedsSequencer : IoCheck::Refused;
    // Types not listed are passed on unchecked, leaving the decision to the device.
    default: return IoCheck::Accepted;
  }
}

std::u16string IoValueName(std::uint32_t line, std::uint32_t type) {
  char name[32];
  std::snprintf(name, sizeof name, "Io%ux%u", line, type);
  return kbase::utf8_to_u16(name);
}

bool UserEepromFits(std::uint32_t address, std::uint32_t size) {
  // Addresses travel as 16 bits: anything past the end would wrap into the name record.
  return std::uint64_t{address} + proto::kNameRecordSize + size <= proto::kEepromSize;
}

// ---- initialisation check --------------------------------------------------------------------

HRESULT BaseImpl::CheckInitUSB() {
  const HRESULT hr = InitDevice();
  if (FAILED(hr)) return hr;
  // S_FALSE from InitDevice skips the restore. Callers test only for failure, so they carry on as
  // with S_OK.
  if (hr == 1) return S_FALSE;
  // The IO settings come back exactly once, right after the camera was brought up.
  CIo* io = static_cast<CIo*>(io_);
  if (registryOn_ && modelInfo_->ioctrol && io) {
    auto& reg = kbase::Registry::instance();
    if (auto v = reg.get_dword(kbase::Hive::CurrentUser, registryKey_, IoValueName(0, 14)); v && *v <= 5)
      io->SetTriggerSource(static_cast<std::int32_t>(*v));
    std::uint32_t mn = 0, mx = 0, df = 0;
    const bool range = SUCCEEDED(get_ExpTimeRange(&mn, &mx, &df));
    for (std::uint32_t line = 0; line < modelInfo_->ioctrol; ++line)
      for (const IoRestoreRow& row : kIoRestore) {
        const auto v = reg.get_dword(kbase::Hive::CurrentUser, registryKey_, IoValueName(line, row.type));
        if (!v || *v < row.min || *v > row.max) continue;
        // Skips a stored exposure time longer than this camera allows, for instance one saved with
        // another range.
        if (exposure_type(row.type) && range && *v > mx) continue;
        std::int32_t out = 0;
        // The result is dropped so that one refused setting does not stop the rest. IoControl
        // calls back into CheckInitUSB only for types 42, 44 and 46, and as none of them is in the
        // table this cannot recurse.
        IoControl(line, row.type, static_cast<std::int32_t>(*v), &out);
      }
  }
  return S_OK;
}

// ---- IO lines ---------------------------------------------------------------------------------

HRESULT BaseImpl::IoControl(uint32_t index, uint32_t type, int32_t value, int32_t* out) {
  CIo* io = static_cast<CIo*>(io_);
  if (!modelInfo_->ioctrol || !io) return E_NOTIMPL;
  if (index >= modelInfo_->ioctrol) return E_INVALIDARG;
  // Odd types are queries: they need somewhere to put the answer, and they skip both the value
  // check and the registry.
  if (type & 1) {
    if (!out) return E_POINTER;
    return io->Control(index, type, value, out);
  }
  ZTRACE_CALL("%s: index = %u, nType = %u, outVal = %d", "IoControl", index, type, value);
  IoSettingContext ctx;
  ctx.triggerMode = device_->triggerMode_;
  if (exposure_type(type)) {
    std::uint32_t mn = 0, df = 0;
    // If the range cannot be read, exposureKnown stays false and only negative exposure values are
    // refused.
    ctx.exposureKnown = SUCCEEDED(get_ExpTimeRange(&mn, &ctx.maxExposureUs, &df));
  }
  const IoCheck check = CheckIoSetting(type, value, ctx);
  if (check == IoCheck::Refused) return E_INVALIDARG;
  if (check == IoCheck::NeedsSequencer) {
    // The camera has to be up before it can be asked whether it has a sequencer.
    const HRESULT hr = CheckInitUSB();
    if (FAILED(hr)) return hr;
    if (!device_->HasSequencer()) return E_NOTIMPL;
  }
  const HRESULT hr = io->Control(index, type, value, out);
  // Stored only after the device accepted the value, so a rejected setting is not played back at
  // the next start.
  if (SUCCEEDED(hr) && registryOn_)
    kbase::Registry::instance().set_dword(kbase::Hive::CurrentUser, registryKey_, IoValueName(index, type),
                                          static_cast<DWORD>(value));
  return hr;
}

// ---- EEPROM, UART, pipes, LED -------------------------------------------------------------------

HRESULT BaseImpl::read_EEPROM(uint32_t addr, uint8_t* buffer, uint32_t size) {
  if (!buffer) return E_POINTER;
  if (size == 0 || !UserEepromFits(addr, size)) return E_INVALIDARG;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // The caller's address 0 is the first byte after the name record. UserEepromFits has already
  // ruled out a sum beyond the EEPROM, so the cast loses nothing.
  return device_->EepromRead(static_cast<std::uint16_t>(addr + proto::kNameRecordSize), buffer, size);
}

HRESULT BaseImpl::write_EEPROM(uint32_t addr, const uint8_t* data, uint32_t size) {
  if (!data) return E_POINTER;
  if (size == 0 || !UserEepromFits(addr, size)) return E_INVALIDARG;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->EepromWrite(static_cast<std::uint16_t>(addr + proto::kNameRecordSize), data, size);
}

HRESULT BaseImpl::read_UART(uint8_t* buffer, uint32_t size) {
  if (!buffer) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // Models without IO lines use the device's own UART. The others go through the CIo object and
  // need the sequencer as well.
  if (!modelInfo_->ioctrol) return device_->UartRead(buffer, size);
  CIo* io = static_cast<CIo*>(io_);
  if (!io || !device_->HasSequencer()) return E_NOTIMPL;
  return io->UartRead(buffer, size);
}

HRESULT BaseImpl::write_UART(const uint8_t* data, uint32_t size) {
  if (!data) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // Takes the same route as read_UART, so both directions use the same port.
  if (!modelInfo_->ioctrol) return device_->UartWrite(data, size);
  CIo* io = static_cast<CIo*>(io_);
  if (!io || !device_->HasSequencer()) return E_NOTIMPL;
  return io->UartWrite(data, size);
}

HRESULT BaseImpl::read_Pipe(uint32_t pipe, void* buffer, uint32_t size) {
  if (!buffer) return E_POINTER;
  // A count above 2^31 - 1 could not be told from a failure.
  if (size == 0 || size > 0x7FFFFFFFu) return E_INVALIDARG;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->PipeRead(pipe, buffer, size);
}

HRESULT BaseImpl::write_Pipe(uint32_t pipe, const void* data, uint32_t size) {
  if (!data) return E_POINTER;
  // Same limit as for reading, as the result shares the HRESULT with failure codes.
  if (size == 0 || size > 0x7FFFFFFFu) return E_INVALIDARG;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->PipeWrite(pipe, data, size);
}

HRESULT BaseImpl::feed_Pipe(uint32_t value) {
  // Only the low 16 bits of the value travel. Unlike the other pipe calls, this one does not bring
  // the camera up first.
  return device_->VenReq({0, proto::req::PipeFeed, static_cast<std::uint16_t>(value), 0}, nullptr, 0, nullptr);
}

HRESULT BaseImpl::put_LEDState(uint16_t led, uint16_t state, uint16_t period) {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // The LED number goes in the high byte and the state in the low one: LED 2 with state 1 gives
  // 513. Only the low eight bits of either survive.
  const std::uint16_t index = static_cast<std::uint16_t>(led * 256 + (state & 0xFF));
  return device_->VenReq({0, proto::req::Led, period, index}, nullptr, 0, nullptr);
}

// ---- guide port ---------------------------------------------------------------------------------

HRESULT BaseImpl::ST4PlusGuide(uint32_t direction, uint32_t duration) {
  // Directions 0 to 3 need a duration above zero; direction 4 is accepted with zero.
  if (direction > 4 || (direction < 4 && duration == 0)) return E_INVALIDARG;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->GuidePulse(direction, duration);
}

// A camera that cannot be brought up reads as 0, the same as no pulse running.
HRESULT BaseImpl::ST4PlusGuideState() {
  // A value, not a status: 1 while a guide pulse runs.
  if (FAILED(CheckInitUSB())) return 0;
  return device_->GuideState() ? 1 : 0;
}

HRESULT BaseImpl::PlusGuide(uint32_t direction, uint32_t duration) { return device_->GuidePulse(direction, duration); }

// The numbers run opposite to ST4PlusGuideState: a running pulse gives S_OK, which is 0, and an
// idle port S_FALSE, which is 1.
HRESULT BaseImpl::PlusGuideState() { return device_->GuideState() ? S_OK : S_FALSE; }

// ---- JTAG bridge and resets -------------------------------------------------------------------------

HRESULT BaseImpl::JtagWrite(const uint8_t* data, uint32_t size, uint16_t value) {
  // A null pointer is allowed for an empty write, where only the request and its value matter.
  if (!data && size) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->VenReq({0, proto::req::JtagWrite, 0, value}, const_cast<uint8_t*>(data), size, nullptr);
}

HRESULT BaseImpl::JtagRead(uint8_t* buffer, uint32_t size, uint16_t value) {
  if (!buffer && size) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  std::uint32_t got = 0;
  // A failed transfer or an impossible count is reported as 0 bytes. Only a failed start-up
  // returns an error code, so a negative result means that the camera did not come up.
  if (FAILED(device_->VenReq({1, proto::req::JtagRead, 0, value}, buffer, size, &got)) || got > size ||
      got > 0x7FFFFFFFu)
    return 0;
  return static_cast<HRESULT>(got);
}

HRESULT BaseImpl::JtagSelect(uint8_t selector) {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // The request is a read, so it needs a byte to receive the answer, which is then ignored.
  std::uint8_t b = 0;
  return device_->VenReq({1, proto::req::JtagSelect, 0, selector}, &b, 1, nullptr);
}

HRESULT BaseImpl::JtagStatus() {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // Starts as nonzero so that a failed status request, whose result is not looked at, reads as
  // busy and not as done.
  std::uint8_t b = 0xFF;
  device_->VenReq({1, proto::req::JtagStatus, 0, 0}, &b, 1, nullptr);
  return b == 0 ? S_OK : kPending;
}

HRESULT BaseImpl::JtagControl(uint8_t control) {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  // The outcome of the request is not reported: S_OK only says that the camera was up.
  device_->VenReq({0, proto::req::JtagControl, 0, control}, nullptr, 0, nullptr);
  return S_OK;
}

HRESULT BaseImpl::DeviceReset() {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->VenReq({0, proto::req::DeviceReset, 0, 0}, nullptr, 0, nullptr);
}

HRESULT BaseImpl::EnterBootloader() {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  sleep_ms(30);
  return device_->VenReq({0, proto::req::EnterBootloader, 0, 0}, nullptr, 0, nullptr);
}

HRESULT BaseImpl::ReloadIo() {
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return device_->HasUsm() ? S_OK : S_FALSE;
}

// ---- identity records -------------------------------------------------------------------------------

HRESULT BaseImpl::get_FwVersion(char version[16]) {
  if (!version) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return version_text(device_, proto::req::FwVersion, version);
}

HRESULT BaseImpl::get_HwVersion(char version[16]) {
  if (!version) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  return version_text(device_, proto::req::HwVersion, version);
}

HRESULT BaseImpl::get_FpgaVersion(char* version) {
  if (!version) return E_POINTER;
  HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  std::uint16_t v = 0;
  // The high byte is the major number and the low byte the minor: 0x0103 gives "1.3". The longest
  // text, "255.255", fills the eight bytes exactly with its terminator.
  hr = device_->get_FpgaVersion(&v);
  if (SUCCEEDED(hr))
    std::snprintf(version, 8, "%hu.%hu", static_cast<unsigned short>(v >> 8), static_cast<unsigned short>(v & 0xFF));
  return hr;
}

HRESULT BaseImpl::get_Revision(uint16_t* revision) {
  if (!revision) return E_POINTER;
  const HRESULT hr = CheckInitUSB();
  if (FAILED(hr)) return hr;
  *revision = device_->Revision();
  return S_OK;
}

HRESULT BaseImpl::get_ProductionDate(char date[10]) {
  if (!date) return E_POINTER;
  const HRESULT hr = InitDevice();
  if (FAILED(hr)) return hr;
  const PLHlperBase* pl = Pipeline();
  // The date comes out of the unique id, so there is none until the pipeline exists and has marked
  // the id as valid.
  if (!pl || !pl->uniqueIdValid) return E_FAIL;
  // The id begins with two letters, then the date as yymmdd.
  date[0] = '2';
  date[1] = '0';
  // Skips the two letters and copies six digits behind the fixed "20": an id starting AB010203
  // gives "20010203".
  std::memcpy(date + 2, pl->uniqueId + 2, 6);
  date[8] = '\0';
  return S_OK;
}

HRESULT BaseImpl::get_ModelName(char* name) {
  if (!name) return E_POINTER;
  std::string text = kbase::u16_to_utf8(modelInfo_->name ? modelInfo_->name : u"");
  // At most 63 bytes, never cutting a character in two.
  std::size_t n = std::min<std::size_t>(text.size(), 63);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // If the cut falls inside a character, the loop has moved back to its first byte. With a
  // three-byte character at 62 to 64, n goes from 63 to 62 and the whole character is left out.
  // With the terminator, the caller's buffer needs up to 64 bytes.
  std::memcpy(name, text.data(), n);
  name[n] = '\0';
  return S_OK;
}

}  // namespace zorvik
