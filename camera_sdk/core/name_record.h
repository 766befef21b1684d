// The user's name for a camera, kept in the camera's EEPROM as a 192-byte record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/wintypes.h"

namespace zorvik {

inline constexpr std::size_t kNameMax = 63;  // bytes of a name, without its terminator

// Builds the record of a name of at most kNameMax bytes; false for a longer one.
bool MakeNameRecord(const char* name, std::uint8_t record[192]);
// Reads a record the camera sent: S_OK with the name (always terminated, 64 bytes written), S_FALSE when
// no name is stored (out untouched), E_UNEXPECTED without the record's mark.
HRESULT ParseNameRecord(const std::uint8_t record[192], char out[64]);

// Fields of one line of the device-chain report, each cut to the length the report allows.
struct DeviceReportFields {
  std::u16string name;          // friendly name or description, at most 255 characters
  std::u16string provider;      // driver provider, at most 255
  std::u16string version;       // driver version, at most 127
  std::u16string date;          // "yyyymmdd" or empty
  std::u16string manufacturer;  // at most 255
  std::u16string hardwareId;    // at most 255
};
// "name[provider;version;date;manufacturer;hardware id]" with the empty parts left out as the report
// does; a manufacturer in parentheses loses them. At most kDeviceReportLineMax characters.
std::u16string DeviceReportLine(const DeviceReportFields& f);
inline constexpr std::size_t kDeviceReportLineMax = 1200;

}  // namespace zorvik
