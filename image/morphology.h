// Erosion, dilation, opening and closing with structuring elements, weighted grey morphology and
// gradient, threshold in percent, distance map and skeleton, and the Morphology page's dispatcher.
#pragma once

#include <cstdint>

#include "image/dib.h"
#include "image/kernels.h"

namespace kimage {

int dib_erode_rgb(Dib* dib, const KernelPoint* points, int count, int passes);
int dib_dilate_rgb(Dib* dib, const KernelPoint* points, int count, int passes);
int dib_open_rgb(Dib* dib, const KernelRecord* element, int passes);
int dib_close_rgb(Dib* dib, const KernelRecord* element, int passes);
int dib_erode_grey(Dib* dib, const KernelPoint* points, int count, int passes);
int dib_dilate_grey(Dib* dib, const KernelPoint* points, int count, int passes);
int dib_open_grey(Dib* dib, const KernelRecord* element, int passes);
int dib_close_grey(Dib* dib, const KernelRecord* element, int passes);
int dib_dilate_weighted(Dib* dib, const KernelPoint* points, const std::int32_t* weights, int count);
int dib_erode_weighted(Dib* dib, const KernelPoint* points, const std::int32_t* weights, int count);
int dib_morph_gradient(Dib* dib, const KernelRecord* element);
// dib = max(0, dib - other), byte by byte; two 8-bit pictures of one size.
int dib_subtract(Dib* dib, const Dib* other);
int dib_threshold_percent(Dib* dib, int percent);
int dib_distance_map(Dib* dib, int percent);
int dib_invert_binary(Dib* dib);
int dib_skeleton(Dib* dib, int percent);
// operation: 0 erode, 1 dilate, 2 open, 3 close, 4 top-hat, 5 well, 6 gradient, 7 distance map,
// 8 skeleton, 9 none. `first` picks the structuring element (0..6), `second` the 3, 5 or 7 size
// of the top-hat, well and gradient kernels (0..2).
int dib_morphology(Dib* dib, int bits, int passes, int strength, int first, int second, int operation, int percent);

}  // namespace kimage
