/*
 * Drives a USB camera through a device handle, using vendor control requests for commands and bulk
 * reads for frames. Register access, EEPROM, UART, guiding and image settings all end in VenReq,
 * which turns driver errors into HRESULTs and notes a removed device. The register writers built
 * on Transfer XOR address and value with a mask derived from key_, which AnnounceKey sends to the
 * camera. OpenDevice gives each read slot an event and a buffer; UsbGrabFrame cycles through those
 * slots to assemble a frame, and slotBusy_ carries unfinished reads over to the next call.
 * bFiniUSB cancels the reads before it frees the buffers.
 */
#include "camera_sdk/core/cusb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "camera_sdk/core/trace.h"
#include "platform/base/text.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

namespace proto = kusb::proto;

namespace {

// Limit in milliseconds on waiting for cancelled reads. UsbGrabFrame applies it to each leftover
// slot when it starts, but shares it among all remaining slots when it ends badly.
constexpr std::uint32_t kDrainLimitMs = 5000;

// Splits an id made of a decimal instance, a dash and up to four hex digits: "3-0a1b" gives
// instance 3 and pid 0x0A1B. Both outputs stay untouched unless both numbers parse.
bool parse_driver_id(const std::string& id, std::uint32_t* instance, std::uint16_t* pid) {
  unsigned inst = 0;
  unsigned short p = 0;
  int used = 0;
  if (std::sscanf(id.c_str(), "%u-%4hx%n", &inst, &p, &used) != 2) return false;
  *instance = inst;
  *pid = p;
  return true;
}

}  // namespace

CUsb::CUsb(std::uint32_t blockLength, std::uint8_t bulkEndpoint, const QuilmarModelInfoV2* model, const char16_t* id)
    : model_(model), blockLength_(blockLength), bulkEndpoint_(bulkEndpoint), id_(id ? id : u"") {
  // Seeding from the tick count makes the key, the challenge bytes and the randomly picked request
  // codes vary from run to run.
  rng_.seed(tick_count());
  key_ = static_cast<std::uint16_t>(rng_());
  if (trace_calls()) {
    // Fixed values let two traced runs be compared line by line.
    key_ = proto::kTraceKey;
    // A nonzero code here makes SendChallenge and Authenticate use it instead of drawing a request
    // code at random.
    challengeCode_ = proto::kTraceChallenge;
    answerCode_ = proto::kTraceAnswer;
  }
}

CUsb::~CUsb() { bFiniUSB(); }

// The register writers XOR with this mask, and AnnounceKey sends the same key_ to the camera.
// Changing key_ after the announcement would leave the two sides with different keys.
std::uint16_t CUsb::KeyMask() const { return proto::key_mask(key_); }

// ---- handle --------------------------------------------------------------------------------

HRESULT CUsb::OpenInternalHandle() {
  ZTRACE_CALL("%s", "OpenInternalHandle");
  // Clears what the previous connection left behind. Otherwise a reopened camera would still count
  // as removed, or its first failure would fall into an old no-packet window.
  lastNoPacket_ = 0;
  noPacketSeen_ = false;
  removed_ = false;
  const std::string id = kbase::u16_to_utf8(id_);
  HRESULT hr = E_FAIL;
  // A leading backslash marks an interface path, and any other id is taken as instance and pid. An
  // empty id takes the second branch, fails to parse and ends as E_FAIL.
  if (!id.empty() && id[0] == '\\') {
    // An interface path: the interface class completes it, as the device-setup service handed it out.
    const auto present = kusb::list_devices();
    // This stays the result when no listed device matches the path.
    hr = HRESULT_FROM_WIN32(kusb::kErrFileNotFound);
    if (const kusb::DeviceEntry* e = kusb::find_by_path(present, id + "#" + proto::kInterfaceClass)) {
      std::uint32_t err = 0;
      pid_ = e->pid;
      dev_ = kusb::open_device(e->instance, e->pid, &err);
      if (dev_) {
        PostOpenHandle();
        return S_OK;
      }
      ZTRACE_ERROR("%s error, %u", id.c_str(), err);
      // A failed open that gives no error code must still be reported as a failure, because
      // HRESULT_FROM_WIN32(0) is S_OK.
      hr = HRESULT_FROM_WIN32(err ? err : kusb::kErrFileNotFound);
    }
  } else {
    std::uint32_t instance = 0;
    if (parse_driver_id(id, &instance, &pid_)) {
      std::uint32_t err = 0;
      dev_ = kusb::open_device(instance, pid_, &err);
      if (dev_) {
        PostOpenHandle();
        return S_OK;
      }
      ZTRACE_ERROR("%s error, %u", id.c_str(), err);
      hr = HRESULT_FROM_WIN32(err ? err : kusb::kErrFileNotFound);
    }
  }
  CloseInternalHandle();
  return hr;
}

void CUsb::PostOpenHandle() {
  ZTRACE_CALL("%s", "PostOpenHandle");
  std::uint8_t d[18] = {};
  // Bytes 12 and 13 of a USB device descriptor hold the device release number, low byte first:
  // 0x05 and 0x01 give 0x0105. bSysFini picks its request form by it. If the descriptor cannot be
  // read, revision_ keeps its earlier value.
  if (dev_ && dev_->device_descriptor(d) == kusb::kOk) revision_ = static_cast<std::uint16_t>(d[12] | (d[13] << 8));
  ZTRACE_ERROR("%s, %hu", "bGetRevision", revision_);
}

void CUsb::CloseInternalHandle() {
  ZTRACE_CALL("%s: <--", "CloseInternalHandle");
  dev_.reset();
  ZTRACE_CALL("%s: -->", "CloseInternalHandle");
}

HRESULT CUsb::OpenDevice() {
  // Number of transfer errors UsbGrabFrame absorbs as dropped frames before it reports a harder
  // failure. Each read that completes without error refills it; with 4 slots it is 5.
  retryBudget_ = static_cast<std::int32_t>(readSlots_ + 1);
  const HRESULT hr = OpenInternalHandle();
  if (FAILED(hr)) return hr;
  // Rounded up to a multiple of 1024, since aligned_alloc expects the size to be a multiple of the
  // alignment. A block length of 1500 gives 2048.
  const std::size_t size = (static_cast<std::size_t>(blockLength_) + 1023) / 1024 * 1024;
  for (unsigned s = 0; s < readSlots_; ++s) {
    // Existing events and buffers are kept, so a repeated call does not leak them. The event is
    // manual-reset: it stays signalled after a read completes, until UsbGrabFrame resets it for
    // the next submit.
    if (!events_[s]) events_[s] = std::make_unique<kbase::Event>(kbase::Event::Reset::Manual, false);
    if (!blocks_[s]) blocks_[s] = static_cast<std::uint8_t*>(std::aligned_alloc(1024, size));
    if (!blocks_[s]) {
      // Releases the slots prepared so far and closes the device, so a failed open leaves nothing
      // half built.
      bFiniUSB();
      return E_OUTOFMEMORY;
    }
    slotBusy_[s] = false;
  }
  return S_OK;
}

