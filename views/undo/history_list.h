// The pane's list as the history drives it: one row per step of the shown history. Internal to the
// undo library.
#pragma once

#include <string>

namespace kviews::detail {

class HistoryList {
 public:
  virtual void DeleteAllRows() = 0;
  // A row at `row` with the one-based number and the step's name.
  virtual void InsertRow(int row, int number, const std::u16string& name) = 0;
  virtual void DeleteRow(int row) = 0;
  // The check mark on `row` alone (-1: on none).
  virtual void MarkCurrent(int row) = 0;
  // The number column of every row becomes 1, 2, ...
  virtual void Renumber() = 0;
  // The shown history changed: the toolbar's update handlers run again.
  virtual void HistoryChanged() = 0;

 protected:
  ~HistoryList() = default;
};

// The one list the history fills (the pane registers itself); null for none.
void SetHistoryListWindow(HistoryList* list);
HistoryList* HistoryListWindow();

}  // namespace kviews::detail
