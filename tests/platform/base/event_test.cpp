#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/event.h"

using kbase::Event;

namespace {

// Waits (bounded) until the counter reaches n; the pause after it shows that no more got through.
void await_count(const std::atomic<int>& c, int n) {
  for (int i = 0; i < 5000 && c.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event e(Event::Reset::Auto);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (e.wait()) ++released;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int n = 1; n <= 4; ++n) {
    e.set();
    await_count(released, n);
    EXPECT_EQ(released.load(), n);
    EXPECT_FALSE(e.is_set());  // the released waiter took the signal
  }
  for (auto& t : threads) t.join();
  // With nobody waiting the signal stays until one wait takes it.
  e.set();
  EXPECT_TRUE(e.is_set());
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
}

TEST(Event, TwoSetsWithTwoWaitersReleaseBoth) {
  Event e(Event::Reset::Auto);
  std::atomic<int> released{0};
  std::thread a([&] { released += e.wait(); });
  std::thread b([&] { released += e.wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e.set();
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(e.is_set());
}

TEST(Event, ManualResetReleasesAllUntilReset) {
  Event e(Event::Reset::Manual);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (e.wait()) ++released;
    });
  }
  e.set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(10));
  e.reset();
  EXPECT_FALSE(e.wait(0));
}

TEST(Event, TimeoutsAndInitialState) {
  Event unset(Event::Reset::Auto);
  EXPECT_FALSE(unset.wait(0));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(unset.wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  Event start_set(Event::Reset::Auto, true);
  EXPECT_TRUE(start_set.wait(0));
  EXPECT_FALSE(start_set.wait(0));
  Event manual_set(Event::Reset::Manual, true);
  EXPECT_TRUE(manual_set.wait(0));
  EXPECT_TRUE(manual_set.wait(0));
  // A set from another thread ends a timed wait early.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unset.set();
  });
  EXPECT_TRUE(unset.wait(60000));
  setter.join();
}

TEST(Event, WaitAnyReturnsTheLowestSignalledAndConsumesOnlyIt) {
  Event a(Event::Reset::Auto), b(Event::Reset::Auto), m(Event::Reset::Manual);
  EXPECT_EQ(kbase::wait_any({&a, &b, &m}, 0), -1);
  EXPECT_EQ(kbase::wait_any({&a, &b, &m}, 20), -1);
  EXPECT_EQ(kbase::wait_any(std::span<Event* const>(), 0), -1);
  b.set();
  m.set();
  EXPECT_EQ(kbase::wait_any({&a, &b, &m}, 0), 1);
  EXPECT_FALSE(b.is_set());
  EXPECT_TRUE(m.is_set());
  EXPECT_EQ(kbase::wait_any({&a, &b, &m}, 0), 2);
  EXPECT_EQ(kbase::wait_any({&a, &b, &m}, 0), 2);  // manual stays set
  m.reset();
  a.set();
  b.set();
  EXPECT_EQ(kbase::wait_any({&a, &b}, 0), 0);
  EXPECT_TRUE(b.is_set());

  // Woken by a set from another thread; the other auto event is left alone.
  Event c(Event::Reset::Auto);
  b.reset();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.set();
  });
  EXPECT_EQ(kbase::wait_any({&a, &b, &c}), 2);
  setter.join();
  EXPECT_FALSE(c.is_set());
}

TEST(Event, WaitAnyAndPlainWaitsShareOneSetEach) {
  // One wait_any thread and one plain waiter on the same auto event: each set lets exactly one go.
  Event e(Event::Reset::Auto), other(Event::Reset::Auto);
  std::atomic<int> released{0};
  std::thread any([&] {
    if (kbase::wait_any({&other, &e}) == 1) ++released;
  });
  std::thread plain([&] {
    if (e.wait()) ++released;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  e.set();
  await_count(released, 1);
  EXPECT_EQ(released.load(), 1);
  e.set();
  any.join();
  plain.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(e.is_set());
  EXPECT_FALSE(other.is_set());
}
