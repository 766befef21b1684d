/*
 * Implements the groups that change how the picture is delivered: flip, rotation, colour or grey,
 * conversion gain, bit depth and pixel format. A click writes the setting to the camera, and where
 * a read-back follows, the buttons then show what the camera holds rather than what was asked.
 * Flip and colour choose their calls by testing for a native object, then a network handle, then a
 * capture-engine device; rotation, conversion gain, bit depth and pixel format act on native
 * cameras only. Flips and turns reach the image window through shared hooks, while the two format
 * groups notify their owner.
 */
#include "camera_panel/picture_groups.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QRadioButton>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "camera_panel/trigger_ids.h"
#include "kit/camera_turn.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/trigger_state.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

// Does nothing while no hook is installed. `which` is 1 for a horizontal flip, 2 for a vertical
// one and 0 when no single axis is meant, as after ReadValues.
void post_flip_changed(std::uintptr_t which) {
  if (auto& request = kapp::image_window_hooks().video_window_request) request(kapp::msg::kFlipChanged, which, 0);
}

// A row of radio buttons that stands for one choice.
QGridLayout* grid(QWidget* w) {
  // Built with the widget as parent, the layout installs itself there and is owned by it, so
  // callers never delete it.
  auto* g = new QGridLayout(w);
  g->setContentsMargins(8, 4, 8, 4);
  return g;
}

// The family of a capture-engine device, tested in the house order (fbs, his, sam).
std::uint32_t family_of(const CameraRecord& r) {
  if (r.families & kFamFbs) return kFamFbs;
  if (r.families & kFamHis) return kFamHis;
  if (r.families & kFamSam) return kFamSam;
  // Zero sends the callers to the plain video device calls instead of a family property.
  return 0;
}

// A network camera's switch: the numbered parameter where its record serves it, otherwise the
// library's own call for it.
using NetGet = kapp::NetworkCameraFunctions::GetInt;
using NetPut = kapp::NetworkCameraFunctions::PutInt;
// Returns true only when a value was read. On failure `*v` is untouched, so callers preload it
// with what should be shown in that case.
bool net_get(const CameraRecord& r, int parameter, NetGet own, std::int32_t* v) {
  const auto& f = kapp::network_camera_functions();
  HPellind h = r.network();
  if (!h) return false;
  int got = 0;
  // The option table alone picks the route: a served parameter does not fall back on `own` when
  // get_Para is null or fails.
  const bool ok = kapp::network_option(r.net_info.data(), parameter).served
                      ? f.get_Para && f.get_Para(h, parameter, &got) >= 0
                      : own && own(h, &got) >= 0;
  if (ok) *v = got;
  return ok;
}
// Reports nothing: a missing handle or function is passed over silently, so a caller that needs
// the outcome reads it back with net_get.
void net_put(const CameraRecord& r, int parameter, NetPut own, std::int32_t v) {
  const auto& f = kapp::network_camera_functions();
  HPellind h = r.network();
  if (!h) return;
  if (kapp::network_option(r.net_info.data(), parameter).served) {
    if (f.put_Para) f.put_Para(h, parameter, v);
  } else if (own) {
    own(h, v);
  }
}

}  // namespace

// ---- flip ------------------------------------------------------------------------------------------

CCameraFlipDlg::CCameraFlipDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAFLIP", parent) {
  auto* g = grid(this);
  auto* h = add_check(kIdFlipHorizontal, tr("&Horizontal"));
  auto* v = add_check(kIdFlipVertical, tr("&Vertical"));
  g->addWidget(h, 0, 0);
  g->addWidget(v, 0, 1);
  // `clicked` comes from the user and not from setChecked, so correcting a box in code does not
  // start another flip.
  connect(h, &QCheckBox::clicked, this, [this] { OnFlip(true); });
  connect(v, &QCheckBox::clicked, this, [this] { OnFlip(false); });
}

