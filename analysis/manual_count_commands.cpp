#include "analysis/manual_count_commands.h"

#include <QCursor>
#include <QPainter>
#include <QPointer>
#include <map>

#include "analysis/count/count_ids.h"
#include "analysis/count/export_options_dialog.h"
#include "analysis/count/manual_count_dialog.h"
#include "analysis/count_commands.h"
#include "image/qt/dib_qimage.h"
#include "kit/icons.h"
#include "outside/corvane/corvane.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kanalysis {

namespace {

using kviews::CVantorView;
using kviews::OverlayHost;

// A still image view or a live window; the dialog counts over either.
CVantorView* still_of(OverlayHost* h) { return dynamic_cast<CVantorView*>(h); }

// Each view's types and marks while no dialog holds them; they live as long as the window.
std::map<const OverlayHost*, ManualCountTypes>& view_types() {
  static std::map<const OverlayHost*, ManualCountTypes> m;
  return m;
}

QPointer<CCountManualDlg>& dialog() {
  static QPointer<CCountManualDlg> d;
  return d;
}

OverlayHost* g_view = nullptr;

// The image's top-left corner in client coordinates.
QPoint image_origin(const OverlayHost* v) { return v->OverlayImageRect().topLeft(); }

class MarksOverlay final : public kviews::ViewOverlay {
 public:
  explicit MarksOverlay(OverlayHost* v) : v_(v) {}

  void Paint(QPainter& p) override {
    CCountManualDlg* d = dialog();
    if (!d || d->types().empty()) return;
    const QRect r = v_->OverlayImageRect();
    p.save();
    p.setClipRect(r);
    p.translate(r.topLeft());
    MarkDrawing m;
    m.mul = v_->OverlayZoom().num;
    m.div = v_->OverlayZoom().den;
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
      const auto z = v_->OverlayZoom();
      d->EraseAt(
          client,
          [&](MarkPoint m) {
            return QPoint(static_cast<int>(static_cast<long long>(m.x) * z.num / z.den),
                          static_cast<int>(static_cast<long long>(m.y) * z.num / z.den)) +
                   o;
          },
          kviews::view_metrics().dpi_x);
    } else if (const QSize size = v_->OverlayImageSize(); d->current() >= 0 && !size.isEmpty()) {
      const QPoint o = image_origin(v_);
      const auto z = v_->OverlayZoom();
      const QPoint rel = client - o;
      // Below the corner the division would round towards it: such clicks are outside anyway.
      if (rel.x() >= 0 && rel.y() >= 0 && z.num > 0) {
        const int x = static_cast<int>(static_cast<long long>(rel.x()) * z.den / z.num);
        const int y = static_cast<int>(static_cast<long long>(rel.y()) * z.den / z.num);
        // The image's size, or the live frame's in a live window.
        if (x < size.width() && y < size.height()) d->AddMark({x, y});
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
      v_->overlay_widget()->setCursor(erase);
      return true;
    }
    if (d->current() >= 0) {
      v_->overlay_widget()->setCursor(Qt::CrossCursor);
      return true;
    }
    return false;
  }

  bool Close() override {
    if (CCountManualDlg* d = dialog(); d && g_view == v_) d->close_window();
    return true;
  }

