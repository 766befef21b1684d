// The layer pane: a toolbar and the list of the active layer set's layers, a background row
// first, each layer with its visibility and current-layer marks.
#pragma once

#include <QTreeWidget>
#include <QWidget>

#include "measure/layers/hub.h"

class QToolBar;
class QAction;

namespace kmeasure {

// The pane's toolbar commands.
// The list's context menu.
inline constexpr std::uint32_t kMenuLayerNew = 30505, kMenuLayerRemove = 31105, kMenuLayerCurrent = 31106,
                               kMenuLayerShow = 30200, kMenuLayerRename = 30503;
inline constexpr std::uint32_t kCmdLayerNew = 30333, kCmdLayerRemove = 30334, kCmdLayerCurrent = 30337,
                               kCmdLayerShow = 30336, kCmdLayerRename = 30335, kCmdLayerClear = 30245,
                               kCmdLayerClearObjects = 30328;

class CLayerPane final : public QWidget, public LayerListPane {
 public:
  explicit CLayerPane(QWidget* parent = nullptr);
  ~CLayerPane() override;

  QTreeWidget* list() const { return list_; }
  QAction* action(std::uint32_t command) const;
  // Runs a toolbar command on the selected row; false when it is disabled.
  bool Run(std::uint32_t command);
  bool Enabled(std::uint32_t command) const;
  // The context menu's entries for a row (-1: none) and their action.
  bool MenuEnabled(std::uint32_t command, int row) const;
  bool RunMenu(std::uint32_t command, int row);
  // Row 0 is the background, row r layer r - 1.
  int SelectedRow() const;
  // Tab-separated texts of the selected rows, lines joined by CR LF (Ctrl+C).
  QString SelectedRowsText() const;

  // LayerListPane
  void RebuildRows() override;
  void AppendRow() override;
  void DeleteLastRow() override;
  void UnselectAllRows() override;
  void RedrawRowsFrom(int row) override;
  void Redraw() override;
  void SetColors(COLORREF text, COLORREF background) override;

 private:
  bool eventFilter(QObject* o, QEvent* e) override;
  void FillRow(int row);
  void OnItemClicked(QTreeWidgetItem* item, int column);
  void UpdateActions();
  QTreeWidget* list_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  bool filling_ = false;
};

}  // namespace kmeasure
