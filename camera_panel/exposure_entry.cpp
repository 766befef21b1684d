/*
 * Builds the modal dialogs in which an exposure time or a gain is typed, and checks what was
 * typed. On opening, a dialog writes its range line from minimum and maximum and fills its edits
 * from value, so those members must be set before it runs. On OK the text is parsed and compared
 * with the same limits; a good entry goes into result and the base class closes the dialog, while
 * a refused one brings a message and leaves it open. Times are held in µs, except in
 * CExposureTimeFbsHisDlg, whose members are whole milliseconds.
 */
#include "camera_panel/exposure_entry.h"

#include <QLineEdit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_scale.h"
#include "platform/ui/edit_up_down.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;

// Shared by three templates (kTimeTemplate, kTimeFbsHisTemplate and kTimeSamTemplate), so a change
// here shows in three dialogs.
constexpr ui::ControlSpec kTimeControls[] = {
    {kIdRangeLine, ControlKind::label, u"", 0, 0, 1, 2},
    {kIdEntryEdit, ControlKind::edit, u"", 1, 0},
    {-1, ControlKind::label, u"ms", 1, 1},
    {1, ControlKind::default_button, u"OK", 2, 0},
    {2, ControlKind::button, u"Cancel", 2, 1},
};
constexpr ui::DialogTemplate kTimeTemplate{135, u"IDD_EXPOSURETIME", u"Exposure Time", kTimeControls};

// The "us" label is found again by its text in CExposureTimeMinDlg::OnInitDialog, which swaps in
// the translated unit; the two strings have to stay the same.
constexpr ui::ControlSpec kTimeMinControls[] = {
    {kIdRangeLine, ControlKind::label, u"", 0, 0, 1, 4},
    {-1, ControlKind::label, u"m", 1, 0},
    {-1, ControlKind::label, u"s", 1, 1},
    {-1, ControlKind::label, u"ms", 1, 2},
    {-1, ControlKind::label, u"us", 1, 3},
    {kIdMinutesEdit, ControlKind::edit, u"", 2, 0},
    {kIdSecondsEdit, ControlKind::edit, u"", 2, 1},
    {kIdEntryEdit, ControlKind::edit, u"", 2, 2},
    {kIdMicrosEdit, ControlKind::edit, u"", 2, 3},
    {1, ControlKind::default_button, u"OK", 3, 2},
    {2, ControlKind::button, u"Cancel", 3, 3},
};
constexpr ui::DialogTemplate kTimeMinTemplate{1378, u"IDD_EXPOSURETIME", u"Exposure Time", kTimeMinControls};

// These two differ from kTimeTemplate only in their number. Whether the edit holds whole or
// decimal milliseconds is decided by the class that uses the template.
constexpr ui::DialogTemplate kTimeFbsHisTemplate{1374, u"IDD_EXPOSURETIME", u"Exposure Time", kTimeControls};
constexpr ui::DialogTemplate kTimeSamTemplate{1648, u"IDD_EXPOSURETIME", u"Exposure Time", kTimeControls};

constexpr ui::ControlSpec kGainControls[] = {
    {kIdRangeLine, ControlKind::label, u"", 0, 0, 1, 2},
    {kIdEntryEdit, ControlKind::edit, u"", 1, 0, 1, 2},
    {1, ControlKind::default_button, u"OK", 2, 0},
    {2, ControlKind::button, u"Cancel", 2, 1},
};
constexpr ui::DialogTemplate kGainTemplate{1694, u"IDD_GAIN", u"Gain", kGainControls};

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
QString range_word() { return ui::translated_text(u"ids_range"); }

// "%s" places filled in order; a translation is outside text, so it never reaches printf.
QString fill_strings(QString text, std::initializer_list<QString> values) {
  for (const QString& v : values) {
    // The search starts at the front each time, so the first value takes the first place left.
    // With more values than places the rest are dropped.
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at < 0) break;
    text.replace(at, 2, v);
  }
  return text;
}

// Both limits are µs; a caller that holds milliseconds has to multiply first.
QString out_of_range_text(std::uint32_t lo, std::uint32_t hi) {
  return fill_strings(ui::translated_text(u"ids_exptimeoutofrange"),
                      {q(FormatExposureTimeShort(lo)), q(FormatExposureTimeShort(hi))});
}

