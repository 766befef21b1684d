/*
 * Keeps, draws and edits a scale bar whose anchor, bounds.left and bounds.top, is the middle of
 * the bar. The length is held either in pixels or in metres: a positive pixelLength wins,
 * otherwise lengthMetres goes through the layer's resolution. Pen width and font size are stored
 * as percentages and become pixels through the image width, so the bar keeps its proportions on
 * images of different size. Drawing measures the text and stores it in textExtent, which the hit
 * tests read, so the text takes part in them only after a drawing has measured it.
 */
#include "measure/shapes/scalebar.h"

#include <algorithm>
#include <cmath>

#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Both stay null until SetScalebarDialogs is called; EditDialog then returns false without a
// change.
ScalebarMetresDialog g_metresDialog = nullptr;
ScalebarPixelsDialog g_pixelsDialog = nullptr;

RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The value comes in as 64 bits and is clamped before it is narrowed, so -5 becomes 25 instead of
// wrapping to a huge unsigned number.
std::uint32_t Percent(std::int64_t v) { return std::uint32_t(std::clamp<std::int64_t>(v, 25, 400)); }

}  // namespace

void SetScalebarDialogs(ScalebarMetresDialog metres, ScalebarPixelsDialog pixels) {
  g_metresDialog = metres;
  g_pixelsDialog = pixels;
}

// Meant for text with decimals: "2.50" becomes "2.5" and "3.00" becomes "3", but "100" would
// shrink to "1". Both separators are accepted because the formatted text may carry either.
void StripTrailingZeros(std::u16string& t) {
  while (!t.empty() && t.back() == u'0') t.pop_back();
  if (!t.empty() && (t.back() == u'.' || t.back() == u',')) t.pop_back();
}

// Values below 1 are multiplied by ten until they reach 1, so that rounding to a few decimals does
// not wipe out their digits. With ratio 1, 0.0025 becomes 2.5 after i = 3 steps, prints as "2.5",
// loses its separator to give "25", and gets "0", the separator and i - 1 = 2 zeros in front:
// "0.0025". The result is empty when there is no unit ratio or no length.
std::u16string FormatScalebarNumber(double metres, const MeasureSettings& s) {
  const double ratio = s.unitRatio;
  if (ratio <= kEpsilon || metres <= kEpsilon) return {};
  double v = ratio * metres;
  int i = 0;
  while (v + kEpsilon < 1 && i < 400) v *= 10, ++i;
  const std::u16string form = s.decimals <= 2 ? std::u16string(u"%.2f") : s.OneForm();
  std::u16string t = kbase::format(form.c_str(), v + kEpsilon);
  StripTrailingZeros(t);
  if (i == 0) return t;
  // The second character of a formatted 1.0 is the decimal separator that format really uses, so
  // the rebuilt number matches the others.
  const char16_t sep = kbase::format(u"%f", 1.0)[1];
  // There may be no separator left to remove: 0.002 is scaled to 2 and has already been stripped
  // to "2".
  if (auto at = t.find(sep); at != std::u16string::npos) t.erase(at, 1);
  return std::u16string(u"0") + sep + std::u16string(std::size_t(i - 1), u'0') + t;
}

Scalebar::Scalebar(const MeasureSettings& s) : Scalebar(POINT{}, s) {}

