// Pixel kernels of the camera SDK: demosaic (four methods), flip and rotate, Gaussian blur and unsharp
// mask, software binning, packed YUV conversion, region copy and Bayer restore, the standalone demosaic.
//
// Plain functions over caller-owned buffers. They take no locks and keep no state; the only memory they
// own lives in the small scratch records below, which the pipeline keeps per context. Every kernel is
// safe to run on different buffers from several threads at once. Vector code paths are chosen once when
// the library loads and give results identical to the portable path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quilmar::kernels {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// ---- layouts --------------------------------------------------------------------------------------

// Row length of a processed image in samples: 8-bit rows are padded to 4 bytes, 16-bit rows to an even
// number of samples (4 bytes as well).
inline std::size_t RowSamples8(int width, int samplesPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesPerPixel) + 3) & ~std::size_t{3};
}
inline std::size_t RowSamples16(int width, int samplesPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesPerPixel) + 1) & ~std::size_t{1};
}

// Bayer pattern codes; the names list the 2x2 cell column by column, so code 0 has green, red on its
// first row.
enum BayerPattern : int { kGBRG = 0, kRGGB = 1, kBGGR = 2, kGRBG = 3 };

// Fills the 16-byte cell table: entry pattern*4 + (x&1)*2 + (y&1) is the output channel of the colour at
// pixel (x, y). Green is channel 1; blue is channel 0 in blue-green-red order, red in red-green-blue.
void MakeBayerCellTable(u8 table[16], bool colorBgr);

// ---- demosaic -------------------------------------------------------------------------------------
// Output: width x height pixels of samplesPerPixel (3 or 4) samples, rows padded as above; image row y
// goes to buffer row y when flip is non-zero and to row height-1-y when it is 0. The fourth sample of a
// pixel and the row padding are never written.

void DemosaicBorder8(int pattern, const u8* cellTable, const u8* src, u8* dst, int width, int height, u8 bitDepth,
                     u8 samplesPerPixel, u8 flip);
void DemosaicBorder16(int pattern, const u8* cellTable, const u16* src, u16* dst, int width, int height, u8 bitDepth,
                      u8 samplesPerPixel, u8 flip);

#define QK_DEMOSAIC_DECL(name, T)                                                                       \
  void name(int pattern, const u8* cellTable, int width, int height, const T* src, T* dst, u8 bitDepth, \
            u8 samplesPerPixel, u8 flip);
QK_DEMOSAIC_DECL(DemosaicM0Bgr8, u8)
QK_DEMOSAIC_DECL(DemosaicM0Rgb8, u8)
QK_DEMOSAIC_DECL(DemosaicM0Bgr16, u16)
QK_DEMOSAIC_DECL(DemosaicM0Rgb16, u16)
QK_DEMOSAIC_DECL(DemosaicM1Bgr8, u8)
QK_DEMOSAIC_DECL(DemosaicM1Rgb8, u8)
QK_DEMOSAIC_DECL(DemosaicM1Bgr16, u16)
QK_DEMOSAIC_DECL(DemosaicM1Rgb16, u16)
QK_DEMOSAIC_DECL(DemosaicM2Bgr8, u8)
QK_DEMOSAIC_DECL(DemosaicM2Rgb8, u8)
QK_DEMOSAIC_DECL(DemosaicM2Bgr16, u16)
QK_DEMOSAIC_DECL(DemosaicM2Rgb16, u16)
#undef QK_DEMOSAIC_DECL

// Bilinear demosaic of the image rows [rowBegin, rowEnd) only (border pixels of those rows included), so
// that a frame can be split into bands for worker threads; the union of the bands equals the
// whole-frame kernel exactly. rgb selects red-green-blue order.
void DemosaicM0Band8(int pattern, int width, int height, const u8* src, u8* dst, u8 bitDepth, u8 samplesPerPixel,
                     u8 flip, bool rgb, int rowBegin, int rowEnd);
