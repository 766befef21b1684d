// Process-wide state of the SDK: the private flag word that gates the traces, the processor features
// read at load, and the trace line writer.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorvik {

inline constexpr std::uint32_t kTraceErrors = 0x100;
inline constexpr std::uint32_t kTraceCalls = 0x200;

std::uint32_t private_flag();
void put_private_flag(std::uint32_t value, std::uint32_t mask);
inline bool trace_calls() { return (private_flag() & kTraceCalls) != 0; }
inline bool trace_errors() { return (private_flag() & (kTraceErrors | kTraceCalls)) != 0; }

// One trace line "#:" + text + "\n" on the debug output (stderr here), at most 1024 bytes in all.
void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define ZTRACE_CALL(...)                                            \
  do {                                                              \
    if (::zorvik::trace_calls()) ::zorvik::trace_line(__VA_ARGS__); \
  } while (0)
#define ZTRACE_ERROR(...)                                            \
  do {                                                               \
    if (::zorvik::trace_errors()) ::zorvik::trace_line(__VA_ARGS__); \
  } while (0)

struct ProcessInfo {
  bool avx2 = false;
  bool sse41 = false;
  std::uint32_t processors = 1;
  std::uint32_t keep_awake_threads = 0;
};
const ProcessInfo& process_info();

// Milliseconds of a monotonic clock (the tick count).
std::uint32_t tick_count();
void sleep_ms(std::uint32_t ms);

}  // namespace zorvik
