/*
 * Holds the picture of an image window and carries it from opening to closing. OpenFile guards and
 * wraps OpenFileNow, which picks a decoder by edition, window kind and file ending; FillWithImage
 * then names the picture, fits the zoom and restarts the undo history. Later changes end in state
 * bits, which drive the star in the title and the question in QuerySaveOnClose. Undo steps come
 * back through the restore methods near the end, each working on its own copy. Image views are
 * also kept in a process-wide list, through which other code finds them by file or window pointer.
 */
#include "views/vantor_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <vector>

#include "files/fits.h"
#include "files/kvq.h"
#include "files/ser.h"
#include "image/kernels.h"
#include "image/pixel_access.h"
#include "image/qt/data_object.h"
#include "image/qt/dib_qimage.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/shell_dialogs.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "measure/layers/blob.h"
#include "measure/layers/hub.h"
#include "measure/layers/services.h"
#include "measure/shapes/tools.h"
#include "measure/tools/mouse_tools.h"
#include "outside/fennick/fennick.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/gfx/painter_canvas.h"
#include "platform/ui/message_box.h"
#include "views/gl_view.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view_internal.h"
#include "views/view_commands.h"
#include "views/view_tools.h"
#include "views/view_undo.h"

namespace kviews {

namespace {
std::vector<CVantorView*>& image_view_list() {
  static std::vector<CVantorView*> list;
  return list;
}
// Runs on for the whole process: a number is not given out again when its untitled window closes.
unsigned g_untitled_counter = 0;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

}  // namespace

// The main frame's status pane and zoom box, when there is a main frame.
void show_zoom_in_combo(Ratio r) {
  if (kapp::frame()) kapp::frame()->set_zoom_combo_text(static_cast<unsigned>(r.num), static_cast<unsigned>(r.den));
}

// The mode a newly built view starts with, shared by all views.
int CVantorView::last_mouse_mode = kModeTrack;

const std::vector<CVantorView*>& CVantorView::image_views() { return image_view_list(); }

ViewServices& view_services() {
  static ViewServices s;
  return s;
}

ViewMetrics& view_metrics() {
  static ViewMetrics m;
  return m;
}

// Grants a share of the physical memory in steps: 16 GiB and more give 4 GiB, 12 GiB gives 2 GiB,
// 4 GiB gives 1 GiB. An unknown size is passed as 0 and falls into the lowest step of 512 MiB.
std::uint64_t memory_budget_for(std::uint64_t physical) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  if (physical >= 16 * GiB) return 4 * GiB;
  if (physical >= 8 * GiB) return 2 * GiB;
  if (physical >= 2 * GiB) return GiB;
  return GiB / 2;
}

void init_view_metrics() {
  ViewMetrics& m = view_metrics();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    m.dpi_x = static_cast<int>(std::lround(s->logicalDotsPerInchX()));
    m.dpi_y = static_cast<int>(std::lround(s->logicalDotsPerInchY()));
  }
  // Without a primary screen, or with a useless value from it, 96 dpi is assumed. This must
  // precede the two scaled sizes below, which are computed once from these fields.
  if (m.dpi_x <= 0) m.dpi_x = 96;
  if (m.dpi_y <= 0) m.dpi_y = 96;
  m.grab_margin = scale_for_dpi(3, m.dpi_x);
  m.handle_half = scale_for_dpi(5, m.dpi_y);
  std::uint64_t physical = 0;
  if (std::ifstream mem("/proc/meminfo"); mem) {
    std::string key;
    std::uint64_t kb = 0;
    // Each turn reads a name and a number, and ignore() then skips the unit up to the line end.
    // MemTotal is given in units of 1024 bytes. If the file cannot be read or the entry is not
    // found, physical stays 0 and gets the smallest budget.
    while (mem >> key >> kb) {
      if (key == "MemTotal:") {
        physical = kb * 1024;
        break;
      }
      mem.ignore(64, '\n');
    }
  }
  m.memory_budget = memory_budget_for(physical);
  m.crosshair = std::clamp(store().GetProfileInt(u"imgMouse", u"hv", -1), -1, 5);
}

bool wheel_zooms(Qt::KeyboardModifiers mods) {
  // With CtrlZoom off the plain wheel zooms; with it on, Ctrl has to be held.
  return !kapp::startup_settings().first.CtrlZoom || (mods & Qt::ControlModifier);
}

