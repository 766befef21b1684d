// Alignment of the frame planes onto the last frame: brightness, then shift and scale (and
// rotation) found by hill climbs on a search pyramid, then resampling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "composition/edf/edf_work.h"

namespace kedf {

namespace {

// Stands for a score no real comparison reaches, so any valid candidate beats it. A pixel adds at
// most 3 * 4064 = 12192, and it would take over 9 * 10^13 of them to get to 2^60.
constexpr std::int64_t kInvalid = std::int64_t{1} << 60;
// Angles are held in radians. Multiplying by 36000 / kTwoPi gives hundredths of a degree, and by
// 360000 / kTwoPi thousandths, which is how the limits and the rounding below are expressed.
constexpr double kTwoPi = 6.28318;
enum Job {
  kJobScore = 24,
  kJobScoreDisc = 25,
  kJobHalf = 26,
  kJobShiftScale = 27,
  kJobRotate = 28,
  kJobRotateNearest = 29
};

// The cast to unsigned comes first so that the shift brings in zeros even when the top byte makes
// the pixel negative. Channels 0 to 2 are colour; the top byte carries flags.
inline int ch(std::int32_t px, int c) { return static_cast<int>(static_cast<std::uint32_t>(px) >> (8 * c) & 255); }

// Each squared difference is divided by 16 and floored, so small noise costs nothing: a difference
// of 3 gives 9 >> 4 = 0, 4 gives 1 and 10 gives 6. The flag byte is left out.
inline std::int64_t pixel_diff(std::int32_t a, std::int32_t b) {
  std::int64_t s = 0;
  for (int c = 0; c < 3; ++c) {
    const std::int64_t d = ch(a, c) - ch(b, c);
    s += (d * d) >> 4;
  }
  return s;
}

// The remainder of a negative number is negative in C++, hence the correction: wrap(-1, 10) gets
// -1 and returns 9.
inline int wrap(int v, int n) {
  v %= n;
  return v < 0 ? v + n : v;
}

}  // namespace

// Scales each colour channel of a frame by the ratio of its sampled sum to that of the last frame.
// The sampling grid has at most about 100 by 100 points; a width of 4000 gives a step of 41 and 98
// columns. The last frame passes through the loop too, but its gain is exactly 64, which leaves
// its pixels unchanged.
void EdfWork::Equalise() {
  const int cstep = pw_ / 100 + 1, rstep = ph_ / 100 + 1;
  auto sums = [&](const std::int32_t* p, std::int64_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int y = 0; y < ph_; y += rstep)
      for (int x = 0; x < pw_; x += cstep)
        for (int c = 0; c < 3; ++c) out[c] += ch(p[At(pw_, x, y)], c);
    // A channel that is black at all sampled points would make the gain below divide by zero.
    for (int c = 0; c < 3; ++c)
      if (out[c] == 0) out[c] = 1;
  };
  const int last = static_cast<int>(frames_) - 1;
  std::int64_t ref[3];
  {
    const std::int32_t* p = Acquire(last);
    if (!p) return;
    sums(p, ref);
    Release(last);
  }
  for (int i = 0; i < static_cast<int>(frames_); ++i) {
    if (!running()) return;
    std::int32_t* p = Acquire(i);
    if (!p) return;
    std::int64_t s[3], g[3];
    sums(p, s);
    std::uint8_t table[3][256];
    for (int c = 0; c < 3; ++c) {
      // The gain is fixed point with 64 as one. A reference sum of 3000 against 2000 gives 96, so
      // a value of 100 becomes 150 and 200 would become 300, which the table caps at 255.
      g[c] = ref[c] * 64 / s[c];
      for (int v = 0; v < 256; ++v) table[c][v] = static_cast<std::uint8_t>(std::min<std::int64_t>(255, v * g[c] / 64));
    }
    RunRows(kJobHalf, ph_, false, [&](int y, int) {
      std::int32_t* row = p + At(pw_, 0, y);
      for (int x = 0; x < pw_; ++x) {
        const auto px = static_cast<std::uint32_t>(row[x]);
        std::uint32_t out[3];
        bool clipped = false;
        for (int c = 0; c < 3; ++c) {
          out[c] = table[c][px >> (8 * c) & 255];
          clipped |= out[c] == 255;
        }
        // With a gain of 96 the pixel (200, 100, 50) gives the products 300, 150 and 75. Capping
        // the first alone would shift the colour; scaling all three by 255 / 300 gives (255, 127,
        // 63).
        if (clipped) {
          // Keep the hue: scale the whole pixel so that its largest channel is 255.
          std::int64_t prod[3], mx = 1;
          for (int c = 0; c < 3; ++c)
            mx = std::max(mx, prod[c] = static_cast<std::int64_t>(px >> (8 * c) & 255) * g[c] / 64);
          for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint32_t>(std::min<std::int64_t>(255, prod[c] * 255 / mx));
        }
        row[x] = static_cast<std::int32_t>(out[0] | out[1] << 8 | out[2] << 16 | (px & 0xFF000000u));
      }
    });
    Release(i);
  }
}

