// Colour-matrix rows and the fused colour pass on the baseline instruction set, and the choice of path.
#define PL_ROWS_NAMESPACE portable
#include "camera_sdk/pipeline/pl_color_rows.h"
#include "camera_sdk/pipeline/pl_fused.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

namespace avx2 {
// Defined where the processor path is compiled; false when that build has none.
bool ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone);
bool ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone);
bool ColorPassRows(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* in, std::size_t inPitch,
                   std::uint8_t* out, std::size_t outPitch, int width, int rows);
bool ColorPassRows(const PLColorPass<std::uint16_t, std::uint16_t>& f, const std::uint16_t* in, std::size_t inPitch,
                   std::uint16_t* out, std::size_t outPitch, int width, int rows);
bool ColorPassRows(const PLColorPass<std::uint16_t, std::uint8_t>& f, const std::uint16_t* in, std::size_t inPitch,
                   std::uint8_t* out, std::size_t outPitch, int width, int rows);
bool ColorPassPlanes(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* planes, std::size_t ps,
                     std::uint8_t* out, std::size_t outPitch, int width, int rows);
bool ColorPassPlanes(const PLColorPass<std::uint16_t, std::uint8_t>& f, const std::uint16_t* planes, std::size_t ps,
                     std::uint8_t* out, std::size_t outPitch, int width, int rows);
bool LutBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables, int period);
// The result is the number of leading samples already handled, not a success flag, and the caller
// carries on from there. It has to be even, because the caller starts again with the even table;
// an odd count would swap the two tables for the rest of the row.
int LutPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint16_t* even,
               const std::uint16_t* odd);
int GainPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint64_t gain[2], std::uint16_t mx);
int GainPairs8(const std::uint8_t* in, std::uint8_t* out, int width, const std::uint64_t gain[2], std::uint8_t mx);
}  // namespace avx2

namespace {

// The rows follow the kernels' path of the calling thread (QUILMAR_KERNELS, ScopedKernelPath).
bool HasAvx2() { return quilmar::kernels::ThreadKernelPath() == quilmar::kernels::KernelPath::Avx2; }

}  // namespace

// The matrix works in place, so a false from the avx2 call has to mean that no sample was changed.
// MatrixDispatch then starts at the first row, and a row already converted would go through the
// matrix twice.
void PL_ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone) {
  if (HasAvx2() && avx2::ColorMatrixRows(ctx, width, rows, image, tone)) return;
  portable::MatrixDispatch(ctx, width, rows, image, tone);
}
void PL_ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone) {
  if (HasAvx2() && avx2::ColorMatrixRows(ctx, width, rows, image, tone)) return;
  portable::MatrixDispatch(ctx, width, rows, image, tone);
}

void PL_LutPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint16_t* even,
                   const std::uint16_t* odd) {
  int x = HasAvx2() ? avx2::LutPairs16(in, out, width, even, odd) : 0;
  // On the portable path this loop starts at 0 and does the whole row; after the vector call it
  // finishes the rest. With width 7 and x at 4 it handles samples 4 and 5.
  for (; x + 1 < width; x += 2) {
    out[x] = even[in[x]];
    out[x + 1] = odd[in[x + 1]];
  }
  // An odd width leaves one sample over, at an even position, hence the even table.
  if (x < width) out[x] = even[in[x]];
}

// The vector path multiplies by gain and caps at mx, while the remaining samples are looked up.
// The gains and the two tables must therefore describe the same mapping, or the row would change
// its values at position x.
void PL_GainPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint64_t gain[2],
                    std::uint16_t mx, const std::uint16_t* even, const std::uint16_t* odd) {
  const int x = HasAvx2() ? avx2::GainPairs16(in, out, width, gain, mx) : 0;
  // Both pointers move on by x and the width shrinks with them, so the lookup sees the tail as a
  // row of its own that begins at an even position.
  PL_LutPairs16(in + x, out + x, width - x, even, odd);
}

void PL_GainPairs8(const std::uint8_t* in, std::uint8_t* out, int width, const std::uint64_t gain[2], std::uint8_t mx,
                   const std::uint8_t* even, const std::uint8_t* odd) {
  const int x = HasAvx2() ? avx2::GainPairs8(in, out, width, gain, mx) : 0;
  // With a period of 2, PL_LutBytes takes even for the first sample it is given and odd for the
  // next, which fits the row as long as x is even.
  const std::uint8_t* pair[2] = {even, odd};
  PL_LutBytes(in + x, out + x, static_cast<std::size_t>(width - x), pair, 2);
}

// Sample i goes through tables[i % period], written without a division per sample. The period must
// be at least 1, since a step of 0 would never advance the first loop.
void PL_LutBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables,
                 int period) {
  if (HasAvx2() && avx2::LutBytes(in, out, n, tables, period)) return;
  const std::size_t step = static_cast<std::size_t>(period);
  std::size_t i = 0;
  for (; i + step <= n; i += step)
    for (std::size_t p = 0; p < step; ++p) out[i + p] = tables[p][in[i + p]];
  // Fewer than period samples are left and i is a multiple of the period, so p starts at table 0
  // again. With n = 8 and period 3 the loop above ends at i = 6, and samples 6 and 7 use tables 0
  // and 1.
  for (std::size_t p = 0; i < n; ++i, ++p) out[i] = tables[p][in[i]];
}

// Each expansion defines one overload. An empty area returns before either path is tried, so the
// row code can count on at least one pixel.
#define PL_PASS_ENTRY(T, O)                                                                                         \
  void PL_ColorPassRows(const PLColorPass<T, O>& f, const T* in, std::size_t inPitch, O* out, std::size_t outPitch, \
                        int width, int rows) {                                                                      \
    if (width < 1 || rows < 1) return;                                                                              \
    if (HasAvx2() && avx2::ColorPassRows(f, in, inPitch, out, outPitch, width, rows)) return;                       \
    portable::PassDispatch(f, in, inPitch, out, outPitch, width, rows);                                             \
  }
PL_PASS_ENTRY(std::uint8_t, std::uint8_t)
PL_PASS_ENTRY(std::uint16_t, std::uint16_t)
PL_PASS_ENTRY(std::uint16_t, std::uint8_t)
#undef PL_PASS_ENTRY

#define PL_PLANES_ENTRY(T)                                                                                           \
  void PL_ColorPassPlanes(const PLColorPass<T, std::uint8_t>& f, const T* planes, std::size_t ps, std::uint8_t* out, \
                          std::size_t outPitch, int width, int rows) {                                               \
    if (width < 1 || rows < 1) return;                                                                               \
    if (HasAvx2() && avx2::ColorPassPlanes(f, planes, ps, out, outPitch, width, rows)) return;                       \
    portable::PlanesDispatch(f, planes, ps, out, outPitch, width, rows);                                             \
  }
PL_PLANES_ENTRY(std::uint8_t)
PL_PLANES_ENTRY(std::uint16_t)
#undef PL_PLANES_ENTRY

}  // namespace zorvik
