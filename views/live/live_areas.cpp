// The sampling areas in the live view: read from the camera, mapped between camera and display, the
// camera's region made from its area and applied, and the areas drawn with the autofocus zone.

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_sdk/include/quilmar.h"
#include "kit/camera_turn.h"
#include "kit/live_region_hooks.h"
#include "kit/outside_libraries.h"
#include "platform/ui/message_box.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"

namespace kviews {

using namespace live;
using namespace live_shared;

// Puts the grey area on the middle third of the picture, on whole pixels and centred: for 1000 x
// 700 it runs from 333 to 667 across and from 233 to 467 down.
void CLiveView::ResetGreyArea() {
  const float W = static_cast<float>(GetLiveImageWidth()), H = static_cast<float>(GetLiveImageHeight());
  areas_[kAreaGrey] = FRect{std::trunc(W / 3), std::trunc(H / 3), W - std::trunc(W / 3), H - std::trunc(H / 3)};
}

void CLiveView::set_area_shown(int kind, bool shown) {
  // A kind outside 0 to 3 changes no flag, though the repaint below still happens.
  if (kind >= 0 && kind < 4) shown_[std::size_t(kind)] = shown;
  viewport()->update();
}

// Collects the mirroring and turn that the source applies itself, asked anew on each call so that
// no stale copy is used, then lets map_area combine them with the display's own rotation. A source
// that matches no branch keeps the default transform.
FRect CLiveView::MapAreaToDisplay(const FRect& r, bool to_camera) const {
  AreaTransform t;
  const HCorvane h = frame_->connection();
  if (IQuilmar* cam = frame_->native_camera()) {
    std::int32_t hf = 0, vf = 0, rot = 0;
    cam->get_HFlip(&hf);
    cam->get_VFlip(&vf);
    kapp::get_shown_turn(cam, &rot);
    t = AreaTransform{hf != 0, vf != 0, rot};
  } else if (h && frame_->isFbs) {
    std::int32_t hf = 0, vf = 0;
    corvane_get_fbs(h, 3, &hf);
    corvane_get_fbs(h, 4, &vf);
    t = AreaTransform{hf != 0, vf != 0, 0};
  } else if (h && frame_->isHis) {
    std::int32_t hf = 0, vf = 0;
    // The mirror parameters are numbered differently here: 2 and 3, against 3 and 4 in the Fbs
    // branch, again horizontal first.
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

// Refills areas_ from the source. ApplyRoi runs it after the region has changed, because the
// offset taken off below must belong to the region the camera is using.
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
      // Checked in the camera's own coordinates, before the region offset is taken off. An area
      // that is not inside the region is placed anew, and read back so that areas_ follows what
      // the camera holds.
      if (!area_inside(a, region)) {
        a = place_area_in_region(region);
        const QuilmarRect cr{int(a.left), int(a.top), int(a.right), int(a.bottom)};
        // The camera keeps its areas in its own coordinates: written back as placed.
        if (kind == kAreaWhiteBalance) cam->put_AWBAuxRect(&cr);
        else if (kind == kAreaBlackBalance) cam->put_ABBAuxRect(&cr);
        else cam->put_AEAuxRect(&cr);
        a = read(kind);
      }
      // The picture starts at the region's corner while the camera counts from its own origin:
      // with an offset of 400, a left edge at 500 becomes 100.
      if (g.RoiActive) {
        a.left -= float(g.roiOffset.x), a.right -= float(g.roiOffset.x);
        a.top -= float(g.roiOffset.y), a.bottom -= float(g.roiOffset.y);
      }
      areas_[std::size_t(kind)] = MapAreaToDisplay(a, false);
    }
    // The region area covers the whole displayed picture, so a quarter turn swaps its sides: 1920
    // x 1080 becomes 1080 x 1920.
    const bool q = g.quarter_turn();
    areas_[kAreaRoi] = FRect{0, 0, float(q ? u.cy : u.cx), float(q ? u.cx : u.cy)};
  } else if (frame_->source_kind() == kSourceVideoDevice) {
    areas_[kAreaRoi] = FRect{0, 0, float(u.cx), float(u.cy)};
    // No area is read from the device here; the white balance area becomes the middle fifth, from
    // 400 to 600 on a width of 1000.
    const float W = float(g.videoSize.cx), H = float(g.videoSize.cy);
    areas_[kAreaWhiteBalance] = FRect{0.4f * W, 0.4f * H, 0.6f * W, 0.6f * H};
  } else if (frame_->network_takes_wb_area()) {
    SyncNetworkWhiteBalanceArea();
  }
  if (g.RoiSupported)
    if (const auto& f = kapp::live_region_hooks().roi_selection_changed) f();
}

