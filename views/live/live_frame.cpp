// The video frame itself: its command and message tables, the rulers, view and playback strip laid
// out, the live sizes, scale ratios, calibration and scale bar, binning and rotation, the repaint
// messages and timers, and the camera pane's requests.

#include <QCloseEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSlider>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "kit/camera_turn.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/magnification.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "measure/settings/units.h"
#include "platform/base/settings_store.h"
#include "platform/ui/keep_awake.h"
#include "views/live/live_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/rulers.h"

namespace kviews {

using namespace live;
using namespace live_shared;

namespace {
constexpr int kSliderHeight = 20;  // at 96 dpi
}  // namespace

// Null when there is no main frame, when no video window is registered, or when the registered
// handle belongs to a window of another class.
CVideoFrame* current_video_frame() {
  kapp::FrameServices* mf = main_frame();
  if (!mf || mf->video_frame() == ui::Hwnd::null) return nullptr;
  return dynamic_cast<CVideoFrame*>(ui::from_handle(mf->video_frame()));
}

// The range entries rely on consecutive command ids. The update range for playback reaches one
// command further than the speed handler, because kPlayStep has a handler of its own.
const ui::CommandTable CVideoFrame::kCommands(
    &ui::CommandTarget::kCommands,
    {
        ui::on_command(livecmd::kCapture, &CVideoFrame::OnCaptureCommand),
        ui::on_command(livecmd::kStartPause, &CVideoFrame::OnStartPause),
        ui::on_update(livecmd::kStartPause, &CVideoFrame::OnUpdateStartPause),
        ui::on_command(command::kPlayPause, &CVideoFrame::OnStartPause),
        ui::on_update(command::kPlayPause, &CVideoFrame::OnUpdatePlayback),
        ui::on_command_range(command::kPlaySlower, command::kPlayNormal, &CVideoFrame::OnPlaybackSpeed),
        ui::on_update_range(command::kPlaySlower, command::kPlayStep, &CVideoFrame::OnUpdatePlayback),
        ui::on_command(command::kPlayStep, &CVideoFrame::OnStep),
        ui::on_update(pane::kPosition, &CVideoFrame::OnUpdatePositionPane),
        ui::on_update(pane::kExposure, &CVideoFrame::OnUpdateExposurePane),
        ui::on_update(kUnitPane, &CVideoFrame::OnUpdateUnitPane),
        ui::on_command_range(command::kWatermarkRotateTo, command::kWatermarkMoveZero, &CVideoFrame::OnWatermark),
        ui::on_update_range(command::kWatermarkRotateTo, command::kWatermarkMoveZero, &CVideoFrame::OnUpdateWatermark),
        ui::on_command_range(command::kEngineDialog0, command::kEngineDialog1, &CVideoFrame::OnEngineDialog),
        ui::on_update_range(command::kEngineDialog0, command::kEngineDialog1, &CVideoFrame::OnUpdateEngineDialog),
    });

// Capture Image sent to this window itself (its live video dropped on the main frame): run as the
// main frame's command, which captures from the current video window, when this is that window.
void CVideoFrame::OnCaptureCommand() {
  // The hook is optional and is tested before the call. A window that is not the current one
  // ignores the command, since the capture would come from a different video.
  if (current_video_frame() == this && kapp::image_window_hooks().video_command)
    kapp::image_window_hooks().video_command(livecmd::kCapture);
}

// Messages not listed here go on to the table of ui::Window. Settings and unit events share one
// handler, as both only need a repaint and a new scale bar.
const ui::MessageTable CVideoFrame::kMessages = ui::message_table<CVideoFrame>(
    &ui::Window::kMessages, {
                                {kapp::msg::kSwitchVideoDevice, &CVideoFrame::OnSwitchCamera},
                                {kapp::msg::kOpenVideoSource, &CVideoFrame::OnOpenVideoFile},
                                {kapp::msg::kOpenBroadcast, &CVideoFrame::OnOpenBroadcast},
                                {message::kConnectionStart, &CVideoFrame::OnConnectionStart},
                                {message::kConnectionOpened, &CVideoFrame::OnConnectionOpened},
                                {kapp::msg::kDarkFieldProgress, &CVideoFrame::OnDarkFieldProgress},
                                {kapp::msg::kVideoFormatChanged, &CVideoFrame::OnFormatRepaint},
                                {kapp::msg::kUnitsChanged, &CVideoFrame::OnUnitsChanged},
                                {kapp::msg::kChildFrameCreated, &CVideoFrame::OnChildCreated},
                                {kapp::msg::kSettingsApplied, &CVideoFrame::OnRepaintMessage},
                                {kapp::msg::kUnitEvent, &CVideoFrame::OnRepaintMessage},
                                {message::kCaptureTrigger, &CVideoFrame::OnCaptureTrigger},
                                {kapp::msg::kVideoOverlayChanged, &CVideoFrame::OnOverlayChanged},
                                {message::kNoPacket, &CVideoFrame::OnNoPacket},
                                {kapp::msg::kNewCameraName, &CVideoFrame::OnRenameCamera},
                                {kviews::msg::kZoomChanged, &CVideoFrame::OnZoomChanged},
                                {ui::WM_TIMER, &CVideoFrame::OnTimer},
                            });

CVideoFrame::CVideoFrame(int kind, QWidget* parent) : ui::ChildFrame(parent), kind_(kind) {
  // Closing must not delete the object: closeEvent only releases the source, and the destructor
  // runs later when the owner deletes the window.
  setAttribute(Qt::WA_DeleteOnClose, false);
  hruler_ = new CVantorRuler(this, 0, kIdHorizontalRuler);
  vruler_ = new CVantorRuler(this, 1, kIdVerticalRuler);
  view_ = new CLiveView(this, kind);
  // Commands that arrive at a ruler are passed to the view, so they work the same from either
  // place.
  hruler_->set_command_target(view_);
  vruler_->set_command_target(view_);
  hruler_->set_grid_host(view_);
  vruler_->set_grid_host(view_);
  // The controls have to exist before RecalcLayout below, which reserves room only for those whose
  // pointers are set.
  if (kind == 2) CreatePlaybackControls();
  setFocusProxy(view_);
  // The live geometry is shared by the live code and not held in this window, so sizes and
  // calibration left by an earlier video must be cleared.
  live_geometry().reset();
  // Opens the gate in RecalcLayout. A resize event that arrives before this point would find child
  // pointers not yet set.
  layout_ready_ = true;
  RecalcLayout();
  setWindowTitle(text_of(u"ids_video"));
}

CVideoFrame::~CVideoFrame() {
  // closeEvent calls this as well, so after a normal close it runs a second time and must stay
  // harmless then.
  OnDestroy();
  if (kapp::FrameServices* mf = main_frame()) {
    {
      // The registered handle is changed under the trigger lock, so code holding that lock cannot
      // see it change midway. The lock is released before the message is posted.
      std::lock_guard lock(trigger_lock());
      // Only this window's own registration is removed; if another video window has registered
      // meanwhile, it stays.
      if (mf->video_frame() == hwnd()) mf->set_video_frame(ui::Hwnd::null);
    }
    ui::PostMessage(mf->window()->hwnd(), kapp::msg::kChildFrameDestroyed, 0, 0);
  }
}

ui::CommandTarget* CVideoFrame::active_view() { return view_; }

IQuilmar* CVideoFrame::native_camera() const {
  // The camera pointer is untyped, and sourceKind alone tells what it points to. The cast is valid
  // only for a native source.
  return sourceKind == kSourceNative ? static_cast<IQuilmar*>(camera) : nullptr;
}

// Collects the sizes of the parts that exist, lets layout_frame compute the rectangles and then
// moves the widgets. It can be called at any time, and does nothing until the constructor has
// created the children.
void CVideoFrame::RecalcLayout() {
  if (!layout_ready_) return;
  FrameLayoutInput in;
  in.width = width();
  in.height = height();
  // Thicknesses are given for 96 dpi and scaled to the screen this window is on.
  in.ruler = ui::scale96(kRulerThickness, this);
  in.slider = ui::scale96(kSliderHeight, this);
  in.has_slider = slider_ != nullptr;
  in.has_toolbar = toolbar_ != nullptr;
  if (toolbar_) in.toolbar = SIZE{toolbar_->sizeHint().width(), toolbar_->sizeHint().height()};
  in.has_position_text = position_text_ != nullptr;
  const FrameLayout l = layout_frame(in);
  // The right and bottom of a RECT lie just outside it, so the plain differences are the width and
  // height.
  auto place = [](QWidget* w, const RECT& r) { w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top); };
  place(hruler_, l.horizontal_ruler);
  place(vruler_, l.vertical_ruler);
  place(view_, l.view);
  if (l.toolbar) place(toolbar_, *l.toolbar);
  if (l.position_text) {
    // The position text sits at the right end of the strip, the slider takes the rest.
    RECT text = *l.position_text;
    // The text gets its preferred width plus a margin, but never more than the strip has. At 96
    // dpi a hint of 90 gives 98 pixels, and the slider ends 98 pixels before the strip's right
    // end.
    const int tw = std::min<int>(text.right - text.left, position_text_->sizeHint().width() + ui::scale96(8, this));
    text.left = text.right - tw;
    place(position_text_, text);
    if (l.slider) {
      RECT s = *l.slider;
      // In a very narrow window the text may reach the slider's left end; the slider then gets
      // width 0 instead of a negative one.
      s.right = std::max(s.left, text.left);
      place(slider_, s);
    }
  } else if (l.slider) {
    place(slider_, *l.slider);
  }
}

