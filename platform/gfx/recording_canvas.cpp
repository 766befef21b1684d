/*
 * Turns drawing calls into a list of records that can be read back later. The draw methods go
 * through Push, which appends a record stamped with the current transform, and then fill in the
 * fields their shape has; the others keep their defaults. Coordinates are stored as passed in,
 * with the transform beside them and not applied. MeasureText adds no record.
 */
#include "platform/gfx/recording_canvas.h"

#include <algorithm>

namespace gfx {

// The reference points into ops_, so it holds only until the next Push, which may move the
// vector's storage.
RecordingCanvas::Op& RecordingCanvas::Push(Kind k) {
  ops_.push_back(Op{});
  ops_.back().kind = k;
  ops_.back().transform = t_;
  return ops_.back();
}

void RecordingCanvas::DrawLine(PointF a, PointF b, const Pen& pen) {
  Op& op = Push(Kind::Line);
  op.points = {a, b};
  op.pen = pen;
}

void RecordingCanvas::DrawPolyline(const PointF* pts, std::size_t n, const Pen& pen) {
  Op& op = Push(Kind::Polyline);
  op.points.assign(pts, pts + n);
  op.pen = pen;
}

void RecordingCanvas::DrawPolygon(const PointF* pts, std::size_t n, const Pen& pen, const Brush& brush) {
  Op& op = Push(Kind::Polygon);
  op.points.assign(pts, pts + n);
  op.pen = pen;
  op.brush = brush;
}

void RecordingCanvas::DrawRect(RectF r, const Pen& pen, const Brush& brush) {
  Op& op = Push(Kind::Rect);
  op.rect = r, op.pen = pen, op.brush = brush;
}

void RecordingCanvas::DrawEllipse(RectF box, const Pen& pen, const Brush& brush) {
  Op& op = Push(Kind::Ellipse);
  op.rect = box, op.pen = pen, op.brush = brush;
}

void RecordingCanvas::DrawArc(RectF box, PointF start, PointF end, bool clockwise, const Pen& pen) {
  Op& op = Push(Kind::Arc);
  op.rect = box, op.points = {start, end}, op.clockwise = clockwise, op.pen = pen;
}

void RecordingCanvas::DrawPath(const Path& path, const Pen& pen, const Brush& brush) {
  Op& op = Push(Kind::Path);
  // An element contributes just the left and top of its box; the right and bottom are not kept.
  for (const auto& e : path.elements()) op.points.push_back({e.box.left, e.box.top});
  op.pen = pen, op.brush = brush;
}

void RecordingCanvas::InvertRect(const RECT& r) { Push(Kind::Invert).rect = ToRectF(r); }

void RecordingCanvas::FillSolidRect(RectF r, COLORREF c) {
  Op& op = Push(Kind::Fill);
  op.rect = r, op.colour = c;
}

// Flags and wrap width are ignored, so only a line feed starts a new line. With the default
// metrics 7 and 15, "ab\ncde" gives {21, 30}; a trailing line feed still adds a line.
SIZE RecordingCanvas::MeasureText(std::u16string_view text, UINT, int) {
  if (text.empty()) return {0, 0};
  LONG lines = 1, longest = 0, cur = 0;
  for (char16_t c : text) {
    if (c == u'\n') {
      ++lines, longest = std::max(longest, cur), cur = 0;
    } else {
      ++cur;
    }
  }
  longest = std::max(longest, cur);
  return {longest * charWidth_, lines * lineHeight_};
}

void RecordingCanvas::DrawText(std::u16string_view text, RectF rect, UINT flags, COLORREF colour) {
  Op& op = Push(Kind::Text);
  op.text = std::u16string(text), op.rect = rect, op.flags = flags, op.colour = colour;
}

std::vector<RecordingCanvas::Op> RecordingCanvas::OfKind(Kind k) const {
  std::vector<Op> out;
  for (const auto& op : ops_)
    if (op.kind == k) out.push_back(op);
  return out;
}

}  // namespace gfx
