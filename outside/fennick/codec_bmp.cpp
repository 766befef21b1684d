// BMP of our own, and the pixel description the other encoders share.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/dib_outside.h"
#include "image/pixel_access.h"
#include "outside/fennick/codecs.h"

namespace fennick::detail {

// Reads and writes BMP files and supplies the helpers that codecs share: creating pictures,
// setting density, turning pictures upright and classifying pixels. describe is the centre of the
// encoding side: it fills a Source with a view of the picture and its pixel kind, testing for a
// grey ramp before settling on a palette. bmp_encode runs it, reduces deep pictures to 24 bits and
// describes the result again, then lays out headers, colour table and pixels. The view points into
// the picture it was made from, so that picture must outlive the Source.
bool is_grey_ramp(const kimage::DibView& v) {
  if (v.bits != 8 || v.entries != 256) return false;
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD& q = v.table[i];
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

void fill_grey_table(RGBQUAD* table) {
  for (unsigned i = 0; i < 256; ++i) {
    table[i].rgbBlue = table[i].rgbGreen = table[i].rgbRed = static_cast<BYTE>(i);
    table[i].rgbReserved = 0;
  }
}

bool new_picture(std::uint32_t w, std::uint32_t h, unsigned bits, kimage::Dib& out, std::string& err) {
  // Checked before the casts below, so that sizes which do not fit the signed header fields are
  // meant to stop here.
  if (!picture_ok(w, h, bits)) {
    err = "Image size out of range";
    return false;
  }
  out = kimage::Dib::create(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), bits);
  if (!out) {
    err = "Out of memory";
    return false;
  }
  return true;
}

// Stores density as whole pixels per metre: 300 per inch is 300 / 0.0254, about 11811.02, and
// becomes 11811.
void set_resolution(kimage::Dib& dib, double x, double y, DensityUnit unit) {
  const double per_metre = unit == DensityUnit::inch ? 1 / 0.0254 : 100;
  const double px = x * per_metre, py = y * per_metre;
  // Written as a negated condition so that NaN is refused as well; the header then keeps its
  // former density.
  if (!(px > 0 && py > 0 && px < 0x7FFFFFFF && py < 0x7FFFFFFF) || !dib) return;
  dib.header()->biXPelsPerMeter = static_cast<LONG>(std::lround(px));
  dib.header()->biYPelsPerMeter = static_cast<LONG>(std::lround(py));
}

// Applies an EXIF orientation to the pixels. False means only that the new picture could not be
// created; orientation 1, unknown values and an unreadable picture return true and change nothing.
bool orient_upright(kimage::Dib& dib, int orientation) {
  if (orientation < 2 || orientation > kExifLastOrientation || !dib) return true;
  const auto v = kimage::dib_view(&dib);
  if (!v) return true;
  const bool swap = orientation >= kExifFirstTransposed;
  const int w = v->width, h = v->height;
  const int ow = swap ? h : w, oh = swap ? w : h;
  kimage::Dib out = kimage::Dib::create(ow, oh, v->bits, v->hdr);
  if (!out) return false;
  const auto o = *kimage::dib_view(&out);
  if (v->entries) std::memcpy(o.table, v->table, 4 * std::size_t{std::min(v->entries, o.entries)});
  // The axes trade places, so their densities must too.
  if (swap) std::swap(o.hdr->biXPelsPerMeter, o.hdr->biYPelsPerMeter);
  // Zero marks pixels of 8 bits or fewer, which may share a byte and so are copied by index rather
  // than by bytes.
  const std::size_t bpp = v->bits <= 8 ? 0 : v->bits == 24 ? 3 : v->bits == 32 ? 4 : 6;
  // Rows counted from the top here; the blocks keep theirs bottom-up.
  for (int r = 0; r < oh; ++r) {
    std::uint8_t* d = o.row(oh - 1 - r);
    for (int c = 0; c < ow; ++c) {
      int sr = r, sc = c;
      // Finds the source pixel for each target pixel. For orientation 6 and a 4 by 3 source, the
      // target is 3 by 4 and its top-left pixel comes from row 2, column 0, the source's
      // bottom-left corner.
      switch (orientation) {
        case 2: sc = w - 1 - c; break;
        case 3: sr = h - 1 - r, sc = w - 1 - c; break;
        case 4: sr = h - 1 - r; break;
        case 5: sr = c, sc = r; break;
        case 6: sr = h - 1 - c, sc = r; break;
        case 7: sr = h - 1 - c, sc = w - 1 - r; break;
        default: sr = c, sc = w - 1 - r; break;  // 8
      }
      const std::uint8_t* s = v->row(h - 1 - sr);
      if (bpp) std::memcpy(d + bpp * c, s + bpp * static_cast<std::size_t>(sc), bpp);
      else kimage::px::set_index(d, c, v->bits, kimage::px::get_index(s, sc, v->bits));
    }
  }
  dib = std::move(out);
  return true;
}

namespace {
// The fourth bytes of a 32-bit picture are an alpha (read from a PNG or TIFF that had one) unless
// every one is 255 (opaque: the colours alone say it all) or every one is 0, the unused byte of
// 32-bit BMPs and of pictures made 32-bit without an alpha.
bool carries_alpha(const kimage::DibView& v) {
  // A mixture of 0 and 255 also counts as alpha, so both are tracked and the scan stops once both
  // have been seen.
  bool any_zero = false, any_other = false;
  for (int y = 0; y < v.height; ++y) {
    const std::uint8_t* r = v.row(y);
    for (int x = 0; x < v.width; ++x) {
      const std::uint8_t a = r[4 * x + 3];
      if (a == 0) any_zero = true;
      else if (a != 255) return true;
      else any_other = true;
      if (any_zero && any_other) return true;
    }
  }
  return false;
}
}  // namespace

bool describe(const kimage::Dib& dib, Source& s, std::string& err) {
  const auto v = kimage::dib_view(&dib);
  if (!v) {
    err = "Invalid image";
    return false;
  }
  s.v = *v;
  if (v->deep()) {
    s.kind = PixelKind::Deep;
    // A deep pixel has three samples, so 48 bits give 16 per sample.
    s.deep_bits = v->bits / 3;
  } else if (v->bits == 24) {
    s.kind = PixelKind::Bgr24;
  } else if (v->bits == 32) {
    s.kind = PixelKind::Bgrx32;
    s.alpha = carries_alpha(*v);
  } else if (is_grey_ramp(*v)) {
    s.kind = PixelKind::Grey8;
  } else if (v->bits == 1 || v->bits == 4 || v->bits == 8) {
    s.kind = v->bits == 1 ? PixelKind::Bilevel : PixelKind::Indexed;
  } else {
    err = "Unsupported bit count";
    return false;
  }
  return true;
}

// out is replaced even on failure and is then empty, with the reason in err.
bool bmp_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err) {
  kimage::DibError e = kimage::DibError::none;
  out = kimage::dib_from_bmp_file(data, size, &e);
  if (!out) err = kimage::dib_error_text(e);
  return static_cast<bool>(out);
}

