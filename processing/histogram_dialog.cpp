/*
 * Counts the pixels of an image per level for luminosity, red, green and blue, and shows one
 * channel at a time as bars with a matching ramp below. The dialog counts once in its constructor
 * and keeps the result; the graph holds a pointer to it, so the counts must be ready before the
 * graph is made. Mouse events on the graph are turned into levels, then into text, and reach the
 * dialog's labels through the on_readout callback. A new choice in the list sends the same channel
 * number to graph and ramp and blanks the read-outs. The image is only read.
 */
#include "processing/histogram_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/base/wintypes.h"
#include "processing/dialog_buddies.h"
#include "processing/image_commands.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

namespace {

constexpr int kChannelList = 1143, kGraphFrame = 1088, kRamp = 1014;
constexpr int kCount = 1033, kLevel = 1021, kPixels = 1096, kPercentile = 1105;
constexpr int kGraphWidth = 300, kGraphHeight = 160, kRampHeight = 14;
constexpr int kLevels = 256, kTopLevel = 255;
// The order must match kHisLuminosity to kHisBlue, because OnChannel uses the list index as the
// channel number.
constexpr std::array<const char16_t*, 4> kChannelKeys{u"ids_pdluminosity", u"ids_red", u"ids_green", u"ids_blue"};

// The graph frame and the ramp are empty labels that only hold a place: the constructor puts the
// drawing widgets inside them.
constexpr ControlSpec kHisControls[] = {
    {-1, ControlKind::label, u"&Channel:", 0, 0},       {kChannelList, ControlKind::combo, u"", 0, 1, 1, 3},
    {kGraphFrame, ControlKind::label, u"", 1, 0, 1, 4}, {kRamp, ControlKind::label, u"", 2, 0, 1, 4},
    {-2, ControlKind::label, u"Count:", 3, 0},          {kCount, ControlKind::label, u"", 3, 1},
    {-3, ControlKind::label, u"Level:", 3, 2},          {kLevel, ControlKind::label, u"", 3, 3},
    {-4, ControlKind::label, u"Pixels:", 4, 0},         {kPixels, ControlKind::label, u"", 4, 1},
    {-5, ControlKind::label, u"Percentile:", 4, 2},     {kPercentile, ControlKind::label, u"", 4, 3},
};
constexpr ui::DialogTemplate kHisTemplate{500, u"IDD_HISTOGRAM", u"Histogram", kHisControls};

// A frame sunk one pixel: shadow at the top and left, highlight at the bottom and right.
void sunk_frame(QPainter& p, const QWidget& w) {
  const QRect r = w.rect();
  p.setPen(w.palette().color(QPalette::Dark));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(w.palette().color(QPalette::Light));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

// Makes child fill the control with this id and hands the control back, so that the caller can set
// its size. The control becomes the child's parent and so deletes it.
QWidget* host(ui::Dialog& d, int id, QWidget* child) {
  QWidget* h = d.control(id);
  auto* layout = new QGridLayout(h);
  layout->setContentsMargins(0, 0, 0, 0);
  child->setParent(h);
  layout->addWidget(child);
  return h;
}

QString percent(double v) { return QString::asprintf("%.2f %%", v); }

}  // namespace

HistogramData ComputeHistogram(const kimage::Dib* image) {
  HistogramData d;
  const auto v = kimage::dib_view(image);
  if (!v || !(v->bits == 1 || v->bits == 4 || v->bits == 8 || v->bits == 24)) return d;
  auto count = [&d](int r, int g, int b) {
    ++d.hist[0][static_cast<std::size_t>(r)];
    ++d.hist[1][static_cast<std::size_t>(g)];
    ++d.hist[2][static_cast<std::size_t>(b)];
    // The weights add up to 1 and the sum is cut, not rounded: red 200, green 100, blue 50 give 72
    // + 53 + 5.5 = 130.5, counted at level 130.
    const int y = static_cast<int>((0.53 * g + 0.36 * r) + 0.11 * b);
    ++d.hist[3][static_cast<std::size_t>(std::clamp(y, 0, kTopLevel))];
  };
  for (int row = 0; row < v->height; ++row) {
    const std::uint8_t* p = v->row(row);
    for (int x = 0; x < v->width; ++x) {
      if (v->bits == 24) {
        count(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
        continue;
      }
      // Packed pixels start at the high bits of a byte. At 4 bits an even x is the upper half; at
      // 1 bit x = 10 is byte 1 shifted right by 5.
      unsigned index = 0;
      if (v->bits == 8) index = p[x];
      else if (v->bits == 4) index = (p[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
      else index = (p[x / 8] >> (7 - x % 8)) & 1u;
      // An index past a short table reads black.
      const RGBQUAD c = index < v->entries ? v->table[index] : RGBQUAD{0, 0, 0, 0};
      count(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
  }
  for (std::size_t c = 0; c < 4; ++c) {
    int sum = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      d.max[c] = std::max(d.max[c], d.hist[c][i]);
      // The running sum includes level i itself, so cum[255] is the number of pixels counted.
      // Hover and Band rely on this.
      d.cum[c][i] = sum += d.hist[c][i];
    }
  }
  return d;
}

// ---- graph ---------------------------------------------------------------------------------------

CHisGraph::CHisGraph(const HistogramData* data, int total, QWidget* parent)
    : QWidget(parent), data_(data), total_(total) {
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  // Qt does not erase the background of an opaque widget, so paintEvent has to cover the whole
  // area: the fill takes the inside and sunk_frame the one-pixel border.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int CHisGraph::LevelAt(int x) const {
  const int span = width() - 2;
  if (span <= 0) return 0;
  // With a width of 300 the span is 298: x = 149 gives 127.5, cut to 127, and x = 298 gives 255.
  // The clamp takes in positions outside the widget, as a hover passes its x unchecked.
  return std::clamp(static_cast<int>(static_cast<double>(x) / span * kTopLevel), 0, kTopLevel);
}

void CHisGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect().adjusted(1, 1, -1, -1), palette().button());
  sunk_frame(p, *this);
  const int w = width() - 2, h = height() - 2;
  const int m = data_->Max(channel_);
  if (w > 0 && h > 0 && m > 0) {
    const auto& hist = data_->Hist(channel_);
    p.setPen(Qt::black);
    for (int i = 0; i < w; ++i) {
      // Bars are scaled so that the fullest level of the channel takes the height h. The product
      // needs 64 bits: 20,000,000 pixels times 158 rows is past the range of int. A level worth
      // less than one row draws nothing.
      const int level = static_cast<int>(static_cast<double>(i) / w * kLevels);
      const int b =
          static_cast<int>(static_cast<long long>(hist[static_cast<std::size_t>(std::min(level, kTopLevel))]) * h / m);
      if (b > 0) p.drawLine(i, h - b, i, h - 1);
    }
  }
  if (pressed_) {
    // The band from the press to the pointer, inverted.
    const int a = std::min(press_x_, edge_x_), b = std::max(press_x_, edge_x_);
    // Widens the band by about one level, and by at least one pixel, so that a press without a
    // drag is visible. Each paint redraws the bars first, so the inversion never has to be undone.
    const int band = std::max(1, (width() - 2) / kTopLevel);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(a, 1, b - a + band, h), Qt::white);
  }
}

HistogramReadout CHisGraph::Hover(int level) const {
  const auto& hist = data_->Hist(channel_);
  const auto& cum = data_->Cum(channel_);
  const auto i = static_cast<std::size_t>(level);
  // The percentile is the share of pixels at this level or below: 250 of 1000 gives 25.00 %.
  // Without pixels it is 0, which avoids a division by zero.
  const double share = total_ > 0 ? cum[i] * 100.0 / total_ : 0.0;
  return {QString::number(hist[i]), QString::number(level), percent(share)};
}

HistogramReadout CHisGraph::Band(int low, int high) const {
  const auto& hist = data_->Hist(channel_);
  const auto& cum = data_->Cum(channel_);
  // Both ends count. With 5, 7 and 8 pixels at levels 10 to 12, cum[12] - cum[10] is 15, and
  // adding hist[10] gives 20. It needs low <= high, which the callers ensure.
  const int count =
      cum[static_cast<std::size_t>(high)] + hist[static_cast<std::size_t>(low)] - cum[static_cast<std::size_t>(low)];
  const double share = total_ > 0 ? count * 100.0 / total_ : 0.0;
  return {QString::number(count), QStringLiteral("%1...%2").arg(low).arg(high), percent(share)};
}

void CHisGraph::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int x = std::clamp(e->position().toPoint().x(), 0, width() - 2);
  pressed_ = true;
  press_x_ = edge_x_ = x;
  press_level_ = LevelAt(x);
  update();
  if (on_readout) on_readout(Band(press_level_, press_level_));
}

void CHisGraph::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) {
    if (on_readout) on_readout(Hover(LevelAt(e->position().toPoint().x())));
    return;
  }
  // Qt keeps sending moves to the pressed widget after the pointer has left it, so x is held
  // inside the graph. The drag may go either way, hence the sorting of the two levels below.
  const int x = std::clamp(e->position().toPoint().x(), 0, width() - 2);
  edge_x_ = x;
  const int level = LevelAt(x);
  update();
  if (on_readout) on_readout(Band(std::min(press_level_, level), std::max(press_level_, level)));
}

