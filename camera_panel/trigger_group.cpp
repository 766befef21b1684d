/*
 * Builds and runs the trigger pane: snapping and recording, the resolution and format lists, the
 * choice between video and trigger mode, and the single, loop, sequence and recording runs. Mode,
 * run state and the mix flag live in the shared trigger state, so handlers change that first and
 * then bring the capture engine, the camera and the controls into line with it. A run reads the
 * time fields, sets its run state and sends a trigger; OnTriggerEvent carries it on frame by
 * frame, while a timer repeats a trigger that brought no frame and finally gives up. The lists are
 * refilled under updating_ and the gain slider is set with its signals blocked, so that these are
 * not taken for the user's choices.
 */
#include "camera_panel/trigger_group.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/capture_group.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/io_sheet.h"
#include "camera_panel/sequencer.h"
#include "camera_panel/trigger_ids.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/startup_settings.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/trigger_state.h"
#include "outside/corvane/corvane.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

constexpr std::uint64_t kUsPerMinute = 60000000, kUsPerSecond = 1000000, kUsPerMilli = 1000;
constexpr QuilmarGUID kIidInternal = QUILMAR_IID_IQuilmarInternal;
constexpr std::uint32_t kModeTimeVideo = 0, kModeTimeTrigger = 1;
// captions_ follows the same order, so an index into one is valid for the other.
constexpr int kRunIds[3] = {kIdSingle, kIdLoop, kIdSequence};
constexpr std::uint32_t kDefaultSecond = 0x100;  // Cancel is the default button
constexpr int kCaptureIconSize = 32;
// The camera states that hold the lists and the mode choice still.
constexpr std::uint32_t kStreaming = kStateRecording | kStateBroadcasting | kStateLiveStack | kStateStitch | kStateEdf;
// Any of these locks the choice between video and trigger mode. The live list is stricter on one
// side only: a still being taken does not lock it.
constexpr std::uint32_t kBusyStates = kStreaming | kStateStill | kStateAutoCapture;

kapp::TriggerShared& ts() { return kapp::trigger_shared(); }

// The steady clock is cut to 32 bits and wraps after about 49.7 days, so ticks may be compared
// only by unsigned difference, as CheckTimeout does.
std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString text(const char16_t* key) { return ui::translated_text(key); }

void busy_changed() {
  if (kapp::frame()) kapp::frame()->SetCameraBusyFlag(false, kStateTriggerMode);
}
void recording_busy(bool capturing) {
  if (kapp::frame()) kapp::frame()->SetCameraBusyFlag(capturing, kStateRecording);
}

void say_range(QWidget* owner, int lo, int hi) {
  ui::MessageBox(fill_placeholders(text(u"ids_intminmax"), {QString::number(lo), QString::number(hi)}),
                 ui::MB_OK | ui::MB_ICONINFORMATION, owner);
}

// A blank field counts as 0. Parsing uses the C locale, so the decimal sign is a point whatever
// the user's language: "1.5" is accepted, "1,5" and "-1" are refused.
bool parse_decimal(const QString& s, double* v) {
  const QString t = s.trimmed();
  if (t.isEmpty()) {
    *v = 0;
    return true;
  }
  bool ok = false;
  *v = QLocale::c().toDouble(t, &ok);
  return ok && *v >= 0;
}

}  // namespace

// Each argument replaces the earliest placeholder still in the text, %s or %d alike, so the order
// of arguments is the order of reading: "%d to %s" with 1 and 9 gives "1 to 9". Spare arguments
// are dropped and spare placeholders stay.
QString fill_placeholders(QString t, std::initializer_list<QString> args) {
  for (const QString& a : args) {
    int at = t.indexOf(QStringLiteral("%s"));
    const int d = t.indexOf(QStringLiteral("%d"));
    // Takes %d when there is no %s or when it stands before the %s; at stays negative when neither
    // is left.
    if (at < 0 || (d >= 0 && d < at)) at = d;
    if (at < 0) break;
    t.replace(at, 2, a);
  }
  return t;
}

// Adds the four fields up in microseconds: 0.5 s, 20 ms and 7 us give 520007. The first three may
// have fractions, the last must be a whole number. On NotNumber, field is the index of the bad
// field, for the caller to focus; on OutOfRange, time still holds the sum, so the caller can tell
// which limit was passed.
TimeParseResult ParseTriggerTimeText(const TriggerTimeText& t, std::uint32_t min, std::uint32_t max) {
  TimeParseResult r;
  double f[3] = {};
  const QString* dec[3] = {&t.minutes, &t.seconds, &t.millis};
  for (int i = 0; i < 3; ++i)
    if (!parse_decimal(*dec[i], &f[i])) {
      r.status = TimeParse::NotNumber;
      r.field = i;
      return r;
    }
  std::uint64_t us = 0;
  if (!t.micros.trimmed().isEmpty()) {
    bool ok = false;
    us = t.micros.trimmed().toULongLong(&ok, 10);
    if (!ok) {
      r.status = TimeParse::NotNumber;
      r.field = 3;
      return r;
    }
  }
  const double total = f[0] * kUsPerMinute + f[1] * kUsPerSecond + f[2] * kUsPerMilli + static_cast<double>(us);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, and a short text such as
  // "1e99" gets there. Such sums are pinned to the largest value, which then fails the range
  // check.
  r.time = total >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(total);
  if (r.time < min || r.time > max) r.status = TimeParse::OutOfRange;
  return r;
}

// The reverse of the parser: 61002003 us becomes 1 m, 1 s, 2 ms and 3 us. When the camera's
// longest time is below a minute, the minutes text stays empty, matching the field that
// EnableForTriggerBlock clears and disables.
TriggerTimeText TriggerTimeTexts(std::uint32_t time, std::uint32_t max) {
  TriggerTimeText t;
  if (max >= kUsPerMinute) t.minutes = QString::number(time / kUsPerMinute);
  t.seconds = QString::number((time % kUsPerMinute) / kUsPerSecond);
  t.millis = QString::number((time % kUsPerSecond) / kUsPerMilli);
  t.micros = QString::number(time % kUsPerMilli);
  return t;
}

// Takes t in microseconds and gives milliseconds, the larger of a scaled and a fixed allowance.
// With 150 percent, margin 200 and floor 500, 100000 us gives max(350, 600) = 600, while 2000000
// us gives max(3200, 2500) = 3200. The sums are done in 64 bits and capped, so a long exposure
// cannot wrap to a short limit.
std::uint32_t TriggerTimeoutMs(std::uint32_t t, std::int32_t percent, std::int32_t margin, std::int32_t floor) {
  const std::uint64_t a = (std::uint64_t{t} * static_cast<std::uint32_t>(percent) / 100 +
                           std::uint64_t{static_cast<std::uint32_t>(margin)} * 1000) /
                          1000;
  const std::uint64_t b = t / 1000 + static_cast<std::uint32_t>(floor);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(a, b), UINT32_MAX));
}

// Sends the shared mode to the camera, and the sequencer's settings after it. The mixed variant of
// external mode is used only when the camera has a sequencer.
void ApplyTriggerAndSequencer(IQuilmar* camera) {
  if (!camera) return;
  const kapp::TriggerShared& t = ts();
  std::int32_t mode = t.mode;
  if (t.mode == kTriggerExternal && t.sequencer_supported)
    mode = t.mix ? kTriggerOptionExternalMixed : kTriggerExternal;
  camera->put_Option(kOptionTrigger, mode);
  // In video mode the camera's sequencer switch is left as it stands.
  if (!t.sequencer_supported || t.mode == kTriggerVideo) return;
  const SequencerSession& s = sequencer_session();
  camera->put_Option(kOptionSequencerOnOff, s.sequencer_on ? 1 : 0);
  // The whole table goes out again each time, so the camera follows the session's current steps
  // after every change of mode.
  if (s.sequencer_on) SendSequence(camera, s.current.steps);
}

