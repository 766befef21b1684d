/*
 * Draws the graduated rulers along an image and lets the user pull grid lines out of them. The
 * free functions turn zoom, resolution and length unit into tick positions and labels; the widget
 * gathers those inputs in scale() and image_origin(), and paintEvent passes them on through
 * draw_scale, caching the result as a picture. Mouse presses, moves and releases form one drag
 * whose state lives in dragging_, drag_index_ and drag_pos_, and the grid functions do the work on
 * the lines. Ruler positions are local to the widget, while the grid functions and drag_pos_ use
 * global screen coordinates.
 */
#include "views/rulers.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "kit/app_commands.h"
#include "kit/frame_commands.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/prefs_ids.h"
#include "measure/settings/unit_texts.h"
#include "measure/settings/units.h"
#include "platform/base/wintypes.h"
#include "platform/ui/resource.h"
#include "views/grid_page.h"
#include "views/grids.h"
#include "views/text.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
// unit_ratio divides the tick spacing in still_ruler_ticks, so a ratio of zero has to count as
// uncalibrated too.
bool ruler_calibrated(const RulerScale& s) {
  // As the measurements: a resolution not above the epsilon leaves the image in pixels.
  return s.resolution > kmeasure::kCalibrationEpsilon && s.unit_ratio > 0;
}

QString power_of_ten_text(int n) {
  // 10^18 is the largest power a 64-bit number holds; past it the power is written as such.
  constexpr int kLargest = 18;
  if (n > kLargest) return QStringLiteral("1e%1").arg(n);
  long long p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return QString::number(p);
}
}  // namespace

double PowInt(double x, int n) { return n == 2 ? x * x : std::pow(x, n); }

// Image pixels between two ticks on an uncalibrated ruler. The zoom is taken as a percentage
// brought back to 96 dpi, so a denser screen gets wider steps: 1:1 at 96 dpi gives 100 and a step
// of 10, while 1:1 at 192 dpi gives 50 and a step of 50.
int zoom_tick_step(int num, int den, int dpi_y) {
  if (num <= 0 || den <= 0 || dpi_y <= 0) return 1;
  const double x = static_cast<double>(MulDiv(100, 96, dpi_y)) * num / den;
  struct Row {
    double bound;
    int step;
  };
  // Bounds must ascend, since the first row whose bound is not below x wins; above 800 percent
  // each image pixel gets a tick.
  static constexpr Row kRows[] = {{2, 500}, {4, 200}, {10, 100}, {50, 50}, {80, 20}, {200, 10}, {400, 5}, {800, 2}};
  for (const Row& r : kRows)
    if (x <= r.bound) return r.step;
  return 1;
}

// Finds how many units fit in kScaleSpanPx of screen, splits that into a mantissa and a power of
// ten, and rounds the mantissa down to 1, 2 or 5. For 37 units the mantissa is 3.7 and the
// exponent 1, so the result is 2, standing for 20 units.
int nice_scale_step(double ratio, int* exponent, double resolution, int num, int den, double factor, int dpi_y) {
  int ex = 0;
  double e = 0;
  if (resolution > 0 && num > 0 && den > 0 && ratio > 0)
    e = static_cast<double>(MulDiv(kScaleSpanPx, dpi_y, 96)) * ratio / resolution * den / num;
  // An infinite value must not reach the loops below: dividing it by ten never brings it under 10.
  if (e > 0 && std::isfinite(e)) {
    if (e >= 1) {
      while (e >= 10) e /= 10, ++ex;
    } else {
      while (e < 1) e *= 10, --ex;
    }
  } else {
    e = 1;  // nothing to fit: a plain unit step
  }
  if (exponent) *exponent = ex;
  int m = 1;
  // A factor above 1 coarsens the step through m alone and leaves the exponent as reported: 3.7
  // with a factor of 10 becomes 37, then 3.7 again with m = 10, and 20 is returned.
  if (factor > 1) {
    e *= factor;
    while (e > 10) e /= 10, m *= 10;
  }
  if (e < 2) return m;
  if (e < 5) return m * 2;
  return m * 5;
}

