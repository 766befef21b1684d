// Shrinking 8-bit rows with area averaging, giving cv::resize's INTER_AREA bytes: the same
// weights, added in the same order in single precision, rounded the same way. What differs is the
// work: each source row is summed across once (OpenCV sums a row that two destination rows share
// twice), the sums run in the image library's row kernels (a vector of cells, AVX2 where there
// is one, the same operations in the same order on every path), bands of destination rows run
// in parallel, and the rows may go straight into the display's format and only where asked (the
// part of a picture a window shows first).
#include "outside/plexara/area_shrink.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "image/row_kernels.h"
#include "outside/plexara/plexara.h"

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

// The source pixels cells [x0, x1) read along one axis: [first, last].
struct Span {
  int first, last;
};
Span span_of(const AxisTaps& a, int x0, int x1) {
  return {a.taps[static_cast<std::size_t>(a.start[x0])].source,
          a.taps[static_cast<std::size_t>(a.start[x1]) - 1].source};
}

// The cells [x0, x1) of one axis as the row kernels read them: each cell's first sample, counted
// from the span's first pixel, and its weights, padded with zeros to the most taps of a cell (a
// zero weight adds nothing), in the kernels' blocks.
struct Across {
  int taps = 1;
  std::size_t cells = 0;  // a whole number of blocks
  std::vector<std::int32_t> first;
  std::vector<float> weights;
};

template <int CN>
Across across_of(const AxisTaps& x, int x0, int x1, Span span) {
  constexpr int B = kimage::rows::area_block(CN), R = kimage::rows::area_repeat(CN);
  Across a;
  for (int d = x0; d < x1; ++d) a.taps = std::max(a.taps, x.start[d + 1] - x.start[d]);
  const auto n = static_cast<std::size_t>(x1 - x0);
  a.cells = (n + B - 1) / B * B;
  a.first.assign(a.cells, 0);
  a.weights.assign(a.cells * static_cast<std::size_t>(a.taps) * R, 0.f);
  for (std::size_t i = 0; i < n; ++i) {
    // A cell's taps are consecutive pixels (the one partly covered before it, the whole ones, the
    // one partly covered after it).
    const int k0 = x.start[x0 + static_cast<int>(i)], k1 = x.start[x0 + static_cast<int>(i) + 1];
    a.first[i] = (x.taps[static_cast<std::size_t>(k0)].source - span.first) * CN;
    float* w = a.weights.data() + ((i / B) * a.taps * B + i % B) * R;
    for (int j = 0; j < k1 - k0; ++j)
      for (int r = 0; r < R; ++r) w[j * B * R + r] = x.taps[static_cast<std::size_t>(k0 + j)].weight;
  }
  return a;
}

bool stopped(const ShrinkTarget& t) { return t.stop && t.stop->load(std::memory_order_relaxed); }

// A destination row's bytes (cells x0 .. x0 + cells, CN samples each) written where the target
// wants them.
template <int CN>
void emit(const std::uint8_t* bytes, const ShrinkTarget& t, int x0, int r, int cells) {
  std::uint8_t* row = t.row0 + t.step * r;
  if (!t.display) {
    std::memcpy(row + static_cast<std::size_t>(x0) * CN, bytes, static_cast<std::size_t>(cells) * CN);
    return;
  }
  auto* to = reinterpret_cast<std::uint32_t*>(row) + x0;
  const auto& kernels = kimage::rows::active();
  (CN == 3 ? kernels.bgr_to_display : kernels.grey_to_display)(bytes, to, static_cast<std::size_t>(cells));
}