// ---- the group -------------------------------------------------------------------------------

CCameraTriggerDlg::CCameraTriggerDlg(const CameraRecord* record, bool still, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERATRIGGER", parent), still_(still) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  // Capture: Snap and Record, the live (and still) resolution and the capture format.
  const int icon = kCaptureIconSize * logicalDpiX() / 96;
  snap_icon_ = capture_button_icon(0, icon);
  record_icon_ = capture_button_icon(1, icon);
  stop_icon_ = capture_button_icon(2, icon);
  auto* capture = new QGridLayout;
  QPushButton* snap = add_button(kIdTrigSnap, tr("S&nap"));
  snap->setIcon(snap_icon_);
  QPushButton* rec = add_button(kIdTrigRecord, tr("&Record"));
  rec->setIcon(record_icon_);
  capture->addWidget(snap, 0, 0);
  capture->addWidget(rec, 0, 1);
  auto make_list = [this](int id) {
    auto* c = new QComboBox(this);
    c->setProperty("ctrlId", id);
    // The lists are sized for eight characters and not for their longest entry, so long texts do
    // not widen the pane.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
    return c;
  };
  live_ = make_list(kIdTrigLiveList);
  snap_list_ = make_list(kIdTrigSnapList);
  formats_ = make_list(kIdTrigFormatList);
  // The pane sits in the main window: its labels leave the menu bar's letters alone.
  live_label_ = new QLabel(tr("Resolution:"), this);
  still_label_ = new QLabel(tr("Snap:"), this);
  auto* format_label = new QLabel(tr("Format:"), this);
  const std::pair<QLabel*, QComboBox*> rows[] = {
      {live_label_, live_}, {still_label_, snap_list_}, {format_label, formats_}};
  int row = 1;
  for (const auto& [label, list] : rows) {
    label->setBuddy(list);
    capture->addWidget(label, row, 0);
    capture->addWidget(list, row, 1);
    ++row;
  }
  capture->setColumnStretch(1, 1);
  v->addLayout(capture);
  connect(snap, &QPushButton::clicked, this, [this] { OnSnap(); });
  connect(rec, &QPushButton::clicked, this, [this] { OnRecord(); });
  connect(live_, &QComboBox::currentIndexChanged, this, [this] { OnLiveChanged(); });
  connect(snap_list_, &QComboBox::currentIndexChanged, this, [this] { OnStillChanged(); });
  connect(formats_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
  // Nothing can be chosen before UpdateControls has filled the list from a camera.
  live_->setEnabled(false);
  formats_->addItem(QStringLiteral("RGB24"), kFormatRgb24);
  formats_->addItem(QStringLiteral("RAW"), kFormatRaw);
  {
    const int stored = kbase::SettingsStore::instance().GetProfileInt(kSectionCameraTrigger, u"eCapture", 0);
    format_ = stored < 0 || stored > int(kFormatMax) ? kFormatRgb24 : std::uint32_t(stored);
    const QSignalBlocker block(formats_);
    formats_->setCurrentIndex(std::min(formats_->count() - 1, int(format_)));
    ts().capture_format = int(format_);
  }

  auto* modes = new QHBoxLayout;
  auto* video = add_radio(kIdVideoMode, tr("&Video Mode"));
  auto* trigger = add_radio(kIdTriggerMode, tr("&Trigger Mode"));
  modes->addWidget(video);
  modes->addWidget(trigger);
  modes->addStretch();
  v->addLayout(modes);
  // Qt does not emit clicked for setChecked, which is why the pane listens to it here rather than
  // to toggled.
  connect(video, &QRadioButton::clicked, this, [this] { OnVideoMode(); });
  video_ = new CCameraExposureNtvDlg(record, this);
  v->addWidget(video_);
  connect(trigger, &QRadioButton::clicked, this, [this] { OnTriggerModeChosen(); });

  auto* grid = new QGridLayout;
  auto* srcLabel = new QLabel(tr("Trigger &Source:"), this);
  source_ = new QComboBox(this);
  source_->setProperty("ctrlId", kIdTriggerSource);
  srcLabel->setBuddy(source_);
  grid->addWidget(srcLabel, 0, 0);
  grid->addWidget(source_, 0, 1);
  // activated comes from a user's choice and not from setCurrentIndex, so FillSources can restore
  // the stored entry without switching the camera's source.
  connect(source_, &QComboBox::activated, this, [this](int i) { OnSourceChanged(i); });

  auto* timeLabel = new QLabel(tr("&Exposure Time:"), this);
  auto* timeRow = new QHBoxLayout;
  const int ids[4] = {kIdTrigMinutes, kIdTrigSeconds, kIdTrigMillis, kIdTrigMicros};
  // Six characters leave room for fractions such as "12.345". Microseconds are whole and need
  // three, since 1000 of them already make a millisecond.
  const int limits[4] = {6, 6, 6, 3};
  const QString units[4] = {tr("m"), tr("s"), tr("ms"), text(u"ids_us")};
  for (int i = 0; i < 4; ++i) {
    time_[i] = new QLineEdit(this);
    time_[i]->setProperty("ctrlId", ids[i]);
    time_[i]->setMaxLength(limits[i]);
    time_[i]->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    timeRow->addWidget(time_[i]);
    timeRow->addWidget(new QLabel(units[i], this));
    // Only external mode applies an edited time at once, because no run button need follow there.
    // In software mode the fields are read when a run starts.
    connect(time_[i], &QLineEdit::editingFinished, this, [this] {
      if (ts().mode == kTriggerExternal) OnTriggerTimeEdited();
    });
  }
  timeLabel->setBuddy(time_[0]);
  // The four fields take a line of their own under their label, so the group fits the pane's width;
  // they keep to the middle as the pane widens.
  timeRow->insertStretch(0);
  timeRow->addStretch();
  grid->addWidget(timeLabel, 1, 0, 1, 2);
  grid->addLayout(timeRow, 2, 0, 1, 2);

  auto* gainLabel = new QLabel(tr("&Gain:"), this);
  auto* gainRow = new QHBoxLayout;
  auto* gain = add_slider(kIdGainSlider);
  gainLabel->setBuddy(gain);
  gainRow->addWidget(gain, 1);
  gainRow->addWidget(add_value_text(kIdGainText));
  grid->addWidget(gainLabel, 3, 0);
  grid->addLayout(gainRow, 3, 1);
  // valueChanged also fires when code sets the slider, so UpdateControls and ReadValues block its
  // signals while they show the camera's gain.
  connect(gain, &QSlider::valueChanged, this, [this](int value) { OnGainMoved(value); });
  v->addLayout(grid);

  auto* runs = new QHBoxLayout;
  auto* single = add_button(kIdSingle, tr("S&ingle"));
  auto* loop = add_button(kIdLoop, tr("&Loop"));
  runs->addWidget(single);
  runs->addWidget(loop);
  v->addLayout(runs);
  connect(single, &QPushButton::clicked, this, [this] { OnSingle(); });
  connect(loop, &QPushButton::clicked, this, [this] { OnLoop(); });

  auto* bottom = new QHBoxLayout;
  auto* seq = add_button(kIdSequence, tr("Se&quence"));
  seq_edit_ = new QLineEdit(this);
  seq_edit_->setProperty("ctrlId", kIdSeqNum);
  seq_edit_->setMaxLength(5);
  seq_edit_->setToolTip(tr("Frames of a sequence run"));
  auto* options = add_button(kIdTriggerOptions, tr("&Options..."));
  bottom->addWidget(seq, 1);
  bottom->addWidget(seq_edit_, 1);
  bottom->addWidget(options, 1);
  v->addLayout(bottom);
  connect(seq, &QPushButton::clicked, this, [this] { OnSequence(true); });
  // As with the time fields, external mode takes the new count as soon as editing ends; otherwise
  // OnSequence reads it at the start of a run.
  connect(seq_edit_, &QLineEdit::editingFinished, this, [this] {
    if (ts().mode == kTriggerExternal) OnSeqNumEdited();
  });
  connect(options, &QPushButton::clicked, this, [this] { OnOptions(); });

  // The original captions are kept because a running button shows the stop text, and SetCaption
  // needs them to put the button back.
  for (int i = 0; i < 3; ++i) captions_[i] = static_cast<QPushButton*>(item(kRunIds[i]))->text();
  auto& store = kbase::SettingsStore::instance();
  // A stored count outside 1 to kSeqNumMax is pulled to the nearer limit before it is narrowed to
  // 16 bits.
  seq_num_ =
      static_cast<std::uint16_t>(std::clamp(store.GetProfileInt(kSectionCameraTrigger, u"SeqNum", 1), 1, kSeqNumMax));
  seq_edit_->setText(QString::number(seq_num_));

  watchdog_ = new QTimer(this);
  watchdog_->setInterval(kTriggerWatchdogMs);
  connect(watchdog_, &QTimer::timeout, this, [this] { CheckTimeout(); });
  // The shared state calls back into this dialog through a captured this, so the destructor has to
  // clear the function.
  ts().on_event = [this](bool f) { OnTriggerEvent(f); };
  current = this;
}

// Trigger events can no longer reach the dialog once on_event is empty. current is cleared only if
// it still points here, so that a newer dialog's entry survives.
CCameraTriggerDlg::~CCameraTriggerDlg() {
  kapp::TriggerShared& t = ts();
  t.on_event = nullptr;
  if (current == this) current = nullptr;
}

bool CCameraTriggerDlg::external_capable() const { return has(kCapTriggerExternal); }

// Software triggers are permitted in software mode, and in external mode when the two are mixed.
// The run buttons' handlers and the watchdog all depend on this test.
bool CCameraTriggerDlg::software_allowed() const { return ts().mode == kTriggerSoftware || ts().mix; }

// kind picks the video or the trigger exposure time. A camera without the internal interface is
// silently skipped. A successful QueryInterface hands over a reference, which must be released.
void CCameraTriggerDlg::PutModeTime(std::uint32_t kind, std::uint32_t us) {
  IQuilmar* c = native();
  void* p = nullptr;
  if (!c || c->QueryInterface(&kIidInternal, &p) < 0 || !p) return;
  auto* in = static_cast<IQuilmarInternal*>(p);
  in->put_ModeTime(kind, us);
  in->Release();
}

std::uint32_t CCameraTriggerDlg::GetModeTime(std::uint32_t kind, std::uint32_t def) {
  IQuilmar* c = native();
  void* p = nullptr;
  std::uint32_t us = def;
  if (!c || c->QueryInterface(&kIidInternal, &p) < 0 || !p) return def;
  auto* in = static_cast<IQuilmarInternal*>(p);
  // The default is assigned again on failure, so the result does not depend on what a failed call
  // left in us.
  if (in->get_ModeTime(kind, &us) < 0) us = def;
  in->Release();
  return us;
}

void CCameraTriggerDlg::Trigger(std::uint16_t count) {
  if (IQuilmar* c = native()) c->Trigger(count);
}

// Passes the mode and run state from the shared state, so both must be set before the call.
void CCameraTriggerDlg::SendEngineTrigger() {
  if (cam().capture) corvane_put_trigger(reinterpret_cast<HCorvane>(cam().capture), ts().mode, ts().run_state);
}

void CCameraTriggerDlg::StateChanged() { busy_changed(); }

// ---- times ---------------------------------------------------------------------------------------

std::uint32_t CCameraTriggerDlg::ParseTriggerTime(bool quiet) {
  // Gives the time in microseconds, or 0 for "do not go on", which callers test before they send
  // anything. quiet suppresses the messages and the change of focus.
  const TriggerTimeText t{time_[0]->text(), time_[1]->text(), time_[2]->text(), time_[3]->text()};
  const TimeParseResult r = ParseTriggerTimeText(t, expo_min_, expo_max_);
  if (r.status == TimeParse::Ok) return static_cast<std::uint32_t>(r.time);
  if (quiet) return 0;
  if (r.status == TimeParse::NotNumber) {
    time_[r.field]->setFocus();
    ui::MessageBox(text(u"ids_exptimeinvalid"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return 0;
  }
  // An out-of-range sum with a blank field among these three gets no question. Minutes are left
  // out of the test, since that field is blank on cameras whose longest time is below a minute.
  if (t.seconds.trimmed().isEmpty() || t.millis.trimmed().isEmpty() || t.micros.trimmed().isEmpty()) return 0;
  const QString filled = fill_placeholders(text(u"ids_exptimeoutofrange"),
                                           {QString::fromStdU16String(FormatExposureTimeShort(expo_min_)),
                                            QString::fromStdU16String(FormatExposureTimeShort(expo_max_))});
  const int answer = ui::MessageBox(filled, ui::MB_OKCANCEL | ui::MB_ICONINFORMATION | kDefaultSecond, this);
  // OK puts the nearer limit into the fields but the result is still 0: the action that asked for
  // the time stops, and the user has to start it again with the new value.
  if (answer == ui::IDOK_ANSWER) ShowTriggerTime(r.time < expo_min_ ? expo_min_ : expo_max_);
  return 0;
}

void CCameraTriggerDlg::ShowTriggerTime(std::uint32_t time) {
  const TriggerTimeText t = TriggerTimeTexts(time, expo_max_);
  time_[0]->setText(t.minutes);
  time_[1]->setText(t.seconds);
  time_[2]->setText(t.millis);
  time_[3]->setText(t.micros);
}

void CCameraTriggerDlg::OnTriggerTimeEdited() {
  const std::uint32_t t = ParseTriggerTime(false);
  // A refused text leaves both the camera and trigger_time_ at the last good time; the watchdog
  // derives its limit from trigger_time_.
  if (!t) return;
  PutModeTime(kModeTimeTrigger, t);
  trigger_time_ = t;
}

// ---- enabling ------------------------------------------------------------------------------------

void CCameraTriggerDlg::SetCaption(int id, bool running) {
  // An id outside kRunIds matches nothing, so StartRun can pass the record button here without
  // changing its caption.
  for (int i = 0; i < 3; ++i)
    if (kRunIds[i] == id) static_cast<QPushButton*>(item(id))->setText(running ? text(u"ids_stop") : captions_[i]);
}

void CCameraTriggerDlg::RestoreCaptions() {
  for (int id : kRunIds) SetCaption(id, false);
}

// The first matching case decides. A recording in progress comes first, so its button stays
// available for stopping; other busy states turn it off; pure external mode cannot record from the
// pane. On a camera without trigger support the return leaves the button as it was.
void CCameraTriggerDlg::UpdateRecordButton() {
  const std::uint32_t state = std::uint32_t(cam().state);
  const std::uint32_t run = static_cast<std::uint32_t>(ts().run_state);
  bool on = false;
  if (state & kStateRecording) on = true;
  else if (state & (kStateStill | kStateAutoCapture | kStateBroadcasting)) on = false;
  else if (ts().mode == kTriggerVideo) on = true;
  else if (ts().mode == kTriggerExternal && !ts().mix && external_capable()) on = false;
  else if (!has(kCapTriggerSoftware | kCapTriggerExternal)) return;
  else on = run == kRunIdle || run == kRunRecord;
  enable(kIdTrigRecord, on && native() && cam().capture);
}

void CCameraTriggerDlg::EnableLiveList(bool allowed) { live_->setEnabled(allowed && live_->count() > 0); }

// In software mode an idle pane offers all three runs, and during a run only its own button stays
// enabled, to stop it. Pure external mode has no use for Single and Loop, which need mixing.
void CCameraTriggerDlg::UpdateRunButtons() {
  UpdateRecordButton();
  const int mode = ts().mode;
  const std::uint32_t run = static_cast<std::uint32_t>(ts().run_state);
  if (!native()) return;
  if (mode == kTriggerVideo) {
    for (int id : kRunIds) enable(id, false);
    return;
  }
  if (!has(kCapTriggerSoftware | kCapTriggerExternal)) return;
  if (mode == kTriggerExternal && external_capable()) {
    enable(kIdSingle, ts().mix);
    enable(kIdLoop, ts().mix);
    // Sequence is off only where the camera takes one frame per trigger and mixing is off.
    enable(kIdSequence, !(has(kCapTriggerSingle) && !ts().mix));
    return;
  }
  enable(kIdSingle, run == kRunIdle || run == kRunSingle);
  enable(kIdLoop, run == kRunIdle || run == kRunLoop);
  enable(kIdSequence, run == kRunIdle || run == kRunSequence);
}

// Sets the controls for trigger mode from the shared mode and run state, so callers change those
// first. Software mode locks the fields during a run, while external mode keeps them open because
// a change there is applied at once.
void CCameraTriggerDlg::EnableForTriggerBlock() {
  const bool idle = ts().run_state == kRunIdle;
  const bool minutes = expo_max_ >= kUsPerMinute;
  if (!minutes) time_[0]->clear();
  // Minutes stay outside block(), since this field also depends on the camera's longest time
  // reaching a minute.
  time_[0]->setEnabled(minutes && idle);
  auto block = [&](bool on) {
    for (int i = 1; i < 4; ++i) time_[i]->setEnabled(on);
    seq_edit_->setEnabled(on);
    enable(kIdTriggerOptions, on);
    enable(kIdGainSlider, on);
  };
  if (external_capable()) {
    source_->setEnabled(true);
    if (ts().mode == kTriggerExternal) {
      block(true);
      time_[0]->setEnabled(minutes);
      UpdateRunButtons();
      if (has(kCapTriggerSingle)) {
        // These cameras take one frame per trigger, so in external mode the count is fixed at 1.
        seq_edit_->setEnabled(false);
        seq_edit_->setText(QStringLiteral("1"));
      }
    } else {
      block(idle);
      UpdateRunButtons();
    }
    EnableLiveList(ts().mode == kTriggerExternal || idle);
  } else if (has(kCapTriggerSoftware)) {
    block(idle);
    UpdateRunButtons();
    EnableLiveList(idle);
    // Without an external input the first source, software, is the only one possible.
    source_->setCurrentIndex(0);
    source_->setEnabled(false);
  }
  StateChanged();
}

void CCameraTriggerDlg::EnableForMode() {
  const bool trigger = ts().mode != kTriggerVideo;
  video_->setEnabled(!trigger && native());
  enable(kIdTrigSnap, native() && cam().capture);
  if (trigger) {
    // Off first, because UpdateRecordButton, called further down, may return without setting the
    // button.
    enable(kIdTrigRecord, false);
    EnableForTriggerBlock();
    return;
  }
  for (QLineEdit* e : time_) e->setEnabled(false);
  UpdateRunButtons();
  seq_edit_->setEnabled(false);
  enable(kIdTriggerOptions, false);
  source_->setEnabled(false);
  // Gain stays adjustable in video mode, where OnGainMoved sends each value straight to the
  // camera.
  enable(kIdGainSlider, native() != nullptr);
  RestoreCaptions();
  EnableLiveList(true);
}

// ---- life cycle ----------------------------------------------------------------------------------

void CCameraTriggerDlg::FillSources() {
  // Cameras with IO lines and cameras with a plain trigger input have different lists, so each
  // kind keeps its choice under its own settings name; an index from one would mean something else
  // in the other.
  updating_ = true;
  source_->clear();
  auto& store = kbase::SettingsStore::instance();
  if (io_lines()) {
    // The order is significant: OnSourceChanged compares the index with kIoSourceSoftware and
    // sends it to the camera as the trigger source.
    for (const char16_t* k :
         {u"ids_ioctrlii", u"ids_ioctrlg0", u"ids_ioctrlg1", u"ids_ioctrlco", u"ids_ioctrlpw", u"ids_sw"})
      source_->addItem(text(k));
    source_->setCurrentIndex(
        std::clamp(store.GetProfileInt(kSectionCameraTrigger, u"IoSource", 0), 0, kIoSourceCount - 1));
  } else {
    source_->addItem(text(u"ids_sw"));
    source_->addItem(text(u"ids_extrigger"));
    source_->setCurrentIndex(std::clamp(store.GetProfileInt(kSectionCameraTrigger, u"Source", 0), 0, 1));
  }
  updating_ = false;
}

void CCameraTriggerDlg::InitDialogLayout() {
  // The video group is given its owner before its own layout runs.
  video_->set_owner(owner());
  video_->InitDialogLayout();
  CCameraBaseDlg::InitDialogLayout();
}

void CCameraTriggerDlg::DetachCamera() {
  video_->DetachCamera();
  watchdog_->stop();
  if (IQuilmar* c = native()) c->put_ExpoCallback(nullptr, nullptr);
}

// Gain is shown relative to the smallest one: 300 with a minimum of 100 reads "300%", or "3.00" in
// the astronomy edition. A minimum of 0 would mean dividing by zero, so the plain number is shown
// then.
void CCameraTriggerDlg::SetGainText(int gain) {
  QString t;
  if (kapp::IsAstronomyEdition)
    t = gain_min_ ? QString::asprintf("%.2f", static_cast<double>(gain) / gain_min_) : QString::number(gain);
  else
    t = gain_min_ ? QString::asprintf("%u%%", static_cast<unsigned>(gain) * 100u / gain_min_)
                  : QString::number(gain) + u'%';
  static_cast<QLabel*>(item(kIdGainText))->setText(t);
}

// Brings the pane to the current camera, or to an empty state when there is none. Either way it
// starts again in video mode with no run, so nothing carries over from an earlier camera.
void CCameraTriggerDlg::UpdateControls() {
  if (video_->ready()) video_->UpdateControls();
  IQuilmar* c = native();
  kapp::TriggerShared& t = ts();
  t.mode = kTriggerVideo;
  t.run_state = kRunIdle;
  t.mix = false;
  timeouts_ = 0;
  record_pending_ = false;
  ShowRecordIcon((cam().state & kStateRecording) != 0);
  const bool still = still_instance();
  live_label_->setText(still ? tr("Live:") : tr("Resolution:"));
  still_label_->setVisible(still);
  snap_list_->setVisible(still);
  if (!c) {
    for (int id : {kIdVideoMode, kIdTriggerMode, kIdSingle, kIdLoop, kIdSequence, kIdTriggerOptions, kIdGainSlider,
                   kIdTrigSnap, kIdTrigRecord})
      enable(id, false);
    // Clearing a list changes its current index, and updating_ keeps the handlers from treating
    // that as a choice.
    updating_ = true;
    live_->clear();
    snap_list_->clear();
    live_->setEnabled(false);
    snap_list_->setEnabled(false);
    formats_->setEnabled(false);
    updating_ = false;
    for (QLineEdit* e : time_) e->setEnabled(false);
    seq_edit_->setEnabled(false);
    source_->clear();
    source_->setEnabled(false);
    expo_min_ = expo_max_ = expo_def_ = 0;
    gain_min_ = gain_max_ = gain_def_ = 0;
    video_time_ = trigger_time_ = 0;
    RestoreCaptions();
    watchdog_->stop();
    return;
  }
  FillSources();
  source_->setEnabled(external_capable());
  // The ranges come before everything below: the default exposure is the fallback for GetModeTime,
  // and the maximum decides whether ShowTriggerTime fills the minutes.
  c->get_ExpTimeRange(&expo_min_, &expo_max_, &expo_def_);
  c->get_ExpoAGainRange(&gain_min_, &gain_max_, &gain_def_);
  trigger_time_ = GetModeTime(kModeTimeTrigger, expo_def_);
  ShowTriggerTime(trigger_time_);
  check(kIdVideoMode, true);
  check(kIdTriggerMode, false);
  enable(kIdVideoMode, true);
  enable(kIdTriggerMode, true);
  auto* gain = static_cast<QSlider*>(item(kIdGainSlider));
  {
    // setRange can move the slider by itself. The mode is video here, so without the blocker that
    // value would be written to the camera before its real gain is read.
    const QSignalBlocker block(gain);
    gain->setRange(gain_min_, gain_max_);
    // The default gain is shown if the camera's own cannot be read.
    std::uint16_t g = gain_def_;
    c->get_ExpoAGain(&g);
    gain->setValue(g);
    SetGainText(g);
  }
  std::int32_t v = 0;
  // There is no capability flag for this: a camera that answers the option has a sequencer.
  t.sequencer_supported = c->get_Option(kOptionSequencerOnOff, &v) >= 0;
  if (t.sequencer_supported) LoadUartSettings(sequencer_session());
  // Must come before EnableForMode, because EnableLiveList enables the list only when it has
  // entries.
  FillResolutions();
  EnableForMode();
  // The timer runs all the time a camera is attached; CheckTimeout returns at once unless a run is
  // waiting for a frame.
  watchdog_->start();
}

bool CCameraTriggerDlg::still_instance() const { return cam().device_type == kDevTrigger2; }

void CCameraTriggerDlg::FillResolutions() {
  IQuilmar* c = native();
  updating_ = true;
  live_->clear();
  snap_list_->clear();
  const bool still = still_instance();
  const HRESULT n = c ? c->get_ResolutionNumber() : 0;
  // A failed count is negative, so the loop then does not run at all.
  for (HRESULT i = 0; i < n; ++i) {
    std::int32_t w = 0, h = 0;
    if (c->get_Resolution(std::uint32_t(i), &w, &h) < 0) continue;
    // The packed size is kept as the entry's data, where IsStillSizeDifferent compares live and
    // still sizes.
    live_->addItem(resolution_text(w, h), packed_size(w, h));
    if (still) snap_list_->addItem(resolution_text(w, h), packed_size(w, h));
  }
  std::uint32_t index = 0;
  if (c && c->get_eSize(&index) >= 0) live_->setCurrentIndex(int(index));
  if (still) {
    if (IQuilmarStillImage* si = still_interface(c)) {
      if (si->get_StillIndex(&index) >= 0) snap_list_->setCurrentIndex(int(index));
      si->Release();
    }
  }
  live_->setEnabled(live_->count() > 0);
  snap_list_->setEnabled(snap_list_->count() > 0);
  FillCaptureFormats();
  updating_ = false;
}

void CCameraTriggerDlg::FillCaptureFormats() {
  // FillResolutions calls this with updating_ already set, so the earlier value is restored rather
  // than cleared.
  const bool was = updating_;
  updating_ = true;
  formats_->clear();
  const bool usable = native() && cam().capture;
  formats_->setEnabled(usable);
  // The returned format replaces the wanted one, and the shared state and the engine are then
  // given what the list really holds.
  format_ = fill_capture_formats(formats_, native(), format_);
  ts().capture_format = int(format_);
  if (usable) corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), int(format_));
  updating_ = was;
}

void CCameraTriggerDlg::OnLiveChanged() {
  if (updating_ || live_->currentIndex() < 0) return;
  IQuilmar* c = native();
  std::uint32_t current = 0;
  // A choice equal to the camera's current size posts nothing, which spares a needless change of
  // resolution.
  if (!c || c->get_eSize(&current) < 0 || int(current) == live_->currentIndex()) return;
  // The exposure times are saved before the request goes out, so that they are in place when the
  // size changes.
  StoreModeTimes();
  post_video_request(kapp::msg::kResolutionChosen, std::uintptr_t(live_->currentIndex()), 0);
}

// Posts the same message as the live list, with 1 instead of 0 as its last value to mark the still
// size. The interface is released whether or not anything was posted.
void CCameraTriggerDlg::OnStillChanged() {
  if (updating_ || snap_list_->currentIndex() < 0) return;
  IQuilmarStillImage* si = still_interface(native());
  if (!si) return;
  std::uint32_t current = 0;
  if (si->get_StillIndex(&current) >= 0 && int(current) != snap_list_->currentIndex())
    post_video_request(kapp::msg::kResolutionChosen, std::uintptr_t(snap_list_->currentIndex()), 1);
  si->Release();
}

void CCameraTriggerDlg::OnFormatChanged() {
  if (updating_ || formats_->currentIndex() < 0) return;
  const std::uint32_t f = formats_->currentData().toUInt();
  // Entry data above kFormatMax falls back to RGB24, so only known formats reach the engine and
  // the settings.
  format_ = f > kFormatMax ? kFormatRgb24 : f;
  ts().capture_format = int(format_);
  if (native() && cam().capture) corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), int(format_));
  kbase::SettingsStore::instance().WriteProfileInt(kSectionCameraTrigger, u"eCapture", int(format_));
}

