// Colour-matrix rows and the fused colour pass compiled for 256-bit vectors (this file gets -mavx2 on
// x86-64).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_fused.h"

#if defined(__AVX2__)
#include <immintrin.h>
#define PL_ROWS_NAMESPACE avx2_rows
#include "camera_sdk/pipeline/pl_color_rows.h"
#endif

namespace zorvik::avx2 {

bool LutBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables, int period);

#if defined(__AVX2__)
namespace {

// pshufb masks between three planes of E-byte samples and 48 bytes of pixels: [block][plane][byte].
template <int E>
struct Masks3 {
  alignas(16) signed char split[3][3][16];  // block of pixels -> plane
  alignas(16) signed char join[3][3][16];   // plane -> block of pixels
};
template <int E>
constexpr Masks3<E> MakeMasks3() {
  Masks3<E> t{};
  for (int blk = 0; blk < 3; ++blk)
    for (int p = 0; p < 3; ++p)
      for (int j = 0; j < 16; ++j) {
        const int from = (j / E * 3 + p) * E + j % E;  // byte j of plane p comes from byte `from` of the pixels
        t.split[blk][p][j] = static_cast<signed char>(from / 16 == blk ? from % 16 : -1);
        const int i = blk * 16 + j, e = i / E, b = i % E;  // byte j of block blk is byte b of sample e
        t.join[blk][p][j] = static_cast<signed char>(e % 3 == p ? (e / 3) * E + b : -1);
      }
  return t;
}
template <int E>
inline constexpr Masks3<E> kMasks3 = MakeMasks3<E>();

inline __m128i M(const signed char* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// 16 / E pixels of three samples (48 bytes) into three planes, and back.
template <int E>
inline void Split3(const void* src, __m128i p[3]) {
  const auto* b = static_cast<const std::uint8_t*>(src);
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
  const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32));
  const auto& m = kMasks3<E>.split;
  for (int k = 0; k < 3; ++k)
    p[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, M(m[0][k])), _mm_shuffle_epi8(a1, M(m[1][k]))),
                        _mm_shuffle_epi8(a2, M(m[2][k])));
}
template <int E>
inline void Join3(void* dst, const __m128i p[3]) {
  auto* b = static_cast<std::uint8_t*>(dst);
  const auto& m = kMasks3<E>.join;
  for (int blk = 0; blk < 3; ++blk) {
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p[0], M(m[blk][0])), _mm_shuffle_epi8(p[1], M(m[blk][1]))),
                     _mm_shuffle_epi8(p[2], M(m[blk][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 16 * blk), v);
  }
}

