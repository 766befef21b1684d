#include "image/block_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "image/huge_pages.h"

namespace kimage::pool {
namespace {

// Small enough not to matter beside the pictures it serves; blocks under the floor are cheap to
// make and are not kept.
constexpr std::size_t kKeepBlocks = 4;
constexpr std::size_t kKeepBytes = std::size_t{256} << 20;
constexpr std::size_t kKeepFrom = std::size_t{1} << 20;
constexpr std::size_t kAlign = 64;

struct Kept {
  void* block;
  std::size_t capacity;
};

struct Pool {
  Pool() { kept.reserve(kKeepBlocks + 1); }  // give never allocates
  std::mutex mutex;
  std::vector<Kept> kept;
  std::size_t bytes = 0;
};

Pool& the_pool() {
  static Pool* p = new Pool;  // outlives every static that hands blocks back at exit
  return *p;
}

}  // namespace

void* take(std::size_t bytes, std::size_t* capacity) {
  if (bytes == 0) bytes = 1;
  Pool& p = the_pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto best = p.kept.end();
    for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
      if (it->capacity >= bytes && it->capacity / 4 <= bytes && (best == p.kept.end() || it->capacity < best->capacity))
        best = it;
    if (best != p.kept.end()) {
      const Kept k = *best;
      p.kept.erase(best);
      p.bytes -= k.capacity;
      if (capacity) *capacity = k.capacity;
      return k.block;
    }
  }
  // Whole cache lines, as OpenCV aligns its own buffers.
  const std::size_t lines = (bytes + kAlign - 1) / kAlign * kAlign;
  if (lines < bytes) return nullptr;
  void* block = std::aligned_alloc(kAlign, lines);
  if (!block) return nullptr;
  bytes = lines;
  alloc::hint_huge_pages(block, bytes);
  if (capacity) *capacity = bytes;
  return block;
}

void give(void* block, std::size_t capacity) noexcept {
  if (!block) return;
  if (capacity < kKeepFrom || capacity > kKeepBytes) {
    std::free(block);
    return;
  }
  Pool& p = the_pool();
  void* drop[kKeepBlocks + 1] = {};
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.kept.push_back({block, capacity});
    p.bytes += capacity;
    // The smallest go first: a large block serves a smaller picture, not the other way round.
    std::sort(p.kept.begin(), p.kept.end(), [](const Kept& a, const Kept& b) { return a.capacity > b.capacity; });
    while (p.kept.size() > kKeepBlocks || p.bytes > kKeepBytes) {
      drop[dropped++] = p.kept.back().block;
      p.bytes -= p.kept.back().capacity;
      p.kept.pop_back();
    }
  }
  for (std::size_t i = 0; i < dropped; ++i) std::free(drop[i]);
}

void trim() noexcept {
  Pool& p = the_pool();
  std::vector<Kept> all;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    all.swap(p.kept);
    p.bytes = 0;
  }
  for (const Kept& k : all) std::free(k.block);
}

std::size_t kept_bytes() noexcept {
  Pool& p = the_pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.bytes;
}

}  // namespace kimage::pool
