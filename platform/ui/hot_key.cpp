/*
 * Keeps a table of counted names and turns system-wide function keys into posted window messages.
 * Registration goes through one service, picked at first use: an X11 one that grabs keys, or one
 * that refuses them. The X11 service lists each key it has grabbed, and as the application's
 * native event filter it looks key events up in that list and posts WM_HOTKEY to the window of the
 * first match. Registering and releasing must therefore keep the list in step with the server's
 * grabs. The names and the keys share no state.
 */
#include "platform/ui/hot_key.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#if defined(K_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace ui {

namespace {

// The name is held case-folded, and the count is at least 1 while the entry is in the table.
struct Atom {
  std::u16string name;
  int count = 0;
};
std::map<std::uint16_t, Atom>& atoms() {
  static std::map<std::uint16_t, Atom> a;
  return a;
}
std::u16string fold(std::u16string_view s) {
  return QString::fromUtf16(s.data(), qsizetype(s.size())).toCaseFolded().toStdU16String();
}

// Refuses every key: the platform has no system-wide grab.
class NoHotKeys final : public HotKeyService {
 public:
  bool register_key(Hwnd, int, unsigned, unsigned) override { return false; }
  bool unregister_key(Hwnd, int) override { return false; }
};

#if defined(K_HAVE_XCB)
// Grabs the key on the X server's root window, in each state of Caps Lock and Num Lock, and turns
// the grabbed presses into WM_HOTKEY.
class XcbHotKeys final : public HotKeyService, public QAbstractNativeEventFilter {
 public:
  explicit XcbHotKeys(xcb_connection_t* c) : conn_(c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~XcbHotKeys() override {
    // The service lives in a static, so it can outlast the application object; there is then no
    // filter list to leave.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool register_key(Hwnd window, int id, unsigned modifiers, unsigned vk) override {
    // Ids are unique per window, not overall: two windows may both use id 1.
    for (const Key& k : keys_)
      if (k.window == window && k.id == id) return false;
    const xcb_keycode_t code = keycode(vk);
    if (!code) return false;
    const std::uint16_t mods = x_modifiers(modifiers);
    std::vector<std::uint16_t> grabbed;
    for (std::uint16_t extra : kLockStates) {
      // The checked request waits for the server's answer, so a refused grab is known here and not
      // as a later error event.
      xcb_generic_error_t* err = xcb_request_check(
          conn_, xcb_grab_key_checked(conn_, 1, root_, mods | extra, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (err) {  // another client holds it
        std::free(err);
        // Undoes the lock states grabbed before the refusal, so a key is held in all four states
        // or in none.
        for (std::uint16_t g : grabbed) xcb_ungrab_key(conn_, code, root_, mods | g);
        xcb_flush(conn_);
        return false;
      }
      grabbed.push_back(extra);
    }
    keys_.push_back({window, id, modifiers, vk, code, mods});
    return true;
  }

  bool unregister_key(Hwnd window, int id) override {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->window != window || it->id != id) continue;
      for (std::uint16_t extra : kLockStates) xcb_ungrab_key(conn_, it->code, root_, it->xmods | extra);
      // A round trip, so the key is free for other programs when this returns, not only sent.
      std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
      keys_.erase(it);
      return true;
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client; without it the type compares directly.
    const std::uint8_t kind = ev->response_type & 0x7F;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
    // Drops Caps Lock, Num Lock and the mouse button bits, so that the state can equal the stored
    // xmods in whichever lock state the press came.
    const std::uint16_t state = k->state &
                                (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    for (Key& key : keys_) {
      if (key.code != k->detail || key.xmods != state) continue;
      // The release is noted but passed on. Its time is kept because clearing down alone would
      // make the next auto-repeat press look like a new one.
      if (kind == XCB_KEY_RELEASE) {
        key.down = false;
        key.released_at = k->time;
        return false;
      }
      // Auto-repeat sends presses while held, each right after a release of the same time.
      const bool repeat = key.down || key.released_at == k->time;
      key.down = true;
      if (repeat && (key.modifiers & MOD_NOREPEAT)) return true;
      // The mask keeps the four modifier bits and drops MOD_NOREPEAT: Ctrl+F8 gives 0x0002 | (0x77
      // << 16) = 0x00770002.
      PostMessage(key.window, WM_HOTKEY, static_cast<WPARAM>(key.id),
                  static_cast<LPARAM>((key.modifiers & 0x0F) | (key.vk << 16)));
      return true;
    }
    return false;
  }

 private:
  struct Key {
    Hwnd window;
    int id;
    unsigned modifiers, vk;
    xcb_keycode_t code;
    std::uint16_t xmods;
    bool down = false;
    xcb_timestamp_t released_at = 0;
  };
  // A grab matches the exact modifier state, so each lock combination needs its own. For Ctrl
  // (0x04) the grabbed states are 0x04, 0x06, 0x14 and 0x16.
  static constexpr std::uint16_t kLockStates[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                  XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

  static std::uint16_t x_modifiers(unsigned m) {
    std::uint16_t x = 0;
    if (m & MOD_SHIFT) x |= XCB_MOD_MASK_SHIFT;
    if (m & MOD_CONTROL) x |= XCB_MOD_MASK_CONTROL;
    if (m & MOD_ALT) x |= XCB_MOD_MASK_1;
    if (m & MOD_WIN) x |= XCB_MOD_MASK_4;
    return x;
  }

  // The keycode that carries the function key's keysym (F1 is 0xFFBE), 0 when none does.
  xcb_keycode_t keycode(unsigned vk) const {
    // Only F1 to F12 are accepted. Both runs are consecutive, so F6 (0x75) becomes keysym 0xFFBE +
    // 5 = 0xFFC3.
    if (vk < VK_F1 || vk > VK_F1 + 11) return 0;
    const xcb_keysym_t sym = 0xFFBE + (vk - VK_F1);
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!r) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int n = xcb_get_keyboard_mapping_keysyms_length(r);
    const int per = r->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // The reply is a flat table with per keysyms for each keycode, so i / per is the offset from
    // the lowest keycode. With min_keycode 8 and per 7, a match at i = 413 gives 8 + 59 = 67. The
    // test of per prevents a division by zero.
    for (int i = 0; per > 0 && i < n && !found; ++i)
      if (syms[i] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / per);
    std::free(r);
    return found;
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  std::vector<Key> keys_;
};
#endif

std::shared_ptr<HotKeyService>& service_slot() {
  static std::shared_ptr<HotKeyService> s;
  return s;
}

// The choice is made at the first call and kept until the slot is emptied. A platform other than
// xcb, or one without a connection, gets the refusing service.
HotKeyService& service() {
  auto& s = service_slot();
  if (!s) {
#if defined(K_HAVE_XCB)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
      if (auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* c = x->connection()) s = std::make_shared<XcbHotKeys>(c);
#endif
    if (!s) s = std::make_shared<NoHotKeys>();
  }
  return *s;
}

}  // namespace

std::uint16_t GlobalAddAtom(std::u16string_view name) {
  if (name.empty()) return 0;
  const std::u16string key = fold(name);
  auto& a = atoms();
  // The table is keyed by number, so a name is found by a scan. Adding "Ab" and then "AB" to an
  // empty table gives 0xC000 twice and a count of 2.
  for (auto& [n, atom] : a)
    if (atom.name == key) {
      ++atom.count;
      return n;
    }
  // The counter is wider than an atom so that it can pass 0xFFFF and end the loop; the lowest free
  // number is taken, including one freed earlier.
  for (std::uint32_t n = 0xC000; n <= 0xFFFF; ++n)
    if (!a.count(static_cast<std::uint16_t>(n))) {
      a[static_cast<std::uint16_t>(n)] = {key, 1};
      return static_cast<std::uint16_t>(n);
    }
  return 0;
}

// Leaves the count alone; an empty name gives 0 because none is ever stored.
std::uint16_t GlobalFindAtom(std::u16string_view name) {
  const std::u16string key = fold(name);
  for (const auto& [n, atom] : atoms())
    if (atom.name == key) return n;
  return 0;
}

std::uint16_t GlobalDeleteAtom(std::uint16_t atom) {
  auto& a = atoms();
  auto it = a.find(atom);
  if (it == a.end()) return atom;
  if (--it->second.count == 0) a.erase(it);
  return 0;
}

void set_hot_key_service(std::shared_ptr<HotKeyService> s) { service_slot() = std::move(s); }

// A window that no longer exists is refused before the service is asked or created.
bool RegisterHotKey(Hwnd window, int id, unsigned modifiers, unsigned vk) {
  return is_window(window) && service().register_key(window, id, modifiers, vk);
}

// The window is not checked here, so a key can still be released after its window is gone.
bool UnregisterHotKey(Hwnd window, int id) { return service().unregister_key(window, id); }

}  // namespace ui