// A whole decimal floating-point number (exponent form included); nothing for anything else.
std::optional<double> parse_number(const QString& text) {
  const std::string s = text.toStdString();
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // The end pointer tells two failures apart from a number: no digits at all leave it at the
  // start, and "12ms" leaves it on the "m". Overflow, infinity and NaN are refused here too, so
  // callers get a finite value.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Milliseconds to µs inside 32 bits; nothing when the number lies outside (negative included).
std::optional<std::uint32_t> ms_to_us(double ms) {
  const double us = ms * 1000.0;
  // The test is done on the double, before the cast, because converting a value outside the target
  // type is undefined. 12.5 ms gives 12,500; 5,000,000 ms would be 5,000,000,000 µs and gives
  // nothing.
  if (!(us >= 0.0 && us < 4294967296.0)) return std::nullopt;
  return static_cast<std::uint32_t>(us);
}

// An up-down whose position is the whole number in its edit.
void attach_integer_up_down(ui::Dialog& d, int id, std::int64_t lo, std::int64_t hi, std::int64_t pos) {
  // Bounds and position are 64 bits wide so that unsigned 32-bit limits pass through with their
  // value unchanged.
  ui::EditUpDown::integer(d.control_as<QLineEdit>(id), lo, hi, pos);
}

}  // namespace

QString FormatMilliseconds(std::uint32_t us) {
  QString s = QString::number(us / 1000);
  // The remainder is padded to three digits before its zeros are cut: 12,050 µs becomes "12.050"
  // and then "12.05", not "12.5". The cutting stays inside this branch, since on a whole number it
  // would turn "120" into "12".
  if (us % 1000) {
    s += QStringLiteral(".%1").arg(us % 1000, 3, 10, QLatin1Char('0'));
    while (s.endsWith(u'0')) s.chop(1);
  }
  return s;
}

// ---- milliseconds ----------------------------------------------------------------------------------

CExposureTimeDlg::CExposureTimeDlg() : ui::Dialog(kTimeTemplate) {}

bool CExposureTimeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kIdRangeLine, QStringLiteral("%1: [%2, %3] ms")
                                   .arg(range_word())
                                   .arg(minimum / 1000.0, 0, 'f', 3)
                                   .arg(maximum / 1000.0, 0, 'f', 3));
  // Three decimals of a millisecond are exactly one µs, so the text can show each value the camera
  // range allows: 1,234 µs reads "1.234".
  SetDlgItemText(kIdEntryEdit, QString::number(value / 1000.0, 'f', 3));
  // One step is one microsecond.
  if (auto* edit = control_as<QLineEdit>(kIdEntryEdit))
    new ui::EditUpDown(
        edit, minimum, maximum, value,
        [](const QString& text) -> std::optional<std::int64_t> {
          // The same helpers as in ParseExposureTime, so stepping and OK read a number alike. The
          // range is not tested here; the limits are handed to the up-down separately.
          const std::optional<double> ms = parse_number(text);
          const std::optional<std::uint32_t> us = ms ? ms_to_us(*ms) : std::nullopt;
          return us ? std::optional<std::int64_t>(*us) : std::nullopt;
        },
        [](std::int64_t us) { return QString::number(double(us) / 1000.0, 'f', 3); });
  FocusControl(kIdEntryEdit);
  return true;
}

// Tells empty, unreadable and out-of-range text apart, each with its own message. With
// show_messages false the same checks run silently and the caller just gets nothing.
std::optional<std::uint32_t> CExposureTimeDlg::ParseExposureTime(bool show_messages) {
  const QString text = GetDlgItemText(kIdEntryEdit).trimmed();
  auto fail = [&](const QString& message) -> std::optional<std::uint32_t> {
    if (show_messages) FailValidationText(kIdEntryEdit, message, ui::MB_ICONINFORMATION);
    return std::nullopt;
  };
  if (text.isEmpty()) return fail(ui::translated_text(u"ids_exptimeempty"));
  const std::optional<double> ms = parse_number(text);
  if (!ms) return fail(ui::translated_text(u"ids_exptimeinvalid"));
  const std::optional<std::uint32_t> t = ms_to_us(*ms);
  // A number that does not fit 32 bits is reported as out of range like any other. With a minimum
  // of 100 µs, "0.05" parses to 50 µs and is refused here.
  if (!t || *t < minimum || *t > maximum) return fail(out_of_range_text(minimum, maximum));
  return t;
}

// The base OnOK is reached only with an accepted time, and result is stored before it, so it is in
// place when DoModal returns.
void CExposureTimeDlg::OnOK() {
  if (const auto t = ParseExposureTime(true)) {
    result = *t;
    ui::Dialog::OnOK();
  }
}

// ---- minutes ---------------------------------------------------------------------------------------

