// DNG through libtiff over memory: a camera's raw mosaic (or mono samples) as one uncompressed
// TIFF/EP image with the CFA and DNG tags raw converters need, and the same files read back into
// the program's raw layout (biCompression the cell's FOURCC or "YYYY", biBitCount the significant
// bits, unpadded bottom-up rows).

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "outside/fennick/codecs.h"

namespace fennick::detail {

namespace {

// Writes raw camera samples as DNG, reads such files back and develops raw samples into a viewable
// picture. libtiff works on a MemFile through callbacks, so both directions stay in memory.
// raw_layout is the gate for writing and developing: it checks header, cell code and length and
// yields the row size that the rest relies on. Rows are bottom-up in the program and top-down in
// the file, so encoding and decoding both flip them. Tags come before samples, and the EXIF
// directory comes after them because the main one needs its offset.
constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

// The 2 x 2 cells in DNG's colour numbers (0 red, 1 green, 2 blue), top-left first.
constexpr struct {
  std::uint32_t code;
  std::uint8_t pattern[4];
} kCells[] = {
    {fourcc("RGGB"), {0, 1, 1, 2}},
    {fourcc("GRBG"), {1, 0, 2, 1}},
    {fourcc("GBRG"), {1, 2, 0, 1}},
    {fourcc("BGGR"), {2, 1, 1, 0}},
};
constexpr std::uint32_t kMono = fourcc("YYYY");
constexpr std::uint16_t kPhotometricLinearRaw = 34892;
constexpr std::uint16_t kIlluminantD65 = 21;
constexpr std::uint8_t kDngVersion[4] = {1, 4, 0, 0};
constexpr std::uint8_t kDngBackwardVersion[4] = {1, 1, 0, 0};
// XYZ (D65) to linear sRGB primaries: what a camera without its own calibration is taken to see.
constexpr float kSrgbFromXyz[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};

// XYZ to the camera's raw space, which is what DNG's ColorMatrix1 holds: the camera's matrix to
// sRGB undone after XYZ to sRGB. False when the camera's matrix cannot be undone.
bool camera_from_xyz(const float to_srgb[9], float out[9]) {
  // Worked in double, since the inverse is built from differences of products that may nearly
  // cancel.
  double m[9];
  std::copy(to_srgb, to_srgb + 9, m);
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // The negated test also rejects NaN; out is left untouched then.
  if (!(std::abs(det) > 1e-9)) return false;
  // The inverse by cofactors, row by row. An identity matrix inverts to itself, so out would then
  // equal kSrgbFromXyz.
  const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                         (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                         (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                         (m[0] * m[4] - m[1] * m[3]) / det};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += inv[3 * r + k] * kSrgbFromXyz[3 * k + c];
      out[3 * r + c] = static_cast<float>(v);
    }
  return true;
}

// Null means the code is no known cell; raw_layout uses that as its test, and kMono has to be
// handled apart.
const std::uint8_t* pattern_of(std::uint32_t code) {
  for (const auto& c : kCells)
    if (c.code == code) return c.pattern;
  return nullptr;
}

// A file in memory. Exactly one of data and out is set, and a non-null out marks it as writable.
// It owns neither, so the memory must outlast the TIFF handle.
struct MemFile {
  const std::uint8_t* data = nullptr;  // reading
  Bytes* out = nullptr;                // writing
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (n < 0 || m->pos >= m->size) return 0;
  // A read across the end is shortened: 10 bytes asked for with 4 left gives 4, and the next read
  // gives 0.
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, (m->out ? m->out->data() : m->data) + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}

// Overwrites in place and grows the buffer when needed, as libtiff goes back to patch offsets it
// wrote earlier.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->out || n < 0) return -1;
  const std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
  // If an earlier seek went past the end, the gap is filled with zeros here.
  if (end > m->out->size()) m->out->resize(end);
  std::memcpy(m->out->data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos = end;
  if (end > m->size) m->size = end;
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  const std::uint64_t target = base + off;
  // Only a writer may move past the end; for a reader it is an error.
  if (!m->out && target > m->size) return static_cast<toff_t>(-1);
  m->pos = target;
  return target;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Returning 0 tells libtiff that no mapping is available, so it goes through mem_read.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// The handlers belong to the whole process, so they are removed once; failures are then seen
// through return values alone.
void quiet() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// m is kept by address and must stay in place until the handle is closed.
TIFF* open_memory(MemFile& m, const char* mode) {
  quiet();
  return TIFFClientOpen("memory", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

// Closes the handle on every early return. Declare it after its MemFile, so that it is destroyed
// first while the callbacks still have their data.
struct Closer {
  TIFF* t;
  ~Closer() {
    if (t) TIFFClose(t);
  }
};

template <std::size_t N>
std::string field_text(const char (&f)[N]) {
  // The text ends at the first zero or at the array's end, so a completely filled field needs no
  // terminator.
  return std::string(f, strnlen(f, N));
}

// The samples of a raw picture: its header read once.
struct RawLayout {
  std::uint32_t width = 0, height = 0, bits = 0, code = 0;
  std::size_t row = 0;  // bytes of one unpadded row
};

// Fills r from the header and accepts just what the codec can handle: a positive height, meaning
// bottom-up rows, 8 to 16 significant bits, and a mono or known mosaic code. r may be partly
// filled when the result is false.
bool raw_layout(const void* block, std::size_t bytes, RawLayout& r) {
  const auto* h = static_cast<const BITMAPINFOHEADER*>(block);
  if (!h || bytes < sizeof(BITMAPINFOHEADER) || h->biSize != 40 || h->biWidth <= 0 || h->biHeight <= 0) return false;
  if (h->biBitCount < 8 || h->biBitCount > 16) return false;
  if (h->biCompression != kMono && !pattern_of(h->biCompression)) return false;
  r.width = static_cast<std::uint32_t>(h->biWidth);
  r.height = static_cast<std::uint32_t>(h->biHeight);
  r.bits = h->biBitCount;
  r.code = h->biCompression;
  // Samples above 8 bits take two bytes: 640 pixels at 12 bits make a row of 1280.
  r.row = static_cast<std::size_t>(r.width) * (r.bits > 8 ? 2 : 1);
  // The length test keeps later row reads inside the block; 480 such rows need 614400 bytes after
  // the header.
  return r.row * r.height <= bytes - sizeof(BITMAPINFOHEADER);
}

}  // namespace

bool dng_can_write(const void* block, std::size_t bytes) {
  RawLayout r;
  return raw_layout(block, bytes, r);
}

// Builds the file in out, whose old content is dropped. When it returns false, out may hold a
// partial file.
bool dng_encode(const kimage::Dib& dib, const FennickInfo& info, const FennickCameraFacts* camera, Bytes& out,
                std::string& err) {
  RawLayout r;
  if (!raw_layout(dib.data(), dib.size(), r)) {
    err = "DNG holds a camera's raw samples only";
    return false;
  }
  out.clear();
  MemFile m;
  m.out = &out;
  Closer c{open_memory(m, "w")};
  if (!c.t) {
    err = "Cannot start the DNG file";
    return false;
  }
  TIFF* t = c.t;
  const bool mono = r.code == kMono;
  // The file stores whole bytes per sample; the true depth survives in the white level below.
  const std::uint16_t bps = r.bits > 8 ? 16 : 8;
  const std::string model = field_text(info.camera_model).empty() ? "Camera" : field_text(info.camera_model);
  bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, r.width) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, r.height) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, mono ? kPhotometricLinearRaw : PHOTOMETRIC_CFA) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)) &&
            TIFFSetField(t, TIFFTAG_MAKE, "Kestrane") && TIFFSetField(t, TIFFTAG_MODEL, model.c_str()) &&
            TIFFSetField(t, TIFFTAG_SOFTWARE, "Kestrane") && TIFFSetField(t, TIFFTAG_DNGVERSION, kDngVersion) &&
            TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, kDngBackwardVersion) &&
            TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, model.c_str());
  // The largest value of the significant bits, 4095 for 12; dng_decode derives the bit count from
  // it again.
  const std::uint32_t white[1] = {(1u << r.bits) - 1};
  ok = ok && TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, white);

  if (!mono) {
    const std::uint16_t dim[2] = {2, 2};
    const std::uint8_t plane_colours[3] = {0, 1, 2};
    // The white the camera's balance makes grey; without one the raw channels count as balanced.
    float neutral[3] = {1.0f, 1.0f, 1.0f};
    // All three must be positive; a partly filled neutral is ignored as a whole.
    if (camera && camera->neutral[0] > 0 && camera->neutral[1] > 0 && camera->neutral[2] > 0)
      std::copy(camera->neutral, camera->neutral + 3, neutral);
    // The camera's own colours when it has a matrix; else its raw channels are taken as sRGB's.
    float matrix[9];
    std::copy(kSrgbFromXyz, kSrgbFromXyz + 9, matrix);
    // A matrix of zeros means none was given, and one that cannot be inverted falls back to the
    // sRGB matrix as well.
    if (camera && std::any_of(camera->to_srgb, camera->to_srgb + 9, [](float v) { return v != 0; }) &&
        !camera_from_xyz(camera->to_srgb, matrix))
      std::copy(kSrgbFromXyz, kSrgbFromXyz + 9, matrix);
    ok = ok && TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim) &&
         TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern_of(r.code)) &&
         TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, 3, plane_colours) && TIFFSetField(t, TIFFTAG_CFALAYOUT, 1) &&
         TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix) &&
         TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, kIlluminantD65) &&
         TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  }
  // The capture's record in the plain TIFF fields every reader shows.
  const auto text = [&](ttag_t tag, const std::string& s) { return s.empty() || TIFFSetField(t, tag, s.c_str()); };
  std::string date = field_text(info.capture_date);
  // TIFF wants exactly 19 characters with colons in the date, so yyyy-mm-ddThh:mm:ss.fff becomes
  // yyyy:mm:dd hh:mm:ss; shorter texts are left out.
  if (date.size() >= 19) {
    date = date.substr(0, 19);
    date[4] = date[7] = ':';
    date[10] = ' ';
    ok = ok && text(TIFFTAG_DATETIME, date);
  }
  ok = ok && text(TIFFTAG_ARTIST, field_text(info.observer)) && text(TIFFTAG_COPYRIGHT, field_text(info.copyright)) &&
       text(TIFFTAG_IMAGEDESCRIPTION, field_text(info.description));
  // Exposure and ISO live in an EXIF directory, which the main one points at once it is written.
  const bool exposure = info.exposure_num > 0 && info.exposure_den > 0;
  const bool iso = camera && camera->iso > 0;
  const bool exif = exposure || iso;
  // A placeholder that gives the main directory its entry from the start; the real offset is known
  // only once the EXIF directory has been written.
  if (exif) ok = ok && TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t{0});
  if (!ok) {
    err = "Cannot write the DNG tags";
    return false;
  }
  const auto* rows = dib.data() + sizeof(BITMAPINFOHEADER);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    // Bottom-up in the picture, top row first in the file.
    auto* row = const_cast<std::uint8_t*>(rows + r.row * (r.height - 1 - y));
    if (TIFFWriteScanline(t, row, y, 0) < 0) {
      err = "Cannot write the DNG samples";
      return false;
    }
  }
  if (exif) {
    std::uint64_t offset = 0;
    // The main directory has to be written before the EXIF one can become current.
    // TIFFCreateEXIFDirectory reports success as 0, unlike the other calls here.
    bool done = TIFFWriteDirectory(t) && TIFFCreateEXIFDirectory(t) == 0;
    if (done && exposure) done = TIFFSetField(t, EXIFTAG_EXPOSURETIME, double(info.exposure_num) / info.exposure_den);
    if (done && iso) {
      // The tag holds 16 bits, so a larger speed is capped at 65535 instead of wrapping.
      const std::uint16_t speed = static_cast<std::uint16_t>(std::min<std::uint32_t>(camera->iso, 65535));
      done = TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, &speed);
    }
    // Writing the EXIF directory yields its offset; directory 0 is then made current again to
    // receive it.
    done = done && TIFFWriteCustomDirectory(t, &offset) && TIFFSetDirectory(t, 0) &&
           TIFFSetField(t, TIFFTAG_EXIFIFD, offset);
    if (!done) {
      err = "Cannot write the DNG exposure";
      return false;
    }
  }
  // Closed by hand because libtiff still writes the changed main directory at this point, and the
  // final size is known only afterwards. Clearing c.t keeps Closer from closing it twice.
  TIFFClose(c.t);
  c.t = nullptr;
  out.resize(m.size);
  return true;
}

