// The packed bitmap every image of the program lives in: one heap block holding a 40-byte
// BITMAPINFOHEADER, the colour table and the bottom-up pixel rows, each padded to 4 bytes. The
// block's byte size travels with it, so copies always take the whole block and every routine can
// check the header against what was really allocated before it touches a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/base/wintypes.h"

namespace kimage {

// Deep counts 30, 36, 42 and 48: three 16-bit little-endian samples per pixel (blue, green,
// red), significant bits at the low end, rows sized as 48 bits per pixel.
inline constexpr std::uint64_t kDeepBitMask = 0x1041040000000ull;
constexpr bool dib_is_deep_count(unsigned bits) { return bits < 64 && ((kDeepBitMask >> bits) & 1u); }

// Bytes of one row of `width` pixels at `bits` per pixel (deep counts use 48); 0 on overflow.
std::size_t dib_stride_for(std::int64_t width, unsigned bits);

class Dib {
 public:
  Dib() noexcept = default;
  ~Dib();
  Dib(Dib&& o) noexcept : block_(o.block_), size_(o.size_) { o.block_ = nullptr, o.size_ = 0; }
  Dib& operator=(Dib&& o) noexcept;
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;

  // A zero-filled block of that many bytes from the C heap; empty when memory runs out.
  static Dib allocate(std::size_t bytes);
  // Takes over a block from malloc (a reader's or another library's); it is freed with free().
  static Dib adopt(void* block, std::size_t bytes) noexcept;
  // A new block of `width` × `height` at `bits`: header filled (biSize 40, one plane, BI_RGB,
  // stride × height in biSizeImage), the full colour table for 1, 4 and 8 bits (zeroed), pixels
  // zeroed. With `like` its resolution fields and biClrImportant are copied. Empty on bad sizes
  // or no memory.
  static Dib create(std::int32_t width, std::int32_t height, unsigned bits, const BITMAPINFOHEADER* like = nullptr);
  // The same with the pixels left as they come (the bytes of each row past its last whole pixel
  // zeroed), for a caller that writes every pixel: large fresh blocks are not cleared twice.
  static Dib create_unfilled(std::int32_t width, std::int32_t height, unsigned bits,
                             const BITMAPINFOHEADER* like = nullptr);

  // A byte copy of the whole block; empty when this is empty or memory runs out.
  Dib clone() const;
  // Hands the block to the caller (free() it); this becomes empty.
  void* release(std::size_t* bytes = nullptr) noexcept;
  void reset() noexcept;
  void swap(Dib& o) noexcept;

  bool empty() const noexcept { return block_ == nullptr; }
  explicit operator bool() const noexcept { return block_ != nullptr; }
  std::uint8_t* data() noexcept { return static_cast<std::uint8_t*>(block_); }
  const std::uint8_t* data() const noexcept { return static_cast<const std::uint8_t*>(block_); }
  std::size_t size() const noexcept { return size_; }

  BITMAPINFOHEADER* header() noexcept { return reinterpret_cast<BITMAPINFOHEADER*>(block_); }
  const BITMAPINFOHEADER* header() const noexcept { return reinterpret_cast<const BITMAPINFOHEADER*>(block_); }
  std::int32_t width() const noexcept { return block_ ? header()->biWidth : 0; }
  std::int32_t height() const noexcept { return block_ ? header()->biHeight : 0; }
  unsigned bit_count() const noexcept { return block_ ? header()->biBitCount : 0; }

 private:
  static Dib make(std::int32_t width, std::int32_t height, unsigned bits, const BITMAPINFOHEADER* like, bool zeroed);
  void* block_ = nullptr;
  std::size_t size_ = 0;
};

// Where a block's parts are, checked against its byte size. Every pixel routine starts from one;
// a block whose header disagrees with its size (or breaks the layout rules) gives no view.
struct DibView {
  BITMAPINFOHEADER* hdr = nullptr;
  int width = 0;
  int height = 0;
  unsigned bits = 0;
  std::size_t stride = 0;
  unsigned entries = 0;  // colour-table entries as dib_bits counts them
  RGBQUAD* table = nullptr;
  std::uint8_t* pixels = nullptr;

  std::uint8_t* row(int r) const { return pixels + static_cast<std::size_t>(r) * stride; }
  bool indexed() const { return bits <= 8; }
  bool deep() const { return dib_is_deep_count(bits); }
  // Colour of an index; indices past a short table read black.
  RGBQUAD color(unsigned index) const { return index < entries ? table[index] : RGBQUAD{0, 0, 0, 0}; }
};
std::optional<DibView> dib_view(Dib* dib);
std::optional<DibView> dib_view(const Dib* dib);

// Colour-table entries as the block's header counts them: biClrUsed when not 0, else 2, 16 or
// 256 for 1, 4 or 8 bits, else none.
unsigned dib_color_entries(const BITMAPINFOHEADER& h);
// The first pixel row: block + biSize + 4 × entries; null for an empty or too short block.
std::uint8_t* dib_bits(Dib* dib);
const std::uint8_t* dib_bits(const Dib* dib);
// 0 for null and for a table whose entries are all grey; 1 for any other table and for every
// block without one.
int dib_is_color(const Dib* dib);

// Stands in for a GDI palette made from a colour table: nearest-colour matching by the first
// entry at the least squared RGB distance.
struct Palette {
  unsigned count = 0;
  RGBQUAD entries[256] = {};
  unsigned nearest(BYTE red, BYTE green, BYTE blue) const;
};
// The full table of a 1-, 4- or 8-bit block (2, 16 or 256 entries); none for other counts.
std::optional<Palette> dib_create_palette(const Dib* dib);

// Converters: a new block, empty on a null or unsupported argument or no memory; the argument
// stays as it was.
Dib dib_32_to_24(const Dib* dib);
Dib dib_indexed_to_32(const Dib* dib);  // top-down rows for top-down consumers
Dib dib_deep_to_24(const Dib* dib);
// The same conversion into `out`, a 24-bit block of the same width and height made elsewhere (a
// pooled one); its header becomes the deep one's at 24 bits. False, out untouched, when either
// does not fit.
bool dib_deep_to_24_into(const Dib* dib, Dib* out);
// Reverses the row order in place (top-down <-> bottom-up).
void dib_flip_rows(Dib* dib);

// Scratch and pixel memory of the routines comes from one place, so tests can make it run out.
namespace alloc {
void* allocate(std::size_t bytes);  // malloc, zero-filled
void* allocate_unfilled(std::size_t bytes);  // malloc, left as it comes
// Counts one allocation made elsewhere (a pooled block) against the budget below: false when the
// budget has run out and the allocation is to fail.
bool charge();
// Lets the next `n` allocations of this thread succeed and fails the ones after; -1 lifts it.
void fail_after(int n);
// What is left of it (-1: none set), for a worker that does this thread's work to take it along.
int budget();
}  // namespace alloc

// RAII scratch memory from alloc::allocate.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  ~Scratch() { std::free(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool make(std::size_t n) {
    std::free(p_);
    p_ = n ? static_cast<T*>(alloc::allocate(n * sizeof(T))) : nullptr;
    n_ = n;
    return n == 0 || p_ != nullptr;
  }
  T* get() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }
  std::size_t size() const { return n_; }

 private:
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace kimage
