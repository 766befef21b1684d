// Outside bitmaps (packed DIBs and BMP files) through the validator; whatever it accepts must be
// a valid Dib that the pixel routines can work on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/dib.h"
#include "image/dib_outside.h"
#include "image/geometry.h"
#include "image/tone.h"

namespace {

void check(kimage::Dib& d) {
  if (d.empty()) return;
  auto v = kimage::dib_view(&d);
  if (!v || v->hdr->biSize != 40 || v->hdr->biCompression != BI_RGB) std::abort();
  if (v->indexed() && v->entries != (1u << v->bits)) std::abort();
  if (d.width() > 512 || d.height() > 512) return;  // keep each input quick
  kimage::Dib wide = kimage::dib_to_24(&d);
  kimage::dib_invert(&d);
  kimage::dib_flip_horizontal(&d);
  kimage::dib_rotate_90(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kimage::DibError err;
  kimage::Dib a = kimage::dib_from_outside(data, size, &err);
  check(a);
  kimage::Dib b = kimage::dib_from_bmp_file(data, size, &err);
  check(b);
  kimage::Dib c = kimage::dib_from_clipboard_bitmap(data, size, &err);
  if (c && c.bit_count() != 24) std::abort();
  check(c);
  return 0;
}
