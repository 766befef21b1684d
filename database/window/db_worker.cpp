/*
 * A single thread runs jobs from a mutex-guarded queue, and a count raised before queuing and
 * lowered after each job tells Drain when all is done.
 */
#include "database/window/db_worker.h"

#include <QPointer>

namespace kdb {

// thread_ is declared last, so the members loop() uses exist before it starts.
DbWorker::DbWorker() : thread_([this] { loop(); }) {}

DbWorker::~DbWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

DbWorker& DbWorker::instance() {
  static DbWorker worker;
  return worker;
}

void DbWorker::Run(QObject* receiver, std::function<void()> work, std::function<void()> done) {
  ++pending_;
  QPointer<QObject> target(receiver);
  auto job = [this, target, work = std::move(work), done = std::move(done)]() mutable {
    work();
    // Queued before the count falls, so after Drain done() may be posted yet not run.
    if (target && done) QMetaObject::invokeMethod(target.data(), std::move(done), Qt::QueuedConnection);
    --pending_;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void DbWorker::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && pending_.load() == 0; });
}

void DbWorker::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // With stop_ set, jobs still queued run first.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    // The lock keeps this notice from falling between Drain's check and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty() && pending_.load() == 0) idle_.notify_all();
  }
}

}  // namespace kdb
