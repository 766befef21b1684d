#include "files/fits_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "outside/fennick/limits.h"
#include "platform/base/file_io.h"

namespace kfits {

namespace {

constexpr std::size_t kBlock = 2880;
constexpr std::size_t kCard = 80;
constexpr std::uint64_t kMaxHeaderBlocks = 10000;
constexpr std::int64_t kMaxAxes = 3;
// The standard's limits of axes and of table fields.
constexpr std::int64_t kMaxFitsAxes = 999;
constexpr std::int64_t kMaxFitsFields = 999;
using fennick::limits::kMaxPixels;
constexpr std::uint64_t kMaxSide = fennick::limits::kMaxSide;

// The most decoded bytes one compressed byte can stand for, per compression: deflate's limit is
// 1032:1; PLIO codes a run of up to 4095 pixels in one 16-bit word; H-compress codes a flat tile in a
// few dozen bytes whatever its size (wide flat tiles reach about 70000:1). RICE tiles are walked instead.
enum class Codec { Rice, Gzip, Hcompress, Plio, None };
struct CodecRow {
  const char* name;
  Codec codec;
  std::uint64_t max_ratio;
};
constexpr CodecRow kCodecs[] = {
    {"RICE_1", Codec::Rice, 0},
    {"RICE_ONE", Codec::Rice, 0},
    {"GZIP_1", Codec::Gzip, 1032},
    {"GZIP_2", Codec::Gzip, 1032},
    {"HCOMPRESS_1", Codec::Hcompress, std::uint64_t{1} << 17},
    {"PLIO_1", Codec::Plio, 4095},
    {"NOCOMPRESS", Codec::None, 1},
};

bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keywords CFITSIO reads as numbers while it opens and walks a file (structure, tile compression,
// scaling): given a value it cannot read as one, it composes an error text past its own buffer and
// the program aborts. Such values are refused here first, in every HDU.
enum class Number { None, Integer, Real };
struct NumericKey {
  const char* name;
  bool indexed;  // followed by a column or axis number
  Number kind;
};
constexpr NumericKey kNumericKeys[] = {
    {"BITPIX", false, Number::Integer},  {"NAXIS", false, Number::Integer},    {"NAXIS", true, Number::Integer},
    {"PCOUNT", false, Number::Integer},  {"GCOUNT", false, Number::Integer},   {"TFIELDS", false, Number::Integer},
    {"THEAP", false, Number::Integer},   {"EXTVER", false, Number::Integer},   {"EXTLEVEL", false, Number::Integer},
    {"BLANK", false, Number::Integer},   {"BSCALE", false, Number::Real},      {"BZERO", false, Number::Real},
    {"TBCOL", true, Number::Integer},    {"TSCAL", true, Number::Real},        {"TZERO", true, Number::Real},
    {"ZBITPIX", false, Number::Integer}, {"ZNAXIS", false, Number::Integer},   {"ZNAXIS", true, Number::Integer},
    {"ZTILE", true, Number::Integer},    {"ZPCOUNT", false, Number::Integer},  {"ZGCOUNT", false, Number::Integer},
    {"ZTHEAP", false, Number::Integer},  {"ZBLANK", false, Number::Integer},   {"ZSCALE", false, Number::Real},
    {"ZZERO", false, Number::Real},      {"ZDITHER0", false, Number::Integer}, {"ZVAL", true, Number::Real},
};

Number numeric_kind(const std::string& key) {
  for (const NumericKey& k : kNumericKeys) {
    const std::size_t n = std::strlen(k.name);
    if (key.compare(0, n, k.name) != 0) continue;
    const bool digits = key.size() > n && key.find_first_not_of("0123456789", n) == std::string::npos;
    if (k.indexed ? digits : key.size() == n) return k.kind;
  }
  return Number::None;
}

// A FITS number: [+-]digits[.digits][E|D[+-]digits]; integers also whole and within 64 bits.
bool number_sound(std::string v, Number kind) {
  std::size_t i = 0, digits = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) ++digits;
  if (i < v.size() && v[i] == '.') {
    for (++i; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'E' || v[i] == 'e' || v[i] == 'D' || v[i] == 'd')) {
    v[i] = 'E';
    if (++i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == from) return false;
  }
  if (i != v.size()) return false;
  const double d = std::strtod(v.c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  return kind != Number::Integer || (d == std::floor(d) && std::fabs(d) <= 9.0e18);
}

// The keywords of one header: the first value of each, strings without their quotes.
class Header {
 public:
  void add(std::string_view card) {
    const std::string key = upper(trim(std::string(card.substr(0, 8))));
    // A repeated keyword keeps its first value, but its value is checked too: CFITSIO searches on from
    // the card it read last and may take the repeat.
    // CFITSIO takes a card with "=" in column 9 for a value card even without the space after it.
    if (card[8] != '=') return;
    std::string_view v = card.substr(9);
    const std::size_t start = v.find_first_not_of(' ');
    if (start == std::string_view::npos) return;
    v = v.substr(start);
    std::string value;
    if (v[0] == '\'') {
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\'') {
          if (i + 1 < v.size() && v[i + 1] == '\'') {
            value.push_back('\'');
            ++i;
            continue;
          }
          break;
        }
        value.push_back(v[i]);
      }
    } else {
      value = std::string(v.substr(0, v.find('/')));
    }
    value = trim(value);
    // Quoted numbers are read as numbers too. An empty value is an undefined one, which is allowed.
    const Number kind = numeric_kind(key);
    if (kind != Number::None && !value.empty() && !number_sound(value, kind) && malformed_.empty()) malformed_ = key;
    values_.emplace(key, value);
  }
  // The first numeric keyword whose value is not a sound number; empty when there is none.
  const std::string& malformed() const { return malformed_; }
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  std::string text(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : upper(it->second);
  }
  // A whole number; quoted numbers count, as CFITSIO reads them too.
  std::optional<std::int64_t> integer(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(it->second.c_str(), &end);
    if (end == it->second.c_str() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18)
      return std::int64_t{-1};  // not a count: refused by every caller
    return static_cast<std::int64_t>(d);
  }
  std::int64_t integer_or(const std::string& key, std::int64_t fallback) const {
    return integer(key).value_or(fallback);
  }

