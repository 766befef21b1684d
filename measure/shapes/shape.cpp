/*
 * Carries what the measurement objects have in common: names, view mapping, handles, hit tests,
 * moves, records, labels, value texts and property rows. Values flow from getters that derived
 * shapes override, such as GetLength, through the Get...Text methods into labels, columns and
 * rows. The layer supplies zoom, scroll, settings and image; without one, a shape works at zoom 1,
 * 96 dpi and default settings. Bounds are in image pixels, whereas labelRect is in view pixels
 * with the scroll origin added. Geometry edits invalidate the old area, change the fields,
 * invalidate the new area and then refresh the views.
 */
#include "measure/shapes/shape.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/geometry.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

// Settings() returns a reference, so a shape without a layer needs an object that lives as long as
// the program.
const MeasureSettings& DefaultSettings() {
  static const MeasureSettings s;
  return s;
}

const char16_t* T(const char16_t* key) { return tavrin_string(key); }

// Bounds may be stored with left above right, because dragging a handle can carry one edge past
// the other. Code that compares edges orders them through this first.
RECT Normalised(const RECT& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

// ---- settings forms -----------------------------------------------------------------------------

std::u16string MeasureSettings::OneForm() const { return kbase::format(u"%%.%df", std::clamp(decimals, 0, 6)); }
// With decimals at 2 this gives "(%.2f, %.2f)": each doubled percent sign survives as one, so
// FormatPoint can use the result as its own format. The clamp keeps a setting outside 0..6 from
// reaching the format text.
std::u16string MeasureSettings::PointForm() const {
  const int d = std::clamp(decimals, 0, 6);
  return kbase::format(u"(%%.%df, %%.%df)", d, d);
}
std::u16string MeasureSettings::PairForm() const {
  const int d = std::clamp(decimals, 0, 6);
  return kbase::format(u"%%.%df, %%.%df", d, d);
}

// ---- property rows --------------------------------------------------------------------------------

void PropRowList::AddNumberRow(int id, int value, int minimum, int maximum) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::Number, e.id = id, e.value = value, e.minimum = minimum, e.maximum = maximum;
  appearance.push_back(std::move(e));
}
void PropRowList::AddColourRow(int id, COLORREF colour, COLORREF defaultColour) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::Colour, e.id = id, e.colour = colour, e.defaultColour = defaultColour;
  appearance.push_back(std::move(e));
}
void PropRowList::AddIntRow(int id, int value) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::Int, e.id = id, e.value = value;
  appearance.push_back(std::move(e));
}
// Keeps the first 48 UTF-16 units of the text.
void PropRowList::AddText(int id, std::u16string_view text) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::Text, e.id = id, e.text = std::u16string(text.substr(0, 48));
  appearance.push_back(std::move(e));
}
void PropRowList::AddFontRow(int id, const LOGFONTW& font) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::Font, e.id = id, e.font = font;
  appearance.push_back(std::move(e));
}
void PropRowList::AddLabelMixRow(int id, int measureType, std::uint64_t mix) {
  StyleEntry e;
  e.kind = StyleEntry::Kind::LabelMix, e.id = id, e.measureType = measureType, e.labelMix = mix;
  appearance.push_back(std::move(e));
}
void PropRowList::AddPointRow(std::u16string_view caption, POINT p) {
  PointEntry e;
  e.caption = std::u16string(caption.substr(0, 66));
  e.point = p;
  coordinates.push_back(std::move(e));
}
// The list flag set here makes SetPointFromGrid pass an edited entry to SetPointListFromGrid
// instead of treating it as a single point.
void PropRowList::AddPointListRow(std::u16string_view caption, const std::vector<POINT>& points) {
  PointEntry e;
  e.caption = std::u16string(caption.substr(0, 66));
  e.list = true;
  e.points = points;
  coordinates.push_back(std::move(e));
}
void PropRowList::AddRow(std::u16string_view label, std::u16string_view value, int kind) {
  values.push_back({kind, nullptr, std::u16string(label), std::u16string(value)});
}
// The row holds a plain pointer to the object, so it must not be used after the object is gone.
void PropRowList::AddListRow(const Shape* object, std::u16string_view caption, int kind) {
  values.push_back({kind, object, std::u16string(caption), u""});
}

// ---- tables -----------------------------------------------------------------------------------------

int GetShapeNamePrefixIndex(int t) {
  // Types that share an index share one running count in GetDisplayName: a line followed by a
  // polyline become "L1" and "L2". Index 0 means that the type gets no automatic name.
  switch (t) {
    case kMeasurePoint: return 1;
    case kMeasureAngle: return 2;
    case kMeasureLine:
    case kMeasurePolyline: return 3;
    case kMeasureRectangle: return 4;
    case kMeasureEllipse: return 5;
    case kMeasurePolygon: return 6;
    case kMeasureParallel:
    case kMeasureParallel4: return 7;
    case kMeasureVertical: return 8;
    case kMeasureCircle: return 9;
    case kMeasureArc: return 10;
    case kMeasureAnnulus: return 11;
    case kMeasureTwoCircles: return 12;
    case kMeasureFreehandCurve:
    case kMeasureVertexCurve: return 13;
    case kMeasureProfileDegree: return 14;
    case kMeasureCircleHollowness: return 15;
    case kMeasurePolygonHollowness: return 16;
    case kMeasureFlatnessRatio: return 17;
    default: return 0;
  }
}

// The order must match GetShapeNamePrefixIndex: index 3 is "L" and index 13 is "Cv". An index
// outside 0..17 gives an empty text, not null.
const char16_t* ShapeNamePrefix(int index) {
  static const char16_t* const kPrefixes[18] = {u"",  u"Pt", u"A",  u"L",  u"R",  u"E",  u"Py", u"P",  u"V",
                                                u"C", u"Ar", u"An", u"Tc", u"Cv", u"Pd", u"Ch", u"Ph", u"Fr"};
  return index >= 0 && index < 18 ? kPrefixes[index] : u"";
}

// Each number is a bit position in the label mask, and AllowedLabelBits builds its mask from these
// lists. The arrays are static, so the returned spans stay valid after the call.
std::span<const int> ValueKindsForMeasureType(int t) {
  static constexpr int k0[] = {11, 1}, k1[] = {11, 8}, k2[] = {11, 2}, k3[] = {11, 9, 3, 10, 19},
                       k5[] = {11, 9, 3, 5, 12, 19}, k6[] = {11, 9, 3, 19}, k8[] = {11, 4},
                       k10[] = {11, 9, 3, 7, 6, 19}, k11[] = {11, 2, 7, 6, 8}, k13[] = {11, 4, 19},
                       k17[] = {11, 14, 13, 15}, k18[] = {11}, k20[] = {11, 16}, k21[] = {11, 17}, k23[] = {11, 18};
  switch (t) {
    case kMeasurePoint: return k0;
    case kMeasureAngle: return k1;
    case kMeasureLine:
    case kMeasureVertical:
    case kMeasureFreehandCurve: return k2;
    case kMeasureRectangle: return k3;
    case kMeasureEllipse: return k5;
    case kMeasurePolygon: return k6;
    case kMeasureParallel:
    case kMeasureParallel4: return k8;
    case kMeasureCircle:
    case kMeasureAnnulus: return k10;
    case kMeasureArc: return k11;
    case kMeasureTwoCircles: return k13;
    case kMeasureVertexCurve:
    case kMeasurePolyline: return k17;
    case kMeasureArrow: return k18;
    case kMeasureProfileDegree: return k20;
    case kMeasureCircleHollowness:
    case kMeasurePolygonHollowness: return k21;
    case kMeasureFlatnessRatio: return k23;
    default: return {};
  }
}

// An angle has the list {11, 8}, so its mask is 2048 + 256 = 2304. A type without a list gives 0,
// and FilterLabelMask then clears the whole label mask.
std::uint64_t AllowedLabelBits(int t) {
  std::uint64_t m = 0;
  for (int b : ValueKindsForMeasureType(t)) m |= std::uint64_t(1) << b;
  return m;
}

void FilterLabelMask(std::uint64_t& mask, int t) { mask &= AllowedLabelBits(t); }

// Decides whether a label needs separate lines and captions. The width and height flag is enough
// by itself. Otherwise bits 1 to 19 are counted without bit 11, and two or more of them make the
// label a multiple one: bits 3, 9 and 11 count as two.
bool LabelHasMultipleValues(std::uint64_t mask) {
  if (mask & kLabelWidthHeight) return true;
  int n = 0;
  for (int b = 1; b <= 19; ++b)
    if (b != 11 && (mask >> b & 1)) ++n;
  return n >= 2;
}

