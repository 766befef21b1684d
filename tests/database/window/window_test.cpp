// The database window and its dialogs against the real servers: a database made through the two
// steps of New, records inserted through the record dialog, pages, finding, cell edits, deletes, a
// lost connection, and Drop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/shell/main_frame.h"
#include "database/db_ui.h"
#include "database/window/db_dialogs.h"
#include "database/window/db_frame.h"
#include "database/window/db_install.h"
#include "database/window/db_property_grid.h"
#include "database/window/db_run.h"
#include "database/window/db_worker.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/point.h"
#include "outside/fennick/fennick.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/database/servers/server_fixture.h"
#include "tests/support/qt_app.h"
#include "views/open_save/install.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

using namespace kdb;
using namespace kdb_test;
namespace fs = std::filesystem;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

constexpr int kNote = 3, kPieces = 4;  // model indexes of the two user columns

bool wait_for_focus(QWidget* w) {
  for (int i = 0; i < 200 && !w->hasFocus(); ++i) {
    w->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    QThread::msleep(5);
  }
  return w->hasFocus();
}

// Runs queued work and messages until the worker and the window are idle.
void settle(CDbFrame* f = nullptr) {
  for (int i = 0; i < 4000; ++i) {
    QApplication::processEvents();
    ui::pump_messages();
    if ((!f || !f->busy()) && DbWorker::instance().pending() == 0) {
      QApplication::processEvents();
      ui::pump_messages();
      if (!f || !f->busy()) return;
    }
    QThread::msleep(2);
  }
  ADD_FAILURE() << "the database work did not finish";
}

class DbWindowTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!have_servers()) GTEST_SKIP() << "run through run_with_servers.sh";
    srv_ = server(GetParam());
    dir_ = fs::temp_directory_path() / ("kdb-win-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
    fs::create_directories(dir_);
    ::setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
    install_database_window();
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes_.push_back(r.text.toStdString());
      no_by_default_.push_back(r.second_is_default());
      return answer_;
    });
    name_ = new_db_name();
    settings_ = settings_for(srv_, name_);
  }
  void TearDown() override {
    delete frame_;
    settle();
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
    SetCurrentDb(nullptr);
    SetDbUi({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // New through its two steps: the connection settings, then one text and one integer column.
  void new_database() {
    auto shown = std::make_shared<int>(0);  // each modal run works on a copy of the runner
    ui::Dialog::set_modal_runner([this, shown](ui::Dialog& d) {
      if (auto* c = dynamic_cast<CDbConnectDlg*>(&d)) {
        // A failed creation brings the wizard back: end it rather than loop.
        if (++*shown > 1) return c->ClickButton(ui::IDCANCEL);
        c->settings.drivers = {srv_.driver};
        c->control_as<QComboBox>(kIdDriver)->clear();
        c->control_as<QComboBox>(kIdDriver)->addItem(QString::fromStdU16String(srv_.driver));
        c->SetDlgItemText(kIdServer, QString::fromStdU16String(srv_.host));
        c->SetDlgItemText(kIdUser, QString::fromStdU16String(srv_.user));
        c->SetDlgItemText(kIdPassword, QString::fromStdU16String(srv_.password));
        c->SetDlgItemText(kIdDatabase, QString::fromStdU16String(name_));
        c->ClickButton(ui::IDOK);
      } else if (auto* s = dynamic_cast<CDbStep2Dlg*>(&d)) {
        EXPECT_FALSE(s->IsControlEnabled(ui::IDOK));  // no user column yet
        next_column_ = {u"Note", kDbTypeText};
        s->ClickButton(kIdAdd);
        next_column_ = {u"Pieces", kDbTypeInt};
        s->ClickButton(kIdAdd);
        next_column_ = {u"note", kDbTypeText};  // same id in another case: refused, dialog cancelled
        s->ClickButton(kIdAdd);
        EXPECT_EQ(s->columns.size(), 5u);
        s->ClickButton(ui::IDOK);
      } else if (auto* c = dynamic_cast<CDbColumnDlg*>(&d)) {
        c->SetDlgItemText(kIdColumnId, QString::fromStdU16String(next_column_.first));
        auto* types = c->control_as<QComboBox>(kIdColumnType);
        types->setCurrentIndex(types->findData(next_column_.second));
        c->ClickButton(ui::IDOK);
      }
    });
    DbNewCommand();
    settle();
    ASSERT_TRUE(CurrentDb()) << boxes();
    ASSERT_EQ(CurrentDb()->columns.size(), 5u);
  }

  // One record through the record dialog.
  bool insert_through_dialog(const QString& note, const QString& pieces, int images = 1) {
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      auto* i = dynamic_cast<CDbInserDlg*>(&d);
      ASSERT_TRUE(i);
      i->grid()->GetProperty(0)->SetValueText(note);
      i->grid()->GetProperty(1)->SetValueText(pieces);
      i->ClickButton(ui::IDOK);
    });
    std::vector<DbImageFile> files(images);
    for (auto& f : files) f = DbImageFile{&byte_, 1, {}, u"a.png"};
    return InsertIntoDatabase(files);
  }

  void open_frame(int rows) {
    frame_ = new CDbFrame();
    frame_->set_rows_per_page_for_tests(rows);
    frame_->range_from()->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    frame_->range_to()->setDateTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    settle(frame_);
    frame_->Refresh(false);
    settle(frame_);
  }

  std::string boxes() const {
    std::string s;
    for (auto& b : boxes_) s += b + "\n";
    return s;
  }

  Server srv_;
  fs::path dir_;
  std::u16string name_;
  COdbcSourceImpl settings_;
  std::pair<std::u16string, int> next_column_;
  std::vector<std::string> boxes_;
  std::vector<bool> no_by_default_;  // of each box: Enter answers No
  int answer_ = ui::IDYES;
  unsigned char byte_ = 9;
  CDbFrame* frame_ = nullptr;
};

}  // namespace

// The toolbar shows every item, in its order, beside a wide left dock at 1280x800 (the MDI area
// gives the window about 860 pixels): the date range and Options take a second row there, and at
// full width everything stays in one row.
TEST_P(DbWindowTest, ToolbarShowsEveryItemWhenNarrow) {
  open_frame(5);
  const auto bars = frame_->findChildren<QToolBar*>();
  ASSERT_EQ(bars.size(), 2);
  for (const int width : {860, 1700}) {
    SCOPED_TRACE(width);
    frame_->resize(width, 600);
    frame_->show();
    settle(frame_);
    const bool one_row = width > 1000;
    EXPECT_EQ(bars[0]->geometry().top() == bars[1]->geometry().top(), one_row);
    int items = 0;
    QWidget* find = nullptr;  // the last item of the first bar: the find text box
    for (QToolBar* bar : bars) {
      const auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
      EXPECT_TRUE(!more || !more->isVisible()) << "cut toolbar";
      for (QAction* a : bar->actions()) {
        QWidget* w = bar->widgetForAction(a);
        if (a->isSeparator() || !w) continue;
        ++items;
        if (bar == bars[0]) find = w;
        EXPECT_TRUE(w->isVisible()) << a->text().toStdString();
        EXPECT_LE(w->mapTo(frame_, QPoint(w->width(), 0)).x(), frame_->width()) << a->text().toStdString();
      }
    }
    EXPECT_EQ(items, 13);  // 4 page buttons, Go to, page, Find, column, text, Time, from, to, Options
    // The date range follows the find box, to its right or on the row below.
    ASSERT_NE(find, nullptr);
    const QPoint from = frame_->range_from()->mapTo(frame_, QPoint());
    const QPoint at = find->mapTo(frame_, QPoint());
    EXPECT_TRUE(one_row ? from.x() > at.x() : from.y() > at.y()) << from.x() << "," << from.y();
  }
}