// The pointer is only compared, not followed, so a window value that is no longer in the list
// gives null. The cast goes from CVantorView itself, as in the InitLayers call; a cast from one of
// its base classes could yield another address.
CVantorView* view_of_window(kmeasure::ViewWindow w) {
  for (CVantorView* v : image_view_list())
    if (static_cast<const void*>(v) == w) return v;
  return nullptr;
}

// ---- construction --------------------------------------------------------------------------------

CVantorView::CVantorView(CVantorFrame* frame, int kind)
    : QAbstractScrollArea(frame), ui::Window(this), kind_(kind), frame_(frame) {
  setObjectName(QStringLiteral("view"));
  creation_time_ = kbase::local_time_now();
  grid_mode_ = std::clamp(store().GetProfileInt(u"Ruler", u"Grid", 0), 0, 3);
  mouse_mode_ = last_mouse_mode;
  // Live windows do not take over the pipette. last_mouse_mode keeps it, so the next still window
  // starts with it again.
  if (is_live_kind(kind) && mouse_mode_ == kModePipette) mouse_mode_ = kModeTrack;
  InitLayers(static_cast<const void*>(this), [this] { OnLayersChanged(); });
  save_info_ = std::make_unique<ImageSaveInfo>();
  // Zeroed as raw bytes, which also clears the image library's block inside it; ImageSaveInfo must
  // therefore remain a plain struct without members that need construction.
  std::memset(save_info_.get(), 0, sizeof(ImageSaveInfo));
  // The own format's default body is the compressed bitmap, in both editions.
  kvq_mode_ = kapp::IsAstronomyEdition ? std::clamp(store().GetProfileInt(u"Settings", u"KvqCompress", 1), 0, 2) : 1;
  if (is_image_kind(kind)) {
    auto& list = image_view_list();
    // Two registrations: the local list serves lookups among views, the shell's list serves the
    // saving pass at exit. They end at different times, the shell's in OnDestroy and the local one
    // in the destructor.
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
    kapp::shell_state().image_views.push_back(this);
  }
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Qt does not clear the viewport before painting, so the paint code has to cover the whole area
  // itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  set_cursor_shape(Qt::OpenHandCursor);
  InstallTouch();
  ApplyAcceleratedView();
}

void CVantorView::ApplyAcceleratedView() { UseAcceleratedPath(accelerated_view_on()); }

void CVantorView::UseAcceleratedPath(bool on) {
  const bool want = on && opengl_available();
  // Nothing to do when the viewport is already of the wanted type. Without OpenGL the wish is
  // dropped and the plain widget stays.
  if (want == is_gl_viewport(viewport())) return;
  // Must come before setViewport, which deletes the old viewport and with it the context that the
  // texture belongs to.
  ReleaseGl();
  const Qt::CursorShape c = viewport()->cursor().shape();
  setViewport(want ? make_gl_viewport() : new QWidget);
  // The new viewport is a fresh widget, so the attributes set in the constructor and the cursor
  // saved above have to be applied again.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(c);
  if (want) gl_ = std::make_unique<GlPicture>();
  UpdateScrollRanges();
  viewport()->update();
}

void CVantorView::ReleaseGl() {
  if (!gl_) return;
  // The texture goes with its context current.
  if (auto* w = qobject_cast<QOpenGLWidget*>(viewport()); w && w->context()) {
    w->makeCurrent();
    gl_->Release();
    w->doneCurrent();
  }
  gl_.reset();
}

CVantorView::~CVantorView() {
  // First, while the viewport and its context still exist. OnDestroy follows for views whose frame
  // was destroyed without passing through closeEvent.
  ReleaseGl();
  OnDestroy();
  take_image({});
  cache_ = QImage();
  auto& list = image_view_list();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  ReleaseLayers();
}

void CVantorView::OnDestroy() {
  // Reached from the frame's closeEvent and again from the destructor; the flag makes the second
  // call do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  // A closed window lingers until it is deleted: it leaves the application's open views now, so
  // the exit's pass over them does not ask again about an image the user already answered.
  auto& shell = kapp::shell_state().image_views;
  shell.erase(std::remove(shell.begin(), shell.end(), static_cast<kapp::SaveableView*>(this)), shell.end());
  CloseToolWindows();
  // The undo history knows the view by a bare pointer, so its entries must go before the view
  // does.
  undo_destroy(this);
}

