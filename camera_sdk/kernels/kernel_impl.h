// Kernel bodies, compiled once per code path: the including file defines K_ISA (the path's namespace)
// and the instruction set comes from that file's compile options. Everything here has internal linkage
// and uses no standard-library templates, so no function compiled for a wider instruction set can be
// picked by the linker for another path. Integer code is exact and the floating-point steps are plain
// IEEE operations in a fixed order (no contraction), so every path gives the same bits.
//
// No include guard on purpose.

#include <cstring>

#include "camera_sdk/kernels/kernel_table.h"

#if defined(K_SIMD)
#include <immintrin.h>
#endif

#ifndef K_ISA
#error "define K_ISA before including kernel_impl.h"
#endif

namespace quilmar::kernels::K_ISA {
namespace {

using std::size_t;
using i64 = long long;

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }
inline int Abs(int a) { return a < 0 ? -a : a; }
inline int Clamp(int v, int mx) { return v < 0 ? 0 : (v > mx ? mx : v); }

template <class T>
inline int MaxSample(int bitDepth) {
  if constexpr (sizeof(T) == 1) {
    const int b = bitDepth > 8 ? 8 : (bitDepth < 0 ? 0 : bitDepth);
    return 255 >> (8 - b);
  } else {
    const int b = bitDepth > 16 ? 16 : (bitDepth < 0 ? 0 : bitDepth);
    return 65535 >> (16 - b);
  }
}

// Row length in samples of a processed image.
template <class T>
inline size_t RowLen(int w, int spp) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(spp);
  return sizeof(T) == 1 ? ((n + 3) & ~size_t{3}) : ((n + 1) & ~size_t{1});
}

template <class T>
inline T* OutRow(T* dst, size_t stride, int h, int y, int flip) {
  return dst + stride * static_cast<size_t>(flip ? y : h - 1 - y);
}
// The same for a dst that holds the output rows from row0 on.
template <class T>
inline T* OutRowFrom(T* dst, size_t stride, int h, int y, int flip, int row0) {
  return dst + stride * static_cast<size_t>((flip ? y : h - 1 - y) - row0);
}

// ============================================================================================ border

template <class T>
void Border(int pattern, const u8* table, const T* src, T* dst, int w, int h, int bitDepth, int spp, int flip,
            int rowBegin, int rowEnd, int dstRow0 = 0, size_t planeStride = 0, int srcRow0 = 0) {
  if (Min(w, h) / 2 < 2) return;
  const int mx = MaxSample<T>(bitDepth);
  const u8* tb = table + (pattern & 3) * 4;
  // planeStride: rows of three planes of that many samples instead of pixels
  const size_t stride = planeStride ? 3 * planeStride : RowLen<T>(w, spp);
  const size_t xStep = planeStride ? 1 : static_cast<size_t>(spp), chStep = planeStride ? planeStride : 1;
  const int y0 = Max(rowBegin, 0), y1 = Min(rowEnd, h);
  for (int y = y0; y < y1; ++y) {
    T* out = OutRowFrom(dst, stride, h, y, flip, dstRow0);
    auto pixel = [&](int x) {
      const int c = tb[(x & 1) * 2 + (y & 1)] & 3;
      int sum[4] = {0, 0, 0, 0}, cnt[4] = {0, 0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= h) continue;
        const T* row = src + static_cast<size_t>(ny - srcRow0) * w;
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          if ((dx == 0 && dy == 0) || nx < 0 || nx >= w) continue;
          const int nc = tb[(nx & 1) * 2 + (ny & 1)] & 3;
          if (nc == c) continue;
          sum[nc] += row[nx];
          ++cnt[nc];
        }
      }
      T* p = out + static_cast<size_t>(x) * xStep;
      for (int ch = 0; ch < 3; ++ch) {
        if (ch == c) p[ch * chStep] = src[static_cast<size_t>(y - srcRow0) * w + x];
        else if (cnt[ch])  // the integer quotient equals the truncated double mean for these ranges
          p[ch * chStep] = static_cast<T>(Min(sum[ch] / cnt[ch], mx));
      }
    };
    if (y < 2 || y >= h - 2) {
      for (int x = 0; x < w; ++x) pixel(x);
    } else {
      pixel(0);
      pixel(1);
      pixel(w - 2);
      pixel(w - 1);
    }
  }
}

// ======================================================================================== method 0

#if defined(K_SIMD)
#include "camera_sdk/kernels/simd_m0.h"
#endif

// Colours of the 2x2 cell in memory order, [pattern][y & 1][x & 1]; 0 blue, 1 green, 2 red.
constexpr u8 kCell[4][2][2] = {{{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}};

// One interior row. GE: green sits on even columns. O0: the row's red-or-blue colour is channel 0.
// SPP 0: three planes of ps samples from o instead of pixels.
template <class T, int SPP, bool GE, bool O0>
void M0Row(const T* __restrict u, const T* __restrict c, const T* __restrict d, T* __restrict o, int w, size_t ps) {
  constexpr int cO = O0 ? 0 : 2, cP = O0 ? 2 : 0;
  const size_t xs = SPP ? SPP : 1, cs = SPP ? 1 : ps;
  auto green = [&](int x) {
    T* p = o + x * xs;
    p[cs] = static_cast<T>((c[x] + u[x - 1]) >> 1);
    p[cO * cs] = static_cast<T>((c[x - 1] + c[x + 1]) >> 1);
    p[cP * cs] = static_cast<T>((u[x] + d[x]) >> 1);
  };
  auto rb = [&](int x) {
    T* p = o + x * xs;
    p[cO * cs] = c[x];
    p[cs] = static_cast<T>((u[x] + c[x - 1] + c[x + 1] + d[x]) >> 2);
    p[cP * cs] = static_cast<T>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1]) >> 2);
  };
#if defined(K_SIMD)
  int x = M0RowVec<T, SPP, GE, O0>(u, c, d, o, w, ps);
#else
  int x = 2;
#endif
  for (; x + 1 <= w - 3; x += 2) {
    if constexpr (GE) {
      green(x);
      rb(x + 1);
    } else {
      rb(x);
      green(x + 1);
    }
  }
  if (x <= w - 3) {
    if constexpr (GE) green(x);
    else rb(x);
  }
}

template <class T, int SPP>
void M0Interior(int pattern, int w, int h, const T* src, T* dst, int flip, bool rgb, int y0, int y1, int dstRow0,
                size_t ps = 0, int srcRow0 = 0) {
  const size_t stride = SPP ? RowLen<T>(w, SPP) : 3 * ps;
  const int chR = rgb ? 0 : 2;
  for (int y = Max(y0, 2); y < Min(y1, h - 2); ++y) {
    const T* c = src + static_cast<size_t>(y - srcRow0) * w;
    T* o = OutRowFrom(dst, stride, h, y, flip, dstRow0);
    const u8* cell = kCell[pattern & 3][y & 1];
    const bool ge = cell[0] == 1;
    const int rbColour = ge ? cell[1] : cell[0];
    const bool o0 = (rbColour == 2) == (chR == 0);
    if (ge) {
      if (o0) M0Row<T, SPP, true, true>(c - w, c, c + w, o, w, ps);
      else M0Row<T, SPP, true, false>(c - w, c, c + w, o, w, ps);
    } else {
      if (o0) M0Row<T, SPP, false, true>(c - w, c, c + w, o, w, ps);
      else M0Row<T, SPP, false, false>(c - w, c, c + w, o, w, ps);
    }
  }
}

template <class T>
void M0(int pattern, const u8* table, int w, int h, const T* src, T* dst, int bitDepth, int spp, int flip, bool rgb,
        int rowBegin, int rowEnd, int dstRow0) {
  Border<T>(pattern, table, src, dst, w, h, bitDepth, spp, flip, rowBegin, rowEnd, dstRow0);
  if (w < 5 || h < 5) return;
  if (spp == 4) M0Interior<T, 4>(pattern, w, h, src, dst, flip, rgb, rowBegin, rowEnd, dstRow0);
  else M0Interior<T, 3>(pattern, w, h, src, dst, flip, rgb, rowBegin, rowEnd, dstRow0);
}

// ======================================================================================== method 1
// Sites of one parity of a row are handled in chunks: the 5 rows around them are split into even and odd
// columns so that every offset of the 5x5 stencil is a contiguous array in the site index.

constexpr int kM1Chunk = 64;

