// The main frame's toolbar customisation, tab menu and full screen, the icons, the application's
// commands over all images, the splash file, the About box and the engineering dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>

#include "analysis/command_icons.h"
#include "app/shell/about_splash.h"
#include "app/shell/main_frame.h"
#include "database/window/command_icons.h"
#include "image/dib.h"
#include "kit/app_commands.h"
#include "kit/browse_hook.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_commands.h"
#include "kit/frame_ids.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/live_region_hooks.h"
#include "kit/messages.h"
#include "kit/recent_files.h"
#include "kit/saveable_view.h"
#include "kit/shell_dialogs.h"
#include "kit/startup_settings.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/fennick.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "processing/command_icons.h"
#include "tests/app/shell/fixture.h"
#include "views/grids.h"
#include "views/live/command_icons.h"

namespace {

// Expected texts come from the string table by key, so the tests compare with what the program
// would show and not with a copy of the wording.
QString tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// Gives each test a fresh shell and its own settings root, and answers message boxes without
// showing them. What the tests change in process-wide state is put back in TearDown, since the
// next test runs in the same process.
class ShellRest : public ::testing::Test {
 protected:
  void SetUp() override {
    ktest::fresh_shell();
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    // The sink reads `answer` at the moment a box is asked for, so a test can change the reply
    // between two commands. Each request is also kept in `boxes`, for checks on its number, icon
    // and text.
    old_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return answer;
    });
  }
  void TearDown() override {
    // The sink set above captures this fixture, so it must be replaced before the fixture is
    // destroyed. The modal runners set by some tests capture their locals, which is why the runner
    // is cleared as well.
    ui::set_message_box_sink(std::move(old_));
    ui::Dialog::set_modal_runner({});
    corvane_fini();
    kapp::IsAstronomyEdition = false;
    kapp::FactoryModeOff = true;
  }
  // Builds and loads a main frame for toolbar 128, or 129 for the astronomy edition. The edition
  // flag is set before the frame is constructed, so that construction and loading see the same
  // edition. A failed load is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::unique_ptr<kapp::CMainFrame> frame(int resource = 128) {
    kapp::IsAstronomyEdition = resource == 129;
    corvane_fini();
    auto f = std::make_unique<kapp::CMainFrame>();
    EXPECT_TRUE(f->LoadFrame(resource));
    return f;
  }
  // Looks for the registry key itself and not for its values, so it tells "nothing saved" from
  // "saved but equal to the default". A resource other than 128 is taken as 129.
  static bool saved_state_exists(int resource) {
    auto& store = kbase::SettingsStore::instance();
    return kbase::Registry::instance().key_exists(
        kbase::Hive::CurrentUser,
        store.profile_key() + u"\\Workspace\\MFCToolBar-" + (resource == 128 ? u"128" : u"129"));
  }
  std::vector<ui::MessageBoxRequest> boxes;
  int answer = ui::IDOK_ANSWER;
  ui::MessageBoxSink old_;
};

TEST_F(ShellRest, ToolbarCustomisationRoundTrip) {
  std::vector<int> changed;
  {
    // This frame lives only in the inner block. It is destroyed before the second one is made, so
    // the buttons found there can only come from the saved settings.
    auto f = frame();
    const std::vector<int> builtin = f->builtin_toolbar_state();
    ASSERT_EQ(f->toolbar_state(), builtin);
    // The customise button closes the list. That is why the insertions in this test use end() - 1:
    // the new command lands just before it.
    ASSERT_EQ(builtin.back(), kapp::CMainFrame::kCustomizeButtonEntry);
    // The unit combo box goes, Batch Save comes before the customise button.
    changed = builtin;
    changed.erase(std::find(changed.begin(), changed.end(), static_cast<int>(kapp::kUnitCombo)));
    changed.insert(changed.end() - 1, static_cast<int>(kapp::cmd::kBatchSave));
    f->apply_toolbar_state(changed);
    f->SaveToolbarState();
    corvane_fini();
  }
  // Loading applies the saved list: the unit combo box is absent, which toolbar_combo reports as
  // null, while the magnification combo box is still there.
  auto g = frame();
  EXPECT_EQ(g->toolbar_state(), changed);
  EXPECT_EQ(g->toolbar_combo(kapp::kUnitCombo), nullptr);
  EXPECT_NE(g->toolbar_combo(kapp::kMagnificationCombo), nullptr);
  QAction* added = ui::find_toolbar_action(g->main_toolbar(), kapp::cmd::kBatchSave);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->text(), "&Batch Save");  // a dropped command's button loses its dots
  EXPECT_FALSE(added->icon().isNull());

  // "Add or Remove Buttons": the unit combo box is listed unchecked and comes back at its place.
  g->RebuildAddRemoveMenu();
  QAction* unit = nullptr;
  for (QAction* a : g->add_remove_buttons_menu()->actions())
    if (a->text() == tr(u"ids_unit")) unit = a;
  ASSERT_NE(unit, nullptr);
  EXPECT_FALSE(unit->isChecked());
  // Checking the menu item is enough to bring the combo box back; no apply call follows.
  unit->setChecked(true);
  // The expected list is the built-in one plus Batch Save. It shows that the unit combo box
  // returns to its original position and not to the end, and that the button added earlier is
  // kept.
  std::vector<int> back = g->builtin_toolbar_state();
  back.insert(back.end() - 1, static_cast<int>(kapp::cmd::kBatchSave));
  EXPECT_EQ(g->toolbar_state(), back);
  EXPECT_NE(g->toolbar_combo(kapp::kUnitCombo), nullptr);

  // Reset asks first; Cancel keeps the buttons, OK restores them and forgets the saved state.
  answer = ui::IDCANCEL_ANSWER;
  ui::CommandRouter::instance().execute(kapp::cmd::kToolbarReset);
  EXPECT_EQ(g->toolbar_state(), back);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon(), ui::Icon::warning);
  answer = ui::IDOK_ANSWER;
  ui::CommandRouter::instance().execute(kapp::cmd::kToolbarReset);
  EXPECT_EQ(g->toolbar_state(), g->builtin_toolbar_state());
  // With the key gone, a later start has no customised list to load.
  EXPECT_FALSE(saved_state_exists(128));
}