// The positions are the column numbers that GetColumnText switches on, so a new column has to be
// added in both places. Other numbers give null.
const char16_t* ColumnKey(int c) {
  static const char16_t* const kKeys[25] = {
      u"ids_index",     u"ids_name",      u"ids_sheet2",     u"ids_sheet3",  u"ids_sheet4",
      u"ids_sheet5",    u"ids_angle",     u"ids_sheet7",     u"ids_sheet8",  u"ids_sheet9",
      u"ids_width",     u"ids_height",    u"ids_ecce",       u"ids_avgang",  u"ids_avglength",
      u"ids_starddev",  u"ids_radius",    u"ids_hollowness", u"ids_pdegree", u"ids_fratio",
      u"ids_perimeter", u"ids_ttllength", u"ids_segts",      u"ids_edges",   u"ids_meanintensity"};
  return c >= 0 && c < 25 ? kKeys[c] : nullptr;
}

// Expects the anchor as the top left corner of r and moves r to where the code wants the text. For
// an anchor at y 100 and a height of 20, code 4 gives 80..100, above the anchor, and code 7 gives
// 90..110, centred on it. Other codes leave r below the anchor. The result is the matching
// vertical alignment flag for DrawText.
UINT AlignLabelRectGdi(RECT& r, int code) {
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  switch (code) {
    case 1: return 0;
    case 4: r.top -= h, r.bottom -= h; return gfx::DT_BOTTOM;
    case 7: {
      const LONG y = r.top;
      r.top = y - h / 2, r.bottom = y + h / 2;
      (void)w;
      return gfx::DT_VCENTER;
    }
    default: return 0;
  }
}

// Shortens a move so that r does not leave the limit, or, where it already sticks out, does not
// stick out further. With a limit of 0..100 and r at 90..120, the offset may run from -90 to 0, so
// a move to the right is dropped while a move back in is kept. False means that no movement is
// left.
bool ClampOffsetToRect(POINT& off, const RECT& r, const RECT& limit) {
  const RECT n = Normalised(r), l = Normalised(limit);
  const RECT u{std::min(n.left, l.left), std::min(n.top, l.top), std::max(n.right, l.right),
               std::max(n.bottom, l.bottom)};
  // The union contains r, so the lower bound is at most 0 and the upper at least 0, which
  // std::clamp needs to be given in order.
  off.x = std::clamp(off.x, u.left - n.left, u.right - n.right);
  off.y = std::clamp(off.y, u.top - n.top, u.bottom - n.bottom);
  return off.x != 0 || off.y != 0;
}

// A side shorter than the tolerance is widened evenly until it is exactly that long. With a
// tolerance of 3.2, a box 1 wide grows by 1.1 on each side. Longer sides are not widened, and
// points on the edge count as near.
bool PointNearBoxD(double tol, RectD r, PointD p) {
  double l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
  double t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
  if (tol > rr - l) {
    const double g = (tol - (rr - l)) / 2;
    l -= g, rr += g;
  }
  if (tol > b - t) {
    const double g = (tol - (b - t)) / 2;
    t -= g, b += g;
  }
  return p.x >= l && p.x <= rr && p.y >= t && p.y <= b;
}

// The tolerance comes from the shape because it depends on the zoom; r and p are both in image
// pixels.
bool PointNearBox(const Shape& s, const RECT& r, POINT p) {
  return PointNearBoxD(s.HitTolerance(), {double(r.left), double(r.top), double(r.right), double(r.bottom)},
                       {double(p.x), double(p.y)});
}

gfx::Pen CreateShapePen(const LOGPEN& lp) { return gfx::Pen::FromLogpen(lp); }

// Only the styles up to PS_DASHDOTDOT are passed on; higher ones are drawn solid.
gfx::Pen D2DStroke(UINT style, float width, COLORREF colour) {
  gfx::Pen p = gfx::Pen::Geometric(width, colour, style > PS_DASHDOTDOT ? PS_SOLID : style);
  return p;
}

// Undoes the view mapping, scroll first and then zoom. At zoom 2/1 with the origin at x -20,
// client x 100 becomes (100 + 20) * 1 / 2 = 60. Without a host, or with a zero in the zoom, the
// point stays as it is.
void ClientToImage(POINT& p, const LayerHost* host) {
  if (!host) return;
  const int n = host->ZoomNumerator(), d = host->ZoomDenominator();
  if (n == 0 || d == 0) return;
  const POINT o = host->ScrollOrigin();
  p.x = MulDiv(p.x - o.x, d, n);
  p.y = MulDiv(p.y - o.y, d, n);
}

Cursor DrawingCursor(int s) {
  switch (s) {
    case 1: return Cursor::Res555;
    case 2: return Cursor::Res273;
    case 3: return Cursor::Res272;
    default: return Cursor::Cross;
  }
}

namespace {
// Until a sink is set, the two Show functions display nothing; they return 0 either way.
ErrorBoxSink g_errorSink = nullptr;
}
void SetErrorBoxSink(ErrorBoxSink sink) { g_errorSink = sink; }
int ShowFileError() {
  if (g_errorSink) g_errorSink(T(u"ids_errorfile"));
  return 0;
}
int ShowDataError() {
  if (g_errorSink) g_errorSink(T(u"ids_errordata"));
  return 0;
}

// ---- Shape: life, names, notifications ----------------------------------------------------------

Shape::~Shape() { columnTexts.clear(); }

// Copies the base fields only; points of derived shapes are dropped here and are theirs to copy.
// The label rectangle is emptied because it describes where the other object was drawn, and it is
// filled again by the next layout. Cached column texts are not copied.
void Shape::CopyFrom(const Shape& o) {
  ClearPoints();
  meanCache = o.meanCache, meanCache2 = o.meanCache2, finished = o.finished;
  bounds = o.bounds, layer = o.layer, storedType = o.storedType;
  penOn = o.penOn, pen = o.pen, fillOn = o.fillOn, brush = o.brush;
  labelOffset = o.labelOffset, labelMix = o.labelMix, labelPos = o.labelPos;
  std::copy(std::begin(o.name), std::end(o.name), std::begin(name));
  labelRect = RECT{};
}

std::u16string Shape::Name() const { return kbase::u16_from_field(name, 64); }
void Shape::SetName(std::u16string_view n) { kbase::u16_to_field(n, name, 64); }

// Searches by address, so the cost grows with the layer. The result is -1 without a layer or when
// the layer does not hold this object.
int Shape::IndexInLayer() const {
  if (!layer) return -1;
  for (int i = 0, n = layer->ObjectCount(); i < n; ++i)
    if (layer->ObjectAt(i) == this) return i;
  return -1;
}

// A name the object has itself wins. Otherwise the name is the type's prefix and one more than the
// number of objects with the same prefix that come before it in the layer. It is worked out on
// each call, so removing or moving an earlier object changes it. False, with an empty text, means
// no name at all.
bool Shape::GetDisplayName(std::u16string& out) const {
  out.clear();
  if (name[0]) {
    out = Name();
    return true;
  }
  const int prefix = GetShapeNamePrefixIndex(GetMeasureType());
  if (!layer || !Settings().autoName || prefix == 0) return false;
  int counter = 1;
  for (int i = 0, n = layer->ObjectCount(); i < n; ++i) {
    const Shape* s = layer->ObjectAt(i);
    if (s == this) {
      out = kbase::format(u"%s%d", ShapeNamePrefix(prefix), counter);
      return true;
    }
    if (s && GetShapeNamePrefixIndex(s->GetMeasureType()) == prefix) ++counter;
  }
  return false;
}

void Shape::GetDescriptor(ShapeDescriptor& d) const {
  std::u16string n;
  GetDisplayName(n);
  kbase::u16_to_field(n, d.name, 64);
}

// The view callback runs even for a hidden layer; only the area update depends on visibility.
// InvalidateView does the area update alone, without that test.
void Shape::Invalidate() const {
  if (!layer) return;
  if (layer->LayerVisible()) layer->InvalidateShapeArea(*this);
  layer->CallViewCallback();
}

void Shape::InvalidateView() const {
  if (layer) layer->InvalidateShapeArea(*this);
}

void Shape::NotifyChanged(int code) const {
  if (!layer) return;
  const std::int32_t index = IndexInLayer();
  // The event carries the address of the local index, so a receiver has to read it before this
  // call returns. The index is -1 if the layer does not hold the object.
  LayerEvent e{0, 1, layer->LayerIndex(), &index};
  layer->NotifyLayerEvent(code, e);
}

void Shape::RefreshViews(bool quick) const {
  if (!layer) return;
  const std::int32_t index = IndexInLayer();
  LayerEvent e{std::uint8_t(quick ? 1 : 0), 1, layer->LayerIndex(), &index};
  layer->RefreshObjectViews(*this, e);
}

bool Shape::IsSelected() const { return layer && layer->IsSelected(*this); }

