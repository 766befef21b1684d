// The numbered name list of the list editors (the camera preset manager, the Target page): the
// table of index and name, its refill keeping a chosen row, the selected row, a move by one row
// and the file dialog of the list's import and export.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"

class QTableWidget;
class QWidget;

namespace kcap {

// The controls the list editors share: the list, the buttons that edit it, and the name dialog's box.
namespace list_editor {
inline constexpr int kIdNameEdit = 1039;
inline constexpr int kIdList = 1136, kIdRemove = 1343, kIdUp = 1346, kIdDown = 1350, kIdImport = 1334, kIdExport = 1329;
}  // namespace list_editor

// The list editors' name dialog: a name box over OK and Cancel.
extern const ui::DialogTemplate kListNameDialog;

// A button of a list editor and the named icon it shows.
struct ButtonIcon {
  int id;
  const char* icon;
};
void set_button_icons(ui::Dialog& dialog, std::span<const ButtonIcon> icons);

// The table as the list control `ctrl_id` of a template dialog, placed over `row_span` rows of
// its first column.
QTableWidget* make_name_list_table(QWidget* owner, int ctrl_id, int row_span);
// Refills the table with the names numbered from 1; `select_row` is selected when it exists.
// Signals stay quiet while it fills.
void fill_name_list_table(QTableWidget* table, const std::vector<QString>& names, int select_row);
// The one selected row, or -1.
int selected_name_row(const QTableWidget* table);

// Moves the entry at `row` by `step` (-1 up, +1 down); the row it went to, or -1 when it cannot.
template <class T>
int move_list_entry(std::vector<T>& list, int row, int step) {
  const int to = row + step;
  if (row < 0 || to < 0 || row >= int(list.size()) || to >= int(list.size())) return -1;
  std::swap(list[std::size_t(row)], list[std::size_t(to)]);
  return to;
}

// The file dialog of a list file: `open` for an import, else an export that asks before it
// overwrites. Nothing when cancelled.
std::optional<std::filesystem::path> ask_list_file(QWidget* owner, bool open, const char16_t* filter,
                                                   const char* default_ext);

}  // namespace kcap
