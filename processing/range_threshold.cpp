/*
 * Shows an image's level counts as a graph with draggable markers, one dialog for a low and a high
 * level, one for a single level. A run function fills a state struct with levels, counts and
 * callbacks that put image operations on a LivePreview, then runs the dialog on it. A drag or
 * typed number changes the graph control's level, goes into the state and calls the preview
 * callback; Best Fit runs from callback to state to graph. Cancel restores the image, OK waits for
 * the last operation and commits a step. The state must outlive the dialog.
 */
#include "processing/range_threshold.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "image/levels.h"
#include "image/pixel_access.h"
#include "image/tone.h"
#include "kit/shell_dialogs.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "processing/image_commands.h"
#include "processing/preview.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

namespace {

// kLowEdit and kLevelEdit share one id, which works because they belong to different templates and
// do not meet in one dialog.
constexpr int kLowEdit = 1009, kHighEdit = 1017, kLevelEdit = 1009;
constexpr int kUpdate = 1038, kReset = 1019, kBestFit = 1073, kInvert = 1083, kGraph = 1098;
// Margins at 96 dpi, scaled before use: the left one holds the count labels and their ticks, the
// bottom one the level ticks and numbers.
constexpr int kGraphLeft = 72, kGraphTop = 6, kGraphRight = 16, kGraphBottom = 20;
// Also at 96 dpi. With kPick at 4, a marker at x 100 is caught from x 96 to x 104.
constexpr int kTick = 6, kMarkerBelow = 16, kPick = 4;
constexpr int kLabelPoints = 8;
constexpr int kLevelTicks[] = {0, 50, 100, 150, 200, 250};
constexpr int kLevelLabels[] = {0, 100, 200};
constexpr int kMaxLevel = 255;
constexpr int kBaseDpi = 96;
const QColor kMarkerGreen(0, 255, 0), kMarkerBlue(0, 0, 255);
// Indexed like Histograms. Luminance mode draws its single curve in entry 1, not in entry 0.
const std::array<QColor, 4> kCurveColours{QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};

// The kGraph entry is just an empty label; host_graph puts the drawing control inside it. Best
// Fit, Invert and Update are hidden at start-up when the state has no callback for them.
constexpr ControlSpec kRangeControls[] = {
    {kGraph, ControlKind::label, u"", 0, 0, 8, 1},
    {-1, ControlKind::label, u"&Low:", 0, 1},
    {kLowEdit, ControlKind::spin, u"", 0, 2},
    {-2, ControlKind::label, u"&High:", 1, 1},
    {kHighEdit, ControlKind::spin, u"", 1, 2},
    {kBestFit, ControlKind::button, u"Best &Fit", 2, 1, 1, 2},
    {kInvert, ControlKind::button, u"&Invert", 3, 1, 1, 2},
    {kReset, ControlKind::button, u"&Reset", 4, 1, 1, 2},
    {kUpdate, ControlKind::button, u"&Update", 5, 1, 1, 2},
    {1, ControlKind::default_button, u"OK", 6, 1, 1, 2},
    {2, ControlKind::button, u"Cancel", 7, 1, 1, 2},
};
constexpr ui::DialogTemplate kRangeTemplate{554, u"IDD_RANGE", u"Range", kRangeControls};

constexpr ControlSpec kThresholdControls[] = {
    {kGraph, ControlKind::label, u"", 0, 0, 1, 5}, {-1, ControlKind::label, u"&Level:", 1, 0},
    {kLevelEdit, ControlKind::spin, u"", 1, 1},    {kBestFit, ControlKind::button, u"Best &Fit", 1, 2},
    {1, ControlKind::default_button, u"OK", 1, 3}, {2, ControlKind::button, u"Cancel", 1, 4},
};
constexpr ui::DialogTemplate kThresholdTemplate{555, u"IDD_THRESHOLD", u"Binary", kThresholdControls};

constexpr int kThresholdMinWidth = 550, kThresholdMinHeight = 160;
constexpr int kRangeGraphWidth = 440, kRangeGraphHeight = 240;

// The control fills its template cell and grows with the dialog.
template <class C, class S>
C* host_graph(ui::Dialog& d, S* state, int min_w, int min_h) {
  // The control becomes a child of the label, so Qt deletes it with the dialog and the returned
  // pointer must not be deleted by the caller.
  QWidget* host = d.control(kGraph);
  host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The minimum is given for 96 dpi: a width of 440 becomes 660 at 144 dpi.
  host->setMinimumSize(MulDiv(min_w, host->logicalDpiX(), kBaseDpi), MulDiv(min_h, host->logicalDpiY(), kBaseDpi));
  auto* layout = new QGridLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* c = new C(state, host);
  layout->addWidget(c);
  c->SetLabelFont(LevelLabelFont());
  return c;
}

}  // namespace

