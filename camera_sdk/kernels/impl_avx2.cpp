// The kernels compiled for the avx2 code path (compile options set in CMakeLists.txt).
#if defined(__x86_64__)
#define K_ISA avx2
#define K_SIMD 2  // hand-written vector rows
#include "camera_sdk/kernels/kernel_impl.h"

namespace quilmar::kernels::detail {
extern const KernelTable kAvx2TableData;
const KernelTable kAvx2TableData = avx2::kTable;
}  // namespace quilmar::kernels::detail
#endif
