// Method 3: the frame labels of the fused pyramid become a depth map (frame index and fraction),
// which is cleaned, filled, smoothed and used to blend the frames; a boost and a contrast stretch
// finish the image.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "composition/edf/edf_work.h"

namespace kedf {

namespace {

// A depth word holds the frame index times 256 plus a fraction in its low 16 bits, and bit 17
// marks it as valid. This value leaves bit 17 clear, so has_depth rejects it. Frame 5 and a half
// is 5 * 256 + 128 with the mark, 0x20580.
constexpr std::uint32_t kNoDepth = 0x10000;
constexpr double kMeasureSeconds = 0.5;
constexpr std::uint32_t kHasDepth = 0x20000;
enum Job {
  kJobHoleStart = 17,
  kJobHoleWriteFixed,
  kJobHoleSmooth9,
  kJobHoleWriteFree,
  kJobRestrict,
  kJobProlong,
  kJobSmooth5
};

inline bool has_depth(std::int32_t w) { return (static_cast<std::uint32_t>(w) & kHasDepth) != 0; }
inline int depth_of(std::int32_t w) { return static_cast<int>(static_cast<std::uint32_t>(w) & 0xFFFF); }
// Nearest frame with halves going up: 383 gives 1, 384 gives 2.
inline int rounded(int d) { return (d + 128) >> 8; }

// A hole-filling grid in depth x 256 units with a fixed mark per cell.
struct Grid {
  // Cells are stored row by row. The outermost ring is a border: the passes write inner cells
  // only, so their neighbour windows need no range checks.
  int w = 0, h = 0;
  std::vector<std::int64_t> v;
  std::vector<std::uint8_t> fixed;
  void resize(int gw, int gh) {
    w = gw, h = gh;
    v.assign(static_cast<std::size_t>(gw) * gh, 0);
    fixed.assign(v.size(), 0);
  }
  std::int64_t& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
  bool is_fixed(int x, int y) const { return fixed[static_cast<std::size_t>(y) * w + x] != 0; }
};

}  // namespace

// The plans are the process's, made once per padded size (the measured one takes seconds).
bool EdfWork::PlanRealFft() {
  // An in-place real transform needs room for ph_ / 2 + 1 complex values per column, which is ph_
  // + 2 floats when ph_ is even.
  const std::size_t floats = static_cast<std::size_t>(pw_) * (ph_ + 2);
  auto make = [&](bool forward) {
    return [&, forward]() -> fftwf_plan {
      float* tmp = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
      if (!tmp) return nullptr;
      auto* c = reinterpret_cast<fftwf_complex*>(tmp);
      // Measuring every candidate of a large size takes seconds for a plan that runs a handful
      // of times: the planner keeps the best it has found within the limit.
      fftwf_set_timelimit(kMeasureSeconds);
      // Measuring overwrites the arrays it plans on, hence the scratch block. The plan outlives
      // that block and is run on other buffers through the new-array calls in FilterReal, which
      // must also be in place and equally aligned.
      fftwf_plan p = forward ? fftwf_plan_dft_r2c_2d(pw_, ph_, tmp, c, FFTW_ESTIMATE)
                             : fftwf_plan_dft_c2r_2d(pw_, ph_, c, tmp, FFTW_MEASURE);
      // The limit is global to FFTW's planner, so it is lifted again before anyone else plans.
      fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
      fftwf_free(tmp);
      return p;
    };
  };
  enum : int { kShapeDepthForward = 3, kShapeDepthBackward = 4 };
  r2c_ = edf_fft_plan({kShapeDepthForward, pw_, ph_}, make(true));
  c2r_ = edf_fft_plan({kShapeDepthBackward, pw_, ph_}, make(false));
  return r2c_ && c2r_;
}

// Fills one quadrant of gains by distance from zero frequency. dist is 1 at zero frequency (i = j
// = 0) and 0 at the highest frequency in both directions, so it runs opposite to frequency. Only
// rows up to the middle are stored; FilterReal mirrors the others.
void EdfWork::BuildMask(float* mask, double p, bool lowpass) {
  const int rows = pw_ / 2 + 1, cols = ph_ / 2 + 1;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double u = 1 - 2.0 * j / ph_, w = 1 - 2.0 * i / pw_;
      const double dist = std::sqrt(u * u + w * w) / std::numbers::sqrt2;
      double m;
      if (lowpass) {
        // t grows with frequency: gain 1 at zero frequency, down a sine to 0 at t = p and beyond.
        // With p = 0.2, t = 0.1 gives 1 - sin(45 degrees), about 0.29.
        const double t = std::clamp(1 - dist, 0.0, 1.0);
        m = t <= p ? 1 - std::sin(t / p * std::numbers::pi / 2) : 0;
      } else {
        // Here the gain is 1 wherever dist <= p, the high end, and drops towards zero frequency.
        // With p = 0.5, zero frequency has t = 0.5 and a gain of about 0.29.
        const double t = std::clamp(dist - p, 0.0, 1.0);
        m = 1 + std::sin(t * std::numbers::pi / 2 - std::numbers::pi);
        if (m < 0 || t > 1) m = 0;
      }
      mask[static_cast<std::size_t>(i) * cols + j] = static_cast<float>(m);
    }
}