QFont LevelLabelFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSize(kLabelPoints);
  f.setWeight(QFont::Thin);
  return f;
}

// An image without a view, or one neither indexed nor 24 bits deep, gives all-zero counts. With
// grey set, rows 1 to 3 stay zero, so such counts belong in luminance mode.
Histograms LevelHistograms(const kimage::Dib* image, bool grey) {
  // One pass over the pixels, counted as the pixel routines' histograms count them (luminance
  // (11 B + 59 G + 30 R) / 100), so the dialog opens without copying the image.
  Histograms h{};
  const auto v = kimage::dib_view(image);
  if (!v || !(v->indexed() || v->bits == 24)) return h;
  const auto count = [&](unsigned b, unsigned g, unsigned r) {
    // The weights add up to 100, so bytes cannot lead past index 255. Pure red gives 30 * 255 /
    // 100 = 76, the fraction being dropped.
    ++h[0][(11 * b + 59 * g + 30 * r) / 100];
    if (grey) return;
    ++h[1][r];
    ++h[2][g];
    ++h[3][b];
  };
  for (int row = 0; row < v->height; ++row) {
    const std::uint8_t* p = v->row(row);
    for (int x = 0; x < v->width; ++x) {
      if (v->bits == 24) {
        // Pixels of 24 bits lie in memory as blue, green, red, which is the order of count's
        // parameters.
        count(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
        continue;
      }
      const unsigned i = kimage::px::get_index(p, x, v->bits);
      // An index past the end of the colour table counts as black instead of reading beyond it:
      // index 12 in a table of 10 entries lands on level 0.
      const RGBQUAD c = i < v->entries ? v->table[i] : RGBQUAD{0, 0, 0, 0};
      count(c.rgbBlue, c.rgbGreen, c.rgbRed);
    }
  }
  return h;
}

// ---- the shared drawing --------------------------------------------------------------------------

CLevelGraph::CLevelGraph(const Histograms* histograms, QWidget* parent) : QWidget(parent), histograms_(histograms) {
  // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events come only while a button is down, and the read-out and the
  // cursor shapes would not follow the pointer.
  setMouseTracking(true);
  font_ = LevelLabelFont();
}

int CLevelGraph::scaled(int pixels) const { return MulDiv(pixels, logicalDpiX(), kBaseDpi); }

// Computed anew from the widget's size on each call, so a resize needs no extra step. A widget of
// 440 by 240 at 96 dpi gives left 72, top 6, width 440 - 16 - 72 = 352 and height 240 - 20 - 6 =
// 214.
QRect CLevelGraph::GraphRect() const {
  const QRect r = rect();
  // Right and bottom as the drawing uses them: left + width, top + height.
  const int left = r.left() + scaled(kGraphLeft), top = r.top() + scaled(kGraphTop);
  // A widget smaller than its margins gets an empty graph, not a negative one; LevelAt and
  // paintEvent test for that.
  return QRect(left, top, std::max(0, r.width() - scaled(kGraphRight) - left),
               std::max(0, r.height() - scaled(kGraphBottom) - top));
}

// Pixels per level, about 1.38 for a graph 352 wide. It is 0 when the graph has no width, so check
// it before dividing by it.
double CLevelGraph::LevelScale() const { return GraphRect().width() / static_cast<double>(kMaxLevel); }

// In a graph 352 wide that starts at 72, level 128 is 176.7 pixels in and its marker stands at
// 248. LevelAt(248) gives 127, because both directions truncate: store the level and do not derive
// it again from its x.
int CLevelGraph::MarkerX(int level) const {
  const QRect g = GraphRect();
  return g.left() + static_cast<int>(std::trunc(level * LevelScale()));
}

// An x outside the graph gives the nearest end, 0 or 255, so callers may pass any pointer
// position.
int CLevelGraph::LevelAt(int x) const {
  const double s = LevelScale();
  if (s <= 0) return 0;
  return std::clamp(static_cast<int>(std::trunc((x - GraphRect().left()) / s)), 0, kMaxLevel);
}

int CLevelGraph::Near() const { return scaled(kPick); }

// An empty result tells paintEvent to draw no read-out box.
QString CLevelGraph::HoverText() const {
  if (hover_level_ < 0) return {};
  const auto i = static_cast<std::size_t>(hover_level_);
  const Histograms& h = *histograms_;
  if (mode_ == kLevelModeAll)
    return QStringLiteral("%1: L %2  R %3  G %4  B %5")
        .arg(hover_level_)
        .arg(h[0][i])
        .arg(h[1][i])
        .arg(h[2][i])
        .arg(h[3][i]);
  return QStringLiteral("%1: %2").arg(hover_level_).arg(h[0][i]);
}

void CLevelGraph::TrackHover(QPoint at) {
  const QRect g = GraphRect();
  const int before = hover_level_;
  // The right and bottom edges count as inside, because the plot is drawn up to them;
  // QRect::contains would leave out that last column and row.
  const bool inside = at.x() >= g.left() && at.x() <= g.left() + g.width() && at.y() >= g.top() &&
                      at.y() <= g.top() + g.height();
  hover_level_ = (mode_ == kLevelModeLuminance || mode_ == kLevelModeAll) && inside ? LevelAt(at.x()) : -1;
  // Moves within one level cause no repaint.
  if (hover_level_ != before) update();
}

// No more move events arrive once the pointer has left, so the read-out would otherwise stay on
// the screen.
void CLevelGraph::leaveEvent(QEvent*) {
  hover_level_ = -1;
  update();
}

// A marker is a pair of lines with a gap, so the curve at the level itself stays visible: for x
// 248 the green line is at 246 and the blue one at 251. These offsets are not scaled with the
// resolution.
void CLevelGraph::DrawMarker(QPainter& p, int level) const {
  const QRect g = GraphRect();
  const int x = MarkerX(level);
  p.setPen(QPen(kMarkerGreen, 1));
  const int below = g.top() + g.height() + scaled(kMarkerBelow);
  p.drawLine(x - 2, g.top(), x - 2, below);
  p.setPen(QPen(kMarkerBlue, 1));
  p.drawLine(x + 3, g.top(), x + 3, below);
}

// The order matters, as later drawing covers earlier: background, axes, curves, markers, and the
// read-out on top.
void CLevelGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.setPen(palette().color(QPalette::WindowText));
  p.setBrush(Qt::NoBrush);
  p.fillRect(r, palette().base());
  // A one-pixel pen draws the right and bottom sides just outside the given rectangle; the -1
  // keeps them within the widget.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (mode_ != kLevelModeLuminance && mode_ != kLevelModeAll) return;
  const QRect g = GraphRect();
  const int x0 = g.left(), w = g.width(), h = g.height(), bottom = g.top() + h, right = x0 + w;
  if (w <= 0 || h <= 0) return;
  const Histograms& hist = *histograms_;
  // One peak for all channels shown, so the curves share a vertical scale and can be compared.
  std::uint32_t m = 0;
  const int channels = mode_ == kLevelModeAll ? 4 : 1;
  for (int c = 0; c < channels; ++c)
    for (const std::uint32_t v : hist[static_cast<std::size_t>(c)]) m = std::max(m, v);
  p.setFont(font_);
  p.setPen(Qt::black);
  // In mode All an image without counts gets no axes and no curves; luminance mode keeps the axes
  // and draws a flat line.
  const bool axes = mode_ == kLevelModeLuminance || m > 0;
  if (axes) {
    const QFontMetrics fm(font_);
    const int W = fm.horizontalAdvance(QStringLiteral("100")), H = fm.height();
    // The quarter is rounded down and the bottom tick is placed by itself, so the last gap takes
    // the remainder: a height of 214 from top 6 gives ticks at 6, 59, 112, 165 and 220.
    const int q = h / 4;
    p.drawLine(x0, g.top(), x0, bottom);
    p.drawLine(x0, bottom, right, bottom);
    for (const int y : {g.top(), g.top() + q, g.top() + 2 * q, g.top() + 3 * q, bottom})
      p.drawLine(x0 - scaled(kTick), y, x0, y);
    const auto value_label = [&](int y, const QString& t) {
      p.drawText(QRect(QPoint(x0 - scaled(kGraphLeft), y - H / 2), QPoint(x0 - scaled(kTick), y + H / 2)),
                 Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, t);
    };
    value_label(g.top(), QString::number(m));
    value_label(g.top() + 2 * q, QString::number(m / 2));
    value_label(bottom, QStringLiteral("0"));
    for (const int level : kLevelTicks) {
      // Multiplying before dividing keeps the integer result exact to the pixel: level 100 in a
      // width of 352 is 35200 / 255 = 138 pixels in. The curve points use the same formula and so
      // line up with the ticks.
      const int x = x0 + level * w / kMaxLevel;
      p.drawLine(x, bottom, x, bottom + scaled(kTick));
    }
    for (const int level : kLevelLabels) {
      const int x = x0 + level * w / kMaxLevel;
      p.drawText(QRect(QPoint(x - W / 2, bottom + scaled(6)), QPoint(x + W / 2 + W % 2, bottom + scaled(20))),
                 Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, QString::number(level));
    }
  }
  const auto curve = [&](const std::array<std::uint32_t, 256>& counts, const QColor& colour) {
    p.setPen(QPen(colour, 1));
    // Without counts there is no scale to divide by, so the curve is just the base line.
    if (m == 0) return p.drawLine(x0, bottom, right, bottom);
    std::array<QPoint, 256> line;
    // Pixels per count, so the peak touches the top: with a peak of 1000 and a height of 214, a
    // count of 500 rises 107 pixels.
    const double per = h / static_cast<double>(m);
    for (int i = 0; i < 256; ++i)
      line[static_cast<std::size_t>(i)] = QPoint(
          x0 + i * w / kMaxLevel, bottom - static_cast<int>(std::trunc(per * counts[static_cast<std::size_t>(i)])));
    p.drawPolyline(line.data(), 256);
  };
  if (mode_ == kLevelModeLuminance) {
    curve(hist[0], kCurveColours[1]);
  } else if (m > 0) {
    // Luminance comes first, so the colour curves lie over it.
    for (std::size_t c = 0; c < 4; ++c) curve(hist[c], kCurveColours[c]);
  }
  DrawMarkers(p);
  // The counts of the level under the pointer.
  if (const QString text = HoverText(); !text.isEmpty()) {
    const QFontMetrics fm(font_);
    // The box ends at the graph's right edge and is filled before the text is drawn, so the curves
    // do not show through.
    const QRect box(right - fm.horizontalAdvance(text) - 6, g.top(), fm.horizontalAdvance(text) + 6, fm.height() + 2);
    p.fillRect(box, palette().base());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, Qt::AlignCenter, text);
  }
}

