// The filter table: each call checks its formats and arguments, then runs on a working copy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/ximgproc.hpp>

#include "outside/plexara/bm3d.h"
#include "outside/plexara/bridge.h"
#include "outside/plexara/plexara.h"

using namespace plexara;

namespace {

// Float copy scaled to 0..1 and back, for the filters that need one range for every depth.
cv::Mat to_unit(const cv::Mat& m, double max_value) {
  cv::Mat f;
  m.convertTo(f, CV_32F, 1.0 / max_value);
  return f;
}

void from_unit(const cv::Mat& f, cv::Mat& out, double max_value) {
  cv::Mat clipped = cv::min(cv::max(f, 0.0), 1.0);
  clipped.convertTo(out, out.type(), max_value);
}

// Deep samples may carry fewer than 16 significant bits: keep results inside them.
void clamp_to(cv::Mat& m, double max_value) {
  if (m.depth() == CV_16U && max_value < 65535.0) m = cv::min(m, cv::Scalar::all(max_value));
}

}  // namespace

int trevo_nlm(Dib* image, float h, float h_color, int template_window, int search_window) {
  if (!(h > 0) || !(h_color >= 0) || template_window < 1 || search_window < 1) return -1;
  return run_in_place(image, kGrey8 | kBgr24, [&](cv::Mat& m, const Pixels& px) {
    cv::Mat out;
    if (px.format == Format::Grey8) cv::fastNlMeansDenoising(m, out, h, template_window, search_window);
    else cv::fastNlMeansDenoisingColored(m, out, h, h_color, template_window, search_window);
    m = out;
    return 0;
  });
}

int trevo_bm3d(Dib* image, float strength, int block_size, int search_window) {
  if (!(strength > 0) || block_size < 2 || block_size > 32 || (block_size & (block_size - 1)) ||
      search_window <= block_size || search_window > 129)
    return -1;
  return run_in_place(image, kGrey8, [&](cv::Mat& m, const Pixels&) {
    return bm3d_denoise(m, 5.0f * strength, block_size, search_window);
  });
}

int trevo_bilateral(Dib* image, int value_sigma, int space_sigma) {
  if (value_sigma < 1 || space_sigma < 1) return -1;
  return run_in_place(image, kProcessable, [&](cv::Mat& m, const Pixels& px) {
    // Sigma 100 would give a 601-pixel window: the Gaussian's weight past 21 pixels is small
    // enough at these value sigmas to cap it there.
    const int d = std::clamp(2 * static_cast<int>(std::lround(1.5 * space_sigma)) + 1, 3, 21);
    const double color_sigma = value_sigma * 10.0;
    if (px.format == Format::Deep) {
      cv::Mat f, out;
      m.convertTo(f, CV_32F, 255.0 / px.max_value);
      cv::bilateralFilter(f, out, d, color_sigma, space_sigma);
      out.convertTo(m, CV_16U, px.max_value / 255.0);
      clamp_to(m, px.max_value);
    } else {
      cv::Mat out;
      cv::bilateralFilter(m, out, d, color_sigma, space_sigma);
      m = out;
    }
    return 0;
  });
}

int trevo_clahe(Dib* image, int strength) {
  if (strength < 1) return -1;
  return run_in_place(image, kGrey8 | kBgr24, [&](cv::Mat& m, const Pixels& px) {
    auto clahe = cv::createCLAHE(strength / 5.0, cv::Size(8, 8));
    if (px.format == Format::Grey8) {
      cv::Mat out;
      clahe->apply(m, out);
      m = out;
      return 0;
    }
    cv::Mat lab;
    cv::cvtColor(m, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    cv::Mat l;
    clahe->apply(planes[0], l);
    planes[0] = l;
    cv::merge(planes, lab);
    cv::cvtColor(lab, m, cv::COLOR_Lab2BGR);
    return 0;
  });
}

namespace {

// One pass over samples and their blurred copy: differences at or above the threshold are added
// `amount` times, clipped to the format's range. Past the type's largest sample every amount
// saturates alike, so the amount is capped there and `W` (int where the products fit) suffices;
// the select without a branch lets the loop vectorise.
template <class T, class W>
void unsharp_rows(cv::Mat& m, const cv::Mat& blurred, int threshold, W amount, int max_value) {
  const int n = m.cols * m.channels();
  const W t = threshold, top = max_value;
  for (int r = 0; r < m.rows; ++r) {
    T* p = m.ptr<T>(r);
    const T* b = blurred.ptr<T>(r);
    for (int i = 0; i < n; ++i) {
      const W s = p[i];
      const W d = s - static_cast<W>(b[i]);
      const W v = std::clamp<W>(s + amount * d, 0, top);
      p[i] = static_cast<T>(d >= t || -d >= t ? v : s);
    }
  }
}

// The same for bytes, sixteen samples a step in 16-bit lanes (SSE2, the baseline). The amount's
// product is capped at the difference past which it saturates either way, so it fits in 16 bits
// and gives the bytes of the pass above.
void unsharp_bytes(cv::Mat& m, const cv::Mat& blurred, int threshold, int amount) {
  const int n = m.cols * m.channels();
#if defined(__SSE2__)
  const int cap = amount == 0 ? 255 : std::min(255, (256 + amount - 1) / amount);  // amount x cap >= 256
  const __m128i zero = _mm_setzero_si128(), a = _mm_set1_epi16(static_cast<short>(amount));
  const __m128i hi = _mm_set1_epi16(static_cast<short>(cap)), lo = _mm_set1_epi16(static_cast<short>(-cap));
  const __m128i below = _mm_set1_epi16(static_cast<short>(std::min(threshold, 256) - 1));  // |d| > below: |d| >= t
  const auto half = [&](__m128i s, __m128i b) {
    const __m128i d = _mm_sub_epi16(s, b);
    const __m128i v = _mm_add_epi16(s, _mm_mullo_epi16(a, _mm_min_epi16(_mm_max_epi16(d, lo), hi)));
    const __m128i keep = _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), below);
    return _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, s));
  };
