/*
 * Lays out a property page from constant tables and moves values between its controls and the
 * camera's IO settings. OnInitDialog fills the lists and ranges, then LoadLineSettings reads the
 * settings of the selected line and enables the controls that fit its direction and output mode.
 * Edits and selections only mark the page as modified; OnApply checks the numbers and sends them
 * through WriteIo. The handlers that mark the page share loading_, which is raised while code
 * fills the controls so that such changes are not taken for the user's.
 */
#include "camera_panel/io_control_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <array>

#include "camera_panel/io_device.h"
#include "camera_panel/trigger_ids.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;
constexpr int kIdRangeDebouncer = 1627, kIdRangeTriggerDelay = 1628, kIdRangeStrobeDelay = 1629,
              kIdRangeStrobeDuration = 1630, kIdRangeCounter = 1631;
constexpr int kPageTemplate = 174;

// One row of the page: its label, its box, and beside a number its range.
struct PageRow {
  // Labels carry the mnemonic as an ampersand.
  const char16_t* label;
  int id;
  ControlKind kind;
  // Id of the label that shows the allowed range, or 0 for a row without one; both control_count
  // and make_controls test it.
  int range = 0;
};
constexpr PageRow kRows[] = {
    {u"&Line Select:", kIdLineSelect, ControlKind::combo},
    {u"&GPIO Mode:", kIdGpioMode, ControlKind::combo},
    {u"&Format:", kIdFormatText, ControlKind::edit},
    {u"Input &Activation:", kIdActivation, ControlKind::combo},
    {u"&Debouncer Time:", kIdDebouncer, ControlKind::edit, kIdRangeDebouncer},
    {u"Trigger De&lay:", kIdTriggerDelay, ControlKind::edit, kIdRangeTriggerDelay},
    {u"Output &Inverter:", kIdInverter, ControlKind::combo},
    {u"&Output Mode:", kIdOutputMode, ControlKind::combo},
    {u"Strobe Delay &Mode:", kIdStrobeDelayMode, ControlKind::combo},
    {u"Strobe Delay &Time:", kIdStrobeDelayTime, ControlKind::edit, kIdRangeStrobeDelay},
    {u"Strobe D&uration:", kIdStrobeDuration, ControlKind::edit, kIdRangeStrobeDuration},
    {u"User &Value:", kIdUserValue, ControlKind::edit},
    {u"&Counter Source:", kIdCounterSource, ControlKind::combo},
    {u"Cou&nter Value:", kIdCounterValue, ControlKind::edit, kIdRangeCounter},
    {u"&PWM Source:", kIdPwmSource, ControlKind::combo},
};
// Must agree with what make_controls emits: a row gives a label and a box, plus a range label when
// it has one. Ten rows of two, five rows of three and the button make 36.
constexpr std::size_t control_count() {
  std::size_t n = 1;  // the Reset button
  for (const PageRow& r : kRows) n += r.range ? 3 : 2;
  return n;
}

// Runs at compile time, so writing past the end of the array would stop the build. Writing fewer
// controls than control_count promises would go unnoticed and leave default entries at the end.
constexpr std::array<ui::ControlSpec, control_count()> make_controls() {
  std::array<ui::ControlSpec, control_count()> c{};
  std::size_t n = 0;
  for (int row = 0; row < static_cast<int>(std::size(kRows)); ++row) {
    const PageRow& r = kRows[row];
    // Column 0 holds the label, which needs no id of its own, column 1 the box and column 2 the
    // range.
    c[n++] = {-1, ControlKind::label, r.label, row, 0};
    c[n++] = {r.id, r.kind, u"", row, 1};
    if (r.range) c[n++] = {r.range, ControlKind::label, u"", row, 2};
    // The counter's Reset button stands at the end of its row.
    if (r.id == kIdCounterValue) c[n++] = {kIdCounterReset, ControlKind::button, u"&Reset", row, 3};
  }
  return c;
}
constexpr auto kControls = make_controls();
constexpr ui::DialogTemplate kTemplate{kPageTemplate, u"IDD_IOCONTROL", u"Input/Output", kControls};

