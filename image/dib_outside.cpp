/*
 * Turns bitmap bytes from outside into a normalised Dib. dib_from_outside reads the header, works
 * out where masks, table and pixels lie, checks these against the byte count, and only then
 * allocates and converts. The uncompressed pixel loops test no source bounds themselves and depend
 * on those earlier checks, while decode_rle tests its stream as it goes. dib_from_bmp_file strips
 * the file header and delegates to dib_from_outside; dib_from_clipboard_bitmap does the same
 * without a file header and then widens the result through dib_to_24.
 */
#include "image/dib_outside.h"

#include <bit>
#include <cstring>
#include <limits>

#include "image/pixel_access.h"

namespace kimage {

const char* dib_error_text(DibError e) {
  switch (e) {
    case DibError::none: return "no error";
    case DibError::empty: return "the bitmap is empty";
    case DibError::truncated: return "the bitmap is shorter than its header says";
    case DibError::bad_header_size: return "the bitmap header has an unknown size";
    case DibError::bad_dimensions: return "the bitmap has no valid width or height";
    case DibError::bad_planes: return "the bitmap has more than one plane";
    case DibError::bad_bit_count: return "the bitmap's bit count is not supported";
    case DibError::unsupported_compression: return "the bitmap's compression is not supported";
    case DibError::bad_pixel_offset: return "the bitmap's pixel offset lies inside its header";
    case DibError::bad_rle: return "the bitmap's run-length data is damaged";
    case DibError::too_large: return "the bitmap is too large";
    case DibError::out_of_memory: return "not enough memory for the bitmap";
  }
  return "unknown error";
}

namespace {

constexpr DWORD BI_ALPHABITFIELDS = 6;

// Built byte by byte, so the address needs no alignment and the host's byte order does not matter.
// The caller must already know that four bytes are there.
std::uint32_t rd32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

Dib fail(DibError* err, DibError e) {
  if (err) *err = e;
  return {};
}

// One colour field of a masked pixel. For the green mask 0x03E0 shift is 5 and max is 31. A zero
// mask keeps max at 0, because shifting a 32-bit value by the 32 that countr_zero gives would be
// undefined.
struct Mask {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;
  explicit Mask(std::uint32_t m) : mask(m) {
    if (m) {
      shift = static_cast<unsigned>(std::countr_zero(m));
      max = m >> shift;
    }
  }
  // Scales the field to 0..255 with rounding: 16 of 31 gives (4080 + 15) / 31 = 132, and 31 of 31
  // gives 255. The sum is done in 64 bits because a field may be up to 32 bits wide.
  std::uint8_t apply(std::uint32_t px) const {
    if (!max) return 0;
    const std::uint64_t v = (px & mask) >> shift;
    const std::uint64_t o = (v * 255 + max / 2) / max;
    return static_cast<std::uint8_t>(o > 255 ? 255 : o);
  }
};

// Run-length pixels into the rows of `out`; pixels that fall outside the picture are dropped.
bool decode_rle(const std::uint8_t* d, std::size_t n, const DibView& out, bool four) {
  std::size_t pos = 0;
  int x = 0, y = 0;
  // x advances even when the pixel is dropped, so a run that crosses the edge still leaves the
  // position where the stream expects it.
  auto put = [&](unsigned v) {
    if (x >= 0 && x < out.width && y < out.height) px::set_index(out.row(y), x, out.bits, v);
    ++x;
  };
  // A stream that stops without an end-of-bitmap code is accepted; pixels it never reached keep
  // the zero they were created with.
  while (pos + 1 < n && y < out.height) {
    const unsigned count = d[pos], code = d[pos + 1];
    pos += 2;
    if (count > 0) {
      // A 4-bit run alternates the two halves of its code byte, high half first: count 5 with code
      // 0x12 sets 1, 2, 1, 2, 1.
      for (unsigned i = 0; i < count; ++i) put(four ? ((i & 1) ? (code & 0x0F) : (code >> 4)) : code);
      continue;
    }
    if (code == 0) {
      x = 0;
      ++y;
    } else if (code == 1) {
      return true;
    } else if (code == 2) {
      if (pos + 2 > n) return false;
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
    } else {
      // Four-bit pixels are packed two to a byte, so 5 pixels take 3 bytes. The bounds test leaves
      // out the padding byte: a stream that ends just before it still decodes, and the loop
      // condition then stops.
      const std::size_t bytes = four ? (code + 1) / 2 : code;
      if (pos + bytes > n) return false;
      for (unsigned i = 0; i < code; ++i) {
        const std::uint8_t b = d[pos + (four ? i / 2 : i)];
        put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
      }
      // Absolute runs are padded to an even number of bytes; without this step the next code pair
      // would be read one byte off.
      pos += bytes + (bytes & 1);
    }
  }
  return true;
}

// The most pixels the run-length stream can set: a run its count, an absolute run its length and any
// other code (end of line, delta, end of bitmap) as much as the longest run, 255. A picture larger than
// that is a forged size: a few hundred bytes would otherwise cost gigabytes before anything is decoded.
std::uint64_t rle_capacity(const std::uint8_t* d, std::size_t n, bool four) {
  constexpr std::uint64_t kLongestRun = 255;
  std::uint64_t pixels = 0;
  std::size_t pos = 0;
  // Steps over the codes with the same lengths as decode_rle, so a change to the parsing in one
  // needs the same change in the other. Unlike the decoder it knows no picture height and goes on
  // to the end code or the end of the bytes.
  while (pos + 1 < n) {
    const unsigned count = d[pos], code = d[pos + 1];
    pos += 2;
    if (count > 0) {
      pixels += count;
    } else if (code == 1) {
      // The bytes 05 01 00 01 give 5 + 255 = 260, enough for a picture of 20 by 13 but not for one
      // of 20 by 14.
      return pixels + kLongestRun;
    } else if (code == 0 || code == 2) {
      pixels += kLongestRun;
      if (code == 2) pos += 2;
    } else {
      const std::size_t bytes = four ? (code + 1) / 2 : code;
      pixels += code;
      pos += bytes + (bytes & 1);
    }
  }
  return pixels;
}

}  // namespace

Dib dib_from_outside(const void* data_in, std::size_t size, DibError* err, std::size_t pixel_offset) {
  if (err) *err = DibError::none;
  const auto* data = static_cast<const std::uint8_t*>(data_in);
  if (!data || size == 0) return fail(err, DibError::empty);
  if (size < 4) return fail(err, DibError::truncated);
  const std::uint32_t hsize = rd32(data);
  if (!(hsize == 12 || hsize == 40 || hsize == 52 || hsize == 56 || hsize == 108 || hsize == 124))
    return fail(err, DibError::bad_header_size);
  // From here on every fixed header field can be read without a further test, since the fields
  // used below lie within hsize.
  if (hsize > size) return fail(err, DibError::truncated);

  const bool core = hsize == 12;
  // Held in 64 bits so that negating a height cannot overflow.
  std::int64_t width, height;
  unsigned planes, bits;
  std::uint32_t comp = BI_RGB, size_image = 0, clr_used = 0, clr_important = 0;
  std::int32_t xppm = 0, yppm = 0;
  if (core) {
    // The 12-byte header has unsigned 16-bit sizes, so such a bitmap is never top-down.
    width = rd16(data + 4);
    height = rd16(data + 6);
    planes = rd16(data + 8);
    bits = rd16(data + 10);
  } else {
    width = static_cast<std::int32_t>(rd32(data + 4));
    height = static_cast<std::int32_t>(rd32(data + 8));
    planes = rd16(data + 12);
    bits = rd16(data + 14);
    comp = rd32(data + 16);
    size_image = rd32(data + 20);
    xppm = static_cast<std::int32_t>(rd32(data + 24));
    yppm = static_cast<std::int32_t>(rd32(data + 28));
    clr_used = rd32(data + 32);
    clr_important = rd32(data + 36);
  }
  // The smallest 32-bit height is refused because its positive counterpart does not fit the 32-bit
  // height passed to create.
  if (width <= 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height == std::numeric_limits<std::int32_t>::min())
    return fail(err, DibError::bad_dimensions);
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (planes != 1) return fail(err, DibError::bad_planes);

  // Which bit counts go with which compression.
  const bool plain_count = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 ||
                           dib_is_deep_count(bits);
  bool masked = false;
  switch (comp) {
    case BI_RGB:
      if (!plain_count) return fail(err, DibError::bad_bit_count);
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bits != (comp == BI_RLE8 ? 8u : 4u)) return fail(err, DibError::bad_bit_count);
      // decode_rle writes stored rows from the bottom up and has no flipping step.
      if (top_down) return fail(err, DibError::bad_dimensions);
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (bits != 16 && bits != 32) return fail(err, DibError::bad_bit_count);
      masked = true;
      break;
    default: return fail(err, DibError::unsupported_compression);
  }

