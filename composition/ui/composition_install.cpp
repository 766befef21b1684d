/*
 * Ties the composition windows to the main frame and runs the EDF jobs. The install function fills
 * the shared live feeders, gives the preferences host a way to find the live depth-of-field view,
 * and adds the menu commands. An EDF job runs in two modal steps: the wizard collects images or
 * paths with their options, then the progress dialog borrows those options while the engine works.
 * Job size is checked against the engine's limit before the progress dialog is built.
 */
#include "composition/ui/composition_install.h"

#include "composition/ui/edf_progress.h"
#include "composition/ui/edf_wizard.h"
#include "composition/ui/hdr_dialog.h"
#include "composition/ui/live_edf_window.h"
#include "composition/ui/live_feeders.h"
#include "composition/ui/live_stitch_window.h"
#include "composition/ui/mosaic.h"
#include "composition/ui/stitch_wizard.h"
#include "kit/frame_commands.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "kit/prefs_host.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kcompose {

namespace {

QWidget* main_window() { return kapp::frame_widget(); }

// A video frame has to be the active child as well, so one left open behind an image window does
// not count.
bool live_video_active() {
  kviews::CVideoFrame* f = kviews::current_video_frame();
  return f && kapp::frame() && kapp::frame_window()->active_child() == f;
}

std::uint32_t busy_flags() { return kapp::frame() ? kapp::frame()->camera_busy_flags() : 0; }

}  // namespace

// Returned by reference because install_composition_windows assigns to it; without a frame it
// keeps its default value.
LiveFeeders& live_feeders() {
  static LiveFeeders f;
  return f;
}

// The order of the tests decides the meaning of the command: stop a live job, else start one on
// active video, else fuse the open still images.
void run_edf_command() {
  // A running live depth of field stops, keeping its picture.
  if (busy_flags() & kBusyLiveEdf) {
    if (CEdfFrame* f = live_edf_window()) f->edf_view()->StopLiveEdf(true);
    return;
  }
  if (live_video_active()) {
    // While live stitching is running the command does nothing on live video.
    if (!(busy_flags() & kBusyLiveStitch)) OpenLiveEdfWindow();
    return;
  }
  // The live stitching window has no depth of field of its own.
  if (kapp::frame() && dynamic_cast<CStitchFrame*>(kapp::frame_window()->active_child())) return;
  CEdfPropertySheet sheet(kEdfFromWindows, main_window());
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    if (v->kind() != kviews::kKindStill || !v->image() || v->image()->bit_count() != 24) continue;
    ImageCandidate c = window_candidate(v);
    if (!c.name.isEmpty()) sheet.candidates.push_back(std::move(c));
  }
  if (sheet.candidates.size() < 2) return;
  if (sheet.DoModal() != kWizardFinished) return;
  std::vector<const kimage::Dib*> images;
  // Checked again because an entry is null when its window closed after being listed, and an image
  // may have changed since.
  for (const kimage::Dib* d : sheet.chosenImages)
    if (d && d->bit_count() == 24) images.push_back(d);
  if (images.size() < 2) return;
  if (refuse_too_many_edf_images(images.size())) return;
  // The dialog keeps a pointer to the sheet's options, so the sheet has to outlive it.
  CEDFProgessDlg dlg(std::move(images), sheet.method, sheet.alignMode, &sheet.options, 0, main_window());
  dlg.DoModal();
}

// With the limit at 512, 512 images pass and 513 are refused. The result is true even when there
// is no frame to tell.
bool refuse_too_many_edf_images(std::size_t count) {
  if (count <= static_cast<std::size_t>(kMaxEdfImages)) return false;
  if (kapp::frame())
    ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kEdfJobError,
                    static_cast<ui::WPARAM>(static_cast<std::intptr_t>(kEdfTooManyImages)));
  return true;
}

void run_edf_on_files(std::vector<std::u16string> paths, EdfSourceKind kind, QWidget* parent) {
  if (paths.size() < 2) return;
  if (refuse_too_many_edf_images(paths.size())) return;
  // A windows kind is turned into files, as its selection page would open with no candidates here.
  CEdfPropertySheet sheet(kind == kEdfFromWindows ? kEdfFromFiles : kind, parent ? parent : main_window());
  if (sheet.DoModal() != kWizardFinished) return;
  CEDFProgessDlg dlg(std::move(paths), sheet.method, sheet.alignMode, &sheet.options, 0,
                     parent ? parent : main_window());
  dlg.DoModal();
}

void install_composition_windows() {
  install_strip_commands();
  // The program's start-up has run trevo_init by now.
  if (kapp::FrameServices* f = kapp::frame())
    live_feeders() = LiveFeeders{f->live_stitch_feeder(), f->live_edf_feeder()};
  // The miscellaneous page's apply reaches the open live depth-of-field view (message 1934).
  kapp::preferences_host().live_edf_view = [] {
    // Looked up at each call, so a closed window yields the null handle and not a stale one.
    CEdfFrame* f = live_edf_window();
    return f && f->edf_view() ? f->edf_view()->hwnd() : ui::Hwnd::null;
  };
  kapp::add_frame_commands({
      {kapp::cmd::kEdf, kapp::cmd::kEdf, 0, [](ui::CommandTarget*, std::uint32_t) { run_edf_command(); }, nullptr},
      {kapp::cmd::kHdr, kapp::cmd::kHdr, 0, [](ui::CommandTarget*, std::uint32_t) { run_hdr_command(); }, nullptr},
      {kapp::cmd::kMosaic, kapp::cmd::kMosaic, 0, [](ui::CommandTarget*, std::uint32_t) { run_mosaic_command(); },
       nullptr},
      {kapp::cmd::kStitch, kapp::cmd::kStitch, 0, [](ui::CommandTarget*, std::uint32_t) { run_stitch_command(); },
       nullptr},
  });
}

}  // namespace kcompose
