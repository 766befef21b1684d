// Global atoms and system-wide hot keys. A hot key, once registered for a window, posts WM_HOTKEY
// (wParam the id, lParam modifiers in the low word and the key in the high word) to it whatever
// window has the focus. On X11 the key is grabbed on the root window; where the platform has no
// such grab (offscreen, Wayland) registration fails, as when another program holds the key.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ui/window.h"

namespace ui {

inline constexpr std::uint32_t WM_HOTKEY = 0x0312;

inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
inline constexpr unsigned MOD_NOREPEAT = 0x4000;  // a held key posts once

inline constexpr unsigned VK_F1 = 0x70;  // VK_F1 .. VK_F12 are consecutive
inline constexpr unsigned VK_F6 = 0x75;
inline constexpr unsigned VK_F8 = 0x77;

// The process's atom table: a name (letter case ignored) gets one number from 0xC000 up, counted
// per add; deleting drops one count and frees the number at zero. 0 for an empty name or a full
// table. UI thread.
std::uint16_t GlobalAddAtom(std::u16string_view name);
std::uint16_t GlobalFindAtom(std::u16string_view name);
// 0 when the atom was deleted (or had counts left), the atom itself when it names nothing.
std::uint16_t GlobalDeleteAtom(std::uint16_t atom);

// Where hot keys are registered. Tests install their own; null restores the platform's.
class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // False when the key is taken (by this or another program) or cannot be grabbed here.
  virtual bool register_key(Hwnd window, int id, unsigned modifiers, unsigned vk) = 0;
  virtual bool unregister_key(Hwnd window, int id) = 0;
};
void set_hot_key_service(std::shared_ptr<HotKeyService> service);

// An id of a window may be registered once. Both are false on failure.
bool RegisterHotKey(Hwnd window, int id, unsigned modifiers, unsigned vk);
bool UnregisterHotKey(Hwnd window, int id);

}  // namespace ui
