#include "outside/plexara/bm3d.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <vector>

namespace plexara {

namespace {

struct Match {
  float distance;
  int x, y;
};

constexpr int kMaxGroup = 16;

typedef float v4 __attribute__((vector_size(16)));

inline v4 load4(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }

// Orthonormal 2-D DCT of B x B blocks by two small matrix products (B fixed so loops unroll).
template <int B>
class Dct2 {
 public:
  Dct2() {
    for (int k = 0; k < B; ++k)
      for (int n = 0; n < B; ++n) {
        const double a = k == 0 ? std::sqrt(1.0 / B) : std::sqrt(2.0 / B);
        c_[k * B + n] = static_cast<float>(a * std::cos(M_PI * (2 * n + 1) * k / (2.0 * B)));
        ct_[n * B + k] = c_[k * B + n];
      }
  }
  const float* matrix() const { return c_; }
  // out = C * in * C^T; at B = 8 the coefficients are stored in the split order (below).
  void forward(const float* in, float* out) const {
    float tmp[B * B];
    mul(c_, in, tmp);
    if constexpr (B == 8) {
      float natural[B * B];
      mul(tmp, ct_, natural);
      for (int kv = 0; kv < B; ++kv)
        for (int kh = 0; kh < B; ++kh) out[split(kv) * B + split(kh)] = natural[kv * B + kh];
    } else {
      mul(tmp, ct_, out);
    }
  }
  // 8-point coefficients are kept even ones first (0, 2, 4, 6, 1, 3, 5, 7) in both directions: the
  // symmetric transforms produce and take them that way. Every other step works coefficient-wise.
  static constexpr int split(int k) { return k % 2 ? 4 + k / 2 : k / 2; }
  // out = C^T * in * C
  void inverse(const float* in, float* out) const {
    if constexpr (B == 8) {
      inverse8(in, out);
    } else {
      float tmp[B * B];
      mul(ct_, in, tmp);
      mul(tmp, c_, out);
    }
  }

 private:
  static void mul(const float* a, const float* b, float* out) {
    for (int i = 0; i < B; ++i) {
      float row[B] = {};
      for (int k = 0; k < B; ++k) {
        const float av = a[i * B + k];
        for (int j = 0; j < B; ++j) row[j] += av * b[k * B + j];
      }
      std::copy_n(row, B, out + i * B);
    }
  }
  // The basis is even or odd about its middle, C[k][7 - n] = (-1)^k C[k][n]: each half of a result
  // row comes from the even and the odd terms alone, which halves the products.
  void inverse8(const float* x, float* out) const {
    v4 left[8];  // C[k][0..3]
    for (int k = 0; k < 8; ++k) left[k] = load4(c_ + k * 8);
    float p[64];  // p = X C
    for (int kv = 0; kv < 8; ++kv) {
      const float* xr = x + split(kv) * 8;
      v4 e = {}, o = {};
      for (int kh = 0; kh < 8; kh += 2) {
        e += xr[kh / 2] * left[kh];
        o += xr[4 + kh / 2] * left[kh + 1];
      }
      store4(p + kv * 8, e + o);
      store4(p + kv * 8 + 4, __builtin_shufflevector(e - o, e - o, 3, 2, 1, 0));
    }
    for (int r = 0; r < 4; ++r) {  // out = C^T p, rows r and 7 - r together
      v4 e0 = {}, e1 = {}, o0 = {}, o1 = {};
      for (int kv = 0; kv < 8; kv += 2) {
        const float ce = c_[kv * 8 + r], co = c_[(kv + 1) * 8 + r];
        e0 += ce * load4(p + kv * 8);
        e1 += ce * load4(p + kv * 8 + 4);
        o0 += co * load4(p + (kv + 1) * 8);
        o1 += co * load4(p + (kv + 1) * 8 + 4);
      }
      store4(out + r * 8, e0 + o0);
      store4(out + r * 8 + 4, e1 + o1);
      store4(out + (7 - r) * 8, e0 - o0);
      store4(out + (7 - r) * 8 + 4, e1 - o1);
    }
  }

