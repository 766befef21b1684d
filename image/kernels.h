// Neighbourhood filters over weighted point lists: convolution, the Sobel and Roberts edge
// filters, the built-in kernels and structuring elements, and the copy of a rectangle.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace kimage {

// (dx, dy): dx columns to the right of the anchor, dy stored rows further (+1 is the row above
// in the picture).
struct KernelPoint {
  std::int32_t dx;
  std::int32_t dy;
};

// A convolution kernel or structuring element. The arrays belong to whoever made the record:
// the built-in ones are constant and shared.
struct KernelRecord {
  std::int32_t width;
  std::int32_t height;
  std::int32_t anchorX;  // kernel columns left of the anchor cell
  std::int32_t anchorY;  // kernel rows above the anchor cell
  std::int32_t count;
  std::int32_t offset;  // added to each result after the division
  const KernelPoint* points;
  const char16_t* name;
  const std::int32_t* weights;
};

// Kinds 0 to 44; null above.
const KernelRecord* builtin_kernel(unsigned kind);
// The three Gaussian records beside the numbered table: size 3, 5 or 7; null otherwise.
const KernelRecord* builtin_gauss_kernel(int size);

// A record the filters can run: positive size, every point inside the kernel's rectangle, and
// weights small enough that a sum of products over bytes fits in 32 bits. User kernels read from
// files are checked with it before use.
bool kernel_is_valid(const KernelRecord& k);

// In place, `passes` times; strength in tenths (10 the full filter). 8 and 24 bits; other depths
// are left as they are. 0 for a null Dib, an invalid kernel or no memory.
int dib_convolve(Dib* dib, const KernelRecord* kernel, int passes, int strength);
int dib_sobel_edge(Dib* dib);
int dib_roberts_edge(Dib* dib);
// A new Dib of the rectangle whose top-left pixel is column x of picture row y (counted from the
// top); empty for other depths than 1, 4, 8 and 24, a rectangle outside the picture or no memory.
Dib dib_copy_rect(const Dib* dib, int x, int y, int width, int height);

}  // namespace kimage
