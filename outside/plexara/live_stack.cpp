// The live stacker: a running stack of the last `num` frames kept as one fixed-point image (1/128
// of a level) that each new frame moves by 1/num (the mean of a window without keeping the window),
// aligned to the first frame by phase correlation of a reduced grey copy and moved by whole pixels
// as it is read; deep-sky frames must show stars. A worker thread stacks while the camera's thread
// goes on: adding a frame costs its copy, and the stack keeps pace with the camera.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "outside/plexara/plexara.h"

struct TrevoLiveStack {
  int mode = kLiveStackAverage, type = kLiveStackPlanet;
  TrevoLiveStackStatus status = nullptr;
  void* context = nullptr;
  std::atomic<int> align{1}, num{10};
  std::atomic<int> last{kLiveStackNormal};  // the status of the last frame the worker finished

  // Handing frames over: the adder copies a frame into `next` and goes back to the camera while the
  // worker stacks the one before (at most one waits). Guarded by `lock`.
  std::mutex feed;  // one adder at a time
  std::mutex lock;
  std::condition_variable wake;   // a frame waits, or the worker is to end
  std::condition_variable taken;  // the worker took the waiting frame, or finished one
  bool running = false, quit = false, pending = false, busy = false, restart = false;
  std::vector<std::uint8_t> next;
  int next_width = 0, next_height = 0;
  std::thread worker;

  // The worker's own.
  int width = 0, height = 0;
  long frames = 0;
  std::vector<std::uint16_t> acc;  // the running mean in 1/128 of a level, B, G, R by row
  cv::Mat reference;               // CV_32F, reduced grey of the first frame
  std::vector<std::uint8_t> frame, out;
};

namespace {

constexpr int kReducedWidth = 256;  // alignment works on a copy about this wide
constexpr int kSparseBlock = 8;     // blocks at least this wide are read every other row
constexpr std::size_t kParallelCopyBytes = std::size_t(8) << 20, kCopyParts = 4;
constexpr double kStarSigma = 5.0;  // a star stands this many deviations above the sky
constexpr int kStarsWanted = 3;
constexpr double kMatchResponse = 0.05;  // phase-correlation peaks below this are no match

// Grey means of square blocks about kReducedWidth across the frame (partial blocks at the right
// and bottom edges), bands of block rows in parallel. Blocks of many rows read every other row:
// the alignment's precision is a block, and a star spans more than one row. *block: the frame
// pixels per reduced pixel.
cv::Mat reduced_grey(const cv::Mat& bgr, int* block) {
  const int b = std::max(1, (bgr.cols + kReducedWidth - 1) / kReducedWidth);
  *block = b;
  const int cols = (bgr.cols + b - 1) / b, rows = (bgr.rows + b - 1) / b;
  cv::Mat grey(rows, cols, CV_32F);
  const int row_step = b >= kSparseBlock ? 2 : 1;
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
    std::vector<std::uint32_t> sums(std::size_t(cols) * 3);
    for (int by = r.start; by < r.end; ++by) {
      std::fill(sums.begin(), sums.end(), 0u);
      const int y0 = by * b, y1 = std::min(bgr.rows, y0 + b);
      for (int y = y0; y < y1; y += row_step) {
        const std::uint8_t* p = bgr.ptr<std::uint8_t>(y);
        for (int bx = 0; bx < cols; ++bx) {
          const int x1 = std::min(bgr.cols, (bx + 1) * b);
          std::uint32_t sb = 0, sg = 0, sr = 0;
          for (int x = bx * b; x < x1; ++x) sb += p[3 * x], sg += p[3 * x + 1], sr += p[3 * x + 2];
          sums[3 * bx] += sb, sums[3 * bx + 1] += sg, sums[3 * bx + 2] += sr;
        }
      }
      float* g = grey.ptr<float>(by);
      for (int bx = 0; bx < cols; ++bx) {
        const int n = ((y1 - y0 + row_step - 1) / row_step) * (std::min(bgr.cols, (bx + 1) * b) - bx * b);
        g[bx] = float((0.114 * sums[3 * bx] + 0.587 * sums[3 * bx + 1] + 0.299 * sums[3 * bx + 2]) / n);
      }
    }
  });
  return grey;
}

// Rows per band of the accumulation that the workers share.
constexpr int kBandRows = 64;

// The running mean is kept in 1/128 of a level: a frame of 8-bit levels and its mean fit 16 bits with
// the difference of the two, and the stack needs half the memory traffic of floating point (the
// accumulation is bound by it at the largest frames). Steps below 1/128 of a level are rounded.
constexpr int kMeanBits = 7;
constexpr int kMeanRound = 1 << (kMeanBits - 1);