void CVantorView::OnLayersChanged() { set_state_bits(kStateLayersModified); }

void CVantorView::set_state_bits(std::uint32_t bits) {
  const std::uint32_t before = state_;
  state_ |= bits;
  // The title shows a star for these two bits only, and is refreshed only when the state really
  // changed, so repeated edits of a modified image cost no title update.
  if ((bits & (kStateImageModified | kStateLayersModified)) && before != state_) UpdateTitle();
}

void CVantorView::clear_state_bits(std::uint32_t bits) {
  const std::uint32_t before = state_;
  state_ &= ~bits;
  if (before != state_) UpdateTitle();
}

// ---- filling the view ----------------------------------------------------------------------------

void CVantorView::FillWithImage(kimage::Dib dib, const FillOptions& o) {
  if (o.path.empty()) {
    untitled_number_ = ++g_untitled_counter;
    // The number is padded to four digits: the seventh untitled image is called "0007".
    path_ = QStringLiteral("%1").arg(untitled_number_, 4, 10, QLatin1Char('0')).toStdU16String();
    titled_ = false;
  } else if (o.path[0] == u'*') {
    // A leading star marks a name that is shown but is no file: the star is cut off and the image
    // stays untitled, whatever o.titled says.
    path_ = o.path.substr(1);
    titled_ = false;
  } else {
    path_ = o.path;
    titled_ = o.titled;
  }
  url_ = o.url;
  origin_kind_ = o.origin_kind;
  take_image(std::move(dib));
  cache_ = QImage();
  // Written directly instead of through set_state_bits, as the title is refreshed further down
  // anyway.
  if (o.foreign) state_ |= kStateForeignReader;
  if (!image_.empty()) {
    if (o.fit) {
      // A bitmap's height is negative when its rows run from top to bottom, hence the absolute
      // value here and wherever a size is computed.
      int w = image_.width(), h = std::abs(image_.height());
      QSize area = viewport()->size();
      if (QMdiArea* a = kapp::frame() ? kapp::frame_window()->mdi_area() : nullptr) {
        const int margin = scale_for_dpi(28, view_metrics().dpi_x);
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // The fit uses the room of the whole MDI area, less a margin and the caption. An area of
        // 1000 x 800 with a margin of 28 and a caption of 24 leaves 972 x 748.
        area = QSize(a->width() - margin, a->height() - margin - caption);
      }
      if (area.width() > 0 && area.height() > 0 && w > 0 && h > 0) {
        const Ratio z = fit_image_zoom(w, h, area.width(), area.height(), true);
        SetZoom(z.num, z.den);
      }
    }
    // Comes after the naming, because the history takes path_ as its title, and restarts before
    // the opening step is pushed so that this step is the first.
    undo_restart(this, path_);
    undo_push_open(this);
    const float w = static_cast<float>(image_.width()), h = static_cast<float>(std::abs(image_.height()));
    // The selection starts as the middle third in both directions: for a width of 1000,
    // trunc(333.3) = 333, so it runs from 333 to 667.
    selection_ = FRect{std::trunc(w / 3), std::trunc(h / 3), w - std::trunc(w / 3), h - std::trunc(h / 3)};
  }
  UpdateImageGeometry(3);
  UpdateTitle();
  viewport()->update();
  // The window is made active before its file is read: the pane learns of the picture here.
  UpdateHistogram();
}

void CVantorView::ReplaceImage(kimage::Dib dib) {
  take_image(std::move(dib));
  OnImageEdited(true);
}

void CVantorView::OnImageEdited(bool modified) {
  // Iterates over a copy, since an overlay may add or remove overlays while it handles the change,
  // which would invalidate iterators into overlays_.
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->ImageChanged();
  // What was derived from the old pixels is dropped and the serial moves on before the repaint is
  // requested, so the next paint cannot use stale pictures.
  view_image_ = QImage();
  shown24_.reset();
  ++image_serial_;
  DropScaledCache();
  UpdateImageGeometry(3);
  if (modified && edits_mark_modified()) set_state_bits(kStateImageModified);
  viewport()->update();
  UpdateHistogram();
}