#endif
  for (int r = 0; r < m.rows; ++r) {
    std::uint8_t* p = m.ptr<std::uint8_t>(r);
    const std::uint8_t* b = blurred.ptr<std::uint8_t>(r);
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i low = half(_mm_unpacklo_epi8(s8, zero), _mm_unpacklo_epi8(b8, zero));
      const __m128i high = half(_mm_unpackhi_epi8(s8, zero), _mm_unpackhi_epi8(b8, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(low, high));  // clipped to 0..255
    }
#endif
    for (; i < n; ++i) {
      const int s = p[i], d = s - b[i];
      p[i] = static_cast<std::uint8_t>(d >= threshold || -d >= threshold ? std::clamp(s + amount * d, 0, 255) : s);
    }
  }
}

}  // namespace

int trevo_unsharp_mask(Dib* image, int radius, int threshold, int amount) {
  if (radius < 1 || threshold < 0 || amount < 0) return -1;
  // The blur reads the rows and the pass after it cannot fail: no working copy.
  return run_on_rows(image, kProcessable, [&](cv::Mat& m, const Pixels& px) {
    cv::Mat blurred = pooled_mat(m.rows, m.cols, m.type());
    cv::GaussianBlur(m, blurred, cv::Size(), radius);
    // The threshold is given in 8-bit levels.
    const int t = static_cast<int>(std::lround(threshold * px.max_value / 255.0));
    if (m.depth() == CV_8U) {
      unsharp_bytes(m, blurred, t, std::min(amount, 255));
    } else {
      const int a = std::min(amount, 65535);
      const int top = static_cast<int>(px.max_value);
      if (a <= 32767) unsharp_rows<std::uint16_t, int>(m, blurred, t, a, top);
      else unsharp_rows<std::uint16_t, long long>(m, blurred, t, a, top);
    }
    return 0;
  });
}

int trevo_llc(Dib* image, int strength) {
  if (strength < 1 || strength > 100) return -1;
  return run_in_place(image, kGrey8 | kBgr24, [&](cv::Mat& m, const Pixels& px) {
    cv::Mat grey;
    if (px.format == Format::Grey8) grey = m;
    else cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    // Inverted, blurred luminance decides a gamma per pixel: dark surroundings brighten,
    // bright ones darken. The blur grows with the argument and the picture's size; wide blurs
    // run on a reduced copy, the mask being smooth anyway.
    cv::Mat inverted = 255 - grey, mask;
    const double sigma = std::max(1.0, strength * std::max(m.cols, m.rows) / 1024.0);
    const int shrink = std::max(1, static_cast<int>(sigma / 8));
    if (shrink > 1 && m.cols / shrink >= 4 && m.rows / shrink >= 4) {
      cv::Mat small;
      cv::resize(inverted, small, cv::Size(m.cols / shrink, m.rows / shrink), 0, 0, cv::INTER_AREA);
      cv::GaussianBlur(small, small, cv::Size(), sigma / shrink);
      cv::resize(small, mask, m.size(), 0, 0, cv::INTER_LINEAR);
    } else {
      cv::GaussianBlur(inverted, mask, cv::Size(), sigma);
    }
    // Output level by mask level and input level.
    std::vector<std::uint8_t> table(256 * 256);
    for (int k = 0; k < 256; ++k) {
      const double e = std::pow(2.0, (128.0 - k) / 128.0);
      for (int v = 0; v < 256; ++v)
        table[k * 256 + v] = cv::saturate_cast<std::uint8_t>(255.0 * std::pow(v / 255.0, e));
    }
    const int channels = m.channels();
    for (int r = 0; r < m.rows; ++r) {
      std::uint8_t* p = m.ptr<std::uint8_t>(r);
      const std::uint8_t* k = mask.ptr<std::uint8_t>(r);
      for (int x = 0; x < m.cols; ++x) {
        const std::uint8_t* row = &table[k[x] * 256];
        for (int c = 0; c < channels; ++c) p[x * channels + c] = row[p[x * channels + c]];
      }
    }
    return 0;
  });
}

