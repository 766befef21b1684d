// Between Dib blocks and OpenCV matrices: format classes, working copies, result codes and the
// library's allocation routine.
#pragma once

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>

#include "image/dib.h"

namespace plexara {

using kimage::Dib;

enum class Format { None, Grey8, Bgr24, Deep };

struct Pixels {
  Format format = Format::None;
  kimage::DibView view;
  int significant_bits = 8;  // deep: bits per sample (10..16)
  double max_value = 255.0;
  // The rows as they are stored (bottom-up), no copy.
  cv::Mat wrap() const;
};

bool is_grey_palette8(const kimage::DibView& v);
// The picture's pixels when its format is grey 8, 24 or deep.
Pixels pixels_of(Dib* dib);
Pixels pixels_of(const Dib* dib);

// Allocation routine given at start-up (malloc until then).
void set_allocator(void* (*allocate)(std::size_t));
void* allocate(std::size_t bytes);

// A new block from the library's allocator: 40-byte header, full grey table for 8 bits, zeroed
// rows; resolution and important-colour fields copied from `like`. Empty on bad size or memory.
// With kRowsWritten only the bytes after each row's pixels are zeroed: for a caller that writes
// every pixel next, so the pages are touched once.
enum class Rows { kZeroed, kRowsWritten };
Dib make_dib(int width, int height, unsigned bits, const BITMAPINFOHEADER* like, Rows rows = Rows::kZeroed);

// Runs `filter` on a copy of the picture's rows (same type, stored order) and writes the copy
// back when it returns 0 or more. Exceptions map to -1, memory exhaustion to -2.
int run_in_place(Dib* dib, unsigned allowed, const std::function<int(cv::Mat&, const Pixels&)>& filter);
inline constexpr unsigned kGrey8 = 1, kBgr24 = 2, kDeep = 4, kProcessable = 7;
// Runs `filter` on the picture's own rows, no working copy: for filters that write the rows only
// after the last step that can fail. Result codes as run_in_place.
int run_on_rows(Dib* dib, unsigned allowed, const std::function<int(cv::Mat&, const Pixels&)>& filter);

// Large working matrices: set as a matrix's allocator before OpenCV creates it, its pages come
// in huge pages where the system has them (a 20 MP picture's copy faults far less).
cv::MatAllocator* large_allocator();
// A working matrix of the large allocator, not zeroed; counted against the image library's
// allocation budget so memory failures can be provoked. Throws std::bad_alloc.
cv::Mat pooled_mat(int rows, int cols, int type);

// Converts exceptions of a call into result codes.
int guarded(const std::function<int()>& body);

// Copies `m` (same size and type) into the picture's rows.
void write_rows(const cv::Mat& m, const Pixels& px);

}  // namespace plexara
