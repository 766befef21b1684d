// The sampling areas marked on the live video: grabbing, moving and resizing them with the mouse,
// the metering areas sent to the camera as they move, the region's typed size, and the requests of
// the camera pane's region group.
#include <QCursor>
#include <cmath>
#include <cstring>
#include <limits>

#include "kit/frame_services.h"
#include "kit/live_region_hooks.h"
#include "kit/outside_libraries.h"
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
  // A quarter turn makes a 1920 by 1080 frame 1080 by 1920, so the limits taken from here lie
  // along the same axes as the stored areas.
  const SIZE u = g.unrotated();
  return g.quarter_turn() ? SIZE{u.cy, u.cx} : u;
}

// The order in which a press and the hover look for an area's handle.
constexpr int kPressOrder[] = {kAreaWhiteBalance, kAreaBlackBalance, kAreaExposure, kAreaRoi};
constexpr int kHoverOrder[] = {kAreaWhiteBalance, kAreaExposure, kAreaBlackBalance, kAreaRoi};

// A metering area in the camera's own coordinates: flips and rotation undone, the applied region's
// offset added back.
RECT area_in_camera(const CLiveView& v, int kind) {
  const LiveGeometry& g = live_geometry();
  // The turn and flips are undone before the offset is added, because the offset is counted in the
  // camera's unturned frame. An area whose left is 100 in a region that starts at 640 goes out as
  // 740.
  FRect a = v.MapAreaToDisplay(v.area(kind), true);
  if (g.RoiActive) {
    a.left += float(g.roiOffset.x), a.right += float(g.roiOffset.x);
    a.top += float(g.roiOffset.y), a.bottom += float(g.roiOffset.y);
  }
  // The casts drop the fraction, so an edge at 100.7 is sent as 100.
  return RECT{LONG(a.left), LONG(a.top), LONG(a.right), LONG(a.bottom)};
}

// Dragging the region and typing its size both end here, so the pane's figures follow either one.
// The hook may be empty, and then nothing is told.
void tell_pane() {
  if (const auto& f = kapp::live_region_hooks().roi_selection_changed) f();
}

}  // namespace

// Gives the handle of one area under a viewport point, or kHandleNone when the area has no
// rectangle or the camera takes no region. Hovering and pressing both ask here, so the cursor
// shown and the handle grabbed follow the same test.
int CLiveView::LiveAreaHandleAt(int kind, QPoint client) const {
  RECT r;
  if (kind == kAreaRoi && !live_geometry().RoiSupported) return kHandleNone;
  if (!GetLiveAreaClientRect(kind, &r)) return kHandleNone;
  const QRect I = ImageClientRect();
  // The area's rectangle counts from the picture's corner while the mouse point counts from the
  // viewport's, so the picture's origin is added before they are compared.
  const RECT rc{r.left + I.left(), r.top + I.top(), r.right + I.left(), r.bottom + I.top()};
  // Built from width and height because QRect::right() and bottom() lie one pixel short of the
  // exclusive edges a RECT holds.
  const RECT image{I.left(), I.top(), I.left() + I.width(), I.top() + I.height()};
  const SIZE f = roi_frame(live_geometry());
  const FRect& a = areas_[std::size_t(kind)];
  const float eps = std::numeric_limits<float>::epsilon();
  // At frame sizes the float epsilon amounts to an exact match, so an area even a fraction smaller
  // than the frame does not count as filling it. The position is not compared.
  const bool fills = std::fabs(a.width() - float(f.cx)) <= eps && std::fabs(a.height() - float(f.cy)) <= eps;
  return hit_test_rect(POINT{client.x(), client.y()}, rc, image, view_metrics().handle_half, fills);
}

// The first area in the hover order with a handle under the point sets the cursor and ends the
// search. True tells the caller that an area has claimed the pointer.
bool CLiveView::HoverLiveAreas(QPoint client) {
  for (int kind : kHoverOrder) {
    const int h = LiveAreaHandleAt(kind, client);
    if (h < 0) continue;
    viewport()->setCursor(roi_handle_cursor(h));
    area_hover_ = true;
    return true;
  }
  // The cursor is taken back just once, and just when an area had set it, so a cursor set
  // elsewhere on the viewport survives moves that touch no area.
  if (area_hover_) {
    viewport()->unsetCursor();
    area_hover_ = false;
  }
  return false;
}

