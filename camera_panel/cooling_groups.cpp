/*
 * Shows and sets the cooler, its target temperature, the fan and the heater of a native camera.
 * UpdateControls enables what the camera's capability flags allow and shows its present state.
 * Radio buttons and sliders act at once, while a typed target waits for Apply or Return. A timer
 * keeps the power reading fresh, and showing_ keeps slider changes made by the program from being
 * written back to the camera. The camera counts temperatures in tenths of a degree Celsius, so
 * Fahrenheit exists only in the display and the input.
 */
#include "camera_panel/cooling_groups.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "kit/startup_settings.h"
#include "platform/base/format.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

// Fahrenheit is Celsius * 1.8 + 32. ShowTecTarget applies it and ApplyTecTarget reverses it.
constexpr double kFahrenheitScale = 1.8, kFahrenheitZero = 32.0;

QString one_decimal(double v) { return QString::asprintf("%.1f", v); }

}  // namespace

CCameraCoolDlg::CCameraCoolDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERACOOL", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  auto* tec = new QGroupBox(tr("TEC"), this);
  tec->setProperty("ctrlId", 1141);
  auto* g = new QGridLayout(tec);
  auto* on = add_radio(kIdTecOn, tr("O&n"));
  auto* off = add_radio(kIdTecOff, tr("O&ff"));
  // Both radio buttons move into the same box, since Qt makes radio buttons exclude each other
  // among those with one parent.
  on->setParent(tec);
  off->setParent(tec);
  g->addWidget(on, 0, 0);
  g->addWidget(off, 0, 1);
  auto* label = new QLabel(tr("&Target Temperature:"), tec);
  label->setProperty("ctrlId", kIdTecTargetLabel);
  target_ = new QLineEdit(tec);
  target_->setProperty("ctrlId", kIdTecTarget);
  target_->setMaxLength(8);
  label->setBuddy(target_);
  auto* apply = add_button(kIdTecApply, tr("&Apply"));
  apply->setParent(tec);
  g->addWidget(label, 1, 0, 1, 2);
  g->addWidget(target_, 2, 0);
  g->addWidget(apply, 2, 1);
  auto* power_label = new QLabel(tr("Power:"), tec);
  power_label->setProperty("ctrlId", 1190);
  QLabel* power = add_value_text(kIdTecPower);
  power->setParent(tec);
  g->addWidget(power_label, 3, 0);
  g->addWidget(power, 3, 1);
  v->addWidget(tec);
  auto* fan_box = new QGroupBox(tr("Fan"), this);
  fan_box->setProperty("ctrlId", 1177);
  auto* f = new QHBoxLayout(fan_box);
  auto* off_label = new QLabel(tr("Off"), fan_box);
  QSlider* fan = add_slider(kIdFanSlider);
  fan->setParent(fan_box);
  fan->setPageStep(1);
  auto* high = new QLabel(tr("High"), fan_box);
  f->addWidget(off_label);
  f->addWidget(fan, 1);
  f->addWidget(high);
  v->addWidget(fan_box);
  setTabOrder(on, off);
  setTabOrder(off, target_);
  setTabOrder(target_, apply);
  setTabOrder(apply, fan);

  // clicked is used because setChecked does not emit it: setting the buttons from the program
  // sends nothing to the camera.
  connect(on, &QRadioButton::clicked, this, [this] { OnTec(true); });
  connect(off, &QRadioButton::clicked, this, [this] { OnTec(false); });
  connect(apply, &QPushButton::clicked, this, [this] { ApplyTecTarget(); });
  connect(target_, &QLineEdit::returnPressed, this, [this] { ApplyTecTarget(); });
  // textChanged also comes from the setText in ShowTecTarget, not only from typing. UpdateControls
  // therefore disables Apply after showing the target.
  connect(target_, &QLineEdit::textChanged, this, [this] {
    dirty_ = true;
    if (checked(kIdTecOn)) enable(kIdTecApply, true);
  });
  connect(fan, &QSlider::valueChanged, this, [this](int p) {
    if (!showing_) OnFan(p);
  });
  timer_ = new QTimer(this);
  timer_->setInterval(kTecPowerPollMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnPowerTimer(); });
}

bool CCameraCoolDlg::celsius() const {
  // A negative override means none is set and the stored setting decides. 0 forces Fahrenheit, a
  // positive value Celsius.
  if (celsius_override_ >= 0) return celsius_override_ != 0;
  return kapp::startup_settings().first.Centigrade;
}

void CCameraCoolDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  enable(kIdTecApply, false);
  // The label is kept without a unit. AppendTemperatureUnit starts from this copy each time, so a
  // second call replaces the unit instead of adding another. The copy must be taken before that
  // call.
  label_text_ = static_cast<QLabel*>(item(kIdTecTargetLabel))->text();
  AppendTemperatureUnit();
  timer_->start();
}