// True only for a camera with a separate still size, in video mode, with both lists filled. Any
// missing piece gives false.
bool CCameraTriggerDlg::IsStillSizeDifferent() const {
  if (!still_instance() || ts().mode != kTriggerVideo || ts().run_state == kRunSequence) return false;
  if (snap_list_->currentIndex() < 0 || live_->currentIndex() < 0) return false;
  const std::uint32_t st = snap_list_->currentData().toUInt(), lv = live_->currentData().toUInt();
  // Width and height share one 32-bit value, 16 bits each, so a size with either half at zero is
  // treated as unknown.
  return (st & 0xFFFF) != 0 && (st >> 16) != 0 && st != lv;
}

void CCameraTriggerDlg::ShowRecordIcon(bool recording) {
  if (auto* b = qobject_cast<QPushButton*>(item(kIdTrigRecord))) b->setIcon(recording ? stop_icon_ : record_icon_);
}

void CCameraTriggerDlg::StoreModeTimes() {
  PutModeTime(kModeTimeVideo, video_time_ ? video_time_ : GetModeTime(kModeTimeVideo, expo_def_));
  // Read quietly, since this runs on the way to another action, where a message about the fields
  // would interrupt.
  if (const std::uint32_t t = ParseTriggerTime(true)) {
    PutModeTime(kModeTimeTrigger, t);
    trigger_time_ = t;
  }
}

