// Windows of the program: handles that are never reused, a registry of the live windows, numbered
// messages posted (queued, from any thread) or sent (direct, on the UI thread), per-class message
// tables, timers by id and broadcast to all descendants.
//
// A window of the program is a Qt widget that also is a ui::Window. Posting goes through the handle,
// never through a pointer, so a message to a window that has gone is refused instead of reaching freed
// memory; a heap payload travelling with such a message is freed then. See docs/ui-layer.md.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QWidget;

namespace ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window handle: a number given once per process and never again, 0 for none.
enum class Hwnd : std::uint64_t { null = 0 };

inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;

inline constexpr WPARAM make_wparam(std::uint32_t low, std::uint32_t high) {
  return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline constexpr std::uint32_t loword(std::uintptr_t v) { return static_cast<std::uint32_t>(v & 0xFFFFu); }
inline constexpr std::uint32_t hiword(std::uintptr_t v) { return static_cast<std::uint32_t>((v >> 16) & 0xFFFFu); }

// A heap block that travels with a message. Whoever holds it frees it: the receiver when it does not
// take it, the queue when the target is gone.
class Payload {
 public:
  Payload() = default;
  Payload(void* p, void (*deleter)(void*)) : ptr_(p), deleter_(deleter) {}
  Payload(Payload&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)), deleter_(o.deleter_) {}
  Payload& operator=(Payload&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = std::exchange(o.ptr_, nullptr);
      deleter_ = o.deleter_;
    }
    return *this;
  }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;
  ~Payload() { reset(); }

  template <class T>
  static Payload of(std::unique_ptr<T> p) {
    return Payload(p.release(), [](void* q) { delete static_cast<T*>(q); });
  }
  template <class T, class... Args>
  static Payload make(Args&&... args) {
    return of(std::make_unique<T>(std::forward<Args>(args)...));
  }
  // A block from malloc (a Dib of the image-processing allocator, a C string).
  static Payload from_malloc(void* p);

  void* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // The receiver takes the block; it must know its type.
  template <class T>
  std::unique_ptr<T> take_as() {
    return std::unique_ptr<T>(static_cast<T*>(release()));
  }
  void* release() { return std::exchange(ptr_, nullptr); }
  void reset() {
    if (ptr_ && deleter_) deleter_(ptr_);
    ptr_ = nullptr;
  }

 private:
  void* ptr_ = nullptr;
  void (*deleter_)(void*) = nullptr;
};

struct Message {
  std::uint32_t id = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // The heap block, when the message carries one; its address is also in wParam (or lParam, where a
  // message says so). Freed after the handler returns unless the handler takes it.
  Payload payload;
};

class Window;

// Handler tables. A class lists its handlers once, statically, and names its base's table; lookup
// walks the derived table first.
class MessageTable {
 public:
  using Fn = std::function<LRESULT(Window*, Message&)>;
  MessageTable(const MessageTable* base, std::vector<std::pair<std::uint32_t, Fn>> entries);
  const Fn* find(std::uint32_t id) const;

 private:
  const MessageTable* base_;
  std::map<std::uint32_t, Fn> entries_;
};

template <class T>
struct MessageEntry {
  std::uint32_t id;
  LRESULT (T::*fn)(Message&);
};

// ui::message_table<MyFrame>(&Base::kMessages, {{1132, &MyFrame::OnVideoLayout}, ...})
template <class T>
MessageTable message_table(const MessageTable* base, std::initializer_list<MessageEntry<T>> list) {
  std::vector<std::pair<std::uint32_t, MessageTable::Fn>> v;
  for (const auto& e : list) {
    auto fn = e.fn;
    v.emplace_back(e.id, [fn](Window* w, Message& m) { return (static_cast<T*>(w)->*fn)(m); });
  }
  return MessageTable(base, std::move(v));
}

// Timers by id: WM_TIMER semantics (repeating until killed, a late tick is not queued twice). The
// clock is a service so that tests can drive it.
class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual void start(Hwnd window, std::uint32_t id, std::uint32_t ms) = 0;
  virtual void stop(Hwnd window, std::uint32_t id) = 0;
  virtual void stop_all(Hwnd window) = 0;
};
// The service in use (QTimer based by default). Tests install their own; null restores the default.
void set_timer_service(std::shared_ptr<TimerService> service);
TimerService& timer_service();
// Called by a timer service when a timer is due: sends WM_TIMER (wParam id) when the window lives.
void fire_timer(Hwnd window, std::uint32_t id);

class CommandTarget;

class Window {
 public:
  explicit Window(QWidget* self);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  Hwnd hwnd() const { return hwnd_; }
  QWidget* widget() const { return widget_; }

  // Dispatch: the class's message table, then default_proc.
  virtual LRESULT window_proc(Message& m);
  static const MessageTable kMessages;

  // Timers of this window.
  void SetTimer(std::uint32_t id, std::uint32_t ms);
  void KillTimer(std::uint32_t id);

  // The command target of this window when it routes commands (frames, views, dialogs).
  virtual CommandTarget* as_command_target() { return nullptr; }

 protected:
  virtual const MessageTable& messages() const { return kMessages; }
  // What a message without a handler gives: WM_COMMAND goes to the command tables, WM_CLOSE closes
  // the widget, every other message gives 0.
  virtual LRESULT default_proc(Message& m);

 private:
  QWidget* widget_;
  Hwnd hwnd_;
};

// ---- the registry ------------------------------------------------------------------------------

// The live window of a handle, or null. UI thread only.
Window* from_handle(Hwnd h);
bool is_window(Hwnd h);  // any thread
std::size_t live_window_count();
// The window of a widget or of its nearest ancestor that is one.
Window* window_of(const QWidget* w);

// Queues the message for the window; any thread. Refused (false, the payload freed at once) when the
// handle names no live window. A window that goes before the message is delivered also refuses it:
// the payload is freed then.
bool PostMessage(Hwnd h, std::uint32_t id, WPARAM wParam = 0, LPARAM lParam = 0, Payload payload = {});
// Posts a heap block in wParam (its address), handing it to the receiver.
template <class T>
bool PostMessageOwned(Hwnd h, std::uint32_t id, std::unique_ptr<T> block, LPARAM lParam = 0) {
  const WPARAM w = reinterpret_cast<WPARAM>(block.get());
  return PostMessage(h, id, w, lParam, Payload::of(std::move(block)));
}
// Calls the window's handler now; UI thread only. A dead handle gives 0 (the payload is freed).
LRESULT SendMessage(Hwnd h, std::uint32_t id, WPARAM wParam = 0, LPARAM lParam = 0, Payload payload = {});
LRESULT SendMessage(Window* w, Message& m);
// Sends to every descendant window of the widget (depth first, in child order), not to itself.
void SendMessageToDescendants(Hwnd h, std::uint32_t id, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers every queued message now (tests, and waits that must keep messages flowing).
void pump_messages();

// A message number shared by everyone who registers the same name (letter case ignored), from
// 0xC000 to 0xFFFF; 0 for an empty name or when the range is used up. Any thread, also at load.
std::uint32_t RegisterWindowMessage(std::u16string_view name);

}  // namespace ui
