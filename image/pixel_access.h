// Small helpers shared by the pixel routines: packed index access and clamping.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace kimage::px {

inline unsigned get_index(const std::uint8_t* row, int x, unsigned bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4u);
    default: return row[x];
  }
}

inline void set_index(std::uint8_t* row, int x, unsigned bits, unsigned v) {
  switch (bits) {
    case 1: {
      const std::uint8_t m = static_cast<std::uint8_t>(0x80u >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~m) | ((v & 1u) ? m : 0));
      break;
    }
    case 4:
      if (x & 1) row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0u) | (v & 0x0Fu));
      else row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0Fu) | ((v & 0x0Fu) << 4));
      break;
    default: row[x] = static_cast<std::uint8_t>(v);
  }
}

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline std::uint8_t clamp255d(double v) {
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v)));
}
inline std::uint8_t clamp255f(float v) {
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v)));
}

// Bytes per pixel of the direct-colour counts (24 and 32); 0 otherwise.
inline int direct_bpp(unsigned bits) { return bits == 24 ? 3 : (bits == 32 ? 4 : 0); }

// Calls f(b, g, r) with references to the colour bytes of every 24- or 32-bit pixel.
template <class F>
void for_each_bgr(const DibView& v, F&& f) {
  const int bpp = direct_bpp(v.bits);
  for (int r = 0; r < v.height; ++r) {
    std::uint8_t* p = v.row(r);
    for (int x = 0; x < v.width; ++x, p += bpp) f(p[0], p[1], p[2]);
  }
}

// Calls f(b, g, r) with references to each colour-table entry's bytes.
template <class F>
void for_each_entry(const DibView& v, F&& f) {
  for (unsigned i = 0; i < v.entries; ++i) f(v.table[i].rgbBlue, v.table[i].rgbGreen, v.table[i].rgbRed);
}

}  // namespace kimage::px