void CCameraTriggerDlg::OnSnap() { post_video_command(kCmdCaptureImage); }

void CCameraTriggerDlg::OnRecord() {
  if (!native() || !cam().capture) return;
  const auto h = reinterpret_cast<HCorvane>(cam().capture);
  kapp::TriggerShared& t = ts();
  if (t.mode == kTriggerVideo) {
    // One press until the recording state changes; a start that did not happen frees it again.
    if (record_pending_) return;
    record_pending_ = true;
    StoreModeTimes();
    post_video_command(kCmdStartStopRecord);
    // The flag falls after two turns of the event loop, not within this call, which gives the
    // posted command time to be handled first.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { record_pending_ = false; }); });
    return;
  }
  // With a purely external trigger the pane cannot produce the frames a recording needs.
  if (!software_allowed()) return;
  if (t.run_state == kRunRecord) {
    // Triggers stop before the file is closed, and the run state turns idle before the controls
    // are set from it.
    Trigger(kTriggerStop);
    corvane_stop_capture(h);
    t.run_state = kRunIdle;
    timeouts_ = 0;
    EnableForTriggerBlock();
    recording_busy(corvane_fcapturing(h) != 0);
    return;
  }
  // Checked before the engine starts: StartRun refuses a bad time, and by then a file would be
  // open with no triggers to fill it.
  if (!ParseTriggerTime(false)) return;
  if (kapp::IsAstronomyEdition) {
    std::u16string path;
    std::uint32_t time_limit = 0, frame_limit = 0;
    // The name and both limits come from a callback. If none is set, or it refuses, nothing has
    // been started yet.
    if (!make_record_name || !make_record_name(path, time_limit, frame_limit)) return;
    corvane_start_capture_astro(h, path.c_str(), frame_limit, time_limit);
  } else {
    const int quick = kapp::quick_record() ? 1 : 0;
    const int before = kapp::record_rename_prompt() ? 1 : 0;
    // The engine receives the rename choice by pointer and may change it; the setting is written
    // back only if it did.
    int rename = before;
    corvane_start_capture_micro(h, quick, &rename);
    if (rename != before) kapp::set_record_rename_prompt(rename != 0);
  }
  // The engine is asked whether it really records, so a failed start leaves no run behind.
  if (!corvane_fcapturing(h)) return;
  // A camera that takes one frame per trigger gets the first one here and the rest from
  // OnTriggerEvent, one per frame. Others run on from a single continuous trigger.
  StartRun(kRunRecord, kIdTrigRecord, has(kCapTriggerSingle) ? kTriggerOne : kTriggerContinuous);
  recording_busy(true);
}