void CUsb::bFiniUSB() {
  // Without a handle there is nothing to release, which makes a second call, or the destructor
  // after an explicit close, harmless.
  if (!dev_) return;
  ZTRACE_CALL("%s: <--", "bFiniUSB");
  // The shutdown requests travel over the open handle, so they have to go out before it is closed
  // below.
  if (systemInitialised_) {
    systemInitialised_ = 0;
    bSystemInit(0);
    bSysFini();
  }
  ZTRACE_CALL("%s: <--", "Close");
  // Reads still in flight write into the block buffers: cancel them and wait before freeing.
  dev_->cancel_all_and_wait();
  // Runs over kMaxSlots rather than readSlots_, so that buffers in slots above the current
  // readSlots_ are freed too.
  for (unsigned s = 0; s < kusb::kMaxSlots; ++s) {
    events_[s].reset();
    std::free(blocks_[s]);
    blocks_[s] = nullptr;
    slotBusy_[s] = false;
  }
  ZTRACE_CALL("%s: -->", "Close");
  CloseInternalHandle();
  ZTRACE_CALL("%s: -->", "bFiniUSB");
}

// ---- transfers -----------------------------------------------------------------------------

HRESULT CUsb::VenReq(const VendorRequest& r, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
  // Zeroed before anything can fail, so a caller that looks at the count after an error sees 0.
  if (transferred) *transferred = 0;
  if (!dev_) return E_UNEXPECTED;
  ZTRACE_CALL("%s(%s): 0x%02hhx, 0x%04hx, 0x%04hx", "VenReq", r.direction ? "IN" : "OUT", r.request, r.index, r.value);
  std::uint32_t got = 0;
  const std::uint32_t e = dev_->control(r.direction != 0, r.request, r.value, r.index, buffer, length, &got);
  if (e != kusb::kOk) {
    // A general failure alone does not prove removal, so the device is asked as well. Once set,
    // removed_ makes IsDeviceGone answer true until the next OpenInternalHandle.
    if (e == kusb::kErrGenFailure && dev_->removed()) removed_ = true;
    ZTRACE_ERROR("%s: 0x%02hhx, err = %u", "VenReq", r.request, e);
    return HRESULT_FROM_WIN32(e);
  }
  ZTRACE_CALL("%s: 0x%02hhx, ok", "VenReq", r.request);
  if (transferred) *transferred = got;
  return S_OK;
}

// On success the result is the byte count, not S_OK: 16 bytes read return 16. Callers have to test
// with FAILED, and S_OK means that zero bytes were moved. EepromWrite, UartWrite and UartRead
// follow the same rule.
HRESULT CUsb::EepromRead(std::uint16_t address, std::uint8_t* buffer, std::uint32_t n) {
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, EepromReadCode(), address, 0}, buffer, n, &got);
  return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

HRESULT CUsb::EepromWrite(std::uint16_t address, const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({0, EepromWriteCode(), address, 0}, const_cast<std::uint8_t*>(data), n, &got);
  return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

// Reads the length from the first four bytes, then fetches the whole block from offset 0 again,
// header included. The buffer has to hold up to 65536 bytes, because the size becomes known only
// here. Returns the bytes filled, or 0 on failure, when the buffer may already be partly
// overwritten.
std::uint32_t CUsb::bEEPROMRead(std::uint8_t* buffer) {
  constexpr std::uint32_t kMax = 65536, kChunk = 4096;
  if (!buffer) return 0;
  std::uint32_t got = 0;
  HRESULT hr = VenReq({1, proto::req::DataBlock, 0, 0}, buffer, 4, &got);
  ZTRACE_CALL("%s: addr = %hu, size = %u, return = %u", "bEEPROMRead", static_cast<unsigned short>(0), 4u, got);
  if (FAILED(hr) || got != 4) return 0;
  const std::uint32_t length = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) |
                               (static_cast<std::uint32_t>(buffer[3]) << 24);
  if (length < 1 || length > kMax) return 0;
  // Takes 32 bytes beyond the table, capped at 65536. A length of 5000 gives 5032, fetched as
  // chunks of 4096 and 936.
  const std::uint32_t size = std::min<std::uint32_t>(length + 32, kMax);
  for (std::uint32_t off = 0; off < size; off += kChunk) {
    const std::uint32_t ask = std::min(kChunk, size - off);
    hr = VenReq({1, proto::req::DataBlock, static_cast<std::uint16_t>(off), 0}, buffer + off, ask, &got);
    ZTRACE_CALL("%s: addr = %hu, size = %u, return = %u", "bEEPROMRead", static_cast<std::uint16_t>(off), ask, got);
    // A short chunk inside the block would leave a gap: the block is not taken. The last one may end
    // early (a camera that keeps no id behind its table); the rest of it reads as zeros.
    if (FAILED(hr) || got == 0 || got > ask || (got != ask && off + ask < size)) return 0;
    std::memset(buffer + off + got, 0, ask - got);
  }
  return size;
}

HRESULT CUsb::UartWrite(const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t got = 0;
  // The length field of a USB control transfer is 16 bits wide, so the low 16 bits of n are what
  // counts.
  const HRESULT hr = VenReq({0, proto::req::UartWrite, 0, 0}, const_cast<std::uint8_t*>(data), n & 0xFFFF, &got);
  return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

HRESULT CUsb::UartRead(std::uint8_t* buffer, std::uint32_t n) {
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, proto::req::UartRead, 0, 0}, buffer, n & 0xFFFF, &got);
  return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

HRESULT CUsb::GuidePulse(std::uint32_t direction, std::uint32_t ms) {
  // The direction is added to the request code: beyond stop (4) it would name another request.
  if (direction > 4) return E_INVALIDARG;
  // The duration is split into whole units of 30 ms and a remainder: 100 ms is sent as 3 and 10.
  return VenReq({0, static_cast<std::uint8_t>(proto::req::GuidePulse + direction), static_cast<std::uint16_t>(ms / 30),
                 static_cast<std::uint16_t>(ms % 30)},
                nullptr, 0, nullptr);
}