// ---- range control -------------------------------------------------------------------------------

CRangeCtrl::CRangeCtrl(RangeState* state, QWidget* parent) : CLevelGraph(&state->histograms, parent), state_(state) {}

// The shift applies to the drawing alone; high keeps its value. With both levels at 255 the second
// marker stands at 256, just inside the right margin.
void CRangeCtrl::DrawMarkers(QPainter& p) {
  DrawMarker(p, low);
  // Equal levels: the high marker stands one level to the right, so both stay visible.
  DrawMarker(p, high == low ? high + 1 : high);
}

// The state has to be written before the callback runs, because the callback takes its levels from
// there. The dialog calls this too, after a typed level and after Reset.
void CRangeCtrl::NotifyChange() {
  state_->low = low;
  state_->high = high;
  if (state_->preview) state_->preview(*state_);
}

// Decides what the drag moves: a marker near the pointer, or both when the press falls between
// them. Low is tested first, so when the markers coincide low is caught, and mouseMoveEvent turns
// it into high if the pointer goes right.
void CRangeCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || drag_ != kNone) return;
  if (mode_ != kLevelModeLuminance && mode_ != kLevelModeAll) return;
  const int x = e->position().toPoint().x();
  const QRect g = GraphRect();
  if (std::abs(x - MarkerX(low)) <= Near()) {
    drag_ = kLow;
  } else if (std::abs(x - MarkerX(high)) <= Near()) {
    drag_ = kHigh;
  } else {
    // The levels are public fields that can be set from outside, and the test for a press between
    // them needs them in order.
    if (low > high) std::swap(low, high);
    // A press outside the two markers starts nothing and leaves the levels alone.
    if (x <= MarkerX(low) || x >= MarkerX(high)) return;
    drag_ = kWhole;
    // The whole drag is measured from these starting values. Adding up the steps of single moves
    // instead would also add up their rounding losses.
    press_x_ = x;
    press_low_ = low;
    press_high_ = high;
    const double s = LevelScale();
    // The band ends where the range meets the end of the scale. With 1.38 pixels per level, low 50
    // and a press at 240, the left end is 240 - 69 - 1 = 170; there the shift is -70 / 1.38, cut
    // to -50, and low reaches exactly 0.
    confine_left_ = x - static_cast<int>(std::trunc(low * s)) - 1;
    confine_right_ = x + static_cast<int>(std::trunc((256 - high) * s)) + 1;
    return;
  }
  // One extra pixel on either side, so that truncation in LevelAt cannot keep a marker from
  // reaching the end of the scale.
  confine_left_ = g.left() - 1;
  confine_right_ = g.left() + g.width() + 1;
}

