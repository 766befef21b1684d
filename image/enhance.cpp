/*
 * Adjusts contrast and applies a rank filter in place on 8-bit and 24-bit blocks. The contrast
 * routines share one path: count_block builds a histogram, its running sum becomes a share of the
 * pixels, and that share gives either a new level per old level or the two ends of a stretch.
 * Whole-picture versions send every byte through one table, each colour channel separately,
 * whereas block versions scale the three channels of a 24-bit pixel by a common factor. On an
 * unsupported bit count the whole-picture versions return 0, while the block versions and the rank
 * filter return 1 and change nothing.
 */
#include "image/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/pixel_access.h"
#include "image/row_kernels.h"

namespace kimage {

namespace {

enum class Mapping { linear, log, exp };

int map_cdf(Mapping m, double c) {
  double v;
  switch (m) {
    case Mapping::linear: v = 255 * c; break;
    case Mapping::log: v = 50 * std::log(1 + 163.3133 * c); break;
    default: {
      const double e = std::exp(1.0);
      v = std::exp(c * std::log(e + 255)) - e;
    }
  }
  return v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v));
}

// Pixel bytes lie in the order blue, green, red; the weights add up to 1, so a grey pixel keeps
// its level.
inline double luminance(const std::uint8_t* p) { return 0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0]; }

bool supported(const DibView& v) { return v.bits == 8 || v.bits == 24; }

// Histogram of a rectangle of stored rows [r0, r1] and columns [c0, c1]: a 24-bit row's
// luminance first by the row kernel, then counted into four histograms in turn, so that runs of
// one level do not wait on their own increments.
void count_block(const DibView& v, int r0, int r1, int c0, int c1, std::uint64_t hist[256]) {
  const std::size_t n = static_cast<std::size_t>(c1 - c0 + 1);
  std::vector<std::uint8_t> levels(v.bits == 8 ? 0 : n);
  const auto luma = rows::active().luma24;
  std::uint32_t part[4][256] = {};
  std::uint64_t pending = 0;  // pixels in `part`, kept below 2^32
  // Adds to hist rather than setting it, so callers must pass a zeroed array.
  const auto flush = [&] {
    for (int i = 0; i < 256; ++i) {
      hist[i] += std::uint64_t{part[0][i]} + part[1][i] + part[2][i] + part[3][i];
      part[0][i] = part[1][i] = part[2][i] = part[3][i] = 0;
    }
    pending = 0;
  };
  for (int r = r0; r <= r1; ++r) {
    const std::uint8_t* row = v.row(r) + c0;
    if (v.bits != 8) {
      luma(v.row(r) + 3 * static_cast<std::size_t>(c0), n, levels.data());
      row = levels.data();
    }
    // Flushing before the row is counted keeps each 32-bit counter from wrapping, since none can
    // exceed pending.
    if (pending + n > 0xFFFFFFFFu) flush();
    pending += n;
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {
      ++part[0][row[x]];
      ++part[1][row[x + 1]];
      ++part[2][row[x + 2]];
      ++part[3][row[x + 3]];
    }
    for (; x < n; ++x) ++part[0][row[x]];
  }
  flush();
}

// Every byte of the rows through the table, eight at a time: one load and one store a word.
void apply_table(const DibView& v, const std::uint8_t t[256]) {
  // Row padding is left out. At 24 bits n counts three bytes a pixel, so each channel is looked up
  // on its own.
  const std::size_t n = static_cast<std::size_t>(v.width) * (v.bits / 8);
  for (int r = 0; r < v.height; ++r) {
    std::uint8_t* row = v.row(r);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      std::uint64_t w;
      std::memcpy(&w, row + k, 8);
      std::uint64_t o = 0;
      // Each byte goes back to the position it was taken from, so the result does not depend on
      // the host's byte order.
      for (int b = 0; b < 8; ++b) o |= std::uint64_t{t[(w >> (8 * b)) & 0xFF]} << (8 * b);
      std::memcpy(row + k, &o, 8);
    }
    for (; k < n; ++k) row[k] = t[row[k]];
  }
}

