// Bodies of the row kernels, compiled once per code path: the including file defines K_ISA (the
// path's namespace) and K_VBYTES (vector width in bytes); the instruction set comes from that file's
// compile options. Everything here has internal linkage and no standard-library templates that
// generate code, so the linker cannot hand one path's function to another.
//
// No include guard on purpose.

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/row_kernels.h"

#ifndef K_ISA
#error "define K_ISA and K_VBYTES before including row_kernels_impl.h"
#endif

namespace kimage::rows::K_ISA {
namespace {

using std::size_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;

constexpr int NB = K_VBYTES;      // byte lanes
constexpr int NH = K_VBYTES / 2;  // 16-bit lanes
constexpr int NF = K_VBYTES / 4;  // 32-bit lanes

// A cast between these types, or to an intrinsic type, keeps the bits as they are; converting
// values between int and float takes __builtin_convertvector.
typedef u8 vb __attribute__((vector_size(NB)));
typedef u16 vh __attribute__((vector_size(NB)));
typedef float vf __attribute__((vector_size(NB)));
typedef i32 vi __attribute__((vector_size(NB)));

// Going through memcpy allows any alignment and any element type behind p.
template <class V>
inline V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void store(void* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

inline __attribute__((always_inline)) vb vmin(vb a, vb b) {
#if K_VBYTES == 32
  return (vb)_mm256_min_epu8((__m256i)a, (__m256i)b);
#else
  return (vb)_mm_min_epu8((__m128i)a, (__m128i)b);
#endif
}
inline __attribute__((always_inline)) vb vmax(vb a, vb b) {
#if K_VBYTES == 32
  return (vb)_mm256_max_epu8((__m256i)a, (__m256i)b);
#else
  return (vb)_mm_max_epu8((__m128i)a, (__m128i)b);
#endif
}
// Widening loads and narrowing stores: the generic vector conversions of g++ 12 go element by element.
inline vi widen_bytes(const u8* p) {  // NF bytes
#if K_VBYTES == 32
  return (vi)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
  int w;
  // Copies exactly four bytes, so nothing past the last wanted sample is read.
  std::memcpy(&w, p, 4);
  const __m128i z = _mm_setzero_si128();
  return (vi)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
#endif
}
inline vi widen_halves(const u16* p) {  // NF 16-bit values
#if K_VBYTES == 32
  return (vi)_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
  return (vi)_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
}
inline vh widen_to_halves(const u8* p) {  // NH bytes
#if K_VBYTES == 32
  return (vh)_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
  return (vh)_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
}
// Zero-extends, because conv's 16-bit sums use the full unsigned range up to 65535. lo receives
// the first NF lanes and hi the rest, in memory order.
inline void halves_to_ints(vh h, vi& lo, vi& hi) {
#if K_VBYTES == 32
  lo = (vi)_mm256_cvtepu16_epi32(_mm256_castsi256_si128((__m256i)h));
  hi = (vi)_mm256_cvtepu16_epi32(_mm256_extracti128_si256((__m256i)h, 1));
#else
  lo = (vi)_mm_unpacklo_epi16((__m128i)h, _mm_setzero_si128());
  hi = (vi)_mm_unpackhi_epi16((__m128i)h, _mm_setzero_si128());
#endif
}
// v holds 0..255
inline void store_bytes(u8* p, vi v) {
#if K_VBYTES == 32
  // The 256-bit packs work within each 128-bit half, which leaves four result bytes at the bottom
  // of each half; the unpack below joins the two groups into eight consecutive bytes.
  const __m256i t = _mm256_packus_epi16(_mm256_packus_epi32((__m256i)v, (__m256i)v), _mm256_setzero_si256());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                   _mm_unpacklo_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)));
#else
  const __m128i t = _mm_packus_epi16(_mm_packs_epi32((__m128i)v, (__m128i)v), _mm_setzero_si128());
  const int w = _mm_cvtsi128_si32(t);
  std::memcpy(p, &w, 4);
#endif
}
// v holds 0..65535
inline void store_halves(u16* p, vi v) {
#if K_VBYTES == 32
  // The pack leaves lanes 0 to 3 in quarter 0 and lanes 4 to 7 in quarter 2; the permute brings
  // those two quarters together.
  const __m256i t = _mm256_permute4x64_epi64(_mm256_packus_epi32((__m256i)v, (__m256i)v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(t));
#else
  // The pack used here saturates to signed 16 bits, so values are moved down by 32768 first and
  // the top bit is flipped back afterwards: 65535 becomes 32767, then 0xFFFF.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i t = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32((__m128i)v, bias), bias), _mm_set1_epi16(-32768));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), t);
#endif
}

// Scalar twins of the vector versions, so that exchange and pick also work on single bytes in the
// row tails.
inline u8 vmin(u8 a, u8 b) { return a < b ? a : b; }
inline u8 vmax(u8 a, u8 b) { return a < b ? b : a; }

// ================================================================================= bilinear rows

inline u8 clamp_byte(float v) { return static_cast<u8>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v))); }