// Entries of a list in the order in which they are shown. The order matters, because an entry's
// index is exchanged with the camera as the value of the setting.
struct ListRow {
  int id;
  std::initializer_list<const char16_t*> keys;
  // Entry selected until the camera's own value is read; it stays when the camera refuses the
  // read.
  int initial;
};
const ListRow kLists[] = {
    {kIdGpioMode, {u"ids_ioctrlip", u"ids_ioctrlop"}, 0},
    {kIdInverter, {u"ids_no", u"ids_yes"}, 0},
    {kIdActivation, {u"ids_ioctrlpo", u"ids_ioctrlne"}, 0},
    {kIdCounterSource, {u"ids_ioctrlii", u"ids_ioctrlg0", u"ids_ioctrlg1"}, 0},
    {kIdPwmSource, {u"ids_ioctrlii", u"ids_ioctrlg0", u"ids_ioctrlg1"}, 0},
    {kIdOutputMode, {u"ids_ioctrlft", u"ids_ioctrlea", u"ids_ioctrlsb", u"ids_ioctrluo"}, 0},
    {kIdStrobeDelayMode, {u"ids_ioctrlpd", u"ids_ioctrldl"}, 1},
};

// Edits that read a line setting: the read code and the edit.
struct EditRow {
  int id;
  // Longest text the edit accepts, in characters, so a leading sign uses up one of them.
  int length;
};
const EditRow kEdits[] = {{kIdCounterValue, 4},     {kIdDebouncer, 5},       {kIdTriggerDelay, 10},
                          {kIdStrobeDelayTime, 10}, {kIdStrobeDuration, 10}, {kIdUserValue, 1}};

constexpr std::uint32_t kLinesWithGpio1 = 3;  // the fourth entry appears beyond three lines

// What a line can do, as the camera says (nothing when it does not).
std::int32_t line_supports(IoDevice& device, int line) {
  // A refused read gives 0, so neither direction bit is set and the line is not treated as
  // switchable.
  std::int32_t supported = 0;
  return ReadIo(device, line, io::kSupported, &supported) ? supported : 0;
}
// Both bits must be present; only then does the GPIO mode box let the user choose a direction.
constexpr bool either_way(std::int32_t supported) {
  return (supported & (io::kCanInput | io::kCanOutput)) == (io::kCanInput | io::kCanOutput);
}

// The unit follows the bracket directly, so a maximum of 1000 reads as [0,1000] and then the
// translated unit.
QString range_text(std::uint32_t max) {
  return QStringLiteral("[0,%1]%2").arg(max).arg(ui::translated_text(u"ids_us"));
}

}  // namespace

// Leaves the value untouched when it fails, so callers must test the result first. A minus sign is
// applied in unsigned arithmetic: "-5" gives 0 - 5, which is 4294967291.
bool ReadUIntItem(ui::Dialog& dlg, int id, std::uint32_t* value) {
  const QString t = dlg.GetDlgItemText(id).trimmed();
  if (t.isEmpty()) {
    *value = 0;
    // Empty text counts as success with 0; a caller that must tell it from a typed 0 has to look
    // at the text itself, as write_number does.
    return true;
  }
  QString digits = t;
  bool negative = false;
  if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
    negative = digits.startsWith(u'-');
    digits.remove(0, 1);
  }
  // A sign on its own leaves no digits and is refused.
  bool ok = !digits.isEmpty();
  // Checking each character admits only the digits 0 to 9, so a second sign or a space inside the
  // number fails here.
  for (QChar c : digits) ok = ok && c >= u'0' && c <= u'9';
  // The conversion clears ok when the digits do not fit in 64 bits, which leads to the same
  // message as a stray character.
  const qulonglong n = ok ? digits.toULongLong(&ok, 10) : 0;
  if (!ok) {
    dlg.FailValidation(id, u"ids_inputv", ui::MB_ICONINFORMATION);
    return false;
  }
  const auto u = static_cast<std::uint32_t>(n);
  *value = negative ? 0u - u : u;
  return true;
}

// Chained to the base dialog's table. A new line reloads the page, the two mode boxes also change
// which controls are enabled, and the remaining boxes and edits only mark the page.
const ui::CommandTable CIoControlPage::kCommands(
    &ui::Dialog::kCommands,
    {
        ui::on_notify<CIoControlPage>(kIdLineSelect, ui::CBN_SELCHANGE, &CIoControlPage::LoadLineSettings),
        ui::on_notify<CIoControlPage>(kIdGpioMode, ui::CBN_SELCHANGE, &CIoControlPage::OnGpioModeChanged),
        ui::on_notify<CIoControlPage>(kIdOutputMode, ui::CBN_SELCHANGE, &CIoControlPage::OnOutputModeChanged),
        ui::on_command<CIoControlPage>(kIdCounterReset, &CIoControlPage::OnCounterReset),
        ui::on_notify<CIoControlPage>(kIdCounterSource, ui::CBN_SELCHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdPwmSource, ui::CBN_SELCHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdActivation, ui::CBN_SELCHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdInverter, ui::CBN_SELCHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdStrobeDelayMode, ui::CBN_SELCHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdDebouncer, ui::EN_CHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdTriggerDelay, ui::EN_CHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdCounterValue, ui::EN_CHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdStrobeDelayTime, ui::EN_CHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdStrobeDuration, ui::EN_CHANGE, &CIoControlPage::OnChanged),
        ui::on_notify<CIoControlPage>(kIdUserValue, ui::EN_CHANGE, &CIoControlPage::OnChanged),
    });

