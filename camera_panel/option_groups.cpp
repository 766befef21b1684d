/*
 * Offers single camera settings as panel groups: sampling, frame speed, precise frame rate, black
 * level, sharpening, noise reduction and binning. They reach the camera through native(), which
 * can be null and is tested before use; sampling also has a path for network cameras.
 * UpdateControls fills the widgets from the camera and decides what is enabled, and the slider
 * handlers write the user's moves. Sliders are moved by code with their signals blocked, so a
 * value just read is not written again. Binning is not written to the camera here but handed to
 * the set_binning hook of the live region.
 */
#include "camera_panel/option_groups.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include "camera_panel/camera_panel_ids.h"
#include "kit/live_region_hooks.h"
#include "kit/outside_libraries.h"
#include "platform/base/wintypes.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

QString key_text(const char16_t* key) { return ui::translated_text(key); }

// An id that is missing or belongs to another kind of widget is passed over without effect.
void set_label(CCameraBaseDlg* d, int id, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(d->item(id))) l->setText(text);
}

// A slider's position set by the group, not by the user: no write goes out.
void set_slider(CCameraBaseDlg* d, int id, int minimum, int maximum, int position) {
  if (auto* s = qobject_cast<QSlider*>(d->item(id))) {
    // Both calls below can emit valueChanged, so the block has to cover the pair. The range goes
    // first because setValue clamps to the current one: with an old range of 0 to 31, a value of
    // 100 set before the range grew to 255 would stay at 31.
    const QSignalBlocker block(s);
    s->setRange(minimum, maximum);
    s->setValue(position);
  }
}

// An id of -1 is given to captions that are not looked up by id later.
QLabel* add_label(CCameraBaseDlg* d, int id, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
  auto* l = new QLabel(text, d);
  l->setProperty("ctrlId", id);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

QLabel* add_help(CCameraBaseDlg* d, const QString& text) {
  auto* l = add_label(d, kIdOptHelp, text);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// ---- sampling --------------------------------------------------------------------------------------

CCameraSampleDlg::CCameraSampleDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERASAMPLE", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* bin = add_radio(kIdSampleBin, tr("&Bin"));
  auto* skip = add_radio(kIdSampleSkip, tr("S&kip"));
  g->addWidget(bin, 0, 0);
  g->addWidget(skip, 0, 1);
  // clicked reports the user's action alone, so marking a button in UpdateControls does not write
  // the mode.
  connect(bin, &QRadioButton::clicked, this, [this] { OnChoice(0); });
  connect(skip, &QRadioButton::clicked, this, [this] { OnChoice(1); });
}

// The native interface is asked first, and the network camera if there is none. When neither
// answers, both buttons are disabled and the mark stays where it was. Mode 0 marks Bin and any
// other value marks Skip.
void CCameraSampleDlg::UpdateControls() {
  std::int32_t mode = 0;
  bool read = false;
  if (IQuilmar* c = native()) {
    read = c->get_Mode(&mode) >= 0;
  } else if (HPellind n = cam().network()) {
    const auto& f = kapp::network_camera_functions();
    int v = 0;
    // The option must be served and the call present before the parameter is read; if one of these
    // fails, read stays false.
    if (kapp::network_option(cam().net_info.data(), kNetSampling).served && f.get_Para &&
        f.get_Para(n, kNetSampling, &v) >= 0)
      read = true, mode = v;
  }
  enable(kIdSampleBin, read);
  enable(kIdSampleSkip, read);
  if (read) select_radio({kIdSampleBin, kIdSampleSkip}, mode == 0 ? kIdSampleBin : kIdSampleSkip);
}

// Writes 0 for Bin or 1 for Skip by the same order of paths as UpdateControls. The mark follows
// the request; the camera is not asked again.
void CCameraSampleDlg::OnChoice(std::int32_t skip) {
  if (IQuilmar* c = native()) c->put_Mode(skip);
  else if (HPellind n = cam().network()) {
    if (const auto& put = kapp::network_camera_functions().put_Para) put(n, kNetSampling, skip);
  }
  select_radio({kIdSampleBin, kIdSampleSkip}, skip == 0 ? kIdSampleBin : kIdSampleSkip);
}

// ---- frame speed -----------------------------------------------------------------------------------

CCameraSpeedDlg::CCameraSpeedDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERASPEED", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* slider = add_slider(kIdOptSlider);
  slider->setPageStep(1);
  g->addWidget(add_label(this, -1, tr("Low")), 0, 0);
  g->addWidget(slider, 0, 1);
  g->addWidget(add_label(this, -1, tr("High"), Qt::AlignRight), 0, 2);
  g->addWidget(add_help(this, tr("A higher speed gives more frames per second and needs more of the USB link's "
                                 "bandwidth; lower it when frames are lost.")),
               1, 0, 1, 3);
  g->setColumnStretch(1, 1);
  connect(slider, &QSlider::valueChanged, this, [this](int v) {
    if (IQuilmar* c = native()) c->put_Speed(std::uint16_t(v & 0xFF));
  });
}

