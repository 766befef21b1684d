/*
 * Shows and sets automatic exposure, its target, the exposure time and the gain of one camera,
 * reached either through the SDK object (cam_) or through numbered network parameters (net_).
 * UpdateControls picks the back end, ReadRanges scales the sliders, and ReadValues fills in what
 * the camera holds. A slider move is kept as a pending value and sent by ApplyPending, which then
 * shows the camera's answer. SDK events come in on another thread and are queued to
 * OnCameraExposureEvent on the group's own thread. Values shown by code must not raise slider
 * signals, or they would be sent back as if the user had moved the slider.
 */
#include "camera_panel/exposure_group.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_entry.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/live_set.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "platform/base/settings_store.h"

namespace kcam {
namespace {

// The groups that can still take an exposure event: the SDK calls back on its own thread, and a
// group may be gone by then.
LiveSet& live_groups() {
  // Groups add themselves in the constructor and leave in the destructor; ExposureEventCallback
  // looks its context pointer up here before using it.
  static LiveSet s;
  return s;
}

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

// The flag is what paintEvent chooses its look by, so a change needs a repaint at once.
void CExposureButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QPushButton::enterEvent(e);
}

void CExposureButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QPushButton::leaveEvent(e);
}

void CExposureButton::paintEvent(QPaintEvent*) {
  // Under the mouse, or holding the keyboard focus (Space opens the entry), an ordinary push
  // button; otherwise a right-aligned label of the time.
  if ((hover_ || hasFocus()) && isEnabled()) {
    // Raised, as a push button is: the flat look that keeps it a label elsewhere would leave it
    // looking the same under the mouse.
    QStylePainter p(this);
    QStyleOptionButton o;
    initStyleOption(&o);
    o.features &= ~QStyleOptionButton::Flat;
    p.drawControl(QStyle::CE_PushButton, o);
    return;
  }
  QPainter p(this);
  // The label look is drawn by hand, so the greyed colour of a disabled button has to be picked
  // here as well.
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// Stitching is looked at before EDF, so with both running its setting decides. A setting that was
// never stored counts as 1, which blocks; with neither running nothing is blocked.
bool IsAutoExposureBlocked(std::uint32_t state) {
  const char16_t* section = (state & kStateStitch) ? u"Stitch" : (state & kStateEdf) ? u"Edf" : nullptr;
  return section && kbase::SettingsStore::instance().GetProfileInt(section, u"DisableAutoExpo", 1) != 0;
}

// Switches automatic exposure off while a block holds and on again afterwards, but only if it was
// this function that switched it off. If it was already off when the block began, suspended stays
// false and it is left off.
void FollowAutoExposureBlock(std::uint32_t state, bool auto_on, bool& suspended, const std::function<void(bool)>& set) {
  if (IsAutoExposureBlocked(state)) {
    if (auto_on) {
      set(false);
      // Set after the call, not before: set runs OnAutoExposureClicked, which clears this same
      // flag. In the other order automatic exposure would not come back.
      suspended = true;
    }
  } else if (suspended && !auto_on) {
    set(true);
  }
}

CCameraExposureNtvDlg::CCameraExposureNtvDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAEXPOSURE", parent) {
  auto* g = new QGridLayout(this);
  auto slider = [this](int id) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setProperty("ctrlId", id);
    // valueChanged is also raised by setValue and by a range that clamps the position, which is
    // why the code that shows camera values blocks the slider's signals.
    connect(s, &QSlider::valueChanged, this, [this, id] { OnSliderMoved(id); });
    // Released: the last position goes at once and the camera's value is shown.
    connect(s, &QSlider::sliderReleased, this, [this] { FlushPending(); });
    return s;
  };
  auto value_text = [this](int id) {
    auto* l = new QLabel(this);
    l->setProperty("ctrlId", id);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  auto_ = new QCheckBox(tr("&Auto Exposure"), this);
  auto_->setProperty("ctrlId", kIdAutoExposure);
  // clicked, not toggled: setChecked does not raise it, so showing the camera's state in the box
  // sends nothing back.
  connect(auto_, &QCheckBox::clicked, this, [this] { OnAutoExposureClicked(); });
  target_ = slider(kIdTargetSlider);
  target_->setRange(kTargetMin, kTargetMax);
  target_text_ = value_text(kIdTargetText);
  time_ = slider(kIdTimeSlider);
  time_button_ = new CExposureButton(this);
  time_button_->setProperty("ctrlId", kIdTimeButton);
  time_button_->setFlat(true);
  connect(time_button_, &QPushButton::clicked, this, [this] { OnTimeButton(); });
  gain_ = slider(kIdGainSlider);
  gain_text_ = value_text(kIdGainText);
  defaults_ = new QPushButton(tr("&Defaults"), this);
  defaults_->setProperty("ctrlId", kIdDefaults);
  connect(defaults_, &QPushButton::clicked, this, [this] { OnDefaults(); });

  auto* target_label = new QLabel(tr("Exposure &Target:"), this);
  target_label->setBuddy(target_);
  auto* time_label = new QLabel(tr("Exposure T&ime:"), this);
  time_label->setBuddy(time_);
  auto* gain_label = new QLabel(tr("&Gain:"), this);
  gain_label->setBuddy(gain_);
  g->addWidget(auto_, 0, 0, 1, 2);
  g->addWidget(target_label, 1, 0);
  g->addWidget(target_text_, 1, 1);
  g->addWidget(target_, 2, 0, 1, 2);
  g->addWidget(time_label, 3, 0);
  g->addWidget(time_button_, 3, 1);
  g->addWidget(time_, 4, 0, 1, 2);
  g->addWidget(gain_label, 5, 0);
  g->addWidget(gain_text_, 5, 1);
  g->addWidget(gain_, 6, 0, 1, 2);
  g->addWidget(defaults_, 7, 1, Qt::AlignRight);
  setTabOrder(auto_, target_);
  setTabOrder(target_, time_);
  setTabOrder(time_, time_button_);
  setTabOrder(time_button_, gain_);
  setTabOrder(gain_, defaults_);

  // The group has to be listed before UpdateControls, which registers the callback; an event for
  // an unlisted group is dropped.
  live_groups().add(this);
  UpdateControls();
}

