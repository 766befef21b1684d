// Frame storage between the bulk pipe and the caller: the raw frame packet the grabber fills, the
// 40-byte record of the pull queues, and the still result record. Shared with the pipeline's frame
// entries, which fill packets and still results.
#pragma once

#include <cstdint>

#include "camera_sdk/include/quilmar.h"
#include "platform/base/wintypes.h"

namespace zorvik {

inline constexpr std::uint8_t kNoPixelFormat = 12;

struct FramePacket {
  FramePacket* next = nullptr;  // link in the free or filled list
  std::uint8_t pixelFormat = kNoPixelFormat;
  std::uint8_t hasRegion = 0;
  std::uint8_t binAverage = 0;
  std::uint8_t binFactor = 1;
  RECT region{};                   // region of interest in sensor pixels
  RECT window{};                   // window the camera sent; all 0 = the whole preview resolution
  std::uint8_t* cursor = nullptr;  // write position of the frame read
  std::uint8_t* buffer = nullptr;  // owned, 1024-aligned, frame-buffer size bytes
  std::uint32_t trailerBytes = 0;
  std::uint32_t flags = 0;  // bit 0: seq is valid
  std::uint32_t seq = 0;
  std::uint64_t timestamp = 0;
};

// Result of one still grab.
struct StillResult {
  std::int32_t status = -1;
  std::uint8_t pixelFormat = kNoPixelFormat;
  std::uint32_t flags = 0;
  std::uint32_t seq = 0;
  std::uint64_t timestamp = 0;
};

// Bytes of one raw sample group of a pixel format (index 0 RAW8 .. 11 YUV422B).
inline std::uint8_t BytesPerPixel(std::uint8_t pixelFormat) {
  switch (pixelFormat) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 11: return 2;
    case 7:
    case 8: return 3;
    default: return 1;
  }
}
// Significant bits of a raw sample of a pixel format.
inline int BitsOfPixelFormat(std::uint8_t pixelFormat) {
  switch (pixelFormat) {
    case 1: return 10;
    case 2:
    case 10: return 12;
    case 3: return 14;
    case 4: return 16;
    case 7:
    case 8: return 24;
    case 5:
    case 6:
    case 11: return 16;
    default: return 8;
  }
}

}  // namespace zorvik