  // Colour masks: after a 40-byte header, inside the later headers; 5-5-5 for plain 16 bits.
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  std::size_t table_start = hsize;
  if (masked) {
    // After a 40-byte header the masks are extra bytes that push the table back to 52 or 56 and
    // need their own size check. The longer headers hold them at the same offset 40, already
    // covered by hsize. A fourth mask is stepped over, not read.
    if (hsize == 40) {
      const std::size_t n = comp == BI_ALPHABITFIELDS ? 4 : 3;
      if (size < 40 + 4 * n) return fail(err, DibError::truncated);
      table_start = 40 + 4 * n;
    }
    masks[0] = rd32(data + 40);
    masks[1] = rd32(data + 44);
    masks[2] = rd32(data + 48);
  } else if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }

  // Colour table as stored; only the first 2^bits entries mean anything.
  const std::size_t entry_size = core ? 3 : 4;
  // Kept in 64 bits: a stored count near 2^32 times 4 would wrap in 32 bits and pass the size
  // checks. Above 8 bits a stored table is skipped but not used.
  std::uint64_t present = core ? (bits <= 8 ? (1u << bits) : 0) : clr_used;
  if (!core && present == 0 && bits <= 8) present = 1u << bits;
  std::uint64_t table_bytes = present * entry_size;
  std::size_t pix_start;
  if (pixel_offset) {
    if (pixel_offset < table_start) return fail(err, DibError::bad_pixel_offset);
    // When the pixels start before the table would end, the table is cut to the whole entries that
    // fit: a start of 60 after a 40-byte header leaves 20 bytes, so 5 entries.
    if (table_start + table_bytes > pixel_offset) {
      present = (pixel_offset - table_start) / entry_size;
      table_bytes = present * entry_size;
    }
    pix_start = pixel_offset;
  } else {
    // The subtraction cannot wrap, because the header and mask checks have already shown that
    // table_start is at most size.
    if (table_bytes > size - table_start) return fail(err, DibError::truncated);
    pix_start = table_start + static_cast<std::size_t>(table_bytes);
  }
  if (table_start + table_bytes > size || pix_start > size) return fail(err, DibError::truncated);

  const std::uint32_t std_masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
  unsigned out_bits = bits;
  if (bits == 16) out_bits = 24;
  // 32-bit pixels whose masks match the plain blue, green, red byte order can be copied as they
  // are; other masks need a conversion, which yields 24 bits.
  if (bits == 32 && masked && std::memcmp(masks, std_masks, sizeof masks) != 0) out_bits = 24;

  const std::size_t out_stride = dib_stride_for(width, out_bits);
  const std::size_t full = out_bits <= 8 ? (std::size_t{1} << out_bits) : 0;
  // Dividing the limit by the height avoids a product that could overflow. The header and the full
  // table are taken off first, so the cap holds for the whole block.
  if (out_stride == 0 || out_stride > (kMaxOutsideBytes - 40 - 4 * full) / static_cast<std::size_t>(height))
    return fail(err, DibError::too_large);

  const std::size_t avail = size - pix_start;
  const std::size_t in_stride = dib_stride_for(width, bits);
  const bool rle = comp == BI_RLE8 || comp == BI_RLE4;
  // Every source row must be present with its padding, the last one included; the row loop at the
  // end counts on this.
  if (!rle && (in_stride == 0 || in_stride > avail / static_cast<std::size_t>(height)))
    return fail(err, DibError::truncated);
  // The stored image size only ever shortens the stream; when it is 0 or larger than the data, all
  // remaining bytes are used.
  const std::size_t rle_bytes = size_image && size_image < avail ? size_image : avail;
  if (rle && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
                 rle_capacity(data + pix_start, rle_bytes, comp == BI_RLE4))
    return fail(err, DibError::bad_rle);

  // Zeroed rather than unfilled, since run-length data may skip pixels and a short colour table
  // leaves entries unset.
  Dib out = Dib::create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), out_bits);
  if (!out) return fail(err, DibError::out_of_memory);
  DibView o = *dib_view(&out);
  o.hdr->biXPelsPerMeter = xppm;
  o.hdr->biYPelsPerMeter = yppm;
  o.hdr->biClrImportant = full && clr_important <= full ? clr_important : 0;

  if (bits <= 8) {
    // Entries past 2^bits are ignored, and those missing from a short table stay black. Stepping
    // by entry_size handles both the 3-byte and the 4-byte form.
    const std::uint64_t n = present < full ? present : full;
    const std::uint8_t* t = data + table_start;
    for (std::size_t i = 0; i < n; ++i, t += entry_size) o.table[i] = RGBQUAD{t[0], t[1], t[2], 0};
  }

  if (rle) {
    if (!decode_rle(data + pix_start, rle_bytes, o, comp == BI_RLE4)) return fail(err, DibError::bad_rle);
    return out;
  }

  const Mask mr(masks[0]), mg(masks[1]), mb(masks[2]);
  for (int r = 0; r < o.height; ++r) {
    // Stored rows run bottom-up, so a top-down source is read from its end: with 3 rows, stored
    // row 0 takes source row 2.
    const std::uint8_t* s = data + pix_start + in_stride * static_cast<std::size_t>(top_down ? o.height - 1 - r : r);
    std::uint8_t* d = o.row(r);
    if (out_bits == bits) {
      // Equal bit counts mean equal strides, so whole rows can be copied, padding included.
      std::memcpy(d, s, out_stride);
    } else if (bits == 16) {
      for (int x = 0; x < o.width; ++x, s += 2, d += 3) {
        const std::uint32_t p = rd16(s);
        d[0] = mb.apply(p);
        d[1] = mg.apply(p);
        d[2] = mr.apply(p);
      }
    } else {  // 32 bits with other masks
      for (int x = 0; x < o.width; ++x, s += 4, d += 3) {
        const std::uint32_t p = rd32(s);
        d[0] = mb.apply(p);
        d[1] = mg.apply(p);
        d[2] = mr.apply(p);
      }
    }
  }
  return out;
}

