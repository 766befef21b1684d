/*
 * Gives a dialog and the plain controls inside it the current style's colours, and renews them
 * while it lives. The constructor colours the dialog and registers a listener, which ApplyUiStyle
 * calls once the application palette is replaced. Each call rebuilds the dialog's palette and
 * passes every descendant widget to subclass_themed_control, which picks a treatment by widget
 * type. fit_control_to_text stands apart and sizes a button to its caption.
 */
#include "kit/themed_dialog.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>

#include "kit/themed_controls.h"
#include "kit/themes.h"

namespace kapp {

CVisualManagerDialog::CVisualManagerDialog(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  // No child exists yet at this point, so a control added later must be passed to
  // subclass_themed_control or it waits for the next style change.
  ApplyTheme(false);
  listener_ = add_theme_listener([this] { ApplyTheme(true); });
}

// The listener holds a bare this; left registered, it would be called on a destroyed dialog.
CVisualManagerDialog::~CVisualManagerDialog() { remove_theme_listener(listener_); }

void CVisualManagerDialog::ApplyTheme(bool refresh) {
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Window, theme_background_color());
  // Only the Active and Inactive groups are set, so disabled labels keep the application's
  // disabled colour.
  p.setColor(QPalette::Active, QPalette::WindowText, theme_text_color());
  p.setColor(QPalette::Inactive, QPalette::WindowText, theme_text_color());
  setPalette(p);
  // Comes after setPalette because check boxes, group boxes and spin boxes copy their parent's
  // palette.
  for (QWidget* w : findChildren<QWidget*>()) subclass_themed_control(w, refresh);
  update();
}

void CVisualManagerDialog::hideEvent(QHideEvent* e) {
  // A folded group never keeps the keyboard focus.
  if (QWidget* f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f))) f->clearFocus();
  QWidget::hideEvent(e);
}

void subclass_themed_control(QWidget* w, bool refresh) {
  if (!w) return;
  if (auto* s = qobject_cast<QSlider*>(w)) {
    if (refresh) {
      const bool on = s->isEnabled();
      s->setEnabled(!on);
      s->setEnabled(on);
    }
    return;
  }
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QPalette p = b->palette();
    if (is_office_style()) {
      p.setColor(QPalette::Button, theme_background_color());
      p.setColor(QPalette::Active, QPalette::ButtonText, theme_text_color());
      p.setColor(QPalette::Inactive, QPalette::ButtonText, theme_text_color());
    } else {
      // Replacing the whole palette drops the face and text colours set under an earlier
      // Office-like style.
      p = QApplication::palette();
    }
    b->setPalette(p);
    b->update();
    return;
  }
  // These draw themselves in the dark style; one that has a style of its own keeps its painting.
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QGroupBox*>(w) ||
      qobject_cast<QAbstractSpinBox*>(w)) {
    if (!adopt_themed_style(w)) return;
    // A control with a style of its own under the application's style sheet no longer inherits
    // its dialog's colours by itself: it is handed them.
    if (w->parentWidget()) w->setPalette(w->parentWidget()->palette());
    w->update();
  }
}

void fit_control_to_text(QAbstractButton* button) {
  if (!button) return;
  QStyleOptionButton opt;
  opt.initFrom(button);
  const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
  const int glyph = button->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                                                 &opt, button) +
                    button->style()->pixelMetric(
                        radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, &opt, button);
  // The cut to 127 characters comes first, so ampersands count towards it though they add no
  // width.
  const int text = button->fontMetrics().horizontalAdvance(button->text().left(127).remove(u'&'));
  // Four pixels of slack at 96 dpi; at 144 dpi it is 144 * 4 / 96 = 6.
  const int extra = button->logicalDpiX() * 4 / 96;
  button->resize(glyph + text + extra, button->height());
  button->setMinimumWidth(glyph + text + extra);
}

}  // namespace kapp
