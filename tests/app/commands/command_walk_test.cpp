// Every command where a user can reach it: the real start-up with every subsystem installed, an
// image window and a live window open, then a walk over the places (menus of both editions, their
// drop-downs, toolbar, context and status-pane menus, accelerators) and over the command tables of
// the frame, the application and the windows on the command route.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../shell/fixture.h"
#include "analysis/install.h"
#include "app/main/program.h"
#include "app/prefs/preferences_sheet.h"
#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "camera_panel/camera_pane.h"
#include "capture/capture_install.h"
#include "composition/ui/composition_install.h"
#include "database/window/db_install.h"
#include "image/dib.h"
#include "kit/frame_ids.h"
#include "kit/identity.h"
#include "kit/prefs_ids.h"
#include "kit/translation.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "measure_ui/options/install.h"
#include "measure_ui/panes/export_commands.h"
#include "measure_ui/panes/measure_ui.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"
#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "platform/ui/translation.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "views/browser/install.h"
#include "views/grids.h"
#include "views/live/live_commands.h"
#include "views/live/live_window.h"
#include "views/open_save/install.h"
#include "views/rulers.h"
#include "views/thumbnails/thumbnail_strip.h"
#include "views/undo/history_pane.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"
#include "views/view_reports.h"
#include "views/view_transfer.h"

namespace {

// Commands with a handler and no place, each with why it has none.
const std::map<std::uint32_t, const char*> kWithoutPlace = {
    {57602, "the image window's own close, which its close button and the tab menu's Close reach as a close message"},
    {140, "the capture status pane's own command, which a double click on that pane sends"},
};

// Items that share their access key with an earlier item of their menu, each with why.
const std::map<std::u16string, const char*> kSharedAccessKey = {
    {u"Two Circle&s",
     "the Measure menu has 22 items whose texts hold 21 letters between them; S moves between Select and Two "
     "Circles"},
};

// The access key of a menu text: the letter after a single "&", lower case; 0 without one.
char16_t access_key(std::u16string_view text) {
  text = text.substr(0, text.find(u'\t'));
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    const char16_t c = text[i + 1];
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
  }
  return 0;
}

struct Range {
  std::uint32_t first, last;
  std::string where;
};

// A target's table with everything added to it (the table is the target's own business).
struct TableOf : ui::CommandTarget {
  static const ui::CommandTable& of(const ui::CommandTarget& t) { return (t.*(&TableOf::commands))(); }
};

// The command handlers of a table: every id that runs something, as the entries' ranges.
void add_handlers(const ui::CommandTarget& target, const std::string& where, std::vector<Range>& out) {
  const ui::CommandTable& table = TableOf::of(target);
  for (std::uint32_t id = 1; id < 0x10000; ++id)
    if (const ui::CommandTable::Entry* e = table.find_command(id, 0)) {
      out.push_back({e->first, e->last, where});
      id = std::max(id, e->last);
    }
}

kcam::CCameraPane* camera_pane_of(kapp::CMainFrame& frame) {
  QDockWidget* dock = frame.pane(kapp::kCameraPaneId);
  if (!dock) return nullptr;
  auto* pane = dynamic_cast<kcam::CCameraPane*>(dock->widget());
  return pane ? pane : dock->widget()->findChild<kcam::CCameraPane*>();
}

class CommandWalk : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  ui::MessageBoxSink old;
  void SetUp() override {
    dir = ktest::isolate(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ktest::use_english_texts();
    kapp::shell_state() = {};
    old = ui::set_message_box_sink([](const ui::MessageBoxRequest&) { return ui::IDCANCEL_ANSWER; });
  }
  void TearDown() override { ui::set_message_box_sink(std::move(old)); }
};

