/*
 * Runs the preset list of a native camera: it saves, loads, overwrites and manages kept settings.
 * Entry 0 of the combo box is the factory settings and kept presets follow, so the handlers pass
 * the camera the entry number minus one. RefreshControls switches the controls off and
 * FillPresetCombo switches back on what the camera supports, ending in OnPresetSelChange, which
 * decides on Load and Overwrite. State flags later adjust Load for the factory entry alone. After
 * a successful load the owning pane reads its values again.
 */
#include "camera_panel/preset_group.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/live_region_hooks.h"
#include "kit/themed_controls.h"
#include "kit/themes.h"
#include "kit/trigger_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;

constexpr ui::ControlSpec kNameControls[] = {
    {-1, ControlKind::label, u"&Name:", 0, 0},
    {kIdPresetNameEdit, ControlKind::edit, u"", 0, 1, 1, 2},
    {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kNameTemplate{524, u"IDD_NAME", u"Name", kNameControls};
constexpr std::size_t kRecordBytes = 456;
constexpr std::size_t kRecordNameUnits = 128;

// The name fills the first 256 bytes of the record as 16-bit units, low byte first. It ends at a
// zero unit or after 128 units, so an unterminated name does not run into the rest of the record.
std::u16string record_name(const std::uint8_t* r) {
  std::u16string n;
  for (std::size_t i = 0; i < kRecordNameUnits; ++i) {
    const char16_t c = char16_t(r[2 * i] | (r[2 * i + 1] << 8));
    if (!c) break;
    n.push_back(c);
  }
  return n;
}

std::vector<std::u16string> preset_names(IQuilmarPreset* p) {
  std::vector<std::u16string> names;
  if (!p) return names;
  // The count arrives as an HRESULT; a negative result is an error, and the loop then does not run
  // and the list stays empty.
  const HRESULT n = p->get_PresetCount();
  for (HRESULT i = 0; i < n; ++i) {
    std::uint8_t r[kRecordBytes] = {};
    if (p->get_Preset(std::uint32_t(i), r) >= 0) names.push_back(record_name(r));
  }
  return names;
}

bool trigger_running() { return kapp::trigger_shared().run_state != 0; }

}  // namespace

void ShowPresetError(int code, QWidget* owner) {
  // Codes without a case of their own keep this general text.
  const char16_t* key = u"ids_errgeneric";
  switch (code) {
    case kPresetErrOtherStore: key = u"ids_pstmsgproduct"; break;
    case kPresetErrFormat: key = u"ids_errfileformat"; break;
    case kPresetErrOpen: key = u"ids_erropenfile"; break;
    case kPresetErrSameName: key = u"ids_errsamename"; break;
    case kPresetErrNullName: key = u"ids_errnullname"; break;
    default: break;
  }
  ui::MessageBox(ui::translated_text(key), ui::MB_OK | ui::MB_ICONWARNING, owner);
}

IQuilmarPreset* preset_interface(IQuilmar* camera) {
  if (!camera) return nullptr;
  void* p = nullptr;
  const QuilmarGUID iid = QUILMAR_IID_IQuilmarPreset;
  if (camera->QueryInterface(&iid, &p) < 0) return nullptr;
  return static_cast<IQuilmarPreset*>(p);
}

// Trimming comes before the cut, so leading blanks do not use up the permitted length.
std::u16string trimmed_preset_name(const QString& text) { return text.trimmed().left(kPresetNameMax).toStdU16String(); }

// ---- new name --------------------------------------------------------------------------------------

CCameraPresetNameDlg::CCameraPresetNameDlg(IQuilmarPreset* presets, QWidget* parent)
    : ui::Dialog(kNameTemplate, parent), presets_(presets) {}

bool CCameraPresetNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The box takes one character more than a kept name can have; trimmed_preset_name makes the
  // final cut.
  if (auto* e = control_as<QLineEdit>(kIdPresetNameEdit)) e->setMaxLength(kPresetNameMax + 1);
  FocusControl(kIdPresetNameEdit);
  return true;
}

void CCameraPresetNameDlg::OnOK() {
  std::u16string t = trimmed_preset_name(GetDlgItemText(kIdPresetNameEdit));
  // The name is compared after trimming, first with the translated factory entry and then with the
  // names the camera holds now. The comparison is exact, so names that differ only in case are
  // both accepted.
  bool taken = t == ui::translated_text(u"ids_fset").toStdU16String();
  for (const std::u16string& n : preset_names(presets_)) taken = taken || n == t;
  if (taken) {
    FailValidation(kIdPresetNameEdit, u"ids_errsamename", ui::MB_ICONWARNING);
    return;
  }
  // The caller reads this member after DoModal returns IDOK, so it is set only once the name has
  // passed.
  name = std::move(t);
  ui::Dialog::OnOK();
}

// ---- the group -------------------------------------------------------------------------------------

