/*
 * Runs a small set of spinning threads while at least one registration is open. Register counts
 * the users under lock_: the first starts the threads and the last joins them. Each thread runs
 * Usage, which samples the system counters about once a millisecond and decides from the last 50
 * samples whether to yield while it spins. count_ is also the stop signal, so it has to be above
 * zero before a thread starts and back at zero before Join.
 */
#include "camera_sdk/core/keep_awake.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>

#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace {

struct SystemTimes {
  std::uint64_t kernel = 0;  // includes idle, as the platform counts it
  std::uint64_t user = 0;
  std::uint64_t idle = 0;
};

SystemTimes read_system_times() {
  SystemTimes t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return t;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq, &softirq) ==
      7) {
    t.user = user + nice;
    t.idle = idle + iowait;
    // Idle time is added here so that kernel plus user is the whole time; Usage subtracts it again
    // to get the busy part.
    t.kernel = system + irq + softirq + t.idle;
  }
  std::fclose(f);
  return t;
}

void spin_1ms(bool yield) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::milliseconds(1);
  while (clock::now() < end)
    if (yield) sched_yield();
}

}  // namespace

std::uint32_t KeepAwake::ThreadsFor(std::uint32_t processors) {
  // 8 processors give 2 threads; fewer than 4 give none, and Register then does nothing.
  return processors >= 20 ? 4 : std::min<std::uint32_t>(processors / 4, 4);
}

KeepAwake::KeepAwake(std::uint32_t threadCount) : threadCount_(std::min<std::uint32_t>(threadCount, 4)) {}

KeepAwake::~KeepAwake() {
  std::lock_guard l(lock_);
  count_.store(0);
  Join();
}

// An unregister without a matching register is ignored, so the count does not drop below zero.
void KeepAwake::Register(bool start) {
  if (threadCount_ == 0) return;
  std::lock_guard l(lock_);
  if (start) {
    if (count_.fetch_add(1) == 0) {
      ZTRACE_CALL("%s", "register_cpu_latency");
      for (std::uint32_t i = 0; i < threadCount_; ++i) {
        try {
          threads_.emplace_back([this] { Usage(); });
        } catch (const std::system_error&) {
          // A thread that cannot start leaves its slot empty; the others run.
        }
      }
    }
  } else if (count_.load() > 0 && count_.fetch_sub(1) == 1) {
    // Joining with lock_ held cannot deadlock, because Usage does not take it, and a new first
    // registration has to wait until the old threads are gone.
    ZTRACE_CALL("%s", "register_cpu_latency");
    Join();
  }
}

std::size_t KeepAwake::RunningThreads() {
  std::lock_guard l(lock_);
  return threads_.size();
}

void KeepAwake::Join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void KeepAwake::Usage() {
  ZTRACE_CALL("%s: <--", "thread_usage");
  sched_param p{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);  // best effort
  constexpr unsigned kRing = 50;
  std::vector<SystemTimes> ring;
  ring.reserve(kRing);
  unsigned oldest = 0;
  while (count_.load(std::memory_order_relaxed) != 0) {
    const SystemTimes now = read_system_times();
    if (ring.size() < kRing) {
      ring.push_back(now);
    } else {
      ring[oldest] = now;
      oldest = (oldest + 1) % kRing;
    }
    // There is no load figure before 50 samples exist, so the first rounds spin without yielding.
    if (ring.size() < kRing) {
      spin_1ms(false);
      continue;
    }
    // oldest is also the slot written next, so the slot before it, modulo 50, holds the newest
    // sample.
    const SystemTimes& a = ring[oldest];
    const SystemTimes& b = ring[(oldest + kRing - 1) % kRing];
    const std::uint64_t total = (b.kernel - a.kernel) + (b.user - a.user);
    // With a total of 200 and 150 of it idle, busy is 50 and the load 25, so the thread yields.
    const std::uint64_t busy = total - (b.idle - a.idle);
    const std::uint64_t load = total ? busy * 100 / total : 0;
    spin_1ms(load >= 20);
  }
  ZTRACE_CALL("%s: -->", "thread_usage");
}

KeepAwake& keep_awake() {
  static KeepAwake k(process_info().keep_awake_threads);
  return k;
}

void register_cpu_latency(bool start) { keep_awake().Register(start); }

}  // namespace zorvik
