// The database window and its dialogs against the real servers: a database made through the two
// steps of New, records inserted through the record dialog, pages, finding, cell edits, deletes, a
// lost connection, and Drop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QThread>
#include <cstring>
#include <filesystem>

#include "app/shell/main_frame.h"
#include "database/db_ui.h"
#include "database/window/db_dialogs.h"
#include "database/window/db_frame.h"
#include "database/window/db_install.h"
#include "database/window/db_run.h"
#include "database/window/db_worker.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/point.h"
#include "outside/fennick/fennick.h"
#include "platform/base/settings_store.h"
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
    ui::Dialog::set_modal_runner([this](ui::Dialog& d) {
      if (auto* c = dynamic_cast<CDbConnectDlg*>(&d)) {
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
      qobject_cast<QLineEdit*>(i->editor(0))->setText(note);
      qobject_cast<QLineEdit*>(i->editor(1))->setText(pieces);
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
  int answer_ = ui::IDYES;
  unsigned char byte_ = 9;
  CDbFrame* frame_ = nullptr;
};

}  // namespace

TEST_P(DbWindowTest, NewInsertPageFindEditDeleteDrop) {
  new_database();
  // The refused duplicate id was reported.
  ASSERT_EQ(boxes_.size(), 1u) << boxes();
  boxes_.clear();

  // The record dialog checks its values: letters in the integer column are refused.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    auto* i = dynamic_cast<CDbInserDlg*>(&d);
    qobject_cast<QLineEdit*>(i->editor(1))->setText(QStringLiteral("12x"));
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

  // The record with two images shows 2 in CIMAGE.
  EXPECT_EQ(frame_->list()->item(0, 2)->text().toStdString(), "2");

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
  delete frame_;
  frame_ = nullptr;
  ReconnectDatabase();
  ASSERT_TRUE(CurrentDb());
  EXPECT_FALSE(CurrentDb()->columns[kNote].visible);

  // Drop: the tables go and no connection is left.
  boxes_.clear();
  DbDropCommand();
  settle();
  EXPECT_FALSE(CurrentDb());
  EXPECT_EQ(boxes_.size(), 1u) << boxes();  // the question only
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
  frame_->OnDeleteColumn();
  frame_ = nullptr;
  settle();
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
    qobject_cast<QLineEdit*>(i->editor(0))->setText(QStringLiteral("from a window"));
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
    qobject_cast<QLineEdit*>(i->editor(0))->setText(QStringLiteral("two windows"));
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
