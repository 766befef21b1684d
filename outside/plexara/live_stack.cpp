// The live stacker: a running stack of the last `num` frames kept as one floating-point image that
// each new frame moves by 1/num (the mean of a window without keeping the window), aligned to the
// first frame by phase correlation of a reduced grey copy and moved by whole pixels as it is read;
// deep-sky frames must show stars.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "outside/plexara/plexara.h"

struct TrevoLiveStack {
  int mode = kLiveStackAverage, type = kLiveStackPlanet;
  TrevoLiveStackStatus status = nullptr;
  void* context = nullptr;
  std::atomic<int> align{1}, num{10};
  std::mutex lock;  // adding, starting and stopping
  bool running = false;
  int width = 0, height = 0;
  long frames = 0;
  std::vector<float> acc;  // the running mean, B, G, R by row
  cv::Mat reference;       // CV_32F, reduced grey of the first frame
  std::vector<std::uint8_t> out;
};

namespace {

constexpr int kReducedWidth = 256;  // alignment works on a copy about this wide
constexpr double kStarSigma = 5.0;  // a star stands this many deviations above the sky
constexpr int kStarsWanted = 3;
constexpr double kMatchResponse = 0.05;  // phase-correlation peaks below this are no match

// Reduced first, grey of the small copy: the full frame is read once.
cv::Mat reduced_grey(const cv::Mat& bgr, double* scale) {
  *scale = std::min(1.0, double(kReducedWidth) / bgr.cols);
  cv::Mat small, grey;
  cv::resize(bgr, small, cv::Size(), *scale, *scale, cv::INTER_AREA);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  return grey;
}

// Rows per band of the accumulation that the workers share.
constexpr int kBandRows = 64;

// Local maxima well above the sky's level.
int count_stars(const cv::Mat& grey) {
  cv::Scalar mean, dev;
  cv::meanStdDev(grey, mean, dev);
  const double threshold = mean[0] + kStarSigma * std::max(1.0, dev[0]);
  cv::Mat dilated;
  cv::dilate(grey, dilated, cv::Mat::ones(5, 5, CV_8U));
  int stars = 0;
  for (int y = 2; y < grey.rows - 2; ++y)
    for (int x = 2; x < grey.cols - 2; ++x) {
      const float v = grey.at<float>(y, x);
      if (v > threshold && v >= dilated.at<float>(y, x) && ++stars >= kStarsWanted) return stars;
    }
  return stars;
}

void report(TrevoLiveStack* s, int status, const void* result) {
  if (s->status) s->status(s->context, s->width, s->height, (s->width * 3 + 3) / 4 * 4, status, result);
}

}  // namespace

TrevoLiveStack* trevo_livestack_new(int mode, int type, TrevoLiveStackStatus status, void* context) {
  if ((mode != kLiveStackAdditive && mode != kLiveStackAverage) || (type != kLiveStackPlanet && type != kLiveStackDeepSky))
    return nullptr;
  auto* s = new TrevoLiveStack;
  s->mode = mode, s->type = type, s->status = status, s->context = context;
  return s;
}

void trevo_livestack_setalign(TrevoLiveStack* s, int align) {
  if (s) s->align = align != 0;
}

void trevo_livestack_setnum(TrevoLiveStack* s, int num) {
  if (s && num >= 1 && num <= 99) s->num = num;
}

void trevo_livestack_start(TrevoLiveStack* s) {
  if (!s) return;
  std::lock_guard l(s->lock);
  s->running = true;
  s->frames = 0;
  s->acc.clear();
  s->reference.release();
}

void trevo_livestack_stop(TrevoLiveStack* s) {
  if (!s) return;
  std::lock_guard l(s->lock);
  s->running = false;
}

void trevo_livestack_delete(TrevoLiveStack* s) { delete s; }

