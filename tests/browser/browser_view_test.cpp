// The browser window on the offscreen platform over the real engine and a folder the test makes:
// listing of mixed and broken files, layout, selection, status texts, sorting, the check that
// notices changed files, the file commands with their prompts and failures, the folders pane's
// history and the HDR worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "outside/fennick/fennick.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/qt_app.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"
#include "views/browser/browser_ids.h"
#include "views/browser/browser_view.h"
#include "views/browser/folders_pane.h"
#include "views/browser/launchers.h"
#include "views/browser/transfer.h"

namespace fs = std::filesystem;
using namespace kbrowse;
using kimage::Dib;

namespace {

// Registered during static initialisation, so the application object is set up before the first
// test runs. Google Test takes ownership of the pointer and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

// Sets the bytes of a row to one value, so a 24-bit picture comes out grey and an 8-bit one holds
// a single palette index. A width of 40 at 24 bits fills 40 * 24 / 8 = 120 bytes per row.
Dib solid(int w, int h, unsigned bits, std::uint8_t v) {
  Dib d = Dib::create(w, h, bits);
  auto view = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) std::memset(view->row(y), v, static_cast<std::size_t>(w) * bits / 8);
  return d;
}

// The ASSERT leaves this helper but not the test that called it: a failed save is reported and the
// test goes on without the file.
void save(const fs::path& p, const Dib& d, int format = kFennickPng) {
  FennickInfo info{};
  info.format = format;
  ASSERT_TRUE(fennick::save_file(p, d, info)) << p;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be read at once. An empty string still creates the file.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Pumps the program's messages and Qt's events until the condition holds (20 s at most, longer on a
// busy machine: the thumbnail worker runs at idle priority).
template <class F>
bool pump_until(F done) {
  // The steady clock keeps the limit right when the system time is changed during a run.
  const auto end = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(20));
  // The condition is tested before the deadline, so one that already holds returns without
  // pumping, and one that comes true in the last round still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Two queues need serving: Qt's own events and the messages posted through ui. Pumping just
    // one would leave results waiting in the other.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ui::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A settings store, data and cache folders of the test's own, the engine started, a view.
class BrowserTest : public ::testing::Test {
 protected:
  // Declared first because folder_ is built from it, and destroyed last, so the folder outlives
  // the registry and the view that use it.
  ktest::TempDir dir_{"browser_view"};
  fs::path folder_ = dir_.path() / "pics";
  std::unique_ptr<kbase::Registry> registry_;
  std::unique_ptr<CBrowseView> view_;
  // Requests the sink below has received, in order. Tests check both the number of questions and
  // their text.
  std::vector<ui::MessageBoxRequest> boxes_;
  int answer_ = ui::IDYES;

  void SetUp() override {
    fs::create_directories(folder_);
    fs::create_directories(dir_.path() / "data");
    // Deleted files land in Trash under this folder, where the delete test looks for them, and not
    // in the trash of the user running the tests.
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    registry_ = std::make_unique<kbase::Registry>(dir_.path() / "registry");
    auto& store = kbase::SettingsStore::instance();
    // The store gets a plain pointer while registry_ keeps ownership, so TearDown has to take it
    // back before the fixture is destroyed.
    store.set_registry(registry_.get());
    store.set_root(u"Wendmor\\Kestrane", u"Kestrane");
    // Stands in for the dialog, so no test waits for a user. answer_ is read when the box comes
    // up, which lets a test change its answer between two commands.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return answer_;
    });
    BrowseInitOptions o;
    o.cache_folder = dir_.path() / "cache";
    o.cacheable = [](const fs::path&) { return true; };  // the test folder may be on tmpfs
    // The first number is the longest side of a thumbnail and the last two are the cell's width
    // and height. The tests count on them: cells are 112 x 136 here and 44 high in the small set.
    o.large = {96, 8, 24, 112, 136};
    o.small = {32, 6, 0, 164, 44};
    ASSERT_TRUE(BrowseInit(o));
    // The browser state is shared by all tests in the process, so the mode is set afresh here; the
    // layout test switches to small icons.
    browser().large_mode = true;
    // The view asks this function which folder to show. A test changes folder by replacing it and
    // then calling ChangeFolder.
    browser().selected_folder = [this] { return std::optional<fs::path>(folder_); };
    // Does nothing with the menu, so a right click returns at once instead of waiting for a
    // choice.
    browser().popup = [](QMenu*, QPoint) {};
    browser().shift_held = [] { return false; };
  }
  void TearDown() override {
    // The view goes first, while the engine and the callbacks it works with still exist.
    view_.reset();
    BrowseShutdown();
    BrowserState& b = browser();
    // The callbacks capture the fixture or locals of a test, and the browser state outlives both,
    // so they are dropped here.
    b.selected_folder = {}, b.open_file = {}, b.activated = {}, b.popup = {}, b.shift_held = {};
    b.selection_counter = 0;
    ui::set_message_box_sink({});
    kbase::SettingsStore::instance().set_registry(nullptr);
  }

  // Shows the folder and waits until the engine has been through all its files, so tests start
  // from a settled list. The wait uses EXPECT because ASSERT cannot be used in a function that
  // returns a value. The reference holds until TearDown or the next open.
  CBrowseView& open(int w = 600, int h = 400) {
    view_ = std::make_unique<CBrowseView>();
    view_->resize(w, h);
    view_->show();
    view_->ChangeFolder();
    EXPECT_TRUE(pump_until([&] { return view_->engine()->all_loaded(); }));
    QApplication::processEvents();
    return *view_;
  }
  // Finds an item by its exact file name, or returns null. The view owns the item, so look it up
  // again after a reload or a check that may have changed the list.
  BrowseItem* item(const std::string& name) {
    for (const auto& p : view_->items())
      if (p->path.filename() == name) return p.get();
    return nullptr;
  }
  // CellRect counts from the top of the whole list while mouse events count from the top of the
  // viewport, so the scroll position has to come off.
  QPoint centre_of(const BrowseItem& it) { return view_->CellRect(it).center() - view_->scroll_position(); }
  // Sends press and release straight to the viewport. Delivery is synchronous, so the selection
  // can be checked as soon as this returns. As in real Qt events, the release reports no button
  // still down.
  void click(const BrowseItem& it, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    const QPointF p = centre_of(it);
    QMouseEvent press(QEvent::MouseButtonPress, p, view_->viewport()->mapToGlobal(p), b, b, mods);
    QApplication::sendEvent(view_->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, view_->viewport()->mapToGlobal(p), b, Qt::NoButton, mods);
    QApplication::sendEvent(view_->viewport(), &release);
  }
  // Numbers start at 10 so that name order and number order agree. Each width differs by one pixel
  // (img10 is 40 wide, img12 is 42), so no two files share a size.
  void make_images(int n) {
    for (int i = 0; i < n; ++i) save(folder_ / ("img" + std::to_string(10 + i) + ".png"), solid(40 + i, 30, 24, 100));
  }
};

}  // namespace