// Cameras with kCapPrecise are left out because CCameraPreciseDlg serves them with a frame rate in
// place of speed levels.
void CCameraSpeedDlg::UpdateControls() {
  IQuilmar* c = native();
  const bool on = c && !cam().has(kCapPrecise);
  enable(kIdOptSlider, on);
  if (!on) return;
  // The highest level comes as the return value itself, so a negative result is a failure. Zero or
  // less gives a slider with the range 0 to 0.
  const HRESULT top = c->get_MaxSpeed();
  std::uint16_t speed = 0;
  c->get_Speed(&speed);
  set_slider(this, kIdOptSlider, 0, top > 0 ? int(top) : 0, speed);
}

// Refreshes the position alone and relies on the range that UpdateControls has set. A failed read
// leaves the slider as it is.
void CCameraSpeedDlg::ReadValues(int) {
  IQuilmar* c = native();
  std::uint16_t speed = 0;
  if (c && !cam().has(kCapPrecise) && c->get_Speed(&speed) >= 0)
    if (auto* s = qobject_cast<QSlider*>(item(kIdOptSlider))) {
      const QSignalBlocker block(s);
      s->setValue(speed);
    }
}

// ---- precise frame rate and bandwidth -------------------------------------------------------------

CCameraPreciseDlg::CCameraPreciseDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERASPEED", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* bw = add_slider(kIdPreciseBandwidth);
  auto* rate = add_slider(kIdOptSlider);
  g->addWidget(add_label(this, -1, tr("&Bandwidth:")), 0, 0);
  g->addWidget(add_value_text(kIdPreciseBandwidthText), 0, 2);
  g->addWidget(bw, 1, 0, 1, 3);
  g->addWidget(add_label(this, -1, tr("&Frame Rate:")), 2, 0);
  g->addWidget(add_label(this, kIdPreciseRange, QString(), Qt::AlignHCenter), 2, 1);
  g->addWidget(add_value_text(kIdPreciseRateText), 2, 2);
  g->addWidget(rate, 3, 0, 1, 3);
  g->addWidget(add_help(this, tr("The frame rate can be set within the range the bandwidth allows; a lower "
                                 "bandwidth leaves the USB link room for other devices.")),
               4, 0, 1, 3);
  g->setColumnStretch(1, 1);
  // The two captions have no id, so they are found by their text. text() keeps the ampersand and
  // both sides pass through tr(), so the match also holds in a translated panel. The buddy makes
  // the caption's shortcut key lead to its slider.
  for (QLabel* l : findChildren<QLabel*>())
    if (l->text() == tr("&Bandwidth:")) l->setBuddy(bw);
    else if (l->text() == tr("&Frame Rate:")) l->setBuddy(rate);
  connect(rate, &QSlider::valueChanged, this, [this](int v) { OnRateMoved(v); });
  connect(bw, &QSlider::valueChanged, this, [this](int v) { OnBandwidthMoved(v); });
}

bool CCameraPreciseDlg::served() const { return native() && cam().has(kCapPrecise); }

void CCameraPreciseDlg::InitDialogLayout() {
  // Gives the bandwidth slider its full range, at the top end, before the base class goes on.
  // Signals are blocked, so this start is not written to the camera.
  set_slider(this, kIdPreciseBandwidth, kBandwidthMin, kBandwidthMax, kBandwidthMax);
  CCameraBaseDlg::InitDialogLayout();
}

void CCameraPreciseDlg::UpdateControls() {
  enable(kIdOptSlider, served());
  enable(kIdPreciseBandwidth, served());
  ReadValues(0);
}

