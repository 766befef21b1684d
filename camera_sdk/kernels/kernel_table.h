// The kernels that have vector code paths, as one table of entry points per path. Each path is the same
// source compiled for another instruction set (kernel_impl.h), so the paths agree bit for bit.
#pragma once

#include "camera_sdk/kernels/kernels.h"

namespace quilmar::kernels::detail {

struct KernelTable {
  void (*border8)(int pattern, const u8* table, const u8* src, u8* dst, int w, int h, int bitDepth, int spp, int flip,
                  int rowBegin, int rowEnd);
  void (*border16)(int pattern, const u8* table, const u16* src, u16* dst, int w, int h, int bitDepth, int spp,
                   int flip, int rowBegin, int rowEnd);
  // dstRow0: dst holds the output rows from this one on (0: the whole image)
  void (*m0_8)(int pattern, const u8* table, int w, int h, const u8* src, u8* dst, int bitDepth, int spp, int flip,
               bool rgb, int rowBegin, int rowEnd, int dstRow0);
  void (*m0_16)(int pattern, const u8* table, int w, int h, const u16* src, u16* dst, int bitDepth, int spp, int flip,
                bool rgb, int rowBegin, int rowEnd, int dstRow0);
  void (*m1_8)(int pattern, const u8* table, int w, int h, const u8* src, u8* dst, int bitDepth, int spp, int flip);
  void (*m1_16)(int pattern, const u8* table, int w, int h, const u16* src, u16* dst, int bitDepth, int spp, int flip);
  void (*m2_8)(int pattern, const u8* table, int w, int h, const u8* src, u8* dst, int bitDepth, int spp, int flip);
  void (*m2_16)(int pattern, const u8* table, int w, int h, const u16* src, u16* dst, int bitDepth, int spp, int flip);
  // scratch: M3ScratchBytes(w, h, sample size) bytes, owned by the caller.
  void (*m3_8)(std::uint8_t* scratch, int pattern, const u8* table, int w, int h, const u8* src, u8* dst, int bitDepth,
               int spp, int flip, bool rgb);
  void (*m3_16)(std::uint8_t* scratch, int pattern, const u8* table, int w, int h, const u16* src, u16* dst,
                int bitDepth, int spp, int flip, bool rgb);
  // [factor - 2][average]
  void (*bin8[7][2])(u8* buffer, unsigned w, unsigned h, int maxValue, bool bayer);
  void (*bin16[7][2])(u16* buffer, unsigned w, unsigned h, int maxValue, bool bayer);
  void (*flip8)(int flags, int w, int h, u8* image, int b);
  void (*flip16)(int flags, int w, int h, u16* image, int b);
  // quarter: 1 = 90, 2 = 180, 3 = 270 degrees
  void (*rotate8)(int quarter, u8* image, u8* scratch, int w, int h, int b);
  void (*rotate16)(int quarter, u16* image, u16* scratch, int w, int h, int b);
  void (*shift16to8)(const u16* src, u8* dst, int w, int h, int spp, int bitDepth);
  // channels: 1 (sample 0 of each pixel) or 3 (the colour samples)
  void (*blur8)(const u8* src, u8* dst, u8* temp, int b, int channels, int w, int h, const double* weights, int n);
  void (*blur16)(const u16* src, u16* dst, u16* temp, int b, int channels, int w, int h, const double* weights, int n);
  // Method 0 into rows of three planes (planeStride samples each) from output row dstRow0 on; src holds
  // the frame's rows from srcRow0 on (those the rows read: rowBegin - 1 to rowEnd, within the frame).
  void (*m0p_8)(int pattern, const u8* table, int w, int h, const u8* src, u8* dst, int bitDepth, int flip, bool rgb,
                int rowBegin, int rowEnd, int dstRow0, size_t planeStride, int srcRow0);
  void (*m0p_16)(int pattern, const u8* table, int w, int h, const u16* src, u16* dst, int bitDepth, int flip, bool rgb,
                 int rowBegin, int rowEnd, int dstRow0, size_t planeStride, int srcRow0);
  // Rows of three 16-bit planes into 8-bit pixels of spp (3 or 4) samples; the fourth is kept.
  void (*planes16to8)(const u16* planes, size_t planeStride, u8* dst, size_t dstStride, int w, int rows, int spp,
                      int bitDepth);
};

// Method-3 working memory for one frame: 12 colour planes of the sample type (two directional images and
// their YCbCr) and two count planes, then six rows of colour differences for the median step.
inline std::size_t M3PlanesBytes(int w, int h, std::size_t sampleSize) {
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  return (n * (12 * sampleSize + 2) + 63) & ~std::size_t{63};
}
inline std::size_t M3ScratchBytes(int w, int h, std::size_t sampleSize) {
  return M3PlanesBytes(w, h, sampleSize) + 6 * sizeof(int) * static_cast<std::size_t>(w);
}

const KernelTable& PortableTable();
const KernelTable* Sse41Table();  // null where the path is not built
const KernelTable* Avx2Table();
const KernelTable& Active();

}  // namespace quilmar::kernels::detail
