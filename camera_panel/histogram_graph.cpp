/*
 * Draws the histogram curves with two level markers and lets the user drag the markers. Bins come
 * in through SetBins, which repaints at once or starts a single-shot timer, depending on the time
 * since paintEvent last ran. The levels are not kept here: they are asked of the owner for each
 * paint and drag step, and a drag hands the changed quadruples back to it. drag_ holds the marker
 * picked up from press to release.
 */
#include "camera_panel/histogram_graph.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/shell/themes.h"

namespace kcam {
namespace {

constexpr int kMargin = 2;
constexpr int kGrab = 4;  // pixels either side of a marker that pick it up

// The colour of each bin array (grey, red, green, blue).
const QColor kArrayColours[4] = {QColor(128, 128, 128), QColor(220, 40, 40), QColor(40, 170, 40), QColor(40, 80, 220)};
// The bin array of a single channel (blue, green, red, grey).
constexpr int kArrayOf[4] = {3, 2, 1, 0};

}  // namespace

CHistogramGraph::CHistogramGraph(IHistogramGraph* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setMinimumSize(128, 80);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A 60 Hz screen gives floor(16.67) = 16 ms, a 144 Hz one 6 ms; without a usable rate the
  // default of 16 stays.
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
  const qint64 since = since_paint_.elapsed();
  if (since >= interval_ms_) update();
  else pending_->start(int(interval_ms_ - since));
}

void CHistogramGraph::ClearBins() {
  bins_ = Bins{};
  update();
}

// At width 256 w is 251, so level 0 lands at x 2 and level 255 at x 253, the last column inside
// the margin.
int CHistogramGraph::XOf(int level) const {
  const int w = std::max(1, width() - 2 * kMargin - 1);
  return kMargin + level * w / 255;
}

int CHistogramGraph::LevelAt(int x) const {
  const int w = std::max(1, width() - 2 * kMargin - 1);
  // The pointer can leave the widget during a drag, so x may be negative or beyond the width.
  return std::clamp((x - kMargin) * 255 / w, 0, 255);
}

// Level entries run blue, green, red, grey, so channel_ indexes them directly; the bin arrays have
// another order and need kArrayOf.
bool CHistogramGraph::Markers(int* low, int* high) {
  std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  if (!owner_ || !owner_->GetLevels(lo, hi)) return false;
  if (channel_ == kChannelRgb) {
    *low = std::min({lo[0], lo[1], lo[2]});
    *high = std::max({hi[0], hi[1], hi[2]});
  } else {
    *low = lo[channel_];
    *high = hi[channel_];
  }
  return true;
}

void CHistogramGraph::paintEvent(QPaintEvent*) {
  ++paints_;
  since_paint_.restart();
  QPainter p(this);
  p.fillRect(rect(), kapp::is_dark_style() ? QColor(32, 32, 32) : QColor(255, 255, 255));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const int bottom = height() - kMargin - 1, top = kMargin, h = bottom - top;
  std::vector<int> arrays;
  if (channel_ == kChannelRgb) arrays = {1, 2, 3};
  else arrays = {kArrayOf[std::clamp(channel_, 0, 3)]};
  float peak = 0;
  for (int a : arrays) peak = std::max(peak, *std::max_element(bins_[a].begin(), bins_[a].end()));
  // Cleared bins have a peak of 0; skipping the curves avoids dividing by it.
  if (peak > 0) {
    // On the logarithmic scale a bin at a thousandth of the peak gives 1 - 3/6 = 0.5, half the
    // height.
    auto scaled = [&](float v) -> double {
      if (linear_) return v / peak;
      // Logarithmic: a millionth of the peak sits at the bottom.
      return v <= 0 ? 0.0 : std::max(0.0, 1.0 + std::log10(double(v) / peak) / 6.0);
    };
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int a : arrays) {
      QPainterPath path(QPointF(XOf(0), bottom));
      for (int i = 0; i < 256; ++i) path.lineTo(XOf(i), bottom - scaled(bins_[a][i]) * h);
      path.lineTo(XOf(255), bottom);
      path.closeSubpath();
      QColor fill = kArrayColours[a];
      fill.setAlpha(arrays.size() > 1 ? 90 : 160);
      p.fillPath(path, fill);
      if (curve_) {
        p.setPen(QPen(kArrayColours[a], 1));
        p.drawPath(path);
      }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  int low = 0, high = 255;
  if (Markers(&low, &high)) {
    p.setPen(QPen(kapp::is_dark_style() ? Qt::white : Qt::black, 1, editable_ ? Qt::SolidLine : Qt::DashLine));
    p.drawLine(XOf(low), top, XOf(low), bottom);
    p.drawLine(XOf(high), top, XOf(high), bottom);
  }
}

bool CHistogramGraph::CanDrag() const {
  if (!editable_) return false;
  return channel_ == kChannelGrey ? mono_ : !mono_;
}

void CHistogramGraph::mousePressEvent(QMouseEvent* e) {
  drag_ = -1;
  int low = 0, high = 255;
  if (e->button() != Qt::LeftButton || !CanDrag() || !Markers(&low, &high)) return;
  const int x = int(e->position().x());
  const int dl = std::abs(x - XOf(low)), dh = std::abs(x - XOf(high));
  if (std::min(dl, dh) > kGrab) return;
  // A tie, as when both markers share a pixel, picks the low one.
  drag_ = dl <= dh ? 0 : 1;
}

void CHistogramGraph::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ < 0) return;
  std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  if (!owner_ || !owner_->GetLevels(lo, hi)) return;
  const auto v = static_cast<std::uint16_t>(LevelAt(int(e->position().x())));
  // A marker stops at the other one: with levels 40 and 200, dragging the low marker to 230 leaves
  // it at 200.
  auto set = [&](int c) {
    if (drag_ == 0) lo[c] = std::min<std::uint16_t>(v, hi[c]);
    else hi[c] = std::max<std::uint16_t>(v, lo[c]);
  };
  if (channel_ == kChannelRgb) {
    // The three colours move together: the markers are their outermost levels.
    const std::uint16_t l = std::min({lo[0], lo[1], lo[2]}), h = std::max({hi[0], hi[1], hi[2]});
    for (int c = 0; c < 3; ++c) lo[c] = l, hi[c] = h;
    for (int c = 0; c < 3; ++c) set(c);
  } else {
    set(channel_);
  }
  owner_->SetLevels(lo, hi);
  update();
}

void CHistogramGraph::mouseReleaseEvent(QMouseEvent*) { drag_ = -1; }

}  // namespace kcam
