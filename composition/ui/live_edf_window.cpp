/*
 * Fuses the frames of a live camera window into one picture while the camera runs, with the live
 * image drawn as an inset in one corner. A hook on the capture thread pushes frames into the
 * engine and posts messages; the engine's callbacks post too, and the window's message handlers
 * read the result into the image and repaint. The threads share atomic flags and a count of hook
 * calls under way. Opening creates the frame and view, then calls OnInitialUpdate; StopLiveEdf
 * ends the fusion and can leave an ordinary still image behind.
 */
#include "composition/ui/live_edf_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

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

constexpr const char16_t* kSecEdf = u"Edf";  // the registry does not tell "EDF" from "Edf"
ui::Hwnd g_window = ui::Hwnd::null;
unsigned g_window_number = 0;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

QString text_of(const char16_t* key, const char16_t* english) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

// Rows of a 24-bit DIB are padded to a multiple of four bytes: a width of 5 needs 15 bytes and
// gets (120 + 31) / 32 * 4 = 16.
std::size_t stride24(int w) { return static_cast<std::size_t>((w * 24 + 31) / 32 * 4); }

kimage::Dib black_picture(int w, int h) {
  if (w < 1 || h < 1) return {};
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  if (!d.empty()) std::memset(d.data() + sizeof(BITMAPINFOHEADER), 0, stride24(w) * static_cast<std::size_t>(h));
  return d;
}

void set_busy(bool on) {
  if (kapp::frame()) kapp::frame()->SetCameraBusyFlag(on, kBusyLiveEdf);
}

bool is_active_child(const QWidget* frame) { return kapp::frame() && kapp::frame_window()->active_child() == frame; }

kviews::CVideoFrame* video_frame_of(ui::Hwnd h) { return dynamic_cast<kviews::CVideoFrame*>(ui::from_handle(h)); }

}  // namespace

// Maps the size setting 0..6 to the inset's share of the window width, from 40 down to 10 percent.
// Anything outside that range gives 25, the same as size 3.
int edf_inset_percent(int size) {
  static constexpr int kPercent[] = {40, 35, 30, 25, 20, 15, 10};
  return size >= 0 && size < 7 ? kPercent[size] : 25;
}

// ---- view ----------------------------------------------------------------------------------------

CEdfView::CEdfView(kviews::CVantorFrame* frame) : kviews::CVantorView(frame, kviews::kKindLiveEdf) {
  inset_percent_ = edf_inset_percent(store().GetProfileInt(kSecEdf, u"Size", kEdfDefaultSize));
  const int method = std::clamp(store().GetProfileInt(kSecEdf, u"Method", 0), 0, 2);
  push_ = live_feeders().edf;
  edf_ = plexara_edf_new(method, &CEdfView::OnEdfFrameReady, &CEdfView::OnEdfError, this);
  const int pos = store().GetProfileInt(kSecEdf, u"Pos", 1);
  // Corners are numbered 1 to 4. A stored 0 becomes 1, and a negative value or one above 4 becomes
  // 4, so corner_ starts within the range.
  corner_ = pos == 0 ? 1 : (pos < 0 || pos > 4 ? 4 : pos);
  set_busy(true);
  kviews::CVideoFrame* source = kviews::current_video_frame();
  if (source) {
    source_ = source->hwnd();
    connection_ = source->connection();
  }
  picture_ = source ? source->CaptureFrameToDib(false, 0, nullptr) : kimage::Dib();
  // OnResult has the engine write rows laid out for 24 bits into this picture, so a capture of
  // another depth is replaced by a black picture of the live size.
  if (picture_.empty() || picture_.bit_count() != 24)
    picture_ = black_picture(kviews::GetLiveImageWidth(), kviews::GetLiveImageHeight());
  // A view without a source, an engine or a picture has nothing to fuse: it is stopped at once.
  if (edf_ && push_ && !picture_.empty() && connection_) plexara_edf_start(edf_);
}

CEdfView::~CEdfView() { StopLiveEdf(false); }

