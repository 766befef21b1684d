// Touch on the image and live views: one finger pans, two fingers pinch the zoom. The tracker turns
// Qt's touch events into the two gestures; the views say how to scroll and zoom.
#pragma once

#include <QPointF>
#include <functional>

#include "views/geometry.h"

class QTouchEvent;

namespace kviews {

// The zoom change of a pinch whose finger distance grew by `distance_change` pixels on a screen
// `screen_height` pixels tall, in percentage points and in steps of ten: half the screen height is
// 100 points; less than 5 % of it is 0 (no change).
int touch_zoom_step(double distance_change, int screen_height);
// The percentage a pinch step leads to from the ratio shown now (a denominator of 0 counts as 1/1).
int touch_zoom_percent(int step, Ratio current);

class TouchGestures {
 public:
  struct Target {
    std::function<void(int dx, int dy)> scroll_by;  // the image follows the finger
    std::function<Ratio()> ratio;                   // the zoom shown now
    std::function<void(int percent)> zoom_to;
  };
  explicit TouchGestures(Target target) : target_(std::move(target)) {}

  // Handles a touch begin, update, end or cancel; false for other events.
  bool Handle(QTouchEvent* e);

 private:
  enum class Mode { none, pan, zoom };
  void Begin(Mode m, const QTouchEvent& e);
  Target target_;
  Mode mode_ = Mode::none;
  QPointF pan_last_;      // the finger at the last pan step
  double zoom_from_ = 0;  // the finger distance the next zoom step is measured from
};

}  // namespace kviews