// The device pointer is kept, not owned, and may be null: the lists are then still filled, but no
// setting is read and OnApply writes none.
CIoControlPage::CIoControlPage(std::uint32_t lines, IoDevice* device)
    : ui::PropertyPage(kTemplate), lines_(lines), device_(device) {
  set_title(ui::translated_text(u"ids_ioctrl"));
}

// Gives -1 when the control is missing or has no current entry; code that needs a line index
// raises that to 0.
int CIoControlPage::selected(int id) const {
  auto* c = control_as<QComboBox>(id);
  return c ? c->currentIndex() : -1;
}

void CIoControlPage::select(int id, int entry) {
  if (auto* c = control_as<QComboBox>(id)) c->setCurrentIndex(entry);
}

// Shown as unsigned, so a stored -1 appears as 4294967295. This mirrors the cast write_number
// makes on the way back.
void CIoControlPage::set_number(int id, std::int32_t v) {
  SetDlgItemText(id, QString::number(static_cast<std::uint32_t>(v)));
}

// The lists must be filled before any camera value is selected in them, and loading_ must be down
// for the one call to LoadLineSettings, which otherwise returns at once.
bool CIoControlPage::OnInitDialog() {
  loading_ = true;
  ui::PropertyPage::OnInitDialog();
  std::uint32_t mn = 0, df = 0;
  // Only the maximum is used; it bounds the trigger delay, the strobe delay and the strobe
  // duration. Without a device it stays 0 and those ranges read [0,0].
  if (device_) device_->ExpTimeRange(&mn, &max_exposure_, &df);
  for (const EditRow& e : kEdits)
    if (auto* l = control_as<QLineEdit>(e.id)) l->setMaxLength(e.length);
  if (auto* f = control_as<QLineEdit>(kIdFormatText)) f->setReadOnly(true);
  SetDlgItemText(kIdRangeCounter, QStringLiteral("[%1,%2]").arg(io::kCounterMin).arg(io::kCounterMax));
  SetDlgItemText(kIdRangeDebouncer, range_text(io::kDebouncerMaxUs));
  for (int id : {kIdRangeTriggerDelay, kIdRangeStrobeDelay, kIdRangeStrobeDuration})
    SetDlgItemText(id, range_text(max_exposure_));
  // Three entries are added first, a fourth for more than three lines, and the surplus is then
  // cut: two lines leave two entries. One entry remains even for a count of 0, so index 0 can be
  // selected.
  auto* lineList = control_as<QComboBox>(kIdLineSelect);
  for (const char16_t* k : {u"ids_ioctrlii", u"ids_ioctrlio", u"ids_ioctrlg0"})
    lineList->addItem(ui::translated_text(k));
  if (lines_ > kLinesWithGpio1) lineList->addItem(ui::translated_text(u"ids_ioctrlg1"));
  // A camera reports its line count; the list never offers more lines than it has.
  while (static_cast<std::uint32_t>(lineList->count()) > lines_ && lineList->count() > 1)
    lineList->removeItem(lineList->count() - 1);
  lineList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const ListRow& r : kLists) {
    auto* c = control_as<QComboBox>(r.id);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const char16_t* k : r.keys) c->addItem(ui::translated_text(k));
    c->setCurrentIndex(r.initial);
  }
  lineList->setCurrentIndex(0);
  loading_ = false;
  LoadLineSettings();
  // The counter value and both sources are read once, on index 0. LoadLineSettings does not touch
  // them, so choosing another line keeps what was typed there.
  std::int32_t v = 0;
  loading_ = true;
  if (device_ && ReadIo(*device_, 0, io::kCounterValueRead, &v)) set_number(kIdCounterValue, v);
  if (device_ && ReadIo(*device_, 0, io::kPwmSourceRead, &v)) select(kIdPwmSource, v);
  if (device_ && ReadIo(*device_, 0, io::kCounterSourceRead, &v)) select(kIdCounterSource, v);
  loading_ = false;
  return true;
}

