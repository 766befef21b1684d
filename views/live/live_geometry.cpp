/*
 * Turns the live window's frame sizes, rotation, binning and zoom into the numbers the view needs:
 * image sizes, mapped areas, a camera region, crop edges, a focus zone, scroll positions and scale
 * markings. The zero-argument size getters read the one shared geometry object, while the other
 * calculations work on what the caller passes in. Sizes start from the unrotated frame, are
 * swapped for quarter turns, then binned and made even, and zoom comes last. Out-of-range input
 * mostly yields an empty result, 0 or -1, so callers must check before using it.
 */
#include "views/live/live_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "views/rulers.h"

namespace kviews {

// Returned by reference, so a write through it shows up in the next call of every Get function
// below. The object carries no lock of its own.
LiveGeometry& live_geometry() {
  static LiveGeometry g;
  return g;
}

namespace {
// Division drops the remainder first, then an odd result loses one pixel: 1030 at binning 2 gives
// 515, then 514. A binning below 1 counts as 1, which also avoids dividing by zero.
int binned_even(int extent, int binning) {
  const int v = extent / std::max(1, binning);
  return (v & 1) ? v - 1 : v;
}
}  // namespace

int live_image_width(const LiveGeometry& g) {
  const SIZE s = g.unrotated();
  return binned_even(g.quarter_turn() ? s.cy : s.cx, g.binning);
}

int live_image_height(const LiveGeometry& g) {
  const SIZE s = g.unrotated();
  return binned_even(g.quarter_turn() ? s.cx : s.cy, g.binning);
}

int GetLiveImageWidth() { return live_image_width(live_geometry()); }
int GetLiveImageHeight() { return live_image_height(live_geometry()); }

int GetLiveViewWidth() {
  const LiveGeometry& g = live_geometry();
  return MulDiv(GetLiveImageWidth(), g.zoomNum, g.zoomDen);
}

int GetLiveViewHeight() {
  const LiveGeometry& g = live_geometry();
  return MulDiv(GetLiveImageHeight(), g.zoomNum, g.zoomDen);
}

// The two directions are exact inverses because the order of steps is reversed and the quarter
// turns swap roles. With a 1920x1080 frame and both rotations at 90, {100, 200, 300, 400} becomes
// {680, 100, 880, 300}; going back, turn_b with base 1080 restores it.
FRect map_area(const FRect& r, const AreaTransform& t, SIZE unrotated, int view_rotation, bool to_camera) {
  const float Wc = static_cast<float>(unrotated.cx), Hc = static_cast<float>(unrotated.cy);
  const bool quarter = view_rotation == 90 || view_rotation == 270;
  auto flips = [&](FRect a) {
    if (t.hflip) a = FRect{Wc - a.right, a.top, Wc - a.left, a.bottom};
    if (t.vflip) a = FRect{a.left, Hc - a.bottom, a.right, Hc - a.top};
    return a;
  };
  // The two quarter turns; which one is applied depends on the direction.
  auto turn_a = [](const FRect& a, float base) { return FRect{base - a.bottom, a.left, base - a.top, a.right}; };
  auto turn_b = [](const FRect& a, float base) { return FRect{a.top, base - a.right, a.bottom, base - a.left}; };
  auto rotate = [&](const FRect& a) {
    switch (t.rotation) {
      case 90: return to_camera ? turn_b(a, quarter ? Hc : Wc) : turn_a(a, quarter ? Hc : Wc);
      case 180: return FRect{Wc - a.right, Hc - a.bottom, Wc - a.left, Hc - a.top};
      case 270: return to_camera ? turn_a(a, quarter ? Wc : Hc) : turn_b(a, quarter ? Wc : Hc);
      default: return a;
    }
  };
  if (t.identity()) return r;
  return to_camera ? flips(rotate(r)) : rotate(flips(r));
}

// The smaller side decides, and the fraction applies to each of the two margins. A 200x100 region
// gets 0.2, so the placed area runs from 40 to 160 and from 20 to 80.
float area_margin_fraction(float w, float h) {
  if (w < 64 || h < 64) return 0.1f;
  if (w < 128 || h < 128) return 0.2f;
  if (w < 256 || h < 256) return 0.3f;
  return 0.4f;
}

FRect place_area_in_region(const FRect& region) {
  const float w = region.width(), h = region.height();
  const float f = area_margin_fraction(w, h);
  const float left = region.left + f * w, top = region.top + f * h;
  return FRect{left, top, left + (1 - 2 * f) * w, top + (1 - 2 * f) * h};
}

bool area_inside(const FRect& a, const FRect& region) {
  return a.left >= region.left && a.top >= region.top && a.right <= region.right && a.bottom <= region.bottom;
}

RECT even_roi_rect(const FRect& area) {
  auto even_down = [](int v) { return (v & 1) ? v - 1 : v; };
  auto even_up = [](int v) { return (v & 1) ? v + 1 : v; };
  RECT r;
  // The far edge is built from the already lowered near edge, so the truncated size never shrinks.
  // Left 11.7 with width 41.5 gives 10, then 10 + 41 = 51, raised to 52.
  r.left = even_down(static_cast<int>(std::trunc(area.left)));
  r.right = even_up(r.left + static_cast<int>(std::trunc(area.width())));
  r.top = even_down(static_cast<int>(std::trunc(area.top)));
  r.bottom = even_up(r.top + static_cast<int>(std::trunc(area.height())));
  return r;
}

std::optional<CameraRoi> roi_from_area(const FRect& area, const LiveGeometry& g, bool hflip, bool vflip) {
  RECT r = even_roi_rect(area);
  // Both extents are even here, so 34 is the smallest that passes.
  if (r.right - r.left <= kMinRoiExtent || r.bottom - r.top <= kMinRoiExtent) return std::nullopt;
  const SIZE u = g.unrotated();
  const int Wc = u.cx, Hc = u.cy;
  const int L = r.left, T = r.top, R = r.right, B = r.bottom;
  switch (g.rotation) {
    case 90: r = RECT{T, Hc - R, B, Hc - L}; break;
    case 180: r = RECT{Wc - R, Hc - B, Wc - L, Hc - T}; break;
    case 270: r = RECT{Wc - B, L, Wc - T, R}; break;
    default: break;
  }
  if (g.RoiActive) {
    // The area is still in flipped coordinates, so the stored offset must be mirrored before it is
    // added. With a 1000 wide frame, a 400 wide region at 100 and hflip, dx is 500; an area at 50
    // to 150 moves to 550 to 650, and the full-width flip below yields 350 to 450.
    const int dx = hflip ? g.videoSize.cx - g.roiSize.cx - g.roiOffset.x : g.roiOffset.x;
    const int dy = vflip ? g.videoSize.cy - g.roiSize.cy - g.roiOffset.y : g.roiOffset.y;
    r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
  if (hflip) r = RECT{g.videoSize.cx - r.right, r.top, g.videoSize.cx - r.left, r.bottom};
  if (vflip) r = RECT{r.left, g.videoSize.cy - r.bottom, r.right, g.videoSize.cy - r.top};
  return CameraRoi{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::optional<RECT> capture_crop_rect(const FRect& a, SIZE live, SIZE picture) {
  const auto round = [](float v) { return static_cast<LONG>(std::trunc(v + 0.5f)); };
  RECT r{round(a.left), round(a.top), round(a.right), round(a.bottom)};
  // Passing this test also proves both live extents positive, so the scaling below never divides
  // by zero.
  if (!(0 <= r.left && r.left < r.right && r.right < live.cx && 0 <= r.top && r.top < r.bottom && r.bottom < live.cy))
    return std::nullopt;
  if (picture.cx != live.cx || picture.cy != live.cy) {
    r = RECT{MulDiv(r.left, picture.cx, live.cx), MulDiv(r.top, picture.cy, live.cy),
             MulDiv(r.right, picture.cx, live.cx), MulDiv(r.bottom, picture.cy, live.cy)};
  }
  r.right = std::min<LONG>(r.right, picture.cx);
  r.bottom = std::min<LONG>(r.bottom, picture.cy);
  // Scaling down to a much smaller picture can collapse a thin area to nothing.
  if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
  return r;
}

int af_zone_from_point(int x, int y, int columns, int rows, int live_width, int live_height) {
  if (columns <= 0 || rows <= 0) return -1;
  const int cell_w = live_width / columns, cell_h = live_height / rows;
  // A grid finer than the image has no cell to point at.
  if (cell_w <= 0 || cell_h <= 0) return -1;
  // Cell sizes are truncated, so leftover pixels at the far edge would fall past the grid. At
  // width 1000 with 7 columns a cell is 142, and x = 999 gives 7, clamped to 6.
  const int column = std::clamp(x / cell_w, 0, columns - 1);
  const int row = std::clamp(y / cell_h, 0, rows - 1);
  return column + columns * row;
}

// An edge at 400 with zoom 1/2 and binning 2 lands at 100, or at 200 when the area is already
// binned.
RECT area_client_rect(const FRect& r, const LiveGeometry& g, bool binned_area) {
  const double d = static_cast<double>(g.zoomDen) * (binned_area ? 1 : std::max(1, g.binning));
  auto f = [&](float v) { return static_cast<int>(g.zoomNum * static_cast<double>(v) / d); };
  return RECT{f(r.left), f(r.top), f(r.right), f(r.bottom)};
}

int live_scroll_for(int point, int client_extent, int view_extent, int zoom_num, int zoom_den) {
  if (client_extent >= view_extent) return 0;
  // Only the lower end is limited here; a point near the far edge can give a position beyond the
  // scroll range.
  return std::max(0, MulDiv(point, zoom_num, zoom_den) - client_extent / 2);
}

}  // namespace kviews

namespace kviews {

namespace {
double power_of_ten(int e) {
  double p = 1;
  for (int i = 0; i < std::abs(e); ++i) p *= 10;
  return e < 0 ? 1 / p : p;
}

std::u16string digits(long long v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// "500um", or "1/10(mm)" for lengths below one unit.
std::u16string scale_text(int m, int e, const std::u16string& abbreviation) {
  while (m >= 10) m /= 10, ++e;
  // With m = 20 and e = -2 the loop above leaves 2 and -1, so the text becomes 2/10 of the unit.
  long long v = 1;
  for (int i = 0; i < std::abs(e); ++i) v *= 10;
  if (e >= 0) return digits(m * v) + abbreviation;
  return digits(m) + u"/" + digits(v) + u"(" + abbreviation + u")";
}
}  // namespace

LiveScaleBar compute_scale_bar(const LiveGeometry& g, const LiveScaleUnit& u, bool astronomy) {
  LiveScaleBar bar;
  if (astronomy || u.slot == 0 || u.ratio <= 0 || g.calibration <= 0 || g.videoSize.cx <= 0 || g.videoSize.cy <= 0 ||
      g.maxVideoSize.cx <= 0)
    return bar;
  const double resolution = g.calibration / std::max(1, g.binning);
  // Larger frames get a longer bar, so it stays readable when the video is shown smaller.
  const double factor = std::max(g.videoSize.cy / 768.0, 1.0);
  int e = 0;
  int m = nice_scale_step(u.ratio, &e, resolution, g.videoSize.cx, g.maxVideoSize.cx, factor);
  // Length in units over units per metre gives metres, then pixels at the frame's share of full
  // resolution. For 500 um at 1000000 pixels per metre, unbinned and half width, that is 250
  // pixels.
  bar.video_length =
      static_cast<int>(m * power_of_ten(e) * g.videoSize.cx / (g.maxVideoSize.cx * u.ratio) * resolution);
  bar.video_text = scale_text(m, e, u.abbreviation);
  if (g.stillSize.cx > 0 && g.maxStillSize.cx > 0) {
    // This overwrites m and e, so the video text must be made first. Stills use the calibration
    // without binning.
    m = nice_scale_step(u.ratio, &e, g.calibration, g.stillSize.cx, g.maxStillSize.cx, factor);
    bar.still_length =
        static_cast<int>(m * power_of_ten(e) * g.stillSize.cx / (g.maxStillSize.cx * u.ratio) * g.calibration + 0.5);
    bar.still_text = scale_text(m, e, u.abbreviation);
  }
  return bar;
}

int live_tick_spacing(const LiveGeometry& g, const LiveScaleUnit& u, bool microscope) {
  if (g.zoomNum <= 0 || g.zoomDen <= 0) return 0;
  if (microscope && u.slot != 0 && u.ratio > 0 && g.calibration > 0 && g.videoSize.cx > 0 && g.maxVideoSize.cx > 0) {
    const double resolution = g.calibration / std::max(1, g.binning);
    int e = 0;
    const int m =
        nice_scale_step(u.ratio, &e, resolution, g.videoSize.cx * g.zoomNum, g.maxVideoSize.cx * g.zoomDen, 1.0);
    // One tick is a tenth of the chosen step, in screen pixels: a 500 um step at 1000000 pixels
    // per metre, full resolution and zoom 1/2 gives 25.
    const double t = m / 10.0 * power_of_ten(e) * resolution * g.videoSize.cx / (g.maxVideoSize.cx * u.ratio) *
                     g.zoomNum / g.zoomDen;
    return std::max(1, static_cast<int>(t));
  }
  return g.zoomNum * zoom_tick_step(g.zoomNum, g.zoomDen) / g.zoomDen;
}

}  // namespace kviews