TEST_P(DbWindowTest, AFailedNewKeepsTheWizardAndWhatWasTyped) {
  int connect_shown = 0, columns_shown = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    if (auto* c = dynamic_cast<CDbConnectDlg*>(&d)) {
      ++connect_shown;
      if (connect_shown == 1) {
        c->settings.drivers = {srv_.driver};
        c->control_as<QComboBox>(kIdDriver)->clear();
        c->control_as<QComboBox>(kIdDriver)->addItem(QString::fromStdU16String(srv_.driver));
        c->SetDlgItemText(kIdServer, QString::fromStdU16String(srv_.host));
        c->SetDlgItemText(kIdUser, QString::fromStdU16String(srv_.user));
        c->SetDlgItemText(kIdPassword, QStringLiteral("not the password"));
        c->SetDlgItemText(kIdDatabase, QString::fromStdU16String(name_));
      } else if (connect_shown == 2) {
        // Back after the error, with everything as it was typed.
        EXPECT_EQ(c->GetDlgItemText(kIdServer).toStdU16String(), srv_.host);
        EXPECT_EQ(c->GetDlgItemText(kIdUser).toStdU16String(), srv_.user);
        EXPECT_EQ(c->GetDlgItemText(kIdPassword), QStringLiteral("not the password"));
        EXPECT_EQ(c->GetDlgItemText(kIdDatabase).toStdU16String(), name_);
        c->SetDlgItemText(kIdPassword, QString::fromStdU16String(srv_.password));
      } else {
        return c->ClickButton(ui::IDCANCEL);
      }
      c->ClickButton(ui::IDOK);
    } else if (auto* s = dynamic_cast<CDbStep2Dlg*>(&d)) {
      if (++columns_shown == 1) {
        next_column_ = {u"Note", kDbTypeText};
        s->ClickButton(kIdAdd);
      }
      EXPECT_EQ(s->columns.size(), 4u);  // the three fixed ones and the one added
      s->ClickButton(ui::IDOK);
    } else if (auto* c = dynamic_cast<CDbColumnDlg*>(&d)) {
      c->SetDlgItemText(kIdColumnId, QString::fromStdU16String(next_column_.first));
      auto* types = c->control_as<QComboBox>(kIdColumnType);
      types->setCurrentIndex(types->findData(next_column_.second));
      c->ClickButton(ui::IDOK);
    }
  });
  DbNewCommand();
  settle();
  EXPECT_EQ(connect_shown, 2);
  EXPECT_EQ(columns_shown, 2);
  ASSERT_FALSE(boxes_.empty());  // the refused login was reported
  ASSERT_TRUE(CurrentDb()) << boxes();
  EXPECT_EQ(CurrentDb()->columns.size(), 4u);
}

// New while a database window is open: the old window goes whole, and the window of the new
// database shows its own list, toolbar and record count.
TEST_P(DbWindowTest, NewWhileTheWindowIsOpenShowsTheNewDatabase) {
  kapp::CMainFrame main;  // the window opens as its child
  new_database();
  ASSERT_TRUE(insert_through_dialog(QStringLiteral("first"), QStringLiteral("1")));
  OpenDbFrame();
  QPointer<CDbFrame> first = CurrentDbFrame();
  ASSERT_TRUE(first);
  settle(first);
  EXPECT_EQ(first->TotalPaneText().toStdString(), "Total: 1");
  name_ = new_db_name();
  new_database();
  settle();
  CDbFrame* second = CurrentDbFrame();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first.data());
  EXPECT_TRUE(!first || first->isHidden()) << "the old window stays";
  settle(second);
  EXPECT_FALSE(second->isHidden());
  EXPECT_FALSE(second->list()->isHidden());
  for (QToolBar* bar : second->findChildren<QToolBar*>()) EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(second->TotalPaneText().toStdString(), "Total: 0");
  EXPECT_EQ(CurrentDb()->databaseName, name_);
}

