/*
 * Runs live stacking for a camera from a small control pane. OnEnable creates the stacker and
 * installs StackFrameHook, which feeds it frames; StackStatusCallback takes the results, hands
 * them to the sink and records the status. Callbacks arrive away from the UI thread, so they touch
 * only counters and a status key, which the pane shows by timer or queued call. A non-null
 * stacker_ means that stacking is running, and the teardown order in Stop has to be kept.
 */
#include "camera_panel/live_stack_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "kit/color_button.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

constexpr char16_t kSection[] = u"LiveStack";

struct StatusRow {
  int status;
  const char16_t* key;
};
// Statuses that are not listed here are ignored by StackStatusCallback, which keeps the text
// already shown.
constexpr StatusRow kStatusRows[] = {{kLiveStackNormal, u"ids_livestacknormal"},
                                     {kLiveStackValueFail, u"ids_livestackvalfail"},
                                     {kLiveStackNoStars, u"ids_livestacknostars"},
                                     {kLiveStackNoMatches, u"ids_livestacknomatches"}};

int profile(const char16_t* name, int def) {
  return kbase::SettingsStore::instance().GetProfileInt(kSection, name, def);
}
void write(const char16_t* name, int v) { kbase::SettingsStore::instance().WriteProfileInt(kSection, name, v); }

// Does nothing when there is no main frame.
void busy(bool set) {
  if (kapp::frame()) kapp::frame()->SetCameraBusyFlag(set, kStateLiveStack);
}

}  // namespace

// Adds the commit message of the number edit to the messages the base window handles.
const ui::MessageTable CCameraLiveStackDlg::kMessages = ui::message_table<CCameraLiveStackDlg>(
    &ui::Window::kMessages, {{kapp::msg::kFocusEditCommit, &CCameraLiveStackDlg::OnFrameCountCommit}});

// Only builds and connects the controls; the stored settings are put into them by
// InitDialogLayout.
CCameraLiveStackDlg::CCameraLiveStackDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERALIVESTACK", parent), ui::Window(this) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* enable_box = add_check(kIdStackEnable, tr("&Enable"));
  auto* align = add_check(kIdStackAlign, tr("A&lign Frames"));
  g->addWidget(enable_box, 0, 0);
  g->addWidget(align, 0, 1);
  auto* label = new QLabel(tr("&Number:"), this);
  label->setProperty("ctrlId", kIdStackNumberLabel);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  number_ = new kapp::CFocusEdit(this);
  number_->setProperty("ctrlId", kIdStackNumber);
  number_->setMaxLength(2);
  // The validator starts at 0, while the real minimum is enforced in ApplyFrameCount when the
  // number is used.
  number_->setValidator(new QIntValidator(0, kStackNumberMax, number_));
  label->setBuddy(number_);
  g->addWidget(label, 1, 0);
  g->addWidget(number_, 1, 1);
  auto* mode = new QGroupBox(tr("Mode"), this);
  auto* m = new QHBoxLayout(mode);
  auto* additive = add_radio(kIdStackAdditive, tr("A&dditive"));
  auto* average = add_radio(kIdStackAverage, tr("A&verage"));
  // Qt by default makes radio buttons with the same parent exclude one another, so each pair is
  // given its own group box; otherwise the mode and type choices could clear each other.
  additive->setParent(mode), average->setParent(mode);
  m->addWidget(additive), m->addWidget(average);
  auto* type = new QGroupBox(tr("Type"), this);
  auto* t = new QHBoxLayout(type);
  auto* planet = add_radio(kIdStackPlanet, tr("&Planet"));
  auto* deep = add_radio(kIdStackDeepSky, tr("Deep&Sky"));
  planet->setParent(type), deep->setParent(type);
  t->addWidget(planet), t->addWidget(deep);
  g->addWidget(mode, 2, 0, 1, 2);
  g->addWidget(type, 3, 0, 1, 2);
  const std::pair<QString, int> texts[] = {
      {tr("Input:"), kIdStackInput}, {tr("Output:"), kIdStackOutput}, {tr("Status:"), kIdStackStatus}};
  int row = 4;
  for (const auto& [name, id] : texts) {
    g->addWidget(new QLabel(name, this), row, 0);
    QLabel* v = add_value_text(id);
    v->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    g->addWidget(v, row++, 1);
  }
  setTabOrder(enable_box, align);
  setTabOrder(align, number_);
  setTabOrder(number_, additive);
  setTabOrder(additive, average);
  setTabOrder(average, planet);
  setTabOrder(planet, deep);

  connect(enable_box, &QCheckBox::clicked, this, [this] { OnEnable(); });
  // Alignment is the one option that can change during a run: it is stored and also passed to the
  // running stacker.
  connect(align, &QCheckBox::clicked, this, [this] {
    write(u"Align", checked(kIdStackAlign) ? 1 : 0);
    if (stacker_) trevo_livestack_setalign(stacker_, checked(kIdStackAlign) ? 1 : 0);
  });
  // Each button maps to a setting name and the value stored for it, as InitDialogLayout reads
  // them: 0 is the first button of a pair and 1 the second.
  const std::pair<int, std::pair<const char16_t*, int>> radios[] = {{kIdStackAdditive, {u"Mode", 0}},
                                                                    {kIdStackAverage, {u"Mode", 1}},
                                                                    {kIdStackPlanet, {u"Type", 0}},
                                                                    {kIdStackDeepSky, {u"Type", 1}}};
  for (const auto& [id, setting] : radios) {
    const int self = id;
    // Plain copies: clang-14 cannot capture structured bindings.
    const char16_t* name = setting.first;
    const int value = setting.second;
    connect(static_cast<QRadioButton*>(item(id)), &QRadioButton::clicked, this, [this, self, name, value] {
      if (self == kIdStackAdditive || self == kIdStackAverage) select_radio({kIdStackAdditive, kIdStackAverage}, self);
      else select_radio({kIdStackPlanet, kIdStackDeepSky}, self);
      // Only stored here. The choice reaches a stacker when OnEnable creates one, and
      // EnableControls locks these buttons while one is running.
      write(name, value);
    });
  }
  // The counts are polled at a fixed interval, so a fast camera does not cause a label update for
  // each frame.
  timer_ = new QTimer(this);
  timer_->setInterval(kStackCountsMs);
  connect(timer_, &QTimer::timeout, this, [this] { ShowCounts(); });
}