void CEdfView::OnInitialUpdate() {
  if (!running_) return;
  if (!picture_.empty()) {
    CVantorView::FillOptions o;
    o.fit = false;
    o.path =
        u"*" + (text_of(u"ids_edf", u"Extended Depth of Field") + QString::number(++g_window_number)).toStdU16String();
    FillWithImage(std::move(picture_), o);
    kviews::CVideoFrame* source = video_frame_of(source_);
    if (store().GetProfileInt(kSecEdf, u"Res", 1) != 0 && source && kapp::frame() &&
        kapp::frame()->magnification_table() && !kapp::IsAstronomyEdition) {
      int num = 1, den = 1;
      source->GetPreviewScaleRatio(&num, &den);
      SetResolution(kapp::current_magnification_resolution(*kapp::frame()->magnification_table(), num, den));
    }
  }
  const int lw = kviews::GetLiveImageWidth(), lh = kviews::GetLiveImageHeight();
  const SIZE c = client_size();
  if (lw > 0 && lh > 0 && c.cx > 0 && c.cy > 0) {
    const kviews::Ratio z = kviews::fit_image_zoom(lw, lh, c.cx, c.cy, true);
    SetZoom(z.num, z.den);
  }
  // The hook goes in last, once the image, engine and feeder are known to exist, because frames
  // can arrive on the capture thread as soon as it is set. If a part is missing or the hook is
  // refused, the view stops and keeps its picture as a still image.
  if (!image() || !edf_ || !push_ || !connection_ ||
      corvane_stitchedf(connection_, &CEdfView::OnCameraFrame, this) != 0) {
    StopLiveEdf(true);
    return;
  }
  // The live window going away ends the fusion with what it made so far.
  if (QObject* src = video_frame_of(source_)) {
    connect(src, &QObject::destroyed, this, [this] { StopLiveEdf(true); });
  }
}

// Gives the connection only while the source window can still be found and still holds the same
// one; otherwise null, and the inset is not drawn.
HCorvane CEdfView::live_connection() const {
  kviews::CVideoFrame* f = video_frame_of(source_);
  return f && f->connection() == connection_ ? connection_ : nullptr;
}

// Ends the fusion and, with keep, turns the view into a still image of what was fused so far. It
// may be called repeatedly: the exchange lets one call through to the teardown, and later ones
// return early. The corner is saved with or without keep.
void CEdfView::StopLiveEdf(bool keep) {
  const bool was = running_.exchange(false);
  if (HCorvane h = connection_) corvane_stitchedf(h, nullptr, nullptr);  // waits for a hook call under way
  connection_ = nullptr;
  source_ = ui::Hwnd::null;
  if (!was) return;
  if (edf_) {
    plexara_edf_stop(edf_);
    while (in_flight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    // A hook call raises in_flight_ before it tests running_, so after running_ is cleared it
    // either sees that or is still counted in the wait above. The engine may be deleted only once
    // the count is zero, because the hook pushes into it without a lock.
    plexara_edf_delete(edf_);
    edf_ = nullptr;
  }
  if (dragging_) EndDrag(false);
  set_busy(false);
  if (keep && image()) {
    // From here on an ordinary still image, its history starting with the fused picture.
    CVantorView::FillOptions o;
    o.fit = false;
    o.path = u"*" + TitleText().remove(QLatin1Char('*')).toStdU16String();
    FillWithImage(image()->clone(), o);
    set_state_bits(kviews::kStateImageModified);
    if (strip_hook) strip_hook(this);
  }
  viewport()->update();
  if (keep && is_active_child(frame()) && kapp::frame())
    ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kImageStatusLayout, 1, 0);
  store().WriteProfileInt(kSecEdf, u"Pos", corner_);
}

// Capture engine's thread: only counts, pushes and posts.
int CEdfView::OnCameraFrame(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n) {
  auto* v = static_cast<CEdfView*>(context);
  v->in_flight_.fetch_add(1);
  // Frames are dropped while the fusion is paused or its window is being closed. No message is
  // posted for them either, so they do not refresh the inset.
  if (v->running_ && v->accepting_ && v->capturing_) {
    v->frame_w_ = static_cast<int>(b);
    v->frame_h_ = static_cast<int>(c);
    if (PlexaraEdf* e = v->edf_) v->push_(e, a, b, c, n, 0);
    // At most one frame message is pending: later frames find the flag set and post nothing until
    // OnLiveFrame clears it.
    if (!v->frame_posted_.exchange(true)) ui::PostMessage(v->hwnd(), kMsgLiveFrame);
  }
  v->in_flight_.fetch_sub(1);
  return 0;
}