// Sets the middle fifth first, so that each early return below leaves a usable area behind.
void CLiveView::SyncNetworkWhiteBalanceArea() {
  const LiveGeometry& g = live_geometry();
  const float W = float(g.videoSize.cx), H = float(g.videoSize.cy);
  areas_[kAreaWhiteBalance] = FRect{0.4f * W, 0.4f * H, 0.6f * W, 0.6f * H};
  const auto& f = kapp::network_camera_functions();
  HPellind cam = frame_->network_camera();
  int v[4] = {};
  if (!f.get_Para) return;
  // Four consecutive parameters: left, top, width and height, as the sums below show. If one
  // cannot be read, all are dropped and the default stays.
  for (int i = 0; i < 4; ++i)
    if (f.get_Para(cam, kPellindWbLeft + i, &v[i]) < 0) return;
  // The camera counts in its capture size.
  int cw = 0, ch = 0;
  if (f.get_CapSize && f.get_CapSize(cam, &cw, &ch) >= 0 && cw > 0 && ch > 0 &&
      (cw != g.videoSize.cx || ch != g.videoSize.cy)) {
    // Scales from capture size to picture size: with a capture width of 3840 and a picture of
    // 1920, a left edge of 1000 becomes 500.
    v[0] = MulDiv(v[0], g.videoSize.cx, cw), v[2] = MulDiv(v[2], g.videoSize.cx, cw);
    v[1] = MulDiv(v[1], g.videoSize.cy, ch), v[3] = MulDiv(v[3], g.videoSize.cy, ch);
  }
  // A rectangle reaching past the picture is refused: left 1800 plus width 200 exceeds 1920, so
  // the default stays.
  if (v[0] < 0 || v[1] < 0 || v[0] + v[2] > g.videoSize.cx || v[1] + v[3] > g.videoSize.cy) return;
  areas_[kAreaWhiteBalance] =
      MapAreaToDisplay(FRect{float(v[0]), float(v[1]), float(v[0] + v[2]), float(v[1] + v[3])}, false);
}

// Decides which areas the current source offers. The grey area is handed out whatever its shown
// flag says; on false the output is left untouched.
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
  // For these device families white balance is offered by all three, exposure by Sam alone, and
  // the region by Sam and His.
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

// Turns the region area on the display into camera coordinates, which needs the source's
// mirroring. On false the four outputs are not written.
bool CLiveView::GetRoiFromArea(int* x, int* y, int* width, int* height) const {
  bool hf = false, vf = false;
  if (IQuilmar* cam = frame_->native_camera()) {
    std::int32_t h = 0, v = 0;
    cam->get_HFlip(&h);
    cam->get_VFlip(&v);
    hf = h != 0, vf = v != 0;
  } else if (frame_->connection() && frame_->source_kind() == kSourceVideoDevice) {
    // One value carries both mirrors: bit 0 horizontal, bit 1 vertical, so 3 means both.
    const int f = corvane_get_flip(frame_->connection());
    hf = (f & 1) != 0, vf = (f & 2) != 0;
  }
  const std::optional<CameraRoi> r = roi_from_area(areas_[kAreaRoi], live_geometry(), hf, vf);
  if (!r) return false;
  *x = r->x, *y = r->y, *width = r->width, *height = r->height;
  return true;
}

