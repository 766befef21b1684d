// Process limits for the span of a test: file size (writes past it fail with EFBIG instead of raising
// SIGXFSZ), address space above what the process uses now, and the umask.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "tests/support/sanitizer.h"

namespace ktest {

class ScopedRlimit {
 public:
  ScopedRlimit(int resource, rlim_t limit) : resource_(resource) {
    getrlimit(resource_, &old_);
    rlimit r = old_;
    r.rlim_cur = limit < old_.rlim_max ? limit : old_.rlim_max;
    ok_ = setrlimit(resource_, &r) == 0;
  }
  ~ScopedRlimit() { setrlimit(resource_, &old_); }
  ScopedRlimit(const ScopedRlimit&) = delete;
  ScopedRlimit& operator=(const ScopedRlimit&) = delete;
  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit old_{};
  bool ok_ = false;
};

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_(std::signal(SIGXFSZ, SIG_IGN)), limit_(RLIMIT_FSIZE, bytes) {}
  ~FileSizeLimit() { std::signal(SIGXFSZ, old_); }
  bool ok() const { return limit_.ok(); }

 private:
  void (*old_)(int);
  ScopedRlimit limit_;
};

// The address space the process has mapped now.
inline std::uint64_t mapped_bytes() {
  std::uint64_t kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb * 1024;
}

// Allocations beyond `headroom` more than is mapped now fail.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t headroom) : limit_(RLIMIT_AS, mapped_bytes() + headroom) {}
  bool ok() const { return limit_.ok(); }

 private:
  ScopedRlimit limit_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace ktest
