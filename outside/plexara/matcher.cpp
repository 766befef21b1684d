#include "outside/plexara/matcher.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The search runs on a grey copy of at most this many pixels on the longer side; the found
// transform is scaled back to full size.
constexpr int kSearchSide = 1024;

cv::Mat grey_of(const cv::Mat& bgr, double scale) {
  cv::Mat g, small;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  if (scale < 1.0)
    cv::resize(g, small, cv::Size(), scale, scale, cv::INTER_AREA);
  else
    small = g;
  cv::Mat f;
  small.convertTo(f, CV_32F, 1.0 / 255);
  return f;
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

}  // namespace

extern "C" int trevo_matcher(unsigned char* image, const unsigned char* reference, int w, int h) {
  if (!image || !reference || w < 8 || h < 8) return -1;
  const std::size_t stride = static_cast<std::size_t>((w * 24 + 31) / 32 * 4);
  try {
    cv::Mat img(h, w, CV_8UC3, image, stride);
    const cv::Mat ref(h, w, CV_8UC3, const_cast<unsigned char*>(reference), stride);
    const double scale = std::min(1.0, static_cast<double>(kSearchSide) / std::max(w, h));
    const cv::Mat gi = grey_of(img, scale), gr = grey_of(ref, scale);

    // Focus stacks move little: ECC starts from no motion, and from the phase-correlation shift
    // when that one is trustworthy; differently focused frames often defeat the correlation.
    cv::Mat window;
    cv::createHanningWindow(window, gi.size(), CV_32F);
    double response = 0;
    // phaseCorrelate may apply the window in place: it gets copies.
    const cv::Point2d shift = cv::phaseCorrelate(gr.clone(), gi.clone(), window, &response);
    std::vector<cv::Mat> starts{cv::Mat::eye(2, 3, CV_32F)};
    if (response > 0.1 && (std::abs(shift.x) >= 1 || std::abs(shift.y) >= 1))
      starts.insert(starts.begin(), (cv::Mat_<float>(2, 3) << 1, 0, static_cast<float>(shift.x), 0, 1,
                                     static_cast<float>(shift.y)));
    cv::Mat warp;
    double best = -1;
    for (const cv::Mat& start : starts) {
      cv::Mat trial = start.clone();
      try {
        const double cc = cv::findTransformECC(gr, gi, trial, cv::MOTION_AFFINE,
                                               cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 60, 1e-5),
                                               cv::noArray(), 5);
        if (cc > best) best = cc, warp = trial;
      } catch (const cv::Exception&) {
      }
      if (best > 0.9) break;
    }
    if (warp.empty() || best < 0.3) return -2;
    // ECC's own coefficient can be high for a degenerate fit: check the warped image itself
    // against the reference, on blurred copies so that focus differences do not count.
    {
      cv::Mat warped, a, b;
      cv::warpAffine(gi, warped, warp, gi.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
      cv::GaussianBlur(warped, a, cv::Size(0, 0), 2.0);
      cv::GaussianBlur(gr, b, cv::Size(0, 0), 2.0);
      if (correlation(a, b) < 0.5) return -2;
    }
    // A plausible focus-stack motion: small rotation and scale, shift within a quarter of the frame.
    const double a = warp.at<float>(0, 0), b = warp.at<float>(0, 1), c = warp.at<float>(1, 0), d = warp.at<float>(1, 1);
    const double det = a * d - b * c;
    if (!(det > 0.8 && det < 1.25) || std::abs(b) > 0.2 || std::abs(c) > 0.2) return -3;
    warp.at<float>(0, 2) = static_cast<float>(warp.at<float>(0, 2) / scale);
    warp.at<float>(1, 2) = static_cast<float>(warp.at<float>(1, 2) / scale);
    if (std::abs(warp.at<float>(0, 2)) > w / 4.0 || std::abs(warp.at<float>(1, 2)) > h / 4.0) return -3;
    cv::Mat out;
    cv::warpAffine(img, out, warp, img.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    out.copyTo(img);
    return 0;
  } catch (const cv::Exception&) {
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
