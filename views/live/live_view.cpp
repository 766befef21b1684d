// The live view: its command and message tables, scrolling, touch, the paint of the engine's
// picture, zoom, full screen, and the engine's messages (new frame, capture state, camera events,
// video format).

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTouchEvent>
#include <algorithm>
#include <chrono>

#include "image/qt/data_object.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/video_drag.h"
#include "measure/layers/hub.h"
#include "measure/tools/mouse_tools.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/gl_view.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/rulers.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {

using namespace live;
using namespace live_shared;

namespace {
// The camera pane learns of the cameras' own changes.
void notify_camera_event(int code, int value) {
  CVideoFrame* f = current_video_frame();
  if (!f) return;
  if ((code == 28 && f->source_kind() == kSourceNetwork) || (code == 131 && f->source_kind() == kSourceNative))
    f->view()->viewport()->update();
  if (kapp::shell_hooks().camera_option_changed) kapp::shell_hooks().camera_option_changed(code, value);
}
void tell_trigger_group(bool frameArrived) {
  const TriggerState& t = trigger_state();
  if (t.mode != 0 && t.on_event) t.on_event(frameArrived);
}
}  // namespace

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
  // As every view, the video starts in the grid mode chosen last.
  grid_mode_ = std::clamp(kbase::SettingsStore::instance().GetProfileInt(u"Ruler", u"Grid", 0), 0, 3);
  setFrameShape(QFrame::StyledPanel);
  // With the accelerated view the engine draws each frame through OpenGL; the switch is read when
  // the window opens.
  if (accelerated_view_on()) setViewport(make_gl_viewport());
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // One finger pans the video, two pinch its zoom.
  touch_ = std::make_unique<TouchGestures>(
      TouchGestures::Target{[this](int dx, int dy) { ScrollBy(dx, dy); },
                            [] {
                              return Ratio{live_geometry().zoomNum, live_geometry().zoomDen};
                            },
                            [this](int percent) { ZoomTo(percent); }});
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  // The measurement layers drawn over the video, known by this view as an image view's are.
  InitLayers(static_cast<const void*>(this), [this] { viewport()->update(); });
  drag_out = [](QObject* source, const QByteArray& block) {
    kimage::drag_block(source, kapp::video_drag_format(), block.constData(), static_cast<std::size_t>(block.size()),
                       kimage::DROPEFFECT_COPY | kimage::DROPEFFECT_MOVE | kimage::DROPEFFECT_LINK);
  };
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
  if (h->maximum() > 0) h->setValue(std::max(0, h->value() - dx));
  if (v->maximum() > 0) v->setValue(std::max(0, v->value() - dy));
}

CLiveView::~CLiveView() {
  CloseToolWindows();
  if (full_screen_) full_screen_flag = false;
  // The astronomy edition's reticle stays where it was put for the next live view. The view's own
  // kind (the frame's, given at construction): the frame may be half destroyed already.
  if (kapp::IsAstronomyEdition && frame_ && kind_ == kKindLive && overlay_centre_.x() >= 0 &&
      overlay_centre_.y() >= 0) {
    auto& store = kbase::SettingsStore::instance();
    store.WriteProfileInt(u"Settings", u"ptxDrawCrossCircle", overlay_centre_.x());
    store.WriteProfileInt(u"Settings", u"ptyDrawCrossCircle", overlay_centre_.y());
  }
  ReleaseLayers();
}

bool CLiveView::any_full_screen() { return full_screen_flag; }

QRect CLiveView::ImageClientRect() const {
  const SIZE d{GetLiveViewWidth(), GetLiveViewHeight()};
  const RECT r = centred_image_rect(viewport()->width(), viewport()->height(), d);
  const QPoint s(horizontalScrollBar()->value(), verticalScrollBar()->value());
  return QRect(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
}

void CLiveView::UpdateScrollRanges() {
  const QSize vp = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, GetLiveViewWidth() - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, GetLiveViewHeight() - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
}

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
  if (!drawn && !I.isEmpty()) p.fillRect(I & e->rect(), Qt::black);
  if (drawn) {
    ++frames_painted_;
    DrawLiveAreas(p, I);
    SyncLayerGeometry();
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
    p.setPen(Qt::black);
    p.drawText(box.translated(2, 2), Qt::AlignCenter, text);
    p.setPen(QColor(255, 220, 0));
    p.drawText(box, Qt::AlignCenter, text);
  }
  paint_ns_ += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  if (drawn && frame_arrived_.isValid()) {
    if (on_frame_painted) on_frame_painted(static_cast<std::uint64_t>(frame_arrived_.nsecsElapsed()));
    frame_arrived_.invalidate();
  }
}

