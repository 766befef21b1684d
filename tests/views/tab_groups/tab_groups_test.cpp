// The image windows in tab groups of the main frame: groups made and closed through the tab menu's
// commands, windows moved between them, the one active child across the groups and the window list;
// on the offscreen platform, and once under a real X server with a right click on a tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>

#include "app/shell/main_frame.h"
#include "image/dib.h"
#include "kit/frame_commands.h"
#include "kit/shell_state.h"
#include "kit/translation.h"
#include "measure/shapes/tools.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "tests/support/qt_app.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

class NoHotKeys : public ui::HotKeyService {
 public:
  bool register_key(ui::Hwnd, int, unsigned, unsigned) override { return false; }
  bool unregister_key(ui::Hwnd, int) override { return false; }
};

kimage::Dib solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = v->row(y) + 3 * x;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return d;
}

bool wait_for(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ui::pump_messages();
  }
  return true;
}

class TabGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString d = dir.path();
    setenv("KESTRANE_CONFIG_DIR", (d + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (d + "/data").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", d.toUtf8().constData(), 1);
    kbase::Registry::reset_instance();
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
    kapp::shell_state() = {};
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    ui::set_hot_key_service(std::make_shared<NoHotKeys>());
    // A new picture asks to be saved when it closes: no.
    ui::set_message_box_sink([](const ui::MessageBoxRequest&) { return ui::IDNO; });
    frame = std::make_unique<kapp::CMainFrame>();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->resize(1100, 800);
    frame->show();
    install_image_windows();
    groups = frame->mdi_groups();
    QObject::connect(groups, &ui::MdiGroups::child_activated, groups,
                     [this](QMdiSubWindow* s) { reported.push_back(s ? s->widget() : nullptr); });
  }
  void TearDown() override {
    frame.reset();
    ui::set_message_box_sink({});
    ui::set_hot_key_service({});
    corvane_fini();
  }

  CVantorFrame* open(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    CVantorView* v = OpenImageInNewWindow(solid(320, 240, r, g, b));
    return v ? v->frame() : nullptr;
  }
  static QMdiSubWindow* sub_of(QWidget* child) { return qobject_cast<QMdiSubWindow*>(child->parentWidget()); }
  int group_of(QWidget* child) const { return groups->group_of(sub_of(child)); }
  // The tab-group commands the tab menu offers for the active child, and their enabled states.
  std::vector<std::uint32_t> offered() {
    std::vector<std::uint32_t> ids;
    std::unique_ptr<QMenu> m(frame->TabContextMenu());
    if (!m) return ids;
    for (QAction* a : m->actions())
      if (const std::uint32_t id = ui::command_id(a);
          id >= kapp::cmd::kNewHorizontalTabGroup && id <= kapp::cmd::kMoveToPreviousTabGroup) {
        ids.push_back(id);
        EXPECT_TRUE(a->isEnabled()) << id;
      }
    return ids;
  }
  bool enabled(std::uint32_t id) { return ui::CommandRouter::instance().query(id).enabled; }
  void run(std::uint32_t id) { ui::CommandRouter::instance().execute(id); }

  QTemporaryDir dir;
  std::unique_ptr<kapp::CMainFrame> frame;
  ui::MdiGroups* groups = nullptr;
  std::vector<QWidget*> reported;
};

using ui::MdiGroups;
namespace cmd = kapp::cmd;

TEST_F(TabGroups, OneGroupOffersNewGroupsOnlyWithTwoWindows) {
  EXPECT_EQ(groups->group_count(), 1);
  CVantorFrame* a = open(255, 0, 0);
  ASSERT_NE(a, nullptr);
  // One window: it cannot leave its group, and there is no other group to go to.
  EXPECT_TRUE(offered().empty());
  for (std::uint32_t id = cmd::kNewHorizontalTabGroup; id <= cmd::kMoveToPreviousTabGroup; ++id)
    EXPECT_FALSE(enabled(id)) << id;
  run(cmd::kNewVerticalTabGroup);
  EXPECT_EQ(groups->group_count(), 1);
  {
    // Without a tab group to offer, the menu ends with the video item, as before.
    std::unique_ptr<QMenu> m(frame->TabContextMenu());
    EXPECT_EQ(ui::command_id(m->actions().last()), cmd::kActivateVideoWindow);
  }
  open(0, 0, 255);
  EXPECT_EQ(offered(), (std::vector<std::uint32_t>{cmd::kNewHorizontalTabGroup, cmd::kNewVerticalTabGroup}));
  EXPECT_TRUE(enabled(cmd::kNewHorizontalTabGroup));
  EXPECT_FALSE(enabled(cmd::kMoveToNextTabGroup));
}

