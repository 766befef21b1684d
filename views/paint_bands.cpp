// A paint's rows over the painting thread and a pool of helpers of its own (the cache's workers and
// OpenCV's pool are busy with the scaled cache right after a zoom step).
#include "views/paint_bands.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kviews {

namespace {

constexpr int kBandRows = 32;  // some 100 µs of sampling a band at a window's width
constexpr int kMostBands = 64;
// How long a band a helper took is waited for before it is made again, when no band's time is
// known yet.
constexpr std::int64_t kPatienceNs = 1'000'000;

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
  std::atomic<std::int64_t> band_ns{0};
  std::atomic<std::int64_t> begun[kMostBands] = {};
  std::atomic<unsigned char> state[kMostBands] = {};

  std::uint32_t* row(int j) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + stride * j);
  }
  int first(int b) const { return b * tall; }
  int last(int b) const { return std::min(rows, (b + 1) * tall); }
  // Band b straight into dst, by the thread that has claimed it.
  void make_here(int b) {
    const std::int64_t began = now_ns();
    for (int j = first(b); j < last(b); ++j) make(j, row(j));
    band_ns.store(now_ns() - began, std::memory_order_relaxed);
    state[b].store(kWritten, std::memory_order_release);
  }
};

QThreadPool& helper_pool() {
  static QThreadPool pool;
  static const bool ready = [] {
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    pool.setExpiryTimeout(-1);  // a paint should not wait for threads to start
    return true;
  }();
  (void)ready;
  return pool;
}

// A helper: bands into its own rows, written by whoever finishes a band first.
void help(const std::shared_ptr<Job>& job) {
  thread_local std::vector<std::uint32_t> own;
  const auto width = static_cast<std::size_t>(job->width);
  for (;;) {
    const std::shared_ptr<void> keep = job->keep.lock();
    if (!keep) return;  // the paint is over
    const int b = job->next.fetch_add(1, std::memory_order_relaxed);
    if (b >= job->bands) return;
    job->begun[b].store(now_ns(), std::memory_order_relaxed);
    const int y0 = job->first(b), y1 = job->last(b);
    own.resize(static_cast<std::size_t>(y1 - y0) * width);
    const std::int64_t began = now_ns();
    bool made = true;
    for (int j = y0; j < y1 && made; ++j) {
      made = job->state[b].load(std::memory_order_relaxed) == kOpen;  // else made by the painting thread
      if (made) job->make(j, own.data() + static_cast<std::size_t>(j - y0) * width);
    }
    if (!made) continue;
    job->band_ns.store(now_ns() - began, std::memory_order_relaxed);
    unsigned char open = kOpen;
    if (!job->state[b].compare_exchange_strong(open, kWriting, std::memory_order_acq_rel)) continue;
    for (int j = y0; j < y1; ++j)
      std::memcpy(job->row(j), own.data() + static_cast<std::size_t>(j - y0) * width, width * 4);
    job->state[b].store(kWritten, std::memory_order_release);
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
  const int helpers = std::min(job->bands - 1, pool.maxThreadCount());
  if (helpers <= 0) {
    for (int j = 0; j < rows; ++j) job->make(j, job->row(j));
    return;
  }
  job->keep = keep;
  for (int i = 0; i < helpers; ++i) pool.start([job] { help(job); });
  for (;;) {
    const int b = job->next.fetch_add(1, std::memory_order_relaxed);
    if (b >= job->bands) break;
    job->begun[b].store(now_ns(), std::memory_order_relaxed);
    unsigned char open = kOpen;
    if (job->state[b].compare_exchange_strong(open, kWriting, std::memory_order_acq_rel)) job->make_here(b);
  }
  // What the helpers took: waited for while they may still be at it, made here after that (a band
  // taken but not yet marked begun counts from when this thread first looked at it).
  for (int b = 0; b < job->bands; ++b) {
    const std::int64_t looked = now_ns();
    for (int spins = 0;; ++spins) {
      const unsigned char state = job->state[b].load(std::memory_order_acquire);
      if (state == kWritten) break;
      const std::int64_t band = job->band_ns.load(std::memory_order_relaxed);
      const std::int64_t patience = band ? 2 * band : kPatienceNs;
      if (state == kOpen &&
          now_ns() - std::max(job->begun[b].load(std::memory_order_relaxed), looked) > patience) {
        unsigned char open = kOpen;
        if (job->state[b].compare_exchange_strong(open, kWriting, std::memory_order_acq_rel)) job->make_here(b);
        continue;
      }
      if (spins < 32) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  // `keep` goes with this call unless a helper is still at a band.
}

}  // namespace kviews