void CLiveView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollRanges();
  if (fit_pending_) FitLiveZoom();
  SyncLayerGeometry();
}

void CLiveView::scrollContentsBy(int, int) {
  SyncLayerGeometry();
  viewport()->update();
}

void CLiveView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && full_screen_) return OnFullScreen();
  for (ViewOverlay* o : overlays_)
    if (o->KeyPress(e->key(), e->modifiers(), e->nativeVirtualKey())) return e->accept();
  // The measuring tools take Delete, the arrows and Ctrl+A first, as in an image window.
  if (mouse_mode_ == kModeMeasure && MeasureKey(measure_tool_key(e->key()), e->count(), mouse_flags(e->modifiers(), {})))
    return e->accept();
  if (MoveOverlayByKey(e->key(), e->modifiers())) return e->accept();
  if (ZoomKey(e)) return e->accept();
  QAbstractScrollArea::keyPressEvent(e);
}

bool CLiveView::ZoomKey(const QKeyEvent* e) {
  const std::uint32_t id = cmd::zoom_key_command(e->key(), e->modifiers() & Qt::ControlModifier,
                                                 e->modifiers() & Qt::KeypadModifier);
  if (!id) return false;
  if (id == cmd::kZoomIn || id == cmd::kZoomOut) OnZoomStep(id);
  else OnZoomCommand(id);
  return true;
}

bool CLiveView::MoveOverlayByKey(int key, Qt::KeyboardModifiers mods) {
  const HCorvane h = frame_->connection();
  const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier;
  if (!h || !(ctrl || shift)) return false;
  int dx = 0, dy = 0;
  switch (key) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return false;
  }
  // The engine turns the watermark in thousandths of a degree.
  constexpr int kWatermarkTurnStep = 1000;
  const bool watermark = corvane_water_can(h) != 0;
  if (ctrl && shift && dx != 0 && watermark) corvane_water_rotate(h, dx * kWatermarkTurnStep);
  else if (ctrl && corvane_markergeo_can(h)) corvane_markergeo_move(h, dx, dy);
  else if (shift && watermark) corvane_water_move(h, dx, dy);
  else return false;
  // The status bar's marker pane shows the new place at once, the picture with the next frame.
  if (kapp::FrameServices* mf = main_frame()) mf->window()->set_status_pane_text(pane::kPosition, frame_->PositionPaneText());
  viewport()->update();
  return true;
}

void CLiveView::wheelEvent(QWheelEvent* e) {
  if (!wheel_zooms(e->modifiers()) || e->angleDelta().y() == 0) return QAbstractScrollArea::wheelEvent(e);
  OnZoomStep(e->angleDelta().y() > 0 ? cmd::kZoomIn : cmd::kZoomOut);
  e->accept();
}

void CLiveView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (full_screen_) return OnFullScreen();
  // The drawing tool may end a figure with it; otherwise it is a press.
  if (e->button() == Qt::LeftButton && mouse_mode_ == kModeMeasure && HasLayerContent() &&
      MeasureDoubleClick(mouse_flags(e->modifiers(), e->buttons()), e->position().toPoint())) {
    measuring_ = true;
    return e->accept();
  }
  mousePressEvent(e);
}

void CLiveView::SetLiveZoom(int den, int num, bool recentre) {
  if (den <= 0 || num <= 0) return;
  const Ratio r = clamp_zoom(Ratio{num, den});
  fit_pending_ = false;
  LiveGeometry& g = live_geometry();
  const QSize vp = viewport()->size();
  // The image point to keep in view.
  POINT keep{GetLiveImageWidth() / 2, GetLiveImageHeight() / 2};
  if (!recentre) {
    const RECT ir = centred_image_rect(vp.width(), vp.height(), SIZE{GetLiveViewWidth(), GetLiveViewHeight()});
    keep.x = MulDiv(horizontalScrollBar()->value() - ir.left + vp.width() / 2, g.zoomDen, g.zoomNum);
    keep.y = MulDiv(verticalScrollBar()->value() - ir.top + vp.height() / 2, g.zoomDen, g.zoomNum);
  }
  zoom_num_ = r.num, zoom_den_ = r.den;
  remembered_ = r;
  g.zoomNum = r.num, g.zoomDen = r.den;
  UpdateScrollRanges();
  horizontalScrollBar()->setValue(live_scroll_for(keep.x, vp.width(), GetLiveViewWidth(), r.num, r.den));
  verticalScrollBar()->setValue(live_scroll_for(keep.y, vp.height(), GetLiveViewHeight(), r.num, r.den));
  SyncLayerGeometry();
  viewport()->update();
  ui::PostMessage(frame_->hwnd(), kviews::msg::kZoomChanged, static_cast<ui::WPARAM>(r.num), r.den);
}