void CCameraFlipDlg::OnFlip(bool horizontal) {
  const int id = horizontal ? kIdFlipHorizontal : kIdFlipVertical;
  // The box has already toggled when the click arrives, so this is the wanted new state.
  const std::int32_t b = checked(id) ? 1 : 0;
  if (IQuilmar* c = native()) {
    if (horizontal) c->put_HFlip(b);
    else c->put_VFlip(b);
    // Read back: a refused flip snaps back.
    std::int32_t held = b;
    if ((horizontal ? c->get_HFlip(&held) : c->get_VFlip(&held)) >= 0) check(id, held != 0);
  } else if (cam().network()) {
    const auto& f = kapp::network_camera_functions();
    const int n = horizontal ? netp::kFlipH : netp::kFlipV;
    net_put(cam(), n, horizontal ? f.put_HFlip : f.put_VFlip, b);
    std::int32_t held = b;
    // When the read fails, the box keeps the state the user clicked.
    if (net_get(cam(), n, horizontal ? f.get_HFlip : f.get_VFlip, &held)) check(id, held != 0);
  } else if (cam().kind == kKindEngineDevice && cam().device) {
    EngineDevice& d = *cam().device;
    if (const std::uint32_t f = family_of(cam())) {
      // Each family has its own property number for each axis; the numbers must be used with the
      // same family `f` in the call below.
      const int n = f == kFamFbs   ? (horizontal ? prop::kFbsHFlip : prop::kFbsVFlip)
                    : f == kFamHis ? (horizontal ? prop::kHisHFlip : prop::kHisVFlip)
                                   : (horizontal ? prop::kSamHFlip : prop::kSamVFlip);
      d.put(f, n, b);
    } else {
      // Plain video devices are mirrored by the engine; the live window's areas stay as they are.
      d.put_flip(b ? (horizontal ? 1 : 2) : 0, horizontal ? 1 : 2);
      return;
    }
  } else {
    // No camera took the flip, so no message is posted.
    return;
  }
  post_flip_changed(horizontal ? 1 : 2);
}

// Fills the boxes from the camera without writing to it. For native and network cameras a failed
// read leaves that box as it was.
void CCameraFlipDlg::UpdateControls() {
  const bool on = cam().object || cam().kind == kKindEngineDevice;
  enable(kIdFlipHorizontal, on);
  enable(kIdFlipVertical, on);
  if (IQuilmar* c = native()) {
    std::int32_t v = 0;
    if (c->get_VFlip(&v) >= 0) check(kIdFlipVertical, v != 0);
    if (c->get_HFlip(&v) >= 0) check(kIdFlipHorizontal, v != 0);
  } else if (cam().network()) {
    const auto& f = kapp::network_camera_functions();
    std::int32_t v = 0;
    if (net_get(cam(), netp::kFlipV, f.get_VFlip, &v)) check(kIdFlipVertical, v != 0);
    if (net_get(cam(), netp::kFlipH, f.get_HFlip, &v)) check(kIdFlipHorizontal, v != 0);
  } else if (cam().kind == kKindEngineDevice) {
    ReadEngineStates();
  }
}

// A family property that cannot be read shows as not flipped, whereas a plain device whose
// get_flip is negative leaves both boxes alone.
void CCameraFlipDlg::ReadEngineStates() {
  if (!cam().device) return;
  EngineDevice& d = *cam().device;
  if (const std::uint32_t f = family_of(cam())) {
    auto read = [&](int n) {
      std::int32_t v = 0;
      return d.get(f, n, &v) >= 0 && v != 0;
    };
    const bool h = read(f == kFamFbs ? prop::kFbsHFlip : f == kFamHis ? prop::kHisHFlip : prop::kSamHFlip);
    const bool v = read(f == kFamFbs ? prop::kFbsVFlip : f == kFamHis ? prop::kHisVFlip : prop::kSamVFlip);
    check(kIdFlipHorizontal, h);
    check(kIdFlipVertical, v);
  } else {
    const int bits = d.get_flip();
    if (bits < 0) return;
    // Bit 1 is horizontal and bit 2 vertical, so a value of 3 ticks both boxes.
    check(kIdFlipHorizontal, bits & 1);
    check(kIdFlipVertical, bits & 2);
  }
}

// Only engine devices are read again when the format changes; for other cameras the boxes stay as
// they are.
void CCameraFlipDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (cam().kind == kKindEngineDevice && (bits & kStateFormatChanged)) ReadEngineStates();
}

void CCameraFlipDlg::ReadValues(int) {
  UpdateControls();
  post_flip_changed(0);
}

// ---- rotate ----------------------------------------------------------------------------------------

