/*
 * Shows one page of database records in a table and turns clicks, edits and menu commands into
 * jobs for a worker. Query reads the date range, search and sort from the window, Run queues the
 * database work, and its completion callback stores the rows and calls FillPage. Cell edits go
 * from CellDelegate to WriteCell and reach the table once the write has succeeded. Handlers get
 * list column numbers, which ModelIndexOfList must translate into indexes of db()->columns, where
 * 0 to 2 are fixed columns. While filling_ is set, header signals come from the code and are
 * ignored.
 */
#include "database/window/db_frame.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCompleter>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QBoxLayout>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "database/db_ui.h"
#include "database/window/db_dialogs.h"
#include "database/window/db_install.h"
#include "database/window/db_run.h"
#include "database/window/db_window_ids.h"
#include "database/window/db_worker.h"
#include "files/save_info.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "measure/export/report_templates.h"
#include "outside/fennick/fennick.h"
#include "platform/base/file_io.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/vantor_frame.h"

namespace kdb {

namespace {

// Set by the constructor and returned by CurrentDbFrame. It is null before the first window, after
// ForgetCurrent and after the destruction of the window it points to.
CDbFrame* g_frame = nullptr;
// A wait longer than this shows the wait dialog.
constexpr int kWaitDialogDelayMs = 400;
// Limits both the entries in the find box and the stored keys, which run from Findstr0 to
// Findstr9.
constexpr int kHistorySize = 10;
// Item data role under which FillPage keeps the record's cid in each cell it creates.
constexpr int kDataCid = Qt::UserRole;

QString qs(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string us(const QString& s) { return s.toStdU16String(); }
QString text(std::u16string_view key, std::u16string_view fallback) { return qs(DbText(key, fallback)); }

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

// Picker formats of the date formats.
constexpr const char* kPickerFormats[] = {"yyyy-MM-dd HH:mm", "yyyy/MM/dd HH:mm", "yy-MM-dd HH:mm",
                                          "yy/MM/dd HH:mm",   "MM/dd/yyyy HH:mm", "MM/dd/yy HH:mm",
                                          "yyyy.MM.dd HH:mm", "yy.MM.dd HH:mm",   "yy.MM.dd HH:mm"};

// Looked up anew at each use instead of being kept, because the current database can be replaced
// while the window lives. It can be null, so the handlers test it before they touch the columns.
CDb* db() { return CurrentDb(); }

// Editors of the list's cells, chosen by the column's type.
class CellDelegate : public QStyledItemDelegate {
 public:
  // The parent comes from f->list(), so the frame must have set list_ before it creates the
  // delegate.
  explicit CellDelegate(CDbFrame* f) : QStyledItemDelegate(f->list()), frame_(f) {}

  // Picks the editor from the column: a date picker for dates, a combo box for yes/no columns and
  // columns with a value list, a line edit for the rest. setEditorData and setModelData recognise
  // the editor by its widget class, so a new kind of editor needs a branch in both. Null means
  // that the cell cannot be edited.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const DbColumn* c = column(index);
    if (!c) return nullptr;
    if (c->type == kDbTypeTimestamp || c->type == kDbTypeDate) {
      auto* e = new QDateTimeEdit(parent);
      e->setDisplayFormat(c->type == kDbTypeDate ? QStringLiteral("yyyy-MM-dd")
                                                 : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      return e;
    }
    if (c->type == kDbTypeBool || !c->valueList.empty()) {
      auto* e = new QComboBox(parent);
      if (c->type == kDbTypeBool) {
        // Yes has to stay the first item, because setModelData takes index 0 as true.
        e->addItem(text(u"ids_true", u"Yes"));
        e->addItem(text(u"ids_false", u"No"));
      } else {
        for (auto& v : SplitValueList(c->valueList)) e->addItem(qs(v));
        // A choice-only column accepts nothing but its listed values, while other columns offer
        // the list as suggestions and let the user type.
        e->setEditable(!c->choiceOnly);
      }
      return e;
    }
    return new QLineEdit(parent);
  }

  // Combo boxes and line edits start from the text shown in the cell. A date picker starts from
  // the stored value in rows_, because the shown text depends on the date format option. An empty
  // or unreadable date leaves the picker at the current time.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QString cell = index.data().toString();
    if (auto* d = qobject_cast<QDateTimeEdit*>(editor)) {
      SYSTEMTIME t{};
      QDateTime v = QDateTime::currentDateTime();
      const int row = index.row();
      // The view's column is a list position, so it is translated before it indexes the record's
      // values. The tests below cover a row or column outside the loaded data.
      const int m = ListColumnToModelIndex(db()->columns, index.column());
      const auto& rows = frame_->rows();
      if (row < static_cast<int>(rows.size()) && m >= 0 && m < static_cast<int>(rows[row].values.size()) &&
          rows[row].values[m] && ParseDbTimestamp(*rows[row].values[m], t))
        v = QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
      d->setDateTime(v);
    } else if (auto* c = qobject_cast<QComboBox*>(editor)) {
      int i = c->findText(cell, Qt::MatchStartsWith);
      if (i >= 0) c->setCurrentIndex(i);
      else if (c->isEditable()) c->setEditText(cell);
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      e->setText(cell);
      // The caret after the last character, nothing selected (the view selects all once it opened).
      e->end(false);
      QTimer::singleShot(0, e, [e] { e->end(false); });
    }
  }

  // Never writes to the item model. It compares the editor's content with the shown text, returns
  // when they are equal so that leaving an editor unchanged costs no database write, and otherwise
  // hands the entry to WriteCell. The cell gets its new text there, after the write.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    const DbColumn* c = column(index);
    if (!c) return;
    const QString cell = index.data().toString();
    DbCellEntry entry;
    if (auto* d = qobject_cast<QDateTimeEdit*>(editor)) {
      // The picker's value is formatted with the same option as the list, because a comparison
      // with the shown text is only meaningful when both use one format.
      entry.time = to_systemtime(d->dateTime());
      const int f = LoadDbDisplayOptions().dateFormat;
      const std::u16string shown = c->type == kDbTypeDate ? FormatDateText(*entry.time, f)
                                                          : FormatDateTimeText(*entry.time, f);
      if (qs(shown) == cell) return;
    } else if (auto* b = qobject_cast<QComboBox*>(editor)) {
      if (c->type == kDbTypeBool) {
        entry.flag = b->currentIndex() == 0;
        if ((entry.flag ? text(u"ids_true", u"Yes") : text(u"ids_false", u"No")) == cell) return;
      } else {
        entry.text = us(b->currentText());
        if (qs(entry.text) == cell) return;
      }
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      if (e->text() == cell) return;
      entry.text = us(e->text());
    }
    frame_->WriteCell(index.row(), index.column(), entry);
  }

 private:
  const DbColumn* column(const QModelIndex& index) const {
    if (!db()) return nullptr;
    int m = ListColumnToModelIndex(db()->columns, index.column());
    // List positions of the fixed columns 0 to 2, and a position without a column (-1), both give
    // null. The callers then create no editor and write nothing.
    return m > 2 ? &db()->columns[m] : nullptr;
  }
  CDbFrame* frame_;
};

}  // namespace

CDbFrame* CurrentDbFrame() { return g_frame; }
// Makes CurrentDbFrame return null while this window still exists. The destructor compares g_frame
// with itself first, so a window opened after this call stays the current one when the old window
// goes.
void CDbFrame::ForgetCurrent() { g_frame = nullptr; }

// Static, so the date range outlives the window: RememberState writes it and the next constructor
// restores it. It lasts for the run of the program, as nothing here stores it.
bool CDbFrame::saved_range = false;
QDateTime CDbFrame::saved_from, CDbFrame::saved_to;

// ---- the list -----------------------------------------------------------------------------------

CDbListCtrl::CDbListCtrl(CDbFrame* frame) : QTableWidget(frame), frame_(frame) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Only the edit key opens an editor through the view. Clicks are handled in mousePressEvent, and
  // a double click is left to OnCellDoubleClicked for images and files.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setShowGrid(true);
  setWordWrap(false);
  verticalHeader()->hide();
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void CDbListCtrl::mousePressEvent(QMouseEvent* e) {
  // A left press on an editable cell starts editing at once. All other presses go to the base
  // class and select rows, and so does a press on the cell already being edited, which must not
  // open its editor a second time.
  const QModelIndex i = indexAt(e->pos());
  // An editable cell opens its editor without touching the selection.
  if (e->button() == Qt::LeftButton && i.isValid() && frame_->CellEditable(i.row(), i.column()) &&
      !(state() == QAbstractItemView::EditingState && currentIndex() == i)) {
    // setCurrentIndex(i) of the view would select the row as well.
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    edit(i);
    return;
  }
  QTableWidget::mousePressEvent(e);
}

// ---- the window ---------------------------------------------------------------------------------

