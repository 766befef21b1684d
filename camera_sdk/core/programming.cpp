/*
 * Plays a programming image into the camera's FPGA over vendor USB requests. The entry points
 * check the stated size and the USB state, then a JtagPlayer reads the IDCODE, validates the image
 * and runs one action: erase, program, verify or authenticate. Steps exchange data through dataIn_
 * and dataOut_, and Scan clears both before it reads, so input must be loaded anew for each scan.
 * The first failure stays in error_ unless a step assigns a more specific code. CheckImage must
 * pass before the block table is used, because it sets dataEnd_, the limit for image reads.
 */
#include "camera_sdk/core/programming.h"

#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/trace.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

namespace proto = kusb::proto;
namespace jtag = kusb::proto::jtag;

namespace {

// Header fields of a programming image.
constexpr std::size_t kHeaderLengthAt = 24, kSizeAt = 25, kIdAt = 37, kIdMaskAt = 41, kEraseCountAt = 53,
                      kProgramCountAt = 55, kEraseSpanAt = 57, kHeaderFieldsEnd = 59;
// An entry is an id byte, a 4-byte little-endian offset and four more bytes that the player does
// not read.
constexpr std::size_t kTableEntry = 9;
constexpr std::uint8_t kSizesBlock = 5, kUserKeyBlock = 6, kVendorKeyBlock = 7, kProgramBlock = 8, kEraseBlock = 9;
constexpr std::uint32_t kSignatures[] = {0x2D4D3447u /* "G4M-" */, 0x2D4D3547u /* "G5M-" */, 0x34475452u /* "RTG4" */,
                                         0x65746341u /* "Acte" */, 0x69736544u /* "Desi" */};
constexpr std::size_t kFrameBytes = 16;

// The image size its header states (the caller vouches for the first 29 bytes).
std::uint32_t header_size(const std::uint8_t* b) {
  return b[kSizeAt] | (b[kSizeAt + 1] << 8) | (b[kSizeAt + 2] << 16) |
         (static_cast<std::uint32_t>(b[kSizeAt + 3]) << 24);
}

}  // namespace

// Works bit by bit, lowest bit first, without a table. The single byte 0x01 gives 0x8408 after its
// first bit and 0x1189 after all eight.
std::uint16_t ImageCrc16(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int b = 0; b < 8; ++b) {
      const unsigned bit = (data[i] >> b) & 1u;
      crc = ((crc ^ bit) & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408u)
                               : static_cast<std::uint16_t>(crc >> 1);
    }
  return crc;
}

JtagPlayer::JtagPlayer(CUsb* device, const std::uint8_t* image, std::size_t length, PQUILMAR_PROGRESS_CALLBACK cb,
                       void* ctx)
    : device_(device), image_(image), length_(image ? length : 0), cb_(cb), ctx_(ctx) {}

// The top byte is cast before the shift because a byte promotes to int, where a value of 0x80 or
// more shifted by 24 would reach the sign bit.
std::uint32_t JtagPlayer::Le32(std::size_t o) const {
  return image_[o] | (image_[o + 1] << 8) | (image_[o + 2] << 16) | (static_cast<std::uint32_t>(image_[o + 3]) << 24);
}
std::uint16_t JtagPlayer::Le16(std::size_t o) const {
  return static_cast<std::uint16_t>(image_[o] | (image_[o + 1] << 8));
}

// ---- scan primitives --------------------------------------------------------------------------------

void JtagPlayer::Clear() {
  std::memset(dataIn_, 0, sizeof dataIn_);
  std::memset(dataOut_, 0, sizeof dataOut_);
}

// Sends the instruction byte followed by bits / 8 bytes of dataIn_: 128 bits make a 17-byte
// request, 0 bits the instruction alone. bits must not exceed 128, the size of dataIn_.
void JtagPlayer::ShiftIn(std::uint8_t instruction, unsigned bits) {
  std::uint8_t buffer[1 + sizeof dataIn_];
  const std::uint32_t n = bits / 8;
  buffer[0] = instruction;
  std::memcpy(buffer + 1, dataIn_, n);
  if (FAILED(device_->VenReq({0, proto::req::JtagWrite, 0, 0}, buffer, 1 + n, nullptr))) SetError(kJtagPollFailed);
}

void JtagPlayer::Status(std::uint8_t index) {
  std::uint8_t b = jtag::kPollFailure;
  std::uint32_t got = 0;
  const HRESULT hr = device_->VenReq({1, proto::req::JtagStatus, 0, index}, &b, 1, &got);
  // A failed poll tells nothing about the firmware: it counts as a poll failure.
  if (FAILED(hr) || got != 1) b = jtag::kPollFailure;
  status_ = b;
  if (b == jtag::kPollFailure || (b & 0x0C)) SetError(kJtagPollFailed);
}