namespace {
// Runs parallel to kAngleIds: the same index must mean the same angle in both, since clicks,
// labels and id_of_angle rely on it.
constexpr int kAngles[] = {0, 90, 180, 270};
constexpr int kAngleIds[] = {kIdRotate0, kIdRotate90, kIdRotate180, kIdRotate270};
int id_of_angle(std::int32_t a) {
  for (int i = 0; i < 4; ++i)
    if (kAngles[i] == a) return kAngleIds[i];
  // An angle outside the table, such as 45, has no button.
  return 0;
}
}  // namespace

CCameraRotateDlg::CCameraRotateDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAROTATE", parent) {
  std::vector<std::pair<int, QString>> choices;
  for (int i = 0; i < 4; ++i) choices.emplace_back(kAngleIds[i], QString::number(kAngles[i]));
  // The callback receives the position in `choices`, not a control id; position 3 therefore means
  // 270.
  add_radio_grid(grid(this), choices, 2, [this](int i) { OnRotate(kAngles[i]); });
}

void CCameraRotateDlg::InitDialogLayout() {
  // Without a translation the degree sign is used. The ampersand in the label makes the first
  // digit the shortcut key, 9 for the 90 button.
  const QString sign = ui::translated_text(u"ids_anglesym1");
  for (int i = 0; i < 4; ++i)
    if (auto* b = qobject_cast<QRadioButton*>(item(kAngleIds[i])))
      b->setText(QStringLiteral("&%1%2").arg(kAngles[i]).arg(sign.isEmpty() ? QStringLiteral("\u00B0") : sign));
  CCameraBaseDlg::InitDialogLayout();
}

// Shows the angle the camera reports now; if it cannot be read, the selection is left alone.
void CCameraRotateDlg::ShowRotation() {
  std::int32_t a = 0;
  IQuilmar* c = native();
  if (c && kapp::get_shown_turn(c, &a) >= 0)
    select_radio({kIdRotate0, kIdRotate90, kIdRotate180, kIdRotate270}, id_of_angle(a));
}

void CCameraRotateDlg::UpdateControls() {
  const bool on = native() != nullptr;
  for (int id : kAngleIds) enable(id, on);
  ShowRotation();
  // The loop above has just enabled all four buttons. If the camera must already keep its
  // orientation, the limits are put back here at once, without waiting for the next state change.
  if (on && (cam().state & kStateKeepsOrientation)) OnStateFlags(true, std::uint32_t(cam().state));
}

void CCameraRotateDlg::OnRotate(int angle) {
  IQuilmar* c = native();
  if (!c) return;
  std::int32_t now = -1;
  // Choosing the present angle causes no new turn; the selection is only refreshed.
  if (kapp::get_shown_turn(c, &now) >= 0 && now == angle) return ShowRotation();
  // With a hook installed, the image window carries out the turn; otherwise the angle goes
  // straight to the camera. The false marks a user's choice, while ReadValues passes true for an
  // angle that was read from the camera.
  if (auto& rotate = kapp::image_window_hooks().set_rotation) rotate(angle, false);
  else kapp::put_shown_turn(c, angle);
  ShowRotation();
}

// `bits` only decides whether to react at all. What is enabled follows from the trigger run and
// the camera's current state.
void CCameraRotateDlg::OnStateFlags(bool, std::uint32_t bits) {
  IQuilmar* c = native();
  if (!c || !(bits & kStateRotateWatch)) return;
  // A trigger run takes frames of the present size: no turn at all until it ends.
  if (kapp::trigger_shared().run_state != kRunIdle) {
    for (int id : kAngleIds) enable(id, false);
    return;
  }
  const bool busy = (cam().state & kStateKeepsOrientation) != 0;
  std::int32_t a = 0;
  const bool read = kapp::get_shown_turn(c, &a) >= 0;
  // While recording and the like the frame size must not change: only the same orientation.
  const bool side = read && (a == 90 || a == 270);
  // While busy at 90, `side` is true, so 90 and 270 stay enabled and 0 and 180 are greyed. If the
  // angle could not be read, all four are disabled; when not busy, all four are enabled.
  for (int i = 0; i < 4; ++i) {
    const bool same = (kAngles[i] == 90 || kAngles[i] == 270) == side;
    enable(kAngleIds[i], !busy || (read && same));
  }
}