// The engine's thread.
void CEdfView::OnEdfFrameReady(void* context) {
  auto* v = static_cast<CEdfView*>(context);
  if (v->running_ && !v->result_posted_.exchange(true)) ui::PostMessage(v->hwnd(), kMsgLiveResult);
}

void CEdfView::OnEdfError(void* context, int code) {
  auto* v = static_cast<CEdfView*>(context);
  if (v->running_) ui::PostMessage(v->hwnd(), kapp::msg::kEdfJobError, static_cast<ui::WPARAM>(code));
}

ui::LRESULT CEdfView::OnResult(ui::Message&) {
  // Cleared before the read, so a result that becomes ready during it posts a new message instead
  // of going unnoticed.
  result_posted_ = false;
  if (!edf_ || !image()) return 0;
  kimage::Dib* d = mutable_image();
  const int w = frame_w_, h = frame_h_;
  // Frames of another size than the picture (the camera's size changed before the first frame).
  if (w > 0 && h > 0 && (d->width() != w || std::abs(d->height()) != h)) {
    kimage::Dib resized = black_picture(w, h);
    if (resized.empty()) return 0;
    resized.header()->biXPelsPerMeter = d->header()->biXPelsPerMeter;
    resized.header()->biYPelsPerMeter = d->header()->biYPelsPerMeter;
    ReplaceImage(std::move(resized));
    clear_state_bits(kviews::kStateImageModified);
    // ReplaceImage has put another image in place, so the pointer fetched earlier must not be used
    // any longer.
    d = mutable_image();
  }
  // The header's height can be negative for rows stored top down, hence the absolute value. A
  // failed read is neither counted nor shown.
  if (plexara_edf_readdata(edf_, d->data() + sizeof(BITMAPINFOHEADER), d->width(), std::abs(d->height()),
                           static_cast<int>(stride24(d->width()))) != 0)
    return 0;
  ++results_shown_;
  OnImageEdited(false);
  return 0;
}

ui::LRESULT CEdfView::OnError(ui::Message& m) {
  if (!running_) return 0;
  // Stopping comes first, so that no frames are fused while the message box is open.
  StopLiveEdf(true);
  const int code = static_cast<int>(m.wParam);
  ui::MessageBox(code == kPlexaraEdfNoMemory ? text_of(u"ids_memory", u"There is not enough memory.")
                                             : text_of(u"ids_errgeneric", u"The operation failed"),
                 ui::MB_OK | ui::MB_ICONWARNING, this);
  return 0;
}

ui::LRESULT CEdfView::OnSettingsChanged(ui::Message&) {
  inset_percent_ = edf_inset_percent(store().GetProfileInt(kSecEdf, u"Size", kEdfDefaultSize));
  viewport()->update();
  return 0;
}

