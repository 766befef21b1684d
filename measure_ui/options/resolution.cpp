/*
 * Runs the resolution and DPI dialogs and the grey calibration tool window, and holds a shared
 * integer range check. The two Run commands copy a value from the view into a modal dialog, and
 * write it back only after OK and a real change. The grey window is modeless: Toggle opens or
 * closes it per host, it draws its rectangle as an overlay on the image, and mouse moves lead to
 * UpdateValue. For a still image the mean is computed at once, while a live engine posts it to the
 * window until StopLive ends that.
 */
#include "measure_ui/options/resolution.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

#include "measure/settings/units.h"
#include "measure_ui/options/calibrate.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/options/options_ids.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/spin_text.h"
#include "views/view_ids.h"

namespace kmeasure {

namespace {
// Ids 1 and 2 are the standard OK and Cancel ids; the code below enables and disables OK as
// control 1.
constexpr ui::ControlSpec kResControls[] = {
    {CResDlg::kValue, ui::ControlKind::edit, u"", 0, 0},
    {CResDlg::kLabel, ui::ControlKind::label, u"", 0, 1},
    {CResDlg::kUnit, ui::ControlKind::combo, u"", 0, 2},
    {-1, ui::ControlKind::label, u"&Magnification:", 1, 0},
    {CResDlg::kMagnification, ui::ControlKind::combo, u"", 1, 1, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 2, 1},
    {2, ui::ControlKind::button, u"Cancel", 2, 2},
};
constexpr ui::DialogTemplate kResDialog{175, u"IDD_RES", u"Resolution", kResControls};

constexpr ui::ControlSpec kDpiControls[] = {
    {-1, ui::ControlKind::label, u"&Pixels per metre:", 0, 0},
    {CDpiDlg::kValue, ui::ControlKind::spin, u"", 0, 1},  // the number with its up-down arrows
    {1, ui::ControlKind::default_button, u"OK", 1, 0},
    {2, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kDpiDialog{1573, u"IDD_DPI", u"DPI", kDpiControls};

constexpr ui::ControlSpec kGreyControls[] = {
    {-1, ui::ControlKind::label, u"Average Gray:", 0, 0},
    {CGreycalibrationDlg::kValue, ui::ControlKind::edit, u"", 0, 1},
    {1, ui::ControlKind::default_button, u"OK", 1, 1},
};
constexpr ui::DialogTemplate kGreyDialog{387, u"IDD_GREYCALIBRATION", u"Gray Calibration", kGreyControls};

// A combo item, not a slot: the list leaves out slot 0, so item 4 is unit slot 5.
constexpr int kDefaultResUnitItem = 4;
constexpr double kGreyDefaultSide = 64;  // image pixels

kbase::SettingsStore& Store() { return kbase::SettingsStore::instance(); }

// The open grey window of each host, at most one per host. The pointers do not own the windows, so
// each window has to remove itself before it is destroyed.
std::map<const kviews::OverlayHost*, CGreycalibrationDlg*>& OpenGrey() {
  static std::map<const kviews::OverlayHost*, CGreycalibrationDlg*> m;
  return m;
}

// Searches by window instead of by host, so it does not need the host. Calling it again for a
// window already removed does nothing.
void Forget(CGreycalibrationDlg* d) {
  auto& m = OpenGrey();
  for (auto it = m.begin(); it != m.end();) it = it->second == d ? m.erase(it) : std::next(it);
}
}  // namespace

// ---- resolution -----------------------------------------------------------------------------------------

CResDlg::CResDlg(QWidget* parent) : ui::Dialog(kResDialog, parent) {}

const ui::CommandTable CResDlg::kTable(&ui::Dialog::kCommands,
                                       {ui::on_notify(kUnit, ui::CBN_SELCHANGE, &CResDlg::OnUnit),
                                        ui::on_notify(kMagnification, ui::CBN_SELCHANGE, &CResDlg::OnMagnification),
                                        ui::on_notify(kValue, ui::EN_CHANGE, &CResDlg::OnEdit)});

// Fills the unit and magnification lists, then shows the current resolution in the unit used last
// time.
bool CResDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* unit = control_as<QComboBox>(kUnit);
  const UnitTable& t = Units();
  // Starting at 1 sets the rule used in ShowValue and OnOK: combo item u is unit slot u + 1.
  for (int slot = 1; slot < t.UsedCount() && slot < kUnitSlots; ++slot)
    unit->addItem(QString::fromStdU16String(
        kbase::format(u"%s (%s)", t.slots[size_t(slot)].name, t.slots[size_t(slot)].abbreviation)));
  const int item = Store().GetProfileInt(u"Settings", u"ResDlgCombo", kDefaultResUnitItem);
  {
    const QSignalBlocker block(unit);
    // The remembered item may exceed a list that has become shorter, so it is limited; an empty
    // list selects nothing, and ShowValue then disables OK.
    unit->setCurrentIndex(unit->count() ? std::clamp(item, 0, unit->count() - 1) : -1);
  }
  ShowValue();
  auto* mag = control_as<QComboBox>(kMagnification);
  {
    const QSignalBlocker block(mag);
    mag->addItem(Tr(u"ids_custom"));
    // Item 0 is the custom entry, so item k is table entry k - 1. The list ends at the first entry
    // without a name.
    if (const kapp::MagnificationTable* m = calibration_services().table)
      for (int i = 0; i < kapp::kMagnificationEntries && m->entries[size_t(i)].name[0]; ++i)
        mag->addItem(QString::fromUtf16(m->entries[size_t(i)].name));
    mag->setCurrentIndex(0);
  }
  SetDlgItemText(kLabel, Tr(u"ids_px") + QStringLiteral(" /"));
  // Has to follow ShowValue, which enables OK. The dialog thus opens with OK disabled, and
  // choosing a unit or a table magnification enables it.
  EnableControl(1, false);
  return true;
}

// Shows the resolution divided by the unit's ratio; OnOK multiplies by it again. With a ratio of
// 1000, a resolution of 5000000 shows as 5000. The field's signals are blocked so that this text
// does not count as typing.
void CResDlg::ShowValue() {
  const int u = control_as<QComboBox>(kUnit)->currentIndex();
  if (u < 0) return EnableControl(1, false);
  const double ratio = Units().slots[size_t(u + 1)].ratio;
  const QSignalBlocker block(control(kValue));
  SetDlgItemText(kValue, FormatResolution(ratio > 0 ? resolution / ratio : 0));
  EnableControl(1, true);
}

void CResDlg::OnUnit() { ShowValue(); }

// A table entry supplies the resolution and locks the number field, while the unit can still be
// changed. Going back to the custom item unlocks the field and keeps the last number.
void CResDlg::OnMagnification() {
  const int k = control_as<QComboBox>(kMagnification)->currentIndex();
  const kapp::MagnificationTable* m = calibration_services().table;
  if (k >= 1 && m) {
    resolution = m->entries[size_t(k - 1)].resolution;
    ShowValue();
    EnableControl(1, true);
    EnableControl(kValue, false);
  } else {
    EnableControl(kValue, true);
  }
}

// Takes the number from the field's text, not from the resolution member. A refused number returns
// before the base OnOK, so the dialog stays open and neither the resolution nor the remembered
// unit changes.
void CResDlg::OnOK() {
  const int u = control_as<QComboBox>(kUnit)->currentIndex();
  if (u < 0) return EnableControl(1, false);
  double v = 0;
  if (!ParseDouble(GetDlgItemText(kValue), &v)) return FailValidation(kValue, u"ids_inputv", ui::MB_ICONERROR);
  const double x = v * Units().slots[size_t(u + 1)].ratio;
  // Tested before the range, because 0 also lies below the minimum and would be refused instead of
  // clearing the calibration. Both range limits are themselves refused.
  if (x <= DBL_MIN) {
    resolution = 0;  // zero or negative: not calibrated
  } else if (x >= kMaxResolution || x <= kMinResolution) {
    return FailValidation(kValue, u"ids_resoutofrange", ui::MB_ICONERROR);
  } else {
    resolution = x;
  }
  Store().WriteProfileInt(u"Settings", u"ResDlgCombo", u);
  ui::Dialog::OnOK();
}

// Returns true only if the view got a new resolution. Without an image, after Cancel, or with a
// change below the epsilon the view is left alone.
bool RunResolutionCommand(kviews::CVantorView* view) {
  if (!view || !view->image()) return false;
  CResDlg d(view);
  d.resolution = view->save_info().resolution;
  const double before = d.resolution;
  if (d.DoModal() != int(ui::IDOK)) return false;
  if (std::fabs(d.resolution - before) < kCalibrationEpsilon) return false;
  view->SetResolution(d.resolution);
  return true;
}

// ---- DPI ------------------------------------------------------------------------------------------------

CDpiDlg::CDpiDlg(QWidget* parent) : ui::Dialog(kDpiDialog, parent) {}

bool CDpiDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetRange(kValue, 0, std::numeric_limits<std::int32_t>::max());
  // The spin range starts at 0, so a negative value is set as 0 here and then overwritten as text.
  // OnOK refuses that text until the user changes it.
  SetPos(kValue, std::max(value, 0));
  SetDlgItemText(kValue, QString::number(value));  // a negative header value shows as it is
  ui::check_text_in_dialog(control_as<QSpinBox>(kValue));  // OK refuses a bad text with its own words
  return true;
}

void CDpiDlg::OnOK() {
  bool ok = false;
  const QString t = GetDlgItemText(kValue).trimmed();
  // Parsing in 64 bits lets 2147483648 arrive intact and fail the limit below instead of wrapping.
  // An empty text leaves ok false and is refused as well.
  const qulonglong v = t.toULongLong(&ok);
  // The header field is a signed 32-bit number: larger values are refused like any other bad text.
  if (!ok || t.startsWith(u'-') || t.startsWith(u'+') || v > 2147483647ull)
    return FailValidation(kValue, u"ids_integerinvalid", ui::MB_ICONINFORMATION);
  value = std::int32_t(v);
  ui::Dialog::OnOK();
}

// Edits the image header in place and sets both directions to the same number. If the horizontal
// value is unchanged nothing is written, and the result is false.
bool RunDpiCommand(kviews::CVantorView* view) {
  if (!view || !view->mutable_image()) return false;
  BITMAPINFOHEADER* h = view->mutable_image()->header();
  CDpiDlg d(view);
  d.value = h->biXPelsPerMeter;
  if (d.DoModal() != int(ui::IDOK) || d.value == h->biXPelsPerMeter) return false;
  h->biXPelsPerMeter = d.value;
  h->biYPelsPerMeter = d.value;
  // Only these three view kinds are marked as modified; other kinds get the new header value
  // without the mark.
  if (view->kind() == kviews::kKindStill || view->kind() == kviews::kKindLiveStitch ||
      view->kind() == kviews::kKindLiveEdf)
    view->set_state_bits(kviews::kStateImageModified);
  view->viewport()->update();
  return true;
}

// ---- grey calibration -------------------------------------------------------------------------------------

bool IsGreyCalibrationDepth(unsigned bits) {
  // The bit depths for which a still image is measured; others, 16 bits for example, keep the
  // window from opening.
  switch (bits) {
    case 8:
    case 24:
    case 30:
    case 32:
    case 36:
    case 42:
    case 48: return true;
    default: return false;
  }
}

CGreycalibrationDlg::CGreycalibrationDlg(kviews::OverlayHost* host)
    : ui::Dialog(kGreyDialog, host ? host->overlay_owner() : nullptr),
      host_(host),
      alive_(host ? host->overlay_widget() : nullptr),
      engine_(host ? host->overlay_engine() : nullptr) {
  // Replaces any earlier entry of this host, so Toggle looks for an open window before it creates
  // one.
  if (host) OpenGrey()[host] = this;
}

// Repeats the clean-up of Close for a window destroyed without it; otherwise the map would keep a
// pointer to a dead window. After a Close the first two calls find nothing left to do.
CGreycalibrationDlg::~CGreycalibrationDlg() {
  Forget(this);
  StopLive();
  if (alive()) host_->RemoveOverlay(this);
}

const ui::MessageTable CGreycalibrationDlg::kMessageTable = ui::message_table<CGreycalibrationDlg>(
    &ui::Window::kMessages, {{kMsgGreyValue, &CGreycalibrationDlg::OnGreyValue}});

CGreycalibrationDlg* CGreycalibrationDlg::Of(const kviews::OverlayHost* host) {
  auto it = OpenGrey().find(host);
  return it == OpenGrey().end() ? nullptr : it->second;
}

// Closes the host's grey window if it is open, otherwise opens one. The host's other tool windows
// are closed before the image is checked, so they go even when no grey window follows.
void CGreycalibrationDlg::Toggle(kviews::OverlayHost* host) {
  if (!host) return;
  if (CGreycalibrationDlg* open = Of(host)) {
    open->Close();
    return;
  }
  host->CloseToolWindows();
  const QSize size = host->OverlayImageSize();
  if (size.isEmpty()) return;
  // Without an engine the host must be a view with an image of a supported depth. A live host
  // skips this test.
  if (host->overlay_engine() == nullptr) {
    auto* still = dynamic_cast<kviews::CVantorView*>(host);
    const kimage::Dib* img = still ? still->image() : nullptr;
    if (!img || !IsGreyCalibrationDepth(img->bit_count())) return;
  }
  auto* d = new CGreycalibrationDlg(host);
  const QRectF own = host->grey_area();
  if (own.isValid() && !own.isEmpty()) {
    d->rect = own;
  } else {
    const double w = size.width(), h = size.height();
    // A centred square of up to 64 image pixels, less if the picture is smaller: 640 x 480 gives
    // 64 at (288, 208), and 48 x 200 gives 48 at (0, 76).
    const double side = std::min({kGreyDefaultSide, w, h});
    d->rect = QRectF((w - side) / 2, (h - side) / 2, side, side);
  }
  // The rectangle has to be set by now, because OnInitDialog measures over it.
  d->Create();
  PlaceBesideImage(d, host->overlay_widget());
  d->show();
  host->AddOverlay(d);
}

bool CGreycalibrationDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  control_as<QLineEdit>(kValue)->setReadOnly(true);
  // A live value arrives only with a later message, so the field shows "not available" until then.
  if (engine_) SetDlgItemText(kValue, Tr(u"ids_na"));
  UpdateValue();
  return true;
}

