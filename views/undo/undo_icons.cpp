/*
 * Draws the four toolbar icons of the history pane with QPainter instead of loading bitmaps.
 * UndoPaneIcon looks the command up in kIcons and wraps a DrawnIcon engine in a QIcon. Qt then
 * asks the engine to paint or to make a pixmap at the size it needs; both roads end in paint,
 * which picks the colours, maps the 16-unit grid onto the target rectangle and calls the drawing
 * function of the shape.
 */
#include "views/undo/undo_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include "views/undo/undo_commands.h"

namespace kviews {
namespace {

enum class Shape { back, forward, copy, remove };

struct Ink {
  QColor fill, line, detail;
};
constexpr double kGrid = 16.0;  // the shapes are drawn on a 16 x 16 grid

void draw_arrow(QPainter* p, const Ink& ink, bool mirrored) {
  const QPointF pts[] = {{1.5, 8}, {7, 2.5}, {7, 5.5}, {14.5, 5.5}, {14.5, 10.5}, {7, 10.5}, {7, 13.5}};
  QPolygonF arrow;
  for (QPointF q : pts) arrow << (mirrored ? QPointF(kGrid - q.x(), q.y()) : q);
  p->setPen(QPen(ink.line, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p->setBrush(ink.fill);
  p->drawPolygon(arrow);
}

void draw_copy(QPainter* p, const Ink& ink) {
  p->setPen(QPen(ink.line, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p->setBrush(QColor(0xF2, 0xF2, 0xF2));
  p->drawRect(QRectF(2.5, 1.5, 8, 9));
  p->setBrush(Qt::white);
  p->drawRect(QRectF(5.5, 5.5, 8, 9));
  p->setPen(QPen(ink.detail, 1.0));
  for (double y : {8.5, 10.5, 12.5}) p->drawLine(QPointF(7.5, y), QPointF(11.5, y));
}

void draw_remove(QPainter* p, const Ink& ink) {
  p->setPen(QPen(ink.fill, 2.6, Qt::SolidLine, Qt::RoundCap));
  p->drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p->drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

class DrawnIcon final : public QIconEngine {
 public:
  explicit DrawnIcon(Shape s) : shape_(s) {}

  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const bool off = mode == QIcon::Disabled;
    Ink ink;
    switch (shape_) {
      case Shape::back:
      case Shape::forward: ink = {QColor(0x2F, 0x74, 0xD0), QColor(0x1C, 0x4E, 0x93), {}}; break;
      case Shape::copy: ink = {{}, QColor(0x4A, 0x4A, 0x4A), QColor(0x6F, 0x8F, 0xB5)}; break;
      case Shape::remove: ink = {QColor(0xC6, 0x28, 0x28), {}, {}}; break;
    }
    // Replaces the whole ink after the shape's own colours were chosen, so a disabled icon is grey
    // whichever of the three fields its drawing function reads.
    if (off) ink = {QColor(0xC0, 0xC0, 0xC0), QColor(0x98, 0x98, 0x98), QColor(0xB0, 0xB0, 0xB0)};
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.topLeft());
    // Pen widths scale with the shape: in a 24 x 24 rectangle the factor is 1.5 and a line of
    // width 1.0 comes out 1.5 units wide.
    p->scale(rect.width() / kGrid, rect.height() / kGrid);
    switch (shape_) {
      case Shape::back: draw_arrow(p, ink, false); break;
      case Shape::forward: draw_arrow(p, ink, true); break;
      case Shape::copy: draw_copy(p, ink); break;
      case Shape::remove: draw_remove(p, ink); break;
    }
    p->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new QPixmap has undefined content, so it must be cleared before the shape is painted over
    // it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }

  QIconEngine* clone() const override { return new DrawnIcon(shape_); }

 private:
  Shape shape_;
};

struct IconRow {
  std::uint32_t command;
  Shape shape;
};
constexpr IconRow kIcons[] = {
    {cmd::kUndoBackward, Shape::back},
    {cmd::kUndoForward, Shape::forward},
    {cmd::kUndoCopy, Shape::copy},
    {cmd::kUndoRemove, Shape::remove},
};

}  // namespace

QIcon UndoPaneIcon(std::uint32_t command) {
  for (const IconRow& r : kIcons)
    if (r.command == command) return QIcon(new DrawnIcon(r.shape));
  return {};
}

}  // namespace kviews