bool CLiveView::GrabLiveArea(QPoint client) {
  // Cleared first so that a press beside the areas leaves no old handle behind; DragLiveArea does
  // nothing while the handle is negative.
  area_handle_ = kHandleNone;
  for (int kind : kPressOrder) {
    const int h = LiveAreaHandleAt(kind, client);
    if (h < 0) continue;
    area_kind_ = kind;
    area_handle_ = h;
    area_moved_ = false;
    area_last_ = client;
    viewport()->setCursor(roi_handle_cursor(h));
    return true;
  }
  return false;
}

// Runs for each mouse move of a grabbed area and once more with release set. The step is applied
// to the stored area, then passed to the pane or the camera, and a release sends what the moves
// held back and ends the grab.
void CLiveView::DragLiveArea(QPoint client, bool release) {
  if (area_handle_ < 0) return;
  const LiveGeometry& g = live_geometry();
  // Turns viewport pixels into unbinned frame units, in which the areas are stored. At zoom 50/100
  // with binning 2 the scale is 100 / 50 * 2 = 4, so a move of 10 pixels shifts the area by 40.
  const double scale = double(std::max(1, zoom_den_)) / std::max(1, zoom_num_) * std::max(1, g.binning);
  const float dx = float((client.x() - area_last_.x()) * scale), dy = float((client.y() - area_last_.y()) * scale);
  // Each step is measured from the previous point, not from the press, so the point must advance
  // on each call or the same distance would be added again.
  area_last_ = client;
  const int kind = area_kind_;
  const bool native = frame_->native_camera() != nullptr;
  const bool moved = std::fabs(dx) >= 0.01f || std::fabs(dy) >= 0.01f;
  if (moved) {
    // Remembered until the release, where a click that moved nothing is not sent again, apart from
    // the devices named there.
    area_moved_ = true;
    const SIZE f = roi_frame(g);
    FRect& a = areas_[std::size_t(kind)];
    const int before = area_handle_;
    if (area_handle_ == kHandleInside) {
      move_rect(dx, dy, a, f.cx, f.cy);
    } else if (native || kind == kAreaRoi) {
      resize_rect(dx, dy, area_handle_, a, f.cx, f.cy);
    } else {
      // Video devices refuse areas below their smallest; fbs devices meter at least 48 wide.
      const bool wide = frame_->isFbs && (kind == kAreaWhiteBalance || kind == kAreaExposure);
      resize_rect_min(dx, dy, area_handle_, a, float(wide ? kMinFbsAreaWidth : kMinAreaExtent), f.cx, f.cy);
    }
    if (area_handle_ != before) viewport()->setCursor(roi_handle_cursor(area_handle_));
    // His devices take their white balance, sam devices their exposure area only on release.
    if (kind == kAreaRoi) tell_pane();
    else if (kind == kAreaWhiteBalance && !frame_->isHis) ApplyWhiteBalanceArea(false);
    else if (kind == kAreaBlackBalance && !frame_->isHis) ApplyBlackBalanceArea();
    else if (kind == kAreaExposure && !frame_->isSam) ApplyExposureArea();
    viewport()->update();
  }
  if (!release) return;
  // His devices and network cameras take their white-balance area again on a release.
  if (kind == kAreaWhiteBalance && (area_moved_ || frame_->isHis || frame_->network_takes_wb_area()))
    ApplyWhiteBalanceArea(true);
  else if (kind == kAreaBlackBalance && area_moved_) ApplyBlackBalanceArea();
  else if (kind == kAreaExposure && (area_moved_ || frame_->isSam)) ApplyExposureArea();
  // Ends the grab. The hover flag is dropped together with the cursor, so the next hover starts
  // afresh.
  area_handle_ = kHandleNone;
  area_kind_ = -1;
  viewport()->unsetCursor();
  area_hover_ = false;
}

// ---- the metering areas to the camera ------------------------------------------------------------

