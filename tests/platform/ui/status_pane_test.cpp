// Status-bar panes of fixed width widen to fit their texts and keep their layout width otherwise (a bar
// too narrow for them all takes room from the stretching pane first).
#include <gtest/gtest.h>

#include <QLabel>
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
  EXPECT_EQ(stretching->minimumSizeHint().width(), 0);  // the first to give way

  // A new layout starts from its own widths again.
  ASSERT_TRUE(f.set_status_panes({{31260, 24, false, {}}}));
  EXPECT_EQ(f.status_pane(31260)->maximumWidth(), 24);
}

}  // namespace
}  // namespace ui
