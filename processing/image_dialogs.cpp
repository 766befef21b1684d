/*
 * Shows the modal dialogs for rotation and image size and turns their answers into pixel work on
 * the view's image, and also defines the dialog that picks colour channels.
 * install_image_dialogs() stores the two run functions in the processing hooks. Each of them
 * starts its dialog with the remembered resampler, works out how many bytes the result needs and
 * passes CommitWork a job built from plain values. The dialogs' public members carry the starting
 * values in and the answers out, and they count as answers only after DoModal returns IDOK. The
 * number edits are parsed afresh in OnOK, so text that was refused while typing cannot be accepted
 * by way of an older value.
 */
#include "processing/image_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <cmath>
#include <cstdint>

#include "image/geometry.h"
#include "platform/ui/message_box.h"
#include "processing/curves.h"
#include "processing/dialog_buddies.h"
#include "processing/histogram_dialog.h"
#include "processing/image_commands.h"
#include "processing/profile.h"
#include "processing/pseudo_color.h"
#include "processing/range_threshold.h"
#include "processing/settings.h"
#include "views/vantor_view.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

namespace {

constexpr int kRotateAngle = 1547, kRotateCw = 1171, kRotateCcw = 1176, kRotateQuality = 1051;
constexpr int kScaleWidth = 1006, kScaleHeight = 1545, kScaleConstrain = 1546, kScaleMethod = 1153, kScaleReset = 1019;
constexpr int kChannelRed = 1059, kChannelBlue = 1172, kChannelGreen = 1066, kChannelBrightness = 1064;
// Sizes the resamplers accept: 1 .. kMaxSide - 1.
constexpr unsigned kMaxSide = 65535;
// Five digits still let 99999 through, so the length limit does not replace the check in
// valid_side().
constexpr int kSideDigits = 5;

constexpr char16_t kRotateKey[] = u"Rotate";
constexpr char16_t kQualityValue[] = u"Quality";
constexpr char16_t kScaleKey[] = u"ImageScale";
constexpr char16_t kMethodValue[] = u"Method";

constexpr ControlSpec kRotateControls[] = {
    {-1, ControlKind::label, u"&Degree:", 0, 0},     {kRotateAngle, ControlKind::edit, u"", 0, 1},
    {-2, ControlKind::group, u"Angle", 1, 0, 3, 2},  {kRotateCw, ControlKind::radio, u"C&W", 2, 0},
    {kRotateCcw, ControlKind::radio, u"CC&W", 3, 0}, {-3, ControlKind::label, u"&Quality", 4, 0},
    {kRotateQuality, ControlKind::combo, u"", 4, 1}, {1, ControlKind::default_button, u"OK", 0, 2},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kRotate{549, u"IDD_ROTATE", u"Image Rotate", kRotateControls};

constexpr ControlSpec kScaleControls[] = {
    {-1, ControlKind::label, u"&Width", 0, 0},
    {kScaleWidth, ControlKind::edit, u"", 0, 1},
    {-2, ControlKind::label, u"&Height", 1, 0},
    {kScaleHeight, ControlKind::edit, u"", 1, 1},
    {kScaleConstrain, ControlKind::check, u"&Constrain Proportions", 2, 0, 1, 2},
    {-3, ControlKind::label, u"&Scale method", 3, 0},
    {kScaleMethod, ControlKind::combo, u"", 3, 1},
    {1, ControlKind::default_button, u"OK", 0, 2},
    {2, ControlKind::button, u"Cancel", 1, 2},
    {kScaleReset, ControlKind::button, u"&Reset", 2, 2},
};
constexpr ui::DialogTemplate kScale{550, u"IDD_SCALE", u"Image Size", kScaleControls};

constexpr ControlSpec kChannelControls[] = {
    {kChannelRed, ControlKind::check, u"&Red", 0, 0},
    {kChannelBlue, ControlKind::check, u"&Blue", 1, 0},
    {kChannelGreen, ControlKind::check, u"&Green", 2, 0},
    {kChannelBrightness, ControlKind::check, u"B&rightness", 3, 0},
    {1, ControlKind::default_button, u"OK", 0, 1},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kChannel{551, u"IDD_CHANNEL", u"Select Color", kChannelControls};

// The order of the items is the meaning of the stored setting: index 0 is bilinear and 1 is
// bicubic. Reordering them would change what saved settings select.
void fill_resampler_combo(ui::Dialog& d, int id, int selection) {
  auto* combo = d.control_as<QComboBox>(id);
  // Qt makes the first item added to an empty combo the current one. With signals blocked, filling
  // the list cannot pass for a choice by the user.
  const QSignalBlocker quiet(combo);
  combo->addItem(step_text(u"ids_bilinear"));
  combo->addItem(step_text(u"ids_bicubic"));
  combo->setCurrentIndex(selection);
}

// An edit's unsigned number, or nothing.
bool edit_unsigned(const ui::Dialog& d, int id, unsigned& out) {
  // Empty, negative or non-numeric text leaves `out` untouched, which lets the change handlers
  // keep the last good number while the user is still typing.
  bool ok = false;
  const unsigned v = d.GetDlgItemText(id).trimmed().toUInt(&ok);
  if (ok) out = v;
  return ok;
}

// Accepts 1 to 65534; both 0 and 65535 are refused.
bool valid_side(const ui::Dialog& d, int id) {
  unsigned v = 0;
  return edit_unsigned(d, id, v) && v != 0 && v < kMaxSide;
}

// False means that no history step was made: the dialog was cancelled, there is no image, the
// angle leaves nothing to do, or CommitWork did not replace the picture.
bool run_rotate_dialog(kviews::CVantorView* v) {
  CRotateDlg dlg(v);
  dlg.quality = read_rotate_quality();
  if (dlg.DoModal() != ui::IDOK) return false;
  // Direction and typed sign multiply: 90 counter-clockwise becomes -90, and -90 counter-clockwise
  // becomes +90.
  const float angle = static_cast<float>(dlg.direction) * dlg.angle;
  const int quality = dlg.quality;
  // A whole turn is nothing to do, not a failure; a slant widens the picture, whose size is checked
  // before the work.
  const auto image = kimage::dib_view(v->image());
  int w = 0, h = 0;
  if (!image || !kimage::dib_rotated_size(image->width, image->height, angle, &w, &h)) return false;
  // The product is formed in 64 bits, since a 24-bit picture of 60000 by 60000 takes 180000 bytes
  // a row and 10.8 billion in all. A width that is not positive has no usable byte count, so the
  // largest number stands in for it and CommitWork's size check turns it down.
  const std::uint64_t bytes = w > 0 ? std::uint64_t{kimage::dib_stride_for(w, image->bits)} * static_cast<std::uint64_t>(h)
                                    : ~std::uint64_t{0};
  // The job runs off the UI thread, so it captures copies of the numbers and touches neither the
  // dialog nor the view. `true` marks the step as a change of geometry.
  return CommitWork(
      v, rotate_step_name(dlg.direction, dlg.angle), true,
      [angle, quality](kimage::Dib* d) { return kimage::dib_rotate(d, angle, quality) ? 0 : kWorkFailed; }, bytes);
}

// The image is needed before the dialog opens, because its size fills the edits and is the base of
// the proportion.
bool run_scale_dialog(kviews::CVantorView* v) {
  const auto image = kimage::dib_view(v->image());
  if (!image) return false;
  CScaleDlg dlg(image->width, image->height, read_scale_method(), v);
  if (dlg.DoModal() != ui::IDOK) return false;
  const unsigned w = static_cast<unsigned>(dlg.width), h = static_cast<unsigned>(dlg.height);
  // OK stays enabled after the box is ticked again: the same size is nothing to do, not a failure.
  if (w == static_cast<unsigned>(image->width) && h == static_cast<unsigned>(image->height)) return false;
  // The resizer's quality is one above the combo index: bilinear goes in as 1 and bicubic as 2.
  // Rotation passes its index unchanged.
  const int quality = dlg.method + 1;
  // A large result (65534 each way is allowed) holds gigabytes: its size is checked before the work.
  const std::uint64_t bytes = std::uint64_t{kimage::dib_stride_for(w, image->bits)} * h;
  return CommitWork(
      v, scale_step_name(dlg.width, dlg.height), true,
      [w, h, quality](kimage::Dib* d) { return kimage::dib_resize(d, w, h, quality) ? 0 : kWorkFailed; }, bytes);
}

}  // namespace

int read_rotate_quality() { return read_setting(kRotateKey, kQualityValue, 0, 0, 1); }
int read_scale_method() { return read_setting(kScaleKey, kMethodValue, 1, 0, 1); }

// Each arg() call fills the lowest marker still left, so the calls must stay in the order of the
// text. The direction only picks the wording, and an angle of 12.5 is written as 12.50.
QString rotate_step_name(int direction, float angle) {
  return QStringLiteral("%1: %2%3")
      .arg(step_text(direction < 0 ? u"ids_pdrotateccw" : u"ids_pdrotatecw"))
      .arg(static_cast<double>(angle), 0, 'f', 2)
      .arg(step_text(u"ids_anglesym1"));
}

QString scale_step_name(int width, int height) {
  return QStringLiteral("%1: %2 %3 %4")
      .arg(step_text(u"ids_pdimagescale"))
      .arg(width)
      .arg(step_text(u"ids_mul"))
      .arg(height);
}

// ---- rotate --------------------------------------------------------------------------------------

const ui::CommandTable CRotateDlg::kCommands(&ui::Dialog::kCommands,
                                             {ui::on_command_range(kRotateCw, kRotateCw, &CRotateDlg::OnDirection),
                                              ui::on_command_range(kRotateCcw, kRotateCcw, &CRotateDlg::OnDirection),
                                              ui::on_notify(kRotateAngle, ui::EN_CHANGE, &CRotateDlg::OnAngleChanged),
                                              ui::on_notify(kRotateQuality, ui::CBN_SELCHANGE,
                                                            &CRotateDlg::OnQuality)});

CRotateDlg::CRotateDlg(QWidget* parent) : ui::Dialog(kRotate, parent) { link_label_buddies(this); }

bool CRotateDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  CheckDlgButton(kRotateCw, true);
  CheckDlgButton(kRotateCcw, false);
  fill_resampler_combo(*this, kRotateQuality, quality);
  {
    // Blocked so that putting in the starting angle does not count as an edit.
    const QSignalBlocker quiet(control(kRotateAngle));
    SetDlgItemText(kRotateAngle, QString::number(static_cast<double>(angle)));
  }
  // Comes last, so that nothing done while filling the controls leaves OK enabled.
  EnableControl(ui::IDOK, false);
  return true;
}

// A click on the direction that is already chosen enables OK as well, so an angle of 0 can be
// confirmed.
void CRotateDlg::OnDirection(std::uint32_t id) {
  direction = id == static_cast<std::uint32_t>(kRotateCcw) ? -1 : 1;
  EnableControl(ui::IDOK, true);
}

// The text is not parsed here, because a half-typed number such as "-" is normal while editing;
// OnOK judges it.
void CRotateDlg::OnAngleChanged() { EnableControl(ui::IDOK, true); }

void CRotateDlg::OnQuality() { quality = control_as<QComboBox>(kRotateQuality)->currentIndex(); }

void CRotateDlg::OnOK() {
  // Saved before the angle is checked, so the quality is remembered even when the angle is
  // refused.
  if (settings_available()) write_setting(kRotateKey, kQualityValue, quality);
  bool ok = false;
  const float a = GetDlgItemText(kRotateAngle).trimmed().toFloat(&ok);
  // toFloat reads the C locale, so "12,5" fails, but it accepts "inf" and "nan", which is why the
  // finite test is needed. Returning before the base OnOK leaves the dialog open for a correction.
  if (!ok || !std::isfinite(a)) return FailValidationText(kRotateAngle, step_text(u"ids_inputv"), ui::MB_ICONWARNING);
  angle = a;
  ui::Dialog::OnOK();
}

// ---- image size ----------------------------------------------------------------------------------

const ui::CommandTable CScaleDlg::kCommands(&ui::Dialog::kCommands,
                                            {ui::on_notify(kScaleConstrain, ui::BN_CLICKED, &CScaleDlg::OnConstrain),
                                             ui::on_notify(kScaleWidth, ui::EN_CHANGE, &CScaleDlg::OnWidthChanged),
                                             ui::on_notify(kScaleHeight, ui::EN_CHANGE, &CScaleDlg::OnHeightChanged),
                                             ui::on_notify(kScaleReset, ui::BN_CLICKED, &CScaleDlg::OnReset),
                                             ui::on_notify(kScaleMethod, ui::CBN_SELCHANGE, &CScaleDlg::OnMethod)});

// The starting size stays fixed as the base of every proportional value, so rounding does not
// build up over repeated edits. `proportion` itself only serves as a test for a usable ratio.
CScaleDlg::CScaleDlg(int w, int h, int m, QWidget* parent)
    : ui::Dialog(kScale, parent),
      proportion(w > 0 ? static_cast<double>(h) / w : 1.0),
      width(w),
      height(h),
      start_width(w),
      start_height(h),
      method(m) {
  link_label_buddies(this);
}

bool CScaleDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  fill_resampler_combo(*this, kScaleMethod, method);
  control_as<QLineEdit>(kScaleWidth)->setMaxLength(kSideDigits);
  control_as<QLineEdit>(kScaleHeight)->setMaxLength(kSideDigits);
  SetDlgItemText(kScaleWidth, QString::number(static_cast<unsigned>(width)));
  SetDlgItemText(kScaleHeight, QString::number(static_cast<unsigned>(height)));
  CheckDlgButton(kScaleConstrain, constrain);
  // Until this is set the change handlers return at once; otherwise writing the starting width
  // would already recompute the height.
  ready_ = true;
  EnableControl(ui::IDOK, false);
  return true;
}

