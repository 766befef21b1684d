/*
 * Draws level counts as curves in a widget and sets it beside a toolbar for zoom, options, pausing
 * and export. Reset fixes the format and allocates the buffers, so it has to come before PushData.
 * A still image has one buffer that is displayed directly; live frames circulate from free_ to
 * filled_ to display_ and back, so memory stays fixed and surplus frames are dropped. Painting, or
 * reading the counts for export, moves on by one waiting frame. The control reports changes
 * through on_state_changed, which the pane uses to enable or disable its buttons.
 */
#include "analysis/histogram/histogram_pane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <algorithm>
#include <cmath>

#include "analysis/histogram/histogram_ids.h"
#include "kit/icons.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace histogram;

namespace {

constexpr int kFontPoints = 7;
constexpr int kTickAt96 = 4;
constexpr int kMinCurveWidthAt96 = 16;
constexpr int kMinAxisWidthAt96 = 100;
constexpr int kLabelHalfWidth = 100;

int dpi_x(const QWidget* w) { return w->logicalDpiX(); }
int at_dpi(int size_at_96, const QWidget* w) { return MulDiv(size_at_96, dpi_x(w), 96); }

QFont band_font(const QWidget* w) {
  QFont f = w->font();
  f.setPointSize(kFontPoints);
  return f;
}

QString tr_key(const char16_t* key) { return ui::translated_text(key); }

// A missing setting reads as 0, so a first start shows the logarithmic axis without statistics.
bool read_flag(const char16_t* name) {
  return kbase::SettingsStore::instance().GetProfileInt(kSettingsSection, name, 0) != 0;
}

void write_flag(const char16_t* name, bool on) {
  // A failed write only loses the choice for the next start.
  (void)kbase::SettingsStore::instance().WriteProfileInt(kSettingsSection, name, on ? 1 : 0);
}

}  // namespace

// ---- control -------------------------------------------------------------------------------------

CHistogramCtrl::CHistogramCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("histogramCtrl"));
  band_ = QFontMetrics(band_font(this)).height() + at_dpi(kTickAt96, this);
  linear_ = read_flag(kLinearValue);
  statistics_ = read_flag(kStatisticsValue);
  // Tells Qt not to erase the background first, so paintEvent must fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CHistogramCtrl::set_linear(bool on) {
  linear_ = on;
  update();
}

void CHistogramCtrl::set_statistics(bool on) {
  statistics_ = on;
  update();
}

void CHistogramCtrl::Reset(int bits, bool mono, bool live) {
  bits &= 0xFF;
  // More than 16 bits per channel is no camera's: such a word is not a format.
  if (bits > 16) bits = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    bits_ = bits;
    mono_ = mono;
    live_ = live;
    // The queues and display_ hold bare pointers into buffers_, so they are emptied before the
    // buffers are freed.
    free_.clear();
    filled_.clear();
    display_ = nullptr;
    buffers_.clear();
    points_.clear();
    logs_.clear();
    if (bits) {
      const std::size_t n = (std::size_t{1} << bits) * (mono ? 1 : 3);
      points_.resize(n);
      logs_.resize(n);
      // A still image shows its zeroed buffer at once, so has_display is true before counts
      // arrive; in live mode display_ stays null until a frame is taken from the queue.
      const int count = live ? kLiveBuffers : 1;
      for (int i = 0; i < count; ++i) buffers_.push_back(std::make_unique<std::vector<std::uint32_t>>(n, 0));
      if (live)
        for (auto& b : buffers_) free_.push_back(b.get());
      else display_ = buffers_.front().get();
    }
  }
  // The zoom is lost here, which is why PushFrame calls Reset only when the format changes or the
  // control was not live.
  zx_ = zy_ = AxisZoom{};
  update_cursor();
  update();
  if (on_state_changed) on_state_changed();
}

void CHistogramCtrl::FrameQueued() {
  update();
  if (on_state_changed) on_state_changed();
}