TEST_P(DbWindowTest, NewInsertPageFindEditDeleteDrop) {
  new_database();
  // The refused duplicate id was reported.
  ASSERT_EQ(boxes_.size(), 1u) << boxes();
  boxes_.clear();

  // The record dialog checks its values: letters in the integer column are refused.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    i->grid()->GetProperty(1)->SetValueText(QStringLiteral("12x"));
    i->ClickButton(ui::IDOK);
    EXPECT_FALSE(i->ended());
  });
  std::vector<DbImageFile> none;
  EXPECT_FALSE(InsertIntoDatabase(none));
  EXPECT_EQ(boxes_.size(), 1u);
  boxes_.clear();

  ASSERT_TRUE(insert_through_dialog(QStringLiteral("O'Neil"), QString(), 2));
  for (int i = 1; i < 45; ++i) ASSERT_TRUE(insert_through_dialog(QStringLiteral("n%1").arg(i), QString::number(i)));
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 46);

  // 45 records, 20 a page.
  open_frame(20);
  EXPECT_EQ(frame_->matchingCount, 45) << boxes();
  EXPECT_EQ(frame_->list()->rowCount(), 20);
  EXPECT_EQ(frame_->PagePaneText().toStdString(), "Page: 1/3");
  EXPECT_EQ(frame_->TotalPaneText().toStdString(), "Total: 45");
  frame_->OnLastPage();
  settle(frame_);
  EXPECT_EQ(frame_->pageIndex, 2);
  EXPECT_EQ(frame_->list()->rowCount(), 5);
  EXPECT_EQ(frame_->page_box()->text().toStdString(), "3");
  frame_->page_box()->setText(QStringLiteral("9"));  // beyond the last page: nothing happens
  frame_->OnGoToPageEntered();
  settle(frame_);
  EXPECT_EQ(frame_->pageIndex, 2);
  frame_->page_box()->setText(QStringLiteral("2"));
  frame_->OnGoToPageEntered();
  settle(frame_);
  EXPECT_EQ(frame_->pageIndex, 1);
  frame_->OnFirstPage();
  settle(frame_);
  EXPECT_EQ(frame_->pageIndex, 0);

  // A day picked in the start picker's calendar runs the query with the new range.
  for (const QDate day : {QDate(2099, 1, 1), QDate(2000, 1, 1)}) {
    frame_->range_from()->setDate(day);  // what the picker does with the day clicked
    Q_EMIT frame_->range_from()->calendarWidget()->clicked(day);
    settle(frame_);
    EXPECT_EQ(frame_->matchingCount, day.year() == 2099 ? 0 : 45);
  }

  // The record with two images shows 2 in CIMAGE.
  EXPECT_EQ(frame_->list()->item(0, 2)->text().toStdString(), "2");

  // A click on an editable cell of another row opens its editor and leaves the selection alone.
  {
    frame_->resize(900, 700);
    frame_->show();
    auto* list = frame_->list();
    list->selectRow(0);
    const QModelIndex cell = list->model()->index(1, CurrentDb()->columns[kPieces].order);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
    const auto editors = list->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1);
    QApplication::processEvents();
    EXPECT_TRUE(editors.front()->selectedText().isEmpty());  // the caret after the text, to add to it
    EXPECT_EQ(editors.front()->cursorPosition(), editors.front()->text().size());
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 0);
    QTest::keyClick(editors.front(), Qt::Key_Escape);  // closes the editor, writes nothing
    settle(frame_);
    frame_->hide();
  }

  // Find in the text column: "*" is the wildcard, the quote is literal.
  auto* col = frame_->find_column_box();
  col->setCurrentIndex(col->findText(QStringLiteral("Note")));
  frame_->find_text_box()->setEditText(QStringLiteral("n4*"));
  frame_->OnFind();
  settle(frame_);
  EXPECT_EQ(frame_->matchingCount, 6);
  EXPECT_EQ(frame_->TotalPaneText().toStdString(), "Total: 6/45");
  frame_->find_text_box()->setEditText(QStringLiteral("O'Neil"));
  frame_->OnFind();
  settle(frame_);
  ASSERT_EQ(frame_->matchingCount, 1);
  EXPECT_EQ(frame_->find_text_box()->count(), 2);  // both searches in the history
  // Enter in the box searches the text as typed, not a history entry that differs in case.
  frame_->find_text_box()->setEditText(QStringLiteral("o'neil"));
  QTest::keyClick(frame_->find_text_box()->lineEdit(), Qt::Key_Return);
  settle(frame_);
  EXPECT_EQ(frame_->find_text_box()->currentText().toStdString(), "o'neil");
  EXPECT_EQ(frame_->state.searchText, u"o'neil");
  frame_->find_text_box()->setEditText(QStringLiteral("nobody"));
  frame_->OnFind();
  settle(frame_);
  EXPECT_EQ(frame_->matchingCount, 0);
  EXPECT_EQ(frame_->PagePaneText().toStdString(), "Page: 1/1");  // an empty result is one empty page
  frame_->find_text_box()->setEditText(QStringLiteral("O'Neil"));
  frame_->OnFind();
  settle(frame_);
  ASSERT_EQ(frame_->matchingCount, 1);

  // Cell edits: a refused integer keeps the cell, an accepted one shows the stored value.
  const int pieces = CurrentDb()->columns[kPieces].order;
  const int note = CurrentDb()->columns[kNote].order;
  EXPECT_TRUE(frame_->CellEditable(0, pieces));
  EXPECT_FALSE(frame_->CellEditable(0, 0));
  DbCellEntry bad;
  bad.text = u"7 apples";
  frame_->WriteCell(0, pieces, bad);
  settle(frame_);
  EXPECT_EQ(boxes_.size(), 1u) << boxes();
  EXPECT_EQ(frame_->list()->item(0, pieces)->text().toStdString(), "0");
  DbCellEntry good;
  good.text = u"7";
  frame_->WriteCell(0, pieces, good);
  DbCellEntry quote;
  quote.text = u"it's; DROP TABLE TBMAINZY";
  frame_->WriteCell(0, note, quote);
  settle(frame_);
  EXPECT_EQ(frame_->list()->item(0, pieces)->text().toStdString(), "7");
  EXPECT_EQ(frame_->list()->item(0, note)->text().toStdString(), "it's; DROP TABLE TBMAINZY");

  // Deleting the record takes its two images.
  frame_->find_text_box()->setEditText(QString());
  frame_->OnFind();
  settle(frame_);
  EXPECT_EQ(frame_->matchingCount, 45);
  frame_->list()->selectRow(0);
  boxes_.clear();
  frame_->OnDeleteRecords();  // answered Yes
  settle(frame_);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(frame_->matchingCount, 44);
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 44);

  // Hiding a column keeps it out of the list, also for the next window.
  frame_->contextColumn = note;
  frame_->OnHideColumn();
  settle(frame_);
  EXPECT_EQ(frame_->list()->columnCount(), 4);
  // A window opened while the closed one is still going away starts with its range and history.
  frame_->range_from()->setDateTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5)));
  frame_->close();
  {
    CDbFrame next;
    EXPECT_EQ(next.range_from()->dateTime(), QDateTime(QDate(2001, 2, 3), QTime(4, 5)));
    EXPECT_GE(next.find_text_box()->findText(QStringLiteral("O'Neil")), 0);
    settle(&next);
  }
  delete frame_;
  frame_ = nullptr;
  ReconnectDatabase();
  ASSERT_TRUE(CurrentDb());
  EXPECT_FALSE(CurrentDb()->columns[kNote].visible);

  // Drop: the tables go and no connection is left. Enter at the question keeps the database.
  boxes_.clear();
  no_by_default_.clear();
  DbDropCommand();
  settle();
  EXPECT_FALSE(CurrentDb());
  EXPECT_EQ(boxes_.size(), 1u) << boxes();  // the question only
  EXPECT_EQ(no_by_default_, std::vector<bool>{true});
  CDb check;
  DbConnectFromSettings(check, &settings_, true);
  ASSERT_TRUE(check.IsOpen());
  EXPECT_THROW(check.ExecuteSQL(u"SELECT COUNT(*) FROM TBCFGPZ"), DbException);
}

TEST_P(DbWindowTest, LostConnectionShowsAMessageAndRecovers) {
  new_database();
  boxes_.clear();
  ASSERT_TRUE(insert_through_dialog(QStringLiteral("one"), QStringLiteral("1")));
  open_frame(20);
  ASSERT_EQ(frame_->matchingCount, 1);

  CDb admin;
  DbConnectFromSettings(admin, &settings_, true);
  ASSERT_TRUE(admin.IsOpen());
  long long id = 0;
  {
    DbStatement st(*CurrentDb());
    st.Execute(DbSql(srv_.kind == kDbPostgres ? u"SELECT pg_backend_pid()" : u"SELECT CONNECTION_ID()"));
    ASSERT_TRUE(st.Fetch());
    id = st.GetInt(1);
  }
  end_session(admin, srv_.kind, id);

  // The server is away: the refresh reports it and the list keeps its page.
  bool away = true;
  frame_->reopen = [&]() -> std::unique_ptr<CDb> {
    if (away) return nullptr;
    auto fresh = std::make_unique<CDb>();
    DbConnectFromSettings(*fresh, &settings_, true);
    return fresh;
  };
  frame_->Refresh(true);
  settle(frame_);
  EXPECT_EQ(boxes_.size(), 1u) << boxes();
  EXPECT_EQ(frame_->list()->rowCount(), 1);
  // It is back: the next refresh works on the same connection.
  away = false;
  boxes_.clear();
  frame_->Refresh(true);
  settle(frame_);
  EXPECT_TRUE(boxes_.empty()) << boxes();
  EXPECT_EQ(frame_->matchingCount, 1);
  EXPECT_TRUE(insert_through_dialog(QStringLiteral("two"), QStringLiteral("2")));
}

