// FITS files through the reader: HDU walk, header keywords, pixels, tile-compressed data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_sdk/include/quilmar.h"
#include "files/fits.h"
#include "files/ser.h"
#include "fuzz/kvq/memory_file.h"

// CFITSIO sizes some tables from the header and relies on calloc failing for absurd sizes.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_demosaic(&Quilmar_deBayerV2);
  const MemoryFile file(data, size);
  if (!file.ok()) return 0;
  kimage::Dib d = ReadFitsImage(file.path());
  if (d && !kimage::dib_view(&d)) std::abort();
  return 0;
}
