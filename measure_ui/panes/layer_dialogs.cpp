/*
 * Runs the three modal layer dialogs and carries their answers to the layer manager. The
 * current-layer and remove dialogs only report a chosen index, which the command functions at the
 * end pass on after OK. The show/hide dialog instead edits a copy of the visibility flags and
 * writes the differences to the layers itself in OnOK, so Cancel leaves them untouched. The combo
 * of the current-layer dialog starts with the background, which shifts its indices by one; the
 * other two lists match the layer indices directly.
 */
#include "measure_ui/panes/layer_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QTreeWidget>

#include "measure/layers/hub.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {

// Without a translation the key itself is shown, so a label is not left blank.
QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  if (t.empty()) return QString::fromUtf16(key.data(), qsizetype(key.size()));
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// Each row gives the control id, kind and text, then its grid row and column and, for the combo,
// the rows and columns it spans.
constexpr ui::ControlSpec kCurrentControls[] = {
    {CLayerCurrentDlg::kLayers, ui::ControlKind::combo, u"", 0, 0, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kCurrentDialog{538, u"IDD_LAYER_CURRENT", u"Current Layer", kCurrentControls};

constexpr ui::ControlSpec kDeleteControls[] = {
    {CLayerDeleteDlg::kLayers, ui::ControlKind::combo, u"", 0, 0, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kDeleteDialog{537, u"IDD_LAYER_DELETE", u"Remove Layer", kDeleteControls};

// The list takes row 0 (added after the template is built); the buttons sit below it.
constexpr ui::ControlSpec kManageControls[] = {
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kManageDialog{539, u"IDD_LAYER_MANAGE", u"Show/Hide Layer", kManageControls};

constexpr int kComboWidth = 220;  // room for a layer's name of any usual length
constexpr int kMinIndexWidth = 24, kTextPadding = 6, kNameFallbackWidth = 128, kRowExtra = 4;

}  // namespace

// The result is a copy, so it stays valid when the layer is renamed or removed.
std::u16string LayerRowText(const CLayer& layer) {
  std::u16string n = layer.Name();
  return n.empty() ? std::u16string(tavrin_string(u"ids_noname")) : n;
}

// ---- current layer ----------------------------------------------------------------------------------

CLayerCurrentDlg::CLayerCurrentDlg(CLayerManager* m, QWidget* parent)
    : ui::Dialog(kCurrentDialog, parent), manager_(m) {}

bool CLayerCurrentDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* combo = control_as<QComboBox>(kLayers);
  combo->setMinimumWidth(ui::scale96(kComboWidth, this));
  combo->addItem(QString::fromStdU16String(LayerBackgroundText()));
  if (manager_)
    for (const auto& l : manager_->layers) combo->addItem(QString::fromStdU16String(LayerRowText(*l)));
  // Item 0 is the background, so currentIndex -1 selects item 0 and currentIndex 2 selects item 3.
  // Without a manager the background is the only item.
  combo->setCurrentIndex(manager_ ? std::max(0, manager_->currentIndex + 1) : 0);
  return true;
}

void CLayerCurrentDlg::OnOK() {
  // Undoes the shift of OnInitDialog: item 0 gives -1 for the background, item 3 gives layer 2.
  chosen = control_as<QComboBox>(kLayers)->currentIndex() - 1;
  ui::Dialog::OnOK();
}

// ---- remove a layer -----------------------------------------------------------------------------------

CLayerDeleteDlg::CLayerDeleteDlg(CLayerManager* m, QWidget* parent) : ui::Dialog(kDeleteDialog, parent), manager_(m) {}

bool CLayerDeleteDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* combo = control_as<QComboBox>(kLayers);
  combo->setMinimumWidth(ui::scale96(kComboWidth, this));
  if (manager_)
    for (const auto& l : manager_->layers) combo->addItem(QString::fromStdU16String(LayerRowText(*l)));
  // An empty combo gets -1, which OnOK passes on as chosen and RemoveLayerCommand turns down.
  combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
  return true;
}

void CLayerDeleteDlg::OnOK() {
  chosen = control_as<QComboBox>(kLayers)->currentIndex();
  ui::Dialog::OnOK();
}

// ---- show and hide ------------------------------------------------------------------------------------

CLayerManageDlg::CLayerManageDlg(CLayerManager* m, QWidget* parent) : ui::Dialog(kManageDialog, parent), manager_(m) {
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("layerList"));
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setColumnCount(3);
  list_->setMinimumSize(ui::scale96(280, this), ui::scale96(160, this));
  // The cast relies on the dialog template laying its controls out in a QGridLayout. The list
  // spans both button columns of the row the template left free.
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 1, 2);
  setTabOrder(list_, control(1));
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* it, int column) {
    if (!filling_ && column == kColVisible) ToggleRow(list_->indexOfTopLevelItem(it));
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it, int column) {
    if (!filling_ && column != kColVisible) ToggleRow(list_->indexOfTopLevelItem(it));
  });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int column) {
    // A check box toggled with the keyboard (space).
    if (filling_ || column != kColVisible) return;
    const int row = list_->indexOfTopLevelItem(it);
    if (row >= 0 && row < int(working_.size()) &&
        (it->checkState(kColVisible) == Qt::Checked) != (working_[size_t(row)] != 0))
      ToggleRow(row);
  });
}

