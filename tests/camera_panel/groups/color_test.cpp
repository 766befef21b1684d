// The colour button, its palette and the host-driven palette bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QToolButton>
#include <vector>

#include "kit/color_button.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kapp {
namespace {

// Writes callbacks down as text in order of arrival, so one vector comparison checks both what was
// reported and in which order. QColor::name() gives lower-case #rrggbb.
struct Host : ColorBarHost {
  std::vector<std::string> told;
  void ColorChosen(QColor c) override { told.push_back("chosen " + c.name().toStdString()); }
  void BarDestroyed() override { told.push_back("destroyed"); }
  void ColorDialogShown(bool before) override { told.push_back(before ? "dialog open" : "dialog closed"); }
};

TEST(ColorButton, ThePaletteOpensClosesAndReportsTheChoice) {
  CColorButton b(Qt::black, 8);
  b.show();
  QColor got;
  b.changed = [&](QColor c) { got = c; };
  b.click();
  ASSERT_NE(b.popup(), nullptr);
  CMFCColorBarEx* bar = b.popup()->bar();
  EXPECT_EQ(bar->swatches().size(), default_palette().size());
  EXPECT_EQ(bar->automatic_button()->text(), QStringLiteral("Default"));
  EXPECT_EQ(bar->other_button()->text(), QStringLiteral("More Colors..."));
  // Swatches are addressed by palette position, so reordering the default palette breaks this
  // index.
  bar->swatches()[16]->click();  // red
  // Runs the events the click left queued before the result and popup() are read.
  QApplication::processEvents();
  EXPECT_EQ(got, QColor(Qt::red));
  EXPECT_EQ(b.color(), QColor(Qt::red));
  EXPECT_EQ(b.popup(), nullptr);
  // A second click on an open pop-up only closes it.
  b.click();
  ASSERT_NE(b.popup(), nullptr);
  b.click();
  QApplication::processEvents();
  EXPECT_EQ(b.popup(), nullptr);
}

TEST(ColorButton, AHostHearsEscapeTheDialogAndTheColourChosenThere) {
  Host host;
  // Deferred deletions normally wait for an event loop to regain control, which does not happen
  // inside a test body; sending them explicitly destroys the closed pop-up at once.
  auto settle = [] { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
  {
    // The pop-up goes away by itself once closed.
    QPointer<CMFCColorPopupMenuEx> popup =
        new CMFCColorPopupMenuEx(default_palette(), Qt::white, Qt::black, 8, nullptr);
    popup->bar()->set_host(&host);
    popup->show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(popup->bar(), &esc);
    settle();
    EXPECT_TRUE(popup.isNull());
  }
  EXPECT_EQ(host.told, (std::vector<std::string>{"destroyed"}));
  host.told.clear();
  // Replaces the colour dialog with a function that answers #123456 immediately, so nothing
  // blocks. The former runner is kept and put back below because the setting outlives this test.
  auto previous =
      set_color_dialog_runner([](QColor, QWidget*) { return std::optional<QColor>(QColor(0x12, 0x34, 0x56)); });
  {
    auto* popup = new CMFCColorPopupMenuEx(default_palette(), Qt::white, Qt::black, 8, nullptr);
    popup->bar()->set_host(&host);
    popup->show();
    popup->bar()->other_button()->click();
    settle();
  }
  set_color_dialog_runner(previous);
  // The choice is reported after the dialog has closed and before the bar is destroyed, so a host
  // still has a live bar when it receives the colour.
  EXPECT_EQ(host.told, (std::vector<std::string>{"dialog open", "dialog closed", "chosen #123456", "destroyed"}));
}

}  // namespace
}  // namespace kapp
