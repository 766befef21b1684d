/*
 * Runs the exposure group for engine devices of the fbs, his and sam families: automatic exposure,
 * its target, exposure time and gain. UpdateControls drops what was queued for the previous camera
 * and reads ranges and values by family. A slider move updates the text at once and leaves its
 * value in a pending_ field, which ApplyPending later sends, so quick drags do not flood the
 * device. The defaults and time buttons write directly, after flushing those fields. While
 * automatic exposure is on, a timer follows the time and gain the device picks.
 */
#include "camera_panel/exposure_engine_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "camera_panel/exposure_entry.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "outside/sovrak/sovrak.h"

namespace kcam {
namespace {

// Moves the slider without valueChanged, which would otherwise run OnSliderMoved and queue a value
// just read from the device as if the user had set it.
void set_quietly(QSlider* s, int v) {
  const QSignalBlocker b(s);
  s->setValue(v);
}
// A new range can clamp the value and so emit valueChanged too; hence the same blocking.
void set_range_quietly(QSlider* s, int lo, int hi) {
  const QSignalBlocker b(s);
  s->setRange(lo, hi);
}

}  // namespace

CCameraExposureFbsHisSamDlg::CCameraExposureFbsHisSamDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAEXPOSURE", parent) {
  auto* g = new QGridLayout(this);
  auto* ae = add_check(kIdAutoExposure, tr("&Auto Exposure"));
  auto* target = add_slider(kIdTargetSlider);
  auto* target_text = add_value_text(kIdTargetText);
  auto* time = add_slider(kIdTimeSlider);
  time_button_ = new CExposureButton(this);
  // The button is made here and not by an add_ helper, so it has to be given its ctrlId by hand.
  time_button_->setProperty("ctrlId", kIdTimeButton);
  time_button_->setFlat(true);
  auto* gain = add_slider(kIdGainSlider);
  auto* gain_text = add_value_text(kIdGainText);
  auto* defaults = add_button(kIdDefaults, tr("&Defaults"));
  auto* target_label = new QLabel(tr("Exposure &Target:"), this);
  target_label->setBuddy(target);
  auto* time_label = new QLabel(tr("Exposure T&ime:"), this);
  time_label->setBuddy(time);
  auto* gain_label = new QLabel(tr("&Gain:"), this);
  gain_label->setBuddy(gain);
  g->addWidget(ae, 0, 0, 1, 2);
  g->addWidget(target_label, 1, 0);
  g->addWidget(target_text, 1, 1);
  g->addWidget(target, 2, 0, 1, 2);
  g->addWidget(time_label, 3, 0);
  g->addWidget(time_button_, 3, 1);
  g->addWidget(time, 4, 0, 1, 2);
  g->addWidget(gain_label, 5, 0);
  g->addWidget(gain_text, 5, 1);
  g->addWidget(gain, 6, 0, 1, 2);
  g->addWidget(defaults, 7, 1, Qt::AlignRight);
  connect(ae, &QCheckBox::clicked, this, [this] { OnAutoExposure(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  connect(time_button_, &QPushButton::clicked, this, [this] { OnTimeButton(); });
  for (QSlider* s : {target, time, gain}) {
    const int id = s->property("ctrlId").toInt();
    connect(s, &QSlider::valueChanged, this, [this, id] { OnSliderMoved(id); });
    // Releasing the slider flushes, so the final position does not wait for the interval.
    connect(s, &QSlider::sliderReleased, this, [this] { FlushPending(); });
    set_range_quietly(s, 0, 0);
  }
  target_text->setText(QStringLiteral("0"));
  poll_.setInterval(kDevicePollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { OnTimer(); });
  // Polling starts with the group, but OnTimer does nothing until there is a device and automatic
  // exposure is checked.
  poll_.start();
  Disable();
}

// Zero means no engine device or none of the three families. A non-zero result guarantees
// cam().device, and the other methods rely on that when they dereference it after testing
// family(). With several flags set, fbs wins over his, and his over sam.
std::uint32_t CCameraExposureFbsHisSamDlg::family() const {
  if (cam().kind != kKindEngineDevice || !cam().device) return 0;
  if (cam().families & kFamFbs) return kFamFbs;
  if (cam().families & kFamHis) return kFamHis;
  if (cam().families & kFamSam) return kFamSam;
  return 0;
}

// Brings a device time to the microseconds the slider scale works in: his times are milliseconds,
// so 25 becomes 25000, while a sam time of 25 stays 25. Negative times count as 0.
std::uint32_t CCameraExposureFbsHisSamDlg::to_us(std::int32_t t) const {
  return std::uint32_t(his() ? std::max(0, t) * 1000 : std::max(0, t));
}

void CCameraExposureFbsHisSamDlg::Disable() {
  for (int id : {kIdAutoExposure, kIdDefaults, kIdTimeSlider, kIdGainSlider, kIdTargetSlider, kIdTimeButton})
    enable(id, false);
}

void CCameraExposureFbsHisSamDlg::UpdateControls() {
  time_cur_ = gain_cur_ = time_min_ = time_max_ = time_def_ = 0;
  ae_suspended_ = false;
  // Cancelled before the new camera is read; a value queued for the previous camera would
  // otherwise be sent to this one.
  apply_.cancel();
  pending_time_.reset(), pending_gain_.reset(), pending_target_.reset();
  const std::uint32_t f = family();
  if (f == kFamFbs) ReadFbsValues();
  else if (f) ReadHisSamValues();
  else Disable();
}

// Time and gain are open to the user in manual exposure, the target in automatic; the two sets are
// never enabled together here.
void CCameraExposureFbsHisSamDlg::SetEnables(bool automatic) {
  enable(kIdAutoExposure, true);
  enable(kIdDefaults, true);
  enable(kIdTimeSlider, !automatic);
  enable(kIdGainSlider, !automatic);
  enable(kIdTimeButton, !automatic);
  enable(kIdTargetSlider, automatic);
}

// Shows the target without sending it; OnDefaults writes it to the device separately.
void CCameraExposureFbsHisSamDlg::ShowTarget(int t) {
  set_quietly(qobject_cast<QSlider*>(item(kIdTargetSlider)), t);
  qobject_cast<QLabel*>(item(kIdTargetText))->setText(QString::number(t));
}

// The fbs ranges are constants and its time slider is linear: the position is the time in
// milliseconds, so the exposure scale is not used.
void CCameraExposureFbsHisSamDlg::ReadFbsValues() {
  EngineDevice& d = *cam().device;
  set_range_quietly(qobject_cast<QSlider*>(item(kIdTargetSlider)), 0, kFbsTargetMax);
  set_range_quietly(qobject_cast<QSlider*>(item(kIdTimeSlider)), kFbsTimeMin, kFbsTimeMax);
  set_range_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), 0, kFbsGainMax);
  time_min_ = kFbsTimeMin, time_max_ = kFbsTimeMax, time_def_ = kFbsTimeDefault;
  std::int32_t automatic = 0, target = kFbsTargetDefault;
  // A failed read counts as manual exposure, which leaves the time and gain controls usable.
  if (d.get(kFamFbs, prop::kFbsAuto, &automatic) < 0) automatic = 0;
  d.get(kFamFbs, prop::kFbsTime, &time_cur_);
  d.get(kFamFbs, prop::kFbsGain, &gain_cur_);
  if (d.get(kFamFbs, prop::kFbsTarget, &target) < 0) target = kFbsTargetDefault;
  set_quietly(qobject_cast<QSlider*>(item(kIdTimeSlider)), time_cur_);
  ShowExposureTime();
  set_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), gain_cur_);
  qobject_cast<QLabel*>(item(kIdGainText))->setText(QString::number(gain_cur_));
  check(kIdAutoExposure, automatic != 0);
  ShowTarget(target);
  SetEnables(automatic != 0);
}