// A failed request or an empty answer also reads as false, so false does not prove that the camera
// reported an idle state.
bool CUsb::GuideState() {
  std::uint8_t b = 0;
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, proto::req::GuideState, 0, 0}, &b, 1, &got);
  return SUCCEEDED(hr) && got >= 1 && b != 0;
}

// ---- focus motor ---------------------------------------------------------------------------------

namespace {
// A null model counts as having no motor, so the focus options then return E_NOTIMPL instead of
// dereferencing it.
bool has_focus_motor(const QuilmarModelInfoV2* m) { return m && (m->flag & QUILMAR_FLAG_FOCUSMOTOR); }
}  // namespace

HRESULT CUsb::SetOption36(int32_t v) {
  if (!has_focus_motor(model_)) return E_NOTIMPL;
  if (v < proto::focus::kMinPosition || v > proto::focus::kMaxPosition) return E_INVALIDARG;
  // The cast keeps the two's complement bits. If the range allows -5, it travels as 0xFFFB, and
  // GetOption36 turns it back into -5.
  return bWriteFPGAV2(proto::focus::kRegPosition, static_cast<std::uint16_t>(v));
}

HRESULT CUsb::SetOption37(int32_t v) {
  if (!has_focus_motor(model_)) return E_NOTIMPL;
  if (v < proto::focus::kModeManual || v > proto::focus::kModeCalibrate) return E_INVALIDARG;
  return bWriteFPGAV2(proto::focus::kRegMode, static_cast<std::uint16_t>(v));
}

namespace {
// Fetches one 16-bit register through bReadFPGA and widens it. With is_signed, 0xFFFB becomes -5;
// without it, 65531. On failure *v is left as it was.
HRESULT read_focus(CUsb& d, std::uint16_t reg, int32_t* v, bool is_signed) {
  if (!v) return E_POINTER;
  std::uint16_t r = 0;
  const HRESULT hr = d.bReadFPGA(reg, &r);
  if (FAILED(hr)) return hr;
  *v = is_signed ? static_cast<std::int16_t>(r) : r;
  return S_OK;
}
}  // namespace

HRESULT CUsb::GetOption36(int32_t* v) {
  return has_focus_motor(model_) ? read_focus(*this, proto::focus::kRegPosition, v, true) : E_NOTIMPL;
}
HRESULT CUsb::GetOption37(int32_t* v) {
  return has_focus_motor(model_) ? read_focus(*this, proto::focus::kRegMode, v, false) : E_NOTIMPL;
}
HRESULT CUsb::GetOption39(int32_t* v) {
  return has_focus_motor(model_) ? read_focus(*this, proto::focus::kRegState, v, false) : E_NOTIMPL;
}

// Goes through GetOption36, so it returns the signed position register. Any failure, including a
// model without a motor, gives 0, which cannot be told from a real 0.
std::int16_t CUsb::GetAfState() {
  int32_t v = 0;
  return SUCCEEDED(GetOption36(&v)) ? static_cast<std::int16_t>(v) : 0;
}

HRESULT CUsb::PipeRead(std::uint32_t pipe, void* buffer, std::uint32_t n) {
  if (!dev_) return E_UNEXPECTED;
  std::uint32_t got = 0;
  const std::uint32_t e = dev_->pipe_read(static_cast<std::uint8_t>(pipe), buffer, n, &got);
  if (e != kusb::kOk) return HRESULT_FROM_WIN32(e);
  // A count that cannot be told from a failure HRESULT is not passed on.
  return got > n || got > 0x7FFFFFFFu ? E_FAIL : static_cast<HRESULT>(got);
}

HRESULT CUsb::PipeWrite(std::uint32_t pipe, const void* data, std::uint32_t n) {
  if (!dev_) return E_UNEXPECTED;
  std::uint32_t sent = 0;
  const std::uint32_t e = dev_->pipe_write(static_cast<std::uint8_t>(pipe), data, n, &sent);
  if (e != kusb::kOk) return HRESULT_FROM_WIN32(e);
  // The same rule as in PipeRead: the top bit of an HRESULT marks failure, so a count above
  // 0x7FFFFFFF, or above what was asked, becomes E_FAIL.
  return sent > n || sent > 0x7FFFFFFFu ? E_FAIL : static_cast<HRESULT>(sent);
}

HRESULT CUsb::bSystemInit(std::uint8_t mode) {
  ZTRACE_CALL("%s, %hhu", "bSystemInit", mode);
  return VenReq({0, proto::req::SystemInit, mode, 15}, nullptr, 0, nullptr);
}

// Revisions below 5 get the request as a two-byte read, later ones as a write without data. The
// outcome is ignored, so that teardown carries on even when the camera no longer answers.
HRESULT CUsb::bSysFini() {
  ZTRACE_CALL("%s: <--", "bSysFini");
  if (revision_ < 5) {
    std::uint8_t b[2] = {};
    VenReq({1, proto::req::SysFini, 0, 0}, b, 2, nullptr);
  } else {
    VenReq({0, proto::req::SysFini, 0, 0}, nullptr, 0, nullptr);
  }
  ZTRACE_CALL("%s: -->", "bSysFini");
  return S_OK;
}

// The camera answers with one status byte. A refusal or failure is only logged, so ResetFrameFifo
// goes on with its sequence regardless.
void CUsb::bDMAClear() {
  std::uint8_t b = 0;
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, proto::req::DmaClear, 0, 0}, &b, 1, &got);
  if (FAILED(hr) || got < 1 || b != proto::kStatusOk) ZTRACE_ERROR("%s: error", "bDMAClear");
}

// Repeats the key every 200 ms until the camera accepts it. A transfer error ends the loop at
// once, while refusals are tolerated for about 2000 ms before E_ACCESSDENIED. The short sleep
// after success delays whatever request follows.
HRESULT CUsb::AnnounceKey() {
  const std::uint32_t start = tick_count();
  for (;;) {
    std::uint8_t b[2] = {};
    std::uint32_t got = 0;
    const HRESULT hr = VenReq({1, proto::req::AnnounceKey, key_, 0}, b, 2, &got);
    if (FAILED(hr)) return hr;
    if (got >= 1 && b[0] == proto::kStatusOk) {
      sleep_ms(10);
      return S_OK;
    }
    if (tick_count() - start >= 2000) return E_ACCESSDENIED;
    sleep_ms(200);
  }
}

