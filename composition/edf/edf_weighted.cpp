#include "composition/edf/edf_weighted.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

#include "composition/edf/edf_work.h"
#include "outside/plexara/matcher.h"

namespace kedf {

// Helper threads for the row loops of one blend; the calling thread takes a band as well. Each
// row is computed by exactly one thread, so results do not depend on the thread count.
class EdfRowPool {
 public:
  explicit EdfRowPool(int threads) {
    for (int i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this, i] { Main(i); });
      } catch (...) {
        break;
      }
    }
  }
  ~EdfRowPool() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : helpers_) t.join();
  }
  EdfRowPool(const EdfRowPool&) = delete;
  EdfRowPool& operator=(const EdfRowPool&) = delete;

  // fn(first, end) over contiguous bands of [0, rows).
  void Run(int rows, const std::function<void(int, int)>& fn) {
    const int bands = std::min(static_cast<int>(helpers_.size()) + 1, rows / 16);
    if (bands < 2) {
      if (rows > 0) fn(0, rows);
      return;
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      fn_ = &fn;
      rows_ = rows;
      bands_ = bands;
      pending_ = bands - 1;
      ++generation_;
    }
    wake_.notify_all();
    fn(0, rows / bands);
    std::unique_lock<std::mutex> l(mutex_);
    done_.wait(l, [&] { return pending_ == 0; });
    fn_ = nullptr;
  }

 private:
  void Main(int index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
      wake_.wait(l, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (index >= bands_) continue;
      const auto* fn = fn_;
      const int first = static_cast<int>(static_cast<std::int64_t>(rows_) * index / bands_);
      const int end = static_cast<int>(static_cast<std::int64_t>(rows_) * (index + 1) / bands_);
      l.unlock();
      (*fn)(first, end);
      l.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* fn_ = nullptr;
  int rows_ = 0, bands_ = 0, pending_ = 0;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
};

namespace {

enum : int { kShapeForward = 1, kShapeBackward = 2 };

// Highlights are compressed a little before averaging (255 becomes 247).
inline float tone(int v) { return static_cast<float>(v <= 191 ? v : v - ((v - 184) >> 3)); }

// One byte of a filtered channel: the magnitude over w x h, rounded, at most 255.
inline int magnitude_byte(float v, float scale) { return std::min(static_cast<int>(std::fabs(v) * scale + 0.5f), 255); }

}  // namespace

EdfFftFilter::~EdfFftFilter() {
  fftwf_free(mask_);
  fftwf_free(spatial_);
  fftwf_free(spectrum_);
  fftwf_free(acc_);
}

bool EdfFftFilter::ready() const { return mask_ && spatial_ && spectrum_ && acc_ && forward_ && backward_; }

int EdfFftFilter::Rows(EdfRowPool* pool, int rows, const std::function<void(int)>& fn) {
  std::atomic<bool> stop{false};
  auto band = [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      if (stopped()) {
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      fn(y);
    }
  };
  if (pool) pool->Run(rows, band);
  else band(0, rows);
  return stop.load() ? -4 : 0;
}

int EdfFftFilter::Plan(int w, int h, int sets) {
  w_ = w;
  h_ = h;
  half_ = w / 2 + 1;
  plane_ = static_cast<std::size_t>(w) * h;
  spectrum_n_ = static_cast<std::size_t>(h) * half_;
  const int dims[2] = {h, w};
  const int sdist = static_cast<int>(spectrum_n_), pdist = static_cast<int>(plane_);
  // Planned on temporary arrays of the working layout; the buffers below are run as new arrays.
  auto make = [&](bool forward) {
    return [&, forward]() -> fftwf_plan {
      auto* r = static_cast<float*>(fftwf_malloc(3 * plane_ * sizeof(float)));
      auto* c = static_cast<fftwf_complex*>(fftwf_malloc(3 * spectrum_n_ * sizeof(fftwf_complex)));
      fftwf_plan p = nullptr;
      if (r && c)
        p = forward ? fftwf_plan_many_dft_r2c(2, dims, 3, r, nullptr, 1, pdist, c, nullptr, 1, sdist, FFTW_ESTIMATE)
                    : fftwf_plan_many_dft_c2r(2, dims, 3, c, nullptr, 1, sdist, r, nullptr, 1, pdist, FFTW_ESTIMATE);
      fftwf_free(r);
      fftwf_free(c);
      return p;
    };
  };
  if (plane_ <= static_cast<std::size_t>(INT32_MAX) / 3) {
    forward_ = edf_fft_plan({kShapeForward, w, h}, make(true));
    backward_ = edf_fft_plan({kShapeBackward, w, h}, make(false));
  }
  mask_ = static_cast<float*>(fftwf_malloc(plane_ * sizeof(float)));
  spatial_ = static_cast<float*>(fftwf_malloc(std::clamp(sets, 1, 2) * 3 * plane_ * sizeof(float)));
  spectrum_ = static_cast<fftwf_complex*>(fftwf_malloc(3 * spectrum_n_ * sizeof(fftwf_complex)));
  acc_ = static_cast<float*>(fftwf_malloc(3 * plane_ * sizeof(float)));
  if (!ready()) return -1;
  std::memset(acc_, 0, 3 * plane_ * sizeof(float));
  return 0;
}

int EdfFftFilter::BuildMask() {
  if (!mask_) return -1;
  return Rows(pool_, h_, [&](int r) {
    const double f = 1.0 - r * 2.0 / h_;
    float* out = mask_ + static_cast<std::size_t>(r) * w_;
    for (int c = 0; c < w_; ++c) {
      const double g = 1.0 - c * 2.0 / w_;
      const double t = std::clamp(std::sqrt(f * f + g * g) / 1.4142135 - knee_, 0.0, 1.0);
      double m = 1.0 + std::sin(t / width_ * std::numbers::pi / 2 - std::numbers::pi);
      if (m < 0 || t > width_) m = 0;
      out[c] = static_cast<float>(m);
    }
  });
}

int EdfFftFilter::LoadRgb(const unsigned char* rows) { return LoadRgb(pool_, rows, 0); }
int EdfFftFilter::Forward() { return Forward(0); }
int EdfFftFilter::ApplyMask() { return ApplyMask(pool_); }
int EdfFftFilter::Inverse() { return Inverse(0); }

int EdfFftFilter::LoadRgb(EdfRowPool* pool, const unsigned char* rows, int set) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  float* planes = spatial_ + set * 3 * plane_;
  return Rows(pool, h_, [&](int y) {
    const unsigned char* __restrict s = rows + stride * y;
    const std::size_t o = static_cast<std::size_t>(y) * w_;
    float* __restrict r = planes + o;
    float* __restrict g = planes + plane_ + o;
    float* __restrict b = planes + 2 * plane_ + o;
    for (int x = 0; x < w_; ++x) {
      b[x] = s[3 * x];
      g[x] = s[3 * x + 1];
      r[x] = s[3 * x + 2];
    }
  });
}