QString CGreycalibrationDlg::LiveValueText(std::intptr_t wParam) {
  // The engine sends tenths as a signed 32-bit number: 1284 shows as 128.4. Zero and negative
  // values show as not available.
  const double v = static_cast<std::int32_t>(wParam) / 10.0;
  return v > 0 ? QString::asprintf("%.1f", v) : Tr(u"ids_na");
}

ui::LRESULT CGreycalibrationDlg::OnGreyValue(ui::Message& m) {
  // A message posted before StopLive can still arrive after Close; the flag makes it do nothing.
  if (!closed_) SetDlgItemText(kValue, LiveValueText(static_cast<std::intptr_t>(m.wParam)));
  return 0;
}

void CGreycalibrationDlg::UpdateValue() {
  // The rectangle is kept in fractional image pixels and rounded to whole ones only here, so small
  // mouse steps are not lost.
  const RECT r{LONG(std::lround(rect.left())), LONG(std::lround(rect.top())), LONG(std::lround(rect.right())),
               LONG(std::lround(rect.bottom()))};
  if (engine_) {
    // The engine measures every frame and posts the mean to this window.
    corvane_set_greycalibration(static_cast<HCorvane>(engine_), &r, static_cast<std::uint64_t>(hwnd()), kMsgGreyValue);
    return;
  }
  // Stays 0 if there is no image, the depth is unsupported or the pixels are not accessible, and 0
  // is then shown as not available.
  double v = 0;
  auto* still = alive() ? dynamic_cast<kviews::CVantorView*>(host_) : nullptr;
  const kimage::Dib* img = still ? still->image() : nullptr;
  if (img && IsGreyCalibrationDepth(img->bit_count())) {
    const auto view = kimage::dib_view(img);
    if (view)
      v = corvane_greycalibration(view->pixels, int(img->bit_count()), img->width(), std::abs(img->height()), &r,
                                  img->bit_count() == 8 ? view->table : nullptr);
  }
  SetDlgItemText(kValue, v > 0 ? QString::asprintf("%.1f", v) : Tr(u"ids_na"));
}

