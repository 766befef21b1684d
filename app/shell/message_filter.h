// The application's look at every input event before it is delivered: a double click on the MDI
// tab strip closes the active child, input to other windows is held while a measurement object is
// being drawn, and any key or button press dismisses the splash window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/ui/window.h"

class QMdiArea;

namespace kapp {

class MessageFilter : public QObject {
 public:
  // Installed on the application; the frame's parts are asked when an event comes (they may change).
  std::function<std::vector<QMdiArea*>()> mdi_areas;  // the tab groups
  std::function<QWidget*()> zoom_combo;
  std::function<ui::Hwnd()> drawing_window;  // the view a tool is drawing in (microscope edition)
  QPointer<QWidget> splash;
  bool space_down = false;  // the space bar is held

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
};

}  // namespace kapp
