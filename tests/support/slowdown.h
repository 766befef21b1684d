// How much longer a test's waits for a condition may last on a machine that gives it less than a core
// per runnable task: a loaded machine (other builds and tests beside the suite) or few cores
// (taskset). Waits only ever run out on a failure, so a longer limit costs a passing test nothing.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/sanitizer.h"

namespace ktest {

// Runnable tasks per core this process may use (the one-minute load average over the cores of its
// affinity mask), at least 1; KESTRANE_TEST_SLOWDOWN=<n> sets it instead.
inline double machine_slowdown() {
  if (const char* s = std::getenv("KESTRANE_TEST_SLOWDOWN"); s && *s) return std::max(1.0, std::atof(s));
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  cpu_set_t set;
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) return 1;
  // Past this a wait that has not ended is a fault, not a slow machine.
  constexpr double kMost = 10;
  return std::clamp(load / cores, 1.0, kMost);
}

// The factor a wait's limit is multiplied by: the sanitizers' times the machine's.
inline double slowdown() { return kSlowdown * machine_slowdown(); }

// A wait's limit, scaled.
inline int scaled_ms(int ms) { return static_cast<int>(ms * slowdown()); }
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d) {
  return std::chrono::milliseconds(scaled_ms(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count())));
}

}  // namespace ktest