// Ticks run from the image's origin up to the ruler's length. With the origin scrolled out of
// sight the first ones have positions before the ruler's start, and draw_scale drops them. An
// unknown origin or an invalid zoom gives no ticks.
std::vector<RulerTick> still_ruler_ticks(int origin, int length, const RulerScale& s, int* exponent) {
  std::vector<RulerTick> out;
  if (exponent) *exponent = 0;
  if (s.num <= 0 || s.den <= 0 || origin == kOriginUnknown) return out;
  const bool calibrated = ruler_calibrated(s);
  if (!calibrated) {
    const int step = zoom_tick_step(s.num, s.den, s.dpi_y);
    for (int i = 0;; ++i) {
      // Each position is computed from i, not from the previous tick, so rounding errors do not
      // add up along the ruler.
      const long long pos = origin + static_cast<long long>(MulDiv(i * step, s.num, s.den));
      // The cap on i * step ends the loop before the int product can overflow.
      if (pos > length || i * static_cast<long long>(step) > INT32_MAX / 2) break;
      out.push_back({static_cast<int>(pos), i % kTicksPerLabel == 0, i * step});
    }
    return out;
  }
  int e = 0;
  const int m = nice_scale_step(s.unit_ratio, &e, s.resolution, s.num, s.den, 1.0, s.dpi_y);
  if (exponent) *exponent = e;
  // Screen pixels for a tenth of the step. With m = 2, e = 1, zoom 1:2, resolution 4 and ratio 1
  // this is 0.2 * 10 / 2 * 4 = 4 pixels.
  const double per_tick = (m / 10.0) * PowInt(10.0, e) * s.num / s.den * s.resolution / s.unit_ratio;
  // A spacing of zero or NaN would keep pos from ever passing length, and the loop would not end.
  if (!(per_tick > 0) || !std::isfinite(per_tick)) return out;
  for (int i = 0;; ++i) {
    const double pos = origin + i * per_tick;
    if (pos > length) break;
    // The number is exact only on major ticks, the only ones that are labelled; the first after
    // the origin gets m itself, still without its power of ten.
    out.push_back({static_cast<int>(std::trunc(pos + 0.5)), i % kTicksPerLabel == 0, (i * m) / kTicksPerLabel});
  }
  return out;
}

// Exponents from -3 to 3 are worked into the label: 2 with exponent 2 reads "200", 5 with exponent
// -2 reads "0.05". Beyond that the bare number is returned and the multiplier has to be shown
// elsewhere.
QString ruler_label(int number, int exponent) {
  if (exponent == 0 || number == 0 || exponent >= 4 || exponent <= -4) return QString::number(number);
  if (exponent > 0)
    return QString::number(static_cast<long long>(number) * static_cast<long long>(PowInt(10, exponent)));
  return QString::number(number / PowInt(10, -exponent), 'f', -exponent);
}


// Takes its exponent from the same step calculation as the ticks, so the text agrees with the
// ruler. From an exponent of size `from` on, the power is added: 5 gives the unit name with
// "x100000", -5 gives it with "1/100000".
QString unit_pane_text(const QString& unit_name, const QString& pixel_name, const RulerScale& s, int from) {
  if (!ruler_calibrated(s)) return pixel_name;
  int e = 0;
  nice_scale_step(s.unit_ratio, &e, s.resolution, s.num, s.den, 1.0, s.dpi_y);
  if (std::abs(e) < from) return unit_name;
  const QString p = power_of_ten_text(std::abs(e));
  return e > 0 ? QStringLiteral("%1 x%2").arg(unit_name, p) : QStringLiteral("%1 1/%2").arg(unit_name, p);
}

// ---- the ruler window ------------------------------------------------------------------------------

namespace {
// Sizes are written for 96 dpi and scaled here to the view's resolution, separately for each axis.
int px_y(int n) { return MulDiv(n, view_metrics().dpi_y, 96); }
int px_x(int n) { return MulDiv(n, view_metrics().dpi_x, 96); }
int thickness() { return px_y(kRulerThickness); }

// The handle of a grid line: a small arrow pointing into the image.
void draw_handle(QPainter& p, bool horizontal, int at, int T) {
  // With h = 8 and T = 20 the horizontal arrow has its base on row 16, from at - 2 to at + 2, and
  // its tip on row 19.
  const int h = px_y(kRulerHandle);
  QPolygon tri;
  if (horizontal) tri << QPoint(at - h / 4, T - h / 2) << QPoint(at + h / 4, T - h / 2) << QPoint(at, T - 1);
  else tri << QPoint(T - h / 2, at - h / 4) << QPoint(T - h / 2, at + h / 4) << QPoint(T - 1, at);
  p.save();
  p.setBrush(p.pen().color());
  p.drawPolygon(tri);
  p.restore();
}
}  // namespace

