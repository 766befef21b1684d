/*
 * Lets the user choose what a segmentation count takes, either by level ranges per channel or by
 * picked colours with tolerances, and previews the choice in the view's image. A common base holds
 * the segmentation context, the count options and the display colour, and does the closing: it
 * takes the preview back, repaints, reports the outcome and deletes the dialog. A new count
 * creates its context from the image and owns it until TakeContext hands it over, while a re-run
 * borrows a given one. Each change goes to the library at once; FinalParams then builds the
 * parameters for the finished count.
 */
#include "analysis/count/count_level_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "kit/color_button.h"
#include "kit/icons.h"
#include "platform/base/settings_store.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace count_ids;
using ui::ControlKind;

namespace {

constexpr int kColorColumns = 5;
constexpr int kSpinTop = 999;  // three digits can be typed; the level is clamped to 255
constexpr int kLevelTop = 255;

constexpr char16_t kShowAll[] = u"ShowAll";
constexpr char16_t kZColor[] = u"zcolor";
constexpr char16_t kRgbChannel[] = u"RgbChannel";
constexpr char16_t kHsvChannel[] = u"HsvChannel";
constexpr char16_t kAverage[] = u"average";
// The index k ties together the settings key, the control id below and tolerance_[k], so both
// arrays must keep the same order.
constexpr const char16_t* kToleranceKeys[3] = {u"tr", u"tg", u"tb"};
constexpr int kToleranceIds[3] = {kCubeToleranceFirst, kCubeToleranceSecond, kCubeToleranceThird};
constexpr int kDefaultTolerance = 10;

// Row 0 and the cell at row 3, column 1 are left free here. The dialog adds the graph and the
// colour button there in code.
constexpr ui::ControlSpec kHistogramControls[] = {
    {-1, ControlKind::label, u"&Channel:", 1, 0},
    {kHistChannel, ControlKind::combo, u"", 1, 1},
    {kHistShowAll, ControlKind::check, u"Show &All", 1, 2, 1, 2},
    {-1, ControlKind::label, u"&Lower:", 2, 0},
    {kHistLower, ControlKind::spin, u"", 2, 1},
    {-1, ControlKind::label, u"&Upper:", 2, 2},
    {kHistUpper, ControlKind::spin, u"", 2, 3},
    {-1, ControlKind::label, u"Display:", 3, 0},
    {kPickedColor, ControlKind::label, u"", 3, 2, 1, 2},
    {kCountOptionsButton, ControlKind::button, u"O&ptions...", 4, 0},
    {1, ControlKind::default_button, u"OK", 4, 2},
    {2, ControlKind::button, u"Cancel", 4, 3},
};
constexpr ui::DialogTemplate kHistogramTemplate{kHistogramDialog, u"IDD_COUNT_HISTORGRAM", u"Histogram",
                                                kHistogramControls};

// The cell beside the Display label, row 3, column 1, is left free for the colour button that the
// base constructor adds.
constexpr ui::ControlSpec kCubeControls[] = {
    {-1, ControlKind::label, u"A&veraging:", 0, 0},
    {kCubeAveraging, ControlKind::combo, u"", 0, 1, 1, 2},
    {-1, ControlKind::label, u"Tolerance", 1, 0, 1, 6},
    {-1, ControlKind::label, u"&R:", 2, 0},
    {kCubeToleranceFirst, ControlKind::edit, u"", 2, 1},
    {-1, ControlKind::label, u"&G:", 2, 2},
    {kCubeToleranceSecond, ControlKind::edit, u"", 2, 3},
    {-1, ControlKind::label, u"&B:", 2, 4},
    {kCubeToleranceThird, ControlKind::edit, u"", 2, 5},
    {-1, ControlKind::label, u"Display:", 3, 0},
    {kCubeAdd, ControlKind::button, u"&Add", 4, 0},
    {kCubeRemove, ControlKind::button, u"Re&move", 4, 1},
    {kPickedColor, ControlKind::label, u"", 4, 2, 1, 4},
    {kCountOptionsButton, ControlKind::button, u"O&ptions...", 5, 0},
    {1, ControlKind::default_button, u"OK", 5, 4},
    {2, ControlKind::button, u"Cancel", 5, 5},
};
constexpr ui::DialogTemplate kCubeTemplate{kColorCubeDialog, u"IDD_COUNT_COLORCUBE", u"Color", kCubeControls};

// The position is the channel number used for low_, high_ and the graph: 0 is blue, 1 green and 2
// red, or hue, saturation and value in the list below.
constexpr const char16_t* kRgbChannelKeys[3] = {u"ids_blue", u"ids_green", u"ids_red"};
constexpr const char16_t* kHsvChannelKeys[3] = {u"ids_hue", u"ids_sat", u"ids_counthisv"};
constexpr const char16_t* kAveragingTexts[3] = {u"1*1", u"3*3", u"5*5"};

QColor qcolour(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t colorref(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}
// A COLORREF as Plexara takes it: blue, green, red.
void split_colour(std::uint32_t c, std::int32_t out[3]) {
  // For 0x00FF8000 the result is 255, 128, 0.
  out[0] = static_cast<std::int32_t>((c >> 16) & 0xFF);
  out[1] = static_cast<std::int32_t>((c >> 8) & 0xFF);
  out[2] = static_cast<std::int32_t>(c & 0xFF);
}

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }
// Clamping makes a stored number usable as an index or level whatever the settings hold. With
// limits 0 and 2, a stored 9 comes back as 2.
int setting(const char16_t* section, const char16_t* key, int def, int lo, int hi) {
  return std::clamp(store().GetProfileInt(section, key, def), lo, hi);
}

// Reads a typed number of up to three digits; nullopt for anything else (an empty edit too).
std::optional<unsigned> read_unsigned(const QString& text) {
  bool ok = false;
  // toUInt refuses an empty text, letters and a minus sign. The limit of three digits comes from
  // the edit's maximum length, not from here.
  const unsigned v = text.trimmed().toUInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// A notification of one control, handed its id.
template <class T>
ui::CommandTable::Entry notify_id(int id, std::uint32_t code, void (T::*fn)(std::uint32_t)) {
  // The entry covers a range of one id. The cast to T holds only if the table serves objects of
  // class T, so an entry must name the class that owns the table.
  const auto u = static_cast<std::uint32_t>(id);
  return {u, u, code, [fn](ui::CommandTarget* t, std::uint32_t i) { (static_cast<T*>(t)->*fn)(i); }, {}};
}

}  // namespace

// A value beyond 24 bits stands for no colour and gives the bare name. 0x0A141E reads as 30, 20,
// 10 in RGB, but as 10, 20, 30 in HSV, where the hue is in the high byte.
QString PickedColorText(std::uint32_t packed, bool rgb) {
  const QString name = rgb ? QStringLiteral("RGB") : QStringLiteral("HSV");
  if (packed >= 0x1000000) return name + QStringLiteral(": ");
  const unsigned a = packed & 0xFF, b = (packed >> 8) & 0xFF, c = (packed >> 16) & 0xFF;
  // HSV: Plexara's third component is the hue.
  return rgb ? QStringLiteral("RGB: %1, %2, %3").arg(a).arg(b).arg(c)
             : QStringLiteral("HSV: %1, %2, %3").arg(c).arg(b).arg(a);
}

// ---- common -------------------------------------------------------------------------------------

CCountDialogBase::CCountDialogBase(const ui::DialogTemplate& t, const CountDialogHost& host, const CountGiven* given,
                                   const char16_t* section, int color_id, int row, int column, QWidget* parent)
    : ui::Dialog(t, parent), host_(host), section_(section) {
  if (given) {
    ctx_ = given->ctx;
    // The context of a re-run belongs to the caller, so the destructor must not free it.
    own_ = false;
    options_ = given->options;
    auto clamp3 = [](int& v) { v = std::clamp(v, 0, 2); };
    clamp3(options_.outline);
    clamp3(options_.approximation);
    clamp3(options_.filter.label_method);
  } else {
    options_ = ReadCountOptions();
  }
  color_ = new kapp::CColorButton(qcolour(kAutomaticGreen), kColorColumns, this);
  // The button does not come from the template, so it gets its control id by hand, as object name
  // and as property.
  color_->setObjectName(QString::number(color_id));
  color_->setProperty("ui_control_id", color_id);
  // A re-run shows the colour it was given; a new count takes the one saved at the last OK, or
  // green.
  const std::uint32_t shown =
      given ? given->display_color
            : static_cast<std::uint32_t>(store().GetProfileInt(section, kZColor, kAutomaticGreen));
  color_->set_color(qcolour(shown));
  // Installed only after set_color, so setting the first colour cannot call OnColour while the
  // object is still being built.
  color_->changed = [this](QColor) { OnColour(); };
  static_cast<QGridLayout*>(layout())->addWidget(color_, row, column, Qt::AlignLeft);
  setModal(false);
}

CCountDialogBase::~CCountDialogBase() {
  if (own_) trevo_segm_fini(ctx_);
}

// From here on the caller has to free the context. The dialog keeps its pointer but no longer
// frees it.
TrevoSegm* CCountDialogBase::TakeContext() {
  own_ = false;
  return ctx_;
}

std::uint32_t CCountDialogBase::display_color() const { return colorref(color_->color()); }

// For an owner whose image is going away. Later previews and repaints do nothing, and closing no
// longer reports back, because each of these checks its member first.
void CCountDialogBase::Forget() {
  host_.image = nullptr;
  host_.repaint = nullptr;
  host_.finished = nullptr;
}

void CCountDialogBase::Repaint() {
  if (host_.repaint) host_.repaint();
}

void CCountDialogBase::RunOptions() {
  // Close refuses to run while this is set. Otherwise the dialog could be deleted from within the
  // nested event loop, while dlg and this method are still in use.
  options_open_ = true;
  // Passing options_ makes the options dialog treat them as given values, so its OK stays off
  // until something changes there.
  CCountOptionsDlg dlg(host_.resolution, options_, this);
  if (dlg.DoModal() == static_cast<int>(ui::IDOK)) {
    options_ = dlg.options();
    EnableControl(static_cast<int>(ui::IDOK), true);
  }
  options_open_ = false;
}

// The display colour is saved only on OK. The dialog ends through Close and not through the OK
// handler of ui::Dialog.
void CCountDialogBase::OnOK() {
  store().WriteProfileInt(section_, kZColor, static_cast<int>(display_color()));
  Close(true);
}

// The order matters: the preview is taken back while image and context are still there, and only
// then does the finished hook run, which may take the context. closing_ stops a second call from
// reporting twice.
void CCountDialogBase::Close(bool ok) {
  if (closing_ || options_open_) return;
  closing_ = true;
  ok_ = ok;
  hide();
  if (host_.image && ctx_) TakeBackPreview();
  Repaint();
  if (host_.finished) host_.finished(ok);
  deleteLater();
}

// ---- histogram ----------------------------------------------------------------------------------

const ui::CommandTable CCountHistogramDlg::kTable(
    &ui::Dialog::kCommands, {notify_id<CCountHistogramDlg>(kHistLower, ui::SPN_CHANGE, &CCountHistogramDlg::OnLevel),
                             notify_id<CCountHistogramDlg>(kHistUpper, ui::SPN_CHANGE, &CCountHistogramDlg::OnLevel),
                             ui::on_notify(kHistChannel, ui::CBN_SELCHANGE, &CCountHistogramDlg::OnChannel),
                             ui::on_command(kHistShowAll, &CCountHistogramDlg::OnShowAll),
                             ui::on_command(kCountOptionsButton, &CCountHistogramDlg::RunOptions)});

CCountHistogramDlg::CCountHistogramDlg(const CountDialogHost& host, bool rgb, QWidget* parent)
    : CCountDialogBase(kHistogramTemplate, host, nullptr, kCountHistogramSection, kHistColor, 3, 1, parent), rgb_(rgb) {
  // Created here and not in the base, since the kind of context depends on the colour model.
  // Without an image there is no context, and the preview code checks for that.
  ctx_ = host.image ? trevo_segm_init(host.image, rgb ? kSegmRgbHistogram : kSegmHsvHistogram) : nullptr;
  Init();
}

CCountHistogramDlg::CCountHistogramDlg(const CountDialogHost& host, bool rgb, const CountGiven& given,
                                       const std::uint16_t low[4], const std::uint16_t high[4], QWidget* parent)
    : CCountDialogBase(kHistogramTemplate, host, &given, kCountHistogramSection, kHistColor, 3, 1, parent), rgb_(rgb) {
  // All four entries are copied, though the dialog works only with channels 0 to 2.
  std::copy(low, low + 4, low_);
  std::copy(high, high + 4, high_);
  Init();
}

void CCountHistogramDlg::Init() {
  graph_ = new kapp::CHistogramGraph(this, this);
  graph_->setObjectName(QString::number(kHistGraph));
  graph_->setMinimumSize(ui::scale96(300), ui::scale96(140));
  static_cast<QGridLayout*>(layout())->addWidget(graph_, 0, 0, 1, 4);
}

// Separate keys, so the RGB and the HSV dialog each remember their own last channel.
const char16_t* CCountHistogramDlg::ChannelKey() const { return rgb_ ? kRgbChannel : kHsvChannel; }

bool CCountHistogramDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (int id : {kHistLower, kHistUpper}) {
    SetRange(id, 0, kSpinTop);
    auto* s = control_as<QSpinBox>(id);
    // Without this each typed digit would be taken as a level: typing 120 would pass through 1 and
    // 12, with a preview for each.
    s->setKeyboardTracking(false);  // a level is taken on Return, an arrow or leaving the box
    s->installEventFilter(this);
  }
  auto* channels = control_as<QComboBox>(kHistChannel);
  for (const char16_t* key : rgb_ ? kRgbChannelKeys : kHsvChannelKeys) channels->addItem(ui::translated_text(key));
  // Four blocks of 256 bins. The library writes from block 1 on, so block 0 stays zero.
  float bins[1024] = {};
  int max[3] = {0, 0, 0};
  if (ctx_) {
    // Plexara's first histogram is channel 2 (block 1).
    if (rgb_) trevo_segm_histogram_rgb(ctx_, bins + 256, &max[0], &max[1], &max[2]);
    else trevo_segm_histogram_hsv(ctx_, bins + 256, &max[0], &max[1], &max[2]);
    // Only a new count takes its upper levels from the image; a re-run keeps the given ones. The
    // order is reversed: maxima of 200, 180 and 90 become the upper levels of channels 2, 1 and 0.
    if (own_)
      for (int k = 0; k < 3; ++k) high_[2 - k] = static_cast<std::uint16_t>(std::clamp(max[k], 0, kLevelTop));
  }
  graph_->set_levels_editable(true);
  graph_->set_curve_shown(true);
  graph_->SetBins(bins);
  const int channel = setting(kCountHistogramSection, ChannelKey(), 0, 0, 2);
  channels->setCurrentIndex(channel);
  graph_->set_channel(channel);
  graph_->set_show_all(setting(kCountHistogramSection, kShowAll, 1, 0, 1) != 0);
  CheckDlgButton(kHistShowAll, graph_->show_all());
  // Must be set before Preview, which returns at once while the dialog is not ready.
  ready_ = true;
  Preview();
  ShowPickedColor(kNoPickedColor);
  // Showing the given levels is no change, so OK waits for a new level, colour or option.
  if (!own_) EnableControl(static_cast<int>(ui::IDOK), false);
  return true;
}

