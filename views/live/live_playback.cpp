// Pausing and playing a source, and the playback strip of a video file: its toolbar (speed, step,
// play/pause), the position slider and the position text, and the position pane.

#include <QLabel>
#include <QSlider>
#include <QToolBar>
#include <algorithm>

#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/ui/resource.h"
#include "views/live/live_shared.h"
#include "views/live/live_status.h"
#include "views/live/live_window.h"

namespace kviews {

using namespace live;
using namespace live_shared;

// The toolbar, text and slider are children of this frame, so Qt deletes them with it. The slider
// starts hidden.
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
    // The row with id 0 stands for a separator. It gets no commandId property, which
    // UpdatePlaybackButtons reads back as 0 and skips.
    if (!b.id) {
      toolbar_->addSeparator();
      continue;
    }
    QAction* a = toolbar_->addAction(kapp::named_icon(b.icon), text_of(b.tip));
    a->setToolTip(text_of(b.tip));
    a->setProperty("commandId", b.id);
    const std::uint32_t id = b.id;
    // The buttons are refreshed straight after the command, since a speed step may have reached a
    // limit and must then disable its own button.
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
  QObject::connect(slider_, &QSlider::sliderPressed, this, [this] { sliderDragging = true; });
  QObject::connect(slider_, &QSlider::sliderReleased, this, [this] { sliderDragging = false; });
  // setValue in UpdateSliderPosition also emits valueChanged. The flag tells that apart from the
  // user's input; without it each position read from the engine would be sent back as a seek.
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (!setting_slider_) OnSliderInput(v);
  });
  UpdatePlaybackButtons();
}

// Asks the same OnUpdateCmd handlers as the frame's other commands, so the rules for enabling stay
// in one place. It may be called before the toolbar exists.
void CVideoFrame::UpdatePlaybackButtons() {
  if (!toolbar_) return;
  for (QAction* a : toolbar_->actions()) {
    const std::uint32_t id = a->property("commandId").toUInt();
    if (!id) continue;
    ui::CommandState st;
    st.id = id;
    if (OnUpdateCmd(st) != Update::none) a->setEnabled(st.enabled);
    if (id == command::kPlayPause) {
      // The button shows what a click does: Play while paused or at the end, Pause while playing.
      const int state = capture ? corvane_get_state(capture) : kCorvaneStateIdle;
      // In any other state, and with no source at all, the button shows Pause.
      const bool play = state == kCorvaneStatePaused || state == kCorvaneStateStopped;
      a->setIcon(kapp::named_icon(play ? "play" : "pause"));
      a->setToolTip(text_of(play ? u"ids_pbplay" : u"ids_pause"));
      a->setText(a->toolTip());
    }
  }
}

void CVideoFrame::OnUpdatePlayback(ui::CommandState& s) {
  const bool file = capture && sourceKind == kSourceFile && kind_ == 2;
  int speed = 0;
  // The speed is asked only of a file. If the read fails, both Slower and Faster are disabled,
  // since the limits cannot be judged.
  const bool speed_known = file && corvane_get_Speed(capture, &speed) >= 0;
  switch (s.id) {
    case command::kPlaySlower: s.Enable(speed_known && speed > kSlowestSpeed); break;
    case command::kPlayFaster: s.Enable(speed_known && speed < kFastestSpeed); break;
    case command::kPlayPause:
      OnUpdateStartPause(s);
      // Takes back the check that OnUpdateStartPause sets while paused; this button shows the
      // state by its picture instead.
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
  // Speed is a signed step count with 0 as normal, and an id other than Faster counts as Slower
  // here. At either limit the clamp sends the same speed again. If the current speed cannot be
  // read, nothing is sent.
  corvane_put_Speed(capture, std::clamp(speed + (id == command::kPlayFaster ? 1 : -1), kSlowestSpeed, kFastestSpeed));
}

void CVideoFrame::OnStep() {
  if (!capture) return;
  UpdateFrameRateStatus();
  UpdateSliderPosition();
  corvane_step(capture);
  // The state is set to paused before UpdatePauseButton runs, because that reads the state back to
  // choose between Play and Pause.
  corvana_update_state(capture, kCorvaneStatePaused);
  UpdatePauseButton();
  UpdateSliderPosition();
}

void CVideoFrame::UpdateSliderPosition() {
  if (!capture) return;
  std::int64_t duration = 0;
  // A duration of 0 would divide by zero below, so the slider and text keep what they show.
  if (!corvane_get_seek(capture, &duration, nullptr) || duration == 0) return;
  const std::int64_t pos = corvane_get_pos(capture);
  if (slider_) {
    // Multiplies before dividing, in 64 bits; dividing first would give 0 until the very end. If
    // the range were 1000, 30 seconds of 120 would land at 250. The clamp holds a position beyond
    // the duration at the end of the slider.
    const int p = static_cast<int>(std::clamp<std::int64_t>(pos * kSliderRange / duration, 0, kSliderRange));
    setting_slider_ = true;
    slider_->setValue(p);
    setting_slider_ = false;
  }
  if (position_text_) {
    position_text_->setText(q(position_text(pos, duration)));
    RecalcLayout();
  }
}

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

// A file shows its position and duration. Other sources show the two overlay positions and the
// angle, but only while previewing or recording; otherwise the pane is empty.
QString CVideoFrame::PositionPaneText() const {
  if (!capture) return {};
  if (sourceKind == kSourceFile) {
    std::int64_t duration = 0;
    if (!corvane_get_seek(capture, &duration, nullptr) || duration == 0) return {};
    return q(position_text(corvane_get_pos(capture), duration));
  }
  if (!previewing() && !recording()) return {};
  // A move by 0, 0 and a turn by 0 serve as reads of the current values. The angle comes in
  // thousandths, so 45500 becomes 45.5.
  const CorvanePoint marker = corvane_markergeo_move(capture, 0, 0);
  const CorvanePoint water = corvane_water_move(capture, 0, 0);
  const double angle = corvane_water_rotate(capture, 0) / 1000.0;
  return q(kbase::format(tavrin_string(u"ids_videomarker"), int(marker.x), int(marker.y), int(water.x), int(water.y),
                         angle));
}

void CVideoFrame::OnUpdatePositionPane(ui::CommandState& s) { s.SetText(PositionPaneText()); }

// The strip's own buttons are updated first, so they are right even when there is no main frame.
// At the end of a file the strip shows Play, while a button on the main toolbar keeps its last
// picture, because only paused and running change it.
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
  // Posted, not sent, so that the refresh happens after the current handler has returned.
  ui::PostMessage(mf->window()->hwnd(), kapp::msg::kRefreshCommandState, 1, 0);
}

// Running pauses and paused runs. Stopped starts again only for a file, which is how one that has
// reached its end is replayed. Other states leave the engine alone, but the buttons and the view
// are still refreshed.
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

// In the astronomy edition, a frame of kind 1 can be paused only while recording; elsewhere
// previewing is enough. A disconnected source disables the command, but the check still follows
// the engine's paused state.
void CVideoFrame::OnUpdateStartPause(ui::CommandState& s) {
  const bool live = capture && !disconnected_;
  if (kapp::IsAstronomyEdition && kind_ == 1) s.Enable(live && recording());
  else s.Enable(live && (previewing() || recording()));
  s.SetCheck(capture && corvane_get_state(capture) == kCorvaneStatePaused);
}

}  // namespace kviews