TEST_P(DbWindowTest, ColumnsAddModifyDelete) {
  new_database();
  boxes_.clear();
  ASSERT_TRUE(insert_through_dialog(QStringLiteral("one"), QStringLiteral("1")));
  open_frame(20);
  // Add: a floating-point column, with an index; the connection comes back with it.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* c = dynamic_cast<CDbColumnDlg*>(&d);
    ASSERT_TRUE(c);
    c->SetDlgItemText(kIdColumnId, QStringLiteral("Weight"));
    c->SetDlgItemText(kIdColumnName, QStringLiteral("Weight (g)"));
    auto* types = c->control_as<QComboBox>(kIdColumnType);
    types->setCurrentIndex(types->findData(static_cast<int>(kDbTypeFloat)));
    c->ClickButton(ui::IDOK);
  });
  frame_->OnAddColumn();
  frame_ = nullptr;
  settle();
  ASSERT_TRUE(CurrentDb()) << boxes();
  ASSERT_EQ(CurrentDb()->columns.size(), 6u) << boxes();
  EXPECT_EQ(CurrentDb()->columns[5].caption, u"Weight (g)");
  EXPECT_EQ(CurrentDb()->columns[5].type, kDbTypeFloat);
  EXPECT_FALSE(CurrentDbFrame());  // the old window went with the old connection

  // Modify: a new caption and an index, kept in the database.
  frame_ = new CDbFrame();
  frame_->set_rows_per_page_for_tests(20);
  settle(frame_);
  frame_->contextColumn = CurrentDb()->columns[5].order;
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* c = dynamic_cast<CDbColumnDlg*>(&d);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->IsControlEnabled(kIdColumnId));  // an existing column keeps its id and type
    c->SetDlgItemText(kIdColumnName, QStringLiteral("Mass"));
    c->CheckDlgButton(kIdIndex, true);
    c->ClickButton(ui::IDOK);
  });
  frame_->OnModifyColumn();
  settle(frame_);
  EXPECT_TRUE(boxes_.empty()) << boxes();
  ReconnectDatabase();
  ASSERT_TRUE(CurrentDb());
  EXPECT_EQ(CurrentDb()->columns[5].caption, u"Mass");
  EXPECT_TRUE(CurrentDb()->columns[5].indexed);

  // Delete: asked first, then the column, its index and its row go.
  delete frame_;
  frame_ = new CDbFrame();
  frame_->set_rows_per_page_for_tests(20);
  settle(frame_);
  frame_->contextColumn = CurrentDb()->columns[5].order;
  no_by_default_.clear();
  frame_->OnDeleteColumn();
  frame_ = nullptr;
  settle();
  EXPECT_EQ(no_by_default_, std::vector<bool>{true});  // Enter keeps the column
  ASSERT_TRUE(CurrentDb()) << boxes();
  EXPECT_EQ(CurrentDb()->columns.size(), 5u) << boxes();
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBCFGPZ"), 6);  // version row and five columns
}

// Insert into Database of an image window: the image as its own file's format (PNG without one),
// stored with its file name, and opened again from the stored bytes.
TEST_P(DbWindowTest, InsertTheCurrentImage) {
  new_database();
  boxes_.clear();
  kviews::CVantorFrame frame(kviews::kKindStill);
  kviews::CVantorView* view = frame.view();
  kimage::Dib dib = kimage::Dib::create(33, 17, 24);
  std::memset(dib.data() + 40, 0x5a, dib.size() - 40);
  view->FillWithImage(std::move(dib), {});

  DbImageFile untitled;
  ASSERT_TRUE(SaveToTempForDatabase(view, untitled));
  EXPECT_TRUE(untitled.fileName.empty());
  ASSERT_GT(untitled.size, 8u);
  EXPECT_EQ(std::memcmp(untitled.data, "\x89PNG", 4), 0);
  std::free(untitled.data);

  // A titled image keeps its name and its format.
  kimage::Dib again = kimage::Dib::create(33, 17, 24);
  kviews::CVantorView::FillOptions o;
  o.path = u"/nowhere/photo.tif";
  o.titled = true;
  view->FillWithImage(std::move(again), o);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    ASSERT_TRUE(i);
    i->grid()->GetProperty(0)->SetValueText(QStringLiteral("from a window"));
    i->ClickButton(ui::IDOK);
  });
  ASSERT_TRUE(InsertViewIntoDatabase(view)) << boxes();
  DbImageFile stored;
  {
    DbStatement st(*CurrentDb());
    st.Execute(DbSql(u"SELECT CID, CFNAME FROM TBIMGTX"));
    ASSERT_TRUE(st.Fetch());
    stored.key = st.GetText(1).value_or(u"");
    EXPECT_EQ(st.GetText(2), u"photo.tif");
  }
  ASSERT_TRUE(CurrentDb()->FetchBlob(stored));
  FennickInfo info{};
  void* block = Fennick_OpenMemory(stored.data, stored.size, &info);
  ASSERT_TRUE(block);
  EXPECT_EQ(static_cast<const BITMAPINFOHEADER*>(block)->biWidth, 33);
  EXPECT_EQ(Fennick_GetExtFmt(u"tif"), info.format);
  Fennick_Free(block);
  std::free(stored.data);
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);
}

// Several windows (the thumbnail strip's selection) go in as one record; the untitled one takes its
// image's key and is no longer modified, the titled one keeps its file.
TEST_P(DbWindowTest, InsertSeveralWindowsAsOneRecordMarksTheUntitled) {
  new_database();
  boxes_.clear();
  kviews::CVantorFrame a(kviews::kKindStill), b(kviews::kKindStill);
  a.view()->FillWithImage(kimage::Dib::create(20, 10, 24), {});
  a.view()->OnImageEdited(true);
  kviews::CVantorView::FillOptions o;
  o.path = u"/nowhere/second.png";
  o.titled = true;
  b.view()->FillWithImage(kimage::Dib::create(20, 10, 24), o);
  ASSERT_TRUE(a.view()->image_modified());
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    ASSERT_TRUE(i);
    i->grid()->GetProperty(0)->SetValueText(QStringLiteral("two windows"));
    i->ClickButton(ui::IDOK);
  });
  ASSERT_TRUE(InsertViewsIntoDatabase({a.view(), b.view()})) << boxes();
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 2);
  EXPECT_FALSE(a.view()->database_key().empty());
  EXPECT_FALSE(a.view()->image_modified());
  EXPECT_TRUE(b.view()->database_key().empty());
  // A window without a picture stores nothing of the others.
  kviews::CVantorFrame empty(kviews::kKindStill);
  EXPECT_FALSE(InsertViewsIntoDatabase({a.view(), empty.view()}));
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);
}