// A trigger recording that ended on its own (its limit, a full disk, the camera gone) ends the run:
// triggers for a file that no longer records would only fill the live window.
void CCameraTriggerDlg::EndTriggerRecording() {
  if (ts().run_state != kRunRecord || !cam().capture || corvane_fcapturing(reinterpret_cast<HCorvane>(cam().capture)))
    return;
  Trigger(kTriggerStop);
  ts().run_state = kRunIdle;
  timeouts_ = 0;
  EnableForTriggerBlock();
}

void CCameraTriggerDlg::ReadValues(int factoryDefaults) {
  video_->ReadValues(factoryDefaults);
  if (!native()) return;
  if (factoryDefaults) {
    {
      // The camera's own sizes, and RGB24.
      IQuilmar* c = native();
      // Selecting the camera's sizes must not post a resolution request, nor the format store
      // itself a second time through its handler.
      updating_ = true;
      std::uint32_t index = 0;
      if (c->get_eSize(&index) >= 0) live_->setCurrentIndex(int(index));
      if (still_instance())
        if (IQuilmarStillImage* si = still_interface(c)) {
          if (si->get_StillIndex(&index) >= 0) snap_list_->setCurrentIndex(int(index));
          si->Release();
        }
      formats_->setCurrentIndex(0);
      format_ = kFormatRgb24;
      ts().capture_format = 0;
      if (cam().capture) corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), 0);
      kbase::SettingsStore::instance().WriteProfileInt(kSectionCameraTrigger, u"eCapture", 0);
      updating_ = false;
    }
    kapp::TriggerShared& t = ts();
    t.mode = kTriggerVideo;
    t.run_state = kRunIdle;
    t.mix = false;
    check(kIdVideoMode, true);
    check(kIdTriggerMode, false);
    if (cam().capture) corvane_put_trigger(reinterpret_cast<HCorvane>(cam().capture), 0, 0);
    trigger_time_ = GetModeTime(kModeTimeTrigger, expo_def_);
    video_time_ = GetModeTime(kModeTimeVideo, expo_def_);
    EnableForMode();
    ShowTriggerTime(trigger_time_);
  }
  std::uint16_t g = 0;
  if (native()->get_ExpoAGain(&g) >= 0) {
    auto* gain = static_cast<QSlider*>(item(kIdGainSlider));
    // The value has just come from the camera, so the slider must not send it back.
    const QSignalBlocker block(gain);
    gain->setValue(g);
    SetGainText(g);
  }
}

