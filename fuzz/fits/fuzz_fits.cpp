// FITS files through the reader: HDU walk, header keywords, pixels, tile-compressed data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_sdk/include/quilmar.h"
#include "files/fits.h"
#include "files/ser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_demosaic(&Quilmar_deBayerV2);
  const int fd = memfd_create("fits", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  kimage::Dib d = ReadFitsImage("/proc/self/fd/" + std::to_string(fd));
  if (d && !kimage::dib_view(&d)) std::abort();
  close(fd);
  return 0;
}
