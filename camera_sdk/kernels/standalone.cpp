// The standalone demosaic: a caller's raw Bayer buffer to a top-down blue-green-red image, bilinear.

#include <memory>
#include <new>

#include "camera_sdk/kernels/kernels.h"

namespace quilmar::kernels {

namespace {

constexpr u32 Fourcc(char a, char b, char c, char d) {
  return static_cast<u32>(static_cast<u8>(a)) | static_cast<u32>(static_cast<u8>(b)) << 8 |
         static_cast<u32>(static_cast<u8>(c)) << 16 | static_cast<u32>(static_cast<u8>(d)) << 24;
}

int PatternOf(u32 fourcc) {
  if (fourcc == Fourcc('R', 'G', 'G', 'B')) return kRGGB;
  if (fourcc == Fourcc('B', 'G', 'G', 'R')) return kBGGR;
  if (fourcc == Fourcc('G', 'R', 'B', 'G')) return kGRBG;
  return kGBRG;
}

// 16-bit, 3 samples per pixel -> 8-bit with 3 or 4 samples per pixel; a fourth byte keeps what the
// caller's buffer held, as it does for 8-bit input.
void Reduce3To4(const u16* src, u8* dst, int w, int h, int bitDepth) {
  const int sh = bitDepth - 8;
  const std::size_t ss = RowSamples16(w, 3), ds = RowSamples8(w, 4);
  for (int y = 0; y < h; ++y) {
    const u16* s = src + ss * y;
    u8* d = dst + ds * y;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned v = static_cast<unsigned>(s[3 * x + c]) >> sh;
        d[4 * x + c] = static_cast<u8>(v > 255 ? 255 : v);
      }
  }
}

}  // namespace

void DeBayerV2Helper(u32 fourcc, int width, int height, const void* src, void* dst, u8 bitDepth, u8 outputBits) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int pattern = PatternOf(fourcc);
  u8 table[16];
  MakeBayerCellTable(table, true);
  if (bitDepth == 8) {
    if (outputBits != 24 && outputBits != 32) return;
    DemosaicM0Bgr8(pattern, table, width, height, static_cast<const u8*>(src), static_cast<u8*>(dst), 8,
                   outputBits == 24 ? 3 : 4, 1);
    return;
  }
  if (bitDepth < 9 || bitDepth > 16) return;
  const u16* in = static_cast<const u16*>(src);
  switch (outputBits) {
    case 48:
    case 64:
      DemosaicM0Bgr16(pattern, table, width, height, in, static_cast<u16*>(dst), bitDepth, outputBits == 48 ? 3 : 4, 1);
      return;
    case 24:
    case 32: {
      const std::size_t samples = RowSamples16(width, 3) * static_cast<std::size_t>(height);
      std::unique_ptr<u16[]> temp(new (std::nothrow) u16[samples]);
      if (!temp) return;  // nothing written, as for any combination the conversion cannot do
      DemosaicM0Bgr16(pattern, table, width, height, in, temp.get(), bitDepth, 3, 1);
      if (outputBits == 24)
        Shift16To8Rows(temp.get(), static_cast<u8*>(dst), width, height, 3, bitDepth);
      else
        Reduce3To4(temp.get(), static_cast<u8*>(dst), width, height, bitDepth);
      return;
    }
    default:
      return;
  }
}

}  // namespace quilmar::kernels
