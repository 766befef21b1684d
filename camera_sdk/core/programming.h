// Field programming of a camera's flash FPGA: the player that walks a programming image through the
// camera's JTAG bridge (erase, program, verify, authenticate).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera_sdk/include/quilmar.h"
#include "platform/base/wintypes.h"

namespace zorvik {

class BaseImpl;
class CUsb;

// Error codes of the player (all reported to the caller as E_FAIL).
enum JtagError : std::uint8_t {
  kJtagOk = 0,
  kJtagFrameFailed = 2,
  kJtagIdMismatch = 6,
  kJtagPollFailed = 7,
  kJtagEraseFailed = 8,
  kJtagProgramFailed = 10,
  kJtagVerifyFailed = 18,
  kJtagUnlockFailed = 19,
  kJtagAuthRefused = 20,
  kJtagModeFailed = 25,
  kJtagBadImage = 100,
  kJtagNothingRan = 150,
};

// CRC-16 of the image check: reflected CCITT polynomial, initial value 0, no final XOR.
std::uint16_t ImageCrc16(const std::uint8_t* data, std::size_t n);

class JtagPlayer {
 public:
  // image holds length bytes; nothing is read outside them.
  JtagPlayer(CUsb* device, const std::uint8_t* image, std::size_t length, PQUILMAR_PROGRESS_CALLBACK cb, void* ctx);

  // Reads the IDCODE and, for a device of the family, runs the action (1..7). S_OK or E_FAIL.
  HRESULT Program(std::uint32_t action);
  std::uint8_t error() const { return error_; }
  std::uint32_t idcode() const { return idcode_; }

 private:
  void Run();
  bool CheckImage();
  void SetError(std::uint8_t code) {
    if (!error_) error_ = code;
  }
  // Scan primitives.
  void ShiftIn(std::uint8_t instruction, unsigned bits);
  void Status(std::uint8_t index);
  void Scan(std::uint8_t instruction, unsigned bitsIn, unsigned bitsOut);
  void Clear();
  // Steps of the algorithms.
  void SecurityQuery();
  void Unlock(std::uint8_t block, std::uint8_t instruction);
  void EnterProgramming();
  void Initialise();
  void FrameInit(std::uint8_t mode);
  void DataPass(std::uint8_t block, std::uint32_t first, std::uint32_t last);
  void Tail();
  // Offset of a block of the table, or -1 when the image has none.
  long BlockOffset(std::uint8_t id) const;
  bool Fits(std::size_t offset, std::size_t n) const { return offset <= dataEnd_ && n <= dataEnd_ - offset; }
  std::uint32_t Le32(std::size_t offset) const;
  std::uint16_t Le16(std::size_t offset) const;
  bool ComponentFrames(std::size_t sizesBlock, std::uint32_t c, std::uint32_t* frames) const;

  CUsb* device_;
  const std::uint8_t* image_;
  std::size_t length_;
  std::size_t dataEnd_ = 0;  // bytes covered by the CRC, once the image check passed
  PQUILMAR_PROGRESS_CALLBACK cb_;
  void* ctx_;
  std::uint32_t imageSize_ = 0;
  std::uint32_t idcode_ = 0;
  std::uint8_t revision_ = 0;
  std::uint8_t instruction_ = 0;
  std::uint8_t status_ = 0;
  std::uint8_t dataIn_[16] = {};
  std::uint8_t dataOut_[16] = {};
  std::uint8_t security_[16] = {};
  std::uint8_t error_ = 0;
  bool programming_ = false;
  std::uint8_t mode_ = 0;
  bool ran_ = false;
  std::uint8_t action_ = 0;
  int lastPercent_ = 0;
};

// Programming with the image's length: an image whose header claims more bytes than length is refused
// with E_INVALIDARG before the camera is touched.
HRESULT ProgramDeviceImage(BaseImpl& camera, std::uint32_t action, const void* image, std::size_t length,
                           PQUILMAR_PROGRESS_CALLBACK cb, void* ctx);

}  // namespace zorvik
