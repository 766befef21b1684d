// Every hook between the subsystems and the shell that start-up fills, with its name. A slot that
// only one edition uses names it; the slot test (tests/app/program) starts the program and fails
// on any slot still empty, and on any hook declared in the tree that has no row here (or no reason
// in the test's list of hooks that are no slots).
#include "analysis/install.h"
#include "app/main/program.h"
#include "app/shell/main_frame.h"
#include "camera_panel/io_sheet.h"
#include "camera_panel/preset_group.h"
#include "camera_panel/trigger_group.h"
#include "database/db_ui.h"
#include "kit/browse_hook.h"
#include "kit/camera_list_hook.h"
#include "kit/capture_status_hook.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/live_region_hooks.h"
#include "kit/prefs_host.h"
#include "measure/shapes/shape.h"
#include "measure_ui/options/calibrate.h"
#include "processing/image_commands.h"
#include "views/browser/browser_view.h"
#include "views/live/capture_hooks.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"

namespace kapp {

namespace {

// Says which edition must fill a slot, and exists only to keep the table's rows short; the
// finished slot holds two flags instead. Most rows are kBoth; the other two values name the one
// edition that needs the hook.
enum Editions { kBoth, kMicroscope, kAstronomy };

// Makes one row of the table. The name is kept as a bare pointer, so it must be a string literal
// or something else that lives as long as the table. `bound` is stored, not called: whether the
// hook is set is asked later, each time someone checks.
ServiceSlot slot(const char* name, Editions e, std::function<bool()> bound) {
  // Each flag is true unless the row belongs to the other edition: kBoth gives true and true,
  // kMicroscope true and false, kAstronomy false and true. The values follow the order of the
  // struct's fields, and the two flags have the same type, so exchanging them would still compile
  // and swap the editions.
  return ServiceSlot{name, e != kAstronomy, e != kMicroscope, std::move(bound)};
}

// A macro because the name is made from the source text: preferences_host() and open_sheet give
// "preferences_host().open_sheet", so the name and the tested member cannot drift apart, and a
// renamed member stops the build. The owner is an expression evaluated inside the lambda, at each
// check rather than when the table is made. The conversion to bool is written out because a
// std::function converts only explicitly.
#define K_SLOT(owner, member) slot(#owner "." #member, kBoth, [] { return bool(owner.member); })
// The same for a hook that one edition needs: shell_hooks() with make_measure_pane and kMicroscope
// gives a row that the astronomy edition's check passes over.
#define K_SLOT_ED(owner, member, editions) slot(#owner "." #member, editions, [] { return bool(owner.member); })
// A static hook of a class: Class::member.
#define K_STATIC_ED(cls, member, editions) slot(#cls "::" #member, editions, [] { return bool(cls::member); })

// Makes the whole table without calling or changing any hook, so it may run before start-up has
// filled them. Members of a hook struct and static members of a class have their macros. Rows
// written out by hand are for hooks that a function returns directly, for the two measurement
// hooks, which carry the setter's name but are tested through the getter, and for the main frame's
// own slots. Those test g_main_frame first, so that without a frame the slot counts as empty
// instead of a null pointer being followed.
std::vector<ServiceSlot> make_slots() {
  return {
      // The Preferences' reach into the program.
      K_SLOT(preferences_host(), main_frame),
      K_SLOT(preferences_host(), native_camera),
      K_SLOT(preferences_host(), sidebar_exposure_policy_changed),
      K_SLOT(preferences_host(), sidebar_section_enabled),
      K_SLOT(preferences_host(), temperature_unit_changed),
      K_SLOT(preferences_host(), quick_save_type),
      K_SLOT(preferences_host(), set_quick_save_type),
      K_SLOT(preferences_host(), set_bmp_offered),
      K_SLOT(preferences_host(), recent_file_limit),
      K_SLOT(preferences_host(), set_recent_file_limit),
      K_SLOT(preferences_host(), live_edf_view),
      K_SLOT(preferences_host(), apply_ui_style),
      K_SLOT(preferences_host(), capture_format_flag),
      K_SLOT(preferences_host(), format_options),
      K_SLOT(preferences_host(), format_has_options),
      K_SLOT(preferences_host(), open_sheet),
      // What the shell calls of the subsystems.
      K_SLOT(shell_hooks(), browser_start),
      K_SLOT(shell_hooks(), browser_stop),
      K_SLOT(shell_hooks(), make_undo_pane),
      K_SLOT(shell_hooks(), make_folders_pane),
      K_SLOT_ED(shell_hooks(), make_measure_pane, kMicroscope),
      K_SLOT(shell_hooks(), make_camera_pane),
      K_SLOT(shell_hooks(), camera_changed),
      K_SLOT(shell_hooks(), camera_flags_changed),
      K_SLOT(shell_hooks(), camera_option_changed),
      K_SLOT(shell_hooks(), dark_field_progress),
      K_SLOT(shell_hooks(), camera_af_feedback),
      K_SLOT(shell_hooks(), camera_frames_delivered),
      K_SLOT(shell_hooks(), zoom_sink),
      K_SLOT(shell_hooks(), vendor_request),
      K_SLOT(shell_hooks(), camera_pane_relayout),
      K_SLOT(shell_hooks(), camera_af_group_folded),
      K_SLOT(shell_hooks(), refresh_camera_dialogs),
      K_SLOT(shell_hooks(), close_composite_window),
      K_SLOT(shell_hooks(), confirm_pending_downloads),
      K_SLOT_ED(shell_hooks(), histogram_camera, kAstronomy),
      slot("camera_list_builder()", kBoth, [] { return bool(camera_list_builder()); }),
      slot("capture_status_widest_hook()", kBoth, [] { return bool(capture_status_widest_hook()); }),
      slot("show_browse_frame_hook()", kBoth, [] { return bool(show_browse_frame_hook()); }),
      // The image windows, the live windows and capture.
      K_SLOT(image_window_hooks(), open_path),
      K_SLOT(image_window_hooks(), open_dib),
      K_SLOT(image_window_hooks(), file_open),
      K_SLOT(image_window_hooks(), open_url),
      K_SLOT(image_window_hooks(), open_camera),
      K_SLOT(image_window_hooks(), open_video),
      K_SLOT(image_window_hooks(), video_command),
      K_SLOT(image_window_hooks(), update_video_command),
      K_SLOT(image_window_hooks(), video_window_request),
      K_SLOT(image_window_hooks(), set_rotation),
      K_SLOT(image_window_hooks(), set_video_codec),
      K_SLOT(image_window_hooks(), mark_autofocus_start),
      K_SLOT(image_window_hooks(), exposure_time_changed),
      K_SLOT(image_window_hooks(), trigger_frame),
      K_SLOT(image_window_hooks(), finish_captures),
      K_SLOT_ED(image_window_hooks(), measure_event, kMicroscope),
      K_SLOT_ED(image_window_hooks(), drawing_window, kMicroscope),
      K_SLOT(live_region_hooks(), state),
      K_SLOT(live_region_hooks(), set_extent),
      K_SLOT(live_region_hooks(), apply),
      K_SLOT(live_region_hooks(), set_binning),
      K_SLOT(live_region_hooks(), reset_after_defaults),
      K_SLOT(live_region_hooks(), roi_selection_changed),
      K_SLOT(kviews::capture_hooks(), name_job),
      K_SLOT(kviews::capture_hooks(), fill_record),
      K_SLOT(kviews::capture_hooks(), auto_capture_options),
      K_SLOT(kviews::capture_hooks(), record_target),
      K_SLOT(kviews::capture_hooks(), status_text),
      K_SLOT(kviews::capture_hooks(), still_action),
      K_SLOT(kviews::capture_hooks(), save_raw),
      K_SLOT(kviews::capture_hooks(), camera_facts),
      K_STATIC_ED(kviews::CLiveView, strip_frame_hook, kBoth),
      // The camera pane's reach into capture.
      K_STATIC_ED(kcam::CIoControlSheet, make_sequence_page, kBoth),
      K_STATIC_ED(kcam::CIoControlSheet, run_sequence_dialog, kBoth),
      K_STATIC_ED(kcam::CCameraTriggerDlg, make_record_name, kBoth),
      K_STATIC_ED(kcam::CCameraPresetDlg, open_manager, kBoth),
      // The engineering dialog's switches.
      K_SLOT(engine_switches(), factory_mode),
      K_SLOT(engine_switches(), get_frame_rate),
      K_SLOT(engine_switches(), set_frame_rate),
      K_SLOT(engine_switches(), get_demosaic),
      K_SLOT(engine_switches(), put_demosaic),
      K_SLOT(engine_switches(), uvc_trace),
      // What the image views ask of the later subsystems.
      K_SLOT(kviews::view_services(), save),
      K_SLOT(kviews::view_services(), save_to),
      K_SLOT(kviews::view_services(), open_copy),
      K_SLOT(kviews::view_services(), browse_folder),
      K_SLOT(kviews::view_services(), download),
      K_SLOT(kviews::view_services(), save_as),
      K_SLOT(kviews::view_services(), quick_save),
      K_SLOT(kviews::view_services(), can_save),
      K_SLOT(kviews::view_services(), can_save_as),
      K_SLOT(kviews::view_services(), can_quick_save),
      K_SLOT(kviews::view_services(), export_options),
      K_SLOT(kviews::view_services(), save_to_database),
      K_STATIC_ED(kviews::CVantorView, histogram_hook, kAstronomy),
      K_STATIC_ED(kviews::CVantorView, profile_hook, kBoth),
      K_STATIC_ED(kviews::CVantorView, activate_hook, kMicroscope),
      K_STATIC_ED(kviews::CVantorView, length_unit_hook, kMicroscope),
      K_STATIC_ED(kviews::CVantorView, strip_hook, kBoth),
      K_STATIC_ED(kviews::CVantorView, export_options_hook, kBoth),
      // The folder browser's reach into the image windows and the undo pane.
      K_SLOT(kbrowse::browser(), selected_folder),
      K_SLOT(kbrowse::browser(), open_file),
      K_SLOT(kbrowse::browser(), activated),
      // The image database's core and its window.
      K_SLOT(kdb::db_ui(), warning),
      K_SLOT(kdb::db_ui(), waitCursor),
      K_SLOT(kdb::db_ui(), hasDbFrame),
      K_SLOT(kdb::db_ui(), closeDbFrame),
      K_SLOT(kdb::db_ui(), openDbFrame),
      K_SLOT(kdb::db_ui(), activateDbFrame),
      K_SLOT(kdb::db_ui(), runConnectDialog),
      K_SLOT(kproc::processing_hooks(), curve),
      K_SLOT(kproc::processing_hooks(), rotate_arbitrary),
      K_SLOT(kproc::processing_hooks(), image_size),
      K_SLOT(kproc::processing_hooks(), histogram),
      K_SLOT(kproc::processing_hooks(), pseudo_color),
      K_SLOT(kproc::processing_hooks(), range),
      K_SLOT(kproc::processing_hooks(), binary),
      K_SLOT(kproc::processing_hooks(), resolution),
      K_SLOT(kproc::processing_hooks(), dpi),
      // Measurement (microscope edition).
      K_SLOT_ED(kmeasure::calibration_services(), table, kMicroscope),
      K_SLOT_ED(kmeasure::calibration_services(), file, kMicroscope),
      K_SLOT_ED(kmeasure::calibration_services(), changed, kMicroscope),
      slot("kmeasure::SetCustomRowsHook", kMicroscope, [] { return kmeasure::GetCustomRowsHook() != nullptr; }),
      slot("kmeasure::SetCustomColumnHook", kMicroscope, [] { return kmeasure::GetCustomColumnHook() != nullptr; }),
      // The main frame's own slots, set by the application and the subsystems.
      slot("CMainFrame.open_dib_as_new_image", kBoth,
           [] { return g_main_frame && bool(g_main_frame->open_dib_as_new_image); }),
      slot("CMainFrame.scan_cameras", kBoth, [] { return g_main_frame && bool(g_main_frame->scan_cameras); }),
      slot("CMainFrame.save_all_modified", kBoth, [] { return g_main_frame && bool(g_main_frame->save_all_modified); }),
      slot("CMainFrame.batch_save_views", kBoth, [] { return g_main_frame && bool(g_main_frame->batch_save_views); }),
      slot("CMainFrame.database_auto_connect", kMicroscope,
           [] { return g_main_frame && bool(g_main_frame->database_auto_connect); }),
      slot("CMainFrame.wait_dialog", kBoth, [] { return g_main_frame && bool(g_main_frame->wait_dialog); }),
      slot("CMainFrame.space_bar_down", kBoth, [] { return g_main_frame && bool(g_main_frame->space_bar_down); }),
  };
}

#undef K_SLOT
#undef K_SLOT_ED
#undef K_STATIC_ED

}  // namespace

// The table is made at the first call and kept until the program ends, so the reference stays
// valid and later calls cost nothing. Only the rows are kept, not their answers: each call of
// `bound` looks at the hook afresh, so a table made before start-up still reports correctly after
// it.
const std::vector<ServiceSlot>& service_slots() {
  // The language makes this initialisation happen once even if two threads arrive together. The
  // vector is const, so callers can read the rows but not add to them.
  static const std::vector<ServiceSlot> slots = make_slots();
  return slots;
}

// Means something only after start-up has run and while the main frame exists: before or after
// that, the main frame's slots are reported although nothing was forgotten. An empty result says
// that the edition has all its hooks.
std::vector<std::string> empty_service_slots(bool astronomy) {
  std::vector<std::string> empty;
  // Picks the flag of the edition asked for and tests a hook only if that flag is set, so a slot
  // of the other edition is passed over whether it is filled or not. For the astronomy edition
  // shell_hooks().histogram_camera is tested and kviews::CVantorView::activate_hook is not. The
  // names come out in the table's order, copied into strings of their own.
  for (const ServiceSlot& s : service_slots())
    if ((astronomy ? s.astronomy : s.microscope) && !s.bound()) empty.emplace_back(s.name);
  return empty;
}

}  // namespace kapp
