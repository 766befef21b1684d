/*
 * Recolours grey indexed images by replacing their colour table with a gradient between two chosen
 * colours, interpolated in hue, saturation and lightness. One walk routine feeds both the
 * on-screen bar and the table, so the bar shows what the image will get. In the dialog a chosen
 * colour goes to the buttons and the bar, and Apply then reads it back from the bar for the
 * preview. OK closes the dialog from a preview callback, after which run_pseudo_color commits the
 * step; Cancel restores the image.
 */
#include "processing/pseudo_color.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "processing/adjust_dialogs.h"
#include "processing/image_commands.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

namespace {

// The same ids tie together the control table, the command table and the lookups in the dialog, so
// they must change together.
constexpr int kFirstColor = 1349, kBar = 1333, kSecondColor = 1397;
constexpr int kButtonWidth = 50, kBarWidth = 256, kRowHeight = 20;
const QColor kFirstDefault(255, 0, 0);
const QColor kSecondDefault(255, 128, 64);

constexpr ControlSpec kPseudoControls[] = {
    {-1, ControlKind::group, u"Color Table", 0, 0, 2, 3},
    {kFirstColor, ControlKind::button, u"", 1, 0},
    {kBar, ControlKind::label, u"", 1, 1},
    {kSecondColor, ControlKind::button, u"", 1, 2},
    {1, ControlKind::default_button, u"OK", 2, 1},
    {2, ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kPseudo{552, u"IDD_PSEUDOCOLOR", u"Pseudo Color", kPseudoControls};

struct Hsl {
  float h, s, l;
};

Hsl to_hsl(const QColor& c) {
  ColorHsl x;
  x.red = static_cast<std::uint8_t>(c.red());
  x.green = static_cast<std::uint8_t>(c.green());
  x.blue = static_cast<std::uint8_t>(c.blue());
  x.FromRgb();
  return {x.hue, x.saturation, x.lightness};
}

// m2 is the strongest and m1 the weakest channel level: pure red with s = 1 and l = 0.5 gives 1
// and 0. RGBQUAD starts with blue, hence hue - 120 first and hue + 120, the red channel, third.
RGBQUAD from_hsl(const Hsl& c) {
  // Without saturation the hue has no meaning and lightness alone gives the grey, truncated: 0.5
  // becomes 127.
  if (c.s == 0.0f) {
    const auto v = static_cast<std::uint8_t>(static_cast<int>(c.l * 255.0f));
    return RGBQUAD{v, v, v, 0};
  }
  const float m2 = c.l <= 0.5f ? c.l * (1.0f + c.s) : c.l + c.s - c.l * c.s;
  const float m1 = 2.0f * c.l - m2;
  return RGBQUAD{static_cast<std::uint8_t>(HueToByte(m1, m2, c.h - 120.0f)),
                 static_cast<std::uint8_t>(HueToByte(m1, m2, c.h)),
                 static_cast<std::uint8_t>(HueToByte(m1, m2, c.h + 120.0f)), 0};
}

// Calls put(i, colour) for the positions 0 .. count-1 of the walk from left to right over `span`
// steps. The hue goes the direct way and never wraps through 0/360.
template <class Put>
void walk(const QColor& left, const QColor& right, int count, int span, Put put) {
  Hsl c = to_hsl(left);
  const Hsl r = to_hsl(right);
  // One position has no step to take; dividing by zero would poison the walk.
  const float d = span > 0 ? static_cast<float>(span) : 1.0f;
  // Equal steps per component: hue 0 to 40 over a span of 4 visits 0, 10, 20, 30 and 40.
  const Hsl step{(r.h - c.h) / d, (r.s - c.s) / d, (r.l - c.l) / d};
  for (int i = 0; i < count; ++i) {
    put(i, from_hsl(c));
    // Repeated float additions can drift slightly past the ends; clamping keeps each component in
    // the range from_hsl expects.
    c.h = std::clamp(c.h + step.h, 0.0f, 360.0f);
    c.s = std::clamp(c.s + step.s, 0.0f, 1.0f);
    c.l = std::clamp(c.l + step.l, 0.0f, 1.0f);
  }
}

QIcon swatch(const QColor& c) {
  QPixmap p(kButtonWidth - 12, kRowHeight - 8);
  p.fill(c);
  return QIcon(p);
}

// Returns true only after OK, so a cancelled dialog commits no step.
bool run_pseudo_color(kviews::CVantorView* v) {
  CPseudoColorDlg dlg(v);
  if (dlg.DoModal() != ui::IDOK) return false;
  CommitStep(v, step_text(u"ids_pdpseudocolor"));
  return true;
}

}  // namespace

// ---- gradient bar --------------------------------------------------------------------------------

CFotrexGradient::CFotrexGradient(QWidget* parent) : QWidget(parent), left_(kFirstDefault), right_(kSecondDefault) {}

// Apply takes its colours from the bar, so they have to be set here before a preview is requested.
void CFotrexGradient::SetColors(QColor left, QColor right) {
  left_ = left;
  right_ = right;
  update();
}

std::array<RGBQUAD, 256> GradientTable(const QColor& left, const QColor& right, int n) {
  std::array<RGBQUAD, 256> table{};
  if (n < 0) return table;
  const int count = n == 0 ? 256 : std::min(n, 256);
  // The span is one less than the count, so the last filled entry gets the right colour: with n =
  // 4 entry 3 is the end and entries 4 to 255 stay zero.
  walk(left, right, count, count - 1, [&](int i, RGBQUAD c) { table[static_cast<std::size_t>(i)] = c; });
  return table;
}

std::array<RGBQUAD, 256> CFotrexGradient::BuildColorTable(int n) const { return GradientTable(left_, right_, n); }

void CFotrexGradient::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  walk(left_, right_, r.width(), r.width() - 1, [&](int i, RGBQUAD c) {
    p.setPen(QColor(c.rgbRed, c.rgbGreen, c.rgbBlue));
    p.drawLine(r.left() + i, r.top(), r.left() + i, r.bottom());
  });
}

// Only the table changes; the pixel indices stay as they are. A 16-entry table gets the whole
// gradient in 16 steps.
bool ApplyPseudoColor(kimage::Dib* image, const QColor& left, const QColor& right) {
  auto v = kimage::dib_view(image);
  if (!v || v->bits > 8 || v->entries == 0) return false;
  // A table already turned into colours is refused, so the function cannot simply be repeated on
  // its own result.
  if (kimage::dib_is_color(image)) return false;
  // The view's count is bounded by the block, so a header claiming more entries writes nothing past it.
  const unsigned n = std::min(v->entries, 256u);
  const auto table = GradientTable(left, right, static_cast<int>(n));
  std::copy_n(table.begin(), n, v->table);
  return true;
}

// ---- dialog --------------------------------------------------------------------------------------

const ui::CommandTable CPseudoColorDlg::kCommands(
    &ui::Dialog::kCommands, {ui::on_command_range(kFirstColor, kFirstColor, &CPseudoColorDlg::OnColorButton),
                             ui::on_command_range(kSecondColor, kSecondColor, &CPseudoColorDlg::OnColorButton)});

// The label serves only as a fixed-size host; the bar becomes its child through the layout, and Qt
// deletes it with the host.
CPseudoColorDlg::CPseudoColorDlg(kviews::CVantorView* view)
    : ui::Dialog(kPseudo, view), first_(kFirstDefault), second_(kSecondDefault), preview_(view) {
  QWidget* host = control(kBar);
  host->setFixedSize(kBarWidth, kRowHeight);
  auto* layout = new QGridLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  bar_ = new CFotrexGradient(host);
  layout->addWidget(bar_);
  for (const int id : {kFirstColor, kSecondColor}) control(id)->setFixedSize(kButtonWidth, kRowHeight);
}

void CPseudoColorDlg::PaintButtons() {
  control_as<QPushButton>(kFirstColor)->setIcon(swatch(first_));
  control_as<QPushButton>(kSecondColor)->setIcon(swatch(second_));
  bar_->SetColors(first_, second_);
}

bool CPseudoColorDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Without a usable preview the dialog warns and ends as cancelled, before any colour is applied.
  if (!preview_.ok()) {
    ui::MessageBox(step_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING, this);
    EndDialog(static_cast<int>(ui::IDCANCEL));
    return true;
  }
  PaintButtons();
  Apply();
  return true;
}