void CVantorView::SetResolution(double r) {
  if (image_.empty()) return;
  // Setting the value already in place must not mark the image as modified.
  if (std::fabs(r - save_info_->resolution) < DBL_EPSILON) return;
  save_info_->resolution = r;
  if (!kapp::IsAstronomyEdition) layers_->SetResolution(r);
  frame_->SetRulerScale(r);
  if (edits_mark_modified()) set_state_bits(kStateImageModified);
  viewport()->update();
}

void CVantorView::mark_saved(const std::u16string& path, bool layers_saved) {
  stored_name_.clear();
  // The bits are cleared directly rather than with clear_state_bits, so that the title is
  // refreshed once, at the end, with the new path. When the layers were not written, their bit
  // stays and closing still asks about them.
  if (edits_mark_modified()) state_ &= ~kStateImageModified;
  if (layers_saved) state_ &= ~kStateLayersModified;
  path_ = path;
  titled_ = true;
  url_ = false;
  UpdateTitle();
}

bool CVantorView::OpenFile(const std::u16string& path) {
  // A second open is refused while one is running, because the message loop of the first one's
  // dialogs can deliver such a request.
  if (path.empty() || opening_) return false;
  // The open's dialogs run the message loop: a close handled there only cancels (CancelOpen), and
  // the caller closes the window once this has returned false.
  const kapp::OpenUnderWay counted;
  opening_ = true;
  close_after_open_ = false;
  const bool opened = OpenFileNow(path);
  opening_ = false;
  // False even after a successful decode when a close was requested meanwhile, so the caller
  // closes the window in that case too.
  return opened && !close_after_open_;
}

void CVantorView::CancelOpen() {
  if (!opening_) return;
  // The flag alone is enough to make OpenFile fail; cancelling the job only shortens the wait when
  // a decode is running at that moment.
  close_after_open_ = true;
  if (open_job_) open_job_->Cancel();
}