// Sums pixel_diff over a sparse grid of ref against cur read at (position - shift - centre) / s +
// centre; lower is better. Shifts beyond an eighth of the side, or a scale whose inverse leaves
// 0.95 to 1.05, score kInvalid. That also bounds the climbs, since a step over the limit can never
// improve on a valid score.
std::int64_t EdfWork::MatchScore(const std::int32_t* ref, const std::int32_t* cur, int w, int h, int x, int y,
                                 double s) {
  if (std::abs(x) > w / 8 || std::abs(y) > h / 8 || 1 / s < 0.95 || 1 / s > 1.05) return kInvalid;
  const int rstep = std::max(2, h / 1000), cstep = std::max(2, w / 1000);
  const int r0 = h / 32, r1 = h - h / 32, c0 = w / 32, c1 = w - w / 32;
  const int cmin = (w - w / 32) / 16, cmax = std::min(w - 1, (w - w / 32) * 15 / 16);
  const int rmin = h / 16, rmax = std::min(h - 1, h * 15 / 16);
  std::vector<int> src_col;
  // The source column does not depend on the row, so it is worked out once per sampled column.
  // Clamping makes positions outside the range repeat its edge column instead of reading past the
  // row. With w = 800, x = 5 and s = 1, column 100 reads column 95.
  for (int col = c0; col < c1; col += cstep)
    src_col.push_back(std::clamp(static_cast<int>(std::trunc((col - x - w / 2) / s + w / 2 + 0.5)), cmin, cmax));
  const int rows = r1 > r0 ? (r1 - r0 + rstep - 1) / rstep : 0;
  // Each worker adds to its own slot, so the rows need no lock. The worker number passed by
  // RunRows must therefore stay below 4.
  std::int64_t part[4] = {0, 0, 0, 0};
  RunRows(kJobScore, rows, false, [&](int r, int wk) {
    const int row = r0 + r * rstep;
    const int sr = std::clamp(static_cast<int>(std::trunc((row - y - h / 2) / s + h / 2 + 0.5)), rmin, rmax);
    const std::int32_t* rr = ref + static_cast<std::int64_t>(row) * w;
    const std::int32_t* cr = cur + static_cast<std::int64_t>(sr) * w;
    std::int64_t sum = 0;
    int k = 0;
    for (int col = c0; col < c1; col += cstep, ++k) sum += pixel_diff(rr[col], cr[src_col[k]]);
    part[wk] += sum;
  });
  return part[0] + part[1] + part[2] + part[3];
}

