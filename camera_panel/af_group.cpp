/*
 * Drives a camera's autofocus motor and keeps the shown position in step with it. back_end() picks
 * the route to the camera afresh on each call; UpdateControls() reads range, mode and position
 * through it, and the conversions rest on the range it stored. Commands go out through WriteMode()
 * and WritePosition(). No field holds the current position: handlers work it out as pmax_ minus
 * the slider value. Movement comes back through ShowReportedPosition() for native and network
 * cameras, and through OnTimer() for his devices while running_ is set. The two entry dialogs
 * check a typed value before a handler uses it.
 */
#include "camera_panel/af_group.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cwchar>
#include <string>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "kit/image_window_hooks.h"
#include "kit/outside_libraries.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;

// The unit stands in a label of its own, so the edit field holds just the number; CAf1Dlg::OnOK()
// refuses text with anything after it.
constexpr ui::ControlSpec kMmControls[] = {
    {kIdEntryEdit, ControlKind::edit, u"", 0, 0},
    {-1, ControlKind::label, u"mm", 0, 1},
    {1, ControlKind::default_button, u"OK", 1, 0},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kMmTemplate{1601, u"IDD_AF", u"Position", kMmControls};
constexpr ui::ControlSpec kStepControls[] = {
    {kIdEntryEdit, ControlKind::edit, u"", 0, 0, 1, 2},
    {1, ControlKind::default_button, u"OK", 1, 0},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kStepTemplate{1606, u"IDD_AF", u"Position", kStepControls};
// A step count has at most this many digits.
constexpr int kStepDigits = 4;
// Millimetre values within this many micrometres of zero show as zero.
constexpr double kZeroUm = 5;

// a x b / c rounded to the nearest integer.
std::int32_t mul_div(std::int64_t a, std::int64_t b, std::int64_t c) {
  // ToMicrometres() and ToPosition() never arrive with a zero divisor: on an empty range their two
  // end checks already cover every input.
  if (c == 0) return -1;
  // The product is formed in double, so large factors cannot overflow an integer. For example 300
  // x 5000 / 1000 gives 1500, and llround takes halves away from zero.
  const double v = static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c);
  return static_cast<std::int32_t>(std::llround(v));
}

// 1500 becomes "1.50mm". The suffix is part of the text, so OnMmButton() has to strip it before
// the value can be edited.
QString mm_of_um(double um) { return QString::asprintf("%.2fmm", um / 1000.0); }

QString out_of_range_text(std::int32_t lo, std::int32_t hi) {
  QString text = ui::translated_text(u"ids_outofrange");
  // Each pass replaces the first "%d" still left, so the order lo, hi decides which limit lands
  // where. A text with fewer placeholders just drops the remaining limits.
  for (std::int32_t b : {lo, hi})
    if (const qsizetype at = text.indexOf(QLatin1String("%d")); at >= 0) text.replace(at, 2, QString::number(b));
  return text;
}

}  // namespace

// ---- CRepeatButton --------------------------------------------------------------------------------

CRepeatButton::CRepeatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  // With auto repeat on, Qt emits clicked() again and again while the button is held, so OnPlus()
  // and OnMinus() run once per repeat without a timer of their own.
  setAutoRepeat(true);
  setAutoRepeatDelay(kAfRepeatDelayMs);
  setAutoRepeatInterval(keyboard_repeat_ms());
}

int CRepeatButton::keyboard_repeat_ms() {
  // The desktop's key repeat rate in characters a second; 250 ms when it does not say.
  const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
  // A rate of 30 gives 1000 / 30 = 33 ms. Rates above 1000 would divide down to 0, hence the floor
  // of 1.
  return rate > 0 ? std::max(1, 1000 / rate) : 250;
}

void CRepeatButton::RestartRepeat() {
  // The click that comes with the release finds the button already up and changes nothing; only
  // repeats during a hold read the desktop's rate again.
  if (isDown()) setAutoRepeatInterval(keyboard_repeat_ms());
}

// ---- CAfButton ------------------------------------------------------------------------------------

CAfButton::CAfButton(bool left_aligned, QWidget* parent) : QPushButton(parent), left_(left_aligned) {
  setFlat(true);
  restyle();
}