// One full exchange: poll, shift out, poll, read back. The reply starts with one extra byte, kept
// in instruction_, so 32 bits out means a 5-byte read of which 4 land in dataOut_. After a failed
// or short read dataOut_ stays zero.
void JtagPlayer::Scan(std::uint8_t instruction, unsigned bitsIn, unsigned bitsOut) {
  Status(jtag::kStatusBeforeShift);
  ShiftIn(instruction, bitsIn);
  Status(jtag::kStatusBeforeRead);
  Clear();
  std::uint8_t buffer[1 + sizeof dataOut_] = {};
  const std::uint32_t n = bitsOut / 8 + 1;
  std::uint32_t got = 0;
  if (FAILED(device_->VenReq({1, proto::req::JtagRead, 0, 1}, buffer, n, &got)) || got != n) {
    SetError(kJtagPollFailed);
    return;
  }
  instruction_ = buffer[0];
  std::memcpy(dataOut_, buffer + 1, n - 1);
}

// ---- image ------------------------------------------------------------------------------------------

bool JtagPlayer::CheckImage() {
  // The size field ends at byte 29, so nothing shorter can be examined. A null image has length_ 0
  // and stops here too.
  if (length_ < kSizeAt + 4) return false;
  const std::uint32_t sig = Le32(0);
  bool known = false;
  for (std::uint32_t s : kSignatures) known = known || s == sig;
  if (!known) return false;
  imageSize_ = Le32(kSizeAt);
  // The header's own size must lie inside what the caller handed over, and hold the header fields.
  if (imageSize_ < kHeaderFieldsEnd + 2 || imageSize_ > length_) return false;
  // The last two bytes hold the CRC of everything before them, low byte first.
  if (ImageCrc16(image_, imageSize_ - 2) != Le16(imageSize_ - 2)) return false;
  dataEnd_ = imageSize_ - 2;
  const std::size_t h = image_[kHeaderLengthAt];
  // The header length first: the table's entry count sits just before it.
  if (h == 0 || h > dataEnd_ || !Fits(static_cast<std::size_t>(h) + kTableEntry * image_[h - 1], 0)) {
    dataEnd_ = 0;
    return false;
  }
  return true;
}

// The first table entry with the id wins. Callers must tell the two negative results apart only
// where a missing block is acceptable, as Unlock does.
long JtagPlayer::BlockOffset(std::uint8_t id) const {
  const std::size_t h = image_[kHeaderLengthAt];
  const std::size_t k = image_[h - 1];
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t e = h + kTableEntry * i;
    if (image_[e] != id) continue;
    const std::uint32_t off = Le32(e + 1);
    return off < dataEnd_ ? static_cast<long>(off) : -2;  // -2: a block outside the image
  }
  return -1;
}

bool JtagPlayer::ComponentFrames(std::size_t sizes, std::uint32_t c, std::uint32_t* frames) const {
  // Frame counts are packed as 22-bit fields, numbered from 1. Component 2 starts at bit 22, so it
  // is read at byte 2 and shifted by 6. The shift is at most 6, and 6 + 22 bits fit the 32 that
  // are read.
  const std::size_t bit = 22 * static_cast<std::size_t>(c - 1);
  const std::size_t at = sizes + bit / 8;
  if (!Fits(at, 4)) return false;
  *frames = (Le32(at) >> (bit % 8)) & 0x3FFFFFu;
  return true;
}

// ---- steps ------------------------------------------------------------------------------------------

void JtagPlayer::SecurityQuery() {
  Clear();
  Status(jtag::kStatusBeforeShift);
  ShiftIn(jtag::QuerySecurity, 0);
  dataIn_[0] = 0;  // page 0
  Scan(jtag::ReadBufferPage, 128, 128);
  std::memcpy(security_, dataOut_, sizeof security_);
}

// Sends the 32-byte key as two 16-byte halves, then scans the unlock instruction; the low two bits
// of the reply must be 1. Any failure ends as kJtagUnlockFailed, replacing an earlier poll error.
void JtagPlayer::Unlock(std::uint8_t block, std::uint8_t instruction) {
  const long off = BlockOffset(block);
  if (off == -1) return;  // no key in the image: programming-mode entry tells whether the device minds
  if (off < 0 || !Fits(static_cast<std::size_t>(off), 32)) {
    error_ = kJtagUnlockFailed;
    return;
  }
  std::memcpy(dataIn_, image_ + off, 16);
  Status(jtag::kStatusBeforeShift);
  ShiftIn(jtag::KeyLow, 128);
  std::memcpy(dataIn_, image_ + off + 16, 16);
  Status(jtag::kStatusBeforeShift);
  ShiftIn(jtag::KeyHigh, 128);
  if (!error_) {
    Clear();
    Scan(instruction, 0, 8);
  }
  if (error_ || (dataOut_[0] & 3) != 1) error_ = kJtagUnlockFailed;
}

