/*
 * Lets the user rename, remove, reorder, import and export a camera's presets in a modal dialog.
 * The dialog works on its own copy of the list, read by FromCamera, and the camera is written only
 * when OK hands the whole copy back, so Cancel drops every edit, imports included. Table rows and
 * list entries share their index, and the handlers depend on that: whatever adds, drops or moves
 * entries goes through RefillList, which also brings the buttons up to date.
 * install_preset_manager ties the dialog to the camera panel.
 */
#include "capture/preset_manager.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QTableWidget>
#include <memory>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/preset_group.h"
#include "camera_sdk/include/quilmar.h"
#include "capture/capture_ids.h"
#include "capture/name_list_table.h"
#include "kit/icons.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcap {
namespace {

using ui::ControlKind;
using namespace list_editor;
constexpr int kIdRename = 1340;

// The preset table is not among these controls; OnInitDialog makes it.
constexpr ui::ControlSpec kManControls[] = {
    {kIdRename, ControlKind::button, u"Re&name...", 0, 1},
    {kIdRemove, ControlKind::button, u"&Remove", 1, 1},
    {kIdUp, ControlKind::button, u"&Up", 2, 1},
    {kIdDown, ControlKind::button, u"&Down", 3, 1},
    {kIdImport, ControlKind::button, u"&Import...", 4, 1},
    {kIdExport, ControlKind::button, u"&Export...", 5, 1},
    {1, ControlKind::default_button, u"OK", 7, 1},
    {2, ControlKind::button, u"Cancel", 8, 1},
};
constexpr ui::DialogTemplate kManTemplate{1254, u"IDD_PRESETMAN", u"Management", kManControls};
constexpr char16_t kFilter[] = u"Preset Files (*.pgt)|*.pgt|All Files (*.*)|*.*||";

constexpr ButtonIcon kIcons[] = {{kIdRename, "layer-rename"}, {kIdRemove, "delete"}, {kIdUp, "ascending"},
                                 {kIdDown, "sort"},           {kIdImport, "open"},   {kIdExport, "save"}};

}  // namespace

// ---- rename ----------------------------------------------------------------------------------------

CCameraPresetRenameDlg::CCameraPresetRenameDlg(const std::vector<PresetRecord>* list, std::u16string old_name,
                                               QWidget* parent)
    : ui::Dialog(kListNameDialog, parent), list_(list), old_(std::move(old_name)) {}

bool CCameraPresetRenameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (auto* e = control_as<QLineEdit>(kIdNameEdit)) e->setMaxLength(kcam::kPresetNameMax + 1);
  SetDlgItemText(kIdNameEdit, QString::fromStdU16String(old_));
  FocusControl(kIdNameEdit);
  return true;
}

// Refuses a name another preset already has and keeps the dialog open. The comparison is exact, so
// "Flat" and "flat" are different names.
void CCameraPresetRenameDlg::OnOK() {
  std::u16string t = kcam::trimmed_preset_name(GetDlgItemText(kIdNameEdit));
  // An unchanged name skips the search, because the list still holds the preset being renamed and
  // would match it. An empty old name is searched for all the same, so leaving such a preset
  // unnamed is refused.
  if (old_.empty() || t != old_) {
    for (const PresetRecord& r : *list_)
      if (preset_name(r) == t) {
        FailValidation(kIdNameEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
        return;
      }
  }
  // Set only on acceptance; the caller reads it after IDOK.
  name = std::move(t);
  ui::Dialog::OnOK();
}

// ---- manager ---------------------------------------------------------------------------------------

const ui::CommandTable CPresetManDlg::kCommands(&ui::Dialog::kCommands,
                                                {
                                                    ui::on_command<CPresetManDlg>(kIdRename, &CPresetManDlg::OnRename),
                                                    ui::on_command<CPresetManDlg>(kIdRemove, &CPresetManDlg::OnRemove),
                                                    ui::on_command<CPresetManDlg>(kIdUp, &CPresetManDlg::OnMoveUp),
                                                    ui::on_command<CPresetManDlg>(kIdDown, &CPresetManDlg::OnMoveDown),
                                                    ui::on_command<CPresetManDlg>(kIdImport, &CPresetManDlg::OnImport),
                                                    ui::on_command<CPresetManDlg>(kIdExport, &CPresetManDlg::OnExport),
                                                });

CPresetManDlg::CPresetManDlg(IQuilmarPreset* presets, const PresetStoreName& store, std::vector<PresetRecord> list,
                             QWidget* parent)
    : ui::Dialog(kManTemplate, parent), presets_(presets), store_(store), list_(std::move(list)) {}

// Reads everything the dialog needs before it is shown. p must not be null and must outlive the
// dialog, which keeps it for OnOK. The caller owns the returned object.
CPresetManDlg* CPresetManDlg::FromCamera(IQuilmarPreset* p, QWidget* parent) {
  PresetStoreName store{};
  // The camera writes up to 32 units with their terminator into the zeroed buffer.
  std::array<char16_t, kPresetStoreNameSize / 2> units{};
  p->get_PresetListName(units.data());
  // Low byte first, as in the preset file, so that the name can be compared with the one in an
  // imported file: 0x0041 becomes 41 00.
  for (std::size_t i = 0; i < units.size(); ++i) {
    store[2 * i] = std::uint8_t(units[i] & 0xFF);
    store[2 * i + 1] = std::uint8_t(units[i] >> 8);
  }
  std::vector<PresetRecord> list;
  // A failure code is negative, so the loop does not run and the list starts empty.
  const HRESULT n = p->get_PresetCount();
  for (HRESULT i = 0; i < n; ++i) {
    PresetRecord r{};
    // A preset that cannot be read is left out, so a row number is an index into the list here and
    // not always the camera's own index.
    if (p->get_Preset(std::uint32_t(i), r.data()) >= 0) list.push_back(r);
  }
  return new CPresetManDlg(p, store, std::move(list), parent);
}

bool CPresetManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The table has to exist before the signal is connected and before RefillList fills it.
  table_ = make_name_list_table(this, kIdList, 9);
  set_button_icons(*this, kIcons);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { OnItemChanged(); });
  setSizeGripEnabled(true);
  resize(sizeHint().expandedTo(QSize(420, 300)));
  // Nothing is selected at first, and this call also sets the first state of the buttons.
  RefillList(-1);
  return true;
}