// The step of one mean value towards v is d / n, d = v - a, computed as (d * k + 2^14) >> 15 with
// k = 32768 / n (at most 32767: for n = 1 the step falls short by at most 1/128 of a level). Every
// term fits 16 bits, so SSE2 takes eight values at a time with one multiply-add.
constexpr int kStepShift = 15, kStepRound = 1 << (kStepShift - 1);
inline int step_factor(long n) { return int(std::min<long>(32767, (32768 + n / 2) / n)); }

// One mean value moved towards v and the level shown: the mean (gain 1) or n times it (additive),
// clipped.
inline std::uint8_t take(std::uint16_t& a, unsigned v, int k, int gain) {
  const int d = int(v << kMeanBits) - int(a);
  a = std::uint16_t(int(a) + ((d * k + kStepRound) >> kStepShift));
  const int r = (int(a) * gain + kMeanRound) >> kMeanBits;
  return std::uint8_t(r > 255 ? 255 : r);
}

// A run of values read in place (no aliasing between the three).
void take_run(const std::uint8_t* __restrict in, std::uint16_t* __restrict a, std::uint8_t* __restrict o,
              std::size_t count, int k, int gain) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (gain == 1) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), round = _mm_set1_epi16(kMeanRound);
    const __m128i factor = _mm_set1_epi32((kStepRound << 16) | k);  // pairs (k, 2^14) against (d, 1)
    auto steps = [&](__m128i d) {
      const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, one), factor), kStepShift);
      const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, one), factor), kStepShift);
      return _mm_packs_epi32(lo, hi);
    };
    for (; i + 16 <= count; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i v0 = _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), kMeanBits);
      const __m128i v1 = _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), kMeanBits);
      __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8));
      a0 = _mm_add_epi16(a0, steps(_mm_sub_epi16(v0, a0)));
      a1 = _mm_add_epi16(a1, steps(_mm_sub_epi16(v1, a1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), a0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i + 8), a1);
      const __m128i o0 = _mm_srli_epi16(_mm_add_epi16(a0, round), kMeanBits);
      const __m128i o1 = _mm_srli_epi16(_mm_add_epi16(a1, round), kMeanBits);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(o0, o1));
    }
  }
#endif
  for (; i < count; ++i) o[i] = take(a[i], in[i], k, gain);
}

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

// One frame into the stack, on the worker; reports and answers its status.
int stack_frame(TrevoLiveStack* s, int w, int h, bool restart) {
  const int stride = (w * 3 + 3) / 4 * 4;
  const cv::Mat frame(h, w, CV_8UC3, s->frame.data(), stride);
  if (restart || w != s->width || h != s->height) {
    // A start, or a new frame size, starts a new stack.
    s->width = w, s->height = h;
    s->frames = 0;
    s->acc.clear();
    s->reference.release();
  }
  // The frame is moved onto the first one by whole pixels (the alignment's own precision is a pixel
  // of the reduced copy, many of the frame's), edges repeated, as it is read.
  int dx = 0, dy = 0;
  if (s->type == kLiveStackDeepSky || s->align) {
    int block = 1;
    const cv::Mat grey = reduced_grey(frame, &block);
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
      dx = int(std::lround(std::clamp(shift.x * block, -double(w), double(w))));
      dy = int(std::lround(std::clamp(shift.y * block, -double(h), double(h))));
    } else if (s->align) {
      s->reference = grey;
    }
  }
  ++s->frames;
  const std::size_t row = std::size_t(w) * 3;
  if (s->acc.size() != row * h) s->acc.assign(row * h, 0);
  // One pass: the running mean moves by 1/n towards the frame; the result is that mean (average) or
  // n times it (additive), clipped, written bottom-up for the engine. Bands of rows run in parallel.
  const long n = std::min<long>(s->frames, s->num.load());
  const int k = step_factor(n), gain = s->mode == kLiveStackAdditive ? int(n) : 1;
  s->out.resize(std::size_t(stride) * h);
  // Columns whose source lies inside the frame; the others repeat its first or last column.
  const int inside0 = std::clamp(-dx, 0, w), inside1 = std::clamp(w - dx, inside0, w);
  cv::parallel_for_(cv::Range(0, (h + kBandRows - 1) / kBandRows), [&](const cv::Range& bands) {
    for (int y = bands.start * kBandRows; y < std::min(h, bands.end * kBandRows); ++y) {
      const std::uint8_t* in = frame.ptr<std::uint8_t>(std::clamp(y + dy, 0, h - 1));
      std::uint16_t* a = s->acc.data() + row * y;
      std::uint8_t* o = s->out.data() + std::size_t(h - 1 - y) * stride;
      for (int x = 0; x < inside0; ++x)
        for (int c = 0; c < 3; ++c) o[x * 3 + c] = take(a[x * 3 + c], in[c], k, gain);
      const std::size_t i0 = std::size_t(inside0) * 3, i1 = std::size_t(inside1) * 3;
      take_run(in + std::ptrdiff_t(dx) * 3 + i0, a + i0, o + i0, i1 - i0, k, gain);
      for (int x = inside1; x < w; ++x)
        for (int c = 0; c < 3; ++c) o[x * 3 + c] = take(a[x * 3 + c], in[std::size_t(w - 1) * 3 + c], k, gain);
    }
  });
  report(s, kLiveStackNormal, s->out.data());
  return kLiveStackNormal;
}