void JtagPlayer::EnterProgramming() {
  // Set before the scan, so that Tail sends LeaveProgramming even when the entry fails.
  programming_ = true;
  Clear();
  dataIn_[0] = 0x01;
  dataIn_[3] = 0x29;
  Scan(jtag::EnterProgramming, 32, 32);
  if (dataOut_[0] & 1) SetError(kJtagModeFailed);
}

// Bits of security_[7] decide which keys are sent, so the query has to come first. Programming
// mode is entered only if no step before it failed.
void JtagPlayer::Initialise() {
  SecurityQuery();
  if (error_) return;
  if (security_[7] & 0x02) Unlock(kUserKeyBlock, jtag::UnlockUser);
  if (error_) return;
  if (security_[7] & 0x04) Unlock(kVendorKeyBlock, jtag::UnlockVendor);
  if (error_) return;
  EnterProgramming();
}

void JtagPlayer::FrameInit(std::uint8_t mode) {
  Clear();
  dataIn_[0] = mode;
  Status(jtag::kStatusBeforeShift);
  ShiftIn(jtag::FrameInit, 8);
}

// Sends the frames of components first to last from the given block. The counting loop checks all
// the size fields before a frame goes out, and an empty range sends nothing and is no error.
void JtagPlayer::DataPass(std::uint8_t block, std::uint32_t first, std::uint32_t last) {
  const long sizes = BlockOffset(kSizesBlock);
  const long data = BlockOffset(block);
  if (sizes < 0 || data < 0) {
    SetError(kJtagBadImage);
    return;
  }
  // Progress runs once from 1 to 100 over every frame of the pass.
  std::uint64_t total = 0;
  for (std::uint32_t c = first; c <= last && c != 0; ++c) {
    std::uint32_t f = 0;
    if (!ComponentFrames(static_cast<std::size_t>(sizes), c, &f)) {
      SetError(kJtagBadImage);
      return;
    }
    total += f;
  }
  std::uint64_t done = 0;
  // Frames lie back to back from the start of the block, so the position starts at 0 even when
  // first is above 1.
  std::size_t bitPos = 0;
  lastPercent_ = 0;
  for (std::uint32_t c = first; c <= last && c != 0; ++c) {
    std::uint32_t frames = 0;
    // The result needs no check, since the counting loop already read the same fields.
    ComponentFrames(static_cast<std::size_t>(sizes), c, &frames);
    for (std::uint32_t g = 1; g <= frames; ++g) {
      ++done;
      // total is at least 1 inside this loop. With 40 frames the callback gets 2, 5, 7 and so on;
      // with 250 the first two frames give 0, which equals the starting lastPercent_ and is not
      // reported.
      const int percent = static_cast<int>(100 * done / total);
      if (percent != lastPercent_) {
        lastPercent_ = percent;
        if (cb_) cb_(percent, ctx_);
      }
      const std::size_t at = static_cast<std::size_t>(data) + bitPos / 8;
      if (!Fits(at, kFrameBytes)) {
        SetError(kJtagBadImage);
        return;
      }
      Status(jtag::kStatusBeforeShift);
      std::memcpy(dataIn_, image_ + at, kFrameBytes);
      ShiftIn(jtag::FrameData, 128);
      if (error_) {
        Clear();
        Scan(jtag::FrameStatus, 0, 64);
        // Assigned directly because SetError would keep the poll failure that led here.
        if (dataOut_[0] & 0x04) error_ = kJtagFrameFailed;
        return;
      }
      bitPos += 128;
    }
  }
  // The last frame's outcome shows only at the next poll: one more, so that it is not lost.
  if (total) {
    Status(jtag::kStatusBeforeShift);
    if (error_) {
      Clear();
      Scan(jtag::FrameStatus, 0, 64);
      if (dataOut_[0] & 0x04) error_ = kJtagFrameFailed;
    }
  }
}

// Runs after failures as well, so programming mode is left in either case. A failed poll here
// still sets error_ if the action itself had succeeded.
void JtagPlayer::Tail() {
  if (programming_) {
    Clear();
    Status(jtag::kStatusBeforeShift);
    ShiftIn(jtag::LeaveProgramming, 0);
    sleep_ms(10);
  }
  for (int i = 0; i < 2; ++i) {
    Status(jtag::kStatusBeforeShift);
    ShiftIn(jtag::Closing, 0);
  }
}

