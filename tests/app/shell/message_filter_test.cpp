/*
 * Sends synthetic mouse and key events through Qt while an application-wide filter is installed,
 * and reads from counters which of them arrived. The filter learns about its surroundings through
 * members the tests set: callbacks for the zoom combo, the drawing window and the MDI areas, and a
 * pointer to the splash. The fixture installs it on qApp before a test and takes it off
 * afterwards, and a beep sink records its audible refusals.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QTabBar>

#include "app/shell/main_frame.h"
#include "app/shell/message_filter.h"
#include "kit/identity.h"
#include "kit/shell_state.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"

namespace {

// Counts the input it gets.
class Probe : public QWidget, public ui::Window {
 public:
  explicit Probe(QWidget* parent = nullptr) : QWidget(parent), ui::Window(this) {}
  int presses = 0, keys = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};

void press(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &e);
}
void key(QWidget* w) {
  QKeyEvent e(QEvent::KeyPress, Qt::Key_A, {}, "a");
  QApplication::sendEvent(w, &e);
}

class Filter : public ::testing::Test {
 protected:
  // The globals and the beep sink outlive a test, so they are put in a known state before the
  // filter can see an event.
  void SetUp() override {
    kapp::shell_state() = {};
    kapp::IsAstronomyEdition = false;
    ui::set_beep_sink([this] { ++beeps; });
    qApp->installEventFilter(&filter);
  }
  void TearDown() override {
    qApp->removeEventFilter(&filter);
    ui::set_beep_sink({});
  }
  kapp::MessageFilter filter;
  int beeps = 0;
};

TEST_F(Filter, DrawingHoldsOtherWindowsInputButNotTheZoomCombo) {
  Probe drawing, other;
  auto* inside = new Probe(&drawing);
  QComboBox zoom;
  zoom.setEditable(true);
  filter.zoom_combo = [&]() -> QWidget* { return &zoom; };
  // Captured by reference below: assigning Hwnd::null later ends the drawing without replacing the
  // callback.
  ui::Hwnd drawing_now = drawing.hwnd();
  filter.drawing_window = [&] { return drawing_now; };

  press(&other);
  key(&other);
  EXPECT_EQ(other.presses + other.keys, 0);
  EXPECT_EQ(beeps, 1);  // a held press beeps, a held key does not
  press(inside);
  key(&drawing);
  EXPECT_EQ(inside->presses, 1);
  EXPECT_EQ(drawing.keys, 1);
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_5, {}, "5");
  // The key goes to the combo's inner line edit, so the exemption has to cover the combo's
  // children too.
  QApplication::sendEvent(zoom.lineEdit(), &typed);
  EXPECT_EQ(zoom.lineEdit()->text(), "5");

  // The astronomy edition, and no drawing, hold nothing.
  kapp::IsAstronomyEdition = true;
  press(&other);
  kapp::IsAstronomyEdition = false;
  drawing_now = ui::Hwnd::null;
  press(&other);
  EXPECT_EQ(other.presses, 2);
  EXPECT_EQ(beeps, 1);
}

TEST_F(Filter, AnyPressDismissesTheSplashAndStillArrives) {
  auto* splash = new QWidget;
  splash->show();
  filter.splash = splash;
  Probe target;
  key(&target);
  EXPECT_EQ(target.keys, 1);
  EXPECT_TRUE(filter.splash.isNull());
  // No event loop runs here, so pending deleteLater calls have to be carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  auto* splash2 = new Probe;
  filter.splash = splash2;
  press(splash2);  // on the splash itself: consumed
  EXPECT_EQ(splash2->presses, 0);
  EXPECT_TRUE(filter.splash.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Filter, DoubleClickOnTheTabStripClosesTheActiveChild) {
  kapp::CMainFrame f;
  filter.mdi_areas = [&] { return f.mdi_groups()->areas(); };
  auto* a = new ui::ChildFrame;
  auto* b = new ui::ChildFrame;
  f.add_child(a);
  f.add_child(b);
  QTabBar* tabs = f.mdi_area()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  // Far right of the strip: past every tab.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(tabs->width() - 1, 1), QPointF(tabs->width() - 1, 1),
                  Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(tabs, &dbl);
  // Handle whatever the closing has posted before the children are counted.
  ui::pump_messages();
  const auto left = f.children_in_order();
  ASSERT_EQ(left.size(), 1u);
  // b was added last and so was the active child; its closing leaves a.
  EXPECT_EQ(left[0], a);
}

}  // namespace
