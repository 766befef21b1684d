// FITS reading and writing. Files are opened with CFITSIO's disk-file calls, which take the name as
// it is (no filter or section syntax), and written beside the target into a temporary file that
// replaces the target only once it is complete.

#include "files/fits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "files/fits_check.h"
#include "files/ser.h"
#include "outside/fennick/fennick.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"

// The platform base already has LONGLONG and ULONGLONG as 64-bit integers; CFITSIO's C interface
// takes them as they are.
#define LONGLONG_TYPE
#include <fitsio.h>
// The driver interface's header has no C++ guard of its own.
extern "C" {
#include <fitsio2.h>
}

using kimage::Dib;

namespace {

using fennick::limits::kMaxPixels;
constexpr char kDefaultSoftware[] = "Kestrane V4.10.17524.20200729";

std::mutex g_software_mutex;
std::string g_software = kDefaultSoftware;

unsigned even_bits(unsigned b) { return b + (b & 1); }

bool is_mosaic(std::uint32_t code) {
  return code == fourcc("RGGB") || code == fourcc("GRBG") || code == fourcc("GBRG") || code == fourcc("BGGR");
}

std::string code_text(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

// Header values are printable ASCII; anything else would be cut or garble the card.
std::string fits_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0) {
      out.push_back('?');  // one mark for a whole UTF-8 sequence
      while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
    } else if (c >= 0x80 || c == '\t') {
      out.push_back('?');
    }
  }
  return out;
}

