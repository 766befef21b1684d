// Own-format files through the view reader and the thumbnail reader; the bytes are offered as a file
// (the readers take paths) through an anonymous memory file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/kvq.h"
#include "fuzz/kvq/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const std::string& path = file.path();
  KvqReadResult r = ReadKvqFile(path, true);
  if (r.ok() && (!kimage::dib_view(&r.image) || r.blob.size() > kKvqMaxBlob)) std::abort();
  kimage::Dib d = read_dib_file(path);
  if (d && !kimage::dib_view(&d)) std::abort();
  return 0;
}