ui::LRESULT CEdfView::OnLiveFrame(ui::Message&) {
  frame_posted_ = false;
  if (running_) {
    RECT r{};
    GetKeepOutRect(&r);
    viewport()->update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
  return 0;
}

const ui::MessageTable& CEdfView::messages() const {
  static const ui::MessageTable table = ui::message_table<CEdfView>(
      &CVantorView::kMessages, {{kMsgLiveResult, &CEdfView::OnResult},
                                {kapp::msg::kEdfJobError, &CEdfView::OnError},
                                {kapp::msg::kLiveEdfSettingsChanged, &CEdfView::OnSettingsChanged},
                                {kMsgLiveFrame, &CEdfView::OnLiveFrame}});
  return table;
}

const ui::CommandTable& CEdfView::commands() const {
  static const ui::CommandTable table(&CVantorView::commands(),
                                      {ui::on_command(kviews::livecmd::kStartPause, &CEdfView::OnStartPause),
                                       ui::on_update(kviews::livecmd::kStartPause, &CEdfView::OnUpdateStartPause)});
  return table;
}

void CEdfView::OnStartPause() {
  // Pausing only holds back new frames. The hook and the engine stay in place, so resuming carries
  // on with the same fusion.
  if (running_) capturing_ = !capturing_;
}

void CEdfView::OnUpdateStartPause(ui::CommandState& s) {
  s.Enable(running_);
  s.SetCheck(!(running_ && capturing_));
}

// While the fusion runs, the view reports no image and allows no editing, although OnResult keeps
// writing into one. After the stop the base class decides again.
bool CEdfView::CanEdit() const { return !running_ && CVantorView::CanEdit(); }
bool CEdfView::HasImage() const { return !running_ && CVantorView::HasImage(); }
bool CEdfView::NeedsBufferedDraw() const { return running_ || CVantorView::NeedsBufferedDraw(); }

int CEdfView::GetKeepOutRect(RECT* r) const {
  if (!running_) {
    *r = RECT{};
    return 0;
  }
  *r = GetInsetRect(corner_);
  return corner_;
}

// Corner 1 is bottom left, 2 bottom right, 3 top left and 4 top right. The width is a percentage
// of the client width, and the height follows the live image's proportions. With a 960 by 720
// client, 25 percent and a 1600 by 1200 camera the inset is 240 by 180: corner 4 spans (720, 0) to
// (960, 180), corner 1 spans (0, 540) to (240, 720).
RECT CEdfView::GetInsetRect(int corner) const {
  const SIZE c = client_size();
  const int lw = kviews::GetLiveImageWidth(), lh = kviews::GetLiveImageHeight();
  const int w = static_cast<int>(c.cx) * inset_percent_ / 100;
  const int h = lw > 0 ? MulDiv(lh, w, lw) : 0;
  const bool right = corner == 2 || corner == 4, top = corner == 3 || corner == 4;
  const int left = right ? static_cast<int>(c.cx) - w : 0;
  const int upper = top ? 0 : static_cast<int>(c.cy) - h;
  return RECT{left, upper, left + w, upper + h};
}

// ---- drawing and the inset's mouse -----------------------------------------------------------------

void CEdfView::paintEvent(QPaintEvent* e) {
  CVantorView::paintEvent(e);
  if (!running_) return;
  HCorvane h = live_connection();
  if (!h) return;
  QPainter p(viewport());
  const RECT r = GetInsetRect(corner_);
  corvane_draw_gdi(h, &p, &r, nullptr, kviews::GetLiveImageWidth(), kviews::GetLiveImageHeight());
  if (dragging_ && drag_target_ != 0) {
    const RECT t = GetInsetRect(drag_target_);
    p.setPen(QPen(QColor(255, 0, 0), 0));
    p.setBrush(Qt::NoBrush);
    // One less in each direction keeps the outline inside the inset, because drawRect puts the
    // right and bottom lines one pixel beyond the given size.
    p.drawRect(QRect(t.left, t.top, t.right - t.left - 1, t.bottom - t.top - 1));
  }
}

namespace {
bool inside(const RECT& r, QPoint p) {
  return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}
}  // namespace

// Like the other inset handlers, returns true when it has used the event; the Qt handler then does
// not pass it to the base class.
bool CEdfView::InsetButtonDown(QPoint client) {
  if (!running_ || !inside(GetInsetRect(corner_), client)) return false;
  dragging_ = true;
  drag_target_ = corner_;
  viewport()->grabMouse(Qt::ClosedHandCursor);
  viewport()->update();
  return true;
}

bool CEdfView::InsetMouseMove(QPoint client) {
  if (dragging_) {
    // Away from all four corners the target falls back to the present corner, so a release there
    // moves nothing. Should two rectangles overlap, the lower number wins.
    int target = corner_;
    for (int k = 1; k <= 4; ++k)
      if (inside(GetInsetRect(k), client)) {
        target = k;
        break;
      }
    if (target != drag_target_) {
      drag_target_ = target;
      viewport()->update();
    }
    return true;
  }
  if (running_ && inside(GetInsetRect(corner_), client)) {
    viewport()->setCursor(Qt::OpenHandCursor);
    return true;
  }
  return false;
}

// Common end of a drag. Releasing the button passes true and takes the target corner; a key press
// or the end of the fusion passes false and leaves the inset where it was.
void CEdfView::EndDrag(bool move) {
  dragging_ = false;
  viewport()->releaseMouse();
  viewport()->setCursor(Qt::OpenHandCursor);
  if (move && drag_target_ != 0 && drag_target_ != corner_) corner_ = drag_target_;
  drag_target_ = 0;
  viewport()->update();
}

bool CEdfView::InsetButtonUp() {
  if (!dragging_) return false;
  EndDrag(true);
  return true;
}

bool CEdfView::InsetKeyDown() {
  if (!dragging_) return false;
  EndDrag(false);
  return true;
}

void CEdfView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && InsetButtonDown(e->position().toPoint())) return;
  CVantorView::mousePressEvent(e);
}

