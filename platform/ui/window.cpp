/*
 * Gives each ui::Window a number and routes numbered messages to it by that number. A post wraps
 * the message in a Qt event for one Dispatcher object, which turns it back into a direct send; a
 * send runs window_proc, which searches the class's chain of tables and falls back to
 * default_proc. A due timer ends in fire_timer and so takes the same road as a sent message. The
 * registry is shared between threads under its mutex, and a posted handle is looked up again at
 * delivery, so a window may go while messages to it are still queued.
 */
#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <mutex>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/command.h"

namespace ui {

Payload Payload::from_malloc(void* p) {
  return Payload(p, [](void* q) { std::free(q); });
}

// Keeps base as a bare pointer, so the base table has to outlive this one.
MessageTable::MessageTable(const MessageTable* base, std::vector<std::pair<std::uint32_t, Fn>> entries) : base_(base) {
  for (auto& [id, fn] : entries) entries_.emplace(id, std::move(fn));  // the first entry of an id wins
}

// Stops at the first hit on the way from this table to its bases, so a derived handler hides the
// base's handler of the same id. The result points into the table and is good as long as the table
// lives.
const MessageTable::Fn* MessageTable::find(std::uint32_t id) const {
  for (const MessageTable* t = this; t; t = t->base_) {
    auto it = t->entries_.find(id);
    if (it != t->entries_.end()) return &it->second;
  }
  return nullptr;
}

const MessageTable Window::kMessages(nullptr, {});

namespace {

// Starts at 1 because 0 is Hwnd::null.
std::atomic<std::uint64_t> g_next_handle{1};

// Live handles are read from any thread (PostMessage); the pointers only on the UI thread.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Window*> windows;
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every static window
  return *r;
}

#if defined(__SANITIZE_THREAD__)
// Qt hands a posted event to the UI thread under its own locks, which ThreadSanitizer does not see
// (the system's Qt is not instrumented): the hand-over is told to it, or all an event carries looks
// raced.
#define K_HAND_OVER(p) __tsan_release(p)
#define K_TAKE_OVER(p) __tsan_acquire(p)
#else
#define K_HAND_OVER(p)
#define K_TAKE_OVER(p)
#endif

constexpr const char* kHandleProperty = "ui_hwnd";
constexpr QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x4B1);

class MessageEvent : public QEvent {
 public:
  MessageEvent(Hwnd h, Message m) : QEvent(kMessageEvent), target(h), msg(std::move(m)) {}
  Hwnd target;
  Message msg;  // its payload is freed with the event when nobody took it
};

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    // Has to come before the first read of the event; it pairs with K_HAND_OVER in PostMessage.
    K_TAKE_OVER(e);
    if (e->type() != kMessageEvent) return QObject::event(e);
    auto* me = static_cast<MessageEvent*>(e);
    // The window may have gone since the post. Then nothing is sent, and the payload is freed when
    // Qt deletes the event.
    if (Window* w = from_handle(me->target)) SendMessage(w, me->msg);
    return true;
  }
};

Dispatcher* dispatcher() {
  // Made on first use; it must live on the UI thread, so the first post or send should come from
  // there (start-up does); it is moved to the application's thread in any case.
  static Dispatcher* d = [] {
    auto* x = new Dispatcher;
    if (QCoreApplication::instance()) x->moveToThread(QCoreApplication::instance()->thread());
    return x;
  }();
  return d;
}

class QtTimerService : public TimerService {
 public:
  // Starting an id that already runs reuses its QTimer and restarts it with the new interval, so a
  // window has at most one timer per id here.
  void start(Hwnd window, std::uint32_t id, std::uint32_t ms) override {
    auto& t = timers_[key(window, id)];
    if (!t) {
      t = new QTimer;
      // Captures the handle, not a Window pointer, so a tick for a window that has gone finds
      // nothing to call.
      QObject::connect(t, &QTimer::timeout, [window, id] { fire_timer(window, id); });
    }
    t->start(static_cast<int>(ms));
  }
  void stop(Hwnd window, std::uint32_t id) override {
    auto it = timers_.find(key(window, id));
    if (it == timers_.end()) return;
    it->second->stop();
    // Deletion waits for the event loop because a WM_TIMER handler may kill its own timer while
    // that QTimer is still emitting timeout.
    it->second->deleteLater();
    timers_.erase(it);
  }
  void stop_all(Hwnd window) override {
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->first.first == static_cast<std::uint64_t>(window)) {
        it->second->stop();
        it->second->deleteLater();
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint32_t>;
  static Key key(Hwnd h, std::uint32_t id) { return {static_cast<std::uint64_t>(h), id}; }
  std::map<Key, QTimer*> timers_;
};

std::shared_ptr<TimerService>& timer_slot() {
  static std::shared_ptr<TimerService> s;
  return s;
}

}  // namespace

void set_timer_service(std::shared_ptr<TimerService> service) { timer_slot() = std::move(service); }

TimerService& timer_service() {
  auto& s = timer_slot();
  // The Qt service is built when first needed, and again after set_timer_service(nullptr) has
  // emptied the slot.
  if (!s) s = std::make_shared<QtTimerService>();
  return *s;
}

void fire_timer(Hwnd window, std::uint32_t id) {
  if (from_handle(window)) SendMessage(window, WM_TIMER, id, 0);
}

