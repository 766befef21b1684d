/*
 * Turns a line of known length on an image into a resolution and keeps a list of named
 * magnifications that store such resolutions. The calibration dialog is an overlay of its host
 * view: mouse and key events move the line in image pixels, and each move goes through SetLine,
 * which measures it and calls Recompute to refresh the result and the buttons. OK adds the result
 * to the shared table in calibration_services() and hands it to a still image view. The list
 * dialog edits a copy of that table, which RunMagnificationCommand writes back only after OK. In
 * both tables the first entry without a name ends the list.
 */
#include "measure_ui/options/calibrate.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "image/qt/dib_qimage.h"
#include "measure/settings/units.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/options/options_ids.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/view_ids.h"

namespace kmeasure {

namespace {
constexpr const char16_t* kMagnificationItems[] = {u"4X", u"10X", u"20X", u"40X", u"100X"};
// Counted from 1 like the stored Man2DlgCombo value, so 4 selects combo index 3.
constexpr int kDefaultUnitItem = 4;
// X11 key symbols of the left and right modifier keys (the arrows move end point 0 with the left
// ones, end point 1 with the right ones).
constexpr quint32 kXkShiftL = 0xffe1, kXkShiftR = 0xffe2, kXkControlL = 0xffe3, kXkControlR = 0xffe4;
constexpr double kMinDrag = 0.01;                   // image pixels
constexpr std::uint32_t kMbDefaultButton2 = 0x100;  // "no" answers Enter

// Ids 1 and 2 are OK and Cancel; the code enables and disables OK through the bare id 1. The
// negative ids belong to captions that no code here addresses.
constexpr ui::ControlSpec kCalibrateControls[] = {
    {-1, ui::ControlKind::label, u"&Magnification:", 0, 0},
    {CCalibrateDlg::kMagnification, ui::ControlKind::combo_edit, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"Actual &length:", 1, 0},
    {CCalibrateDlg::kLength, ui::ControlKind::edit, u"", 1, 1},
    {CCalibrateDlg::kUnit, ui::ControlKind::combo, u"", 1, 2},
    {-3, ui::ControlKind::label, u"Pixel length:", 2, 0},
    {CCalibrateDlg::kPixels, ui::ControlKind::edit, u"", 2, 1, 1, 2},
    {-4, ui::ControlKind::label, u"Pixel/Meter:", 3, 0},
    {CCalibrateDlg::kResolution, ui::ControlKind::edit, u"", 3, 1, 1, 2},
    {CCalibrateDlg::kPicture, ui::ControlKind::label, u"", 4, 0, 1, 3},
    {CCalibrateDlg::kEndPoint, ui::ControlKind::button, u"&End Point", 5, 0},
    {CCalibrateDlg::kApply, ui::ControlKind::button, u"&Apply", 5, 1},
    {1, ui::ControlKind::default_button, u"OK", 6, 1},
    {2, ui::ControlKind::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kCalibrateDialog{244, u"IDD_CALIBRATE", u"Calibrate", kCalibrateControls};

constexpr ui::ControlSpec kMagEditControls[] = {
    {-1, ui::ControlKind::label, u"&Magnification:", 0, 0},
    {CMagEditDlg::kMagnification, ui::ControlKind::combo_edit, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"&Pixel/Meter:", 1, 0},
    {CMagEditDlg::kResolution, ui::ControlKind::edit, u"", 1, 1},
    {CMagEditDlg::kUnit, ui::ControlKind::combo, u"", 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 2, 1},
    {2, ui::ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kMagEditDialog{1522, u"IDD_MAGEDIT", u"Edit", kMagEditControls};

// The buttons stand in column 1 because OnInitDialog puts the list into column 0 of the same grid.
// Row 7 is left empty: it takes the spare height and so keeps OK and Cancel at the bottom.
constexpr ui::ControlSpec kMagControls[] = {
    {CMagDlg::kEdit, ui::ControlKind::button, u"&Edit...", 0, 1},
    {CMagDlg::kClearAll, ui::ControlKind::button, u"C&lear All", 1, 1},
    {CMagDlg::kDelete, ui::ControlKind::button, u"&Delete", 2, 1},
    {CMagDlg::kUp, ui::ControlKind::button, u"&Up", 3, 1},
    {CMagDlg::kDown, ui::ControlKind::button, u"Do&wn", 4, 1},
    {CMagDlg::kExport, ui::ControlKind::button, u"E&xport...", 5, 1},
    {CMagDlg::kImport, ui::ControlKind::button, u"&Import...", 6, 1},
    {1, ui::ControlKind::default_button, u"OK", 8, 1},
    {2, ui::ControlKind::button, u"Cancel", 9, 1},
};
constexpr ui::DialogTemplate kMagDialog{191, u"IDD_MAG", u"Magnification", kMagControls};

constexpr const char16_t* kMagnFilter = u"Magn Files (*.magn)|*.magn|All Files (*.*)|*.*||";

kbase::SettingsStore& Store() { return kbase::SettingsStore::instance(); }

// Maps each host to its open calibration dialog, which is how Open refuses a second one for the
// same view. The host pointers are keys to compare and are not followed from here.
std::map<const kviews::OverlayHost*, CCalibrateDlg*>& OpenDialogs() {
  static std::map<const kviews::OverlayHost*, CCalibrateDlg*> m;
  return m;
}

// The kinds of view that take a resolution directly: for them the Apply button is shown, and OK
// and Apply call SetResolution. For other kinds OK just adds the list entry.
bool IsStillImageKind(int kind) {
  return kind == kviews::kKindStill || kind == kviews::kKindLiveStitch || kind == kviews::kKindLiveEdf;
}

QString Q(const char16_t* s) { return QString::fromUtf16(s); }
std::u16string Fmt(const char16_t* key) { return std::u16string(tavrin_string(key)); }

// Copies at most units - 1 characters, so an array of 8 keeps 7 and a closing zero. The whole
// array is zeroed first, so nothing of a longer earlier text stays behind the new one.
void CopyField(char16_t* dst, std::size_t units, const QString& s) {
  const std::u16string t = s.left(int(units) - 1).toStdU16String();
  std::fill(dst, dst + units, u'\0');
  std::copy(t.begin(), t.end(), dst);
}

// Unit combo: the used slots 1..23 as "name (abbreviation)"; item i is slot i + 1.
void FillUnitCombo(QComboBox* combo) {
  const UnitTable& t = Units();
  for (int slot = 1; slot < t.UsedCount() && slot < kUnitSlots; ++slot)
    combo->addItem(QString::fromStdU16String(
        kbase::format(u"%s (%s)", t.slots[size_t(slot)].name, t.slots[size_t(slot)].abbreviation)));
}

int UsedMagnifications(const kapp::MagnificationTable& t) { return t.named_count(); }

// Whole refers to the text, not to the value: "2.5" passes and "2.5a" fails. The decimal separator
// is a point whatever the user's locale, and a failure leaves 0 in v.
bool ParseWholeNumber(const QString& s, double* v) {
  bool ok = false;
  *v = s.toDouble(&ok);
  return ok;
}
}  // namespace

// One shared object for both dialogs. Its table, file and changed members may be unset, so they
// are tested before use; without a table, calibration still works but adds no list entry.
CalibrationServices& calibration_services() {
  static CalibrationServices s;
  return s;
}

// Any stored value from 1 up reads as 1 and anything lower as 0, so callers see just two styles: 0
// draws squares at the line's ends, 1 draws dotted lines through them.
int EndPointStyle() { return Store().GetProfileInt(u"Settings", u"EndPoint", 0) >= 1 ? 1 : 0; }
void SetEndPointStyle(int style) { Store().WriteProfileInt(u"Settings", u"EndPoint", style ? 1 : 0); }

// The user's decimals setting is limited to 0..6 here, so an odd stored value cannot produce an
// unreadable number.
QString FormatResolution(double r) { return QString::number(r, 'f', std::clamp(Units().decimals, 0, 6)); }

// Gives numeric names one spelling, so that the duplicate check finds them: "10", " 10 " and "10x"
// all become "10X". Other names, such as "Lens 2", are just trimmed, and blank input gives an
// empty name, which the OK handlers refuse.
QString NormalizeMagnificationName(const QString& text) {
  const QString t = text.trimmed();
  double v = 0;
  if (!t.isEmpty() && ParseWholeNumber(t, &v)) return t + u'X';
  if (t.size() >= 2 && t.endsWith(u'x') && ParseWholeNumber(t.left(t.size() - 1), &v))
    return t.left(t.size() - 1) + u'X';
  return t;
}

QString NormalizeMagnificationName(const QComboBox* combo) {
  if (!combo) return {};
  const int i = combo->currentIndex();
  const bool selected = i >= 0 && combo->itemText(i) == combo->currentText();
  return NormalizeMagnificationName(selected ? combo->itemText(i) : combo->currentText());
}

// ---- the line -------------------------------------------------------------------------------------------

std::array<double, 4> DefaultCalibrationLine(QSize c, const QRect& ir, kviews::Ratio z) {
  // ir is in client coordinates: -ir.left and -ir.top are the scroll position of a scrolled image.
  const double f = z.num ? double(z.den) / z.num : 1.0;
  // These sizes are client pixels at the current zoom, not image pixels; the factor f turns client
  // distances into image pixels. At a zoom of 1:2, f is 2.
  const double imageW = ir.width(), imageH = ir.height();
  const double y = (c.height() < imageH ? -ir.top() + c.height() * 0.5 : c.height() * 0.5 - ir.top()) * f;
  double x0, x1;
  // When the image is wider than the window, the line spans 10% to 90% of the visible part, so
  // both ends can be reached without scrolling. For a 1000 pixel window, ir.left = -300 and f = 2,
  // x0 is (100 + 300) * 2 = 800 and x1 is (900 + 300) * 2 = 2400. Otherwise the same share of the
  // image itself is taken.
  if (c.width() < imageW) {
    x0 = (c.width() * 0.1 - ir.left()) * f;
    x1 = (c.width() * 0.9 - ir.left()) * f;
  } else {
    x0 = imageW * 0.1 * f;
    x1 = imageW * 0.9 * f;
  }
  return {x0, y, x1, y};
}

std::array<double, 4> DefaultCalibrationLine(kviews::OverlayHost& host) {
  const QWidget* w = host.overlay_widget();
  return DefaultCalibrationLine(w ? w->size() : QSize(), host.OverlayImageRect(), host.OverlayZoom());
}

void MoveCalibrationLine(std::array<double, 4>& l, int which, double dx, double dy, int W, int H) {
  if (W < 1 || H < 1) return;
  auto clampX = [W](double& x) { x = std::clamp(x, 0.0, double(W)); };
  auto clampY = [H](double& y) { y = std::clamp(y, 0.0, double(H)); };
  if (which == 0 || which == 1) {
    double& x = l[size_t(which * 2)];
    double& y = l[size_t(which * 2 + 1)];
    x += dx;
    y += dy;
    clampX(x);
    clampY(y);
    return;
  }
  // The step is shortened before it is applied, so that both ends move by the same amount and the
  // line keeps its length at the border. With l[0] = 5 and dx = -8, dx becomes -5 and both ends
  // move left by 5.
  if (l[0] + dx < 0) dx = std::max(dx, -l[0]);
  else if (l[2] + dx > W) dx = std::min(dx, W - l[2]);
  if (l[1] + dy < 0) dy = std::max(dy, -l[1]);
  else if (l[3] + dy > H) dy = std::min(dy, H - l[3]);
  l[0] += dx;
  l[2] += dx;
  l[1] += dy;
  l[3] += dy;
  // Whatever the direction in which the line runs, no end may leave the image, so both are limited
  // once more after the move.
  clampX(l[0]);
  clampX(l[2]);
  clampY(l[1]);
  clampY(l[3]);
}

// ---- calibration dialog --------------------------------------------------------------------------------

CCalibrateDlg::CCalibrateDlg(kviews::OverlayHost* host)
    : ui::Dialog(kCalibrateDialog, host ? host->overlay_owner() : nullptr),
      host_(host),
      alive_(host ? host->overlay_widget() : nullptr) {
  if (host) OpenDialogs()[host] = this;
  endMenu_ = new QMenu(this);
  endMenu_->addAction(Tr(u"ids_endpointnormal"))->setData(optcmd::kEndPointNormal);
  endMenu_->addAction(Tr(u"ids_endpointh"))->setData(optcmd::kEndPointH);
  for (QAction* a : endMenu_->actions()) a->setCheckable(true);
}

// Also covers a dialog deleted without Destroy, for instance by its parent. After Destroy the map
// search finds nothing, but RemoveOverlay is called a second time while the host lives, so hosts
// must accept an overlay they no longer hold.
CCalibrateDlg::~CCalibrateDlg() {
  auto& m = OpenDialogs();
  // Searches by dialog rather than by host, so no entry pointing to this object can remain under
  // any key.
  for (auto it = m.begin(); it != m.end();) it = it->second == this ? m.erase(it) : std::next(it);
  if (alive()) host_->RemoveOverlay(this);
}

CCalibrateDlg* CCalibrateDlg::Of(const kviews::OverlayHost* host) {
  auto it = OpenDialogs().find(host);
  return it == OpenDialogs().end() ? nullptr : it->second;
}

// Null when the host is gone or is an overlay host of another class; callers then skip
// SetResolution.
kviews::CVantorView* CCalibrateDlg::view() const {
  return alive() ? dynamic_cast<kviews::CVantorView*>(host_) : nullptr;
}

void CCalibrateDlg::update_host() const {
  if (alive()) alive_->update();
}

const ui::CommandTable CCalibrateDlg::kTable(
    &ui::Dialog::kCommands,
    {ui::on_notify(kLength, ui::EN_CHANGE, &CCalibrateDlg::OnInputChanged),
     ui::on_notify(kUnit, ui::CBN_SELCHANGE, &CCalibrateDlg::OnInputChanged),
     ui::on_notify(kMagnification, ui::CBN_SELCHANGE, &CCalibrateDlg::OnInputChanged),
     ui::on_command(kApply, &CCalibrateDlg::OnApply), ui::on_command(kEndPoint, &CCalibrateDlg::OnEndPointButton)});

// Returns null when there is no image, when this host already has a calibration dialog, or when
// the user declines the zoom question. The returned dialog is not the caller's to delete: Destroy
// schedules that itself.
CCalibrateDlg* CCalibrateDlg::Open(kviews::OverlayHost* view) {
  if (!view || view->OverlayImageSize().isEmpty() || Of(view)) return nullptr;
  const kviews::Ratio z = view->OverlayZoom();
  // A view that is not live and is shown reduced has several image pixels under one screen pixel,
  // so the ends cannot be placed exactly. The question names the zoom in percent, 1:2 giving 50,
  // and Enter answers no.
  if (!kviews::is_live_kind(view->overlay_kind()) && z.num < z.den) {
    const std::u16string text = kbase::format(Fmt((u"ids_videozoomfloat")), double(z.num) / z.den * 100.0);
    if (ui::MessageBox(QString::fromStdU16String(text), ui::MB_YESNO | ui::MB_ICONQUESTION | kMbDefaultButton2,
                       view->overlay_widget()) != ui::IDYES)
      return nullptr;
  }
  // Comes before the new dialog is created, so the call cannot close the dialog that is being
  // opened.
  view->CloseToolWindows();
  auto* d = new CCalibrateDlg(view);
  // Closing must not delete the object by itself, because Destroy still has to detach it from the
  // host and then calls deleteLater.
  d->setAttribute(Qt::WA_DeleteOnClose, false);
  d->Create();
  PlaceBesideImage(d, view->overlay_widget());
  d->show();
  view->AddOverlay(d);
  // Needs the controls made by Create, because SetLine writes the pixel length and the result into
  // them.
  d->InitLine();
  return d;
}

bool CCalibrateDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  control(kPicture)->hide();
  auto* mag = control_as<QComboBox>(kMagnification);
  for (const char16_t* m : kMagnificationItems) mag->addItem(Q(m));
  mag->setCurrentIndex(-1);
  mag->setEditText(QString());
  // The command table reports a choice from the list; typed names arrive through this signal. It
  // is connected after the text was cleared above, so that clearing does not start a calculation.
  connect(mag, &QComboBox::editTextChanged, this, [this] { OnInputChanged(); });
  for (int id : {kPixels, kResolution}) control_as<QLineEdit>(id)->setReadOnly(true);
  auto* unit = control_as<QComboBox>(kUnit);
  FillUnitCombo(unit);
  // The length unit of the settings wins. If that is slot 0, the unit last used here is taken, and
  // a missing or invalid stored value falls back to the default.
  int slot = Units().lengthUnit;
  if (slot == 0) {
    slot = Store().GetProfileInt(u"Settings", u"Man2DlgCombo", kDefaultUnitItem);
    if (slot < 1) slot = kDefaultUnitItem;
  }
  // Fewer units may be in use than when the value was stored. With an empty combo slot becomes 0,
  // the index -1 selects nothing, and Recompute then reports no result.
  slot = std::min(slot, unit->count());
  unit->setCurrentIndex(slot - 1);
  EnableControl(1, false);
  const bool still = alive() && IsStillImageKind(host_->overlay_kind());
  control(kApply)->setVisible(still);
  EnableControl(kApply, false);
  return true;
}

void CCalibrateDlg::InitLine() {
  if (!has_picture()) return;
  const auto l = DefaultCalibrationLine(*host_);
  // Remembered so that ImageChanged can tell a new picture of the same size, which keeps the
  // user's line, from one of another size, which needs a new line.
  lineImageSize_ = host_->OverlayImageSize();
  SetLine(l[0], l[1], l[2], l[3]);
}

// The one place that changes the line. The ends are in image pixels, so the length does not depend
// on the zoom: (0, 0) to (30, 40) is 50.000. pixels_ must be set before Recompute, which reads it.
void CCalibrateDlg::SetLine(double x0, double y0, double x1, double y1) {
  x0_ = x0, y0_ = y0, x1_ = x1, y1_ = y1;
  pixels_ = std::sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1));
  SetDlgItemText(kPixels, QString::asprintf("%.3f", pixels_));
  update_host();
  Recompute(nullptr, false);
}

// Calculates the resolution from the line, the typed length and the unit, and brings the result
// field, OK and Apply into line with it. Returns the resolution, or -1 when the input gives none;
// unitOut is written only on success. moveFocus is for button presses: while the user types or
// drags, the focus must stay where it is.
double CCalibrateDlg::Recompute(QString* unitOut, bool moveFocus) {
  const int u = control_as<QComboBox>(kUnit)->currentIndex();
  auto fail = [&](const QString& message, int focus) {
    SetDlgItemText(kResolution, message);
    // A message longer than the field shows from its start, and whole in the tooltip.
    auto* field = control_as<QLineEdit>(kResolution);
    field->setCursorPosition(0);
    field->setToolTip(message);
    if (moveFocus) FocusControl(focus);
    EnableControl(1, false);
    EnableControl(kApply, false);
    return -1.0;
  };
  // Missing or unreadable input clears the result without a message, since the user may still be
  // typing.
  if (u < 0) return fail(QString(), kUnit);
  // The unit is remembered before the length is checked, so it is kept even when no result
  // follows. The comparison avoids writing the setting again on each mouse move of a drag.
  if (Store().GetProfileInt(u"Settings", u"Man2DlgCombo", -1) != u + 1)
    Store().WriteProfileInt(u"Settings", u"Man2DlgCombo", u + 1);
  const QString raw = GetDlgItemText(kLength);
  if (raw.isEmpty()) return fail(QString(), kLength);
  const QString t = raw.trimmed();
  double L = 0;
  // A field with nothing but blanks passes with L = 0 and is reported below like a typed zero.
  if (!t.isEmpty() && !ParseWholeNumber(t, &L)) return fail(QString(), kLength);
  if (L < 0) return fail(Tr(u"ids_calibratedlgtoosmall"), kLength);
  if (L == 0) return fail(Tr(u"ids_calibratedlgtoobig"), kLength);
  const double p = pixels_ / L;
  // Stops a line of zero length, where p is 0, and lengths that are infinite or not a number,
  // before the unit ratio is applied.
  if (!std::isnormal(p) || p <= 0) return fail(Tr(u"ids_calibratedlgtoobig"), kLength);
  const UnitSlot& slot = Units().slots[size_t(u + 1)];
  // p is pixels per chosen unit, and the slot's ratio turns it into the resolution. A line of 200
  // pixels with a length of 50 gives p = 4, so R is 4 times the ratio.
  const double R = p * slot.ratio;
  // Written as a negation so that an infinite or undefined R fails as well. Both limits are
  // themselves outside the allowed range.
  if (!(R < kMaxResolution)) return fail(Tr(u"ids_calibratedlgtoobig"), kLength);
  if (R <= kMinResolution) return fail(Tr(u"ids_calibratedlgtoosmall"), kLength);
  SetDlgItemText(kResolution, FormatResolution(R));
  control_as<QLineEdit>(kResolution)->setToolTip(QString());
  // OK needs a name because it creates a list entry; Apply just passes the number to the view and
  // does without.
  EnableControl(1, R > 0 && !NormalizeMagnificationName(control_as<QComboBox>(kMagnification)).isEmpty());
  EnableControl(kApply, R > 0);
  if (unitOut) *unitOut = Q(slot.abbreviation);
  return R;
}

// The text Paint draws at the line: the pixel length, then the typed length with its unit. An
// unreadable length shows as 0.000, and without a unit there is no label at all.
QString CCalibrateDlg::GetLineLabel() const {
  const int u = control_as<QComboBox>(kUnit)->currentIndex();
  if (u < 0) return {};
  double L = 0;
  if (!ParseWholeNumber(GetDlgItemText(kLength).trimmed(), &L)) L = 0;
  return QString::asprintf("%.3f ", pixels_) + Tr(u"ids_calibratedlgpixels") + QString::asprintf(", %.3f ", L) +
         Q(Units().slots[size_t(u + 1)].abbreviation);
}

void CCalibrateDlg::OnInputChanged() {
  update_host();
  Recompute(nullptr, false);
}

// Recompute runs again instead of reusing the displayed text, which is rounded to the decimals
// setting, and puts the focus on the input that prevents a result.
void CCalibrateDlg::OnApply() {
  const double R = Recompute(nullptr, true);
  if (kviews::CVantorView* v = view(); R > 0 && v && IsStillImageKind(v->kind())) v->SetResolution(R);
}

void CCalibrateDlg::OnEndPointButton() {
  const int style = EndPointStyle();
  for (QAction* a : endMenu_->actions())
    a->setChecked(a->data().toUInt() == (style ? optcmd::kEndPointH : optcmd::kEndPointNormal));
  QWidget* b = control(kEndPoint);
  // The menu opens below the button; exec returns null when it is dismissed, and the style then
  // stays as it was.
  if (QAction* a = endMenu_->exec(b->mapToGlobal(QPoint(0, b->height())))) ChooseEndPoint(a->data().toUInt());
}

void CCalibrateDlg::ChooseEndPoint(std::uint32_t id) {
  SetEndPointStyle(id == optcmd::kEndPointH ? 1 : 0);
  update_host();
}

// The message box runs its own event loop, in which the host may ask this dialog to close. While
// busy_ is set Close refuses, so the dialog is not destroyed before the handler that opened the
// box has returned.
int CCalibrateDlg::MessageBusy(const QString& text, std::uint32_t flags) {
  busy_ = true;
  const int r = ui::MessageBox(text, flags, this);
  busy_ = false;
  return r;
}

// Checks the name, then duplicates, then the calculation, and changes nothing until all three
// pass. A failure leaves the dialog open with the focus on the field to correct.
void CCalibrateDlg::OnOK() {
  auto* mag = control_as<QComboBox>(kMagnification);
  const QString name = NormalizeMagnificationName(mag);
  CalibrationServices& svc = calibration_services();
  if (name.isEmpty() || name.size() > kMagnificationNameMax) {
    FocusControl(kMagnification);
    MessageBusy(Tr(u"ids_calibratedlgmagnification"), ui::MB_OK | ui::MB_ICONERROR);
    return;
  }
  if (svc.table)
    for (int i = 0; i < kapp::kMagnificationEntries && svc.table->entries[size_t(i)].name[0]; ++i)
      if (name.compare(Q(svc.table->entries[size_t(i)].name), Qt::CaseInsensitive) == 0) {
        FocusControl(kMagnification);
        const std::u16string text =
            kbase::format(Fmt((u"ids_calibratedlgmagnificationexists")), name.toStdU16String().c_str());
        MessageBusy(QString::fromStdU16String(text), ui::MB_OK | ui::MB_ICONERROR);
        return;
      }
  QString unit;
  const double R = Recompute(&unit, true);
  if (R <= 0) return;
  if (svc.table) {
    const int used = UsedMagnifications(*svc.table);
    if (used < kapp::kMagnificationEntries) {
      // The first unnamed entry is also the end of the list, so writing there appends. It is
      // emptied first so that no old field survives, and becomes the selected magnification.
      kapp::MagnificationEntry& e = svc.table->entries[size_t(used)];
      e = kapp::MagnificationEntry{};
      CopyField(e.name, std::size(e.name), name);
      e.resolution = R;
      CopyField(e.unit, std::size(e.unit), unit);
      svc.table->selected = used;
      // A failed save is reported, but the entry stays in the table for this session and changed()
      // still runs.
      if (auto path = svc.file ? svc.file() : std::nullopt)
        if (!kapp::write_magnification_file(*svc.table, *path))
          MessageBusy(QString::fromStdU16String(kbase::format(Fmt((u"ids_magnsavefailed")), path->u16string().c_str())),
                      ui::MB_OK | ui::MB_ICONERROR);
      if (svc.changed) svc.changed();
    } else {
      // A full list keeps its entries; the user learns the new one was not kept.
      MessageBusy(Tr(u"ids_magnfull"), ui::MB_OK | ui::MB_ICONINFORMATION);
    }
  }
  // Happens even when the list was full: the view gets the new resolution although no entry was
  // added.
  if (kviews::CVantorView* v = view(); v && IsStillImageKind(v->kind())) v->SetResolution(R);
  Destroy();
}

void CCalibrateDlg::OnCancel() { Destroy(); }

// For closing from outside. False means that a message box is open and the dialog stays.
bool CCalibrateDlg::Close() {
  if (busy_) return false;
  Destroy();
  return true;
}

// Runs once; destroyed_ turns later calls into no-ops. Overlay and map entry go at once, so Of no
// longer finds the dialog and a new one can be opened, while the object itself lives until the
// event loop runs, because this is called from its own handlers.
void CCalibrateDlg::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  EndDialog(int(ui::IDCANCEL));
  hide();
  if (alive()) {
    host_->RemoveOverlay(this);
    update_host();
  }
  grabbed_ = -1;
  auto& m = OpenDialogs();
  for (auto it = m.begin(); it != m.end();) it = it->second == this ? m.erase(it) : std::next(it);
  deleteLater();
}

// Works on a copy of the ends and passes the limited result to SetLine, so drags and arrow keys
// update the length and the result in the same way.
void CCalibrateDlg::MoveLine(int which, double dx, double dy) {
  if (!has_picture()) return;
  std::array<double, 4> l{x0_, y0_, x1_, y1_};
  const QSize size = host_->OverlayImageSize();
  MoveCalibrationLine(l, which, dx, dy, size.width(), size.height());
  SetLine(l[0], l[1], l[2], l[3]);
}

// Closes the dialog when the picture is gone, unless a message box holds it open.
void CCalibrateDlg::ImageChanged() {
  if (!alive()) return;
  if (!has_picture()) {
    Close();
    return;
  }
  if (host_->OverlayImageSize() != lineImageSize_) InitLine();
}

QPointF CCalibrateDlg::ToClient(double x, double y) const { return host_->ImageToClient(x, y); }

// The ends are converted to client coordinates at each paint, so the line follows zoom and
// scrolling without being changed itself.
void CCalibrateDlg::Paint(QPainter& p) {
  if (!has_picture()) return;
  const QRectF I(host_->OverlayImageRect());
  const QPointF a = ToClient(x0_, y0_), b = ToClient(x1_, y1_);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::red, 0));
  p.drawLine(a, b);
  if (EndPointStyle() == 1) {
    p.setPen(QPen(Qt::red, 0, Qt::DotLine));
    for (const QPointF& e : {a, b}) {
      // Horizontal and vertical lines are drawn directly from edge to edge. A line of zero length
      // also ends up here, so the general case below never has a zero direction.
      if (a.y() == b.y()) {
        p.drawLine(QPointF(e.x(), I.top()), QPointF(e.x(), I.bottom()));
      } else if (a.x() == b.x()) {
        p.drawLine(QPointF(I.left(), e.y()), QPointF(I.right(), e.y()));
      } else {
        // The perpendicular through the end, from the image edge on one side to that on the other.
        const QPointF d(-(b.y() - a.y()), b.x() - a.x());
        // Finds the smallest factor t at which the ray from e meets an image edge. For ends (10,
        // 10) and (30, 20), d is (-10, 20); in an image from (0, 0) to (200, 100), sign 1 gives t
        // = min(1, 4.5) = 1 and the point (0, 30), while sign -1 gives t = min(19, 0.5) and the
        // point (15, 0).
        auto reach = [&](double sign) {
          double t = 1e18;
          if (d.x() != 0) t = std::min(t, ((sign * d.x() > 0 ? I.right() : I.left()) - e.x()) / (sign * d.x()));
          if (d.y() != 0) t = std::min(t, ((sign * d.y() > 0 ? I.bottom() : I.top()) - e.y()) / (sign * d.y()));
          return e + sign * t * d;
        };
        p.drawLine(reach(-1), reach(1));
      }
    }
  } else {
    const int g = Dpi96(kviews::view_metrics().grab_margin);
    // Combining white with the picture by exclusive-or inverts it, so the squares stand out on
    // dark and bright images alike. The normal mode must come back before the label is drawn.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const QPointF& e : {a, b}) p.fillRect(QRectF(e.x() - g, e.y() - g, 2 * g + 1, 2 * g + 1), Qt::white);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  const QPointF mid = (a + b) / 2;
  p.setPen(Qt::red);
  p.setFont(QApplication::font());
  p.drawText(QRectF(mid.x() - Dpi96(400), mid.y() - Dpi96(80), Dpi96(800), Dpi96(80)),
             Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, GetLineLabel());
  p.restore();
}

