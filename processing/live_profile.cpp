/*
 * Holds a line with two ends in live-frame pixels, draws it over a live view and reads the capture
 * engine's colours along it. Mouse positions arrive in client pixels; PartAt picks what a press
 * grabs and ToImage converts the position before SetLine stores it. SetLine and RemoveLine end in
 * Changed, which repaints the viewport and calls on_change_, whose receiver can then call Sample.
 * Paint calls on_change_ too when the view's frame counter has moved. Detach keeps host and line
 * for a later Attach, while Close and OnViewGone forget both and call on_close_.
 */
#include "processing/live_profile.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "outside/corvane/corvane.h"
#include "platform/ui/frame.h"
#include "processing/processing_ids.h"
#include "processing/profile.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kproc {

namespace {

const QColor kLineColour(255, 255, 0);
const QColor kShadowColour(0, 0, 0);
// The default line spans the visible picture from this fraction of its width to one minus it.
constexpr double kDefaultInset = 0.1;

// Halves go up, also below zero: 2.5 gives 3 and -0.5 gives 0. Sampling, drawing and hit testing
// all use this rounding, so the line seen is the line sampled.
POINT rounded(QPointF p) {
  return POINT{static_cast<LONG>(std::floor(p.x() + 0.5)), static_cast<LONG>(std::floor(p.y() + 0.5))};
}

// The cast is unchecked. It holds because the commands below are registered through
// CLiveView::AddCommands.
kviews::CLiveView* live_of(ui::CommandTarget* t) { return static_cast<kviews::CLiveView*>(t); }

}  // namespace

// Colours are appended to out, which is not cleared first. Fewer may be added than points were
// given, so an index in out need not match one in points.
std::uint16_t SampleLive(void* engine, const std::vector<POINT>& points, std::vector<COLORREF16>& out) {
  if (!engine || points.size() < 2) return 0;
  std::vector<CorvanePixel> pixels(points.size());
  std::uint16_t maximum = 0;
  const int n = corvane_get_pixel(static_cast<HCorvane>(engine), points.data(), static_cast<int>(points.size()),
                                  pixels.data(), &maximum);
  if (n <= 0) return 0;
  out.reserve(out.size() + static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const CorvanePixel& p = pixels[static_cast<std::size_t>(i)];
    out.push_back(COLORREF16{p.r, p.g, p.b});
  }
  return maximum;
}

// ---- the line ------------------------------------------------------------------------------------

CLiveProfileLine::CLiveProfileLine(std::function<void()> on_change, std::function<void()> on_close)
    : on_change_(std::move(on_change)), on_close_(std::move(on_close)) {}

CLiveProfileLine::~CLiveProfileLine() {
  Detach();
  // The connection's lambda captures this and has no context object to end it, so it must be cut
  // by hand or the view's destruction would call into a dead line.
  QObject::disconnect(gone_);
}

void CLiveProfileLine::Attach(kviews::CLiveView* view) {
  if (!view) return;
  if (host_ != view) {
    // Runs while host_ is still the old view, so that the overlay and the cursor are taken off the
    // right one.
    Detach();
    QObject::disconnect(gone_);
    host_ = view;
    // The view may go without closing its tool windows first (its frame deleted at once).
    gone_ = QObject::connect(view, &QObject::destroyed, [this] { OnViewGone(); });
    has_line_ = false;
    // SetLine calls on_change_ from here, before attached_ is set, so during that first call
    // attached() is still false.
    PlaceDefaultLine();
  }
  if (!attached_) {
    attached_ = true;
    // Starting from the present count keeps the first paint from passing for a new frame.
    frames_seen_ = view->frame()->frames_delivered();
    view->AddOverlay(this);
  }
}

// May be called repeatedly. host_, gone_ and the line stay, which lets Attach to the same view
// skip the default line.
void CLiveProfileLine::Detach() {
  grabbed_ = kNone;
  ClearCursor();
  if (attached_ && host_) host_->RemoveOverlay(this);
  attached_ = false;
}