// Fetches limits and values together, since the rate slider's range depends on the camera's
// current state. Rates are in tenths of a frame per second: limits of 10 and 305 appear as "[1.0,
// 30.5]", and a rate of 250 as "25.0". served() includes the test for a null interface, so c can
// be used after it.
void CCameraPreciseDlg::ReadValues(int) {
  IQuilmar* c = native();
  if (!served()) return;
  // These presets are shown for any option whose read fails without setting its output.
  std::int32_t low = 0, high = 0, rate = 0, bandwidth = kBandwidthMax;
  c->get_Option(kOptionFrameRateLow, &low);
  c->get_Option(kOptionFrameRateHigh, &high);
  c->get_Option(kOptionFrameRate, &rate);
  c->get_Option(kOptionBandwidth, &bandwidth);
  set_label(this, kIdPreciseRange, QString::asprintf("[%.1f, %.1f]", low / 10.0, high / 10.0));
  set_slider(this, kIdOptSlider, low, high, rate);
  set_label(this, kIdPreciseRateText, QString::asprintf("%.1f", rate / 10.0));
  set_slider(this, kIdPreciseBandwidth, kBandwidthMin, kBandwidthMax, bandwidth);
  set_label(this, kIdPreciseBandwidthText, QString::asprintf("%d%%", int(bandwidth)));
}

// The position is in tenths, the unit the option takes, so it is written unchanged and divided for
// the text alone.
void CCameraPreciseDlg::OnRateMoved(int position) {
  set_label(this, kIdPreciseRateText, QString::asprintf("%.1f", position / 10.0));
  if (IQuilmar* c = native()) c->put_Option(kOptionFrameRate, position);
}

void CCameraPreciseDlg::OnBandwidthMoved(int position) {
  IQuilmar* c = native();
  if (!c) return;
  c->put_Option(kOptionBandwidth, position);
  // The frame rate's range follows the bandwidth.
  ReadValues(0);
}

// A change of format can move the frame rate limits, so everything is read again. The first
// argument is not used.
void CCameraPreciseDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (native() && (bits & kStateFormatChanged)) ReadValues(0);
}

// ---- one-slider groups -----------------------------------------------------------------------------

CCameraSliderOptionDlg::CCameraSliderOptionDlg(const CameraRecord* record, const char16_t* template_name,
                                               QWidget* parent)
    : CCameraBaseDlg(record, template_name, parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  g->addWidget(add_slider(kIdOptSlider), 0, 0, 1, 3);
  g->addWidget(add_label(this, kIdOptMinText, QStringLiteral("0")), 1, 0);
  g->addWidget(add_value_text(kIdOptValue), 1, 1, Qt::AlignHCenter);
  g->addWidget(add_label(this, kIdOptMaxText, QString(), Qt::AlignRight), 1, 2);
  // Centres the number between the two limits; this overrides the alignment the label was created
  // with.
  if (auto* v = qobject_cast<QLabel*>(item(kIdOptValue))) v->setAlignment(Qt::AlignCenter);
  g->setColumnStretch(1, 1);
}

void CCameraSliderOptionDlg::set_range_texts(const QString& low, const QString& high) {
  set_label(this, kIdOptMinText, low);
  set_label(this, kIdOptMaxText, high);
}

void CCameraSliderOptionDlg::show_value(int value) { set_label(this, kIdOptValue, QString::number(value)); }

// Black level.

CCameraBlackLevelDlg::CCameraBlackLevelDlg(const CameraRecord* record, QWidget* parent)
    : CCameraSliderOptionDlg(record, u"IDD_CAMERABLACKLEVEL", parent) {
  connect(qobject_cast<QSlider*>(item(kIdOptSlider)), &QSlider::valueChanged, this, [this](int v) { OnMoved(v); });
}

// The 8-bit limit applies unless the camera has kCapRawDeep and its bit depth option reads as
// nonzero. In that case the first row whose flags match wins, so the order of kBlackLevelRows
// matters for a camera that fits several. No match falls back to the 8-bit limit.
int CCameraBlackLevelDlg::Maximum() const {
  IQuilmar* c = native();
  std::int32_t deep = 0;
  if (!c || !cam().has(kCapRawDeep) || c->get_Option(kOptionBitDepth, &deep) < 0 || deep == 0) return kBlackLevelMax8;
  for (const BlackLevelRow& r : kBlackLevelRows)
    if (cam().has(r.flags)) return r.maximum;
  return kBlackLevelMax8;
}

