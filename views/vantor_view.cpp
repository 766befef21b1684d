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
#include <QScrollBar>
#include <QStyle>
#include <QThreadPool>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cfloat>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "files/fits.h"
#include "files/kvq.h"
#include "files/ser.h"
#include "image/block_pool.h"
#include "image/kernels.h"
#include "image/pixel_access.h"
#include "image/qt/data_object.h"
#include "image/qt/dib_qimage.h"
#include "image/row_kernels.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "measure/layers/blob.h"
#include "measure/layers/hub.h"
#include "measure/layers/services.h"
#include "measure/shapes/tools.h"
#include "measure/tools/mouse_tools.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/plexara.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/gfx/painter_canvas.h"
#include "platform/ui/message_box.h"
#include "views/gl_view.h"
#include "views/grids.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/view_commands.h"
#include "views/view_tools.h"
#include "views/view_undo.h"

namespace kviews {

namespace {
std::vector<CVantorView*>& image_view_list() {
  static std::vector<CVantorView*> list;
  return list;
}
unsigned g_untitled_counter = 0;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

// A deep picture as a 24-bit copy kept in `holder`; others as they are. Null when the copy fails.
const kimage::Dib* at_24_bits(const kimage::Dib& picture, kimage::Dib& holder) {
  if (!kimage::dib_is_deep_count(picture.bit_count())) return &picture;
  holder = kimage::dib_deep_to_24(&picture);
  return holder.empty() ? nullptr : &holder;
}

// The main frame's status pane and zoom box, when there is a main frame.
void show_zoom_in_combo(Ratio r) {
  if (kapp::frame()) kapp::frame()->set_zoom_combo_text(static_cast<unsigned>(r.num), static_cast<unsigned>(r.den));
}

}  // namespace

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
  if (m.dpi_x <= 0) m.dpi_x = 96;
  if (m.dpi_y <= 0) m.dpi_y = 96;
  m.grab_margin = scale_for_dpi(3, m.dpi_x);
  m.handle_half = scale_for_dpi(5, m.dpi_y);
  std::uint64_t physical = 0;
  if (std::ifstream mem("/proc/meminfo"); mem) {
    std::string key;
    std::uint64_t kb = 0;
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
  m.ctrl_zoom = store().GetProfileInt(u"Settings", u"CtrlZoom", 0) != 0;
}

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
  if (is_live_kind(kind) && mouse_mode_ == kModePipette) mouse_mode_ = kModeTrack;
  layers_ = std::make_unique<kmeasure::CLayerManager>(static_cast<const void*>(this),
                                                      [this](kmeasure::ViewWindow) { OnLayersChanged(); });
  layers_->invalidate = [this] { viewport()->update(); };
  layers_->invalidateShape = [this](const kmeasure::Shape& s) { InvalidateShapeArea(s); };
  install_view_tools();
  save_info_ = std::make_unique<ImageSaveInfo>();
  std::memset(save_info_.get(), 0, sizeof(ImageSaveInfo));
  // The own format's default body is the compressed bitmap, in both editions.
  kvq_mode_ = kapp::IsAstronomyEdition ? std::clamp(store().GetProfileInt(u"Settings", u"KvqCompress", 1), 0, 2) : 1;
  if (is_image_kind(kind)) {
    auto& list = image_view_list();
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
    kapp::shell_state().image_views.push_back(this);
  }
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
  if (want == is_gl_viewport(viewport())) return;
  ReleaseGl();
  const Qt::CursorShape c = viewport()->cursor().shape();
  setViewport(want ? make_gl_viewport() : new QWidget);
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
  ReleaseGl();
  OnDestroy();
  take_image({});
  cache_ = QImage();
  auto& list = image_view_list();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  auto& shell = kapp::shell_state().image_views;
  shell.erase(std::remove(shell.begin(), shell.end(), static_cast<kapp::SaveableView*>(this)), shell.end());
}

void CVantorView::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  CloseToolWindows();
  undo_destroy(this);
}

void CVantorView::OnLayersChanged() { set_state_bits(kStateLayersModified); }

void CVantorView::set_state_bits(std::uint32_t bits) {
  const std::uint32_t before = state_;
  state_ |= bits;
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
    path_ = QStringLiteral("%1").arg(untitled_number_, 4, 10, QLatin1Char('0')).toStdU16String();
    titled_ = false;
  } else if (o.path[0] == u'*') {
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
  if (o.foreign) state_ |= kStateForeignReader;
  if (!image_.empty()) {
    if (o.fit) {
      int w = image_.width(), h = std::abs(image_.height());
      QSize area = viewport()->size();
      if (QMdiArea* a = kapp::frame() ? kapp::frame_window()->mdi_area() : nullptr) {
        const int margin = scale_for_dpi(28, view_metrics().dpi_x);
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        area = QSize(a->width() - margin, a->height() - margin - caption);
      }
      if (area.width() > 0 && area.height() > 0 && w > 0 && h > 0) {
        const Ratio z = fit_image_zoom(w, h, area.width(), area.height(), true);
        SetZoom(z.num, z.den);
      }
    }
    undo_restart(this, path_);
    undo_push_open(this);
    const float w = static_cast<float>(image_.width()), h = static_cast<float>(std::abs(image_.height()));
    selection_ = FRect{std::trunc(w / 3), std::trunc(h / 3), w - std::trunc(w / 3), h - std::trunc(h / 3)};
  }
  UpdateImageGeometry(3);
  UpdateTitle();
  viewport()->update();
}

void CVantorView::ReplaceImage(kimage::Dib dib) {
  take_image(std::move(dib));
  OnImageEdited(true);
}

void CVantorView::OnImageEdited(bool modified) {
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->ImageChanged();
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
  if (std::fabs(r - save_info_->resolution) < DBL_EPSILON) return;
  save_info_->resolution = r;
  if (!kapp::IsAstronomyEdition) layers_->SetResolution(r);
  frame_->SetRulerScale(r);
  if (edits_mark_modified()) set_state_bits(kStateImageModified);
  viewport()->update();
}

void CVantorView::mark_saved(const std::u16string& path, bool layers_saved) {
  stored_name_.clear();
  if (edits_mark_modified()) state_ &= ~kStateImageModified;
  if (layers_saved) state_ &= ~kStateLayersModified;
  path_ = path;
  titled_ = true;
  url_ = false;
  UpdateTitle();
}

