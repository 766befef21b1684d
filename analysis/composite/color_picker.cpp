/*
 * Builds the colour picking dialog and its Add variant from a fixed template plus widgets placed
 * by hand. A move of the hue slider, a click on a fixed colour or a choice in the dye list sets
 * selected_, records in mode_ where the colour came from and calls Refresh, which brings the other
 * controls into line. The mode keeps Refresh from recomputing the control the user is working
 * with, and signal blockers keep its own changes from coming back as input. The caller reads the
 * chosen colour once the dialog has closed.
 */
#include "analysis/composite/color_picker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionButton>
#include <algorithm>

#include "platform/ui/translation.h"

namespace kanalysis {

using namespace picker_ids;

namespace {

QColor qcolor(std::uint32_t c) { return QColor(red_of(c), green_of(c), blue_of(c)); }

// Rows 1, 2 and 5 stay free for the gradient, the slider and the fixed colours, and the cells left
// of the texts and the combo box for the swatches. Build fills them.
constexpr ui::ControlSpec kSelectControls[] = {
    {kForFile, ui::ControlKind::label, u"For File:", 0, 0, 1, 4},
    {-1, ui::ControlKind::label, u"Selected:", 3, 0},
    {kSelectedText, ui::ControlKind::label, u"", 3, 2, 1, 2},
    {-1, ui::ControlKind::label, u"Current:", 4, 0},
    {kCurrentText, ui::ControlKind::label, u"", 4, 2, 1, 2},
    {kDyeCombo, ui::ControlKind::combo, u"", 6, 1, 1, 3},
    {1, ui::ControlKind::default_button, u"OK", 7, 2},
    {2, ui::ControlKind::button, u"Cancel", 7, 3},
};
constexpr ui::DialogTemplate kSelect{1081, u"IDD_DIALOG_SELECT_COLOR", u"Select Color", kSelectControls};

constexpr ui::ControlSpec kAddControls[] = {
    {kBackground, ui::ControlKind::check, u"&Background", 0, 0, 1, 4},
    {kForFile, ui::ControlKind::label, u"For File:", 1, 0, 1, 4},
    {-1, ui::ControlKind::label, u"Selected:", 4, 0},
    {kSelectedText, ui::ControlKind::label, u"", 4, 2, 1, 2},
    {-1, ui::ControlKind::label, u"Current:", 5, 0},
    {kCurrentText, ui::ControlKind::label, u"", 5, 2, 1, 2},
    {kDyeCombo, ui::ControlKind::combo, u"", 7, 1, 1, 3},
    {1, ui::ControlKind::default_button, u"OK", 8, 2},
    {2, ui::ControlKind::button, u"Cancel", 8, 3},
};
constexpr ui::DialogTemplate kAdd{409, u"IDD_DIALOG_SELECT_COLOR", u"Select Color", kAddControls};

constexpr int kSwatchSize = 20;

}  // namespace

CExtraColorButton::CExtraColorButton(QWidget* parent) : QPushButton(parent) {
  setMinimumSize(kSwatchSize, kSwatchSize);
}

void CExtraColorButton::SetColor(std::uint32_t c, bool flag) {
  color_ = c;
  flag_ = flag;
  update();
}

void CExtraColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionButton o;
  initStyleOption(&o);
  o.text.clear();
  if (flag_) o.state |= QStyle::State_On;
  style()->drawControl(QStyle::CE_PushButtonBevel, &o, &p, this);
  p.fillRect(rect().adjusted(3, 3, -3, -3), flag_ ? palette().button().color() : qcolor(color_));
}

CGradient::CGradient(QWidget* parent) : QWidget(parent) {
  // The qualified name picks the free function that fills a table; the member of the same name
  // just returns the stored one. base_ already holds its default here.
  table_ = kanalysis::FillHueTable(base_);
  setMinimumHeight(8);
}

void CGradient::SetBaseColor(std::uint32_t c) {
  base_ = c;
  table_ = kanalysis::FillHueTable(c);
  update();
}

