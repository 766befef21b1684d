/*
 * Runs a small modeless dialog, one per live view, that sends timed pulses to a camera's guide
 * port. Toggle is the way in: it closes the dialog the view already has, or fetches the port
 * interface, builds the dialog and adds it to the view as an overlay. A direction button leads to
 * Pulse, which checks the typed length, turns the direction buttons off and starts the pulse; a
 * timer then asks the port for its state and turns them on again when it is idle. Calls on the
 * port go through camera_here first, because the window can drop its camera while the dialog is
 * open. Close and the destructor share Finish, which closed_ keeps to one run.
 */
#include "capture/guide_port_dialog.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <map>

#include "camera_sdk/include/quilmar.h"
#include "capture/capture_ids.h"
#include "kit/icons.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kcap {

namespace {

constexpr char16_t kSection[] = u"Settings";
constexpr char16_t kDurationKey[] = u"St4DlgDuration";
constexpr QuilmarGUID kIidSt4 = QUILMAR_IID_IQuilmarST4;
constexpr int kIconSide = 24;

// The last two numbers place the buttons as a cross around the length box: Up at 0, 1, Left at 1,
// 0, Right at 1, 2 and Down at 2, 1.
constexpr ui::ControlSpec kSt4Controls[] = {
    {guide::kUp, ui::ControlKind::button, u"&Up", 0, 1},
    {guide::kStop, ui::ControlKind::button, u"&Stop", 0, 2},
    {guide::kLeft, ui::ControlKind::button, u"&Left", 1, 0},
    {guide::kDuration, ui::ControlKind::spin, u"", 1, 1},
    {guide::kRight, ui::ControlKind::button, u"&Right", 1, 2},
    {guide::kDown, ui::ControlKind::button, u"&Down", 2, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Close", 3, 2},
};
constexpr ui::DialogTemplate kSt4Dialog{guide::kDialog, u"IDD_ST4", u"ST4", kSt4Controls};

struct DirectionButton {
  int id;
  const char* icon;
};
constexpr DirectionButton kButtons[] = {
    {guide::kUp, "guide-up"},     {guide::kDown, "guide-down"}, {guide::kRight, "guide-right"},
    {guide::kLeft, "guide-left"}, {guide::kStop, "guide-stop"},
};
// Stop is left out on purpose of the switching: it has to stay usable while a pulse runs.
constexpr int kDirectionIds[] = {guide::kUp, guide::kDown, guide::kRight, guide::kLeft};

// The pointers do not own the dialogs. The constructor adds the entry and Finish erases it, so Of
// finds a dialog only between the two.
std::map<const kviews::CLiveView*, CSt4Dlg*>& open_dialogs() {
  static std::map<const kviews::CLiveView*, CSt4Dlg*> m;
  return m;
}

// Null for no camera or a negative result. A port that is returned is held by the caller until
// Finish releases it.
IQuilmarST4* port_of(IQuilmar* cam) {
  void* p = nullptr;
  if (!cam || cam->QueryInterface(&kIidSt4, &p) < 0) return nullptr;
  return static_cast<IQuilmarST4*>(p);
}

}  // namespace

// Commands without an entry here are left to the table of the base dialog.
const ui::CommandTable CSt4Dlg::kCommands(&ui::Dialog::kCommands,
                                          {
                                              ui::on_command<CSt4Dlg>(guide::kUp, &CSt4Dlg::OnUp),
                                              ui::on_command<CSt4Dlg>(guide::kDown, &CSt4Dlg::OnDown),
                                              ui::on_command<CSt4Dlg>(guide::kRight, &CSt4Dlg::OnRight),
                                              ui::on_command<CSt4Dlg>(guide::kLeft, &CSt4Dlg::OnLeft),
                                              ui::on_command<CSt4Dlg>(guide::kStop, &CSt4Dlg::OnStop),
                                          });

// alive_ watches the view's viewport and turns null when that widget is destroyed; it is the test
// to make before view_, a plain pointer, is followed. camera_ is kept only to be compared with the
// window's present camera.
CSt4Dlg::CSt4Dlg(kviews::CLiveView* view, IQuilmarST4* port, int duration_ms)
    : ui::Dialog(kSt4Dialog, view ? view->window() : nullptr),
      view_(view),
      alive_(view ? view->viewport() : nullptr),
      camera_(view ? view->frame()->native_camera() : nullptr),
      port_(port),
      duration_(duration_ms) {
  // Close deletes the dialog itself with deleteLater, so Qt must not delete it as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (view) open_dialogs()[view] = this;
}

// Covers a dialog destroyed without Close, for instance together with its parent window. The timer
// still exists here, as Qt deletes child objects later, in the base destructor.
CSt4Dlg::~CSt4Dlg() {
  if (!closed_) Finish();
}

CSt4Dlg* CSt4Dlg::Of(const kviews::CLiveView* view) {
  auto it = open_dialogs().find(view);
  return it == open_dialogs().end() ? nullptr : it->second;
}

// A null view gives false; the command's enable rule relies on that when its target is not a live
// view.
bool CSt4Dlg::Available(const kviews::CLiveView* view) {
  if (!view || view->kind() != 1) return false;
  const kviews::CVideoFrame* f = view->frame();
  const QuilmarModelInfoV2* model = f->model_record();
  return f->source_kind() == kviews::live::kSourceNative && f->native_camera() && model &&
         (model->flag & guide::kCapability) != 0;
}

int CSt4Dlg::StoredDuration() {
  const int v = kbase::SettingsStore::instance().GetProfileInt(kSection, kDurationKey, guide::kDefaultMs);
  return std::clamp(v, guide::kMinMs, guide::kMaxMs);
}

void CSt4Dlg::Toggle(kviews::CLiveView* view) {
  if (!view) return;
  // Close refuses while a message is shown; the command then changes nothing, and no second dialog
  // is made.
  if (CSt4Dlg* open = Of(view)) {
    open->Close();
    return;
  }
  IQuilmarST4* port = port_of(view->frame()->native_camera());
  if (!port) return;
  auto* d = new CSt4Dlg(view, port, StoredDuration());
  d->Create();
  d->show();
  view->AddOverlay(d);
}

bool CSt4Dlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* spin = control_as<QSpinBox>(guide::kDuration);
  // The range goes in before the value: a QSpinBox starts with 0 to 99 and would cut a length of
  // 500 to 99.
  spin->setRange(guide::kMinMs, guide::kMaxMs);
  spin->setSingleStep(guide::kMinMs);
  spin->setSuffix(QStringLiteral(" ms"));
  spin->setValue(duration_);
  for (const DirectionButton& b : kButtons)
    if (auto* button = control_as<QPushButton>(b.id)) {
      button->setIcon(kapp::named_icon(b.icon));
      button->setIconSize(QSize(kIconSide, kIconSide));
    }
  // The port may already be busy when the dialog opens; OnPoll turns the buttons on later.
  if (pulse_running()) EnableDirections(false);
  poll_ = new QTimer(this);
  poll_->setInterval(guide::kPollMs);
  connect(poll_, &QTimer::timeout, this, [this] { OnPoll(); });
  poll_->start();
  return true;
}

