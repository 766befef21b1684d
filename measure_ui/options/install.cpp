/*
 * Hooks the measurement options sheet, the calibration dialogs and the resolution dialogs into the
 * frame, the image view and the live view. A command entry pairs a handler with a state callback;
 * those of the two views cast the bare command target to the view whose table holds the entry. The
 * calibration services get callbacks that look up the identity and the frame when called, not at
 * installation. Still images open calibration directly, whereas the live view goes through
 * OpenLiveCalibration, which checks the camera geometry first.
 */
#include "measure_ui/options/install.h"

#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "measure/settings/units.h"
#include "measure_ui/options/calibrate.h"
#include "measure_ui/options/options_ids.h"
#include "measure_ui/options/options_sheet.h"
#include "measure_ui/options/resolution.h"
#include "measure_ui/panes/measure_list.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "processing/image_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/view_ids.h"

namespace kmeasure {

namespace {
// The cast is unchecked: use it just for entries of CVantorView's own command table, where the
// target is such a view.
kviews::CVantorView* view_of(ui::CommandTarget* t) { return static_cast<kviews::CVantorView*>(t); }

bool microscope() { return !kapp::IsAstronomyEdition; }

kviews::CLiveView* live_of(ui::CommandTarget* t) { return static_cast<kviews::CLiveView*>(t); }

QString live_text(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string key(const char16_t* k) { return std::u16string(tavrin_string(k)); }
// Added to the message box flags, this makes No the default answer, so pressing Enter does not
// start a calibration.
constexpr std::uint32_t kMbDefaultButton2 = 0x100;
}  // namespace

// The live view's Calibrate command: only at the camera's full, unbinned resolution, and after a
// question below 100 %.
CCalibrateDlg* OpenLiveCalibration(kviews::CLiveView* view) {
  // A second dialog for the same view is refused here as well as in the command state, because the
  // state may be out of date by the time the command runs.
  if (!view || !view->frame()->connection() || CCalibrateDlg::Of(view)) return nullptr;
  const kviews::LiveGeometry& g = kviews::live_geometry();
  const SIZE v = g.videoSize, m = g.maxVideoSize;
  // Sizes of zero or less count as a mismatch too. A 1920 x 1080 video on a camera with a 3840 x
  // 2160 maximum ends here with a message naming both sizes.
  if (v.cx != m.cx || v.cy != m.cy || v.cx <= 0 || v.cy <= 0 || m.cx <= 0 || m.cy <= 0) {
    ui::MessageBox(live_text(kbase::format(key(u"ids_videocalibratemax1"), int(v.cx), int(v.cy), int(m.cx), int(m.cy))),
                   ui::MB_OK | ui::MB_ICONINFORMATION, view);
    return nullptr;
  }
  if (g.binning > 1) {
    ui::MessageBox(live_text(kbase::format(key(u"ids_calibratebin"), g.binning)), ui::MB_OK | ui::MB_ICONINFORMATION,
                   view);
    return nullptr;
  }
  // A zero denominator means there is no ratio to work out, so the question is skipped. MulDiv
  // rounds to nearest: 1/2 gives 50 and asks, while 199/200 gives 99.5, becomes 100 and does not
  // ask.
  if (g.zoomDen != 0) {
    const int percent = MulDiv(g.zoomNum, 100, g.zoomDen);
    if (percent < 100 && ui::MessageBox(live_text(kbase::format(key(u"ids_videozoomint"), percent)),
                                        ui::MB_YESNO | ui::MB_ICONQUESTION | kMbDefaultButton2, view) != ui::IDYES)
      return nullptr;
  }
  return CCalibrateDlg::Open(view);
}

namespace {

// Builds an entry for a single command, hence the same id as both ends of the range. The page is
// captured by value because the entry outlives this call.
ui::CommandTable::Entry open_sheet(std::uint32_t id, int page) {
  return {id, id, 0, [page](ui::CommandTarget*, std::uint32_t) { ShowMeasurementOptions(page); },
          [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(microscope()); }};
}
}  // namespace

// Needs the frame object for the magnification table; without one the table pointer stays null.
void install_measure_options() {
  kapp::register_command_icon(optcmd::kUnitCustomize, "unit");
  kapp::register_command_icon(optcmd::kAngleUnit, "tool-angle");
  CalibrationServices& svc = calibration_services();
  // The microscope edition's table (the astronomy edition has none and no calibration).
  svc.table = kapp::frame() ? kapp::frame()->magnification_table() : nullptr;
  // Where the application reads and writes the list at start-up and exit.
  svc.file = [] {
    const kapp::AppIdentity& id = kapp::app_identity();
    return kbase::user_data_path(id.CompanyWord, id.ProductName, u".magn");
  };
  // The message is posted, not sent, so the frame reacts later from its message loop and not
  // inside the code that changed the list. With no frame window the change goes unannounced.
  svc.changed = [] {
    if (ui::FrameWindow* f = kapp::frame_window()) ui::PostMessage(f->hwnd(), kapp::msg::kUnitsChanged, 1, 0);
  };

  kapp::add_frame_commands({
      open_sheet(optcmd::kMeasurementOptions, kPageGeneral),
      open_sheet(optcmd::kUnitCustomize, kPageLengthUnit),
      open_sheet(optcmd::kAngleUnit, kPageAngleUnit),
      {optcmd::kMagnification, optcmd::kMagnification, 0,
       [](ui::CommandTarget*, std::uint32_t) { RunMagnificationCommand(kapp::frame_widget()); },
       [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(microscope()); }},
  });

  kviews::CVantorView::AddCommands({
      {optcmd::kCalibrate, optcmd::kCalibrate, 0,
       [](ui::CommandTarget* t, std::uint32_t) { CCalibrateDlg::Open(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CVantorView* v = view_of(t);
         // Live kinds are excluded here; the live view has its own entry with the same id, which
         // also tests the camera.
         s.Enable(microscope() && !kviews::is_live_kind(v->kind()) && v->image() && !CCalibrateDlg::Of(v));
       }},
      {optcmd::kGrayCalibration, optcmd::kGrayCalibration, 0,
       [](ui::CommandTarget* t, std::uint32_t) { CGreycalibrationDlg::Toggle(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CVantorView* v = view_of(t);
         const bool open = CGreycalibrationDlg::Of(v) != nullptr;
         // An open dialog keeps the command enabled whatever the image is, so that the same
         // command can close it again.
         s.Enable(open ||
                  (!kviews::is_live_kind(v->kind()) && v->image() && IsGreyCalibrationDepth(v->image()->bit_count())));
         s.SetCheck(open);
       }},
  });

  kviews::CLiveView::AddCommands({
      {optcmd::kCalibrate, optcmd::kCalibrate, 0,
       [](ui::CommandTarget* t, std::uint32_t) { OpenLiveCalibration(live_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CLiveView* v = live_of(t);
         // Just the connection is tested here. Wrong resolution or binning leaves the command
         // enabled, and OpenLiveCalibration then explains the refusal in a message.
         s.Enable(microscope() && v->frame()->connection() && !CCalibrateDlg::Of(v));
       }},
      {optcmd::kGrayCalibration, optcmd::kGrayCalibration, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         kviews::CLiveView* v = live_of(t);
         // An open dialog can be toggled shut even after the camera has disconnected; opening one
         // needs a connection.
         if (CGreycalibrationDlg::Of(v) || v->frame()->connection()) CGreycalibrationDlg::Toggle(v);
       },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CLiveView* v = live_of(t);
         const bool open = CGreycalibrationDlg::Of(v) != nullptr;
         s.Enable(open || v->frame()->previewing() || v->frame()->recording());
         s.SetCheck(open);
       }},
  });

  // The hooks are read, changed in one member and written back, so hooks set earlier by others
  // survive.
  MeasurePaneHooks hooks = GetMeasurePaneHooks();
  hooks.showOptions = [](int page) { ShowMeasurementOptions(page); };
  SetMeasurePaneHooks(std::move(hooks));
}

void install_resolution_hooks() {
  // Neither dialog changes pixels: no history step.
  kproc::processing_hooks().resolution = [](kviews::CVantorView* v) {
    // The false returned below tells the caller that the image is unchanged.
    RunResolutionCommand(v);
    return false;
  };
  kproc::processing_hooks().dpi = [](kviews::CVantorView* v) {
    RunDpiCommand(v);
    return false;
  };
}

}  // namespace kmeasure
