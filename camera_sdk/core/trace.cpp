/*
 * Keeps the private flag word and the processor facts, and provides trace output and time helpers.
 * The trace macros test the flag word before calling trace_line, which itself writes
 * unconditionally to stderr. The processor facts are read once, normally by the load-time
 * constructor at the end.
 */
#include "camera_sdk/core/trace.h"

#include <cpuid.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace zorvik {

namespace {

std::atomic<std::uint32_t> g_flag{0};

ProcessInfo read_process_info() {
  ProcessInfo p;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  const unsigned top = __get_cpuid_max(0, nullptr);
  if (top >= 1 && __get_cpuid(1, &a, &b, &c, &d)) p.sse41 = (c >> 19) & 1;
  // Leaf 7 is queried only if the processor reports it, as an unsupported leaf gives no meaningful
  // AVX2 bit.
  if (top >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    p.avx2 = (b >> 5) & 1;
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  p.processors = n > 0 ? static_cast<std::uint32_t>(n) : 1;
  // A quarter of the processors, rounded down and capped at 4: 8 give 2, 3 give 0, 64 give 4.
  p.keep_awake_threads = p.processors >= 20 ? 4 : p.processors / 4;
  return p;
}

}  // namespace

std::uint32_t private_flag() { return g_flag.load(std::memory_order_relaxed); }

void put_private_flag(std::uint32_t value, std::uint32_t mask) {
  g_flag.store(value | (g_flag.load(std::memory_order_relaxed) & ~mask), std::memory_order_relaxed);
}

void trace_line(const char* format, ...) {
  char line[1024];
  line[0] = '#';
  line[1] = ':';
  va_list ap;
  va_start(ap, format);
  // Room for the prefix, the newline and the terminator: 1020 characters of text at most.
  const int n = std::vsnprintf(line + 2, sizeof line - 3, format, ap);
  va_end(ap);
  // vsnprintf returns the untruncated length, so it is clamped: for 3000 characters, len is 1022,
  // the newline takes index 1022 and the terminator 1023.
  std::size_t len = 2 + (n < 0 ? 0 : (static_cast<std::size_t>(n) > sizeof line - 4 ? sizeof line - 4 : n));
  line[len++] = '\n';
  line[len] = 0;
  std::fwrite(line, 1, len, stderr);
}

const ProcessInfo& process_info() {
  // Read at library load, before any export runs.
  static const ProcessInfo info = read_process_info();
  return info;
}

std::uint32_t tick_count() {
  using namespace std::chrono;
  // Wraps after about 49.7 days; unsigned differences stay correct across one wrap.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
[[gnu::constructor]] void library_attach() { (void)process_info(); }
}  // namespace

}  // namespace zorvik
