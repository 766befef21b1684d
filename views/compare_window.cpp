/*
 * Shows two or four pictures of one size side by side at a common zoom and scroll, so that each
 * pane shows the same part of its picture. OpenCompareWindow checks the sources and puts a frame
 * with the view into the main window. Keys, wheel and commands end in SetZoom or ScrollBy, which
 * change the shared zoom fraction and offset, clamp the offset and ask for a repaint. The panes
 * hold no picture of their own beyond a converted copy for painting. A null source stands for the
 * live video, reached through the callbacks of compare_live_source.
 */
#include "views/compare_window.h"

#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "image/qt/dib_qimage.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "platform/ui/mdi_groups.h"
#include "platform/base/wintypes.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/view_commands.h"
#include "views/view_tools.h"

namespace kviews {

namespace {
// The main frame's status pane of the zoom: the compare layout's one pane.
constexpr std::uint32_t kZoomPane = 152;
}  // namespace

namespace {
// The bar between the panes, at 96 dpi.
constexpr int kSplitterWidth = 4;
// Home and End move this far: to the end of any picture.
constexpr int kFarMove = 1048576;
// Keys 2..5 and their zooms in percent.
struct KeyZoom {
  int key, percent;
};
constexpr KeyZoom kKeyZooms[] = {{Qt::Key_1, 100}, {Qt::Key_2, 50}, {Qt::Key_3, 33}, {Qt::Key_4, 25}, {Qt::Key_5, 20}};

// The open compare views: the constructor adds itself and the destructor takes itself out, so
// LiveFrameAll meets no destroyed view.
std::vector<CCompareView*>& view_list() {
  static std::vector<CCompareView*> v;
  return v;
}
// A null view asks the live source. Dib heights can be negative, hence the abs. No picture gives 0
// by 0, which callers take as nothing to show.
SIZE source_size(const CVantorView* v) {
  if (!v) {
    const CompareLiveSource& l = compare_live_source();
    const QSize s = l.size ? l.size() : QSize();
    return s.isEmpty() ? SIZE{0, 0} : SIZE{s.width(), s.height()};
  }
  const kimage::Dib* d = v->image();
  return d ? SIZE{d->width(), std::abs(d->height())} : SIZE{0, 0};
}
}  // namespace

CompareLiveSource& compare_live_source() {
  static CompareLiveSource s;
  return s;
}

const std::vector<CCompareView*>& CCompareView::views() { return view_list(); }

// The zoom commands share one handler that gets the command id and looks up its percent; the rest
// have handlers of their own.
const ui::CommandTable CCompareView::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e;
  for (const cmd::ZoomCommand& z : cmd::kZoomCommands)
    e.push_back({z.id,
                 z.id,
                 0,
                 [](ui::CommandTarget* t, std::uint32_t id) { static_cast<CCompareView*>(t)->OnZoomCommand(id); },
                 {}});
  e.push_back(ui::on_command(cmd::kZoomIn, &CCompareView::OnZoomIn));
  e.push_back(ui::on_command(cmd::kZoomOut, &CCompareView::OnZoomOut));
  e.push_back(ui::on_update(cmd::kActualSize, &CCompareView::OnUpdateActualSize));
  e.push_back(ui::on_update(kZoomPane, &CCompareView::OnUpdateZoomPane));
  // The command itself does nothing here; its entry carries the update handler, which shows it
  // enabled and checked.
  e.push_back({cmd::kTrack, cmd::kTrack, 0, [](ui::CommandTarget*, std::uint32_t) {},
               [](ui::CommandTarget* t, ui::CommandState& s) { static_cast<CCompareView*>(t)->OnUpdateTrack(s); }});
  return ui::CommandTable(&ui::CommandTarget::kCommands, std::move(e));
}();