void CLiveView::ApplyWhiteBalanceArea(bool apply) {
  // One conversion serves the three routes below: native camera, network camera, then video
  // device. The order matters, as the first route that applies returns.
  const RECT r = area_in_camera(*this, kAreaWhiteBalance);
  if (IQuilmar* cam = frame_->native_camera()) {
    const QuilmarRect q{int(r.left), int(r.top), int(r.right), int(r.bottom)};
    cam->put_AWBAuxRect(&q);
    return;
  }
  if (frame_->network_takes_wb_area()) {
    // While the mouse still moves, a network camera is sent nothing; DragLiveArea passes true on
    // the release. The other two routes ignore the flag.
    if (apply) ApplyNetworkWhiteBalanceArea(r);
    return;
  }
  const HCorvane h = frame_->connection();
  if (!h || frame_->source_kind() != kSourceVideoDevice) return;
  const SIZE v = live_geometry().videoSize;
  const LONG w = r.right - r.left, ht = r.bottom - r.top;
  // Right and bottom are exclusive edges, so an area ending exactly at the video's width is still
  // inside. An area that fails the checks is dropped silently, and no part of it reaches the
  // device.
  const bool inside = r.left >= 0 && r.top >= 0 && r.right <= v.cx && r.bottom <= v.cy;
  // The first family the device has; a rectangle out of its limits is not sent.
  if (frame_->isFbs) {
    if (!inside || w < kMinFbsAreaWidth || ht < kMinAreaExtent) return;
    corvane_put_fbs(h, fbs::kWbLeft, r.left);
    corvane_put_fbs(h, fbs::kWbRight, r.right);
    corvane_put_fbs(h, fbs::kWbTop, r.top);
    corvane_put_fbs(h, fbs::kWbBottom, r.bottom);
  } else if (frame_->isSam) {
    if (!inside || w < kMinAreaExtent || ht < kMinAreaExtent) return;
    corvane_put_sam(h, sam::kWbLeft, r.left);
    corvane_put_sam(h, sam::kWbRight, r.right);
    corvane_put_sam(h, sam::kWbTop, r.top);
    corvane_put_sam(h, sam::kWbBottom, r.bottom);
  } else if (frame_->isHis) {
    if (!inside || w < kMinFbsAreaWidth || ht < kMinAreaExtent) return;
    // This family takes an origin and an extent where the two above take edges: an area from 100
    // to 180 is sent as left 100 and width 80.
    corvane_put_his(h, his::kWbLeft, r.left);
    corvane_put_his(h, his::kWbWidth, w);
    corvane_put_his(h, his::kWbTop, r.top);
    corvane_put_his(h, his::kWbHeight, ht);
  }
}

void CLiveView::ApplyNetworkWhiteBalanceArea(const RECT& r) {
  const auto& f = kapp::network_camera_functions();
  HPellind cam = frame_->network_camera();
  if (!cam || !f.put_Para) return;
  const SIZE v = live_geometry().videoSize;
  int x = int(r.left), y = int(r.top), w = int(r.right - r.left), h = int(r.bottom - r.top);
  // Sent in the camera's capture size; unscaled when it does not say.
  int cw = 0, ch = 0;
  if (f.get_CapSize && f.get_CapSize(cam, &cw, &ch) >= 0 && cw > 0 && ch > 0 && v.cx > 0 && v.cy > 0 &&
      (cw != v.cx || ch != v.cy)) {
    // MulDiv multiplies in 64 bits and rounds to the nearest. With a 1920 wide video and a 3840
    // wide capture, left 100 and width 300 become 200 and 600. Each axis has its own ratio, so
    // differing aspect ratios are handled.
    x = MulDiv(x, cw, v.cx), w = MulDiv(w, cw, v.cx);
    y = MulDiv(y, ch, v.cy), h = MulDiv(h, ch, v.cy);
  }
  f.put_Para(cam, kPellindWbLeft, x);
  f.put_Para(cam, kPellindWbTop, y);
  f.put_Para(cam, kPellindWbWidth, w);
  f.put_Para(cam, kPellindWbHeight, h);
}

