// The measurement pane: a vertical toolbar and the measurement list of the active layer set's
// current layer. Rows and columns hold no texts: every visible cell is computed when the view
// paints it, and layer events name the rows to redraw.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <QWidget>
#include <functional>

#include "measure/layers/hub.h"
#include "measure/layers/list_rows.h"

class QToolBar;
class QAction;

namespace kmeasure {

// Commands of the pane's toolbar and of the header menu.
inline constexpr std::uint32_t kCmdListHighlight = 30323, kCmdListShowSub = 31584, kCmdListHideColumn = 31575,
                               kCmdListSelectColumns = 31576, kCmdListExportHtml = 30327, kCmdListExportExcel = 31565,
                               kCmdListExportCsv = 31566, kCmdListAppendCsv = 31567, kCmdListResetCsv = 31568,
                               kCmdListSettings = 30338;
// Pages of the measurement options sheet the pane opens.
inline constexpr int kOptionsPageList = 3, kOptionsPageObjects = 4;

// The pane's commands whose work belongs to the exports and to the measurement options sheet,
// which install them; a command without its hook stays disabled.
struct MeasurePaneHooks {
  std::function<void()> exportHtml, exportExcel, exportCsv;
  // Appends the rows to the CSV file at the path, asking for the path first when it is empty
  // (and leaving it empty when the user cancels).
  std::function<void(std::u16string& path)> appendCsv;
  std::function<void(int page)> showOptions;
};
void SetMeasurePaneHooks(MeasurePaneHooks hooks);
const MeasurePaneHooks& GetMeasurePaneHooks();

class MeasureListModel final : public QAbstractTableModel {
 public:
  struct Column {
    ListColumn id;
    QString header;
    int width = 96;
    bool leftAligned = false;
  };

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

  // The shown slots of the program's layout, widths limited to 16..512 pixels at 96 dpi.
  void RebuildColumns(int dpi);
  const std::vector<Column>& Columns() const { return columns_; }
  // The layout slot of a shown column, -1 when none.
  int SlotOfColumn(int column) const;
  void RebuildRows();
  void SyncRows();
  void RedrawAll();
  void RedrawRows(const std::vector<int>& rows);
  const MeasureRowMap& Rows() const { return rows_; }
  CLayer* Layer() const;

 private:
  std::vector<Column> columns_;
  std::vector<int> slots_;
  MeasureRowMap rows_;
  int shownRows_ = 0;
};

class CMeasureList final : public QTableView, public MeasureListPane {
 public:
  explicit CMeasureList(QWidget* parent = nullptr);
  ~CMeasureList() override;

  MeasureListModel& model() { return model_; }
  void RebuildColumns();
  // Stores the present column widths into the layout's shown slots.
  void SaveColumnWidths();
  void HideColumn(int column);
  // Tab-separated rows of the selection, lines joined by CR LF.
  QString SelectedRowsText() const;
  // The Delete key: removes the object of the first selected row after asking.
  void DeleteSelectedObject();
  // The row shown as the hot item, -1 when none.
  int HotRow() const;
  // Column presets: the layout saved under a name asked for, and a preset put back.
  bool AddPreset();
  bool ApplyPreset(int index);
  // The presets' manager (rename, remove); true on OK.
  bool ManagePresets();

  // MeasureListPane
  void SetColors(COLORREF text, COLORREF background) override;
  void RebuildRows() override;
  void SyncRows() override;
  void RedrawAll() override;
  void RedrawRows(const LayerEventData& record, bool withGroups) override;
  void SyncSelection() override;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void OnRowClicked(const QModelIndex& index);
  void OnHeaderMenu(const QPoint& at);
  int Dpi() const;
  MeasureListModel model_;
  bool syncing_ = false;
};

class CMeasurementPane final : public QWidget {
 public:
  explicit CMeasurementPane(QWidget* parent = nullptr);
  ~CMeasurementPane() override;
  CMeasureList* list() const { return list_; }
  QAction* action(std::uint32_t command) const;
  void ToggleHighlight();
  // Runs a toolbar command; false when it is disabled.
  bool Run(std::uint32_t command);
  const std::u16string& CsvAppendPath() const { return csvPath_; }
  void UpdateActions();

 private:
  std::u16string csvPath_;
  CMeasureList* list_ = nullptr;
  QToolBar* toolbar_ = nullptr;
};

}  // namespace kmeasure