bool CLayerManageDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const QFontMetrics fm(list_->font());
  const QStringList headers{Tr(u"ids_index"), Tr(u"ids_layer0"), Tr(u"ids_name")};
  list_->setHeaderLabels(headers);
  list_->headerItem()->setTextAlignment(kColVisible, Qt::AlignCenter);
  list_->header()->setStretchLastSection(true);
  // Both narrow columns fit their translated header plus padding, but do not go below the minimum
  // width.
  const int w0 =
      std::max(ui::scale96(kMinIndexWidth, this), fm.horizontalAdvance(headers[0]) + ui::scale96(kTextPadding, this));
  const int w1 =
      std::max(ui::scale96(kMinIndexWidth, this), fm.horizontalAdvance(headers[1]) + ui::scale96(kTextPadding, this));
  // The name column takes what the other two leave. With long headers the rest can be negative,
  // and then a fixed width is used.
  int w2 = list_->viewport()->width() - w0 - w1 - ui::scale96(4, this);
  if (w2 < 0) w2 = ui::scale96(kNameFallbackWidth, this);
  list_->setColumnWidth(kColIndex, w0);
  list_->setColumnWidth(kColVisible, w1);
  list_->setColumnWidth(kColName, w2);
  working_.clear();
  // Setting texts and check states emits itemChanged; the flag keeps those handlers from taking
  // the filling for a user's toggle.
  filling_ = true;
  list_->clear();
  if (manager_) {
    for (std::size_t i = 0; i < manager_->layers.size(); ++i) {
      // One flag per layer in manager order, so row i, working_[i] and layers[i] belong together.
      // The flag must be stored before FillRow reads it.
      working_.push_back(manager_->layers[i]->visible ? 1 : 0);
      // Passing the list as parent also appends the item and gives the list its ownership.
      auto* it = new QTreeWidgetItem(list_);
      it->setText(kColIndex, QString::number(i + 1));
      it->setText(kColName, QString::fromStdU16String(LayerRowText(*manager_->layers[i])));
      it->setSizeHint(kColName, QSize(0, fm.height() + ui::scale96(kRowExtra + 4, this)));
      FillRow(int(i));
    }
  }
  filling_ = false;
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  list_->setFocus();
  return true;
}

void CLayerManageDlg::FillRow(int row) {
  QTreeWidgetItem* it = list_->topLevelItem(row);
  if (!it || row >= int(working_.size())) return;
  // OnInitDialog calls this with the flag already set, so the former value is put back rather than
  // false. Otherwise the rest of the filling would count as user input.
  const bool was = filling_;
  filling_ = true;
  it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  it->setCheckState(kColVisible, working_[size_t(row)] ? Qt::Checked : Qt::Unchecked);
  filling_ = was;
}

void CLayerManageDlg::ToggleRow(int row) {
  if (!manager_ || row < 0 || row >= int(working_.size())) return;
  // The current layer's flag does not change, yet the row is still refilled below, which puts back
  // a check mark that Qt has already flipped.
  if (row != manager_->currentIndex) working_[size_t(row)] = working_[size_t(row)] ? 0 : 1;
  FillRow(row);  // the current layer's mark shows what holds
}

void CLayerManageDlg::OnOK() {
  if (manager_) {
    for (std::size_t i = 0; i < manager_->layers.size() && i < working_.size(); ++i) {
      // The current layer keeps its visibility here too, matching the refusal in ToggleRow.
      if (int(i) == manager_->currentIndex) continue;
      CLayer& l = *manager_->layers[i];
      const std::uint32_t v = working_[i] ? 1 : 0;
      // Only layers whose visibility differs are written and reported, so OK without a change
      // triggers no redraw and no modified call.
      if (l.visible == v) continue;
      l.visible = v;
      manager_->Invalidate();
      manager_->MarkLabelsStale();
      manager_->CallModified();
      // Suppression silences the pane and the host only; the layer is already changed and the loop
      // goes on with the next one.
      if (Hub().suppressed) continue;
      // The pane shows the active manager, so changes to another one need no redraw there.
      if (Hub().layerPane && manager_->IsActive()) Hub().layerPane->Redraw();
      if (Hub().host) Hub().host(kEvLayerVisibility, manager_->window, HubData{.manager = manager_, .index = int(i)});
    }
  }
  ui::Dialog::OnOK();
}

// ---- the view's commands ------------------------------------------------------------------------------

bool CurrentLayerCommand(CLayerManager* m, QWidget* parent) {
  if (!m) return false;
  CLayerCurrentDlg d(m, parent);
  if (d.DoModal() != ui::IDOK_ANSWER) return false;
  // chosen may be -1 here, which makes the background current.
  m->SetCurrentLayer(d.chosen);
  return true;
}

bool RemoveLayerCommand(CLayerManager* m, QWidget* parent) {
  // With no layers there is nothing to choose, so the dialog is not opened.
  if (!m || m->layers.empty()) return false;
  CLayerDeleteDlg d(m, parent);
  if (d.DoModal() != ui::IDOK_ANSWER || d.chosen < 0) return false;
  return m->RemoveLayer(d.chosen);
}

bool ManageLayersCommand(CLayerManager* m, QWidget* parent) {
  if (!m || m->layers.empty()) return false;
  CLayerManageDlg d(m, parent);
  // True means the dialog was answered with OK, not that a layer's visibility changed.
  return d.DoModal() == ui::IDOK_ANSWER;
}

}  // namespace kmeasure
