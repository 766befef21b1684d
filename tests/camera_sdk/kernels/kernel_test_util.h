// Frames and helpers shared by the kernel tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "camera_sdk/kernels/kernels.h"

namespace ktest {

using quilmar::kernels::u16;
using quilmar::kernels::u8;

template <class T>
std::vector<T> RandomFrame(int w, int h, int maxValue, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, maxValue);
  std::vector<T> v(static_cast<std::size_t>(w) * h);
  for (auto& s : v) s = static_cast<T>(d(rng));
  return v;
}

// Mosaic of one colour per Bayer site: r, g, b by the pattern's cell (row-major colours).
template <class T>
std::vector<T> FlatMosaic(int w, int h, int pattern, int r, int g, int b) {
  static const int cell[4][2][2] = {{{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}};
  std::vector<T> v(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = cell[pattern][y & 1][x & 1];
      v[static_cast<std::size_t>(y) * w + x] = static_cast<T>(c == 0 ? b : (c == 1 ? g : r));
    }
  return v;
}

// Output image of the demosaic, filled with a sentinel so untouched samples show.
template <class T>
std::vector<T> OutputImage(int w, int h, int spp, T sentinel) {
  const std::size_t row = sizeof(T) == 1 ? quilmar::kernels::RowSamples8(w, spp)
                                         : quilmar::kernels::RowSamples16(w, spp);
  return std::vector<T>(row * h, sentinel);
}

template <class T>
std::size_t RowOf(int w, int spp) {
  return sizeof(T) == 1 ? quilmar::kernels::RowSamples8(w, spp) : quilmar::kernels::RowSamples16(w, spp);
}

// Sample of image pixel (x, y), channel c, through the flip mapping.
template <class T>
T At(const std::vector<T>& img, int w, int h, int spp, int flip, int x, int y, int c) {
  const int row = flip ? y : h - 1 - y;
  return img[RowOf<T>(w, spp) * row + static_cast<std::size_t>(x) * spp + c];
}

inline std::vector<quilmar::kernels::KernelPath> VectorPaths() {
  using quilmar::kernels::KernelPath;
  std::vector<KernelPath> v;
  for (KernelPath p : {KernelPath::Sse41, KernelPath::Avx2})
    if (quilmar::kernels::KernelPathAvailable(p)) v.push_back(p);
  return v;
}

}  // namespace ktest