 private:
  std::map<std::string, std::string> values_;
  std::string malformed_;
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Reads the header at `at`; data_at is where its data starts. missing: no header starts there.
enum class HeaderRead { Ok, Missing, Bad };
HeaderRead read_header(const FitsSource& src, std::uint64_t at, bool primary, Header& h, std::uint64_t& data_at,
                       std::string& error) {
  char block[kBlock];
  for (std::uint64_t n = 0; n < kMaxHeaderBlocks; ++n) {
    const std::uint64_t from = at + n * kBlock;
    if (from >= src.size()) break;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, src.size() - from));
    if (!src.read(from, block, got)) break;
    std::memset(block + got, ' ', kBlock - got);
    if (n == 0) {
      const std::string_view start(block, 9);
      if (start != (primary ? "SIMPLE  =" : "XTENSION=")) {
        if (primary) error = "not a FITS file";
        return primary ? HeaderRead::Bad : HeaderRead::Missing;
      }
    }
    for (std::size_t c = 0; c < kBlock / kCard; ++c) {
      const std::string_view card(block + c * kCard, kCard);
      if (card.substr(0, 8) == "END     ") {
        data_at = from + kBlock;
        return HeaderRead::Ok;
      }
      h.add(card);
    }
  }
  error = "a FITS header has no end";
  return HeaderRead::Bad;
}

struct Column {
  std::uint64_t offset = 0;   // in the row
  bool wide = false;          // Q descriptors (two 64-bit numbers) instead of P (two 32-bit)
  std::uint64_t element = 1;  // bytes of one element of the array
};

