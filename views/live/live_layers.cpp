// The measurement layers of the live view: the same manager, tools and commands as an image view,
// with a geometry that follows the live size, zoom and scroll, and the magnification's
// calibration at the preview's scale.

#include <QScrollBar>

#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/magnification.h"
#include "measure/layers/hub.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/view_commands.h"

namespace kviews {

using namespace live_shared;

std::vector<ui::CommandTable::Entry> CLiveView::measure_command_entries() {
  using V = CLiveView;
  std::vector<ui::CommandTable::Entry> e = LayerView::layer_command_entries<V>();
  e.push_back(ui::on_command(cmd::kDelete, &V::OnDelete));
  e.push_back(ui::on_update(cmd::kDelete, &V::OnUpdateDelete));
  return e;
}

bool CLiveView::HasLayerContent() const { return !kapp::IsAstronomyEdition && frame_->connection() != nullptr; }

void CLiveView::set_layer_mouse_mode(int mode) {
  mouse_mode_ = mode;
  centre_dragging_ = false;
  if (mode == kModeTrack) viewport()->unsetCursor();
  else viewport()->setCursor(mode == kModeImageSelect ? Qt::CrossCursor : Qt::ArrowCursor);
  viewport()->update();
}

void CLiveView::OnMeasureEvent(int code) {
  if (code != kmeasure::kEvCurrentLayer) return;
  if (layers_->currentIndex < 0) {
    // No layer to draw in: object selection ends.
    if (mouse_mode_ == kModeMeasure) OnTrack();
  } else if (mouse_mode_ == kModeImageSelect) {
    // Measuring takes over from a selection of the picture.
    OnTrack();
    has_selection_ = false;
  }
  viewport()->update();
}

// Selected measurements go first; with none, a tool drawn over the video (the profile line) may
// have something of its own to delete.
void CLiveView::OnDelete() {
  if (has_current_layer() && !layers_->view->selection.empty()) {
    layers_->current->RemoveSelected(false, true);
    viewport()->update();
    return;
  }
  for (ViewOverlay* o : overlays_)
    if (o->CanDelete()) return o->Delete();
}

void CLiveView::OnUpdateDelete(ui::CommandState& s) {
  bool any = has_current_layer() && !layers_->view->selection.empty();
  for (const ViewOverlay* o : overlays_) any = any || o->CanDelete();
  s.Enable(any);
}

double CLiveView::CaptureResolution(bool still) const {
  if (kapp::IsAstronomyEdition) return 0;
  int num = 1, den = 1;
  if (still) frame_->GetStillScaleRatio(&num, &den);
  else frame_->GetPreviewScaleRatio(&num, &den);
  kapp::FrameServices* mf = main_frame();
  if (!mf || !mf->magnification_table()) return 0;
  return kapp::current_magnification_resolution(*mf->magnification_table(), num, den);
}

void CLiveView::SyncLayerGeometry() {
  if (kapp::IsAstronomyEdition) return;
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  if (w > 0 && h > 0) {
    const RECT r{0, 0, w, h};
    const RECT& now = layers_->imageRect;
    if (now.left != r.left || now.top != r.top || now.right != r.right || now.bottom != r.bottom)
      layers_->SetImageRect(r);
  }
  const double resolution = CaptureResolution(false);
  if (resolution != layers_->resolution) layers_->SetResolution(resolution);
  kmeasure::CLayerView& v = *layers_->view;
  const QRect I = ImageClientRect();
  if (v.zoomNumerator != zoom_num_ || v.zoomDenominator != zoom_den_ || v.scroll.x != I.left() ||
      v.scroll.y != I.top()) {
    v.zoomNumerator = zoom_num_;
    v.zoomDenominator = zoom_den_;
    v.scroll = POINT{I.left(), I.top()};
    layers_->MarkLabelsStale();
  }
}

}  // namespace kviews