 private:
  OverlayHost* v_;
};

std::map<const OverlayHost*, std::unique_ptr<MarksOverlay>>& overlays() {
  static std::map<const OverlayHost*, std::unique_ptr<MarksOverlay>> m;
  return m;
}

void detach_view(OverlayHost* v) {
  if (CVantorView* still = still_of(v)) still->set_manual_count_attached(false);
  // The overlay object stays until the view goes: this may run inside its own Close.
  if (auto it = overlays().find(v); it != overlays().end()) v->RemoveOverlay(it->second.get());
  v->overlay_widget()->unsetCursor();
  if (g_view == v) g_view = nullptr;
}

void export_image(CVantorView* v) {
  CCountManualDlg* d = dialog();
  if (!d || !v || !v->image()) return;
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

CCountManualDlg::Host host_for(OverlayHost* v) {
  CCountManualDlg::Host h;
  h.repaint = [v] { v->overlay_widget()->update(); };
  CVantorView* still = still_of(v);
  // A live window's tool windows have no guard: its CloseToolWindows is not called during a step.
  if (still) h.guard = [still](bool on) { still->set_tool_window_guard(on); };
  else h.guard = [](bool) {};
  // Marks are drawn into a copy of a still image only: a live window's picture keeps moving.
  if (still) h.export_image = [still] { export_image(still); };
  h.detached = [v] { detach_view(v); };
  return h;
}

void attach_overlay(OverlayHost* v) {
  g_view = v;
  if (CVantorView* still = still_of(v)) still->set_manual_count_attached(true);
  auto& o = overlays()[v];
  if (!o) o = std::make_unique<MarksOverlay>(v);
  v->AddOverlay(o.get());
}

void watch(OverlayHost* v) {
  if (view_types().count(v)) return;
  view_types()[v];
  QObject::connect(dynamic_cast<QObject*>(v), &QObject::destroyed, [v] {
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

void move_dialog_to(OverlayHost* v) {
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

// A live window counts on its frames while its capture engine can grab them.
bool can_count_live(const kviews::CLiveView* v) {
  auto* engine = static_cast<HCorvane>(v->overlay_engine());
  return engine && corvane_can_grabber(engine, 0) != 0;
}

void open_manual_count(OverlayHost* v) {
  if (g_view == v) return;
  v->CloseToolWindows();
  if (dialog()) return move_dialog_to(v);
  watch(v);
  attach_overlay(v);
  QWidget* owner = v->overlay_owner();
  auto* d = new CCountManualDlg(&view_types()[v], host_for(v), owner);
  dialog() = d;
  d->Create();
  d->adjustSize();
  d->move(owner->geometry().center() - QPoint(d->width() / 2, d->height() / 2));
  d->show();
  v->overlay_widget()->update();
}

}  // namespace

CCountManualDlg* manual_count_dialog() { return dialog(); }
OverlayHost* manual_count_view() { return g_view; }

void install_manual_count_commands() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  CVantorView::AddCommands({
      {count_ids::kManualCount, count_ids::kManualCount, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         auto* v = static_cast<CVantorView*>(t);
         if (can_count(v)) open_manual_count(v);
       },
       [](ui::CommandTarget* t, ui::CommandState& st) {
         const CVantorView* v = static_cast<CVantorView*>(t);
         st.Enable(g_view != v && can_count(v));
       }},
  });
  kviews::CLiveView::AddCommands({
      {count_ids::kManualCount, count_ids::kManualCount, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         auto* v = static_cast<kviews::CLiveView*>(t);
         if (can_count_live(v)) open_manual_count(v);
       },
       [](ui::CommandTarget* t, ui::CommandState& st) {
         const auto* v = static_cast<kviews::CLiveView*>(t);
         st.Enable(g_view != v && can_count_live(v));
       }},
  });
  // Measurements burnt into a new image or a saved file: their texts' size for the image.
  CVantorView::export_options_hook = [](QWidget* owner, int image_height, int* size, int* weight) {
    CExportOptionsDlg d(image_height, owner);
    if (d.DoModal() != static_cast<int>(ui::IDOK)) return false;
    *size = d.size();
    *weight = d.weight_index();
    return true;
  };
  CVantorView::activate_hook = [](CVantorView* v) {
    // Count results keep their own clicks (split mode); the dialog stays where it is then.
    if (dialog() && g_view != v && v->kind() == kviews::kKindStill && v->image() && !is_count_result(v) &&
        !v->count_preview())
      move_dialog_to(v);
  };
}

}  // namespace kanalysis
