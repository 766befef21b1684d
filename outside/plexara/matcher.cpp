#include "outside/plexara/matcher.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

namespace {

// The search runs on grey copies of at most this many pixels on the longer side; the found
// transform is scaled back to full size.
constexpr int kSearchSide = 512;
// Coarse-to-fine: the full search (start points, many iterations) runs on the coarsest level;
// each finer level only refines, which is where the time of a single-level search went.
constexpr int kCoarseSide = 256;
// How much better than no motion at all a found motion must fit the reference to be applied.
constexpr double kStillMargin = 1e-3;

cv::Mat grey_of(const cv::Mat& bgr, double scale) {
  cv::Mat g, small;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  if (scale < 1.0) cv::resize(g, small, cv::Size(), scale, scale, cv::INTER_AREA);
  else small = g;
  cv::Mat f;
  small.convertTo(f, CV_32F, 1.0 / 255);
  return f;
}

// Level 0 is the search image; each next level has half its size, down to the coarse side.
std::vector<cv::Mat> pyramid_of(const cv::Mat& g) {
  std::vector<cv::Mat> p{g};
  while (std::max(p.back().cols, p.back().rows) > kCoarseSide && std::min(p.back().cols, p.back().rows) >= 64) {
    cv::Mat half;
    cv::resize(p.back(), half, cv::Size((p.back().cols + 1) / 2, (p.back().rows + 1) / 2), 0, 0, cv::INTER_AREA);
    p.push_back(half);
  }
  return p;
}

// Normalised cross-correlation of two equal-size float images.
double correlation(const cv::Mat& a, const cv::Mat& b) {
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(a, ma, sa);
  cv::meanStdDev(b, mb, sb);
  if (sa[0] <= 1e-6 || sb[0] <= 1e-6) return 0;
  const double cov = cv::mean((a - ma[0]).mul(b - mb[0]))[0];
  return cov / (sa[0] * sb[0]);
}

double ecc(const cv::Mat& ref, const cv::Mat& img, cv::Mat& warp, int iterations, double eps) {
  return cv::findTransformECC(ref, img, warp, cv::MOTION_AFFINE,
                              cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, eps),
                              cv::noArray(), 5);
}

// The warp of one level for the level with twice its size (translation doubles).
cv::Mat finer(const cv::Mat& warp, double fx, double fy) {
  cv::Mat w = warp.clone();
  w.at<float>(0, 2) = static_cast<float>(w.at<float>(0, 2) * fx);
  w.at<float>(1, 2) = static_cast<float>(w.at<float>(1, 2) * fy);
  return w;
}

// Search from no motion, and from the phase-correlation shift when that one is trustworthy
// (focus stacks move little; differently focused frames often defeat the correlation). Empty
// when ECC finds no fit.
cv::Mat search(const cv::Mat& gr, const cv::Mat& gi) {
  cv::Mat window;
  cv::createHanningWindow(window, gi.size(), CV_32F);
  double response = 0;
  // phaseCorrelate may apply the window in place: it gets copies.
  const cv::Point2d shift = cv::phaseCorrelate(gr.clone(), gi.clone(), window, &response);
  std::vector<cv::Mat> starts{cv::Mat::eye(2, 3, CV_32F)};
  if (response > 0.1 && (std::abs(shift.x) >= 0.5 || std::abs(shift.y) >= 0.5))
    starts.insert(starts.begin(),
                  (cv::Mat_<float>(2, 3) << 1, 0, static_cast<float>(shift.x), 0, 1, static_cast<float>(shift.y)));
  cv::Mat warp;
  double best = -1;
  for (const cv::Mat& start : starts) {
    cv::Mat trial = start.clone();
    try {
      const double cc = ecc(gr, gi, trial, 60, 1e-5);
      if (cc > best) best = cc, warp = trial;
    } catch (const cv::Exception&) {
    }
    if (best > 0.9) break;
  }
  return best < 0.3 ? cv::Mat() : warp;
}

}  // namespace

