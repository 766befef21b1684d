// What the capture engine draws and asks on its own: the watermark moved or turned back, the
// overlay marker's geometry and text handed to it, and its property dialogs of a device.

#include "kit/frame_services.h"
#include "kit/messages.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"

namespace kviews {

using namespace live;
using namespace live_shared;

void CVideoFrame::OnUpdateWatermark(ui::CommandState& s) {
  // Without a connection, or where the engine offers no watermark, all these commands are
  // disabled.
  const bool can = capture && corvane_water_can(capture);
  switch (s.id) {
    case command::kWatermarkMoveZero: {
      // A move by 0, 0 serves to read the present offset. The command is enabled only if there is
      // an offset to undo.
      const CorvanePoint p = can ? corvane_water_move(capture, 0, 0) : CorvanePoint{};
      s.Enable(can && (p.x || p.y));
      break;
    }
    // Likewise, a turn by 0 reads the present angle.
    case command::kWatermarkRotateZero: s.Enable(can && corvane_water_rotate(capture, 0) != 0); break;
    default: s.Enable(can); break;
  }
}

void CVideoFrame::OnWatermark(std::uint32_t id) {
  if (!capture) return;
  // The engine's dialogs are owned by the main window; without one the owner is 0.
  const std::uint64_t owner = main_frame() ? static_cast<std::uint64_t>(main_frame()->window()->hwnd()) : 0;
  switch (id) {
    case command::kWatermarkMoveTo: corvane_water_movedlg(capture, owner); break;
    case command::kWatermarkRotateTo: corvane_water_rotatedlg(capture, owner); break;
    case command::kWatermarkMoveZero: {
      // Reads the offset, then moves by its negative: an offset of 12, -5 is undone by a move of
      // -12, 5.
      const CorvanePoint p = corvane_water_move(capture, 0, 0);
      corvane_water_move(capture, -p.x, -p.y);
      break;
    }
    // The inner call runs first and reads the angle, and the outer call turns back by that amount.
    case command::kWatermarkRotateZero: corvane_water_rotate(capture, -corvane_water_rotate(capture, 0)); break;
    default: break;
  }
  view_->viewport()->update();
}

void CVideoFrame::OnUpdateEngineDialog(ui::CommandState& s) {
  const bool second = s.id == command::kEngineDialog1;
  // The result is a bit mask: bit 1 stands for dialog 0 and bit 2 for dialog 1. A connection with
  // its own camera object counts as having neither.
  const int dialogs = capture && !camera ? corvane_fdialog(capture) : 0;
  // Either dialog waits for stills and auto capture to end; the second is also barred while
  // recording.
  s.Enable((dialogs & (second ? 2 : 1)) && !still_busy_ && !auto_.running && !(second && recording()));
}

void CVideoFrame::OnEngineDialog(std::uint32_t id) {
  if (!capture) return;
  if (camera) {
    // A camera with its own object is set up in the camera pane.
    if (kapp::FrameServices* mf = main_frame())
      ui::PostMessage(mf->window()->hwnd(), kapp::msg::kShowPane, kapp::kCameraPaneId, 0);
    return;
  }
  const int index = id == command::kEngineDialog1 ? 1 : 0;
  corvane_dialog(capture, index);
  set_busy(false, index ? busy::kEngineDialog1 : busy::kEngineDialog0);
}

ui::LRESULT CVideoFrame::OnOverlayChanged(ui::Message& m) {
  if (!capture) return 0;
  // wParam names what changed: 1 for the geometry, 2 for the text. Other values are accepted and
  // ignored.
  if (m.wParam == 1) {
    const MarkerGeometry g = marker_get_markergeo(0);
    corvane_set_markergeo(capture, &g);
  } else if (m.wParam == 2) {
    const MarkerText t = marker_get_markertxt(0);
    corvane_set_markertxt(capture, &t);
  }
  return 0;
}

}  // namespace kviews
