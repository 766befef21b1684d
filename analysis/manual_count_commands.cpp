#include "analysis/manual_count_commands.h"

#include <QCursor>
#include <QPainter>
#include <QPointer>
#include <map>

#include "analysis/count/count_ids.h"
#include "analysis/count/export_options_dialog.h"
#include "analysis/count/manual_count_dialog.h"
#include "analysis/count_commands.h"
#include "app/shell/icons.h"
#include "image/qt/dib_qimage.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

using kviews::CVantorView;

// Each view's types and marks while no dialog holds them; they live as long as the window.
std::map<const CVantorView*, ManualCountTypes>& view_types() {
  static std::map<const CVantorView*, ManualCountTypes> m;
  return m;
}

QPointer<CCountManualDlg>& dialog() {
  static QPointer<CCountManualDlg> d;
  return d;
}

CVantorView* g_view = nullptr;

// The image's top-left corner in client coordinates.
QPoint image_origin(const CVantorView* v) {
  const RECT r = v->GetImageRect();
  return QPoint(r.left, r.top) - v->scroll_position();
}

class MarksOverlay final : public kviews::ViewOverlay {
 public:
  explicit MarksOverlay(CVantorView* v) : v_(v) {}

  void Paint(QPainter& p) override {
    CCountManualDlg* d = dialog();
    if (!d || d->types().empty()) return;
    const RECT r = v_->GetImageRect();
    const QPoint o = image_origin(v_);
    p.save();
    p.setClipRect(QRect(o, QSize(r.right - r.left, r.bottom - r.top)));
    p.translate(o);
    MarkDrawing m;
    m.mul = v_->zoom().num;
    m.div = v_->zoom().den;
    m.show_sequence = d->show_sequence();
    m.dpi_x = kviews::view_metrics().dpi_x;
    m.dpi_y = kviews::view_metrics().dpi_y;
    DrawManualMarks(p, d->types(), m);
    p.restore();
  }

  bool MouseDown(QPoint client) override {
    CCountManualDlg* d = dialog();
    if (!d) return false;
    if (d->erase_mode()) {
      const QPoint o = image_origin(v_);
      const auto z = v_->zoom();
      d->EraseAt(client,
                 [&](MarkPoint m) {
                   return QPoint(static_cast<int>(static_cast<long long>(m.x) * z.num / z.den),
                                 static_cast<int>(static_cast<long long>(m.y) * z.num / z.den)) + o;
                 },
                 kviews::view_metrics().dpi_x);
    } else if (d->current() >= 0 && v_->image()) {
      const QPoint o = image_origin(v_);
      const auto z = v_->zoom();
      const QPoint rel = client - o;
      // Below the corner the division would round towards it: such clicks are outside anyway.
      if (rel.x() >= 0 && rel.y() >= 0) {
        const int x = static_cast<int>(static_cast<long long>(rel.x()) * z.den / z.num);
        const int y = static_cast<int>(static_cast<long long>(rel.y()) * z.den / z.num);
        if (x < v_->image()->width() && y < std::abs(v_->image()->height())) d->AddMark({x, y});
      }
    }
    return true;  // while counting, a click is for the marks only
  }
  bool MouseMove(QPoint) override { return true; }
  bool MouseUp(QPoint) override { return true; }

  bool MouseHover(QPoint) override {
    CCountManualDlg* d = dialog();
    if (!d) return false;
    if (d->erase_mode()) {
      static const QCursor erase(kapp::named_icon("count-erase").pixmap(24, 24), 5, 19);
      v_->viewport()->setCursor(erase);
      return true;
    }
    if (d->current() >= 0) {
      v_->viewport()->setCursor(Qt::CrossCursor);
      return true;
    }
    return false;
  }

  bool Close() override {
    if (CCountManualDlg* d = dialog(); d && g_view == v_) d->close_window();
    return true;
  }

 private:
  CVantorView* v_;
};

std::map<const CVantorView*, std::unique_ptr<MarksOverlay>>& overlays() {
  static std::map<const CVantorView*, std::unique_ptr<MarksOverlay>> m;
  return m;
}

void detach_view(CVantorView* v) {
  v->set_manual_count_attached(false);
  // The overlay object stays until the view goes: this may run inside its own Close.
  if (auto it = overlays().find(v); it != overlays().end()) v->RemoveOverlay(it->second.get());
  v->viewport()->unsetCursor();
  if (g_view == v) g_view = nullptr;
}

