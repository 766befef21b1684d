/*
 * Exercises a tree control whose items act as check boxes, radio buttons or editable values,
 * driving it with direct calls, synthetic keys and clicks, and scripted dialogs. A host widget
 * stores each change notification it is sent, so a test can check both the item's state and what
 * was reported. The fixture builds a new host and tree for each test. Editor tests share one path:
 * attach an editor class to an item, select the item so the editor opens, change its content, then
 * move the selection or focus away and read the value text back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <functional>

#include "app/prefs/tree_options.h"
#include "app/prefs/tree_options_editors.h"
#include "fixture.h"
#include "kit/messages.h"

namespace {

using kapp::CTreeOptionsCtrl;
using kapp::OptionItemKind;

// The control's parent: records every option change it is told of.
class Host : public QWidget, public ui::Window {
 public:
  Host() : ui::Window(this) {
    auto* l = new QVBoxLayout(this);
    // The id comes back as the WPARAM of each notification, which is how the click test recognises
    // this control. The host is the Qt parent and deletes the tree, so `tree` is only a borrowed
    // pointer.
    tree = new CTreeOptionsCtrl(1187, this);
    l->addWidget(tree);
    resize(480, 360);
    show();
    // Lets the pending show and layout events run, so the tree has its real geometry before a test
    // asks for label or icon rectangles.
    QApplication::processEvents();
  }
  // The fields are copied out of the notification because lParam is only a pointer owned by the
  // sender. `item` remains a raw pointer and must not be followed once the test has deleted that
  // item.
  struct Note {
    ui::WPARAM id;
    std::uint32_t code;
    QTreeWidgetItem* item;
  };
  std::vector<Note> notes;
  CTreeOptionsCtrl* tree;
  // The cast holds only for the message this handler is registered for in kMessages. Registering
  // it for another message would reinterpret an unrelated lParam.
  ui::LRESULT OnNote(ui::Message& m) {
    const auto* n = reinterpret_cast<const kapp::OptionChangeNotify*>(m.lParam);
    notes.push_back({m.wParam, n->code, n->item});
    return 0;
  }
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
};
// Builds on the ui::Window table and adds one entry. messages() hands this table out; without the
// entry OnNote would not be reached and `notes` would stay empty.
const ui::MessageTable Host::kMessages =
    ui::message_table<Host>(&ui::Window::kMessages, {{kapp::msg::kTreeOptionChanged, &Host::OnNote}});

// Sends one key press per character, with key code 0 and the character as the event's text. A
// filter in the widget therefore judges each character alone: "3x4" arrives as three events and
// the middle one can be refused.
void type_into(QWidget* w, const QString& chars) {
  for (QChar c : chars) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

// Space carries its text as well as its key code; other keys, such as Tab, carry none. sendEvent
// delivers the press before it returns, so a direct effect can be checked on the next line.
void press_key(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  QApplication::sendEvent(w, &press);
}

// The base SetUp has to run before the host is built. `tree` points at the host's child and is
// valid only as long as `host` is.
class TreeOptionsTest : public ktest::PrefsTest {
 protected:
  void SetUp() override {
    ktest::PrefsTest::SetUp();
    host = std::make_unique<Host>();
    tree = host->tree;
    tree->SetImageList({QApplication::style()->standardIcon(QStyle::SP_DirIcon)});
  }
  // GetCheck returns false for an item that is not a check box. The EXPECT turns that into a test
  // failure, so a wrong item cannot pass as merely unchecked.
  bool checked(QTreeWidgetItem* item) {
    bool on = false;
    EXPECT_TRUE(tree->GetCheck(item, on));
    return on;
  }
  bool mixed(QTreeWidgetItem* item) {
    bool on = false;
    EXPECT_TRUE(tree->GetMixed(item, on));
    return on;
  }
  std::unique_ptr<Host> host;
  CTreeOptionsCtrl* tree = nullptr;
};

TEST_F(TreeOptionsTest, CheckBoxesCascadeToDirectChildrenAndSumUpInTheParent) {
  // The parent has two check boxes, one of them with a child of its own, and a group that must not
  // count when the parent sums up its children.
  QTreeWidgetItem* p = tree->InsertCheckBox("parent", nullptr, false);
  QTreeWidgetItem* a = tree->InsertCheckBox("a", p, false);
  QTreeWidgetItem* b = tree->InsertCheckBox("b", p, false);
  QTreeWidgetItem* g = tree->InsertCheckBox("grandchild", a, false);
  tree->InsertGroup("not a check box", 0, p);

  // With a checked and b not, the parent reads as checked and mixed together. Checked therefore
  // means at least one child is on, and the mixed flag tells some from all.
  tree->SetCheck(a, true);  // its own child follows
  EXPECT_TRUE(checked(g));
  EXPECT_TRUE(checked(p));
  EXPECT_TRUE(mixed(p));
  tree->SetCheck(b, true);  // the last unchecked child
  EXPECT_TRUE(checked(p));
  EXPECT_FALSE(mixed(p));
  tree->SetCheck(a, false);
  tree->SetCheck(b, false);
  EXPECT_FALSE(checked(p));
  EXPECT_FALSE(mixed(p));

  // The grandchild was cleared along with a just above, which gives the next step a known start.
  EXPECT_FALSE(checked(g));
  // The cascade goes down one level from the item being set. Here a becomes checked while its
  // child stays clear; the child followed earlier only because a itself was the item set.
  tree->SetCheck(p, true);  // direct children only
  EXPECT_TRUE(checked(a));
  EXPECT_TRUE(checked(b));
  EXPECT_FALSE(checked(g));
}

TEST_F(TreeOptionsTest, RadioGroupsRunToTheFirstOtherItemAndWrongKindsChangeNothing) {
  QTreeWidgetItem* grp = tree->InsertGroup("group", 0, nullptr);
  QTreeWidgetItem* r0 = tree->InsertRadioButton("r0", grp, true);
  QTreeWidgetItem* r1 = tree->InsertRadioButton("r1", grp, false);
  QTreeWidgetItem* r2 = tree->InsertRadioButton("r2", grp, false);
  // Starts at a value no check expects, so the 0 and the later -1 must both have been written by
  // GetCheckedRadio.
  int index = -5;
  QTreeWidgetItem* hit = nullptr;
  ASSERT_TRUE(tree->GetCheckedRadio(grp, index, hit));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(hit, r0);
  tree->SelectRadio(r2);
  ASSERT_TRUE(tree->GetCheckedRadio(grp, index, hit));
  EXPECT_EQ(index, 2);
  // Set to true first, so the false read for r0 shows that selecting r2 cleared it.
  bool on = true;
  tree->IsRadioChecked(r0, on);
  EXPECT_FALSE(on);
  EXPECT_TRUE(tree->SelectRadioIndex(grp, 1));
  ASSERT_TRUE(tree->GetCheckedRadio(grp, index, hit));
  EXPECT_EQ(hit, r1);
  EXPECT_FALSE(tree->SelectRadioIndex(grp, 7));  // past the group: none left checked
  // A failed lookup still writes its out parameters: r1, found just before, is replaced by index
  // -1 and a null item.
  EXPECT_FALSE(tree->GetCheckedRadio(grp, index, hit));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(hit, nullptr);

  // The run ends at the first other item: a radio button after it is outside the group.
  tree->InsertCheckBox("other", grp, false);
  QTreeWidgetItem* r3 = tree->InsertRadioButton("r3", grp, false);
  tree->SelectRadio(r3);
  tree->IsRadioChecked(r3, on);
  EXPECT_FALSE(on);

  // Operations on the wrong kind fail and change nothing.
  EXPECT_FALSE(tree->SetCheck(r1, true));
  EXPECT_FALSE(tree->GetCheck(grp, on));
  EXPECT_FALSE(tree->SelectRadio(grp));
  EXPECT_FALSE(tree->EnableCheckBox(r1, false));
  EXPECT_FALSE(tree->GetMixed(r1, on));
}

TEST_F(TreeOptionsTest, ValueTextsAndTheColourAndAddressForms) {
  QTreeWidgetItem* item = tree->InsertItem("Label", 0, nullptr);
  EXPECT_EQ(tree->GetItemValueText(item), "");
  tree->SetItemValueText(item, "v1");
  EXPECT_EQ(item->text(0), "Label: v1");
  // Label and value share one string joined by ": ", and the value is what follows the first
  // separator. Splitting at the last one would return only "with a colon".
  tree->SetItemValueText(item, "v2: with a colon");
  EXPECT_EQ(item->text(0), "Label: v2: with a colon");
  EXPECT_EQ(tree->GetItemValueText(item), "v2: with a colon");
  tree->RemoveValueText(item);
  EXPECT_EQ(item->text(0), "Label");
  EXPECT_FALSE(tree->SetItemColor(item, 0));  // no record
  // Attaching an editor gives the item its record. The colour and address setters need it, as the
  // refused call just above shows.
  tree->AttachEditor(item, kapp::runtime_class<kapp::CTreeOptionsBrowseButton>());
  // The text is "&" and two hex digits each for red, green and blue, so 0x0A keeps its leading
  // zero.
  ASSERT_TRUE(tree->SetItemColor(item, RGB(0xFF, 0x80, 0x0A)));
  EXPECT_EQ(tree->GetItemValueText(item), "&FF800A");
  // The most significant byte comes first: 0xC0 is 192, 0xA8 is 168, then 0 and 1.
  ASSERT_TRUE(tree->SetItemAddress(item, 0xC0A80001u));
  EXPECT_EQ(tree->GetItemValueText(item), "192.168.0.1");

  // Leading blanks are skipped, a minus sign counts, and reading stops at the first non-digit.
  // Text that does not begin with a number, or is empty, gives 0.
  EXPECT_EQ(kapp::leading_int("  42abc"), 42);
  EXPECT_EQ(kapp::leading_int("-7"), -7);
  EXPECT_EQ(kapp::leading_int("x12"), 0);
  EXPECT_EQ(kapp::leading_int(""), 0);
}

TEST_F(TreeOptionsTest, CopiesCarryTheirOwnRecords) {
  QTreeWidgetItem* grp = tree->InsertGroup("group", 0, nullptr);
  QTreeWidgetItem* c = tree->InsertCheckBox("c", grp, true, 77);
  QTreeWidgetItem* copy = tree->CopyBranch(grp, nullptr);
  ASSERT_EQ(copy->childCount(), 1);
  QTreeWidgetItem* cc = copy->child(0);
  // The 77 passed to InsertCheckBox must reach the copy's record too, not just the label and check
  // state.
  EXPECT_EQ(CTreeOptionsCtrl::record(cc)->user_value, 77u);
  tree->SetCheck(cc, false);
  EXPECT_TRUE(checked(c));  // records are never shared
  // Deleting the copied group also deletes its child, so `cc` is dangling from here on.
  delete copy;              // the records go with their items
  tree->DeleteAllOptionItems();
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(TreeOptionsTest, ClicksAndSpaceToggleAndReportUnlessDisabled) {
  // The long label keeps a point 20 pixels right of its centre on the text, where the first click
  // lands.
  QTreeWidgetItem* c = tree->InsertCheckBox("a check box with a long label", nullptr, false);
  QTreeWidgetItem* grp = tree->InsertGroup("group", 0, nullptr);
  QTreeWidgetItem* r0 = tree->InsertRadioButton("r0", grp, true);
  QTreeWidgetItem* off = tree->InsertCheckBox("disabled", nullptr, false);
  tree->EnableCheckBox(off, false);
  // r0 has no place on screen while its group is collapsed. The group must be expanded and the
  // events processed before r0's icon can be clicked.
  grp->setExpanded(true);
  QApplication::processEvents();

  // The label selects without toggling; Space then toggles.
  tree->ClickAt(tree->LabelRect(c).center() + QPoint(20, 0));
  EXPECT_FALSE(checked(c));
  EXPECT_EQ(tree->currentItem(), c);
  EXPECT_TRUE(host->notes.empty());
  // Space acts on the current item, so this relies on the label click having selected c.
  press_key(tree, Qt::Key_Space);
  EXPECT_TRUE(checked(c));
  ASSERT_EQ(host->notes.size(), 1u);
  EXPECT_EQ(host->notes[0].id, 1187u);
  EXPECT_EQ(host->notes[0].code, kapp::kOptionChangeToggle);
  EXPECT_EQ(host->notes[0].item, c);

  // The icon toggles; an already checked radio button stays checked and still reports.
  tree->ClickAt(tree->IconRect(c).center());
  EXPECT_FALSE(checked(c));
  tree->ClickAt(tree->IconRect(r0).center());
  bool on = false;
  tree->IsRadioChecked(r0, on);
  EXPECT_TRUE(on);
  // The count so far is Space on c, the icon click on c, and the click on r0, so index 2 is r0's
  // report.
  ASSERT_EQ(host->notes.size(), 3u);
  EXPECT_EQ(host->notes[2].item, r0);

  // A disabled check box ignores clicks and Space.
  tree->ClickAt(tree->IconRect(off).center());
  // Makes the disabled box current explicitly, so Space is aimed at it whatever the click did to
  // the selection.
  tree->setCurrentItem(off);
  press_key(tree, Qt::Key_Space);
  EXPECT_FALSE(checked(off));
  EXPECT_EQ(host->notes.size(), 3u);

  // With the flag cleared the label toggles too.
  tree->toggle_on_icon_only = false;
  tree->ClickAt(tree->LabelRect(c).center());
  EXPECT_TRUE(checked(c));
}

// ---- the editors, one row per item kind ----------------------------------------------------------

class FruitCombo : public kapp::CTreeOptionsCombo {
 public:
  static constexpr const char* kClassName = "FruitCombo";
  // The control is given only the class and makes the editor itself, so the entries have to be
  // added in the default constructor. In the combo row "ban" selects "banana", the first entry
  // starting with it.
  FruitCombo() { addItems({"apple", "banana", "cherry"}); }
};
class SmallSpin : public kapp::CTreeOptionsSpinCtrl {
 public:
  static constexpr const char* kClassName = "SmallSpin";
  // The spin row starts at 2 and steps up twice: the first step reaches 3, the second is held
  // there.
  void GetRange(int& lo, int& hi) const override { lo = 0, hi = 3; }
};
class MultiEdit : public kapp::CTreeOptionsEdit {
 public:
  static constexpr const char* kClassName = "MultiEdit";
  // Adds the multi-line flag to the inherited style. The multi-line row then finds its editor in a
  // separate frame window, not through text_editor().
  DWORD GetCreateStyle() const override { return kapp::CTreeOptionsEdit::GetCreateStyle() | kapp::kEsMultiline; }
};

// One row of the editor table. `attach` prepares a new item, `edit` runs while its editor is open,
// and `start` is written only if `attach` left the value text empty.
struct EditorCase {
  const char* name;
  std::function<void(CTreeOptionsCtrl&, QTreeWidgetItem*)> attach;
  QString start;  // value text before editing
  std::function<void(CTreeOptionsCtrl&, ktest::AnsweringDialogs&)> edit;
  QString expected;  // value text after the selection moves away
};

// Yields null when the widget is null or of another class, so a row can test the editor's type
// before using it.
template <class T>
T* editor_of(QWidget* w) {
  return dynamic_cast<T*>(w);
}

TEST_F(TreeOptionsTest, EditorsOfEveryKindOpenOnSelectionAndWriteBackWhenItMoves) {
  using namespace kapp;
  // Both the starting and the expected date text come from the same short locale format, so the
  // row passes under any system locale.
  const QDate day(2024, 3, 9);
  const EditorCase cases[] = {
      {"text", [](auto& t, auto* i) { t.AttachEditor(i, runtime_class<CTreeOptionsEdit>()); }, "old",
       [](auto& t, auto&) { editor_of<CTreeOptionsEdit>(t.text_editor())->line_edit()->setText("new text"); },
       "new text"},
      {"numeric (digits only)",
       [](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsNumEdit>());
         // The record exists only after AttachEditor, so the kind is set second. From "12", typing
         // 3, x and 4 gives "1234" because the x is refused.
         t.record(i)->kind = OptionItemKind::numeric;
       },
       "12", [](auto& t, auto&) { type_into(editor_of<CTreeOptionsEdit>(t.text_editor())->line_edit(), "3x4"); },
       "1234"},
      {"spin (kept in its range)", [](auto& t, auto* i) { t.AttachSpinEditor(i, runtime_class<SmallSpin>()); }, "2",
       [](auto& t, auto&) {
         auto* spin = editor_of<CTreeOptionsSpinCtrl>(t.spin_button());
         // A failing ASSERT leaves only this lambda; the loop below still goes on to its own
         // checks for the row.
         ASSERT_NE(spin, nullptr);
         spin->step(1);
         spin->step(1);
       },
       "3"},
      {"file with browse button", [](auto& t, auto* i) { t.AttachFileEditor(i, runtime_class<CTreeOptionsEditEx>()); },
       "/old",
       [](auto& t, auto& d) {
         // The answer must be in place before the click, because the dialog opens and is answered
         // inside it. Afterwards `last_file` shows that it was opened with the item's old value.
         d.file_path = QStringLiteral("/opt/tool");
         editor_of<CTreeOptionsBrowseButton>(t.browse_button())->click();
         EXPECT_TRUE(t.editing());  // the dialog did not close the editors
         EXPECT_EQ(d.last_file.file_name, "/old");
         EXPECT_EQ(d.last_file.accept_text, "OK");
       },
       "/opt/tool"},
      {"folder with browse button",
       [](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsEdit>());
         // Fills the record by hand: an edit as the first editor, a browse button as the second,
         // and a kind that makes the button ask for a folder.
         t.record(i)->second_class = runtime_class<CTreeOptionsBrowseButton>();
         t.record(i)->kind = OptionItemKind::folder;
       },
       "/a",
       [](auto& t, auto& d) {
         d.folder_path = QStringLiteral("/b/c");
         editor_of<CTreeOptionsBrowseButton>(t.browse_button())->click();
       },
       "/b/c"},
      {"colour (reopens after the dialog)",
       [](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsBrowseButton>());
         t.record(i)->kind = OptionItemKind::colour;
         // Writes "&010203" itself, so the loop finds a value and does not apply `start`.
         t.SetItemColor(i, RGB(1, 2, 3));
       },
       "&010203",
       [](auto& t, auto& d) {
         d.colour_choice = QColor(0x12, 0xAB, 0x34);
         editor_of<CTreeOptionsBrowseButton>(t.browse_button())->click();
         EXPECT_EQ(t.GetItemValueText(t.currentItem()), "&12AB34");  // at once
         // The new colour is in the value text right after the click, but the editor is only
         // expected open again once the queued messages have run.
         ui::pump_messages();
         EXPECT_TRUE(t.editing());  // opened again
         EXPECT_EQ(t.record(t.currentItem())->colour, RGB(0x12, 0xAB, 0x34));
       },
       "&12AB34"},
      {"font",
       [](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsBrowseButton>());
         t.record(i)->kind = OptionItemKind::font;
       },
       "",
       [](auto& t, auto& d) {
         d.font_choice = QFont(QStringLiteral("Serif Test"));
         editor_of<CTreeOptionsBrowseButton>(t.browse_button())->click();
         ui::pump_messages();
       },
       "Serif Test"},
      {"combo (picks the first entry the value begins)",
       [](auto& t, auto* i) { t.AttachEditor(i, runtime_class<FruitCombo>()); }, "ban",
       [](auto& t, auto&) { EXPECT_EQ(editor_of<FruitCombo>(t.combo_editor())->currentText(), "banana"); }, "banana"},
      {"date",
       [day](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsDateCtrl>());
         t.SetItemDate(i, day);
       },
       QLocale().toString(day, QLocale::ShortFormat),
       [day](auto& t, auto&) { editor_of<CTreeOptionsDateCtrl>(t.date_editor())->setDate(day.addDays(1)); },
       QLocale().toString(day.addDays(1), QLocale::ShortFormat)},
      {"address with a blank field keeps the old value",
       [](auto& t, auto* i) {
         t.AttachEditor(i, runtime_class<CTreeOptionsIPAddressCtrl>());
         // 0x0A000001 reads as 10.0.0.1. Clearing one field leaves the address incomplete, so
         // moving away must keep that text.
         t.SetItemAddress(i, 0x0A000001u);
       },
       "10.0.0.1", [](auto& t, auto&) { editor_of<CTreeOptionsIPAddressCtrl>(t.address_editor())->field(2)->clear(); },
       "10.0.0.1"},
      {"address", [](auto& t, auto* i) { t.AttachEditor(i, runtime_class<CTreeOptionsIPAddressCtrl>()); }, "",
       [](auto& t, auto&) { editor_of<CTreeOptionsIPAddressCtrl>(t.address_editor())->set_address(0x7F000002u); },
       "127.0.0.2"},
      {"multi-line shows its first line", [](auto& t, auto* i) { t.AttachEditor(i, runtime_class<MultiEdit>()); }, "",
       [](auto& t, auto&) {
         auto* frame = dynamic_cast<CMultiLineEditFrameWnd*>(t.multi_line_window());
         ASSERT_NE(frame, nullptr);
         frame->editor()->set_text("first\r\nsecond");
       },
       "first..."},
  };
  // The rows share one tree, emptied each time. The multi-line row must stay last, because the
  // check after the loop reads its item, still at top-level index 1 behind "elsewhere".
  for (const EditorCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->DeleteAllOptionItems();
    // Has no editor attached, so moving the selection here closes the open editor without opening
    // another.
    QTreeWidgetItem* other = tree->InsertItem("elsewhere", 0, nullptr);
    QTreeWidgetItem* item = tree->InsertItem("Value", 0, nullptr);
    c.attach(*tree, item);
    if (!c.start.isEmpty() && tree->GetItemValueText(item).isEmpty()) tree->SetItemValueText(item, c.start);
    tree->setCurrentItem(item);
    ASSERT_TRUE(tree->editing());
    ASSERT_EQ(tree->edited_item(), item);
    const auto kind = CTreeOptionsCtrl::record(item)->editor_class->family;
    // Colour and font items have only a button, and the colour row reads the value text from the
    // item while editing, so the label does not stand alone there.
    if (kind != EditorFamily::browse) {
      EXPECT_EQ(item->text(0), "Value");  // the label alone while editing
    }
    c.edit(*tree, *dialogs_);
    tree->setCurrentItem(other);
    EXPECT_FALSE(tree->editing());
    EXPECT_EQ(tree->GetItemValueText(item), c.expected);
  }
  // The multi-line item keeps its whole text.
  EXPECT_EQ(CTreeOptionsCtrl::record(tree->topLevelItem(1))->full_text, "first\r\nsecond");
}

TEST_F(TreeOptionsTest, NotifyingEditorsReportTypingButNotTheirStartingText) {
  using namespace kapp;
  QTreeWidgetItem* item = tree->InsertItem("Number", 0, nullptr);
  tree->AttachEditor(item, runtime_class<CTreeOptionsNumEdit>());
  tree->SetItemValueText(item, "5");
  QTreeWidgetItem* plain = tree->InsertItem("Plain", 0, nullptr);
  tree->AttachEditor(plain, runtime_class<CTreeOptionsEdit>());
  tree->setCurrentItem(item);
  // Opening the editor fills in "5", which must not count as a change by the user.
  EXPECT_TRUE(host->notes.empty());
  type_into(editor_of<CTreeOptionsEdit>(tree->text_editor())->line_edit(), "7");
  ASSERT_EQ(host->notes.size(), 1u);
  EXPECT_EQ(host->notes[0].code, kOptionChangeText);
  EXPECT_EQ(host->notes[0].item, item);
  // Moving on also commits the first item, whose 7 was typed after the 5, hence "57" below.
  tree->setCurrentItem(plain);  // the plain editor does not notify
  type_into(editor_of<CTreeOptionsEdit>(tree->text_editor())->line_edit(), "x");
  EXPECT_EQ(host->notes.size(), 1u);
  // The plain item is still selected, so its text has to be committed explicitly before it is
  // read.
  tree->CommitEditor();
  EXPECT_EQ(tree->GetItemValueText(item), "57");
  EXPECT_EQ(tree->GetItemValueText(plain), "x");
}

TEST_F(TreeOptionsTest, FocusLeavingTheEditingSetCommits) {
  using namespace kapp;
  // A widget gets keyboard focus only in the active window, so the focus checks below mean nothing
  // until the host is active.
  host->activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), host.get());
  QTreeWidgetItem* item = tree->InsertItem("Path", 0, nullptr);
  tree->AttachFileEditor(item, runtime_class<CTreeOptionsEditEx>());
  auto* outside = new QLineEdit(host.get());
  host->layout()->addWidget(outside);
  // Has to be set before the item is selected, since the editor takes the focus as it opens.
  tree->focus_editors = true;
  tree->setCurrentItem(item);
  auto* edit = editor_of<CTreeOptionsEdit>(tree->text_editor());
  ASSERT_NE(edit, nullptr);
  QApplication::processEvents();
  ASSERT_TRUE(edit->line_edit()->hasFocus());
  edit->line_edit()->setText("/x");
  // Tab goes to its own browse button: still editing.
  press_key(edit->line_edit(), Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_TRUE(tree->browse_button()->hasFocus());
  EXPECT_TRUE(tree->editing());
  // This widget belongs to neither the edit nor its browse button, so focus moving here ends the
  // editing and stores "/x".
  outside->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(tree->editing());
  EXPECT_EQ(tree->GetItemValueText(item), "/x");

  // Without a browse button Tab goes back to the tree, which ends the editing.
  QTreeWidgetItem* plain = tree->InsertItem("Plain", 0, nullptr);
  tree->AttachEditor(plain, runtime_class<CTreeOptionsEdit>());
  tree->setCurrentItem(plain);
  QApplication::processEvents();
  auto* e2 = editor_of<CTreeOptionsEdit>(tree->text_editor());
  ASSERT_NE(e2, nullptr);
  e2->line_edit()->setText("typed");
  press_key(e2->line_edit(), Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_TRUE(tree->hasFocus());
  EXPECT_FALSE(tree->editing());
  EXPECT_EQ(tree->GetItemValueText(plain), "typed");
}

}  // namespace
