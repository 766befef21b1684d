/*
 * Paints level curves from four blocks of 256 bins and lets the user drag two level markers across
 * them. SetBins stores a frame and asks for a repaint, at once or through a one-shot timer;
 * paintEvent restarts the clock this pacing measures against. A drag runs press, move, release:
 * press picks the marker through HitMarker, moves shift just the drawn line, and release reads the
 * owner's levels, replaces the dragged one and writes them back. XOf and LevelAt convert between
 * levels and pixels for painting and mouse alike.
 */
#include "kit/histogram_graph.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/themes.h"

namespace kapp {
namespace {

constexpr int kScalePoints = 7;
constexpr int kTickLength = 4;       // at 96 dpi, also the gap between plot and scale text
constexpr int kGrab = 2;             // at 96 dpi, either side of a marker
constexpr int kScaleMinWidth = 100;  // at 96 dpi: narrower graphs draw no scale
constexpr int kCurveMinWidth = 16;   // at 96 dpi: narrower graphs draw no curves
constexpr int kHitMinWidth = 16;     // pixels: narrower graphs take no clicks
constexpr int kTicks[] = {50, 100, 150, 200};
const QColor kMarkerColour(255, 0, 255);

// Channel colours (blue, green, red); grey takes the theme's text colour.
const QColor kChannelColours[3] = {QColor(0, 0, 255), QColor(0, 255, 0), QColor(255, 0, 0)};

// Truncates: 4 at 144 dpi gives 6, and 2 at 120 dpi stays 2.
int scaled(int v, int dpi) { return v * dpi / 96; }

// Points become pixels here: 7 * 96 / 72 gives 9 at 96 dpi. The constructor measures the band with
// this font and DrawScale draws with it, so the two must stay the same.
QFont scale_font(const QWidget* w) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(std::max(1, kScalePoints * w->logicalDpiY() / 72));
  return f;
}

}  // namespace

CHistogramGraph::CHistogramGraph(IHistogramGraph* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setMinimumSize(128, 80);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt no longer erases the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the sizing cursor over a marker
  band_ = QFontMetrics(scale_font(this)).height() + scaled(kTickLength, logicalDpiX());
  // 60 Hz gives 16 ms and 144 Hz gives 6 ms. A reported rate of 1 or less keeps the member's
  // default.
  if (QScreen* s = QGuiApplication::primaryScreen())
    if (s->refreshRate() > 1) interval_ms_ = std::max(1, int(std::floor(1000.0 / s->refreshRate())));
  pending_ = new QTimer(this);
  pending_->setSingleShot(true);
  connect(pending_, &QTimer::timeout, this, [this] { update(); });
  since_paint_.start();
}

void CHistogramGraph::SetBins(const Bins& bins) {
  bins_ = bins;
  if (pending_->isActive()) return;  // the newest bins show at the next refresh
  // With an interval of 16 ms and a paint 5 ms ago, the timer is started for the remaining 11 ms.
  const qint64 since = since_paint_.elapsed();
  if (since >= interval_ms_) update();
  else pending_->start(int(interval_ms_ - since));
}

// The pointer must reach 1024 floats.
void CHistogramGraph::SetBins(const float* bins) {
  Bins b;
  for (int k = 0; k < 4; ++k) std::copy_n(bins + 256 * k, 256, b[k].begin());
  SetBins(b);
}

void CHistogramGraph::ClearBins() {
  bins_ = Bins{};
  update();
}

// The height stops at 0 when the widget is lower than the scale band.
QRect CHistogramGraph::PlotRect() const { return QRect(0, 0, width(), std::max(0, height() - band_)); }

// Level 255 maps to the x just past the plot's last pixel; DrawMarkers pulls it back inside. The
// result truncates, as in LevelAt: at width 256, level 128 gives x 128, and x 128 gives level 127.
int CHistogramGraph::XOf(int level) const {
  const QRect r = PlotRect();
  return r.left() + int(double(level) * r.width() / 255.0);
}

int CHistogramGraph::LevelAt(int x) const {
  const QRect r = PlotRect();
  if (r.width() <= 0) return 0;
  // A drag can be released outside the widget: a negative x gives 0, one past the right edge 255.
  return std::clamp(int((x - r.left()) * 255.0 / r.width()), 0, 255);
}

// False means no owner or no valid levels. A true result therefore also tells the caller that
// owner_ is not null.
bool CHistogramGraph::Levels(std::uint16_t lo[4], std::uint16_t hi[4]) {
  for (int c = 0; c < 4; ++c) lo[c] = 0, hi[c] = 255;
  return owner_ && owner_->GetLevels(lo, hi) != 0;
}

