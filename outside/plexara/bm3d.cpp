#include "outside/plexara/bm3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plexara {

namespace {

struct Match {
  float distance;
  int x, y;
};

// Orthonormal 2-D DCT of B x B blocks by two small matrix products.
class Dct2 {
 public:
  explicit Dct2(int b) : b_(b), c_(static_cast<std::size_t>(b) * b), tmp_(c_.size()) {
    for (int k = 0; k < b; ++k)
      for (int n = 0; n < b; ++n) {
        const double a = k == 0 ? std::sqrt(1.0 / b) : std::sqrt(2.0 / b);
        c_[static_cast<std::size_t>(k) * b + n] =
            static_cast<float>(a * std::cos(M_PI * (2 * n + 1) * k / (2.0 * b)));
      }
  }
  // out = C * in * C^T
  void forward(const float* in, float* out) {
    mul(c_.data(), false, in, false, tmp_.data());
    mul(tmp_.data(), false, c_.data(), true, out);
  }
  // out = C^T * in * C
  void inverse(const float* in, float* out) {
    mul(c_.data(), true, in, false, tmp_.data());
    mul(tmp_.data(), false, c_.data(), false, out);
  }

 private:
  void mul(const float* a, bool at, const float* b, bool bt, float* out) const {
    for (int i = 0; i < b_; ++i)
      for (int j = 0; j < b_; ++j) {
        float s = 0;
        for (int k = 0; k < b_; ++k) {
          const float av = at ? a[k * b_ + i] : a[i * b_ + k];
          const float bv = bt ? b[j * b_ + k] : b[k * b_ + j];
          s += av * bv;
        }
        out[i * b_ + j] = s;
      }
  }
  int b_;
  std::vector<float> c_, tmp_;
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

class Pass {
 public:
  Pass(const cv::Mat& noisy, const cv::Mat& guide, float sigma, int block, int window, bool wiener)
      : noisy_(noisy), guide_(guide), sigma_(sigma), b_(block), wiener_(wiener), dct_(block) {
    radius_ = std::max(1, (window - 1) / 2);
    search_step_ = std::max(1, (2 * radius_ + 31) / 32);
    if (block > 8) search_step_ = std::max(search_step_, 2);
    const bool high = sigma > 40;
    tau_ = wiener ? (high ? 3500.f : 400.f) : (high ? 5000.f : 2500.f);
    max_group_ = wiener ? 32 : 16;
  }

  cv::Mat run() {
    const int w = noisy_.cols, h = noisy_.rows;
    cv::Mat num = cv::Mat::zeros(h, w, CV_32F), den = cv::Mat::zeros(h, w, CV_32F);
    const int step = std::max(1, (b_ + 1) / 3);
    const auto xs = positions(w, b_, step), ys = positions(h, b_, step);
    const int bb = b_ * b_;
    std::vector<Match> matches;
    std::vector<float> group(static_cast<std::size_t>(max_group_) * bb);
    std::vector<float> guide_group(group.size());
    std::vector<float> block(bb);
    for (int ry : ys)
      for (int rx : xs) {
        find_matches(rx, ry, matches);
        int n = 1;
        while (n * 2 <= static_cast<int>(matches.size()) && n * 2 <= max_group_) n *= 2;
        for (int i = 0; i < n; ++i) {
          load(noisy_, matches[i].x, matches[i].y, block.data());
          dct_.forward(block.data(), &group[static_cast<std::size_t>(i) * bb]);
          if (wiener_) {
            load(guide_, matches[i].x, matches[i].y, block.data());
            dct_.forward(block.data(), &guide_group[static_cast<std::size_t>(i) * bb]);
          }
        }
        hadamard(group.data(), n, bb);
        double weight;
        const std::size_t total = static_cast<std::size_t>(n) * bb;
        if (!wiener_) {
          const float threshold = 2.7f * sigma_;
          int kept = 0;
          for (std::size_t i = 0; i < total; ++i) {
            if (std::fabs(group[i]) < threshold)
              group[i] = 0;
            else
              ++kept;
          }
          weight = 1.0 / (std::max(1, kept) * static_cast<double>(sigma_) * sigma_);
        } else {
          hadamard(guide_group.data(), n, bb);
          const float s2 = sigma_ * sigma_;
          double energy = 0;
          for (std::size_t i = 0; i < total; ++i) {
            const float g2 = guide_group[i] * guide_group[i];
            const float k = g2 / (g2 + s2);
            group[i] *= k;
            energy += static_cast<double>(k) * k;
          }
          weight = 1.0 / (std::max(energy, 1e-6) * s2);
        }
        hadamard(group.data(), n, bb);  // the orthonormal transform is its own inverse
        for (int i = 0; i < n; ++i) {
          dct_.inverse(&group[static_cast<std::size_t>(i) * bb], block.data());
          const int bx = matches[i].x, by = matches[i].y;
          for (int r = 0; r < b_; ++r) {
            float* nr = num.ptr<float>(by + r) + bx;
            float* dr = den.ptr<float>(by + r) + bx;
            for (int c = 0; c < b_; ++c) {
              nr[c] += static_cast<float>(weight * block[r * b_ + c]);
              dr[c] += static_cast<float>(weight);
            }
          }
        }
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
  void load(const cv::Mat& m, int x, int y, float* out) const {
    for (int r = 0; r < b_; ++r) std::copy_n(m.ptr<float>(y + r) + x, b_, out + r * b_);
  }

  void find_matches(int rx, int ry, std::vector<Match>& out) const {
    out.clear();
    out.push_back({0.f, rx, ry});
    const int w = guide_.cols, h = guide_.rows;
    const float limit = tau_ * b_ * b_;
    const int x0 = std::max(0, rx - radius_), x1 = std::min(w - b_, rx + radius_);
    const int y0 = std::max(0, ry - radius_), y1 = std::min(h - b_, ry + radius_);
    for (int y = y0; y <= y1; y += search_step_)
      for (int x = x0; x <= x1; x += search_step_) {
        if (x == rx && y == ry) continue;
        float d = 0;
        for (int r = 0; r < b_ && d <= limit; ++r) {
          const float* a = guide_.ptr<float>(ry + r) + rx;
          const float* b = guide_.ptr<float>(y + r) + x;
          for (int c = 0; c < b_; ++c) {
            const float e = a[c] - b[c];
            d += e * e;
          }
        }
        if (d <= limit) out.push_back({d, x, y});
      }
    const std::size_t keep = std::min<std::size_t>(out.size(), static_cast<std::size_t>(max_group_));
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(),
                      [](const Match& a, const Match& b) { return a.distance < b.distance; });
    out.resize(keep);
  }

  const cv::Mat& noisy_;
  const cv::Mat& guide_;
  float sigma_;
  int b_;
  bool wiener_;
  Dct2 dct_;
  int radius_ = 8, search_step_ = 1, max_group_ = 16;
  float tau_ = 2500.f;
};

}  // namespace

int bm3d_denoise(cv::Mat& grey, float sigma, int block_size, int search_window) {
  if (grey.cols < block_size || grey.rows < block_size) return 0;
  cv::Mat noisy;
  grey.convertTo(noisy, CV_32F);
  const cv::Mat basic = Pass(noisy, noisy, sigma, block_size, search_window, false).run();
  const cv::Mat final_estimate = Pass(noisy, basic, sigma, block_size, search_window, true).run();
  final_estimate.convertTo(grey, CV_8U);
  return 0;
}

}  // namespace plexara