// The request code is itself drawn from the challenge range unless a fixed one is set. The + 1 in
// the modulus makes the last code reachable.
HRESULT CUsb::SendChallenge(const std::uint8_t* bytes, std::uint32_t n) {
  std::uint8_t code = challengeCode_;
  if (!code)
    code = static_cast<std::uint8_t>(proto::kChallengeFirst +
                                     rng_() % (proto::kChallengeLast - proto::kChallengeFirst + 1));
  return VenReq({0, code, 0, 0}, const_cast<std::uint8_t*>(bytes), n, nullptr);
}

// Tests the camera, not the host: it sends random bytes, reads back an answer and compares it with
// the one auth_answer computes here. A short answer is rejected just like a wrong one.
HRESULT CUsb::Authenticate() {
  std::uint8_t challenge[proto::kAuthBytes];
  for (auto& b : challenge) b = static_cast<std::uint8_t>(rng_());
  HRESULT hr = SendChallenge(challenge, proto::kAuthBytes);
  if (FAILED(hr)) return hr;
  std::uint8_t code = answerCode_;
  if (!code)
    code = static_cast<std::uint8_t>(proto::kAnswerFirst + rng_() % (proto::kAnswerLast - proto::kAnswerFirst + 1));
  std::uint8_t answer[proto::kAuthBytes] = {};
  std::uint32_t got = 0;
  hr = VenReq({1, code, 0, 0}, answer, proto::kAuthBytes, &got);
  if (FAILED(hr)) return hr;
  const auto want = proto::auth_answer(challenge);
  if (got != proto::kAuthBytes || std::memcmp(answer, want.data(), proto::kAuthBytes) != 0) return E_ACCESSDENIED;
  return S_OK;
}

// ---- register protocols --------------------------------------------------------------------

HRESULT CUsb::Transfer(std::uint8_t request, std::uint16_t value, std::uint16_t index, const char* name,
                       bool failOnRefusal) {
  // Register writes go out as one-byte reads: value and index carry the data, and the camera's
  // status comes back in the same transfer.
  std::uint8_t status = 0;
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, request, value, index}, &status, 1, &got);
  if (FAILED(hr)) return hr;
  if (got < 1 || status != proto::kStatusOk) {
    ZTRACE_ERROR("%s: error", name);
    // Leniency covers only a refusal by the camera. A failed transfer has already been returned
    // above, whatever the flag says.
    return failOnRefusal ? E_FAIL : S_OK;
  }
  return S_OK;
}

// Address and value are both masked. With a mask of 0x1234, writing 1 to 0xB200 sends value 0x1235
// and index 0xA034.
HRESULT CUsb::bWriteFPGAV2(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t k = KeyMask();
  // A refused write is reported, so that a register table stops at it.
  return Transfer(proto::req::WriteFpgaV2, static_cast<std::uint16_t>(k ^ value),
                  static_cast<std::uint16_t>(k ^ address), "bWriteFPGAV2", true);
}

HRESULT CUsb::bWriteFPGAObscure(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t k = KeyMask();
  return Transfer(proto::req::WriteFpgaObscure, static_cast<std::uint16_t>(k ^ value),
                  static_cast<std::uint16_t>(k ^ address), "bWriteFPGAObscure", true);
}

HRESULT CUsb::bWriteSonyI2C(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t k = KeyMask();
  return Transfer(proto::req::WriteSonyI2C, static_cast<std::uint16_t>(k ^ value),
                  static_cast<std::uint16_t>(k ^ address), "bWriteSonyI2C", true);
}

// Tunnels a sensor write through an FPGA register. The high address byte selects the register, and
// the low one shares the data word with the value: address 0x3012 with value 0x5A writes 0x125A to
// 0x1030.
HRESULT CUsb::bWriteSonySPI(std::uint16_t address, std::uint8_t value) {
  const std::uint16_t k = KeyMask();
  const std::uint16_t data = static_cast<std::uint16_t>(((address & 0xFF) << 8) | value);
  const std::uint16_t fpga = static_cast<std::uint16_t>(0x1000 | (address >> 8));
  return Transfer(proto::req::WriteFpgaV2, static_cast<std::uint16_t>(k ^ data), static_cast<std::uint16_t>(k ^ fpga),
                  "bWriteSonySPI", true);
}

// Needs two writes of the same value, one for each address byte: address 0x0234 goes to 0x1034 and
// then to 0x1102. A refused first write stops the sequence, while a refused second one is only
// logged.
HRESULT CUsb::bWritePanasSPI(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t k = KeyMask();
  HRESULT hr = Transfer(proto::req::WriteFpgaV2, static_cast<std::uint16_t>(k ^ value),
                        static_cast<std::uint16_t>(k ^ (0x1000 + (address & 0xFF))), "bWritePanasSPI", true);
  if (hr != S_OK) return hr;
  return Transfer(proto::req::WriteFpgaV2, static_cast<std::uint16_t>(k ^ value),
                  static_cast<std::uint16_t>(k ^ (0x1100 | (address >> 8))), "bWritePanasSPI", false);
}

// The table holds address and value pairs, and count is in words, not pairs; an odd last word is
// ignored. kPause in the address place turns the next word into a delay in milliseconds. The first
// failing write ends the table.
HRESULT CUsb::bWritePanasSPITable(const std::uint16_t* words, std::uint32_t count) {
  for (std::uint32_t i = 0; i + 1 < count; i += 2) {
    if (words[i] == proto::kPause) {
      sleep_ms(words[i + 1]);
      continue;
    }
    const HRESULT hr = bWritePanasSPI(words[i], words[i + 1]);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// Sends a 32-bit value as two halves to the same address, high half first, each with its own
// request code: 0x00012345 goes as 0x0001 and then 0x2345. If the high half fails, the low one is
// not sent.
HRESULT CUsb::bWrite9928(std::uint16_t address, std::uint32_t value) {
  const std::uint16_t k = KeyMask();
  const std::uint16_t a = static_cast<std::uint16_t>(k ^ address);
  HRESULT hr =
      Transfer(proto::req::WriteFpgaObscure, static_cast<std::uint16_t>(k ^ (value >> 16)), a, "bWrite9928", true);
  if (hr != S_OK) return hr;
  return Transfer(proto::req::Write9928Low, static_cast<std::uint16_t>(k ^ (value & 0xFFFF)), a, "bWrite9928", true);
}

HRESULT CUsb::bWriteSensor(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t k = KeyMask();
  return Transfer(SensorWriteCode(), static_cast<std::uint16_t>(k ^ value), static_cast<std::uint16_t>(k ^ address),
                  "bWriteSensor", true);
}

// The address goes out unmasked here. The answer is high byte, low byte, status, so at least three
// bytes must arrive: 0x12, 0x34 and a good status give 0x1234. A null value pointer just drops the
// result.
HRESULT CUsb::bReadFPGA(std::uint16_t address, std::uint16_t* value) {
  std::uint8_t b[4] = {};
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, proto::req::ReadFpga, 0, address}, b, 4, &got);
  if (FAILED(hr)) return hr;
  if (got < 3 || b[2] != proto::kStatusOk) {
    ZTRACE_ERROR("%s: error", "bReadFPGA");
    return E_FAIL;
  }
  if (value) *value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  return S_OK;
}