// Decides what a press takes hold of: 0 and 1 are the ends, 2 is the whole line. False means that
// nothing was close enough. The test is done in client pixels, so the reach feels the same at each
// zoom.
bool CCalibrateDlg::MouseDown(QPoint client) {
  if (!has_picture()) return false;
  const double g = Dpi96(kviews::view_metrics().grab_margin) + 1;
  const QPointF a = ToClient(x0_, y0_), b = ToClient(x1_, y1_);
  const QPointF c(client);
  auto near = [&](QPointF e) { return std::abs(e.x() - c.x()) <= g && std::abs(e.y() - c.y()) <= g; };
  int part = -1;
  // The ends are tested before the line, which passes through them; otherwise they could not be
  // dragged alone. If both are in reach, end 0 wins.
  if (near(a)) part = 0;
  else if (near(b)) part = 1;
  else {
    const QPointF d = b - a;
    const double len2 = d.x() * d.x() + d.y() * d.y();
    if (len2 > 0) {
      // t is the position along the line of the point nearest to the click, limited to the part
      // between the ends. For a line from (0, 0) to (100, 0) and a click at (40, 3), t is 0.4, the
      // nearest point is (40, 0) and the distance 3. The check of len2 avoids dividing by zero.
      const double t = std::clamp(((c.x() - a.x()) * d.x() + (c.y() - a.y()) * d.y()) / len2, 0.0, 1.0);
      const QPointF q = a + t * d;
      if (std::hypot(q.x() - c.x(), q.y() - c.y()) <= g) part = 2;
    }
  }
  if (part < 0) return false;
  grabbed_ = part;
  const kviews::Ratio z = host_->OverlayZoom();
  // The client position divided by the zoom, without the scroll offset, because MouseMove uses
  // just differences. At 2:1, 10 client pixels make 5 image pixels.
  grabLast_ = QPointF(c.x() * z.den / z.num, c.y() * z.den / z.num);
  return true;
}