// The products and the left-to-right sum mirror blend_vec. Regrouping either one could change the
// rounding, and a pixel would then depend on whether it fell in a vector or in the tail.
template <class S>
inline float blend_one(const BlendRow& a, size_t k) {
  const float wa = a.wa[k], wb = a.wb[k];
  const float w00 = wa * a.wy0, w01 = wb * a.wy0, w10 = wa * a.wy1, w11 = wb * a.wy1;
  const S* a0 = static_cast<const S*>(a.a0);
  const S* b0 = static_cast<const S*>(a.b0);
  const S* a1 = static_cast<const S*>(a.a1);
  const S* b1 = static_cast<const S*>(a.b1);
  return float(a0[k]) * w00 + float(b0[k]) * w01 + float(a1[k]) * w10 + float(b1[k]) * w11;
}

inline vi widen(const u8* p) { return widen_bytes(p); }
inline vi widen(const u16* p) { return widen_halves(p); }

template <class S>
inline vf blend_vec(const BlendRow& a, size_t k, vf wy0, vf wy1) {
  const vf wa = load<vf>(a.wa + k), wb = load<vf>(a.wb + k);
  const vf w00 = wa * wy0, w01 = wb * wy0, w10 = wa * wy1, w11 = wb * wy1;
  const vf p00 = __builtin_convertvector(widen(static_cast<const S*>(a.a0) + k), vf);
  const vf p01 = __builtin_convertvector(widen(static_cast<const S*>(a.b0) + k), vf);
  const vf p10 = __builtin_convertvector(widen(static_cast<const S*>(a.a1) + k), vf);
  const vf p11 = __builtin_convertvector(widen(static_cast<const S*>(a.b1) + k), vf);
  return p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11;
}

template <class S>
void blend(const BlendRow& a) {
  // Byte rows ignore a.top and always clamp to 255.
  constexpr bool bytes = sizeof(S) == 1;
  const float top_f = bytes ? 255.0f : a.top;
  const vf wy0 = vf{} + a.wy0, wy1 = vf{} + a.wy1, zero = {}, top = vf{} + top_f;
  S* out = static_cast<S*>(a.out);
  size_t k = 0;
  for (; k + NF <= a.n; k += NF) {
    vf v = blend_vec<S>(a, k, wy0, wy1);
    // Clamping comes before the conversion because the narrowing stores expect values already in
    // range.
    v = v > zero ? v : zero;
    v = v >= top ? top : v;
    if constexpr (bytes) store_bytes(out + k, __builtin_convertvector(v, vi));
    else store_halves(out + k, __builtin_convertvector(v, vi));
  }
  for (; k < a.n; ++k) {
    const float f = blend_one<S>(a, k);
    if constexpr (bytes) out[k] = clamp_byte(f);
    else out[k] = static_cast<u16>(f <= 0 ? 0u : (f >= top_f ? unsigned(top_f) : unsigned(f)));
  }
}
void blend8(const BlendRow& a) { blend<u8>(a); }
void blend16(const BlendRow& a) { blend<u16>(a); }

// ================================================================================== convolution

// The truncated quotient equals the one of exact integers while |sum| stays below 2^24.
inline void conv_finish(const ConvRow& c, size_t b, vi a, vf wsum) {
  vi s = a;
  // Conversion truncates towards zero, so 1000 / 9 gives 111 and -5 / 2 gives -2. A zero wsum
  // leaves the plain sum and avoids the division.
  if (c.wsum != 0) s = __builtin_convertvector(__builtin_convertvector(a, vf) / wsum, vi);
  // Quotients are stored raw, with neither the offset nor the clamp applied.
  if (c.quotients) {
    store(c.quotients + b, s);
    return;
  }
  const vi lo = {}, hi = vi{} + 255;
  vi t = s + c.offset;
  t = t < lo ? lo : t;
  t = t > hi ? hi : t;
  store_bytes(c.out + b, t);
}

