// A FIFO in place of a user's file: runs a read and lets it go, by opening the FIFO's other end
// after a long while, when it blocks there, so a reader that waits fails its test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace ktest {

inline bool returned_by_itself(const std::filesystem::path& fifo, const std::function<void()>& read) {
  std::atomic<bool> done{false}, released{false};
  std::thread guard([&] {
    for (int i = 0; i < 3000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done.load()) return;
    released = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  read();
  done = true;
  guard.join();
  return !released.load();
}

}  // namespace ktest
