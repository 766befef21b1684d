#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <string>
#include <vector>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/property_sheet.h"

namespace {

std::vector<std::string> g_log;

constexpr ui::ControlSpec kPageControls[] = {{1200, ui::ControlKind::edit, u"", 0, 0}};
constexpr ui::DialogTemplate kPageA{410, u"IDD_PAGEA", u"First", kPageControls};
constexpr ui::DialogTemplate kPageB{411, u"IDD_PAGEB", u"Second", kPageControls};
constexpr ui::DialogTemplate kPageC{412, u"IDD_PAGEC", u"Third", kPageControls};

// Logs every call; the edit must not say "bad" to be left or applied.
class Page : public ui::PropertyPage {
 public:
  Page(const ui::DialogTemplate& t, std::string n) : ui::PropertyPage(t), name(std::move(n)) {}
  std::string name;
  int next = 0;
  bool OnSetActive() override { return log("active"), true; }
  bool OnKillActive() override { return log("kill"), GetDlgItemText(1200) != "bad"; }
  bool OnApply() override {
    log("apply");
    if (GetDlgItemText(1200) == "nope") return false;
    return ui::PropertyPage::OnApply();
  }
  void OnReset() override { log("reset"); }
  int OnWizardNext() override { return log("next"), next; }
  bool OnWizardFinish() override { return log("finish"), true; }

 protected:
  bool OnInitDialog() override { return log("init"), ui::PropertyPage::OnInitDialog(); }

 private:
  void log(const char* what) { g_log.push_back(name + "." + what); }
};

class Sheet : public ui::PropertySheet {
 public:
  Sheet() : ui::PropertySheet("Options") {
    AddPage(&a);
    AddPage(&b);
    AddPage(&c);
  }
  Page a{kPageA, "a"}, b{kPageB, "b"}, c{kPageC, "c"};
};

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  void TearDown() override { ui::Dialog::set_modal_runner({}); }
};

using Log = std::vector<std::string>;

TEST_F(SheetTest, PagesAreMadeWhenFirstShownAndOnlyShownOnesApply) {
  Sheet s;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    EXPECT_EQ(g_log, (Log{"a.init", "a.active"}));
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    s.b.SetDlgItemText(1200, "x");  // not made yet: no notification
    EXPECT_TRUE(s.SetActivePage(1));
    s.b.SetModified();
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_APPLY_NOW));
    g_log.clear();
    s.ClickButton(ui::IDOK);
  });
  EXPECT_EQ(s.DoModal(), static_cast<int>(ui::IDOK));
  EXPECT_EQ(g_log, (Log{"b.kill", "a.apply", "b.apply"}));  // c never shown, never applied
  EXPECT_FALSE(s.b.is_modified());
}

TEST_F(SheetTest, RefusedKillOrApplyKeepsTheSheetOpenOnThatPage) {
  Sheet s;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    s.a.SetDlgItemText(1200, "bad");
    EXPECT_FALSE(s.SetActivePage(2));
    EXPECT_EQ(s.GetActiveIndex(), 0);
    s.a.SetDlgItemText(1200, "nope");  // leaves, but refuses to apply
    EXPECT_TRUE(s.SetActivePage(2));
    s.ClickButton(ui::IDOK);
    EXPECT_FALSE(s.ended());
    EXPECT_EQ(s.GetActiveIndex(), 0);  // the refusing page is shown
    s.ClickButton(ui::IDCANCEL);
  });
  EXPECT_EQ(s.DoModal(), static_cast<int>(ui::IDCANCEL));
  EXPECT_EQ(g_log.back(), "c.reset");
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "b.reset"), 0);
}

// Keys pressed inside a page: Return is the sheet's OK, Esc its Cancel; the page stays in the sheet.
TEST_F(SheetTest, ReturnAndEscapeInAPageReachTheSheet) {
  for (auto [k, expected] : {std::pair{Qt::Key_Return, ui::IDOK}, std::pair{Qt::Key_Escape, ui::IDCANCEL}}) {
    Sheet s;
    ui::Dialog::set_modal_runner([&, k = k](ui::Dialog&) {
      s.show();  // the default button answers Return only when it is on screen
      QTest::keyClick(s.a.control(1200), k);
      if (!s.ended()) s.ClickButton(ui::IDCANCEL);
    });
    EXPECT_EQ(s.DoModal(), static_cast<int>(expected)) << k;
    EXPECT_FALSE(s.a.isHidden()) << k;
  }
}

TEST_F(SheetTest, ApplyButtonAppliesWithoutClosing) {
  Sheet s;
  s.Create();
  s.a.SetModified();
  s.ClickButton(ui::ID_APPLY_NOW);
  EXPECT_FALSE(s.ended());
  EXPECT_FALSE(s.a.is_modified());
  EXPECT_FALSE(s.IsControlEnabled(ui::ID_APPLY_NOW));
}

