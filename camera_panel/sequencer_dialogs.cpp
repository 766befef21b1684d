/*
 * Two modal dialogs edit the named sequencer presets. The management dialog loads the stored
 * presets into its own list, shows them in a two-column table and writes them back in OnOK, so
 * Cancel drops its renames and removals. A rename opens the name dialog on that same working list,
 * which refuses a name that another preset already has. A table row number is also the index into
 * the list, so the two must change together.
 */
#include "camera_panel/sequencer_dialogs.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include "camera_panel/trigger_ids.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;
constexpr int kIdNameEdit = 1039;

constexpr ui::ControlSpec kNameControls[] = {
    {-1, ControlKind::label, u"&Name:", 0, 0},
    {kIdNameEdit, ControlKind::edit, u"", 0, 1, 1, 2},
    {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kNameTemplate{524, u"IDD_NAME", u"Name", kNameControls};

constexpr ui::ControlSpec kManControls[] = {
    {kIdPresetRename, ControlKind::button, u"Re&name...", 0, 1},
    {kIdPresetRemove, ControlKind::button, u"&Remove", 1, 1},
    {1, ControlKind::default_button, u"OK", 3, 1},
    {2, ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kManTemplate{1693, u"IDD_SEQUENCER_MAN", u"Sequencer Presets", kManControls};
constexpr int kIndexColumnWidth = 50;  // at 96 dots per inch

}  // namespace

// ---- name ------------------------------------------------------------------------------------------

CSequencerNameDlg::CSequencerNameDlg(const std::vector<NamedStepList>* presets, const std::u16string& initial,
                                     QWidget* parent)
    : ui::Dialog(kNameTemplate, parent), presets_(presets), initial_(initial) {}

bool CSequencerNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (auto* e = control_as<QLineEdit>(kIdNameEdit)) e->setMaxLength(static_cast<int>(kMaxPresetNameLength));
  SetDlgItemText(kIdNameEdit, QString::fromStdU16String(initial_));
  FocusControl(kIdNameEdit);
  return true;
}

void CSequencerNameDlg::OnOK() {
  std::u16string t = GetDlgItemText(kIdNameEdit).trimmed().left(kMaxPresetNameLength).toStdU16String();
  // An unchanged initial name is accepted without a search, because the list contains that very
  // preset and would report it as a duplicate. With an empty initial name the search runs over the
  // whole list.
  if (!(!initial_.empty() && t == initial_) && presets_) {
    // The comparison is exact: "Dark" and "dark" count as two names. A match keeps the dialog
    // open, because the base OnOK is not reached.
    for (const NamedStepList& p : *presets_)
      if (p.name == t) {
        FailValidation(kIdNameEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
        return;
      }
  }
  name = std::move(t);
  ui::Dialog::OnOK();
}

// ---- management ------------------------------------------------------------------------------------

const ui::CommandTable CSequencerManDlg::kCommands(
    &ui::Dialog::kCommands, {
                                ui::on_command<CSequencerManDlg>(kIdPresetRename, &CSequencerManDlg::OnRename),
                                ui::on_command<CSequencerManDlg>(kIdPresetRemove, &CSequencerManDlg::OnRemove),
                            });

CSequencerManDlg::CSequencerManDlg(QWidget* parent) : ui::Dialog(kManTemplate, parent) {}

bool CSequencerManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  LoadSequencerPresets(presets_);
  list_ = new QTableWidget(0, 2, this);
  list_->setProperty("ctrlId", kIdPresetList);
  list_->setHorizontalHeaderLabels({ui::translated_text(u"ids_index"), ui::translated_text(u"ids_name")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  // The width scales with the screen: 50 at 96 dots per inch becomes 75 at 144.
  list_->setColumnWidth(0, kIndexColumnWidth * logicalDpiX() / 96);
  list_->horizontalHeader()->setStretchLastSection(true);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) {
    // The table spans rows 0 to 4 beside the buttons. Empty row 2 takes the spare height, which
    // keeps Rename and Remove at the top and OK and Cancel at the bottom.
    g->addWidget(list_, 0, 0, 5, 1);
    g->setColumnStretch(0, 1);
    g->setRowStretch(2, 1);
  }
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
  setSizeGripEnabled(true);
  RefillPresetNameList();
  return true;
}

void CSequencerManDlg::RefillPresetNameList() {
  list_->setRowCount(0);
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    const int row = static_cast<int>(i);
    list_->insertRow(row);
    list_->setItem(row, 0, new QTableWidgetItem(QString::number(i + 1)));
    list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdU16String(presets_[i].name)));
  }
  // The rebuilt table has no selected row, so both buttons stay off until OnSelectionChanged sees
  // one.
  EnableControl(kIdPresetRename, false);
  EnableControl(kIdPresetRemove, false);
}

// Gives -1 unless exactly one row is selected, and callers use the result directly as an index
// into presets_.
int CSequencerManDlg::selected_row() const {
  const auto rows = list_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CSequencerManDlg::OnSelectionChanged() {
  const bool one = selected_row() >= 0;
  EnableControl(kIdPresetRename, one);
  EnableControl(kIdPresetRemove, one);
}

void CSequencerManDlg::OnRename() {
  const int row = selected_row();
  if (row < 0 || row >= static_cast<int>(presets_.size())) return;
  // The name dialog keeps a pointer to presets_, so the list must not change while it is open.
  CSequencerNameDlg dlg(&presets_, presets_[row].name, this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  presets_[row].name = dlg.name;
  // Rewriting just this cell keeps the selection, so the buttons stay usable for the same preset.
  list_->item(row, 1)->setText(QString::fromStdU16String(dlg.name));
}

void CSequencerManDlg::OnRemove() {
  const int row = selected_row();
  if (row < 0 || row >= static_cast<int>(presets_.size())) return;
  presets_.erase(presets_.begin() + row);
  // Later presets move up by one, so the index column has to be renumbered: removing the second of
  // three makes the third show 2.
  RefillPresetNameList();
}

void CSequencerManDlg::OnOK() {
  StoreSequencerPresets(presets_);
  ui::Dialog::OnOK();
}

}  // namespace kcam