// Forward transform of a column-stored plane, the half spectrum times the mask over its value at
// zero frequency (mirrored to the rows past the middle), and back; the result is PW x PH times
// too large.
void EdfWork::FilterReal(float* buf, const float* mask) {
  const int col = ph_ + 2, half = ph_ / 2 + 1;
  fftwf_execute_dft_r2c(r2c_, buf, reinterpret_cast<fftwf_complex*>(buf));
  // Dividing by the gain at zero frequency keeps the mean of the plane. For the high-pass mask it
  // turns damping of the lows into a boost of the highs: 0.29 at zero frequency lifts the highs
  // about 3.4 times. At or below 1/1024 the division is skipped, as the factor would explode.
  const float k = mask[0] > 1.0f / 1024 ? 1 / mask[0] : 1.0f;
  for (int i = 0; i < pw_; ++i) {
    // Rows past the middle hold negative frequencies, which share the gain of their positive twin:
    // with pw_ = 8, row 6 uses mask row 2.
    const int mi = i <= pw_ / 2 ? i : pw_ - i;
    for (int j = 0; j < half; ++j) {
      const float m = mask[static_cast<std::int64_t>(mi) * half + j] * k;
      buf[static_cast<std::int64_t>(i) * col + 2 * j] *= m;
      buf[static_cast<std::int64_t>(i) * col + 2 * j + 1] *= m;
    }
  }
  fftwf_execute_dft_c2r(c2r_, reinterpret_cast<fftwf_complex*>(buf), buf);
}