bool parse_double(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

struct Keywords {
  fitsfile* f;
  int* status;
  void str(const char* key, const std::string& value, const char* comment) {
    std::string v = fits_text(value);
    fits_write_key(f, TSTRING, key, v.data(), comment, status);
  }
  void uint(const char* key, unsigned value, const char* comment) {
    fits_write_key(f, TUINT, key, &value, comment, status);
  }
  void dbl(const char* key, double value, const char* comment) {
    fits_write_key(f, TDOUBLE, key, &value, comment, status);
  }
  void flt(const char* key, float value, const char* comment) {
    fits_write_key(f, TFLOAT, key, &value, comment, status);
  }
};

bool enabled(const MetadataStore* store, const char16_t* key) {
  if (!store) return false;
  const MetadataEntry& e = store->Find(key);
  return e.key && e.enabled;
}

void write_keywords(fitsfile* f, const FitsWriteArgs& a, int* status) {
  if (!a.write_keywords) return;
  std::unique_ptr<MetadataStore> own;
  const MetadataStore* store = a.store;
  if (!store) {
    if (MetadataStore* global = metadata_store()) own = global->snapshot();
    store = own.get();
  }
  Keywords k{f, status};
  auto on = [&](const char16_t* key) { return enabled(store, key); };
  if (!a.capture_date.empty() && on(u"datetimeorg")) k.str("DATE-OBS", a.capture_date, "date of the observation");
  if (!a.digitised_date.empty() && on(u"datetimedig")) k.str("DATE", a.digitised_date, "date of file creation");
  if (a.exposure > 0 && on(u"exptime")) k.dbl("EXPTIME", a.exposure, "Exposure time in seconds");
  if (a.exposure > 0 && on(u"exposure")) k.dbl("EXPOSURE", a.exposure, "Exposure time in seconds");
  if (a.gain != 0 && on(u"gain")) k.uint("GAIN", a.gain, "Analog Gain");
  if (a.pixel_width > 0 && on(u"xpixsz")) k.flt("XPIXSZ", a.pixel_width, "Pixel Width in microns");
  if (a.pixel_height > 0 && on(u"ypixsz")) k.flt("YPIXSZ", a.pixel_height, "Pixel Height in microns");
  if (a.binning > 0 && on(u"xbinning"))
    k.uint("XBINNING", static_cast<unsigned>(a.binning), "Binning level along the X-axis");
  if (a.binning > 0 && on(u"ybinning"))
    k.uint("YBINNING", static_cast<unsigned>(a.binning), "Binning level along the Y-axis");
  if (!a.model.empty() && on(u"model")) k.str("INSTRUME", a.model, "Camera Model");
  if (!a.object.empty() && on(u"object")) k.str("OBJECT", a.object, "name of observed object");
  double t = 0;
  if (on(u"ccdtemp") && parse_double(a.sensor_temperature, &t))
    k.dbl("CCD-TEMP", t, "actual measured sensor temperature in degrees C");
  if (on(u"settemp") && parse_double(a.set_temperature, &t))
    k.dbl("SET-TEMP", t, "sensor temperature setpoint in degrees C");
  if (!a.image_type.empty() && on(u"imagetype")) k.str("IMAGETYP", a.image_type, "type of image");
  const std::string software = a.software.empty() ? fits_software() : a.software;
  if (on(u"creator")) k.str("CREATOR", software, "the name of the software task that created the file");
  if (on(u"program")) k.str("PROGRAM", software, "the name of the software task that created the file");
  if (on(u"swcreate")) k.str("SWCREATE", software, "string indicating the software used to create the file");
  if (a.time_stamp != 0 && on(u"timestamp")) {
    long long ts = static_cast<long long>(a.time_stamp);
    fits_write_key(f, TLONGLONG, "TIMESTAM", &ts, "timestamp in microseconds", status);
    k.uint("SEQUENCE", static_cast<unsigned>(a.sequence), "sequence number");
  }
  if (!store) return;
  for (const MetadataEntry& e : store->entries) {
    if (!e.enabled || e.fits_keyword.empty() || e.value.empty() || is_metadata_auto(e.value)) continue;
    const std::string key = kbase::u16_to_utf8(e.fits_keyword);
    const std::string value = kbase::u16_to_utf8(e.value);
    if (key == "COMMENT") {
      fits_write_comment(f, fits_text(value).c_str(), status);  // a commentary card, not a keyword
    } else if (e.type && std::u16string_view(e.type) == u"real") {
      if (parse_double(value, &t)) k.dbl(key.c_str(), t, "");
    } else if (e.type && (std::u16string_view(e.type) == u"latitude" || std::u16string_view(e.type) == u"longitude")) {
      if (ParseCoordinate(e.value, &t, std::u16string_view(e.type) == u"latitude")) k.dbl(key.c_str(), t, "");
    } else {
      k.str(key.c_str(), value, "");
    }
  }
  for (const UserFitsKey& u : store->user_keys) {
    if (!u.enabled || u.value.empty()) continue;
    const std::string key = kbase::u16_to_utf8(u.keyword);
    if (is_reserved_fits_keyword(key)) continue;  // never over a structural or program card
    const std::string value = kbase::u16_to_utf8(u.value);
    if (u.type && std::u16string_view(u.type) == u"int") {
      char* end = nullptr;
      long long v = std::strtoll(value.c_str(), &end, 10);
      fits_write_key(f, TLONGLONG, key.c_str(), &v, "", status);
    } else if (u.type && std::u16string_view(u.type) == u"real") {
      if (parse_double(value, &t)) k.dbl(key.c_str(), t, "");
    } else {
      k.str(key.c_str(), value, "");
    }
  }
}

}  // namespace

void set_fits_software(const std::string& text) {
  std::lock_guard lock(g_software_mutex);
  g_software = text.empty() ? std::string(kDefaultSoftware) : text;
}

std::string fits_software() {
  std::lock_guard lock(g_software_mutex);
  return g_software;
}