bool bmp_encode(const kimage::Dib& dib, Bytes& out, std::string& err) {
  Source s;
  if (!describe(dib, s, err)) return false;
  kimage::Dib converted;
  if (s.kind == PixelKind::Deep) {
    // BMP has no 16-bit samples that readers agree on.
    converted = kimage::dib_deep_to_24(&dib);
    if (!converted || !describe(converted, s, err)) {
      err = "Out of memory";
      return false;
    }
  }
  const std::size_t table = 4 * static_cast<std::size_t>(s.v.entries);
  const std::size_t pixels = s.v.stride * static_cast<std::size_t>(s.v.height);
  const std::size_t total = 14 + 40 + table + pixels;
  // The file header holds the size in 32 bits.
  if (total > 0xFFFFFFFFu) {
    err = "The image is too large for BMP";
    return false;
  }
  out.assign(total, 0);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfSize = static_cast<DWORD>(total);
  // The pixels follow both headers and the table: with 256 entries that is 14 + 40 + 1024 = 1078.
  fh.bfOffBits = static_cast<DWORD>(14 + 40 + table);
  std::memcpy(out.data(), &fh, 14);
  BITMAPINFOHEADER h = *s.v.hdr;
  // The picture's own header is kept, density included, while height, image size and colour count
  // are set to match what is written here.
  h.biHeight = s.v.height;
  h.biSizeImage = static_cast<DWORD>(pixels);
  h.biClrUsed = s.v.entries;
  std::memcpy(out.data() + 14, &h, 40);
  if (table) std::memcpy(out.data() + 54, s.v.table, table);
  std::memcpy(out.data() + 54 + table, s.v.pixels, pixels);
  return true;
}

}  // namespace fennick::detail
