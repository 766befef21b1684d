/*
 * Shows the size of the region marked on the live video and lets the user type, apply or reset it.
 * The group keeps no region of its own: it takes a fresh state from the live window's hooks,
 * converts it with roi_output_size and hands changes back through the set_extent and apply hooks.
 * The live window reports a changed selection through a hook that the constructor installs and the
 * destructor clears. UpdateControls sets up the whole group for a camera, while OnStateFlags later
 * touches only Apply and Defaults.
 */
#include "camera_panel/roi_group.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>

#include "camera_panel/camera_panel_ids.h"
#include "kit/live_region_hooks.h"
#include "kit/themes.h"
#include "kit/trigger_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;

constexpr ui::ControlSpec kRoiControls[] = {
    {-1, ControlKind::label, u"&Size (pixels):", 0, 0},
    {kIdRoiSize, ControlKind::spin, u"", 0, 1},
    {1, ControlKind::default_button, u"OK", 1, 0},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kRoiTemplate{1571, u"IDD_ROI", u"ROI", kRoiControls};
constexpr int kRoiSpinTop = 9999;  // four digits

// Until the live window has installed its hook, callers get a default-built state, so they test
// its window and selection before using the sizes.
kapp::LiveRegionState region_state() {
  const auto& f = kapp::live_region_hooks().state;
  return f ? f() : kapp::LiveRegionState{};
}

bool trigger_running() { return kapp::trigger_shared().run_state != 0; }

}  // namespace

// The sides are swapped before the division, and rounding to even happens only with binning. For
// example, 1000 x 700 at 90 degrees with binning 4 becomes 700 x 1000, then 175 x 250, then 174 x
// 250.
RoiOutputSize roi_output_size(int width, int height, int rotation, int binning) {
  RoiOutputSize s{width, height};
  if (rotation == 90 || rotation == 270) std::swap(s.width, s.height);
  if (binning > 1) {
    s.width /= binning, s.height /= binning;
    s.width -= s.width & 1, s.height -= s.height & 1;
  }
  return s;
}

// ---- the size buttons ------------------------------------------------------------------------------

CRoiButton::CRoiButton(bool right_aligned, QWidget* parent) : QPushButton(parent), right_(right_aligned) {
  setFlat(true);
  // Room for five digits keeps the layout steady while the number changes.
  setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 8);
}

// The whole button is painted here without the base class, so the disabled colour and the focus
// mark must be drawn here too.
void CRoiButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kapp::theme_background_color());
  p.setPen(isEnabled() ? kapp::theme_text_color() : palette().color(QPalette::Disabled, QPalette::WindowText));
  p.setFont(parentWidget() ? parentWidget()->font() : font());
  const QString t = text().left(15);
  p.drawText(rect().adjusted(2, 0, -2, 0),
             (right_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, t);
  if (hasFocus()) {
    p.setPen(QPen(kapp::theme_text_color(), 1, Qt::DotLine));
    // A one-pixel outline extends one pixel past the rectangle's width and height, so the right
    // and bottom lines would be cut off without this.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// ---- typed size ------------------------------------------------------------------------------------

CRoiDlg::CRoiDlg(int max, int v, QWidget* parent) : ui::Dialog(kRoiTemplate, parent), maximum(max), value(v) {}

bool CRoiDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  if (auto* s = control_as<QSpinBox>(kIdRoiSize)) {
    // The box takes any four digits; OK says what is wrong with them.
    s->setRange(0, kRoiSpinTop);
    // The arrows move by 2, so they keep an even size even; typed digits can still be odd.
    s->setSingleStep(2);
    s->setToolTip(QStringLiteral("%1 .. %2").arg(kRoiTypedMin).arg(maximum));
  }
  SetPos(kIdRoiSize, value);
  FocusControl(kIdRoiSize);
  return true;
}

void CRoiDlg::OnOK() {
  auto* s = control_as<QSpinBox>(kIdRoiSize);
  bool ok = false;
  // The typed text is converted here, so an empty box fails the conversion and gets the message
  // about even numbers instead of passing as a number.
  const int v = s ? s->cleanText().toInt(&ok) : 0;
  if (!ok || (v & 1)) {
    FailValidation(kIdRoiSize, u"ids_even", ui::MB_ICONINFORMATION);
    return;
  }
  // Evenness was tested first. With a maximum of 1920, 31 gets the even message, 30 gets the range
  // message and 32 is accepted.
  if (v < kRoiTypedMin || v > maximum) {
    QString t = ui::translated_text(u"ids_outofrange");
    // Each pass replaces the first placeholder still left, so the minimum fills the first and the
    // maximum the second. A translation with fewer placeholders simply shows fewer bounds.
    for (int bound : {kRoiTypedMin, maximum})
      if (const qsizetype at = t.indexOf(QLatin1String("%d")); at >= 0) t.replace(at, 2, QString::number(bound));
    FailValidationText(kIdRoiSize, t, ui::MB_ICONINFORMATION);
    return;
  }
  value = v;
  ui::Dialog::OnOK();
}

// ---- the group -------------------------------------------------------------------------------------

CCameraRoiDlg::CCameraRoiDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAROI", parent) {
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  auto* w = new CRoiButton(true, this);
  w->setProperty("ctrlId", kIdRoiWidth);
  auto* h = new CRoiButton(false, this);
  h->setProperty("ctrlId", kIdRoiHeight);
  auto* mul = new QLabel(this);
  mul->setProperty("ctrlId", kIdRoiMul);
  mul->setAlignment(Qt::AlignCenter);
  auto* apply = add_button(kIdRoiApply, tr("&Apply"));
  auto* defaults = add_button(kIdRoiDefaults, tr("&Defaults"));
  g->addWidget(w, 0, 0);
  g->addWidget(mul, 0, 1);
  g->addWidget(h, 0, 2);
  g->addWidget(apply, 1, 0);
  g->addWidget(defaults, 1, 2);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(2, 1);
  connect(w, &QPushButton::clicked, this, [this] { OnTypedSize(0); });
  connect(h, &QPushButton::clicked, this, [this] { OnTypedSize(1); });
  connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  // The hook holds this object's pointer, so it must not outlive the group; the destructor clears
  // it.
  kapp::live_region_hooks().roi_selection_changed = [this] { ShowSelectionSize(); };
}

