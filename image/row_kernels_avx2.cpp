// The row kernels of the AVX2 code path (compile options set in CMakeLists.txt).
#if defined(__x86_64__)
#define K_ISA avx2
#define K_VBYTES 32
#include "image/row_kernels_impl.h"

namespace kimage::rows::detail {
extern const Table kAvx2Table;
const Table kAvx2Table = avx2::kTable;
}  // namespace kimage::rows::detail
#endif
