// The own image file: readers bound every size by what the file holds, the writer builds the whole
// file before it replaces anything.

#include "files/kvq.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outside/fennick/limits.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"

using kimage::Dib;

namespace {

constexpr std::uint8_t kJpegMarker[10] = {'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j'};
constexpr std::size_t kBufferSize = 5000;
// A body larger than this is refused, whatever the header says.
constexpr std::uint64_t kMaxBody = std::uint64_t{1} << 31;

// Only regular files are read: a pipe or a device would block the open or never end.
struct File {
  FILE* f = nullptr;
  explicit File(const std::filesystem::path& p) : f(kbase::fopen_regular_file(p)) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::uint64_t size() const {
    const long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
};

// The standard (not small-memory) decompressor over a file, 5000 bytes at a time.
class BzReader {
 public:
  explicit BzReader(FILE* f) : f_(f) { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~BzReader() {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  BzReader(const BzReader&) = delete;
  BzReader& operator=(const BzReader&) = delete;
  bool ready() const { return ok_; }
  bool failed() const { return failed_; }
  // Bytes delivered; fewer than n at the stream's end or on an error (failed() tells which).
  std::size_t read(void* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && !ended_ && !failed_) {
      if (fennick::open_cancelled()) {
        failed_ = true;
        break;
      }
      if (s_.avail_in == 0) {
        const std::size_t got = std::fread(in_, 1, kBufferSize, f_);
        if (got == 0) {
          failed_ = true;  // the file ends inside the stream
          break;
        }
        s_.next_in = in_;
        s_.avail_in = static_cast<unsigned>(got);
      }
      const std::size_t want = std::min<std::size_t>(n - done, 1u << 30);
      s_.next_out = static_cast<char*>(out) + done;
      s_.avail_out = static_cast<unsigned>(want);
      const int r = BZ2_bzDecompress(&s_);
      done += want - s_.avail_out;
      if (r == BZ_STREAM_END) ended_ = true;
      else if (r != BZ_OK) failed_ = true;
    }
    return done;
  }

 private:
  FILE* f_;
  bz_stream s_{};
  char in_[kBufferSize];
  bool ok_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

unsigned full_table_entries(unsigned bits) { return bits <= 8 ? 1u << bits : 0; }

std::uint64_t row_bytes(std::int64_t width, unsigned bits) {
  return ((static_cast<std::uint64_t>(width) * bits + 31) / 8) & ~std::uint64_t{3};
}

// Checks of the embedded BMP shared by every reader; an empty text means accepted.
const char* check_info(const BITMAPINFOHEADER& h) {
  if (h.biSize != 40 || h.biPlanes != 1 || h.biCompression != 0 || h.biWidth <= 0 || h.biHeight <= 0 ||
      h.biWidth > static_cast<LONG>(fennick::limits::kMaxSide) ||
      h.biHeight > static_cast<LONG>(fennick::limits::kMaxSide))
    return "Bad BITMAPINFOHEADER";
  if (!fennick::limits::sizes_ok(static_cast<std::uint64_t>(h.biWidth), static_cast<std::uint64_t>(h.biHeight)))
    return "The picture is larger than the program opens";
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
    return "BitCount not supported";
  return "";
}

std::uint64_t pixel_bytes(const BITMAPINFOHEADER& h) {
  return row_bytes(h.biWidth, h.biBitCount) * static_cast<std::uint64_t>(h.biHeight);
}

bool is_plain_header(const std::uint8_t* b) {
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, b, 14);
  return fh.bfType == 0x4D42 && fh.bfReserved1 == 0 && fh.bfReserved2 == 0;
}

// A new block: the file's header with the table count said as it is laid out (full for indexed
// images, none for 24-bit), so the rows sit where the block says; then table and rows.
Dib new_block(const BITMAPINFOHEADER& h) {
  const unsigned entries = full_table_entries(h.biBitCount);
  const std::uint64_t total = 40 + 4ull * entries + pixel_bytes(h);
  if (total > kMaxBody) return {};
  Dib d = Dib::allocate(static_cast<std::size_t>(total));
  if (!d) return {};
  std::memcpy(d.data(), &h, 40);
  d.header()->biClrUsed = entries;
  d.header()->biSizeImage = static_cast<DWORD>(pixel_bytes(h));
  return d;
}

// Reads what follows the pixels (the layer blob) up to the end of the file.
void read_tail(FILE* f, std::vector<std::uint8_t>& blob) {
  blob.clear();
  std::uint8_t buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (blob.size() + got > kKvqMaxBlob) {
      blob.clear();
      return;
    }
    blob.insert(blob.end(), buf, buf + got);
  }
}

// Reads n bytes from a stream into a block, growing only as data really arrives.
bool read_exact(BzReader& bz, std::uint8_t* out, std::size_t n) { return bz.read(out, n) == n; }

Dib decode_jpeg(const std::vector<std::uint8_t>& jpeg, std::uint8_t hint) {
  FennickInfo info{};
  info.decode_hint = hint;
  return fennick::open_memory(jpeg.data(), jpeg.size(), &info);
}

// The JPEG body at the file's position: at most length bytes, all of them present.
bool read_jpeg_body(FILE* f, std::uint64_t length, std::uint64_t available, std::vector<std::uint8_t>& out) {
  if (length == 0 || length > available) return false;
  out.resize(static_cast<std::size_t>(length));
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

// The compressed body: BMP header, info header, table and rows from the stream.
Dib read_bz_body(BzReader& bz, std::u16string* error) {
  auto fail = [&](const char* text) {
    if (error) *error = kbase::utf8_to_u16(text);
    return Dib{};
  };
  std::uint8_t fh[14];
  if (!read_exact(bz, fh, 14)) return fail("Failed to read file");
  if (!is_plain_header(fh)) return fail("Bad syntax");
  BITMAPINFOHEADER h;
  if (!read_exact(bz, reinterpret_cast<std::uint8_t*>(&h), 40)) return fail("Failed to read file");
  if (const char* e = check_info(h); *e) return fail(e);
  if (error) {
    BITMAPFILEHEADER file;
    std::memcpy(&file, fh, 14);
    if (54 + 4ull * full_table_entries(h.biBitCount) + pixel_bytes(h) != file.bfSize) return fail("Invalid file size");
  }
  // The stream unpacks straight into the picture, no more than the header promises. The block's pages
  // are taken only as rows arrive, so a forged header over a short stream costs no memory.
  const std::uint64_t rest = 4ull * full_table_entries(h.biBitCount) + pixel_bytes(h);
  Dib d = new_block(h);
  if (!d) return fail("Low memory");
  for (std::uint64_t done = 0; done < rest;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(rest - done, 4u << 20));
    if (!read_exact(bz, d.data() + 40 + done, piece)) return fail("Failed to read file");
    done += piece;
  }
  return d;
}

}  // namespace

KvqReadResult ReadKvqFile(const std::filesystem::path& path, bool with_layers) {
  KvqReadResult r;
  auto fail = [&](const std::string& text) {
    r.image.reset();
    r.blob.clear();
    r.error = kbase::utf8_to_u16(text);
    return std::move(r);
  };
  File file(path);
  if (!file.f) return fail(errno == EINVAL ? "Not a regular file" : std::strerror(errno));
  const std::uint64_t size = file.size();
  std::uint8_t head[14];
  if (std::fread(head, 1, 14, file.f) != 14) return fail("Failed to read file");
  if (std::memcmp(head, kJpegMarker, 10) == 0) {
    r.mode = kKvqJpeg;
    std::uint32_t length;
    std::memcpy(&length, head + 10, 4);
    std::vector<std::uint8_t> jpeg;
    if (!read_jpeg_body(file.f, length, size - 14, jpeg)) return fail("");
    r.image = decode_jpeg(jpeg, 0);
    if (!r.image) return fail("");
    if (with_layers) read_tail(file.f, r.blob);
    return r;
  }
  if (!is_plain_header(head)) {
    r.mode = kKvqCompressed;
    std::rewind(file.f);
    BzReader bz(file.f);
    if (!bz.ready()) return fail("");
    r.image = read_bz_body(bz, &r.error);
    if (!r.image) {
      const std::u16string e = r.error;
      return fail(kbase::u16_to_utf8(e));
    }
    if (with_layers) {
      std::uint32_t length = 0;
      if (read_exact(bz, reinterpret_cast<std::uint8_t*>(&length), 4) && length && length <= kKvqMaxBlob) {
        // Problems with the blob leave the image read. It grows as the stream delivers it.
        std::vector<std::uint8_t> blob;
        bool whole = true;
        for (std::size_t done = 0; whole && done < length;) {
          const std::size_t piece = std::min<std::size_t>(length - done, 1u << 20);
          blob.resize(done + piece);
          whole = read_exact(bz, blob.data() + done, piece);
          done += piece;
        }
        if (whole) r.blob.swap(blob);
      }
    }
    return r;
  }
  r.mode = kKvqPlain;
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, head, 14);
  BITMAPINFOHEADER h;
  if (std::fread(&h, 1, 40, file.f) != 40) return fail("Failed to read file");
  if (const char* e = check_info(h); *e) return fail(e);
  const std::uint64_t rest = 4ull * full_table_entries(h.biBitCount) + pixel_bytes(h);
  if (rest + 54 != fh.bfSize) return fail("Invalid file size");
  if (rest > size - 54) return fail("Failed to read file");
  r.image = new_block(h);
  if (!r.image) return fail("Low memory");
  if (std::fread(r.image.data() + 40, 1, static_cast<std::size_t>(rest), file.f) != rest)
    return fail("Failed to read file");
  if (with_layers) read_tail(file.f, r.blob);
  return r;
}

