// Helpers the option pages and the calibration dialogs share: translated texts, sizes at 96 dpi,
// the panes' refresh after a unit change, and the label-colour button.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/wintypes.h"

namespace kmeasure {

QString Tr(const char16_t* key);
QString Tr(std::u16string_view key);
// A size given at 96 dots per inch on the primary screen.
int Dpi96(int size);
int ScreenDpiY();

// After a page changed units, decimals or the angle unit: unless a layer blob is being read, the
// measurement list redraws its rows, a visible property pane refreshes its values (or rebuilds
// them when `rebuildProperties`) and the host callback gets the event.
void NotifyMeasureOptionChanged(int event, bool redrawList, bool rebuildProperties = false);

// Puts a tool window at the upper right corner of a view's area, where it covers the least of the
// image the user works on.
void PlaceBesideImage(QWidget* tool, const QWidget* viewport);

// Text of a number as "%g" prints it.
QString FormatG(double v);
// A whole trimmed text read as a floating-point number (C locale); none for anything else.
bool ParseDouble(const QString& text, double* out);

inline QColor ToQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
inline COLORREF FromQColor(const QColor& c) {
  return COLORREF(c.red()) | (COLORREF(c.green()) << 8) | (COLORREF(c.blue()) << 16);
}

// A colour button with an automatic choice: its colour is -1 while "automatic" is chosen. A click
// offers the automatic colour and the colour chooser.
class CColorButton : public QPushButton {
 public:
  CColorButton(COLORREF automatic, QWidget* parent = nullptr);
  // -1: automatic.
  void SetColor(std::int64_t c);
  std::int64_t GetColor() const { return color_; }
  COLORREF GetAutomaticColor() const { return automatic_; }
  // The stored form: the chosen colour, or the automatic one.
  COLORREF EffectiveColor() const { return color_ < 0 ? automatic_ : COLORREF(color_); }
  std::function<void()> changed;

 private:
  void Choose();
  void Paint();
  COLORREF automatic_;
  std::int64_t color_ = -1;
};

}  // namespace kmeasure
