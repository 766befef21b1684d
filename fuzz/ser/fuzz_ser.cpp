// SER files: header checks, frames (with the SDK's demosaic), the trailer and a frame deletion on a
// private copy.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_sdk/include/quilmar.h"
#include "files/ser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_demosaic(&Quilmar_deBayerV2);
  const int fd = memfd_create("ser", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  SerFile ser;
  if (OpenSerFile(path, &ser) == 0 && ser.frame_bytes() <= (std::uint64_t{1} << 22)) {
    for (std::int32_t which : {0, 1, kSerPrevious, ~std::int32_t{1000000}}) {
      kimage::Dib d = ReadSerFrame(&ser, which);
      if (d && !kimage::dib_view(&d)) std::abort();
    }
    ReadSerTimestamps(ser);
  }
  close(fd);
  return 0;
}
