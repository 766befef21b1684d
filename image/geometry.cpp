#include "image/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/pixel_access.h"
#include "image/row_kernels.h"
#include "image/work_watch.h"

namespace kimage {

namespace {

std::atomic<TrevoScaleFn> g_trevo{nullptr};

// A new block shaped like `v` (same bit count, header and colour table) of another size; `unfilled`
// for a caller that writes every pixel.
Dib new_like(const DibView& v, int width, int height, bool unfilled = false) {
  Dib out = unfilled ? Dib::create_unfilled(width, height, v.bits, v.hdr) : Dib::create(width, height, v.bits, v.hdr);
  if (!out) return out;
  DibView o = *dib_view(&out);
  std::memcpy(o.hdr, v.hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biWidth = width;
  o.hdr->biHeight = height;
  o.hdr->biClrUsed = 0;  // the table is stored in full
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * static_cast<std::size_t>(height));
  for (unsigned i = 0; i < o.entries; ++i) o.table[i] = v.color(i);
  return out;
}

// Remembers recent palette matches: interpolated colours of indexed images repeat a lot.
class Matcher {
 public:
  explicit Matcher(const Palette* p) : p_(p) {
    for (auto& k : keys_) k = 0xFFFFFFFFu;
  }
  unsigned operator()(BYTE r, BYTE g, BYTE b) {
    const std::uint32_t key = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
    const std::uint32_t slot = (key * 2654435761u) >> 20;
    if (keys_[slot] != key) {
      keys_[slot] = key;
      vals_[slot] = static_cast<std::uint8_t>(p_->nearest(r, g, b));
    }
    return vals_[slot];
  }