TEST(BrowserRules, CheckPeriodGrowsWithTheListAndDropEffectsFollowTheKeys) {
  // The period has a floor of 2 s for short lists and a ceiling of 4 s: 9000 files wait no longer
  // than 2500 do.
  EXPECT_EQ(check_period_ms(10), 2000u);
  EXPECT_EQ(check_period_ms(1500), 3000u);
  EXPECT_EQ(check_period_ms(2500), 4000u);
  EXPECT_EQ(check_period_ms(9000), 4000u);
  // The flags stand in the order of DropEffectFor's parameters. Without files or without a folder
  // the effect is none. With here set, moving and copying are refused but a link is still allowed.
  // Alt, or Ctrl with Shift, asks for a link, Ctrl alone for a copy, no key for a move.
  struct Row {
    bool files, here, folder, ctrl, shift, alt;
    int effect;
  };
  const Row rows[] = {
      {true, false, true, false, false, false, kEffectMove}, {true, false, true, true, false, false, kEffectCopy},
      {true, false, true, true, true, false, kEffectLink},   {true, false, true, false, false, true, kEffectLink},
      {true, true, true, false, false, false, kEffectNone},  {true, true, true, true, false, false, kEffectNone},
      {true, true, true, false, false, true, kEffectLink},   {true, true, true, true, true, false, kEffectLink},
      {false, false, true, true, false, false, kEffectNone}, {true, false, false, false, false, false, kEffectNone},
  };
  // A failure prints the six flags as digits, so the first row would show as 101000.
  for (const Row& r : rows)
    EXPECT_EQ(DropEffectFor(r.files, r.here, r.folder, r.ctrl, r.shift, r.alt), r.effect)
        << r.files << r.here << r.folder << r.ctrl << r.shift << r.alt;
}

