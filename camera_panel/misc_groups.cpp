#include "camera_panel/misc_groups.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/shell/icons.h"
#include "app/shell/main_frame.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace kcam {
namespace {

// The tone-mapping list: entry and the option value.
struct ToneRow {
  const char16_t* key;
  std::int32_t curve;
};
constexpr ToneRow kToneRows[] = {{u"ids_log", kCurveLogarithmic}, {u"ids_poly", kCurvePolynomial}, {u"ids_dis", kCurveOff}};

void post_to_main_frame(std::uint32_t command) {
  if (kapp::g_main_frame) ui::PostMessage(kapp::g_main_frame->hwnd(), ui::WM_COMMAND, command, 0);
}

}  // namespace

// ---- device format -----------------------------------------------------------------------------

CCameraFormatDlg::CCameraFormatDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAFORMAT", parent) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 4, 8, 4);
  auto* properties = add_button(kIdFormatProperties, tr("&Properties"));
  properties->setIcon(kapp::named_icon("device-properties"));
  auto* format = add_button(kIdFormatFormat, tr("&Format"));
  format->setIcon(kapp::named_icon("image-type"));
  h->addWidget(properties);
  h->addWidget(format);
  connect(properties, &QPushButton::clicked, this, [this] { OnCommand(kCmdDeviceProperties); });
  connect(format, &QPushButton::clicked, this, [this] { OnCommand(kCmdDeviceFormat); });
}

bool CCameraFormatDlg::plain() const { return cam().capture != 0 && cam().plain_uvc(); }

void CCameraFormatDlg::EnableButtons() {
  enable(kIdFormatProperties, plain());
  enable(kIdFormatFormat, plain());
}

void CCameraFormatDlg::OnCommand(std::uint32_t command) {
  if (!plain()) return;
  if (post_command) post_command(command);
  else post_to_main_frame(command);
}

// ---- native misc -------------------------------------------------------------------------------