 private:
  const Palette* p_;
  std::uint32_t keys_[4096];
  std::uint8_t vals_[4096];
};

struct Rgbf {
  float c[3];
};

// 8-bit pictures whose table is the identity grey ramp: interpolating the three equal table
// channels and matching the palette gives exactly the interpolated index, so one channel is done.
constexpr unsigned kGrey8 = 108;
template <unsigned B>
constexpr int channels() {
  return B == kGrey8 ? 1 : 3;
}

bool identity_grey(const DibView& v) {
  if (v.bits != 8 || v.entries != 256) return false;
  for (unsigned i = 0; i < 256; ++i)
    if (v.table[i].rgbBlue != i || v.table[i].rgbGreen != i || v.table[i].rgbRed != i) return false;
  return true;
}

template <unsigned B>
inline Rgbf read_px(const DibView& s, int row, int col) {
  const std::uint8_t* p = s.row(row);
  if constexpr (B == kGrey8) {
    return {{float(p[col]), 0, 0}};
  } else if constexpr (B <= 8) {
    const RGBQUAD q = s.color(px::get_index(p, col, B));
    return {{float(q.rgbBlue), float(q.rgbGreen), float(q.rgbRed)}};
  } else if constexpr (B == 24 || B == 32) {
    p += (B / 8) * col;
    return {{float(p[0]), float(p[1]), float(p[2])}};
  } else {
    p += 6 * col;
    return {{float(p[0] | (p[1] << 8)), float(p[2] | (p[3] << 8)), float(p[4] | (p[5] << 8))}};
  }
}

template <unsigned B, class Match>
inline void write_px(const DibView& d, int row, int col, const float v[3], Match& match) {
  std::uint8_t* p = d.row(row);
  if constexpr (B == kGrey8) {
    (void)match;
    p[col] = px::clamp255f(v[0]);
  } else if constexpr (B <= 8) {
    const BYTE b = px::clamp255f(v[0]), g = px::clamp255f(v[1]), r = px::clamp255f(v[2]);
    px::set_index(p, col, B, match(r, g, b));
  } else if constexpr (B == 24 || B == 32) {
    p += (B / 8) * col;
    p[0] = px::clamp255f(v[0]);
    p[1] = px::clamp255f(v[1]);
    p[2] = px::clamp255f(v[2]);
    if constexpr (B == 32) p[3] = 0;
  } else {
    const float top = float((1u << (d.bits / 3)) - 1);
    p += 6 * col;
    for (int k = 0; k < 3; ++k) {
      const float f = v[k];
      const unsigned s = f <= 0 ? 0u : (f >= top ? unsigned(top) : unsigned(f));
      p[2 * k] = static_cast<std::uint8_t>(s);
      p[2 * k + 1] = static_cast<std::uint8_t>(s >> 8);
    }
  }
}

// One axis of the bilinear pair: its first index and the fraction measured from it. On the last row
// or column the pair starts one before it, so the fraction is measured from the pair's start and the
// last source pixel itself is reached rather than its neighbour; a single row or column pairs with
// itself.
struct AxisPair {
  int first, second;
  float fraction;
};
inline AxisPair axis_pair(int i, float f, int n) {
  int a = (i + 1 < n - 1) ? i : n - 2;
  int b = a + 1;
  if (n == 1) a = b = 0;
  return {a, b, std::min(f + float(i - a), 1.0f)};
}

template <unsigned B, class Match>
inline void interpolate(const DibView& s, const DibView& d, int col, int row, int xi, int yi, float fx, float fy,
                        bool bicubic, Match& match) {
  const int W = s.width, H = s.height;
  float out[3];
  if (!bicubic) {
    const AxisPair row = axis_pair(yi, fy, H), col = axis_pair(xi, fx, W);
    const int r0 = row.first, r1 = row.second, c0 = col.first, c1 = col.second;
    fx = col.fraction;
    fy = row.fraction;
    const Rgbf p00 = read_px<B>(s, r0, c0), p01 = read_px<B>(s, r0, c1);
    const Rgbf p10 = read_px<B>(s, r1, c0), p11 = read_px<B>(s, r1, c1);
    const float w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
    for (int k = 0; k < channels<B>(); ++k) out[k] = p00.c[k] * w00 + p01.c[k] * w01 + p10.c[k] * w10 + p11.c[k] * w11;
  } else {
    const float wr[4] = {cubic_weight(1 + fy), cubic_weight(fy), cubic_weight(1 - fy), cubic_weight(2 - fy)};
    const float wc[4] = {cubic_weight(1 + fx), cubic_weight(fx), cubic_weight(1 - fx), cubic_weight(2 - fx)};
    int rows[4], cols[4];
    for (int k = 0; k < 4; ++k) {
      const int rr = yi - 1 + k, cc = xi - 1 + k;
      rows[k] = rr < 0 ? 0 : (rr > H - 1 ? H - 1 : rr);
      cols[k] = cc < 0 ? 0 : (cc > W - 1 ? W - 1 : cc);
    }
    out[0] = out[1] = out[2] = 0;
    for (int cx = 0; cx < 4; ++cx) {
      float colsum[3] = {0, 0, 0};
      for (int ry = 0; ry < 4; ++ry) {
        const Rgbf p = read_px<B>(s, rows[ry], cols[cx]);
        for (int k = 0; k < channels<B>(); ++k) colsum[k] += p.c[k] * wr[ry];
      }
      for (int k = 0; k < channels<B>(); ++k) out[k] += colsum[k] * wc[cx];
    }
  }
  write_px<B>(d, row, col, out, match);
}

bool resamplable(unsigned bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32 || dib_is_deep_count(bits);
}

// Calls f with the bit count as a compile-time constant.
template <class F>
void with_bits(unsigned bits, F&& f, bool grey = false) {
  if (grey) {
    f(std::integral_constant<unsigned, kGrey8>{});
    return;
  }
  switch (bits) {
    case 1: f(std::integral_constant<unsigned, 1>{}); break;
    case 4: f(std::integral_constant<unsigned, 4>{}); break;
    case 8: f(std::integral_constant<unsigned, 8>{}); break;
    case 24: f(std::integral_constant<unsigned, 24>{}); break;
    case 32: f(std::integral_constant<unsigned, 32>{}); break;
    default: f(std::integral_constant<unsigned, 48>{}); break;  // deep: samples in 16 bits
  }
}

struct PlainMatch {
  const Palette* p;
  unsigned operator()(BYTE r, BYTE g, BYTE b) const { return p ? p->nearest(r, g, b) : 0; }
};

template <unsigned B, class Match>
inline void sample_rotated(float c, float s, const DibView& src, int j, int i, int quality, const DibView& dst,
                           Match& match) {
  const float x = float(j - dst.width / 2);
  const float y = float(dst.height / 2 - i);
  const float xs = x * c + y * s + float(src.width / 2);
  const float ys = -(y * c - x * s) + float(src.height / 2);
  const int xi = static_cast<int>(xs), yi = static_cast<int>(ys);
  if (xi < 0 || xi >= src.width || yi < 0 || yi >= src.height) return;
  interpolate<B>(src, dst, j, i, xi, yi, xs - float(xi), ys - float(yi), quality != 0, match);
}

template <unsigned B, class Match>
inline void sample_scaled(float x, float y, int xi, int yi, int j, int i, const DibView& src, const DibView& dst,
                          int quality, Match& match) {
  if (quality != 1 && quality != 2) return;
  xi = xi < 0 ? 0 : (xi > src.width ? src.width : xi);
  yi = yi < 0 ? 0 : (yi > src.height ? src.height : yi);
  interpolate<B>(src, dst, j, i, xi, yi, x - float(xi), y - float(yi), quality == 2, match);
}

// Copies each destination column's source pair (pixels c0 and c0 + 1, `P` bytes each) of one row into
// `a` and `b`; both hold 8 bytes more than the pixels (4-byte stores run past the 3-byte pixels).
template <int P>
void gather_pairs(const std::uint8_t* row, const std::uint32_t* c0, int nw, bool single, std::uint8_t* a,
                  std::uint8_t* b) {
  if (single) {  // a one-column source pairs its column with itself
    for (int j = 0; j < nw; ++j) {
      std::memcpy(a + P * j, row, P);
      std::memcpy(b + P * j, row, P);
    }
    return;
  }
  for (int j = 0; j < nw; ++j) {
    const std::uint8_t* p = row + static_cast<std::size_t>(P) * c0[j];
    if constexpr (P == 1) {
      a[j] = p[0];
      b[j] = p[1];
    } else if constexpr (P == 3) {
      // Four bytes from the first pixel (the fourth is overwritten next), and the second pixel read
      // from one byte before it, so that nothing past the pair is read.
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + 2, 4);
      y >>= 8;
      std::memcpy(a + 3 * j, &x, 4);
      std::memcpy(b + 3 * j, &y, 4);
    } else {
      std::memcpy(a + P * j, p, P);
      std::memcpy(b + P * j, p + P, P);
    }
  }
}

// The column pairs of one- or three-byte pixels (`P`) a block at a time (sixteen columns, or four):
// each block's pixels and their right-hand neighbours lie within 32 bytes of its first one, picked
// out of two 16-byte loads by byte shuffles. Blocks that spread wider, or whose loads would pass the
// row's end, are copied one by one. Empty where the processor has no byte shuffle.
template <int P>
class PairShuffles {
  static constexpr int kCols = 16 / (P == 1 ? 1 : 4);