bool CCameraExposureFbsHisSamDlg::ReadUvcGain(std::int32_t& g) {
  std::int32_t f = 0;
  return cam().uvc && cam().uvc->get(SovrakProperty::Gain, &g, &f) == kSovrakOk;
}

// On failure automatic keeps the caller's value, so the caller must initialise it.
bool CCameraExposureFbsHisSamDlg::ReadUvcAuto(bool& automatic) {
  std::int32_t v = 0, f = 0;
  if (!cam().uvc || cam().uvc->get(SovrakProperty::Exposure, &v, &f) != kSovrakOk) return false;
  automatic = (f & kSovrakAuto) != 0;
  return true;
}

// Serves his and sam together. For his the time, target and automatic default come from the engine
// but the gain comes from the UVC controls; for sam the gain is an engine property as well.
void CCameraExposureFbsHisSamDlg::ReadHisSamValues() {
  EngineDevice& d = *cam().device;
  const bool h = his();
  const std::uint32_t f = family();
  std::int32_t def = 0, tmin = 0, tmax = 0, gmin = 0, gmax = 0;
  d.range(f, h ? prop::kHisTime : prop::kSamTime, &time_min_, &time_max_, &time_def_);
  if (h) {
    std::int32_t a = 0, b = 0;
    if (d.range(kFamHis, prop::kHisAuto, &a, &b, &ae_default_) < 0) ae_default_ = 1;
    d.range(kFamHis, prop::kHisTarget, &tmin, &tmax, &def);
    SovrakRange r;
    // Without UVC controls the range stays 0 to 0 and the gain slider cannot move.
    if (cam().uvc && cam().uvc->range(SovrakProperty::Gain, &r) == kSovrakOk) gmin = r.min, gmax = r.max;
  } else {
    d.range(kFamSam, prop::kSamGain, &gmin, &gmax, &def);
    tmin = kSamTargetMin, tmax = kSamTargetMax;
  }
  auto* time = qobject_cast<QSlider*>(item(kIdTimeSlider));
  set_range_quietly(qobject_cast<QSlider*>(item(kIdTargetSlider)), tmin, tmax);
  // The ranges go in before the positions below, since a slider clamps its value to the range it
  // has at that moment. The scale takes microseconds, hence to_us on the limits.
  set_range_quietly(time, int(SliderMinPos(to_us(time_min_), to_us(time_max_))), int(SliderMaxPos(to_us(time_max_))));
  set_range_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), gmin, gmax);
  bool automatic = false;
  if (cam().families & (kFamHisGen2 | kFamHisGen10)) {
    std::int32_t a = 0;
    automatic = d.get(kFamHis, prop::kHisAuto, &a) >= 0 && a != 0;
  } else {
    ReadUvcAuto(automatic);
  }
  d.get(f, h ? prop::kHisTime : prop::kSamTime, &time_cur_);
  if (h) ReadUvcGain(gain_cur_);
  else d.get(kFamSam, prop::kSamGain, &gain_cur_);
  std::int32_t target = 0;
  d.get(f, h ? prop::kHisTarget : prop::kSamTarget, &target);
  set_quietly(time, int(ExposureToSliderPos(to_us(time_cur_), to_us(time_min_), to_us(time_max_))));
  ShowExposureTime();
  set_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), gain_cur_);
  qobject_cast<QLabel*>(item(kIdGainText))->setText(QString::number(gain_cur_));
  check(kIdAutoExposure, automatic);
  ShowTarget(target);
  SetEnables(automatic);
}