CCompareView::CCompareView(QWidget* parent, const std::vector<CVantorView*>& sources)
    : QWidget(parent), ui::Window(this) {
  setObjectName(QStringLiteral("compareView"));
  // Qt no longer clears the background, so paintEvent has to fill the bars, the margins and the
  // blank panes itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Move events are needed with no button down too, for the cursor to show whether the picture can
  // be panned.
  setMouseTracking(true);
  // The queued call runs from the event loop, not inside the destructor that emitted the signal.
  // With this view as its context it is dropped if the view goes first.
  auto gone = [this] {
    QMetaObject::invokeMethod(
        this, [this] { OnSourceGone(); }, Qt::QueuedConnection);
  };
  for (CVantorView* v : sources) {
    Pane pane;
    pane.view = v;
    if (!v) {
      pane.live = true;
      has_live_ = true;
      const CompareLiveSource& l = compare_live_source();
      pane.live_window = l.window ? l.window() : nullptr;
      if (pane.live_window) connect(pane.live_window.data(), &QObject::destroyed, this, gone);
    } else {
      // Counted once the window is fully gone.
      connect(v, &QObject::destroyed, this, gone);
    }
    panes_.push_back(std::move(pane));
  }
  // The first source sets the size for the whole view; paintEvent leaves a pane blank when its
  // picture has another size.
  const SIZE s = sources.empty() ? SIZE{0, 0} : source_size(sources.front());
  width_ = s.cx, height_ = s.cy;
  view_list().push_back(this);
}

CCompareView::~CCompareView() { std::erase(view_list(), this); }

// Counts the panes whose source is still open, stills as well as the live video.
int CCompareView::live_panes() const {
  return static_cast<int>(std::count_if(panes_.begin(), panes_.end(), [this](const Pane& p) { return open(p); }));
}

SIZE CCompareView::pane_size(const Pane& p) const {
  if (!open(p)) return {0, 0};
  return source_size(p.live ? nullptr : p.view.data());
}

// Repaints the picture area of the live pane alone, so a new frame does not redraw the stills.
void CCompareView::LiveFrame() {
  for (int k = 0; k < pane_count(); ++k)
    if (panes_[static_cast<std::size_t>(k)].live) update(ImageRectIn(PaneRect(k)));
}

void CCompareView::LiveFrameAll() {
  for (CCompareView* c : view_list())
    if (c->has_live()) c->LiveFrame();
}

// With four sources the window stays while two are left, the lost ones painted blank; when one
// remains, it closes.
void CCompareView::OnSourceGone() {
  // A compare of fewer than two pictures has nothing left to compare.
  if (live_panes() < 2) {
    if (auto* f = dynamic_cast<CCompareFrame*>(parentWidget())) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(f->parentWidget())) sub->close();
      else f->close();
    }
    return;
  }
  update();
}

int CCompareView::splitter() const { return ui::scale96(kSplitterWidth, this); }

// Panes run left to right, then top to bottom. QRect corners are inclusive, hence the -1. With a
// width of 1004 and a bar of 4, pane 0 covers 0 to 499, the bar 500 to 503 and pane 1 504 to 1003.
QRect CCompareView::PaneRect(int k) const {
  const int a = splitter();
  const int w = width(), h = height();
  const int hw = (w - a) / 2, hh = (h - a) / 2;
  if (panes_.size() > 2) {
    const int x = (k % 2) ? hw + a : 0, y = (k / 2) ? hh + a : 0;
    const int r = (k % 2) ? w : hw, b = (k / 2) ? h : hh;
    return QRect(QPoint(x, y), QPoint(r - 1, b - 1));
  }
  return k == 0 ? QRect(QPoint(0, 0), QPoint(hw - 1, h - 1)) : QRect(QPoint(hw + a, 0), QPoint(w - 1, h - 1));
}

// The part of a pane that the zoomed picture covers: centred where it is smaller, the full pane
// where it is larger. A picture 800 wide at 50 percent is 400 wide, so a pane of 500 leaves 50 on
// each side.
QRect CCompareView::ImageRectIn(const QRect& pane) const {
  const int zw = MulDiv(width_, num_, den_), zh = MulDiv(height_, num_, den_);
  QRect r = pane;
  // setLeft keeps the right edge and so changes the width; setWidth has to come after it.
  if (zw < pane.width()) r.setLeft(pane.left() + (pane.width() - zw) / 2), r.setWidth(zw);
  if (zh < pane.height()) r.setTop(pane.top() + (pane.height() - zh) / 2), r.setHeight(zh);
  return r;
}