TEST(BrowserRules, FileListsCarryTheirMarkAndEveryByte) {
  // The byte FF never occurs in valid UTF-8. The second path survives the round trip only if names
  // are handled as bytes and not converted to text on the way.
  const std::vector<fs::path> paths{"/a/b c.png", fs::path(std::string("/a/\xFF.png"))};
  std::unique_ptr<QMimeData> copy(BuildFileList(paths, kPreferredAfterCopy));
  std::unique_ptr<QMimeData> cut(BuildFileList(paths, kPreferredAfterCut));
  std::unique_ptr<QMimeData> plain(BuildFileList(paths, kEffectNone));
  EXPECT_EQ(FilesOf(copy.get()), paths);
  // Files marked by Copy may be copied or linked, those marked by Cut may only be moved, and a
  // list built without an effect reads back as none.
  EXPECT_EQ(PreferredEffect(copy.get()), kEffectCopy | kEffectLink);
  EXPECT_EQ(PreferredEffect(cut.get()), kEffectMove);
  EXPECT_EQ(PreferredEffect(plain.get()), kEffectNone);
  EXPECT_TRUE(copy->data(kGnomeCopiedFilesMime).startsWith("copy\nfile:///a/b%20c.png"));
  // No files means no object at all, so callers have to check for null.
  EXPECT_EQ(BuildFileList({}, kEffectNone), nullptr);
}

TEST_F(BrowserTest, MixedAndBrokenFilesAreListedAndEveryOneIsLoaded) {
  save(folder_ / "big.png", solid(400, 300, 24, 200));
  save(folder_ / "grey.png", solid(50, 40, 8, 0));
  save(folder_ / "photo.jpg", solid(64, 64, 24, 90), kFennickJpeg);
  // Neither this file nor the empty one can be decoded, yet both belong in the list, so listing
  // must not depend on the content.
  write_text(folder_ / "broken.png", "not a picture at all");
  write_text(folder_ / "empty.tif", "");
  write_text(folder_ / "notes.txt", "text");
  fs::create_directory(folder_ / "sub.png");  // a folder is never an item
  // These are Latin-1 bytes and not valid UTF-8. The hex escapes end where they should because
  // neither t nor the dot is a hex digit.
  const std::string odd = std::string("\xE9t\xE9.png");
  save(folder_ / odd, solid(20, 10, 24, 50));
  fs::create_symlink(folder_ / "big.png", folder_ / "big.png.lnk");
  CBrowseView& v = open();
  // Three good pictures, two broken ones, the oddly named one and the shortcut make seven; the
  // text file and the folder are left out.
  EXPECT_EQ(v.items().size(), 7u);
  EXPECT_EQ(item("notes.txt"), nullptr);
  EXPECT_EQ(item("sub.png"), nullptr);
  // Loaded means the worker has dealt with the item, not that it has a picture. Were broken files
  // left unloaded, all_loaded would never come true and open would time out.
  for (const auto& p : v.items()) EXPECT_TRUE(p->loaded()) << p->path;
  EXPECT_TRUE(item("broken.png")->thumbs.large.empty());
  EXPECT_TRUE(item("empty.tif")->thumbs.large.empty());
  const BrowseItem* big = item("big.png");
  // The longer side is brought to 96 and the other follows: 300 * 96 / 400 = 72.
  EXPECT_EQ(big->thumbs.large.width, 96);
  EXPECT_EQ(big->thumbs.large.height, 72);
  EXPECT_EQ(item(odd)->thumbs.source_width, 20);
  const BrowseItem* link = item("big.png.lnk");
  ASSERT_NE(link, nullptr);
  // The width is that of big.png, so the thumbnail was made by following the link.
  EXPECT_EQ(link->thumbs.source_width, 400);
  // The shortcut's status text names its target in the same folder by its name.
  click(*link);
  EXPECT_EQ(v.SelectionText(), QStringLiteral("big.png.lnk --> big.png"));
  EXPECT_EQ(v.SizeText(), QStringLiteral("400  300"));  // no translation: the "x" text is empty
  // The view paints without trouble, broken files included.
  QImage img(v.viewport()->size(), QImage::Format_RGB32);
  v.viewport()->render(&img);
  EXPECT_FALSE(img.isNull());
}