bool CVantorView::OpenFile(const std::u16string& path) {
  if (path.empty()) return false;
  ser_.reset();
  take_image({});
  cache_ = QImage();
  state_ = 0;
  std::memset(save_info_.get(), 0, sizeof(ImageSaveInfo));
  path_ = path;
  titled_ = true;
  url_ = QUrl(QString::fromStdU16String(path)).scheme().size() > 1;
  UpdateTitle();
  const std::filesystem::path fs_path(path);
  kimage::Dib dib;
  bool foreign = true;
  QString error;
  const bool astronomy = kapp::IsAstronomyEdition;
  const QString name = QString::fromStdU16String(path);
  auto ends_with = [&name](const char* suffix) { return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive); };
  if (!url_ && !astronomy && ends_with(".kvq")) {
    KvqReadResult r = ReadKvqFile(fs_path, true);
    if (r.image.empty()) {
      const QString text = QString::fromStdU16String(r.error);
      if (!text.isEmpty()) ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING, this);
      return false;
    }
    dib = std::move(r.image);
    foreign = false;
    kvq_mode_ = r.mode;
    if (!r.blob.empty()) kmeasure::LoadLayerBlob(*layers_, r.blob.data(), r.blob.size());
    if (layers_->resolution >= DBL_EPSILON) save_info_->resolution = layers_->resolution;
  } else if (!url_ && astronomy && ends_with(".ser") && kind_ == kKindSer) {
    dib = OpenSerFrames(path, &error);
  } else if (!url_ && astronomy && ends_with(".ser")) {
    dib = ReadSerFirstFrame(fs_path);
    if (dib.empty()) error = tr_key(u"ids_erropenfile");
  } else {
    if (!url_ && astronomy && (ends_with(".fit") || ends_with(".fits"))) dib = ReadFitsImage(fs_path);
    if (dib.empty()) {
      FennickInfo& info = save_info_->lib;
      if (!astronomy) info.layer_blob_length = 1;
      // The library's picture is kept as it comes, not copied.
      if (url_) {
        // An address is fetched into memory first; only http and https are fetched.
        std::vector<std::uint8_t> data;
        if (view_services().download && view_services().download(path, data, this))
          dib = fennick::open_memory(data.data(), data.size(), &info);
      } else {
        dib = fennick::open_file(kbase::path_from_u16(path), &info);
      }
      if (info.layer_blob && info.layer_blob_length > 0 && !dib.empty() && !astronomy) {
        kmeasure::LoadLayerBlob(*layers_, static_cast<const std::uint8_t*>(info.layer_blob), info.layer_blob_length);
        if (layers_->resolution >= DBL_EPSILON) save_info_->resolution = layers_->resolution;
      }
      if (info.layer_blob) Fennick_Free(info.layer_blob);
      info.layer_blob = nullptr;
      info.layer_blob_length = 0;
      if (dib.empty()) {
        error = tr_key(u"ids_erropenfile");
        const QString lib_text = QString::fromUtf16(info.error_text);
        if (!lib_text.isEmpty()) error += QStringLiteral("\n") + lib_text;
      }
    }
  }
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
  if (ser_) {
    if (frame_) frame_->ShowSlider(ser_->header.frame_count);
    AnnounceSerFrame();
  }
  if (!kapp::IsAstronomyEdition) {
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
  return !image_.empty() && kind_ != kKindSer && !manual_count_attached_ && !count_preview_;
}

bool CVantorView::CanStartSegmentation() const {
  return !image_.empty() && HasImage() && !manual_count_attached_ && !count_preview_;
}

bool CVantorView::IsDeepImage() const { return kimage::dib_is_deep_count(image_.bit_count()); }

bool CVantorView::HasUnsavedLayers() const {
  if (kapp::IsAstronomyEdition) return false;
  return (state_ & kStateLayersModified) && (!(state_ & kStateForeignReader) || !layers_->layers.empty());
}

// Outside a tool's message an object's change repaints the view: not every change announces the
// area it ends in.
void CVantorView::InvalidateShapeArea(const kmeasure::Shape& s) {
  if (!tool_scope_) return viewport()->update();
  tool_region_ += shape_client_extent(const_cast<kmeasure::Shape&>(s), s.layer ? s.layer->LabelFont() : nullptr);
  if (std::find(tool_touched_.begin(), tool_touched_.end(), &s) == tool_touched_.end()) tool_touched_.push_back(&s);
}

void CVantorView::EndToolScope() {
  if (--tool_scope_ > 0) return;
  // What the touched objects cover now; deleted ones are no longer in a layer.
  if (!tool_touched_.empty())
    for (const auto& l : layers_->layers)
      for (const auto& o : l->objects)
        if (std::find(tool_touched_.begin(), tool_touched_.end(), o.get()) != tool_touched_.end())
          tool_region_ += shape_client_extent(*o, l->LabelFont());
  if (!tool_region_.isEmpty()) viewport()->update(tool_region_);
  tool_region_ = {};
  tool_touched_.clear();
}

bool CVantorView::has_current_layer() const {
  return !kapp::IsAstronomyEdition && layers_->currentIndex != -1 && layers_->current != nullptr;
}

kmeasure::CTool* CVantorView::current_tool() const { return kmeasure::GetCurrentTool(); }

bool CVantorView::NeedsBufferedDraw() const {
  if (state_ & (kStateSelection | kStateRubberBand)) return true;
  if (grid_mode_ == 1) return true;
  if (!kapp::IsAstronomyEdition && layers_->CountLayerObjects() > 0) return true;
  if (!overlays_.empty()) return true;
  // The select tool's band.
  if (mouse_mode_ == kModeMeasure && kmeasure::CurrentSelectDrag() == kmeasure::SelectDrag::Band) return true;
  return false;
}

// ---- geometry ------------------------------------------------------------------------------------

QPoint CVantorView::scroll_position() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

SIZE CVantorView::client_size() const { return SIZE{viewport()->width(), viewport()->height()}; }

RECT CVantorView::GetImageRect() const {
  if (image_.empty()) return RECT{};
  const SIZE d = displayed_size(image_.width(), std::abs(image_.height()), zoom_num_, zoom_den_);
  const SIZE c = client_size();
  return centred_image_rect(c.cx, c.cy, d);
}

bool CVantorView::IsInImageRect(QPoint client) const {
  const RECT r = GetImageRect();
  const QPoint d = client + scroll_position();
  return d.x() >= r.left && d.x() < r.right && d.y() >= r.top && d.y() < r.bottom;
}

bool CVantorView::IsNearImageRect(QPoint client) const {
  RECT r = GetImageRect();
  const int g = view_metrics().grab_margin;
  const QPoint d = client + scroll_position();
  return d.x() >= r.left - g && d.x() < r.right + g && d.y() >= r.top - g && d.y() < r.bottom + g;
}

RECT CVantorView::GetSelectionClientRect() const {
  const RECT i = GetImageRect();
  return RECT{image_to_device(selection_.left, zoom_num_, zoom_den_, i.left),
              image_to_device(selection_.top, zoom_num_, zoom_den_, i.top),
              image_to_device(selection_.right, zoom_num_, zoom_den_, i.left),
              image_to_device(selection_.bottom, zoom_num_, zoom_den_, i.top)};
}

void CVantorView::NotifyClientOffset() {
  const RECT i = GetImageRect();
  const QPoint s = scroll_position();
  ui::SendMessage(frame_->hwnd(), msg::kRulerOffset, static_cast<ui::WPARAM>(i.left - s.x()),
                  static_cast<ui::LPARAM>(i.top - s.y()));
}

void CVantorView::UpdateScrollRanges() {
  const SIZE d = image_.empty() ? SIZE{0, 0}
                                : displayed_size(image_.width(), std::abs(image_.height()), zoom_num_, zoom_den_);
  const QSize vp = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(d.cx) - vp.width()));
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(d.cy) - vp.height()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  horizontalScrollBar()->setSingleStep(std::max(1, vp.width() / 10));
  verticalScrollBar()->setSingleStep(std::max(1, vp.height() / 10));
}

void CVantorView::UpdateImageGeometry(unsigned what) {
  DropScaledCache();
  if ((what & 1) && (state_ & kStateSelection)) ClampSelection();
  const bool astronomy = kapp::IsAstronomyEdition;
  if (!image_.empty()) {
    if (!astronomy) {
      if (what & 1) layers_->SetImageRect(RECT{0, 0, image_.width(), std::abs(image_.height())});
      if (what & 2) layers_->SetResolution(save_info_->resolution);
    }
    if (what & 2) frame_->SetRulerScale(save_info_->resolution);
  }
  crosshair_drawn_ = false;
  if (what & 1) {
    UpdateScrollRanges();
    const RECT i = GetImageRect();
    const QPoint s = scroll_position();
    if (!astronomy) {
      layers_->view->scroll = POINT{i.left - s.x(), i.top - s.y()};
      layers_->view->zoomNumerator = zoom_num_;
      layers_->view->zoomDenominator = zoom_den_;
      layers_->MarkLabelsStale();
    }
    NotifyClientOffset();
    if (kapp::frame() && kapp::frame_window()->active_child() == frame_) show_zoom_in_combo(zoom());
  }
  if (!astronomy) layers_->SetImage(image_.empty() ? nullptr : &image_);
  viewport()->update();
}