// Called from the view's destroyed signal, when just its QObject part is left. The flags are
// therefore reset directly; Detach would call into the view.
void CLiveProfileLine::OnViewGone() {
  attached_ = false;
  cursor_set_ = false;
  grabbed_ = kNone;
  has_line_ = false;
  host_.clear();
  if (on_close_) on_close_();
}

bool CLiveProfileLine::Close() {
  Detach();
  has_line_ = false;
  // Cut before the host is forgotten, so that the view's later destruction does not call on_close_
  // a second time.
  QObject::disconnect(gone_);
  host_.clear();
  if (on_close_) on_close_();
  return true;
}

QSize CLiveProfileLine::ImageSize() const { return host_ ? host_->OverlayImageSize() : QSize(); }

void CLiveProfileLine::SetLine(QPointF a, QPointF b) {
  const QSize s = ImageSize();
  if (s.isEmpty()) {
    RemoveLine();
    return;
  }
  // In a picture 640 wide, x = 700 becomes 639, the last column.
  auto clamp = [&](QPointF p) {
    return QPointF(std::clamp(p.x(), 0.0, double(s.width() - 1)), std::clamp(p.y(), 0.0, double(s.height() - 1)));
  };
  a_ = clamp(a);
  b_ = clamp(b);
  line_size_ = s;
  const POINT ra = rounded(a_), rb = rounded(b_);
  // Ends at x = 3.2 and 3.4 in one row both round to 3, so there is no line. a_ and b_ are stored
  // even so, and a drag that passes through this state carries on from them.
  has_line_ = ra.x != rb.x || ra.y != rb.y;
  Changed();
}

void CLiveProfileLine::RemoveLine() {
  has_line_ = false;
  // Ends a drag in progress; otherwise its next move would bring the line back through SetLine.
  grabbed_ = kNone;
  Changed();
}

void CLiveProfileLine::PlaceDefaultLine() {
  const QSize s = ImageSize();
  if (!host_ || s.isEmpty()) return;
  // The visible part of the picture, in live-frame pixels.
  const QRect shown = host_->OverlayImageRect() & host_->viewport()->rect();
  const kviews::Ratio z = host_->OverlayZoom();
  const QRect I = host_->OverlayImageRect();
  if (shown.isEmpty() || z.num <= 0 || z.den <= 0) return;
  // Client to picture pixels. With the picture's left edge at -100, zoom 2/1 and 600 client pixels
  // visible from 0, the line runs from client x 60 to 540, which is (60 + 100) / 2 = 80 to (540 +
  // 100) / 2 = 320.
  const auto image_x = [&](double cx) { return (cx - I.left()) * z.den / z.num; };
  const auto image_y = [&](double cy) { return (cy - I.top()) * z.den / z.num; };
  const double y = std::floor(image_y(shown.top() + shown.height() / 2.0));
  const double x0 = std::floor(image_x(shown.left() + shown.width() * kDefaultInset));
  const double x1 = std::floor(image_x(shown.left() + shown.width() * (1 - kDefaultInset)));
  SetLine(QPointF(x0, y), QPointF(x1, y));
}

std::vector<POINT> CLiveProfileLine::Points() const {
  std::vector<POINT> out;
  if (has_line_) LineDda(rounded(a_), rounded(b_), out);
  return out;
}

std::uint16_t CLiveProfileLine::Sample(std::vector<COLORREF16>& out) const {
  if (!host_ || !has_line_) return 0;
  return SampleLive(host_->overlay_engine(), Points(), out);
}

void CLiveProfileLine::Changed() {
  if (host_) host_->viewport()->update();
  if (on_change_) on_change_();
}

void CLiveProfileLine::ImageChanged() {
  // A new live size (binning, region, rotation): the line keeps its place in the picture.
  const QSize now = ImageSize();
  if (!has_line_ || now.isEmpty() || line_size_.isEmpty() || now == line_size_) return;
  // Going from 1280 x 960 to 640 x 480 gives factors of 0.5, so an end at (800, 600) moves to
  // (400, 300). SetLine records the new size, which makes a repeated call return early.
  const double fx = double(now.width()) / line_size_.width(), fy = double(now.height()) / line_size_.height();
  SetLine(QPointF(a_.x() * fx, a_.y() * fy), QPointF(b_.x() * fx, b_.y() * fy));
}