// The other side, truncated, in whole numbers: the ratio in doubles drops whole multiples one below
// (15 wide for a 3 x 49 picture gave 244 for 245).
int CScaleDlg::proportional(int side, int to, int from) {
  // A starting side of 0 gives no ratio, so the value passes through unchanged instead of dividing
  // by zero.
  if (from <= 0) return side;
  // The product needs 64 bits, as 65535 * 65535 exceeds a 32-bit int. Truncation can reach 0: a
  // width of 1 for a 100 x 50 picture gives 1 * 50 / 100 = 0, which OnOK then refuses.
  return static_cast<int>(static_cast<std::int64_t>(side) * to / from);
}

void CScaleDlg::UpdateOk() { EnableControl(ui::IDOK, width != start_width || height != start_height); }

void CScaleDlg::OnConstrain() {
  if (!ready_) return;
  // The member is flipped rather than read from the box, which works because OnInitDialog made the
  // two agree.
  constrain = !constrain;
  if (constrain) {
    // The width leads when the box is ticked. For a 100 x 50 picture with 33 x 80 typed in, the
    // height becomes 16 and the width computed back from it 32.
    height = proportional(width, start_height, start_width);
    // Not busy: the height's own rule then computes the width back from it.
    SetDlgItemText(kScaleHeight, QString::number(static_cast<unsigned>(height)));
    EnableControl(ui::IDOK, true);
  }
}

