#include "composition/edf/edf_weighted.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "composition/edf/edf_work.h"
#include "outside/plexara/matcher.h"

namespace kedf {

namespace {

template <typename T>
T* aligned_zeroed(std::size_t n) {
  void* p = fftwf_malloc(n * sizeof(T));
  if (p) std::memset(p, 0, n * sizeof(T));
  return static_cast<T*>(p);
}

// Highlights are compressed a little before averaging (255 becomes 247).
float tone(int v) { return static_cast<float>(v <= 191 ? v : v - (v - 184) / 8); }

}  // namespace

EdfFftFilter::~EdfFftFilter() {
  edf_fft_lock();
  if (forward_) fftwf_destroy_plan(forward_);
  if (backward_) fftwf_destroy_plan(backward_);
  edf_fft_unlock();
  fftwf_free(mask_);
  for (int c = 0; c < 3; ++c) {
    fftwf_free(spatial_[c]);
    fftwf_free(spectrum_[c]);
    fftwf_free(acc_[c]);
  }
}

bool EdfFftFilter::ready() const {
  if (!mask_ || !forward_ || !backward_) return false;
  for (int c = 0; c < 3; ++c)
    if (!spatial_[c] || !spectrum_[c] || !acc_[c]) return false;
  return true;
}

int EdfFftFilter::Plan(int w, int h) {
  w_ = w;
  h_ = h;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  {
    edf_fft_lock();
    auto* in = static_cast<fftwf_complex*>(fftwf_malloc(n * sizeof(fftwf_complex)));
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(n * sizeof(fftwf_complex)));
    if (in && out) {
      forward_ = fftwf_plan_dft_2d(h, w, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
      backward_ = fftwf_plan_dft_2d(h, w, out, in, FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
    edf_fft_unlock();
  }
  mask_ = aligned_zeroed<float>(n);
  for (int c = 0; c < 3; ++c) {
    spatial_[c] = aligned_zeroed<fftwf_complex>(n);
    spectrum_[c] = aligned_zeroed<fftwf_complex>(n);
    acc_[c] = aligned_zeroed<float>(n);
  }
  return ready() ? 0 : -1;
}

int EdfFftFilter::BuildMask() {
  if (!mask_) return -1;
  for (int r = 0; r < h_; ++r) {
    if (stopped()) return -4;
    for (int c = 0; c < w_; ++c) {
      const double f = 1.0 - r * 2.0 / h_;
      const double g = 1.0 - c * 2.0 / w_;
      const double t = std::clamp(std::sqrt(f * f + g * g) / 1.4142135 - knee_, 0.0, 1.0);
      double m = 1.0 + std::sin(t / width_ * std::numbers::pi / 2 - std::numbers::pi);
      if (m < 0 || t > width_) m = 0;
      mask_[static_cast<std::size_t>(r) * w_ + c] = static_cast<float>(m);
    }
  }
  return 0;
}

int EdfFftFilter::LoadRgb(const unsigned char* rows) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    const int byte = 2 - c;
    for (int y = 0; y < h_; ++y) {
      if (stopped()) return -4;
      const unsigned char* s = rows + stride * y + byte;
      fftwf_complex* d = spatial_[c] + static_cast<std::size_t>(y) * w_;
      for (int x = 0; x < w_; ++x) {
        d[x][0] = s[3 * x];
        d[x][1] = 0;
      }
    }
  }
  return 0;
}

int EdfFftFilter::Forward() {
  if (!ready()) return -1;
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    fftwf_execute_dft(forward_, spatial_[c], spectrum_[c]);
  }
  return 0;
}

int EdfFftFilter::ApplyMask() {
  if (!ready()) return -1;
  const float k = mask_[0] > 1.0f / 1024 ? 1.0f / mask_[0] : 1.0f;
  const std::size_t n = static_cast<std::size_t>(w_) * h_;
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    fftwf_complex* s = spectrum_[c];
    for (std::size_t i = 0; i < n; ++i) {
      const float m = mask_[i] * k;
      s[i][0] *= m;
      s[i][1] *= m;
    }
  }
  return 0;
}

int EdfFftFilter::Inverse() {
  if (!ready()) return -1;
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    fftwf_execute_dft(backward_, spectrum_[c], spatial_[c]);
  }
  return 0;
}