// Judges by the DNG version tag alone, so true does not mean that dng_decode supports the layout.
bool dng_probe(const std::uint8_t* data, std::size_t size) {
  MemFile m;
  m.data = data;
  m.size = size;
  // The m turns off memory mapping, in keeping with mem_map.
  Closer c{open_memory(m, "rm")};
  if (!c.t) return false;
  void* version = nullptr;
  return TIFFGetField(c.t, TIFFTAG_DNGVERSION, &version) == 1 && version;
}

// Assembles the picture in a local block and moves it to out at the end, so a failure leaves out
// as it was.
bool dng_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err) {
  MemFile m;
  m.data = data;
  m.size = size;
  Closer c{open_memory(m, "rm")};
  if (!c.t) {
    err = "Not a DNG file";
    return false;
  }
  TIFF* t = c.t;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 0, spp = 1, photometric = 0, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  // Results are not tested here: a missing size or photometric tag leaves 0, which the checks
  // below are there to refuse.
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  // The mosaic is developed into a picture beside it, a deep one for 16-bit samples.
  if (!picture_ok(w, h, bps > 8 ? 48 : 24) || spp != 1 || (bps != 8 && bps != 16) ||
      (photometric != PHOTOMETRIC_CFA && photometric != kPhotometricLinearRaw)) {
    err = "Unsupported DNG layout";
    return false;
  }
  // Only what this library writes is read: uncompressed strips; a file's own bytes bound the picture.
  const std::size_t row = static_cast<std::size_t>(w) * (bps / 8);
  // Uncompressed samples cannot take more room than the file has, so a false size is refused
  // before memory is allocated for it.
  if (compression != COMPRESSION_NONE || TIFFIsTiled(t) || row * h > size) {
    err = "Unsupported DNG layout";
    return false;
  }
  std::uint32_t code = kMono;
  if (photometric == PHOTOMETRIC_CFA) {
    std::uint16_t* dim = nullptr;
    std::uint16_t count = 0;
    std::uint8_t* pattern = nullptr;
    if (TIFFGetField(t, TIFFTAG_CFAREPEATPATTERNDIM, &dim) != 1 || !dim || dim[0] != 2 || dim[1] != 2 ||
        TIFFGetField(t, TIFFTAG_CFAPATTERN, &count, &pattern) != 1 || count != 4 || !pattern) {
      err = "Unsupported colour filter pattern";
      return false;
    }
    // 0 stands for no match; the file's four colour numbers must equal one of the known cells
    // exactly.
    code = 0;
    for (const auto& cell : kCells)
      if (std::memcmp(cell.pattern, pattern, 4) == 0) code = cell.code;
    if (!code) {
      err = "Unsupported colour filter pattern";
      return false;
    }
  }
  unsigned bits = bps;
  std::uint16_t nwhite = 0;
  std::uint32_t* white = nullptr;
  if (bps == 16 && TIFFGetField(t, TIFFTAG_WHITELEVEL, &nwhite, &white) == 1 && nwhite >= 1 && white && white[0]) {
    // Finds the smallest depth that reaches the white level: 4095 gives 12, because 11 bits end at
    // 2047.
    bits = 1;
    while (bits < 16 && (1u << bits) - 1 < white[0]) ++bits;
    // The samples take two bytes here, and raw_layout assumes that only above 8 bits. A white
    // level of 255 would give 8 and halve the row size, so 9 is the least.
    bits = std::max(9u, bits);
  }
  kimage::Dib dib = kimage::Dib::allocate(sizeof(BITMAPINFOHEADER) + row * h);
  if (dib.empty()) {
    err = "Out of memory";
    return false;
  }
  BITMAPINFOHEADER* hd = dib.header();
  *hd = BITMAPINFOHEADER{};
  hd->biSize = sizeof(BITMAPINFOHEADER);
  hd->biWidth = static_cast<std::int32_t>(w);
  hd->biHeight = static_cast<std::int32_t>(h);
  hd->biPlanes = 1;
  hd->biBitCount = static_cast<std::uint16_t>(bits);
  hd->biCompression = code;
  hd->biSizeImage = static_cast<std::uint32_t>(row * h);
  std::uint8_t* rows = dib.data() + sizeof(BITMAPINFOHEADER);
  // TIFFReadScanline writes as many bytes as libtiff computes for a row, so that must equal the
  // space reserved for one.
  if (static_cast<std::size_t>(TIFFScanlineSize(t)) != row) {
    err = "Unsupported DNG layout";
    return false;
  }
  for (std::uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(t, rows + row * (h - 1 - y), y, 0) < 0) {
      err = "The DNG samples are cut short";
      return false;
    }
  out = std::move(dib);
  return true;
}