TEST_F(TabGroups, NewGroupsMoveTheActiveWindowAndKeepOneDirection) {
  CVantorFrame* a = open(255, 0, 0);
  CVantorFrame* b = open(0, 255, 0);
  CVantorFrame* c = open(0, 0, 255);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(frame->active_child(), c);
  reported.clear();
  run(cmd::kNewVerticalTabGroup);
  ASSERT_EQ(groups->group_count(), 2);
  EXPECT_EQ(groups->arrangement(), MdiGroups::Arrangement::vertical);
  // The groups stand side by side, the new one to the right, holding the window that was active.
  auto* splitter = qobject_cast<QSplitter*>(groups->areas()[0]->parentWidget());
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  EXPECT_EQ(group_of(a), 0);
  EXPECT_EQ(group_of(b), 0);
  EXPECT_EQ(group_of(c), 1);
  EXPECT_EQ(frame->active_child(), c);
  EXPECT_TRUE(wait_for([&] { return groups->areas()[1]->width() > 300; }));
  EXPECT_NEAR(groups->areas()[0]->width(), groups->areas()[1]->width(), 20);
  // Each group shows its selected tab, so its view paints: c on the right, one of a and b on the left.
  EXPECT_TRUE(frame->is_view_active_tab(c->view()));
  EXPECT_NE(frame->is_view_active_tab(a->view()), frame->is_view_active_tab(b->view()));
  // The selected tab of each group fills it (the area lets it fall when its active one leaves).
  for (QMdiArea* area : groups->areas()) {
    ASSERT_NE(area->currentSubWindow(), nullptr);
    EXPECT_TRUE(area->currentSubWindow()->isMaximized());
  }
  // c is alone in its group: no new group from it; back to the previous group only.
  EXPECT_EQ(offered(), (std::vector<std::uint32_t>{cmd::kMoveToPreviousTabGroup}));

  // The first group is now active: it may split again side by side, but not stacked.
  frame->activate_child(sub_of(a));
  EXPECT_EQ(frame->active_child(), a);
  EXPECT_EQ(reported.back(), a);
  EXPECT_EQ(offered(), (std::vector<std::uint32_t>{cmd::kNewVerticalTabGroup, cmd::kMoveToNextTabGroup}));
  run(cmd::kNewHorizontalTabGroup);
  EXPECT_EQ(groups->group_count(), 2);
  run(cmd::kNewVerticalTabGroup);
  ASSERT_EQ(groups->group_count(), 3);
  // The new group follows the one it came from: a, then c's group after it.
  EXPECT_EQ(group_of(b), 0);
  EXPECT_EQ(group_of(a), 1);
  EXPECT_EQ(group_of(c), 2);
  EXPECT_EQ(frame->active_child(), a);
  EXPECT_EQ(offered(), (std::vector<std::uint32_t>{cmd::kMoveToNextTabGroup, cmd::kMoveToPreviousTabGroup}));
  // Every window stays in the window list, group by group.
  EXPECT_EQ(frame->children_in_order(), (std::vector<ui::ChildFrame*>{b, a, c}));
}