// Byte width of a binary-table column, and for descriptors the element size.
std::optional<std::uint64_t> column_width(const std::string& form, Column* descriptor) {
  std::size_t i = 0;
  std::uint64_t repeat = 0;
  bool digits = false;
  while (i < form.size() && std::isdigit(static_cast<unsigned char>(form[i]))) {
    if (!mul(repeat, 10, repeat) || !add(repeat, static_cast<std::uint64_t>(form[i] - '0'), repeat))
      return std::nullopt;
    ++i, digits = true;
  }
  if (!digits) repeat = 1;
  if (i >= form.size()) return std::nullopt;
  const char type = form[i];
  static const std::map<char, std::uint64_t> kSizes = {{'L', 1}, {'B', 1}, {'I', 2}, {'J', 4},  {'K', 8}, {'A', 1},
                                                       {'E', 4}, {'D', 8}, {'C', 8}, {'M', 16}, {'P', 8}, {'Q', 16}};
  if (type == 'X') return (repeat + 7) / 8;
  const auto it = kSizes.find(type);
  if (it == kSizes.end()) return std::nullopt;
  if ((type == 'P' || type == 'Q') && descriptor) {
    descriptor->wide = type == 'Q';
    const char elem = i + 1 < form.size() ? form[i + 1] : 'B';
    const auto e = kSizes.find(elem);
    if (e == kSizes.end() || elem == 'P' || elem == 'Q') return std::nullopt;
    descriptor->element = e->second;
  }
  std::uint64_t w = 0;
  if (!mul(repeat, it->second, w)) return std::nullopt;
  return w;
}