// counts must hold as many values as Reset sized the buffers for, 2^bits per channel, because the
// copy length comes from the buffer and not from the caller. A still push without a display buffer
// does nothing.
void CHistogramCtrl::PushData(const std::uint32_t* counts) {
  if (!live_) {
    std::lock_guard<std::mutex> g(lock_);
    if (display_) std::copy(counts, counts + display_->size(), display_->begin());
    return;
  }
  std::vector<std::uint32_t>* b = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (free_.empty()) return;  // dropped: the camera thread never waits
    b = free_.front();
    free_.pop_front();
  }
  std::copy(counts, counts + b->size(), b->begin());
  std::lock_guard<std::mutex> g(lock_);
  filled_.push_back(b);
}

// Moves on by one frame, the oldest, and returns the buffer shown so far to free_, where PushData
// can use it again. lock_ is not recursive, so a caller must not hold it: shown and paintEvent
// call this before they lock.
void CHistogramCtrl::take_waiting() {
  std::lock_guard<std::mutex> g(lock_);
  if (filled_.empty()) return;
  if (display_) free_.push_back(display_);
  display_ = filled_.front();
  filled_.pop_front();
}

bool CHistogramCtrl::has_display() const {
  std::lock_guard<std::mutex> g(lock_);
  // A waiting frame counts as data although it has not been painted, so the buttons can be enabled
  // as soon as it is queued.
  return display_ != nullptr || !filled_.empty();
}

HistogramCounts CHistogramCtrl::shown() {
  take_waiting();
  HistogramCounts h;
  std::lock_guard<std::mutex> g(lock_);
  if (!display_ || !bits_) return h;
  h.bits = bits_;
  h.mono = mono_;
  h.counts = *display_;
  return h;
}

QRect CHistogramCtrl::plot_rect() const {
  QRect r = rect();
  r.setBottom(r.bottom() - band_);
  if (statistics_) r.setTop(r.top() + band_);
  return r;
}

void CHistogramCtrl::clamp() {
  const QRect p = plot_rect();
  zx_.offset = clamp_offset(zx_.offset, p.width(), zx_.zoom);
  zy_.offset = clamp_offset(zy_.offset, p.height(), zy_.zoom);
}

void CHistogramCtrl::Zoom(bool horizontal, bool in) {
  if (!has_display()) return;
  const QRect p = plot_rect();
  if (!zoom_axis(horizontal ? zx_ : zy_, in, horizontal ? p.width() : p.height())) return;
  clamp();
  update_cursor();
  update();
  if (on_state_changed) on_state_changed();
}

void CHistogramCtrl::BestFit() {
  // A default AxisZoom is 100 percent with offset 0, where the full range of levels fits the width
  // and the highest count reaches the top.
  zx_ = zy_ = AxisZoom{};
  update_cursor();
  update();
  if (on_state_changed) on_state_changed();
}

void CHistogramCtrl::update_cursor() {
  if (panning_) return;
  if (zx_.zoom > kHistogramZoomMin || zy_.zoom > kHistogramZoomMin) setCursor(Qt::OpenHandCursor);
  else unsetCursor();
}

void CHistogramCtrl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The offset limits depend on the plot's size, so a resize can leave an offset out of range.
  clamp();
  update();
}

void CHistogramCtrl::mousePressEvent(QMouseEvent* e) {
  const bool zoomed = zx_.zoom > kHistogramZoomMin || zy_.zoom > kHistogramZoomMin;
  if (!zoomed || e->button() != Qt::LeftButton || !plot_rect().contains(e->position().toPoint())) {
    QWidget::mousePressEvent(e);
    return;
  }
  panning_ = true;
  pan_mouse_ = e->position().toPoint();
  // The offsets at the press are kept and each move is measured from them, so clamping at an edge
  // does not add up over a drag. Pressed at x 120 with offset 50, the mouse at x 100 gives 50 +
  // 120 - 100 = 70.
  pan_x_ = zx_.offset;
  pan_y_ = zy_.offset;
  setCursor(Qt::ClosedHandCursor);
}

void CHistogramCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (!panning_) return QWidget::mouseMoveEvent(e);
  const QPoint m = e->position().toPoint();
  // The curve follows the hand: dragging right shows lower levels, dragging down higher counts.
  zx_.offset = pan_x_ + pan_mouse_.x() - m.x();
  zy_.offset = pan_y_ + m.y() - pan_mouse_.y();
  clamp();
  update();
}

void CHistogramCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (!panning_) return QWidget::mouseReleaseEvent(e);
  // The release point is applied as a last move, which works only while panning_ is still set.
  mouseMoveEvent(e);
  panning_ = false;
  update_cursor();
}

QColor CHistogramCtrl::frame_colour() const {
  // The styles' own frame grey (Mid) lies next to the dark style's surface: the axis labels, the
  // statistics and a grey image's curve could not be seen there.
  const QColor back = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
  return QColor((back.red() + text.red()) / 2, (back.green() + text.green()) / 2, (back.blue() + text.blue()) / 2);
}

void CHistogramCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor frame = frame_colour();
  p.fillRect(rect(), palette().color(QPalette::Base));
  const QRect plot = plot_rect();
  take_waiting();
  std::unique_lock<std::mutex> g(lock_);
  const int n = bits_ ? 1 << bits_ : 0;
  const int channels = mono_ ? 1 : 3;
  bool drew = false;
  if (display_ && n && width() >= at_dpi(kMinCurveWidthAt96, this)) {
    const std::uint32_t* counts = display_->data();
    const int w = plot.width(), h = plot.height();
    const int left = plot.left(), bottom = plot.top() + h;
    for (int i = 0; i < n; ++i) {
      // The channels share their x positions. With 256 levels on 512 pixels at 150 percent, level
      // 128 lies at 128 * 150 * 512 / 25600 = 384, less the offset. The product i * zoom fits an
      // int even with 65536 levels at the zoom limit of 10000.
      const int x = left + MulDiv(i * zx_.zoom, w, n * 100) - zx_.offset;
      for (int c = 0; c < channels; ++c) points_[static_cast<std::size_t>(c * n + i)].setX(x);
    }
    const std::size_t total = static_cast<std::size_t>(n * channels);
    bool any = false;
    if (linear_) {
      // One maximum over all channels keeps their curves on a common scale. If it is 0, neither a
      // curve nor the statistics line is drawn.
      const std::uint32_t most = *std::max_element(counts, counts + total);
      if (most > 0) {
        any = true;
        for (std::size_t i = 0; i < total; ++i) {
          // 64-bit so that large counts and zooms never overflow.
          const std::int64_t dy = static_cast<std::int64_t>(h) * counts[i] * zy_.zoom;
          // Adding half of den rounds to the nearest pixel. With h 100, zoom 100, most 200 and a
          // count of 50, dy is 500000 and den 20000, so the curve rises 25 pixels. The final - 1
          // puts a zero count on the plot's last row when the offset is 0.
          const std::int64_t den = static_cast<std::int64_t>(most) * 100;
          points_[i].setY(static_cast<int>(zy_.offset + bottom - (dy + den / 2) / den - 1));
        }
      }
    } else {
      double most = 0;
      for (std::size_t i = 0; i < total; ++i) {
        // Zero has no logarithm and log10(1) is 0, so counts of 0 and 1 both lie on the base line,
        // and data without a count above 1 draws no curve. With a maximum of 1000 (log 3), a count
        // of 10 (log 1) reaches a third of the height.
        logs_[i] = counts[i] >= 2 ? std::log10(static_cast<double>(counts[i])) : 0.0;
        most = std::max(most, logs_[i]);
      }
      if (most > 0) {
        any = true;
        for (std::size_t i = 0; i < total; ++i)
          points_[i].setY(
              static_cast<int>(std::trunc(bottom - h * logs_[i] / most * zy_.zoom / 100.0 + zy_.offset - 1)));
      }
    }
    if (any) {
      drew = true;
      p.save();
      // Zoomed curves run past the plot; the clip keeps them off the label bands and is lifted by
      // restore before those are drawn.
      p.setClipRect(plot);
      static const QColor kColours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
      for (int c = 0; c < channels; ++c) {
        p.setPen(QPen(mono_ ? frame : kColours[c], 1));
        p.drawPolyline(points_.data() + static_cast<std::size_t>(c) * n, n);
      }
      p.restore();
    }
  }
  HistogramCounts stats_source;
  // The counts are copied so that the lock can be released before the statistics are worked out,
  // which would otherwise hold up PushData.
  if (drew && statistics_) stats_source = {bits_, mono_, *display_};
  g.unlock();
  if (width() > at_dpi(kMinAxisWidthAt96, this) && n) {
    p.setFont(band_font(this));
    p.setPen(frame);
    draw_axis(p, plot, n);
    if (drew && statistics_) {
      const StatsKeys keys{tr_key(u"ids_smax").toStdU16String(), tr_key(u"ids_smin").toStdU16String(),
                           tr_key(u"ids_savg").toStdU16String(), tr_key(u"ids_sstd").toStdU16String()};
      p.drawText(QRect(0, 0, width(), band_), Qt::AlignCenter | Qt::TextSingleLine,
                 QString::fromStdU16String(statistics_text(stats_source, keys)));
    }
  }
  p.setPen(frame);
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen makes drawRect cover one pixel more than the given width and height, hence the
  // smaller rectangle.
  p.drawRect(plot.adjusted(0, 0, -1, -1));
}