bool CCameraExposureFbsHisSamDlg::auto_exposure_checked() const { return checked(kIdAutoExposure); }

// Sam times are microseconds, shown in milliseconds with one truncated decimal, left out when it
// is 0: 12345 leaves 345 and shows 12.3ms, 12050 leaves 50 and shows 12ms. Fbs and his times are
// milliseconds already.
void CCameraExposureFbsHisSamDlg::ShowExposureTime() {
  QString text;
  if (family() == kFamSam) {
    const std::uint32_t t = std::uint32_t(std::max(0, time_cur_));
    text = (t % 1000 > 99) ? QStringLiteral("%1.%2ms").arg(t / 1000).arg((t % 1000) / 100)
                           : QStringLiteral("%1ms").arg(t / 1000);
  } else {
    // These devices are asked again, and time_cur_ takes the answer. OnDefaults and OnTimeButton
    // therefore write the new time before calling this, or the old one would be shown.
    if ((cam().families & kFamHisGen11) && cam().device) cam().device->get(kFamHis, prop::kHisTime, &time_cur_);
    text = QStringLiteral("%1ms").arg(time_cur_);
  }
  time_button_->setText(text);
  time_button_->update();
}

// Runs on the user's click, and is also called by OnDefaults and OnStateFlags. It takes the new
// state from the check box, so they must set the box first.
void CCameraExposureFbsHisSamDlg::OnAutoExposure() {
  const std::uint32_t f = family();
  if (!f) return;
  ae_suspended_ = false;
  const bool a = checked(kIdAutoExposure);
  SetEnables(a);
  if (owner()) owner()->PostAreaStateSam();
  EngineDevice& d = *cam().device;
  // The chain picks where automatic exposure lives: an engine property for fbs, for his devices
  // with the generation 2 or 10 flag and for sam; the remaining his devices take it as a flag on
  // the UVC exposure control.
  if (f == kFamFbs) d.put(kFamFbs, prop::kFbsAuto, a);
  else if (cam().families & (kFamHisGen2 | kFamHisGen10)) d.put(kFamHis, prop::kHisAuto, a);
  else if (f == kFamSam) d.put(kFamSam, prop::kSamAuto, a);
  else if (cam().uvc) cam().uvc->set(SovrakProperty::Exposure, 0, a ? kSovrakAuto : kSovrakManual);
}