int trevo_edgepreservingsmooth(Dib* image, int kind, int spatial_sigma, int range_sigma) {
  if ((kind != 1 && kind != 2) || spatial_sigma < 0 || range_sigma < 0) return -1;
  // Zero sigmas mean the least smoothing the transforms allow.
  const float ss = static_cast<float>(std::max(spatial_sigma, 1));
  const float sr = std::max(range_sigma, 1) / 100.0f;
  return run_in_place(image, kBgr24 | kDeep, [&](cv::Mat& m, const Pixels& px) {
    if (px.format == Format::Bgr24 && kind == 1) {
      cv::Mat out;
      cv::edgePreservingFilter(m, out, cv::RECURS_FILTER, ss, sr);
      m = out;
      return 0;
    }
    // The photo module returns 8 bits for deep input, and its normalized convolution turns a
    // picture black once the spatial sigma outgrows a side; the domain transform does neither.
    cv::Mat f = to_unit(m, px.max_value), out;
    cv::ximgproc::dtFilter(f, f, out, ss, sr, kind == 1 ? cv::ximgproc::DTF_RF : cv::ximgproc::DTF_NC, 3);
    from_unit(out, m, px.max_value);
    return 0;
  });
}

int trevo_detailenhance(Dib* image, int spatial_sigma, int range_sigma) {
  if (spatial_sigma < 0 || range_sigma < 0) return -1;
  const float ss = static_cast<float>(std::max(spatial_sigma, 1));
  const float sr = std::max(range_sigma, 1) / 100.0f;
  return run_in_place(image, kBgr24 | kDeep, [&](cv::Mat& m, const Pixels& px) {
    if (px.format == Format::Bgr24) {
      cv::Mat out;
      cv::detailEnhance(m, out, ss, sr);
      m = out;
      return 0;
    }
    // Base and detail layers as the 8-bit enhancer splits them, on the float picture.
    cv::Mat f = to_unit(m, px.max_value), base;
    cv::ximgproc::dtFilter(f, f, base, ss, sr, cv::ximgproc::DTF_NC, 3);
    cv::Mat out = base + (f - base) * 3.0;
    from_unit(out, m, px.max_value);
    return 0;
  });
}

