// Own-format files through the view reader and the thumbnail reader; the bytes are offered as a file
// (the readers take paths) through an anonymous memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/kvq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("kvq", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  KvqReadResult r = ReadKvqFile(path, true);
  if (r.ok() && (!kimage::dib_view(&r.image) || r.blob.size() > kKvqMaxBlob)) std::abort();
  kimage::Dib d = read_dib_file(path);
  if (d && !kimage::dib_view(&d)) std::abort();
  close(fd);
  return 0;
}