// Rebuilds the table from the list. Callers pass the row to select, or -1 for none.
void CPresetManDlg::RefillList(int row) {
  std::vector<QString> names;
  for (const PresetRecord& r : list_) names.push_back(QString::fromStdU16String(preset_name(r)));
  fill_name_list_table(table_, names, row);
  // Called directly so that the buttons are right even if refilling the table sends no selection
  // signal; the list's length may have changed as well.
  OnItemChanged();
}

int CPresetManDlg::selected_row() const { return selected_name_row(table_); }

// Up and Down need a selection and at least two entries, but stay enabled on the first and last
// row; move_list_entry decides what a move there does.
void CPresetManDlg::OnItemChanged() {
  const bool one = selected_row() >= 0;
  EnableControl(kIdRename, one);
  EnableControl(kIdRemove, one);
  EnableControl(kIdUp, one && list_.size() >= 2);
  EnableControl(kIdDown, one && list_.size() >= 2);
}

void CPresetManDlg::OnRename() {
  const int row = selected_row();
  if (row < 0 || row >= int(list_.size())) return;
  // The dialog only borrows the list, which stays unchanged while it is open.
  CCameraPresetRenameDlg dlg(&list_, preset_name(list_[std::size_t(row)]), this);
  if (dlg.DoModal() != ui::IDOK) return;
  // Rewrites the name field alone; the settings in the rest of the record are kept.
  set_preset_name(list_[std::size_t(row)], dlg.name);
  // Order and length are the same, so updating the one cell is enough and the selection stays.
  table_->item(row, 1)->setText(QString::fromStdU16String(dlg.name));
}

void CPresetManDlg::OnRemove() {
  const int row = selected_row();
  if (row < 0 || row >= int(list_.size())) return;
  list_.erase(list_.begin() + row);
  // No row is selected after a removal, so a second click on Remove cannot take the next preset by
  // accident.
  RefillList(-1);
}

void CPresetManDlg::OnMoveUp() {
  // A negative result means nothing moved and the table stays as it is; otherwise the selection
  // follows the entry to its new row, ready for another step.
  if (const int to = move_list_entry(list_, selected_row(), -1); to >= 0) RefillList(to);
}

void CPresetManDlg::OnMoveDown() {
  if (const int to = move_list_entry(list_, selected_row(), +1); to >= 0) RefillList(to);
}

void CPresetManDlg::OnImport() {
  const auto path = ask_list_file(this, true, kFilter, "pgt");
  if (!path) return;
  // A successful import replaces the whole list and does not merge. A file made for another preset
  // store is refused, and after any error the list still matches the table, so no refill is
  // needed.
  const int code = ImportPresetFile(*path, store_, list_);
  if (code < 0) kcam::ShowPresetError(code, this);
  else RefillList(-1);
}

void CPresetManDlg::OnExport() {
  const auto path = ask_list_file(this, false, kFilter, "pgt");
  if (!path) return;
  // A failed write is said (the file the user named was not made).
  const int code = ExportPresetFile(*path, store_, list_);
  if (code < 0) kcam::ShowPresetError(code, this);
}

void CPresetManDlg::OnOK() {
  // One call hands over the complete list. The records are fixed arrays in a vector, so they lie
  // back to back from data(); an empty list is passed as null with a count of 0.
  if (presets_) presets_->put_Presets(list_.empty() ? nullptr : list_.data(), std::uint32_t(list_.size()));
  ui::Dialog::OnOK();
}

void install_preset_manager() {
  // The panel gets true only after OK, which is when the list was handed to the camera.
  kcam::CCameraPresetDlg::open_manager = [](IQuilmarPreset* p, QWidget* owner) {
    // Deletes the dialog on return, and so before its owner, although it has a parent.
    std::unique_ptr<CPresetManDlg> dlg(CPresetManDlg::FromCamera(p, owner));
    return dlg->DoModal() == ui::IDOK;
  };
}

}  // namespace kcap