TEST_F(BrowserTest, LayoutFitsTheWidthAndNarrowWindowsScrollSideways) {
  make_images(10);
  CBrowseView& v = open(1200, 800);
  // Whole cells only: ten columns take 1120 of the 1200 pixels, so the ten pictures fit in one
  // row.
  EXPECT_EQ(v.columns(), 1200 / 112);
  EXPECT_EQ(v.rows(), 1);
  EXPECT_EQ(v.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(v.check_period(), 2000u);
  // The cells follow list order, row by row.
  const auto& list = v.items();
  EXPECT_EQ(v.CellRect(*list[3]).topLeft(), QPoint(3 * 112, 0));
  // Narrower than a single cell of 112, where 60 / 112 would give no column at all. The layout
  // keeps one, puts the ten items below each other and lets the rest be reached by scrolling
  // sideways.
  v.resize(60, 400);
  QApplication::processEvents();
  v.Relayout();
  EXPECT_EQ(v.columns(), 1);
  EXPECT_EQ(v.rows(), 10);
  EXPECT_GT(v.horizontalScrollBar()->maximum(), 0);
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(&v, &end);
  EXPECT_EQ(v.horizontalScrollBar()->value(), v.horizontalScrollBar()->maximum());
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(&v, &home);
  EXPECT_EQ(v.horizontalScrollBar()->value(), 0);
  // Small icons: other cells.
  v.OnCmdMsg(cmd::kSmallIcons, 0);
  EXPECT_EQ(v.CellRect(*list[1]).height(), 44);
}

TEST_F(BrowserTest, SelectionByClicksBandAndRightClickWithStatusTexts) {
  make_images(12);
  // Room for four columns with 30 pixels to spare. Twelve items then make three rows, 408 pixels
  // high, which is more than the window shows, so the view can scroll.
  CBrowseView& v = open(4 * 112 + 30, 300);
  const auto& list = v.items();
  ASSERT_EQ(list.size(), 12u);
  click(*list[2]);
  // With one item selected the text gives its position and the total, here index 2 as 3 of 12.
  // With several it gives the number selected and the total, after a comma.
  EXPECT_EQ(v.CountText(), QStringLiteral("3/12"));
  click(*list[5], Qt::ControlModifier);
  EXPECT_EQ(v.CountText(), QStringLiteral("2, 12"));
  // Selection numbers grow in the order of the clicks, so they record which file was picked first.
  EXPECT_LT(list[2]->selection_number, list[5]->selection_number);
  click(*list[7], Qt::ControlModifier);
  EXPECT_LT(list[5]->selection_number, list[7]->selection_number);
  // Ctrl on a selected item takes it out.
  click(*list[5], Qt::ControlModifier);
  EXPECT_EQ(v.selected_count(), 2);
  // Differing sizes: no size text.
  EXPECT_EQ(v.SizeText(), QString());
  // Select All numbers the rest in list order after the counter.
  const int before = browser().selection_counter;
  v.OnCmdMsg(cmd::kSelectAll, 0);
  EXPECT_EQ(v.selected_count(), 12);
  EXPECT_EQ(list[0]->selection_number, before + 1);
  EXPECT_EQ(list[11]->selection_number, before + 10);
  // A click on empty space clears the selection.
  const QPoint empty = v.CellRect(*list[11]).center() + QPoint(112 * 2, 0) - v.scroll_position();
  QMouseEvent press(QEvent::MouseButtonPress, empty, v.viewport()->mapToGlobal(empty), Qt::LeftButton, Qt::LeftButton,
                    {});
  QApplication::sendEvent(v.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, empty, v.viewport()->mapToGlobal(empty), Qt::LeftButton, Qt::NoButton,
                      {});
  QApplication::sendEvent(v.viewport(), &release);
  EXPECT_EQ(v.selected_count(), 0);
  // A band from empty space over the first row selects it.
  const QPoint from = v.CellRect(*list[0]).topLeft() + QPoint(2, 2), to = v.CellRect(*list[1]).center();
  QMouseEvent p2(QEvent::MouseButtonPress, from, v.viewport()->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(v.viewport(), &p2);
  // A move event has no button of its own; the held left button is passed in the second button
  // argument, and that makes it a drag.
  QMouseEvent m2(QEvent::MouseMove, to, v.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(v.viewport(), &m2);
  QMouseEvent r2(QEvent::MouseButtonRelease, to, v.viewport()->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(v.viewport(), &r2);
  EXPECT_TRUE(list[0]->state & kItemSelected);
  EXPECT_TRUE(list[1]->state & kItemSelected);
  EXPECT_EQ(v.selected_count(), 2);
  // Scrolled down, a right click selects the item under the pointer, not the unscrolled one.
  v.verticalScrollBar()->setValue(136);
  int shown = 0;
  // Runs inside the right click, while the menu still exists, so the entries are counted here and
  // not afterwards.
  browser().popup = [&](QMenu* m, QPoint) { shown = m->actions().size(); };
  click(*list[9], Qt::NoModifier, Qt::RightButton);
  // Item 9 was not selected, so the right click replaces the two items of the band and does not
  // add to them.
  EXPECT_EQ(v.selected_count(), 1);
  EXPECT_TRUE(list[9]->state & kItemSelected);
  EXPECT_GT(shown, 10);
  EXPECT_EQ(v.SelectionText(), QString::fromStdString(list[9]->path.filename().string()));
  // Enter opens every selected file.
  std::vector<fs::path> opened;
  browser().open_file = [&](const fs::path& p) { opened.push_back(p); };
  // Adds item 3 to item 9, which makes the two files that Enter opens.
  click(*list[3], Qt::ControlModifier);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&v, &enter);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(BrowserTest, SortingWaitsForTheSizesAndIsOrdinal) {
  // Two names differ only in case, which needs a file system that tells them apart. By byte value
  // B comes before a and a before b. The sizes rise in the same order, 10, 20 and 30, so the
  // descending sort turns the whole list round.
  save(folder_ / "b.png", solid(30, 30, 24, 1));
  save(folder_ / "B.png", solid(10, 10, 24, 1));
  save(folder_ / "a.png", solid(20, 20, 24, 1));
  CBrowseView& v = open();
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& p : v.items()) n.push_back(p->path.filename().string());
    return n;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"B.png", "a.png", "b.png"}));
  // The sort commands have consecutive ids beginning with the name, so this offset has to follow
  // if they are ever reordered.
  v.OnCmdMsg(cmd::kSortByName + 2, 0);  // size
  EXPECT_EQ(names(), (std::vector<std::string>{"B.png", "a.png", "b.png"}));
  v.OnCmdMsg(cmd::kDescending, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"b.png", "a.png", "B.png"}));
  ui::CommandState s;
  s.id = cmd::kDescending;
  v.OnUpdateCmd(s);
  EXPECT_TRUE(s.checked);
}