// ---- view mapping -------------------------------------------------------------------------------

int Shape::ZoomNum() const { return layer && layer->ZoomNumerator() > 0 ? layer->ZoomNumerator() : 1; }
// Zoom numerator and denominator both fall back to 1, so other methods can divide by either
// without a test for zero.
int Shape::ZoomDen() const { return layer && layer->ZoomDenominator() > 0 ? layer->ZoomDenominator() : 1; }
// MulDiv rounds to the nearest whole number: at zoom 1/2, a length of 5 becomes 3. ZoomD keeps the
// fraction and gives 2.5.
int Shape::Zoom(int v) const { return MulDiv(v, ZoomNum(), ZoomDen()); }
double Shape::ZoomD(double v) const { return v * ZoomNum() / ZoomDen(); }
POINT Shape::ScrollOrigin() const { return layer ? layer->ScrollOrigin() : POINT{}; }
RECT Shape::ImageRect() const { return layer ? layer->ImageRect() : RECT{}; }
const MeasureSettings& Shape::Settings() const { return layer ? layer->Settings() : DefaultSettings(); }
int Shape::ScreenDpi() const { return layer && layer->ScreenDpi() > 0 ? layer->ScreenDpi() : 96; }
// 3.2 screen pixels at 96 dpi, expressed in image pixels so that the reach on screen does not
// change with the zoom. At zoom 2/1 it is 1.6 image pixels, at zoom 1/2 it is 6.4.
double Shape::HitTolerance() const { return 3.2 * ScreenDpi() / 96.0 * ZoomDen() / ZoomNum(); }
// Screen pixels: 3 at 96 dpi and 6 at 192 dpi.
int Shape::HandleHalfSize() const { return MulDiv(3, ScreenDpi(), 96); }

// Needs both a resolution on the layer and a real unit in the settings. With the pixel unit
// chosen, even an image with a known resolution counts as uncalibrated.
bool Shape::Calibrated() const {
  return layer && layer->Resolution() > 2.220446049250313e-16 && layer->Settings().unitRatio > 0;
}

// ---- handles ------------------------------------------------------------------------------------

void Shape::GetHandlePos(int n, PointD& out) const {
  // Handles run clockwise from the top left corner: odd numbers are corners, even numbers the
  // middles of sides. MoveHandle and GetHandleCursor rely on the same numbering. Any other number
  // leaves out unchanged.
  const double l = bounds.left, t = bounds.top, r = bounds.right, b = bounds.bottom;
  const double mx = l + (r - l) / 2, my = t + (b - t) / 2;
  switch (n) {
    case 1: out = {l, t}; break;
    case 2: out = {mx, t}; break;
    case 3: out = {r, t}; break;
    case 4: out = {r, my}; break;
    case 5: out = {r, b}; break;
    case 6: out = {mx, b}; break;
    case 7: out = {l, b}; break;
    case 8: out = {l, my}; break;
    default: break;
  }
}

// The half size is divided by the zoom so that the handle covers the same area on screen. At 96
// dpi and zoom 2/1 it reaches 1.5 image pixels to each side.
RectD Shape::GetHandleRect(int n) const {
  PointD p;
  GetHandlePos(n, p);
  const double m = double(HandleHalfSize()) * ZoomDen() / ZoomNum();
  return {p.x - m, p.y - m, p.x + m, p.y + m};
}

// Returns a handle number from 1, or 0 for none. With handles not shown, the whole bounding box
// stands in for handle 1. Where handles overlap, the lowest number wins.
int Shape::HandleAtPoint(POINT p, bool shown) const {
  if (!shown) return p.x >= bounds.left && p.x <= bounds.right && p.y >= bounds.top && p.y <= bounds.bottom ? 1 : 0;
  for (int n = 1, c = GetHandleCount(); n <= c; ++n) {
    const RectD r = GetHandleRect(n);
    if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return n;
  }
  return 0;
}

Cursor Shape::GetHandleCursor(int n) const {
  switch (n) {
    case 1:
    case 5: return Cursor::SizeNWSE;
    case 2:
    case 6: return Cursor::SizeNS;
    case 3:
    case 7: return Cursor::SizeNESW;
    case 4:
    case 8: return Cursor::SizeWE;
    default: return Cursor::None;
  }
}

void Shape::DrawHandlesGdi(gfx::Canvas& dc, const gfx::Brush&, int) {
  const int m = HandleHalfSize();
  std::vector<POINT> seen;
  for (int n = 1, c = GetHandleCount(); n <= c; ++n) {
    PointD p;
    GetHandlePos(n, p);
    const POINT z{SaturatedPixel(ZoomD(p.x)), SaturatedPixel(ZoomD(p.y))};
    // Inverting the same square twice would make it vanish, so handles that fall on the same
    // pixel, as on a box of zero width, are drawn once.
    if (std::find(seen.begin(), seen.end(), z) != seen.end()) continue;
    seen.push_back(z);
    // The extra 1 allows for the exclusive right and bottom edges: a half size of 3 gives a square
    // of 7 pixels.
    dc.InvertRect({z.x - m, z.y - m, z.x + m + 1, z.y + m + 1});
  }
}

// Draws outlines and not inverted squares, and leaves the caller's brush set to the pen colour.
void Shape::DrawHandlesD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int) {
  brush.Set(pen.lopnColor);
  const float m = float(HandleHalfSize());
  std::vector<gfx::PointF> seen;
  for (int n = 1, c = GetHandleCount(); n <= c; ++n) {
    PointD p;
    GetHandlePos(n, p);
    const gfx::PointF z{float(ZoomD(p.x)), float(ZoomD(p.y))};
    if (std::find(seen.begin(), seen.end(), z) != seen.end()) continue;
    seen.push_back(z);
    rt.DrawRect({z.x - m, z.y - m, z.x + m + 1, z.y + m + 1}, gfx::Pen::Geometric(1.0f, brush.Colour()),
                gfx::Brush::Null());
  }
}

// ---- hit tests ----------------------------------------------------------------------------------

bool Shape::PointNearRect(const RECT& r, POINT p) const {
  // The box grows by half the pen width, rounded down, before the tolerance is applied. Points
  // inside the box count as near, not just those by its edge.
  RECT n = Normalised(r);
  const LONG h = pen.lopnWidth.x / 2;
  n.left -= h, n.top -= h, n.right += h, n.bottom += h;
  return PointNearBox(*this, n, p);
}

// Reads the rectangle as a line from (left, top) to (right, bottom), so its edges must not be put
// in order first. The box test limits the hit to the length of the segment, because the cross
// product alone measures the distance to the endless line through it.
bool Shape::PointNearSegment(const RECT& s, POINT p) const {
  if (!PointNearRect(s, p)) return false;
  const double dx = double(s.right) - s.left, dy = double(s.bottom) - s.top;
  const double len2 = dx * dx + dy * dy;
  // A segment without length has no direction, and the division below would be by zero.
  if (len2 == 0) return false;
  const double cross = dx * (double(p.y) - s.top) - dy * (double(p.x) - s.left);
  const double tol = HitTolerance(), hw = pen.lopnWidth.x / 2.0;
  // Compares squared distances, which saves the root. For a segment from (0, 0) to (10, 0) and the
  // point (5, 1), cross is 10 and 100 / 100 = 1, within the squared tolerance of 10.24 at zoom 1
  // and 96 dpi. A pen wider than the tolerance extends the reach to its own half width.
  return cross * cross / len2 <= std::max(tol * tol, hw * hw);
}

bool Shape::PointNearSegmentD(PointD a, PointD b, POINT p) const {
  const double hw = pen.lopnWidth.x / 2;  // integer half, as the box inflation
  RectD box{std::min(a.x, b.x) - hw, std::min(a.y, b.y) - hw, std::max(a.x, b.x) + hw, std::max(a.y, b.y) + hw};
  const double tol = HitTolerance();
  if (!PointNearBoxD(tol, box, {double(p.x), double(p.y)})) return false;
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  if (len2 == 0) return false;
  const double cross = dx * (p.y - a.y) - dy * (p.x - a.x);
  // The distance test uses the exact half: a pen of width 3 gives 1.5 here but 1 in the box above.
  const double pw = pen.lopnWidth.x / 2.0;
  return cross * cross / len2 <= std::max(tol * tol, pw * pw);
}

bool Shape::HitTestOutline(POINT p) const { return PointNearRect(bounds, p); }

// The object must lie wholly inside; touching edges count. Both boxes are put in order first, so r
// may have been dragged out in any direction.
bool Shape::IsInsideRect(const RECT& r) const {
  const RECT b = Normalised(bounds), n = Normalised(r);
  return b.left >= n.left && b.right <= n.right && b.top >= n.top && b.bottom <= n.bottom;
}

