/*
 * Presents white balance as one colour temperature and an automatic switch, over either cam().uvc
 * or the network calls get_Para and put_Para. UpdateControls picks the path, reads abilities,
 * ranges and values, and fills the widgets; clicks and slider moves write back along the same
 * path. showing_ is raised while code moves the slider, so that a displayed reading is not written
 * to the camera. capability_ keeps what the last device read found, and the plain-device handlers
 * do nothing until UpdateControls has filled it.
 */
#include "camera_panel/uvc_wb_group.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "camera_panel/camera_panel_ids.h"
#include "kit/outside_libraries.h"
#include "outside/sovrak/sovrak.h"

namespace kcam {

CCameraWBUvcDlg::CCameraWBUvcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAWB", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  QCheckBox* automatic = add_check(kIdAutoWb, tr("&Auto White Balance"));
  v->addWidget(automatic);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(tr("Color &Temperature:"), this);
  label->setProperty("ctrlId", kIdTempLabel);
  QLabel* value = add_value_text(kIdTempText);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(label);
  row->addWidget(value, 1);
  v->addLayout(row);
  QSlider* slider = add_slider(kIdTempSlider);
  label->setBuddy(slider);
  v->addWidget(slider);
  QPushButton* defaults = add_button(kIdWbDefaults, tr("&Defaults"));
  v->addWidget(defaults, 0, Qt::AlignHCenter);
  setTabOrder(automatic, slider);
  setTabOrder(slider, defaults);
  // clicked, unlike toggled, stays silent when code changes the box, so showing the camera's state
  // does not run OnAuto.
  connect(automatic, &QCheckBox::clicked, this, [this] { OnAuto(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  // Every move writes, also while dragging.
  connect(slider, &QSlider::valueChanged, this, [this](int p) {
    // setRange and setValue emit valueChanged too; without this test a mere reading would be sent
    // back with the manual flag.
    if (!showing_) OnSlider(p);
  });
  connect(slider, &QSlider::sliderReleased, this, [this] { OnSliderReleased(); });
  timer_ = new QTimer(this);
  timer_->setInterval(kDevicePollMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CCameraWBUvcDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  auto* slider = static_cast<QSlider*>(item(kIdTempSlider));
  showing_ = true;
  // Narrowing the range can clamp the current value and so emit valueChanged, hence the guard even
  // though no value is set here.
  slider->setRange(kTempMin, kTempMax);
  showing_ = false;
  ShowTemperature(kTempDefault);
  timer_->start();
}

bool CCameraWBUvcDlg::network_uvc() const {
  if (cam().kind != kKindNetwork || !cam().network()) return false;
  std::uint32_t cap = 0;
  // The flags sit inside a byte block, so they are copied out rather than read through a cast
  // pointer that might be misaligned.
  std::memcpy(&cap, cam().net_info.data() + kPellindFlags, sizeof cap);
  return (cap & kNetCapUvc) != 0;
}

bool CCameraWBUvcDlg::served(int parameter) const {
  return kapp::network_option(cam().net_info.data(), parameter).served;
}

// The slider clamps to its range but the text does not, so callers set the range first. With a
// range of 2000 to 10000, a t of 12000 leaves the handle at 10000 while the text reads 12000.
void CCameraWBUvcDlg::ShowTemperature(std::int32_t t) {
  showing_ = true;
  static_cast<QSlider*>(item(kIdTempSlider))->setValue(t);
  showing_ = false;
  static_cast<QLabel*>(item(kIdTempText))->setText(QString::number(t));
}

void CCameraWBUvcDlg::UpdateControls() {
  if (network_uvc()) return ReadNetworkValues();
  if (cam().plain_uvc()) return ReadDeviceValues();
  capability_ = 0;
  for (int id : {kIdAutoWb, kIdTempSlider, kIdWbDefaults}) enable(id, false);
}

void CCameraWBUvcDlg::ReadDeviceValues() {
  // Cleared before the query, so a missing or failing device ends with every control disabled and
  // the handlers inactive.
  capability_ = 0;
  SovrakRange r;
  SovrakControls* d = cam().uvc;
  if (d && d->range(SovrakProperty::WhiteBalance, &r) == kSovrakOk) {
    capability_ = r.flags;
    std::int32_t v = 0, f = 0;
    d->get(SovrakProperty::WhiteBalance, &v, &f);
    showing_ = true;
    static_cast<QSlider*>(item(kIdTempSlider))->setRange(r.min, r.max);
    showing_ = false;
    ShowTemperature(v);
    check(kIdAutoWb, (f & kSovrakAuto) != 0);
  }
  // The box is a real choice only when the device offers both modes; with one mode it shows the
  // state but cannot be clicked. With both modes and automatic active, the box and Defaults are
  // enabled and the slider is not.
  const bool both = (capability_ & kSovrakAuto) && (capability_ & kSovrakManual);
  enable(kIdAutoWb, both);
  if (capability_ != 0) {
    enable(kIdTempSlider, !checked(kIdAutoWb) && (capability_ & kSovrakManual));
  } else {
    check(kIdAutoWb, false);
    enable(kIdTempSlider, false);
  }
  enable(kIdWbDefaults, (capability_ & kSovrakManual) != 0);
}

void CCameraWBUvcDlg::ReadNetworkValues() {
  const auto& f = kapp::network_camera_functions();
  const kapp::NetworkOption temp = kapp::network_option(cam().net_info.data(), kNetWbTemperature);
  const kapp::NetworkOption autowb = kapp::network_option(cam().net_info.data(), kNetAutoWb);
  int t = 0;
  if (f.get_Para) f.get_Para(cam().network(), kNetWbTemperature, &t);
  showing_ = true;
  static_cast<QSlider*>(item(kIdTempSlider))->setRange(temp.minimum, temp.maximum);
  showing_ = false;
  ShowTemperature(t);
  // Without a served switch the option's default stands for the mode: a nonzero default checks the
  // disabled box and keeps the slider off.
  bool automatic = autowb.def != 0;
  enable(kIdAutoWb, autowb.served);
  if (autowb.served) {
    // Starts at 1, so without a getter the camera counts as automatic and the slider stays
    // disabled.
    int v = 1;
    if (f.get_Para) f.get_Para(cam().network(), kNetAutoWb, &v);
    automatic = v != 0;
  }
  check(kIdAutoWb, automatic);
  enable(kIdTempSlider, temp.served && !automatic);
  enable(kIdWbDefaults, temp.served || autowb.served);
}

void CCameraWBUvcDlg::OnStateFlags(bool, std::uint32_t bits) {
  // Looks at once instead of waiting for the next timer tick.
  if (bits & (kStateFormatChanged | kStateDeviceDialog1)) OnTimer();
}

void CCameraWBUvcDlg::OnTimer() {
  // Network cameras leave here; their temperatures come in through ShowNetworkValue.
  if (!cam().plain_uvc() || !cam().colour() || !cam().uvc) return;
  std::int32_t v = 0, f = 0;
  if (cam().uvc->get(SovrakProperty::WhiteBalance, &v, &f) != kSovrakOk) return;
  ShowTemperature(v);
  // The box and the slider's state are touched only when the device's mode differs from what is
  // shown.
  if ((f & kSovrakAuto) && !checked(kIdAutoWb)) {
    check(kIdAutoWb, true);
    enable(kIdTempSlider, false);
  } else if ((f & kSovrakManual) && checked(kIdAutoWb)) {
    check(kIdAutoWb, false);
    enable(kIdTempSlider, true);
  }
}

void CCameraWBUvcDlg::OnAuto() {
  // The box has already changed when clicked arrives, so this is the state the user wants.
  const bool on = checked(kIdAutoWb);
  if (cam().plain_uvc() && cam().colour() && cam().uvc && (capability_ & kSovrakAuto)) {
    SovrakRange r;
    if (cam().uvc->range(SovrakProperty::WhiteBalance, &r) != kSovrakOk) return;
    // The mode is written together with a temperature, and that is the device's default, not the
    // slider's position. The slider follows when OnTimer next reads the device.
    cam().uvc->set(SovrakProperty::WhiteBalance, r.def, on ? kSovrakAuto : kSovrakManual);
    enable(kIdTempSlider, !on);
  } else if (network_uvc() && cam().colour() && served(kNetAutoWb)) {
    const auto& f = kapp::network_camera_functions();
    if (f.put_Para) f.put_Para(cam().network(), kNetAutoWb, on ? 1 : 0);
    enable(kIdTempSlider, !on);
  }
}

void CCameraWBUvcDlg::OnDefaults() {
  if (cam().plain_uvc() && cam().colour() && cam().uvc && (capability_ & kSovrakManual)) {
    SovrakRange r;
    if (cam().uvc->range(SovrakProperty::WhiteBalance, &r) != kSovrakOk) return;
    // A default outside the device's own range is not used: with a range of 2800 to 6500 and a
    // default of 0, kTempDefault is written instead.
    const std::int32_t d = r.def < r.min || r.def > r.max ? kTempDefault : r.def;
    // Defaults hands the white balance back to the device at its default temperature.
    cam().uvc->set(SovrakProperty::WhiteBalance, d, kSovrakAuto);
    ShowTemperature(d);
    if (!checked(kIdAutoWb)) {
      check(kIdAutoWb, true);
      enable(kIdTempSlider, false);
    }
  } else if (network_uvc() && cam().colour()) {
    const auto& f = kapp::network_camera_functions();
    const kapp::NetworkOption temp = kapp::network_option(cam().net_info.data(), kNetWbTemperature);
    const kapp::NetworkOption autowb = kapp::network_option(cam().net_info.data(), kNetAutoWb);
    if (autowb.served) {
      if (f.put_Para) f.put_Para(cam().network(), kNetAutoWb, autowb.def);
      check(kIdAutoWb, autowb.def != 0);
    }
    if (temp.served) {
      if (f.put_Para) f.put_Para(cam().network(), kNetWbTemperature, temp.def);
      ShowTemperature(temp.def);
    }
    if (autowb.def != 0) enable(kIdTempSlider, false);
  }
}

void CCameraWBUvcDlg::OnSlider(int position) {
  if (cam().plain_uvc() && cam().colour() && cam().uvc && (capability_ & kSovrakManual)) {
    static_cast<QLabel*>(item(kIdTempText))->setText(QString::number(position));
    // Each write carries the manual flag, so the device holds this temperature instead of
    // adjusting it itself.
    cam().uvc->set(SovrakProperty::WhiteBalance, position, kSovrakManual);
  } else if (network_uvc() && cam().colour() && served(kNetWbTemperature)) {
    // The temperature's own parameter decides: a camera serving it without the automatic switch
    // still takes moves of the slider it enables.
    static_cast<QLabel*>(item(kIdTempText))->setText(QString::number(position));
    // Until OnSliderReleased clears this, ShowNetworkValue drops reported temperatures, so a late
    // report cannot pull the handle away during a drag.
    pending_ = true;
    const auto& f = kapp::network_camera_functions();
    if (f.put_Para) f.put_Para(cam().network(), kNetWbTemperature, position);
  }
}

void CCameraWBUvcDlg::OnSliderReleased() { pending_ = false; }

void CCameraWBUvcDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  if (parameter != kNetWbTemperature || pending_) return;
  ShowTemperature(value);
}

}  // namespace kcam