// Unlike bReadFPGA this masks the address, and the answer has no status byte. The register is
// requested twice, 1 ms apart, and the second answer is the one used.
HRESULT CUsb::ReadFpgaRegister(std::uint16_t address, std::uint16_t* value) {
  const std::uint16_t k = KeyMask();
  std::uint8_t b[2] = {};
  std::uint32_t got = 0;
  HRESULT hr = S_OK;
  for (int i = 0; i < 2; ++i) {
    if (i) sleep_ms(1);
    hr = VenReq({1, proto::req::ReadRegister, k, static_cast<std::uint16_t>(k ^ address)}, b, 2, &got);
    if (FAILED(hr)) return hr;
  }
  if (got < 2) return E_FAIL;
  if (value) *value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  return S_OK;
}

// Widens the rectangle outwards to even coordinates, so it still contains the request: left 3
// becomes 2 and right 5 becomes 6. Models without hardware ROI get an empty rectangle. model_ must
// not be null.
RECT CUsb::AdjustRoi(const RECT& in) {
  if (!(model_->flag & QUILMAR_FLAG_ROI_HARDWARE)) return RECT{};
  return RECT{in.left & ~1, in.top & ~1, (in.right + 1) & ~1, (in.bottom + 1) & ~1};
}

// An empty requested rectangle makes bWriteLevelRange fall back to the full size of the current
// resolution. roi_ is changed under deviceLock_ because that method reads it under the same lock.
void CUsb::ResetRoiState() {
  std::lock_guard l(deviceLock_);
  roi_.pending = false;
  roi_.requested = roi_.applied = roi_.adjusted = RECT{};
}

// The event is raised after the registers are written, so a listener that reacts to it finds the
// new region already sent.
HRESULT CUsb::bWriteRoi(const RECT& r) {
  WriteRoi(r);
  NotifyRoi();
  return S_OK;
}

void CUsb::WriteRoi(const RECT& r) {
  ZTRACE_CALL("%s: %d, %d, %d, %d", "bWriteRoi", r.left, r.top, r.right, r.bottom);
  // On models with a hardware level range, the range is written with mode 3 before the region
  // changes and with mode -1 (sent as 0xFFFF) afterwards.
  const bool levels = (model_->flag & QUILMAR_FLAG_LEVELRANGE_HARDWARE) != 0;
  if (levels) bWriteLevelRange(3);
  WriteRoiRegisters(r);
  if (levels) {
    { std::lock_guard l(deviceLock_); }
    bWriteLevelRange(-1);
  }
}

void CUsb::NotifyRoi() {
  if (deviceEvent_) deviceEvent_(QUILMAR_EVENT_ROI, deviceEventCtx_);
}

// Fills the list for mono models only and otherwise leaves it as it came, so the caller has to
// initialise it. The order matters: bWriteLevelRange pairs entry i with its value i.
void CUsb::DefaultLevelRange(std::uint16_t out[17]) {
  if (!(model_->flag & QUILMAR_FLAG_MONO)) return;
  static constexpr std::uint16_t kRegs[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00, 0x4C00, 0x4C00, 0x4C00,
                                              0x3C00, 0x3E00, 0x3800, 0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
  std::copy(std::begin(kRegs), std::end(kRegs), out);
}

// Builds 17 register and value pairs and sends them as one block, without the key mask. Value 0 is
// the mode, 1 to 8 stay zero, 9 to 12 describe the rectangle and 13 to 16 come from
// LevelRangeExtra.
HRESULT CUsb::bWriteLevelRange(std::int16_t mode) {
  std::uint16_t regs[17] = {};
  DefaultLevelRange(regs);
  std::uint16_t vals[17] = {};
  vals[0] = static_cast<std::uint16_t>(mode);
  RECT r;
  {
    // The rectangle is copied under the lock, and the lock is released before any USB traffic
    // starts.
    std::lock_guard l(deviceLock_);
    r = roi_.requested;
  }
  if (r == RECT{} && resolutionIndex_ < 16)
    r = RECT{0, 0, static_cast<LONG>(model_->res[resolutionIndex_].width),
             static_cast<LONG>(model_->res[resolutionIndex_].height)};
  const std::uint16_t a = LevelRangeAlign();
  if (a > 1) {
    // Aligns inwards, so the result never reaches outside the region: with a = 16, left 10 becomes
    // 16 and right 1000 becomes 992.
    r.left = (r.left + a - 1) / a * a;
    r.right = r.right / a * a;
  }
  vals[9] = static_cast<std::uint16_t>(r.left);
  vals[10] = static_cast<std::uint16_t>(r.top);
  vals[11] = static_cast<std::uint16_t>(r.right - r.left);
  vals[12] = static_cast<std::uint16_t>(r.bottom - r.top);
  std::uint64_t extra[2] = {0, 0};
  LevelRangeExtra(r, extra);
  // The low 32 bits of each extra value are sent as two registers, high half first.
  vals[13] = static_cast<std::uint16_t>(extra[0] >> 16);
  vals[14] = static_cast<std::uint16_t>(extra[0]);
  vals[15] = static_cast<std::uint16_t>(extra[1] >> 16);
  vals[16] = static_cast<std::uint16_t>(extra[1]);
  std::uint8_t block[68];
  for (int i = 0; i < 17; ++i) {
    ZTRACE_CALL("%s: arr[%u] = %04x, %hu", "bWriteLevelRange", static_cast<unsigned>(i), regs[i], vals[i]);
    // Both halves of a pair go low byte first: register 0x3C00 with value 0x0010 becomes 00 3C 10
    // 00. Seventeen pairs of four bytes fill the 68-byte block.
    block[4 * i] = static_cast<std::uint8_t>(regs[i]);
    block[4 * i + 1] = static_cast<std::uint8_t>(regs[i] >> 8);
    block[4 * i + 2] = static_cast<std::uint8_t>(vals[i]);
    block[4 * i + 3] = static_cast<std::uint8_t>(vals[i] >> 8);
  }
  return VenReq({0, proto::req::IspBlock, 0, 0}, block, sizeof block, nullptr);
}

HRESULT CUsb::IspEnWB(bool on) {
  ZTRACE_CALL("%s = %s", "IspEnWB", on ? "true" : "false");
  return bWriteFPGAV2(0xFC00, on ? 1 : 0);
}
HRESULT CUsb::IspEnMatrix(bool on) {
  ZTRACE_CALL("%s = %s", "IspEnMatrix", on ? "true" : "false");
  return bWriteFPGAV2(0xF800, on ? 1 : 0);
}
HRESULT CUsb::IspEnBB(bool on) {
  ZTRACE_CALL("%s = %s", "IspEnBB", on ? "true" : "false");
  return S_OK;
}
HRESULT CUsb::IspSetBB(const std::uint16_t o[3]) {
  ZTRACE_CALL("%s = %hu, %hu, %hu", "IspSetBB", o[0], o[1], o[2]);
  return S_OK;
}
HRESULT CUsb::IspSetMatrix(const double m[9]) {
  ZTRACE_CALL("%s = %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
              m[8]);
  HRESULT hr = S_OK;
  // Coefficients are scaled by 1023 and truncated towards zero: 1.5 becomes 1534, and -0.5 becomes
  // -511, sent as 0xFE01. The nine registers run from 0x6000 to 0x7000 in steps of 0x200.
  for (int i = 0; i < 9; ++i)
    hr = bWriteFPGAV2(static_cast<std::uint16_t>(0x6000 + 0x200 * i),
                      static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<int>(m[i] * 1023))));
  return hr;
}
HRESULT CUsb::IspSetWB(const int32_t g[3]) {
  ZTRACE_CALL("%s = %d, %d, %d", "IspSetWB", g[0], g[1], g[2]);
  HRESULT hr = S_OK;
  for (int i = 0; i < 3; ++i)
    hr = bWriteFPGAV2(static_cast<std::uint16_t>(0xD400 + 0x200 * i), static_cast<std::uint16_t>(g[i]));
  return hr;
}