 public:
  PairShuffles(const std::uint32_t* c0, int nw, int W) {
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("ssse3") || W == 1) return;
    try {
      blocks_.resize(static_cast<std::size_t>(nw / kCols));
    } catch (...) {
      return;  // the plain copies do
    }
    const std::uint32_t row_bytes = static_cast<std::uint32_t>(P) * static_cast<std::uint32_t>(W);
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      Block& b = blocks_[k];
      const std::uint32_t* c = c0 + kCols * k;
      b.base = P * c[0];
      b.shuffled = P * (c[kCols - 1] + 2) <= b.base + 32 && b.base + 32 <= row_bytes;
      for (int i = 0; i < 16; ++i)
        for (int side = 0; side < 2; ++side) {
          int at = -1;
          if (i < kCols * P) at = static_cast<int>(P * (c[i / P] + side) + i % P - b.base);
          b.mask[side][0][i] = static_cast<std::int8_t>(at >= 0 && at < 16 ? at : -1);
          b.mask[side][1][i] = static_cast<std::int8_t>(at >= 16 ? at - 16 : -1);
        }
    }
#else
    (void)c0, (void)nw, (void)W;
#endif
  }
  bool empty() const { return blocks_.empty(); }
#if defined(__x86_64__)
  // Every column's pair: shuffled where its block allows, else one by one. With three-byte pixels
  // each block stores 16 bytes of which the last 4 are the next block's (8 bytes of slack suffice).
  __attribute__((target("ssse3"))) void gather(const std::uint8_t* row, const std::uint32_t* c0, int nw,
                                                std::uint8_t* a, std::uint8_t* b) const {
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      const Block& bl = blocks_[k];
      const int j0 = static_cast<int>(kCols * k);
      if (!bl.shuffled) {
        copy_pairs(row, c0, j0, j0 + kCols, a, b);
        continue;
      }
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + bl.base));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + bl.base + 16));
      std::uint8_t* to[2] = {a + P * j0, b + P * j0};
      for (int side = 0; side < 2; ++side) {
        const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bl.mask[side][0]));
        const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bl.mask[side][1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to[side]),
                         _mm_or_si128(_mm_shuffle_epi8(lo, m0), _mm_shuffle_epi8(hi, m1)));
      }
    }
    copy_pairs(row, c0, static_cast<int>(kCols * blocks_.size()), nw, a, b);
  }