// Does nothing without a device or while the controls are being filled. Each setting is read on
// its own, and one that the camera refuses leaves its control as it was.
void CIoControlPage::LoadLineSettings() {
  if (loading_ || !device_) return;
  loading_ = true;
  const int line = std::max(0, selected(kIdLineSelect));
  const std::int32_t supported = line_supports(*device_, line);
  bool input;
  if (either_way(supported)) {
    EnableControl(kIdGpioMode, true);
    // When the direction cannot be read, the box keeps its entry and the input flag follows that
    // entry, so display and enabling still agree.
    std::int32_t dir = 0;
    if (ReadIo(*device_, line, io::kDirectionRead, &dir)) select(kIdGpioMode, dir ? 1 : 0);
    input = selected(kIdGpioMode) == 0;
  } else {
    // A line with a fixed direction shows it in the box, which is then disabled: entry 0 is input
    // and entry 1 is output.
    select(kIdGpioMode, (supported & io::kCanInput) ? 0 : 1);
    EnableControl(kIdGpioMode, false);
    input = (supported & io::kCanInput) != 0;
  }
  // The first two lines share one format text and the later ones show the other.
  SetDlgItemText(kIdFormatText, ui::translated_text(line < 2 ? u"ids_ioctrloc" : u"ids_ioctrltt"));
  std::int32_t v = 0;
  if (ReadIo(*device_, line, io::kActivationRead, &v)) select(kIdActivation, v);
  if (ReadIo(*device_, line, io::kDebouncerRead, &v)) set_number(kIdDebouncer, v);
  if (ReadIo(*device_, line, io::kTriggerDelayRead, &v)) set_number(kIdTriggerDelay, v);
  if (ReadIo(*device_, line, io::kInverterRead, &v)) select(kIdInverter, v);
  // Stays 0, the first output mode, when the camera does not report one.
  int mode = 0;
  if (ReadIo(*device_, line, io::kOutputModeRead, &v)) {
    select(kIdOutputMode, v);
    mode = v;
  }
  if (ReadIo(*device_, line, io::kStrobeDelayModeRead, &v)) select(kIdStrobeDelayMode, v);
  if (ReadIo(*device_, line, io::kStrobeDelayTimeRead, &v)) set_number(kIdStrobeDelayTime, v);
  if (ReadIo(*device_, line, io::kStrobeDurationRead, &v)) set_number(kIdStrobeDuration, v);
  if (ReadIo(*device_, line, io::kUserValueRead, &v)) set_number(kIdUserValue, v);
  EnableControl(kIdOutputMode, !input);
  EnableLineControls(input, mode);
  loading_ = false;
  SetModified(true);
}

bool CIoControlPage::IsLineInput() const {
  const int line = selected(kIdLineSelect);
  if (line == 0) return true;
  if (line == 1) return false;
  return selected(kIdGpioMode) == 0;
}

// An input line gets the activation, debouncer and trigger delay; an output line gets the
// inverter, and its mode decides on the strobe controls or the user value. The output mode box
// itself is left to the callers.
void CIoControlPage::EnableLineControls(bool input, int mode) {
  const bool strobe = !input && mode == io::kOutputStrobe;
  for (int id : {kIdStrobeDelayMode, kIdStrobeDelayTime, kIdStrobeDuration}) EnableControl(id, strobe);
  EnableControl(kIdUserValue, !input && mode == io::kOutputUser);
  for (int id : {kIdActivation, kIdDebouncer, kIdTriggerDelay}) EnableControl(id, input);
  EnableControl(kIdInverter, !input);
}

// The entry's index is passed as the mode, so the output mode keys in kLists must stand in the
// order of the io::kOutput values.
void CIoControlPage::OnOutputModeChanged() {
  if (loading_) return;
  EnableLineControls(IsLineInput(), selected(kIdOutputMode));
  SetModified(true);
}

// Settles the output mode box first, then lets OnOutputModeChanged enable the rest and mark the
// page.
void CIoControlPage::OnGpioModeChanged() {
  if (loading_) return;
  EnableControl(kIdOutputMode, !IsLineInput());
  OnOutputModeChanged();
}

// Acts at once without waiting for Apply, and does not reread the counter edit.
void CIoControlPage::OnCounterReset() {
  if (device_) WriteIo(*device_, 0, io::kCounterReset, 0);
}

void CIoControlPage::OnChanged() {
  if (!loading_) SetModified(true);
}

