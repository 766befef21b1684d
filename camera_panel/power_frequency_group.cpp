/*
 * Builds the two sets of anti-flicker radio buttons and moves the choice between them and the
 * camera. Both work with one shown value (kHz50, kHz60 or kHzDc), and kHzRows ties that value to a
 * button. The native group reads and writes it directly, while the other group picks a back end
 * from the camera record and, for engine devices, translates through a HzCodes table.
 * UpdateControls reads the camera, marks the button and sets whether the buttons are enabled; a
 * click goes through OnChoice, which may then make the linked exposure group read its values
 * again.
 */
#include "camera_panel/power_frequency_group.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "kit/outside_libraries.h"
#include "outside/sovrak/sovrak.h"
#include "platform/base/wintypes.h"

namespace kcam {
namespace {
// One radio button. The text is only marked for translation in the table, so the constructors must
// still pass it through tr().
struct HzRow {
  int id;
  std::int32_t hz;
  const char* text;
};
const HzRow kHzRows[] = {
    {kIdHz50, kHz50, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "AC (&50 Hz)")},
    {kIdHz60, kHz60, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "AC (&60 Hz)")},
    {kIdHzDc, kHzDc, QT_TRANSLATE_NOOP("kcam::CCameraLsNtvDlg", "&DC")},
};
// Each back end's value of 50 Hz, 60 Hz and DC (the network camera's are the shown ones).
struct HzCodes {
  std::int32_t hz50, hz60, dc;
};
// The same number means different things to different back ends: 1 is 60 Hz for fbs, but 50 Hz for
// his and uvc. A value must therefore go back through the table it came from.
constexpr HzCodes kFbsCodes{0, 1, 2}, kHisCodes{1, 0, 2}, kUvcCodes{1, 2, 0};
constexpr int kFbsPowerProperty = 6, kHisPowerProperty = 27;

// A value that is neither 50 nor 60 Hz is sent as the back end's DC code.
std::int32_t to_device(const HzCodes& c, std::int32_t hz) { return hz == kHz50 ? c.hz50 : hz == kHz60 ? c.hz60 : c.dc; }
// The reverse of to_device, with -1 for a code the table lacks. For example, 0 read from a uvc
// device gives DC, and 3 gives -1.
std::int32_t from_device(const HzCodes& c, std::int32_t v) {
  return v == c.hz50 ? kHz50 : v == c.hz60 ? kHz60 : v == c.dc ? kHzDc : -1;
}
}  // namespace

CCameraLsNtvDlg::CCameraLsNtvDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERALS", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  for (const HzRow& r : kHzRows) {
    auto* b = add_radio(r.id, tr(r.text));
    v->addWidget(b);
    const std::int32_t hz = r.hz;
    connect(b, &QRadioButton::clicked, this, [this, hz] { OnChoice(hz); });
  }
  auto* text = new QLabel(
      tr("The anti-flicker function can remove side-effects that caused by the power-frequency of illumination used "
         "during imaging, including the flicker-bar exhibited by rolling shutter sensor, and blinking issue for global "
         "shutter sensor. Exposure time will be limited only to multiples of 10ms for 50HZ, and multiples of "
         "(1000/120) ms for 60HZ."),
      this);
  text->setProperty("ctrlId", kIdHzText);
  text->setWordWrap(true);
  v->addWidget(text);
}

void CCameraLsNtvDlg::UpdateControls() {
  IQuilmar* c = native();
  std::int32_t hz = kHzDc;
  const bool read = c && c->get_HZ(&hz) == S_OK;
  for (const HzRow& r : kHzRows) enable(r.id, read);
  if (!read) return;  // the marks stay as they were
  for (const HzRow& r : kHzRows)
    if (r.hz == hz) select_radio({kIdHz50, kIdHz60, kIdHzDc}, r.id);
}

void CCameraLsNtvDlg::OnChoice(std::int32_t hz) {
  IQuilmar* c = native();
  if (!c) return;
  c->put_HZ(hz);
  for (const HzRow& r : kHzRows)
    if (r.hz == hz) select_radio({kIdHz50, kIdHz60, kIdHzDc}, r.id);
  // This must follow put_HZ, because the exposure times are read back under the limits of the new
  // frequency.
  if (exposure_) exposure_->ReadValues(0);
}

// ---- network cameras and capture-engine devices ----------------------------------------------------

