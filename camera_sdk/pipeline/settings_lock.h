// The pipeline's settings lock as its holders see it: one or two recursive locks held together.
#pragma once

#include <mutex>
#include <utility>

namespace zorvik {

class SettingsLock {
 public:
  SettingsLock() = default;
  SettingsLock(std::unique_lock<std::recursive_mutex> first, std::unique_lock<std::recursive_mutex> second, bool owned)
      : first_(std::move(first)), second_(std::move(second)), owned_(owned) {}
  SettingsLock(SettingsLock&&) = default;
  SettingsLock& operator=(SettingsLock&& o) noexcept {
    if (this != &o) {
      unlock();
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
    owned_ = false;
  }

 private:
  std::unique_lock<std::recursive_mutex> first_, second_;
  bool owned_ = false;
};

}  // namespace zorvik