void CCameraBlackLevelDlg::UpdateControls() {
  IQuilmar* c = native();
  std::int32_t level = 0;
  const bool read = c && c->get_Option(kOptionBlackLevel, &level) >= 0;
  enable(kIdOptSlider, read);
  if (!read) return;
  // The limit depends on the current bit depth, so the slider and its right-hand text are set anew
  // at each refresh.
  const int top = Maximum();
  set_slider(this, kIdOptSlider, 0, top, level);
  set_range_texts(QStringLiteral("0"), QString::number(top));
  show_value(level);
}

// Reading and writing are separate abilities: without kCapBlackLevelWrite the slider may move, but
// neither the camera nor the number changes.
void CCameraBlackLevelDlg::OnMoved(int position) {
  IQuilmar* c = native();
  if (!c || !cam().has(kCapBlackLevelWrite)) return;
  // The limit is worked out again because the bit depth may have changed since the slider got its
  // range. After a drop to 8 bits, a position above kBlackLevelMax8 is cut to it.
  const int v = std::min(position, Maximum());
  c->put_Option(kOptionBlackLevel, v);
  show_value(v);
}

// Sharpening.

CCameraUsmDlg::CCameraUsmDlg(const CameraRecord* record, QWidget* parent)
    : CCameraSliderOptionDlg(record, u"IDD_CAMERAUSM", parent) {
  connect(qobject_cast<QSlider*>(item(kIdOptSlider)), &QSlider::valueChanged, this, [this](int v) { OnMoved(v); });
}

void CCameraUsmDlg::InitDialogLayout() {
  // The limits are constants, so the end texts are set once here and UpdateControls does not touch
  // them. The low end carries the translated word for the 0 position.
  set_slider(this, kIdOptSlider, 0, kSharpenMax, 0);
  set_range_texts(QStringLiteral("0 (%1)").arg(key_text(u"ids_dis")), QString::number(kSharpenMax));
  CCameraBaseDlg::InitDialogLayout();
}

void CCameraUsmDlg::UpdateControls() {
  IQuilmar* c = native();
  std::int32_t v = 0;
  const bool read = c && c->get_Option(kOptionSharpening, &v) >= 0;
  if (read) {
    // The slider shows the low 16 bits alone, because OnMoved combines its position with a further
    // setting in the same option. A value of 0x20005 is shown as 5.
    set_slider(this, kIdOptSlider, 0, kSharpenMax, v & 0xFFFF);
    show_value(v & 0xFFFF);
  } else if (cam().capture) {
    // A camera that is open but does not answer for this option shows 0. With no capture handle
    // the last shown value stays.
    set_slider(this, kIdOptSlider, 0, kSharpenMax, 0);
    show_value(0);
  }
  enable(kIdOptSlider, read);
}

void CCameraUsmDlg::OnMoved(int position) {
  // The option holds two settings in one number, so the radius has to go out with every move; the
  // bare position would overwrite it.
  if (IQuilmar* c = native()) c->put_Option(kOptionSharpening, position | kSharpenRadius2);
  show_value(position);
}

// Noise reduction.

CCameraNrDlg::CCameraNrDlg(const CameraRecord* record, QWidget* parent)
    : CCameraSliderOptionDlg(record, u"IDD_CAMERANR", parent) {
  connect(qobject_cast<QSlider*>(item(kIdOptSlider)), &QSlider::valueChanged, this, [this](int v) { OnMoved(v); });
}

void CCameraNrDlg::InitDialogLayout() {
  // Range and end texts are fixed before the base class continues, as in the sharpening group.
  set_slider(this, kIdOptSlider, 0, kDenoiseMax, 0);
  set_range_texts(QStringLiteral("0 (%1)").arg(key_text(u"ids_dis")), QString::number(kDenoiseMax));
  CCameraBaseDlg::InitDialogLayout();
}

void CCameraNrDlg::UpdateControls() {
  IQuilmar* c = native();
  std::int32_t v = 0;
  const bool read = c && c->get_Option(kOptionDenoise, &v) >= 0;
  if (read) {
    // Unlike sharpening, this option is the bare strength, so it is shown and written without a
    // mask.
    set_slider(this, kIdOptSlider, 0, kDenoiseMax, v);
    show_value(v);
  } else if (cam().capture) {
    set_slider(this, kIdOptSlider, 0, kDenoiseMax, 0);
    show_value(0);
  }
  enable(kIdOptSlider, read);
}