#define PL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 256-entry byte table (four vectors) at 64 byte indices.
PL_VBMI inline __m512i Lut256(__m512i idx, const __m512i t[4]) {
  const __m512i lo = _mm512_permutex2var_epi8(t[0], idx, t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t[2], idx, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// out[i] = tables[i % period][in[i]] for period 1, 2 or 3; in and out may be the same bytes.
PL_VBMI void LutBytesVbmi(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables,
                          int period) {
  __m512i t[3][4];
  for (int p = 0; p < period; ++p)
    for (int q = 0; q < 4; ++q) t[p][q] = _mm512_loadu_si512(tables[p] + 64 * q);
  // m[k][p]: the bytes of a vector k (mod period) after the start that take table p
  __mmask64 m[3][3] = {};
  for (int k = 0; k < period; ++k)
    for (int j = 0; j < 64; ++j) m[k][(64 * k + j) % period] |= __mmask64{1} << j;
  int k = 0;
  for (std::size_t i = 0; i < n; i += 64) {
    const std::size_t left = n - i;
    const __mmask64 lm = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(lm, in + i);
    __m512i r = Lut256(v, t[0]);
    for (int p = 1; p < period; ++p) r = _mm512_mask_blend_epi8(m[k][p], r, Lut256(v, t[p]));
    _mm512_mask_storeu_epi8(out + i, lm, r);
    if (++k == period) k = 0;
  }
}

#define PL_BW __attribute__((target("avx512f,avx512bw")))

// The same as LutBytesVbmi without byte permutes: a table is sixteen pieces of sixteen entries, each
// a byte shuffle by the low half of the sample, taken where the high half names the piece.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// as below: the broadcasts' pass-through vectors
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// 64 samples of which those in m[p] take table t[p] (P tables of sixteen pieces).
template <int P>
PL_BW inline __m512i LutStepBw(__m512i v, const __m512i (*t)[16], const __mmask64* m) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i lo = _mm512_and_si512(v, nibble), hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
  __m512i r = _mm512_setzero_si512();
#pragma GCC unroll 16
  for (int q = 0; q < 16; ++q) {
    const __mmask64 e = _mm512_cmpeq_epi8_mask(hi, _mm512_set1_epi8(static_cast<char>(q)));
    if constexpr (P == 1) {
      r = _mm512_mask_shuffle_epi8(r, e, t[0][q], lo);
    } else {
#pragma GCC unroll 3
      for (int p = 0; p < P; ++p) r = _mm512_mask_shuffle_epi8(r, e & m[p], t[p][q], lo);
    }
  }
  return r;
}

// One table on 64 samples by word permutes, cheaper than sixteen shuffles: the table is 128 words
// (entries 2k and 2k + 1 in word k), sample v takes word v / 2 from the half that bit 7 names, then
// its low or high byte as v is even or odd. The samples go to words and back within each 128-bit lane.
// 32 samples held in words.
PL_BW inline __m512i LutWordsHalfBw(__m512i s, const __m512i t[4]) {
  const __m512i w = _mm512_srli_epi16(s, 1);
  const __m512i e = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(s, _mm512_set1_epi16(0x80)),
                                            _mm512_permutex2var_epi16(t[0], w, t[1]),
                                            _mm512_permutex2var_epi16(t[2], w, t[3]));
  return _mm512_mask_mov_epi16(_mm512_and_si512(e, _mm512_set1_epi16(0xFF)),
                               _mm512_test_epi16_mask(s, _mm512_set1_epi16(1)), _mm512_srli_epi16(e, 8));
}
PL_BW inline __m512i LutWordsBw(__m512i v, const __m512i t[4]) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi16(LutWordsHalfBw(_mm512_unpacklo_epi8(v, zero), t),
                             LutWordsHalfBw(_mm512_unpackhi_epi8(v, zero), t));
}

template <int P>
PL_BW void LutBytesBwP(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables) {
  if constexpr (P == 1) {
    __m512i t[4];
    for (int q = 0; q < 4; ++q) t[q] = _mm512_loadu_si512(tables[0] + 64 * q);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(out + i, LutWordsBw(_mm512_loadu_si512(in + i), t));
    if (i < n) {
      const __mmask64 lm = (__mmask64{1} << (n - i)) - 1;
      _mm512_mask_storeu_epi8(out + i, lm, LutWordsBw(_mm512_maskz_loadu_epi8(lm, in + i), t));
    }
    return;
  }
  __m512i t[P][16];
  for (int p = 0; p < P; ++p)
    for (int q = 0; q < 16; ++q)
      t[p][q] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables[p] + 16 * q)));
  // m[k][p]: as in LutBytesVbmi
  __mmask64 m[P][P] = {};
  for (int k = 0; k < P; ++k)
    for (int j = 0; j < 64; ++j) m[k][(64 * k + j) % P] |= __mmask64{1} << j;
  std::size_t i = 0;
  int k = 0;
  for (; i + 64 <= n; i += 64) {
    _mm512_storeu_si512(out + i, LutStepBw<P>(_mm512_loadu_si512(in + i), t, m[k]));
    if (++k == P) k = 0;
  }
  if (i < n) {
    const __mmask64 lm = (__mmask64{1} << (n - i)) - 1;
    _mm512_mask_storeu_epi8(out + i, lm, LutStepBw<P>(_mm512_maskz_loadu_epi8(lm, in + i), t, m[k]));
  }
}

