// The visual styles: eleven looks (0..10, "UIStyle" of section Settings) as Qt palettes plus a
// small style sheet, switched live. Windows that draw their own surfaces ask the helpers below on
// every paint, and themed dialogs (themed_dialog.h) are told when the style changes.
#pragma once

#include <QColor>
#include <functional>

class QWidget;

namespace kapp {

// Styles that have a name of their own in the code.
inline constexpr int kUiStyleWindows = 0;
inline constexpr int kUiStyleLunaBlue = 3;
inline constexpr int kUiStyleObsidianBlack = 4;  // the dark style
inline constexpr int kUiStyleSilver = 6;

// Installs a style (clamped) on the application at once: palette, style sheet, then every
// listener. Needs a QApplication.
void ApplyUiStyle(int style);
int current_applied_ui_style();
// The style is one of the Office-like family (Luna Blue, Obsidian Black, Aqua, Silver), whose
// colours the program's own windows take.
bool is_office_style();
bool is_dark_style();

// The background and text of the program's own surfaces (camera dialogs, pane captions).
QColor theme_background_color();
QColor theme_text_color();
// In the dark style: black and the text colour; otherwise invalid colours (no colour).
QColor dark_style_back_color();
QColor dark_style_text_color();
// Colours of the pane's group captions: normal and under the mouse.
QColor theme_caption_color(bool hot);

// Called after every style change, on the user-interface thread. The returned id removes it.
int add_theme_listener(std::function<void()> listener);
void remove_theme_listener(int id);

// Enables or disables like QWidget::setEnabled; in the dark style repaints it at once.
bool themed_enable_window(QWidget* w, bool enable);

}  // namespace kapp