// The box starts as a single point, the anchor; the bar's real extent is computed from the length
// when needed. Numbers from the settings are clamped here, so a bad stored value cannot give a
// weight or rotation outside the handled cases.
Scalebar::Scalebar(POINT a, const MeasureSettings& s) : Shape(15, RECT{a.x, a.y, a.x, a.y}) {
  pen.lopnStyle = PS_SOLID;
  pen.lopnWidth.x = LONG(Percent(s.Drawing("SCALEBAR_logpen.lopnWidth.x.Percent", 100)));
  pen.lopnColor = COLORREF(s.Drawing("SCALEBAR_logpen.lopnColor", 255));
  fontSize = Percent(s.Drawing("SCALEBAR_fontsizePercent", 100));
  textColor = COLORREF(s.Drawing("SCALEBAR_color", 255));
  backColor = COLORREF(s.Drawing("SCALEBAR_bkcolor", 0xFFFFFF));
  const std::int64_t weight = std::clamp<std::int64_t>(s.Drawing("SCALEBAR_fnWeight", 0), 0, 2);
  styleFlags = (s.Drawing("SCALEBAR_bkmode", 1) ? kTransparent : 0) |
               (weight == 1   ? kBold
                : weight == 2 ? kHeavy
                              : kNormal) |
               (s.Drawing("SCALEBAR_nohstyle", 0) ? kNoTicks : 0);
  rotation = std::int32_t(std::clamp<std::int64_t>(s.Drawing("SCALEBAR_rotate", 0), 0, 3));
}

// ---- geometry -----------------------------------------------------------------------------------

int Scalebar::ImageWidth() const {
  const RECT r = ImageRect();
  return r.right - r.left;
}

int Scalebar::GetPixelLength() const {
  if (pixelLength > 0) return pixelLength;
  const double res = layer ? layer->Resolution() : 0;
  if (lengthMetres > 0 && res > kEpsilon) {
    const double l = lengthMetres * res + 0.5;
    return l < double(kRecordCoordinateLimit) ? int(l) : kRecordCoordinateLimit;
  }
  return 0;
}

// pen.lopnWidth.x holds a percentage here, not a width. 102400 is 100 times 1024, so 100 percent
// means 8 pixels on an image 1024 wide and 16 on one 2048 wide. TextHeight works the same way with
// 16 as its base.
int Scalebar::Thickness() const { return MulDiv(pen.lopnWidth.x * 8, ImageWidth(), 102400); }
int Scalebar::TextHeight() const { return MulDiv(int(fontSize) * 16, ImageWidth(), 102400); }
int Scalebar::Margin() const { return MulDiv(3, ScreenDpi(), 96); }

// Bold is tested first here and in Weight, so both agree if a record has both bits set.
int Scalebar::WeightIndex() const { return styleFlags & kBold ? 1 : styleFlags & kHeavy ? 2 : 0; }
LONG Scalebar::Weight() const { return styleFlags & kBold ? 700 : styleFlags & kHeavy ? 900 : 400; }

// An uncalibrated bar in metres has no text and returns false; both drawing methods then draw the
// bar alone. Text longer than 127 characters is cut.
bool Scalebar::GetLengthText(std::u16string& out) const {
  out.clear();
  const MeasureSettings& s = Settings();
  if (pixelLength > 0) {
    out = kbase::format(u"%u%s", unsigned(pixelLength), s.pixelUnitAbbr.c_str());
  } else if (lengthMetres > 0 && layer && layer->Resolution() > kEpsilon && s.unitRatio > 0) {
    out = FormatScalebarNumber(lengthMetres, s) + s.unitAbbr;
  }
  if (out.size() > 127) out.resize(127);
  return !out.empty();
}

// The second half is L - h rather than h, so an odd length loses no pixel. With L = 101, x = 200
// and thickness 8, h is 50 and the box runs from 146 to 255, which is 101 plus half a thickness at
// each end. Rotations 1 and 3 apply the same sums to y.
bool Scalebar::GetBarBox(RECT& r) const {
  const int L = GetPixelLength();
  if (L < 1) return false;
  const LONG x = bounds.left, y = bounds.top, h = L / 2, b = Thickness() / 2, c = b + L - h;
  if (rotation == 1 || rotation == 3) r = {x - b, y - h - b, x + b, y + c};
  else r = {x - h - b, y - b, x + c, y + b};
  return true;
}