CDbFrame::CDbFrame() {
  // The order below matters: the list and bars come first, then the boxes and pickers are filled
  // from the stored settings, then RebuildColumns sets up the header, and the first query is
  // posted last, when all the inputs it reads exist.
  g_frame = this;
  setWindowTitle(text(u"ids_db", u"Database"));
  // Default way to get the connection back during a query. Query copies it before it queues the
  // job, so replacing this member affects later queries only.
  reopen = [] { return DbOpenPrepared(nullptr); };

  list_ = new CDbListCtrl(this);
  // list_ must already be assigned here, since the delegate's constructor asks the frame for it.
  list_->setItemDelegate(new CellDelegate(this));
  auto* bars = new QWidget(this);
  // Starts with both bars side by side. FitToolbarRows switches this layout's direction when the
  // window is too narrow for that.
  bar_rows_ = new QBoxLayout(QBoxLayout::LeftToRight, bars);
  bar_rows_->setContentsMargins(0, 0, 0, 0);
  bar_rows_->setSpacing(0);
  for (QToolBar** p : {&toolbar_, &range_bar_}) {
    *p = new QToolBar(bars);
    (*p)->setMovable(false);
    (*p)->setIconSize(QSize(ui::scale96(16, this), ui::scale96(16, this)));
    bar_rows_->addWidget(*p);
  }
  bar_rows_->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(list_, 1);
  layout->addWidget(bars);

  // Adds one action to a bar: the options command goes to the range bar and the others to the
  // paging bar. The command id is kept as the action's data.
  auto button = [this](std::uint32_t id, QStyle::StandardPixmap icon, std::u16string_view key,
                       std::u16string_view fallback, void (CDbFrame::*fn)()) {
    QToolBar* bar = id == kCmdDbOptions ? range_bar_ : toolbar_;
    QAction* a = bar->addAction(style()->standardIcon(icon), text(key, fallback));
    a->setToolTip(text(key, fallback));
    a->setData(static_cast<uint>(id));
    connect(a, &QAction::triggered, this, fn);
  };
  button(kCmdDbFirstPage, QStyle::SP_MediaSkipBackward, u"ids_firp", u"First page", &CDbFrame::OnFirstPage);
  button(kCmdDbPrevPage, QStyle::SP_MediaSeekBackward, u"ids_prevp", u"Previous page", &CDbFrame::OnPreviousPage);
  button(kCmdDbNextPage, QStyle::SP_MediaSeekForward, u"ids_nextp", u"Next page", &CDbFrame::OnNextPage);
  button(kCmdDbLastPage, QStyle::SP_MediaSkipForward, u"ids_lasp", u"Last page", &CDbFrame::OnLastPage);
  toolbar_->addSeparator();
  // Alt+G reaches the page box; the first letter of the text is its mnemonic.
  auto* go_label = new QLabel(QStringLiteral("&") + text(u"ids_goto", u"Go to") + QStringLiteral(" "), toolbar_);
  toolbar_->addWidget(go_label);
  page_box_ = new QLineEdit(toolbar_);
  // The upper bound of 1073741824 keeps typed numbers within the range of int, which
  // OnGoToPageEntered casts to. A zero passes the validator and is refused there.
  page_box_->setValidator(new QIntValidator(0, 1 << 30, page_box_));
  page_box_->setFixedWidth(ui::scale96(64, this));
  page_box_->setToolTip(text(u"ids_goto", u"Go to"));
  // Without the buddy the label's mnemonic would have no field to move the focus to.
  go_label->setBuddy(page_box_);
  connect(page_box_, &QLineEdit::returnPressed, this, &CDbFrame::OnGoToPageEntered);
  toolbar_->addWidget(page_box_);
  toolbar_->addSeparator();
  auto* find_label = new QLabel(text(u"ids_find", u"Find") + QStringLiteral(" "), toolbar_);
  toolbar_->addWidget(find_label);
  find_column_ = new QComboBox(toolbar_);
  find_column_->setFixedWidth(ui::scale96(128, this));
  find_column_->setToolTip(text(u"ids_find", u"Find"));
  toolbar_->addWidget(find_column_);
  find_text_ = new QComboBox(toolbar_);
  find_text_->setEditable(true);
  // The box must not add entries by itself. OnFind does so, skipping duplicates and limiting the
  // length of the list.
  find_text_->setInsertPolicy(QComboBox::NoInsert);
  // Enter would otherwise put a history entry that differs only in case in place of the typed text.
  if (QCompleter* c = find_text_->completer()) c->setCaseSensitivity(Qt::CaseSensitive);
  find_text_->setFixedWidth(ui::scale96(192, this));
  find_text_->setToolTip(text(u"ids_find", u"Find"));
  find_label->setBuddy(find_text_);
  toolbar_->addWidget(find_text_);
  connect(find_text_->lineEdit(), &QLineEdit::returnPressed, this, &CDbFrame::OnFind);
  connect(find_text_, &QComboBox::activated, this, [this](int) { OnFind(); });
  connect(find_column_, &QComboBox::activated, this, [this](int) { OnFind(); });
  // Divides the two bars while they share a row. FitToolbarRows hides it when they are stacked.
  row_separator_ = toolbar_->addSeparator();
  range_bar_->addWidget(new QLabel(text(u"ids_timer", u"Time") + QStringLiteral(": "), range_bar_));
  const int fmt = LoadDbDisplayOptions().dateFormat;
  for (QDateTimeEdit** p : {&from_, &to_}) {
    auto* e = new QDateTimeEdit(range_bar_);
    e->setCalendarPopup(true);
    // The stored option is clamped because it is used as an index into kPickerFormats.
    e->setDisplayFormat(QString::fromLatin1(kPickerFormats[std::clamp(fmt, 0, kDbMaxDateFormat)]));
    e->setToolTip(text(u"ids_timer", u"Time"));
    connect(e, &QDateTimeEdit::editingFinished, this, &CDbFrame::OnDateRangeChanged);
    // A day picked in the calendar ends no editing: it is a change of the range all the same (after
    // the picker has taken the day).
    for (auto signal : {&QCalendarWidget::clicked, &QCalendarWidget::activated})
      connect(e->calendarWidget(), signal, this,
              [this] { QTimer::singleShot(0, this, &CDbFrame::OnDateRangeChanged); });
    range_bar_->addWidget(e);
    *p = e;
  }
  // A range used earlier in this run comes back. Otherwise the range covers today from 00:00:00 to
  // 23:59:59.
  if (saved_range) {
    from_->setDateTime(saved_from);
    to_->setDateTime(saved_to);
  } else {
    const QDate today = QDate::currentDate();
    from_->setDateTime(QDateTime(today, QTime(0, 0, 0)));
    to_->setDateTime(QDateTime(today, QTime(23, 59, 59)));
  }
  range_bar_->addSeparator();
  button(kCmdDbOptions, QStyle::SP_FileDialogDetailedView, u"ids_options", u"Options", nullptr);
  range_bar_->actions().back()->disconnect(this);
  connect(range_bar_->actions().back(), &QAction::triggered, this, [] {
    // Options is handled by the main frame, as kCommands of this window has no entry for it. The
    // command is therefore posted there, and nothing happens without a main frame.
    if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), ui::WM_COMMAND, kCmdDbOptions, 0);
  });

  // F5 runs the query again and stays on the page.
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // The key works while the focus is in this window or one of its children, and leaves F5 alone
  // elsewhere in the program.
  refresh->setContext(Qt::WidgetWithChildrenShortcut);
  connect(refresh, &QShortcut::activated, this, &CDbFrame::OnRefreshCommand);

  connect(list_, &QWidget::customContextMenuRequested, this, &CDbFrame::OnRowContextMenu);
  connect(list_->horizontalHeader(), &QWidget::customContextMenuRequested, this, &CDbFrame::OnHeaderContextMenu);
  connect(list_, &QTableWidget::cellDoubleClicked, this, &CDbFrame::OnCellDoubleClicked);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CDbFrame::SortByColumn);
  // ApplyColumnWidths and RebuildColumns also resize sections. filling_ separates those from a
  // drag by the user, which is the only resize to be stored.
  connect(list_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int i, int, int w) {
    if (!filling_) ColumnResized(i, w);
  });
  connect(list_->horizontalHeader(), &QHeaderView::sectionMoved, this, [this](int, int, int) {
    // Posted instead of called, because ColumnMoved rebuilds the header and moves its sections,
    // which must not happen while the header is still reporting this move.
    if (!filling_) ui::PostMessage(hwnd(), kMsgDbColumnOrderChanged);
  });

  wait_timer_ = new QTimer(this);
  // Run starts this timer with each job. A job that ends within 400 ms therefore shows no dialog,
  // and the handler tests busy() again in case the work ended meanwhile.
  wait_timer_->setSingleShot(true);
  connect(wait_timer_, &QTimer::timeout, this, [this] {
    if (!busy()) return;
    if (!wait_) {
      // Made once, then hidden and shown again. The empty range 0 to 0 gives a bar without a
      // percentage and the null label leaves out the cancel button. Its own delay is switched off
      // below, since the timer has already waited.
      wait_ = new QProgressDialog(text(u"ids_wait", u"Please wait:"), QString(), 0, 0, this);
      wait_->setWindowTitle(text(u"ids_waitcaption", u"Wait"));
      wait_->setWindowModality(Qt::WindowModal);
      wait_->setMinimumDuration(0);
    }
    wait_->show();
  });

  // Find columns and the search history.
  FillFindColumnList(true);
  const std::u16string findid = store().GetProfileString(kDbSection, u"Findid", u"");
  // Finds the column that OnFind stored by field name, ignoring case. Each item's data is an index
  // into db()->columns, not a position in the box.
  for (int i = 0; i < find_column_->count(); ++i)
    if (db() && kbase::u16_iequals(db()->columns[find_column_->itemData(i).toInt()].fieldName, findid)) {
      find_column_->setCurrentIndex(i);
      break;
    }
  // Gives the state a search column before the first query. OnFind later compares with it to tell
  // whether the user changed anything.
  if (db() && !db()->columns.empty())
    state.searchField = find_column_->count() ? db()->columns[find_column_->currentData().toInt()].fieldName
                                              : db()->columns[0].fieldName;
  // Read from the highest number down, with each entry inserted at the top, so that Findstr0 ends
  // up first. With "a" in Findstr0 and "b" in Findstr1, "b" is inserted first and "a" goes above
  // it. Empty entries and repeats that differ only in case are skipped.
  for (int n = kHistorySize - 1; n >= 0; --n) {
    const QString h = qs(store().GetProfileString(kDbSection, kbase::format(u"Findstr%d", n), u""));
    if (h.isEmpty()) continue;
    if (find_text_->findText(h, Qt::MatchFixedString) < 0) find_text_->insertItem(0, h);
    if (find_text_->currentText().isEmpty() || n == kHistorySize - 1) find_text_->setEditText(h);
  }
  if (find_text_->count() && find_text_->currentText().isEmpty()) find_text_->setEditText(find_text_->itemText(0));
  find_text_->setEditText(find_text_->count() ? find_text_->itemText(find_text_->count() - 1) : QString());

  RebuildColumns();
  // Posted so that the constructor can finish before the query starts. A wParam of 0 asks for the
  // first page, any other value keeps the current page.
  ui::PostMessage(hwnd(), kMsgDbRefresh, 0);
}