CCameraExposureNtvDlg::~CCameraExposureNtvDlg() {
  // The camera is told to stop calling first, and only then does the group leave the list. An
  // event that comes later finds nothing to hold and returns.
  DetachCamera();
  live_groups().remove(this);
}

// Runs on the SDK's thread, so it touches no widget and reads no camera value. The hold is kept
// until the work has been queued.
void CCameraExposureNtvDlg::ExposureEventCallback(void* ctx) {
  const auto lock = live_groups().hold(ctx);
  if (!lock) return;
  auto* self = static_cast<CCameraExposureNtvDlg*>(ctx);
  // A burst of events leads to one refresh: as long as the flag is set, further events return
  // here. OnCameraExposureEvent clears it.
  if (self->event_queued_.exchange(true)) return;
  // With self as the context object, Qt drops the queued call if the group is destroyed before it
  // runs.
  QMetaObject::invokeMethod(
      self, [self] { self->OnCameraExposureEvent(); }, Qt::QueuedConnection);
}

// Work still waiting is discarded, not sent. The callback is removed while cam_ is still valid;
// afterwards kKindNone makes the handlers return early.
void CCameraExposureNtvDlg::DetachCamera() {
  apply_.cancel();
  pending_time_.reset(), pending_gain_.reset(), pending_target_.reset();
  if (cam_ && kind_ == kKindNative) cam_->put_ExpoCallback(nullptr, nullptr);
  cam_ = nullptr;
  net_ = nullptr;
  kind_ = kKindNone;
}

// ---- the camera's values, whichever back end holds them ----------------------------------------

bool CCameraExposureNtvDlg::served(int n) const {
  // False for a native camera, whose net_ is null, so callers test cam_ separately.
  return net_ && kapp::network_option(cam().net_info.data(), n).served;
}

