// Packed YUV 4:2:2 to colour, region copy, Bayer restore and the per-pixel YCbCr of method 3.

#include <cstring>

#include "camera_sdk/kernels/kernels.h"

namespace quilmar::kernels {

namespace {

// Turns packed 4:2:2 frames into 24-bit RGB, cuts a region out of a frame in place, restores a
// Bayer mosaic and converts single pixels to YCbCr. The 4:2:2 entry points differ in their byte
// offsets alone: they share ConvertPairs, which looks its products up in tables filled once during
// static initialisation. Restore and YCbCrOf are templates over the sample type, and thin wrappers
// give them the largest sample value to clamp to.
Bt601Tables BuildBt601() {
  Bt601Tables t{};
  for (int v = 0; v < 256; ++v) {
    // Single-precision products, truncated toward zero.
    t.luma[v] = static_cast<std::int32_t>(static_cast<float>(v - 16) * 1.164f);
    t.redCr[v] = static_cast<std::int32_t>(static_cast<float>(v - 128) * 1.596f);
    t.greenCr[v] = static_cast<std::int32_t>(static_cast<float>(v - 128) * 0.813f);
    t.greenCb[v] = static_cast<std::int32_t>(static_cast<float>(v - 128) * 0.391f);
    t.blueCb[v] = static_cast<std::int32_t>(static_cast<float>(v - 128) * 2.018f);
  }
  return t;
}

// Built by a run-time initialiser, so code in other source files must not read it from their own
// static initialisers: the order between files is not fixed.
const Bt601Tables kBt601 = BuildBt601();

inline u8 Sat(int v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The three products are truncated one by one before they are added, so results can sit a step
// below the exact value. With y 235 and both chroma bytes 128, luma is 219 * 1.164 = 254.9, cut to
// 254, and the pixel becomes 254, 254, 254. Sat catches sums outside a byte: y 255 gives 278,
// stored as 255.
inline void Pixel(const Bt601Tables& t, int y, int cb, int cr, u8* out) {
  const int luma = t.luma[y];
  const int green = t.greenCr[cr] + t.greenCb[cb];
  out[0] = Sat(luma + t.redCr[cr]);
  out[1] = Sat(luma - green);
  out[2] = Sat(luma + t.blueCb[cb]);
}

// Converts the pairs; offsets of the bytes within a 4-byte pair.
void ConvertPairs(const u8* src, u8* dst, int width, int height, int cbAt, int crAt, int firstY, int secondY) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const Bt601Tables& t = kBt601;
  // The frame is treated as one run of pairs without row padding. Each pair takes 4 bytes and
  // yields 6, and both of its pixels share one Cb and one Cr. An odd pixel count leaves the last
  // pixel unwritten.
  const std::size_t pairs = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const u8* p = src + 4 * i;
    u8* o = dst + 6 * i;
    Pixel(t, p[firstY], p[cbAt], p[crAt], o);
    Pixel(t, p[secondY], p[cbAt], p[crAt], o + 3);
  }
}

}  // namespace

const Bt601Tables& Bt601() { return kBt601; }

// Byte order is Cb, Cr, second luma, first luma: the left pixel's luma is at offset 3, not 2.
void ConvertCcyyToRgb24(const u8* src, u8* dst, int width, int height) {
  ConvertPairs(src, dst, width, height, 0, 1, 3, 2);
}
// Byte order is Cr, first luma, Cb, second luma.
void ConvertCycyToRgb24(const u8* src, u8* dst, int width, int height) {
  ConvertPairs(src, dst, width, height, 2, 0, 1, 3);
}
void ConvertYuyvToRgb24(const u8* src, u8* dst, int width, int height) {
  ConvertPairs(src, dst, width, height, 1, 3, 0, 2);
}

// Packs the region to the front of the same buffer, then puts the trailer right behind it. The
// region has to lie inside the frame, since its far edges are not compared with width and height.
// For an 8 x 4 frame at one byte per pixel and a 4 x 2 region at (2, 1), the rows move from
// offsets 10 and 18 to 0 and 4, and the trailer from 32 to 8.
void CopySubImage(u8* buffer, int width, int height, int regionWidth, int regionHeight, int regionX, int regionY,
                  u8 bytesPerPixel, unsigned trailerBytes) {
  if (!buffer || width <= 0 || height <= 0 || regionWidth < 0 || regionHeight < 0 || regionX < 0 || regionY < 0) return;
  const std::size_t bpp = bytesPerPixel;
  const std::size_t rowBytes = static_cast<std::size_t>(regionWidth) * bpp;
  // Rows go top to bottom because the packed position never lies beyond the source position, so a
  // later row is not overwritten before it is read. A row may overlap its own target, hence
  // memmove.
  for (int k = 0; k < regionHeight; ++k) {
    const std::size_t from = (static_cast<std::size_t>(regionY + k) * width + regionX) * bpp;
    std::memmove(buffer + k * rowBytes, buffer + from, rowBytes);
  }
  // Has to follow the rows: the trailer's new place can cover source rows that would otherwise
  // still be waiting.
  if (trailerBytes)
    std::memmove(buffer + rowBytes * regionHeight, buffer + static_cast<std::size_t>(width) * height * bpp,
                 trailerBytes);
}

