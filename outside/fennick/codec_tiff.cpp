// TIFF through libtiff over memory: pages, 16-bit samples, palettes, and writing.

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "image/dib_outside.h"
#include "outside/fennick/codecs.h"

namespace fennick::detail {

namespace {

// libtiff's handlers are process-wide; silence them once, before any thread uses the library.
void quiet_libtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct MemFile {
  const std::uint8_t* data = nullptr;  // reading
  Bytes* out = nullptr;                // writing
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->out && open_cancelled()) return -1;
  if (n < 0 || m->pos >= m->size) return 0;
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, (m->out ? m->out->data() : m->data) + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->out || n < 0) return -1;
  const std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
  if (end > m->out->size()) m->out->resize(end);
  std::memcpy(m->out->data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos = end;
  if (end > m->size) m->size = end;
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  const std::uint64_t target = base + off;  // libtiff only seeks forward from these bases
  if (!m->out && target > m->size) return static_cast<toff_t>(-1);
  m->pos = target;
  return target;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

TIFF* open_read(MemFile& m) {
  quiet_libtiff();
  return TIFFClientOpen("memory", "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

struct TiffCloser {
  TIFF* t;
  ~TiffCloser() {
    if (t) TIFFClose(t);
  }
};

// The picture's rows, top first, as w pixels of spp interleaved samples of bps bits (rows padded to a
// byte), whatever the file's layout: strips or tiles, samples interleaved or one plane each. A strip is
// read as a tile as wide as the picture; one band of tiles is held at a time.
class RowSource {
 public:
  RowSource(TIFF* t, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t bps, bool planar)
      : t_(t), w_(w), h_(h), spp_(spp), bps_(bps), planes_(planar ? spp : 1) {}

  // Calls row(y, bytes) for every row; false with err set when the layout or the data is bad.
  template <class Fn>
  bool each(Fn&& row, std::string& err) {
    if (!layout(err)) return false;
    if (by_row_) {
      // Interleaved strips row by row: nothing is held for rows whose data has not arrived.
      for (std::uint32_t y = 0; y < h_; ++y) {
        if (TIFFReadScanline(t_, unit_buf_.data(), y, 0) < 0) {
          err = "Damaged TIFF data";
          return false;
        }
        row(y, unit_buf_.data());
      }
      return true;
    }
    for (std::uint32_t y0 = 0; y0 < h_; y0 += th_) {
      const std::uint32_t rows = std::min(th_, h_ - y0);
      for (std::uint16_t s = 0; s < planes_; ++s)
        for (std::uint32_t x0 = 0; x0 < w_; x0 += tw_)
          if (!read_tile(x0, y0, s, rows)) {
            err = "Damaged TIFF data";
            return false;
          }
      for (std::uint32_t r = 0; r < rows; ++r) row(y0 + r, band_.data() + std::size_t{r} * line_);
    }
    return true;
  }

  std::size_t line() const { return line_; }

 private:
  bool layout(std::string& err) {
    err = "Unsupported TIFF layout";
    if (planes_ > 1 && bps_ % 8 != 0) return false;  // planes of packed bits: left to the RGBA reader
    tiled_ = TIFFIsTiled(t_) != 0;
    if (tiled_) {
      if (!TIFFGetField(t_, TIFFTAG_TILEWIDTH, &tw_) || !TIFFGetField(t_, TIFFTAG_TILELENGTH, &th_)) return false;
      unit_ = TIFFTileSize64(t_);
      unit_row_ = TIFFTileRowSize64(t_);
    } else {
      TIFFGetFieldDefaulted(t_, TIFFTAG_ROWSPERSTRIP, &th_);
      th_ = std::min(th_, h_);
      tw_ = w_;
      unit_ = TIFFStripSize64(t_);
      unit_row_ = TIFFScanlineSize64(t_);
    }
    // Tiles may be larger than a small picture, but not without bound: the band and tile buffers follow.
    if (tw_ == 0 || th_ == 0 || tw_ > std::max(w_ + 15, kMaxTileSide) || th_ > std::max(h_ + 15, kMaxTileSide))
      return false;
    if (tiled_ && planes_ == 1 && (std::uint64_t{tw_} * spp_ * bps_) % 8 != 0) return false;
    const std::uint64_t tile_pixels_bits = std::uint64_t{tw_} * spp_ / planes_ * bps_;
    if (unit_row_ < (tile_pixels_bits + 7) / 8 || unit_ < unit_row_ * th_) return false;
    line_ = static_cast<std::size_t>((std::uint64_t{w_} * spp_ * bps_ + 7) / 8);
    by_row_ = !tiled_ && planes_ == 1;
    try {
      if (by_row_) {
        unit_buf_.resize(static_cast<std::size_t>(unit_row_));
      } else {
        band_.assign(line_ * th_, 0);
        unit_buf_.resize(static_cast<std::size_t>(unit_));
      }
    } catch (const std::bad_alloc&) {
      err = "Out of memory";
      return false;
    }
    err.clear();
    return true;
  }

  bool read_tile(std::uint32_t x0, std::uint32_t y0, std::uint16_t s, std::uint32_t rows) {
    const tmsize_t got = tiled_ ? TIFFReadTile(t_, unit_buf_.data(), x0, y0, 0, s)
                                : TIFFReadEncodedStrip(t_, TIFFComputeStrip(t_, y0, s), unit_buf_.data(),
                                                       static_cast<tmsize_t>(unit_buf_.size()));
    if (got < 0 || static_cast<std::uint64_t>(got) < unit_row_ * rows) return false;
    const std::uint32_t cols = std::min(tw_, w_ - x0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* src = unit_buf_.data() + unit_row_ * r;
      std::uint8_t* dst = band_.data() + line_ * r;
      if (planes_ == 1) {
        // Tile widths are multiples of 16, so a tile's first pixel starts a byte also at 1 or 4 bits.
        const std::uint64_t from = std::uint64_t{x0} * spp_ * bps_ / 8;
        const std::uint64_t n = (std::uint64_t{cols} * spp_ * bps_ + 7) / 8;
        std::memcpy(dst + from, src, static_cast<std::size_t>(std::min<std::uint64_t>(n, line_ - from)));
      } else {
        const unsigned b = bps_ / 8;
        for (std::uint32_t c = 0; c < cols; ++c)
          std::memcpy(dst + (std::size_t{x0 + c} * spp_ + s) * b, src + std::size_t{c} * b, b);
      }
    }
    return true;
  }

  static constexpr std::uint32_t kMaxTileSide = 1024;
  TIFF* t_;
  std::uint32_t w_, h_;
  std::uint16_t spp_, bps_, planes_;
  bool tiled_ = false, by_row_ = false;
  std::uint32_t tw_ = 0, th_ = 0;
  std::uint64_t unit_ = 0, unit_row_ = 0;  // bytes of one tile or strip, and of one of its rows
  std::size_t line_ = 0;
  Bytes band_, unit_buf_;
};

// The most raw bytes one stored byte can give per compression (LZW: a 12-bit code stands for at most
// 4096 bytes); compressions not listed get kOtherTiffRatio, more than any of them reaches on a flat
// picture (ZSTD's run blocks about 44000:1, JPEG a few hundred).
struct TiffRatio {
  std::uint16_t compression;
  std::uint64_t ratio;
};
constexpr TiffRatio kTiffRatios[] = {
    {COMPRESSION_NONE, 1},
    {COMPRESSION_PACKBITS, 64},
    {COMPRESSION_LZW, 2731},
    {COMPRESSION_ADOBE_DEFLATE, kDeflateRatio},
    {COMPRESSION_DEFLATE, kDeflateRatio},
};
constexpr std::uint64_t kOtherTiffRatio = std::uint64_t{1} << 16;

// False when the page claims more samples than its strips or tiles can hold: a few bytes claiming
// gigabytes are refused before the picture is allocated.
bool stored_bytes_cover(TIFF* t, std::uint64_t file_size, std::uint32_t w, std::uint32_t h, std::uint16_t spp,
                        std::uint16_t bps) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  std::uint64_t ratio = kOtherTiffRatio;
  for (const TiffRatio& row : kTiffRatios)
    if (row.compression == compression) ratio = row.ratio;
  std::uint64_t* counts = nullptr;
  if (!TIFFGetField(t, TIFFIsTiled(t) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
    return false;
  const std::uint64_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint64_t stored = 0;
  for (std::uint64_t i = 0; i < n; ++i) stored += std::min(counts[i], file_size);
  const std::uint64_t raw = std::uint64_t{h} * ((std::uint64_t{w} * spp * bps + 7) / 8);
  return stored >= raw || raw <= ratio * stored + kCompressedSlack;
}

bool read_deep(TIFF* t, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t photometric, bool planar,
               kimage::Dib& out, std::string& err) {
  if (!new_picture(w, h, 48, out, err)) return false;
  auto v = kimage::dib_view(&out);
  RowSource rows(t, w, h, spp, 16, planar);
  return rows.each(
      [&](std::uint32_t y, const std::uint8_t* bytes) {
        auto* dst = reinterpret_cast<std::uint16_t*>(v->row(static_cast<int>(h - 1 - y)));
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint16_t s[3] = {};
          std::memcpy(s, bytes + std::size_t{x} * spp * 2, 2 * std::size_t{spp >= 3 ? 3u : 1u});
          std::uint16_t r = s[0], g = spp >= 3 ? s[1] : s[0], b = spp >= 3 ? s[2] : s[0];
          if (photometric == PHOTOMETRIC_MINISWHITE) r = g = b = static_cast<std::uint16_t>(65535 - r);
          dst[3 * x] = b, dst[3 * x + 1] = g, dst[3 * x + 2] = r;
        }
      },
      err);
}

bool read_indexed(TIFF* t, std::uint32_t w, std::uint32_t h, std::uint16_t bps, std::uint16_t photometric,
                  kimage::Dib& out, std::string& err) {
  if (!new_picture(w, h, bps, out, err)) return false;
  auto v = kimage::dib_view(&out);
  const unsigned n = 1u << bps;
  if (photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
      err = "TIFF palette missing";
      return false;
    }
    for (unsigned i = 0; i < n; ++i)
      v->table[i] =
          RGBQUAD{static_cast<BYTE>(b[i] >> 8), static_cast<BYTE>(g[i] >> 8), static_cast<BYTE>(r[i] >> 8), 0};
  } else {
    for (unsigned i = 0; i < n; ++i) {
      unsigned level = i * 255 / (n - 1);
      if (photometric == PHOTOMETRIC_MINISWHITE) level = 255 - level;
      v->table[i] = RGBQUAD{static_cast<BYTE>(level), static_cast<BYTE>(level), static_cast<BYTE>(level), 0};
    }
  }
  RowSource rows(t, w, h, 1, bps, false);
  return rows.each(
      [&](std::uint32_t y, const std::uint8_t* bytes) {
        std::memcpy(v->row(static_cast<int>(h - 1 - y)), bytes, std::min<std::size_t>(rows.line(), v->stride));
      },
      err);
}

// 8-bit RGB, and RGB or grey with an alpha sample: straight into the picture, one row or band at a
// time, without a whole-picture raster beside it. libtiff's RGBA reader would premultiply an alpha
// that is stored apart from the colours, darkening them; the picture keeps colours and alpha apart,
// so premultiplied colours are divided back instead.
struct Direct8 {
  std::uint16_t spp;
  bool grey;
  bool alpha;
  bool premultiplied;
};

bool read_direct8(TIFF* t, std::uint32_t w, std::uint32_t h, const Direct8& k, bool planar, kimage::Dib& out,
                  std::string& err) {
  if (!new_picture(w, h, k.alpha ? 32 : 24, out, err)) return false;
  auto v = kimage::dib_view(&out);
  const unsigned bpp = k.alpha ? 4 : 3;
  RowSource rows(t, w, h, k.spp, 8, planar);
  return rows.each(
      [&](std::uint32_t y, const std::uint8_t* src) {
        std::uint8_t* dst = v->row(static_cast<int>(h - 1 - y));
        for (std::uint32_t x = 0; x < w; ++x, src += k.spp, dst += bpp) {
          unsigned r = src[0], g = k.grey ? src[0] : src[1], b = k.grey ? src[0] : src[2];
          if (k.alpha) {
            const unsigned a = src[k.spp - 1];
            if (k.premultiplied && a > 0 && a < 255) {
              r = std::min(255u, (r * 255 + a / 2) / a);
              g = std::min(255u, (g * 255 + a / 2) / a);
              b = std::min(255u, (b * 255 + a / 2) / a);
            }
            dst[3] = static_cast<std::uint8_t>(a);
          }
          dst[0] = static_cast<std::uint8_t>(b), dst[1] = static_cast<std::uint8_t>(g),
          dst[2] = static_cast<std::uint8_t>(r);
        }
      },
      err);
}

// Everything else through libtiff's RGBA reader. Its raster is laid out as a 32-bit picture, so it
// is decoded into the picture's own block and turned into B, G, R (, A) in place: a 24-bit result
// is packed forward within the block (no pixel is written before it has been read) and the block
// shrinks to it.
bool read_rgba(TIFF* t, std::uint32_t w, std::uint32_t h, bool alpha, kimage::Dib& out, std::string& err) {
  char msg[1024] = {};
  if (!TIFFRGBAImageOK(t, msg)) {
    err = msg[0] ? msg : "Unsupported TIFF layout";
    return false;
  }
  // Begin finds the pixel routine: a kind the reader has none for (16-bit CMYK, say) is unsupported,
  // not damaged.
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, t, 0, msg)) {
    err = "Unsupported TIFF layout";
    return false;
  }
  struct ImageEnd {
    TIFFRGBAImage* img;
    ~ImageEnd() { TIFFRGBAImageEnd(img); }
  } end{&img};
  // The rows as stored, bottom-up like the picture's: the page's orientation is applied afterwards for
  // every layout alike (the reader would only mirror, never swap rows and columns).
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_BOTLEFT;
  kimage::Dib d;
  if (!new_picture(w, h, 32, d, err)) return false;
  std::uint8_t* pixels = kimage::dib_view(&d)->pixels;
  auto* raster = reinterpret_cast<std::uint32_t*>(pixels);
  if (!TIFFRGBAImageGet(&img, raster, w, h)) {
    err = "Damaged TIFF data";
    return false;
  }
  const std::size_t n = std::size_t{w} * h;
  if (alpha) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t p = raster[i];
      std::uint8_t* o = pixels + 4 * i;
      o[0] = static_cast<std::uint8_t>(TIFFGetB(p)), o[1] = static_cast<std::uint8_t>(TIFFGetG(p));
      o[2] = static_cast<std::uint8_t>(TIFFGetR(p)), o[3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    out = std::move(d);
    return true;
  }
  const std::size_t stride = kimage::dib_stride_for(static_cast<std::int32_t>(w), 24);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* dst = pixels + stride * y;
    const std::uint8_t* src = pixels + std::size_t{4} * w * y;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t p;
      std::memcpy(&p, src + 4 * std::size_t{x}, 4);
      dst[3 * x] = static_cast<std::uint8_t>(TIFFGetB(p));
      dst[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
      dst[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetR(p));
    }
    std::memset(dst + 3 * std::size_t{w}, 0, stride - 3 * std::size_t{w});
  }
  auto* hdr = d.header();
  hdr->biBitCount = 24;
  hdr->biSizeImage = static_cast<DWORD>(stride * h);
  const std::size_t bytes = sizeof(BITMAPINFOHEADER) + stride * h;
  void* block = d.release();
  void* smaller = std::realloc(block, bytes);
  out = kimage::Dib::adopt(smaller ? smaller : block, bytes);
  return true;
}

}  // namespace

