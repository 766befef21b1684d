/*
 * Runs the program's live window: it connects to a camera, stream or video file through the
 * engine, shows the picture, and takes stills, recordings and automatic captures from it. A source
 * request stores the source and posts a start message; the open, synchronous or not, ends in one
 * handler that publishes the connection, reads the camera's sizes and starts the timers. The frame
 * owns the connection and camera handles, while the view draws, zooms and keeps the camera areas,
 * both working on one shared geometry record. The user-interface thread changes the connection
 * under a lock, because the engine's trigger thread reads it. Teardown goes in order: tools,
 * camera pane, camera, connection. An installer at the end hands these functions to the shell as
 * hooks.
 */
#include "views/live/live_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTouchEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "files/save_info.h"
#include "image/geometry.h"
#include "kit/branding.h"
#include "kit/capture_choice.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/live_region_hooks.h"
#include "kit/magnification.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/prefs_host.h"
#include "kit/startup_settings.h"
#include "kit/trigger_state.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/keep_awake.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "views/capture_info.h"
#include "views/gl_view.h"
#include "views/grids.h"
#include "views/live/command_icons.h"
#include "views/live/live_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_status.h"
#include "views/live/overlay_pages.h"
#include "views/live/save_queue.h"
#include "views/rulers.h"
#include "views/vantor_frame.h"
#include "views/view_commands.h"

namespace kviews {

using namespace live;

namespace {
constexpr int kSliderHeight = 20;  // at 96 dpi
// Periods in milliseconds for the timers that OnTimer serves. The keep-awake tick is the slowest
// at ten seconds and the slider's position the quickest at half a second, so a file's slider moves
// about twice a second.
constexpr std::uint32_t kKeepAwakeMs = 10000, kPositionMs = 500, kStatusMs = 1000, kTemperatureMs = 2000;

QString text_of(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

kapp::FrameServices* main_frame() { return kapp::frame(); }

// Switches one bit of the main frame's busy state. Each activity in this file passes its own bit,
// so ending a recording leaves the bit of a running broadcast as it was. Without a main frame the
// call is dropped.
void set_busy(bool set, std::uint32_t bit) {
  if (kapp::FrameServices* mf = main_frame()) mf->SetCameraBusyFlag(set, bit);
}

void set_pane(std::uint32_t id, const QString& text) {
  if (kapp::FrameServices* mf = main_frame()) mf->window()->set_status_pane_text(id, text);
}

// What the engine's trigger thread reads of the current video frame, kept under one lock that the
// user-interface thread holds while it changes them or the frame goes.
std::mutex& trigger_lock() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe, so the engine's thread and the user-interface thread may arrive here in either
  // order.
  static std::mutex m;
  return m;
}

// One flag for the whole program, so that a second live view cannot go full screen. OnFullScreen
// sets and clears it, and the view's destructor clears it if the view dies while full screen.
// CanCapture, SnapStill and ToggleAutoCapture refuse to start while it is set.
bool full_screen_flag = false;

// The camera pane learns of opened and closed cameras and of the cameras' own changes.
void notify_camera_opened(std::uintptr_t handle, void* camera, int kind, std::uint32_t flags, const void* model) {
  // A closed camera is reported through the same hook with a zero handle and null pointers. The
  // frame makes that call before it releases the camera, so that the pane can drop its copy while
  // the object still exists.
  if (kapp::shell_hooks().camera_changed) kapp::shell_hooks().camera_changed(handle, camera, kind, flags, model);
  if (kapp::IsAstronomyEdition && kapp::shell_hooks().histogram_camera)
    kapp::shell_hooks().histogram_camera(handle, camera, kind);
}
void notify_camera_event(int code, int value) {
  CVideoFrame* f = current_video_frame();
  if (!f) return;
  // Two codes change something the view draws and so need a repaint, each for one kind of source.
  // The code is then passed on to the camera pane in either case.
  if ((code == 28 && f->source_kind() == kSourceNetwork) || (code == 131 && f->source_kind() == kSourceNative))
    f->view()->viewport()->update();
  if (kapp::shell_hooks().camera_option_changed) kapp::shell_hooks().camera_option_changed(code, value);
}

// The trigger state is the program's one set (the camera pane's trigger group changes it): video
// mode until it says otherwise.
using TriggerState = kapp::TriggerShared;
TriggerState& trigger_state() { return kapp::trigger_shared(); }
void tell_trigger_group(bool frameArrived) {
  const TriggerState& t = trigger_state();
  // Mode 0 is plain video, where frames are no answer to a trigger, so the group is left alone.
  if (t.mode != 0 && t.on_event) t.on_event(frameArrived);
}
// The capture format of the current camera: the camera pane's capture group answers for the cameras
// it serves (negative: a trigger camera, whose trigger dialog keeps it here).
int capture_format_now() {
  const auto& choice = kapp::capture_choice().capture_format;
  // A missing hook gives -1, the same answer as a pane that does not serve this camera; both fall
  // back to the format kept in the trigger state. A hook that returns 0 is a real choice and is
  // used.
  const int f = choice ? choice() : -1;
  return f >= 0 ? f : trigger_state().capture_format;
}
bool still_size_differs() {
  const auto& differs = kapp::capture_choice().still_size_differs;
  // Without the hook the answer is false, which makes TakesStills() refuse a native camera, so
  // Capture() then takes the live frame.
  return differs && differs();
}
// A still the camera never delivers does not keep Capture disabled for ever.
constexpr int kStillTimeoutMs = 15000;
// The action number travels with the request through the engine and comes back as lParam of
// kCaptureTrigger. OnCaptureTrigger uses it to open the still in a new window; other numbers go to
// the still_action hook.
constexpr int kStillActionNewWindow = 0;

// Tells whether a trigger sequence is running now. OnTriggerFrame uses it to decide on saving,
// OnFrameArrived to count frames, and the frame-rate pane to choose its text, so a change here
// reaches all three.
bool trigger_sequence() {
  const TriggerState& t = trigger_state();
  return t.run_state == 4 && (t.mode == 1 || t.mix);
}
}  // namespace

// Looks the frame up from the handle kept by the main frame, so nobody has to hold a pointer to a
// window that may close. The result is null without a main frame, without a recorded handle, or
// when the handle belongs to another class; callers test it. OnTriggerFrame calls it with
// trigger_lock() held.
CVideoFrame* current_video_frame() {
  kapp::FrameServices* mf = main_frame();
  if (!mf || mf->video_frame() == ui::Hwnd::null) return nullptr;
  return dynamic_cast<CVideoFrame*>(ui::from_handle(mf->video_frame()));
}

// ---- frame ---------------------------------------------------------------------------------------

const ui::CommandTable CVideoFrame::kCommands(
    &ui::CommandTarget::kCommands,
    {
        ui::on_command(livecmd::kStartPause, &CVideoFrame::OnStartPause),
        ui::on_update(livecmd::kStartPause, &CVideoFrame::OnUpdateStartPause),
        ui::on_command(command::kPlayPause, &CVideoFrame::OnStartPause),
        ui::on_update(command::kPlayPause, &CVideoFrame::OnUpdatePlayback),
        ui::on_command_range(command::kPlaySlower, command::kPlayNormal, &CVideoFrame::OnPlaybackSpeed),
        ui::on_update_range(command::kPlaySlower, command::kPlayStep, &CVideoFrame::OnUpdatePlayback),
        ui::on_command(command::kPlayStep, &CVideoFrame::OnStep),
        ui::on_update(pane::kPosition, &CVideoFrame::OnUpdatePositionPane),
        ui::on_update(pane::kExposure, &CVideoFrame::OnUpdateExposurePane),
        ui::on_command_range(command::kWatermarkRotateTo, command::kWatermarkMoveZero, &CVideoFrame::OnWatermark),
        ui::on_update_range(command::kWatermarkRotateTo, command::kWatermarkMoveZero, &CVideoFrame::OnUpdateWatermark),
        ui::on_command_range(command::kEngineDialog0, command::kEngineDialog1, &CVideoFrame::OnEngineDialog),
        ui::on_update_range(command::kEngineDialog0, command::kEngineDialog1, &CVideoFrame::OnUpdateEngineDialog),
    });

// Some of these messages come from other parts of the program and some from the engine:
// OnConnectionStart hands kCaptureTrigger and kConnectionOpened to the engine as the numbers to
// post back. Handlers that receive a request or a string take ownership of the message's payload.
const ui::MessageTable CVideoFrame::kMessages = ui::message_table<CVideoFrame>(
    &ui::Window::kMessages, {
                                {kapp::msg::kSwitchVideoDevice, &CVideoFrame::OnSwitchCamera},
                                {kapp::msg::kOpenVideoSource, &CVideoFrame::OnOpenVideoFile},
                                {kapp::msg::kOpenBroadcast, &CVideoFrame::OnOpenBroadcast},
                                {message::kConnectionStart, &CVideoFrame::OnConnectionStart},
                                {message::kConnectionOpened, &CVideoFrame::OnConnectionOpened},
                                {kapp::msg::kDarkFieldProgress, &CVideoFrame::OnDarkFieldProgress},
                                {kapp::msg::kVideoFormatChanged, &CVideoFrame::OnFormatRepaint},
                                {kapp::msg::kUnitsChanged, &CVideoFrame::OnUnitsChanged},
                                {kapp::msg::kChildFrameCreated, &CVideoFrame::OnChildCreated},
                                {kapp::msg::kSettingsApplied, &CVideoFrame::OnRepaintMessage},
                                {kapp::msg::kUnitEvent, &CVideoFrame::OnRepaintMessage},
                                {message::kCaptureTrigger, &CVideoFrame::OnCaptureTrigger},
                                {kapp::msg::kVideoOverlayChanged, &CVideoFrame::OnOverlayChanged},
                                {message::kNoPacket, &CVideoFrame::OnNoPacket},
                                {kapp::msg::kNewCameraName, &CVideoFrame::OnRenameCamera},
                                {kviews::msg::kZoomChanged, &CVideoFrame::OnZoomChanged},
                                {ui::WM_TIMER, &CVideoFrame::OnTimer},
                            });

// Kind 1 is the window for cameras and streams, kind 2 the one for files, which also gets the
// playback strip. layout_ready_ is set after the children exist, because RecalcLayout() places
// them without testing the rulers or the view for null. Closing does not delete the widget, so
// OnDestroy() must cope with a close followed by a later destruction.
CVideoFrame::CVideoFrame(int kind, QWidget* parent) : ui::ChildFrame(parent), kind_(kind) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  hruler_ = new CVantorRuler(this, 0, kIdHorizontalRuler);
  vruler_ = new CVantorRuler(this, 1, kIdVerticalRuler);
  view_ = new CLiveView(this, kind);
  hruler_->set_command_target(view_);
  vruler_->set_command_target(view_);
  hruler_->set_grid_host(view_);
  vruler_->set_grid_host(view_);
  if (kind == 2) CreatePlaybackControls();
  setFocusProxy(view_);
  live_geometry().reset();
  layout_ready_ = true;
  RecalcLayout();
  setWindowTitle(text_of(u"ids_video"));
}

CVideoFrame::~CVideoFrame() {
  // Usually the close has done this work already; the call covers a frame that is deleted without
  // being closed, and destroyed_ turns a second run into nothing.
  OnDestroy();
  if (kapp::FrameServices* mf = main_frame()) {
    {
      // The engine's trigger thread finds the frame through this handle and works on it while it
      // holds the lock. Taking the lock here makes the destructor wait for a capture in progress,
      // and a later trigger finds no frame. The handle is cleared only if it is still this
      // frame's.
      std::lock_guard lock(trigger_lock());
      if (mf->video_frame() == hwnd()) mf->set_video_frame(ui::Hwnd::null);
    }
    ui::PostMessage(mf->window()->hwnd(), kapp::msg::kChildFrameDestroyed, 0, 0);
  }
}

ui::CommandTarget* CVideoFrame::active_view() { return view_; }

IQuilmar* CVideoFrame::native_camera() const {
  // camera is an untyped pointer and sourceKind says what it points to. The cast is made only for
  // a native source, so code that changes sourceKind while a native camera is held would make it
  // unreachable for ReleaseCamera().
  return sourceKind == kSourceNative ? static_cast<IQuilmar*>(camera) : nullptr;
}

void CVideoFrame::RecalcLayout() {
  // A resize can arrive before the constructor has made the children or after OnDestroy() has
  // begun; both are ignored here.
  if (!layout_ready_) return;
  FrameLayoutInput in;
  in.width = width();
  in.height = height();
  in.ruler = ui::scale96(kRulerThickness, this);
  in.slider = ui::scale96(kSliderHeight, this);
  in.has_slider = slider_ != nullptr;
  in.has_toolbar = toolbar_ != nullptr;
  if (toolbar_) in.toolbar = SIZE{toolbar_->sizeHint().width(), toolbar_->sizeHint().height()};
  in.has_position_text = position_text_ != nullptr;
  const FrameLayout l = layout_frame(in);
  auto place = [](QWidget* w, const RECT& r) { w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top); };
  place(hruler_, l.horizontal_ruler);
  place(vruler_, l.vertical_ruler);
  place(view_, l.view);
  if (l.toolbar) place(toolbar_, *l.toolbar);
  if (l.position_text) {
    // The position text sits at the right end of the strip, the slider takes the rest.
    RECT text = *l.position_text;
    // The label gets its wanted width plus a small margin, but no more than the strip. With a
    // strip from 0 to 600 and a wanted width of 112 at 96 dpi, tw is 120, the text takes 480 to
    // 600 and the slider ends at 480.
    const int tw = std::min<int>(text.right - text.left, position_text_->sizeHint().width() + ui::scale96(8, this));
    text.left = text.right - tw;
    place(position_text_, text);
    if (l.slider) {
      RECT s = *l.slider;
      s.right = std::max(s.left, text.left);
      place(slider_, s);
    }
  } else if (l.slider) {
    place(slider_, *l.slider);
  }
}

// Builds the strip for file playback. A button sends its command straight to OnCmdMsg() of this
// frame and then refreshes the strip, so a changed speed or state shows at once and not at the
// next timer tick.
void CVideoFrame::CreatePlaybackControls() {
  // Slower, faster, 1:1, play/pause, step; the toolbar's buttons reach this frame directly.
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("playbackToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(ui::scale96(16, this), ui::scale96(16, this)));
  struct Button {
    std::uint32_t id;
    const char* icon;
    const char16_t* tip;
  };
  static constexpr Button kButtons[] = {
      {command::kPlaySlower, "play-slower", u"ids_pbslow"}, {command::kPlayFaster, "play-faster", u"ids_pbfast"},
      {command::kPlayNormal, "play-normal", u"ids_pb11"},   {0, nullptr, nullptr},
      {command::kPlayPause, "pause", u"ids_pause"},         {command::kPlayStep, "play-step", u"ids_pbstep"},
  };
  for (const Button& b : kButtons) {
    // An entry with id 0 stands for a separator and has neither icon nor tip.
    if (!b.id) {
      toolbar_->addSeparator();
      continue;
    }
    QAction* a = toolbar_->addAction(kapp::named_icon(b.icon), text_of(b.tip));
    a->setToolTip(text_of(b.tip));
    // UpdatePlaybackButtons() reads this property back to ask for the button's state. Separators
    // do not have it and read as 0, which is how they are skipped there.
    a->setProperty("commandId", b.id);
    const std::uint32_t id = b.id;
    QObject::connect(a, &QAction::triggered, this, [this, id] {
      OnCmdMsg(id, 0);
      UpdatePlaybackButtons();
    });
  }
  position_text_ = new QLabel(this);
  position_text_->setObjectName(QStringLiteral("positionText"));
  position_text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for the longest position text, so the slider does not jump while playing.
  position_text_->setMinimumWidth(position_text_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00/00:00:00")));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("positionSlider"));
  slider_->setTickPosition(QSlider::TicksBothSides);
  slider_->setRange(0, kSliderRange);
  slider_->setPageStep(kSliderPage);
  slider_->setSingleStep(1);
  // Dragging only marks the slider held; the file is sought where it is let go.
  slider_->setTracking(false);
  slider_->setAccessibleName(text_of(u"ids_pbposition"));
  slider_->hide();
  // While this flag is set the position timer leaves the slider alone, so the handle is not pulled
  // back to the playing position under the user's hand.
  QObject::connect(slider_, &QSlider::sliderPressed, this, [this] { sliderDragging = true; });
  QObject::connect(slider_, &QSlider::sliderReleased, this, [this] { sliderDragging = false; });
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    // valueChanged also fires when UpdateSliderPosition() moves the slider. Without the
    // setting_slider_ guard each timer tick would be taken for user input and make the file seek
    // to where it already plays.
    if (!setting_slider_) OnSliderInput(v);
  });
  UpdatePlaybackButtons();
}

void CVideoFrame::UpdatePlaybackButtons() {
  if (!toolbar_) return;
  for (QAction* a : toolbar_->actions()) {
    const std::uint32_t id = a->property("commandId").toUInt();
    if (!id) continue;
    ui::CommandState st;
    st.id = id;
    // The buttons use the same update handlers as the menus. A command nobody answers for keeps
    // the state its button has.
    if (OnUpdateCmd(st) != Update::none) a->setEnabled(st.enabled);
    if (id == command::kPlayPause) {
      // The button shows what a click does: Play while paused or at the end, Pause while playing.
      const int state = capture ? corvane_get_state(capture) : kCorvaneStateIdle;
      const bool play = state == kCorvaneStatePaused || state == kCorvaneStateStopped;
      a->setIcon(kapp::named_icon(play ? "play" : "pause"));
      a->setToolTip(text_of(play ? u"ids_pbplay" : u"ids_pause"));
      a->setText(a->toolTip());
    }
  }
}

