// Enumeration and opening inside the library.
#pragma once

#include <cstdint>

#include "camera_sdk/include/quilmar.h"

namespace zorvik {

// Fills out (16 entries, or null to count only); with names, stored camera names replace display names.
std::uint32_t enumerate(QuilmarDeviceV2* out, bool withNames);
IQuilmar* open_by_id(const char16_t* id);
// Opens entry 0 of a fresh enumeration, behind the prefix character when it is not 0.
IQuilmar* open_first(char16_t prefix);

}  // namespace zorvik