  float c_[B * B], ct_[B * B];
};

// One version alone under ThreadSanitizer: the loader runs a clone's resolver before the
// sanitizer's runtime has started, and an instrumented resolver crashes there.
#if defined(__SANITIZE_THREAD__)
#define K_BM3D_CLONES
#else
#define K_BM3D_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Orthonormal Walsh-Hadamard transform along the group (n a power of two), coefficient-wise; the
// wider registers where the processor has them (the same operations, so the same values).
K_BM3D_CLONES void hadamard(float* group, int n, int coeffs, int first_len = 1) {
  const float norm = static_cast<float>(1.0 / std::sqrt(2.0));
  for (int len = first_len; len < n; len <<= 1)
    for (int i = 0; i < n; i += len << 1)
      for (int j = i; j < i + len; ++j) {
        float* a = group + static_cast<std::size_t>(j) * coeffs;
        float* b = group + static_cast<std::size_t>(j + len) * coeffs;
        for (int k = 0; k < coeffs; ++k) {
          const float u = a[k], v = b[k];
          a[k] = (u + v) * norm;
          b[k] = (u - v) * norm;
        }
      }
}

// The same transform of the blocks at `from`, into `group`: the first butterflies read the sources,
// which spares copying them in.
K_BM3D_CLONES void hadamard_from(const float* const* from, float* group, int n, int coeffs) {
  if (n == 1) {
    std::memcpy(group, from[0], sizeof(float) * static_cast<std::size_t>(coeffs));
    return;
  }
  const float norm = static_cast<float>(1.0 / std::sqrt(2.0));
  for (int j = 0; j < n; j += 2) {
    const float* a = from[j];
    const float* b = from[j + 1];
    float* oa = group + static_cast<std::size_t>(j) * coeffs;
    float* ob = oa + coeffs;
    for (int k = 0; k < coeffs; ++k) {
      const float u = a[k], v = b[k];
      oa[k] = (u + v) * norm;
      ob[k] = (u - v) * norm;
    }
  }
  hadamard(group, n, coeffs, 2);
}

// Squared distance of the B x B blocks at a and b (rows `pitch` floats apart) in four-wide partial
// sums; once the first half exceeds `bound` the partial distance is returned.
template <int B>
inline float block_distance(const float* a, const float* b, std::size_t pitch, float bound) {
  if constexpr (B % 4 == 0) {
    v4 acc = {};
    for (int r = 0; r < B; ++r) {
      for (int c = 0; c < B; c += 4) {
        v4 x, y;
        std::memcpy(&x, a + r * pitch + c, sizeof x);
        std::memcpy(&y, b + r * pitch + c, sizeof y);
        const v4 e = x - y;
        acc += e * e;
      }
      if (r == B / 2 - 1) {
        const float d = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        if (d > bound) return d;
      }
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
  } else {
    float d = 0;
    for (int r = 0; r < B; ++r)
      for (int c = 0; c < B; ++c) {
        const float e = a[r * pitch + c] - b[r * pitch + c];
        d += e * e;
      }
    return d;
  }
}

// Sorted insertion after the reference (slot 0); returns the new count and lowers `worst` once the
// group is full.
inline int insert_match(Match* out, int n, float d, int x, int y, float& worst) {
  int at = n < kMaxGroup ? n++ : kMaxGroup - 1;
  while (at > 1 && out[at - 1].distance > d) {
    out[at] = out[at - 1];
    --at;
  }
  out[at] = {d, x, y};
  if (n == kMaxGroup) worst = out[kMaxGroup - 1].distance;
  return n;
}

// The candidates of an 8 x 8 reference at step 1, a block row to one eight-wide register: the same
// search as the generic one, its sums in another order.
struct Search {
  const float* base;
  std::size_t pitch;
  int rx, ry, x0, x1, y0, y1;
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) int search8_avx2(const Search& s, float threshold, Match* out, int n) {
  // No lambdas here: they would not take the function's instruction set.
  typedef float v8 __attribute__((vector_size(32)));
  v8 ref[8];
  const float* r0 = s.base + static_cast<std::size_t>(s.ry) * s.pitch + s.rx;
  for (int r = 0; r < 8; ++r) std::memcpy(&ref[r], r0 + r * s.pitch, sizeof(v8));
  float worst = threshold;
  for (int y = s.y0; y <= s.y1; ++y) {
    const float* line = s.base + static_cast<std::size_t>(y) * s.pitch;
    for (int x = s.x0; x <= s.x1; ++x) {
      if (x == s.rx && y == s.ry) continue;
      const float* b = line + x;
      v8 acc = {};
      for (int r = 0; r < 4; ++r) {
        v8 c;
        std::memcpy(&c, b + r * s.pitch, sizeof c);
        const v8 e = ref[r] - c;
        acc += e * e;
      }
      v4 q = v4{acc[0], acc[1], acc[2], acc[3]} + v4{acc[4], acc[5], acc[6], acc[7]};
      float d = (q[0] + q[1]) + (q[2] + q[3]);
      if (d > worst) continue;  // over the bound halfway
      for (int r = 4; r < 8; ++r) {
        v8 c;
        std::memcpy(&c, b + r * s.pitch, sizeof c);
        const v8 e = ref[r] - c;
        acc += e * e;
      }
      q = v4{acc[0], acc[1], acc[2], acc[3]} + v4{acc[4], acc[5], acc[6], acc[7]};
      d = (q[0] + q[1]) + (q[2] + q[3]);
      if (d > worst) continue;
      n = insert_match(out, n, d, x, y, worst);
    }
  }
  return n;
}
const bool kSearchAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

std::vector<int> positions(int extent, int block, int step) {
  std::vector<int> p;
  for (int v = 0; v + block <= extent; v += step) p.push_back(v);
  if (p.empty() || p.back() != extent - block) p.push_back(extent - block);
  return p;
}

// Fresh buffers here are large; faulting them in 4 KiB pages costs more than many of the groups, so
// their pages are asked to be huge (a hint only).
void ask_huge_pages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

cv::Mat zeroed(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32F);
  ask_huge_pages(m.data, m.total() * sizeof(float));
  m.setTo(0);
  return m;
}

std::unique_ptr<float[]> huge_floats(std::size_t n) {
  std::unique_ptr<float[]> p(new float[n]);
  ask_huge_pages(p.get(), n * sizeof(float));
  return p;
}

// Forward 2-D DCTs (8 x 8, split order) of every block position in a band of block rows, each made
// once per pass: matched blocks are shared by up to (2 radius + 1)^2 groups. Block rows are asked for
// in rising order; the horizontal transforms of each picture row are kept for the 8 block rows that
// hold it. Both directions use the basis' symmetry, C[k][7 - n] = (-1)^k C[k][n]: sums of mirrored
// values give the even coefficients, differences the odd ones, with half the products.
class BlockTransforms {
 public:
  static constexpr int B = 8;