struct M1Planes {
  int even[5][kM1Chunk + 4];  // column x0 + 2k - 2 + 2j at index k + j
  int odd[5][kM1Chunk + 4];   // column x0 + 2k - 1 + 2j at index k + j
};

#define S(dx, dy) (((dx)&1) ? P.odd[(dy) + 2][k + (((dx) + 1) >> 1)] : P.even[(dy) + 2][k + (((dx) + 2) >> 1)])
#define AD(ax, ay, bx, by) Abs(S(ax, ay) - S(bx, by))
#define HD(ax, ay, bx, by) (AD(ax, ay, bx, by) >> 1)
#define PAIR(ax, ay, bx, by) ((S(ax, ay) + S(bx, by)) >> 1)
#define QUAD(ax, ay, bx, by, cx, cy, ex, ey) ((S(ax, ay) + S(bx, by) + S(cx, cy) + S(ex, ey)) >> 2)

// Gradients shared by both rules in the four straight directions.
#define M1_STRAIGHT_GRADIENTS                                                                                        \
  g[0] =                                                                                                             \
      AD(0, -1, 0, 1) + AD(0, -2, 0, 0) + HD(-1, -1, -1, 1) + HD(1, -1, 1, 1) + HD(-1, -2, -1, 0) + HD(1, -2, 1, 0); \
  g[1] = AD(1, 0, -1, 0) + AD(2, 0, 0, 0) + HD(1, -1, -1, -1) + HD(1, 1, -1, 1) + HD(2, -1, 0, -1) + HD(2, 1, 0, 1); \
  g[2] =                                                                                                             \
      AD(-1, 0, 1, 0) + AD(-2, 0, 0, 0) + HD(-1, 1, 1, 1) + HD(-1, -1, 1, -1) + HD(-2, 1, 0, 1) + HD(-2, -1, 0, -1); \
  g[3] = AD(0, 1, 0, -1) + AD(0, 2, 0, 0) + HD(1, 1, 1, -1) + HD(-1, 1, -1, -1) + HD(1, 2, 1, 0) + HD(-1, 2, -1, 0);

// Selects the directions at or below the threshold and forms the two computed channels.
inline void M1Select(const int g[8], const int e0[8], const int e1[8], const int e2[8], int own, int mx, int& a,
                     int& b) {
  int mn = g[0], mxg = g[0];
  for (int i = 1; i < 8; ++i) {
    mn = g[i] < mn ? g[i] : mn;
    mxg = g[i] > mxg ? g[i] : mxg;
  }
  const int t = mn + (mxg >> 1);
  int n = 0, s0 = 0, s1 = 0, s2 = 0;
  for (int i = 0; i < 8; ++i) {
    const int sel = g[i] <= t ? 1 : 0;
    n += sel;
    s0 += sel ? e0[i] : 0;
    s1 += sel ? e1[i] : 0;
    s2 += sel ? e2[i] : 0;
  }
  // Truncating division toward zero; exact in double for these magnitudes.
  const double dn = static_cast<double>(n);
  a = Clamp(own + static_cast<int>(static_cast<double>(s1 - s0) / dn), mx);
  b = Clamp(own + static_cast<int>(static_cast<double>(s2 - s0) / dn), mx);
}

// Red or blue sites: a = green, b = the opposite colour.
inline void M1RedBlue(const M1Planes& P, int count, int mx, int* outA, int* outB, int* own) {
  for (int k = 0; k < count; ++k) {
    int g[8], e0[8], e1[8], e2[8];
    M1_STRAIGHT_GRADIENTS
    g[4] = AD(1, -1, -1, 1) + AD(2, -2, 0, 0) + HD(0, -1, -1, 0) + HD(1, 0, 0, 1) + HD(1, -2, 0, -1) + HD(2, -1, 1, 0);
    g[5] = AD(1, 1, -1, -1) + AD(2, 2, 0, 0) + HD(1, 0, 0, -1) + HD(0, 1, -1, 0) + HD(2, 1, 1, 0) + HD(1, 2, 0, 1);
    g[6] =
        AD(-1, -1, 1, 1) + AD(-2, -2, 0, 0) + HD(-1, 0, 0, 1) + HD(0, -1, 1, 0) + HD(-2, -1, -1, 0) + HD(-1, -2, 0, -1);
    g[7] = AD(-1, 1, 1, -1) + AD(-2, 2, 0, 0) + HD(0, 1, 1, 0) + HD(-1, 0, 0, -1) + HD(-1, 2, 0, 1) + HD(-2, 1, -1, 0);
    e0[0] = PAIR(0, 0, 0, -2);
    e1[0] = S(0, -1);
    e2[0] = PAIR(-1, -1, 1, -1);
    e0[1] = PAIR(0, 0, 2, 0);
    e1[1] = S(1, 0);
    e2[1] = PAIR(1, -1, 1, 1);
    e0[2] = PAIR(0, 0, -2, 0);
    e1[2] = S(-1, 0);
    e2[2] = PAIR(-1, -1, -1, 1);
    e0[3] = PAIR(0, 0, 0, 2);
    e1[3] = S(0, 1);
    e2[3] = PAIR(-1, 1, 1, 1);
    e0[4] = PAIR(0, 0, 2, -2);
    e1[4] = QUAD(0, -1, 1, -2, 1, 0, 2, -1);
    e2[4] = S(1, -1);
    e0[5] = PAIR(0, 0, 2, 2);
    e1[5] = QUAD(0, 1, 1, 0, 1, 2, 2, 1);
    e2[5] = S(1, 1);
    e0[6] = PAIR(0, 0, -2, -2);
    e1[6] = QUAD(0, -1, -1, -2, -1, 0, -2, -1);
    e2[6] = S(-1, -1);
    e0[7] = PAIR(0, 0, -2, 2);
    e1[7] = QUAD(0, 1, -1, 0, -1, 2, -2, 1);
    e2[7] = S(-1, 1);
    own[k] = S(0, 0);
    M1Select(g, e0, e1, e2, S(0, 0), mx, outA[k], outB[k]);
  }
}

// Green sites: a = the row colour, b = the column colour.
inline void M1Green(const M1Planes& P, int count, int mx, int* outA, int* outB, int* own) {
  for (int k = 0; k < count; ++k) {
    int g[8], e0[8], e1[8], e2[8];
    M1_STRAIGHT_GRADIENTS
    g[4] = AD(1, -1, -1, 1) + AD(2, -2, 0, 0) + AD(1, -2, -1, 0) + AD(2, -1, 0, 1);
    g[5] = AD(1, 1, -1, -1) + AD(2, 2, 0, 0) + AD(1, 2, -1, 0) + AD(2, 1, 0, -1);
    g[6] = AD(-1, -1, 1, 1) + AD(-2, -2, 0, 0) + AD(-1, -2, 1, 0) + AD(-2, -1, 0, 1);
    g[7] = AD(-1, 1, 1, -1) + AD(-2, 2, 0, 0) + AD(-1, 2, 1, 0) + AD(-2, 1, 0, -1);
    e0[0] = PAIR(0, 0, 0, -2);
    e1[0] = QUAD(-1, -2, 1, -2, -1, 0, 1, 0);
    e2[0] = S(0, -1);
    e0[1] = PAIR(0, 0, 2, 0);
    e1[1] = S(1, 0);
    e2[1] = QUAD(0, -1, 2, -1, 0, 1, 2, 1);
    e0[2] = PAIR(0, 0, -2, 0);
    e1[2] = S(-1, 0);
    e2[2] = QUAD(-2, -1, 0, -1, -2, 1, 0, 1);
    e0[3] = PAIR(0, 0, 0, 2);
    e1[3] = QUAD(-1, 0, 1, 0, -1, 2, 1, 2);
    e2[3] = S(0, 1);
    e0[4] = S(1, -1);
    e1[4] = PAIR(1, -2, 1, 0);
    e2[4] = PAIR(0, -1, 2, -1);
    e0[5] = S(1, 1);
    e1[5] = PAIR(1, 0, 1, 2);
    e2[5] = PAIR(0, 1, 2, 1);
    e0[6] = S(-1, -1);
    e1[6] = PAIR(-1, -2, -1, 0);
    e2[6] = PAIR(-2, -1, 0, -1);
    e0[7] = S(-1, 1);
    e1[7] = PAIR(-1, 0, -1, 2);
    e2[7] = PAIR(-2, 1, 0, 1);
    own[k] = S(0, 0);
    M1Select(g, e0, e1, e2, S(0, 0), mx, outA[k], outB[k]);
  }
}