// Builds a label map per colour channel, from the finest level where its detail is strong and from
// coarser levels elsewhere, then lets the three channels vote on each pixel's frame. A larger
// strength raises every threshold and lets labels start from a coarser level, up to L_.
bool EdfWork::DepthLabels(int strength) {
  const int n = std::max(3, std::min(L_, strength));
  const std::int64_t b = static_cast<std::int64_t>(strength) * 16;
  std::int32_t* copy = Acquire(kPlaneScratch);
  std::int32_t* maps[3];
  bool ok = copy != nullptr;
  for (int c = 0; c < 3; ++c) ok = (maps[c] = Acquire(kPlaneWork0 + c)) != nullptr && ok;
  const Level& l0 = lv_[0];
  for (int c = 0; ok && c < 3; ++c) {
    const std::int32_t* fp = Acquire(kPlanePyr0 + c);
    const std::int32_t* d0 = Acquire(kPlaneAcc0 + c);
    const std::int32_t* lab0 = Acquire(kPlaneLab0 + c);
    if (!fp || !d0 || !lab0) {
      ok = false;
    } else {
      // push overwrites details and labels on its way down, so it works on a copy and the fused
      // pyramid stays as it was.
      std::memcpy(copy, fp, static_cast<std::size_t>(3 * total_) * 4);
      std::int32_t* map = maps[c];
      const std::int64_t cells = static_cast<std::int64_t>(l0.w) * l0.h;
      // A zero in the map means no label yet. Fine detail counts only above 2 * b, so strength 4
      // (b = 64) needs more than 128.
      for (std::int64_t i = 0; i < cells; ++i)
        map[i] = std::abs(static_cast<std::int64_t>(d0[i])) > 2 * b ? lab0[i] : 0;
      // Labels travel down from coarse levels where the coarse detail is strong and the finer is weaker.
      auto push = [&](int k, std::int32_t* child_detail, std::int32_t* child_label, const Level& lc,
                      std::int64_t limit) {
        const Level& lp = lv_[k];
        const std::int32_t* pd = copy + lp.offset;
        const std::int32_t* pl = copy + total2_ + lp.offset;
        RunRows(kJobHoleStart, lc.ih, false, [&](int r, int) {
          const int i = r + 2;
          // Levels carry a border of two cells, and a parent covers 2 x 2 children: child row 5
          // reads parent row (5 - 2) / 2 + 2 = 3.
          const std::int64_t prow = static_cast<std::int64_t>((i - 2) / 2 + 2) * lp.w;
          for (int j = 2; j < 2 + lc.iw; ++j) {
            const std::int64_t pi = prow + (j - 2) / 2 + 2;
            const std::int64_t ci = static_cast<std::int64_t>(i) * lc.w + j;
            const std::int64_t pdv = std::abs(static_cast<std::int64_t>(pd[pi]));
            // Only labels whose low half is 1 travel. The parent must exceed the limit and also
            // strictly beat the child, so equally strong fine detail keeps its own label.
            if ((pl[pi] & 0xFFFF) == 1 && pdv > limit && std::abs(static_cast<std::int64_t>(child_detail[ci])) < pdv) {
              child_label[ci] = pl[pi];
              // The detail goes down with the label, so the next finer push compares against the
              // strength that won here. The finest plane is the accumulator itself and must not be
              // written.
              if (child_detail != d0) child_detail[ci] = pd[pi];
            }
          }
        });
      };
      // The order has to be coarse to fine, because each push reads what the one before wrote.
      // Limits fall with k: strength 4 gives 192 at level 3 and 128 at level 2.
      for (int k = n - 1; k >= 2; --k)
        push(k, copy + lv_[k - 1].offset, copy + total2_ + lv_[k - 1].offset, lv_[k - 1], b * k);
      // The last push writes into the map, with plain b as its limit; the cast is harmless to d0
      // only because push skips detail writes for that plane.
      push(1, const_cast<std::int32_t*>(d0), map, l0, b);
    }
    Release(kPlanePyr0 + c);
    Release(kPlaneAcc0 + c);
    Release(kPlaneLab0 + c);
  }
  std::int32_t* depth = Acquire(kPlaneDepth);
  ok = ok && depth;
  if (ok) {
    RunRows(kJobHoleStart, ph_, false, [&](int y, int) {
      for (int x = 0; x < pw_; ++x) {
        const std::int64_t i = static_cast<std::int64_t>(y + 2) * l0.w + x + 2;
        const std::int32_t r = maps[0][i], g = maps[1][i], bl = maps[2][i];
        std::int32_t label = 0;
        // Two channels must agree on the same nonzero label; three different answers, or a single
        // one, leave a hole for FillHoles.
        if (r && r == g) label = r;
        else if (g && g == bl) label = g;
        else if (r && r == bl) label = r;
        // The frame index sits in the upper half of the label: 0x00050001 becomes depth 0x500,
        // frame 5 with no fraction. An index above 255 would run into the flag bits.
        depth[At(pw_, x, y)] =
            static_cast<std::int32_t>(label ? kHasDepth | (static_cast<std::uint32_t>(label) >> 16) << 8 : kNoDepth);
      }
    });
  }
  for (int c = 0; c < 3; ++c) Release(kPlaneWork0 + c);
  Release(kPlaneScratch);
  Release(kPlaneDepth);
  return ok;
}

