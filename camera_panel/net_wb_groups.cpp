/*
 * Shows and edits a network camera's white balance, either as temperature and tint or as three
 * colour gains. Small tables tie one index to a label, a slider and a camera parameter, and the
 * pending_ and served_ arrays use the same index. UpdateControls reads the capability word and the
 * option records and sets enabled_ or served_, which the slider handlers test before they write. A
 * user's move runs through OnSlider to put_para, and the release reads back what the camera holds.
 * Reports from the camera enter through ShowNetworkValue. showing_ keeps moves made by code from
 * being written, and pending_ keeps reports off a slider that is being dragged.
 */
#include "camera_panel/net_wb_groups.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cstring>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/network_para.h"
#include "kit/outside_libraries.h"

namespace kcam {
namespace {

// The flags are copied out with memcpy because they lie inside a raw record, where reading through
// a cast pointer could break alignment or aliasing rules.
std::uint32_t capability_of(const CameraRecord& r) {
  std::uint32_t cap = 0;
  std::memcpy(&cap, r.net_info.data() + kPellindFlags, sizeof cap);
  return cap;
}

struct TempTintRow {
  int label, text, slider, parameter, min, max;
};
// Row 0 is temperature and row 1 is tint. Show(), the names in the constructor and pending_ rely
// on this order, so a change here must be made there too.
constexpr TempTintRow kTempTint[2] = {
    {kIdTempLabel, kIdTempText, kIdTempSlider, kNetWbTemperature, kTempMin, kTempMax},
    {kIdTintLabel, kIdTintText, kIdTintSlider, netp::kTint, kTintMin, kTintMax},
};

struct GainRow {
  int label, text, slider, parameter;
};
// The order red, green, blue is shared with the names in the constructor and with pending_ and
// served_.
constexpr GainRow kGains[3] = {
    {kIdRedLabel, kIdRedText, kIdRedSlider, netp::kRedGain},
    {kIdGreenLabel, kIdGreenText, kIdGreenSlider, netp::kGreenGain},
    {kIdBlueLabel, kIdBlueText, kIdBlueSlider, netp::kBlueGain},
};

}  // namespace

// ---- temperature and tint --------------------------------------------------------------------------

CCameraNetWBBaseDlg::CCameraNetWBBaseDlg(const CameraRecord* record, bool check, QWidget* parent)
    : CCameraWBBaseDlg(record, parent), check_(check) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  int row = 0;
  if (check_) {
    auto* automatic = add_check(kIdAutoWb, tr("&Auto White Balance"));
    g->addWidget(automatic, row++, 0, 1, 2);
    // clicked comes from the user's action and not from setChecked, so a state that code puts into
    // the box is not written back to the camera.
    connect(automatic, &QCheckBox::clicked, this, [this] { OnAuto(); });
  }
  const QString names[2] = {tr("Color &Temperature:"), tr("T&int:")};
  std::vector<SliderRow> rows;
  for (int i = 0; i < 2; ++i) rows.push_back({kTempTint[i].label, kTempTint[i].text, kTempTint[i].slider, names[i]});
  row = add_slider_rows(g, row, rows, kValueLook, [this](int i, QSlider* s, QLabel*) {
    const TempTintRow& r = kTempTint[i];
    // The range is set before valueChanged is connected, so a value clamped by the new range does
    // not reach OnSlider.
    s->setRange(r.min, r.max);
    s->setPageStep((r.max - r.min) / 20);
    // valueChanged also fires when ShowOne moves the slider. Without the showing_ test each value
    // read from the camera would be sent straight back to it.
    connect(s, &QSlider::valueChanged, this, [this, i] {
      if (!showing_) OnSlider(i);
    });
    connect(s, &QSlider::sliderReleased, this, [this, i] { OnSliderReleased(i); });
  });
  auto* buttons = new QHBoxLayout;
  if (!check_) {
    auto* once = add_button(kIdWhiteBalance, tr("&White Balance"));
    buttons->addWidget(once);
    connect(once, &QPushButton::clicked, this, [this] { OnWhiteBalance(); });
  }
  auto* defaults = add_button(kIdWbDefaults, tr("&Defaults"));
  buttons->addWidget(defaults);
  if (check_) buttons->setAlignment(defaults, Qt::AlignHCenter);
  g->addLayout(buttons, row, 0, 1, 2);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

// Gives the sliders their opening values. With a usable camera and enabled_ set these are the
// defaults of its record, which OnDefaults also writes to the camera; without one they are
// kTempDefault and kTintDefault, and nothing is written.
void CCameraNetWBBaseDlg::InitDialogLayout() {
  CCameraWBBaseDlg::InitDialogLayout();
  OnDefaults();
}

// Cameras with kNetCapGain are turned away here and required by CCameraNetGainWBDlg::usable(), so
// the two kinds of group do not both accept one camera.
bool CCameraNetWBBaseDlg::usable() const {
  return cam().kind == kKindNetwork && cam().network() && cam().colour() && !(capability_of(cam()) & kNetCapGain);
}

// setValue emits valueChanged before it returns, so raising showing_ around the call is enough to
// hold OnSlider back. OnSlider would also have set the text, which is why the text is set by hand
// afterwards.
void CCameraNetWBBaseDlg::ShowOne(int index, int value) {
  showing_ = true;
  static_cast<QSlider*>(item(kTempTint[index].slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(kTempTint[index].text))->setText(QString::number(value));
}

void CCameraNetWBBaseDlg::Show(int temp, int tint) {
  ShowOne(0, temp);
  ShowOne(1, tint);
}

void CCameraNetWBBaseDlg::UpdateControls() {
  const std::uint32_t cap = capability_of(cam());
  bool on = false;
  if (cam().kind == kKindNetwork && !(cap & kNetCapGain)) {
    // Both parameters must be served, and the automatic mode must be either switchable or off by
    // default. An unserved mode with default 0 leaves the sliders usable, while an unserved mode
    // with default 1 clears enabled_. For a camera that fails the test above, enabled_ keeps its
    // earlier value.
    const kapp::NetworkOption mode = option_of(cam(), kNetAutoWb);
    // A white balance that is always automatic cannot be set by hand.
    enabled_ = option_of(cam(), kNetWbTemperature).served && option_of(cam(), netp::kTint).served &&
               (mode.served || mode.def == 0);
    on = cam().network() && cam().colour() && enabled_;
  }
  for (int id : {kIdTempSlider, kIdTintSlider, kIdWbDefaults}) enable(id, on);
  // This has to come before the test of the check box below: ReadValues sets the box from the
  // camera, and the box then decides whether the sliders stay enabled.
  ReadValues(0);
  const bool mode_served = option_of(cam(), kNetAutoWb).served;
  const bool base = cam().kind == kKindNetwork && !(cap & kNetCapGain) && mode_served && cam().network() &&
                    cam().colour() && enabled_;
  if (check_) {
    // kNetCapCheck separates the two variants: the continuous box needs the bit, and the one-push
    // button needs it absent.
    enable(kIdAutoWb, base && (cap & kNetCapCheck));
    // A continuous white balance that runs leaves the sliders to the camera.
    if (on && checked(kIdAutoWb)) {
      enable(kIdTempSlider, false);
      enable(kIdTintSlider, false);
    }
  } else {
    enable(kIdWhiteBalance, base && !(cap & kNetCapCheck));
  }
}

// The temperature read decides. If it fails, both sliders stay as they are; if it succeeds, the
// tint is shown too, with n preset to kTintDefault because the result of its own read is not
// tested. The flag argument is ignored.
void CCameraNetWBBaseDlg::ReadValues(int) {
  if (!usable()) return;
  int t = kTempDefault, n = kTintDefault;
  if (get_para(cam(), kNetWbTemperature, &t)) {
    get_para(cam(), netp::kTint, &n);
    Show(t, n);
  }
  if (check_ && (capability_of(cam()) & kNetCapCheck)) {
    int v = 0;
    if (get_para(cam(), kNetAutoWb, &v)) check(kIdAutoWb, v != 0);
  }
}

// A report for a slider under the user's hand is dropped, not stored. Nothing is lost by that,
// since OnSliderReleased asks the camera for its value. Other parameters match no row and are
// ignored.
void CCameraNetWBBaseDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  for (int i = 0; i < 2; ++i)
    if (parameter == kTempTint[i].parameter && !pending_[i]) ShowOne(i, value);
}

// On a camera with kNetCapCheck the same parameter is the on and off state of the continuous mode,
// as OnAuto writes it. A 1 sent from here would switch that mode on, so such cameras are refused.
void CCameraNetWBBaseDlg::OnWhiteBalance() {
  const std::uint32_t cap = capability_of(cam());
  if (!usable() || (cap & kNetCapCheck) || !option_of(cam(), kNetAutoWb).served) return;
  put_para(cam(), kNetAutoWb, 1);
  // The camera's new values come as its reports; a camera that measured at once shows them now.
  ReadValues(0);
}

void CCameraNetWBBaseDlg::OnAuto() {
  if (!usable() || !option_of(cam(), kNetAutoWb).served) return;
  // The box has already changed when clicked arrives, so this is the new state. While it is on,
  // both sliders are disabled.
  const bool on = checked(kIdAutoWb);
  if (capability_of(cam()) & kNetCapCheck) put_para(cam(), kNetAutoWb, on ? 1 : 0);
  enable(kIdTempSlider, !on);
  enable(kIdTintSlider, !on);
}

// There are three outcomes. A usable camera with enabled_ set gets the defaults of its record,
// written and then shown. A usable camera without enabled_ is left alone. With no usable camera
// the preset values are shown if enabled_ is set, and nothing is written.
void CCameraNetWBBaseDlg::OnDefaults() {
  int t = kTempDefault, n = kTintDefault;
  if (usable()) {
    if (!enabled_) return;
    t = option_of(cam(), kNetWbTemperature).def;
    n = option_of(cam(), netp::kTint).def;
    put_para(cam(), kNetWbTemperature, t);
    put_para(cam(), netp::kTint, n);
  }
  if (enabled_) Show(t, n);
}

// The text follows the slider even without a usable camera; the write needs one. During a drag
// every new position is written, not just the last.
void CCameraNetWBBaseDlg::OnSlider(int index) {
  auto* s = static_cast<QSlider*>(item(kTempTint[index].slider));
  static_cast<QLabel*>(item(kTempTint[index].text))->setText(QString::number(s->value()));
  if (!usable() || !enabled_) return;
  // Only a held slider waits: a key press is done at once.
  pending_[index] = s->isSliderDown();
  put_para(cam(), kTempTint[index].parameter, s->value());
}

void CCameraNetWBBaseDlg::OnSliderReleased(int index) {
  // Cleared ahead of the early return, so that a camera lost in mid-drag cannot leave the flag set
  // and block later reports.
  pending_[index] = false;
  if (!usable()) return;
  int v = option_of(cam(), kTempTint[index].parameter).def;
  // The slider settles on what the camera took.
  if (get_para(cam(), kTempTint[index].parameter, &v) && !pending_[index]) ShowOne(index, v);
}

// ---- colour gains ----------------------------------------------------------------------------------

CCameraNetGainWBDlg::CCameraNetGainWBDlg(const CameraRecord* record, Style style, QWidget* parent)
    : CCameraWBBaseDlg(record, parent), style_(style) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  int row = 0;
  if (style_ == Style::Check) {
    auto* automatic = add_check(kIdAutoWb, tr("&Auto White Balance"));
    g->addWidget(automatic, row++, 0, 1, 2);
    connect(automatic, &QCheckBox::clicked, this, [this] { OnAuto(); });
  } else if (style_ == Style::FourK) {
    auto* modes = new QHBoxLayout;
    const struct {
      int id;
      QString text;
      std::int32_t mode;
    } radios[] = {{kIdWbGlobalAuto, tr("&Global Auto"), kWbModeAuto},
                  {kIdWbManual, tr("&Manual"), kWbModeManual},
                  {kIdWbRoi, tr("&ROI"), kWbModeRoi}};
    for (const auto& r : radios) {
      auto* b = add_radio(r.id, r.text);
      modes->addWidget(b);
      // The mode is copied because the lambda outlives this constructor, while r refers to an
      // array that ends with it.
      const std::int32_t mode = r.mode;
      connect(b, &QRadioButton::clicked, this, [this, mode] { OnMode(mode); });
    }
    g->addLayout(modes, row++, 0, 1, 2);
  }
  const QString names[3] = {tr("&Red:"), tr("&Green:"), tr("&Blue:")};
  std::vector<SliderRow> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({kGains[i].label, kGains[i].text, kGains[i].slider, names[i]});
  row = add_slider_rows(g, row, rows, kValueLook, [this](int i, QSlider* s, QLabel*) {
    // This is a starting range; UpdateControls replaces it with the camera's own limits for every
    // gain that is served.
    s->setRange(kWbGainMin, kWbGainMax);
    s->setPageStep(8);
    connect(s, &QSlider::valueChanged, this, [this, i] {
      if (!showing_) OnSlider(i);
    });
    connect(s, &QSlider::sliderReleased, this, [this, i] { OnSliderReleased(i); });
  });
  auto* buttons = new QHBoxLayout;
  if (style_ == Style::Once) {
    auto* once = add_button(kIdWhiteBalance, tr("&White Balance"));
    buttons->addWidget(once);
    connect(once, &QPushButton::clicked, this, [this] { OnWhiteBalance(); });
  }
  // The 4K model's template names its Defaults 1460; it restores the gains as the others do.
  auto* defaults = add_button(style_ == Style::FourK ? kIdGainDefaults : kIdWbDefaults, tr("&Defaults"));
  buttons->addWidget(defaults);
  if (style_ != Style::Once) buttons->setAlignment(defaults, Qt::AlignHCenter);
  g->addLayout(buttons, row, 0, 1, 2);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

// Puts the three gains at 0 on screen. ShowChannel raises showing_, so unlike the temperature
// group this start sends nothing to the camera.
void CCameraNetGainWBDlg::InitDialogLayout() {
  CCameraWBBaseDlg::InitDialogLayout();
  for (int i = 0; i < 3; ++i) ShowChannel(i, 0);
}

// OnWhiteBalance and OnAuto use this test. The handlers that also serve the 4K model check the
// capability bits or served_ themselves, because kNetCapGain is required here.
bool CCameraNetGainWBDlg::usable() const {
  return cam().kind == kKindNetwork && cam().network() && (capability_of(cam()) & kNetCapGain);
}

// The style is tested first because the ROI button is created for the 4K style alone.
bool CCameraNetGainWBDlg::roi_chosen() const { return style_ == Style::FourK && checked(kIdWbRoi); }

void CCameraNetGainWBDlg::ShowChannel(int channel, int value) {
  showing_ = true;
  static_cast<QSlider*>(item(kGains[channel].slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(kGains[channel].text))->setText(QString::number(value));
}

void CCameraNetGainWBDlg::UpdateControls() {
  const std::uint32_t cap = capability_of(cam());
  const bool four_k = style_ == Style::FourK;
  // The 4K model serves its gains as the gain models do.
  const bool mine = cam().kind == kKindNetwork && cam().network() && (cap & (four_k ? kNetCap4k : kNetCapGain));
  // Cleared before anything is read, so a channel served by an earlier camera does not stay
  // writable after a change of camera.
  served_ = {};
  if (mine) {
    for (int i = 0; i < 3; ++i) {
      const kapp::NetworkOption o = option_of(cam(), kGains[i].parameter);
      served_[i] = o.served;
      // Narrowing the range can clamp the current position and emit valueChanged. showing_ keeps
      // that clamped value from being written as if the user had chosen it.
      showing_ = true;
      if (o.served) static_cast<QSlider*>(item(kGains[i].slider))->setRange(o.minimum, o.maximum);
      showing_ = false;
      int v = 0;
      if (get_para(cam(), kGains[i].parameter, &v)) ShowChannel(i, v);
    }
    int m = 0;
    if (four_k && get_para(cam(), kNetAutoWb, &m)) {
      // On the 4K model a gain slider needs manual mode as well as a served gain. If the mode
      // cannot be read, this block is skipped and the sliders keep their enabled state.
      for (int i = 0; i < 3; ++i) enable(kGains[i].slider, m == kWbModeManual && served_[i]);
      // A mode that is none of the three passes 0, which is the id of none of the buttons.
      select_radio({kIdWbGlobalAuto, kIdWbManual, kIdWbRoi}, m == kWbModeAuto     ? kIdWbGlobalAuto
                                                             : m == kWbModeManual ? kIdWbManual
                                                             : m == kWbModeRoi    ? kIdWbRoi
                                                                                  : 0);
    }
  }
  const bool any = served_[0] || served_[1] || served_[2];
  // Covers the other styles and any camera that is not this group's. In the latter case served_ is
  // all false, so the three sliders are disabled.
  if (!four_k || !mine) {
    for (int i = 0; i < 3; ++i) enable(kGains[i].slider, served_[i]);
  }
  enable(four_k ? kIdGainDefaults : kIdWbDefaults, any);
  const bool mode_served = option_of(cam(), kNetAutoWb).served;
  if (style_ == Style::Once) enable(kIdWhiteBalance, mine && !(cap & kNetCapCheck) && mode_served && any);
  else if (style_ == Style::Check) enable(kIdAutoWb, mine && (cap & kNetCapCheck) && mode_served && any);
  else
    for (int id : {kIdWbGlobalAuto, kIdWbManual, kIdWbRoi}) enable(id, mine);
}

// Besides the drag test, a report needs a served channel, since the slider's range was taken from
// the camera just for those.
void CCameraNetGainWBDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  for (int i = 0; i < 3; ++i)
    if (parameter == kGains[i].parameter && !pending_[i] && served_[i]) ShowChannel(i, value);
}

void CCameraNetGainWBDlg::OnWhiteBalance() {
  const std::uint32_t cap = capability_of(cam());
  if (!usable() || (cap & kNetCapCheck) || !option_of(cam(), kNetAutoWb).served) return;
  put_para(cam(), kNetAutoWb, 1);
  // The gains are read back at once, so a camera that has already measured shows its new values
  // without waiting for a report.
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    if (served_[i] && get_para(cam(), kGains[i].parameter, &v)) ShowChannel(i, v);
  }
}

