// Access keys in the built menus: only enabled items answer to them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/resource.h"

namespace {

// Builds a real pop-up menu from a small entry table, sends it key presses and checks which item
// is selected or run. The fixture routes commands to one target, whose command handler records
// each id here and whose update handler turns two ids off. A test therefore reads the outcome from
// this log, from the menu's active action, or from whether the menu is still visible. The log
// outlives a single test, so it is cleared before each menu is built.
std::vector<std::uint32_t> g_ran;

// kProfile must stay the lowest id and kInner the highest, as the command table uses them as the
// ends of its range.
constexpr std::uint32_t kProfile = 30916, kLaplacian = 31401, kLevels = 31402, kLighten = 31403, kLog = 31404,
                        kOff = 31405, kInner = 31406;

class Target : public ui::CommandTarget {
 public:
  void Ran(std::uint32_t id) { g_ran.push_back(id); }
  void OnUpdateOff(ui::CommandState& s) { s.Enable(false); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
// The range 30916 to 31406 takes in the disabled ids as well, so they differ from the others only
// by their update handler.
const ui::CommandTable Target::kTable(&ui::CommandTarget::kCommands,
                                      {ui::on_command_range(kProfile, kInner, &Target::Ran),
                                       ui::on_update(kLaplacian, &Target::OnUpdateOff),
                                       ui::on_update(kOff, &Target::OnUpdateOff)});

// One pop-up: L is Profile's alone once Laplacian is off; E is shared by two enabled items; O only
// by a disabled one; S opens a pop-up.
constexpr ui::MenuEntry kMenu[] = {
    {0, 0, u"&Process"},
    {1, kLaplacian, u"&Laplacian Sharpen"},
    {1, kProfile, u"Profi&le..."},
    {1, 0, nullptr},
    {1, kLevels, u"L&evels"},
    {1, kLighten, u"Light&en"},
    {1, kOff, u"Sm&ooth"},
    {1, 0, u"&Sub"},
    {2, kOff, u"&Off"},
    {2, kInner, u"&Inner"},
    {1, kLog, u"Lo&g"},
};

class MenuAccessKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ran.clear();
    // The route holds a pointer into this fixture, so TearDown has to replace the provider before
    // the fixture goes away.
    ui::CommandRouter::instance().set_route_provider([this] { return std::vector<ui::CommandTarget*>{&target}; });
    menu = ui::build_popup(kMenu, 0, nullptr);
    // popup() returns at once, where exec() would block before a test could send its keys.
    menu->popup({10, 10});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  }
  void TearDown() override {
    delete menu;
    ui::CommandRouter::instance().set_route_provider({});
  }
  std::uint32_t selected() const { return ui::command_id(menu->activeAction()); }
  Target target;
  QMenu* menu = nullptr;
};

TEST_F(MenuAccessKeys, KeySharedWithADisabledItemChoosesTheEnabledOne) {
  QTest::keyClick(menu, Qt::Key_L);
  EXPECT_EQ(g_ran, std::vector<std::uint32_t>{kProfile});
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(MenuAccessKeys, KeySharedByEnabledItemsMovesTheSelectionInTurn) {
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(menu, Qt::Key_E);
    seen.push_back(selected());
  }
  // The third press wraps round from Lighten to Levels.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kLevels, kLighten, kLevels}));
  EXPECT_TRUE(g_ran.empty());
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(MenuAccessKeys, KeyOfOnlyDisabledItemsDoesNothingAndAKeyOfOneRunsIt) {
  // Puts the selection on Levels, so that a move caused by O would show.
  QTest::keyClick(menu, Qt::Key_E);
  QTest::keyClick(menu, Qt::Key_O);
  EXPECT_EQ(selected(), kLevels);  // the disabled Smooth is not selected
  EXPECT_TRUE(g_ran.empty());
  QTest::keyClick(menu, Qt::Key_G, Qt::AltModifier);
  EXPECT_EQ(g_ran, std::vector<std::uint32_t>{kLog});
}

TEST_F(MenuAccessKeys, KeyOfAPopupOpensItOnItsFirstEnabledItem) {
  QTest::keyClick(menu, Qt::Key_S);
  QMenu* sub = menu->activeAction() ? menu->activeAction()->menu() : nullptr;
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->isVisible());
  EXPECT_EQ(ui::command_id(sub->activeAction()), kInner);
  QTest::keyClick(sub, Qt::Key_I);
  EXPECT_EQ(g_ran, std::vector<std::uint32_t>{kInner});
}

}  // namespace
