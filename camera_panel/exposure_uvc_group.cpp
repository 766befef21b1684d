/*
 * Drives a UVC device's exposure, gain and low-light controls from check boxes and sliders.
 * ReadDeviceValues loads ranges, values and modes and decides which controls may be used; the
 * exposure_ok_, gain_ok_ and low_light_ok_ flags it sets gate the later writes. A slider move
 * updates the text at once and parks its position in pending_time_ or pending_gain_, which
 * ApplyPending later writes and reads back. Check boxes and Defaults write straight away. OnTimer
 * runs beside this and takes over changes the device made itself.
 */
#include "camera_panel/exposure_uvc_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <cmath>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_group.h"
#include "outside/sovrak/sovrak.h"

namespace kcam {

CCameraExposureUvcDlg::CCameraExposureUvcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAEXPOSURE", parent) {
  auto* g = new QGridLayout(this);
  auto* ae = add_check(kIdAutoExposure, tr("&Auto Exposure"));
  auto* ll = add_check(kIdLowLight, tr("&Low Light Compensation"));
  auto* time = add_slider(kIdTimeSlider);
  auto* time_text = add_value_text(kIdTimeButton);
  auto* gain = add_slider(kIdGainSlider);
  auto* gain_text = add_value_text(kIdGainText);
  auto* defaults = add_button(kIdDefaults, tr("&Defaults"));
  auto* time_label = new QLabel(tr("Exposure T&ime:"), this);
  time_label->setBuddy(time);
  auto* gain_label = new QLabel(tr("&Gain:"), this);
  gain_label->setBuddy(gain);
  g->addWidget(ae, 0, 0, 1, 2);
  g->addWidget(ll, 1, 0, 1, 2);
  g->addWidget(time_label, 2, 0);
  g->addWidget(time_text, 2, 1);
  g->addWidget(time, 3, 0, 1, 2);
  g->addWidget(gain_label, 4, 0);
  g->addWidget(gain_text, 4, 1);
  g->addWidget(gain, 5, 0, 1, 2);
  g->addWidget(defaults, 6, 1, Qt::AlignRight);
  // Qt emits clicked for the user's action but not for setChecked, so a box set from device values
  // does not write back.
  connect(ae, &QCheckBox::clicked, this, [this] { OnAutoExposure(); });
  connect(ll, &QCheckBox::clicked, this, [this] { OnLowLight(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  for (QSlider* s : {time, gain}) {
    const int id = s->property("ctrlId").toInt();
    connect(s, &QSlider::valueChanged, this, [this, id] { OnSliderMoved(id); });
    connect(s, &QSlider::sliderReleased, this, [this] { FlushPending(); });
  }
  // The timer runs for the life of the dialog; OnTimer returns at once while there is no plain UVC
  // device.
  poll_.setInterval(kDevicePollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { OnTimer(); });
  poll_.start();
  Disable();
}

void CCameraExposureUvcDlg::Disable() {
  for (int id : {kIdAutoExposure, kIdDefaults, kIdTimeSlider, kIdGainSlider, kIdLowLight}) enable(id, false);
}

void CCameraExposureUvcDlg::UpdateControls() {
  ae_suspended_ = false;
  // Waiting positions are dropped before the new read; otherwise an earlier drag could be written
  // to the device now shown.
  apply_.cancel();
  pending_time_.reset(), pending_gain_.reset();
  if (cam().plain_uvc() && cam().uvc) ReadDeviceValues();
  else {
    exposure_ok_ = gain_ok_ = low_light_ok_ = false;
    Disable();
  }
}

void CCameraExposureUvcDlg::ReadDeviceValues() {
  SovrakControls& d = *cam().uvc;
  // Cleared first, so a control whose range cannot be read ends with the range 0 to 0 and stays
  // disabled.
  gain_min_ = gain_max_ = gain_def_ = time_min_ = time_max_ = time_def_ = 0;
  exposure_ok_ = gain_ok_ = low_light_ok_ = false;
  bool automatic = false;
  SovrakRange r;
  if (d.range(SovrakProperty::Exposure, &r) == kSovrakOk) {
    // Both modes, or the group cannot switch between them.
    if ((r.flags & kSovrakAuto) && (r.flags & kSovrakManual)) {
      time_min_ = r.min, time_max_ = r.max, time_def_ = r.def;
      exposure_ok_ = true;
    }
    std::int32_t v = 0, f = 0;
    if (d.get(SovrakProperty::Exposure, &v, &f) == kSovrakOk) {
      // Read even when the mode cannot be switched: the text then shows the device's exposure
      // while the slider stays disabled at 0 to 0.
      time_cur_ = v;
      automatic = (f & kSovrakAuto) != 0;
    }
  }
  std::int32_t gain = 0;
  if (d.range(SovrakProperty::Gain, &r) == kSovrakOk) {
    gain_min_ = r.min, gain_max_ = r.max, gain_def_ = r.def;
    gain_ok_ = true;
    std::int32_t f = 0;
    d.get(SovrakProperty::Gain, &gain, &f);
  }
  std::int32_t low = 0;
  if (d.range(SovrakProperty::LowLight, &r) == kSovrakOk) {
    low_light_ok_ = true;
    std::int32_t f = 0;
    d.get(SovrakProperty::LowLight, &low, &f);
  }
  auto* time = qobject_cast<QSlider*>(item(kIdTimeSlider));
  auto* gs = qobject_cast<QSlider*>(item(kIdGainSlider));
  {
    // Without the blockers, setRange and setValue would emit valueChanged, and OnSliderMoved would
    // queue the values just read as new writes.
    const QSignalBlocker b1(time), b2(gs);
    time->setRange(time_min_, time_max_);
    gs->setRange(gain_min_, gain_max_);
    time->setValue(time_cur_);
    gs->setValue(gain);
  }
  ShowExposureTime();
  ShowGain(gain);
  check(kIdAutoExposure, automatic);
  check(kIdLowLight, low != 0);
  enable(kIdAutoExposure, exposure_ok_);
  // Low-light compensation can be set only while exposure is automatic, and the time slider only
  // while it is manual.
  enable(kIdLowLight, low_light_ok_ && automatic);
  enable(kIdTimeSlider, exposure_ok_ && !automatic);
  enable(kIdGainSlider, gain_ok_);
  enable(kIdDefaults, exposure_ok_ || gain_ok_);
}

void CCameraExposureUvcDlg::ShowExposureTime() {
  // The exposure value is the base-2 logarithm of seconds: -6 is 15.625 ms.
  if (auto* l = qobject_cast<QLabel*>(item(kIdTimeButton)))
    l->setText(QStringLiteral("%1ms").arg(std::ldexp(1.0, time_cur_) * 1000.0, 0, 'f', 3));
}

void CCameraExposureUvcDlg::ShowGain(std::int32_t g) {
  if (auto* l = qobject_cast<QLabel*>(item(kIdGainText))) l->setText(QString::number(g));
}

void CCameraExposureUvcDlg::OnAutoExposure() {
  ae_suspended_ = false;
  if (!cam().plain_uvc() || !cam().uvc || !exposure_ok_) return;
  const bool a = checked(kIdAutoExposure);
  enable(kIdTimeSlider, !a);
  enable(kIdLowLight, a && low_light_ok_);
  // Both directions send the default exposure, not the slider's position; OnTimer later brings the
  // slider to what the device reports.
  cam().uvc->set(SovrakProperty::Exposure, time_def_, a ? kSovrakAuto : kSovrakManual);
  ++writes_;
}

void CCameraExposureUvcDlg::OnLowLight() {
  if (!cam().plain_uvc() || !cam().uvc || !low_light_ok_) return;
  cam().uvc->set(SovrakProperty::LowLight, checked(kIdLowLight) ? 1 : 0, kSovrakManual);
  ++writes_;
}

void CCameraExposureUvcDlg::OnDefaults() {
  if (!cam().plain_uvc() || !cam().uvc) return Disable();
  // A waiting drag goes out first, or it would overwrite the defaults afterwards.
  FlushPending();
  SovrakControls& d = *cam().uvc;
  // Written by hand: the device's automatic exposure goes off; the next look clears the box.
  if (exposure_ok_) {
    d.set(SovrakProperty::Exposure, time_def_, kSovrakManual);
    ++writes_;
    time_cur_ = time_def_;
    const QSignalBlocker b(item(kIdTimeSlider));
    qobject_cast<QSlider*>(item(kIdTimeSlider))->setValue(time_def_);
    ShowExposureTime();
  }
  if (gain_ok_) {
    d.set(SovrakProperty::Gain, gain_def_, kSovrakManual);
    ++writes_;
    ShowGain(gain_def_);
    const QSignalBlocker b(item(kIdGainSlider));
    qobject_cast<QSlider*>(item(kIdGainSlider))->setValue(gain_def_);
  }
}

void CCameraExposureUvcDlg::OnSliderMoved(int id) {
  if (!cam().plain_uvc() || !cam().uvc) return;
  const int v = qobject_cast<QSlider*>(item(id))->value();
  if (id == kIdTimeSlider && exposure_ok_) {
    time_cur_ = v;
    ShowExposureTime();
    pending_time_ = v;
  } else if (id == kIdGainSlider && gain_ok_) {
    ShowGain(v);
    pending_gain_ = v;
  }
  apply_.schedule();
}

void CCameraExposureUvcDlg::FlushPending() { apply_.flush(); }

void CCameraExposureUvcDlg::ApplyPending() {
  if (!cam().plain_uvc() || !cam().uvc) return;
  SovrakControls& d = *cam().uvc;
  // Writes one waiting position and reads it back. A device may accept the call yet hold another
  // value, so the result and the held value are both checked: asked 7, held 5 puts slider and text
  // at 5 and calls SayRefused.
  auto settle = [&](SovrakProperty p, std::optional<int>& pending, int id, auto show) {
    if (!pending) return;
    const int asked = *pending;
    pending.reset();
    const int r = d.set(p, asked, kSovrakManual);
    ++writes_;
    std::int32_t held = asked, f = 0;
    // A failed read says nothing about the value, so the asked one counts as held and the write's
    // result alone decides.
    if (d.get(p, &held, &f) != kSovrakOk) held = asked;
    auto* s = qobject_cast<QSlider*>(item(id));
    if (r != kSovrakOk || held != asked) {
      // Refused: the slider shows what the device holds.
      if (!s->isSliderDown()) {
        const QSignalBlocker b(s);
        s->setValue(held);
      }
      // The text is corrected even while the user holds the slider, which itself is left in place.
      show(held);
      SayRefused(id);
    }
  };
  settle(SovrakProperty::Exposure, pending_time_, kIdTimeSlider, [this](int v) {
    time_cur_ = v;
    ShowExposureTime();
  });
  settle(SovrakProperty::Gain, pending_gain_, kIdGainSlider, [this](int v) { ShowGain(v); });
}

void CCameraExposureUvcDlg::OnTimer() {
  if (!cam().plain_uvc() || !cam().uvc) return;
  SovrakControls& d = *cam().uvc;
  std::int32_t v = 0, f = 0;
  if (low_light_ok_ && d.get(SovrakProperty::LowLight, &v, &f) == kSovrakOk && (v != 0) != checked(kIdLowLight))
    check(kIdLowLight, v != 0);
  if (!exposure_ok_ || d.get(SovrakProperty::Exposure, &v, &f) != kSovrakOk) return;
  auto* s = qobject_cast<QSlider*>(item(kIdTimeSlider));
  // During a drag time_cur_ already holds the new value while the device still reports the old
  // one; following it then would pull the slider back.
  if (v != time_cur_ && !s->isSliderDown() && !pending_time_) {
    time_cur_ = v;
    ShowExposureTime();
    const QSignalBlocker b(s);
    s->setValue(v);
  }
  // Only a change of mode touches the controls, and a report with neither flag leaves them as they
  // are.
  if ((f & kSovrakAuto) && !checked(kIdAutoExposure)) {
    check(kIdAutoExposure, true);
    enable(kIdTimeSlider, false);
    if (low_light_ok_) enable(kIdLowLight, true);
  } else if ((f & kSovrakManual) && checked(kIdAutoExposure)) {
    check(kIdAutoExposure, false);
    enable(kIdTimeSlider, true);
    enable(kIdLowLight, false);
  }
}

void CCameraExposureUvcDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (!cam().plain_uvc() || !cam().uvc) return;
  if (bits & (kStateFormatChanged | kStateDeviceDialog1)) ReadDeviceValues();
  if (!(bits & (kStateStitch | kStateEdf))) return;
  // The callback runs OnAutoExposure, which clears ae_suspended_, the same variable handed over by
  // reference here; a value stored in it before the call is lost.
  FollowAutoExposureBlock(std::uint32_t(cam().state), checked(kIdAutoExposure), ae_suspended_, [this](bool on) {
    check(kIdAutoExposure, on);
    OnAutoExposure();
  });
}

}  // namespace kcam
