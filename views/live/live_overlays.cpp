// What the live view draws over the engine's picture: the tool windows that sit on it (calibration
// line, grey-calibration area, line profile) and the reticle of a camera's video, with the mouse and
// keys they take first.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

#include "kit/identity.h"
#include "kit/video_drag.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/frame.h"
#include "views/grids.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/rulers.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {

using namespace live;

namespace {
// The table is built on the first call, as a function-local static, and then kept for the life of
// the program. AddCommands and commands() both come through here, so entries added later land in
// the same table that the views look their commands up in.
ui::CommandTableExtension& added_live_commands() {
  // The grids' commands are those of every grid host.
  static ui::CommandTableExtension e = [] {
    ui::CommandTableExtension x(&CLiveView::kCommands);
    x.add(grid_commands());
    x.add(CLiveView::edit_command_entries());
    x.add(CLiveView::measure_command_entries());
    return x;
  }();
  return e;
}

// The lowest byte is red, then green, then blue: 255 gives pure red and 0xFF0000 pure blue.
QColor colour_of(std::uint32_t colorref) {
  return QColor(int(colorref & 0xFF), int((colorref >> 8) & 0xFF), int((colorref >> 16) & 0xFF));
}

// Ties a command to the shape it draws and the mouse mode it starts. A new row also needs a case
// in DrawReticle, and a mouse mode between kModeCrosshairs and kModeCircleHole, because
// OnLButtonDown tests that range before it places the centre.
struct ReticleCommand {
  std::uint32_t id;
  int reticle;
  int mouse_mode;
};
constexpr ReticleCommand kReticleCommands[] = {
    {reticle::kCrosshairsCommand, reticle::kCrosshairs, kModeCrosshairs},
    {reticle::kCircleCommand, reticle::kCircle, kModeCircle},
    {reticle::kCircleHoleCommand, reticle::kCircleHole, kModeCircleHole},
};
}  // namespace

void CLiveView::AddCommands(std::vector<ui::CommandTable::Entry> entries) {
  added_live_commands().add(std::move(entries));
}
const ui::CommandTable& CLiveView::commands() const { return added_live_commands().table(); }

// ---- tool windows --------------------------------------------------------------------------------

QSize CLiveView::OverlayImageSize() const {
  // Without a connection or a known size the result is a default QSize, which is -1 by -1, so
  // callers can test it with isValid().
  if (!frame_->connection()) return {};
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  return w > 0 && h > 0 ? QSize(w, h) : QSize();
}

void* CLiveView::overlay_engine() const { return frame_->connection(); }

QRectF CLiveView::grey_area() const {
  const FRect& r = areas_[std::size_t(kAreaGrey)];
  return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}

// Only stores the corners, narrowed from double to float; it asks for no repaint.
void CLiveView::set_grey_area(const QRectF& r) {
  areas_[std::size_t(kAreaGrey)] = FRect{float(r.left()), float(r.top()), float(r.right()), float(r.bottom())};
}

// The list holds plain pointers and does not own them. Its order matters twice: the overlay added
// first is painted lowest, yet is the first to be offered a mouse press. Adding one again changes
// nothing but the repaint.
void CLiveView::AddOverlay(ViewOverlay* o) {
  if (std::find(overlays_.begin(), overlays_.end(), o) == overlays_.end()) overlays_.push_back(o);
  viewport()->update();
}

void CLiveView::RemoveOverlay(ViewOverlay* o) {
  overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), o), overlays_.end());
  // Without this, the next mouse move or release would still be sent to the overlay that has just
  // gone.
  if (overlay_grab_ == o) overlay_grab_ = nullptr;
  viewport()->update();
}

void CLiveView::CloseToolWindows() {
  // Works on a copy, so a Close that ends in RemoveOverlay cannot invalidate the iterator of this
  // loop.
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->Close();
}

// Later items cover earlier ones: grid, reticle, selection, measurement layers, then the tool
// windows on top. The clip to the picture holds for the layers alone; restore() lifts it before
// the tools paint.
void CLiveView::PaintOverlays(QPainter& p, const QRect& image) {
  DrawGridGdi(*this, p, image);
  if (kind_ == kKindLive && overlay_mode_ != reticle::kNone) DrawReticle(p, image);
  DrawSelection(p, image);
  p.save();
  p.setClipRect(image);
  PaintLayers(p, image, mouse_mode_ == kModeMeasure);
  p.restore();
  for (ViewOverlay* o : overlays_) o->Paint(p);
}

// ---- grid ----------------------------------------------------------------------------------------

