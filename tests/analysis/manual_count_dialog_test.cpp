// Manual counting in real image windows: the dialog's types and counts, marks placed and erased by
// clicks on the view, the dialog following the active view, presets through the menu, and the
// clipboard and image exports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTreeWidget>
#include <deque>

#include "analysis/count/count_ids.h"
#include "analysis/count/export_options_dialog.h"
#include "analysis/count/manual_count_dialog.h"
#include "analysis/manual_count_commands.h"
#include "app/shell/main_frame.h"
#include "kit/translation.h"
#include "measure/export/measure_exports.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "tests/analysis/fixtures.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {
namespace {

using namespace count_ids;

// Runs manual counting through a real main frame, with image views, the modeless count dialog and
// the modal dialogs it opens. Commands enter at the view, clicks on the view become marks in the
// dialog's types, and the list cells are read back as text. Modal dialogs are answered by a queue
// of steps that each test fills before the action that opens them. Message boxes, file dialogs and
// the desktop opener are replaced by process-wide hooks, which must be cleared again before the
// locals they capture go away.
void press(QWidget* w, int key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Asks the view as a menu would: only the id is filled in, and the view's update handler writes
// the enabled flag.
bool enabled(kviews::CVantorView* v, std::uint32_t id) {
  ui::CommandState s;
  s.id = id;
  v->OnUpdateCmd(s);
  return s.enabled;
}

// Gives each test a main frame, temporary settings, the English texts and an empty list of
// last-used types. Modal dialogs get their answers from the steps queue.
class ManualCountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    // The texts must be loaded before the translation is installed and used, and the language is
    // fixed to English because tests compare cells with strings such as "(No name)".
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
    install_manual_count_commands();
    // Last-used types are static and would carry over from one test to the next.
    CCountManualDlg::last_used().reset();
    // Each modal dialog takes one step, in the order the dialogs open. An empty queue fails the
    // test instead of leaving a dialog waiting for input.
    ui::Dialog::set_modal_runner([this](ui::Dialog& d) {
      ASSERT_FALSE(steps.empty()) << "unexpected dialog";
      // The step leaves the queue before it runs, so a dialog opened from inside it takes the next
      // step and not the same one again.
      auto step = std::move(steps.front());
      steps.pop_front();
      step(d);
    });
  }
  void TearDown() override {
    // The dialog closes while its view and the main frame still exist, since members are destroyed
    // only after TearDown.
    if (CCountManualDlg* d = manual_count_dialog()) d->close_window();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The runner captures this fixture, so it must not outlive it.
    ui::Dialog::set_modal_runner({});
    ui::set_translation_hook({});
  }
  // Adds a type through the add dialog.
  void add_type(CCountManualDlg* d, const QString& name) {
    // The name is captured by value because the step runs later, when the click on Add opens the
    // dialog.
    steps.push_back([name](ui::Dialog& a) {
      a.SetDlgItemText(kAddName, name);
      a.ClickButton(1);
    });
    d->ClickButton(kManualAdd);
  }
  // The client point of an image pixel (zoom 1:1 after a fit of a small image).
  static QPoint client_of(kviews::CVantorView* v, int x, int y) {
    // Scales the pixel by the zoom and moves it by the image's corner less the scroll position.
    // With the corner at (10, 8), no scrolling and zoom 1:1, pixel (5, 5) gives (15, 13). The
    // division drops fractions, so below 1:1 several pixels share one client point.
    const RECT r = v->GetImageRect();
    const auto z = v->zoom();
    return QPoint(r.left, r.top) - v->scroll_position() + QPoint(x * z.num / z.den, y * z.num / z.den);
  }
  static QString cell(CCountManualDlg* d, int row, int col) { return d->list()->topLevelItem(row)->text(col); }

  // Declared before the main frame, so the temporary settings exist before the frame is built and
  // until after it is destroyed.
  ktest::TempSettings settings{"manualcount"};
  kapp::CMainFrame main;
  std::deque<std::function<void(ui::Dialog&)>> steps;
};