// Each destination row's bytes (cells x0 .. x1, CN samples each) go to sink(row, bytes).
template <int CN, typename Sink>
void shrink_rows(const cv::Mat& src, const ShrinkTarget& t, const AxisTaps& x, const AxisTaps& y, int x0, int x1,
                 const cv::Range& rows, Sink&& sink) {
  const auto& kernels = kimage::rows::active();
  const int cells = x1 - x0;
  const std::size_t n = static_cast<std::size_t>(cells) * CN;
  const Span span = span_of(x, x0, x1);
  const Across a = across_of<CN>(x, x0, x1, span);
  // A source row's samples as floats, zeros past them for the padding taps.
  const int count = (span.last - span.first + 1) * CN;
  std::vector<float> samples(static_cast<std::size_t>(count) + static_cast<std::size_t>(a.taps + 2) * CN + 4, 0.f);
  // The summed rows a destination row needs, kept by source row: a row two destination rows share
  // is summed once.
  const int slots = y.widest + 1;
  const std::size_t held_floats = a.cells * CN + 2;
  std::vector<float> across(static_cast<std::size_t>(slots) * held_floats);
  std::vector<int> held(static_cast<std::size_t>(slots), -1);
  std::vector<std::uint8_t> bytes(n);
  std::vector<const float*> down(static_cast<std::size_t>(y.widest));
  std::vector<float> down_weights(static_cast<std::size_t>(y.widest));
  kimage::rows::AreaAcross job{samples.data(), a.first.data(), a.weights.data(), a.taps, CN, a.cells, nullptr};
  const auto summed = [&](int sy) {
    const int slot = sy % slots;
    float* out = across.data() + static_cast<std::size_t>(slot) * held_floats;
    if (held[slot] != sy) {
      const std::uint8_t* from = src.ptr<std::uint8_t>(sy) + static_cast<std::size_t>(span.first) * CN;
      for (int i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = from[i];
      job.out = out;
      kernels.area_across(job);
      held[slot] = sy;
    }
    return static_cast<const float*>(out);
  };
  for (int dy = rows.start; dy < rows.end && !stopped(t); ++dy) {
    const int k0 = y.start[dy], k1 = y.start[dy + 1];
    for (int k = k0; k < k1; ++k) {
      down[static_cast<std::size_t>(k - k0)] = summed(y.taps[static_cast<std::size_t>(k)].source);
      down_weights[static_cast<std::size_t>(k - k0)] = y.taps[static_cast<std::size_t>(k)].weight;
    }
    kernels.area_down(down.data(), down_weights.data(), k1 - k0, n, bytes.data());
    sink(dy, static_cast<const std::uint8_t*>(bytes.data()));
  }
}

// Whole-number factors in both directions: OpenCV's block averaging of the band's own blocks (a
// cell's mean depends on its block alone, and the rounding is the same wherever a cell lies), a
// few rows at a time so they are packed while still in the processor's cache.
template <int CN, typename Sink>
void block_rows(const cv::Mat& src, const ShrinkTarget& t, int kx, int ky, int x0, int x1, const cv::Range& rows,
                Sink&& sink) {
  constexpr int kChunk = 8;
  const int cells = x1 - x0;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cells) * CN * kChunk);
  for (int r0 = rows.start; r0 < rows.end && !stopped(t); r0 += kChunk) {
    const int r1 = std::min(rows.end, r0 + kChunk);
    const cv::Mat blocks = src(cv::Range(r0 * ky, r1 * ky), cv::Range(x0 * kx, x1 * kx));
    cv::Mat means(r1 - r0, cells, src.type(), bytes.data());
    cv::resize(blocks, means, means.size(), 0, 0, cv::INTER_AREA);
    for (int r = r0; r < r1; ++r) sink(r, static_cast<const std::uint8_t*>(means.ptr<std::uint8_t>(r - r0)));
  }
}

// The scales as cv::resize forms them, and whether one is a whole number.
double scale_of(int ssize, int dsize) { return 1. / (static_cast<double>(dsize) / ssize); }
bool whole(double s) { return std::abs(s - cv::saturate_cast<int>(s)) < DBL_EPSILON; }

struct Band {
  int part, y0, y1;
};

// The parts' rows in bands of `tall`.
std::vector<Band> bands_of(const Cells* parts, int count, int tall) {
  std::vector<Band> bands;
  for (int i = 0; i < count; ++i)
    for (int y = parts[i].y0; y < parts[i].y1; y += tall) bands.push_back({i, y, std::min(parts[i].y1, y + tall)});
  return bands;
}

constexpr int kBandRows = 32;