void CCameraExposureFbsHisSamDlg::OnDefaults() {
  const std::uint32_t f = family();
  if (!f) return;
  // Queued slider values go out first; sent later, they would overwrite the defaults.
  FlushPending();
  EngineDevice& d = *cam().device;
  auto* time = qobject_cast<QSlider*>(item(kIdTimeSlider));
  // For fbs the target, time and gain go back to constants, and automatic exposure is left as it
  // is.
  if (f == kFamFbs) {
    ShowTarget(kFbsTargetDefault);
    d.put(kFamFbs, prop::kFbsTarget, kFbsTargetDefault);
    time_cur_ = kFbsTimeDefault;
    set_quietly(time, kFbsTimeDefault);
    d.put(kFamFbs, prop::kFbsTime, kFbsTimeDefault);
    ShowExposureTime();
    gain_cur_ = 0;
    set_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), 0);
    qobject_cast<QLabel*>(item(kIdGainText))->setText(QStringLiteral("0"));
    d.put(kFamFbs, prop::kFbsGain, 0);
    return;
  }
  const bool h = f == kFamHis;
  std::int32_t lo = 0, hi = 0, target_def = 0;
  d.range(f, h ? prop::kHisTarget : prop::kSamTarget, &lo, &hi, &target_def);
  ShowTarget(target_def);
  d.put(f, h ? prop::kHisTarget : prop::kSamTarget, target_def);
  time_cur_ = time_def_;
  // Written before ShowExposureTime, which may read the time back from the device.
  d.put(f, h ? prop::kHisTime : prop::kSamTime, time_def_);
  ShowExposureTime();
  set_quietly(time, int(ExposureToSliderPos(to_us(time_def_), to_us(time_min_), to_us(time_max_))));
  std::int32_t gain_def = 0;
  if (h) {
    SovrakRange r;
    if (cam().uvc && cam().uvc->range(SovrakProperty::Gain, &r) == kSovrakOk) {
      gain_def = r.def;
      cam().uvc->set(SovrakProperty::Gain, r.def, checked(kIdAutoExposure) ? kSovrakAuto : kSovrakManual);
    }
    // Only these devices also return automatic exposure to its default, as ReadHisSamValues stored
    // it (1 if that query failed).
    if (cam().families & kFamHisGen10) {
      d.put(kFamHis, prop::kHisAuto, ae_default_ != 0);
      check(kIdAutoExposure, ae_default_ != 0);
      // Setting the box in code does not emit clicked, so the handler is called here to update the
      // enabled controls and the area state.
      OnAutoExposure();
    }
  } else {
    d.range(kFamSam, prop::kSamGain, &lo, &hi, &gain_def);
    d.put(kFamSam, prop::kSamGain, gain_def);
  }
  // The gain shown follows what was written.
  gain_cur_ = gain_def;
  set_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), gain_def);
  qobject_cast<QLabel*>(item(kIdGainText))->setText(QString::number(gain_def));
}