namespace {

// CFITSIO writes a new file through this driver straight into the replacement's temporary file. Its
// own disk driver goes through stdio, which can drop a buffer whose write failed (disk full, a
// file-size limit) without the library hearing of it; here every write is checked and a failure
// stays with the file. A handle is a slot; each slot is used only by the thread writing its file.
namespace fd_driver {

constexpr char kPrefix[] = "kestranefd://";

struct Slot {
  int fd = -1;
  LONGLONG pos = 0;
  bool failed = false;
};
std::mutex g_mutex;
std::deque<Slot> g_slots;  // never shrinks, so a slot keeps its address while others are taken

Slot& slot(int handle) {
  std::lock_guard lock(g_mutex);
  return g_slots[static_cast<std::size_t>(handle)];
}

int take(int fd) {
  std::lock_guard lock(g_mutex);
  std::size_t i = 0;
  while (i < g_slots.size() && g_slots[i].fd >= 0) ++i;
  if (i == g_slots.size()) g_slots.emplace_back();
  g_slots[i] = Slot{fd, 0, false};
  return static_cast<int>(i);
}
void give_back(int handle) {
  std::lock_guard lock(g_mutex);
  g_slots[static_cast<std::size_t>(handle)].fd = -1;
}

int none() { return 0; }
int set_options(int) { return 0; }
int get_options(int* options) { return *options = 0; }
int get_version(int* version) { return *version = 10, 0; }
int check_file(char*, char*, char*) { return 0; }
// The name is a slot taken for a descriptor; false when it names none.
bool slot_of(const char* name, int* handle) {
  char* end = nullptr;
  const long h = std::strtol(name, &end, 10);
  if (end == name || *end || h < 0) return false;
  std::lock_guard lock(g_mutex);
  if (static_cast<std::size_t>(h) >= g_slots.size() || g_slots[static_cast<std::size_t>(h)].fd < 0) return false;
  *handle = static_cast<int>(h);
  return true;
}
// Reading goes through the descriptor the checks read, so CFITSIO sees the very file that was checked.
int open_file(char* name, int rwmode, int* handle) {
  return rwmode == READONLY && slot_of(name, handle) ? 0 : FILE_NOT_OPENED;
}
int remove_file(char*) { return 0; }
int create(char* name, int* handle) { return slot_of(name, handle) ? 0 : FILE_NOT_CREATED; }
int truncate(int handle, LONGLONG size) {
  Slot& s = slot(handle);
  if (::ftruncate(s.fd, static_cast<off_t>(size)) != 0) s.failed = true;
  s.pos = size;
  return s.failed ? WRITE_ERROR : 0;
}
int close_file(int handle) { return slot(handle).failed ? FILE_NOT_CLOSED : 0; }
int size(int handle, LONGLONG* bytes) {
  struct stat st {};
  if (::fstat(slot(handle).fd, &st) != 0) return SEEK_ERROR;
  *bytes = static_cast<LONGLONG>(st.st_size);
  return 0;
}
int flush(int handle) { return slot(handle).failed ? WRITE_ERROR : 0; }
int seek(int handle, LONGLONG offset) {
  slot(handle).pos = offset;
  return 0;
}
// As in the disk driver, a read that finds fewer bytes than asked for is an error.
int read(int handle, void* buffer, long bytes) {
  if (fennick::open_cancelled()) return READ_ERROR;
  Slot& s = slot(handle);
  auto* p = static_cast<char*>(buffer);
  long done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(s.fd, p + done, static_cast<std::size_t>(bytes - done), static_cast<off_t>(s.pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return READ_ERROR;
    done += n;
  }
  s.pos += bytes;
  return 0;
}
int write(int handle, void* buffer, long bytes) {
  Slot& s = slot(handle);
  const auto* p = static_cast<const char*>(buffer);
  long done = 0;
  while (done < bytes && !s.failed) {
    const ssize_t n =
        ::pwrite(s.fd, p + done, static_cast<std::size_t>(bytes - done), static_cast<off_t>(s.pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.failed = true;
    } else {
      done += n;
    }
  }
  if (s.failed) return WRITE_ERROR;
  s.pos += bytes;
  return 0;
}

bool registered() {
  static const bool ok = [] {
    if (fits_init_cfitsio() != 0) return false;
    char prefix[sizeof kPrefix];
    std::memcpy(prefix, kPrefix, sizeof kPrefix);
    return fits_register_driver(prefix, none, none, set_options, get_options, get_version, check_file, open_file,
                                create, truncate, close_file, remove_file, size, flush, seek, read, write) == 0;
  }();
  return ok;
}

// CFITSIO's driver table has no lock of its own: the driver joins it before main, while no other
// thread can be walking it.
[[maybe_unused]] const bool g_registered_at_start = registered();

}  // namespace fd_driver

// The file goes to a temporary beside the target, written by CFITSIO a piece at a time as the header
// and the bands are given to it, and is synced once and renamed over the target when complete: a
// failed write (disk full, file-size limit) fails the save and the old file stays. No copy of the
// whole file is held in memory. A replaced file keeps its mode, a new one follows the umask.
class Created {
 public:
  explicit Created(const std::filesystem::path& path) : file_(path) {}
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created() {
    if (f) {
      int s = 0;
      fits_close_file(f, &s);
    }
    if (slot_ >= 0) fd_driver::give_back(slot_);
  }
  // Creates the image HDU: compression, BITPIX, axes.
  void create(const FitsWriteArgs& a, bool sixteen, int naxis, long w, long h) {
    if (file_.fd() < 0) {
      std::fprintf(stderr, "kestrane: %s\n", file_.made().message.c_str());
      status = failed_status(file_.made().error);
      return;
    }
    if (!fd_driver::registered()) {
      status = FILE_NOT_CREATED;
      return;
    }
    slot_ = fd_driver::take(file_.fd());
    const std::string name = fd_driver::kPrefix + std::to_string(slot_);
    if (fits_create_file(&f, name.c_str(), &status)) return;
    if (a.compression) {
      const int type = a.compression == kFitsRice ? RICE_1 : a.compression == kFitsHcompress ? HCOMPRESS_1 : GZIP_1;
      fits_set_compression_type(f, type, &status);
    }
    long axes[3] = {w, h, 3};
    fits_create_img(f, sixteen ? USHORT_IMG : BYTE_IMG, naxis, axes, &status);
    // The first row is the top of the picture; readers that look for it need not guess.
    char order[] = "TOP-DOWN";
    fits_write_key(f, TSTRING, "ROWORDER", order, "order of the rows in the data", &status);
  }
  // Closes the FITS file and puts it in place; 0 or a CFITSIO status.
  int finish() {
    int close_status = 0;
    if (f) fits_close_file(f, &close_status);
    f = nullptr;
    if (status) return status;
    if (close_status) return close_status;
    if (slot_ >= 0 && fd_driver::slot(slot_).failed) return WRITE_ERROR;
    const kbase::FileResult r = file_.commit();
    if (r) return 0;
    std::fprintf(stderr, "kestrane: %s\n", r.message.c_str());
    return failed_status(r.error);
  }

  fitsfile* f = nullptr;
  int status = 0;

 private:
  static int failed_status(int error) {
    return error == ENOENT || error == EACCES || error == EROFS ? FILE_NOT_CREATED : WRITE_ERROR;
  }
  kbase::ReplacementFile file_;
  int slot_ = -1;
};

// The samples go to CFITSIO a band of rows at a time through one small buffer, after the header is
// complete: no copy of the whole picture, and no header block inserted in front of written data.
struct Band {
  Band(std::size_t line, int height)
      : rows(static_cast<int>(std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(line, 1), 1,
                                                      static_cast<std::size_t>(std::max(height, 1))))) {
    try {
      bytes.resize(line * static_cast<std::size_t>(rows));
    } catch (const std::bad_alloc&) {
      bytes.clear();
    }
  }
  bool ok() const { return !bytes.empty(); }
  std::uint8_t* data() { return bytes.data(); }
  static constexpr std::size_t kBandBytes = std::size_t{1} << 20;
  int rows;
  std::vector<std::uint8_t> bytes;
};

struct RawView {
  int width = 0, height = 0;
  unsigned bits = 0;
  std::uint32_t code = 0;
  const std::uint8_t* rows = nullptr;  // bottom-up, unpadded
};

bool raw_view(const Dib& raw, RawView& v) {
  const auto* h = raw.header();
  if (!h || raw.size() < 40 || h->biSize != 40 || h->biWidth <= 0 || h->biHeight <= 0) return false;
  if (h->biBitCount != 8 && (h->biBitCount < 9 || h->biBitCount > 16)) return false;
  if (!is_mosaic(h->biCompression) && h->biCompression != fourcc("YYYY")) return false;
  const std::uint64_t bytes = std::uint64_t(h->biWidth) * std::uint64_t(h->biHeight) * (h->biBitCount > 8 ? 2 : 1);
  if (bytes > raw.size() - 40) return false;
  v.width = h->biWidth, v.height = h->biHeight, v.bits = h->biBitCount, v.code = h->biCompression;
  v.rows = raw.data() + 40;
  return true;
}

}  // namespace

namespace {

template <std::size_t N>
std::string text_field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

double exposure_seconds(std::int32_t num, std::int32_t den) {
  return num > 0 && den > 0 ? static_cast<double>(num) / den : 0;
}

}  // namespace

FitsWriteArgs fits_args_from_save_info(const ImageSaveInfo& info, bool write_keywords, bool capture_info) {
  FitsWriteArgs a;
  a.write_keywords = write_keywords;
  a.exposure = capture_info ? exposure_seconds(info.lib.exposure_num, info.lib.exposure_den) : 0;
  a.gain = static_cast<std::uint32_t>(info.gain);
  a.model = text_field(info.lib.camera_model);
  a.pixel_width = info.pixel_width;
  a.pixel_height = info.pixel_height;
  a.binning = info.binning;
  a.capture_date = text_field(info.lib.capture_date);
  a.digitised_date = text_field(info.lib.digitised_date);
  a.object = text_field(info.object);
  a.sensor_temperature = text_field(info.sensor_temperature);
  a.image_type = text_field(info.image_type);
  a.compression = info.fits_compression;
  a.stretch = info.fits_stretch;
  a.time_stamp = info.lib.time_stamp;
  a.sequence = info.lib.sequence;
  return a;
}

FitsWriteArgs fits_args_from_capture(const CaptureMetadata& c, std::int32_t compression, std::int32_t stretch) {
  FitsWriteArgs a;
  a.write_keywords = true;
  a.exposure = exposure_seconds(c.exposure_num, c.exposure_den);
  a.gain = static_cast<std::uint32_t>(c.gain);
  a.model = text_field(c.camera_model);
  a.pixel_width = c.pixel_width;
  a.pixel_height = c.pixel_height;
  a.binning = c.binning;
  a.capture_date = text_field(c.capture_date);
  a.digitised_date = text_field(c.digitised_date);
  a.object = text_field(c.object);
  a.sensor_temperature = text_field(c.sensor_temperature);
  a.set_temperature = text_field(c.set_temperature);
  a.image_type = text_field(c.image_type);
  a.compression = compression;
  a.stretch = stretch;
  a.time_stamp = c.time_stamp;
  a.sequence = c.sequence;
  return a;
}

void FlipRowsInPlace(void* rows, int width, int height, int bytes_per_sample) {
  if (!rows || width <= 0 || height <= 1) return;
  const std::size_t line = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_sample);
  std::vector<std::uint8_t> tmp(line);
  auto* p = static_cast<std::uint8_t*>(rows);
  for (int i = 0; i < height / 2; ++i) {
    std::uint8_t* a = p + line * static_cast<std::size_t>(i);
    std::uint8_t* b = p + line * static_cast<std::size_t>(height - 1 - i);
    std::memcpy(tmp.data(), a, line);
    std::memcpy(a, b, line);
    std::memcpy(b, tmp.data(), line);
  }
}