// Scores a turned frame inside a disc, because Rotate fills the corners with pixels wrapped round
// from the opposite side and these would spoil the comparison between angles. For 3200 by 2400 the
// radius is 1125 - 150 = 975.
std::int64_t EdfWork::MatchScoreDisc(const std::int32_t* ref, const std::int32_t* cur, int w, int h, int x, int y,
                                     double s) {
  if (std::abs(x) > w / 8 || std::abs(y) > h / 8 || 1 / s < 0.95 || 1 / s > 1.05) return kInvalid;
  const int rstep = std::max(2, h / 1000), cstep = std::max(2, w / 1000);
  const int hh = h / 2 - h / 32, hw = w / 2 - w / 32;
  const int r = (h < w ? hh : hw) - std::min(w, h) / 16;
  if (r < 0) return 0;
  const int cmax = std::min(w - 1, (hw + r) * 17 / 16), rmax = std::min(h - 1, (hh + r) * 17 / 16);
  const int rows = (2 * r) / rstep + 1;
  std::int64_t part[4] = {0, 0, 0, 0};
  RunRows(kJobScoreDisc, rows, false, [&](int i, int wk) {
    const int row = hh - r + i * rstep;
    if (row < 0 || row >= h) return;
    const int sr =
        std::clamp(static_cast<int>(std::trunc((row - y - h / 2) / s + h / 2 + 0.5)), std::min(2, rmax), rmax);
    const std::int32_t* rr = ref + static_cast<std::int64_t>(row) * w;
    const std::int32_t* cr = cur + static_cast<std::int64_t>(sr) * w;
    std::int64_t sum = 0;
    const std::int64_t dy = row - hh;
    for (int col = hw - r; col <= hw + r; col += cstep) {
      const std::int64_t dx = col - hw;
      if (col < 0 || col >= w || dx * dx + dy * dy > static_cast<std::int64_t>(r) * r) continue;
      const int sc =
          std::clamp(static_cast<int>(std::trunc((col - x - w / 2) * s + w / 2 + 0.5)), std::min(2, cmax), cmax);
      sum += pixel_diff(rr[col], cr[sc]);
    }
    part[wk] += sum;
  });
  return part[0] + part[1] + part[2] + part[3];
}

// Level 0 is the frame itself, not a copy, so the frame's plane must stay valid as long as the
// pyramid is used. The halved levels lie one after another in pyr_plane; their sizes of 1/4, 1/16
// and so on add up to less than a third of a frame, so one plane holds them.
bool EdfWork::BuildSearchPyramid(const std::int32_t* frame, int pyr_plane, Pyramid& out) {
  out = Pyramid{};
  out.level.push_back(frame);
  out.w.push_back(pw_);
  out.h.push_back(ph_);
  std::int32_t* pyr = nullptr;
  std::int64_t off = 0;
  // Halving goes on while both sides exceed 32: 4000 by 3000 ends at 31 by 23 after seven
  // halvings. A frame that is small from the start never takes the extra plane.
  while (out.w.back() > 32 && out.h.back() > 32) {
    if (!pyr && !(pyr = Acquire(pyr_plane))) return false;
    const int fw = out.w.back(), fh = out.h.back();
    const int cw = fw / 2, chh = fh / 2;
    const std::int32_t* f = out.level.back();
    std::int32_t* c = pyr + off;
    RunRows(kJobHalf, chh, false, [&](int i, int) {
      const std::int32_t* a = f + static_cast<std::int64_t>(2 * i) * fw;
      const std::int32_t* b = a + fw;
      std::int32_t* o = c + static_cast<std::int64_t>(i) * cw;
      for (int j = 0; j < cw; ++j) {
        std::uint32_t px = 0;
        for (int k = 0; k < 3; ++k) {
          // The added 2 rounds the mean of the four pixels: 10, 11, 11, 11 sum to 43, and 45 >> 2
          // is 11. An odd last row or column is dropped by the halved size.
          const int v = (ch(a[2 * j], k) + ch(a[2 * j + 1], k) + ch(b[2 * j], k) + ch(b[2 * j + 1], k) + 2) >> 2;
          px |= static_cast<std::uint32_t>(v) << (8 * k);
        }
        o[j] = static_cast<std::int32_t>(px);
      }
    });
    out.level.push_back(c);
    out.w.push_back(cw);
    out.h.push_back(chh);
    off += static_cast<std::int64_t>(cw) * chh;
  }
  if (pyr) Release(pyr_plane, false);
  return true;
}