double CLiveView::LiveResolution() const {
  const LiveGeometry& g = live_geometry();
  if (kapp::IsAstronomyEdition || g.calibration <= 0 || g.maxVideoSize.cx <= 0) return 0;
  // Scales the full-size calibration to the current video size. With a calibration of 4, binning 2
  // and video 1000 wide out of at most 2000, the result is 4 / 2 * 1000 / 2000 = 1. A result of 0
  // means there is no usable resolution.
  return g.calibration / std::max(1, g.binning) * g.videoSize.cx / g.maxVideoSize.cx;
}

SIZE CLiveView::grid_image_size() const { return SIZE{GetLiveImageWidth(), GetLiveImageHeight()}; }
bool CLiveView::grid_has_content() const { return frame_->connection() != nullptr; }
void CLiveView::grid_repaint() {
  frame_->hruler_->update();
  frame_->vruler_->update();
  viewport()->update();
}
int CLiveView::grid_origin(bool vertical) const {
  // Lines are kept in camera pixels: the applied region's origin, its other axis on a quarter turn.
  const LiveGeometry& g = live_geometry();
  if (!g.RoiActive) return 0;
  // With a region offset of (100, 40), vertical gives 100 on an upright picture and 40 after a
  // quarter turn; the other direction gives the reverse.
  return vertical != g.quarter_turn() ? g.roiOffset.x : g.roiOffset.y;
}

// ---- reticle -------------------------------------------------------------------------------------

QPoint CLiveView::ClientCentreToLive() const {
  // Takes the middle of the viewport, adds the scroll position, subtracts the margin left of or
  // above the centred picture, and undoes the zoom. With a viewport 800 wide, scrolled by 200, no
  // margin and zoom 1/2, x is (400 + 200) * 2 / 1 = 1200.
  const QSize vp = viewport()->size();
  const RECT ir = centred_image_rect(vp.width(), vp.height(), SIZE{GetLiveViewWidth(), GetLiveViewHeight()});
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  return QPoint(MulDiv(vp.width() / 2 + horizontalScrollBar()->value() - ir.left, den, num),
                MulDiv(vp.height() / 2 + verticalScrollBar()->value() - ir.top, den, num));
}

void CLiveView::OnReticle(std::uint32_t id) {
  const auto* c = std::find_if(std::begin(kReticleCommands), std::end(kReticleCommands),
                               [id](const ReticleCommand& r) { return r.id == id; });
  if (c == std::end(kReticleCommands) || kind_ != kKindLive) return;
  // The test is on the mouse mode, not on what is drawn. After OnTrack the reticle can still be on
  // screen, and its command then takes up the mouse mode again instead of removing the reticle.
  if (mouse_mode_ == c->mouse_mode) {
    // The command again: the reticle goes and the view pans again.
    overlay_mode_ = reticle::kNone;
    OnTrack();
    viewport()->update();
    return;
  }
  mouse_mode_ = c->mouse_mode;
  if (overlay_mode_ != c->reticle) {
    overlay_mode_ = c->reticle;
    const QPoint p = overlay_centre_;
    // Changing shape keeps a centre that still lies in the picture. One at (1500, 900) is outside
    // a 1280 by 720 picture, so it moves to the middle of the visible part.
    const bool inside = p.x() >= 0 && p.y() >= 0 && p.x() < GetLiveImageWidth() && p.y() < GetLiveImageHeight();
    if (!inside) overlay_centre_ = ClientCentreToLive();
  }
  viewport()->setCursor(Qt::CrossCursor);
  viewport()->update();
}

void CLiveView::OnReticleCentre() {
  if (kind_ != kKindLive) return;
  overlay_centre_ = ClientCentreToLive();
  viewport()->update();
}

// Changes only what the mouse does. overlay_mode_ is left alone, so a reticle stays drawn while
// the view pans; OnReticle clears it itself before calling here.
void CLiveView::OnTrack() {
  mouse_mode_ = kModeTrack;
  centre_dragging_ = false;
  viewport()->unsetCursor();
}

void CLiveView::OnUpdateTrack(ui::CommandState& s) {
  s.Enable(frame_->connection() != nullptr);
  s.SetCheck(mouse_mode_ == kModeTrack);
}

// The check follows the mouse mode, so a reticle that is still drawn while the view pans shows
// unchecked.
void CLiveView::OnUpdateReticle(ui::CommandState& s) {
  for (const ReticleCommand& c : kReticleCommands)
    if (c.id == s.id) s.SetCheck(mouse_mode_ == c.mouse_mode);
  s.Enable(kind_ == kKindLive);
}

void CLiveView::OnUpdateReticleCentre(ui::CommandState& s) { s.Enable(kind_ == kKindLive); }