// Called on closing and again on destruction, because a window can be destroyed without a close
// event. Running it twice only stores the same values again.
void CDbFrame::RememberState() {
  saved_range = true;
  saved_from = from_->dateTime();
  saved_to = to_->dateTime();
  SaveHistory();
}

void CDbFrame::closeEvent(QCloseEvent* e) {
  RememberState();
  ui::ChildFrame::closeEvent(e);
}

CDbFrame::~CDbFrame() {
  RememberState();
  // Another window may have become the current one already, so only this window's own pointer is
  // cleared.
  if (g_frame == this) g_frame = nullptr;
  // Work still queued ends without its callback: its waits end here, so kept messages show.
  for (; jobs_ > 0; --jobs_) EndWait();
  if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kChildFrameDestroyed);
}

// Writes the entries in the order of the box, which the constructor's reversed loop restores: the
// top entry goes to Findstr0 and comes back on top.
void CDbFrame::SaveHistory() {
  for (int n = 0; n < find_text_->count() && n < kHistorySize; ++n)
    store().WriteProfileString(kDbSection, kbase::format(u"Findstr%d", n), us(find_text_->itemText(n)));
}

// Gives the page size used by queries and paging: a fixed number if one is set, otherwise the
// whole rows that fit. A viewport of 610 pixels with rows of 30 gives 20. A result of 0 means that
// no row fits, and the page commands then do nothing.
int CDbFrame::RowsPerPage() const {
  if (fixed_rows_ > 0) return fixed_rows_;
  const int h = list_->verticalHeader()->defaultSectionSize();
  return h > 0 ? std::max(0, list_->viewport()->height() / h) : 0;
}