TEST_F(ShellRest, SavedBuiltInButtonsAreDroppedAtLoading) {
  {
    auto f = frame();
    // Saving does write a key for an unchanged toolbar. It is the next LoadFrame that recognises
    // the list as the built-in one and deletes the key, so both halves are checked: the key exists
    // before the second frame and is gone after it.
    f->SaveToolbarState();  // exactly the built-in buttons and the customise button
    corvane_fini();
  }
  ASSERT_TRUE(saved_state_exists(128));
  auto g = frame();
  EXPECT_FALSE(saved_state_exists(128));
  EXPECT_EQ(g->toolbar_state(), g->builtin_toolbar_state());
}

TEST_F(ShellRest, DroppedButtonTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The cases fix the cleaning rules. The tab and the shortcut after it go, and so does each
  // "...", even inside the text: "x...y..." becomes "xy". A letter in brackets goes unless it
  // opens the text, and just the first one: "A (B) (C)" keeps "(C)" and both spaces around the
  // gap. A digit in brackets stays, as in "Zoom (1)".
  for (const Case& c :
       {Case{"&Preferences...\tCtrl+P", "&Preferences"}, Case{"Save (S)", "Save "}, Case{"(S)ave", "(S)ave"},
        Case{"A (B) (C)", "A  (C)"}, Case{"Zoom (1)", "Zoom (1)"}, Case{"x...y...", "xy"}})
    EXPECT_EQ(kapp::dropped_button_text(c.in), c.out) << c.in;
}

// The customisation dialog's two lists fill their places, and a command added there becomes a
// button without its dots.
TEST_F(ShellRest, CustomizeDialogListsAreLaidOutAndAddButtons) {
  auto f = frame();
  ui::CommandRouter::instance().execute(kapp::cmd::kCustomizeToolbar);
  ui::Dialog* d = f->customize_dialog();
  ASSERT_NE(d, nullptr);
  d->show();
  QApplication::processEvents();
  // The order matters: the first list found is used below as the list of commands to choose from.
  const QList<QListWidget*> lists = d->findChildren<QListWidget*>();
  ASSERT_EQ(lists.size(), 2);
  for (QListWidget* l : lists) {
    // An index of 0 or more means that the parent's layout manages the list. A list that was
    // merely created as a child would keep whatever geometry it had.
    EXPECT_GE(l->parentWidget()->layout()->indexOf(l), 0);
    EXPECT_GE(l->height(), l->minimumHeight());
    EXPECT_GT(l->minimumHeight(), 100);
  }
  QListWidget* commands = lists[0];
  QListWidgetItem* pick = nullptr;
  // Rows carry their command id in UserRole, so the row is found without depending on its text or
  // on the sort order.
  for (int i = 0; i < commands->count() && !pick; ++i)
    if (commands->item(i)->data(Qt::UserRole).toUInt() == kapp::cmd::kBatchSave) pick = commands->item(i);
  ASSERT_NE(pick, nullptr);
  commands->setCurrentItem(pick);
  // Notification from control 1010, which puts the selected command on the toolbar. The row must
  // be current before this is sent.
  ui::SendMessage(d->hwnd(), ui::WM_COMMAND, ui::make_wparam(1010, ui::BN_CLICKED), 0);
  QAction* added = ui::find_toolbar_action(f->main_toolbar(), kapp::cmd::kBatchSave);
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(added->text().contains(QStringLiteral("...")));
  d->close();
}