bool CVantorView::OpenFileNow(const std::u16string& path) {
  // The old content goes before the new file is tried. A failed open therefore leaves an empty
  // view that carries the new path, not the previous picture.
  ser_.reset();
  ForgetSerReads();
  take_image({});
  cache_ = QImage();
  state_ = 0;
  std::memset(save_info_.get(), 0, sizeof(ImageSaveInfo));
  path_ = path;
  titled_ = true;
  // The same rule as in OpenImageWindow: a one-letter scheme is a drive letter and not an address.
  url_ = QUrl(QString::fromStdU16String(path)).scheme().size() > 1;
  UpdateTitle();
  const std::filesystem::path fs_path = kbase::path_from_u16(path);
  kimage::Dib dib;
  // Stays true for every road except the program's own format. It later decides whether removed
  // layers count as unsaved.
  bool foreign = true;
  QString error;
  const bool astronomy = kapp::IsAstronomyEdition;
  const QString name = QString::fromStdU16String(path);
  auto ends_with = [&name](const char* suffix) { return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive); };
  bool cancelled = false;
  QWidget* dialog_parent = window();
  if (!url_ && !astronomy && ends_with(".kvq")) {
    KvqReadResult r = kapp::decode_with_progress(
        dialog_parent, &cancelled, [&] { return ReadKvqFile(fs_path, true); }, &open_job_);
    if (cancelled) return false;
    if (r.image.empty()) {
      // The reader's reason (some failures give none) and, as for every other file, the file's name.
      QString text = QString::fromStdU16String(r.error);
      if (text.isEmpty()) text = tr_key(u"ids_erropenfile");
      ui::MessageBox(text + QStringLiteral("\n") + name, ui::MB_OK | ui::MB_ICONWARNING, this);
      return false;
    }
    dib = std::move(r.image);
    foreign = false;
    kvq_mode_ = r.mode;
    if (!r.blob.empty()) kmeasure::LoadLayerBlob(*layers_, r.blob.data(), r.blob.size());
    // The layers' resolution is taken over only when they have one; a value below DBL_EPSILON
    // means unset.
    if (layers_->resolution >= DBL_EPSILON) save_info_->resolution = layers_->resolution;
  } else if (!url_ && astronomy && ends_with(".ser") && kind_ == kKindSer) {
    dib = OpenSerFrames(path, &error, &cancelled);
  } else if (!url_ && astronomy && ends_with(".ser")) {
    // In a window of any other kind only the first frame is read, and ser_ stays null, so no
    // slider is shown.
    dib = kapp::decode_with_progress(
        dialog_parent, &cancelled, [&] { return ReadSerFirstFrame(fs_path); }, &open_job_);
    if (dib.empty()) error = tr_key(u"ids_erropenfile");
  } else {
    const bool fits_name = ends_with(".fit") || ends_with(".fits");
    std::string fits_error;
    if (!url_ && astronomy && fits_name)
      dib = kapp::decode_with_progress(
          dialog_parent, &cancelled, [&] { return ReadFitsImage(fs_path, &fits_error); }, &open_job_);
    // FITS files have their own reader first, and an empty result falls through to the image
    // library. The cancelled test is needed here: without it, cancelling the first decode would
    // start a second one.
    if (dib.empty() && !cancelled) {
      FennickInfo& info = save_info_->lib;
      // Set before the library call; afterwards the same field is read as the length of the layer
      // blob that came back.
      if (!astronomy) info.layer_blob_length = 1;
      // The library's picture is kept as it comes, not copied.
      if (url_) {
        // An address is fetched into memory first; only http and https are fetched.
        std::vector<std::uint8_t> data;
        // data has to outlive the decode, which reads from it by reference; a missing or failed
        // download leaves dib empty and ends in the message below.
        if (view_services().download && view_services().download(path, data, this))
          dib = kapp::decode_with_progress(
              dialog_parent, &cancelled, [&] { return fennick::open_memory(data.data(), data.size(), &info); },
              &open_job_);
      } else {
        dib = kapp::decode_with_progress(
            dialog_parent, &cancelled, [&] { return fennick::open_file(kbase::path_from_u16(path), &info); },
            &open_job_);
      }
      if (info.layer_blob && info.layer_blob_length > 0 && !dib.empty() && !astronomy) {
        kmeasure::LoadLayerBlob(*layers_, static_cast<const std::uint8_t*>(info.layer_blob), info.layer_blob_length);
        if (layers_->resolution >= DBL_EPSILON) save_info_->resolution = layers_->resolution;
      }
      // The blob was allocated by the library and goes back through its own free function. The
      // fields are cleared because info lives in save_info_, which stays with the view and would
      // otherwise keep a dangling pointer.
      if (info.layer_blob) Fennick_Free(info.layer_blob);
      info.layer_blob = nullptr;
      info.layer_blob_length = 0;
      if (dib.empty()) {
        error = tr_key(u"ids_erropenfile");
        QString why = QString::fromUtf16(info.error_text);
        // The image library reads no FITS: its "unknown format" would hide why a FITS file was refused.
        if (!url_ && astronomy && fits_name) why = QString::fromStdString(fits_error);
        else if (!url_ && astronomy && (ends_with(".fits.gz") || ends_with(".fit.gz")))
          why = QStringLiteral("FITS files packed with gzip are not opened: unpack the file (gunzip) and open the .fits file.");
        else if (const char16_t* other = url_ ? nullptr : kapp::other_edition_format_reason(path, astronomy))
          why = QString::fromUtf16(other);
        // Only the first letter is raised, so "unknown format" becomes "Unknown format" on its own
        // line; the test keeps why[0] from reading an empty string.
        if (!why.isEmpty()) {
          why[0] = why[0].toUpper();
          error += QStringLiteral("\n") + why;
        }
      }
    }
  }
  if (cancelled) return false;  // the user's own choice: nothing to report
  if (dib.empty()) {
    ui::MessageBox(error + QStringLiteral("\n") + QString::fromStdU16String(path), ui::MB_OK | ui::MB_ICONWARNING,
                   this);
    return false;
  }
  FillOptions o;
  o.path = path;
  o.titled = true;
  o.url = url_;
  o.foreign = foreign;
  FillWithImage(std::move(dib), o);
  // Only now is there a picture to go with the slider. ser_ is set when the file was opened as a
  // frame sequence.
  if (ser_) {
    if (frame_) frame_->ShowSlider(ser_->header.frame_count);
    AnnounceSerFrame();
  }
  if (!kapp::IsAstronomyEdition) {
    // Layers that brought no resolution take the one of the file. Where the layers had one, it was
    // already copied the other way above, so both agree afterwards.
    if (layers_->resolution < DBL_EPSILON) layers_->SetResolution(save_info_->resolution);
    kmeasure::SetActiveLayerSet(static_cast<const void*>(this));
  }
  // Opening is not a change.
  state_ &= ~(kStateImageModified | kStateLayersModified);
  UpdateTitle();
  return true;
}

