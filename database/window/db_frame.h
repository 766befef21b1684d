// The database window: one page of records in a list with in-place editing, and a toolbar along its
// bottom edge for paging, going to a page, finding in one column and the date range. Every query
// runs on the database worker; the window shows what comes back.
#pragma once

#include <QDateTime>
#include <QTableWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/db_browser.h"
#include "platform/ui/frame.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QAction;
class QBoxLayout;
class QToolBar;
class QProgressDialog;
class QTimer;

namespace kdb {

// A date and time of the window's pickers as the database layer takes it.
SYSTEMTIME to_systemtime(const QDateTime& d);

class CDbFrame;

// The record list: a click on an editable cell opens its editor at once.
class CDbListCtrl : public QTableWidget {
 public:
  explicit CDbListCtrl(CDbFrame* frame);
  CDbFrame* frame() const { return frame_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  CDbFrame* frame_;
};

class CDbFrame : public ui::ChildFrame {
 public:
  CDbFrame();
  ~CDbFrame() override;

  // ---- state (read by tests) ---------------------------------------------------------------------
  DbSearchState state;
  int matchingCount = 0;
  int totalCount = 0;
  int pageIndex = 0;
  bool haveResult = false;  // a query has answered
  int contextRow = -1, contextColumn = -1;
  const std::vector<DbRecordRow>& rows() const { return rows_; }
  CDbListCtrl* list() const { return list_; }
  QLineEdit* page_box() const { return page_box_; }
  QComboBox* find_column_box() const { return find_column_; }
  QComboBox* find_text_box() const { return find_text_; }
  QDateTimeEdit* range_from() const { return from_; }
  QDateTimeEdit* range_to() const { return to_; }
  // Rows that fit in the list; tests set a fixed number.
  int RowsPerPage() const;
  void set_rows_per_page_for_tests(int n) { fixed_rows_ = n; }
  // How a lost connection is opened again (the stored settings unless a test says otherwise).
  DbReopen reopen;

  // ---- operations --------------------------------------------------------------------------------
  void Refresh(bool keepPage);  // message 1168
  void GoToPage(int n);
  void RebuildColumns();
  void ApplyColumnWidths();
  void FillFindColumnList(bool withDates);
  void FillPage();
  void OnFind();
  void OnGoToPageEntered();
  void OnDateRangeChanged();
  void OnFirstPage();
  void OnPreviousPage();
  void OnNextPage();
  void OnLastPage();
  void OnDeleteRecords();  // asks first
  void DeleteRecordsNow(const std::vector<int>& rows);
  void OnSelectAll();
  void OnSelectNone();
  void OpenImagesOfRecord(int row);
  void OnOpenImageCommand();
  void OnHideColumn();
  void OnSelectColumns();
  void OnAddColumn();
  void OnModifyColumn();
  // After visibility changes: the columns again, and the query when the sort column went away.
  void RefreshColumns();
  void OnDeleteColumn();
  void OnDeleteFile();
  void OnSaveFileAs();
  void OnReplaceFile();
  void OnOpenFileCell();
  void SortByColumn(int listColumn);
  void ColumnResized(int listColumn, int width);
  void ColumnMoved();
  // Writes an entry into a cell (on the worker); the cell shows the stored text afterwards.
  void WriteCell(int row, int listColumn, const DbCellEntry& entry);
  bool CellEditable(int row, int listColumn) const;
  QString TotalPaneText() const;
  QString PagePaneText() const;
  // Work given to the worker and not answered yet.
  bool busy() const { return jobs_ > 0; }
  // The record menu of a right click on a cell (remembered as the context cell): the file cell's
  // commands for a file column, Open Image, Current Report and the Report popup, Copy, Delete.
  void FillRecordMenu(QMenu& menu, int row, int listColumn);

  CommandTarget* as_command_target() override { return this; }
  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;
  // Date range of the last closed window, for the next one in this run.
  // The window stops being the current one (it is closing; the next Connect makes a new one).
  static void ForgetCurrent();
  static bool saved_range;
  static QDateTime saved_from, saved_to;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  const ui::MessageTable& messages() const override { return kMessages; }
  void resizeEvent(QResizeEvent* e) override;
  // A closed window may outlive the next one for a moment: its range and history are kept at once.
  void closeEvent(QCloseEvent* e) override;

 private:
  ui::LRESULT OnRefreshMessage(ui::Message& m);
  ui::LRESULT OnInputError(ui::Message& m);
  ui::LRESULT OnColumnOrderMessage(ui::Message& m);
  void OnRefreshCommand();
  void OnUpdatePrev(ui::CommandState& s);
  void OnUpdateNext(ui::CommandState& s);
  void OnUpdateTotal(ui::CommandState& s);
  void OnUpdatePage(ui::CommandState& s);
  void OnUpdateSelection(ui::CommandState& s);
  void OnUpdateOpenImage(ui::CommandState& s);
  void OnUpdateFileCell(ui::CommandState& s);
  void OnUpdateHide(ui::CommandState& s);
  void OnUpdateDeleteColumn(ui::CommandState& s);
  void OnRowContextMenu(const QPoint& p);
  void OnHeaderContextMenu(const QPoint& p);
  void OnCellDoubleClicked(int row, int column);
  // Runs a query for page n on the worker and shows its result.
  void Query(int page, bool keepOnFailure);
  void Run(std::function<void()> work, std::function<void()> done);
  void SaveHistory();
  // The date range for the next window of this run, and the search history in the settings.
  void RememberState();
  // A cell's value as the page read it (empty for none) and a file cell's key.
  std::u16string CellText(int row, int modelIndex) const;
  std::u16string FileCellKey(int row, int modelIndex) const;
  int ModelIndexOfList(int listColumn) const;

  CDbListCtrl* list_ = nullptr;
  // The toolbar is two bars in one row; the date range and Options go to a second row when the
  // window is too narrow for both (its items keep their order and widths).
  QToolBar* toolbar_ = nullptr;
  QToolBar* range_bar_ = nullptr;
  QAction* row_separator_ = nullptr;
  QBoxLayout* bar_rows_ = nullptr;
  void FitToolbarRows();
  QLineEdit* page_box_ = nullptr;
  QComboBox* find_column_ = nullptr;
  QComboBox* find_text_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QProgressDialog* wait_ = nullptr;
  QTimer* wait_timer_ = nullptr;
  std::vector<DbRecordRow> rows_;
  int fixed_rows_ = 0;
  int jobs_ = 0;
  bool filling_ = false;
};

// The one database window (null while none is open).
CDbFrame* CurrentDbFrame();

}  // namespace kdb