TEST_F(ShellRest, TabMenuFullScreenAndIcons) {
  // The subsystems installed at start-up bring the icons of their own commands.
  kproc::register_command_icons();
  kanalysis::register_command_icons();
  kviews::register_live_command_icons();
  kdb::register_command_icons();
  kviews::register_grid_command_icons();
  auto f = frame();
  f->show();
  EXPECT_EQ(f->TabContextMenu(), nullptr);  // no child
  auto* child = new ui::ChildFrame;
  f->add_child(child);
  // The caller owns the menu that TabContextMenu returns.
  std::unique_ptr<QMenu> m(f->TabContextMenu());
  ASSERT_NE(m, nullptr);
  // Not an image window: menu 315, without the tab-group commands, ending with the video item.
  EXPECT_EQ(ui::command_id(m->actions().first()), kapp::cmd::kTabClose);
  EXPECT_EQ(ui::command_id(m->actions().last()), kapp::cmd::kActivateVideoWindow);
  for (QAction* a : m->actions()) EXPECT_NE(ui::command_id(a), kapp::cmd::kNewHorizontalTabGroup);
  EXPECT_TRUE(f->is_view_active_tab(child));
  // A widget that is not a child window is answered with false.
  EXPECT_FALSE(f->is_view_active_tab(f->main_toolbar()));

  // While a view has the whole screen, nothing opens behind it.
  int opened = 0;
  // Both hooks raise the same counter, so a single check shows that neither opening a file nor
  // pasting as a new file got through.
  kapp::image_window_hooks().file_open = [&] { ++opened; };
  kapp::image_window_hooks().open_dib = [&](kimage::Dib) { return ++opened > 0; };
  // An image must be on the clipboard. Otherwise the paste command could be disabled for lack of
  // one, and the test would not show that full screen disables it.
  QApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_RGB32));
  auto& router = ui::CommandRouter::instance();
  kapp::CMainFrame::full_screen = true;
  // The flag is set first and the panes then follow it: the same call hides them when the flag is
  // true and shows them again when it is false.
  f->toggle_full_screen_panes();
  EXPECT_FALSE(f->main_toolbar()->isVisible());
  EXPECT_FALSE(f->menuBar()->isVisible());
  EXPECT_FALSE(router.query(kapp::kFileOpenCommand).enabled);
  EXPECT_FALSE(router.query(kapp::kPasteAsNewFileCommand).enabled);
  // The commands are sent straight to the frame, past the disabled menu items, because a shortcut
  // or a posted message could arrive this way too.
  ui::SendMessage(f->hwnd(), ui::WM_COMMAND, kapp::kFileOpenCommand, 0);
  ui::SendMessage(f->hwnd(), ui::WM_COMMAND, kapp::kPasteAsNewFileCommand, 0);
  EXPECT_EQ(opened, 0);
  kapp::CMainFrame::full_screen = false;
  f->toggle_full_screen_panes();
  EXPECT_TRUE(f->main_toolbar()->isVisible());
  EXPECT_TRUE(f->menuBar()->isVisible());
  EXPECT_TRUE(router.query(kapp::kFileOpenCommand).enabled);
  EXPECT_TRUE(router.query(kapp::kPasteAsNewFileCommand).enabled);
  ui::SendMessage(f->hwnd(), ui::WM_COMMAND, kapp::kFileOpenCommand, 0);
  EXPECT_EQ(opened, 1);
  // The hooks are global and refer to the local counter, so they have to be cleared before the
  // test returns.
  kapp::image_window_hooks().file_open = nullptr;
  kapp::image_window_hooks().open_dib = nullptr;
  QApplication::clipboard()->clear();

  // Every command of the menus and of the toolbar has its icon, drawn crisply at each size.
  std::vector<QAction*> all;
  // Collects the actions with a command id, going down into submenus first. Separators and plain
  // submenu titles have id 0 and are left out. It is a std::function because the lambda has to
  // call itself.
  std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& acts) {
    for (QAction* a : acts) {
      if (a->menu()) walk(a->menu()->actions());
      if (ui::command_id(a)) all.push_back(a);
    }
  };
  walk(f->menuBar()->actions());
  walk(f->main_toolbar()->actions());
  for (QAction* a : all) EXPECT_FALSE(a->icon().isNull()) << ui::command_id(a) << " " << a->text().toStdString();
  for (int size : {16, 24, 32}) {
    const QImage img = kapp::command_icon(57601).pixmap(size).toImage();
    EXPECT_EQ(img.width(), size);
    // Counts the pixels that are more than half opaque. Asking for more than `size` of them, so at
    // least 17 of the 256 in a 16 x 16 icon, rules out an empty or nearly empty picture.
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(ink, size) << size;
  }
  EXPECT_FALSE(kapp::resource_icon(101).isNull());
  EXPECT_GT(f->status_pane(122)->indent(), 0);  // the idle pane shows the program's icon before its text
  // An id without a registered icon gives a null icon and no placeholder; registering one takes
  // effect at the next lookup.
  EXPECT_TRUE(kapp::command_icon(1).isNull());
  kapp::register_command_icon(1, "target");
  EXPECT_FALSE(kapp::command_icon(1).isNull());
}

TEST_F(ShellRest, IconsRegisteredAfterTheMenusWereBuiltShowWhenTheyOpen) {
  // Subsystems are installed after the main frame has built its menus.
  QMenu bar;
  QMenu* sub = bar.addMenu(QStringLiteral("Sub"));
  QAction* late = ui::make_command_action(2, QStringLiteral("Late"), sub);
  sub->addAction(late);
  // Attached while command 2 has no icon yet, so the later check depends on the icons being looked
  // up again when a menu opens.
  kapp::attach_command_icons(&bar);
  EXPECT_TRUE(late->icon().isNull());
  kapp::register_command_icon(2, "target");
  // The signal is emitted by hand, which runs the connected code without putting a menu on the
  // screen.
  Q_EMIT sub->aboutToShow();
  EXPECT_FALSE(late->icon().isNull());
  // An item the menu makes as it opens (the recent files) gets its icon too.
  QAction* refilled = ui::make_command_action(kapp::kRecentFileFirstCommand + 1, QStringLiteral("&2 b.png"), sub);
  sub->addAction(refilled);
  // The second emission shows two things: the lookup runs at each opening and not just once, and
  // it goes through the actions present at that time, so an action added after attaching is
  // covered.
  Q_EMIT sub->aboutToShow();
  EXPECT_FALSE(refilled->icon().isNull());
}

TEST_F(ShellRest, AstronomyToolbarAndMenusHaveIconsToo) {
  auto f = frame(129);
  for (QAction* a : f->main_toolbar()->actions())
    if (ui::command_id(a)) {
      EXPECT_FALSE(a->icon().isNull()) << ui::command_id(a);
    }
  EXPECT_EQ(f->toolbar_state(), f->builtin_toolbar_state());
}