void DemosaicM0Band16(int pattern, int width, int height, const u16* src, u16* dst, u8 bitDepth, u8 samplesPerPixel,
                      u8 flip, bool rgb, int rowBegin, int rowEnd);
// The same rows into a strip that holds only their output rows (rowEnd - rowBegin rows of the image's
// pitch, in output order), so that a band can work in a small buffer of its own.
void DemosaicM0Strip8(int pattern, int width, int height, const u8* src, u8* strip, u8 bitDepth, u8 samplesPerPixel,
                      u8 flip, bool rgb, int rowBegin, int rowEnd);
void DemosaicM0Strip16(int pattern, int width, int height, const u16* src, u16* strip, u8 bitDepth, u8 samplesPerPixel,
                       u8 flip, bool rgb, int rowBegin, int rowEnd);
// The same samples as three planes a row: output row r of the strip holds planes 0, 1, 2 (the samples
// a pixel of the interleaved output has at positions 0, 1, 2) at (3 r + k) x planeStride, planeStride >=
// width. The pipeline runs its colour pass on the planes while they are in cache. src holds the frame's
// rows from srcRow0 on: at least rows max(rowBegin - 1, 0) to min(rowEnd, height - 1), so a band may
// pass a copy of just the rows it reads.
void DemosaicM0Planes8(int pattern, int width, int height, const u8* src, u8* planes, std::size_t planeStride,
                       u8 bitDepth, u8 flip, bool rgb, int rowBegin, int rowEnd, int srcRow0 = 0);
void DemosaicM0Planes16(int pattern, int width, int height, const u16* src, u16* planes, std::size_t planeStride,
                        u8 bitDepth, u8 flip, bool rgb, int rowBegin, int rowEnd, int srcRow0 = 0);

// Working memory of method 3, kept by the pipeline context (one per sample width). It is allocated on
// the first call, zero-filled, and grown when a later frame is larger than any before; calls on one
// context must not overlap.
struct DemosaicM3Context {
  u8 bitDepth = 8;   // sample depth of the frames (8 in the 8-bit pipeline)
  int maxWidth = 0;  // largest frame the context serves; sizes the first allocation
  int maxHeight = 0;

  DemosaicM3Context() = default;
  DemosaicM3Context(const DemosaicM3Context&) = delete;
  DemosaicM3Context& operator=(const DemosaicM3Context&) = delete;

  void Free() {
    storage.reset();
    capacity = 0;
  }
  std::size_t Allocations() const { return allocations; }
  const void* Storage() const { return storage.get(); }

  // Internal: planes of the eight scratch buffers, carved from one block.
  std::unique_ptr<std::uint8_t[]> storage;
  std::size_t capacity = 0;  // bytes
  std::size_t allocations = 0;
};

#define QK_DEMOSAIC3_DECL(name, T)                                                                                     \
  void name(DemosaicM3Context* context, int pattern, const u8* cellTable, int width, int height, const T* src, T* dst, \
            u8 samplesPerPixel, u8 flip);
QK_DEMOSAIC3_DECL(DemosaicM3Bgr8, u8)
QK_DEMOSAIC3_DECL(DemosaicM3Rgb8, u8)
QK_DEMOSAIC3_DECL(DemosaicM3Bgr16, u16)
QK_DEMOSAIC3_DECL(DemosaicM3Rgb16, u16)
#undef QK_DEMOSAIC3_DECL

// BT.601 luma and chroma of one pixel as method 3 computes them: out = Y, Cb, Cr, each clamped to the
// sample maximum and truncated.
void RgbToYCbCr8(int r, int g, int b, u8 out[3]);
void RgbToYCbCr16(int r, int g, int b, u8 bitDepth, u16 out[3]);

// ---- standalone demosaic --------------------------------------------------------------------------

