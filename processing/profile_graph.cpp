/*
 * Draws four sample curves in a widget and keeps the visible window, view_, in step with zooming,
 * dragging and the wheel. SetData copies samples into fixed buffers; a change of view_ or of the
 * widget size is followed by UpdateTicks, whose two steps tell Draw whether to paint the grid and
 * the zoom queries whether zooming is possible. Geometry flows from ComputeMetrics to ComputePlot
 * to UpdateTicks, in that order, because each reads the result before it. Screen and picture share
 * Draw, while the hover read-out is added in paintEvent alone.
 */
#include "processing/profile_graph.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>

#include "image/qt/dib_capture.h"

namespace kproc {

namespace {

// Density (pixels at 96 dpi per 100 units) at most `bound` -> tick step.
struct TickRow {
  int bound, step;
};
// Bounds must rise, because TickStep takes the first row that fits. Bound times step is 10000 in
// each row, so neighbouring ticks end up at most about 100 pixels apart at 96 dpi and no closer
// than about 40: a density just over 200 takes step 20, and 200 * 20 / 100 is 40.
constexpr std::array<TickRow, 12> kTickRows{{{1, 10000},
                                             {2, 5000},
                                             {5, 2000},
                                             {10, 1000},
                                             {20, 500},
                                             {50, 200},
                                             {100, 100},
                                             {200, 50},
                                             {500, 20},
                                             {1000, 10},
                                             {2000, 5},
                                             {5000, 2}}};
constexpr int kDensestStep = 1;
constexpr int kBaseDpi = 96;
constexpr int kLabelPad = 8;
constexpr int kHeightPad = 4;
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kBlack(0, 0, 0);

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// The four buffers get their full length here, 524288 values of 4 bytes each or about 8 MB
// together, so SetData can copy without resizing. The tick steps stay at -1 until UpdateTicks
// first runs.
CGraphImpl::CGraphImpl(QWidget* parent)
    : QWidget(parent), red_(kMaxSamples), green_(kMaxSamples), blue_(kMaxSamples), brightness_(kMaxSamples) {
  // Qt then skips erasing the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves arrive only while a button is held and the hover read-out would stay
  // empty.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  ComputeMetrics();
  ComputePlot();
}

CGraphImpl::~CGraphImpl() = default;

// MulDiv rounds to the nearest integer: 2 pixels at 144 dpi become 3.
int CGraphImpl::scaled(int pixels) const { return MulDiv(pixels, logicalDpiX(), kBaseDpi); }

void CGraphImpl::ComputeMetrics() {
  margin_left_ = margin_top_ = margin_right_ = margin_bottom_ = scaled(2);
  arrow_ = scaled(5);
  gap_ = scaled(5);
  font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font_.setWeight(QFont::Normal);
  const QFontMetrics m(font_);
  // Reserves room for the widest 16-bit value whatever the current maximum is, so the plot's left
  // edge stays put when the data changes.
  value_label_width_ =
      std::max(m.horizontalAdvance(QStringLiteral("65535")) + scaled(kLabelPad), 3 * m.averageCharWidth() + 2);
  time_label_height_ = m.height() + m.leading() + kHeightPad;
}

// Adding the widget to the host's layout also makes the host its Qt parent, so the host deletes
// the graph.
void CGraphImpl::Attach(QWidget* host) {
  auto* layout = new QGridLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this);
  ComputePlot();
  UpdateTicks();
}

// Leaves two arrow lengths free at the top and right for the axis tips. In a very small widget the
// edges can cross and give a negative width or height, which UpdateTicks and Draw test for.
void CGraphImpl::ComputePlot() {
  plot_.left = value_label_width_ + margin_left_;
  plot_.top = margin_top_ + 2 * arrow_;
  plot_.right = width() - (2 * arrow_ + margin_right_);
  plot_.bottom = height() - (time_label_height_ + margin_bottom_);
}

void CGraphImpl::resizeEvent(QResizeEvent*) {
  ComputePlot();
  UpdateTicks();
}

// Scales the pixels to 96 dpi, then picks by pixels per 100 units. 500 pixels over 255 units at 96
// dpi give 50000 / 255 = 196, hence step 50; at 192 dpi the factor drops to 50, the density to 98,
// and the step becomes 100. An empty span gives -1.
int CGraphImpl::TickStep(int pixels, int span, int dpi_y) {
  if (span <= 0) return -1;
  const long long d = static_cast<long long>(pixels) * MulDiv(100, kBaseDpi, dpi_y) / span;
  for (const TickRow& r : kTickRows)
    if (d <= r.bound) return r.step;
  return kDensestStep;
}

// Both steps are valid or both are -1, so a positive step also guarantees that the view is not
// empty and can be divided by.
void CGraphImpl::UpdateTicks() {
  if (width_of(plot_) > 4 && height_of(plot_) > 4 && view_.first < view_.last && view_.low < view_.high) {
    time_step_ = TickStep(width_of(plot_), view_.last - view_.first, logicalDpiY());
    value_step_ = TickStep(height_of(plot_), view_.high - view_.low, logicalDpiY());
  } else {
    time_step_ = value_step_ = -1;
  }
}

// Returning 0 does not mean nothing was stored: with an unchanged count and maximum the new
// samples are copied and painted, and only the view stays as it was.
int CGraphImpl::SetData(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                        const std::int32_t* brightness, int count, std::uint16_t maximum) {
  // Tested before anything is written, so refused data leaves the old curves intact.
  if (count > kMaxSamples) return 0;
  count = std::max(count, 0);
  if (count > 0) {
    std::copy_n(red, count, red_.begin());
    std::copy_n(green, count, green_.begin());
    std::copy_n(blue, count, blue_.begin());
    std::copy_n(brightness, count, brightness_.begin());
  }
  // Has to be compared before max_ and count_ are overwritten. A maximum of 0 never matches, since
  // max_ starts at 255 and takes only nonzero values, so such a call goes on to the view reset.
  const bool same = count == count_ && maximum == max_;
  if (maximum != 0) max_ = maximum;
  count_ = count;
  if (same) {
    update();
    return 0;
  }
  view_.first = 0;
  view_.last = count_;
  view_.high = max_;
  UpdateTicks();
  update();
  return 1;
}

void CGraphImpl::ResetZoom() {
  view_ = View{0, count_, min_, max_};
  UpdateTicks();
  update();
}

// Narrows the stored 32-bit values to 16 bits and leaves brightness out. The maximum pointer may
// be null.
void CGraphImpl::GetSamples(std::vector<COLORREF16>& out, int* maximum) const {
  out.reserve(out.size() + static_cast<std::size_t>(count_));
  for (int i = 0; i < count_; ++i)
    out.push_back(COLORREF16{static_cast<std::uint16_t>(red_[i]), static_cast<std::uint16_t>(green_[i]),
                             static_cast<std::uint16_t>(blue_[i])});
  if (maximum) *maximum = max_;
}

// A window [lo, hi] of at least min_span, moved inside [range_lo, range_hi].
void CGraphImpl::FitWindow(int& lo, int& hi, int min_span, int range_lo, int range_hi) {
  if (lo > hi) std::swap(lo, hi);
  if (hi - lo < min_span) {
    // Each side gets half the shortfall, rounded down: 50..54 with a minimum of 10 grows by 3 per
    // side to 47..57.
    const int grow = (min_span - (hi - lo)) / 2;
    lo -= grow;
    hi += grow;
  }
  // Moving both ends by the same amount keeps the window's size, where plain clamping would shrink
  // it.
  if (lo < range_lo) {
    hi += range_lo - lo;
    lo = range_lo;
  }
  if (hi > range_hi) {
    lo -= hi - range_hi;
    hi = range_hi;
  }
}

void CGraphImpl::ZoomIn(int axis) {
  const bool horizontal = axis != kAxisVertical;
  int& a = horizontal ? view_.first : view_.low;
  int& b = horizontal ? view_.last : view_.high;
  const int c = (a + b) / 2;
  int hi = b - (b - c) / 4;
  int lo = a + (c - a) / 4;
  if (horizontal) FitWindow(lo, hi, count_ / 100, 0, count_);
  else FitWindow(lo, hi, (max_ - min_) / 100, min_, max_);
  a = lo;
  b = hi;
  UpdateTicks();
  update();
}

// Widens the window by a quarter of its span horizontally and by half vertically, split over both
// sides. With 1000 samples, 125..875 gives q = 187 and e = 93, hence 32..968.
void CGraphImpl::ZoomOut(int axis) {
  const bool horizontal = axis != kAxisVertical;
  int& a = horizontal ? view_.first : view_.low;
  int& b = horizontal ? view_.last : view_.high;
  const int range_lo = horizontal ? 0 : min_;
  const int range_hi = horizontal ? count_ : max_;
  int q = horizontal ? (b - a) / 4 : (b - a) / 2;
  // Never asks for more than the range still has to give.
  q = std::min(q, (range_hi - range_lo) - (b - a));
  // At least one unit per side, so even a tiny window, whose quarter rounds to 0, can grow.
  const int e = std::max(q, 2) / 2;
  int hi = std::min(range_hi, b + e);
  int lo = std::max(range_lo, a - e);
  FitWindow(lo, hi, horizontal ? count_ / 100 : (max_ - min_) / 100, range_lo, range_hi);
  a = lo;
  b = hi;
  UpdateTicks();
  update();
}

// A plot too small for ticks also blocks zooming, because both steps are -1 then.
bool CGraphImpl::CanZoomOut(int axis) const {
  if (time_step_ <= 0 || value_step_ <= 0) return false;
  if (axis != kAxisVertical) return view_.first > 0 || view_.last < count_;
  return view_.low > 0 || view_.high < max_;
}

bool CGraphImpl::CanZoomIn(int axis) const {
  if (count_ <= 0 || time_step_ <= 0 || value_step_ <= 0) return false;
  return axis != kAxisVertical ? view_.last - view_.first >= 3 : view_.high - view_.low >= 3;
}

// ---- drawing -------------------------------------------------------------------------------------

void CGraphImpl::Draw(QPainter& p, const QRect& client) const {
  p.fillRect(client, back_);
  const int inner_left = client.left() + margin_left_;
  const int inner_top = client.top() + margin_top_ + 2 * arrow_;
  const int inner_right = client.left() + client.width() - (2 * arrow_ + margin_right_);
  const int inner_bottom = client.top() + client.height() - margin_bottom_;
  const int ox = inner_left + value_label_width_;
  const int oy = inner_bottom - time_label_height_;
  if (!(ox < inner_right && inner_top < oy)) return;

  p.setFont(font_);
  p.setBackgroundMode(Qt::TransparentMode);
  p.setPen(QPen(axis_, 1));
  p.drawLine(ox, oy, inner_right + arrow_, oy);
  // The arrowheads are filled by single lines: here columns that shrink towards the tip, below
  // rows that widen away from it.
  for (int i = 0; i < arrow_; ++i) p.drawLine(inner_right + i, oy - arrow_ + i, inner_right + i, oy + arrow_ - i);
  p.drawLine(ox, oy, ox, inner_top - arrow_);
  for (int k = 0; k < arrow_; ++k) p.drawLine(ox - k, inner_top - arrow_ + k, ox + k, inner_top - arrow_ + k);

  const RECT& r = plot_;
  const int pw = width_of(r), ph = height_of(r);
  if (time_step_ > 0 && value_step_ > 0) {
    const QFontMetrics m(font_);
    const int th = m.height();
    const QPen grid(grid_, 1, Qt::DotLine);
    // Starts at the multiple of the step at or below the first sample, so labels stay round
    // numbers while panning: first 130 with step 50 starts at 100, which falls left of the plot
    // and is skipped, and 150 is the first one drawn.
    for (int v = view_.first - view_.first % time_step_;; v += time_step_) {
      const int x = r.left + MulDiv(v - view_.first, pw, view_.last - view_.first);
      if (x > r.right) break;
      if (x < r.left) continue;
      const QString label = QString::number(v);
      const int w = m.horizontalAdvance(label);
      p.setPen(QPen(axis_, 1));
      p.drawText(QRect(QPoint(x - w / 2 - 2, r.bottom + gap_), QPoint(x + w / 2, r.bottom + gap_ + th)),
                 Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, label);
      p.setPen(grid);
      p.drawLine(x, r.bottom, x, r.top);
    }
    // Same scheme upwards: y falls as the value grows, so the loop ends above the top edge.
    for (int v = view_.low - view_.low % value_step_;; v += value_step_) {
      const int y = r.bottom - MulDiv(v - view_.low, ph, view_.high - view_.low);
      if (y < r.top) break;
      if (y > r.bottom) continue;
      const QString label = QString::number(v);
      const int w = m.horizontalAdvance(label);
      p.setPen(QPen(axis_, 1));
      p.drawText(QRect(QPoint(r.left - gap_ - w, y - th / 2), QPoint(r.left - gap_, y + th / 2)),
                 Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, label);
      p.setPen(grid);
      p.drawLine(r.left, y, r.right, y);
    }
  }

  if (count_ <= 0 || view_.first < 0 || view_.first >= view_.last || view_.low >= view_.high) return;
  p.save();
  // Values outside low..high map to points beyond the plot; the clip cuts them off instead of
  // letting them run over the labels.
  p.setClipRect(QRect(QPoint(r.left, r.top), QPoint(r.right + 1, r.bottom + 1)));
  const std::int32_t* curves[] = {red_.data(), green_.data(), blue_.data(), brightness_.data()};
  const QColor colours[] = {kRed, kGreen, kBlue, kBlack};
  // 64-bit, because pixels times samples can pass the int range: 5000 * 500000 is 2.5 billion.
  const long long span = view_.last - view_.first, vspan = view_.high - view_.low;
  // Puts low on the bottom edge and high on the top: with 0..255 over 510 pixels, the value 100
  // lies 200 pixels up.
  auto Y = [&](std::int32_t v) {
    return static_cast<int>(r.bottom - (static_cast<long long>(v) - view_.low) * ph / vspan);
  };
  std::vector<QPoint> line;
  line.reserve(static_cast<std::size_t>(std::min<long long>(span, 2LL * pw + 4)) + 2);
  // Brightness comes last and so covers the colour curves where they coincide.
  for (int c = 0; c < 4; ++c) {
    line.clear();
    const std::int32_t* values = curves[c];
    line.emplace_back(r.left, Y(values[view_.first]));
    for (int i = view_.first + 1; i < view_.last && i < count_; ++i) {
      const int x = static_cast<int>(r.left + static_cast<long long>(pw) * (i - view_.first) / span);
      line.emplace_back(x, Y(values[i]));
      if (x > r.right) break;
    }
    p.setPen(QPen(colours[c], 1));
    p.drawPolyline(line.data(), static_cast<int>(line.size()));
  }
  p.restore();
}

// The check against count_ also covers a hover_ left over from longer data, as SetData does not
// clear it.
QString CGraphImpl::HoverText() const {
  if (hover_ < 0 || hover_ >= count_) return {};
  const auto i = static_cast<std::size_t>(hover_);
  return QStringLiteral("%1: R %2  G %3  B %4  L %5")
      .arg(hover_)
      .arg(red_[i])
      .arg(green_[i])
      .arg(blue_[i])
      .arg(brightness_[i]);
}

void CGraphImpl::paintEvent(QPaintEvent*) {
  // Qt's backing store double-buffers the window: the frame appears whole.
  QPainter p(this);
  if (!(margin_left_ + margin_right_ < width() && margin_top_ + margin_bottom_ < height()))
    return p.fillRect(rect(), back_);
  Draw(p, rect());
  // The values of the sample under the pointer (on screen only, not in the picture).
  const QString text = HoverText();
  if (text.isEmpty() || view_.last <= view_.first) return;
  const int x = static_cast<int>(plot_.left + static_cast<long long>(plot_.right - plot_.left) *
                                                  (hover_ - view_.first) / (view_.last - view_.first));
  p.setPen(QPen(grid_, 1, Qt::DashLine));
  p.drawLine(x, plot_.top, x, plot_.bottom);
  p.setFont(font_);
  const QFontMetrics m(font_);
  const QRect box(plot_.right - m.horizontalAdvance(text) - 8, plot_.top, m.horizontalAdvance(text) + 6,
                  m.height() + 2);
  p.fillRect(box, back_);
  p.setPen(axis_);
  p.drawText(box, Qt::AlignCenter, text);
}

void CGraphImpl::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

// A popup or another window taking the focus ends a drag, as a cancelled mouse mode does.
void CGraphImpl::focusOutEvent(QFocusEvent*) {
  if (dragging_) EndDrag();
}

// Calls Draw directly, so the hover line and text stay out of the picture. The inner block ends
// the painter before the image is converted.
kimage::Dib CGraphImpl::RenderToDib() {
  if (width() <= 0 || height() <= 0) return {};
  QImage picture(size(), QImage::Format_RGB888);
  if (picture.isNull()) return {};
  {
    QPainter p(&picture);
    if (margin_left_ + margin_right_ < width() && margin_top_ + margin_bottom_ < height()) Draw(p, picture.rect());
    else p.fillRect(picture.rect(), back_);
  }
  return kimage::bitmap_to_dib(picture);
}

// ---- mouse ---------------------------------------------------------------------------------------

bool CGraphImpl::InPlot(QPoint p) const {
  return p.x() >= plot_.left && p.x() < plot_.right && p.y() >= plot_.top && p.y() < plot_.bottom;
}

void CGraphImpl::UpdateCursor(QPoint p) {
  if (dragging_) setCursor(Qt::ClosedHandCursor);
  else if (InPlot(p)) setCursor(Qt::OpenHandCursor);
  else setCursor(Qt::ArrowCursor);
}

void CGraphImpl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  // Focus is taken even for a click outside the plot; a drag needs it, since losing focus is what
  // ends an interrupted one.
  setFocus(Qt::MouseFocusReason);
  const QPoint at = e->position().toPoint();
  if (!InPlot(at)) return;
  dragging_ = true;
  // Pan measures from this snapshot rather than from the previous move, so rounding does not add
  // up during a drag.
  drag_start_ = view_;
  anchor_ = current_ = at;
  UpdateCursor(at);
}

