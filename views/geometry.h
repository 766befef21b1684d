// The image windows' arithmetic, free of widgets: where the image lies in the view, the handles of
// a rectangle and how dragging them moves or resizes it, the zoom steps and fits, and the layout
// of a frame's child windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/wintypes.h"

namespace kviews {

// A rectangle in image pixels (left, top, right, bottom), as the selection and the live areas
// keep it.
struct FRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  friend bool operator==(const FRect&, const FRect&) = default;
};

// MulDiv(size, dpi, 96): sizes given at 96 dots per inch on a screen of `dpi`.
int scale_for_dpi(int size_at_96, int dpi);

// The displayed size of a w x h image at n/d.
SIZE displayed_size(int w, int h, int n, int d);

// The image rectangle of a displayed size centred in a client area (0 offsets when the image is
// larger than the client on that axis).
RECT centred_image_rect(int client_w, int client_h, SIZE displayed);

// An image coordinate to a device coordinate of the view: MulDiv(trunc(x + 0.5), n, d) + origin.
int image_to_device(float x, int n, int d, int origin);
// A device offset from the image origin to image pixels, rounded as the selection's release does.
int device_to_image(int offset, int n, int d);

// The handle of a rectangle (device coordinates) under a point: 1..8, 0 inside, -1 none. `half`
// is the handle's half size. A rectangle at least as large as the image rectangle cannot be moved;
// `area_fills_image` marks a live area whose size matches the image to within float epsilon.
int hit_test_rect(POINT p, const RECT& r, const RECT& image, int half, bool area_fills_image);

// Moving and resizing a rectangle inside a w x h image. MoveRect keeps the rectangle inside and
// tells whether it moved; ResizeRect moves the dragged edges, swaps crossed edges and mirrors the
// handle so the drag continues; ResizeRectMin keeps a minimum width and a height of 32 instead.
// Both resizes return false only for an empty image.
bool move_rect(float dx, float dy, FRect& r, int w, int h);
bool resize_rect(float dx, float dy, int& handle, FRect& r, int w, int h);
bool resize_rect_min(float dx, float dy, int handle, FRect& r, float min_width, int w, int h);
inline constexpr float kMinAreaHeight = 32.0f;

// ---- zoom ---------------------------------------------------------------------------------------

struct Ratio {
  int num = 1, den = 1;
  friend bool operator==(const Ratio&, const Ratio&) = default;
};
inline constexpr Ratio kZoomMin{1, 20};
inline constexpr Ratio kZoomMax{16, 1};
// The still views' zoom steps, increasing (4/10 and 6/10 unreduced).
std::span<const Ratio> zoom_steps();
// The live views' zoom percentages, increasing.
std::span<const int> live_zoom_percents();

// Clamped to 1/20..16/1 by cross-multiplication.
Ratio clamp_zoom(Ratio r);
// The next step up (first greater) or down (last smaller) from r; none at the ends.
std::optional<Ratio> zoom_step_in(Ratio r);
std::optional<Ratio> zoom_step_out(Ratio r);
std::optional<int> live_zoom_step_in(int percent);
std::optional<int> live_zoom_step_out(int percent);

// Fit percentages of a w x h image into W x H, the client as it would be with no scroll bars.
// Width and height fits take a bar's thickness off when the other axis will scroll.
int fit_window_percent(int w, int h, int W, int H);
// The zoom a new image window opens at: for each axis the first step of a fixed ladder (1/1, 9/10,
// 4/5 ... 15/100, kept unreduced) at which the image fits the space, the smaller of the two; 1/20
// and 1/10 first for very large images when allowed. 1/1 when there is no space.
Ratio fit_image_zoom(int image_w, int image_h, int space_w, int space_h, bool allow_twentieth);
int fit_width_percent(int w, int h, int W, int H, int vbar_width);
int fit_height_percent(int w, int h, int W, int H, int hbar_height);

// ---- frame layout -------------------------------------------------------------------------------

struct FrameLayoutInput {
  int width = 0, height = 0;  // client of the frame
  int ruler = 20;             // ruler thickness (scaled)
  int slider = 20;            // slider height (scaled)
  bool has_slider = false;
  bool has_toolbar = false;
  SIZE toolbar{};  // the playback toolbar's fixed size
  bool has_position_text = false;
};
struct FrameLayout {
  RECT horizontal_ruler{};
  RECT vertical_ruler{};
  RECT view{};
  std::optional<RECT> slider;  // none: the slider keeps where it was
  std::optional<RECT> toolbar;
  std::optional<RECT> position_text;
};
FrameLayout layout_frame(const FrameLayoutInput& in);

}  // namespace kviews