void CCameraExposureFbsHisSamDlg::OnTimeButton() {
  const std::uint32_t f = family();
  if (!f) return;
  // A slider time still queued would otherwise go out after the typed one and replace it.
  FlushPending();
  EngineDevice& d = *cam().device;
  auto* time = qobject_cast<QSlider*>(item(kIdTimeSlider));
  if (f == kFamSam) {
    // Sam limits and result are microseconds; the other dialog below works in milliseconds.
    // Cancelling either one returns before time_cur_ is touched.
    CExposureTimeSamDlg dlg;
    dlg.minimum = std::uint32_t(time_min_), dlg.maximum = std::uint32_t(time_max_),
    dlg.value = std::uint32_t(time_cur_);
    if (dlg.DoModal() != ui::IDOK) return;
    time_cur_ = std::int32_t(dlg.result);
    set_quietly(time, int(ExposureToSliderPos(to_us(time_cur_), to_us(time_min_), to_us(time_max_))));
    d.put(kFamSam, prop::kSamTime, time_cur_);
  } else {
    CExposureTimeFbsHisDlg dlg;
    dlg.minimum = std::uint32_t(f == kFamFbs ? kFbsTimeMin : time_min_);
    dlg.maximum = std::uint32_t(f == kFamFbs ? kFbsTimeMax : time_max_);
    dlg.value = std::uint32_t(time_cur_);
    if (dlg.DoModal() != ui::IDOK) return;
    time_cur_ = std::int32_t(dlg.result);
    // For fbs the slider position is the time itself; for his it goes through the scale.
    if (f == kFamFbs) {
      set_quietly(time, time_cur_);
      d.put(kFamFbs, prop::kFbsTime, time_cur_);
    } else {
      set_quietly(time, int(ExposureToSliderPos(to_us(time_cur_), to_us(time_min_), to_us(time_max_))));
      d.put(kFamHis, prop::kHisTime, time_cur_);
    }
  }
  ShowExposureTime();
}

void CCameraExposureFbsHisSamDlg::OnSliderMoved(int id) {
  const std::uint32_t f = family();
  if (!f) return;
  const int p = qobject_cast<QSlider*>(item(id))->value();
  // For his the scale's microseconds are cut to whole milliseconds, so 33333 becomes 33; sam keeps
  // the full value.
  if (id == kIdTimeSlider) {
    if (f == kFamFbs) time_cur_ = p;
    else if (f == kFamHis)
      time_cur_ = std::int32_t(SliderPosToExposure(std::uint32_t(p), to_us(time_min_), to_us(time_max_)) / 1000);
    else time_cur_ = std::int32_t(SliderPosToExposure(std::uint32_t(p), to_us(time_min_), to_us(time_max_)));
    // Must come before ShowExposureTime: on his devices of generation 11 that call replaces
    // time_cur_ with the device's present time, and the user's new time would be lost.
    pending_time_ = time_cur_;
    ShowExposureTime();
  } else if (id == kIdGainSlider) {
    gain_cur_ = p;
    qobject_cast<QLabel*>(item(kIdGainText))->setText(QString::number(p));
    pending_gain_ = p;
  } else if (id == kIdTargetSlider) {
    qobject_cast<QLabel*>(item(kIdTargetText))->setText(QString::number(p));
    pending_target_ = p;
  }
  // Coalesced: the device gets the latest value at most every interval.
  apply_.schedule();
}

