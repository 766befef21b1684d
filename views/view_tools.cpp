#include "views/view_tools.h"

#include <QPainter>
#include <QPixmap>

#include "measure/tools/mouse_tools.h"
#include "platform/ui/message_box.h"
#include "views/vantor_view.h"

namespace kviews {

// Reaches the view a tool got its window pointer from (the view hands itself over).
class ViewToolWindows final : public kmeasure::ToolWindowService {
 public:
  static CVantorView* view(void* w) { return view_of_window(static_cast<const void*>(w)); }
  RECT ClientRect(void* w) const override {
    CVantorView* v = view(w);
    if (!v) return {};
    return {0, 0, v->viewport()->width(), v->viewport()->height()};
  }
  void SetCursor(void* w, kmeasure::Cursor c) override {
    if (CVantorView* v = view(w)) {
      v->tool_set_cursor_ = true;
      v->viewport()->setCursor(tool_cursor(c));
    }
  }
  // Qt grabs the mouse between press and release by itself.
  void SetCapture(void*, bool) override {}
  void RepaintRect(void* w, const RECT& r) override {
    if (CVantorView* v = view(w)) v->viewport()->update(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
  }
  void Beep() override { ui::MessageBeep(); }
};

void install_view_tools() {
  static ViewToolWindows service;
  static bool done = false;
  if (done) return;
  done = true;
  kmeasure::InstallMouseTools();
  kmeasure::SetToolWindowService(&service);
}

namespace {

// The program's own cursors, drawn once: a crosshair with a gap (drawing cursors), with a circle
// or a dot at its centre, and an arrow with a small label box.
QCursor drawn_cursor(int kind) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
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

QCursor tool_cursor(kmeasure::Cursor c) {
  using kmeasure::Cursor;
  static const QCursor label = drawn_cursor(536), draw272 = drawn_cursor(272), draw273 = drawn_cursor(273),
                       draw555 = drawn_cursor(555);
  switch (c) {
    case Cursor::Cross: return Qt::CrossCursor;
    case Cursor::SizeNWSE: return Qt::SizeFDiagCursor;
    case Cursor::SizeNS: return Qt::SizeVerCursor;
    case Cursor::SizeNESW: return Qt::SizeBDiagCursor;
    case Cursor::SizeWE: return Qt::SizeHorCursor;
    case Cursor::SizeAll:
    case Cursor::Res194: return Qt::SizeAllCursor;
    case Cursor::Res272: return draw272;
    case Cursor::Res273: return draw273;
    case Cursor::Res555: return draw555;
    case Cursor::Res536: return label;
    case Cursor::None:
    case Cursor::Arrow: return Qt::ArrowCursor;
  }
  return Qt::ArrowCursor;
}

}  // namespace kviews