void CCameraCoolDlg::AppendTemperatureUnit() {
  // The unit goes in front of the last colon. A translated label without a colon stays as it is.
  const int colon = label_text_.lastIndexOf(u':');
  if (colon >= 0) {
    QString t = label_text_;
    t.insert(colon, QStringLiteral("(%1)").arg(ui::translated_text(celsius() ? u"ids_ucelsius" : u"ids_ufahrenheit")));
    static_cast<QLabel*>(item(kIdTecTargetLabel))->setText(t);
  }
  ShowTecTarget();
}

void CCameraCoolDlg::ShowTecTarget() {
  IQuilmar* c = native();
  if (!c) return;
  std::int32_t target = 0;
  // A failed read counts as 0, shown as 0.0 in Celsius or 32.0 in Fahrenheit.
  if (c->get_TecTarget(&target) < 0) target = 0;
  // A target of -105 is shown as -10.5 in Celsius, or as -18.9 + 32 = 13.1 in Fahrenheit.
  double shown = target / 10.0;
  if (!celsius()) shown = shown * kFahrenheitScale + kFahrenheitZero;
  target_->setText(one_decimal(shown));
}

// A cooler with a switch gets working radio buttons and a target that can be edited while it is
// on. One without a switch shows On, with the buttons disabled and the target empty. With no
// cooler, Off is shown the same way.
void CCameraCoolDlg::UpdateControls() {
  bool tec_on = false, radios = false, fan_on = false;
  std::uint16_t fan = 0;
  IQuilmar* c = native();
  if (c) {
    if (cam().has(kCapFan)) {
      c->get_Fan(&fan);
      fan_on = true;
    }
    if (cam().has(kCapTec) && cam().has(kCapTecOnOff)) {
      std::int32_t v = 0;
      tec_on = c->get_Tec(&v) >= 0 && v != 0;
      ShowTecTarget();
      radios = true;
    } else if (cam().has(kCapTec)) {
      tec_on = true;  // a cooler that cannot be switched
    }
  }
  auto* fan_slider = static_cast<QSlider*>(item(kIdFanSlider));
  enable(kIdFanSlider, fan_on);
  if (fan_on) {
    showing_ = true;
    // The range comes before the value, which would otherwise be clamped to the old range. Both
    // can emit valueChanged, hence the flag around them.
    fan_slider->setRange(0, std::max(0, int(c->get_FanMaxSpeed())));
    fan_slider->setValue(fan);
    showing_ = false;
  }
  select_radio({kIdTecOn, kIdTecOff}, tec_on ? kIdTecOn : kIdTecOff);
  enable(kIdTecOn, radios);
  enable(kIdTecOff, radios);
  if (radios) {
    enable(kIdTecTarget, tec_on);
  } else {
    target_->clear();
    enable(kIdTecTarget, false);
  }
  // This must follow ShowTecTarget, whose new text may just have enabled Apply.
  enable(kIdTecApply, false);
  ShowTecPower();
}

void CCameraCoolDlg::ShowTecPower() {
  auto* text = static_cast<QLabel*>(item(kIdTecPower));
  IQuilmar* c = native();
  if (!c) {
    text->clear();
    return;
  }
  // Without a switch there is nothing to measure: the text is a fixed 100% with a cooler and empty
  // without one.
  if (!cam().has(kCapTecOnOff)) {
    text->setText(cam().has(kCapTec) ? QStringLiteral("100%") : QString());
    return;
  }
  std::int32_t on = 0;
  if (c->get_Tec(&on) < 0 || on == 0) {
    text->setText(QStringLiteral("0%"));
    return;
  }
  std::int32_t full = 0, level = 0;
  // A full scale below 1 ends here, which also keeps the division below from dividing by zero. The
  // old text stays.
  if (c->get_Option(kOptionTecFull, &full) < 0 || full < 1) return;
  if (c->get_Option(kOptionTecReading, &level) < 0) return;
  // A reading of 30 on a full scale of 120 gives 25.0%. A reading above full scale is held at
  // 100.0%.
  text->setText(QString::asprintf("%.1f%%", std::min(level, full) * 100.0 / full));
}

void CCameraCoolDlg::OnPowerTimer() {
  // A folded group is not looked at.
  if (owner() && owner()->has_group(kGroupCool) && owner()->IsGroupCollapsed(kGroupCool)) return;
  // Other cameras have a fixed text, set by UpdateControls, so they need no polling.
  if (native() && cam().has(kCapTecOnOff)) ShowTecPower();
}