CCameraLiveStackDlg::~CCameraLiveStackDlg() {
  // The pane has let go of the camera first; a stacker left would outlive its hook.
  if (stacker_) {
    // Stopping comes first because the stacker's callback carries this object as its context.
    trevo_livestack_stop(stacker_);
    trevo_livestack_delete(stacker_);
  }
}

void CCameraLiveStackDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // The settings store may hold a number outside the allowed range, so it is clamped before it is
  // shown.
  const int n = std::clamp(profile(u"Number", kStackNumberDefault), kStackNumberMin, kStackNumberMax);
  number_->setText(QString::number(n));
  select_radio({kIdStackAdditive, kIdStackAverage}, profile(u"Mode", 0) ? kIdStackAverage : kIdStackAdditive);
  select_radio({kIdStackPlanet, kIdStackDeepSky}, profile(u"Type", 0) ? kIdStackDeepSky : kIdStackPlanet);
  check(kIdStackAlign, profile(u"Align", 1) != 0);
  EnableControls();
  timer_->start();
}

// Mode and type are fixed when the stacker is created, so they and the number are locked during a
// run, while alignment stays available as long as there is a suitable camera.
void CCameraLiveStackDlg::EnableControls() {
  const bool camera = cam().object != nullptr && cam().capture != 0 &&
                      (cam().kind == kKindNative || cam().kind == kKindNetwork);
  const bool idle = stacker_ == nullptr;
  for (int id : {kIdStackAdditive, kIdStackAverage, kIdStackPlanet, kIdStackDeepSky, kIdStackNumber})
    enable(id, idle && camera);
  enable(kIdStackAlign, camera);
  if (idle) {
    for (int id : {kIdStackInput, kIdStackOutput, kIdStackStatus}) static_cast<QLabel*>(item(id))->clear();
    // Forgetting the last status makes the next run show its first report even if it is the same
    // as the last one of this run.
    status_key_ = nullptr;
  }
}

// May be called when nothing is running. Each step depends on the one before: no new frames, then
// no more reports, and only then may the sink and the stacker go.
void CCameraLiveStackDlg::Stop() {
  if (!stacker_) return;
  // The hook goes before the stacker: the engine waits for a hook call in progress.
  if (const auto& hook = device_factories().stack_hook) hook(cam().capture, nullptr, nullptr, nullptr);
  // The stacker reports from its own thread: it has finished before the sink goes.
  trevo_livestack_stop(stacker_);
  sink_ = {nullptr, nullptr};
  trevo_livestack_delete(stacker_);
  stacker_ = nullptr;
  busy(false);
}

// Brings the pane in line with the camera record. Stacking needs a camera object, an active
// capture and a native or network camera.
void CCameraLiveStackDlg::UpdateControls() {
  const bool camera = cam().object != nullptr && cam().capture != 0 &&
                      (cam().kind == kKindNative || cam().kind == kKindNetwork);
  if (!camera) {
    // The camera went: its connection and hook went with it.
    if (stacker_) {
      trevo_livestack_stop(stacker_);
      trevo_livestack_delete(stacker_);
      stacker_ = nullptr;
    }
    sink_ = {nullptr, nullptr};
    // The counts start again from zero, so nothing carries over to the next camera.
    in_ = 0, out_ = 0;
    check(kIdStackEnable, false);
  }
  enable(kIdStackEnable, camera);
  EnableControls();
}