void CVideoFrame::resizeEvent(QResizeEvent* e) {
  ui::ChildFrame::resizeEvent(e);
  RecalcLayout();
}

void CVideoFrame::RepaintAll() {
  hruler_->update();
  vruler_->update();
  view_->viewport()->update();
}

ui::LRESULT CVideoFrame::default_proc(ui::Message& m) {
  if (m.id == ui::WM_CLOSE) {
    // Inside an MDI area the surrounding subwindow has to be closed, or its empty frame would stay
    // behind. A window without one closes itself.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
    else close();
    return 0;
  }
  return ui::ChildFrame::default_proc(m);
}

void CVideoFrame::closeEvent(QCloseEvent* e) {
  // OnFullScreen toggles, so it is called only when full screen is on, and leaves it before the
  // window goes away.
  if (view_->full_screen()) view_->OnFullScreen();
  // The writer may be seconds behind: the window waits for the file in view, not in a frozen close.
  FinishRecording();
  // The source is released only after the recording is finished, because the recording still needs
  // the connection.
  OnDestroy();
  e->accept();
}

void CVideoFrame::set_disconnected(bool d) {
  // Repeated reports of the same state stop here, so the title and the camera pane are updated
  // once per change.
  if (disconnected_ == d) return;
  disconnected_ = d;
  view_->viewport()->update();
  if (d) UpdateVideoTitle();
  // A camera that went away is no camera for the pane: its groups disable their controls.
  if (d && (!main_frame() || main_frame()->video_frame() == hwnd())) notify_camera_opened(0, nullptr, 0, 0, nullptr);
}