void CHistogramCtrl::draw_axis(QPainter& p, const QRect& plot, int n) {
  const int left = plot.left(), right = plot.left() + plot.width(), width = plot.width();
  // f is the width of 100 levels converted to 96 dpi, as tick_step expects: 512 pixels for 256
  // levels at 100 percent and 96 dpi give 100 * 100 * 512 / 25600 = 200, hence a step of 100.
  const double f = MulDiv(100, 96, logicalDpiY()) * static_cast<double>(zx_.zoom) * width / (n * 100.0);
  const unsigned step = tick_step(f);
  const int tick = at_dpi(kTickAt96, this);
  const int bottom = plot.top() + plot.height();
  const QRect band(left, bottom + tick, width, band_ - tick);
  if (zx_.offset == 0) p.drawText(band.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
  const QString last = QString::number(n - 1);
  // True once the offset has reached its maximum: 200 pixels at 150 percent make an axis of 300,
  // so the offset must be 100.
  const bool last_shown = right + zx_.offset - left >= width * zx_.zoom / 100;
  if (last_shown) p.drawText(band.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, last);
  const int last_width = p.fontMetrics().horizontalAdvance(last);
  for (unsigned v = step; v < static_cast<unsigned>(n); v += step) {
    // The same formula as for the curve in paintEvent, so that ticks stand under their levels.
    const int x = left + MulDiv(width, static_cast<int>(v) * zx_.zoom, n * 100) - zx_.offset;
    if (x < left || x > right) continue;
    // The last tick gives way to the label of the last level.
    if (last_shown && v + step >= static_cast<unsigned>(n) && x + last_width + kLabelHalfWidth >= right) break;
    p.drawLine(x, bottom, x, bottom + tick);
    p.drawText(QRect(x - kLabelHalfWidth, band.top(), 2 * kLabelHalfWidth, band.height()),
               Qt::AlignCenter | Qt::TextSingleLine, QString::number(v));
  }
}

// ---- pane ----------------------------------------------------------------------------------------

CHistogramPane::CHistogramPane(QWidget* parent)
    : QWidget(parent), ctrl_(new CHistogramCtrl(this)), toolbar_(new QToolBar(this)) {
  setObjectName(QStringLiteral("histogramPane"));
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(at_dpi(16, this), at_dpi(16, this)));
  struct Button {
    std::uint32_t id;
    const char* icon;
    QString tip;
    bool separator_before;
  };
  const QString x = QStringLiteral("X "), y = QStringLiteral("Y ");
  const Button buttons[] = {
      {kCmdPause, "pause", tr_key(u"ids_pause"), false},
      {kCmdOptions, "db-options", tr_key(u"ids_options"), true},
      {kCmdBestFit, "zoom-fit", tr_key(u"ids_pdbestfit"), true},
      {kCmdZoomInX, "zoom-in", x + tr_key(u"ids_zoomin"), false},
      {kCmdZoomOutX, "zoom-out", x + tr_key(u"ids_zoomout"), false},
      {kCmdZoomInY, "zoom-in", y + tr_key(u"ids_zoomin"), false},
      {kCmdZoomOutY, "zoom-out", y + tr_key(u"ids_zoomout"), false},
      {kCmdExport, "save", tr_key(u"ids_export"), true},
  };
  for (const Button& b : buttons) {
    if (b.separator_before) toolbar_->addSeparator();
    QAction* a = toolbar_->addAction(kapp::named_icon(b.icon), b.tip);
    // The command id stored here is how action finds a button again. The constructor and
    // UpdateActions use its result unchecked, so the ids they ask for must be in the table above.
    a->setData(static_cast<uint>(b.id));
    a->setToolTip(b.tip);
  }
  action(kCmdPause)->setCheckable(true);
  connect(action(kCmdPause), &QAction::triggered, this, [this](bool on) {
    paused_ = on;
    if (feed_changed) feed_changed();
  });
  connect(action(kCmdOptions), &QAction::triggered, this, [this] { RunOptions(); });
  connect(action(kCmdBestFit), &QAction::triggered, this, [this] { ctrl_->BestFit(); });
  connect(action(kCmdZoomInX), &QAction::triggered, this, [this] { ctrl_->Zoom(true, true); });
  connect(action(kCmdZoomOutX), &QAction::triggered, this, [this] { ctrl_->Zoom(true, false); });
  connect(action(kCmdZoomInY), &QAction::triggered, this, [this] { ctrl_->Zoom(false, true); });
  connect(action(kCmdZoomOutY), &QAction::triggered, this, [this] { ctrl_->Zoom(false, false); });
  connect(action(kCmdExport), &QAction::triggered, this, [this] { OnExport(); });
  ctrl_->on_state_changed = [this] { UpdateActions(); };
  auto* layout = new QHBoxLayout(this);
  // The one-pixel margins and spacing leave room for the line that paintEvent draws around the
  // control.
  layout->setContentsMargins(0, 0, 1, 1);
  layout->setSpacing(1);
  layout->addWidget(toolbar_);
  layout->addWidget(ctrl_, 1);
  UpdateActions();
}

