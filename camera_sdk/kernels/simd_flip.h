// Hand-written pixel reversal and quarter-turn tiles for the SSE4.1 and AVX2 paths, on pixels of P bytes
// (1, 3, 4 in byte images; 2, 6, 8 in 16-bit images); included by kernel_impl.h inside its per-path
// namespace when K_SIMD is defined.
//
// No include guard on purpose.

// ---- reversal of 16 pixels ----

// Shuffle masks reversing 16 pixels of P bytes held in P vectors: output vector k is the OR of input
// vector m shuffled by mask [k][m], for the m marked used.
template <int P>
struct ReverseTable {
  alignas(16) signed char m[P][P][16];
  bool used[P][P];
};
template <int P>
constexpr ReverseTable<P> MakeReverse() {
  ReverseTable<P> t{};
  for (int k = 0; k < P; ++k)
    for (int m = 0; m < P; ++m) {
      t.used[k][m] = false;
      for (int j = 0; j < 16; ++j) t.m[k][m][j] = -1;
    }
  for (int k = 0; k < P; ++k)
    for (int j = 0; j < 16; ++j) {
      const int i = 16 * k + j, src = (15 - i / P) * P + i % P;
      t.m[k][src / 16][j] = static_cast<signed char>(src % 16);
      t.used[k][src / 16] = true;
    }
  return t;
}
template <int P>
inline constexpr ReverseTable<P> kReverse = MakeReverse<P>();

// 16 pixels of P bytes (P vectors) loaded from p, reversed, stored to q.
template <int P>
struct Block16 {
  __m128i v[P];
  void Load(const u8* p) {
    for (int i = 0; i < P; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  }
  // The shuffles are unrolled at compile time so that only the used ones are emitted.
  template <int K, int M = 0>
  __m128i Gather() const {
    if constexpr (M == P) {
      return _mm_setzero_si128();
    } else if constexpr (kReverse<P>.used[K][M]) {
      const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse<P>.m[K][M]));
      return _mm_or_si128(Gather<K, M + 1>(), _mm_shuffle_epi8(v[M], mask));
    } else {
      return Gather<K, M + 1>();
    }
  }
  template <int K = 0>
  void StoreReversed(u8* q) const {
    if constexpr (K < P) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * K), Gather<K>());
      StoreReversed<K + 1>(q);
    }
  }
};

// a'[j] = z[w-1-j] and z'[w-1-j] = a[j] for pixels from j = start on, 16 at a time from both ends; a and
// z are the same row for a mirror (then only while the two blocks stay apart) or two rows for a half
// turn. Returns the first j left for the scalar loop.
template <int P>
inline int ReverseSwapVec(u8* a, u8* z, int w, int start, bool same) {
  int j = start;
  for (;; j += 16) {
    const int kb = w - j - 16;  // first pixel of the right-hand block
    if (same ? j + 16 > kb : kb < 0) break;
    u8* pa = a + static_cast<size_t>(j) * P;
    u8* pz = z + static_cast<size_t>(kb) * P;
    Block16<P> left, right;
    left.Load(pa);
    right.Load(pz);
    right.StoreReversed(pa);
    left.StoreReversed(pz);
  }
  return j;
}

// ---- quarter turns ----
//
// A tile of K x K pixels is loaded as K row vectors and transposed by unpack steps of doubling width.
// Pixels of 3 and 6 bytes are widened to lanes of 4 and 8 bytes first (four or two pixels, 12 bytes, per
// row) and narrowed again before the store.

template <int P>
struct TurnTile {
  static constexpr int Q = P == 3 ? 4 : (P == 6 ? 8 : P);  // lane bytes
  static constexpr int K = 16 / Q;                         // pixels per tile side
  static constexpr bool kWiden = P != Q;