bool CCompareView::CanPan() const {
  const int a = splitter();
  const int zw = MulDiv(width_, num_, den_), zh = MulDiv(height_, num_, den_);
  return width() < a + 2 * zw || height() < (panes_.size() > 2 ? a + 2 * zh : zh);
}

// The offset is in zoomed pixels. A picture 800 wide after zoom in a pane of 500 scrolls from 0 to
// 300; one that fits has its offset forced to 0.
void CCompareView::ClampScroll() {
  const int zw = MulDiv(width_, num_, den_), zh = MulDiv(height_, num_, den_);
  const QRect i = ImageRectIn(PaneRect(0));
  if (scroll_x_ + i.width() > zw) scroll_x_ = zw - i.width();
  if (scroll_y_ + i.height() > zh) scroll_y_ = zh - i.height();
  scroll_x_ = std::max(0, scroll_x_), scroll_y_ = std::max(0, scroll_y_);
}

void CCompareView::SetZoom(int n, int d) {
  // Cross-multiplied in 64 bits, so equal fractions such as 1/2 and 50/100 count as no change.
  // Refusing zero and negative values protects the divisions by num_ and den_.
  if (n <= 0 || d <= 0 || static_cast<long long>(n) * den_ == static_cast<long long>(d) * num_) return;
  num_ = n, den_ = d;
  // The limits depend on the zoom, so the clamp follows the new fraction.
  ClampScroll();
  if (kapp::frame() && isVisible())
    kapp::frame()->set_zoom_combo_text(static_cast<unsigned>(n), static_cast<unsigned>(d));
  update();
}

// Cut down to a whole percent so the picture does not outgrow the pane: 500 pixels for a picture
// 1600 wide is 31.25, so 31 percent, or 496 pixels. The least is 1 percent.
void CCompareView::ZoomToFit(int mode) {
  if (width_ <= 0 || height_ <= 0) return;
  const int a = splitter();
  const float fx = static_cast<float>((width() - a) / 2) / static_cast<float>(width_);
  const float fy = static_cast<float>(panes_.size() > 2 ? (height() - a) / 2 : height()) / static_cast<float>(height_);
  const float f = mode == cmd::kFitModeWidth ? fx : mode == cmd::kFitModeHeight ? fy : std::min(fx, fy);
  const int percent = static_cast<int>(std::trunc(f * 100));
  // This mode only shrinks: where the picture would have to be enlarged to fit, the zoom stays as
  // it is.
  if (mode == -4 && percent > 100) return;
  SetZoom(std::max(1, percent), 100);
}

// The deltas move the picture, not the offset: a positive dx shifts it right and lowers scroll_x_.
// The clamp lets Home and End pass a huge distance and stop at the edge.
void CCompareView::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  const QPoint before = scroll();
  scroll_x_ = std::max(0, scroll_x_ - dx);
  scroll_y_ = std::max(0, scroll_y_ - dy);
  ClampScroll();
  if (scroll() != before) update();
}

void CCompareView::OnZoomCommand(std::uint32_t id) {
  // A negative percent in the table is a fit mode, not a zoom.
  for (const cmd::ZoomCommand& z : cmd::kZoomCommands)
    if (z.id == id) return z.percent < 0 ? ZoomToFit(z.percent) : SetZoom(z.percent, 100);
}

void CCompareView::OnZoomIn() {
  if (const auto r = zoom_step_in(zoom())) SetZoom(r->num, r->den);
}
void CCompareView::OnZoomOut() {
  if (const auto r = zoom_step_out(zoom())) SetZoom(r->num, r->den);
}
void CCompareView::OnUpdateActualSize(ui::CommandState& s) { s.Enable(num_ != den_); }
void CCompareView::OnUpdateZoomPane(ui::CommandState& s) {
  s.Enable(true);
  s.SetText(QStringLiteral("%1: %2%").arg(tr_key(u"ids_zoom")).arg(den_ ? MulDiv(num_, 100, den_) : 0));
}
void CCompareView::OnUpdateTrack(ui::CommandState& s) {
  s.Enable(true);
  s.SetCheck(true);
}

