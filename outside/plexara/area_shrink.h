// Area-averaged shrinking of 8-bit grey and three-channel rows, bytes as cv::resize's INTER_AREA.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>

struct ShrinkBands;

namespace plexara {

// `src` into `dst` (its size and type already set, both no larger than `src`), over the calling
// thread and OpenCV's workers. False, with `dst` untouched, where it does not apply (other types,
// whole-number scales in both directions): cv::resize does those.
bool area_shrink(const cv::Mat& src, cv::Mat& dst);

// Where a shrink to a w x h picture writes: destination row r (counted in the source's row order)
// at row0 + r * step (step may be negative, so a bottom-up source fills a top-row-first picture).
// `display`: 0xFFRRGGBB words (grey spread to all three) instead of the source's own pixel format.
struct ShrinkTarget {
  int w = 0, h = 0;
  std::uint8_t* row0 = nullptr;
  std::ptrdiff_t step = 0;
  bool display = false;
  const std::atomic<bool>* stop = nullptr;  // set: the rows not yet begun are left out
  bool here = false;                         // on the calling thread alone, nothing handed to workers
  ShrinkBands* bands = nullptr;              // set: shared with other calls making the same parts
};

// Cells [x0, x1) x [y0, y1) of the destination, rows in the source's order.
struct Cells {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// `src` (8-bit grey or three channels, larger than the target in both directions) shrunk into the
// cells of `count` parts of the target, in parallel bands, with cv::resize's INTER_AREA bytes at
// every scale (whole numbers too). False where it does not apply or when stopped.
bool area_shrink_into(const cv::Mat& src, const ShrinkTarget& target, const Cells* parts, int count);

}  // namespace plexara