// Every item of the toolbar's lists shows whole in its box, in the style's own frame and arrow.
TEST_F(ShellRest, ToolbarComboBoxesShowTheirLongestItemWhole) {
  for (int resource : {128, 129}) {
    auto f = frame(resource);
    const std::uint32_t ids[] = {kapp::kUnitCombo, kapp::kMagnificationCombo, kapp::kTargetCombo,
                                 kapp::kImageTypeCombo};
    for (std::uint32_t id : ids) {
      QComboBox* c = f->toolbar_combo(id);
      // The two toolbars do not have to hold the same combo boxes; one that is missing from this
      // frame is null.
      if (!c) continue;
      QStyleOptionComboBox o;
      o.initFrom(c);
      int text = 0;
      for (int i = 0; i < c->count(); ++i) text = std::max(text, c->fontMetrics().horizontalAdvance(c->itemText(i)));
      // The style adds its own frame and arrow to the widest item's text, which gives the width
      // the box needs under whatever style is running. The height of 1 is a filler, as just the
      // width is read.
      const int need = c->style()->sizeFromContents(QStyle::CT_ComboBox, &o, QSize(text, 1), c).width();
      EXPECT_GE(c->width(), need) << resource << " " << id;
    }
  }
}

TEST_F(ShellRest, StatusPaneUnitMenu) {
  auto f = frame();
  f->units.used_units = [] {
    std::vector<kapp::UnitText> v = {{u"Pixel", u"px"}};
    // Makes 19 units named "U&b" to "U&t" after the pixel, 20 in all, which is more than the menu
    // has ids for.
    for (int i = 1; i < 20; ++i) v.push_back({u"U&" + std::u16string(1, char16_t(u'a' + i)), u"u"});
    return v;
  };
  f->units.current_length_unit = [] { return 2; };
  QMenu menu;
  kapp::build_unit_menu(&menu, f->units.used_units(), 2);
  std::vector<std::uint32_t> ids;
  for (QAction* a : menu.actions())
    if (!a->isSeparator()) ids.push_back(ui::command_id(a));
  // Twelve length units at most: the ids after them are other commands'.
  ASSERT_EQ(ids.size(), 12u + 2u);
  EXPECT_EQ(ids[11], kapp::cmd::kLastLengthUnit);
  EXPECT_EQ(ids[12], kapp::cmd::kUnitCustomize);
  EXPECT_EQ(ids[13], kapp::cmd::kAngleUnitMenu);
  EXPECT_TRUE(menu.actions()[3]->isChecked());  // pixel, separator, unit 1, unit 2
  // The "&" in a unit's name is doubled, so the menu shows it as a character and does not take the
  // letter after it as an access key.
  EXPECT_EQ(menu.actions()[2]->text(), "U&&b (u)");
}

TEST(AppCommands, CompositionEnableRules) {
  struct Case {
    std::vector<int> bits;
    bool stitch, hdr, edf, mosaic;
  };
  // The order of the pictures counts for some commands. The depths 24, 8, 24 allow stitching and
  // HDR, but the same three with the 8 first do not, while EDF and mosaic accept both orders. Two
  // 48-bit pictures are enough for stitching and HDR but not for EDF or mosaic, and a 48 with a 24
  // allows just the mosaic. Without pictures everything is off.
  for (const Case& c : {Case{{24, 8, 24}, true, true, true, true}, Case{{8, 24, 24}, false, false, true, true},
                        Case{{48, 24}, false, false, false, true}, Case{{48, 48}, true, true, false, false},
                        Case{{}, false, false, false, false}}) {
    kapp::CompositionState s;
    s.bit_counts = c.bits;
    EXPECT_EQ(kapp::stitch_enabled(s), c.stitch);
    EXPECT_EQ(kapp::hdr_enabled(s), c.hdr);
    EXPECT_EQ(kapp::edf_enabled(s), c.edf);
    EXPECT_EQ(kapp::mosaic_enabled(s), c.mosaic);
  }
  // A live video window while a live stitching runs: EDF is off, Stitch stops the live one.
  kapp::CompositionState live;
  // bit_counts stays empty here, which alone would disable stitching as in the last case above, so
  // the enabled Stitch comes from the live state.
  live.active_is_live_video = live.live_can_capture = live.live_stitch_running = true;
  EXPECT_FALSE(kapp::edf_enabled(live));
  EXPECT_TRUE(kapp::stitch_enabled(live));
}

TEST(AppCommands, NumberedFileNames) {
  struct Case {
    const char* name;
    int n;
    const char* out;
  };
  // The number goes before the extension of the last path part. The dot in the folder "v1.2" is
  // not taken for one, so the number ends up after "scan". A leading dot does not start an
  // extension either: ".hidden" becomes ".hidden(2)".
  for (const Case& c :
       {Case{"a.tif", 3, "a(3).tif"}, Case{"scan", 12, "scan(12)"}, Case{"/data/v1.2/scan", 4, "/data/v1.2/scan(4)"},
        Case{"b.longextension", 1, "b(1).longextension"}, Case{".hidden", 2, ".hidden(2)"}})
    EXPECT_EQ(kapp::MakeNumberedFileName(c.name, c.n), c.out) << c.name;
}

