// PNG through libpng, 16-bit samples as deep images, and the layer blob in a private chunk.

#include <png.h>

#include <algorithm>
#include <cstring>

#include "image/dib_outside.h"
#include "image/row_kernels.h"
#include "outside/fennick/codecs.h"
#include "platform/base/crc32.h"

namespace fennick::detail {

namespace {

// Private, ancillary, not safe to copy: editors that change the pixels drop it.
constexpr std::uint8_t kBlobChunk[4] = {'k', 'm', 'L', 'Y'};

// The reader keeps pos <= size, so size - pos in read_fn cannot wrap.
struct MemReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// libpng expects exactly n bytes or no return at all. png_error ends in error_fn, whose longjmp
// lands at the setjmp in decode, so a cancelled open stops at the next read.
void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
  if (open_cancelled()) png_error(png, "Cancelled");
  // Compared with what remains rather than as pos + n, which could overflow: with size 100 and pos
  // 90, n = 10 passes and n = 11 fails.
  if (n > r->size - r->pos) png_error(png, "Unexpected end of PNG data");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void write_fn(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}

void flush_fn(png_structp) {}

// Must not return to libpng. The message goes into the caller's err string, passed as the error
// pointer at creation, before the jump skips the rest of decode or encode.
void error_fn(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg;
  png_longjmp(png, 1);
}

void warning_fn(png_structp, png_const_charp) {}

// Chunk lengths and CRCs are stored high byte first: 00 00 01 02 gives 258.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}

// The bytes of every IDAT chunk there, up to the end of the buffer.
std::uint64_t idat_bytes(const std::uint8_t* d, std::size_t size) {
  std::uint64_t total = 0;
  // Starts after the 8-byte signature; a chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC.
  for (std::size_t at = 8; at + 8 <= size;) {
    const std::uint64_t len = be32(d + at);
    // A length reaching past the end counts only for the bytes present, so a forged one cannot
    // raise the total.
    if (std::memcmp(d + at + 4, "IDAT", 4) == 0) total += std::min<std::uint64_t>(len, size - at - 8);
    if (std::memcmp(d + at + 4, "IEND", 4) == 0) break;
    // The 64-bit sum cannot wrap, and the clamp puts at no further than size, which ends the loop.
    at += static_cast<std::size_t>(std::min<std::uint64_t>(len + 12, size - at));
  }
  return total;
}

// Every chunk up to IEND lies in the data: libpng sizes a chunk's buffer from its length before it
// reads the bytes, so a forged length would cost that much memory and time for nothing.
bool chunks_in_data(const std::uint8_t* d, std::size_t size) {
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::uint64_t len = be32(d + at);
    // The loop condition guarantees at + 12 <= size, so the subtraction cannot wrap.
    if (len > 0x7FFFFFFF || len > size - at - 12) return false;
    if (std::memcmp(d + at + 4, "IEND", 4) == 0) return true;
    at += static_cast<std::size_t>(len) + 12;
  }
  // Running out of data without meeting IEND is refused too.
  return false;
}

// Everything that must survive a longjmp lives in here, made before setjmp.
struct ReadState {
  MemReader mem{};
  std::vector<png_bytep> rows;
  std::vector<png_byte> row;  // one stored row, for the rows converted here
};

// Reads the header, picks the output depth and libpng transforms from it, allocates the picture,
// then reads the rows. The png structs stay with png_decode, which destroys them on every outcome,
// so a plain return is enough here.
bool decode(png_structp png, png_infop info, ReadState& st, kimage::Dib& out, std::string& err) {
  // Any libpng error after this point comes back here with a non-zero value. error_fn has normally
  // filled err by then; the text below is a fallback.
  if (setjmp(png_jmpbuf(png))) {
    out.reset();
    if (err.empty()) err = "Damaged PNG data";
    return false;
  }
  // Has to run before png_read_info, the first call that trusts chunk lengths.
  if (!chunks_in_data(st.mem.data, st.mem.size)) {
    err = "A PNG chunk claims more bytes than the file holds";
    return false;
  }
  png_set_read_fn(png, &st.mem, read_fn);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  // Texts and profiles are exiv2's to read (bounded there); libpng skips them unread and unpacked.
  static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";
  // The count must match the list: six names of five bytes each, NUL included.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  png_set_chunk_cache_max(png, 1000);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  if (!sizes_ok(w, h)) {
    err = "Image size out of range";
    return false;
  }
  // Rows as stored: a filter byte and the packed samples; interlaced passes add at most a few bytes a row.
  const std::uint64_t row = (std::uint64_t{w} * png_get_channels(png, info) * static_cast<unsigned>(depth) + 7) / 8;
  // Checked before new_picture allocates. A 1000-pixel 8-bit RGB row is 3000 bytes, counted as
  // 3002; if all rows together exceed what the IDAT bytes could inflate to, the picture cannot be
  // there.
  if (std::uint64_t{h} * (row + 2) > kDeflateRatio * idat_bytes(st.mem.data, st.mem.size) + kCompressedSlack) {
    err = "The PNG data is shorter than its picture size needs";
    return false;
  }
  unsigned bits = 24;
  bool table_from_plte = false, grey_table = false;
  // Set for 16-bit rows that are read as stored and converted here.
  void (*deep_rows)(const std::uint8_t*, std::size_t, unsigned, std::uint16_t*) = nullptr;
  unsigned deep_shift = 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    // Packing gives each index its own byte without scaling it, so index 3 still means palette
    // entry 3.
    if (depth < 8) png_set_packing(png);
    bits = 8;
    table_from_plte = true;
  } else if (type == PNG_COLOR_TYPE_GRAY && depth <= 8) {
    // Unlike packing, this scales the value to the full range: a 2-bit 3 becomes 255, which suits
    // the plain grey table.
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    bits = 8;
    grey_table = true;
  } else if (depth == 16) {
    // Deep: three little-endian samples, blue first, alpha dropped.
    const bool grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    unsigned sig = 16;
    png_color_8p sbit = nullptr;
    if (png_get_sBIT(png, info, &sbit) && sbit) {
      const unsigned s = grey ? sbit->gray : sbit->red;
      // Only 9 to 15 significant bits narrow the picture: 11 becomes 12, and 15 becomes 16. Other
      // values keep all 16 bits.
      if (s >= 9 && s < 16) sig = s + (s & 1);  // deep counts come in even bit numbers
    }
    if (interlace == PNG_INTERLACE_NONE) {
      // Rows as stored, then turned, spread and shifted in one pass of our own while in cache:
      // libpng's transforms take a pass over the row each.
      deep_rows = grey ? kimage::rows::active().grey16be_to_deep : kimage::rows::active().rgb16be_to_deep;
      // With sig = 12 the shift is 4, so a stored 65535 becomes 4095.
      deep_shift = 16 - sig;
    } else {
      // Interlaced passes revisit rows, so the one-row route does not fit; libpng's transforms
      // produce the same layout, with the shift below doing the work of deep_shift.
      if (grey) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      png_set_swap(png);
      if (sig < 16) {
        png_color_8 shift{};
        shift.red = shift.green = shift.blue = shift.gray = static_cast<png_byte>(sig);
        shift.alpha = 16;
        png_set_shift(png, &shift);
      }
    }
    // Three samples a pixel, also for grey: 12 significant bits give 36, 16 give 48.
    bits = 3 * sig;
  } else {
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_bgr(png);
    bits = (type & PNG_COLOR_MASK_ALPHA) ? 32 : 24;
  }
  png_set_interlace_handling(png);
  // Settles the transforms requested above; png_get_rowbytes describes the converted row only
  // after this call.
  png_read_update_info(png, info);
  if (!new_picture(w, h, bits, out, err)) return false;
  auto v = kimage::dib_view(&out);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  // The deep kernels read w pixels from the row, so its size must match exactly: 600 bytes for 100
  // RGB pixels. On the other path libpng writes straight into the picture, so a row must fit the
  // stride.
  if (deep_rows ? rowbytes != std::size_t{w} * 2 * (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA ? 3 : 1)
                : rowbytes > v->stride) {
    err = "Unsupported PNG layout";
    return false;
  }
  if (grey_table) fill_grey_table(v->table);
  if (table_from_plte) {
    png_colorp pal = nullptr;
    int n = 0;
    // The file may define fewer than 256 entries; the rest of the table is left as it was.
    if (png_get_PLTE(png, info, &pal, &n) && pal) {
      for (int i = 0; i < n && i < 256; ++i) {
        v->table[i].rgbRed = pal[i].red;
        v->table[i].rgbGreen = pal[i].green;
        v->table[i].rgbBlue = pal[i].blue;
      }
    }
  }
  if (deep_rows) {
    st.row.resize(rowbytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, st.row.data(), nullptr);
      // The picture is stored bottom-up: with h = 3, file row 0 goes to picture row 2.
      deep_rows(st.row.data(), w, deep_shift, reinterpret_cast<std::uint16_t*>(v->row(static_cast<int>(h - 1 - y))));
    }
  } else {
    // png_read_image needs every row pointer at once, since each interlace pass goes over the
    // picture again.
    st.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = v->row(static_cast<int>(h - 1 - y));
    png_read_image(png, st.rows.data());
  }
  // Reads on through IEND; an error here still jumps to the setjmp and drops the finished picture.
  png_read_end(png, nullptr);
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  // The header fields are signed 32-bit, so larger densities would turn negative.
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx <= 0x7FFFFFFF &&
      ry <= 0x7FFFFFFF) {
    v->hdr->biXPelsPerMeter = static_cast<LONG>(rx);
    v->hdr->biYPelsPerMeter = static_cast<LONG>(ry);
  }
  return true;
}

