// Every loader of the image-file library (BMP, PNG, JPEG, TIFF pages), its metadata pass and the
// layer-blob carriers (PNG chunk, JPEG segment, TIFF tag).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "outside/fennick/fennick.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FennickInfo info{};
  info.layer_blob_length = 1;
  kimage::Dib d = fennick::open_memory(data, size, &info);
  if (d && !kimage::dib_view(&d)) std::abort();
  if (info.layer_blob) {
    volatile std::uint8_t last = static_cast<std::uint8_t*>(info.layer_blob)[info.layer_blob_length - 1];
    (void)last;
    Fennick_Free(info.layer_blob);
  }
  if (fennick::page_count(data, size) > 1) {
    FennickInfo preview{};
    preview.decode_hint = 1;
    kimage::Dib p = fennick::open_page(data, size, 1, &preview);
    if (p && !kimage::dib_view(&p)) std::abort();
  }
  return 0;
}