TEST_F(TabGroups, MovingTheLastWindowAwayClosesItsGroup) {
  CVantorFrame* a = open(255, 0, 0);
  CVantorFrame* b = open(0, 255, 0);
  CVantorFrame* c = open(0, 0, 255);
  ASSERT_TRUE(a && b && c);
  run(cmd::kNewHorizontalTabGroup);
  ASSERT_EQ(groups->group_count(), 2);
  EXPECT_EQ(qobject_cast<QSplitter*>(groups->areas()[0]->parentWidget())->orientation(), Qt::Vertical);
  // b goes over to c's group: the first group keeps a.
  frame->activate_child(sub_of(b));
  run(cmd::kMoveToNextTabGroup);
  EXPECT_EQ(group_of(b), 1);
  EXPECT_EQ(frame->active_child(), b);
  EXPECT_EQ(groups->areas()[1]->subWindowList().size(), 2);
  // c goes back; then b, the last of the second group: the group goes and the first holds all.
  frame->activate_child(sub_of(c));
  run(cmd::kMoveToPreviousTabGroup);
  EXPECT_EQ(groups->group_count(), 2);
  EXPECT_EQ(frame->active_child(), c);
  frame->activate_child(sub_of(b));
  reported.clear();
  run(cmd::kMoveToPreviousTabGroup);
  EXPECT_EQ(groups->group_count(), 1);
  EXPECT_EQ(groups->arrangement(), MdiGroups::Arrangement::none);
  EXPECT_EQ(frame->active_child(), b);
  EXPECT_EQ(reported, std::vector<QWidget*>{});  // b stayed the active child throughout
  EXPECT_EQ(frame->children_in_order(), (std::vector<ui::ChildFrame*>{a, c, b}));
  // One group again: either direction may be chosen anew.
  EXPECT_EQ(offered(), (std::vector<std::uint32_t>{cmd::kNewHorizontalTabGroup, cmd::kNewVerticalTabGroup}));
  run(cmd::kNewVerticalTabGroup);
  EXPECT_EQ(groups->arrangement(), MdiGroups::Arrangement::vertical);
}

TEST_F(TabGroups, ClosingTheLastWindowOfAGroupHandsTheActivationToTheNeighbour) {
  CVantorFrame* a = open(255, 0, 0);
  CVantorFrame* b = open(0, 255, 0);
  ASSERT_TRUE(a && b);
  run(cmd::kNewVerticalTabGroup);
  ASSERT_EQ(group_of(b), 1);
  run(cmd::kTabClose);
  ASSERT_TRUE(wait_for([&] { return groups->group_count() == 1 && frame->children_in_order().size() == 1; }));
  EXPECT_EQ(frame->active_child(), a);
  EXPECT_EQ(reported.back(), a);
  // The views' commands reach the window that is left.
  ASSERT_FALSE(frame->command_route().empty());
  EXPECT_EQ(frame->command_route().front(), a->view());
  // The last window of all: no active child, the one group stays.
  run(cmd::kTabClose);
  ASSERT_TRUE(wait_for([&] { return frame->children_in_order().empty(); }));
  EXPECT_EQ(frame->active_child(), nullptr);
  EXPECT_EQ(reported.back(), nullptr);
  EXPECT_EQ(groups->group_count(), 1);
  // A new window goes into it.
  CVantorFrame* c = open(0, 0, 255);
  EXPECT_EQ(group_of(c), 0);
  EXPECT_EQ(frame->active_child(), c);
}

TEST_F(TabGroups, NewWindowsOpenInTheActiveGroupAndTabClicksActivateAcrossGroups) {
  CVantorFrame* a = open(255, 0, 0);
  CVantorFrame* b = open(0, 255, 0);
  ASSERT_TRUE(a && b);
  run(cmd::kNewVerticalTabGroup);
  CVantorFrame* c = open(0, 0, 255);
  EXPECT_EQ(group_of(c), 1);
  EXPECT_EQ(frame->active_child(), c);
  // A press on the selected tab of the other group (which selects nothing new) activates it.
  QTabBar* left = groups->areas()[0]->findChild<QTabBar*>();
  ASSERT_NE(left, nullptr);
  ASSERT_EQ(left->count(), 1);
  const QPoint at = left->tabRect(0).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, left->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(left, &press);
  EXPECT_EQ(frame->active_child(), a);
  EXPECT_EQ(reported.back(), a);
  // The window list's Activate reaches a window of the other group.
  frame->activate_child(sub_of(b));
  EXPECT_EQ(frame->active_child(), b);
  EXPECT_EQ(groups->current_area(), groups->areas()[1]);
}