int EdfFftFilter::StoreMagnitude(unsigned char* rows) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  const double scale = 1.0 / (static_cast<double>(w_) * h_);
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    const int byte = 2 - c;
    for (int y = 0; y < h_; ++y) {
      if (stopped()) return -4;
      const fftwf_complex* s = spatial_[c] + static_cast<std::size_t>(y) * w_;
      unsigned char* d = rows + stride * y + byte;
      for (int x = 0; x < w_; ++x) {
        const double re = s[x][0], im = s[x][1];
        const double v = std::trunc(std::sqrt(re * re + im * im) * scale + 0.5);
        d[3 * x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return 0;
}

int EdfFftFilter::Accumulate(const unsigned char* rows, const std::int32_t* weights) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  for (int y = 0; y < h_; ++y) {
    if (stopped()) return -4;
    const unsigned char* s = rows + stride * y;
    const std::int32_t* m = weights + static_cast<std::size_t>(y) * w_;
    const std::size_t row = static_cast<std::size_t>(y) * w_;
    for (int x = 0; x < w_; ++x) {
      const auto wt = static_cast<float>(m[x]);
      acc_[0][row + x] += wt * tone(s[3 * x + 2]);
      acc_[1][row + x] += wt * tone(s[3 * x + 1]);
      acc_[2][row + x] += wt * tone(s[3 * x]);
    }
  }
  return 0;
}

int EdfFftFilter::Normalise(const std::int32_t* weight_sum) {
  if (!ready()) return -1;
  const std::size_t n = static_cast<std::size_t>(w_) * h_;
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    for (std::size_t i = 0; i < n; ++i)
      if (weight_sum[i] != 0) acc_[c][i] /= static_cast<float>(weight_sum[i]);
  }
  return 0;
}

int EdfFftFilter::LoadPlanes(const float* r, const float* g, const float* b) {
  if (!ready()) return -1;
  const float* planes[3] = {r, g, b};
  const std::size_t n = static_cast<std::size_t>(w_) * h_;
  for (int c = 0; c < 3; ++c) {
    if (stopped()) return -4;
    for (std::size_t i = 0; i < n; ++i) {
      spatial_[c][i][0] = planes[c][i];
      spatial_[c][i][1] = 0;
    }
  }
  return Forward();
}

