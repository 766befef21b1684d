/*
 * Computes where an image lies in its view, how a rectangle on it is hit, moved and resized, which
 * zoom comes next or fits, and where a frame's child windows go. Nothing is kept between calls:
 * rectangles and the dragged handle are passed by reference and changed in place. The handle
 * number that hit_test_rect finds in device pixels is what the resize functions take to choose the
 * edges to move, in image pixels. Zoom steps are exact fractions compared by cross-multiplication,
 * while the fit percentages go through float and are cut to whole numbers.
 */
#include "views/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "views/view_ids.h"

namespace kviews {

int scale_for_dpi(int size_at_96, int dpi) { return MulDiv(size_at_96, dpi, 96); }

// A side of the picture never shrinks to nothing: a one-pixel-wide image below 50 % would vanish.
SIZE displayed_size(int w, int h, int n, int d) {
  // A width of 1 at 1/20 would round to 0 and becomes 1; a side that is 0 to begin with stays 0.
  auto side = [n, d](int v) { return v > 0 ? std::max(1, MulDiv(v, n, d)) : MulDiv(v, n, d); };
  return SIZE{side(w), side(h)};
}

RECT centred_image_rect(int client_w, int client_h, SIZE s) {
  RECT r{};
  r.left = client_w > s.cx ? (client_w - s.cx) / 2 : 0;
  r.top = client_h > s.cy ? (client_h - s.cy) / 2 : 0;
  r.right = r.left + s.cx;
  r.bottom = r.top + s.cy;
  return r;
}

// The coordinate is rounded to a whole image pixel before it is scaled, so the result falls on a
// pixel's edge: 2.4 at 16/1 gives 32 and not 38.
int image_to_device(float x, int n, int d, int origin) { return MulDiv(static_cast<int>(x + 0.5f), n, d) + origin; }

int device_to_image(int offset, int n, int d) { return MulDiv(offset, d, n); }

namespace {
// Half-open on both axes: the square is 2 * half pixels wide, with its left and top edges inside
// and its right and bottom edges outside.
bool in_square(POINT p, LONG x, LONG y, int half) {
  return p.x >= x - half && p.x < x + half && p.y >= y - half && p.y < y + half;
}
}  // namespace

int hit_test_rect(POINT p, const RECT& r, const RECT& image, int half, bool area_fills_image) {
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  // The handle square walks the outline clockwise from the top-left corner.
  const LONG steps[8][2] = {{0, 0},         {w / 2, 0},        {w - w / 2, 0}, {0, h / 2},
                            {0, h - h / 2}, {-(w - w / 2), 0}, {-(w / 2), 0},  {0, -(h - h / 2)}};
  // The loop index plus 1 is the handle number, so the order of the steps must match the kHandle
  // values. Writing the second half as w - w / 2 makes odd sizes end exactly on the corner: a
  // width of 5 goes 2, then 3. Where the squares of a small rectangle overlap, the first in the
  // walk wins.
  LONG x = r.left, y = r.top;
  for (int i = 0; i < 8; ++i) {
    x += steps[i][0];
    y += steps[i][1];
    if (in_square(p, x, y, half)) return i + 1;
  }
  // Tested after the handles, so a rectangle that covers the image can still be resized. Both axes
  // must cover it: one of full width but less height still counts as movable.
  if (w >= image.right - image.left && h >= image.bottom - image.top) return kHandleNone;
  // A band of `half` pixels along the inner edges belongs to neither a handle nor the inside.
  if (p.x < r.left + half || p.x >= r.right - half || p.y < r.top + half || p.y >= r.bottom - half) return kHandleNone;
  return area_fills_image ? kHandleNone : kHandleInside;
}

bool move_rect(float dx, float dy, FRect& r, int w, int h) {
  if (w < 1 || h < 1) return false;
  // The distance is limited, not the edges, so the size is kept: with left at 3, a dx of -10
  // becomes -3. Each axis is limited by itself, so a rectangle held at one border still slides
  // along it.
  dx = dx < 0 ? std::max(dx, -r.left) : std::min(dx, static_cast<float>(w) - r.right);
  dy = dy < 0 ? std::max(dy, -r.top) : std::min(dy, static_cast<float>(h) - r.bottom);
  if (dx == 0 && dy == 0) return false;
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
  return true;
}

namespace {
// Which edges a handle drags: x -1 left, +1 right, 0 none; y likewise.
struct Drag {
  int x, y;
};
Drag drag_of(int handle) {
  switch (handle) {
    case kHandleTopLeft: return {-1, -1};
    case kHandleTop: return {0, -1};
    case kHandleTopRight: return {1, -1};
    case kHandleRight: return {1, 0};
    case kHandleBottomRight: return {1, 1};
    case kHandleBottom: return {0, 1};
    case kHandleBottomLeft: return {-1, 1};
    case kHandleLeft: return {-1, 0};
    default: return {0, 0};
  }
}
// The reverse of drag_of, by search. A direction of {0, 0} matches no handle and gives
// kHandleNone.
int handle_of(Drag d) {
  for (int h = kHandleTopLeft; h <= kHandleLeft; ++h) {
    const Drag e = drag_of(h);
    if (e.x == d.x && e.y == d.y) return h;
  }
  return kHandleNone;
}
// Moves the dragged edges and keeps them within the image. They may pass the opposite edges, which
// stay put; the callers put that right.
void move_edges(float dx, float dy, Drag d, FRect& r, int w, int h) {
  auto clampx = [w](float v) { return std::clamp(v, 0.0f, static_cast<float>(w)); };
  auto clampy = [h](float v) { return std::clamp(v, 0.0f, static_cast<float>(h)); };
  if (d.x < 0) r.left = clampx(r.left + dx);
  if (d.x > 0) r.right = clampx(r.right + dx);
  if (d.y < 0) r.top = clampy(r.top + dy);
  if (d.y > 0) r.bottom = clampy(r.bottom + dy);
}
}  // namespace

bool resize_rect(float dx, float dy, int& handle, FRect& r, int w, int h) {
  if (w < 1 || h < 1) return false;
  Drag d = drag_of(handle);
  if (d.x == 0 && d.y == 0) return true;
  move_edges(dx, dy, d, r, w, h);
  // With edges 10 and 20, dragging the right handle by -15 gives 10 and 5. The swap makes that 5
  // and 10 and the handle becomes the left one, so the caller must pass the changed handle to the
  // next call.
  if (r.left > r.right) {
    std::swap(r.left, r.right);
    d.x = -d.x;
  }
  if (r.top > r.bottom) {
    std::swap(r.top, r.bottom);
    d.y = -d.y;
  }
  handle = handle_of(d);
  return true;
}

bool resize_rect_min(float dx, float dy, int handle, FRect& r, float min_width, int w, int h) {
  if (w < 1 || h < 1) return false;
  const Drag d = drag_of(handle);
  if (d.x == 0 && d.y == 0) return true;
  move_edges(dx, dy, d, r, w, h);
  // The dragged edge gives way and the opposite one stays: with left at 10 and a minimum of 32, a
  // right edge dragged to 30 goes to 42. An axis that is not dragged is left alone, even below its
  // minimum.
  if (r.right - r.left < min_width) {
    if (d.x < 0) r.left = r.right - min_width;
    else if (d.x > 0) r.right = r.left + min_width;
  }
  if (r.bottom - r.top < kMinAreaHeight) {
    if (d.y < 0) r.top = r.bottom - kMinAreaHeight;
    else if (d.y > 0) r.bottom = r.top + kMinAreaHeight;
  }
  return true;
}

// ---- zoom ---------------------------------------------------------------------------------------

namespace {
// Must stay in increasing order, because the step functions take the first greater or the last
// smaller entry. The ends equal kZoomMin and kZoomMax.
constexpr Ratio kSteps[] = {{1, 20}, {1, 10}, {1, 8}, {1, 5}, {1, 4},  {3, 10}, {1, 3},  {4, 10}, {1, 2},  {6, 10},
                            {2, 3},  {7, 10}, {3, 4}, {4, 5}, {9, 10}, {1, 1},  {3, 2},  {2, 1},  {3, 1},  {4, 1},
                            {5, 1},  {6, 1},  {7, 1}, {8, 1}, {10, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}};
constexpr int kLivePercents[] = {10, 20, 25, 30, 33, 40, 50, 60, 67, 70, 75, 80, 90, 100, 150, 200, 300, 400};

// a < b by cross-multiplication (denominators positive).
bool less(Ratio a, Ratio b) {
  return static_cast<std::int64_t>(a.num) * b.den < static_cast<std::int64_t>(b.num) * a.den;
}
}  // namespace

std::span<const Ratio> zoom_steps() { return kSteps; }
std::span<const int> live_zoom_percents() { return kLivePercents; }

Ratio clamp_zoom(Ratio r) {
  if (static_cast<std::int64_t>(r.num) * 20 < r.den) return kZoomMin;
  if (r.num > static_cast<std::int64_t>(r.den) * 16) return kZoomMax;
  return r;
}

// r need not be a step itself: from 45/100 the next step in is 1/2 and the next step out is 4/10.
std::optional<Ratio> zoom_step_in(Ratio r) {
  for (Ratio s : kSteps)
    if (less(r, s)) return s;
  return std::nullopt;
}

std::optional<Ratio> zoom_step_out(Ratio r) {
  std::optional<Ratio> found;
  for (Ratio s : kSteps)
    if (less(s, r)) found = s;
  return found;
}

std::optional<int> live_zoom_step_in(int percent) {
  for (int p : kLivePercents)
    if (p > percent) return p;
  return std::nullopt;
}

std::optional<int> live_zoom_step_out(int percent) {
  std::optional<int> found;
  for (int p : kLivePercents)
    if (p < percent) found = p;
  return found;
}

int fit_window_percent(int w, int h, int W, int H) {
  const float sx = static_cast<float>(W) / static_cast<float>(w);
  const float sy = static_cast<float>(H) / static_cast<float>(h);
  // The cast cuts the fraction off, so rounding does not push the image past the space. A 1000 x
  // 500 image in 500 x 400 gives min(0.5, 0.8), so 50. w and h must not be 0.
  return static_cast<int>(std::min(sx, sy) * 100.0f);
}

int fit_width_percent(int w, int h, int W, int H, int vbar_width) {
  int p = static_cast<int>(static_cast<float>(W) / static_cast<float>(w) * 100.0f);
  // If the height overflows at this zoom, a vertical bar will take some of the width, so the fit
  // is made again without it. For 800 x 1000 in 420 x 300 with a bar of 20, 52 % is 520 high, and
  // the result is 400 / 800, or 50.
  if (MulDiv(h, p, 100) > H) p = static_cast<int>(static_cast<float>(W - vbar_width) / static_cast<float>(w) * 100.0f);
  return p;
}

int fit_height_percent(int w, int h, int W, int H, int hbar_height) {
  int p = static_cast<int>(static_cast<float>(H) / static_cast<float>(h) * 100.0f);
  if (MulDiv(w, p, 100) > W) p = static_cast<int>(static_cast<float>(H - hbar_height) / static_cast<float>(h) * 100.0f);
  return p;
}

// ---- frame layout -------------------------------------------------------------------------------

namespace {
RECT at(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }
}  // namespace

FrameLayout layout_frame(const FrameLayoutInput& in) {
  const int W = in.width, H = in.height, R = in.ruler, S = in.slider;
  FrameLayout out;
  out.horizontal_ruler = at(0, 0, W, R);
  if (!in.has_slider) {
    out.vertical_ruler = at(0, R, R, H - R);
    out.view = at(R, R, W - R, H - R);
    return out;
  }
  out.vertical_ruler = at(0, R, R, H);
  // The height taken from the bottom of the view. It stays 0 when the frame is too short for the
  // bottom row, and the slider then gets no rectangle.
  int strip = 0;
  if (in.has_toolbar) {
    const int tw = in.toolbar.cx, th = in.toolbar.cy;
    if (H > th) {
      out.toolbar = at(R, H - th, tw, th);
      if (in.has_position_text && th > S) {
        out.position_text = at(R + tw, H - th, W - R - tw, th);
        // The slider is centred in the toolbar's row, over the middle of the position text: a
        // toolbar of 30 and a slider of 20 leave 5 above it.
        out.slider = at(R + tw, H - th + (th - S) / 2, W - R - tw, S);
      } else {
        out.slider = at(R + tw, H - th, W - R - tw, th);
      }
      strip = th;
    }
  } else if (H > S) {
    out.slider = at(R, H - S, W - R, S);
    strip = S;
  }
  out.view = at(R, R, W - R, H - R - strip);
  return out;
}

namespace {
// The ladder of fit_image_zoom: the fraction applies when den * b >= num * a (b space, a image).
constexpr Ratio kFitLadder[] = {{1, 1}, {9, 10},   {4, 5},  {3, 4}, {7, 10}, {2, 3}, {6, 10}, {55, 100},
                                {1, 2}, {45, 100}, {4, 10}, {1, 3}, {3, 10}, {1, 4}, {1, 5},  {15, 100}};
// The ladder falls, so the first entry that fits is the largest: 1000 into 700 fails at 3/4 (2800
// < 3000) and passes at 7/10. When not even 15/100 fits, 1/10 is returned, and the image may still
// be larger than the space.
Ratio fit_axis(int a, int b, bool allow_twentieth) {
  const std::int64_t A = a, B = b;
  if (allow_twentieth && 20 * B < A) return {1, 20};
  if (allow_twentieth && 10 * B < A) return {1, 10};
  for (const Ratio& r : kFitLadder)
    if (r.den * B >= r.num * A) return r;
  return {1, 10};
}
}  // namespace

Ratio fit_image_zoom(int w, int h, int W, int H, bool allow_twentieth) {
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return {1, 1};
  const Ratio x = fit_axis(w, W, allow_twentieth), y = fit_axis(h, H, allow_twentieth);
  // The smaller fraction, compared exactly.
  return static_cast<std::int64_t>(x.num) * y.den <= static_cast<std::int64_t>(y.num) * x.den ? x : y;
}

}  // namespace kviews