namespace {

template <class T>
void Restore(const T* src, T* dst, int w, int h, int mx) {
  // src and dst must be separate buffers, because the stencil reads neighbours from the row being
  // written and from two rows below.
  if (!src || !dst || w <= 0 || h <= 0) return;
  if (w < 4 || h < 6) {
    // Too small for the stencil and the edge copies: hand the frame on unchanged.
    std::memcpy(dst, src, static_cast<std::size_t>(w) * h * sizeof(T));
    return;
  }
  auto s = [&](int r, int c) -> int { return src[static_cast<std::size_t>(r) * w + c]; };
  auto halve = [](int v) { return v >> 1; };  // arithmetic shift: rounds toward minus infinity
  for (int r = 0; r <= h - 3; ++r) {
    T* o = dst + static_cast<std::size_t>(r) * w;
    for (int c = 1; c <= w - 2; ++c) {
      // e and f measure how far the mean of the left and right neighbours lies from the centre, in
      // row r and row r + 2. Their roles swap in rows 0 and 3 of every four, and their sign turns
      // in odd columns.
      int e = halve(s(r, c - 1) + s(r, c + 1)) - s(r, c);
      int f = halve(s(r + 2, c - 1) + s(r + 2, c + 1)) - s(r + 2, c);
      if (r % 4 == 0 || r % 4 == 3) {
        const int t = e;
        e = f;
        f = t;
      }
      if (c & 1) {
        e = -e;
        f = -f;
      }
      const int m = (s(r, c) + s(r, c + 1) + s(r + 2, c) + s(r + 2, c + 1)) >> 2;
      int v;
      // In a flat area e and f are 0, so cells whose row and column parity agree get m and the
      // others 2 * m: samples of 50 become 50 and 100.
      if (r & 1) v = (c & 1) ? m - 2 * f - halve(e) : 2 * m + f - e;
      else v = (c & 1) ? 2 * m + f - e : 2 * e + m + halve(f);
      o[c] = static_cast<T>(v < 0 ? 0 : (v > mx ? mx : v));
    }
    // The edge columns copy from two columns away, which keeps the column parity and so the mosaic
    // colour. The rows below are filled the same way from two rows away.
    o[0] = o[2];
    o[w - 1] = o[w - 3];
  }
  auto copyRow = [&](int to, int from) {
    std::memcpy(dst + static_cast<std::size_t>(to) * w, dst + static_cast<std::size_t>(from) * w, w * sizeof(T));
  };
  copyRow(0, 2);
  copyRow(1, 3);
  copyRow(h - 2, h - 4);
  copyRow(h - 1, h - 3);
}

template <class T>
void YCbCrOf(int r, int g, int b, int mx, T out[3]) {
  constexpr double kInv255 = 0.00392156862745098;
  // Scales the 8-bit offsets to the sample range by whole-number division: for 10 bits mx is 1023
  // and k is 4, giving offsets of 64 and 512.
  const int k = mx / 255;
  auto put = [mx](double v) -> T {
    if (v > mx) return static_cast<T>(mx);
    if (v < 0) return 0;
    return static_cast<T>(static_cast<int>(v));
  };
  const double R = r, G = g, B = b;
  out[0] = put(R * (65.481 * kInv255) + G * (128.553 * kInv255) + B * (24.966 * kInv255) + 16.0 * k);
  out[1] = put(R * (-37.797 * kInv255) + G * (-74.203 * kInv255) + B * (112.0 * kInv255) + 128.0 * k);
  out[2] = put(R * (112.0 * kInv255) + G * (-93.786 * kInv255) + B * (-18.214 * kInv255) + 128.0 * k);
}

}  // namespace

void RestoreBayer8(const u8* src, u8* dst, int width, int height) { Restore<u8>(src, dst, width, height, 255); }
void RestoreBayer16(const u16* src, u16* dst, int width, int height) { Restore<u16>(src, dst, width, height, 4095); }

void RgbToYCbCr8(int r, int g, int b, u8 out[3]) { YCbCrOf<u8>(r, g, b, 255, out); }
void RgbToYCbCr16(int r, int g, int b, u8 bitDepth, u16 out[3]) {
  // Capping at 16 keeps the shift below from going negative.
  const int bd = bitDepth > 16 ? 16 : bitDepth;
  YCbCrOf<u16>(r, g, b, 65535 >> (16 - bd), out);
}

}  // namespace quilmar::kernels