TEST_F(BrowserTest, AChangedFileIsReadAgainAndItsCacheRenewed) {
  save(folder_ / "a.png", solid(40, 30, 24, 10));
  save(folder_ / "b.png", solid(40, 30, 24, 10));
  CBrowseView& v = open();
  // Kept for the whole test: the renewed cache file is expected under the same path, since the
  // source path does not change.
  const auto cache_file = v.engine()->cache().file_path(folder_ / "a.png");
  ASSERT_TRUE(cache_file);
  ASSERT_TRUE(fs::exists(*cache_file));
  // Rewritten with other content and another time stamp.
  save(folder_ / "a.png", solid(80, 20, 24, 10));
  // An hour back makes the time stamp differ however quickly the rewrite followed the first save.
  // It also shows that an older stamp counts as a change, not just a newer one.
  fs::last_write_time(folder_ / "a.png", fs::last_write_time(folder_ / "a.png") - std::chrono::hours(1));
  fs::remove(folder_ / "b.png");
  save(folder_ / "c.png", solid(10, 10, 24, 10));
  // The view's own timer may have run a check meanwhile, and every check clears the all-loaded flag
  // until the worker's next pass, without which a check does nothing.
  ASSERT_TRUE(pump_until([&] { return v.engine()->all_loaded(); }));
  // A check by the view's timer may already have removed b.png, so whether it is still listed can
  // be tested only if it was there just before the call.
  const bool listed_before = item("b.png") != nullptr;
  v.PeriodicCheck();
  // The look at the folder runs on a worker: the list stays as it was until its findings are back.
  if (listed_before) {
    EXPECT_NE(item("b.png"), nullptr);
  }
  // A look the view's own timer had under way before the files changed may come back first.
  ASSERT_TRUE(pump_until([&] {
    // The condition itself starts another check as long as no findings are waiting, because one
    // started too early does nothing or may report the old state.
    if (!v.resort_pending()) v.PeriodicCheck();
    return v.resort_pending();
  }));
  ASSERT_TRUE(pump_until([&] { return v.engine()->all_loaded(); }));
  EXPECT_EQ(item("b.png"), nullptr);
  ASSERT_NE(item("c.png"), nullptr);
  EXPECT_EQ(item("a.png")->thumbs.source_width, 80);
  ASSERT_TRUE(fs::exists(*cache_file));
  EXPECT_GT(fs::last_write_time(*cache_file), fs::last_write_time(folder_ / "a.png"));
  // A damaged cache file is thrown away and made again.
  { std::ofstream(*cache_file, std::ios::binary | std::ios::trunc) << "damaged"; }
  v.Reload();
  ASSERT_TRUE(pump_until([&] { return v.engine()->all_loaded(); }));
  EXPECT_EQ(item("a.png")->thumbs.source_width, 80);
  // The damaged file held seven bytes, so this size shows that it was written anew.
  EXPECT_GT(fs::file_size(*cache_file), 600u);
}