// Tries one pixel either way on x, then on y, and keeps a step when it scores strictly lower.
// Since best falls with each step taken, the loop must end. On entry best has to be the score of
// fit as it stands; false means the run was stopped, not that nothing was found.
bool EdfWork::ShiftClimb(const std::int32_t* ref, const std::int32_t* cur, int w, int h, Fit& fit, std::int64_t& best) {
  for (bool improved = true; improved;) {
    improved = false;
    for (int axis = 0; axis < 2; ++axis) {
      int* v = axis == 0 ? &fit.x : &fit.y;
      std::int64_t sc[2];
      for (int k = 0; k < 2; ++k) {
        if (!running()) return false;
        const int d = k == 0 ? -1 : 1;
        *v += d;
        sc[k] = MatchScore(ref, cur, w, h, fit.x, fit.y, fit.s);
        *v -= d;
      }
      const int k = sc[1] < sc[0] ? 1 : 0;
      if (sc[k] < best) {
        best = sc[k];
        *v += k == 0 ? -1 : 1;
        improved = true;
      }
    }
  }
  return true;
}

// Finds shift and scale on the coarsest level first and refines them on each finer one, so that a
// large movement costs few steps. On each level shift and scale climbs alternate until the scale
// no longer improves, because a new scale can make another shift fit better.
bool EdfWork::ClimbAll(const Pyramid& ref, const Pyramid& cur, Fit& fit) {
  fit.x = fit.y = 0;
  fit.s = 1.0;
  const int top = static_cast<int>(std::min(ref.level.size(), cur.level.size())) - 1;
  for (int lv = top; lv >= 0; --lv) {
    const int w = ref.w[lv], h = ref.h[lv];
    const std::int32_t* r = ref.level[lv];
    const std::int32_t* c = cur.level[lv];
    if (!running()) return false;
    std::int64_t best = MatchScore(r, c, w, h, fit.x, fit.y, fit.s);
    for (;;) {
      if (!ShiftClimb(r, c, w, h, fit, best)) return false;
      const int m = std::max(w, h);
      // One scale step widens the longer side by two pixels, one at each edge: 0.002 for 1000
      // pixels. At 31 pixels the step is 0.065, beyond the limit of MatchScore, so the scale stays
      // put there and starts to move on finer levels.
      const double t = static_cast<double>(m + 2) / m - 1;
      const double s0 = fit.s;
      bool better = false;
      for (int k = 1;; ++k) {
        if (!running()) return false;
        const double s = s0 + k * t;
        const std::int64_t sc = MatchScore(r, c, w, h, fit.x, fit.y, s);
        if (sc >= best) break;
        best = sc, fit.s = s, better = true;
      }
      // The downward climb starts again from s0, not from the scale the upward one reached, but
      // has to beat the best score found so far.
      std::int64_t prev = best;
      for (int k = 1;; ++k) {
        if (!running()) return false;
        const double s = s0 - k * t;
        const std::int64_t sc = MatchScore(r, c, w, h, fit.x, fit.y, s);
        if (sc < best) best = sc, fit.s = s, better = true;
        if (sc >= prev) break;  // ties end the climb too: a flat run would never end
        prev = sc;
      }
      if (!better) break;
    }
    if (lv > 0) {
      // Shifts are in pixels of their own level, so they double on the way to the finer one. The
      // scale is a ratio about the centre and carries over unchanged.
      fit.x *= ref.w[lv - 1] / w;
      fit.y *= ref.h[lv - 1] / h;
    }
  }
  std::int64_t best = MatchScore(ref.level[0], cur.level[0], pw_, ph_, fit.x, fit.y, fit.s);
  return ShiftClimb(ref.level[0], cur.level[0], pw_, ph_, fit, best);
}

