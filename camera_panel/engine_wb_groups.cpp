/*
 * Drives the white-balance group for three kinds of engine device, chosen by variant_, with mine()
 * deciding whether the current camera is one this group serves. UpdateControls reads gains, ranges
 * and mode from the device into gain_, min_, max_ and the controls. A slider move goes the other
 * way, through OnSlider and WriteGain. While the device balances itself, a timer calls ReadGains
 * to bring the sliders along. showing_ is set around slider changes made by the program, so that
 * they are not written back to the device.
 */
#include "camera_panel/engine_wb_groups.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"

namespace kcam {
namespace {

struct ChannelRow {
  int slider, text, label;
  const char* caption;
};
// Indexed by Channel, so the rows must stay in the order red, green, blue. The captions are only
// marked here; the constructor translates them with tr().
const ChannelRow kChannels[3] = {
    {kIdRedSlider, kIdRedText, kIdRedLabel, QT_TRANSLATE_NOOP("kcam::CCameraWBEngineDlg", "&Red:")},
    {kIdGreenSlider, kIdGreenText, kIdGreenLabel, QT_TRANSLATE_NOOP("kcam::CCameraWBEngineDlg", "&Green:")},
    {kIdBlueSlider, kIdBlueText, kIdBlueLabel, QT_TRANSLATE_NOOP("kcam::CCameraWBEngineDlg", "&Blue:")},
};
constexpr std::int32_t kByte = 0xFF;

}  // namespace

CCameraWBEngineDlg::CCameraWBEngineDlg(const CameraRecord* record, Variant variant, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAWB", parent), variant_(variant) {
  if (variant == Variant::Sam) gain_ = {kSamRedDefault, kSamGreenDefault, kSamBlueDefault};
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  auto* modes = new QHBoxLayout;
  QRadioButton* automatic = add_radio(kIdWbGlobalAuto, tr("Global &Auto"));
  QRadioButton* manual = add_radio(kIdWbManual, tr("&Manual"));
  QRadioButton* roi = add_radio(kIdWbRoi, tr("R&OI"));
  for (QRadioButton* b : {automatic, manual, roi}) modes->addWidget(b);
  modes->addStretch(1);
  v->addLayout(modes);
  connect(automatic, &QRadioButton::clicked, this, [this] { OnMode(kWbModeAuto); });
  connect(manual, &QRadioButton::clicked, this, [this] { OnMode(kWbModeManual); });
  connect(roi, &QRadioButton::clicked, this, [this] { OnMode(kWbModeRoi); });
  auto* g = new QGridLayout;
  std::vector<SliderRow> rows;
  std::vector<int> channels;
  for (int c = 0; c < 3; ++c) {
    // Without green the row number and the channel differ: for FbsNxp row 1 is blue, channel 2,
    // which is why channels keeps the mapping.
    if (c == kGreen && !three()) continue;
    rows.push_back({kChannels[c].label, kChannels[c].text, kChannels[c].slider, tr(kChannels[c].caption)});
    channels.push_back(c);
  }
  // channels is a local captured by reference, so this callback must run before the constructor
  // returns. The slider connections outlive it and therefore copy c.
  add_slider_rows(g, 0, rows, {}, [this, &channels](int i, QSlider* s, QLabel*) {
    const int c = channels[i];
    connect(s, &QSlider::valueChanged, this, [this, c](int p) {
      if (!showing_) OnSlider(c, p);
    });
    connect(s, &QSlider::sliderReleased, this, [this, c] { OnSliderReleased(c); });
  });
  v->addLayout(g);
  auto* buttons = new QHBoxLayout;
  if (variant != Variant::His) {
    QPushButton* wb = add_button(kIdWhiteBalance, tr("&White Balance"));
    buttons->addWidget(wb);
    connect(wb, &QPushButton::clicked, this, [this] { OnWhiteBalance(); });
  }
  QPushButton* defaults = add_button(kIdGainDefaults, tr("&Defaults"));
  buttons->addWidget(defaults);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  v->addLayout(buttons);
  // Parented to the group, so Qt deletes it with the group; it is started in InitDialogLayout.
  timer_ = new QTimer(this);
  timer_->setInterval(kDevicePollMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CCameraWBEngineDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // setRange and setValue emit valueChanged when the value moves; without the flag, emptying the
  // sliders would reach OnSlider and write zeros as gains.
  showing_ = true;
  for (int c = 0; c < 3; ++c)
    if (auto* s = static_cast<QSlider*>(item(kChannels[c].slider))) {
      s->setRange(0, 0);
      s->setValue(0);
      static_cast<QLabel*>(item(kChannels[c].text))->setText(QStringLiteral("0"));
    }
  showing_ = false;
  timer_->start();
}

bool CCameraWBEngineDlg::roi_chosen() const { return checked(kIdWbRoi); }

void CCameraWBEngineDlg::PostAreaState() const {
  if (mine() && owner()) owner()->PostWhiteBalanceAreaState();
}

bool CCameraWBEngineDlg::fbs() const { return cam().engine(kFamFbs); }

// Callers check this before they use get, put or cam().device, since those do not test for a null
// device. His also needs the generation 10 flag, while FbsNxp takes either family.
bool CCameraWBEngineDlg::mine() const {
  if (!cam().device || cam().kind != kKindEngineDevice) return false;
  switch (variant_) {
    case Variant::Sam: return cam().engine(kFamSam);
    case Variant::His: return cam().engine(kFamHis) && (cam().families & kFamHisGen10);
    case Variant::FbsNxp: return cam().engine(kFamFbs) || cam().engine(kFamHis);
  }
  return false;
}

// FbsNxp serves two families, so the camera decides between fbs and his on each call; for Sam the
// variant alone fixes the family.
int CCameraWBEngineDlg::get(int n, std::int32_t* v) const {
  const std::uint32_t family = variant_ == Variant::Sam ? kFamSam : fbs() ? kFamFbs : kFamHis;
  return cam().device->get(family, n, v);
}

void CCameraWBEngineDlg::put(int n, std::int32_t v) const {
  const std::uint32_t family = variant_ == Variant::Sam ? kFamSam : fbs() ? kFamFbs : kFamHis;
  cam().device->put(family, n, v);
}

void CCameraWBEngineDlg::ShowGain(int c) {
  auto* s = static_cast<QSlider*>(item(kChannels[c].slider));
  // FbsNxp has no green slider, so the loops over three channels end here for green.
  if (!s) return;
  showing_ = true;
  s->setValue(gain_[c]);
  showing_ = false;
  static_cast<QLabel*>(item(kChannels[c].text))->setText(QString::number(gain_[c]));
}

// A mode other than the three passes 0, which matches none of the listed buttons.
void CCameraWBEngineDlg::ShowMode(std::int32_t mode) {
  select_radio({kIdWbGlobalAuto, kIdWbManual, kIdWbRoi}, mode == kWbModeAuto     ? kIdWbGlobalAuto
                                                         : mode == kWbModeManual ? kIdWbManual
                                                         : mode == kWbModeRoi    ? kIdWbRoi
                                                                                 : 0);
}

// The sliders are open to the user only in manual mode; in the others the device sets the gains.
// The balance button is enabled when the mode is neither manual nor automatic, and His has no such
// button.
void CCameraWBEngineDlg::EnableForMode(std::int32_t mode) {
  for (const ChannelRow& r : kChannels) enable(r.slider, mode == kWbModeManual);
  if (variant_ != Variant::His) enable(kIdWhiteBalance, mode != kWbModeManual && mode != kWbModeAuto);
}

void CCameraWBEngineDlg::Disable() {
  for (int id : {kIdWbGlobalAuto, kIdWbManual, kIdWbRoi, kIdGainDefaults}) enable(id, false);
  for (const ChannelRow& r : kChannels) enable(r.slider, false);
  if (variant_ != Variant::His) enable(kIdWhiteBalance, false);
}

void CCameraWBEngineDlg::UpdateControls() {
  if (!mine()) return Disable();
  std::int32_t mode = kWbModeAuto, d = 0;
  EngineDevice& dev = *cam().device;
  if (variant_ == Variant::Sam) {
    get(prop::kSamRed, &gain_[kRed]);
    get(prop::kSamGreen, &gain_[kGreen]);
    get(prop::kSamBlue, &gain_[kBlue]);
    get(prop::kSamWbMode, &mode);
    min_ = {0, 0, 0};
    max_ = {kSamWbGainMax, kSamWbGainMax, kSamWbGainMax};
  } else if (fbs()) {
    get(prop::kFbsRed, &gain_[kRed]);
    get(prop::kFbsBlue, &gain_[kBlue]);
    get(prop::kFbsWbMode, &mode);
    min_ = {0, 0, 0};
    max_ = {kFbsWbGainMax, kFbsWbGainMax, kFbsWbGainMax};
  } else if (variant_ == Variant::His) {
    std::int32_t lo = 0, hi = 0;
    // Kept only when the query succeeds; otherwise OnDefaults goes on using the earlier default
    // mode.
    if (dev.range(kFamHis, prop::kHisWbMode, &lo, &hi, &d) >= 0) defaultMode_ = d;
    const int props[3] = {prop::kHisRed, prop::kHisGreen, prop::kHisBlue};
    for (int c = 0; c < 3; ++c) {
      dev.range(kFamHis, props[c], &min_[c], &max_[c], &def_[c]);
      dev.get(kFamHis, props[c], &gain_[c]);
    }
    dev.get(kFamHis, prop::kHisWbMode, &mode);
  } else {
    // Before generation 10 red and blue travel packed in one property, red in the low byte.
    std::int32_t lo = 0, hi = 0, packed = 0;
    dev.range(kFamHis, prop::kHisRedBlue, &lo, &hi, &d);
    min_ = {lo & kByte, 0, (lo >> 8) & kByte};
    max_ = {hi & kByte, 0, (hi >> 8) & kByte};
    def_ = {d & kByte, 0, (d >> 8) & kByte};
    dev.get(kFamHis, prop::kHisRedBlue, &packed);
    // For example 0x2A10 (10768) gives red 0x10 = 16 and blue 0x2A = 42; WriteGain packs them
    // again as 42 * 256 + 16.
    gain_[kRed] = packed & kByte;
    gain_[kBlue] = (packed >> 8) & kByte;
    dev.get(kFamHis, prop::kHisWbMode, &mode);
  }
  // The ranges must be set before ShowGain: a slider still at the 0 to 0 of InitDialogLayout would
  // clamp its gain to 0.
  showing_ = true;
  for (int c = 0; c < 3; ++c)
    if (auto* s = static_cast<QSlider*>(item(kChannels[c].slider))) s->setRange(min_[c], max_[c]);
  showing_ = false;
  for (int id : {kIdWbGlobalAuto, kIdWbManual, kIdWbRoi, kIdGainDefaults}) enable(id, true);
  ShowMode(mode);
  for (int c = 0; c < 3; ++c) ShowGain(c);
  EnableForMode(mode);
  PostAreaState();
}

// Also called by OnDefaults for the default mode. The radio buttons and the enabled controls are
// set from the mode passed in, not from a value read back.
void CCameraWBEngineDlg::OnMode(std::int32_t mode) {
  if (!mine()) return;
  put(variant_ == Variant::Sam ? prop::kSamWbMode : fbs() ? prop::kFbsWbMode : prop::kHisWbMode, mode);
  ShowMode(mode);
  EnableForMode(mode);
  PostAreaState();
}

void CCameraWBEngineDlg::OnWhiteBalance() {
  if (!mine() || !checked(kIdWbRoi)) return;
  // The balance starts again on the area; sam devices balance once there.
  if (variant_ == Variant::Sam) put(prop::kSamWbMode, kWbModeRoiOnce);
  else put(fbs() ? prop::kFbsWbMode : prop::kHisWbMode, kWbModeRoi);
}

// Sends gain_[c], so callers must store the new value first. Green is skipped for FbsNxp.
void CCameraWBEngineDlg::WriteGain(int c) {
  if (variant_ == Variant::Sam) {
    put(c == kRed ? prop::kSamRed : c == kGreen ? prop::kSamGreen : prop::kSamBlue, gain_[c]);
  } else if (fbs()) {
    if (c != kGreen) put(c == kRed ? prop::kFbsRed : prop::kFbsBlue, gain_[c]);
  } else if (variant_ == Variant::His) {
    put(c == kRed ? prop::kHisRed : c == kGreen ? prop::kHisGreen : prop::kHisBlue, gain_[c]);
  } else if (c != kGreen) {
    // Both gains share the property, so moving either slider sends the other one too. gain_ must
    // therefore hold the other's current value, which ReadGains sees to while the device balances.
    put(prop::kHisRedBlue, gain_[kBlue] * 256 + gain_[kRed]);
  }
}

void CCameraWBEngineDlg::OnSlider(int c, int position) {
  if (!mine()) return;
  gain_[c] = position;
  static_cast<QLabel*>(item(kChannels[c].text))->setText(QString::number(position));
  WriteGain(c);
}

void CCameraWBEngineDlg::OnSliderReleased(int c) {
  // The his family takes the released value once more; fbs and sam devices have it already.
  if (mine() && variant_ != Variant::Sam && !fbs()) WriteGain(c);
}

// Only the His variant also resets the mode; the others restore gains alone.
void CCameraWBEngineDlg::OnDefaults() {
  if (!mine()) return;
  if (variant_ == Variant::Sam) {
    gain_ = {kSamRedDefault, kSamGreenDefault, kSamBlueDefault};
    for (int c = 0; c < 3; ++c) ShowGain(c), WriteGain(c);
    return;
  }
  if (fbs()) {
    gain_[kRed] = kFbsRedDefault;
    gain_[kBlue] = kFbsBlueDefault;
  } else {
    // def_ was filled from the device's range queries in UpdateControls.
    gain_ = def_;
  }
  for (int c = 0; c < 3; ++c) ShowGain(c);
  if (fbs()) {
    WriteGain(kRed);
    WriteGain(kBlue);
  } else if (variant_ == Variant::His) {
    // The default mode goes out before the gains. OnMode leaves gain_ alone, so the values copied
    // from def_ are still there to write.
    OnMode(defaultMode_);
    for (int c = 0; c < 3; ++c) WriteGain(c);
  } else {
    // One write is enough, since the packed property carries blue along with red.
    WriteGain(kRed);
  }
}

void CCameraWBEngineDlg::OnTimer() {
  if (!mine()) return;
  // Manual mode is not polled. A sam device is polled only in automatic mode, since within the
  // area it balances just once.
  if (checked(kIdWbGlobalAuto) || (variant_ != Variant::Sam && checked(kIdWbRoi))) ReadGains();
}

void CCameraWBEngineDlg::ReadGains() {
  if (!mine()) return;
  // Starting from gain_ makes a channel that is not read compare as equal; green on FbsNxp thus
  // stays untouched.
  std::array<std::int32_t, 3> g = gain_;
  if (variant_ == Variant::Sam) {
    get(prop::kSamRed, &g[kRed]);
    get(prop::kSamBlue, &g[kBlue]);
    get(prop::kSamGreen, &g[kGreen]);
  } else if (fbs()) {
    get(prop::kFbsRed, &g[kRed]);
    get(prop::kFbsBlue, &g[kBlue]);
  } else if (variant_ == Variant::His) {
    get(prop::kHisRed, &g[kRed]);
    get(prop::kHisBlue, &g[kBlue]);
    get(prop::kHisGreen, &g[kGreen]);
  } else {
    std::int32_t packed = 0;
    get(prop::kHisRedBlue, &packed);
    g[kRed] = packed & kByte;
    g[kBlue] = (packed >> 8) & kByte;
  }
  for (int c = 0; c < 3; ++c)
    if (g[c] != gain_[c]) {
      // Stored before ShowGain, which displays gain_; showing_ keeps the slider's move from being
      // written back to the device.
      gain_[c] = g[c];
      ShowGain(c);
    }
}

}  // namespace kcam