void CLiveView::FitLiveZoom() {
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  if (w <= 0 || h <= 0) return;
  // A tab behind another keeps no room of its own: fitting into it would shrink the picture to a
  // speck. The fit waits until the view has its room again.
  if (viewport()->width() <= 0 || viewport()->height() <= 0) {
    fit_pending_ = true;
    return;
  }
  const int p = std::max(1, fit_window_percent(w, h, width(), height()));
  SetLiveZoom(100, p, true);
}

void CLiveView::ZoomTo(int percent) {
  if (!frame_->connection()) return;
  if (percent < 0) return FitLiveZoom();
  SetLiveZoom(100, percent, false);
}

void CLiveView::OnZoomCommand(std::uint32_t id) {
  for (const cmd::ZoomCommand& z : cmd::kZoomCommands)
    if (z.id == id) return ZoomTo(z.percent);
}

void CLiveView::OnZoomStep(std::uint32_t id) {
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
    overlay_centre_ = QRect(QPoint(0, 0), now).contains(kept) ? kept : QPoint(-1, -1);
  }
  ResetGreyArea();
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->ImageChanged();
  UpdateScrollRanges();
  SyncLayerGeometry();
  viewport()->update();
  frame_->RepaintAll();
}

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
    if (frame_->exposureStart.isValid()) {
      frame_->exposureStart.start();
      frame_->UpdateExposureProgress();
    }
    if (trigger_sequence()) ++trigger_state().counted;
    // Each frame counts for a trigger run, also those one message stands for.
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(frames, 1); ++i) tell_trigger_group(true);
  } else if (frame_->isHis) {
    if (const auto& count = kapp::shell_hooks().camera_frames_delivered) count(std::max<std::uint32_t>(frames, 1));
  }
  if (frame_->auto_.running && frame_->auto_.every_frame) frame_->OnAutoCaptureTick();
  viewport()->update();
  if (strip_frame_hook) strip_frame_hook();
  return 0;
}

ui::LRESULT CLiveView::OnCaptureState(ui::Message& m) {
  const HCorvane h = frame_->connection();
  if (!h) return 0;
  set_busy(corvane_fcapturing(h) != 0, busy::kRecording);
  set_busy(corvane_fbroadcasting(h) != 0, busy::kBroadcasting);
  if (m.wParam == kCorvaneCaptureFinished) {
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
      // A broadcast has no frames left to send and its Stop command is off with the camera gone.
      if (corvane_fbroadcasting(h)) corvane_stop_broadcast(h);
      set_busy(corvane_fbroadcasting(h) != 0, busy::kBroadcasting);
      if (main_frame()) ui::PostMessage(main_frame()->window()->hwnd(), kapp::msg::kRescanCameras);
      frame_->UpdateStatusPanes();
      break;
    case kCorvaneEventSizeChanged: {
      LiveGeometry& g = live_geometry();
      int w = 0, hh = 0;
      const bool changed = frame_->ReadVideoSize(&w, &hh) && (w != g.videoSize.cx || hh != g.videoSize.cy);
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

// The connection started: the panes show this view's layers.
ui::LRESULT CLiveView::OnLayersCurrent(ui::Message&) {
  if (!kapp::IsAstronomyEdition) kmeasure::SetActiveLayerSet(layer_window());
  return 0;
}

// The engine's families changed a camera setting by themselves: the camera pane's dialogs read it.
ui::LRESULT CLiveView::OnRefreshCameraDialogs(ui::Message& m) {
  if (const auto& refresh = kapp::shell_hooks().refresh_camera_dialogs) refresh(m.wParam);
  return 0;
}

ui::LRESULT CLiveView::OnVideoFormatChanged(ui::Message& m) {
  const HCorvane h = frame_->connection();
  if (!h) return 0;
  LiveGeometry& g = live_geometry();
  if (m.wParam || m.lParam) {
    int w = 0, hh = 0;
    if (frame_->ReadVideoSize(&w, &hh)) {
      if (w == g.videoSize.cx && hh == g.videoSize.cy) return 0;
      g.videoSize = SIZE{w, hh};
      g.clear_region();
      forget_live_zoom();
    }
  }
  // Objects of another format's pixels would measure the wrong things.
  if (!kapp::IsAstronomyEdition) {
    const bool shown = layers_->IsActive();
    kmeasure::CancelAllTools(layers_.get());
    measuring_ = false;
    layers_->RemoveAllLayers();
    layers_->ResetState();
    if (shown) kmeasure::SetActiveLayerSet(layer_window());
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
  if (remembered_.num && remembered_.den) SetLiveZoom(remembered_.den, remembered_.num, false);
  else FitLiveZoom();
  frame_->UpdateStatusPanes();
  return 0;
}

}  // namespace kviews
