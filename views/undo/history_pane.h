// The history pane: a toolbar (Backward, Forward, Copy, Remove) over the list of the shown
// history's steps (a check mark on the current one, its number, its name). The main frame puts it
// into its undo docking pane; the history fills it (undo_history.h).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/dib.h"
#include "platform/base/wintypes.h"
#include "platform/ui/command.h"
#include "platform/ui/window.h"
#include "views/undo/history_list.h"

class QAction;
class QTableWidget;
class QToolBar;

namespace kviews {

class UndoListControl;

class CUrImplPane : public QWidget, public ui::Window, public ui::CommandTarget, private detail::HistoryList {
 public:
  explicit CUrImplPane(QWidget* parent = nullptr);
  ~CUrImplPane() override;

  QTableWidget* list() const;
  QToolBar* toolbar() const { return toolbar_; }
  QAction* button(std::uint32_t command) const;

  // List colours from the system palette (also when the desktop's theme changes).
  void ApplyListColors();
  // Runs the update handlers of the toolbar buttons.
  void UpdateCommandStates();
  // The rows the user has selected, in row order.
  std::vector<int> SelectedRows() const;

  // List notifications: a click (left or right) at a point of the list's viewport jumps to the step
  // only on its check box; a double click anywhere on a row jumps; a drag of a row drags its image.
  void OnListClick(QPoint viewport_point);
  void OnListDoubleClick(QPoint viewport_point);
  void OnBeginDrag(int row);
  // The drag of a step's image (a byte copy of it, as CF_DIB); tests watch it here.
  std::function<DWORD(QObject* source, const kimage::Dib& image)> drag_out;

  ui::CommandTarget* as_command_target() override { return this; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnBackward();
  void OnForward();
  void OnCopy();
  void OnRemove();
  void OnUpdateBackward(ui::CommandState& s);
  void OnUpdateForward(ui::CommandState& s);
  void OnUpdateCopy(ui::CommandState& s);
  void OnUpdateRemove(ui::CommandState& s);
  void SizeColumns();
  void LayoutChildren();

  // detail::HistoryList
  void DeleteAllRows() override;
  void InsertRow(int row, int number, const std::u16string& name) override;
  void DeleteRow(int row) override;
  void MarkCurrent(int row) override;
  void Renumber() override;
  void HistoryChanged() override { UpdateCommandStates(); }

  QToolBar* toolbar_;
  UndoListControl* list_;
};

}  // namespace kviews