  BlockTransforms(const cv::Mat& img, const float* c, int span) : img_(img), span_(span), positions_(img.cols - B + 1) {
    for (int n = 0; n < 4; ++n) {
      even_[n] = v4{c[0 * B + n], c[2 * B + n], c[4 * B + n], c[6 * B + n]};
      odd_[n] = v4{c[1 * B + n], c[3 * B + n], c[5 * B + n], c[7 * B + n]};
    }
    for (int k = 0; k < B * B; ++k) c_[k] = c[k];
    const std::size_t p = static_cast<std::size_t>(positions_);
    hor_ = huge_floats(static_cast<std::size_t>(B) * B * p);
    blocks_ = huge_floats(static_cast<std::size_t>(span_) * p * B * B);
  }

  // Makes block rows [y0, y1] available; y0 and y1 never decrease between calls.
  void prepare(int y0, int y1) {
    for (int y = std::max(y0, next_); y <= y1; ++y) compute(y);
    next_ = std::max(next_, y1 + 1);
  }

  const float* block(int x, int y) const {
    return blocks_.get() + (static_cast<std::size_t>(y % span_) * positions_ + x) * (B * B);
  }

 private:
  // Picture row r into ring slot r % 8: the 8 horizontal coefficients of every position, split order.
  void horizontal(int r) {
    const float* row = img_.ptr<float>(r);
    float* out = hor_.get() + static_cast<std::size_t>(r % B) * B * positions_;
    for (int x = 0; x < positions_; ++x, out += B) {
      const float* q = row + x;
      v4 e = (q[0] + q[7]) * even_[0], o = (q[0] - q[7]) * odd_[0];
      for (int n = 1; n < 4; ++n) {
        e += (q[n] + q[7 - n]) * even_[n];
        o += (q[n] - q[7 - n]) * odd_[n];
      }
      store4(out, e);
      store4(out + 4, o);
    }
  }

