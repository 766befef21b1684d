// Hand-written vector rows of the bilinear demosaic for the SSE4.1 and AVX2 paths; included by
// kernel_impl.h inside its per-path namespace when K_SIMD is defined (1 = SSE4.1, 2 = AVX2).
//
// Floor means are formed in the sample width without widening: (a + b) >> 1 is the rounding-up mean less
// the low bit of a ^ b, and the four-sample mean follows from the two pair means and their low bits, so
// the results equal the portable integer arithmetic bit for bit.
//
// No include guard on purpose.

// Shuffle masks that interleave three planes of E-byte samples into pixels: [output block][plane][byte].
template <int E>
struct Interleave3 {
  alignas(16) signed char m[3][3][16];
};
template <int E>
constexpr Interleave3<E> MakeInterleave3() {
  Interleave3<E> t{};
  for (int blk = 0; blk < 3; ++blk)
    for (int j = 0; j < 16; ++j) {
      const int i = blk * 16 + j, e = i / E, b = i % E;
      for (int p = 0; p < 3; ++p) t.m[blk][p][j] = static_cast<signed char>(e % 3 == p ? (e / 3) * E + b : -1);
    }
  return t;
}
template <int E>
inline constexpr Interleave3<E> kInterleave3 = MakeInterleave3<E>();

// Writes 16 / E pixels of three samples (48 bytes) from three planes.
template <class T>
inline void Store3(T* o, __m128i p0, __m128i p1, __m128i p2) {
  constexpr int E = sizeof(T);
  const auto& M = kInterleave3<E>.m;
  for (int blk = 0; blk < 3; ++blk) {
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(M[blk][0]))),
                                  _mm_shuffle_epi8(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(M[blk][1])))),
                     _mm_shuffle_epi8(p2, _mm_load_si128(reinterpret_cast<const __m128i*>(M[blk][2]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<u8*>(o) + 16 * blk), v);
  }
}

// Writes 16 / E pixels of four samples, the fourth kept as it was (64 bytes read and written back).
template <class T>
inline void Store4(T* o, __m128i p0, __m128i p1, __m128i p2) {
  u8* ob = reinterpret_cast<u8*>(o);
  __m128i q[4];
  if constexpr (sizeof(T) == 1) {
    const __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
    const __m128i lo2 = _mm_unpacklo_epi8(p2, _mm_setzero_si128()), hi2 = _mm_unpackhi_epi8(p2, _mm_setzero_si128());
    q[0] = _mm_unpacklo_epi16(lo01, lo2);
    q[1] = _mm_unpackhi_epi16(lo01, lo2);
    q[2] = _mm_unpacklo_epi16(hi01, hi2);
    q[3] = _mm_unpackhi_epi16(hi01, hi2);
  } else {
    const __m128i lo01 = _mm_unpacklo_epi16(p0, p1), hi01 = _mm_unpackhi_epi16(p0, p1);
    const __m128i lo2 = _mm_unpacklo_epi16(p2, _mm_setzero_si128()), hi2 = _mm_unpackhi_epi16(p2, _mm_setzero_si128());
    q[0] = _mm_unpacklo_epi32(lo01, lo2);
    q[1] = _mm_unpackhi_epi32(lo01, lo2);
    q[2] = _mm_unpacklo_epi32(hi01, hi2);
    q[3] = _mm_unpackhi_epi32(hi01, hi2);
  }
  // the fourth sample of each pixel
  const __m128i keep = sizeof(T) == 1 ? _mm_set1_epi32(static_cast<int>(0xFF000000u))
                                      : _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
  for (int k = 0; k < 4; ++k) {
    __m128i* a = reinterpret_cast<__m128i*>(ob + 16 * k);
    _mm_storeu_si128(a, _mm_blendv_epi8(q[k], _mm_loadu_si128(a), keep));
  }
}