void conv(const ConvRow& c) {
  const vf wsum = vf{} + float(c.wsum);
  size_t b = 0;
  // Twice as many bytes fit a vector when sums stay in 16 bits. Positive weights adding up to 257
  // still fit, as 255 * 257 = 65535; anything larger would wrap.
  if (c.narrow) {
    for (; b + NH <= c.n; b += NH) {
      vh acc = {};
      for (int i = 0; i < c.count; ++i) acc += static_cast<u16>(c.w[i]) * widen_to_halves(c.src[i] + b);
      vi lo, hi;
      halves_to_ints(acc, lo, hi);
      conv_finish(c, b, lo, wsum);
      conv_finish(c, b + NF, hi, wsum);
    }
  }
  // Takes the whole row when narrow is not set, otherwise what the 16-bit loop left over. The last
  // few bytes then go one at a time with the same float division, so all three loops agree.
  for (; b + NF <= c.n; b += NF) {
    vi acc = {};
    for (int i = 0; i < c.count; ++i) acc += c.w[i] * widen_bytes(c.src[i] + b);
    conv_finish(c, b, acc, wsum);
  }
  for (; b < c.n; ++b) {
    i32 a = 0;
    for (int i = 0; i < c.count; ++i) a += c.w[i] * c.src[i][b];
    i32 s = c.wsum != 0 ? static_cast<i32>(float(a) / float(c.wsum)) : a;
    if (c.quotients) {
      c.quotients[b] = s;
      continue;
    }
    const i32 t = s + c.offset;
    c.out[b] = static_cast<u8>(t < 0 ? 0 : (t > 255 ? 255 : t));
  }
}

// ================================================================================== rank filter

// Batcher's odd-even merge sort of n values, as a list of compare-exchanges; the values are padded to
// a power of two with +infinity, so exchanges that touch the padding do nothing and are left out.
struct Network {
  // The unpadded network for 32 values has 191 exchanges, so the 25 values of a 5 x 5 window fit
  // in 256 entries.
  int count = 0;
  unsigned char lo[256] = {}, hi[256] = {};
};
// Here p is the length of the runs already sorted and k the distance between the compared values.
// The division test keeps both ends inside the same block of 2p. For n = 3 the result is (0,1),
// (0,2), (1,2), which turns 3, 2, 1 into 2, 3, 1, then 1, 3, 2, then 1, 2, 3. The order of the
// list matters.
constexpr Network sorting_network(int n) {
  Network net;
  int p2 = 1;
  while (p2 < n) p2 <<= 1;
  for (int p = 1; p < p2; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < p2; j += 2 * k)
        for (int i = 0; i < k && i + j + k < p2; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) {
            net.lo[net.count] = static_cast<unsigned char>(i + j);
            net.hi[net.count] = static_cast<unsigned char>(i + j + k);
            ++net.count;
          }
  return net;
}
template <int N>
constexpr Network kNet = sorting_network(N);

#define K_INLINE inline __attribute__((always_inline))

template <class V>
K_INLINE void exchange(V& a, V& b) {
  const V l = vmin(a, b), h = vmax(a, b);
  a = l;
  b = h;
}
// The comma fold runs the exchanges strictly in list order, which the network relies on. The
// positions are compile-time constants, so no branch depends on the data.
template <int N, class V, size_t... I>
K_INLINE void sort_values(V* v, std::index_sequence<I...>) {
  (exchange(v[kNet<N>.lo[I]], v[kNet<N>.hi[I]]), ...);
}

// Only the k-th output is stored: the compiler drops every exchange it does not depend on.
template <int S, int K, class V>
K_INLINE V select_at(const RankRow& r, size_t b) {
  // With a vector type, each byte lane holds a separate window, so one pass of the sort ranks NB
  // output positions at once.
  V v[S * S];
  for (int dy = 0; dy < S; ++dy)
    for (int dx = 0; dx < S; ++dx) {
      // Neighbours across are step bytes apart, so a step of one pixel's size keeps each channel
      // to itself.
      const u8* p = r.rows[dy] + b + static_cast<std::ptrdiff_t>(dx) * r.step;
      if constexpr (sizeof(V) == 1) v[dy * S + dx] = *p;
      else v[dy * S + dx] = load<V>(p);
    }
  sort_values<S * S>(v, std::make_index_sequence<kNet<S * S>.count>{});
  return v[K];
}

template <int S, int K>
void rank_row(const RankRow& r) {
  size_t b = r.b0;
  // From one full vector up, the tail is covered by a vector ending exactly at b1. For 0 to 70
  // with 32 lanes, the stores start at 0, 32 and 38. The bytes done twice come out the same only
  // while out does not overlap the source rows. Shorter ranges go byte by byte.
  if (r.b1 - r.b0 >= static_cast<size_t>(NB)) {
    for (; b + NB <= r.b1; b += NB) store(r.out + b, select_at<S, K, vb>(r, b));
    if (b < r.b1) store(r.out + (r.b1 - NB), select_at<S, K, vb>(r, r.b1 - NB));  // overlaps, same values
    return;
  }
  for (; b < r.b1; ++b) r.out[b] = select_at<S, K, u8>(r, b);
}

// Turns the run-time k into a template argument: the fold tries each K in turn and stops at the
// match, so the kernel runs once.
template <int S, size_t... K>
inline bool rank_dispatch(const RankRow& r, std::index_sequence<K...>) {
  return ((r.k == static_cast<int>(K) ? (rank_row<S, K>(r), true) : false) || ...);
}