  void compute(int y) {
    if (hor_first_ < 0 || y != hor_first_ + 1) {
      for (int r = y; r < y + B; ++r) horizontal(r);
    } else {
      horizontal(y + B - 1);
    }
    hor_first_ = y;
    const std::size_t p = static_cast<std::size_t>(positions_);
    const float* h[B];
    for (int r = 0; r < B; ++r) h[r] = hor_.get() + static_cast<std::size_t>((y + r) % B) * B * p;
    float* dst = blocks_.get() + static_cast<std::size_t>(y % span_) * p * B * B;
    for (std::size_t x = 0; x < p; ++x, dst += B * B) {
      v4 sum[4][2], dif[4][2];
      for (int r = 0; r < 4; ++r)
        for (int half = 0; half < 2; ++half) {
          const v4 a = load4(h[r] + x * B + 4 * half), b = load4(h[7 - r] + x * B + 4 * half);
          sum[r][half] = a + b;
          dif[r][half] = a - b;
        }
      for (int kv = 0; kv < B; ++kv) {
        const auto& in = kv % 2 ? dif : sum;
        const float* w = c_ + kv * B;
        v4 lo = w[0] * in[0][0], hi = w[0] * in[0][1];
        for (int r = 1; r < 4; ++r) {
          lo += w[r] * in[r][0];
          hi += w[r] * in[r][1];
        }
        float* o = dst + Dct2<B>::split(kv) * B;
        store4(o, lo);
        store4(o + 4, hi);
      }
    }
  }

  const cv::Mat& img_;
  int span_, positions_;
  int next_ = 0, hor_first_ = -1;
  v4 even_[4], odd_[4];
  float c_[B * B];
  std::unique_ptr<float[]> hor_, blocks_;
};

template <int B>
class Pass {
 public:
  Pass(const cv::Mat& noisy, const cv::Mat& guide, float sigma, int window, bool wiener)
      : noisy_(noisy), guide_(guide), sigma_(sigma), wiener_(wiener) {
    radius_ = std::max(1, (window - 1) / 2);
    search_step_ = std::max(1, (2 * radius_ + 31) / 32);
    if (B > 8) search_step_ = std::max(search_step_, 2);
    const bool high = sigma > 40;
    tau_ = wiener ? (high ? 3500.f : 400.f) : (high ? 5000.f : 2500.f);
    // Every position is a candidate at step 1: their transforms are made once, row band by row band.
    cached_ = B == 8 && search_step_ == 1;
  }