#undef M1_STRAIGHT_GRADIENTS
#undef QUAD
#undef PAIR
#undef HD
#undef AD
#undef S

template <class T>
void M1(int pattern, const u8* table, int w, int h, const T* src, T* dst, int bitDepth, int spp, int flip) {
  Border<T>(pattern, table, src, dst, w, h, bitDepth, spp, flip, 0, h);
  if (w < 5 || h < 5) return;
  const int mx = MaxSample<T>(bitDepth);
  const u8* tb = table + (pattern & 3) * 4;
  const size_t stride = RowLen<T>(w, spp);
  M1Planes P;
  int outA[kM1Chunk], outB[kM1Chunk], own[kM1Chunk];
  for (int y = 2; y <= h - 3; ++y) {
    T* o = OutRow(dst, stride, h, y, flip);
    for (int par = 0; par < 2; ++par) {
      const int x0 = 2 + par;
      if (x0 > w - 3) continue;
      const int sites = (w - 3 - x0) / 2 + 1;
      const int c = tb[(x0 & 1) * 2 + (y & 1)] & 3;
      const bool green = c == 1;
      // Channels of the two computed values.
      const int chA = green ? (tb[((x0 + 1) & 1) * 2 + (y & 1)] & 3) : 1;
      const int chB = green ? (tb[(x0 & 1) * 2 + ((y + 1) & 1)] & 3) : 2 - c;
      for (int k0 = 0; k0 < sites; k0 += kM1Chunk) {
        const int count = Min(kM1Chunk, sites - k0);
        const int xs = x0 + 2 * k0;
        for (int r = 0; r < 5; ++r) {
          const T* row = src + static_cast<size_t>(y - 2 + r) * w;
          for (int j = 0; j < count + 2; ++j) P.even[r][j] = row[xs - 2 + 2 * j];
          for (int j = 0; j < count + 1; ++j) P.odd[r][j] = row[xs - 1 + 2 * j];
        }
        if (green) M1Green(P, count, mx, outA, outB, own);
        else M1RedBlue(P, count, mx, outA, outB, own);
        for (int k = 0; k < count; ++k) {
          T* p = o + static_cast<size_t>(xs + 2 * k) * spp;
          p[c] = static_cast<T>(own[k]);
          p[chA] = static_cast<T>(outA[k]);
          p[chB] = static_cast<T>(outB[k]);
        }
      }
    }
  }
}

// ======================================================================================== method 2

// Both forms are computed and one is selected: whether green is monotonic is data-dependent, and a branch
// on it mispredicts about half the time. The quotient is taken in double precision, which truncates to
// the integer quotient exactly here (and unlike a 64-bit division costs little when its result is
// dropped): numerator (at most 2^32 in magnitude) and divisor (below 2^16) are exact, the quotient's
// rounding error is below 2^-21, and a quotient that is not whole lies at least 1/65535 from an integer.
inline i64 Transit(i64 cp, i64 cn, i64 gp, i64 g, i64 gn) {
  const bool monotonic = (g - gp) * (gn - g) > 0;
  const double divisor = static_cast<double>(monotonic ? gn - gp : 1);
  const i64 along = cp + static_cast<i64>(static_cast<double>((cn - cp) * (g - gp)) / divisor);
  const i64 mean = ((cp + cn) >> 1) + (2 * g - gp - gn) / 4;
  return monotonic ? along : mean;
}
inline int ClampL(i64 v, int mx) { return v < 0 ? 0 : (v > mx ? mx : static_cast<int>(v)); }

// Step 1 at a red or blue site in column x of row s (n2, n1 above it, s1, s2 below): green along the
// smoothest of four directions, ties to the earlier of north, east, west, south.
template <class T>
inline int M2SiteGreen(const T* n2, const T* n1, const T* s, const T* s1, const T* s2, int x, int mx) {
  const int C = s[x];
  const int vd = Abs(n1[x] - s1[x]);
  const int hd = Abs(s[x - 1] - s[x + 1]);
  const int gN = 2 * Abs(n2[x] - C) + vd;
  const int gE = hd + 2 * Abs(s[x + 2] - C);
  const int gW = hd + 2 * Abs(s[x - 2] - C);
  const int gS = 2 * Abs(s2[x] - C) + vd;
  int best = gN, q = 3 * n1[x] + C + s1[x] - n2[x];
  if (gE < best) {
    best = gE;
    q = 3 * s[x + 1] + s[x - 1] + C - s[x + 2];
  }
  if (gW < best) {
    best = gW;
    q = 3 * s[x - 1] + s[x + 1] + C - s[x - 2];
  }
  if (gS < best) {
    best = gS;
    q = 3 * s1[x] + C + n1[x] - s2[x];
  }
  return Clamp(q / 4, mx);
}

#if defined(K_SIMD)
#include "camera_sdk/kernels/simd_m2.h"
#endif

template <class T>
void M2(int pattern, const u8* table, int w, int h, const T* src, T* dst, int bitDepth, int spp, int flip) {
  Border<T>(pattern, table, src, dst, w, h, bitDepth, spp, flip, 0, h);
  if (w < 5 || h < 5) return;
  const int mx = MaxSample<T>(bitDepth);
  const u8* tb = table + (pattern & 3) * 4;
#if defined(K_SIMD)
  if (M2Vec<T>(tb, w, h, src, dst, mx, spp, flip)) return;
#endif
  const size_t stride = RowLen<T>(w, spp);
  // out(x, y, ch) through the flip mapping
  auto row = [&](int y) { return OutRow(dst, stride, h, y, flip); };
  auto at = [&](int x, int y, int ch) -> int { return row(y)[static_cast<size_t>(x) * spp + ch]; };
  auto chan = [&](int x, int y) { return tb[(x & 1) * 2 + (y & 1)] & 3; };

  // Step 1: green along the smoothest of four directions.
  for (int y = 2; y <= h - 3; ++y) {
    const T* s = src + static_cast<size_t>(y) * w;
    const T* n1 = s - w;
    const T* n2 = s - 2 * w;
    const T* s1 = s + w;
    const T* s2 = s + 2 * w;
    T* o = row(y);
    for (int x = 2; x <= w - 3; ++x) {
      T* p = o + static_cast<size_t>(x) * spp;
      const int c = chan(x, y);
      if (c == 1) {
        p[1] = s[x];
        continue;
      }
      p[c] = s[x];
      p[1] = static_cast<T>(M2SiteGreen(n2, n1, s, s1, s2, x, mx));
    }
  }
  // Step 2: red and blue at green sites from the horizontal and vertical pairs.
  for (int y = 2; y <= h - 3; ++y) {
    T* o = row(y);
    for (int x = 2; x <= w - 3; ++x) {
      if (chan(x, y) != 1) continue;
      const int hc = chan(x + 1, y), vc = 2 - hc;
      const int g = o[static_cast<size_t>(x) * spp + 1];
      T* p = o + static_cast<size_t>(x) * spp;
      p[hc] =
          static_cast<T>(ClampL(Transit(at(x - 1, y, hc), at(x + 1, y, hc), at(x - 1, y, 1), g, at(x + 1, y, 1)), mx));
      p[vc] =
          static_cast<T>(ClampL(Transit(at(x, y - 1, vc), at(x, y + 1, vc), at(x, y - 1, 1), g, at(x, y + 1, 1)), mx));
    }
  }
  // Step 3: the opposite colour at red and blue sites along the smoother diagonal.
  for (int y = 2; y <= h - 3; ++y) {
    for (int x = 2; x <= w - 3; ++x) {
      const int c = chan(x, y);
      if (c == 1) continue;
      const int o = 2 - c;
      const int C = at(x, y, c), g = at(x, y, 1);
      const int rising = Abs(at(x - 2, y + 2, c) - C) + Abs(at(x + 2, y - 2, c) - C) + Abs(g - at(x - 1, y + 1, 1)) +
                         Abs(at(x + 1, y - 1, 1) - g) + Abs(at(x + 1, y - 1, o) - at(x - 1, y + 1, o));
      const int falling = Abs(C - at(x + 2, y + 2, c)) + Abs(at(x - 2, y - 2, c) - C) +
                          Abs(at(x - 1, y - 1, o) - at(x + 1, y + 1, o)) + Abs(g - at(x + 1, y + 1, 1)) +
                          Abs(at(x - 1, y - 1, 1) - g);
      i64 v;
      if (falling < rising)
        v = Transit(at(x - 1, y - 1, o), at(x + 1, y + 1, o), at(x - 1, y - 1, 1), g, at(x + 1, y + 1, 1));
      else v = Transit(at(x + 1, y - 1, o), at(x - 1, y + 1, o), at(x + 1, y - 1, 1), g, at(x - 1, y + 1, 1));
      row(y)[static_cast<size_t>(x) * spp + o] = static_cast<T>(ClampL(v, mx));
    }
  }
}

