#include "outside/plexara/bm3d.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plexara {

namespace {

struct Match {
  float distance;
  int x, y;
};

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
  // out = C * in * C^T
  void forward(const float* in, float* out) const {
    float tmp[B * B];
    mul(c_, in, tmp);
    mul(tmp, ct_, out);
  }
  // out = C^T * in * C
  void inverse(const float* in, float* out) const {
    float tmp[B * B];
    mul(ct_, in, tmp);
    mul(tmp, c_, out);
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
  float c_[B * B], ct_[B * B];
};

// Orthonormal Walsh-Hadamard transform along the group (n a power of two), coefficient-wise.
void hadamard(float* group, int n, int coeffs) {
  const float norm = static_cast<float>(1.0 / std::sqrt(2.0));
  for (int len = 1; len < n; len <<= 1)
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

std::vector<int> positions(int extent, int block, int step) {
  std::vector<int> p;
  for (int v = 0; v + block <= extent; v += step) p.push_back(v);
  if (p.empty() || p.back() != extent - block) p.push_back(extent - block);
  return p;
}

constexpr int kMaxGroup = 16;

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
        nums[s] = cv::Mat::zeros(bottom - top, w, CV_32F);
        dens[s] = cv::Mat::zeros(bottom - top, w, CV_32F);
        for (std::size_t i = first; i < last; ++i)
          for (int rx : xs) filter_group(rx, ys[i], top, nums[s], dens[s]);
      }
    });
    cv::Mat num = cv::Mat::zeros(h, w, CV_32F), den = cv::Mat::zeros(h, w, CV_32F);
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

  void filter_group(int rx, int ry, int top, cv::Mat& num, cv::Mat& den) const {
    Match matches[kMaxGroup];
    int n = find_matches(rx, ry, matches);
    int g = 1;
    while (g * 2 <= n) g *= 2;
    n = g;
    float group[kMaxGroup * kBB], guide_group[kMaxGroup * kBB], block[kBB];
    for (int i = 0; i < n; ++i) {
      load(noisy_, matches[i].x, matches[i].y, block);
      dct_.forward(block, &group[i * kBB]);
      if (wiener_) {
        load(guide_, matches[i].x, matches[i].y, block);
        dct_.forward(block, &guide_group[i * kBB]);
      }
    }
    hadamard(group, n, kBB);
    const int total = n * kBB;
    double weight;
    if (!wiener_) {
      const float threshold = 2.7f * sigma_;
      int kept = 0;
      for (int i = 0; i < total; ++i) {
        if (std::fabs(group[i]) < threshold)
          group[i] = 0;
        else
          ++kept;
      }
      weight = 1.0 / (std::max(1, kept) * static_cast<double>(sigma_) * sigma_);
    } else {
      hadamard(guide_group, n, kBB);
      const float s2 = sigma_ * sigma_;
      double energy = 0;
      for (int i = 0; i < total; ++i) {
        const float g2 = guide_group[i] * guide_group[i];
        const float k = g2 / (g2 + s2);
        group[i] *= k;
        energy += static_cast<double>(k) * k;
      }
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
        for (int c = 0; c < B; ++c) {
          nr[c] += wf * block[r * B + c];
          dr[c] += wf;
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
    for (int y = y0; y <= y1; y += search_step_)
      for (int x = x0; x <= x1; x += search_step_) {
        if (x == rx && y == ry) continue;
        float d = 0;
        for (int r = 0; r < B && d <= worst; ++r) {
          const float* a = guide_.ptr<float>(ry + r) + rx;
          const float* b = guide_.ptr<float>(y + r) + x;
          for (int c = 0; c < B; ++c) {
            const float e = a[c] - b[c];
            d += e * e;
          }
        }
        if (d > worst) continue;
        // Insertion into the sorted list after the reference.
        int at = n < kMaxGroup ? n++ : kMaxGroup - 1;
        while (at > 1 && out[at - 1].distance > d) {
          out[at] = out[at - 1];
          --at;
        }
        out[at] = {d, x, y};
        if (n == kMaxGroup) worst = out[kMaxGroup - 1].distance;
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