int CCountHistogramDlg::GetLevels(std::uint16_t low[4], std::uint16_t high[4]) {
  std::copy(low_, low_ + 4, low);
  std::copy(high_, high_ + 4, high);
  return 1;
}

int CCountHistogramDlg::SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) {
  // Unchanged levels neither start another preview nor enable OK. OnLevel can therefore call this
  // even when the value stayed the same.
  if (std::equal(low, low + 4, low_) && std::equal(high, high + 4, high_)) return 1;
  std::copy(low, low + 4, low_);
  std::copy(high, high + 4, high_);
  EnableControl(static_cast<int>(ui::IDOK), true);
  Preview();
  return 1;
}

void CCountHistogramDlg::ShowPickedColor(std::uint32_t packed) {
  SetDlgItemText(kPickedColor, PickedColorText(packed, rgb_));
}

// Brings the spin boxes in line with the current channel, then sends all three ranges to the
// library. The boxes are updated even without an image.
void CCountHistogramDlg::Preview() {
  if (!ready_) return;
  const int c = std::clamp(graph_->channel(), 0, 2);
  if (GetPos(kHistLower) != low_[c]) SetPos(kHistLower, low_[c]);
  if (GetPos(kHistUpper) != high_[c]) SetPos(kHistUpper, high_[c]);
  if (!ctx_ || !host_.image) return;
  CountParams p{};
  // The preview block lists the components first, second, third: channels 2, 1, 0.
  for (int k = 0; k < 3; ++k) {
    // Component k belongs to channel 2 - k. If channel 2 runs from 20 to 200, lower[0] is 20 and
    // width[0] is 180: the library takes a width, not an upper end.
    const int lo = std::min(low_[2 - k], high_[2 - k]), hi = std::max(low_[2 - k], high_[2 - k]);
    p.lower[k] = lo;
    p.width[k] = hi - lo;
  }
  split_colour(display_color(), p.display_color);
  trevo_segm_binary(ctx_, &p, host_.image);
  Repaint();
}

