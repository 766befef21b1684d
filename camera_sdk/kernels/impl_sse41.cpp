// The kernels compiled for the sse41 code path (compile options set in CMakeLists.txt).
#if defined(__x86_64__)
#define K_ISA sse41
#define K_SIMD 1  // hand-written vector rows
#include "camera_sdk/kernels/kernel_impl.h"

namespace quilmar::kernels::detail {
extern const KernelTable kSse41TableData;
const KernelTable kSse41TableData = sse41::kTable;
}  // namespace quilmar::kernels::detail
#endif
