/*
 * Connects the measuring tools to Qt. Tools know their window only as an opaque pointer; the
 * service registered by install_view_tools turns it back into a view to read its size, repaint it
 * or set its cursor. A shape's extent is found by replaying its drawing on a canvas that records
 * boxes instead of painting. Cursors come from one shared table, filled on first use, and since
 * some are painted on pixmaps, the Qt application object must exist by then.
 */
#include "views/view_tools.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <vector>

#include "measure/tools/mouse_tools.h"
#include "platform/gfx/painter_canvas.h"
#include "platform/ui/message_box.h"
#include "views/layer_view.h"

namespace kviews {

// Reaches the view a tool got its window pointer from (the view hands itself over): an image view
// or the live view.
class ViewToolWindows final : public kmeasure::ToolWindowService {
 public:
  // Null when the pointer belongs to no view; ClientRect then returns an empty rectangle and
  // RepaintRect does nothing.
  static QWidget* viewport(void* w) {
    LayerView* v = LayerView::of_window(static_cast<const void*>(w));
    return v ? v->layer_viewport() : nullptr;
  }
  RECT ClientRect(void* w) const override {
    QWidget* v = viewport(w);
    if (!v) return {};
    return {0, 0, v->width(), v->height()};
  }
  void SetCursor(void* w, kmeasure::Cursor c) override {
    if (LayerView* v = LayerView::of_window(static_cast<const void*>(w))) v->set_tool_cursor(tool_cursor(c));
  }
  // Qt grabs the mouse between press and release by itself.
  void SetCapture(void*, bool) override {}
  void RepaintRect(void* w, const RECT& r) override {
    // A RECT leaves out its right and bottom edge, but QRect built from two points includes both:
    // 10 to 20 becomes 10 to 19, still 10 wide.
    if (QWidget* v = viewport(w)) v->update(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
  }
  void Beep() override { ui::MessageBeep(); }
};

void install_view_tools() {
  // Static because SetToolWindowService is given its address and tools use it long after this
  // function returns.
  static ViewToolWindows service;
  static bool done = false;
  if (done) return;
  done = true;
  kmeasure::InstallMouseTools();
  kmeasure::SetToolWindowService(&service);
}

namespace {

// A canvas that draws nothing and keeps the box of everything drawn on it; texts are measured
// with the real fonts.
class ExtentCanvas final : public gfx::PainterCanvas {
 public:
  explicit ExtentCanvas(QPainter* p) : gfx::PainterCanvas(p, gfx::Mode::Gdi) {}
  QRectF box;

  void DrawLine(gfx::PointF a, gfx::PointF b, const gfx::Pen& pen) override { add({a, b}, pen); }
  void DrawPolyline(const gfx::PointF* pts, std::size_t n, const gfx::Pen& pen) override {
    add(std::vector<gfx::PointF>(pts, pts + n), pen);
  }
  void DrawPolygon(const gfx::PointF* pts, std::size_t n, const gfx::Pen& pen, const gfx::Brush&) override {
    add(std::vector<gfx::PointF>(pts, pts + n), pen);
  }
  void DrawRect(gfx::RectF r, const gfx::Pen& pen, const gfx::Brush&) override { add(r, pen); }
  void DrawEllipse(gfx::RectF r, const gfx::Pen& pen, const gfx::Brush&) override { add(r, pen); }
  // Takes the whole ellipse's rectangle, which may be larger than the arc but cannot cut it off.
  void DrawArc(gfx::RectF r, gfx::PointF, gfx::PointF, bool, const gfx::Pen& pen) override { add(r, pen); }
  void DrawPath(const gfx::Path& path, const gfx::Pen& pen, const gfx::Brush&) override {
    for (const gfx::Path::Element& e : path.elements()) {
      switch (e.op) {
        case gfx::Path::Op::MoveTo:
        case gfx::Path::Op::LineTo: add({{e.box.left, e.box.top}}, pen); break;
        case gfx::Path::Op::ArcToPoint:
          // For this element start and sweep act as the reach across and down from the point in
          // box: point (50, 40) with 10 and 5 covers 40 to 60 by 35 to 45.
          add(gfx::RectF{e.box.left - e.start, e.box.top - e.sweep, e.box.left + e.start, e.box.top + e.sweep}, pen);
          break;
        case gfx::Path::Op::ArcTo:
        case gfx::Path::Op::Ellipse: add(e.box, pen); break;
        case gfx::Path::Op::Close: break;
      }
    }
  }
  void InvertRect(const RECT& r) override {
    add(gfx::RectF{float(r.left), float(r.top), float(r.right), float(r.bottom)}, gfx::Pen::Cosmetic(0));
  }
  void FillSolidRect(gfx::RectF r, COLORREF) override { add(r, gfx::Pen::Null()); }
  void DrawText(std::u16string_view text, gfx::RectF r, UINT flags, COLORREF) override {
    // Aligned text may run past its rectangle: take its measured size around the centre too.
    const SIZE s = MeasureText(text, flags & ~gfx::DT_CALCRECT);
    const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    add(r, gfx::Pen::Null());
    add(gfx::RectF{cx - float(s.cx), cy - float(s.cy), cx + float(s.cx), cy + float(s.cy)}, gfx::Pen::Null());
  }