int EdfFftFilter::Forward(int set) {
  if (!ready()) return -1;
  if (stopped()) return -4;
  fftwf_execute_dft_r2c(forward_, spatial_ + set * 3 * plane_, spectrum_);
  return 0;
}

int EdfFftFilter::ApplyMask(EdfRowPool* pool) {
  if (!ready()) return -1;
  const float k = mask_[0] > 1.0f / 1024 ? 1.0f / mask_[0] : 1.0f;
  // Rows of the three half spectra one after another.
  return Rows(pool, 3 * h_, [&](int row) {
    const float* __restrict m = mask_ + static_cast<std::size_t>(row % h_) * w_;
    float* __restrict s = reinterpret_cast<float*>(spectrum_ + static_cast<std::size_t>(row) * half_);
    for (int c = 0; c < half_; ++c) {
      const float v = m[c] * k;
      s[2 * c] *= v;
      s[2 * c + 1] *= v;
    }
  });
}

int EdfFftFilter::Inverse(int set) {
  if (!ready()) return -1;
  if (stopped()) return -4;
  fftwf_execute_dft_c2r(backward_, spectrum_, spatial_ + set * 3 * plane_);
  return 0;
}

int EdfFftFilter::Boost(EdfRowPool* pool, const unsigned char* rows, int set) {
  int rc = LoadRgb(pool, rows, set);
  if (rc == 0) rc = Forward(set);
  if (rc == 0) rc = ApplyMask(pool);
  if (rc == 0) rc = Inverse(set);
  return rc;
}

