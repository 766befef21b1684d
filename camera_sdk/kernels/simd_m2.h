// Hand-written vector rows of the gradient-directed demosaic (method 2) for the SSE4.1 and AVX2 paths;
// included by kernel_impl.h inside its per-path namespace when K_SIMD is defined (1 = SSE4.1, 2 = AVX2).
//
// The three steps of the portable kernel meet in one sweep here. Steps 2 and 3 read nothing but raw
// samples and green: the own channel of every red and blue site, border included, holds its raw sample,
// and step 3 never reads what step 2 writes. So an output row follows from the five raw rows around it
// and three rows of green, kept for a strip of columns in a small ring on the stack. Loads of sample
// pairs split the even and the odd columns into separate 32-bit lanes, so the green sites and the red
// and blue sites of a row each run only their own rule.
//
// Quotients of the transit rule truncate exactly as the portable double division does:
// - 16-bit samples divide in double lanes: the same exact operands and the same IEEE division.
// - Byte samples divide in single precision. Operands are exact (|numerator| < 2^16), the divisor d has
//   2 <= |d| <= 255 and the quotient |q| < 255 (|G - Gp| < |Gn - Gp|), so its rounding error is below
//   255 * 2^-24 < 1/255, while a quotient that is not whole lies at least 1/|d| >= 1/255 from every
//   integer: the truncation is the integer one.
//
// No include guard on purpose.

