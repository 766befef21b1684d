// The view of an image window: it owns the image, its measurement layers and its undo history,
// paints the image with the layers and the selection over it, and turns mouse, keyboard and
// commands into selections, zooming, measurement-tool actions and the window's file commands.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/save_info.h"
#include "image/dib.h"
#include "kit/saveable_view.h"
#include "measure/layers/layers.h"
#include "measure/shapes/tools.h"
#include "platform/base/wintypes.h"
#include "platform/ui/command.h"
#include "platform/ui/window.h"
#include "views/geometry.h"
#include "views/grid_host.h"
#include "views/layer_view.h"
#include "views/overlay_host.h"
#include "views/touch.h"
#include "views/view_ids.h"

struct SerFile;
struct ShrinkBands;
class QPainter;

namespace gfx {
class Canvas;
}

namespace kapp {
class ProgressJob;
}

namespace kviews {

class CVantorFrame;
class GlPicture;

// Scrolling by a distance; the pan tracker and touch pan use it.
class IScroll {
 public:
  virtual ~IScroll() = default;
  virtual void ScrollBy(int dx, int dy) = 0;
};

// What the view needs of the world that the later subsystems provide. Unset members mean the
// service is not there (the command explains itself or stays disabled).
struct ViewServices {
  // Saves the view (File Save road); false when it failed or was cancelled.
  std::function<bool(class CVantorView*)> save;
  // Saves the view to a path chosen for it (Batch Save), in the format of its extension.
  std::function<bool(class CVantorView*, const std::u16string& path)> save_to;
  // Opens a copy of a bitmap in a new untitled image window.
  std::function<void(kimage::Dib, const ImageSaveInfo* info)> open_copy;
  // Shows the folder of a path in the folder browser.
  std::function<void(const std::u16string& path)> browse_folder;
  // Fetches an address into memory behind a progress dialog; false when it failed or was cancelled
  // (a failure has been reported, a cancel not).
  std::function<bool(const std::u16string& url, std::vector<std::uint8_t>& data, QWidget* owner)> download;
  // Save As and Quick Save of the save road, and whether each can run now.
  std::function<bool(class CVantorView*)> save_as;
  std::function<bool(class CVantorView*)> quick_save;
  std::function<bool(const class CVantorView*)> can_save, can_save_as, can_quick_save;
  // Writes a window without a file of its own but with a database key back into its stored image
  // (installed by the database window); false when it failed (the user has been told).
  std::function<bool(class CVantorView*)> save_to_database;
  // Asks the size of the measurement texts burnt into exported pictures (stored for
  // RenderWithOverlays) for images of that height; false when the user cancelled.
  std::function<bool(int image_height, QWidget* owner)> export_options;
};
ViewServices& view_services();

// Process-wide display values fixed at start-up.
struct ViewMetrics {
  int dpi_x = 96, dpi_y = 96;
  int grab_margin = 3;                                   // G
  int handle_half = 5;                                   // H
  std::uint64_t memory_budget = std::uint64_t{1} << 30;  // B: bytes a display cache may take
  int crosshair = -1;                                    // imgMouse\hv: -1 none, 0 single lines, 1..5 double lines
};
ViewMetrics& view_metrics();
// Whether the mouse wheel zooms with these keys held: always, or only with Ctrl while the
// preferences' Settings\CtrlZoom (on for a new user) is on. Read each time, so a change applies at once.
bool wheel_zooms(Qt::KeyboardModifiers mods);
// Reads the settings and the screen once (start-up).
void init_view_metrics();
// The memory budget B of a machine with that much memory.
std::uint64_t memory_budget_for(std::uint64_t physical_bytes);

class CVantorView : public QAbstractScrollArea,
                    public ui::Window,
                    public ui::CommandTarget,
                    public kapp::SaveableView,
                    public IScroll,
                    public OverlayHost,
                    public GridHost,
                    public LayerView {
 public:
  CVantorView(CVantorFrame* frame, int kind);
  ~CVantorView() override;

  // ---- the data ----------------------------------------------------------------------------------
  int kind() const { return kind_; }
  CVantorFrame* frame() const { return frame_; }
  // Hands the image (or its selection) to whoever shows its histogram; set by the analysis tools.
  static inline std::function<void(CVantorView*)> histogram_hook;
  // The same moments for the line profile window, set by the processing commands.
  static inline std::function<void(CVantorView*)> profile_hook;
  // Told when the view becomes the active one (the manual count follows it).
  static inline std::function<void(CVantorView*)> activate_hook;
  // Told by the frame when the current length unit changed.
  static inline std::function<void(CVantorView*)> length_unit_hook;
  // A layer event of the measurement module for this view's layers: a new current layer ends an
  // image selection or an object selection that no longer fits (code 8); codes 6 and 8 refresh the
  // line profile.
  void OnMeasureEvent(int code) override;
  void UpdateHistogram() {
    if (histogram_hook) histogram_hook(this);
    if (profile_hook) profile_hook(this);
  }
  const kimage::Dib* image() const { return image_.empty() ? nullptr : &image_; }
  // For an edit in place: a cache worker still reading the image is left its own block.
  kimage::Dib* mutable_image();
  std::uint32_t state() const { return state_; }
  void set_state_bits(std::uint32_t bits);  // refreshes the title when 28 or 29 turn on
  void clear_state_bits(std::uint32_t bits);
  const std::u16string& path() const { return path_; }
  bool titled() const { return titled_; }
  bool is_url() const { return url_; }
  unsigned untitled_number() const { return untitled_number_; }
  ImageSaveInfo& save_info() { return *save_info_; }
  const ImageSaveInfo& save_info() const { return *save_info_; }
  int kvq_mode() const { return kvq_mode_; }
  void set_kvq_mode(int m) { kvq_mode_ = m; }
  POINT canvas_offset() const { return canvas_offset_; }
  void set_canvas_offset(POINT p) { canvas_offset_ = p; }
  int origin_kind() const { return origin_kind_; }
  const SYSTEMTIME& creation_time() const { return creation_time_; }
  int mouse_mode() const { return mouse_mode_; }
  Ratio zoom() const { return {zoom_num_, zoom_den_}; }
  const FRect& selection() const { return selection_; }
  // The grid over the image (views/grids.h).
  int grid_mode() const override { return grid_mode_; }
  void set_grid_mode_value(int mode) override { grid_mode_ = mode; }
  const QObject* grid_owner() const override { return this; }
  bool grid_has_content() const override { return HasImage(); }
  SIZE grid_image_size() const override;
  Ratio grid_zoom() const override { return zoom(); }
  double grid_resolution() const override;
  QRect grid_image_rect() const override;
  QWidget* grid_viewport() const override { return viewport(); }
  void grid_repaint() override;

  // Puts an image into the view (the open roads): the view takes it, registers its history with an
  // "open" step, recomputes its geometry and fits it to the window. `path` is the file or URL it came
  // from, empty for an untitled image; `foreign` marks a reader other than the own format's.
  struct FillOptions {
    std::u16string path;
    bool titled = false;
    bool url = false;
    bool foreign = false;
    int origin_kind = 0;
    bool fit = true;
  };
  void FillWithImage(kimage::Dib dib, const FillOptions& o);
  // Replaces the image after an edit (old one freed) and runs the after-edit hook.
  void ReplaceImage(kimage::Dib dib);
  void SetResolution(double pixels_per_metre);
  // After a save to `path`: the image is no longer modified (nor the layers, when they went along).
  void mark_saved(const std::u16string& path, bool layers_saved);
  // Opens a file into the view by its extension; false (reported) when it cannot be read.
  // False when the file did not open (reported) or a close came during the open: the caller closes
  // the window then.
  bool OpenFile(const std::u16string& path);

  // SER windows keep their file open and show one frame of it at a time (views/ser_view.cpp).
  const SerFile* ser_file() const { return ser_.get(); }
  // Asks for the frame `which` names (files/ser.h: 0 first, 1 next, kSerPrevious, ~n the frame n),
  // counted from the frame asked for last. It is read on a worker and shown when it arrives; what is
  // asked while a read runs is read next, in one read, so a held key never queues reads. A frame
  // that cannot be read leaves the picture as it was. False without an open file.
  bool ShowSerFrame(std::int32_t which);
  // The frame asked for last (the one shown once no read runs), -1 without a file.
  std::int32_t ser_frame_asked() const { return ser_ ? ser_asked_ : -1; }
  bool ser_frame_reading() const { return ser_reading_; }
  // Until the frame asked for has arrived (or could not be read), pumping messages.
  void WaitForSerFrame();

  // ---- the view's own operations -----------------------------------------------------------------
  virtual bool CanEdit() const;
  virtual bool HasImage() const { return !image_.empty(); }
  virtual bool DrawsBaseImage() const { return true; }
  virtual void OnZoomApplied() {}
  virtual void AfterScroll();
  // Corner code and rectangle that painting leaves alone (client coordinates).
  virtual int GetKeepOutRect(RECT* r) const {
    *r = RECT{};
    return 0;
  }
  virtual void DrawExtraGdi(gfx::Canvas&, const RECT&) {}
  virtual bool NeedsBufferedDraw() const;

  // The key of the database record the image came from or went to (empty: none).
  const std::u16string& database_key() const { return database_key_; }
  // After the image was stored in the database: a view without a file of its own takes the key
  // and is no longer modified (views/view_transfer.cpp).
  void MarkStoredInDatabase(const std::u16string& key);
  // Opened from the database under its stored name: titled "*<name>" while it has no file.
  void SetStoredName(const std::u16string& name) {
    stored_name_ = name;
    UpdateTitle();
  }

  // Set while the colour composite uses the window (a source or its result): it refuses to close.
  bool composite_mark() const { return composite_mark_; }
  void set_composite_mark(bool on) { composite_mark_ = on; }

  // While a manual count is attached the image takes no edits (its marks are in image pixels).
  bool manual_count_attached() const { return manual_count_attached_; }
  void set_manual_count_attached(bool on) { manual_count_attached_ = on; }
  // While a histogram or colour-cube count previews into the image it takes no edits either.
  bool count_preview() const { return count_preview_; }
  void set_count_preview(bool on) { count_preview_ = on; }
  // Off while a tool window runs a modal step: CloseToolWindows then leaves the tool windows open.
  bool tool_window_guard() const { return tool_window_lock_ != 0; }
  void set_tool_window_guard(bool on) { tool_window_lock_ = on ? 1 : 0; }

  bool HasContent() const;
  bool CanStartSegmentation() const;
  bool IsDeepImage() const;
  bool HasUnsavedLayers() const;

  // ---- geometry ----------------------------------------------------------------------------------
  RECT GetImageRect() const;  // device coordinates (client plus scroll)
  QPoint scroll_position() const;
  SIZE client_size() const;
  bool IsInImageRect(QPoint client) const;
  bool IsNearImageRect(QPoint client) const;
  RECT GetSelectionClientRect() const;      // device coordinates
  void UpdateImageGeometry(unsigned what);  // bit 0 geometry, bit 1 calibration
  void OnImageEdited(bool modified);
  void DropScaledCache();
  bool ClientToImagePoint(QPoint& p) const;
  bool ClipToImageRect(POINT p0, POINT p1, RECT* out) const;
  void ClampSelection();
  // The image size rectangle operations work in.
  SIZE RectOperationSize(bool binned) const;
  int HitTestRect(POINT p, const RECT& r, int area_kind) const;
  bool MoveRect(float dx, float dy, FRect& r, bool binned) const;
  bool ResizeRect(float dx, float dy, int& handle, FRect& r, bool binned) const;
  bool ResizeRectMin(float dx, float dy, int handle, FRect& r, float min_width) const;
  void NotifyClientOffset();

  // ---- zoom and scrolling ------------------------------------------------------------------------
  void SetZoom(int numerator, int denominator);
  void ZoomTo(int percent);  // negative: fit mode
  void ZoomFit(int mode);
  bool ClientCentreToImage(POINT* out) const;
  void CentreOnImagePoint(POINT p);
  void ScrollBy(int dx, int dy) override;  // IScroll
  // Scrolls to a device position; the change of the scroll bars runs AfterScroll.
  void ScrollToDevice(QPoint p);

  // ---- painting ----------------------------------------------------------------------------------
  // The picture to draw at W x H: the scaled cache when one applies and is ready, else the image
  // itself (`from_image`), stretched from its own rows. A cache of a large image is built on a
  // worker; until it arrives the image itself is stretched from its rows.
  struct Source {
    const QImage* image = nullptr;  // the cache, top row first
    bool from_image = false;
    bool smooth = false;
    QRect part;  // a cache still being finished: the part of it that is (empty: all of it)
  };
  Source GetScaledBitmap(int W, int H);
  bool has_scaled_cache() const { return !cache_.isNull(); }
  QSize scaled_cache_size() const { return cache_.size(); }
  bool scaled_cache_pending() const { return cache_job_running_ || shown_here_.has_value(); }
  // Waits for a cache being built and installs it (tests, benchmarks).
  void WaitForScaledCache();
  // Waits until the cache being built is finished where the window shows it (tests, benchmarks).
  void WaitForShownCache();
  // Paints the view into a painter over its client area (the widget paint and the benchmarks).
  void PaintClient(QPainter& p, const QRect& update);
  // Counts every new picture (a replaced or edited image), so copies of it know when they are old.
  std::uint64_t image_serial() const { return image_serial_; }
  // Moves the view to the accelerated or the painter path, as the switch says (views/gl_view.h).
  void ApplyAcceleratedView();
  // The same for this view alone (tests, benchmarks); the accelerated path only where OpenGL is.
  void UseAcceleratedPath(bool on);
  // The GL picture while the view paints through OpenGL, else null.
  GlPicture* gl_picture() const { return gl_.get(); }
  // Announces the view's image changes to the thumbnail strip when there is one.
  static inline std::function<void(CVantorView*)> strip_hook;

  // ---- state services ----------------------------------------------------------------------------
  bool QuerySaveOnClose();
  // A new 24-bit bitmap of the image with the layers burnt in (what 0) or the manual-count marks
  // (what 1); empty on failure.
  kimage::Dib RenderWithOverlaysGdi(const kimage::Dib& bitmap, int what, int font_size, int weight);
  kimage::Dib RenderWithOverlays(double* resolution, int* origin_kind);
  // The same after asking for the texts' size and weight (the export options, unless "ShowDlg" of
  // "ExportOptions" is off or no one installed the question); *cancelled when the user declined.
  kimage::Dib RenderWithOverlaysAsked(double* resolution, int* origin_kind, bool* cancelled);
  // The question: the image height in, the size in points and the weight index out; false: cancelled.
  static inline std::function<bool(QWidget* owner, int image_height, int* size, int* weight)> export_options_hook;
  void CloseToolWindows() override;
  void AddOverlay(ViewOverlay* o) override;
  void RemoveOverlay(ViewOverlay* o) override;
  const std::vector<ViewOverlay*>& overlays() const { return overlays_; }
  // OverlayHost
  QWidget* overlay_widget() override { return viewport(); }
  QWidget* overlay_owner() override { return window(); }
  int overlay_kind() const override { return kind_; }
  QRect OverlayImageRect() const override;
  Ratio OverlayZoom() const override { return zoom(); }
  QSize OverlayImageSize() const override;
  void EndMouseTracking(unsigned flags, QPoint client, bool commit);
  void UpdateTitle();
  QString TitleText() const;

  // SaveableView
  int view_kind() const override { return kind_; }
  bool image_modified() const override { return (state_ & kStateImageModified) != 0; }
  bool layers_modified() const override { return (state_ & kStateLayersModified) != 0; }
  bool loaded_from_file() const override { return (state_ & kStateForeignReader) != 0; }
  std::size_t layer_count() const override { return layers_->layers.size(); }
  bool Save() override;
  void activate_frame() override;
  int bit_count() const override { return image_.empty() ? 0 : image_.header()->biBitCount; }
  bool has_own_file() const override { return titled_ && !url_; }
  std::u16string title() const override { return TitleText().toStdU16String(); }
  unsigned sequence_number() const override { return untitled_number_; }
  bool SaveTo(const std::u16string& path) override;
  bool opening() const override { return opening_; }
  void CancelOpen() override;

  // The process-wide last chosen mouse mode (new views start with it).
  static int last_mouse_mode;
  // The views of kinds 0, 3, 4 and 5 in creation order.
  static const std::vector<CVantorView*>& image_views();

  CommandTarget* as_command_target() override { return this; }
  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;
  // Commands of the tools above the views (analysis), added once at start-up.
  static void AddCommands(std::vector<ui::CommandTable::Entry> entries);

  // Undo callbacks.
  kimage::Dib UndoSnapshot() const;
  bool UndoRestoreImage(const kimage::Dib* bytes);
  bool RestoreUndoEntry(const kimage::Dib* bytes, int kind, POINT offset);

  // Mouse handlers (public for tests that drive them without an input device).
  void OnLButtonDown(unsigned flags, QPoint client);
  void OnMouseMove(unsigned flags, QPoint client);
  void OnLButtonUp(unsigned flags, QPoint client);
  void OnRButtonDown(unsigned flags, QPoint client);
  void OnRButtonUp(unsigned flags, QPoint client);
  void OnMButtonDown(unsigned flags, QPoint client);
  bool OnKeyDown(int key, Qt::KeyboardModifiers mods, int repeat = 1);
  // The pipette's text for an image pixel (rows counted from the top).
  QString PipetteText(int x, int y) const;

 protected:
  const ui::CommandTable& commands() const override;
  const ui::MessageTable& messages() const override { return kMessages; }

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void setupViewport(QWidget* viewport) override;

 private:
  friend class CVantorFrame;
  void InstallTouch();
  std::unique_ptr<TouchGestures> touch_;
  static std::vector<ui::CommandTable::Entry> command_entries();
  void OnActivateView(bool activate);
  void OnDestroy();
  void OnLayersChanged();
  void UpdateScrollRanges();
  void ApplyZoomCommand(std::uint32_t id);
  void set_cursor_shape(Qt::CursorShape c);
  // LayerView
  ui::Hwnd layer_hwnd() const override { return hwnd(); }
  QWidget* viewport_of_layers() const override { return viewport(); }
  bool HasLayerContent() const override { return HasContent(); }
  int layer_mouse_mode() const override { return mouse_mode_; }
  void set_layer_mouse_mode(int mode) override { SetMouseMode(mode); }
  void DrawSelection(QPainter& p);
  QRegion SelectionRegion() const;
  QRegion CrosshairRegion() const;
  void RefreshPipette(QPoint client);
  void SetMouseMode(int mode);
  void AfterModeChange();
  // Image changes mark the image modified in still, live-stitching and live-EDF views only.
  bool edits_mark_modified() const { return kind_ == kKindStill || kind_ == kKindLiveStitch || kind_ == kKindLiveEdf; }
  kmeasure::CTool* current_tool() const;

  // Commands.
  void OnTrack();
  void OnPipette();
  void OnImageSelect();
  void OnSelectAll();
  void OnSelectNone();
  void OnCopy();
  void OnPaste();
  void OnDelete();
  void OnSerNextFrame();
  void OnSerPreviousFrame();
  void OnUpdateSerNextFrame(ui::CommandState& s);
  void OnUpdateSerPreviousFrame(ui::CommandState& s);
  void DeleteCurrentSerFrame();
  // Opens the SER file of `path` and reads its first frame (behind the open's progress); empty with
  // the reason in `error`, or with *cancelled set when the user stopped the read.
  bool OpenFileNow(const std::u16string& path);
  kimage::Dib OpenSerFrames(const std::u16string& path, QString* error, bool* cancelled);
  // The slider's position follows the frame asked for, the main frame's frame number the frame shown
  // (the slider's range is set when the file opens and after a deletion).
  void AnnounceSerFrame();
  void OnMergeToImage();
  void OnScaleBar();
  void OnCopyFullPath();
  void OnBrowseContainingFolder();
  void OnFileProperties();
  void OnOpenContainingFolder();
  void OnZoom(std::uint32_t id);
  void StepZoom(bool in);
  void OnZoomIn();
  void OnZoomOut();
  void OnFileSave();
  void OnFileSaveAs();
  void OnQuickSave();
  void OnUpdateTrack(ui::CommandState& s);
  void OnUpdatePipette(ui::CommandState& s);
  void OnUpdateImageSelect(ui::CommandState& s);
  void OnUpdateSelectAll(ui::CommandState& s);
  void OnUpdateSelectNone(ui::CommandState& s);
  void OnUpdateCopy(ui::CommandState& s);
  void OnUpdatePaste(ui::CommandState& s);
  void OnUpdateDelete(ui::CommandState& s);
  void OnUpdateMergeToImage(ui::CommandState& s);
  void OnUpdateWithContent(ui::CommandState& s);
  void OnUpdateActualSize(ui::CommandState& s);
  void OnUpdateCopyFullPath(ui::CommandState& s);
  void OnUpdateContainingFolder(ui::CommandState& s);
  void OnUpdateFileProperties(ui::CommandState& s);
  void OnUpdateFileSave(ui::CommandState& s);
  void OnUpdateFileSaveAs(ui::CommandState& s);
  void OnUpdateQuickSave(ui::CommandState& s);

  // Messages.
  ui::LRESULT OnOpenPathMessage(ui::Message& m);
  ui::LRESULT OnCancelModeMessage(ui::Message& m);
  ui::LRESULT OnClearCrosshairMessage(ui::Message& m);

  int kind_;
  CVantorFrame* frame_;
  SYSTEMTIME creation_time_{};
  int grid_mode_ = 0;
  int mouse_mode_ = kModeTrack;
  unsigned untitled_number_ = 0;
  std::u16string path_;
  std::u16string database_key_;
  std::u16string stored_name_;
  kimage::Dib image_;
  QImage cache_;       // the image at the destination size, top row first
  QRect cache_part_;   // while a worker finishes the cache: the part of it already made
  QImage view_image_;  // a view of the image's own rows for Qt (bottom-up), or a converted copy
  bool view_image_flipped_ = true;
  QImage scratch_;  // the visible rows of the image, top row first, for one paint
  // The cache being built on a worker: its size and generation; a newer request waits.
  struct CacheRequest {
    QSize size;
    bool full = false;  // a full-size 24-bit copy of a deep image
    std::uint64_t generation = 0;
    QRect shown;  // the part of the cache the window shows, made first (empty: no such part)
    // The cache's picture, taken at the request: the job and the view make `shown` together in
    // the shared bands, the job makes the rest.
    QImage begun;
    std::shared_ptr<ShrinkBands> shown_bands;
  };
  std::uint64_t cache_generation_ = 0;
  bool cache_job_running_ = false;
  std::optional<CacheRequest> cache_running_, cache_pending_;
  // A cache whose shown part the view makes itself after the paint that asked for it, unless its
  // job has begun it first.
  std::optional<CacheRequest> shown_here_;
  void RequestScaledCache(QSize size, bool full);
  // Whether the view's own thread makes the shown part of that cache (a shrink small enough).
  bool MakesShownPartHere(const CacheRequest& r) const;
  ui::LRESULT OnMakeShownPart(ui::Message& m);
  // Starts the job, or queues it behind the running one (which is told to stop).
  void QueueCacheJob(const CacheRequest& r);
  // The part of a cache of that size the client shows, when the cache is the image rectangle's size.
  QRect ShownCachePart(QSize size) const;
  void StartCacheJob(const CacheRequest& r);
  // Tells a running cache job that its cache is no longer wanted (it stops early).
  void StopCacheJob();
  // Every replacement of the image goes through here (a worker may still be reading the old one).
  void take_image(kimage::Dib dib);
  std::shared_ptr<struct CacheSource> cache_source_;
  std::shared_ptr<struct ImageReads> image_reads_;
  // A hold on the image's block for a reader off this thread, which the view does not free or
  // edit in place while it is held: the cache's worker (`worker`, an edit meanwhile goes to a copy)
  // or the paint's helpers (an edit waits for them). Null without an image.
  std::shared_ptr<void> HoldImageBlock(bool worker);
  // A deep image at 8 bits (a grey one, its one channel) or 24, made by the first cache job and
  // kept for the zoom steps after it.
  std::shared_ptr<const kimage::Dib> shown24_;
  // A deep image sampled straight into the window while its cache is on its way.
  void DrawDeepSampled(QPainter& p, const QRect& I, const QRect& target);
  ui::LRESULT OnScaledCacheReady(ui::Message& m);
  void DrawFromImage(QPainter& p, const QRect& I, const QRect& target, bool smooth);
  // A reduced 24-bit picture sampled straight into the window's pixels.
  void DrawReducedSampled(QPainter& p, const QRect& I, const QRect& target);
  // The picture where the image rectangle I meets the target (client coordinates).
  void DrawPicture(QPainter& p, const QRect& I, const QRect& target);
  // The picture with the grid over it, while a grid shows, and what it was drawn for.
  struct CompositeKey {
    QRect image_rect;
    std::uint64_t serial = 0;
    qint64 cache = 0;
    std::uint64_t grid = 0;
    bool cache_pending = false;
    bool operator==(const CompositeKey&) const = default;
  };
  QImage composite_;
  CompositeKey composite_key_;
  std::unique_ptr<ImageSaveInfo> save_info_;
  std::unique_ptr<SerFile> ser_;  // SER windows: the open file
  // SER frames are read on a worker: the frame asked for last, whether a read runs, and the file's
  // generation (a read of a file since closed or changed is dropped when it arrives).
  std::int32_t ser_asked_ = 0;
  bool ser_reading_ = false;
  std::uint64_t ser_generation_ = 0;
  void StartSerRead();
  void ForgetSerReads();
  ui::LRESULT OnSerFrameRead(ui::Message& m);
  int kvq_mode_ = 1;
  std::uint32_t state_ = 0;
  int zoom_num_ = 1, zoom_den_ = 1;
  bool titled_ = false, url_ = false;
  int origin_kind_ = 0;
  int selection_handle_ = kHandleNone;
  FRect selection_;
  POINT press_{}, last_{};
  bool drag_armed_ = false;
  QPoint drag_press_;
  bool crosshair_drawn_ = false;
  QPoint crosshair_point_;
  POINT canvas_offset_{};
  bool panning_ = false;
  QPoint pan_last_;
  bool captured_ = false;
  std::uint8_t tool_window_lock_ = 1;
  bool destroyed_ = false;
  // During OpenFile: the decode's job while one runs, and a close asked for meanwhile.
  bool opening_ = false;
  bool close_after_open_ = false;
  kapp::ProgressJob* open_job_ = nullptr;
  bool composite_mark_ = false;
  bool manual_count_attached_ = false;
  bool count_preview_ = false;
  std::vector<ViewOverlay*> overlays_;
  ViewOverlay* overlay_grab_ = nullptr;  // the overlay that took the last press
  std::uint64_t image_serial_ = 0;
  std::unique_ptr<GlPicture> gl_;
  void ReleaseGl();
};

// The window title of a path: the part after the last slash; an address loses its query first and is
// then unescaped.
QString title_of_path(QString path, bool url);

// The view a client point of a tool window belongs to, or null.
CVantorView* view_of_window(kmeasure::ViewWindow w);

// The repaint of a dialog's preview: the view's scaled picture is made again from its image. A
// null view is nothing.
void RefreshPreview(CVantorView* view);

// A bitmap on the clipboard as a device-independent bitmap and as an image.
void CopyDibToClipboard(const kimage::Dib& dib);

}  // namespace kviews