// Sends the full range 0 to 255 for all three components in place of the chosen levels. It does
// not check context or image itself; Close does that before calling.
void CCountHistogramDlg::TakeBackPreview() {
  CountParams p{};
  for (int k = 0; k < 3; ++k) p.width[k] = kLevelTop;
  trevo_segm_binary(ctx_, &p, host_.image);
}

// Takes one typed level for the current channel. The other end and the other channels come from
// GetLevels, so they are passed on unchanged.
void CCountHistogramDlg::OnLevel(std::uint32_t id) {
  if (!ready_) return;
  const int c = std::clamp(graph_->channel(), 0, 2);
  const auto v = static_cast<std::uint16_t>(std::clamp(GetPos(static_cast<int>(id)), 0, kLevelTop));
  std::uint16_t lo[4], hi[4];
  GetLevels(lo, hi);
  (id == static_cast<std::uint32_t>(kHistLower) ? lo : hi)[c] = v;
  // Keeps the lower end below the upper one. With a range of 50 to 100, typing 120 as the lower
  // level gives 100 to 120.
  if (lo[c] > hi[c]) std::swap(lo[c], hi[c]);
  // Has to be worked out before SetLevels, which overwrites the old levels.
  const bool changed = !std::equal(lo, lo + 4, low_) || !std::equal(hi, hi + 4, high_);
  SetLevels(lo, hi);
  // The box shows the level taken (300 typed shows 255; a swap shows both ends).
  SetPos(kHistLower, low_[c]);
  SetPos(kHistUpper, high_[c]);
  if (changed) graph_->update();
}

