// The standalone demosaic: a caller's raw Bayer buffer to a top-down blue-green-red image, bilinear.

#include <algorithm>
#include <vector>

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

// Deep input to 8-bit output a strip of rows at a time: each strip is demosaicked into 16-bit planes
// while it is in cache and packed straight into the output, in scratch the calling thread keeps.
void Deep8(int pattern, int w, int h, const u16* in, u8* out, u8 bitDepth, int spp) {
  constexpr int kRows = 8;
  const std::size_t ps = (static_cast<std::size_t>(w) + 31) & ~std::size_t{31};
  thread_local std::vector<u16> strip;
  if (strip.size() < 3 * ps * kRows) strip.resize(3 * ps * kRows);
  const std::size_t stride = RowSamples8(w, spp);
  for (int y = 0; y < h; y += kRows) {
    const int rows = std::min(kRows, h - y);
    DemosaicM0Planes16(pattern, w, h, in, strip.data(), ps, bitDepth, 1, false, y, y + rows);
    Planes16To8Rows(strip.data(), ps, out + stride * static_cast<std::size_t>(y), stride, w, rows, static_cast<u8>(spp),
                    bitDepth);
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
    case 32:
      // Frames too small for a demosaic write nothing, as at the other depths.
      if (width < 4 || height < 4) return;
      Deep8(pattern, width, height, in, static_cast<u8*>(dst), bitDepth, outputBits / 8);
      return;
    default: return;
  }
}

}  // namespace quilmar::kernels