// Without a drag this sets the cursor to show what a press would catch; with one it moves the
// levels.
void CRangeCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  TrackHover(at);
  if (drag_ == kNone) {
    const QRect g = GraphRect();
    const bool inside = at.y() >= g.top() && at.y() <= g.top() + g.height();
    if (mode_ != kLevelModeLuminance && mode_ != kLevelModeAll) setCursor(Qt::ArrowCursor);
    else if (inside && (std::abs(at.x() - MarkerX(low)) <= Near() || std::abs(at.x() - MarkerX(high)) <= Near()))
      setCursor(Qt::SizeHorCursor);
    else if (inside && at.x() > std::min(MarkerX(low), MarkerX(high)) && at.x() < std::max(MarkerX(low), MarkerX(high)))
      setCursor(Qt::SizeAllCursor);
    else setCursor(Qt::ArrowCursor);
    return;
  }
  // The pointer cannot leave the band the drag allows.
  const int x = std::clamp(at.x(), confine_left_, confine_right_);
  const int old_low = low, old_high = high;
  if (drag_ == kLow) {
    const int v = LevelAt(x);
    // The dragged marker has passed the other one, so the roles change and low <= high holds: low
    // 100 dragged to 130 past high 120 gives low 120 and high 130, and the drag goes on with high.
    if (v > high) {
      low = high;
      high = v;
      drag_ = kHigh;
    } else {
      low = v;
    }
  } else if (drag_ == kHigh) {
    const int v = LevelAt(x);
    // The same handover to the left: high 120 dragged to 90 past low 100 gives low 90 and high
    // 100.
    if (v < low) {
      high = low;
      low = v;
      drag_ = kLow;
    } else {
      high = v;
    }
  } else {
    const double s = LevelScale();
    // Whole levels only: 10 pixels at 1.38 pixels per level are a shift of 7.
    const int d = s > 0 ? static_cast<int>(std::trunc((x - press_x_) / s)) : 0;
    low = std::clamp(press_low_ + d, 0, kMaxLevel);
    high = std::clamp(press_high_ + d, 0, kMaxLevel);
  }
  // A move that stays within one level must not request another preview.
  if (low != old_low || high != old_high) {
    update();
    NotifyChange();
    if (on_levels) on_levels();
  }
}

