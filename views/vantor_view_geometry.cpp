// The view's geometry, zoom and scrolling: the image rectangle in device coordinates, the
// selection's rectangles, the scroll ranges, zoom steps and fits.
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "kit/frame_services.h"
#include "kit/identity.h"
#include "platform/gfx/painter_canvas.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/vantor_view_internal.h"
#include "views/view_commands.h"

namespace kviews {

// ---- geometry ------------------------------------------------------------------------------------

QPoint CVantorView::scroll_position() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

SIZE CVantorView::client_size() const { return SIZE{viewport()->width(), viewport()->height()}; }

// The rectangle is in content coordinates, before scrolling: callers add scroll_position() to a
// client point or subtract it from the result. An empty image gives an all-zero rectangle.
RECT CVantorView::GetImageRect() const {
  if (image_.empty()) return RECT{};
  const SIZE d = displayed_size(image_.width(), std::abs(image_.height()), zoom_num_, zoom_den_);
  const SIZE c = client_size();
  return centred_image_rect(c.cx, c.cy, d);
}

// Right and bottom are exclusive, so a point on r.right is already outside.
bool CVantorView::IsInImageRect(QPoint client) const {
  const RECT r = GetImageRect();
  const QPoint d = client + scroll_position();
  return d.x() >= r.left && d.x() < r.right && d.y() >= r.top && d.y() < r.bottom;
}

bool CVantorView::IsNearImageRect(QPoint client) const {
  RECT r = GetImageRect();
  const int g = view_metrics().grab_margin;
  const QPoint d = client + scroll_position();
  return d.x() >= r.left - g && d.x() < r.right + g && d.y() >= r.top - g && d.y() < r.bottom + g;
}

// Scales the selection from image pixels by the zoom and shifts it by the image's corner.
// Scrolling is still included, so DrawSelection subtracts scroll_position() before drawing.
RECT CVantorView::GetSelectionClientRect() const {
  const RECT i = GetImageRect();
  return RECT{image_to_device(selection_.left, zoom_num_, zoom_den_, i.left),
              image_to_device(selection_.top, zoom_num_, zoom_den_, i.top),
              image_to_device(selection_.right, zoom_num_, zoom_den_, i.left),
              image_to_device(selection_.bottom, zoom_num_, zoom_den_, i.top)};
}

// Sends the image's corner relative to the viewport. It is negative once scrolled past: a corner
// at 0 with the bar at 120 gives -120, so the receiver must read both parameters as signed.
void CVantorView::NotifyClientOffset() {
  const RECT i = GetImageRect();
  const QPoint s = scroll_position();
  ui::SendMessage(frame_->hwnd(), msg::kRulerOffset, static_cast<ui::WPARAM>(i.left - s.x()),
                  static_cast<ui::LPARAM>(i.top - s.y()));
}

// Each range is the part of the picture that does not fit: 1000 pixels in an 800 pixel viewport
// give 0 to 200. A picture that fits, or no image, gives 0 to 0, which also forces the position to
// 0.
void CVantorView::UpdateScrollRanges() {
  const SIZE d = image_.empty() ? SIZE{0, 0}
                                : displayed_size(image_.width(), std::abs(image_.height()), zoom_num_, zoom_den_);
  const QSize vp = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(d.cx) - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(d.cy) - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  horizontalScrollBar()->setSingleStep(std::max(1, vp.width() / 10));
  verticalScrollBar()->setSingleStep(std::max(1, vp.height() / 10));
}

// Bit 1 of what covers size, zoom and position, bit 2 the resolution; SetZoom passes 3 for both.
// The cache drop, the layers' image and the repaint happen whatever the bits.
void CVantorView::UpdateImageGeometry(unsigned what) {
  DropScaledCache();
  if ((what & 1) && (state_ & kStateSelection)) ClampSelection();
  const bool astronomy = kapp::IsAstronomyEdition;
  if (!image_.empty()) {
    // These methods touch layers_ only outside the astronomy edition; a new use here needs the
    // same guard.
    if (!astronomy) {
      if (what & 1) layers_->SetImageRect(RECT{0, 0, image_.width(), std::abs(image_.height())});
      if (what & 2) layers_->SetResolution(save_info_->resolution);
    }
    if (what & 2) frame_->SetRulerScale(save_info_->resolution);
  }
  crosshair_drawn_ = false;
  if (what & 1) {
    // Must precede the reads below, because a shrinking range can pull the scroll position back.
    UpdateScrollRanges();
    const RECT i = GetImageRect();
    const QPoint s = scroll_position();
    if (!astronomy) {
      layers_->view->scroll = POINT{i.left - s.x(), i.top - s.y()};
      layers_->view->zoomNumerator = zoom_num_;
      layers_->view->zoomDenominator = zoom_den_;
      layers_->MarkLabelsStale();
    }
    NotifyClientOffset();
    // The zoom box belongs to the main frame, so only the active child's view may write to it.
    if (kapp::frame() && kapp::frame_window()->active_child() == frame_) show_zoom_in_combo(zoom());
  }
  if (!astronomy) layers_->SetImage(image_.empty() ? nullptr : &image_);
  viewport()->update();
}

void CVantorView::DropScaledCache() {
  // Emptying a filled cache also changes its cacheKey, which is part of the key PaintClient
  // compares, so a composite drawn from the old cache is made again.
  cache_ = QImage();
  // A cache on its way was made for what is gone.
  ++cache_generation_;
  cache_pending_.reset();
  shown_here_.reset();
  StopCacheJob();
  if (strip_hook && is_image_kind(kind_)) strip_hook(this);
}

void RefreshPreview(CVantorView* view) {
  if (!view) return;
  view->DropScaledCache();
  view->viewport()->update();
}

// Converts p in place and leaves it untouched on failure.
bool CVantorView::ClientToImagePoint(QPoint& p) const {
  if (image_.empty()) return false;
  const RECT i = GetImageRect();
  const QPoint d = p + scroll_position();
  const int x = (d.x() - i.left) * zoom_den_ / zoom_num_;
  const int y = (d.y() - i.top) * zoom_den_ / zoom_num_;
  // The left and top are tested on device coordinates because integer division truncates towards
  // zero: at zoom 4/1 a point one pixel left of the image gives -1 / 4 = 0, which would pass as
  // column 0.
  if (d.x() < i.left || d.y() < i.top || x >= image_.width() || y >= std::abs(image_.height())) return false;
  p = QPoint(x, y);
  return true;
}

// Takes the two corners in either order and cuts them to the image. The points must include the
// scroll position, as GetImageRect does. *out is written even when the result is false and the
// rectangle is empty.
bool CVantorView::ClipToImageRect(POINT p0, POINT p1, RECT* out) const {
  const RECT i = GetImageRect();
  RECT r{std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)};
  r.left = std::max(r.left, i.left);
  r.top = std::max(r.top, i.top);
  r.right = std::min(r.right, i.right);
  r.bottom = std::min(r.bottom, i.bottom);
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

void CVantorView::ClampSelection() {
  if (image_.empty()) {
    state_ &= ~kStateSelection;
    return;
  }
  const float w = static_cast<float>(image_.width()), h = static_cast<float>(std::abs(image_.height()));
  selection_.left = std::clamp(selection_.left, 0.0f, w);
  selection_.right = std::clamp(selection_.right, 0.0f, w);
  selection_.top = std::clamp(selection_.top, 0.0f, h);
  selection_.bottom = std::clamp(selection_.bottom, 0.0f, h);
  // A selection wholly outside collapses when clamped: 120 to 150 on an image 100 wide becomes 100
  // to 100. Only the flag is cleared then, so selection_ must not be read without testing it.
  if (selection_.left >= selection_.right || selection_.top >= selection_.bottom) state_ &= ~kStateSelection;
}

SIZE CVantorView::RectOperationSize(bool) const {
  if (image_.empty()) return SIZE{0, 0};
  return SIZE{image_.width(), std::abs(image_.height())};
}

int CVantorView::HitTestRect(POINT p, const RECT& r, int) const {
  return hit_test_rect(p, r, GetImageRect(), view_metrics().handle_half, false);
}

bool CVantorView::MoveRect(float dx, float dy, FRect& r, bool binned) const {
  const SIZE s = RectOperationSize(binned);
  return move_rect(dx, dy, r, s.cx, s.cy);
}

// handle is passed by reference and may come back changed, so the caller has to keep the new value
// for the next step of the drag. ResizeRectMin takes it by value.
bool CVantorView::ResizeRect(float dx, float dy, int& handle, FRect& r, bool binned) const {
  const SIZE s = RectOperationSize(binned);
  return resize_rect(dx, dy, handle, r, s.cx, s.cy);
}

bool CVantorView::ResizeRectMin(float dx, float dy, int handle, FRect& r, float min_width) const {
  const SIZE s = RectOperationSize(false);
  return resize_rect_min(dx, dy, handle, r, min_width, s.cx, s.cy);
}

// ---- zoom and scrolling --------------------------------------------------------------------------

void CVantorView::SetZoom(int n, int d) {
  // Both terms are used as divisors elsewhere, so neither may become zero.
  if (d <= 0 || n <= 0) return;
  const Ratio r = clamp_zoom(Ratio{n, d});
  n = r.num, d = r.den;
  const bool astronomy = kapp::IsAstronomyEdition;
  if (!image_.empty()) {
    const int w = image_.width(), h = std::abs(image_.height());
    const SIZE c = client_size();
    // The rectangle, the scroll position and the centre pixel below belong to the old zoom, so
    // they must be taken before zoom_num_ and zoom_den_ change.
    const RECT i = GetImageRect();
    const QPoint s = scroll_position();
    // The image pixel at the centre of the visible part stays there.
    const int cx = c.cx < i.right - i.left ? MulDiv(s.x() + c.cx / 2, zoom_den_, zoom_num_) : w / 2;
    const int cy = c.cy < i.bottom - i.top ? MulDiv(s.y() + c.cy / 2, zoom_den_, zoom_num_) : h / 2;
    const SIZE before = displayed_size(w, h, zoom_num_, zoom_den_);
    zoom_num_ = n;
    zoom_den_ = d;
    const SIZE after = displayed_size(w, h, n, d);
    if (before != after) {
      // The new ranges must be in place before scrolling, or the bars would clamp the target to
      // the old ones.
      UpdateImageGeometry(3);
      // Read again, since new ranges can show or hide a scroll bar and so resize the viewport.
      const QSize vp = viewport()->size();
      // Turns the kept pixel back into a scroll position. With an 800 pixel viewport scrolled to
      // 200 at 1/1, the centre is pixel 600; at 2/1 it lies at 1200, so the bar goes to 800.
      const int nx = vp.width() < after.cx ? std::max(0, MulDiv(cx, n, d) - vp.width() / 2) : 0;
      const int ny = vp.height() < after.cy ? std::max(0, MulDiv(cy, n, d) - vp.height() / 2) : 0;
      if (QPoint(nx, ny) != scroll_position()) ScrollToDevice(QPoint(nx, ny));
    }
  } else {
    zoom_num_ = n;
    zoom_den_ = d;
  }
  OnZoomApplied();
  // Repeated here because UpdateImageGeometry is skipped when there is no image or the displayed
  // size did not change.
  if (!astronomy) {
    layers_->view->zoomNumerator = zoom_num_;
    layers_->view->zoomDenominator = zoom_den_;
    layers_->MarkLabelsStale();
  }
  ui::SendMessage(frame_->hwnd(), msg::kZoomChanged, static_cast<ui::WPARAM>(zoom_num_), zoom_den_);
  viewport()->update();
}

void CVantorView::ZoomTo(int percent) {
  if (!HasContent()) return;
  // Negative values are fit modes, not percentages. Zero goes on to SetZoom, which ignores it.
  if (percent < 0) return ZoomFit(percent);
  SetZoom(percent, 100);
}

void CVantorView::ZoomFit(int mode) {
  if (image_.empty()) return;
  const int w = image_.width(), h = std::abs(image_.height());
  if (w <= 0 || h <= 0) return;
  const int vbar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  const int hbar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
  int W = viewport()->width(), H = viewport()->height();
  // Adds back the space of visible bars, so the fit starts from the same area whether or not the
  // old zoom needed them: 785 plus a 15 pixel bar gives 800.
  if (verticalScrollBar()->isVisible()) W += vbar;
  if (horizontalScrollBar()->isVisible()) H += hbar;
  int p = 100;
  if (mode == cmd::kFitModeWidth) p = fit_width_percent(w, h, W, H, vbar);
  else if (mode == cmd::kFitModeHeight) p = fit_height_percent(w, h, W, H, hbar);
  else p = fit_window_percent(w, h, W, H);
  // SetZoom refuses zero, so a picture too large for a whole percent is shown at 1 %.
  if (p <= 0) p = 1;
  SetZoom(p, 100);
}

bool CVantorView::ClientCentreToImage(POINT* out) const {
  if (image_.empty()) return false;
  const RECT i = GetImageRect();
  const SIZE c = client_size();
  const QPoint s = scroll_position();
  const int dx = c.cx / 2 + s.x(), dy = c.cy / 2 + s.y();
  if (dx < i.left || dx >= i.right || dy < i.top || dy >= i.bottom) return false;
  // Scales by the displayed size in 64 bits, as a product such as 40000 * 60000 overflows an int.
  // The bounds test above also rules out a zero divisor.
  out->x = static_cast<LONG>(static_cast<std::int64_t>(dx - i.left) * image_.width() / (i.right - i.left));
  out->y = static_cast<LONG>(static_cast<std::int64_t>(dy - i.top) * std::abs(image_.height()) / (i.bottom - i.top));
  return true;
}

void CVantorView::CentreOnImagePoint(POINT p) {
  const RECT i = GetImageRect();
  const SIZE c = client_size();
  // Pixel 500 at 2/1 in an 800 pixel viewport gives 1000 - 400 = 600. An axis that fits stays at
  // 0.
  const int x = c.cx < i.right - i.left ? MulDiv(p.x, zoom_num_, zoom_den_) - c.cx / 2 : 0;
  const int y = c.cy < i.bottom - i.top ? MulDiv(p.y, zoom_num_, zoom_den_) - c.cy / 2 : 0;
  if (x != 0 || y != 0) {
    ScrollToDevice(QPoint(std::max(0, x), std::max(0, y)));
  }
}

// The bars clamp the values to their ranges. Each bar that really moves calls scrollContentsBy, so
// a diagonal move runs AfterScroll twice.
void CVantorView::ScrollToDevice(QPoint p) {
  horizontalScrollBar()->setValue(p.x());
  verticalScrollBar()->setValue(p.y());
}

void CVantorView::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  QPoint s = scroll_position();
  // A positive delta moves the picture right or down, which lowers the bar's value: 100 with dx 30
  // becomes 70.
  const int nx = horizontalScrollBar()->maximum() > 0 ? std::max(0, s.x() - dx) : 0;
  const int ny = verticalScrollBar()->maximum() > 0 ? std::max(0, s.y() - dy) : 0;
  ScrollToDevice(QPoint(nx, ny));
}

void CVantorView::AfterScroll() {
  const RECT i = GetImageRect();
  const QPoint s = scroll_position();
  if (!kapp::IsAstronomyEdition) {
    layers_->view->scroll = POINT{i.left - s.x(), i.top - s.y()};
    layers_->MarkLabelsStale();
  }
  NotifyClientOffset();
  if (view_metrics().crosshair >= 0) {
    // PaintClient draws the crosshair only while this is set, so clearing it keeps the repaint
    // from drawing it at the old point.
    crosshair_drawn_ = false;
    viewport()->update();
  }
}

void CVantorView::scrollContentsBy(int, int) {
  AfterScroll();
  viewport()->update();
}

void CVantorView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollRanges();
  // Called directly because a resize can shift the centred image without moving a bar, and then
  // scrollContentsBy does not run.
  AfterScroll();
  viewport()->update();
}

}  // namespace kviews
