// Hot keys on a real X server (run under xvfb-run by the platform_ui_x11 test; skipped elsewhere).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

#include "platform/ui/hot_key.h"

#if defined(K_HAVE_XCB)
#include <xcb/xcb.h>

namespace {

// The keycode of a keysym on this server, 0 when none.
xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (!r) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  xcb_keycode_t found = 0;
  // The reply is one flat list with keysyms_per_keycode entries for each keycode, so dividing the
  // index gives the row: with a lowest keycode of 8 and 7 entries each, index 15 lies in row 2,
  // keycode 10.
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r) && !found; ++i)
    if (syms[i] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / r->keysyms_per_keycode);
  std::free(r);
  return found;
}

bool grab(xcb_connection_t* c, xcb_keycode_t code) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
  // The checked form waits for the server's answer, so a refusal because another client holds the
  // key comes back here as an error and not later as an event.
  xcb_generic_error_t* e =
      xcb_request_check(c, xcb_grab_key_checked(c, 1, root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::free(e);
  return e == nullptr;
}

TEST(HotKeysOnX11, AKeyHeldByAnotherClientIsRefusedAndOursIsLetGo) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  ui::set_hot_key_service({});
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_keycode_t f8 = keycode_of(other, 0xFFC5), f6 = keycode_of(other, 0xFFC3);
  ASSERT_NE(f8, 0);
  ASSERT_NE(f6, 0);
  ASSERT_TRUE(grab(other, f8));  // another program holds Ctrl+Shift+Alt+F8

  QWidget w;
  struct W : ui::Window {
    using ui::Window::Window;
  } win(&w);
  // MOD_NOREPEAT names no key to hold, so the other three decide whether this clashes with the
  // mask in grab; the two have to stay the same combination.
  constexpr unsigned kMods = ui::MOD_CONTROL | ui::MOD_SHIFT | ui::MOD_ALT | ui::MOD_NOREPEAT;
  EXPECT_FALSE(ui::RegisterHotKey(win.hwnd(), 0xC001, kMods, ui::VK_F8));
  ASSERT_TRUE(ui::RegisterHotKey(win.hwnd(), 0xC002, kMods, ui::VK_F6));
  EXPECT_FALSE(ui::RegisterHotKey(win.hwnd(), 0xC002, kMods, ui::VK_F6));  // once per id
  EXPECT_FALSE(grab(other, f6));                                           // ours now
  EXPECT_TRUE(ui::UnregisterHotKey(win.hwnd(), 0xC002));
  // The ungrab and this request travel on separate connections, so this succeeds only if the
  // server has handled the ungrab first.
  EXPECT_TRUE(grab(other, f6));  // let go
  xcb_disconnect(other);
}

}  // namespace
#endif