void CEdfView::mouseMoveEvent(QMouseEvent* e) {
  if (InsetMouseMove(e->position().toPoint())) return;
  CVantorView::mouseMoveEvent(e);
}

void CEdfView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && InsetButtonUp()) return;
  CVantorView::mouseReleaseEvent(e);
}

void CEdfView::keyPressEvent(QKeyEvent* e) {
  if (InsetKeyDown()) return;
  CVantorView::keyPressEvent(e);
}

// ---- frame ---------------------------------------------------------------------------------------

CEdfFrame::CEdfFrame() : kviews::CVantorFrame(kviews::kKindLiveEdf) { g_window = hwnd(); }

CEdfFrame::~CEdfFrame() {
  // A newer window may have taken over the handle, and the end of an older one must not clear it.
  if (g_window == hwnd()) g_window = ui::Hwnd::null;
}

CEdfView* CEdfFrame::edf_view() const { return static_cast<CEdfView*>(view()); }

void CEdfFrame::closeEvent(QCloseEvent* e) {
  CEdfView* v = edf_view();
  // Frames are held back while the base class decides about closing. If it refuses, they are taken
  // again and the same fusion continues; if it accepts, the fusion ends without being turned into
  // a still image.
  v->accepting_ = false;
  kviews::CVantorFrame::closeEvent(e);
  if (e->isAccepted()) v->StopLiveEdf(false);
  else v->accepting_ = true;
}

CEdfFrame* live_edf_window() { return dynamic_cast<CEdfFrame*>(ui::from_handle(g_window)); }

CEdfFrame* OpenLiveEdfWindow() {
  // The view's constructor takes its source and first picture from the current live window, so one
  // must exist.
  if (!kviews::current_video_frame()) return nullptr;
  static const bool registered = [] {
    kviews::set_image_window_makers(
        kviews::kKindLiveEdf, {[](int) -> kviews::CVantorFrame* { return new CEdfFrame; },
                               [](kviews::CVantorFrame* f, int) -> kviews::CVantorView* { return new CEdfView(f); }});
    return true;
  }();
  (void)registered;
  auto* frame = dynamic_cast<CEdfFrame*>(kviews::CreateImageWindow(kviews::kKindLiveEdf));
  if (!frame) return nullptr;
  CEdfView* v = frame->edf_view();
  // The status layout of a running live window while it is the active one.
  if (ui::MdiGroups* groups = kapp::frame() ? kapp::frame_window()->mdi_groups() : nullptr) {
    QObject::connect(groups, &ui::MdiGroups::child_activated, frame, [frame, v](QMdiSubWindow* w) {
      if (v->running() && kapp::frame())
        ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kLiveEdfStatusLayout,
                        w && w->widget() == frame ? 1 : 0, 0);
    });
  }
  v->OnInitialUpdate();
  // OnInitialUpdate may already have stopped the view, so the live status layout is requested only
  // if it still runs.
  if (v->running() && is_active_child(frame) && kapp::frame())
    ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kLiveEdfStatusLayout, 1, 0);
  return frame;
}

}  // namespace kcompose
