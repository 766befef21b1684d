// The colour-matrix rows of the colour stage, compiled once per code path (the including file names
// the namespace). Integer arithmetic only: every path gives the same samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_fused.h"

namespace zorvik::PL_ROWS_NAMESPACE {

// Entry v of table (r, c) is v x coefficient (r, c), so the rows multiply instead of looking up: the
// same 32-bit values, and loops the compiler can vectorise.
template <typename T, int SPP, bool BGR, bool TONE>
void MatrixRows(const PLContextT<T>* ctx, int width, int rows, T* image) {
  constexpr int rp = BGR ? 2 : 0, bp = BGR ? 0 : 2;
  const std::size_t pitch = sizeof(T) == 1 ? quilmar::kernels::RowSamples8(width, SPP)
                                           : quilmar::kernels::RowSamples16(width, SPP);
  const int32_t mx = ctx->maxValue();
  const T* tone = ctx->toneLut.data();
  std::uint32_t k[9];
  for (int i = 0; i < 9; ++i) k[i] = static_cast<std::uint32_t>(ctx->colorCoef[i]);
  auto clamp = [mx](std::uint32_t sum) { return std::min(std::max(static_cast<int32_t>(sum) >> 14, 0), mx); };
  // Pixels go through planar chunks so that the arithmetic runs in vector lanes.
  constexpr int kChunk = 256;
  alignas(32) std::int32_t cr[kChunk], cg[kChunk], cb[kChunk];
  alignas(32) T orr[kChunk], og[kChunk], ob[kChunk];
  for (int y = 0; y < rows; ++y) {
    T* row = image + pitch * y;
    for (int x0 = 0; x0 < width; x0 += kChunk) {
      const int n = std::min(kChunk, width - x0);
      T* p = row + static_cast<std::size_t>(x0) * SPP;
      for (int i = 0; i < n; ++i) {
        cr[i] = p[i * SPP + rp];
        cg[i] = p[i * SPP + 1];
        cb[i] = p[i * SPP + bp];
      }
      for (int i = 0; i < n; ++i) {
        const std::uint32_t R = static_cast<std::uint32_t>(cr[i]), G = static_cast<std::uint32_t>(cg[i]),
                            B = static_cast<std::uint32_t>(cb[i]);
        orr[i] = static_cast<T>(clamp(R * k[0] + G * k[1] + B * k[2]));
        og[i] = static_cast<T>(clamp(R * k[3] + G * k[4] + B * k[5]));
        ob[i] = static_cast<T>(clamp(R * k[6] + G * k[7] + B * k[8]));
      }
      if constexpr (TONE) {
        for (int i = 0; i < n; ++i) {
          orr[i] = tone[orr[i]];
          og[i] = tone[og[i]];
          ob[i] = tone[ob[i]];
        }
      }
      for (int i = 0; i < n; ++i) {
        p[i * SPP + rp] = orr[i];
        p[i * SPP + 1] = og[i];
        p[i * SPP + bp] = ob[i];
      }
    }
  }
}

template <typename T>
void MatrixDispatch(const PLContextT<T>* ctx, int width, int rows, T* image, bool tone) {
  const bool bgr = ctx->ColorBGR != 0;
  if (ctx->bytesPerPixel == 4) {
    if (tone) (bgr ? MatrixRows<T, 4, true, true> : MatrixRows<T, 4, false, true>)(ctx, width, rows, image);
    else (bgr ? MatrixRows<T, 4, true, false> : MatrixRows<T, 4, false, false>)(ctx, width, rows, image);
  } else {
    if (tone) (bgr ? MatrixRows<T, 3, true, true> : MatrixRows<T, 3, false, true>)(ctx, width, rows, image);
    else (bgr ? MatrixRows<T, 3, true, false> : MatrixRows<T, 3, false, false>)(ctx, width, rows, image);
  }
}

// The matrix of a pass on one pixel as in MatrixRows: the clamped values for sample positions 0, 1, 2,
// which index the pass's tables.
template <bool BGR, typename P>
inline void PassMatrix(const P& f, std::uint32_t R, std::uint32_t G, std::uint32_t B, std::int32_t& c0,
                       std::int32_t& c1, std::int32_t& c2) {
  const std::uint32_t* k = f.coef;
  const int32_t mx = f.maxValue;
  auto clamp = [mx](std::uint32_t sum) { return std::min(std::max(static_cast<int32_t>(sum) >> 14, 0), mx); };
  const int32_t r = clamp(R * k[0] + G * k[1] + B * k[2]);
  c1 = clamp(R * k[3] + G * k[4] + B * k[5]);
  const int32_t b = clamp(R * k[6] + G * k[7] + B * k[8]);
  c0 = BGR ? b : r;
  c2 = BGR ? r : b;
}

// The fused colour pass (PLColorPass) on rows of SPP samples: the matrix as in MatrixRows, then one
// table per sample position. The fourth sample of four-sample rows is reduced with the pass's shift
// when O is narrower than T, copied when the rows differ, kept when they are the same.
template <typename T, typename O, int SPP, bool BGR, bool MATRIX>
void PassRowsT(const PLColorPass<T, O>& f, const T* in, std::size_t inPitch, O* out, std::size_t outPitch, int width,
               int rows) {
  constexpr int rp = BGR ? 2 : 0, bp = BGR ? 0 : 2;
  const O* l0 = f.lut[0];
  const O* l1 = f.lut[1];
  const O* l2 = f.lut[2];
  constexpr int kChunk = 256;
  alignas(32) std::int32_t c0[kChunk], c1[kChunk], c2[kChunk];
  for (int y = 0; y < rows; ++y) {
    const T* srow = in + inPitch * y;
    O* drow = out + outPitch * y;
    for (int x0 = 0; x0 < width; x0 += kChunk) {
      const int n = std::min(kChunk, width - x0);
      const T* s = srow + static_cast<std::size_t>(x0) * SPP;
      O* d = drow + static_cast<std::size_t>(x0) * SPP;
      // c0, c1, c2: the values at sample positions 0, 1, 2 that index the tables
      if constexpr (MATRIX) {
        for (int i = 0; i < n; ++i)
          PassMatrix<BGR>(f, s[i * SPP + rp], s[i * SPP + 1], s[i * SPP + bp], c0[i], c1[i], c2[i]);
      } else {
        for (int i = 0; i < n; ++i) {
          c0[i] = s[i * SPP];
          c1[i] = s[i * SPP + 1];
          c2[i] = s[i * SPP + 2];
        }
      }
      if constexpr (SPP == 4) {
        if constexpr (sizeof(O) < sizeof(T)) {
          for (int i = 0; i < n; ++i) {
            const unsigned v = static_cast<unsigned>(s[i * 4 + 3]) >> f.shift;
            d[i * 4 + 3] = static_cast<O>(v > 255 ? 255 : v);
          }
        } else if (static_cast<const void*>(s) != static_cast<const void*>(d)) {
          for (int i = 0; i < n; ++i) d[i * 4 + 3] = static_cast<O>(s[i * 4 + 3]);
        }
      }
      for (int i = 0; i < n; ++i) {
        d[i * SPP] = l0[c0[i]];
        d[i * SPP + 1] = l1[c1[i]];
        d[i * SPP + 2] = l2[c2[i]];
      }
    }
  }
}

template <typename T, typename O>
void PassDispatch(const PLColorPass<T, O>& f, const T* in, std::size_t inPitch, O* out, std::size_t outPitch, int width,
                  int rows) {
  using Fn = void (*)(const PLColorPass<T, O>&, const T*, std::size_t, O*, std::size_t, int, int);
  static constexpr Fn kFns[2][2][2] = {{{PassRowsT<T, O, 3, false, false>, PassRowsT<T, O, 3, false, true>},
                                        {PassRowsT<T, O, 3, true, false>, PassRowsT<T, O, 3, true, true>}},
                                       {{PassRowsT<T, O, 4, false, false>, PassRowsT<T, O, 4, false, true>},
                                        {PassRowsT<T, O, 4, true, false>, PassRowsT<T, O, 4, true, true>}}};
  kFns[f.spp == 4][f.bgr][f.matrix](f, in, inPitch, out, outPitch, width, rows);
}

// The pass on rows of three planes (ps samples each, planes k at k x ps of the row) into pixels of
// three samples: the same steps as PassRowsT.
template <typename T, typename O, bool BGR, bool MATRIX>
void PassPlanesT(const PLColorPass<T, O>& f, const T* planes, std::size_t ps, O* out, std::size_t outPitch, int width,
                 int rows) {
  constexpr int rp = BGR ? 2 : 0, bp = BGR ? 0 : 2;
  const O* l0 = f.lut[0];
  const O* l1 = f.lut[1];
  const O* l2 = f.lut[2];
  for (int y = 0; y < rows; ++y) {
    const T* p[3] = {planes + 3 * ps * y, planes + 3 * ps * y + ps, planes + 3 * ps * y + 2 * ps};
    O* d = out + outPitch * y;
    for (int i = 0; i < width; ++i) {
      std::int32_t c0 = p[0][i], c1 = p[1][i], c2 = p[2][i];
      if constexpr (MATRIX) PassMatrix<BGR>(f, p[rp][i], p[1][i], p[bp][i], c0, c1, c2);
      d[3 * i] = l0[c0];
      d[3 * i + 1] = l1[c1];
      d[3 * i + 2] = l2[c2];
    }
  }
}

template <typename T, typename O>
void PlanesDispatch(const PLColorPass<T, O>& f, const T* planes, std::size_t ps, O* out, std::size_t outPitch,
                    int width, int rows) {
  using Fn = void (*)(const PLColorPass<T, O>&, const T*, std::size_t, O*, std::size_t, int, int);
  static constexpr Fn kFns[2][2] = {{PassPlanesT<T, O, false, false>, PassPlanesT<T, O, false, true>},
                                    {PassPlanesT<T, O, true, false>, PassPlanesT<T, O, true, true>}};
  kFns[f.bgr][f.matrix](f, planes, ps, out, outPitch, width, rows);
}

}  // namespace zorvik::PL_ROWS_NAMESPACE
