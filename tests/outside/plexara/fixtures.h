// Small pictures for the library's tests: grey, colour and deep blocks filled by a function.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "image/dib.h"

namespace plexara_test {

using kimage::Dib;

inline Dib grey_dib(int w, int h) {
  Dib d = Dib::create(w, h, 8);
  auto* table = reinterpret_cast<RGBQUAD*>(d.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  return d;
}

// f(x, stored row, channel) gives the sample; channels 0..2 are blue, green, red.
inline Dib filled(int w, int h, unsigned bits, const std::function<int(int, int, int)>& f) {
  Dib d = bits == 8 ? grey_dib(w, h) : Dib::create(w, h, bits);
  auto v = kimage::dib_view(&d);
  for (int r = 0; r < h; ++r) {
    std::uint8_t* row = v->row(r);
    for (int x = 0; x < w; ++x) {
      if (bits == 8) {
        row[x] = static_cast<std::uint8_t>(f(x, r, 0));
      } else if (bits == 24 || bits == 32) {
        const int bpp = static_cast<int>(bits / 8);
        for (int c = 0; c < 3; ++c) row[bpp * x + c] = static_cast<std::uint8_t>(f(x, r, c));
      } else {
        for (int c = 0; c < 3; ++c) {
          const auto s = static_cast<std::uint16_t>(f(x, r, c));
          std::memcpy(row + 6 * x + 2 * c, &s, 2);
        }
      }
    }
  }
  return d;
}

// A textured picture with values spread over the format's range.
inline Dib pattern(int w, int h, unsigned bits) {
  const int max = bits <= 32 ? 255 : (1 << (bits / 3)) - 1;
  return filled(w, h, bits, [=](int x, int r, int c) {
    const double v = 0.5 + 0.35 * std::sin(x * 0.21 + c) * std::cos(r * 0.17) + ((x / 8 + r / 8) % 2 ? 0.1 : -0.1);
    return static_cast<int>(std::lround(v * max));
  });
}

inline bool same_bytes(const Dib& a, const Dib& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

inline std::uint8_t* pixel(Dib& d, int x, int row) { return kimage::dib_view(&d)->row(row) + x * (d.bit_count() / 8); }

}  // namespace plexara_test
