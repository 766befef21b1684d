// The kernels compiled for the portable code path (compile options set in CMakeLists.txt).
#if 1
#define K_ISA portable
#include "camera_sdk/kernels/kernel_impl.h"

namespace quilmar::kernels::detail {
extern const KernelTable kPortableTableData;
const KernelTable kPortableTableData = portable::kTable;
}  // namespace quilmar::kernels::detail
#endif
