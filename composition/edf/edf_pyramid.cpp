// Pyramid fusion: colour and energy pyramids per frame, maximum-magnitude or weighted selection,
// and the collapse with the three gains. Integer arithmetic on 32-bit cells throughout.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "composition/edf/edf_work.h"

namespace kedf {

namespace {

enum Job {
  kJobChannel = 2,
  kJobFilter5 = 5,
  kJobReduce = 6,
  kJobExpand = 7,
  kJobDetail = 8,
  kJobSelect = 9,
  kJobSelect0 = 10,
  kJobAccumulate = 11,
  kJobAccumulate0 = 12,
  kJobGrey = 13,
  kJobEnergyReduce = 14,
  kJobEnergyExpand = 15,
  kJobEnergyDetail = 16,
};

std::int32_t sat32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// |v| without the overflow of std::abs at the most negative value.
inline std::uint32_t magnitude(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return v < 0 ? 0u - u : u;
}

// v / 16 to the nearest, ties to even: the weighted road keeps its cells at unit scale, where the
// truncated quotients (half a grey level a step, every level) darkened its results by some 9 levels.
inline std::int64_t round16(std::int64_t v) { return (v + 7 + ((v >> 4) & 1)) >> 4; }

int channel_shift(int channel) { return 16 - 8 * channel; }  // R, G, B at bits 16, 8, 0

// Detail gain of level k.
int detail_gain(int k, int g1) { return k < 4 ? 100 + (g1 - 100) * (12 - k) / 6 : 100; }

}  // namespace

bool EdfWork::BuildPyramidTable() {
  Level& l0 = lv_[0];
  l0 = Level{0, pw_ + 4, ph_ + 4, pw_, ph_};
  int k = 1;
  std::int64_t off = 0;
  for (;; ++k) {
    const Level& f = lv_[k - 1];
    Level& c = lv_[k];
    c.iw = (f.w - 4) / 2;
    c.ih = (f.h - 4) / 2;
    c.w = c.iw + 4 + ((c.iw + 4) % 2);
    c.h = c.ih + 4 + ((c.ih + 4) % 2);
    c.offset = off;
    off += static_cast<std::int64_t>(c.w) * c.h;
    if ((c.w == 6 && c.h == 6) || k == 25) break;
  }
  L_ = k;
  Level& r = lv_[L_ + 1];
  r.w = lv_[L_].w;
  r.h = lv_[L_].h;
  r.iw = (r.w - 4) / 2;
  r.ih = (r.h - 4) / 2;
  r.offset = off;
  total_ = off + static_cast<std::int64_t>(r.w) * r.h;
  total2_ = 2 * total_;
  if (planes_.empty()) return true;
  for (int p = kPlaneAcc0; p <= kPlaneBestP + 2; ++p) {
    std::int32_t* c = Acquire(p);
    if (!c) return false;
    std::memset(c, 0, plane_bytes_);
    Release(p);
  }
  return true;
}

void EdfWork::LevelBorder(std::int32_t* p, const Level& l) {
  for (int y = 2; y < 2 + l.ih; ++y) {
    std::int32_t* row = p + static_cast<std::int64_t>(y) * l.w;
    row[0] = row[1] = row[2];
    for (int x = 2 + l.iw; x < l.w; ++x) row[x] = row[1 + l.iw];
  }
  const std::size_t bytes = static_cast<std::size_t>(l.w) * 4;
  const std::int32_t* first = p + 2 * static_cast<std::int64_t>(l.w);
  const std::int32_t* last = p + static_cast<std::int64_t>(1 + l.ih) * l.w;
  std::memcpy(p, first, bytes);
  std::memcpy(p + l.w, first, bytes);
  for (int y = 2 + l.ih; y < l.h; ++y) std::memcpy(p + static_cast<std::int64_t>(y) * l.w, last, bytes);
}

void EdfWork::DetailBorder(std::int32_t* p, const Level& l) {
  const std::size_t bytes = static_cast<std::size_t>(l.w) * 4;
  std::memcpy(p, p + l.w, bytes);
  std::memcpy(p + static_cast<std::int64_t>(l.h - 1) * l.w, p + static_cast<std::int64_t>(l.h - 2) * l.w, bytes);
  const bool inc = (l.w - 4) != l.iw;
  for (int y = 0; y < l.h; ++y) {
    std::int32_t* row = p + static_cast<std::int64_t>(y) * l.w;
    row[0] = row[1];
    if (inc) {
      row[l.w - 2] = row[l.w - 1] = row[l.w - 3];
    } else {
      row[l.w - 1] = row[l.w - 2];
    }
  }
}

// The pyramid levels hold low-pass values of bytes times 16 at most (4,080) and details of them, so
// every sum below fits 32 bits: the row loops run in 32-bit lanes (vectorised) and give the bytes of
// 64-bit sums.
void EdfWork::Filter5(const std::int32_t* src, std::int32_t* dst, const Level& l) {
  std::vector<std::vector<std::int32_t>> cols(std::max(1, workers_), std::vector<std::int32_t>(l.w));
  RunRows(kJobFilter5, l.h - 4, l.h <= 510, [&](int r, int w) {
    // Sizes in locals: the stores below could alias the level record otherwise.
    const int y = r + 2, lw = l.w;
    std::int32_t* __restrict c = cols[w].data();
    const std::int32_t* s0 = src + static_cast<std::int64_t>(y - 2) * lw;
    const std::int32_t *s1 = s0 + lw, *s2 = s1 + lw, *s3 = s2 + lw, *s4 = s3 + lw;
    for (int x = 0; x < lw; ++x) c[x] = s0[x] + s1[x] + s2[x] + s3[x] + s4[x];
    std::int32_t* __restrict out = dst + static_cast<std::int64_t>(y) * lw;
    for (int x = 2; x <= lw - 3; ++x) out[x] = (c[x - 2] + c[x - 1] + c[x] + c[x + 1] + c[x + 2] + 12) / 25;
  });
}

void EdfWork::Reduce(const std::int32_t* fine, const Level& lf, std::int32_t* coarse, const Level& lc, int job) {
  RunRows(job, lc.ih, false, [&](int i, int) {
    const std::int32_t* f0 = fine + static_cast<std::int64_t>(2 + 2 * i) * lf.w + 2;
    const std::int32_t* f1 = f0 + lf.w;
    std::int32_t* __restrict c = coarse + static_cast<std::int64_t>(2 + i) * lc.w + 2;
    const int n = lc.iw;
    for (int j = 0; j < n; ++j) c[j] = (f0[2 * j] + f0[2 * j + 1] + f1[2 * j] + f1[2 * j + 1]) / 4;
  });
  LevelBorder(coarse, lc);
}

void EdfWork::Expand(const std::int32_t* coarse, const Level& lc, std::int32_t* fine, const Level& lf, int job) {
  RunRows(job, lc.ih, false, [&](int i, int) {
    const std::int32_t* c = coarse + static_cast<std::int64_t>(2 + i) * lc.w + 2;
    // Columns 2 + 2j and 3 + 2j below the fine row's end are written: j below (w - 2) / 2 and (w - 3) / 2.
    const int even = std::min(lc.iw, (lf.w - 1) / 2), odd = std::min(lc.iw, (lf.w - 2) / 2);
    for (int a = 0; a < 2; ++a) {
      const int fy = 2 + 2 * i + a;
      if (fy >= lf.h) continue;
      std::int32_t* __restrict f = fine + static_cast<std::int64_t>(fy) * lf.w + 2;
      const int both = std::min(even, odd);
      for (int j = 0; j < both; ++j) f[2 * j] = f[2 * j + 1] = c[j];
      for (int j = both; j < even; ++j) f[2 * j] = c[j];
      for (int j = both; j < odd; ++j) f[2 * j + 1] = c[j];
    }
  });
  LevelBorder(fine, lf);
}

void EdfWork::AnalysisSubtract(std::int32_t* g, const std::int32_t* e, const Level& l, bool square, int job) {
  RunRows(job, l.h - 2, false, [&](int r, int) {
    const int y = r + 1, lw = l.w;
    const std::int32_t* up = e + static_cast<std::int64_t>(y - 1) * lw;
    const std::int32_t* mid = up + lw;
    const std::int32_t* dn = mid + lw;
    std::int32_t* __restrict out = g + static_cast<std::int64_t>(y) * lw;
    for (int x = 1; x < lw - 1; ++x) {
      const std::int32_t a =
          2 * up[x] + 2 * up[x + 1] + 2 * mid[x - 1] + 4 * mid[x] + 2 * mid[x + 1] + dn[x - 1] + 2 * dn[x] + dn[x + 1];
      const std::int32_t d = out[x] - a / 16;
      out[x] = square ? d * d : d;
    }
  });
  DetailBorder(g, l);
}

template <bool Round, class Combine>
void EdfWork::Synthesis(const std::int32_t* e, const Level& l, const Combine& combine) {
  RunRows(kJobDetail, l.ih, false, [&](int r, int) {
    const int y = r + 2;
    const std::int32_t* up = e + static_cast<std::int64_t>(y - 1) * l.w;
    const std::int32_t* mid = up + l.w;
    const std::int32_t* dn = mid + l.w;
    const std::int64_t row = static_cast<std::int64_t>(y) * l.w;
    for (int x = 2; x < 2 + l.iw; ++x) {
      const std::int64_t s = static_cast<std::int64_t>(up[x - 1]) + 2 * up[x] + up[x + 1] + 2 * mid[x - 1] +
                             4 * mid[x] + 2 * mid[x + 1] + dn[x - 1] + 2 * dn[x] + dn[x + 1];
      combine(Round ? round16(s) : s / 16, row + x);
    }
  });
}

bool EdfWork::EnergyPyramid(int frame) { return BuildPyramid(frame, -1); }
bool EdfWork::ColourPyramid(int frame, int channel) { return BuildPyramid(frame, channel); }

// channel -1: the energy pyramid of the frame's grey level (planes 544, 545: squared detail, no
// 5 x 5 filter, no low-pass copies); 0..2: the colour pyramid of R, G or B times 16 (planes 540,
// 541: detail, the low-pass copy of every level).
bool EdfWork::BuildPyramid(int frame, int channel) {
  const bool energy = channel < 0;
  const int level0 = energy ? kPlaneGrey : kPlaneWork0, pyramid = energy ? kPlaneEnergy : kPlaneWorkPyr;
  const std::int32_t* fp = Acquire(frame);
  std::int32_t* g0 = Acquire(level0);
  std::int32_t* pyr = Acquire(pyramid);
  std::int32_t* scratch = Acquire(kPlaneScratch);
  const bool ok = fp && g0 && pyr && scratch;
  if (ok) {
    const Level& l0 = lv_[0];
    const int shift = energy ? 0 : channel_shift(channel);
    RunRows(energy ? kJobGrey : kJobChannel + channel, ph_, false, [&](int y, int) {
      const std::int32_t* s = fp + At(pw_, 0, y);
      std::int32_t* d = g0 + static_cast<std::int64_t>(y + 2) * l0.w + 2;
      for (int x = 0; x < pw_; ++x) {
        const auto v = static_cast<std::uint32_t>(s[x]);
        d[x] = static_cast<std::int32_t>(energy ? ((v & 255) + (v >> 8 & 255) + (v >> 16 & 255)) / 3
                                                : (v >> shift & 255) * 16);
      }
    });
    LevelBorder(g0, l0);
    for (int k = 0; k <= L_; ++k) {
      std::int32_t* g = k == 0 ? g0 : pyr + lv_[k].offset;
      const Level& lc = lv_[k + 1];
      std::int32_t* next = pyr + lc.offset;
      if (energy) {
        Reduce(g, lv_[k], next, lc, kJobEnergyReduce);
      } else {
        Filter5(g, scratch, lv_[k]);
        Reduce(scratch, lv_[k], next, lc, kJobReduce);
        std::memcpy(pyr + total_ + lc.offset, next, static_cast<std::size_t>(lc.w) * lc.h * 4);
      }
      Expand(next, lc, scratch, lv_[k], energy ? kJobEnergyExpand : kJobExpand);
      AnalysisSubtract(g, scratch, lv_[k], energy, energy ? kJobEnergyDetail : kJobDetail);
    }
  }
  Release(frame);
  Release(level0);
  Release(pyramid);
  Release(kPlaneScratch);
  return ok;
}

bool EdfWork::AddFrameMaxAbs(int frame) { return AddFrame(frame, false); }
bool EdfWork::AddFrameWeighted(int frame) { return AddFrame(frame, true); }

// One frame into the fused planes of the three channels. Per cell, with n the frame's detail and
// m its measure: maximum magnitude keeps the detail of the best measure so far (strict, so the
// earlier frame wins ties) and labels the cell when the new detail is larger; weighted adds
// m x (n >> 4) and m. Both take the frame's low-pass copies (weighted at unit scale).
bool EdfWork::AddFrame(int frame, bool weighted) {
  if (!EnergyPyramid(frame)) return false;
  const std::int32_t* energy0 = Acquire(kPlaneGrey);
  const std::int32_t* energy = Acquire(kPlaneEnergy);
  bool ok = energy0 && energy;
  const std::int32_t label = 1 | frame << 16;
  for (int c = 0; ok && c < 3; ++c) {
    if (!ColourPyramid(frame, c)) {
      ok = false;
      break;
    }
    std::vector<int> planes{kPlaneWork0, kPlaneWorkPyr, kPlaneAcc0 + c, kPlanePyr0 + c, kPlaneLab0 + c};
    if (!weighted) planes.insert(planes.end(), {kPlaneBest0 + c, kPlaneBestP + c});
    std::vector<std::int32_t*> q;
    for (int p : planes) ok = (q.emplace_back(Acquire(p)) != nullptr) && ok;
    if (ok) {
      const std::int32_t* n0 = q[0];
      const std::int32_t* np = q[1];
      // d: fused detail or sum; lab: label or weight sum; e: best measure (maximum magnitude only).
      auto merge = [&](std::int32_t* d, std::int32_t* lab, std::int32_t* e, const std::int32_t* n,
                       const std::int32_t* m, const std::int32_t* lowsrc, std::int32_t* lowdst, const Level& l,
                       int job) {
        RunRows(job, l.h, false, [&](int y, int) {
          const std::int64_t b = static_cast<std::int64_t>(y) * l.w, end = b + l.w;
          if (weighted) {
            for (std::int64_t i = b; i < end; ++i) {
              // Saturating: a long stack of strong detail would otherwise wrap the 32-bit sums.
              d[i] = sat32(d[i] + static_cast<std::int64_t>(m[i]) * round16(n[i]));
              lab[i] = sat32(static_cast<std::int64_t>(lab[i]) + m[i]);
            }
            if (lowdst)
              for (std::int64_t i = b; i < end; ++i) lowdst[i] = static_cast<std::int32_t>(round16(lowsrc[i]));
            return;
          }
          // Branch-free so the loop vectorises; the label test sees the detail before replacement.
          // The planes are distinct, and the label a local, so nothing stored can change what is read.
          std::int32_t* __restrict dr = d;
          std::int32_t* __restrict lr = lab;
          std::int32_t* __restrict er = e;
          const std::int32_t* __restrict nr = n;
          const std::int32_t* __restrict mr = m;
          const std::int32_t lbl = label;
          for (std::int64_t i = b; i < end; ++i) {
            const std::int32_t di = dr[i], ni = nr[i], ei = er[i], mi = mr[i];
            lr[i] = magnitude(di) < magnitude(ni) ? lbl : lr[i];
            const bool take = magnitude(ei) < magnitude(mi);
            dr[i] = take ? ni : di;
            er[i] = take ? mi : ei;
          }
          if (lowdst) std::memcpy(lowdst + b, lowsrc + b, static_cast<std::size_t>(l.w) * 4);
        });
      };
      std::int32_t* dp = q[3];
      std::int32_t* ep = weighted ? nullptr : q[6];
      const std::int64_t t = total_, t2 = total2_;
      const int job = weighted ? kJobAccumulate : kJobSelect;
      for (int k = L_; k >= 1; --k) {
        const std::int64_t o = lv_[k].offset;
        merge(dp + o, dp + t2 + o, ep ? ep + o : nullptr, np + o, energy + o, np + t + o, dp + t + o, lv_[k], job);
      }
      merge(q[2], q[4], weighted ? nullptr : q[5], n0, energy0, nullptr, nullptr, lv_[0],
            weighted ? kJobAccumulate0 : kJobSelect0);
    }
    for (int p : planes) Release(p);
  }
  Release(kPlaneGrey);
  Release(kPlaneEnergy);
  return ok;
}

bool EdfWork::FinishChannel(int c, bool weighted, int g0, int g1, int gb) {
  std::int32_t* lev0 = Acquire(kPlaneWork0);
  std::int32_t* pyr = Acquire(kPlaneWorkPyr);
  std::int32_t* scratch = Acquire(kPlaneScratch);
  const std::int32_t* f0 = Acquire(kPlaneAcc0 + c);
  const std::int32_t* fp = Acquire(kPlanePyr0 + c);
  const std::int32_t* w0 = Acquire(kPlaneLab0 + c);
  std::int32_t* out = Acquire(kPlaneFused);
  const bool ok = lev0 && pyr && scratch && f0 && fp && w0 && out;
  if (ok) {
    const Level& l0 = lv_[0];
    std::memcpy(lev0, f0, static_cast<std::size_t>(l0.w) * l0.h * 4);
    std::memcpy(pyr, fp, static_cast<std::size_t>(3 * total_) * 4);
    const std::int64_t t = total_, t2 = total2_;
    const int L = L_;
    {
      const Level& l = lv_[L];
      std::int32_t* d = pyr + l.offset;
      const std::int32_t* low = pyr + t + l.offset;
      const std::int32_t* ws = pyr + t2 + l.offset;
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(l.w) * l.h; ++i) {
        const std::int64_t bg = static_cast<std::int64_t>(low[i]) * gb / 100;
        d[i] = weighted ? sat32(bg + (ws[i] != 0 ? d[i] / ws[i] : 0)) : sat32(d[i] + bg);
      }
    }
    for (int k = L; k >= 1; --k) {
      const Level& lf = lv_[k - 1];
      std::int32_t* dst = k == 1 ? lev0 : pyr + lf.offset;
      const std::int32_t* wsum = k == 1 ? w0 : pyr + t2 + lf.offset;
      Expand(pyr + lv_[k].offset, lv_[k], scratch, lf, kJobExpand);
      const int ck = detail_gain(k, g1);
      if (!weighted) {
        const int a = (k == 1 || std::abs(k - L) < 4) ? 100 : 100 + k * k * (gb - 100) / (L * L);
        Synthesis<false>(scratch, lf, [&](std::int64_t sv, std::int64_t i) {
          if (k == 1) dst[i] = sat32(static_cast<std::int64_t>(ck) * dst[i] / 100 + sv);
          else dst[i] = sat32(sv * a / 100 + static_cast<std::int64_t>(dst[i]) * ck / 100);
        });
      } else {
        const int b = (k == 1 || std::abs(k - L) < 2) ? 100 : 100 + (gb - 100) * k / (8 * L);
        Synthesis<true>(scratch, lf, [&](std::int64_t sv, std::int64_t i) {
          // A detail gain of 0 makes the divisor infinite: the detail term vanishes instead of
          // dividing by zero.
          const std::int64_t j = ck == 0 ? 0 : static_cast<std::int64_t>(wsum[i]) * 100 / ck;
          dst[i] = sat32((j != 0 ? dst[i] / j : 0) + b * sv / 100);
        });
      }
    }
    const int shift = channel_shift(c);
    RunRows(kJobSelect0, ph_, false, [&](int y, int) {
      const std::int32_t* v = lev0 + static_cast<std::int64_t>(y + 2) * l0.w + 2;
      std::int32_t* o = out + At(pw_, 0, y);
      for (int x = 0; x < pw_; ++x) {
        const std::int64_t val = weighted ? static_cast<std::int64_t>(v[x]) * 16 * g0 / 1600
                                          : static_cast<std::int64_t>(g0) * v[x] / 1600;
        const auto byte = static_cast<std::uint32_t>(std::clamp<std::int64_t>(val, 0, 255));
        auto px = static_cast<std::uint32_t>(o[x]);
        px = (px & ~(255u << shift) & 0x00FFFFFFu) | byte << shift | 1u << 24;
        o[x] = static_cast<std::int32_t>(px);
      }
    });
  }
  for (int p : {int{kPlaneWork0}, int{kPlaneWorkPyr}, int{kPlaneScratch}, kPlaneAcc0 + c, kPlanePyr0 + c,
                kPlaneLab0 + c, int{kPlaneFused}})
    Release(p);
  return ok;
}

bool EdfWork::FinishMaxAbs(int g0, int g1, int gb) {
  for (int c = 0; c < 3; ++c)
    if (!FinishChannel(c, false, g0, g1, gb)) return false;
  return true;
}

bool EdfWork::FinishWeighted(int g0, int g1, int gb) {
  for (int c = 0; c < 3; ++c)
    if (!FinishChannel(c, true, g0, g1, gb)) return false;
  return true;
}

}  // namespace kedf
