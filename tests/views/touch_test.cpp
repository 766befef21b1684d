// Touch on an image view, with touch events synthesized through the window system: one finger pans,
// two pinch the zoom by the screen-height rule, small pinches add up, and the ratio stays clamped.
// The resting finger is sent as a move to the same place: the test library gives a stationary point
// no position.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointingDevice>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "image/dib.h"
#include "views/touch.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

TEST(Touch, StepAndPercentArithmetic) {
  struct Case {
    double change;
    int screen, step;
  };
  // Half the screen height is 100 points; below 5 % nothing; steps of ten, towards zero.
  for (const Case& c : {Case{400, 800, 100}, Case{39.9, 800, 0}, Case{40, 800, 10}, Case{-40, 800, -10},
                        Case{-39, 800, 0}, Case{79, 800, 10}, Case{100, 0, 0}})
    EXPECT_EQ(touch_zoom_step(c.change, c.screen), c.step) << c.change << " on " << c.screen;
  EXPECT_EQ(touch_zoom_percent(10, Ratio{1, 1}), 110);
  EXPECT_EQ(touch_zoom_percent(-10, Ratio{1, 3}), 23);  // 3333 / 100 = 33
  EXPECT_EQ(touch_zoom_percent(20, Ratio{3, 0}), 120);  // no denominator counts as 1/1
}

QPointingDevice* touch_screen() {
  static QPointingDevice* d = QTest::createTouchDevice();
  return d;
}

kimage::Dib grey(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) std::memset(v->row(y), 128, static_cast<std::size_t>(w) * 3);
  return d;
}

struct Window {
  std::unique_ptr<CVantorFrame> frame = std::make_unique<CVantorFrame>(kKindStill);
  CVantorView* view = frame->view();
  Window() {
    frame->resize(420, 420);
    frame->show();
    QApplication::processEvents();
    CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(grey(2000, 2000), o);
    view->SetZoom(1, 1);
    QApplication::processEvents();
  }
  QWidget* vp() const { return view->viewport(); }
};

TEST(Touch, OneFingerPansTheImageWithTheFinger) {
  Window w;
  w.view->ScrollToDevice(QPoint(500, 500));
  QTest::touchEvent(w.vp(), touch_screen()).press(0, QPoint(100, 100));
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(70, 60));
  EXPECT_EQ(w.view->scroll_position(), QPoint(530, 540));  // the image went left and up
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(90, 60));
  EXPECT_EQ(w.view->scroll_position(), QPoint(510, 540));
  QTest::touchEvent(w.vp(), touch_screen()).release(0, QPoint(90, 60));
  // Never past the start.
  w.view->ScrollToDevice(QPoint(100, 200));
  QTest::touchEvent(w.vp(), touch_screen()).press(1, QPoint(10, 10));
  QTest::touchEvent(w.vp(), touch_screen()).move(1, QPoint(300, 150));
  QTest::touchEvent(w.vp(), touch_screen()).release(1, QPoint(300, 150));
  EXPECT_EQ(w.view->scroll_position(), QPoint(0, 60));
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 1}));
}

TEST(Touch, TwoFingersPinchTheZoomByTheScreenHeight) {
  Window w;
  const int H = QGuiApplication::primaryScreen()->geometry().height();
  const int quarter = H / 4;  // a quarter screen apart more: 50 points
  QTest::touchEvent(w.vp(), touch_screen()).press(0, QPoint(100, 100)).press(1, QPoint(100, 110));
  const QPoint scroll = w.view->scroll_position();
  // Less than 5 % of the screen height does nothing, also as the pan of either finger.
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(100, 100)).move(1, QPoint(100, 110 + H / 25));
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 1}));
  EXPECT_EQ(w.view->scroll_position(), scroll);
  // The small moves add up to the step.
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(100, 100)).move(1, QPoint(100, 110 + quarter));
  EXPECT_EQ(w.view->zoom(), (Ratio{150, 100}));
  // Back together: from 150 % down by the same 50 points.
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(100, 100)).move(1, QPoint(100, 110));
  EXPECT_EQ(w.view->zoom(), (Ratio{100, 100}));
  QTest::touchEvent(w.vp(), touch_screen()).release(0, QPoint(100, 100)).release(1, QPoint(100, 110));

  // A wide pinch stops at the largest ratio; a pinch to below 1 % does nothing.
  w.view->SetZoom(15, 1);
  QTest::touchEvent(w.vp(), touch_screen()).press(0, QPoint(10, 10)).press(1, QPoint(10, 20));
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(10, 10)).move(1, QPoint(10, 20 + H));
  QTest::touchEvent(w.vp(), touch_screen()).release(0, QPoint(10, 10)).release(1, QPoint(10, 20 + H));
  EXPECT_EQ(w.view->zoom(), (Ratio{16, 1}));
  w.view->SetZoom(1, 20);
  QTest::touchEvent(w.vp(), touch_screen()).press(0, QPoint(10, 10)).press(1, QPoint(10, 10 + H / 2));
  QTest::touchEvent(w.vp(), touch_screen()).move(0, QPoint(10, 10)).move(1, QPoint(10, 10));
  QTest::touchEvent(w.vp(), touch_screen()).release(0, QPoint(10, 10)).release(1, QPoint(10, 10));
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 20}));
}

TEST(Touch, AViewWithoutAnImageIgnoresTheGestures) {
  CVantorFrame frame(kKindStill);
  frame.resize(300, 300);
  frame.show();
  QApplication::processEvents();
  QWidget* vp = frame.view()->viewport();
  QTest::touchEvent(vp, touch_screen()).press(0, QPoint(10, 10)).press(1, QPoint(10, 20));
  QTest::touchEvent(vp, touch_screen()).move(0, QPoint(10, 10)).move(1, QPoint(10, 250));
  QTest::touchEvent(vp, touch_screen()).release(0, QPoint(10, 10)).release(1, QPoint(10, 250));
  EXPECT_EQ(frame.view()->zoom(), (Ratio{1, 1}));
}

}  // namespace
}  // namespace kviews