extern "C" int trevo_matcher(unsigned char* image, const unsigned char* reference, int w, int h) {
  if (!image || !reference || w < 8 || h < 8) return -1;
  const std::size_t stride = static_cast<std::size_t>((w * 24 + 31) / 32 * 4);
  try {
    cv::Mat img(h, w, CV_8UC3, image, stride);
    const cv::Mat ref(h, w, CV_8UC3, const_cast<unsigned char*>(reference), stride);
    const double scale = std::min(1.0, static_cast<double>(kSearchSide) / std::max(w, h));
    const std::vector<cv::Mat> pi = pyramid_of(grey_of(img, scale)), pr = pyramid_of(grey_of(ref, scale));
    // The full search runs on the coarsest level that gives a fit: fine detail alone (little
    // structure at a coarse scale) sends it to finer levels.
    cv::Mat warp;
    int level = static_cast<int>(pi.size()) - 1;
    for (; level >= 0; --level) {
      warp = search(pr[level], pi[level]);
      if (!warp.empty()) break;
    }
    if (warp.empty()) return -2;
    // Refinement on the finer levels; a level that does not converge keeps the coarser fit.
    for (int k = level - 1; k >= 0; --k) {
      cv::Mat trial = finer(warp, static_cast<double>(pi[k].cols) / pi[k + 1].cols,
                            static_cast<double>(pi[k].rows) / pi[k + 1].rows);
      warp = trial.clone();
      try {
        ecc(pr[k], pi[k], trial, 10, 1e-4);
        warp = trial;
      } catch (const cv::Exception&) {
      }
    }
    // ECC's own coefficient can be high for a degenerate fit: check the warped image itself
    // against the reference, on blurred copies so that focus differences do not count.
    {
      const int k = std::min<int>(1, static_cast<int>(pi.size()) - 1);
      const cv::Mat lw =
          finer(warp, static_cast<double>(pi[k].cols) / pi[0].cols, static_cast<double>(pi[k].rows) / pi[0].rows);
      cv::Mat warped, a, b;
      cv::warpAffine(pi[k], warped, lw, pi[k].size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
      const double sigma = 2.0 * pi[k].cols / pi[0].cols;
      cv::GaussianBlur(warped, a, cv::Size(0, 0), sigma);
      cv::GaussianBlur(pr[k], b, cv::Size(0, 0), sigma);
      const double moved = correlation(a, b);
      if (moved < 0.5) return -2;
      // Frames focused differently can pull the fit off a frame that has not moved at all; a
      // motion that fits no better than none is not applied.
      cv::GaussianBlur(pi[k], a, cv::Size(0, 0), sigma);
      const double still = correlation(a, b);
      if (still >= moved - kStillMargin) return 0;
    }
    // A plausible focus-stack motion: small rotation and scale, shift within a quarter of the frame.
    const double a = warp.at<float>(0, 0), b = warp.at<float>(0, 1), c = warp.at<float>(1, 0), d = warp.at<float>(1, 1);
    const double det = a * d - b * c;
    if (!(det > 0.8 && det < 1.25) || std::abs(b) > 0.2 || std::abs(c) > 0.2) return -3;
    warp.at<float>(0, 2) = static_cast<float>(warp.at<float>(0, 2) / scale);
    warp.at<float>(1, 2) = static_cast<float>(warp.at<float>(1, 2) / scale);
    if (std::abs(warp.at<float>(0, 2)) > w / 4.0 || std::abs(warp.at<float>(1, 2)) > h / 4.0) return -3;
    // A motion below a fifth of a pixel everywhere is within the noise of the fit (frames focused
    // differently): resampling would only soften the image.
    double largest = 0;
    for (double x : {0.0, w - 1.0})
      for (double y : {0.0, h - 1.0})
        largest = std::max({largest, std::abs((a - 1) * x + b * y + warp.at<float>(0, 2)),
                            std::abs(c * x + (d - 1) * y + warp.at<float>(1, 2))});
    if (largest < 0.2) return 0;
    // Cubic resampling keeps the fine detail that the fusion looks for.
    cv::Mat out;
    cv::warpAffine(img, out, warp, img.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    out.copyTo(img);
    return 0;
  } catch (const cv::Exception&) {
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
