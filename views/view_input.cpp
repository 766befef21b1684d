// The view's mouse, wheel and keyboard.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "image/pixel_access.h"
#include "image/qt/data_object.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "measure/shapes/tools.h"
#include "measure/tools/mouse_tools.h"
#include "platform/base/format.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"
#include "views/view_tools.h"

namespace kviews {

namespace {
POINT pt(QPoint p) { return POINT{p.x(), p.y()}; }

Qt::CursorShape handle_cursor(int handle) {
  switch (handle) {
    case kHandleInside: return Qt::SizeAllCursor;
    case kHandleTopLeft:
    case kHandleBottomRight: return Qt::SizeFDiagCursor;
    case kHandleTop:
    case kHandleBottom: return Qt::SizeVerCursor;
    case kHandleTopRight:
    case kHandleBottomLeft: return Qt::SizeBDiagCursor;
    case kHandleRight:
    case kHandleLeft: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
  }
}
}  // namespace

void CVantorView::set_cursor_shape(Qt::CursorShape c) {
  if (viewport()->cursor().shape() != c) viewport()->setCursor(c);
}

// Where the selection or the rubber band shows, with its handles (client coordinates).
QRegion CVantorView::SelectionRegion() const {
  RECT r{};
  // A finished selection wins over a rubber band. While both bits are set, at the start of a new
  // band, the region is still that of the old selection.
  if (state_ & kStateSelection) r = GetSelectionClientRect();
  else if (!(state_ & kStateRubberBand) || !ClipToImageRect(press_, last_, &r)) return {};
  // Both rectangles are in scrolled device coordinates (client plus scroll), so the scroll is
  // taken off again: left 250 at scroll 200 lands at viewport x 50.
  const QPoint s = scroll_position();
  const int g = view_metrics().grab_margin + 2;
  return QRegion(
      QRect(QPoint(r.left - s.x(), r.top - s.y()), QPoint(r.right - s.x(), r.bottom - s.y())).adjusted(-g, -g, g, g));
}

// The lines of the measurement crosshair, when it is on screen.
QRegion CVantorView::CrosshairRegion() const {
  if (!crosshair_drawn_) return {};
  const int n = std::max(0, view_metrics().crosshair);
  const QSize c = viewport()->size();
  const QPoint p = crosshair_point_;
  // Each band reaches one pixel further than n on both sides: for n = 2 it is 7 wide, from p.x - 3
  // to p.x + 3.
  return QRegion(QRect(p.x() - n - 1, 0, 2 * n + 3, c.height())) |
         QRegion(QRect(0, p.y() - n - 1, c.width(), 2 * n + 3));
}

// ---- left press ----------------------------------------------------------------------------------

void CVantorView::OnLButtonDown(unsigned flags, QPoint client) {
  if (!HasContent()) return;
  // Overlays are asked first, in list order. The one that takes the press also gets the moves
  // first, and then the release, until OnLButtonUp clears overlay_grab_.
  for (ViewOverlay* o : overlays_)
    if (o->MouseDown(client)) {
      overlay_grab_ = o;
      return;
    }
  const bool ctrl_or_shift = (flags & (kMkControl | kMkShift)) != 0;
  // Ctrl or Shift arms a drag of the whole image out of the window.
  if (mouse_mode_ != kModeMeasure && ctrl_or_shift && !QWidget::mouseGrabber()) {
    if (is_image_kind(kind_)) {
      // This only arms the drag. OnMouseMove starts it once the pointer has gone far enough, and a
      // release before that just disarms it in EndMouseTracking.
      captured_ = true;
      drag_armed_ = true;
      drag_press_ = client;
      return;
    }
  }
  // press_, last_ and the selection rectangle are kept in this scrolled space, so scrolling
  // between press and move does not shift the anchor against the image.
  const QPoint device = client + scroll_position();
  switch (mouse_mode_) {
    case kModeTrack:
      if (IsInImageRect(client) && (horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0)) {
        panning_ = true;
        captured_ = true;
        pan_last_ = client;
        set_cursor_shape(Qt::ClosedHandCursor);
      }
      break;
    case kModeImageSelect: {
      // selection_handle_ tells OnMouseMove what the drag does: kHandleNone with the rubber band
      // bit draws a new band, another value moves or resizes the existing selection.
      selection_handle_ = kHandleNone;
      if (state_ & kStateSelection) {
        const int h = HitTestRect(pt(device), GetSelectionClientRect(), kAreaSelection);
        if (h != kHandleNone) {
          selection_handle_ = h;
          press_ = last_ = pt(device);
          set_cursor_shape(handle_cursor(h));
          captured_ = true;
          break;
        }
      }
      if (IsInImageRect(client)) {
        press_ = last_ = pt(device);
        // kStateSelection is not cleared here. OnMouseMove clears it once the band clips to a
        // rectangle on the image, so a click without a move keeps the old selection.
        state_ |= kStateRubberBand;
        set_cursor_shape(Qt::CrossCursor);
        captured_ = true;
      }
      break;
    }
    case kModeMeasure:
      if (MeasurePress(flags, client)) captured_ = true;
      break;
    default: break;
  }
}

// ---- moves ---------------------------------------------------------------------------------------

void CVantorView::OnMouseMove(unsigned flags, QPoint client) {
  // The overlay holding the press sees the move first, and if it declines the view carries on.
  // Hovering is offered only while no drag runs, so passing over an overlay cannot interrupt one.
  if (overlay_grab_ && overlay_grab_->MouseMove(client)) return;
  if (!overlay_grab_ && !captured_)
    for (ViewOverlay* o : overlays_)
      if (o->MouseHover(client)) return;
  if (drag_armed_) {
    if (!captured_) return;
    const QPoint d = client - drag_press_;
    if (std::abs(d.x()) >= QApplication::startDragDistance() || std::abs(d.y()) > QApplication::startDragDistance()) {
      // Both flags are cleared before the drag call, so a move or release arriving during or after
      // it finds no press pending.
      drag_armed_ = false;
      captured_ = false;
      if (!image_.empty()) kimage::drag_dib(this, image_);
    }
    return;
  }
  const bool inside = HasContent() && IsInImageRect(client);
  if (inside) {
    const QPoint g = viewport()->mapToGlobal(client);
    ui::SendMessage(frame_->hwnd(), msg::kRulerMarker, static_cast<ui::WPARAM>(g.x()), g.y());
  } else {
    ui::SendMessage(frame_->hwnd(), msg::kRulerMarker, static_cast<ui::WPARAM>(-1), -1);
  }
  const QPoint device = client + scroll_position();
  switch (mouse_mode_) {
    case kModeTrack:
      if (panning_) {
        // Uses client coordinates, not device ones: ScrollBy changes the scroll position, so a
        // device difference would include the view's own scrolling. pan_last_ moves along so that
        // each call passes only the newest step.
        const QPoint d = client - pan_last_;
        pan_last_ = client;
        ScrollBy(d.x(), d.y());
        set_cursor_shape(Qt::ClosedHandCursor);
      } else {
        set_cursor_shape(Qt::OpenHandCursor);
      }
      break;
    case kModeImageSelect:
      if (!captured_) {
        int h = kHandleNone;
        if (state_ & kStateSelection) h = HitTestRect(pt(device), GetSelectionClientRect(), kAreaSelection);
        set_cursor_shape(h != kHandleNone ? handle_cursor(h) : Qt::CrossCursor);
      } else if (selection_handle_ == kHandleNone && (state_ & kStateRubberBand)) {
        // Taken before last_ and state_ change. On the first real step of a band it covers the old
        // selection, which must be erased as the band appears.
        const QRegion before = SelectionRegion();
        last_ = pt(device);
        RECT r;
        if (ClipToImageRect(press_, last_, &r)) state_ &= ~kStateSelection;
        viewport()->update(before | SelectionRegion());
      } else if (selection_handle_ != kHandleNone) {
        const QRegion before = SelectionRegion();
        // Turns screen distance into image pixels. At zoom 1/4, 8 screen pixels are 32 image
        // pixels; at 2/1 one screen pixel is 0.5, which a whole number would lose.
        const float dx = static_cast<float>(device.x() - last_.x) * zoom_den_ / zoom_num_;
        const float dy = static_cast<float>(device.y() - last_.y) * zoom_den_ / zoom_num_;
        // Smaller steps are left pending: last_ stays put, so they add up until they count.
        if (std::fabs(dx) >= 0.01f || std::fabs(dy) >= 0.01f) {
          if (selection_handle_ == kHandleInside) {
            MoveRect(dx, dy, selection_, false);
          } else {
            // This before is the handle, and it hides the region of that name only inside this
            // block. ResizeRect can change selection_handle_, and the cursor must then follow.
            const int before = selection_handle_;
            ResizeRect(dx, dy, selection_handle_, selection_, false);
            if (before != selection_handle_) set_cursor_shape(handle_cursor(selection_handle_));
          }
          last_ = pt(device);
          viewport()->update(before | SelectionRegion());
        }
      }
      break;
    case kModeMeasure:
      if (kapp::IsAstronomyEdition) break;
      MeasureMove(flags, client);
      if (view_metrics().crosshair >= 0) {
        // The old region has to be taken while crosshair_point_ still holds the old place. Setting
        // crosshair_drawn_ from inside makes the crosshair vanish off the image, as its new region
        // is then empty.
        const QRegion before = CrosshairRegion();
        crosshair_drawn_ = inside;
        crosshair_point_ = client;
        viewport()->update(before | CrosshairRegion());
      }
      break;
    case kModePipette:
      set_cursor_shape(inside ? Qt::CrossCursor : Qt::OpenHandCursor);
      RefreshPipette(client);
      break;
    default: break;
  }
}

// Gives the pixel as "red, green, blue" text, or an empty string for a point outside the image or
// a bit depth not handled here.
QString CVantorView::PipetteText(int x, int y) const {
  auto v = kimage::dib_view(&image_);
  if (!v || x < 0 || y < 0 || x >= v->width || y >= v->height) return {};
  // row() counts from the opposite end to y: in an image 100 high, y = 0 reads row 99.
  const std::uint8_t* row = v->row(v->height - 1 - y);
  const unsigned bits = v->bits;
  if (kimage::dib_is_deep_count(bits)) {
    const std::uint8_t* p = row + 6 * x;
    // Deep pixels are three 16-bit values, low byte first: bytes 0x34, 0x12 give 4660. Colours lie
    // in the order blue, green, red, so index 2 is printed first.
    auto s = [p](int i) { return static_cast<unsigned>(p[2 * i] | (p[2 * i + 1] << 8)); };
    return QStringLiteral("%1, %2, %3").arg(s(2)).arg(s(1)).arg(s(0));
  }
  if (bits == 24 || bits == 32) {
    const std::uint8_t* p = row + (bits / 8) * x;
    return QStringLiteral("%1, %2, %3").arg(p[2]).arg(p[1]).arg(p[0]);
  }
  if (bits == 1 || bits == 4 || bits == 8) {
    const unsigned index = kimage::px::get_index(row, x, bits);
    const RGBQUAD c = v->color(index);
    return QStringLiteral("%1, %2, %3").arg(c.rgbRed).arg(c.rgbGreen).arg(c.rgbBlue);
  }
  return {};
}

void CVantorView::RefreshPipette(QPoint client) {
  if (!kapp::frame() || !is_image_kind(kind_) || !HasImage()) return;
  QPoint p = client;
  QString text;
  // ClientToImagePoint rewrites p into image coordinates. When it fails, text stays empty, which
  // wipes the last pixel's value from the pane.
  if (ClientToImagePoint(p)) text = PipetteText(p.x(), p.y());
  kapp::frame_window()->set_status_pane_text(kPanePipette, text);
}

// ---- release -------------------------------------------------------------------------------------

void CVantorView::EndMouseTracking(unsigned flags, QPoint client, bool commit) {
  // The old value is kept because captured_ is reset at once for every path below, while the
  // selection branch still has to know whether it owned the press. With commit false a rubber band
  // is dropped without making a selection.
  const bool was_captured = captured_;
  captured_ = false;
  if (drag_armed_ || image_.empty()) {
    drag_armed_ = false;
    return;
  }
  if (panning_) {
    panning_ = false;
    set_cursor_shape(Qt::OpenHandCursor);
    viewport()->update();
    return;
  }
  if (mouse_mode_ == kModeImageSelect && was_captured) {
    if (state_ & kStateRubberBand) {
      if (commit) last_ = pt(client + scroll_position());
      RECT r;
      if (commit && ClipToImageRect(press_, last_, &r)) {
        const RECT i = GetImageRect();
        // Makes the edges relative to the image's corner, then undoes the zoom: edge 30 with the
        // image at 10 and zoom 1/4 gives 20 * 4 / 1 = 80.
        const FRect s{static_cast<float>(MulDiv(r.left - i.left, zoom_den_, zoom_num_)),
                      static_cast<float>(MulDiv(r.top - i.top, zoom_den_, zoom_num_)),
                      static_cast<float>(MulDiv(r.right - i.left, zoom_den_, zoom_num_)),
                      static_cast<float>(MulDiv(r.bottom - i.top, zoom_den_, zoom_num_))};
        // When enlarged, a thin band can fall within one image pixel: at zoom 8/1, offsets 9 and
        // 11 both become 1. Such a band makes no selection.
        if (s.left < s.right && s.top < s.bottom) {
          selection_ = s;
          state_ |= kStateSelection;
        }
      }
      state_ &= ~kStateRubberBand;
      viewport()->update();
    }
    selection_handle_ = kHandleNone;
    UpdateHistogram();
    return;
  }
  if (mouse_mode_ == kModeMeasure) MeasureRelease(flags, client, commit);
}

void CVantorView::OnLButtonUp(unsigned flags, QPoint client) {
  if (ViewOverlay* o = overlay_grab_) {
    // Cleared before MouseUp, so the grab has ended whatever the overlay does there. If it returns
    // false, the release also goes to the view's own tracking.
    overlay_grab_ = nullptr;
    if (o->MouseUp(client)) return;
  }
  EndMouseTracking(flags, client, true);
}

void CVantorView::OnRButtonDown(unsigned flags, QPoint client) {
  if (mouse_mode_ == kModeImageSelect) {
    state_ &= ~kStateSelection;
    viewport()->update();
  } else if (mouse_mode_ == kModeMeasure) {
    if (!MeasureRightPress(flags, client)) OnTrack();
  }
}

void CVantorView::OnRButtonUp(unsigned flags, QPoint client) {
  if (mouse_mode_ == kModeMeasure) MeasureRightRelease(flags, client);
}

void CVantorView::OnMButtonDown(unsigned flags, QPoint) {
  if (flags & (kMkShift | kMkControl)) ApplyZoomCommand(cmd::kActualSize);
  else ApplyZoomCommand(cmd::kBestFit);
}

// ---- Qt events -----------------------------------------------------------------------------------

void CVantorView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  const unsigned f = mouse_flags(e->modifiers(), e->buttons());
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) OnLButtonDown(f, p);
  else if (e->button() == Qt::RightButton) OnRButtonDown(f, p);
  else if (e->button() == Qt::MiddleButton) OnMButtonDown(f, p);
}