TEST_F(BrowserTest, DeleteGoesToTheTrashUnlessShiftIsHeld) {
  // The questions are compared word for word below, so the English texts must be loaded first.
  // Each byte of the path becomes one UTF-16 unit, which is right for an ASCII path.
  const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  ASSERT_EQ(tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en"), 1);
  make_images(3);
  CBrowseView& v = open();
  click(*item("img10.png"));
  v.OnCmdMsg(cmd::kDelete, 0);
  // The item is gone as soon as the command returns; the test does not pump or wait for a check.
  EXPECT_EQ(item("img10.png"), nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "img10.png"));
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "Trash" / "files" / "img10.png"));
  EXPECT_TRUE(boxes_.empty());
  // Shift: for good, after a question; No keeps the file.
  browser().shift_held = [] { return true; };
  click(*item("img11.png"));
  answer_ = ui::IDNO;
  v.OnCmdMsg(cmd::kDelete, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Do you want to delete \"img11.png\" for good? It does not go to the trash.");
  EXPECT_TRUE(fs::exists(folder_ / "img11.png"));
  answer_ = ui::IDYES;
  // Answering No left img11.png selected, so the command can be repeated without another click.
  v.OnCmdMsg(cmd::kDelete, 0);
  EXPECT_FALSE(fs::exists(folder_ / "img11.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "Trash" / "files" / "img11.png"));
  EXPECT_EQ(v.items().size(), 1u);
}

TEST_F(BrowserTest, CutAndPasteMovesAndEmptiesTheClipboardCopyKeepsIt) {
  make_images(2);
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  CBrowseView& v = open();
  v.OnCmdMsg(cmd::kSelectAll, 0);
  v.OnCmdMsg(cmd::kCopy, 0);
  // The mark after Copy includes the link effect, which is why Paste Shortcut is enabled further
  // down.
  EXPECT_EQ(PreferredEffect(QGuiApplication::clipboard()->mimeData()), kPreferredAfterCopy);
  browser().selected_folder = [other] { return std::optional<fs::path>(other); };
  v.ChangeFolder();
  ui::CommandState paste_shortcut;
  paste_shortcut.id = cmd::kPasteShortcut;
  v.OnUpdateCmd(paste_shortcut);
  EXPECT_TRUE(paste_shortcut.enabled);
  v.OnCmdMsg(cmd::kPaste, 0);
  EXPECT_TRUE(fs::exists(other / "img10.png"));
  EXPECT_TRUE(fs::exists(folder_ / "img10.png"));
  EXPECT_TRUE(HasFiles(QGuiApplication::clipboard()->mimeData()));
  // Paste again: the copies are there; the answer Yes replaces them.
  answer_ = ui::IDYES;
  v.OnCmdMsg(cmd::kPaste, 0);
  // One question for each of the two files already there. The first paste met no existing files
  // and asked nothing.
  EXPECT_EQ(boxes_.size(), 2u);
  // Cut in the first folder, paste into a third.
  browser().selected_folder = [this] { return std::optional<fs::path>(folder_); };
  v.ChangeFolder();
  ASSERT_TRUE(pump_until([&] { return v.engine()->all_loaded(); }));
  v.OnCmdMsg(cmd::kSelectAll, 0);
  v.OnCmdMsg(cmd::kCut, 0);
  const fs::path third = dir_.path() / "third";
  fs::create_directories(third);
  browser().selected_folder = [third] { return std::optional<fs::path>(third); };
  v.ChangeFolder();
  v.OnCmdMsg(cmd::kPaste, 0);
  EXPECT_TRUE(fs::exists(third / "img11.png"));
  EXPECT_FALSE(fs::exists(folder_ / "img11.png"));
  // After the move the old paths no longer exist, so the list is taken off the clipboard. After a
  // copy it stays and can be pasted again.
  EXPECT_FALSE(HasFiles(QGuiApplication::clipboard()->mimeData()));
}

TEST_F(BrowserTest, ATransferThatFailsPartWaySaysWhichFilesDidNotGo) {
  make_images(4);
  const fs::path dest = dir_.path() / "dest";
  fs::create_directories(dest);
  // The hook is asked about a step and returns the error to simulate; an empty error code lets the
  // step go on. It is global and is cleared right after the transfer so that the later ones run
  // normally.
  transfer_fault_hook() = [](const TransferStep& s) {
    return s.source.filename() == "img12.png" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  };
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) files.push_back(folder_ / ("img" + std::to_string(10 + i) + ".png"));
  // Four files run behind the progress dialog.
  EXPECT_FALSE(TransferFiles(files, kEffectMove, dest, nullptr));
  transfer_fault_hook() = {};
  // The whole transfer gives one message, which names the file that failed and not those that
  // went. The failed file stays where it was.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.contains(QStringLiteral("img12.png")));
  EXPECT_FALSE(boxes_[0].text.contains(QStringLiteral("img11.png")));
  EXPECT_TRUE(fs::exists(folder_ / "img12.png"));
  EXPECT_FALSE(fs::exists(folder_ / "img13.png"));
  EXPECT_TRUE(fs::exists(dest / "img13.png"));
  // Alt-drop onto the browser: shortcuts.
  EXPECT_TRUE(TransferFiles({dest / "img10.png"}, kEffectLink, folder_, nullptr));
  // symlink_status looks at the link itself, while status would follow it to the picture. The
  // shortcut's name is the full file name with .lnk added.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / "img10.png.lnk")));
  // A shortcut that cannot be made is said, not dropped in silence.
  EXPECT_TRUE(TransferFiles({dest / "img13.png"}, kEffectLink, dir_.path() / "gone", nullptr));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_TRUE(boxes_[1].text.contains(QStringLiteral("img13.png")));
}