// Stands in for an image window and logs how it was saved: "own" for a save in place, the full
// path for a save under a new name. Either way it counts as unmodified afterwards, and SaveTo also
// makes it a view with its own file.
class FakeView : public kapp::SaveableView {
 public:
  FakeView(bool modified, bool own_file, unsigned number) : modified_(modified), own_(own_file), number_(number) {}
  int view_kind() const override { return 0; }
  bool image_modified() const override { return modified_; }
  bool layers_modified() const override { return false; }
  bool loaded_from_file() const override { return own_; }
  std::size_t layer_count() const override { return 0; }
  bool Save() override {
    // Called before anything is recorded, so a test can look at the batch while this picture is
    // still being saved.
    if (on_save) on_save();
    saves.push_back(u"own");
    modified_ = false;
    return true;
  }
  int bit_count() const override { return 24; }
  bool has_own_file() const override { return own_; }
  // The star is part of the title but not of the file names the batch makes from it, which start
  // with "Image1(".
  std::u16string title() const override { return u"Image1*"; }
  unsigned sequence_number() const override { return number_; }
  bool SaveTo(const std::u16string& path) override {
    saves.push_back(path);
    // Creates a real, empty file, so the name is taken on the disk when the batch looks for the
    // next one.
    QFile f(QString::fromStdU16String(path));
    f.open(QIODevice::WriteOnly);
    modified_ = false;
    own_ = true;
    return true;
  }
  std::vector<std::u16string> saves;
  std::function<void()> on_save;

 private:
  bool modified_, own_;
  unsigned number_;
};

TEST(AppCommands, BatchSave) {
  const std::filesystem::path dir = ktest::fresh_dir("batch_save");
  // Only views with files: saved in place, no question.
  FakeView a(true, true, 1), b(false, true, 2);
  int asked = 0;
  // Answers the folder question with PNG files numbered from 7 and counts how often it was asked.
  auto chooser = [&](kapp::BatchSaveTarget& t) {
    ++asked;
    t.folder = QString::fromStdString(dir.string());
    t.extension = "png";
    t.start = 7;
    return true;
  };
  EXPECT_TRUE(kapp::BatchSaveViews({&a, &b}, false, chooser));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(a.saves, std::vector<std::u16string>{u"own"});
  // b has a file but no changes, so the batch passes over it.
  EXPECT_TRUE(b.saves.empty());

  // Untitled ones: one question, then numbered names in the folder; a file already there stays.
  QFile existing(QString::fromStdString((dir / "Image1(7).png").string()));
  existing.open(QIODevice::WriteOnly);
  existing.write("keep");
  existing.close();
  FakeView c(true, false, 3), d(true, true, 4), e(true, false, 5);
  // Number 7 is taken by the file made above, so c becomes 8 and e becomes 9. d lies between them
  // but has its own file, so it is saved in place and uses up no number. The one answer serves
  // both untitled views.
  EXPECT_TRUE(kapp::BatchSaveViews({&c, &d, &e}, false, chooser));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(c.saves,
            std::vector<std::u16string>{QString::fromStdString((dir / "Image1(8).png").string()).toStdU16String()});
  EXPECT_EQ(d.saves, std::vector<std::u16string>{u"own"});
  EXPECT_EQ(e.saves,
            std::vector<std::u16string>{QString::fromStdString((dir / "Image1(9).png").string()).toStdU16String()});
  // Still the four bytes of "keep": the file was neither overwritten nor emptied.
  EXPECT_EQ(QFileInfo(existing).size(), 4);

  // Cancelled: nothing saved, and the answer says something is left.
  FakeView g(true, false, 6);
  EXPECT_FALSE(kapp::BatchSaveViews({&g}, false, [](kapp::BatchSaveTarget&) { return false; }));
  EXPECT_TRUE(g.saves.empty());
}

// The batch goes behind one progress dialog that holds the other windows: its bar counts the
// pictures done, and its Cancel stops the batch before the next picture.
TEST(AppCommands, BatchSaveShowsItsProgressAndCancelStopsBeforeTheNextPicture) {
  FakeView a(true, true, 1), b(true, true, 2), c(true, true, 3);
  std::vector<int> positions;
  // Runs from inside a picture's save and notes the bar's position at that time. A failed ASSERT
  // in here leaves just the lambda, which is why the caller below checks the pointer again before
  // it uses it.
  auto watch = [&] {
    kapp::StepProgress* p = kapp::StepProgress::active();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->dialog()->isVisible());
    EXPECT_EQ(p->dialog()->windowModality(), Qt::ApplicationModal);
    positions.push_back(p->dialog()->control_as<QProgressBar>(1169)->value());
  };
  a.on_save = watch;
  b.on_save = [&] {
    watch();
    // Button 2 is Cancel. It is pressed while b is being saved: b is still completed, c is not
    // begun, and the batch returns false.
    if (kapp::StepProgress* p = kapp::StepProgress::active()) p->dialog()->ClickButton(2);
  };
  // No chooser is passed, since all three views have files and no question comes up.
  EXPECT_FALSE(kapp::BatchSaveViews({&a, &b, &c}, false, {}));
  // The bar shows the share already done when a save begins: 0 of 3 gives 0, and 1 of 3 gives 33.
  EXPECT_EQ(positions, (std::vector<int>{0, 33}));
  EXPECT_EQ(a.saves.size(), 1u);
  EXPECT_EQ(b.saves.size(), 1u);
  EXPECT_TRUE(c.saves.empty());
  EXPECT_EQ(kapp::StepProgress::active(), nullptr);
}