// Works on the rectangle of the last layout, so c has to be in the same view pixels. If no label
// was laid out, the rectangle is empty and nothing is hit. The right and bottom edges are
// exclusive.
bool Shape::HitTestLabel(POINT c, int* part) const {
  const RECT& r = labelRect;
  if (r.right <= r.left || r.bottom <= r.top) return false;
  if (c.x < r.left || c.x >= r.right || c.y < r.top || c.y >= r.bottom) return false;
  if (part) *part = 0;
  return true;
}

// ---- moving ---------------------------------------------------------------------------------------

bool Shape::ClampOffset(POINT& off) const { return ClampOffsetToRect(off, bounds, ImageRect()); }

// Each handle moves only the edges it touches, and a number outside 2..8 acts as the top left
// corner. The point is held inside the image when there is a layer. Edges are not put back in
// order after crossing, so the handle being dragged keeps its number throughout the drag.
void Shape::MoveHandle(int n, POINT p, unsigned flags) {
  const RECT img = ImageRect();
  if (layer) {
    p.x = std::clamp(p.x, std::min(img.left, img.right), std::max(img.left, img.right));
    p.y = std::clamp(p.y, std::min(img.top, img.bottom), std::max(img.top, img.bottom));
  }
  RECT b = bounds;
  switch (n) {
    case 2: b.top = p.y; break;
    case 3: b.right = p.x, b.top = p.y; break;
    case 4: b.right = p.x; break;
    case 5: b.right = p.x, b.bottom = p.y; break;
    case 6: b.bottom = p.y; break;
    case 7: b.left = p.x, b.bottom = p.y; break;
    case 8: b.left = p.x; break;
    default: b.left = p.x, b.top = p.y; break;
  }
  // The first Invalidate covers the old bounds and the second the new ones; with either missing,
  // part of the picture would not be redrawn. The views are refreshed below even if nothing moved.
  if (!(b == bounds)) {
    Invalidate();
    bounds = b;
    Invalidate();
  }
  RefreshViews(QuickRefresh(flags));
}

void Shape::MoveBy(POINT off, unsigned flags) {
  if (off.x == 0 && off.y == 0) return;
  // ClampOffset shortens off in place, so from here on it holds the movement that is really
  // allowed.
  if (!ClampOffset(off)) return;
  Invalidate();
  bounds.left += off.x, bounds.right += off.x, bounds.top += off.y, bounds.bottom += off.y;
  Invalidate();
  RefreshViews(QuickRefresh(flags));
}

// The offset is in view pixels, as is labelRect. Without a laid out label there is nothing to
// move. Only labelOffset changes here; labelRect keeps its old place until the next layout.
void Shape::MoveLabel(POINT off, bool skip) {
  if (skip || labelRect.right <= labelRect.left || labelRect.bottom <= labelRect.top) return;
  if (!ClampOffsetToRect(off, labelRect, ClientImageRect())) return;
  Invalidate();
  labelOffset.x += off.x, labelOffset.y += off.y;
  Invalidate();
}

// The image in the coordinates that labelRect uses, so that MoveLabel can clamp one against the
// other.
RECT Shape::ClientImageRect() const {
  const RECT img = ImageRect();
  const POINT o = ScrollOrigin();
  return {Zoom(img.left) + o.x, Zoom(img.top) + o.y, Zoom(img.right) + o.x, Zoom(img.bottom) + o.y};
}

// Subtracts, unlike MoveBy: Offset(10, 0) shifts the box 10 pixels to the left. It neither clamps
// nor redraws.
void Shape::Offset(int dx, int dy) { bounds.left -= dx, bounds.right -= dx, bounds.top -= dy, bounds.bottom -= dy; }

// Turns a pixel position clockwise; width and height are those of the picture before the turn. In
// a picture of 100 by 50, one quarter takes (0, 0) to (49, 0) and (99, 49) to (0, 99). The mask
// makes four quarters the same as none.
POINT PictureTurn::point(POINT p) const {
  switch (quarters & 3) {
    case 1: return POINT{height - 1 - p.y, p.x};
    case 2: return POINT{width - 1 - p.x, height - 1 - p.y};
    case 3: return POINT{p.y, width - 1 - p.x};
    default: return p;
  }
}

