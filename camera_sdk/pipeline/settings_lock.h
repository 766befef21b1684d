// The pipeline's settings lock as its holders see it: one or two recursive locks held together, and
// the camera's call lock around them when the camera object takes it.
#pragma once

#include <mutex>
#include <utility>

namespace zorvik {

class SettingsLock {
 public:
  SettingsLock() = default;
  SettingsLock(std::unique_lock<std::recursive_mutex> first, std::unique_lock<std::recursive_mutex> second, bool owned)
      : first_(std::move(first)), second_(std::move(second)), owned_(owned) {}
  // inner held inside outer: owned as inner is.
  SettingsLock(std::unique_lock<std::recursive_mutex> outer, SettingsLock inner)
      : outer_(std::move(outer)),
        first_(std::move(inner.first_)),
        second_(std::move(inner.second_)),
        owned_(std::exchange(inner.owned_, false)) {}
  SettingsLock(SettingsLock&&) = default;
  SettingsLock& operator=(SettingsLock&& o) noexcept {
    if (this != &o) {
      unlock();
      outer_ = std::move(o.outer_);
      first_ = std::move(o.first_);
      second_ = std::move(o.second_);
      owned_ = std::exchange(o.owned_, false);
    }
    return *this;
  }
  ~SettingsLock() { unlock(); }
  bool owns_lock() const { return owned_; }
  // Released in the reverse order of taking.
  void unlock() {
    if (second_.owns_lock()) second_.unlock();
    if (first_.owns_lock()) first_.unlock();
    if (outer_.owns_lock()) outer_.unlock();
    owned_ = false;
  }

 private:
  std::unique_lock<std::recursive_mutex> outer_, first_, second_;
  bool owned_ = false;
};

}  // namespace zorvik