// Both bounds are inclusive. The caller must have made sure of the device, since the pointer is
// used here without a test.
bool CIoControlPage::write_number(int id, std::uint64_t lo, std::uint64_t hi, bool signed_test, int line,
                                  std::uint32_t code) {
  std::uint32_t v = 0;
  // ReadUIntItem reports an empty edit as 0, so emptiness is noted separately; otherwise a blank
  // field would write 0 to the camera.
  const bool present = !GetDlgItemText(id).trimmed().isEmpty();
  // The message and the focus have been dealt with by ReadUIntItem in this case.
  if (!ReadUIntItem(*this, id, &v)) return false;
  if (!present) return true;
  // The signed test takes the 32 bits as a signed number, so a typed 3000000000 counts as negative
  // and fails a lower bound of 0. The unsigned test compares the same bits as they stand.
  const bool inside = signed_test
                          ? static_cast<std::int32_t>(v) >= static_cast<std::int64_t>(lo) &&
                                static_cast<std::int64_t>(static_cast<std::int32_t>(v)) <= static_cast<std::int64_t>(hi)
                          : v >= lo && v <= hi;
  if (inside) {
    WriteIo(*device_, line, code, static_cast<std::int32_t>(v));
    return true;
  }
  // A wrapped negative number fails here as well: it is either negative or beyond the top.
  FocusControl(id);
  // Each pass fills the first %d still left, so the lower bound goes into the first and the upper
  // into the second. A translation must keep them in that order.
  QString t = ui::translated_text(u"ids_outofrange");
  for (std::uint64_t b : {lo, hi}) {
    const int at = t.indexOf(QStringLiteral("%d"));
    if (at >= 0) t.replace(at, 2, QString::number(b));
  }
  ui::MessageBox(t, ui::MB_OK | ui::MB_ICONINFORMATION, this);
  return false;
}

// Settings are written one after another, and the first bad edit ends the run with false. What was
// written before it stays in the camera.
bool CIoControlPage::OnApply() {
  if (!device_) return ui::PropertyPage::OnApply();
  std::uint32_t mn = 0, df = 0;
  // The maximum is asked for again, so the limits checked below are those at the time of applying.
  device_->ExpTimeRange(&mn, &max_exposure_, &df);
  const int line = std::max(0, selected(kIdLineSelect));
  const std::int32_t supported = line_supports(*device_, line);
  bool output;
  if (either_way(supported)) {
    output = selected(kIdGpioMode) == 1;
    // The direction is sent only to a line that can go both ways, and before the settings that
    // depend on it.
    WriteIo(*device_, line, io::kDirectionWrite, output ? 1 : 0);
  } else {
    output = (supported & io::kCanOutput) != 0;
  }
  // Only the settings of the chosen direction are sent; those of the other direction keep their
  // values in the camera.
  if (output) {
    WriteIo(*device_, line, io::kInverterWrite, selected(kIdInverter));
    const int mode = selected(kIdOutputMode);
    WriteIo(*device_, line, io::kOutputModeWrite, mode);
    if (mode == io::kOutputStrobe) {
      if (!write_number(kIdStrobeDuration, 0, max_exposure_, true, 0, io::kStrobeDurationWrite)) return false;
      if (!write_number(kIdStrobeDelayTime, 0, max_exposure_, true, 0, io::kStrobeDelayTimeWrite)) return false;
      WriteIo(*device_, 0, io::kStrobeDelayModeWrite, selected(kIdStrobeDelayMode) == 1 ? 1 : 0);
    } else if (mode == io::kOutputUser) {
      std::uint32_t v = 0;
      // The user value has no range check beyond being a number, and an empty edit leaves the
      // camera's value alone.
      if (!ReadUIntItem(*this, kIdUserValue, &v)) return false;
      if (!GetDlgItemText(kIdUserValue).trimmed().isEmpty())
        WriteIo(*device_, 0, io::kUserValueWrite, static_cast<std::int32_t>(v));
    }
  } else {
    WriteIo(*device_, line, io::kActivationWrite, selected(kIdActivation) == 1 ? 1 : 0);
    if (!write_number(kIdDebouncer, 0, io::kDebouncerMaxUs, false, line, io::kDebouncerWrite)) return false;
    if (!write_number(kIdTriggerDelay, 0, max_exposure_, false, 0, io::kTriggerDelayWrite)) return false;
  }
  // The counter and the two sources are sent for input and output lines alike.
  if (!write_number(kIdCounterValue, io::kCounterMin, io::kCounterMax, false, 0, io::kCounterValueWrite)) return false;
  WriteIo(*device_, line, io::kPwmSourceWrite, selected(kIdPwmSource));
  WriteIo(*device_, line, io::kCounterSourceWrite, selected(kIdCounterSource));
  // Remembers the sheet's current tab; the CIoControlSheet constructor reads it back as the start
  // page.
  if (sheet()) kbase::SettingsStore::instance().WriteProfileInt(kSectionIoControl, u"Page", sheet()->GetActiveIndex());
  return ui::PropertyPage::OnApply();
}

}  // namespace kcam
