// Colour-matrix rows compiled for 256-bit vectors (this file gets -mavx2 on x86-64).
#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"

#if defined(__AVX2__)
#define PL_ROWS_NAMESPACE avx2_rows
#include "camera_sdk/pipeline/pl_color_rows.h"
#endif

namespace zorvik::avx2 {

namespace {
template <typename T>
bool Rows(const PLContextT<T>* ctx, int width, int rows, T* image, bool tone) {
#if defined(__AVX2__)
  avx2_rows::MatrixDispatch(ctx, width, rows, image, tone);
  return true;
#else
  (void)ctx, (void)width, (void)rows, (void)image, (void)tone;
  return false;
#endif
}
}  // namespace

bool ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone) {
  return Rows(ctx, width, rows, image, tone);
}
bool ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone) {
  return Rows(ctx, width, rows, image, tone);
}

}  // namespace zorvik::avx2