int equalize_whole(Dib* dib, Mapping m) {
  auto v = dib_view(dib);
  if (!v || !supported(*v)) return 0;
  std::uint64_t hist[256] = {};
  count_block(*v, 0, v->height - 1, 0, v->width - 1, hist);
  std::uint8_t t[256];
  std::uint64_t cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += hist[i];
    // Four pixels of levels 10, 10, 20 and 30 have shares 0.5, 0.75 and 1, which the linear
    // mapping turns into 127, 191 and 255. Dividing twice avoids an integer product of height and
    // width.
    t[i] = static_cast<std::uint8_t>(map_cdf(m, double(cum) / v->height / v->width));
  }
  apply_table(*v, t);
  return 1;
}

// Calls f(stored r0, r1, column c0, c1) for every block, top row of blocks first.
template <class F>
bool for_each_block(const DibView& v, int a, F&& f) {
  // The last block in each direction takes the remainder: width 10 with a = 4 gives columns 0..3
  // and 4..9. If not even one block fits, f is not called; the callers ignore that result and
  // leave the picture unchanged.
  const int nx = v.width / a, ny = v.height / a;
  if (nx == 0 || ny == 0) return false;
  for (int i = 0; i < ny; ++i) {
    const int top = i * a, bottom = (i == ny - 1) ? v.height - 1 : top + a - 1;
    for (int j = 0; j < nx; ++j) {
      const int left = j * a, right = (j == nx - 1) ? v.width - 1 : left + a - 1;
      // Blocks are laid out from the top but rows are stored bottom-up: at height 10, picture rows
      // 0..3 are stored rows 6..9.
      f(v.height - 1 - bottom, v.height - 1 - top, left, right);
    }
  }
  return true;
}

int equalize_local(Dib* dib, int a, Mapping m) {
  auto v = dib_view(dib);
  if (!v || a <= 0) return 0;
  if (!supported(*v)) return 1;
  for_each_block(*v, a, [&](int r0, int r1, int c0, int c1) {
    std::uint64_t hist[256] = {};
    count_block(*v, r0, r1, c0, c1, hist);
    const double n = double(r1 - r0 + 1) * double(c1 - c0 + 1);
    int t[256];
    std::uint64_t cum = 0;
    for (int i = 0; i < 256; ++i) {
      cum += hist[i];
      t[i] = map_cdf(m, double(cum) / n);
    }
    for (int r = r0; r <= r1; ++r) {
      std::uint8_t* row = v->row(r);
      for (int x = c0; x <= c1; ++x) {
        if (v->bits == 8) {
          row[x] = static_cast<std::uint8_t>(t[row[x]]);
          continue;
        }
        std::uint8_t* p = row + 3 * x;
        const double l = luminance(p);
        // Also keeps the division below from dividing by zero.
        if (l == 0) continue;  // black stays black
        // One factor for all three channels keeps their proportions. Level 100 mapped to 150 gives
        // 1.5, which takes a channel of 200 to 300, hence the clamp.
        const double k = t[static_cast<int>(l)] / l;
        for (int c = 0; c < 3; ++c) p[c] = px::clamp255d(p[c] * k);
      }
    }
  });
  return 1;
}

// Linear stretch of low..high to 0..255; a range of one level leaves that level as it is.
inline int stretch(int v, int low, int high) {
  if (v < low) return 0;
  if (v > high) return 255;
  if (high == low) return v;
  // With low 50 and high 200, level 125 becomes 75 * 255 / 150 = 127. If low lies above high, one
  // of the first two tests has already returned, so the divisor here is positive.
  return (v - low) * 255 / (high - low);
}

}  // namespace