bool CCameraExposureNtvDlg::net_get(int n, std::int32_t& v) const {
  const auto& f = kapp::network_camera_functions();
  // Read into a copy, so that a failed call leaves the caller's value as it was.
  int got = v;
  if (!net_ || !f.get_Para || f.get_Para(net_, n, &got) < 0) return false;
  v = got;
  return true;
}

void CCameraExposureNtvDlg::net_put(int n, std::int32_t v) {
  const auto& f = kapp::network_camera_functions();
  if (net_ && f.put_Para) f.put_Para(net_, n, v);
  ++writes_;
}

// The four read functions share one pattern: the SDK object if there is one, otherwise the network
// parameter, with a negative return code meaning failure. The network values are 32-bit signed and
// are converted to the caller's type after a successful read.
bool CCameraExposureNtvDlg::read_auto(std::int32_t& v) const {
  if (cam_) return cam_->get_AutoExpoEnable(&v) >= 0;
  return net_get(netp::kAutoExposure, v);
}
bool CCameraExposureNtvDlg::read_target(std::uint16_t& v) const {
  if (cam_) return cam_->get_AutoExpoTarget(&v) >= 0;
  std::int32_t t = v;
  if (!net_get(netp::kTarget, t)) return false;
  v = std::uint16_t(t);
  return true;
}
bool CCameraExposureNtvDlg::read_time(std::uint32_t& v) const {
  if (cam_) return cam_->get_RealExpoTime(&v) >= 0;
  std::int32_t t = std::int32_t(v);
  if (!net_get(netp::kExposure, t)) return false;
  v = std::uint32_t(t);
  return true;
}
bool CCameraExposureNtvDlg::read_gain(std::uint16_t& v) const {
  if (cam_) return cam_->get_ExpoAGain(&v) >= 0;
  std::int32_t g = v;
  if (!net_get(netp::kGain, g)) return false;
  v = std::uint16_t(g);
  return true;
}

void CCameraExposureNtvDlg::UpdateControls() {
  // A network camera is looked for only when there is no native one, so at most one of cam_ and
  // net_ is set. The read and write functions rely on that.
  IQuilmar* camera = native();
  cam_ = camera;
  net_ = camera ? nullptr : cam().network();
  kind_ = cam_ ? kKindNative : net_ ? kKindNetwork : kKindNone;
  // Suspension and drag state belong to the previous camera and must not carry over to this one.
  ae_suspended_ = false;
  manual_ = false;
  drag_time_ = drag_gain_ = drag_target_ = false;
  const bool on = kind_ != kKindNone;
  for (QWidget* w :
       {static_cast<QWidget*>(auto_), static_cast<QWidget*>(target_), static_cast<QWidget*>(time_),
        static_cast<QWidget*>(gain_), static_cast<QWidget*>(time_button_), static_cast<QWidget*>(defaults_)})
    w->setEnabled(on);
  if (!on) {
    gain_min_ = gain_max_ = gain_def_ = 0;
    time_min_ = time_max_ = time_def_ = 0;
    time_cur_ = time_shown_ = 0;
    return;
  }
  if (cam_) {
    manual_ = true;
    cam_->put_ExpoCallback(&CCameraExposureNtvDlg::ExposureEventCallback, this);
  } else {
    // A network camera without its automatic exposure in the numbered calls keeps the manual
    // controls off: what its automatic exposure does to them cannot be known.
    manual_ = served(netp::kAutoExposure);
    auto_->setEnabled(manual_);
    // The target depends on its own parameter, so it can stay usable on a network camera where the
    // manual controls are off.
    target_->setEnabled(served(netp::kTarget));
    for (QWidget* w : {static_cast<QWidget*>(time_), static_cast<QWidget*>(gain_), static_cast<QWidget*>(time_button_),
                       static_cast<QWidget*>(defaults_)})
      w->setEnabled(manual_);
  }
  // Comes after the enabling above, because it ends in ReadValues, which narrows the enabled
  // controls further according to the automatic exposure state.
  ReadRanges();
  // Needs the time_max_ that ReadRanges has just read.
  if (cam_) SizeTimeButton();
}