CCameraRoiDlg::~CCameraRoiDlg() { kapp::live_region_hooks().roi_selection_changed = nullptr; }

void CCameraRoiDlg::InitDialogLayout() {
  CCameraBaseDlg::InitDialogLayout();
  if (auto* l = qobject_cast<QLabel*>(item(kIdRoiMul))) l->setText(ui::translated_text(u"ids_mul"));
}

void CCameraRoiDlg::UpdateControls() {
  const CameraRecord& r = cam();
  // A native camera needs a region reported by the live window and no trigger run. An engine
  // device needs only the region family bit, and other kinds leave the group disabled.
  if (r.kind == kKindNative) enabled_ = native() && region_state().roi_supported && !trigger_running();
  else enabled_ = r.kind == kKindEngineDevice && (r.families & kFamRoi) != 0;
  // The live window may not have read the camera's region yet: a native camera that answers for
  // its region counts.
  if (r.kind == kKindNative && native() && !enabled_ && !trigger_running()) {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    enabled_ = native()->get_Roi(&x, &y, &w, &h) >= 0;
  }
  for (int id : {kIdRoiWidth, kIdRoiHeight, kIdRoiApply, kIdRoiDefaults}) enable(id, enabled_);
  // The numbers are cleared first, because ShowSelectionSize writes nothing when no region is
  // marked and the previous camera's size would remain.
  for (int id : {kIdRoiWidth, kIdRoiHeight})
    if (auto* b = qobject_cast<QPushButton*>(item(id))) b->setText(QString());
  if (QWidget* m = item(kIdRoiMul)) m->setVisible(enabled_);
  // The live window may have marked its region before the pane heard of the camera.
  if (enabled_) ShowSelectionSize();
}

void CCameraRoiDlg::OnStateFlags(bool, std::uint32_t bits) {
  const CameraRecord& r = cam();
  if ((r.kind != kKindNative && r.kind != kKindEngineDevice) || !(bits & kRoiStateWatch)) return;
  // An engine device with the region family stays enabled through state changes. A native camera
  // must answer for its region again, with no trigger run and no busy bit set.
  bool on = r.kind == kKindEngineDevice && (r.families & kFamRoi) != 0;
  if (!on && native()) {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    on = native()->get_Roi(&x, &y, &w, &h) >= 0 && !trigger_running() && (std::uint32_t(r.state) & kRoiStateBusy) == 0;
  }
  enable(kIdRoiApply, on);
  enable(kIdRoiDefaults, on);
}

void CCameraRoiDlg::ReadValues(int factory_defaults) {
  // Zero means an ordinary re-read, which leaves the shown size alone.
  if (factory_defaults) ShowSelectionSize();
}

void CCameraRoiDlg::ShowSelectionSize() {
  const kapp::LiveRegionState s = region_state();
  // Without a live window or a marked region, the buttons keep their text.
  if (!s.window || !s.selection) return;
  const RoiOutputSize o = roi_output_size(s.width, s.height, s.rotation, s.binning);
  if (auto* b = qobject_cast<QPushButton*>(item(kIdRoiWidth))) b->setText(QString::number(o.width));
  if (auto* b = qobject_cast<QPushButton*>(item(kIdRoiHeight))) b->setText(QString::number(o.height));
}

// Axis 0 is the width and 1 the height, in the state and in set_extent alike. With no region
// marked, the dialog starts at 0, which its OK refuses until a size is typed.
void CCameraRoiDlg::OnTypedSize(int axis) {
  const kapp::LiveRegionState s = region_state();
  int current = 0;
  if (s.window && s.selection) {
    const RoiOutputSize o = roi_output_size(s.width, s.height, s.rotation, s.binning);
    current = axis == 0 ? o.width : o.height;
  }
  const int maximum = axis == 0 ? s.live_width : s.live_height;
  CRoiDlg dlg(maximum, current, this);
  if (dlg.DoModal() != ui::IDOK) return;
  if (!s.window) return;
  if (const auto& f = kapp::live_region_hooks().set_extent) f(axis, dlg.value);
  ShowSelectionSize();
}

// Checked at the moment of the click against the live window's own source rather than this group's
// camera record.
bool CCameraRoiDlg::applies() const {
  const kapp::LiveRegionState s = region_state();
  if (!s.window) return false;
  const bool device = s.source_kind == kKindEngineDevice;
  if (!device && !(s.source_kind == kKindNative && s.native_camera)) return false;
  // A trigger run leaves only video devices free to change their region.
  return !trigger_running() || device;
}

void CCameraRoiDlg::OnApply() {
  if (!applies()) return;
  // True applies the marked region; OnDefaults passes false for the full frame. The size is shown
  // again afterwards because the marked region may have changed.
  if (const auto& f = kapp::live_region_hooks().apply) f(true);
  ShowSelectionSize();
}

void CCameraRoiDlg::OnDefaults() {
  if (!applies()) return;
  if (const auto& f = kapp::live_region_hooks().apply) f(false);
  ShowSelectionSize();
}

}  // namespace kcam