// self may be null: the window then has a handle and receives messages, but window_of cannot find
// it and WM_CLOSE does nothing by default.
Window::Window(QWidget* self) : widget_(self), hwnd_(static_cast<Hwnd>(g_next_handle.fetch_add(1))) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.windows.emplace(static_cast<std::uint64_t>(hwnd_), this);
  }
  if (self) self->setProperty(kHandleProperty, QVariant::fromValue<quint64>(static_cast<quint64>(hwnd_)));
}

Window::~Window() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(static_cast<std::uint64_t>(hwnd_));
  }
  // Asks the slot rather than timer_service(), which would build a Qt service just to stop timers
  // that were never started.
  if (timer_slot()) timer_slot()->stop_all(hwnd_);
}

LRESULT Window::window_proc(Message& m) {
  if (const MessageTable::Fn* fn = messages().find(m.id)) return (*fn)(this, m);
  return default_proc(m);
}

LRESULT Window::default_proc(Message& m) {
  if (m.id == WM_COMMAND) {
    // Unpacks what make_wparam packed: make_wparam(1132, 2) is 0x2046C, whose low word is 1132 and
    // high word 2. The result is 0 when OnCmdMsg returns true, and 1 when it returns false or
    // there is no target.
    if (CommandTarget* t = as_command_target()) return t->OnCmdMsg(loword(m.wParam), hiword(m.wParam)) ? 0 : 1;
    return 1;
  }
  if (m.id == WM_CLOSE && widget_) {
    widget_->close();
    return 0;
  }
  return 0;
}

void Window::SetTimer(std::uint32_t id, std::uint32_t ms) { timer_service().start(hwnd_, id, ms); }
void Window::KillTimer(std::uint32_t id) { timer_service().stop(hwnd_, id); }

// The lock covers the lookup, not the window found: the pointer stays good only while the UI
// thread does not destroy that window.
Window* from_handle(Hwnd h) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(static_cast<std::uint64_t>(h));
  return it == r.windows.end() ? nullptr : it->second;
}

bool is_window(Hwnd h) { return from_handle(h) != nullptr; }

std::size_t live_window_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.windows.size();
}

Window* window_of(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property(kHandleProperty);
    // The handle must still be live and its window must belong to this very widget; otherwise the
    // climb goes on to the parent.
    if (v.isValid())
      if (Window* win = from_handle(static_cast<Hwnd>(v.toULongLong())); win && win->widget() == w) return win;
  }
  return nullptr;
}

bool PostMessage(Hwnd h, std::uint32_t id, WPARAM wParam, LPARAM lParam, Payload payload) {
  // An early refusal, not a promise: the window can still go before delivery, which is why
  // Dispatcher::event checks again.
  if (!is_window(h)) return false;  // payload freed on return
  Message m{id, wParam, lParam, std::move(payload)};
  auto* e = new MessageEvent(h, std::move(m));
  // Must precede postEvent: from then on Qt owns the event and the UI thread may already have
  // deleted it.
  K_HAND_OVER(e);
  QCoreApplication::postEvent(dispatcher(), e);
  return true;
}

LRESULT SendMessage(Window* w, Message& m) {
  const LRESULT r = w->window_proc(m);
  // Touches m but no longer w, since the handler may have destroyed its own window.
  m.payload.reset();  // the receiver frees on every road
  return r;
}

LRESULT SendMessage(Hwnd h, std::uint32_t id, WPARAM wParam, LPARAM lParam, Payload payload) {
  Message m{id, wParam, lParam, std::move(payload)};
  Window* w = from_handle(h);
  if (!w) return 0;
  return SendMessage(w, m);
}

void SendMessageToDescendants(Hwnd h, std::uint32_t id, WPARAM wParam, LPARAM lParam) {
  Window* top = from_handle(h);
  if (!top || !top->widget()) return;
  // Handles, not pointers: a handler may destroy windows while the broadcast runs.
  std::vector<Hwnd> targets;
  std::function<void(QWidget*)> walk = [&](QWidget* parent) {
    for (QObject* o : parent->children()) {
      auto* child = qobject_cast<QWidget*>(o);
      if (!child) continue;
      if (Window* w = window_of(child); w && w->widget() == child) targets.push_back(w->hwnd());
      // Goes down even when the child is no ui::Window, because windows may sit inside plain
      // widgets.
      walk(child);
    }
  };
  walk(top->widget());
  // A target destroyed by an earlier handler is skipped, as its handle no longer resolves.
  for (Hwnd t : targets) SendMessage(t, id, wParam, lParam);
}

std::uint32_t RegisterWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  constexpr std::uint32_t kFirst = 0xC000, kLast = 0xFFFF;
  // Made on first use so that registrations from other files' load-time objects find it built.
  static std::mutex mutex;
  static std::unordered_map<std::u16string, std::uint32_t> numbers;
  // Folding the case makes "Refresh" and "REFRESH" one key, so both get the same number.
  std::u16string key = QString::fromUtf16(name.data(), qsizetype(name.size())).toCaseFolded().toStdU16String();
  std::lock_guard lock(mutex);
  if (auto it = numbers.find(key); it != numbers.end()) return it->second;
  // The range holds 0x4000 numbers: the last name is added at size 0x3FFF and gets 0xFFFF; after
  // that new names give 0, while known names still get theirs above.
  if (numbers.size() > kLast - kFirst) return 0;
  std::uint32_t n = kFirst + std::uint32_t(numbers.size());
  numbers.emplace(std::move(key), n);
  return n;
}

// Restricted to the dispatcher's message events, so events for other Qt objects, such as paints,
// stay queued.
void pump_messages() { QCoreApplication::sendPostedEvents(dispatcher(), kMessageEvent); }

}  // namespace ui
