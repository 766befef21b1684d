/*
 * Brings the program up in three stages whose order matters. The factories and hooks that creating
 * the main frame calls are set first, the callbacks for steps inside the start-up travel in the
 * options, and what needs a living frame is installed once InitInstance has succeeded.
 */
#include "app/main/program.h"

#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "camera_panel/camera_pane.h"
#include "capture/capture_install.h"
#include "composition/ui/composition_install.h"
#include "composition/ui/mosaic.h"
#include "database/window/db_install.h"
#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "measure/export/report_templates.h"
#include "measure/layers/list_rows.h"
#include "measure_ui/options/install.h"
#include "measure_ui/panes/export_commands.h"
#include "measure_ui/panes/measure_ui.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "views/browser/install.h"
#include "views/grids.h"
#include "views/live/live_window.h"
#include "views/open_save/install.h"
#include "views/thumbnails/thumbnail_strip.h"
#include "views/undo/history_pane.h"
#include "views/vantor_frame.h"
#include "views/view_reports.h"
#include "views/view_tools.h"
#include "views/view_transfer.h"

namespace kapp {

bool start_program(CVantorApp& app, const StartOptions& options) {
  // What the main frame's creation already asks for: its panes and the browser's engine.
  CMainFrame::make_undo_pane = [] { return new kviews::CUrImplPane; };
  CMainFrame::make_measure_pane = [](std::uint32_t id) { return kmeasure::CreateMeasurePane(id); };
  kmeasure::InstallMeasureExports();
  kmeasure::InstallScriptRowHooks();
  kcam::install_camera_pane();
  kbrowse::install_browser_startup();
  // What the subsystems do at their own steps inside the start-up.
  StartOptions o = options;
  // The steps go into a copy, as the caller's options are const; they are only stored here and run
  // when InitInstance reaches them.
  o.steps.grid_presets = [] { kviews::LoadGridPresetsDefault(); };
  o.steps.display_cursors = [] { kviews::load_display_cursors(); };
  o.steps.processing_hooks = [] {
    kproc::install_image_dialogs();
    kmeasure::install_resolution_hooks();
  };
  o.steps.reports_and_mosaic = [] {
    // Without a frame there is no window to send mosaic results to, so only the report templates
    // are handled.
    if (kapp::frame()) kcompose::route_mosaic_results(kapp::frame_window()->hwnd(), msg::kMosaicResult);
    kmeasure::InstallReportTemplatesWhenNone();
  };
  // On failure none of the installers below run; they and the assignment through main_frame()
  // count on the frame being there.
  if (!app.InitInstance(o)) return false;
  // The windows and commands that need the main frame.
  kviews::install_image_windows();
  kproc::install_image_commands();
  kviews::install_grids();
  kviews::install_view_transfer();
  kviews::install_view_reports();
  kmeasure::install_measure_options();
  kanalysis::install_analysis_tools();
  kviews::install_open_save();
  kdb::install_database_window();
  kviews::install_live_windows();
  kcap::install_capture();
  kbrowse::install_browser();
  kviews::install_thumbnail_strip();
  kcompose::install_composition_windows();
  // A bitmap dropped on the frame opens in a new image window.
  app.main_frame()->open_dib_as_new_image = [](kimage::Dib dib) {
    // Looked up at each drop, so a hook set later is still found. While it is empty the answer is
    // false and the bitmap is not moved on.
    const auto& open = image_window_hooks().open_dib;
    return open && open(std::move(dib));
  };
  return true;
}

}  // namespace kapp