// Fits each frame to the one before it, then chains the fits so that all frames land on the last.
// Neighbouring frames differ least, which keeps each search within the limits of MatchScore.
bool EdfWork::AlignTranslation() {
  Pyramid ref, cur;
  const std::int32_t* f0 = Acquire(0);
  if (!f0 || !BuildSearchPyramid(f0, kPlaneWork0, ref)) return false;
  int ref_plane = kPlaneWork0, cur_plane = kPlaneWorkPyr;
  for (int c = 1; c < static_cast<int>(frames_); ++c) {
    const std::int32_t* fc = Acquire(c);
    if (!fc || !BuildSearchPyramid(fc, cur_plane, cur)) return false;
    if (!ClimbAll(ref, cur, fits_[c])) return false;
    Release(c - 1, false);
    // The pyramid of frame c serves as the next reference and is not built twice. The plane
    // numbers have to swap along with it, or the next build would overwrite the reference in use.
    std::swap(ref, cur);
    std::swap(ref_plane, cur_plane);
  }
  Release(static_cast<int>(frames_) - 1, false);
  const int last = static_cast<int>(frames_) - 1;
  int X = 0, Y = 0;
  double S = 1.0;
  // A fit places frame c on frame c - 1, and going towards the last frame needs the reverse, so
  // shifts are subtracted. With x fits of 3 for frame 1 and 2 for frame 2, frame 1 moves by -2 and
  // frame 0 by -5.
  for (int m = last - 1; m >= 0; --m) {
    X -= fits_[m + 1].x;
    Y -= fits_[m + 1].y;
    S *= fits_[m + 1].s;
    // A frame that already lies in place is not resampled and so not softened by interpolation.
    // The ignored scale error of 0.0001 moves the edge of a 4000 pixel frame by about 0.2 pixels.
    if (X != 0 || Y != 0 || S <= 0.9999 || S >= 1.0001)
      if (!ResampleShiftScale(m, X, Y, S)) return false;
  }
  return true;
}