// The order matters: alive_ has to be tested before view_ is followed. After Finish port_ is null,
// so the answer stays false.
bool CSt4Dlg::camera_here() const {
  // The port is the camera's: once the window let the camera go it is not called again.
  return port_ && alive_ && view_->frame()->native_camera() == camera_;
}

// A state of 0 counts as running and any other value as idle. With the camera gone the answer is
// false too, so the buttons come on again, but Pulse then sends nothing.
bool CSt4Dlg::pulse_running() const { return camera_here() && port_->PlusGuideState() == 0; }

void CSt4Dlg::EnableDirections(bool on) {
  for (int id : kDirectionIds) EnableControl(id, on);
}

void CSt4Dlg::Pulse(std::uint32_t direction) {
  bool number = false;
  // The typed text is read without its " ms" suffix; an empty box fails the conversion and gets
  // the same message as a number out of range.
  const int ms = control_as<QSpinBox>(guide::kDuration)->cleanText().trimmed().toInt(&number);
  if (!number || ms < guide::kMinMs || ms > guide::kMaxMs) {
    const char16_t* t = tavrin_string(u"ids_intminmax");
    const std::u16string text =
        kbase::format(t ? t : u"Enter an integer between %d and %d.", guide::kMinMs, guide::kMaxMs);
    // While busy_ is set Close returns false, so a tool window or the view's command cannot take
    // the dialog away in the middle of this function.
    busy_ = true;
    FailValidationText(guide::kDuration, QString::fromStdU16String(text), ui::MB_ICONWARNING);
    busy_ = false;
    return;
  }
  // Disabled buttons do not stop a direct call of Pulse, so the port itself is asked again.
  if (!camera_here() || pulse_running()) return;
  EnableDirections(false);
  // Only a length that goes to the port is remembered: open with 200, type 500, close without a
  // pulse, and 200 is stored.
  duration_ = ms;
  port_->PlusGuide(direction, static_cast<std::uint32_t>(ms));
}

void CSt4Dlg::OnUp() { Pulse(guide::kDirUp); }
void CSt4Dlg::OnDown() { Pulse(guide::kDirDown); }
void CSt4Dlg::OnRight() { Pulse(guide::kDirRight); }
void CSt4Dlg::OnLeft() { Pulse(guide::kDirLeft); }

// The buttons are not touched here; the next poll that finds the port idle turns them on.
void CSt4Dlg::OnStop() {
  if (camera_here()) port_->PlusGuide(guide::kDirStop, 0);
}

void CSt4Dlg::OnPoll() {
  if (!pulse_running()) EnableDirections(true);
}

// True means closed, now or earlier; false means refused because a message is open.
bool CSt4Dlg::Close() {
  if (closed_) return true;
  if (busy_) return false;
  Finish();
  EndDialog(int(ui::IDCANCEL));
  hide();
  // Close can be called from one of the dialog's own handlers, so the object must outlive this
  // call; closed_ keeps the destructor from running Finish again.
  deleteLater();
  return true;
}

// The stop has to go out before the port is released and port_ cleared, since OnStop does nothing
// without a port. Setting closed_ first makes a Close called from these steps return at once.
void CSt4Dlg::Finish() {
  closed_ = true;
  if (poll_) poll_->stop();
  // A pulse still running ends with the dialog; the length is kept for the next time.
  OnStop();
  if (camera_here()) port_->Release();
  port_ = nullptr;
  kbase::SettingsStore::instance().WriteProfileInt(kSection, kDurationKey, duration_);
  // view_ serves only as a key here, so this works even when the view is gone.
  open_dialogs().erase(view_);
  if (alive_) view_->RemoveOverlay(this);
}

void install_guide_port_test() {
  kviews::CLiveView::AddCommands({
      {guide::kCommand, guide::kCommand, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         if (auto* v = dynamic_cast<kviews::CLiveView*>(t)) CSt4Dlg::Toggle(v);
       },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         auto* v = dynamic_cast<kviews::CLiveView*>(t);
         const bool open = v && CSt4Dlg::Of(v);
         // An open dialog keeps the command enabled even when the view no longer qualifies, so
         // that it can still be closed.
         s.Enable(open || CSt4Dlg::Available(v));
         s.SetCheck(open);
       }},
  });
}

}  // namespace kcap