// Puts both bars in one row if they fit. Suppose the bars need 700 and 300 pixels and the
// separator 8: the sum is 1008 whether the separator is shown (already part of the size hint) or
// hidden (added here). At a width of 1004 a sum without it would say "fits", show the separator,
// and then no longer fit.
void CDbFrame::FitToolbarRows() {
  // The separator between the rows counts whether shown or not, so that the choice does not flip.
  const QWidget* separator = toolbar_->widgetForAction(row_separator_);
  const int hidden = row_separator_->isVisible() || !separator ? 0 : separator->sizeHint().width();
  const bool one_row = toolbar_->sizeHint().width() + hidden + range_bar_->sizeHint().width() <= width();
  row_separator_->setVisible(one_row);
  bar_rows_->setDirection(one_row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void CDbFrame::resizeEvent(QResizeEvent* e) {
  FitToolbarRows();
  ui::ChildFrame::resizeEvent(e);
  // The columns are stored as shares of the list's width, so their pixel widths have to be worked
  // out again after each resize.
  ApplyColumnWidths();
  // The page size follows the height: the shown page is read again.
  if (haveResult && matchingCount > 0 && !busy()) QTimer::singleShot(0, this, [this] { GoToPage(pageIndex); });
}

// ---- columns ------------------------------------------------------------------------------------

int CDbFrame::ModelIndexOfList(int listColumn) const {
  // A list column's number is its place in the display order of the visible columns, which usually
  // differs from its index in db()->columns. Without a database the answer is -1, and callers
  // treat negative values as no column.
  return db() ? ListColumnToModelIndex(db()->columns, listColumn) : -1;
}

// Builds the header from the visible columns and refills the page from the rows already loaded,
// without a query. It must run after a change of visibility or order, because ModelIndexOfList and
// FillPage rely on the numbering made here.
void CDbFrame::RebuildColumns() {
  if (!db()) return;
  auto& cols = db()->columns;
  std::vector<int> shown;
  for (int i = 0; i < static_cast<int>(cols.size()); ++i)
    if (cols[i].visible) shown.push_back(i);
  // Closes the gaps that hidden columns leave in the numbering: visible columns with the orders 0,
  // 3 and 5 get 0, 1 and 2. The stable sort keeps columns with equal orders in model order.
  std::stable_sort(shown.begin(), shown.end(), [&](int a, int b) { return cols[a].order < cols[b].order; });
  for (int n = 0; n < static_cast<int>(shown.size()); ++n) cols[shown[n]].order = n;
  // Clearing the list and moving its sections makes the header send the signals of a user's drag.
  // The flag keeps them from being stored as changes.
  filling_ = true;
  list_->clear();
  list_->setRowCount(0);
  list_->setColumnCount(static_cast<int>(shown.size()));
  // The header's own moves are undone: the model's order is the truth.
  for (int v = 0; v < list_->horizontalHeader()->count(); ++v)
    list_->horizontalHeader()->moveSection(list_->horizontalHeader()->visualIndex(v), v);
  QStringList heads;
  for (int m : shown) heads << qs(cols[m].caption);
  list_->setHorizontalHeaderLabels(heads);
  filling_ = false;
  ApplyColumnWidths();
  bool sorted = false;
  for (int m : shown)
    if (!state.sort.field.empty() && cols[m].fieldName == state.sort.field) {
      list_->horizontalHeader()->setSortIndicatorShown(true);
      list_->horizontalHeader()->setSortIndicator(cols[m].order,
                                                  state.sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
      sorted = true;
    }
  // The sort column is no longer shown or none was set, so the sort is dropped. RefreshColumns
  // compares the sort before and after to notice this.
  if (!sorted) {
    state.sort = {};
    list_->horizontalHeader()->setSortIndicatorShown(false);
  }
  FillPage();
}

// Turns the stored widths, given in millionths of the usable width, into pixels. The scroll bar's
// width is subtracted whether or not it is shown, so columns do not shift when it appears. A list
// that has no size yet is left alone.
void CDbFrame::ApplyColumnWidths() {
  if (!db()) return;
  const int usable = list_->viewport()->width() > 0
                         ? list_->width() - ui::scale96(8, this) - list_->verticalScrollBar()->sizeHint().width()
                         : 0;
  if (usable <= 0) return;
  filling_ = true;
  for (int i = 0; i < list_->columnCount(); ++i) {
    int m = ModelIndexOfList(i);
    if (m < 0) continue;
    // With 1000 usable pixels a width of 150000 gives 150 pixels. The product is formed in long
    // long, since 3000 pixels times a full 1000000 exceeds an int.
    list_->setColumnWidth(i, static_cast<int>(static_cast<long long>(usable) * db()->columns[m].width / 1000000));
  }
  filling_ = false;
}

// Lists the visible columns that can be searched, leaving out the image column and, without
// withDates, the date columns. The model index is kept as item data. The previous choice is
// selected again by that index if its column is still listed.
void CDbFrame::FillFindColumnList(bool withDates) {
  const QVariant chosen = find_column_->currentData();
  find_column_->clear();
  if (!db()) return;
  for (int i = 0; i < static_cast<int>(db()->columns.size()); ++i) {
    const DbColumn& c = db()->columns[i];
    const bool value = IsDbValueType(c.type) || (withDates && (c.type == kDbTypeTimestamp || c.type == kDbTypeDate));
    if (c.visible && c.fieldName != u"CIMAGE" && value) find_column_->addItem(qs(c.caption), i);
  }
  if (chosen.isValid()) {
    int i = find_column_->findData(chosen);
    if (i >= 0) find_column_->setCurrentIndex(i);
  }
}

void CDbFrame::ColumnResized(int listColumn, int width) {
  if (!db()) return;
  int m = ModelIndexOfList(listColumn);
  const int usable = list_->width() - ui::scale96(8, this) - list_->verticalScrollBar()->sizeHint().width();
  if (m < 0 || usable <= 0) return;
  // The reverse of ApplyColumnWidths: 150 of 1000 usable pixels are stored as 150000. Both must
  // use the same usable width, or a column would change its size each time the window opens.
  const int ratio = static_cast<int>(static_cast<long long>(width) * 1000000 / usable);
  // The job gets a copy, because it runs later and the live column list may have changed by then.
  const DbColumn c = db()->columns[m];
  Run(
      [c, ratio] {
        try {
          SaveDbColumnWidth(*db(), c, ratio);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      {});
}

ui::LRESULT CDbFrame::OnColumnOrderMessage(ui::Message&) {
  ColumnMoved();
  return 0;
}

// Turns a drag in the header into new display orders. If the third column is dragged to the front,
// the positions 0, 1 and 2 show the sections 2, 0 and 1, so all three columns get their new
// position as order. RebuildColumns then renumbers the sections to match.
void CDbFrame::ColumnMoved() {
  if (!db()) return;
  auto* h = list_->horizontalHeader();
  std::vector<std::pair<int, int>> moves;  // model index, new order
  for (int pos = 0; pos < h->count(); ++pos) {
    const int logical = h->logicalIndex(pos);
    if (logical != pos && logical >= 0) {
      int m = ModelIndexOfList(logical);
      if (m >= 0) moves.emplace_back(m, pos);
    }
  }
  if (moves.empty()) return;
  // Applied only after every column has been looked up, because ModelIndexOfList depends on the
  // orders changed here and would give wrong columns halfway through.
  for (auto [m, order] : moves) db()->columns[m].order = order;
  RebuildColumns();
  GoToPage(pageIndex);
  Run(
      [] {
        try {
          SaveDbColumnOrder(*db());
        } catch (const DbException&) {
          // the order stays for this session; the next one starts from the stored rows
        }
      },
      {});
}

// The first click on a column sorts it ascending and a further click on the same column reverses
// the direction. Image and file columns cannot be sorted. The new order is read from the database,
// starting at the first page.
void CDbFrame::SortByColumn(int listColumn) {
  if (!db()) return;
  int m = ModelIndexOfList(listColumn);
  if (m < 0) return;
  const DbColumn& c = db()->columns[m];
  if (c.fieldName == u"CIMAGE" || c.type == kDbTypeFile) return;
  DbSort s{c.fieldName, state.sort.field == c.fieldName && !state.sort.descending};
  if (s == state.sort) return;
  state.sort = s;
  auto* h = list_->horizontalHeader();
  h->setSortIndicatorShown(true);
  h->setSortIndicator(listColumn, s.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  ui::PostMessage(hwnd(), kMsgDbRefresh, 0);
}

// Hides the column that the header menu was opened on. At least three columns must be shown, so
// that two remain. The live column changes at once, while a copy goes to the worker to be stored.
void CDbFrame::OnHideColumn() {
  if (!db()) return;
  int m = ModelIndexOfList(contextColumn);
  if (m < 0 || !db()->columns[m].visible || list_->columnCount() < 3) return;
  db()->columns[m].visible = false;
  const DbColumn c = db()->columns[m];
  Run(
      [c] {
        try {
          SaveDbColumnVisible(*db(), c);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      {});
  RefreshColumns();
}

// Hiding the sorted column makes RebuildColumns drop the sort. The records then come in another
// order and a refresh is posted, while otherwise the page is simply read again. Both ways ask for
// the same page number.
void CDbFrame::RefreshColumns() {
  const DbSort before = state.sort;
  RebuildColumns();
  if (!(before == state.sort)) ui::PostMessage(hwnd(), kMsgDbRefresh, 1);
  else GoToPage(pageIndex);
}

void CDbFrame::OnSelectColumns() {
  if (!db()) return;
  // The dialog works on the live columns and reports the indexes it changed. Those columns are
  // copied below, since the job must not depend on the list staying as it is.
  CDbShowDlg d(db()->columns, this);
  if (d.DoModal() != ui::IDOK || d.changed.empty()) return;
  std::vector<DbColumn> changed;
  for (int m : d.changed) changed.push_back(db()->columns[m]);
  Run(
      [changed] {
        try {
          for (const DbColumn& c : changed) SaveDbColumnVisible(*db(), c);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      {});
  RefreshColumns();
}

void CDbFrame::OnAddColumn() {
  if (!db()) return;
  DbColumn c;
  c.visible = true;
  CDbColumnDlg d(db()->columns, -1, true, c, this);
  if (d.DoModal() != ui::IDOK) return;
  // Shared by both functions: the job sets it on success and the callback reads it afterwards. The
  // database is reopened only when the column was added, so the window is rebuilt with the new
  // column.
  auto ok = std::make_shared<bool>(false);
  Run(
      [c, ok] {
        try {
          AddDbColumn(*db(), c);
          *ok = true;
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [ok] {
        if (*ok) ReopenDatabase();
      });
}

// The dialog edits a copy, so cancelling leaves the live column untouched. The differences fall
// into texts, index and decimal places, and only the parts that changed are written. For the fixed
// columns 0 to 2 only the caption can change.
void CDbFrame::OnModifyColumn() {
  if (!db()) return;
  const int m = ModelIndexOfList(contextColumn);
  if (m < 0) return;
  DbColumn copy = db()->columns[m];
  CDbColumnDlg d(db()->columns, m, false, copy, this);
  if (d.DoModal() != ui::IDOK) return;
  DbColumn& live = db()->columns[m];
  const bool texts = copy.valueList != live.valueList || copy.choiceOnly != live.choiceOnly ||
                     copy.caption != live.caption || copy.defaultText != live.defaultText;
  const bool index = m > 2 && copy.indexed != live.indexed && copy.type != kDbTypeFile;
  // New decimal places change the table: the statement runs, then the window opens anew.
  const bool scale = m > 2 && live.type == kDbTypeDecimal && copy.scale != live.scale;
  if (m <= 2 && copy.caption == live.caption) return;
  if (!texts && !index && !scale) return;
  live.caption = copy.caption;
  if (m > 2) live.valueList = copy.valueList, live.choiceOnly = copy.choiceOnly, live.defaultText = copy.defaultText;
  if (index) live.indexed = copy.indexed;
  DbColumn c = live;
  // The new number of decimal places goes only into the job's copy. The live column keeps the old
  // one, which still describes the loaded values, until the database is reopened.
  c.scale = copy.scale;
  const bool fixed = m <= 2;
  Run(
      [c, texts, index, fixed, scale] {
        try {
          if (texts) SaveDbColumnTexts(*db(), c, fixed);
          if (index) SetDbColumnIndexed(*db(), c, c.indexed);
          if (scale) SetDbDecimalScale(*db(), c);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [scale] {
        if (scale) ReopenDatabase();
      });
  // The reopened window will show everything new. Without a change of decimal places the header is
  // updated in place below.
  if (scale) return;
  if (auto* h = list_->horizontalHeaderItem(contextColumn)) h->setText(qs(c.caption));
  if (IsDbValueType(c.type)) FillFindColumnList(false);
}

void CDbFrame::OnDeleteColumn() {
  if (!db()) return;
  int m = ModelIndexOfList(contextColumn);
  // Refuses the fixed columns and also -1, which stands for no column or no database.
  if (m <= 2) return;
  if (ui::MessageBox(text(u"ids_dbdelc", u"Delete this column and all its values?"),
                     ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2, this) != ui::IDYES)
    return;
  Run(
      [m] {
        try {
          DeleteDbColumn(*db(), m);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [] { ReopenDatabase(); });
}

// ---- queries ------------------------------------------------------------------------------------

void CDbFrame::Run(std::function<void()> work, std::function<void()> done) {
  // Carries the window's database work. The first function runs on the worker and must catch
  // DbException itself, while the second is called after it and may use the widgets. Each
  // BeginWait needs its EndWait: the callback supplies it, or the destructor does for jobs that
  // never call back.
  ++jobs_;
  BeginWait();
  wait_timer_->start(kWaitDialogDelayMs);
  DbWorker::instance().Run(this, std::move(work), [this, done = std::move(done)] {
    // Only the last outstanding job stops the timer and hides the dialog. With two jobs queued the
    // first to end leaves the count at 1 and the dialog stays.
    if (--jobs_ == 0) {
      wait_timer_->stop();
      if (wait_) wait_->hide();
    }
    EndWait();
    // Called last, when this job no longer counts as waiting, because it may start another job or
    // reopen the database.
    if (done) done();
  });
}

ui::LRESULT CDbFrame::OnRefreshMessage(ui::Message& m) {
  Refresh(m.wParam != 0);
  return 0;
}

void CDbFrame::OnRefreshCommand() { ui::PostMessage(hwnd(), kMsgDbRefresh, 1); }

void CDbFrame::Refresh(bool keepPage) { Query(keepPage ? pageIndex : 0, true); }

void CDbFrame::GoToPage(int n) { Query(n, true); }

// Collects all it needs from the widgets and the state before it queues the job, so that the
// worker does not read them. The range is kept in state, where OnDateRangeChanged compares it with
// the pickers.
void CDbFrame::Query(int page, bool) {
  if (!db()) return;
  state.rangeFrom = DbTimestampText(to_systemtime(from_->dateTime()));
  state.rangeTo = DbRangeEnd(to_systemtime(to_->dateTime()));
  auto where = BuildWhereClause(state, db()->columns, db()->serverKind, LoadDbDisplayOptions().dateFormat);
  if (!where) return;  // the user has been told; the list keeps what it shows
  const DbSort sort = state.sort;
  const int rows = RowsPerPage();
  // Result and error are shared between the job and its callback. After an error the callback
  // shows it and returns, so the list keeps the previous page and its counts.
  auto result = std::make_shared<std::optional<DbPageResult>>();
  auto error = std::make_shared<std::optional<DbException>>();
  DbReopen again = reopen;
  Run(
      [=, w = *where] {
        try {
          *result = QueryDbPageRecovering(*db(), again, w, sort, page, rows);
        } catch (const DbException& e) {
          *error = e;
        }
      },
      [this, result, error] {
        if (*error) {
          ShowDbException(**error);
          return;
        }
        // The counts, the page number and the rows are replaced together, because the panes and
        // page commands combine them. The page number is taken from the result and not from the
        // request.
        totalCount = (*result)->totalCount;
        matchingCount = (*result)->matchingCount;
        pageIndex = (*result)->pageIndex;
        rows_ = std::move((*result)->rows);
        haveResult = true;
        FillPage();
      });
}

// Draws the page from rows_ alone, so it can run again after a column change without a query. The
// page box counts from 1 while pageIndex counts from 0.
void CDbFrame::FillPage() {
  if (!db()) return;
  page_box_->setText(QString::number(pageIndex + 1));
  filling_ = true;
  list_->setUpdatesEnabled(false);
  list_->clearContents();
  list_->setRowCount(static_cast<int>(rows_.size()));
  const DbDisplayOptions o = LoadDbDisplayOptions();
  const auto& cols = db()->columns;
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const DbRecordRow& row = rows_[r];
    // The second bound covers a record with fewer values than the model has columns. Its remaining
    // cells stay empty.
    for (int m = 0; m < static_cast<int>(cols.size()) && m < static_cast<int>(row.values.size()); ++m) {
      const DbColumn& c = cols[m];
      if (!c.visible) continue;
      std::u16string t;
      // Some columns do not show their stored value: column 0 shows the record's cid, column 2 the
      // number of image keys (three keys show as 3), and a file column only the name part of its
      // cell. The others are formatted by type and options.
      if (m == 0) t = kbase::u16(std::to_string(row.cid));
      else if (m == 2) t = kbase::u16(std::to_string(DbImageKeys(row.values[2].value_or(u"")).size()));
      else if (c.type == kDbTypeFile)
        t = row.values[m] ? (SplitFileCell(*row.values[m]) ? SplitFileCell(*row.values[m])->second : u"") : u"";
      else t = DbCellText(row.values[m], c.type, o);
      auto* item = new QTableWidgetItem(qs(t));
      item->setData(kDataCid, static_cast<qlonglong>(row.cid));
      // The column's order is its list column, which holds only after RebuildColumns has numbered
      // the visible columns.
      list_->setItem(r, c.order, item);
    }
  }
  list_->setUpdatesEnabled(true);
  filling_ = false;
}

// ---- paging and finding -------------------------------------------------------------------------

void CDbFrame::OnFirstPage() {
  if (haveResult && pageIndex != 0) GoToPage(0);
}
void CDbFrame::OnPreviousPage() {
  if (haveResult && RowsPerPage() && pageIndex > 0) GoToPage(pageIndex - 1);
}
void CDbFrame::OnNextPage() {
  // Pages count from 0, so with 3 pages the last index is 2 and the step from there is refused,
  // since 2 + 1 is not below 3. Without a page size there is nothing to step through.
  if (haveResult && RowsPerPage() && pageIndex + 1 < DbPageCount(matchingCount, RowsPerPage())) GoToPage(pageIndex + 1);
}
void CDbFrame::OnLastPage() {
  const int pages = DbPageCount(matchingCount, RowsPerPage());
  if (haveResult && RowsPerPage() && pageIndex + 1 < pages) GoToPage(pages - 1);
}

// The user types page numbers from 1, so 3 becomes index 2. Empty text, non-numbers, 0, the
// current page and numbers beyond the last page are ignored without a message.
void CDbFrame::OnGoToPageEntered() {
  const QString t = page_box_->text().trimmed();
  bool ok = false;
  const uint n = t.toUInt(&ok);
  if (t.isEmpty() || !ok || n < 1 || static_cast<int>(n) == pageIndex + 1) return;
  if (static_cast<int>(n) > DbPageCount(matchingCount, RowsPerPage())) return;
  GoToPage(static_cast<int>(n) - 1);
}

// Starts a search from the chosen column and the typed text. It runs on Enter, when a history
// entry is picked and when another column is chosen, so it has to recognise calls that change
// nothing.
void CDbFrame::OnFind() {
  if (!db() || find_column_->currentIndex() < 0) return;
  const int m = find_column_->currentData().toInt();
  if (m < 0 || m >= static_cast<int>(db()->columns.size())) return;
  const DbColumn& c = db()->columns[m];
  const QString typed = find_text_->currentText().trimmed();
  // A new text goes to the top and the oldest entries fall off beyond ten. Texts that differ only
  // in case count as the same, so "Cell" is not added next to "cell".
  if (!typed.isEmpty() && find_text_->findText(typed, Qt::MatchFixedString) < 0) {
    find_text_->insertItem(0, typed);
    while (find_text_->count() > kHistorySize) find_text_->removeItem(find_text_->count() - 1);
    find_text_->setCurrentIndex(0);
  }
  bool escape = false;
  std::u16string prepared = us(typed);
  // Only text columns have their input prepared according to the search option. For other types
  // the trimmed text is used as typed and escape stays false.
  if (c.type == kDbTypeText)
    prepared = PrepareFindText(prepared, store().GetProfileInt(kDbSection, u"Search", kDbSearchNormal), escape);
  if (c.fieldName == state.searchField && prepared == state.searchText && escape == state.likeEscape) return;
  state.searchField = c.fieldName;
  store().WriteProfileString(kDbSection, u"Findid", c.fieldName);
  // If there was no search text and there is none now, choosing another column is only remembered
  // and no query is made. Clearing an earlier text does query, because the old text was not empty.
  if (!state.searchText.empty() || !prepared.empty()) {
    state.searchText = prepared;
    state.likeEscape = escape;
    ui::PostMessage(hwnd(), kMsgDbRefresh, 0);
  }
}

void CDbFrame::OnDateRangeChanged() {
  if (from_->hasFocus() || to_->hasFocus()) list_->setFocus();
  const std::u16string a = DbTimestampText(to_systemtime(from_->dateTime()));
  const std::u16string b = DbRangeEnd(to_systemtime(to_->dateTime()));
  // Compares with the range of the last query, so leaving a picker without a change reads nothing.
  // A changed range starts again at the first page.
  if (a != state.rangeFrom || b != state.rangeTo) ui::PostMessage(hwnd(), kMsgDbRefresh, 0);
}

// Shows one number when all records match and otherwise matches and total, for example "Total: 40"
// and "Total: 12/40". It is empty before the first result and when a count is negative.
QString CDbFrame::TotalPaneText() const {
  if (!haveResult || matchingCount < 0 || totalCount < 0) return {};
  const std::u16string total = DbText(u"ids_total", u"Total");
  if (matchingCount == totalCount) return qs(kbase::format(u"%s: %d", total, matchingCount));
  return qs(kbase::format(u"%s: %d/%d", total, matchingCount, totalCount));
}

QString CDbFrame::PagePaneText() const {
  const int r = RowsPerPage();
  if (!haveResult || r == 0) return {};
  // An empty result still shows one (empty) page.
  const int pages = std::max(1, DbPageCount(matchingCount, r));
  return qs(kbase::format(u"%s: %d/%d", DbText(u"ids_page", u"Page"), pageIndex + 1, pages));
}

// ---- cells --------------------------------------------------------------------------------------

bool CDbFrame::CellEditable(int row, int listColumn) const {
  // Decides whether a click opens an editor. The fixed columns are refused, and so are file
  // columns, which are changed through their menu. The delegate itself does not refuse file
  // columns, so this test has to.
  if (!db() || row < 0 || row >= static_cast<int>(rows_.size())) return false;
  const int m = ModelIndexOfList(listColumn);
  return m > 2 && db()->columns[m].type != kDbTypeFile;
}

void CDbFrame::WriteCell(int row, int listColumn, const DbCellEntry& entry) {
  if (!db() || row < 0 || row >= static_cast<int>(rows_.size())) return;
  const int m = ModelIndexOfList(listColumn);
  if (m <= 2) return;
  // The record is identified by its cid from here on, because a refresh may put another record
  // into this row before the job has run.
  const long long cid = rows_[row].cid;
  const int type = db()->columns[m].type;
  const DbDisplayOptions o = LoadDbDisplayOptions();
  // These carry the job's outcome to the callback: the text to show, an entry error, whether the
  // database failed and whether the record is gone.
  auto shown = std::make_shared<std::u16string>();
  auto err = std::make_shared<DbEntryError>(DbEntryError::none);
  auto failed = std::make_shared<bool>(false);
  auto gone = std::make_shared<bool>(false);
  Run(
      [=] {
        try {
          *err = WriteCellValue(*db(), m, cid, entry, o, *shown);
        } catch (const DbException& e) {
          *failed = true;
          *gone = e.sqlstate == kDbStateRecordGone;
          ShowDbException(e);
        }
      },
      [this, row, listColumn, cid, type, shown, err, failed, gone] {
        // The list no longer shows a deleted record.
        if (*gone) ui::PostMessage(hwnd(), kMsgDbRefresh, 1);
        if (*failed) return;
        // Input errors are posted, so their message appears after this callback has returned. The
        // column type travels in wParam, and lParam is 1 for a number out of range. The cast
        // through intptr_t lets a negative type code survive the way to OnInputError.
        if (*err == DbEntryError::notNumber || *err == DbEntryError::outOfRange) {
          ui::PostMessage(hwnd(), kMsgDbInputError, static_cast<ui::WPARAM>(static_cast<std::intptr_t>(type)),
                          *err == DbEntryError::outOfRange ? 1 : 0);
          return;
        }
        if (*err != DbEntryError::none) return;
        // The text is set only if the row still holds the record that was written. After a paging
        // or a new sort the loaded rows already come from the database.
        if (row < list_->rowCount() && rows_[row].cid == cid) {
          if (auto* item = list_->item(row, listColumn)) item->setText(qs(*shown));
          else list_->setItem(row, listColumn, new QTableWidgetItem(qs(*shown)));
        }
      });
}

ui::LRESULT CDbFrame::OnInputError(ui::Message& m) {
  const int type = static_cast<int>(static_cast<std::intptr_t>(m.wParam));
  ShowDbEntryError(m.lParam ? DbEntryError::outOfRange : DbEntryError::notNumber, type);
  return 0;
}

// ---- records ------------------------------------------------------------------------------------

void CDbFrame::OnCellDoubleClicked(int row, int column) {
  // A file cell opens its file and any other cell that cannot be edited opens the record's images.
  // Nothing is done for an editable cell, because the first press has already opened its editor.
  const int m = ModelIndexOfList(column);
  if (m < 0) return;
  if (db()->columns[m].type == kDbTypeFile) {
    contextRow = row, contextColumn = column;
    OnOpenFileCell();
    return;
  }
  if (!CellEditable(row, column)) OpenImagesOfRecord(row);
}

// Opens all images of a record, whose keys are stored in model column 2. The worker fetches the
// blocks one by one, and an image that fails is reported without stopping the others. The callback
// then decodes them and opens the windows.
void CDbFrame::OpenImagesOfRecord(int row) {
  if (!db() || row < 0 || row >= static_cast<int>(rows_.size())) return;
  auto keys = DbImageKeys(rows_[row].values.size() > 2 ? rows_[row].values[2].value_or(u"") : u"");
  if (keys.empty()) return;
  // The list owns the fetched blocks until the callback has freed each of them.
  auto files = std::make_shared<std::vector<DbImageFile>>();
  Run(
      [files, keys] {
        for (auto& k : keys) {
          DbImageFile f;
          f.key = k;
          try {
            if (db()->FetchBlob(f) && f.data) files->push_back(f);
          } catch (const DbException& e) {
            ShowDbException(e);
          }
        }
      },
      [this, files] {
        for (DbImageFile& f : *files) {
          ImageSaveInfo info{};
          info.lib.layer_blob_length = 1;
          void* block = Fennick_OpenMemory(f.data, f.size, &info.lib);
          if (!block) {
            QString t = text(u"ids_erropenfile", u"The file cannot be opened.");
            if (!f.fileName.empty()) t += QStringLiteral("\r\n") + qs(f.fileName);
            ui::MessageBox(t, ui::MB_OK | ui::MB_ICONWARNING, this);
          } else {
            // The pixels are copied into a block of the program's own, because the decoder's block
            // has to go back through Fennick_Free.
            const std::size_t bytes = fennick::dib_block_size(*static_cast<const BITMAPINFOHEADER*>(block));
            kimage::Dib dib = kimage::Dib::allocate(bytes);
            if (!dib.empty()) std::memcpy(dib.data(), block, bytes);
            Fennick_Free(block);
            // The measurement layers stored with the picture come along.
            std::vector<std::uint8_t> layers;
            if (info.lib.layer_blob && info.lib.layer_blob_length > 0) {
              const auto* p = static_cast<const std::uint8_t*>(info.lib.layer_blob);
              layers.assign(p, p + info.lib.layer_blob_length);
            }
            // The layers have been copied above, so the library's block is freed here. Pointer and
            // length are then cleared, as info is passed on and must not point to freed memory.
            if (info.lib.layer_blob) Fennick_Free(info.lib.layer_blob);
            info.lib.layer_blob = nullptr;
            info.lib.layer_blob_length = 0;
            if (!dib.empty()) OpenStoredImage(std::move(dib), info, layers, f.key, f.fileName);
          }
          // Reached for pictures that could be decoded and for those that could not, so each
          // fetched block is freed exactly once.
          std::free(f.data);
        }
      });
}

void CDbFrame::OnOpenImageCommand() { OpenImagesOfRecord(contextRow); }

// Asks with a text for one record or with the number of records, then leaves the work to
// DeleteRecordsNow, which asks nothing.
void CDbFrame::OnDeleteRecords() {
  std::vector<int> rows;
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  const QString ask = rows.size() == 1
                          ? text(u"ids_deleteitem", u"Delete the selected record?")
                          : qs(kbase::format(DbText(u"ids_deleteitems", u"Delete the %d selected records?"),
                                             static_cast<int>(rows.size())));
  if (ui::MessageBox(ask, ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES) return;
  DeleteRecordsNow(rows);
}

// Copies the whole records, since rows_ may be replaced before the job runs, and skips row numbers
// outside the page. The page is read again even after an error, because some of the records may be
// gone.
void CDbFrame::DeleteRecordsNow(const std::vector<int>& rows) {
  std::vector<DbRecordRow> records;
  for (int r : rows)
    if (r >= 0 && r < static_cast<int>(rows_.size())) records.push_back(rows_[r]);
  Run(
      [records] {
        try {
          DeleteDbRecords(*db(), records);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [this] { ui::PostMessage(hwnd(), kMsgDbRefresh, 1); });
}

void CDbFrame::OnSelectAll() { list_->selectAll(); }
void CDbFrame::OnSelectNone() { list_->clearSelection(); }

// Returns the stored value and not the text shown in the list. An empty value, a row outside the
// page and a column of -1 all give an empty string, so callers need no range checks of their own.
std::u16string CDbFrame::CellText(int row, int m) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || m < 0 || m >= static_cast<int>(rows_[row].values.size()))
    return {};
  return rows_[row].values[m].value_or(std::u16string());
}

// A file cell holds a key and a name, and this is the key. An empty result means that there is no
// file, which the menu and the file commands use as their test.
std::u16string CDbFrame::FileCellKey(int row, int m) const {
  auto f = SplitFileCell(CellText(row, m));
  return f ? f->first : std::u16string();
}

void CDbFrame::OnDeleteFile() {
  const int m = ModelIndexOfList(contextColumn);
  const std::u16string key = FileCellKey(contextRow, m);
  // The key has to be tested first: it is empty for an invalid row or column, so db()->columns is
  // only indexed with a valid number.
  if (key.empty() || db()->columns[m].type != kDbTypeFile) return;
  if (ui::MessageBox(text(u"ids_pddeletesure", u"Delete the file?"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) !=
      ui::IDYES)
    return;
  const long long cid = rows_[contextRow].cid;
  const std::u16string cell = CellText(contextRow, m);
  Run(
      [m, cid, cell] {
        try {
          DeleteDbFileCell(*db(), m, cid, cell);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [this] { ui::PostMessage(hwnd(), kMsgDbRefresh, 1); });
}

// Unlike the other file commands this one also works on an empty cell, so it checks the row and
// column itself instead of relying on a key.
void CDbFrame::OnReplaceFile() {
  const int m = ModelIndexOfList(contextColumn);
  if (m <= 2 || db()->columns[m].type != kDbTypeFile || contextRow < 0 || contextRow >= static_cast<int>(rows_.size()))
    return;
  ui::FileDialogRequest r;
  r.open = true;
  r.owner = this;
  const ui::FileDialogResult res = ui::RunFileDialog(r);
  if (!res.ok || res.paths.isEmpty()) return;
  auto value = std::make_shared<DbFieldValue>();
  // The file is read before the job is queued, and if that fails the record stays as it is. The
  // shared pointer spares copies of the content when the job is passed on.
  if (!ReadFileToBlob(value->file, std::filesystem::path(us(res.paths.front())))) return;
  value->value = us(res.paths.front());
  const std::u16string old = CellText(contextRow, m);
  const long long cid = rows_[contextRow].cid;
  Run(
      [m, cid, old, value] {
        try {
          ReplaceDbFileCell(*db(), m, cid, old, *value);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [this] { ui::PostMessage(hwnd(), kMsgDbRefresh, 1); });
}

namespace {

// Fetches the stored file of a cell on the worker and hands it to done (the block freed after).
void with_cell_file(CDbFrame* f, std::u16string key, std::function<void(DbImageFile&)> done,
                    const std::function<void(std::function<void()>, std::function<void()>)>& run) {
  // Lives until both functions are finished, so the block fetched by the job is still there for
  // the callback. The caller's run function only forwards the two to Run.
  auto file = std::make_shared<DbImageFile>();
  file->key = std::move(key);
  run(
      [file] {
        try {
          db()->FetchBlob(*file);
        } catch (const DbException& e) {
          ShowDbException(e);
        }
      },
      [file, done] {
        // Not called when nothing was fetched. The block is freed right after done returns, so
        // done has to write or copy the data before that and must not keep the pointer.
        if (file->data) done(*file);
        std::free(file->data);
        file->data = nullptr;
      });
  (void)f;
}

// The last component of a stored name, never a folder of its own.
QString safe_name(const QString& stored) {
  // Backslashes are turned into slashes first, so a stored "C:\docs\a.txt" gives "a.txt" on every
  // platform. A name that ends in a slash has no last component and becomes "file", as do "." and
  // "..".
  QString n = QFileInfo(QString(stored).replace(u'\\', u'/')).fileName();
  if (n.isEmpty() || n == QStringLiteral(".") || n == QStringLiteral("..")) n = QStringLiteral("file");
  return n;
}

}  // namespace

void CDbFrame::OnSaveFileAs() {
  const int m = ModelIndexOfList(contextColumn);
  const std::u16string key = FileCellKey(contextRow, m);
  if (key.empty()) return;
  // The name is taken from the cell now, because the list may have been filled anew when the
  // callback runs.
  const QString name = list_->item(contextRow, contextColumn) ? list_->item(contextRow, contextColumn)->text()
                                                              : QString();
  with_cell_file(
      this, key,
      [this, name](DbImageFile& f) {
        ui::FileDialogRequest r;
        r.open = false;
        r.overwrite_prompt = true;
        r.file_name = safe_name(name);
        // The suggested extension is that of the stored name, for example "txt" for "a.txt".
        r.default_ext = QFileInfo(name).suffix();
        r.owner = this;
        const ui::FileDialogResult res = ui::RunFileDialog(r);
        if (!res.ok || res.paths.isEmpty()) return;
        // Replaced whole: a full disk or a size limit leaves the file that was there.
        const kbase::FileResult written = kbase::replace_file_atomically(kbase::path_from_u16(us(res.paths.front())),
                                                                         f.data, static_cast<std::size_t>(f.size));
        if (!written) ui::ReportWriteFailure(written.message, this);
      },
      [this](std::function<void()> w, std::function<void()> d) { Run(std::move(w), std::move(d)); });
}

void CDbFrame::OnOpenFileCell() {
  const int m = ModelIndexOfList(contextColumn);
  const std::u16string key = FileCellKey(contextRow, m);
  if (key.empty()) return;
  const QString name = list_->item(contextRow, contextColumn) ? list_->item(contextRow, contextColumn)->text()
                                                              : QString();
  with_cell_file(
      this, key,
      [this, name](DbImageFile& f) {
        // A file from a shared database could be a program: it is only ever handed to the user's
        // viewer for its type after the user agreed, from a private folder.
        std::u16string dir;
        // The temporary path is used as a folder and not as the file itself, so the copy can keep
        // its own name and extension, by which the system finds the program for it.
        if (!MakeTempFilePath(dir)) return;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(dir), ec);
        // Replaces the folder's rights instead of adding to them, so that only its owner can get
        // in, whatever the defaults are. This comes before the file is written.
        std::filesystem::permissions(std::filesystem::path(dir), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        const QString path = qs(dir) + QStringLiteral("/") + safe_name(name);
        // Only a whole copy is handed to the viewer.
        const kbase::FileResult r = kbase::replace_file_atomically(kbase::path_from_u16(us(path)), f.data,
                                                                   static_cast<std::size_t>(f.size), 0600, false);
        if (!r) {
          ui::ReportWriteFailure(r.message, this);
          return;
        }
        if (ui::MessageBox(text(u"ids_dbopenfile", u"Open this stored file with the program registered for it?") +
                               QStringLiteral("\n") + safe_name(name),
                           ui::MB_YESNO | ui::MB_ICONQUESTION, this) == ui::IDYES)
          kbase::shell_open(std::filesystem::path(us(path)));
      },
      [this](std::function<void()> w, std::function<void()> d) { Run(std::move(w), std::move(d)); });
}

// ---- menus --------------------------------------------------------------------------------------

void CDbFrame::OnRowContextMenu(const QPoint& p) {
  const QModelIndex i = list_->indexAt(p);
  if (!i.isValid() || ModelIndexOfList(i.column()) < 0) return;
  QMenu menu(this);
  FillRecordMenu(menu, i.row(), i.column());
  // The position refers to the viewport, as for any scroll area, so it is mapped from there and
  // not from the list, whose header would shift the menu.
  menu.exec(list_->viewport()->mapToGlobal(p));
}

void CDbFrame::FillRecordMenu(QMenu& menu, int row, int listColumn) {
  const int m = ModelIndexOfList(listColumn);
  if (!db() || m < 0 || row < 0 || row >= static_cast<int>(rows_.size())) return;
  // The commands take no arguments and read the clicked cell from these two members, so they must
  // be set before any item can run.
  contextRow = row;
  contextColumn = listColumn;
  auto add = [&](std::uint32_t id, const QString& t, void (CDbFrame::*fn)(), bool enabled) {
    QAction* a = fn ? menu.addAction(t, this, fn) : menu.addAction(t);
    a->setData(static_cast<uint>(id));
    a->setEnabled(enabled);
  };
  const bool file = db()->columns[m].type == kDbTypeFile;
  const bool has_file = !FileCellKey(contextRow, m).empty();
  const int selected = static_cast<int>(list_->selectionModel()->selectedRows().size());
  const bool has_images =
      !DbImageKeys(rows_[contextRow].values.size() > 2 ? rows_[contextRow].values[2].value_or(u"") : u"").empty();
  if (file) {
    add(kCmdDbOpenFile, tr("&Open"), &CDbFrame::OnOpenFileCell, has_file);
    add(kCmdDbSaveFileAs, tr("Save &As..."), &CDbFrame::OnSaveFileAs, has_file);
    menu.addSeparator();
    add(kCmdDbDeleteFile, tr("&Delete"), &CDbFrame::OnDeleteFile, has_file);
    add(kCmdDbReplaceFile, tr("&Modify..."), &CDbFrame::OnReplaceFile, true);
    menu.addSeparator();
  }
  // Opening images and the reports work on one record, so they are disabled when several rows are
  // selected, even if the clicked one has images.
  const bool one_with_images = selected == 1 && has_images;
  add(kCmdDbOpenImage, tr("&Open Image"), &CDbFrame::OnOpenImageCommand, one_with_images);
  menu.addSeparator();
  // Copy and the reports are offered for records as for image windows but do nothing here yet.
  add(kCmdDbCurrentReport, tr("Current &Report..."), nullptr, one_with_images);
  QMenu* report = menu.addMenu(tr("Re&port"));
  kmeasure::BuildReportMenu(report, one_with_images);
  report->menuAction()->setEnabled(one_with_images);
  menu.addSeparator();
  add(kCmdDbCopy, tr("&Copy"), nullptr, selected > 0);
  // Left out for a file cell, whose menu already has a Delete that removes only the file.
  if (!file) add(kCmdDbDeleteRecords, tr("&Delete"), &CDbFrame::OnDeleteRecords, selected > 0);
}

void CDbFrame::OnHeaderContextMenu(const QPoint& p) {
  // This is -1 to the right of the last column. Hide, Modify and Delete are then disabled, while
  // Select and Add need no column and stay available.
  contextColumn = list_->horizontalHeader()->logicalIndexAt(p);
  const int m = ModelIndexOfList(contextColumn);
  QMenu menu(this);
  QAction* hide = menu.addAction(tr("&Hide"), this, &CDbFrame::OnHideColumn);
  hide->setEnabled(list_->columnCount() >= 3 && contextColumn >= 0 && contextColumn < list_->columnCount());
  menu.addAction(tr("&Select..."), this, &CDbFrame::OnSelectColumns);
  menu.addSeparator();
  menu.addAction(tr("&Modify..."), this, &CDbFrame::OnModifyColumn)->setEnabled(db() && m >= 0);
  menu.addSeparator();
  menu.addAction(tr("&Add..."), this, &CDbFrame::OnAddColumn)->setEnabled(db() != nullptr);
  QAction* del = menu.addAction(tr("&Delete"), this, &CDbFrame::OnDeleteColumn);
  del->setEnabled(db() && m > 2);
  menu.exec(list_->horizontalHeader()->mapToGlobal(p));
}

// ---- update handlers ----------------------------------------------------------------------------

void CDbFrame::OnUpdatePrev(ui::CommandState& s) { s.Enable(haveResult && pageIndex != 0); }
void CDbFrame::OnUpdateNext(ui::CommandState& s) {
  s.Enable(RowsPerPage() != 0 && haveResult && pageIndex + 1 < DbPageCount(matchingCount, RowsPerPage()));
}
void CDbFrame::OnUpdateTotal(ui::CommandState& s) { s.SetText(TotalPaneText()); }
void CDbFrame::OnUpdatePage(ui::CommandState& s) { s.SetText(PagePaneText()); }
void CDbFrame::OnUpdateSelection(ui::CommandState& s) { s.Enable(list_->selectionModel()->hasSelection()); }
// Needs exactly one selected row, while the keys are looked up in contextRow, the row that
// OnOpenImageCommand opens.
void CDbFrame::OnUpdateOpenImage(ui::CommandState& s) {
  s.Enable(list_->selectionModel()->selectedRows().size() == 1 && contextRow >= 0 &&
           contextRow < static_cast<int>(rows_.size()) && rows_[contextRow].values.size() > 2 &&
           !DbImageKeys(rows_[contextRow].values[2].value_or(u"")).empty());
}
void CDbFrame::OnUpdateFileCell(ui::CommandState& s) {
  s.Enable(!FileCellKey(contextRow, ModelIndexOfList(contextColumn)).empty());
}
void CDbFrame::OnUpdateHide(ui::CommandState& s) {
  s.Enable(list_->columnCount() >= 3 && contextColumn >= 0 && contextColumn < list_->columnCount());
}
void CDbFrame::OnUpdateDeleteColumn(ui::CommandState& s) { s.Enable(db() && ModelIndexOfList(contextColumn) > 2); }

// Binds command ids to the handlers above, with the base class table as its parent. The two pane
// ids have only an update handler, which supplies the status bar text.
const ui::CommandTable CDbFrame::kCommands(&ui::CommandTarget::kCommands,
                                           {
                                               ui::on_command(kCmdDbFirstPage, &CDbFrame::OnFirstPage),
                                               ui::on_update(kCmdDbFirstPage, &CDbFrame::OnUpdatePrev),
                                               ui::on_command(kCmdDbPrevPage, &CDbFrame::OnPreviousPage),
                                               ui::on_update(kCmdDbPrevPage, &CDbFrame::OnUpdatePrev),
                                               ui::on_command(kCmdDbNextPage, &CDbFrame::OnNextPage),
                                               ui::on_update(kCmdDbNextPage, &CDbFrame::OnUpdateNext),
                                               ui::on_command(kCmdDbLastPage, &CDbFrame::OnLastPage),
                                               ui::on_update(kCmdDbLastPage, &CDbFrame::OnUpdateNext),
                                               ui::on_command(kCmdDbGoTo, &CDbFrame::OnGoToPageEntered),
                                               ui::on_command(kCmdDbFind, &CDbFrame::OnFind),
                                               ui::on_command(kCmdDbRangeFrom, &CDbFrame::OnDateRangeChanged),
                                               ui::on_command(kCmdDbRangeTo, &CDbFrame::OnDateRangeChanged),
                                               ui::on_command(kCmdDbRefresh, &CDbFrame::OnRefreshCommand),
                                               ui::on_update(kPaneDbTotal, &CDbFrame::OnUpdateTotal),
                                               ui::on_update(kPaneDbPage, &CDbFrame::OnUpdatePage),
                                               ui::on_command(kCmdDbDeleteRecords, &CDbFrame::OnDeleteRecords),
                                               ui::on_update(kCmdDbDeleteRecords, &CDbFrame::OnUpdateSelection),
                                               ui::on_command(kCmdDbSelectAll, &CDbFrame::OnSelectAll),
                                               ui::on_command(kCmdDbSelectNone, &CDbFrame::OnSelectNone),
                                               ui::on_update(kCmdDbSelectNone, &CDbFrame::OnUpdateSelection),
                                               ui::on_command(kCmdDbOpenImage, &CDbFrame::OnOpenImageCommand),
                                               ui::on_update(kCmdDbOpenImage, &CDbFrame::OnUpdateOpenImage),
                                               ui::on_command(kCmdDbOpenFile, &CDbFrame::OnOpenFileCell),
                                               ui::on_update(kCmdDbOpenFile, &CDbFrame::OnUpdateFileCell),
                                               ui::on_command(kCmdDbSaveFileAs, &CDbFrame::OnSaveFileAs),
                                               ui::on_update(kCmdDbSaveFileAs, &CDbFrame::OnUpdateFileCell),
                                               ui::on_command(kCmdDbDeleteFile, &CDbFrame::OnDeleteFile),
                                               ui::on_update(kCmdDbDeleteFile, &CDbFrame::OnUpdateFileCell),
                                               ui::on_command(kCmdDbReplaceFile, &CDbFrame::OnReplaceFile),
                                               ui::on_command(kCmdDbHideColumn, &CDbFrame::OnHideColumn),
                                               ui::on_update(kCmdDbHideColumn, &CDbFrame::OnUpdateHide),
                                               ui::on_command(kCmdDbDeleteColumn, &CDbFrame::OnDeleteColumn),
                                               ui::on_command(kCmdDbSelectColumns, &CDbFrame::OnSelectColumns),
                                               ui::on_command(kCmdDbAddColumn, &CDbFrame::OnAddColumn),
                                               ui::on_command(kCmdDbModifyColumn, &CDbFrame::OnModifyColumn),
                                               ui::on_update(kCmdDbDeleteColumn, &CDbFrame::OnUpdateDeleteColumn),
                                           });

// Messages the window posts to itself to delay work until the current handler has returned. They
// fall back to the table of the base window.
const ui::MessageTable CDbFrame::kMessages =
    ui::message_table<CDbFrame>(&ui::Window::kMessages, {{kMsgDbRefresh, &CDbFrame::OnRefreshMessage},
                                                         {kMsgDbInputError, &CDbFrame::OnInputError},
                                                         {kMsgDbColumnOrderChanged, &CDbFrame::OnColumnOrderMessage}});

// The day of the week and the milliseconds stay 0, because only the fields down to the second are
// copied.
SYSTEMTIME to_systemtime(const QDateTime& d) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(d.date().year());
  t.wMonth = static_cast<WORD>(d.date().month());
  t.wDay = static_cast<WORD>(d.date().day());
  t.wHour = static_cast<WORD>(d.time().hour());
  t.wMinute = static_cast<WORD>(d.time().minute());
  t.wSecond = static_cast<WORD>(d.time().second());
  return t;
}

}  // namespace kdb
