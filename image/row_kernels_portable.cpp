// The row kernels of the portable code path (the baseline instruction set).
#define K_ISA portable
#define K_VBYTES 16
#include "image/row_kernels_impl.h"

namespace kimage::rows::detail {
extern const Table kPortableTable;
const Table kPortableTable = portable::kTable;
}  // namespace kimage::rows::detail