// The round trip of a picture with measurements: stored with its layers, found, opened as
// "*<stored name>" with them, changed, saved back into its record (no new record or file), and
// opened again with the change.
TEST_P(DbWindowTest, StoredPictureKeepsItsLayersAndSaveWritesItBack) {
  new_database();
  boxes_.clear();
  kapp::CMainFrame main;        // the stored pictures open as its image windows
  kviews::install_open_save();  // File > Save's road, which hands such a window to the database
  kviews::CVantorFrame frame(kviews::kKindStill);
  kviews::CVantorView* view = frame.view();
  kviews::CVantorView::FillOptions o;
  o.path = u"/nowhere/cells.png";
  o.titled = true;
  view->FillWithImage(kimage::Dib::create(40, 30, 24), o);
  view->layers().CreateLayer(u"cells");
  view->layers().AddShape(new kmeasure::Point(POINT{5, 6}, kmeasure::LiveMeasureSettings()));
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    if (auto* i = dynamic_cast<CDbInserDlg*>(&d)) i->ClickButton(ui::IDOK);
  });
  ASSERT_TRUE(InsertViewIntoDatabase(view)) << boxes();

  auto open_record = [&]() -> kviews::CVantorView* {
    delete frame_;
    frame_ = nullptr;
    open_frame(20);
    EXPECT_EQ(frame_->list()->rowCount(), 1) << boxes();
    const std::size_t before = kviews::CVantorView::image_views().size();
    frame_->OpenImagesOfRecord(0);
    settle(frame_);
    const auto& views = kviews::CVantorView::image_views();
    return views.size() == before + 1 ? views.back() : nullptr;
  };
  kviews::CVantorView* opened = open_record();
  ASSERT_NE(opened, nullptr) << boxes();
  EXPECT_EQ(opened->TitleText().toStdString(), "*cells.png");
  EXPECT_FALSE(opened->database_key().empty());
  ASSERT_EQ(opened->layers().layers.size(), 1u);
  EXPECT_EQ(opened->layers().layers[0]->Name(), u"cells");
  ASSERT_EQ(opened->layers().layers[0]->objects.size(), 1u);

  // The record menu of a plain cell with one record selected.
  frame_->list()->selectRow(0);
  QMenu menu;
  frame_->FillRecordMenu(menu, 0, 0);
  QStringList texts;
  for (QAction* a : menu.actions()) texts << a->text();
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("&Open Image"), QString(), QStringLiteral("Current &Report..."),
                         QStringLiteral("Re&port"), QString(), QStringLiteral("&Copy"), QStringLiteral("&Delete")}));
  for (QAction* a : menu.actions()) EXPECT_TRUE(a->isSeparator() || a->isEnabled()) << a->text().toStdString();

  // A second point, then File > Save: back into the record, no Save As.
  opened->layers().AddShape(new kmeasure::Point(POINT{20, 21}, kmeasure::LiveMeasureSettings()));
  opened->set_state_bits(kviews::kStateLayersModified);
  EXPECT_EQ(opened->TitleText().toStdString(), "*cells.png*");
  bool asked = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) { asked = true; });
  ASSERT_TRUE(opened->OnCmdMsg(kviews::cmd::kFileSave, 0));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(boxes_.empty()) << boxes();
  EXPECT_EQ(opened->TitleText().toStdString(), "*cells.png");
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBIMGTX"), 1);
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 1);

  kviews::CVantorView* again = open_record();
  ASSERT_NE(again, nullptr) << boxes();
  ASSERT_EQ(again->layers().layers.size(), 1u);
  EXPECT_EQ(again->layers().layers[0]->objects.size(), 2u);
}

// A message of the worker (a failed connection, say) waits for the "Please wait" box to go, so it
// is in front and can be answered.
// The columns of the record grid's tests: every kind of row.
std::vector<DbColumn> grid_columns() {
  std::vector<DbColumn> cols;
  AddBuiltInDbColumns(cols);
  auto add = [&](std::int16_t type, const char16_t* id, const char16_t* caption, const char16_t* def = u"",
                 int scale = 0) -> DbColumn& {
    cols.push_back(col(type, id, caption, false, scale));
    cols.back().defaultText = def;
    return cols.back();
  };
  add(kDbTypeText, u"Note", u"Note", u"~");
  DbColumn& kind = add(kDbTypeText, u"Kind", u"Kind of specimen", u"~");
  kind.valueList = JoinValueList({u"cell", u"tissue"});
  kind.choiceOnly = true;
  add(kDbTypeFloat, u"Weight", u"Weight (g)");
  add(kDbTypeDecimal, u"Amount", u"Amount", u"", 2);
  add(kDbTypeSmallInt, u"Small", u"Small");
  add(kDbTypeBool, u"Checked", u"Checked", u"~");
  add(kDbTypeBool, u"Off", u"Off", u"0");
  add(kDbTypeDate, u"Taken", u"Taken", u"~");
  add(kDbTypeTimestamp, u"Shot", u"Shot");
  add(kDbTypeFile, u"Attach", u"Attachment");
  return cols;
}
enum GridRow { kRowNote, kRowKind, kRowWeight, kRowAmount, kRowSmall, kRowChecked, kRowOff, kRowTaken, kRowShot,
               kRowAttach, kGridRows };

// Keys as a person types them, each to the widget that has the focus.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr) << "nothing has the focus";
  QTest::keyClick(w, static_cast<Qt::Key>(key), mods);
}
// Return in an editor: the value is kept once the queued commit has run.
void enter() {
  press(Qt::Key_Return);
  QApplication::processEvents();
}
void type(const QString& text) {
  for (QChar c : text) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w, QString(c));
  }
}

