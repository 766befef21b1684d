// A Canvas that keeps what is drawn instead of drawing it, so tests can check the geometry an
// object draws without comparing pixels. Text is measured with fixed metrics: every character is
// charWidth wide, every line lineHeight high.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/canvas.h"

namespace gfx {

class RecordingCanvas : public Canvas {
 public:
  enum class Kind { Line, Polyline, Polygon, Rect, Ellipse, Arc, Path, Invert, Fill, Text };
  struct Op {
    Kind kind;
    std::vector<PointF> points;  // Line: 2; Arc: start, end; Polyline/Polygon: all
    RectF rect{};                // Rect, Ellipse, Arc, Invert, Fill, Text
    Pen pen{};
    Brush brush{};
    bool clockwise = false;
    std::u16string text;
    UINT flags = 0;
    COLORREF colour = 0;
    Transform transform{};
  };

  explicit RecordingCanvas(Mode mode, int charWidth = 7, int lineHeight = 15)
      : mode_(mode), charWidth_(charWidth), lineHeight_(lineHeight) {}

  Mode mode() const override { return mode_; }
  void Save() override { stack_.push_back(t_); }
  void Restore() override {
    if (!stack_.empty()) t_ = stack_.back(), stack_.pop_back();
  }
  void SetTransform(const Transform& t) override { t_ = t; }
  Transform GetTransform() const override { return t_; }
  void DrawLine(PointF a, PointF b, const Pen& pen) override;
  void DrawPolyline(const PointF* pts, std::size_t n, const Pen& pen) override;
  void DrawPolygon(const PointF* pts, std::size_t n, const Pen& pen, const Brush& brush) override;
  void DrawRect(RectF r, const Pen& pen, const Brush& brush) override;
  void DrawEllipse(RectF box, const Pen& pen, const Brush& brush) override;
  void DrawArc(RectF box, PointF start, PointF end, bool clockwise, const Pen& pen) override;
  void DrawPath(const Path& path, const Pen& pen, const Brush& brush) override;
  void InvertRect(const RECT& r) override;
  void FillSolidRect(RectF r, COLORREF c) override;
  void SetFont(const LOGFONTW& font) override { font_ = font; }
  LOGFONTW Font() const override { return font_; }
  SIZE MeasureText(std::u16string_view text, UINT flags, int wrapWidth = 0) override;
  void DrawText(std::u16string_view text, RectF rect, UINT flags, COLORREF colour) override;

  const std::vector<Op>& ops() const { return ops_; }
  std::vector<Op> OfKind(Kind k) const;
  void Clear() { ops_.clear(); }

 private:
  Op& Push(Kind k);
  Mode mode_;
  int charWidth_, lineHeight_;
  Transform t_;
  std::vector<Transform> stack_;
  LOGFONTW font_{};
  std::vector<Op> ops_;
};

}  // namespace gfx