void CVantorView::DropScaledCache() {
  cache_ = QImage();
  // A cache on its way was made for what is gone.
  ++cache_generation_;
  cache_pending_.reset();
  if (strip_hook && is_image_kind(kind_)) strip_hook(this);
}

void RefreshPreview(CVantorView* view) {
  if (!view) return;
  view->DropScaledCache();
  view->viewport()->update();
}

void CVantorView::RelayoutLabels() {
  if (kapp::IsAstronomyEdition || !layers_->labelsStale || !layers_->current) return;
  layers_->labelsStale = 0;
  // The labels are measured in client coordinates, as the layers draw them on the window.
  QImage scratch(1, 1, QImage::Format_RGB32);
  QPainter p(&scratch);
  gfx::PainterCanvas dc(&p, gfx::Mode::Gdi);
  if (const LOGFONTW* font = layers_->current->LabelFont()) dc.SetFont(*font);
  for (auto& o : layers_->current->objects) o->LayoutLabelGdi(dc);
}

bool CVantorView::ClientToImagePoint(QPoint& p) const {
  if (image_.empty()) return false;
  const RECT i = GetImageRect();
  const QPoint d = p + scroll_position();
  const int x = (d.x() - i.left) * zoom_den_ / zoom_num_;
  const int y = (d.y() - i.top) * zoom_den_ / zoom_num_;
  if (d.x() < i.left || d.y() < i.top || x >= image_.width() || y >= std::abs(image_.height())) return false;
  p = QPoint(x, y);
  return true;
}

bool CVantorView::ClipToImageRect(POINT p0, POINT p1, RECT* out) const {
  const RECT i = GetImageRect();
  RECT r{std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)};
  r.left = std::max(r.left, i.left);
  r.top = std::max(r.top, i.top);
  r.right = std::min(r.right, i.right);
  r.bottom = std::min(r.bottom, i.bottom);
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

void CVantorView::ClampSelection() {
  if (image_.empty()) {
    state_ &= ~kStateSelection;
    return;
  }
  const float w = static_cast<float>(image_.width()), h = static_cast<float>(std::abs(image_.height()));
  selection_.left = std::clamp(selection_.left, 0.0f, w);
  selection_.right = std::clamp(selection_.right, 0.0f, w);
  selection_.top = std::clamp(selection_.top, 0.0f, h);
  selection_.bottom = std::clamp(selection_.bottom, 0.0f, h);
  if (selection_.left >= selection_.right || selection_.top >= selection_.bottom) state_ &= ~kStateSelection;
}

SIZE CVantorView::RectOperationSize(bool) const {
  if (image_.empty()) return SIZE{0, 0};
  return SIZE{image_.width(), std::abs(image_.height())};
}

int CVantorView::HitTestRect(POINT p, const RECT& r, int) const {
  return hit_test_rect(p, r, GetImageRect(), view_metrics().handle_half, false);
}

bool CVantorView::MoveRect(float dx, float dy, FRect& r, bool binned) const {
  const SIZE s = RectOperationSize(binned);
  return move_rect(dx, dy, r, s.cx, s.cy);
}

bool CVantorView::ResizeRect(float dx, float dy, int& handle, FRect& r, bool binned) const {
  const SIZE s = RectOperationSize(binned);
  return resize_rect(dx, dy, handle, r, s.cx, s.cy);
}

bool CVantorView::ResizeRectMin(float dx, float dy, int handle, FRect& r, float min_width) const {
  const SIZE s = RectOperationSize(false);
  return resize_rect_min(dx, dy, handle, r, min_width, s.cx, s.cy);
}

// ---- zoom and scrolling --------------------------------------------------------------------------

void CVantorView::SetZoom(int n, int d) {
  if (d <= 0 || n <= 0) return;
  const Ratio r = clamp_zoom(Ratio{n, d});
  n = r.num, d = r.den;
  const bool astronomy = kapp::IsAstronomyEdition;
  if (!image_.empty()) {
    const int w = image_.width(), h = std::abs(image_.height());
    const SIZE c = client_size();
    const RECT i = GetImageRect();
    const QPoint s = scroll_position();
    // The image pixel at the centre of the visible part stays there.
    const int cx = c.cx < i.right - i.left ? MulDiv(s.x() + c.cx / 2, zoom_den_, zoom_num_) : w / 2;
    const int cy = c.cy < i.bottom - i.top ? MulDiv(s.y() + c.cy / 2, zoom_den_, zoom_num_) : h / 2;
    const SIZE before = displayed_size(w, h, zoom_num_, zoom_den_);
    zoom_num_ = n;
    zoom_den_ = d;
    const SIZE after = displayed_size(w, h, n, d);
    if (before != after) {
      UpdateImageGeometry(3);
      const QSize vp = viewport()->size();
      const int nx = vp.width() < after.cx ? std::max(0, MulDiv(cx, n, d) - vp.width() / 2) : 0;
      const int ny = vp.height() < after.cy ? std::max(0, MulDiv(cy, n, d) - vp.height() / 2) : 0;
      if (QPoint(nx, ny) != scroll_position()) ScrollToDevice(QPoint(nx, ny));
    }
  } else {
    zoom_num_ = n;
    zoom_den_ = d;
  }
  OnZoomApplied();
  if (!astronomy) {
    layers_->view->zoomNumerator = zoom_num_;
    layers_->view->zoomDenominator = zoom_den_;
    layers_->MarkLabelsStale();
  }
  ui::SendMessage(frame_->hwnd(), msg::kZoomChanged, static_cast<ui::WPARAM>(zoom_num_), zoom_den_);
  viewport()->update();
}

void CVantorView::ZoomTo(int percent) {
  if (!HasContent()) return;
  if (percent < 0) return ZoomFit(percent);
  SetZoom(percent, 100);
}

void CVantorView::ZoomFit(int mode) {
  if (image_.empty()) return;
  const int w = image_.width(), h = std::abs(image_.height());
  if (w <= 0 || h <= 0) return;
  const int vbar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  const int hbar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
  int W = viewport()->width(), H = viewport()->height();
  if (verticalScrollBar()->isVisible()) W += vbar;
  if (horizontalScrollBar()->isVisible()) H += hbar;
  int p = 100;
  if (mode == cmd::kFitModeWidth) p = fit_width_percent(w, h, W, H, vbar);
  else if (mode == cmd::kFitModeHeight) p = fit_height_percent(w, h, W, H, hbar);
  else p = fit_window_percent(w, h, W, H);
  if (p <= 0) p = 1;
  SetZoom(p, 100);
}

bool CVantorView::ClientCentreToImage(POINT* out) const {
  if (image_.empty()) return false;
  const RECT i = GetImageRect();
  const SIZE c = client_size();
  const QPoint s = scroll_position();
  const int dx = c.cx / 2 + s.x(), dy = c.cy / 2 + s.y();
  if (dx < i.left || dx >= i.right || dy < i.top || dy >= i.bottom) return false;
  out->x = static_cast<LONG>(static_cast<std::int64_t>(dx - i.left) * image_.width() / (i.right - i.left));
  out->y = static_cast<LONG>(static_cast<std::int64_t>(dy - i.top) * std::abs(image_.height()) / (i.bottom - i.top));
  return true;
}