void CCameraExposureNtvDlg::SizeTimeButton() {
  // Reserves room for the longest time the camera allows, in its long form, plus two average
  // characters.
  const int w = time_button_->fontMetrics().horizontalAdvance(q(FormatExposureTimeLong(time_max_)));
  if (w > 0) time_button_->setMinimumWidth(w + time_button_->fontMetrics().averageCharWidth() * 2);
}

void CCameraExposureNtvDlg::ReadRanges() {
  if (cam_) {
    cam_->get_ExpoAGainRange(&gain_min_, &gain_max_, &gain_def_);
    cam_->get_ExpTimeRange(&time_min_, &time_max_, &time_def_);
    std::uint32_t real = 0;
    if (cam_->get_RealExpoTime(&real) >= 0) time_cur_ = real;
  } else if (net_) {
    const kapp::NetworkOption t = kapp::network_option(cam().net_info.data(), netp::kExposure);
    const kapp::NetworkOption g = kapp::network_option(cam().net_info.data(), netp::kGain);
    gain_min_ = std::uint16_t(g.minimum), gain_max_ = std::uint16_t(g.maximum), gain_def_ = std::uint16_t(g.def);
    time_min_ = std::uint32_t(t.minimum), time_max_ = std::uint32_t(t.maximum), time_def_ = std::uint32_t(t.def);
  } else {
    return;
  }
  // A new range can clamp the slider's position and raise valueChanged. Unblocked, that would be
  // taken for a user's move and sent to the camera.
  const QSignalBlocker b1(time_), b2(gain_);
  // The time slider runs over positions of the exposure scale, not over µs; ExposureToSliderPos
  // and SliderPosToExposure convert with the same limits. The gain slider holds the gain itself.
  time_->setRange(int(SliderMinPos(time_min_, time_max_)), int(SliderMaxPos(time_max_)));
  gain_->setRange(gain_min_, gain_max_);
  // Positions depend on the limits, so the values are shown again after each change of range.
  ReadValues();
}

void CCameraExposureNtvDlg::SetSliderQuietly(QSlider* s, int v) {
  const QSignalBlocker block(s);
  s->setValue(v);
}

// Each value is read on its own; one that cannot be read keeps what was shown before, and the
// others are still refreshed.
void CCameraExposureNtvDlg::ReadValues(int) {
  if (kind_ == kKindNone) return;
  std::int32_t ae = 0;
  if (read_auto(ae)) {
    auto_->setChecked(ae != 0);
    OnAutoExposureChanged(ae != 0);
  }
  std::uint16_t target = 0;
  if (read_target(target)) ShowTarget(target);
  std::uint32_t t = 0;
  if (read_time(t)) {
    // Besides being shown, time_cur_ is what OnCameraExposureEvent compares with to notice a
    // changed time.
    time_cur_ = t;
    SetSliderQuietly(time_, int(ExposureToSliderPos(t, time_min_, time_max_)));
    ShowExposureTime();
  }
  std::uint16_t g = 0;
  if (read_gain(g)) {
    SetSliderQuietly(gain_, g);
    ShowGain(g);
  }
}

void CCameraExposureNtvDlg::ShowTarget(std::uint16_t t) {
  SetSliderQuietly(target_, t);
  target_text_->setText(QString::number(t));
}

void CCameraExposureNtvDlg::ShowExposureTime() {
  std::uint32_t real = 0;
  // The button shows the time read from the camera, not time_cur_, which may hold a slider
  // position not yet sent. A failed read shows as zero.
  if (kind_ == kKindNone || !read_time(real)) real = 0;
  // Skips needless repaints, except for the first text: time_shown_ may already equal the time
  // while the button is still blank.
  if (real == time_shown_ && !time_button_->text().isEmpty()) return;
  time_shown_ = real;
  time_button_->setText(q(FormatExposureTimeShort(real)));
  time_button_->update();
}