void CGradient::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = std::max(1, width());
  for (int x = 0; x < w; ++x) {
    // Wide gradients repeat entries and narrow ones skip some: at a width of 180, column 90 shows
    // entry 180.
    p.setPen(qcolor(table_[std::min(359, x * 360 / w)]));
    p.drawLine(x, 0, x, height() - 1);
  }
}

QString ComponentText(std::uint32_t c) {
  // Each number is padded to three digits, 7 as 007, so the text keeps its layout while the slider
  // moves.
  return QStringLiteral("%1: %2, %3: %4, %5: %6")
      .arg(ui::translated_text(u"ids_red"))
      .arg(red_of(c), 3, 10, QLatin1Char('0'))
      .arg(ui::translated_text(u"ids_green"))
      .arg(green_of(c), 3, 10, QLatin1Char('0'))
      .arg(ui::translated_text(u"ids_blue"))
      .arg(blue_of(c), 3, 10, QLatin1Char('0'));
}

CDialogSelectColor::CDialogSelectColor(const QString& name, std::uint32_t color, QWidget* parent)
    : CDialogSelectColor(kSelect, name, color, parent) {}

CDialogSelectColor::CDialogSelectColor(const ui::DialogTemplate& t, const QString& name, std::uint32_t color,
                                       QWidget* parent)
    : ui::Dialog(t, parent), name_(name), selected_(color), current_(color) {
  // The template is recognised by its address, so kAdd itself must be passed, not a copy. Its
  // extra Background row moves everything Build places one row down.
  Build(&t == &kAdd ? 1 : 0);
}

void CDialogSelectColor::Build(int top) {
  auto* grid = static_cast<QGridLayout*>(layout());
  gradient_ = new CGradient(this);
  gradient_->setObjectName(QString::number(kGradient));
  grid->addWidget(gradient_, top + 1, 0, 1, 4);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QString::number(kHue));
  slider_->setRange(0, 359);
  grid->addWidget(slider_, top + 2, 0, 1, 4);
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { OnHue(v); });
  auto add_swatch = [&](int id) {
    auto* b = new CExtraColorButton(this);
    b->setObjectName(QString::number(id));
    swatches_[id] = b;
    return b;
  };
  grid->addWidget(add_swatch(kSelected), top + 3, 1);
  grid->addWidget(add_swatch(kCurrent), top + 4, 1);
  auto* row = new QHBoxLayout;
  for (const FixedColour& f : kFixedColours) {
    CExtraColorButton* b = add_swatch(f.id);
    b->SetColor(f.color);
    connect(b, &QPushButton::clicked, this, [this, c = f.color] { OnFixed(c); });
    row->addWidget(b);
  }
  grid->addLayout(row, top + 5, 0, 1, 4);
  CExtraColorButton* dye = add_swatch(kDyeSwatch);
  // This swatch just shows the dye's colour; disabled, it takes no clicks.
  dye->setEnabled(false);
  grid->addWidget(dye, top + 6, 0);
}

const ui::CommandTable CDialogSelectColor::kTable(&ui::Dialog::kCommands, {ui::on_notify(kDyeCombo, ui::CBN_SELCHANGE,
                                                                                         &CDialogSelectColor::OnDye)});

CExtraColorButton* CDialogSelectColor::swatch(int id) const {
  auto it = swatches_.find(id);
  return it == swatches_.end() ? nullptr : it->second;
}

bool CDialogSelectColor::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kForFile, ui::translated_text(u"ids_extraforfile") + QStringLiteral(": ") + name_);
  // The dye list is read anew at each opening; without a file the combo box stays empty.
  if (std::optional<DyeFile> f = ReadDyeFile(false, false)) {
    std::vector<Dye> dyes = f->dyes;
    // Case does not count in the order, and dyes whose names compare equal keep their order from
    // the file.
    std::stable_sort(dyes.begin(), dyes.end(), [](const Dye& a, const Dye& b) {
      return QString::fromStdU16String(a.name).compare(QString::fromStdU16String(b.name), Qt::CaseInsensitive) < 0;
    });
    auto* combo = control_as<QComboBox>(kDyeCombo);
    // The first item added to an empty combo box becomes current and signals a change. Unblocked,
    // that would let OnDye replace the colour the dialog was opened with.
    const QSignalBlocker block(combo);
    for (const Dye& d : dyes)
      combo->addItem(QString::fromStdU16String(d.name), QVariant::fromValue(static_cast<quint32>(d.record.color)));
  }
  mode_ = kOpened;
  Refresh();
  return true;
}