// The record dialog as a grid: its rows and their first values, typing, Tab, F2, Escape and Enter,
// the refusals with the row selected, a file chosen by F4, the divider, and what the servers keep.
TEST_P(DbWindowTest, RecordGridRowsKeyboardAndStoredValues) {
  std::unique_ptr<CDb> db;
  RunOnWorkerAndWait([&] { db = CreateDbFromWizard(settings_, grid_columns()); });
  ASSERT_TRUE(db) << boxes();
  SetCurrentDb(std::move(db));
  auto& st = kbase::SettingsStore::instance();
  st.WriteProfileString(u"DbDef", u"Note", u"last note");
  st.WriteProfileString(u"DbDef", u"Kind", u"gone");  // no longer in the list
  st.WriteProfileInt(kDbSection, u"DateFormat", 4);  // MM/dd/yyyy
  const fs::path attach = dir_ / "attach.txt";
  { std::ofstream(attach) << "attached bytes"; }
  struct Picker : ui::CommonDialogs {
    QString path;
    ui::FileDialogResult file(const ui::FileDialogRequest&) override { return {true, {path}, 1}; }
    std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QColor> colour(QWidget*, const QColor&) override { return {}; }
    std::optional<QFont> font(QWidget*, const QFont&) override { return {}; }
  };
  auto picker = std::make_shared<Picker>();
  picker->path = QString::fromStdString(attach.string());
  auto old_dialogs = ui::set_common_dialogs(picker);

  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    ASSERT_TRUE(i);
    CDbPropertyGridCtrl* g = i->grid();
    ASSERT_EQ(g->GetPropertyCount(), kGridRows);  // one row per user column
    EXPECT_EQ(g->GetProperty(kRowKind)->name(), QStringLiteral("Kind of specimen"));
    // First values: the last input, the list's first value for a choice that is gone, yes for a
    // "~" yes/no without one, no for the default 0, the current time for dates.
    EXPECT_EQ(g->GetProperty(kRowNote)->value_text(), QStringLiteral("last note"));
    EXPECT_EQ(g->GetProperty(kRowKind)->value_text(), QStringLiteral("cell"));
    EXPECT_EQ(g->GetProperty(kRowKind)->options(), QStringList({QStringLiteral("cell"), QStringLiteral("tissue")}));
    EXPECT_FALSE(g->GetProperty(kRowKind)->free_typing());
    EXPECT_TRUE(g->GetProperty(kRowChecked)->flag());
    EXPECT_EQ(g->GetProperty(kRowChecked)->text(1), QStringLiteral("Yes"));
    EXPECT_FALSE(g->GetProperty(kRowOff)->flag());
    auto* taken = dynamic_cast<CPropertyGridDateTimeProperty*>(g->GetProperty(kRowTaken));
    ASSERT_TRUE(taken);
    EXPECT_LE(std::abs(taken->value().secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(taken->text(1), taken->value().toString(QStringLiteral("MM/dd/yyyy")));
    EXPECT_EQ(taken->editor_id(), 3 + kRowTaken + kDateTimeEditorIdBase);
    auto* shot = dynamic_cast<CPropertyGridDateTimeProperty*>(g->GetProperty(kRowShot));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->text(1), shot->value().toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")));

    d.show();
    d.activateWindow();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(wait_for_focus(g));
    EXPECT_EQ(g->currentIndex().row(), kRowNote);
    // Typing edits the value (replacing it), Tab keeps it and edits the next row.
    type(QStringLiteral("Typed note"));
    press(Qt::Key_Tab);
    EXPECT_EQ(g->GetProperty(kRowNote)->value_text(), QStringLiteral("Typed note"));
    EXPECT_EQ(g->currentIndex().row(), kRowKind);
    auto* list = qobject_cast<QComboBox*>(g->editor());
    ASSERT_TRUE(list) << "a choice row edits in a list";
    EXPECT_FALSE(list->isEditable());
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    EXPECT_EQ(g->GetProperty(kRowKind)->value_text(), QStringLiteral("tissue"));
    type(QStringLiteral("nan"));  // Weight: no number the servers take
    press(Qt::Key_Tab);
    type(QStringLiteral("12.5"));  // Amount
    press(Qt::Key_Tab);
    type(QStringLiteral("40000"));  // Small: beyond a small integer
    press(Qt::Key_Tab);
    EXPECT_EQ(g->currentIndex().row(), kRowChecked);
    // Escape takes an edit back and leaves the dialog open.
    press(Qt::Key_Down);
    press(Qt::Key_Escape);
    EXPECT_FALSE(d.ended());
    EXPECT_TRUE(g->GetProperty(kRowChecked)->flag());
    // F2 edits; Enter keeps the value and leaves the dialog open.
    press(Qt::Key_F2);
    ASSERT_TRUE(qobject_cast<QComboBox*>(g->editor()));
    press(Qt::Key_Down);
    enter();
    EXPECT_FALSE(d.ended());
    EXPECT_FALSE(g->GetProperty(kRowChecked)->flag());
    EXPECT_EQ(g->GetProperty(kRowChecked)->text(1), QStringLiteral("No"));

    // Enter outside an editor is OK: the number that is none is refused with its row selected.
    boxes_.clear();
    press(Qt::Key_Return);
    EXPECT_FALSE(d.ended());
    ASSERT_EQ(boxes_.size(), 1u) << boxes();
    EXPECT_EQ(g->currentIndex().row(), kRowWeight);
    press(Qt::Key_F2);
    type(QStringLiteral("2.5"));
    enter();
    press(Qt::Key_Return);
    EXPECT_FALSE(d.ended());
    ASSERT_EQ(boxes_.size(), 2u) << boxes();  // the small integer's range
    EXPECT_NE(boxes_[1].find("32767"), std::string::npos) << boxes();
    EXPECT_EQ(g->currentIndex().row(), kRowSmall);
    press(Qt::Key_F2);
    type(QStringLiteral("-7"));
    enter();

    // The file row: a folder is refused and said so; F4 asks for the file.
    g->GetProperty(kRowAttach)->SetValueText(QString::fromStdString(dir_.string()));
    boxes_.clear();
    press(Qt::Key_Return);
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(boxes_.size(), 1u) << boxes();
    EXPECT_EQ(g->currentIndex().row(), kRowAttach);
    g->SetCurSel(kRowAttach);
    press(Qt::Key_F4);
    EXPECT_EQ(g->GetProperty(kRowAttach)->value_text(), picker->path);

    // Dragging the divider keeps a date being edited and moves the names' edge.
    ASSERT_TRUE(g->EditProperty(kRowTaken));
    ASSERT_NE(taken->editor(), nullptr);
    taken->editor()->setDateTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
    const int edge = g->left_column_width();
    const QPoint from(edge, 2);
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, from);
    EXPECT_EQ(taken->value(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
    EXPECT_EQ(taken->text(1), QStringLiteral("03/04/2021"));
    EXPECT_EQ(g->editor(), nullptr);
    QTest::mouseMove(g->viewport(), from + QPoint(40, 0));
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_EQ(g->left_column_width(), edge + 40);
    // A new size of the dialog gives the names 30 % again.
    d.resize(d.width() + 120, d.height());
    QApplication::processEvents();
    EXPECT_EQ(g->left_column_width(), g->viewport()->width() * CDbInserDlg::kNamePercent / 100);

    press(Qt::Key_Return);
    EXPECT_TRUE(d.ended()) << boxes();
    EXPECT_EQ(d.result_code(), ui::IDOK);
  });
  std::vector<DbImageFile> none;
  ASSERT_TRUE(InsertIntoDatabase(none)) << boxes();

  // What the servers keep.
  {
    DbStatement q(*CurrentDb());
    std::u16string sql = u"SELECT ";
    for (const char16_t* id : {u"Note", u"Kind", u"Weight", u"Amount", u"Small", u"Checked", u"Off", u"Taken", u"Attach"})
      sql += (sql.size() > 7 ? u", " : u"") + QuoteDbIdentifier(DbNewColumnName(id, srv_.kind), srv_.kind);
    q.Execute(DbSql(sql + u" FROM TBMAINZY"));
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.GetText(1), u"Typed note");
    EXPECT_EQ(q.GetText(2), u"tissue");
    EXPECT_DOUBLE_EQ(std::stod(kbase::u16_to_utf8(q.GetText(3).value_or(u"0"))), 2.5);
    EXPECT_EQ(q.GetText(4), u"12.50");
    EXPECT_EQ(q.GetText(5), u"-7");
    auto yes = [](const std::optional<std::u16string>& t) { return t && !t->empty() && ((*t)[0] == u'1' || (*t)[0] == u't'); };
    EXPECT_FALSE(yes(q.GetText(6)));
    EXPECT_FALSE(yes(q.GetText(7)));
    EXPECT_EQ(q.GetText(8).value_or(u"").substr(0, 10), u"2021-03-04");
    const std::u16string file = q.GetText(9).value_or(u"");
    auto cell = SplitFileCell(file);
    ASSERT_TRUE(cell) << kbase::u16_to_utf8(file);
    EXPECT_EQ(cell->second, u"attach.txt");
    DbImageFile stored;
    stored.key = cell->first;
    ASSERT_TRUE(CurrentDb()->FetchBlob(stored));
    EXPECT_EQ(std::string(static_cast<const char*>(stored.data), stored.size), "attached bytes");
    std::free(stored.data);
  }
  // The "~" columns remember their inputs each under its own id; dates are not remembered.
  EXPECT_EQ(st.GetProfileString(u"DbDef", u"Note", u""), u"Typed note");
  EXPECT_EQ(st.GetProfileString(u"DbDef", u"Kind", u""), u"tissue");
  EXPECT_EQ(st.GetProfileString(u"DbDef", u"Checked", u""), u"0");
  EXPECT_EQ(st.GetProfileString(u"DbDef", u"Taken", u"none"), u"none");

  // The next record starts from them; an empty number goes in as 0, a cancelled one not at all.
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->grid()->GetProperty(kRowNote)->value_text(), QStringLiteral("Typed note"));
    EXPECT_EQ(i->grid()->GetProperty(kRowKind)->value_text(), QStringLiteral("tissue"));
    EXPECT_FALSE(i->grid()->GetProperty(kRowChecked)->flag());
    auto* taken = dynamic_cast<CPropertyGridDateTimeProperty*>(i->grid()->GetProperty(kRowTaken));
    EXPECT_LE(std::abs(taken->value().secsTo(QDateTime::currentDateTime())), 60) << "a date starts now";
    i->ClickButton(ui::IDOK);
  });
  ASSERT_TRUE(InsertIntoDatabase(none)) << boxes();
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY WHERE " +
                                  QuoteDbIdentifier(DbNewColumnName(u"Weight", srv_.kind), srv_.kind) + u" = 0 AND " +
                                  QuoteDbIdentifier(DbNewColumnName(u"Small", srv_.kind), srv_.kind) + u" = 0"),
            1);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDCANCEL); });
  EXPECT_FALSE(InsertIntoDatabase(none));
  EXPECT_EQ(CurrentDb()->QueryInt(u"SELECT COUNT(*) FROM TBMAINZY"), 2);
  ui::set_common_dialogs(old_dialogs);
}