TEST_F(CommandWalk, EveryPlacedCommandHasAHandlerAndEveryHandlerAPlace) {
  kapp::StartOptions options;
  options.branding_file = dir / "kestrane.exml";
  ktest::sign(dir, R"(<kestrane version="2" pellind="1"/>)", options.branding_file);
  // The program's own start-up, with every subsystem.
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options));
  kapp::CMainFrame* frame = app.main_frame();
  ASSERT_NE(frame, nullptr);

  // The windows on the command route: an image window and a live window.
  kviews::CVantorView* view = kviews::OpenImageInNewWindow(kimage::Dib::create(64, 48, 24));
  ASSERT_NE(view, nullptr);
  auto live = std::make_unique<kviews::CVideoFrame>(1);
  std::vector<Range> handlers;
  add_handlers(*frame, "main frame", handlers);
  add_handlers(app, "application", handlers);
  add_handlers(*view, "image view", handlers);
  if (ui::CommandTarget* f = frame->active_child()) add_handlers(*f, "image frame", handlers);
  add_handlers(*live, "video frame", handlers);
  add_handlers(*live->view(), "live view", handlers);
  auto playback = std::make_unique<kviews::CVideoFrame>(2);
  add_handlers(*playback, "playback frame", handlers);
  for (ui::CommandTarget* t : frame->extra_command_targets) add_handlers(*t, "frame's other targets", handlers);
  auto handled = [&](std::uint32_t id) {
    for (const Range& r : handlers)
      if (id >= r.first && id <= r.last) return true;
    return false;
  };

  // The places of both editions.
  std::map<std::uint32_t, std::string> placed;
  std::set<std::uint32_t> menu_buttons;
  for (int resource : {128, 129}) {
    const kapp::CMainFrame::CommandPlaces p = kapp::CMainFrame::command_places(resource);
    for (std::span<const ui::MenuEntry> menu : p.menus)
      for (const ui::MenuEntry& e : menu)
        if (e.id) placed.emplace(e.id, QString::fromUtf16(e.text ? e.text : u"").toStdString());
    for (const ui::ToolbarEntry& e : p.toolbar)
      if (e.id) placed.emplace(e.id, "toolbar button");
    for (std::uint32_t id : p.accelerators) placed.emplace(id, "accelerator");
    for (std::uint32_t id : p.filled) placed.emplace(id, "filled into a menu");
    menu_buttons.insert(p.menu_buttons.begin(), p.menu_buttons.end());
  }
  // The rulers' context menu with its preset pop-up, the views' zoom keys and the playback toolbar.
  for (const kviews::RulerMenuItem& i : kviews::kRulerMenuItems) placed.emplace(i.id, "ruler menu");
  placed.emplace(kviews::gridcmd::kFirstPreset, "ruler menu's presets");
  for (std::uint32_t id : kviews::cmd::kZoomKeyCommands) placed.emplace(id, "view's key");
  for (QAction* a : playback->playback_toolbar()->actions())
    if (const std::uint32_t id = a->property("commandId").toUInt()) placed.emplace(id, "playback toolbar");
  // The camera pane's context menu: its Settings... is the application's command (folding and
  // unfolding are the pane's own).
  kcam::CCameraPane* pane = camera_pane_of(*frame);
  ASSERT_NE(pane, nullptr);
  for (QAction* a : pane->context_menu()->actions())
    if (a->data().toUInt() == kapp::kCmdCameraPanePreferences) placed.emplace(a->data().toUInt(), "camera pane's menu");

  // Every place runs something; a menu button opens its drop-down instead.
  for (const auto& [id, text] : placed) {
    if (menu_buttons.count(id)) continue;
    EXPECT_TRUE(handled(id)) << id << " \"" << text << "\" has no handler";
  }

  // Every handler has a place: a single command its own, a range of commands (filled into a menu
  // while it opens) one of its ids.
  for (const Range& r : handlers) {
    bool any = false;
    for (std::uint32_t id = r.first; id <= r.last && !any; ++id) any = placed.count(id) || kWithoutPlace.count(id);
    EXPECT_TRUE(any) << r.first << (r.last != r.first ? "-" + std::to_string(r.last) : std::string()) << " of the "
                     << r.where << " has no place";
  }
  // An exception that has found a place is no exception any more.
  for (const auto& [id, why] : kWithoutPlace) EXPECT_FALSE(placed.count(id)) << id << " is placed now: " << why;
  playback.reset();
  live.reset();
  // Shut down as the program does: the frame goes, then the application's exit.
  auto gone = app.take_main_frame();
  gone.reset();
  app.ExitInstance();
}