void CLiveView::DrawReticle(QPainter& p, const QRect& R) const {
  if (overlay_centre_.x() < 0 || overlay_centre_.y() < 0 || R.isEmpty()) return;
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  // The reverse of the conversion in OnLButtonDown: live pixel 600 at zoom 1/2 lies 300 pixels
  // from the picture's left edge.
  const int cx = R.left() + MulDiv(overlay_centre_.x(), num, den);
  const int cy = R.top() + MulDiv(overlay_centre_.y(), num, den);
  // R's right and bottom edges as the drawing surface counts them (one past the last pixel).
  const int top = R.top(), bottom = R.top() + R.height();
  const int W = R.width(), H = R.height();
  const int gx = ui::scale96(reticle::kGap, this), gy = gx;
  // Read at each paint, so a changed setting shows at the next repaint. The default of 255 is red.
  const auto colour =
      static_cast<std::uint32_t>(kbase::SettingsStore::instance().GetProfileInt(u"Ruler", u"clrReticule", 255));
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(colour_of(colour), 0));
  p.setBrush(Qt::NoBrush);
  switch (overlay_mode_) {
    case reticle::kCrosshairs:
      // Two diagonal double lines, open at the centre: x - y and x + y constant, top edge to bottom.
      for (int g : {-gx, gx}) {
        // With the centre at (100, 80) and a gap of 10, d is 10 or 30 and s is 170 or 190. At
        // height 80 both diagonals therefore pass x = 90 and x = 110, one gap either side of the
        // centre.
        const int d = cx - cy + g, s = cx + cy + g;
        p.drawLine(QPoint(d + top, top), QPoint(d + bottom, bottom));
        p.drawLine(QPoint(s - top, top), QPoint(s - bottom, bottom));
      }
      break;
    case reticle::kCircle:
    case reticle::kCircleHole: {
      const int qw = W / 4, qh = H / 4;
      if (overlay_mode_ == reticle::kCircle) {
        p.drawLine(QPoint(cx - qw, cy), QPoint(cx + qw, cy));
        p.drawLine(QPoint(cx, cy - qh), QPoint(cx, cy + qh));
      } else {
        p.drawLine(QPoint(cx - qw, cy), QPoint(cx - gx, cy));
        p.drawLine(QPoint(cx + gx, cy), QPoint(cx + qw, cy));
        p.drawLine(QPoint(cx, cy - qh), QPoint(cx, cy - gy));
        p.drawLine(QPoint(cx, cy + gy), QPoint(cx, cy + qh));
      }
      // The radii come from the shorter side of the zoomed picture: 960 by 720 gives 45 and 60.
      for (int r : {std::min(W, H) / 16, std::min(W, H) / 12}) p.drawEllipse(QRect(cx - r, cy - r, 2 * r, 2 * r));
      break;
    }
    default: break;
  }
  p.restore();
}

// ---- mouse and keys ------------------------------------------------------------------------------

void CLiveView::OnLButtonDown(QPoint client, unsigned flags) {
  // The first overlay to accept the press holds the mouse until release. The handlers below are
  // tried in turn and the first to return true ends the press, so their order decides who wins
  // where they overlap.
  for (ViewOverlay* o : overlays_)
    if (o->MouseDown(client)) {
      overlay_grab_ = o;
      return;
    }
  // A click picks the zone automatic focus looks at, where the camera takes one.
  if (mouse_mode_ != kModeMeasure && PickAfZone(client)) return;
  // Measuring skips this, so that a press with Ctrl or Shift reaches the measuring tool.
  if (mouse_mode_ != kModeMeasure && ArmDragOut(client, flags)) return;
  if (GrabLiveArea(client)) return;
  if (SelectionButtonDown(client)) return;
  // The measuring tools draw and edit the objects of the current layer over the video.
  if (mouse_mode_ == kModeMeasure) {
    if (HasLayerContent()) measuring_ = MeasurePress(flags | kMkLButton, client);
    return;
  }
  // The astronomy edition places the reticle's centre where the user presses.
  if (kapp::IsAstronomyEdition && kind_ == kKindLive && overlay_mode_ != reticle::kNone &&
      mouse_mode_ >= kModeCrosshairs && mouse_mode_ <= kModeCircleHole) {
    const QRect I = ImageClientRect();
    if (!I.contains(client)) return;
    const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
    overlay_centre_ = QPoint(MulDiv(client.x() - I.left(), den, num), MulDiv(client.y() - I.top(), den, num));
    centre_dragging_ = true;
    viewport()->update();
  }
}

// Only arms the drag; OnMouseMove starts it once the pointer has gone far enough. Returning true
// keeps the press from the later handlers. Shift asks for a still and wins when Ctrl is held too,
// and the engine must be able to deliver the kind that is asked for.
bool CLiveView::ArmDragOut(QPoint client, unsigned flags) {
  if (!(flags & (kMkControl | kMkShift)) || QWidget::mouseGrabber()) return false;
  HCorvane c = frame_->connection();
  if (!c || frame_->auto_capture_running() || frame_->still_busy()) return false;
  const bool still = (flags & kMkShift) != 0;
  if (still ? !corvane_can_grabber_stillimage(c) : !corvane_can_grabber(c, 0)) return false;
  drag_armed_ = true;
  drag_still_ = still;
  drag_press_ = client;
  return true;
}