CVantorRuler::CVantorRuler(QWidget* parent, int orientation, std::uint32_t id)
    : QWidget(parent), ui::Window(this), orientation_(orientation) {
  setObjectName(QStringLiteral("ruler%1").arg(id));
  // Qt does not clear the background with this set, so paintEvent has to cover the whole clip;
  // copying the cached picture does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves must arrive with no button down for the cursor to change over a handle.
  setMouseTracking(true);
}

// Both coordinates are kept, but only a change along this ruler's own axis costs a repaint.
void CVantorRuler::set_origin(int x, int y) {
  const bool changed = orientation_ == 0 ? x != origin_x_ : y != origin_y_;
  origin_x_ = x, origin_y_ = y;
  if (changed) update();
}

// Invalidates the strip at the old position before marker_ is overwritten, then the one at the new
// position; otherwise the old line would stay on screen.
void CVantorRuler::set_marker(bool shown, QPoint client) {
  const int half = 1;
  if (marker_shown_) update_band(along(marker_), half);
  marker_shown_ = shown;
  if (!shown) return;
  marker_ = client;
  update_band(along(marker_), half);
}

void CVantorRuler::update_band(int ruler_pos, int half) {
  if (orientation_ == 0) update(QRect(ruler_pos - half, 0, 2 * half + 1, height()));
  else update(QRect(0, ruler_pos - half, width(), 2 * half + 1));
}

RulerScale CVantorRuler::scale() const {
  RulerScale s;
  s.num = zoom_.num, s.den = zoom_.den, s.dpi_y = view_metrics().dpi_y;
  s.resolution = resolution_;
  const auto& units = kmeasure::Units();
  // Slot 0 and indexes outside the table leave unit_ratio at its default instead of reading a
  // slot.
  if (units.lengthUnit > 0 && units.lengthUnit < kmeasure::kUnitSlots)
    s.unit_ratio = units.slots[units.lengthUnit].ratio;
  return s;
}

// The horizontal ruler also spans the corner above the vertical one, so its origin moves right by
// the thickness. The unknown marker must pass through unshifted, or still_ruler_ticks would not
// recognise it.
int CVantorRuler::image_origin() const {
  if (orientation_ == 0) return origin_x_ == kOriginUnknown ? kOriginUnknown : origin_x_ + thickness();
  return origin_y_;
}

void CVantorRuler::set_view(CVantorView* v) {
  view_ = v;
  grid_ = v;
}

// True only with a grid attached, which is what lets the mouse handlers dereference grid_ once
// this has held.
bool CVantorRuler::manual_mode() const { return grid_ && grid_->grid_mode() == kGridManual; }

int CVantorRuler::to_screen(int ruler_pos) const {
  return orientation_ == 0 ? mapToGlobal(QPoint(ruler_pos, 0)).x() : mapToGlobal(QPoint(0, ruler_pos)).y();
}
int CVantorRuler::from_screen(int screen) const {
  return orientation_ == 0 ? mapFromGlobal(QPoint(screen, 0)).x() : mapFromGlobal(QPoint(0, screen)).y();
}

// Keeps the order of GetGridLineScreenPositions, because OnLButtonDown passes an index into this
// list to GridLineFromRulerPos.
std::vector<int> CVantorRuler::line_positions() const {
  std::vector<int> out;
  if (!grid_) return out;
  for (int s : GetGridLineScreenPositions(*grid_, orientation_ == 0)) out.push_back(from_screen(s));
  return out;
}