QAction* CHistogramPane::action(std::uint32_t id) const {
  // Separators are actions too, but carry no data; theirs reads as 0, which is no command id.
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == id) return a;
  return nullptr;
}

void CHistogramPane::UpdateActions() {
  const bool data = ctrl_->has_display() && ctrl_->bits() != 0;
  const AxisZoom &zx = ctrl_->zoom_x(), &zy = ctrl_->zoom_y();
  action(kCmdZoomInX)->setEnabled(data && zx.zoom < kHistogramZoomMax);
  action(kCmdZoomOutX)->setEnabled(data && zx.zoom > kHistogramZoomMin);
  action(kCmdZoomInY)->setEnabled(data && zy.zoom < kHistogramZoomMax);
  action(kCmdZoomOutY)->setEnabled(data && zy.zoom > kHistogramZoomMin);
  action(kCmdBestFit)->setEnabled(data);
  action(kCmdExport)->setEnabled(data);
  // Pausing holds a camera's or a sequence's frames; a still image has none.
  action(kCmdPause)->setEnabled(ctrl_->live());
}

void CHistogramPane::SetImageHistogram(const HistogramCounts& h) {
  // Reset only schedules a repaint, so the counts pushed next are in place when it happens. If the
  // array's size does not fit the format, the push is left out and the buffer stays at zero.
  ctrl_->Reset(h.bits, h.mono, false);
  if (h.bits && h.counts.size() == static_cast<std::size_t>(h.levels() * h.channels()))
    ctrl_->PushData(h.counts.data());
  UpdateActions();
}