CCameraPresetDlg::CCameraPresetDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAPRESET", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  combo_ = new kapp::CVisualManagerComboBox(this);
  combo_->setProperty("ctrlId", kIdPresetCombo);
  auto* save = add_button(kIdPresetSave, tr("&Save..."));
  auto* load = add_button(kIdPresetLoad, tr("&Load"));
  auto* over = add_button(kIdPresetOverwrite, tr("&Overwrite"));
  auto* manage = add_button(kIdPresetManage, tr("&Management..."));
  g->addWidget(combo_, 0, 0, 1, 2);
  g->addWidget(save, 1, 0);
  g->addWidget(load, 1, 1);
  g->addWidget(over, 2, 0);
  g->addWidget(manage, 2, 1);
  connect(combo_, &QComboBox::currentIndexChanged, this, [this] { OnPresetSelChange(); });
  connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });
  connect(over, &QPushButton::clicked, this, [this] { OnOverwrite(); });
  connect(manage, &QPushButton::clicked, this, [this] { OnManage(); });
}

void CCameraPresetDlg::keyPressEvent(QKeyEvent* e) {
  // Enter and Esc belong to the pane, not to a group.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) return e->ignore();
  CCameraBaseDlg::keyPressEvent(e);
}

// Everything but Save starts disabled, so without a camera the early return in FillPresetCombo
// leaves the group off and its list empty.
void CCameraPresetDlg::RefreshControls(int index) {
  enable(kIdPresetSave, native() != nullptr);
  for (int id : {kIdPresetLoad, kIdPresetManage, kIdPresetOverwrite, kIdPresetCombo}) enable(id, false);
  FillPresetCombo(index);
}

void CCameraPresetDlg::FillPresetCombo(int index) {
  // Clearing and refilling would otherwise fire currentIndexChanged for half-built lists. The
  // block lasts to the end of the function, which is why OnPresetSelChange is called by hand
  // below.
  const QSignalBlocker block(combo_);
  combo_->clear();
  IQuilmar* c = native();
  if (!c) return;
  enable(kIdPresetCombo, true);
  combo_->addItem(ui::translated_text(u"ids_fset"));
  if (IQuilmarPreset* p = preset_interface(c)) {
    enable(kIdPresetManage, true);
    for (const std::u16string& n : preset_names(p)) combo_->addItem(QString::fromStdU16String(n));
    if (combo_->count() == 1) enable(kIdPresetOverwrite, false);
  }
  // An index the new list no longer has falls back to the factory entry: with 3 entries, index 3
  // becomes 0.
  combo_->setCurrentIndex(index >= 0 && index < combo_->count() ? index : 0);
  OnPresetSelChange();
}

// The factory settings can be loaded only while no trigger run is active and none of the mask's
// state bits is set. Callers pass different masks for a selection change and for a state change.
bool CCameraPresetDlg::load_allowed_for_factory(std::uint32_t busy_mask) const {
  return !trigger_running() && (std::uint32_t(cam().state) & busy_mask) == 0;
}

void CCameraPresetDlg::OnPresetSelChange() {
  const int sel = combo_->currentIndex();
  if (sel < 0) {
    enable(kIdPresetOverwrite, false);
    enable(kIdPresetLoad, false);
    return;
  }
  // The factory entry can never be overwritten. A kept preset can be loaded whatever the camera
  // state, as the busy test applies to entry 0 only.
  enable(kIdPresetOverwrite, sel > 0);
  enable(kIdPresetLoad, sel > 0 || load_allowed_for_factory(kPresetSelectBusy));
}

void CCameraPresetDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (cam().kind != kKindNative || !(bits & kPresetStateWatch)) return;
  if (combo_->currentIndex() == 0) enable(kIdPresetLoad, load_allowed_for_factory(kPresetLoadBusy));
}

void CCameraPresetDlg::OnSave() {
  IQuilmarPreset* p = preset_interface(native());
  if (!p) return;
  CCameraPresetNameDlg dlg(p, this);
  if (dlg.DoModal() != ui::IDOK) return;
  const HRESULT r = p->SavePreset(dlg.name.c_str());
  // The current index is read before the refill clears the list, so the same entry number is
  // selected again rather than the new preset.
  if (r < 0) ShowPresetError(int(r), this);
  else RefreshControls(combo_->currentIndex());
}

void CCameraPresetDlg::OnLoad() {
  const int sel = combo_->currentIndex();
  IQuilmarPreset* p = preset_interface(native());
  if (sel < 0 || !p) return;
  // Entry 0 becomes -1, which asks for the factory settings; entry 1 becomes preset 0.
  const HRESULT r = p->ApplyPreset(sel - 1);
  if (r < 0) {
    ShowPresetError(int(r), this);
    return;
  }
  const bool factory = sel == 0;
  // The live window first: the groups then read the region, binning and rotation it now has.
  if (factory)
    if (const auto& reset = kapp::live_region_hooks().reset_after_defaults) reset();
  if (CCameraPane* pane = owner()) pane->ReadValuesAfterPreset(factory);
}

void CCameraPresetDlg::OnOverwrite() {
  const int sel = combo_->currentIndex();
  IQuilmarPreset* p = preset_interface(native());
  // This turns away both no selection (-1) and the factory entry (0), so the unsigned index below
  // cannot wrap around.
  if (sel <= 0 || !p) return;
  if (const HRESULT r = p->UpdatePreset(std::uint32_t(sel - 1)); r < 0) ShowPresetError(int(r), this);
}

void CCameraPresetDlg::OnManage() {
  IQuilmarPreset* p = preset_interface(native());
  // Nothing happens until a manager has been installed. After its OK the presets may have changed,
  // so the list is rebuilt on the factory entry.
  if (!p || !open_manager) return;
  if (open_manager(p, this)) FillPresetCombo(0);
}

}  // namespace kcam