// Qt sends the release to the widget that got the press, even when the pointer is outside it by
// then, so the drag does end.
void CRangeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) drag_ = kNone;
}

// ---- threshold control ---------------------------------------------------------------------------

CThresholdCtrl::CThresholdCtrl(ThresholdState* state, QWidget* parent)
    : CLevelGraph(&state->histograms, parent), state_(state) {}

void CThresholdCtrl::DrawMarkers(QPainter& p) { DrawMarker(p, level); }

void CThresholdCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || dragging_) return;
  if (mode_ != kLevelModeLuminance && mode_ != kLevelModeAll) return;
  // A press away from the marker does nothing; the level does not jump to the pointer.
  if (std::abs(e->position().toPoint().x() - MarkerX(level)) <= Near()) dragging_ = true;
}

void CThresholdCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  TrackHover(at);
  const bool active = mode_ == kLevelModeLuminance || mode_ == kLevelModeAll;
  if (!dragging_) {
    setCursor(active && std::abs(at.x() - MarkerX(level)) <= Near() ? Qt::SizeHorCursor : Qt::ArrowCursor);
    return;
  }
  const QRect g = GraphRect();
  const int v = LevelAt(std::clamp(at.x(), g.left() - 1, g.left() + g.width() + 1));
  // Here too a preview is requested only for a new level.
  if (v == level) return;
  level = v;
  update();
  // Written before the callback, which reads the level from the state.
  state_->level = level;
  if (state_->preview) state_->preview(*state_);
  if (on_level) on_level();
}

void CThresholdCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) dragging_ = false;
}

// ---- range dialog --------------------------------------------------------------------------------

const ui::CommandTable CRangeDlg::kCommands(
    &ui::Dialog::kCommands,
    {ui::CommandTable::Entry{kLowEdit,
                             kLowEdit,
                             ui::SPN_CHANGE,
                             [](ui::CommandTarget* t, std::uint32_t id) { static_cast<CRangeDlg*>(t)->OnEdit(id); },
                             {}},
     ui::CommandTable::Entry{kHighEdit,
                             kHighEdit,
                             ui::SPN_CHANGE,
                             [](ui::CommandTarget* t, std::uint32_t id) { static_cast<CRangeDlg*>(t)->OnEdit(id); },
                             {}},
     ui::on_notify(kBestFit, ui::BN_CLICKED, &CRangeDlg::OnBestFit),
     ui::on_notify(kInvert, ui::BN_CLICKED, &CRangeDlg::OnInvert),
     ui::on_notify(kUpdate, ui::BN_CLICKED, &CRangeDlg::OnUpdate),
     ui::on_notify(kReset, ui::BN_CLICKED, &CRangeDlg::OnReset)});

CRangeDlg::CRangeDlg(RangeState* state, QWidget* parent) : ui::Dialog(kRangeTemplate, parent), state_(state) {
  graph_ = host_graph<CRangeCtrl>(*this, state_, kRangeGraphWidth, kRangeGraphHeight);
  // The control knows nothing of the dialog; this callback brings dragged levels into the edits.
  graph_->on_levels = [this] { UpdateEdits(); };
  setSizeGripEnabled(true);
}

// The order counts: ranges before positions, the mode before UpdateEdits, which does nothing in
// mode None, and ready_ last, so that OnEdit ignores change notices sent during the set-up.
bool CRangeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (!state_->best_fit) control(kBestFit)->hide();
  if (!state_->invert) control(kInvert)->hide();
  // run_range sets no update callback, so this button stays hidden there.
  if (!state_->update) control(kUpdate)->hide();
  for (const int id : {kLowEdit, kHighEdit}) {
    const QSignalBlocker quiet(control(id));
    SetRange(id, 0, kMaxLevel);
  }
  graph_->low = state_->low;
  graph_->high = state_->high;
  // A grey state has only the luminance counts filled in.
  graph_->SetMode(state_->grey ? kLevelModeLuminance : kLevelModeAll);
  UpdateEdits();
  ready_ = true;
  return true;
}

void CRangeDlg::UpdateEdits() {
  if (graph_->mode() == kLevelModeNone) return;
  // With signals on, setting the low edit would come back through OnEdit while the high edit still
  // shows its old number.
  const QSignalBlocker a(control(kLowEdit)), b(control(kHighEdit));
  SetPos(kLowEdit, graph_->low);
  SetPos(kHighEdit, graph_->high);
}

void CRangeDlg::OnEdit(std::uint32_t id) {
  if (!ready_) return;
  const QString text = GetDlgItemText(static_cast<int>(id)).trimmed();
  // An edit emptied in the middle of typing keeps the previous level.
  if (text.isEmpty()) return;
  const int v = GetPos(static_cast<int>(id));
  int& level = static_cast<int>(id) == kLowEdit ? graph_->low : graph_->high;
  if (v == level) return;
  level = v;
  // A low level typed above the high one swaps them: 150 typed with high at 120 becomes 120 and
  // 150, and both edits are rewritten to match.
  if (graph_->low > graph_->high) {
    std::swap(graph_->low, graph_->high);
    UpdateEdits();
  }
  graph_->update();
  graph_->NotifyChange();
}

// The callback has already changed the image and the state, so the levels are just copied to the
// graph and edits; NotifyChange would request a second preview of the same result.
void CRangeDlg::OnBestFit() {
  if (!state_->best_fit) return;
  state_->best_fit(*state_);
  graph_->low = state_->low;
  graph_->high = state_->high;
  UpdateEdits();
  graph_->update();
}