CCameraMiscNtvDlg::CCameraMiscNtvDlg(bool tone, const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMISC", parent), tone_(tone) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* negative = add_check(kIdMiscNegative, tr("&Negative"));
  auto* low = add_check(kIdMiscLowNoise, tr("&Low Noise"));
  g->addWidget(negative, 0, 0, 1, 2);
  g->addWidget(low, 1, 0, 1, 2);
  int row = 2;
  if (tone) {
    auto* label = new QLabel(tr("&Tone Mapping:"), this);
    tone_list_ = new QComboBox(this);
    tone_list_->setProperty("ctrlId", kIdMiscTone);
    label->setBuddy(tone_list_);
    g->addWidget(label, row, 0);
    g->addWidget(tone_list_, row, 1);
    ++row;
    connect(tone_list_, &QComboBox::currentIndexChanged, this, [this](int i) {
      if (!showing_) OnTone(i);
    });
  }
  auto* defaults = add_button(kIdMiscDefaults, tr("&Defaults"));
  g->addWidget(defaults, row, 1, Qt::AlignRight);
  connect(negative, &QCheckBox::clicked, this, [this] { OnNegative(); });
  connect(low, &QCheckBox::clicked, this, [this] { OnLowNoise(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraMiscNtvDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  auto* low = static_cast<QCheckBox*>(item(kIdMiscLowNoise));
  low->setText(QStringLiteral("%1 (%2)").arg(low->text(), ui::translated_text(u"ids_lntip")));
  if (tone_list_) {
    showing_ = true;
    tone_list_->clear();
    for (const ToneRow& r : kToneRows) tone_list_->addItem(ui::translated_text(r.key));
    tone_list_->setCurrentIndex(0);
    showing_ = false;
  }
  UpdateControls();
}

void CCameraMiscNtvDlg::UpdateControls() {
  const bool on = native() != nullptr;
  enable(kIdMiscNegative, on);
  enable(kIdMiscDefaults, on);
  if (tone_list_) enable(kIdMiscTone, on);
  enable(kIdMiscLowNoise, on && cam().has(kCapLowNoise));
  ReadValues(0);
}

void CCameraMiscNtvDlg::ReadValues(int) {
  IQuilmar* c = native();
  std::int32_t n = 0;
  if (c) c->get_Negative(&n);
  check(kIdMiscNegative, n != 0);
  std::int32_t low = 0;
  const bool low_read = c && c->get_Option(kOptionLowNoise, &low) >= 0;
  if (low_read) {
    check(kIdMiscLowNoise, low != 0);
  } else {
    check(kIdMiscLowNoise, false);
    enable(kIdMiscLowNoise, false);
  }
  if (tone_list_ && c) {
    std::int32_t tone = kCurveLogarithmic;
    const bool read = c->get_Option(kOptionCurve, &tone) >= 0;
    if (read) {
      showing_ = true;
      for (int i = 0; i < int(std::size(kToneRows)); ++i)
        if (kToneRows[i].curve == tone) tone_list_->setCurrentIndex(i);
      if (tone != kCurveOff && tone != kCurvePolynomial) tone_list_->setCurrentIndex(0);
      showing_ = false;
    }
    enable(kIdMiscTone, read);
  }
}

void CCameraMiscNtvDlg::OnNegative() {
  if (IQuilmar* c = native()) c->put_Negative(checked(kIdMiscNegative) ? 1 : 0);
}

void CCameraMiscNtvDlg::OnLowNoise() {
  if (IQuilmar* c = native()) c->put_Option(kOptionLowNoise, checked(kIdMiscLowNoise) ? 1 : 0);
}

void CCameraMiscNtvDlg::OnTone(int entry) {
  IQuilmar* c = native();
  if (!c || entry < 0 || entry >= int(std::size(kToneRows))) return;
  c->put_Option(kOptionCurve, kToneRows[entry].curve);
}

void CCameraMiscNtvDlg::OnDefaults() {
  IQuilmar* c = native();
  if (!c) return;
  c->put_Negative(0);
  check(kIdMiscNegative, false);
  if (tone_list_) {
    c->put_Option(kOptionCurve, kCurveLogarithmic);
    showing_ = true;
    tone_list_->setCurrentIndex(0);
    showing_ = false;
  }
}

// ---- fbs misc ------------------------------------------------------------------------------------

CCameraMiscFbsDlg::CCameraMiscFbsDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMISC", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  struct Row {
    int label, text, slider, number;
    QString name;
  } rows[] = {{kIdSharpLabel, kIdSharpText, kIdSharpSlider, prop::kFbsSharpness, tr("&Sharpness:")},
              {kIdDenoiseLabel, kIdDenoiseText, kIdDenoiseSlider, prop::kFbsDenoise, tr("De&noise:")}};
  int r = 0;
  for (const Row& row : rows) {
    auto* label = new QLabel(row.name, this);
    label->setProperty("ctrlId", row.label);
    QLabel* text = add_value_text(row.text);
    QSlider* s = add_slider(row.slider);
    s->setPageStep(1);
    label->setBuddy(s);
    g->addWidget(label, r, 0);
    g->addWidget(text, r, 1);
    g->addWidget(s, r + 1, 0, 1, 2);
    r += 2;
    const int slider = row.slider, id = row.text, number = row.number;
    connect(s, &QSlider::valueChanged, this, [this, slider, id, number] {
      if (!showing_) OnSlider(slider, id, number);
    });
  }
  auto* defaults = add_button(kIdMiscDefaults, tr("&Defaults"));
  g->addWidget(defaults, r, 1, Qt::AlignRight);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

bool CCameraMiscFbsDlg::served() const { return cam().engine(kFamFbs) && cam().device; }

void CCameraMiscFbsDlg::Show(int slider, int text, int value) {
  showing_ = true;
  static_cast<QSlider*>(item(slider))->setValue(value);
  static_cast<QLabel*>(item(text))->setText(QString::number(value));
  showing_ = false;
}

void CCameraMiscFbsDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  static_cast<QSlider*>(item(kIdSharpSlider))->setRange(0, kFbsSharpMax);
  static_cast<QSlider*>(item(kIdDenoiseSlider))->setRange(0, kFbsDenoiseMax);
  Show(kIdSharpSlider, kIdSharpText, kFbsSharpDefault);
  Show(kIdDenoiseSlider, kIdDenoiseText, kFbsDenoiseDefault);
  UpdateControls();
}

void CCameraMiscFbsDlg::UpdateControls() {
  if (served()) {
    ReadDeviceValues();
    return;
  }
  for (int id : {kIdMiscDefaults, kIdSharpSlider, kIdDenoiseSlider}) enable(id, false);
}

void CCameraMiscFbsDlg::ReadDeviceValues() {
  for (int id : {kIdMiscDefaults, kIdSharpSlider, kIdDenoiseSlider}) enable(id, true);
  std::int32_t v = kFbsSharpDefault;
  if (cam().device->get(kFamFbs, prop::kFbsSharpness, &v) >= 0) Show(kIdSharpSlider, kIdSharpText, v);
  v = kFbsDenoiseDefault;
  if (cam().device->get(kFamFbs, prop::kFbsDenoise, &v) >= 0) Show(kIdDenoiseSlider, kIdDenoiseText, v);
}

void CCameraMiscFbsDlg::OnStateFlags(bool, std::uint32_t bits) {
  if ((bits & (kStateFormatChanged | kStateDeviceDialog1)) && served()) ReadDeviceValues();
}

void CCameraMiscFbsDlg::OnSlider(int slider, int text, int number) {
  if (!served()) return;
  const int v = static_cast<QSlider*>(item(slider))->value();
  static_cast<QLabel*>(item(text))->setText(QString::number(v));
  cam().device->put(kFamFbs, number, v);
}

void CCameraMiscFbsDlg::OnDefaults() {
  if (!served()) return;
  Show(kIdSharpSlider, kIdSharpText, kFbsSharpDefault);
  cam().device->put(kFamFbs, prop::kFbsSharpness, kFbsSharpDefault);
  Show(kIdDenoiseSlider, kIdDenoiseText, kFbsDenoiseDefault);
  cam().device->put(kFamFbs, prop::kFbsDenoise, kFbsDenoiseDefault);
}

}  // namespace kcam
