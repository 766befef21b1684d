/*
 * Builds the miscellaneous control groups of the camera panel and carries values both ways between
 * widgets and camera. Reading starts in UpdateControls, which decides from the camera's kind and
 * families what is enabled and then shows the camera's values; a click or slider move runs the
 * other way and writes to the native interface, the engine device, the UVC layer or the network
 * library. Qt also signals changes made by code, so values are shown with showing_ set, which
 * stops a value just read from being written back. Ranges must be set before values, because a
 * slider clamps to its range. Handlers test the camera again before they write, since it may have
 * changed after the controls were enabled.
 */
#include "camera_panel/misc_groups.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/outside_libraries.h"
#include "platform/ui/translation.h"
#include "platform/ui/window.h"

namespace kcam {
namespace {

// The tone-mapping list: entry and the option value.
struct ToneRow {
  // Id of the translated text, looked up when the list is filled.
  const char16_t* key;
  std::int32_t curve;
};
// The order is the order of the combo box entries. The logarithmic curve must stay first:
// InitDialogLayout, ReadValues and OnDefaults select it as index 0.
constexpr ToneRow kToneRows[] = {
    {u"ids_log", kCurveLogarithmic}, {u"ids_poly", kCurvePolynomial}, {u"ids_dis", kCurveOff}};

// Posted rather than sent, so the command runs from the message loop after the click handler has
// returned. Without a main frame the command is dropped.
void post_to_main_frame(std::uint32_t command) {
  if (kapp::frame()) ui::PostMessage(kapp::frame_window()->hwnd(), ui::WM_COMMAND, command, 0);
}

// A network camera's negative through the network-camera library (false: it has no such call).
bool get_network_negative(HPellind camera, int* value) {
  // The library's functions are held as pointers that may be null, so the pointer is tested before
  // the call. A result below 0 counts as failure, and callers start with 0 in their variable so
  // that a missing function reads as not negative.
  const auto& f = kapp::network_camera_functions();
  return camera && f.get_Negative && f.get_Negative(camera, value) >= 0;
}
void put_network_negative(HPellind camera, int value) {
  const auto& f = kapp::network_camera_functions();
  // A null camera or a missing function makes this a no-op, so callers need not test for a network
  // camera first.
  if (camera && f.put_Negative) f.put_Negative(camera, value);
}

}  // namespace

// ---- device format -----------------------------------------------------------------------------

CCameraFormatDlg::CCameraFormatDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAFORMAT", parent) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 4, 8, 4);
  auto* properties = add_button(kIdFormatProperties, tr("&Properties"));
  properties->setIcon(kapp::named_icon("device-properties"));
  auto* format = add_button(kIdFormatFormat, tr("&Format"));
  format->setIcon(kapp::named_icon("image-type"));
  h->addWidget(properties);
  h->addWidget(format);
  // Both buttons go through OnCommand, which checks the device again and picks the destination.
  connect(properties, &QPushButton::clicked, this, [this] { OnCommand(kCmdDeviceProperties); });
  connect(format, &QPushButton::clicked, this, [this] { OnCommand(kCmdDeviceFormat); });
}

// Needs an open capture as well as a plain UVC device; both buttons and OnCommand depend on this
// one test.
bool CCameraFormatDlg::plain() const { return cam().capture != 0 && cam().plain_uvc(); }

void CCameraFormatDlg::EnableButtons() {
  enable(kIdFormatProperties, plain());
  enable(kIdFormatFormat, plain());
}

void CCameraFormatDlg::OnCommand(std::uint32_t command) {
  // OnCommand is public and the buttons may show an older state, so the condition is checked here
  // too.
  if (!plain()) return;
  // A handler set in post_command replaces the main frame entirely; the command does not go to
  // both.
  if (post_command) post_command(command);
  else post_to_main_frame(command);
}

// ---- native misc -------------------------------------------------------------------------------