// bits says which flags changed and set in which direction, while cam().state holds the full
// picture. The enabling below uses the latter, because several busy states can overlap.
void CCameraTriggerDlg::OnStateFlags(bool set, std::uint32_t bits) {
  video_->OnStateFlags(set, bits);
  if (!native()) return;
  kapp::TriggerShared& t = ts();
  if (set && (bits & kStateFormatChanged)) {
    if (t.mode != kTriggerVideo) {
      // A new live size: in external mode the next frame ends the wait.
      t.run_state = t.mode == kTriggerExternal ? kRunSingle : kRunIdle;
      // The run state is already updated, so the engine learns the new one before the camera
      // receives its mode again.
      SendEngineTrigger();
      ApplyTriggerAndSequencer(native());
      EnableForMode();
    } else {
      t.run_state = kRunIdle;
    }
  } else if (set && (bits & kStateClosing)) {
    t.mode = kTriggerVideo;
    t.run_state = kRunIdle;
    t.mix = false;
    PutModeTime(kModeTimeVideo, video_time_);
    // The read is quiet, so a half-typed time brings up no message while the camera closes.
    if (const std::uint32_t tt = ParseTriggerTime(true)) PutModeTime(kModeTimeTrigger, tt);
  }
  if (bits & kBusyStates) {
    const std::uint32_t state = std::uint32_t(cam().state);
    if (cam().capture) {
      // If a recording ends while a broadcast goes on, the list stays locked, because the
      // broadcast is still in the state.
      EnableLiveList(!(state & (kStateAutoCapture | kStreaming)));
      formats_->setEnabled(!(state & kStateAutoCapture));
    }
    if (bits & kStateRecording) {
      record_pending_ = false;
      ShowRecordIcon((state & kStateRecording) != 0);
      // Ending the run comes before UpdateRecordButton, which reads the run state.
      if (!(state & kStateRecording)) EndTriggerRecording();
      UpdateRecordButton();
    }
    if (bits & kStateAutoCapture) enable(kIdTrigSnap, cam().capture && !(state & kStateAutoCapture));
    const bool busy = (state & kBusyStates) != 0;
    enable(kIdVideoMode, !busy);
    enable(kIdTriggerMode, !busy);
  }
}

// ---- modes ---------------------------------------------------------------------------------------