int trevo_livestack_add(TrevoLiveStack* s, std::intptr_t pixels, std::intptr_t width, std::intptr_t height) {
  if (!s || !pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535) return kTrevoFailed;
  std::lock_guard l(s->lock);
  if (!s->running) return kTrevoFailed;
  const int w = int(width), h = int(height), stride = (w * 3 + 3) / 4 * 4;
  const cv::Mat frame(h, w, CV_8UC3, reinterpret_cast<void*>(pixels), stride);
  if (w != s->width || h != s->height) {
    // A new frame size starts a new stack.
    s->width = w, s->height = h;
    s->frames = 0;
    s->acc.clear();
    s->reference.release();
  }
  // The frame is moved onto the first one by whole pixels (the alignment's own precision is a pixel
  // of the reduced copy, many of the frame's), edges repeated, as it is read.
  int dx = 0, dy = 0;
  if (s->type == kLiveStackDeepSky || s->align) {
    double scale = 1;
    const cv::Mat grey = reduced_grey(frame, &scale);
    if (s->type == kLiveStackDeepSky && count_stars(grey) < kStarsWanted) {
      report(s, kLiveStackNoStars, nullptr);
      return kLiveStackNoStars;
    }
    if (s->align && !s->reference.empty()) {
      double response = 0;
      const cv::Point2d shift = cv::phaseCorrelate(s->reference, grey, cv::noArray(), &response);
      if (!std::isfinite(shift.x) || !std::isfinite(shift.y) || response < kMatchResponse) {
        report(s, kLiveStackNoMatches, nullptr);
        return kLiveStackNoMatches;
      }
      dx = int(std::lround(std::clamp(shift.x / scale, -double(w), double(w))));
      dy = int(std::lround(std::clamp(shift.y / scale, -double(h), double(h))));
    } else if (s->align) {
      s->reference = grey;
    }
  }
  ++s->frames;
  const std::size_t row = std::size_t(w) * 3;
  if (s->acc.size() != row * h) s->acc.assign(row * h, 0.0f);
  // One pass: the running mean moves by 1/n towards the frame; the result is that mean (average) or
  // n times it (additive), clipped, written bottom-up for the engine. Bands of rows run in parallel.
  const long n = std::min<long>(s->frames, s->num.load());
  const float k = 1.0f / float(n), gain = s->mode == kLiveStackAdditive ? float(n) : 1.0f;
  s->out.resize(std::size_t(stride) * h);
  // Columns whose source lies inside the frame; the others repeat its first or last column.
  const int inside0 = std::clamp(-dx, 0, w), inside1 = std::clamp(w - dx, inside0, w);
  cv::parallel_for_(cv::Range(0, (h + kBandRows - 1) / kBandRows), [&](const cv::Range& bands) {
    for (int y = bands.start * kBandRows; y < std::min(h, bands.end * kBandRows); ++y) {
      const std::uint8_t* in = frame.ptr<std::uint8_t>(std::clamp(y + dy, 0, h - 1));
      float* a = s->acc.data() + row * y;
      std::uint8_t* o = s->out.data() + std::size_t(h - 1 - y) * stride;
      auto take = [&](std::size_t i, unsigned v) {
        a[i] += (float(v) - a[i]) * k;
        const float r = a[i] * gain + 0.5f;
        o[i] = std::uint8_t(r >= 255.0f ? 255.0f : r);
      };
      for (int x = 0; x < inside0; ++x)
        for (int c = 0; c < 3; ++c) take(std::size_t(x) * 3 + c, in[c]);
      const std::uint8_t* src = in + std::ptrdiff_t(dx) * 3;
      for (std::size_t i = std::size_t(inside0) * 3; i < std::size_t(inside1) * 3; ++i) take(i, src[i]);
      for (int x = inside1; x < w; ++x)
        for (int c = 0; c < 3; ++c) take(std::size_t(x) * 3 + c, in[std::size_t(w - 1) * 3 + c]);
    }
  });
  report(s, kLiveStackNormal, s->out.data());
  return kLiveStackNormal;
}
