// Process-wide parts of frame delivery.
#pragma once

#include <cstdint>

#include "camera_sdk/include/quilmar.h"

namespace zorvik {

// The host's post function for the window-message mode.
void put_post_message(PQUILMAR_POST_MESSAGE post);
// Grey value of a 3- or 4-byte colour pixel in B, G, R order (R, G, B with rgbOrder).
std::uint8_t GreyOf(const std::uint8_t* pixel, bool rgbOrder);

}  // namespace zorvik