// Hands the angle the camera already holds to the image window, so that the two agree after a
// camera change.
void CCameraRotateDlg::ReadValues(int) {
  UpdateControls();
  IQuilmar* c = native();
  std::int32_t a = 0;
  if (c && kapp::get_shown_turn(c, &a) >= 0)
    if (auto& rotate = kapp::image_window_hooks().set_rotation) rotate(a, true);
}

// ---- colour or grey --------------------------------------------------------------------------------

CCameraModeDlg::CCameraModeDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMODE", parent) {
  // The button position doubles as the value: 0 is colour, 1 is grey.
  add_radio_grid(grid(this), {{kIdColor, tr("&Color")}, {kIdGray, tr("G&ray")}}, 2, [this](int grey) { OnMode(grey); });
}

void CCameraModeDlg::Show(int grey) { select_radio({kIdColor, kIdGray}, grey ? kIdGray : kIdColor); }

void CCameraModeDlg::OnMode(int grey) {
  // `held` starts as the requested value, so a read that delivers nothing leaves the clicked
  // button selected. A native camera without colour is not written to.
  if (IQuilmar* c = native(); c && cam().colour()) {
    c->put_Chrome(grey);
    std::int32_t held = grey;
    c->get_Chrome(&held);
    Show(held);
  } else if (cam().network() && cam().colour()) {
    const auto& f = kapp::network_camera_functions();
    net_put(cam(), netp::kChrome, f.put_Chrome, grey);
    std::int32_t held = grey;
    net_get(cam(), netp::kChrome, f.get_Chrome, &held);
    Show(held);
  } else if (cam().kind == kKindEngineDevice && cam().device) {
    EngineDevice& d = *cam().device;
    // These devices take the setting twice, as a family property and through the engine's own
    // call. Fbs devices are not written here; CCameraModeFbsDlg sets their mode.
    if (cam().families & kFamHisGen11) {
      d.put(kFamHis, prop::kHisChrome, grey);
      d.put_chrome(grey);
    } else if (!(cam().families & kFamFbs)) {
      d.put_chrome(grey);
    }
    Show(grey);
  }
}

void CCameraModeDlg::UpdateControls() {
  const bool on = (cam().object && cam().colour()) || cam().kind == kKindEngineDevice;
  enable(kIdColor, on);
  enable(kIdGray, on);
  std::int32_t value = 0;
  if (IQuilmar* c = native()) {
    // A camera without colour shows grey, with both buttons disabled.
    if (!cam().colour()) value = 1;
    else c->get_Chrome(&value);
  } else if (cam().network()) {
    net_get(cam(), netp::kChrome, kapp::network_camera_functions().get_Chrome, &value);
  } else if (cam().kind == kKindEngineDevice && cam().device) {
    EngineDevice& d = *cam().device;
    if (cam().families & kFamHisGen11) d.get(kFamHis, prop::kHisChrome, &value);
    else if (!(cam().families & kFamFbs)) value = d.get_chrome() > 0 ? 1 : 0;
  }
  // With no camera the previous selection stays.
  if (cam().kind != kKindNone) Show(value);
}

// Repeats the engine part of UpdateControls after a format change, leaving the enabled state
// alone.
void CCameraModeDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (cam().kind != kKindEngineDevice || (cam().families & kFamFbs) || !(bits & kStateFormatChanged) || !cam().device)
    return;
  std::int32_t value = 0;
  if (cam().families & kFamHisGen11) cam().device->get(kFamHis, prop::kHisChrome, &value);
  else value = cam().device->get_chrome() > 0 ? 1 : 0;
  Show(value);
}

CCameraModeFbsDlg::CCameraModeFbsDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAMODE", parent) {
  // The button order must match the property's values: 0 colour, 1 grey, 2 negative.
  add_radio_grid(grid(this), {{kIdColor, tr("&Color")}, {kIdGray, tr("G&ray")}, {kIdNegative, tr("&Negative")}}, 3,
                 [this](int mode) { OnMode(mode); });
}

void CCameraModeFbsDlg::OnMode(int mode) {
  if (!cam().engine(kFamFbs) || !cam().device) return;
  cam().device->put(kFamFbs, prop::kFbsMode, mode);
  UpdateControls();
}