bool CCalibrateDlg::MouseMove(QPoint client) {
  if (grabbed_ < 0 || !alive()) return false;
  const kviews::Ratio z = host_->OverlayZoom();
  const QPointF now(double(client.x()) * z.den / z.num, double(client.y()) * z.den / z.num);
  const QPointF d = now - grabLast_;
  // grabLast_ is left alone here, so tiny moves add up until they are large enough. True still
  // tells the caller that a drag is going on.
  if (std::abs(d.x()) < kMinDrag && std::abs(d.y()) < kMinDrag) return true;
  grabLast_ = now;
  MoveLine(grabbed_, d.x(), d.y());
  return true;
}

bool CCalibrateDlg::MouseUp(QPoint client) {
  if (grabbed_ < 0) return false;
  // The release may come at a point for which no move was reported, so the last step is taken
  // before the grab ends.
  MouseMove(client);
  grabbed_ = -1;
  SetLine(x0_, y0_, x1_, y1_);
  return true;
}

// Moves an end by one image pixel per arrow press while Ctrl or Shift is held. The presses of the
// modifier keys themselves record which side is down and return false, as do arrows without a
// modifier.
bool CCalibrateDlg::KeyPress(int key, Qt::KeyboardModifiers mods, quint32 native) {
  if (native == kXkShiftL || native == kXkControlL) leftHeld_ = true;
  if (native == kXkShiftR || native == kXkControlR) rightHeld_ = true;
  double dx = 0, dy = 0;
  switch (key) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return false;
  }
  if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier))) return false;
  // Without a known side (platforms that name no key) the left keys are assumed.
  MoveLine(rightHeld_ && !leftHeld_ ? 1 : 0, dx, dy);
  return true;
}

