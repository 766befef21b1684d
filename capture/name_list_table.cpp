/*
 * Builds and refills the two-column table of numbered names used by list editors, and supplies
 * their name dialog, button icons and file dialog. An editor makes the table once, reads the
 * chosen row with selected_name_row, changes its own list and passes it to fill_name_list_table
 * again. The table is only a display: the names live in the caller's vector.
 */
#include "capture/name_list_table.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>

#include "kit/icons.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/translation.h"

namespace kcap {

namespace {
constexpr int kIndexColumnWidth = 50;  // at 96 dots per inch

constexpr ui::ControlSpec kNameControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {list_editor::kIdNameEdit, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 1},
    {2, ui::ControlKind::button, u"Cancel", 1, 2},
};
}  // namespace

const ui::DialogTemplate kListNameDialog{524, u"IDD_NAME", u"Name", kNameControls};

// An id that finds no button in the dialog is skipped.
void set_button_icons(ui::Dialog& dialog, std::span<const ButtonIcon> icons) {
  for (const ButtonIcon& b : icons)
    if (auto* w = dialog.control_as<QAbstractButton>(b.id)) w->setIcon(kapp::named_icon(b.icon));
}

QTableWidget* make_name_list_table(QWidget* owner, int ctrl_id, int row_span) {
  auto* table = new QTableWidget(0, 2, owner);
  table->setProperty("ctrlId", ctrl_id);
  table->setHorizontalHeaderLabels({ui::translated_text(u"ids_index"), ui::translated_text(u"ids_name")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(true);
  table->verticalHeader()->hide();
  // The width follows the screen: 50 at 96 dots per inch becomes 75 at 144.
  table->setColumnWidth(0, kIndexColumnWidth * owner->logicalDpiX() / 96);
  table->horizontalHeader()->setStretchLastSection(true);
  // With a layout that is not a grid the table is created but not placed. Stretch on row 6 lets
  // that row take the spare height.
  if (auto* g = qobject_cast<QGridLayout*>(owner->layout())) {
    g->addWidget(table, 0, 0, row_span, 1);
    g->setColumnStretch(0, 1);
    g->setRowStretch(6, 1);
  }
  return table;
}

void fill_name_list_table(QTableWidget* table, const std::vector<QString>& names, int select_row) {
  if (!table) return;
  // The block lasts to the end of the function and covers the selection below, so a caller must
  // update whatever depends on the table's selection signal itself.
  const QSignalBlocker block(table);
  table->setRowCount(0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int r = int(i);
    table->insertRow(r);
    table->setItem(r, 0, new QTableWidgetItem(QString::number(i + 1)));
    table->setItem(r, 1, new QTableWidgetItem(names[i]));
  }
  // With three names, 0 to 2 select a row; -1 or 3 leaves nothing selected.
  if (select_row >= 0 && select_row < table->rowCount()) {
    table->selectRow(select_row);
    table->setCurrentCell(select_row, 0);
  }
}

int selected_name_row(const QTableWidget* table) {
  if (!table) return -1;
  const auto rows = table->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

std::optional<std::filesystem::path> ask_list_file(QWidget* owner, bool open, const char16_t* filter,
                                                   const char* default_ext) {
  ui::FileDialogRequest q;
  q.open = open;
  q.filter = QString::fromUtf16(filter);
  q.default_ext = QString::fromLatin1(default_ext);
  // Only an export asks before it replaces a file.
  q.overwrite_prompt = !open;
  q.owner = owner;
  const ui::FileDialogResult r = ui::RunFileDialog(q);
  if (!r.ok || r.paths.isEmpty()) return std::nullopt;
  return std::filesystem::path(r.paths.front().toStdU16String());
}

}  // namespace kcap