// Turns a click into an autofocus zone for a network camera or a video device of a late enough
// generation. The first half finds the zone grid and refuses unless the camera reports mode 1; the
// second maps the point to a zone, stores it and sends it. False means that no zone was picked.
bool CLiveView::PickAfZone(QPoint client) {
  const QRect I = ImageClientRect();
  const auto& net = kapp::network_camera_functions();
  int columns = 0, rows = 0;
  bool his = false;
  if (HPellind cam = frame_->network_camera()) {
    const std::uint8_t* d = frame_->network_record();
    if (!d || !net.get_Para) return false;
    // Starts at a refusing value; the click goes on only if the record holds 0 here.
    std::int32_t before = 1;
    std::uint32_t grid = 0;
    // Copied bytewise because the record is a plain byte buffer, which promises no alignment for
    // 32-bit reads.
    std::memcpy(&before, d + kPellindAfGrid - 4, 4);
    std::memcpy(&grid, d + kPellindAfGrid, 4);
    const auto& folded = kapp::shell_hooks().camera_af_group_folded;
    if (before != 0 || grid <= 2 || (folded && folded())) return false;
    int mode = 0;
    if (net.get_Para(cam, kPellindAfMode, &mode) < 0 || mode != 1) return false;
    // The columns sit in bits 16 to 23 and the rows in the low 16 bits, so 0x00090007 means 9
    // columns and 7 rows.
    columns = int((grid >> 16) & 0xFF), rows = int(grid & 0xFFFF);
  } else if (frame_->source_kind() == kSourceVideoDevice && frame_->isHis >= his::kZoneGeneration) {
    std::int32_t mode = 0;
    if (!frame_->connection() || corvane_get_his(frame_->connection(), his::kAfMode, &mode) < 0 || mode != 1)
      return false;
    columns = frame_->af_columns(), rows = frame_->af_rows();
    his = true;
  } else {
    return false;
  }
  if (!I.contains(client) || columns <= 0 || rows <= 0) return false;
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  // Takes off the picture's origin and undoes the zoom, giving live image pixels, the units of the
  // size passed below. With the picture at 20 and zoom 50/100, a click at 120 gives (120 - 20) *
  // 100 / 50 = 200.
  const int x = MulDiv(client.x() - I.left(), den, num), y = MulDiv(client.y() - I.top(), den, num);
  const int zone = af_zone_from_point(x, y, columns, rows, GetLiveImageWidth(), GetLiveImageHeight());
  if (zone < 0) return false;
  // The frame learns the zone before the camera does, so the repaint can show it at once. The
  // result of the send is not looked at.
  frame_->SetAfZone(zone);
  viewport()->update();
  if (his) corvane_put_his(frame_->connection(), his::kAutoFocusZone, zone);
  else net.put_Para(frame_->network_camera(), kPellindAfZone, zone);
  return true;
}

void CLiveView::ApplyBlackBalanceArea() {
  IQuilmar* cam = frame_->native_camera();
  // Black balance areas go to native cameras alone; for other sources a drag still moves the area
  // on screen but sends nothing.
  if (!cam) return;
  const RECT r = area_in_camera(*this, kAreaBlackBalance);
  const QuilmarRect q{int(r.left), int(r.top), int(r.right), int(r.bottom)};
  cam->put_ABBAuxRect(&q);
}

void CLiveView::ApplyExposureArea() {
  const RECT r = area_in_camera(*this, kAreaExposure);
  const HCorvane h = frame_->connection();
  if (h && frame_->source_kind() == kSourceVideoDevice && frame_->isSam) {
    const SIZE v = live_geometry().videoSize;
    // An area that is too small or reaches outside the video is not sent, so the device keeps the
    // edges it was given last.
    if (r.left < 0 || r.top < 0 || r.right - r.left < kMinAreaExtent || r.bottom - r.top < kMinAreaExtent ||
        r.right > v.cx || r.bottom > v.cy)
      return;
    corvane_put_sam(h, sam::kAeLeft, r.left);
    corvane_put_sam(h, sam::kAeRight, r.right);
    corvane_put_sam(h, sam::kAeTop, r.top);
    corvane_put_sam(h, sam::kAeBottom, r.bottom);
    return;
  }
  if (IQuilmar* cam = frame_->native_camera()) {
    const QuilmarRect q{int(r.left), int(r.top), int(r.right), int(r.bottom)};
    cam->put_AEAuxRect(&q);
  }
}

// Sets the region's width (axis 0) or height (other values) from a size typed in binned pixels.
// The near edge stays put while there is room. This changes the marked area but does not apply it
// to the camera.
void CLiveView::SetRoiExtent(int axis, int value) {
  const LiveGeometry& g = live_geometry();
  FRect& a = areas_[kAreaRoi];
  const SIZE f = roi_frame(g);
  const float span = float(value) * float(std::max(1, g.binning));
  const float limit = float(axis == 0 ? f.cx : f.cy);
  // References into the stored area, so the assignments below change it directly.
  float& lo = axis == 0 ? a.left : a.top;
  float& hi = axis == 0 ? a.right : a.bottom;
  hi = lo + span;
  // When the far edge would leave the frame, the region slides back instead of shrinking. With
  // limit 1920, left 1000 and 600 typed at binning 2, the span is 1200: right becomes 1920 and
  // left 720. A span above the limit takes the whole axis.
  if (hi > limit) {
    hi = limit;
    lo = std::max(0.0f, limit - span);
  }
  viewport()->update();
  tell_pane();
}

// ---- the pane's requests -------------------------------------------------------------------------

void install_live_region_hooks() {
  // The hooks capture nothing and look up the current frame on each call, so they follow a change
  // of window and the requests do nothing when none is open.
  kapp::LiveRegionHooks& h = kapp::live_region_hooks();
  h.state = [] {
    kapp::LiveRegionState s;
    CVideoFrame* f = current_video_frame();
    // Without a connected frame the pane gets the state's defaults, and the geometry is not read.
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
