/*
 * Implements waitable events, for one event or several at once. An auto-reset set goes to one
 * waiter, while a manual-reset one lets all waiters through until it is reset. set counts what it
 * hands out in releases_, the waiting calls collect it through try_take, and leave turns what was
 * not collected back into a signal. generation_ tells a manual waiter of a set that was reset
 * again before it woke.
 */
#include "platform/base/event.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kbase {

// One wait_any call: registered with every event it waits on, woken by any of their sets. Lock order
// is always event mutex, then waiter mutex.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t wakeups = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> deadline_of(std::uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

Event::Event(Reset mode, bool initially_set) : mode_(mode), signalled_(initially_set) {}

Event::~Event() = default;

void Event::set() {
  std::lock_guard lock(mutex_);
  ++generation_;
  if (mode_ == Reset::Auto) {
    // A waiter can be owed one release: two waiters and three quick sets give two releases and a
    // remaining signal.
    if (waiting_ > releases_) {
      ++releases_;
    } else {
      signalled_ = true;
    }
    cv_.notify_one();
  } else {
    signalled_ = true;
    cv_.notify_all();
  }
  for (Waiter* w : waiters_) {
    std::lock_guard wl(w->mutex);
    ++w->wakeups;
    w->cv.notify_one();
  }
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  // Releases already handed out stay, so a waiter that set let go still gets through.
  signalled_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

// The caller holds mutex_. seen is the generation noted when the wait began.
bool Event::try_take(std::uint64_t seen) {
  if (mode_ == Reset::Manual) return signalled_ || generation_ != seen;
  if (releases_ > 0) {
    --releases_;
    return true;
  }
  if (!signalled_) return false;
  signalled_ = false;
  return true;
}

// Matters when wait_any finds A and B both set: it takes A, and B's release becomes a signal
// again. The caller holds mutex_.
void Event::leave() {
  --waiting_;
  // Releases handed to waiters that went away without taking them leave the event signalled.
  if (releases_ > waiting_) {
    releases_ = waiting_;
    signalled_ = true;
  }
}

bool Event::wait(std::uint32_t timeout_ms) {
  const auto deadline = deadline_of(timeout_ms);
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = generation_;
  if (try_take(seen)) return true;
  ++waiting_;
  bool got = false;
  for (;;) {
    if (!deadline) {
      cv_.wait(lock);
    } else if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      // A set may have come in just as the time ran out.
      got = try_take(seen);
      break;
    }
    if (try_take(seen)) {
      got = true;
      break;
    }
  }
  leave();
  return got;
}

int wait_any(std::span<Event* const> events, std::uint32_t timeout_ms) {
  if (events.empty()) return -1;
  const auto deadline = deadline_of(timeout_ms);
  // Locks one event at a time; the lowest index wins when several are ready.
  const auto take_first = [&](const std::vector<std::uint64_t>& seen) {
    for (size_t i = 0; i < events.size(); ++i) {
      std::lock_guard lock(events[i]->mutex_);
      if (events[i]->try_take(seen[i])) return static_cast<int>(i);
    }
    return -1;
  };
  Event::Waiter waiter;
  std::vector<std::uint64_t> seen(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    std::lock_guard lock(events[i]->mutex_);
    seen[i] = events[i]->generation_;
  }
  // A signal that is already there is taken without registering.
  int found = take_first(seen);
  if (found >= 0) return found;
  for (size_t i = 0; i < events.size(); ++i) {
    std::lock_guard lock(events[i]->mutex_);
    events[i]->waiters_.push_back(&waiter);
    ++events[i]->waiting_;
  }
  for (;;) {
    std::uint64_t wakeups;
    {
      std::lock_guard wl(waiter.mutex);
      // Read before the events are checked: a set after the check changes the count, and the wait
      // below returns at once.
      wakeups = waiter.wakeups;
    }
    found = take_first(seen);
    if (found >= 0) break;
    std::unique_lock wl(waiter.mutex);
    const auto woken = [&] { return waiter.wakeups != wakeups; };
    if (!deadline) {
      waiter.cv.wait(wl, woken);
    } else if (!waiter.cv.wait_until(wl, *deadline, woken)) {
      // take_first locks events, which the lock order forbids while the waiter's mutex is held.
      wl.unlock();
      found = take_first(seen);
      break;
    }
  }
  // The waiter lives on this stack, so the events must forget it before the return. An event
  // listed twice was registered twice and loses one entry per pass.
  for (Event* e : events) {
    std::lock_guard lock(e->mutex_);
    auto& ws = e->waiters_;
    const auto it = std::find(ws.begin(), ws.end(), &waiter);
    if (it != ws.end()) {
      ws.erase(it);
      e->leave();
    }
  }
  return found;
}

}  // namespace kbase
