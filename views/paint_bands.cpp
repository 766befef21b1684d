// A paint's rows over the painting thread and a pool of helpers of its own (the cache's workers and
// OpenCV's pool are busy with the scaled cache right after a zoom step).
#include "views/paint_bands.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kviews {

namespace {

constexpr int kBandRows = 32;  // some 100 µs of sampling a band at a window's width
constexpr int kMostBands = 64;
// Fewer pixels than this (a small repaint) are made on the painting thread alone: waking the
// helpers would cost more.
constexpr std::int64_t kHelpedPixels = std::int64_t{1} << 16;
// How long a band a helper took is waited for before it is made again, and how long the helpers
// may take no band before the painting thread takes bands itself, when no band's time is known yet.
constexpr std::int64_t kPatienceNs = 1'000'000;
// How often the painting thread looks again while it waits (a lost wake-up costs no more).
constexpr auto kLookAgain = std::chrono::microseconds(200);

enum BandState : unsigned char { kOpen = 0, kWriting = 1, kWritten = 2 };

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Job {
  int rows = 0, width = 0, tall = 0, bands = 0;
  std::uint32_t* dst = nullptr;
  std::ptrdiff_t stride = 0;
  MakeRow make;
  std::weak_ptr<void> keep;  // a helper holds it while it makes a band
  std::atomic<int> next{0};
  std::atomic<int> written{0};
  std::atomic<std::int64_t> band_ns{0};
  std::atomic<std::int64_t> taken_ns{0};  // when a band was last taken
  std::atomic<std::int64_t> begun[kMostBands] = {};
  std::atomic<unsigned char> state[kMostBands] = {};
  std::mutex mutex;  // with `done`: the painting thread sleeps until a band is written
  std::condition_variable done;

  std::uint32_t* row(int j) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + stride * j);
  }
  std::int64_t patience() const {
    const std::int64_t band = band_ns.load(std::memory_order_relaxed);
    return band ? 2 * band : kPatienceNs;
  }
  // Band b into `own`, then into dst unless another maker wrote it first (a maker that sees another
  // begin writing it stops early).
  void make_band(int b, std::vector<std::uint32_t>& own) {
    const int y0 = b * tall, y1 = std::min(rows, (b + 1) * tall);
    const auto w = static_cast<std::size_t>(width);
    own.resize(static_cast<std::size_t>(y1 - y0) * w);
    const std::int64_t began = now_ns();
    for (int j = y0; j < y1; ++j) {
      if (state[b].load(std::memory_order_relaxed) != kOpen) return;  // made by another meanwhile
      make(j, own.data() + static_cast<std::size_t>(j - y0) * w);
    }
    band_ns.store(now_ns() - began, std::memory_order_relaxed);
    unsigned char open = kOpen;
    if (!state[b].compare_exchange_strong(open, kWriting, std::memory_order_acq_rel)) return;
    for (int j = y0; j < y1; ++j) std::memcpy(row(j), own.data() + static_cast<std::size_t>(j - y0) * w, w * 4);
    state[b].store(kWritten, std::memory_order_release);
    written.fetch_add(1, std::memory_order_release);
    { const std::lock_guard<std::mutex> lock(mutex); }
    done.notify_one();
  }
  // The next band nobody has taken, marked begun; -1 when there is none.
  int take() {
    const int b = next.fetch_add(1, std::memory_order_relaxed);
    if (b >= bands) return -1;
    const std::int64_t t = now_ns();
    begun[b].store(t, std::memory_order_relaxed);
    taken_ns.store(t, std::memory_order_relaxed);
    return b;
  }
};

QThreadPool& helper_pool() {
  static QThreadPool pool;
  static const bool ready = [] {
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    pool.setExpiryTimeout(-1);  // a paint should not wait for threads to start
    return true;
  }();
  (void)ready;
  return pool;
}

void help(const std::shared_ptr<Job>& job) {
  thread_local std::vector<std::uint32_t> own;
  for (;;) {
    const std::shared_ptr<void> keep = job->keep.lock();
    if (!keep) return;  // the paint is over
    const int b = job->take();
    if (b < 0) return;
    job->make_band(b, own);
  }
}

}  // namespace

void make_rows_in_bands(int rows, int width, std::uint32_t* dst, std::ptrdiff_t stride, MakeRow make,
                        std::shared_ptr<void> keep) {
  if (rows <= 0 || width <= 0 || !dst) return;
  auto job = std::make_shared<Job>();
  job->rows = rows;
  job->width = width;
  job->tall = std::max(kBandRows, (rows + kMostBands - 1) / kMostBands);
  job->bands = (rows + job->tall - 1) / job->tall;
  job->dst = dst;
  job->stride = stride;
  job->make = std::move(make);
  QThreadPool& pool = helper_pool();
  const int helpers = std::min(job->bands, pool.maxThreadCount());
  if (job->bands < 2 || static_cast<std::int64_t>(rows) * width < kHelpedPixels) {
    for (int j = 0; j < rows; ++j) job->make(j, job->row(j));
    return;
  }
  job->keep = keep;
  job->taken_ns.store(now_ns(), std::memory_order_relaxed);
  for (int i = 0; i < helpers; ++i) pool.start([job] { help(job); });
  // This thread sleeps while the helpers make the bands: on a loaded machine a thread that keeps
  // its core busy waits long for it once it has had its share, one that sleeps gets it back at
  // once. It makes bands itself only when the helpers take none for a while (they wait for cores),
  // and makes again a band a helper has held too long.
  thread_local std::vector<std::uint32_t> own;
  while (job->written.load(std::memory_order_acquire) < job->bands) {
    const std::int64_t now = now_ns(), patience = job->patience();
    if (now - job->taken_ns.load(std::memory_order_relaxed) > patience) {
      if (const int b = job->take(); b >= 0) {
        job->make_band(b, own);
        continue;
      }
    }
    int stuck = -1;
    for (int b = 0; b < job->bands && stuck < 0; ++b) {
      const std::int64_t begun = job->begun[b].load(std::memory_order_relaxed);
      if (job->state[b].load(std::memory_order_acquire) == kOpen && begun && now - begun > patience) stuck = b;
    }
    if (stuck >= 0) {
      job->make_band(stuck, own);
      continue;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    const int seen = job->written.load(std::memory_order_acquire);
    job->done.wait_for(lock, kLookAgain, [&] { return job->written.load(std::memory_order_acquire) != seen; });
  }
  // `keep` goes with this call unless a helper is still at a band.
}

}  // namespace kviews