void CCameraExposureNtvDlg::ShowGain(std::uint16_t g) {
  QString s;
  // With a minimum of 100, a gain of 250 reads "2.50" in the astronomy edition, "250%" on other
  // native cameras and "250" on network ones. A minimum of 0 shows the number undivided.
  if (kapp::IsAstronomyEdition) s = gain_min_ ? QString::number(double(g) / gain_min_, 'f', 2) : QString::number(g);
  else if (kind_ == kKindNetwork) s = QString::number(g);
  else s = QStringLiteral("%1%").arg(gain_min_ ? unsigned(g) * 100u / gain_min_ : unsigned(g));
  gain_text_->setText(s);
}

bool CCameraExposureNtvDlg::auto_exposure_checked() const { return auto_->isChecked(); }

void CCameraExposureNtvDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (kind_ == kKindNone) return;
  // Handled before the block, as one call can carry both kinds of bits.
  if (bits & kStateFormatChanged) ReadRanges();
  if (!(bits & (kStateStitch | kStateEdf))) return;
  const char16_t* section = (bits & kStateStitch) ? u"Stitch" : u"Edf";
  if (kbase::SettingsStore::instance().GetProfileInt(section, u"DisableAutoExpo", 1) == 0) return;
  // The changed bits only decide whether to look; the decision itself uses the camera's whole
  // current state. setChecked raises no click, so the handler is called by hand to send the
  // change.
  FollowAutoExposureBlock(std::uint32_t(cam().state), auto_->isChecked(), ae_suspended_, [this](bool on) {
    auto_->setChecked(on);
    OnAutoExposureClicked();
  });
}

void CCameraExposureNtvDlg::OnTimeButton() {
  if (kind_ == kKindNone) return;
  // A slider move still waiting would otherwise be sent after the typed time and replace it.
  FlushPending();
  // time_cur_ is the starting value if the camera cannot be read.
  std::uint32_t v = time_cur_;
  read_time(v);
  std::uint32_t t = 0;
  if (time_max_ <= kMillisecondEntryMaxUs) {
    CExposureTimeDlg dlg;
    dlg.minimum = time_min_, dlg.maximum = time_max_, dlg.value = v;
    if (dlg.DoModal() != ui::IDOK) return;
    t = dlg.result;
  } else {
    CExposureTimeMinDlg dlg;
    dlg.minimum = time_min_, dlg.maximum = time_max_, dlg.value = v;
    if (dlg.DoModal() != ui::IDOK) return;
    t = dlg.result;
  }
  // The modal dialog runs its own event loop, so the camera may have been detached while it was
  // open.
  if (kind_ == kKindNone) return;
  time_cur_ = t;
  if (cam_) {
    cam_->put_ExpoTime(t);
    ++writes_;
  } else if (served(netp::kAutoExposure)) {
    net_put(netp::kExposure, std::int32_t(t));
  }
  ShowExposureTime();
  SetSliderQuietly(time_, int(ExposureToSliderPos(t, time_min_, time_max_)));
}

void CCameraExposureNtvDlg::OnAutoExposureClicked() {
  if (kind_ == kKindNone) return;
  // A click by the user ends any suspension, so the end of stitching or EDF does not override that
  // choice.
  ae_suspended_ = false;
  const bool on = auto_->isChecked();
  std::int32_t held = on;
  if (cam_) {
    cam_->put_AutoExpoEnable(on ? 1 : 0);
    ++writes_;
  } else if (served(netp::kAutoExposure)) {
    net_put(netp::kAutoExposure, on ? 1 : 0);
  } else {
    return;
  }
  // The camera may refuse: the box shows what it holds.
  if (read_auto(held)) auto_->setChecked(held != 0);
  OnAutoExposureChanged(auto_->isChecked());
}

void CCameraExposureNtvDlg::OnAutoExposureChanged(bool on) {
  // The target matters while automatic exposure runs, so it is enabled with the box, whereas the
  // manual controls below follow rules of their own.
  if (cam_ || served(netp::kTarget)) target_->setEnabled(kind_ != kKindNone && on);
  if (cam_) {
    UpdateEnableState();
  } else {
    // Time and gain of a network camera are free only with automatic exposure off, and only if the
    // camera offers that switch at all.
    const bool manual = !on && manual_;
    time_->setEnabled(manual);
    time_button_->setEnabled(manual);
    gain_->setEnabled(manual);
  }
  // The live window shows the auto-exposure area while the group is open and the box ticked.
  if (owner()) owner()->PostExposureAreaState();
  else if (auto& request = kapp::image_window_hooks().video_window_request)
    request(kapp::msg::kLiveAreaFlag, on ? 1 : 0, kAreaExposure);
  // Queued, so the time is read from the camera once the present handler has finished.
  QMetaObject::invokeMethod(
      this, [this] { ShowExposureTime(); }, Qt::QueuedConnection);
}