void CVantorView::CentreOnImagePoint(POINT p) {
  const RECT i = GetImageRect();
  const SIZE c = client_size();
  const int x = c.cx < i.right - i.left ? MulDiv(p.x, zoom_num_, zoom_den_) - c.cx / 2 : 0;
  const int y = c.cy < i.bottom - i.top ? MulDiv(p.y, zoom_num_, zoom_den_) - c.cy / 2 : 0;
  if (x != 0 || y != 0) {
    ScrollToDevice(QPoint(std::max(0, x), std::max(0, y)));
  }
}

void CVantorView::ScrollToDevice(QPoint p) {
  horizontalScrollBar()->setValue(p.x());
  verticalScrollBar()->setValue(p.y());
}

void CVantorView::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  QPoint s = scroll_position();
  const int nx = horizontalScrollBar()->maximum() > 0 ? std::max(0, s.x() - dx) : 0;
  const int ny = verticalScrollBar()->maximum() > 0 ? std::max(0, s.y() - dy) : 0;
  ScrollToDevice(QPoint(nx, ny));
}

void CVantorView::AfterScroll() {
  const RECT i = GetImageRect();
  const QPoint s = scroll_position();
  if (!kapp::IsAstronomyEdition) {
    layers_->view->scroll = POINT{i.left - s.x(), i.top - s.y()};
    layers_->MarkLabelsStale();
  }
  NotifyClientOffset();
  if (view_metrics().crosshair >= 0) {
    crosshair_drawn_ = false;
    viewport()->update();
  }
}

void CVantorView::scrollContentsBy(int, int) {
  AfterScroll();
  viewport()->update();
}

void CVantorView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollRanges();
  AfterScroll();
  viewport()->update();
}

// ---- painting ------------------------------------------------------------------------------------

namespace {
// Sources of more pixels than this get their cache from a worker, so a zoom step never holds the
// window up while a large picture is resampled.
constexpr std::int64_t kSyncCachePixels = std::int64_t{4} << 20;

// n pixels of blue, green, red bytes into opaque 0xAARRGGBB words.
void bgr_row_portable(const std::uint8_t* from, std::uint32_t* to, int n) {
  // Blue, green, red read as one little-endian word with the next pixel's blue on top, which the
  // opaque alpha replaces; the last pixel of a row may have no byte after it.
  int x = 0;
  for (; x < n - 1; ++x) {
    std::uint32_t u;
    std::memcpy(&u, from + 3 * x, 4);
    to[x] = u | 0xFF000000u;
  }
  if (x < n)
    to[x] = 0xFF000000u | (std::uint32_t{from[3 * x + 2]} << 16) | (std::uint32_t{from[3 * x + 1]} << 8) | from[3 * x];
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void bgr_row_ssse3(const std::uint8_t* from, std::uint32_t* to, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  // Four pixels from a 16-byte load: the load stays inside the row while six pixels remain.
  for (; x + 6 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
  bgr_row_portable(from + 3 * x, to + x, n - x);
}
#endif

using BgrRowFn = void (*)(const std::uint8_t*, std::uint32_t*, int);
BgrRowFn bgr_row_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return &bgr_row_ssse3;
#endif
  return &bgr_row_portable;
}
const BgrRowFn bgr_row = bgr_row_fn();

// A picture in the display's format over a block of the pool, which gets the block back when the
// last copy of the picture goes (a zoom step's cache reuses the last one's pages).
QImage pooled_rgb32(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  struct Held {
    void* block;
    std::size_t capacity;
  };
  const qsizetype bpl = static_cast<qsizetype>(w) * 4;
  std::size_t capacity = 0;
  void* block = kimage::pool::take(static_cast<std::size_t>(bpl) * static_cast<std::size_t>(h), &capacity);
  if (!block) return {};
  auto* held = new (std::nothrow) Held{block, capacity};
  if (!held) {
    kimage::pool::give(block, capacity);
    return {};
  }
  return QImage(
      static_cast<uchar*>(block), w, h, bpl, QImage::Format_RGB32,
      [](void* info) {
        auto* held = static_cast<Held*>(info);
        kimage::pool::give(held->block, held->capacity);
        delete held;
      },
      held);
}

// A bottom-up 24-bit picture as a top-row-first picture in the display's format, in one pass.
QImage rgb32_from_rows(const kimage::Dib& dib) {
  auto v = kimage::dib_view(&dib);
  if (!v || v->bits != 24) return {};
  QImage out = pooled_rgb32(v->width, v->height);
  if (out.isNull()) return out;
  // Rows written through the block itself: bits() would copy a picture over an outside block.
  auto* rows = const_cast<uchar*>(out.constBits());
  const qsizetype bpl = out.bytesPerLine();
  for (int y = 0; y < v->height; ++y)
    bgr_row(v->row(v->height - 1 - y), reinterpret_cast<std::uint32_t*>(rows + bpl * y), v->width);
  return out;
}

// A 24-bit block, or an 8-bit one with a grey ramp, of w x h like Dib::create's (pixels not zeroed,
// every one is written next) over a block of the pool; give_back returns it.
kimage::Dib pooled_dib(int w, int h, unsigned bits, const BITMAPINFOHEADER* like, std::size_t* capacity) {
  const std::size_t stride = kimage::dib_stride_for(w, bits);
  if (w <= 0 || h <= 0 || stride == 0 || stride > 0xFFFFFFFFu / static_cast<std::size_t>(h)) return {};
  const std::size_t pixels = stride * static_cast<std::size_t>(h);
  const std::size_t table = bits == 8 ? 256 * sizeof(RGBQUAD) : 0;
  void* block = kimage::pool::take(sizeof(BITMAPINFOHEADER) + table + pixels, capacity);
  if (!block) return {};
  auto* hdr = static_cast<BITMAPINFOHEADER*>(block);
  std::memset(hdr, 0, sizeof *hdr);
  hdr->biSize = sizeof(BITMAPINFOHEADER);
  hdr->biWidth = w;
  hdr->biHeight = h;
  hdr->biPlanes = 1;
  hdr->biBitCount = static_cast<WORD>(bits);
  hdr->biCompression = BI_RGB;
  hdr->biSizeImage = static_cast<DWORD>(pixels);
  if (like) {
    hdr->biXPelsPerMeter = like->biXPelsPerMeter;
    hdr->biYPelsPerMeter = like->biYPelsPerMeter;
  }
  auto* ramp = reinterpret_cast<RGBQUAD*>(hdr + 1);
  for (std::size_t i = 0; i < table / sizeof(RGBQUAD); ++i) {
    const auto g = static_cast<BYTE>(i);
    ramp[i] = RGBQUAD{g, g, g, 0};
  }
  return kimage::Dib::adopt(block, sizeof(BITMAPINFOHEADER) + table + pixels);
}
kimage::Dib pooled_dib24(int w, int h, const BITMAPINFOHEADER* like, std::size_t* capacity) {
  return pooled_dib(w, h, 24, like, capacity);
}

// n pixels of blue, green, red bytes: the blue ones into out, true when every pixel's three are equal.
bool grey_row_portable(const std::uint8_t* from, std::uint8_t* out, int n) {
  unsigned coloured = 0;
  for (int x = 0; x < n; ++x) {
    const std::uint8_t b = from[3 * x];
    coloured |= static_cast<unsigned>((b ^ from[3 * x + 1]) | (b ^ from[3 * x + 2]));
    out[x] = b;
  }
  return coloured == 0;
}

#if defined(__x86_64__)
// Sixteen pixels at a time: each channel gathered from the three 16-byte loads they span.
__attribute__((target("ssse3"))) bool grey_row_ssse3(const std::uint8_t* from, std::uint8_t* out, int n) {
  alignas(16) static const auto masks = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> m{};  // [channel][load][byte]
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 16; ++i) {
          const int at = 3 * i + c - 16 * l;
          m[c][l][i] = at >= 0 && at < 16 ? static_cast<std::int8_t>(at) : static_cast<std::int8_t>(-1);
        }
    return m;
  }();
  const auto mask = [&](int c, int l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[c][l].data())); };
  __m128i equal = _mm_set1_epi8(-1);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x + 16));
    const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x + 32));
    __m128i ch[3];
    for (int c = 0; c < 3; ++c)
      ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(l0, mask(c, 0)), _mm_shuffle_epi8(l1, mask(c, 1))),
                           _mm_shuffle_epi8(l2, mask(c, 2)));
    equal = _mm_and_si128(equal, _mm_and_si128(_mm_cmpeq_epi8(ch[0], ch[1]), _mm_cmpeq_epi8(ch[0], ch[2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), ch[0]);
  }
  return _mm_movemask_epi8(equal) == 0xFFFF && grey_row_portable(from + 3 * x, out + x, n - x);
}
#endif