void CCameraNrDlg::OnMoved(int position) {
  if (IQuilmar* c = native()) c->put_Option(kOptionDenoise, position);
  // The number follows the slider even when there is no camera to write to.
  show_value(position);
}

// ---- digital binning -------------------------------------------------------------------------------

CCameraBinningDlg::CCameraBinningDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERABINNING", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  method_ = new QComboBox(this);
  method_->setProperty("ctrlId", kIdBinMethod);
  number_ = new QComboBox(this);
  number_->setProperty("ctrlId", kIdBinNumber);
  auto* ml = add_label(this, -1, tr("&Method:"));
  auto* nl = add_label(this, -1, tr("&Number:"));
  ml->setBuddy(method_);
  nl->setBuddy(number_);
  g->addWidget(ml, 0, 0);
  g->addWidget(method_, 0, 1);
  g->addWidget(nl, 1, 0);
  g->addWidget(number_, 1, 1);
  g->setColumnStretch(1, 1);
  // activated answers to the user alone. UpdateControls and ReadValues can therefore set the
  // indexes without calling the hook through OnSelection.
  connect(method_, &QComboBox::activated, this, [this] { OnSelection(); });
  connect(number_, &QComboBox::activated, this, [this] { OnSelection(); });
}

void CCameraBinningDlg::InitDialogLayout() {
  method_->clear();
  // The order counts: index 1 is the entry that stands for kBinAverage in the methods below.
  method_->addItems({key_text(u"ids_sk"), key_text(u"ids_avg")});
  number_->clear();
  // Entry i - 1 stands for a factor of i in both directions, so index 2 is 3 by 3.
  for (int i = 1; i <= kBinFactorMax; ++i)
    number_->addItem(QString::number(i) + key_text(u"ids_mul") + QString::number(i));
  method_->setCurrentIndex(0);
  number_->setCurrentIndex(0);
  CCameraBaseDlg::InitDialogLayout();
}

void CCameraBinningDlg::UpdateControls() {
  IQuilmar* c = native();
  if (!c) {
    enable(kIdBinMethod, false);
    enable(kIdBinNumber, false);
    return;
  }
  std::int32_t v = 1;
  // When the read fails the boxes keep both their selection and their enabled state.
  if (c->get_Option(kOptionBinning, &v) < 0) return;
  method_->setCurrentIndex((v & kBinAverage) ? 1 : 0);
  // The low four bits are the factor. 3 gives index 2 and 8 gives index 7. For 0 or 9, v - 1 has
  // bit 3 set, so the first entry is chosen and the index cannot become -1.
  number_->setCurrentIndex(((v - 1) & 8) ? 0 : (v & 0xF) - 1);
  enable(kIdBinMethod, true);
  enable(kIdBinNumber, true);
}

void CCameraBinningDlg::OnSelection() {
  if (!native() || number_->currentIndex() < 0) return;
  int n = number_->currentIndex() + 1;
  // The averaging bit is added for factors above 1 alone, since 1 by 1 has nothing to combine.
  // Index 1 with the second method sends 2 | kBinAverage, and index 0 sends 1 with either method.
  if (n > 1 && method_->currentIndex() == 1) n |= kBinAverage;
  if (const auto& f = kapp::live_region_hooks().set_binning) f(n, false);
}

void CCameraBinningDlg::ReadValues(int) {
  IQuilmar* c = native();
  if (!c) return;
  std::int32_t v = 1;
  c->get_Option(kOptionBinning, &v);
  method_->setCurrentIndex((v & kBinAverage) ? 1 : 0);
  int f = v & 0xF;
  // Keeps the factor between 1 and kBinFactorMax, so the index below always names an entry of the
  // list.
  if (f == 0 || f > kBinFactorMax) f = 1;
  number_->setCurrentIndex(f - 1);
  // The hook is told the factor that was read, with true as the second argument where OnSelection
  // passes false for a user's choice.
  if (const auto& set = kapp::live_region_hooks().set_binning) set(f, true);
}

}  // namespace kcam