// Return in a level edit takes the level, as the edit's own key; it never closes the dialog.
bool CCountHistogramDlg::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
      for (int id : {kHistLower, kHistUpper})
        if (auto* s = control_as<QSpinBox>(id); s && o == s) {
          // Turns the typed text into the box's value, which OnLevel then reads. OnLevel is called
          // directly because the box sends no change when the value stays the same.
          s->interpretText();
          OnLevel(static_cast<std::uint32_t>(id));
          // Swallows the key so that it does not reach the default button.
          return true;
        }
  }
  return CCountDialogBase::eventFilter(o, e);
}

// The channel is saved at once, without waiting for OK. Preview then loads the spin boxes with the
// levels of the new channel.
void CCountHistogramDlg::OnChannel() {
  const int c = control_as<QComboBox>(kHistChannel)->currentIndex();
  if (c < 0 || c > 2) return;
  graph_->set_channel(c);
  store().WriteProfileInt(kCountHistogramSection, ChannelKey(), c);
  Preview();
  graph_->update();
}

void CCountHistogramDlg::OnShowAll() {
  graph_->set_show_all(IsDlgButtonChecked(kHistShowAll));
  graph_->update();
}

// The display colour is part of the result, so changing it alone is enough to allow OK.
void CCountHistogramDlg::OnColour() {
  EnableControl(static_cast<int>(ui::IDOK), true);
  Preview();
}

