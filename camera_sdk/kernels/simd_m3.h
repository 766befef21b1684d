// Hand-written AVX2 rows of the homogeneity counts and the luma and chroma of method 3; included by
// kernel_impl.h inside its per-path namespace when K_SIMD is 2. Eight pixels per step in 32-bit lanes,
// the same integer arithmetic and the same root as the scalar row. Counts of 16-bit samples use 32-bit
// lanes up to 15 bits (squared chroma distances below 2^31), double lanes above.
//
// No include guard on purpose.

inline __m256i M3Load8(const u8* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i M3Load8(const u16* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Truncated root: single precision is exact for byte samples (a2 < 2^17), 16-bit ones need double.
inline __m256i M3Root(__m256i a2, const u8*) { return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(a2))); }
inline __m256i M3Root(__m256i a2, const u16*) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a2))));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a2, 1))));
  return _mm256_set_m128i(hi, lo);
}
inline __m256i M3Dist(__m256i b1, __m256i r1, __m256i b0, __m256i r0) {
  const __m256i db = _mm256_sub_epi32(b1, b0), dr = _mm256_sub_epi32(r1, r0);
  return _mm256_add_epi32(_mm256_mullo_epi32(db, db), _mm256_mullo_epi32(dr, dr));
}
// All ones where |dy| <= L and d2 <= A2.
inline __m256i M3Ok(__m256i dy, __m256i d2, __m256i L, __m256i A2) {
  const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_abs_epi32(dy), L), _mm256_cmpgt_epi32(d2, A2));
  return _mm256_xor_si256(bad, _mm256_set1_epi32(-1));
}
inline void M3Store8(u8* p, __m256i v) {
  const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w16, w16));
}

// Counts from x = 2 while eight pixels fit left of column w - 2; returns the first column left.
// Planes: Y, Cb, Cr rows of the horizontal (h) and vertical (v) images at the row (offset 0), w apart.
template <class T>
inline int M3CountsVec(const T* hY, const T* hB, const T* hR, const T* vY, const T* vB, const T* vR, u8* hcount,
                       u8* vcount, int w) {
  const __m256i one = _mm256_set1_epi32(1), tmax = _mm256_set1_epi32(static_cast<T>(~T{0}));
  int x = 2;
  for (; x + 8 <= w - 2; x += 8) {
    const __m256i yh = M3Load8(hY + x), yv = M3Load8(vY + x);
    const __m256i hb = M3Load8(hB + x), hr0 = M3Load8(hR + x), vb = M3Load8(vB + x), vr = M3Load8(vR + x);
    const __m256i vYu = M3Load8(vY + x - w), vYd = M3Load8(vY + x + w), hYr = M3Load8(hY + x + 1),
                  hYl = M3Load8(hY + x - 1);
    const __m256i L = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_abs_epi32(_mm256_sub_epi32(vYu, yv)), _mm256_abs_epi32(_mm256_sub_epi32(vYd, yv))),
        _mm256_max_epi32(_mm256_abs_epi32(_mm256_sub_epi32(hYr, yh)), _mm256_abs_epi32(_mm256_sub_epi32(hYl, yh))));
    const __m256i vu = M3Dist(M3Load8(vB + x - w), M3Load8(vR + x - w), vb, vr);
    const __m256i vd = M3Dist(M3Load8(vB + x + w), M3Load8(vR + x + w), vb, vr);
    const __m256i hr = M3Dist(M3Load8(hB + x + 1), M3Load8(hR + x + 1), hb, hr0);
    const __m256i hl = M3Dist(M3Load8(hB + x - 1), M3Load8(hR + x - 1), hb, hr0);
    const __m256i a2 = _mm256_min_epi32(_mm256_max_epi32(vu, vd), _mm256_max_epi32(hr, hl));
    __m256i A = M3Root(a2, hY);
    A = _mm256_min_epi32(A, tmax);
    const __m256i A2 = _mm256_mullo_epi32(A, A);
    // ones are -1: the count is 1 less their sum
    const __m256i hs =
        _mm256_add_epi32(_mm256_add_epi32(M3Ok(_mm256_sub_epi32(M3Load8(hY + x + w), yh),
                                               M3Dist(M3Load8(hB + x + w), M3Load8(hR + x + w), hb, hr0), L, A2),
                                          M3Ok(_mm256_sub_epi32(hYr, yh), hr, L, A2)),
                         _mm256_add_epi32(M3Ok(_mm256_sub_epi32(hYl, yh), hl, L, A2),
                                          M3Ok(_mm256_sub_epi32(M3Load8(hY + x - w), yh),
                                               M3Dist(M3Load8(hB + x - w), M3Load8(hR + x - w), hb, hr0), L, A2)));
    const __m256i vs =
        _mm256_add_epi32(_mm256_add_epi32(M3Ok(_mm256_sub_epi32(vYd, yv), vd, L, A2),
                                          M3Ok(_mm256_sub_epi32(M3Load8(vY + x + 1), yv),
                                               M3Dist(M3Load8(vB + x + 1), M3Load8(vR + x + 1), vb, vr), L, A2)),
                         _mm256_add_epi32(M3Ok(_mm256_sub_epi32(M3Load8(vY + x - 1), yv),
                                               M3Dist(M3Load8(vB + x - 1), M3Load8(vR + x - 1), vb, vr), L, A2),
                                          M3Ok(_mm256_sub_epi32(vYu, yv), vu, L, A2)));
    M3Store8(hcount + x, _mm256_sub_epi32(one, hs));
    M3Store8(vcount + x, _mm256_sub_epi32(one, vs));
  }
  return x;
}

