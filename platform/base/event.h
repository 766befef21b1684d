// Events with the meaning of the Windows kernel events: an auto-reset event lets one waiter through
// per set and resets itself; a manual-reset event lets every waiter through until it is reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace kbase {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  enum class Reset { Auto, Manual };

  explicit Event(Reset mode = Reset::Auto, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // True when the event was signalled within timeout_ms (kInfinite waits for ever; 0 only tests).
  // An auto-reset event is consumed by the wait that returns true.
  bool wait(std::uint32_t timeout_ms = kInfinite);
  bool is_set() const;
  Reset mode() const { return mode_; }

 private:
  friend int wait_any(std::span<Event* const> events, std::uint32_t timeout_ms);
  struct Waiter;
  // Takes the signal for a waiter that saw generation seen (manual events also let through waiters
  // that were waiting when the event was set, even if it was reset since). Called with mutex_ held.
  bool try_take(std::uint64_t seen);
  // A waiter stops waiting (taken, timed out or served by another event of wait_any).
  void leave();

  const Reset mode_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
  std::uint64_t generation_ = 0;  // counts sets
  // Auto-reset: a set while threads wait hands one of them a release at once, as the kernel does,
  // so two sets with two waiters release both; the event itself stays reset.
  std::uint32_t waiting_ = 0;
  std::uint32_t releases_ = 0;
  std::vector<Waiter*> waiters_;  // waits of wait_any on this event
};

// Waits until one of the events is signalled and returns its index (the lowest when several are),
// or -1 on time-out or an empty list. Only the returned event is consumed when it is auto-reset.
int wait_any(std::span<Event* const> events, std::uint32_t timeout_ms = kInfinite);
inline int wait_any(std::initializer_list<Event*> events, std::uint32_t timeout_ms = kInfinite) {
  return wait_any(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}

}  // namespace kbase