// Adapts to a new or missing picture. With no picture a live window closes, while a still one
// stays open and shows that no value is available.
void CGreycalibrationDlg::ImageChanged() {
  const QSize size = picture();
  if (size.isEmpty()) {
    if (engine_) Close();
    else UpdateValue();
    return;
  }
  if (engine_) {
    // A new live size: the rectangle stays inside the picture.
    const QRectF bounds(0, 0, size.width(), size.height());
    if (!bounds.contains(rect)) {
      const QRectF own = host_->grey_area();
      rect = own.isEmpty() ? rect.intersected(bounds) : own;
      // A rectangle wholly outside the smaller picture leaves an empty intersection; a square of
      // up to 64 pixels in the top left corner replaces it.
      if (rect.isEmpty())
        rect = QRectF(0, 0, std::min(kGreyDefaultSide, bounds.width()), std::min(kGreyDefaultSide, bounds.height()));
    }
  }
  UpdateValue();
}

// Withdraws the window handle given to the engine, so it has to run before the window is
// destroyed. Clearing engine_ makes a second call harmless.
void CGreycalibrationDlg::StopLive() {
  if (!engine_) return;
  const RECT none{};
  corvane_set_greycalibration(static_cast<HCorvane>(engine_), &none, 0, 0);
  engine_ = nullptr;
}