void CCameraTriggerDlg::OnVideoMode() {
  kapp::TriggerShared& t = ts();
  check(kIdVideoMode, true);
  check(kIdTriggerMode, false);
  // The radio buttons are set before this test, so they show the right mode even when nothing else
  // has to be done.
  if (t.mode == kTriggerVideo || !native()) return;
  // The shared state changes first because ApplyTriggerAndSequencer and EnableForMode take the
  // mode from it and not from a parameter.
  t.mode = kTriggerVideo;
  t.run_state = kRunIdle;
  t.mix = false;
  StateChanged();
  if (cam().capture) corvane_put_trigger(reinterpret_cast<HCorvane>(cam().capture), 0, 0);
  if (video_time_) PutModeTime(kModeTimeVideo, video_time_);
  ApplyTriggerAndSequencer(native());
  EnableForMode();
}

void CCameraTriggerDlg::OnTriggerModeChosen() {
  kapp::TriggerShared& t = ts();
  check(kIdVideoMode, false);
  check(kIdTriggerMode, true);
  if (t.mode != kTriggerVideo || !native()) return;
  // Read while the camera still runs video, so that OnVideoMode can give this exposure back on
  // return.
  video_time_ = GetModeTime(kModeTimeVideo, expo_def_);
  PutModeTime(kModeTimeVideo, video_time_);
  t.run_state = kRunIdle;
  t.mix = false;
  if (external_capable()) {
    const int entry = source_->currentIndex();
    const bool software = io_lines() ? entry == kIoSourceSoftware : entry == 0;
    if (!software) {
      // OnSourceChanged finishes the switch to an external source. It sets the mode only if the
      // trigger radio button is checked, which is why that was done above.
      OnSourceChanged(entry);
      return;
    }
    t.mode = kTriggerSoftware;
  } else {
    t.mode = kTriggerSoftware;
  }
  if (const std::uint32_t tt = ParseTriggerTime(false)) {
    PutModeTime(kModeTimeTrigger, tt);
    trigger_time_ = tt;
  }
  StateChanged();
  SendEngineTrigger();
  ApplyTriggerAndSequencer(native());
  EnableForMode();
}

// Stores the choice, derives the mode from it and applies both. Negative entries and changes made
// while the list is being filled are ignored.
void CCameraTriggerDlg::OnSourceChanged(int entry) {
  if (updating_ || !native() || entry < 0) return;
  kapp::TriggerShared& t = ts();
  auto& store = kbase::SettingsStore::instance();
  if (io_lines()) {
    store.WriteProfileInt(kSectionCameraTrigger, u"IoSource", entry);
    t.mode = entry == kIoSourceSoftware ? kTriggerSoftware : kTriggerExternal;
  } else {
    store.WriteProfileInt(kSectionCameraTrigger, u"Source", entry);
    if (external_capable()) t.mode = entry == 0 ? kTriggerSoftware : kTriggerExternal;
  }
  if (!checked(kIdTriggerMode)) {
    // Only a choice for the next trigger mode while the camera runs video.
    t.mode = kTriggerVideo;
    return;
  }
  t.run_state = kRunIdle;
  if (t.mode == kTriggerExternal) {
    // Mixing needs the sequencer; without a stored setting the present value is kept.
    t.mix = t.sequencer_supported && store.GetProfileInt(kSectionSettings, u"TriggerMix", t.mix ? 1 : 0) != 0;
    RestoreCaptions();
    if (has(kCapTriggerSingle)) {
      seq_num_ = 1;
      seq_edit_->setText(QStringLiteral("1"));
    }
  } else {
    t.mix = false;
  }
  SendEngineTrigger();
  ApplyTriggerAndSequencer(native());
  if (io_lines()) {
    std::int32_t out = 0;
    // The entry's position in the list is the value the camera is given.
    native()->IoControl(0, io::kTriggerSource, entry, &out);
  }
  // OnSequence(false) sends the count, gain and time and resets the counters, but triggers
  // nothing: the frames are to come from outside.
  if (t.mode == kTriggerExternal) OnSequence(false);
  else EnableForTriggerBlock();
}

// ---- runs ----------------------------------------------------------------------------------------

void CCameraTriggerDlg::StopRun(int id) {
  Trigger(kTriggerStop);
  SetCaption(id, false);
  // Set before EnableForTriggerBlock, which would otherwise leave the fields locked as during a
  // run.
  ts().run_state = kRunIdle;
  timeouts_ = 0;
  EnableForTriggerBlock();
}

// Common start of the single, loop and recording runs. The time is read first, so a refused time
// returns before any state, caption or camera setting has changed. The trigger goes last, when all
// its settings are in place.
void CCameraTriggerDlg::StartRun(std::uint32_t state, int id, std::uint16_t count) {
  const std::uint32_t time = ParseTriggerTime(false);
  if (!time) return;
  kapp::TriggerShared& t = ts();
  t.run_state = static_cast<int>(state);
  timeouts_ = 0;
  SetCaption(id, true);
  EnableForTriggerBlock();
  // Slider moves are only displayed in trigger mode, so the gain reaches the camera here.
  native()->put_ExpoAGain(static_cast<std::uint16_t>(static_cast<QSlider*>(item(kIdGainSlider))->value()));
  SendEngineTrigger();
  PutModeTime(kModeTimeTrigger, time);
  trigger_time_ = time;
  // Taken before the trigger, so the watchdog measures from this run and not from an earlier one.
  t.last_trigger_tick = now_ms();
  Trigger(count);
}

void CCameraTriggerDlg::OnSingle() {
  if (!native() || !software_allowed()) return;
  // The same button starts and stops: a second press during the run ends it.
  if (ts().run_state == kRunSingle) StopRun(kIdSingle);
  else StartRun(kRunSingle, kIdSingle, kTriggerOne);
}

void CCameraTriggerDlg::OnLoop() {
  if (!native() || !software_allowed()) return;
  if (ts().run_state == kRunLoop) StopRun(kIdLoop);
  else StartRun(kRunLoop, kIdLoop, has(kCapTriggerSingle) ? kTriggerOne : kTriggerContinuous);
}

