/*
 * Lets the user set the stream bandwidth and the codec of a camera that sends compressed video.
 * Bandwidth goes straight to the network library and is read back afterwards, so the slider
 * settles on the value the camera holds. The codec group has two sources: a network camera's
 * codecs are addressed by index, a sam device's by FOURCC through codes_. Codec choices leave
 * through the set_video_codec hook of the image window, not through put_para. Values set by code
 * are applied with the widget's signals blocked, so they do not come back as user input.
 */
#include "camera_panel/network_groups.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <set>

#include "camera_panel/camera_panel_ids.h"
#include "kit/image_window_hooks.h"
#include "kit/outside_libraries.h"
#include "outside/corvane/corvane.h"

namespace kcam {
namespace {

// Sizes the buffer in UpdateControls, 4 * 64 = 256 bytes, and caps the count taken from the
// library.
constexpr int kMaxCodecs = 64;
constexpr double kBandwidthUnit = 1024.0;

kapp::NetworkCameraFunctions& net() { return kapp::network_camera_functions(); }

// Reads parameter n of the camera into v; v keeps its preset when the read fails.
bool get_para(HPellind cam, int n, std::int32_t& v) {
  // The library writes into a local, so v keeps its preset even if a failing call has touched its
  // output.
  int got = v;
  if (!cam || !net().get_Para || net().get_Para(cam, n, &got) < 0) return false;
  v = got;
  return true;
}
void put_para(HPellind cam, int n, std::int32_t v) {
  if (cam && net().put_Para) net().put_Para(cam, n, v);
}

}  // namespace

// The set removes duplicates and sorts, so codes 30, 10, 30 come back as 10, 30. SetCodecByIndex
// counts in this order. A zero handle gives an empty list.
std::vector<std::uint32_t> EnumCodecCapabilities(std::uintptr_t capture) {
  std::set<std::uint32_t> found;
  CorvaneCapability* list = nullptr;
  const HCorvane h = reinterpret_cast<HCorvane>(capture);
  const int n = h ? corvane_get_capability(h, &list) : 0;
  for (int i = 0; i < n && list; ++i) found.insert(list[i].fourcc);
  corvane_free_capability(list);
  return {found.begin(), found.end()};
}

QString fourcc_text(std::uint32_t fourcc) {
  if (fourcc == 0) return QStringLiteral("RGB");
  QString s;
  // Takes the bytes from the lowest up: 0x34363248 gives 48, 32, 36, 34 in hex, which reads
  // "H264".
  for (int i = 0; i < 4; ++i) s += QChar(char16_t((fourcc >> (8 * i)) & 0xFF));
  return s;
}

// For example 1536 gives "1.5" and 10240 gives "10.0".
QString bandwidth_text(std::int32_t v) { return v ? QString::number(v / kBandwidthUnit, 'f', 1) : QStringLiteral("0"); }

// ---- bandwidth ------------------------------------------------------------------------------------

CCameraBpsDlg::CCameraBpsDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERASPEED", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  slider_ = add_slider(kIdBpsSlider);
  auto* label = new QLabel(tr("&Bandwidth (Mb/s):"), this);
  label->setBuddy(slider_);
  g->addWidget(label, 0, 0);
  g->addWidget(add_value_text(kIdBpsText), 0, 1);
  g->addWidget(slider_, 1, 0, 1, 2);
  auto* lo = add_value_text(kIdBpsMinText);
  lo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  g->addWidget(lo, 2, 0);
  g->addWidget(add_value_text(kIdBpsMaxText), 2, 1);
  auto* defaults = add_button(kIdBpsDefaults, tr("&Defaults"));
  g->addWidget(defaults, 3, 1, Qt::AlignRight);
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { OnMoved(v); });
  connect(slider_, &QSlider::sliderReleased, this, [this] { OnReleased(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

bool CCameraBpsDlg::available() const {
  return cam().network() && kapp::network_option(cam().net_info.data(), netp::kBandwidth).served;
}

// With the slider's signals blocked OnMoved does not run, so the shown value is not written back,
// and the text has to be set here.
void CCameraBpsDlg::Show(std::int32_t v) {
  const QSignalBlocker block(slider_);
  slider_->setValue(v);
  if (auto* t = qobject_cast<QLabel*>(item(kIdBpsText))) t->setText(bandwidth_text(v));
}

void CCameraBpsDlg::UpdateControls() {
  // A drag begun before the refresh no longer counts; a flag left set would make
  // OnNetworkBandwidth drop reports.
  dragging_ = false;
  const bool on = available();
  enable(kIdBpsSlider, on);
  enable(kIdBpsDefaults, on);
  auto text = [this](int id, std::int32_t v) {
    if (auto* t = qobject_cast<QLabel*>(item(id))) t->setText(bandwidth_text(v));
  };
  if (!on) {
    for (int id : {kIdBpsText, kIdBpsMinText, kIdBpsMaxText}) text(id, 0);
    return;
  }
  const kapp::NetworkOption o = kapp::network_option(cam().net_info.data(), netp::kBandwidth);
  text(kIdBpsMaxText, o.maximum);
  text(kIdBpsMinText, o.minimum);
  {
    // A new range can clamp the old position and emit valueChanged, which OnMoved would send to
    // the camera as a user's choice.
    const QSignalBlocker block(slider_);
    slider_->setRange(o.minimum, o.maximum);
  }
  std::int32_t v = o.def;
  // The default in v is a mere preset: if the read fails, the slider keeps its position and the
  // default is not shown.
  if (get_para(cam().network(), netp::kBandwidth, v)) Show(v);
}

void CCameraBpsDlg::OnMoved(int position) {
  if (!available()) return;
  // True while the handle is held. The position is written at every step of the drag, but the
  // read-back waits for the release so that the handle does not jump under the mouse.
  dragging_ = slider_->isSliderDown();
  if (auto* t = qobject_cast<QLabel*>(item(kIdBpsText))) t->setText(bandwidth_text(position));
  put_para(cam().network(), netp::kBandwidth, position);
  // Keys and page clicks have no release: the camera's value is shown at once.
  if (!dragging_) OnReleased();
}

void CCameraBpsDlg::OnReleased() {
  dragging_ = false;
  if (!available()) return;
  std::int32_t v = kapp::network_option(cam().net_info.data(), netp::kBandwidth).def;
  if (get_para(cam().network(), netp::kBandwidth, v)) Show(v);
}

void CCameraBpsDlg::OnDefaults() {
  if (!available()) return;
  const std::int32_t d = kapp::network_option(cam().net_info.data(), netp::kBandwidth).def;
  // Show moves the slider silently, so the default is written once, by the line below.
  Show(d);
  put_para(cam().network(), netp::kBandwidth, d);
}

// Reports that come during a drag are dropped; OnReleased then fetches the current value.
void CCameraBpsDlg::OnNetworkBandwidth(int option, std::int32_t value) {
  if (option != netp::kBandwidth || dragging_ || !available()) return;
  Show(value);
}

// ---- codec --------------------------------------------------------------------------------------------

CCameraCodecDlg::CCameraCodecDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERACODEC", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  list_ = new QComboBox(this);
  list_->setProperty("ctrlId", kIdCodecList);
  auto* label = new QLabel(tr("&Codec:"), this);
  label->setBuddy(list_);
  g->addWidget(label, 0, 0);
  g->addWidget(list_, 0, 1);
  auto* defaults = add_button(kIdCodecDefaults, tr("&Defaults"));
  g->addWidget(defaults, 1, 1, Qt::AlignRight);
  g->setColumnStretch(1, 1);
  // activated fires for a choice made by the user and not for setCurrentIndex, so selections made
  // by code do not reach OnChosen.
  connect(list_, &QComboBox::activated, this, [this](int i) { OnChosen(i); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

bool CCameraCodecDlg::network_served() const {
  return cam().network() && kapp::network_option(cam().net_info.data(), netp::kCodec).served;
}

bool CCameraCodecDlg::sam_device() const { return cam().kind == kKindEngineDevice && (cam().families & kFamSam); }

void CCameraCodecDlg::SelectQuietly(int index) {
  const QSignalBlocker block(list_);
  list_->setCurrentIndex(index);
}

void CCameraCodecDlg::SelectFourcc(std::uint32_t fourcc) {
  const auto it = std::find(codes_.begin(), codes_.end(), fourcc);
  // An index of -1 clears the selection when the device's code is not in the list.
  SelectQuietly(it == codes_.end() ? -1 : int(it - codes_.begin()));
}

void CCameraCodecDlg::UpdateControls() {
  // codes_ is refilled for a sam device alone; for a network camera it stays empty, and the index
  // in the box is the codec.
  codes_.clear();
  {
    const QSignalBlocker block(list_);
    list_->clear();
  }
  bool on = false;
  if (network_served() && net().get_Codec) {
    char codes[4 * kMaxCodecs] = {};
    // A negative result counts as no codecs, and more than 64 are cut to what the buffer holds.
    const int n = std::clamp(net().get_Codec(cam().net_info.data(), codes), 0, kMaxCodecs);
    {
      const QSignalBlocker block(list_);
      // Each name takes four characters with no terminator, so the length is passed explicitly and
      // padding blanks are trimmed. Entry 2 starts at byte 8.
      for (int i = 0; i < n; ++i) list_->addItem(QString::fromLatin1(codes + 4 * i, 4).trimmed());
    }
    std::int32_t v = kapp::network_option(cam().net_info.data(), netp::kCodec).def;
    get_para(cam().network(), netp::kCodec, v);
    // With three codecs, 0 to 2 select an entry and any other value selects none.
    SelectQuietly(v >= 0 && v < n ? v : -1);
    on = true;
  } else if (sam_device()) {
    codes_ = EnumCodecCapabilities(cam().capture);
    {
      const QSignalBlocker block(list_);
      for (std::uint32_t c : codes_) list_->addItem(fourcc_text(c));
    }
    SelectFourcc(corvane_get_fourcc(reinterpret_cast<HCorvane>(cam().capture)));
    on = true;
  }
  enable(kIdCodecList, on);
  enable(kIdCodecDefaults, on);
}

// The hook gets different things: the index itself for a network camera, the FOURCC found by
// SetCodecByIndex for a sam device.
void CCameraCodecDlg::OnChosen(int index) {
  if (cam().network()) {
    if (auto& set = kapp::image_window_hooks().set_video_codec) set(std::uint32_t(index));
  } else if (sam_device()) {
    SetCodecByIndex(index);
  }
}

void CCameraCodecDlg::OnDefaults() {
  if (network_served()) {
    const std::int32_t d = kapp::network_option(cam().net_info.data(), netp::kCodec).def;
    // Choosing the default again does not reach the hook.
    if (list_->currentIndex() == d) return;
    SelectQuietly(d);
    if (auto& set = kapp::image_window_hooks().set_video_codec) set(std::uint32_t(d));
  } else if (sam_device()) {
    // Index 0 is the smallest FOURCC the device lists.
    SetCodecByIndex(0);
  }
}

void CCameraCodecDlg::SetCodecByIndex(int index) {
  // The capabilities are read afresh, so the index is checked against what the device offers now.
  const std::vector<std::uint32_t> set = EnumCodecCapabilities(cam().capture);
  auto& hook = kapp::image_window_hooks().set_video_codec;
  if (index < 0 || index >= int(set.size()) || !hook) return;
  if (!hook(set[std::size_t(index)])) return;  // no current video window
  codes_ = set;
  // The selection follows the code the device reports after the hook succeeded, which need not be
  // the one requested.
  SelectFourcc(corvane_get_fourcc(reinterpret_cast<HCorvane>(cam().capture)));
}

void CCameraCodecDlg::OnNetworkCodec(std::int32_t index) {
  // A report that repeats the shown index ends here, so the echo of the user's own choice does not
  // call the hook again.
  if (!cam().network() || index < 0 || index >= list_->count() || list_->currentIndex() == index) return;
  SelectQuietly(index);
  if (auto& set = kapp::image_window_hooks().set_video_codec) set(std::uint32_t(index));
}

}  // namespace kcam