CExposureTimeMinDlg::CExposureTimeMinDlg() : ui::Dialog(kTimeMinTemplate) {}

bool CExposureTimeMinDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // An empty translation leaves the template's own "us" in place instead of blanking the label.
  if (const QString us = ui::translated_text(u"ids_us"); !us.isEmpty()) replace_control_text(QStringLiteral("us"), us);
  SetDlgItemText(kIdRangeLine,
                 QStringLiteral("%1: [%2, %3]")
                     .arg(range_word(), q(FormatExposureTimeShort(minimum)), q(FormatExposureTimeShort(maximum))));
  // The value within its hour, as the four fields.
  const std::uint64_t v = value % 3600000000ull;
  // Each field is what the larger units leave over: 125,004,005 µs shows as 2 minutes, 5 seconds,
  // 4 milliseconds and 5 microseconds.
  SetDlgItemText(kIdMinutesEdit, QString::number(v / 60000000));
  SetDlgItemText(kIdSecondsEdit, QString::number(v / 1000000 % 60));
  SetDlgItemText(kIdEntryEdit, QString::number(v / 1000 % 1000));
  SetDlgItemText(kIdMicrosEdit, QString::number(v % 1000));
  // Minutes within the hour: a camera of an hour or more steps through all of them (the hour itself
  // as a remainder would leave none).
  attach_integer_up_down(*this, kIdMinutesEdit, 0, maximum >= 3600000000u ? 59 : maximum / 60000000u, v / 60000000);
  // The smaller fields step through their full range whatever the maximum is, so the four together
  // can exceed it. The sum is tested in ParseExposureTime.
  attach_integer_up_down(*this, kIdSecondsEdit, 0, 59, v / 1000000 % 60);
  attach_integer_up_down(*this, kIdEntryEdit, 0, 999, v / 1000 % 1000);
  attach_integer_up_down(*this, kIdMicrosEdit, 0, 999, v % 1000);
  FocusControl(kIdMinutesEdit);
  return true;
}

// Adds the four fields into one time in µs. Single fields are not limited to 59 or 999: 90 in the
// seconds edit counts as a minute and a half, and only the sum has to lie in the range.
std::optional<std::uint32_t> CExposureTimeMinDlg::ParseExposureTime() {
  double fields[4] = {};  // µs, ms, minutes, seconds: the order they are checked in
  const int ids[4] = {kIdMicrosEdit, kIdEntryEdit, kIdMinutesEdit, kIdSecondsEdit};
  for (int i = 0; i < 4; ++i) {
    const QString text = GetDlgItemText(ids[i]).trimmed();
    // A blank field counts as 0. With all four blank the sum is 0, which passes only if the
    // minimum is 0.
    if (text.isEmpty()) continue;
    std::optional<double> v;
    if (i == 0) {
      bool ok = false;
      // Microseconds must be a whole number, as nothing finer can be kept; the other fields accept
      // decimals, so 1.5 minutes is 90 seconds.
      const unsigned u = text.toUInt(&ok, 10);
      if (ok) v = u;
    } else {
      v = parse_number(text);
    }
    if (!v) {
      FailValidationText(ids[i], ui::translated_text(u"ids_exptimeinvalid"), ui::MB_ICONINFORMATION);
      return std::nullopt;
    }
    fields[i] = *v;
  }
  const double total = fields[2] * 60000000.0 + fields[3] * 1000000.0 + fields[1] * 1000.0 + fields[0];
  // The cast below drops the fraction, so a sum less than 1 µs above the maximum still becomes the
  // maximum. The strict upper bound also keeps the cast within 32 bits when maximum is
  // 4,294,967,295.
  if (!(total >= minimum && total < double(maximum) + 1.0)) {
    // The sum is at fault rather than one field, so the message is not tied to an edit.
    ui::MessageBox(out_of_range_text(minimum, maximum), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(total);
}

void CExposureTimeMinDlg::OnOK() {
  if (const auto t = ParseExposureTime()) {
    result = *t;
    ui::Dialog::OnOK();
  }
}

// ---- whole milliseconds ----------------------------------------------------------------------------

CExposureTimeFbsHisDlg::CExposureTimeFbsHisDlg() : ui::Dialog(kTimeFbsHisTemplate) {}

bool CExposureTimeFbsHisDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // No conversion here: limits, value and result of this dialog are all milliseconds.
  SetDlgItemText(kIdRangeLine, QStringLiteral("%1: [%2, %3] ms").arg(range_word()).arg(minimum).arg(maximum));
  SetDlgItemText(kIdEntryEdit, QString::number(value));
  attach_integer_up_down(*this, kIdEntryEdit, minimum, maximum, value);
  FocusControl(kIdEntryEdit);
  return true;
}

void CExposureTimeFbsHisDlg::OnOK() {
  bool ok = false;
  // toUInt refuses decimals, so "12.5" fails like any unreadable text. The limits are multiplied
  // by 1000 for the message, whose formatter takes µs; that product fits 32 bits up to 4,294,967
  // ms.
  const unsigned v = GetDlgItemText(kIdEntryEdit).trimmed().toUInt(&ok, 10);
  // The range is said in full rather than as the bare format.
  if (!ok || v < minimum || v > maximum)
    return FailValidationText(kIdEntryEdit, out_of_range_text(minimum * 1000u, maximum * 1000u),
                              ui::MB_ICONINFORMATION);
  result = v;
  ui::Dialog::OnOK();
}

// ---- sam milliseconds ------------------------------------------------------------------------------

CExposureTimeSamDlg::CExposureTimeSamDlg() : ui::Dialog(kTimeSamTemplate) {}

bool CExposureTimeSamDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(
      kIdRangeLine,
      QStringLiteral("%1: [%2, %3] ms").arg(range_word(), FormatMilliseconds(minimum), FormatMilliseconds(maximum)));
  // Trailing zeros are left out here, and no up-down is attached; the text is read back in OnOK
  // alone.
  SetDlgItemText(kIdEntryEdit, FormatMilliseconds(value));
  FocusControl(kIdEntryEdit);
  return true;
}

