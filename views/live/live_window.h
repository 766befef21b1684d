// The live video window: a frame that owns the capture-engine connection of one camera, file or
// stream, and a view that shows what the engine draws, with the sampling areas over it.
//
// Frames reach the view with one hand-off: the engine keeps only the latest frame and posts one
// new-frame message until the view has drawn it, so a slow paint never queues frames; the paint
// takes the engine's lock of that frame and nothing else.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QElapsedTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "files/save_info.h"
#include "image/dib.h"
#include "kit/image_window_hooks.h"
#include "outside/corvane/corvane.h"
#include "outside/pellind/pellind.h"
#include "platform/ui/command.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "views/geometry.h"
#include "views/grid_host.h"
#include "views/layer_view.h"
#include "views/live/capture_hooks.h"
#include "views/live/live_ids.h"
#include "views/live/save_queue.h"
#include "views/overlay_host.h"
#include "views/touch.h"
#include "views/view_ids.h"

class QAction;
class QLabel;
class QSlider;
class QToolBar;

namespace kviews {

class CVantorRuler;
class CLiveView;

class CVideoFrame : public ui::ChildFrame {
 public:
  explicit CVideoFrame(int kind = 1, QWidget* parent = nullptr);
  ~CVideoFrame() override;

  int kind() const { return kind_; }
  CLiveView* view() const { return view_; }
  ui::CommandTarget* active_view() override;

  // ---- source and connection -----------------------------------------------------------------
  const std::u16string& source_id() const { return sourceId; }
  const std::u16string& source_name() const { return sourceName; }
  int source_kind() const { return sourceKind; }
  HCorvane connection() const { return capture; }
  IQuilmar* native_camera() const;
  const std::u16string& title_text() const { return title; }
  bool disconnected() const { return disconnected_; }
  // The source is being opened on the engine's thread; the window stays usable meanwhile.
  bool connecting() const { return pending_ != nullptr; }
  void set_disconnected(bool d);

  const QuilmarModelInfoV2* model_record() const { return has_model ? &model : nullptr; }
  int af_columns() const { return afCols; }
  int af_rows() const { return afRows; }
  int af_zone_index() const { return af_zone; }
  // A network camera's handle and its device record (null for other sources).
  HPellind network_camera() const;
  const std::uint8_t* network_record() const;
  // The network camera takes a white-balance area of its own (the 4K model).
  bool network_takes_wb_area() const;
  // A zone the user picked: kept and shown for kAutoFocusZoneShowMs.
  void SetAfZone(int zone);
  // A focus run started: the zone shows again for kAutoFocusZoneShowMs.
  void MarkAutoFocusStart();
  bool af_zone_recent() const;
  void GetPreviewScaleRatio(int* num, int* den) const;
  void GetStillScaleRatio(int* num, int* den) const;
  void ReadLiveSizes();
  // The size of the frames the source delivers before region, rotation and binning. The engine
  // reports the frames as they come, already cropped, turned and binned by a native camera, so
  // that camera's own size is taken instead.
  bool ReadVideoSize(int* width, int* height) const;
  void UpdateLiveCalibration();
  void UpdateVideoScaleBar();
  void SetBinning(int value, bool force);
  void SetRotation(int angle, bool force);
  // The camera went back to its factory settings: no region, binning 1, rotation 0.
  void ResetRegionAfterDefaults();
  // The camera pane's codec: a network camera's list index (the camera reopens and is reported
  // again), a video device's FOURCC. Other sources ignore it.
  void SetVideoCodec(std::uint32_t codec);