// Turning two opposite corners is enough, but a turn can swap which of them is the smaller, so the
// edges are sorted again.
RECT PictureTurn::rect(const RECT& r) const {
  const POINT a = point(POINT{r.left, r.top}), b = point(POINT{r.right, r.bottom});
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void Shape::Turn(const PictureTurn& t) { bounds = t.rect(bounds); }

// Moves the centre with the picture but keeps width and height, for content that does not turn
// with its box. In a picture of 100 by 50, one quarter takes the box (0, 0, 20, 10) with centre
// (10, 5) to centre (44, 10), which gives (34, 5, 54, 15).
void Shape::TurnBoxCentre(const PictureTurn& t) {
  const LONG w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  const POINT c = t.point(POINT{bounds.left + w / 2, bounds.top + h / 2});
  // Right and bottom are built from left and top plus the full size, so an odd width or height is
  // not cut by the halving.
  bounds = RECT{c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h};
}

// ---- records ------------------------------------------------------------------------------------

bool Shape::WriteRecord(RecordWriter& out, int ox, int oy) const {
  // Order and width of the fields are the file format and must match ReadRecord, which starts
  // after the size and the type. This base part takes 206 bytes: fifteen 32-bit values, a byte,
  // two more 32-bit values, 64 name units of 16 bits, a byte and the 64-bit mask.
  out.U32(GetRecordSize());
  out.U32(std::uint32_t(storedType));
  // Positions are stored relative to the given origin; ReadRecord takes them as they stand and
  // adds nothing back.
  out.I32(bounds.left - ox);
  out.I32(bounds.top - oy);
  out.I32(bounds.right - ox);
  out.I32(bounds.bottom - oy);
  out.I32(penOn);
  out.U32(pen.lopnStyle);
  out.I32(pen.lopnWidth.x);
  out.I32(pen.lopnWidth.y);
  out.U32(pen.lopnColor);
  out.I32(fillOn);
  out.U32(brush.lbStyle);
  out.U32(brush.lbColor);
  out.U32(std::uint32_t(brush.lbHatch));
  // Keeps the place of the single label bit that records up to version 14 held here.
  out.U8(0);
  out.I32(labelOffset.x);
  out.I32(labelOffset.y);
  for (char16_t c : name) out.U16(c);
  out.U8(labelPos);
  out.U64(labelMix);
  return true;
}

// Reads what the version contains and leaves the remaining fields at their present values. A false
// result comes after the fields have been overwritten, so the object does not keep its former
// state.
bool Shape::ReadRecord(RecordReader& in, std::uint32_t, int version) {
  ClearPoints();
  bounds.left = in.I32();
  bounds.top = in.I32();
  bounds.right = in.I32();
  bounds.bottom = in.I32();
  penOn = in.I32();
  pen.lopnStyle = in.U32();
  pen.lopnWidth.x = in.I32();
  pen.lopnWidth.y = in.I32();
  pen.lopnColor = in.U32();
  fillOn = in.I32();
  brush.lbStyle = in.U32();
  brush.lbColor = in.U32();
  brush.lbHatch = in.U32();
  if (version >= 4) {
    const std::uint8_t bit = in.U8();
    // Up to version 14 a label had one kind of value, stored as a bit number: 2 becomes the mask
    // 4. The & 63 keeps the shift inside 64 bits. From version 15 the byte is read only to stay in
    // step, and the full mask follows at the end.
    if (version <= 14) labelMix = std::uint64_t(1) << (bit & 63);
    labelOffset.x = in.I32();
    labelOffset.y = in.I32();
    for (char16_t& c : name) c = in.U16();
    name[63] = 0;  // a full field from outside still ends the text
    if (version >= 11) labelPos = in.U8();
    if (version >= 15) labelMix = in.U64();
  }
  finished = 1;
  // Positions and pen width come from outside and feed later arithmetic, so a value out of range
  // rejects the record even if all bytes could be read.
  for (std::int32_t v :
       {bounds.left, bounds.top, bounds.right, bounds.bottom, labelOffset.x, labelOffset.y, pen.lopnWidth.x})
    if (!InRecordRange(v)) return false;
  return in.ok();
}

// ---- labels -----------------------------------------------------------------------------------------

LOGFONTW Shape::LabelFont() const {
  if (layer && layer->LabelFont()) return *layer->LabelFont();
  return Settings().labelFont;
}

// With hideMoving set, a label disappears while its object is being drawn or, if selected,
// dragged. After that it is enough that either the name part or the value part of the mask has
// something to show.
bool Shape::HasLabel() const {
  if (GetMeasureType() == kMeasureText) return false;
  const MeasureSettings& s = Settings();
  if (s.hideMoving) {
    if (IsShapeInProgress(this)) return false;
    if (SelectToolDragging() && IsSelected()) return false;
  }
  if ((labelMix & kLabelName) && (name[0] || s.autoName)) return true;
  if ((labelMix & ~kLabelName) && HasLabelValues()) return true;
  return false;
}

// Produces the one text that both layout and drawing use when name and values stand together, so
// the hit area fits what is drawn. The result is true only for a text that is not empty.
bool Shape::BuildLabelText(std::u16string& out) const {
  out.clear();
  if (!HasLabel()) return false;
  if (labelMix & kLabelName) {
    std::u16string n;
    if (GetDisplayName(n)) out += n;
  }
  if ((labelMix & ~kLabelName) && HasLabelValues()) {
    std::u16string v;
    if (GetLabelValueText(v)) {
      // A single value follows the name on the same line, as in "L1=12.50"; several values start
      // on a line of their own.
      if (!out.empty()) out += LabelHasMultipleValues(labelMix) ? u"\n" : u"=";
      out += v;
    }
  }
  if (out.size() > 255) out.resize(255);
  return !out.empty();
}

void Shape::AppendLabelLine(std::u16string& label, std::u16string_view value, const char16_t* key) const {
  if (!label.empty()) label += u'\n';
  // The caption appears only if the option is on and the label has several values, as a single
  // value needs no telling apart.
  if (Settings().labelName && key && LabelHasMultipleValues(labelMix)) label += kbase::format(u"%s: %s", T(key), value);
  else label += value;
}

// The two canvas modes lay labels out alike; they differ in how text is measured, whether an empty
// measure places a label, and which second-label pass runs.
void Shape::LayoutLabel(gfx::Canvas& c, bool gdi) {
  // Emptied before any test, so that each early return leaves a label that cannot be hit or moved.
  labelRect = RECT{};
  ResetLabelRects();
  if (!HasLabel()) return;
  // In GDI mode the text is measured with the font already selected on the canvas, so the caller
  // has to select the label font beforehand.
  if (!gdi) c.SetFont(LabelFont());
  const POINT o = ScrollOrigin();
  const unsigned flags = gdi ? (gfx::DT_CALCRECT | gfx::DT_NOPREFIX) : gfx::DT_NOPREFIX;
  auto layout = [&](std::u16string_view text, POINT a, int code) {
    const SIZE sz = c.MeasureText(text, flags);
    // A text without any size places no label in GDI mode; the other mode still sets a rectangle
    // for it.
    if (gdi && sz.cx <= 0 && sz.cy <= 0) return;
    RECT r{a.x, a.y, a.x + sz.cx, a.y + sz.cy};
    AlignLabelRectGdi(r, code);
    // The scroll origin is added for HitTestLabel and MoveLabel, which work in client coordinates.
    // The drawing methods use the anchor without it.
    labelRect = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
  };
  POINT a{};
  if (CanShowLabel()) {
    std::u16string text;
    if (!BuildLabelText(text)) return;
    const int code = GetLabelAnchor(a);
    if (code == 0) return;
    layout(text, a, code);
    return;
  }
  std::u16string n;
  if ((labelMix & kLabelName) && GetDisplayName(n)) {
    const int code = GetLabelAnchor(a);
    if (code != 0) layout(n, a, code);
  }
  // Objects that cannot combine name and values have the values placed by the DrawLabel2 pair; the
  // true argument asks for layout, where the drawing methods pass false.
  if ((labelMix & ~kLabelName) && HasLabelValues()) {
    if (gdi) {
      DrawLabel2Gdi(c, true, 0);
    } else {
      gfx::SolidBrush b;
      DrawLabel2D2D(c, b, true, 0);
    }
  }
}

void Shape::LayoutLabelD2D(gfx::Canvas& rt) { LayoutLabel(rt, false); }

void Shape::LayoutLabelGdi(gfx::Canvas& dc) { LayoutLabel(dc, true); }

// Measures and aligns in the same way as LayoutLabel, so the text lands where the hit area is. A
// selected object also gets a dotted frame, unless noFrame is set.
void Shape::DrawLabelTextGdi(gfx::Canvas& dc, std::u16string_view text, POINT a, int code, int noFrame) {
  const SIZE sz = dc.MeasureText(text, gfx::DT_CALCRECT | gfx::DT_NOPREFIX);
  if (sz.cx <= 0 && sz.cy <= 0) return;
  RECT r{a.x, a.y, a.x + sz.cx, a.y + sz.cy};
  const UINT flags = AlignLabelRectGdi(r, code);
  dc.DrawText(text, gfx::ToRectF(r), flags | gfx::DT_NOPREFIX, Settings().labelColor);
  if (IsSelected() && !noFrame) {
    const gfx::PointF pts[5] = {{float(r.left), float(r.top)},
                                {float(r.right), float(r.top)},
                                {float(r.right), float(r.bottom)},
                                {float(r.left), float(r.bottom)},
                                {float(r.left), float(r.top)}};
    // A COLORREF has red in its low byte, so this value is blue. The fifth point repeats the first
    // to close the frame.
    dc.DrawPolyline(pts, 5, gfx::Pen::Cosmetic(0xFF0000, PS_DOT));
  }
}

void Shape::DrawLabelTextD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, std::u16string_view text, POINT a, int code,
                             int noFrame) {
  const SIZE sz = rt.MeasureText(text, gfx::DT_NOPREFIX);
  if (sz.cx <= 0) return;
  brush.Set(Settings().labelColor);
  RECT r{a.x, a.y, a.x + sz.cx, a.y + sz.cy};
  const UINT flags = AlignLabelRectGdi(r, code);
  rt.DrawText(text, gfx::ToRectF(r), flags | gfx::DT_NOPREFIX, brush.Colour());
  if (IsSelected() && !noFrame) {
    // The brush stays blue after a frame is drawn, so callers have to set their colour again
    // before using it.
    brush = gfx::SolidBrush{0, 0, 1, 1};
    const gfx::Pen dashed = gfx::Pen::Geometric(1.0f, brush.Colour(), PS_DASH);
    const gfx::RectF f = gfx::ToRectF(r);
    rt.DrawLine({f.left, f.top}, {f.right, f.top}, dashed);
    rt.DrawLine({f.right, f.top}, {f.right, f.bottom}, dashed);
    rt.DrawLine({f.right, f.bottom}, {f.left, f.bottom}, dashed);
    rt.DrawLine({f.left, f.bottom}, {f.left, f.top}, dashed);
  }
}

// Draws in the same split as LayoutLabel but does not set labelRect, so hit testing still depends
// on a layout.
void Shape::DrawLabelGdi(gfx::Canvas& dc, int noFrame) {
  if (!HasLabel()) return;
  // The canvas keeps its font between calls, so the old one is put back at the end; DrawLabelD2D
  // leaves the label font selected.
  const LOGFONTW previous = dc.Font();
  dc.SetFont(LabelFont());
  POINT a{};
  if (CanShowLabel()) {
    std::u16string text;
    const int code = GetLabelAnchor(a);
    if (BuildLabelText(text) && code != 0) DrawLabelTextGdi(dc, text, a, code, noFrame);
  } else {
    std::u16string n;
    if ((labelMix & kLabelName) && GetDisplayName(n)) {
      const int code = GetLabelAnchor(a);
      if (code != 0) DrawLabelTextGdi(dc, n, a, code, noFrame);
    }
    if ((labelMix & ~kLabelName) && HasLabelValues()) DrawLabel2Gdi(dc, false, noFrame);
  }
  dc.SetFont(previous);
}

void Shape::DrawLabelD2D(gfx::Canvas& rt, gfx::SolidBrush& brush, int noFrame) {
  if (!HasLabel()) return;
  rt.SetFont(LabelFont());
  POINT a{};
  if (CanShowLabel()) {
    std::u16string text;
    const int code = GetLabelAnchor(a);
    if (BuildLabelText(text) && code != 0) DrawLabelTextD2D(rt, brush, text, a, code, noFrame);
  } else {
    std::u16string n;
    if ((labelMix & kLabelName) && GetDisplayName(n)) {
      const int code = GetLabelAnchor(a);
      if (code != 0) DrawLabelTextD2D(rt, brush, n, a, code, noFrame);
    }
    if ((labelMix & ~kLabelName) && HasLabelValues()) DrawLabel2D2D(rt, brush, false, noFrame);
  }
}

// ---- pens -----------------------------------------------------------------------------------------

float Shape::GetZoomedPenWidth() const {
  // The result never drops below 1, so thin lines stay visible when zoomed out: width 3 at zoom
  // 1/4 would be 0.75.
  if (pen.lopnWidth.x <= 0) return 1.0f;
  return std::max(1.0f, float(pen.lopnWidth.x) * float(ZoomNum()) / float(ZoomDen()));
}