// Erases connected patches of depth that are too small to believe, in two flood fills over
// 4-neighbours. The first groups cells within one frame of the seed and wants 3 * island cells;
// the second groups cells on the same rounded frame and wants island cells. With island = 10,
// patches under 30 and then under 10 go, while exactly 30 or 10 stay. It must precede FillHoles,
// which would spread a stray patch into its surroundings.
void EdfWork::RemoveIslands(int island) {
  std::int32_t* depth = Acquire(kPlaneDepth);
  if (!depth) return;
  const std::int64_t n = static_cast<std::int64_t>(pw_) * ph_;
  const int frames = static_cast<int>(frames_);
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(n));
  std::vector<std::int64_t> stack, comp;
  auto fill = [&](auto joins, std::int64_t min_size) {
    std::fill(seen.begin(), seen.end(), 0);
    for (std::int64_t s = 0; s < n; ++s) {
      // Cells turned away by one seed stay unseen and can seed a patch of their own later. Cells
      // erased in the first fill are holes to the second.
      if (seen[s] || !has_depth(depth[s])) continue;
      const int seed = depth_of(depth[s]);
      comp.clear();
      stack.assign(1, s);
      seen[s] = 1;
      while (!stack.empty()) {
        const std::int64_t p = stack.back();
        stack.pop_back();
        comp.push_back(p);
        const int x = static_cast<int>(p % pw_), y = static_cast<int>(p / pw_);
        const std::int64_t nb[4] = {x > 0 ? p - 1 : -1, x + 1 < pw_ ? p + 1 : -1, y > 0 ? p - pw_ : -1,
                                    y + 1 < ph_ ? p + pw_ : -1};
        // Neighbours are compared with the seed, not with the cell they were reached from, so a
        // slow ramp cannot chain through many frames into one patch.
        for (std::int64_t q : nb)
          if (q >= 0 && !seen[q] && has_depth(depth[q]) && joins(seed, depth_of(depth[q]))) {
            // Marking on push rather than on pop keeps a cell from entering the stack twice, which
            // would inflate the patch size.
            seen[q] = 1;
            stack.push_back(q);
          }
      }
      if (static_cast<std::int64_t>(comp.size()) < min_size)
        for (std::int64_t p : comp) depth[p] = static_cast<std::int32_t>(kNoDepth);
    }
  };
  fill(
      [&](int seed, int d) {
        // For a seed on frame 4 this accepts rounded frames 3, 4 and 5; at frame 0 it accepts 0
        // and 1.
        const int r = rounded(seed);
        const int lo = seed < 128 ? -1 : r - 2;
        const int rd = rounded(d);
        return lo < rd && rd < std::min(frames, r + 2);
      },
      3 * static_cast<std::int64_t>(island));
  fill([&](int seed, int d) { return rounded(seed) == rounded(d); }, island);
  Release(kPlaneDepth);
}