using GreyRowFn = bool (*)(const std::uint8_t*, std::uint8_t*, int);
GreyRowFn grey_row_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return &grey_row_ssse3;
#endif
  return &grey_row_portable;
}
const GreyRowFn grey_row = grey_row_fn();

// A deep picture whose 24-bit form is grey (each pixel's three bytes equal, as a grey file gives)
// as that form's one channel; false at the first pixel that is not grey.
bool deep_grey_into(const kimage::Dib& deep, kimage::Dib& grey8) {
  auto s = kimage::dib_view(&deep);
  auto g = kimage::dib_view(&grey8);
  if (!s || !s->deep() || !g || g->bits != 8 || s->width != g->width || s->height != g->height) return false;
  // The same shift and saturation as dib_deep_to_24_into, through the same row kernel.
  const unsigned shift = s->bits / 3 - 8;
  const auto convert = kimage::rows::active().deep_to_bytes;
  const std::size_t samples = 3 * static_cast<std::size_t>(s->width);
  std::vector<std::uint8_t> bytes(samples);
  for (int y = 0; y < s->height; ++y) {
    convert(reinterpret_cast<const std::uint16_t*>(s->row(y)), samples, shift, bytes.data());
    if (!grey_row(bytes.data(), g->row(y), s->width)) return false;
  }
  return true;
}

// A bottom-up 8-bit grey picture as a top-row-first picture in the display's format.
QImage rgb32_from_grey_rows(const kimage::Dib& dib) {
  auto v = kimage::dib_view(&dib);
  if (!v || v->bits != 8) return {};
  QImage out = pooled_rgb32(v->width, v->height);
  if (out.isNull()) return out;
  auto* rows = const_cast<uchar*>(out.constBits());
  const qsizetype bpl = out.bytesPerLine();
  for (int y = 0; y < v->height; ++y) {
    const std::uint8_t* in = v->row(v->height - 1 - y);
    auto* to = reinterpret_cast<std::uint32_t*>(rows + bpl * y);
    for (int x = 0; x < v->width; ++x) to[x] = 0xFF000000u | std::uint32_t{in[x]} * 0x010101u;
  }
  return out;
}

void give_back(kimage::Dib& dib, std::size_t capacity) {
  if (void* block = dib.release()) kimage::pool::give(block, capacity);
}

// The cache: the 24-bit picture (`src24`, a deep one already brought to 24 bits) scaled to the
// size, or as it is when the size is its own, top row first, in the display's format. Null on
// failure.
QImage build_cache_24(const kimage::Dib& src24, QSize size) {
  if (size == QSize(src24.width(), std::abs(src24.height()))) return rgb32_from_rows(src24);
  std::size_t capacity = 0;
  kimage::Dib dst = pooled_dib24(size.width(), size.height(), src24.header(), &capacity);
  QImage out;
  if (!dst.empty() && trevo_scale(&src24, &dst) >= 0) out = rgb32_from_rows(dst);
  give_back(dst, capacity);
  return out;
}

// A deep picture whose 24-bit form is grey, scaled as that form's one channel; null when it is not
// grey. Each channel's area average is its own, so the cache is the one the 24-bit form gives, for a
// third of the resampling and without that form.
QImage build_cache_grey(const kimage::Dib& deep, QSize size) {
  std::size_t grey_capacity = 0, small_capacity = 0;
  kimage::Dib grey = pooled_dib(deep.width(), std::abs(deep.height()), 8, deep.header(), &grey_capacity);
  QImage out;
  if (!grey.empty() && deep_grey_into(deep, grey)) {
    kimage::Dib small = pooled_dib(size.width(), size.height(), 8, deep.header(), &small_capacity);
    if (!small.empty() && trevo_scale(&grey, &small) >= 0) out = rgb32_from_grey_rows(small);
    give_back(small, small_capacity);
  }
  give_back(grey, grey_capacity);
  return out;
}

QImage build_cache(const kimage::Dib& source, QSize size) {
  if (!kimage::dib_is_deep_count(source.bit_count())) return build_cache_24(source, size);
  if (size != QSize(source.width(), std::abs(source.height()))) {
    QImage grey = build_cache_grey(source, size);
    if (!grey.isNull()) return grey;
  }
  // The 24-bit conversion lives only while the cache is made: a block of the pool, which the
  // next cache takes again.
  std::size_t capacity = 0;
  kimage::Dib full = pooled_dib24(source.width(), std::abs(source.height()), source.header(), &capacity);
  QImage out;
  if (!full.empty() && kimage::dib_deep_to_24_into(&source, &full)) out = build_cache_24(full, size);
  give_back(full, capacity);
  return out;
}

// A block the view owns, read by a worker without a copy: never freed through this.
class BorrowedDib {
 public:
  BorrowedDib(const std::uint8_t* block, std::size_t size)
      : dib_(kimage::Dib::adopt(const_cast<std::uint8_t*>(block), size)) {}
  ~BorrowedDib() { dib_.release(); }
  BorrowedDib(const BorrowedDib&) = delete;
  BorrowedDib& operator=(const BorrowedDib&) = delete;
  const kimage::Dib& dib() const { return dib_; }

 private:
  kimage::Dib dib_;
};

// What a cache job hands back.
struct CacheResult {
  QImage image;
  std::shared_ptr<const kimage::Dib> shown24;  // a deep image at 24 bits, for the next job
};
}  // namespace