Dib read_dib_file(const std::filesystem::path& path) {
  File file(path);
  if (!file.f) return {};
  const std::uint64_t size = file.size();
  std::uint8_t head[14];
  if (std::fread(head, 1, 14, file.f) != 14) return {};
  if (is_plain_header(head)) {
    BITMAPINFOHEADER h;
    if (std::fread(&h, 1, 40, file.f) != 40 || *check_info(h)) return {};
    const std::uint64_t rest = 4ull * full_table_entries(h.biBitCount) + pixel_bytes(h);
    if (rest > size - 54) return {};
    Dib d = new_block(h);
    if (!d || std::fread(d.data() + 40, 1, static_cast<std::size_t>(rest), file.f) != rest) return {};
    return d;
  }
  if (std::memcmp(head, kJpegMarker, 10) == 0) {
    std::uint32_t length;
    std::memcpy(&length, head + 10, 4);
    std::vector<std::uint8_t> jpeg;
    if (!read_jpeg_body(file.f, length, size - 14, jpeg)) return {};
    return decode_jpeg(jpeg, 1);
  }
  std::rewind(file.f);
  BzReader bz(file.f);
  if (!bz.ready()) return {};
  return read_bz_body(bz, nullptr);
}

namespace {

// File header and body of the plain and compressed modes: full table whatever biClrUsed says.
bool build_bmp(const Dib& image, std::vector<std::uint8_t>& out) {
  const auto v = kimage::dib_view(&image);
  if (!v || v->hdr->biSize != 40) return false;
  const unsigned bits = v->bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  const unsigned entries = full_table_entries(bits);
  const std::uint64_t rows = row_bytes(v->width, bits) * static_cast<std::uint64_t>(v->height);
  const std::uint64_t total = 54 + 4ull * entries + rows;
  if (total > kMaxBody) return false;
  out.assign(static_cast<std::size_t>(total), 0);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfSize = static_cast<DWORD>(total);
  fh.bfOffBits = 54 + 4 * entries;
  std::memcpy(out.data(), &fh, 14);
  BITMAPINFOHEADER h = *v->hdr;
  h.biHeight = v->height;
  if (entries) h.biClrUsed = entries;
  std::memcpy(out.data() + 14, &h, 40);
  // A short table is written as is and padded with black entries.
  std::memcpy(out.data() + 54, v->table, 4 * std::size_t{std::min(v->entries, entries)});
  std::memcpy(out.data() + 54 + 4 * entries, v->pixels, static_cast<std::size_t>(rows));
  return true;
}

bool compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  bz_stream s{};
  if (BZ2_bzCompressInit(&s, 9, 0, 30) != BZ_OK) return false;
  out.resize(in.size() + in.size() / 100 + 1024);
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  s.avail_in = 0;
  std::size_t fed = 0, produced = 0;
  int r = BZ_RUN_OK;
  for (;;) {
    if (s.avail_in == 0 && fed < in.size()) {
      const std::size_t piece = std::min<std::size_t>(in.size() - fed, kBufferSize);
      s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + fed));
      s.avail_in = static_cast<unsigned>(piece);
      fed += piece;
    }
    if (out.size() - produced < kBufferSize) out.resize(out.size() + out.size() / 2 + kBufferSize);
    s.next_out = reinterpret_cast<char*>(out.data() + produced);
    s.avail_out = static_cast<unsigned>(kBufferSize);
    const bool last = fed == in.size() && s.avail_in == 0;
    r = BZ2_bzCompress(&s, last ? BZ_FINISH : BZ_RUN);
    produced += kBufferSize - s.avail_out;
    if (r == BZ_STREAM_END) break;
    if (r != BZ_RUN_OK && r != BZ_FINISH_OK) break;
  }
  BZ2_bzCompressEnd(&s);
  out.resize(produced);
  return r == BZ_STREAM_END;
}

}  // namespace