PL_BW void LutBytesBw(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables,
                      int period) {
  if (period == 1) LutBytesBwP<1>(in, out, n, tables);
  else if (period == 2) LutBytesBwP<2>(in, out, n, tables);
  else LutBytesBwP<3>(in, out, n, tables);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// vpermt2b indices putting 32 pixels of three samples together from A (positions 0 and 1: the 16-bit
// pack of both, eight pixels of each per 128-bit lane) and C (position 2, packed with itself).
struct Join32 {
  alignas(64) std::uint8_t idx[2][64];
};
constexpr Join32 MakeJoin32() {
  Join32 t{};
  for (int j = 0; j < 96; ++j) {
    const int i = j / 3, pos = j % 3, at = 16 * (i / 8) + i % 8;
    t.idx[j / 64][j % 64] = static_cast<std::uint8_t>(pos == 0 ? at : pos == 1 ? at + 8 : 64 + at);
  }
  return t;
}
inline constexpr Join32 kJoin32 = MakeJoin32();

// The 8-bit pass on three planes, 32 pixels a step in 512-bit vectors: the matrix (the identity
// without one: the same samples), the saturating packs that clamp to [0, 255], the tables as byte
// permutes, and the pixels put together by two byte permutes into the output. False when a
// coefficient does not fit in 16 bits.
// (GCC 12 takes the undefined pass-through vectors of its 512-bit intrinsics for uninitialised values.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The matrix of the 8-bit pass on three planes in 512-bit vectors: coefficients by output position
// (the identity without a matrix: the same samples); false when one does not fit in 16 bits.
// `lookup`: a table follows the matrix; `one`: the three channels share it.
struct Matrix32 {
  __m512i kRG[3], kB[3];
  int rp = 0, bp = 2;
  bool lookup = false, one = false;
};
PL_BW inline bool MakeMatrix32(const PLColorPass<std::uint8_t, std::uint8_t>& f, Matrix32& m) {
  m.lookup = f.kind == PLColorPass<std::uint8_t, std::uint8_t>::kTable;
  m.one = f.lut[0] == f.lut[1] && f.lut[1] == f.lut[2];
  std::int32_t k[9];
  for (int i = 0; i < 9; ++i) {
    k[i] = f.matrix ? static_cast<std::int32_t>(f.coef[i]) : (i % 4 == 0 ? 16384 : 0);
    if (k[i] < -32768 || k[i] > 32767) return false;
  }
  m.rp = f.bgr ? 2 : 0;
  m.bp = f.bgr ? 0 : 2;
  for (int q = 0; q < 3; ++q) {
    const int c = q == 1 ? 1 : (q == 0) == f.bgr ? 2 : 0;  // the matrix row of position q
    const std::int32_t* r = k + 3 * c;
    m.kRG[q] = _mm512_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(r[1]) << 16) | (r[0] & 0xFFFF)));
    m.kB[q] = _mm512_set1_epi32(r[2] & 0xFFFF);
  }
  return true;
}
// 32 pixels at x of a row of planes, clamped to [0, 255] by the saturating packs: A holds positions 0
// and 1 (eight pixels of each per 128-bit lane), C position 2 (packed with itself).
PL_BW inline void Matrix32Step(const Matrix32& m, const std::uint8_t* row, std::size_t ps, int x, __m512i& A,
                               __m512i& C) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i v[3];
  for (int q = 0; q < 3; ++q)
    v[q] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + q * ps + x)));
  const __m512i R = v[m.rp], G = v[1], B = v[m.bp];
  const __m512i rgLo = _mm512_unpacklo_epi16(R, G), rgHi = _mm512_unpackhi_epi16(R, G);
  const __m512i bLo = _mm512_unpacklo_epi16(B, zero), bHi = _mm512_unpackhi_epi16(B, zero);
  __m512i o[3];
  for (int q = 0; q < 3; ++q) {
    const __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(rgLo, m.kRG[q]), _mm512_madd_epi16(bLo, m.kB[q]));
    const __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(rgHi, m.kRG[q]), _mm512_madd_epi16(bHi, m.kB[q]));
    o[q] = _mm512_packs_epi32(_mm512_srai_epi32(lo, 14), _mm512_srai_epi32(hi, 14));
  }
  A = _mm512_packus_epi16(o[0], o[1]);
  C = _mm512_packus_epi16(o[2], o[2]);
}
// The 96 bytes of 32 pixels (p0 whole, the first 32 bytes of p1) at x of an output row of width pixels.
PL_BW inline void Store32(std::uint8_t* d, int x, int width, __m512i p0, __m512i p1) {
  const int n = std::min(32, width - x), bytes = 3 * n;
  std::uint8_t* dst = d + 3 * static_cast<std::size_t>(x);
  if (n == 32) {
    _mm512_storeu_si512(dst, p0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), _mm512_castsi512_si256(p1));
  } else {
    const auto mask = [](int b) { return b >= 64 ? ~__mmask64{0} : b <= 0 ? __mmask64{0} : (__mmask64{1} << b) - 1; };
    _mm512_mask_storeu_epi8(dst, mask(bytes), p0);
    _mm512_mask_storeu_epi8(dst + 64, mask(bytes - 64), p1);
  }
}