// ======================================================================================== method 3

constexpr double kInv255 = 0.00392156862745098;

#if defined(K_SIMD) && K_SIMD >= 2
#include "camera_sdk/kernels/simd_m3.h"
#endif

template <class T>
inline void YCbCr(int r, int g, int b, int mx, T* y, T* cb, T* cr) {
  const int k = mx / 255;
  // Above the maximum gives the maximum, below 0 gives 0, anything else is truncated (branch-free).
  const double dmx = mx;
  auto put = [dmx](double v) -> T {
    v = v > dmx ? dmx : v;
    v = v < 0.0 ? 0.0 : v;
    return static_cast<T>(static_cast<int>(v));
  };
  const double R = r, G = g, B = b;
  *y = put(R * (65.481 * kInv255) + G * (128.553 * kInv255) + B * (24.966 * kInv255) + 16.0 * k);
  *cb = put(R * (-37.797 * kInv255) + G * (-74.203 * kInv255) + B * (112.0 * kInv255) + 128.0 * k);
  *cr = put(R * (112.0 * kInv255) + G * (-93.786 * kInv255) + B * (-18.214 * kInv255) + 128.0 * k);
}

// Mean of the 4th and 5th smallest of eight, by a 19-comparator sorting network kept in registers.
inline int Median8(int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7) {
#define K_CE(a, b)                \
  {                               \
    const int lo = a < b ? a : b; \
    b = a < b ? b : a;            \
    a = lo;                       \
  }
  K_CE(v0, v2)
  K_CE(v1, v3)
  K_CE(v4, v6)
  K_CE(v5, v7)
  K_CE(v0, v4)
  K_CE(v1, v5)
  K_CE(v2, v6)
  K_CE(v3, v7)
  K_CE(v0, v1)
  K_CE(v2, v3)
  K_CE(v4, v5)
  K_CE(v6, v7)
  K_CE(v2, v4)
  K_CE(v3, v5)
  K_CE(v1, v4)
  K_CE(v3, v6)
  K_CE(v1, v2)
  K_CE(v3, v4)
  K_CE(v5, v6)
#undef K_CE
  (void)v0;
  (void)v7;
  return (v3 + v4) / 2;
}
inline int Median4(int a, int b, int c, int d) {
  // second plus third of four = all four less the smallest and the largest
  const int lo = Min(Min(a, b), Min(c, d)), hi = Max(Max(a, b), Max(c, d));
  return (a + b + c + d - lo - hi) / 2;
}