// When this returns false, nothing has been written to out.
bool rank(const RankRow& r) {
  if (r.k < 0 || r.k >= r.side * r.side) return false;
  if (r.side == 3) return rank_dispatch<3>(r, std::make_index_sequence<9>{});
  if (r.side == 5) return rank_dispatch<5>(r, std::make_index_sequence<25>{});
  return false;
}

// =================================================================================== morphology

template <bool Max>
inline vb pick(vb a, vb b) {
  return Max ? vmax(a, b) : vmin(a, b);
}
template <bool Max>
inline u8 pick(u8 a, u8 b) {
  return Max ? vmax(a, b) : vmin(a, b);
}

// out[b] = pick(x[b], y[b]) for b in [0, len); out may be x.
template <bool Max>
inline void pick_rows(const u8* x, const u8* y, size_t len, u8* out) {
  size_t b = 0;
  // Both operands are loaded before the store, and b only rises. That also allows y to lie ahead
  // of out in the same buffer, as in reduce_run_t: a store never touches bytes that a later step
  // still has to read.
  for (; b + NB <= len; b += NB) store(out + b, pick<Max>(load<vb>(x + b), load<vb>(y + b)));
  for (; b < len; ++b) out[b] = pick<Max>(x[b], y[b]);
}

template <bool Max>
void reduce_rows_t(const u8* const* rows, int n, size_t len, u8* out) {
  // One row needs its own case because the general path reads rows[1] at once. n must be at least
  // 1.
  if (n == 1) {
    std::memcpy(out, rows[0], len);
    return;
  }
  pick_rows<Max>(rows[0], rows[1], len, out);
  // out carries the running result, so it must not be one of the rows from the third on, which
  // would be overwritten before being read.
  for (int i = 2; i < n; ++i) pick_rows<Max>(out, rows[i], len, out);
}

void reduce_rows(const u8* const* rows, int n, size_t len, bool dilate, u8* out) {
  dilate ? reduce_rows_t<true>(rows, n, len, out) : reduce_rows_t<false>(rows, n, len, out);
}

// Doubling: after the step of span p, tmp[b] covers in[b .. b + (p - 1) step].
template <bool Max>
void reduce_run_t(const u8* in, size_t len, std::ptrdiff_t step, int run, u8* tmp, u8* out) {
  // With a run of 1 the doubling loop would not execute and tmp would never be filled.
  if (run == 1) {
    std::memcpy(out, in, len);
    return;
  }
  int p = 1;
  const u8* src = in;
  while (2 * p <= run) {
    // Each pass computes only what later passes still read. With run 5, the first fills len + 3
    // step bytes and the second len + step. The furthest byte read from the input is then just
    // below len + (run - 1) step, the limit promised by the caller.
    const size_t valid = len + static_cast<size_t>(run - 2 * p) * static_cast<size_t>(step);
    pick_rows<Max>(src, src + p * step, valid, tmp);  // forward, in place after the first step
    src = tmp;
    p *= 2;
  }
  // Two overlapping spans cover a run that is not a power of two. With run 5 the loop ends at p =
  // 4, and positions 0 to 3 are combined with 1 to 4. The overlap is harmless because taking a
  // minimum or maximum twice changes nothing.
  pick_rows<Max>(tmp, tmp + (run - p) * step, len, out);
}

void reduce_run(const u8* in, size_t len, std::ptrdiff_t step, int run, bool dilate, u8* tmp, u8* out) {
  dilate ? reduce_run_t<true>(in, len, step, run, tmp, out) : reduce_run_t<false>(in, len, step, run, tmp, out);
}

// ============================================================================ 16-bit sample rows

// Eight 16-bit samples a vector on both paths: the shuffles stay within one 128-bit lane.
typedef u16 v8h __attribute__((vector_size(16)));

// Swaps the two bytes of each sample, then shifts: the bytes 12 34 load as 0x3412, become 0x1234,
// and with a shift of 4 give 0x123. The lanes are unsigned, so zeros come in from the top.
inline v8h native(v8h v, unsigned shift) { return ((v << 8) | (v >> 8)) >> shift; }
inline u16 native_at(const u8* p, unsigned shift) { return static_cast<u16>(((p[0] << 8) | p[1]) >> shift); }