void CHisGraph::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  if (on_readout) on_readout({});
}

// ---- ramp ----------------------------------------------------------------------------------------

CRefGraph::CRefGraph(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void CRefGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().button());
  sunk_frame(p, *this);
  const int g = width() - 2, h = height() - 2;
  if (g <= 0 || h <= 0) return;
  for (int i = 0; i < g; ++i) {
    const int v = (i * kLevels / g) % kLevels;
    QColor c(v, v, v);
    if (channel_ == kHisRed) c = QColor(v, 0, 0);
    if (channel_ == kHisGreen) c = QColor(0, v, 0);
    if (channel_ == kHisBlue) c = QColor(0, 0, v);
    p.setPen(c);
    p.drawLine(i, 0, i, h - 1);
  }
  // The colour lines start at column 0 and row 0 and paint over the top and left shadow, so the
  // frame is drawn again.
  sunk_frame(p, *this);
}

// ---- dialog --------------------------------------------------------------------------------------

const ui::CommandTable CHisDlg::kCommands(&ui::Dialog::kCommands,
                                          {ui::on_notify(kChannelList, ui::CBN_SELCHANGE, &CHisDlg::OnChannel)});

CHisDlg::CHisDlg(const kimage::Dib* image, QWidget* parent) : ui::Dialog(kHisTemplate, parent), image_(image) {
  link_label_buddies(this);
  setMouseTracking(true);
  // Comes before the graph is made, which gets the address of data_ and the total. The height is
  // taken without its sign for the total, as a Dib can have a negative one.
  data_ = ComputeHistogram(image_);
  if (image_) total_ = image_->width() * std::abs(image_->height());
  graph_ = new CHisGraph(&data_, total_);
  ramp_ = new CRefGraph;
  const int gw = MulDiv(kGraphWidth, logicalDpiX(), 96);
  host(*this, kGraphFrame, graph_)->setMinimumSize(gw, MulDiv(kGraphHeight, logicalDpiY(), 96));
  host(*this, kRamp, ramp_)->setFixedHeight(MulDiv(kRampHeight, logicalDpiY(), 96));
  graph_->on_readout = [this](const HistogramReadout& r) { Show(r); };
  for (const int id : {kCount, kLevel, kPixels, kPercentile}) {
    auto* l = control_as<QLabel>(id);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("000...000 ")) + 20);
  }
}