void CCameraCoolDlg::OnTec(bool on) {
  IQuilmar* c = native();
  if (!c || !cam().has(kCapTecOnOff)) return;
  c->put_Tec(on ? 1 : 0);
  select_radio({kIdTecOn, kIdTecOff}, on ? kIdTecOn : kIdTecOff);
  enable(kIdTecTarget, on);
  // Apply becomes available only when the text has changed since it was last applied.
  enable(kIdTecApply, on && dirty_);
  if (cam().has(kCapFan)) {
    std::uint16_t fan = 0;
    // The fan speed is read back after switching, so the slider shows what the camera now reports.
    // A failed read leaves it alone.
    if (c->get_Fan(&fan) >= 0) {
      showing_ = true;
      static_cast<QSlider*>(item(kIdFanSlider))->setValue(fan);
      showing_ = false;
    }
  }
  ShowTecPower();
}

void CCameraCoolDlg::ApplyTecTarget() {
  IQuilmar* c = native();
  // Each way out runs this, so after any attempt Apply stays disabled until the text changes
  // again.
  auto done = [this] {
    enable(kIdTecApply, false);
    dirty_ = false;
  };
  if (!c || !(cam().has(kCapTec) || cam().has(kCapTecOnOff))) return done();
  const QString typed = target_->text().trimmed();
  if (typed.isEmpty()) return done();
  bool number = false;
  const double value = typed.toDouble(&number);
  if (!number || !std::isfinite(value)) {
    target_->setFocus();
    ui::MessageBox(ui::translated_text(u"ids_inputv"), ui::MB_OK | ui::MB_ICONWARNING, this);
    return done();
  }
  const double celsius_value = celsius() ? value : (value - kFahrenheitZero) / kFahrenheitScale;
  // The rest is cut off towards zero: 14.5 in Fahrenheit is -9.72 in Celsius, which becomes -97
  // tenths.
  const double tenths = std::trunc(celsius_value * 10.0);
  if (tenths < kTecTargetMin || tenths > kTecTargetMax) {
    target_->setFocus();
    // The limits are kept in tenths of a degree Celsius and turned into the user's unit for the
    // message.
    const double lo = kTecTargetMin / 10.0, hi = kTecTargetMax / 10.0;
    const double shown_lo = celsius() ? lo : lo * kFahrenheitScale + kFahrenheitZero;
    const double shown_hi = celsius() ? hi : hi * kFahrenheitScale + kFahrenheitZero;
    const std::u16string text =
        kbase::format(ui::translated_text(u"ids_tecoutofrange").toStdU16String().c_str(), shown_lo, shown_hi);
    ui::MessageBox(QString::fromStdU16String(text), ui::MB_OK | ui::MB_ICONWARNING, this);
    return done();
  }
  c->put_TecTarget(static_cast<std::int32_t>(tenths));
  done();
}

void CCameraCoolDlg::OnFan(int position) {
  IQuilmar* c = native();
  if (!c) return;
  c->put_Fan(static_cast<std::uint16_t>(position));
  // The cooler's state is read back after the fan changes, and the buttons and target field follow
  // what the camera reports.
  if (cam().has(kCapTecOnOff)) {
    std::int32_t v = 0;
    const bool on = c->get_Tec(&v) >= 0 && v != 0;
    select_radio({kIdTecOn, kIdTecOff}, on ? kIdTecOn : kIdTecOff);
    enable(kIdTecTarget, on);
  }
}

// ---- heating ---------------------------------------------------------------------------------------

CCameraHeatDlg::CCameraHeatDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERACOOL", parent) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 4, 8, 4);
  auto* off = new QLabel(tr("Off"), this);
  QSlider* s = add_slider(kIdHeatSlider);
  s->setPageStep(1);
  auto* high = new QLabel(tr("High"), this);
  high->setProperty("ctrlId", kIdHeatHigh);
  h->addWidget(off);
  h->addWidget(s, 1);
  h->addWidget(high);
  connect(s, &QSlider::valueChanged, this, [this](int p) {
    if (showing_) return;
    // The slider starts at 0, so the position is never negative when it is cast.
    if (IQuilmar* c = native()) c->put_Option(kOptionHeat, static_cast<std::uint16_t>(p));
  });
}

void CCameraHeatDlg::UpdateControls() {
  IQuilmar* c = native();
  const bool on = c && cam().has(kCapHeat);
  enable(kIdHeatSlider, on);
  if (!on) return;
  std::int32_t maximum = 0, level = 0;
  // A failed read counts as 0. With a maximum of 0 the slider has a single position and cannot be
  // moved.
  if (c->get_Option(kOptionHeatMax, &maximum) < 0) maximum = 0;
  if (c->get_Option(kOptionHeat, &level) < 0) level = 0;
  auto* s = static_cast<QSlider*>(item(kIdHeatSlider));
  showing_ = true;
  // The range must be set before the level, or the slider would clamp the level to its former
  // range.
  s->setRange(0, std::max(0, maximum));
  s->setValue(level);
  showing_ = false;
}

}  // namespace kcam
