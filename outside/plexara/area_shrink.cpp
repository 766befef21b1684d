// Shrinking 8-bit rows by a non-whole factor with area averaging, giving cv::resize's INTER_AREA
// bytes: the same weights, added in the same order in single precision, rounded the same way. What
// differs is the work: each source row is summed across once (OpenCV sums a row that two
// destination rows share twice), a three-channel pixel's samples are summed as one vector, and
// bands of destination rows run in parallel.
#include "outside/plexara/area_shrink.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plexara {

namespace {

struct Tap {
  int source;  // source pixel
  float weight;
};

// Each destination cell's source pixels and weights along one axis: taps[start[d] .. start[d + 1]).
struct AxisTaps {
  std::vector<int> start;
  std::vector<Tap> taps;
  int widest = 0;  // the most taps of one cell
};

// The cells' weights as OpenCV's area resampling forms them: the partly covered pixel before the
// cell, the whole ones, the partly covered one after it, each over the cell's width.
AxisTaps axis_taps(int ssize, int dsize, double scale) {
  AxisTaps a;
  a.start.reserve(static_cast<std::size_t>(dsize) + 1);
  a.taps.reserve(static_cast<std::size_t>(ssize) + 2 * static_cast<std::size_t>(dsize));
  for (int d = 0; d < dsize; ++d) {
    a.start.push_back(static_cast<int>(a.taps.size()));
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(scale, ssize - f1);
    int s1 = static_cast<int>(std::ceil(f1)), s2 = static_cast<int>(std::floor(f2));
    s2 = std::min(s2, ssize - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) a.taps.push_back({s1 - 1, static_cast<float>((s1 - f1) / cell)});
    for (int s = s1; s < s2; ++s) a.taps.push_back({s, static_cast<float>(1.0 / cell)});
    if (f2 - s2 > 1e-3) a.taps.push_back({s2, static_cast<float>(std::min(std::min(f2 - s2, 1.), cell) / cell)});
    a.widest = std::max(a.widest, static_cast<int>(a.taps.size()) - a.start.back());
  }
  a.start.push_back(static_cast<int>(a.taps.size()));
  return a;
}

// One source row summed across into `out` (dw * cn floats): each cell's samples times their
// weights, added from zero in tap order. `samples` holds the row as floats with one spare.
template <int CN>
void sum_across(const std::uint8_t* row, int sw, const AxisTaps& x, int dw, float* samples, float* out) {
  for (int i = 0; i < sw * CN; ++i) samples[i] = row[i];
  samples[sw * CN] = 0;
  const Tap* taps = x.taps.data();
  const int* start = x.start.data();
  for (int d = 0; d < dw; ++d) {
    if constexpr (CN == 3) {
#if defined(__SSE2__)
      // The three samples and a spare lane; the spare is overwritten by the next cell.
      __m128 acc = _mm_setzero_ps();
      for (int k = start[d]; k < start[d + 1]; ++k)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(samples + 3 * taps[k].source), _mm_set1_ps(taps[k].weight)));
      _mm_storeu_ps(out + 3 * d, acc);
#else
      float a0 = 0, a1 = 0, a2 = 0;
      for (int k = start[d]; k < start[d + 1]; ++k) {
        const float* s = samples + 3 * taps[k].source;
        const float w = taps[k].weight;
        a0 = a0 + s[0] * w;
        a1 = a1 + s[1] * w;
        a2 = a2 + s[2] * w;
      }
      out[3 * d] = a0, out[3 * d + 1] = a1, out[3 * d + 2] = a2;
#endif
    } else {
      float acc = 0;
      for (int k = start[d]; k < start[d + 1]; ++k) acc = acc + samples[taps[k].source] * taps[k].weight;
      out[d] = acc;
    }
  }
}

// Rounded to the nearest (ties to even, as cvRound) and saturated to a byte.
void to_bytes(const float* sum, std::uint8_t* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sum + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
    const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
#endif
  for (; i < n; ++i) {
    const long v = std::lrint(sum[i]);
    out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

template <int CN>
void shrink_rows(const cv::Mat& src, cv::Mat& dst, const AxisTaps& x, const AxisTaps& y, const cv::Range& rows) {
  const int sw = src.cols, dw = dst.cols;
  const std::size_t n = static_cast<std::size_t>(dw) * CN;
  // The summed rows a destination row needs, kept by source row: a row two destination rows share
  // is summed once.
  const int slots = y.widest + 1;
  std::vector<float> across(static_cast<std::size_t>(slots) * (n + 1));
  std::vector<int> held(static_cast<std::size_t>(slots), -1);
  std::vector<float> samples(static_cast<std::size_t>(sw) * CN + 1), sum(n);
  const auto summed = [&](int sy) {
    const int slot = sy % slots;
    float* out = across.data() + static_cast<std::size_t>(slot) * (n + 1);
    if (held[slot] != sy) {
      sum_across<CN>(src.ptr<std::uint8_t>(sy), sw, x, dw, samples.data(), out);
      held[slot] = sy;
    }
    return static_cast<const float*>(out);
  };
  for (int dy = rows.start; dy < rows.end; ++dy) {
    const int k0 = y.start[dy], k1 = y.start[dy + 1];
    float* s = sum.data();
    {
      const float* h = summed(y.taps[k0].source);
      const float b = y.taps[k0].weight;
      for (std::size_t i = 0; i < n; ++i) s[i] = b * h[i];
    }
    for (int k = k0 + 1; k < k1; ++k) {
      const float* h = summed(y.taps[k].source);
      const float b = y.taps[k].weight;
      for (std::size_t i = 0; i < n; ++i) s[i] = s[i] + b * h[i];
    }
    to_bytes(s, dst.ptr<std::uint8_t>(dy), static_cast<int>(n));
  }
}

}  // namespace

bool area_shrink(const cv::Mat& src, cv::Mat& dst) {
  if (src.empty() || dst.empty() || src.type() != dst.type() || (src.type() != CV_8UC1 && src.type() != CV_8UC3))
    return false;
  if (dst.cols > src.cols || dst.rows > src.rows) return false;
  // The scales as cv::resize forms them.
  const double sx = 1. / (static_cast<double>(dst.cols) / src.cols), sy = 1. / (static_cast<double>(dst.rows) / src.rows);
  const auto whole = [](double s) { return std::abs(s - cv::saturate_cast<int>(s)) < DBL_EPSILON; };
  if (whole(sx) && whole(sy)) return false;  // OpenCV's own block averaging is quicker
  const AxisTaps x = axis_taps(src.cols, dst.cols, sx), y = axis_taps(src.rows, dst.rows, sy);
  const bool three = src.channels() == 3;
  cv::parallel_for_(
      cv::Range(0, dst.rows),
      [&](const cv::Range& r) {
        if (three) shrink_rows<3>(src, dst, x, y, r);
        else shrink_rows<1>(src, dst, x, y, r);
      },
      std::max(1.0, dst.rows / 32.0));
  return true;
}

}  // namespace plexara
