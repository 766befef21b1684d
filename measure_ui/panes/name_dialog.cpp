/*
 * Runs the one-line name prompt and, built on it, the naming of layers. Each change of the field
 * stores its trimmed content in text, which the caller reads once DoModal has answered 1. For a
 * rename, OnOK of the layer dialog writes the name into the layer itself; for a new layer it only
 * sets text and accepted, and the command creates the layer afterwards. The commands then bring
 * the panes, the host or the manager up to date.
 */
#include "measure_ui/panes/name_dialog.h"

#include <QLineEdit>

#include "measure/layers/hub.h"
#include "measure/layers/services.h"
#include "outside/tavrin/tavrin.h"

namespace kmeasure {

namespace {
constexpr int kGroupTitle = 1141;
constexpr ui::ControlSpec kNameControls[] = {
    {CNameDlg::kEdit, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kNameDialog{524, u"IDD_NAME", u"Name", kNameControls};

constexpr ui::ControlSpec kLayerNameControls[] = {
    {kGroupTitle, ui::ControlKind::label, u"Name", 0, 0},
    {CNameDlg::kEdit, ui::ControlKind::edit, u"", 0, 1},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kLayerNameDialog{473, u"IDD_LAYERNAME", u"Layer", kLayerNameControls};

constexpr std::size_t kLayerNameUnits = 62;  // the layer's name field keeps a terminator
}  // namespace

const ui::CommandTable CNameDlg::kTable(&ui::Dialog::kCommands,
                                        {ui::on_notify(kEdit, ui::EN_CHANGE, &CNameDlg::OnTextChanged)});

CNameDlg::CNameDlg(std::u16string initial, int max, QWidget* parent)
    : CNameDlg(kNameDialog, std::move(initial), max, parent) {}

CNameDlg::CNameDlg(const ui::DialogTemplate& t, std::u16string initial, int max, QWidget* parent)
    : ui::Dialog(t, parent), maximum(max), text(std::move(initial)) {}

// The direct call of OnTextChanged gives text and the OK button their right state from the start,
// without relying on a change notification from filling the field.
bool CNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kEdit, QString::fromStdU16String(text));
  OnTextChanged();
  return true;
}

void CNameDlg::OnTextChanged() {
  text = GetDlgItemText(kEdit).trimmed().toStdU16String();
  // The test sees the trimmed text, so with requireText a field of blanks also keeps OK disabled.
  if (requireText) EnableControl(1, !text.empty());
}

CLayerNameDlg::CLayerNameDlg(CLayerManager* manager, CLayer* layer, QWidget* parent)
    : CNameDlg(kLayerNameDialog, layer ? layer->Name() : std::u16string(), int(kLayerNameUnits), parent),
      manager_(manager),
      layer_(layer) {}

CLayerNameDlg::CLayerNameDlg(std::u16string name, QWidget* parent)
    : CNameDlg(kLayerNameDialog, std::move(name), int(kLayerNameUnits), parent),
      manager_(nullptr),
      layer_(nullptr),
      plain_(true) {}

bool CLayerNameDlg::OnInitDialog() {
  CNameDlg::OnInitDialog();
  if (plain_) {
    const std::u16string_view caption = tavrin_string(u"ids_name");
    setWindowTitle(caption.empty() ? QStringLiteral("Name")
                                   : QString::fromUtf16(caption.data(), qsizetype(caption.size())));
    if (QWidget* group = control(kGroupTitle)) group->hide();
  }
  return true;
}

// Answering No to the duplicate question still closes the dialog as OK; only accepted tells the
// difference. Without a layer, changed is true, so a new name is checked too, while a rename to
// the same name skips both the question and the write.
void CLayerNameDlg::OnOK() {
  std::u16string name = GetDlgItemText(kEdit).trimmed().toStdU16String();
  // The cut comes before the comparisons, so they see the name that would be stored: 70 characters
  // are compared as their first 62.
  if (name.size() > kLayerNameUnits) name.resize(kLayerNameUnits);
  text = name;
  const bool changed = !layer_ || name != layer_->Name();
  bool use = true;
  if (changed && !name.empty() && manager_) {
    bool taken = name == LayerBackgroundText();
    for (const auto& l : manager_->layers)
      if (l.get() != layer_ && l->Name() == name) taken = true;
    if (taken) use = LayerMessageBox(u"ids_layersamename", kMbYesNo | kMbIconQuestion) == kIdYes;
  }
  accepted = use;
  if (layer_ && use && changed) {
    // Clearing the whole array first removes the tail of a longer old name and leaves a zero
    // behind the new one.
    std::fill(std::begin(layer_->name), std::end(layer_->name), u'\0');
    std::copy(name.begin(), name.end(), layer_->name);
    if (manager_) manager_->CallModified();
  }
  ui::Dialog::OnOK();
}

bool NewLayerCommand(QWidget* parent) {
  CLayerManager* m = Hub().active;
  if (!m) return false;
  CLayerNameDlg d(m, nullptr, parent);
  // An answer of 1 is not enough, because a declined duplicate also ends with it.
  if (d.DoModal() != 1 || !d.accepted) return false;
  m->CreateLayer(d.text.c_str());
  m->CallModified();
  m->Invalidate();
  return true;
}

bool RenameLayerCommand(CLayerManager* m, QWidget* parent, int index) {
  if (!m || index < 0 || index >= int(m->layers.size())) return false;
  CLayerNameDlg d(m, m->layers[size_t(index)].get(), parent);
  if (d.DoModal() != 1) return false;
  // The dialog has already written the name by now, so suppression holds back only the
  // notifications and the command still reports success.
  if (Hub().suppressed) return true;
  if (Hub().layerPane && m == Hub().active) Hub().layerPane->RedrawRowsFrom(1);
  if (Hub().propertyPane && Hub().propertyPane->IsVisible()) Hub().propertyPane->Rebuild();
  if (Hub().host) Hub().host(kEvLayerCreated, m->window, HubData{.manager = m, .index = index});
  return true;
}

}  // namespace kmeasure