// The width is rounded to whole pixels and may become 0, which GDI draws as a line one pixel wide.
gfx::Pen Shape::CreateZoomedPen() const {
  LOGPEN lp = pen;
  lp.lopnWidth.x = Zoom(pen.lopnWidth.x);
  return CreateShapePen(lp);
}

// ---- sub-values -----------------------------------------------------------------------------------

namespace {
template <class Get>
bool Mean(std::uint32_t n, Get get, double& out) {
  // Without sub-values there is no mean, and the division below would be by zero.
  if (n == 0) return false;
  double sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    double v = 0;
    get(int(i), v);
    sum += v;
  }
  out = sum / n;
  return true;
}
// The sample form, dividing by n - 1, so at least two values are needed. For 2, 4 and 6 the mean
// is 4, the squares add up to 8, and the root of 8 / 2 is 2.
template <class Get>
bool StdDev(std::uint32_t n, Get get, double& out) {
  if (n < 2) return false;
  double mean = 0;
  Mean(n, get, mean);
  double sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    double v = 0;
    get(int(i), v);
    sum += (mean - v) * (mean - v);
  }
  out = std::sqrt(sum / (n - 1));
  return true;
}
}  // namespace

bool Shape::GetAvgLength(double& out) const {
  return Mean(
      GetSubLengthCount(), [this](int i, double& v) { return GetSubLength(i, v); }, out);
}
bool Shape::GetAvgAngle(double& out) const {
  return Mean(
      GetSubAngleCount(), [this](int i, double& v) { return GetSubAngle(i, v); }, out);
}
bool Shape::GetStdDevLength(double& out) const {
  return StdDev(
      GetSubLengthCount(), [this](int i, double& v) { return GetSubLength(i, v); }, out);
}
bool Shape::GetStdDevAngle(double& out) const {
  return StdDev(
      GetSubAngleCount(), [this](int i, double& v) { return GetSubAngle(i, v); }, out);
}

// ---- value texts --------------------------------------------------------------------------------

std::u16string Shape::FormatOne(double v) const { return kbase::format(Settings().OneForm(), v); }
std::u16string Shape::FormatPoint(PointD p) const { return kbase::format(Settings().PointForm(), p.x, p.y); }
std::u16string Shape::FormatPair(double a, double b) const { return kbase::format(Settings().PairForm(), a, b); }

// Appends the pixel abbreviation when uncalibrated. WithUnit and WithSquaredUnit call this only
// for calibrated objects, so their pixel values stay bare numbers.
void Shape::AppendUnitAbbr(std::u16string& t) const {
  const MeasureSettings& s = Settings();
  if (!s.unitDisplay) return;
  t += Calibrated() ? s.unitAbbr : s.pixelUnitAbbr;
}

void Shape::AppendUnitAbbrSquared(std::u16string& t) const {
  // Tested here as well as in AppendUnitAbbr; otherwise the square sign would appear without a
  // unit before it.
  if (!Settings().unitDisplay) return;
  AppendUnitAbbr(t);
  t += T(u"ids_square");
}

std::u16string Shape::WithUnit(std::u16string v) const {
  if (Calibrated()) AppendUnitAbbr(v);
  return v;
}

std::u16string Shape::WithSquaredUnit(std::u16string v) const {
  if (Calibrated()) AppendUnitAbbrSquared(v);
  return v;
}

// Returns from the enclosing method on both paths, so nothing after it runs. The condition is
// evaluated before the expression, which lets the condition fill the variable that the expression
// formats. On failure t is left empty.
#define K_TEXT_RESULT(cond, expr) \
  do {                            \
    t.clear();                    \
    if (!(cond)) return false;    \
    t = (expr);                   \
    return true;                  \
  } while (0)

// Tries the pair first, so an object with two areas shows both and one with a single area falls
// through to the plain form. GetAreaText1 takes the first of the pair or the single area;
// GetAreaText2 exists only for pairs.
bool Shape::GetAreaText(std::u16string& t) const {
  double p[2], a;
  t.clear();
  if (GetAreaPair(p)) return t = FormatPair(p[0], p[1]), true;
  if (GetArea(a)) return t = FormatOne(a), true;
  return false;
}
bool Shape::GetAreaText1(std::u16string& t) const {
  double p[2], a;
  t.clear();
  if (GetAreaPair(p)) return t = FormatOne(p[0]), true;
  if (GetArea(a)) return t = FormatOne(a), true;
  return false;
}
bool Shape::GetAreaText2(std::u16string& t) const {
  double p[2];
  K_TEXT_RESULT(GetAreaPair(p), FormatOne(p[1]));
}
bool Shape::GetLengthText(std::u16string& t) const {
  double a, b;
  t.clear();
  // The second length decides whether a pair is shown; if it exists but the first fails, there is
  // no text at all.
  if (GetLength2(b)) {
    if (!GetLength(a)) return false;
    return t = FormatPair(a, b), true;
  }
  K_TEXT_RESULT(GetLength(a), FormatOne(a));
}
bool Shape::GetAngleText(std::u16string& t) const {
  double a, b;
  // Angles come from the getters in radians; the factor turns them into the unit of the settings,
  // for example 57.29... for degrees.
  const double f = Settings().AngleFactor();
  t.clear();
  if (GetAngle2(b)) {
    if (!GetAngle(a)) return false;
    return t = FormatPair(a * f, b * f), true;
  }
  K_TEXT_RESULT(GetAngle(a), FormatOne(a * f));
}
bool Shape::GetPoint1Text(std::u16string& t) const {
  PointD p;
  K_TEXT_RESULT(GetPoint1(p), FormatPoint(p));
}
bool Shape::GetPoint2Text(std::u16string& t) const {
  PointD p;
  K_TEXT_RESULT(GetPoint2(p), FormatPoint(p));
}
bool Shape::GetCentreText(std::u16string& t) const {
  PointD p;
  K_TEXT_RESULT(GetCentre(p), FormatPoint(p));
}
bool Shape::GetRadiusText(std::u16string& t) const {
  double p[2], r;
  t.clear();
  if (GetRadiusPair(p)) return t = FormatPair(p[0], p[1]), true;
  K_TEXT_RESULT(GetRadius(r), FormatOne(r));
}
// Diameters are not measured on their own; they are the radius values doubled at the time of
// formatting.
bool Shape::GetDiameterText(std::u16string& t) const {
  double p[2], r;
  t.clear();
  if (GetRadiusPair(p)) return t = FormatPair(2 * p[0], 2 * p[1]), true;
  K_TEXT_RESULT(GetRadius(r), FormatOne(2 * r));
}
bool Shape::GetRadiusText1(std::u16string& t) const {
  double p[2], r;
  t.clear();
  if (GetRadiusPair(p)) return t = FormatOne(p[0]), true;
  K_TEXT_RESULT(GetRadius(r), FormatOne(r));
}
bool Shape::GetRadiusText2(std::u16string& t) const {
  double p[2];
  K_TEXT_RESULT(GetRadiusPair(p), FormatOne(p[1]));
}
bool Shape::GetDiameterText1(std::u16string& t) const {
  double p[2], r;
  t.clear();
  if (GetRadiusPair(p)) return t = FormatOne(2 * p[0]), true;
  K_TEXT_RESULT(GetRadius(r), FormatOne(2 * r));
}
bool Shape::GetDiameterText2(std::u16string& t) const {
  double p[2];
  K_TEXT_RESULT(GetRadiusPair(p), FormatOne(2 * p[1]));
}
bool Shape::GetDistanceText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetDistance(v), FormatOne(v));
}
bool Shape::GetWidthText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetWidth(v), FormatOne(v));
}
bool Shape::GetHeightText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetHeight(v), FormatOne(v));
}
bool Shape::GetEccentricityText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetEccentricity(v), FormatOne(v));
}
// The smaller area as a percentage of the larger, so the order of the pair does not matter: 25 and
// 100 give 25. Two zero areas give no finite value and therefore no text.
bool Shape::GetHollownessText(std::u16string& t) const {
  double p[2];
  t.clear();
  if (!GetAreaPair(p)) return false;
  const double v = std::min(p[0], p[1]) * 100 / std::max(p[0], p[1]);
  K_TEXT_RESULT(Finite(v), FormatOne(v));
}
// The difference of the two lengths as a percentage of the larger: 8 and 10 give 2 * 100 / 10 =
// 20. Two zero lengths are refused by the Finite test.
bool Shape::GetProfileDegreeText(std::u16string& t) const {
  double a, b;
  t.clear();
  if (!GetLength(a) || !GetLength2(b)) return false;
  const double v = (std::max(a, b) - std::min(a, b)) * 100 / std::max(a, b);
  K_TEXT_RESULT(Finite(v), FormatOne(v));
}
bool Shape::GetFlatnessText(std::u16string& t) const {
  double a, b;
  t.clear();
  if (!GetLength(a) || !GetLength2(b)) return false;
  // A zero second length makes the quotient infinite or undefined, and the text is then refused.
  K_TEXT_RESULT(Finite(a / b), FormatOne(a / b));
}
// A negative cache value means that nothing is stored. The image is measured again unless the
// caller accepts the cache and it holds a value. A failed measurement clears both values, so an
// old result cannot come back later.
bool Shape::GetMeanIntensityText(std::u16string& t, bool useCache) {
  t.clear();
  if (!(useCache && meanCache >= 0)) {
    double v = 0;
    if (!GetMeanIntensity(v)) {
      meanCache = meanCache2 = -1.0;
      return false;
    }
    meanCache = v;
    double v2 = 0;
    // For an object with only one intensity the second value stays negative, which selects the
    // one-value form below.
    meanCache2 = GetMeanIntensity2(v2) ? v2 : -1.0;
  }
  t = meanCache2 >= 0 ? FormatPair(meanCache, meanCache2) : FormatOne(meanCache);
  return true;
}
bool Shape::GetEdgeCountText(std::u16string& t) const {
  K_TEXT_RESULT(GetMeasureType() == kMeasurePolygon, kbase::format(u"%u", GetSubLengthCount()));
}
bool Shape::GetSegmentCountText(std::u16string& t) const {
  const int m = GetMeasureType();
  K_TEXT_RESULT(m == 17 || m == 19, kbase::format(u"%u", GetSubLengthCount()));
}
bool Shape::GetTotalLengthText(std::u16string& t) const {
  const int m = GetMeasureType();
  t.clear();
  if (m != 16 && m != 17 && m != 19) return false;
  return GetLengthText(t);
}
// For the types listed, the length getter runs along a closed outline, so the perimeter column
// reuses the length text; other types leave the column empty.
bool Shape::GetPerimeterText(std::u16string& t) const {
  t.clear();
  switch (GetMeasureType()) {
    case 3:
    case 5:
    case 6:
    case 10:
    case 12:
    case 13:
    case 21:
    case 22: return GetLengthText(t);
    default: return false;
  }
}
bool Shape::GetAvgLengthText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetAvgLength(v), FormatOne(v));
}
bool Shape::GetStdDevLengthText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetStdDevLength(v), FormatOne(v));
}
bool Shape::GetAvgAngleText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetAvgAngle(v), FormatOne(v * Settings().AngleFactor()));
}
bool Shape::GetStdDevAngleText(std::u16string& t) const {
  double v;
  K_TEXT_RESULT(GetStdDevAngle(v), FormatOne(v * Settings().AngleFactor()));
}