void CCalibrateDlg::KeyRelease(int, quint32 native) {
  if (native == kXkShiftL || native == kXkControlL) leftHeld_ = false;
  if (native == kXkShiftR || native == kXkControlR) rightHeld_ = false;
}

// ---- magnification edit ---------------------------------------------------------------------------------

CMagEditDlg::CMagEditDlg(kapp::MagnificationTable* table, int index, QWidget* parent)
    : ui::Dialog(kMagEditDialog, parent), table_(table), index_(index) {}

// index_ must name an existing entry of the table. The entry is only read here; OnOK writes it.
bool CMagEditDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const kapp::MagnificationEntry& e = table_->entries[size_t(index_)];
  auto* mag = control_as<QComboBox>(kMagnification);
  for (const char16_t* m : kMagnificationItems) mag->addItem(Q(m));
  mag->setCurrentIndex(-1);
  mag->setEditText(Q(e.name));
  SetDlgItemText(kResolution, FormatResolution(e.resolution));
  auto* unit = control_as<QComboBox>(kUnit);
  FillUnitCombo(unit);
  unit->setCurrentIndex(-1);
  const UnitTable& t = Units();
  // Units are stored by abbreviation, so the slot is searched for by that text. If no used unit
  // matches, the combo stays empty and OnOK asks for a choice.
  for (int i = 0; i < unit->count(); ++i)
    if (std::u16string_view(t.slots[size_t(i + 1)].abbreviation) == std::u16string_view(e.unit)) {
      unit->setCurrentIndex(i);
      break;
    }
  return true;
}