TEST_F(BrowserTest, FoldersPaneKeepsBackAndForward) {
  const fs::path a = dir_.path() / "a", b = dir_.path() / "b", c = dir_.path() / "c";
  for (const fs::path& p : {a, b, c}) fs::create_directories(p);
  CFoldersPane pane;
  auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
  EXPECT_FALSE(pane.can_back());
  // The first folder has nothing before it, so selecting it leaves Back disabled. Selecting b then
  // makes a the entry to go back to.
  ASSERT_TRUE(pane.SelectFolder(q(a)));
  EXPECT_FALSE(pane.can_back());
  ASSERT_TRUE(pane.SelectFolder(q(b)));
  EXPECT_TRUE(pane.can_back());
  EXPECT_EQ(pane.GetSelectedFolder(), b);
  // Back from the keyboard, as the desktop's Back key.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
  QApplication::sendEvent(pane.tree(), &back);
  EXPECT_EQ(pane.GetSelectedFolder(), a);
  EXPECT_TRUE(pane.can_forward());
  // A third folder keeps the forward entry.
  ASSERT_TRUE(pane.SelectFolder(q(c)));
  EXPECT_TRUE(pane.can_forward());
  QKeyEvent forward(QEvent::KeyPress, Qt::Key_Right, Qt::AltModifier);
  QApplication::sendEvent(pane.tree(), &forward);
  EXPECT_EQ(pane.GetSelectedFolder(), b);
  EXPECT_FALSE(pane.can_forward());
  // A folder that does not exist is refused and the history stays as it was: Forward is still
  // empty and Back still has entries.
  EXPECT_FALSE(pane.SelectFolder(q(dir_.path() / "gone")));
  EXPECT_FALSE(pane.action(cmd::kForward)->isEnabled());
  EXPECT_TRUE(pane.action(cmd::kBack)->isEnabled());
}

TEST_F(BrowserTest, LaunchersTakeTheirFilesAndHdrStopsAtTheFirstMisfit) {
  // Files a, b and e match in size and depth. c differs only in depth and d only in width, so each
  // refusal below has a single cause.
  save(folder_ / "a.png", solid(40, 30, 24, 60));
  save(folder_ / "b.png", solid(40, 30, 24, 160));
  save(folder_ / "c.png", solid(40, 30, 8, 20));
  save(folder_ / "d.png", solid(20, 30, 24, 20));
  save(folder_ / "e.png", solid(40, 30, 24, 220));
  CBrowseView& v = open();
  // Stitch and HDR: two or more selected, or none selected among two or more files.
  auto two_file_commands = [&] {
    std::string on;
    for (const std::uint32_t id : {cmd::kStitch, cmd::kHdr}) {
      ui::CommandState s;
      s.id = id;
      v.OnUpdateCmd(s);
      on += s.enabled ? '1' : '0';
    }
    return on;
  };
  EXPECT_EQ(two_file_commands(), "11");  // none selected, five files
  EXPECT_EQ(LaunchFiles(v).size(), 5u);
  click(*item("a.png"));
  EXPECT_EQ(two_file_commands(), "00");  // one selected
  EXPECT_FALSE(EdfEnabled(v));           // c is 8-bit
  click(*item("b.png"), Qt::ControlModifier);
  EXPECT_EQ(two_file_commands(), "11");
  // With a selection just those files are passed on; without one it was the whole list.
  EXPECT_EQ(LaunchFiles(v).size(), 2u);
  EXPECT_TRUE(EdfEnabled(v));
  EXPECT_TRUE(CompositeEnabled(v));
  click(*item("d.png"), Qt::ControlModifier);
  EXPECT_FALSE(CompositeEnabled(v));  // another size
  // The missing file in the middle is passed over and the run succeeds with the other two. A
  // picture that can be read but does not fit ends the run with an error instead.
  const HdrOutcome ok = RunHdr({folder_ / "a.png", folder_ / "missing.png", folder_ / "b.png"}, {}, {});
  EXPECT_EQ(ok.error, kHdrOk);
  EXPECT_EQ(ok.result.width(), 40);
  EXPECT_EQ(RunHdr({folder_ / "a.png", folder_ / "c.png", folder_ / "b.png"}, {}, {}).error, kHdrNot24Bit);
  EXPECT_EQ(RunHdr({folder_ / "a.png", folder_ / "d.png"}, {}, {}).error, kHdrSizeMismatch);
  // The second argument is asked whether to stop. It says yes from the start, so the outcome is
  // marked as cancelled and carries no picture.
  const HdrOutcome cancelled = RunHdr({folder_ / "a.png", folder_ / "b.png"}, [] { return true; }, {});
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.result.empty());
}

