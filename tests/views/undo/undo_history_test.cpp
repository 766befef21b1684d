// The undo history and its pane, driven through a fake view: a bitmap whose first pixel byte tells
// which state it is in, and the callbacks a view registers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <string>
#include <vector>

#include "image/qt/data_object.h"
#include "outside/tavrin/tavrin.h"
#include "tests/support/qt_app.h"
#include "views/undo/history_pane.h"
#include "views/undo/undo_commands.h"
#include "views/undo/undo_history.h"

using namespace kviews;

namespace {

// A namespace-scope initialiser runs before main, which matters because googletest accepts
// environments only before RUN_ALL_TESTS. Googletest takes ownership of the new object, so nothing
// here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

kimage::Dib image_with(int marker) {
  // The marker is cut to one byte, so test values must stay within 0 to 255 to read back
  // unchanged.
  kimage::Dib d = kimage::Dib::create(4, 4, 24);
  kimage::dib_bits(&d)[0] = static_cast<std::uint8_t>(marker);
  return d;
}
// An empty image gives -1, which no byte can hold, so "no image" stays distinct from marker 0.
int marker_of(const kimage::Dib& d) { return d.empty() ? -1 : kimage::dib_bits(&d)[0]; }

// The history functions know a view by its address, and the callbacks cast that address back to
// FakeView. An object must therefore stay in place for as long as it is registered.
struct FakeView {
  kimage::Dib image;
  int restores = 0;        // restore-step calls
  int image_restores = 0;  // restore-image calls
  std::vector<int> split_removed;
  // Stays -1 until remove_split_steps runs, so a test can tell that the callback was reached.
  int split_kind = -1;
};

// A global because open_copy receives no view pointer to record into. SetUp clears it, otherwise
// markers would carry over from one test to the next.
std::vector<int> g_opened;  // markers of the images the open-copy callback got

UndoCallbacks fake_callbacks() {
  UndoCallbacks c;
  // Counts the call before looking at the entry, so restores includes attempts that end in 0.
  c.restore_step = [](void* v, const UndoEntry& e, int) {
    auto* f = static_cast<FakeView*>(v);
    ++f->restores;
    // Segmentation entries carry no image here, so the step counts as restored without touching
    // the view's bitmap.
    if (e.kind == kUndoSegmentationStep) return 1;
    if (e.image.empty()) return 0;
    // The view gets its own copy, so that later changes to its image leave the history entry
    // intact.
    f->image = e.image.clone();
    return 1;
  };
  c.restore_image = [](void* v, const kimage::Dib& d) {
    auto* f = static_cast<FakeView*>(v);
    ++f->image_restores;
    f->image = d.clone();
    return 1;
  };
  c.open_copy = [](const kimage::Dib& d) { g_opened.push_back(marker_of(d)); };
  c.snapshot = [](void* v) { return static_cast<FakeView*>(v)->image.clone(); };
  c.remove_split_steps = [](void* v, int kind, std::span<const int> indices) {
    auto* f = static_cast<FakeView*>(v);
    f->split_kind = kind;
    // The indices are copied because a span does not own the elements it refers to.
    f->split_removed.assign(indices.begin(), indices.end());
  };
  return c;
}

// The histories live outside the fixture and are keyed by the addresses of a and b, so each test
// has to start and end with none registered for them.
class UndoPane : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    // Widens byte by byte, which gives correct UTF-16 only while the source path is plain ASCII.
    const std::u16string folder(d.begin(), d.end());
    // English is fixed here because the tooltip test compares against English texts.
    tavrin_init(folder.c_str(), u"en");
    g_opened.clear();
    pane = std::make_unique<CUrImplPane>();
    pane->resize(320, 400);
    pane->show();
  }
  void TearDown() override {
    // Both views are destroyed even if a test registered just one or neither. The records must go
    // now, because a and b die with the fixture and their addresses would dangle.
    for (FakeView* v : {&a, &b}) UndoHistoryDestroy(v);
    UndoHistoryShow(nullptr);
    pane.reset();
  }

  // The road of a file: register, the "open" step (entry 0, no copy yet), shown.
  void open(FakeView& v, int marker, int kind = kUndoImageStep) {
    v.image = image_with(marker);
    // Registration comes first: a push for a view without a history returns 0.
    UndoHistoryRegister(u"/data/image.png", &v, fake_callbacks());
    // A segmentation history is opened with a null image. For an image step the bitmap is passed,
    // yet entry 0 stays without a copy until it is filled. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_EQ(UndoHistoryPush(&v, u"Open", kind == kUndoImageStep ? &v.image : nullptr, kind), 1);
    UndoHistoryShow(&v);
  }
  // The road of an image command: entry 0 filled, the image changed, the step pushed.
  void command(FakeView& v, int marker, std::u16string_view name) {
    // Must run before the image changes, or entry 0 would record the new picture as the opened
    // one. Later calls leave a filled entry alone: after markers 10, 20 and 30, entry 0 still
    // holds 10.
    UndoHistoryFillFirst(&v, v.image);
    v.image = image_with(marker);
    ASSERT_EQ(UndoHistoryPush(&v, name, &v.image, kUndoImageStep), 1);
  }
  // Leaves markers 10, 20 and 30 in entries 0, 1 and 2, with entry 2 current. The expected numbers
  // in the tests below build on this.
  void open_and_two_commands() {
    open(a, 10);
    command(a, 20, u"Invert");
    command(a, 30, u"Blur");
  }

  // The rows as "[x] 1 Open": check mark, number, name.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    QTableWidget* l = pane->list();
    for (int r = 0; r < l->rowCount(); ++r) {
      const bool checked = l->item(r, 0)->data(Qt::CheckStateRole).toInt() == Qt::Checked;
      out.push_back(std::string(checked ? "[x] " : "[ ] ") + l->item(r, 1)->text().toStdString() + " " +
                    l->item(r, 2)->text().toStdString());
    }
    return out;
  }
  bool enabled(std::uint32_t id) {
    // Refreshed first, so the answer reflects the present history and selection.
    pane->UpdateCommandStates();
    return pane->button(id)->isEnabled();
  }
  void run(std::uint32_t id) { pane->button(id)->trigger(); }
  void select_rows(std::initializer_list<int> rs) {
    QTableWidget* l = pane->list();
    // Clearing first makes the argument the whole selection. The Select flag then adds row after
    // row without dropping the earlier ones.
    l->clearSelection();
    for (int r : rs)
      l->selectionModel()->select(l->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Returns a zero-based index, one less than the number shown in the list. The view must have a
  // history, since the result of the lookup is dereferenced unchecked.
  std::uint32_t current(FakeView& v) { return UndoHistoryFind(&v)->current; }

  std::unique_ptr<CUrImplPane> pane;
  FakeView a, b;
};

TEST_F(UndoPane, OpeningGivesOneCheckedRowWithoutCopyAndNoStepping) {
  open(a, 10);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open"}));
  EXPECT_TRUE(UndoHistoryFind(&a)->entries[0].image.empty());  // opening costs no copy
  EXPECT_FALSE(enabled(cmd::kUndoBackward));
  EXPECT_FALSE(enabled(cmd::kUndoForward));
  // Copy is on although entry 0 is still empty, because the picture can be taken from the view
  // when the command runs.
  EXPECT_TRUE(enabled(cmd::kUndoCopy));
  select_rows({0});
  EXPECT_FALSE(enabled(cmd::kUndoRemove));  // one step
  // Restoring the unfilled entry 0 restores nothing.
  EXPECT_EQ(UndoHistoryRestoreCurrent(&a), 0);
  EXPECT_EQ(a.image_restores, 0);
}

TEST_F(UndoPane, BackwardTwiceGivesTheOpenedImageAndForwardTwiceTheLast) {
  open_and_two_commands();
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[ ] 2 Invert", "[x] 3 Blur"}));
  EXPECT_EQ(marker_of(UndoHistoryFind(&a)->entries[0].image), 10);

  run(cmd::kUndoBackward);
  EXPECT_EQ(marker_of(a.image), 20);
  run(cmd::kUndoBackward);
  // The opened image can come back only because the first command filled entry 0 before changing
  // the view.
  EXPECT_EQ(marker_of(a.image), 10);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open", "[ ] 2 Invert", "[ ] 3 Blur"}));
  EXPECT_FALSE(enabled(cmd::kUndoBackward));
  EXPECT_TRUE(enabled(cmd::kUndoForward));

  run(cmd::kUndoForward);
  run(cmd::kUndoForward);
  EXPECT_EQ(marker_of(a.image), 30);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[ ] 2 Invert", "[x] 3 Blur"}));
  EXPECT_FALSE(enabled(cmd::kUndoForward));
  EXPECT_TRUE(enabled(cmd::kUndoBackward));
}

TEST_F(UndoPane, ACommandAfterBackwardDropsTheRedoTail) {
  open_and_two_commands();
  run(cmd::kUndoBackward);
  // Entry 1 is current here, so the push removes entry 2 (marker 30) and then appends 40. The
  // count stays at three, and the name and image of the last entry are new.
  command(a, 40, u"Sharpen");
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[ ] 2 Invert", "[x] 3 Sharpen"}));
  ASSERT_EQ(UndoHistoryFind(&a)->entries.size(), 3u);
  EXPECT_EQ(marker_of(UndoHistoryFind(&a)->entries[2].image), 40);
}

TEST_F(UndoPane, RemoveTakesTheSelectedStepsButNeverTheFirst) {
  struct Case {
    const char* what;
    int start;  // current row before the remove
    std::initializer_list<int> selected;
    std::vector<std::string> rows;
    int image;  // the view's image afterwards
  };
  // When the current step goes, the nearest remaining earlier one takes over: removing rows 1 and
  // 2 falls back to marker 10. When an earlier row goes, the current index drops from 2 to 1 but
  // the image stays 30.
  const Case cases[] = {
      {"the current last row", 2, {2}, {"[ ] 1 Open", "[x] 2 Invert"}, 20},
      {"only row 1", 2, {0}, {"[ ] 1 Open", "[ ] 2 Invert", "[x] 3 Blur"}, 30},
      {"a row before the current", 2, {1}, {"[ ] 1 Open", "[x] 2 Blur"}, 30},
      {"the current and the one before", 2, {1, 2}, {"[x] 1 Open"}, 10},
      {"everything, row 1 stays", 2, {0, 1, 2}, {"[x] 1 Open"}, 10},
      {"a row after the current", 0, {2}, {"[x] 1 Open", "[ ] 2 Invert"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_and_two_commands();
    UndoHistorySelect(c.start);
    select_rows(c.selected);
    // With three image steps the button is on even when just the first row is selected; running it
    // then changes nothing.
    EXPECT_TRUE(enabled(cmd::kUndoRemove));
    run(cmd::kUndoRemove);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(marker_of(a.image), c.image);
    // Each case reuses the same view address, so its record has to go before the next open
    // registers it again.
    UndoHistoryDestroy(&a);
  }
}

TEST_F(UndoPane, SegmentationHistoryKeepsNoImagesAndReportsRemovedSplitSteps) {
  open(b, 0, kUndoSegmentationStep);
  ASSERT_EQ(UndoHistoryPush(&b, u"Split", nullptr, kUndoSegmentationStep), 1);
  ASSERT_EQ(UndoHistoryPush(&b, u"Split", nullptr, kUndoSegmentationStep), 1);
  // A marker that no step ever stored, so an unwanted restore would show up as a changed image.
  b.image = image_with(77);
  EXPECT_EQ(UndoHistoryRestoreCurrent(&b), 0);
  EXPECT_EQ(b.image_restores, 0);
  EXPECT_EQ(marker_of(b.image), 77);
  EXPECT_FALSE(enabled(cmd::kUndoCopy));

  select_rows({0});
  EXPECT_FALSE(enabled(cmd::kUndoRemove));  // row 1 is never removed
  select_rows({1, 2});
  EXPECT_TRUE(enabled(cmd::kUndoRemove));
  run(cmd::kUndoRemove);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open"}));
  EXPECT_EQ(b.split_kind, kUndoSegmentationStep);
  // Selected rows 2 and 1 become split steps 1 and 0. In descending order, erasing one does not
  // shift the index of the next.
  EXPECT_EQ(b.split_removed, (std::vector<int>{1, 0}));  // row i is split step i - 1, descending
  EXPECT_EQ(b.restores, 0);
}

TEST_F(UndoPane, OnlyTheCheckBoxOrADoubleClickJumps) {
  enum class Click { left, right, twice };
  struct Case {
    const char* what;
    Click click;
    bool on_check_box;
    int row;
    std::uint32_t current;
    int image;
  };
  const Case cases[] = {
      {"left click on the text", Click::left, false, 0, 2, 30},
      {"right click on the text", Click::right, false, 0, 2, 30},
      {"left click on the check box", Click::left, true, 0, 0, 10},
      {"right click on the check box", Click::right, true, 1, 1, 20},
      {"double click on the text", Click::twice, false, 1, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_and_two_commands();
    QTableWidget* l = pane->list();
    // Column 0 holds the check box and column 2 the name, so the column decides which of the two
    // the click hits.
    const QPoint at = l->visualRect(l->model()->index(c.row, c.on_check_box ? 0 : 2)).center();
    switch (c.click) {
      case Click::left: QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at); break;
      case Click::right: QTest::mouseClick(l->viewport(), Qt::RightButton, {}, at); break;
      case Click::twice: QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at); break;
    }
    EXPECT_EQ(current(a), c.current);
    EXPECT_EQ(marker_of(a.image), c.image);
    if (c.click == Click::left) {
      EXPECT_EQ(pane->SelectedRows(), (std::vector<int>{c.row}));
    }
    UndoHistoryDestroy(&a);
  }
}

TEST_F(UndoPane, TheListFollowsTheShownViewAndEmptiesWithTheLastHistory) {
  open(b, 50);
  open(a, 10);
  // A step of a view in the background leaves the shown rows alone.
  command(b, 60, u"Invert");
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open"}));
  UndoHistoryShow(&b);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[x] 2 Invert"}));

  UndoHistoryShow(&a);
  // Destroying a view that is not shown must leave the displayed rows as they are.
  UndoHistoryDestroy(&b);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open"}));
  UndoHistoryDestroy(&a);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(UndoHistoryCount(), 0u);
  EXPECT_EQ(UndoHistoryCurrentView(), nullptr);
}

TEST_F(UndoPane, DestroyingTheShownViewEmptiesThePaneAndTakesEveryRecordOfIt) {
  open(b, 50);
  open(a, 10);
  UndoHistoryRegister(u"/data/again.png", &a, fake_callbacks());  // a second registration
  UndoHistoryDestroy(&a);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(UndoHistoryCurrentView(), nullptr);
  EXPECT_EQ(UndoHistoryFind(&a), nullptr);
  // The two records of a are both gone; the one left belongs to b, which is not shown in its
  // place.
  EXPECT_EQ(UndoHistoryCount(), 1u);
  EXPECT_FALSE(enabled(cmd::kUndoCopy));
  // A click on the emptied pane reaches no history.
  EXPECT_EQ(UndoHistorySelect(0), 0);
}

TEST_F(UndoPane, CopyAndDragFillEntryZeroFromTheViewFirst) {
  open(a, 10);
  // The current entry has no copy yet, so the command first fills it through the snapshot callback
  // and then opens that image.
  run(cmd::kUndoCopy);
  EXPECT_EQ(g_opened, (std::vector<int>{10}));
  // The reference is used only up to the next push, since adding an entry may move the existing
  // ones.
  const UndoEntry& first = UndoHistoryFind(&a)->entries[0];
  EXPECT_EQ(marker_of(first.image), 10);
  EXPECT_EQ(first.size, a.image.size());

  command(a, 20, u"Invert");
  run(cmd::kUndoCopy);
  EXPECT_EQ(g_opened, (std::vector<int>{10, 20}));

  std::vector<int> dragged;
  // Takes the place of the real drag and records which image would be handed over, and from which
  // widget.
  pane->drag_out = [&](QObject* source, const kimage::Dib& d) {
    EXPECT_EQ(source, pane->list());
    dragged.push_back(marker_of(d));
    return kimage::DROPEFFECT_COPY;
  };
  pane->OnBeginDrag(0);
  pane->OnBeginDrag(1);
  pane->OnBeginDrag(2);  // no such step
  EXPECT_EQ(dragged, (std::vector<int>{10, 20}));
}

TEST_F(UndoPane, DragOfAFreshEntryZeroTakesTheViewsImage) {
  open(a, 10);
  std::vector<int> dragged;
  pane->drag_out = [&](QObject*, const kimage::Dib& d) {
    dragged.push_back(marker_of(d));
    return kimage::DROPEFFECT_COPY;
  };
  // Unlike in the test above, no copy command has filled entry 0 beforehand, so the drag itself
  // has to fetch the image from the view.
  pane->OnBeginDrag(0);
  EXPECT_EQ(dragged, (std::vector<int>{10}));
  UndoHistoryDestroy(&a);
  // Segmentation steps have no image to drag.
  open(b, 0, kUndoSegmentationStep);
  ASSERT_EQ(UndoHistoryPush(&b, u"Split", nullptr, kUndoSegmentationStep), 1);
  pane->OnBeginDrag(1);
  EXPECT_EQ(dragged.size(), 1u);
}

TEST_F(UndoPane, AMouseDragStartsAtThePressedRow) {
  open_and_two_commands();
  std::vector<int> dragged;
  pane->drag_out = [&](QObject*, const kimage::Dib& d) {
    dragged.push_back(marker_of(d));
    return kimage::DROPEFFECT_COPY;
  };
  QTableWidget* l = pane->list();
  // The press lands on the name of row 1, not on its check box, and row 1 is not the current step.
  // Marker 20 therefore proves that the drag follows the pressed row.
  const QPoint from = l->visualRect(l->model()->index(1, 2)).center();
  QTest::mousePress(l->viewport(), Qt::LeftButton, {}, from);
  // The first move arms the drag, a move past the drag distance starts it.
  QTest::mouseMove(l->viewport(), from + QPoint(1, 0));
  QTest::mouseMove(l->viewport(), from + QPoint(3 * QApplication::startDragDistance(), 0));
  QTest::mouseRelease(l->viewport(), Qt::LeftButton, {}, from);
  EXPECT_EQ(dragged, (std::vector<int>{20}));
  EXPECT_EQ(current(a), 2u);  // dragging is not jumping
}

TEST_F(UndoPane, AFailedPushLeavesTheCurrentStepOnAnExistingEntry) {
  open_and_two_commands();
  run(cmd::kUndoBackward);
  // Built before allocation failure is switched on, so that the failure hits the copy made inside
  // the push.
  kimage::Dib next = image_with(40);
  kimage::alloc::fail_after(0);
  const int pushed = UndoHistoryPush(&a, u"Sharpen", &next, kUndoImageStep);
  // Switched back before any check runs, because the setting would otherwise reach later image
  // allocations too.
  kimage::alloc::fail_after(-1);
  EXPECT_EQ(pushed, 0);
  const UndoHistory* h = UndoHistoryFind(&a);
  ASSERT_EQ(h->entries.size(), 2u);  // the redo tail went before the copy failed
  // Index 2 would point past the two remaining entries, so a failed push must not advance the
  // current step.
  EXPECT_EQ(h->current, 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[x] 2 Invert"}));
  EXPECT_FALSE(enabled(cmd::kUndoForward));

  // Nothing to push and nobody to push to.
  kimage::Dib none;
  EXPECT_EQ(UndoHistoryPush(&a, u"x", nullptr, kUndoImageStep), 0);
  EXPECT_EQ(UndoHistoryPush(&a, u"x", &none, kUndoImageStep), 0);
  EXPECT_EQ(UndoHistoryPush(&b, u"x", &next, kUndoImageStep), 0);
  EXPECT_EQ(UndoHistoryFind(&a)->entries.size(), 2u);
}

TEST_F(UndoPane, NamesAreCutToTheirFieldWithoutSplittingACharacter) {
  struct Case {
    std::u16string name;
    std::size_t units;
  };
  // A name keeps at most 79 UTF-16 units. After 78 letters the surrogate pair would fill units 79
  // and 80, so it is dropped whole and 78 remain. After 77 letters it ends exactly at 79 and
  // stays.
  const Case cases[] = {
      {std::u16string(100, u'a'), 79},
      {std::u16string(78, u'a') + u"\U0001F600" + u"b", 78},  // the pair would straddle the end
      {std::u16string(77, u'a') + u"\U0001F600" + u"b", 79},
      {u"Open", 4},
  };
  open(a, 10);
  for (const Case& c : cases) {
    command(a, 20, c.name);
    EXPECT_EQ(UndoHistoryFind(&a)->entries.back().name, c.name.substr(0, c.units));
  }
}

TEST_F(UndoPane, DropLastRestoresThePreviousStepOnlyWhenTheLastWasCurrent) {
  open_and_two_commands();
  // The last step is also the current one, so the history moves back to entry 1 and the view gets
  // marker 20 again.
  UndoHistoryDropLast(&a);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] 1 Open", "[x] 2 Invert"}));
  EXPECT_EQ(marker_of(a.image), 20);

  run(cmd::kUndoBackward);
  // The count is taken after stepping back, so the comparison below covers the drop alone. Entry 0
  // is current by then, and removing entry 1 needs no restore.
  const int restores = a.restores;
  UndoHistoryDropLast(&a);
  EXPECT_EQ(rows(), (std::vector<std::string>{"[x] 1 Open"}));
  EXPECT_EQ(a.restores, restores);
  UndoHistoryDropLast(&a);  // the first step stays
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(UndoPane, RestoreCurrentPutsTheCurrentStepBack) {
  open_and_two_commands();
  a.image = image_with(99);  // a preview changed the image
  EXPECT_EQ(UndoHistoryRestoreCurrent(&a), 1);
  EXPECT_EQ(marker_of(a.image), 30);
  run(cmd::kUndoBackward);
  run(cmd::kUndoBackward);
  a.image = image_with(99);
  // Entry 0 can be restored here because the commands filled it; straight after opening, the same
  // call returns 0.
  EXPECT_EQ(UndoHistoryRestoreCurrent(&a), 1);
  EXPECT_EQ(marker_of(a.image), 10);
  EXPECT_EQ(UndoHistoryRestoreCurrent(&b), 0);  // no history
}

TEST_F(UndoPane, ToolbarButtonsCarryIconsAndTranslatedTips) {
  const std::pair<std::uint32_t, const char*> buttons[] = {{cmd::kUndoBackward, "Backward"},
                                                           {cmd::kUndoForward, "Forward"},
                                                           {cmd::kUndoCopy, "Copy to New Image"},
                                                           {cmd::kUndoRemove, "Remove"}};
  for (const auto& [id, tip] : buttons) {
    QAction* act = pane->button(id);
    // Stops the test on a missing button, since the lines below dereference the action.
    ASSERT_NE(act, nullptr) << id;
    EXPECT_EQ(act->toolTip().toStdString(), tip);
    EXPECT_FALSE(act->icon().pixmap(16, QIcon::Normal).isNull());
    EXPECT_FALSE(act->isEnabled());  // no history shown
  }
}

}  // namespace