int dib_equalize(Dib* dib) { return equalize_whole(dib, Mapping::linear); }
int dib_equalize_log(Dib* dib) { return equalize_whole(dib, Mapping::log); }
int dib_equalize_exp(Dib* dib) { return equalize_whole(dib, Mapping::exp); }
int dib_equalize_local(Dib* dib, int block) { return equalize_local(dib, block, Mapping::linear); }
int dib_equalize_local_log(Dib* dib, int block) { return equalize_local(dib, block, Mapping::log); }
int dib_equalize_local_exp(Dib* dib, int block) { return equalize_local(dib, block, Mapping::exp); }

int dib_best_fit(Dib* dib) {
  auto v = dib_view(dib);
  if (!v || !supported(*v)) return 0;
  std::uint64_t hist[256] = {};
  count_block(*v, 0, v->height - 1, 0, v->width - 1, hist);
  double cdf[256];
  std::uint64_t cum = 0;
  for (int i = 0; i < 256; ++i) cdf[i] = double(cum += hist[i]) / v->height / v->width;
  // low is the first level where the cumulative share passes 3%, high the last one still under
  // 97%. With 2 pixels at 10, 3 at 20, 90 at 100 and 5 at 200, low is 20 and high 199, and level
  // 100 maps to 113. The 8-bit and 24-bit tests differ only when a share equals a limit exactly.
  int low = 0, high = 255;
  const bool grey = v->bits == 8;
  for (int i = 0; i < 256; ++i)
    if (grey ? cdf[i] > 0.03 : cdf[i] >= 0.03) {
      low = i;
      break;
    }
  for (int i = 255; i >= 0; --i)
    if (grey ? cdf[i] < 0.97 : cdf[i] <= 0.97) {
      high = i;
      break;
    }
  std::uint8_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(stretch(i, low, high));
  apply_table(*v, t);
  return 1;
}

int dib_best_fit_local(Dib* dib, int a) {
  auto v = dib_view(dib);
  if (!v || a <= 0) return 0;
  if (!supported(*v)) return 1;
  for_each_block(*v, a, [&](int r0, int r1, int c0, int c1) {
    std::uint64_t hist[256] = {};
    count_block(*v, r0, r1, c0, c1, hist);
    const double n = double(r1 - r0 + 1) * double(c1 - c0 + 1);
    int low = 0, reach = 255;
    bool have_low = false, have_reach = false;
    std::uint64_t cum = 0;
    for (int i = 0; i < 256; ++i) {
      cum += hist[i];
      const double c = double(cum) / n;
      if (!have_low && c > 0.03) low = i, have_low = true;
      if (!have_reach && c >= 0.97) reach = i, have_reach = true;
    }
    // reach is the first level at 97% or more, so the level before it matches the high of
    // dib_best_fit, found in a single upward pass.
    const int high = std::max(reach - 1, 0);
    // Leaves only this block; the others still run. Nearly flat blocks stay as they are, and the
    // divisions below get a divisor of at least 5.
    if (high - low < 5) return;
    for (int r = r0; r <= r1; ++r) {
      std::uint8_t* row = v->row(r);
      for (int x = c0; x <= c1; ++x) {
        if (v->bits == 8) {
          row[x] = static_cast<std::uint8_t>(stretch(row[x], low, high));
          continue;
        }
        std::uint8_t* p = row + 3 * x;
        const double l = luminance(p);
        double k;
        // The factor is the stretched luminance over the old one: with low 50 and high 200,
        // luminance 100 becomes 85, a factor of 0.85. Testing for 0 here protects both divisions
        // that follow.
        if (l < low || l == 0) k = 0;
        else if (l > high) k = 255 / l;
        else k = ((l - low) * 255 / (high - low)) / l;
        for (int c = 0; c < 3; ++c) p[c] = px::clamp255d(p[c] * k);
      }
    }
  });
  return 1;
}