void CVideoFrame::CloseLiveTools() {
  // The guide-port window closes here too once it exists.
  view_->CloseToolWindows();
  view_->ResetGreyArea();
}

void CVideoFrame::MarkAutoFocusStart() {
  // Starts the period in which af_zone_recent answers true; the repaint lets the view show the
  // zone.
  af_marked_ = std::chrono::steady_clock::now();
  view_->viewport()->update();
}

HPellind CVideoFrame::network_camera() const {
  return sourceKind == kSourceNetwork ? static_cast<HPellind>(camera) : nullptr;
}

const std::uint8_t* CVideoFrame::network_record() const {
  const auto& f = kapp::network_camera_functions();
  HPellind h = network_camera();
  // The library's functions are looked up at run time, so the pointer is tested before use. Null
  // also covers sources that are not network cameras.
  return h && f.get_Device ? static_cast<const std::uint8_t*>(f.get_Device(h)) : nullptr;
}

bool CVideoFrame::network_takes_wb_area() const {
  const std::uint8_t* d = network_record();
  std::uint32_t flags = 0;
  // Copied bytewise, as the flags need not be aligned inside the raw record. Without a record they
  // stay 0 and the answer is false.
  if (d) std::memcpy(&flags, d + kPellindFlags, sizeof flags);
  return (flags & kPellindFlag4k) != 0;
}