namespace {
// Takes x, w, y, h, but the registers are laid out as x, y, w, h. Above fpgaRevision_ 50, all four
// go in one unmasked block with x and w divided by 4, so 640 is sent as 160. Other revisions get
// four masked writes with undivided numbers.
HRESULT rect_block(CUsb& d, std::uint16_t base, std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
  const std::uint16_t regs[4] = {base, static_cast<std::uint16_t>(base + 0x200),
                                 static_cast<std::uint16_t>(base + 0x400), static_cast<std::uint16_t>(base + 0x600)};
  if (d.fpgaRevision_ > 50) {
    const std::uint16_t vals[4] = {static_cast<std::uint16_t>(x / 4), y, static_cast<std::uint16_t>(w / 4), h};
    std::uint8_t block[16];
    for (int i = 0; i < 4; ++i) {
      block[4 * i] = static_cast<std::uint8_t>(regs[i]);
      block[4 * i + 1] = static_cast<std::uint8_t>(regs[i] >> 8);
      block[4 * i + 2] = static_cast<std::uint8_t>(vals[i]);
      block[4 * i + 3] = static_cast<std::uint8_t>(vals[i] >> 8);
    }
    return d.VenReq({0, proto::req::IspBlock, 0, 0}, block, sizeof block, nullptr);
  }
  const std::uint16_t vals[4] = {x, y, w, h};
  HRESULT hr = S_OK;
  for (int i = 0; i < 4; ++i) hr = d.bWriteFPGAV2(regs[i], vals[i]);
  return hr;
}
}  // namespace

HRESULT CUsb::IspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
  ZTRACE_ERROR("%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, w, y, h);
  return rect_block(*this, 0x3200, x, w, y, h);
}
HRESULT CUsb::IspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
  ZTRACE_CALL("%s = %hu, %hu, %hu, %hu", "IspSetAERect", x, w, y, h);
  return rect_block(*this, 0x7200, x, w, y, h);
}
HRESULT CUsb::IspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) {
  ZTRACE_CALL("%s = %hu, %hu, %hu, %hu", "IspSetABBRect", x, w, y, h);
  return S_OK;
}
// Sends the table in chunks of 1024 entries, low byte first, and moves the index on by 0x200 per
// chunk: 12 bits take four chunks at 0x2200, 0x2400, 0x2600 and 0x2800. A whole chunk is read each
// time, so the table needs 1024 entries even for depths below 10.
HRESULT CUsb::IspSetGamma(const std::uint16_t* table, unsigned bitDepth) {
  if (!table || bitDepth > 16) return E_INVALIDARG;
  const std::uint32_t n = 1u << bitDepth;
  ZTRACE_CALL("%s: bitdepth = %u, n = %u", "IspSetGamma", bitDepth, n);
  for (std::uint32_t off = 0; off < n; off += 1024) {
    std::uint8_t block[2048];
    for (int i = 0; i < 1024; ++i) {
      block[2 * i] = static_cast<std::uint8_t>(table[off + i]);
      block[2 * i + 1] = static_cast<std::uint8_t>(table[off + i] >> 8);
    }
    VenReq({0, proto::req::IspGamma, 0, static_cast<std::uint16_t>(0x2200 + off / 2)}, block, sizeof block, nullptr);
  }
  return S_OK;
}

// Register 0xB200 is held at 1 while bDMAClear runs and is then set back to 0. The pauses separate
// the steps, so keep them when reordering anything here.
HRESULT CUsb::ResetFrameFifo() {
  bWriteFPGAV2(0xB200, 1);
  sleep_ms(1);
  bDMAClear();
  sleep_ms(30);
  bWriteFPGAV2(0xB200, 0);
  sleep_ms(1);
  return S_OK;
}

