// The watermark's BMP reader over any bytes: a bitmap it accepts is exactly its header and rows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/stacking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  kcap::WatermarkError e;
  const std::vector<std::uint8_t> out = kcap::watermark_from_bmp(file, &e);
  if (!out.empty()) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, out.data(), sizeof h);
    if (out.size() != 40 + std::size_t(h.biWidth) * 4 * std::size_t(h.biHeight)) __builtin_trap();
  }
  return 0;
}