TEST_F(ManualCountFixture, ClicksPlaceAndEraseMarksAndTheListCounts) {
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(60, 40, 10, 10, 10));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(enabled(v, kManualCount));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(manual_count_view(), v);
  // The command is off while the dialog already counts on this view.
  EXPECT_FALSE(enabled(v, kManualCount));
  EXPECT_FALSE(v->CanEdit());  // marks sit on image pixels: no edits meanwhile
  EXPECT_FALSE(d->IsControlEnabled(kManualExport));

  add_type(d, QStringLiteral("Cells"));
  // An empty name is accepted and kept; the list shows a placeholder for it.
  add_type(d, QStringLiteral(""));
  ASSERT_EQ(d->types().size(), 2u);
  EXPECT_EQ(d->current(), 1);  // the new type is current
  EXPECT_EQ(d->types()[1].color, ManualCountDefaultColor(1));
  ASSERT_EQ(d->list()->topLevelItemCount(), 3);  // two types and the total
  EXPECT_EQ(cell(d, 1, kColType), QStringLiteral("(No name)"));
  EXPECT_EQ(cell(d, 2, kColCount), QStringLiteral("0"));
  EXPECT_EQ(cell(d, 2, kColPercent), QString());

  // These go to type 1, the one added last. (59, 39) is the last pixel of the 60 by 40 image, so
  // the border counts as inside.
  v->OnLButtonDown(0, client_of(v, 5, 5));
  v->OnLButtonDown(0, client_of(v, 30, 20));
  v->OnLButtonDown(0, client_of(v, 59, 39));
  v->OnLButtonDown(0, client_of(v, 80, 20));  // outside the image
  // Clicking the cell in the current column makes type 0 current, so the next click on the image
  // adds its mark there.
  d->list()->ClickCell(0, kColCurrent);
  EXPECT_EQ(d->current(), 0);
  v->OnLButtonDown(0, client_of(v, 10, 10));
  EXPECT_EQ(d->types()[1].marks, (std::vector<MarkPoint>{{5, 5}, {30, 20}, {59, 39}}));
  // One of four marks: 1 / 4 gives 25.00%. A type's share has two decimals, while the total row is
  // the plain text "100%".
  EXPECT_EQ(cell(d, 0, kColPercent), QStringLiteral("25.00%"));
  EXPECT_EQ(cell(d, 1, kColCount), QStringLiteral("3"));
  EXPECT_EQ(cell(d, 2, kColCount), QStringLiteral("4"));
  EXPECT_EQ(cell(d, 2, kColPercent), QStringLiteral("100%"));

  // Erase mode ends the current type; a click removes the mark under it.
  d->ClickButton(kManualErase);
  EXPECT_TRUE(d->erase_mode());
  // -1 stands for no current type, and Delete has nothing to act on then.
  EXPECT_EQ(d->current(), -1);
  EXPECT_FALSE(d->IsControlEnabled(kManualDelete));
  // One pixel beside the mark at (30, 20): a hit needs only to fall within the mark's radius. Two
  // of the three marks remain.
  v->OnLButtonDown(0, client_of(v, 31, 20));
  EXPECT_EQ(d->types()[1].marks.size(), 2u);
  // Choosing a current type ends erase mode.
  d->list()->ClickCell(1, kColCurrent);
  EXPECT_FALSE(d->erase_mode());
  EXPECT_FALSE(d->IsDlgButtonChecked(kManualErase));
  // Reset empties the current type but keeps it in the list; Delete then removes the type itself,
  // which leaves type 0 with its single mark.
  d->ClickButton(kManualReset);
  EXPECT_TRUE(d->types()[1].marks.empty());
  d->ClickButton(kManualDelete);
  ASSERT_EQ(d->types().size(), 1u);
  EXPECT_EQ(d->list()->topLevelItemCount(), 1);  // no total row for one type
  EXPECT_EQ(cell(d, 0, kColPercent), QStringLiteral("100.00%"));

  // Closing gives the types back to the view; the same view shows them again.
  d->ClickButton(2);
  // The dialog is destroyed through a deferred delete, so the global pointer is null only after
  // that event is delivered.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(manual_count_dialog(), nullptr);
  EXPECT_TRUE(v->CanEdit());
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  ASSERT_NE(manual_count_dialog(), nullptr);
  ASSERT_EQ(manual_count_dialog()->types().size(), 1u);
  EXPECT_EQ(manual_count_dialog()->types()[0].marks.size(), 1u);
}