// A splash file of a w x h picture at bits per pixel, with the header's size field off by `skew`.
std::vector<std::uint8_t> splash_file(int w, int h, int bits, int skew = 0, std::size_t cut = 0) {
  // Bitmap rows are padded to whole groups of 4 bytes. For 40 pixels at 24 bits: 960 bits, plus 31
  // is 991, divided by 32 is 30 groups, so 120 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  std::vector<std::uint8_t> body(14 + 40 + stride * static_cast<std::size_t>(h), 0x55);
  body.resize(body.size() - cut);
  // Writes the lowest byte first by shifting, as the bitmap format stores its numbers, whatever
  // the byte order of the machine.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  body[0] = 'B';
  body[1] = 'M';
  put32(2, static_cast<std::uint32_t>(body.size() + skew));
  put32(6, 0);
  // The pixels begin after the 14-byte file header and the 40-byte picture header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  body[26] = 1;
  body[27] = 0;
  body[28] = static_cast<std::uint8_t>(bits);
  body[29] = 0;
  put32(30, 0);
  // The 28 bytes in front of the body are input to the scrambling and are stored with the file, so
  // that descrambling finds them again. The formula just gives differing values: 11, 48, 85 and so
  // on, cut to one byte.
  std::vector<std::uint8_t> file(28);
  for (int i = 0; i < 28; ++i) file[i] = static_cast<std::uint8_t>(i * 37 + 11);
  kapp::scramble_splash_body(body.data(), body.size(), file.data());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(Splash, AcceptsSoundFilesOnly) {
  const auto good = kapp::descramble_splash(splash_file(40, 20, 24));
  ASSERT_TRUE(good);
  // The 14-byte file header is dropped. What remains is the 40-byte picture header and 20 rows of
  // 120 bytes, 2440 bytes in all.
  EXPECT_EQ(good->size(), 40u + 120u * 20u);
  EXPECT_FALSE(kapp::descramble_splash(splash_file(40, 20, 24, 1)));          // size one byte off
  EXPECT_FALSE(kapp::descramble_splash(splash_file(40, 20, 8)));              // below 16 bits
  EXPECT_FALSE(kapp::descramble_splash(splash_file(40, 20, 24, -100, 100)));  // rows beyond the file
  // One byte less than the 28 that stand before the body, so there is nothing to descramble.
  EXPECT_FALSE(kapp::descramble_splash(std::vector<std::uint8_t>(27)));
  kapp::CSplashWnd w(*good);
  // The window takes its size from the picture header.
  EXPECT_EQ(w.size(), QSize(40, 20));
}

TEST_F(ShellRest, AboutBoxTexts) {
  // The identity is one global that the program can only read. The test writes to it through the
  // cast and puts the saved copy back at the end, as later tests read the same object.
  kapp::AppIdentity& id = const_cast<kapp::AppIdentity&>(kapp::app_identity());
  const kapp::AppIdentity saved = id;
  id.ProductName = u"Kestrane";
  id.CompanyWord = u"Wendmor";
  id.ProductDisplayName.clear();
  id.Telephone = u"+1 555";
  id.Email.clear();
  id.WebAddress = u"https://example.invalid/";
  // With "0" as the link's text there is no link, although an address is set: the control is
  // hidden and the copied text has no line for it.
  id.WebAddressText = u"0";
  id.ShowCompanyOnMainWindow = false;
  {
    kapp::CAboutDlg dlg;
    dlg.Create();
    EXPECT_TRUE(dlg.control(kapp::kAboutTelephone)->isHidden());  // a telephone without e-mail: neither
    EXPECT_TRUE(dlg.control(kapp::kAboutEmail)->isHidden());
    EXPECT_TRUE(dlg.control(kapp::kAboutLink)->isHidden());
    EXPECT_TRUE(dlg.control(kapp::kAboutUpgrade)->isHidden());  // nothing on offer
    EXPECT_EQ(dlg.windowTitle(), "About Kestrane");
    // With the display name empty, the product line is put together from the company word and the
    // product name.
    EXPECT_EQ(dlg.GetDlgItemText(kapp::kAboutProduct), "Wendmor Kestrane");
    const QStringList lines = dlg.CopyText().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);  // no link line
    EXPECT_EQ(lines[0], "Wendmor Kestrane");
    EXPECT_TRUE(lines[2].contains(QString::fromStdU16String(id.VersionText)));
  }
  // Branding texts with "&" show and copy as written and name no access key.
  id.CompanyWord = u"R&D";
  id.WebAddressText = u"Scopes & More";
  {
    kapp::CAboutDlg dlg;
    dlg.Create();
    for (int label : {kapp::kAboutProduct, kapp::kAboutNotice, kapp::kAboutLink})
      EXPECT_EQ(dlg.control_as<QLabel>(label)->buddy(), nullptr) << label;  // no buddy: "&" is drawn
    EXPECT_EQ(dlg.GetDlgItemText(kapp::kAboutProduct), "R&D Kestrane");
    const QStringList lines = dlg.CopyText().split("\r\n", Qt::SkipEmptyParts);
    // One line more than before, because the link now has a text; it comes last.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "R&D Kestrane");
    EXPECT_TRUE(lines[1].endsWith(" R&D"));
    EXPECT_EQ(lines[4], "Scopes & More");
  }
  id = saved;
}