void CHistogramPane::StartLive(int bits, bool mono) {
  ctrl_->Reset(bits, mono, true);
  UpdateActions();
}

void CHistogramPane::PushFrame(const HistogramCounts& h) {
  // PushData reads as many values as the format implies, so an array of another size must not get
  // that far.
  if (!h.bits || h.counts.size() != static_cast<std::size_t>(h.levels() * h.channels())) return Clear();
  if (!ctrl_->live() || ctrl_->bits() != h.bits || ctrl_->mono() != h.mono) ctrl_->Reset(h.bits, h.mono, true);
  ctrl_->PushData(h.counts.data());
  ctrl_->update();
  UpdateActions();
}

void CHistogramPane::Clear() {
  ctrl_->Reset(0, false, false);
  UpdateActions();
}

bool CHistogramPane::RunOptions() {
  QDialog dlg(this);
  dlg.setWindowTitle(tr_key(u"IDD_HISTOGRAM_OPTION"));
  auto* axis = new QComboBox(&dlg);
  axis->addItems({tr_key(u"ids_linear"), tr_key(u"ids_log")});
  axis->setCurrentIndex(ctrl_->linear() ? 0 : 1);
  auto* stats = new QCheckBox(QStringLiteral("Show &Avg and Std, etc"), &dlg);
  stats->setChecked(ctrl_->statistics());
  auto* form = new QFormLayout(&dlg);
  auto* label = new QLabel(QStringLiteral("&Y axis:"), &dlg);
  label->setBuddy(axis);
  form->addRow(label, axis);
  form->addRow(stats);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  form->addRow(box);
  if (dlg.exec() != QDialog::Accepted) return false;
  // Index 0 is the linear entry, as added above. Nothing is changed or stored before the dialog is
  // accepted.
  ctrl_->set_linear(axis->currentIndex() == 0);
  ctrl_->set_statistics(stats->isChecked());
  write_flag(kLinearValue, ctrl_->linear());
  write_flag(kStatisticsValue, ctrl_->statistics());
  return true;
}

bool CHistogramPane::ExportTo(const QString& path, std::string* why) {
  // shown returns a copy, after taking one waiting live frame, so the file holds a single frame
  // even if others arrive during the write.
  const HistogramCounts h = ctrl_->shown();
  if (!h.bits) return false;
  const std::string text = export_text(h);
  const kbase::FileResult r =
      kbase::replace_file_atomically(kbase::path_from_u16(path.toStdU16String()), text.data(), text.size());
  if (!r && why) *why = r.message;
  return r.ok;
}

void CHistogramPane::OnExport() {
  if (!ctrl_->has_display() || !ctrl_->bits()) return;
  QFileDialog dlg(this);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setDefaultSuffix(QStringLiteral("txt"));
  dlg.setNameFilters({QStringLiteral("TXT File (*.txt)"), QStringLiteral("All Files (*)")});
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  std::string why;
  // ExportTo reads the counts only now, after the dialog has closed, so a live feed may have moved
  // on since the button was pressed.
  if (!ExportTo(dlg.selectedFiles().front(), &why)) ui::ReportWriteFailure(why, this);
}

void CHistogramPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // refresh comes first so that the active image's counts are in place before feed_changed can
  // start a live feed.
  if (refresh) refresh();
  if (feed_changed) feed_changed();
}

void CHistogramPane::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (feed_changed) feed_changed();
}

void CHistogramPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::Shadow));
  // The outline lies one pixel outside the control, since anything drawn beneath the child widget
  // would be covered by it.
  p.drawRect(ctrl_->geometry().adjusted(-1, -1, 0, 0));
}

}  // namespace kanalysis