void CLiveView::OnMouseMove(QPoint client, unsigned flags) {
  if (drag_armed_) {
    const QPoint d = client - drag_press_;
    // With a drag distance of 10, a move of 10 pixels sideways starts the drag, while up or down
    // it takes 11.
    if (std::abs(d.x()) < QApplication::startDragDistance() && std::abs(d.y()) <= QApplication::startDragDistance())
      return;
    // Cleared before the hook is called, so that a mouse move arriving while drag_out runs does
    // not start a second drag.
    drag_armed_ = false;
    if (drag_out)
      drag_out(this, kapp::pack_video_drag_block({static_cast<std::uint64_t>(frame_->hwnd()), drag_still_}));
    return;
  }
  if (ViewOverlay* o = overlay_grab_) {
    o->MouseMove(client);
    return;
  }
  for (ViewOverlay* o : overlays_)
    if (o->MouseMove(client)) return;
  if (grabbed_area() >= 0) {
    DragLiveArea(client, false);
    return;
  }
  if (SelectionMouseMove(client)) return;
  // Hovering is skipped during a reticle drag or a measuring stroke, which would otherwise stall
  // whenever the pointer crossed an area.
  if (!centre_dragging_ && !measuring_ && HoverLiveAreas(client)) return;
  if (mouse_mode_ == kModeMeasure) {
    if (HasLayerContent()) MeasureMove(flags, client);
    return;
  }
  if (centre_dragging_) {
    const QRect I = ImageClientRect();
    const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
    // A drag that leaves the picture stops at its edge, whereas a press outside is ignored.
    // QRect::right() is the last pixel inside, so a picture 640 wide at 1:1 gives at most 639.
    const QPoint c(std::clamp(client.x(), I.left(), I.right()), std::clamp(client.y(), I.top(), I.bottom()));
    overlay_centre_ = QPoint(MulDiv(c.x() - I.left(), den, num), MulDiv(c.y() - I.top(), den, num));
    viewport()->update();
  }
}

void CLiveView::OnLButtonUp(QPoint client, unsigned flags) {
  // Comes first because the branches below return early, and the drag must end whichever of them
  // takes the release.
  centre_dragging_ = false;
  if (drag_armed_) {
    drag_armed_ = false;
    return;
  }
  if (grabbed_area() >= 0) {
    DragLiveArea(client, true);
    return;
  }
  if (SelectionButtonUp(client)) return;
  if (ViewOverlay* o = overlay_grab_) {
    // Let go before MouseUp, so the view holds no grab if the overlay closes itself there.
    overlay_grab_ = nullptr;
    o->MouseUp(client);
    return;
  }
  if (mouse_mode_ == kModeMeasure) {
    measuring_ = false;
    MeasureRelease(flags, client, true);
  }
}

void CLiveView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const unsigned f = mouse_flags(e->modifiers(), e->buttons());
  if (e->button() == Qt::LeftButton) {
    setFocus();
    OnLButtonDown(p, f);
    e->accept();
    return;
  }
  if (e->button() == Qt::RightButton && mouse_mode_ == kModeMeasure && HasLayerContent()) {
    setFocus();
    // Without a current layer the right button ends measuring.
    if (!MeasureRightPress(f, p)) OnTrack();
    e->accept();
    return;
  }
  QAbstractScrollArea::mousePressEvent(e);
}

void CLiveView::mouseMoveEvent(QMouseEvent* e) {
  OnMouseMove(e->position().toPoint(), mouse_flags(e->modifiers(), e->buttons()));
  e->accept();
}

void CLiveView::mouseReleaseEvent(QMouseEvent* e) {
  // On a release, buttons() no longer contains the button that went up, so the tests below use
  // button().
  const unsigned f = mouse_flags(e->modifiers(), e->buttons());
  if (e->button() == Qt::LeftButton) OnLButtonUp(e->position().toPoint(), f);
  else if (e->button() == Qt::RightButton && mouse_mode_ == kModeMeasure) MeasureRightRelease(f, e->position().toPoint());
  e->accept();
}

void CLiveView::keyReleaseEvent(QKeyEvent* e) {
  // No overlay can keep a key release to itself: they are all told, and then the base class.
  for (ViewOverlay* o : overlays_) o->KeyRelease(e->key(), e->nativeVirtualKey());
  QAbstractScrollArea::keyReleaseEvent(e);
}

}  // namespace kviews