// The tiles of one compressed image: where they are, and that each decodes within its bytes.
bool tiles_sound(const FitsSource& src, const Header& h, std::uint64_t data_at, std::uint64_t data_bytes,
                 std::string& error) {
  const std::int64_t zn = h.integer_or("ZNAXIS", 0);
  // FITS allows 999 axes; the loop below walks them, so a claim of billions must stop here.
  if (zn > kMaxFitsAxes) {
    error = "a compressed image has an invalid ZNAXIS";
    return false;
  }
  // CFITSIO divides by the tile sizes while it merely counts the HDUs: none may be below 1.
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(zn, 1); ++i) {
    const std::string n = std::to_string(i);
    if (h.integer_or("ZNAXIS" + n, 1) < 1 || h.integer_or("ZTILE" + n, 1) < 1) {
      error = "a compressed image has a tile size or axis below 1";
      return false;
    }
  }
  const std::int64_t zbitpix = h.integer_or("ZBITPIX", 0);
  // CFITSIO sizes its tile buffers from ZBITPIX while it walks the HDUs: one that is no FITS sample
  // kind can end in a division by zero there.
  if (zbitpix != 8 && zbitpix != 16 && zbitpix != 32 && zbitpix != 64 && zbitpix != -32 && zbitpix != -64) {
    error = "a compressed image has an invalid ZBITPIX";
    return false;
  }
  if (zn < 1 || zn > 3 || (zbitpix != 8 && zbitpix != 16)) return true;  // the reader refuses it undecoded
  std::uint64_t dims[3] = {1, 1, 1}, tile[3] = {1, 1, 1}, count[3] = {1, 1, 1};
  std::uint64_t pixels = 1, tiles = 1;
  for (int i = 0; i < zn; ++i) {
    const std::string n = std::to_string(i + 1);
    dims[i] = static_cast<std::uint64_t>(h.integer_or("ZNAXIS" + n, 1));
    tile[i] = static_cast<std::uint64_t>(h.integer_or("ZTILE" + n, i == 0 ? static_cast<std::int64_t>(dims[0]) : 1));
    if (dims[i] > kMaxSide) return true;  // refused by the reader before anything is decoded
    if (tile[i] > dims[i]) {
      error = "a compressed image has tiles larger than the image";
      return false;
    }
    count[i] = (dims[i] + tile[i] - 1) / tile[i];
    pixels *= dims[i], tiles *= count[i];
  }
  if (pixels > kMaxPixels) return true;
  if (h.text("XTENSION") != "BINTABLE" || h.integer_or("NAXIS", 0) != 2) {
    error = "a compressed image that is not a binary table";
    return false;
  }
  const auto row_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(h.integer_or("NAXIS1", 0), 0));
  const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(h.integer_or("NAXIS2", 0), 0));
  if (rows < tiles) {
    error = "a compressed image has fewer tiles than its size needs";
    return false;
  }
  // The column of the compressed bytes.
  const std::int64_t fields = h.integer_or("TFIELDS", 0);
  Column col;
  bool found = false;
  std::uint64_t offset = 0;
  for (std::int64_t j = 1; j <= fields && j <= kMaxFitsFields && !found; ++j) {
    const std::string n = std::to_string(j);
    const bool compressed = h.text("TTYPE" + n) == "COMPRESSED_DATA";
    const auto w = column_width(h.text("TFORM" + n), compressed ? &col : nullptr);
    if (!w) {
      error = "a compressed image has a column of unknown form";
      return false;
    }
    if (compressed) {
      found = true;
      col.offset = offset;
    } else if (!add(offset, *w, offset)) {
      error = "a compressed image has a column of unknown form";
      return false;
    }
  }
  const std::uint64_t desc = col.wide ? 16 : 8;
  if (!found || col.offset + desc > row_bytes) {
    error = "a compressed image has no column of compressed tiles";
    return false;
  }
  const std::uint64_t table = row_bytes * rows;  // within data_bytes, checked by the caller
  const std::int64_t theap = h.integer_or("THEAP", static_cast<std::int64_t>(table));
  if (theap < 0 || static_cast<std::uint64_t>(theap) < table || static_cast<std::uint64_t>(theap) > data_bytes) {
    error = "a compressed image has its heap outside its data";
    return false;
  }
  const std::string type = h.text("ZCMPTYPE");
  const CodecRow* codec = nullptr;
  for (const CodecRow& r : kCodecs)
    if (type == r.name) codec = &r;
  if (!codec) {
    error = "a compressed image of an unknown compression";
    return false;
  }
  std::int64_t block = 32, bytepix = 4;  // CFITSIO's defaults when the header names none
  for (int i = 1; i <= 999; ++i) {
    const std::string n = std::to_string(i);
    if (!h.has("ZNAME" + n)) break;
    const std::string name = h.text("ZNAME" + n);
    if (name == "BLOCKSIZE") block = h.integer_or("ZVAL" + n, -1);
    if (name == "BYTEPIX") bytepix = h.integer_or("ZVAL" + n, -1);
  }
  if (codec->codec == Codec::Rice && (block < 1 || block > 1 << 16 || (bytepix != 1 && bytepix != 2 && bytepix != 4))) {
    error = "a RICE-compressed image has an unusable block size or sample size";
    return false;
  }

  std::vector<std::uint8_t> bytes;
  const std::uint64_t sample = static_cast<std::uint64_t>(zbitpix / 8);
  for (std::uint64_t t = 0; t < tiles; ++t) {
    std::uint8_t d[16];
    if (!src.read(data_at + t * row_bytes + col.offset, d, desc)) {
      error = "a compressed image's tile table cannot be read";
      return false;
    }
    const std::uint64_t n = col.wide ? be64(d) : be32(d), at = col.wide ? be64(d + 8) : be32(d + 4);
    std::uint64_t size = 0, end = 0;
    if ((!col.wide && ((n | at) & 0x80000000u)) || (col.wide && ((n | at) >> 62)) || !mul(n, col.element, size) ||
        !add(static_cast<std::uint64_t>(theap), at, end) || !add(end, size, end) || end > data_bytes) {
      error = "a compressed tile lies outside its heap";
      return false;
    }
    if (size == 0) {
      error = "a compressed tile has no data";
      return false;
    }
    // The tile's pixels: tiles at the right and lower edges are cut to the image.
    std::uint64_t index = t, tp = 1, side[3] = {1, 1, 1};
    for (int i = 0; i < zn; ++i) {
      const std::uint64_t k = index % count[i];
      index /= count[i];
      side[i] = std::min(tile[i], dims[i] - k * tile[i]);
      tp *= side[i];
    }
    const std::uint64_t decoded = tp * sample;
    bool sound = true;
    if (codec->codec == Codec::Rice || codec->codec == Codec::Hcompress) {
      try {
        bytes.resize(static_cast<std::size_t>(codec->codec == Codec::Rice ? size : std::min<std::uint64_t>(size, 10)));
      } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
      }
      if (!src.read(data_at + end - size, bytes.data(), bytes.size())) {
        error = "a compressed tile cannot be read";
        return false;
      }
    }
    switch (codec->codec) {
      case Codec::Rice:
        sound = rice_tile_sound(bytes.data(), bytes.size(), tp, static_cast<unsigned>(block),
                                static_cast<unsigned>(bytepix));
        break;
      case Codec::Hcompress: {
        // The stream names its own size, and the decoder fills the tile's buffer with that many pixels.
        const bool magic = bytes.size() >= 10 && bytes[0] == 0xDD && bytes[1] == 0x99;
        const std::uint64_t a = magic ? be32(bytes.data() + 2) : 0, b = magic ? be32(bytes.data() + 6) : 0;
        sound = magic && ((a == side[0] && b == side[1] * side[2]) || (b == side[0] && a == side[1] * side[2]));
        sound = sound && decoded / codec->max_ratio <= size;
        break;
      }
      default: sound = decoded / codec->max_ratio <= size; break;
    }
    if (!sound) {
      error = "a compressed tile is damaged (it decodes beyond its bytes or claims more than they hold)";
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {
std::size_t page_rounded(std::size_t n) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}
}  // namespace