inline __m256d M3DistD(__m256d b1, __m256d r1, __m256d b0, __m256d r0) {
  const __m256d db = _mm256_sub_pd(b1, b0), dr = _mm256_sub_pd(r1, r0);
  return _mm256_add_pd(_mm256_mul_pd(db, db), _mm256_mul_pd(dr, dr));
}
inline __m256d M3Four(const u8* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}
inline __m256d M3Four(const u16* p) {
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// Lanes are within [0, maxValue] already, so the saturating packs do not change them.
inline void M3Put8(u8* p, __m128i lo, __m128i hi) {
  const __m128i w16 = _mm_packs_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w16, w16));
}
inline void M3Put8(u16* p, __m128i lo, __m128i hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(lo, hi));
}

// Luma and chroma for x from 1 while eight pixels fit left of column w - 1; returns the
// first column left. The same double operations in the same order as YCbCr (no contraction), clamped
// the same way and truncated.
template <class T>
inline int M3YCbCrVec(const T* R, const T* G, const T* B, T* Y, T* Cb, T* Cr, int w, int maxValue) {
  const int kk = maxValue / 255;
  const __m256d mx = _mm256_set1_pd(maxValue), zero = _mm256_setzero_pd();
  const __m256d k[3][4] = {{_mm256_set1_pd(65.481 * kInv255), _mm256_set1_pd(128.553 * kInv255),
                            _mm256_set1_pd(24.966 * kInv255), _mm256_set1_pd(16.0 * kk)},
                           {_mm256_set1_pd(-37.797 * kInv255), _mm256_set1_pd(-74.203 * kInv255),
                            _mm256_set1_pd(112.0 * kInv255), _mm256_set1_pd(128.0 * kk)},
                           {_mm256_set1_pd(112.0 * kInv255), _mm256_set1_pd(-93.786 * kInv255),
                            _mm256_set1_pd(-18.214 * kInv255), _mm256_set1_pd(128.0 * kk)}};
  T* out[3] = {Y, Cb, Cr};
  int x = 1;
  for (; x + 8 <= w - 1; x += 8) {
    const __m256d r[2] = {M3Four(R + x), M3Four(R + x + 4)}, g[2] = {M3Four(G + x), M3Four(G + x + 4)},
                  b[2] = {M3Four(B + x), M3Four(B + x + 4)};
    for (int c = 0; c < 3; ++c) {
      __m128i q[2];
      for (int hlf = 0; hlf < 2; ++hlf) {
        __m256d v =
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r[hlf], k[c][0]), _mm256_mul_pd(g[hlf], k[c][1])),
                                        _mm256_mul_pd(b[hlf], k[c][2])),
                          k[c][3]);
        v = _mm256_max_pd(_mm256_min_pd(v, mx), zero);
        q[hlf] = _mm256_cvttpd_epi32(v);
      }
      M3Put8(out[c] + x, q[0], q[1]);
    }
  }
  return x;
}