int WriteFitsBayer(const std::filesystem::path& path, const Dib& raw, const FitsWriteArgs& args) {
  RawView v;
  if (!raw_view(raw, v)) return E_NOTIMPL;
  const bool sixteen = v.bits > 8;
  const std::size_t line = static_cast<std::size_t>(v.width) * (sixteen ? 2 : 1);
  const bool stretch = v.bits >= 9 && v.bits <= 15 && args.stretch == 1;
  Created c(path);
  c.create(args, sixteen, 2, v.width, v.height);
  if (c.status == 0) {
    write_keywords(c.f, args, &c.status);
    if (is_mosaic(v.code)) {
      Keywords k{c.f, &c.status};
      const std::string code = code_text(v.code);
      const bool ox = v.code == fourcc("GBRG") || v.code == fourcc("BGGR");
      const bool oy = v.code == fourcc("GRBG") || v.code == fourcc("BGGR");
      k.str("COLORTYP", code, "Bayer mosaic");
      k.str("BAYERPAT", code, "Bayer pattern");
      k.uint("BAYOFFX", ox ? 1 : 0, "Bayer offset X");
      k.uint("BAYOFFY", oy ? 1 : 0, "Bayer offset Y");
      // BAYERPAT already names the first pixel: the standard offsets stay 0, so no reader shifts twice.
      k.uint("XBAYROFF", 0, "Bayer pattern X offset");
      k.uint("YBAYROFF", 0, "Bayer pattern Y offset");
    }
    if (v.bits >= 9 && v.bits <= 15 && args.stretch == 0)
      Keywords{c.f, &c.status}.uint("BITDEPTH", v.bits, "Bit Depth");
  }
  // Top row first, scaled to 16 bits when asked, a band of rows at a time.
  Band band(line, v.height);
  if (c.status == 0 && !band.ok()) return -1;
  for (int y0 = 0; y0 < v.height && c.status == 0; y0 += band.rows) {
    const int rows = std::min(band.rows, v.height - y0);
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* src = v.rows + line * static_cast<std::size_t>(v.height - 1 - (y0 + r));
      std::uint8_t* dst = band.data() + line * static_cast<std::size_t>(r);
      if (!stretch) {
        std::memcpy(dst, src, line);
        continue;
      }
      const auto* s = reinterpret_cast<const std::uint16_t*>(src);
      auto* d = reinterpret_cast<std::uint16_t*>(dst);
      for (int x = 0; x < v.width; ++x) d[x] = static_cast<std::uint16_t>(s[x] << (16 - v.bits));
    }
    const LONGLONG first = static_cast<LONGLONG>(y0) * v.width + 1;
    fits_write_img(c.f, sixteen ? TUSHORT : TBYTE, first, static_cast<LONGLONG>(rows) * v.width, band.data(), &c.status);
  }
  return c.finish();
}

