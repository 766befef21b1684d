/*
 * Runs three small dialogs that edit a scale bar's length, its width in pixels, and a text. Each
 * loads its value field into the controls when it opens and writes it back in OnOK, so cancelling
 * leaves the caller's value alone. The two scale bar dialogs pass the typed text through parse
 * functions that return no value for bad input, and OnOK then reports the failure without calling
 * the base OnOK.
 */
#include "measure_ui/panes/annotation_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <cfloat>

#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/scalebar.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/ui/message_box.h"
#include "platform/ui/spin_text.h"

namespace kmeasure {

namespace {
constexpr ui::ControlSpec kLengthControls[] = {
    {CScalebarlenDlg::kEdit, ui::ControlKind::edit, u"", 0, 0},
    {CScalebarlenDlg::kUnits, ui::ControlKind::combo, u"", 0, 1},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kLengthDialog{547, u"IDD_SCALEBARLEN", u"Scale Bar", kLengthControls};

constexpr ui::ControlSpec kPixelControls[] = {
    {CScalebarpxdlg::kEdit, ui::ControlKind::spin, u"", 0, 0},  // the edit with its up-down control
    {-1, ui::ControlKind::label, u"Pixels", 0, 1},
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kPixelDialog{1361, u"IDD_SCALEBARPX", u"Scale Bar", kPixelControls};

// The template holds just the buttons in row 1; OnInitDialog puts the edit field into row 0.
constexpr ui::ControlSpec kTextControls[] = {
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kTextDialog{523, u"IDD_TEXT", u"Text", kTextControls};
}  // namespace

// The ratio is in units per metre, so "5" with ratio 1000 gives 0.005 metres. The number is read
// in the C locale: "0.5" parses and "0,5" does not.
std::optional<double> ParseScalebarLength(const QString& text, double ratio) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || ratio <= 0) return std::nullopt;
  const double metres = v / ratio;
  // Zero, negative and vanishingly small lengths fail here, and the negated comparison also
  // rejects NaN.
  if (!(metres > DBL_EPSILON)) return std::nullopt;
  return metres;
}

// Both limits are allowed values. A minus sign, a fraction such as "12.5" or an empty text already
// fails the unsigned conversion.
std::optional<int> ParseScalebarPixels(const QString& text) {
  bool ok = false;
  const unsigned v = text.trimmed().toUInt(&ok);
  if (!ok || v < unsigned(kScalebarMinPixels) || v > unsigned(kScalebarMaxPixels)) return std::nullopt;
  return int(v);
}

// ---- length ----------------------------------------------------------------------------------------

CScalebarlenDlg::CScalebarlenDlg(QWidget* parent) : ui::Dialog(kLengthDialog, parent) {}

const ui::CommandTable CScalebarlenDlg::kTable(&ui::Dialog::kCommands,
                                               {ui::on_notify(kEdit, ui::EN_CHANGE, &CScalebarlenDlg::UpdateOk),
                                                ui::on_notify(kUnits, ui::CBN_SELCHANGE, &CScalebarlenDlg::UpdateOk)});

bool CScalebarlenDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const UnitTable& t = Units();
  auto* combo = control_as<QComboBox>(kUnits);
  // Entry k is unit slot k + 1: the pixel unit is never offered.
  for (int slot = 1; slot < t.UsedCount() && slot < kUnitSlots; ++slot)
    combo->addItem(
        QString::fromStdU16String(kbase::format(u"%s (%s)", t.slots[size_t(slot)].name, t.UnitText(slot).c_str())));
  // Qt selects the first entry added to an empty combo box, so the selection is cleared; otherwise
  // a unit would appear chosen while the pixel unit is current.
  combo->setCurrentIndex(-1);
  if (t.lengthUnit > 0) {
    // Slot 3 is entry 2, because slot 0 is left out. With the pixel unit current, both unit and
    // length stay empty and OK starts disabled.
    combo->setCurrentIndex(t.lengthUnit - 1);
    if (metres > 0) {
      SetDlgItemText(kEdit, QString::fromStdU16String(FormatScalebarNumber(metres, LiveMeasureSettings())));
    }
  }
  UpdateOk();
  return true;
}

// Asks just for a chosen unit and some text, so "abc" still enables OK; OnOK does the number
// check.
void CScalebarlenDlg::UpdateOk() {
  auto* combo = control_as<QComboBox>(kUnits);
  EnableControl(1, combo && combo->currentIndex() >= 0 && !GetDlgItemText(kEdit).trimmed().isEmpty());
}

void CScalebarlenDlg::OnOK() {
  const int entry = control_as<QComboBox>(kUnits)->currentIndex();
  if (entry < 0) return;
  // Adds back the skipped pixel slot: entry 2 reads the ratio of slot 3.
  const auto m = ParseScalebarLength(GetDlgItemText(kEdit), Units().slots[size_t(entry + 1)].ratio);
  if (!m) return FailValidation(kEdit, u"ids_inputv", ui::MB_ICONWARNING);
  metres = *m;
  ui::Dialog::OnOK();
}

// ---- pixels ----------------------------------------------------------------------------------------

CScalebarpxdlg::CScalebarpxdlg(QWidget* parent) : ui::Dialog(kPixelDialog, parent) {}

bool CScalebarpxdlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Set before the value, because a Qt spin box starts with the range 0 to 99.
  SetRange(kEdit, kScalebarMinPixels, kScalebarMaxPixels);
  // OK checks the typed text itself, with its own warning.
  ui::check_text_in_dialog(control_as<QSpinBox>(kEdit));
  SetDlgItemText(kEdit, QString::number(pixels));
  return true;
}

// Parses the typed text rather than the spin box value, so an out-of-range entry gets the message
// with both limits and pixels stays unchanged.
void CScalebarpxdlg::OnOK() {
  const auto p = ParseScalebarPixels(GetDlgItemText(kEdit));
  if (!p) {
    const std::u16string text =
        kbase::format(std::u16string(tavrin_string(u"ids_intminmax")).c_str(), kScalebarMinPixels, kScalebarMaxPixels);
    return FailValidationText(kEdit, QString::fromStdU16String(text), ui::MB_ICONWARNING);
  }
  pixels = *p;
  ui::Dialog::OnOK();
}

// ---- text --------------------------------------------------------------------------------------------

CTextDlg::CTextDlg(QWidget* parent) : ui::Dialog(kTextDialog, parent) {}

bool CTextDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // A multi-line edit above the buttons; Enter makes a new line, Ctrl+Enter is not needed.
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("edit1048"));
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(edit_, 0, 0, 1, 2);
  edit_->setPlainText(QString::fromStdU16String(text));
  // Puts the cursor behind the existing text and scrolls to it, so typing continues at the end.
  edit_->moveCursor(QTextCursor::End);
  edit_->ensureCursorVisible();
  edit_->setFocus();
  setTabOrder(edit_, control(1));
  return true;
}

// Takes the text as typed, without trimming; an empty text is accepted and lines are separated by
// "\n". It relies on the edit field that OnInitDialog created.
void CTextDlg::OnOK() {
  text = edit_->toPlainText().toStdU16String();
  ui::Dialog::OnOK();
}

}  // namespace kmeasure