void CGraphImpl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (dragging_) Pan(at);
  UpdateCursor(at);
  const int before = hover_;
  hover_ = -1;
  if (!dragging_ && InPlot(at) && count_ > 0 && view_.last > view_.first && plot_.right > plot_.left) {
    // Adding half the width rounds to the nearest sample: with 100 samples over 500 pixels, offset
    // 13 gives 1550 / 500 = 3 and offset 12 gives 2.
    const long long i = view_.first + (static_cast<long long>(at.x() - plot_.left) * (view_.last - view_.first) +
                                       (plot_.right - plot_.left) / 2) /
                                          (plot_.right - plot_.left);
    // Close to the right edge the rounding can reach count_, one past the last sample.
    if (i >= 0 && i < count_) hover_ = static_cast<int>(i);
  }
  if (hover_ != before) update();
}

void CGraphImpl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(e);
  // Takes in the final position before the drag ends; the cursor follows EndDrag because it
  // depends on dragging_.
  Pan(e->position().toPoint());
  EndDrag();
  UpdateCursor(e->position().toPoint());
}

void CGraphImpl::EndDrag() {
  dragging_ = false;
  update();
}

// Converts the pixel distance from the anchor into samples and values, and shifts the window
// without resizing it. Dragging 50 pixels right on a 500 pixel plot showing 200..1200 gives sx =
// 100 and the view 100..1100.
void CGraphImpl::Pan(QPoint to) {
  current_ = QPoint(std::clamp(to.x(), static_cast<int>(plot_.left), static_cast<int>(plot_.right)),
                    std::clamp(to.y(), static_cast<int>(plot_.top), static_cast<int>(plot_.bottom)));
  const int dx = current_.x() - anchor_.x(), dy = current_.y() - anchor_.y();
  if (dx == 0 && dy == 0) return;
  const View& v0 = drag_start_;
  const int pw = std::max(1, width_of(plot_)), ph = std::max(1, height_of(plot_));
  const int sx = static_cast<int>(static_cast<long long>(dx) * (v0.last - v0.first) / pw);
  const int sy = static_cast<int>(static_cast<long long>(dy) * (v0.high - v0.low) / ph);
  // The content follows the pointer, so a move to the right shows earlier samples. One end is
  // clamped and the other derived from it, which keeps the span at the borders.
  if (sx > 0) {
    view_.first = std::max(0, v0.first - sx);
    view_.last = view_.first + (v0.last - v0.first);
  } else if (sx < 0) {
    view_.last = std::min(count_, v0.last - sx);
    view_.first = view_.last - (v0.last - v0.first);
  }
  // Screen y grows downwards, so dragging down raises the value window.
  if (sy > 0) {
    view_.high = v0.high + sy;
    if (view_.high > max_) {
      view_.high = max_;
      view_.low = max_ - (v0.high - v0.low);
    } else {
      view_.low = v0.low + sy;
    }
  } else if (sy < 0) {
    view_.low = std::max(min_, v0.low + sy);
    view_.high = view_.low + (v0.high - v0.low);
  }
  UpdateTicks();
  update();
}

// Shifts the value window by a tenth of its span and keeps its size: from 100..200, a positive
// delta gives 90..190 and a negative one 110..210. The clamped end is set first and the other
// computed from it.
void CGraphImpl::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) return QWidget::wheelEvent(e);
  const int s = view_.high - view_.low;
  if (delta > 0) {
    view_.low = std::max(min_, view_.low - s / 10);
    view_.high = std::min(max_, view_.low + s);
  } else {
    view_.high = std::min(max_, view_.high + s / 10);
    view_.low = std::max(min_, view_.high - s);
  }
  UpdateTicks();
  update();
}

}  // namespace kproc
