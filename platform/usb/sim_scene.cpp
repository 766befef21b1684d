#include "platform/usb/sim_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/usb/simcam.h"

namespace kusb::sim {

namespace {

constexpr double kDark = 16.0;  // the scene's dark level, as a site of green's response sees it

// The four sites' answers in the order (x & 1) + 2 (y & 1): to the scene's light and to its dark level.
struct Sites {
  double light[4];
  double dark[4];
};

Sites sites_of(const SensorResponse& r) {
  // Channel (0 R, 1 G, 2 B) of each site in the four layouts (the SDK's names read the cell column by
  // column: code 0 "GBRG" has green and red on its first row).
  static constexpr int kLayout[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  const double channel[3] = {r.red, r.green, r.blue};
  Sites s{};
  for (int i = 0; i < 4; ++i) {
    s.light[i] = channel[kLayout[r.bayer & 3][i]];
    s.dark[i] = r.green > 0 ? kDark * s.light[i] / r.green : kDark;
  }
  return s;
}

// The hashes of the two scenes over a pixel's seed; the noise step is the hash modulo 5, less 2.
std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

std::uint32_t mix_raw(std::uint32_t h) {
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

std::uint32_t seed(std::uint32_t x, std::uint32_t y, std::uint64_t n) {
  return x * 7919u + y * 104729u + static_cast<std::uint32_t>(n) * 2654435761u;
}

// Ramp and bar level (0 .. 187) of a pixel: a diagonal ramp with a bright bar that moves 8 pixels a
// frame.
int level(std::uint32_t x, std::uint32_t y, std::uint64_t n) {
  const std::uint32_t xs = static_cast<std::uint32_t>(x + 8 * n);
  int l = static_cast<int>(((xs >> 2) + (y >> 2)) & 127);
  if (((xs >> 6) & 7) == 0) l += 60;
  return l;
}

int site(std::uint32_t x, std::uint32_t y) { return static_cast<int>((y & 1) * 2 + (x & 1)); }

// The noise-free value of a level at a site, before the dark level's noise, and the samples from it:
// the one arithmetic of the pixel forms and of the frame tables.
double clean8(int l, int s, double expo_us, double gain, const Sites& sites) {
  double base = static_cast<double>(l);
  base *= sites.light[s];
  return sites.dark[s] + base * (expo_us / 10000.0) * gain;
}

std::uint8_t sample8(double clean, int noise) {
  double v = clean;
  v += noise;
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<std::uint8_t>(v);
}

double clean_raw(int l, int s, double scale, const Sites& sites) {
  double base = static_cast<double>(l);
  base *= sites.light[s];
  return sites.dark[s] + base * scale;
}

double unit(int bits) { return static_cast<double>(1u << (bits - 8)); }

std::uint16_t sample_raw(double clean, int noise, int bits) {
  const double v = (clean + noise) * unit(bits);
  const double top = static_cast<double>((1u << bits) - 1);
  return static_cast<std::uint16_t>(std::clamp(v, 0.0, top));
}

double gain_of(unsigned gain_code) { return std::pow(10.0, gain_code * 0.3 / 20.0); }

// Level of a pixel whose ramp position is p = (x + 8n) mod 512 on a row of y / 4 = yq: the ramp and
// the bar both repeat every 512 columns.
inline int period_level(std::uint32_t p, std::uint32_t yq) {
  const std::uint32_t g = p >> 2;
  return static_cast<int>((g + yq) & 127) + (((g >> 4) & 7) == 0 ? 60 : 0);
}

// One row's samples: the noise-free values of the row's 512-column period plus the hashed noise step,
// clamped, sixteen pixels a step. The builds below are chosen at load time by the processor.
struct RowJob {
  std::uint32_t seed0;          // hash seed of the row's first pixel
  std::uint32_t p0;             // its place in the period
  const std::int32_t* period;   // kPeriod values, then the first kVec again
  std::int32_t stepShift, top;  // a noise step adds 1 << stepShift
  std::uint32_t w;
};

constexpr std::uint32_t kVec = SceneFrame::kVec;

using Vu = std::uint32_t __attribute__((vector_size(4 * kVec)));
using Vi = std::int32_t __attribute__((vector_size(4 * kVec)));
using Vb = std::uint8_t __attribute__((vector_size(4 * kVec)));
using Vh = std::uint16_t __attribute__((vector_size(4 * kVec)));
using Ob = std::uint8_t __attribute__((vector_size(kVec)));
using Oh = std::uint16_t __attribute__((vector_size(2 * kVec)));

template <bool Raw, typename Out>
[[gnu::always_inline]] inline void noisy_row(const RowJob& j, Out* out) {
  const Vu lanes = Vu{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} * 7919u;
  const Vi zero = {}, tops = zero + j.top;
  std::uint32_t x = 0;
  for (; x + kVec <= j.w; x += kVec) {
    Vu h = (j.seed0 + x * 7919u) + lanes;
    if constexpr (Raw) {
      h ^= h >> 15;
      h *= 0x2C1B3C6Du;
      h ^= h >> 12;
    } else {
      h ^= h >> 16;
      h *= 0x7FEB352Du;
      h ^= h >> 15;
      h *= 0x846CA68Bu;
      h ^= h >> 16;
    }
    const Vi k = reinterpret_cast<Vi>(h % 5u) - 2;
    Vi v;
    std::memcpy(&v, j.period + ((j.p0 + x) & (SceneFrame::kPeriod - 1)), sizeof v);
    v += k << j.stepShift;
    v &= ~(v < zero);
    const Vi over = v > tops;
    v = (v & ~over) | (tops & over);
    // The low bytes or halves of the lanes (a conversion builds them one by one).
    if constexpr (sizeof(Out) == 2) {
      const Vh b = reinterpret_cast<Vh>(v);
      const Oh o = __builtin_shufflevector(b, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
      std::memcpy(out + x, &o, sizeof o);
    } else {
      const Vb b = reinterpret_cast<Vb>(v);
      const Ob o = __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60);
      std::memcpy(out + x, &o, sizeof o);
    }
  }
  for (; x < j.w; ++x) {
    const std::uint32_t h = j.seed0 + x * 7919u;
    const std::int32_t k = static_cast<std::int32_t>((Raw ? mix_raw(h) : mix(h)) % 5) - 2;
    const std::int32_t l = j.period[(j.p0 + x) & (SceneFrame::kPeriod - 1)];
    out[x] = static_cast<Out>(std::clamp(l + (k << j.stepShift), 0, j.top));
  }
}

// The loader picks a clone by calling its resolver while it relocates the program, before
// ThreadSanitizer's runtime has started: an instrumented resolver crashes there, so that build keeps
// the default version alone.
#if defined(__SANITIZE_THREAD__)
#define K_SCENE_CLONES
#else
#define K_SCENE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

K_SCENE_CLONES void noisy_row8(bool raw, const RowJob& j, std::uint8_t* out) {
  if (raw) noisy_row<true>(j, out);
  else noisy_row<false>(j, out);
}

K_SCENE_CLONES void noisy_row16(const RowJob& j, std::uint16_t* out) { noisy_row<true>(j, out); }

K_SCENE_CLONES void pair_sums_impl(const std::uint8_t* row, std::uint32_t n, std::uint64_t* first,
                                   std::uint64_t* second) {
  // One pair in each 16-bit lane, a vector's bytes a step, emptied before the lanes can overflow.
  constexpr std::uint32_t kFlush = 256, kStep = sizeof(Vh);
  std::uint64_t a = 0, b = 0;
  std::uint32_t i = 0;
  while (i + kStep <= n) {
    Vh sa = {}, sb = {};
    for (std::uint32_t k = 0; k < kFlush && i + kStep <= n; ++k, i += kStep) {
      Vh v;
      std::memcpy(&v, row + i, sizeof v);
      sa += v & 0xFF;
      sb += v >> 8;
    }
    for (std::uint32_t l = 0; l < kStep / 2; ++l) a += sa[l], b += sb[l];
  }
  for (; i + 1 < n; i += 2) a += row[i], b += row[i + 1];
  if (i < n) a += row[i];
  *first += a;
  *second += b;
}

#undef K_SCENE_CLONES

}  // namespace

std::uint8_t scene_value(std::uint32_t x, std::uint32_t y, std::uint64_t n, double expo_us, unsigned gain_code,
                         SensorResponse response) {
  const int noise = static_cast<int>(mix(seed(x, y, n)) % 5) - 2;
  return sample8(clean8(level(x, y, n), site(x, y), expo_us, gain_of(gain_code), sites_of(response)), noise);
}

std::uint16_t scene_sample(std::uint32_t x, std::uint32_t y, std::uint64_t n, double scale, int bits,
                           SensorResponse response) {
  const int noise = static_cast<int>(mix_raw(seed(x, y, n)) % 5) - 2;
  return sample_raw(clean_raw(level(x, y, n), site(x, y), scale, sites_of(response)), noise, bits);
}

SceneFrame::SceneFrame(std::uint64_t n, bool raw, int bits)
    : n_(n),
      raw_(raw),
      step_(static_cast<std::int32_t>(1u << (bits - 8))),
      stepShift_(bits - 8),
      top_(static_cast<std::int32_t>((1u << bits) - 1)),
      periods_(2 * (kPeriod + kVec)) {}

template <typename Exact>
void SceneFrame::build(Exact exact) {
  exact_.resize(4 * kLevels * kNoise);
  clean_.resize(4 * kLevels);
  // Levels past the top by two steps clamp alike at every noise step.
  const double ceiling = static_cast<double>(top_ + 2 * step_);
  for (int s = 0; s < 4; ++s)
    for (int l = 0; l < kLevels; ++l) {
      const std::size_t i = static_cast<std::size_t>(s) * kLevels + l;
      double clean = 0;
      for (int k = 0; k < kNoise; ++k) exact_[i * kNoise + k] = exact(l, s, k - 2, &clean);
      clean_[i] = static_cast<std::int32_t>(std::clamp(clean, 0.0, ceiling));
      for (int k = 0; k < kNoise; ++k)
        linear_ = linear_ && std::clamp(clean_[i] + (k - 2) * step_, 0, top_) == exact_[i * kNoise + k];
    }
}

SceneFrame SceneFrame::eight_bit(std::uint64_t n, double expo_us, unsigned gain_code, SensorResponse response) {
  SceneFrame f(n, false, 8);
  const double gain = gain_of(gain_code);
  const Sites sites = sites_of(response);
  f.build([&](int l, int s, int noise, double* clean) -> std::uint16_t {
    *clean = clean8(l, s, expo_us, gain, sites);
    return sample8(*clean, noise);
  });
  return f;
}

SceneFrame SceneFrame::raw(std::uint64_t n, double scale, int bits, SensorResponse response) {
  SceneFrame f(n, true, bits);
  const Sites sites = sites_of(response);
  f.build([&](int l, int s, int noise, double* clean) -> std::uint16_t {
    const double c = clean_raw(l, s, scale, sites);
    *clean = c * unit(bits);
    return sample_raw(c, noise, bits);
  });
  return f;
}

template <typename Out>
void SceneFrame::fill(std::uint32_t x0, std::uint32_t y, std::uint32_t w, Out* out) {
  const std::uint32_t seed0 = seed(x0, y, n_);
  if (!linear_) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t h = seed0 + x * 7919u;
      const std::uint32_t k = (raw_ ? mix_raw(h) : mix(h)) % 5;
      const std::size_t i = static_cast<std::size_t>(site(x0 + x, y)) * kLevels + level(x0 + x, y, n_);
      out[x] = static_cast<Out>(exact_[i * kNoise + k]);
    }
    return;
  }
  // Rows of one parity and y / 4 share their period.
  const std::uint32_t parity = y & 1, yq = y >> 2;
  std::int32_t* period = periods_.data() + parity * (kPeriod + kVec);
  if (periodOf_[parity] != static_cast<std::int64_t>(yq)) {
    periodOf_[parity] = yq;
    for (std::uint32_t p = 0; p < kPeriod + kVec; ++p) {
      const std::uint32_t q = p & (kPeriod - 1);
      period[p] = clean_[(2 * parity + (q & 1)) * kLevels + period_level(q, yq)];
    }
  }
  const RowJob j{seed0, (x0 + static_cast<std::uint32_t>(8 * n_)) & (kPeriod - 1), period, stepShift_, top_, w};
  if constexpr (sizeof(Out) == 1) noisy_row8(raw_, j, out);
  else noisy_row16(j, out);
}

void SceneFrame::row(std::uint32_t x0, std::uint32_t y, std::uint32_t w, std::uint8_t* out) { fill(x0, y, w, out); }

void pair_sums(const std::uint8_t* row, std::uint32_t n, std::uint64_t* first, std::uint64_t* second) {
  pair_sums_impl(row, n, first, second);
}

void SceneFrame::row(std::uint32_t x0, std::uint32_t y, std::uint32_t w, std::uint16_t* out) { fill(x0, y, w, out); }

}  // namespace kusb::sim