void CVideoFrame::SetAfZone(int zone) {
  af_zone = zone;
  // Choosing a zone counts as a focus start, so the choice is shown at once.
  MarkAutoFocusStart();
}

bool CVideoFrame::af_zone_recent() const {
  // A default time point means no focus run was ever marked. The steady clock keeps the period
  // right when the system time is changed.
  return af_marked_ != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - af_marked_ < std::chrono::milliseconds(kAutoFocusZoneShowMs);
}

// Fills the shared geometry from the engine and the camera, then brings the rulers and the scale
// bar in line. Where a value cannot be read, the earlier one mostly stays, except that turn and
// binning of a native camera fall back to 0 and 1.
void CVideoFrame::ReadLiveSizes() {
  if (!capture) return;
  LiveGeometry& g = live_geometry();
  auto best_of = [](CorvaneCapability* list, int n) {
    SIZE best{0, 0};
    for (int i = 0; i < n; ++i) {
      const auto w = static_cast<LONG>(list[i].width), h = static_cast<LONG>(list[i].height);
      if (w > best.cx || h > best.cy) best = SIZE{w, h};
    }
    return best;
  };
  auto read_video_size = [&](bool also_max) {
    int w = 0, h = 0;
    // A failed read leaves the known size and the region untouched.
    if (!ReadVideoSize(&w, &h)) return;
    g.videoSize = SIZE{w, h};
    // Without a list of sizes the current one also serves as the largest, which makes the scale
    // ratio 1:1 before binning.
    if (also_max) g.maxVideoSize = g.videoSize;
    g.clear_region();
  };
  CorvaneCapability* list = nullptr;
  const int n = corvane_get_capability(capture, &list);
  if (n > 0 && list) {
    g.maxVideoSize = best_of(list, n);
    read_video_size(false);
  } else {
    read_video_size(true);
  }
  // The list belongs to the engine's allocator and is given back here, after the sizes have been
  // copied out of it.
  corvane_free_capability(list);
  if (IQuilmar* cam = native_camera()) {
    std::int32_t v = 0;
    g.rotation = kapp::get_shown_turn(cam, &v) >= 0 ? v : 0;
    // The low four bits hold the factor and the higher bits are dropped, so 0x42 gives 2. A failed
    // read or a factor of 0 gives 1, because the scale ratio is multiplied by this value.
    g.binning = cam->get_Option(option::kBinning, &v) >= 0 && (v & 0xF) ? (v & 0xF) : 1;
  }
  // The first list has been freed, so the pointer is cleared; a failing second call would
  // otherwise leave it pointing at released memory.
  list = nullptr;
  const int sn = corvane_get_stillimage_capability(capture, &list);
  if (sn > 0 && list) g.maxStillSize = best_of(list, sn);
  corvane_free_capability(list);
  int sw = 0, sh = 0;
  if (corvane_stillimage_size(capture, &sw, &sh)) g.stillSize = SIZE{sw, sh};
  hruler_->set_resolution(view_->LiveResolution());
  vruler_->set_resolution(view_->LiveResolution());
  hruler_->update();
  vruler_->update();
  UpdateVideoScaleBar();
  // Posted, not called directly, so the view handles the new format after this method has returned
  // to the message loop.
  ui::PostMessage(view_->hwnd(), kapp::msg::kVideoFormatChanged, 0, 0);
}

