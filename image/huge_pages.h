// Huge pages for large fresh blocks, whose 4 KiB page faults on first touch can cost more than the
// pixel work done on them.
#pragma once

#include <cstddef>

namespace kimage::alloc {

// Asks for huge pages over the aligned middle of a block of 8 MiB or more (a hint only; smaller
// blocks are left alone).
void hint_huge_pages(void* block, std::size_t bytes);

}  // namespace kimage::alloc