CVantorView::Source CVantorView::GetScaledBitmap(int W, int H) {
  const int w = image_.width(), h = std::abs(image_.height());
  const unsigned bits = image_.bit_count();
  const std::uint64_t L = static_cast<std::uint64_t>(kimage::dib_stride_for(W, 24)) * static_cast<std::uint64_t>(H);
  const bool beyond = static_cast<std::int64_t>(W) > 2 * static_cast<std::int64_t>(w) ||
                      L > view_metrics().memory_budget;
  const bool deep = kimage::dib_is_deep_count(bits);
  QSize want;
  bool full = false;
  if (deep) {
    full = beyond;
    want = full ? QSize(w, h) : QSize(W, H);
  } else if (!((W == w && H == h) || bits != 24 || beyond)) {
    want = QSize(W, H);
  }
  if (want.isEmpty()) {
    cache_ = QImage();
    return {nullptr, true, false};
  }
  if (!cache_.isNull() && cache_.size() == want) return {&cache_, false, false};
  cache_ = QImage();
  if (static_cast<std::int64_t>(w) * h <= kSyncCachePixels) {
    cache_ = build_cache(image_, want);
    if (!cache_.isNull()) return {&cache_, false, false};
    if (deep) cache_ = build_cache(image_, QSize(w, h));  // the full-size copy when scaling failed
    if (!cache_.isNull()) return {&cache_, false, false};
    return {nullptr, !deep, false};
  }
  RequestScaledCache(want, full);
  // Until the cache comes the picture is stretched from its own rows (a deep one sampled).
  return {nullptr, true, false};
}

void CVantorView::RequestScaledCache(QSize size, bool full) {
  const CacheRequest r{size, full, cache_generation_};
  if (cache_job_running_) {
    if (cache_running_ && cache_running_->size == size && cache_running_->generation == r.generation) return;
    cache_pending_ = r;
    return;
  }
  StartCacheJob(r);
}

// The block a worker reads in place, and the view's old image when the view replaced it or
// edits it meanwhile: the worker frees that once it has read it.
struct CacheSource {
  std::mutex mutex;
  const std::uint8_t* block = nullptr;
  std::size_t size = 0;
  bool reading = true;
  kimage::Dib retired;
};

void CVantorView::take_image(kimage::Dib dib) {
  if (cache_source_) {
    std::lock_guard<std::mutex> lock(cache_source_->mutex);
    if (cache_source_->reading && cache_source_->block == image_.data() && !image_.empty())
      cache_source_->retired = std::move(image_);
  }
  image_ = std::move(dib);
  view_image_ = QImage();
  shown24_.reset();
  ++image_serial_;
}

kimage::Dib* CVantorView::mutable_image() {
  if (image_.empty()) return nullptr;
  shown24_.reset();  // made from the pixels as they were
  if (!cache_source_) return &image_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(cache_source_->mutex);
      if (!cache_source_->reading || cache_source_->block != image_.data()) return &image_;
      // The worker keeps the block it reads; the edit goes to a copy.
      kimage::Dib copy = image_.clone();
      if (!copy.empty()) {
        cache_source_->retired = std::move(image_);
        image_ = std::move(copy);
        view_image_ = QImage();
        return &image_;
      }
    }
    // No memory for the copy: the edit waits until the worker is done with the block.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CVantorView::StartCacheJob(const CacheRequest& r) {
  if (image_.empty()) return;
  // The worker reads the picture in place: the view hands it the block instead of freeing or
  // editing it while it reads (take_image, mutable_image).
  auto source = std::make_shared<CacheSource>();
  source->block = image_.data();
  source->size = image_.size();
  cache_source_ = source;
  cache_job_running_ = true;
  cache_running_ = r;
  const bool deep = kimage::dib_is_deep_count(image_.bit_count());
  std::shared_ptr<const kimage::Dib> shown24 = deep ? shown24_ : nullptr;
  // A view that has gone by the time the cache is ready refuses the message, which frees it.
  const ui::Hwnd target = hwnd();
  QThreadPool::globalInstance()->start([target, source, r, deep, shown24] {
    CacheResult result;
    const auto done_reading = [&source] {
      kimage::Dib retired;
      std::lock_guard<std::mutex> lock(source->mutex);
      source->reading = false;
      retired = std::move(source->retired);
    };
    if (deep) {
      result.shown24 = shown24;
      if (!result.shown24) {
        const BorrowedDib image(source->block, source->size);
        kimage::Dib converted = kimage::dib_deep_to_24(&image.dib());
        if (!converted.empty()) result.shown24 = std::make_shared<const kimage::Dib>(std::move(converted));
      }
      done_reading();
      if (result.shown24) result.image = build_cache_24(*result.shown24, r.size);
    } else {
      {
        const BorrowedDib image(source->block, source->size);
        result.image = build_cache(image.dib(), r.size);
      }
      done_reading();
    }
    ui::PostMessage(target, msg::kViewScaledCacheReady, static_cast<ui::WPARAM>(r.generation), 0,
                    ui::Payload::make<CacheResult>(std::move(result)));
  });
}

ui::LRESULT CVantorView::OnScaledCacheReady(ui::Message& m) {
  std::unique_ptr<CacheResult> result = m.payload.take_as<CacheResult>();
  QImage* image = result ? &result->image : nullptr;
  cache_job_running_ = false;
  cache_running_.reset();
  const bool current = static_cast<std::uint64_t>(m.wParam) == cache_generation_;
  if (cache_pending_) {
    const CacheRequest next = *cache_pending_;
    cache_pending_.reset();
    if (next.generation == cache_generation_ && (!current || !image || image->size() != next.size)) StartCacheJob(next);
  }
  if (current && result && result->shown24) shown24_ = std::move(result->shown24);
  if (current && image && !image->isNull()) {
    cache_ = std::move(*image);
    viewport()->update();
  }
  return 0;
}

void CVantorView::WaitForScaledCache() {
  while (cache_job_running_) {
    QThreadPool::globalInstance()->waitForDone(50);
    ui::pump_messages();
  }
}