PL_VBMI bool Planes8Vbmi(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* planes, std::size_t ps,
                         std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  Matrix32 mx;
  if (!MakeMatrix32(f, mx)) return false;
  const bool lookup = mx.lookup, one = mx.one;
  __m512i t[3][4];
  for (int q = 0; q < 3; ++q)
    for (int j = 0; j < 4; ++j) t[q][j] = _mm512_loadu_si512(f.lut[q] + 64 * j);
  const __mmask64 second = 0xFF00FF00FF00FF00ull;  // the position-1 bytes of A
  const __m512i j0 = _mm512_load_si512(kJoin32.idx[0]), j1 = _mm512_load_si512(kJoin32.idx[1]);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = planes + 3 * ps * y;
    std::uint8_t* d = out + outPitch * y;
    // Rows of the planes hold ps samples (a multiple of 32): a last step reads past the width into
    // them and writes only the width.
    for (int x = 0; x < width; x += 32) {
      __m512i A, C;
      Matrix32Step(mx, row, ps, x, A, C);
      if (lookup) {
        if (one) {
          A = Lut256(A, t[0]);
          C = Lut256(C, t[0]);
        } else {
          A = _mm512_mask_blend_epi8(second, Lut256(A, t[0]), Lut256(A, t[1]));
          C = Lut256(C, t[2]);
        }
      }
      Store32(d, x, width, _mm512_permutex2var_epi8(A, j0, C), _mm512_permutex2var_epi8(A, j1, C));
    }
  }
  return true;
}

// pshufb masks putting a 128-bit lane's eight pixels together from A and C (Matrix32Step): bytes 0-15
// of the lane's 24 in X, 16-23 in the low half of Y.
struct Join8 {
  alignas(16) signed char a[2][16], c[2][16];
};
constexpr Join8 MakeJoin8() {
  Join8 t{};
  for (int j = 0; j < 32; ++j) {
    const int px = j / 3, pos = j % 3;
    const bool used = j < 24;
    t.a[j / 16][j % 16] = static_cast<signed char>(used && pos < 2 ? px + 8 * pos : -1);
    t.c[j / 16][j % 16] = static_cast<signed char>(used && pos == 2 ? px : -1);
  }
  return t;
}
inline constexpr Join8 kJoin8 = MakeJoin8();

// The same pass without byte permutes: the lanes' pixels put together by byte shuffles, the three
// 8-byte pieces of each lane brought into order by two quadword permutes, and the tables applied to
// the finished row.
PL_BW bool Planes8Bw(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* planes, std::size_t ps,
                     std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  Matrix32 mx;
  if (!MakeMatrix32(f, mx)) return false;
  const bool lookup = mx.lookup, one = mx.one;
  const __m512i xa = _mm512_broadcast_i32x4(M(kJoin8.a[0])), xc = _mm512_broadcast_i32x4(M(kJoin8.c[0]));
  const __m512i ya = _mm512_broadcast_i32x4(M(kJoin8.a[1])), yc = _mm512_broadcast_i32x4(M(kJoin8.c[1]));
  // quadwords: lane L of X at 2L, 2L + 1, of Y at 8 + 2L
  const __m512i q0 = _mm512_set_epi64(5, 4, 10, 3, 2, 8, 1, 0), q1 = _mm512_set_epi64(0, 0, 0, 0, 14, 7, 6, 12);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = planes + 3 * ps * y;
    std::uint8_t* d = out + outPitch * y;
    for (int x = 0; x < width; x += 32) {
      __m512i A, C;
      Matrix32Step(mx, row, ps, x, A, C);
      const __m512i X = _mm512_or_si512(_mm512_shuffle_epi8(A, xa), _mm512_shuffle_epi8(C, xc));
      const __m512i Y = _mm512_or_si512(_mm512_shuffle_epi8(A, ya), _mm512_shuffle_epi8(C, yc));
      Store32(d, x, width, _mm512_permutex2var_epi64(X, q0, Y), _mm512_permutex2var_epi64(X, q1, Y));
    }
    if (lookup) LutBytesBw(d, d, static_cast<std::size_t>(3) * width, f.lut, one ? 1 : 3);
  }
  return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One output channel of 16 pixels: the sums of the products shifted down, as two vectors of eight