void CRangeDlg::OnInvert() {
  if (state_->invert) state_->invert(*state_);
}

void CRangeDlg::OnUpdate() {
  if (state_->update) state_->update(*state_);
}

void CRangeDlg::OnReset() {
  // With the full range already set there is nothing to preview.
  if (graph_->low == 0 && graph_->high == kMaxLevel) return;
  graph_->low = 0;
  graph_->high = kMaxLevel;
  graph_->update();
  UpdateEdits();
  graph_->NotifyChange();
}

// The caller reads the levels from the state after the dialog has closed.
void CRangeDlg::OnOK() {
  state_->low = graph_->low;
  state_->high = graph_->high;
  ui::Dialog::OnOK();
}

// ---- threshold dialog ----------------------------------------------------------------------------

const ui::CommandTable CThresholdDlg::kCommands(&ui::Dialog::kCommands,
                                                {ui::CommandTable::Entry{kLevelEdit,
                                                                         kLevelEdit,
                                                                         ui::SPN_CHANGE,
                                                                         [](ui::CommandTarget* t, std::uint32_t) {
                                                                           // The table passes a bare CommandTarget; the cast
                                                                           // holds because CThresholdDlg returns this table
                                                                           // from its own commands(). With a single edit the id
                                                                           // is not needed.
                                                                           static_cast<CThresholdDlg*>(t)->OnEdit();
                                                                         },
                                                                         {}},
                                                 ui::on_notify(kBestFit, ui::BN_CLICKED, &CThresholdDlg::OnBestFit)});

CThresholdDlg::CThresholdDlg(ThresholdState* state, QWidget* parent)
    : ui::Dialog(kThresholdTemplate, parent), state_(state) {
  // The graph's minimum is 530 by 110, which leaves room in the dialog's 550 by 160 for the
  // borders and the row of controls.
  graph_ = host_graph<CThresholdCtrl>(*this, state_, kThresholdMinWidth - 20, kThresholdMinHeight - 50);
  graph_->on_level = [this] { UpdateEdit(); };
  setMinimumSize(MulDiv(kThresholdMinWidth, logicalDpiX(), kBaseDpi),
                 MulDiv(kThresholdMinHeight, logicalDpiY(), kBaseDpi));
  setSizeGripEnabled(true);
}

// The level passed in is shown only until the best fit replaces it at the end, if there is a
// callback for that.
bool CThresholdDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (!state_->best_fit) control(kBestFit)->hide();
  {
    const QSignalBlocker quiet(control(kLevelEdit));
    SetRange(kLevelEdit, 0, kMaxLevel);
  }
  graph_->level = state_->level;
  graph_->SetMode(state_->grey ? kLevelModeLuminance : kLevelModeAll);
  UpdateEdit();
  ready_ = true;
  // The dialog opens with the best-fit level previewed.
  if (state_->best_fit) OnBestFit();
  return true;
}

void CThresholdDlg::UpdateEdit() {
  if (graph_->mode() == kLevelModeNone) return;
  const QSignalBlocker quiet(control(kLevelEdit));
  SetPos(kLevelEdit, graph_->level);
}

// Unlike the range dialog, this one writes the state and calls the preview itself, as the control
// has no method for it.
void CThresholdDlg::OnEdit() {
  if (!ready_) return;
  if (GetDlgItemText(kLevelEdit).trimmed().isEmpty()) return;
  const int v = GetPos(kLevelEdit);
  if (v == graph_->level) return;
  graph_->level = v;
  graph_->update();
  state_->level = v;
  if (state_->preview) state_->preview(*state_);
}

void CThresholdDlg::OnBestFit() {
  if (!state_->best_fit) return;
  state_->best_fit(*state_);
  graph_->level = state_->level;
  UpdateEdit();
  graph_->update();
}

void CThresholdDlg::OnOK() {
  state_->level = graph_->level;
  ui::Dialog::OnOK();
}

// ---- the commands --------------------------------------------------------------------------------