// 16-bit samples above 15 bits: squared distances reach 2^33, so four pixels per step in double lanes,
// where every value up to the root is an exact integer. Same bounds and return as M3CountsVec.
inline int M3CountsWideVec(const u16* hY, const u16* hB, const u16* hR, const u16* vY, const u16* vB, const u16* vR,
                           u8* hcount, u8* vcount, int w) {
  const __m256d one = _mm256_set1_pd(1.0), tmax = _mm256_set1_pd(65535.0), sign = _mm256_set1_pd(-0.0);
  auto abs = [sign](__m256d v) { return _mm256_andnot_pd(sign, v); };
  auto ok = [&](__m256d dy, __m256d d2, __m256d L, __m256d A2) {
    return _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(abs(dy), L, _CMP_LE_OQ), _mm256_cmp_pd(d2, A2, _CMP_LE_OQ)), one);
  };
  auto put = [](u8* p, __m256d c) {
    const __m128i q = _mm256_cvttpd_epi32(c), w16 = _mm_packs_epi32(q, q);
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(w16, w16));
    std::memcpy(p, &v, 4);
  };
  int x = 2;
  for (; x + 4 <= w - 2; x += 4) {
    const __m256d yh = M3Four(hY + x), yv = M3Four(vY + x);
    const __m256d hb = M3Four(hB + x), hr0 = M3Four(hR + x), vb = M3Four(vB + x), vr = M3Four(vR + x);
    const __m256d vYu = M3Four(vY + x - w), vYd = M3Four(vY + x + w), hYr = M3Four(hY + x + 1),
                  hYl = M3Four(hY + x - 1);
    const __m256d L = _mm256_min_pd(_mm256_max_pd(abs(_mm256_sub_pd(vYu, yv)), abs(_mm256_sub_pd(vYd, yv))),
                                    _mm256_max_pd(abs(_mm256_sub_pd(hYr, yh)), abs(_mm256_sub_pd(hYl, yh))));
    const __m256d vu = M3DistD(M3Four(vB + x - w), M3Four(vR + x - w), vb, vr);
    const __m256d vd = M3DistD(M3Four(vB + x + w), M3Four(vR + x + w), vb, vr);
    const __m256d hr = M3DistD(M3Four(hB + x + 1), M3Four(hR + x + 1), hb, hr0);
    const __m256d hl = M3DistD(M3Four(hB + x - 1), M3Four(hR + x - 1), hb, hr0);
    const __m256d a2 = _mm256_min_pd(_mm256_max_pd(vu, vd), _mm256_max_pd(hr, hl));
    const __m256d A = _mm256_min_pd(_mm256_round_pd(_mm256_sqrt_pd(a2), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), tmax);
    const __m256d A2 = _mm256_mul_pd(A, A);
    const __m256d hs = _mm256_add_pd(
        _mm256_add_pd(
            ok(_mm256_sub_pd(M3Four(hY + x + w), yh), M3DistD(M3Four(hB + x + w), M3Four(hR + x + w), hb, hr0), L, A2),
            ok(_mm256_sub_pd(hYr, yh), hr, L, A2)),
        _mm256_add_pd(ok(_mm256_sub_pd(hYl, yh), hl, L, A2),
                      ok(_mm256_sub_pd(M3Four(hY + x - w), yh),
                         M3DistD(M3Four(hB + x - w), M3Four(hR + x - w), hb, hr0), L, A2)));
    const __m256d vs = _mm256_add_pd(_mm256_add_pd(ok(_mm256_sub_pd(vYd, yv), vd, L, A2),
                                                   ok(_mm256_sub_pd(M3Four(vY + x + 1), yv),
                                                      M3DistD(M3Four(vB + x + 1), M3Four(vR + x + 1), vb, vr), L, A2)),
                                     _mm256_add_pd(ok(_mm256_sub_pd(M3Four(vY + x - 1), yv),
                                                      M3DistD(M3Four(vB + x - 1), M3Four(vR + x - 1), vb, vr), L, A2),
                                                   ok(_mm256_sub_pd(vYu, yv), vu, L, A2)));
    put(hcount + x, _mm256_add_pd(one, hs));
    put(vcount + x, _mm256_add_pd(one, vs));
  }
  return x;
}