void CDialogSelectColor::Refresh() {
  auto* combo = control_as<QComboBox>(kDyeCombo);
  // Unless the user chose the dye, the nearest one to the colour is looked up. The first wins a
  // tie: distances 40, 12, 12 give index 1. An empty list leaves -1, which shows grey and no
  // selection.
  if (mode_ != kByDye) {
    dye_index_ = -1;
    int best = -1;
    for (int i = 0; i < combo->count(); ++i) {
      const int d = colour_distance(combo->itemData(i).toUInt(), selected_);
      if (best < 0 || d < best) best = d, dye_index_ = i;
    }
  }
  if (mode_ != kByHue) {
    // The slider moves to the nearest hue while selected_ keeps its exact colour. Without the
    // blocker OnHue would run and replace, for instance, a white selection with a pure hue.
    const QSignalBlocker block(slider_);
    slider_->setValue(NearestHueIndex(gradient_->FillHueTable(), selected_));
  }
  swatch(kDyeSwatch)->SetColor(dye_index_ >= 0 ? combo->itemData(dye_index_).toUInt() : 0x00C0C0C0);
  swatch(kSelected)->SetColor(selected_);
  swatch(kCurrent)->SetColor(current_);
  SetDlgItemText(kSelectedText, ComponentText(selected_));
  SetDlgItemText(kCurrentText, ComponentText(current_));
  const QSignalBlocker block(combo);
  combo->setCurrentIndex(dye_index_);
}

void CDialogSelectColor::OnHue(int pos) {
  selected_ = gradient_->FillHueTable()[static_cast<std::size_t>(std::clamp(pos, 0, 359))];
  mode_ = kByHue;
  Refresh();
}

void CDialogSelectColor::OnFixed(std::uint32_t color) {
  selected_ = color;
  mode_ = kByFixed;
  Refresh();
}

void CDialogSelectColor::OnDye() {
  auto* combo = control_as<QComboBox>(kDyeCombo);
  dye_index_ = combo->currentIndex();
  // With nothing chosen the selected colour stays as it was.
  if (dye_index_ < 0) return;
  selected_ = combo->itemData(dye_index_).toUInt();
  mode_ = kByDye;
  Refresh();
}

// Disabling leaves selected_ alone, so the earlier choice is still there when picking is allowed
// again.
void CDialogSelectColor::SetPickingEnabled(bool on) {
  for (const FixedColour& f : kFixedColours) swatch(f.id)->setEnabled(on);
  slider_->setEnabled(on);
  EnableControl(kDyeCombo, on);
}

CDialogAddChannel::CDialogAddChannel(const QString& name, std::uint32_t color, QWidget* parent)
    : CDialogSelectColor(kAdd, name, color, parent) {}

// Chained to the base dialog's table, so the dye combo box still reaches OnDye.
const ui::CommandTable CDialogAddChannel::kAddTable(&CDialogSelectColor::kTable,
                                                    {ui::on_command(kBackground, &CDialogAddChannel::OnBackground)});

bool CDialogAddChannel::OnInitDialog() {
  CDialogSelectColor::OnInitDialog();
  // Read once as the dialog opens: the caller has to set background_allowed before that.
  EnableControl(kBackground, background_allowed);
  return true;
}

void CDialogAddChannel::OnBackground() {
  background = IsDlgButtonChecked(kBackground);
  SetPickingEnabled(!background);
}

}  // namespace kanalysis