// The order matters: the region is taken from the area first, because SyncLiveAreas overwrites
// that area; then the geometry and the camera are changed, and only then are the areas read again.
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
      std::uint32_t cx = 0, cy = 0, cw = 0, ch = 0;
      // The camera already has this region, so nothing is reset. If its region cannot be read, the
      // new one is put anyway.
      if (cam->get_Roi(&cx, &cy, &cw, &ch) >= 0 && int(cx) == x && int(cy) == y && int(cw) == w && int(ch) == hh)
        return;
    }
    ResetLiveOverlays();
    // A region the size of the picture with its corner at 0, 0 cuts nothing off, so it does not
    // count as active.
    if (w != g.videoSize.cx || hh != g.videoSize.cy || x || y) {
      g.RoiActive = true;
      g.roiOffset = POINT{x, y};
      g.roiSize = SIZE{w, hh};
    } else {
      g.clear_region();
    }
    put(x, y, w, hh);
  } else {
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
    // One pixel is taken off at the right and bottom because drawRect paints its outline one pixel
    // beyond the rectangle there.
    q = q.intersected(image.adjusted(0, 0, -1, -1));
    if (q.isEmpty()) continue;
    p.setPen(QPen(s.colour, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(q);
    // Eight grab squares, at the corners and the middle of each side, centred on their points: a
    // margin of 3 gives a rectangle 7 wide.
    for (QPoint c :
         {q.topLeft(), QPoint(q.center().x(), q.top()), q.topRight(), QPoint(q.right(), q.center().y()),
          q.bottomRight(), QPoint(q.center().x(), q.bottom()), q.bottomLeft(), QPoint(q.left(), q.center().y())})
      p.drawRect(QRect(c.x() - G, c.y() - G, 2 * G + 1, 2 * G + 1));
    QString label = text_of(s.label);
    if (s.kind == kAreaRoi) {
      int x = 0, y = 0, w = 0, h = 0;
      if (GetRoiFromArea(&x, &y, &w, &h)) {
        // The region is in camera coordinates; its sides are swapped so the label matches the
        // picture as displayed.
        if (live_geometry().quarter_turn()) std::swap(w, h);
        // The division binds before the mask, so the binned size is rounded down to even: 1366 at
        // binning 4 gives 341, shown as 340.
        if (const int b = live_geometry().binning; b > 1) w = w / b & ~1, h = h / b & ~1;
        label = QStringLiteral("%1 (%2%3%4)").arg(label).arg(w).arg(text_of(u"ids_mul")).arg(h);
      }
    }
    // Areas on the same place would write their labels over each other: a label moves right of
    // those it would cover.
    const QFontMetrics fm = p.fontMetrics();
    QRect box(q.left(), q.top() - fm.height(), fm.horizontalAdvance(label) + 1, fm.height());
    // Starts over after a move, since stepping past one label can land on another. Moves go only
    // to the right, so the loop ends.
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

// Gives the focus zone's rectangle at the current zoom, or an empty one when there is no recent
// zone or its grid is unknown.
QRect CLiveView::AfZoneClientRect(const QRect& image) const {
  const int zone = frame_->af_zone_index();
  if (zone < 0 || !frame_->af_zone_recent()) return {};
  int columns = 0, rows = 0;
  if (const std::uint8_t* d = frame_->network_record()) {
    std::uint32_t grid = 0;
    // Copied bytewise because the record is a plain byte pointer with no promised alignment.
    // Columns sit in the upper 16 bits, rows in the lower: 0x00090007 is 9 by 7.
    std::memcpy(&grid, d + kPellindAfGrid, 4);
    columns = int(grid >> 16), rows = int(grid & 0xFFFF);
  } else if (frame_->native_camera() || frame_->isHis >= his::kZoneGeneration) {
    columns = frame_->af_columns(), rows = frame_->af_rows();
  }
  if (columns <= 0 || rows <= 0) return {};
  const int cw = GetLiveImageWidth() / columns, ch = GetLiveImageHeight() / rows;
  // Zones are counted row by row from 0: with 9 columns, zone 20 is column 2, row 2.
  const int col = zone % columns, row = zone / columns;
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  // Both edges are scaled from zone borders, and the far corner is pulled in by one because QRect
  // includes it. At half zoom with zones 111 wide, column 2 covers 111 to 166 and column 3 starts
  // at 167.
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

}  // namespace kviews