void CScaleDlg::OnWidthChanged() {
  if (!ready_ || busy_) return;
  // Writing the other edit fires its change handler. Without this flag that handler would
  // overwrite the text being typed: 33 in a 100 x 50 picture gives height 16, and 16 would turn
  // the width into 32.
  busy_ = true;
  unsigned v = 0;
  if (edit_unsigned(*this, kScaleWidth, v)) {
    // Clamped so that the value fits an int. Typing 99999 stores 65535, and the edit keeps its
    // text for OnOK to refuse.
    width = static_cast<int>(std::min(v, kMaxSide));
    if (constrain) {
      height = proportional(width, start_height, start_width);
      SetDlgItemText(kScaleHeight, QString::number(static_cast<unsigned>(height)));
    }
  }
  UpdateOk();
  busy_ = false;
}

void CScaleDlg::OnHeightChanged() {
  if (!ready_ || busy_) return;
  busy_ = true;
  unsigned v = 0;
  if (edit_unsigned(*this, kScaleHeight, v)) {
    height = static_cast<int>(std::min(v, kMaxSide));
    if (constrain && proportion > 0) {
      width = proportional(height, start_width, start_height);
      SetDlgItemText(kScaleWidth, QString::number(static_cast<unsigned>(width)));
    }
  }
  UpdateOk();
  busy_ = false;
}

