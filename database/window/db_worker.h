// The one thread that talks to the database server for the windows, so that the user interface
// never waits for it: work runs there in the order it was given, and its result comes back to the
// user-interface thread as a queued call on a receiver (dropped when the receiver has gone).
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kdb {

class DbWorker {
 public:
  DbWorker();
  ~DbWorker();  // finishes the work already given
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  // work() on the worker thread, then done() on the receiver's thread.
  void Run(QObject* receiver, std::function<void()> work, std::function<void()> done);
  // Work given and not finished.
  int pending() const { return pending_.load(); }
  // Blocks until everything given so far has run (tests, shut-down).
  void Drain();
  bool on_worker_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // The worker of the database windows (made on first use).
  static DbWorker& instance();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_, idle_;
  std::deque<std::function<void()>> queue_;
  std::atomic<int> pending_{0};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kdb