bool UnpackedBytes::reserve(std::size_t n) {
  if (n <= capacity_) return true;
  const std::size_t c = page_rounded(n);
  void* p = data_ ? ::mremap(data_, capacity_, c, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, c, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = c;
  return true;
}

void UnpackedBytes::resize_to(std::size_t n) {
  size_ = std::min(n, capacity_);
  const std::size_t c = page_rounded(size_);
  if (c == capacity_) return;
  if (c == 0) return release();
  // Shrinking stays in place and gives the tail back.
  if (void* p = ::mremap(data_, capacity_, c, 0); p != MAP_FAILED) capacity_ = c;
}

void UnpackedBytes::release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

FitsSource::~FitsSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FitsSource::open(const std::filesystem::path& path, std::string& error, std::uint64_t max_unpacked) {
  fd_ = kbase::open_regular_file(path);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error = errno == EINVAL ? "it is not a regular file" : "the file cannot be opened";
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t magic[2] = {};
  if (size_ >= 2 && ::pread(fd_, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
    packed_ = true;
    const bool ok = inflate_from(fd_, max_unpacked, error);
    ::close(fd_);
    fd_ = -1;
    size_ = unpacked_.size();
    return ok;
  }
  return true;
}

// Unpacks every gzip member (bytes after the last one that do not start another are ignored, as zlib's
// own reader does). The output grows with what the stream really holds, doubling without a copy up to
// the cap: the trailer's size is not used.
bool FitsSource::inflate_from(int fd, std::uint64_t max_unpacked, std::string& error) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  std::vector<std::uint8_t> in(1 << 16);
  std::uint64_t offset = 0;
  bool more_input = true, ok = true, done = false, cancelled = false;
  while (ok && !done) {
    if (z.avail_in == 0 && more_input) {
      const ssize_t n = ::pread(fd, in.data(), in.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        more_input = false;
      } else {
        offset += static_cast<std::uint64_t>(n);
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
    }
    if (z.avail_in == 0 && !more_input) {
      ok = false;  // the stream ends before its member does
      break;
    }
    if (fennick::open_cancelled()) {
      cancelled = true;
      ok = false;
      break;
    }
    if (unpacked_.capacity() - z.total_out < (1u << 16)) {
      if (unpacked_.capacity() >= max_unpacked) {
        error = max_unpacked % (std::uint64_t{1} << 30) == 0
                    ? "the unpacked file is larger than " + std::to_string(max_unpacked >> 30) + " GiB"
                    : "the unpacked file is larger than " + std::to_string(max_unpacked >> 20) + " MiB";
        unpacked_.release();
        inflateEnd(&z);
        return false;
      }
      if (!unpacked_.reserve(static_cast<std::size_t>(
              std::min<std::uint64_t>(max_unpacked, std::max<std::size_t>(2 * unpacked_.capacity(), 1 << 20))))) {
        error = "out of memory";
        unpacked_.release();
        inflateEnd(&z);
        return false;
      }
    }
    z.next_out = unpacked_.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(unpacked_.capacity() - z.total_out, 1u << 30));
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Another member follows only where its magic does.
      if (z.avail_in == 0 && more_input) {
        std::uint8_t next[2];
        if (::pread(fd, next, 2, static_cast<off_t>(offset)) == 2 && next[0] == 0x1F && next[1] == 0x8B) {
          const uLong total = z.total_out;
          inflateReset(&z);
          z.total_out = total;
          continue;
        }
        done = true;
      } else if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
        const uLong total = z.total_out;
        inflateReset(&z);
        z.total_out = total;
      } else {
        done = true;
      }
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0)) {
      ok = false;
    }
  }
  unpacked_.resize_to(z.total_out);
  inflateEnd(&z);
  if (!ok) {
    error = cancelled ? "cancelled" : "the gzip stream is damaged";
    unpacked_.release();
  }
  return ok;
}

