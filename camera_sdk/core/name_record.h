// The user's name for a camera, kept in the camera's EEPROM as a 192-byte record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/wintypes.h"

namespace zorvik {

inline constexpr std::size_t kNameMax = 63;  // bytes of a name, without its terminator

// Builds the record of a name of at most kNameMax bytes; false for a longer one.
bool MakeNameRecord(const char* name, std::uint8_t record[192]);
// Reads a record the camera sent: S_OK with the name (always terminated, 64 bytes written), S_FALSE when
// no name is stored (out untouched), E_UNEXPECTED without the record's mark.
HRESULT ParseNameRecord(const std::uint8_t record[192], char out[64]);

}  // namespace zorvik