// On a real X server (the CTest case browser.x11.ThumbnailsOnScreen runs it under xvfb-run): the
// thumbnails are on the screen, upright, with their labels below.
TEST_F(BrowserTest, OnX11ThumbnailsAreOnScreenUpright) {
  // The check needs a real screen to grab, so on another platform the test ends here as skipped.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  Dib d = Dib::create(200, 100, 24);
  auto dv = kimage::dib_view(&d);
  for (int y = 0; y < 100; ++y)  // stored rows count from the bottom: the top half is red
    for (int x = 0; x < 200; ++x) {
      // Three bytes per pixel in the order blue, green, red, so a red pixel has its 255 in p[2].
      std::uint8_t* p = dv->row(y) + 3 * x;
      const bool top = y >= 50;
      p[0] = top ? 0 : 255, p[1] = 0, p[2] = top ? 255 : 0;
    }
  for (int i = 0; i < 3; ++i) save(folder_ / ("flag" + std::to_string(i) + ".png"), d);
  CBrowseView& v = open(500, 300);
  v.move(0, 0);
  v.raise();
  v.activateWindow();
  ASSERT_TRUE(pump_until([&] { return v.isVisible() && v.windowHandle() && v.windowHandle()->isExposed(); }));
  // An exposed window may not have its picture on the screen yet, so the X server gets a moment
  // before the grab.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QApplication::processEvents();
  const QImage shot = v.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  // The starting values lie outside the picture, so the first match replaces them. If a colour is
  // missing altogether, the counts below fail.
  int red = 0, blue = 0, red_bottom = -1, blue_top = shot.height();
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      // The limits leave room for slightly changed colours, while pixels blended where the halves
      // meet count for neither.
      if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) ++red, red_bottom = std::max(red_bottom, y);
      if (qBlue(c) > 200 && qGreen(c) < 60 && qRed(c) < 60) ++blue, blue_top = std::min(blue_top, y);
    }
  // Three 96 x 48 thumbnails: half of each red above half blue.
  EXPECT_GE(red, 3 * 96 * 24 * 9 / 10);
  EXPECT_GE(blue, 3 * 96 * 24 * 9 / 10);
  // The three thumbnails share one row, as 500 pixels hold four cells, so one comparison covers
  // them all. An upside-down picture would have its red below the blue. Two rows of overlap are
  // tolerated.
  EXPECT_LT(red_bottom, blue_top + 2);
}

TEST_F(BrowserTest, ADropGoesIntoTheFolderBrowsedWhenItCame) {
  make_images(2);
  const fs::path desktop = dir_.path() / "desktop", later = dir_.path() / "later";
  fs::create_directories(desktop);
  fs::create_directories(later);
  save(desktop / "dropped.png", solid(30, 20, 24, 5));
  save(desktop / "copied.png", solid(30, 20, 24, 5));
  CBrowseView& v = open();
  auto drop = [&](const char* name, int effect) {
    auto block = std::make_unique<DropBlock>();
    // The block carries its own target folder, so handling it does not depend on what the browser
    // shows by then.
    block->folder = folder_;
    block->files = {desktop / name};
    block->effect = effect;
    // Posting only queues the message and hands the block over with it. Nothing is transferred
    // until the messages are pumped.
    ui::PostMessageOwned(v.hwnd(), msg::kDropFiles, std::move(block));
  };
  drop("dropped.png", kEffectMove);
  drop("copied.png", kEffectCopy);
  // The folder changes before the messages are handled: the drops keep theirs.
  browser().selected_folder = [later] { return std::optional<fs::path>(later); };
  // Has to come before the pumping below, or the drops would be handled while the old folder was
  // still shown and the test would prove nothing.
  v.ChangeFolder();
  ui::pump_messages();
  EXPECT_TRUE(fs::exists(folder_ / "dropped.png"));
  EXPECT_FALSE(fs::exists(desktop / "dropped.png"));
  EXPECT_TRUE(fs::exists(folder_ / "copied.png"));
  EXPECT_TRUE(fs::exists(desktop / "copied.png"));
  // Neither file went to the folder that was current when the messages were handled.
  EXPECT_TRUE(fs::is_empty(later));
}