void CCameraExposureNtvDlg::UpdateEnableState() {
  // In a trigger mode the trigger dialog decides what may be set.
  if (!cam_ || kapp::shell_state().trigger_mode != kTriggerModeVideo) return;
  // The startup setting is the fallback; the camera's own policy replaces it when the call
  // delivers one.
  std::int32_t policy = kapp::startup_settings().first.AutoExpoPolicy;
  cam_->get_Option(kOptionAutoExposurePolicy, &policy);
  bool time_on = true, gain_on = true;
  if (auto_->isChecked()) {
    // The automatic exposure owns what its policy moves: 0 the time, 2 the gain, 1 and 3 both.
    time_on = policy == 2;
    // A policy outside 0 to 3 leaves both time and gain disabled while the box is ticked.
    gain_on = policy == 0;
  }
  time_->setEnabled(time_on);
  time_button_->setEnabled(time_on);
  gain_->setEnabled(gain_on);
}

void CCameraExposureNtvDlg::OnDefaults() {
  if (kind_ == kKindNone || !manual_) return;
  // Done first, because a waiting slider move sent later would overwrite a default.
  FlushPending();
  if (cam_) {
    cam_->put_AutoExpoTarget(kTargetDefault);
    cam_->put_ExpoTime(time_def_);
    if (kapp::image_window_hooks().exposure_time_changed) kapp::image_window_hooks().exposure_time_changed(time_def_);
    cam_->put_ExpoAGain(gain_def_);
    writes_ += 3;
  } else {
    net_put(netp::kTarget, kapp::network_option(cam().net_info.data(), netp::kTarget).def);
    net_put(netp::kExposure, std::int32_t(time_def_));
    net_put(netp::kGain, gain_def_);
  }
  // The controls are filled from the camera, not from the defaults just sent, so they show what it
  // accepted.
  ReadValues();
}

void CCameraExposureNtvDlg::OnSliderMoved(int id) {
  if (kind_ == kKindNone) return;
  // Shown at once; sent to the camera on the next interval.
  if (id == kIdTimeSlider) {
    if (net_ && !manual_) return;
    // Keeps only the latest position; a newer move overwrites one not yet sent.
    pending_time_ = time_->value();
    // While a network slider is held, ShowNetworkValue leaves its value alone. For a native camera
    // the flag stays false, and isSliderDown is asked instead.
    drag_time_ = net_ && time_->isSliderDown();
    time_cur_ = SliderPosToExposure(std::uint32_t(time_->value()), time_min_, time_max_);
  } else if (id == kIdGainSlider) {
    if (net_ && !manual_) return;
    pending_gain_ = gain_->value();
    drag_gain_ = net_ && gain_->isSliderDown();
    ShowGain(std::uint16_t(gain_->value()));
  } else if (id == kIdTargetSlider) {
    if (net_ && !served(netp::kTarget)) return;
    pending_target_ = target_->value();
    drag_target_ = net_ && target_->isSliderDown();
    target_text_->setText(QString::number(target_->value()));
  }
  apply_.schedule();
}

void CCameraExposureNtvDlg::FlushPending() {
  // Sent before the drag flags fall, so that network values are let in again only after the last
  // position has gone out.
  apply_.flush();
  // Released: the network camera's own value is shown again from now on.
  drag_time_ = time_->isSliderDown() && drag_time_;
  // The flags can be cleared here but not set: a slider still held keeps its flag, a released one
  // loses it.
  drag_gain_ = gain_->isSliderDown() && drag_gain_;
  drag_target_ = target_->isSliderDown() && drag_target_;
}