bool WriteKvqFile(const std::filesystem::path& path, const Dib& image, const ImageSaveInfo& info,
                  const std::uint8_t* blob, std::size_t blob_size, bool with_layers) {
  const auto* h = image.header();
  if (!h || h->biSize != 40 || (h->biBitCount != 1 && h->biBitCount != 4 && h->biBitCount != 8 && h->biBitCount != 24))
    return false;
  if (!blob) blob_size = 0;
  std::vector<std::uint8_t> file;
  if (info.kvq_mode == kKvqJpeg) {
    FennickInfo rec{};
    rec.format = kFennickJpeg;
    const int q = std::clamp(info.kvq_jpeg_quality, 0, 100);
    rec.quality = static_cast<std::uint8_t>(q < 1 ? 1 : q);  // libjpeg reads 0 as 1 too
    std::vector<std::uint8_t> jpeg;
    if (!fennick::encode(image, rec, jpeg)) return false;
    KvqJpegHeader jh;
    std::memcpy(jh.marker, kJpegMarker, 10);
    jh.jpeg_length = static_cast<std::uint32_t>(jpeg.size());
    file.resize(14);
    std::memcpy(file.data(), &jh, 14);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    if (with_layers) file.insert(file.end(), blob, blob + blob_size);
  } else {
    std::vector<std::uint8_t> bmp;
    if (!build_bmp(image, bmp)) return false;
    if (info.kvq_mode == kKvqCompressed) {
      if (with_layers && blob_size) {
        const std::uint32_t n = static_cast<std::uint32_t>(blob_size);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
        bmp.insert(bmp.end(), p, p + 4);
        bmp.insert(bmp.end(), blob, blob + blob_size);
      }
      if (!compress(bmp, file)) return false;
    } else {
      file.swap(bmp);
      if (with_layers) file.insert(file.end(), blob, blob + blob_size);
    }
  }
  return static_cast<bool>(kbase::replace_file_atomically(path, file.data(), file.size()));
}