bool CVideoFrame::ReadVideoSize(int* width, int* height) const {
  if (!capture) return false;
  // The camera's own answer comes first. If the call fails or a side is not positive, the engine's
  // video size is used instead.
  if (IQuilmar* cam = native_camera()) {
    std::int32_t w = 0, h = 0;
    if (cam->get_Size(&w, &h) >= 0 && w > 0 && h > 0) {
      *width = w;
      *height = h;
      return true;
    }
  }
  return corvane_video_size(capture, width, height) != 0;
}

// Gives the ratio of full-resolution pixels to preview pixels as an unreduced fraction. With a
// largest width of 3840, a video width of 1920 and binning 2 it is 7680/1920, so one preview pixel
// spans four full ones.
void CVideoFrame::GetPreviewScaleRatio(int* num, int* den) const {
  const LiveGeometry& g = live_geometry();
  int n = 0, d = 0;
  bool got = false;
  if (IQuilmar* cam = native_camera(); cam && capture) {
    std::uint32_t index = 0;
    std::int32_t rn = 0, rd = 0;
    // The camera's ratio for the current size index is preferred. The calls are chained, so the
    // ratio is not asked for when the index could not be read.
    got = cam->get_eSize(&index) >= 0 && cam->get_ResolutionRatio(index, &rn, &rd) >= 0 && rn > 0 && rd != 0;
    if (got) n = rn, d = rd;
  }
  if (!got) {
    n = g.maxVideoSize.cx;
    d = g.videoSize.cx;
  }
  // Sizes not yet known give 1:1. Binning is still multiplied in afterwards, so binning 2 then
  // gives 2:1.
  if (n <= 0 || d <= 0) n = d = 1;
  *num = n * std::max(1, g.binning);
  *den = d;
}

void CVideoFrame::GetStillScaleRatio(int* num, int* den) const {
  const LiveGeometry& g = live_geometry();
  // The same ratio for stills, taken from the widths alone and without binning: 5120 over 2560
  // means two full pixels for each still pixel.
  int n = g.maxStillSize.cx, d = g.stillSize.cx;
  if (n <= 0 || d <= 0) n = d = 1;
  *num = n;
  *den = d;
}

void CVideoFrame::UpdateLiveCalibration() {
  LiveGeometry& g = live_geometry();
  // Starts from uncalibrated. Any condition below that fails leaves 0, so the value of an earlier
  // magnification cannot linger.
  g.calibration = 0;
  kapp::FrameServices* mf = main_frame();
  if (mf && mf->magnification_table() && g.maxVideoSize.cx > 0 && g.maxVideoSize.cy > 0 && g.videoSize.cx > 0 &&
      g.videoSize.cy > 0) {
    const int sel = mf->magnification_table()->selected;
    // The selection may lie outside the table, and an entry whose name is empty counts as unset.
    // Both are ruled out before the resolution is taken.
    if (sel >= 0 && sel < kapp::kMagnificationEntries && mf->magnification_table()->entries[std::size_t(sel)].name[0])
      g.calibration = mf->magnification_table()->entries[std::size_t(sel)].resolution;
  }
  // The rulers and the scale bar follow the calibration, so they are updated only after it has
  // been stored.
  hruler_->set_resolution(view_->LiveResolution());
  vruler_->set_resolution(view_->LiveResolution());
  hruler_->update();
  vruler_->update();
  UpdateVideoScaleBar();
}