bool EdfWork::ResampleShiftScale(int m, int X, int Y, double S) {
  std::int32_t* p = Acquire(m);
  std::int32_t* copy = Acquire(kPlaneWork0);
  if (!p || !copy) return false;
  const std::int64_t n = static_cast<std::int64_t>(pw_) * ph_;
  std::memcpy(copy, p, static_cast<std::size_t>(n) * 4);
  // Flag 16 in the top byte marks a pixel with no true source. The loop below overwrites the
  // picture area, and MirrorBorder then deals with the margin.
  std::fill(p, p + n, 16 << 24);
  const int B = border_;
  struct Src {
    int d;
    int f;
    bool out;
  };
  // Turns a target position into a first source pixel d and a weight f in 1/2048 for the pixel
  // after it. d stops one short of the last pixel so that d + 1 is still inside. With a border of
  // 10 and a size of 100, c = 50.25 gives d = 50 and f = 512; c = 112.4 gives d = 108 and f =
  // 2048, which is column 109 alone, marked out.
  auto source = [&](int i, int shift, int half, int size) {
    const double c = (i - shift - half) * S + half;
    const int lo = B, hi = std::max(B, B + size - 2);
    int d = static_cast<int>(std::trunc(c));
    bool out = false;
    if (d < lo) d = lo, out = true;
    if (d > hi) d = hi, out = true;
    const double cc = std::clamp(c, static_cast<double>(lo), static_cast<double>(B + size - 1));
    return Src{d, static_cast<int>(std::trunc((std::max(cc, static_cast<double>(d)) - d) * 2048)), out};
  };
  std::vector<Src> cols(width_);
  for (int j = 0; j < width_; ++j) cols[j] = source(B + j, X, pw_ / 2, width_);
  RunRows(kJobShiftScale, height_, false, [&](int r, int) {
    const int i = B + r;
    const Src sy = source(i, Y, ph_ / 2, height_);
    const std::int32_t* r0 = copy + At(pw_, 0, sy.d);
    const std::int32_t* r1 = r0 + pw_;
    std::int32_t* o = p + At(pw_, 0, i);
    const std::int64_t fy = std::min(sy.f, 2048);
    for (int j = 0; j < width_; ++j) {
      const Src& sx = cols[j];
      const std::int64_t fx = std::min(sx.f, 2048);
      const std::int32_t a = r0[sx.d], b = r0[sx.d + 1], c = r1[sx.d], d = r1[sx.d + 1];
      std::uint32_t px = 0;
      for (int k = 0; k < 3; ++k) {
        // The two weights each add up to 2048, so the four products add up to 2048 * 2048 =
        // 4194304, which the division takes out again.
        const std::int64_t v = (ch(a, k) * (2048 - fx) * (2048 - fy) + ch(b, k) * fx * (2048 - fy) +
                                ch(c, k) * (2048 - fx) * fy + ch(d, k) * fx * fy) /
                               4194304;
        px |= static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 255)) << (8 * k);
      }
      // The flags of all four source pixels are joined, so a mark on any of them passes to the
      // pixel mixed from it.
      std::uint32_t flag = (static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) |
                            static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(d)) >>
                           24;
      if (sx.out || sy.out) flag |= 16;
      o[B + j] = static_cast<std::int32_t>(px | flag << 24);
    }
  });
  MirrorBorder(p);
  Release(m);
  Release(kPlaneWork0, false);
  return true;
}

// A quick nearest-pixel turn about the centre for the search, with sine and cosine scaled by 2048.
// Positions outside the plane wrap round, so each target pixel gets a value; the final picture
// goes through ResampleRotation instead.
void EdfWork::Rotate(const std::int32_t* src, std::int32_t* dst, double angle) {
  const std::int64_t cs = std::lround(std::cos(angle) * 2048), sn = std::lround(std::sin(angle) * 2048);
  const int cx = pw_ / 2, cy = ph_ / 2;
  RunRows(kJobRotateNearest, ph_, false, [&](int py, int) {
    std::int32_t* o = dst + At(pw_, 0, py);
    const std::int64_t dy = py - cy;
    for (int px = 0; px < pw_; ++px) {
      const std::int64_t dx = px - cx;
      // Rounded to the nearest pixel: a plain shift would floor, and the half-pixel lean it gives every
      // turned frame made the climbs report a one-pixel shift for a pure rotation.
      const int sx = wrap(static_cast<int>((dy * sn + dx * cs + 1024) >> 11) + cx, pw_);
      const int sy = wrap(static_cast<int>((dy * cs - dx * sn + 1024) >> 11) + cy, ph_);
      o[px] = src[At(pw_, sx, sy)];
    }
  });
}

