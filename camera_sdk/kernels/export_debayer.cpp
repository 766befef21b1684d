// The exported standalone conversion of the SDK.

#include <cstring>

#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/kernels/kernels.h"

namespace {

using namespace quilmar::kernels;

// Converts one raw camera frame into an interleaved colour image in a caller-supplied buffer. Both
// exported functions meet in Quilmar_deBayerV2, which checks the arguments and then picks a path
// by fourcc: packed chroma-first data, grey frames expanded here, or the shared Bayer helper for
// every other code. Nothing is returned, so a rejected call simply leaves the output untouched.
constexpr u32 kYUY2 = QUILMAR_FOURCC('Y', 'U', 'Y', '2');
constexpr u32 kYUYV = QUILMAR_FOURCC('Y', 'U', 'Y', 'V');
constexpr u32 kYYYY = QUILMAR_FOURCC('Y', 'Y', 'Y', 'Y');

// A grey frame into 3 or 4 samples per pixel (the fourth 0), in memory order.
template <class In, class Out>
void Grey(const In* in, Out* out, int w, int h, int spp, int shift, std::size_t rowSamples) {
  for (int y = 0; y < h; ++y) {
    // Input rows are tightly packed at w samples, while output rows advance by rowSamples, which
    // may include padding.
    const In* s = in + static_cast<std::size_t>(y) * w;
    Out* d = out + rowSamples * y;
    for (int x = 0; x < w; ++x) {
      unsigned v = static_cast<unsigned>(s[x]) >> shift;
      // Samples may carry bits above the stated depth: at shift 4, 5000 becomes 312, which the
      // narrowing cast would wrap to 56.
      if (sizeof(Out) == 1 && v > 255) v = 255;
      Out* p = d + static_cast<std::size_t>(x) * spp;
      p[0] = p[1] = p[2] = static_cast<Out>(v);
      if (spp == 4) p[3] = 0;
    }
  }
}

void GreyFrame(int w, int h, const void* input, void* output, u8 depth, u8 outBits) {
  if (depth <= 8) {
    if (outBits != 24 && outBits != 32) return;
    const int spp = outBits / 8;
    Grey(static_cast<const u8*>(input), static_cast<u8*>(output), w, h, spp, 0, RowSamples8(w, spp));
  } else if (depth <= 15) {
    const u16* in = static_cast<const u16*>(input);
    if (outBits == 24 || outBits == 32) {
      const int spp = outBits / 8;
      // Shifting by depth - 8 keeps the top eight bits, so 12-bit 4095 >> 4 gives 255.
      Grey(in, static_cast<u8*>(output), w, h, spp, depth - 8, RowSamples8(w, spp));
    } else if (outBits == 48 || outBits == 64) {
      const int spp = outBits / 16;
      // Wide output keeps sample values as they are, without scaling them up to the 16-bit range.
      Grey(in, static_cast<u16*>(output), w, h, spp, 0, RowSamples16(w, spp));
    }
  }
}

}  // namespace

QUILMAR_API(void) Quilmar_deBayerV2(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output,
                                    uint8_t bitDepth, uint8_t outputBits) {
  if (!input || !output || width <= 0 || height <= 0) return;
  if (fourcc == kYUY2 || fourcc == kYUYV) {
    // The cameras' own packed layout travels under these codes: chroma first, as pixel format 11.
    ConvertCycyToRgb24(static_cast<const u8*>(input), static_cast<u8*>(output), width, height);
  } else if (fourcc == kYYYY) {
    GreyFrame(width, height, input, output, bitDepth, outputBits);
  } else {
    DeBayerV2Helper(fourcc, width, height, input, output, bitDepth, outputBits);
  }
}

QUILMAR_API(void) Quilmar_deBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output,
                                  uint8_t bitDepth) {
  Quilmar_deBayerV2(fourcc, width, height, input, output, bitDepth, 24);
}