#endif

 private:
  static void copy_pairs(const std::uint8_t* row, const std::uint32_t* c0, int from, int to, std::uint8_t* a,
                         std::uint8_t* b) {
    for (int j = from; j < to; ++j) {
      std::memcpy(a + P * j, row + P * c0[j], P);
      std::memcpy(b + P * j, row + P * (c0[j] + 1), P);
    }
  }
  struct Block {
    std::uint32_t base = 0;  // byte offset of the first pixel
    bool shuffled = false;
    std::int8_t mask[2][2][16];  // [pixel, neighbour][low, high load][output byte]
  };
  std::vector<Block> blocks_;
};

// Bilinear resizing of direct-colour rows (identity grey, 24, 32 bits, deep). Source columns, their
// pairs and fractions depend on the column only and are found once; each source row is gathered into
// its column pairs once and blended by the row kernel with the weights `interpolate` forms, in the same
// single-precision steps, so the bytes are the same as pixel by pixel.
template <class S, int P>
bool resize_bilinear_rows(const DibView& s, const DibView& o, const float* xs, float ry) {
  constexpr int ch = P / int(sizeof(S));  // samples per pixel
  const int W = s.width, H = s.height, nw = o.width, nh = o.height;
  const std::size_t n = static_cast<std::size_t>(nw) * ch;
  const std::size_t slot = n + 8 / sizeof(S);
  Scratch<float> wa, wb;
  Scratch<std::uint32_t> cols;
  Scratch<S> gathered;  // two slots of column pairs: [slot][a, b][n + slack]
  if (!wa.make(n) || !wb.make(n) || !cols.make(static_cast<std::size_t>(nw)) || !gathered.make(4 * slot)) return false;
  for (int j = 0; j < nw; ++j) {
    const float x = xs[j];
    int xi = int(x);
    xi = xi < 0 ? 0 : (xi > W ? W : xi);
    const AxisPair col = axis_pair(xi, x - float(xi), W);
    const float fx = col.fraction;
    cols[j] = static_cast<std::uint32_t>(col.first);
    for (int c = 0; c < ch; ++c) {
      wa[static_cast<std::size_t>(j) * ch + c] = 1 - fx;
      wb[static_cast<std::size_t>(j) * ch + c] = fx;
    }
  }
  int held[2] = {-1, -1};
  const PairShuffles<P == 1 ? 1 : 3> shuffles(cols.get(), P == 1 || P == 3 ? nw : 0, W);
  auto slot_of = [&](int r, int keep) -> int {
    for (int t = 0; t < 2; ++t)
      if (held[t] == r) return t;
    const int t = held[0] == keep ? 1 : 0;
    S* a = gathered.get() + 2 * t * slot;
#if defined(__x86_64__)
    if (!shuffles.empty()) {
      shuffles.gather(s.row(r), cols.get(), nw, reinterpret_cast<std::uint8_t*>(a),
                      reinterpret_cast<std::uint8_t*>(a + slot));
      held[t] = r;
      return t;
    }
#endif
    gather_pairs<P>(s.row(r), cols.get(), nw, W == 1, reinterpret_cast<std::uint8_t*>(a),
                    reinterpret_cast<std::uint8_t*>(a + slot));
    held[t] = r;
    return t;
  };
  const rows::Table& kern = rows::active();
  const float top = float((1u << (o.bits / 3)) - 1);
  for (int i = 0; i < nh; ++i) {
    if (!work_goes_on(i, nh)) return true;  // the caller sees the stop
    const float y = float(i) * ry;
    int yi = int(y);
    yi = yi < 0 ? 0 : (yi > H ? H : yi);
    const AxisPair row = axis_pair(yi, y - float(yi), H);
    const int r0 = row.first, r1 = row.second;
    const float fy = row.fraction;
    const int t0 = slot_of(r0, r1), t1 = slot_of(r1, r0);
    const S* g0 = gathered.get() + 2 * t0 * slot;
    const S* g1 = gathered.get() + 2 * t1 * slot;
    rows::BlendRow br{g0, g0 + slot, g1, g1 + slot, wa.get(), wb.get(), 1 - fy, fy, o.row(i), n, top};
    if constexpr (sizeof(S) == 1) kern.blend8(br);
    else kern.blend16(br);
    if constexpr (P == 4)
      for (int x = 0; x < nw; ++x) o.row(i)[4 * x + 3] = 0;
  }
  return true;
}