// 32-bit values (pixels 0-3, 8-11 and 4-7, 12-15: the lane order of the 16-bit unpacks).
struct Channel {
  __m256i lo, hi;
};
inline Channel MatrixChannel(__m256i rgLo, __m256i rgHi, __m256i bLo, __m256i bHi, __m256i kRG, __m256i kB,
                             __m256i bias) {
  const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgLo, kRG), _mm256_madd_epi16(bLo, kB)), bias);
  const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgHi, kRG), _mm256_madd_epi16(bHi, kB)), bias);
  return {_mm256_srai_epi32(lo, 14), _mm256_srai_epi32(hi, 14)};
}

// Sixteen 16-bit results of a channel in pixel order: the value clamped to [0, mx] through the tables,
// itself, or reduced to 8 bits. The saturating packs do the clamping where they can.
template <typename T, typename O, typename K>
inline __m256i Finish(const Channel& c, const O* lut, K kind, __m256i mx32, __m256i mx16, int shift) {
  if (kind == K::kTable) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_min_epi32(_mm256_max_epi32(c.lo, zero), mx32);
    const __m256i hi = _mm256_min_epi32(_mm256_max_epi32(c.hi, zero), mx32);
    const __m256i mask = _mm256_set1_epi32(sizeof(O) == 1 ? 0xFF : 0xFFFF);
    const int* base = reinterpret_cast<const int*>(lut);
    return _mm256_packus_epi32(_mm256_and_si256(_mm256_i32gather_epi32(base, lo, sizeof(O)), mask),
                               _mm256_and_si256(_mm256_i32gather_epi32(base, hi, sizeof(O)), mask));
  }
  // 8-bit samples: the signed pack keeps the sign, the byte pack later clamps to [0, 255] = [0, mx].
  if constexpr (sizeof(T) == 1) return _mm256_packs_epi32(c.lo, c.hi);
  const __m256i v = _mm256_min_epu16(_mm256_packus_epi32(c.lo, c.hi), mx16);
  if (kind == K::kShift) return _mm256_min_epu16(_mm256_srl_epi16(v, _mm_cvtsi32_si128(shift)), _mm256_set1_epi16(255));
  return v;
}