 private:
  void add(const std::vector<gfx::PointF>& pts, const gfx::Pen& pen) {
    const gfx::Transform t = GetTransform();
    // Pens thinner than 1 still count as 1. The full width is added on each side of the point:
    // width 3 at x = 10 reaches from 7 to 13.
    const float w = pen.IsNull() ? 0.0f : std::max(1.0f, pen.width);
    for (gfx::PointF p : pts) {
      const gfx::PointF q = t.Map(p);
      const QRectF dot(q.x - w, q.y - w, 2 * w, 2 * w);
      box = box.isNull() ? dot : box.united(dot);
    }
  }
  void add(gfx::RectF r, const gfx::Pen& pen) {
    // Each corner is mapped by itself, because under a rotating transform two opposite corners
    // would not bound the rectangle.
    add({{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}}, pen);
  }
};

// The program's own cursors, drawn once: a crosshair with a gap (drawing cursors), with a circle
// or a dot at its centre, and an arrow with a small label box.
QCursor drawn_cursor(int kind) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Draws the same lines twice, wide white under thin black, so the cursor shows on both dark and
  // light images.
  auto stroke = [&](auto draw) {
    p.setPen(QPen(Qt::white, 3));
    draw();
    p.setPen(QPen(Qt::black, 1));
    draw();
  };
  if (kind == 536) {
    stroke([&] {
      p.drawLine(4, 4, 4, 20);
      p.drawLine(4, 4, 15, 15);
      p.drawRect(14, 18, 14, 9);
    });
    // The hot spot is the arrow's tip; the crosshairs below use their centre, 16, 16.
    return QCursor(pm, 4, 4);
  }
  stroke([&] {
    p.drawLine(16, 2, 16, 12);
    p.drawLine(16, 20, 16, 30);
    p.drawLine(2, 16, 12, 16);
    p.drawLine(20, 16, 30, 16);
    if (kind == 273) p.drawEllipse(QPoint(16, 16), 5, 5);
    if (kind == 272) p.drawRect(13, 13, 6, 6);
  });
  if (kind == 555) p.fillRect(15, 15, 3, 3, Qt::black);
  return QCursor(pm, 16, 16);
}

}  // namespace

QRect shape_client_extent(kmeasure::Shape& shape, const LOGFONTW* label_font) {
  // The painter needs some device to work on, but the canvas paints nothing, so one pixel is
  // enough.
  static QImage scratch(1, 1, QImage::Format_RGB32);
  QPainter p(&scratch);
  ExtentCanvas c(&p);
  if (label_font) c.SetFont(*label_font);
  shape.LayoutLabelGdi(c);
  shape.DrawGdi(c, 0);
  shape.DrawHandlesGdi(c, gfx::Brush::Null(), 0);
  if (c.box.isNull()) return {};
  // The object drew in zoomed image coordinates; the client has the image's corner at the scroll
  // origin. Anti-aliased edges and rounding reach a little further.
  const POINT o = shape.ScrollOrigin();
  // Grows to whole pixels before the shift: 10.4 to 20.6 becomes 10 to 21, with a scroll origin of
  // 5 it is 15 to 26, and the margin makes it 12 to 29.
  return c.box.toAlignedRect().translated(o.x, o.y).adjusted(-3, -3, 3, 3);
}

namespace {
// Held inside a function so that no cursor is built during static initialisation, before the
// application object exists.
std::optional<DisplayCursors>& cursor_table() {
  static std::optional<DisplayCursors> t;
  return t;
}
}  // namespace

void load_display_cursors() {
  if (cursor_table()) return;
  // The values are matched by position, so this order must follow the fields of DisplayCursors.
  cursor_table() = DisplayCursors{Qt::ArrowCursor,      Qt::SizeAllCursor,   Qt::SizeHorCursor, Qt::SizeVerCursor,
                                  Qt::SizeFDiagCursor,  Qt::SizeBDiagCursor, Qt::CrossCursor,   Qt::OpenHandCursor,
                                  Qt::ClosedHandCursor, drawn_cursor(272),   drawn_cursor(273), drawn_cursor(555),
                                  drawn_cursor(536)};
}

bool display_cursors_loaded() { return cursor_table().has_value(); }

// Loads the table if needed, so callers need not call load_display_cursors first. The reference
// stays good because the table is filled once and then kept.
const DisplayCursors& display_cursors() {
  load_display_cursors();
  return *cursor_table();
}

QCursor tool_cursor(kmeasure::Cursor c) {
  using kmeasure::Cursor;
  const DisplayCursors& k = display_cursors();
  switch (c) {
    case Cursor::Cross: return k.cross;
    case Cursor::SizeNWSE: return k.size_nwse;
    case Cursor::SizeNS: return k.size_ns;
    case Cursor::SizeNESW: return k.size_nesw;
    case Cursor::SizeWE: return k.size_we;
    case Cursor::SizeAll:
    case Cursor::Res194: return k.size_all;
    case Cursor::Res272: return k.draw272;
    case Cursor::Res273: return k.draw273;
    case Cursor::Res555: return k.draw555;
    case Cursor::Res536: return k.label536;
    case Cursor::None:
    case Cursor::Arrow: return k.arrow;
  }
  // Reached only by a value outside the cases above, such as a number cast to Cursor.
  return k.arrow;
}

}  // namespace kviews