// Register 0xB400 ends at 1 when a trigger mode is set and at 0 otherwise. In trigger mode it
// therefore passes through 0 on each call, even if it was already 1.
HRESULT CUsb::Reload(int32_t, int32_t) {
  HRESULT hr = bWriteFPGAV2(0xB400, 0);
  if (triggerMode_ != 0) hr = bWriteFPGAV2(0xB400, 1);
  return hr;
}

// The register holds the number less one, so 1 is stored as 0, and GetSequencerNumber adds the one
// back. Writing uses 0xEC51 and reading 0xEA51.
HRESULT CUsb::SetSequencerNumber(std::uint16_t n) { return bWriteFPGAV2(0xEC51, static_cast<std::uint16_t>(n - 1)); }

HRESULT CUsb::GetSequencerNumber(std::uint16_t* n) {
  std::uint16_t v = 0;
  const HRESULT hr = ReadFpgaRegister(0xEA51, &v);
  if (SUCCEEDED(hr) && n) *n = static_cast<std::uint16_t>(v + 1);
  return hr;
}

HRESULT CUsb::GetSequencerOn(std::uint8_t* on) {
  std::uint16_t v = 0;
  const HRESULT hr = ReadFpgaRegister(0xEA50, &v);
  if (SUCCEEDED(hr) && on) *on = static_cast<std::uint8_t>(v & 1);
  return hr;
}

// ---- frames --------------------------------------------------------------------------------

HRESULT CUsb::AbortPipe(std::uint8_t endpoint) {
  ZTRACE_CALL("%s: %08x", "AbortPipe", static_cast<unsigned>(endpoint));
  if (!dev_) return E_UNEXPECTED;
  // Bit 7 of a USB endpoint address marks the IN direction: endpoint 0x02 is addressed as 0x82.
  const std::uint32_t e = dev_->abort_pipe(static_cast<std::uint8_t>(endpoint | 0x80));
  return e ? HRESULT_FROM_WIN32(e) : S_OK;
}

void CUsb::ResetPipe() {
  ZTRACE_ERROR("%s", "ResetPipe");
  if (dev_) dev_->reset_pipe(static_cast<std::uint8_t>(bulkEndpoint_ | 0x80));
}

// Once true, the answer stays true until the device is reopened. Errors other than a general
// failure do not query the device, and a missing handle counts as removed.
bool CUsb::IsDeviceGone(std::uint32_t error) {
  if (removed_) return true;
  if (error != kusb::kErrGenFailure) return false;
  if (!dev_ || dev_->removed()) removed_ = true;
  return removed_;
}

// Lets one general failure per 30 seconds pass as a missing packet. Another one inside that window
// returns false, which UsbGrabFrame reports as kGrabFailed. Removal is checked after the sleep, so
// a device that vanished in the meantime is not excused.
bool CUsb::FailureAsNoPacket(std::uint32_t error) {
  if (!failureAsNoPacket_ || error != kusb::kErrGenFailure) return false;
  const std::uint32_t now = tick_count();
  if (noPacketSeen_ && now - lastNoPacket_ <= 30000) return false;
  noPacketSeen_ = true;
  lastNoPacket_ = now;
  sleep_ms(200);
  return !IsDeviceGone(kusb::kErrGenFailure);
}

// Checks the block length before copying, so a wrong block leaves the destination untouched. The
// write position follows from the number of blocks done, which is why blocks must be handed over
// in stream order.
bool CUsb::OnGrabPacket(GrabContext& ctx, unsigned slot) {
  const std::uint32_t done = ctx.blocksDone.load();
  const std::uint32_t want = done + 1 == ctx.totalBlocks ? ctx.lastBlockLength : ctx.blockLength;
  const std::uint32_t got = ctx.returned[slot];
  if (got != want) {
    ZTRACE_ERROR("%s: bad, nReaded = %u, nLength = %u, nBytesReturned = %u", "OnGrabPacket", done, ctx.frameLength,
                 got);
    return false;
  }
  if (got) std::memcpy(ctx.destination + static_cast<std::size_t>(done) * ctx.blockLength, blocks_[slot], got);
  ctx.blocksDone.fetch_add(1);
  ZTRACE_CALL("%s: ok, nReaded = %u, nLength = %u, nBytesReturned = %u", "OnGrabPacket", done + 1, ctx.frameLength,
              got);
  return true;
}