bool CHistogramGraph::MarkerLevels(int* low, int* high) {
  std::uint16_t lo[4], hi[4];
  if (!Levels(lo, hi)) return false;
  if (channel_ == kChannelRgb) {
    *low = std::min({lo[0], lo[1], lo[2]});
    *high = std::max({hi[0], hi[1], hi[2]});
  } else {
    // Out-of-range channel numbers are pulled to the nearest entry, so -1 reads as blue and 5 as
    // grey.
    const int c = std::clamp(channel_, 0, 3);
    *low = lo[c];
    *high = hi[c];
  }
  return true;
}

std::array<double, 256> CHistogramGraph::Values(int channel) const {
  const auto& b = bins_[3 - std::clamp(channel, 0, 3)];
  std::array<double, 256> v{};
  if (linear_) {
    for (int i = 0; i < 256; ++i) v[i] = b[i];
    return v;
  }
  // Logarithmic over the smallest count present: a channel of equal counts is flat at 0.
  float m = std::numeric_limits<float>::max();
  // Zero bins are skipped, as they have no logarithm. Counts of 5, 50 and 500 give m = 5 and
  // become 0, 1 and 2. With no positive bin m stays at the float maximum and the whole channel is
  // 0.
  for (float x : b)
    if (x > 0) m = std::min(m, x);
  for (int i = 0; i < 256; ++i) v[i] = b[i] > m ? std::log10(double(b[i]) / m) : 0.0;
  return v;
}

double CHistogramGraph::ChannelMax(int channel) const {
  const auto v = Values(channel);
  return std::max(0.0, *std::max_element(v.begin(), v.end()));
}

void CHistogramGraph::DrawScale(QPainter& p, const QRect& plot) {
  const int dpi = logicalDpiX();
  const int tick = scaled(kTickLength, dpi);
  p.setPen(QPen(theme_text_color(), 1));
  p.setFont(scale_font(this));
  const int left = plot.left(), right = plot.left() + plot.width();
  const int bottom = plot.top() + plot.height();
  const QRect line(left, bottom + tick, plot.width(), band_ - tick);
  for (int level : kTicks) {
    const int x = left + (right - left) * level / 255;
    p.drawLine(x, bottom, x, bottom + tick);
    p.drawText(QRect(x - 100, line.top(), 200, line.height()), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::number(level));
  }
  // 0 and 255 are set inward from the edges; centred on their positions like the ticks, half of
  // the text would fall outside the widget.
  p.drawText(line.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("0"));
  p.drawText(line.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("255"));
}

void CHistogramGraph::DrawCurve(QPainter& p, const QRect& plot, int channel) {
  const auto v = Values(channel);
  const double max = std::max(0.0, *std::max_element(v.begin(), v.end()));
  // Nothing to scale by; this also keeps the division below from dividing by zero.
  if (max <= 0) return;
  const int bottom = plot.top() + plot.height();
  const float step = float(plot.width()) / 255.0f;
  QPolygon line(256);
  // Heights are relative to this channel's own maximum, so the three colours cannot be compared by
  // height. An empty bin lies on the plot's last row, bottom - 1.
  for (int i = 0; i < 256; ++i)
    line[i] = QPoint(plot.left() + int(i * step), bottom - int(v[i] / max * plot.height()) - 1);
  p.setPen(QPen(channel == kChannelGrey ? theme_text_color() : kChannelColours[channel], 1));
  p.drawPolyline(line);
}

void CHistogramGraph::DrawMarkers(QPainter& p, const QRect& plot, int low, int high) {
  const int right = plot.left() + plot.width();
  const int top = plot.top(), bottom = plot.top() + plot.height();
  int xl = drag_ == kLowerMarker ? drag_point_.x() : XOf(low);
  if (drag_ != kLowerMarker && xl == plot.left()) xl = plot.left() + 1;  // off the frame
  int xh = drag_ == kUpperMarker ? drag_point_.x() : XOf(high);
  // Keeps the line clear of the frame column at right - 1. A marker being dragged is left exactly
  // under the pointer.
  if (drag_ != kUpperMarker && xh >= right - 1) xh = right - 2;
  p.drawLine(xl, bottom, xl, top);
  p.drawLine(xh, bottom, xh, top);
}