void grey16be_to_deep(const u8* in, size_t n, unsigned shift, u16* out) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8, out += 24) {
    const v8h v = native(load<v8h>(in + 2 * i), shift);
    // Each of the eight samples is written three times; sample 2 straddles the first two vectors
    // and sample 5 the last two.
    store(out, __builtin_shufflevector(v, v, 0, 0, 0, 1, 1, 1, 2, 2));
    store(out + 8, __builtin_shufflevector(v, v, 2, 3, 3, 3, 4, 4, 4, 5));
    store(out + 16, __builtin_shufflevector(v, v, 5, 5, 6, 6, 6, 7, 7, 7));
  }
  for (; i < n; ++i, out += 3) out[0] = out[1] = out[2] = native_at(in + 2 * i, shift);
}

// Eight pixels (24 samples) a step: output sample j is input sample 3 (j / 3) + 2 - j % 3, each
// output vector taken from two loads that hold its sources.
void rgb16be_to_deep(const u8* in, size_t n, unsigned shift, u16* out) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8, in += 48, out += 24) {
    // The second output vector draws on samples 6 to 17, which neither a with b (0 to 15) nor b
    // with e (8 to 23) covers. Hence the extra loads c and d, from samples 4 and 12.
    const v8h a = load<v8h>(in), b = load<v8h>(in + 16), c = load<v8h>(in + 8), d = load<v8h>(in + 24),
              e = load<v8h>(in + 32);
    store(out, native(__builtin_shufflevector(a, b, 2, 1, 0, 5, 4, 3, 8, 7), shift));
    store(out + 8, native(__builtin_shufflevector(c, d, 2, 7, 6, 5, 10, 9, 8, 13), shift));
    store(out + 16, native(__builtin_shufflevector(b, e, 8, 7, 12, 11, 10, 15, 14, 13), shift));
  }
  for (; i < n; ++i, in += 6, out += 3) {
    out[0] = native_at(in + 4, shift);
    out[1] = native_at(in + 2, shift);
    out[2] = native_at(in, shift);
  }
}

void deep_to_bytes(const u16* in, size_t n, unsigned shift, u8* out) {
  size_t k = 0;
  // With a shift of 0, a sample such as 40000 would look negative to the pack and come out as 0,
  // so that case is left to the scalar loop.
  if (shift >= 1) {  // the shifted samples fit the signed 16 bits the saturating pack reads
    for (; k + 16 <= n; k += 16) {
      const v8h lo = load<v8h>(in + k) >> shift, hi = load<v8h>(in + k + 8) >> shift;
      store(out + k, _mm_packus_epi16((__m128i)lo, (__m128i)hi));
    }
  }
  for (; k < n; ++k) {
    const unsigned b = static_cast<unsigned>(in[k]) >> shift;
    out[k] = static_cast<u8>(b > 255 ? 255 : b);
  }
}

// The cast truncates, so the last bit of the sum can decide the byte. Keep the order of green,
// red, then blue the same as in the vector version.
inline u8 luma_one(const u8* p) { return static_cast<u8>(static_cast<int>(0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0])); }

void luma24(const u8* p, size_t n, u8* out) {
  size_t x = 0;
#if K_VBYTES == 32
  // Four pixels a step, each channel widened to doubles: the same products and sums as one by one.
  const __m256d kg = _mm256_set1_pd(0.587), kr = _mm256_set1_pd(0.299), kb = _mm256_set1_pd(0.114);
  // Groups four blues, then four greens, then four reds; the -1 entries write zeros.
  const __m128i planes = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
  const auto four = [&](const u8* at) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), planes);
    const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(v));
    const __m256d g = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
    const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
    const __m256d l = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kg, g), _mm256_mul_pd(kr, r)), _mm256_mul_pd(kb, b));
    return _mm256_cvttpd_epi32(l);
  };
  // A 16-byte load at pixel x + 4 stays inside the row while x + 10 <= n.
  for (; x + 10 <= n; x += 8) {
    // The second call loads bytes 12 to 27 counted from pixel x. Ten remaining pixels provide 30
    // bytes, while nine would provide only 27, one too few.
    const __m128i words = _mm_packus_epi32(four(p + 3 * x), four(p + 3 * x + 12));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
#endif
  for (; x < n; ++x) out[x] = luma_one(p + 3 * x);
}

// ============================================================================== display words