TEST_F(ShellRest, VendorRequestDialog) {
  kapp::CVenReqDlg dlg;
  std::vector<kapp::VendorRequest> sent;
  // Stands in for the camera. It notes the request as it was sent, and for direction 1 it fills
  // the start of the buffer and reports 4 bytes, fewer than the dialog asked for.
  dlg.send = [&](kapp::VendorRequest& r) -> std::int32_t {
    sent.push_back(r);
    if (r.direction == 1) {
      const std::uint8_t answer[] = {0x01, 0x02, 0xAB, 0xFF};
      std::copy(std::begin(answer), std::end(answer), r.buffer.begin());
      r.transferred = 4;
    }
    return 0;
  };
  dlg.Create();
  auto* dir = dlg.control_as<QComboBox>(kapp::kVenDirection);
  dir->setCurrentIndex(1);
  // Request and length are read as hexadecimal: "1F" is 0x1F, and "10" asks for a buffer of 16
  // bytes.
  dlg.SetDlgItemText(kapp::kVenRequest, "1F");
  dlg.SetDlgItemText(kapp::kVenLength, "10");
  dlg.ClickButton(static_cast<int>(ui::IDOK));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].buffer.size(), 16u);
  EXPECT_EQ(sent[0].request, 0x1F);
  // The length field now holds what was really transferred, and the buffer field shows those 4
  // bytes and not all 16.
  EXPECT_EQ(dlg.GetDlgItemText(kapp::kVenLength), "4");
  EXPECT_EQ(dlg.GetDlgItemText(kapp::kVenBuffer), "0102abff");
  EXPECT_EQ(dlg.GetDlgItemText(kapp::kVenResult), "HRESULT: OK");
  EXPECT_FALSE(dlg.ended());  // the dialog stays for the next request

  dir->setCurrentIndex(0);
  dlg.SetDlgItemText(kapp::kVenLength, "3");
  // Upper and lower case digits both count. Five digits for three bytes leave a single 0 at the
  // end, and the third byte is 0.
  dlg.SetDlgItemText(kapp::kVenBuffer, "0A0b0");
  dlg.ClickButton(static_cast<int>(ui::IDOK));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].buffer, (std::vector<std::uint8_t>{0x0A, 0x0B, 0x00}));

  // Unreadable numbers and lengths beyond one transfer send nothing.
  for (auto [field, text] : {std::pair{kapp::kVenRequest, "1G"}, std::pair{kapp::kVenLength, "10000"}}) {
    boxes.clear();
    // Both fields get a valid value first, so that the one set next is the sole cause of the
    // refusal. "10000" is hexadecimal too: 65536, one more than 16 bits can hold.
    dlg.SetDlgItemText(kapp::kVenRequest, "1");
    dlg.SetDlgItemText(kapp::kVenLength, "1");
    dlg.SetDlgItemText(field, text);
    dlg.ClickButton(static_cast<int>(ui::IDOK));
    EXPECT_EQ(sent.size(), 2u) << text;
    ASSERT_EQ(boxes.size(), 1u) << text;
    EXPECT_EQ(boxes[0].text, tr(u"ids_inputv"));
  }
  dlg.send = [](kapp::VendorRequest&) { return kapp::kGeneralFailure; };
  // The loop left the refused "10000" in this field. Without a valid length the dialog would
  // complain again and not reach the new send function.
  dlg.SetDlgItemText(kapp::kVenLength, "0");
  dlg.ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_EQ(dlg.GetDlgItemText(kapp::kVenResult), "HRESULT: FAIL");
  // The video window went while the dialog was open: nothing is sent and nothing shown.
  dlg.send = [](kapp::VendorRequest&) -> std::optional<std::int32_t> { return std::nullopt; };
  // A marker text: if it is still there after the click, the dialog has not written a result.
  dlg.SetDlgItemText(kapp::kVenResult, "RESULT:");
  dlg.ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_EQ(dlg.GetDlgItemText(kapp::kVenResult), "RESULT:");
}

// The vendor-request dialog opens only for a camera that the camera SDK drives.
TEST_F(ShellRest, VendorRequestDialogOnlyForANativeCamera) {
  auto f = frame();
  // The space bar counts as held, so that it is not the reason when the dialog stays closed.
  f->space_bar_down = [] { return true; };
  const auto saved_request = f->vendor_request;
  const auto saved_state = kapp::live_region_hooks().state;
  f->vendor_request = [](kapp::VendorRequest&) { return 0; };
  QWidget video;
  ui::Window video_window(&video);
  f->current_video_frame = video_window.hwnd();
  kapp::LiveRegionState live;
  live.window = true;
  // The state is read through a reference to `live`, so changing its fields below changes what the
  // frame sees. The hook is global and must be restored before `live` goes out of scope.
  kapp::live_region_hooks().state = [&] { return live; };
  int dialogs = 0;
  // Counts the dialogs in place of running them, since a real modal loop would wait for a user.
  ui::Dialog::set_modal_runner([&](ui::Dialog&) { ++dialogs; });
  for (int kind : {2, 3}) {  // a network camera, a video device
    live.source_kind = kind;
    ui::CommandRouter::instance().execute(kapp::cmd::kVendorRequestDialog);
  }
  EXPECT_EQ(dialogs, 0);
  live.source_kind = 1;
  live.native_camera = true;
  ui::CommandRouter::instance().execute(kapp::cmd::kVendorRequestDialog);
  EXPECT_EQ(dialogs, 1);
  kapp::live_region_hooks().state = saved_state;
  f->vendor_request = saved_request;
  f->current_video_frame = ui::Hwnd::null;
}