// All checks come before the first write, so a refused input leaves the entry complete and
// unchanged.
void CMagEditDlg::OnOK() {
  const QString name = NormalizeMagnificationName(control_as<QComboBox>(kMagnification));
  if (name.isEmpty() || name.size() > kMagnificationNameMax)
    return FailValidation(kMagnification, u"ids_calibratedlgmagnification", ui::MB_ICONERROR);
  // The entry being edited is skipped; otherwise it could not be saved under its own name or with
  // only the case of its letters changed.
  for (int i = 0; i < kapp::kMagnificationEntries && table_->entries[size_t(i)].name[0]; ++i)
    if (i != index_ && name.compare(Q(table_->entries[size_t(i)].name), Qt::CaseInsensitive) == 0) {
      const std::u16string text =
          kbase::format(Fmt((u"ids_calibratedlgmagnificationexists")), name.toStdU16String().c_str());
      return FailValidationText(kMagnification, QString::fromStdU16String(text), ui::MB_ICONERROR);
    }
  const int u = control_as<QComboBox>(kUnit)->currentIndex();
  if (u < 0) return FocusControl(kUnit);
  double r = 0;
  if (!ParseWholeNumber(GetDlgItemText(kResolution).trimmed(), &r))
    return FailValidation(kResolution, u"ids_inputv", ui::MB_ICONERROR);
  if (!(r > kMinResolution && r < kMaxResolution))
    return FailValidation(kResolution, u"ids_resoutofrange", ui::MB_ICONERROR);
  kapp::MagnificationEntry& e = table_->entries[size_t(index_)];
  // The number is stored as typed; choosing another unit changes the stored abbreviation and does
  // not convert the value.
  e.resolution = r;
  CopyField(e.unit, std::size(e.unit), Q(Units().slots[size_t(u + 1)].abbreviation));
  CopyField(e.name, std::size(e.name), name);
  ui::Dialog::OnOK();
}

