// Processor keep-awake threads: while at least one registered camera streams, a few process-wide
// idle-priority threads spin in 1-ms waits so that the processors' wake-up latency stays low. They
// give way (yield in their waits) when the measured system load is 20 % or more.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik {

class KeepAwake {
 public:
  explicit KeepAwake(std::uint32_t threadCount);
  ~KeepAwake();  // ends and joins the threads (library unload)
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // One camera registers (true) or unregisters (false); the first starts the threads, the last joins them.
  void Register(bool start);
  std::uint32_t ThreadCount() const { return threadCount_; }
  std::size_t RunningThreads();
  std::int32_t Registrations() const { return count_.load(); }

  // Threads for a processor count: 4 from 20 processors on, else a quarter, at most 4.
  static std::uint32_t ThreadsFor(std::uint32_t processors);

 private:
  void Join();
  void Usage();

  const std::uint32_t threadCount_;
  std::atomic<std::int32_t> count_{0};
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

// The process-wide service with the thread count of this machine.
KeepAwake& keep_awake();
// register_cpu_latency of the stream start and stop.
void register_cpu_latency(bool start);

}  // namespace zorvik