// The matrix pass on rows of three samples with 16-bit coefficients; false when a coefficient does not
// fit in 16 bits. Sums are formed modulo 2^32 like the portable rule, so the samples are the same: 16-bit
// samples enter the products as v - 32768 (a signed 16-bit value) and the sum gets 32768 times the row
// sum of the coefficients back. lutBytes: byte tables over whole output rows (the pass itself then
// writes the clamped values).
// ps: the rows are three planes of ps samples each instead of pixels (0: pixels).
template <typename T, typename O, bool BGR>
bool MatrixPass3(const PLColorPass<T, O>& f, const T* in, std::size_t inPitch, O* out, std::size_t outPitch, int width,
                 int rows, bool lutBytes, std::size_t ps) {
  for (int i = 0; i < 9; ++i) {
    const auto k = static_cast<int32_t>(f.coef[i]);
    if (k < -32768 || k > 32767) return false;
  }
  constexpr bool kWide = sizeof(T) == 2;
  __m256i kRG[3], kB[3], bias[3];
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t* k = f.coef + 3 * c;
    kRG[c] = _mm256_set1_epi32(static_cast<int>((k[1] << 16) | (k[0] & 0xFFFF)));
    kB[c] = _mm256_set1_epi32(static_cast<int>(k[2] & 0xFFFF));
    bias[c] = _mm256_set1_epi32(kWide ? static_cast<int>((k[0] + k[1] + k[2]) << 15) : 0);
  }
  const __m256i mx32 = _mm256_set1_epi32(f.maxValue);
  const __m256i mx16 = _mm256_set1_epi16(static_cast<short>(f.maxValue));
  const __m256i flip = _mm256_set1_epi16(kWide ? static_cast<short>(0x8000) : 0);
  const __m256i zero = _mm256_setzero_si256();
  constexpr int rp = BGR ? 2 : 0, bp = BGR ? 0 : 2;
  using Pass = PLColorPass<T, O>;
  const auto kind = lutBytes ? Pass::kIdentity : f.kind;
  // 16 pixels from s to d.
  auto block = [&](const T* s, O* d, std::size_t sps) {
    __m256i v[3];
    if (sps) {
      for (int k = 0; k < 3; ++k) {
        const T* plane = s + k * sps;
        if constexpr (kWide) v[k] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane)), flip);
        else v[k] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane)));
      }
    } else if constexpr (kWide) {
      __m128i a[3], b[3];
      Split3<2>(s, a);
      Split3<2>(s + 24, b);
      for (int k = 0; k < 3; ++k) v[k] = _mm256_xor_si256(_mm256_set_m128i(b[k], a[k]), flip);
    } else {
      __m128i a[3];
      Split3<1>(s, a);
      for (int k = 0; k < 3; ++k) v[k] = _mm256_cvtepu8_epi16(a[k]);
    }
    const __m256i R = v[rp], G = v[1], B = v[bp];
    const __m256i rgLo = _mm256_unpacklo_epi16(R, G), rgHi = _mm256_unpackhi_epi16(R, G);
    const __m256i bLo = _mm256_unpacklo_epi16(B, zero), bHi = _mm256_unpackhi_epi16(B, zero);
    __m256i o[3];  // by output channel red, green, blue: 16-bit values in pixel order
    for (int c = 0; c < 3; ++c) {
      const Channel ch = MatrixChannel(rgLo, rgHi, bLo, bHi, kRG[c], kB[c], bias[c]);
      const int pos = c == 0 ? rp : c == 1 ? 1 : bp;
      o[c] = Finish<T, O>(ch, f.lut[pos], kind, mx32, mx16, f.shift);
    }
    const __m256i p0 = o[BGR ? 2 : 0], p1 = o[1], p2 = o[BGR ? 0 : 2];
    if constexpr (sizeof(O) == 2) {
      const __m128i a[3] = {_mm256_castsi256_si128(p0), _mm256_castsi256_si128(p1), _mm256_castsi256_si128(p2)};
      const __m128i b[3] = {_mm256_extracti128_si256(p0, 1), _mm256_extracti128_si256(p1, 1),
                            _mm256_extracti128_si256(p2, 1)};
      Join3<2>(d, a);
      Join3<2>(d + 24, b);
    } else {
      // two channels a pack: bytes of p0 then p1, then of p2
      const __m256i q01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(p0, p1), 0xD8);
      const __m256i q2 = _mm256_permute4x64_epi64(_mm256_packus_epi16(p2, p2), 0x08);
      const __m128i a[3] = {_mm256_castsi256_si128(q01), _mm256_extracti128_si256(q01, 1), _mm256_castsi256_si128(q2)};
      Join3<1>(d, a);
    }
  };
  const int width16 = width & ~15;
  const int tail = width - width16;
  for (int y = 0; y < rows; ++y) {
    const T* s = in + inPitch * y;
    O* d = out + outPitch * y;
    for (int x = 0; x < width16; x += 16) block(ps ? s + x : s + 3 * x, d + 3 * x, ps);
    if (tail) {
      // The last pixels through a block of their own, so that they take the same steps.
      alignas(32) T ts[48] = {};
      alignas(32) O td[48];
      if (ps) {
        for (int k = 0; k < 3; ++k) std::memcpy(ts + 16 * k, s + k * ps + width16, sizeof(T) * tail);
      } else {
        std::memcpy(ts, s + 3 * width16, sizeof(T) * 3 * tail);
      }
      block(ts, td, ps ? 16 : 0);
      std::memcpy(d + 3 * width16, td, sizeof(O) * 3 * tail);
    }
    if (lutBytes) {
      if constexpr (sizeof(O) == 1) {
        const bool one = f.lut[0] == f.lut[1] && f.lut[1] == f.lut[2];
        LutBytes(d, d, static_cast<std::size_t>(3) * width, f.lut, one ? 1 : 3);
      }
    }
  }
  return true;
}

}  // namespace
#endif

namespace {
bool HasVbmi() {
#if defined(__AVX2__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
#else
  return false;
#endif
}
bool HasBw() {
#if defined(__AVX2__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
#else
  return false;
#endif
}
}  // namespace

bool LutBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables, int period) {
#if defined(__AVX2__)
  if (HasVbmi()) LutBytesVbmi(in, out, n, tables, period);
  else if (HasBw()) LutBytesBw(in, out, n, tables, period);
  else return false;
  return true;
#else
  (void)in, (void)out, (void)n, (void)tables, (void)period;
  return false;
#endif
}