// The cells' rows in bands of about 32 over the calling thread and OpenCV's workers, all the parts
// at once (one wait for the slowest band, not one a part). With `here` they all run on the calling
// thread, in order. body(x0, x1, rows) makes the rows of cells [x0, x1).
template <typename Body>
void in_bands(const Cells* parts, int count, bool here, Body&& body) {
  if (here) {
    for (int i = 0; i < count; ++i) body(parts[i].x0, parts[i].x1, cv::Range(parts[i].y0, parts[i].y1));
    return;
  }
  const std::vector<Band> bands = bands_of(parts, count, kBandRows);
  cv::parallel_for_(
      cv::Range(0, static_cast<int>(bands.size())),
      [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
          const Cells& c = parts[bands[static_cast<std::size_t>(b)].part];
          body(c.x0, c.x1, cv::Range(bands[static_cast<std::size_t>(b)].y0, bands[static_cast<std::size_t>(b)].y1));
        }
      },
      static_cast<double>(bands.size()));
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum BandState : unsigned char { kUnwritten = 0, kWriting = 1, kWritten = 2 };
// How long a band another call began is waited for before it is made again, when no band's time
// is known yet.
constexpr std::int64_t kPatienceNs = 2'000'000;

// The bands shared with other calls (ShrinkBands): each band is made into the maker's own bytes
// and written by whoever finishes it first.
template <int CN, typename Body>
bool shared_bands(const Cells* parts, int count, const ShrinkTarget& t, Body&& body) {
  ShrinkBands& s = *t.bands;
  int rows = 0;
  for (int i = 0; i < count; ++i) rows += parts[i].y1 - parts[i].y0;
  const int tall = std::max(kBandRows, (rows + ShrinkBands::kMost - 1) / ShrinkBands::kMost);
  const std::vector<Band> bands = bands_of(parts, count, tall);
  const int n = static_cast<int>(bands.size());
  if (n > ShrinkBands::kMost) return false;
  // Band b into `bytes`, then into the target unless another call wrote it first.
  const auto make = [&](int b, std::vector<std::uint8_t>& bytes) {
    const Band& band = bands[static_cast<std::size_t>(b)];
    const Cells& c = parts[band.part];
    const int cells = c.x1 - c.x0;
    const std::size_t row_bytes = static_cast<std::size_t>(cells) * CN;
    bytes.resize(row_bytes * static_cast<std::size_t>(band.y1 - band.y0));
    const std::int64_t began = now_ns();
    body(c.x0, c.x1, cv::Range(band.y0, band.y1), [&](int r, const std::uint8_t* row) {
      std::memcpy(bytes.data() + row_bytes * static_cast<std::size_t>(r - band.y0), row, row_bytes);
    });
    if (stopped(t)) return;
    s.band_ns.store(now_ns() - began, std::memory_order_relaxed);
    unsigned char unwritten = kUnwritten;
    if (!s.state[b].compare_exchange_strong(unwritten, kWriting, std::memory_order_acq_rel)) return;
    for (int r = band.y0; r < band.y1; ++r)
      emit<CN>(bytes.data() + row_bytes * static_cast<std::size_t>(r - band.y0), t, c.x0, r, cells);
    s.state[b].store(kWritten, std::memory_order_release);
  };
  const auto take = [&](std::vector<std::uint8_t>& bytes) {
    while (!stopped(t)) {
      const int b = s.next.fetch_add(1, std::memory_order_relaxed);
      if (b >= n) return;
      s.begun_ns[b].store(now_ns(), std::memory_order_relaxed);
      make(b, bytes);
    }
  };
  std::vector<std::uint8_t> own;
  if (t.here) {
    take(own);
  } else {
    const int stripes = std::max(1, std::min(n, cv::getNumThreads()));
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range&) {
          thread_local std::vector<std::uint8_t> bytes;
          take(bytes);
        },
        stripes);
  }
  // What others began: waited for while its maker may still be at it, made here after that (a
  // band taken but not yet marked begun counts from when this call first looked at it).
  for (int b = 0; b < n; ++b) {
    const std::int64_t looked = now_ns();
    for (;;) {
      if (stopped(t)) return false;
      const unsigned char state = s.state[b].load(std::memory_order_acquire);
      if (state == kWritten) break;
      const std::int64_t begun = s.begun_ns[b].load(std::memory_order_relaxed);
      const std::int64_t band = s.band_ns.load(std::memory_order_relaxed);
      const std::int64_t patience = band ? 2 * band : kPatienceNs;
      if (state == kUnwritten && now_ns() - std::max(begun, looked) > patience) {
        make(b, own);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  return true;
}

// The rows of the parts by `body`, straight into the target or shared with other calls.
template <int CN, typename Body>
bool run_bands(const Cells* parts, int count, const ShrinkTarget& t, Body&& body) {
  if (t.bands) return shared_bands<CN>(parts, count, t, body);
  in_bands(parts, count, t.here, [&](int x0, int x1, const cv::Range& r) {
    body(x0, x1, r, [&](int row, const std::uint8_t* bytes) { emit<CN>(bytes, t, x0, row, x1 - x0); });
  });
  return !stopped(t);
}

bool shrink_fraction(const cv::Mat& src, const ShrinkTarget& t, const Cells* parts, int count) {
  const AxisTaps x = axis_taps(src.cols, t.w, scale_of(src.cols, t.w)), y = axis_taps(src.rows, t.h, scale_of(src.rows, t.h));
  if (src.channels() == 3)
    return run_bands<3>(parts, count, t, [&](int x0, int x1, const cv::Range& r, auto&& sink) {
      shrink_rows<3>(src, t, x, y, x0, x1, r, sink);
    });
  return run_bands<1>(parts, count, t, [&](int x0, int x1, const cv::Range& r, auto&& sink) {
    shrink_rows<1>(src, t, x, y, x0, x1, r, sink);
  });
}

}  // namespace

bool area_shrink(const cv::Mat& src, cv::Mat& dst) {
  if (src.empty() || dst.empty() || src.type() != dst.type() || (src.type() != CV_8UC1 && src.type() != CV_8UC3))
    return false;
  if (dst.cols > src.cols || dst.rows > src.rows) return false;
  // OpenCV's own block averaging is quicker than this one's general path.
  if (whole(scale_of(src.cols, dst.cols)) && whole(scale_of(src.rows, dst.rows))) return false;
  ShrinkTarget t;
  t.w = dst.cols, t.h = dst.rows;
  t.row0 = dst.data;
  t.step = static_cast<std::ptrdiff_t>(dst.step);
  const Cells all{0, 0, dst.cols, dst.rows};
  return shrink_fraction(src, t, &all, 1);
}

bool area_shrink_into(const cv::Mat& src, const ShrinkTarget& t, const Cells* parts, int count) {
  if (src.empty() || (src.type() != CV_8UC1 && src.type() != CV_8UC3) || !t.row0 || !parts || count < 1) return false;
  if (t.w <= 0 || t.h <= 0 || t.w >= src.cols || t.h >= src.rows) return false;
  for (int i = 0; i < count; ++i) {
    const Cells& c = parts[i];
    if (c.x0 < 0 || c.y0 < 0 || c.x1 > t.w || c.y1 > t.h || c.x0 >= c.x1 || c.y0 >= c.y1) return false;
  }
  const double sx = scale_of(src.cols, t.w), sy = scale_of(src.rows, t.h);
  if (!(whole(sx) && whole(sy))) return shrink_fraction(src, t, parts, count);
  const int kx = cv::saturate_cast<int>(sx), ky = cv::saturate_cast<int>(sy);
  if (src.channels() == 3)
    return run_bands<3>(parts, count, t, [&](int x0, int x1, const cv::Range& r, auto&& sink) {
      block_rows<3>(src, t, kx, ky, x0, x1, r, sink);
    });
  return run_bands<1>(parts, count, t, [&](int x0, int x1, const cv::Range& r, auto&& sink) {
    block_rows<1>(src, t, kx, ky, x0, x1, r, sink);
  });
}

}  // namespace plexara