void copy_frame(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
  const std::size_t parts = bytes >= kParallelCopyBytes ? kCopyParts : 1;
  const std::size_t part = (bytes + parts - 1) / parts;
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < parts; ++i) {
    const std::size_t at = i * part, n = std::min(part, bytes - std::min(bytes, at));
    if (n) helpers.emplace_back([=] { std::memcpy(to + at, from + at, n); });
  }
  std::memcpy(to, from, std::min(part, bytes));
  for (std::thread& t : helpers) t.join();
}

void work(TrevoLiveStack* s) {
  std::unique_lock l(s->lock);
  for (;;) {
    s->wake.wait(l, [s] { return s->pending || s->quit; });
    if (s->quit) return;
    s->frame.swap(s->next);
    const int w = s->next_width, h = s->next_height;
    const bool restart = s->restart;
    s->restart = false;
    s->pending = false;
    s->busy = true;
    s->taken.notify_all();
    l.unlock();
    s->last = stack_frame(s, w, h, restart);
    l.lock();
    s->busy = false;
    s->taken.notify_all();
  }
}

}  // namespace

TrevoLiveStack* trevo_livestack_new(int mode, int type, TrevoLiveStackStatus status, void* context) {
  if ((mode != kLiveStackAdditive && mode != kLiveStackAverage) ||
      (type != kLiveStackPlanet && type != kLiveStackDeepSky))
    return nullptr;
  auto* s = new TrevoLiveStack;
  s->mode = mode, s->type = type, s->status = status, s->context = context;
  s->worker = std::thread(work, s);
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
  s->restart = true;
  s->last = kLiveStackNormal;
}

void trevo_livestack_stop(TrevoLiveStack* s) {
  if (!s) return;
  std::unique_lock l(s->lock);
  s->running = false;
  // A frame still waiting is dropped; the one being stacked is finished: nothing reports after this.
  s->pending = false;
  s->taken.notify_all();
  s->taken.wait(l, [s] { return !s->busy; });
}

void trevo_livestack_flush(TrevoLiveStack* s) {
  if (!s) return;
  std::unique_lock l(s->lock);
  s->taken.wait(l, [s] { return !s->pending && !s->busy; });
}

void trevo_livestack_delete(TrevoLiveStack* s) {
  if (!s) return;
  trevo_livestack_stop(s);
  {
    std::lock_guard l(s->lock);
    s->quit = true;
  }
  s->wake.notify_all();
  s->worker.join();
  delete s;
}

int trevo_livestack_add(TrevoLiveStack* s, std::intptr_t pixels, std::intptr_t width, std::intptr_t height) {
  if (!s || !pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535) return kTrevoFailed;
  std::lock_guard feeding(s->feed);
  const int w = int(width), h = int(height);
  const std::size_t bytes = std::size_t((w * 3 + 3) / 4 * 4) * std::size_t(h);
  {
    // Every frame is stacked: while one still waits for the worker, the camera's thread waits too.
    std::unique_lock l(s->lock);
    s->taken.wait(l, [s] { return !s->pending || !s->running; });
    if (!s->running) return kTrevoFailed;
  }
  // Only the adder touches `next` while no frame is pending. The copy is the camera thread's whole
  // cost: large frames are copied in parts on a few threads.
  s->next.resize(bytes);
  copy_frame(s->next.data(), reinterpret_cast<const std::uint8_t*>(pixels), bytes);
  {
    std::lock_guard l(s->lock);
    if (!s->running) return kTrevoFailed;
    s->next_width = w, s->next_height = h;
    s->pending = true;
  }
  s->wake.notify_one();
  return s->last.load();
}
