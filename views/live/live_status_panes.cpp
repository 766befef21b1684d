// The status panes a video frame keeps: frame rate, exposure progress, temperature, live size,
// magnification, the length unit, and the title or the recording's state.

#include <algorithm>

#include "camera_sdk/include/quilmar.h"
#include "kit/frame_services.h"
#include "kit/magnification.h"
#include "kit/startup_settings.h"
#include "measure/settings/units.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_status.h"
#include "views/live/live_window.h"
#include "views/rulers.h"

namespace kviews {

using namespace live;
using namespace live_shared;

void CVideoFrame::UpdateFrameRateStatus() {
  // Without a capture the pane keeps its text, which lets UpdateStatusPanes put a connection
  // message there.
  if (!capture) return;
  // Zeroed so that a text the engine leaves unwritten reads as empty, which frame_rate_text takes
  // as missing.
  char16_t frames[32] = {}, rate[32] = {};
  corvane_get_property(capture, frames, rate);
  FrameRateInput in;
  in.frames = frames;
  in.rate = rate;
  in.trigger_sequence = trigger_sequence();
  in.counted = trigger_state().counted;
  in.wanted = trigger_state().wanted;
  set_pane(173, q(frame_rate_text(in)));
}

void CVideoFrame::OnExposureTimeChanged(std::uint32_t microseconds) {
  constexpr std::uint32_t kMicrosecondsPerTenth = 100000;
  // The old exposure is forgotten first. For a source that is not a native camera the zeros and
  // the invalid timer remain, which stops the progress and leads to the clearing branch below.
  exposureTenths = exposureFields = 0;
  exposureStart.invalidate();
  if (IQuilmar* cam = native_camera()) {
    // Whole tenths, rounded down: 2,950,000 microseconds give 29, which is below the limit of 30
    // with one field but above it with two.
    exposureTenths = microseconds / kMicrosecondsPerTenth;
    const int fields = cam->get_Field();
    // A camera that reports no positive field count is taken as having one, so the product below
    // does not become zero on that account.
    exposureFields = fields > 0 ? static_cast<std::uint32_t>(fields) : 1;
    exposureStart.start();
  }
  if (std::uint64_t{exposureTenths} * exposureFields >= kMinExposureTenthsShown) {
    UpdateExposureProgress();
  } else if (kapp::FrameServices* mf = main_frame(); mf && mf->status_layout_kind() == kapp::kLayoutVideo) {
    // Clears the bar a longer exposure may have left, and just in the video layout, so that
    // another layout's status is not overwritten.
    mf->set_video_status_text(QString(), 0, 0);
  }
}

void CVideoFrame::UpdateExposureProgress() {
  // A valid timer marks a native camera's exposure under way. A frame's arrival restarts it, so
  // the progress counts from the latest frame.
  if (!exposureStart.isValid()) return;
  const std::optional<ExposureProgress> p =
      exposure_progress(exposureTenths, exposureFields, static_cast<std::uint32_t>(exposureStart.elapsed()));
  if (!p) return;
  if (kapp::FrameServices* mf = main_frame()) mf->set_video_status_text(q(p->text), 100, p->percent);
}

// The pane's update requests move the bar on between frames; the command state itself is left
// alone.
void CVideoFrame::OnUpdateExposurePane(ui::CommandState&) { UpdateExposureProgress(); }

// The rulers hold the live zoom and the resolution of a live pixel.
void CVideoFrame::OnUpdateUnitPane(ui::CommandState& s) {
  const kmeasure::UnitTable& u = kmeasure::Units();
  const auto name = [&](int slot) { return QString::fromUtf16(u.slots[static_cast<std::size_t>(slot)].name); };
  // The unit setting is clamped into the table, so a value out of range picks the nearest slot
  // instead of reading past the end.
  const int slot = std::clamp(u.lengthUnit, 0, kmeasure::kUnitSlots - 1);
  s.Enable(true);
  s.SetText(unit_pane_text(name(slot), name(0), hruler_->scale(), kVideoPaneExponent));
}

void CVideoFrame::UpdateTemperatureStatus() {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  std::int16_t t = 0;
  // On any result but zero the reading is dropped and the pane keeps its last temperature.
  if (cam->get_Temperature(&t) != 0) return;
  set_pane(31260, q(temperature_text(t, !kapp::startup_settings().first.Centigrade)));
}

void CVideoFrame::UpdateStatusPanes() {
  // Must come before the connection messages below, which go to the same pane 173 and would
  // otherwise be overwritten.
  UpdateFrameRateStatus();
  set_pane(147, q(live_size_text(capture != nullptr, GetLiveImageWidth(), GetLiveImageHeight())));
  kapp::FrameServices* mf = main_frame();
  if (mf && mf->magnification_table()) {
    const int sel = mf->magnification_table()->selected;
    // A selection outside the table or an entry without a name passes a null name, and the text
    // falls back to the pixel unit.
    const bool named = sel >= 0 && sel < kapp::kMagnificationEntries &&
                       mf->magnification_table()->entries[std::size_t(sel)].name[0];
    set_pane(31262, q(magnification_text(named ? mf->magnification_table()->entries[std::size_t(sel)].name : nullptr,
                                         named ? mf->magnification_table()->entries[std::size_t(sel)].resolution : 0)));
  }
  // A lost camera takes precedence over a pending connection when both flags are set.
  if (disconnected_) set_pane(173, text_of(u"ids_cameradisconnected"));
  else if (pending_) set_pane(173, text_of(u"ids_videoconnecting"));
  // The recording's state while one runs.
  if (capture_hooks().status_text) {
    // A text from the hook wins over the recording and title texts; an empty optional falls
    // through to them.
    if (const std::optional<std::u16string> t = capture_hooks().status_text(*this)) {
      set_source_pane(q(*t));
      return;
    }
  }
  if (recording()) {
    const std::uint32_t frames = corvane_dwframecount(capture);
    set_source_pane(QStringLiteral("%1 - %2 %3").arg(q(title), text_of(u"ids_recording")).arg(frames));
  } else if (!title.empty()) {
    // Reached when nothing is being recorded. An empty title leaves the source pane as it was.
    set_source_pane(q(title));
  }
}

}  // namespace kviews