void CAfButton::restyle() {
  // Flat it reads as a label; under the mouse it is drawn as the push button it is.
  setFlat(!hovering_);
  // An empty style sheet hands drawing back to the platform style. The text stays on the side
  // given by left_, so both position buttons line up towards the slider between them.
  setStyleSheet(hovering_ ? QString()
                          : QStringLiteral("QPushButton { text-align: %1; border: none; padding: 0 2px; }")
                                .arg(left_ ? QStringLiteral("left") : QStringLiteral("right")));
}

void CAfButton::enterEvent(QEnterEvent* e) {
  // The flag keeps restyle() to real changes of state, since setting a style sheet makes Qt work
  // out the widget's style again.
  if (!hovering_) {
    hovering_ = true;
    restyle();
  }
  QPushButton::enterEvent(e);
}

void CAfButton::leaveEvent(QEvent* e) {
  if (hovering_) {
    hovering_ = false;
    restyle();
  }
  QPushButton::leaveEvent(e);
}

// ---- entry dialogs --------------------------------------------------------------------------------

CAf1Dlg::CAf1Dlg(std::int32_t max_um, std::int32_t min_um, std::int32_t value_um, const QString& t)
    : ui::Dialog(kMmTemplate), maximum(max_um), minimum(min_um), value(value_um), text(t) {}

bool CAf1Dlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Shows the text handed in by the caller and not one made from value, so the field starts with
  // the digits the group was showing.
  SetDlgItemText(kIdEntryEdit, text);
  FocusControl(kIdEntryEdit);
  return true;
}

// Accepts the entry only if the whole text is a number within the travel. On success value and
// text are both filled for the caller to read after DoModal(); on failure they keep their old
// contents.
void CAf1Dlg::OnOK() {
  const std::u16string s = GetDlgItemText(kIdEntryEdit).trimmed().toStdU16String();
  // Copies unit by unit because wchar_t is not 16 bits wide on every platform, while wcstod needs
  // wchar_t text.
  const std::wstring w(s.begin(), s.end());
  wchar_t* end = nullptr;
  const double mm = std::wcstod(w.c_str(), &end);
  // The parse must reach the end of the text, so "1.5x" fails. An empty field also ends where it
  // starts and counts as 0, which leaves the range check to decide.
  if (end != w.c_str() + w.size()) return FailValidation(kIdEntryEdit, u"ids_inputv", ui::MB_ICONINFORMATION);
  // Fractions of a micrometre are cut off, not rounded: 1.2345 mm becomes 1234.
  const double um = std::trunc(mm * 1000.0);
  // Written as a negated "inside" test so that NaN, which wcstod accepts as text, is refused too.
  // The cast below is reached only with a value between two 32-bit limits.
  if (!(um >= minimum && um <= maximum))
    return FailValidationText(kIdEntryEdit, out_of_range_text(minimum, maximum), ui::MB_ICONINFORMATION);
  value = static_cast<std::int32_t>(um);
  // Builds the text from the accepted value, so 1234 reads "1.23mm" on the group's button whatever
  // form was typed.
  text = mm_of_um(value);
  ui::Dialog::OnOK();
}

CAf2Dlg::CAf2Dlg(std::int32_t max, std::int32_t min, std::int32_t v)
    : ui::Dialog(kStepTemplate), maximum(max), minimum(min), value(v) {}

bool CAf2Dlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The limit is set before the text, and only if the control really is a line edit.
  if (auto* e = control_as<QLineEdit>(kIdEntryEdit)) e->setMaxLength(kStepDigits);
  SetDlgItemText(kIdEntryEdit, QString::number(static_cast<std::uint32_t>(value)));
  FocusControl(kIdEntryEdit);
  return true;
}

void CAf2Dlg::OnOK() {
  int v = 0;
  // A refused number returns without the base OnOK(), so the dialog stays open and value is
  // unchanged.
  if (!GetDlgItemInt(kIdEntryEdit, v, minimum, maximum)) return;
  value = v;
  ui::Dialog::OnOK();
}

// ---- the group ------------------------------------------------------------------------------------

