// The drawing surface of everything the program paints: measurement objects, labels, handles and
// burnt-in overlays. Two modes keep the differences between the two Windows drawing stacks that the
// measurement code relies on: Gdi draws with integer device pixels and no antialiasing, D2d with
// float coordinates and antialiasing. Painting code only ever sees this interface, so the same code
// paints a view, an offscreen image or a RecordingCanvas in tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace gfx {

enum class Mode { Gdi, D2d };

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

inline RectF ToRectF(const RECT& r) { return {float(r.left), float(r.top), float(r.right), float(r.bottom)}; }

// A pen as the drawing code asks for it. Width is in device pixels; a cosmetic pen is always one
// pixel wide whatever the transform. Geometric pens have flat ends, as the measurement objects use.
struct Pen {
  UINT style = PS_SOLID;  // PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT or PS_NULL
  float width = 1.0f;
  COLORREF color = 0;
  bool cosmetic = true;

  static Pen Null() { return Pen{PS_NULL, 0.0f, 0, true}; }
  static Pen Cosmetic(COLORREF c, UINT style = PS_SOLID) { return Pen{style, 1.0f, c, true}; }
  static Pen Geometric(float w, COLORREF c, UINT style = PS_SOLID) { return Pen{style, w, c, false}; }
  // What CreatePenIndirect / ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT) make of a LOGPEN: up to one
  // pixel a cosmetic pen, else a geometric one.
  static Pen FromLogpen(const LOGPEN& lp);
  bool IsNull() const { return style == PS_NULL; }
  friend bool operator==(const Pen&, const Pen&) = default;
};

struct Brush {
  bool solid = false;
  COLORREF color = 0;
  static Brush Null() { return Brush{}; }
  static Brush Solid(COLORREF c) { return Brush{true, c}; }
  bool IsNull() const { return !solid; }
  friend bool operator==(const Brush&, const Brush&) = default;
};

// The mutable colour brush of the Direct2D drawing road: objects set its colour before each stroke.
struct SolidBrush {
  float r = 0, g = 0, b = 0, a = 1;
  void Set(COLORREF c, float alpha = 1.0f) {
    r = GetRValue(c) / 255.0f, g = GetGValue(c) / 255.0f, b = GetBValue(c) / 255.0f, a = alpha;
  }
  COLORREF Colour() const;
};

// A figure of lines and arcs. Angles are in degrees, counter-clockwise on screen (y down), as
// QPainterPath takes them.
class Path {
 public:
  enum class Op { MoveTo, LineTo, ArcTo, ArcToPoint, Ellipse, Close };
  struct Element {
    Op op;
    RectF box;               // ArcTo, Ellipse: the bounding box; MoveTo, LineTo: the point in left/top
    float start;             // ArcTo: start angle; ArcToPoint: x radius
    float sweep;             // ArcTo: sweep; ArcToPoint: y radius
    bool clockwise = false;  // ArcToPoint
    bool largeArc = false;   // ArcToPoint
  };
  bool oddEven = true;

  void MoveTo(PointF p) { els_.push_back({Op::MoveTo, {p.x, p.y, 0, 0}, 0, 0}); }
  void LineTo(PointF p) { els_.push_back({Op::LineTo, {p.x, p.y, 0, 0}, 0, 0}); }
  void ArcTo(RectF box, float startDeg, float sweepDeg) { els_.push_back({Op::ArcTo, box, startDeg, sweepDeg}); }
  // The Direct2D arc segment: from the current point to end on an axis-aligned ellipse of the radii,
  // clockwise or not on screen, the larger or the smaller of the two possible arcs.
  void ArcToPoint(PointF end, float rx, float ry, bool clockwise, bool largeArc) {
    els_.push_back({Op::ArcToPoint, {end.x, end.y, 0, 0}, rx, ry, clockwise, largeArc});
  }
  void AddEllipse(RectF box) { els_.push_back({Op::Ellipse, box, 0, 0}); }
  void Close() { els_.push_back({Op::Close, {}, 0, 0}); }
  const std::vector<Element>& elements() const { return els_; }
  bool empty() const { return els_.empty(); }

 private:
  std::vector<Element> els_;
};

// Affine transform: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Transform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  static Transform Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  // Clockwise on screen by degrees around a centre.
  static Transform Rotation(double degrees, double cx = 0, double cy = 0);
  Transform Then(const Transform& o) const;  // this first, then o
  PointF Map(PointF p) const;
  friend bool operator==(const Transform&, const Transform&) = default;
};

// DrawText format flags, with the values of the Windows call.
inline constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
                      DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800;
inline constexpr BYTE NONANTIALIASED_QUALITY = 3;

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual Mode mode() const = 0;

  virtual void Save() = 0;
  virtual void Restore() = 0;
  virtual void SetTransform(const Transform& t) = 0;
  virtual Transform GetTransform() const = 0;

  virtual void DrawLine(PointF a, PointF b, const Pen& pen) = 0;
  virtual void DrawPolyline(const PointF* pts, std::size_t n, const Pen& pen) = 0;
  // Closed; filled with the even-odd rule.
  virtual void DrawPolygon(const PointF* pts, std::size_t n, const Pen& pen, const Brush& brush) = 0;
  // Gdi: the Rectangle call, outline inside (left, top) .. (right - 1, bottom - 1).
  virtual void DrawRect(RectF r, const Pen& pen, const Brush& brush) = 0;
  virtual void DrawEllipse(RectF box, const Pen& pen, const Brush& brush) = 0;
  // The Arc call: the arc of the ellipse in box from the ray through start to the ray through end.
  virtual void DrawArc(RectF box, PointF start, PointF end, bool clockwise, const Pen& pen) = 0;
  virtual void DrawPath(const Path& path, const Pen& pen, const Brush& brush) = 0;
  // The handle square: Rectangle(l, t, r, b) with a null brush under the raster operation R2_NOT,
  // so the one-pixel outline inverts what lies under it.
  virtual void InvertRect(const RECT& r) = 0;
  virtual void FillSolidRect(RectF r, COLORREF c) = 0;

  // Text. The font is a LOGFONT: a negative height is the character height in pixels, a positive
  // one the cell height; weight 400/700/900; NONANTIALIASED_QUALITY switches smoothing off.
  virtual void SetFont(const LOGFONTW& font) = 0;
  virtual LOGFONTW Font() const = 0;
  // The DT_CALCRECT measure of text: width and height rounded up to whole pixels; with DT_WORDBREAK
  // lines are broken at wrapWidth. Lines are separated by '\n'.
  virtual SIZE MeasureText(std::u16string_view text, UINT flags, int wrapWidth = 0) = 0;
  // Draws text in rect, aligned by the DT_ flags (DT_NOPREFIX implied: '&' is never a mnemonic),
  // on a transparent background.
  virtual void DrawText(std::u16string_view text, RectF rect, UINT flags, COLORREF colour) = 0;
};

// LOGFONTW helpers.
LOGFONTW MakeLogFont(std::u16string_view face, LONG height, LONG weight = FW_NORMAL, bool italic = false);
// The font of a DirectWrite text format: a negative size is taken as its magnitude in device
// pixels, any other size in points at dpi (size * dpi / 72); no wrapping is the caller's choice.
LOGFONTW TextFormatFont(std::u16string_view family, float size, LONG weight, int dpi);

}  // namespace gfx