// Under a real X server: two pictures, a right click on the active tab and "New Vertical Tab
// Group" from its menu put them side by side on the screen.
// The toolbar's buttons of a group of tools (the ones with a drop-down arrow): a click on the button
// itself starts the first draw mode of its menu, and the button then shows pressed; the arrow still
// opens the menu.
using MainToolbar = TabGroups;
TEST_F(MainToolbar, ToolGroupButtonsStartTheFirstDrawModeOfTheirMenu) {
  CVantorFrame* w = open(90, 90, 90);
  ASSERT_NE(w, nullptr);
  frame->run_idle_pass();
  struct Case {
    std::uint32_t button;
    int draw_mode;
  };
  for (const Case& c : {Case{30854, 6}, Case{30856, 7}, Case{30927, 13}, Case{30947, 22}, Case{30849, 3}}) {
    SCOPED_TRACE(c.button);
    QAction* a = ui::find_toolbar_action(frame->main_toolbar(), c.button);
    ASSERT_NE(a, nullptr);
    auto* b = qobject_cast<QToolButton*>(frame->main_toolbar()->widgetForAction(a));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->isEnabled());
    // A menu that opens instead is closed again, so the case goes on to say what the click did.
    QTimer::singleShot(200, [] {
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    const QPointF at(3, b->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(b, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(b, &release);
    QApplication::processEvents();
    EXPECT_EQ(kmeasure::CurrentDrawMode(), c.draw_mode);
    frame->run_idle_pass();
    EXPECT_TRUE(a->isChecked());
    run(kviews::cmd::kTrack);  // the next button starts from no drawing tool
  }
}

TEST_F(TabGroups, X11TwoGroupsSideBySideOnScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "runs under a virtual X server";
  frame->setGeometry(0, 0, 1100, 760);
  CVantorFrame* red = open(255, 0, 0);
  CVantorFrame* blue = open(0, 0, 255);
  ASSERT_TRUE(red && blue);
  ASSERT_TRUE(wait_for([&] { return frame->isVisible() && blue->view()->isVisible(); }));
  QTabBar* tabs = groups->areas()[0]->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(wait_for([&] { return tabs->isVisible() && tabs->count() == 2; }));
  const QPoint at = tabs->mapToGlobal(tabs->tabRect(1).center());
  auto xdotool = [](const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; };
  ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
  ASSERT_TRUE(xdotool({"click", "3"}));
  QMenu* menu = nullptr;
  ASSERT_TRUE(wait_for([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
  // Its item clicked as a person does (its letter V is also Activate Video Window's).
  QAction* item = nullptr;
  for (QAction* a : menu->actions())
    if (ui::command_id(a) == kapp::cmd::kNewVerticalTabGroup) item = a;
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(wait_for([&] { return menu->isVisible() && !menu->actionGeometry(item).isEmpty(); }));
  const QPoint on = menu->mapToGlobal(menu->actionGeometry(item).center());
  ASSERT_TRUE(xdotool({"mousemove", QString::number(on.x()), QString::number(on.y())}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(wait_for([&] { return groups->group_count() == 2; }));
  QMdiArea* left = groups->areas()[0];
  QMdiArea* right = groups->areas()[1];
  ASSERT_TRUE(wait_for([&] { return right->isVisible() && right->width() > 300; }));
  EXPECT_EQ(left->mapToGlobal(QPoint()).y(), right->mapToGlobal(QPoint()).y());
  EXPECT_LT(left->mapToGlobal(QPoint()).x() + left->width(), right->mapToGlobal(QPoint()).x() + 10);

  // What is on the screen: red in the left group, blue in the right one.
  auto count = [](const QImage& shot, QRect r, QRgb colour) {
    int n = 0;
    r = r.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
      for (int x = r.left(); x <= r.right(); x += 2) {
        const QRgb p = shot.pixel(x, y);
        n += std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
             std::abs(qBlue(p) - qBlue(colour)) < 40;
      }
    return n;
  };
  const QRect lr(left->mapToGlobal(QPoint()), left->size());
  const QRect rr(right->mapToGlobal(QPoint()), right->size());
  QImage shot;
  const bool seen = wait_for([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return count(shot, lr, qRgb(255, 0, 0)) > 2000 && count(shot, rr, qRgb(0, 0, 255)) > 2000 &&
           count(shot, lr, qRgb(0, 0, 255)) == 0 && count(shot, rr, qRgb(255, 0, 0)) == 0;
  });
  QDir().mkpath(QStringLiteral(K_BINARY_DIR "/test-config"));
  shot.save(QStringLiteral(K_BINARY_DIR "/test-config/tab_groups_side_by_side.png"));
  EXPECT_TRUE(seen) << "see " K_BINARY_DIR "/test-config/tab_groups_side_by_side.png";
  EXPECT_EQ(frame->active_child(), blue);
}

}  // namespace
}  // namespace kviews
