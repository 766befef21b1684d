// What the IO sheet's pages ask of a camera: IO-control codes, options, ranges, the UART. The SDK's
// camera object answers through QuilmarIoDevice; tests give a camera with IO lines, which no
// model of the table has yet.
#pragma once

#include <cstdint>
#include <memory>

#include "camera_sdk/include/quilmar.h"

namespace kcam {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual HRESULT IoControl(std::uint32_t index, std::uint32_t type, std::int32_t value, std::int32_t* out) = 0;
  virtual HRESULT ExpTimeRange(std::uint32_t* min, std::uint32_t* max, std::uint32_t* def) = 0;
  virtual HRESULT GainRange(std::uint16_t* min, std::uint16_t* max, std::uint16_t* def) = 0;
  virtual HRESULT RealExpoTime(std::uint32_t* us) = 0;
  virtual HRESULT ExpoGain(std::uint16_t* gain) = 0;
  virtual HRESULT PutOption(std::uint32_t option, std::int32_t value) = 0;
  // The UART: the count moved, or a negative error.
  virtual HRESULT WriteUart(const std::uint8_t* data, std::uint32_t size) = 0;
  virtual HRESULT ReadUart(std::uint8_t* buffer, std::uint32_t size) = 0;
  // The camera object behind it (the trigger state is sent there), or null.
  virtual IQuilmar* camera() const { return nullptr; }
};

std::unique_ptr<IoDevice> MakeQuilmarIoDevice(IQuilmar* camera);

// Reads one IO-control setting; false when the camera does not answer.
bool ReadIo(IoDevice& d, std::uint32_t line, std::uint32_t code, std::int32_t* value);
void WriteIo(IoDevice& d, std::uint32_t line, std::uint32_t code, std::int32_t value);

}  // namespace kcam
