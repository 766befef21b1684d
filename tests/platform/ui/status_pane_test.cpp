// Status-bar panes of fixed width widen to fit their texts and keep their layout width otherwise (a bar
// too narrow for them all takes the room their texts do not need first).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QStatusBar>

#include "platform/ui/frame.h"

namespace ui {
namespace {

TEST(StatusPanes, AFixedPaneWidensForALongTextAndNeverNarrowsBelowItsLayout) {
  FrameWindow f;
  f.resize(900, 300);
  ASSERT_TRUE(f.set_status_panes({{140, 200, true, {}}, {31260, 24, false, {}}, {147, 120, false, {}}}));
  QLabel* narrow = f.status_pane(31260);
  QLabel* stretching = f.status_pane(140);
  ASSERT_TRUE(narrow && stretching);

  const QString temperature = QStringLiteral("-12.5 degrees Celsius");
  f.set_status_pane_text(31260, temperature);
  EXPECT_GE(narrow->maximumWidth(), narrow->fontMetrics().horizontalAdvance(temperature));
  EXPECT_EQ(narrow->sizeHint().width(), narrow->maximumWidth());  // drawn at its new width, only wider
  const int widened = narrow->maximumWidth();
  f.set_status_pane_text(31260, QStringLiteral("1"));
  EXPECT_EQ(narrow->maximumWidth(), widened);  // a shorter text does not make it jump back

  // A pane whose text fits keeps its width; the stretching pane is left to the status bar.
  f.set_status_pane_text(147, QStringLiteral("9 x 9"));
  EXPECT_EQ(f.status_pane(147)->maximumWidth(), 120);
  f.set_status_pane_text(140, QString(300, QLatin1Char('x')));
  EXPECT_EQ(stretching->sizeHint().width(), 200);
  EXPECT_EQ(stretching->minimumSizeHint().width(), 200);  // its text up to its layout width

  // A narrow bar takes the room the texts do not need before it cuts the stretching pane's text:
  // the source name stays whole beside an empty pane of fixed width.
  ASSERT_TRUE(f.set_status_panes({{140, 400, true, {}}, {31263, 400, false, {}}, {173, 100, false, {}}}));
  const QString name = QStringLiteral("Record: Time=00:00:25; Frame=163; File=2.7M; Free=64.7G");
  f.set_status_pane_text(140, name);
  f.set_status_pane_text(173, QStringLiteral("9.9"));
  f.show();
  f.resize(600, 300);
  f.statusBar()->layout()->activate();
  EXPECT_GE(f.status_pane(140)->contentsRect().width(), f.status_pane(140)->fontMetrics().horizontalAdvance(name));
  EXPECT_LT(f.status_pane(31263)->width(), 400);

  // A new layout starts from its own widths again.
  ASSERT_TRUE(f.set_status_panes({{31260, 24, false, {}}}));
  EXPECT_EQ(f.status_pane(31260)->maximumWidth(), 24);
}

}  // namespace
}  // namespace ui
