/*
 * Builds, draws, stores and edits a text annotation box. The box starts empty at the first click
 * and its right and bottom edges follow the mouse, so the stored bounds may be inverted; both draw
 * methods put them in order before use. Font, colours and alignment come from the settings at
 * creation, from the record when a layer is loaded, or from ApplyProperty when the user edits a
 * row. The text itself arrives through EditDialog, which needs a hook installed first, or through
 * ReadRecord, which mirrors the field order of WriteRecord.
 */
#include "measure/shapes/text.h"

#include <algorithm>
#include <cstring>

#include "measure/shapes/factory.h"
#include "measure/shapes/geometry.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

// While this is null EditDialog returns false, and the text tool then deletes the box just drawn.
TextDialogHook g_textDialog = nullptr;

// COLORREF keeps blue in the high byte, so 0x800000 is a dark blue, not a dark red.
constexpr COLORREF kTextPen = 0x800000, kTextFill = 0xC0C0C0;

// A box dragged up and left from (50,40) to (20,10) is stored as {50,40,20,10}; this returns
// {20,10,50,40}.
RECT Norm(const RECT& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

}  // namespace

void SetTextDialogHook(TextDialogHook hook) { g_textDialog = hook; }

// Converts exactly n bytes to n units; a zero byte does not stop it, so ReadRecord cuts the length
// with strnlen first.
std::u16string AnsiToU16(const char* bytes, std::size_t n) {
  // 0x80..0x9F of Windows-1252; the rest is Latin-1 (0 marks the five unassigned bytes).
  static const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Where char is signed, byte 0x80 would be -128, miss the table test below and come out as
    // 0xFF80.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80 && c < 0xA0) out += kHigh[c - 0x80] ? kHigh[c - 0x80] : char16_t(0xFFFD);
    else out += char16_t(c);
  }
  return out;
}

Text::Text(POINT at, const MeasureSettings& s) : Shape(7, RECT{at.x, at.y, at.x, at.y}) {
  penOn = s.Drawing("TEXT_bPen", 0) ? 1 : 0;
  pen = DefaultPen(s, "TEXT", kTextPen);
  fillOn = s.Drawing("TEXT_bBrush", 0) ? 1 : 0;
  brush.lbStyle = BS_SOLID;
  brush.lbColor = COLORREF(s.Drawing("TEXT_logbrush.lbColor", kTextFill));
  LONG h = LONG(s.Drawing("TEXT_logfont.lfHeight", -12));
  // Heights of 4 to 144 keep their sign, but a value outside that range becomes negative whatever
  // it was: 0 gives -4 and 200 gives -144.
  if (std::abs(h) <= 3) h = -4;
  else if (std::abs(h) >= 145) h = -144;
  const LONG w = LONG(s.Drawing("TEXT_logfont.lfWeight", FW_NORMAL));
  // The face is that of the label font. Only weight 700 counts as bold, so a setting of 600 gives
  // 400.
  font = gfx::MakeLogFont(s.labelFont.lfFaceName, h, w == 700 ? 700 : 400, s.Drawing("TEXT_logfont.lfItalic", 0) != 0);
  textColor = COLORREF(s.Drawing("TEXT_color", 255));
  // Clamped while still signed, so a negative setting becomes 0 rather than a huge unsigned
  // number.
  format = std::uint32_t(std::clamp<std::int64_t>(s.Drawing("TEXT_format", 1), 0, 2));
}

// The tools hold bare pointers to the shape being drawn; this clears them before the memory goes.
Text::~Text() { ReleaseShapeFromTools(this); }

void Text::GetDescriptor(ShapeDescriptor& d) const {
  Shape::GetDescriptor(d);
  d.measureType = 7;
  d.box = bounds;
}

void Text::DragNewPoint(POINT p, unsigned flags) {
  if (p.x == bounds.right && p.y == bounds.bottom) return;
  // Called while bounds still hold the old box; RefreshViews follows once they hold the new one.
  // The left and top edges stay at the first click.
  Invalidate();
  bounds.right = p.x, bounds.bottom = p.y;
  RefreshViews(QuickRefresh(flags));
}

Shape* Text::Clone(LayerHost* to) const {
  auto* c = new Text();
  c->CopyFrom(*this);
  // The fields this class adds are copied by hand, so a new one must be added here as well as to
  // the record methods.
  c->font = font, c->text = text, c->textColor = textColor, c->format = format;
  if (to) to->AddShape(c);
  return c;
}