TEST_F(ManualCountFixture, TheDialogFollowsTheActiveView) {
  kviews::CVantorView* a = kviews::OpenImageInNewWindow(ktest::colour_image(40, 40, 0, 0, 0));
  kviews::CVantorView* b = kviews::OpenImageInNewWindow(ktest::colour_image(40, 40, 0, 0, 0));
  ASSERT_TRUE(a->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  add_type(d, QStringLiteral("A"));
  a->OnLButtonDown(0, client_of(a, 3, 3));
  ASSERT_EQ(d->types()[0].marks.size(), 1u);

  // Calls the hook directly in place of a window activation. The one dialog moves to b, and the
  // edit lock moves with it from a to b.
  kviews::CVantorView::activate_hook(b);
  EXPECT_EQ(manual_count_view(), b);
  EXPECT_TRUE(a->CanEdit());
  EXPECT_FALSE(b->CanEdit());
  // b had no types: the last-used ones, without marks.
  ASSERT_EQ(d->types().size(), 1u);
  EXPECT_EQ(d->types()[0].name, u"A");
  EXPECT_TRUE(d->types()[0].marks.empty());
  // The types taken over are usable at once: the first one is current, so clicks on b place marks
  // without choosing a type.
  EXPECT_EQ(d->current(), 0);
  b->OnLButtonDown(0, client_of(b, 7, 7));
  b->OnLButtonDown(0, client_of(b, 8, 8));

  kviews::CVantorView::activate_hook(a);
  ASSERT_EQ(d->types()[0].marks.size(), 1u);  // a's own marks again
  // Switching back and forth keeps each view's own marks, one on a and two on b, although both
  // show a type of the same name.
  kviews::CVantorView::activate_hook(b);
  EXPECT_EQ(d->types()[0].marks.size(), 2u);
}

TEST_F(ManualCountFixture, InPlaceRenameAndColourPopup) {
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(40, 40, 0, 0, 0));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  add_type(d, QStringLiteral("old"));
  CCountManualListCtrl* list = d->list();
  list->ClickCell(0, kColType);  // makes it the edit row
  EXPECT_EQ(list->name_edit(), nullptr);
  list->ClickCell(0, kColType);  // opens the edit
  ASSERT_NE(list->name_edit(), nullptr);
  list->name_edit()->setText(QStringLiteral("  new  "));
  // Return commits the text with the spaces around it removed.
  press(list->name_edit(), Qt::Key_Return);
  EXPECT_EQ(d->types()[0].name, u"new");
  list->ClickCell(0, kColType);
  list->name_edit()->setText(QString());
  // Escape drops the edit, so the empty text does not replace the name.
  press(list->name_edit(), Qt::Key_Escape);
  EXPECT_EQ(d->types()[0].name, u"new");

  list->ClickCell(0, kColColor);
  ASSERT_NE(list->color_popup(), nullptr);
  list->ColorChosen(QColor(0, 0, 128));
  // Colours are stored with red in the low byte and blue in the third: blue 128 is 0x80, which
  // gives 0x800000.
  EXPECT_EQ(d->types()[0].color, 0x800000u);
  list->color_popup()->close();
}