// The frame rate's arrows step the edit within 1 to 10000; the edit itself takes what is typed.
TEST_F(ShellRest, SecretDialogFrameRateArrows) {
  kapp::engine_switches() = {};
  std::uint32_t sent = 0;
  // Starts the edit one step below the upper limit.
  kapp::engine_switches().get_frame_rate = [] { return 9999u; };
  kapp::engine_switches().set_frame_rate = [&](std::uint32_t v) { sent = v; };
  kapp::CSecretDlg dlg;
  dlg.Create();
  QWidget* arrows = dlg.findChild<QWidget*>(QString::number(kapp::kSecretFrameRateSpin));
  ASSERT_NE(arrows, nullptr);
  auto* rate = dlg.control_as<QLineEdit>(kapp::kSecretFrameRate);
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->text(), "9999");
  // The first button in the control steps up and the second one down.
  auto* up = arrows->findChildren<QToolButton*>().value(0);
  auto* down = arrows->findChildren<QToolButton*>().value(1);
  ASSERT_TRUE(up && down);
  up->click();
  up->click();
  // The first click goes from 9999 to 10000 and the second changes nothing. The lower end below is
  // alike: 2 becomes 1 and stays there.
  EXPECT_EQ(rate->text(), "10000");
  rate->setText("2");
  down->click();
  down->click();
  EXPECT_EQ(rate->text(), "1");
  rate->setText("50000");  // typed beyond the arrows' range: sent as typed
  dlg.ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_EQ(sent, 50000u);
  // set_frame_rate refers to the local `sent`, so the global switches are cleared before it goes.
  kapp::engine_switches() = {};
}

// Browse opens the browser window and, when so set, brings up the hidden folders pane; a live
// view that has the whole screen keeps it.
TEST_F(ShellRest, BrowseOpensTheBrowserAndTheFoldersPane) {
  auto f = frame();
  int shown = 0;
  const auto saved_hook = kapp::show_browse_frame_hook();
  kapp::show_browse_frame_hook() = [&] { ++shown; };
  QDockWidget* folders = f->pane(kapp::kFoldersPaneId);
  ASSERT_NE(folders, nullptr);
  // The frame has to be on the screen, because a pane inside a hidden window does not count as
  // visible even after it is shown.
  f->show();
  folders->hide();
  kapp::startup_settings().first.AutoFoldersPane = 1;
  kapp::shell_hooks().full_screen = true;
  ui::CommandRouter::instance().execute(kapp::cmd::kBrowse);
  // In full screen the command does not get as far as the browser hook.
  EXPECT_EQ(shown, 0);
  kapp::shell_hooks().full_screen = false;
  ui::CommandRouter::instance().execute(kapp::cmd::kBrowse);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(folders->isVisible());
  folders->hide();
  kapp::startup_settings().first.AutoFoldersPane = 0;
  ui::CommandRouter::instance().execute(kapp::cmd::kBrowse);
  EXPECT_EQ(shown, 2);
  // With the setting off the browser still opens, but the folders pane stays as the user left it.
  EXPECT_FALSE(folders->isVisible());
  kapp::startup_settings().first.AutoFoldersPane = 1;
  kapp::show_browse_frame_hook() = saved_hook;
}

TEST_F(ShellRest, SecretDialogNeedsTheSpaceBarAndRescansOnAFactoryModeChange) {
  auto f = frame();
  bool space = false;
  int scans = 0, dialogs = 0;
  f->space_bar_down = [&] { return space; };
  f->scan_cameras = [&] {
    ++scans;
    return true;
  };
  bool enable = true;
  // Plays the user at each modal dialog: switches factory mode on if `enable` is set, then presses
  // OK. The captured flags let the test change the behaviour between commands.
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++dialogs;
    if (enable) d.CheckDlgButton(kapp::kSecretEnable, true), d.CheckDlgButton(kapp::kSecretDisable, false);
    d.ClickButton(static_cast<int>(ui::IDOK));
  });
  ui::CommandRouter::instance().execute(kapp::cmd::kSecretDialog);
  EXPECT_EQ(dialogs, 0);
  space = true;
  ui::CommandRouter::instance().execute(kapp::cmd::kSecretDialog);
  EXPECT_EQ(dialogs, 1);
  // The name is negative: false means that factory mode is on. The change also led to one scan for
  // cameras.
  EXPECT_FALSE(kapp::FactoryModeOff);
  EXPECT_EQ(scans, 1);
  enable = false;  // OK without a change
  ui::CommandRouter::instance().execute(kapp::cmd::kSecretDialog);
  // The dialog opened and was confirmed again, but the mode was the same as before, so the cameras
  // were not scanned a second time.
  EXPECT_EQ(scans, 1);
  // Without a native video window the vendor-request dialog does not open.
  ui::CommandRouter::instance().execute(kapp::cmd::kVendorRequestDialog);
  // Both dialogs counted here are the secret dialog's. The space bar is still held, so it is not
  // what keeps the vendor-request dialog closed.
  EXPECT_EQ(dialogs, 2);
}

}  // namespace

namespace {

TEST(AppCommands, SaveImageFileKeepsTheTimeStampOnlyWhenItsFieldIsOn) {
  const std::filesystem::path dir = ktest::fresh_dir("save_image_file");
  // Without a picture the function returns 0, its value for failure; a successful save returns
  // something else.
  EXPECT_EQ(kapp::save_image_file(u"/nonexistent/x.png", nullptr, nullptr, true), 0);
  const kimage::Dib dib = kimage::Dib::create(4, 3, 24);
  FennickInfo info{};
  // The format number is looked up from the extension, so that it agrees with the file name used
  // below.
  info.format = Fennick_GetExtFmt(u"png");
  info.time_stamp = 123456;
  const std::u16string path = QString::fromStdString((dir / "a.png").string()).toStdU16String();
  // The info goes in by pointer and the function clears the time stamp in the caller's own
  // structure, so a caller that needs the value afterwards must keep a copy.
  EXPECT_NE(kapp::save_image_file(path, &dib, &info, true), 0);  // no metadata store: no time stamp
  EXPECT_EQ(+info.time_stamp, 0u);                               // a copy: the field is packed
  EXPECT_TRUE(std::filesystem::exists(dir / "a.png"));
}

}  // namespace