// Toggles on stacker_ rather than on the check box, which is afterwards set to what really
// happened; a stacker that could not be created leaves the box clear.
void CCameraLiveStackDlg::OnEnable() {
  in_ = 0, out_ = 0;
  if (stacker_) {
    Stop();
    check(kIdStackEnable, false);
  } else if (cam().object && cam().capture) {
    // The busy flag is raised before the stacker is created and lowered again if that fails.
    busy(true);
    stacker_ = trevo_livestack_new(checked(kIdStackAdditive) ? kLiveStackAdditive : kLiveStackAverage,
                                   checked(kIdStackPlanet) ? kLiveStackPlanet : kLiveStackDeepSky,
                                   &CCameraLiveStackDlg::StackStatusCallback, this);
    if (stacker_) {
      // Alignment and frame count are set before the start, and the hook is installed last, so
      // that frames arrive only once the stacker is running.
      trevo_livestack_setalign(stacker_, checked(kIdStackAlign) ? 1 : 0);
      ApplyFrameCount();
      trevo_livestack_start(stacker_);
      if (const auto& hook = device_factories().stack_hook)
        hook(cam().capture, &CCameraLiveStackDlg::StackFrameHook, this, &sink_);
    } else {
      busy(false);
    }
    check(kIdStackEnable, stacker_ != nullptr);
  }
  EnableControls();
}

// The frame-count edit lost the focus or took Return.
ui::LRESULT CCameraLiveStackDlg::OnFrameCountCommit(ui::Message&) {
  ApplyFrameCount();
  return 0;
}

// Has an effect only while a stacker exists, so a number typed beforehand is checked and stored
// when OnEnable calls this.
void CCameraLiveStackDlg::ApplyFrameCount() {
  if (!stacker_) return;
  bool number = false;
  const int n = number_->text().trimmed().toInt(&number);
  // A number must pass both limits before it is stored or handed on; text that is not a number
  // takes the same path as one out of range.
  if (number && n >= kStackNumberMin && n <= kStackNumberMax) {
    write(u"Number", n);
    trevo_livestack_setnum(stacker_, n);
    return;
  }
  // The focus returns to the edit so that the user can correct the entry after the message.
  number_->setFocus();
  const std::u16string text =
      kbase::format(ui::translated_text(u"ids_intminmax").toStdU16String().c_str(), kStackNumberMin, kStackNumberMax);
  ui::MessageBox(QString::fromStdU16String(text), ui::MB_OK | ui::MB_ICONWARNING, this);
}

// Runs from the timer on the UI thread and reads the atomic counters, so it needs no lock against
// the callbacks.
void CCameraLiveStackDlg::ShowCounts() {
  if (!stacker_) return;
  static_cast<QLabel*>(item(kIdStackInput))->setText(QString::number(in_.load()));
  static_cast<QLabel*>(item(kIdStackOutput))->setText(QString::number(out_.load()));
}

// Shows the latest key, which may be newer than the one that queued this call. A null key means
// EnableControls has cleared the status in the meantime, and the label stays empty.
void CCameraLiveStackDlg::OnStatusChanged() {
  if (const char16_t* key = status_key_.load())
    static_cast<QLabel*>(item(kIdStackStatus))->setText(ui::translated_text(key));
}

// The context is the pane given to the hook in OnEnable. Frames are counted as input before the
// stacker takes them, so the input count includes frames that do not lead to a result.
int CCameraLiveStackDlg::StackFrameHook(void* context, std::intptr_t pixels, std::intptr_t width,
                                        std::intptr_t height) {
  auto* self = static_cast<CCameraLiveStackDlg*>(context);
  if (!self || !self->stacker_) return 0;
  ++self->in_;
  return trevo_livestack_add(self->stacker_, pixels, width, height);
}

// Called by the stacker from its own thread. A normal status without a result is dropped
// altogether; with one, it raises the output count and the image goes to the sink, if one is set.
void CCameraLiveStackDlg::StackStatusCallback(void* context, std::intptr_t width, std::intptr_t height, std::intptr_t,
                                              int status, const void* result) {
  auto* self = static_cast<CCameraLiveStackDlg*>(context);
  if (!self) return;
  if (status == kLiveStackNormal) {
    if (!result) return;
    ++self->out_;
    // The sink stays empty until the hook's installer fills it, so both parts are tested before
    // the call.
    if (self->sink_.fn && self->sink_.ctx) self->sink_.fn(self->sink_.ctx, result, int(width), int(height));
  }
  const char16_t* key = nullptr;
  for (const StatusRow& r : kStatusRows)
    if (r.status == status) key = r.key;
  if (!key) return;
  // Posts only when the status changes: a hundred normal reports in a row queue one update.
  // Comparing pointers is enough because the keys all come from kStatusRows.
  if (self->status_key_.exchange(key) != key) {
    ++self->status_posts_;
    // The label may be touched only on the UI thread. With the pane as context object, Qt discards
    // the queued call if the pane is destroyed first.
    QMetaObject::invokeMethod(
        self, [self] { self->OnStatusChanged(); }, Qt::QueuedConnection);
  }
}

}  // namespace kcam