// The grid on a real X server: every name and value is drawn whole and legible, the buttons stand
// below it, and an open date picker fits its row.
TEST(RecordGridOnScreen, NamesAndValuesAreReadable) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "runs under xvfb-run";
  const fs::path dir = fs::temp_directory_path() / ("kdb-grid-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("KESTRANE_CONFIG_DIR", dir.c_str(), 1);
  kbase::Registry::reset_instance();
  kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
  kbase::SettingsStore::instance().WriteProfileString(u"DbDef", u"Note", u"A note long enough to read");
  const std::vector<DbColumn> cols = grid_columns();
  CDbInserDlg d(cols);
  ASSERT_TRUE(d.Create());
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  CDbPropertyGridCtrl* g = d.grid();
  ASSERT_TRUE(g->EditProperty(kRowShot));
  QApplication::processEvents();
  const QImage shot = d.grab().toImage();
  shot.save(QStringLiteral(K_BINARY_DIR "/record_grid.png"));
  const QPoint origin = g->viewport()->mapTo(&d, QPoint(0, 0));
  const QFontMetrics fm(g->font());
  // Ink of one cell: pixels that stand well apart from the cell's background (its commonest
  // grey), and how far right they reach.
  auto ink = [&](const QRect& r, int* right) {
    int histogram[256] = {};
    for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
      for (int x = r.left() + 1; x < r.right() - 1; ++x) ++histogram[qGray(shot.pixel(x, y))];
    const int background = static_cast<int>(std::max_element(histogram, histogram + 256) - histogram);
    int n = 0;
    *right = -1;
    for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
      for (int x = r.left() + 1; x < r.right() - 1; ++x)
        if (std::abs(qGray(shot.pixel(x, y)) - background) > 90) ++n, *right = std::max(*right, x);
    return n;
  };
  for (int row = 0; row < kGridRows; ++row) {
    CDbGridProperty* p = g->GetProperty(row);
    const QRect name = g->visualItemRect(p).intersected(QRect(0, 0, g->columnWidth(0), g->viewport()->height()));
    ASSERT_FALSE(name.isEmpty()) << row;
    EXPECT_GE(name.height(), fm.height()) << "row " << row << " is lower than its text";
    // The whole name is there: its ink reaches as far as its text is wide.
    int right = 0;
    EXPECT_GT(ink(name.translated(origin), &right), 10) << "no name drawn in row " << row;
    EXPECT_EQ(fm.elidedText(p->name(), Qt::ElideRight, name.width() - 8), p->name())
        << "the name of row " << row << " is cut";
    EXPECT_GE(right - (name.left() + origin.x()), fm.horizontalAdvance(p->name()) * 3 / 4) << row;
    if (p->text(1).isEmpty() || row == kRowShot) continue;  // nothing to read, or under its editor
    const QRect value = g->visualItemRect(p).intersected(
        QRect(g->columnWidth(0), 0, g->viewport()->width() - g->columnWidth(0), g->viewport()->height()));
    EXPECT_GT(ink(value.translated(origin), &right), 10) << "no value drawn in row " << row;
  }
  // The open picker fits its row and shows its time.
  QWidget* editor = g->editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_GE(editor->height(), editor->minimumSizeHint().height() - 1);
  int right = 0;
  EXPECT_GT(ink(QRect(editor->mapTo(&d, QPoint(0, 0)), editor->size()), &right), 10);
  // The buttons stand whole below the grid.
  for (int id : {ui::IDOK, ui::IDCANCEL}) {
    QWidget* b = d.control(id);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b->geometry().top(), g->geometry().bottom()) << id;
    EXPECT_TRUE(d.rect().contains(b->geometry())) << id;
    EXPECT_GE(b->width(), b->sizeHint().width()) << id;
  }
  d.close();
  ::unsetenv("KESTRANE_CONFIG_DIR");
  kbase::Registry::reset_instance();
  fs::remove_all(dir);
}