// Searches the angle of each frame against its neighbour by scoring E - F, E and E + F, with a
// full shift and scale climb at each angle. Three work planes are in use at once: one for the
// turned frame and one for each pyramid. kPlaneWork0 is free again for ResampleRotation once the
// search is over.
bool EdfWork::AlignRotation(int limit) {
  const int count = static_cast<int>(frames_);
  std::int32_t* rotated = Acquire(kPlaneWork2);
  if (!rotated) return false;
  for (int c = 1; c < count; ++c) {
    const std::int32_t* prev = Acquire(c - 1);
    const std::int32_t* fc = Acquire(c);
    Pyramid ref, cur;
    if (!prev || !fc || !BuildSearchPyramid(prev, kPlaneWork0, ref)) return false;
    // Fit and disc score of frame c turned by a.
    auto evaluate = [&](double a, Fit& fit, std::int64_t& score) {
      Rotate(fc, rotated, a);
      if (!BuildSearchPyramid(rotated, kPlaneWorkPyr, cur)) return false;
      if (!ClimbAll(ref, cur, fit)) return false;
      fit.angle = a;
      if (!running()) return false;
      score = MatchScoreDisc(prev, rotated, pw_, ph_, fit.x, fit.y, fit.s);
      return true;
    };
    // E is the centre angle and F the distance to the outer two, both in radians. A limit of 50
    // gives F = 0.0101, about 0.58 degrees; the loop stops once F is below a thousandth of a
    // degree, which takes ten halvings from there.
    double E = 0, F = limit * 7.284 / 36000;
    Fit kept;
    std::int64_t mc = 0, I = 0, last_ml = 0, last_mr = 0;
    bool first = true;
    // A bounded number of rounds: each either halves F or moves E by less than F.
    for (int round = 0; round < 64; ++round) {
      if (F * 360000 / kTwoPi < 1) break;
      if (!first) {
        const double tol = static_cast<double>(mc) / 1000;
        if (std::abs(static_cast<double>(last_ml - mc)) <= tol && std::abs(static_cast<double>(last_mr - mc)) <= tol)
          break;
      }
      Fit fl, fr;
      std::int64_t ml, mr;
      if (first) {
        if (!evaluate(E, kept, mc)) return false;
      } else {
        // The lowest score of the last round stands in for the new centre, which saves a full
        // climb per round even if E has moved to an interpolated angle.
        mc = I;
      }
      if (!evaluate(E - F, fl, ml) || !evaluate(E + F, fr, mr)) return false;
      first = false;
      I = std::min({ml, mc, mr});
      const bool centre_lowest = mc == I;
      const std::int64_t low_lc = std::min(ml, mc);
      if (ml < mc) E -= F, kept = fl;
      if (mr < low_lc) E += F, kept = fr;
      // The vertex lies strictly inside (E - F/2, E + F/2) exactly when |ml - mr| < ml + mr - 2I. Tested on
      // the integer scores: when an outer angle won, the vertex falls on the edge, and a rounded double
      // could take it and leave an angle that was never scored as the centre.
      const std::int64_t den = ml + mr - 2 * I;
      // This is the lowest point of a parabola through the three scores. With ml = 1300, mc = 1000
      // and mr = 1100, den is 400 and E moves by F / 4 towards the right; F is then halved here
      // and once more because the centre was lowest.
      if (den != 0 && std::abs(ml - mr) < den) {
        const double K = E + static_cast<double>(ml - mr) * (F / 2) / static_cast<double>(den);
        if (F / 2 > std::abs(E - K)) F /= 2;
        E = K;
      }
      if (centre_lowest) F /= 2;
      last_ml = ml, last_mr = mr;
      // A run-away search (beyond 45 degrees) keeps the frame as it is.
      if (std::abs(E) * 36000 / kTwoPi > 4500) {
        E = 0;
        kept = Fit{};
        break;
      }
    }
    // kept holds the shift and scale of an angle that was scored, while E may since have been
    // interpolated, so the final angle is written over the scored one.
    kept.angle = E;
    fits_[c] = kept;
    Release(c - 1, false);
    Release(c, false);
  }
  Release(kPlaneWork2, false);
  int X = 0, Y = 0;
  double prod = 1.0, angle = 0;
  for (int m = count - 2; m >= 0; --m) {
    X -= fits_[m + 1].x;
    Y -= fits_[m + 1].y;
    prod *= fits_[m + 1].s;
    angle -= fits_[m + 1].angle;
    // ResampleRotation inverts the scale it is given, so the inverse of the product goes in.
    // Unlike the translation path, frames are resampled here even when the fit is neutral.
    if (!ResampleRotation(m, X, Y, 1 / prod, angle)) return false;
  }
  return true;
}