// Returns true for a key it used; keyPressEvent hands the others to QWidget.
bool CCompareView::OnKeyDown(int key, Qt::KeyboardModifiers mods) {
  const float z = static_cast<float>(num_) / static_cast<float>(den_);
  const bool keypad = mods & Qt::KeypadModifier;
  switch (key) {
    // Ten image pixels, turned into screen pixels: at 50 percent the picture moves by 5.
    case Qt::Key_PageUp: ScrollBy(0, static_cast<int>(10 * z)); return true;
    case Qt::Key_PageDown: ScrollBy(0, static_cast<int>(-10 * z)); return true;
    case Qt::Key_End: ScrollBy(-kFarMove, 0); return true;
    case Qt::Key_Home: ScrollBy(kFarMove, 0); return true;
    case Qt::Key_Left: ScrollBy(static_cast<int>(-z), 0); return true;
    case Qt::Key_Right: ScrollBy(static_cast<int>(z), 0); return true;
    case Qt::Key_Up: ScrollBy(0, static_cast<int>(z)); return true;
    case Qt::Key_Down: ScrollBy(0, static_cast<int>(-z)); return true;
    case Qt::Key_0: ZoomToFit(cmd::kFitModeWindow); return true;
    case Qt::Key_Asterisk:
      // Only the keypad's key fits the picture; the same character from the main keys falls
      // through.
      if (keypad) return ZoomToFit(cmd::kFitModeWindow), true;
      break;
    case Qt::Key_Slash:
      if (keypad) return SetZoom(100, 100), true;
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: OnZoomIn(); return true;
    case Qt::Key_Minus: OnZoomOut(); return true;
    default: break;
  }
  for (const KeyZoom& k : kKeyZooms)
    if (k.key == key) return SetZoom(k.percent, 100), true;
  return false;
}

void CCompareView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QColor back = palette().color(QPalette::Base);
  const int a = splitter();
  if (panes_.empty() || width() <= a || height() <= a) {
    p.fillRect(e->rect(), back);
    return;
  }
  const QColor bar = palette().color(QPalette::Button);
  p.fillRect(QRect((width() - a) / 2, 0, a, height()), bar);
  if (panes_.size() == 4) p.fillRect(QRect(0, (height() - a) / 2, width(), a), bar);
  for (int k = 0; k < pane_count(); ++k) {
    Pane& pane = panes_[static_cast<std::size_t>(k)];
    const QRect pr = PaneRect(k);
    const SIZE s = pane_size(pane);
    // Catches a closed source and a picture replaced by one of another size. A closed or empty
    // pane reports 0, so the code below can use the view and its image.
    if (s.cx != width_ || s.cy != height_ || s.cx <= 0) {
      p.fillRect(pr, back);
      continue;
    }
    const QRect ir = ImageRectIn(pr);
    // Fills only what the picture will not cover, so no pixel is painted twice.
    for (const QRect& m : QRegion(pr) - QRegion(ir)) p.fillRect(m, back);
    // The offset goes back to image pixels: 300 at 50 percent is 600. The product is taken in 64
    // bits, and the part is at least one pixel wide and high.
    if (pane.live) {
      // The engine draws the same part of the latest frame as the still panes show of theirs.
      const QRect from(static_cast<int>(static_cast<long long>(scroll_x_) * den_ / num_),
                       static_cast<int>(static_cast<long long>(scroll_y_) * den_ / num_),
                       std::max(1, MulDiv(ir.width(), den_, num_)), std::max(1, MulDiv(ir.height(), den_, num_)));
      const CompareLiveSource& l = compare_live_source();
      if (l.draw) {
        p.save();
        p.setClipRect(ir);
        l.draw(p, ir, from);
        p.restore();
      }
      continue;
    }
    // A replaced image has new bits: convert again.
    const void* bits = pane.view->image()->data();
    // The converted picture is kept between paints, so panning and zooming do not convert it
    // again.
    if (pane.picture.isNull() || pane.bits != bits) {
      pane.picture = kimage::dib_to_qimage(*pane.view->image());
      pane.bits = bits;
    }
    // The same image pixels in every pane: the common scroll at the common zoom.
    const QRectF from(static_cast<double>(scroll_x_) * den_ / num_, static_cast<double>(scroll_y_) * den_ / num_,
                      static_cast<double>(ir.width()) * den_ / num_, static_cast<double>(ir.height()) * den_ / num_);
    p.drawImage(QRectF(ir), pane.picture, from);
  }
}