void export_image(CVantorView* v) {
  CCountManualDlg* d = dialog();
  if (!d || !v->image()) return;
  const kimage::Dib& image = *v->image();
  CManualCountExportDlg options(std::abs(image.height()), d);
  if (options.DoModal() != static_cast<int>(ui::IDOK)) return;
  kimage::Dib copy = v->RenderWithOverlaysGdi(image, 1, 0, 0);  // a 24-bit copy
  if (copy.empty()) return;
  QImage canvas = kimage::dib_to_qimage(copy).convertToFormat(QImage::Format_RGB32);
  if (canvas.isNull()) return;
  {
    QPainter p(&canvas);
    MarkDrawing m;
    m.font_weight = FontWeightOf(options.weight_index());
    m.scale_percent = options.size();
    m.show_sequence = d->show_sequence();
    m.dpi_x = kviews::view_metrics().dpi_x;
    m.dpi_y = kviews::view_metrics().dpi_y;
    DrawManualMarks(p, d->types(), m);
  }
  kimage::Dib out = kimage::dib_from_qimage(canvas.convertToFormat(QImage::Format_RGB888));
  if (out.empty()) return;
  out.header()->biXPelsPerMeter = image.header()->biXPelsPerMeter;
  out.header()->biYPelsPerMeter = image.header()->biYPelsPerMeter;
  const double resolution = v->save_info().resolution;
  if (CVantorView* nv = kviews::OpenImageInNewWindow(std::move(out), &v->save_info())) nv->SetResolution(resolution);
}

CCountManualDlg::Host host_for(CVantorView* v) {
  CCountManualDlg::Host h;
  h.repaint = [v] { v->viewport()->update(); };
  h.guard = [v](bool on) { v->set_tool_window_guard(on); };
  h.export_image = [v] { export_image(v); };
  h.detached = [v] { detach_view(v); };
  return h;
}

void attach_overlay(CVantorView* v) {
  g_view = v;
  v->set_manual_count_attached(true);
  auto& o = overlays()[v];
  if (!o) o = std::make_unique<MarksOverlay>(v);
  v->AddOverlay(o.get());
}

void watch(CVantorView* v) {
  if (view_types().count(v)) return;
  view_types()[v];
  QObject::connect(v, &QObject::destroyed, [v] {
    // The view closes its tool windows first; when it could not (a modal step of the dialog was
    // running) the dialog lets go of the view's list without touching the view.
    if (g_view == v) {
      if (CCountManualDlg* d = dialog()) d->Forget();
      g_view = nullptr;
    }
    overlays().erase(v);
    view_types().erase(v);
  });
}

void move_dialog_to(CVantorView* v) {
  CCountManualDlg* d = dialog();
  if (!d || g_view == v) return;
  watch(v);
  attach_overlay(v);
  d->Attach(&view_types()[v], host_for(v));
}

bool can_count(const CVantorView* v) {
  return v->kind() == kviews::kKindStill && v->CanEdit() && v->CanStartSegmentation() && !is_count_result(v) &&
         !count_result_dialog(v);
}

void open_manual_count(CVantorView* v) {
  if (g_view == v || !can_count(v)) return;
  v->CloseToolWindows();
  if (dialog()) return move_dialog_to(v);
  watch(v);
  attach_overlay(v);
  auto* d = new CCountManualDlg(&view_types()[v], host_for(v), v->window());
  dialog() = d;
  d->Create();
  d->adjustSize();
  d->move(v->window()->geometry().center() - QPoint(d->width() / 2, d->height() / 2));
  d->show();
  v->viewport()->update();
}

}  // namespace

CCountManualDlg* manual_count_dialog() { return dialog(); }
CVantorView* manual_count_view() { return g_view; }

void install_manual_count_commands() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  CVantorView::AddCommands({
      {count_ids::kManualCount, count_ids::kManualCount, 0,
       [](ui::CommandTarget* t, std::uint32_t) { open_manual_count(static_cast<CVantorView*>(t)); },
       [](ui::CommandTarget* t, ui::CommandState& st) {
         const CVantorView* v = static_cast<CVantorView*>(t);
         st.Enable(g_view != v && can_count(v));
       }},
  });
  CVantorView::activate_hook = [](CVantorView* v) {
    // Count results keep their own clicks (split mode); the dialog stays where it is then.
    if (dialog() && g_view != v && v->kind() == kviews::kKindStill && v->image() && !is_count_result(v) &&
        !v->count_preview())
      move_dialog_to(v);
  };
}

}  // namespace kanalysis
