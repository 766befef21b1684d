/*
 * Builds a panorama from the live video of the current video window and shows it in an image
 * window while it grows. The capture engine's thread pushes frames into the stitching engine,
 * whose callbacks only store a code or post messages; the view's handlers then take over the
 * result, scroll and repaint. While stitching runs, the view's image is a bare header that carries
 * the canvas size, and the pixels of the visible part are read from the engine into a cache.
 * Stopping detaches the camera hook, takes the panorama, waits for hook calls still under way and
 * only then deletes the engine. After that the window behaves as an ordinary still image.
 */
#include "composition/ui/live_stitch_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "composition/ui/composition_ids.h"
#include "composition/ui/live_feeders.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/magnification.h"
#include "kit/messages.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/live/live_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/view_ids.h"
#include "views/window_makers.h"

namespace kcompose {

namespace {

constexpr const char16_t* kSecStitch = u"Stitch";
constexpr int kAggressiveFollow = 16;  // pixels the frame moves before the view follows it
constexpr int kPenWidth = 2;           // at 96 dpi
// Capability bits of a native camera that tell the engine the camera reports its own motion.
constexpr std::uint64_t kMotionCapability = 1ull << 36, kMotionExcluded = 1ull << 2;
constexpr int kNativeSource = 1;
// Status panes of the live stitching layout.
constexpr std::uint32_t kPaneState = 151, kPaneZoom = 152, kPaneCanvas = 154;

// Kept as a handle and resolved on each use, so callers of live_stitch_window() get null once the
// destructor has cleared it.
ui::Hwnd g_window = ui::Hwnd::null;
// Only ever counts up, so the titles of successive windows in one run stay distinct.
unsigned g_window_number = 0;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

QString text_of(const char16_t* key, const char16_t* english) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

// A canvas description: the header of a 24-bit picture of that size, without pixels.
kimage::Dib canvas_header(int w, int h) {
  kimage::Dib d = kimage::Dib::allocate(sizeof(BITMAPINFOHEADER));
  if (d.empty()) return d;
  BITMAPINFOHEADER* hd = d.header();
  std::memset(hd, 0, sizeof(BITMAPINFOHEADER));
  hd->biSize = sizeof(BITMAPINFOHEADER);
  hd->biWidth = w;
  hd->biHeight = h;
  hd->biPlanes = 1;
  hd->biBitCount = 24;
  // Rows of a 24-bit picture are padded to 4 bytes: a width of 5 gives (120 + 31) / 32 * 4 = 16
  // bytes for 15 bytes of pixels.
  hd->biSizeImage = static_cast<DWORD>(static_cast<std::size_t>((w * 24 + 31) / 32 * 4) * h);
  return d;
}

void set_busy(bool on) {
  if (kapp::frame()) kapp::frame()->SetCameraBusyFlag(on, kBusyLiveStitch);
}

bool is_active_child(const QWidget* frame) { return kapp::frame() && kapp::frame_window()->active_child() == frame; }

// The dynamic cast gives null for a window that is not a video frame, so callers must test the
// result.
kviews::CVideoFrame* video_frame_of(ui::Hwnd h) { return dynamic_cast<kviews::CVideoFrame*>(ui::from_handle(h)); }

// MulDiv rounds to the nearest integer, so 5 pixels at zoom 1/2 become 3. Positions and sizes on
// screen go through this one function to stay consistent.
int scaled(int v, kviews::Ratio z) { return MulDiv(v, z.num, z.den); }

QColor state_colour(int state) {
  switch (state) {
    case kStitchStateMatched: return QColor(0, 255, 0);
    case kStitchStateLost: return QColor(255, 0, 0);
    case kStitchStateSearching:
    case kStitchStateStill: return QColor(255, 255, 0);
    // An invalid colour means no outline; paintEvent stops there and draws no text either.
    default: return {};
  }
}

}  // namespace

// ---- view ----------------------------------------------------------------------------------------

CStitchView::CStitchView(kviews::CVantorFrame* frame) : kviews::CVantorView(frame, kviews::kKindLiveStitch) {
  // The engine needs a fixed frame size, so the live size is taken once here. With no usable size,
  // feeder or connection the object still exists, and OnInitialUpdate ends it.
  live_w_ = kviews::GetLiveImageWidth();
  live_h_ = kviews::GetLiveImageHeight();
  kviews::CVideoFrame* source = kviews::current_video_frame();
  int flag = 0;
  if (source) {
    source_ = source->hwnd();
    connection_ = source->connection();
    const QuilmarModelInfoV2* m = source->model_record();
    if (source->source_kind() == kNativeSource && connection_ && m && (m->flag & kMotionCapability) &&
        !(m->flag & kMotionExcluded))
      flag = 1;
  }
  push_ = live_feeders().stitch;
  if (live_w_ > 0 && live_h_ > 0)
    stitch_ =
        plexara_stitch_new(flag, live_w_, live_h_, &CStitchView::OnStitchResult, &CStitchView::OnStitchStatus, this);
  // Until the first result arrives, the frame is assumed at twice the live size from the left and
  // bottom of the canvas, which OnInitialUpdate makes four live sizes wide and high. For 640x480
  // video that is (1280, 960) on 2560x1920.
  last_.frameX = follow_x_ = 2 * live_w_;
  last_.frameY = follow_y_ = 2 * live_h_;
  set_busy(true);
  if (stitch_ && push_ && connection_) plexara_stitch_start(stitch_);
}

// After a normal close this is a repeated call, which ends early because running_ is already
// false.
CStitchView::~CStitchView() { StopStitch(false); }

void CStitchView::SetCanvas(int width, int height, bool first) {
  // The first call opens the image under a new numbered title; later calls only swap in a header
  // of the new size. If the first allocation fails there is no image, and OnInitialUpdate stops
  // because of that.
  kimage::Dib d = canvas_header(width, height);
  if (d.empty()) return;
  if (first) {
    CVantorView::FillOptions o;
    o.fit = false;
    o.path = u"*" + (text_of(u"ids_stitch", u"Stitch") + QString::number(++g_window_number)).toStdU16String();
    FillWithImage(std::move(d), o);
  } else {
    // The resolution is carried over by hand, so that growth of the canvas does not cost the image
    // its calibration.
    const double resolution = save_info().resolution;
    ReplaceImage(std::move(d));
    save_info().resolution = resolution;
  }
  // The cached pixels were read for the old canvas, whose coordinates no longer hold.
  stale_ = true;
}

void CStitchView::OnInitialUpdate() {
  if (!running_) return;
  SetCanvas(4 * live_w_, 4 * live_h_, true);
  kviews::CVideoFrame* source = video_frame_of(source_);
  if (store().GetProfileInt(kSecStitch, u"Res", 1) != 0 && source && kapp::frame() &&
      kapp::frame()->magnification_table() && !kapp::IsAstronomyEdition) {
    int num = 1, den = 1;
    source->GetPreviewScaleRatio(&num, &den);
    SetResolution(kapp::current_magnification_resolution(*kapp::frame()->magnification_table(), num, den));
  }
  // The zoom is chosen so that an area of two live frames each way fits the window, which leaves
  // room around the frame before scrolling is needed.
  const SIZE c = client_size();
  if (live_w_ > 0 && live_h_ > 0 && c.cx > 0 && c.cy > 0) {
    const kviews::Ratio z = kviews::fit_image_zoom(2 * live_w_, 2 * live_h_, c.cx, c.cy, true);
    SetZoom(z.num, z.den);
  }
  // The hook goes in last, because frames can arrive on another thread from that moment. If a part
  // is missing or the hook is refused, nothing has been stitched, so nothing is kept.
  if (!image() || !stitch_ || !push_ || !connection_ ||
      corvane_stitchedf(connection_, &CStitchView::OnCameraFrame, this) != 0) {
    StopStitch(false);
    return;
  }
  // When the video window goes away, what has been stitched so far is kept. Passing this as the
  // context ends the connection together with the view.
  if (QObject* src = video_frame_of(source_)) connect(src, &QObject::destroyed, this, [this] { StopStitch(true); });
  // Posted, so the first scroll happens from the message loop after the window has been set up.
  ui::PostMessage(hwnd(), kMsgFollowLiveFrame);
}

HCorvane CStitchView::live_connection() const {
  // The video window may have closed or switched to another connection since the start; then this
  // gives null and paintEvent draws only the background.
  kviews::CVideoFrame* f = video_frame_of(source_);
  return f && f->connection() == connection_ ? connection_ : nullptr;
}

void CStitchView::StopStitch(bool keep) {
  // The exchange lets exactly one call do the teardown. It also comes first, so that hook calls
  // and engine callbacks starting from now on do nothing.
  const bool was = running_.exchange(false);
  if (HCorvane h = connection_) corvane_stitchedf(h, nullptr, nullptr);
  connection_ = nullptr;
  source_ = ui::Hwnd::null;
  if (!was) return;
  kimage::Dib panorama;
  if (stitch_) {
    panorama = plexara_stitch_stop(stitch_, keep ? 1 : 0, store().GetProfileInt(kSecStitch, u"AutoCrop", 1) != 0);
    while (in_flight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    // The hook raises in_flight_ before it looks at running_. Once the count has been seen at zero
    // after running_ was cleared, no hook call can still be using the engine, so it can be
    // deleted.
    plexara_stitch_delete(stitch_);
    stitch_ = nullptr;
  }
  cache_ = QImage();
  // State 0 and a negative quality leave no trace of the last match in the outline, icon or text.
  last_.state = 0;
  last_.quality = -1.0f;
  // The icon is shared by all child windows, so only the active one may clear it.
  if (kapp::frame() && is_active_child(frame())) kapp::frame()->set_stitch_status_icon(0);
  set_busy(false);
  if (keep) {
    CVantorView::FillOptions o;
    o.fit = false;
    // Asterisks already in the title are removed before one is put in front; otherwise the running
    // window's mark would appear twice.
    o.path = u"*" + TitleText().remove(QLatin1Char('*')).toStdU16String();
    if (!panorama.empty()) {
      const int dpi = store().GetProfileInt(u"Settings", u"CaptureDPI", 0);
      panorama.header()->biXPelsPerMeter = panorama.header()->biYPelsPerMeter = dpi;
      // FillWithImage starts a new document, so the resolution is saved before it and put back
      // after it.
      const double resolution = save_info().resolution;
      FillWithImage(std::move(panorama), o);  // a fresh history whose first step opens it
      save_info().resolution = resolution;
      // The panorama exists only in memory so far, so the window counts as modified.
      set_state_bits(kviews::kStateImageModified);
      if (strip_hook) strip_hook(this);
    } else {
      // The canvas description has no pixels: the window is left without a picture.
      FillWithImage(kimage::Dib(), o);
      ui::MessageBox(text_of(u"ids_memory", u"There is not enough memory."), ui::MB_OK | ui::MB_ICONWARNING, this);
    }
  }
  viewport()->update();
  // The histogram turns from the live frames to the panorama.
  if (keep) UpdateHistogram();
  if (keep && is_active_child(frame()) && kapp::frame())
    ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kImageStatusLayout, 1, 0);
}

// Capture engine's thread.
int CStitchView::OnCameraFrame(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n) {
  auto* v = static_cast<CStitchView*>(context);
  // Counted before running_ is tested. The other order would let StopStitch see zero and delete
  // the engine between the test and the push.
  v->in_flight_.fetch_add(1);
  if (v->running_ && v->accepting_ && v->capturing_) {
    if (PlexaraStitch* s = v->stitch_) v->push_(s, a, b, c, n, 0);
    // At most one repaint message is queued at a time, whatever the frame rate; OnLiveFrame lowers
    // the flag again. OnStitchStatus shares the flag.
    if (!v->frame_posted_.exchange(true)) ui::PostMessage(v->hwnd(), kMsgLiveFrame);
  }
  v->in_flight_.fetch_sub(1);
  return 0;
}

// The engine's thread.
void CStitchView::OnStitchResult(void* context, const PlexaraStitchResult* r) {
  auto* v = static_cast<CStitchView*>(context);
  if (!v->running_ || !r) return;
  // The result is copied to the heap because the handler runs later on the window's thread.
  // Allocation does not throw, so a shortage becomes an error message instead of an exception
  // passing through the engine. Quality turns from a fraction into percent: 0.875 becomes 87.5.
  auto record = std::unique_ptr<LiveStitchResult>(new (std::nothrow) LiveStitchResult);
  if (!record) {
    ui::PostMessage(v->hwnd(), kMsgLiveStitchError, kStitchStatusNoMemory);
    return;
  }
  *record = LiveStitchResult{r->canvas_width, r->canvas_height,    r->frame_x,         r->frame_y,
                             r->state,        r->quality * 100.0f, r->content_changed, r->canvas_resized};
  ui::PostMessageOwned(v->hwnd(), kMsgLiveResult, std::move(record));
}

void CStitchView::OnStitchStatus(void* context, int code) {
  auto* v = static_cast<CStitchView*>(context);
  if (!v->running_) return;
  // These three codes end the stitching through OnError. Other codes are only remembered for the
  // texts beside the frame.
  if (code == kStitchStatusFailed || code == kStitchStatusNoMemory || code == kStitchStatusTooLarge) {
    ui::PostMessage(v->hwnd(), kMsgLiveStitchError, static_cast<ui::WPARAM>(code));
    return;
  }
  v->status_code_ = code;
  if (!v->frame_posted_.exchange(true)) ui::PostMessage(v->hwnd(), kMsgLiveFrame);
}

ui::LRESULT CStitchView::OnResult(ui::Message& m) {
  const auto* r = reinterpret_cast<const LiveStitchResult*>(m.wParam);  // the payload frees it
  // Results posted before the stop can still arrive after it and must not touch the finished
  // panorama.
  if (!running_ || !r) return 0;
  ++results_seen_;
  last_ = *r;
  // A resize already marks the cache stale in SetCanvas, so the content flag matters only when the
  // size stayed the same.
  if (r->canvasResized) {
    SetCanvas(r->canvasWidth, r->canvasHeight, false);
  } else if (r->contentChanged) {
    set_state_bits(kviews::kStateImageModified);
    stale_ = true;
  }
  viewport()->update();
  // follow_x_ and follow_y_ hold the position of the last scroll, not of the last result, so slow
  // drift adds up. With aggressive scrolling a move from 1280 to 1290 is ignored, while 1297
  // scrolls; otherwise one pixel is enough to check.
  const int t = aggressive_scrolling ? kAggressiveFollow : 0;
  if (r->canvasResized || std::abs(r->frameX - follow_x_) > t || std::abs(r->frameY - follow_y_) > t) FollowLiveFrame();
  if (kapp::frame() && is_active_child(frame())) kapp::frame()->set_stitch_status_icon(last_.state);
  return 0;
}

ui::LRESULT CStitchView::OnError(ui::Message& m) {
  if (!running_) return 0;
  // Stopped before the message box opens, so further errors still in the queue meet the running_
  // test and bring up no second box.
  StopStitch(true);
  const int code = static_cast<int>(m.wParam);
  ui::MessageBox(code == kStitchStatusNoMemory || code == kStitchStatusTooLarge
                     ? text_of(u"ids_memory", u"There is not enough memory.")
                     : text_of(u"ids_errgeneric", u"The operation failed"),
                 ui::MB_OK | ui::MB_ICONWARNING, this);
  return 0;
}

ui::LRESULT CStitchView::OnFollow(ui::Message&) {
  FollowLiveFrame();
  return 0;
}

ui::LRESULT CStitchView::OnLiveFrame(ui::Message&) {
  // Lowered before the repaint is requested, so a frame arriving from here on can post again.
  frame_posted_ = false;
  if (running_) viewport()->update();
  return 0;
}

void CStitchView::FollowLiveFrame() {
  if (!running_ || !accepting_ || !capturing_ || !image()) return;
  const kviews::Ratio z = zoom();
  const QPoint s = scroll_position();
  const SIZE c = client_size();
  const int canvas_w = image()->width(), canvas_h = std::abs(image()->height());
  // The engine counts frameY from the bottom of the canvas, while scrolling counts from the top.
  // With a canvas height of 1920, frameY 960 and live height 480, the top is 480.
  const int top = canvas_h - last_.frameY - live_h_;
  // Works out one axis in zoomed pixels. A canvas that fits needs no scrolling, and a window
  // smaller than the live frame keeps its position because the frame cannot be shown whole.
  auto along = [&](int client, int canvas, int live, int pos, int scroll) {
    const int zc = scaled(canvas, z), zl = scaled(live, z);
    if (client >= zc) return 0;
    if (client < zl) return scroll;
    const int d = scaled(pos, z);
    // Puts the frame in the middle: position 500, window 800 and frame 320 give 500 - 240 = 260.
    const int centred = d - (client - zl) / 2;
    if (aggressive_scrolling) return centred;
    // Without aggressive scrolling the view moves only when an edge of the frame is out of sight.
    return d < scroll || scroll + client < d + zl ? centred : scroll;
  };
  const int nx = std::max(0, along(static_cast<int>(c.cx), canvas_w, live_w_, last_.frameX, s.x()));
  const int ny = std::max(0, along(static_cast<int>(c.cy), canvas_h, live_h_, top, s.y()));
  // The follow position is left alone when nothing scrolls, so the distance keeps counting from
  // the last real scroll.
  if (nx == s.x() && ny == s.y()) return;
  follow_x_ = last_.frameX;
  follow_y_ = last_.frameY;
  ScrollToDevice(QPoint(nx, ny));
}

QRect CStitchView::GetVisibleCanvasRect() const {
  if (!image()) return {};
  const kviews::Ratio z = zoom();
  const QPoint s = scroll_position();
  const SIZE c = client_size();
  // Turns window pixels back into canvas pixels. At zoom 1/2 a window of 800 with scroll position
  // 100 shows 1600 canvas pixels from 200 on.
  auto along = [&](int canvas, int client, int scroll, int* from, int* length) {
    if (scaled(canvas, z) > client) {
      *length = std::min(canvas, MulDiv(client, z.den, z.num));
      *from = MulDiv(scroll, z.den, z.num);
      // Both values are rounded separately and could together pass the end of the canvas, so the
      // start is moved back.
      if (*from + *length > canvas) *from = canvas - *length;
      *from = std::max(0, *from);
    } else {
      *from = 0;
      *length = canvas;
    }
  };
  int x = 0, y = 0, w = 0, h = 0;
  along(image()->width(), static_cast<int>(c.cx), s.x(), &x, &w);
  along(std::abs(image()->height()), static_cast<int>(c.cy), s.y(), &y, &h);
  return QRect(x, y, w, h);
}

void CStitchView::AfterScroll() {
  CVantorView::AfterScroll();
  if (!running_) return;
  const QRect v = GetVisibleCanvasRect();
  // Right and bottom edges excluded.
  const QRect inner(read_rect_.x(), read_rect_.y(), read_rect_.width() - 1, read_rect_.height() - 1);
  // The cache reaches beyond the window, so short scrolls reuse it; it is read again only when the
  // visible part leaves it.
  if (!read_rect_.contains(v.topLeft()) || !inner.contains(v.bottomRight())) stale_ = true;
}

QPoint CStitchView::CanvasOrigin() const {
  const RECT ir = GetImageRect();
  const QPoint s = scroll_position();
  // Client position of the canvas's top left corner. The cached pixels and the live picture are
  // both placed from it, which keeps them aligned.
  return {ir.left - s.x(), ir.top - s.y()};
}

void CStitchView::UpdateVisibleCanvas() {
  if (!image() || !stitch_) return;
  const kviews::Ratio z = zoom();
  if (stale_) {
    visible_rect_ = GetVisibleCanvasRect();
    const QRect canvas(0, 0, image()->width(), std::abs(image()->height()));
    // Half a live frame is added on each side, 320 and 240 pixels for 640x480 video, and then cut
    // to the canvas.
    read_rect_ = visible_rect_.adjusted(-live_w_ / 2, -live_h_ / 2, live_w_ / 2, live_h_ / 2) & canvas;
  }
  // The cache has the size on screen, so painting copies it without scaling. A change of zoom
  // shows up as a different size and forces a new read.
  const QSize dest(std::max(1, scaled(read_rect_.width(), z)), std::max(1, scaled(read_rect_.height(), z)));
  if (cache_.size() != dest) {
    cache_ = QImage(dest, QImage::Format_BGR888);
    if (cache_.isNull()) {
      // Posted because OnError deletes the engine and opens a message box, which must not happen
      // in the middle of a paint.
      ui::PostMessage(hwnd(), kMsgLiveStitchError, kStitchStatusNoMemory);
      return;
    }
    stale_ = true;
  }
  if (!stale_) return;
  // Cleared before the read, so a failed read leaves black until the next change instead of being
  // tried again at each repaint.
  stale_ = false;
  const int canvas_h = std::abs(image()->height());
  // Rows are padded to 4 bytes: 101 pixels take 303 bytes and a stride of 304.
  const std::size_t stride = (static_cast<std::size_t>(dest.width()) * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(dest.height()));
  // The engine's vertical origin is the bottom of the canvas. A part at y 240 with height 960 on a
  // canvas of 1920 is asked for at 720.
  if (plexara_stitch_readdata(stitch_, rows.data(), dest.width(), dest.height(), read_rect_.x(),
                              canvas_h - read_rect_.y() - read_rect_.height(), read_rect_.width(),
                              read_rect_.height()) != 0) {
    cache_.fill(Qt::black);
    return;
  }
  // The rows arrive bottom row first and are turned over here. They are copied one by one because
  // the QImage has its own row stride.
  for (int y = 0; y < dest.height(); ++y)
    std::memcpy(cache_.scanLine(y), &rows[static_cast<std::size_t>(dest.height() - 1 - y) * stride],
                static_cast<std::size_t>(dest.width()) * 3);
}

QString CStitchView::QualityText() const {
  if (!running_ || last_.state == kStitchStateNone) return {};
  // At the edge of the canvas the text appears even without a match, as 0.0%. paintEvent relies on
  // this: it leaves before the edge warning when this text is empty.
  if (status_code_ != kStitchStatusEdge && !(last_.quality > 0)) return {};
  return QStringLiteral("%1: %2%")
      .arg(text_of(u"ids_srp", u"Match"))
      .arg(static_cast<double>(std::max(0.0f, last_.quality)), 0, 'f', 1);
}

QString CStitchView::StatusText() const {
  if (!running_ || last_.state == kStitchStateNone || status_code_ != kStitchStatusEdge) return {};
  return text_of(u"ids_stitchexpand", u"The panorama is at its largest size: move back.");
}

void CStitchView::paintEvent(QPaintEvent* e) {
  if (!running_) {
    // A stopped view paints like any still image; without one, only the background is filled.
    if (image()) CVantorView::paintEvent(e);
    else QPainter(viewport()).fillRect(e->rect(), palette().color(QPalette::Dark));
    return;
  }
  QPainter p(viewport());
  p.fillRect(e->rect(), palette().color(QPalette::Dark));
  HCorvane h = live_connection();
  if (!image() || !h) return;
  const kviews::Ratio z = zoom();
  const QPoint o = CanvasOrigin();
  UpdateVisibleCanvas();
  if (!cache_.isNull())
    p.drawImage(QPoint(o.x() + scaled(read_rect_.x(), z), o.y() + scaled(read_rect_.y(), z)), cache_);
  const int canvas_h = std::abs(image()->height());
  const QRect live(o.x() + scaled(last_.frameX, z), o.y() + scaled(canvas_h - last_.frameY - live_h_, z),
                   scaled(live_w_, z), scaled(live_h_, z));
  // Built from position plus size because a RECT excludes its right and bottom edges, while
  // QRect::right() and bottom() are one pixel less.
  const RECT dst{live.left(), live.top(), live.left() + live.width(), live.top() + live.height()};
  corvane_draw_gdi(h, &p, &dst, nullptr, live_w_, live_h_);
  const QColor colour = state_colour(last_.state);
  if (!colour.isValid()) return;
  // The pen is 2 pixels at 96 dpi and 3 at 144.
  const int pen = MulDiv(kPenWidth, kviews::view_metrics().dpi_x, 96);
  p.setPen(QPen(colour, pen));
  p.setBrush(Qt::NoBrush);
  // Moved outward by half the pen width, so the outline surrounds the live picture without
  // covering it.
  p.drawRect(QRectF(live).adjusted(-pen / 2.0, -pen / 2.0, pen / 2.0, pen / 2.0));
  const QString quality = QualityText();
  if (quality.isEmpty()) return;
  p.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  const int line = p.fontMetrics().height();
  // The text stands on the upper edge of the frame. If that edge is above the window the band has
  // no height.
  const QRect band(live.left(), 0, std::max(viewport()->width(), live.right()) - live.left(), std::max(0, live.top()));
  p.setPen(colour);
  p.drawText(band, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, quality);
  const QString status = StatusText();
  if (!status.isEmpty()) {
    p.setPen(QColor(255, 0, 0));
    // One line higher, so the warning does not cover the quality text.
    p.drawText(band.translated(0, -line), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, status);
  }
}

const ui::MessageTable& CStitchView::messages() const {
  static const ui::MessageTable table =
      ui::message_table<CStitchView>(&CVantorView::kMessages, {{kMsgLiveResult, &CStitchView::OnResult},
                                                               {kMsgLiveStitchError, &CStitchView::OnError},
                                                               {kMsgFollowLiveFrame, &CStitchView::OnFollow},
                                                               {kMsgLiveFrame, &CStitchView::OnLiveFrame}});
  return table;
}

const ui::CommandTable& CStitchView::commands() const {
  static const ui::CommandTable table(&CVantorView::commands(),
                                      {ui::on_command(kviews::livecmd::kStartPause, &CStitchView::OnStartPause),
                                       ui::on_update(kviews::livecmd::kStartPause, &CStitchView::OnUpdateStartPause),
                                       {kPaneState, kPaneState, 0, {}, [](ui::CommandTarget* t, ui::CommandState& s) {
                                          auto* v = static_cast<CStitchView*>(t);
                                          s.Enable(true);
                                          if (kapp::frame() && v->running())
                                            kapp::frame()->set_stitch_status_icon(v->last_result().state);
                                        }}});
  return table;
}

void CStitchView::OnStartPause() {
  // Pausing leaves the hook and the engine in place; the hook just drops frames until capturing_
  // is set again.
  if (running_) capturing_ = !capturing_;
}

void CStitchView::OnUpdateStartPause(ui::CommandState& s) {
  s.Enable(running_);
  // Checked means paused, and a stopped window also shows as checked, but disabled.
  s.SetCheck(!(running_ && capturing_));
}

void CStitchView::UpdateStatusPanes() {
  kapp::FrameServices* mf = kapp::frame();
  if (!mf || !running_ || !image()) return;
  mf->window()->set_status_pane_text(
      kPaneCanvas,
      QStringLiteral("%1 %2 %3").arg(image()->width()).arg(text_of(u"ids_mul", u"x")).arg(std::abs(image()->height())));
  const kviews::Ratio z = zoom();
  mf->window()->set_status_pane_text(
      kPaneZoom, QStringLiteral("%1: %2%").arg(text_of(u"ids_zoom", u"Zoom")).arg(z.num * 100 / z.den));
  mf->set_stitch_status_icon(last_.state);
}

bool CStitchView::CanEdit() const { return !running_ && CVantorView::CanEdit(); }
// While running, the image is a header without pixels, so it must not be offered as a picture to
// work on.
bool CStitchView::HasImage() const { return !running_ && CVantorView::HasImage(); }
bool CStitchView::NeedsBufferedDraw() const { return running_ || CVantorView::NeedsBufferedDraw(); }

// ---- frame ---------------------------------------------------------------------------------------

CStitchFrame::CStitchFrame() : kviews::CVantorFrame(kviews::kKindLiveStitch) { g_window = hwnd(); }

CStitchFrame::~CStitchFrame() {
  // A newer window may have taken over the handle by now, and its entry must stay.
  if (g_window == hwnd()) g_window = ui::Hwnd::null;
}

// The unchecked cast holds because the makers registered in OpenLiveStitchWindow pair this frame
// with a CStitchView.
CStitchView* CStitchFrame::stitch_view() const { return static_cast<CStitchView*>(view()); }

void CStitchFrame::closeEvent(QCloseEvent* e) {
  CStitchView* v = stitch_view();
  // Frames are held back while the base class decides about closing. If the close is refused they
  // are let in again, and the engine has not been stopped.
  v->accepting_ = false;
  // A running window's canvas is discarded: there is no picture to save yet.
  if (v->running() && !v->composite_mark()) v->clear_state_bits(kviews::kStateImageModified);
  kviews::CVantorFrame::closeEvent(e);
  if (e->isAccepted()) v->StopStitch(false);
  else v->accepting_ = true;
}

CStitchFrame* live_stitch_window() { return dynamic_cast<CStitchFrame*>(ui::from_handle(g_window)); }

CStitchFrame* OpenLiveStitchWindow() {
  if (!kviews::current_video_frame()) return nullptr;
  // Runs once, on the first opening, so the scroll mode is read from the settings only then.
  static const bool registered = [] {
    CStitchView::aggressive_scrolling = store().GetProfileInt(kSecStitch, u"ScrollMode", 1) != 0;
    kviews::set_image_window_makers(
        kviews::kKindLiveStitch,
        {[](int) -> kviews::CVantorFrame* { return new CStitchFrame; },
         [](kviews::CVantorFrame* f, int) -> kviews::CVantorView* { return new CStitchView(f); }});
    return true;
  }();
  (void)registered;
  auto* frame = dynamic_cast<CStitchFrame*>(kviews::CreateImageWindow(kviews::kKindLiveStitch));
  if (!frame) return nullptr;
  CStitchView* v = frame->stitch_view();
  if (ui::MdiGroups* groups = kapp::frame() ? kapp::frame_window()->mdi_groups() : nullptr) {
    // With the frame as context the connection ends when the frame is destroyed, so the captured
    // pointers are not used after that.
    QObject::connect(groups, &ui::MdiGroups::child_activated, frame, [frame, v](QMdiSubWindow* w) {
      if (!v->running() || !kapp::frame()) return;
      const bool active = w && w->widget() == frame;
      ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kLiveStitchStatusLayout, active ? 1 : 0, 0);
      if (active) v->UpdateStatusPanes();
    });
  }
  // Needs the created window, because the zoom depends on its client size. If stitching cannot
  // start, the frame is still returned, with running() false.
  v->OnInitialUpdate();
  // The window may have become active before the signal above was connected, so the layout and
  // panes are set here directly.
  if (v->running() && is_active_child(frame) && kapp::frame()) {
    ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kLiveStitchStatusLayout, 1, 0);
    v->UpdateStatusPanes();
  }
  return frame;
}

}  // namespace kcompose