// ---- magnification list ---------------------------------------------------------------------------------

CMagDlg::CMagDlg(const kapp::MagnificationTable& t, QWidget* parent) : ui::Dialog(kMagDialog, parent), table(t) {}

const ui::CommandTable CMagDlg::kTable(
    &ui::Dialog::kCommands, {ui::on_command(kEdit, &CMagDlg::OnEdit), ui::on_command(kClearAll, &CMagDlg::OnClearAll),
                             ui::on_command(kDelete, &CMagDlg::OnDelete), ui::on_command(kUp, &CMagDlg::OnUp),
                             ui::on_command(kDown, &CMagDlg::OnDown), ui::on_command(kExport, &CMagDlg::OnExport),
                             ui::on_command(kImport, &CMagDlg::OnImport)});

bool CMagDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = new QTableWidget(0, 2, this);
  list_->setObjectName(QString::number(kList));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setHorizontalHeaderLabels({Tr(u"ids_name"), Tr(u"ids_res")});
  list_->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->setMinimumSize(Dpi96(300), Dpi96(260));
  // Lets eventFilter see the Copy key before the table widget handles it.
  list_->installEventFilter(this);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(list_, 0, 0, 10, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(7, 1);
  }
  setTabOrder(list_, control(kEdit));
  const int C = Dpi96(300) - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The first column gets 120 pixels when there is room and otherwise about half: with C = 226 it
  // is (226 - 6) / 2 = 110. The second column stretches over the rest.
  list_->setColumnWidth(0, C >= 246 ? 120 : (C - 6) / 2);
  list_->horizontalHeader()->setStretchLastSection(true);
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { OnEdit(); });
  for (int id : {kEdit, kDelete, kUp, kDown}) EnableControl(id, false);
  Fill();
  UpdateExport();
  return true;
}

