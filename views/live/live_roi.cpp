// The region of interest marked on the live video: grabbing, moving and resizing its area with the
// mouse, a typed size, and the requests of the camera pane's region group.
#include <QCursor>
#include <cmath>
#include <limits>

#include "app/shell/live_region_hooks.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kviews {

using namespace live;

namespace {

Qt::CursorShape roi_handle_cursor(int handle) {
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

// The frame the region is marked in, before binning: the applied region or the video size, turned
// with the picture.
SIZE roi_frame(const LiveGeometry& g) {
  const SIZE u = g.unrotated();
  return g.quarter_turn() ? SIZE{u.cy, u.cx} : u;
}

void tell_pane() {
  if (const auto& f = kapp::live_region_hooks().roi_selection_changed) f();
}

}  // namespace

int CLiveView::RoiHandleAt(QPoint client) const {
  RECT r;
  if (!live_geometry().RoiSupported || !GetLiveAreaClientRect(kAreaRoi, &r)) return kHandleNone;
  const QRect I = ImageClientRect();
  const RECT rc{r.left + I.left(), r.top + I.top(), r.right + I.left(), r.bottom + I.top()};
  const RECT image{I.left(), I.top(), I.left() + I.width(), I.top() + I.height()};
  const SIZE f = roi_frame(live_geometry());
  const FRect& a = areas_[kAreaRoi];
  const float eps = std::numeric_limits<float>::epsilon();
  const bool fills = std::fabs(a.width() - float(f.cx)) <= eps && std::fabs(a.height() - float(f.cy)) <= eps;
  return hit_test_rect(POINT{client.x(), client.y()}, rc, image, view_metrics().handle_half, fills);
}

bool CLiveView::HoverRoiArea(QPoint client) {
  const int h = RoiHandleAt(client);
  if (h >= 0) {
    viewport()->setCursor(roi_handle_cursor(h));
    roi_hover_ = true;
  } else if (roi_hover_) {
    viewport()->unsetCursor();
    roi_hover_ = false;
  }
  return h >= 0;
}

bool CLiveView::GrabRoiArea(QPoint client) {
  roi_handle_ = RoiHandleAt(client);
  if (roi_handle_ < 0) return false;
  viewport()->setCursor(roi_handle_cursor(roi_handle_));
  roi_last_ = client;
  return true;
}

void CLiveView::DragRoiArea(QPoint client, bool release) {
  if (roi_handle_ < 0) return;
  const LiveGeometry& g = live_geometry();
  const double scale = double(std::max(1, zoom_den_)) / std::max(1, zoom_num_) * std::max(1, g.binning);
  const float dx = float((client.x() - roi_last_.x()) * scale), dy = float((client.y() - roi_last_.y()) * scale);
  roi_last_ = client;
  if (std::fabs(dx) >= 0.01f || std::fabs(dy) >= 0.01f) {
    const SIZE f = roi_frame(g);
    FRect& a = areas_[kAreaRoi];
    const int before = roi_handle_;
    if (roi_handle_ == kHandleInside) move_rect(dx, dy, a, f.cx, f.cy);
    else resize_rect(dx, dy, roi_handle_, a, f.cx, f.cy);
    if (roi_handle_ != before) viewport()->setCursor(roi_handle_cursor(roi_handle_));
    tell_pane();
    viewport()->update();
  }
  if (release) {
    roi_handle_ = -1;
    viewport()->unsetCursor();
    roi_hover_ = false;
  }
}

void CLiveView::SetRoiExtent(int axis, int value) {
  const LiveGeometry& g = live_geometry();
  FRect& a = areas_[kAreaRoi];
  const SIZE f = roi_frame(g);
  const float span = float(value) * float(std::max(1, g.binning));
  const float limit = float(axis == 0 ? f.cx : f.cy);
  float& lo = axis == 0 ? a.left : a.top;
  float& hi = axis == 0 ? a.right : a.bottom;
  hi = lo + span;
  if (hi > limit) {
    hi = limit;
    lo = std::max(0.0f, limit - span);
  }
  viewport()->update();
  tell_pane();
}

// ---- the pane's requests -------------------------------------------------------------------------

void install_live_region_hooks() {
  kapp::LiveRegionHooks& h = kapp::live_region_hooks();
  h.state = [] {
    kapp::LiveRegionState s;
    CVideoFrame* f = current_video_frame();
    if (!f || !f->connection()) return s;
    const LiveGeometry& g = live_geometry();
    s.window = true;
    s.source_kind = f->source_kind();
    s.native_camera = f->native_camera() != nullptr;
    s.roi_supported = g.RoiSupported;
    s.rotation = g.rotation;
    s.binning = std::max(1, g.binning);
    s.live_width = GetLiveImageWidth();
    s.live_height = GetLiveImageHeight();
    s.selection = f->view()->GetRoiFromArea(&s.x, &s.y, &s.width, &s.height);
    return s;
  };
  h.set_extent = [](int axis, int value) {
    if (CVideoFrame* f = current_video_frame()) f->view()->SetRoiExtent(axis, value);
  };
  h.apply = [](bool on) {
    if (CVideoFrame* f = current_video_frame()) f->view()->ApplyRoi(on);
  };
  h.set_binning = [](int value, bool force) {
    if (CVideoFrame* f = current_video_frame()) f->SetBinning(value, force);
  };
  h.reset_after_defaults = [] {
    if (CVideoFrame* f = current_video_frame()) f->ResetRegionAfterDefaults();
  };
}

}  // namespace kviews