// Playback commands need an open file in a window of kind 2. Play/pause takes its enabled state
// from OnUpdateStartPause() but drops the check mark, since the button shows its state by changing
// its picture. The default case serves normal speed and step.
void CVideoFrame::OnUpdatePlayback(ui::CommandState& s) {
  const bool file = capture && sourceKind == kSourceFile && kind_ == 2;
  int speed = 0;
  // The speed is read only for a file, and a failed read leaves speed_known false. Slower and
  // faster are then both disabled, instead of being judged by the initial 0.
  const bool speed_known = file && corvane_get_Speed(capture, &speed) >= 0;
  switch (s.id) {
    case command::kPlaySlower: s.Enable(speed_known && speed > kSlowestSpeed); break;
    case command::kPlayFaster: s.Enable(speed_known && speed < kFastestSpeed); break;
    case command::kPlayPause:
      OnUpdateStartPause(s);
      s.SetCheck(false);
      break;
    default: s.Enable(file); break;
  }
}

void CVideoFrame::OnPlaybackSpeed(std::uint32_t id) {
  if (!capture) return;
  if (id == command::kPlayNormal) {
    corvane_put_Speed(capture, 0);
    return;
  }
  int speed = 0;
  if (corvane_get_Speed(capture, &speed) < 0) return;
  // Speed is a whole step around 0, the normal speed. Slower at 0 gives -1, and faster at
  // kFastestSpeed stays there because of the clamp, so a command that arrives while its button is
  // not yet disabled does no harm.
  corvane_put_Speed(capture, std::clamp(speed + (id == command::kPlayFaster ? 1 : -1), kSlowestSpeed, kFastestSpeed));
}

void CVideoFrame::OnStep() {
  if (!capture) return;
  UpdateFrameRateStatus();
  UpdateSliderPosition();
  corvane_step(capture);
  // The state is set to paused after the step so that UpdatePauseButton(), which reads the state
  // back, shows Play.
  corvana_update_state(capture, kCorvaneStatePaused);
  UpdatePauseButton();
  UpdateSliderPosition();
}

void CVideoFrame::UpdateSliderPosition() {
  if (!capture) return;
  std::int64_t duration = 0;
  // A source that cannot seek, or one of unknown length, keeps the slider where it is. The test
  // also keeps the division below from dividing by zero.
  if (!corvane_get_seek(capture, &duration, nullptr) || duration == 0) return;
  const std::int64_t pos = corvane_get_pos(capture);
  if (slider_) {
    // Multiplying before dividing, in 64 bits, keeps the fraction: a position at a quarter of the
    // duration gives a quarter of kSliderRange. The clamp covers a reported position that lies
    // slightly past the end.
    const int p = static_cast<int>(std::clamp<std::int64_t>(pos * kSliderRange / duration, 0, kSliderRange));
    setting_slider_ = true;
    slider_->setValue(p);
    setting_slider_ = false;
  }
  if (position_text_) {
    position_text_->setText(q(position_text(pos, duration)));
    // The label's width decides where the slider ends, so a new text needs a new layout.
    RecalcLayout();
  }
}

// The reverse of UpdateSliderPosition(): the slider's step is scaled to a time in the file. Half
// of kSliderRange in a file of 120 units seeks to 60. The text is written from the target and not
// read back, because the engine may still be at the old place.
void CVideoFrame::OnSliderInput(int position) {
  if (!capture || sourceKind != kSourceFile) return;
  std::int64_t duration = 0;
  if (!corvane_get_seek(capture, &duration, nullptr) || duration == 0) return;
  // The engine seeks on its own thread: the text shows where it goes.
  const std::int64_t target = duration * std::clamp(position, 0, kSliderRange) / kSliderRange;
  corvane_set_pos(capture, target);
  if (position_text_) position_text_->setText(q(position_text(target, duration)));
  view_->viewport()->update();
}

// For a file this is the playing position, for a running live source the offsets of marker and
// watermark. Those have no read call of their own here: a move or rotation by zero returns the
// present value. The angle comes in thousandths, so 12500 is shown as 12.5.
QString CVideoFrame::PositionPaneText() const {
  if (!capture) return {};
  if (sourceKind == kSourceFile) {
    std::int64_t duration = 0;
    if (!corvane_get_seek(capture, &duration, nullptr) || duration == 0) return {};
    return q(position_text(corvane_get_pos(capture), duration));
  }
  if (!previewing() && !recording()) return {};
  const CorvanePoint marker = corvane_markergeo_move(capture, 0, 0);
  const CorvanePoint water = corvane_water_move(capture, 0, 0);
  const double angle = corvane_water_rotate(capture, 0) / 1000.0;
  return q(kbase::format(tavrin_string(u"ids_videomarker"), int(marker.x), int(marker.y), int(water.x), int(water.y),
                         angle));
}

void CVideoFrame::OnUpdatePositionPane(ui::CommandState& s) { s.SetText(PositionPaneText()); }

void CVideoFrame::OnUpdateWatermark(ui::CommandState& s) {
  const bool can = capture && corvane_water_can(capture);
  switch (s.id) {
    case command::kWatermarkMoveZero: {
      const CorvanePoint p = can ? corvane_water_move(capture, 0, 0) : CorvanePoint{};
      // The two reset commands are offered only when there is something to reset, that is a
      // non-zero offset or angle. The other watermark commands need no more than a source that can
      // carry a watermark.
      s.Enable(can && (p.x || p.y));
      break;
    }
    case command::kWatermarkRotateZero: s.Enable(can && corvane_water_rotate(capture, 0) != 0); break;
    default: s.Enable(can); break;
  }
}

void CVideoFrame::OnWatermark(std::uint32_t id) {
  if (!capture) return;
  const std::uint64_t owner = main_frame() ? static_cast<std::uint64_t>(main_frame()->window()->hwnd()) : 0;
  switch (id) {
    case command::kWatermarkMoveTo: corvane_water_movedlg(capture, owner); break;
    case command::kWatermarkRotateTo: corvane_water_rotatedlg(capture, owner); break;
    case command::kWatermarkMoveZero: {
      const CorvanePoint p = corvane_water_move(capture, 0, 0);
      // The engine moves by a difference, so going back to zero means moving by the negated
      // offset: a watermark at (12, -5) is moved by (-12, 5). Resetting the rotation works in the
      // same way.
      corvane_water_move(capture, -p.x, -p.y);
      break;
    }
    case command::kWatermarkRotateZero: corvane_water_rotate(capture, -corvane_water_rotate(capture, 0)); break;
    default: break;
  }
  view_->viewport()->update();
}

void CVideoFrame::OnUpdateEngineDialog(ui::CommandState& s) {
  const bool second = s.id == command::kEngineDialog1;
  const int dialogs = capture && !camera ? corvane_fdialog(capture) : 0;
  // The engine reports its dialogs as bits: 1 for the first, 2 for the second. A value of 2
  // enables only the second. A camera with its own object has no engine dialogs, and the second
  // dialog also waits until no recording runs.
  s.Enable((dialogs & (second ? 2 : 1)) && !still_busy_ && !auto_.running && !(second && recording()));
}

void CVideoFrame::OnEngineDialog(std::uint32_t id) {
  if (!capture) return;
  if (camera) {
    // A camera with its own object is set up in the camera pane.
    if (kapp::FrameServices* mf = main_frame())
      ui::PostMessage(mf->window()->hwnd(), kapp::msg::kShowPane, kapp::kCameraPaneId, 0);
    return;
  }
  const int index = id == command::kEngineDialog1 ? 1 : 0;
  corvane_dialog(capture, index);
  set_busy(false, index ? busy::kEngineDialog1 : busy::kEngineDialog0);
}

void CVideoFrame::resizeEvent(QResizeEvent* e) {
  ui::ChildFrame::resizeEvent(e);
  RecalcLayout();
}

void CVideoFrame::RepaintAll() {
  hruler_->update();
  vruler_->update();
  view_->viewport()->update();
}

ui::LRESULT CVideoFrame::default_proc(ui::Message& m) {
  // The frame sits inside an MDI subwindow, which has to close with it. Closing the frame alone
  // would leave the empty wrapper standing. The message counts as handled, so the base class does
  // not see it.
  if (m.id == ui::WM_CLOSE) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
    else close();
    return 0;
  }
  return ui::ChildFrame::default_proc(m);
}

void CVideoFrame::closeEvent(QCloseEvent* e) {
  // In full screen the view is a top-level widget of its own. It is put back into the frame first,
  // so that it goes with the frame and the main window gets its bars back, and only then does the
  // connection end.
  if (view_->full_screen()) view_->OnFullScreen();
  OnDestroy();
  e->accept();
}

void CVideoFrame::set_disconnected(bool d) {
  if (disconnected_ == d) return;
  disconnected_ = d;
  view_->viewport()->update();
  if (d) UpdateVideoTitle();
  // A camera that went away is no camera for the pane: its groups disable their controls.
  if (d && (!main_frame() || main_frame()->video_frame() == hwnd())) notify_camera_opened(0, nullptr, 0, 0, nullptr);
}

void CVideoFrame::CloseLiveTools() {
  // The guide-port window closes here too once it exists.
  view_->CloseToolWindows();
  view_->ResetGreyArea();
}

void CVideoFrame::MarkAutoFocusStart() {
  af_marked_ = std::chrono::steady_clock::now();
  view_->viewport()->update();
}

HPellind CVideoFrame::network_camera() const {
  return sourceKind == kSourceNetwork ? static_cast<HPellind>(camera) : nullptr;
}

const std::uint8_t* CVideoFrame::network_record() const {
  const auto& f = kapp::network_camera_functions();
  HPellind h = network_camera();
  // The record is the camera library's raw description of the device, read by byte offsets. The
  // result is null for other sources and when the library does not offer the call.
  return h && f.get_Device ? static_cast<const std::uint8_t*>(f.get_Device(h)) : nullptr;
}

bool CVideoFrame::network_takes_wb_area() const {
  const std::uint8_t* d = network_record();
  std::uint32_t flags = 0;
  // The field is copied out because the record is a plain byte pointer: memcpy needs no alignment
  // and breaks no aliasing rule. Without a record the flags stay 0 and the answer is false.
  if (d) std::memcpy(&flags, d + kPellindFlags, sizeof flags);
  return (flags & kPellindFlag4k) != 0;
}

void CVideoFrame::SetAfZone(int zone) {
  af_zone = zone;
  MarkAutoFocusStart();
}

bool CVideoFrame::af_zone_recent() const {
  // A default time point means that no zone was marked yet. Without this test the answer would
  // depend on how long the clock has been running, since the default value is the clock's zero.
  return af_marked_ != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - af_marked_ < std::chrono::milliseconds(kAutoFocusZoneShowMs);
}

void CVideoFrame::SetVideoCodec(std::uint32_t codec) {
  if (!capture || (sourceKind != kSourceNetwork && sourceKind != kSourceVideoDevice)) return;
  // The codec is put for network cameras and video devices, but only a network camera goes on to
  // the lines below. If the engine refuses the codec, the present handle stays in use.
  if (corvane_set_codec(capture, codec) < 0 || sourceKind != kSourceNetwork) return;
  // The camera reopened with the codec: its handle is a new one.
  camera = corvane_get_interface(capture, nullptr);
  notify_camera_opened(reinterpret_cast<std::uintptr_t>(capture), camera, sourceKind, family_flags_, model_record());
}

void CVideoFrame::ReleaseCamera() {
  // Only a native camera holds an interface that is released here. For other sources the pointer
  // is simply forgotten, since the connection it came from is stopped separately.
  if (IQuilmar* cam = native_camera()) cam->Release();
  camera = nullptr;
}

// Ends whatever is open, in whichever state, and may be called with nothing open. The camera is
// released before the connection it came from is stopped. The title and the geometry are left
// alone; SetLiveSourceState(false) resets those.
void CVideoFrame::EndConnection() {
  // An open still running is cancelled; the engine lets its source go on its own thread.
  if (pending_) {
    corvane_stop(pending_);
    pending_ = nullptr;
    view_->viewport()->unsetCursor();
  }
  ReleaseCamera();
  if (capture) {
    HCorvane h = nullptr;
    {
      // The connection is taken out under the lock and stopped outside it. A trigger thread
      // waiting for the lock can then go on, find capture null and leave; stopping while holding
      // the lock could make both sides wait for each other.
      std::lock_guard lock(trigger_lock());
      std::swap(h, capture);
    }
    // A connection in any state is stopped: its threads and device must not outlive the window.
    corvane_stop(h);
  }
}

// Brings the title, timers and flags in line with a source that starts or has gone. It does not
// open or close a connection; callers pair it with OnConnectionStart() or EndConnection().
void CVideoFrame::SetLiveSourceState(bool active) {
  if (active) {
    view_->forget_live_zoom();
    if (!sourceId.empty()) {
      title = sourceName;
      if (sourceKind == kSourceFile) {
        // A file's title is its name without the folder, and both kinds of slash count:
        // "C:\clips\run.avi" and "clips/run.avi" both give "run.avi".
        const std::size_t slash = title.find_last_of(u"/\\");
        if (slash != std::u16string::npos) title = title.substr(slash + 1);
      }
      UpdateVideoTitle();
      SetTimer(timer::kKeepAwake, kKeepAwakeMs);
    }
    return;
  }
  if (layout_ready_) {
    setWindowTitle(text_of(u"ids_video"));
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->setWindowTitle(windowTitle());
  }
  title.clear();
  still_busy_ = false;
  // An automatic capture cannot outlive its source: flag, timer and busy bit are cleared together,
  // as ToggleAutoCapture() does when the user stops it.
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  }
  live_geometry().reset();
}

void CVideoFrame::UpdateVideoTitle() {
  // Both parts are filled in by one arg() call. Two chained calls would replace a "%1" or "%2"
  // that happens to be part of the camera's name.
  QString t = QStringLiteral("%1 [%2]").arg(text_of(u"ids_video"), q(title));
  if (disconnected_) t += QStringLiteral(" - ") + text_of(u"ids_cameradisconnected");
  else if (pending_) t += QStringLiteral(" - ") + text_of(u"ids_videoconnecting");
  // Once OnDestroy() has run this flag is false, and the window titles are left alone while the
  // window goes away.
  if (layout_ready_) {
    setWindowTitle(t);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->setWindowTitle(t);
  }
  set_pane(140, q(title));
}

