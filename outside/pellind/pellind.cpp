#include "outside/pellind/pellind.h"

#include <atomic>

namespace {
std::atomic<std::uint32_t> g_flags{0};
}

PELLIND_API std::uint32_t Pellind_PriFlag(std::uint32_t value, std::uint32_t mask) {
  std::uint32_t old = g_flags.load();
  while (!g_flags.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
  return old;
}
