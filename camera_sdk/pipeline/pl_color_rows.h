// The colour-matrix rows of the colour stage, compiled once per code path (the including file names
// the namespace). Integer arithmetic only: every path gives the same samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"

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

}  // namespace zorvik::PL_ROWS_NAMESPACE