  // ---- commands and status -------------------------------------------------------------------
  bool previewing() const;
  bool recording() const;
  bool broadcasting() const;
  bool CanCapture() const;
  void OnStartPause();
  void OnCaptureCommand();
  void OnStartStopRecord();
  // A recording still running or finishing is ended and its file closed; behind a progress dialog
  // with Cancel (which drops the frames not written yet) when that takes a moment.
  void FinishRecording();
  void OnBatchRecord();
  void OnBroadcast();
  void ToggleAutoCapture();
  void Capture();
  // The capture of the live frame (still false) or of the still that arrived, by the capture format.
  void DeliverCapture(bool still);
  // Stills come through the camera's still path: a native camera at a still size of its own, or a
  // network camera that takes stills itself.
  bool TakesStills() const;
  // Asks the still path for a still that comes back with the action (a new window, Save As, a
  // quick save, a quick save opened outside); false when refused or the camera said no.
  bool SnapStill(int action);
  // What the capture options ask of a captured picture: a live-size one (microscope edition) gets
  // the view's measurements burnt in (never a deep picture; the export options asked first when
  // they are to be shown, and a cancel leaves them out) or its layers as a blob for the picture's
  // new window (when `blob` is given); then the view's grid is burnt into every picture at its
  // live or still scale.
  void ApplyCaptureOverlays(kimage::Dib& picture, bool still, std::vector<std::uint8_t>* blob = nullptr);
  bool auto_capture_running() const { return auto_.running; }
  bool still_busy() const { return still_busy_; }
  bool batch_active() const { return batchActive != 0; }
  // Auto capture's pictures so far and its limit (2147483647: none).
  int auto_capture_taken() const { return auto_.limit - auto_.remaining; }
  int auto_capture_limit() const { return auto_.limit; }
  // The folder of automatic captures (the sequence options dialog confirmed one).
  const std::u16string& auto_capture_folder() const { return auto_.folder; }
  void set_auto_capture_folder(std::u16string folder) { auto_.folder = std::move(folder); }
  unsigned batch_index() const { return batchIndex; }
  unsigned batch_count() const { return batchCount; }
  unsigned batch_interval() const { return batchInterval; }
  // The video device's property family (kCorvaneFamily*).
  int property_family() const;
  void UpdateFrameRateStatus();
  void UpdateTemperatureStatus();
  // A long exposure's progress in pane 31263: a new exposure time in microseconds, and the
  // progress shown again (every frame of a native camera, and the pane's update handler).
  void OnExposureTimeChanged(std::uint32_t microseconds);
  void UpdateExposureProgress();
  std::uint32_t exposure_tenths() const { return exposureTenths; }
  std::uint32_t exposure_fields() const { return exposureFields; }
  void UpdateStatusPanes();
  // The current frame as a new bitmap in the capture format (still: the last still); empty when
  // the engine has none.
  kimage::Dib CaptureFrameToDib(bool still, int format, CaptureMetadata* info);
  // One auto-capture step (timer 3, or every frame).
  void OnAutoCaptureTick();
  // Playback of a video file (kind 2): the toolbar's speed, step and play/pause, the position
  // slider and the position text beside it.
  QToolBar* playback_toolbar() const { return toolbar_; }
  QSlider* position_slider() const { return slider_; }
  QLabel* position_label() const { return position_text_; }
  void OnPlaybackSpeed(std::uint32_t id);
  void OnStep();
  void UpdateSliderPosition();
  // The slider moved by the user to a position 0..100: the file is sought there.
  void OnSliderInput(int position);
  // Pane 31261: the position of a file, or the overlay marker and watermark of a live source.
  QString PositionPaneText() const;
  // Watermark commands: back to its place or angle, or by the engine's dialogs.
  void OnWatermark(std::uint32_t id);
  // The engine's own property dialogs of a device (index 0 or 1).
  void OnEngineDialog(std::uint32_t id);
  // The camera pane's requests through the main frame: area shown, resolution chosen, flip changed.
  void OnCameraPaneRequest(std::uint32_t id, std::uintptr_t wParam, std::intptr_t lParam);
  // The capture engine's trigger callback for the current video frame.
  static void OnTriggerFrame();

  // The frame's counters of delivered frames (status, benchmarks).
  std::uint64_t frames_delivered() const { return frames_delivered_; }
  void count_frames(std::uint32_t n) { frames_delivered_ += n; }

  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  const ui::MessageTable& messages() const override { return kMessages; }
  ui::LRESULT default_proc(ui::Message& m) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void TurnMeasurements(int angle);  // the shown turn that comes next
  friend class CLiveView;
  void RecalcLayout();
  void RepaintAll();
  void CloseLiveTools();
  void ReleaseCamera();
  void EndConnection();
  void SetLiveSourceState(bool active);
  void UpdateVideoTitle();
  void OnDestroy();
  // False when no recording began (cancelled, or its file could not be made: said to the user).
  bool StartRecording(bool with_dialog);
  void UpdateRecordBit();
  void ContinueBatch();
  void OnUpdateStartPause(ui::CommandState& s);
  void OnUpdatePlayback(ui::CommandState& s);
  void OnUpdatePositionPane(ui::CommandState& s);
  void OnUpdateExposurePane(ui::CommandState& s);
  void OnUpdateUnitPane(ui::CommandState& s);
  void OnUpdateWatermark(ui::CommandState& s);
  void OnUpdateEngineDialog(ui::CommandState& s);
  void UpdatePauseButton();
  void UpdatePlaybackButtons();
  void KeepAwakeTick();
  void CreatePlaybackControls();
  // Queues a captured frame for saving under the capture folder, with the scale ratio and, in the
  // microscope edition, the calibration of the magnification.
  void QueueCaptureSave(CaptureSaveJob job, unsigned counter, const std::u16string* name);