template <class T>
void M3(std::uint8_t* scratch, int pattern, const u8* table, int w, int h, const T* src, T* dst, int bitDepth, int spp,
        int flip, bool rgb) {
  Border<T>(pattern, table, src, dst, w, h, bitDepth, spp, flip, 0, h);
  if (w < 5 || h < 5) return;
  const int mx = MaxSample<T>(bitDepth);
  const u8* tb = table + (pattern & 3) * 4;
  const size_t stride = RowLen<T>(w, spp);
  const size_t N = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int chR = rgb ? 0 : 2, chB = rgb ? 2 : 0;

  // Planes by channel index, indexed y * w + x (image rows, no flip).
  T* base = reinterpret_cast<T*>(scratch);
  T* hc[3] = {base, base + N, base + 2 * N};
  T* vc[3] = {base + 3 * N, base + 4 * N, base + 5 * N};
  T* hy[3] = {base + 6 * N, base + 7 * N, base + 8 * N};
  T* vy[3] = {base + 9 * N, base + 10 * N, base + 11 * N};
  u8* hn = reinterpret_cast<u8*>(base + 12 * N);
  u8* vn = hn + N;
  auto I = [w](int x, int y) { return static_cast<size_t>(y) * w + x; };
  auto outPix = [&](int x, int y) { return OutRow(dst, stride, h, y, flip) + static_cast<size_t>(x) * spp; };
  auto chan = [&](int x, int y) { return tb[(x & 1) * 2 + (y & 1)] & 3; };

  // The ring just outside the interior takes the border pass's colours, so that the steps below read
  // defined values there.
  auto ring = [&](int x, int y) {
    const T* p = outPix(x, y);
    for (int ch = 0; ch < 3; ++ch) hc[ch][I(x, y)] = vc[ch][I(x, y)] = p[ch];
  };
  for (int x = 1; x <= w - 2; ++x) {
    ring(x, 1);
    ring(x, h - 2);
  }
  for (int y = 2; y <= h - 3; ++y) {
    ring(1, y);
    ring(w - 2, y);
  }

  // Each step runs along whole rows without a branch per pixel (the site kind alternates with the column
  // parity), so the steps vectorise; the values are those of the per-site rules.
  // Step 2: green along rows and along columns.
  for (int y = 2; y <= h - 3; ++y) {
    const T* __restrict r0 = src + I(0, y);
    const T* __restrict n1 = r0 - w;
    const T* __restrict n2 = r0 - 2 * w;
    const T* __restrict s1 = r0 + w;
    const T* __restrict s2 = r0 + 2 * w;
    T* __restrict hg = hc[1] + I(0, y);
    T* __restrict vg = vc[1] + I(0, y);
    const int greenPar = chan(0, y) == 1 ? 0 : 1;
    for (int x = 2; x <= w - 3; ++x) {
      const int c = r0[x];
      const int gh = r0[x - 1] / 2 + r0[x + 1] / 2 + c / 2 - r0[x - 2] / 4 - r0[x + 2] / 4;
      const int gv = n1[x] / 2 + s1[x] / 2 + c / 2 - n2[x] / 4 - s2[x] / 4;
      const bool green = (x & 1) == greenPar;
      hg[x] = static_cast<T>(green ? c : Clamp(gh, mx));
      vg[x] = static_cast<T>(green ? c : Clamp(gv, mx));
    }
  }
  // Step 3: red and blue in both images.
  for (int d = 0; d < 2; ++d) {
    T** im = d == 0 ? hc : vc;
    for (int y = 2; y <= h - 3; ++y) {
      const T* __restrict r0 = src + I(0, y);
      const T* __restrict n1 = r0 - w;
      const T* __restrict s1 = r0 + w;
      const T* __restrict g0 = im[1] + I(0, y);
      const T* __restrict gn = g0 - w;
      const T* __restrict gs = g0 + w;
      const int greenPar = chan(0, y) == 1 ? 0 : 1;
      const int cRow = chan(greenPar ^ 1, y);  // the row's red-or-blue channel
      T* __restrict pc = im[cRow] + I(0, y);
      T* __restrict po = im[2 - cRow] + I(0, y);
      for (int x = 2; x <= w - 3; ++x) {
        const int g = g0[x], own = r0[x];
        const int hs = (r0[x - 1] - g0[x - 1]) / 2 + (r0[x + 1] - g0[x + 1]) / 2;
        const int vs = (s1[x] - gs[x]) / 2 + (n1[x] - gn[x]) / 2;
        const int ds = (n1[x - 1] - gn[x - 1]) / 4 + (n1[x + 1] - gn[x + 1]) / 4 + (s1[x - 1] - gs[x - 1]) / 4 +
                       (s1[x + 1] - gs[x + 1]) / 4;
        const bool green = (x & 1) == greenPar;
        // At a green site the row colour comes from the row, the other from the column; at a red or
        // blue site the own sample stays and the opposite colour comes from the diagonals.
        const int rowColour = Clamp(g + hs, mx);
        pc[x] = static_cast<T>(green ? rowColour : own);
        po[x] = static_cast<T>(Clamp(g + (green ? vs : ds), mx));
      }
    }
  }
  // Step 4: luma and chroma, over the interior and the ring.
  for (int d = 0; d < 2; ++d) {
    T** im = d == 0 ? hc : vc;
    T** yc = d == 0 ? hy : vy;
    for (int y = 1; y <= h - 2; ++y) {
      const size_t o = I(0, y);
      const T* __restrict R = im[chR] + o;
      const T* __restrict G = im[1] + o;
      const T* __restrict B = im[chB] + o;
      T* __restrict Y = yc[0] + o;
      T* __restrict Cb = yc[1] + o;
      T* __restrict Cr = yc[2] + o;
      int x0 = 1;
#if defined(K_SIMD) && K_SIMD >= 2
      x0 = M3YCbCrVec<T>(R, G, B, Y, Cb, Cr, w, mx);
#endif
      for (int x = x0; x <= w - 2; ++x) {
        T ty, tb2, tr;
        YCbCr<T>(R[x], G[x], B[x], mx, &ty, &tb2, &tr);
        Y[x] = ty;
        Cb[x] = tb2;
        Cr[x] = tr;
      }
    }
  }
  // Steps 5 and 6: tolerances and homogeneity counts. Squared chroma distances fit 32 bits for byte
  // samples; 16-bit samples need 64.
  using D = typename std::conditional<sizeof(T) == 1, int, i64>::type;
  std::memset(hn, 0, 2 * N);
  constexpr D kTmax = static_cast<D>(static_cast<T>(~T{0}));
  for (int y = 2; y <= h - 3; ++y) {
    const size_t o = I(0, y);
    // Rows above and below as their own pointers, so the loop vectorises.
    const T* __restrict hY = hy[0] + o;
    const T* __restrict hB = hy[1] + o;
    const T* __restrict hR = hy[2] + o;
    const T* __restrict vY = vy[0] + o;
    const T* __restrict vB = vy[1] + o;
    const T* __restrict vR = vy[2] + o;
    const T* __restrict hYu = hY - w;
    const T* __restrict hBu = hB - w;
    const T* __restrict hRu = hR - w;
    const T* __restrict vYu = vY - w;
    const T* __restrict vBu = vB - w;
    const T* __restrict vRu = vR - w;
    const T* __restrict hYd = hY + w;
    const T* __restrict hBd = hB + w;
    const T* __restrict hRd = hR + w;
    const T* __restrict vYd = vY + w;
    const T* __restrict vBd = vB + w;
    const T* __restrict vRd = vR + w;
    u8* __restrict hcount = hn + o;
    u8* __restrict vcount = vn + o;
    int x0 = 2;
#if defined(K_SIMD) && K_SIMD >= 2
    if constexpr (sizeof(T) == 1) x0 = M3CountsVec<T>(hY, hB, hR, vY, vB, vR, hcount, vcount, w);
    else
      x0 = mx <= 32767 ? M3CountsVec<T>(hY, hB, hR, vY, vB, vR, hcount, vcount, w)
                       : M3CountsWideVec(hY, hB, hR, vY, vB, vR, hcount, vcount, w);
#endif
    for (int x = x0; x <= w - 3; ++x) {
      auto dist = [](D b1, D r1, D b0, D r0) -> D { return (b1 - b0) * (b1 - b0) + (r1 - r0) * (r1 - r0); };
      const int yv = vY[x], yh = hY[x];
      const D vb = vB[x], vr = vR[x], hb = hB[x], hrr = hR[x];
      const int L = Min(Max(Abs(vYu[x] - yv), Abs(vYd[x] - yv)), Max(Abs(hY[x + 1] - yh), Abs(hY[x - 1] - yh)));
      const D vu = dist(vBu[x], vRu[x], vb, vr), vd = dist(vBd[x], vRd[x], vb, vr);
      const D hr = dist(hB[x + 1], hR[x + 1], hb, hrr), hl = dist(hB[x - 1], hR[x - 1], hb, hrr);
      const D av = vu > vd ? vu : vd, ah = hr > hl ? hr : hl;
      const D a2 = av < ah ? av : ah;
      D A;
      if constexpr (sizeof(T) == 1)  // a2 < 2^17: the single-precision root truncates to the same integer
        A = static_cast<D>(__builtin_sqrtf(static_cast<float>(a2)));
      else A = static_cast<D>(__builtin_sqrt(static_cast<double>(a2)));
      A = A > kTmax ? kTmax : A;  // stored in the sample type
      const D A2 = A * A;
      // below, right, left, above
      auto ok = [L, A2](int dy, D d2) { return static_cast<int>((Abs(dy) <= L) & (d2 <= A2)); };
      hcount[x] = static_cast<u8>(1 + ok(hYd[x] - yh, dist(hBd[x], hRd[x], hb, hrr)) + ok(hY[x + 1] - yh, hr) +
                                  ok(hY[x - 1] - yh, hl) + ok(hYu[x] - yh, dist(hBu[x], hRu[x], hb, hrr)));
      vcount[x] = static_cast<u8>(1 + ok(vYd[x] - yv, vd) + ok(vY[x + 1] - yv, dist(vB[x + 1], vR[x + 1], vb, vr)) +
                                  ok(vY[x - 1] - yv, dist(vB[x - 1], vR[x - 1], vb, vr)) + ok(vYu[x] - yv, vu));
    }
  }
  // Step 7: take the direction whose neighbourhood is more homogeneous; ties keep the vertical image.
  for (int y = 2; y <= h - 3; ++y) {
    const size_t o = I(0, y);
    const u8* a = hn + o;
    const u8* b = vn + o;
    T* out = OutRow(dst, stride, h, y, flip);
    const int W = w;
    for (int x = 2; x <= w - 3; ++x) {
      const int sh =
          a[x - W - 1] + a[x - W] + a[x - W + 1] + a[x - 1] + a[x] + a[x + 1] + a[x + W - 1] + a[x + W] + a[x + W + 1];
      const int sv =
          b[x - W - 1] + b[x - W] + b[x - W + 1] + b[x - 1] + b[x] + b[x + 1] + b[x + W - 1] + b[x + W] + b[x + W + 1];
      const bool horizontal = sh > sv;
      T* p = out + static_cast<size_t>(x) * spp;
      p[0] = horizontal ? hc[0][o + x] : vc[0][o + x];
      p[1] = horizontal ? hc[1][o + x] : vc[1][o + x];
      p[2] = horizontal ? hc[2][o + x] : vc[2][o + x];
    }
  }
  // Step 8: median smoothing of the colour differences, in place and in raster order: a pixel sees the
  // smoothed row above and its smoothed left neighbour, the rest as step 7 left them. The differences of
  // the three rows around the pixel are kept in row arrays (the middle one updated as it goes).
  int* rows = reinterpret_cast<int*>(reinterpret_cast<std::uint8_t*>(base) + detail::M3PlanesBytes(w, h, sizeof(T)));
  int *upR = rows, *upB = rows + w, *midR = rows + 2 * w, *midB = rows + 3 * w, *dnR = rows + 4 * w,
      *dnB = rows + 5 * w;
  auto diffs = [&](int y, int* dr, int* db) {
    const T* p = OutRow(dst, stride, h, y, flip);
    for (int x = 1; x <= w - 2; ++x) {
      const T* q = p + static_cast<size_t>(x) * spp;
      dr[x] = q[chR] - q[1];
      db[x] = q[chB] - q[1];
    }
  };
  diffs(1, upR, upB);
  diffs(2, midR, midB);
  // Only the left neighbour depends on the pixel before, so the other seven (and three) are ordered
  // ahead, in chunks and without branches; the serial part merges the left value into them. The 4th and
  // 5th of eight are the left value clamped to [3rd, 4th] and [4th, 5th] of the seven; the 2nd and 3rd of
  // four the same with [1st, 2nd] and [2nd, 3rd] of three: the sums equal those of the sorting rules.
  constexpr int kMedChunk = 256;
  struct Ranks {
    int s3[kMedChunk], s4[kMedChunk], s5[kMedChunk], t1[kMedChunk], t2[kMedChunk], t3[kMedChunk];
  };
  Ranks rankR, rankB;
  auto rank = [](const int* __restrict up, const int* __restrict mid, const int* __restrict dn, int x0, int n,
                 Ranks& __restrict q) {
    for (int k = 0; k < n; ++k) {
      const int x = x0 + k;
      int v0 = up[x - 1], v1 = up[x], v2 = up[x + 1], v3 = mid[x + 1], v4 = dn[x - 1], v5 = dn[x], v6 = dn[x + 1];
#define K_CE(a, b)            \
  {                           \
    const int lo = Min(a, b); \
    b = Max(a, b);            \
    a = lo;                   \
  }
      // 16-comparator network for seven
      K_CE(v0, v6)
      K_CE(v2, v3)
      K_CE(v4, v5)
      K_CE(v0, v2)
      K_CE(v1, v4)
      K_CE(v3, v6)
      K_CE(v0, v1)
      K_CE(v2, v5)
      K_CE(v3, v4)
      K_CE(v1, v2)
      K_CE(v4, v6)
      K_CE(v2, v3)
      K_CE(v4, v5)
      K_CE(v1, v2)
      K_CE(v3, v4)
      K_CE(v5, v6)
      q.s3[k] = v2;
      q.s4[k] = v3;
      q.s5[k] = v4;
      int a = -up[x], b = -mid[x + 1], c = -dn[x];
      K_CE(a, b)
      K_CE(b, c)
      K_CE(a, b)
#undef K_CE
      q.t1[k] = a;
      q.t2[k] = b;
      q.t3[k] = c;
    }
  };
  auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  for (int y = 2; y <= h - 3; ++y) {
    diffs(y + 1, dnR, dnB);
    T* mid = OutRow(dst, stride, h, y, flip);
    int leftR = midR[1], leftB = midB[1];
    for (int x0 = 2; x0 <= w - 3; x0 += kMedChunk) {
      const int n = Min(kMedChunk, w - 2 - x0);
      rank(upR, midR, dnR, x0, n, rankR);
      rank(upB, midB, dnB, x0, n, rankB);
      for (int k = 0; k < n; ++k) {
        const int x = x0 + k;
        T* p = mid + static_cast<size_t>(x) * spp;
        const int g = p[1];
        const int r =
            Clamp(g + (clampTo(leftR, rankR.s3[k], rankR.s4[k]) + clampTo(leftR, rankR.s4[k], rankR.s5[k])) / 2, mx);
        const int b =
            Clamp(g + (clampTo(leftB, rankB.s3[k], rankB.s4[k]) + clampTo(leftB, rankB.s4[k], rankB.s5[k])) / 2, mx);
        // green - red and green - blue above, left, right and below
        const int mr = (clampTo(-leftR, rankR.t1[k], rankR.t2[k]) + clampTo(-leftR, rankR.t2[k], rankR.t3[k])) / 2;
        const int mb = (clampTo(-leftB, rankB.t1[k], rankB.t2[k]) + clampTo(-leftB, rankB.t2[k], rankB.t3[k])) / 2;
        const int gn = Clamp(((r + mr) + (b + mb)) / 2, mx);
        p[chR] = static_cast<T>(r);
        p[chB] = static_cast<T>(b);
        p[1] = static_cast<T>(gn);
        leftR = midR[x] = r - gn;
        leftB = midB[x] = b - gn;
      }
    }
    int* t = upR;
    upR = midR;
    midR = dnR;
    dnR = t;
    t = upB;
    upB = midB;
    midB = dnB;
    dnB = t;
  }
}

