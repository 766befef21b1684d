// Test scenes for the benchmarks that compare pictures with an outside reference.
#pragma once

#include <opencv2/core.hpp>

namespace kbench {

// A natural-looking 8-bit BGR picture, the same for the same seed: value noise over octaves with a
// 1/f falloff, colour shapes with hard edges and a little optical softening (detail at every
// scale, as in a microscope field). Shapes are laid over the noise at `shape_opacity` (1: opaque).
cv::Mat natural_image(int w, int h, unsigned seed, double shape_opacity = 1.0);

}  // namespace kbench