void CCompareView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton || !CanPan()) return;
  panning_ = true;
  // Global coordinates, from which mouseMoveEvent takes the distance moved since the last event.
  pan_last_ = e->globalPosition().toPoint();
  setCursor(display_cursors().closed_hand);
}
void CCompareView::mouseMoveEvent(QMouseEvent* e) {
  if (!panning_) {
    setCursor(CanPan() ? display_cursors().open_hand : display_cursors().arrow);
    return;
  }
  const QPoint g = e->globalPosition().toPoint();
  ScrollBy(g.x() - pan_last_.x(), g.y() - pan_last_.y());
  pan_last_ = g;
}
void CCompareView::mouseReleaseEvent(QMouseEvent*) {
  panning_ = false;
  setCursor(CanPan() ? display_cursors().open_hand : display_cursors().arrow);
}
// Brings up the window the clicked pane shows. Panes whose source is closed are passed over, and
// so is a click on the bar.
void CCompareView::mouseDoubleClickEvent(QMouseEvent* e) {
  for (int k = 0; k < pane_count(); ++k) {
    const Pane& pane = panes_[static_cast<std::size_t>(k)];
    if (!open(pane) || !PaneRect(k).contains(e->position().toPoint())) continue;
    if (pane.live) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(pane.live_window->parentWidget()); sub && kapp::frame())
        kapp::frame_window()->activate_child(sub);
    } else {
      pane.view->activate_frame();
    }
    return;
  }
}
void CCompareView::wheelEvent(QWheelEvent* e) {
  if (wheel_zooms(e->modifiers())) {
    e->angleDelta().y() > 0 ? OnZoomIn() : OnZoomOut();
    e->accept();
  }
}
void CCompareView::keyPressEvent(QKeyEvent* e) {
  if (!OnKeyDown(e->key(), e->modifiers())) QWidget::keyPressEvent(e);
}

CCompareFrame::CCompareFrame(const std::vector<CVantorView*>& sources, QWidget* parent)
    : ui::ChildFrame(parent), view_(new CCompareView(this, sources)) {
  setObjectName(QStringLiteral("compareFrame"));
  setWindowTitle(tr_key(u"ids_compare"));
}

// Posted rather than sent, so that it is handled after this frame is gone.
CCompareFrame::~CCompareFrame() {
  // The main frame puts back the status bar of the window now active.
  if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kChildFrameDestroyed);
}

// The view fills the frame; no layout does this.
void CCompareFrame::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

// Returns null, with nothing opened, unless there are two or four sources with pictures of equal
// size, at most one of them live, and a main frame to hold the window.
CCompareFrame* OpenCompareWindow(const std::vector<CVantorView*>& sources) {
  if (sources.size() != 2 && sources.size() != 4) return nullptr;
  const SIZE s = source_size(sources.front());
  if (s.cx <= 0) return nullptr;
  // The live video once at most: there is one.
  if (std::count(sources.begin(), sources.end(), nullptr) > 1) return nullptr;
  for (const CVantorView* v : sources)
    if (source_size(v).cx != s.cx || source_size(v).cy != s.cy) return nullptr;
  kapp::FrameServices* mf = kapp::frame();
  if (!mf) return nullptr;
  auto* frame = new CCompareFrame(sources);
  QMdiSubWindow* sub = mf->window()->add_child(frame);
  // The status bar has the compare window's own layout while it is the active child.
  QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame, [sub](QMdiSubWindow* w) {
    // 1 when this window becomes active, 0 when another does. The frame is the connection's
    // context, so it ends with the frame.
    if (kapp::frame()) ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kCompareStatusLayout, w == sub ? 1 : 0);
  });
  sub->showMaximized();
  if (mf->window()->active_sub_window() == sub)
    ui::SendMessage(mf->window()->hwnd(), kapp::msg::kCompareStatusLayout, 1);
  // Comes after the window is shown, since the fit is worked out from the view's present size.
  frame->view()->ZoomToFit(-4);
  return frame;
}

}  // namespace kviews