void CHistogramGraph::paintEvent(QPaintEvent*) {
  ++paints_;
  // Any paint restarts the clock, so one caused by a drag or a resize also puts off the next
  // frame's repaint.
  since_paint_.restart();
  const int dpi = logicalDpiX();
  QPainter p(this);  // Qt double-buffers the widget
  p.fillRect(rect(), theme_background_color());
  const QRect plot = PlotRect();
  if (width() > scaled(kScaleMinWidth, dpi)) DrawScale(p, plot);
  if (curve_ && width() >= scaled(kCurveMinWidth, dpi)) {
    const bool three = show_all_ || channel_ == kChannelRgb;
    if (!three) {
      const int c = std::clamp(channel_, 0, 3);
      DrawCurve(p, plot, c);
      std::uint16_t lo[4], hi[4];
      // With logarithmic values a channel of equal counts has maximum 0 and shows neither curve
      // nor markers.
      if (ChannelMax(c) > 0 && Levels(lo, hi)) {
        int low = lo[c], high = hi[c];
        if (low > high) std::swap(low, high);
        // Spreads equal levels for drawing, without telling the owner: 100/100 shows as 99/101 and
        // 0/0 as 0/1.
        if (low == high) low = std::max(0, low - 1), high = std::min(255, high + 1);
        p.setPen(QPen(kMarkerColour, 1));
        DrawMarkers(p, plot, low, high);
      }
    } else {
      for (int c = 0; c < 3; ++c) DrawCurve(p, plot, c);
      // This mode inverts the pixels under the line and ignores the pen's colour. It must be reset
      // below, or the frame would be inverted as well.
      p.setCompositionMode(QPainter::RasterOp_NotDestination);
      p.setPen(QPen(kMarkerColour, 1));
      for (int c = 0; c < 3; ++c) {
        // With all curves shown, a single colour channel gets its own markers alone, and grey gets
        // none, as c stops at 2.
        if (channel_ != c && channel_ != kChannelRgb) continue;
        const auto& b = bins_[3 - c];
        if (std::all_of(b.begin(), b.end(), [](float x) { return x == 0; })) continue;
        std::uint16_t lo[4], hi[4];
        if (Levels(lo, hi)) DrawMarkers(p, plot, lo[c], hi[c]);
      }
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
  }
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot.adjusted(0, 0, -1, -1));
}

bool CHistogramGraph::CanDrag() const {
  if (!editable_) return false;
  return mono_ ? channel_ == kChannelGrey : channel_ != kChannelGrey;
}

// The lower marker is tested first and wins where both are in reach. At 96 dpi the zone is 5
// pixels wide. For the RGB channel the outermost levels are what can be caught, not the inner
// ones.
CHistogramGraph::Marker CHistogramGraph::HitMarker(QPoint pt) {
  int low = 0, high = 255;
  if (!editable_ || width() < kHitMinWidth || !MarkerLevels(&low, &high)) return kNoMarker;
  const QRect plot = PlotRect();
  if (pt.y() < plot.top() || pt.y() >= plot.top() + plot.height()) return kNoMarker;
  const int grab = scaled(kGrab, logicalDpiX());
  if (std::abs(pt.x() - XOf(low)) <= grab) return kLowerMarker;
  if (std::abs(pt.x() - XOf(high)) <= grab) return kUpperMarker;
  return kNoMarker;
}

void CHistogramGraph::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !CanDrag()) return;
  const Marker m = HitMarker(e->position().toPoint());
  if (m == kNoMarker) return;
  drag_ = m;
  drag_point_ = e->position().toPoint();
}

void CHistogramGraph::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (drag_ == kNoMarker) {
    const Marker m = HitMarker(pt);
    if (m == kNoMarker) unsetCursor();
    else if (CanDrag()) setCursor(Qt::SizeHorCursor);
    return;
  }
  // Past the left or right edge the line stays at its last x; y is not checked, so the pointer may
  // leave the plot vertically.
  if (!editable_ || pt.x() < 0 || pt.x() >= width() || !(e->buttons() & Qt::LeftButton)) return;
  drag_point_ = pt;
  update();
}

void CHistogramGraph::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || drag_ == kNoMarker) return;
  const Marker m = drag_;
  drag_ = kNoMarker;
  std::uint16_t lo[4], hi[4];
  // The drag has ended by now, so this repaint puts the marker back at its stored level.
  if (!editable_ || !Levels(lo, hi)) return update();
  // The levels were read afresh above, so the entries not dragged go back to the owner as it just
  // gave them.
  const auto v = static_cast<std::uint16_t>(LevelAt(int(e->position().x())));
  auto& dropped = m == kLowerMarker ? lo : hi;
  if (channel_ == kChannelRgb) {
    for (int c = 0; c < 3; ++c) dropped[c] = v;
  } else {
    const int c = std::clamp(channel_, 0, 3);
    dropped[c] = v;
    // A marker dragged past the other one swaps roles with it: lower 180 and upper 120 become 120
    // and 180.
    if (lo[c] > hi[c]) std::swap(lo[c], hi[c]);
    // Equal levels would select nothing: one apart.
    if (lo[c] == hi[c]) {
      // 100/100 becomes 99/101; at the ends one side stays, so 255/255 becomes 254/255.
      lo[c] = std::uint16_t(std::max(0, lo[c] - 1));
      hi[c] = std::uint16_t(std::min(255, hi[c] + 1));
    }
  }
  owner_->SetLevels(lo, hi);
  update();
}

}  // namespace kapp
