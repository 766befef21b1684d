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