// Returns an empty picture when the raw block is not valid or memory runs out; raw itself is not
// changed.
kimage::Dib dng_develop(const kimage::Dib& raw) {
  RawLayout r;
  if (!raw_layout(raw.data(), raw.size(), r)) return {};
  // Each 2 x 2 cell gives its red, its greens' mean and its blue to its four pixels: a plain picture
  // for windows, thumbnails and the composition tools; the samples stay the file's.
  const bool deep = r.bits > 8;
  kimage::Dib out =
      kimage::Dib::create(static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height), deep ? 48 : 24);
  if (out.empty()) return {};
  // A mosaic narrower or lower than one cell is shown as grey.
  const std::uint8_t* pattern = r.width >= 2 && r.height >= 2 ? pattern_of(r.code) : nullptr;
  const std::size_t stride = kimage::dib_stride_for(static_cast<std::int32_t>(r.width), deep ? 48 : 24);
  const std::uint8_t* rows = raw.data() + sizeof(BITMAPINFOHEADER);
  std::uint8_t* dst = out.data() + sizeof(BITMAPINFOHEADER);
  // Moves the significant bits to the top of 16: 12-bit samples shift by 4, so 4095 becomes 65520.
  const unsigned shift = deep ? 16 - r.bits : 0;
  // Takes rows counted from the top and finds them in the bottom-up block. Two-byte samples are
  // put together low byte first.
  auto sample = [&](std::uint32_t x, std::uint32_t y_top) -> unsigned {
    const std::uint8_t* row = rows + r.row * (r.height - 1 - y_top);
    return deep ? unsigned(row[2 * x] | (row[2 * x + 1] << 8)) << shift : row[x];
  };
  for (std::uint32_t y = 0; y < r.height; ++y) {
    std::uint8_t* o = dst + stride * (r.height - 1 - y);
    for (std::uint32_t x = 0; x < r.width; ++x) {
      unsigned bgr[3];
      if (!pattern) {
        bgr[0] = bgr[1] = bgr[2] = sample(x, y);
      } else {
        const std::uint32_t cx = std::min(x & ~1u, r.width - 2), cy = std::min(y & ~1u, r.height - 2);
        unsigned sum[3] = {}, n[3] = {};
        // k runs through the cell top-left, top-right, bottom-left, bottom-right: its low bit is
        // the column, its high bit the row.
        for (int k = 0; k < 4; ++k) {
          const unsigned c = pattern[k];  // 0 red, 1 green, 2 blue
          sum[c] += sample(cx + (k & 1), cy + (k >> 1));
          ++n[c];
        }
        // With an RGGB cell of 100, 60, 80, 40, red is 100, green (60 + 80) / 2 = 70 and blue 40;
        // 2 - c stores them in the order blue, green, red.
        for (int c = 0; c < 3; ++c) bgr[2 - c] = n[c] ? sum[c] / n[c] : 0;
      }
      for (int c = 0; c < 3; ++c) {
        if (deep) {
          const auto v = static_cast<std::uint16_t>(std::min(bgr[c], 65535u));
          // Copied as bytes, because the destination is only a byte pointer; a deep pixel takes 6
          // bytes.
          std::memcpy(o + 6 * x + 2 * c, &v, 2);
        } else {
          o[3 * x + c] = static_cast<std::uint8_t>(std::min(bgr[c], 255u));
        }
      }
    }
  }
  return out;
}

}  // namespace fennick::detail