// ---- queries -------------------------------------------------------------------------------------

bool CVantorView::HasContent() const {
  if (is_live_kind(kind_)) return false;  // a live window has content while its connection is open
  return !image_.empty();
}

bool CVantorView::CanEdit() const {
  // SER windows show frames of a sequence and are not edited. A manual count or a count preview in
  // progress also blocks changes to the image beneath it.
  return !image_.empty() && kind_ != kKindSer && !manual_count_attached_ && !count_preview_;
}

bool CVantorView::CanStartSegmentation() const {
  return !image_.empty() && HasImage() && !manual_count_attached_ && !count_preview_;
}

bool CVantorView::IsDeepImage() const { return kimage::dib_is_deep_count(image_.bit_count()); }

bool CVantorView::HasUnsavedLayers() const {
  if (kapp::IsAstronomyEdition) return false;
  // Layers of a foreign file count only while some exist: adding a layer to such a picture and
  // deleting it again leaves nothing to save. In the program's own format the deletion itself is a
  // change that has to be stored.
  return (state_ & kStateLayersModified) && (!(state_ & kStateForeignReader) || !layers_->layers.empty());
}

kmeasure::CTool* CVantorView::current_tool() const { return kmeasure::GetCurrentTool(); }

bool CVantorView::NeedsBufferedDraw() const {
  // One reason is enough: the tests look for things drawn over the picture, such as a selection,
  // layer objects, overlays or the select tool's band.
  if (state_ & (kStateSelection | kStateRubberBand)) return true;
  if (grid_mode_ == 1) return true;
  if (!kapp::IsAstronomyEdition && layers_->CountLayerObjects() > 0) return true;
  if (!overlays_.empty()) return true;
  // The select tool's band.
  if (mouse_mode_ == kModeMeasure && kmeasure::CurrentSelectDrag() == kmeasure::SelectDrag::Band) return true;
  return false;
}

// ---- rendering with overlays ---------------------------------------------------------------------

kimage::Dib CVantorView::RenderWithOverlaysGdi(const kimage::Dib& bitmap, int what, int font_size, int weight) {
  return BurnLayers(bitmap, font_size, weight, what == 0);
}

kimage::Dib CVantorView::RenderWithOverlaysAsked(double* resolution, int* origin_kind, bool* cancelled) {
  *cancelled = false;
  if (image_.empty()) return {};
  // With no dialog installed, or with the dialog turned off in the settings, the default font of
  // RenderWithOverlays is used and nothing can be cancelled.
  if (!export_options_hook || store().GetProfileInt(u"ExportOptions", u"ShowDlg", 1) == 0)
    return RenderWithOverlays(resolution, origin_kind);
  int size = 0, weight = 0;
  if (!export_options_hook(this, std::abs(image_.height()), &size, &weight)) {
    *cancelled = true;
    return {};
  }
  if (resolution) *resolution = save_info_->resolution;
  if (origin_kind) *origin_kind = origin_kind_;
  // The dialog's answers are forced into range: a size of at least 1 and a weight from 0 to 2.
  return RenderWithOverlaysGdi(image_, 0, std::max(1, size), std::clamp(weight, 0, 2));
}

kimage::Dib CVantorView::RenderWithOverlays(double* resolution, int* origin_kind) {
  if (image_.empty()) return {};
  int size = 1, weight = 1;
  // The font comes from the image's height instead of from the user; otherwise this matches the
  // asked variant.
  export_font_of(image_.height(), &size, &weight);
  if (resolution) *resolution = save_info_->resolution;
  if (origin_kind) *origin_kind = origin_kind_;
  return RenderWithOverlaysGdi(image_, 0, size, weight);
}

void CVantorView::CloseToolWindows() {
  if (!tool_window_lock_) return;
  // The guide-port and counting dialogs close here too once they exist.
  const std::vector<ViewOverlay*> open = overlays_;
  // Works on a copy, because an overlay that closes may call RemoveOverlay and shrink overlays_
  // during the loop.
  for (ViewOverlay* o : open) o->Close();
}

