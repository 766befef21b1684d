// Canvas over a QPainter (normally on a QImage; the raster engine also runs on the offscreen
// platform). The painter stays owned by the caller and must outlive the canvas.
#pragma once

#include <QFont>
#include <QPen>

#include "platform/gfx/canvas.h"

class QPainter;

namespace gfx {

class PainterCanvas : public Canvas {
 public:
  PainterCanvas(QPainter* painter, Mode mode);
  ~PainterCanvas() override;

  Mode mode() const override { return mode_; }
  void Save() override;
  void Restore() override;
  void SetTransform(const Transform& t) override;
  Transform GetTransform() const override;
  void DrawLine(PointF a, PointF b, const Pen& pen) override;
  void DrawPolyline(const PointF* pts, std::size_t n, const Pen& pen) override;
  void DrawPolygon(const PointF* pts, std::size_t n, const Pen& pen, const Brush& brush) override;
  void DrawRect(RectF r, const Pen& pen, const Brush& brush) override;
  void DrawEllipse(RectF box, const Pen& pen, const Brush& brush) override;
  void DrawArc(RectF box, PointF start, PointF end, bool clockwise, const Pen& pen) override;
  void DrawPath(const Path& path, const Pen& pen, const Brush& brush) override;
  void InvertRect(const RECT& r) override;
  void FillSolidRect(RectF r, COLORREF c) override;
  void SetFont(const LOGFONTW& font) override;
  LOGFONTW Font() const override { return logfont_; }
  SIZE MeasureText(std::u16string_view text, UINT flags, int wrapWidth = 0) override;
  void DrawText(std::u16string_view text, RectF rect, UINT flags, COLORREF colour) override;

  // The Qt pen and font this canvas makes of a Pen and a LOGFONT (exposed for tests).
  QPen ToQPen(const Pen& pen) const;
  static QFont ToQFont(const LOGFONTW& lf);

 private:
  PointF Snap(PointF p) const;
  RectF Snap(RectF r) const;
  void Apply(const Pen& pen, const Brush& brush);

  QPainter* p_;
  Mode mode_;
  LOGFONTW logfont_;
  QFont font_;
};

QColor ToQColor(COLORREF c);

}  // namespace gfx
