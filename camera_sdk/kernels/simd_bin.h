// Hand-written 2x2 binning of 8- and 16-bit samples for the SSE4.1 and AVX2 paths; included by
// kernel_impl.h inside its per-path namespace when K_SIMD is defined. Sums in lanes wide enough to be
// exact.
//
// No include guard on purpose.

// Output samples [0, return) of one output row from input rows a and b (in place: every vector is read
// before the output below it is stored, left to right). Bayer keeps the colour sites: columns 4k, 4k+2
// make output 2k and 4k+1, 4k+3 output 2k+1.
template <bool AVG>
inline unsigned Bin2RowVec(const u8* a, const u8* b, u8* out, unsigned wo, int mx, bool bayer) {
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i order = bayer ? _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15)
                              : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i cap = _mm_set1_epi16(static_cast<short>(mx));
  unsigned x = 0;
  for (; x + 16 <= wo; x += 16) {
    __m128i s[2];
    for (int k = 0; k < 2; ++k) {
      const __m128i ra = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16 * k)), order);
      const __m128i rb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16 * k)), order);
      s[k] = _mm_add_epi16(_mm_maddubs_epi16(ra, ones), _mm_maddubs_epi16(rb, ones));
      s[k] = AVG ? _mm_srli_epi16(s[k], 2) : _mm_min_epu16(s[k], cap);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(s[0], s[1]));
  }
  return x;
}

// The same for 16-bit samples, summed in 32-bit lanes.
template <bool AVG>
inline unsigned Bin2RowVec(const u16* a, const u16* b, u16* out, unsigned wo, int mx, bool bayer) {
  const __m128i order = bayer ? _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15)
                              : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i low = _mm_set1_epi32(0xFFFF), cap = _mm_set1_epi32(mx);
  auto pairs = [&](const u16* p) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
    return _mm_add_epi32(_mm_and_si128(v, low), _mm_srli_epi32(v, 16));
  };
  unsigned x = 0;
  for (; x + 8 <= wo; x += 8) {
    __m128i s[2];
    for (int k = 0; k < 2; ++k) {
      s[k] = _mm_add_epi32(pairs(a + 2 * x + 8 * k), pairs(b + 2 * x + 8 * k));
      s[k] = AVG ? _mm_srli_epi32(s[k], 2) : _mm_min_epu32(s[k], cap);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(s[0], s[1]));
  }
  return x;
}

// ---- factors 3 to 8 ----
//
// The frame is binned in chunks of output columns: the F source rows of a chunk are first summed into
// one accumulator row (lanes of A: 16 bits for byte samples, 32 for 16-bit samples), then each output
// takes the F accumulator entries of its block. That horizontal step is a window sum over the
// accumulator (F entries, one or two apart) followed by a gather of the window sums that start a
// block, one shuffle per vector of window sums.

// Shuffle masks gathering L outputs (lanes of E bytes) from F vectors of window sums. Output x of the
// group starts at accumulator entry F*x (plain) or 2F*(x/2) + x%2 (Bayer), always inside the first
// F*L entries.
template <int F, bool BAYER, int E>
struct BinGatherTable {
  static constexpr int L = 16 / E;
  alignas(16) signed char m[F][16];
  bool used[F];
};
template <int F, bool BAYER, int E>
constexpr BinGatherTable<F, BAYER, E> MakeBinGather() {
  BinGatherTable<F, BAYER, E> t{};
  constexpr int L = 16 / E;
  for (int k = 0; k < F; ++k) {
    t.used[k] = false;
    for (int j = 0; j < 16; ++j) t.m[k][j] = -1;
  }
  for (int x = 0; x < L; ++x) {
    const int idx = BAYER ? 2 * F * (x / 2) + x % 2 : F * x;
    const int k = idx / L, lane = idx % L;
    t.used[k] = true;
    for (int b = 0; b < E; ++b) t.m[k][x * E + b] = static_cast<signed char>(lane * E + b);
  }
  return t;
}
template <int F, bool BAYER, int E>
inline constexpr BinGatherTable<F, BAYER, E> kBinGather = MakeBinGather<F, BAYER, E>();

template <class A>
inline __m128i AddLanes(__m128i a, __m128i b) {
  if constexpr (sizeof(A) == 2) return _mm_add_epi16(a, b);
  else return _mm_add_epi32(a, b);
}

// The block sums of L consecutive outputs whose first block starts at acc: the window sums of the
// vectors k from K on that hold a block start, gathered (unrolled at compile time).
template <int F, bool BAYER, class A, int K = 0>
inline __m128i BinBlockSums(const A* acc) {
  constexpr int L = 16 / static_cast<int>(sizeof(A)), step = BAYER ? 2 : 1;
  constexpr auto& t = kBinGather<F, BAYER, static_cast<int>(sizeof(A))>;
  if constexpr (K == F) {
    return _mm_setzero_si128();
  } else if constexpr (!t.used[K]) {
    return BinBlockSums<F, BAYER, A, K + 1>(acc);
  } else {
    const A* p = acc + K * L;
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (int u = 1; u < F; ++u) s = AddLanes<A>(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + u * step)));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(t.m[K]));
    return _mm_or_si128(BinBlockSums<F, BAYER, A, K + 1>(acc), _mm_shuffle_epi8(s, mask));
  }
}

