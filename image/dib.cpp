/*
 * Builds, checks and converts packed bitmaps: one heap block holding a BITMAPINFOHEADER, an
 * optional colour table and rows padded to 4 bytes. A Dib owns its block and releases it with
 * free, while a DibView only points into it. The conversions first take a view, which proves that
 * header, table and rows fit the block, and then work through its rows. Failure shows as an empty
 * Dib, a null pointer, false or an empty optional, not as an exception, so callers test each
 * result.
 */
#include "image/dib.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/huge_pages.h"
#include "image/row_kernels.h"

namespace kimage {

namespace alloc {
namespace {
// Allocations left before this thread's requests fail: -1 means no limit, and 0 keeps failing
// until fail_after sets a new value.
thread_local int g_budget = -1;

// Large blocks are fresh mappings: every 4 KiB page faults on first touch, which costs more than the
// pixel work of many routines. Huge pages over the block's aligned middle leave a few faults.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = 4 * kHugePage;

}  // namespace

// Rounds the start up and the end down to 2 MiB, so the advice covers whole huge pages inside the
// block. A 9 MiB block starting 1 MiB past a boundary is advised from 2 to 10 MiB on that scale.
// Blocks under 8 MiB are left alone.
void hint_huge_pages(void* p, std::size_t bytes) {
  if (!p || bytes < kHugeFrom) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
}

// Spends one unit of a positive budget; a negative one is never counted down.
bool charge() {
  if (g_budget == 0) return false;
  if (g_budget > 0) --g_budget;
  return true;
}
// Zero bytes become one, so null means failure and not an empty request.
void* allocate(std::size_t bytes) {
  if (!charge()) return nullptr;
  void* p = std::calloc(1, bytes ? bytes : 1);
  hint_huge_pages(p, bytes);
  return p;
}
void* allocate_unfilled(std::size_t bytes) {
  if (!charge()) return nullptr;
  void* p = std::malloc(bytes ? bytes : 1);
  hint_huge_pages(p, bytes);
  return p;
}
void fail_after(int n) { g_budget = n; }
int budget() { return g_budget; }
}  // namespace alloc

// Bytes per row, rounded up to a multiple of 4, or 0 when the input is unusable or the result
// would overflow. Five pixels at 24 bits are 120 bits, so (120 + 31) / 32 = 4 words, or 16 bytes.
std::size_t dib_stride_for(std::int64_t width, unsigned bits) {
  if (width <= 0 || bits == 0) return 0;
  // Deep pixels are stored as three 16-bit samples, 48 bits, whatever their nominal bit count.
  const std::uint64_t b = dib_is_deep_count(bits) ? 48 : bits;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  if (w > (std::numeric_limits<std::uint64_t>::max() - 31) / b) return 0;
  const std::uint64_t s = ((w * b + 31) / 32) * 4;
  if (s > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::size_t>(s);
}

Dib::~Dib() { std::free(block_); }

// The old block is freed before the new one is taken, so self-assignment must be skipped or it
// would free the block it keeps. The source ends up empty and its destructor frees nothing.
Dib& Dib::operator=(Dib&& o) noexcept {
  if (this != &o) {
    std::free(block_);
    block_ = o.block_;
    size_ = o.size_;
    o.block_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

Dib Dib::allocate(std::size_t bytes) {
  Dib d;
  if (bytes == 0) return d;
  d.block_ = alloc::allocate(bytes);
  if (d.block_) d.size_ = bytes;
  return d;
}

// Takes ownership without copying or checking the contents. The block must be one that free
// accepts, because the destructor uses it.
Dib Dib::adopt(void* block, std::size_t bytes) noexcept {
  Dib d;
  d.block_ = block;
  d.size_ = block ? bytes : 0;
  return d;
}

Dib Dib::create(std::int32_t width, std::int32_t height, unsigned bits, const BITMAPINFOHEADER* like) {
  return make(width, height, bits, like, true);
}

// For callers that will write every pixel: header, table and row padding are cleared here, but the
// pixels hold whatever the heap left there.
Dib Dib::create_unfilled(std::int32_t width, std::int32_t height, unsigned bits, const BITMAPINFOHEADER* like) {
  Dib d = make(width, height, bits, like, false);
  if (!d) return d;
  // The rows' tails (a partly used last byte included), which no pixel write covers in full.
  const std::size_t stride = dib_stride_for(width, bits);
  // Whole bytes filled by pixels, rounded down. At 24 bits, width 5 uses 15 of 16 bytes, so one is
  // cleared; at 1 bit, width 3 uses 0 whole bytes, so all four are cleared, including the byte the
  // pixels share with padding.
  const std::size_t used = (static_cast<std::size_t>(width) * (dib_is_deep_count(bits) ? 48u : bits)) / 8;
  std::uint8_t* px = d.data() + (d.size() - stride * static_cast<std::size_t>(height));
  if (used < stride)
    for (std::int32_t r = 0; r < height; ++r)
      std::memset(px + stride * static_cast<std::size_t>(r) + used, 0, stride - used);
  return d;
}

Dib Dib::make(std::int32_t width, std::int32_t height, unsigned bits, const BITMAPINFOHEADER* like, bool zeroed) {
  if (width <= 0 || height <= 0) return {};
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32 || dib_is_deep_count(bits))) return {};
  const std::size_t stride = dib_stride_for(width, bits);
  if (stride == 0) return {};
  const std::size_t entries = bits <= 8 ? (std::size_t{1} << bits) : 0;
  // Dividing first keeps the product from overflowing and limits the pixel bytes to what the
  // 32-bit biSizeImage can hold.
  if (stride > (std::numeric_limits<std::uint32_t>::max()) / static_cast<std::size_t>(height)) return {};
  const std::size_t pixels = stride * static_cast<std::size_t>(height);
  const std::size_t bytes = sizeof(BITMAPINFOHEADER) + 4 * entries + pixels;
  Dib d;
  if (zeroed) {
    d = allocate(bytes);
  } else {
    d.block_ = alloc::allocate_unfilled(bytes);
    if (d.block_) d.size_ = bytes;
  }
  if (!d) return d;
  if (!zeroed) std::memset(d.block_, 0, bytes - pixels);  // header and table
  BITMAPINFOHEADER* h = d.header();
  // Only resolution and, for indexed images, the important colour count come from the model; its
  // size and format are ignored.
  if (like) {
    h->biXPelsPerMeter = like->biXPelsPerMeter;
    h->biYPelsPerMeter = like->biYPelsPerMeter;
    h->biClrImportant = bits <= 8 ? like->biClrImportant : 0;
  }
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bits);
  h->biCompression = BI_RGB;
  h->biSizeImage = static_cast<DWORD>(pixels);
  // Zero means a full table for the depth, which matches the 2, 16 or 256 entries allotted above.
  h->biClrUsed = 0;
  return d;
}

Dib Dib::clone() const {
  if (!block_) return {};
  Dib d = allocate(size_);
  if (d) std::memcpy(d.block_, block_, size_);
  return d;
}

// Hands the block to the caller, who must free it; the Dib is left empty.
void* Dib::release(std::size_t* bytes) noexcept {
  void* b = block_;
  if (bytes) *bytes = size_;
  block_ = nullptr;
  size_ = 0;
  return b;
}

void Dib::reset() noexcept {
  std::free(block_);
  block_ = nullptr;
  size_ = 0;
}

void Dib::swap(Dib& o) noexcept {
  std::swap(block_, o.block_);
  std::swap(size_, o.size_);
}

// A nonzero biClrUsed wins at every depth and comes back unchecked, so callers must bound it
// before using it as a table length.
unsigned dib_color_entries(const BITMAPINFOHEADER& h) {
  if (h.biClrUsed != 0) return h.biClrUsed;
  switch (h.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

namespace {
// One body serves const and mutable Dibs. The casts drop const, so a view of a const Dib must not
// be written through. The view dangles once the block is freed.
template <class D>
std::optional<DibView> make_view(D* dib) {
  if (!dib || dib->empty() || dib->size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  auto* h = const_cast<BITMAPINFOHEADER*>(dib->header());
  if (h->biSize != sizeof(BITMAPINFOHEADER) || h->biWidth <= 0 || h->biHeight <= 0) return std::nullopt;
  const unsigned bits = h->biBitCount;
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32 || dib_is_deep_count(bits)))
    return std::nullopt;
  if (h->biCompression != BI_RGB) return std::nullopt;
  const unsigned entries = dib_color_entries(*h);
  // Direct-colour images may carry a table of up to 256 entries, which moves their pixels further
  // along.
  if (entries > 256 || (bits <= 8 && entries > (1u << bits))) return std::nullopt;
  DibView v;
  v.hdr = h;
  v.width = h->biWidth;
  v.height = h->biHeight;
  v.bits = bits;
  v.stride = dib_stride_for(v.width, bits);
  v.entries = entries;
  if (v.stride == 0) return std::nullopt;
  const std::size_t head = sizeof(BITMAPINFOHEADER) + 4u * entries;
  // The min stops the subtraction from wrapping when the block is shorter than its head.
  const std::size_t avail = dib->size() - std::min(dib->size(), head);
  // Dividing avoids an overflowing stride times height. With stride 32 and height 10, 319
  // available bytes give 31 and are refused, while 320 pass.
  if (dib->size() < head || v.stride > avail / static_cast<std::size_t>(v.height)) return std::nullopt;
  auto* base = const_cast<std::uint8_t*>(dib->data());
  v.table = reinterpret_cast<RGBQUAD*>(base + sizeof(BITMAPINFOHEADER));
  v.pixels = base + head;
  return v;
}
}  // namespace

std::optional<DibView> dib_view(Dib* dib) { return make_view(dib); }
std::optional<DibView> dib_view(const Dib* dib) { return make_view(dib); }

// Looser than dib_view: it honours the header's own biSize and checks only that the pixel offset
// lies within the block, not that the rows fit. The 64-bit sum cannot wrap on a huge biClrUsed.
std::uint8_t* dib_bits(Dib* dib) {
  if (!dib || dib->size() < sizeof(BITMAPINFOHEADER)) return nullptr;
  const BITMAPINFOHEADER* h = dib->header();
  const std::uint64_t off = std::uint64_t{h->biSize} + 4ull * dib_color_entries(*h);
  if (off > dib->size()) return nullptr;
  return dib->data() + off;
}
const std::uint8_t* dib_bits(const Dib* dib) { return dib_bits(const_cast<Dib*>(dib)); }

// An image without a table counts as colour, as does one whose table does not fit the block.
// Otherwise it is grey only if every entry has equal blue, green and red.
int dib_is_color(const Dib* dib) {
  if (!dib || dib->size() < sizeof(BITMAPINFOHEADER)) return 0;
  const BITMAPINFOHEADER* h = dib->header();
  const unsigned n = dib_color_entries(*h);
  if (n == 0) return 1;
  const std::uint64_t end = std::uint64_t{h->biSize} + 4ull * n;
  if (h->biSize < sizeof(BITMAPINFOHEADER) || end > dib->size()) return 1;
  const auto* t = reinterpret_cast<const RGBQUAD*>(dib->data() + h->biSize);
  for (unsigned i = 0; i < n; ++i)
    if (t[i].rgbBlue != t[i].rgbGreen || t[i].rgbGreen != t[i].rgbRed) return 1;
  return 0;
}

// Smallest squared RGB distance; the strict comparison gives ties to the lowest index, and an
// empty palette yields 0.
unsigned Palette::nearest(BYTE red, BYTE green, BYTE blue) const {
  unsigned best = 0;
  int bestd = std::numeric_limits<int>::max();
  for (unsigned i = 0; i < count; ++i) {
    const int dr = int(entries[i].rgbRed) - red;
    const int dg = int(entries[i].rgbGreen) - green;
    const int db = int(entries[i].rgbBlue) - blue;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestd) {
      bestd = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

std::optional<Palette> dib_create_palette(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v || !v->indexed()) return std::nullopt;
  Palette p;
  // Covers every index the depth can encode, even when biClrUsed declares fewer.
  p.count = 1u << v->bits;
  for (unsigned i = 0; i < p.count; ++i) {
    p.entries[i] = v->color(i);
    p.entries[i].rgbReserved = 0;
  }
  return p;
}

Dib dib_32_to_24(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v || v->bits != 32) return {};
  Dib out = Dib::create(v->width, v->height, 24, v->hdr);
  if (!out) return out;
  auto o = *dib_view(&out);
  // Copying the whole header keeps its other fields, but depth, table count and image size must
  // then be set again to describe the 24-bit layout.
  std::memcpy(o.hdr, v->hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biBitCount = 24;
  o.hdr->biClrUsed = 0;
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * o.height);
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* s = v->row(r);
    std::uint8_t* d = o.row(r);
    for (int x = 0; x < v->width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

namespace {
// The leftmost pixel sits in the highest bits. At 1 bit, x = 10 reads byte 1 shifted right by 5;
// at 4 bits, even x takes the high half of the byte.
inline unsigned index_at(const std::uint8_t* row, int x, unsigned bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    default: return row[x];
  }
}
}  // namespace

Dib dib_indexed_to_32(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v || !v->indexed()) return {};
  // Rows of 4-byte pixels need no padding, so width times 4 is already the stride.
  const std::size_t pixels = std::size_t{4} * v->width * v->height;
  Dib out = Dib::allocate(sizeof(BITMAPINFOHEADER) + pixels);
  if (!out) return out;
  BITMAPINFOHEADER* h = out.header();
  std::memcpy(h, v->hdr, sizeof(BITMAPINFOHEADER));
  h->biBitCount = 32;
  h->biClrUsed = 0;  // the table is gone: pixels follow the header
  h->biSizeImage = static_cast<DWORD>(pixels);
  std::uint8_t* dst = out.data() + sizeof(BITMAPINFOHEADER);
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* s = v->row(r);
    // Rows are stored bottom-up: with height 3, row 0 goes two rows past the start of the pixels.
    std::uint8_t* d = dst + std::size_t{4} * v->width * (v->height - 1 - r);
    for (int x = 0; x < v->width; ++x, d += 4) {
      const RGBQUAD c = v->color(index_at(s, x, v->bits));
      d[0] = c.rgbBlue;
      d[1] = c.rgbGreen;
      d[2] = c.rgbRed;
      d[3] = 0;
    }
  }
  return out;
}

void dib_flip_rows(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return;
  // Half the height is enough, as each step swaps a pair; with 5 rows, row 2 stays in place.
  for (int i = 0; i < v->height / 2; ++i) {
    std::uint8_t* a = v->row(i);
    std::uint8_t* b = v->row(v->height - 1 - i);
    for (std::size_t k = 0; k < v->stride; ++k) std::swap(a[k], b[k]);
  }
}

Dib dib_deep_to_24(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v || !v->deep()) return {};
  Dib out = Dib::create(v->width, v->height, 24, v->hdr);
  if (!out || !dib_deep_to_24_into(dib, &out)) return {};
  return out;
}

// Converts into an existing 24-bit image of the same size, so a caller can reuse one block. Any
// mismatch returns false before out is touched.
bool dib_deep_to_24_into(const Dib* dib, Dib* out) {
  auto v = dib_view(dib);
  auto ov = dib_view(out);
  if (!v || !v->deep() || !ov || ov->bits != 24 || ov->width != v->width || ov->height != v->height) return false;
  auto o = *ov;
  std::memcpy(o.hdr, v->hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biBitCount = 24;
  o.hdr->biClrUsed = 0;
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * o.height);
  // Bits above the count saturate.
  const unsigned shift = v->bits / 3 - 8;
  // The row routine is looked up once and given 3 * width samples, so it is not asked to convert
  // row padding.
  const auto convert = rows::active().deep_to_bytes;
  for (int r = 0; r < v->height; ++r)
    convert(reinterpret_cast<const std::uint16_t*>(v->row(r)), 3 * static_cast<std::size_t>(v->width), shift, o.row(r));
  return true;
}

}  // namespace kimage