// Holds the vectors outside encode, so a longjmp skips no destructor. out belongs to the caller.
struct WriteState {
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  Bytes* out = nullptr;
};

bool encode(png_structp png, png_infop info, const Source& s, int level, WriteState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, st.out, write_fn, flush_fn);
  png_set_compression_level(png, level);
  const auto w = static_cast<png_uint_32>(s.v.width), h = static_cast<png_uint_32>(s.v.height);
  int type = PNG_COLOR_TYPE_RGB, depth = 8;
  switch (s.kind) {
    case PixelKind::Bilevel:
    case PixelKind::Indexed: type = PNG_COLOR_TYPE_PALETTE, depth = static_cast<int>(s.v.bits); break;
    case PixelKind::Grey8: type = PNG_COLOR_TYPE_GRAY; break;
    case PixelKind::Deep: depth = 16; break;
    case PixelKind::Bgrx32: type = s.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB; break;
    default: break;
  }
  png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    // PNG does not allow an empty palette, so a picture without entries gets a single black one.
    const unsigned n = s.v.entries ? s.v.entries : 1;
    st.palette.resize(n);
    for (unsigned i = 0; i < n && i < s.v.entries; ++i)
      st.palette[i] = png_color{s.v.table[i].rgbRed, s.v.table[i].rgbGreen, s.v.table[i].rgbBlue};
    png_set_PLTE(png, info, st.palette.data(), static_cast<int>(n));
  }
  // Used twice: as the sBIT chunk and as the shift that widens samples to 16 bits. A 12-bit 4095
  // is written as 65535, and decode's shift by 4 brings back 4095.
  png_color_8 sig{};
  if (s.kind == PixelKind::Deep && s.deep_bits < 16) {
    sig.red = sig.green = sig.blue = static_cast<png_byte>(s.deep_bits);
    png_set_sBIT(png, info, &sig);
  }
  const LONG rx = s.v.hdr->biXPelsPerMeter, ry = s.v.hdr->biYPelsPerMeter;
  if (rx > 0 && ry > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(rx), static_cast<png_uint_32>(ry), PNG_RESOLUTION_METER);
  // The header goes out first; the transforms set after it only describe how the rows in memory
  // differ from the file's layout.
  png_write_info(png, info);
  if (s.kind == PixelKind::Bgr24 || s.kind == PixelKind::Bgrx32 || s.kind == PixelKind::Deep) png_set_bgr(png);
  // The fourth byte carries no alpha here, so libpng drops it and writes RGB.
  if (s.kind == PixelKind::Bgrx32 && !s.alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  if (s.kind == PixelKind::Deep) {
    // Samples in memory are little-endian, while PNG stores the high byte first.
    png_set_swap(png);
    if (s.deep_bits < 16) png_set_shift(png, &sig);
  }
  st.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = const_cast<png_bytep>(s.top_row(static_cast<int>(y)));
  png_write_image(png, st.rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Owns the libpng structs and the ReadState, both outside the function that calls setjmp, so
// cleanup runs after success and after a jump alike.
bool png_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, error_fn, warning_fn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  ReadState st;
  st.mem = MemReader{data, size, 0};
  const bool ok = info && decode(png, info, st, out, err);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

bool png_encode(const kimage::Dib& dib, int level, Bytes& out, std::string& err) {
  Source s;
  if (!describe(dib, s, err)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, error_fn, warning_fn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  WriteState st;
  st.out = &out;
  // write_fn only appends, so old contents would end up in front of the signature.
  out.clear();
  const bool ok = info && encode(png, info, s, level < 0 ? 0 : level > 9 ? 9 : level, st);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok && err.empty()) err = "PNG encoding failed";
  return ok;
}

// Puts the blob chunk just before IEND, which must be the last 12 bytes of the buffer: anything
// after it makes the call fail with png unchanged.
bool png_insert_blob(Bytes& png, const void* blob, std::size_t size) {
  if (png.size() < 8 + 12 || size > 0x7FFFFFFF) return false;
  const std::size_t iend = png.size() - 12;
  if (std::memcmp(png.data() + iend + 4, "IEND", 4) != 0) return false;
  // A 5-byte blob makes a 17-byte chunk: length at 0, type at 4, data at 8, CRC at 13.
  Bytes chunk(12 + size);
  put_be32(chunk.data(), static_cast<std::uint32_t>(size));
  std::memcpy(chunk.data() + 4, kBlobChunk, 4);
  if (size) std::memcpy(chunk.data() + 8, blob, size);
  // The CRC covers the type and the data but not the length.
  put_be32(chunk.data() + 8 + size, kbase::crc32(chunk.data() + 4, 4 + size));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(iend), chunk.begin(), chunk.end());
  return true;
}

// Returns the first blob chunk. A wrong CRC ends the search instead of trying later chunks, and
// blob is touched only on success.
bool png_find_blob(const std::uint8_t* data, std::size_t size, Bytes& blob) {
  std::size_t p = 8;
  while (p + 12 <= size) {
    const std::uint32_t len = be32(data + p);
    if (len > size - p - 12) return false;
    if (std::memcmp(data + p + 4, kBlobChunk, 4) == 0) {
      if (kbase::crc32(data + p + 4, 4 + std::size_t{len}) != be32(data + p + 8 + len)) return false;
      blob.assign(data + p + 8, data + p + 8 + len);
      return true;
    }
    if (std::memcmp(data + p + 4, "IEND", 4) == 0) return false;
    p += 12 + std::size_t{len};
  }
  return false;
}

}  // namespace fennick::detail
