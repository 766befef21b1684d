// The groups of one kind that are alive, for callbacks from camera threads that carry a group's
// address: a callback for a group that has gone is dropped, and a group cannot go while a callback
// that found it holds the set.
#pragma once

#include <mutex>
#include <unordered_set>

namespace kcam {

class LiveSet {
 public:
  void add(void* group) {
    std::lock_guard lock(mutex_);
    groups_.insert(group);
  }
  void remove(void* group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
  }
  // The set held while the group is alive; an empty lock once it has gone.
  std::unique_lock<std::mutex> hold(void* group) {
    std::unique_lock lock(mutex_);
    if (!groups_.count(group)) lock.unlock();
    return lock;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<void*> groups_;
};

}  // namespace kcam