namespace {

// One pass over a large picture takes long: off this thread, behind the progress road when it lasts.
Histograms histograms_off_thread(kviews::CVantorView* v, bool grey) {
  // The job fills this local through a reference, so RunOffThread must not return before the job
  // has ended.
  Histograms h{};
  const kimage::Dib* image = v->image();
  RunOffThread(v->window(), [&](kapp::ProgressJob&) { h = LevelHistograms(image, grey); });
  return h;
}

// Returns true only when a step was committed; a failed start, Cancel and a refused operation
// return false.
bool run_range(kviews::CVantorView* v) {
  LivePreview preview(v);
  if (!preview.ok()) {
    ui::MessageBox(step_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  // Noted before any preview, so that Cancel clears the modified bit only if the image did not
  // carry it before.
  const bool was_modified = v->image_modified();
  RangeState state;
  state.grey = !kimage::dib_is_color(v->image());
  // Counted once, before the dialog opens: previews do not change the graph.
  state.histograms = histograms_off_thread(v, state.grey);
  // The levels are captured by value, so an operation still waiting is not affected when the
  // markers move on. The result is 1 for success and -1 for failure, which the check after OK
  // looks for.
  auto range_op = [](int low, int high) {
    return [low, high](kimage::Dib* d) {
      std::int32_t lo = low, hi = high;
      return kimage::dib_apply_range(d, &lo, &hi) ? 1 : -1;
    };
  };
  state.preview = [&](RangeState& s) { preview.Request(range_op(s.low, s.high)); };
  state.best_fit = [&](RangeState& s) {
    // The operation writes the fitted levels into this shared pair, which lives as long as the
    // operation does. They may be read only after WaitShown.
    auto levels = std::make_shared<std::pair<std::int32_t, std::int32_t>>(s.low, s.high);
    preview.Request(
        [levels](kimage::Dib* d) { return kimage::dib_range_best_fit(d, &levels->first, &levels->second) ? 1 : -1; });
    preview.WaitShown();
    s.low = levels->first;
    s.high = levels->second;
  };
  state.invert = [&](RangeState&) { preview.Request([](kimage::Dib* d) { return kimage::dib_invert(d) ? 1 : -1; }); };
  CRangeDlg dlg(&state, v);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) {
    preview.Restore();
    if (!was_modified) v->clear_state_bits(kviews::kStateImageModified);
    return false;
  }
  // An inversion previewed in the dialog is not part of the result.
  preview.Request(range_op(state.low, state.high));
  // A picture the routine refuses (32 bits) is left as it was and makes no step.
  if (preview.WaitShown() < 0) {
    preview.Restore();
    ui::MessageBox(step_text(u"ids_actionfailed"), ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  CommitStep(v, QStringLiteral("%1: %2 %3").arg(step_text(u"ids_pdrange")).arg(state.low).arg(state.high));
  return true;
}

// Runs like run_range, but OK requests nothing more: the best fit at the opening and each later
// change of level have already requested their threshold.
bool run_binary(kviews::CVantorView* v) {
  LivePreview preview(v);
  if (!preview.ok()) {
    ui::MessageBox(step_text(u"ids_memory"), ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  const bool was_modified = v->image_modified();
  ThresholdState state;
  state.grey = !kimage::dib_is_color(v->image());
  state.histograms = histograms_off_thread(v, state.grey);
  state.preview = [&](ThresholdState& s) {
    preview.Request([level = s.level](kimage::Dib* d) { return kimage::dib_threshold(d, level) ? 1 : -1; });
  };
  state.best_fit = [&](ThresholdState& s) {
    // Shared with the operation, as in run_range. The fit comes before the threshold because the
    // threshold overwrites the pixels that the fit measures.
    auto level = std::make_shared<int>(s.level);
    preview.Request([level](kimage::Dib* d) {
      *level = kimage::dib_threshold_best_fit(d);
      return kimage::dib_threshold(d, *level) ? 1 : -1;
    });
    preview.WaitShown();
    s.level = *level;
  };
  CThresholdDlg dlg(&state, v);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) {
    preview.Restore();
    if (!was_modified) v->clear_state_bits(kviews::kStateImageModified);
    return false;
  }
  // The image is as the newest preview leaves it.
  if (preview.WaitShown() < 0) {
    preview.Restore();
    ui::MessageBox(step_text(u"ids_actionfailed"), ui::MB_OK | ui::MB_ICONWARNING);
    return false;
  }
  CommitStep(v, QStringLiteral("%1: %2").arg(step_text(u"ids_pdbinary")).arg(state.level));
  return true;
}

}  // namespace

// Both hooks take the view and return whether a step was made.
void install_range_threshold() {
  processing_hooks().range = run_range;
  processing_hooks().binary = run_binary;
}

}  // namespace kproc