  ui::LRESULT OnSwitchCamera(ui::Message& m);
  ui::LRESULT OnOpenVideoFile(ui::Message& m);
  ui::LRESULT OnOpenBroadcast(ui::Message& m);
  ui::LRESULT OnConnectionStart(ui::Message& m);
  ui::LRESULT OnConnectionOpened(ui::Message& m);
  void FinishConnectionStart();
  void SetConnecting(HCorvane pending);
  ui::LRESULT OnFormatRepaint(ui::Message& m);
  ui::LRESULT OnUnitsChanged(ui::Message& m);
  ui::LRESULT OnChildCreated(ui::Message& m);
  ui::LRESULT OnRepaintMessage(ui::Message& m);
  ui::LRESULT OnCaptureTrigger(ui::Message& m);
  ui::LRESULT OnOverlayChanged(ui::Message& m);
  ui::LRESULT OnTimer(ui::Message& m);
  ui::LRESULT OnNoPacket(ui::Message& m);
  ui::LRESULT OnDarkFieldProgress(ui::Message& m);
  // The engine's camera-name message: the user names the native camera, the name is stored in it.
  ui::LRESULT OnRenameCamera(ui::Message& m);
  void ReadNativeCamera(IQuilmar* cam);
  std::uint32_t ReadFamilyFlags();
  std::uint32_t family_flags_ = 0;  // as last reported to the camera pane
  ui::LRESULT OnZoomChanged(ui::Message& m);

  int kind_;
  CLiveView* view_ = nullptr;
  CVantorRuler* hruler_ = nullptr;
  CVantorRuler* vruler_ = nullptr;
  QLabel* position_text_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QSlider* slider_ = nullptr;
  bool sliderDragging = false;
  bool setting_slider_ = false;  // the slider moves by the position update, not by the user
  bool layout_ready_ = false;
  bool destroyed_ = false;
  bool disconnected_ = false;