// Converts image pixels to client pixels: with a zoom of 1/2 and the image starting at 10, a left
// edge of 100 lands at 60. MouseMove uses the inverse factor.
QRectF CGreycalibrationDlg::ClientRect() const {
  const QRect ir = host_->OverlayImageRect();
  const kviews::Ratio z = host_->OverlayZoom();
  const double f = double(z.num) / z.den;
  return QRectF(rect.left() * f + ir.left(), rect.top() * f + ir.top(), rect.width() * f, rect.height() * f);
}

void CGreycalibrationDlg::Paint(QPainter& p) {
  if (picture().isEmpty()) return;
  p.save();
  p.setPen(QPen(Qt::red, 0, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  const QRectF c = ClientRect();
  p.drawRect(c);
  const int g = Dpi96(kviews::view_metrics().grab_margin);
  p.fillRect(QRectF(c.right() - g, c.bottom() - g, 2 * g + 1, 2 * g + 1), Qt::red);
  p.restore();
}

bool CGreycalibrationDlg::MouseDown(QPoint client) {
  if (picture().isEmpty()) return false;
  const QRectF c = ClientRect();
  const double g = Dpi96(kviews::view_metrics().grab_margin) + 1;
  // The corner is tested first, because part of the handle lies inside the rectangle and would
  // otherwise start a move. The value 1 means resizing, 0 moving and -1 no drag.
  if (std::abs(client.x() - c.right()) <= g && std::abs(client.y() - c.bottom()) <= g) grabbed_ = 1;
  else if (c.contains(client)) grabbed_ = 0;
  else return false;
  last_ = client;
  return true;
}

bool CGreycalibrationDlg::MouseMove(QPoint client) {
  const QSize size = picture();
  if (grabbed_ < 0 || size.isEmpty()) return false;
  const kviews::Ratio z = host_->OverlayZoom();
  // Each step is relative to the last position: 10 client pixels at zoom 1/2 move the rectangle by
  // 20 image pixels. After a pull beyond the edge, the way back takes effect at once.
  const QPointF d = (QPointF(client) - last_) * (double(z.den) / z.num);
  last_ = client;
  const double W = size.width(), H = size.height();
  if (grabbed_ == 0) {
    QRectF r = rect.translated(d);
    r.moveLeft(std::clamp(r.left(), 0.0, W - r.width()));
    r.moveTop(std::clamp(r.top(), 0.0, H - r.height()));
    rect = r;
  } else {
    // Resizing holds the top left corner, keeps at least one image pixel each way and stops at the
    // picture's edge.
    rect.setRight(std::clamp(rect.right() + d.x(), rect.left() + 1, W));
    rect.setBottom(std::clamp(rect.bottom() + d.y(), rect.top() + 1, H));
  }
  // Only a live host is given the new area during a drag; a still image keeps it in this window.
  if (engine_) host_->set_grey_area(rect);
  UpdateValue();
  alive_->update();
  return true;
}

bool CGreycalibrationDlg::MouseUp(QPoint client) {
  if (grabbed_ < 0) return false;
  // Applies the final position before the drag ends, since MouseMove ignores calls without one.
  MouseMove(client);
  grabbed_ = -1;
  return true;
}

// Safe to repeat: the flag is set first, so a nested or second call returns at once. The window
// leaves the map and the engine before its deletion is scheduled.
bool CGreycalibrationDlg::Close() {
  if (closed_) return true;
  closed_ = true;
  EndDialog(int(ui::IDOK));
  hide();
  Forget(this);
  StopLive();
  if (alive()) {
    host_->RemoveOverlay(this);
    alive_->update();
  }
  // Deletion is deferred because Close is also called from the window's own methods, such as
  // ImageChanged, which still have to return.
  deleteLater();
  return true;
}

// ---- range check ----------------------------------------------------------------------------------------

bool DdvIntRange(ui::Dialog& dlg, int control, int value, int min, int max) {
  // Both limits are allowed: with 1 to 10, the values 1 and 10 pass, while 0 and 11 bring up the
  // message with the two limits and return false.
  if (value >= min && value <= max) return true;
  const std::u16string text = kbase::format(std::u16string(tavrin_string(u"ids_intminmax")), min, max);
  dlg.FailValidationText(control, QString::fromStdU16String(text), ui::MB_ICONWARNING);
  return false;
}

}  // namespace kmeasure