void CCountHistogramDlg::OnOK() {
  store().WriteProfileInt(kCountHistogramSection, kShowAll, IsDlgButtonChecked(kHistShowAll) ? 1 : 0);
  CCountDialogBase::OnOK();
}

// The ranges stand in channel order here, unlike in Preview. Channel 2 with 20 to 200 goes to
// index 2, whereas the preview puts it at index 0.
CountParams CCountHistogramDlg::FinalParams() const {
  CountParams p = MakeCountParams(options_);
  // A finished count takes channel j at offset j.
  for (int j = 0; j < 3; ++j) {
    const int lo = std::min(low_[j], high_[j]), hi = std::max(low_[j], high_[j]);
    p.lower[j] = lo;
    p.width[j] = hi - lo;
  }
  split_colour(display_color(), p.display_color);
  return p;
}

// ---- colour cube --------------------------------------------------------------------------------

const ui::CommandTable CCountColorCubeDlg::kTable(
    &ui::Dialog::kCommands,
    {ui::on_command_range(kCubeAdd, kCubeAdd, &CCountColorCubeDlg::OnPickButton),
     ui::on_command_range(kCubeRemove, kCubeRemove, &CCountColorCubeDlg::OnPickButton),
     ui::on_notify(kCubeAveraging, ui::CBN_SELCHANGE, &CCountColorCubeDlg::OnAveraging),
     notify_id<CCountColorCubeDlg>(kCubeToleranceFirst, ui::EN_CHANGE, &CCountColorCubeDlg::OnTolerance),
     notify_id<CCountColorCubeDlg>(kCubeToleranceSecond, ui::EN_CHANGE, &CCountColorCubeDlg::OnTolerance),
     notify_id<CCountColorCubeDlg>(kCubeToleranceThird, ui::EN_CHANGE, &CCountColorCubeDlg::OnTolerance),
     ui::on_command(kCountOptionsButton, &CCountColorCubeDlg::RunOptions)});