// Bilinear rotation of direct-colour pictures (identity grey, 24, 32 bits, deep; `P` bytes a pixel),
// row by row: the products of the centred coordinates with the cosine and sine depend on the column
// or the row alone and are formed once; every pixel then takes the steps of `sample_rotated` and
// `interpolate` in the same order, so the bytes are those of the per-pixel sampler.
template <int P>
bool rotate_bilinear_rows(const DibView& s, const DibView& o, float c, float sn) {
  constexpr int ch = P == 6 ? 3 : (P == 4 ? 3 : P);
  const int W = s.width, H = s.height, nw = o.width, nh = o.height;
  Scratch<float> xc, xs;
  if (!xc.make(static_cast<std::size_t>(nw)) || !xs.make(static_cast<std::size_t>(nw))) return false;
  for (int j = 0; j < nw; ++j) {
    const float x = float(j - nw / 2);
    xc[j] = x * c;
    xs[j] = x * sn;
  }
  const float hw = float(W / 2), hh = float(H / 2);
  const float top = float((1u << (o.bits / 3)) - 1);
  const rows::Table& kern = rows::active();
  // Tiles, so that the source rows a tile reads along its slant stay in the cache.
  constexpr int kTileRows = 32, kTileCols = 128;
  for (int i0 = 0; i0 < nh; i0 += kTileRows) {
    if (!work_goes_on(i0, nh)) return true;  // the caller sees the stop
    for (int j0 = 0; j0 < nw; j0 += kTileCols)
      for (int i = i0; i < std::min(nh, i0 + kTileRows); ++i) {
        const float y = float(nh / 2 - i);
        const float ys_ = y * sn, yc = y * c;
        std::uint8_t* out = o.row(i);
        if constexpr (P == 3) {
          if (W >= 2 && H >= 2) {
            kern.rotate24(rows::RotateRow{s.row(0), s.stride, W, H, xc.get(), xs.get(), ys_, yc, hw, hh, j0,
                                          std::min(nw, j0 + kTileCols), out});
            continue;
          }
        }
        for (int j = j0; j < std::min(nw, j0 + kTileCols); ++j) {
          const float fxs = xc[j] + ys_ + hw;
          const float fys = -(yc - xs[j]) + hh;
          const int xi = static_cast<int>(fxs), yi = static_cast<int>(fys);
          if (xi < 0 || xi >= W || yi < 0 || yi >= H) continue;
          const AxisPair row = axis_pair(yi, fys - float(yi), H), col = axis_pair(xi, fxs - float(xi), W);
          const int r0 = row.first, r1 = row.second, c0 = col.first, c1 = col.second;
          const float fx = col.fraction, fy = row.fraction;
          const float w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
          const std::uint8_t* q0 = s.row(r0);
          const std::uint8_t* q1 = s.row(r1);
          std::uint8_t* d = out + static_cast<std::size_t>(P) * j;
          for (int k = 0; k < ch; ++k) {
            if constexpr (P == 6) {
              auto at = [k](const std::uint8_t* q, int col) {
                return float(q[6 * col + 2 * k] | (q[6 * col + 2 * k + 1] << 8));
              };
              const float v = at(q0, c0) * w00 + at(q0, c1) * w01 + at(q1, c0) * w10 + at(q1, c1) * w11;
              const unsigned u = v <= 0 ? 0u : (v >= top ? unsigned(top) : unsigned(v));
              d[2 * k] = static_cast<std::uint8_t>(u);
              d[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
            } else {
              const float v = float(q0[P * c0 + k]) * w00 + float(q0[P * c1 + k]) * w01 + float(q1[P * c0 + k]) * w10 +
                              float(q1[P * c1 + k]) * w11;
              d[k] = px::clamp255f(v);
            }
          }
          if constexpr (P == 4) d[3] = 0;
        }
      }
  }
  return true;
}

// Quarter turns: new pixel (r, c) = old pixel at map(r, c).
template <class Map>
int quarter_turn(Dib* slot, bool swap_size, Map map) {
  auto v = dib_view(slot);
  if (!v) return 0;
  if (!(v->bits == 1 || v->bits == 4 || v->bits == 8 || v->bits == 24)) return 0;
  const int nw = swap_size ? v->height : v->width;
  const int nh = swap_size ? v->width : v->height;
  Dib out = new_like(*v, nw, nh);
  if (!out) return 0;
  const DibView o = *dib_view(&out);
  for (int r = 0; r < nh; ++r) {
    std::uint8_t* d = o.row(r);
    for (int c = 0; c < nw; ++c) {
      int sr, sc;
      map(r, c, *v, sr, sc);
      const std::uint8_t* s = v->row(sr);
      if (v->bits == 24) {
        std::memcpy(d + 3 * c, s + 3 * sc, 3);
      } else {
        px::set_index(d, c, v->bits, px::get_index(s, sc, v->bits));
      }
    }
  }
  slot->swap(out);
  return 1;
}

}  // namespace