CCameraLsUvcDlg::CCameraLsUvcDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERALS", parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 4, 8, 4);
  for (const HzRow& r : kHzRows) {
    // The texts are marked under the native group's translation context, so its tr() is needed to
    // find them.
    auto* b = add_radio(r.id, CCameraLsNtvDlg::tr(r.text));
    v->addWidget(b);
    const std::int32_t hz = r.hz;
    connect(b, &QRadioButton::clicked, this, [this, hz] { OnChoice(hz); });
  }
}

// A value outside the table, such as the -1 of from_device, leaves id at 0, which is none of the
// three buttons.
void CCameraLsUvcDlg::ShowChoice(std::int32_t hz) {
  int id = 0;
  for (const HzRow& r : kHzRows)
    if (r.hz == hz) id = r.id;
  select_radio({kIdHz50, kIdHz60, kIdHzDc}, id);
}

bool CCameraLsUvcDlg::ReadDevice(std::int32_t* hz) {
  if (cam().kind != kKindEngineDevice) return false;
  // 2 is the DC code of both fbs and his, so with no device object these two branches show DC.
  // They also turn an unknown code into DC and still return true, which keeps the buttons enabled.
  std::int32_t v = 2;
  if (cam().families & kFamFbs) {
    if (cam().device) cam().device->get(kFamFbs, kFbsPowerProperty, &v);
    *hz = from_device(kFbsCodes, v);
    if (*hz < 0) *hz = kHzDc;
    return true;
  }
  if (cam().families & kFamHisGen10) {
    if (cam().device) cam().device->get(kFamHis, kHisPowerProperty, &v);
    *hz = from_device(kHisCodes, v);
    if (*hz < 0) *hz = kHzDc;
    return true;
  }
  // Unlike the branches above, uvc must answer for both the property's range and its value, or the
  // group is disabled.
  SovrakRange r;
  std::int32_t flags = 0;
  if (!cam().uvc || cam().uvc->range(SovrakProperty::PowerLine, &r) != kSovrakOk ||
      cam().uvc->get(SovrakProperty::PowerLine, &v, &flags) != kSovrakOk)
    return false;
  *hz = from_device(kUvcCodes, v);
  return true;
}

void CCameraLsUvcDlg::UpdateControls() {
  bool on = false;
  if (cam().kind == kKindNetwork) {
    const auto& f = kapp::network_camera_functions();
    int w = 0;
    // A network camera's value needs no table. It counts as read only if the option is served, the
    // function exists and get_Para returns 0.
    on = cam().network() && kapp::network_option(cam().net_info.data(), netp::kPowerFrequency).served && f.get_Para &&
         f.get_Para(cam().network(), netp::kPowerFrequency, &w) == 0;
    if (on) ShowChoice(w);
  } else if (std::int32_t hz = -1; ReadDevice(&hz)) {
    on = true;
    ShowChoice(hz);
  }
  for (const HzRow& r : kHzRows) enable(r.id, on);
}

// Only the mark follows a format change or the device's own dialog; the enabled state is left to
// UpdateControls.
void CCameraLsUvcDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (cam().kind != kKindEngineDevice || !(bits & (kStateFormatChanged | kStateDeviceDialog1))) return;
  if (std::int32_t hz = -1; ReadDevice(&hz)) ShowChoice(hz);
}

void CCameraLsUvcDlg::ShowNetworkValue(std::int32_t value) {
  if (cam().kind == kKindNetwork) ShowChoice(value);
}

void CCameraLsUvcDlg::OnChoice(std::int32_t hz) {
  // The choice stays marked whatever the camera did with it.
  ShowChoice(hz);
  if (cam().kind == kKindNetwork) {
    const auto& f = kapp::network_camera_functions();
    if (cam().network() && f.put_Para && kapp::network_option(cam().net_info.data(), netp::kPowerFrequency).served)
      f.put_Para(cam().network(), netp::kPowerFrequency, hz);
    return;
  }
  if (cam().kind != kKindEngineDevice) return;
  // The families are tested in the same order as in ReadDevice, so a choice is written to the back
  // end it was read from.
  if (cam().families & kFamFbs) {
    if (cam().device) cam().device->put(kFamFbs, kFbsPowerProperty, to_device(kFbsCodes, hz));
  } else if (cam().families & kFamHisGen10) {
    if (cam().device) cam().device->put(kFamHis, kHisPowerProperty, to_device(kHisCodes, hz));
  } else if (cam().uvc) {
    cam().uvc->set(SovrakProperty::PowerLine, to_device(kUvcCodes, hz), kSovrakManual);
  }
  if ((cam().families & kFamHisGen11) && exposure_) exposure_->ReadValues(0);
}

}  // namespace kcam