#if K_SIMD >= 2
using VecI = __m256i;
constexpr int kVecBytes = 32;
inline VecI VLoad(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void VStoreU(void* p, VecI v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline VecI VAnd(VecI a, VecI b) { return _mm256_and_si256(a, b); }
inline VecI VAndNot(VecI a, VecI b) { return _mm256_andnot_si256(a, b); }
inline VecI VXor(VecI a, VecI b) { return _mm256_xor_si256(a, b); }
inline VecI VBlend(VecI a, VecI b, VecI m) { return _mm256_blendv_epi8(a, b, m); }
template <class T>
inline VecI VSet1(int v) {
  return sizeof(T) == 1 ? _mm256_set1_epi8(static_cast<char>(v)) : _mm256_set1_epi16(static_cast<short>(v));
}
template <class T>
inline VecI VAvgUp(VecI a, VecI b) {
  return sizeof(T) == 1 ? _mm256_avg_epu8(a, b) : _mm256_avg_epu16(a, b);
}
template <class T>
inline VecI VSub(VecI a, VecI b) {
  return sizeof(T) == 1 ? _mm256_sub_epi8(a, b) : _mm256_sub_epi16(a, b);
}
// Lanes of odd sample index set.
template <class T>
inline VecI VOddLanes() {
  return sizeof(T) == 1 ? _mm256_set1_epi16(static_cast<short>(0xFF00))
                        : _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
}
template <class T, int SPP>
inline void VStore(T* o, VecI p0, VecI p1, VecI p2) {
  constexpr int half = 16 / sizeof(T);  // pixels per 128-bit half
  const __m128i a0 = _mm256_castsi256_si128(p0), a1 = _mm256_castsi256_si128(p1), a2 = _mm256_castsi256_si128(p2);
  const __m128i b0 = _mm256_extracti128_si256(p0, 1), b1 = _mm256_extracti128_si256(p1, 1),
                b2 = _mm256_extracti128_si256(p2, 1);
  if constexpr (SPP == 3) {
    Store3(o, a0, a1, a2);
    Store3(o + 3 * half, b0, b1, b2);
  } else {
    Store4(o, a0, a1, a2);
    Store4(o + 4 * half, b0, b1, b2);
  }
}
#else
using VecI = __m128i;
constexpr int kVecBytes = 16;
inline VecI VLoad(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void VStoreU(void* p, VecI v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline VecI VAnd(VecI a, VecI b) { return _mm_and_si128(a, b); }
inline VecI VAndNot(VecI a, VecI b) { return _mm_andnot_si128(a, b); }
inline VecI VXor(VecI a, VecI b) { return _mm_xor_si128(a, b); }
inline VecI VBlend(VecI a, VecI b, VecI m) { return _mm_blendv_epi8(a, b, m); }
template <class T>
inline VecI VSet1(int v) {
  return sizeof(T) == 1 ? _mm_set1_epi8(static_cast<char>(v)) : _mm_set1_epi16(static_cast<short>(v));
}
template <class T>
inline VecI VAvgUp(VecI a, VecI b) {
  return sizeof(T) == 1 ? _mm_avg_epu8(a, b) : _mm_avg_epu16(a, b);
}
template <class T>
inline VecI VSub(VecI a, VecI b) {
  return sizeof(T) == 1 ? _mm_sub_epi8(a, b) : _mm_sub_epi16(a, b);
}
template <class T>
inline VecI VOddLanes() {
  return sizeof(T) == 1 ? _mm_set1_epi16(static_cast<short>(0xFF00)) : _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
}
template <class T, int SPP>
inline void VStore(T* o, VecI p0, VecI p1, VecI p2) {
  if constexpr (SPP == 3) Store3(o, p0, p1, p2);
  else Store4(o, p0, p1, p2);
}
#endif

// Floor mean of two samples, and the low bit of their sum.
template <class T>
struct Mean2 {
  VecI m, low;
};
template <class T>
inline Mean2<T> FloorMean(VecI a, VecI b, VecI one) {
  const VecI low = VAnd(VXor(a, b), one);
  return {VSub<T>(VAvgUp<T>(a, b), low), low};
}
// Floor mean of four samples from two pair means.
template <class T>
inline VecI FloorMean4(const Mean2<T>& p, const Mean2<T>& q, VecI one) {
  // floor((2X + L) / 4) = floor((X + (L == 2)) / 2) with X = p.m + q.m and L = p.low + q.low
  const VecI carry = VAnd(p.low, q.low);
  return VSub<T>(VAvgUp<T>(p.m, q.m), VAndNot(carry, VAnd(VXor(p.m, q.m), one)));
}

// Interior pixels from x = 2 in whole vectors while the vector stays left of column w - 2; returns the
// first column left for the scalar row. GE and O0 as in M0Row.
template <class T, int SPP, bool GE, bool O0>
int M0RowVec(const T* __restrict u, const T* __restrict c, const T* __restrict d, T* __restrict o, int w, size_t ps) {
  constexpr int N = kVecBytes / static_cast<int>(sizeof(T));
  const VecI one = VSet1<T>(1);
  // Green sits on odd lanes when green is on odd columns (vectors start at even columns).
  const VecI rbLanes = GE ? VOddLanes<T>() : VXor(VOddLanes<T>(), VSet1<T>(-1));
  int x = 2;
  for (; x + N <= w - 2; x += N) {
    const VecI cc = VLoad(c + x), cl = VLoad(c + x - 1), cr = VLoad(c + x + 1);
    const VecI uc = VLoad(u + x), ul = VLoad(u + x - 1), ur = VLoad(u + x + 1);
    const VecI dc = VLoad(d + x), dl = VLoad(d + x - 1), dr = VLoad(d + x + 1);
    const Mean2<T> hor = FloorMean<T>(cl, cr, one);
    const Mean2<T> ver = FloorMean<T>(uc, dc, one);
    const Mean2<T> up = FloorMean<T>(ul, ur, one);
    const Mean2<T> dn = FloorMean<T>(dl, dr, one);
    const VecI gGreen = FloorMean<T>(cc, ul, one).m;
    // own-row colour, green, other colour: green sites first, then red-or-blue sites
    const VecI own = VBlend(hor.m, cc, rbLanes);
    const VecI grn = VBlend(gGreen, FloorMean4<T>(ver, hor, one), rbLanes);
    const VecI oth = VBlend(ver.m, FloorMean4<T>(up, dn, one), rbLanes);
    if constexpr (SPP == 0) {
      // planes: channel k at o + k * ps
      const VecI c0 = O0 ? own : oth, c2 = O0 ? oth : own;
      VStoreU(o + x, c0);
      VStoreU(o + ps + x, grn);
      VStoreU(o + 2 * ps + x, c2);
    } else {
      T* p = o + static_cast<size_t>(x) * SPP;
      if constexpr (O0) VStore<T, SPP>(p, own, grn, oth);
      else VStore<T, SPP>(p, oth, grn, own);
    }
  }
  return x;
}