void CCameraExposureFbsHisSamDlg::FlushPending() { apply_.flush(); }

// Sends what OnSliderMoved left and clears each field afterwards, whatever the device answers, so
// a value goes out once. Without a device nothing is sent and the fields stay as they are.
void CCameraExposureFbsHisSamDlg::ApplyPending() {
  const std::uint32_t f = family();
  if (!f) return;
  EngineDevice& d = *cam().device;
  const bool h = f == kFamHis;
  if (pending_time_) {
    d.put(f, f == kFamFbs ? prop::kFbsTime : h ? prop::kHisTime : prop::kSamTime, *pending_time_);
    pending_time_.reset();
  }
  if (pending_gain_) {
    if (h) {
      // The his gain goes through the UVC controls, marked manual; without them the value is
      // dropped.
      if (cam().uvc) cam().uvc->set(SovrakProperty::Gain, *pending_gain_, kSovrakManual);
    } else {
      d.put(f, f == kFamFbs ? prop::kFbsGain : prop::kSamGain, *pending_gain_);
    }
    pending_gain_.reset();
  }
  if (pending_target_) {
    d.put(f, f == kFamFbs ? prop::kFbsTarget : h ? prop::kHisTarget : prop::kSamTarget, *pending_target_);
    pending_target_.reset();
  }
}

void CCameraExposureFbsHisSamDlg::OnTimer() {
  const std::uint32_t f = family();
  // In manual exposure the sliders lead, so there is nothing to follow.
  if (!f || !checked(kIdAutoExposure)) return;
  EngineDevice& d = *cam().device;
  const bool h = f == kFamHis;
  // Starting from the shown values means that a read which delivers nothing counts as no change.
  std::int32_t t = time_cur_, g = gain_cur_;
  d.get(f, f == kFamFbs ? prop::kFbsTime : h ? prop::kHisTime : prop::kSamTime, &t);
  if (h) ReadUvcGain(g);
  else d.get(f, f == kFamFbs ? prop::kFbsGain : prop::kSamGain, &g);
  auto* time = qobject_cast<QSlider*>(item(kIdTimeSlider));
  // A slider the user is holding is not moved. time_cur_ stays too, so the difference is found
  // again at the next tick.
  if (t != time_cur_ && !time->isSliderDown()) {
    time_cur_ = t;
    set_quietly(time, f == kFamFbs ? t : int(ExposureToSliderPos(to_us(t), to_us(time_min_), to_us(time_max_))));
    ShowExposureTime();
  }
  if (g != gain_cur_) {
    gain_cur_ = g;
    set_quietly(qobject_cast<QSlider*>(item(kIdGainSlider)), g);
    qobject_cast<QLabel*>(item(kIdGainText))->setText(QString::number(g));
  }
}

void CCameraExposureFbsHisSamDlg::OnStateFlags(bool, std::uint32_t bits) {
  const std::uint32_t f = family();
  if (!f) return;
  // Limits and values are read again after these state changes. Unlike UpdateControls, this keeps
  // ae_suspended_ and leaves queued slider values in place.
  if (bits & (kStateFormatChanged | kStateDeviceDialog1)) {
    if (f == kFamFbs) ReadFbsValues();
    else ReadHisSamValues();
  }
  if (!(bits & (kStateStitch | kStateEdf))) return;
  // The callback sets the box and then runs OnAutoExposure, as a click would, so the device and
  // the enabled controls follow. That call also clears ae_suspended_.
  FollowAutoExposureBlock(std::uint32_t(cam().state), checked(kIdAutoExposure), ae_suspended_, [this](bool on) {
    check(kIdAutoExposure, on);
    OnAutoExposure();
  });
}

}  // namespace kcam
