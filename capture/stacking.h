// Video stacking's sums of aligned frames, and the watermark bitmap made from a BMP file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "platform/base/wintypes.h"

namespace kcap {

// Sums of 24-bit frames of one size: one plane per colour byte.
class StackingAccumulator {
 public:
  // The first frame fixes the size; false when the header is not a 24-bit bottom-up frame.
  bool Begin(const BITMAPINFOHEADER& header);
  bool started() const { return started_; }
  const BITMAPINFOHEADER& header() const { return header_; }
  std::size_t frame_bytes() const { return frame_bytes_; }
  // False (and nothing added) for a frame of another size or depth than the first.
  bool Matches(const BITMAPINFOHEADER& h) const;
  void Add(const std::uint8_t* pixels);
  std::uint32_t count() const { return count_; }
  // The average as a new picture; empty before any frame was added.
  kimage::Dib ToDib() const;

 private:
  bool started_ = false;
  BITMAPINFOHEADER header_{};
  std::size_t frame_bytes_ = 0, stride_ = 0;
  std::vector<std::uint32_t> planes_[3];
  std::uint32_t count_ = 0;
};

// Aligns the work frame to the reference in place (24-bit, same size); negative when it cannot.
int trevo_matcher(std::uint8_t* work, const std::uint8_t* reference, int width, int height);

// The engine's watermark from BMP file bytes: a 24-bit file becomes 32-bit with the top-left
// pixel's colour transparent, a 32-bit file is taken as it is. Empty with the reason on failure.
enum class WatermarkError { kNone, kUnreadable, kDepth };
std::vector<std::uint8_t> watermark_from_bmp(const std::vector<std::uint8_t>& file, WatermarkError* error);

}  // namespace kcap
