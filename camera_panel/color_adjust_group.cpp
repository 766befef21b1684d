#include "camera_panel/color_adjust_group.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "camera_panel/camera_panel_ids.h"

namespace kcam {
namespace {

// One property: its controls, the native scale, and whether it acts on colour cameras only.
struct HsbRow {
  int label, text, slider;
  const char* name;
  int min, max, def;
  bool colour_only;
  HRESULT (IQuilmar::*get)(int32_t*);
  HRESULT (IQuilmar::*put)(int32_t);
};
const HsbRow kRows[] = {
    {kIdHueLabel, kIdHueText, kIdHueSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Hue:"), -180, 180, 0, true,
     &IQuilmar::get_Hue, &IQuilmar::put_Hue},
    {kIdSatLabel, kIdSatText, kIdSatSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Saturation:"), 0, 255, 128,
     true, &IQuilmar::get_Saturation, &IQuilmar::put_Saturation},
    {kIdBrightLabel, kIdBrightText, kIdBrightSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Brightness:"), -64,
     64, 0, true, &IQuilmar::get_Brightness, &IQuilmar::put_Brightness},
    {kIdContrastLabel, kIdContrastText, kIdContrastSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Contrast:"),
     -100, 100, 0, false, &IQuilmar::get_Contrast, &IQuilmar::put_Contrast},
    {kIdGammaLabel, kIdGammaText, kIdGammaSlider, QT_TRANSLATE_NOOP("kcam::CCameraHSBNtvDlg", "&Gamma:"), 20, 180, 100,
     false, &IQuilmar::get_Gamma, &IQuilmar::put_Gamma},
};
constexpr int kGammaRow = 4;

}  // namespace

CCameraHSBNtvDlg::CCameraHSBNtvDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAHSB", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  int row = 0;
  for (int i = 0; i < 5; ++i) {
    const HsbRow& r = kRows[i];
    auto* label = new QLabel(tr(r.name), this);
    label->setProperty("ctrlId", r.label);
    QLabel* text = add_value_text(r.text);
    text->setMinimumWidth(text->fontMetrics().horizontalAdvance(QStringLiteral("-180")));
    QSlider* s = add_slider(r.slider);
    s->setRange(r.min, r.max);
    label->setBuddy(s);
    g->addWidget(label, row, 0);
    g->addWidget(text, row, 1);
    g->addWidget(s, row + 1, 0, 1, 2);
    row += 2;
    connect(s, &QSlider::valueChanged, this, [this, i] { OnSlider(i); });
  }
  auto* defaults = add_button(kIdHsbDefaults, tr("&Defaults"));
  g->addWidget(defaults, row, 0, 1, 2, Qt::AlignHCenter);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

QString CCameraHSBNtvDlg::GammaText(int gamma) { return QString::number(gamma / 100.0, 'f', 2); }

void CCameraHSBNtvDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  OnDefaults();
}

void CCameraHSBNtvDlg::Show(int index, int value) {
  showing_ = true;
  static_cast<QSlider*>(item(kRows[index].slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(kRows[index].text))
      ->setText(index == kGammaRow ? GammaText(value) : QString::number(value));
}

void CCameraHSBNtvDlg::UpdateControls() {
  IQuilmar* c = native();
  for (const HsbRow& r : kRows) enable(r.slider, c && (!r.colour_only || cam().colour()));
  enable(kIdHsbDefaults, c != nullptr);
  if (c) ReadValues(0);
}

void CCameraHSBNtvDlg::ReadValues(int) {
  IQuilmar* c = native();
  for (int i = 0; i < 5; ++i) {
    const HsbRow& r = kRows[i];
    std::int32_t v = r.def;
    // Grey cameras show the neutral colour values; failed reads show the default.
    if (c && (!r.colour_only || cam().colour())) (c->*r.get)(&v);
    Show(i, v);
  }
}

void CCameraHSBNtvDlg::OnSlider(int index) {
  if (showing_) return;
  const HsbRow& r = kRows[index];
  const int v = static_cast<QSlider*>(item(r.slider))->value();
  static_cast<QLabel*>(item(r.text))->setText(index == kGammaRow ? GammaText(v) : QString::number(v));
  IQuilmar* c = native();
  if (!c || (r.colour_only && !cam().colour())) return;
  (c->*r.put)(v);
}

void CCameraHSBNtvDlg::OnDefaults() {
  IQuilmar* c = native();
  for (int i = 0; i < 5; ++i) {
    const HsbRow& r = kRows[i];
    if (c && (!r.colour_only || cam().colour())) (c->*r.put)(r.def);
    Show(i, r.def);
  }
}

}  // namespace kcam
