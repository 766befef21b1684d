// The watch of long pixel work on a worker thread (resizing, rotating by any angle, quantising,
// morphology): between rows the routines ask it whether to go on, and it passes on how far they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kimage {

namespace detail {
struct WorkWatchState {
  const std::atomic<int>* cancel = nullptr;
  std::function<void(int percent)> progress;
  int last = -1;
};
inline thread_local WorkWatchState* t_work_watch = nullptr;
}  // namespace detail

// While one lives, the routines on its thread stop at the next row once the flag is set (they fail
// and leave their slot as it was) and report their progress in percent when it changes.
class WorkWatch {
 public:
  WorkWatch(const std::atomic<int>* cancel, std::function<void(int percent)> progress)
      : state_{cancel, std::move(progress), -1}, outer_(detail::t_work_watch) {
    detail::t_work_watch = &state_;
  }
  ~WorkWatch() { detail::t_work_watch = outer_; }
  WorkWatch(const WorkWatch&) = delete;
  WorkWatch& operator=(const WorkWatch&) = delete;

 private:
  detail::WorkWatchState state_;
  detail::WorkWatchState* outer_;
};

inline bool work_stopped() {
  const detail::WorkWatchState* w = detail::t_work_watch;
  return w && w->cancel && w->cancel->load(std::memory_order_relaxed) != 0;
}

// Between rows: `done` of `total`. False once the work is to stop.
inline bool work_goes_on(std::int64_t done, std::int64_t total) {
  detail::WorkWatchState* w = detail::t_work_watch;
  if (!w) return true;
  if (w->progress && total > 0) {
    const int percent = static_cast<int>(done * 100 / total);
    if (percent != w->last) {
      w->last = percent;
      w->progress(percent);
    }
  }
  return !work_stopped();
}

}  // namespace kimage
