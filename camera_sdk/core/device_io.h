// Device input and output of the camera object: the IO-line interface a model may offer, the value
// checks of IoControl, and the bounds of the caller's EEPROM area.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/wintypes.h"

namespace zorvik {

// The IO lines of a model that has them (the camera object's io_ points at one, or is null).
struct CIo {
  virtual ~CIo() = default;
  virtual HRESULT Control(std::uint32_t line, std::uint32_t type, std::int32_t value, std::int32_t* out) = 0;
  virtual HRESULT SetTriggerSource(std::int32_t source) = 0;
  virtual HRESULT UartRead(std::uint8_t* buffer, std::uint32_t n) = 0;
  virtual HRESULT UartWrite(const std::uint8_t* data, std::uint32_t n) = 0;
};

// What the value check of an IO setting needs to know of the camera.
struct IoSettingContext {
  std::uint8_t triggerMode = 0;  // 0 video, 1 software trigger, 2 external trigger
  bool exposureKnown = false;    // the exposure range query succeeded
  std::uint32_t maxExposureUs = 0;
};

// Outcome of the value check of an even (setting) IO control type.
enum class IoCheck { Accepted, Refused, NeedsSequencer };

IoCheck CheckIoSetting(std::uint32_t type, std::int32_t value, const IoSettingContext& ctx);

// Registry value name of an IO setting: "Io<line>x<type>".
std::u16string IoValueName(std::uint32_t line, std::uint32_t type);

// True when size bytes at the caller's EEPROM address stay inside the EEPROM behind the name record.
bool UserEepromFits(std::uint32_t address, std::uint32_t size);

}  // namespace zorvik