// textExtent is in screen pixels, so the inverse zoom d / n brings it back to image pixels. It is
// measured unturned: for rotations 1 and 3 its width runs along y. The text sits above, right of,
// below or left of the bar for rotations 0 to 3, one thickness away from the axis.
bool Scalebar::GetTextRect(RECT& r) const {
  if (textExtent.cx <= 0 || textExtent.cy <= 0) return false;
  const int n = ZoomNum(), d = ZoomDen();
  const LONG w = MulDiv(textExtent.cx, d, n), h = MulDiv(textExtent.cy, d, n);
  const LONG x = bounds.left, y = bounds.top, T = Thickness();
  switch (rotation) {
    case 1: r = {x + T, y - w / 2, x + T + h, y - w / 2 + w}; break;
    case 2: r = {x - w / 2, y + T, x - w / 2 + w, y + T + h}; break;
    case 3: r = {x - T - h, y - w / 2, x - T, y - w / 2 + w}; break;
    default: r = {x - w / 2, y - T - h, x - w / 2 + w, y - T}; break;
  }
  return true;
}

// Gives the length in the current unit, and false when the bar's kind of length does not fit it. A
// bar in pixels has no value once the layer is calibrated and a real unit is set, and a bar in
// metres has none without calibration, unless the unit is pixels (unitRatio not above 0).
bool Scalebar::GetLength(double& out) const {
  const MeasureSettings& s = Settings();
  const bool calibrated = layer && layer->Resolution() > kEpsilon;
  if (pixelLength < 1) {
    if (s.unitRatio <= 0) return out = GetPixelLength(), true;
    if (!calibrated) return false;
    return out = lengthMetres * s.unitRatio, true;
  }
  if (calibrated && s.unitRatio > 0) return false;
  return out = pixelLength, true;
}

// ---- hit tests ------------------------------------------------------------------------------------

bool Scalebar::HitTestOutline(POINT p) const {
  RECT bar;
  if (!GetBarBox(bar)) return false;
  RECT text;
  const bool hasText = GetTextRect(text);
  // Without a background the bar and the text are separate targets. With one, the whole filled box
  // reacts.
  if (styleFlags & kTransparent) return PointNearRect(bar, p) || (hasText && PointNearBox(*this, text, p));
  // The bar box reaches half a thickness from the axis but the ticks reach a full one, so another
  // half is added along with the margin.
  const LONG M = Margin(), grow = M + Thickness() / 2;
  RECT box{bar.left - grow, bar.top - grow, bar.right + grow, bar.bottom + grow};
  if (hasText) {
    // The margin goes on the two ends of the text, and these lie along y when the bar stands
    // upright.
    if (rotation == 1 || rotation == 3) text.top -= M, text.bottom += M;
    else text.left -= M, text.right += M;
    box = Union(box, text);
  }
  return PointNearBox(*this, box, p);
}

bool Scalebar::IsInsideRect(const RECT& rr) const {
  RECT bar;
  if (!GetBarBox(bar)) return false;
  // The selection rectangle may have been dragged in any direction, so its sides are put in order
  // before the comparison.
  const RECT r{std::min(rr.left, rr.right), std::min(rr.top, rr.bottom), std::max(rr.left, rr.right),
               std::max(rr.top, rr.bottom)};
  const bool boxed = !(styleFlags & kTransparent);
  const LONG grow = Thickness() / 2 + (boxed ? Margin() : 0);
  auto inside = [&](const RECT& b) {
    return b.left >= r.left && b.right <= r.right && b.top >= r.top && b.bottom <= r.bottom;
  };
  if (!inside({bar.left - grow, bar.top - grow, bar.right + grow, bar.bottom + grow})) return false;
  RECT text;
  // Text that has not been measured yet is left out, and the bar alone decides.
  if (GetTextRect(text)) {
    if (boxed) {
      if (rotation == 1 || rotation == 3) text.top -= Margin(), text.bottom += Margin();
      else text.left -= Margin(), text.right += Margin();
    }
    if (!inside(text)) return false;
  }
  return true;
}

// ---- drawing --------------------------------------------------------------------------------------

float Scalebar::GetZoomedPenWidth() const {
  const int T = Thickness();
  if (T <= 0) return 1.0f;
  return std::max(1.0f, float(T) * float(ZoomNum()) / float(ZoomDen()));
}