void CVantorView::mouseMoveEvent(QMouseEvent* e) {
  OnMouseMove(mouse_flags(e->modifiers(), e->buttons()), e->position().toPoint());
}

void CVantorView::mouseReleaseEvent(QMouseEvent* e) {
  const unsigned f = mouse_flags(e->modifiers(), e->buttons());
  if (e->button() == Qt::LeftButton) OnLButtonUp(f, e->position().toPoint());
  else if (e->button() == Qt::RightButton) OnRButtonUp(f, e->position().toPoint());
}

void CVantorView::mouseDoubleClickEvent(QMouseEvent* e) {
  // Full screen is left by a double click; otherwise a double click is a press, unless the drawing
  // tool gives it a meaning of its own.
  if (e->button() == Qt::LeftButton && HasContent() && mouse_mode_ == kModeMeasure && !kapp::IsAstronomyEdition &&
      has_current_layer() && !overlay_grab_) {
    setFocus(Qt::MouseFocusReason);
    if (MeasureDoubleClick(mouse_flags(e->modifiers(), e->buttons()), e->position().toPoint())) {
      // Qt sends the double click in place of the second press, so the capture that OnLButtonDown
      // would have set is set here.
      captured_ = true;
      return;
    }
  }
  mousePressEvent(e);
}