TEST_F(SheetTest, ListLookAndStartPage) {
  Sheet s;
  s.SetListLook(120);
  s.SetStartPage(2);
  s.Create();
  ASSERT_NE(s.navigation_list(), nullptr);
  EXPECT_EQ(s.navigation_list()->count(), 3);
  EXPECT_EQ(s.navigation_list()->item(1)->text(), "Second");
  EXPECT_EQ(s.navigation_list()->width(), 120);
  EXPECT_EQ(s.GetActiveIndex(), 2);
  EXPECT_EQ(s.navigation_list()->currentRow(), 2);
  EXPECT_EQ(g_log, (Log{"c.init", "c.active"}));  // only the start page was made
  // A row chosen by the keys or the mouse leaves the page; a refusal keeps the row of the page
  // shown, selected too.
  QListWidget* nav = s.navigation_list();
  s.c.SetDlgItemText(1200, "bad");
  QTest::keyClick(nav, Qt::Key_Home);
  EXPECT_EQ(s.GetActiveIndex(), 2);
  EXPECT_EQ(nav->currentRow(), 2);
  nav->item(0)->setSelected(true);  // what the press of a click does after moving the row
  QCoreApplication::processEvents();
  ASSERT_EQ(nav->selectedItems().size(), 1);
  EXPECT_EQ(nav->row(nav->selectedItems().front()), 2);
  s.c.SetDlgItemText(1200, "");
  QTest::keyClick(nav, Qt::Key_Home);
  EXPECT_EQ(s.GetActiveIndex(), 0);
  QTest::keyClick(nav, Qt::Key_Down);
  EXPECT_EQ(s.GetActiveIndex(), 1);
  nav->setCurrentRow(2);
  EXPECT_EQ(s.GetActiveIndex(), 2);
  EXPECT_EQ(g_log, (Log{"c.init", "c.active", "c.kill", "c.kill", "a.init", "a.active", "a.kill", "b.init",
                        "b.active", "b.kill", "c.active"}));
}

bool default_button(Sheet& s, int id) {
  auto* b = qobject_cast<QPushButton*>(s.control(id));
  return b && b->isDefault();
}

TEST_F(SheetTest, WizardNextByNeighbourOrTemplateIdAndFinish) {
  Sheet s;
  s.SetWizardMode();
  s.a.next = 412;  // skip the second page
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    s.SetWizardButtons(ui::PSWIZB_NEXT);
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZBACK));
    EXPECT_TRUE(default_button(s, ui::ID_WIZNEXT));  // Return goes on
    EXPECT_FALSE(default_button(s, ui::ID_WIZFINISH));
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActiveIndex(), 2);
    s.c.next = -1;
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActiveIndex(), 2);
    s.SetWizardButtons(ui::PSWIZB_NEXT | ui::PSWIZB_FINISH);  // Next left on, with no page after
    EXPECT_TRUE(default_button(s, ui::ID_WIZFINISH));
    s.SetWizardButtons(ui::PSWIZB_BACK | ui::PSWIZB_FINISH);
    EXPECT_TRUE(default_button(s, ui::ID_WIZFINISH));  // and finishes on the last page
    EXPECT_FALSE(default_button(s, ui::ID_WIZNEXT));
    s.ClickButton(ui::ID_WIZBACK);
    EXPECT_EQ(s.GetActiveIndex(), 1);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  EXPECT_EQ(s.DoModal(), static_cast<int>(ui::ID_WIZFINISH));
  EXPECT_EQ(g_log.back(), "b.finish");
}

// Enter in a page's edit is the sheet's OK, Escape its Cancel; the page itself stays.
TEST_F(SheetTest, EnterAndEscapeInAPageAnswerForTheSheet) {
  const std::pair<Qt::Key, int> cases[] = {{Qt::Key_Return, ui::IDOK}, {Qt::Key_Enter, ui::IDOK},
                                           {Qt::Key_Escape, ui::IDCANCEL}};
  for (const auto& c : cases) {
    const Qt::Key k = c.first;
    const int result = c.second;
    Sheet s;
    ui::Dialog::set_modal_runner([&](ui::Dialog&) {
      s.show();  // the sheet's default button answers Enter only while it is on screen
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(s.a.control(1200), &press);
      EXPECT_TRUE(s.ended()) << k;
    });
    EXPECT_EQ(s.DoModal(), result) << k;
    EXPECT_FALSE(s.a.ended()) << k;
  }
}