gfx::Pen Scalebar::CreateZoomedPen() const {
  LOGPEN lp = pen;
  // Changes only the copy. The pen field must keep its percentage, because Thickness computes from
  // it on every call.
  lp.lopnWidth.x = Zoom(Thickness());
  return CreateShapePen(lp);
}

// textExtent is cleared first, so a drawing that ends early or shows no text leaves no old text
// box behind for the hit tests.
void Scalebar::DrawUnrotatedGdi(gfx::Canvas& dc) {
  const int L = GetPixelLength();
  textExtent = {};
  if (L < 1) return;
  const int n = ZoomNum(), d = ZoomDen();
  const LONG x = bounds.left, y = bounds.top, h = L / 2, T = Thickness(), M = Margin(), zT = Zoom(T);
  const gfx::Pen barPen = CreateZoomedPen();
  const bool transparent = styleFlags & kTransparent;
  auto bar = [&](bool ticksOutside) {
    const float y0 = float(Zoom(y)), x0 = float(Zoom(x - h)), x1 = float(Zoom(x - h + L));
    dc.DrawLine({x0, y0}, {x1, y0}, barPen);
    if (styleFlags & kNoTicks) return;
    // Moving each tick out by half the pen width puts its inner edge on the end of the bar. With a
    // pen of 8 the tick is centred 4 outside and covers 8 to 0, so the clear space between the
    // ticks is the measured length.
    const float off = ticksOutside ? float(zT / 2) : 0.0f, top = float(Zoom(y - T)), bottom = float(Zoom(y + T));
    dc.DrawLine({x0 - off, top}, {x0 - off, bottom}, barPen);
    dc.DrawLine({x1 + off, top}, {x1 + off, bottom}, barPen);
  };
  // The text height is taken as points, 72 to the inch, and turned into device pixels with the
  // zoom: 16 at 96 dpi and zoom 1 gives 21. It goes to the font negated, which selects the
  // character height rather than the cell height.
  const int H = MulDiv(TextHeight(), ScreenDpi() * n, d * 72);
  std::u16string text;
  const bool hasText = H > 0 && GetLengthText(text);
  const RECT barBox{Zoom(x - T / 2 - h - M), Zoom(y - M - T), Zoom(x + L - h + T / 2 + M), Zoom(y + M + T)};
  if (!hasText) {
    if (!transparent) dc.FillSolidRect(gfx::ToRectF(barBox), backColor);
    bar(transparent);
    return;
  }
  const LOGFONTW previous = dc.Font();
  LOGFONTW f = gfx::MakeLogFont(Settings().labelFont.lfFaceName, -H, Weight());
  f.lfQuality = transparent ? gfx::NONANTIALIASED_QUALITY : 0;
  dc.SetFont(f);
  // Must follow SetFont, since the measured size depends on the font chosen.
  const SIZE sz = dc.MeasureText(text, gfx::DT_CALCRECT | gfx::DT_NOPREFIX | gfx::DT_SINGLELINE | gfx::DT_CENTER);
  const LONG left = Zoom(x) - sz.cx / 2, bottom = Zoom(y - T);
  const RECT tr{left, bottom - sz.cy, left + sz.cx, bottom};
  const UINT flags = gfx::DT_NOPREFIX | gfx::DT_SINGLELINE | gfx::DT_BOTTOM | gfx::DT_CENTER;
  textExtent = {sz.cx, sz.cy};
  if (transparent) {
    bar(true);
    dc.DrawText(text, gfx::ToRectF(tr), flags, textColor);
  } else {
    const RECT textBox{tr.left - Zoom(M), tr.top, tr.right + Zoom(M), tr.bottom};
    // Half a pen width wider at each end than barBox, because the ticks are drawn outside here.
    const RECT wideBar{Zoom(x - T / 2 - h - M) - zT / 2, barBox.top, Zoom(x + T / 2 + L - h + M) + zT / 2,
                       barBox.bottom};
    // The background is filled before the text and the bar, which it would otherwise cover.
    dc.FillSolidRect(gfx::ToRectF(Union(textBox, wideBar)), backColor);
    if (tr.right > tr.left && tr.bottom > tr.top) dc.DrawText(text, gfx::ToRectF(tr), flags, textColor);
    bar(true);
  }
  // The canvas belongs to the caller, so its font is put back; the earlier returns happen before
  // it is changed.
  dc.SetFont(previous);
}