namespace {

// One multigrid cycle on g: restriction to a coarse grid, three cycles there, bilinear
// prolongation into the free cells, one 5-cell smoothing pass.
void cycle(EdfWork& work, Grid& g) {
  // Grids this small are left as they are, which ends the recursion. Their free cells keep the
  // averages that restriction gave them.
  const int big = std::max(g.w, g.h);
  if (!(big > 63 && g.w / 2 > 13 && g.h / 2 > 13)) return;
  Grid c;
  c.resize(g.w / 2 + 2, g.h / 2 + 2);
  work.RunRows(kJobRestrict, c.h - 2, false, [&](int r, int) {
    const int i = r + 1;
    for (int j = 1; j < c.w - 1; ++j) {
      // Coarse cell j sits on fine cell 2j - 1, so 1, 2, 3 map to 1, 3, 5. The clamp keeps the
      // centre inside the border, so the 3 x 3 window stays in the grid.
      const int fy = std::min(2 * i - 1, g.h - 2), fx = std::min(2 * j - 1, g.w - 2);
      if (g.is_fixed(fx, fy)) {
        c.at(j, i) = g.at(fx, fy);
        c.fixed[static_cast<std::size_t>(i) * c.w + j] = 1;
      } else {
        std::int64_t s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += g.at(fx + dx, fy + dy);
        c.at(j, i) = (s + 5) / 9;
      }
    }
  });
  // The border repeats the nearest inner cell. Rows come first, so the column pass that follows
  // can also fill the corners.
  for (int j = 1; j < c.w - 1; ++j) c.at(j, 0) = c.at(j, 1), c.at(j, c.h - 1) = c.at(j, c.h - 2);
  for (int i = 0; i < c.h; ++i) c.at(0, i) = c.at(1, i), c.at(c.w - 1, i) = c.at(c.w - 2, i);
  for (int k = 0; k < 3; ++k) cycle(work, c);
  work.RunRows(kJobProlong, g.h - 2, false, [&](int r, int) {
    const int fy = r + 1;
    // The inverse of the mapping above: an odd fine row lies on one coarse row (5 on 3), an even
    // one between two (6 between 3 and 4).
    const int i0 = (fy + 1) / 2, i1 = fy % 2 ? i0 : fy / 2 + 1;
    for (int fx = 1; fx < g.w - 1; ++fx) {
      if (g.is_fixed(fx, fy)) continue;
      const int j0 = (fx + 1) / 2, j1 = fx % 2 ? j0 : fx / 2 + 1;
      std::int64_t v;
      if (i0 == i1 && j0 == j1) v = c.at(j0, i0);
      else if (i0 == i1) v = (c.at(j0, i0) + c.at(j1, i0) + 1) / 2;
      else if (j0 == j1) v = (c.at(j0, i0) + c.at(j0, i1) + 1) / 2;
      else v = (c.at(j0, i0) + c.at(j1, i0) + c.at(j0, i1) + c.at(j1, i1) + 2) / 4;
      // The coarse value replaces the free cell rather than correcting it; what the cell held
      // before survives only through the restriction averages.
      g.at(fx, fy) = std::max<std::int64_t>(v, 0);
    }
  });
  // Smoothing reads a copy so that rows may run in any order on any worker.
  const std::vector<std::int64_t> before = g.v;
  work.RunRows(kJobSmooth5, g.h - 2, false, [&](int r, int) {
    const int y = r + 1;
    for (int x = 1; x < g.w - 1; ++x) {
      if (g.is_fixed(x, y)) continue;
      const std::size_t i = static_cast<std::size_t>(y) * g.w + x;
      g.v[i] = (before[i] + before[i - g.w] + before[i + g.w] + before[i - 1] + before[i + 1] + 3) / 5;
    }
  });
}

}  // namespace