// Sixteen samples a step; answers the samples done (an even count), 0 without the vector build.
int LutPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint16_t* even,
               const std::uint16_t* odd) {
#if defined(__AVX2__)
  // Each gather reads the aligned pair of entries that holds the one wanted, so no read leaves a table.
  const auto* e32 = reinterpret_cast<const int*>(even);
  const auto* o32 = reinterpret_cast<const int*>(odd);
  const __m256i low = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i e = _mm256_and_si256(v, low), o = _mm256_srli_epi32(v, 16);
    const __m256i ge = _mm256_i32gather_epi32(e32, _mm256_srli_epi32(e, 1), 4);
    const __m256i go = _mm256_i32gather_epi32(o32, _mm256_srli_epi32(o, 1), 4);
    const __m256i se = _mm256_slli_epi32(_mm256_and_si256(e, one), 4);
    const __m256i so = _mm256_slli_epi32(_mm256_and_si256(o, one), 4);
    const __m256i re = _mm256_and_si256(_mm256_srlv_epi32(ge, se), low);
    const __m256i ro = _mm256_slli_epi32(_mm256_srlv_epi32(go, so), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(re, ro));
  }
  return x;
#else
  (void)in, (void)out, (void)width, (void)even, (void)odd;
  return 0;
#endif
}

// Sixteen samples a step, an even count: min(v x F >> 32, mx) with F < 2^48 in 16-bit pieces,
// v x F >> 32 = v F2 + ((v F1 + (v F0 >> 16)) >> 16), each carry found by an unsigned compare.
int GainPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint64_t gain[2], std::uint16_t mx) {
#if defined(__AVX2__)
  auto piece = [&](int k) {
    const auto e = static_cast<std::uint32_t>((gain[0] >> (16 * k)) & 0xFFFF);
    const auto o = static_cast<std::uint32_t>((gain[1] >> (16 * k)) & 0xFFFF);
    return _mm256_set1_epi32(static_cast<int>((o << 16) | e));
  };
  const __m256i f0 = piece(0), f1 = piece(1), f2 = piece(2);
  const __m256i top = _mm256_set1_epi16(static_cast<short>(mx)), ones = _mm256_set1_epi16(-1);
  const __m256i zero = _mm256_setzero_si256();
  // a + b without carry out of 16 bits: all ones where (a + b) mod 2^16 >= b
  auto noCarry = [](__m256i sum, __m256i b) { return _mm256_cmpeq_epi16(_mm256_max_epu16(sum, b), sum); };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i m0 = _mm256_mulhi_epu16(v, f0);
    const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(v, f1), m0);
    const __m256i q = _mm256_sub_epi16(_mm256_mulhi_epu16(v, f1), _mm256_xor_si256(noCarry(s, m0), ones));
    const __m256i r = _mm256_add_epi16(_mm256_mullo_epi16(v, f2), q);
    const __m256i fits = _mm256_and_si256(noCarry(r, q), _mm256_cmpeq_epi16(_mm256_mulhi_epu16(v, f2), zero));
    const __m256i res = _mm256_blendv_epi8(top, _mm256_min_epu16(r, top), fits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), res);
  }
  return x;
#else
  (void)in, (void)out, (void)width, (void)gain, (void)mx;
  return 0;
#endif
}