void CCameraNetGainWBDlg::OnAuto() {
  const std::uint32_t cap = capability_of(cam());
  if (!usable() || !(cap & kNetCapCheck) || !option_of(cam(), kNetAutoWb).served) return;
  put_para(cam(), kNetAutoWb, checked(kIdAutoWb) ? 1 : 0);
}

void CCameraNetGainWBDlg::OnMode(std::int32_t mode) {
  // The button is marked before the camera is tested, and before the owner is told below, so
  // roi_chosen() already gives the new answer when the owner asks.
  select_radio({kIdWbGlobalAuto, kIdWbManual, kIdWbRoi}, mode == kWbModeAuto     ? kIdWbGlobalAuto
                                                         : mode == kWbModeManual ? kIdWbManual
                                                                                 : kIdWbRoi);
  if (cam().kind != kKindNetwork || !cam().network() || !(capability_of(cam()) & kNetCap4k)) return;
  put_para(cam(), kNetAutoWb, mode);
  for (int i = 0; i < 3; ++i) enable(kGains[i].slider, mode == kWbModeManual);
  if (owner()) owner()->PostWhiteBalanceAreaState();
}

// Serves all three styles, hence the test for either capability bit. ShowChannel moves the slider
// without a write, so each served gain is sent exactly once, by the put_para below.
void CCameraNetGainWBDlg::OnDefaults() {
  if (cam().kind != kKindNetwork || !cam().network()) return;
  const std::uint32_t cap = capability_of(cam());
  if (!(cap & (kNetCapGain | kNetCap4k))) return;
  for (int i = 0; i < 3; ++i) {
    if (!served_[i]) continue;
    const int d = option_of(cam(), kGains[i].parameter).def;
    ShowChannel(i, d);
    put_para(cam(), kGains[i].parameter, d);
  }
}

// Here the test comes before the text is touched, so without a served gain the number stays as it
// was.
void CCameraNetGainWBDlg::OnSlider(int channel) {
  auto* s = static_cast<QSlider*>(item(kGains[channel].slider));
  if (cam().kind != kKindNetwork || !cam().network() || !served_[channel]) return;
  pending_[channel] = s->isSliderDown();
  static_cast<QLabel*>(item(kGains[channel].text))->setText(QString::number(s->value()));
  put_para(cam(), kGains[channel].parameter, s->value());
}

void CCameraNetGainWBDlg::OnSliderReleased(int channel) {
  pending_[channel] = false;
  if (cam().kind != kKindNetwork || !cam().network() || !served_[channel]) return;
  int v = option_of(cam(), kGains[channel].parameter).def;
  // The camera's value is shown if the read succeeds and no new drag has raised the flag again;
  // otherwise the slider stays where the user left it.
  if (get_para(cam(), kGains[channel].parameter, &v) && !pending_[channel]) ShowChannel(channel, v);
}

}  // namespace kcam