namespace {

bool is_grey_ramp(const Dib& image) {
  const auto v = kimage::dib_view(&image);
  if (!v || v->bits != 8 || v->entries != 256) return false;
  for (unsigned i = 0; i < 256; ++i)
    if (v->table[i].rgbRed != i || v->table[i].rgbGreen != i || v->table[i].rgbBlue != i) return false;
  return true;
}

}  // namespace

int WriteFitsImage(const std::filesystem::path& path, const Dib& image, const FitsWriteArgs& args, bool grey_check) {
  const auto v = kimage::dib_view(&image);
  if (!v) return E_NOTIMPL;
  if (grey_check && v->bits % 3 == 0 && fennick_checkgreyscale(image.data())) {
    void* grey = fennick_convertgreyscale(image.data(), 0);
    if (!grey) return -1;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(grey);
    const std::size_t size = 40 + static_cast<std::size_t>(h->biSizeImage);
    Dib raw = Dib::adopt(grey, size);
    return WriteFitsBayer(path, raw, args);
  }
  const bool deep = v->deep();
  const bool colour = deep || v->bits == 24;
  if (!colour && !is_grey_ramp(image)) return E_NOTIMPL;
  const std::size_t w = static_cast<std::size_t>(v->width), h = static_cast<std::size_t>(v->height);
  const std::size_t plane = w * h;
  Created c(path);
  c.create(args, deep, colour ? 3 : 2, v->width, v->height);
  if (c.status == 0) {
    Keywords k{c.f, &c.status};
    if (colour) k.str("COLORTYP", "RGB", "Color type");
    if (deep) k.uint("BITDEPTH", v->bits, "Bit Depth");
    write_keywords(c.f, args, &c.status);
  }
  // Each plane, image top row first, a band of rows at a time: red, green, blue from the Dib's B, G, R.
  const std::size_t sample = deep ? 2 : 1;
  Band band(w * sample, v->height);
  if (c.status == 0 && !band.ok()) return -1;
  const int planes = colour ? 3 : 1;
  for (int p = 0; p < planes && c.status == 0; ++p) {
    const std::size_t channel = static_cast<std::size_t>(2 - p);
    for (int y0 = 0; y0 < v->height && c.status == 0; y0 += band.rows) {
      const int rows = std::min(band.rows, v->height - y0);
      for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = v->row(static_cast<int>(h) - 1 - (y0 + r));
        std::uint8_t* out = band.data() + w * sample * static_cast<std::size_t>(r);
        if (deep) {
          const auto* px = reinterpret_cast<const std::uint16_t*>(row);
          auto* o = reinterpret_cast<std::uint16_t*>(out);
          for (std::size_t x = 0; x < w; ++x) o[x] = px[3 * x + channel];
        } else if (colour) {
          for (std::size_t x = 0; x < w; ++x) out[x] = row[3 * x + channel];
        } else {
          std::memcpy(out, row, w);
        }
      }
      const LONGLONG first = static_cast<LONGLONG>(static_cast<std::size_t>(p) * plane + static_cast<std::size_t>(y0) * w + 1);
      fits_write_img(c.f, deep ? TUSHORT : TBYTE, first, static_cast<LONGLONG>(rows) * static_cast<LONGLONG>(w),
                     band.data(), &c.status);
    }
  }
  return c.finish();
}