// ======================================================================================== binning

#if defined(K_SIMD)
#include "camera_sdk/kernels/simd_bin.h"
#endif

template <class T, int F, bool AVG>
void Bin(T* buf, unsigned w, unsigned h, int mx, bool bayer) {
  using Acc = typename std::conditional<sizeof(T) == 1, std::uint16_t, std::uint32_t>::type;
  const unsigned qw = w / F, qh = h / F;
  const unsigned wo = qw - (qw & 1), ho = qh - (qh & 1);
  if (wo == 0 || ho == 0) return;
#if defined(K_SIMD)
  if constexpr (F == 2) {
    for (unsigned y = 0; y < ho; ++y) {
      const unsigned r = bayer ? (4 * (y >> 1) + (y & 1)) : 2 * y;
      const T* a = buf + static_cast<size_t>(r) * w;
      const T* b = a + static_cast<size_t>(bayer ? 2 : 1) * w;
      T* out = buf + static_cast<size_t>(y) * wo;
      for (unsigned x = Bin2RowVec<AVG>(a, b, out, wo, mx, bayer); x < wo; ++x) {
        const unsigned c = bayer ? 4 * (x >> 1) + (x & 1) : 2 * x, d = bayer ? 2 : 1;
        const unsigned s = static_cast<unsigned>(a[c]) + a[c + d] + b[c] + b[c + d];
        out[x] = static_cast<T>(AVG ? s / 4 : (s > static_cast<unsigned>(mx) ? static_cast<unsigned>(mx) : s));
      }
    }
    return;
  }
#endif
  constexpr unsigned kChunk = 256;  // output columns per pass, even
  // Padded for the vector window sums, which read past the chunk into lanes no output uses.
  Acc acc[kChunk * F + 2 * F];
  for (unsigned j = kChunk * F; j < kChunk * F + 2 * F; ++j) acc[j] = 0;
  for (unsigned y = 0; y < ho; ++y) {
    const T* rows[F];
    for (int v = 0; v < F; ++v) {
      const unsigned r = bayer ? (2 * F * (y >> 1) + (y & 1) + 2 * v) : (F * y + v);
      rows[v] = buf + static_cast<size_t>(r) * w;
    }
    T* out = buf + static_cast<size_t>(y) * wo;
    for (unsigned x0 = 0; x0 < wo; x0 += kChunk) {
      const unsigned cw = wo - x0 < kChunk ? wo - x0 : kChunk;
      const unsigned span = F * cw, col = F * x0;
      unsigned j0 = 0;
#if defined(K_SIMD)
      j0 = BinColumnsVec<F>(rows, col, span, acc);
#endif
      for (unsigned j = j0; j < span; ++j) acc[j] = rows[0][col + j];
      for (int v = 1; v < F; ++v)
        for (unsigned j = j0; j < span; ++j) acc[j] = static_cast<Acc>(acc[j] + rows[v][col + j]);
      // The sources of this chunk are read before any of its outputs is stored (in place).
      T res[kChunk];
      unsigned x0v = 0;
#if defined(K_SIMD)
      x0v = bayer ? BinOutputsVec<F, AVG, true>(acc, res, cw, mx) : BinOutputsVec<F, AVG, false>(acc, res, cw, mx);
#endif
      if (bayer) {
        for (unsigned x = x0v; x < cw; ++x) {
          const unsigned b0 = 2 * F * (x >> 1) + (x & 1);
          std::uint32_t s = 0;
          for (int u = 0; u < F; ++u) s += acc[b0 + 2 * u];
          res[x] = static_cast<T>(AVG ? s / (F * F) : (s > static_cast<std::uint32_t>(mx) ? mx : s));
        }
      } else {
        for (unsigned x = x0v; x < cw; ++x) {
          std::uint32_t s = 0;
          for (int u = 0; u < F; ++u) s += acc[F * x + u];
          res[x] = static_cast<T>(AVG ? s / (F * F) : (s > static_cast<std::uint32_t>(mx) ? mx : s));
        }
      }
      std::memcpy(out + x0, res, cw * sizeof(T));
    }
  }
}

// ==================================================================================== flip, rotate

#if defined(K_SIMD)
#include "camera_sdk/kernels/simd_flip.h"
#endif

// Swaps pixel j of a with pixel w-1-j of z for j in [j0, j1).
template <class T, int B>
inline void SwapReversed(T* a, T* z, int w, int j0, int j1) {
  for (int j = j0; j < j1; ++j)
    for (int c = 0; c < B; ++c) {
      const T t = a[j * B + c];
      a[j * B + c] = z[(w - 1 - j) * B + c];
      z[(w - 1 - j) * B + c] = t;
    }
}

template <class T, int B>
void MirrorRow(T* row, int w) {
  int j0 = 0;
#if defined(K_SIMD)
  j0 = ReverseSwapVec<sizeof(T) * B>(reinterpret_cast<u8*>(row), reinterpret_cast<u8*>(row), w, 0, true);
#endif
  for (int j = j0, k = w - 1 - j0; j < k; ++j, --k)
    for (int c = 0; c < B; ++c) {
      const T t = row[j * B + c];
      row[j * B + c] = row[k * B + c];
      row[k * B + c] = t;
    }
}

template <class T>
void Mirror(T* row, int w, int b) {
  switch (b) {
    case 1: MirrorRow<T, 1>(row, w); break;
    case 3: MirrorRow<T, 3>(row, w); break;
    case 4: MirrorRow<T, 4>(row, w); break;
    default:
      for (int j = 0, k = w - 1; j < k; ++j, --k)
        for (int c = 0; c < b; ++c) {
          const T t = row[j * b + c];
          row[j * b + c] = row[k * b + c];
          row[k * b + c] = t;
        }
  }
}

template <class T>
void SwapRows(T* a, T* b, size_t samples) {
  constexpr size_t kTmp = 4096 / sizeof(T);
  T tmp[kTmp];
  for (size_t i = 0; i < samples; i += kTmp) {
    const size_t n = samples - i < kTmp ? samples - i : kTmp;
    std::memcpy(tmp, a + i, n * sizeof(T));
    std::memcpy(a + i, b + i, n * sizeof(T));
    std::memcpy(b + i, tmp, n * sizeof(T));
  }
}