void CExposureTimeSamDlg::OnOK() {
  const QString text = GetDlgItemText(kIdEntryEdit).trimmed();
  if (text.isEmpty()) return FailValidation(kIdEntryEdit, u"ids_exptimeempty", ui::MB_ICONINFORMATION);
  const std::optional<double> ms = parse_number(text);
  if (!ms) return FailValidation(kIdEntryEdit, u"ids_exptimeinvalid", ui::MB_ICONINFORMATION);
  // Text is milliseconds, limits and result are µs, so the comparison has to come after the
  // conversion.
  const std::optional<std::uint32_t> t = ms_to_us(*ms);
  if (!t || *t < minimum || *t > maximum)
    return FailValidationText(kIdEntryEdit, out_of_range_text(minimum, maximum), ui::MB_ICONINFORMATION);
  result = *t;
  ui::Dialog::OnOK();
}

// ---- gain ------------------------------------------------------------------------------------------

CGainDlg::CGainDlg() : ui::Dialog(kGainTemplate) {}

bool CGainDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kIdRangeLine, QStringLiteral("%1: [%2, %3]").arg(range_word()).arg(minimum).arg(maximum));
  SetDlgItemText(kIdEntryEdit, QString::number(value));
  attach_integer_up_down(*this, kIdEntryEdit, minimum, maximum, value);
  FocusControl(kIdEntryEdit);
  return true;
}

void CGainDlg::OnOK() {
  std::uint16_t v = 0;
  // ReadUnsignedItem has already shown its message when it returns false. A blank edit comes back
  // as 0 and is then judged by the range.
  if (!ReadUnsignedItem(*this, kIdEntryEdit, v, 10)) return;
  if (v < minimum || v > maximum) {
    QString text = ui::translated_text(u"ids_outofrange");
    // The first "%d" takes the minimum and the next one the maximum; a translation with fewer
    // places simply shows fewer numbers.
    for (int b : {int(minimum), int(maximum)})
      if (const qsizetype at = text.indexOf(QLatin1String("%d")); at >= 0) text.replace(at, 2, QString::number(b));
    return FailValidationText(kIdEntryEdit, text, ui::MB_ICONINFORMATION);
  }
  result = v;
  ui::Dialog::OnOK();
}

bool ReadUnsignedItem(ui::Dialog& dlg, int id, std::uint16_t& out, int base) {
  const QString text = dlg.GetDlgItemText(id).trimmed();
  if (text.isEmpty()) {
    out = 0;
    return true;
  }
  bool ok = false;
  // Parsed at full width first so that the size can be tested: 70000 cast straight to 16 bits
  // would pass as 4464.
  const unsigned v = text.toUInt(&ok, base);
  // Beyond 16 bits is refused rather than cut to its low bits.
  if (!ok || v > 0xFFFF) {
    dlg.FailValidation(id, u"ids_inputv", ui::MB_ICONINFORMATION);
    return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace kcam