#if K_SIMD >= 2
using M2V = __m256i;
constexpr int kM2Lanes = 8;
#define K_M2(op) _mm256_##op
#define K_M2SI(op) _mm256_##op##_si256
// The two halves of the lanes, and back.
inline __m128i M2Lo(M2V v) { return _mm256_castsi256_si128(v); }
inline __m128i M2Hi(M2V v) { return _mm256_extracti128_si256(v, 1); }
inline M2V M2Join(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }
// Eight 16-bit samples from the lanes of v[0] (all within 0..65535).
constexpr int kM2WordVecs = 1;
inline __m128i M2Words(const M2V* v) {
  return _mm_packus_epi32(_mm256_castsi256_si128(v[0]), _mm256_extracti128_si256(v[0], 1));
}
// 16 samples from p: the even columns in the low bits of each lane, the odd ones above them.
inline M2V M2Pairs(const u8* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline M2V M2Pairs(const u16* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
// Stores lanes of two samples each (as M2Pairs loads them).
inline void M2StPairs(u8* p, M2V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), M2Words(&v)); }
inline void M2StPairs(u16* p, M2V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
#else
using M2V = __m128i;
constexpr int kM2Lanes = 4;
#define K_M2(op) _mm_##op
#define K_M2SI(op) _mm_##op##_si128
inline __m128i M2Lo(M2V v) { return v; }
inline __m128i M2Hi(M2V v) { return _mm_srli_si128(v, 8); }
inline M2V M2Join(__m128i lo, __m128i hi) { return _mm_unpacklo_epi64(lo, hi); }
constexpr int kM2WordVecs = 2;
inline __m128i M2Words(const M2V* v) { return _mm_packus_epi32(v[0], v[1]); }
inline M2V M2Pairs(const u8* p) { return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline M2V M2Pairs(const u16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void M2StPairs(u8* p, M2V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(v, v)); }
inline void M2StPairs(u16* p, M2V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// Lane operations of either width.
inline M2V M2Set(int v) { return K_M2(set1_epi32)(v); }
inline M2V M2Add(M2V a, M2V b) { return K_M2(add_epi32)(a, b); }
inline M2V M2Sub(M2V a, M2V b) { return K_M2(sub_epi32)(a, b); }
inline M2V M2Mul(M2V a, M2V b) { return K_M2(mullo_epi32)(a, b); }
inline M2V M2Abs(M2V a) { return K_M2(abs_epi32)(a); }
inline M2V M2Min(M2V a, M2V b) { return K_M2(min_epi32)(a, b); }
inline M2V M2Max(M2V a, M2V b) { return K_M2(max_epi32)(a, b); }
inline M2V M2Gt(M2V a, M2V b) { return K_M2(cmpgt_epi32)(a, b); }
inline M2V M2And(M2V a, M2V b) { return K_M2SI(and)(a, b); }
inline M2V M2Or(M2V a, M2V b) { return K_M2SI(or)(a, b); }
inline M2V M2Sel(M2V m, M2V a, M2V b) { return K_M2(blendv_epi8)(b, a, m); }  // m ? a : b
template <int N>
inline M2V M2Sra(M2V a) {
  return K_M2(srai_epi32)(a, N);
}
template <int N>
inline M2V M2Srl(M2V a) {
  return K_M2(srli_epi32)(a, N);
}
template <int N>
inline M2V M2Sll(M2V a) {
  return K_M2(slli_epi32)(a, N);
}
// trunc(a * b / d), the product formed in double, half the lanes at a time
inline M2V M2DivD(M2V a, M2V b, M2V d) {
  auto half = [](__m128i x, __m128i y, __m128i z) {
    return K_M2(cvttpd_epi32)(
        K_M2(div_pd)(K_M2(mul_pd)(K_M2(cvtepi32_pd)(x), K_M2(cvtepi32_pd)(y)), K_M2(cvtepi32_pd)(z)));
  };
  return M2Join(half(M2Lo(a), M2Lo(b), M2Lo(d)), half(M2Hi(a), M2Hi(b), M2Hi(d)));
}
inline M2V M2DivF(M2V n, M2V d) { return K_M2(cvttps_epi32)(K_M2(div_ps)(K_M2(cvtepi32_ps)(n), K_M2(cvtepi32_ps)(d))); }
#undef K_M2SI
#undef K_M2

inline M2V M2Clamp(M2V v, M2V mx) { return M2Max(M2Min(v, mx), M2Set(0)); }

// The transit rule; Wide forms the quotient in double lanes.
template <bool Wide>
inline M2V M2Transit(M2V cp, M2V cn, M2V gp, M2V g, M2V gn) {
  const M2V rise = M2Sub(g, gp);
  // Green strictly monotonic: by the product's sign where it fits in 32 bits, else by comparisons.
  M2V mono;
  if constexpr (Wide) mono = M2Or(M2And(M2Gt(g, gp), M2Gt(gn, g)), M2And(M2Gt(gp, g), M2Gt(g, gn)));
  else mono = M2Gt(M2Mul(rise, M2Sub(gn, g)), M2Set(0));
  const M2V d = M2Sel(mono, M2Sub(gn, gp), M2Set(1));
  M2V q;
  if constexpr (Wide) q = M2DivD(M2Sub(cn, cp), rise, d);
  else q = M2DivF(M2Mul(M2Sub(cn, cp), rise), d);
  const M2V t = M2Sub(M2Sub(M2Add(g, g), gp), gn);
  const M2V quarter = M2Sra<2>(M2Add(t, M2And(M2Sra<31>(t), M2Set(3))));  // toward zero
  const M2V mean = M2Add(M2Sra<1>(M2Add(cp, cn)), quarter);
  return M2Sel(mono, M2Add(cp, q), mean);
}

// Rows y-2 .. y+2 of the raw frame, and green of rows y-1 .. y+1 for the strip (index x - base).
template <class T>
struct M2Window {
  const T* s[5];
  const T* g[3];
  int base;
};

// Lanes k: row[x + off + 2k], from the pair load that holds that column.
template <class T>
inline M2V M2At(const T* row, int x, int off) {
  const int even = off & ~1;  // floor to even, negative offsets included
  const M2V v = M2Pairs(row + x + even);
  return (off & 1) ? M2Srl<8 * sizeof(T)>(v) : M2And(v, M2Set(sizeof(T) == 1 ? 0xFF : 0xFFFF));
}

// Step 1 at the red and blue sites x + par + 2k (raw rows s[0..4] around them). Clamping makes the
// shift's floor equal to the truncated quotient.
template <class T>
inline M2V M2SiteGreenVec(const T* const* s, int x, int par, M2V mx) {
  auto S = [&](int dx, int dy) { return M2At(s[dy + 2], x, par + dx); };
  const M2V C = S(0, 0), n1 = S(0, -1), s1 = S(0, 1), n2 = S(0, -2), s2 = S(0, 2);
  const M2V w1 = S(-1, 0), e1 = S(1, 0), w2 = S(-2, 0), e2 = S(2, 0);
  const M2V vd = M2Abs(M2Sub(n1, s1)), hd = M2Abs(M2Sub(w1, e1));
  auto twice = [](M2V v) { return M2Add(v, v); };
  auto thrice = [](M2V v) { return M2Add(M2Add(v, v), v); };
  const M2V gN = M2Add(twice(M2Abs(M2Sub(n2, C))), vd), gE = M2Add(hd, twice(M2Abs(M2Sub(e2, C))));
  const M2V gW = M2Add(hd, twice(M2Abs(M2Sub(w2, C)))), gS = M2Add(twice(M2Abs(M2Sub(s2, C))), vd);
  M2V best = gN, q = M2Sub(M2Add(M2Add(thrice(n1), C), s1), n2);
  M2V m = M2Gt(best, gE);
  best = M2Min(best, gE);
  q = M2Sel(m, M2Sub(M2Add(M2Add(thrice(e1), w1), C), e2), q);
  m = M2Gt(best, gW);
  best = M2Min(best, gW);
  q = M2Sel(m, M2Sub(M2Add(M2Add(thrice(w1), e1), C), w2), q);
  m = M2Gt(best, gS);
  q = M2Sel(m, M2Sub(M2Add(M2Add(thrice(s1), C), n1), s2), q);
  return M2Clamp(M2Sra<2>(q), mx);
}

// Step 1 for one column: the raw sample at a green site.
template <class T>
inline int M2GreenAt(const T* const* s, int x, bool green, int mx) {
  return green ? s[2][x] : M2SiteGreen(s[0], s[1], s[2], s[3], s[4], x, mx);
}

// Steps 2 and 3 for the 2L pixels from column x (even), green at the columns of parity gp: comb[0] the
// row's red-or-blue channel, comb[1] green, comb[2] the other one of red and blue, each lane holding
// the samples of columns x + 2k (low bits) and x + 2k + 1 (above them).
template <class T, bool Wide>
inline void M2PairBlockVec(const M2Window<T>& W, int x, int gp, M2V mx, M2V comb[3]) {
  auto S = [&](int par, int dx, int dy) { return M2At(W.s[dy + 2], x, par + dx); };
  auto G = [&](int par, int dx, int dy) { return M2At(W.g[dy + 1], x - W.base, par + dx); };
  // Green sites: the horizontal and the vertical pair.
  const int q = gp;
  const M2V gq = G(q, 0, 0);
  const M2V h = M2Clamp(M2Transit<Wide>(S(q, -1, 0), S(q, 1, 0), G(q, -1, 0), gq, G(q, 1, 0)), mx);
  const M2V v = M2Clamp(M2Transit<Wide>(S(q, 0, -1), S(q, 0, 1), G(q, 0, -1), gq, G(q, 0, 1)), mx);
  // Red and blue sites: along the smoother diagonal.
  const int r = 1 - gp;
  const M2V C = S(r, 0, 0), g = G(r, 0, 0);
  const M2V sUL = S(r, -1, -1), sUR = S(r, 1, -1), sDL = S(r, -1, 1), sDR = S(r, 1, 1);
  const M2V gUL = G(r, -1, -1), gUR = G(r, 1, -1), gDL = G(r, -1, 1), gDR = G(r, 1, 1);
  const M2V rising = M2Add(M2Add(M2Add(M2Abs(M2Sub(S(r, -2, 2), C)), M2Abs(M2Sub(S(r, 2, -2), C))),
                                 M2Add(M2Abs(M2Sub(g, gDL)), M2Abs(M2Sub(gUR, g)))),
                           M2Abs(M2Sub(sUR, sDL)));
  const M2V falling = M2Add(M2Add(M2Add(M2Abs(M2Sub(C, S(r, 2, 2))), M2Abs(M2Sub(S(r, -2, -2), C))),
                                  M2Add(M2Abs(M2Sub(sUL, sDR)), M2Abs(M2Sub(g, gDR)))),
                            M2Abs(M2Sub(gUL, g)));
  const M2V f = M2Gt(rising, falling);
  const M2V o =
      M2Clamp(M2Transit<Wide>(M2Sel(f, sUL, sUR), M2Sel(f, sDR, sDL), M2Sel(f, gUL, gUR), g, M2Sel(f, gDR, gDL)), mx);
  const M2V green[3] = {h, gq, v}, redBlue[3] = {C, g, o};
  const M2V* even = gp == 0 ? green : redBlue;
  const M2V* odd = gp == 0 ? redBlue : green;
  for (int c = 0; c < 3; ++c) comb[c] = M2Or(even[c], M2Sll<8 * sizeof(T)>(odd[c]));
}

// The scalar form of M2BlockVec for one column, by the portable transit rule.
template <class T>
inline void M2PixelAt(const M2Window<T>& W, int x, bool green, int mx, int out[3]) {
  auto S = [&](int dx, int dy) -> i64 { return W.s[dy + 2][x + dx]; };
  auto G = [&](int dx, int dy) -> i64 { return W.g[dy + 1][x - W.base + dx]; };
  const i64 C = S(0, 0), g = G(0, 0);
  out[1] = static_cast<int>(g);
  if (green) {
    out[0] = ClampL(Transit(S(-1, 0), S(1, 0), G(-1, 0), g, G(1, 0)), mx);
    out[2] = ClampL(Transit(S(0, -1), S(0, 1), G(0, -1), g, G(0, 1)), mx);
    return;
  }
  auto ad = [](i64 v) { return v < 0 ? -v : v; };
  const i64 rising =
      ad(S(-2, 2) - C) + ad(S(2, -2) - C) + ad(g - G(-1, 1)) + ad(G(1, -1) - g) + ad(S(1, -1) - S(-1, 1));
  const i64 falling =
      ad(C - S(2, 2)) + ad(S(-2, -2) - C) + ad(S(-1, -1) - S(1, 1)) + ad(g - G(1, 1)) + ad(G(-1, -1) - g);
  out[0] = static_cast<int>(C);
  out[2] = falling < rising ? ClampL(Transit(S(-1, -1), S(1, 1), G(-1, -1), g, G(1, 1)), mx)
                            : ClampL(Transit(S(1, -1), S(-1, 1), G(1, -1), g, G(-1, 1)), mx);
}

// Fills ring with green of row y for the columns [base, end): border pixels from the border pass's
// output, the interior by step 1.
template <class T>
inline void M2GreenRow(T* ring, int base, int end, int y, const T* src, const T* outRow, int w, int h, int spp,
                       int greenParity, int mx) {
  auto fromOut = [&](int x) { ring[x - base] = outRow[static_cast<size_t>(x) * spp + 1]; };
  if (y < 2 || y > h - 3) {
    for (int x = base; x < end; ++x) fromOut(x);
    return;
  }
  const T* s[5];
  for (int r = 0; r < 5; ++r) s[r] = src + static_cast<size_t>(y - 2 + r) * w;
  const int x0 = Max(base, 2), x1 = Min(end, w - 2);
  for (int x = base; x < x0; ++x) fromOut(x);
  const M2V mxv = M2Set(mx);
  const int r = 1 - greenParity;
  int x = x0;
  // x0 is even; the pair loads read up to column x + 2L + 1 < w.
  for (; x + 2 * kM2Lanes <= x1; x += 2 * kM2Lanes) {
    const M2V site = M2SiteGreenVec(s, x, r, mxv), raw = M2At(s[2], x, greenParity);
    M2StPairs(ring + (x - base), M2Or(r == 0 ? site : raw, M2Sll<8 * sizeof(T)>(r == 0 ? raw : site)));
  }
  for (; x < x1; ++x) ring[x - base] = static_cast<T>(M2GreenAt(s, x, (x & 1) == greenParity, mx));
  for (x = x1; x < end; ++x) fromOut(x);
}

// Writes n pixels of three channels from the planes; the fourth sample of a 4-sample pixel is kept.
template <class T>
inline void M2Store(T* o, int spp, __m128i p0, __m128i p1, __m128i p2) {
  if (spp == 4) Store4<T>(o, p0, p1, p2);
  else Store3<T>(o, p0, p1, p2);
}

// Whole interior of method 2 on a table with green on one diagonal of the cell and red and blue on the
// other (every table the pipeline builds). False, having written nothing, for any other table or pixel
// size; the portable steps then run.
template <class T>
bool M2Vec(const u8* tb, int w, int h, const T* src, T* dst, int mx, int spp, int flip) {
  const int t0 = tb[0] & 3, t1 = tb[1] & 3, t2 = tb[2] & 3, t3 = tb[3] & 3;
  auto redBlue = [](int a, int b) { return (a == 0 && b == 2) || (a == 2 && b == 0); };
  const bool diag0 = t0 == 1 && t3 == 1 && redBlue(t1, t2);  // green where x and y have the same parity
  const bool diag1 = t1 == 1 && t2 == 1 && redBlue(t0, t3);
  if (!(diag0 || diag1) || (spp != 3 && spp != 4)) return false;
  constexpr bool kWide = sizeof(T) == 2;
  constexpr int kPair = 2 * kM2Lanes;                 // pixels of one paired block
  constexpr int kUnit = sizeof(T) == 1 ? 16 : kPair;  // pixels per step
  constexpr int kBlocks = kUnit / kPair;
  constexpr int kStrip = 1024;  // interior columns per strip
  // green of the strip's columns and two more on each side (the pair loads start on even columns)
  T ring[3][kStrip + 4];
  const size_t stride = RowLen<T>(w, spp);
  const M2V mxv = M2Set(mx);
  for (int xa = 2; xa <= w - 3; xa += kStrip) {
    const int xb = Min(xa + kStrip, w - 2);
    const int base = xa - 2, end = xb + 2;
    auto parity = [&](int y) { return diag0 ? (y & 1) : 1 - (y & 1); };  // column parity of green in row y
    auto fill = [&](int y) {
      M2GreenRow(ring[y % 3], base, end, y, src, OutRow(dst, stride, h, y, flip), w, h, spp, parity(y), mx);
    };
    fill(1);
    fill(2);
    for (int y = 2; y <= h - 3; ++y) {
      fill(y + 1);
      M2Window<T> W;
      for (int r = 0; r < 5; ++r) W.s[r] = src + static_cast<size_t>(y - 2 + r) * w;
      for (int r = 0; r < 3; ++r) W.g[r] = ring[(y - 1 + r) % 3];
      W.base = base;
      const int gp = parity(y);
      // the red-or-blue channel of this row, at the columns of the other parity
      const int cr = tb[(1 - gp) * 2 + (y & 1)] & 3;
      T* o = OutRow(dst, stride, h, y, flip);
      auto store = [&](int x, __m128i a, __m128i g, __m128i b) {
        if (cr == 0) M2Store<T>(o + static_cast<size_t>(x) * spp, spp, a, g, b);
        else M2Store<T>(o + static_cast<size_t>(x) * spp, spp, b, g, a);
      };
      int x = xa;
      // The pair loads read up to column x + kUnit + 1, which stays within the row.
      for (; x + kUnit <= xb; x += kUnit) {
        M2V comb[3][kBlocks];
        for (int k = 0; k < kBlocks; ++k) {
          M2V c3[3];
          M2PairBlockVec<T, kWide>(W, x + k * kPair, gp, mxv, c3);
          for (int c = 0; c < 3; ++c) comb[c][k] = c3[c];
        }
        if constexpr (sizeof(T) == 1) {
          store(x, M2Words(comb[0]), M2Words(comb[1]), M2Words(comb[2]));
        } else {
#if K_SIMD >= 2
          store(x, _mm256_castsi256_si128(comb[0][0]), _mm256_castsi256_si128(comb[1][0]),
                _mm256_castsi256_si128(comb[2][0]));
          store(x + 8, _mm256_extracti128_si256(comb[0][0], 1), _mm256_extracti128_si256(comb[1][0], 1),
                _mm256_extracti128_si256(comb[2][0], 1));
#else
          store(x, comb[0][0], comb[1][0], comb[2][0]);
#endif
        }
      }
      for (; x < xb; ++x) {
        int out[3];
        M2PixelAt(W, x, (x & 1) == gp, mx, out);
        T* px = o + static_cast<size_t>(x) * spp;
        px[cr] = static_cast<T>(out[0]);
        px[1] = static_cast<T>(out[1]);
        px[2 - cr] = static_cast<T>(out[2]);
      }
    }
  }
  return true;
}