namespace {

std::string sample_kind(int bitpix) {
  switch (bitpix) {
    case LONG_IMG: return "32-bit integers";
    case LONGLONG_IMG: return "64-bit integers";
    case FLOAT_IMG: return "32-bit floating point";
    case DOUBLE_IMG: return "64-bit floating point";
    default: return "of an unknown kind";
  }
}

// A reason with CFITSIO's own words for the status.
std::string cfitsio_reason(const char* what, int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  return std::string(what) + " (CFITSIO: " + text + ")";
}

Dib read_fits(const std::filesystem::path& path, std::string& err) {
  // Sizes, tiles and the gzip wrapping are checked here: CFITSIO trusts them.
  kfits::FitsSource source;
  if (!source.open(path, err) || !kfits::fits_file_sound(source, err)) return {};
  fitsfile* f = nullptr;
  int status = 0;
  void* unpacked = source.unpacked().data();
  std::size_t unpacked_size = source.unpacked().size();
  struct SlotHolder {
    int slot = -1;
    ~SlotHolder() {
      if (slot >= 0) fd_driver::give_back(slot);
    }
  } held;  // made before the file's closer, so it goes after it
  if (!source.packed()) {
    if (!fd_driver::registered()) {
      err = "CFITSIO cannot open the file";
      return {};
    }
    held.slot = fd_driver::take(source.fd());
  }
  const std::string name = std::string(fd_driver::kPrefix) + std::to_string(held.slot);
  if (source.packed() ? fits_open_memfile(&f, "unpacked", READONLY, &unpacked, &unpacked_size, 0, nullptr, &status)
                      : fits_open_file(&f, name.c_str(), READONLY, &status)) {
    err = cfitsio_reason("CFITSIO cannot open the file", status);
    return {};
  }
  struct Closer {
    fitsfile* f;
    ~Closer() {
      int s = 0;
      fits_close_file(f, &s);
    }
  } closer{f};
  // A tile-compressed image lives in an extension behind an empty primary HDU: take the first image
  // that has data.
  int hdus = 0;
  fits_get_num_hdus(f, &hdus, &status);
  int naxis = 0;
  bool found = false, tables = false;
  for (int i = 1; i <= hdus && status == 0 && !found; ++i) {
    int type = 0;
    if (fits_movabs_hdu(f, i, &type, &status)) break;
    if (type != IMAGE_HDU) {
      tables = true;
      continue;
    }
    if (fits_get_img_dim(f, &naxis, &status) == 0 && naxis > 0) found = true;
  }
  if (status) {
    err = cfitsio_reason("its headers cannot be read", status);
    return {};
  }
  if (!found) {
    err = tables ? "the file holds only tables, no image" : "the file holds no image (its image headers have no data)";
    return {};
  }
  if (naxis != 2 && naxis != 3) {
    err = "the image has " + std::to_string(naxis) + " axes; only images of 2 axes (one plane) or 3 are read";
    return {};
  }
  long axes[3] = {0, 0, 1};
  int bitpix = 0;
  fits_get_img_size(f, 3, axes, &status);
  fits_get_img_type(f, &bitpix, &status);
  if (status) {
    err = cfitsio_reason("its image size cannot be read", status);
    return {};
  }
  if (bitpix != BYTE_IMG && bitpix != SHORT_IMG) {
    err = "the image's samples are " + sample_kind(bitpix) + " (BITPIX " + std::to_string(bitpix) +
          "); only 8- and 16-bit integer samples are read";
    return {};
  }
  if (naxis == 3 && axes[2] != 3) {
    err = "the image is a cube of " + std::to_string(axes[2]) +
          " planes; only one plane (grey or a colour mosaic) or three (red, green, blue) are read";
    return {};
  }
  if (axes[0] <= 0 || axes[1] <= 0 || axes[0] > fennick::limits::kMaxSide || axes[1] > fennick::limits::kMaxSide) {
    err = "the image is " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
          " pixels; each side must be 1 to " + std::to_string(fennick::limits::kMaxSide);
    return {};
  }
  const std::uint64_t w = static_cast<std::uint64_t>(axes[0]), h = static_cast<std::uint64_t>(axes[1]);
  const std::uint64_t planes = naxis == 3 ? 3 : 1;
  if (w * h * planes > kMaxPixels) {
    err = "the image holds " + std::to_string(w * h * planes) + " samples; at most " + std::to_string(kMaxPixels) +
          " are read";
    return {};
  }
  const bool sixteen = bitpix == SHORT_IMG;
  // 16-bit samples are shown as a deep picture, held at 48 bits a pixel.
  if (!fennick::limits::picture_ok(w, h, sixteen ? 48 : 24)) {
    err = "the image is " + std::to_string(w) + " x " + std::to_string(h) + " pixels of " +
          std::to_string(sixteen ? 16 : 8) + " bits; a picture that large is not read at that depth";
    return {};
  }
  const std::size_t n = static_cast<std::size_t>(w * h * planes);
  std::vector<std::uint8_t> data(n * (sixteen ? 2 : 1));
  long first[3] = {1, 1, 1};
  int anynul = 0;
  fits_read_pix(f, sixteen ? TUSHORT : TBYTE, first, static_cast<LONGLONG>(n), nullptr, data.data(), &anynul, &status);
  if (status == NUM_OVERFLOW) status = 0;  // negative or too large samples come back clamped
  if (status) {
    err = cfitsio_reason("its pixels cannot be read", status);
    return {};
  }
  char colortyp[FLEN_VALUE] = {};
  int s = 0;
  if (fits_read_key(f, TSTRING, "COLORTYP", colortyp, nullptr, &s)) colortyp[0] = 0;
  int bitdepth = 0;
  s = 0;
  if (sixteen && fits_read_key(f, TINT, "BITDEPTH", &bitdepth, nullptr, &s)) bitdepth = 0;

  const std::string ct(colortyp);
  std::uint32_t code = 0;
  if (ct.size() == 4 && is_mosaic(fourcc({ct[0], ct[1], ct[2], ct[3], 0})))
    code = fourcc({ct[0], ct[1], ct[2], ct[3], 0});
  unsigned bits = sixteen ? 48 : 24;
  // Only the deep counts describe a Dib's rows; other depths round up to the next of them.
  if (sixteen && naxis == 2 && bitdepth >= 9 && bitdepth <= 15) bits = 3 * even_bits(static_cast<unsigned>(bitdepth));
  if (sixteen && naxis == 3 && kimage::dib_is_deep_count(static_cast<unsigned>(bitdepth)))
    bits = static_cast<unsigned>(bitdepth);
  Dib dib = Dib::create(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), bits);
  if (!dib) {
    err = "out of memory";
    return {};
  }
  auto v = kimage::dib_view(&dib);
  const std::size_t plane = static_cast<std::size_t>(w * h);
  if (naxis == 2 && code) {
    DemosaicFn fn = demosaic_function();
    if (!fn) {
      err = "the image is a " + ct + " colour mosaic and the camera library that turns it into colour is not loaded";
      return {};
    }
    const unsigned depth = sixteen ? (bitdepth > 8 && bitdepth <= 16 ? static_cast<unsigned>(bitdepth) : 16) : 8;
    // Demosaic in file order (the pattern names the top-left pixel), then turn the rows bottom-up.
    fn(code, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), data.data(), v->pixels,
       static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(sixteen ? 48 : 24));
    kimage::dib_flip_rows(&dib);
    return dib;
  }
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = v->row(static_cast<int>(h - 1 - y));
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      for (int c = 0; c < 3; ++c) {
        // Planes red, green, blue into the Dib's blue, green, red.
        const std::size_t src = naxis == 3 ? static_cast<std::size_t>(2 - c) * plane + i : i;
        if (sixteen) std::memcpy(row + 6 * x + 2 * static_cast<std::size_t>(c), data.data() + 2 * src, 2);
        else row[3 * x + static_cast<std::size_t>(c)] = data[src];
      }
    }
  }
  return dib;
}

}  // namespace

Dib ReadFitsImage(const std::filesystem::path& path, std::string* error) {
  std::string own_error;
  std::string& err = error ? *error : own_error;
  err.clear();
  Dib d = read_fits(path, err);
  if (!d && err.empty()) err = "the file holds no 8- or 16-bit image of one plane or three";
  return d;
}
