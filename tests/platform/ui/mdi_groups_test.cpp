// The tab groups of the frame's client area: what their tabs show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>

#include "platform/ui/mdi_groups.h"

namespace {

QString shown(QTabBar* tabs, int i) {
  tabs->repaint();  // the tab's text is settled as the bar paints
  return tabs->tabText(i);
}

TEST(MdiGroupsTabs, TitlesWithAmpersandsShowWhole) {
  ui::MdiGroups groups;
  groups.resize(600, 400);
  groups.show();
  auto* a = new QWidget;
  a->setWindowTitle("A&B.png");
  auto* b = new QWidget;
  b->setWindowTitle("plain.tif");
  groups.add(a)->show();
  groups.add(b)->show();
  QApplication::processEvents();
  auto* tabs = groups.current_area()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(shown(tabs, 0), "A&&B.png");  // "&&" draws one "&", not a mnemonic
  EXPECT_EQ(shown(tabs, 0), "A&&B.png");  // and is not doubled again
  EXPECT_EQ(shown(tabs, 1), "plain.tif");
  // A new title (a rename, a save under another name) is shown whole too.
  a->parentWidget()->setWindowTitle("C&D & E.png");
  QApplication::processEvents();
  EXPECT_EQ(shown(tabs, 0), "C&&D && E.png");
}

}  // namespace