  cv::Mat run() {
    const int w = noisy_.cols, h = noisy_.rows;
    const auto xs = positions(w, B, std::max(1, B / 2));
    const auto ys = positions(h, B, std::max(1, B / 2));
    // Stripes of reference rows run in parallel, each into its own sums over the rows its
    // groups can reach; the sums are added afterwards.
    const int stripes = std::max(1, std::min(static_cast<int>(ys.size()), cv::getNumThreads() * 2));
    std::vector<cv::Mat> nums(stripes), dens(stripes);
    std::vector<int> tops(stripes);
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
      for (int s = range.start; s < range.end; ++s) {
        const std::size_t first = ys.size() * s / stripes, last = ys.size() * (s + 1) / stripes;
        const int top = std::max(0, ys[first] - radius_);
        const int bottom = std::min(h, ys[last - 1] + radius_ + B);
        tops[s] = top;
        nums[s] = zeroed(bottom - top, w);
        dens[s] = zeroed(bottom - top, w);
        if constexpr (B == 8) {
          if (cached_) {
            const int span = 2 * radius_ + 1;
            BlockTransforms noisy_dct(noisy_, dct_.matrix(), span);
            std::unique_ptr<BlockTransforms> guide_dct;
            if (wiener_) guide_dct = std::make_unique<BlockTransforms>(guide_, dct_.matrix(), span);
            for (std::size_t i = first; i < last; ++i) {
              const int y0 = std::max(0, ys[i] - radius_), y1 = std::min(h - B, ys[i] + radius_);
              noisy_dct.prepare(y0, y1);
              if (guide_dct) guide_dct->prepare(y0, y1);
              for (int rx : xs) filter_group(rx, ys[i], top, nums[s], dens[s], &noisy_dct, guide_dct.get());
            }
            continue;
          }
        }
        for (std::size_t i = first; i < last; ++i)
          for (int rx : xs) filter_group(rx, ys[i], top, nums[s], dens[s], nullptr, nullptr);
      }
    });
    cv::Mat num = zeroed(h, w), den = zeroed(h, w);
    for (int s = 0; s < stripes; ++s) {
      const cv::Rect band(0, tops[s], w, nums[s].rows);
      num(band) += nums[s];
      den(band) += dens[s];
    }
    cv::Mat out = noisy_.clone();
    for (int r = 0; r < h; ++r) {
      const float* nr = num.ptr<float>(r);
      const float* dr = den.ptr<float>(r);
      float* o = out.ptr<float>(r);
      for (int c = 0; c < w; ++c)
        if (dr[c] > 0) o[c] = nr[c] / dr[c];
    }
    return out;
  }

 private:
  static constexpr int kBB = B * B;

  void filter_group(int rx, int ry, int top, cv::Mat& num, cv::Mat& den, const BlockTransforms* noisy_dct,
                    const BlockTransforms* guide_dct) const {
    Match matches[kMaxGroup];
    int n = find_matches(rx, ry, matches);
    int g = 1;
    while (g * 2 <= n) g *= 2;
    n = g;
    float group[kMaxGroup * kBB], guide_group[kMaxGroup * kBB], block[kBB];
    if (noisy_dct) {
      const float* from[kMaxGroup] = {};
      for (int i = 0; i < n; ++i) from[i] = noisy_dct->block(matches[i].x, matches[i].y);
      hadamard_from(from, group, n, kBB);
      if (wiener_) {
        for (int i = 0; i < n; ++i) from[i] = guide_dct->block(matches[i].x, matches[i].y);
        hadamard_from(from, guide_group, n, kBB);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        load(noisy_, matches[i].x, matches[i].y, block);
        dct_.forward(block, &group[i * kBB]);
        if (wiener_) {
          load(guide_, matches[i].x, matches[i].y, block);
          dct_.forward(block, &guide_group[i * kBB]);
        }
      }
      hadamard(group, n, kBB);
      if (wiener_) hadamard(guide_group, n, kBB);
    }
    const int total = n * kBB;
    double weight;
    // total is a multiple of 4 (blocks of 2 x 2 and up): four coefficients a step.
    if (!wiener_) {
      const v4 threshold = v4{} + 2.7f * sigma_;
      typedef int i4 __attribute__((vector_size(16)));
      i4 kept = {};
      for (int i = 0; i < total; i += 4) {
        const v4 g = load4(group + i);
        const i4 keep = (g >= threshold) | (g <= -threshold);  // |g| >= threshold
        store4(group + i, (v4)((i4)g & keep));
        kept -= keep;
      }
      const int n_kept = (kept[0] + kept[1]) + (kept[2] + kept[3]);
      weight = 1.0 / (std::max(1, n_kept) * static_cast<double>(sigma_) * sigma_);
    } else {
      const float s2 = sigma_ * sigma_;
      const v4 noise = v4{} + s2;
      v4 energy4 = {};
      for (int i = 0; i < total; i += 4) {
        const v4 g = load4(guide_group + i);
        const v4 g2 = g * g;
        const v4 k = g2 / (g2 + noise);
        store4(group + i, load4(group + i) * k);
        energy4 += k * k;
      }
      const double energy = (static_cast<double>(energy4[0]) + energy4[1]) + (static_cast<double>(energy4[2]) + energy4[3]);
      weight = 1.0 / (std::max(energy, 1e-6) * s2);
    }
    hadamard(group, n, kBB);  // the orthonormal transform is its own inverse
    const float wf = static_cast<float>(weight);
    for (int i = 0; i < n; ++i) {
      dct_.inverse(&group[i * kBB], block);
      const int bx = matches[i].x, by = matches[i].y - top;
      for (int r = 0; r < B; ++r) {
        float* nr = num.ptr<float>(by + r) + bx;
        float* dr = den.ptr<float>(by + r) + bx;
        if constexpr (B % 4 == 0) {
          for (int c = 0; c < B; c += 4) {
            store4(nr + c, load4(nr + c) + wf * load4(block + r * B + c));
            store4(dr + c, load4(dr + c) + wf);
          }
        } else {
          for (int c = 0; c < B; ++c) {
            nr[c] += wf * block[r * B + c];
            dr[c] += wf;
          }
        }
      }
    }
  }