// Rebuilds the rows so that row i shows entry i; the other methods use row numbers as table
// indices and rely on this. The selection is lost, so callers that need one set it again.
void CMagDlg::Fill() {
  list_->setRowCount(0);
  for (int i = 0; i < kapp::kMagnificationEntries && table.entries[size_t(i)].name[0]; ++i) {
    list_->insertRow(i);
    list_->setItem(i, 0, new QTableWidgetItem(Q(table.entries[size_t(i)].name)));
    auto* r = new QTableWidgetItem(FormatResolution(table.entries[size_t(i)].resolution));
    r->setTextAlignment(Qt::AlignCenter);
    list_->setItem(i, 1, r);
  }
  EnableControl(kClearAll, list_->rowCount() > 0);
  OnSelection();
}

void CMagDlg::UpdateExport() {
  const bool any = UsedMagnifications(table) > 0;
  EnableControl(kExport, any);
  EnableControl(kClearAll, any);
}

// Several rows may be selected, but Edit, Delete, Up and Down act on the one returned here; only
// copying takes them all. -1 means that there is no selection.
int CMagDlg::Selected() const {
  if (!list_) return -1;
  const auto rows = list_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void CMagDlg::SelectRow(int row) {
  list_->clearSelection();
  if (row >= 0) {
    list_->selectRow(row);
    list_->setCurrentCell(row, 0);
  }
}

// Up needs a row above the selected one and Down a row below it: of 3 rows, row 0 allows just Down
// and row 2 just Up.
void CMagDlg::OnSelection() {
  const int s = Selected(), n = list_ ? list_->rowCount() : 0;
  EnableControl(kEdit, s >= 0);
  EnableControl(kDelete, s >= 0);
  EnableControl(kUp, n >= 2 && s > 0);
  EnableControl(kDown, n >= 2 && s >= 0 && s != n - 1);
}

// The edit dialog writes into this dialog's copy of the table, so Cancel in the list still
// discards the change. Name and row stay in step because just the texts of that row are replaced.
void CMagDlg::OnEdit() {
  const int s = Selected();
  if (s < 0) return;
  CMagEditDlg d(&table, s, this);
  if (d.DoModal() != int(ui::IDOK)) return;
  list_->item(s, 0)->setText(Q(table.entries[size_t(s)].name));
  list_->item(s, 1)->setText(FormatResolution(table.entries[size_t(s)].resolution));
}

void CMagDlg::OnClearAll() {
  if (ui::MessageBox(Tr(u"ids_deleteallitem"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES) return;
  const int keep = table.selected;
  table.clear();
  table.selected = keep;
  Fill();
  UpdateExport();
}

void CMagDlg::OnDelete() {
  const int s = Selected();
  if (s < 0) return;
  if (ui::MessageBox(Tr(u"ids_deleteitem"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES) return;
  // The later entries move up by one and the last slot is emptied, because a gap would end the
  // list early. Deleting entry 1 of 4 moves 2 and 3 to 1 and 2 and leaves slot 3 empty.
  for (int i = s; i + 1 < kapp::kMagnificationEntries; ++i) table.entries[size_t(i)] = table.entries[size_t(i + 1)];
  table.entries[kapp::kMagnificationEntries - 1] = kapp::MagnificationEntry{};
  list_->removeRow(s);
  UpdateExport();
  OnSelection();
}

// Swaps the selected entry with its neighbour, step being -1 or 1. Both must have names, so an
// entry cannot be moved behind the end of the list. Fill drops the selection, so it is set again
// on the new row for repeated presses.
void CMagDlg::Move(int step) {
  const int s = Selected(), t = s + step;
  if (s < 0 || t < 0 || t >= kapp::kMagnificationEntries) return;
  if (!table.entries[size_t(s)].name[0] || !table.entries[size_t(t)].name[0]) return;
  std::swap(table.entries[size_t(s)], table.entries[size_t(t)]);
  Fill();
  SelectRow(t);
  list_->setFocus();
  UpdateExport();
}

void CMagDlg::OnExport() {
  ui::FileDialogRequest r;
  r.open = false;
  r.filter = Q(kMagnFilter);
  r.default_ext = QStringLiteral("magn");
  r.file_name = QCoreApplication::applicationName();
  r.overwrite_prompt = true;
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (!f.ok || f.paths.isEmpty()) return;
  // Exports a copy with the selection set to 0, so the file does not carry the current choice and
  // the edited table keeps it.
  kapp::MagnificationTable out = table;
  out.selected = 0;
  const std::filesystem::path path(f.paths.first().toStdU16String());
  if (!kapp::write_magnification_file(out, path))
    ui::MessageBox(QString::fromStdU16String(kbase::format(Fmt((u"ids_magnsavefailed")), path.u16string().c_str())),
                   ui::MB_OK | ui::MB_ICONERROR, this);
}

// Reads into the dialog's own table, so an import, too, takes effect only when the list is closed
// with OK. The question appears just when there are entries to lose.
void CMagDlg::OnImport() {
  if (UsedMagnifications(table) > 0 &&
      ui::MessageBox(Tr(u"ids_magimport"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES)
    return;
  ui::FileDialogRequest r;
  r.open = true;
  r.filter = Q(kMagnFilter);
  r.default_ext = QStringLiteral("magn");
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (!f.ok || f.paths.isEmpty()) return;
  // A file that cannot be used leaves the list as it was and says so.
  if (kapp::read_magnification_file(table, std::filesystem::path(f.paths.first().toStdU16String())) != kapp::kMagnOk)
    ui::MessageBox(Tr(u"ids_magnimportfailed"), ui::MB_OK | ui::MB_ICONERROR, this);
  Fill();
  UpdateExport();
}

QString CMagDlg::SelectedRowsText() const {
  QStringList lines;
  const auto rows = list_->selectionModel()->selectedRows();
  std::vector<int> r;
  for (const QModelIndex& i : rows) r.push_back(i.row());
  // The selection model may list the rows in the order in which they were chosen; sorting puts the
  // copied lines in the order on screen.
  std::sort(r.begin(), r.end());
  for (int row : r) lines << list_->item(row, 0)->text() + u'\t' + list_->item(row, 1)->text();
  return lines.join(QLatin1Char('\n'));
}

// Puts the selected rows on the clipboard as tab-separated lines and consumes the key, so the
// table widget's own handling does not follow.
bool CMagDlg::eventFilter(QObject* o, QEvent* e) {
  if (o == list_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->matches(QKeySequence::Copy)) {
      kimage::set_clipboard_text(SelectedRowsText().toStdU16String().c_str());
      return true;
    }
  }
  return ui::Dialog::eventFilter(o, e);
}

// Returns true once the edited list has been taken over, even if saving it failed, and false when
// there is no table or the user cancelled.
bool RunMagnificationCommand(QWidget* owner) {
  CalibrationServices& svc = calibration_services();
  if (!svc.table) return false;
  CMagDlg d(*svc.table, owner);
  if (d.DoModal() != int(ui::IDOK)) return false;
  const int keep = svc.table->selected;
  *svc.table = d.table;
  // The selected index is carried across the replacement, because an import or a clear may have
  // changed it in the copy. It is then limited to the new list, and an empty list has -1 for no
  // selection.
  svc.table->selected = keep;
  kapp::clamp_magnification_index(*svc.table);
  if (svc.table->named_count() == 0) svc.table->selected = -1;
  if (auto path = svc.file ? svc.file() : std::nullopt)
    if (!kapp::write_magnification_file(*svc.table, *path))
      ui::MessageBox(QString::fromStdU16String(kbase::format(Fmt((u"ids_magnsavefailed")), path->u16string().c_str())),
                     ui::MB_OK | ui::MB_ICONERROR, owner);
  if (svc.changed) svc.changed();
  return true;
}

}  // namespace kmeasure