void CVantorView::leaveEvent(QEvent* e) {
  ui::SendMessage(frame_->hwnd(), msg::kRulerMarker, static_cast<ui::WPARAM>(-1), -1);
  if (crosshair_drawn_) {
    crosshair_drawn_ = false;
    viewport()->update();
  }
  QAbstractScrollArea::leaveEvent(e);
}

// One finger pans the image, two pinch its zoom (live kinds through the live zoom).
void CVantorView::InstallTouch() {
  touch_ = std::make_unique<TouchGestures>(TouchGestures::Target{[this](int dx, int dy) { ScrollBy(dx, dy); },
                                                                 [this] { return zoom(); },
                                                                 [this](int percent) { ZoomTo(percent); }});
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
}

// The touch attribute belongs to the widget, so a viewport put in later needs it again;
// InstallTouch covers only the one present when it runs.
void CVantorView::setupViewport(QWidget* v) {
  QAbstractScrollArea::setupViewport(v);
  v->setAttribute(Qt::WA_AcceptTouchEvents);
}

bool CVantorView::viewportEvent(QEvent* e) {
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

void CVantorView::wheelEvent(QWheelEvent* e) {
  // One event is one zoom step whatever its size: an angle of 240 zooms once, just like 120. A
  // purely sideways turn has y = 0 and goes to the base class.
  if (wheel_zooms(e->modifiers()) && HasContent() && e->angleDelta().y() != 0) {
    if (e->angleDelta().y() > 0) OnZoomIn();
    else OnZoomOut();
    e->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(e);
}


// Returns 0 for keys that mean no zoom, which OnKeyDown relies on. Star and slash count only on
// the keypad; digits and signs work on either block, apart from the exception below. Key_Equal
// lets plus be typed without Shift.
std::uint32_t cmd::zoom_key_command(int key, bool ctrl, bool keypad) {
  if (!ctrl) return 0;
  if (keypad && key == Qt::Key_Asterisk) return kBestFit;
  if (keypad && key == Qt::Key_Slash) return kZoom100Key;
  // The astronomy edition keeps Ctrl with the keypad's 1 free.
  if (keypad && key == Qt::Key_1 && kapp::IsAstronomyEdition) return 0;
  switch (key) {
    case Qt::Key_0: return kBestFit;
    case Qt::Key_1: return kZoom100Key;
    case Qt::Key_2: return kZoom50Key;
    case Qt::Key_3: return kZoom33Key;
    case Qt::Key_4: return kZoom25Key;
    case Qt::Key_5: return kZoom20Key;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return kZoomIn;
    case Qt::Key_Minus: return kZoomOut;
    default: return 0;
  }
}

// Returns whether the key was used; on false keyPressEvent passes it to the base class. In measure
// mode the tool goes first, so it can take the arrows before they scroll.
bool CVantorView::OnKeyDown(int key, Qt::KeyboardModifiers mods, int repeat) {
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool keypad = mods & Qt::KeypadModifier;
  // A held Shift or Ctrl repeats the last move so a measuring tool redraws its constraint.
  if (has_current_layer()) {
    if (mouse_mode_ == kModeMeasure) {
      if (key == Qt::Key_Shift || key == Qt::Key_Control) {
        unsigned f = kMkRepeat;
        // The pressed key is tested besides the modifiers, so its flag is set even if mods does
        // not list it.
        if (ctrl || key == Qt::Key_Control) f |= kMkControl;
        if (shift || key == Qt::Key_Shift) f |= kMkShift;
        OnMouseMove(f, viewport()->mapFromGlobal(QCursor::pos()));
        return true;
      }
      if (MeasureKey(measure_tool_key(key), repeat, mouse_flags(mods, {}))) return true;
    }
  }
  switch (key) {
    case Qt::Key_PageUp: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
    case Qt::Key_PageDown: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
    case Qt::Key_Home: verticalScrollBar()->setValue(0); return true;
    case Qt::Key_End: verticalScrollBar()->setValue(verticalScrollBar()->maximum()); return true;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case Qt::Key_Up: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case Qt::Key_Down: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    default: break;
  }
  switch (const std::uint32_t zoom = cmd::zoom_key_command(key, ctrl, keypad)) {
    case 0: return false;
    case cmd::kZoomIn: OnZoomIn(); return true;
    case cmd::kZoomOut: OnZoomOut(); return true;
    default: ApplyZoomCommand(zoom); return true;
  }
}

void CVantorView::keyPressEvent(QKeyEvent* e) {
  for (ViewOverlay* o : overlays_)
    if (o->KeyPress(e->key(), e->modifiers(), e->nativeVirtualKey())) return e->accept();
  if (OnKeyDown(e->key(), e->modifiers(), e->count())) e->accept();
  else QAbstractScrollArea::keyPressEvent(e);
}

void CVantorView::keyReleaseEvent(QKeyEvent* e) {
  // Unlike a press, which stops at the first taker, the release goes to every overlay, so one that
  // reacted to the press can finish.
  for (ViewOverlay* o : overlays_) o->KeyRelease(e->key(), e->nativeVirtualKey());
  if ((e->key() == Qt::Key_Shift || e->key() == Qt::Key_Control) && has_current_layer() &&
      mouse_mode_ == kModeMeasure) {
    unsigned f = kMkRepeat;
    // Here the modifiers alone decide: letting go of Shift with Ctrl still down sends the Ctrl
    // flag without the Shift one, so the tool redraws without that constraint.
    if (e->modifiers() & Qt::ControlModifier) f |= kMkControl;
    if (e->modifiers() & Qt::ShiftModifier) f |= kMkShift;
    OnMouseMove(f, viewport()->mapFromGlobal(QCursor::pos()));
  }
  QAbstractScrollArea::keyReleaseEvent(e);
}

}  // namespace kviews