bool EdfWork::ResampleRotation(int m, int X, int Y, double S, double angle) {
  std::int32_t* p = Acquire(m);
  std::int32_t* copy = Acquire(kPlaneWork0);
  if (!p || !copy) return false;
  std::memcpy(copy, p, static_cast<std::size_t>(pw_) * ph_ * 4);
  const double q = std::trunc(S * 10000);
  // S is cut to four decimals before it is inverted: a product of 1.02 arrives as 0.98039, becomes
  // 9803 and gives a factor of 1.0201. The angle is likewise cut to whole hundredths of a degree,
  // so 0.01 radians turns by 0.57 degrees.
  const double g = q >= 1 ? 10000.0 / q : 1.0;
  const double a = std::trunc(angle * 36000 / kTwoPi) * kTwoPi / 36000;
  const double sn = std::sin(a), cs = std::cos(a);
  RunRows(kJobRotate, ph_, false, [&](int py, int) {
    std::int32_t* o = p + At(pw_, 0, py);
    const double dy = (py - ph_ / 2) * g;
    for (int px = 0; px < pw_; ++px) {
      const double dx = (px - pw_ / 2) * g;
      const double sx = dy * sn + dx * cs + pw_ / 2 - X;
      const double sy = dy * cs - dx * sn + ph_ / 2 - Y;
      // floor, not a cast, because positions can be negative: -0.25 has to give pixel -1 with
      // weight 0.75, where cutting towards zero would give a negative weight.
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
      const bool wrapped = x0 < 0 || y0 < 0 || x0 + 1 >= pw_ || y0 + 1 >= ph_;
      const int xa = wrap(x0, pw_), xb = wrap(x0 + 1, pw_), ya = wrap(y0, ph_), yb = wrap(y0 + 1, ph_);
      const double fx = sx - fx0, fy = sy - fy0;
      const std::int32_t q[4] = {copy[At(pw_, xa, ya)], copy[At(pw_, xb, ya)], copy[At(pw_, xa, yb)],
                                 copy[At(pw_, xb, yb)]};
      std::uint32_t px_out = 0;
      for (int k = 0; k < 3; ++k) {
        const double v = ch(q[0], k) * (1 - fx) * (1 - fy) + ch(q[1], k) * fx * (1 - fy) + ch(q[2], k) * (1 - fx) * fy +
                         ch(q[3], k) * fx * fy;
        px_out |= static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)) << (8 * k);
      }
      std::uint32_t flag = 16;
      // A pixel that needed a wrapped neighbour has colour from the opposite side and gets flag 16
      // alone. Otherwise it inherits the joined flags of its four sources.
      if (!wrapped)
        flag = (static_cast<std::uint32_t>(q[0]) | static_cast<std::uint32_t>(q[1]) | static_cast<std::uint32_t>(q[2]) |
                static_cast<std::uint32_t>(q[3])) >>
               24;
      o[px] = static_cast<std::int32_t>(px_out | flag << 24);
    }
  });
  Release(m);
  Release(kPlaneWork0, false);
  return true;
}

// Kind 1 aligns by shift and scale, any other kind adds rotation. fits_[0] stays neutral, since
// each entry describes a frame against the one before it.
bool EdfWork::Align(unsigned kind, int max_angle) {
  fits_.assign(frames_, Fit{});
  Equalise();
  // Equalise returns nothing, so a stop or a lack of memory during it is noticed here.
  if (!running() || failed_memory_) return false;
  const bool ok = kind == 1 ? AlignTranslation() : AlignRotation(max_angle * 10);
  if (!ok) return false;
  // The margins are rebuilt for all frames, because the last frame and those already in place were
  // never resampled, and ResampleRotation writes turned pixels into the margin as well.
  for (int i = 0; i < static_cast<int>(frames_); ++i) {
    std::int32_t* p = Acquire(i);
    if (!p) return false;
    MirrorBorder(p);
    Release(i);
  }
  return true;
}

}  // namespace kedf