// Sends each waiting value and empties it, so one position goes out once however often this runs.
void CCameraExposureNtvDlg::ApplyPending() {
  if (kind_ == kKindNone) return;
  if (pending_target_) {
    const std::uint16_t asked = std::uint16_t(*pending_target_);
    if (cam_) cam_->put_AutoExpoTarget(asked), ++writes_;
    else net_put(netp::kTarget, asked);
    std::uint16_t t = 0;
    // The slider is not moved while the mouse holds it, or it would jump away from the pointer.
    if (read_target(t) && !target_->isSliderDown()) ShowTarget(t);
    pending_target_.reset();
  }
  if (pending_time_) {
    // The stored value is a slider position and is converted with the limits in force now, the
    // same scale that places the slider.
    const std::uint32_t t = SliderPosToExposure(std::uint32_t(*pending_time_), time_min_, time_max_);
    if (cam_) {
      cam_->put_ExpoTime(t);
      if (kapp::image_window_hooks().exposure_time_changed) kapp::image_window_hooks().exposure_time_changed(t);
      ++writes_;
    } else {
      net_put(netp::kExposure, std::int32_t(t));
    }
    time_cur_ = t;
    ShowExposureTime();
    pending_time_.reset();
  }
  if (pending_gain_) {
    const std::uint16_t asked = std::uint16_t(*pending_gain_);
    if (cam_) cam_->put_ExpoAGain(asked), ++writes_;
    else net_put(netp::kGain, asked);
    std::uint16_t g = 0;
    // A gain the camera refused snaps back to the one it holds, and a tip says so.
    if (read_gain(g) && !gain_->isSliderDown()) {
      SetSliderQuietly(gain_, g);
      ShowGain(g);
      if (g != asked) SayRefused(kIdGainSlider);
    }
    pending_gain_.reset();
  }
}

// Takes a value reported for a network camera and shows it without sending anything. For time,
// gain and target, a value that arrives during a drag is ignored.
void CCameraExposureNtvDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  if (kind_ != kKindNetwork) return;
  switch (parameter) {
    case netp::kExposure:
      if (drag_time_) break;
      time_cur_ = std::uint32_t(value);
      SetSliderQuietly(time_, int(ExposureToSliderPos(time_cur_, time_min_, time_max_)));
      ShowExposureTime();
      break;
    case netp::kGain:
      if (drag_gain_) break;
      SetSliderQuietly(gain_, value);
      ShowGain(std::uint16_t(value));
      break;
    case netp::kTarget:
      if (!drag_target_) ShowTarget(std::uint16_t(value));
      break;
    case netp::kAutoExposure:
      auto_->setChecked(value != 0);
      // setChecked alone would leave the other controls enabled for the old state.
      OnAutoExposureChanged(value != 0);
      break;
    default: break;
  }
}

void CCameraExposureNtvDlg::OnCameraExposureEvent() {
  // Cleared before the reads, so an event that arrives during them queues another refresh instead
  // of being lost.
  event_queued_ = false;
  // The camera may have been detached between the queuing and this call.
  if (!cam_) return;
  std::uint16_t target = 0;
  if (!target_->isSliderDown() && cam_->get_AutoExpoTarget(&target) >= 0) ShowTarget(target);
  std::uint32_t t = 0;
  // An unchanged time skips the slider and the live window hook; time_cur_ is updated at once so
  // that the next event compares with the new time.
  if (!time_->isSliderDown() && cam_->get_RealExpoTime(&t) >= 0 && t != time_cur_) {
    time_cur_ = t;
    SetSliderQuietly(time_, int(ExposureToSliderPos(t, time_min_, time_max_)));
    // The live window follows long exposures that automatic exposure chose, too.
    if (t && kapp::image_window_hooks().exposure_time_changed) kapp::image_window_hooks().exposure_time_changed(t);
  }
  // Outside the condition, so the button follows the camera even while the time slider is held.
  ShowExposureTime();
  std::uint16_t g = 0;
  if (!gain_->isSliderDown() && cam_->get_ExpoAGain(&g) >= 0) {
    SetSliderQuietly(gain_, g);
    ShowGain(g);
  }
}

}  // namespace kcam