  std::u16string sourceId, sourceName;
  int sourceKind = live::kSourceNone;
  HCorvane capture = nullptr;
  HCorvane pending_ = nullptr;  // opening on the engine's thread; becomes capture when it opened
  void* camera = nullptr;       // the engine's, borrowed until the connection ends
  bool isFbs = false, isSam = false;
  int isHis = 0;
  // The native camera's model record (for the camera pane), its autofocus grid and IO settings.
  QuilmarModelInfoV2 model{};
  bool has_model = false;
  int afCols = 0, afRows = 0;
  int af_zone = -1;
  std::chrono::steady_clock::time_point af_marked_{};
  bool uartOn = false, uartMode = false;
  int uartBaud = 0;
  std::u16string title;
  int recordStatusLast = -1, recordStatusCount = 0;
  bool still_busy_ = false;
  unsigned still_request_ = 0;
  struct AutoCapture {
    bool running = false;
    bool every_frame = false;
    int remaining = 0;
    int limit = 0;
    unsigned counter = 0;
    std::u16string folder;
    bool counter_enabled = false;
    std::u16string name_text;
  } auto_;
  int batchActive = 0;
  unsigned batchIndex = 0, batchCount = 0, batchInterval = 0;
  std::uint32_t exposureTenths = 0, exposureFields = 0;
  QElapsedTimer exposureStart;
  std::uint64_t frames_delivered_ = 0;
};

class CLiveView : public QAbstractScrollArea,
                  public ui::Window,
                  public ui::CommandTarget,
                  public OverlayHost,
                  public GridHost,
                  public LayerView {
 public:
  CLiveView(CVideoFrame* frame, int kind);
  ~CLiveView() override;

  CVideoFrame* frame() const { return frame_; }
  int kind() const { return kind_; }
  Ratio zoom() const { return {zoom_num_, zoom_den_}; }
  // The image rectangle in client coordinates.
  QRect ImageClientRect() const;

  void SetLiveZoom(int den, int num, bool recentre);
  // Scrolls by a distance on the axes that scroll (touch pan): the position minus the distance.
  void ScrollBy(int dx, int dy);
  void FitLiveZoom();
  void ZoomTo(int percent);
  void OnLiveSizeChanged();
  void forget_live_zoom() { remembered_ = Ratio{0, 0}; }

  // Sampling areas (exposure, white balance, region, black balance, grey) in display coordinates.
  bool area_shown(int kind) const { return kind >= 0 && kind < 4 && shown_[std::size_t(kind)]; }
  void set_area_shown(int kind, bool shown);
  const FRect& area(int kind) const { return areas_[std::size_t(kind)]; }
  void set_area(int kind, const FRect& r) { areas_[std::size_t(kind)] = r; }
  FRect MapAreaToDisplay(const FRect& r, bool to_camera) const;
  void SyncLiveAreas();
  // The 4K network model's white-balance area (network parameters 32 to 35, in its capture size).
  void SyncNetworkWhiteBalanceArea();
  void ApplyNetworkWhiteBalanceArea(const RECT& camera_rect);
  bool GetLiveAreaRect(int kind, FRect* out) const;
  bool GetLiveAreaClientRect(int kind, RECT* out) const;
  bool GetRoiFromArea(int* x, int* y, int* width, int* height) const;
  void ApplyRoi(bool on);
  // The shown sampling area under the mouse (white balance, black balance, exposure, then the
  // region): a handle (1..8) resizes it, inside (0) moves it. The camera takes the metering areas
  // as they move; the camera pane hears of every change of the region. A typed size (axis 0
  // width, 1 height, output pixels) widens the region from its left or top edge, moved back where
  // it would leave the frame.
  bool GrabLiveArea(QPoint client);
  void DragLiveArea(QPoint client, bool release);
  bool HoverLiveAreas(QPoint client);
  int LiveAreaHandleAt(int kind, QPoint client) const;
  void SetRoiExtent(int axis, int value);
  int grabbed_area() const { return area_handle_ >= 0 ? area_kind_ : -1; }
  bool roi_dragging() const { return grabbed_area() == kAreaRoi; }
  // A metering area sent to the camera in its own coordinates (white balance: apply false leaves
  // out the cameras that take the area only on release).
  void ApplyWhiteBalanceArea(bool apply);
  // A press picks the autofocus zone under it (network cameras, his devices that take a zone);
  // false when the press is no zone pick.
  bool PickAfZone(QPoint client);
  // The picked autofocus zone's cell on the screen while it shows (empty otherwise).
  QRect AfZoneClientRect(const QRect& image) const;
  void DrawAfZone(QPainter& p, const QRect& image);
  void ApplyBlackBalanceArea();
  void ApplyExposureArea();
  void ResetLiveOverlays();
  void ResetGreyArea();

  // Tool windows over the video (calibration line, grey-calibration area, line profile).
  QWidget* overlay_widget() override { return viewport(); }
  QWidget* overlay_owner() override { return window(); }
  int overlay_kind() const override { return kind_; }
  QRect OverlayImageRect() const override { return ImageClientRect(); }
  Ratio OverlayZoom() const override { return zoom(); }
  QSize OverlayImageSize() const override;
  void* overlay_engine() const override;
  QRectF grey_area() const override;
  void set_grey_area(const QRectF& r) override;
  void AddOverlay(ViewOverlay* o) override;
  void RemoveOverlay(ViewOverlay* o) override;
  void CloseToolWindows() override;
  const std::vector<ViewOverlay*>& overlays() const { return overlays_; }

  // The reticle drawn over a camera's video (kind 1): its kind (reticle::), its centre in live-frame
  // pixels ((-1, -1) unset) and the mouse mode its commands set.
  int overlay_mode() const { return overlay_mode_; }
  QPoint overlay_centre() const { return overlay_centre_; }
  void set_overlay_centre(QPoint p) { overlay_centre_ = p; }
  int mouse_mode() const { return mouse_mode_; }
  // The selection rectangle of Image Select and Select All, in live-frame pixels (empty: none).
  QRect selection() const { return has_selection_ ? selection_ : QRect(); }
  // The grid over the video (views/grids.h): manual lines are kept in camera pixels.
  int grid_mode() const override { return grid_mode_; }
  void set_grid_mode_value(int mode) override { grid_mode_ = mode; }
  const QObject* grid_owner() const override { return this; }
  bool grid_has_content() const override;
  SIZE grid_image_size() const override;
  Ratio grid_zoom() const override { return zoom(); }
  double grid_resolution() const override { return LiveResolution(); }
  QRect grid_image_rect() const override { return ImageClientRect(); }
  QWidget* grid_viewport() const override { return viewport(); }
  void grid_repaint() override;
  int grid_origin(bool vertical) const override;
  // Image pixels per metre of the live image as shown (0 uncalibrated, and in the astronomy edition).
  double LiveResolution() const;
  void OnReticle(std::uint32_t id);
  void OnReticleCentre();
  // The client area's middle in live-frame pixels.
  QPoint ClientCentreToLive() const;
  void DrawReticle(QPainter& p, const QRect& image) const;
  // The picture without the frame: painted by `PaintOverlays` over the engine's drawing.
  void PaintOverlays(QPainter& p, const QRect& image);

  // Mouse handlers (public for tests that drive them without an input device); flags are the key
  // and button flags of the view ids (kMk*).
  void OnLButtonDown(QPoint client, unsigned flags = 0);
  void OnMouseMove(QPoint client, unsigned flags = 0);
  void OnLButtonUp(QPoint client, unsigned flags = 0);
  // Runs the drag of a live view's own format (the frame's handle and the still flag) once a Ctrl
  // or Shift press moved far enough; tests stand in for the system's drag loop here.
  std::function<void(QObject* source, const QByteArray& block)> drag_out;

  // The measurement layers over the video (microscope edition): their geometry follows the live
  // size, zoom, scroll and calibration; a new video format empties them.
  void SyncLayerGeometry();
  void OnMeasureEvent(int code) override;
  // The pixels per metre the layers and the captured pictures carry (the magnification's
  // calibration at the preview's scale; 0 uncalibrated).
  double CaptureResolution(bool still) const;

  // The Edit commands and those of a playing video's file (live_edit.cpp).
  static std::vector<ui::CommandTable::Entry> edit_command_entries();
  // The measuring commands: draw modes, object selection, order, Cut and Delete (live_layers.cpp).
  static std::vector<ui::CommandTable::Entry> measure_command_entries();
  // Commands that modules above the live window add (calibration, profile), once at start-up.
  static void AddCommands(std::vector<ui::CommandTable::Entry> entries);

  // An arrow key with Ctrl or Shift moves what the engine draws over the video: Ctrl+Shift+Left or
  // Right turns the watermark by a degree, Ctrl moves the overlay marker by a pixel, Shift the
  // watermark; false when none applies.
  bool MoveOverlayByKey(int key, Qt::KeyboardModifiers mods);

  // Full screen (one view at a time).
  void OnFullScreen();
  bool full_screen() const { return full_screen_; }
  static bool any_full_screen();

  // Frames shown and the paint's own cost (benchmarks, the X test).
  std::uint64_t frames_painted() const { return frames_painted_; }
  std::uint64_t paint_nanoseconds() const { return paint_ns_; }
  // Called after a new frame was drawn with the time from its message's arrival to the end of the
  // paint, for latency measurements.
  std::function<void(std::uint64_t nanoseconds)> on_frame_painted;
  // Every new frame, also while the window is hidden behind another tab (the thumbnail strip's
  // live cell).
  static inline std::function<void()> strip_frame_hook;

  CommandTarget* as_command_target() override { return this; }
  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;

 protected:
  const ui::CommandTable& commands() const override;
  const ui::MessageTable& messages() const override { return kMessages; }
  // LayerView
  ui::Hwnd layer_hwnd() const override { return hwnd(); }
  QWidget* viewport_of_layers() const override { return viewport(); }
  bool HasLayerContent() const override;
  int layer_mouse_mode() const override { return mouse_mode_; }
  void set_layer_mouse_mode(int mode) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void setupViewport(QWidget* viewport) override;

 private:
  std::unique_ptr<TouchGestures> touch_;
  bool measuring_ = false;  // a tool took the press: moves and the release go to it
  void UpdateScrollRanges();
  void DrawLiveAreas(QPainter& p, const QRect& image);
  void OnZoomCommand(std::uint32_t id);
  void OnZoomStep(std::uint32_t id);
  // The zoom keys of the views' keyboard: true when the key was one.
  bool ZoomKey(const QKeyEvent* e);
  void OnUpdateConnected(ui::CommandState& s);
  void OnUpdateFullScreen(ui::CommandState& s);
  void OnUpdateReticle(ui::CommandState& s);
  void OnUpdateReticleCentre(ui::CommandState& s);
  void OnTrack();
  void OnUpdateTrack(ui::CommandState& s);
  bool CanCopyFrame() const;
  void OnCopy();
  void OnUpdateCopy(ui::CommandState& s);
  void OnImageSelect();
  void OnUpdateImageSelect(ui::CommandState& s);
  void OnSelectAll();
  void OnSelectNone();
  void OnUpdateSelectNone(ui::CommandState& s);
  void OnUpdateSelectAll(ui::CommandState& s);
  void OnDelete();
  void OnUpdateDelete(ui::CommandState& s);
  QPoint ClientToLive(QPoint client) const;
  bool SelectionButtonDown(QPoint client);
  bool SelectionMouseMove(QPoint client);
  bool SelectionButtonUp(QPoint client);
  void DrawSelection(QPainter& p, const QRect& image) const;
  std::u16string video_file_path() const;
  void OnUpdateVideoFilePath(ui::CommandState& s);
  void OnCopyFullPath();
  void OnOpenContainingFolder();
  void OnFileProperties();

  ui::LRESULT OnFrameArrived(ui::Message& m);
  ui::LRESULT OnCaptureState(ui::Message& m);
  ui::LRESULT OnCameraEvent(ui::Message& m);
  ui::LRESULT OnLayersCurrent(ui::Message& m);
  ui::LRESULT OnVideoFormatChanged(ui::Message& m);
  ui::LRESULT OnRefreshCameraDialogs(ui::Message& m);

  CVideoFrame* frame_;
  int kind_;
  int zoom_num_ = 1, zoom_den_ = 1;
  Ratio remembered_{0, 0};
  std::array<bool, 4> shown_{};
  std::array<FRect, 5> areas_{};
  bool full_screen_ = false;
  bool fit_pending_ = false;  // a fit asked for while the view had no room
  Ratio saved_zoom_{1, 1};
  QPoint saved_scroll_;
  QWidget* saved_parent_ = nullptr;
  std::uint64_t frames_painted_ = 0;
  std::uint64_t paint_ns_ = 0;
  QElapsedTimer frame_arrived_;  // since the new-frame message of the frame not yet drawn
  std::vector<ViewOverlay*> overlays_;
  ViewOverlay* overlay_grab_ = nullptr;
  int overlay_mode_ = 0;
  QPoint overlay_centre_{-1, -1};
  bool centre_dragging_ = false;
  // A Ctrl or Shift press armed a drag of the video out of the view: the frame shown, or with Shift
  // a still image.
  bool ArmDragOut(QPoint client, unsigned flags);
  bool drag_armed_ = false;
  bool drag_still_ = false;
  QPoint drag_press_;
  int mouse_mode_ = kModeTrack;
  int grid_mode_ = 0;
  QSize last_live_size_;
  int area_kind_ = -1;    // the grabbed sampling area (kArea*)
  int area_handle_ = -1;  // its grabbed handle, -1 none
  bool area_moved_ = false;
  QPoint area_last_;
  bool area_hover_ = false;  // the cursor shows an area's handle
  // The selection rectangle in live-frame pixels, and the drag that makes it.
  QRect selection_;
  bool has_selection_ = false;
  bool selecting_ = false;
  QPoint selection_anchor_;
};

// The camera of the live window has a hardware sequencer: the IO sheet shows its advanced page.
inline bool AdvancedIoSupported = false;

// The one live or playback frame, or null.
CVideoFrame* current_video_frame();
// Makes the live window (when none exists) and opens the camera in it; false without a main frame.
bool OpenCameraWindow(const kapp::VideoDeviceRequest& camera);
// Plays a video file in the video window (kind 2), or shows a network stream (kind 1).
bool OpenVideoWindow(const std::u16string& source, bool stream);
// Wires the live window into the shell: camera list, capture commands, trigger callback, exit.
void install_live_windows();
// The camera pane's region and binning requests (live_roi.cpp).
void install_live_region_hooks();

}  // namespace kviews