void Scalebar::DrawGdi(gfx::Canvas& dc, int) {
  if (rotation == 0) return DrawUnrotatedGdi(dc);
  // Quarter turns about the anchor, as the turned picture of the unrotated drawing lands.
  const gfx::Transform saved = dc.GetTransform();
  // The turn is applied first and the caller's transform after it, so the anchor stays in place
  // whatever scroll or scale is active. The drawing code itself knows nothing of rotation.
  dc.SetTransform(gfx::Transform::Rotation(90.0 * rotation, Zoom(bounds.left), Zoom(bounds.top)).Then(saved));
  DrawUnrotatedGdi(dc);
  dc.SetTransform(saved);
}

void Scalebar::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int) {
  const int L = GetPixelLength();
  textExtent = {};
  if (L < 1) return;
  const double z = double(ZoomNum()) / ZoomDen();
  // Half the length is kept as a fraction here, so an odd length is centred exactly: 101 gives
  // 50.5 to each side, where the integer h gives 50 and 51.
  const double x = bounds.left, y = bounds.top, v = L * 0.5;
  const LONG T = Thickness(), M = Margin(), h = L / 2;
  const bool transparent = styleFlags & kTransparent;
  auto bar = [&] {
    br.Set(pen.lopnColor);
    const gfx::Pen stroke = D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), pen.lopnColor);
    const float x0 = float((x - v) * z), x1 = float((x - v + L) * z), y0 = float(y * z);
    rt.DrawLine({x0, y0}, {x1, y0}, stroke);
    if (styleFlags & kNoTicks) return;
    const float top = float((y - T) * z), bottom = float((y + T) * z);
    rt.DrawLine({x0, top}, {x0, bottom}, stroke);
    rt.DrawLine({x1, top}, {x1, bottom}, stroke);
  };
  std::u16string text;
  const bool hasText = TextHeight() > 0 && GetLengthText(text);
  if (!hasText) {
    if (!transparent) {
      br.Set(backColor);
      rt.FillSolidRect({float((x - v - M - T / 2.0) * z), float((y - T - M) * z), float((x - v + L + M + T / 2.0) * z),
                        float((y + T + M) * z)},
                       backColor);
    }
    bar();
    return;
  }
  rt.SetFont(gfx::TextFormatFont(Settings().labelFont.lfFaceName, float(TextHeight() * z), Weight(), ScreenDpi()));
  const SIZE sz = rt.MeasureText(text, gfx::DT_NOPREFIX | gfx::DT_SINGLELINE);
  const UINT flags = gfx::DT_NOPREFIX | gfx::DT_SINGLELINE | gfx::DT_BOTTOM | gfx::DT_CENTER;
  textExtent = {sz.cx, sz.cy};
  if (transparent) {
    bar();
    br.Set(textColor);
    const float left = float(x * z - sz.cx / 2.0), bottom = float((y - T) * z);
    rt.DrawText(text, {left, bottom - sz.cy, left + sz.cx, bottom}, flags, textColor);
    return;
  }
  const LONG left = Zoom(bounds.left) - sz.cx / 2, bottom = Zoom(bounds.top - T);
  // The right side uses sz.cx - sz.cx / 2, so an odd text width keeps its last pixel.
  const RECT tr{left, bottom - sz.cy, Zoom(bounds.left) + sz.cx - sz.cx / 2, bottom};
  const RECT textBox{tr.left - Zoom(M), tr.top, tr.right + Zoom(M), tr.bottom};
  const RECT barBox{Zoom(bounds.left - h - T / 2 - M), Zoom(bounds.top - M - T), Zoom(bounds.left + T / 2 + M + L - h),
                    Zoom(bounds.top + M + T)};
  br.Set(backColor);
  rt.FillSolidRect(gfx::ToRectF(Union(textBox, barBox)), backColor);
  if (tr.right > tr.left && tr.bottom > tr.top) {
    br.Set(textColor);
    rt.DrawText(text, gfx::ToRectF(tr), flags, textColor);
  }
  bar();
}

