// Special toolbar buttons (combo boxes and menu buttons in place of command buttons), the atom
// table and hot-key registration.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <string>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/resource.h"

namespace {

// Both handlers of Target append here and SetUp empties it, so a case can compare the whole list,
// order included.
std::vector<std::pair<std::uint32_t, std::uint32_t>> g_commands;  // id, notification code

class Target : public ui::CommandTarget {
 public:
  void OnZoom() { g_commands.emplace_back(30980, 0); }
  void OnZoomSelected() { g_commands.emplace_back(30980, ui::CBN_SELENDOK); }
  void OnUpdateCircle(ui::CommandState& s) { s.Enable(false); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
// Id 30980 stands here twice: OnZoom answers the plain command and OnZoomSelected the CBN_SELENDOK
// notification, and the second number they record tells which entry was routed.
const ui::CommandTable Target::kTable(&ui::CommandTarget::kCommands,
                                      {ui::on_command(30980, &Target::OnZoom),
                                       ui::on_notify(30980, ui::CBN_SELENDOK, &Target::OnZoomSelected),
                                       ui::on_update(30927, &Target::OnUpdateCircle)});

class Toolbar : public ::testing::Test {
 protected:
  void SetUp() override {
    g_commands.clear();
    ui::CommandRouter::instance().set_route_provider([this] { return std::vector<ui::CommandTarget*>{&target}; });
    for (std::uint32_t id : {57601u, 30980u, 30927u})
      bar.addAction(ui::make_command_action(id, QString::number(id), &bar));
  }
  // The router outlives each case and the provider holds this fixture's address, so it has to be
  // taken out before the target goes.
  void TearDown() override { ui::CommandRouter::instance().set_route_provider({}); }
  Target target;
  QToolBar bar;
};

TEST_F(Toolbar, ComboInPlaceOfItsButtonRoutesEnterAndChosenItems) {
  QComboBox* c = ui::replace_with_combo(&bar, 30980, true, 90, "Zoom");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ui::find_toolbar_action(&bar, 30980), nullptr);  // the placeholder is gone
  EXPECT_EQ(ui::find_toolbar_combo(&bar, 30980), c);
  EXPECT_EQ(bar.actions().size(), 3);  // in the placeholder's place
  EXPECT_EQ(c->width(), 90);
  c->addItems({"50%", "100%"});
  // Return in the edit line must arrive as the plain command, code 0; the signal emitted by hand
  // below stands for picking item 1 and must arrive as CBN_SELENDOK.
  QTest::keyClick(c->lineEdit(), Qt::Key_Return);
  Q_EMIT c->activated(1);
  EXPECT_EQ(g_commands, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{30980, 0}, {30980, ui::CBN_SELENDOK}}));
  // No action with id 31075 was put on the bar, so there is no place to fill and the result is
  // null.
  EXPECT_EQ(ui::replace_with_combo(&bar, 31075, false, 80, "none"), nullptr);
}

TEST_F(Toolbar, ComboListShowsItsLongestItemWholeInANarrowBox) {
  QComboBox* c = ui::replace_with_combo(&bar, 30980, true, 80, "Zoom");
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 12; ++i) c->addItem(QString::number(10 * i) + "%");  // enough for a scroll bar
  c->addItem("Fit Window, a long item");
  bar.show();
  c->showPopup();
  QAbstractItemView* v = c->view();
  const int text = v->fontMetrics().horizontalAdvance("Fit Window, a long item");
  EXPECT_EQ(c->width(), 80);  // the box keeps the frame's width
  // The viewport is measured, not the view, because a scroll bar takes its room from the view and
  // would otherwise hide the end of the item.
  EXPECT_GT(v->viewport()->width(), text);
  c->hidePopup();
}

TEST_F(Toolbar, MenuButtonKeepsItsCommandForUpdateHandlers) {
  auto* menu = new QMenu;
  menu->addAction(ui::make_command_action(30928, "Center", menu));
  QAction* a = ui::replace_with_menu_button(&bar, 30927, menu, "Circle");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ui::command_id(a), 30927u);
  EXPECT_EQ(a->menu(), menu);
  EXPECT_EQ(a->text(), "Circle");
  EXPECT_EQ(ui::find_toolbar_action(&bar, 30927), a);
  // The answer comes from OnUpdateCircle through the route, so the button's command can still be
  // disabled after the swap.
  EXPECT_FALSE(ui::CommandRouter::instance().query(30927).enabled);
  EXPECT_FALSE(ui::open_menu_button_popup(&bar, 57601));  // a plain button has no menu
  // The refused menu has the bar as its parent, so it is freed with the bar.
  EXPECT_EQ(ui::replace_with_menu_button(&bar, 12345, new QMenu(&bar), "x"), nullptr);
}

// Two adds that differ in case give one atom with a count of 2; the deletes bring it to 1, then 0,
// and a third has nothing to remove and returns the atom itself, the sign of failure.
TEST(Atoms, CountedByNameIgnoringCase) {
  const std::uint16_t a = ui::GlobalAddAtom(u"{E844E543-5E7D-4063-8C8F-67D54EF7125F}");
  ASSERT_GE(a, 0xC000);
  EXPECT_EQ(ui::GlobalAddAtom(u"{e844e543-5e7d-4063-8c8f-67d54ef7125f}"), a);
  EXPECT_NE(ui::GlobalAddAtom(u"other"), a);
  EXPECT_EQ(ui::GlobalAddAtom(u""), 0);
  EXPECT_EQ(ui::GlobalDeleteAtom(a), 0);
  EXPECT_EQ(ui::GlobalFindAtom(u"{E844E543-5E7D-4063-8C8F-67D54EF7125F}"), a);  // one count left
  EXPECT_EQ(ui::GlobalDeleteAtom(a), 0);
  EXPECT_EQ(ui::GlobalFindAtom(u"{E844E543-5E7D-4063-8C8F-67D54EF7125F}"), 0);
  EXPECT_EQ(ui::GlobalDeleteAtom(a), a);  // names nothing now
}

TEST(HotKeys, OffscreenHasNoGrabAndDeadWindowsAreRefused) {
  ui::set_hot_key_service({});
  QWidget w;
  struct W : ui::Window {
    using ui::Window::Window;
  } win(&w);
  EXPECT_FALSE(ui::RegisterHotKey(win.hwnd(), 0xC001, ui::MOD_CONTROL | ui::MOD_ALT, ui::VK_F8));

  struct Accepting : ui::HotKeyService {
    bool register_key(ui::Hwnd, int, unsigned, unsigned) override { return true; }
    bool unregister_key(ui::Hwnd, int) override { return true; }
  };
  // This service accepts every key, so the refusal of handle 999999 below has to come from
  // RegisterHotKey's own look at the window.
  ui::set_hot_key_service(std::make_shared<Accepting>());
  EXPECT_TRUE(ui::RegisterHotKey(win.hwnd(), 0xC001, ui::MOD_CONTROL, ui::VK_F6));
  EXPECT_FALSE(ui::RegisterHotKey(static_cast<ui::Hwnd>(999999), 0xC001, ui::MOD_CONTROL, ui::VK_F6));
  ui::set_hot_key_service({});
}

}  // namespace