bool FitsSource::read(std::uint64_t at, void* out, std::size_t n) const {
  std::uint64_t end = 0;
  if (!add(at, n, end) || end > size_) return false;
  if (packed_) {
    std::memcpy(out, unpacked_.data() + at, n);
    return true;
  }
  auto* p = static_cast<std::uint8_t*>(out);
  while (n) {
    const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= static_cast<std::size_t>(r), at += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool fits_file_sound(const FitsSource& src, std::string& error) {
  std::uint64_t at = 0;
  for (bool primary = true; at < src.size(); primary = false) {
    Header h;
    std::uint64_t data_at = 0;
    const HeaderRead r = read_header(src, at, primary, h, data_at, error);
    if (r == HeaderRead::Missing) return true;  // bytes after the last HDU are not read
    if (r == HeaderRead::Bad) return false;
    if (!h.malformed().empty()) {
      error = "a FITS header has a malformed number in " + h.malformed();
      return false;
    }
    // Data bytes: |BITPIX| / 8 * GCOUNT * (PCOUNT + the product of the axes); random groups skip NAXIS1.
    const std::int64_t bitpix = h.integer_or("BITPIX", 0), naxis = h.integer_or("NAXIS", -1);
    const std::int64_t pcount = h.integer_or("PCOUNT", 0), gcount = h.integer_or("GCOUNT", 1);
    if ((bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64) || naxis < 0 ||
        naxis > kMaxFitsAxes || pcount < 0 || gcount < 0) {
      error = "a FITS header has an invalid BITPIX, NAXIS, PCOUNT or GCOUNT";
      return false;
    }
    // CFITSIO allocates a column record for each field a table claims while it opens the HDU.
    if (const std::int64_t fields = h.integer_or("TFIELDS", 0); fields < 0 || fields > kMaxFitsFields) {
      error = "a FITS table has an invalid TFIELDS";
      return false;
    }
    // Legal up to 999, but CFITSIO does not survive opening a header of about a hundred axes or more, and
    // the reader shows images of two axes or three (planes) only, and tables have two.
    if (naxis > kMaxAxes) {
      error = "a FITS header has " + std::to_string(naxis) + " axes; only images of 2 or 3 axes are read";
      return false;
    }
    const bool groups = primary && h.text("GROUPS") == "T" && naxis > 0 && h.integer_or("NAXIS1", -1) == 0;
    std::uint64_t product = naxis > 0 ? 1 : 0, bytes = 0;
    bool fits = true;
    for (std::int64_t i = groups ? 2 : 1; i <= naxis && fits; ++i) {
      const std::int64_t n = h.integer_or("NAXIS" + std::to_string(i), -1);
      if (n < 0) {
        error = "a FITS header has an invalid axis";
        return false;
      }
      fits = mul(product, static_cast<std::uint64_t>(n), product);
    }
    fits = fits && add(product, static_cast<std::uint64_t>(pcount), bytes) &&
           mul(bytes, static_cast<std::uint64_t>(gcount), bytes) &&
           mul(bytes, static_cast<std::uint64_t>(std::abs(bitpix) / 8), bytes);
    std::uint64_t end = 0;
    if (!fits || !add(data_at, bytes, end) || end > src.size()) {
      error = "the file is shorter than its header says";
      return false;
    }
    // CFITSIO takes a logical by its first letter ("T)" is true to it): so do the tile checks.
    if (h.text("ZIMAGE").starts_with('T') && !tiles_sound(src, h, data_at, bytes, error)) return false;
    const std::uint64_t padded = (bytes + kBlock - 1) / kBlock * kBlock;
    if (!add(data_at, padded, at)) break;
  }
  return true;
}

bool rice_tile_sound(const std::uint8_t* c, std::size_t size, std::uint64_t pixels, unsigned block, unsigned bytepix) {
  // The decoder's constants per sample size: bits of the code choice, the escape code, sample bits.
  const int fsbits = bytepix == 1 ? 3 : bytepix == 2 ? 4 : 5;
  const int fsmax = bytepix == 1 ? 6 : bytepix == 2 ? 14 : 25;
  const int bbits = 8 * static_cast<int>(bytepix);
  if (pixels == 0) return true;
  std::size_t pos = bytepix;  // the first sample, as it is
  if (size <= pos) return false;
  std::uint64_t b = c[pos++];  // bit buffer
  int nbits = 8;               // bits left in b
  const auto fetch = [&](std::uint64_t& into) {
    if (pos >= size) return false;
    into = c[pos++];
    return true;
  };
  for (std::uint64_t i = 0; i < pixels;) {
    nbits -= fsbits;
    while (nbits < 0) {
      std::uint64_t next = 0;
      if (!fetch(next)) return false;
      b = (b << 8) | next;
      nbits += 8;
    }
    const int fs = static_cast<int>(b >> nbits) - 1;
    b &= (std::uint64_t{1} << nbits) - 1;
    const std::uint64_t imax = std::min<std::uint64_t>(i + block, pixels);
    if (fs < 0) {
      i = imax;  // a block of equal samples
    } else if (fs == fsmax) {
      // Samples coded as they are: bbits each.
      for (; i < imax; ++i) {
        int k = bbits - nbits;
        for (k -= 8; k >= 0; k -= 8)
          if (!fetch(b)) return false;
        if (nbits > 0) {
          if (!fetch(b)) return false;
          b &= (std::uint64_t{1} << nbits) - 1;
        } else {
          b = 0;
        }
      }
    } else {
      for (; i < imax; ++i) {
        // Leading zeros, the one bit, then fs bits.
        while (b == 0) {
          nbits += 8;
          if (!fetch(b)) return false;
        }
        int top = 0;  // bits up to and including the highest set one
        for (std::uint64_t v = b; v; v >>= 1) ++top;
        const int nzero = nbits - top;
        nbits -= nzero + 1;
        b ^= std::uint64_t{1} << nbits;
        nbits -= fs;
        while (nbits < 0) {
          std::uint64_t next = 0;
          if (!fetch(next)) return false;
          b = (b << 8) | next;
          nbits += 8;
        }
        b &= (std::uint64_t{1} << nbits) - 1;
      }
    }
  }
  return true;
}

}  // namespace kfits