bool CHisDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kPixels, QString::number(total_));
  auto* list = control_as<QComboBox>(kChannelList);
  {
    // Adding the first item to an empty combo box selects it and would signal a change. Index 0 is
    // the luminosity channel that graph and ramp start with, so nothing needs to be told.
    const QSignalBlocker quiet(list);
    for (const char16_t* key : kChannelKeys) list->addItem(step_text(key));
    list->setCurrentIndex(0);
  }
  return true;
}

void CHisDlg::OnChannel() {
  const int c = control_as<QComboBox>(kChannelList)->currentIndex();
  // An index of -1 means no choice and must not reach HistogramData::Slot, which would turn it
  // into an index out of range.
  if (c < 0 || c == graph_->channel()) return;
  graph_->SetChannel(c);
  ramp_->SetChannel(c);
  Show({});
}

void CHisDlg::Show(const HistogramReadout& r) {
  SetDlgItemText(kCount, r.count);
  SetDlgItemText(kLevel, r.level);
  SetDlgItemText(kPercentile, r.percentile);
}

void CHisDlg::mouseMoveEvent(QMouseEvent* e) {
  // The pointer is over the dialog and no longer over the graph, so the last level read there is
  // cleared.
  Show({});
  ui::Dialog::mouseMoveEvent(e);
}

namespace {
bool run_histogram(kviews::CVantorView* v) {
  CHisDlg dlg(v->image(), v);
  dlg.DoModal();
  return false;
}
}  // namespace

// Until this has run the Histogram command stays disabled, because its row carries kHooked.
void install_histogram() { processing_hooks().histogram = run_histogram; }

}  // namespace kproc
