// Block-matching and 3-D filtering of a grey picture: hard-threshold step, then Wiener step.
#pragma once

#include <opencv2/core.hpp>

namespace plexara {

// Denoises an 8-bit single-channel picture in place for white noise of that sigma; block size a
// power of two (2..32), search window in pixels. Returns 0.
int bm3d_denoise(cv::Mat& grey, float sigma, int block_size, int search_window);

}  // namespace plexara
