/*
 * Builds a synthetic picture in floating point, from noise octaves through shapes to a slight
 * blur, and converts to 8 bits only at the end, where saturation clips values outside 0 to 255.
 */
#include "bench/support/scenes.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

namespace kbench {

cv::Mat natural_image(int w, int h, unsigned seed, double shape_opacity) {
  std::mt19937 rng(seed);
  // randu draws from OpenCV's process-wide generator: reset it so every run sees the same scene.
  cv::theRNG().state = seed;
  cv::Mat acc(h, w, CV_32FC3, cv::Scalar::all(0));
  double amp = 1.0, total = 0;
  // Octaves double from 4 cells along the longer side up to half its pixels: a side of 4000 gives
  // 4 to 1024, nine octaves.
  for (int cells = 4; cells <= std::max(w, h) / 2; cells *= 2, amp *= 0.9) {
    cv::Mat small(std::max(2, cells * h / std::max(w, h)), std::max(2, cells * w / std::max(w, h)), CV_32FC3);
    cv::randu(small, cv::Scalar::all(-1), cv::Scalar::all(1));
    cv::Mat big;
    cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    acc += big * amp;
    total += amp;
  }
  acc = acc * (150.0 / total) + cv::Scalar(120, 128, 136);
  std::uniform_real_distribution<double> u(0, 1);
  const int shapes = 120 + w * h / 20000;
  const bool opaque = shape_opacity >= 1.0;
  for (int i = 0; i < shapes; ++i) {
    const cv::Point c(static_cast<int>(u(rng) * w), static_cast<int>(u(rng) * h));
    // Squaring the draw favours small shapes: with a longer side of 4000, r runs from 12 to about
    // 172, and a draw of 0.5 gives 52.
    const int r = static_cast<int>((0.003 + 0.04 * std::pow(u(rng), 2)) * std::max(w, h));
    const cv::Scalar col(40 + 180 * u(rng), 40 + 180 * u(rng), 40 + 180 * u(rng));
    // Assigning a Mat shares its pixels, so opaque shapes land directly in acc; translucent ones
    // need a copy to blend back.
    cv::Mat layer = opaque ? acc : acc.clone();
    if (i % 3) cv::circle(layer, c, r, col, cv::FILLED, cv::LINE_AA);
    else cv::rectangle(layer, cv::Rect(c.x, c.y, 2 * r, r), col, cv::FILLED, cv::LINE_AA);
    if (!opaque) cv::addWeighted(acc, 1.0 - shape_opacity, layer, shape_opacity, 0, acc);
  }
  cv::GaussianBlur(acc, acc, cv::Size(0, 0), 0.5);
  cv::Mat out;
  acc.convertTo(out, CV_8UC3);
  return out;
}

}  // namespace kbench
