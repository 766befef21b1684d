// The one set of limits every image decoder of the program keeps (this library's, kvq, SER, FITS), so a
// forged or bomb file costs no more than the largest picture the program shows; and the cancel of a
// long open.
#pragma once

#include <atomic>
#include <cstdint>

#include "image/dib.h"

namespace fennick::limits {

// Files larger than this are not read.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// The largest decoded picture: keeps a forged header from asking for more than a Dib may hold.
inline constexpr std::uint32_t kMaxSide = 65535;
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// The largest 24-bit picture those limits allow, and what one decode may hold at its peak beside it
// (its picture and the decoder's own buffers together): half as much again.
inline constexpr std::uint64_t kMaxPictureBytes = kMaxPixels * 3;
inline constexpr std::uint64_t kMaxDecodeBytes = kMaxPictureBytes + kMaxPictureBytes / 2;
// The most picture a file's compressed bytes can stand for: deflate gives at most 1032 bytes per byte;
// a Huffman-coded JPEG spends at least one bit on every 8x8 block of a component. Claims beyond are
// forged or cut-off files, refused before the picture is allocated.
inline constexpr std::uint64_t kDeflateRatio = 1032;
inline constexpr std::uint64_t kJpegPixelsPerByte = 8 * 64 * 2;  // twice the bound, for progressive scans
inline constexpr std::uint64_t kCompressedSlack = 1 << 16;

inline bool sizes_ok(std::uint64_t w, std::uint64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// The bound in bytes for a picture held at `bits` per pixel: deep counts are held at 48 bits and
// alpha at 32, so such a picture may have fewer pixels than the largest 24-bit one.
inline bool picture_ok(std::uint64_t w, std::uint64_t h, unsigned bits) {
  const std::uint64_t held = kimage::dib_is_deep_count(bits) ? 48 : bits;
  return sizes_ok(w, h) && w * h * held <= kMaxPictureBytes * 8;
}

}  // namespace fennick::limits

namespace fennick {

namespace detail {
inline thread_local const std::atomic<int>* t_open_cancel = nullptr;
}

// While one lives, the decoders on its thread stop at the next piece of work once the flag is set
// (a progress dialog's cancel), failing the open.
class OpenWatch {
 public:
  explicit OpenWatch(const std::atomic<int>* cancel) : outer_(detail::t_open_cancel) { detail::t_open_cancel = cancel; }
  ~OpenWatch() { detail::t_open_cancel = outer_; }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

 private:
  const std::atomic<int>* outer_;
};

inline bool open_cancelled() {
  const std::atomic<int>* c = detail::t_open_cancel;
  return c && c->load(std::memory_order_relaxed) != 0;
}

}  // namespace fennick
