/*
 * Builds the small modal dialogs that adjust an image or ask for a bit count, a colour channel or
 * clipping fractions. In the slider dialogs a moved slider updates values_, MakeOperation packs
 * those values into a closure, and LivePreview runs it; OK waits for the newest result and Cancel
 * restores the image. Each slider dialog must run the base OnInitDialog first, then SetSlider for
 * its sliders, and disable OK last. The radio dialogs leave the choice in a public member, while
 * the clipping dialog writes to the settings. RunAdjustDialog picks a slider dialog by command and
 * names the finished step.
 */
#include "processing/adjust_dialogs.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QSlider>
#include <cmath>

#include "image/tone.h"
#include "platform/ui/message_box.h"
#include "processing/dialog_buddies.h"
#include "processing/image_commands.h"
#include "processing/num_edit.h"
#include "processing/processing_ids.h"
#include "processing/settings.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

// ---- the preview dialog --------------------------------------------------------------------------

PreviewDialog::PreviewDialog(const ui::DialogTemplate& tmpl, kviews::CVantorView* view, std::span<const Slider> sliders)
    : ui::Dialog(tmpl, view), view_(view), sliders_(sliders), preview_(view) {
  link_label_buddies(this);
  // A filter that fails shows the image as it was and says why; OK then commits nothing.
  preview_.on_shown = [this] {
    // Once closing_ is set, OnOK's own callback reports a failure, so staying silent here keeps
    // the same error from being shown twice.
    if (!closing_ && preview_.last_result() < 0) ReportFilterError(preview_.last_result());
  };
}

namespace {
// Matches a slider notification from any control id and hands the id to the member function. The
// cast needs the target to be a D, which holds as long as the entry sits only in the table of D
// and of classes derived from it. Sorting out ids that are no slider is left to the handler.
template <class D>
ui::CommandTable::Entry slider_entry(std::uint32_t code, void (D::*fn)(int)) {
  return {0, 0xFFFF, code, [fn](ui::CommandTarget* t, std::uint32_t id) { (static_cast<D*>(t)->*fn)(int(id)); }, {}};
}
}  // namespace

// Tables of derived dialogs must chain to this one, as CAdjustColorDlg's does, or their sliders
// stop previewing.
const ui::CommandTable PreviewDialog::kCommands(&ui::Dialog::kCommands,
                                                {slider_entry(ui::TB_POSITION, &PreviewDialog::OnSliderPosition),
                                                 slider_entry(ui::TB_RELEASED, &PreviewDialog::OnSliderReleased)});

// Returns the last accepted position, not the live one: during a drag with PreviewOnRelease the
// control is already ahead of values_. A slider that SetSlider has not set up yet reads as 0.
int PreviewDialog::value(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? 0 : it->second;
}

// Returns true even when the preview could not be set up and the dialog has already been ended
// with Cancel, so the setup in derived classes still runs after that and must not rely on a
// working preview.
bool PreviewDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (!preview_.ok()) {
    ui::MessageBox(step_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING, this);
    EndDialog(static_cast<int>(ui::IDCANCEL));
  }
  return true;
}

// The range goes in before the position, because a slider clamps its position to the range it has
// at that moment. The tick distance doubles as the page step. values_ and the value text are
// written here directly, so setting up a slider needs no preview to bring them in line.
void PreviewDialog::SetSlider(int id, int min, int max, int pos, int tick) {
  SetRange(id, min, max);
  SetPos(id, pos);
  if (auto* s = control_as<QSlider>(id)) {
    s->setTickInterval(tick);
    s->setPageStep(tick);
  }
  values_[id] = pos;
  for (const Slider& sl : sliders_)
    if (sl.id == id) SetDlgItemText(sl.value_text, ValueText(id, pos));
}

// The values follow the order of sliders_, which makes two results comparable element by element.
std::vector<int> PreviewDialog::Params() const {
  std::vector<int> p;
  for (const Slider& s : sliders_) p.push_back(value(s.id));
  return p;
}

// Remembers what the request was made from, so that OnOK can tell whether the newest preview still
// matches the sliders. last_params_ is empty before the first request and so differs from the
// values of any dialog with sliders.
void PreviewDialog::PreviewNow() {
  last_params_ = Params();
  preview_.Request(MakeOperation());
}