CCountColorCubeDlg::CCountColorCubeDlg(const CountDialogHost& host, QWidget* parent)
    : CCountDialogBase(kCubeTemplate, host, nullptr, kCountColorCubeSection, kCubeColor, 3, 1, parent) {
  // As in the histogram dialog, a dialog without an image has no context and the pick methods
  // return early.
  ctx_ = host.image ? trevo_segm_init(host.image, kSegmColorCube) : nullptr;
  Init();
}

CCountColorCubeDlg::CCountColorCubeDlg(const CountDialogHost& host, const CountGiven& given, QWidget* parent)
    : CCountDialogBase(kCubeTemplate, host, &given, kCountColorCubeSection, kCubeColor, 3, 1, parent) {
  Init();
}

// Tolerances and averaging come from the settings for a re-run too, since the given values do not
// include them.
void CCountColorCubeDlg::Init() {
  for (int k = 0; k < 3; ++k)
    tolerance_[k] = setting(kCountColorCubeSection, kToleranceKeys[k], kDefaultTolerance, 0, kLevelTop);
  averaging_ = setting(kCountColorCubeSection, kAverage, 1, 0, 2);
}

bool CCountColorCubeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* add = control_as<QPushButton>(kCubeAdd);
  auto* remove = control_as<QPushButton>(kCubeRemove);
  add->setIcon(kapp::named_icon("count-pick-add"));
  remove->setIcon(kapp::named_icon("count-pick-remove"));
  for (QPushButton* b : {add, remove}) b->setCheckable(true);
  auto* averaging = control_as<QComboBox>(kCubeAveraging);
  for (const char16_t* t : kAveragingTexts) averaging->addItem(QString::fromStdU16String(t));
  averaging->setCurrentIndex(averaging_);
  for (int k = 0; k < 3; ++k) {
    auto* e = control_as<QLineEdit>(kToleranceIds[k]);
    // setText below may raise a change notification. OnTolerance ignores it because ready_ is not
    // set yet.
    e->setMaxLength(kLevelDigits);
    e->setText(QString::number(tolerance_[k]));
  }
  // Off for a new count as well: there is nothing to count until a colour is picked. ApplyPick or
  // accepted options switch it on.
  EnableControl(static_cast<int>(ui::IDOK), false);
  // A given context is shown in the display colour right away, since it comes from an earlier run.
  if (!own_) OnColour();
  OnPickButton(kCubeAdd);
  SetRgbCaption(kNoPickedColor);
  ready_ = true;
  return true;
}