bool edf_fuse_weighted(const unsigned char* const* frames, int count, int w, int h, unsigned char* result,
                       EdfCallback callback, std::uintptr_t user, int span, const std::atomic<std::int32_t>* running) {
  auto report = [&](std::int32_t code) { callback(0, 0, 0, user, code); };
  const std::int64_t units = 300LL * count + 400;
  auto progress = [&](std::int64_t u) { report(static_cast<std::int32_t>((100 - span) + span * u / units)); };
  auto fail = [&](std::int32_t code) {
    report(code);
    return false;
  };
  auto filter_fail = [&](int rc) { return fail(rc == -4 ? kEdfCancelled : kEdfNotAligned); };

  const std::size_t n = static_cast<std::size_t>(w) * h;
  const std::size_t bytes = static_cast<std::size_t>(edf_stride(w)) * h;
  std::unique_ptr<unsigned char[]> aligned, filtered(new (std::nothrow) unsigned char[bytes]);
  std::unique_ptr<std::int32_t[]> map(new (std::nothrow) std::int32_t[n]);
  std::unique_ptr<std::int32_t[]> wsum(new (std::nothrow) std::int32_t[n]());
  std::unique_ptr<std::int32_t[]> rows(new (std::nothrow) std::int32_t[2 * static_cast<std::size_t>(w)]);
  std::unique_ptr<EdfFftFilter> filter(new (std::nothrow) EdfFftFilter(running));
  if (!filtered || !map || !wsum || !rows || !filter) return fail(kEdfNoMemory);
  if (filter->Plan(w, h) != 0) return fail(kEdfNoMemory);
  progress(100);
  if (int rc = filter->BuildMask(); rc != 0) return fail(rc == -4 ? kEdfCancelled : kEdfNotAligned);

  auto boost_into = [&](unsigned char* out, std::int64_t u_forward, std::int64_t u_inverse) {
    int rc = filter->Forward();
    if (rc == 0) progress(u_forward);
    if (rc == 0) rc = filter->ApplyMask();
    if (rc == 0) rc = filter->Inverse();
    if (rc == 0) progress(u_inverse);
    if (rc == 0) rc = filter->StoreMagnitude(out);
    return rc;
  };
  auto stopped = [&] { return running->load(std::memory_order_relaxed) == 0; };

  int aligned_count = 0;
  for (int j = 0; j < count; ++j) {
    if (stopped()) return fail(kEdfCancelled);
    const unsigned char* frame = frames[0];
    if (j > 0) {
      aligned.reset();
      aligned.reset(new (std::nothrow) unsigned char[bytes]);
      if (!aligned) return fail(kEdfNoMemory);
      std::memcpy(aligned.get(), frames[j], bytes);
      if (trevo_matcher(aligned.get(), frames[0], w, h) < 0) continue;
      ++aligned_count;
      frame = aligned.get();
    }
    int rc = filter->LoadRgb(frame);
    if (rc == 0) rc = boost_into(filtered.get(), 300LL * j + 200, 300LL * j + 300);
    if (rc != 0) return filter_fail(rc);

    const std::int64_t stride = edf_stride(w);
    for (int y = 0; y < h; ++y) {
      const unsigned char* v = frame + stride * y;
      const unsigned char* f = filtered.get() + stride * y;
      std::int32_t* m = map.get() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        std::int32_t sum = 0;
        for (int c = 0; c < 3; ++c) {
          const int a = v[3 * x + c];
          const int d = a - f[3 * x + c];
          const int term = d * (d - a / 64);
          if (term >= 4) sum += term;
        }
        m[x] = sum;
      }
    }
    // Five passes of the mean over each pixel's neighbourhood inside the image.
    for (int pass = 0; pass < 5; ++pass) {
      std::int32_t* prev = rows.get();
      std::int32_t* cur = rows.get() + w;
      for (int y = 0; y < h; ++y) {
        if (stopped()) return fail(kEdfCancelled);
        std::int32_t* m = map.get() + static_cast<std::size_t>(y) * w;
        std::memcpy(cur, m, static_cast<std::size_t>(w) * 4);
        const std::int32_t* next = y + 1 < h ? m + w : nullptr;
        // The mean of the pixel and its neighbours inside the image: 9 values inside, 6 on an
        // edge, 4 at a corner.
        auto general = [&](int x) {
          std::int64_t sum = 0;
          int k = 0;
          for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
            sum += cur[xx];
            ++k;
            if (y > 0) sum += prev[xx], ++k;
            if (next) sum += next[xx], ++k;
          }
          m[x] = static_cast<std::int32_t>(sum / k);
        };
        if (y == 0 || !next || w < 3) {
          for (int x = 0; x < w; ++x) general(x);
        } else {
          general(0);
          for (int x = 1; x < w - 1; ++x)
            m[x] = static_cast<std::int32_t>((static_cast<std::int64_t>(prev[x - 1]) + prev[x] + prev[x + 1] + cur[x - 1] +
                                              cur[x] + cur[x + 1] + next[x - 1] + next[x] + next[x + 1]) /
                                             9);
          general(w - 1);
        }
        std::swap(prev, cur);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (map[i] == 0) map[i] = 1;
      wsum[i] += map[i];
    }
    if (int a = filter->Accumulate(frame, map.get()); a != 0) return filter_fail(a);
    progress(300LL * j + 400);
  }
  aligned.reset();
  if (aligned_count == 0) return fail(kEdfNotAligned);
  if (int rc = filter->Normalise(wsum.get()); rc != 0) return filter_fail(rc);
  int rc = filter->LoadPlanes(filter->accumulator(0), filter->accumulator(1), filter->accumulator(2));
  if (rc == 0) rc = filter->ApplyMask();
  if (rc == 0) rc = filter->Inverse();
  if (rc != 0) return filter_fail(rc);
  // The result buffer is touched only once nothing can fail any more.
  if ((rc = filter->StoreMagnitude(filtered.get())) != 0) return filter_fail(rc);
  std::memcpy(result, filtered.get(), bytes);
  report(100);
  return true;
}

}  // namespace kedf