// With start true this begins or stops a software-driven sequence. With start false it only
// prepares the camera, as after a change to an external source.
void CCameraTriggerDlg::OnSequence(bool start) {
  kapp::TriggerShared& t = ts();
  if (t.mode == kTriggerVideo || !native()) return;
  if (start && t.run_state == kRunSequence && software_allowed()) {
    StopRun(kIdSequence);
    return;
  }
  // Software mode needs an idle pane. External mode gets through in any run state, so its settings
  // can be sent again.
  if (!((t.mode == kTriggerSoftware && t.run_state == kRunIdle) || t.mode == kTriggerExternal)) return;
  bool ok = false;
  const QString s = seq_edit_->text().trimmed();
  const qlonglong n = s.toLongLong(&ok, 10);
  if (!ok) {
    seq_edit_->setFocus();
    ui::MessageBox(text(u"ids_integerinvalid"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  // External triggering through the IO lines has a limit of its own, and the message quotes
  // whichever limit applies.
  const int limit = t.mode == kTriggerExternal && io_lines() ? kSeqNumExternalIoMax : kSeqNumMax;
  if (n < 1 || n > limit) {
    seq_edit_->setFocus();
    say_range(this, 1, limit);
    return;
  }
  // These cameras take one frame per external trigger, so a longer sequence is refused.
  if (n > 1 && t.mode == kTriggerExternal && has(kCapTriggerSingle)) return;
  seq_num_ = static_cast<std::uint16_t>(n);
  if (t.mode == kTriggerExternal && io_lines()) {
    std::int32_t out = 0;
    native()->IoControl(0, io::kFrameCount, seq_num_, &out);
  }
  kbase::SettingsStore::instance().WriteProfileInt(kSectionCameraTrigger, u"SeqNum", seq_num_);
  t.restart_numbering = true;
  // Pure external mode never starts a run here, even when the button was pressed; the camera is
  // left waiting for its signal.
  const bool run = start && software_allowed();
  if (run) {
    t.run_state = kRunSequence;
    SetCaption(kIdSequence, true);
    t.wanted = seq_num_;
    t.counted = 0;
  }
  EnableForTriggerBlock();
  native()->put_ExpoAGain(static_cast<std::uint16_t>(static_cast<QSlider*>(item(kIdGainSlider))->value()));
  if (const std::uint32_t time = ParseTriggerTime(false)) {
    PutModeTime(kModeTimeTrigger, time);
    trigger_time_ = time;
  }
  SendEngineTrigger();
  // OnTriggerEvent counts up from here to seq_num_, so the counter must be zero before the first
  // trigger goes out.
  frame_counter_ = 0;
  timeouts_ = 0;
  t.last_trigger_tick = now_ms();
  if (run) Trigger(kTriggerOne);
}

void CCameraTriggerDlg::OnSeqNumEdited() {
  const QString s = seq_edit_->text().trimmed();
  // An emptied field is left alone, without a message, and the last valid count stays in force.
  if (s.isEmpty() || !native()) return;
  bool ok = false;
  const qlonglong n = s.toLongLong(&ok, 10);
  if (!ok) {
    seq_edit_->setFocus();
    ui::MessageBox(text(u"ids_integerinvalid"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  if (n < 1 || n > kSeqNumExternalIoMax) {
    seq_edit_->setFocus();
    say_range(this, 1, kSeqNumExternalIoMax);
    return;
  }
  seq_num_ = static_cast<std::uint16_t>(n);
  kbase::SettingsStore::instance().WriteProfileInt(kSectionCameraTrigger, u"SeqNum", seq_num_);
  std::int32_t out = 0;
  // The camera gets the new count immediately, without a press of Sequence.
  native()->IoControl(0, io::kFrameCount, seq_num_, &out);
}

void CCameraTriggerDlg::OnOptions() {
  const kapp::TriggerShared& t = ts();
  // Options stay closed in video mode and during a software run, so settings do not change under
  // it; external mode may open them at any time.
  if (t.mode == kTriggerVideo || (t.mode == kTriggerSoftware && t.run_state != kRunIdle)) return;
  if (open_options) open_options(this, cam());
  else OpenIoControlSheet(this, cam());
}

void CCameraTriggerDlg::OnGainMoved(int value) {
  SetGainText(value);
  // In trigger mode the move only updates the text, and the gain goes out at the start of the next
  // run.
  if (ts().mode == kTriggerVideo && native()) native()->put_ExpoAGain(static_cast<std::uint16_t>(value));
}

// ---- frames and the watchdog -----------------------------------------------------------------------

void CCameraTriggerDlg::OnTriggerEvent(bool frameArrived) {
  // Moves the current run on. With frameArrived false the trigger is repeated if the run still
  // waits for a frame; with true the frame is counted and the run either ends or asks for the next
  // one.
  kapp::TriggerShared& t = ts();
  if (!native()) return;
  const std::uint32_t run = static_cast<std::uint32_t>(t.run_state);
  if (!frameArrived) {
    if (!(t.mode == kTriggerSoftware || t.mix) || !has(kCapAnyTrigger)) return;
    // A loop or recording repeats its trigger only on one-frame cameras, since the others are
    // already running continuously. A sequence does so only while frames are missing.
    if (run == kRunSingle) Trigger(kTriggerOne);
    else if ((run == kRunLoop || run == kRunRecord) && has(kCapTriggerSingle)) Trigger(kTriggerOne);
    else if (run == kRunSequence && frame_counter_ < seq_num_) Trigger(kTriggerOne);
    return;
  }
  // A frame clears the count, so the watchdog gives up only after timeouts with no frame between
  // them.
  timeouts_ = 0;
  if (t.mode == kTriggerExternal && run == kRunIdle) {
    // Without a run, external frames are counted up to the sequence length and no further.
    if (seq_num_ != 0 && frame_counter_ < seq_num_) ++frame_counter_;
    return;
  }
  switch (run) {
    case kRunSingle:
      // The state turns idle first, because EnableForTriggerBlock decides from it which buttons
      // and fields to open.
      t.run_state = kRunIdle;
      SetCaption(kIdSingle, false);
      EnableForTriggerBlock();
      break;
    case kRunLoop:
    case kRunRecord:
      if (has(kCapTriggerSingle)) {
        // Each trigger restarts the watchdog's clock, so the limit applies to one frame and not to
        // the whole run.
        t.last_trigger_tick = now_ms();
        Trigger(kTriggerOne);
      }
      break;
    case kRunSequence:
      // With seq_num_ at 3, the first two frames each ask for another and the third ends the run,
      // which makes three triggers counting the one from OnSequence.
      ++frame_counter_;
      if (frame_counter_ >= seq_num_) {
        t.run_state = kRunIdle;
        SetCaption(kIdSequence, false);
        EnableForTriggerBlock();
        if (t.mode == kTriggerExternal) {
          std::int32_t out = 0;
          native()->IoControl(0, io::kFrameCount, seq_num_, &out);
        }
      } else {
        t.last_trigger_tick = now_ms();
        Trigger(kTriggerOne);
      }
      break;
    default: break;
  }
}

void CCameraTriggerDlg::CheckTimeout() {
  kapp::TriggerShared& t = ts();
  IQuilmar* c = native();
  if (!c || !has(kCapAnyTrigger) || !software_allowed()) return;
  const std::uint32_t run = static_cast<std::uint32_t>(t.run_state);
  // Only runs that depend on a reply to their last trigger are watched. Continuous loops and
  // recordings are not, because there is no single trigger to repeat.
  const bool watched = run == kRunSingle || ((run == kRunLoop || run == kRunRecord) && has(kCapTriggerSingle)) ||
                       (run == kRunSequence && frame_counter_ < seq_num_);
  if (!watched) return;
  // These defaults stand for any value the camera does not supply.
  std::int32_t p1 = kTimeoutPercent, p2 = kTimeoutMarginMs, p3 = kTimeoutFloorMs;
  c->get_PipelineParam(&p1, &p2, &p3);
  const std::uint32_t limit = TriggerTimeoutMs(trigger_time_, p1, p2, p3);
  const std::uint32_t now = now_ms();
  // The unsigned difference holds across the wrap of the 32-bit clock: from 4294967000 to 200 it
  // gives 496 ms.
  if (now - t.last_trigger_tick <= limit) return;
  if (++timeouts_ >= kTriggerTimeoutsToGiveUp) {
    // The camera has not answered several triggers: end the run and say so instead of waiting on.
    const int id = run == kRunSingle ? kIdSingle : run == kRunLoop ? kIdLoop : kIdSequence;
    StopRun(id);
    // The run is already stopped when the message opens, so timer ticks during the message find
    // nothing to watch.
    ui::MessageBox(text(u"ids_triggertimeout"), ui::MB_OK | ui::MB_ICONWARNING, this);
    return;
  }
  // The repeated trigger gets the full time limit again; without this the next tick would count as
  // another timeout.
  t.last_trigger_tick = now;
  Trigger(kTriggerOne);
}

}  // namespace kcam
