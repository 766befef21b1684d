#include "app/shell/message_filter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>

#include "kit/identity.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

bool is_input(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove: return true;
    default: return false;
  }
}

bool is_press(QEvent::Type t) { return t == QEvent::MouseButtonPress || t == QEvent::NonClientAreaMouseButtonPress; }

// Across window borders too: a combo box's drop-down list is a window of its own.
bool within(const QWidget* w, const QWidget* root) {
  for (; w; w = w->parentWidget())
    if (w == root) return true;
  return false;
}

}  // namespace

bool MessageFilter::eventFilter(QObject* o, QEvent* e) {
  auto* target = qobject_cast<QWidget*>(o);
  const QEvent::Type t = e->type();
  if (!target || !is_input(t)) return false;  // painting is never held
  // The space bar's state, which the engineering dialogs' accelerators ask for.
  if ((t == QEvent::KeyPress || t == QEvent::KeyRelease) && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space &&
      !static_cast<QKeyEvent*>(e)->isAutoRepeat())
    space_down = t == QEvent::KeyPress;

  // A double click on a tab group's strip, anywhere on it, closes that group's selected child
  // (the press before it made it the active child).
  if (t == QEvent::MouseButtonDblClick && mdi_areas && qobject_cast<QTabBar*>(target))
    for (QMdiArea* mdi : mdi_areas())
      if (target->parentWidget() == mdi) {
        if (QMdiSubWindow* sub = mdi->currentSubWindow())
          if (ui::Window* w = ui::window_of(sub->widget())) ui::PostMessage(w->hwnd(), ui::WM_CLOSE);
        break;
      }

  // While an object is being drawn, input to other windows is held (microscope edition).
  const ui::Hwnd drawing = drawing_window ? drawing_window() : ui::Hwnd::null;
  if (!IsAstronomyEdition && drawing != ui::Hwnd::null) {
    ui::Window* dw = ui::from_handle(drawing);
    QWidget* dwidget = dw ? dw->widget() : nullptr;
    if (dwidget && target == dwidget && t == QEvent::ShortcutOverride) {
      e->accept();  // the key goes to the drawing window, not to an accelerator
      return true;
    }
    QWidget* zoom = zoom_combo ? zoom_combo() : nullptr;
    if (dwidget && !within(target, dwidget) && !(zoom && within(target, zoom))) {
      if (is_press(t)) ui::MessageBeep();
      return true;
    }
  }

  // Any key or button press dismisses the splash window; a press on the splash itself ends there.
  if (splash && (t == QEvent::KeyPress || is_press(t))) {
    const bool on_splash = within(target, splash);
    splash->deleteLater();
    splash->hide();
    splash = nullptr;
    if (on_splash) return true;
  }
  return false;
}

}  // namespace kapp