void CVantorRuler::draw_scale(QPainter& p, const QRect& clip) const {
  const QPalette& pal = palette();
  p.fillRect(clip, pal.color(QPalette::Button));
  if (clip.isEmpty()) return;
  const bool horizontal = orientation_ == 0;
  const int T = thickness();
  const int G = horizontal ? px_x(kRulerLabelGap) : px_y(kRulerLabelGap);
  const int length = horizontal ? width() : height();
  const QColor text = pal.color(QPalette::ButtonText);
  p.setPen(QPen(text, 0));
  QFont f = font();
  f.setPixelSize(std::max(1, px_y(kRulerLabelHeight)));
  p.setFont(f);
  const QFontMetrics fm(f);
  const int minor = horizontal ? px_y(kRulerMinorTick) : px_x(kRulerMinorTick);
  int exponent = 0;
  const std::vector<RulerTick> ticks = still_ruler_ticks(image_origin(), length, scale(), &exponent);
  const int lo = horizontal ? clip.left() : clip.top();
  const int hi = horizontal ? clip.right() + 1 : clip.bottom() + 1;
  QVector<QLine> lines;
  lines.reserve(static_cast<qsizetype>(ticks.size()));
  struct Label {
    int pos;
    QString text;
  };
  std::vector<Label> labels;
  for (const RulerTick& t : ticks) {
    int pos = t.pos;
    if (horizontal) {
      // Ticks over the corner are dropped; one exactly at its edge moves back a pixel to meet the
      // start of the base line at T - 1.
      if (pos < T) continue;
      if (pos == T) pos = T - 1;
    }
    // A label reaches past its tick: keep the ticks whose label may still show in the clip.
    const int reach = t.major ? G + px_x(60) : 0;
    if (pos + reach < lo || pos - 1 >= hi) continue;
    // Ticks start at the edge facing the image and run outwards, major ones almost across the
    // ruler. `minor` is the end coordinate, not a length, so a larger value makes a shorter tick.
    if (horizontal) lines.push_back(QLine(pos, T - 1, pos, t.major ? 1 : minor));
    else lines.push_back(QLine(T, pos, t.major ? 1 : minor, pos));
    if (t.major) labels.push_back({pos, ruler_label(t.number, exponent)});
  }
  p.drawLines(lines);
  const int baseline = 1 + (T - 2 - fm.height()) / 2 + fm.ascent();
  if (horizontal) {
    for (const Label& l : labels) {
      p.drawText(QPoint(l.pos + G, baseline), l.text);
      // The multiplier stands only beside the zero label, and only for exponents that ruler_label
      // leaves out.
      if (l.text != QStringLiteral("0") || !(exponent >= 4 || exponent <= -4)) continue;
      // The multiplier of the whole ruler: "(x10" with the exponent raised, then ")".
      const QString lead = QStringLiteral("(%1%2").arg(tr_key(u"ids_mul"), QStringLiteral("10"));
      int x = l.pos + G + fm.horizontalAdvance(l.text) + 2;
      p.drawText(QPoint(x, baseline), lead);
      x += fm.horizontalAdvance(lead) + 1;
      QFont small = f;
      small.setPixelSize(std::max(1, px_y(kRulerSmallHeight)));
      p.setFont(small);
      const QString ex = QString::number(exponent);
      p.drawText(QPoint(x, 1 + QFontMetrics(small).ascent()), ex);
      x += QFontMetrics(small).horizontalAdvance(ex);
      // The closing bracket and the labels that follow need the normal font back.
      p.setFont(f);
      p.drawText(QPoint(x, baseline), QStringLiteral(")"));
    }
  } else if (!labels.empty()) {
    // Turned by 270 degrees so the text reads upwards along the ruler.
    p.save();
    // After this turn a logical point (x, y) lands at (y, -x), hence the negated positions. A
    // label 12 wide at tick 100 with a gap of 3 starts at row 115 and reads up to row 103, staying
    // below its tick.
    p.rotate(-90);
    for (const Label& l : labels)
      p.drawText(QPoint(-(l.pos + G + fm.horizontalAdvance(l.text)), 1 + fm.ascent()), l.text);
    p.restore();
  }
  p.setPen(QPen(text, 0));
  if (horizontal) p.drawLine(T - 1, height() - 1, width(), height() - 1);
  else p.drawLine(width() - 1, 0, width() - 1, height());
}

// Whatever draw_scale comes to depend on belongs in this comparison, or the ruler keeps showing an
// outdated picture.
bool CVantorRuler::ScaleKey::operator==(const ScaleKey& o) const {
  return size == o.size && dpr == o.dpr && origin == o.origin && s.num == o.s.num && s.den == o.s.den &&
         s.dpi_y == o.s.dpi_y && s.resolution == o.s.resolution && s.unit_ratio == o.s.unit_ratio &&
         palette == o.palette && font == o.font;
}

