/*
 * Checks how window messages travel, whether sent at once, posted to a queue, broadcast to
 * descendants or raised by timers, and what becomes of a payload on the way. Probe is the usual
 * receiver: its message table leads to handlers that log into seen, which the cases read back.
 * Posted messages wait until ui::pump_messages runs, so cases look both before and after it.
 * Block's count shows when a payload was freed, and ManualTimers replaces the real clock so that
 * ticks can be counted exactly. The last cases check the numbers given to registered message
 * names.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/window.h"

namespace {

// Counts the payloads alive, to see who freed them.
struct Block {
  static inline int alive = 0;
  int value;
  explicit Block(int v) : value(v) { ++alive; }
  ~Block() { --alive; }
};

// QWidget has to come first among the bases: it is built before ui::Window is handed this, and
// destroyed after it.
class Probe : public QWidget, public ui::Window {
 public:
  explicit Probe(QWidget* parent = nullptr) : QWidget(parent), ui::Window(this) {}
  std::vector<std::pair<std::uint32_t, ui::WPARAM>> seen;
  std::unique_ptr<Block> kept;
  bool keep_payload = false;

  ui::LRESULT OnPing(ui::Message& m) {
    seen.emplace_back(m.id, m.wParam);
    return 7;
  }
  ui::LRESULT OnBlock(ui::Message& m) {
    // Logs the block's value, not the pointer in wParam, since the block may be freed by the time
    // a case looks at seen.
    seen.emplace_back(m.id, static_cast<ui::WPARAM>(reinterpret_cast<Block*>(m.wParam)->value));
    // Taking the block moves ownership to kept; left in the message, it is freed after this
    // handler returns.
    if (keep_payload) kept = m.payload.take_as<Block>();
    return 0;
  }
  ui::LRESULT OnTimer(ui::Message& m) {
    seen.emplace_back(m.id, m.wParam);
    return 0;
  }
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
};

const ui::MessageTable Probe::kMessages = ui::message_table<Probe>(
    &ui::Window::kMessages, {{1500, &Probe::OnPing}, {1501, &Probe::OnBlock}, {ui::WM_TIMER, &Probe::OnTimer}});

TEST(Window, HandlesAreNeverReused) {
  ui::Hwnd first;
  {
    Probe p;
    first = p.hwnd();
    EXPECT_TRUE(ui::is_window(first));
    EXPECT_EQ(ui::from_handle(first), &p);
  }
  EXPECT_FALSE(ui::is_window(first));
  Probe again;
  EXPECT_NE(again.hwnd(), first);
  EXPECT_NE(again.hwnd(), ui::Hwnd::null);
}

TEST(Window, SendIsDirectAndPostIsQueuedInOrder) {
  Probe p;
  EXPECT_EQ(ui::SendMessage(p.hwnd(), 1500, 1), 7);
  ASSERT_EQ(p.seen.size(), 1u);
  EXPECT_TRUE(ui::PostMessage(p.hwnd(), 1500, 2));
  EXPECT_TRUE(ui::PostMessage(p.hwnd(), 1500, 3));
  EXPECT_EQ(p.seen.size(), 1u);  // not yet
  ui::pump_messages();
  ASSERT_EQ(p.seen.size(), 3u);
  EXPECT_EQ(p.seen[1].second, 2u);
  EXPECT_EQ(p.seen[2].second, 3u);
  // A message without a handler gives 0.
  EXPECT_EQ(ui::SendMessage(p.hwnd(), 1999), 0);
}

TEST(Window, PayloadBelongsToTheReceiverOnEveryRoad) {
  Block::alive = 0;
  {
    Probe p;
    // Delivered, not taken: freed after the handler.
    ASSERT_TRUE(ui::PostMessageOwned(p.hwnd(), 1501, std::make_unique<Block>(5)));
    EXPECT_EQ(Block::alive, 1);
    ui::pump_messages();
    EXPECT_EQ(Block::alive, 0);
    ASSERT_EQ(p.seen.back().second, 5u);
    // Taken by the handler: it lives on with it.
    p.keep_payload = true;
    ui::PostMessageOwned(p.hwnd(), 1501, std::make_unique<Block>(6));
    ui::pump_messages();
    EXPECT_EQ(Block::alive, 1);
    ASSERT_TRUE(p.kept);
    EXPECT_EQ(p.kept->value, 6);
    // Delivered to a message without a handler: freed too.
    ui::PostMessageOwned(p.hwnd(), 1777, std::make_unique<Block>(8));
    ui::pump_messages();
    // The one still alive is block 6 in kept; block 8 went with its message, and the end of the
    // scope frees 6 along with the probe.
    EXPECT_EQ(Block::alive, 1);
  }
  EXPECT_EQ(Block::alive, 0);
}

TEST(Window, MessageToAGoneWindowIsRefusedAndItsPayloadFreed) {
  Block::alive = 0;
  ui::Hwnd h;
  {
    Probe p;
    h = p.hwnd();
    // Queued while alive, the window goes before delivery.
    EXPECT_TRUE(ui::PostMessageOwned(h, 1501, std::make_unique<Block>(1)));
  }
  // The queue entry outlives its window; delivery must find the handle dead and still free block
  // 1.
  ui::pump_messages();
  EXPECT_EQ(Block::alive, 0);
  // Posted after it went: refused at once.
  EXPECT_FALSE(ui::PostMessageOwned(h, 1501, std::make_unique<Block>(2)));
  EXPECT_EQ(Block::alive, 0);
  EXPECT_EQ(ui::SendMessage(h, 1501, 0, 0, ui::Payload::make<Block>(3)), 0);
  EXPECT_EQ(Block::alive, 0);
  // A malloc'ed block (a Dib) is freed with free().
  EXPECT_FALSE(ui::PostMessage(h, 1501, 0, 0, ui::Payload::from_malloc(std::malloc(64))));
}

TEST(Window, PostFromAnotherThreadArrivesOnTheUiThread) {
  Probe p;
  const ui::Hwnd h = p.hwnd();
  // The worker gets the handle and not the probe; seen is written by the pumping thread alone, so
  // it needs no lock.
  std::thread worker([h] {
    for (int i = 0; i < 100; ++i) ui::PostMessage(h, 1500, static_cast<ui::WPARAM>(i));
  });
  worker.join();
  ui::pump_messages();
  ASSERT_EQ(p.seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p.seen[i].second, static_cast<ui::WPARAM>(i));
}

TEST(Window, BroadcastReachesEveryDescendantButNotItself) {
  Probe top;
  auto* plain = new QWidget(&top);  // not a program window: passed over, its children still reached
  auto* a = new Probe(&top);
  auto* b = new Probe(plain);
  auto* c = new Probe(a);
  ui::SendMessageToDescendants(top.hwnd(), 1500, 9);
  EXPECT_TRUE(top.seen.empty());
  for (Probe* p : {a, b, c}) {
    // One entry each, though b sits below a plain widget and c below another probe: the walk goes
    // deeper than direct children and visits none of them twice.
    ASSERT_EQ(p->seen.size(), 1u);
    EXPECT_EQ(p->seen[0].second, 9u);
  }
}

TEST(Window, WindowOfFindsTheNearestProgramWindow) {
  Probe top;
  auto* inner = new QWidget(&top);
  auto* deeper = new QWidget(inner);
  EXPECT_EQ(ui::window_of(deeper), &top);
  QWidget stray;
  EXPECT_EQ(ui::window_of(&stray), nullptr);
}

// A clock the test moves by hand.
class ManualTimers : public ui::TimerService {
 public:
  struct T {
    ui::Hwnd w;
    std::uint32_t id, period, due;
  };
  std::vector<T> timers;
  std::uint32_t now = 0;
  void start(ui::Hwnd w, std::uint32_t id, std::uint32_t ms) override {
    stop(w, id);
    timers.push_back({w, id, ms, now + ms});
  }
  void stop(ui::Hwnd w, std::uint32_t id) override {
    std::erase_if(timers, [&](const T& t) { return t.w == w && t.id == id; });
  }
  void stop_all(ui::Hwnd w) override {
    std::erase_if(timers, [&](const T& t) { return t.w == w; });
  }
  // Fires timers in order of due time up to the new time; on a tie the earlier entry in the list
  // goes first. With periods 300 and 600, a step of 1200 ticks at 300, 600 (both), 900 and 1200
  // (both). A period has to be above 0, or its due time would never pass the end.
  void advance(std::uint32_t ms) {
    const std::uint32_t end = now + ms;
    while (true) {
      T* next = nullptr;
      for (T& t : timers)
        if (t.due <= end && (!next || t.due < next->due)) next = &t;
      if (!next) break;
      now = next->due;
      // The next due time is set and the entry copied before firing, because a handler may start
      // or stop timers and leave next dangling.
      next->due += next->period;
      const T fired = *next;
      ui::fire_timer(fired.w, fired.id);
    }
    now = end;
  }
};

TEST(Window, TimersTickByIdUntilKilled) {
  auto clock = std::make_shared<ManualTimers>();
  ui::set_timer_service(clock);
  {
    Probe p;
    p.SetTimer(1164, 300);
    p.SetTimer(1165, 600);
    clock->advance(1200);
    int t1164 = 0, t1165 = 0;
    for (auto& [id, w] : p.seen) {
      EXPECT_EQ(id, ui::WM_TIMER);
      (w == 1164 ? t1164 : t1165)++;
    }
    EXPECT_EQ(t1164, 4);
    EXPECT_EQ(t1165, 2);
    // Setting an id again restarts it rather than adding a second timer.
    p.seen.clear();
    p.SetTimer(1164, 500);
    p.KillTimer(1165);
    clock->advance(1000);
    // The restarted timer ticks at 1700 and 2200. Had the old one of 300 stayed, seen would also
    // hold its ticks at 1500, 1800 and 2100.
    EXPECT_EQ(p.seen.size(), 2u);
  }
  EXPECT_TRUE(clock->timers.empty());  // a window that goes takes its timers along
  // The service is shared by the whole program; without this reset a later case that needs real
  // timers would wait on a clock nobody moves.
  ui::set_timer_service(nullptr);
}

TEST(Window, QtTimerDeliversWmTimer) {
  Probe p;
  p.SetTimer(3, 5);
  for (int i = 0; i < 200 && p.seen.empty(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  p.KillTimer(3);
  ASSERT_FALSE(p.seen.empty());
  EXPECT_EQ(p.seen[0], std::make_pair(ui::WM_TIMER, ui::WPARAM{3}));
}

}  // namespace

namespace {

TEST(RegisteredMessage, OneNumberPerNameIgnoringCaseInTheRegisteredRange) {
  const std::uint32_t a = ui::RegisterWindowMessage(u"KestraneTestMessageA");
  const std::uint32_t b = ui::RegisterWindowMessage(u"KestraneTestMessageB");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_GE(b, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(ui::RegisterWindowMessage(u"kestranetestmessagea"), a);
  EXPECT_EQ(ui::RegisterWindowMessage(u"KestraneTestMessageA"), a);
  EXPECT_EQ(ui::RegisterWindowMessage(u""), 0u);
}

TEST(RegisteredMessage, SameNumberFromEveryThread) {
  // Sized before the threads start: each writes its own element, so the vector needs no lock while
  // they race to register the same name.
  std::vector<std::uint32_t> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = ui::RegisterWindowMessage(u"KestraneTestRaced"); });
  for (auto& t : threads) t.join();
  for (std::uint32_t n : got) EXPECT_EQ(n, got[0]);
  EXPECT_GE(got[0], 0xC000u);
}

}  // namespace
