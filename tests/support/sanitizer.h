// What a test allows for when it runs under AddressSanitizer (the asan preset) or ThreadSanitizer (tsan).
#pragma once

namespace ktest {

#if defined(__SANITIZE_ADDRESS__)
// The address space is no measure of what a process holds there: the sanitizer's allocator keeps
// freed blocks in quarantine and grows a block by copying it. A bound on how much a step holds at
// once is checked without it.
inline constexpr bool kSanitizerAllocator = true;
// Unoptimised and instrumented code, several tests at once: waits for a condition last this many
// times longer before they give up.
inline constexpr int kSlowdown = 5;
#elif defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = false;
// Every memory access checked against every thread's: ten times longer (the tsan preset's factor).
inline constexpr int kSlowdown = 10;
#else
inline constexpr bool kSanitizerAllocator = false;
inline constexpr int kSlowdown = 1;
#endif

}  // namespace ktest