int EdfFftFilter::StoreMagnitude(unsigned char* rows) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  const float scale = static_cast<float>(1.0 / (static_cast<double>(w_) * h_));
  return Rows(pool_, h_, [&](int y) {
    const std::size_t o = static_cast<std::size_t>(y) * w_;
    const float* __restrict r = spatial_ + o;
    const float* __restrict g = spatial_ + plane_ + o;
    const float* __restrict b = spatial_ + 2 * plane_ + o;
    unsigned char* __restrict d = rows + stride * y;
    for (int x = 0; x < w_; ++x) {
      d[3 * x] = static_cast<unsigned char>(magnitude_byte(b[x], scale));
      d[3 * x + 1] = static_cast<unsigned char>(magnitude_byte(g[x], scale));
      d[3 * x + 2] = static_cast<unsigned char>(magnitude_byte(r[x], scale));
    }
  });
}

int EdfFftFilter::Accumulate(const unsigned char* rows, std::int32_t* weights, std::int32_t* weight_sum) {
  if (!ready()) return -1;
  const std::int64_t stride = edf_stride(w_);
  return Rows(pool_, h_, [&](int y) {
    const unsigned char* __restrict s = rows + stride * y;
    const std::size_t o = static_cast<std::size_t>(y) * w_;
    std::int32_t* __restrict m = weights + o;
    std::int32_t* __restrict ws = weight_sum ? weight_sum + o : nullptr;
    float* __restrict r = acc_ + o;
    float* __restrict g = acc_ + plane_ + o;
    float* __restrict b = acc_ + 2 * plane_ + o;
    if (ws)
      for (int x = 0; x < w_; ++x) {
        m[x] = m[x] == 0 ? 1 : m[x];
        ws[x] += m[x];
      }
    for (int x = 0; x < w_; ++x) {
      const auto wt = static_cast<float>(m[x]);
      r[x] += wt * tone(s[3 * x + 2]);
      g[x] += wt * tone(s[3 * x + 1]);
      b[x] += wt * tone(s[3 * x]);
    }
  });
}

int EdfFftFilter::Normalise(const std::int32_t* weight_sum) {
  if (!ready()) return -1;
  return Rows(pool_, 3 * h_, [&](int row) {
    const std::size_t o = static_cast<std::size_t>(row % h_) * w_;
    float* __restrict a = acc_ + static_cast<std::size_t>(row) * w_;
    const std::int32_t* __restrict ws = weight_sum + o;
    for (int x = 0; x < w_; ++x) a[x] = ws[x] != 0 ? a[x] / static_cast<float>(ws[x]) : a[x];
  });
}

int EdfFftFilter::LoadPlanes(const float* r, const float* g, const float* b) {
  if (!ready()) return -1;
  const float* planes[3] = {r, g, b};
  const int rc = Rows(pool_, 3 * h_, [&](int row) {
    const std::size_t o = static_cast<std::size_t>(row % h_) * w_;
    std::memcpy(spatial_ + static_cast<std::size_t>(row) * w_, planes[row / h_] + o, static_cast<std::size_t>(w_) * 4);
  });
  return rc != 0 ? rc : Forward();
}

namespace {

// The frames after the reference are aligned ahead of the one being filtered, on a thread of
// their own. Three copies: one being aligned, one being filtered, one whose detail is being
// weighed.
class Aligner {
 public:
  Aligner(const unsigned char* const* frames, int count, int w, int h, std::size_t bytes)
      : frames_(frames), count_(count), w_(w), h_(h), bytes_(bytes) {}
  ~Aligner() { Wait(); }
  bool Allocate() {
    for (auto& c : copy_) c.reset(new (std::nothrow) unsigned char[bytes_]);
    return copy_[0] && copy_[1] && copy_[2];
  }
  // Starts aligning frame j (1 <= j < count) into a copy no one holds.
  void Start(int j) {
    Wait();
    if (j >= count_) return;
    int slot = 0;
    while (owner_[slot] != 0) ++slot;
    owner_[slot] = j;
    pending_ = j;
    slot_ = slot;
    thread_ = std::thread([this, j, slot] {
      unsigned char* c = copy_[slot].get();
      std::memcpy(c, frames_[j], bytes_);
      ok_ = trevo_matcher(c, frames_[0], w_, h_) >= 0;
    });
  }
  // The aligned copy of frame j (held until Release), or null when the matcher refused it.
  const unsigned char* Take(int j) {
    if (pending_ != j) return nullptr;
    Wait();
    if (ok_) return copy_[slot_].get();
    owner_[slot_] = 0;
    return nullptr;
  }
  void Release(int j) {
    for (int& o : owner_)
      if (o == j) o = 0;
  }