void CVantorView::DrawDeepSampled(QPainter& p, const QRect& I, const QRect& target) {
  auto v = kimage::dib_view(&image_);
  if (!v || !v->deep()) return;
  const int w = v->width, h = v->height;
  const double sx = static_cast<double>(w) / I.width(), sy = static_cast<double>(h) / I.height();
  const int x0 = std::clamp(static_cast<int>(std::floor((target.left() - I.left()) * sx)), 0, w);
  const int x1 = std::clamp(static_cast<int>(std::ceil((target.right() + 1 - I.left()) * sx)), 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor((target.top() - I.top()) * sy)), 0, h);
  const int y1 = std::clamp(static_cast<int>(std::ceil((target.bottom() + 1 - I.top()) * sy)), 0, h);
  if (x1 <= x0 || y1 <= y0) return;
  const QRectF dst(I.left() + x0 / sx, I.top() + y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
  // Brought to 8 bits as the cache is. A reduced picture is sampled at half the window's
  // resolution in each direction: a quarter of the reads, for the moment until its cache comes.
  const bool reduced = x1 - x0 > target.width();
  const int rows = std::min(y1 - y0, std::max(1, reduced ? (target.height() + 1) / 2 : target.height()));
  const int cols = std::min(x1 - x0, std::max(1, reduced ? (target.width() + 1) / 2 : target.width()));
  if (scratch_.format() != QImage::Format_RGB32 || scratch_.width() < cols || scratch_.height() < rows)
    scratch_ = QImage(std::max(cols, scratch_.width()), std::max(rows, scratch_.height()), QImage::Format_RGB32);
  if (scratch_.isNull()) return;
  std::vector<std::size_t> at(static_cast<std::size_t>(cols));
  const std::int64_t xspan = x1 - x0, yspan = y1 - y0;
  for (int i = 0; i < cols; ++i) at[i] = 3 * static_cast<std::size_t>(x0 + (2 * i + 1) * xspan / (2 * cols));
  const unsigned shift = v->bits / 3 - 8;
  const auto eight = [shift](std::uint16_t sample) {
    const unsigned b = unsigned{sample} >> shift;
    return std::uint32_t{b > 255 ? 255u : b};  // bits above the count saturate
  };
  for (int j = 0; j < rows; ++j) {
    const int y = y0 + static_cast<int>((2 * j + 1) * yspan / (2 * rows));
    const auto* row = reinterpret_cast<const std::uint16_t*>(v->row(h - 1 - y));  // rows are 4-byte aligned
    auto* out = reinterpret_cast<std::uint32_t*>(scratch_.scanLine(j));
    for (int i = 0; i < cols; ++i) {
      const std::uint16_t* s = row + at[i];
      out[i] = 0xFF000000u | (eight(s[2]) << 16) | (eight(s[1]) << 8) | eight(s[0]);
    }
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(dst, scratch_, QRectF(0, 0, cols, rows));
}

void CVantorView::DrawFromImage(QPainter& p, const QRect& I, const QRect& target, bool smooth) {
  if (kimage::dib_is_deep_count(image_.bit_count())) return DrawDeepSampled(p, I, target);
  if (view_image_.isNull()) {
    view_image_ = kimage::dib_qimage_view(image_);
    view_image_flipped_ = true;
    if (view_image_.isNull()) {  // 4-bit and other depths Qt cannot read in place
      view_image_ = kimage::dib_to_qimage(image_);
      view_image_flipped_ = false;
    }
    if (view_image_.isNull()) return;
  }
  const int w = view_image_.width(), h = view_image_.height();
  const double sx = static_cast<double>(w) / I.width(), sy = static_cast<double>(h) / I.height();
  int x0 = std::clamp(static_cast<int>(std::floor((target.left() - I.left()) * sx)), 0, w);
  const int x1 = std::clamp(static_cast<int>(std::ceil((target.right() + 1 - I.left()) * sx)), 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor((target.top() - I.top()) * sy)), 0, h);
  const int y1 = std::clamp(static_cast<int>(std::ceil((target.bottom() + 1 - I.top()) * sy)), 0, h);
  if (view_image_.format() == QImage::Format_Mono) x0 &= ~7;  // whole bytes of a 1-bit row
  if (x1 <= x0 || y1 <= y0) return;
  const QRectF dst(I.left() + x0 / sx, I.top() + y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  if (!view_image_flipped_) {
    p.drawImage(dst, view_image_, QRectF(x0, y0, x1 - x0, y1 - y0));
    return;
  }
  // The visible rows turned top row first into a scratch picture of the same format; when the
  // picture is shrunk, only the rows that land on a row of the window.
  // A 24-bit picture goes straight into the display's format, so the blit after it is a copy.
  const int rows = std::min(y1 - y0, std::max(1, target.height()));
  const int bpp = view_image_.depth();
  const bool to_rgb32 = view_image_.format() == QImage::Format_BGR888;
  const QImage::Format format = to_rgb32 ? QImage::Format_RGB32 : view_image_.format();
  if (scratch_.format() != format || scratch_.width() < x1 - x0 || scratch_.height() < rows)
    scratch_ = QImage(std::max(x1 - x0, scratch_.width()), std::max(rows, scratch_.height()), format);
  if (scratch_.isNull()) return;
  if (bpp <= 8) scratch_.setColorTable(view_image_.colorTable());
  const std::size_t offset = static_cast<std::size_t>(x0) * bpp / 8;
  const std::size_t bytes = (static_cast<std::size_t>(x1 - x0) * bpp + 7) / 8;
  const std::int64_t span = y1 - y0;
  const int n = x1 - x0;
  for (int j = 0; j < rows; ++j) {
    const int y = y0 + static_cast<int>((2 * j + 1) * span / (2 * rows));
    const uchar* from = view_image_.constScanLine(h - 1 - y) + offset;
    if (to_rgb32) {
      bgr_row(from, reinterpret_cast<std::uint32_t*>(scratch_.scanLine(j)), n);
    } else {
      std::memcpy(scratch_.scanLine(j), from, bytes);
    }
  }
  p.drawImage(dst, scratch_, QRectF(0, 0, n, rows));
}

void CVantorView::DrawPicture(QPainter& p, const QRect& I, const QRect& target) {
  const QColor workspace = palette().color(QPalette::Dark);
  const Source src = GetScaledBitmap(I.width(), I.height());
  if (src.image) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (src.image->size() == I.size()) {
      p.drawImage(target.topLeft(), *src.image, target.translated(-I.topLeft()));
    } else {
      const double sx = static_cast<double>(src.image->width()) / I.width();
      const double sy = static_cast<double>(src.image->height()) / I.height();
      const QRectF from((target.left() - I.left()) * sx, (target.top() - I.top()) * sy, target.width() * sx,
                        target.height() * sy);
      p.drawImage(QRectF(target), *src.image, from);
    }
  } else if (src.from_image) {
    p.save();
    p.setClipRect(target);
    DrawFromImage(p, I, target, src.smooth);
    p.restore();
  } else {
    p.fillRect(target, workspace);
  }
}