template <class T>
void FlipImpl(int flags, int w, int h, T* image, int b) {
  if (w <= 0 || h <= 0 || b <= 0) return;
  const size_t stride = RowLen<T>(w, b);
  if (flags & 1)
    for (int y = 0; y < h; ++y) Mirror(image + stride * y, w, b);
  if (flags & 2)
    for (int i = 0, j = h - 1; i < j; ++i, --j) SwapRows(image + stride * i, image + stride * j, stride);
}

template <class T, int B>
void Rotate180Impl(T* image, int w, int h) {
  const size_t stride = RowLen<T>(w, B);
  for (int i = 0, k = h - 1; i < k; ++i, --k) {
    T* a = image + stride * i;
    T* z = image + stride * k;
    int j0 = 0;
#if defined(K_SIMD)
    // Two rows of 8-byte pixels swap faster by the compiler's own loop below (measured).
    if constexpr (sizeof(T) * B != 8)
      j0 = ReverseSwapVec<sizeof(T) * B>(reinterpret_cast<u8*>(a), reinterpret_cast<u8*>(z), w, 0, false);
#endif
    SwapReversed<T, B>(a, z, w, j0, w);
  }
  if (h & 1) MirrorRow<T, B>(image + stride * (h / 2), w);
}

// Quarter turn from the copy: 90 puts (x, y) at column y of row w-1-x; 270 at column h-1-y of row x.
// The source rectangle [xa, xb) x [ya, yb) only, in tiles.
template <class T, int B, bool CW90>
void RotateQuarterRect(const T* copy, T* image, int w, int h, int xa, int xb, int ya, int yb) {
  const size_t ss = RowLen<T>(w, B), ds = RowLen<T>(h, B);
  constexpr int kTile = 32;
  for (int y0 = ya; y0 < yb; y0 += kTile) {
    const int y1 = Min(y0 + kTile, yb);
    for (int x0 = xa; x0 < xb; x0 += kTile) {
      const int x1 = Min(x0 + kTile, xb);
      for (int x = x0; x < x1; ++x) {
        T* drow = image + ds * static_cast<size_t>(CW90 ? w - 1 - x : x);
        for (int y = y0; y < y1; ++y) {
          const T* sp = copy + ss * y + static_cast<size_t>(x) * B;
          T* dp = drow + static_cast<size_t>(CW90 ? y : h - 1 - y) * B;
          for (int c = 0; c < B; ++c) dp[c] = sp[c];
        }
      }
    }
  }
}

template <class T, int B, bool CW90>
void RotateQuarter(const T* copy, T* image, int w, int h) {
  int wv = 0, hv = 0;  // source columns and rows turned by the vector tiles
#if defined(K_SIMD)
  QuarterTurnVec<sizeof(T) * B, CW90>(reinterpret_cast<const u8*>(copy), reinterpret_cast<u8*>(image),
                                      RowLen<T>(w, B) * sizeof(T), RowLen<T>(h, B) * sizeof(T), w, h, wv, hv);
#endif
  RotateQuarterRect<T, B, CW90>(copy, image, w, h, wv, w, 0, h);
  RotateQuarterRect<T, B, CW90>(copy, image, w, h, 0, wv, hv, h);
}

template <class T, int B>
void RotateB(int quarter, T* image, T* scratch, int w, int h) {
  if (quarter == 2) {
    Rotate180Impl<T, B>(image, w, h);
    return;
  }
  std::memcpy(scratch, image, RowLen<T>(w, B) * h * sizeof(T));
  if (quarter == 1) RotateQuarter<T, B, true>(scratch, image, w, h);
  else RotateQuarter<T, B, false>(scratch, image, w, h);
}

template <class T>
void RotateImpl(int quarter, T* image, T* scratch, int w, int h, int b) {
  if (w <= 0 || h <= 0) return;
  if ((quarter == 1 || quarter == 3) && !scratch) return;
  switch (b) {
    case 1: RotateB<T, 1>(quarter, image, scratch, w, h); break;
    case 3: RotateB<T, 3>(quarter, image, scratch, w, h); break;
    case 4: RotateB<T, 4>(quarter, image, scratch, w, h); break;
    default: break;
  }
}

// ==================================================================================== 16 to 8 bits

void Shift16To8(const u16* src, u8* dst, int w, int h, int spp, int bitDepth) {
  const int sh = bitDepth > 16 ? 8 : (bitDepth > 8 ? bitDepth - 8 : 0);
  const size_t n = static_cast<size_t>(w) * spp;
  const size_t ss = RowLen<u16>(w, spp), ds = RowLen<u8>(w, spp);
  for (int y = 0; y < h; ++y) {
    const u16* s = src + ss * y;
    u8* d = dst + ds * y;
    // The destination may alias the source: it never runs ahead of the samples still to be read.
    const bool overlap = reinterpret_cast<const u8*>(s) < d + n && d < reinterpret_cast<const u8*>(s + n);
    if (!overlap) {
      const u16* __restrict sr = s;
      u8* __restrict dr = d;
      for (size_t i = 0; i < n; ++i) {
        const unsigned v = static_cast<unsigned>(sr[i]) >> sh;
        dr[i] = static_cast<u8>(v > 255 ? 255 : v);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        const unsigned v = static_cast<unsigned>(s[i]) >> sh;
        d[i] = static_cast<u8>(v > 255 ? 255 : v);
      }
    }
  }
}

// Rows of three 16-bit planes (a demosaicked strip) into 8-bit pixels of 3 or 4 samples, each sample
// shifted and saturated as in Shift16To8; a fourth sample keeps what the output held.
void Planes16To8(const u16* planes, size_t ps, u8* dst, size_t dstStride, int w, int rows, int spp, int bitDepth) {
  const int sh = bitDepth > 16 ? 8 : (bitDepth > 8 ? bitDepth - 8 : 0);
  for (int r = 0; r < rows; ++r) {
    const u16* p0 = planes + 3 * ps * static_cast<size_t>(r);
    const u16* p1 = p0 + ps;
    const u16* p2 = p1 + ps;
    u8* d = dst + dstStride * static_cast<size_t>(r);
    int x = 0;
#if defined(K_SIMD)
    // The pack saturates signed 16-bit lanes: whole 16-bit samples only after a shift.
    if (sh > 0) {
      const __m128i count = _mm_cvtsi32_si128(sh);
      auto pack = [&](const u16* p) {
        const __m128i a = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), count);
        const __m128i b = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 8)), count);
        return _mm_packus_epi16(a, b);
      };
      for (; x + 16 <= w; x += 16) {
        const __m128i a = pack(p0), b = pack(p1), c = pack(p2);
        if (spp == 4) Store4<u8>(d + 4 * static_cast<size_t>(x), a, b, c);
        else Store3<u8>(d + 3 * static_cast<size_t>(x), a, b, c);
      }
    }
#endif
    for (; x < w; ++x) {
      u8* o = d + static_cast<size_t>(x) * spp;
      const u16* in[3] = {p0, p1, p2};
      for (int c = 0; c < 3; ++c) {
        const unsigned v = static_cast<unsigned>(in[c][x]) >> sh;
        o[c] = static_cast<u8>(v > 255 ? 255 : v);
      }
    }
  }
}

// ======================================================================================== blur

