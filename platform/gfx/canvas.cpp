/*
 * Does the arithmetic behind the drawing records: pens from LOGPEN, brush colours, affine
 * transforms and font descriptions. Transforms treat points as row vectors, so Rotation, Then and
 * Map must agree on the element order.
 */
#include "platform/gfx/canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/base/text.h"

namespace gfx {

Pen Pen::FromLogpen(const LOGPEN& lp) {
  UINT style = lp.lopnStyle & 0xF;
  if (style > PS_NULL) style = PS_SOLID;  // inside-frame and the rest draw solid
  if (lp.lopnWidth.x <= 1) return Pen{style, 1.0f, lp.lopnColor, true};
  return Pen{style, float(lp.lopnWidth.x), lp.lopnColor, false};
}

COLORREF SolidBrush::Colour() const {
  auto byte = [](float v) {
    // Clamping before the cast to BYTE keeps a channel from wrapping: 1.2 gives 306, then 255.
    // Alpha has no place in a COLORREF and is dropped.
    float c = std::round(v * 255.0f);
    return BYTE(c < 0 ? 0 : c > 255 ? 255 : c);
  };
  return RGB(byte(r), byte(g), byte(b));
}

Transform Transform::Rotation(double degrees, double cx, double cy) {
  const double a = degrees * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // y grows downwards, so a positive angle turns clockwise on screen.
  Transform t{c, s, -s, c, 0, 0};
  // The offset maps the centre to itself: 90 degrees about (10, 0) gives dx = 10 and dy = -10, so
  // Map of (10, 0) returns (10, 0).
  t.dx = cx - (c * cx - s * cy);
  t.dy = cy - (s * cx + c * cy);
  return t;
}

Transform Transform::Then(const Transform& o) const {
  Transform r;
  r.m11 = m11 * o.m11 + m12 * o.m21;
  r.m12 = m11 * o.m12 + m12 * o.m22;
  r.m21 = m21 * o.m11 + m22 * o.m21;
  r.m22 = m21 * o.m12 + m22 * o.m22;
  r.dx = dx * o.m11 + dy * o.m21 + o.dx;
  r.dy = dx * o.m12 + dy * o.m22 + o.dy;
  return r;
}

PointF Transform::Map(PointF p) const { return {float(m11 * p.x + m21 * p.y + dx), float(m12 * p.x + m22 * p.y + dy)}; }

LOGFONTW MakeLogFont(std::u16string_view face, LONG height, LONG weight, bool italic) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  kbase::u16_to_field(face, lf.lfFaceName, LF_FACESIZE);
  return lf;
}

LOGFONTW TextFormatFont(std::u16string_view family, float size, LONG weight, int dpi) {
  double px = size < 0 ? -double(size) : double(size) * dpi / 72.0;
  // Sizes come from stored records: keep the height a font can have (and NaN out of lround).
  if (!(px >= 0)) px = 0;
  px = std::min(px, 16384.0);
  // Size 12 at 96 dpi gives 16 pixels, stored as -16 because a negative height means character
  // height.
  return MakeLogFont(family, -LONG(std::lround(px)), weight);
}

}  // namespace gfx
