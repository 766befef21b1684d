// SER files: header checks, frames (with the SDK's demosaic) and the trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_sdk/include/quilmar.h"
#include "files/ser.h"
#include "fuzz/kvq/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_demosaic(&Quilmar_deBayerV2);
  const MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const std::string& path = file.path();
  SerFile ser;
  // Files with frames over 4 MiB are skipped, which bounds the memory and time one input can cost.
  if (OpenSerFile(path, &ser) == 0 && ser.frame_bytes() <= (std::uint64_t{1} << 22)) {
    // A read may be refused with an empty Dib, but one that holds a block must pass dib_view's
    // checks; ~1000000 is -1000001.
    for (std::int32_t which : {0, 1, kSerPrevious, ~std::int32_t{1000000}}) {
      kimage::Dib d = ReadSerFrame(&ser, which);
      if (d && !kimage::dib_view(&d)) std::abort();
    }
    ReadSerTimestamps(ser);
  }
  return 0;
}