// ---- drawing and the mouse -----------------------------------------------------------------------

void CLiveProfileLine::Paint(QPainter& p) {
  if (!host_) return;
  // The view paints once for every frame it shows: a new frame refreshes the profile of a line.
  const std::uint64_t frames = host_->frame()->frames_delivered();
  // Repaints without a new frame, such as those Changed asks for, skip the callback, so a refresh
  // does not trigger the next one.
  if (frames != frames_seen_) {
    frames_seen_ = frames;
    if (has_line_ && on_change_) on_change_();
  }
  if (!has_line_ || ImageSize().isEmpty()) return;
  // A new frame size that reached the view without a size notice (the resolution list).
  if (ImageSize() != line_size_) ImageChanged();
  // Through the middle of the pixels sampled.
  const QPointF a = host_->ImageToClient(rounded(a_).x + 0.5, rounded(a_).y + 0.5);
  const QPointF b = host_->ImageToClient(rounded(b_).x + 0.5, rounded(b_).y + 0.5);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // Width 0 is a cosmetic pen, one device pixel wide. The shadow goes first, one pixel down and
  // right, so the yellow line lies on top.
  p.setPen(QPen(kShadowColour, 0));
  p.drawLine(a + QPointF(1, 1), b + QPointF(1, 1));
  p.setPen(QPen(kLineColour, 0));
  p.drawLine(a, b);
  const int h = ui::scale96(kviews::view_metrics().handle_half, host_);
  for (const QPointF& e : {a, b}) {
    const QRectF box(e.x() - h, e.y() - h, 2 * h, 2 * h);
    p.fillRect(box, kLineColour);
    p.setPen(QPen(kShadowColour, 0));
    p.drawRect(box);
  }
  p.restore();
}

// Needs a host; callers check it first. The result keeps its fraction and may lie outside the
// picture: at zoom 2/1 with the left edge at 10, client x 35 gives 12.5.
QPointF CLiveProfileLine::ToImage(QPoint client) const {
  const QRect I = host_->OverlayImageRect();
  const kviews::Ratio z = host_->OverlayZoom();
  if (z.num <= 0 || z.den <= 0) return {};
  return QPointF(double(client.x() - I.left()) * z.den / z.num, double(client.y() - I.top()) * z.den / z.num);
}

CLiveProfileLine::Part CLiveProfileLine::PartAt(QPoint client) const {
  if (!host_ || ImageSize().isEmpty()) return kNone;
  if (!has_line_) {
    // A drag that starts on the picture draws a new line, unless it grabs one of the view's areas.
    if (!host_->OverlayImageRect().contains(client)) return kNone;
    for (int kind : {kviews::kAreaExposure, kviews::kAreaWhiteBalance, kviews::kAreaRoi, kviews::kAreaBlackBalance})
      if (host_->LiveAreaHandleAt(kind, client) != kviews::kHandleNone) return kNone;
    return kDrawing;
  }
  const double g = ui::scale96(kviews::view_metrics().handle_half, host_) + 1;
  const QPointF c(client);
  const QPointF a = host_->ImageToClient(rounded(a_).x + 0.5, rounded(a_).y + 0.5);
  const QPointF b = host_->ImageToClient(rounded(b_).x + 0.5, rounded(b_).y + 0.5);
  auto near = [&](QPointF e) { return std::abs(e.x() - c.x()) <= g && std::abs(e.y() - c.y()) <= g; };
  // The handles are tested before the line's body, which runs through them. Where both overlap,
  // the end wins over the start.
  if (near(b)) return kEnd;
  if (near(a)) return kStart;
  const QPointF d = b - a;
  const double len2 = d.x() * d.x() + d.y() * d.y();
  if (len2 <= 0) return kNone;
  // Nearest point on the segment. For a = (0, 0), b = (100, 0) and a pointer at (30, 4), t is 0.3
  // and the distance 4; at (120, 0) t is held at 1 and the distance is 20.
  const double t = std::clamp(((c.x() - a.x()) * d.x() + (c.y() - a.y()) * d.y()) / len2, 0.0, 1.0);
  const QPointF q = a + t * d;
  const double grab = ui::scale96(kviews::view_metrics().grab_margin, host_) + 1;
  return std::hypot(q.x() - c.x(), q.y() - c.y()) <= grab ? kWhole : kNone;
}