// fourcc "RGGB", "BGGR", "GRBG" by name, anything else as "GBRG"; bilinear, blue-green-red, top-down.
// bitDepth 8 with outputBits 24/32, or 9..16 with 24/32/48/64; other combinations write nothing.
void DeBayerV2Helper(u32 fourcc, int width, int height, const void* src, void* dst, u8 bitDepth, u8 outputBits);

// 16-bit image (rows padded to an even sample count) to 8-bit (rows padded to 4 bytes): each sample
// shifted right by bitDepth-8 and saturated at 255. dst may be the source buffer.
void Shift16To8Rows(const u16* src, u8* dst, int width, int height, u8 samplesPerPixel, u8 bitDepth);
// The same from rows of three planes (as DemosaicM0Planes16 writes them) into pixels of 3 or 4 samples,
// rows dstStride bytes apart; the fourth sample of a pixel keeps what dst held.
void Planes16To8Rows(const u16* planes, std::size_t planeStride, u8* dst, std::size_t dstStride, int width, int rows,
                     u8 samplesPerPixel, u8 bitDepth);

// ---- packed YUV 4:2:2, region copy, Bayer restore -------------------------------------------------

// Pixel format 6: bytes Cb, Cr, luma of the second pixel, luma of the first.
void ConvertCcyyToRgb24(const u8* src, u8* dst, int width, int height);
// Pixel format 11: bytes Cr, luma 0, Cb, luma 1.
void ConvertCycyToRgb24(const u8* src, u8* dst, int width, int height);
// Standard YUY2 / YUYV: bytes luma 0, Cb, luma 1, Cr.
void ConvertYuyvToRgb24(const u8* src, u8* dst, int width, int height);
// Names the frame roads use for the two camera formats.
inline void ConvertUYVYToRGB24(const u8* src, u8* dst, int width, int height) {
  ConvertCcyyToRgb24(src, dst, width, height);
}
inline void ConvertYUY2ToRGB24(const u8* src, u8* dst, int width, int height) {
  ConvertCycyToRgb24(src, dst, width, height);
}

// BT.601 tables built at load: luma, red from Cr, green from Cr, green from Cb, blue from Cb.
struct Bt601Tables {
  std::int32_t luma[256], redCr[256], greenCr[256], greenCb[256], blueCb[256];
};
const Bt601Tables& Bt601();

void CopySubImage(u8* buffer, int width, int height, int regionWidth, int regionHeight, int regionX, int regionY,
                  u8 bytesPerPixel, unsigned trailerBytes);

// Frames below 4 x 6 have too few rows and columns for the restore; they are copied unchanged.
void RestoreBayer8(const u8* src, u8* dst, int width, int height);
void RestoreBayer16(const u16* src, u16* dst, int width, int height);

// ---- flip and rotate ------------------------------------------------------------------------------
// flags: 1 mirror left-right, 2 upside down. b: samples per pixel (1, 3 or 4). The quarter turns copy
// the image to scratch (at least stride(width) x height bytes) and write the turned image back, which
// needs stride(height) x width bytes of image buffer.

void Flip8(int flags, int width, int height, u8* image, u8 b);
void FlipVertical8(int width, int height, u8* image, u8 b);
void Rotate90of8(u8* image, u8* scratch, int width, int height, u8 b);
void Rotate180of8(u8* image, int width, int height, u8 b);
void Rotate270of8(u8* image, u8* scratch, int width, int height, u8 b);
void Flip16(int flags, int width, int height, u16* image, u8 b);
void FlipVertical16(int width, int height, u16* image, u8 b);
void Rotate90of16(u16* image, u16* scratch, int width, int height, u8 b);
void Rotate180of16(u16* image, int width, int height, u8 b);
void Rotate270of16(u16* image, u16* scratch, int width, int height, u8 b);