template <class T>
void BlurImpl(const T* src, T* dst, T* temp, int b, int channels, int w, int h, const double* wt, int n) {
  if (w <= 0 || h <= 0 || n <= 0) return;
  const int r = n / 2;
  const size_t stride = RowLen<T>(w, b);
  double full = 0;
  for (int t = 0; t < n; ++t) full += wt[t];
  constexpr int kChunk = 256;
  double acc[kChunk];
  // One pass: out(i) from in(i + t - r) along an axis of length len, for one sample lane.
  // Interior positions use every tap and the full divisor; the ends renormalise over the taps inside.
  auto edge = [&](auto get, int i, int len) -> T {
    double s = 0, ws = 0;
    for (int t = 0; t < n; ++t) {
      const int j = i + t - r;
      if (j < 0 || j >= len) continue;
      s += wt[t] * get(j);
      ws += wt[t];
    }
    return static_cast<T>(static_cast<int>(s / ws + 0.5));
  };
  const int lo = r, hi = w - (n - 1 - r);  // [lo, hi): all taps inside
  // Horizontal: src -> temp.
  for (int y = 0; y < h; ++y) {
    const T* s = src + stride * y;
    T* d = temp + stride * y;
    for (int c = 0; c < channels; ++c) {
      auto get = [&](int j) { return static_cast<double>(s[static_cast<size_t>(j) * b + c]); };
      for (int x = 0; x < Min(lo, w); ++x) d[static_cast<size_t>(x) * b + c] = edge(get, x, w);
      for (int x0 = lo; x0 < hi; x0 += kChunk) {
        const int cnt = Min(kChunk, hi - x0);
        for (int k = 0; k < cnt; ++k) acc[k] = 0.0;
        for (int t = 0; t < n; ++t) {
          const double wv = wt[t];
          const T* sp = s + static_cast<size_t>(x0 + t - r) * b + c;
          for (int k = 0; k < cnt; ++k) acc[k] += wv * sp[static_cast<size_t>(k) * b];
        }
        for (int k = 0; k < cnt; ++k)
          d[static_cast<size_t>(x0 + k) * b + c] = static_cast<T>(static_cast<int>(acc[k] / full + 0.5));
      }
      for (int x = Max(hi, Min(lo, w)); x < w; ++x) d[static_cast<size_t>(x) * b + c] = edge(get, x, w);
    }
  }
  // Vertical: temp -> dst.
  const int vlo = r, vhi = h - (n - 1 - r);
  for (int y = 0; y < h; ++y) {
    T* d = dst + stride * y;
    const bool inside = y >= vlo && y < vhi;
    for (int c = 0; c < channels; ++c) {
      for (int x0 = 0; x0 < w; x0 += kChunk) {
        const int cnt = Min(kChunk, w - x0);
        if (inside) {
          for (int k = 0; k < cnt; ++k) acc[k] = 0.0;
          for (int t = 0; t < n; ++t) {
            const double wv = wt[t];
            const T* sp = temp + stride * (y + t - r) + static_cast<size_t>(x0) * b + c;
            for (int k = 0; k < cnt; ++k) acc[k] += wv * sp[static_cast<size_t>(k) * b];
          }
          for (int k = 0; k < cnt; ++k)
            d[static_cast<size_t>(x0 + k) * b + c] = static_cast<T>(static_cast<int>(acc[k] / full + 0.5));
        } else {
          for (int k = 0; k < cnt; ++k) {
            const size_t off = static_cast<size_t>(x0 + k) * b + c;
            auto get = [&](int j) { return static_cast<double>(temp[stride * j + off]); };
            d[off] = edge(get, y, h);
          }
        }
      }
    }
  }
}

// ======================================================================================== wrappers

void Border8(int p, const u8* t, const u8* s, u8* d, int w, int h, int bd, int spp, int f, int y0, int y1) {
  Border<u8>(p, t, s, d, w, h, bd, spp, f, y0, y1);
}
void Border16(int p, const u8* t, const u16* s, u16* d, int w, int h, int bd, int spp, int f, int y0, int y1) {
  Border<u16>(p, t, s, d, w, h, bd, spp, f, y0, y1);
}
template <class T>
void M0Planes(int pattern, const u8* table, int w, int h, const T* src, T* dst, int bitDepth, int flip, bool rgb,
              int rowBegin, int rowEnd, int dstRow0, size_t planeStride, int srcRow0) {
  Border<T>(pattern, table, src, dst, w, h, bitDepth, 3, flip, rowBegin, rowEnd, dstRow0, planeStride, srcRow0);
  if (w < 5 || h < 5) return;
  M0Interior<T, 0>(pattern, w, h, src, dst, flip, rgb, rowBegin, rowEnd, dstRow0, planeStride, srcRow0);
}
void M0P_8(int p, const u8* t, int w, int h, const u8* s, u8* d, int bd, int f, bool rgb, int y0, int y1, int r0,
           size_t ps, int s0) {
  M0Planes<u8>(p, t, w, h, s, d, bd, f, rgb, y0, y1, r0, ps, s0);
}
void M0P_16(int p, const u8* t, int w, int h, const u16* s, u16* d, int bd, int f, bool rgb, int y0, int y1, int r0,
            size_t ps, int s0) {
  M0Planes<u16>(p, t, w, h, s, d, bd, f, rgb, y0, y1, r0, ps, s0);
}
void M0_8(int p, const u8* t, int w, int h, const u8* s, u8* d, int bd, int spp, int f, bool rgb, int y0, int y1,
          int r0) {
  M0<u8>(p, t, w, h, s, d, bd, spp, f, rgb, y0, y1, r0);
}
void M0_16(int p, const u8* t, int w, int h, const u16* s, u16* d, int bd, int spp, int f, bool rgb, int y0, int y1,
           int r0) {
  M0<u16>(p, t, w, h, s, d, bd, spp, f, rgb, y0, y1, r0);
}
void M1_8(int p, const u8* t, int w, int h, const u8* s, u8* d, int bd, int spp, int f) {
  M1<u8>(p, t, w, h, s, d, bd, spp, f);
}
void M1_16(int p, const u8* t, int w, int h, const u16* s, u16* d, int bd, int spp, int f) {
  M1<u16>(p, t, w, h, s, d, bd, spp, f);
}
void M2_8(int p, const u8* t, int w, int h, const u8* s, u8* d, int bd, int spp, int f) {
  M2<u8>(p, t, w, h, s, d, bd, spp, f);
}
void M2_16(int p, const u8* t, int w, int h, const u16* s, u16* d, int bd, int spp, int f) {
  M2<u16>(p, t, w, h, s, d, bd, spp, f);
}
void M3_8(std::uint8_t* sc, int p, const u8* t, int w, int h, const u8* s, u8* d, int bd, int spp, int f, bool rgb) {
  M3<u8>(sc, p, t, w, h, s, d, bd, spp, f, rgb);
}
void M3_16(std::uint8_t* sc, int p, const u8* t, int w, int h, const u16* s, u16* d, int bd, int spp, int f, bool rgb) {
  M3<u16>(sc, p, t, w, h, s, d, bd, spp, f, rgb);
}
void Flip8I(int flags, int w, int h, u8* img, int b) { FlipImpl<u8>(flags, w, h, img, b); }
void Flip16I(int flags, int w, int h, u16* img, int b) { FlipImpl<u16>(flags, w, h, img, b); }
void Rot8I(int q, u8* img, u8* sc, int w, int h, int b) { RotateImpl<u8>(q, img, sc, w, h, b); }
void Rot16I(int q, u16* img, u16* sc, int w, int h, int b) { RotateImpl<u16>(q, img, sc, w, h, b); }
void Blur8I(const u8* s, u8* d, u8* t, int b, int ch, int w, int h, const double* wt, int n) {
  BlurImpl<u8>(s, d, t, b, ch, w, h, wt, n);
}
void Blur16I(const u16* s, u16* d, u16* t, int b, int ch, int w, int h, const double* wt, int n) {
  BlurImpl<u16>(s, d, t, b, ch, w, h, wt, n);
}

template <class T, int F, bool AVG>
void BinW(T* buf, unsigned w, unsigned h, int mx, bool bayer) {
  Bin<T, F, AVG>(buf, w, h, mx, bayer);
}

#define K_BIN_ROW(T, F) \
  { &BinW<T, F, false>, &BinW<T, F, true> }

}  // namespace

constexpr detail::KernelTable kTable = {
    &Border8,
    &Border16,
    &M0_8,
    &M0_16,
    &M1_8,
    &M1_16,
    &M2_8,
    &M2_16,
    &M3_8,
    &M3_16,
    {K_BIN_ROW(u8, 2), K_BIN_ROW(u8, 3), K_BIN_ROW(u8, 4), K_BIN_ROW(u8, 5), K_BIN_ROW(u8, 6), K_BIN_ROW(u8, 7),
     K_BIN_ROW(u8, 8)},
    {K_BIN_ROW(u16, 2), K_BIN_ROW(u16, 3), K_BIN_ROW(u16, 4), K_BIN_ROW(u16, 5), K_BIN_ROW(u16, 6), K_BIN_ROW(u16, 7),
     K_BIN_ROW(u16, 8)},
    &Flip8I,
    &Flip16I,
    &Rot8I,
    &Rot16I,
    &Shift16To8,
    &Blur8I,
    &Blur16I,
    &M0P_8,
    &M0P_16,
    &Planes16To8,
};

#undef K_BIN_ROW

}  // namespace quilmar::kernels::K_ISA