// The background, ticks and labels change only with the scale, the origin and the size; the
// marker follows the mouse over the image, so they are drawn once into a picture and copied.
void CVantorRuler::paintEvent(QPaintEvent* e) {
  const QRect clip = e->rect();
  ScaleKey key;
  key.size = size();
  key.dpr = devicePixelRatioF();
  key.origin = image_origin();
  key.s = scale();
  key.palette = palette().cacheKey();
  key.font = font();
  if (scale_picture_.isNull() || !(key == scale_key_)) {
    // At least one pixel each way keeps the pixmap from being null for an empty widget. It is
    // sized in device pixels: 300 by 20 at a ratio of 1.5 makes 450 by 30.
    scale_picture_ = QPixmap(QSize(std::max(1, width()), std::max(1, height())) * key.dpr);
    scale_picture_.setDevicePixelRatio(key.dpr);
    QPainter sp(&scale_picture_);
    draw_scale(sp, rect());
    scale_key_ = key;
  }
  QPainter p(this);
  if (clip.isEmpty()) return;
  // The source rectangle is in the pixmap's device pixels, unlike the target, so it is scaled by
  // the ratio.
  p.drawPixmap(clip, scale_picture_, QRectF(QPointF(clip.topLeft()) * key.dpr, QSizeF(clip.size()) * key.dpr));
  const bool horizontal = orientation_ == 0;
  const int T = thickness();
  const int lo = horizontal ? clip.left() : clip.top();
  const int hi = horizontal ? clip.right() + 1 : clip.bottom() + 1;
  const QColor text = palette().color(QPalette::ButtonText);
  p.setPen(QPen(text, 0));
  if (manual_mode()) {
    // This fixed handle at the start of the image area is where a new line is pulled from.
    draw_handle(p, horizontal, horizontal ? T : 0, T);
    if (dragging_) draw_handle(p, horizontal, from_screen(drag_pos_), T);
    for (int pos : line_positions())
      if (!horizontal || pos >= T) draw_handle(p, horizontal, pos, T);
  }
  if (marker_shown_) {
    const int m = along(marker_);
    if (m >= lo && m < hi) {
      p.setPen(QPen(QColor(255, 0, 0), 0, Qt::DotLine));
      const int half = (horizontal ? px_y(kRulerHandle) : px_x(kRulerHandle)) / 2;
      if (horizontal) p.drawLine(m, half, m, height());
      else p.drawLine(half, m, width(), m);
    }
  }
  // Handles and the marker reach into the edge line, so it is drawn again on top of them.
  p.setPen(QPen(text, 0));
  if (horizontal) p.drawLine(T - 1, height() - 1, width(), height() - 1);
  else p.drawLine(width() - 1, 0, width() - 1, height());
}

void CVantorRuler::OnLButtonDown(QPoint client) {
  if (!manual_mode() || dragging_) return;
  const bool horizontal = orientation_ == 0;
  const int T = thickness();
  const int across = horizontal ? client.y() : client.x();
  if (!(across > kRulerHitSlop && across <= T)) return;
  const int slop = horizontal ? px_x(kRulerHitSlop) : px_y(kRulerHitSlop);
  const int at = along(client);
  const int handle = horizontal ? T : 0;
  // The start handle is tested before the lines, so it wins where a line lies on top of it. Index
  // -1 marks a drag that belongs to no existing line.
  if (std::abs(at - handle) <= slop) {
    dragging_ = true;
    drag_index_ = -1;
    drag_pos_ = to_screen(at);
    BeginGridLineDrag(*grid_, drag_pos_, horizontal);
    // The grab keeps moves and the release coming here while the pointer is over the image;
    // OnLButtonUp gives it back.
    grabMouse();
    update();
    return;
  }
  const std::vector<int> lines = line_positions();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (std::abs(at - lines[n]) > slop) continue;
    dragging_ = true;
    drag_index_ = GridLineFromRulerPos(*grid_, static_cast<int>(n), horizontal);
    // The drag starts from the line's own position, not the pointer's: a press at 102 on a line at
    // 100 stores 100, so a click without a move does not shift it.
    drag_pos_ = to_screen(lines[n]);
    BeginGridLineDrag(*grid_, drag_pos_, horizontal);
    grabMouse();
    update();
    return;
  }
}

void CVantorRuler::OnMouseMove(QPoint client) {
  const bool horizontal = orientation_ == 0;
  if (!dragging_) {
    if (!manual_mode()) {
      unsetCursor();
      return;
    }
    const int slop = horizontal ? px_x(kRulerHitSlop) : px_y(kRulerHitSlop);
    const int at = along(client);
    bool over = std::abs(at - (horizontal ? thickness() : 0)) <= slop;
    for (int pos : line_positions()) over = over || std::abs(at - pos) <= slop;
    if (over) setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    else unsetCursor();
    return;
  }
  const int band = px_y(kRulerHandle) / 2;
  // The strip under the old handle has to be invalidated before drag_pos_ changes.
  update_band(from_screen(drag_pos_), band);
  const int at = along(client);
  if (at < (horizontal ? thickness() : 0)) return;  // the line stays where it was
  const int screen = to_screen(at);
  // Needs both the new and the previous position, so drag_pos_ is updated only afterwards.
  TrackGridLineDrag(*grid_, screen, drag_pos_, horizontal);
  drag_pos_ = screen;
  update_band(at, band);
}