// Every preview starts from the unprocessed image the preview keeps.
void CPseudoColorDlg::Apply() {
  // The colours are captured by value because the preview's worker runs this function and must not
  // reach into the widgets.
  preview_.Request([left = bar_->left(), right = bar_->right()](kimage::Dib* d) {
    ApplyPseudoColor(d, left, right);
    return 1;
  });
}

void CPseudoColorDlg::OnColorButton(std::uint32_t id) {
  if (closing_) return;
  // A reference to the member, so one handler serves both buttons and the assignment below stores
  // the choice.
  QColor& c = id == static_cast<std::uint32_t>(kFirstColor) ? first_ : second_;
  const auto chosen = ui::ChooseColour(this, c);
  if (!chosen) return;
  c = *chosen;
  PaintButtons();
  Apply();
}

void CPseudoColorDlg::OnOK() {
  if (closing_) return;
  // Blocks a second OK and further colour choices while the preview is still being finished.
  closing_ = true;
  const bool waited = preview_.busy();
  if (waited) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // The dialog stays open until this callback runs. Override cursors stack in Qt, so the callback
  // restores one only if it was set here.
  preview_.WhenShown([this, waited](int) {
    if (waited) QGuiApplication::restoreOverrideCursor();
    EndDialog(static_cast<int>(ui::IDOK));
  });
}

// Does not test closing_, so Cancel still acts after OK was pressed. The image is restored before
// the base class handles the cancel.
void CPseudoColorDlg::OnCancel() {
  closing_ = true;
  preview_.Restore();
  ui::Dialog::OnCancel();
}

void install_pseudo_color() { processing_hooks().pseudo_color = run_pseudo_color; }

}  // namespace kproc