ui::LRESULT CVideoFrame::OnSwitchCamera(ui::Message& m) {
  // The request travels with the message, and taking it makes this handler its owner, so it is
  // freed on each way out. A message without the expected payload is ignored.
  std::unique_ptr<kapp::VideoDeviceRequest> req = m.payload.take_as<kapp::VideoDeviceRequest>();
  if (!req) return 0;
  CloseLiveTools();
  if (pending_) {
    EndConnection();
    SetLiveSourceState(false);
  }
  if (capture) {
    const int state = corvane_get_state(capture);
    // A running or paused connection keeps its camera.
    if (state == kCorvaneStateRunning || state == kCorvaneStatePaused) return 0;
    // The pane is told first and the connection ends next. Both must come before sourceKind is
    // overwritten below, because ReleaseCamera() needs the old kind to know that a native camera
    // has to be released.
    notify_camera_opened(0, nullptr, 0, 0, nullptr);
    EndConnection();
    SetLiveSourceState(false);
  }
  sourceId = req->id;
  sourceName = req->name;
  sourceKind = req->kind;
  // The start is posted, not called, so this handler and its caller finish before the open begins.
  // OnConnectionStart() then works from the three source fields stored above.
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

ui::LRESULT CVideoFrame::OnOpenVideoFile(ui::Message& m) {
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  if (!path) return 0;
  CloseLiveTools();
  sourceId = *path;
  sourceName = *path;
  // A non-zero lParam marks a file that is treated as a live source. The difference matters in
  // OnConnectionStart(): kSourceFile goes to corvane_file(), kSourceFileLive to corvane_device(),
  // and the slider and seeking serve kSourceFile alone.
  sourceKind = m.lParam ? kSourceFileLive : kSourceFile;
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

ui::LRESULT CVideoFrame::OnOpenBroadcast(ui::Message& m) {
  std::unique_ptr<std::u16string> address = m.payload.take_as<std::u16string>();
  if (!address) return 0;
  CloseLiveTools();
  sourceId = *address;
  sourceName = *address;
  sourceKind = kSourceBroadcast;
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

void CVideoFrame::SetConnecting(HCorvane pending) {
  pending_ = pending;
  // The pointer says the window waits; the user-interface thread does not.
  if (pending) view_->viewport()->setCursor(Qt::BusyCursor);
  else view_->viewport()->unsetCursor();
  view_->viewport()->update();
  // On a first connection the title is still empty here; SetLiveSourceState(true) sets it a moment
  // later and then sees pending_.
  if (!title.empty()) UpdateVideoTitle();
  UpdateStatusPanes();
}

// Makes the engine object for the stored source and starts it. Network cameras and broadcasts
// start asynchronously and report by message; the others start in this call. Both ways end in
// OnConnectionOpened(), so the work after an open exists in one place.
ui::LRESULT CVideoFrame::OnConnectionStart(ui::Message&) {
  if (pending_) EndConnection();  // a newer source replaces one still opening
  const auto fw = static_cast<std::uint64_t>(hwnd()), vw = static_cast<std::uint64_t>(view_->hwnd());
  HCorvane h = nullptr;
  if (sourceKind == kSourceFile) {
    h = corvane_file(fw, vw, sourceId.c_str());
  } else {
    const CorvaneSource src{sourceId.c_str(), sourceName.c_str(), sourceKind};
    h = corvane_device(fw, vw, &src);
  }
  disconnected_ = false;
  // Without an engine object there is nothing to stop or report as opened, but the buttons and
  // panes still have to leave their waiting look.
  if (!h) {
    FinishConnectionStart();
    return 0;
  }
  int trigger = 0, still_match = 0, retry = 0, family = kCorvaneFamilyNone;
  isFbs = isSam = false;
  isHis = 0;
  if (sourceKind == kSourceVideoDevice) {
    // A known device is recognised by its pidvid text inside the source id, and the first entry
    // that matches decides. A device not in the list keeps trigger, still matching and retry at 0
    // and belongs to no family.
    for (const kapp::UvcCameraEntry& u : kapp::UvcCameraList())
      if (sourceId.find(u.pidvid) != std::u16string::npos) {
        trigger = u.trigger, still_match = u.stillmatch, retry = u.retry;
        isFbs = u.fbs, isSam = u.sam, isHis = u.his ? 1 : 0;
        break;
      }
    // If an entry sets more than one flag, the order is fbs, his, sam. property_family() uses the
    // same order, and the two must stay alike so that the camera is started and later addressed as
    // the same family.
    family = isFbs ? kCorvaneFamilyFbs : isHis ? kCorvaneFamilyHis : isSam ? kCorvaneFamilySam : kCorvaneFamilyNone;
  }
  int r = 0;
  if (sourceKind == kSourceNetwork || sourceKind == kSourceBroadcast) {
    // A network camera or stream may take seconds to answer, or never: it opens on the engine's
    // thread and reports back, so the window can be closed or given another source meanwhile.
    SetConnecting(h);
    SetLiveSourceState(true);
    r = corvane_start_async(h, fw, message::kCaptureTrigger, trigger, still_match, retry, family,
                            message::kConnectionOpened);
    // The engine will post kConnectionOpened when it is done. If the open could not even be
    // launched, r is negative and control goes on to the common failure path below.
    if (r >= 0) return 0;
  } else {
    // Cameras, devices and files answer at once.
    pending_ = h;
    SetLiveSourceState(true);
    r = corvane_start(h, fw, message::kCaptureTrigger, trigger, still_match, retry, family);
  }
  // The result of a synchronous open, or of an asynchronous one that failed to launch, is put into
  // a message of the same form and handled by a direct call.
  ui::Message m{};
  m.id = message::kConnectionOpened;
  m.wParam = reinterpret_cast<std::uintptr_t>(h);
  m.lParam = r;
  OnConnectionOpened(m);
  return 0;
}

// Takes over an opened connection, or clears up after a failed one. On success the order counts:
// the camera interface first, then its settings and flags, then the pane, which receives those
// flags, then the sizes, and last the calibration, which needs the sizes.
ui::LRESULT CVideoFrame::OnConnectionOpened(ui::Message& m) {
  // Only the open still awaited counts; one cancelled meanwhile posts nothing.
  if (!pending_ || reinterpret_cast<HCorvane>(m.wParam) != pending_) return 0;
  const int r = static_cast<int>(m.lParam);
  {
    // From here on the trigger thread may see the connection. It is stored for a failed open as
    // well, so that EndConnection() below finds it in capture and stops it.
    std::lock_guard lock(trigger_lock());
    capture = pending_;
  }
  SetConnecting(nullptr);
  if (r < 0) {
    ReleaseCamera();
    notify_camera_opened(0, nullptr, 0, 0, nullptr);
    const std::u16string shown = title.empty() ? sourceName : title;
    EndConnection();
    // The name and the error code go to the main window as a posted message, which owns the
    // string. Nothing in this frame has to stay alive for the message to be shown.
    if (kapp::FrameServices* mf = main_frame())
      ui::PostMessageOwned(mf->window()->hwnd(), kapp::msg::kVideoConnectFailed,
                           std::make_unique<std::u16string>(shown), static_cast<ui::LPARAM>(r));
    FinishConnectionStart();
    return 0;
  }
  std::uint32_t flags = 0;
  camera = corvane_get_interface(capture, nullptr);
  LiveGeometry& g = live_geometry();
  if (IQuilmar* cam = native_camera()) {
    // Whether the camera can cut out a region is found by asking for the present one: the values
    // are not wanted, only whether the call succeeds.
    g.RoiSupported = cam->get_Roi(nullptr, nullptr, nullptr, nullptr) >= 0;
    const kapp::FirstSettings& s = kapp::startup_settings().first;
    // The setting is in milliseconds and the camera takes microseconds, so 350 becomes 350000.
    cam->put_MaxAutoExpoTimeAGain(static_cast<std::uint32_t>(s.AeMaxExpTime) * 1000, s.AeMaxGain);
    cam->put_Option(option::kAutoExposurePolicy, s.AutoExpoPolicy);
    cam->put_Option(option::kAutoExposureThreshold, s.AeThreshold);
    std::int16_t t = 0;
    // The temperature is polled only if the first read succeeds. A camera without a sensor does
    // not get a timer.
    if (cam->get_Temperature(&t) == 0) SetTimer(timer::kTemperature, kTemperatureMs);
    if (kapp::IsAstronomyEdition) cam->put_HZ(2);
    ReadNativeCamera(cam);
    std::uint32_t us = 0;
    if (cam->get_ExpoTime(&us) >= 0) OnExposureTimeChanged(us);
  } else if (isSam || isHis) {
    g.RoiSupported = true;
  }
  flags = ReadFamilyFlags();
  family_flags_ = flags;
  // The pane receives the camera pointer only for native and network sources. Others are reached
  // through the connection handle and the family flags.
  notify_camera_opened(reinterpret_cast<std::uintptr_t>(capture),
                       (sourceKind == kSourceNative || sourceKind == kSourceNetwork) ? camera : nullptr, sourceKind,
                       flags, model_record());
  ReadLiveSizes();
  UpdateLiveCalibration();
  if (slider_) {
    slider_->show();
    SetTimer(timer::kPosition, kPositionMs);
    UpdateSliderPosition();
  }
  SetTimer(timer::kStatus, kStatusMs);
  KeepAwakeTick();
  FinishConnectionStart();
  return 0;
}

ui::LRESULT CVideoFrame::OnDarkFieldProgress(ui::Message& m) {
  // The engine's reference of a camera without its own (native cameras keep theirs in the SDK).
  if (kapp::shell_hooks().dark_field_progress)
    kapp::shell_hooks().dark_field_progress(static_cast<std::uint32_t>(m.wParam), static_cast<std::uint32_t>(m.lParam));
  return 0;
}

// The last step of an open that succeeded, failed or could not be made, so that buttons, status
// layout and panes settle in the same way in each case.
void CVideoFrame::FinishConnectionStart() {
  if (slider_) RecalcLayout();
  UpdatePauseButton();
  ui::PostMessage(view_->hwnd(), message::kConnectionStart);
  if ((kind_ == 1 || kind_ == 2) && main_frame())
    ui::SendMessage(main_frame()->window()->hwnd(), kapp::msg::kVideoStatusLayout, 2, 0);
  UpdateStatusPanes();
}

namespace {
// The camera SDK's grabber thread: only a message to the frame, which may have gone meanwhile.
void NoPacketCallback(void* ctx) {
  // ctx holds the value of the window handle, not a pointer to the frame, so nothing is
  // dereferenced on this thread. OnNoPacket() runs on the frame's own thread and looks the camera
  // up again.
  ui::PostMessage(static_cast<ui::Hwnd>(reinterpret_cast<std::uintptr_t>(ctx)), message::kNoPacket, 0, 0);
}
constexpr QuilmarGUID kIidInternal = QUILMAR_IID_IQuilmarInternalInternal;
constexpr int kFailureAsNoPacket = -4;
constexpr int kMaxUartBaud = 4;
}  // namespace

// Reads what the rest of the frame needs to know of a native camera: its model, whether it has a
// sequencer, the stored serial port settings and its focus zones. A camera that lacks one of these
// leaves that part at its reset value.
void CVideoFrame::ReadNativeCamera(IQuilmar* cam) {
  void* p = nullptr;
  has_model = false;
  if (cam->QueryInterface(&kIidInternal, &p) >= 0 && p) {
    auto* internal = static_cast<IQuilmarInternalInternal*>(p);
    const QuilmarModelInfoV2* info = nullptr;
    if (internal->get_ModelInfo(&info) >= 0 && info) {
      // The record is copied, so the frame does not depend on how long the SDK keeps its own.
      // has_model says whether model may be read.
      model = *info;
      has_model = true;
    }
    internal->put_NoPacketCallback(&NoPacketCallback, reinterpret_cast<void*>(static_cast<std::uintptr_t>(hwnd())));
    internal->EnableFailureAsNoPacket(kFailureAsNoPacket);
    // QueryInterface hands out a counted reference, which is given back once the callback is
    // registered.
    internal->Release();
  }
  // The hardware sequencer decides whether the IO sheet shows its advanced page.
  std::int32_t v = 0;
  auto& store = kbase::SettingsStore::instance();
  // Only the success of the read matters here, not the value: a camera without a sequencer refuses
  // the option. The result is also put into the shared trigger state for the camera pane.
  AdvancedIoSupported = cam->get_Option(option::kSequencer, &v) >= 0;
  kapp::trigger_shared().sequencer_supported = AdvancedIoSupported;
  if (AdvancedIoSupported) {
    uartOn = store.GetProfileInt(u"Settings", u"UartEnable", 0) != 0;
    uartBaud = std::clamp(store.GetProfileInt(u"Settings", u"UartBaudrate", 0), 0, kMaxUartBaud);
    uartMode = store.GetProfileInt(u"Settings", u"UartLinemode", 0) != 0;
  }
  afCols = afRows = 0;
  if (has_model && (model.flag & capability::kAutoFocus)) {
    QuilmarAfParam af{};
    // Columns and rows come from the camera's horizontal and vertical zone counts. They stay 0
    // when the camera has no auto focus, and AfZoneClientRect() then draws no zone.
    if (cam->get_AfParam(&af) >= 0) afCols = af.zoneh, afRows = af.zonev;
    if (model.flag & capability::kAutoFocusZone) {
      std::int32_t zone = -1;
      if (cam->get_Option(option::kAutoFocusZone, &zone) >= 0) af_zone = zone;
    }
  }
}

std::uint32_t CVideoFrame::ReadFamilyFlags() {
  // The camera pane's back end: fbs 1, sam 8, his by its generation.
  if (isFbs) return 1;
  if (isSam) return 8;
  if (!isHis) return 0;
  std::int32_t g = 0;
  // A successful read replaces the plain 1 in isHis by the generation number. Tests for the family
  // still work, as they only ask for non-zero, while OnDestroy() and AfZoneClientRect() compare
  // the number itself.
  if (corvane_get_his(capture, his::kGeneration, &g) >= 0 && g > 0) isHis = g;
  else return 2;
  if (g < 2) return 2;
  if (g <= 9) return 6;
  if (g == 10) return 18;
  if (g < 40) return 50;
  std::int32_t lo = 0, hi = 0, def = 0, zone = -1;
  if (corvane_range_his(capture, his::kAutoFocusZone, &lo, &hi, &def) >= 0) {
    // The upper limit of the range carries the zone grid: columns in the lowest byte, rows in the
    // next. 0x0B0F means 15 columns and 11 rows. If either is 0 or the zone cannot be read, the
    // camera gets the flags without zones.
    const int cols = hi & 0xFF, rows = (hi >> 8) & 0xFF;
    if (cols && rows && corvane_get_his(capture, his::kAutoFocusZone, &zone) >= 0) {
      afCols = cols, afRows = rows, af_zone = zone;
      return 114;
    }
  }
  return 50;
}

namespace {
// The camera's own name: at most 64 characters, kept by the camera in at most 255 bytes.
constexpr int kCameraNameEdit = 1039;
constexpr int kCameraNameUnits = 64;
constexpr std::size_t kCameraNameBytes = 255;
constexpr ui::ControlSpec kCameraNameControls[] = {
    {kCameraNameEdit, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 1, 0},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kCameraNameDialog{524, u"IDD_NAME", u"Name", kCameraNameControls};

// Asks for a new camera name. After OK the answer is in name, since the edit control goes with the
// dialog.
class CQuilmarNameDlg final : public ui::Dialog {
 public:
  explicit CQuilmarNameDlg(QWidget* parent) : ui::Dialog(kCameraNameDialog, parent) {}
  std::u16string name;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    if (auto* e = control_as<QLineEdit>(kCameraNameEdit)) e->setMaxLength(kCameraNameUnits);
    return true;
  }
  void OnOK() override {
    // Spaces are trimmed before the length is cut, so leading blanks do not use up the allowance.
    // A name of blanks becomes empty, which OnRenameCamera() treats like Cancel.
    name = GetDlgItemText(kCameraNameEdit).trimmed().left(kCameraNameUnits).toStdU16String();
    ui::Dialog::OnOK();
  }
};

// The name as the camera keeps it: UTF-8, cut at a whole character within the byte limit.
std::string camera_name_bytes(const std::u16string& name) {
  std::string s = QString::fromStdU16String(name).toStdString();
  if (s.size() <= kCameraNameBytes) return s;
  // s[n] is the first byte that would be cut off. While it is a UTF-8 continuation byte the cut
  // lies inside a character and moves back. For 128 two-byte characters, 256 bytes, byte 255 is
  // the second half of the last one, so n becomes 254 and 127 whole characters remain.
  std::size_t n = kCameraNameBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}
}  // namespace

ui::LRESULT CVideoFrame::OnRenameCamera(ui::Message&) {
  const auto put_name = kapp::camera_sdk_functions().put_name;
  if (sourceKind != kSourceNative || sourceId.empty() || !put_name) return 0;
  CQuilmarNameDlg dlg(this);
  if (dlg.DoModal() != ui::IDOK || dlg.name.empty()) return 0;
  // The new name is taken into the title only after the camera has accepted it, so the window does
  // not show a name the camera does not carry.
  if (put_name(sourceId.c_str(), camera_name_bytes(dlg.name).c_str()) < 0) return 0;
  sourceName = dlg.name;
  title = dlg.name;
  UpdateVideoTitle();
  // The camera list shows the new name after a scan.
  if (kapp::FrameServices* mf = main_frame()) ui::PostMessage(mf->window()->hwnd(), kapp::msg::kRescanCameras);
  return 0;
}

ui::LRESULT CVideoFrame::OnNoPacket(ui::Message& m) {
  // The message was posted from another thread, and the camera may have been released or replaced
  // since then, so it is looked up anew.
  IQuilmar* cam = native_camera();
  if (!cam) return 0;
  void* p = nullptr;
  if (cam->QueryInterface(&kIidInternal, &p) >= 0 && p) {
    auto* internal = static_cast<IQuilmarInternalInternal*>(p);
    internal->CallDevice4(static_cast<std::int32_t>(m.wParam), 0, 0);
    internal->Release();
  }
  return 0;
}

// Fills the shared geometry with the largest and current sizes for video and stills, plus rotation
// and binning, then passes them to the rulers and the scale bar. UpdateLiveCalibration() does not
// calibrate until these sizes are known.
void CVideoFrame::ReadLiveSizes() {
  if (!capture) return;
  LiveGeometry& g = live_geometry();
  auto best_of = [](CorvaneCapability* list, int n) {
    SIZE best{0, 0};
    for (int i = 0; i < n; ++i) {
      const auto w = static_cast<LONG>(list[i].width), h = static_cast<LONG>(list[i].height);
      // An entry replaces the best one so far if it is wider or taller. From 1920x1080, 3840x2160
      // and 1280x720 the second remains.
      if (w > best.cx || h > best.cy) best = SIZE{w, h};
    }
    return best;
  };
  auto read_video_size = [&](bool also_max) {
    int w = 0, h = 0;
    if (!corvane_video_size(capture, &w, &h)) return;
    g.videoSize = SIZE{w, h};
    if (also_max) g.maxVideoSize = g.videoSize;
    // A newly read video size makes the stored region meaningless, so the frame counts as whole
    // again.
    g.clear_region();
  };
  CorvaneCapability* list = nullptr;
  const int n = corvane_get_capability(capture, &list);
  if (n > 0 && list) {
    g.maxVideoSize = best_of(list, n);
    read_video_size(false);
  } else {
    // Without a list of sizes the present size also serves as the largest, which makes the scale
    // ratio 1:1 before binning.
    read_video_size(true);
  }
  corvane_free_capability(list);
  if (IQuilmar* cam = native_camera()) {
    std::int32_t v = 0;
    g.rotation = cam->get_Option(option::kRotation, &v) >= 0 ? v : 0;
    // The factor is in the low four bits; higher bits are dropped. 0x82 gives 2. A value of 0 or a
    // failed read counts as 1, because the factor is later used as a multiplier and a divisor.
    g.binning = cam->get_Option(option::kBinning, &v) >= 0 && (v & 0xF) ? (v & 0xF) : 1;
  }
  list = nullptr;
  const int sn = corvane_get_stillimage_capability(capture, &list);
  if (sn > 0 && list) g.maxStillSize = best_of(list, sn);
  corvane_free_capability(list);
  int sw = 0, sh = 0;
  if (corvane_stillimage_size(capture, &sw, &sh)) g.stillSize = SIZE{sw, sh};
  hruler_->set_resolution(view_->LiveResolution());
  vruler_->set_resolution(view_->LiveResolution());
  hruler_->update();
  vruler_->update();
  UpdateVideoScaleBar();
  // Both parameters are 0, which tells the view's OnVideoFormatChanged() to skip its comparison of
  // sizes and bring areas, overlays and zoom up to date in any case.
  ui::PostMessage(view_->hwnd(), kapp::msg::kVideoFormatChanged, 0, 0);
}

// Gives the number of full-size sensor pixels per preview pixel as a fraction. A native camera is
// asked for the ratio of its present size; otherwise the widths decide. With a largest width of
// 4096, a video width of 2048 and binning 2 the result is 8192/2048, that is 4. Unusable values
// become 1:1 before binning.
void CVideoFrame::GetPreviewScaleRatio(int* num, int* den) const {
  const LiveGeometry& g = live_geometry();
  int n = 0, d = 0;
  bool got = false;
  if (IQuilmar* cam = native_camera(); cam && capture) {
    std::uint32_t index = 0;
    std::int32_t rn = 0, rd = 0;
    got = cam->get_eSize(&index) >= 0 && cam->get_ResolutionRatio(index, &rn, &rd) >= 0 && rn > 0 && rd != 0;
    if (got) n = rn, d = rd;
  }
  if (!got) {
    n = g.maxVideoSize.cx;
    d = g.videoSize.cx;
  }
  if (n <= 0 || d <= 0) n = d = 1;
  *num = n * std::max(1, g.binning);
  *den = d;
}

// The same for stills, from the still widths alone: binning is not part of it. Both results stay
// positive, so callers may divide by either.
void CVideoFrame::GetStillScaleRatio(int* num, int* den) const {
  const LiveGeometry& g = live_geometry();
  int n = g.maxStillSize.cx, d = g.stillSize.cx;
  if (n <= 0 || d <= 0) n = d = 1;
  *num = n;
  *den = d;
}

void CVideoFrame::UpdateLiveCalibration() {
  LiveGeometry& g = live_geometry();
  // A calibration of 0 means uncalibrated. It stays so unless the sizes are known and the selected
  // magnification is within the table and has a name; an entry without a name counts as unused.
  g.calibration = 0;
  kapp::FrameServices* mf = main_frame();
  if (mf && mf->magnification_table() && g.maxVideoSize.cx > 0 && g.maxVideoSize.cy > 0 && g.videoSize.cx > 0 &&
      g.videoSize.cy > 0) {
    const int sel = mf->magnification_table()->selected;
    if (sel >= 0 && sel < kapp::kMagnificationEntries && mf->magnification_table()->entries[std::size_t(sel)].name[0])
      g.calibration = mf->magnification_table()->entries[std::size_t(sel)].resolution;
  }
  hruler_->set_resolution(view_->LiveResolution());
  vruler_->set_resolution(view_->LiveResolution());
  hruler_->update();
  vruler_->update();
  UpdateVideoScaleBar();
}

void CVideoFrame::UpdateVideoScaleBar() {
  if (!capture) return;
  const LiveGeometry& g = live_geometry();
  const kmeasure::UnitTable& units = kmeasure::Units();
  LiveScaleUnit unit;
  // Slot 0 and numbers outside the table keep the default LiveScaleUnit. A slot without its own
  // abbreviation takes its text from the unit table.
  if (units.lengthUnit > 0 && units.lengthUnit < kmeasure::kUnitSlots) {
    const kmeasure::UnitSlot& slot = units.slots[std::size_t(units.lengthUnit)];
    unit.slot = units.lengthUnit;
    unit.ratio = slot.ratio;
    unit.abbreviation = slot.abbreviation[0] ? std::u16string(slot.abbreviation) : units.UnitText(units.lengthUnit);
  }
  const LiveScaleBar bar = compute_scale_bar(g, unit, kapp::IsAstronomyEdition);
  // The text block names the selected magnification.
  const CorvaneMagnification* named = nullptr;
  CorvaneMagnification m{};
  if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table()) {
    const int sel = mf->magnification_table()->selected;
    if (sel >= 0 && sel < kapp::kMagnificationEntries && mf->magnification_table()->entries[std::size_t(sel)].name[0]) {
      // The engine's record and the table's entry are copied byte by byte. The check covers their
      // size alone, so a field that is added or moved in one has to be changed in the other as
      // well.
      static_assert(sizeof(CorvaneMagnification) == sizeof(kapp::MagnificationEntry));
      std::memcpy(&m, &mf->magnification_table()->entries[std::size_t(sel)], sizeof m);
      named = &m;
    }
  }
  // A null name tells the engine that no magnification is selected. The record it points to is a
  // local variable, so the pointer holds only for this call.
  corvane_set_scale(capture, bar.video_length, bar.video_text.c_str(), bar.still_length, bar.still_text.c_str(), named);
  corvane_set_tick(capture, live_tick_spacing(g, unit, !kapp::IsAstronomyEdition));
}

void CVideoFrame::SetBinning(int value, bool force) {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  if (!force) {
    std::int32_t v = 1;
    // Without force nothing happens if the camera already has the value or cannot tell. force goes
    // on regardless, for a caller that needs the areas set up again with the same binning.
    if (cam->get_Option(option::kBinning, &v) < 0 || v == value) return;
  }
  // The order is fixed: drags and overlays of the old geometry end first, then the geometry and
  // the camera change, and then the areas are read back in the new geometry. The last calls tell
  // overlays, scroll bars and scale bar about the new size.
  view_->ResetLiveOverlays();
  live_geometry().binning = (value & 0xF) ? (value & 0xF) : 1;
  cam->put_Option(option::kBinning, value);
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
  UpdateVideoScaleBar();
}

void CVideoFrame::SetRotation(int angle, bool force) {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  if (!force) {
    std::int32_t v = 0;
    if (cam->get_Option(option::kRotation, &v) < 0 || v == angle) return;
  }
  // Follows the same order as SetBinning(). The scale bar is left alone, since a turn does not
  // change how many sensor pixels a preview pixel covers.
  view_->ResetLiveOverlays();
  live_geometry().rotation = angle;
  cam->put_Option(option::kRotation, angle);
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
}

// Sets the program's own record to no region, binning 1 and no rotation without writing these
// options to the camera, as its defaults are already in force when this is called. Areas and
// overlays are then read and placed anew.
void CVideoFrame::ResetRegionAfterDefaults() {
  if (!native_camera()) return;
  view_->ResetLiveOverlays();
  LiveGeometry& g = live_geometry();
  g.clear_region();
  g.binning = 1;
  g.rotation = 0;
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
  UpdateVideoScaleBar();
}

void CVideoFrame::OnDestroy() {
  // Both closeEvent() and the destructor come here, and the first call does the work. Clearing
  // layout_ready_ next keeps later resizes and title changes away from a window in teardown.
  if (destroyed_) return;
  destroyed_ = true;
  layout_ready_ = false;
  if (kind_ != 1 && kind_ != 2) return;
  // This setting goes through the open connection, so it has to come before EndConnection().
  if (isHis >= 1 && isHis <= 9 && capture) corvane_put_his(capture, 18, 0);
  // Tool windows let go of the connection before it ends.
  view_->CloseToolWindows();
  view_->ResetGreyArea();
  set_busy(false, busy::kWindowGone);
  ui::keep_awake_service().hold(false);
  // The pane lets go of the camera before the camera is released.
  if (capture) notify_camera_opened(0, nullptr, 0, 0, nullptr);
  EndConnection();
  title.clear();
  still_busy_ = false;
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  }
  live_geometry().reset();
}

ui::LRESULT CVideoFrame::OnFormatRepaint(ui::Message&) {
  RepaintAll();
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnUnitsChanged(ui::Message&) {
  UpdateLiveCalibration();
  return 0;
}

ui::LRESULT CVideoFrame::OnChildCreated(ui::Message&) {
  RepaintAll();
  return 0;
}

ui::LRESULT CVideoFrame::OnRepaintMessage(ui::Message&) {
  RepaintAll();
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnZoomChanged(ui::Message& m) {
  // SetLiveZoom() posts the zoom as numerator in wParam and denominator in lParam, so 50 percent
  // may arrive as 50 and 100. The zoom box of the main window is changed only while this frame is
  // the active one.
  const Ratio r{static_cast<int>(m.wParam), static_cast<int>(m.lParam)};
  hruler_->set_zoom(r);
  vruler_->set_zoom(r);
  RepaintAll();
  if (kapp::FrameServices* mf = main_frame(); mf && mf->window()->active_child() == this)
    mf->set_zoom_combo_text(static_cast<unsigned>(r.num), static_cast<unsigned>(r.den));
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnOverlayChanged(ui::Message& m) {
  if (!capture) return 0;
  // 1 stands for the marker's geometry and 2 for its text. The present values are fetched from the
  // marker settings, so the message carries only which of them changed.
  if (m.wParam == 1) {
    const MarkerGeometry g = marker_get_markergeo(0);
    corvane_set_markergeo(capture, &g);
  } else if (m.wParam == 2) {
    const MarkerText t = marker_get_markertxt(0);
    corvane_set_markertxt(capture, &t);
  }
  return 0;
}

ui::LRESULT CVideoFrame::OnTimer(ui::Message& m) {
  switch (static_cast<std::uint32_t>(m.wParam)) {
    case timer::kAutoCapture: OnAutoCaptureTick(); break;
    case timer::kPosition:
      // The position rests while the slider is held, but the buttons are still refreshed, because
      // the file may reach its end meanwhile.
      if (capture && !sliderDragging) UpdateSliderPosition();
      UpdatePlaybackButtons();
      break;
    case timer::kStatus:
      if (capture) UpdateStatusPanes();
      break;
    case timer::kKeepAwake: KeepAwakeTick(); break;
    case timer::kTemperature:
      if (capture) UpdateTemperatureStatus();
      break;
    case timer::kBatch:
      // The timer repeats by itself, so it is stopped first and acts once per pause. Starting then
      // checks again that the batch is still active, has runs left and that nothing records
      // already.
      KillTimer(timer::kBatch);
      if (batchActive && batchIndex < batchCount && !recording()) StartRecording(false);
      break;
    default: break;
  }
  return 0;
}

// ---- commands and status --------------------------------------------------------------------------

bool CVideoFrame::previewing() const { return capture && corvane_fpreviewing(capture); }
bool CVideoFrame::recording() const { return capture && corvane_fcapturing(capture); }
bool CVideoFrame::broadcasting() const { return capture && corvane_fbroadcasting(capture); }

// Decides both whether the Capture command is offered and whether Capture() goes ahead. Stills,
// automatic captures and batches exclude one another, and the engine has the last word for the
// chosen format.
bool CVideoFrame::CanCapture() const {
  if (!capture || still_busy_ || disconnected_ || auto_.running || batchActive || full_screen_flag) return false;
  // A video device that records cannot also switch to its still size.
  if (sourceKind == kSourceVideoDevice && recording() && still_size_differs()) return false;
  return corvane_can_grabber(capture, capture_format_now());
}

void CVideoFrame::UpdatePauseButton() {
  UpdatePlaybackButtons();
  kapp::FrameServices* mf = main_frame();
  if (!mf) return;
  // A Play/Pause button the user put on the main toolbar shows the same picture: Play while
  // paused, Pause while running; other states leave it as it is.
  const int state = capture ? corvane_get_state(capture) : kCorvaneStateIdle;
  if (QToolBar* bar = mf->main_toolbar(); bar && (state == kCorvaneStatePaused || state == kCorvaneStateRunning)) {
    const bool play = state == kCorvaneStatePaused;
    for (QAction* a : bar->actions())
      if (ui::command_id(a) == command::kPlayPause) {
        a->setIcon(kapp::named_icon(play ? "play" : "pause"));
        a->setToolTip(text_of(play ? u"ids_pbplay" : u"ids_pause"));
      }
  }
  // The menus and toolbars are refreshed by a posted message, after the caller has finished its
  // change.
  ui::PostMessage(mf->window()->hwnd(), kapp::msg::kRefreshCommandState, 1, 0);
}

void CVideoFrame::OnStartPause() {
  if (!capture) return;
  const int state = corvane_get_state(capture);
  if (state == kCorvaneStateRunning) {
    corvane_set_state(capture, kCorvaneStatePaused);
  } else if (state == kCorvaneStatePaused || ((sourceKind == kSourceFile) && state == kCorvaneStateStopped)) {
    corvane_set_state(capture, kCorvaneStateRunning);
  }
  UpdatePauseButton();
  view_->viewport()->update();
}

void CVideoFrame::OnUpdateStartPause(ui::CommandState& s) {
  const bool live = capture && !disconnected_;
  // In the astronomy edition's live window pausing is offered during a recording only; elsewhere a
  // running preview is enough.
  if (kapp::IsAstronomyEdition && kind_ == 1) s.Enable(live && recording());
  else s.Enable(live && (previewing() || recording()));
  s.SetCheck(capture && corvane_get_state(capture) == kCorvaneStatePaused);
}

void CVideoFrame::KeepAwakeTick() {
  // The screen stays on while video is shown or recorded; a paused or stopped source lets go.
  ui::KeepAwakeService& k = ui::keep_awake_service();
  if (!previewing() && !recording()) {
    k.hold(false);
    return;
  }
  k.hold(true);
  // Holding comes with each tick while video runs, but the idle time is reset only if the setting
  // is on, which it is by default. The ten-second timer repeats the call, and UpdateVideoTitle's
  // window need not be in front.
  if (kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"ScreenSaver", 1)) k.reset_idle();
}

void CVideoFrame::UpdateRecordBit() { set_busy(recording(), busy::kRecording); }

// Starts a recording in one of three ways. The record_target hook supplies path and limits when it
// is installed and the edition or a batch asks for it; without the hook such a recording gets a
// time-stamped name. With the dialog, outside the astronomy edition, the engine chooses the file
// itself.
void CVideoFrame::StartRecording(bool with_dialog) {
  recordStatusLast = -1;
  recordStatusCount = 0;
  auto& store = kbase::SettingsStore::instance();
  if ((kapp::IsAstronomyEdition || !with_dialog) && capture_hooks().record_target) {
    const std::optional<RecordTarget> t = capture_hooks().record_target(*this, with_dialog);
    // No target means that the recording was called off. The busy bit is still set from the
    // engine's real state.
    if (!t) {
      UpdateRecordBit();
      return;
    }
    corvane_start_capture_astro(capture, t->path.c_str(), t->frame_limit, t->time_limit);
  } else if (kapp::IsAstronomyEdition || !with_dialog) {
    // The record folder with a time-stamped name; the rename dialog is the capture options'.
    char16_t dir[260] = {};
    if (!corvane_record_dir(static_cast<std::uint64_t>(hwnd()), dir, 0, 0)) return;
    const SYSTEMTIME t = kbase::local_time_now();
    // The name runs from year to second with leading zeros, so sorting by name is sorting by time.
    // Names are distinct only down to the second.
    const std::u16string path = kbase::format(u"%s/%04u%02u%02u-%02u%02u%02u.ser", dir, t.wYear, t.wMonth, t.wDay,
                                              t.wHour, t.wMinute, t.wSecond);
    corvane_start_capture_astro(capture, path.c_str(), 0, 0);
  } else {
    int rename = store.GetProfileInt(u"Record", u"ShowRenameDlg", 1);
    const int before = rename;
    const int quick = store.GetProfileInt(u"Record", u"QuickRecord", 1);
    // The engine may change rename while its dialog is open. The new value is stored only if the
    // recording started and the value differs, so a cancelled start leaves the setting alone.
    if (corvane_start_capture_micro(capture, quick, &rename) >= 0 && rename != before)
      store.WriteProfileInt(u"Record", u"ShowRenameDlg", rename ? 1 : 0);
  }
  UpdateRecordBit();
}

void CVideoFrame::ContinueBatch() {
  if (!batchActive || recording()) return;
  // batchIndex counts finished recordings. With batchCount 3 the first recording runs at index 0,
  // the timer is set again at 1 and 2, and at 3 the batch ends and its interval and count are
  // cleared.
  if (++batchIndex >= batchCount) {
    batchActive = 0;
    batchInterval = batchCount = 0;
    return;
  }
  // The interval is in seconds. The longest one allowed, 36000, gives 36000000 ms, which fits the
  // type.
  SetTimer(timer::kBatch, batchInterval * 1000);
}

void CVideoFrame::OnStartStopRecord() {
  if (recording()) {
    corvane_stop_capture(capture);
  } else if (capture && kind_ == 1 && previewing() && !still_busy_ && !auto_.running && !broadcasting()) {
    StartRecording(true);
  }
  UpdateRecordBit();
  ContinueBatch();
}

void CVideoFrame::OnBatchRecord() {
  if (batchActive) {
    // A second call ends the batch. The flag is cleared before the recording is stopped, so the
    // finish message that follows finds no active batch and ContinueBatch() does not arm the timer
    // again.
    batchActive = 0;
    KillTimer(timer::kBatch);
    if (recording()) corvane_stop_capture(capture);
    UpdateRecordBit();
    return;
  }
  if (!capture || kind_ != 1 || !previewing() || still_busy_ || auto_.running || broadcasting() ||
      sourceKind != kSourceNative)
    return;
  auto& store = kbase::SettingsStore::instance();
  batchActive = 1;
  batchIndex = 0;
  // Stored values are limited when read: a batch has at least 2 and at most 10000 recordings, and
  // an interval from 0 to 36000 seconds. An interval of 0 starts the next one as soon as the timer
  // fires.
  batchCount = static_cast<unsigned>(std::clamp(store.GetProfileInt(u"BatchRecord", u"Number", 10), 2, 10000));
  batchInterval = static_cast<unsigned>(std::clamp(store.GetProfileInt(u"BatchRecord", u"Inteval", 10), 0, 36000));
  // The first recording starts at once and without a dialog; the later ones come from the batch
  // timer.
  StartRecording(false);
}

void CVideoFrame::OnBroadcast() {
  if (!capture) return;
  if (broadcasting()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    corvane_stop_broadcast(capture);
    QApplication::restoreOverrideCursor();
  } else if (corvane_start_broadcast(capture) < 0) {
    // An address the engine cannot send to (settings "Broadcast" \ "Address"), or a receiver not there.
    ui::MessageBox(text_of(u"ids_broadcastfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
  }
  // The bit is taken from the engine and not from what was asked for, so a start that failed
  // leaves it cleared.
  set_busy(broadcasting(), busy::kBroadcasting);
}

// Copies the present video or still frame into a new bitmap and, if asked, fills in its metadata.
// An empty bitmap stands for each kind of failure: no connection, no size, no memory or a frame
// the engine refuses. Besides the user-interface thread, OnTriggerFrame() calls it with the lock
// held.
kimage::Dib CVideoFrame::CaptureFrameToDib(bool still, int format, CaptureMetadata* info) {
  if (!capture) return {};
  int w = 0, h = 0;
  if (still ? !corvane_stillimage_size(capture, &w, &h) : !corvane_video_size(capture, &w, &h)) return {};
  // The frame as the view shows it: rotated and binned by the camera, so the engine's size holds.
  kimage::Dib dib;
  if (format == kCaptureFormatRaw) {
    // Raw samples of up to 16 bits; the engine writes the header with the mosaic's pattern.
    const std::size_t stride = (static_cast<std::size_t>(w) * 2 + 3) & ~std::size_t{3};
    dib = kimage::Dib::allocate(sizeof(BITMAPINFOHEADER) + stride * static_cast<std::size_t>(h));
  } else {
    dib = kimage::Dib::create(w, h, format == kCaptureFormatRgb48 ? 48 : 24);
  }
  if (dib.empty()) return {};
  // The engine is told how much room lies behind the header, so that it can refuse a frame that
  // does not fit, for instance after a change of size since it was asked above.
  const std::uint64_t pixel_bytes = dib.size() - sizeof(BITMAPINFOHEADER);
  CorvaneFrameInfo fi{};
  if (!corvane_grabber(capture, dib.data(), &fi, pixel_bytes, format, still ? 1 : 0, 0, 0, 0, 0)) return {};
  // The resolution fields carry the DPI the user chose for captures.
  const int dpi = kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"CaptureDPI", 0);
  dib.header()->biXPelsPerMeter = dib.header()->biYPelsPerMeter = dpi;
  if (info) {
    *info = CaptureMetadata{};
    if (capture_hooks().fill_record) {
      capture_hooks().fill_record(*this, info, &fi, still);
    } else {
      info->binning = live_geometry().binning;
      info->time_stamp = fi.timestamp;
      info->sequence = static_cast<std::int32_t>(fi.seq);
    }
  }
  return dib;
}

int CVideoFrame::property_family() const {
  return isFbs ? kCorvaneFamilyFbs : isHis ? kCorvaneFamilyHis : isSam ? kCorvaneFamilySam : kCorvaneFamilyNone;
}

// One set of hooks for the program, empty at first. The code here tests each hook before calling
// it and otherwise does something simpler itself.
CaptureHooks& capture_hooks() {
  static CaptureHooks h;
  return h;
}

namespace {
std::u16string capture_folder() {
  // The capture options' folder, else the product's folder in the documents.
  const bool astronomy = kapp::IsAstronomyEdition;
  std::u16string dir =
      kbase::SettingsStore::instance().GetProfileString(astronomy ? u"Autoastro" : u"Auto", u"Path", u"");
  if (dir.empty()) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const std::u16string product = kapp::app_identity().ProductName.empty() ? u"Kestrane"
                                                                            : kapp::app_identity().ProductName;
    dir = (docs.isEmpty() ? QDir::homePath() : docs).toStdU16String() + u"/" + product +
          (astronomy ? u"/Autoastro" : u"/Auto");
  }
  // mkpath() creates missing parent folders too and accepts a folder that already exists, so it
  // can be run for each capture.
  QDir().mkpath(q(dir));
  return dir;
}

// Gives the next number for a triggered capture, or 0 when numbering is off, which
// QueueCaptureSave() takes as no counter. The start value is read at the first call and again only
// when restart_numbering asks for it: with a start of 5 the calls give 5, 6, 7. OnTriggerFrame()
// is its one caller and holds the lock, which also protects the counter.
unsigned next_sequence_number() {
  // The shared sequence counter, when sequence numbering is on.
  auto& store = kbase::SettingsStore::instance();
  if (!store.GetProfileInt(u"Sequence", u"SeqEnable", 0)) return 0;
  static unsigned counter = static_cast<unsigned>(std::max(0, store.GetProfileInt(u"Sequence", u"SeqStart", 0)));
  if (kapp::TriggerShared& t = kapp::trigger_shared(); t.restart_numbering) {
    t.restart_numbering = false;
    counter = static_cast<unsigned>(std::max(0, store.GetProfileInt(u"Sequence", u"SeqStart", 0)));
  }
  return counter++;
}
}  // namespace

// Completes a job and hands it to the save queue, which owns it from then on. The ratio, the
// resolution and the calibration are taken now, since the user may change the magnification before
// the file is written.
void CVideoFrame::QueueCaptureSave(CaptureSaveJob job, unsigned counter, const std::u16string* name) {
  GetPreviewScaleRatio(&job.scale_num, &job.scale_den);
  if (!kapp::IsAstronomyEdition) {
    if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table())
      job.resolution = kapp::current_magnification_resolution(*mf->magnification_table(), job.scale_num, job.scale_den);
    job.calibration_blob = BuildCalibrationBlob(job.resolution);
  }
  if (capture_hooks().name_job) {
    // When the hook names the job, the built-in naming below is skipped. A given name replaces the
    // counter, so 0 is passed with it.
    capture_hooks().name_job(job, name ? 0 : counter, auto_.running ? auto_.folder : std::u16string());
    capture_save_queue().Push(std::move(job));
    return;
  }
  const bool fits = kapp::IsAstronomyEdition || job.format == kCaptureFormatRaw;
  const SYSTEMTIME t = kbase::local_time_now();
  const std::u16string base =
      name ? *name
           : kbase::format(u"%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // Without a counter the frame's own number keeps names of the same second apart.
  const unsigned number = counter ? counter : static_cast<unsigned>(job.metadata.sequence);
  // The number is padded to four digits, so counter 7 gives "name-0007.png". Larger numbers simply
  // take more digits.
  job.path = kbase::format(u"%s/%s-%04u.%s", capture_folder(), base, number, fits ? u"fits" : u"png");
  capture_save_queue().Push(std::move(job));
}

// Tells whether Capture has to ask the camera for a separate still. A native camera does so only
// if the chosen still size differs from the live one, a network camera whenever it has stills.
// Other sources deliver the live frame.
bool CVideoFrame::TakesStills() const {
  if (!capture) return false;
  if (sourceKind == kSourceNative) return still_size_differs() && corvane_can_grabber_stillimage(capture);
  return sourceKind == kSourceNetwork && corvane_has_stillimage(capture);
}

// Asks for a still and returns at once; the picture arrives later through OnCaptureTrigger(),
// which clears still_busy_. The result is false if the window is busy with something else or the
// engine refuses, and nothing has changed then.
bool CVideoFrame::SnapStill(int action) {
  if ((kind_ != kKindLive && kind_ != kKindPlayback) || still_busy_ || batchActive || auto_.running ||
      full_screen_flag || !TakesStills())
    return false;
  // The engine's still message (OnCaptureTrigger) carries the action back.
  if (!corvane_grabber_stillimage(capture, action)) return false;
  still_busy_ = true;
  set_busy(true, busy::kStill);
  // The number ties the timeout to its own request. If still 1 arrives after 2 seconds and still 2
  // is asked for after 10, the first timer fires at 15 while still 2 is pending, sees another
  // number and does nothing. The frame is the timer's context, so the timer dies with it.
  const unsigned request = ++still_request_;
  QTimer::singleShot(kStillTimeoutMs, this, [this, request] {
    if (still_busy_ && request == still_request_) {
      still_busy_ = false;
      set_busy(false, busy::kStill);
      ui::MessageBox(text_of(u"ids_stilltimeout"), ui::MB_OK | ui::MB_ICONWARNING, this);
    }
  });
  return true;
}

void CVideoFrame::Capture() {
  if (!CanCapture()) return;
  // With no separate still the live frame is delivered in this call. Otherwise SnapStill() only
  // places the request.
  if (!TakesStills()) return DeliverCapture(false);
  // The still size is in force: a still the camera refuses is said so, never swapped for the
  // live frame.
  if (!SnapStill(kStillActionNewWindow))
    ui::MessageBox(text_of(u"ids_stillfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
}

void CVideoFrame::ApplyCaptureOverlays(kimage::Dib& picture, bool still) {
  // Live views carry no measurement layers: of the view's drawing only the grid is burnt in.
  const int mode = view_->grid_mode();
  if (picture.empty() || mode < kGridAuto || mode > kGridDivided ||
      !kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"CaptureWithGrid", 0))
    return;
  int num = 1, den = 1;
  if (still) GetStillScaleRatio(&num, &den);
  else GetPreviewScaleRatio(&num, &den);
  // The ratio tells the grid how the captured pixels relate to the full size, so that its spacing
  // fits a still as well as a live frame. Grid modes outside the range tested above draw nothing
  // into the picture.
  RenderGridToImage(*view_, picture, Ratio{num, den});
}

// Takes the frame and turns it into a file or a new window. RAW leaves early and unchanged; other
// formats are cropped to the region, then get the grid, and open with their capture data. The grid
// comes after the crop, so it is laid out on the part that remains.
void CVideoFrame::DeliverCapture(bool still) {
  const int format = capture_format_now();
  CaptureMetadata meta{};
  kimage::Dib dib = CaptureFrameToDib(still, format, &meta);
  if (dib.empty()) {
    // A still that came but cannot be taken (no memory, the format changed meanwhile).
    if (still) ui::MessageBox(text_of(u"ids_stillfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
    return;
  }
  if (format == kCaptureFormatRaw) {
    // RAW frames are saved at once.
    if (capture_hooks().save_raw) return capture_hooks().save_raw(*this, std::move(dib), meta, still);
    CaptureSaveJob job;
    job.image = std::move(dib);
    job.metadata = meta;
    job.format = format;
    QueueCaptureSave(std::move(job), 0, nullptr);
    return;
  }
  // While the region group shows the region's area, the picture keeps only what it marks.
  if (FRect a; view_->area_shown(kAreaRoi) && view_->GetLiveAreaRect(kAreaRoi, &a)) {
    // The stored area counts unbinned pixels and the picture binned ones. With binning 2 an area
    // from 800 to 1600 covers 400 to 800 of the live picture. capture_crop_rect() then scales it
    // to the captured size, which may be larger for a still.
    const float b = float(std::max(1, live_geometry().binning));
    const FRect live_area{a.left / b, a.top / b, a.right / b, a.bottom / b};
    const SIZE picture{dib.width(), std::abs(dib.height())};
    if (const std::optional<RECT> r =
            capture_crop_rect(live_area, SIZE{GetLiveImageWidth(), GetLiveImageHeight()}, picture))
      kimage::dib_crop(&dib, r->left, r->top, r->right - 1, r->bottom - 1);
  }
  ApplyCaptureOverlays(dib, still);
  // The capture's record goes with the picture: saving it later writes the same EXIF fields and
  // FITS keywords.
  ImageSaveInfo info{};
  save_info_from_capture(&info, &meta);
  if (!kapp::IsAstronomyEdition) {
    int num = 1, den = 1;
    if (still) GetStillScaleRatio(&num, &den);
    else GetPreviewScaleRatio(&num, &den);
    if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table())
      info.resolution = kapp::current_magnification_resolution(*mf->magnification_table(), num, den);
  }
  // Settings\FousNew 0: the picture opens behind the window that was in front.
  kapp::FrameServices* mf = main_frame();
  // Remembered only when new pictures should stay in the background. With the default of 1 before
  // stays null, and the new window keeps the front.
  ui::ChildFrame* before = mf && !kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"FousNew", 1)
                               ? mf->window()->active_child()
                               : nullptr;
  CVantorView* v = OpenImageInNewWindow(std::move(dib), &info);
  set_capture_info(v, true);
  // A picture of the live size opens at the live view's zoom; a still fits its window.
  if (v && !still) v->SetZoom(view_->zoom().num, view_->zoom().den);
  if (!v || !before) return;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(before->parentWidget()))
    mf->window()->activate_child(sub);
}

// Starts an automatic capture, or stops a running one. Options from the hook may be refused by the
// user, in which case nothing has been started and no busy bit is set.
void CVideoFrame::ToggleAutoCapture() {
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
    return;
  }
  if (!capture || full_screen_flag || still_busy_ || batchActive) return;
  // The count, interval and naming come from the auto-capture options.
  auto& store = kbase::SettingsStore::instance();
  const bool astronomy = kapp::IsAstronomyEdition;
  const char16_t* section = astronomy ? u"Autoastro" : u"Auto";
  int interval = 1;
  if (capture_hooks().auto_capture_options) {
    const std::optional<AutoCaptureOptions> o = capture_hooks().auto_capture_options(*this);
    if (!o) return;
    auto_.remaining = auto_.limit = o->limit;
    interval = o->interval;
    auto_.every_frame = o->every_frame;
    auto_.counter = o->first;
    auto_.counter_enabled = o->sequence;
    auto_.folder = o->folder;
    auto_.name_text.clear();
  } else {
    auto_.remaining = auto_.limit = std::max(1, store.GetProfileInt(section, u"Count", 10));
    interval = store.GetProfileInt(section, u"Interval", 1);
    // An interval of 0 or less means a capture for each arriving frame. No timer is set then;
    // OnFrameArrived() calls OnAutoCaptureTick() instead.
    auto_.every_frame = interval <= 0;
    auto_.counter = 1;
    auto_.counter_enabled = true;
    auto_.name_text = store.GetProfileString(u"titleext", u"title", u"");
  }
  auto_.running = true;
  set_busy(true, busy::kAutoCapture);
  if (!auto_.every_frame) SetTimer(timer::kAutoCapture, static_cast<std::uint32_t>(interval) * 1000);
}

void CVideoFrame::OnAutoCaptureTick() {
  if (!auto_.running) return;
  if (!capture_save_queue().HasEnoughMemory()) return;  // skipped: the count stays
  auto stop = [this] {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  };
  // remaining is counted down before the picture is taken. With a limit of 3 it goes to 2, 1 and
  // 0, and the run stops after the third picture is queued. A run that starts at 0 stops here
  // without a picture.
  if (--auto_.remaining < 0) return stop();
  const int format = capture_format_now();
  if (!capture || !corvane_can_grabber(capture, format)) return stop();
  if (still_busy_) return;
  CaptureSaveJob job;
  job.image = CaptureFrameToDib(false, format, &job.metadata);
  if (job.image.empty()) {
    // The run is stopped before the message is shown. A modal box still lets timers run, and
    // further ticks would open more boxes behind it.
    stop();
    ui::MessageBox(text_of(u"ids_videoautofail"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  job.format = format;
  const unsigned n = auto_.counter_enabled ? auto_.counter++ : 0;
  QueueCaptureSave(std::move(job), n, auto_.name_text.empty() ? nullptr : &auto_.name_text);
  if (auto_.remaining == 0) stop();
}

// Saves a triggered frame straight from the engine's thread. The lock is held until the frame is
// copied and queued, so neither the window nor its connection can go away meanwhile: the
// destructor and EndConnection() wait for it.
void CVideoFrame::OnTriggerFrame() {
  // On the engine's side: only the frame's state under the lock is read.
  std::lock_guard lock(trigger_lock());
  CVideoFrame* f = current_video_frame();
  if (!f || f->sourceKind != kSourceNative || !f->capture) return;
  const TriggerState& t = trigger_state();
  // Frames are saved here in mode 2 or during a trigger sequence, and then only if the setting is
  // 2 or the format is RAW. When memory is short the frame is left out and takes no sequence
  // number.
  if (!(t.mode == 2 || trigger_sequence())) return;
  const int seqmode = kbase::SettingsStore::instance().GetProfileInt(u"Auto", u"seqmode", 0);
  if (!(seqmode == 2 || t.capture_format == kCaptureFormatRaw) || !capture_save_queue().HasEnoughMemory()) return;
  CaptureSaveJob job;
  job.image = f->CaptureFrameToDib(false, t.capture_format, &job.metadata);
  if (job.image.empty()) return;
  job.format = t.capture_format;
  f->QueueCaptureSave(std::move(job), next_sequence_number(), nullptr);
}

ui::LRESULT CVideoFrame::OnCaptureTrigger(ui::Message& m) {
  switch (static_cast<int>(m.lParam)) {
    case kStillActionNewWindow: DeliverCapture(true); break;
    default:
      // Save As and the quick saves belong to the capture code; without it the still opens.
      if (capture_hooks().still_action) capture_hooks().still_action(*this, static_cast<int>(m.lParam));
      else DeliverCapture(true);
      break;
  }
  // The window stays busy until the still has been dealt with, so a new one cannot be asked for
  // while this one is being read from the engine. Clearing the flag also makes the pending timeout
  // harmless.
  still_busy_ = false;
  set_busy(false, busy::kStill);
  return 0;
}

void CVideoFrame::UpdateFrameRateStatus() {
  if (!capture) return;
  char16_t frames[32] = {}, rate[32] = {};
  corvane_get_property(capture, frames, rate);
  FrameRateInput in;
  in.frames = frames;
  in.rate = rate;
  in.trigger_sequence = trigger_sequence();
  in.counted = trigger_state().counted;
  in.wanted = trigger_state().wanted;
  set_pane(173, q(frame_rate_text(in)));
}

void CVideoFrame::OnExposureTimeChanged(std::uint32_t microseconds) {
  constexpr std::uint32_t kMicrosecondsPerTenth = 100000;
  exposureTenths = exposureFields = 0;
  exposureStart.invalidate();
  if (IQuilmar* cam = native_camera()) {
    // The progress display counts in tenths of a second: 2500000 microseconds are 25 tenths. The
    // field count is at least 1, so it can serve as a factor.
    exposureTenths = microseconds / kMicrosecondsPerTenth;
    const int fields = cam->get_Field();
    exposureFields = fields > 0 ? static_cast<std::uint32_t>(fields) : 1;
    exposureStart.start();
  }
  // Short exposures show no progress, as the text would only flicker. The product is made in 64
  // bits, since a long exposure times its fields could exceed 32. The old text is removed only
  // while the status bar has its video layout.
  if (std::uint64_t{exposureTenths} * exposureFields >= kMinExposureTenthsShown) {
    UpdateExposureProgress();
  } else if (kapp::FrameServices* mf = main_frame(); mf && mf->status_layout_kind() == kapp::kLayoutVideo) {
    mf->set_video_status_text(QString(), 0, 0);
  }
}

void CVideoFrame::UpdateExposureProgress() {
  // The clock is invalid for sources other than native cameras and until the first exposure time
  // is known; there is no progress to show then.
  if (!exposureStart.isValid()) return;
  const std::optional<ExposureProgress> p =
      exposure_progress(exposureTenths, exposureFields, static_cast<std::uint32_t>(exposureStart.elapsed()));
  if (!p) return;
  if (kapp::FrameServices* mf = main_frame()) mf->set_video_status_text(q(p->text), 100, p->percent);
}

void CVideoFrame::OnUpdateExposurePane(ui::CommandState&) { UpdateExposureProgress(); }

void CVideoFrame::UpdateTemperatureStatus() {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  std::int16_t t = 0;
  if (cam->get_Temperature(&t) != 0) return;
  set_pane(31260, q(temperature_text(t, !kapp::startup_settings().first.Centigrade)));
}

void CVideoFrame::UpdateStatusPanes() {
  // The frame rate is written first, and the text for a lost or opening camera replaces it in the
  // same pane further down. Swapping the two would hide that text behind the frame rate.
  UpdateFrameRateStatus();
  set_pane(147, q(live_size_text(capture != nullptr, GetLiveImageWidth(), GetLiveImageHeight())));
  kapp::FrameServices* mf = main_frame();
  if (mf && mf->magnification_table()) {
    const int sel = mf->magnification_table()->selected;
    const bool named = sel >= 0 && sel < kapp::kMagnificationEntries &&
                       mf->magnification_table()->entries[std::size_t(sel)].name[0];
    set_pane(31262, q(magnification_text(named ? mf->magnification_table()->entries[std::size_t(sel)].name : nullptr,
                                         named ? mf->magnification_table()->entries[std::size_t(sel)].resolution : 0)));
  }
  if (disconnected_) set_pane(173, text_of(u"ids_cameradisconnected"));
  else if (pending_) set_pane(173, text_of(u"ids_videoconnecting"));
  // The recording's state while one runs.
  if (capture_hooks().status_text) {
    if (const std::optional<std::u16string> t = capture_hooks().status_text(*this)) {
      set_pane(140, q(*t));
      return;
    }
  }
  if (recording()) {
    const std::uint32_t frames = corvane_dwframecount(capture);
    set_pane(140, QStringLiteral("%1 - %2 %3").arg(q(title), text_of(u"ids_recording")).arg(frames));
  } else if (!title.empty()) {
    set_pane(140, q(title));
  }
}

// Carries out what the camera pane asks of the current window. Requests that do not suit the
// source are ignored, so the pane need not know which kind of camera the window has.
void CVideoFrame::OnCameraPaneRequest(std::uint32_t id, std::uintptr_t wParam, std::intptr_t lParam) {
  const bool family = isFbs || isSam || isHis;
  switch (id) {
    case kapp::msg::kLiveAreaFlag: {
      const int area = static_cast<int>(lParam);
      const bool show = wParam != 0;
      bool applies = false;
      // Which areas exist depends on the source. For native cameras this is a range of area
      // numbers, so it rests on their order; for the others they are named one by one.
      // GetLiveAreaRect() applies matching limits when the areas are drawn.
      if (sourceKind == kSourceNative) applies = area >= kAreaExposure && area <= kAreaBlackBalance;
      else if (sourceKind == kSourceVideoDevice && family)
        applies = area == kAreaWhiteBalance || (area == kAreaExposure && isSam) ||
                  (area == kAreaRoi && (isSam || isHis));
      else if (sourceKind == kSourceNetwork) applies = area == kAreaWhiteBalance && network_takes_wb_area();
      if (applies) view_->set_area_shown(area, show);
      view_->viewport()->update();
      break;
    }
    case kapp::msg::kResolutionChosen: {
      if (!capture || sourceKind < kSourceNative || sourceKind > kSourceVideoDevice) break;
      corvane_set_esize(capture, static_cast<std::uint32_t>(wParam), lParam ? 1 : 0);
      // A non-zero lParam chooses the still size, 0 the preview size. A new still size changes
      // only the scale for stills here. For a network camera a new preview size calls for a fresh
      // handle, as after a change of codec.
      if (lParam) {
        LiveGeometry& g = live_geometry();
        int w = 0, h = 0;
        if (corvane_stillimage_size(capture, &w, &h) && (w != g.stillSize.cx || h != g.stillSize.cy)) {
          g.stillSize = SIZE{w, h};
          UpdateVideoScaleBar();
        }
      } else if (sourceKind == kSourceNetwork) {
        camera = corvane_get_interface(capture, nullptr);
      }
      view_->setFocus();
      break;
    }
    case kapp::msg::kFlipChanged: {
      view_->SyncLiveAreas();
      if (isHis) {
        // His devices keep their white-balance area in place: it is mirrored here.
        FRect r = view_->area(kAreaWhiteBalance);
        const float W = float(GetLiveImageWidth()), H = float(GetLiveImageHeight());
        // Bit 0 of wParam means a left-right flip, otherwise the flip is top to bottom. In a
        // picture 1000 wide an area from 100 to 300 moves to 700 to 900: the distance to the right
        // edge becomes the distance to the left one, and the width stays.
        if (wParam & 1) {
          const float w = std::trunc(r.width());
          r.left = W - r.right;
          r.right = r.left + w;
        } else {
          const float h = std::trunc(r.height());
          r.top = H - r.bottom;
          r.bottom = r.top + h;
        }
        view_->set_area(kAreaWhiteBalance, r);
      }
      view_->viewport()->update();
      break;
    }
    default: break;
  }
}

// ---- view ----------------------------------------------------------------------------------------

const ui::CommandTable CLiveView::kCommands(
    &ui::CommandTarget::kCommands,
    {
        ui::on_command(cmd::kFullScreen, &CLiveView::OnFullScreen),
        ui::on_update(cmd::kFullScreen, &CLiveView::OnUpdateFullScreen),
        ui::on_command_range(cmd::kZoomIn, cmd::kZoomOut, &CLiveView::OnZoomStep),
        ui::on_update_range(cmd::kZoomIn, cmd::kZoomOut, &CLiveView::OnUpdateConnected),
        ui::on_command_range(31176, 31187, &CLiveView::OnZoomCommand),
        ui::on_update_range(31176, 31187, &CLiveView::OnUpdateConnected),
        ui::on_command_range(31384, 31385, &CLiveView::OnZoomCommand),
        ui::on_update_range(31384, 31385, &CLiveView::OnUpdateConnected),
        ui::on_command_range(31411, 31414, &CLiveView::OnZoomCommand),
        ui::on_command_range(cmd::kBestFit, cmd::kBestFit, &CLiveView::OnZoomCommand),
        ui::on_update(cmd::kBestFit, &CLiveView::OnUpdateConnected),
        ui::on_command_range(cmd::kFitKey, cmd::kFitKey, &CLiveView::OnZoomCommand),
        ui::on_command_range(cmd::kZoom100Key, cmd::kZoom100Key, &CLiveView::OnZoomCommand),
        ui::on_command_range(cmd::kActualSize, cmd::kActualSize, &CLiveView::OnZoomCommand),
        ui::on_update(cmd::kActualSize, &CLiveView::OnUpdateConnected),
        ui::on_command_range(reticle::kCrosshairsCommand, reticle::kCrosshairsCommand, &CLiveView::OnReticle),
        ui::on_command_range(reticle::kCircleCommand, reticle::kCircleCommand, &CLiveView::OnReticle),
        ui::on_command_range(reticle::kCircleHoleCommand, reticle::kCircleHoleCommand, &CLiveView::OnReticle),
        ui::on_update(reticle::kCrosshairsCommand, &CLiveView::OnUpdateReticle),
        ui::on_update(reticle::kCircleCommand, &CLiveView::OnUpdateReticle),
        ui::on_update(reticle::kCircleHoleCommand, &CLiveView::OnUpdateReticle),
        ui::on_command(reticle::kCentreCommand, &CLiveView::OnReticleCentre),
        ui::on_update(reticle::kCentreCommand, &CLiveView::OnUpdateReticleCentre),
        ui::on_command(cmd::kTrack, &CLiveView::OnTrack),
        ui::on_update(cmd::kTrack, &CLiveView::OnUpdateTrack),
    });

const ui::MessageTable CLiveView::kMessages = ui::message_table<CLiveView>(
    &ui::Window::kMessages, {
                                {kapp::msg::kNewFrame, &CLiveView::OnFrameArrived},
                                {kapp::msg::kCaptureState, &CLiveView::OnCaptureState},
                                {kapp::msg::kCameraEvent, &CLiveView::OnCameraEvent},
                                {message::kConnectionStart, &CLiveView::OnLayersCurrent},
                                {kapp::msg::kVideoFormatChanged, &CLiveView::OnVideoFormatChanged},
                                {kapp::msg::kRefreshCameraDialogs, &CLiveView::OnRefreshCameraDialogs},
                            });

CLiveView::CLiveView(CVideoFrame* frame, int kind)
    : QAbstractScrollArea(frame), ui::Window(this), frame_(frame), kind_(kind) {
  setObjectName(QStringLiteral("liveView"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::StyledPanel);
  // With the accelerated view the engine draws each frame through OpenGL; the switch is read when
  // the window opens.
  if (accelerated_view_on()) setViewport(make_gl_viewport());
  // Qt does not clear the background for an opaque widget, so paintEvent() has to cover the whole
  // area itself: the surroundings, the video, or black in its place.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // One finger pans the video, two pinch its zoom.
  touch_ = std::make_unique<TouchGestures>(
      TouchGestures::Target{[this](int dx, int dy) { ScrollBy(dx, dy); },
                            [] {
                              return Ratio{live_geometry().zoomNum, live_geometry().zoomDen};
                            },
                            [this](int percent) { ZoomTo(percent); }});
  // The base class makes its viewport in its own constructor, where the override of
  // setupViewport() below is not reached yet. The attribute is therefore set here for the first
  // viewport and there for later ones.
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
}

void CLiveView::setupViewport(QWidget* v) {
  QAbstractScrollArea::setupViewport(v);
  v->setAttribute(Qt::WA_AcceptTouchEvents);
}

bool CLiveView::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // Touch events can reach the viewport before the constructor has made touch_. An event the
      // gestures do not use goes on to the base class.
      if (touch_ && touch_->Handle(static_cast<QTouchEvent*>(e))) return true;
      break;
    default: break;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void CLiveView::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  // The distance is subtracted so that the picture follows the finger: a move of 20 to the right
  // lowers the scroll value by 20 and shows more of the left side. A direction without scroll
  // range is left alone.
  if (h->maximum() > 0) h->setValue(std::max(0, h->value() - dx));
  if (v->maximum() > 0) v->setValue(std::max(0, v->value() - dy));
}

CLiveView::~CLiveView() {
  CloseToolWindows();
  // A view that dies in full screen has to give the flag back, or no other live view could go full
  // screen and captures would stay disabled.
  if (full_screen_) full_screen_flag = false;
  // The astronomy edition's reticle stays where it was put for the next live view. The view's own
  // kind (the frame's, given at construction): the frame may be half destroyed already.
  if (kapp::IsAstronomyEdition && frame_ && kind_ == kKindLive && overlay_centre_.x() >= 0 &&
      overlay_centre_.y() >= 0) {
    auto& store = kbase::SettingsStore::instance();
    store.WriteProfileInt(u"Settings", u"ptxDrawCrossCircle", overlay_centre_.x());
    store.WriteProfileInt(u"Settings", u"ptyDrawCrossCircle", overlay_centre_.y());
  }
}

bool CLiveView::any_full_screen() { return full_screen_flag; }

// The place of the whole zoomed picture in the viewport: centred where there is room, then shifted
// by the scroll position. Left and top may be negative. Painting, areas and overlays all start
// from this rectangle.
QRect CLiveView::ImageClientRect() const {
  const SIZE d{GetLiveViewWidth(), GetLiveViewHeight()};
  const RECT r = centred_image_rect(viewport()->width(), viewport()->height(), d);
  const QPoint s(horizontalScrollBar()->value(), verticalScrollBar()->value());
  return QRect(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
}

void CLiveView::UpdateScrollRanges() {
  const QSize vp = viewport()->size();
  // The range is what does not fit: a picture 1500 wide in a viewport of 1000 scrolls from 0 to
  // 500. A picture that fits gets 0 to 0, and the scroll bar goes away under Qt's default policy.
  horizontalScrollBar()->setRange(0, std::max(0, GetLiveViewWidth() - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, GetLiveViewHeight() - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
}

// Paints the surroundings, then the engine's frame, then the areas and overlays, and last a notice
// if the camera is lost or still opening. Each layer covers the one before, so the order is what
// the user sees.
void CLiveView::paintEvent(QPaintEvent* e) {
  const auto t0 = std::chrono::steady_clock::now();
  QPainter p(viewport());
  const QColor workspace = palette().color(QPalette::Dark);
  const QRect I = ImageClientRect();
  const QRegion around = QRegion(e->rect()) - QRegion(I);
  for (const QRect& r : around) p.fillRect(r, workspace);
  // The rulers follow the picture's origin and scale.
  frame_->hruler_->set_origin(I.left(), I.top());
  frame_->vruler_->set_origin(I.left(), I.top());
  const HCorvane h = frame_->connection();
  bool drawn = false;
  if (h && !I.isEmpty()) {
    const RECT dst{I.left(), I.top(), I.left() + I.width(), I.top() + I.height()};
    drawn = corvane_draw_gdi(h, &p, &dst, nullptr, GetLiveImageWidth(), GetLiveImageHeight()) != 0;
  }
  // Without a frame the picture's place is filled with black, as nothing else would clear it.
  // Areas and overlays are left out then, since they would mark places in a picture that is not
  // there.
  if (!drawn && !I.isEmpty()) p.fillRect(I & e->rect(), Qt::black);
  if (drawn) {
    ++frames_painted_;
    DrawLiveAreas(p, I);
    PaintOverlays(p, I);
  }
  if (frame_->disconnected() || frame_->connecting()) {
    // Say so over whatever was last shown.
    const QString text = text_of(frame_->connecting() ? u"ids_videoconnecting" : u"ids_cameradisconnected");
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    p.setFont(f);
    const QRect box = viewport()->rect();
    // The text is drawn twice, first in black and two pixels aside, so that it stays readable on
    // bright video as well as on dark.
    p.setPen(Qt::black);
    p.drawText(box.translated(2, 2), Qt::AlignCenter, text);
    p.setPen(QColor(255, 220, 0));
    p.drawText(box, Qt::AlignCenter, text);
  }
  paint_ns_ += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  // The clock runs from the first frame message not yet painted, started in OnFrameArrived(), to
  // the end of this paint. It is made invalid so that a repaint without a new frame is not
  // measured.
  if (drawn && frame_arrived_.isValid()) {
    if (on_frame_painted) on_frame_painted(static_cast<std::uint64_t>(frame_arrived_.nsecsElapsed()));
    frame_arrived_.invalidate();
  }
}

void CLiveView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollRanges();
}

void CLiveView::scrollContentsBy(int, int) { viewport()->update(); }

void CLiveView::keyPressEvent(QKeyEvent* e) {
  // Escape leaves full screen before an overlay can use the key. Otherwise the overlays are asked
  // in turn, and the first one that takes the key ends the search.
  if (e->key() == Qt::Key_Escape && full_screen_) return OnFullScreen();
  for (ViewOverlay* o : overlays_)
    if (o->KeyPress(e->key(), e->modifiers(), e->nativeVirtualKey())) return e->accept();
  QAbstractScrollArea::keyPressEvent(e);
}

void CLiveView::wheelEvent(QWheelEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier)) return QAbstractScrollArea::wheelEvent(e);
  OnZoomStep(e->angleDelta().y() > 0 ? cmd::kZoomIn : cmd::kZoomOut);
  e->accept();
}

void CLiveView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (full_screen_) OnFullScreen();
  else QAbstractScrollArea::mouseDoubleClickEvent(e);
}

// Sets the zoom to num/den, denominator first in the parameter list: SetLiveZoom(100, 50, ...) is
// 50 percent. It keeps either the picture's centre or the point now in the middle of the viewport
// in place, and tells the frame by message, which updates rulers and scale bar.
void CLiveView::SetLiveZoom(int den, int num, bool recentre) {
  if (den <= 0 || num <= 0) return;
  const Ratio r = clamp_zoom(Ratio{num, den});
  LiveGeometry& g = live_geometry();
  const QSize vp = viewport()->size();
  // The image point to keep in view.
  POINT keep{GetLiveImageWidth() / 2, GetLiveImageHeight() / 2};
  if (!recentre) {
    const RECT ir = centred_image_rect(vp.width(), vp.height(), SIZE{GetLiveViewWidth(), GetLiveViewHeight()});
    // Converts the middle of the viewport to an image coordinate with the old zoom, so it must run
    // before the new zoom is stored. At 2/1, scrolled by 200 in a viewport 1000 wide with the
    // picture at 0, the kept point is (200 + 500) / 2 = 350.
    keep.x = MulDiv(horizontalScrollBar()->value() - ir.left + vp.width() / 2, g.zoomDen, g.zoomNum);
    keep.y = MulDiv(verticalScrollBar()->value() - ir.top + vp.height() / 2, g.zoomDen, g.zoomNum);
  }
  zoom_num_ = r.num, zoom_den_ = r.den;
  remembered_ = r;
  g.zoomNum = r.num, g.zoomDen = r.den;
  // The ranges come before the values, because a scroll bar cuts a value to its present range;
  // after zooming in the wanted position could lie beyond the old one.
  UpdateScrollRanges();
  horizontalScrollBar()->setValue(live_scroll_for(keep.x, vp.width(), GetLiveViewWidth(), r.num, r.den));
  verticalScrollBar()->setValue(live_scroll_for(keep.y, vp.height(), GetLiveViewHeight(), r.num, r.den));
  viewport()->update();
  ui::PostMessage(frame_->hwnd(), kviews::msg::kZoomChanged, static_cast<ui::WPARAM>(r.num), r.den);
}

void CLiveView::FitLiveZoom() {
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  if (w <= 0 || h <= 0) return;
  // The size of the view itself is used, not that of the viewport, so visible scroll bars do not
  // make the fitted picture smaller. At least 1 percent is kept, since SetLiveZoom() rejects 0.
  const int p = std::max(1, fit_window_percent(w, h, width(), height()));
  SetLiveZoom(100, p, true);
}

void CLiveView::ZoomTo(int percent) {
  if (!frame_->connection()) return;
  // A negative percentage stands for fitting the window. 0 is passed on and rejected by
  // SetLiveZoom().
  if (percent < 0) return FitLiveZoom();
  SetLiveZoom(100, percent, false);
}

void CLiveView::OnZoomCommand(std::uint32_t id) {
  for (const cmd::ZoomCommand& z : cmd::kZoomCommands)
    if (z.id == id) return ZoomTo(z.percent);
}

void CLiveView::OnZoomStep(std::uint32_t id) {
  // The present zoom is turned into a percentage first, so 1/2 becomes 50, and the next step is
  // found from there. At either end of the steps there is no next one and the zoom stays.
  const int percent = MulDiv(zoom_num_, 100, zoom_den_);
  const std::optional<int> next = id == cmd::kZoomIn ? live_zoom_step_in(percent) : live_zoom_step_out(percent);
  if (next) SetLiveZoom(100, *next, false);
}

void CLiveView::OnUpdateConnected(ui::CommandState& s) { s.Enable(frame_->connection() != nullptr); }

void CLiveView::OnUpdateFullScreen(ui::CommandState& s) {
  s.Enable(frame_->connection() != nullptr);
  s.SetCheck(full_screen_);
}

void CLiveView::OnLiveSizeChanged() {
  const QSize now(GetLiveImageWidth(), GetLiveImageHeight());
  // A reticle keeps its place in the picture when the frame's size changes.
  if (overlay_mode_ != reticle::kNone && overlay_centre_.x() >= 0 && overlay_centre_.y() >= 0 &&
      !last_live_size_.isEmpty() && !now.isEmpty() && now != last_live_size_)
    overlay_centre_ = QPoint(MulDiv(overlay_centre_.x(), now.width(), last_live_size_.width()),
                             MulDiv(overlay_centre_.y(), now.height(), last_live_size_.height()));
  if (!now.isEmpty()) last_live_size_ = now;
  if (kapp::IsAstronomyEdition && frame_->kind() == kKindLive && !now.isEmpty() &&
      !QRect(QPoint(0, 0), now).contains(overlay_centre_)) {
    // Unset or outside the frame: the centre the last live view kept, if it fits this one.
    auto& store = kbase::SettingsStore::instance();
    const QPoint kept(store.GetProfileInt(u"Settings", u"ptxDrawCrossCircle", -1),
                      store.GetProfileInt(u"Settings", u"ptyDrawCrossCircle", -1));
    // A stored centre is used only if it lies inside this frame. Otherwise (-1, -1) marks it as
    // unset, a value the scaling above and the view's destructor both skip.
    overlay_centre_ = QRect(QPoint(0, 0), now).contains(kept) ? kept : QPoint(-1, -1);
  }
  ResetGreyArea();
  // The list is copied because an overlay may close itself when told, which would change overlays_
  // during the loop.
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->ImageChanged();
  UpdateScrollRanges();
  viewport()->update();
  frame_->RepaintAll();
}

void CLiveView::ResetGreyArea() {
  const float W = static_cast<float>(GetLiveImageWidth()), H = static_cast<float>(GetLiveImageHeight());
  // The middle third in both directions. For a width of 1000 it runs from 333 to 667, the same
  // whole number of pixels away from either side.
  areas_[kAreaGrey] = FRect{std::trunc(W / 3), std::trunc(H / 3), W - std::trunc(W / 3), H - std::trunc(H / 3)};
}

void CLiveView::set_area_shown(int kind, bool shown) {
  if (kind >= 0 && kind < 4) shown_[std::size_t(kind)] = shown;
  viewport()->update();
}

// Converts an area between the camera's coordinates and the displayed picture, in the direction
// to_camera gives. The mirror switches are read from the camera at each call, as they can change
// without this view. A read that fails leaves its switch at 0, and a source without mirror calls
// keeps the default transform.
FRect CLiveView::MapAreaToDisplay(const FRect& r, bool to_camera) const {
  AreaTransform t;
  const HCorvane h = frame_->connection();
  if (IQuilmar* cam = frame_->native_camera()) {
    std::int32_t hf = 0, vf = 0, rot = 0;
    cam->get_HFlip(&hf);
    cam->get_VFlip(&vf);
    cam->get_Option(option::kRotation, &rot);
    t = AreaTransform{hf != 0, vf != 0, rot};
  } else if (h && frame_->isFbs) {
    std::int32_t hf = 0, vf = 0;
    corvane_get_fbs(h, 3, &hf);
    corvane_get_fbs(h, 4, &vf);
    t = AreaTransform{hf != 0, vf != 0, 0};
  } else if (h && frame_->isHis) {
    std::int32_t hf = 0, vf = 0;
    corvane_get_his(h, 2, &hf);
    corvane_get_his(h, 3, &vf);
    t = AreaTransform{hf != 0, vf != 0, 0};
  } else if (frame_->network_takes_wb_area()) {
    // The mirror switches (parameters 37 and 36) are the library's own calls.
    const auto& f = kapp::network_camera_functions();
    int hf = 0, vf = 0;
    if (f.get_HFlip) f.get_HFlip(frame_->network_camera(), &hf);
    if (f.get_VFlip) f.get_VFlip(frame_->network_camera(), &vf);
    t = AreaTransform{hf != 0, vf != 0, 0};
  }
  const LiveGeometry& g = live_geometry();
  return map_area(r, t, g.unrotated(), g.rotation, to_camera);
}

// Reads the areas from the camera and stores them in display coordinates. It has to run after each
// change of region, binning, rotation or mirroring, because the stored rectangles are valid only
// for the geometry they were read in.
void CLiveView::SyncLiveAreas() {
  LiveGeometry& g = live_geometry();
  const SIZE u = g.unrotated();
  if (IQuilmar* cam = frame_->native_camera()) {
    auto read = [cam](int kind) {
      QuilmarRect r{};
      if (kind == kAreaWhiteBalance) cam->get_AWBAuxRect(&r);
      else if (kind == kAreaBlackBalance) cam->get_ABBAuxRect(&r);
      else cam->get_AEAuxRect(&r);
      return FRect{float(r.left), float(r.top), float(r.right), float(r.bottom)};
    };
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    cam->get_Roi(&x, &y, &w, &h);
    const FRect region{float(x), float(y), float(x + w), float(y + h)};
    for (int kind : {int(kAreaWhiteBalance), int(kAreaBlackBalance), int(kAreaExposure)}) {
      FRect a = read(kind);
      // An area outside the sensor region in use is placed anew inside it and sent to the camera.
      // It is then read back, so that what is drawn is what the camera really took.
      if (!area_inside(a, region)) {
        a = place_area_in_region(region);
        const QuilmarRect cr{int(a.left), int(a.top), int(a.right), int(a.bottom)};
        // The camera keeps its areas in its own coordinates: written back as placed.
        if (kind == kAreaWhiteBalance) cam->put_AWBAuxRect(&cr);
        else if (kind == kAreaBlackBalance) cam->put_ABBAuxRect(&cr);
        else cam->put_AEAuxRect(&cr);
        a = read(kind);
      }
      if (g.RoiActive) {
        // The camera counts from the sensor's corner, the picture from the region's. With a region
        // starting at 800 an area at 900 lies at 100 in the picture.
        a.left -= float(g.roiOffset.x), a.right -= float(g.roiOffset.x);
        a.top -= float(g.roiOffset.y), a.bottom -= float(g.roiOffset.y);
      }
      areas_[std::size_t(kind)] = MapAreaToDisplay(a, false);
    }
    const bool q = g.quarter_turn();
    // The region's area starts as the whole frame. After a quarter turn the displayed width is the
    // sensor's height, so the two sides change places.
    areas_[kAreaRoi] = FRect{0, 0, float(q ? u.cy : u.cx), float(q ? u.cx : u.cy)};
  } else if (frame_->source_kind() == kSourceVideoDevice) {
    areas_[kAreaRoi] = FRect{0, 0, float(u.cx), float(u.cy)};
    const float W = float(g.videoSize.cx), H = float(g.videoSize.cy);
    // These devices are not asked for an area; the middle fifth of the frame stands for it, from
    // 40 to 60 percent in each direction.
    areas_[kAreaWhiteBalance] = FRect{0.4f * W, 0.4f * H, 0.6f * W, 0.6f * H};
  } else if (frame_->network_takes_wb_area()) {
    SyncNetworkWhiteBalanceArea();
  }
  if (g.RoiSupported)
    if (const auto& f = kapp::live_region_hooks().roi_selection_changed) f();
}

void CLiveView::SyncNetworkWhiteBalanceArea() {
  const LiveGeometry& g = live_geometry();
  const float W = float(g.videoSize.cx), H = float(g.videoSize.cy);
  // The default is stored first and stays in force when a read below fails or gives an area
  // outside the picture.
  areas_[kAreaWhiteBalance] = FRect{0.4f * W, 0.4f * H, 0.6f * W, 0.6f * H};
  const auto& f = kapp::network_camera_functions();
  HPellind cam = frame_->network_camera();
  int v[4] = {};
  if (!f.get_Para) return;
  for (int i = 0; i < 4; ++i)
    if (f.get_Para(cam, kPellindWbLeft + i, &v[i]) < 0) return;
  // The camera counts in its capture size.
  int cw = 0, ch = 0;
  if (f.get_CapSize && f.get_CapSize(cam, &cw, &ch) >= 0 && cw > 0 && ch > 0 &&
      (cw != g.videoSize.cx || ch != g.videoSize.cy)) {
    // The four values are left, top, width and height. If the camera captures 3840 wide and the
    // video is 1920, a left edge of 800 becomes 400. Horizontal values scale by the widths and
    // vertical ones by the heights.
    v[0] = MulDiv(v[0], g.videoSize.cx, cw), v[2] = MulDiv(v[2], g.videoSize.cx, cw);
    v[1] = MulDiv(v[1], g.videoSize.cy, ch), v[3] = MulDiv(v[3], g.videoSize.cy, ch);
  }
  if (v[0] < 0 || v[1] < 0 || v[0] + v[2] > g.videoSize.cx || v[1] + v[3] > g.videoSize.cy) return;
  areas_[kAreaWhiteBalance] =
      MapAreaToDisplay(FRect{float(v[0]), float(v[1]), float(v[0] + v[2]), float(v[1] + v[3])}, false);
}

// Answers with an area's rectangle if this source has the area and it is shown. The grey area
// belongs to the program and is there for each source. When the answer is false, out is left
// untouched, so callers must test the result.
bool CLiveView::GetLiveAreaRect(int kind, FRect* out) const {
  if (kind == kAreaGrey) {
    *out = areas_[kAreaGrey];
    return true;
  }
  if (kind_ != 1 || !area_shown(kind)) return false;
  if (frame_->native_camera()) {
    *out = areas_[std::size_t(kind)];
    return true;
  }
  if (kind == kAreaWhiteBalance && frame_->network_takes_wb_area()) {
    *out = areas_[kAreaWhiteBalance];
    return true;
  }
  const bool family = frame_->isFbs || frame_->isSam || frame_->isHis;
  if (frame_->source_kind() == kSourceVideoDevice && family &&
      (kind == kAreaWhiteBalance || (kind == kAreaExposure && frame_->isSam) ||
       (kind == kAreaRoi && (frame_->isSam || frame_->isHis)))) {
    *out = areas_[std::size_t(kind)];
    return true;
  }
  return false;
}

bool CLiveView::GetLiveAreaClientRect(int kind, RECT* out) const {
  FRect r;
  if (!GetLiveAreaRect(kind, &r)) return false;
  *out = area_client_rect(r, live_geometry(), kind == kAreaGrey);
  return true;
}

bool CLiveView::GetRoiFromArea(int* x, int* y, int* width, int* height) const {
  bool hf = false, vf = false;
  if (IQuilmar* cam = frame_->native_camera()) {
    std::int32_t h = 0, v = 0;
    cam->get_HFlip(&h);
    cam->get_VFlip(&v);
    hf = h != 0, vf = v != 0;
  } else if (frame_->connection() && frame_->source_kind() == kSourceVideoDevice) {
    const int f = corvane_get_flip(frame_->connection());
    hf = (f & 1) != 0, vf = (f & 2) != 0;
  }
  // The drawn area is turned back into sensor coordinates with the mirror switches just read. The
  // outputs are written only when an acceptable region results.
  const std::optional<CameraRoi> r = roi_from_area(areas_[kAreaRoi], live_geometry(), hf, vf);
  if (!r) return false;
  *x = r->x, *y = r->y, *width = r->width, *height = r->height;
  return true;
}

// Puts the region marked by the user in force, or takes it away. The geometry is changed before
// the camera, and the areas are read again afterwards in the new geometry. The camera or device is
// addressed by put, whichever the source has.
void CLiveView::ApplyRoi(bool on) {
  LiveGeometry& g = live_geometry();
  const HCorvane h = frame_->connection();
  IQuilmar* cam = frame_->native_camera();
  auto put = [&](int x, int y, int w, int hh) {
    if (cam) cam->put_Roi(std::uint32_t(x), std::uint32_t(y), std::uint32_t(w), std::uint32_t(hh));
    else if (h && frame_->source_kind() == kSourceVideoDevice) corvane_put_roi(h, x, y, w, hh);
  };
  if (on) {
    int x = 0, y = 0, w = 0, hh = 0;
    if (!GetRoiFromArea(&x, &y, &w, &hh)) {
      ui::MessageBox(text_of(u"ids_roitosmall"), ui::MB_OK | ui::MB_ICONERROR, this);
      return;
    }
    if (cam) {
      // A region the camera already uses is not sent again, which also spares the overlays their
      // reset.
      std::uint32_t cx = 0, cy = 0, cw = 0, ch = 0;
      if (cam->get_Roi(&cx, &cy, &cw, &ch) >= 0 && int(cx) == x && int(cy) == y && int(cw) == w && int(ch) == hh)
        return;
    }
    ResetLiveOverlays();
    // A region that covers the whole frame from the corner counts as none, so RoiActive does not
    // stay set and no offset is subtracted later.
    if (w != g.videoSize.cx || hh != g.videoSize.cy || x || y) {
      g.RoiActive = true;
      g.roiOffset = POINT{x, y};
      g.roiSize = SIZE{w, hh};
    } else {
      g.clear_region();
    }
    put(x, y, w, hh);
  } else {
    // Without an active region there is nothing to undo. Otherwise four zeros are sent to give the
    // whole frame back.
    if (!g.RoiActive) return;
    ResetLiveOverlays();
    g.clear_region();
    put(0, 0, 0, 0);
  }
  SyncLiveAreas();
  OnLiveSizeChanged();
}

void CLiveView::ResetLiveOverlays() {
  ResetGreyArea();
  // A drag in progress ends: the areas are about to be read anew.
  area_handle_ = kHandleNone;
  area_kind_ = -1;
  if (frame_->connection()) corvane_reset(frame_->connection());
}

void CLiveView::DrawLiveAreas(QPainter& p, const QRect& image) {
  struct AreaStyle {
    int kind;
    const char16_t* label;
    QColor colour;
  };
  const AreaStyle styles[] = {
      {kAreaWhiteBalance, u"ids_whitebalance", QColor(255, 0, 0)},
      {kAreaBlackBalance, u"ids_blackbalance", QColor(255, 0, 128)},
      {kAreaExposure, u"ids_exposure", QColor(0, 255, 0)},
      {kAreaRoi, u"ids_roi", QColor(0, 0, 255)},
  };
  const int G = view_metrics().grab_margin;
  std::vector<QRect> labels;
  for (const AreaStyle& s : styles) {
    RECT r;
    if (!GetLiveAreaClientRect(s.kind, &r)) continue;
    if (s.kind == kAreaRoi && !live_geometry().RoiSupported) continue;
    QRect q(QPoint(r.left, r.top) + image.topLeft(), QPoint(r.right, r.bottom) + image.topLeft());
    // The frame is cut to the picture less its last column and row, so that the right and bottom
    // lines and their handles start from pixels that can be seen. An area wholly outside the
    // picture is skipped, label included.
    q = q.intersected(image.adjusted(0, 0, -1, -1));
    if (q.isEmpty()) continue;
    p.setPen(QPen(s.colour, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(q);
    // Eight handles, at the corners and the middle of each side, drawn with the same margin G
    // around their point: a margin of 4 gives squares of 9 pixels.
    for (QPoint c :
         {q.topLeft(), QPoint(q.center().x(), q.top()), q.topRight(), QPoint(q.right(), q.center().y()),
          q.bottomRight(), QPoint(q.center().x(), q.bottom()), q.bottomLeft(), QPoint(q.left(), q.center().y())})
      p.drawRect(QRect(c.x() - G, c.y() - G, 2 * G + 1, 2 * G + 1));
    QString label = text_of(s.label);
    if (s.kind == kAreaRoi) {
      int x = 0, y = 0, w = 0, h = 0;
      if (GetRoiFromArea(&x, &y, &w, &h)) {
        if (live_geometry().quarter_turn()) std::swap(w, h);
        // The label shows the size as delivered, so it is divided by the binning and made even:
        // 1006 with binning 4 gives 251 and shows 250. After a quarter turn width and height have
        // already changed places.
        if (const int b = live_geometry().binning; b > 1) w = w / b & ~1, h = h / b & ~1;
        label = QStringLiteral("%1 (%2%3%4)").arg(label).arg(w).arg(text_of(u"ids_mul")).arg(h);
      }
    }
    // Areas on the same place would write their labels over each other: a label moves right of
    // those it would cover.
    const QFontMetrics fm = p.fontMetrics();
    QRect box(q.left(), q.top() - fm.height(), fm.horizontalAdvance(label) + 1, fm.height());
    // After a move the label is compared with all earlier ones again, as it may now cover another.
    // Each move goes further right, past a label already placed, so the loop ends.
    for (bool moved = true; moved;) {
      moved = false;
      for (const QRect& other : labels)
        if (box.intersects(other)) box.moveLeft(other.right() + fm.averageCharWidth()), moved = true;
    }
    labels.push_back(box);
    p.drawText(QRect(box.left(), 0, q.right() - box.left() + ui::scale96(512, this), q.top()),
               Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, label);
  }
  DrawAfZone(p, image);
}

QRect CLiveView::AfZoneClientRect(const QRect& image) const {
  const int zone = frame_->af_zone_index();
  // The zone is drawn for a short time after it was chosen or focusing began, and then disappears
  // with a later repaint.
  if (zone < 0 || !frame_->af_zone_recent()) return {};
  int columns = 0, rows = 0;
  if (const std::uint8_t* d = frame_->network_record()) {
    std::uint32_t grid = 0;
    std::memcpy(&grid, d + kPellindAfGrid, 4);
    // A network camera packs its grid into one number, columns in the upper 16 bits and rows in
    // the lower.
    columns = int(grid >> 16), rows = int(grid & 0xFFFF);
  } else if (frame_->native_camera() || frame_->isHis >= his::kZoneGeneration) {
    columns = frame_->af_columns(), rows = frame_->af_rows();
  }
  if (columns <= 0 || rows <= 0) return {};
  const int cw = GetLiveImageWidth() / columns, ch = GetLiveImageHeight() / rows;
  // Zones are numbered row by row from the top left: with 15 columns zone 17 is column 2 of row 1.
  // Both edges are scaled separately and the far one is pulled back by a pixel, so neighbouring
  // zones do not overlap.
  const int col = zone % columns, row = zone / columns;
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  return QRect(
      QPoint(MulDiv(col * cw, num, den), MulDiv(row * ch, num, den)) + image.topLeft(),
      QPoint(MulDiv((col + 1) * cw, num, den), MulDiv((row + 1) * ch, num, den)) + image.topLeft() - QPoint(1, 1));
}

void CLiveView::DrawAfZone(QPainter& p, const QRect& image) {
  const QRect r = AfZoneClientRect(image);
  if (r.isEmpty()) return;
  p.setPen(QPen(QColor(255, 0, 0), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
}

// Switches between the frame and the full screen. Going in saves zoom, scroll position and parent,
// makes the view a top-level window and fits the picture; coming back undoes this in turn. Going
// in needs a connection, leaving does not, so a lost source cannot trap the user.
void CLiveView::OnFullScreen() {
  if (!full_screen_) {
    if (!frame_->connection() || full_screen_flag) return;
    saved_zoom_ = Ratio{zoom_num_, zoom_den_};
    saved_scroll_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    full_screen_ = full_screen_flag = true;
    saved_parent_ = parentWidget();
    setParent(nullptr);
    setFrameShape(QFrame::NoFrame);
    QScreen* screen = main_frame() ? main_frame()->window()->screen() : QGuiApplication::primaryScreen();
    setGeometry(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    showFullScreen();
    // The program's bars and the main frame step aside until the view comes back.
    if (kapp::FrameServices* mf = main_frame()) mf->set_full_screen(true);
    setFocus();
    FitLiveZoom();
    return;
  }
  full_screen_ = full_screen_flag = false;
  setParent(saved_parent_ ? saved_parent_ : frame_);
  setFrameShape(QFrame::StyledPanel);
  if (kapp::FrameServices* mf = main_frame()) mf->set_full_screen(false);
  show();
  frame_->RecalcLayout();
  // The zoom is restored after the layout and before the scroll position: the scroll ranges follow
  // from both, and a value outside them would be cut.
  SetLiveZoom(saved_zoom_.den, saved_zoom_.num, false);
  horizontalScrollBar()->setValue(saved_scroll_.x());
  verticalScrollBar()->setValue(saved_scroll_.y());
  setFocus();
}

ui::LRESULT CLiveView::OnFrameArrived(ui::Message&) {
  const HCorvane h = frame_->connection();
  if (!h) return 0;
  // One message stands for every frame since the last paint.
  const std::uint32_t frames = corvane_drain_frames(h);
  frame_->count_frames(frames);
  if (!frame_arrived_.isValid()) frame_arrived_.start();
  if (frame_->sourceKind == kSourceNative) {
    // The clock is valid only after OnExposureTimeChanged() for a native camera. A new frame means
    // that the next exposure has begun, so the progress starts over.
    if (frame_->exposureStart.isValid()) {
      frame_->exposureStart.start();
      frame_->UpdateExposureProgress();
    }
    if (trigger_sequence()) ++trigger_state().counted;
    // Each frame counts for a trigger run, also those one message stands for.
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(frames, 1); ++i) tell_trigger_group(true);
  }
  // This is the clock of an automatic capture without an interval: one attempt per message, even
  // if the message stands for several frames.
  if (frame_->auto_.running && frame_->auto_.every_frame) frame_->OnAutoCaptureTick();
  viewport()->update();
  if (strip_frame_hook) strip_frame_hook();
  return 0;
}

ui::LRESULT CLiveView::OnCaptureState(ui::Message& m) {
  const HCorvane h = frame_->connection();
  if (!h) return 0;
  // The bits are read from the engine rather than derived from the message, so they are right even
  // if several changes came before this message was handled.
  set_busy(corvane_fcapturing(h) != 0, busy::kRecording);
  set_busy(corvane_fbroadcasting(h) != 0, busy::kBroadcasting);
  if (m.wParam == kCorvaneCaptureFinished) {
    // The batch goes on before the message box is shown, which would otherwise hold up its timer
    // until the user answers.
    frame_->ContinueBatch();
    // A recording that ended on its own (disk full, camera gone) is closed and playable; say why.
    if (static_cast<int>(m.lParam) == kCorvaneDiskFull)
      ui::MessageBox(text_of(u"ids_diskfull"), ui::MB_OK | ui::MB_ICONWARNING, this);
  }
  return 0;
}

ui::LRESULT CLiveView::OnCameraEvent(ui::Message& m) {
  const HCorvane h = frame_->connection();
  if (!h || (kind_ != 1 && kind_ != 2)) return 0;
  const int code = static_cast<int>(m.wParam), value = static_cast<int>(m.lParam);
  // A network camera's events are its parameters' changes; the engine's own (the camera stopped
  // answering) are handled below as for every camera.
  const bool engine_fault = code == kCorvaneEventDisconnected || code == kCorvaneEventError ||
                            code == kCorvaneEventEndOfStream;
  if (frame_->source_kind() == kSourceNetwork && !engine_fault) {
    if (code == -1) corvane_notify(h, code, value);
    else notify_camera_event(code, value);
    return 0;
  }
  switch (code) {
    case kCorvaneEventEndOfStream:
      // The end of a file is left to the engine. For a network camera the end of the stream means
      // that the camera is gone, and it falls through to the handling of a lost connection.
      if (frame_->source_kind() != kSourceNetwork) {
        corvane_notify(h, code, value);
        break;
      }
      [[fallthrough]];
    case kCorvaneEventDisconnected:
    case kCorvaneEventError:
      // The camera went away: the window says so and the camera list is looked at again.
      frame_->set_disconnected(true);
      set_busy(corvane_fcapturing(h) != 0, busy::kRecording);
      if (main_frame()) ui::PostMessage(main_frame()->window()->hwnd(), kapp::msg::kRescanCameras);
      frame_->UpdateStatusPanes();
      break;
    case kCorvaneEventSizeChanged: {
      LiveGeometry& g = live_geometry();
      int w = 0, hh = 0;
      // The zoom is fitted only if the preview size really changed, so the user's zoom survives a
      // mere change of the still size, which is stored in either case.
      const bool changed = corvane_video_size(h, &w, &hh) && (w != g.videoSize.cx || hh != g.videoSize.cy);
      if (changed) g.videoSize = SIZE{w, hh};
      int sw = 0, sh = 0;
      if (corvane_stillimage_size(h, &sw, &sh)) g.stillSize = SIZE{sw, sh};
      if (changed) FitLiveZoom();
      break;
    }
    case 132: notify_camera_event(code, value); break;
    case kCorvaneEventTriggerFrame:
      // The engine raises this with every trigger-mode frame, which the frame message already
      // tells the trigger group of: a second trigger per frame would take frames nobody asked for.
    case 9:
    case 10:
    case 11:
    case 12:
      // The camera panel's dialogs refresh themselves on these when they land.
      break;
    default: corvane_notify(h, code, value); break;
  }
  return 0;
}

ui::LRESULT CLiveView::OnLayersCurrent(ui::Message&) { return 0; }

// The engine's families changed a camera setting by themselves: the camera pane's dialogs read it.
ui::LRESULT CLiveView::OnRefreshCameraDialogs(ui::Message& m) {
  if (const auto& refresh = kapp::shell_hooks().refresh_camera_dialogs) refresh(m.wParam);
  return 0;
}

ui::LRESULT CLiveView::OnVideoFormatChanged(ui::Message& m) {
  const HCorvane h = frame_->connection();
  if (!h) return 0;
  LiveGeometry& g = live_geometry();
  // Non-zero parameters announce a possible new size, and nothing is done when the size is the one
  // already known. With both at 0, as ReadLiveSizes() posts it, the steps below run without this
  // test.
  if (m.wParam || m.lParam) {
    int w = 0, hh = 0;
    if (corvane_video_size(h, &w, &hh)) {
      if (w == g.videoSize.cx && hh == g.videoSize.cy) return 0;
      g.videoSize = SIZE{w, hh};
      g.clear_region();
      forget_live_zoom();
    }
  }
  SyncLiveAreas();
  // The reticle, the grey area and the tool windows over the video follow the new size.
  OnLiveSizeChanged();
  set_busy(false, busy::kFormat);
  set_busy(corvane_fcapturing(h) != 0, busy::kRecording);
  set_busy(corvane_fbroadcasting(h) != 0, busy::kBroadcasting);
  int sw = 0, sh = 0;
  if (corvane_stillimage_size(h, &sw, &sh)) g.stillSize = SIZE{sw, sh};
  ui::PostMessage(frame_->hwnd(), kapp::msg::kVideoFormatChanged);
  // The user's zoom is set again on the new ranges; when none is remembered the picture is fitted
  // to the window.
  if (remembered_.num && remembered_.den) SetLiveZoom(remembered_.den, remembered_.num, false);
  else FitLiveZoom();
  frame_->UpdateStatusPanes();
  return 0;
}

// ---- the live window in the shell -----------------------------------------------------------------

namespace {
// The one video window, made of that kind when there is none.
CVideoFrame* video_window(int kind) {
  kapp::FrameServices* mf = main_frame();
  if (!mf) return nullptr;
  CVideoFrame* frame = current_video_frame();
  if (!frame) {
    frame = new CVideoFrame(kind);
    QMdiSubWindow* sub = mf->window()->add_child(frame);
    {
      std::lock_guard lock(trigger_lock());
      mf->set_video_frame(frame->hwnd());
    }
    QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [sub](QMdiSubWindow* w) {
      if (w == sub && kapp::frame()) ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kVideoStatusLayout, 1, 0);
    });
    sub->showMaximized();
    ui::PostMessage(frame->hwnd(), kapp::msg::kChildFrameCreated);
  } else if (auto* sub = qobject_cast<QMdiSubWindow*>(frame->parentWidget())) {
    mf->window()->activate_child(sub);
  }
  return frame;
}
}  // namespace

// True means that the request has been posted to the window, not that the camera is open. A
// failure to connect is reported later by kVideoConnectFailed. The request is copied into the
// message, so the caller's object may go.
bool OpenCameraWindow(const kapp::VideoDeviceRequest& camera) {
  CVideoFrame* frame = video_window(1);
  if (!frame) return false;
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(camera));
  return true;
}

bool OpenVideoWindow(const std::u16string& source, bool stream) {
  // A stream opens in a window of kind 1, like a camera, and a file in one of kind 2, which has
  // the playback strip.
  CVideoFrame* frame = video_window(stream ? 1 : 2);
  if (!frame) return false;
  ui::PostMessageOwned(frame->hwnd(), stream ? kapp::msg::kOpenBroadcast : kapp::msg::kOpenVideoSource,
                       std::make_unique<std::u16string>(source));
  return true;
}

namespace {
// Collects the state from which video_command_state() decides on enabling, checks and texts.
// Without a video window the defaults stay, with exists not set.
VideoCommandInput command_input() {
  VideoCommandInput in;
  in.astronomy = kapp::IsAstronomyEdition;
  in.full_screen = full_screen_flag;
  CVideoFrame* f = current_video_frame();
  if (!f) return in;
  const HCorvane h = f->connection();
  in.exists = true;
  in.view_kind = f->kind();
  in.source_kind = f->source_kind();
  in.connected = h != nullptr && !f->disconnected();
  in.previewing = in.connected && corvane_fpreviewing(h);
  in.source_set = in.connected && corvane_fsource(h);
  // Recording and broadcasting look at the handle alone and not at connected, so after a camera is
  // lost they still show what the engine is doing and can be stopped.
  in.recording = h && corvane_fcapturing(h);
  in.broadcasting = h && corvane_fbroadcasting(h);
  in.still_busy = f->still_busy();
  in.auto_capture = f->auto_capture_running();
  in.batch = f->batch_active();
  in.can_capture = f->CanCapture();
  in.can_grab_still = in.connected && corvane_can_grabber(h, capture_format_now());
  return in;
}
}  // namespace

// Connects the live window to the shell by filling its hooks. It is meant to run once: two of the
// hooks keep the function installed before them and call it, so a second run would wrap them
// around themselves.
void install_live_windows() {
  register_live_command_icons();
  install_overlay_pages();
  kapp::ImageWindowHooks& hooks = kapp::image_window_hooks();
  hooks.open_camera = [](const kapp::VideoDeviceRequest& c) { return OpenCameraWindow(c); };
  hooks.open_video = [](const std::u16string& source, bool stream) { return OpenVideoWindow(source, stream); };
  hooks.update_video_command = [](ui::CommandState& s) {
    const VideoCommandState st = video_command_state(s.id, command_input());
    s.Enable(st.enabled);
    s.SetCheck(st.checked);
    if (st.text_key) s.SetText(text_of(st.text_key));
  };
  hooks.video_command = [](std::uint32_t id) {
    CVideoFrame* f = current_video_frame();
    // Diagnosis is the one command that works without a video window, so it is handled before the
    // test for one.
    if (id == livecmd::kDiagnose) {
      kapp::FrameServices* mf = main_frame();
      corvane_diagnose(f ? f->connection() : nullptr, mf ? static_cast<std::uint64_t>(mf->window()->hwnd()) : 0);
      return;
    }
    // The state is worked out again when the command runs, because a key or a late click can
    // arrive after the state shown in the menu has become out of date.
    if (!f || !video_command_state(id, command_input()).enabled) return;
    switch (id) {
      case livecmd::kCapture: f->Capture(); break;
      case livecmd::kAutoCapture: f->ToggleAutoCapture(); break;
      case livecmd::kRecord: f->OnStartStopRecord(); break;
      case livecmd::kBatchRecord: f->OnBatchRecord(); break;
      case livecmd::kBroadcast: f->OnBroadcast(); break;
      default: break;
    }
  };
  hooks.trigger_frame = [] { CVideoFrame::OnTriggerFrame(); };
  hooks.exposure_time_changed = [](std::uint32_t us) {
    if (CVideoFrame* f = current_video_frame()) f->OnExposureTimeChanged(us);
  };
  hooks.video_window_request = [](std::uint32_t id, std::uintptr_t w, std::intptr_t l) {
    if (CVideoFrame* f = current_video_frame()) f->OnCameraPaneRequest(id, w, l);
  };
  hooks.mark_autofocus_start = [] {
    if (CVideoFrame* f = current_video_frame()) f->MarkAutoFocusStart();
  };
  hooks.set_video_codec = [](std::uint32_t codec) {
    CVideoFrame* f = current_video_frame();
    if (f) f->SetVideoCodec(codec);
    return f != nullptr;
  };
  hooks.set_rotation = [](int angle, bool force) {
    if (CVideoFrame* f = current_video_frame()) f->SetRotation(angle, force);
  };
  hooks.finish_captures = [] { drain_capture_save_queue(); };
  install_live_region_hooks();
  // What the Preferences change at once in the open camera and the status bar.
  kapp::PreferencesHost& prefs = kapp::preferences_host();
  prefs.native_camera = []() -> kapp::NativeCameraAutoExposure {
    CVideoFrame* f = current_video_frame();
    if (!f || !f->native_camera()) return {};
    // The camera is looked up at each call: the window may have gone in between.
    auto camera = [] {
      CVideoFrame* g = current_video_frame();
      return g ? g->native_camera() : nullptr;
    };
    return {[camera](std::uint32_t max_time_us, std::uint16_t max_gain) {
              if (IQuilmar* c = camera()) c->put_MaxAutoExpoTimeAGain(max_time_us, max_gain);
            },
            [camera](std::uint32_t option, std::int32_t value) {
              if (IQuilmar* c = camera()) c->put_Option(option, value);
            }};
  };
  prefs.temperature_unit_changed = [previous = prefs.temperature_unit_changed](bool celsius) {
    // The hook installed earlier is called first, so other users of the setting keep getting the
    // change.
    if (previous) previous(celsius);
    if (CVideoFrame* f = current_video_frame()) f->UpdateTemperatureStatus();
  };
  // The hidden vendor-request dialog talks to the native camera of the current video window.
  kapp::shell_hooks().vendor_request = [](kapp::VendorRequest& r) -> std::int32_t {
    CVideoFrame* f = current_video_frame();
    IQuilmar* cam = f ? f->native_camera() : nullptr;
    if (!cam) return kapp::kGeneralFailure;
    // The byte count is cleared before the call, so a failed request does not report the count of
    // an earlier one.
    r.transferred = 0;
    return cam->VenReq(r.scramble ? 1 : 0, r.request, r.direction, r.index, r.value, r.buffer.data(),
                       static_cast<std::uint32_t>(r.buffer.size()), &r.transferred);
  };
  // The toolbar's zoom box zooms the live window too.
  kapp::shell_hooks().zoom_sink = [previous = kapp::shell_hooks().zoom_sink](int zoom) {
    // The zoom goes to the live window only while it is the active child. For other windows the
    // earlier hook does the work as before.
    if (auto* f = dynamic_cast<CVideoFrame*>(kapp::frame() ? kapp::frame_window()->active_child() : nullptr))
      return f->view()->ZoomTo(zoom);
    if (previous) previous(zoom);
  };
}

}  // namespace kviews