// Runs for each position change, by mouse or keyboard. The value text follows at once, but values_
// changes only when a preview is due, since it records what was last previewed.
void PreviewDialog::OnSliderPosition(int id) {
  if (closing_) return;
  const Slider* slider = nullptr;
  for (const Slider& s : sliders_)
    if (s.id == id) slider = &s;
  // The table entry passes on every control id, so one that is not in sliders_ ends here.
  if (!slider) return;
  const int pos = GetPos(id);
  SetDlgItemText(slider->value_text, ValueText(id, pos));
  if (PreviewOnRelease()) {
    // While the handle is held, only the text moves and values_ keeps the old position. Dragging
    // from 0 to 40 thus leaves value(id) at 0, and OnSliderReleased sees the difference and
    // previews once. A keyboard step has no handle down and goes on to preview straight away.
    auto* s = control_as<QSlider>(id);
    if (s && s->isSliderDown()) return;
  }
  // A repeated notification for the same position would only start the same computation again.
  if (value(id) == pos) return;
  // The new value must be stored before PreviewNow, because MakeOperation and Params read values_.
  // OnValuesChanged comes in between so that a derived dialog can adjust its own state before the
  // operation is built.
  values_[id] = pos;
  EnableControl(static_cast<int>(ui::IDOK), true);
  OnValuesChanged();
  PreviewNow();
}

// Counterpart of OnSliderPosition for dialogs that preview on release; in the others each position
// has been previewed already. A handle dragged away and back to its starting point finds value(id)
// unchanged and previews nothing.
void PreviewDialog::OnSliderReleased(int id) {
  if (closing_ || !PreviewOnRelease()) return;
  const int pos = GetPos(id);
  if (value(id) == pos) return;
  values_[id] = pos;
  EnableControl(static_cast<int>(ui::IDOK), true);
  OnValuesChanged();
  PreviewNow();
}