// Thirty-two samples a step: min(v x F >> 16, mx) with F < 2^24, v x F >> 16 = v F1 + (v F0 >> 16)
// where v x F1 < 2^16 for bytes.
int GainPairs8(const std::uint8_t* in, std::uint8_t* out, int width, const std::uint64_t gain[2], std::uint8_t mx) {
#if defined(__AVX2__)
  auto piece = [&](int k) {
    const auto e = static_cast<std::uint32_t>((gain[0] >> (16 * k)) & 0xFFFF);
    const auto o = static_cast<std::uint32_t>((gain[1] >> (16 * k)) & 0xFFFF);
    return _mm256_set1_epi32(static_cast<int>((o << 16) | e));
  };
  const __m256i f0 = piece(0), f1 = piece(1), top = _mm256_set1_epi16(mx);
  auto half = [&](__m128i b) {
    const __m256i v = _mm256_cvtepu8_epi16(b);
    const __m256i r = _mm256_add_epi16(_mm256_mullo_epi16(v, f1), _mm256_mulhi_epu16(v, f0));
    return _mm256_min_epu16(r, top);
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i r = _mm256_packus_epi16(half(_mm256_castsi256_si128(v)), half(_mm256_extracti128_si256(v, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(r, 0xD8));
  }
  return x;
#else
  (void)in, (void)out, (void)width, (void)gain, (void)mx;
  return 0;
#endif
}

namespace {
template <typename T>
bool Rows(const PLContextT<T>* ctx, int width, int rows, T* image, bool tone) {
#if defined(__AVX2__)
  avx2_rows::MatrixDispatch(ctx, width, rows, image, tone);
  return true;
#else
  (void)ctx, (void)width, (void)rows, (void)image, (void)tone;
  return false;
#endif
}

template <typename T, typename O>
bool Pass(const PLColorPass<T, O>& f, const T* in, std::size_t inPitch, O* out, std::size_t outPitch, int width,
          int rows) {
#if defined(__AVX2__)
  // Byte tables of 8-bit samples go through 512-bit byte permutes where the processor has them.
  const bool lutBytes = sizeof(T) == 1 && f.kind == PLColorPass<T, O>::kTable && (HasVbmi() || HasBw());
  if (f.spp == 3 && f.matrix &&
      (f.bgr ? MatrixPass3<T, O, true> : MatrixPass3<T, O, false>)(f, in, inPitch, out, outPitch, width, rows, lutBytes,
                                                                   0))
    return true;
  avx2_rows::PassDispatch(f, in, inPitch, out, outPitch, width, rows);
  return true;
#else
  (void)f, (void)in, (void)inPitch, (void)out, (void)outPitch, (void)width, (void)rows;
  return false;
#endif
}
}  // namespace

template <typename T, typename O>
bool Planes(const PLColorPass<T, O>& f, const T* planes, std::size_t ps, O* out, std::size_t outPitch, int width,
            int rows) {
#if defined(__AVX2__)
  if constexpr (sizeof(T) == 1) {
    if (f.spp == 3 && HasVbmi() && Planes8Vbmi(f, planes, ps, out, outPitch, width, rows)) return true;
    if (f.spp == 3 && HasBw() && Planes8Bw(f, planes, ps, out, outPitch, width, rows)) return true;
  }
  const bool lutBytes = sizeof(T) == 1 && f.kind == PLColorPass<T, O>::kTable && (HasVbmi() || HasBw());
  return f.spp == 3 && f.matrix &&
         (f.bgr ? MatrixPass3<T, O, true> : MatrixPass3<T, O, false>)(f, planes, 3 * ps, out, outPitch, width, rows,
                                                                      lutBytes, ps);
#else
  (void)f, (void)planes, (void)ps, (void)out, (void)outPitch, (void)width, (void)rows;
  return false;
#endif
}

bool ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone) {
  return Rows(ctx, width, rows, image, tone);
}
bool ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone) {
  return Rows(ctx, width, rows, image, tone);
}
bool ColorPassRows(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* in, std::size_t inPitch,
                   std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  return Pass(f, in, inPitch, out, outPitch, width, rows);
}
bool ColorPassRows(const PLColorPass<std::uint16_t, std::uint16_t>& f, const std::uint16_t* in, std::size_t inPitch,
                   std::uint16_t* out, std::size_t outPitch, int width, int rows) {
  return Pass(f, in, inPitch, out, outPitch, width, rows);
}
bool ColorPassRows(const PLColorPass<std::uint16_t, std::uint8_t>& f, const std::uint16_t* in, std::size_t inPitch,
                   std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  return Pass(f, in, inPitch, out, outPitch, width, rows);
}

bool ColorPassPlanes(const PLColorPass<std::uint8_t, std::uint8_t>& f, const std::uint8_t* planes, std::size_t ps,
                     std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  return Planes(f, planes, ps, out, outPitch, width, rows);
}
bool ColorPassPlanes(const PLColorPass<std::uint16_t, std::uint8_t>& f, const std::uint16_t* planes, std::size_t ps,
                     std::uint8_t* out, std::size_t outPitch, int width, int rows) {
  return Planes(f, planes, ps, out, outPitch, width, rows);
}

}  // namespace zorvik::avx2
