// Small builders and pixel accessors for the image tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "image/dib.h"
#include "image/pixel_access.h"

namespace ktest {

using kimage::Dib;
using kimage::DibView;

// A block of that size and depth; 8-bit ones get a grey ramp, 1-bit black and white.
inline Dib make(int w, int h, unsigned bits) {
  Dib d = Dib::create(w, h, bits);
  // The view is dereferenced without a check, so the size and depth must be ones that dib_view
  // accepts.
  DibView v = *kimage::dib_view(&d);
  for (unsigned i = 0; i < v.entries; ++i) {
    // Spreads the entries evenly over 0..255: two give 0 and 255, sixteen go in steps of 17 (entry
    // 2 is 34), and with 256 the grey equals the index.
    const BYTE g = static_cast<BYTE>(v.entries == 2 ? i * 255 : (v.entries == 16 ? i * 17 : i));
    v.table[i] = RGBQUAD{g, g, g, 0};
  }
  return d;
}

// Accessors take a new view on each call, so they follow an operation that changed the picture's
// size or block.
inline DibView view(Dib& d) { return *kimage::dib_view(&d); }

// 8-bit (or 1/4-bit index) access by stored row.
inline unsigned idx(Dib& d, int x, int r) {
  DibView v = view(d);
  return kimage::px::get_index(v.row(r), x, v.bits);
}
inline void set_idx(Dib& d, int x, int r, unsigned val) {
  DibView v = view(d);
  kimage::px::set_index(v.row(r), x, v.bits, val);
}

struct Bgr {
  int b, g, r;
  friend bool operator==(const Bgr&, const Bgr&) = default;
};
inline Bgr bgr(Dib& d, int x, int r) {
  DibView v = view(d);
  // The step is 3 bytes at 24 bits and 4 at 32, where the fourth byte is left out of the result.
  const std::uint8_t* p = v.row(r) + (v.bits / 8) * x;
  return {p[0], p[1], p[2]};
}
inline void set_bgr(Dib& d, int x, int r, Bgr c) {
  DibView v = view(d);
  std::uint8_t* p = v.row(r) + (v.bits / 8) * x;
  p[0] = static_cast<std::uint8_t>(c.b);
  p[1] = static_cast<std::uint8_t>(c.g);
  p[2] = static_cast<std::uint8_t>(c.r);
}
inline void fill(Dib& d, Bgr c) {
  DibView v = view(d);
  for (int r = 0; r < v.height; ++r)
    for (int x = 0; x < v.width; ++x) set_bgr(d, x, r, c);
}
inline void fill8(Dib& d, int value) {
  DibView v = view(d);
  // One byte per pixel is written, so this suits 8-bit pictures only; padding after the width
  // keeps its value.
  for (int r = 0; r < v.height; ++r) std::memset(v.row(r), value, static_cast<std::size_t>(v.width));
}
// 8-bit rows given bottom (stored row 0) first.
inline Dib grey(std::initializer_list<std::initializer_list<int>> rows) {
  // The first row sets the width, so there must be at least one row and none may be longer than
  // it.
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows.begin()->size());
  Dib d = make(w, h, 8);
  int r = 0;
  for (auto& row : rows) {
    int x = 0;
    for (int val : row) set_idx(d, x++, r, static_cast<unsigned>(val));
    ++r;
  }
  return d;
}
inline std::vector<std::uint8_t> bytes(const Dib& d) { return {d.data(), d.data() + d.size()}; }
// Deterministic noise.
inline std::uint32_t lcg(std::uint32_t& s) { return s = s * 1664525u + 1013904223u; }
// The seed is a copy, so equal seeds give equal bytes. Padding gets noise too, while header and
// table stay as they were. The top byte is used because the low bits of such a generator repeat
// after short periods.
inline void noise(Dib& d, std::uint32_t seed) {
  DibView v = view(d);
  for (int r = 0; r < v.height; ++r)
    for (std::size_t k = 0; k < v.stride; ++k) v.row(r)[k] = static_cast<std::uint8_t>(lcg(seed) >> 24);
}

}  // namespace ktest