int trevo_awf(Dib* image) {
  return run_in_place(image, kProcessable, [&](cv::Mat& m, const Pixels&) {
    // Local mean and variance over 5 x 5; the noise is the mean of the local variances.
    cv::Mat f, mean, sq_mean;
    m.convertTo(f, CV_32F);
    const cv::Size k(5, 5);
    cv::boxFilter(f, mean, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(f.mul(f), sq_mean, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::Mat var = cv::max(sq_mean - mean.mul(mean), 0.0);
    const cv::Scalar noise = cv::mean(var);
    std::vector<cv::Mat> vp, mp, fp;
    cv::split(var, vp);
    cv::split(mean, mp);
    cv::split(f, fp);
    for (std::size_t c = 0; c < vp.size(); ++c) {
      const double n = noise[static_cast<int>(c)];
      cv::Mat gain = cv::max(vp[c] - n, 0.0) / cv::max(vp[c], std::max(n, 1e-6));
      fp[c] = mp[c] + gain.mul(fp[c] - mp[c]);
    }
    cv::merge(fp, f);
    f.convertTo(m, m.type());
    return 0;
  });
}

int trevo_laplaciansharp(Dib* image) {
  // The rows are written once the kernel has run: no working copy.
  return run_on_rows(image, kProcessable, [&](cv::Mat& m, const Pixels& px) {
    const cv::Matx33f kernel(0, -1, 0, -1, 5, -1, 0, -1, 0);
    cv::Mat out = pooled_mat(m.rows, m.cols, m.type());
    cv::filter2D(m, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    clamp_to(out, px.max_value);
    out.copyTo(m);
    return 0;
  });
}

int trevo_amsr(Dib* image) {
  return run_in_place(image, kProcessable, [&](cv::Mat& m, const Pixels& px) {
    // Multi-scale retinex on the intensity, colour kept by scaling the channels alike.
    cv::Mat f;
    m.convertTo(f, CV_32F);
    cv::Mat intensity;
    if (m.channels() == 3) {
      cv::transform(f, intensity, cv::Matx13f(1.f / 3, 1.f / 3, 1.f / 3));
    } else {
      intensity = f;
    }
    cv::Mat log_i;
    cv::log(intensity + 1.0, log_i);
    cv::Mat retinex = cv::Mat::zeros(intensity.size(), CV_32F);
    const double scale = std::max(m.cols, m.rows) / 1000.0;
    for (double sigma : {15.0, 80.0, 250.0}) {
      const double s = std::max(1.0, sigma * std::min(scale, 1.0));
      // Large Gaussians run on a reduced copy: the surround is smooth anyway.
      cv::Mat surround;
      const int shrink = std::max(1, static_cast<int>(s / 8));
      if (shrink > 1 && intensity.cols / shrink >= 4 && intensity.rows / shrink >= 4) {
        cv::Mat small;
        cv::resize(intensity, small, cv::Size(intensity.cols / shrink, intensity.rows / shrink), 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(small, small, cv::Size(), s / shrink);
        cv::resize(small, surround, intensity.size(), 0, 0, cv::INTER_LINEAR);
      } else {
        cv::GaussianBlur(intensity, surround, cv::Size(), s);
      }
      cv::Mat log_s;
      cv::log(surround + 1.0, log_s);
      retinex += (log_i - log_s) / 3.0;
    }
    // Stretch between the 1st and 99th percentiles.
    cv::Mat sorted = retinex.reshape(1, 1).clone();
    const int n = sorted.cols;
    std::vector<float> values(sorted.begin<float>(), sorted.end<float>());
    const int lo_i = n / 100, hi_i = std::max(lo_i, n - 1 - n / 100);
    std::nth_element(values.begin(), values.begin() + lo_i, values.end());
    const float lo = values[lo_i];
    std::nth_element(values.begin(), values.begin() + hi_i, values.end());
    const float hi = values[hi_i];
    // A picture with (almost) no detail has a retinex of (almost) zero everywhere: stretching that
    // range to the full scale would turn a flat picture black or its noise into contrast. Below
    // kRetinexMinSpan the gain is held and the result drifts towards the picture's own brightness,
    // so a flat picture stays as it was; above it this is the plain percentile stretch.
    constexpr double kRetinexMinSpan = 0.05;  // natural-log units: about 5 % local contrast
    const double span = std::max(static_cast<double>(hi - lo), kRetinexMinSpan);
    const double detail = std::min(1.0, (hi - lo) / kRetinexMinSpan);
    const double centre = detail * px.max_value / 2 + (1.0 - detail) * cv::mean(intensity)[0];
    cv::Mat target = (retinex - (lo + hi) / 2.0) * (px.max_value / span) + centre;
    target = cv::min(cv::max(target, 0.0), px.max_value);
    if (m.channels() == 1) {
      target.convertTo(m, m.type());
      return 0;
    }
    std::vector<cv::Mat> planes;
    cv::split(f, planes);
    cv::Mat peak = cv::max(cv::max(planes[0], planes[1]), planes[2]);
    cv::Mat gain = target / cv::max(intensity, 1.0);
    gain = cv::min(gain, px.max_value / cv::max(peak, 1.0));
    for (auto& p : planes) p = p.mul(gain);
    cv::merge(planes, f);
    f.convertTo(m, m.type());
    return 0;
  });
}

int trevo_deinterlace(Dib* image) {
  return run_in_place(image, kProcessable, [&](cv::Mat& m, const Pixels&) {
    // Rows are stored bottom-up; the lines rebuilt are the odd ones counted from the top.
    const int h = m.rows;
    cv::Mat original = m.clone();
    for (int t = 1; t < h; t += 2) {
      const int row = h - 1 - t;
      const int above = row + 1;
      const int below = row - 1;
      if (below < 0) {
        original.row(above).copyTo(m.row(row));
      } else {
        cv::Mat mean;
        cv::addWeighted(original.row(above), 0.5, original.row(below), 0.5, 0, mean);
        mean.copyTo(m.row(row));
      }
    }
    return 0;
  });
}

Dib trevo_decolor(const Dib* image, int* result) {
  int code = -1;
  Dib out;
  const Pixels px = pixels_of(image);
  if (px.format == Format::Bgr24) {
    code = guarded([&] {
      cv::Mat grey, boost;
      cv::decolor(px.wrap(), grey, boost);
      out = make_dib(px.view.width, px.view.height, 8, px.view.hdr);
      if (!out) return -2;
      write_rows(grey, pixels_of(&out));
      return 0;
    });
    if (code < 0) out.reset();
  }
  if (result) *result = code;
  return out;
}