void CScaleDlg::OnReset() {
  // Held over both texts, so that restoring one side does not recompute the other. The constrain
  // box and the method stay as they are.
  busy_ = true;
  width = start_width;
  height = start_height;
  SetDlgItemText(kScaleWidth, QString::number(static_cast<unsigned>(width)));
  SetDlgItemText(kScaleHeight, QString::number(static_cast<unsigned>(height)));
  busy_ = false;
  EnableControl(ui::IDOK, false);
}

void CScaleDlg::OnMethod() { method = control_as<QComboBox>(kScaleMethod)->currentIndex(); }

void CScaleDlg::OnOK() {
  // The edits are what gets resized to, whatever the last parse left in the members.
  for (const int id : {kScaleHeight, kScaleWidth})
    if (!valid_side(*this, id)) return FailValidationText(id, step_text(u"ids_pdinvalidheight"), ui::MB_ICONWARNING);
  // These parses cannot fail, since valid_side() has just accepted the same texts.
  unsigned w = 0, h = 0;
  edit_unsigned(*this, kScaleWidth, w);
  edit_unsigned(*this, kScaleHeight, h);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  ui::Dialog::OnOK();
  // Reached only with a valid size, so a refused OK does not store the method.
  if (settings_available()) write_setting(kScaleKey, kMethodValue, method);
}

// ---- channel choice ------------------------------------------------------------------------------

CChannelDlg::CChannelDlg(QWidget* parent) : ui::Dialog(kChannel, parent) {}

// Ticks every box whatever the members hold; they change only in OnOK, so Cancel leaves them as
// they were.
bool CChannelDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (const int id : {kChannelRed, kChannelBlue, kChannelGreen, kChannelBrightness}) CheckDlgButton(id, true);
  return true;
}

void CChannelDlg::OnOK() {
  red = IsDlgButtonChecked(kChannelRed);
  green = IsDlgButtonChecked(kChannelGreen);
  blue = IsDlgButtonChecked(kChannelBlue);
  brightness = IsDlgButtonChecked(kChannelBrightness);
  ui::Dialog::OnOK();
}

void install_image_dialogs() {
  processing_hooks().rotate_arbitrary = run_rotate_dialog;
  processing_hooks().image_size = run_scale_dialog;
  install_pseudo_color();
  install_curves();
  install_range_threshold();
  install_histogram();
  install_profile();
}

}  // namespace kproc