bool Text::EditDialog() {
  if (!g_textDialog) return false;
  // The dialog works on a copy, so a cancel leaves the text as it was. The result means OK was
  // chosen, even if nothing changed.
  std::u16string edited = text;
  if (!g_textDialog(edited)) return false;
  if (edited != text) {
    text = std::move(edited);
    Invalidate();
  }
  return true;
}

bool Text::GetCentre(PointD& out) const {
  const double u = PixelsPerUnit(*this);
  // Dividing by the double 2 * u keeps half pixels: edges 10 and 31 at 2 pixels per unit give 41 /
  // 4 = 10.25. Inverted corners give the same centre.
  out = {(bounds.left + bounds.right) / (2 * u), (bounds.top + bounds.bottom) / (2 * u)};
  return true;
}

// ---- drawing --------------------------------------------------------------------------------------

void Text::DrawGdi(gfx::Canvas& dc, int) {
  const int n = ZoomNum(), d = ZoomDen();
  const LONG penWidth = Zoom(pen.lopnWidth.x);
  LOGPEN lp = pen;
  lp.lopnWidth.x = penWidth;
  const gfx::Pen framePen = penOn ? CreateShapePen(lp) : gfx::Pen::Null();
  const gfx::Brush fill = fillOn ? gfx::Brush::Solid(brush.lbColor) : gfx::Brush::Null();
  const RECT b = Norm(bounds);
  const RECT box{Zoom(b.left), Zoom(b.top), Zoom(b.right), Zoom(b.bottom)};
  if (penOn || fillOn) dc.DrawRect(gfx::ToRectF(box), framePen, fill);
  const LONG inset = std::max<LONG>(2, penWidth);
  const RECT tr{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};
  LOGFONTW f = font;
  // Turns points into zoomed pixels: -12 at 96 dpi and zoom 1/1 gives -12 * 96 / 72 = -16, and -32
  // at 2/1. The sign survives.
  f.lfHeight = MulDiv(font.lfHeight, ScreenDpi() * n, d * 72);
  const LOGFONTW previous = dc.Font();
  dc.SetFont(f);
  dc.DrawText(text, gfx::ToRectF(tr), (format & 3) | gfx::DT_NOPREFIX, textColor);
  dc.SetFont(previous);
}

void Text::DrawD2D(gfx::Canvas& rt, gfx::SolidBrush& br, int) {
  const double n = ZoomNum(), d = ZoomDen();
  const RECT b = Norm(bounds);
  const gfx::RectF box = gfx::ToRectF(RECT{Zoom(b.left), Zoom(b.top), Zoom(b.right), Zoom(b.bottom)});
  if (fillOn) {
    br.Set(brush.lbColor);
    rt.DrawRect(box, gfx::Pen::Null(), gfx::Brush::Solid(br.Colour()));
  }
  if (penOn) {
    br.Set(pen.lopnColor);
    rt.DrawRect(box, D2DStroke(pen.lopnStyle & 0xF, GetZoomedPenWidth(), pen.lopnColor), gfx::Brush::Null());
  }
  // The text keeps clear of the frame by the zoomed pen width, at least 2: a pen of 3 at zoom 2/1
  // insets it by 6, even with the frame switched off.
  const float inset = float(std::max(2.0, pen.lopnWidth.x * n / d));
  const gfx::RectF tr{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};
  const double size = std::clamp(font.lfHeight * n / d, -double(kMaxFontHeight), double(kMaxFontHeight));
  rt.SetFont(gfx::TextFormatFont(font.lfFaceName, float(size), font.lfWeight, ScreenDpi()));
  br.Set(textColor);
  rt.DrawText(text, tr, (format & 3) | gfx::DT_WORDBREAK | gfx::DT_NOPREFIX, textColor);
}

// ---- record ---------------------------------------------------------------------------------------

std::uint32_t Text::GetRecordSize() const { return std::uint32_t(312 + 2 * StoredLength()); }

bool Text::WriteRecord(RecordWriter& out, int ox, int oy) const {
  Shape::WriteRecord(out, ox, oy);
  out.Raw(&font, sizeof font);
  out.U32(textColor);
  out.U32(format);
  const std::size_t n = StoredLength();
  // The count includes the terminator, so an empty text stores 1 and the longest stored text 8192,
  // the most ReadRecord accepts.
  out.U32(std::uint32_t(n + 1));
  for (std::size_t i = 0; i < n; ++i) out.U16(text[i]);
  out.U16(0);
  return true;
}