void CVideoFrame::UpdateVideoScaleBar() {
  if (!capture) return;
  const LiveGeometry& g = live_geometry();
  const kmeasure::UnitTable& units = kmeasure::Units();
  LiveScaleUnit unit;
  // Only a slot above 0 and inside the table is taken over; otherwise the unit keeps its default
  // values.
  if (units.lengthUnit > 0 && units.lengthUnit < kmeasure::kUnitSlots) {
    const kmeasure::UnitSlot& slot = units.slots[std::size_t(units.lengthUnit)];
    unit.slot = units.lengthUnit;
    unit.ratio = slot.ratio;
    // The slot's own abbreviation wins, and the unit's standard text fills in when it is empty.
    unit.abbreviation = slot.abbreviation[0] ? std::u16string(slot.abbreviation) : units.UnitText(units.lengthUnit);
  }
  const LiveScaleBar bar = compute_scale_bar(g, unit, kapp::IsAstronomyEdition);
  // The text block names the selected magnification.
  const CorvaneMagnification* named = nullptr;
  CorvaneMagnification m{};
  if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table()) {
    const int sel = mf->magnification_table()->selected;
    if (sel >= 0 && sel < kapp::kMagnificationEntries && mf->magnification_table()->entries[std::size_t(sel)].name[0]) {
      // The entry is copied bytewise into the engine's structure. The assertion compares only the
      // sizes, so the order and types of the fields must be kept alike by hand.
      static_assert(sizeof(CorvaneMagnification) == sizeof(kapp::MagnificationEntry));
      std::memcpy(&m, &mf->magnification_table()->entries[std::size_t(sel)], sizeof m);
      // Points at the local copy, which lives until the engine call below has returned. With no
      // named selection the pointer stays null.
      named = &m;
    }
  }
  corvane_set_scale(capture, bar.video_length, bar.video_text.c_str(), bar.still_length, bar.still_text.c_str(), named);
  corvane_set_tick(capture, live_tick_spacing(g, unit, !kapp::IsAstronomyEdition));
}

// Changes the binning of a native camera and everything that depends on it. Without force, nothing
// happens if the camera cannot be read or already has the value, so the overlays are not reset
// needlessly.
void CVideoFrame::SetBinning(int value, bool force) {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  if (!force) {
    std::int32_t v = 1;
    if (cam->get_Option(option::kBinning, &v) < 0 || v == value) return;
  }
  view_->ResetLiveOverlays();
  // The geometry keeps only the factor, while the camera below receives the full value: 0x42 is
  // stored as 2 and sent as 0x42. It is set before the areas and the view are refreshed.
  live_geometry().binning = (value & 0xF) ? (value & 0xF) : 1;
  cam->put_Option(option::kBinning, value);
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
  UpdateVideoScaleBar();
}

// Turns the picture of a native camera together with its measurements. Without force, an
// unreadable or unchanged turn ends the call before anything is touched.
void CVideoFrame::SetRotation(int angle, bool force) {
  IQuilmar* cam = native_camera();
  if (!cam) return;
  if (!force) {
    std::int32_t v = 0;
    if (kapp::get_shown_turn(cam, &v) < 0 || v == angle) return;
  }
  view_->ResetLiveOverlays();
  LiveGeometry& g = live_geometry();
  // Remembered now, because the geometry is overwritten below and the comparison at the end needs
  // the old position.
  const bool was_on_side = g.quarter_turn();
  // Must come before the new angle is stored, as it works from the difference between the old and
  // the new one.
  TurnMeasurements(angle);
  g.rotation = angle;
  kapp::put_shown_turn(cam, angle);
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
  // The picture now lies the other way: the zoom that fitted it no longer does.
  if (g.quarter_turn() != was_on_side) view_->FitLiveZoom();
}

