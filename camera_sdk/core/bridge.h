// Frame processing of a camera object without a pipeline object: 8-bit Bayer frames demosaiced to
// 24-bit bottom-up B, G, R rows.
#pragma once

#include <cstdint>

#include "platform/base/wintypes.h"

namespace zorvik {

HRESULT BridgeProcess(const std::uint8_t* frame, std::uint8_t pixelFormat, std::uint8_t* out, std::uint32_t width,
                      std::uint32_t height);

}  // namespace zorvik
