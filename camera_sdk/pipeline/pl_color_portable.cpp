// Colour-matrix rows on the baseline instruction set, and the choice of path.
#define PL_ROWS_NAMESPACE portable
#include "camera_sdk/pipeline/pl_color_rows.h"
#include "camera_sdk/pipeline/pl_internal.h"

namespace zorvik {

namespace avx2 {
// Defined where the processor path is compiled; false when that build has none.
bool ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone);
bool ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone);
}  // namespace avx2

namespace {

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

void PL_ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone) {
  if (HasAvx2() && avx2::ColorMatrixRows(ctx, width, rows, image, tone)) return;
  portable::MatrixDispatch(ctx, width, rows, image, tone);
}
void PL_ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone) {
  if (HasAvx2() && avx2::ColorMatrixRows(ctx, width, rows, image, tone)) return;
  portable::MatrixDispatch(ctx, width, rows, image, tone);
}

}  // namespace zorvik