// The measurements drawn on the live picture stay on the features they were drawn on when the
// picture turns: they turn with it, from the turn shown now to the one coming.
void CVideoFrame::TurnMeasurements(int angle) {
  const LiveGeometry& g = live_geometry();
  // The number of quarter turns, brought into 0 to 3. From 270 to 0 the difference is -3 quarters,
  // which becomes 1; from 0 to 270 it is 3.
  const int quarters = ((angle - g.rotation) / 90 % 4 + 4) % 4;
  // The size is read while the geometry still holds the old turn, so it belongs to the picture the
  // measurements were drawn on.
  if (quarters) view_->layers().TurnAll(quarters, GetLiveImageWidth(), GetLiveImageHeight());
}

// Brings the program's own record in line with a camera that is back at its defaults. Nothing is
// written to the camera here.
void CVideoFrame::ResetRegionAfterDefaults() {
  if (!native_camera()) return;
  view_->ResetLiveOverlays();
  LiveGeometry& g = live_geometry();
  const bool was_on_side = g.quarter_turn();
  // Turns the measurements back to 0 while g.rotation still holds the old angle; after the reset
  // below there would be no difference to turn by.
  TurnMeasurements(0);
  g.clear_region();
  g.binning = 1;
  g.rotation = 0;
  view_->SyncLiveAreas();
  view_->OnLiveSizeChanged();
  if (was_on_side) view_->FitLiveZoom();
  UpdateVideoScaleBar();
}