// The column numbers match ColumnKey. The row matters only for column 0, and useCache only for
// column 24, whose cache is also the reason why this method is not const. False means an empty
// cell.
bool Shape::GetColumnText(int column, std::u16string& t, int row, bool useCache) {
  t.clear();
  switch (column) {
    case 0: t = kbase::format(u"%d", row); return true;
    case 1: return GetDisplayName(t);
    case 2: return GetCentreText(t);
    case 3: return GetDiameterText(t);
    case 4: return GetAreaText(t);
    case 5: return GetLengthText(t);
    case 6: return GetAngleText(t);
    case 7: return GetPoint1Text(t);
    case 8: return GetPoint2Text(t);
    case 9: return GetDistanceText(t);
    case 10: return GetWidthText(t);
    case 11: return GetHeightText(t);
    case 12: return GetEccentricityText(t);
    case 13: return GetAvgAngleText(t);
    case 14: return GetAvgLengthText(t);
    // Lengths come first; the angles are used only if the object has fewer than two sub-lengths.
    case 15: return GetStdDevLengthText(t) || GetStdDevAngleText(t);
    case 16: return GetRadiusText(t);
    case 17: return GetHollownessText(t);
    case 18: return GetProfileDegreeText(t);
    case 19: return GetFlatnessText(t);
    case 20: return GetPerimeterText(t);
    case 21: return GetTotalLengthText(t);
    case 22: return GetSegmentCountText(t);
    case 23: return GetEdgeCountText(t);
    case 24: return GetMeanIntensityText(t, useCache);
    default: return false;
  }
}

// ---- rows ---------------------------------------------------------------------------------------------

void Shape::AddNameRow(PropRowList& rows) const {
  // Up to four units are shown whole; a longer name is cut to its first unit, so "Length" becomes
  // "L...". An object without a name of its own shows just the dots, even if it has an automatic
  // name.
  const std::u16string n = Name();
  std::u16string shown;
  if (n.empty()) shown = u"...";
  else if (n.size() <= 4) shown = n;
  else shown = n.substr(0, 1) + u"...";
  rows.AddText(23, shown);
}
void Shape::AddLabelMixRow(PropRowList& rows) const { rows.AddLabelMixRow(17, GetMeasureType(), labelMix); }
// The row ids 1 to 3 are the ones that ApplyPenProperty accepts when the user edits them.
void Shape::AddPenRows(PropRowList& rows, COLORREF def) const {
  rows.AddNumberRow(1, pen.lopnWidth.x, 0, 8);
  rows.AddColourRow(2, pen.lopnColor, def);
  rows.AddNumberRow(3, int(pen.lopnStyle), 0, 4);
}
// The ids 4 and 5 come back through ApplyFillProperty.
void Shape::AddFillRows(PropRowList& rows, COLORREF def) const {
  rows.AddIntRow(4, fillOn ? 1 : 0);
  rows.AddColourRow(5, brush.lbColor, def);
}
// Crossed edges still give a positive width. Without calibration it is a whole number of pixels;
// otherwise it is divided by the pixels per unit, so 250 pixels at 100 per unit give 2.50 with two
// decimals.
void Shape::AddWidthRow(PropRowList& rows) const {
  const int w = std::abs(bounds.right - bounds.left);
  rows.AddRow(T(u"ids_width"), Calibrated() ? FormatOne(w / PixelsPerUnit(*this)) : kbase::format(u"%d", w), 4);
}
void Shape::AddHeightRow(PropRowList& rows) const {
  const int h = std::abs(bounds.bottom - bounds.top);
  rows.AddRow(T(u"ids_height"), Calibrated() ? FormatOne(h / PixelsPerUnit(*this)) : kbase::format(u"%d", h), 5);
}
void Shape::AddPointRowInt(PropRowList& rows, const char16_t* key, POINT p) const {
  const double u = PixelsPerUnit(*this);
  rows.AddRow(T(key), Calibrated() ? FormatPoint({p.x / u, p.y / u}) : kbase::format(u"(%d, %d)", p.x, p.y), 12);
}
// Unlike the whole-pixel version above, this one keeps decimals when uncalibrated, by dividing by
// 1.
void Shape::AddPointRowD(PropRowList& rows, const char16_t* key, PointD p) const {
  const double u = Calibrated() ? PixelsPerUnit(*this) : 1.0;
  rows.AddRow(T(key), FormatPoint({p.x / u, p.y / u}), 13);
}
// The row appears even when there is no value and then shows "NA"; most of the other rows below do
// the same.
void Shape::AddAreaRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_sheet4"), GetAreaText(t) ? t : u"NA", 1);
}
void Shape::AddLengthRow(PropRowList& rows, const char16_t* key) const {
  std::u16string t;
  rows.AddRow(T(key), GetLengthText(t) ? t : u"NA", 0);
}
void Shape::AddAngleRows(PropRowList& rows) const {
  std::u16string t;
  // Normally there is one row in the chosen unit. With showAllAngle there are three, and their
  // factors must agree with MeasureSettings::AngleFactor.
  if (!Settings().showAllAngle) {
    rows.AddRow(T(u"ids_angle"), GetAngleText(t) ? t : u"NA", 2);
    return;
  }
  static const char16_t* const kUnits[3] = {u"ids_angle0", u"ids_angle1", u"ids_angle2"};
  static const double kFactors[3] = {1.0, 57.29577951308232, 0.3183098861837907};
  double a = 0, b = 0;
  const bool has = GetAngle(a), pair = GetAngle2(b);
  for (int i = 0; i < 3; ++i) {
    const std::u16string label = kbase::format(u"%s (%s)", T(u"ids_angle"), T(kUnits[i]));
    std::u16string v = u"NA";
    if (has) v = pair ? FormatPair(a * kFactors[i], b * kFactors[i]) : FormatOne(a * kFactors[i]);
    rows.AddRow(label, v, 2);
  }
}
void Shape::AddCentreRow(PropRowList& rows, const char16_t* key) const {
  std::u16string t;
  rows.AddRow(T(key), GetCentreText(t) ? t : u"NA", 6);
}
void Shape::AddDiameterRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_sheet3"), GetDiameterText(t) ? t : u"NA", 8);
}
void Shape::AddRadiusRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_radius"), GetRadiusText(t) ? t : u"NA", 7);
}
void Shape::AddDistanceRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_sheet9"), GetDistanceText(t) ? t : u"NA", 10);
}
void Shape::AddEccentricityRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_ecce"), GetEccentricityText(t) ? t : u"NA", 9);
}
void Shape::AddHollownessRow(PropRowList& rows) const {
  std::u16string t;
  rows.AddRow(T(u"ids_hollowness"), GetHollownessText(t) ? t : u"NA", 26);
}
void Shape::AddMeanIntensityRow(PropRowList& rows, bool useCache) {
  // Without an image the row is left out altogether instead of showing "NA".
  if (!layer || !layer->Image()) return;
  std::u16string t;
  rows.AddRow(T(u"ids_meanintensity"), GetMeanIntensityText(t, useCache) ? t : u"NA", 28);
}
// The sign is flipped because y grows downwards in the image: dx 4 and dy -2 rise to the right and
// give 0.50 with two decimals. A zero dy is tested first, so a line without any extent counts as
// level, and a vertical one shows "NA".
void Shape::AddSlopeRow(PropRowList& rows, double dx, double dy) const {
  std::u16string v;
  if (dy == 0) v = FormatOne(0.0);
  else if (dx == 0) v = u"NA";
  else v = FormatOne(-(dy / dx));
  rows.AddRow(T(u"ids_slope"), v, 3);
}