void CCameraModeFbsDlg::UpdateControls() {
  const bool fbs = cam().engine(kFamFbs) && cam().device;
  for (int id : {kIdColor, kIdGray, kIdNegative}) enable(id, fbs);
  if (!fbs) return;
  std::int32_t v = 0;
  // An unreadable mode is shown as colour, as is any value other than 1 or 2.
  if (cam().device->get(kFamFbs, prop::kFbsMode, &v) < 0) v = 0;
  select_radio({kIdColor, kIdGray, kIdNegative}, v == 2 ? kIdNegative : v == 1 ? kIdGray : kIdColor);
}

// ---- conversion gain -------------------------------------------------------------------------------

CCameraCGDlg::CCameraCGDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERACG", parent) {
  // Must keep the order of the buttons below, since the callback gets only a position. Being
  // static, it can be used by the callback after the constructor has returned.
  static constexpr std::int32_t kValues[] = {kCgHigh, kCgLow, kCgHdr};
  add_radio_grid(grid(this), {{kIdHcg, tr("&HCG")}, {kIdLcg, tr("&LCG")}, {kIdHdr, tr("HD&R")}}, 3,
                 [this](int i) { OnGain(kValues[i]); });
}

void CCameraCGDlg::OnGain(std::int32_t value) {
  IQuilmar* c = native();
  // HDR has its own capability bit, so a camera may offer it separately from the high and low
  // gains. A choice that is not allowed is dropped, and UpdateControls restores the selection.
  const bool allowed = c && (value == kCgHdr ? cam().has(kCapCgHdr) : cam().has(kCapCg));
  if (allowed) c->put_Option(kOptionCg, value);
  UpdateControls();
}

void CCameraCGDlg::UpdateControls() {
  IQuilmar* c = native();
  const bool cg = c && cam().has(kCapCg);
  enable(kIdHcg, cg);
  enable(kIdLcg, cg);
  enable(kIdHdr, c && cam().has(kCapCgHdr));
  std::int32_t v = kCgHigh;
  // A failed read selects LCG, while a camera without the capability keeps the initial high value
  // and shows HCG, disabled.
  if (cg && c->get_Option(kOptionCg, &v) < 0) v = kCgLow;
  select_radio({kIdHcg, kIdLcg, kIdHdr}, v == kCgHdr ? kIdHdr : v == kCgHigh ? kIdHcg : kIdLcg);
}

// ---- bit depth -------------------------------------------------------------------------------------

CCameraBitDepthDlg::CCameraBitDepthDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERABITDEPTH", parent) {
  add_radio_grid(grid(this), {{kIdBits8, tr("&8 Bits")}, {kIdBitsDeep, tr("&16 Bits")}}, 2,
                 [this](int deep) { OnDepth(deep); });
}

// The first match wins, so a model with both the 10 and 12 bit flags gives 10. With none of these
// flags the answer is 16.
int CCameraBitDepthDlg::DeepDepth(std::uint64_t f) {
  if (f & kCapRaw10) return 10;
  if (f & (kCapRaw12 | kCapMosaic12)) return 12;
  if (f & kCapRaw14) return 14;
  return 16;
}

// Starts with 16 as a general label for the deep button; UpdateControls replaces it once a
// suitable camera is known. An empty translation keeps the constructor's texts.
void CCameraBitDepthDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  if (const QString bits = ui::translated_text(u"ids_bits"); !bits.isEmpty()) {
    if (auto* b = qobject_cast<QRadioButton*>(item(kIdBits8)))
      b->setText(QString(bits).replace(QStringLiteral("%d"), QStringLiteral("8")));
    if (auto* b = qobject_cast<QRadioButton*>(item(kIdBitsDeep)))
      b->setText(QString(bits).replace(QStringLiteral("%d"), QStringLiteral("16")));
  }
}