void bgr_to_display(const u8* from, std::uint32_t* to, size_t n) {
  size_t x = 0;
#if K_VBYTES == 32
  // Four pixels from a 16-byte load: the load stays inside the row while six pixels remain.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // Six pixels hold 18 bytes, enough for the 16-byte load; five would hold only 15. Each step
  // still advances by the four pixels it wrote.
  for (; x + 6 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
#endif
  // Blue, green, red read as one little-endian word with the next pixel's blue on top, which the
  // opaque alpha replaces; the last pixel of a row may have no byte after it.
  for (; x + 1 < n; ++x) {
    std::uint32_t u;
    std::memcpy(&u, from + 3 * x, 4);
    to[x] = u | 0xFF000000u;
  }
  if (x < n)
    to[x] = 0xFF000000u | (std::uint32_t{from[3 * x + 2]} << 16) | (std::uint32_t{from[3 * x + 1]} << 8) | from[3 * x];
}

void grey_to_display(const u8* from, std::uint32_t* to, size_t n) {
  // The multiplication copies the grey into all three colour bytes without carries: 0x80 becomes
  // 0x808080.
  for (size_t x = 0; x < n; ++x) to[x] = 0xFF000000u | std::uint32_t{from[x]} * 0x010101u;
}

// ==================================================================================== area sums

#if K_VBYTES == 32
// Two cells a vector, each in its half; the halves' spare lanes moved to the top before the store.
template <int T>
inline void area_across3(const AreaAcross& a, int taps) {
  // Each half holds three sums and a spare lane. Moving the spares to the top makes the six sums
  // adjacent, and the next store overwrites the two spares. After the last pair they land in the
  // two extra floats that out must provide.
  const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (size_t d = 0; d < a.cells; d += 2) {
    const float* s0 = a.samples + a.first[d];
    const float* s1 = a.samples + a.first[d + 1];
    // A block is two cells with eight weights per tap, so with 3 taps cell 4 starts at weight 2 *
    // 3 * 8 = 48.
    const float* w = a.weights + (d / 2) * static_cast<size_t>(taps) * 8;
    __m256 acc = _mm256_mul_ps(_mm256_loadu2_m128(s1, s0), _mm256_loadu_ps(w));
    // A nonzero T fixes the number of passes at compile time so the loop can be unrolled; 0 means
    // the count in taps.
    for (int j = 1; j < (T ? T : taps); ++j)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu2_m128(s1 + 3 * j, s0 + 3 * j), _mm256_loadu_ps(w + 8 * j)));
    _mm256_storeu_ps(a.out + 3 * d, _mm256_permutevar8x32_ps(acc, compact));
  }
}

// One channel, eight cells a vector, their samples gathered.
template <int T>
inline void area_across1(const AreaAcross& a, int taps) {
  for (size_t d = 0; d < a.cells; d += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.first + d));
    const float* w = a.weights + (d / 8) * static_cast<size_t>(taps) * 8;
    // first counts floats, hence the scale of 4 bytes. Tap j reads the same offsets from a base
    // moved on by j samples.
    __m256 acc = _mm256_mul_ps(_mm256_i32gather_ps(a.samples, at, 4), _mm256_loadu_ps(w));
    for (int j = 1; j < (T ? T : taps); ++j)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_i32gather_ps(a.samples + j, at, 4), _mm256_loadu_ps(w + 8 * j)));
    _mm256_storeu_ps(a.out + d, acc);
  }
}
#else
// Three channels, a cell at a time: its three samples and a spare lane, which the next cell's
// store overwrites.
template <int T>
inline void area_across3(const AreaAcross& a, int taps) {
  typedef float v4 __attribute__((vector_size(16)));
  for (size_t d = 0; d < a.cells; ++d) {
    const float* s = a.samples + a.first[d];
    // Uses the same layout as the wider path, where the second cell of a block has its weights
    // four floats on: with 3 taps, cell 5 starts at 2 * 3 * 8 + 4 = 52.
    const float* w = a.weights + (d / 2) * static_cast<size_t>(taps) * 8 + (d % 2) * 4;
    v4 acc = load<v4>(s) * load<v4>(w);
    for (int j = 1; j < (T ? T : taps); ++j) acc = acc + load<v4>(s + 3 * j) * load<v4>(w + 8 * j);
    store(a.out + 3 * d, acc);
  }
}

// One channel, a cell at a time.
template <int T>
inline void area_across1(const AreaAcross& a, int taps) {
  for (size_t d = 0; d < a.cells; ++d) {
    const float* s = a.samples + a.first[d];
    // The weights of eight cells are interleaved, so a cell starts at its place within the block
    // and finds its next tap eight floats later.
    const float* w = a.weights + (d / 8) * static_cast<size_t>(taps) * 8 + d % 8;
    float acc = s[0] * w[0];
    for (int j = 1; j < (T ? T : taps); ++j) acc = acc + s[j] * w[8 * j];
    a.out[d] = acc;
  }
}
#endif

template <int T>
void area_across_t(const AreaAcross& a) {
  if (a.channels == 3) area_across3<T>(a, a.taps);
  else area_across1<T>(a, a.taps);
}

// The usual counts of taps (shrinks to more than a third) unrolled.
void area_across(const AreaAcross& a) {
  switch (a.taps) {
    case 2: return area_across_t<2>(a);
    case 3: return area_across_t<3>(a);
    case 4: return area_across_t<4>(a);
    // Other counts use T = 0 and loop up to a.taps at run time.
    default: return area_across_t<0>(a);
  }
}