TEST(DbWaitBox, AWorkersMessageShowsAfterTheWaitBoxIsGone) {
  install_database_window();
  std::vector<bool> behind;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest&) {
    bool up = false;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) up = true;
    behind.push_back(up);
    return ui::IDOK;
  });
  RunOnWorkerAndWait([] {
    QThread::msleep(700);  // the box is up after 400 ms
    DbWarning(u"Access denied for user");
    QThread::msleep(200);
  });
  EXPECT_EQ(behind, std::vector<bool>{false});
  // Without a wait it shows at once.
  DbWarning(u"now");
  EXPECT_EQ(behind.size(), 2u);
  ui::set_message_box_sink({});
  SetDbUi({});
}

// The wait dialog counts whole seconds and ends at the first tick after its time.
TEST(DbWaitDialog, CountsAndEndsByItself) {
  struct Timers : ui::TimerService {
    std::vector<std::pair<ui::Hwnd, std::uint32_t>> on;
    void start(ui::Hwnd w, std::uint32_t id, std::uint32_t) override { on.emplace_back(w, id); }
    void stop(ui::Hwnd, std::uint32_t) override {}
    void stop_all(ui::Hwnd) override {}
  };
  auto timers = std::make_shared<Timers>();
  ui::set_timer_service(timers);
  std::int64_t now = 0;
  CWaitDlg::clock = [&] { return now; };
  std::vector<std::string> texts;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    texts.push_back(d.GetDlgItemText(kIdWaitText).toStdString());
    ASSERT_EQ(timers->on.size(), 1u);
    for (std::int64_t t : {1000, 2000, 3000}) {
      now = t;
      ui::fire_timer(timers->on[0].first, timers->on[0].second);
      if (!d.ended()) texts.push_back(d.GetDlgItemText(kIdWaitText).toStdString());
    }
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(d.result_code(), ui::IDCANCEL);
  });
  ShowWaitDialog(2500);
  EXPECT_EQ(texts, (std::vector<std::string>{"2", "1/2", "2/2"}));
  ui::Dialog::set_modal_runner({});
  ui::set_timer_service(nullptr);
}

// The column and value-list dialogs check what they take, without a server.
TEST(DbColumnDialogs, RefuseWhatDoesNotFit) {
  install_database_window();  // the range checks warn through the window layer
  std::vector<std::string> boxes;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text.toStdString());
    return ui::IDOK;
  });
  std::vector<DbColumn> list;
  AddBuiltInDbColumns(list);
  auto run_column = [&](const QString& id, int type, const QString& decimals, const QString& def, DbColumn& c) {
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      auto* dlg = dynamic_cast<CDbColumnDlg*>(&d);
      ASSERT_TRUE(dlg);
      dlg->SetDlgItemText(kIdColumnId, id);
      auto* types = dlg->control_as<QComboBox>(kIdColumnType);
      types->setCurrentIndex(types->findData(type));
      dlg->SetDlgItemText(kIdDecimals, decimals);
      dlg->control_as<QComboBox>(kIdDefault)->setEditText(def);
      dlg->ClickButton(ui::IDOK);
    });
    CDbColumnDlg d(list, -1, true, c);
    return d.DoModal() == ui::IDOK;
  };
  {
    // The decimal places have their up-down arrows from 0 to 20, start at 2 and wait for the decimal type.
    DbColumn c;
    CDbColumnDlg d(list, -1, true, c);
    d.Create();
    auto* places = d.control_as<QSpinBox>(kIdDecimals);
    ASSERT_NE(places, nullptr);
    EXPECT_EQ(places->minimum(), 0);
    EXPECT_EQ(places->maximum(), 20);
    EXPECT_EQ(places->value(), 2);
    EXPECT_FALSE(places->isEnabled());
    auto* types = d.control_as<QComboBox>(kIdColumnType);
    types->setCurrentIndex(types->findData(kDbTypeDecimal));
    EXPECT_TRUE(places->isEnabled());
  }
  struct Case {
    const char* id;
    int type;
    const char* decimals;
    const char* def;
    bool ok;
  } cases[] = {
      {"cid", kDbTypeText, "", "", false},         // the id of a fixed column, in another case
      {"Price", kDbTypeDecimal, "21", "", false},  // more than 20 places
      {"Price", kDbTypeDecimal, "", "", false},    // no places at all
      {"Price", kDbTypeDecimal, "4", "1.5", true}, {"Count", kDbTypeSmallInt, "", "40000", false},
      {"Count", kDbTypeSmallInt, "", "12", true},  {"Ratio", kDbTypeFloat, "", "1,5", false},
      {"Day", kDbTypeDate, "", "anything", true},  // not a value type: the default is the last input
  };
  for (const Case& c : cases) {
    boxes.clear();
    DbColumn col;
    col.valueList = u"a;b";
    EXPECT_EQ(
        run_column(QString::fromLatin1(c.id), c.type, QString::fromLatin1(c.decimals), QString::fromLatin1(c.def), col),
        c.ok)
        << c.id << " " << c.def;
    EXPECT_EQ(boxes.empty(), c.ok) << c.id;
    if (c.ok && c.type == kDbTypeDate) {
      EXPECT_EQ(col.defaultText, u"~");
      EXPECT_TRUE(col.valueList.empty());
    }
  }

  // The value list: Enum type without values cannot be accepted; long values are cut; no doubles.
  std::vector<std::u16string> values;
  bool choice = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    if (auto* v = dynamic_cast<CDbValueDlg*>(&d)) {
      v->ClickButton(kIdEnumType);
      EXPECT_FALSE(v->IsControlEnabled(ui::IDOK));
      v->ClickButton(kIdAdd);
      v->ClickButton(kIdAdd);  // the same text again: refused
      EXPECT_TRUE(v->IsControlEnabled(ui::IDOK));
      v->ClickButton(ui::IDOK);
    } else if (auto* n = dynamic_cast<CDbValueNameDlg*>(&d)) {
      n->SetDlgItemText(kIdValueText, QString(300, u'x'));
      n->ClickButton(ui::IDOK);
    }
  });
  boxes.clear();
  CDbValueDlg d(values, kDbTypeText, choice);
  EXPECT_EQ(d.DoModal(), ui::IDOK);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].size(), 259u);
  EXPECT_TRUE(choice);
  EXPECT_EQ(boxes.size(), 1u);
  ui::Dialog::set_modal_runner({});
  ui::set_message_box_sink({});
  SetDbUi({});
}

INSTANTIATE_TEST_SUITE_P(Servers, DbWindowTest, ::testing::Values(0, 1), name_of);
