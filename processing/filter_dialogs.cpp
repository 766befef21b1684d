/*
 * Runs a family of slider dialogs from one table of specs and, further down, a dialog that asks
 * for a part count or a length. RunFilterDialog looks up the command's spec and opens
 * COutsideFilterDlg, which sets its sliders from the spec and makes a first preview. MakeOperation
 * turns the current positions into a closure that holds copies of its arguments, so the closure
 * reads no control. The specs are static, and the dialog keeps a reference to its row. CDivideDlg
 * stands apart: it checks its text on OK and leaves the result in public fields.
 */
#include "processing/filter_dialogs.h"

#include <QSlider>

#include "outside/plexara/plexara.h"
#include "platform/ui/message_box.h"
#include "processing/dialog_buddies.h"
#include "processing/image_commands.h"
#include "processing/processing_ids.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

// The three-element arrays follow the order of kSliders. Entries from count upwards are unused, so
// the zeros there carry no meaning.
struct FilterDialogSpec {
  std::uint32_t command;
  const ui::DialogTemplate& tmpl;
  int min[3], max[3], def[3];
  int count;             // sliders used
  const char16_t* step;  // step-name key, or the literal name when not a key
  bool translated;
  bool defaults_button;
};

namespace {
constexpr int kDefaults = 1092;
constexpr int kRecursive = 1197, kNormalized = 1207;
// A slider id with the id of the value label in its row. A dialog takes the first count pairs, so
// one with two sliders must use the first two.
constexpr PreviewDialog::Slider kSliders[] = {{1421, 1141}, {1425, 1182}, {1426, 1145}};

// Expands to three table entries for name, slider and value in columns 0 to 2. The name stands
// directly left of the slider, where link_label_buddies looks for a label's control.
#define K_SLIDER_ROW(ROW, NAME_ID, NAME, SLIDER, VALUE)                                      \
  {NAME_ID, ControlKind::label, NAME, ROW, 0}, {SLIDER, ControlKind::slider, u"", ROW, 1}, { \
    VALUE, ControlKind::label, u"0", ROW, 2                                                  \
  }

constexpr ControlSpec kNlmControls[] = {
    K_SLIDER_ROW(0, -1, u"&Strength:", 1421, 1141),      K_SLIDER_ROW(1, -2, u"&Template Window:", 1425, 1182),
    K_SLIDER_ROW(2, -3, u"S&earch Window:", 1426, 1145), {kDefaults, ControlKind::button, u"&Defaults", 3, 0},
    {1, ControlKind::default_button, u"OK", 3, 1},       {2, ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kNlm{495, u"IDD_NLM", u"Non Local Means", kNlmControls};
// Reuses kNlmControls, so a change to those rows changes both dialogs.
constexpr ui::DialogTemplate kBm3d{1588, u"IDD_NLM", u"BM3D", kNlmControls};

constexpr ControlSpec kBfControls[] = {
    K_SLIDER_ROW(0, -1, u"&Value domain:", 1421, 1141),
    K_SLIDER_ROW(1, -2, u"S&pace domain:", 1425, 1182),
    {1, ControlKind::default_button, u"OK", 2, 1},
    {2, ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kBf{1362, u"IDD_BF", u"Bilateral Filter", kBfControls};

constexpr ControlSpec kClaheControls[] = {
    K_SLIDER_ROW(0, -1, u"&Strength:", 1421, 1141),
    {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kClahe{1364, u"IDD_CLAHE", u"Histogram Equalization", kClaheControls};
constexpr ui::DialogTemplate kLlc{1368, u"IDD_LLC", u"Local Color Correction", kClaheControls};

constexpr ControlSpec kUnsharpControls[] = {
    K_SLIDER_ROW(0, -1, u"R&adius:", 1421, 1141), K_SLIDER_ROW(1, -2, u"&Threshold:", 1425, 1182),
    K_SLIDER_ROW(2, -3, u"A&mount:", 1426, 1145), {1, ControlKind::default_button, u"OK", 3, 1},
    {2, ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kUnsharp{1365, u"IDD_UNSHARPMASK", u"Unsharp Mask", kUnsharpControls};

constexpr ControlSpec kSmoothControls[] = {
    {-4, ControlKind::group, u"Filter", 0, 0, 2, 3},
    {kRecursive, ControlKind::radio, u"&Recursive", 1, 0},
    {kNormalized, ControlKind::radio, u"&Normalized Convolution", 1, 1, 1, 2},
    K_SLIDER_ROW(2, -1, u"S&patial Sigma:", 1421, 1141),
    K_SLIDER_ROW(3, -2, u"R&ange Sigma:", 1425, 1182),
    {1, ControlKind::default_button, u"OK", 4, 1},
    {2, ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kSmooth{1367, u"IDD_EDGEPRESERVINGSMOOTH", u"Edge Preserving Smooth", kSmoothControls};

constexpr ControlSpec kDetailControls[] = {
    K_SLIDER_ROW(0, -1, u"S&patial Sigma:", 1421, 1141),
    K_SLIDER_ROW(1, -2, u"R&ange Sigma:", 1425, 1182),
    {1, ControlKind::default_button, u"OK", 2, 1},
    {2, ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kDetail{1366, u"IDD_DETAILENHANCE", u"Detail Enhance", kDetailControls};
#undef K_SLIDER_ROW

// The last flag must match the control list: only kNlmControls holds a kDefaults button.
const FilterDialogSpec kSpecs[] = {
    {cmd::kNonLocalMeans, kNlm, {1, 1, 5}, {20, 28, 84}, {5, 7, 21}, 3, u"ids_den", true, true},
    {cmd::kBm3d, kBm3d, {1, 1, 4}, {4, 16, 64}, {1, 4, 16}, 3, u"BM3D", false, true},
    {cmd::kBilateral, kBf, {1, 1, 0}, {10, 100, 0}, {5, 20, 0}, 2, u"ids_den", true, false},
    {cmd::kClahe, kClahe, {1, 0, 0}, {200, 0, 0}, {10, 0, 0}, 1, u"ids_pdhistogram", true, false},
    {cmd::kUnsharpMask, kUnsharp, {1, 1, 1}, {5, 255, 255}, {1, 5, 1}, 3, u"ids_sharpen", true, false},
    {cmd::kLocalColorCorrection, kLlc, {1, 0, 0}, {100, 0, 0}, {50, 0, 0}, 1, u"ids_llc", true, false},
    {cmd::kEdgePreservingSmooth, kSmooth, {0, 0, 0}, {200, 100, 0}, {60, 40, 0}, 2, u"ids_smooth", true, false},
    {cmd::kDetailEnhance, kDetail, {0, 0, 0}, {200, 100, 0}, {60, 40, 0}, 2, u"ids_detailenhance", true, false},
};

// Even values go up to the next odd one: 28 gives 29, 7 stays 7, and 0 or less gives 1.
int odd_at_least_1(int v) { return std::max(1, v % 2 == 0 ? v + 1 : v); }
}  // namespace

NlmArgs nlm_args(int p1, int p2, int p3) { return {static_cast<float>(p1), odd_at_least_1(p2), odd_at_least_1(p3)}; }

// The block is the smallest power of two above p2, so 4 gives 8 and 1 gives 2. The search value
// has to exceed the block: p2 = 16 with p3 = 16 gives block 32 and search 33.
Bm3dArgs bm3d_args(int p1, int p2, int p3) {
  int block = 2;
  if (p2 >= 2)
    while (block <= p2) block *= 2;
  return {static_cast<float>(p1), block, p3 > block ? p3 : block + 1};
}

// The pointer leads into the static table and stays valid while the program runs. Null means that
// the command has no dialog here.
const FilterDialogSpec* filter_dialog_spec(std::uint32_t command) {
  for (const FilterDialogSpec& s : kSpecs)
    if (s.command == command) return &s;
  return nullptr;
}

const ui::CommandTable COutsideFilterDlg::kCommands(&PreviewDialog::kCommands,
                                                    {ui::on_command(kDefaults, &COutsideFilterDlg::OnDefaults)});

COutsideFilterDlg::COutsideFilterDlg(const FilterDialogSpec& spec, kviews::CVantorView* view)
    : PreviewDialog(spec.tmpl, view, std::span<const Slider>(kSliders, static_cast<std::size_t>(spec.count))),
      spec_(spec) {
  for (int i = 0; i < spec.count; ++i)
    if (auto* s = control_as<QSlider>(kSliders[i].id)) {
      s->setMinimumWidth(240);
      s->setTickPosition(QSlider::NoTicks);
    }
}

// Ranges and radio buttons are set before PreviewNow, because MakeOperation reads them. The last
// SetSlider argument is a tenth of the range but at least 1: 1 to 200 gives 19, while 1 to 5 would
// give 0 without the max.
bool COutsideFilterDlg::OnInitDialog() {
  PreviewDialog::OnInitDialog();
  for (int i = 0; i < spec_.count; ++i)
    SetSlider(kSliders[i].id, spec_.min[i], spec_.max[i], spec_.def[i],
              std::max(1, (spec_.max[i] - spec_.min[i]) / 10));
  if (spec_.defaults_button) EnableControl(kDefaults, false);
  if (spec_.command == cmd::kEdgePreservingSmooth) {
    CheckDlgButton(kRecursive, true);
    CheckDlgButton(kNormalized, false);
  }
  // The first preview with the defaults; the dialog paints meanwhile.
  if (!ended()) PreviewNow();
  return true;
}

// The chosen kind goes behind the slider values, so two states that differ only in the radio
// button give different vectors.
std::vector<int> COutsideFilterDlg::Params() const {
  std::vector<int> p = PreviewDialog::Params();
  if (spec_.command == cmd::kEdgePreservingSmooth) p.push_back(IsDlgButtonChecked(kRecursive) ? 1 : 2);
  return p;
}

void COutsideFilterDlg::OnValuesChanged() {
  if (spec_.defaults_button) EnableControl(kDefaults, true);
}

void COutsideFilterDlg::OnDefaults() {
  EnableControl(kDefaults, false);
  for (int i = 0; i < spec_.count; ++i)
    SetSlider(kSliders[i].id, spec_.min[i], spec_.max[i], spec_.def[i],
              std::max(1, (spec_.max[i] - spec_.min[i]) / 10));
  PreviewNow();
}

// The closures capture plain values, since they may run on a worker while the controls change. p2
// and p3 are used only for commands whose dialogs have those sliders.
LivePreview::Operation COutsideFilterDlg::MakeOperation() const {
  const int p1 = value(1421), p2 = value(1425), p3 = value(1426);
  switch (spec_.command) {
    case cmd::kNonLocalMeans: {
      // At strength 1 the closure leaves the image alone and returns 0.
      if (p1 == 1) return [](kimage::Dib*) { return 0; };
      const NlmArgs a = nlm_args(p1, p2, p3);
      return [a](kimage::Dib* d) { return trevo_nlm(d, a.h, a.h, a.template_window, a.search_window); };
    }
    case cmd::kBm3d: {
      // As above; 1 is also the default strength of BM3D, so its first preview changes nothing.
      if (p1 == 1) return [](kimage::Dib*) { return 0; };
      const Bm3dArgs a = bm3d_args(p1, p2, p3);
      return [a](kimage::Dib* d) { return trevo_bm3d(d, a.strength, a.block, a.search); };
    }
    case cmd::kBilateral: return [p1, p2](kimage::Dib* d) { return trevo_bilateral(d, p1, p2); };
    case cmd::kClahe: return [p1](kimage::Dib* d) { return trevo_clahe(d, p1); };
    case cmd::kUnsharpMask: return [p1, p2, p3](kimage::Dib* d) { return trevo_unsharp_mask(d, p1, p2, p3); };
    // The strength is turned round: 1 to 100 becomes 100 to 1, and the default 50 is passed as 51.
    case cmd::kLocalColorCorrection: return [p1](kimage::Dib* d) { return trevo_llc(d, 101 - p1); };
    case cmd::kEdgePreservingSmooth: {
      const int kind = IsDlgButtonChecked(kRecursive) ? 1 : 2;
      return [kind, p1, p2](kimage::Dib* d) { return trevo_edgepreservingsmooth(d, kind, p1, p2); };
    }
    case cmd::kDetailEnhance: return [p1, p2](kimage::Dib* d) { return trevo_detailenhance(d, p1, p2); };
    default: return [](kimage::Dib*) { return -1; };
  }
}

// Some refusals show the unsupported format message through refuse, others just return false.
// Non-local means turns deep images away silently and other unfit formats with the message; BM3D
// does the reverse and speaks up for deep and 24-bit images. A missing image counts as 0 bits.
bool FilterDialogAccepts(std::uint32_t command, const kimage::Dib* image) {
  const unsigned bits = image ? image->bit_count() : 0;
  const bool deep = kimage::dib_is_deep_count(bits), grey = IsGrayPalette8(image);
  auto refuse = [] {
    ui::MessageBox(step_text(u"ids_unsupportformat"), ui::MB_OK | ui::MB_ICONINFORMATION);
    return false;
  };
  switch (command) {
    case cmd::kNonLocalMeans:
    case cmd::kClahe:
    case cmd::kLocalColorCorrection:
      if (bits == 24 || grey) return true;
      return deep ? false : refuse();
    case cmd::kBm3d:
      if (grey) return true;
      return (deep || bits == 24) ? refuse() : false;
    case cmd::kBilateral:
    case cmd::kUnsharpMask: return IsProcessableDib(image) ? true : refuse();
    case cmd::kEdgePreservingSmooth:
    case cmd::kDetailEnhance: return deep || bits == 24;
    default: return false;
  }
}

bool RunFilterDialog(std::uint32_t command, kviews::CVantorView* view, QString* step_name) {
  const FilterDialogSpec* spec = filter_dialog_spec(command);
  if (!spec) return false;
  COutsideFilterDlg dlg(*spec, view);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return false;
  // step_name is written only after OK and may be null. BM3D is a literal name, so it does not go
  // through the text lookup.
  if (step_name) *step_name = spec->translated ? step_text(spec->step) : QString::fromUtf16(spec->step);
  return true;
}

}  // namespace kproc

// ---- Divide --------------------------------------------------------------------------------------

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <cfloat>

#include "kit/identity.h"
#include "measure/settings/units.h"

namespace kproc {

namespace {
constexpr int kValue = 1039, kUnit = 1143;
constexpr ControlSpec kDivideControls[] = {
    {kValue, ControlKind::edit, u"", 0, 0},
    {kUnit, ControlKind::combo, u"", 0, 1},
    {1, ControlKind::default_button, u"OK", 1, 0},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kDivide{1590, u"IDD_DIVIDE", u"Divide", kDivideControls};
constexpr int kMinCount = 2, kMaxCount = 32767;
}  // namespace

const ui::CommandTable CDivideDlg::kCommands(&ui::Dialog::kCommands,
                                             {ui::on_notify(kValue, ui::EN_CHANGE, &CDivideDlg::OnTextChanged)});

CDivideDlg::CDivideDlg(bool pixels, QWidget* parent) : ui::Dialog(kDivide, parent), pixel_only(pixels) {
  link_label_buddies(this);
}

bool CDivideDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* edit = control_as<QLineEdit>(kValue);
  auto* combo = control_as<QComboBox>(kUnit);
  const bool astronomy = kapp::IsAstronomyEdition;
  // The pattern also matches an empty text, so OnTextChanged and OnOK still have to test for that.
  if (astronomy || pixel_only)
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  if (astronomy) {
    combo->hide();
  } else {
    const kmeasure::UnitTable& u = kmeasure::Units();
    // Combo rows match the slots of the unit table, since OnOK uses the row as slot index. With
    // pixel_only just slot 0 is offered, the one that stands for a count.
    const int used = pixel_only ? 1 : u.UsedCount();
    for (int i = 0; i < used; ++i) {
      const kmeasure::UnitSlot& s = u.slots[static_cast<std::size_t>(i)];
      combo->addItem(QStringLiteral("%1 (%2)").arg(QString::fromUtf16(s.name), QString::fromUtf16(s.abbreviation)));
    }
    // The clamp needs at least one used slot, as a high bound of -1 would be below the low one.
    combo->setCurrentIndex(pixel_only ? 0 : std::clamp(u.lengthUnit, 0, used - 1));
  }
  // Called directly so that the OK button suits the initial text before any change arrives.
  OnTextChanged();
  return true;
}

void CDivideDlg::OnTextChanged() { EnableControl(1, !GetDlgItemText(kValue).trimmed().isEmpty()); }

void CDivideDlg::OnOK() {
  int slot = 0;
  if (!pixel_only) {
    slot = control_as<QComboBox>(kUnit)->currentIndex();
    if (slot < 0) return EnableControl(1, false);
    count_mode = slot == 0;
  }
  const QString text = GetDlgItemText(kValue).trimmed();
  if (text.isEmpty()) return FailValidation(kValue, u"ids_inputv", ui::MB_ICONERROR);
  // Each pass replaces the first %d that is left, so the low bound must come before the high one.
  // A text with fewer places just takes fewer values.
  auto out_of_range = [this](const QString& lo, const QString& hi) {
    QString t = step_text(u"ids_outofrange");
    for (const QString& v : {lo, hi}) {
      const qsizetype at = t.indexOf(QLatin1String("%d"));
      if (at >= 0) t.replace(at, 2, v);
    }
    FailValidationText(kValue, t, ui::MB_ICONERROR);
  };
  bool ok = false;
  if (count_mode) {
    // A 64-bit parse lets 9999999999 reach the range message instead of the one for bad input.
    const qlonglong n = text.toLongLong(&ok);
    if (!ok) return FailValidation(kValue, u"ids_inputv", ui::MB_ICONERROR);
    if (n < kMinCount || n > kMaxCount) return out_of_range(QString::number(kMinCount), QString::number(kMaxCount));
    count = static_cast<int>(n);
  } else {
    const double v = text.toDouble(&ok);
    if (!ok) return FailValidation(kValue, u"ids_inputv", ui::MB_ICONERROR);
    // The ratio is units per metre: with a ratio of 100, a typed 250 becomes 2.5.
    const double d = v / kmeasure::Units().slots[static_cast<std::size_t>(slot)].ratio;
    // Written as !(d < FLT_MAX) so that NaN, which fails every such comparison, is refused along
    // with infinity. Zero and negative lengths fail the second test.
    if (!(d < FLT_MAX) || d <= FLT_MIN) return out_of_range(QString::number(FLT_MIN), QString::number(FLT_MAX));
    distance = d;
  }
  ui::Dialog::OnOK();
}

}  // namespace kproc