// Gives every pixel a depth. Measured cells, and holes touching one, become fixed; the remaining
// holes are relaxed by multigrid cycles and plain smoothing around them. The grid holds depth
// words times 256, so one frame is 65536, which keeps precision through the repeated averaging.
bool EdfWork::FillHoles() {
  std::int32_t* depth = Acquire(kPlaneDepth);
  if (!depth) return false;
  Grid g;
  g.resize(pw_ + 2, ph_ + 2);
  // Neighbours are read from this snapshot, so measured depth grows by exactly one ring and the
  // result does not depend on the order of rows.
  const std::vector<std::int32_t> words(depth, depth + static_cast<std::int64_t>(pw_) * ph_);
  RunRows(kJobHoleStart, ph_, false, [&](int y, int) {
    for (int x = 0; x < pw_; ++x) {
      const std::int32_t w = words[At(pw_, x, y)];
      const std::size_t gi = static_cast<std::size_t>(y + 1) * g.w + x + 1;
      if (has_depth(w)) {
        g.v[gi] = static_cast<std::int64_t>(depth_of(w)) * 256;
        g.fixed[gi] = 1;
        continue;
      }
      std::int64_t sum = 0;
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if ((dx || dy) && xx >= 0 && yy >= 0 && xx < pw_ && yy < ph_ && has_depth(words[At(pw_, xx, yy)]))
            sum += depth_of(words[At(pw_, xx, yy)]), ++n;
        }
      if (n) {
        // A rounded mean: neighbours at 0x200 and 0x300 give (1280 * 256 + 1) / 2 = 163840, two
        // and a half frames, written back below as 0x280.
        g.v[gi] = (sum * 256 + n / 2) / n;
        g.fixed[gi] = 1;
      }
    }
  });
  RunRows(kJobHoleWriteFixed, ph_, false, [&](int y, int) {
    for (int x = 0; x < pw_; ++x) {
      const std::size_t gi = static_cast<std::size_t>(y + 1) * g.w + x + 1;
      if (g.fixed[gi] && !has_depth(words[At(pw_, x, y)]))
        depth[At(pw_, x, y)] = static_cast<std::int32_t>(static_cast<std::uint32_t>((g.v[gi] + 128) >> 8) | kHasDepth);
    }
  });
  // The cycles run whatever the worker count, so the map does not depend on the machine.
  for (int k = 0; k < 4; ++k) {
    // A cancel only cuts the cycles short; the function still returns true, and FinishDepthMap
    // checks for the cancel afterwards.
    if (!running()) break;
    cycle(*this, g);
  }
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes read the values from before the pass, like the smoothing in cycle, so
    // neighbouring rows cannot affect each other while they run.
    const std::vector<std::int64_t> before = g.v;
    RunRows(kJobHoleSmooth9, g.h - 2, false, [&](int r, int) {
      const int y = r + 1;
      for (int x = 1; x < g.w - 1; ++x) {
        if (g.is_fixed(x, y)) continue;
        std::int64_t s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += before[static_cast<std::size_t>(y + dy) * g.w + x + dx];
        g.at(x, y) = (s + 5) / 9;
      }
    });
  }
  // The last frame in grid units, so a filled depth never points past it: 10 frames give 9 *
  // 65536, which is written as 9 * 256.
  const std::int64_t top = (static_cast<std::int64_t>(frames_) - 1) * 65536;
  RunRows(kJobHoleWriteFree, ph_, false, [&](int y, int) {
    for (int x = 0; x < pw_; ++x) {
      if (g.is_fixed(x + 1, y + 1)) continue;
      const std::int64_t v = std::min(g.at(x + 1, y + 1), top);
      depth[At(pw_, x, y)] =
          static_cast<std::int32_t>(v < 0 ? kHasDepth : static_cast<std::uint32_t>((v + 128) >> 8) | kHasDepth);
    }
  });
  Release(kPlaneDepth);
  return true;
}

// Smooths the depth map in the frequency domain. It relies on FillHoles having given every pixel a
// depth, since the depth bits are read without looking at the mark. The buffer is stored by
// columns, each with two floats of padding, to match the plans.
bool EdfWork::LowPassDepth(int lowpass) {
  std::int32_t* depth = Acquire(kPlaneDepth);
  auto* buf = reinterpret_cast<float*>(Acquire(kPlaneReal0));
  auto* mask = reinterpret_cast<float*>(Acquire(kPlaneMask));
  const bool ok = depth && buf && mask && r2c_ && c2r_;
  if (ok) {
    const int col = ph_ + 2;
    for (int x = 0; x < pw_; ++x)
      for (int y = 0; y < ph_; ++y)
        buf[static_cast<std::int64_t>(x) * col + y] = static_cast<float>(depth_of(depth[At(pw_, x, y)]));
    BuildMask(mask, lowpass / 1000.0, true);
    FilterReal(buf, mask);
    // Undoes the PW x PH growth of the unnormalised transform pair.
    const double scale = 1.0 / (static_cast<double>(pw_) * ph_);
    // Filtering can overshoot at steps, so the result is clamped. With 10 frames the top is 2550,
    // whose index 2550 >> 8 is still 9, the last frame.
    const std::int64_t top = static_cast<std::int64_t>(frames_) * 255;
    for (int x = 0; x < pw_; ++x)
      for (int y = 0; y < ph_; ++y) {
        const auto v = static_cast<std::int64_t>(std::trunc(buf[static_cast<std::int64_t>(x) * col + y] * scale));
        depth[At(pw_, x, y)] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, top)) | kHasDepth);
      }
  }
  Release(kPlaneDepth);
  Release(kPlaneReal0);
  Release(kPlaneMask);
  return ok;
}