int tiff_pages(const std::uint8_t* data, std::size_t size) {
  MemFile m;
  m.data = data, m.size = size;
  TiffCloser c{open_read(m)};
  if (!c.t) return 0;
  int n = 0;
  do {
    if (++n > 65535) break;
  } while (TIFFReadDirectory(c.t));
  return n;
}

bool tiff_decode(const std::uint8_t* data, std::size_t size, int page, kimage::Dib& out, std::string& err) {
  MemFile m;
  m.data = data, m.size = size;
  TiffCloser c{open_read(m)};
  if (!c.t) {
    err = "No TIFF image";
    return false;
  }
  if (page < 0 || page > 65535 || !TIFFSetDirectory(c.t, static_cast<tdir_t>(page))) {
    err = "No such page";
    return false;
  }
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT, extra = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(c.t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(c.t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(c.t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(c.t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(c.t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(c.t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(c.t, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  if (!TIFFGetField(c.t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  if (!sizes_ok(w, h)) {
    err = "Image size out of range";
    return false;
  }
  if (!stored_bytes_cover(c.t, size, w, h, spp, bps)) {
    err = "The TIFF data is shorter than its picture size needs";
    return false;
  }
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(c.t, TIFFTAG_ORIENTATION, &orientation);
  // The resolution goes with the picture once it is read, which is then turned upright.
  const auto finish = [&](bool ok) {
    float rx = 0, ry = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(c.t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (ok && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) && TIFFGetField(c.t, TIFFTAG_XRESOLUTION, &rx) &&
        TIFFGetField(c.t, TIFFTAG_YRESOLUTION, &ry))
      set_resolution(out, rx, ry, unit == RESUNIT_INCH ? DensityUnit::inch : DensityUnit::centimetre);
    if (ok && !orient_upright(out, orientation)) {
      out.reset();
      err = "Out of memory";
      return false;
    }
    return ok;
  };
  // Strips or tiles, interleaved or planar: the samples are read at their own depth.
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const bool plain = format == SAMPLEFORMAT_UINT;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (plain && bps == 16 && (spp == 1 || spp == 2 || spp == 3 || spp == 4) &&
      (grey || photometric == PHOTOMETRIC_RGB) && (spp >= 3) == (photometric == PHOTOMETRIC_RGB))
    return finish(read_deep(c.t, w, h, spp, photometric, separate, out, err));
  if (plain && spp == 1 && (bps == 1 || bps == 4 || bps == 8) && (photometric == PHOTOMETRIC_PALETTE || grey)) {
    if (!read_indexed(c.t, w, h, bps, photometric, out, err)) return false;
    if (bps == 8 && photometric == PHOTOMETRIC_MINISBLACK) fill_grey_table(kimage::dib_view(&out)->table);
    return finish(true);
  }
  const std::uint16_t extra_kind = extra > 0 && extra_types ? extra_types[0] : EXTRASAMPLE_UNSPECIFIED;
  const bool rgb8 = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4) && extra == spp - 3;
  const bool grey_alpha8 = photometric == PHOTOMETRIC_MINISBLACK && spp == 2 && extra == 1;
  if (plain && bps == 8 && (rgb8 || grey_alpha8))
    return finish(read_direct8(c.t, w, h, Direct8{spp, grey_alpha8, extra > 0, extra_kind == EXTRASAMPLE_ASSOCALPHA},
                               separate, out, err));
  // libtiff's RGBA reader would take floating-point samples for integers: colours of noise.
  if (bps > 16 || format == SAMPLEFORMAT_IEEEFP) {
    err = "The TIFF samples are " + std::to_string(bps) + "-bit " +
          (format == SAMPLEFORMAT_IEEEFP ? "floating point" : "integers") +
          "; only integer samples of up to 16 bits are read";
    return false;
  }
  return finish(read_rgba(c.t, w, h, extra > 0, out, err));
}

bool tiff_encode(const kimage::Dib& dib, int scheme, Bytes& out, std::string& err) {
  Source s;
  if (!describe(dib, s, err)) return false;
  quiet_libtiff();
  out.clear();
  MemFile m;
  m.out = &out;
  TiffCloser c{
      TIFFClientOpen("memory", "w", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap)};
  if (!c.t) {
    err = "TIFF encoding failed";
    return false;
  }
  TIFF* t = c.t;
  const auto w = static_cast<std::uint32_t>(s.v.width), h = static_cast<std::uint32_t>(s.v.height);
  std::uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
  switch (s.kind) {
    case PixelKind::Bilevel:
    case PixelKind::Indexed:
      spp = 1, bps = static_cast<std::uint16_t>(s.v.bits), photometric = PHOTOMETRIC_PALETTE;
      break;
    case PixelKind::Grey8: spp = 1, photometric = PHOTOMETRIC_MINISBLACK; break;
    case PixelKind::Deep: bps = 16; break;
    case PixelKind::Bgrx32: spp = s.alpha ? 4 : 3; break;
    default: break;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  if (spp == 4) {
    const std::uint16_t kAlpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kAlpha);
  }
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  static const std::uint16_t kSchemes[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                           COMPRESSION_PACKBITS};
  const std::uint16_t comp = kSchemes[scheme >= 0 && scheme <= 3 ? scheme : 1];
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  if ((comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE) && photometric != PHOTOMETRIC_PALETTE)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  const LONG rx = s.v.hdr->biXPelsPerMeter, ry = s.v.hdr->biYPelsPerMeter;
  if (rx > 0 && ry > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(rx) / 100.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(ry) / 100.0f);
  }
  std::vector<std::uint16_t> cmap;
  if (photometric == PHOTOMETRIC_PALETTE) {
    const unsigned n = 1u << bps;
    cmap.assign(3 * std::size_t{n}, 0);
    for (unsigned i = 0; i < n && i < s.v.entries; ++i) {
      cmap[i] = static_cast<std::uint16_t>(s.v.table[i].rgbRed * 257);
      cmap[n + i] = static_cast<std::uint16_t>(s.v.table[i].rgbGreen * 257);
      cmap[2 * n + i] = static_cast<std::uint16_t>(s.v.table[i].rgbBlue * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
  }
  const std::size_t line = photometric == PHOTOMETRIC_PALETTE || spp == 1 ? (std::size_t{w} * bps + 7) / 8
                                                                          : std::size_t{w} * spp * (bps / 8);
  Bytes buf(line);
  // Deep samples are stored scaled to the full 16 bits, as readers of 16-bit TIFF expect.
  const unsigned shift = s.kind == PixelKind::Deep ? 16 - s.deep_bits : 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = s.top_row(static_cast<int>(y));
    switch (s.kind) {
      case PixelKind::Bgr24:
      case PixelKind::Bgrx32: {
        const unsigned step = s.kind == PixelKind::Bgr24 ? 3 : 4;
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint8_t* d = buf.data() + std::size_t{spp} * x;
          d[0] = src[step * x + 2], d[1] = src[step * x + 1], d[2] = src[step * x];
          if (spp == 4) d[3] = src[step * x + 3];
        }
        break;
      }
      case PixelKind::Deep: {
        auto* d = reinterpret_cast<std::uint16_t*>(buf.data());
        const auto* p = reinterpret_cast<const std::uint16_t*>(src);
        for (std::uint32_t x = 0; x < w; ++x) {
          d[3 * x] = static_cast<std::uint16_t>(p[3 * x + 2] << shift);
          d[3 * x + 1] = static_cast<std::uint16_t>(p[3 * x + 1] << shift);
          d[3 * x + 2] = static_cast<std::uint16_t>(p[3 * x] << shift);
        }
        break;
      }
      default: std::memcpy(buf.data(), src, line); break;
    }
    if (TIFFWriteScanline(t, buf.data(), y, 0) < 0) {
      err = "TIFF encoding failed";
      return false;
    }
  }
  c.t = nullptr;
  TIFFClose(t);
  out.resize(m.size);
  return true;
}

}  // namespace fennick::detail