  void load(const cv::Mat& m, int x, int y, float* out) const {
    for (int r = 0; r < B; ++r) std::copy_n(m.ptr<float>(y + r) + x, B, out + r * B);
  }

  // The reference first, then the closest blocks under the threshold, at most kMaxGroup.
  int find_matches(int rx, int ry, Match* out) const {
    int n = 0;
    out[n++] = {0.f, rx, ry};
    const int w = guide_.cols, h = guide_.rows;
    const float threshold = tau_ * kBB;
    const int x0 = std::max(0, rx - radius_), x1 = std::min(w - B, rx + radius_);
    const int y0 = std::max(0, ry - radius_), y1 = std::min(h - B, ry + radius_);
    float worst = threshold;  // distance a candidate must beat once the group is full
    const float* base = guide_.ptr<float>(0);
    const std::size_t pitch = guide_.step1();
#if defined(__x86_64__)
    if (B == 8 && search_step_ == 1 && kSearchAvx2)
      return search8_avx2(Search{base, pitch, rx, ry, x0, x1, y0, y1}, threshold, out, n);
#endif
    const float* ref = base + static_cast<std::size_t>(ry) * pitch + rx;
    for (int y = y0; y <= y1; y += search_step_)
      for (int x = x0; x <= x1; x += search_step_) {
        if (x == rx && y == ry) continue;
        const float d = block_distance<B>(ref, base + static_cast<std::size_t>(y) * pitch + x, pitch, worst);
        if (d > worst) continue;
        n = insert_match(out, n, d, x, y, worst);
      }
    return n;
  }

  const cv::Mat& noisy_;
  const cv::Mat& guide_;
  float sigma_;
  bool wiener_;
  Dct2<B> dct_;
  int radius_ = 8, search_step_ = 1;
  float tau_ = 2500.f;
  bool cached_ = false;
};

template <int B>
cv::Mat denoise(const cv::Mat& noisy, float sigma, int window) {
  const cv::Mat basic = Pass<B>(noisy, noisy, sigma, window, false).run();
  return Pass<B>(noisy, basic, sigma, window, true).run();
}

}  // namespace

int bm3d_denoise(cv::Mat& grey, float sigma, int block_size, int search_window) {
  if (grey.cols < block_size || grey.rows < block_size) return 0;
  cv::Mat noisy;
  grey.convertTo(noisy, CV_32F);
  cv::Mat final_estimate;
  switch (block_size) {
    case 2: final_estimate = denoise<2>(noisy, sigma, search_window); break;
    case 4: final_estimate = denoise<4>(noisy, sigma, search_window); break;
    case 8: final_estimate = denoise<8>(noisy, sigma, search_window); break;
    case 16: final_estimate = denoise<16>(noisy, sigma, search_window); break;
    case 32: final_estimate = denoise<32>(noisy, sigma, search_window); break;
    default: return -1;
  }
  final_estimate.convertTo(grey, CV_8U);
  return 0;
}

}  // namespace plexara