void set_trevo_scale(TrevoScaleFn fn) { g_trevo.store(fn); }
TrevoScaleFn trevo_scale() { return g_trevo.load(); }

float cubic_weight(float d) {
  const float t = std::fabs(d);
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

void dib_sample_rotated(float cosine, float sine, const Palette* palette, const DibView& src, int column, int row,
                        int quality, const DibView& dst) {
  PlainMatch m{palette};
  if (!resamplable(src.bits) || src.bits != dst.bits) return;
  with_bits(src.bits,
            [&](auto b) { sample_rotated<decltype(b)::value>(cosine, sine, src, column, row, quality, dst, m); });
}

void dib_sample_scaled(float x, float y, int xi, int yi, int column, int row, const DibView& src, const DibView& dst,
                       const Palette* palette, int quality) {
  PlainMatch m{palette};
  if (!resamplable(src.bits) || src.bits != dst.bits) return;
  with_bits(src.bits,
            [&](auto b) { sample_scaled<decltype(b)::value>(x, y, xi, yi, column, row, src, dst, quality, m); });
}

int dib_flip_horizontal(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return 0;
  const unsigned bits = v->bits;
  if (!resamplable(bits)) return 0;
  Scratch<std::uint8_t> tmp;
  if (!tmp.make(v->stride)) return 0;
  const int W = v->width;
  for (int r = 0; r < v->height; ++r) {
    std::uint8_t* row = v->row(r);
    std::uint8_t* t = tmp.get();
    std::memcpy(t, row, v->stride);
    for (int j = 0; j < W; ++j) {
      const int k = W - 1 - j;
      if (bits <= 8) {
        px::set_index(row, k, bits, px::get_index(t, j, bits));
      } else {
        const int bpp = bits == 24 ? 3 : (bits == 32 ? 4 : 6);
        std::memcpy(row + bpp * k, t + bpp * j, bpp);
      }
    }
  }
  return 1;
}

int dib_flip_vertical(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return 0;
  dib_flip_rows(dib);
  return 1;
}

int dib_rotate_90(Dib* slot) {
  return quarter_turn(slot, true, [](int r, int c, const DibView& v, int& sr, int& sc) {
    sr = c;
    sc = v.width - 1 - r;
  });
}

int dib_rotate_180(Dib* slot) {
  return quarter_turn(slot, false, [](int r, int c, const DibView& v, int& sr, int& sc) {
    sr = v.height - 1 - r;
    sc = v.width - 1 - c;
  });
}

int dib_rotate_270(Dib* slot) {
  return quarter_turn(slot, true, [](int r, int c, const DibView& v, int& sr, int& sc) {
    sr = v.height - 1 - c;
    sc = r;
  });
}

namespace {
// fmod: the same remainder as whole turns taken off, for angles beyond any int too.
float turn_of(float angle) { return std::isfinite(angle) ? std::fmod(angle, 360.0f) : 0.0f; }

bool slanted_size(int width, int height, float a, float& c, float& s, int& nw, int& nh) {
  const double rad = static_cast<double>(a / 180.0f) * M_PI;
  c = static_cast<float>(std::cos(rad));
  s = static_cast<float>(std::sin(rad));
  const float W = float(width), H = float(height);
  const double nwd = std::max<double>(std::fabs(W * c - H * s), std::fabs(H * s + W * c)) + 0.5;
  const double nhd = std::max<double>(std::fabs(H * c - W * s), std::fabs(W * s + H * c)) + 0.5;
  if (!(nwd < 2147483647.0 && nhd < 2147483647.0)) return false;
  nw = static_cast<int>(nwd);
  nh = static_cast<int>(nhd);
  return nw > 0 && nh > 0;
}
}  // namespace

bool dib_rotated_size(int width, int height, float angle, int* new_width, int* new_height) {
  const float a = turn_of(angle);
  if (std::fabs(a) < 0.01f) return false;
  int nw = width, nh = height;
  if (std::fabs(a - 90) < 0.01f || std::fabs(a - 270) < 0.01f) {
    nw = height;
    nh = width;
  } else if (std::fabs(a - 180) >= 0.01f) {
    float c = 0, s = 0;
    if (!slanted_size(width, height, a, c, s, nw, nh)) nw = nh = 0;
  }
  *new_width = nw;
  *new_height = nh;
  return true;
}

int dib_rotate(Dib* slot, float angle, int quality) {
  auto v = dib_view(slot);
  if (!v) return 0;
  const float a = turn_of(angle);
  if (std::fabs(a) < 0.01f) return 0;
  if (std::fabs(a - 90) < 0.01f) return dib_rotate_90(slot);
  if (std::fabs(a - 180) < 0.01f) return dib_rotate_180(slot);
  if (std::fabs(a - 270) < 0.01f) return dib_rotate_270(slot);

  float c = 0, s = 0;
  int nw = 0, nh = 0;
  if (!slanted_size(v->width, v->height, a, c, s, nw, nh)) return 0;

  Dib out = new_like(*v, nw, nh, true);
  if (!out) return 0;
  const DibView o = *dib_view(&out);
  std::memset(o.pixels, 255, o.stride * static_cast<std::size_t>(nh));
  if (v->bits == 32)
    for (int r = 0; r < nh; ++r)
      for (int x = 0; x < nw; ++x) o.row(r)[4 * x + 3] = 0;
  if (resamplable(v->bits)) {
    std::optional<Palette> pal = dib_create_palette(slot);
    std::unique_ptr<Matcher> match;
    if (pal) {
      match = std::make_unique<Matcher>(&*pal);
    }
    PlainMatch none{nullptr};
    const bool grey = identity_grey(*v);
    bool rows_done = false;
    if (quality == 0) {
      if (grey) rows_done = rotate_bilinear_rows<1>(*v, o, c, s);
      else if (v->bits == 24) rows_done = rotate_bilinear_rows<3>(*v, o, c, s);
      else if (v->bits == 32) rows_done = rotate_bilinear_rows<4>(*v, o, c, s);
      else if (v->deep()) rows_done = rotate_bilinear_rows<6>(*v, o, c, s);
    }
    if (!rows_done)
      with_bits(
          v->bits,
          [&](auto b) {
            constexpr unsigned B = decltype(b)::value;
            for (int i = 0; i < nh && work_goes_on(i, nh); ++i)
              for (int j = 0; j < nw; ++j) {
                if constexpr (B <= 8) sample_rotated<B>(c, s, *v, j, i, quality, o, *match);
                else sample_rotated<B>(c, s, *v, j, i, quality, o, none);
              }
          },
          grey);
  }
  if (work_stopped()) return 0;
  slot->swap(out);
  return 1;
}

int dib_resize(Dib* slot, unsigned width, unsigned height, int quality) {
  auto v = dib_view(slot);
  if (!v) return 0;
  if (width == unsigned(v->width) && height == unsigned(v->height)) return 0;
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
  const int nw = static_cast<int>(width), nh = static_cast<int>(height);
  // Both resamplers write every pixel (or the whole picture is cleared when the library's fails).
  Dib out = new_like(*v, nw, nh, quality == 1 || quality == 2);
  if (!out) return 0;
  DibView o = *dib_view(&out);
  o.hdr->biXPelsPerMeter = MulDiv(v->hdr->biXPelsPerMeter, nw, v->width);
  o.hdr->biYPelsPerMeter = MulDiv(v->hdr->biYPelsPerMeter, nh, v->height);

  bool done = false;
  if (v->bits == 24) {
    if (TrevoScaleFn fn = trevo_scale()) {
      done = fn(slot, &out) >= 0;
      if (!done) std::memset(o.pixels, 0, o.stride * static_cast<std::size_t>(nh));  // it may have written
    }
  }
  if (!done && resamplable(v->bits)) {
    std::optional<Palette> pal = dib_create_palette(slot);
    std::unique_ptr<Matcher> match;
    if (pal) match = std::make_unique<Matcher>(&*pal);
    PlainMatch none{nullptr};
    const float rx = float(v->width) / float(nw), ry = float(v->height) / float(nh);
    // Source columns depend on the column only: computed once per call, not per pixel.
    Scratch<float> xs;
    if (!xs.make(static_cast<std::size_t>(nw))) return 0;
    for (int j = 0; j < nw; ++j) xs[j] = float(j) * rx;
    const bool grey = identity_grey(*v);
    bool rows_done = false;
    if (quality == 1) {
      if (grey) rows_done = resize_bilinear_rows<std::uint8_t, 1>(*v, o, xs.get(), ry);
      else if (v->bits == 24) rows_done = resize_bilinear_rows<std::uint8_t, 3>(*v, o, xs.get(), ry);
      else if (v->bits == 32) rows_done = resize_bilinear_rows<std::uint8_t, 4>(*v, o, xs.get(), ry);
      else if (v->deep()) rows_done = resize_bilinear_rows<std::uint16_t, 6>(*v, o, xs.get(), ry);
    }
    if (!rows_done)
      with_bits(
          v->bits,
          [&](auto b) {
            constexpr unsigned B = decltype(b)::value;
            for (int i = 0; i < nh && work_goes_on(i, nh); ++i) {
              const float y = float(i) * ry;
              for (int j = 0; j < nw; ++j) {
                const float x = xs[j];
                if constexpr (B <= 8) sample_scaled<B>(x, y, int(x), int(y), j, i, *v, o, quality, *match);
                else sample_scaled<B>(x, y, int(x), int(y), j, i, *v, o, quality, none);
              }
            }
          },
          grey);
  }
  if (work_stopped()) return 0;
  slot->swap(out);
  return 1;
}

int dib_crop(Dib* slot, int left, int top, int right, int bottom) {
  auto v = dib_view(slot);
  if (!v) return 0;
  if (!(v->bits == 1 || v->bits == 4 || v->bits == 8 || v->bits == 24)) return 0;
  // The command checks the rectangle; a bad one is refused here rather than read past the rows.
  if (left < 0 || top < 0 || right < left || bottom < top || right >= v->width || bottom >= v->height) return 0;
  const int nw = right - left + 1, nh = bottom - top + 1;
  Dib out = new_like(*v, nw, nh);
  if (!out) return 0;
  const DibView o = *dib_view(&out);
  for (int k = 0; k < nh; ++k) {
    const std::uint8_t* s = v->row(v->height - 1 - bottom + k);
    std::uint8_t* d = o.row(k);
    if (v->bits == 24) {
      std::memcpy(d, s + 3 * static_cast<std::size_t>(left), 3 * static_cast<std::size_t>(nw));
    } else if (v->bits == 8) {
      std::memcpy(d, s + left, static_cast<std::size_t>(nw));
    } else {
      for (int x = 0; x < nw; ++x) px::set_index(d, x, v->bits, px::get_index(s, left + x, v->bits));
    }
  }
  slot->swap(out);
  return 1;
}

}  // namespace kimage