void PreviewDialog::OnOK() {
  if (closing_) return;
  // Reads the controls once more, since a position may not have reached values_ yet. If that
  // changes the parameters, a last preview is requested, so what is committed matches what the
  // sliders show.
  for (const Slider& s : sliders_) values_[s.id] = GetPos(s.id);
  if (Params() != last_params_) PreviewNow();
  // From here on slider messages and a second OK are ignored, but OnCancel still works while the
  // result is awaited.
  closing_ = true;
  EnableControl(static_cast<int>(ui::IDOK), false);
  // The newest preview becomes the result; while it is still computed the dialog stays responsive.
  if (preview_.busy()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // Kept for the callback, because busy() may answer differently by the time it runs. Override
  // cursors form a stack, so the one pushed above must be popped exactly once, and only if it was
  // pushed.
  const bool waited = preview_.busy();
  preview_.WhenShown([this, waited](int result) {
    if (waited) QGuiApplication::restoreOverrideCursor();
    if (result < 0) {
      // A filter that failed is not committed: the image goes back as it was.
      preview_.Restore();
      ReportFilterError(result);
      return EndDialog(static_cast<int>(ui::IDCANCEL));
    }
    // The preview already on the view is the result, so nothing has to be computed or copied here.
    EndDialog(static_cast<int>(ui::IDOK));
  });
}

void PreviewDialog::OnCancel() {
  // Must be read before closing_ is set and before Restore, either of which could change the
  // answer. It is true when Cancel arrives while OnOK is still waiting, and then the wait cursor
  // pushed there has to be popped here. A plain Cancel finds closing_ false and leaves the cursor
  // alone.
  const bool waiting = closing_ && preview_.busy();
  closing_ = true;
  preview_.Restore();
  if (waiting) QGuiApplication::restoreOverrideCursor();
  EndDialog(static_cast<int>(ui::IDCANCEL));
}

// ---- brightness and contrast ---------------------------------------------------------------------

namespace {
// The numbers after the text are the grid row and column. Ids 1 and 2 are OK and Cancel; the
// negative ids belong to captions, and the ids of the sliders and value texts must match the
// slider table below.
constexpr ControlSpec kBcControls[] = {
    {-1, ControlKind::label, u"&Brightness", 0, 0}, {1389, ControlKind::slider, u"", 0, 1},
    {1405, ControlKind::label, u"0", 0, 2},         {-2, ControlKind::label, u"C&ontrast", 1, 0},
    {1223, ControlKind::slider, u"", 1, 1},         {1407, ControlKind::label, u"0", 1, 2},
    {1, ControlKind::default_button, u"OK", 2, 1},  {2, ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kBc{519, u"IDD_ADJUSTBC", u"Adjust Brightness/Contrast", kBcControls};
// Pairs each slider with the label that shows its position. The order also sets the order of
// Params.
constexpr PreviewDialog::Slider kBcSliders[] = {{1389, 1405}, {1223, 1407}};

// Reserves room for a sign and four digits, so that the layout does not shift when a text grows
// from 0 to -150. Only the first slider gets a minimum width, as the others share its grid column.
// The span must not be empty.
void size_value_texts(ui::Dialog& d, std::span<const PreviewDialog::Slider> sliders) {
  for (const auto& s : sliders)
    if (auto* l = d.control_as<QLabel>(s.value_text)) {
      l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("-0000")));
    }
  if (auto* s = d.control_as<QSlider>(sliders.front().id)) s->setMinimumWidth(240);
}
}  // namespace

CAdjustBCDlg::CAdjustBCDlg(kviews::CVantorView* view) : PreviewDialog(kBc, view, kBcSliders) {
  size_value_texts(*this, kBcSliders);
}

bool CAdjustBCDlg::OnInitDialog() {
  PreviewDialog::OnInitDialog();
  SetSlider(1389, -150, 150, 0, 10);
  SetSlider(1223, -150, 150, 0, 10);
  // Both sliders start at 0, so there is nothing to commit until one of them moves and
  // OnSliderPosition enables OK again.
  EnableControl(1, false);
  return true;
}

// The values are copied into the closure because it runs on a worker while the sliders may move
// on. Brightness is applied first and contrast works on its result, so swapping the two calls can
// change the image. Returning 0 means success; a negative result would be reported as a filter
// error.
LivePreview::Operation CAdjustBCDlg::MakeOperation() const {
  const int b = brightness(), c = contrast();
  return [b, c](kimage::Dib* d) {
    kimage::dib_adjust_brightness(d, b);
    kimage::dib_adjust_contrast(d, c);
    return 0;
  };
}

// ---- colour --------------------------------------------------------------------------------------

namespace {
constexpr ControlSpec kColorControls[] = {
    {-1, ControlKind::group, u"Color Modules", 0, 0, 3, 3},
    {1146, ControlKind::radio, u"&RGB", 1, 0},
    {1026, ControlKind::radio, u"&CMYK", 1, 1},
    {1159, ControlKind::radio, u"HS&I", 2, 0},
    {1165, ControlKind::radio, u"H&LS", 2, 1},
    {1470, ControlKind::label, u"R", 3, 0},
    {1421, ControlKind::slider, u"", 3, 1},
    {1483, ControlKind::label, u"0", 3, 2},
    {1473, ControlKind::label, u"G", 4, 0},
    {1423, ControlKind::slider, u"", 4, 1},
    {1487, ControlKind::label, u"0", 4, 2},
    {1477, ControlKind::label, u"B", 5, 0},
    {1425, ControlKind::slider, u"", 5, 1},
    {1491, ControlKind::label, u"0", 5, 2},
    {1, ControlKind::default_button, u"OK", 6, 1},
    {2, ControlKind::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kColor{527, u"IDD_COLOR", u"Adjust Color", kColorControls};
constexpr PreviewDialog::Slider kColorSliders[] = {{1421, 1483}, {1423, 1487}, {1425, 1491}};

// Per mode: radio button, channel labels, and range and tick of the three sliders.
struct ColorMode {
  std::uint32_t button;
  const char16_t* labels[3];
  // Half the span of each slider: 180 gives a slider from -180 to 180 with 0 as its start.
  int range[3];
  int tick[3];
};
// The row index is the mode number that dib_adjust_color receives, so rows must not be reordered:
// 0 is RGB, 1 CMYK, 2 HSI and 3 HLS.
constexpr ColorMode kColorModes[] = {
    {1146, {u"R", u"G", u"B"}, {100, 100, 100}, {10, 10, 10}},
    {1026, {u"C", u"M", u"Y"}, {100, 100, 100}, {10, 10, 10}},
    {1159, {u"H", u"S", u"I"}, {180, 275, 442}, {20, 20, 20}},
    {1165, {u"H", u"L", u"S"}, {180, 100, 100}, {20, 10, 10}},
};
// Runs parallel to kColorSliders and to the columns of ColorMode: entry i captions slider i.
constexpr int kColorLabels[] = {1470, 1473, 1477};
}  // namespace

// The radio ids are not consecutive, so each button gets a range of its own with equal ends.
const ui::CommandTable CAdjustColorDlg::kCommands(&PreviewDialog::kCommands,
                                                  {ui::on_command_range(1146, 1146, &CAdjustColorDlg::OnMode),
                                                   ui::on_command_range(1026, 1026, &CAdjustColorDlg::OnMode),
                                                   ui::on_command_range(1159, 1159, &CAdjustColorDlg::OnMode),
                                                   ui::on_command_range(1165, 1165, &CAdjustColorDlg::OnMode)});

CAdjustColorDlg::CAdjustColorDlg(kviews::CVantorView* view) : PreviewDialog(kColor, view, kColorSliders) {
  size_value_texts(*this, kColorSliders);
}

bool CAdjustColorDlg::OnInitDialog() {
  PreviewDialog::OnInitDialog();
  // The checked button and the mode number have to agree: 1146 is the button of row 0.
  CheckDlgButton(1146, true);
  ApplyMode(0);
  return true;
}

// Gives the three sliders the captions and ranges of the mode and puts them back to 0, since a
// position in one colour model means nothing in another. Params does not contain the mode;
// disabling OK covers that, because OK is enabled again only by a slider move, which previews with
// the new mode.
void CAdjustColorDlg::ApplyMode(int mode) {
  mode_ = mode;
  const ColorMode& m = kColorModes[mode];
  for (int i = 0; i < 3; ++i) {
    SetDlgItemText(kColorLabels[i], QString::fromUtf16(m.labels[i]));
    SetSlider(kColorSliders[i].id, -m.range[i], m.range[i], 0, m.tick[i]);
  }
  EnableControl(1, false);
}

// Clicking the mode that is already selected also resets its sliders to 0.
void CAdjustColorDlg::OnMode(std::uint32_t id) {
  for (int i = 0; i < 4; ++i)
    if (kColorModes[i].button == id) {
      for (const ColorMode& m : kColorModes) CheckDlgButton(static_cast<int>(m.button), m.button == id);
      // The preview stays on screen until a slider moves; the next preview starts from the original.
      ApplyMode(i);
    }
}

// Mode and values are copied together, so a later change of mode cannot mix with a preview still
// being computed. What a, b and c stand for depends on the mode: in HSI they are hue, saturation
// and intensity.
LivePreview::Operation CAdjustColorDlg::MakeOperation() const {
  const int mode = mode_;
  const double a = value(1421), b = value(1423), c = value(1425);
  return [mode, a, b, c](kimage::Dib* d) {
    kimage::dib_adjust_color(d, mode, a, b, c);
    return 0;
  };
}

// ---- gamma ---------------------------------------------------------------------------------------

namespace {
constexpr ControlSpec kGammaControls[] = {
    {-1, ControlKind::label, u"&Gamma", 0, 0}, {1217, ControlKind::slider, u"", 0, 1},
    {1408, ControlKind::label, u"1.0", 0, 2},  {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kGammaTmpl{508, u"IDD_GAMMA", u"Gamma Adjustment", kGammaControls};
constexpr PreviewDialog::Slider kGammaSliders[] = {{1217, 1408}};
}  // namespace

CAdjustGammaDlg::CAdjustGammaDlg(kviews::CVantorView* view) : PreviewDialog(kGammaTmpl, view, kGammaSliders) {
  size_value_texts(*this, kGammaSliders);
}

bool CAdjustGammaDlg::OnInitDialog() {
  PreviewDialog::OnInitDialog();
  // 0.0 to 3.0 in tenths; at 0.0 the table turns every level white (level^0 is 1).
  SetSlider(1217, 0, 30, 10, 1);
  EnableControl(1, false);
  return true;
}

QString CAdjustGammaDlg::ValueText(int, int pos) const { return QString::number(pos / 10.0, 'f', 1); }

LivePreview::Operation CAdjustGammaDlg::MakeOperation() const {
  const double g = gamma();
  return [g](kimage::Dib* d) {
    kimage::dib_adjust_gamma(d, g);  // 0 means nothing to do (gamma 1), not a failure
    return 0;
  };
}

// ---- highlight, midtone, shadow ------------------------------------------------------------------

namespace {
constexpr ControlSpec kHmsControls[] = {
    {-1, ControlKind::label, u"&HL", 0, 0},    {1313, ControlKind::slider, u"", 0, 1},
    {1414, ControlKind::label, u"0", 0, 2},    {-2, ControlKind::label, u"&M", 1, 0},
    {1320, ControlKind::slider, u"", 1, 1},    {1415, ControlKind::label, u"0", 1, 2},
    {-3, ControlKind::label, u"&S", 2, 0},     {1339, ControlKind::slider, u"", 2, 1},
    {1416, ControlKind::label, u"0", 2, 2},    {1, ControlKind::default_button, u"OK", 3, 1},
    {2, ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kHms{509, u"IDD_HMS", u"Hightlight/Midtone/Shadow", kHmsControls};
constexpr PreviewDialog::Slider kHmsSliders[] = {{1313, 1414}, {1320, 1415}, {1339, 1416}};
}  // namespace

CAdjustHmsDlg::CAdjustHmsDlg(kviews::CVantorView* view) : PreviewDialog(kHms, view, kHmsSliders) {
  size_value_texts(*this, kHmsSliders);
}

bool CAdjustHmsDlg::OnInitDialog() {
  PreviewDialog::OnInitDialog();
  // All three start at 0 and share one range, so a slider added to kHmsSliders is set up here
  // without further code.
  for (const auto& s : kHmsSliders) SetSlider(s.id, -100, 100, 0, 10);
  EnableControl(1, false);
  return true;
}

LivePreview::Operation CAdjustHmsDlg::MakeOperation() const {
  const int h = value(1313), m = value(1320), s = value(1339);
  return [h, m, s](kimage::Dib* d) {
    kimage::dib_adjust_hms(d, h, m, s);
    return 0;
  };
}

// ---- bit counts and channel ----------------------------------------------------------------------

namespace {
constexpr ControlSpec kClrQuantControls[] = {
    {-1, ControlKind::group, u"Color Bits", 0, 0, 5, 1}, {1196, ControlKind::radio, u"&24 bits", 1, 0},
    {1210, ControlKind::radio, u"&8 bits", 2, 0},        {1221, ControlKind::radio, u"&4 bits", 3, 0},
    {1231, ControlKind::radio, u"&1 bit", 4, 0},         {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 2, 1},
};
constexpr ui::DialogTemplate kClrQuant{530, u"IDD_CLRQUANT", u"Color Bits", kClrQuantControls};
// Maps each radio button to its bit count. The same table builds the command entries, sets the
// checked button and translates a click, so a new choice needs only a row here and a control in
// the template.
constexpr std::pair<std::uint32_t, int> kClrQuantBits[] = {{1196, 24}, {1210, 8}, {1221, 4}, {1231, 1}};

constexpr ControlSpec kColorBitsControls[] = {
    {1201, ControlKind::group, u"New Color Bits", 0, 0, 5, 1},
    {1539, ControlKind::radio, u"&24 Bits", 1, 0},
    {1540, ControlKind::radio, u"&8 Bits", 2, 0},
    {1542, ControlKind::radio, u"&4 Bits", 3, 0},
    {1544, ControlKind::radio, u"&1 Bit", 4, 0},
    {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 2, 1},
};
constexpr ui::DialogTemplate kColorBits{528, u"IDD_COLORBITS", u"Change Color Bits", kColorBitsControls};
constexpr std::pair<std::uint32_t, int> kColorBitsBits[] = {{1539, 24}, {1540, 8}, {1542, 4}, {1544, 1}};

constexpr ControlSpec kColorSelectControls[] = {
    {-1, ControlKind::group, u"Color", 0, 0, 4, 1}, {1091, ControlKind::radio, u"&Red", 1, 0},
    {1100, ControlKind::radio, u"&Green", 2, 0},    {1107, ControlKind::radio, u"&Blue", 3, 0},
    {1, ControlKind::default_button, u"OK", 1, 1},  {2, ControlKind::button, u"Cancel", 2, 1},
};
constexpr ui::DialogTemplate kColorSelect{529, u"IDD_COLORSELECT", u"Select Color", kColorSelectControls};
constexpr std::pair<std::uint32_t, int> kChannels[] = {{1091, 1}, {1100, 2}, {1107, 3}};

// Makes one command entry per button, all calling fn, which finds the value by the id it receives.
// Taking the array by reference lets the compiler deduce its length.
template <class T, std::size_t N>
std::vector<ui::CommandTable::Entry> button_entries(const std::pair<std::uint32_t, int> (&buttons)[N],
                                                    void (T::*fn)(std::uint32_t)) {
  std::vector<ui::CommandTable::Entry> e;
  for (const auto& b : buttons) e.push_back(ui::on_command_range(b.first, b.first, fn));
  return e;
}
}  // namespace

const ui::CommandTable CClrQuantDlg::kCommands(&ui::Dialog::kCommands,
                                               button_entries(kClrQuantBits, &CClrQuantDlg::OnBits));
const ui::CommandTable CColorBitsDlg::kCommands(&ui::Dialog::kCommands,
                                                button_entries(kColorBitsBits, &CColorBitsDlg::OnBits));
const ui::CommandTable CColorDlg::kCommands(&ui::Dialog::kCommands, button_entries(kChannels, &CColorDlg::OnChannel));

CClrQuantDlg::CClrQuantDlg(int b, QWidget* parent) : ui::Dialog(kClrQuant, parent), bits(b) {}

bool CClrQuantDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Any other depth is offered as 24, so a button is always checked: an image of 16 or 32 bits
  // starts at 24.
  if (bits != 1 && bits != 4 && bits != 8) bits = 24;
  for (const auto& [id, n] : kClrQuantBits) CheckDlgButton(static_cast<int>(id), n == bits);
  return true;
}

// The choice is stored on the click and not on OK, so bits may have changed even when the dialog
// is cancelled; it counts only after OK.
void CClrQuantDlg::OnBits(std::uint32_t id) {
  for (const auto& [b, n] : kClrQuantBits)
    if (b == id) bits = n;
}

CColorBitsDlg::CColorBitsDlg(int b, QWidget* parent) : ui::Dialog(kColorBits, parent), bits(b) {}

bool CColorBitsDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Unlike CClrQuantDlg, this keeps the given count as it is: one outside the table checks no
  // button, and bits stays unchanged until a click.
  for (const auto& [id, n] : kColorBitsBits) CheckDlgButton(static_cast<int>(id), n == bits);
  EnableControl(1542, false);
  EnableControl(1544, false);
  return true;
}

void CColorBitsDlg::OnBits(std::uint32_t id) {
  for (const auto& [b, n] : kColorBitsBits)
    if (b == id) bits = n;
}

CColorDlg::CColorDlg(QWidget* parent) : ui::Dialog(kColorSelect, parent) {}

bool CColorDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  CheckDlgButton(1091, true);
  // Set together with the button, so the dialog starts with red each time it opens, whatever
  // channel held before.
  channel = 1;
  return true;
}

void CColorDlg::OnChannel(std::uint32_t id) {
  for (const auto& [b, n] : kChannels)
    if (b == id) channel = n;
}

// ---- auto correction -----------------------------------------------------------------------------

namespace {
// The edits and spin controls are not in this template; the constructor adds them to the layouts
// of groups -1 and -4, beside the labels.
constexpr ControlSpec kAutoSetupControls[] = {
    {-1, ControlKind::group, u"Auto Level", 0, 0, 3, 1}, {-2, ControlKind::label, u"&Low Clipping", 1, 0},
    {-3, ControlKind::label, u"&High Clipping", 2, 0},   {-4, ControlKind::group, u"Auto Contrast", 3, 0, 3, 1},
    {-5, ControlKind::label, u"L&ow Clipping", 4, 0},    {-6, ControlKind::label, u"H&igh Clipping", 5, 0},
    {1, ControlKind::default_button, u"OK", 6, 1},       {2, ControlKind::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kAutoSetup{521, u"IDD_AUTOSETUP", u"Auto Range", kAutoSetupControls};
// Edit id, spin id, label id, settings value, its group and row there.
struct ClipField {
  int edit, spin, label;
  const char16_t* value;
  int group, row;
};
// The order is fixed by edit(i) and spin(i), whose callers count on it. The row is the one inside
// the group, so it starts at 0 again for Auto Contrast.
constexpr ClipField kClipFields[] = {
    {1427, 1469, -2, u"low_level", -1, 0},
    {1472, 1475, -3, u"high_level", -1, 1},
    {1479, 1481, -5, u"low_contrast", -4, 0},
    {1485, 1489, -6, u"high_contrast", -4, 1},
};
// Equals 999 in the stored unit of one ten-thousandth. The message in OnOK spells out the same
// limit as text, so the two have to change together.
constexpr float kClipMax = 0.0999f;
}  // namespace

CAutoClippingDlg::CAutoClippingDlg(QWidget* parent) : ui::Dialog(kAutoSetup, parent) {
  for (std::size_t i = 0; i < 4; ++i) {
    QWidget* group = control(kClipFields[i].group);
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    // The group is the Qt parent and deletes the controls; edits_ and spins_ only point to them.
    // Each group in the template therefore has to exist and have a grid layout.
    edits_[i] = new CNumEdit(group);
    edits_[i]->setObjectName(QString::number(kClipFields[i].edit));
    spins_[i] = new CNumSpinCtrl(group);
    grid->addWidget(edits_[i], kClipFields[i].row, 1);
    grid->addWidget(spins_[i], kClipFields[i].row, 2, Qt::AlignLeft);
    // With the edit as its buddy, the label's Alt shortcut moves the focus into the edit.
    if (auto* l = control_as<QLabel>(kClipFields[i].label)) l->setBuddy(edits_[i]);
    connect(edits_[i], &QLineEdit::textChanged, this, [this] { EnableControl(1, true); });
  }
}

CAutoClippingDlg::~CAutoClippingDlg() = default;

bool CAutoClippingDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (std::size_t i = 0; i < 4; ++i) {
    // Settings hold ten-thousandths as whole numbers: 50, the value passed along here, becomes
    // 0.005.
    const float fraction = static_cast<float>(read_setting(u"Adjust", kClipFields[i].value, 50)) / 10000.0f;
    spins_[i]->SetBuddy(edits_[i]);
    spins_[i]->SetRange(0, kClipMax);
    spins_[i]->SetPos(fraction);
    // One spin step equals one stored unit, so each step can be saved without loss.
    spins_[i]->SetDelta(0.0001f);
  }
  // Has to come last: the constructor connected textChanged to enabling OK, so text filled in
  // above may already have enabled it.
  EnableControl(1, false);
  return true;
}

// Checks all four fields before writing one, so a bad entry in the last field leaves the settings
// as they were. The dialog then stays open with that field selected for retyping.
void CAutoClippingDlg::OnOK() {
  float values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (edits_[i]->Verify() != CNumEdit::kValid) {
      edits_[i]->setFocus();
      edits_[i]->selectAll();
      QString text = step_text(u"ids_realminmax");
      text.replace(QLatin1String("%1"), QStringLiteral("0")).replace(QLatin1String("%2"), QStringLiteral("0.0999"));
      ui::MessageBox(text, ui::MB_OK | ui::MB_ICONINFORMATION, this);
      return;
    }
    values[i] = edits_[i]->GetValue();
  }
  // Rounded, so that a fraction shown as 0.0007 is stored as 7 and not one lower.
  for (std::size_t i = 0; i < 4; ++i)
    write_setting(u"Adjust", kClipFields[i].value, static_cast<int>(std::lround(double(values[i]) * 10000.0)));
  ui::Dialog::OnOK();
}

// ---- running the adjustment dialogs --------------------------------------------------------------

bool RunAdjustDialog(std::uint32_t command, kviews::CVantorView* view, QString* step_name) {
  // Owned here until the function returns, because the gamma step's name is read from the dialog
  // after it has closed.
  std::unique_ptr<PreviewDialog> dlg;
  QString name;
  switch (command) {
    case cmd::kBrightnessContrast: dlg = std::make_unique<CAdjustBCDlg>(view); break;
    case cmd::kAdjustColor: dlg = std::make_unique<CAdjustColorDlg>(view); break;
    case cmd::kHms: dlg = std::make_unique<CAdjustHmsDlg>(view); break;
    case cmd::kGamma: dlg = std::make_unique<CAdjustGammaDlg>(view); break;
    default: return false;
  }
  // On anything but OK, *step_name is left untouched.
  if (dlg->DoModal() != static_cast<int>(ui::IDOK)) return false;
  switch (command) {
    case cmd::kBrightnessContrast: name = step_text(u"ids_pdbcadj"); break;
    case cmd::kAdjustColor: name = step_text(u"ids_pdcoloradj"); break;
    case cmd::kHms: name = step_text(u"ids_pdhmsadj"); break;
    // Only gamma can get here, since other commands have returned in the first switch; the cast to
    // CAdjustGammaDlg relies on that. A dialog added above needs its own case here too.
    default:
      name = QStringLiteral("%1: %2").arg(step_text(u"ids_pdgammaadj"),
                                          QString::number(static_cast<CAdjustGammaDlg*>(dlg.get())->gamma(), 'f', 0));
      break;
  }
  if (step_name) *step_name = name;
  return true;
}

// ---- colour helpers ------------------------------------------------------------------------------

void ColorHsl::FromRgb() {
  // Whoever changes red, green or blue afterwards must clear computed, or the old result stays.
  if (computed) return;
  const float r = red, g = green, b = blue;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  // 510 is twice 255, so lightness runs from 0 to 1.
  lightness = (mx + mn) / 510.0f;
  // A grey has no hue, and handling it here keeps d from being 0 in the divisions below.
  if (mx == mn) {
    hue = 0;
    saturation = 0;
  } else {
    const float d = mx - mn;
    // For a maximum of 200 and a minimum of 100, lightness is 300/510, about 0.59, so saturation
    // is 100/210, about 0.48. Neither divisor can be 0, as the maximum is above the minimum here.
    saturation = lightness <= 0.5f ? d / (mx + mn) : d / (510.0f - mx - mn);
    const float R = (mx - r) / d, G = (mx - g) / d, B = (mx - b) / d;
    // Each line measures from the strongest channel: red near 360, green near 120, blue near 240.
    // For 255, 128, 0 this gives about 390, which the wrap below turns into about 30. When two
    // channels tie, the later line wins with the same angle: yellow gives 420 and then 60. Pure
    // red stays at 360, because only larger values wrap.
    if (r == mx) hue = (B + 6.0f - G) * 60.0f;
    if (g == mx) hue = (R + 2.0f - B) * 60.0f;
    if (b == mx) hue = (G + 4.0f - R) * 60.0f;
    if (hue > 360.0f) hue -= 360.0f;
  }
  computed = true;
}

int HueToByte(float m1, float m2, float hue) {
  // A single wrap is enough for hues from -360 to 720, such as a hue shifted by 120 degrees for
  // another channel.
  if (hue > 360.0f) hue -= 360.0f;
  else if (hue < 0.0f) hue += 360.0f;
  // The channel climbs from m1 to m2 over the first 60 degrees, stays at m2 up to 180, falls back
  // by 240 and is m1 for the rest.
  float v = m1;
  if (hue < 60.0f) v = m1 + (m2 - m1) * hue / 60.0f;
  else if (hue < 180.0f) v = m2;
  else if (hue < 240.0f) v = m1 + (m2 - m1) * (240.0f - hue) / 60.0f;
  // Truncates: m1 = 0, m2 = 1 and hue 30 give 127.5 and return 127. The result stays within 0..255
  // only if m1 and m2 lie between 0 and 1.
  return static_cast<int>(v * 255.0f);
}

}  // namespace kproc