// ---- editing ----------------------------------------------------------------------------------------

Shape* Scalebar::Clone(LayerHost* to) const {
  // The constructor fills in defaults from the settings and the lines below overwrite them. A new
  // field of the class has to be copied here too, or copies will silently show its default. With a
  // null target the copy is added to no layer.
  auto* c = new Scalebar(Settings());
  c->CopyFrom(*this);
  c->columnTexts = columnTexts;
  c->fontSize = fontSize, c->textColor = textColor, c->backColor = backColor, c->lengthMetres = lengthMetres;
  c->pixelLength = pixelLength, c->rotation = rotation, c->styleFlags = styleFlags, c->textExtent = textExtent;
  if (to) to->AddShape(c);
  return c;
}

// The dialogs work on a local copy, so a cancelled one leaves the bar alone. Writing !(m > 0) also
// refuses NaN, which m <= 0 would let through. A new pixel length is limited to 10 to 10000.
bool Scalebar::EditDialog() {
  bool changed = false;
  if (pixelLength < 1) {
    double m = lengthMetres;
    if (!g_metresDialog || !g_metresDialog(m) || !(m > 0) || m == lengthMetres) return false;
    lengthMetres = m, changed = true;
  } else {
    int px = pixelLength;
    if (!g_pixelsDialog || !g_pixelsDialog(px) || px == pixelLength) return false;
    pixelLength = std::clamp(px, 10, 10000), changed = true;
  }
  if (changed) Invalidate(), NotifyChanged(13);
  return changed;
}

// The row numbers are the ids that come back in ApplyProperty, so the two lists must stay in step.
// The pen colour, id 2, has no case there and goes on to ApplyPenProperty.
void Scalebar::FillPropRows(PropRowList& rows, bool) {
  const MeasureSettings& s = Settings();
  if (rows.groups & PropRowList::kAppearance) {
    rows.AddNumberRow(27, pen.lopnWidth.x, 25, 400);
    rows.AddColourRow(2, pen.lopnColor, COLORREF(s.Drawing("SCALEBAR_logpen.lopnColor", 255)));
    rows.AddNumberRow(18, int(fontSize), 25, 400);
    rows.AddNumberRow(22, WeightIndex(), 0, 2);
    rows.AddColourRow(9, textColor, COLORREF(s.Drawing("SCALEBAR_color", 255)));
    rows.AddIntRow(21, styleFlags & kTransparent ? 1 : 0);
    rows.AddColourRow(20, backColor, COLORREF(s.Drawing("SCALEBAR_bkcolor", 0xFFFFFF)));
    rows.AddNumberRow(26, rotation, 0, 3);
    // The row shows whether ticks are on, while the flag says they are off, so the value is
    // inverted here and again in ApplyProperty.
    rows.AddIntRow(32, styleFlags & kNoTicks ? 0 : 1);
    std::u16string t;
    GetLengthText(t);
    rows.AddText(19, t);
  }
  if (rows.groups & PropRowList::kCoordinates)
    rows.AddPointRow(tavrin_string(u"ids_sheet7"), {bounds.left, bounds.top});
}

bool Scalebar::SetPointFromGrid(int which, POINT v, char axis) {
  if (which != 0) return false;
  LONG& field = axis == 'X' ? bounds.left : bounds.top;
  const LONG value = axis == 'X' ? v.x : v.y;
  // The first Invalidate runs while the bar is still at its old place and the one below after the
  // move, so both areas are repainted.
  if (field != value) Invalidate(), field = value;
  Invalidate();
  RefreshViews(false);
  return true;
}