void CLiveProfileLine::SetCursor(Qt::CursorShape shape) {
  if (!host_) return;
  host_->viewport()->setCursor(shape);
  cursor_set_ = true;
}

void CLiveProfileLine::ClearCursor() {
  // Unsets a cursor only if SetCursor put one there, leaving the view's own cursor alone.
  if (cursor_set_ && host_) host_->viewport()->unsetCursor();
  cursor_set_ = false;
}

bool CLiveProfileLine::MouseDown(QPoint client) {
  const Part part = PartAt(client);
  if (part == kNone) return false;
  grabbed_ = part;
  grab_last_ = ToImage(client);
  if (part == kDrawing) {
    // Nothing is drawn until the pointer leaves the pressed pixel.
    a_ = b_ = grab_last_;
    line_size_ = ImageSize();
  }
  return true;
}

bool CLiveProfileLine::MouseMove(QPoint client) {
  if (!host_) return false;
  if (grabbed_ == kNone) {
    // Hovering: the cursor says what a press would do.
    switch (PartAt(client)) {
      case kStart:
      case kEnd: SetCursor(Qt::CrossCursor); return true;
      case kWhole: SetCursor(Qt::SizeAllCursor); return true;
      case kDrawing: SetCursor(Qt::CrossCursor); return false;  // the view's own hover still runs
      case kNone: ClearCursor(); return false;
    }
    return false;
  }
  const QPointF now = ToImage(client);
  switch (grabbed_) {
    case kDrawing: SetLine(a_, now); break;
    // Moves by the pointer's step, not to its position, so a handle grabbed off-centre does not
    // jump: an end at 100 grabbed at 103 goes to 107 when the pointer reaches 110.
    case kStart: SetLine(a_ + (now - grab_last_), b_); break;
    case kEnd: SetLine(a_, b_ + (now - grab_last_)); break;
    case kWhole: {
      // The whole line stays inside the picture without changing its shape.
      const QSize s = ImageSize();
      QPointF d = now - grab_last_;
      const double lo_x = std::min(a_.x(), b_.x()), hi_x = std::max(a_.x(), b_.x());
      const double lo_y = std::min(a_.y(), b_.y()), hi_y = std::max(a_.y(), b_.y());
      // With width 640 and a line from x 100 to 600, a step of 50 is cut to 39 for both ends,
      // giving 139 to 639. Left to SetLine, each end would be clamped alone and the line would
      // shorten.
      d.setX(std::clamp(d.x(), -lo_x, s.width() - 1 - hi_x));
      d.setY(std::clamp(d.y(), -lo_y, s.height() - 1 - hi_y));
      SetLine(a_ + d, b_ + d);
      break;
    }
    case kNone: break;
  }
  grab_last_ = now;
  return true;
}

bool CLiveProfileLine::MouseUp(QPoint client) {
  if (grabbed_ == kNone) return false;
  // Applies the release position as a last step. After a press without movement both ends are
  // still in one pixel, so no line results.
  MouseMove(client);
  grabbed_ = kNone;
  return true;
}

bool CLiveProfileLine::KeyPress(int key, Qt::KeyboardModifiers, quint32) {
  if (key != Qt::Key_Delete || !has_line_) return false;
  RemoveLine();
  ClearCursor();
  return true;
}

// ---- the command ---------------------------------------------------------------------------------

void install_live_profile() {
  // Guards against registering the command twice.
  static bool done = false;
  if (done) return;
  done = true;
  kviews::CLiveView::AddCommands({
      {cmd::kProfile, cmd::kProfile, 0, [](ui::CommandTarget* t, std::uint32_t) { ShowLiveProfile(live_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         s.Enable(live_of(t)->frame()->connection() != nullptr);
         CProfileDlg* w = ProfileWindow();
         s.SetCheck(w && w->isVisible());
       }},
  });
}

}  // namespace kproc