  // A widened row is 12 bytes; exact reads 12 bytes only, else 16 (the extra 4 lie inside the buffer).
  static __m128i Load(const u8* p, bool exact) {
    if constexpr (!kWiden) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      __m128i v;
      if (exact) {
        int tail;
        std::memcpy(&tail, p + 8, 4);
        v = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), tail, 2);
      } else {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      }
      return P == 3 ? _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1))
                    : _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1));
    }
  }
  // exact writes 12 bytes only, else 16 (the extra 4 are pixels that a later tile writes).
  static void Store(u8* p, __m128i v, bool exact) {
    if constexpr (!kWiden) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      v = P == 3 ? _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1))
                 : _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
      if (exact) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        const int tail = _mm_extract_epi32(v, 2);
        std::memcpy(p + 8, &tail, 4);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      }
    }
  }

  template <int W>
  static void Unpack(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
    if constexpr (W == 1) {
      lo = _mm_unpacklo_epi8(a, b);
      hi = _mm_unpackhi_epi8(a, b);
    } else if constexpr (W == 2) {
      lo = _mm_unpacklo_epi16(a, b);
      hi = _mm_unpackhi_epi16(a, b);
    } else if constexpr (W == 4) {
      lo = _mm_unpacklo_epi32(a, b);
      hi = _mm_unpackhi_epi32(a, b);
    } else {
      lo = _mm_unpacklo_epi64(a, b);
      hi = _mm_unpackhi_epi64(a, b);
    }
  }
  // Rows (v[i] interleaved with v[i+1]) into v[i/2] and v[i/2 + K/2] at each width; afterwards v[i]
  // holds column BitReverse(i).
  template <int W>
  static void Transpose(__m128i* v) {
    if constexpr (W < 16) {
      __m128i t[K];
      for (int i = 0; i < K / 2; ++i) Unpack<W>(v[2 * i], v[2 * i + 1], t[i], t[i + K / 2]);
      for (int i = 0; i < K; ++i) v[i] = t[i];
      Transpose<2 * W>(v);
    }
  }
  static constexpr int Column(int i) {
    int r = 0;
    for (int b = 1, rb = K / 2; b < K; b <<= 1, rb >>= 1)
      if (i & b) r |= rb;
    return r;
  }

  // Source pixels (x0 .. x0+K-1, y0 .. y0+K-1) to the turned image: 90 degrees puts (x, y) at column y of
  // row w-1-x, 270 degrees at column h-1-y of row x. Rows for 270 are loaded bottom up so each column
  // comes out in the order it is stored. The 4 bytes after a destination run belong to the next pixels of
  // the row, which the caller's order writes later, unless they pass the row's last pixel.
  template <bool CW90>
  static void Turn(const u8* copy, u8* image, size_t ss, size_t ds, int w, int h, int x0, int y0) {
    constexpr std::uintptr_t kAhead = 256;  // bytes: the source rows of a few blocks to the right
    __m128i v[K];
    for (int r = 0; r < K; ++r) {
      const int y = CW90 ? y0 + r : y0 + K - 1 - r;
      const u8* sp = copy + ss * static_cast<size_t>(y) + static_cast<size_t>(x0) * P;
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(sp) + kAhead), _MM_HINT_T0);
      v[r] = Load(sp, y == h - 1);
    }
    Transpose<Q>(v);
    const bool lastRun = CW90 ? (y0 + K) * P + 4 > h * P : y0 == 0;
    for (int i = 0; i < K; ++i) {
      const int x = x0 + Column(i);
      u8* d = CW90 ? image + ds * static_cast<size_t>(w - 1 - x) + static_cast<size_t>(y0) * P
                   : image + ds * static_cast<size_t>(x) + static_cast<size_t>(h - y0 - K) * P;
      Store(d, v[i], lastRun);
    }
  }
};

// Byte pixels in 8 x 8 tiles of 8-byte rows: a 16 x 16 tile of them needs more registers than there are.
struct ByteTurnTile {
  static constexpr int K = 8;
  template <bool CW90>
  static void Turn(const u8* copy, u8* image, size_t ss, size_t ds, int w, int h, int x0, int y0) {
    constexpr std::uintptr_t kAhead = 256;
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
      const u8* sp = copy + ss * static_cast<size_t>(CW90 ? y0 + i : y0 + 7 - i) + x0;
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(sp) + kAhead), _MM_HINT_T0);
      r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sp));
    }
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);  // columns 0-3, 4-7 of rows 0-3
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);  // the same of rows 4-7
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};  // columns 2k and 2k+1
    for (int k = 0; k < 4; ++k)
      for (int half = 0; half < 2; ++half) {
        const int x = x0 + 2 * k + half;
        u8* d = CW90 ? image + ds * static_cast<size_t>(w - 1 - x) + y0
                     : image + ds * static_cast<size_t>(x) + (h - y0 - 8);
        if (half == 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(d), c[k]);
        else _mm_storeh_pi(reinterpret_cast<__m64*>(d), _mm_castsi128_ps(c[k]));
      }
  }
};

// Turns the source columns [0, w - w%K) and rows [0, h - h%K) in blocks of tiles; returns the covered
// width and height (in pixels) for the caller's scalar edges, which run afterwards. Narrow, tall blocks
// keep the pages a block touches few (frames are far larger than the TLB's reach) while every
// destination row of a block is written in one run; measured best of the shapes tried for every pixel
// size. Tile rows go top down for 90 degrees and bottom up for 270, so the destination runs advance.
template <int P, bool CW90>
inline void QuarterTurnVec(const u8* copy, u8* image, size_t ss, size_t ds, int w, int h, int& wv, int& hv) {
  using Tile = typename std::conditional<P == 1, ByteTurnTile, TurnTile<P>>::type;
  constexpr int K = Tile::K, kBlockW = 16, kBlockH = 256;  // pixels, multiples of K
  wv = w - w % K;
  hv = h - h % K;
  const int blocks = (hv + kBlockH - 1) / kBlockH;
  for (int n = 0; n < blocks; ++n) {
    const int by = (CW90 ? n : blocks - 1 - n) * kBlockH;
    const int ey = by + kBlockH < hv ? by + kBlockH : hv;
    for (int bx = 0; bx < wv; bx += kBlockW) {
      const int ex = bx + kBlockW < wv ? bx + kBlockW : wv;
      for (int t = 0; t < (ey - by) / K; ++t) {
        const int y0 = CW90 ? by + t * K : ey - K - t * K;
        for (int x0 = bx; x0 < ex; x0 += K) Tile::template Turn<CW90>(copy, image, ss, ds, w, h, x0, y0);
      }
    }
  }
}
