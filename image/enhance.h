// Histogram equalisation (whole picture or block by block; linear, logarithmic, exponential or
// best-fit stretch) and the rank filter, on 8-bit and 24-bit pictures.
#pragma once

#include "image/dib.h"

namespace kimage {

int dib_equalize(Dib* dib);
int dib_equalize_log(Dib* dib);
int dib_equalize_exp(Dib* dib);
int dib_best_fit(Dib* dib);
int dib_equalize_local(Dib* dib, int block);
int dib_equalize_local_log(Dib* dib, int block);
int dib_equalize_local_exp(Dib* dib, int block);
int dib_best_fit_local(Dib* dib, int block);
// Rank in percent: 50 the median, 0 the minimum, 100 the maximum of the window.
int dib_median_rank(Dib* dib, int window, int passes, int rank);
// Ascending order of unsigned bytes, for sorting.
int dib_compare_bytes(const void* a, const void* b);

}  // namespace kimage
