/*
 * Paints the canvas interface through a QPainter, turning the Windows-style pens, flags, fonts and
 * arcs into Qt's. Shape methods normalise or snap their coordinates, load pen and brush through
 * Apply, then draw, so no shape relies on the pen or brush of the one before. The mode chosen at
 * construction decides antialiasing, snapping, cosmetic pens and the one-pixel inset of rectangles
 * and ellipses. The font is held by the canvas rather than the painter, and both measuring and
 * drawing text use it, so SetFont must come before either.
 */
#include "platform/gfx/painter_canvas.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "platform/base/text.h"

namespace gfx {
namespace {

QString ToQString(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

RectF Normalised(RectF r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

int QtTextFlags(UINT flags) {
  int f = 0;
  // Where flags conflict, centre wins over right and bottom over vertical centre; with none set
  // the text sits left and top. DT_SINGLELINE cancels word wrap further down.
  if (flags & DT_CENTER) f |= Qt::AlignHCenter;
  else if (flags & DT_RIGHT) f |= Qt::AlignRight;
  else f |= Qt::AlignLeft;
  if (flags & DT_BOTTOM) f |= Qt::AlignBottom;
  else if (flags & DT_VCENTER) f |= Qt::AlignVCenter;
  else f |= Qt::AlignTop;
  if ((flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE)) f |= Qt::TextWordWrap;
  if (flags & DT_SINGLELINE) f |= Qt::TextSingleLine;
  return f;  // no Qt::TextShowMnemonic: '&' stays a character
}

// Angle of the ray from the box centre through p, degrees counter-clockwise on screen.
double RayAngle(RectF box, PointF p) {
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  // The y difference is negated because y grows downwards: a point straight above the centre gives
  // 90.
  return std::atan2(-(p.y - cy), p.x - cx) * 180.0 / M_PI;
}

// An arc segment given by its end points (no axis rotation) as box, start and sweep for arcTo.
void AddArcToPoint(QPainterPath& q, QPointF from, QPointF to, double rx, double ry, bool clockwise, bool large) {
  rx = std::fabs(rx), ry = std::fabs(ry);
  // A zero radius would divide by zero below, and coinciding end points would make den zero, so
  // both become a plain line.
  if (rx == 0 || ry == 0 || from == to) {
    q.lineTo(to);
    return;
  }
  const double x1 = (from.x() - to.x()) / 2, y1 = (from.y() - to.y()) / 2;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Lambda above 1 means the ellipse is too small to reach both points; both radii grow by the
  // same factor until it just does. From (0, 0) to (10, 0) with radii 3, lambda is 25/9 and the
  // radii become 5.
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Two ellipses pass through both points, and the sign picks the centre. From (5, 0) to (0, 5)
  // with radii 5, the small clockwise arc gives coef 1 and centre (0, 0); the small
  // counter-clockwise one gives -1 and centre (5, 5). The max keeps rounding error from putting a
  // negative number under the root.
  const double coef = (large != clockwise ? 1 : -1) * std::sqrt(std::max(0.0, num / den));
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = cxp + (from.x() + to.x()) / 2, cy = cyp + (from.y() + to.y()) / 2;
  // Angles with y down: positive turns clockwise on screen.
  const double t1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
  const double t2 = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
  double dt = t2 - t1;
  // The difference of two atan2 results may point the wrong way round, so a full turn is added or
  // taken off to match the direction asked for.
  if (clockwise && dt < 0) dt += 2 * M_PI;
  if (!clockwise && dt > 0) dt -= 2 * M_PI;
  // Qt counts angles counter-clockwise, hence both signs flip: the clockwise quarter from (5, 0)
  // to (0, 5) has t1 = 0 and dt = pi/2, and goes in as start 0, sweep -90.
  q.arcTo(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry), -t1 * 180 / M_PI, -dt * 180 / M_PI);
}

}  // namespace

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The painter must outlive the canvas's drawing calls. Text smoothing is on in both modes; a font
// switches it off through its quality field.
PainterCanvas::PainterCanvas(QPainter* painter, Mode mode) : p_(painter), mode_(mode) {
  logfont_ = MakeLogFont(u"", -12);
  font_ = ToQFont(logfont_);
  p_->setRenderHint(QPainter::Antialiasing, mode_ == Mode::D2d);
  p_->setRenderHint(QPainter::TextAntialiasing, true);
  p_->setBackgroundMode(Qt::TransparentMode);
}

PainterCanvas::~PainterCanvas() = default;

// These cover the painter's state, not font_ or logfont_, so a font set between Save and Restore
// stays in force afterwards.
void PainterCanvas::Save() { p_->save(); }
void PainterCanvas::Restore() { p_->restore(); }

void PainterCanvas::SetTransform(const Transform& t) {
  // Replaces the painter's whole transform; to add to the current one, combine it first with
  // GetTransform and Then.
  p_->setTransform(QTransform(t.m11, t.m12, t.m21, t.m22, t.dx, t.dy));
}

Transform PainterCanvas::GetTransform() const {
  const QTransform& q = p_->transform();
  return {q.m11(), q.m12(), q.m21(), q.m22(), q.dx(), q.dy()};
}

PointF PainterCanvas::Snap(PointF p) const {
  if (mode_ == Mode::D2d) return p;
  // Rounding happens before the painter's transform, with halves going away from zero: 2.5 becomes
  // 3 and -2.5 becomes -3.
  return {std::round(p.x), std::round(p.y)};
}

RectF PainterCanvas::Snap(RectF r) const {
  if (mode_ == Mode::D2d) return r;
  return {std::round(r.left), std::round(r.top), std::round(r.right), std::round(r.bottom)};
}

QPen PainterCanvas::ToQPen(const Pen& pen) const {
  if (pen.IsNull()) return QPen(Qt::NoPen);
  QPen q(ToQColor(pen.color));
  q.setCapStyle(Qt::FlatCap);
  q.setJoinStyle(Qt::MiterJoin);
  // In D2d mode the cosmetic flag is ignored, so the pen's width scales with the transform.
  const bool cosmetic = mode_ == Mode::Gdi && pen.cosmetic;
  if (cosmetic) {
    q.setWidth(0);
    q.setCosmetic(true);
  } else {
    // Qt takes width 0 as a cosmetic one-pixel pen; the small floor keeps a zero-width pen
    // geometric.
    q.setWidthF(std::max(pen.width, 0.01f));
  }
  switch (pen.style) {
    case PS_DASH:
    case PS_DOT:
    case PS_DASHDOT:
    case PS_DASHDOTDOT:
      if (cosmetic) {
        // The patterns of GDI's cosmetic styled pens, in pixels.
        static const QList<qreal> dash{18, 6}, dot{3, 3}, dashdot{9, 6, 3, 6}, dashdotdot{9, 3, 3, 3, 3, 3};
        q.setDashPattern(pen.style == PS_DASH      ? dash
                         : pen.style == PS_DOT     ? dot
                         : pen.style == PS_DASHDOT ? dashdot
                                                   : dashdotdot);
      } else {
        // These built-in patterns are measured in pen widths, so dashes lengthen as the pen
        // thickens.
        q.setStyle(pen.style == PS_DASH      ? Qt::DashLine
                   : pen.style == PS_DOT     ? Qt::DotLine
                   : pen.style == PS_DASHDOT ? Qt::DashDotLine
                                             : Qt::DashDotDotLine);
      }
      break;
    default: q.setStyle(Qt::SolidLine);
  }
  return q;
}

void PainterCanvas::Apply(const Pen& pen, const Brush& brush) {
  p_->setPen(ToQPen(pen));
  p_->setBrush(brush.solid ? QBrush(ToQColor(brush.color)) : QBrush(Qt::NoBrush));
}

void PainterCanvas::DrawLine(PointF a, PointF b, const Pen& pen) {
  if (pen.IsNull()) return;
  Apply(pen, Brush::Null());
  a = Snap(a), b = Snap(b);
  p_->drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
}

void PainterCanvas::DrawPolyline(const PointF* pts, std::size_t n, const Pen& pen) {
  if (pen.IsNull() || n < 2) return;
  Apply(pen, Brush::Null());
  QList<QPointF> q;
  q.reserve(qsizetype(n));
  for (std::size_t i = 0; i < n; ++i) {
    PointF s = Snap(pts[i]);
    q.push_back({s.x, s.y});
  }
  p_->drawPolyline(q.data(), int(q.size()));
}

void PainterCanvas::DrawPolygon(const PointF* pts, std::size_t n, const Pen& pen, const Brush& brush) {
  // A null pen does not end the call here, unlike in DrawPolyline, because the brush may still
  // fill.
  if (n < 2) return;
  Apply(pen, brush);
  QList<QPointF> q;
  q.reserve(qsizetype(n));
  for (std::size_t i = 0; i < n; ++i) {
    PointF s = Snap(pts[i]);
    q.push_back({s.x, s.y});
  }
  p_->drawPolygon(q.data(), int(q.size()), Qt::OddEvenFill);
}

void PainterCanvas::DrawRect(RectF r, const Pen& pen, const Brush& brush) {
  Apply(pen, brush);
  r = Snap(Normalised(r));
  // In Gdi mode a box from 10 to 20 gets width 9, so a cosmetic outline covers pixels 10 to 19.
  // The max stops an empty box from going negative.
  if (mode_ == Mode::Gdi) {
    // Rectangle leaves the right and bottom edges out.
    p_->drawRect(QRectF(r.left, r.top, std::max(0.0f, r.right - r.left - 1), std::max(0.0f, r.bottom - r.top - 1)));
  } else {
    p_->drawRect(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
}

void PainterCanvas::DrawEllipse(RectF box, const Pen& pen, const Brush& brush) {
  Apply(pen, brush);
  box = Snap(Normalised(box));
  if (mode_ == Mode::Gdi)
    p_->drawEllipse(
        QRectF(box.left, box.top, std::max(0.0f, box.right - box.left - 1), std::max(0.0f, box.bottom - box.top - 1)));
  else p_->drawEllipse(QRectF(box.left, box.top, box.right - box.left, box.bottom - box.top));
}

void PainterCanvas::DrawArc(RectF box, PointF start, PointF end, bool clockwise, const Pen& pen) {
  if (pen.IsNull()) return;
  Apply(pen, Brush::Null());
  box = Snap(Normalised(box));
  const double a1 = RayAngle(box, start), a2 = RayAngle(box, end);
  double sweep;
  if (clockwise) {
    // The angles lie within -180 to 180, so adding 720 keeps the fmod argument positive. From 90
    // to 0 the clockwise sweep is 90, negated for Qt, and the counter-clockwise one 270. Equal
    // rays give 0, which is taken as the full ellipse.
    sweep = std::fmod(a1 - a2 + 720.0, 360.0);
    if (sweep == 0) sweep = 360;
    sweep = -sweep;
  } else {
    sweep = std::fmod(a2 - a1 + 720.0, 360.0);
    if (sweep == 0) sweep = 360;
  }
  QRectF q(box.left, box.top, box.right - box.left, box.bottom - box.top);
  QPainterPath path;
  // Without this move, arcTo would join the arc to the path's origin with a line.
  path.arcMoveTo(q, a1);
  path.arcTo(q, a1, sweep);
  p_->drawPath(path);
}

void PainterCanvas::DrawPath(const Path& path, const Pen& pen, const Brush& brush) {
  QPainterPath q;
  q.setFillRule(path.oddEven ? Qt::OddEvenFill : Qt::WindingFill);
  for (const auto& e : path.elements()) {
    // For MoveTo, LineTo and ArcToPoint this box means nothing, as left/top hold a point; ArcTo
    // and Ellipse use it.
    const QRectF box(e.box.left, e.box.top, e.box.right - e.box.left, e.box.bottom - e.box.top);
    switch (e.op) {
      case Path::Op::MoveTo: q.moveTo(e.box.left, e.box.top); break;
      case Path::Op::LineTo: q.lineTo(e.box.left, e.box.top); break;
      case Path::Op::ArcTo: q.arcTo(box, e.start, e.sweep); break;
      case Path::Op::ArcToPoint:
        // start and sweep carry the radii here, and the arc begins wherever the previous element
        // ended, so element order matters.
        AddArcToPoint(q, q.currentPosition(), QPointF(e.box.left, e.box.top), e.start, e.sweep, e.clockwise,
                      e.largeArc);
        break;
      case Path::Op::Ellipse: q.addEllipse(box); break;
      case Path::Op::Close: q.closeSubpath(); break;
    }
  }
  Apply(pen, brush);
  p_->drawPath(q);
}

void PainterCanvas::InvertRect(const RECT& r) {
  // Save and restore keep the inverting mode, the pen and the antialiasing change from leaking
  // into later drawing.
  p_->save();
  p_->setRenderHint(QPainter::Antialiasing, false);
  p_->setCompositionMode(QPainter::RasterOp_NotDestination);
  QPen q(Qt::black);
  q.setWidth(0);
  q.setCosmetic(true);
  p_->setPen(q);
  p_->setBrush(Qt::NoBrush);
  const int l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
  // Qt's one-pixel outline spans w + 1 pixels, so a side of 8 gives w = 7 and covers 8. A zero
  // side gives -1 and draws nothing.
  const int w = std::abs(r.right - r.left) - 1, h = std::abs(r.bottom - r.top) - 1;
  if (w >= 0 && h >= 0) p_->drawRect(QRect(l, t, w, h));
  p_->restore();
}

void PainterCanvas::FillSolidRect(RectF r, COLORREF c) {
  // The fill covers the full extent in both modes, without the inset DrawRect applies for Gdi.
  r = Snap(Normalised(r));
  p_->fillRect(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top), ToQColor(c));
}

QFont PainterCanvas::ToQFont(const LOGFONTW& lf) {
  QFont f;
  const std::u16string face = kbase::u16_from_field(lf.lfFaceName, LF_FACESIZE);
  if (!face.empty()) f.setFamily(ToQString(face));
  LONG h = lf.lfHeight;
  // Height 0 means no preference and falls back to 12 pixels, the constructor's default size.
  if (h == 0) h = -12;
  if (h < 0) {
    f.setPixelSize(std::max(1, int(-h)));
  } else {
    // A positive height is the whole cell: scale the em so ascent plus descent come to it.
    f.setPixelSize(h);
    // The cell is measured with the em set to h, then scaled: for h = 20 and a measured cell of
    // 24, 400 / 24 rounds to 17.
    const int cell = QFontMetrics(f).height();
    if (cell > 0) f.setPixelSize(std::max(1, int(std::lround(double(h) * h / cell))));
  }
  // Weight 0 means unspecified; other values are held to 1 to 1000, the range Qt accepts.
  LONG w = lf.lfWeight == 0 ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 1, 1000);
  f.setWeight(QFont::Weight(w));
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  if (lf.lfQuality == NONANTIALIASED_QUALITY) f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

void PainterCanvas::SetFont(const LOGFONTW& font) {
  logfont_ = font;
  font_ = ToQFont(font);
}

SIZE PainterCanvas::MeasureText(std::u16string_view text, UINT flags, int wrapWidth) {
  const QString s = ToQString(text);
  // Without a positive wrapWidth the bounds are so wide that lines end only at line breaks in the
  // text.
  const bool wrap = (flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE) && wrapWidth > 0;
  const QRectF bounds(0, 0, wrap ? wrapWidth : 1 << 30, 1 << 30);
  // The alignment flags are removed because they would merely shift the result within the huge
  // bounds; the size is what counts.
  const QRectF r = QFontMetricsF(font_).boundingRect(
      bounds, QtTextFlags(flags) & ~(Qt::AlignVCenter | Qt::AlignBottom | Qt::AlignHCenter | Qt::AlignRight), s);
  return {LONG(std::ceil(r.width())), LONG(std::ceil(r.height()))};
}

void PainterCanvas::DrawText(std::u16string_view text, RectF rect, UINT flags, COLORREF colour) {
  // SetFont does not touch the painter, so the font is loaded on each call; Qt draws text in the
  // pen's colour.
  p_->setFont(font_);
  p_->setPen(ToQColor(colour));
  p_->setBrush(Qt::NoBrush);
  rect = Normalised(rect);
  p_->drawText(QRectF(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), QtTextFlags(flags),
               ToQString(text));
}

}  // namespace gfx