// Picks each pixel from the two frames around its depth and mixes them by the fraction. All the
// frames are held at once, because neighbouring pixels may need different ones.
void EdfWork::ComposeDepth() {
  const std::int32_t* depth = Acquire(kPlaneDepth);
  std::int32_t* out = Acquire(kPlaneFused);
  std::vector<const std::int32_t*> fr(frames_);
  bool ok = depth && out;
  for (std::uint64_t i = 0; i < frames_; ++i) ok = (fr[i] = Acquire(static_cast<int>(i))) != nullptr && ok;
  const int last = static_cast<int>(frames_) - 1;
  if (ok) {
    RunRows(kJobHoleWriteFree, ph_, false, [&](int y, int) {
      for (int x = 0; x < pw_; ++x) {
        const std::int64_t p = At(pw_, x, y);
        if (!has_depth(depth[p])) {
          out[p] = 2 << 24;
          continue;
        }
        const int d = depth_of(depth[p]);
        const int i = std::min(d >> 8, last), f = d & 255;
        // The last frame has no successor, so its fraction is dropped; reading fr[i + 1] here
        // would run past the vector.
        if (i == last) {
          out[p] = static_cast<std::int32_t>((static_cast<std::uint32_t>(fr[i][p]) & 0xFFFFFF) | 1u << 24);
          continue;
        }
        // The weights 255 - f and f add up to 255, so a channel cannot overflow. Depth 0x240 has f
        // = 64: 100 in frame 2 and 200 in frame 3 give (19100 + 12800) / 255 = 125.
        const auto a = static_cast<std::uint32_t>(fr[i][p]), b = static_cast<std::uint32_t>(fr[i + 1][p]);
        std::uint32_t v = 1u << 24;
        for (int c = 0; c < 3; ++c)
          v |= (((a >> (8 * c) & 255) * (255 - f) + (b >> (8 * c) & 255) * f) / 255) << (8 * c);
        out[p] = static_cast<std::int32_t>(v);
      }
    });
  }
  for (std::uint64_t i = 0; i < frames_; ++i) Release(static_cast<int>(i), false);
  Release(kPlaneDepth);
  Release(kPlaneFused);
  ConvertResult();
}

// Sharpens each colour channel by itself with the high-pass mask. Input comes from the plane
// numbered frames_, and the result goes into the matching byte of the fused plane.
bool EdfWork::BoostResult(int highpass) {
  const int conv = static_cast<int>(frames_);
  const std::int32_t* src = Acquire(conv);
  std::int32_t* out = Acquire(kPlaneFused);
  float* buf[3];
  auto* mask = reinterpret_cast<float*>(Acquire(kPlaneMask));
  bool ok = src && out && mask && r2c_ && c2r_;
  for (int c = 0; c < 3; ++c) ok = (buf[c] = reinterpret_cast<float*>(Acquire(kPlaneReal0 + c))) != nullptr && ok;
  if (ok) {
    const int col = ph_ + 2;
    BuildMask(mask, highpass / 1000.0, false);
    const double scale = 1.0 / (static_cast<double>(pw_) * ph_);
    // A cancel between channels leaves the image partly boosted, so the caller has to check for it
    // before using the result.
    for (int c = 0; c < 3 && running(); ++c) {
      const int shift = 16 - 8 * c;
      float* b = buf[c];
      for (int x = 0; x < pw_; ++x)
        for (int y = 0; y < ph_; ++y)
          b[static_cast<std::int64_t>(x) * col + y] =
              static_cast<float>(static_cast<std::uint32_t>(src[At(pw_, x, y)]) >> shift & 255);
      FilterReal(b, mask);
      for (int x = 0; x < pw_; ++x)
        for (int y = 0; y < ph_; ++y) {
          // Adding a half before truncating rounds to nearest; the clamp takes the undershoot and
          // overshoot that boosted edges produce.
          const double v = std::trunc(b[static_cast<std::int64_t>(x) * col + y] * scale + 0.5);
          const auto byte = static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
          std::int32_t& o = out[At(pw_, x, y)];
          // Only this channel's byte is replaced, which keeps the top byte and the channels
          // already done.
          o = static_cast<std::int32_t>((static_cast<std::uint32_t>(o) & ~(255u << shift)) | byte << shift);
        }
    }
  }
  Release(conv, false);
  Release(kPlaneFused);
  Release(kPlaneMask);
  for (int c = 0; c < 3; ++c) Release(kPlaneReal0 + c);
  return ok;
}