// Also called for releases that started no drag, which the flag filters out. grid_ is used
// unchecked here, so it has to stay set for as long as dragging_ is true.
void CVantorRuler::OnLButtonUp() {
  if (!dragging_) return;
  releaseMouse();
  dragging_ = false;
  EndGridLineDrag(*grid_, drag_pos_, drag_index_, orientation_ == 0);
  update();
}

void CVantorRuler::mousePressEvent(QMouseEvent* e) {
  // A press with any button moves the keyboard focus to the window holding the image, not to the
  // ruler.
  if (grid_) grid_->grid_viewport()->parentWidget()->setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
}
void CVantorRuler::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }
void CVantorRuler::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp();
}

void CVantorRuler::contextMenuEvent(QContextMenuEvent* e) {
  // An attached view takes precedence over target_; with neither there is no menu.
  ui::CommandTarget* target = view_ ? static_cast<ui::CommandTarget*>(view_) : target_;
  if (!target) return;
  QMenu menu(this);
  const ui::CommandRouter& router = ui::CommandRouter::instance();
  // The microscope edition's menu offers the length units and the angle unit (main-frame commands)
  // and holds the grid items in a pop-up; the astronomy edition's holds them at its top level.
  QMenu* grids = &menu;
  if (!kapp::IsAstronomyEdition) {
    QMenu* units = menu.addMenu(tr_key(u"ids_rulerunitmenu"));
    kapp::build_unit_menu(units, kmeasure::UsedUnitTexts(kmeasure::Units()), kmeasure::Units().lengthUnit);
    ui::update_menu(units);
    menu.addAction(ui::make_command_action(kapp::cmd::kAngleUnitMenu, tr_key(u"ids_angleunitmenu"), &menu));
    menu.addSeparator();
    grids = menu.addMenu(tr_key(u"ids_rulergridmenu"));
  }
  std::vector<QAction*> to_target;
  for (const RulerMenuItem& it : kRulerMenuItems) {
    ui::CommandState s;
    s.id = it.id;
    bool handled = true;
    if (it.main_frame) s = router.query(it.id);
    // A target without the command shows it disabled.
    else handled = target->OnUpdateCmd(s) != ui::CommandTarget::Update::none;
    QAction* a = ui::make_command_action(it.id, tr_key(it.key), grids);
    grids->addAction(a);
    a->setEnabled(handled && s.enabled);
    // Qt ignores setChecked on an action that is not checkable, so this has to come first.
    a->setCheckable(s.checked);
    a->setChecked(s.checked);
    if (!it.main_frame) to_target.push_back(a);  // the main frame's go the usual route
    if (it.separator_after) grids->addSeparator();
  }
  // The presets' pop-up: its placeholder, then the presets (the menu is made anew each time).
  QMenu* presets = grids->addMenu(tr_key(u"ids_gridpresetmenu"));
  presets->addAction(ui::make_command_action(gridcmd::kFirstPreset, tr_key(u"ids_gridnopreset"), presets));
  ui::CommandState probe;
  // The first preset's id stands for the whole group: if the target does not handle it, or the
  // grid has no content, the presets are built with content false.
  probe.id = gridcmd::kFirstPreset;
  const bool content = target->OnUpdateCmd(probe) != ui::CommandTarget::Update::none &&
                       (grid_ ? grid_->grid_has_content() : false);
  BuildGridPresetMenu(presets, content);
  for (QAction* a : presets->actions()) to_target.push_back(a);
  // The view's items go to this ruler's window, which need not be the active one: once, not also
  // along the command route.
  for (QAction* a : to_target) {
    // Drops every receiver of the triggered signal, so the direct connection below is the only one
    // and the command runs once.
    QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
    const std::uint32_t id = ui::command_id(a);
    QObject::connect(a, &QAction::triggered, &menu, [target, id] { target->OnCmdMsg(id, 0); });
  }
  kapp::attach_command_icons(&menu);
  // exec returns only when the menu has closed, so the menu on the stack outlives its connections,
  // and the captured target is used only during this call.
  menu.exec(e->globalPos());
}

}  // namespace kviews