ui::LRESULT CVideoFrame::OnFormatRepaint(ui::Message&) {
  RepaintAll();
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnUnitsChanged(ui::Message&) {
  // A new unit needs no separate repaint here, since the calibration update also refreshes the
  // rulers and the scale bar.
  UpdateLiveCalibration();
  return 0;
}

ui::LRESULT CVideoFrame::OnChildCreated(ui::Message&) {
  RepaintAll();
  return 0;
}

ui::LRESULT CVideoFrame::OnRepaintMessage(ui::Message&) {
  RepaintAll();
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnZoomChanged(ui::Message& m) {
  // The message carries the zoom as a fraction, numerator in wParam and denominator in lParam.
  const Ratio r{static_cast<int>(m.wParam), static_cast<int>(m.lParam)};
  hruler_->set_zoom(r);
  vruler_->set_zoom(r);
  RepaintAll();
  // The zoom box belongs to the main frame and shows the active child, so a video window in the
  // background leaves it alone.
  if (kapp::FrameServices* mf = main_frame(); mf && mf->window()->active_child() == this)
    mf->set_zoom_combo_text(static_cast<unsigned>(r.num), static_cast<unsigned>(r.den));
  UpdateVideoScaleBar();
  return 0;
}

ui::LRESULT CVideoFrame::OnTimer(ui::Message& m) {
  switch (static_cast<std::uint32_t>(m.wParam)) {
    case timer::kAutoCapture: OnAutoCaptureTick(); break;
    case timer::kPosition:
      // The slider is left alone while the user drags it, or the timer would pull it back to the
      // playing position.
      if (capture && !sliderDragging) UpdateSliderPosition();
      UpdatePlaybackButtons();
      break;
    case timer::kStatus:
      if (capture) UpdateStatusPanes();
      break;
    case timer::kKeepAwake: KeepAwakeTick(); break;
    case timer::kTemperature:
      if (capture) UpdateTemperatureStatus();
      break;
    case timer::kBatch:
      // Makes the timer fire once; the next recording of a batch needs it to be set again.
      KillTimer(timer::kBatch);
      // The batch goes on only if recordings are left and none is running. If the start fails, the
      // batch ends instead of trying again.
      if (batchActive && batchIndex < batchCount && !recording() && !StartRecording(false)) batchActive = 0;
      break;
    default: break;
  }
  return 0;
}

// These three answer false without a connection, so callers need not test capture first and the
// engine is not asked about a null handle.
bool CVideoFrame::previewing() const { return capture && corvane_fpreviewing(capture); }
bool CVideoFrame::recording() const { return capture && corvane_fcapturing(capture); }
bool CVideoFrame::broadcasting() const { return capture && corvane_fbroadcasting(capture); }

void CVideoFrame::KeepAwakeTick() {
  // The screen stays on while video is shown or recorded; a paused or stopped source lets go.
  ui::KeepAwakeService& k = ui::keep_awake_service();
  if (!previewing() && !recording()) {
    k.hold(false);
    return;
  }
  k.hold(true);
  // Holding happens in either case; this setting, on unless stored otherwise, also resets the idle
  // time at each tick.
  if (kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"ScreenSaver", 1)) k.reset_idle();
}

void CVideoFrame::OnCameraPaneRequest(std::uint32_t id, std::uintptr_t wParam, std::intptr_t lParam) {
  const bool family = isFbs || isSam || isHis;
  switch (id) {
    case kapp::msg::kLiveAreaFlag: {
      // lParam names the area and wParam tells whether to show it. Which areas are accepted
      // depends on the source, and a request that does not apply changes nothing.
      const int area = static_cast<int>(lParam);
      const bool show = wParam != 0;
      bool applies = false;
      // Relies on the area constants from exposure to black balance being consecutive.
      if (sourceKind == kSourceNative) applies = area >= kAreaExposure && area <= kAreaBlackBalance;
      else if (sourceKind == kSourceVideoDevice && family)
        applies = area == kAreaWhiteBalance || (area == kAreaExposure && isSam) ||
                  (area == kAreaRoi && (isSam || isHis));
      else if (sourceKind == kSourceNetwork) applies = area == kAreaWhiteBalance && network_takes_wb_area();
      if (applies) view_->set_area_shown(area, show);
      view_->viewport()->update();
      break;
    }
    case kapp::msg::kResolutionChosen: {
      // A range test on the source kinds, so their order matters: the network branch below is
      // reached only if that kind lies within the range.
      if (!capture || sourceKind < kSourceNative || sourceKind > kSourceVideoDevice) break;
      // lParam chooses between the still size, when nonzero, and the preview size. wParam is the
      // index of the size.
      corvane_set_esize(capture, static_cast<std::uint32_t>(wParam), lParam ? 1 : 0);
      if (lParam) {
        LiveGeometry& g = live_geometry();
        int w = 0, h = 0;
        // The scale bar is redone only when the still size has really changed.
        if (corvane_stillimage_size(capture, &w, &h) && (w != g.stillSize.cx || h != g.stillSize.cy)) {
          g.stillSize = SIZE{w, h};
          UpdateVideoScaleBar();
        }
      } else if (sourceKind == kSourceNetwork) {
        // The camera handle is fetched again after the change, so that the stored pointer matches
        // the one the engine now uses.
        camera = corvane_get_interface(capture, nullptr);
      }
      // Gives the keyboard back to the picture after a choice made in the pane.
      view_->setFocus();
      break;
    }
    case kapp::msg::kFlipChanged: {
      // Runs first, because the mirroring below starts from the area as it stands after this.
      view_->SyncLiveAreas();
      if (isHis) {
        // His devices keep their white-balance area in place: it is mirrored here.
        FRect r = view_->area(kAreaWhiteBalance);
        const float W = float(GetLiveImageWidth()), H = float(GetLiveImageHeight());
        if (wParam & 1) {
          // Taken before left is overwritten, since the width depends on it. In a picture 1000
          // wide, an area from 100 to 300 moves to 700 to 900.
          const float w = std::trunc(r.width());
          r.left = W - r.right;
          r.right = r.left + w;
        } else {
          // The same mirroring from top to bottom: with a height of 800, an area from 50 to 150
          // moves to 650 to 750.
          const float h = std::trunc(r.height());
          r.top = H - r.bottom;
          r.bottom = r.top + h;
        }
        view_->set_area(kAreaWhiteBalance, r);
      }
      view_->viewport()->update();
      break;
    }
    default: break;
  }
}

}  // namespace kviews
