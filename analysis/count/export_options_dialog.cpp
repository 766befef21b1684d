/*
 * Lets the user scale the text burnt into exported images and pick its weight, in two variants
 * that share one class and differ in template and kind. The constructor reads the stored zoom and
 * weight along with a base derived from the image height. Moving the slider recomputes the size,
 * and the settings are written only on OK. The edit field at the end stands apart from this flow
 * and reports Enter as a window message.
 */
#include "analysis/count/export_options_dialog.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QSlider>

#include "analysis/count/count_ids.h"

namespace kanalysis {

using namespace count_ids;
using ui::ControlKind;

namespace {

constexpr ui::ControlSpec kOverlayControls[] = {
    {-1, ControlKind::label, u"Default font size:", 0, 0},
    {kExportBase, ControlKind::label, u"", 0, 1, 1, 2},
    {-1, ControlKind::label, u"25%", 1, 0},
    {kExportZoom, ControlKind::slider, u"", 1, 1},
    {-1, ControlKind::label, u"400%", 1, 2},
    {-1, ControlKind::label, u"Font Size:", 2, 0},
    {kExportSize, ControlKind::label, u"", 2, 1, 1, 2},
    {-1, ControlKind::label, u"Font &Weight:", 3, 0},
    {kExportWeight, ControlKind::combo, u"", 3, 1, 1, 2},
    {kExportDefaults, ControlKind::button, u"&Defaults", 4, 0},
    {1, ControlKind::default_button, u"OK", 4, 1},
    {2, ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kOverlayTemplate{kExportOptionsDialog, u"IDD_EXPORTOPTIONS", u"Export Options",
                                              kOverlayControls};

// There is no kExportSize label here: ShowSize puts the resulting percentage into kExportBase
// instead.
constexpr ui::ControlSpec kManualControls[] = {
    {-1, ControlKind::label, u"Size:", 0, 0},
    {kExportBase, ControlKind::label, u"", 0, 1, 1, 2},
    {-1, ControlKind::label, u"25%", 1, 0},
    {kExportZoom, ControlKind::slider, u"", 1, 1},
    {-1, ControlKind::label, u"400%", 1, 2},
    {-1, ControlKind::label, u"Font &Weight:", 2, 0},
    {kExportWeight, ControlKind::combo, u"", 2, 1, 1, 2},
    {kExportDefaults, ControlKind::button, u"&Defaults", 3, 0},
    {1, ControlKind::default_button, u"OK", 3, 1},
    {2, ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kManualTemplate{kManualCountExportDialog, u"IDD_EXPORTOPTIONS", u"Export Options",
                                             kManualControls};

// In the order of FontWeightIndex, because the combo index itself is stored as the weight.
constexpr const char16_t* kWeightKeys[] = {u"ids_fontweightnormal", u"ids_fontweightbold", u"ids_fontweightheavy"};

}  // namespace

const ui::CommandTable CExportFontDlg::kTable(&ui::Dialog::kCommands,
                                              {ui::on_notify(kExportZoom, ui::TB_POSITION, &CExportFontDlg::OnZoom),
                                               ui::on_command(kExportDefaults, &CExportFontDlg::OnDefaults)});

CExportFontDlg::CExportFontDlg(const ui::DialogTemplate& t, ExportFontKind kind, int image_height, QWidget* parent)
    : ui::Dialog(t, parent), kind_(kind), choice_(ReadExportFontChoice(kind, image_height)) {}

CExportOptionsDlg::CExportOptionsDlg(int image_height, QWidget* parent)
    : CExportFontDlg(kOverlayTemplate, ExportFontKind::Overlays, image_height, parent) {}

CManualCountExportDlg::CManualCountExportDlg(int image_height, QWidget* parent)
    : CExportFontDlg(kManualTemplate, ExportFontKind::ManualCount, image_height, parent) {}

bool CExportFontDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (kind_ == ExportFontKind::Overlays) SetDlgItemText(kExportBase, QString::number(choice_.base));
  // The range comes before the position, since a QSlider cuts its value to the range in force.
  SetRange(kExportZoom, kMinExportZoom, kMaxExportZoom);
  if (auto* s = control_as<QSlider>(kExportZoom)) {
    s->setTickInterval(kExportZoomTick);
    s->setTickPosition(QSlider::TicksBelow);
  }
  SetPos(kExportZoom, choice_.zoom);
  auto* weights = control_as<QComboBox>(kExportWeight);
  for (const char16_t* key : kWeightKeys) weights->addItem(ui::translated_text(key));
  weights->setCurrentIndex(choice_.weight);
  ShowSize();
  return true;
}

// Integer arithmetic that drops the remainder: a base of 33 at zoom 125 gives 4125 / 100 = 41.
void CExportFontDlg::ShowSize() {
  choice_.size = choice_.base * choice_.zoom / 100;
  if (kind_ == ExportFontKind::Overlays) SetDlgItemText(kExportSize, QString::number(choice_.size));
  else SetDlgItemText(kExportBase, QStringLiteral("%1%").arg(choice_.size));
}

void CExportFontDlg::OnZoom() {
  choice_.zoom = GetPos(kExportZoom);
  ShowSize();
}

void CExportFontDlg::OnDefaults() {
  SetPos(kExportZoom, kDefaultExportZoom);
  // Set directly as well, so the size below does not depend on SetPos raising a notification.
  choice_.zoom = kDefaultExportZoom;
  // choice_.weight keeps its old value until OnOK reads the combo.
  control_as<QComboBox>(kExportWeight)->setCurrentIndex(kWeightBold);
  ShowSize();
}

void CExportFontDlg::OnOK() {
  // A combo without a selection reports -1, which the clamp turns into kWeightNormal.
  choice_.weight = std::clamp(control_as<QComboBox>(kExportWeight)->currentIndex(), 0, 2);
  choice_.zoom = GetPos(kExportZoom);
  ShowSize();
  WriteExportFontChoice(kind_, choice_);
  ui::Dialog::OnOK();
}

// The nearest ui::Window among the parents gets the message. Enter is accepted and not passed to
// QLineEdit, so the base class does not act on it as well.
void CMFCEditWithReturn::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* win = dynamic_cast<ui::Window*>(w)) {
        ui::SendMessage(win->hwnd(), message_, 0, 0);
        break;
      }
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

}  // namespace kanalysis