bool Scalebar::ApplyProperty(const PropEdit& e) {
  bool changed = false;
  // Notes a change only when the value differs, so entering the same value again sends no
  // notification. The narrower fields are clamped before the comparison.
  auto set = [&](auto& field, auto value) {
    if (field != value) field = value, changed = true;
  };
  switch (e.id) {
    case 9: set(textColor, COLORREF(e.value)); break;
    case 18: set(fontSize, Percent(e.value)); break;
    case 20: set(backColor, COLORREF(e.value)); break;
    case 26: set(rotation, std::int32_t(std::clamp<std::int64_t>(e.value, 0, 3))); break;
    case 27: set(pen.lopnWidth.x, LONG(Percent(e.value))); break;
    case 21: set(styleFlags, e.value ? styleFlags | kTransparent : styleFlags & ~kTransparent); break;
    case 22:
      // The weight bits are cleared as a group before one is set, so they cannot pile up. A value
      // other than 1 or 2 means normal.
      if (WeightIndex() != e.value)
        set(styleFlags, (styleFlags & ~(kNormal | kBold | kHeavy)) | (e.value == 1   ? kBold
                                                                      : e.value == 2 ? kHeavy
                                                                                     : kNormal));
      break;
    case 32: set(styleFlags, e.value ? styleFlags & ~kNoTicks : styleFlags | kNoTicks); break;
    // Returns at once, so the notification below covers only the properties handled in this
    // switch.
    default: return ApplyPenProperty(e);
  }
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

// ---- record ---------------------------------------------------------------------------------------

bool Scalebar::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  out.U32(fontSize);
  out.U32(textColor);
  out.U32(backColor);
  out.F64(lengthMetres);
  out.I32(pixelLength);
  out.U32(styleFlags);
  out.U32(std::uint32_t(rotation));
  return true;
}

bool Scalebar::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  const std::uint32_t storedFont = in.U32();
  textColor = in.U32();
  backColor = in.U32();
  lengthMetres = in.F64();
  pixelLength = in.I32();
  styleFlags = in.U32();
  // Records up to version 6 have no rotation field, and reading one would take four bytes that are
  // not part of it. The limit is applied to the unsigned value, so a stored negative number ends
  // up as 3 too.
  if (version > 6) rotation = std::int32_t(std::min<std::uint32_t>(in.U32(), 3));
  // Checked after the reads, when the fields are already overwritten, so an object that returns
  // false here is only partly valid.
  if (!in.ok() || !std::isfinite(lengthMetres) || !InRecordRange(pixelLength)) return false;
  if (!(styleFlags & (kNormal | kBold | kHeavy))) styleFlags |= kNormal;
  if (version < 8) {
    // Sizes of old records are pixels; they become sizes relative to the image width.
    const int W = ImageWidth();
    // The inverse of Thickness and TextHeight: 16 pixels of thickness on an image 1024 wide give
    // 16 * 102400 / (1024 * 8) = 200 percent. A result outside 25 to 400 falls back to 100 instead
    // of the nearest limit, and so does an image without width, which would mean dividing by zero.
    auto relative = [&](std::int64_t value, int unit) -> std::int64_t {
      if (W < 1) return 100;
      const std::int64_t r = MulDiv(int(std::clamp<std::int64_t>(value, 0, 1 << 20)), 102400, W * unit);
      return r < 25 || r > 400 ? 100 : r;
    };
    fontSize = std::uint32_t(relative(storedFont, 16));
    // Shape::ReadRecord has already filled the pen with the old pixel width, which is replaced
    // here by its percentage.
    pen.lopnWidth.x = LONG(relative(pen.lopnWidth.x, 8));
  } else {
    fontSize = Percent(storedFont);
    pen.lopnWidth.x = LONG(Percent(pen.lopnWidth.x));
  }
  return true;
}

}  // namespace kmeasure