TEST(CommonDialogs, FilterConversion) {
  const std::pair<const char*, const char*> cases[] = {
      {"Text|*.a;*.b||", "Text (*.a *.b)"},
      {"Grid Files (*.grid)|*.grid|All Files (*.*)|*.*||", "Grid Files (*.grid);;All Files (*)"},
      {"Videos|*.avi; *.mp4|All (*.*)|*.*", "Videos (*.avi *.mp4);;All (*)"},
      {"Odd|", "Odd (*)"},  // no patterns: every file
      {"", ""},
      {"Empty|;;||", "Empty (*)"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ui::convert_filter(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The detail list of Qt's file dialog shows every size text whole ("316 bytes" and "3.60 KiB" were
// cut to "316..." and "3.60" at its default width).
TEST(CommonDialogs, FileListSizeColumnFitsItsTexts) {
  QFileDialog d;
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setViewMode(QFileDialog::Detail);
  // A panel beside the list, as the open dialog's preview stands there.
  auto* panel = new QWidget(&d);
  panel->setMinimumWidth(260);
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout())) grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
  ui::fit_file_dialog_columns(d);
  d.show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  auto* view = d.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  const QFontMetrics fm(view->font());
  const QLocale locale = QLocale::system();
  const QHeaderView* header = view->header();
  for (const qint64 bytes : {qint64{1023}, qint64{1023} * 1024 + 1013})
    EXPECT_GT(header->sectionSize(1), fm.horizontalAdvance(locale.formattedDataSize(bytes)) + 8) << bytes;
  // The column is in view beside the names, not pushed out of the list.
  EXPECT_LE(header->sectionPosition(1) + header->sectionSize(1), view->viewport()->width());
  d.hide();
}

// The type and date of every file listed and the "Look in" path show whole ("PN...ge" and
// "18 Dec...:23:4" were cut at the dialog's default width): the names give way, else the dialog widens.
TEST(CommonDialogs, FileListTypeDateAndFolderShowWhole) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString folder = tmp.path() + "/a long folder name/images";
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* name : {"picture.png", "notes.txt", "scan.tiff"}) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  QFileDialog d;
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setViewMode(QFileDialog::Detail);
  d.setDirectory(folder);
  // A panel beside the list, as the open dialog's preview stands there (narrower here: the offscreen
  // screen is 800 pixels wide).
  auto* panel = new QWidget(&d);
  panel->setMinimumWidth(120);
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout())) grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
  ui::fit_file_dialog_columns(d);
  d.show();
  auto* view = d.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 200 && view->model()->rowCount(view->rootIndex()) < 3; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QAbstractItemModel* m = view->model();
  ASSERT_EQ(m->rowCount(view->rootIndex()), 3);
  const QFontMetrics fm(view->font());
  const QHeaderView* header = view->header();
  for (int row = 0; row < 3; ++row)
    for (int column : {2, 3}) {
      const QString text = m->index(row, column, view->rootIndex()).data().toString();
      EXPECT_GT(header->sectionSize(column), fm.horizontalAdvance(text)) << text.toStdString();
    }
  EXPECT_LE(header->sectionPosition(3) + header->sectionSize(3), view->viewport()->width());
  auto* look = d.findChild<QComboBox*>("lookInCombo");
  ASSERT_NE(look, nullptr);
  EXPECT_GT(look->width(), look->fontMetrics().horizontalAdvance(look->currentText()) + look->iconSize().width())
      << look->currentText().toStdString() << ", the dialog " << d.width() << " wide";
  d.hide();
}

struct FakeDialogs : ui::CommonDialogs {
  ui::FileDialogRequest seen;
  ui::FileDialogResult answer;
  ui::FileDialogResult file(const ui::FileDialogRequest& r) override {
    seen = r;
    return answer;
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return QString("/f"); }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return std::nullopt; }
  std::optional<QFont> font(QWidget*, const QFont& f) override { return f; }
};

TEST(CommonDialogs, ServiceGetsQtFilterAndSavesGetTheDefaultExtension) {
  auto fake = std::make_shared<FakeDialogs>();
  auto old = ui::set_common_dialogs(fake);
  fake->answer = {true, {"/d/a", "/d/b.txt"}, 1};
  ui::FileDialogRequest r;
  r.open = false;
  r.filter = "Grid Files (*.grid)|*.grid||";
  r.default_ext = "grid";
  const auto res = ui::RunFileDialog(r);
  EXPECT_EQ(fake->seen.filter, "Grid Files (*.grid)");
  EXPECT_EQ(res.paths, (QStringList{"/d/a.grid", "/d/b.txt"}));
  fake->answer = {};
  EXPECT_FALSE(ui::RunFileDialog(r).ok);
  EXPECT_EQ(ui::BrowseForFolder(nullptr, "t"), QString("/f"));
  EXPECT_FALSE(ui::ChooseColour(nullptr, Qt::red));
  ui::set_common_dialogs(old);
}

}  // namespace
