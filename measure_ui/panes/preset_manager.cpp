/*
 * Renames and removes column presets on a working copy, which replaces the shared list only on OK;
 * Cancel leaves that list as it was. The copy is taken when the dialog opens, and the rows follow
 * its order, so a row number is also an index into it. A removal refills the list because the
 * numbers shift, while a rename touches one cell. Renaming checks names against the same copy, so
 * a name freed by a removal can be used again before OK.
 */
#include "measure_ui/panes/preset_manager.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {

QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  // A key without a translation is shown as itself, so a missing text stays visible.
  if (t.empty()) return QString::fromUtf16(key.data(), qsizetype(key.size()));
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// The list (added after the template is built) fills column 0; Rename and Remove keep to the top
// right, OK and Cancel to the bottom right.
constexpr ui::ControlSpec kManagerControls[] = {
    {CColpresetManDlg::kRename, ui::ControlKind::button, u"Rena&me...", 0, 1},
    {CColpresetManDlg::kRemove, ui::ControlKind::button, u"&Remove", 1, 1},
    {1, ui::ControlKind::default_button, u"OK", 3, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kManagerDialog{1644, u"IDD_COLPRESETMAN", u"Column Presets", kManagerControls};
constexpr int kIndexWidth = 50;
constexpr int kStretchRow = 2;

}  // namespace

// The base is initialised first and copies the name, so moving it into old_ afterwards is
// harmless. The presets are held by reference and must outlive the dialog.
CColpresetRenameDlg::CColpresetRenameDlg(std::u16string name, const std::vector<ColumnPreset>& presets, QWidget* parent)
    : CNameDlg(name, int(kPresetRenameUnits), parent), old_(std::move(name)), presets_(presets) {}

void CColpresetRenameDlg::OnOK() {
  std::u16string name = GetDlgItemText(kEdit).trimmed().toStdU16String();
  if (name.size() > kPresetRenameUnits) name.resize(kPresetRenameUnits);
  // Names are compared exactly, so a different case counts as a different name. A duplicate
  // returns before text is set and before the base OnOK runs.
  if (old_.empty() || name != old_)
    for (const ColumnPreset& p : presets_)
      if (p.name == name) return FailValidation(kEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
  text = name;
  ui::Dialog::OnOK();
}

const ui::CommandTable CColpresetManDlg::kTable(&ui::Dialog::kCommands,
                                                {ui::on_command(kRename, &CColpresetManDlg::OnRename),
                                                 ui::on_command(kRemove, &CColpresetManDlg::OnRemove)});

CColpresetManDlg::CColpresetManDlg(QWidget* parent) : ui::Dialog(kManagerDialog, parent) {
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("presetList"));
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setColumnCount(2);
  list_->setMinimumSize(ui::scale96(260, this), ui::scale96(180, this));
  // The cast relies on the dialog template having built a grid layout.
  auto* grid = static_cast<QGridLayout*>(layout());
  grid->addWidget(list_, 0, 0, 5, 1);
  grid->setRowStretch(kStretchRow, 1);
  grid->setColumnStretch(0, 1);
  setSizeGripEnabled(true);
  setTabOrder(list_, control(kRename));
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

bool CColpresetManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_->setHeaderLabels({Tr(u"ids_index"), Tr(u"ids_name")});
  const int w0 = ui::scale96(kIndexWidth, this);
  list_->setColumnWidth(0, w0);
  const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The name column gets what the number column and a scroll bar leave over: at 96 dpi a 260 pixel
  // viewport with a 17 pixel bar gives 260 - 50 - 17 - 8 = 185. It never gets narrower than the
  // number column.
  list_->setColumnWidth(1, std::max(w0, list_->viewport()->width() - w0 - sb - 8));
  work_ = Defs().columnPresets.value_or(std::vector<ColumnPreset>{});
  Refill();
  list_->setFocus();
  return true;
}

void CColpresetManDlg::Refill() {
  list_->clear();
  for (std::size_t i = 0; i < work_.size(); ++i)
    new QTreeWidgetItem(list_, {QString::number(i + 1), QString::fromStdU16String(work_[i].name)});
  // Clearing the list drops the selection, so both buttons must be updated here.
  UpdateButtons();
}

// Gives -1 for no selection and also for several rows, which the extended selection mode allows;
// both buttons are then disabled.
int CColpresetManDlg::SelectedRow() const {
  const auto sel = list_->selectedItems();
  return sel.size() == 1 ? list_->indexOfTopLevelItem(sel.front()) : -1;
}

void CColpresetManDlg::UpdateButtons() {
  const bool one = SelectedRow() >= 0;
  EnableControl(kRename, one);
  EnableControl(kRemove, one);
}

void CColpresetManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0 || row >= int(work_.size())) return;
  CColpresetRenameDlg d(work_[size_t(row)].name, work_, this);
  if (d.DoModal() != ui::IDOK_ANSWER) return;
  work_[size_t(row)].name = d.text;
  list_->topLevelItem(row)->setText(1, QString::fromStdU16String(d.text));
}

void CColpresetManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0 || row >= int(work_.size())) return;
  work_.erase(work_.begin() + row);
  Refill();
}

void CColpresetManDlg::OnOK() {
  auto& list = Defs().columnPresets;
  // When the definitions hold no list, nothing is stored or saved. Removing the last preset resets
  // the optional instead of keeping an empty vector, and the save comes after either change so
  // that it writes the new state.
  if (list) {
    if (work_.empty()) list.reset();
    else *list = work_;
    SaveColumnPresets();
  }
  ui::Dialog::OnOK();
}

}  // namespace kmeasure