CCameraAfDlg::CCameraAfDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAAF", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  auto* modes = new QHBoxLayout;
  QRadioButton* automatic = add_radio(kIdAfAuto, tr("&Auto"));
  QRadioButton* manual = add_radio(kIdAfManual, tr("&Manual"));
  modes->addWidget(automatic);
  modes->addWidget(manual);
  modes->addStretch(1);
  v->addLayout(modes);
  auto* runs = new QHBoxLayout;
  QPushButton* once = add_button(kIdAfOnce, tr("&Once"));
  QPushButton* calibrate = add_button(kIdAfCalibrate, tr("Conjugate &Calibration"));
  runs->addWidget(once);
  runs->addWidget(calibrate, 1);
  v->addLayout(runs);

  auto* g = new QGridLayout;
  QLabel* max_mm = add_value_text(kIdAfMaxMm);
  QLabel* min_mm = add_value_text(kIdAfMinMm);
  QLabel* max_steps = add_value_text(kIdAfMaxSteps);
  QLabel* min_steps = add_value_text(kIdAfMinSteps);
  max_mm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  min_mm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* slider = new QSlider(Qt::Vertical, this);
  // The slider is made here and not by an add_ helper, so it gets its id as a property; the rest
  // of the code asks item() for it by that id.
  slider->setProperty("ctrlId", kIdAfSlider);
  slider->setMinimumHeight(120);
  slider->setInvertedAppearance(true);  // the slider runs against the position: its top is the maximum
  plus_ = new CRepeatButton(QStringLiteral("+"), this);
  plus_->setProperty("ctrlId", kIdAfPlus);
  minus_ = new CRepeatButton(QStringLiteral("-"), this);
  minus_->setProperty("ctrlId", kIdAfMinus);
  plus_->setToolTip(tr("One step up"));
  minus_->setToolTip(tr("One step down"));
  mm_ = new CAfButton(false, this);
  mm_->setProperty("ctrlId", kIdAfMm);
  mm_->setToolTip(tr("Type the position in millimetres"));
  steps_ = new CAfButton(true, this);
  steps_->setProperty("ctrlId", kIdAfSteps);
  steps_->setToolTip(tr("Type the position in steps"));
  g->addWidget(max_mm, 0, 0);
  g->addWidget(plus_, 0, 1, Qt::AlignHCenter);
  g->addWidget(max_steps, 0, 2);
  g->addWidget(mm_, 1, 0);
  g->addWidget(slider, 1, 1, Qt::AlignHCenter);
  g->addWidget(steps_, 1, 2);
  g->addWidget(min_mm, 2, 0);
  g->addWidget(minus_, 2, 1, Qt::AlignHCenter);
  g->addWidget(min_steps, 2, 2);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(2, 1);
  v->addLayout(g);
  setTabOrder(automatic, manual);
  setTabOrder(manual, once);
  setTabOrder(once, calibrate);
  setTabOrder(calibrate, plus_);
  setTabOrder(plus_, slider);
  setTabOrder(slider, minus_);
  setTabOrder(minus_, mm_);
  setTabOrder(mm_, steps_);

  // clicked() is emitted for user actions but not by setChecked(), so a mode shown from code does
  // not come back as a command.
  connect(automatic, &QRadioButton::clicked, this, [this] { OnAuto(); });
  connect(manual, &QRadioButton::clicked, this, [this] { OnManual(); });
  connect(once, &QPushButton::clicked, this, [this] { OnOnce(); });
  connect(calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
  // Only a release sends: a drag or a click on the slider, not the keyboard.
  connect(slider, &QSlider::sliderReleased, this, [this] { OnSliderReleased(); });
  connect(plus_, &QPushButton::clicked, this, [this] { OnPlus(); });
  connect(minus_, &QPushButton::clicked, this, [this] { OnMinus(); });
  connect(mm_, &QPushButton::clicked, this, [this] { OnMmButton(); });
  connect(steps_, &QPushButton::clicked, this, [this] { OnStepButton(); });
  // Only prepared here; InitDialogLayout() starts it. It runs for every kind of camera, and
  // OnTimer() drops the ticks it has no use for.
  timer_ = new QTimer(this);
  timer_->setInterval(kAfPollMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CCameraAfDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  mm_->setText(QString());
  steps_->setText(QString());
  timer_->start();
}

// Decides on each call which interface serves the group; the tests run in order and the first
// match wins. A result of Native implies a native() that is not null, and His a device that is not
// null, which is why the switch branches elsewhere use them without a check.
CCameraAfDlg::Back CCameraAfDlg::back_end() const {
  if (cam().kind == kKindNetwork && cam().network() && cam().caps.SupportAF) return Back::Network;
  if (native() && cam().has(kCapAutoFocus)) return Back::Native;
  if (cam().kind == kKindEngineDevice && (cam().families & kFamHis) && (cam().families & kFamHisAf) && cam().device)
    return Back::His;
  return Back::None;
}

// Separate from kCapAutoFocus: a camera can have the motor without this, and UpdateControls() then
// offers manual focus only.
bool CCameraAfDlg::native_mode_readable() const { return cam().has(kCapAutoFocusMode); }

bool CCameraAfDlg::network_served(int parameter) const {
  return kapp::network_option(cam().net_info.data(), parameter).served;
}

// Tells whether positions can be turned into millimetres for display. For a his device that
// depends on the range read last, so the answer is meaningful only after UpdateControls() has
// filled pmin_ and pmax_.
bool CCameraAfDlg::has_range() const {
  switch (back_end()) {
    case Back::Network:
    case Back::Native: return true;
    case Back::His: return pmax_ > pmin_;
    case Back::None: return false;
  }
  return false;
}

std::int32_t CCameraAfDlg::SliderPosition() const { return static_cast<QSlider*>(item(kIdAfSlider))->value(); }

void CCameraAfDlg::SetSlider(std::int32_t s) {
  auto* slider = static_cast<QSlider*>(item(kIdAfSlider));
  // Keeps a value set from code silent. Qt also clamps it to the slider's range, so the range has
  // to be set first.
  const QSignalBlocker quiet(slider);
  slider->setValue(s);
}

// Scales a position to travel for display. With positions 0 to 1000 and travel 0 to 5000, position
// 300 gives 5 x 300 = 1500 and reads "1.50mm". An empty range shows tmin_ and avoids a division by
// zero.
QString CCameraAfDlg::MmText(std::int32_t p) const {
  double x = pmax_ == pmin_ ? tmin_
                            : static_cast<double>(tmax_ - tmin_) / static_cast<double>(pmax_ - pmin_) * p + tmin_;
  // Without this a value such as -4 micrometres would print as "-0.00mm".
  if (std::abs(x) < kZeroUm) x = 0;
  return mm_of_um(x);
}

// Clamps at both ends, then interpolates: with positions 0 to 1000 and travel 0 to 5000, position
// 300 becomes 1500.
std::int32_t CCameraAfDlg::ToMicrometres(std::int32_t p) const {
  if (p <= pmin_) return tmin_;
  if (p >= pmax_) return tmax_;
  return mul_div(p - pmin_, tmax_ - tmin_, pmax_ - pmin_) + tmin_;
}

// The reverse of ToMicrometres(), rounded to a whole step: in that same range 1502 micrometres
// gives 300.4 and so position 300. Several travel values share one step, so a round trip need not
// return the value it began with.
std::int32_t CCameraAfDlg::ToPosition(std::int32_t um) const {
  if (um <= tmin_) return pmin_;
  if (um >= tmax_) return pmax_;
  return mul_div(um - tmin_, pmax_ - pmin_, tmax_ - tmin_) + pmin_;
}

void CCameraAfDlg::ShowPosition(std::int32_t p, bool with_mm) {
  if (with_mm && has_range()) mm_->setText(MmText(p));
  steps_->setText(QString::number(p));
}

// Must run after the four limits are read and before SetSlider(), or the slider would clamp the
// new position to the previous camera's range.
void CCameraAfDlg::ShowRanges() {
  static_cast<QLabel*>(item(kIdAfMinSteps))->setText(QString::number(pmin_));
  static_cast<QLabel*>(item(kIdAfMaxSteps))->setText(QString::number(pmax_));
  static_cast<QLabel*>(item(kIdAfMinMm))->setText(mm_of_um(tmin_));
  static_cast<QLabel*>(item(kIdAfMaxMm))->setText(mm_of_um(tmax_));
  static_cast<QSlider*>(item(kIdAfSlider))->setRange(pmin_, pmax_);
}

void CCameraAfDlg::EnableMoves(bool on) {
  // The one-shot button belongs to the set, so automatic mode disables it together with the manual
  // moves.
  for (int id : {kIdAfSlider, kIdAfPlus, kIdAfMinus, kIdAfMm, kIdAfSteps, kIdAfOnce}) enable(id, on);
}

// Rebuilds the whole group from the camera. The limits are cleared first so nothing from an
// earlier camera remains, then each branch reads its range, mode and position in that order, and
// the common end places the slider.
void CCameraAfDlg::UpdateControls() {
  running_ = false;
  pmin_ = pmax_ = tmin_ = tmax_ = 0;
  std::int32_t p = 0;
  auto modes = [this](bool automatic) {
    EnableMoves(!automatic);
    check(kIdAfAuto, automatic);
    check(kIdAfManual, !automatic);
    for (int id : {kIdAfCalibrate, kIdAfAuto, kIdAfManual}) enable(id, true);
  };
  switch (back_end()) {
    case Back::Network: {
      const kapp::NetworkOption pos = kapp::network_option(cam().net_info.data(), kNetAfPosition);
      const kapp::NetworkOption travel = kapp::network_option(cam().net_info.data(), kNetAfTravel);
      const kapp::NetworkOption mode_entry = kapp::network_option(cam().net_info.data(), kNetAfMode);
      pmin_ = pos.minimum, pmax_ = pos.maximum, tmin_ = travel.minimum, tmax_ = travel.maximum;
      ShowRanges();
      const auto& f = kapp::network_camera_functions();
      // The table's default stands in when the library does not supply get_Para.
      int mode = mode_entry.def;
      if (f.get_Para) f.get_Para(cam().network(), kNetAfMode, &mode);
      modes(mode == kAfAuto);
      int v = 0;
      if (f.get_Para) f.get_Para(cam().network(), kNetAfPosition, &v);
      p = v;
      break;
    }
    case Back::Native: {
      QuilmarAfParam a{};
      native()->get_AfParam(&a);
      pmax_ = a.imax, pmin_ = a.imin, tmax_ = a.imaxabs, tmin_ = a.iminabs;
      ShowRanges();
      if (native_mode_readable()) {
        std::int32_t mode = -1;
        native()->get_Option(kOptionAfMode, &mode);
        modes(mode == kAfAuto);
      } else {
        // The order matters: EnableMoves(true) also enables the one-shot button, which needs the
        // readable mode and is switched off again on the next line.
        EnableMoves(true);
        enable(kIdAfOnce, false);
        check(kIdAfAuto, false);
        enable(kIdAfAuto, false);
        check(kIdAfManual, true);
        enable(kIdAfManual, true);
        enable(kIdAfCalibrate, true);
      }
      native()->get_Option(kOptionAfPosition, &p);
      break;
    }
    case Back::His: {
      std::int32_t d = 0;
      cam().device->range(kFamHis, kHisAfTravel, &tmin_, &tmax_, &d);
      cam().device->range(kFamHis, kHisAfPosition, &pmin_, &pmax_, &d);
      ShowRanges();
      std::int32_t mode = 0;
      cam().device->get(kFamHis, kHisAfMode, &mode);
      // A his device already in automatic mode may be moving, so OnTimer() has to follow it from
      // the start.
      if (mode == kAfAuto) running_ = true;
      modes(mode == kAfAuto);
      cam().device->get(kFamHis, kHisAfPosition, &p);
      break;
    }
    case Back::None:
      mm_->setText(QString());
      steps_->setText(QString());
      static_cast<QLabel*>(item(kIdAfMaxMm))->setText(QStringLiteral("mm"));
      static_cast<QLabel*>(item(kIdAfMinMm))->setText(QStringLiteral("mm"));
      static_cast<QLabel*>(item(kIdAfMaxSteps))->setText(QStringLiteral("0"));
      static_cast<QLabel*>(item(kIdAfMinSteps))->setText(QStringLiteral("0"));
      EnableMoves(false);
      for (int id : {kIdAfCalibrate, kIdAfAuto, kIdAfManual}) enable(id, false);
      // Leaves before the common end, which would write a position over the emptied texts.
      return;
  }
  // Slider and position run in opposite directions: with pmin_ 0 and pmax_ 1000, position 300 puts
  // the slider at 700.
  SetSlider(pmax_ - p);
  ShowPosition(p, true);
}

void CCameraAfDlg::ShowReportedPosition(int code, std::int32_t value) {
  switch (back_end()) {
    case Back::Network:
      if (code != kNetAfPosition || !network_served(kNetAfPosition)) return;
      // Redraws only on a real change. This also spares a typed millimetre text when the camera
      // merely echoes the position just written.
      if (pmax_ - SliderPosition() != value) {
        SetSlider(pmax_ - value);
        ShowPosition(value, true);
      }
      return;
    case Back::Native: {
      if (code != kEventAfMoved) return;
      // Starts from the reported value, so that one is used if the read below stores nothing.
      std::int32_t p = value;
      native()->get_Option(kOptionAfPosition, &p);  // the camera's own reading wins
      if (pmax_ - p != SliderPosition()) {
        SetSlider(pmax_ - p);
        ShowPosition(p, true);
      }
      return;
    }
    default: return;
  }
}

// Returns false when the back end cannot take the mode, and callers then leave or restore the
// buttons. True does not confirm that the camera obeyed, since the results of the writes are not
// looked at.
bool CCameraAfDlg::WriteMode(std::int32_t mode) {
  switch (back_end()) {
    case Back::Network: {
      if (!network_served(kNetAfMode)) return false;
      const auto& f = kapp::network_camera_functions();
      if (f.put_Para) f.put_Para(cam().network(), kNetAfMode, mode);
      return true;
    }
    case Back::Native:
      // Automatic, manual and the one-shot run need the readable mode; calibration only the motor.
      if (mode != kAfCalibrate && !native_mode_readable()) return false;
      if (mode != kAfOnce) native()->put_Option(kOptionAfMode, mode);
      return true;
    case Back::His:
      // A one-shot run moves the motor on its own, so the timer has to track it.
      if (mode == kAfOnce) running_ = true;
      cam().device->put(kFamHis, kHisAfMode, mode);
      return true;
    case Back::None: return false;
  }
  return false;
}

void CCameraAfDlg::MarkAutoFocusStart() {
  // The hook is optional; an unset one is skipped.
  if (auto& mark = kapp::image_window_hooks().mark_autofocus_start) mark();
}

void CCameraAfDlg::OnAuto() {
  // The two buttons are one choice, kept by hand (a click toggles a button that is not exclusive).
  if (!WriteMode(kAfAuto)) {
    // The click has already changed the button by now, so a refused write puts the choice back to
    // manual.
    select_radio({kIdAfAuto, kIdAfManual}, kIdAfManual);
    return;
  }
  select_radio({kIdAfAuto, kIdAfManual}, kIdAfAuto);
  running_ = true;
  // While the camera focuses by itself, manual moves would compete with it; OnManual() enables
  // them again.
  EnableMoves(false);
  MarkAutoFocusStart();
}

void CCameraAfDlg::OnManual() {
  if (!WriteMode(kAfManual)) {
    select_radio({kIdAfAuto, kIdAfManual}, kIdAfAuto);
    return;
  }
  select_radio({kIdAfAuto, kIdAfManual}, kIdAfManual);
  running_ = false;
  EnableMoves(true);
}

void CCameraAfDlg::OnOnce() {
  if (!WriteMode(kAfOnce)) return;
  MarkAutoFocusStart();
}

void CCameraAfDlg::OnCalibrate() {
  if (!WriteMode(kAfCalibrate)) return;
  // Here UpdateControls() has already shown manual mode with the automatic button disabled, so the
  // controls need no change.
  if (back_end() == Back::Native && !native_mode_readable()) return;
  // Lets OnTimer() show the motor's travel on a his device until a manual move or a switch to
  // manual ends it.
  running_ = true;
  check(kIdAfAuto, false);
  check(kIdAfManual, true);
  EnableMoves(true);
}

// Only sends the position. Callers update the slider and the texts themselves, and nothing is sent
// if a network camera does not serve the parameter.
void CCameraAfDlg::WritePosition(std::int32_t p) {
  switch (back_end()) {
    case Back::Network: {
      if (!network_served(kNetAfPosition)) return;
      const auto& f = kapp::network_camera_functions();
      if (f.put_Para) f.put_Para(cam().network(), kNetAfPosition, p);
      return;
    }
    case Back::Native: native()->put_Option(kOptionAfPosition, p); return;
    case Back::His: cam().device->put(kFamHis, kHisAfPosition, p); return;
    case Back::None: return;
  }
}

void CCameraAfDlg::OnSliderReleased() {
  if (back_end() == Back::None) return;
  const std::int32_t p = pmax_ - SliderPosition();
  WritePosition(p);
  ShowPosition(p, true);
}

void CCameraAfDlg::OnPlus() {
  // Stops OnTimer() from pulling the slider back to the device's reading while the user is
  // stepping. It comes before the early returns, so even a press at the end of the range ends the
  // tracking.
  running_ = false;
  plus_->RestartRepeat();
  if (back_end() == Back::None) return;
  const std::int32_t s = SliderPosition();
  // The slider's minimum is the highest position, so no step up is left here. Otherwise, with
  // pmax_ 1000, slider 700 becomes 699 and position 300 becomes 301.
  if (s <= pmin_) return;
  SetSlider(s - 1);
  const std::int32_t p = pmax_ - (s - 1);
  WritePosition(p);
  ShowPosition(p, true);
}

void CCameraAfDlg::OnMinus() {
  running_ = false;
  minus_->RestartRepeat();
  if (back_end() == Back::None) return;
  const std::int32_t s = SliderPosition();
  // The mirror of OnPlus(): the slider's maximum is the lowest position, and a step down raises
  // the slider value by one.
  if (s >= pmax_) return;
  SetSlider(s + 1);
  const std::int32_t p = pmax_ - (s + 1);
  WritePosition(p);
  ShowPosition(p, true);
}

void CCameraAfDlg::OnMmButton() {
  running_ = false;
  if (back_end() == Back::None) return;
  const std::int32_t c = ToMicrometres(pmax_ - SliderPosition());
  QString start = mm_->text();
  // The dialog's parser refuses trailing text, so a leftover "mm" would make the unedited entry
  // invalid.
  start.remove(QStringLiteral("mm"));
  CAf1Dlg dlg(tmax_, tmin_, c, start);
  if (dlg.DoModal() != ui::IDOK) return;
  mm_->setText(dlg.text);
  // The same travel in micrometres means no move, so nothing is written.
  if (dlg.value == c) return;
  const std::int32_t p = ToPosition(dlg.value);
  SetSlider(pmax_ - p);
  WritePosition(p);
  // Sets the steps alone and leaves the typed millimetres standing. With 1000 steps over 50000
  // micrometres, 1.53 mm goes to step 31; ShowPosition() would turn the text into "1.55mm".
  steps_->setText(QString::number(p));
}

void CCameraAfDlg::OnStepButton() {
  running_ = false;
  if (back_end() == Back::None) return;
  const std::int32_t c = pmax_ - SliderPosition();
  CAf2Dlg dlg(pmax_, pmin_, c);
  // Cancelling or confirming the current step sends nothing to the camera.
  if (dlg.DoModal() != ui::IDOK || dlg.value == c) return;
  SetSlider(pmax_ - dlg.value);
  WritePosition(dlg.value);
  ShowPosition(dlg.value, true);
}

void CCameraAfDlg::OnTimer() {
  // Native and network cameras report their motor; a his device is looked at.
  if (!running_ || back_end() != Back::His) return;
  std::int32_t p = 0;
  cam().device->get(kFamHis, kHisAfPosition, &p);
  // Compares with the slider first, so a motor at rest causes no redraw on each tick.
  if (pmax_ - SliderPosition() != p) {
    SetSlider(pmax_ - p);
    ShowPosition(p, true);
  }
}

}  // namespace kcam