void EdfWork::Contrast(int contrast) {
  ConvertResult();
  std::int32_t* out = Acquire(kPlaneFused);
  const std::int32_t* conv = Acquire(static_cast<int>(frames_));
  if (out && conv) {
    std::int64_t hist[256] = {};
    const std::int64_t n = static_cast<std::int64_t>(pw_) * ph_;
    for (std::int64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) ++hist[static_cast<std::uint32_t>(conv[i]) >> (8 * c) & 255];
    // A level needs more than this many samples to count as the dark end, so a few stray pixels do
    // not set it. A million pixels give 1010.
    const std::int64_t t = n / 1000 + 10;
    int lo = 256;
    for (int v = 0; v < 256; ++v)
      if (hist[v] > t) {
        lo = v;
        break;
      }
    int hi = 255;
    while (hi > t && hist[hi] == 0) --hi;
    // The black point follows the darkest populated level but never exceeds contrast. With
    // contrast 20, lo 30 and hi 255, black is 20, the range is 225 and the gain about 1.13, so 20
    // maps to 0, 128 to 122 and 245 to 255.
    const int black = std::min(contrast, contrast / 2 + lo);
    const int range = hi - (contrast + 1) / 2 - black;
    // A range of 0 or below (a nearly empty histogram) would flip or blank the image.
    const double gain = 255.0 / std::max(range, 1);
    for (std::int64_t i = 0; i < n; ++i) {
      const auto px = static_cast<std::uint32_t>(conv[i]);
      std::uint32_t v = px & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        // The subtraction is done in double because an unsigned one would wrap for channels below
        // black.
        const double s = std::trunc(((px >> (8 * c) & 255) - static_cast<double>(black)) * gain);
        v |= static_cast<std::uint32_t>(std::clamp(s, 0.0, 255.0)) << (8 * c);
      }
      out[i] = static_cast<std::int32_t>(v);
    }
  }
  Release(kPlaneFused);
  Release(static_cast<int>(frames_), false);
  ConvertResult();
}

// The stages must run in this order, each working on the plane the previous one left. False can
// mean a cancel as well as a failure; run_pyramid tells them apart through failed_memory() and the
// running flag. Stages that return nothing can show a memory failure only through the flag tested
// at the end.
bool EdfWork::FinishDepthMap(int strength, int island, int lowpass, int highpass, int contrast) {
  if (!DepthLabels(strength)) return false;
  if (!running()) return false;
  RemoveIslands(island);
  if (!running()) return false;
  if (!FillHoles()) return false;
  if (!running()) return false;
  if (!LowPassDepth(lowpass)) return false;
  if (!running()) return false;
  ComposeDepth();
  if (!running()) return false;
  if (!BoostResult(highpass)) return false;
  if (!running()) return false;
  Contrast(contrast);
  return !failed_memory_;
}

}  // namespace kedf
