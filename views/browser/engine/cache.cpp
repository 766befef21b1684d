/*
 * Keeps the large and small thumbnails of each image in one file under a cache folder, so that a
 * later visit need not decode the image again. The MD5 digest of the image's path, taken as UTF-16
 * units, picks the subfolder and file name. A file holds a fixed-size path field, then a 40-byte
 * header and 24-bit rows for each of the two sizes. Loading checks that layout against the file's
 * length and age, while sweeping uses the stored path to find entries whose image is gone. Errors
 * never reach the caller as exceptions from the file system calls: a failed load is a miss, a
 * failed write leaves no entry.
 */
#include "views/browser/engine/cache.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/base/md5.h"
#include "platform/base/wintypes.h"

namespace kbrowse {
namespace fs = std::filesystem;
namespace {

// File systems whose files are not kept: network, FUSE and memory file systems.
constexpr long kUncachedFsTypes[] = {
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x65735546,  // FUSE
    0x01021994,  // tmpfs
};

// Always gives two lower-case digits, so 0x0A becomes "0a" and names keep a fixed length.
std::string hex_byte(std::uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return {digits[b >> 4], digits[b & 15]};
}

// The header's spare fields carry facts about the source image: its size in the pixels-per-metre
// fields, its depth in biClrUsed and its flags in biPlanes. Bit 0 of biPlanes is always set and
// load masks it off again, so flags of 4 are stored as 5 and come back as 4.
BITMAPINFOHEADER thumb_header(const ThumbRows& r, const Thumbnails& t) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = r.width;
  h.biHeight = r.height;
  h.biPlanes = static_cast<WORD>(1 | t.image_flags);
  h.biBitCount = 24;
  h.biXPelsPerMeter = t.source_width;
  h.biYPelsPerMeter = t.source_height;
  h.biClrUsed = static_cast<DWORD>(t.source_bits);
  return h;
}

// Reads the rows that follow a header and takes their bytes off *left, the unread remainder of the
// file. On failure *out may already be resized, so the caller must discard it.
bool read_rows(std::ifstream& in, const BITMAPINFOHEADER& h, std::uintmax_t* left, ThumbRows* out) {
  if (h.biSize != 40 || h.biBitCount != 24 || h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 65535 ||
      h.biHeight > 65535)
    return false;
  const std::uintmax_t bytes = thumb_stride(h.biWidth) * static_cast<std::uintmax_t>(h.biHeight);
  if (bytes > *left) return false;  // the size is checked against the file before allocating
  out->rows.resize(bytes);
  if (!in.read(reinterpret_cast<char*>(out->rows.data()), static_cast<std::streamsize>(bytes))) return false;
  *left -= bytes;
  out->width = h.biWidth, out->height = h.biHeight;
  return true;
}

// Folds only A to Z; other letters must match exactly, whatever the locale.
bool same_ci(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Returns an empty string when the file is shorter than the field. Units are read low byte first,
// as write stores them, up to the first zero.
std::u16string read_path_field(std::ifstream& in) {
  char buf[kCachePathBytes];
  if (!in.read(buf, sizeof buf)) return {};
  std::u16string s;
  for (std::size_t i = 0; i < kCachePathUnits; ++i) {
    const char16_t c =
        static_cast<char16_t>(static_cast<std::uint8_t>(buf[2 * i]) | (static_cast<std::uint8_t>(buf[2 * i + 1]) << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The inverse of path_key: rebuilds the exact bytes of the file name, including those that were
// not valid UTF-8.
fs::path path_from_key(std::u16string_view key) {
  std::string bytes;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char32_t c = key[i];
    // A lone unit in this range stands for one raw byte, so 0xDCFF gives back 0xFF.
    if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes.push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    // The low half is consumed together with the high one. Otherwise the low half of U+10080,
    // which is 0xDC80, would be taken for a raw byte on the next turn.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < key.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (key[++i] - 0xDC00);
    }
    if (c < 0x80) bytes.push_back(static_cast<char>(c));
    else if (c < 0x800) bytes += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      bytes += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    else
      bytes += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return fs::path(bytes);
}

}  // namespace

// Turns a path's bytes into UTF-16 without losing any: valid UTF-8 is decoded, and each byte that
// does not fit becomes a unit from 0xDC80 to 0xDCFF. Distinct paths therefore keep distinct keys.
std::u16string path_key(const fs::path& path) {
  const std::string& s = path.native();
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    // Zero marks a byte that cannot start a sequence, such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8 either.
    if (ok && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
               (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
      ok = false;
    // Only the first byte is escaped and decoding resumes at the next one. The bytes E2 82 41 give
    // 0xDCE2, 0xDC82 and then a plain A.
    if (!ok) {
      out.push_back(static_cast<char16_t>(0xDC00 + b));
      ++i;
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction and becomes the pair 0xD83D, 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The path must exist, since a failing statfs or stat counts as not local.
bool is_fixed_local_path(const fs::path& path) {
  struct statfs sfs {};
  if (statfs(path.c_str(), &sfs) != 0) return false;
  for (long t : kUncachedFsTypes)
    if (static_cast<unsigned long>(sfs.f_type) == static_cast<unsigned long>(t)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  char sys[96];
  std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/removable", major(st.st_dev), minor(st.st_dev));
  std::ifstream in(sys);
  char flag = '0';
  if (in >> flag && flag == '1') return false;
  return true;
}

std::optional<fs::path> ThumbnailCache::file_path(const fs::path& image) const {
  if (folder.empty() || !image.is_absolute()) return std::nullopt;
  const std::u16string key = path_key(image);
  // A key must be shorter than the field so that a terminating zero always remains after it.
  if (key.empty() || key.size() >= kCachePathUnits) return std::nullopt;
  if (cacheable && !cacheable(image)) return std::nullopt;
  // The first digest byte names the subfolder and the other fifteen the file: a digest starting 3F
  // A0 07 lands in 3f, in a file whose name starts a007.
  const kbase::Md5Digest d = kbase::md5_u16(key);
  std::string rest;
  for (std::size_t i = 1; i < d.size(); ++i) rest += hex_byte(d[i]);
  return folder / hex_byte(d[0]) / rest;
}

// Fills *out only on success; everything is read into a local first. A file that exists but is
// stale, damaged or for another path is deleted.
bool ThumbnailCache::load(const fs::path& image, fs::file_time_type image_time, Thumbnails* out) const {
  const auto file = file_path(image);
  if (!file) return false;
  std::error_code ec;
  const auto cache_time = fs::last_write_time(*file, ec);
  if (ec) return false;
  bool ok = false;
  Thumbnails t;
  {
    std::ifstream in(*file, std::ios::binary);
    std::uintmax_t left = fs::file_size(*file, ec);
    // The cache file must be strictly newer than the image; equal times count as stale. The length
    // check covers the path field and both headers, so the subtraction below cannot wrap.
    if (in && !ec && cache_time > image_time && left >= kCachePathBytes + 80) {
      left -= kCachePathBytes + 80;
      BITMAPINFOHEADER h1{}, h2{};
      // The order of reads is the file's layout, and each step runs only if the one before
      // succeeded. The path comparison refuses an entry that holds another image's path, and left
      // must end at zero, so trailing bytes also reject the file.
      ok = same_ci(read_path_field(in), path_key(image)) && in.read(reinterpret_cast<char*>(&h1), sizeof h1) &&
           read_rows(in, h1, &left, &t.large) && in.read(reinterpret_cast<char*>(&h2), sizeof h2) &&
           read_rows(in, h2, &left, &t.small) && left == 0;
      if (ok) {
        // Both headers carry the same source values; the first one is used.
        t.source_width = h1.biXPelsPerMeter;
        t.source_height = h1.biYPelsPerMeter;
        t.source_bits = static_cast<int>(h1.biClrUsed);
        t.image_flags = static_cast<std::uint16_t>(h1.biPlanes & ~1u);
      }
    }
  }
  if (!ok) {
    fs::remove(*file, ec);
    return false;
  }
  *out = std::move(t);
  return true;
}

void ThumbnailCache::write(const fs::path& image, const Thumbnails& t) const {
  // Both sizes are required, because load rejects a file with either one missing.
  if (t.large.empty() || t.small.empty()) return;
  const auto file = file_path(image);
  if (!file) return;
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  // The buffer starts zeroed, which supplies the terminator and padding after the key.
  std::vector<char> buf(kCachePathBytes, 0);
  const std::u16string key = path_key(image);
  for (std::size_t i = 0; i < key.size(); ++i) {
    buf[2 * i] = static_cast<char>(key[i] & 0xFF);
    buf[2 * i + 1] = static_cast<char>(key[i] >> 8);
  }
  for (const ThumbRows* r : {&t.large, &t.small}) {
    const BITMAPINFOHEADER h = thumb_header(*r, t);
    const char* hp = reinterpret_cast<const char*>(&h);
    buf.insert(buf.end(), hp, hp + sizeof h);
    buf.insert(buf.end(), r->rows.begin(), r->rows.end());
  }
  // A hidden temporary beside the file, renamed over it: a reader never sees half a file. The
  // worker's threads may write one image's file at once: each has its own temporary.
  fs::path tmp = *file;
  tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(::gettid());
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    o.close();  // what the buffer held fails here on a full disk, not in the write
    if (!o) {
      fs::remove(tmp, ec);
      return;
    }
  }
  // The temporary lies in the same folder, so the rename stays within one file system and replaces
  // an older entry in one step.
  fs::rename(tmp, *file, ec);
  if (ec) fs::remove(tmp, ec);
}

void ThumbnailCache::remove(const fs::path& image) const {
  std::error_code ec;
  if (const auto file = file_path(image)) fs::remove(*file, ec);
}

// Handles one subfolder per call, the number taken modulo 256. An entry goes when its path field
// is unreadable or empty, or when the image it names is not found.
void ThumbnailCache::sweep(int subfolder) const {
  std::error_code ec;
  const fs::path dir = folder / hex_byte(static_cast<std::uint8_t>(subfolder & 0xFF));
  // Paths are collected first and removed after the walk, so the directory does not change under
  // the iterator.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::u16string key = read_path_field(in);
    if (key.empty() || !fs::exists(path_from_key(key), ec)) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

// Empties every subfolder of its files whatever they contain, leaving the subfolders themselves. A
// missing subfolder just ends its own walk.
void ThumbnailCache::clear() const {
  std::error_code ec;
  for (int i = 0; i < kCacheSubfolders; ++i) {
    const fs::path dir = folder / hex_byte(static_cast<std::uint8_t>(i));
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory(ec)) files.push_back(it->path());
    for (const auto& p : files) fs::remove(p, ec);
  }
}

}  // namespace kbrowse