void CVantorView::PaintClient(QPainter& p, const QRect& update) {
  const QRect client(QPoint(0, 0), viewport()->size());
  const QColor workspace = palette().color(QPalette::Dark);
  const QPoint s = scroll_position();
  const RECT ir = GetImageRect();
  const QRect I(ir.left - s.x(), ir.top - s.y(), ir.right - ir.left, ir.bottom - ir.top);
  if (image_.empty() || I.isEmpty()) {
    p.fillRect(update, workspace);
    return;
  }
  // The workspace around the image.
  const QRegion around = QRegion(update) - QRegion(I);
  for (const QRect& r : around) p.fillRect(r, workspace);
  const QRect target = I.intersected(update);
  if (target.isEmpty()) return;
  const std::uint64_t grid_key = grid_mode_ != kGridNone ? GridPaintKey(*this) : 0;
  if (gl_ && p.device() == viewport() && gl_->Draw(p, *this, I, target)) {
    DrawGridGdi(*this, p, I);
  } else if (grid_key != 0) {
    // The picture with its grid changes only with the zoom, the scroll, the image and the grid:
    // drawn once into a picture of the client, then copied.
    if (composite_.size() != client.size() ||
        !(composite_key_ == CompositeKey{I, image_serial_, cache_.cacheKey(), grid_key, cache_job_running_})) {
      composite_ = QImage(client.size(), QImage::Format_RGB32);
      QPainter cp(&composite_);
      DrawPicture(cp, I, I.intersected(client));
      DrawGridGdi(*this, cp, I);
      cp.end();
      composite_key_ = CompositeKey{I, image_serial_, cache_.cacheKey(), grid_key, cache_job_running_};
    }
    p.drawImage(target.topLeft(), composite_, target);
  } else {
    composite_ = QImage();
    DrawPicture(p, I, target);
  }
  if (!NeedsBufferedDraw() && !crosshair_drawn_) return;
  p.save();
  p.setClipRect(target);
  if (!kapp::IsAstronomyEdition && layers_->CountLayerObjects() > 0) {
    layers_->view->scroll = POINT{I.left(), I.top()};
    // Objects draw in zoomed image coordinates: the image's corner is their origin.
    p.save();
    p.translate(I.topLeft());
    gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
    layers_->DrawGdi(canvas, false, 0, 0);
    p.restore();
  }
  if (mouse_mode_ == kModeMeasure && !kapp::IsAstronomyEdition)
    if (kmeasure::CTool* t = current_tool()) {
      gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
      t->DrawTrackerGdi(this, canvas);
    }
  DrawSelection(p);
  p.restore();
  for (ViewOverlay* o : overlays_) o->Paint(p);
  if (crosshair_drawn_ && view_metrics().crosshair >= 0) {
    const int n = view_metrics().crosshair;
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1));
    const QPoint c = crosshair_point_;
    for (int off : n == 0 ? std::vector<int>{0} : std::vector<int>{-n, n}) {
      p.drawLine(c.x() + off, 0, c.x() + off, client.height());
      p.drawLine(0, c.y() + off, client.width(), c.y() + off);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

void CVantorView::DrawSelection(QPainter& p) {
  const QPoint s = scroll_position();
  RECT r{};
  if (state_ & kStateSelection) {
    r = GetSelectionClientRect();
  } else if (state_ & kStateRubberBand) {
    if (!ClipToImageRect(press_, last_, &r)) return;
  } else {
    return;
  }
  const QRect q(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
  if (q.width() <= 0 || q.height() <= 0) return;
  QPen pen(palette().color(QPalette::Highlight), 0, Qt::DotLine);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawLine(q.left(), q.top(), q.right(), q.top());
  p.drawLine(q.right(), q.top(), q.right(), q.bottom());
  p.drawLine(q.right(), q.bottom(), q.left(), q.bottom());
  p.drawLine(q.left(), q.bottom(), q.left(), q.top());
  // The eight handles inverted, so they show on any picture.
  const int g = view_metrics().grab_margin;
  const int xs[3] = {q.left(), q.left() + q.width() / 2, q.right()};
  const int ys[3] = {q.top(), q.top() + q.height() / 2, q.bottom()};
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  for (int yi = 0; yi < 3; ++yi)
    for (int xi = 0; xi < 3; ++xi) {
      if (xi == 1 && yi == 1) continue;
      p.fillRect(QRect(xs[xi] - g, ys[yi] - g, 2 * g + 1, 2 * g + 1), Qt::black);
    }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void CVantorView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  PaintClient(p, e->rect());
}

// ---- rendering with overlays ---------------------------------------------------------------------

kimage::Dib CVantorView::RenderWithOverlaysGdi(const kimage::Dib& bitmap, int what, int font_size, int weight) {
  kimage::Dib deep_copy;
  const kimage::Dib* src = at_24_bits(bitmap, deep_copy);
  if (!src) return {};
  QImage canvas_image = kimage::dib_to_qimage(*src).convertToFormat(QImage::Format_RGB32);
  if (canvas_image.isNull()) return {};
  if (what == 0 && layers_->CountLayerObjects() > 0) {
    QPainter p(&canvas_image);
    gfx::PainterCanvas canvas(&p, gfx::Mode::Gdi);
    auto& v = *layers_->view;
    const int n = v.zoomNumerator, d = v.zoomDenominator;
    const POINT scroll = v.scroll;
    v.zoomNumerator = 1, v.zoomDenominator = 1, v.scroll = POINT{0, 0};
    layers_->MarkLabelsStale();
    layers_->DrawGdi(canvas, true, font_size, weight);
    v.zoomNumerator = n, v.zoomDenominator = d, v.scroll = scroll;
    layers_->MarkLabelsStale();
  }
  kimage::Dib out = kimage::dib_from_qimage(canvas_image.convertToFormat(QImage::Format_RGB888));
  if (out.empty()) return {};
  // Keep the source's resolution fields.
  out.header()->biXPelsPerMeter = bitmap.header()->biXPelsPerMeter;
  out.header()->biYPelsPerMeter = bitmap.header()->biYPelsPerMeter;
  return out;
}

kimage::Dib CVantorView::RenderWithOverlaysAsked(double* resolution, int* origin_kind, bool* cancelled) {
  *cancelled = false;
  if (image_.empty()) return {};
  if (!export_options_hook || store().GetProfileInt(u"ExportOptions", u"ShowDlg", 1) == 0)
    return RenderWithOverlays(resolution, origin_kind);
  int size = 0, weight = 0;
  if (!export_options_hook(this, std::abs(image_.height()), &size, &weight)) {
    *cancelled = true;
    return {};
  }
  if (resolution) *resolution = save_info_->resolution;
  if (origin_kind) *origin_kind = origin_kind_;
  return RenderWithOverlaysGdi(image_, 0, std::max(1, size), std::clamp(weight, 0, 2));
}

kimage::Dib CVantorView::RenderWithOverlays(double* resolution, int* origin_kind) {
  if (image_.empty()) return {};
  // The export font: a sixteenth of the image height per 1024 rows.
  const int height = std::abs(image_.height());
  const int zoom = std::clamp(store().GetProfileInt(u"ExportOptions", u"fontzoom", 100), 25, 400);
  const int weight = std::clamp(store().GetProfileInt(u"ExportOptions", u"fontweight", 1), 0, 2);
  const int size = std::max(1, height * 16 / 1024 * zoom / 100);
  if (resolution) *resolution = save_info_->resolution;
  if (origin_kind) *origin_kind = origin_kind_;
  return RenderWithOverlaysGdi(image_, 0, size, weight);
}

void CVantorView::CloseToolWindows() {
  if (!tool_window_lock_) return;
  // The guide-port and counting dialogs close here too once they exist.
  const std::vector<ViewOverlay*> open = overlays_;
  for (ViewOverlay* o : open) o->Close();
}

void CVantorView::AddOverlay(ViewOverlay* o) {
  if (std::find(overlays_.begin(), overlays_.end(), o) == overlays_.end()) overlays_.push_back(o);
  viewport()->update();
}

QRect CVantorView::OverlayImageRect() const {
  const RECT r = GetImageRect();
  const QPoint s = scroll_position();
  return QRect(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
}

QSize CVantorView::OverlayImageSize() const {
  return image_.empty() ? QSize() : QSize(image_.width(), std::abs(image_.height()));
}

void CVantorView::RemoveOverlay(ViewOverlay* o) {
  overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), o), overlays_.end());
  if (overlay_grab_ == o) overlay_grab_ = nullptr;
  viewport()->update();
}

// ---- closing -------------------------------------------------------------------------------------

bool CVantorView::QuerySaveOnClose() {
  if (composite_mark_) {
    ui::MessageBox(tr_key(u"ids_filelock"), ui::MB_OK | ui::MB_ICONERROR, this);
    return false;
  }
  if (is_live_kind(kind_)) return true;
  const bool astronomy = kapp::IsAstronomyEdition;
  const bool layers_count = !astronomy && (state_ & kStateLayersModified) &&
                            !((state_ & kStateForeignReader) && layers_->layers.empty());
  if (!(state_ & kStateImageModified) && !layers_count) return true;
  const int policy = kapp::shell_state().prompt_answer;
  if (policy == kPolicyYes || policy == kPolicyYesToAll) return Save();
  if (policy == kPolicyNo || policy == kPolicyCancel || policy == kPolicyNoToAll) return true;
  const char16_t* key = u"ids_savelayer";
  if (state_ & kStateImageModified) key = layers_count ? u"ids_saveboth" : u"ids_saveimage";
  activate_frame();
  const int answer = ui::MessageBox(tr_key(key), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION, this);
  if (answer == ui::IDCANCEL_ANSWER) return false;
  if (answer == ui::IDNO) return true;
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
                            });

ui::LRESULT CVantorView::OnOpenPathMessage(ui::Message& m) {
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  if (!path || path->empty()) return 0;
  const bool ok = OpenFile(*path);
  if (!ok) ui::PostMessage(frame_->hwnd(), ui::WM_CLOSE);
  return ok ? 1 : 0;
}

ui::LRESULT CVantorView::OnCancelModeMessage(ui::Message&) {
  CloseToolWindows();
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