// The camera pane's Settings... is the application's command: the Preferences open on the
// miscellaneous page with the capture format of the pane's capture group (RAW: 1).
TEST_F(CommandWalk, ThePanesSettingsOpenThePreferencesWithTheCaptureFormat) {
  // RAW kept by the last run, in the profile the program starts with.
  const kapp::AppIdentity id = kapp::make_identity({}, false);
  kbase::SettingsStore::instance().set_root(id.CompanyWord + u"\\" + id.ProductName, id.ProductName);
  kbase::SettingsStore::instance().WriteProfileInt(u"CameraPreview", u"eCapture", 1);
  kapp::StartOptions options;
  options.branding_file = dir / "kestrane.exml";
  ktest::sign(dir, R"(<kestrane version="2" pellind="1"/>)", options.branding_file);
  kapp::CVantorApp app;
  ASSERT_TRUE(kapp::start_program(app, options));
  kcam::CCameraPane* pane = camera_pane_of(*app.main_frame());
  ASSERT_NE(pane, nullptr);
  std::vector<std::pair<int, int>> opened;  // page, capture format
  auto old_runner = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    if (auto* s = dynamic_cast<kapp::CPreferencesSheet*>(&d)) opened.emplace_back(s->GetActiveIndex(), s->capture_format_flag);
  });
  for (QAction* a : pane->context_menu()->actions())
    if (a->data().toUInt() == kapp::kCmdCameraPanePreferences) a->trigger();
  ui::Dialog::set_modal_runner(std::move(old_runner));
  EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{7, 1}}));
  auto gone = app.take_main_frame();
  gone.reset();
  app.ExitInstance();
}

// One key opens one item: no two items of one open menu (the menu bar's titles alike) share an
// access key, read from the menus as they are built and shown, in both editions.
// The texts the live commands' update handlers give their items while the menu is open.
std::vector<QString> shown_texts(const QAction* a, bool astronomy) {
  std::vector<QString> texts{a->text()};
  const std::uint32_t id = ui::command_id(a);
  if (!id) return texts;
  for (int state = 0; state < 8; ++state) {
    kviews::VideoCommandInput in;
    in.exists = true;
    in.astronomy = astronomy;
    in.auto_capture = in.recording = (state & 1) != 0;
    in.broadcasting = (state & 2) != 0;
    in.batch = (state & 4) != 0;
    if (const char16_t* key = kviews::video_command_state(id, in).text_key)
      texts.push_back(QString::fromUtf16(tavrin_string(key)));
  }
  return texts;
}

// Every item of one menu by its shown texts, then each pop-up's own items.
void expect_own_keys(const QList<QAction*>& actions, const std::string& where, bool astronomy) {
  std::map<char16_t, QString> taken;
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    std::set<char16_t> keys;  // an item's own texts may share their key
    for (const QString& text : shown_texts(a, astronomy)) {
      const char16_t key = access_key(text.toStdU16String());
      if (!key || !keys.insert(key).second) continue;
      auto [it, fresh] = taken.emplace(key, text);
      EXPECT_TRUE(fresh || kSharedAccessKey.count(text.toStdU16String()))
          << where << ": \"" << text.toStdString() << "\" takes the key of \"" << it->second.toStdString() << "\"";
    }
    if (QMenu* sub = a->menu()) expect_own_keys(sub->actions(), where + " > " + a->text().toStdString(), astronomy);
  }
}