TEST_F(ManualCountFixture, PresetsSavedAndLoadedThroughTheMenu) {
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(40, 40, 0, 0, 0));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  d->BuildPresetMenu();
  EXPECT_FALSE(d->preset_menu()->actions().front()->isEnabled());  // Save needs types
  add_type(d, QStringLiteral("A"));
  add_type(d, QStringLiteral("B"));
  steps.push_back([](ui::Dialog& n) {
    n.SetDlgItemText(kmeasure::CNameDlg::kEdit, QStringLiteral("R&D"));
    n.ClickButton(1);
  });
  d->RunPresetCommand(kPresetSave);
  // A second preset of that name is refused in the name dialog.
  std::vector<QString> boxes;
  // Collects the message text and answers at once, so the refusal does not block the test.
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  steps.push_back([](ui::Dialog& n) {
    n.SetDlgItemText(kmeasure::CNameDlg::kEdit, QStringLiteral("R&D"));
    n.ClickButton(1);
    // The refused name leaves the dialog open for another try; the step simply returns without a
    // valid name, and no second preset is stored.
    EXPECT_FALSE(n.ended());
  });
  d->RunPresetCommand(kPresetSave);
  ui::set_message_box_sink({});
  EXPECT_EQ(boxes.size(), 1u);
  ASSERT_EQ(d->presets().size(), 1u);

  d->BuildPresetMenu();
  const QList<QAction*> actions = d->preset_menu()->actions();
  // The preset entries come after three fixed actions, so the only preset is at index 3.
  ASSERT_EQ(actions.size(), 4);
  // Qt takes a single "&" in an action's text as a shortcut marker, so the name has to be doubled
  // to be shown as typed.
  EXPECT_EQ(actions[3]->text(), QStringLiteral("R&&D"));  // shows the "&"
  EXPECT_EQ(actions[3]->data().toUInt(), kPresetLoadFirst);

  // Loading drops the marks of the types shown.
  v->OnLButtonDown(0, client_of(v, 3, 3));
  // Leaves one type, so that the two after the load show that the preset replaces the list; adding
  // to it would give three.
  d->ClickButton(kManualDelete);
  ASSERT_EQ(d->types().size(), 1u);
  d->RunPresetCommand(kPresetLoadFirst);
  ASSERT_EQ(d->types().size(), 2u);
  EXPECT_EQ(d->types()[1].name, u"B");
  EXPECT_EQ(TotalMarks(d->types()), 0u);

  // The manager renames (its own name is accepted again) and removes; OK writes the list.
  steps.push_back([](ui::Dialog& m) {
    // The cast relies on the queue order: the manage command opens the manager first, and its
    // Rename button then opens the name dialog, which takes the second step.
    auto& man = static_cast<CCountManualManDlg&>(m);
    ASSERT_EQ(man.list()->topLevelItemCount(), 1);
    EXPECT_FALSE(man.IsControlEnabled(kPresetRename));
    man.list()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(man.IsControlEnabled(kPresetRename));
    man.ClickButton(kPresetRename);
    EXPECT_EQ(man.presets()[0].name, u"R&D");
    man.ClickButton(kPresetRemove);
    EXPECT_EQ(man.list()->topLevelItemCount(), 0);
    man.ClickButton(1);
  });
  steps.push_back([](ui::Dialog& n) { n.ClickButton(1); });  // the rename keeps its name
  d->RunPresetCommand(kPresetManage);
  EXPECT_TRUE(d->presets().empty());
}

TEST_F(ManualCountFixture, ExportsToTheClipboardAndToANewImage) {
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(64, 256, 255, 255, 255));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  add_type(d, QStringLiteral("A"));
  v->OnLButtonDown(0, client_of(v, 20, 20));
  d->RunExportCommand(kExportClipboard);
  // The expected text has plain "\n" line ends here, while ManualCountClipboardText is checked
  // elsewhere with "\r\n".
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Type\tCount\tPercent\nA\t1\t100.00%\n"));

  // The export opens its result as a further image view, found at the back of the list.
  const std::size_t before = kviews::CVantorView::image_views().size();
  steps.push_back([](ui::Dialog& e) {
    auto& x = static_cast<CManualCountExportDlg&>(e);
    // The base follows the image height: 256 * 100 / 1024 = 25 percent.
    EXPECT_EQ(x.GetDlgItemText(kExportBase), QStringLiteral("25%"));  // 256 rows: a quarter
    // 400 percent of the 25 percent base draws the marks at 100 percent, their full size.
    x.SetPos(kExportZoom, 400);
    x.ClickButton(1);
  });
  d->RunExportCommand(kExportImage);
  ASSERT_EQ(kviews::CVantorView::image_views().size(), before + 1);
  kviews::CVantorView* out = kviews::CVantorView::image_views().back();
  ASSERT_NE(out->image(), nullptr);
  EXPECT_EQ(out->image()->bit_count(), 24);
  // The red square around (20, 20) in rows counted from the top; the source stays white.
  kimage::Dib& img = *out->mutable_image();
  // The sign of a DIB's height tells the row order, so only its absolute value counts rows. For y
  // = 20 the row passed is 256 - 1 - 20 = 235.
  const int h = std::abs(img.height());
  const std::uint8_t* px = ktest::pixel(img, 20, h - 1 - 20);
  // Pixels are stored blue, green, red, so index 2 is the red channel.
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[1], 0);
  // The marks are painted into a copy, never into the counted image.
  EXPECT_EQ(ktest::pixel(*v->mutable_image(), 20, h - 1 - 20)[1], 255);
}

