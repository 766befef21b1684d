// Area-averaged shrinking of 8-bit grey and three-channel rows, bytes as cv::resize's INTER_AREA.
#pragma once

#include <opencv2/core.hpp>

namespace plexara {

// `src` into `dst` (its size and type already set, both no larger than `src`), over the calling
// thread and OpenCV's workers. False, with `dst` untouched, where it does not apply (other types,
// whole-number scales in both directions): cv::resize does those.
bool area_shrink(const cv::Mat& src, cv::Mat& dst);

}  // namespace plexara