// Ordering function in the form qsort expects; both pointers must point to a readable byte.
int dib_compare_bytes(const void* a, const void* b) {
  const unsigned x = *static_cast<const unsigned char*>(a), y = *static_cast<const unsigned char*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int dib_median_rank(Dib* dib, int window, int passes, int rank) {
  auto v = dib_view(dib);
  if (!v || window < 1 || rank < 0 || rank > 100) return 0;
  if (!supported(*v)) return 1;
  // An even window shrinks to the next smaller odd side: 4 gives m = 1 and side 3.
  const int m = (window - 1) / 2;
  const int side = 2 * m + 1;
  // Zero-based position in the sorted window. For side 3, rank 50 gives 50 * 8 / 100 = 4, the
  // median of nine; rank 0 is the minimum and 100 the maximum.
  const unsigned k = static_cast<unsigned>(rank) * static_cast<unsigned>(side * side - 1) / 100;
  const int bpp = v->bits / 8;
  const std::size_t stride = v->stride;
  // In place, top row first: the pass input of the rows already written is kept in a ring of m + 1
  // rows (the row being written included); rows further on still hold it. Border strips are never
  // written, so they keep the pass input.
  const int ring_rows = std::min(m + 1, v->height);
  Scratch<std::uint8_t> ring;
  Scratch<const std::uint8_t*> rows_in;
  if (!ring.make(static_cast<std::size_t>(ring_rows) * stride) || !rows_in.make(static_cast<std::size_t>(side)))
    return 0;
  const rows::Table& kern = rows::active();
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = m; r <= v->height - 1 - m; ++r) {
      std::uint8_t* out = v->row(r);
      // Must come before anything is written to this row, because the m rows that follow still
      // need its old values.
      std::memcpy(ring.get() + static_cast<std::size_t>(r % ring_rows) * stride, out, stride);
      for (int dy = 0; dy < side; ++dy) {
        const int q = r - m + dy;
        // The m + 1 rows from r - m to r fall into different ring slots, so no row still needed
        // has been overwritten.
        rows_in[dy] = (q >= m && q <= r) ? ring.get() + static_cast<std::size_t>(q % ring_rows) * stride : v->row(q);
      }
      // Small windows: a selection network over whole rows of bytes.
      if (v->width > 2 * m && side <= 5) {
        const rows::RankRow rr{rows_in.get(),
                               bpp,
                               0,
                               static_cast<std::size_t>(v->width - 2 * m) * bpp,
                               side,
                               static_cast<int>(k),
                               out + static_cast<std::size_t>(m) * bpp};
        // When the kernel declines, the histogram below computes the same row.
        if (kern.rank(rr)) continue;
      }
      for (int ch = 0; ch < bpp; ++ch) {
        // Sliding histogram along the row: the k-th value of each window without sorting.
        unsigned hist[256] = {};
        unsigned med = 0, below = 0;
        auto column = [&](int x, int delta) {
          for (int dy = 0; dy < side; ++dy) {
            // A delta of -1 becomes the largest unsigned value, and adding it wraps round to a
            // subtraction. below always holds the number of window values less than med.
            const std::uint8_t p = rows_in[dy][static_cast<std::size_t>(x) * bpp + ch];
            hist[p] += static_cast<unsigned>(delta);
            if (p < med) below += static_cast<unsigned>(delta);
          }
        };
        // Loads all but the last column of the first window; the main loop adds that one. The
        // width test keeps this inside rows narrower than the window.
        for (int x = 0; x < side - 1 && x < v->width; ++x) column(x, 1);
        for (int x = m; x <= v->width - 1 - m; ++x) {
          column(x + m, 1);
          if (x > m) column(x - m - 1, -1);
          while (below > k) below -= hist[--med];
          while (below + hist[med] <= k) below += hist[med++];
          // Here below <= k < below + hist[med], so med is the value at position k. The search
          // starts from the previous window's result, which is usually close.
          out[static_cast<std::size_t>(x) * bpp + ch] = static_cast<std::uint8_t>(med);
        }
      }
    }
  }
  return 1;
}

}  // namespace kimage