void CCameraBitDepthDlg::UpdateControls() {
  IQuilmar* c = native();
  const bool on = c && cam().format_type == kFormatBitDepth;
  enable(kIdBits8, on);
  enable(kIdBitsDeep, on);
  if (!on) return;
  if (const QString bits = ui::translated_text(u"ids_bits"); !bits.isEmpty()) {
    if (auto* b = qobject_cast<QRadioButton*>(item(kIdBits8)))
      b->setText(QString(bits).replace(QStringLiteral("%d"), QStringLiteral("8")));
    // The deep button names the model's real depth: a 12 bit model puts 12 in place of %d.
    if (auto* b = qobject_cast<QRadioButton*>(item(kIdBitsDeep)))
      b->setText(QString(bits).replace(QStringLiteral("%d"), QString::number(DeepDepth(cam().model.flag))));
  }
  std::int32_t v = 0;
  c->get_Option(kOptionBitDepth, &v);
  select_radio({kIdBits8, kIdBitsDeep}, v ? kIdBitsDeep : kIdBits8);
}

void CCameraBitDepthDlg::OnDepth(std::int32_t value) {
  IQuilmar* c = native();
  if (c && cam().model.name && cam().model.name[0]) {
    c->put_Option(kOptionBitDepth, value);
    // Comes after the option is written, so the owner reacts to the new depth and not the old one.
    if (owner()) owner()->NotifyFormatChanged();
  }
  UpdateControls();
}

// ---- pixel format ----------------------------------------------------------------------------------

namespace {
struct PixelFormatRow {
  int id;
  const char* text;
};
// The order here is the button order, and OnFormat's id is looked up by the clicked position.
constexpr PixelFormatRow kPixelFormats[] = {
    {kIdRaw8, "RAW8"}, {kIdRaw16, "RAW16"}, {kIdYuv411, "YUV411"}, {kIdYuv422, "YUV422"}, {kIdRgb888, "RGB888"},
};
// The option value of a pixel-format button for a model: -1 when the model lacks it.
std::int32_t pixel_format_value(int id, std::uint64_t f) {
  switch (id) {
    case kIdRaw8: return (f & kCapRaw8) ? 0 : -1;
    // One button stands for whichever deep raw format the model has, and the first match wins: a
    // model with the 12 and 14 bit flags gets 2. The mosaic format is tried last.
    case kIdRaw16:
      if (f & kCapRaw10) return 1;
      if (f & kCapRaw12) return 2;
      if (f & kCapRaw14) return 3;
      if (f & kCapRaw16) return 4;
      if (f & kCapMosaic12) return 10;
      return -1;
    case kIdYuv411: return (f & kCapYuv411) ? 5 : -1;
    case kIdYuv422: return (f & kCapYuv422) ? 6 : -1;
    case kIdRgb888: return (f & kCapRgb888) ? 8 : -1;
    default: return -1;
  }
}
}  // namespace

CCameraPixelFormatDlg::CCameraPixelFormatDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAPIXELFORMAT", parent) {
  std::vector<std::pair<int, QString>> choices;
  for (const PixelFormatRow& r : kPixelFormats) choices.emplace_back(r.id, QString::fromLatin1(r.text));
  add_radio_grid(grid(this), choices, 3, [this](int i) { OnFormat(kPixelFormats[i].id); });
}

// The formats the model has are offered, the one the camera delivers is selected.
void CCameraPixelFormatDlg::UpdateControls() {
  IQuilmar* c = native();
  const bool on = c && cam().format_type == kFormatPixel;
  // Stays -1 when nothing is read; since only values from 0 up are compared, no button can then
  // match by accident.
  std::int32_t now = -1;
  if (on) c->get_Option(kOptionPixelFormat, &now);
  int selected = 0;
  for (const PixelFormatRow& r : kPixelFormats) {
    const std::int32_t v = pixel_format_value(r.id, cam().model.flag);
    enable(r.id, on && v >= 0);
    if (on && v >= 0 && v == now) selected = r.id;
  }
  select_radio({kIdRaw8, kIdRaw16, kIdYuv411, kIdYuv422, kIdRgb888}, selected);
}

void CCameraPixelFormatDlg::OnFormat(int id) {
  IQuilmar* c = native();
  const std::int32_t v = pixel_format_value(id, cam().model.flag);
  // The value is worked out again from the model, so a format it lacks (-1) is never written. For
  // example, YUV422 on a model that has it writes 6.
  if (c && v >= 0 && cam().model.name && cam().model.name[0]) {
    c->put_Option(kOptionPixelFormat, v);
    if (owner()) owner()->NotifyFormatChanged();
  }
  UpdateControls();
}

}  // namespace kcam