// The rotation scratch buffer of a pipeline context: sized for the larger of the two recorded frame
// sizes in either orientation, and grown when a later request needs more.
struct RotateScratch {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t bytes = 0;
};
// Returns the buffer, or null when it cannot be allocated (the caller then skips the turn).
u8* AllocRotateBuffer(RotateScratch& scratch, int w1, int h1, int w2, int h2, u8 bytesPerPixel);
u16* AllocRotateBuffer16(RotateScratch& scratch, int w1, int h1, int w2, int h2, u8 samplesPerPixel);

// ---- Gaussian blur and unsharp mask ---------------------------------------------------------------

void PL_GaussianKernel(double* weights, int n);
// n is the kernel size (1..255); taps outside the image are left out and the rest renormalised.
void GaussianBlur8(const u8* src, u8* dst, u8* temp, u8 b, int width, int height, int n);
void GaussianBlurRgb8(const u8* src, u8* dst, u8* temp, u8 b, int width, int height, int n);
void GaussianBlur16(const u16* src, u16* dst, u16* temp, u8 b, int width, int height, int n);
void GaussianBlurRgb16(const u16* src, u16* dst, u16* temp, u8 b, int width, int height, int n);
inline void GaussianBlur32(const u16* src, u16* dst, u16* temp, u8 b, int width, int height, int n) {
  GaussianBlurRgb16(src, dst, temp, b, width, height, n);
}
void UnsharpMask8(const u8* src, u8* dst, u8* blurred, u8* temp, u8 b, u8 bits, int width, int height, int strength,
                  int radius, u8 threshold);
// The per-sample unsharp rule shared with the pipeline's grey and 16-bit variants.
inline int UnsharpSample(int v, int blurred, int strength, int threshold, int maxValue) {
  const int d = v - blurred;
  if (d > threshold || -d > threshold) v += strength * d / 100;
  return v < 0 ? 0 : (v > maxValue ? maxValue : v);
}

// ---- software binning -----------------------------------------------------------------------------

// Bins a raw frame in place by factor 2..8 (average or sum clamped to 2^bits-1; Bayer-preserving when
// bayer is non-zero); the result is width' x height' samples at the start of the buffer, n' = floor(n /
// factor) rounded down to even. Returns false, touching nothing, for factor 1 or outside 2..8 and for
// bit counts above 16 (formats that are not one sample per pixel).
bool SoftwareBinning(u8* buffer, int width, int height, u8 factor, u8 average, u8 bits, u8 bayer);
inline int BinnedSize(int n, int factor) {
  const int q = n / factor;
  return q - (q & 1);
}

#define QK_BIN_DECL(f)                                                                \
  void Bin##f##Avg8(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer);  \
  void Bin##f##Avg16(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer); \
  void Bin##f##Sum8(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer);  \
  void Bin##f##Sum16(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer);
QK_BIN_DECL(2)
QK_BIN_DECL(3)
QK_BIN_DECL(4)
QK_BIN_DECL(5)
QK_BIN_DECL(6)
QK_BIN_DECL(7)
QK_BIN_DECL(8)
#undef QK_BIN_DECL

// ---- code paths -----------------------------------------------------------------------------------

enum class KernelPath { Portable = 0, Sse41 = 1, Avx2 = 2 };
// The path chosen at load (QUILMAR_KERNELS=portable|sse41|avx2 narrows the choice).
KernelPath ActiveKernelPath();
// The path the calling thread runs: its ScopedKernelPath's, else the one chosen at load.
KernelPath ThreadKernelPath();
const char* KernelPathName(KernelPath path);
// Whether this processor can run a path; tests compare every available path with the portable one.
bool KernelPathAvailable(KernelPath path);
// Runs the kernels of the calling thread on one path until the guard is destroyed (tests, benchmarks).
class ScopedKernelPath {
 public:
  explicit ScopedKernelPath(KernelPath path);
  ~ScopedKernelPath();
  ScopedKernelPath(const ScopedKernelPath&) = delete;
  ScopedKernelPath& operator=(const ScopedKernelPath&) = delete;

 private:
  const void* previous_;
};

}  // namespace quilmar::kernels
