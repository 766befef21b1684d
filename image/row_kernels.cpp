// Chooses the row kernels' code path once at load.
#include "image/row_kernels.h"

#include <cstdlib>
#include <cstring>

namespace kimage::rows {

namespace detail {
extern const Table kPortableTable;
#if defined(__x86_64__)
extern const Table kAvx2Table;
#endif
}  // namespace detail

namespace {

// A null result marks a path this build does not contain; path_available turns it into false.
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
  // kChosen is set while the program loads, so the processor data is initialised explicitly before
  // it is queried.
  __builtin_cpu_init();
  return p == Path::portable || __builtin_cpu_supports("avx2");
#else
  return p == Path::portable;
#endif
}

// Only the exact value "portable" caps the choice; any other setting leaves it to the processor.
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
// The dereference holds because choose returns either portable or a path whose table was found to
// be non-null.
const Table& active() { return t_override ? *t_override : *table_for(kChosen); }

bool use_path_on_this_thread(Path p) {
  if (!path_available(p)) return false;
  t_override = table_for(p);
  return true;
}

const char* path_name(Path p) { return p == Path::avx2 ? "avx2" : "portable"; }

}  // namespace kimage::rows