bool Text::ReadRecord(RecordReader& in, std::uint32_t size, int version) {
  if (!Shape::ReadRecord(in, size, version)) return false;
  text.clear();
  const bool ansi = version < 3;
  if (ansi) {
    // The old font block is 28 bytes of numeric fields, laid out as in LOGFONTW, followed by a
    // face name of 32 single bytes.
    char raw[60];
    if (!in.Raw(raw, sizeof raw)) return false;
    std::memcpy(&font, raw, 28);
    const std::u16string face = AnsiToU16(raw + 28, strnlen(raw + 28, 32));
    std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), u'\0');
    std::copy_n(face.begin(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1), font.lfFaceName);
  } else if (!in.Raw(&font, sizeof font)) {
    return false;
  }
  font.lfFaceName[LF_FACESIZE - 1] = 0;
  // A height beyond any font is damage; keep it drawable.
  font.lfHeight = std::clamp<LONG>(font.lfHeight, -kMaxFontHeight, kMaxFontHeight);
  textColor = in.U32();
  format = in.U32();
  if (format > 2) format = 0;
  const std::uint32_t n = in.U32();
  // Checked before the count is used for an allocation or a loop; 0 is refused because even an
  // empty text has its terminator.
  if (!in.ok() || n < 1 || n > 8192) return false;
  if (ansi) {
    std::string bytes(n, '\0');
    if (!in.Raw(bytes.data(), n)) return false;
    text = AnsiToU16(bytes.data(), strnlen(bytes.data(), n));
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      const char16_t c = in.U16();
      if (c == 0) {
        // Leaves the reader just behind the text: with n = 5 and a zero at i = 2, 2 * (5 - 2 - 1)
        // = 4 bytes are skipped.
        in.Skip(2 * (n - i - 1));
        break;
      }
      text += c;
    }
  }
  return in.ok();
}

// ---- rows -------------------------------------------------------------------------------------------

void Text::FillPropRows(PropRowList& rows, bool) {
  const MeasureSettings& s = Settings();
  if (rows.groups & PropRowList::kAppearance) {
    rows.AddIntRow(11, penOn ? 1 : 0);
    AddPenRows(rows, COLORREF(s.Drawing("TEXT_logpen.lopnColor", kTextPen)));
    rows.AddIntRow(4, fillOn ? 1 : 0);
    rows.AddColourRow(5, brush.lbColor, COLORREF(s.Drawing("TEXT_logbrush.lbColor", kTextFill)));
    rows.AddFontRow(8, font);
    rows.AddColourRow(9, textColor, COLORREF(s.Drawing("TEXT_color", 255)));
    rows.AddNumberRow(10, int(format), 0, 2);
    const std::u16string t = kbase::u16_trim(text);
    // The row shows a preview: blank text gives "...", up to four units are shown whole, and
    // "Hello" becomes "H...".
    rows.AddText(16, t.empty() ? std::u16string(u"...") : t.size() <= 4 ? t : t.substr(0, 1) + u"...");
  }
  if (rows.groups & PropRowList::kValues) {
    AddWidthRow(rows);
    AddHeightRow(rows);
  }
  if (rows.groups & PropRowList::kCoordinates) {
    rows.AddPointRow(tavrin_string(u"ids_sheet7"), {bounds.left, bounds.top});
    rows.AddPointRow(tavrin_string(u"ids_sheet8"), {bounds.right, bounds.bottom});
  }
}

bool Text::SetPointFromGrid(int which, POINT v, char axis) {
  if (which != 0 && which != 1) return false;
  return Shape::SetPointFromGrid(which, v, axis);
}

// The result tells whether the id was handled, not whether a value changed. The ids are those
// FillPropRows gives its rows.
bool Text::ApplyProperty(const PropEdit& e) {
  bool changed = false;
  switch (e.id) {
    case 17:
      if (labelMix == std::uint64_t(e.value)) return true;
      Invalidate();
      labelMix = std::uint64_t(e.value);
      changed = true;
      break;
    case 1:
    case 2:
    case 3: return ApplyPenProperty(e);
    case 4:
    case 5: return ApplyFillProperty(e);
    case 8: {
      LOGFONTW f = e.font;
      f.lfFaceName[LF_FACESIZE - 1] = 0;
      if (std::memcmp(&f, &font, sizeof f) != 0) font = f, changed = true;
      break;
    }
    // The comparison must come before the assignment, or changed would never be set.
    case 9: changed = textColor != COLORREF(e.value), textColor = COLORREF(e.value); break;
    case 10: {
      const auto v = std::uint32_t(std::clamp<std::int64_t>(e.value, 0, 2));
      changed = format != v, format = v;
      break;
    }
    case 11: {
      const std::int32_t v = e.value ? 1 : 0;
      changed = (penOn != 0) != (v != 0), penOn = v;
      break;
    }
    default: return false;
  }
  if (changed) NotifyChanged(13), Invalidate();
  return true;
}

}  // namespace kmeasure