void CVantorView::AddOverlay(ViewOverlay* o) {
  // Adding an overlay twice keeps one entry, so it is told of each change once. The list does not
  // own overlays: RemoveOverlay only forgets the pointer.
  if (std::find(overlays_.begin(), overlays_.end(), o) == overlays_.end()) overlays_.push_back(o);
  viewport()->update();
}

QRect CVantorView::OverlayImageRect() const {
  const RECT r = GetImageRect();
  const QPoint s = scroll_position();
  // Converts to viewport coordinates by subtracting the scroll position: a left edge at 0 with the
  // view scrolled by 120 lands at -120, while the size is unchanged.
  return QRect(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
}

QSize CVantorView::OverlayImageSize() const {
  return image_.empty() ? QSize() : QSize(image_.width(), std::abs(image_.height()));
}

void CVantorView::RemoveOverlay(ViewOverlay* o) {
  overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), o), overlays_.end());
  // Otherwise the mouse grab would still point to an overlay that is no longer part of the view.
  if (overlay_grab_ == o) overlay_grab_ = nullptr;
  viewport()->update();
}

// ---- closing -------------------------------------------------------------------------------------

bool CVantorView::QuerySaveOnClose() {
  // A view with this mark refuses to close, whatever its state and before any question.
  if (composite_mark_) {
    ui::MessageBox(tr_key(u"ids_filelock"), ui::MB_OK | ui::MB_ICONERROR, this);
    return false;
  }
  if (is_live_kind(kind_)) return true;
  const bool astronomy = kapp::IsAstronomyEdition;
  const bool layers_count = !astronomy && (state_ & kStateLayersModified) &&
                            !((state_ & kStateForeignReader) && layers_->layers.empty());
  if (!(state_ & kStateImageModified) && !layers_count) return true;
  // An answer stored in the shell replaces the question, so a pass over many windows does not ask
  // for each one: yes saves, no closes without saving.
  const int policy = kapp::shell_state().prompt_answer;
  if (policy == kPolicyYes || policy == kPolicyYesToAll) return Save();
  if (policy == kPolicyNo || policy == kPolicyCancel || policy == kPolicyNoToAll) return true;
  const char16_t* key = u"ids_savelayer";
  if (state_ & kStateImageModified) key = layers_count ? u"ids_saveboth" : u"ids_saveimage";
  // Brings the window forward first, so the user sees which image the question is about.
  activate_frame();
  const int answer = ui::MessageBox(tr_key(key), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION, this);
  if (answer == ui::IDCANCEL_ANSWER) return false;
  if (answer == ui::IDNO) return true;
  // The result of the save decides: when it fails or is abandoned, the window stays open and
  // nothing is lost.
  return Save();
}

bool CVantorView::Save() {
  // The save road installs itself at start-up; without it nothing can be written.
  return view_services().save && view_services().save(this);
}

bool CVantorView::SaveTo(const std::u16string& path) {
  return view_services().save_to && view_services().save_to(this, path);
}

void CVantorView::activate_frame() {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(frame_->parentWidget()); sub && kapp::frame())
    kapp::frame_window()->activate_child(sub);
}

QString CVantorView::TitleText() const {
  QString t = title_of_path(QString::fromStdU16String(path_), url_);
  // The two stars differ: a leading one marks an untitled image with a stored name, a trailing one
  // marks unsaved changes, so a modified "m31.fits" shows as "m31.fits*".
  if (!titled_ && !database_key_.empty() && !stored_name_.empty())
    t = QLatin1Char('*') + QString::fromStdU16String(stored_name_);
  if ((state_ & kStateImageModified) || HasUnsavedLayers()) t += QLatin1Char('*');
  return t;
}

QString title_of_path(QString t, bool url) {
  if (url) {
    // The query goes before unescaping, so an escaped "?" in the file name stays part of it.
    const int q = t.indexOf(QLatin1Char('?'));
    if (q >= 0) t.truncate(q);
    t = QUrl::fromPercentEncoding(t.toUtf8());
  }
  // Both separators are accepted, and the search runs after unescaping: "dir/M%2031.jpg?size=2"
  // ends up as "M 31.jpg". A text that ends in a separator gives an empty title.
  const int slash = std::max(t.lastIndexOf(QLatin1Char('/')), t.lastIndexOf(QLatin1Char('\\')));
  if (slash >= 0) t = t.mid(slash + 1);
  return t;
}

