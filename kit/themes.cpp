/*
 * Keeps the number of the chosen style and turns its table row into an application palette, a
 * small style sheet and the answers to colour queries. ApplyUiStyle changes the number, updates
 * the application and then calls the registered listeners. The query functions read the same row,
 * so inside a listener they already answer for the new style. The number, the listener map and the
 * id counter are globals without a lock, so calls belong on the user-interface thread.
 */
#include "kit/themes.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <map>

#include "kit/identity.h"
#include "kit/themed_controls.h"

namespace kapp {
namespace {

// One style as data: the surfaces, their text, the controls, the selection and the captions.
struct StyleRow {
  // When set, palette_of and sheet_of skip the row's colours, while theme_caption_color still
  // reads its caption pair.
  bool system;  // the platform's own palette (the plain Windows look)
  bool office;  // the program's windows take the style's client colour and menu-bar text
  // The one dark row is an office row too, and apply_header_theme counts on that: it tests for
  // dark only after office.
  bool dark;
  // Written as 0xRRGGBB without alpha; QColor(QRgb) ignores the alpha byte and makes the colour
  // opaque.
  QRgb window, window_text, base, text, button, button_text, highlight, highlight_text;
  QRgb caption, caption_hot;  // task-pane group captions
};

// The position is the style number, so rows can't be reordered. A missing last row would still
// compile, zero-filled: every colour black and every flag false.
constexpr StyleRow kStyles[kUiStyleCount] = {
    // 0 Windows: the platform's own colours.
    {true, false, false, 0xF0F0F0, 0x000000, 0xFFFFFF, 0x000000, 0xF0F0F0, 0x000000, 0x0078D7, 0xFFFFFF, 0xDDE6F2,
     0xC9DDF5},
    // 1 Windows 7
    {false, false, false, 0xF0F0F0, 0x000000, 0xFFFFFF, 0x000000, 0xEAEAEA, 0x000000, 0x3399FF, 0xFFFFFF, 0xDCE6F4,
     0xC4D9F2},
    // 2 Visual Studio 2008
    {false, false, false, 0xEEEEF2, 0x1E1E1E, 0xFFFFFF, 0x1E1E1E, 0xE3E3EA, 0x1E1E1E, 0x3399FF, 0xFFFFFF, 0xD5DBE7,
     0xC3CCDD},
    // 3 Luna Blue
    {false, true, false, 0xC2D9F7, 0x15428B, 0xFFFFFF, 0x000000, 0xDCE8F8, 0x15428B, 0xFFD67A, 0x000000, 0xAFCBEF,
     0xFFE8A6},
    // 4 Obsidian Black: the dark style.
    {false, true, true, 0x535353, 0xFFFFFF, 0x3C3C3C, 0xFFFFFF, 0x4A4A4A, 0xFFFFFF, 0xE8A33D, 0x000000, 0x000000,
     0x101010},
    // 5 Aqua
    {false, true, false, 0xC4CDDB, 0x2B2B2B, 0xFFFFFF, 0x000000, 0xD9DFE8, 0x2B2B2B, 0xFFD67A, 0x000000, 0xB3BFD1,
     0xFFE8A6},
    // 6 Silver
    {false, true, false, 0xD0D4DD, 0x4C535C, 0xFFFFFF, 0x000000, 0xE2E5EB, 0x4C535C, 0xFFD67A, 0x000000, 0xBFC4CE,
     0xFFE8A6},
    // 7 Visual Studio 2005
    {false, false, false, 0xECE9D8, 0x000000, 0xFFFFFF, 0x000000, 0xE3DFCB, 0x000000, 0x316AC5, 0xFFFFFF, 0xD8D4C0,
     0xC1D2EE},
    // 8 Office 2003
    {false, false, false, 0xE3EFFF, 0x000000, 0xFFFFFF, 0x000000, 0xD6E5FA, 0x000000, 0xFFC56B, 0x000000, 0xC4DAFA,
     0xFFE6A0},
    // 9 Office XP
    {false, false, false, 0xF6F6F6, 0x000000, 0xFFFFFF, 0x000000, 0xEBEBEB, 0x000000, 0xB6BDD2, 0x000000, 0xDEDEDE,
     0xC1D2EE},
    // 10 Visual Studio 97
    {false, false, false, 0xD4D0C8, 0x000000, 0xFFFFFF, 0x000000, 0xD4D0C8, 0x000000, 0x0A246A, 0xFFFFFF, 0xC0BCB4,
     0xB0ACA4},
};

int g_style = kUiStyleWindows;
// Starts at 1, so the 0 that CVisualManagerDialog::listener_ begins with is not the id of a
// listener.
int g_next_listener = 1;
std::map<int, std::function<void()>>& listeners() {
  static std::map<int, std::function<void()>> m;
  return m;
}

const StyleRow& row() { return kStyles[g_style]; }

QPalette palette_of(const StyleRow& r) {
  if (r.system) return QApplication::style()->standardPalette();
  QPalette p;
  p.setColor(QPalette::Window, QColor(r.window));
  p.setColor(QPalette::WindowText, QColor(r.window_text));
  p.setColor(QPalette::Base, QColor(r.base));
  p.setColor(QPalette::AlternateBase, QColor(r.button));
  p.setColor(QPalette::Text, QColor(r.text));
  p.setColor(QPalette::Button, QColor(r.button));
  p.setColor(QPalette::ButtonText, QColor(r.button_text));
  p.setColor(QPalette::Highlight, QColor(r.highlight));
  p.setColor(QPalette::HighlightedText, QColor(r.highlight_text));
  p.setColor(QPalette::ToolTipBase, QColor(r.base));
  p.setColor(QPalette::ToolTipText, QColor(r.text));
  p.setColor(QPalette::PlaceholderText, QColor(r.dark ? 0xA0A0A0 : 0x808080));
  // Bevel shades are derived from the button colour by scaling its brightness. For the dark row's
  // 0x4A (74), lighter(150) gives 111 and darker(160) gives 46; a light face such as 0xEAEAEA
  // reaches white at 150.
  p.setColor(QPalette::Light, QColor(r.button).lighter(150));
  p.setColor(QPalette::Midlight, QColor(r.button).lighter(120));
  p.setColor(QPalette::Mid, QColor(r.button).darker(130));
  p.setColor(QPalette::Dark, QColor(r.button).darker(160));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // Disabled texts stay readable on dark surfaces.
  const QColor off = r.dark ? QColor(0x8C8C8C) : QColor(0x8A8A8A);
  // Must follow the calls above: setColor without a group writes all groups and would overwrite
  // the disabled colours.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, off);
  return p;
}

// Only what a palette cannot say: the dark style's docking captions, flat tool bars and the
// status-bar progress in a neutral grey. The plain Windows look keeps the platform's drawing.
QString sheet_of(const StyleRow& r) {
  if (r.system) return {};
  // name() yields the "#rrggbb" form a style sheet reads, so the dark row gives "background:
  // #4a4a4a".
  QString s = QStringLiteral("QToolBar { border: none; background: %1; }\n").arg(QColor(r.button).name());
  if (r.dark)
    s += QStringLiteral(
        "QDockWidget::title { background: #101010; color: #FFFFFF; padding: 3px; }\n"
        "QStatusBar QProgressBar::chunk { background: #787878; }\n"
        "QTabBar::tab:selected { color: #FFFFFF; }\n");
  return s;
}

}  // namespace

// The order matters. The style number comes first because row() depends on it, the proxy style
// goes in before a style sheet wraps the application's style, and the palette is set before the
// listeners run because they read it. Without a QApplication only the number is stored.
void ApplyUiStyle(int style) {
  g_style = clamp_ui_style(style);
  if (!qApp) return;
  const StyleRow& r = row();
  install_indicator_style();
  QApplication::setPalette(palette_of(r));
  qApp->setStyleSheet(sheet_of(r));
  // Copied first: a listener may remove itself.
  const auto copy = listeners();
  // Runs in order of id. A listener added during the round waits for the next change, and an empty
  // function is skipped because calling it would throw.
  for (const auto& [id, f] : copy)
    if (f) f();
}

int current_applied_ui_style() { return g_style; }
bool is_office_style() { return row().office; }
bool is_dark_style() { return row().dark; }

// Office-like styles answer from the table, others from the application palette's Base: style 4
// gives 0x535353, style 1 white. theme_text_color branches on the same flag, so background and
// text come from matching pairs.
QColor theme_background_color() {
  if (row().office) return QColor(row().window);
  return qApp ? QApplication::palette().color(QPalette::Base) : QColor(Qt::white);
}

QColor theme_text_color() {
  if (row().office) return QColor(row().window_text);
  return qApp ? QApplication::palette().color(QPalette::Text) : QColor(Qt::black);
}

// Black here, not the dark row's own window colour, 0x535353.
QColor dark_style_back_color() { return is_dark_style() ? QColor(Qt::black) : QColor(); }
QColor dark_style_text_color() { return is_dark_style() ? theme_text_color() : QColor(); }

QColor theme_caption_color(bool hot) { return QColor(hot ? row().caption_hot : row().caption); }

int add_theme_listener(std::function<void()> listener) {
  const int id = g_next_listener++;
  listeners()[id] = std::move(listener);
  return id;
}

// An unknown or already removed id erases nothing.
void remove_theme_listener(int id) { listeners().erase(id); }

bool themed_enable_window(QWidget* w, bool enable) {
  if (!w) return false;
  // Read before the switch, since it is the result. isEnabled also counts a disabled parent, so
  // this is the effective state and not just the widget's own setting.
  const bool was_disabled = !w->isEnabled();
  w->setEnabled(enable);
  if (is_dark_style()) w->update();
  return was_disabled;
}

}  // namespace kapp
