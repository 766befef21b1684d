/*
 * Drives the main frame and its drop target by the routes a user's actions take: commands through
 * the CommandRouter, messages to the frame's window, and hand-made Qt events, then reads back
 * widgets, settings and recorded calls. The MainFrame tests build a frame for resource 128 or 129
 * through one helper that sets the edition flag and lets the test put data in place before
 * loading. The Drop tests use the target alone, with Probe windows as receivers. Posted messages
 * arrive only once ui::pump_messages runs. The edition flag, hooks, presets and image list are
 * shared by the whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QAbstractItemView>
#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QLayout>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/shell/drop_target.h"
#include "app/shell/main_frame.h"
#include "platform/ui/translation.h"
#include "fixture.h"
#include "image/qt/data_object.h"
#include "kit/capture_status_hook.h"
#include "kit/frame_commands.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/translation.h"
#include "kit/messages.h"
#include "kit/saveable_view.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "kit/video_drag.h"
#include "measure/export/report_templates.h"
#include "measure/settings/definitions.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/resource.h"
#include "views/grids.h"

namespace {

// Expected texts are looked up by key, so the checks do not depend on the wording of the language
// in use.
QString tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// A window that records what reaches it.
class Probe : public QWidget, public ui::Window {
 public:
  // QWidget is the first base, so it is fully constructed by the time ui::Window gets the pointer
  // to it.
  Probe() : ui::Window(this) {}
  std::vector<std::tuple<std::uint32_t, ui::WPARAM, ui::LPARAM>> got;
  std::vector<std::u16string> paths;
  // Each message is kept as one tuple, in order of arrival. A payload is taken out of the message
  // and moved into `paths`, so the string outlives the message. The result is dereferenced as a
  // u16string at once, so a message with a payload sent to a Probe must carry that type.
  ui::LRESULT window_proc(ui::Message& m) override {
    got.emplace_back(m.id, m.wParam, m.lParam);
    if (m.payload) paths.push_back(*m.payload.take_as<std::u16string>());
    return 0;
  }
};

// Hot keys as another program may hold them.
class FakeHotKeys : public ui::HotKeyService {
 public:
  std::set<unsigned> taken;  // keys held elsewhere
  std::set<std::pair<ui::Hwnd, int>> registered;
  // Two different keys are in play: `taken` holds virtual key codes, `registered` holds pairs of
  // window and id. A call succeeds only with exactly the four modifiers, for a key that is not
  // taken, and for a pair not yet present, because insert reports false for a duplicate.
  bool register_key(ui::Hwnd w, int id, unsigned mods, unsigned vk) override {
    if (taken.count(vk) || mods != (ui::MOD_CONTROL | ui::MOD_SHIFT | ui::MOD_ALT | ui::MOD_NOREPEAT)) return false;
    return registered.insert({w, id}).second;
  }
  // Erase returns 1 only when the pair was registered, so a second call for the same pair gives
  // false.
  bool unregister_key(ui::Hwnd w, int id) override { return registered.erase({w, id}) == 1; }
};

class MainFrame : public ::testing::Test {
 protected:
  // The shell state is renewed first, and the fake service is in place before a test makes its
  // frame, because making the frame registers the hot keys.
  void SetUp() override {
    ktest::fresh_shell();
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    ui::set_hot_key_service(hot_keys);
  }
  // A frame held by a local variable of the test is already destroyed here, since the test body
  // ends before TearDown runs. It has therefore given its hot keys back to the fake service before
  // that service is taken away. The edition flag is cleared so that the next test does not inherit
  // it.
  void TearDown() override {
    ui::set_hot_key_service({});
    corvane_fini();
    kapp::IsAstronomyEdition = false;
  }
  // The edition flag is set before the frame is constructed. `prepare` runs between construction
  // and LoadFrame, so the tables and callbacks that fill the combos are there when the toolbar is
  // made. The load is checked with EXPECT because the ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  std::unique_ptr<kapp::CMainFrame> frame(int resource, const std::function<void(kapp::CMainFrame&)>& prepare = {}) {
    kapp::IsAstronomyEdition = resource == 129;
    auto f = std::make_unique<kapp::CMainFrame>();
    if (prepare) prepare(*f);
    EXPECT_TRUE(f->LoadFrame(resource));
    return f;
  }
  // Shared with the hot key service, so a test can change `taken` and read `registered` while the
  // frame uses the same object.
  std::shared_ptr<FakeHotKeys> hot_keys = std::make_shared<FakeHotKeys>();
};

// The menu bar's own titles follow the language, as the items under them do.
TEST_F(MainFrame, MenuBarTitlesAreTranslated) {
  ui::TranslationHook hook;
  // The File title is matched by its English text and the menu item by its command id. An empty
  // result means that there is no translation, which is why the second title stays "&Edit" below.
  hook.menu_text = [](std::uint32_t id, std::u16string_view english) -> std::u16string {
    if (english == u"&File") return u"&Datei";
    if (id == 57601) return u"Bild \u00f6&ffnen...";
    return {};
  };
  ui::set_translation_hook(std::move(hook));
  auto f = frame(128);
  kapp::install_translation();
  const QList<QAction*> bar = f->menuBar()->actions();
  ASSERT_FALSE(bar.isEmpty());
  EXPECT_EQ(bar[0]->text(), QStringLiteral("&Datei"));
  EXPECT_EQ(bar[1]->text(), QStringLiteral("&Edit"));  // nothing in the language: English
  ASSERT_NE(bar[0]->menu(), nullptr);
  EXPECT_EQ(bar[0]->menu()->actions()[0]->text(), QString::fromUtf16(u"Bild \u00f6&ffnen..."));
}

TEST_F(MainFrame, MicroscopePanesToolbarAndMenuButtons) {
  auto f = frame(128);
  struct PaneCase {
    std::uint32_t id;
    const char16_t* caption;
    Qt::DockWidgetArea area;
    bool visible;
  };
  for (const PaneCase& c : {PaneCase{kapp::kCameraPaneId, u"ids_camera", Qt::LeftDockWidgetArea, true},
                            PaneCase{kapp::kMeasurementPaneId, u"ids_sheet", Qt::BottomDockWidgetArea, false},
                            PaneCase{kapp::kLayerPaneId, u"ids_layer", Qt::LeftDockWidgetArea, true},
                            PaneCase{kapp::kPropertyPaneId, u"ids_measurement", Qt::LeftDockWidgetArea, true}}) {
    QDockWidget* d = f->pane(c.id);
    ASSERT_NE(d, nullptr) << c.id;
    EXPECT_EQ(d->windowTitle(), tr(c.caption));
    EXPECT_EQ(f->dockWidgetArea(d), c.area) << c.id;
    // isHidden gives the pane's own state. isVisible would be false for all of them, because the
    // frame is never shown in this test.
    EXPECT_EQ(!d->isHidden(), c.visible) << c.id;
  }
  EXPECT_EQ(f->pane(kapp::kHistogramPaneId), nullptr);
  // Camera, folders, undo, layer and property share one tab group.
  const auto group = f->tabifiedDockWidgets(f->pane(kapp::kCameraPaneId));
  // tabifiedDockWidgets leaves out the pane it is asked about, so the camera pane is not looked
  // for in its own group.
  for (std::uint32_t id : {kapp::kFoldersPaneId, kapp::kUndoPaneId, kapp::kLayerPaneId, kapp::kPropertyPaneId})
    EXPECT_TRUE(group.contains(f->pane(id))) << id;

  for (std::uint32_t id : {kapp::kZoomCombo, kapp::kUnitCombo, kapp::kMagnificationCombo})
    EXPECT_NE(f->toolbar_combo(id), nullptr) << id;
  EXPECT_EQ(f->toolbar_combo(kapp::kTargetCombo), nullptr);
  // Each menu button carries its command and the first item of its menu.
  const std::pair<std::uint32_t, std::uint32_t> buttons[] = {{30927, 30928}, {30933, 31589}, {30947, 31434},
                                                             {30944, 30924}, {30849, 30851}, {31620, 32000},
                                                             {30856, 31621}, {30854, 31624}};
  // Each pair is a button's command and the command of the first item in its menu: button 30927
  // must open a menu that begins with 30928. The menu is checked for null first because the next
  // line reads its first action.
  for (auto [command, first] : buttons) {
    QAction* a = ui::find_toolbar_action(f->main_toolbar(), command);
    ASSERT_NE(a, nullptr) << command;
    ASSERT_NE(a->menu(), nullptr) << command;
    EXPECT_EQ(ui::command_id(a->menu()->actions().at(0)), first);
  }
  EXPECT_EQ(ui::find_toolbar_action(f->main_toolbar(), 30849)->text(), tr(u"ids_angle"));
  // The frame disables the menu-button commands until a view enables them.
  f->run_idle_pass();
  // The button's enabled state is read after an idle pass, while the router is asked about command
  // 30985 directly and answers without a widget.
  EXPECT_FALSE(ui::find_toolbar_action(f->main_toolbar(), 30927)->isEnabled());
  EXPECT_EQ(ui::CommandRouter::instance().query(30985).enabled, false);
}

// An open image of a given depth, for the enable rules over all images.
class DepthView : public kapp::SaveableView {
 public:
  // Only the bit depth varies between instances. The other overrides give fixed answers, so a
  // difference in the enabled states can come only from the depths and the number of open views.
  explicit DepthView(int bits) : bits_(bits) {}
  int view_kind() const override { return 0; }
  bool image_modified() const override { return false; }
  bool layers_modified() const override { return false; }
  bool loaded_from_file() const override { return true; }
  std::size_t layer_count() const override { return 0; }
  bool Save() override { return true; }
  int bit_count() const override { return bits_; }

 private:
  int bits_;
};

TEST_F(MainFrame, CompositionCommandsFollowTheOpenImages) {
  // The composition windows give the frame these commands without update handlers of their own.
  std::vector<ui::CommandTable::Entry> added;
  // The null last field leaves each entry without an update handler, so the enabled states read
  // below come from the frame's own rules. The handler does nothing because these commands are
  // only queried here, not run.
  for (std::uint32_t id : {kapp::cmd::kStitch, kapp::cmd::kHdr, kapp::cmd::kEdf, kapp::cmd::kMosaic})
    added.push_back({id, id, 0, [](ui::CommandTarget*, std::uint32_t) {}, nullptr});
  kapp::add_frame_commands(std::move(added));
  auto f = frame(128);
  // Asks the router afresh on each call, so it follows changes to the image list without an idle
  // pass. The order is stitch, HDR, EDF, mosaic, which makes index 2 the depth-of-field command.
  auto state = [] {
    auto& r = ui::CommandRouter::instance();
    return std::vector<bool>{r.query(kapp::cmd::kStitch).enabled, r.query(kapp::cmd::kHdr).enabled,
                             r.query(kapp::cmd::kEdf).enabled, r.query(kapp::cmd::kMosaic).enabled};
  };
  EXPECT_EQ(state(), (std::vector<bool>{false, false, false, false}));  // no image open
  DepthView deep(48), deep2(48), grey(8);
  // The 8-bit view stands between the two 48-bit ones, so the pair is found although its members
  // are not neighbours in the list.
  kapp::shell_state().image_views = {&deep, &grey, &deep2};
  EXPECT_EQ(state(), (std::vector<bool>{true, true, false, true}));  // two 48-bit images; no two 24-bit ones
  // A running live depth of field is stopped by its command, whatever is open.
  f->SetCameraBusyFlag(true, 2048);
  EXPECT_TRUE(state()[2]);
  // The list holds plain pointers to the local views. They are declared after the frame and so
  // destroyed before it, and without this line the frame would be torn down with dangling pointers
  // in the list.
  kapp::shell_state().image_views.clear();
}

TEST_F(MainFrame, AstronomyCombosAndHistogramPane) {
  // The frame gets pointers to these two locals. They are declared before it, so they outlive it,
  // and the frame can write the chosen target back into `current`.
  kapp::TargetList targets = {u"M31", u"M42"};
  std::u16string current = u"M42";
  // Written before the frame is made, because the image type combo takes its first selection from
  // this setting. The stored value is the displayed text, not an index.
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"ImageType", tr(u"ids_darkf").toStdU16String());
  auto f = frame(129, [&](kapp::CMainFrame& fr) {
    fr.targets = &targets;
    fr.current_target = &current;
  });
  QDockWidget* h = f->pane(kapp::kHistogramPaneId);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f->dockWidgetArea(h), Qt::BottomDockWidgetArea);
  EXPECT_TRUE(h->isHidden());  // starts out of the way without a saved layout
  for (std::uint32_t id : {kapp::kMeasurementPaneId, kapp::kLayerPaneId, kapp::kPropertyPaneId})
    EXPECT_EQ(f->pane(id), nullptr);
  // The measurement toggles do nothing and stay unchecked.
  ui::CommandRouter::instance().execute(30860);
  EXPECT_FALSE(ui::CommandRouter::instance().query(30860).checked);

  QComboBox* t = f->toolbar_combo(kapp::kTargetCombo);
  ASSERT_NE(t, nullptr);
  // Two targets plus the "not available" entry, which comes last at index 2.
  ASSERT_EQ(t->count(), 3);
  EXPECT_EQ(t->currentText(), "M42");
  EXPECT_EQ(t->itemText(2), tr(u"ids_na"));
  // Setting the index changes only the widget. The command with CBN_SELENDOK tells the frame that
  // the user chose, and only then are the target and the setting written. For the last entry the
  // stored value is the fixed "NA", not the entry's displayed text.
  t->setCurrentIndex(2);
  ui::CommandRouter::instance().execute(kapp::kTargetCombo, ui::CBN_SELENDOK);
  EXPECT_EQ(current, u"NA");
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileString(u"Settings", u"Target", u""), u"NA");
  // Target > Target opens the list for a choice; the choice is the list's selection, as above.
  f->show();
  ui::CommandRouter::instance().execute(kapp::kTargetCombo);
  EXPECT_TRUE(t->view()->isVisible());
  t->hidePopup();

  QComboBox* it = f->toolbar_combo(kapp::kImageTypeCombo);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->count(), 5);
  EXPECT_EQ(it->currentText(), tr(u"ids_darkf"));
  // Here the displayed text of the chosen entry is stored, unlike the fixed "NA" of the target
  // combo: index 3 must write the text of ids_flatf.
  it->setCurrentIndex(3);
  ui::CommandRouter::instance().execute(kapp::kImageTypeCombo, ui::CBN_SELENDOK);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileString(u"Settings", u"ImageType", u""),
            tr(u"ids_flatf").toStdU16String());

  QAction* go = ui::find_toolbar_action(f->main_toolbar(), 31457);
  ASSERT_NE(go, nullptr);
  EXPECT_NE(go->menu(), nullptr);
  // A reset of a toolbar that is not the main one changes nothing.
  f->ResetToolbar(200);
  // Compared by pointer, because a rebuilt toolbar could hold a different combo with the same
  // entries and selection.
  EXPECT_EQ(f->toolbar_combo(kapp::kTargetCombo), t);
}

// A target file may hold a name of thousands of characters: the box stays a box, the rest of the
// bar stays on the screen, and the name is still in the list.
TEST_F(MainFrame, LongTargetNameKeepsTheToolbarOnTheScreen) {
  kapp::TargetList targets = {u"M31", std::u16string(5000, u'X')};
  std::u16string current = u"M31";
  auto f = frame(129, [&](kapp::CMainFrame& fr) {
    fr.targets = &targets;
    fr.current_target = &current;
  });
  QComboBox* t = f->toolbar_combo(kapp::kTargetCombo);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->itemText(1).size(), 5000);
  // The item keeps all 5000 characters and only the box is bounded. A box sized to its longest
  // entry would be many times wider than this limit.
  EXPECT_LT(t->width(), ui::scale96(400, t));
}

TEST_F(MainFrame, HotKeyHeldElsewhereIsOffAndTheOtherStillWorks) {
  // Must be set before the frame is made, because registration happens then and is not tried again
  // in this test.
  hot_keys->taken = {ui::VK_F8};
  auto f = frame(128);
  // A refused key leaves nothing behind: the stored atom is zero and its name is not found in the
  // atom table either. The second key is handled apart from the first and keeps its atom.
  EXPECT_EQ(f->capture_hot_key_atom, 0);
  EXPECT_EQ(ui::GlobalFindAtom(kapp::kCaptureHotKeyName), 0);
  ASSERT_NE(f->video_hot_key_atom, 0);
  // The atom also serves as the id under which the key is registered.
  EXPECT_EQ(hot_keys->registered.count({f->hwnd(), f->video_hot_key_atom}), 1u);
  f.reset();  // destroy unregisters and deletes the atom
  EXPECT_TRUE(hot_keys->registered.empty());
  EXPECT_EQ(ui::GlobalFindAtom(kapp::kVideoHotKeyName), 0);
}

TEST_F(MainFrame, UnitComboListsUnitsAndSetsTheChosenOne) {
  // The callbacks read `table` and `current` by reference, so later changes to these locals are
  // what the frame sees when it asks again.
  std::vector<kapp::UnitText> table = {{u"Pixel", u"px"}, {u"Millimeter", u"mm"}, {u"Inch", u"Inch"}};
  int current = 0;
  std::vector<int> set;
  auto f = frame(128, [&](kapp::CMainFrame& fr) {
    fr.units.used_units = [&] { return table; };
    fr.units.current_length_unit = [&] { return current; };
    fr.units.set_length_unit = [&](int s) { set.push_back(s); };
  });
  QComboBox* c = f->toolbar_combo(kapp::kUnitCombo);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->count(), 3);
  EXPECT_EQ(c->itemText(0), "Pixel");
  EXPECT_EQ(c->itemText(1), "Millimeter (mm)");
  EXPECT_EQ(c->itemText(2), "Inch");  // name equals abbreviation: no brackets
  // The width still measures the bracketed form.
  const QFontMetrics fm(f->font());
  EXPECT_GE(f->MeasureUnitComboWidth(), fm.horizontalAdvance("Inch (Inch)"));
  EXPECT_GE(c->width(), c->sizeHint().width());  // the longest entry shows whole in the style's frame
  // The position in the combo is the index into the unit list, so choosing entry 1 must call
  // set_length_unit(1) exactly once.
  c->setCurrentIndex(1);
  ui::CommandRouter::instance().execute(kapp::kUnitCombo, ui::CBN_SELENDOK);
  EXPECT_EQ(set, std::vector<int>{1});
  // Unit event 17 rebuilds the items, 18 only reselects the current unit.
  table.push_back({u"Micron", u"um"});
  current = 3;
  // The current unit is already 3 but the combo still has entries 0 to 2, so the count shows that
  // event 18 did not add the new unit. Event 17 then builds four entries and can select index 3.
  ui::SendMessage(f->hwnd(), kapp::msg::kUnitEvent, 18);
  EXPECT_EQ(c->count(), 3);
  ui::SendMessage(f->hwnd(), kapp::msg::kUnitEvent, 17);
  EXPECT_EQ(c->count(), 4);
  EXPECT_EQ(c->currentIndex(), 3);
  // The unit menu's items: one past the defined units and the current one change nothing.
  auto& router = ui::CommandRouter::instance();
  set.clear();
  // There are four units, 0 to 3, and unit 3 is current. Command +2 sets unit 2, +3 is the current
  // unit and +4 lies past the end, so one call is recorded out of three. All three still return
  // true, as the frame handles the commands even when they change nothing.
  EXPECT_TRUE(router.execute(kapp::cmd::kFirstLengthUnit + 2));
  EXPECT_TRUE(router.execute(kapp::cmd::kFirstLengthUnit + 3));
  EXPECT_TRUE(router.execute(kapp::cmd::kFirstLengthUnit + 4));
  EXPECT_EQ(set, std::vector<int>{2});
  EXPECT_TRUE(router.query(kapp::cmd::kFirstLengthUnit + 3).checked);
  EXPECT_FALSE(router.query(kapp::cmd::kFirstLengthUnit + 4).enabled);
}

TEST_F(MainFrame, MagnificationComboSelectsAppliesUnitAndNotifiesTheVideoWindow) {
  kapp::MagnificationTable mag;
  // Cleared first so that the unnamed slots stay out of the combo. Only the slots filled below are
  // listed.
  mag.clear();
  // The byte counts include the terminating zero: "10x" is four 16-bit units, so 8 bytes, "mm" is
  // 6 and "100x" further down is 10.
  std::memcpy(mag.entries[0].name, u"10x", 8);
  std::memcpy(mag.entries[0].unit, u"mm", 6);
  mag.entries[0].resolution = 1000;
  std::memcpy(mag.entries[1].name, u"40x", 8);
  std::memcpy(mag.entries[1].unit, u"zz", 6);
  mag.selected = 1;
  std::vector<int> set;
  Probe video;
  auto f = frame(128, [&](kapp::CMainFrame& fr) {
    fr.magnification = &mag;
    // An entry's unit is matched against the abbreviations. "mm" is found at index 1, which is the
    // value expected in `set`, and "zz" matches none.
    fr.units.used_units = [] { return std::vector<kapp::UnitText>{{u"Pixel", u"px"}, {u"Millimeter", u"mm"}}; };
    fr.units.set_length_unit = [&](int s) { set.push_back(s); };
  });
  // Set only after loading, so the Probe records just the notices caused by the choices below.
  f->current_video_frame = video.hwnd();
  QComboBox* c = f->toolbar_combo(kapp::kMagnificationCombo);
  ASSERT_NE(c, nullptr);
  // Two named entries and a last one for "not applicable". That last position is not a table index
  // and is stored as -1.
  ASSERT_EQ(c->count(), 3);
  EXPECT_EQ(c->currentIndex(), 1);
  // The messages are pumped after each choice because the notice to the video window is posted,
  // not sent. Each choice gives one notice, even where the unit does not change, hence three in
  // all.
  auto choose = [&](int i) {
    c->setCurrentIndex(i);
    ui::CommandRouter::instance().execute(kapp::kMagnificationCombo, ui::CBN_SELENDOK);
    ui::pump_messages();
  };
  choose(1);  // its unit matches none: the unit stays
  EXPECT_TRUE(set.empty());
  choose(0);
  EXPECT_EQ(mag.selected, 0);
  EXPECT_EQ(set, std::vector<int>{1});
  choose(2);  // not applicable
  EXPECT_EQ(mag.selected, -1);
  ASSERT_EQ(video.got.size(), 3u);
  EXPECT_EQ(video.got.back(), std::make_tuple(kapp::msg::kUnitsChanged, ui::WPARAM(0), ui::LPARAM(1)));
  // kUnitsChanged with 1 rebuilds from the table and passes itself on.
  std::memcpy(mag.entries[2].name, u"100x", 10);
  mag.selected = 2;
  // Naming a third slot makes four entries with the last one. The video window must get the same 1
  // and 7 that the frame was sent, so both parameters are passed on unchanged.
  ui::SendMessage(f->hwnd(), kapp::msg::kUnitsChanged, 1, 7);
  ui::pump_messages();
  EXPECT_EQ(c->count(), 4);
  EXPECT_EQ(c->currentIndex(), 2);
  EXPECT_EQ(video.got.back(), std::make_tuple(kapp::msg::kUnitsChanged, ui::WPARAM(1), ui::LPARAM(7)));
}

TEST_F(MainFrame, TitleByBrandingSwitches) {
  // app_identity returns a reference to shared state, so a copy is kept and written back at the
  // end. The loop uses only EXPECT, so a failed case does not skip the restoring line.
  const kapp::AppIdentity saved = kapp::app_identity();
  struct Case {
    bool company, display;
    std::u16string display_name;
    QString title;
  };
  const Case cases[] = {{false, false, u"Scope Pro", "Kestrane"},
                        {true, false, u"Scope Pro", "Acme Kestrane"},
                        {true, true, u"Scope Pro", "Scope Pro"},  // the display name stands alone
                        {true, true, u"", "Acme Kestrane"}};
  // The display name replaces the whole title only when its switch is on and it is not empty. In
  // the last case the switch is on but the name is empty, so the title falls back to the company
  // word and the product name.
  for (const Case& c : cases) {
    kapp::AppIdentity& id = kapp::app_identity();
    id.ProductName = u"Kestrane";
    id.CompanyWord = u"Acme";
    id.ProductDisplayName = c.display_name;
    id.ShowCompanyOnMainWindow = c.company;
    id.ShowDisplayNameOnMainWindow = c.display;
    // The frame is a temporary and is destroyed at the end of this statement, so corvane_fini runs
    // with no frame alive and the next case starts afresh.
    EXPECT_EQ(frame(128)->windowTitle(), c.title);
    corvane_fini();
  }
  kapp::app_identity() = saved;
}

TEST_F(MainFrame, HelpDocumentOfTheLanguageElseEnglish) {
  const auto d = ktest::fresh_dir("help");
  std::filesystem::create_directories(d / "bin");
  std::filesystem::create_directories(d / "help");
  // The program file is never created, as only its path matters. The documents are looked for in a
  // "help" folder beside the program's own folder.
  const auto program = d / "bin" / "kestrane";
  // The answer follows the files on disk at each call: nothing at first, English as a fallback for
  // German once en.pdf exists, and German as soon as de.pdf is there.
  EXPECT_EQ(kapp::help_document_path(program, u"de"), std::nullopt);
  ktest::write_file(d / "help" / "en.pdf", "%PDF");
  EXPECT_EQ(kapp::help_document_path(program, u"de"), d / "help" / "en.pdf");
  ktest::write_file(d / "help" / "de.pdf", "%PDF");
  EXPECT_EQ(kapp::help_document_path(program, u"de"), d / "help" / "de.pdf");
  EXPECT_EQ(kapp::help_document_path(program, u"en"), d / "help" / "en.pdf");
}

TEST_F(MainFrame, ZoomTexts) {
  struct Case {
    QString text;
    std::optional<int> zoom;
  };
  // Blanks and one percent sign around the number are accepted, but "150x" is refused, not read as
  // 150. The three named zooms give the negative values -1, -2 and -3, which keeps them apart from
  // percentages, while nullopt means that the text is no zoom at all.
  const Case cases[] = {{"  150 % ", 150},      {"150", 150},          {"\t25%", 25},       {"150x", std::nullopt},
                        {"", std::nullopt},     {"  ", std::nullopt},  {"%", std::nullopt}, {tr(u"ids_zoom0"), -1},
                        {tr(u"ids_zoom1"), -2}, {tr(u"ids_zoom2"), -3}};
  for (const Case& c : cases) EXPECT_EQ(kapp::parse_zoom_text(c.text), c.zoom) << c.text.toStdString();
}

// A status bar narrower than the video layout's panes: no pane is drawn over another, the room the
// texts do not need goes first; with room enough the marker pane shows its widest text whole.
TEST_F(MainFrame, TheVideoLayoutsPanesNeverOverlap) {
  for (int resource : {128, 129}) {
    auto f = frame(resource);
    f->resize(1280, 720);
    f->show();
    ui::SendMessage(f->hwnd(), kapp::msg::kVideoStatusLayout, 1);
    const QString marker =
        QString::fromStdU16String(kbase::format(tavrin_string(u"ids_videomarker"), -9999, -9999, -9999, -9999, -359.9));
    for (int width : {1280, 900, 600}) {
      f->resize(width, 720);
      f->set_status_pane_text(31261, marker);
      QCoreApplication::processEvents();
      // The resize and the new text only mark the layout as outdated. It is activated here so that
      // the geometries read next belong to the current width.
      f->statusBar()->layout()->activate();
      const std::vector<std::uint32_t> ids = f->status_pane_ids();
      // Written as i + 1 < size because the size is unsigned: size - 1 would wrap round to a huge
      // number for an empty list.
      for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        const QRect a = f->status_pane(ids[i])->geometry(), b = f->status_pane(ids[i + 1])->geometry();
        // QRect::right() is left + width - 1. A pane at 0 with width 100 ends at 99, so a
        // neighbour that starts at 100 touches it and passes.
        EXPECT_LE(a.right(), b.left()) << resource << " at " << width << ": " << ids[i] << " over " << ids[i + 1];
      }
      if (width == 1280) {
        EXPECT_GE(f->status_pane(31261)->contentsRect().width(),
                  f->status_pane(31261)->fontMetrics().horizontalAdvance(marker))
            << resource;
      }
    }
    f->close();
  }
  kapp::IsAstronomyEdition = false;
}

// The left tab group shows every pane's tab whole, none scrolled out of sight, on a large and a
// small screen: the dock area grows to the tabs' width.
TEST_F(MainFrame, EveryLeftPaneTabShowsItsWholeTitle) {
  for (int resource : {128, 129}) {
    for (QSize screen : {QSize(1920, 1080), QSize(1280, 800)}) {
      auto f = frame(resource);
      f->resize(screen);
      f->show();
      QCoreApplication::processEvents();
      f->layout()->activate();
      QTabBar* tabs = nullptr;
      // The tab bars of docked panes are direct children of the main window, and hidden ones may
      // linger there. The wanted group is therefore picked as the visible bar whose first tab is
      // the camera pane.
      for (QTabBar* t : f->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
        if (t->isVisible() && t->count() > 0 && t->tabText(0) == tr(u"ids_camera")) tabs = t;
      ASSERT_NE(tabs, nullptr) << resource;
      // The frame of resource 129 has no layer or property pane, which takes the five tabs of the
      // left group down to three.
      EXPECT_EQ(tabs->count(), resource == 128 ? 5 : 3);
      const QRect inside = tabs->rect();
      for (int i = 0; i < tabs->count(); ++i) {
        const QRect r = tabs->tabRect(i);
        EXPECT_TRUE(inside.contains(r)) << resource << " " << screen.width() << ": " << tabs->tabText(i).toStdString();
        EXPECT_GE(r.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) << tabs->tabText(i).toStdString();
      }
      // The bar itself lies within the frame, left of the image area.
      const QRect bar(tabs->mapTo(f.get(), QPoint(0, 0)), tabs->size());
      EXPECT_LE(bar.right(), f->centralWidget()->geometry().left()) << resource << " " << screen.width();
      f->close();
    }
  }
  kapp::IsAstronomyEdition = false;
}

TEST_F(MainFrame, StatusLayoutsByMessage) {
  auto f = frame(128);
  auto send = [&](std::uint32_t m, ui::WPARAM w) { ui::SendMessage(f->hwnd(), m, w); };
  send(kapp::msg::kImageStatusLayout, 1);
  EXPECT_EQ(f->status_pane_ids(), (std::vector<std::uint32_t>{149, 154, 152, 156, 179, 31259, 158}));
  send(kapp::msg::kVideoStatusLayout, 1);
  EXPECT_EQ(f->status_pane_ids(), (std::vector<std::uint32_t>{140, 31263, 173, 31261, 147, 31262, 31260, 31259}));
  // The position pane takes the widest marker text of the translation.
  const QString marker =
      QString::fromStdU16String(kbase::format(tavrin_string(u"ids_videomarker"), -9999, -9999, -9999, -9999, -359.9));
  EXPECT_GE(f->status_pane(31261)->sizeHint().width(), f->status_pane(31261)->fontMetrics().horizontalAdvance(marker));
  // The source's pane takes the capture status's longest text, as the capture subsystem gives it.
  const QString longest = QString(400, QLatin1Char('W'));
  const auto kept = kapp::capture_status_widest_hook();
  // The hook holds a reference to the local `longest`, so the former hook is put back straight
  // after the one message that needs it.
  kapp::capture_status_widest_hook() = [&] { return longest.toStdU16String(); };
  // The video layout is already active, and only value 2 builds it again. With 1 the pane would
  // keep the width measured before the hook was changed.
  send(kapp::msg::kVideoStatusLayout, 2);
  kapp::capture_status_widest_hook() = kept;
  // Fetched after the rebuild, because a rebuild replaces the labels and an earlier pointer would
  // no longer be the pane's.
  QLabel* source = f->status_pane(140);
  source->setText(longest);  // shown whole, not cut to the pane's share
  EXPECT_GE(source->minimumSizeHint().width(), source->fontMetrics().horizontalAdvance(longest));
  // Keeping and rebuilding give the same pane ids, so the label's address is what tells them
  // apart.
  QLabel* first = f->status_pane(140);
  send(kapp::msg::kVideoStatusLayout, 1);  // activated again: kept
  EXPECT_EQ(f->status_pane(140), first);
  send(kapp::msg::kVideoStatusLayout, 2);  // engine connection restarted: rebuilt
  EXPECT_NE(f->status_pane(140), first);
  f->status_layout_frozen = true;  // while a child is made
  send(kapp::msg::kBrowserStatusLayout, 1);
  // A layout message that comes while the layout is frozen is dropped, not kept for later: the
  // browser layout appears only after the message is sent again below.
  EXPECT_EQ(f->status_layout_kind(), kapp::kLayoutVideo);
  f->status_layout_frozen = false;
  send(kapp::msg::kBrowserStatusLayout, 1);
  EXPECT_EQ(f->status_pane_ids(), (std::vector<std::uint32_t>{141, 144, 142}));
  send(kapp::msg::kChildFrameDestroyed, 0);  // the last child went
  EXPECT_EQ(f->status_pane_ids(), std::vector<std::uint32_t>{122});
}

TEST_F(MainFrame, VideoStatusProgressAndStitchIcons) {
  auto f = frame(128);
  // Without the video layout there is no pane 31263. The call must do nothing, and asking for the
  // missing pane's text gives an empty string.
  f->set_status_pane_text("ignored", 10, 5);  // not the video layout
  EXPECT_EQ(f->status_pane_text(31263), "");
  ui::SendMessage(f->hwnd(), kapp::msg::kVideoStatusLayout, 1);
  f->set_status_pane_text("Exposure: 2 s", 10, 40);
  QProgressBar* bar = f->status_pane(31263)->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(bar->text(), "Exposure: 2 s");
  // With both numbers zero the progress bar is removed and the pane shows plain text again. With
  // 10 and 40 above, the bar stood at 40 and carried the text itself.
  f->set_status_pane_text("done", 0, 0);
  EXPECT_EQ(f->status_pane(31263)->findChild<QProgressBar*>(), nullptr);
  EXPECT_EQ(f->status_pane_text(31263), "done");

  ui::SendMessage(f->hwnd(), kapp::msg::kLiveStitchStatusLayout, 1);
  EXPECT_EQ(f->status_pane_text(151), tr(u"ids_quality"));
  // The states run in sequence on one frame, so the order matters. State 1 comes back after 5 and
  // after 0, both of which clear the icon, to show that it can be set again. States 2 and 4 share
  // one icon.
  const std::pair<int, int> states[] = {{1, 176}, {2, 178}, {4, 178}, {3, 177}, {5, 0}, {1, 176}, {0, 0}, {1, 176}};
  for (auto [state, icon] : states) {
    f->set_stitch_status_icon(state);
    EXPECT_EQ(f->current_stitch_icon(), icon) << state;
  }
  f->set_stitch_status_icon(0);
  EXPECT_EQ(f->status_pane_text(151), "");  // no icon, no text
}

// Commands of the image panes' double-clicks belong to the active view, not to the frame: the relay
// takes the menu's route, and a command its update rule disables is not run.
class PaneCommands : public ui::CommandTarget {
 public:
  std::vector<std::uint32_t> ran;
  bool resolution_enabled = true;
  void OnCommand(std::uint32_t id) { ran.push_back(id); }
  void OnUpdateResolution(ui::CommandState& s) { s.Enable(resolution_enabled); }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
};
// The table is chained to the base class's table. The three ranges hold one command each, and only
// 30866 has an update rule, so it is the one that `resolution_enabled` can switch off.
const ui::CommandTable PaneCommands::kTable(&ui::CommandTarget::kCommands,
                                            {ui::on_command_range(30780, 30780, &PaneCommands::OnCommand),
                                             ui::on_command_range(30903, 30903, &PaneCommands::OnCommand),
                                             ui::on_command_range(30866, 30866, &PaneCommands::OnCommand),
                                             ui::on_update(30866, &PaneCommands::OnUpdateResolution)});

TEST_F(MainFrame, StatusPaneDoubleClickRunsTheViewsCommand) {
  auto f = frame(128);
  PaneCommands view;
  // A plain pointer to a local that is destroyed before the frame, so the list is cleared at the
  // end of the test.
  f->extra_command_targets.push_back(&view);
  ui::SendMessage(f->hwnd(), kapp::msg::kImageStatusLayout, 1);
  auto double_click = [&](std::uint32_t pane) {
    QLabel* label = f->status_pane(pane);
    ASSERT_NE(label, nullptr) << pane;
    const QPointF at(label->rect().center());
    QMouseEvent e(QEvent::MouseButtonDblClick, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    // sendEvent delivers the double-click at once, but the command it sets off is posted, so it
    // runs in the pump that follows.
    QCoreApplication::sendEvent(label, &e);
    ui::pump_messages();
  };
  double_click(152);  // "Zoom: ..." runs Actual Size
  double_click(154);  // the image size runs Image Size
  double_click(158);  // "Bits: ..., Resolution: ..." runs Resolution
  EXPECT_EQ(view.ran, (std::vector<std::uint32_t>{30780, 30903, 30866}));
  view.ran.clear();
  view.resolution_enabled = false;
  double_click(158);
  EXPECT_TRUE(view.ran.empty());
  f->extra_command_targets.clear();
}

// The View menu of both editions holds the grid commands in a "Grids" pop-up, in the rulers' order,
// with the presets filled in when their pop-up opens.
TEST_F(MainFrame, ViewMenuHoldsTheGrids) {
  // The presets are one shared list, set before the frames are made and emptied after the loop so
  // that other tests do not find this entry.
  kviews::GridPresets() = {{u"Cells & dots", {kviews::GridLine{kviews::kGridLineVertical, 10, 0.0}}}};
  for (int resource : {128, 129}) {
    SCOPED_TRACE(resource);
    auto f = frame(resource);
    kviews::install_grids();
    auto sub_menu = [](QMenu* m, const QString& text) -> QMenu* {
      for (QAction* a : m->actions())
        if (a->menu() && a->text() == text) return a->menu();
      return nullptr;
    };
    QMenu* view = nullptr;
    for (QAction* a : f->menuBar()->actions())
      if (a->text() == "&View") view = a->menu();
    ASSERT_NE(view, nullptr);
    QMenu* grids = sub_menu(view, "&Grids");
    ASSERT_NE(grids, nullptr);
    std::vector<std::uint32_t> ids;  // 1: the presets' pop-up
    for (QAction* a : grids->actions()) ids.push_back(a->menu() ? 1u : ui::command_id(a));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{30978, 0, 31000, 30999, 31001, 31525, 0, 30979, 0, 31522, 31523, 0, 1}));
    QMenu* presets = sub_menu(grids, "Prese&t");
    ASSERT_NE(presets, nullptr);
    // Emitted by hand, because the pop-up is filled on this signal and the test does not open a
    // real menu.
    Q_EMIT presets->aboutToShow();
    ASSERT_EQ(presets->actions().size(), 1);
    // A single "&" in an action's text marks the shortcut letter and is not shown. The preset's
    // own "&" must therefore be doubled to appear as a character.
    EXPECT_EQ(presets->actions()[0]->text(), "Cells && dots");
    EXPECT_EQ(ui::command_id(presets->actions()[0]), kviews::gridcmd::kFirstPreset);
    EXPECT_FALSE(presets->actions()[0]->isEnabled());  // no image window
  }
  kviews::GridPresets().clear();
}

TEST_F(MainFrame, TooltipsAndToolbarContextMenu) {
  auto f = frame(128);
  // A command with a text of its own in the string table uses that, whatever the action says.
  EXPECT_EQ(f->ToolbarButtonToolTip(57601, "x"), tr(u"ids_open"));
  // Without such a text the action's own is trimmed: the shortcut mark, the dots and the part
  // after the tab go, so "&Open Image...\tCtrl+O" becomes "Open Image".
  EXPECT_EQ(f->ToolbarButtonToolTip(1, "&Open Image...\tCtrl+O"), "Open Image");
  // The menu belongs to the caller, so it is deleted here once its command ids are copied.
  auto ids = [](QMenu* m) {
    std::vector<std::uint32_t> v;
    for (QAction* a : m->actions()) v.push_back(ui::command_id(a));
    delete m;
    return v;
  };
  const std::vector<std::uint32_t> whole = {30235, 30987, 30988, 30860, 30859, 30989, 0, 31174};
  // One list serves three places: the toolbar's menu adds a zero and 30203, the menu bar's is the
  // list itself, and a pane's menu drops the last two entries, leaving the six pane toggles.
  std::vector<std::uint32_t> on_toolbar = whole;
  on_toolbar.insert(on_toolbar.end(), {0, 30203});
  EXPECT_EQ(ids(f->ToolbarContextMenu(f->main_toolbar())), on_toolbar);
  EXPECT_EQ(ids(f->ToolbarContextMenu(f->menuBar())), whole);
  EXPECT_EQ(ids(f->ToolbarContextMenu(f->pane(kapp::kCameraPaneId))),
            std::vector<std::uint32_t>(whole.begin(), whole.end() - 2));
  // A toggle hides a visible pane and checks only while it shows.
  ASSERT_FALSE(f->pane(kapp::kUndoPaneId)->isHidden());
  ui::CommandRouter::instance().execute(30988);
  EXPECT_TRUE(f->pane(kapp::kUndoPaneId)->isHidden());
  EXPECT_FALSE(ui::CommandRouter::instance().query(30988).checked);
  ui::CommandRouter::instance().execute(30860);  // the measurement sheet starts closed
  EXPECT_TRUE(ui::CommandRouter::instance().query(30860).checked);
}

TEST_F(MainFrame, DropsOnTheFrameAndTheStatusBarAreOfferedAsCopies) {
  auto f = frame(128);
  for (QWidget* w : {static_cast<QWidget*>(f.get()), static_cast<QWidget*>(f->statusBar())}) {
    // The same frame serves both rounds, so its record is emptied to show that each widget's drop
    // alone led to one kOpenPath.
    f->handled.clear();
    QMimeData m;
    m.setUrls({QUrl::fromLocalFile("/d/a.kvq")});
    // A source that offers a move must not be told to delete the user's file.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &m, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &m, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ui::pump_messages();
    EXPECT_EQ(f->handled, (std::vector<std::pair<std::uint32_t, ui::WPARAM>>{{kapp::msg::kOpenPath, 0}}));
  }
}

// ---- the drop target ----

std::unique_ptr<QMimeData> files(std::initializer_list<const char*> names) {
  auto m = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const char* n : names) urls << QUrl::fromLocalFile(QString::fromUtf8(n));
  m->setUrls(urls);
  return m;
}

class Drop : public ::testing::Test {
 protected:
  void SetUp() override {
    kapp::IsAstronomyEdition = false;
    // The library knows only these two spellings, so any other name that is accepted in these
    // tests was recognised by the drop target itself.
    target.image_library_knows = [](std::u16string_view ext) { return ext == u"png" || ext == u"PNG"; };
    target.video_window_open = [this] { return video_open; };
    target.current_video_frame = [this] { return video.hwnd(); };
    target.open_dib_as_new_image = [this](kimage::Dib d) {
      opened.push_back(std::move(d));
      return true;
    };
  }
  void TearDown() override { kapp::IsAstronomyEdition = false; }
  // `frame` must be declared before `target`, because members are initialised in the order of
  // declaration and the target is built with the frame's window.
  Probe frame, video;
  kapp::COleDropTargetEx target{frame.hwnd()};
  bool video_open = false;
  std::vector<kimage::Dib> opened;
};

TEST_F(Drop, FilesByEditionPatternAndVideoState) {
  constexpr std::uint32_t kOpen = kapp::msg::kOpenPath, kVideo = kapp::msg::kOpenVideoOrStream;
  struct Case {
    bool astronomy, video_open;
    std::initializer_list<const char*> names;
    int effect;
    std::vector<std::uint32_t> posted;
  };
  // A real folder whose name looks like an image's.
  const std::string folder = (std::filesystem::temp_directory_path() / "kdrop-pictures.png").string();
  std::filesystem::create_directories(folder);
  // The effect and the posted messages are given apart because one drop can mix names: the folder
  // with "/d/i.png" is taken but posts one message. "/d/v.MP4" shows that case does not matter,
  // and "/d.x/noext" that a dot in a folder's name is not read as an extension.
  const Case cases[] = {
      {false, false, {folder.c_str()}, kapp::COleDropTargetEx::kNone, {}},
      {false, false, {folder.c_str(), "/d/i.png"}, kapp::COleDropTargetEx::kMove, {kOpen}},
      {false, false, {"/d/a.kvq"}, kapp::COleDropTargetEx::kMove, {kOpen}},
      {false, false, {"/d/A.SER"}, kapp::COleDropTargetEx::kNone, {}},  // only the library could know it
      {true, false, {"/d/A.SER"}, kapp::COleDropTargetEx::kMove, {kOpen}},
      {true, false, {"/d/b.FITS", "/d/c.fit"}, kapp::COleDropTargetEx::kMove, {kOpen, kOpen}},
      {false, false, {"/d/folder"}, kapp::COleDropTargetEx::kNone, {}},
      {false, false, {"/d/v.MP4"}, kapp::COleDropTargetEx::kMove, {kVideo}},
      {false, true, {"/d/v.mp4"}, kapp::COleDropTargetEx::kNone, {}},
      // With an image in the same drop the drag is taken; the frame refuses the video's request.
      {false, true, {"/d/v.mp4", "/d/i.png"}, kapp::COleDropTargetEx::kMove, {kVideo, kOpen}},
      {false, false, {"/d.x/noext"}, kapp::COleDropTargetEx::kNone, {}},
  };
  for (const Case& c : cases) {
    kapp::IsAstronomyEdition = c.astronomy;
    video_open = c.video_open;
    // The Probe is shared by all cases, so the messages of the one before are dropped first.
    frame.got.clear();
    auto m = files(c.names);
    const std::string what = *c.names.begin();
    EXPECT_EQ(target.OnDragEnter(m.get()), c.effect) << what;
    // A refused drag never drops.
    if (c.effect != kapp::COleDropTargetEx::kNone) {
      EXPECT_EQ(target.OnDrop(m.get()), !c.posted.empty()) << what;
    }
    ui::pump_messages();
    std::vector<std::uint32_t> got;
    for (auto& [id, w, l] : frame.got) got.push_back(id);
    EXPECT_EQ(got, c.posted) << what;
  }
  std::filesystem::remove(folder);
}

TEST_F(Drop, TenImagesPostTenPathsEachWithItsOwnCopy) {
  auto m = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (int i = 0; i < 10; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/d/%1.png").arg(i));
  m->setUrls(urls);
  EXPECT_TRUE(target.OnDrop(m.get()));
  ui::pump_messages();
  ASSERT_EQ(frame.paths.size(), 10u);
  // The paths are read long after the drop has returned, so each message has to own its string.
  // The last one shows that the order of the drop is kept.
  EXPECT_EQ(frame.paths[9], u"/d/9.png");
}

TEST_F(Drop, BitmapsGoThroughTheValidator) {
  const QString dib_mime = kimage::clipboard_format_mime(kimage::CF_DIB);
  kimage::Dib good = kimage::Dib::create(4, 2, 24);
  QMimeData m;
  m.setData(dib_mime, QByteArray(reinterpret_cast<const char*>(good.data()), qsizetype(good.size())));
  EXPECT_EQ(target.OnDragOver(&m), kapp::COleDropTargetEx::kCopy);
  EXPECT_TRUE(target.OnDrop(&m));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].header()->biWidth, 4);
  // A damaged block is read (true) but opens nothing.
  QMimeData bad;
  // Sixty bytes are enough for a bitmap header, so the block is refused for what its fields say,
  // not for being too short. The count of opened images stays at one.
  bad.setData(dib_mime, QByteArray(60, '\x7f'));
  EXPECT_TRUE(target.OnDrop(&bad));
  EXPECT_EQ(opened.size(), 1u);
  QMimeData empty;
  // The format is named but has no bytes. Unlike the damaged block, this is refused during the
  // drag already, and the drop returns false.
  empty.setData(dib_mime, QByteArray());
  EXPECT_EQ(target.OnDragOver(&empty), kapp::COleDropTargetEx::kNone);
  EXPECT_FALSE(target.OnDrop(&empty));
}

// Other programs drag pictures as image types (a PNG, a JPEG), not as our packed bitmap: the frame
// takes them as bitmaps, with their pixels.
TEST_F(Drop, PicturesOfOtherProgramsOpenAsImages) {
  QImage picture(5, 3, QImage::Format_RGB32);
  picture.fill(QColor(10, 200, 30));
  for (const char* type : {"png", "jpeg"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, type, 100));
    QMimeData m;
    m.setData(QStringLiteral("image/") + type, bytes);
    EXPECT_EQ(target.OnDragOver(&m), kapp::COleDropTargetEx::kCopy) << type;
    EXPECT_TRUE(target.OnDrop(&m)) << type;
  }
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].header()->biWidth, 5);
  // The height may be negative in a bitmap header, where the sign gives the order of the rows, so
  // only its size is compared.
  EXPECT_EQ(std::abs(opened[0].header()->biHeight), 3);
  // The first picture is the PNG, which keeps colours exactly, while JPEG may shift them even at
  // quality 100. The picture has one colour, so the first pixel is the same whichever row is
  // stored first.
  const std::uint8_t* px = kimage::dib_bits(&opened[0]);  // blue, green, red
  EXPECT_EQ(px[0], 30);
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[2], 10);
  // Bytes that decode to no picture open nothing.
  QMimeData junk;
  junk.setData(QStringLiteral("image/png"), QByteArray("not a picture"));
  EXPECT_TRUE(target.OnDrop(&junk));
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(Drop, LiveVideoDragCapturesOnlyFromThisProgramsVideoWindow) {
  const QString mime = kimage::clipboard_format_mime(kapp::video_drag_format());
  // Packs the window handle and the still flag, then brings the block to the wanted length: 12 is
  // accepted, 16 adds zeros at the end and 11 cuts off the last byte.
  auto block = [&](ui::Hwnd h, int size, bool still = false) {
    QByteArray b = kapp::pack_video_drag_block({static_cast<std::uint64_t>(h), still});
    b.resize(size, '\0');
    auto m = std::make_unique<QMimeData>();
    m->setData(mime, b);
    return m;
  };
  EXPECT_EQ(target.OnDragOver(block(video.hwnd(), 12).get()), kapp::COleDropTargetEx::kCopy);
  // The drop returns false although the capture is asked for: the request goes to the video window
  // as a posted command, and no image has come through the drop itself.
  EXPECT_FALSE(target.OnDrop(block(video.hwnd(), 12).get()));
  // A still drag and a longer block ask the same: the window's Capture Image decides what it takes.
  EXPECT_FALSE(target.OnDrop(block(video.hwnd(), 16, true).get()));
  Probe other;  // a live window, but not the video window
  EXPECT_FALSE(target.OnDrop(block(other.hwnd(), 12).get()));
  EXPECT_FALSE(target.OnDrop(block(video.hwnd(), 11).get()));  // too short
  ui::pump_messages();
  // Of the four drops only two name the video window in a block of at least 12 bytes. The
  // drag-over before them posts nothing.
  ASSERT_EQ(video.got.size(), 2u);
  for (const auto& got : video.got)
    EXPECT_EQ(got, std::make_tuple(ui::WM_COMMAND, ui::WPARAM(kapp::kCaptureImageCommand), ui::LPARAM(0)));
  EXPECT_TRUE(other.got.empty());
}

TEST_F(Drop, RefusedWhileAThumbnailDragRuns) {
  // The same file is accepted as a move when this callback is not set, so the refusal comes from
  // the running thumbnail drag alone.
  target.thumbnail_drag_running = [] { return true; };
  EXPECT_EQ(target.OnDragOver(files({"/d/a.kvq"}).get()), kapp::COleDropTargetEx::kNone);
}

// File > Open Image: the chosen files go to the image windows, and a message 1125 from a drop too;
// without image windows the command is off.
TEST_F(MainFrame, OpenImageAndOpenRequestsReachTheImageWindows) {
  auto f = frame(128);
  kapp::image_window_hooks() = {};
  EXPECT_FALSE(ui::CommandRouter::instance().query(kapp::kFileOpenCommand).enabled);
  int dialogs = 0;
  std::vector<std::u16string> opened;
  kapp::image_window_hooks().file_open = [&] { ++dialogs; };
  // The comma expression stores the path and then gives true as the hook's result.
  kapp::image_window_hooks().open_path = [&](const std::u16string& p) { return opened.push_back(p), true; };
  EXPECT_TRUE(ui::CommandRouter::instance().query(kapp::kFileOpenCommand).enabled);
  ASSERT_TRUE(ui::CommandRouter::instance().execute(kapp::kFileOpenCommand));
  EXPECT_EQ(dialogs, 1);
  ui::PostMessageOwned(f->hwnd(), kapp::msg::kOpenPath, std::make_unique<std::u16string>(u"/d/c.kvq"));
  ui::pump_messages();
  // The command only counts a dialog and adds no path, so the entry found here can come only from
  // the posted message.
  EXPECT_EQ(opened.back(), u"/d/c.kvq");
  // The hooks hold references to the locals above, so they are emptied before those go out of
  // scope.
  kapp::image_window_hooks() = {};
}

}  // namespace

namespace {

// The custom-object button lists the user's measurement types each time its menu opens.
TEST_F(MainFrame, MeasurementTypeMenuListsTheTypesWhenItOpens) {
  auto f = frame(128);
  QAction* button = ui::find_toolbar_action(f->main_toolbar(), 31620);
  ASSERT_NE(button, nullptr);
  QMenu* popup = button->menu();
  ASSERT_NE(popup, nullptr);
  kmeasure::Defs().measureTypes = std::vector<kmeasure::MeasureType>{{"k1", u"A&B", {5, 2}}, {"k2", u"Gap", {2, 2}}};
  // The signal is sent by hand to fill the menu without showing it. It is sent again after the
  // types are reset, and the single entry found then shows that the old items are replaced, not
  // added to.
  Q_EMIT popup->aboutToShow();
  ASSERT_EQ(popup->actions().size(), 2);
  EXPECT_EQ(popup->actions()[0]->text(), "A&&B");
  EXPECT_EQ(popup->actions()[1]->text(), "Gap");
  // The command ids follow the position in the list, starting at 32000, so the second type gets
  // 32001.
  EXPECT_EQ(ui::command_id(popup->actions()[0]), 32000u);
  EXPECT_EQ(ui::command_id(popup->actions()[1]), 32001u);
  EXPECT_FALSE(popup->actions()[1]->isEnabled());  // no image window
  kmeasure::Defs().measureTypes.reset();
  Q_EMIT popup->aboutToShow();
  // With no types the menu still holds one disabled "none" entry, so it never opens empty.
  ASSERT_EQ(popup->actions().size(), 1);
  EXPECT_EQ(popup->actions()[0]->text(), tr(u"ids_none"));
  EXPECT_FALSE(popup->actions()[0]->isEnabled());
}

// The capture, folder, thumbnail, stitching and depth-of-field accelerators of each edition sit on
// their menu items.
TEST_F(MainFrame, AcceleratorsOfTheCaptureFolderAndThumbnailCommands) {
  struct Case {
    int resource;
    std::uint32_t command;
    QKeySequence keys;
  };
  const Case cases[] = {
      {128, 30835, QKeySequence(Qt::Key_F8)},           {128, 30823, QKeySequence(Qt::Key_F9)},
      {128, 31476, QKeySequence(QStringLiteral("Ctrl+T"))}, {128, 31078, QKeySequence(QStringLiteral("Ctrl+F"))},
      {128, 30244, QKeySequence(QStringLiteral("Ctrl+Shift+T"))}, {129, 30244, QKeySequence(QStringLiteral("Ctrl+Shift+T"))},
      {129, 30835, QKeySequence(Qt::Key_F8)},
      {129, 30844, QKeySequence(Qt::Key_F7)},           {129, 30823, QKeySequence(Qt::Key_F9)},
      {129, 31452, QKeySequence(Qt::Key_F10)},          {129, 30501, QKeySequence(QStringLiteral("Ctrl+I"))},
      {129, 30502, QKeySequence(QStringLiteral("Ctrl+R"))}, {129, 31476, QKeySequence(QStringLiteral("Ctrl+T"))},
  };
  for (int resource : {128, 129}) {
    auto f = frame(resource);
    std::map<std::uint32_t, QKeySequence> keys;
    // A std::function, because the lambda has to call itself for nested menus. Items without a
    // command id are skipped, and emplace keeps the first shortcut found when a command appears in
    // more than one menu.
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
      for (QAction* a : m->actions()) {
        if (a->menu()) walk(a->menu());
        else if (ui::command_id(a)) keys.emplace(ui::command_id(a), a->shortcut());
      }
    };
    for (QAction* top : f->menuBar()->actions())
      if (top->menu()) walk(top->menu());
    for (const Case& c : cases) {
      if (c.resource == resource) {
        // Indexing a command that is in no menu gives an empty key sequence, which differs from
        // each expected one, so a missing item fails here as well.
        EXPECT_EQ(keys[c.command], c.keys) << resource << " " << c.command;
      }
    }
  }
}

// File > Report lists the templates each time it opens; without an image they cannot be used.
TEST_F(MainFrame, ReportMenuListsTheTemplatesWhenItOpens) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("report_menu_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "Week & Day.docx") << "x";
  std::ofstream(dir / "Sheet.xlsx") << "x";
  // The second folder is never created, so the list has to cope with a folder that does not exist.
  kmeasure::SetReportFolders(dir, dir / "none");
  auto f = frame(128);
  QMenu* popup = nullptr;
  QAction* current = nullptr;
  for (QAction* top : f->menuBar()->actions())
    if (top->menu())
      for (QAction* a : top->menu()->actions()) {
        // Both items are found by command id, not by title. The templates' pop-up is the one whose
        // first item is 30650, and the check for an empty menu comes before that item is read.
        if (ui::command_id(a) == 31516) current = a;
        if (a->menu() && !a->menu()->actions().isEmpty() && ui::command_id(a->menu()->actions()[0]) == 30650)
          popup = a->menu();
      }
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->shortcut(), QKeySequence(Qt::Key_F10));
  ASSERT_NE(popup, nullptr);
  Q_EMIT popup->aboutToShow();
  ASSERT_EQ(popup->actions().size(), 2);
  // The .docx file comes before the .xlsx one although "Sheet" sorts before "Week", so the order
  // is not by name alone. The ids follow this order, which gives the second file 30651.
  EXPECT_EQ(popup->actions()[0]->text(), "Week && Day.docx");
  EXPECT_EQ(ui::command_id(popup->actions()[1]), 30651u);
  EXPECT_FALSE(popup->actions()[0]->isEnabled());  // no image window
  // The report folders are shared state and point into the directory removed next, so they are
  // reset first.
  kmeasure::SetReportFolders({}, {});
  fs::remove_all(dir);
}

}  // namespace
