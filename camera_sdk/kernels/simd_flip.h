// Hand-written pixel reversal of byte images (1 and 3 samples) for the SSE4.1 and AVX2 paths; included by
// kernel_impl.h inside its per-path namespace when K_SIMD is defined.
//
// No include guard on purpose.

// Shuffle masks reversing 16 three-byte pixels held in three vectors: [output vector][input vector][byte].
struct Reverse3 {
  alignas(16) signed char m[3][3][16];
};
constexpr Reverse3 MakeReverse3() {
  Reverse3 t{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 16; ++j) {
      const int i = 16 * k + j, src = (15 - i / 3) * 3 + i % 3;
      for (int m = 0; m < 3; ++m) t.m[k][m][j] = static_cast<signed char>(src / 16 == m ? src % 16 : -1);
    }
  return t;
}
inline constexpr Reverse3 kReverse3 = MakeReverse3();

// 16 pixels of B bytes (B vectors) loaded from p, reversed, stored to q.
template <int B>
struct Block16 {
  __m128i v[B];
  void Load(const u8* p) {
    for (int i = 0; i < B; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  }
  void StoreReversed(u8* q) const {
    if constexpr (B == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                       _mm_shuffle_epi8(v[0], _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)));
    } else {
      for (int k = 0; k < 3; ++k) {
        __m128i r = _mm_setzero_si128();
        for (int m = 0; m < 3; ++m)
          r = _mm_or_si128(r, _mm_shuffle_epi8(v[m], _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse3.m[k][m]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * k), r);
      }
    }
  }
};

// a'[j] = z[w-1-j] and z'[w-1-j] = a[j] for pixels from j = start on, 16 at a time from both ends; a and
// z are the same row for a mirror (then only while the two blocks stay apart) or two rows for a half
// turn. Returns the first j left for the scalar loop.
template <int B>
inline int ReverseSwapVec(u8* a, u8* z, int w, int start, bool same) {
  int j = start;
  for (;; j += 16) {
    const int kb = w - j - 16;  // first pixel of the right-hand block
    if (same ? j + 16 > kb : kb < 0) break;
    u8* pa = a + static_cast<size_t>(j) * B;
    u8* pz = z + static_cast<size_t>(kb) * B;
    Block16<B> left, right;
    left.Load(pa);
    right.Load(pz);
    right.StoreReversed(pa);
    left.StoreReversed(pz);
  }
  return j;
}