// The count's workbook when nothing on the desktop opens it: the message names the file and offers a
// copy, which lands where the save dialog says.
TEST_F(ManualCountFixture, WorkbookWithoutADesktopProgramSaysWhereItIs) {
  // The process id keeps parallel runs apart, and removing the directory first clears what an
  // earlier run with the same id left.
  const auto dir = std::filesystem::temp_directory_path() / ("kcountexport" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Answers the save dialog with a fixed path; the other dialogs behave as cancelled.
  struct SaveTo : ui::CommonDialogs {
    QString path;
    ui::FileDialogResult file(const ui::FileDialogRequest&) override { return {true, {path}, 1}; }
    std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    std::optional<QColor> colour(QWidget*, const QColor&) override { return std::nullopt; }
    std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
  };
  auto save = std::make_shared<SaveTo>();
  save->path = QString::fromStdString((dir / "count.xlsx").string());
  ui::set_common_dialogs(save);
  std::vector<std::filesystem::path> offered;
  // Returning false plays a desktop without a program for the workbook; the path is kept to
  // compare with the message and the copy.
  kmeasure::SetDesktopOpener([&](const std::filesystem::path& p) {
    offered.push_back(p);
    return false;
  });
  std::vector<QString> boxes;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    // Yes accepts the offered copy, which leads on to the save dialog above.
    return ui::IDYES;
  });
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(64, 64, 255, 255, 255));
  ASSERT_TRUE(v->OnCmdMsg(kManualCount, 0));
  CCountManualDlg* d = manual_count_dialog();
  add_type(d, QStringLiteral("A"));
  v->OnLButtonDown(0, client_of(v, 20, 20));
  d->RunExportCommand(kExportExcel);
  // The hooks refer to local variables, and a failing ASSERT returns at once, so they are cleared
  // before the first one.
  kmeasure::SetDesktopOpener({});
  ui::set_message_box_sink({});
  ui::set_common_dialogs(nullptr);
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith(ui::translated_text(u"ids_noexcel"))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(QString::fromStdString(offered[0].string()))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].endsWith(ui::translated_text(u"ids_exportcopy")));
  ASSERT_TRUE(std::filesystem::exists(dir / "count.xlsx"));
  // Compares the copy with the offered workbook by size only.
  EXPECT_EQ(std::filesystem::file_size(dir / "count.xlsx"), std::filesystem::file_size(offered[0]));
  std::filesystem::remove_all(dir);
}

TEST(ExportOptionsDialog, DefaultsSelectBoldAndOkWritesTheChoice) {
  ktest::TempSettings settings("exportdlg");
  // A stored normal weight, written before the dialog reads its settings, makes the later change
  // to bold visible.
  kbase::SettingsStore::instance().WriteProfileInt(kExportOptionsSection, u"fontweight", 0);
  CExportOptionsDlg dlg(1024);
  dlg.Create();
  // A height of 1024 gives the base size 16; the size shown is the base times the zoom.
  EXPECT_EQ(dlg.GetDlgItemText(kExportBase), QStringLiteral("16"));
  EXPECT_EQ(dlg.control_as<QComboBox>(kExportWeight)->currentIndex(), kWeightNormal);
  dlg.SetPos(kExportZoom, 200);
  dlg.control_as<QSlider>(kExportZoom)->setValue(250);  // as the user drags
  // 16 * 250 / 100 = 40.
  EXPECT_EQ(dlg.GetDlgItemText(kExportSize), QStringLiteral("40"));
  dlg.ClickButton(kExportDefaults);
  // Defaults put the zoom back to 100 percent, so the size equals the base again.
  EXPECT_EQ(dlg.GetDlgItemText(kExportSize), QStringLiteral("16"));
  EXPECT_EQ(dlg.control_as<QComboBox>(kExportWeight)->currentIndex(), kWeightBold);
  dlg.control_as<QSlider>(kExportZoom)->setValue(50);
  dlg.ClickButton(1);
  // 16 * 50 / 100 = 8.
  EXPECT_EQ(dlg.size(), 8);
  // Reads the store anew, which shows that OK wrote both the zoom and the weight.
  const ExportFontChoice c = ReadExportFontChoice(ExportFontKind::Overlays, 1024);
  EXPECT_EQ(c.zoom, 50);
  EXPECT_EQ(c.weight, kWeightBold);
}

}  // namespace
}  // namespace kanalysis