Dib dib_from_bmp_file(const void* data_in, std::size_t size, DibError* err) {
  const auto* data = static_cast<const std::uint8_t*>(data_in);
  if (!data || size == 0) return fail(err, DibError::empty);
  if (size < 14 + 4) return fail(err, DibError::truncated);
  if (data[0] != 'B' || data[1] != 'M') return fail(err, DibError::bad_header_size);
  const std::uint32_t off = rd32(data + 10);
  // dib_from_outside counts from the info header and takes 0 to mean that no offset was given. An
  // offset of 14 would turn into that 0 and a smaller one would wrap, so both are refused; an
  // ordinary 54 becomes 40.
  if (off <= 14) return fail(err, DibError::bad_pixel_offset);
  return dib_from_outside(data + 14, size - 14, err, off - 14);
}

Dib dib_to_24(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return {};
  if (v->bits == 24) return dib->clone();
  if (v->bits == 32) return dib_32_to_24(dib);
  if (v->deep()) return dib_deep_to_24(dib);
  Dib out = Dib::create(v->width, v->height, 24, v->hdr);
  if (!out) return out;
  DibView o = *dib_view(&out);
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* s = v->row(r);
    std::uint8_t* d = o.row(r);
    for (int x = 0; x < v->width; ++x, d += 3) {
      // color gives black for an index beyond a short table, so the pixel values need no check of
      // their own.
      const RGBQUAD c = v->color(px::get_index(s, x, v->bits));
      d[0] = c.rgbBlue;
      d[1] = c.rgbGreen;
      d[2] = c.rgbRed;
    }
  }
  return out;
}

Dib dib_from_clipboard_bitmap(const void* data, std::size_t size, DibError* err) {
  Dib d = dib_from_outside(data, size, err);
  if (!d || d.bit_count() == 24) return d;
  // The 24-bit form can be many times the accepted block (1 bit to 24): the same cap applies.
  const std::size_t stride = dib_stride_for(d.width(), 24);
  // A 1-bit row of 800 pixels takes 100 bytes but 2400 at 24 bits, so passing the first cap does
  // not imply passing this one.
  if (stride == 0 || stride > (kMaxOutsideBytes - 40) / static_cast<std::size_t>(d.height())) {
    if (err) *err = DibError::too_large;
    return {};
  }
  Dib out = dib_to_24(&d);
  if (!out && err) *err = DibError::out_of_memory;
  return out;
}

}  // namespace kimage