namespace {
CustomRowsHook g_customRows = nullptr;
}
void SetCustomRowsHook(CustomRowsHook hook) { g_customRows = hook; }
CustomRowsHook GetCustomRowsHook() { return g_customRows; }

void Shape::FillPropRows(PropRowList& rows, bool useCache) {
  // The base class has no rows of its own to add. The hook is optional and runs only if the list
  // asks for the values group.
  if (g_customRows && (rows.groups & PropRowList::kValues)) g_customRows(*this, rows, useCache);
}

// Treats the bounds as two corners, 0 for left and top and 1 for right and bottom. False means
// either an unknown corner or an unchanged value, and in both cases nothing is redrawn.
bool Shape::SetPointFromGrid(int which, POINT v, char) {
  if (which != 0 && which != 1) return false;
  LONG& x = which == 0 ? bounds.left : bounds.right;
  LONG& y = which == 0 ? bounds.top : bounds.bottom;
  if (x == v.x && y == v.y) return false;
  Invalidate();
  x = v.x, y = v.y;
  Invalidate();
  RefreshViews(false);
  return true;
}

bool Shape::SetPointFromGrid(int which, const PointEntry& entry, char axis) {
  return entry.list ? SetPointListFromGrid(which, entry.points) : SetPointFromGrid(which, entry.point, axis);
}

// The result tells whether the id belongs to the pen, not whether anything changed, so a caller
// can go on to other handlers after false. Observers are told only about a real change.
bool Shape::ApplyPenProperty(const PropEdit& e) {
  bool changed = false;
  switch (e.id) {
    // The comparison comes before the comma and so still sees the old width.
    case 1: changed = pen.lopnWidth.x != LONG(e.value), pen.lopnWidth.x = LONG(e.value); break;
    case 2: changed = pen.lopnColor != COLORREF(e.value), pen.lopnColor = COLORREF(e.value); break;
    case 3: changed = pen.lopnStyle != UINT(e.value), pen.lopnStyle = UINT(e.value); break;
    default: return false;
  }
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

bool Shape::ApplyFillProperty(const PropEdit& e) {
  bool changed = false;
  switch (e.id) {
    case 4:
      // Compared as on or off, so replacing one non-zero value by another does not count as a
      // change.
      if ((fillOn != 0) != (e.value != 0)) fillOn = e.value != 0, changed = true;
      break;
    case 5: changed = brush.lbColor != COLORREF(e.value), brush.lbColor = COLORREF(e.value); break;
    default: return false;
  }
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

bool Shape::ApplyLabelPosition(const PropEdit& e) {
  if (e.id != 28) return false;
  const std::uint8_t v = std::uint8_t(e.value);
  if (v != labelPos) {
    // The label may be drawn elsewhere afterwards, so the area is invalidated before and after the
    // change.
    Invalidate();
    labelPos = v;
    NotifyChanged(13);
    Invalidate();
  }
  return true;
}

bool Shape::ApplyLabelMix(const PropEdit& e) {
  if (e.id != 17) return false;
  if (labelMix != std::uint64_t(e.value)) {
    Invalidate();
    labelMix = std::uint64_t(e.value);
    NotifyChanged(13);
    Invalidate();
  }
  return true;
}

namespace {
CustomColumnHook g_customColumn = nullptr;
// A null key leaves the field's key empty, which marks it as a list element. The reference points
// into the table's container, so it should be used before another field is added to the same
// table; SetPoints fills each point before it starts the next.
ScriptField& AddField(ScriptTable& t, const char* key, int index, ScriptField::Kind kind) {
  ScriptField& f = t.fields.emplace_back();
  if (key) f.key = key;
  f.index = index;
  f.kind = kind;
  return f;
}
}  // namespace
void SetCustomColumnHook(CustomColumnHook hook) { g_customColumn = hook; }
CustomColumnHook GetCustomColumnHook() { return g_customColumn; }

void ScriptTable::SetText(const char* key, std::u16string_view value) {
  AddField(*this, key, 0, ScriptField::Kind::Text).text = value;
}
void ScriptTable::SetInt(const char* key, long long value) {
  AddField(*this, key, 0, ScriptField::Kind::Int).integer = value;
}
void ScriptTable::SetNumber(const char* key, double value) {
  AddField(*this, key, 0, ScriptField::Kind::Number).number = value;
}
ScriptTable& ScriptTable::SetTable(const char* key) { return AddField(*this, key, 0, ScriptField::Kind::Table).table; }
ScriptTable& ScriptTable::SetTableAt(int index) {
  return AddField(*this, nullptr, index, ScriptField::Kind::Table).table;
}
void ScriptTable::SetNumberAt(int index, double value) {
  AddField(*this, nullptr, index, ScriptField::Kind::Number).number = value;
}
// Builds a list numbered from 1, as Lua expects, whose elements are tables with x and y. An empty
// vector still gives an empty table under the key.
void ScriptTable::SetPoints(const char* key, const std::vector<POINT>& points) {
  ScriptTable& list = SetTable(key);
  for (size_t i = 0; i < points.size(); ++i) {
    ScriptTable& p = list.SetTableAt(int(i) + 1);
    p.SetInt("x", points[i].x);
    p.SetInt("y", points[i].y);
  }
}
void ScriptTable::SetPair(const char* key, double first, double second) {
  ScriptTable& pair = SetTable(key);
  pair.SetNumberAt(1, first);
  pair.SetNumberAt(2, second);
}
// Skips list elements, whose keys are empty, and returns the first match. At does the reverse and
// looks only at those elements.
const ScriptField* ScriptTable::Find(std::string_view key) const {
  for (const ScriptField& f : fields)
    if (!f.key.empty() && f.key == key) return &f;
  return nullptr;
}
const ScriptField* ScriptTable::At(int index) const {
  for (const ScriptField& f : fields)
    if (f.key.empty() && f.index == index) return &f;
  return nullptr;
}

// Asks the hook for the text and remembers it under the key. An unfinished object neither reads
// nor fills the cache. With useCache false the text is worked out again and replaces the stored
// one.
bool Shape::GetCustomColumnText(std::uint32_t key, std::u16string& t, bool useCache) {
  t.clear();
  if (useCache && finished) {
    auto it = columnTexts.find(key);
    if (it != columnTexts.end()) {
      t = it->second;
      return true;
    }
  }
  if (!g_customColumn || !g_customColumn(*this, key, t)) {
    // Throws away anything the hook wrote before it failed, so false comes with an empty text.
    t.clear();
    return false;
  }
  // Cut before it is stored, so a cached text and a new one are the same.
  if (t.size() > 127) t.resize(127);  // the cell buffers hold 128 characters
  // Only a finished object's texts stay valid until it is finished again.
  if (finished) columnTexts[key] = t;
  return true;
}

// The fields that any object offers to a script. The name is always set, though it may be empty;
// the group is added only if the layer reports a row of 0 or more.
bool Shape::PushLua(ScriptTable& table) const {
  std::u16string n;
  GetDisplayName(n);
  table.SetText("name", n);
  if (layer) {
    const int row = layer->GroupRowOfObject(IndexInLayer());
    if (row >= 0) table.SetInt("group", row);
  }
  return true;
}

}  // namespace kmeasure
