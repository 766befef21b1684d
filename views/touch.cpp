#include "views/touch.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTouchEvent>
#include <cmath>

namespace kviews {

int touch_zoom_step(double distance_change, int screen_height) {
  if (screen_height <= 0) return 0;
  return static_cast<int>(std::trunc(std::trunc(distance_change * 200.0 / screen_height / 10.0) * 10));
}

int touch_zoom_percent(int step, Ratio current) {
  const double r = current.den == 0 ? 1.0 : static_cast<double>(current.num) / current.den;
  return step + static_cast<int>(std::trunc(r * 10000)) / 100;
}

namespace {
int screen_height() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

double finger_distance(const QTouchEvent& e) {
  const QPointF d = e.points()[0].position() - e.points()[1].position();
  return std::hypot(d.x(), d.y());
}

// The fingers still on the glass.
int fingers_down(const QTouchEvent& e) {
  int n = 0;
  for (const QEventPoint& p : e.points())
    if (p.state() != QEventPoint::Released) ++n;
  return n;
}

QPointF first_finger_down(const QTouchEvent& e) {
  for (const QEventPoint& p : e.points())
    if (p.state() != QEventPoint::Released) return p.position();
  return {};
}
}  // namespace

void TouchGestures::Begin(Mode m, const QTouchEvent& e) {
  mode_ = m;
  if (m == Mode::pan) pan_last_ = first_finger_down(e);
  if (m == Mode::zoom) zoom_from_ = finger_distance(e);
}

bool TouchGestures::Handle(QTouchEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      mode_ = Mode::none;
      e->accept();
      return true;
    default: return false;
  }
  e->accept();
  const int down = fingers_down(*e);
  // A second finger turns the pan into a pinch and a lifted one back; each starts afresh, so the
  // image does not jump.
  const Mode wanted = down >= 2 && e->points().size() >= 2 ? Mode::zoom : down == 1 ? Mode::pan : Mode::none;
  if (wanted != mode_) {
    Begin(wanted, *e);
    return true;
  }
  if (mode_ == Mode::pan) {
    const QPointF now = first_finger_down(*e);
    const int dx = static_cast<int>(now.x() - pan_last_.x()), dy = static_cast<int>(now.y() - pan_last_.y());
    if (dx == 0 && dy == 0) return true;
    // Whole pixels only: the rest waits for the next move.
    pan_last_ += QPointF(dx, dy);
    if (target_.scroll_by) target_.scroll_by(dx, dy);
  } else if (mode_ == Mode::zoom) {
    const double distance = finger_distance(*e);
    const int step = touch_zoom_step(distance - zoom_from_, screen_height());
    // Small changes add up until they make a step.
    if (step == 0) return true;
    zoom_from_ = distance;
    const int percent = touch_zoom_percent(step, target_.ratio ? target_.ratio() : Ratio{});
    if (percent > 0 && target_.zoom_to) target_.zoom_to(percent);
  }
  return true;
}

}  // namespace kviews