void JtagPlayer::Run() {
  if (ran_) {
    Tail();
    return;
  }
  if (!CheckImage()) {
    SetError(kJtagBadImage);
  } else if ((idcode_ & Le32(kIdMaskAt)) != (Le32(kIdAt) & Le32(kIdMaskAt))) {
    SetError(kJtagIdMismatch);
  } else {
    const std::uint32_t m = Le16(kEraseCountAt), n = Le16(kProgramCountAt), e = Le16(kEraseSpanAt);
    switch (action_) {
      case 3:
        ran_ = true;
        mode_ = 1;
        // The last e of m components are erased: m = 5 and e = 2 give 4 to 5. A larger e would
        // make the unsigned difference wrap.
        if (e > m) {
          SetError(kJtagBadImage);
        } else {
          Initialise();
          if (!error_) FrameInit(mode_);
          if (!error_) DataPass(kEraseBlock, m - e + 1, m);
        }
        // The detailed code gives way to one per action, so callers of error() see which action
        // failed, not which step.
        if (error_) error_ = kJtagEraseFailed;
        break;
      case 4:
      case 5:
      case 6:
        ran_ = true;
        mode_ = action_ == 4 ? 1 : action_ == 5 ? 2 : 0;
        Initialise();
        if (!error_) FrameInit(mode_);
        if (!error_) DataPass(kProgramBlock, 1, n);
        if (error_) error_ = action_ == 6 ? kJtagVerifyFailed : kJtagProgramFailed;
        break;
      case 7:
        ran_ = true;
        Initialise();
        // The security page is read again because Initialise may have changed the device's state
        // since the first query.
        if (!error_) SecurityQuery();
        if (!error_ && (security_[1] & 0x04)) error_ = kJtagAuthRefused;
        if (!error_) {
          Clear();
          dataIn_[0] = 1;
          Scan(jtag::CheckDigests, 16, 16);
          if (!error_ && dataOut_[1] == 0x40) error_ = kJtagAuthRefused;
        }
        break;
      default: break;  // 1 and 2 check the image and the IDCODE only
    }
  }
  Tail();
}

HRESULT JtagPlayer::Program(std::uint32_t action) {
  Clear();
  Scan(jtag::IdCode, 0, 32);
  idcode_ = dataOut_[0] | (dataOut_[1] << 8) | (dataOut_[2] << 16) | (static_cast<std::uint32_t>(dataOut_[3]) << 24);
  revision_ = static_cast<std::uint8_t>(idcode_ >> 28);
  // SetError keeps an earlier code, so a failed IDCODE read is still reported as a poll failure
  // and not as a mismatch.
  if ((idcode_ & jtag::kMakerMask) != jtag::kMakerId) SetError(kJtagIdMismatch);
  if (!error_ && (idcode_ & jtag::kFamilyMask) == jtag::kFamilyId) {
    if (action < 1 || action > 7) {
      error_ = kJtagNothingRan;
      return E_FAIL;
    }
    action_ = static_cast<std::uint8_t>(action);
    Run();
  }
  if (!ran_ && !error_) error_ = kJtagNothingRan;
  ZTRACE_CALL("%s: action = %u, idcode = %08x, error = %u", "ProgramDevice", action, idcode_,
              static_cast<unsigned>(error_));
  return ran_ && !error_ ? S_OK : E_FAIL;
}

HRESULT ProgramDeviceImage(BaseImpl& camera, std::uint32_t action, const void* image, std::size_t length,
                           PQUILMAR_PROGRESS_CALLBACK cb, void* ctx) {
  if (!image) return E_POINTER;
  const auto* bytes = static_cast<const std::uint8_t*>(image);
  // The length test comes first because header_size reads bytes 25 to 28.
  if (length < kSizeAt + 4 || header_size(bytes) > length) return E_INVALIDARG;
  const HRESULT hr = camera.CheckInitUSB();
  if (FAILED(hr)) return hr;
  JtagPlayer player(camera.device(), bytes, length, cb, ctx);
  return player.Program(action);
}

// The interface form has no length: the image must hold the size its own header states, and nothing
// outside that size is read.
HRESULT BaseImpl::ProgramDevice(uint32_t action, const void* image, PQUILMAR_PROGRESS_CALLBACK cb, void* ctx) {
  if (!image) return E_POINTER;
  // The stated size doubles as the length, so a header claiming fewer than 29 bytes is still
  // refused with E_INVALIDARG.
  return ProgramDeviceImage(*this, action, image, header_size(static_cast<const std::uint8_t*>(image)), cb, ctx);
}

}  // namespace zorvik
