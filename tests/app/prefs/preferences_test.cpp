/*
 * Drives the preferences sheet through simulated clicks, typed values and its buttons, then checks
 * what reached the settings store, the running settings, the camera and the main frame. The
 * fixture fills the preferences host with hooks that lead to a fake frame and a camera log, and a
 * test may add its own. Options leave the miscellaneous page in two ways: some are stored as soon
 * as the page is left, others wait for Apply or OK. Stored values and the edition must be set
 * before `open`, because the page takes its starting state from them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTreeWidgetItemIterator>
#include <fstream>

#include "app/prefs/preferences_sheet.h"
#include "files/metadata_store.h"
#include "fixture.h"
#include "kit/branding.h"
#include "kit/messages.h"
#include "measure/settings/drawing_settings.h"

namespace {

using kapp::CMiscPage;
using kapp::CPreferencesSheet;
using kapp::PrefsPage;

// Stands in for the main frame: records the messages the preferences post and send to it, and has
// one child window that records the settings-applied broadcast.
class FakeFrame : public QWidget, public ui::Window {
 public:
  // Sits below the frame to show that the broadcast reaches child windows too, not just the main
  // frame.
  class Child : public QWidget, public ui::Window {
   public:
    explicit Child(QWidget* p) : QWidget(p), ui::Window(this) {}
    int applied = 0;
    ui::LRESULT OnApplied(ui::Message&) { return ++applied, 0; }
    static const ui::MessageTable kMessages;

   protected:
    const ui::MessageTable& messages() const override { return kMessages; }
  };
  // Qt's parent link owns the child, so it is deleted with the frame.
  FakeFrame() : ui::Window(this), child(new Child(this)) {}
  Child* child;
  int relayouts = 0;
  ui::LRESULT OnRelayout(ui::Message&) { return ++relayouts, 0; }
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
};
const ui::MessageTable FakeFrame::Child::kMessages = ui::message_table<FakeFrame::Child>(
    &ui::Window::kMessages, {{kapp::msg::kSettingsApplied, &FakeFrame::Child::OnApplied}});
const ui::MessageTable FakeFrame::kMessages =
    ui::message_table<FakeFrame>(&ui::Window::kMessages, {{kapp::msg::kSidebarRelayout, &FakeFrame::OnRelayout}});

class PreferencesTest : public ktest::PrefsTest {
 protected:
  // The base SetUp comes first because it resets the preferences host; hooks set before it would
  // be lost. The camera defaults chosen here explain numbers seen later: a gain of 500 allows up
  // to 5000, and an exposure of 350 is sent to the camera as 350000.
  void SetUp() override {
    ktest::PrefsTest::SetUp();
    // Lists section 27 but not 24; the sidebar test relies on this for their starting states.
    kapp::CameraPaneSectionOrder() = {2, 3, 27};
    kapp::DefaultAeMaxExposure = 350;
    kapp::DefaultAeMaxGain = 500;
    kmeasure::Drawing().cursor = 0;
    auto& host = kapp::preferences_host();
    host.main_frame = [this] { return frame.hwnd(); };
    host.native_camera = [this] {
      kapp::NativeCameraAutoExposure cam;
      // Camera calls are logged as text in one list, so a single comparison checks the values,
      // their order and that nothing else was sent.
      cam.put_max_time_and_gain = [this](std::uint32_t us, std::uint16_t gain) {
        camera.push_back("limits " + std::to_string(us) + " " + std::to_string(gain));
      };
      cam.put_option = [this](std::uint32_t option, std::int32_t v) {
        camera.push_back("option " + std::to_string(option) + " " + std::to_string(v));
      };
      return cam;
    };
  }
  void TearDown() override {
    // The sheet goes before the host hooks and the message-box sink are cleared, so its
    // destruction still finds them in place.
    sheet.reset();
    ktest::PrefsTest::TearDown();
  }

  // Opens the sheet on a page, as a user sees it.
  CMiscPage& open(int start_page = 7) {
    // Replaces the sheet of an earlier call and so destroys it: a page reference or item pointer
    // taken from that sheet must not be used afterwards. Page 7 is the miscellaneous page of the
    // microscope edition; the astronomy edition needs 8.
    sheet = std::make_unique<CPreferencesSheet>(nullptr, 0, start_page);
    sheet->Create();
    sheet->resize(700, 600);
    sheet->show();
    // Lets pending show and layout events run, so the item rectangles used for clicks are up to
    // date.
    QApplication::processEvents();
    return sheet->misc;
  }
  kapp::CTreeOptionsCtrl& tree() { return sheet->misc.tree(); }
  // A click on the item's check box or radio button.
  void click(QTreeWidgetItem* item) {
    // ASSERT returns from this helper only: a null item is reported as a failure, but the calling
    // test goes on.
    ASSERT_NE(item, nullptr);
    // Scrolling comes before the rectangle is read, because a rectangle taken earlier would point
    // at the item's old place.
    tree().scrollToItem(item);
    QApplication::processEvents();
    tree().ClickAt(tree().IconRect(item).center());
  }
  QTreeWidgetItem* child_labelled(QTreeWidgetItem* parent, const QString& label) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == label) return parent->child(i);
    ADD_FAILURE() << "no item " << label.toStdString();
    return parent->child(0);
  }
  // Types a value into an item's editor, as a user does.
  void type_value(QTreeWidgetItem* item, const QString& value) {
    tree().setCurrentItem(item);
    if (!tree().editing()) tree().ClickAt(tree().LabelRect(item).center());  // already selected
    auto* e = dynamic_cast<kapp::CTreeOptionsEdit*>(tree().text_editor());
    ASSERT_NE(e, nullptr);
    e->line_edit()->setText(value);
  }
  void apply() { sheet->ClickButton(static_cast<int>(ui::ID_APPLY_NOW)); }

  FakeFrame frame;
  std::unique_ptr<CPreferencesSheet> sheet;
  std::vector<std::string> camera;
};

// The astronomy edition starts with the record page, and its grid and miscellaneous pages sit one
// place later than the microscope's: 4 and 7 become 5 and 8. A page the edition lacks, report for
// astronomy or target for the microscope, gives -1 rather than a neighbour's index.
TEST_F(PreferencesTest, EachEditionAddsItsPagesInOrderAndOpensOnTheOpenersPage) {
  struct Row {
    bool astronomy;
    int count;
    PrefsPage first;
    int grid, misc;
  };
  for (const Row& r : {Row{false, 8, PrefsPage::quick_save, 4, 7}, Row{true, 9, PrefsPage::record, 5, 8}}) {
    SCOPED_TRACE(r.astronomy ? "astronomy" : "microscope");
    kapp::IsAstronomyEdition = r.astronomy;
    EXPECT_EQ(kapp::preferences_page_index(PrefsPage::grid, r.astronomy), r.grid);
    EXPECT_EQ(kapp::preferences_page_index(PrefsPage::misc, r.astronomy), r.misc);
    EXPECT_EQ(kapp::preferences_page_index(r.astronomy ? PrefsPage::report : PrefsPage::target, r.astronomy), -1);
    // The three starts are the first page, one in the middle and the last. With start 4 in the
    // microscope edition, for example, the list row and the active index are both 4 and the
    // miscellaneous page is not built.
    for (int start : {0, r.grid, r.misc}) {
      open(start);
      EXPECT_EQ(sheet->GetPageCount(), r.count);
      EXPECT_EQ(sheet->GetActiveIndex(), start);
      EXPECT_EQ(sheet->windowTitle(), text(u"ids_preferences"));
      EXPECT_EQ(sheet->navigation_list()->count(), r.count);
      EXPECT_EQ(sheet->navigation_list()->currentRow(), start);
      EXPECT_EQ(sheet->page(r.first), sheet->GetPage(0));
      EXPECT_EQ(sheet->GetPage(r.grid)->title(), text(u"ids_grids"));
      EXPECT_EQ(sheet->GetPage(r.misc), &sheet->misc);
      // Only the page shown has a window; the miscellaneous page builds its tree then.
      EXPECT_EQ(sheet->misc.built(), start == r.misc);
    }
    // Every caption gets its row, and the list is at least as wide as the narrowest allowed caption.
    EXPECT_GE(sheet->navigation_list()->minimumHeight(),
              r.count * (QFontMetrics(sheet->navigation_list()->font()).height() + 12));
    EXPECT_GE(sheet->navigation_width(), 64 + 8 + 20);
  }
}

// Creates the sheet without `open`, which would resize it to 700 by 600 and could hide a text cut
// off at the default size.
TEST_F(PreferencesTest, MiscellaneousOptionsShowWholeInTheSheetsOwnSize) {
  sheet = std::make_unique<CPreferencesSheet>(nullptr, 0, 7);
  sheet->Create();
  sheet->show();  // at the size it gives itself
  QApplication::processEvents();
  const QFontMetrics fm(tree().font());
  int rows = 0;
  // Walks the items of all levels. A row fits when the left edge of its label plus the width of
  // its text does not pass the viewport's width.
  for (QTreeWidgetItemIterator it(&tree()); *it; ++it, ++rows)
    EXPECT_LE(tree().LabelRect(*it).left() + fm.horizontalAdvance((*it)->text(0)), tree().viewport()->width())
        << (*it)->text(0).toStdString();
  // Guards against an empty or half-built tree, for which the loop above would pass without
  // checking much.
  EXPECT_GT(rows, 40);
}

// The count is kept within 2 to 10000 and the interval within 0 to 36000. Negative stored numbers
// end at the upper bound, not the lower, as a signed value taken as unsigned would: -3 gives a
// count of 10000 and -5 an interval of 36000, while a stored 0 gives a count of 2.
TEST_F(PreferencesTest, BatchRecordValuesAreClampedAsRead) {
  struct Row {
    int number, interval;
    std::uint32_t count, shown_interval;
  };
  for (const Row& r : {Row{1, 50000, 2, 36000}, Row{0, -5, 2, 36000}, Row{20000, 7, 10000, 7},
                       Row{-3, 36000, 10000, 36000}, Row{5, 0, 5, 0}}) {
    store().WriteProfileInt(u"BatchRecord", u"Number", r.number);
    store().WriteProfileInt(u"BatchRecord", u"Inteval", r.interval);
    const kapp::BatchRecordValues v = kapp::read_batch_record_values(store());
    EXPECT_EQ(v.count, r.count) << r.number;
    EXPECT_EQ(v.interval, r.shown_interval) << r.interval;
  }
  // With the section gone, the count falls back to its default of 10.
  store().DeleteProfileSection(u"BatchRecord");
  EXPECT_EQ(kapp::read_batch_record_values(store()).count, 10u);
}

// Timestamp Txt stands for the options stored when the page is left, SplashWnd for those that wait
// for Apply. The steps build on one another, since the store keeps its values from one opening to
// the next.
TEST_F(PreferencesTest, CancelWritesNothingLeavingWritesTheExchangedOptionsApplyWritesTheRest) {
  // Cancel after changes.
  CMiscPage* page = &open();
  click(page->items().splash);
  click(page->items().timestamp_txt);
  EXPECT_TRUE(sheet->IsControlEnabled(static_cast<int>(ui::ID_APPLY_NOW)));
  sheet->ClickButton(static_cast<int>(ui::IDCANCEL));
  EXPECT_TRUE(sheet->ended());
  EXPECT_EQ(setting(u"Settings", u"SplashWnd"), -99);
  EXPECT_EQ(setting(u"Timestamp", u"Txt"), -99);

  // Leaving the page stores what every exchange stores; the values of Apply wait.
  page = &open();
  click(page->items().splash);
  click(page->items().timestamp_txt);
  // Leaving the page runs its exchange, which stores Txt as 1 at once. SplashWnd still reads as
  // missing, both here and after the Cancel that follows.
  ASSERT_TRUE(sheet->SetActivePage(0));
  EXPECT_EQ(setting(u"Timestamp", u"Txt"), 1);
  EXPECT_EQ(setting(u"Settings", u"SplashWnd"), -99);
  sheet->ClickButton(static_cast<int>(ui::IDCANCEL));
  EXPECT_EQ(setting(u"Settings", u"SplashWnd"), -99);

  // Apply writes and keeps the sheet open; OK writes and closes.
  page = &open();
  click(page->items().splash);
  apply();
  EXPECT_FALSE(sheet->ended());
  EXPECT_FALSE(sheet->IsControlEnabled(static_cast<int>(ui::ID_APPLY_NOW)));
  // Nothing was stored for the splash option, so it opened switched on and one click made it 0.
  // Apply also writes options that were not touched, here the screen saver, the recent-files count
  // and the language.
  EXPECT_EQ(setting(u"Settings", u"SplashWnd"), 0);
  EXPECT_EQ(setting(u"Settings", u"ScreenSaver"), 1);
  EXPECT_EQ(setting(u"Settings", u"MaxRecentFiles"), 4);
  EXPECT_EQ(store().GetProfileString(u"Settings", u"LanguageName", u"?"), u"auto");
  // The same page object is still usable after Apply, because the sheet has not ended.
  click(page->items().screensaver);
  sheet->ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_TRUE(sheet->ended());
  EXPECT_EQ(sheet->result_code(), static_cast<int>(ui::IDOK));
  EXPECT_EQ(setting(u"Settings", u"ScreenSaver"), 0);
  EXPECT_TRUE(boxes_.empty());

  // The next opening shows what was stored.
  page = &open();
  // Starts as true, so a GetCheck that left it alone would fail the check below.
  bool on = true;
  tree().GetCheck(page->items().splash, on);
  EXPECT_FALSE(on);
}

// Tries OK with values just outside both ends, then the upper end itself. A refused value shows
// one box and leaves the sheet open, the store unwritten and the camera untouched.
TEST_F(PreferencesTest, AutoExposureValuesOutOfRangeKeepThePageAndInRangeReachTheCamera) {
  CMiscPage& page = open();
  const QString range = QStringLiteral("Enter an integer between 2 and 15.");
  for (const char* bad : {"16", "1"}) {
    type_value(page.items().ae_threshold, bad);
    sheet->ClickButton(static_cast<int>(ui::IDOK));
    EXPECT_FALSE(sheet->ended());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], range);
    // Cleared so that the next round can again expect exactly one box.
    boxes_.clear();
    EXPECT_EQ(setting(u"Settings", u"AeThreshold"), -99);
  }
  EXPECT_TRUE(camera.empty());
  type_value(page.items().ae_threshold, "15");
  apply();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(setting(u"Settings", u"AeThreshold"), 15);
  // Only the changed value goes out; the limits and the policy are not sent along with it.
  EXPECT_EQ(camera, (std::vector<std::string>{"option 41 15"}));

  // The policy alone sends the policy, the gain alone both limits.
  camera.clear();
  click(page.items().policy_group->child(3));
  apply();
  EXPECT_EQ(camera, (std::vector<std::string>{"option 16 3"}));
  EXPECT_EQ(setting(u"Settings", u"AutoExpoPolicy"), 3);
  camera.clear();
  type_value(page.items().ae_gain, "700");
  apply();
  // Time and gain travel in one call, so changing the gain alone sends the time too: the default
  // 350 times 1000 gives 350000.
  EXPECT_EQ(camera, (std::vector<std::string>{"limits 350000 700"}));
  EXPECT_EQ(setting(u"Settings", u"AeMaxGain"), 700);
  // The gain's upper bound is ten times the camera's default gain.
  type_value(page.items().ae_gain, "5001");
  apply();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("Enter an integer between 100 and 5000."));
}

// The section settings are stored whenever the page is left, but the frame is told only when a
// choice differs from before.
TEST_F(PreferencesTest, SidebarSectionsAreStoredAndRelayoutOnlyOnChange) {
  CMiscPage& page = open();
  ASSERT_FALSE(page.SidebarSectionItems.empty());
  QTreeWidgetItem* af = page.SidebarSectionItems[0];  // "ids_af", section 27, listed: on
  EXPECT_EQ(af->text(0), text(u"ids_af").remove(u'&'));
  QTreeWidgetItem* fixed = af->parent()->child(0);  // "ids_capres": always on
  // A click on the fixed item must leave it on, and must not count as a change when the page is
  // left below.
  click(fixed);
  bool on = false;
  tree().GetCheck(fixed, on);
  EXPECT_TRUE(on);

  ASSERT_TRUE(sheet->SetActivePage(0));  // no change
  // The relayout message is posted, so it arrives only once the queue is pumped; without this the
  // count of 0 would prove nothing.
  ui::pump_messages();
  EXPECT_EQ(frame.relayouts, 0);
  EXPECT_EQ(setting(u"CameraSidebar", u"27"), 1);
  EXPECT_EQ(setting(u"CameraSidebar", u"24"), 0);  // not listed by the branding file

  ASSERT_TRUE(sheet->SetActivePage(7));
  click(af);
  ASSERT_TRUE(sheet->SetActivePage(0));
  ui::pump_messages();
  // Section 27 went from on to off: one message for the change, and 0 in the store.
  EXPECT_EQ(frame.relayouts, 1);
  EXPECT_EQ(setting(u"CameraSidebar", u"27"), 0);
}

TEST_F(PreferencesTest, CrosshairBmpLanguageAndRestoreDirectory) {
  QString quick_save = "bmp";
  kapp::preferences_host().quick_save_type = [&] { return quick_save; };
  kapp::preferences_host().set_quick_save_type = [&](const QString& t) { quick_save = t; };
  std::vector<bool> bmp_offered;  // what the capture's file types are told, at once
  kapp::preferences_host().set_bmp_offered = [&](bool on) { bmp_offered.push_back(on); };
  // Both values have to be in the store before `open`, because the page shows what it reads there.
  // BMP starts on, so the first click below turns it off.
  store().WriteProfileString(u"Settings", u"LanguageName", u"xx");
  store().WriteProfileInt(u"Auto", u"BMP", 1);
  CMiscPage& page = open();
  // No language of the list is "xx": the default is chosen.
  int index = -1;
  QTreeWidgetItem* chosen = nullptr;
  ASSERT_TRUE(tree().GetCheckedRadio(page.items().language_group, index, chosen));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(chosen->text(0), text(u"ids_default"));
  // A missing SaveCurrentDirectory is shown on, as the exit sequence reads it.
  bool on = false;
  tree().GetCheck(page.items().restore_dir, on);
  EXPECT_TRUE(on);

  click(page.items().bmp);
  click(page.items().cross_group->child(0));
  apply();
  // Once BMP is switched off, a quick-save type of "bmp" would name a format no longer offered, so
  // it moves to "tif".
  EXPECT_EQ(quick_save, "tif");
  EXPECT_EQ(setting(u"Auto", u"BMP"), 0);
  EXPECT_EQ(bmp_offered, std::vector<bool>{false});
  // The stored number is the child's position minus one: child 0 gives -1 here, and child 6 gives
  // 5 below. The running settings take the same value.
  EXPECT_EQ(setting(u"imgMouse", u"hv"), -1);
  EXPECT_EQ(kapp::startup_settings().grid.hv, -1);
  EXPECT_GT(frame.child->applied, 0);  // every image frame repaints
  // The unknown "xx" is replaced by the default that was shown, although no language was clicked.
  EXPECT_EQ(store().GetProfileString(u"Settings", u"LanguageName", u"?"), u"auto");
  EXPECT_EQ(setting(u"Settings", u"SaveCurrentDirectory"), 1);
  // "kept" is the default passed to the read, so getting it back shows that the key was not
  // written. Once the option is switched off below, the key exists and the default no longer comes
  // back.
  EXPECT_EQ(store().GetProfileString(u"titleext", u"dir", u"kept"), u"kept");

  click(page.items().cross_group->child(6));
  click(page.items().restore_dir);
  apply();
  EXPECT_EQ(setting(u"imgMouse", u"hv"), 5);
  EXPECT_EQ(setting(u"Settings", u"SaveCurrentDirectory"), 0);
  EXPECT_EQ(store().GetProfileString(u"titleext", u"dir", u"kept"), u"");

  click(page.items().bmp);  // on again: offered from now on
  apply();
  EXPECT_EQ(setting(u"Auto", u"BMP"), 1);
  ASSERT_FALSE(bmp_offered.empty());
  // Looks at the last call only, so it does not matter whether the Apply in between told the file
  // types again.
  EXPECT_TRUE(bmp_offered.back());
}

// Each hook runs once for a changed value and not at all for an Apply without changes. The style
// starts at 0 from the fixture and child 4 gives style 4; child 1 of the unit group switches
// Centigrade off.
TEST_F(PreferencesTest, UnitAndStyleTakeEffectAtOnce) {
  std::vector<int> styles;
  std::vector<bool> units;
  kapp::preferences_host().apply_ui_style = [&](int s) { styles.push_back(s); };
  kapp::preferences_host().temperature_unit_changed = [&](bool c) { units.push_back(c); };
  CMiscPage& page = open();
  apply();  // nothing changed
  EXPECT_TRUE(styles.empty());
  EXPECT_TRUE(units.empty());
  click(page.items().unit_group->child(1));
  click(page.items().style_group->child(4));
  apply();
  EXPECT_EQ(units, std::vector<bool>{false});
  EXPECT_FALSE(kapp::startup_settings().first.Centigrade);
  EXPECT_EQ(setting(u"Settings", u"Centigrade"), 0);
  EXPECT_EQ(styles, std::vector<int>{4});
  EXPECT_EQ(kapp::current_ui_style(), 4);
  EXPECT_EQ(setting(u"Settings", u"UIStyle"), 4);
}

TEST_F(PreferencesTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
  CMiscPage& page = open();
  // The first Apply makes the hive file, so that there is old content to compare with later.
  apply();
  const auto hive = dir_ / "config" / "user.json";
  std::ifstream in(hive, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(before.empty());
  // The hive's lock cannot be taken: every write fails.
  std::filesystem::remove(dir_ / "config" / "user.json.lock");
  // A directory in the lock file's place makes the failure independent of file permissions, which
  // would not stop a test run as root.
  std::filesystem::create_directory(dir_ / "config" / "user.json.lock");
  click(page.items().splash);
  apply();
  ASSERT_EQ(boxes_.size(), 1u);
  // Compares only the part before the first percent sign, since what follows is filled in when the
  // message is made.
  EXPECT_TRUE(boxes_[0].startsWith(text(u"ids_settingsnotsaved").section(u'%', 0, 0))) << boxes_[0].toStdString();
  EXPECT_TRUE(sheet->IsControlEnabled(static_cast<int>(ui::ID_APPLY_NOW)));  // not applied
  std::ifstream again(hive, std::ios::binary);
  // Byte for byte the same: a failed write must neither cut the file short nor replace part of it.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
}

TEST_F(PreferencesTest, EveryExchangedOptionIsWrittenWhenThePageIsLeft) {
  CMiscPage& page = open();
  const CMiscPage::Items& it = page.items();
  // Check boxes: one click turns each from its default.
  struct CheckRow {
    QTreeWidgetItem* item;
    const char16_t* section;
    const char16_t* name;
    int after;
  };
  // The value expected after one click also tells the default: a row with 1 starts switched off, a
  // row with 0 starts switched on.
  const CheckRow checks[] = {
      {it.bmp, u"Auto", u"BMP", 1},
      {it.csv_utf8, u"Settings", u"CSVUTF8", 1},
      {it.timestamp_txt, u"Timestamp", u"Txt", 1},
      {it.stitch_crop, u"Stitch", u"AutoCrop", 0},
      {it.stitch_expo, u"Stitch", u"DisableAutoExpo", 0},
      {it.stitch_res, u"Stitch", u"Res", 0},
      {it.edf_expo, u"EDF", u"DisableAutoExpo", 0},
      {it.edf_res, u"EDF", u"Res", 0},
      {it.export_dlg, u"ExportOptions", u"ShowDlg", 0},
  };
  // Radio groups: the child clicked and the value stored.
  struct RadioRow {
    QTreeWidgetItem* group;
    int child;
    const char16_t* section;
    const char16_t* name;
    int stored;
  };
  // In these rows the stored value equals the child's position, except for the stitch scroll
  // group, which runs the other way: its child 1 stores ScrollMode 0.
  const RadioRow radios[] = {
      {it.wb_group, 1, u"Settings", u"RGBGain", 1},    {it.stitch_scroll, 1, u"Stitch", u"ScrollMode", 0},
      {it.edf_method, 2, u"EDF", u"Method", 2},        {it.edf_size, 6, u"EDF", u"Size", 6},
      {it.zoom_group, 0, u"Settings", u"CtrlZoom", 0}, {it.policy_group, 0, u"Settings", u"AutoExpoPolicy", 0},
  };
  for (const CheckRow& r : checks) click(r.item);
  for (const RadioRow& r : radios) click(r.group->child(r.child));
  type_value(it.external, "/usr/bin/viewer");
  ASSERT_TRUE(sheet->SetActivePage(0));
  for (const CheckRow& r : checks)
    EXPECT_EQ(setting(r.section, r.name), r.after) << QString::fromUtf16(r.name).toStdString();
  for (const RadioRow& r : radios)
    EXPECT_EQ(setting(r.section, r.name), r.stored) << QString::fromUtf16(r.name).toStdString();
  // Leaving the page updates the running settings too. External is the split case: new in memory
  // at this point, but not yet in the store.
  EXPECT_FALSE(kapp::startup_settings().grid.ScrollMode);
  EXPECT_FALSE(kapp::startup_settings().first.CtrlZoom);
  EXPECT_EQ(kapp::startup_settings().first.External, u"/usr/bin/viewer");
  EXPECT_EQ(store().GetProfileString(u"Settings", u"External", u"?"), u"?");  // Apply writes it
  EXPECT_EQ(setting(u"Settings", u"Opencl"), -99);  // without OpenCL nothing is written for it
  // OK is pressed while page 0 is active, yet the miscellaneous page's waiting value is written:
  // OK applies more than the page shown.
  sheet->ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_EQ(store().GetProfileString(u"Settings", u"External", u"?"), u"/usr/bin/viewer");
}

// Bad values are treated in two ways. Radio groups take the nearest choice, so Method 9 is shown
// as 2 and Size -4 as 0, while the recent-files number is shown unchanged and has to be corrected
// before the page can be left.
TEST_F(PreferencesTest, StoredValuesOutsideTheirRangesAreShownClampedOrRefused) {
  store().WriteProfileInt(u"EDF", u"Method", 9);
  store().WriteProfileInt(u"EDF", u"Size", -4);
  kapp::startup_settings().recent.MaxRecentFiles = 12;  // start-up allows up to 16
  CMiscPage& page = open();
  int index = -1;
  QTreeWidgetItem* item = nullptr;
  ASSERT_TRUE(tree().GetCheckedRadio(page.items().edf_method, index, item));
  EXPECT_EQ(index, 2);
  ASSERT_TRUE(tree().GetCheckedRadio(page.items().edf_size, index, item));
  EXPECT_EQ(index, 0);
  // The page offers 0..8: the stored 12 is shown as it is and refused when the page is left.
  EXPECT_EQ(tree().GetItemValueText(page.items().recent), "12");
  EXPECT_FALSE(sheet->SetActivePage(0));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("Enter an integer between 0 and 8."));
  // The spin button keeps the typed value in its range.
  type_value(page.items().recent, "12");
  auto* spin = dynamic_cast<kapp::CTreeOptionsSpinCtrl*>(tree().spin_button());
  ASSERT_NE(spin, nullptr);
  // One step up from 12 gives 8, the upper end, not 13.
  spin->step(1);
  EXPECT_EQ(dynamic_cast<kapp::CTreeOptionsEdit*>(tree().text_editor())->text(), "8");
  sheet->ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_TRUE(sheet->ended());
  EXPECT_EQ(setting(u"Settings", u"MaxRecentFiles"), 8);
  EXPECT_EQ(kapp::startup_settings().recent.MaxRecentFiles, 8);
  // Without OpenCL both choices are shown fixed.
  open();
  bool enabled = true;
  // Goes through the new sheet, because `page` belonged to the one that `open` has just destroyed.
  tree().IsRadioEnabled(sheet->misc.items().opencl_group->child(0), enabled);
  EXPECT_FALSE(enabled);
}

TEST_F(PreferencesTest, TheAstronomyEditionHasItsOwnRows) {
  // Set before `open`, because the edition decides which rows are built and puts the miscellaneous
  // page at index 8.
  kapp::IsAstronomyEdition = true;
  CMiscPage& page = open(8);
  const CMiscPage::Items& it = page.items();
  EXPECT_NE(it.focus_new, nullptr);
  // Rows the edition does not have stay null, so code that serves both editions has to allow for
  // that.
  EXPECT_EQ(it.remind, nullptr);
  EXPECT_EQ(it.wb_group, nullptr);
  EXPECT_EQ(it.cross_group, nullptr);
  EXPECT_EQ(it.external, nullptr);
  for (QTreeWidgetItem* s : page.SidebarSectionItems)  // black balance is the microscope's
    EXPECT_NE(s->text(0), text(u"ids_blackbalance"));
  click(it.focus_new);
  sheet->ClickButton(static_cast<int>(ui::IDOK));
  EXPECT_EQ(setting(u"Settings", u"FousNew"), 0);
  // A row that is absent writes nothing, so the other edition's settings are not filled with
  // defaults.
  EXPECT_EQ(setting(u"Settings", u"RemindSaveNotSft"), -99);
  EXPECT_EQ(setting(u"Settings", u"AutoMeasurePane"), -99);
}

TEST_F(PreferencesTest, DeleteOnTheMetadataListRemovesOnlyUserKeysAfterYes) {
  MetadataStore meta;
  meta.user_keys.resize(3);
  // The item data counts user keys from 1, so the data value 2 in the rows below means
  // `user_keys[1]`, this one.
  meta.user_keys[1].keyword = u"SECOND";
  struct Row {
    bool astronomy;
    int selected, row, rows;
    std::uintptr_t data;
    int answer;
    bool removed;
  };
  // Each refused row breaks a single condition. All but the No row are set to answer Yes, so the
  // answer cannot be why the key stays. The removal comes last because the rows share one list of
  // three keys.
  const Row rows[] = {
      {false, 1, 2, 6, 2, ui::IDYES, false},   // microscope edition: ignored
      {true, 2, 2, 6, 2, ui::IDYES, false},    // two rows selected
      {true, 1, 0, 6, 2, ui::IDYES, false},    // first row
      {true, 1, 5, 6, 2, ui::IDYES, false},    // the empty last row
      {true, 1, 2, 6, 300, ui::IDYES, false},  // not a user key
      {true, 1, 2, 6, 2, ui::IDNO, false},     // answered No
      {true, 1, 2, 6, 2, ui::IDYES, true},
  };
  for (const Row& r : rows) {
    kapp::IsAstronomyEdition = r.astronomy;
    answer_ = r.answer;
    const std::size_t before = meta.user_keys.size();
    EXPECT_EQ(kapp::DeleteMetadataListRow(meta, r.selected, r.row, r.rows, r.data, nullptr), r.removed);
    EXPECT_EQ(meta.user_keys.size(), before - (r.removed ? 1 : 0));
  }
  // The No row and the final Yes row ask; the five others are refused without a question.
  EXPECT_EQ(boxes_.size(), 2u);                    // asked only for user keys
  EXPECT_TRUE(meta.user_keys[1].keyword.empty());  // "SECOND" went, the later one moved up
}

}  // namespace
