// Large pixel blocks kept for reuse. A fresh block's pages fault and are zeroed by the kernel on
// first touch, which costs several times the pixel work of a copy or a conversion into it; a
// picture rebuilt again and again at a similar size (a view's scaled cache at each zoom step)
// takes the block the last one gave back.
#pragma once

#include <cstddef>

namespace kimage::pool {

// A block of at least `bytes` on a 64-byte boundary (free() frees it), not zeroed, from the pool
// when a kept one fits (up to four times as large), else fresh with the huge-page hint. *capacity
// gets its size. Null when memory runs out.
void* take(std::size_t bytes, std::size_t* capacity);
// Hands a block from take back; the pool keeps a few (the largest under its limit) and frees the
// rest. Null is ignored.
void give(void* block, std::size_t capacity) noexcept;
// Frees every kept block.
void trim() noexcept;
// Bytes kept now.
std::size_t kept_bytes() noexcept;

}  // namespace kimage::pool