// floor(s / D) for every lane, exact for the sums binning makes (at most 64 samples of the lane's
// sample width): a shift for powers of two, else a multiply by a rounded-up reciprocal, whose error
// e = m*D - 2^k stays below 2^k / (largest sum).
constexpr bool IsPow2(int d) { return (d & (d - 1)) == 0; }
constexpr int Log2(int d) {
  int n = 0;
  while ((1 << n) < d) ++n;
  return n;
}
struct Reciprocal16 {
  int m, shift;
};
constexpr Reciprocal16 MakeReciprocal16(int d, long long largest) {
  for (int sh = 15; sh >= 0; --sh) {
    const long long k = 1LL << (16 + sh), m = (k + d - 1) / d;
    if (m < 65536 && (m * d - k) * largest < k) return {static_cast<int>(m), sh};
  }
  return {0, -1};
}

template <int D, class A>
inline __m128i DivideLanes(__m128i v) {
  if constexpr (IsPow2(D)) {
    return sizeof(A) == 2 ? _mm_srli_epi16(v, Log2(D)) : _mm_srli_epi32(v, Log2(D));
  } else if constexpr (sizeof(A) == 2) {
    constexpr Reciprocal16 r = MakeReciprocal16(D, 255LL * D);
    static_assert(r.shift >= 0, "no 16-bit reciprocal");
    return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(r.m))), r.shift);
  } else {
    constexpr long long k = 1LL << 32, m = (k + D - 1) / D;
    static_assert(m < k && (m * D - k) * (65535LL * D) < k, "no 32-bit reciprocal");
    const __m128i mv = _mm_set1_epi32(static_cast<int>(static_cast<unsigned>(m)));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, mv), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), mv);
    return _mm_blend_epi16(even, odd, 0xCC);
  }
}

// Samples widened to accumulator lanes: the low and high halves of one load.
inline void Widen(const u8*, __m128i s, __m128i& lo, __m128i& hi) {
  lo = _mm_unpacklo_epi8(s, _mm_setzero_si128());
  hi = _mm_unpackhi_epi8(s, _mm_setzero_si128());
}
inline void Widen(const u16*, __m128i s, __m128i& lo, __m128i& hi) {
  lo = _mm_unpacklo_epi16(s, _mm_setzero_si128());
  hi = _mm_unpackhi_epi16(s, _mm_setzero_si128());
}
#if K_SIMD >= 2
inline void Widen(const u8*, __m256i s, __m256i& lo, __m256i& hi) {
  lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(s));
  hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1));
}
inline void Widen(const u16*, __m256i s, __m256i& lo, __m256i& hi) {
  lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s));
  hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1));
}
template <class A>
inline __m256i AddLanes(__m256i a, __m256i b) {
  if constexpr (sizeof(A) == 2) return _mm256_add_epi16(a, b);
  else return _mm256_add_epi32(a, b);
}
#endif

// Sums F source rows over [col, col + span) into acc; returns the first entry left to the caller.
template <int F, class T, class A>
inline unsigned BinColumnsVec(const T* const* rows, unsigned col, unsigned span, A* acc) {
  constexpr unsigned n = 16 / sizeof(T);  // samples in 16 bytes
  unsigned j = 0;
#if K_SIMD >= 2
  for (; j + 2 * n <= span; j += 2 * n) {
    __m256i lo = _mm256_setzero_si256(), hi = lo, a, b;
    for (int v = 0; v < F; ++v) {
      Widen(rows[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[v] + col + j)), a, b);
      lo = AddLanes<A>(lo, a);
      hi = AddLanes<A>(hi, b);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + j), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + j + n), hi);
  }
#endif
  for (; j + n <= span; j += n) {
    __m128i lo = _mm_setzero_si128(), hi = lo, a, b;
    for (int v = 0; v < F; ++v) {
      Widen(rows[v], _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[v] + col + j)), a, b);
      lo = AddLanes<A>(lo, a);
      hi = AddLanes<A>(hi, b);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + j + n / 2), hi);
  }
  return j;
}

// Outputs [0, return) of a chunk of cw outputs from its accumulator row. The accumulator must be readable
// 2F entries past the chunk's span (window sums of lanes that no output uses).
template <int F, bool AVG, bool BAYER, class T, class A>
inline unsigned BinOutputsVec(const A* acc, T* res, unsigned cw, int mx) {
  constexpr unsigned L = 16 / sizeof(A);  // outputs per vector of sums; two vectors per store
  unsigned x = 0;
  for (; x + 2 * L <= cw; x += 2 * L) {
    __m128i s[2];
    for (unsigned k = 0; k < 2; ++k) {
      s[k] = BinBlockSums<F, BAYER>(acc + F * (x + k * L));
      if constexpr (AVG) s[k] = DivideLanes<F * F, A>(s[k]);
      else if constexpr (sizeof(A) == 2) s[k] = _mm_min_epu16(s[k], _mm_set1_epi16(static_cast<short>(mx)));
      else s[k] = _mm_min_epu32(s[k], _mm_set1_epi32(mx));
    }
    const __m128i packed = sizeof(T) == 1 ? _mm_packus_epi16(s[0], s[1]) : _mm_packus_epi32(s[0], s[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(res + x), packed);
  }
  return x;
}
