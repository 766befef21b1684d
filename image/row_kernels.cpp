// Chooses the row kernels' code path once at load.
#include "image/row_kernels.h"

#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kimage::rows {

namespace detail {
extern const Table kPortableTable;
#if defined(__x86_64__)
extern const Table kAvx2Table;
#endif
}  // namespace detail

namespace {

const Table* table_for(Path p) {
  switch (p) {
    case Path::portable: return &detail::kPortableTable;
    case Path::avx2:
#if defined(__x86_64__)
      return &detail::kAvx2Table;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

bool cpu_has(Path p) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return p == Path::portable || __builtin_cpu_supports("avx2");
#else
  return p == Path::portable;
#endif
}

Path choose() {
  const char* cap = std::getenv("KESTRANE_IMAGE_KERNELS");
  if (cap && std::strcmp(cap, "portable") == 0) return Path::portable;
  return path_available(Path::avx2) ? Path::avx2 : Path::portable;
}

const Path kChosen = choose();
thread_local const Table* t_override = nullptr;

}  // namespace

bool path_available(Path p) { return cpu_has(p) && table_for(p); }
Path chosen_path() { return kChosen; }
const Table& active() { return t_override ? *t_override : *table_for(kChosen); }

bool use_path_on_this_thread(Path p) {
  if (!path_available(p)) return false;
  t_override = table_for(p);
  return true;
}

const char* path_name(Path p) { return p == Path::avx2 ? "avx2" : "portable"; }

namespace {
// n pixels of blue, green, red bytes into opaque 0xFFRRGGBB words.
void bgr_row_portable(const std::uint8_t* from, std::uint32_t* to, int n) {
  // Blue, green, red read as one little-endian word with the next pixel's blue on top, which the
  // opaque alpha replaces; the last pixel of a row may have no byte after it.
  int x = 0;
  for (; x < n - 1; ++x) {
    std::uint32_t u;
    std::memcpy(&u, from + 3 * x, 4);
    to[x] = u | 0xFF000000u;
  }
  if (x < n)
    to[x] = 0xFF000000u | (std::uint32_t{from[3 * x + 2]} << 16) | (std::uint32_t{from[3 * x + 1]} << 8) | from[3 * x];
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void bgr_row_ssse3(const std::uint8_t* from, std::uint32_t* to, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  // Four pixels from a 16-byte load: the load stays inside the row while six pixels remain.
  for (; x + 6 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
  bgr_row_portable(from + 3 * x, to + x, n - x);
}
#endif

BgrToDisplayFn bgr_to_display_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return &bgr_row_ssse3;
#endif
  return &bgr_row_portable;
}
}  // namespace

const BgrToDisplayFn bgr_to_display = bgr_to_display_fn();

}  // namespace kimage::rows