// lrintf follows the current rounding mode, as the vector conversion in area_down does. In the
// default mode ties go to even, so 2.5 gives 2 and 3.5 gives 4.
inline u8 rounded_byte(float v) {
  const long r = __builtin_lrintf(v);
  return static_cast<u8>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

void area_down(const float* const* rows, const float* w, int count, size_t n, u8* out) {
  size_t b = 0;
  for (; b + NF <= n; b += NF) {
    // The first row starts the sum, so count must be at least 1. Later rows are added in index
    // order in both loops to keep the rounding equal.
    vf acc = load<vf>(rows[0] + b) * w[0];
    for (int k = 1; k < count; ++k) acc = acc + load<vf>(rows[k] + b) * w[k];
#if K_VBYTES == 32
    // The packs inside store_bytes absorb a slight overshoot: 256 is stored as 255 and -1 as 0.
    store_bytes(out + b, (vi)_mm256_cvtps_epi32((__m256)acc));
#else
    store_bytes(out + b, (vi)_mm_cvtps_epi32((__m128)acc));
#endif
  }
  for (; b < n; ++b) {
    float acc = rows[0][b] * w[0];
    for (int k = 1; k < count; ++k) acc = acc + rows[k][b] * w[k];
    out[b] = rounded_byte(acc);
  }
}

// ==================================================================================== rotation

inline void rotate24_one(const RotateRow& a, int j) {
  const float fxs = a.xc[j] + a.ys + a.hw;
  const float fys = -(a.yc - a.xs[j]) + a.hh;
  const int xi = static_cast<int>(fxs), yi = static_cast<int>(fys);
  // Returning without a write is what leaves the destination pixel as it was.
  if (xi < 0 || xi >= a.width || yi < 0 || yi >= a.height) return;
  // The pair must lie inside the source, so its start is held at two before the end. With width 10
  // and x = 9.25, c0 is 8 and fx is 0.25 + 1, capped to 1, which takes pixel 9 alone. This is also
  // why the source needs at least two rows and columns.
  const int r0 = yi + 1 < a.height - 1 ? yi : a.height - 2, c0 = xi + 1 < a.width - 1 ? xi : a.width - 2;
  const float fy = std::min(fys - float(yi) + float(yi - r0), 1.0f);
  const float fx = std::min(fxs - float(xi) + float(xi - c0), 1.0f);
  const float w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
  const u8* q0 = a.src + a.stride * static_cast<size_t>(r0) + 3 * static_cast<size_t>(c0);
  const u8* q1 = q0 + a.stride;
  u8* d = a.out + 3 * static_cast<size_t>(j);
  for (int k = 0; k < 3; ++k)
    d[k] = clamp_byte(float(q0[k]) * w00 + float(q0[3 + k]) * w01 + float(q1[k]) * w10 + float(q1[3 + k]) * w11);
}

void rotate24(const RotateRow& a) {
  int j = a.j0;
#if K_VBYTES == 32
  // Eight columns at a time, the four pixels of each gathered as 32-bit words (the right-hand one
  // from one byte before it, so that nothing past the pair is read); offsets fit in 32 bits.
  if (a.stride * static_cast<size_t>(a.height) < (size_t{1} << 31)) {
    const __m256 hw = _mm256_set1_ps(a.hw), hh = _mm256_set1_ps(a.hh), ys = _mm256_set1_ps(a.ys),
                 yc = _mm256_set1_ps(a.yc), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(),
                 top = _mm256_set1_ps(255.0f), sign = _mm256_set1_ps(-0.0f);
    const __m256i W = _mm256_set1_epi32(a.width), H = _mm256_set1_epi32(a.height), minus1 = _mm256_set1_epi32(-1),
                  last_c = _mm256_set1_epi32(a.width - 2), last_r = _mm256_set1_epi32(a.height - 2),
                  stride = _mm256_set1_epi32(static_cast<int>(a.stride)), bytes = _mm256_set1_epi32(0xFF);
    const int* base = reinterpret_cast<const int*>(a.src);
    for (; j + 8 <= a.j1; j += 8) {
      const __m256 fxs = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(a.xc + j), ys), hw);
      // Flipping the sign bit is the exact counterpart of the unary minus in rotate24_one.
      const __m256 fys = _mm256_add_ps(_mm256_xor_ps(_mm256_sub_ps(yc, _mm256_loadu_ps(a.xs + j)), sign), hh);
      // Truncates as the scalar cast does. A coordinate too large for an int becomes the most
      // negative one, which the test below counts as outside.
      const __m256i xi = _mm256_cvttps_epi32(fxs), yi = _mm256_cvttps_epi32(fys);
      const __m256i inside =
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(xi, minus1), _mm256_cmpgt_epi32(W, xi)),
                           _mm256_and_si256(_mm256_cmpgt_epi32(yi, minus1), _mm256_cmpgt_epi32(H, yi)));
      const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
      // None of these eight columns hits the source, so their bytes stay untouched.
      if (lanes == 0) continue;
      // The minimum gives the same pair start as the conditional in rotate24_one.
      const __m256i c0 = _mm256_min_epi32(xi, last_c), r0 = _mm256_min_epi32(yi, last_r);
      const __m256 fx = _mm256_min_ps(
          _mm256_add_ps(_mm256_sub_ps(fxs, _mm256_cvtepi32_ps(xi)), _mm256_cvtepi32_ps(_mm256_sub_epi32(xi, c0))), one);
      const __m256 fy = _mm256_min_ps(
          _mm256_add_ps(_mm256_sub_ps(fys, _mm256_cvtepi32_ps(yi)), _mm256_cvtepi32_ps(_mm256_sub_epi32(yi, r0))), one);
      const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
      const __m256 w00 = _mm256_mul_ps(gx, gy), w01 = _mm256_mul_ps(fx, gy), w10 = _mm256_mul_ps(gx, fy),
                   w11 = _mm256_mul_ps(fx, fy);
      // Lanes outside read the first pixel; their results are dropped.
      const __m256i at = _mm256_and_si256(
          _mm256_add_epi32(_mm256_mullo_epi32(r0, stride), _mm256_add_epi32(c0, _mm256_add_epi32(c0, c0))), inside);
      // A lane that is outside has offset 0 and so reads the start of the second row here, which
      // exists because the source has at least two.
      const __m256i at1 = _mm256_add_epi32(at, stride);
      // Offsets are in bytes, hence the scale of 1. The fourth byte fetched belongs to the
      // right-hand pixel of the pair and is masked off later.
      const __m256i g00 = _mm256_i32gather_epi32(base, at, 1);
      // Loads from the left pixel's red byte onwards; the shift by 8 drops that byte and leaves
      // the right pixel's blue, green and red at the bottom.
      const __m256i g01 =
          _mm256_srli_epi32(_mm256_i32gather_epi32(base, _mm256_add_epi32(at, _mm256_set1_epi32(2)), 1), 8);
      const __m256i g10 = _mm256_i32gather_epi32(base, at1, 1);
      const __m256i g11 =
          _mm256_srli_epi32(_mm256_i32gather_epi32(base, _mm256_add_epi32(at1, _mm256_set1_epi32(2)), 1), 8);
      __m256i packed = _mm256_setzero_si256();
      // Channel k sits at bit 8k of every gathered word, and its result goes back to the same
      // place in packed. The sum keeps the scalar order of the four weights.
      for (int k = 0; k < 3; ++k) {
        auto channel = [&](__m256i g) {
          return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g, _mm_cvtsi32_si128(8 * k)), bytes));
        };
        __m256 v = _mm256_mul_ps(channel(g00), w00);
        v = _mm256_add_ps(v, _mm256_mul_ps(channel(g01), w01));
        v = _mm256_add_ps(v, _mm256_mul_ps(channel(g10), w10));
        v = _mm256_add_ps(v, _mm256_mul_ps(channel(g11), w11));
        // Each result must fit 8 bits before it is merged, or it would spill into the neighbouring
        // channel.
        v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
        packed = _mm256_or_si256(packed, _mm256_sll_epi32(_mm256_cvttps_epi32(v), _mm_cvtsi32_si128(8 * k)));
      }
      alignas(32) std::uint32_t px[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(px), packed);
      u8* d = a.out + 3 * static_cast<size_t>(j);
      if (lanes == 0xFF) {  // each word's fourth byte lands on the next column's first, written next
        for (int l = 0; l < 7; ++l) std::memcpy(d + 3 * l, px + l, 4);
        // The last column gets only its three bytes, so the block writes exactly 24 and nothing
        // beyond column j + 7.
        std::memcpy(d + 21, px + 7, 3);
        continue;
      }
      for (int l = 0; l < 8; ++l)
        if (lanes & (1 << l)) std::memcpy(d + 3 * l, px + l, 3);
    }
  }
#endif
  // Handles the columns left after the last full group of eight, or all of them when the vector
  // loop did not run.
  for (; j < a.j1; ++j) rotate24_one(a, j);
}

// The entries are matched to Table's members by position. Several neighbours share a signature,
// such as blend8 and blend16, so a swapped pair would compile without complaint and run the wrong
// kernel.
constexpr Table kTable = {blend8,           blend16,         conv,          rank,   reduce_rows, reduce_run,
                          grey16be_to_deep, rgb16be_to_deep, deep_to_bytes, luma24, area_across, area_down,
                          bgr_to_display,   grey_to_display, rotate24};

}  // namespace
}  // namespace kimage::rows::K_ISA