void CVantorView::UpdateTitle() {
  if (is_live_kind(kind_)) return;
  if (frame_) frame_->UpdateTitle();
  if (strip_hook && HasImage()) strip_hook(this);
}

// ---- activation ----------------------------------------------------------------------------------

void CVantorView::OnActivateView(bool activate) {
  // The frame reports deactivation too. The shared panes are left as they are then, and the window
  // activated next fills them with its own data.
  if (!activate) return;
  undo_show(this);
  UpdateHistogram();
  if (!kapp::IsAstronomyEdition) kmeasure::SetActiveLayerSet(static_cast<const void*>(this));
  if (HasContent()) show_zoom_in_combo(zoom());
  if (activate_hook) activate_hook(this);
}

// ---- undo callbacks ------------------------------------------------------------------------------

kimage::Dib CVantorView::UndoSnapshot() const { return image_.clone(); }

bool CVantorView::UndoRestoreImage(const kimage::Dib* bytes) {
  if (!bytes || bytes->empty()) return false;
  // The copy is made before the view is touched: if memory runs out, the current image stays. The
  // history keeps its own picture, so later edits cannot change the stored step.
  kimage::Dib copy = bytes->clone();
  if (copy.empty()) return false;
  take_image(std::move(copy));
  UpdateImageGeometry(3);
  if (edits_mark_modified()) set_state_bits(kStateImageModified);
  viewport()->update();
  return true;
}

bool CVantorView::RestoreUndoEntry(const kimage::Dib* bytes, int, POINT offset) {
  if (!bytes || bytes->empty()) return false;
  kimage::Dib copy = bytes->clone();
  if (copy.empty()) return false;
  take_image(std::move(copy));
  const POINT old = canvas_offset_;
  canvas_offset_ = offset;
  if (edits_mark_modified()) set_state_bits(kStateImageModified);
  if ((old.x != offset.x || old.y != offset.y) && !kapp::IsAstronomyEdition) {
    // The layers move by the difference between the two offsets: going from (0, 0) to a step
    // stored with (40, 25) shifts them by +40 and +25, which keeps them on the same picture
    // details.
    layers_->OffsetAll(offset.x - old.x, offset.y - old.y);
    set_state_bits(kStateLayersModified);
  }
  UpdateImageGeometry(3);
  viewport()->update();
  return true;
}

// ---- messages ------------------------------------------------------------------------------------

const ui::MessageTable CVantorView::kMessages = ui::message_table<CVantorView>(
    &ui::Window::kMessages, {
                                {kapp::msg::kOpenPath, &CVantorView::OnOpenPathMessage},
                                {kapp::msg::kCancelMode, &CVantorView::OnCancelModeMessage},
                                {msg::kViewClearCrosshair, &CVantorView::OnClearCrosshairMessage},
                                {msg::kViewScaledCacheReady, &CVantorView::OnScaledCacheReady},
                                {msg::kViewSerFrameRead, &CVantorView::OnSerFrameRead},
                                {msg::kViewMakeShownPart, &CVantorView::OnMakeShownPart},
                            });

ui::LRESULT CVantorView::OnOpenPathMessage(ui::Message& m) {
  // Takes ownership of the path out of the message; a missing or empty one is answered with 0 and
  // the window stays.
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  if (!path || path->empty()) return 0;
  const bool ok = OpenFile(*path);
  // Posted, so the close runs after this handler has returned and not while the view is still on
  // the call stack.
  if (!ok) ui::PostMessage(frame_->hwnd(), ui::WM_CLOSE);
  return ok ? 1 : 0;
}

ui::LRESULT CVantorView::OnCancelModeMessage(ui::Message& m) {
  // The keyboard gone to another program, or to the window manager moving a tool window, ends
  // drags and edits only; the tool windows stay open.
  if (m.wParam != kapp::msg::kCancelModeDeactivated) CloseToolWindows();
  // Tools are cancelled in every layer manager, not just this view's, and the view's own mouse
  // tracking ends afterwards at the current cursor position.
  for (kmeasure::CLayerManager* m : kmeasure::LayerManagers()) kmeasure::CancelAllTools(m);
  EndMouseTracking(0, mapFromGlobal(QCursor::pos()), false);
  return 0;
}

ui::LRESULT CVantorView::OnClearCrosshairMessage(ui::Message&) {
  crosshair_drawn_ = false;
  viewport()->update();
  return 0;
}

}  // namespace kviews