 private:
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  const unsigned char* const* frames_;
  int count_, w_, h_;
  std::size_t bytes_;
  std::unique_ptr<unsigned char[]> copy_[3];
  int owner_[3] = {};  // frame index held in each copy, 0 for none
  bool ok_ = false;
  int pending_ = 0, slot_ = 0;
  std::thread thread_;
};

// Filters one frame into a spatial set on a thread of its own, while the job thread weighs the
// frame before it.
class Filtering {
 public:
  ~Filtering() { Wait(); }
  void Start(EdfFftFilter* filter, EdfRowPool* pool, const unsigned char* frame, int set) {
    Wait();
    thread_ = std::thread([=, this] { rc_ = filter->Boost(pool, frame, set); });
  }
  int Wait() {
    if (thread_.joinable()) thread_.join();
    return rc_;
  }

 private:
  std::thread thread_;
  int rc_ = 0;
};

}  // namespace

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
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::unique_ptr<EdfRowPool> pool(new (std::nothrow) EdfRowPool(threads));
  std::unique_ptr<EdfRowPool> fft_pool(new (std::nothrow) EdfRowPool(std::max(1, threads / 2)));
  std::unique_ptr<std::int32_t[]> map(new (std::nothrow) std::int32_t[n]);
  std::unique_ptr<std::int32_t[]> sums(new (std::nothrow) std::int32_t[n]);
  std::unique_ptr<std::int32_t[]> wsum(new (std::nothrow) std::int32_t[n]());
  // The result is made here and copied out at the end, so the caller's buffer is written only on
  // success.
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[bytes]());
  std::unique_ptr<EdfFftFilter> filter(new (std::nothrow) EdfFftFilter(running, pool.get()));
  std::unique_ptr<Aligner> aligner(new (std::nothrow) Aligner(frames, count, w, h, bytes));
  if (!pool || !fft_pool || !map || !sums || !wsum || !out || !filter || !aligner ||
      (count > 1 && !aligner->Allocate()))
    return fail(kEdfNoMemory);
  if (filter->Plan(w, h, 2) != 0) return fail(kEdfNoMemory);
  progress(100);
  if (int rc = filter->BuildMask(); rc != 0) return fail(rc == -4 ? kEdfCancelled : kEdfNotAligned);

  auto stopped = [&] { return running->load(std::memory_order_relaxed) == 0; };
  // Row loops over the pool; false when the running flag was found clear.
  auto rows = [&](const std::function<void(int)>& fn) {
    std::atomic<bool> stop{false};
    pool->Run(h, [&](int first, int end) {
      for (int y = first; y < end && !stop.load(std::memory_order_relaxed); ++y) {
        if (stopped()) stop.store(true);
        else fn(y);
      }
    });
    return !stop.load();
  };
  const std::int64_t stride = edf_stride(w);
  const float scale = static_cast<float>(1.0 / static_cast<double>(n));

  // The next frame to filter from index `from` on: the reference, then each frame the matcher
  // takes; count when none is left.
  auto next = [&](int from, const unsigned char*& frame) {
    for (int j = from; j < count; ++j) {
      if (j == 0) {
        frame = frames[0];
        return 0;
      }
      frame = aligner->Take(j);
      aligner->Start(j + 1);
      if (frame) return j;
    }
    return count;
  };
  int aligned_count = 0;
  Filtering filtering;  // declared last: its thread ends before the buffers it uses go
  aligner->Start(1);
  const unsigned char* frame = nullptr;
  int j = next(0, frame), set = 0;
  filtering.Start(filter.get(), fft_pool.get(), frame, set);
  while (j < count) {
    if (stopped()) return fail(kEdfCancelled);
    if (int rc = filtering.Wait(); rc != 0) return filter_fail(rc);
    progress(300LL * j + 200);
    progress(300LL * j + 300);
    if (j > 0) ++aligned_count;
    // The next frame is filtered while this one is weighed.
    const unsigned char* following = nullptr;
    const int k = next(j + 1, following);
    if (k < count) filtering.Start(filter.get(), fft_pool.get(), following, set ^ 1);

    // Detail map from the frame and its filtered copy (each byte of the copy rounded and clamped
    // as when it is stored): d = v - v', d x (d - v / 64) per channel, terms below 4 left out.
    const bool mapped = rows([&](int y) {
      const unsigned char* __restrict v = frame + stride * y;
      const std::size_t o = static_cast<std::size_t>(y) * w;
      const float* __restrict fr = filter->spatial(0, set) + o;
      const float* __restrict fg = filter->spatial(1, set) + o;
      const float* __restrict fb = filter->spatial(2, set) + o;
      std::int32_t* __restrict m = map.get() + o;
      for (int x = 0; x < w; ++x) {
        const int f[3] = {magnitude_byte(fb[x], scale), magnitude_byte(fg[x], scale), magnitude_byte(fr[x], scale)};
        std::int32_t sum = 0;
        for (int c = 0; c < 3; ++c) {
          const int a = v[3 * x + c];
          const int d = a - f[c];
          const int term = d * (d - (a >> 6));
          sum += term >= 4 ? term : 0;
        }
        m[x] = sum;
      }
    });
    if (!mapped) return fail(kEdfCancelled);

    // Five passes of the mean over each pixel's neighbourhood inside the image (9 values inside,
    // 6 on an edge, 4 at a corner). Each pass reads one buffer and writes the other, its column
    // sums of three rows kept in a row of the thread's own, so the map is swept once per pass.
    std::int32_t* src = map.get();
    std::int32_t* dst = sums.get();
    for (int pass = 0; pass < 5; ++pass) {
      const bool meaned = rows([&](int y) {
        thread_local std::vector<std::uint32_t> column;
        if (column.size() < static_cast<std::size_t>(w)) column.resize(static_cast<std::size_t>(w));
        const auto* __restrict c = reinterpret_cast<const std::uint32_t*>(src) + static_cast<std::size_t>(y) * w;
        const auto* __restrict u = y > 0 ? c - w : nullptr;
        const auto* __restrict d = y + 1 < h ? c + w : nullptr;
        std::uint32_t* __restrict s = column.data();
        if (u && d)
          for (int x = 0; x < w; ++x) s[x] = u[x] + c[x] + d[x];
        else if (u || d)
          for (int x = 0; x < w; ++x) s[x] = c[x] + (u ? u : d)[x];
        else std::memcpy(s, c, static_cast<std::size_t>(w) * 4);
        const auto rows_in = static_cast<std::uint32_t>(1 + (y > 0) + (y + 1 < h));
        std::int32_t* __restrict m = dst + static_cast<std::size_t>(y) * w;
        if (w == 1) {
          m[0] = static_cast<std::int32_t>(s[0] / rows_in);
          return;
        }
        m[0] = static_cast<std::int32_t>((s[0] + s[1]) / (2 * rows_in));
        m[w - 1] = static_cast<std::int32_t>((s[w - 2] + s[w - 1]) / (2 * rows_in));
        // Constant divisors, so the loops vectorise.
        if (rows_in == 3)
          for (int x = 1; x < w - 1; ++x) m[x] = static_cast<std::int32_t>((s[x - 1] + s[x] + s[x + 1]) / 9u);
        else if (rows_in == 2)
          for (int x = 1; x < w - 1; ++x) m[x] = static_cast<std::int32_t>((s[x - 1] + s[x] + s[x + 1]) / 6u);
        else
          for (int x = 1; x < w - 1; ++x) m[x] = static_cast<std::int32_t>((s[x - 1] + s[x] + s[x + 1]) / 3u);
      });
      if (!meaned) return fail(kEdfCancelled);
      std::swap(src, dst);
    }
    // Map values of 0 count as 1; the weight sum grows by the map as the frame is accumulated.
    if (int a = filter->Accumulate(frame, src, wsum.get()); a != 0) return filter_fail(a);
    aligner->Release(j);
    progress(300LL * j + 400);
    j = k;
    frame = following;
    set ^= 1;
  }
  aligner.reset();
  if (aligned_count == 0) return fail(kEdfNotAligned);
  if (int rc = filter->Normalise(wsum.get()); rc != 0) return filter_fail(rc);
  int rc = filter->LoadPlanes(filter->accumulator(0), filter->accumulator(1), filter->accumulator(2));
  if (rc == 0) rc = filter->ApplyMask();
  if (rc == 0) rc = filter->Inverse();
  if (rc != 0) return filter_fail(rc);
  if ((rc = filter->StoreMagnitude(out.get())) != 0) return filter_fail(rc);
  std::memcpy(result, out.get(), bytes);
  report(100);
  return true;
}

}  // namespace kedf