// Keeps up to readSlots_ bulk reads in flight and consumes them in the order issued, copying each
// block to its place in destination, which must hold frameLength bytes. Only complete frames
// return kGrabDone. A dropped frame first waits for its reads to finish; the other endings after
// submission cancel them and wait for a limited time.
int CUsb::UsbGrabFrame(std::uint8_t* destination, kbase::Event* stop, std::uint32_t blockLength,
                       std::uint32_t frameLength, std::uint32_t timeoutMs) {
  if (!dev_ || !destination || blockLength == 0 || blockLength > blockLength_) return kGrabFailed;
  const std::uint8_t ep = static_cast<std::uint8_t>(bulkEndpoint_ | 0x80);

  // Reads left in flight by an earlier read that gave up waiting must finish before their slots serve again.
  for (unsigned s = 0; s < readSlots_; ++s)
    if (slotBusy_[s]) {
      dev_->abort_pipe(ep);
      // If the old read does not finish, nothing new is submitted, because the driver may still
      // write into that slot's buffer.
      if (!events_[s]->wait(kDrainLimitMs)) return kGrabFailed;
      slotBusy_[s] = false;
    }

  std::uint32_t wait = timeoutMs;
  bool shortened = false;
  // The shorter limit applies in trigger mode only. shortened remembers that it was used, so an
  // expiry is reported as kGrabNoPacketTimeout instead of a dropped frame.
  if (triggerMode_ != 0 && noPacketTimeout_ != 0 && noPacketTimeout_ < wait) {
    wait = noPacketTimeout_;
    shortened = true;
  }
  std::uint32_t returned[kusb::kMaxSlots] = {};
  GrabContext ctx;
  ctx.destination = destination;
  // There is one block more than the whole ones: 10000 bytes in blocks of 4096 make three, the
  // last with 1808 bytes. With 8192 bytes there are also three, and the last is expected to be
  // empty.
  ctx.totalBlocks = frameLength / blockLength + 1;
  ctx.frameLength = frameLength;
  ctx.blockLength = blockLength;
  ctx.lastBlockLength = frameLength % blockLength;
  ctx.returned = returned;

  std::deque<unsigned> queue;  // slots in the order their reads were issued
  std::uint32_t issued = 0;
  std::uint32_t restarts = 0;
  int result = kGrabDropped;
  std::uint32_t error = 0;
  enum class End { Done, Dropped, Negative, TransferError } end = End::Done;

  while (ctx.blocksDone.load() < ctx.totalBlocks) {
    // Free slots are filled only until the frame's block count is issued, so that no read is
    // started for data beyond this frame.
    for (unsigned s = 0; s < readSlots_ && issued < ctx.totalBlocks; ++s) {
      if (slotBusy_[s]) continue;
      // The event is still signalled from the slot's previous read. Without the reset, the wait
      // below would return before the new data arrived.
      events_[s]->reset();
      error = dev_->submit_read(s, ep, blocks_[s], blockLength, events_[s].get());
      if (error != kusb::kOk && error != kusb::kErrIoPending) {
        ZTRACE_ERROR("grab error, err = %u, line = %d", error, __LINE__);
        end = End::TransferError;
        break;
      }
      slotBusy_[s] = true;
      queue.push_back(s);
      ++issued;
    }
    if (end != End::Done) break;
    const unsigned s = queue.front();
    std::vector<kbase::Event*> waits;
    if (stop) waits.push_back(stop);
    waits.push_back(events_[s].get());
    // The timeout covers the wait for one block, not the whole frame. stop comes first in the
    // list, so index 0 means stop whenever it is given.
    const int w = kbase::wait_any(std::span<kbase::Event* const>(waits.data(), waits.size()), wait);
    if (stop && w == 0) {
      result = kGrabStopped;
      end = End::Negative;
      break;
    }
    if (w < 0) {
      ZTRACE_ERROR("grab error, err = %u, line = %d", kusb::kErrSemTimeout, __LINE__);
      result = shortened ? kGrabNoPacketTimeout : kGrabDropped;
      AbortPipe(bulkEndpoint_);
      sleep_ms(20);
      ResetPipe();
      sleep_ms(30);
      end = result == kGrabDropped ? End::Dropped : End::Negative;
      break;
    }
    queue.pop_front();
    // The signalled event means this read has ended, even if read_result then reports an error, so
    // the slot can be used again.
    slotBusy_[s] = false;
    std::uint32_t got = 0;
    error = dev_->read_result(s, &got);
    if (error != kusb::kOk) {
      ZTRACE_ERROR("grab error, err = %u, line = %d", error, __LINE__);
      end = End::TransferError;
      break;
    }
    retryBudget_ = static_cast<std::int32_t>(readSlots_ + 1);
    returned[s] = got;
    if (!OnGrabPacket(ctx, s)) {
      // A block of the wrong size restarts the frame instead of losing it, up to get_FieldCount()
      // times per call.
      if (++restarts > get_FieldCount()) {
        ZTRACE_ERROR("%s: retry give up, %d >= %d", "UsbGrabFrame", static_cast<int>(restarts),
                     static_cast<int>(get_FieldCount()));
        end = End::Dropped;
        break;
      }
      ZTRACE_ERROR("%s: retry = %d", "UsbGrabFrame", static_cast<int>(restarts));
      // The reads still in flight count as the first blocks of the frame.
      ctx.blocksDone = 0;
      // With three reads still queued, issued becomes 3, and the loop submits only the remaining
      // totalBlocks - 3.
      issued = static_cast<std::uint32_t>(queue.size());
    }
  }

  if (end == End::Done) return kGrabDone;

  if (end == End::TransferError) {
    // An aborted read costs only this frame and uses none of the retry budget.
    if (error == kusb::kErrOperationAborted) {
      end = End::Dropped;
    } else if (IsDeviceGone(error)) {
      result = kGrabRemoved;
      end = End::Negative;
    } else if (retryBudget_ > 0) {
      // The pipe is aborted and reset, and the frame is given up as dropped. Because completed
      // reads refill the budget, it runs out only through errors with no good read between them.
      --retryBudget_;
      AbortPipe(bulkEndpoint_);
      sleep_ms(20);
      ResetPipe();
      sleep_ms(50);
      // Asked again after the pauses, since a removal may become visible only some time after the
      // failed transfer.
      if (IsDeviceGone(error)) {
        result = kGrabRemoved;
        end = End::Negative;
      } else {
        end = End::Dropped;
      }
    } else {
      result = FailureAsNoPacket(error) ? kGrabNoPacket : kGrabFailed;
      end = End::Negative;
    }
  }

  if (end == End::Dropped) {
    // With a long timeout, the remaining reads are cancelled rather than waited for. Shorter
    // timeouts let them finish by themselves.
    if (wait > 5000 && !queue.empty()) AbortPipe(bulkEndpoint_);
    while (!queue.empty()) {
      std::vector<kbase::Event*> waits;
      if (stop) waits.push_back(stop);
      for (unsigned q : queue) waits.push_back(events_[q].get());
      const int w = kbase::wait_any(std::span<kbase::Event* const>(waits.data(), waits.size()), wait);
      if (stop && w == 0) {
        result = kGrabStopped;
        end = End::Negative;
        break;
      }
      if (w < 0) {
        result = kGrabFailed;
        end = End::Negative;
        break;
      }
      // With stop in the list, the indexes shift by one: w = 2 then means queue[1]. Reads may
      // finish in any order here, so the slot is removed by value rather than from the front.
      const unsigned s = queue[static_cast<std::size_t>(w - (stop ? 1 : 0))];
      slotBusy_[s] = false;
      queue.erase(std::find(queue.begin(), queue.end(), s));
    }
    // Reached with the queue drained, so the next call finds these slots free. A stop or timeout
    // while draining has changed end and continues to the cancelling below.
    if (end == End::Dropped) return kGrabDropped;
  }

  // Negative end: nothing may stay in flight unnoticed.
  ZTRACE_CALL("%s: %08x", "AbortPipe", static_cast<unsigned>(bulkEndpoint_));
  if (dev_) dev_->abort_pipe(ep);
  const std::uint32_t start = tick_count();
  for (unsigned s : queue) {
    const std::uint32_t spent = tick_count() - start;
    // The slots share one time limit: if the first takes 2000 ms, 3000 ms remain for the others. A
    // slot that does not finish stays marked busy, so the next call waits for it before reusing
    // its buffer.
    if (events_[s]->wait(spent >= kDrainLimitMs ? 0 : kDrainLimitMs - spent)) slotBusy_[s] = false;
    else result = kGrabFailed;
  }
  return result;
}

}  // namespace zorvik