TEST(MenuAccessKeys, NoTwoItemsOfOneMenuShareAKey) {
  const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  ASSERT_EQ(tavrin_init(std::u16string(d.begin(), d.end()).c_str(), u"en"), 1);
  kapp::install_translation();
  for (int resource : {128, 129}) {
    const bool astronomy = resource == 129;
    const std::vector<std::span<const ui::MenuEntry>> menus = kapp::CMainFrame::command_places(resource).menus;
    QMenuBar bar;
    ui::build_menu_bar(&bar, menus.front());
    ui::translate_menu(&bar);
    expect_own_keys(bar.actions(), std::to_string(resource), astronomy);
    for (std::size_t i = 1; i < menus.size(); ++i) {
      std::unique_ptr<QMenu> popup(ui::build_popup(menus[i], 0, nullptr));
      ASSERT_NE(popup, nullptr);
      ui::translate_menu(popup.get());
      expect_own_keys(popup->actions(), std::to_string(resource) + " " + popup->title().toStdString(), astronomy);
    }
  }
  // Mosaic is an Image command of the microscope edition.
  const std::span<const ui::MenuEntry> bar = kapp::CMainFrame::command_places(128).menus.front();
  bool in_image = false, under_image = false;
  for (const ui::MenuEntry& e : bar) {
    if (e.level == 0) in_image = e.text && std::u16string_view(e.text) == u"&Image";
    under_image = under_image || (in_image && e.id == 30920);
  }
  EXPECT_TRUE(under_image);
  EXPECT_EQ(access_key(u"Segmentation && &Count"), u'c');
  EXPECT_EQ(access_key(u"R&&D\tCtrl+&X"), 0);
}

// A pop-up with a text key shows the English text in English, and in another language the key's
// text unless the language translates the English text itself.
TEST(MenuTexts, PopUpsWithAKeyFollowTheLanguage) {
  const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  ASSERT_EQ(tavrin_init(std::u16string(d.begin(), d.end()).c_str(), u"en"), 1);
  const std::span<const ui::MenuEntry> menu = kapp::CMainFrame::command_places(128).menus.front();
  int keyed = 0;
  for (const ui::MenuEntry& e : menu)
    if (e.key) {
      ++keyed;
      EXPECT_EQ(std::u16string(tavrin_string(e.key)), std::u16string(e.text)) << kbase::u16_to_utf8(e.key);
    }
  EXPECT_GE(keyed, 12);  // the Measure menu's pop-ups

  ui::TranslationHook hook;
  hook.text = [](std::u16string_view key) { return key == u"ids_menucircle" ? u"K&reis" : std::u16string(); };
  hook.menu_text = [](std::uint32_t, std::u16string_view english) {
    return english == u"E&xtras" ? u"E&xtras (de)" : std::u16string();
  };
  ui::set_translation_hook(std::move(hook));
  QMenuBar bar;
  ui::build_menu_bar(&bar, menu);
  std::map<QString, QString> popups;  // English text -> shown text
  std::function<void(QMenu*)> walk = [&](QMenu* m) {
    for (QAction* a : m->actions())
      if (QMenu* sub = a->menu()) {
        popups[a->property("ui_english").toString()] = a->text();
        walk(sub);
      }
  };
  for (QAction* a : bar.actions())
    if (a->menu()) {
      ui::translate_menu(a->menu());
      walk(a->menu());
    }
  ui::set_translation_hook({});
  EXPECT_EQ(popups[QStringLiteral("C&ircle")], QStringLiteral("K&reis"));
  EXPECT_EQ(popups[QStringLiteral("E&xtras")], QStringLiteral("E&xtras (de)"));
  EXPECT_EQ(popups[QStringLiteral("A&nnulus")], QStringLiteral("A&nnulus"));  // no text in either: English
}

}  // namespace