CCameraMiscNtvDlg::CCameraMiscNtvDlg(bool tone, const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMISC", parent), tone_(tone) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* negative = add_check(kIdMiscNegative, tr("&Negative"));
  auto* low = add_check(kIdMiscLowNoise, tr("&Low Noise"));
  g->addWidget(negative, 0, 0, 1, 2);
  g->addWidget(low, 1, 0, 1, 2);
  // The next free grid row: the Defaults button lands in row 2 without tone mapping and in row 3
  // with it.
  int row = 2;
  // Without tone mapping tone_list_ stays null, and the later steps that touch the list test the
  // pointer instead of tone_.
  if (tone) {
    auto* label = new QLabel(tr("&Tone Mapping:"), this);
    tone_list_ = new QComboBox(this);
    tone_list_->setProperty("ctrlId", kIdMiscTone);
    label->setBuddy(tone_list_);
    g->addWidget(label, row, 0);
    g->addWidget(tone_list_, row, 1);
    ++row;
    // currentIndexChanged also fires when code fills the list or selects an entry, so showing_
    // decides whether the change is the user's and may reach the camera.
    connect(tone_list_, &QComboBox::currentIndexChanged, this, [this](int i) {
      if (!showing_) OnTone(i);
    });
  }
  auto* defaults = add_button(kIdMiscDefaults, tr("&Defaults"));
  g->addWidget(defaults, row, 1, Qt::AlignRight);
  // clicked, unlike toggled, is not emitted by setChecked, so these boxes need no showing_ guard.
  connect(negative, &QCheckBox::clicked, this, [this] { OnNegative(); });
  connect(low, &QCheckBox::clicked, this, [this] { OnLowNoise(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

void CCameraMiscNtvDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  auto* low = static_cast<QCheckBox*>(item(kIdMiscLowNoise));
  low->setText(QStringLiteral("%1 (%2)").arg(low->text(), ui::translated_text(u"ids_lntip")));
  if (tone_list_) {
    // Adding the first entry to an empty combo box selects it and emits a change. Unguarded, that
    // would send the logarithmic curve to the camera before its own curve has been read.
    showing_ = true;
    tone_list_->clear();
    for (const ToneRow& r : kToneRows) tone_list_->addItem(ui::translated_text(r.key));
    tone_list_->setCurrentIndex(0);
    showing_ = false;
  }
  // Comes after the list is filled, because ReadValues selects one of its entries.
  UpdateControls();
}

// True for either route that can carry the negative; low noise and tone mapping need the native
// one.
bool CCameraMiscNtvDlg::served() const { return native() != nullptr || cam().network() != nullptr; }

void CCameraMiscNtvDlg::UpdateControls() {
  const bool on = served();
  enable(kIdMiscNegative, on);
  enable(kIdMiscDefaults, on);
  // Network cameras have no tone curve: the list would send nothing.
  if (tone_list_) enable(kIdMiscTone, native() != nullptr);
  enable(kIdMiscLowNoise, native() && cam().has(kCapLowNoise));
  // Must come last: ReadValues disables low noise or tone mapping again when the camera fails to
  // return that option, and the enabling above would undo this.
  ReadValues(0);
}

void CCameraMiscNtvDlg::ReadValues(int) {
  IQuilmar* c = native();
  // Stays 0 when there is neither a native nor a network camera, which clears the box.
  std::int32_t n = 0;
  if (c) c->get_Negative(&n);
  else if (int v = 0; get_network_negative(cam().network(), &v)) n = v;
  check(kIdMiscNegative, n != 0);
  std::int32_t low = 0;
  // A null camera and a failed read are treated alike: the box is cleared and disabled, so it does
  // not show a state the camera never reported.
  const bool low_read = c && c->get_Option(kOptionLowNoise, &low) >= 0;
  if (low_read) {
    check(kIdMiscLowNoise, low != 0);
  } else {
    check(kIdMiscLowNoise, false);
    enable(kIdMiscLowNoise, false);
  }
  // With no native camera the list keeps its present entry; UpdateControls has already disabled
  // it.
  if (tone_list_ && c) {
    std::int32_t tone = kCurveLogarithmic;
    const bool read = c->get_Option(kOptionCurve, &tone) >= 0;
    if (read) {
      showing_ = true;
      for (int i = 0; i < int(std::size(kToneRows)); ++i)
        if (kToneRows[i].curve == tone) tone_list_->setCurrentIndex(i);
      // A curve that is not in the table matches nothing in the loop and would leave the previous
      // entry standing, so it is shown as entry 0. For the polynomial curve the loop selects entry
      // 1 and this line does nothing.
      if (tone != kCurveOff && tone != kCurvePolynomial) tone_list_->setCurrentIndex(0);
      showing_ = false;
    }
    enable(kIdMiscTone, read);
  }
}

void CCameraMiscNtvDlg::OnNegative() {
  // The box has already changed when clicked arrives, so this is the new state.
  const int on = checked(kIdMiscNegative) ? 1 : 0;
  if (IQuilmar* c = native()) c->put_Negative(on);
  else put_network_negative(cam().network(), on);
}

void CCameraMiscNtvDlg::OnLowNoise() {
  if (IQuilmar* c = native()) c->put_Option(kOptionLowNoise, checked(kIdMiscLowNoise) ? 1 : 0);
}

void CCameraMiscNtvDlg::OnTone(int entry) {
  IQuilmar* c = native();
  // The index is -1 when a combo box has no selection, so it is checked at both ends before it is
  // used on the table.
  if (!c || entry < 0 || entry >= int(std::size(kToneRows))) return;
  c->put_Option(kOptionCurve, kToneRows[entry].curve);
}

void CCameraMiscNtvDlg::OnDefaults() {
  // Resets the negative and, where there is a list, the tone curve. Low noise is left as it is.
  if (!served()) return;
  IQuilmar* c = native();
  if (c) c->put_Negative(0);
  else put_network_negative(cam().network(), 0);
  check(kIdMiscNegative, false);
  if (tone_list_ && c) {
    // Written directly and not through the list: selecting entry 0 when it is already current
    // emits no signal, so the camera might otherwise get nothing. The guard below prevents a
    // second write when the entry does change.
    c->put_Option(kOptionCurve, kCurveLogarithmic);
    showing_ = true;
    tone_list_->setCurrentIndex(0);
    showing_ = false;
  }
}

// ---- fbs misc ------------------------------------------------------------------------------------

CCameraMiscFbsDlg::CCameraMiscFbsDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMISC", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  const std::vector<SliderRow> rows = {{kIdSharpLabel, kIdSharpText, kIdSharpSlider, tr("&Sharpness:")},
                                       {kIdDenoiseLabel, kIdDenoiseText, kIdDenoiseSlider, tr("De&noise:")}};
  // Runs parallel to rows: the property at index i belongs to the slider at index i.
  const int numbers[] = {prop::kFbsSharpness, prop::kFbsDenoise};
  const int r = add_slider_rows(g, 0, rows, {}, [this, &rows, &numbers](int i, QSlider* s, QLabel*) {
    s->setPageStep(1);
    // Copied into plain integers because rows and numbers end with the constructor, while the
    // connected lambda lives on and must not refer to them.
    const int slider = rows[i].slider, id = rows[i].text, number = numbers[i];
    connect(s, &QSlider::valueChanged, this, [this, slider, id, number] {
      if (!showing_) OnSlider(slider, id, number);
    });
  });
  auto* defaults = add_button(kIdMiscDefaults, tr("&Defaults"));
  g->addWidget(defaults, r, 1, Qt::AlignRight);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

// Callers of ReadDeviceValues rely on the device part of this test, as that method uses the
// pointer unchecked.
bool CCameraMiscFbsDlg::served() const { return cam().engine(kFamFbs) && cam().device; }

void CCameraMiscFbsDlg::Show(int slider, int text, int value) {
  // setValue emits valueChanged at once, within the call, so the flag needs to be set only around
  // it to keep OnSlider from writing the value back.
  showing_ = true;
  static_cast<QSlider*>(item(slider))->setValue(value);
  static_cast<QLabel*>(item(text))->setText(QString::number(value));
  showing_ = false;
}

void CCameraMiscFbsDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // Set before the values below, because setValue clamps to the range in force at that moment.
  static_cast<QSlider*>(item(kIdSharpSlider))->setRange(0, kFbsSharpMax);
  static_cast<QSlider*>(item(kIdDenoiseSlider))->setRange(0, kFbsDenoiseMax);
  // The defaults stand in until UpdateControls reads the device, and remain on show when there is
  // none.
  Show(kIdSharpSlider, kIdSharpText, kFbsSharpDefault);
  Show(kIdDenoiseSlider, kIdDenoiseText, kFbsDenoiseDefault);
  UpdateControls();
}

void CCameraMiscFbsDlg::UpdateControls() {
  if (served()) {
    ReadDeviceValues();
    return;
  }
  for (int id : {kIdMiscDefaults, kIdSharpSlider, kIdDenoiseSlider}) enable(id, false);
}

void CCameraMiscFbsDlg::ReadDeviceValues() {
  // Precondition: served() is true. UpdateControls and OnStateFlags both check it before calling.
  for (int id : {kIdMiscDefaults, kIdSharpSlider, kIdDenoiseSlider}) enable(id, true);
  // Each value is shown only if its read succeeds; after a failed read the slider and its text
  // keep what they had.
  std::int32_t v = kFbsSharpDefault;
  if (cam().device->get(kFamFbs, prop::kFbsSharpness, &v) >= 0) Show(kIdSharpSlider, kIdSharpText, v);
  v = kFbsDenoiseDefault;
  if (cam().device->get(kFamFbs, prop::kFbsDenoise, &v) >= 0) Show(kIdDenoiseSlider, kIdDenoiseText, v);
}

void CCameraMiscFbsDlg::OnStateFlags(bool, std::uint32_t bits) {
  // The first argument is ignored, so a change of these bits in either direction causes a fresh
  // read.
  if ((bits & (kStateFormatChanged | kStateDeviceDialog1)) && served()) ReadDeviceValues();
}

void CCameraMiscFbsDlg::OnSlider(int slider, int text, int number) {
  if (!served()) return;
  const int v = static_cast<QSlider*>(item(slider))->value();
  static_cast<QLabel*>(item(text))->setText(QString::number(v));
  cam().device->put(kFamFbs, number, v);
}

void CCameraMiscFbsDlg::OnDefaults() {
  if (!served()) return;
  // Show suppresses OnSlider, so each default has to be written to the device separately.
  Show(kIdSharpSlider, kIdSharpText, kFbsSharpDefault);
  cam().device->put(kFamFbs, prop::kFbsSharpness, kFbsSharpDefault);
  Show(kIdDenoiseSlider, kIdDenoiseText, kFbsDenoiseDefault);
  cam().device->put(kFamFbs, prop::kFbsDenoise, kFbsDenoiseDefault);
}

// ---- network, UVC, his and sam misc ---------------------------------------------------------------

CCameraMiscUvcNetDlg::CCameraMiscUvcNetDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMISC", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  const std::vector<SliderRow> rows = {{kIdSharpLabel, kIdSharpText, kIdSharpSlider, tr("&Sharpness:")},
                                       {kIdDenoiseLabel, kIdDenoiseText, kIdDenoiseSlider, tr("Den&oise:")}};
  // Carries the last slider from one callback to the next to chain the tab order; after the rows
  // are built it links the last slider to the Negative box.
  QWidget* previous = nullptr;
  const int r = add_slider_rows(g, 0, rows, {}, [this, &rows, &previous](int i, QSlider* s, QLabel*) {
    s->setPageStep(1);
    const int slider = rows[i].slider;
    connect(s, &QSlider::valueChanged, this, [this, slider] {
      if (!showing_) OnSlider(slider);
    });
    // valueChanged reports each step, from mouse or keyboard; sliderReleased marks the end of a
    // drag, when the dragged flag is cleared and the final value is settled.
    connect(s, &QSlider::sliderReleased, this, [this, slider] { OnSliderReleased(slider); });
    if (previous) setTabOrder(previous, s);
    previous = s;
  });
  auto* negative = add_check(kIdMiscNegative, tr("&Negative"));
  auto* defaults = add_button(kIdMiscDefaults, tr("&Defaults"));
  g->addWidget(negative, r, 0);
  g->addWidget(defaults, r, 1, Qt::AlignRight);
  setTabOrder(previous, negative);
  setTabOrder(negative, defaults);
  connect(negative, &QCheckBox::clicked, this, [this] { OnNegative(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
}

bool CCameraMiscUvcNetDlg::engine_family() const {
  return cam().kind == kKindEngineDevice && (cam().families & (kFamHis | kFamSam));
}

bool CCameraMiscUvcNetDlg::plain() const { return cam().plain_uvc(); }

void CCameraMiscUvcNetDlg::Show(int slider, int text, std::int32_t value) {
  showing_ = true;
  static_cast<QSlider*>(item(slider))->setValue(value);
  showing_ = false;
  static_cast<QLabel*>(item(text))->setText(QString::number(value));
}

void CCameraMiscUvcNetDlg::SetRange(int slider, int text, bool available, std::int32_t min, std::int32_t max) {
  // Narrowing a range can move the slider by itself: one at 60 given the range 0..50 jumps to 50
  // and emits valueChanged. The guard keeps that clamped value from being sent to the camera.
  showing_ = true;
  if (available) {
    static_cast<QSlider*>(item(slider))->setRange(min, max);
  } else {
    // The text is set here only for a missing feature. For an available one the caller follows
    // with Show, once it has read a value.
    static_cast<QSlider*>(item(slider))->setRange(0, 0);
    static_cast<QLabel*>(item(text))->setText(QStringLiteral("0"));
  }
  showing_ = false;
}

void CCameraMiscUvcNetDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  // Both features start as missing, so the sliders cannot move before UpdateControls finds what
  // the camera offers.
  SetRange(kIdSharpSlider, kIdSharpText, false, 0, 0);
  SetRange(kIdDenoiseSlider, kIdDenoiseText, false, 0, 0);
  UpdateControls();
}

void CCameraMiscUvcNetDlg::UpdateControls() {
  // Forgets what the previous read found. ReadDeviceValues only raises denoise_available_ and does
  // not lower it, so without this reset a feature could carry over into the new state.
  sharp_dragged_ = denoise_dragged_ = sharp_available_ = denoise_available_ = 0;
  sharp_default_ = denoise_default_ = denoise_value_ = 0;
  const auto off = [this] {
    for (int id : {kIdMiscDefaults, kIdSharpSlider, kIdDenoiseSlider}) enable(id, false);
  };
  if (cam().kind == kKindEngineDevice) {
    if (plain()) ReadUvcValues();
    else if (engine_family()) ReadDeviceValues();
    else off();  // fbs devices have their own group
  } else if (cam().kind == kKindNetwork) {
    ReadNetworkValues();
  } else {
    off();
  }
  // Starts at 0, and anything below 1 leaves the box clear, so a result below 0 is not shown as a
  // tick.
  int negative = 0;
  if (cam().kind == kKindNetwork) get_network_negative(cam().network(), &negative);
  else if (cam().kind == kKindEngineDevice && cam().device) negative = cam().device->get_negative();
  check(kIdMiscNegative, negative > 0);
  // The negative needs an open capture and either a network camera or an engine device outside the
  // fbs family. An open his device gets the box enabled; an open fbs device does not.
  const bool negative_served = cam().capture != 0 && (cam().kind == kKindNetwork ||
                                                      (cam().kind == kKindEngineDevice && !(cam().families & kFamFbs)));
  enable(kIdMiscNegative, negative_served);
}

bool CCameraMiscUvcNetDlg::ReadUvcSharpness(std::int32_t* min, std::int32_t* max) {
  SovrakRange r;
  // On this early return min and max are left untouched, so callers set them to 0 beforehand.
  if (!cam().uvc || cam().uvc->range(SovrakProperty::Sharpness, &r) != kSovrakOk) return false;
  *min = r.min, *max = r.max;
  // The range and default are stored even when the result is false because the device can set
  // sharpness automatically; sharp_available_ tells whether they may be used.
  sharp_default_ = r.def;
  // A sharpness the device also sets by itself is not the slider's to move.
  return r.flags == kSovrakManual;
}

void CCameraMiscUvcNetDlg::PutUvcSharpness(std::int32_t v) {
  // Written with the manual flag, matching the only mode ReadUvcSharpness accepts.
  if (cam().uvc) cam().uvc->set(SovrakProperty::Sharpness, v, kSovrakManual);
}

void CCameraMiscUvcNetDlg::ReadUvcValues() {
  std::int32_t min = 0, max = 0;
  sharp_available_ = ReadUvcSharpness(&min, &max);
  enable(kIdSharpSlider, sharp_available_);
  enable(kIdMiscDefaults, cam().capture != 0 && plain());
  // The UVC path here has no denoise, so that slider is disabled and brought to 0..0.
  enable(kIdDenoiseSlider, false);
  SetRange(kIdDenoiseSlider, kIdDenoiseText, false, 0, 0);
  Show(kIdDenoiseSlider, kIdDenoiseText, 0);
  // The range goes in before the value; otherwise a value outside the old range would be clamped.
  SetRange(kIdSharpSlider, kIdSharpText, sharp_available_, min, max);
  std::int32_t v = 0, flags = 0;
  // sharp_available_ is true only if ReadUvcSharpness got through cam().uvc, so the pointer needs
  // no test of its own here.
  if (sharp_available_ && cam().uvc->get(SovrakProperty::Sharpness, &v, &flags) == kSovrakOk)
    Show(kIdSharpSlider, kIdSharpText, v);
}

void CCameraMiscUvcNetDlg::ReadDeviceValues() {
  EngineDevice* d = cam().device;
  // Decides the route for sharpness: the engine property from generation 10 on, the UVC layer for
  // older his devices and for sam. OnSlider and OnDefaults must take the same branch, or they
  // would write where nothing was read.
  const bool gen10 = (cam().families & kFamHisGen10) != 0;
  std::int32_t min = 0, max = 0;
  if (gen10) {
    sharp_available_ = 1;
    if (d) d->range(kFamHis, prop::kHisSharpness, &min, &max, &sharp_default_);
  } else {
    sharp_available_ = ReadUvcSharpness(&min, &max);
  }
  enable(kIdSharpSlider, sharp_available_);
  enable(kIdMiscDefaults, cam().capture != 0 && engine_family());
  SetRange(kIdSharpSlider, kIdSharpText, sharp_available_, min, max);
  if (sharp_available_) {
    std::int32_t v = 0, flags = 0;
    if (gen10) {
      if (d && d->get(kFamHis, prop::kHisSharpness, &v) >= 0) Show(kIdSharpSlider, kIdSharpText, v);
    } else if (cam().uvc && cam().uvc->get(SovrakProperty::Sharpness, &v, &flags) == kSovrakOk) {
      Show(kIdSharpSlider, kIdSharpText, v);
    }
  }
  // The same pair now carries the denoise range, so the sharpness limits must not linger in it.
  min = max = 0;
  // A successful read is what proves that the device has denoise; sam devices are not asked. The
  // value is kept in denoise_value_ for the second write when the slider is released.
  if ((cam().families & kFamHis) && d && d->get(kFamHis, prop::kHisDenoise, &denoise_value_) >= 0) {
    denoise_available_ = 1;
    d->range(kFamHis, prop::kHisDenoise, &min, &max, &denoise_default_);
  }
  SetRange(kIdDenoiseSlider, kIdDenoiseText, denoise_available_, min, max);
  Show(kIdDenoiseSlider, kIdDenoiseText, denoise_available_ ? denoise_value_ : 0);
  enable(kIdDenoiseSlider, denoise_available_);
}

void CCameraMiscUvcNetDlg::ReadNetworkValues() {
  // Availability, limits and default come from the camera's information record; the current value
  // is asked from the camera itself further down.
  const kapp::NetworkOption sharp = kapp::network_option(cam().net_info.data(), kNetSharpness);
  const kapp::NetworkOption denoise = kapp::network_option(cam().net_info.data(), kNetDenoise);
  sharp_available_ = sharp.served, sharp_default_ = sharp.def;
  denoise_available_ = denoise.served, denoise_default_ = denoise.def;
  enable(kIdSharpSlider, sharp_available_);
  enable(kIdDenoiseSlider, denoise_available_);
  enable(kIdMiscDefaults, cam().capture != 0 && cam().network());
  SetRange(kIdSharpSlider, kIdSharpText, sharp_available_, sharp.minimum, sharp.maximum);
  SetRange(kIdDenoiseSlider, kIdDenoiseText, denoise_available_, denoise.minimum, denoise.maximum);
  const auto& f = kapp::network_camera_functions();
  int v = 0;
  if (sharp_available_ && f.get_Para && f.get_Para(cam().network(), kNetSharpness, &v) >= 0)
    Show(kIdSharpSlider, kIdSharpText, v);
  if (denoise_available_ && f.get_Para && f.get_Para(cam().network(), kNetDenoise, &v) >= 0) {
    denoise_value_ = v;
    Show(kIdDenoiseSlider, kIdDenoiseText, v);
  }
}

void CCameraMiscUvcNetDlg::OnStateFlags(bool, std::uint32_t bits) {
  // Network cameras report through ShowNetworkValue, and fbs devices have their own group.
  if (cam().kind != kKindEngineDevice || (cam().families & kFamFbs)) return;
  if (!(bits & (kStateFormatChanged | kStateDeviceDialog1))) return;
  // The format change or the device's own dialog may have altered the values, so they are read
  // again by the same route as in UpdateControls.
  if (engine_family()) ReadDeviceValues();
  else ReadUvcValues();
}

void CCameraMiscUvcNetDlg::OnSlider(int slider) {
  auto* s = static_cast<QSlider*>(item(slider));
  const std::int32_t v = s->value();
  const bool sharp = slider == kIdSharpSlider;
  if (cam().kind == kKindEngineDevice && plain()) {
    // A plain UVC device has no denoise here, so a move of that slider is ignored.
    if (!sharp) return;
    static_cast<QLabel*>(item(kIdSharpText))->setText(QString::number(v));
    if (sharp_available_) PutUvcSharpness(v);
  } else if (engine_family()) {
    if (sharp && sharp_available_) {
      static_cast<QLabel*>(item(kIdSharpText))->setText(QString::number(v));
      if (cam().families & kFamHisGen10) {
        if (cam().device) cam().device->put(kFamHis, prop::kHisSharpness, v);
      } else {
        PutUvcSharpness(v);
      }
    } else if (!sharp && (cam().families & kFamHis) && denoise_available_) {
      // Remembered so that OnSliderReleased can send the last value again.
      denoise_value_ = v;
      static_cast<QLabel*>(item(kIdDenoiseText))->setText(QString::number(v));
      if (cam().device) cam().device->put(kFamHis, prop::kHisDenoise, v);
    }
  } else if (HPellind net = cam().network()) {
    // Held by the mouse: the camera's own reports wait until it is let go.
    if (s->isSliderDown()) (sharp ? sharp_dragged_ : denoise_dragged_) = 1;
    static_cast<QLabel*>(item(sharp ? kIdSharpText : kIdDenoiseText))->setText(QString::number(v));
    const auto& f = kapp::network_camera_functions();
    if (f.put_Para && (sharp ? sharp_available_ : denoise_available_))
      f.put_Para(net, sharp ? kNetSharpness : kNetDenoise, v);
  }
}

void CCameraMiscUvcNetDlg::OnSliderReleased(int slider) {
  const bool sharp = slider == kIdSharpSlider;
  (sharp ? sharp_dragged_ : denoise_dragged_) = 0;
  // The dragged flag is already down here, so reports arriving from now on are shown again.
  if (HPellind net = cam().network()) {
    // The camera may have taken another value than the one sent last: show its own.
    const auto& f = kapp::network_camera_functions();
    int v = 0;
    if ((sharp ? sharp_available_ : denoise_available_) && f.get_Para &&
        f.get_Para(net, sharp ? kNetSharpness : kNetDenoise, &v) >= 0)
      Show(slider, sharp ? kIdSharpText : kIdDenoiseText, v);
  } else if (!sharp && cam().engine(kFamHis) && denoise_available_ && cam().device) {
    // For his devices the last denoise value is written once more when the drag ends; sharpness is
    // not repeated.
    cam().device->put(kFamHis, prop::kHisDenoise, denoise_value_);
  }
}

void CCameraMiscUvcNetDlg::ShowNetworkValue(int parameter, std::int32_t value) {
  // Show keeps the camera's report from being sent back to it as a new setting. Parameters other
  // than these two are ignored.
  if (parameter == kNetSharpness && !sharp_dragged_ && sharp_available_) Show(kIdSharpSlider, kIdSharpText, value);
  else if (parameter == kNetDenoise && !denoise_dragged_ && denoise_available_)
    Show(kIdDenoiseSlider, kIdDenoiseText, value);
}

void CCameraMiscUvcNetDlg::OnNegative() {
  if (!cam().capture) return;
  const int on = checked(kIdMiscNegative) ? 1 : 0;
  // The same families as in UpdateControls, where the box is enabled; anything else is left alone.
  if (cam().kind == kKindEngineDevice && !(cam().families & kFamFbs)) {
    if (cam().device) cam().device->put_negative(on);
  } else if (cam().kind == kKindNetwork) {
    put_network_negative(cam().network(), on);
  }
}

void CCameraMiscUvcNetDlg::OnDefaults() {
  if (engine_family()) {
    // A missing sharpness has the range 0..0, so 0 is the value that fits its slider.
    const std::int32_t s = sharp_available_ ? sharp_default_ : 0;
    Show(kIdSharpSlider, kIdSharpText, s);
    if (sharp_available_) {
      if (cam().families & kFamHisGen10) {
        if (cam().device) cam().device->put(kFamHis, prop::kHisSharpness, s);
      } else {
        PutUvcSharpness(s);
      }
    }
    if (denoise_available_) {
      // Updated along with the slider, so that a later release without a move sends the default
      // and not the value from before.
      denoise_value_ = denoise_default_;
      Show(kIdDenoiseSlider, kIdDenoiseText, denoise_value_);
      if (cam().device) cam().device->put(kFamHis, prop::kHisDenoise, denoise_value_);
    }
  } else if (cam().kind == kKindEngineDevice && plain()) {
    if (sharp_available_) PutUvcSharpness(sharp_default_);
    Show(kIdSharpSlider, kIdSharpText, sharp_available_ ? sharp_default_ : 0);
  } else if (HPellind net = cam().network()) {
    const auto& f = kapp::network_camera_functions();
    // Written explicitly, because Show does not let the slider's change reach OnSlider.
    if (sharp_available_ && f.put_Para) f.put_Para(net, kNetSharpness, sharp_default_);
    Show(kIdSharpSlider, kIdSharpText, sharp_available_ ? sharp_default_ : 0);
    if (denoise_available_ && f.put_Para) f.put_Para(net, kNetDenoise, denoise_default_);
    Show(kIdDenoiseSlider, kIdDenoiseText, denoise_available_ ? denoise_default_ : 0);
  } else {
    return;  // fbs devices and other kinds: nothing here
  }
  // The box is cleared even with no capture open; the camera itself is written only when there is
  // one.
  check(kIdMiscNegative, false);
  if (!cam().capture) return;
  if (cam().kind == kKindNetwork) put_network_negative(cam().network(), 0);
  else if (cam().device) cam().device->put_negative(0);
}

}  // namespace kcam