void CCountColorCubeDlg::SetRgbCaption(std::uint32_t packed) {
  SetDlgItemText(kPickedColor, PickedColorText(packed, true));
}

// Makes the two checkable buttons behave as a pair. Both states are set each time, so clicking the
// active button cannot leave neither of them pressed.
void CCountColorCubeDlg::OnPickButton(std::uint32_t id) {
  pick_ = id == static_cast<std::uint32_t>(kCubeAdd) ? kPickAdd : kPickRemove;
  control_as<QPushButton>(kCubeAdd)->setChecked(pick_ == kPickAdd);
  control_as<QPushButton>(kCubeRemove)->setChecked(pick_ == kPickRemove);
}

void CCountColorCubeDlg::OnAveraging() {
  const int a = control_as<QComboBox>(kCubeAveraging)->currentIndex();
  if (a < 0 || a > 2) return;
  averaging_ = a;
  // Saved as soon as it is chosen, whereas the tolerances wait for OK.
  store().WriteProfileInt(kCountColorCubeSection, kAverage, a);
}

void CCountColorCubeDlg::OnTolerance(std::uint32_t id) {
  if (!ready_) return;
  // An id that is not in the table gives index 3, which the next check turns away.
  const int k = static_cast<int>(std::find(std::begin(kToleranceIds), std::end(kToleranceIds), static_cast<int>(id)) -
                                 std::begin(kToleranceIds));
  if (k >= 3) return;
  const std::optional<unsigned> v = read_unsigned(GetDlgItemText(static_cast<int>(id)));
  // The last valid tolerance stays in use when the text is empty or not a number.
  if (!v) return FailValidation(static_cast<int>(id), u"ids_inputv", ui::MB_ICONERROR);
  tolerance_[k] = static_cast<int>(*v);  // as typed: three digits at most
}

// Sends one picked colour with the current tolerances, to be added or removed depending on the
// pressed button. The library updates its selection and the preview in the same call, and OK
// becomes available.
void CCountColorCubeDlg::ApplyPick(int first, int second, int third) {
  if (!ctx_ || !host_.image) return;
  CubeCommand c{};
  c.color[0] = first;
  c.color[1] = second;
  c.color[2] = third;
  std::copy(tolerance_, tolerance_ + 3, c.tolerance);
  c.operation = pick_;
  split_colour(display_color(), c.display_color);
  trevo_segm_cube(ctx_, &c, host_.image);
  Repaint();
  EnableControl(static_cast<int>(ui::IDOK), true);
}

void CCountColorCubeDlg::OnColour() {
  if (!ctx_ || !host_.image) return;
  CubeCommand c{};
  // This operation carries only the display colour; the picked colour and the tolerances stay zero
  // in the command.
  c.operation = kCubeDisplayColor;
  split_colour(display_color(), c.display_color);
  trevo_segm_cube(ctx_, &c, host_.image);
  Repaint();
}

// Ends the preview through its own operation instead of a full range as in the histogram dialog.
// Close has already checked context and image.
void CCountColorCubeDlg::TakeBackPreview() {
  CubeCommand c{};
  c.operation = kCubeEndPreview;
  trevo_segm_cube(ctx_, &c, host_.image);
}

void CCountColorCubeDlg::OnOK() {
  for (int k = 0; k < 3; ++k) store().WriteProfileInt(kCountColorCubeSection, kToleranceKeys[k], tolerance_[k]);
  CCountDialogBase::OnOK();
}

// No level ranges are filled in here, as the picked colours are held by the context. These
// parameters therefore belong with the context this dialog used.
CountParams CCountColorCubeDlg::FinalParams() const {
  CountParams p = MakeCountParams(options_);
  split_colour(display_color(), p.display_color);
  return p;
}

}  // namespace kanalysis
