/*
 * Lets the user edit exposure and gain steps for the camera's sequencer and drive its UART,
 * working through a device that may be null and a session that outlives page visits. The edits
 * follow two paths. Step and trigger changes stay in the controls until OnApply compares them with
 * the session and the shared trigger state and sends what differs. UART changes go to the session,
 * the settings and the device as soon as they are made. The step table is held in two places, with
 * exposures as microseconds in exposures_ and gains as cell text, so the row count and exposures_
 * have to change together. ReadStepTable is the gate that both apply and preset saving pass
 * through.
 */
#include "camera_panel/io_advanced_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/exposure_entry.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/io_device.h"
#include "camera_panel/sequencer_dialogs.h"
#include "camera_panel/trigger_group.h"
#include "camera_panel/trigger_ids.h"
#include "kit/trigger_state.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

using ui::ControlKind;
constexpr int kPageTemplate = 1691;
constexpr int kColExposure = 1, kColGain = 2;
constexpr int kNumberChars = 3, kTxChars = 4;

// The numbers after each text are grid row and column, then the row and column span where given.
// Row 2 is left out on purpose, as OnInitDialog puts the step table there across four columns.
constexpr ui::ControlSpec kControls[] = {
    {kIdTriggerMix, ControlKind::check, u"&Always enable software trigger", 0, 0, 1, 4},
    {kIdSequencerEnable, ControlKind::check, u"&Enable", 1, 0},
    {-1, ControlKind::label, u"&Number:", 1, 1},
    {kIdSequencerNumber, ControlKind::edit, u"", 1, 2},
    {kIdPresetButton, ControlKind::button, u"&Preset", 1, 3},
    {kIdUartEnable, ControlKind::check, u"E&nable UART", 3, 0},
    {-1, ControlKind::label, u"&Baud Rate:", 3, 1},
    {kIdBaudRate, ControlKind::combo, u"", 3, 2, 1, 2},
    {-1, ControlKind::label, u"&Line Mode:", 4, 1},
    {kIdLineMode, ControlKind::combo, u"", 4, 2, 1, 2},
    {-1, ControlKind::label, u"&Tx:", 5, 1},
    {kIdTx, ControlKind::edit, u"", 5, 2},
    {kIdSend, ControlKind::button, u"&Send", 5, 3},
    {-1, ControlKind::label, u"R&x:", 6, 1},
    {kIdRx, ControlKind::edit, u"", 6, 2},
    {kIdRecv, ControlKind::button, u"Re&cv", 6, 3},
};
constexpr ui::DialogTemplate kTemplate{kPageTemplate, u"IDD_IOADVANCED", u"Advanced", kControls};

// The position in this list, not the rate, is what the session, the settings and the device
// receive: 115200 goes out as 4. Reordering entries would change the meaning of stored settings.
const char16_t* const kBauds[] = {u"9600", u"19200", u"38400", u"57600", u"115200"};
const char16_t* const kLineModes[] = {u"TX(GPIO_0)/RX(GPIO_1)", u"TX(GPIO_1)/RX(GPIO_0)"};

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

// The step table's columns share its width: a fifth for the position and the gain, the rest for
// the time less the scroll bar.
class StepTable : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QTableWidget::resizeEvent(e);
    const int w = viewport()->width();
    setColumnWidth(0, w / 5);
    // With a 500 pixel viewport at 96 dpi and a 16 pixel scroll bar, the columns get 100 and 300 -
    // 8 - 16 = 276 pixels. The last section stretches over the remaining 124.
    setColumnWidth(1, w * 3 / 5 - 8 * logicalDpiX() / 96 - style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  }
};

// Blank text counts as a valid 0, so a caller that needs a real entry has to test for emptiness
// itself, as ReadStepTable does for the step number.
bool parse_unsigned(const QString& text, int base, std::uint64_t* v) {
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    *v = 0;
    return true;
  }
  bool ok = false;
  *v = t.toULongLong(&ok, base);
  return ok;
}

}  // namespace

// The number edit and the preset button are missing here because OnInitDialog connects them
// through Qt signals. Commands not listed fall through to the dialog's own table.
const ui::CommandTable CIoAdvancedPage::kCommands(
    &ui::Dialog::kCommands,
    {
        ui::on_command<CIoAdvancedPage>(kIdTriggerMix, &CIoAdvancedPage::OnChanged),
        ui::on_command<CIoAdvancedPage>(kIdSequencerEnable, &CIoAdvancedPage::OnChanged),
        ui::on_command<CIoAdvancedPage>(kIdUartEnable, &CIoAdvancedPage::OnUartEnable),
        ui::on_notify<CIoAdvancedPage>(kIdBaudRate, ui::CBN_SELCHANGE, &CIoAdvancedPage::OnBaudChanged),
        ui::on_notify<CIoAdvancedPage>(kIdLineMode, ui::CBN_SELCHANGE, &CIoAdvancedPage::OnLineModeChanged),
        ui::on_command<CIoAdvancedPage>(kIdSend, &CIoAdvancedPage::OnSend),
        ui::on_command<CIoAdvancedPage>(kIdRecv, &CIoAdvancedPage::OnRecv),
    });

// The device may be null and is tested before use. The session is used without a test, so it must
// exist for as long as the page does.
CIoAdvancedPage::CIoAdvancedPage(IoDevice* device, SequencerSession* session)
    : ui::PropertyPage(kTemplate), device_(device), session_(session) {
  set_title(ui::translated_text(u"ids_adv"));
}

void CIoAdvancedPage::OnChanged() {
  // Controls being filled by OnInitDialog must not count as user edits.
  if (!loading_) SetModified(true);
}

bool CIoAdvancedPage::OnInitDialog() {
  // While this is set the change handlers return early, so filling the check boxes and combos
  // neither marks the page modified nor writes settings.
  loading_ = true;
  ui::PropertyPage::OnInitDialog();
  CheckDlgButton(kIdTriggerMix, kapp::trigger_shared().mix);
  CheckDlgButton(kIdUartEnable, session_->uart_on);
  for (int id : {kIdTx, kIdSend, kIdRecv}) EnableControl(id, session_->uart_on);
  auto* baud = control_as<QComboBox>(kIdBaudRate);
  for (const char16_t* b : kBauds) baud->addItem(QString::fromUtf16(b));
  baud->setCurrentIndex(session_->uart_baud);
  auto* line = control_as<QComboBox>(kIdLineMode);
  for (const char16_t* m : kLineModes) line->addItem(QString::fromUtf16(m));
  line->setCurrentIndex(session_->uart_line_mode ? 1 : 0);
  if (auto* rx = control_as<QLineEdit>(kIdRx)) rx->setReadOnly(true);

  table_ = new StepTable(0, 3, this);
  table_->setProperty("ctrlId", kIdStepTable);
  table_->setHorizontalHeaderLabels(
      {ui::translated_text(u"ids_index"), ui::translated_text(u"ids_expti"), ui::translated_text(u"ids_gain")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(true);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(table_, 2, 0, 1, 4);
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) { OnRowDoubleClicked(r, c); });

  LoadSequencerPresets(presets_);
  auto* number = control_as<QLineEdit>(kIdSequencerNumber);
  number->setMaxLength(kNumberChars);
  // Enter leaves the focus in the edit and a bad number is reported. When the focus has already
  // moved on, the check is silent, since a message would also pull the focus back.
  connect(number, &QLineEdit::editingFinished, this, [this, number] { OnNumberEntered(!number->hasFocus()); });
  if (auto* tx = control_as<QLineEdit>(kIdTx)) tx->setMaxLength(kTxChars);
  auto* preset = control_as<QPushButton>(kIdPresetButton);
  menu_ = new QMenu(preset);
  preset->setMenu(menu_);
  // Rebuilding on opening lets the Save entry reflect the table's validity at that moment and
  // picks up presets added since.
  connect(menu_, &QMenu::aboutToShow, this, [this] { BuildPresetMenu(menu_); });

  CheckDlgButton(kIdSequencerEnable, session_->sequencer_on);
  loading_ = false;
  // With no steps in the session the number edit stays blank, which ReadStepTable refuses until a
  // number is entered.
  if (!session_->current.steps.empty()) FillStepTable(session_->current);
  // The device is brought in line with the session's UART state as the page opens, without waiting
  // for an apply.
  if (device_) {
    WriteIo(*device_, 0, io::kUartOn, session_->uart_on ? 1 : 0);
    WriteIo(*device_, 0, io::kUartBaud, session_->uart_baud);
    WriteIo(*device_, 0, io::kUartLineMode, session_->uart_line_mode);
  }
  return true;
}

// ---- the step table ----------------------------------------------------------------------------------

void CIoAdvancedPage::set_exposure_text(int row) {
  // An exposure of 0 means not set and leaves the cell as it is. The row's item must already be in
  // the table.
  if (exposures_[row] != 0) table_->item(row, kColExposure)->setText(q(FormatExposureTimeShort(exposures_[row])));
}

// The first sequencer position has no row, so a list of three steps shows the number 4 and rows
// labelled 2, 3 and 4. An empty list shows 0.
void CIoAdvancedPage::FillStepTable(const NamedStepList& list) {
  SetModified(true);
  SetDlgItemText(kIdSequencerNumber, list.steps.empty() ? QStringLiteral("0") : QString::number(list.steps.size() + 1));
  // Sized before any row is made, because set_exposure_text reads the entry of its row.
  exposures_.assign(list.steps.size(), 0);
  table_->setRowCount(0);
  for (std::size_t k = 0; k < list.steps.size(); ++k) {
    const int row = static_cast<int>(k);
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(QString::number(k + 2)));
    auto* e = new QTableWidgetItem;
    e->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(row, kColExposure, e);
    auto* g = new QTableWidgetItem(QString::number(list.steps[k].gain));
    g->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(row, kColGain, g);
    exposures_[k] = list.steps[k].exposure_us;
    set_exposure_text(row);
  }
}

// Keeps n - 1 rows, cutting or adding at the end so that the earlier rows keep their values. Added
// rows start with the exposure and gain of the row above.
void CIoAdvancedPage::ResizeStepTable(std::uint32_t n) {
  const int rows = n > 1 ? static_cast<int>(n - 1) : 0;
  while (table_->rowCount() > rows) table_->removeRow(table_->rowCount() - 1);
  if (n <= 1) {
    // Dropping the stored exposures too makes a later growth start from unset values rather than
    // old ones.
    exposures_.clear();
    return;
  }
  exposures_.resize(rows, 0);
  // Growing from exposures 1000 and 2000 to n = 5 gives 1000, 2000, 0, 0 and then 1000, 2000,
  // 2000, 2000. The loop starts at 1 because the first entry has nothing above it to copy.
  for (std::size_t i = 1; i < exposures_.size(); ++i)
    if (exposures_[i] == 0) exposures_[i] = exposures_[i - 1];
  while (table_->rowCount() < rows) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(QString::number(row + 2)));
    auto* e = new QTableWidgetItem;
    e->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(row, kColExposure, e);
    // The first row has no predecessor, so its gain stays blank until one is entered.
    auto* g = new QTableWidgetItem(row >= 1 ? table_->item(row - 1, kColGain)->text() : QString());
    g->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(row, kColGain, g);
    set_exposure_text(row);
  }
}

// An id of 0 means there is no single control to focus, as with errors in a table row. A silent
// failure leaves the focus alone as well.
void CIoAdvancedPage::fail(bool silent, int id, const QString& text) {
  if (silent) return;
  if (id) FocusControl(id);
  ui::MessageBox(text, ui::MB_OK | ui::MB_ICONINFORMATION, this);
}

// A blank edit or 0 is accepted here and empties the table. A refused number leaves the rows
// untouched and does not mark the page modified.
void CIoAdvancedPage::OnNumberEntered(bool silent) {
  std::uint64_t n = 0;
  if (!parse_unsigned(GetDlgItemText(kIdSequencerNumber), 10, &n)) {
    fail(silent, kIdSequencerNumber, ui::translated_text(u"ids_integerinvalid"));
    return;
  }
  if (n > kMaxSequencerNumber) {
    fail(silent, kIdSequencerNumber,
         fill_placeholders(ui::translated_text(u"ids_outofrange"),
                           {QStringLiteral("0"), QString::number(kMaxSequencerNumber)}));
    return;
  }
  ResizeStepTable(static_cast<std::uint32_t>(n));
  SetModified(true);
}

// Stricter than OnNumberEntered: a blank edit and 0 are refused. The name in out is not touched,
// and after a false return out may hold the rows read before the bad one.
bool CIoAdvancedPage::ReadStepTable(bool silent, NamedStepList& out) {
  std::uint64_t n = 0;
  const QString text = GetDlgItemText(kIdSequencerNumber).trimmed();
  if (text.isEmpty() || !parse_unsigned(text, 10, &n) || n < 1 || n > kMaxSequencerNumber) {
    fail(silent, kIdSequencerNumber, ui::translated_text(u"ids_integerinvalid"));
    return false;
  }
  out.steps.clear();
  // One position means no rows, so the result is a valid empty list.
  if (n == 1) return true;
  // The edit can hold a number that ResizeStepTable has not yet acted on. Stopping here, without a
  // message, keeps the loop from reading rows that do not exist.
  if (static_cast<std::uint64_t>(table_->rowCount()) < n - 1) return false;
  // Without a device both ranges stay at 0 to 0, so a list with rows is refused.
  std::uint32_t emin = 0, emax = 0, edef = 0;
  std::uint16_t gmin = 0, gmax = 0, gdef = 0;
  if (device_) {
    device_->ExpTimeRange(&emin, &emax, &edef);
    device_->GainRange(&gmin, &gmax, &gdef);
  }
  for (int row = 0; row < static_cast<int>(n - 1); ++row) {
    // Taken from exposures_ because the cell holds just a formatted text of the time.
    const std::uint32_t e = exposures_[row];
    if (e == 0) {
      fail(silent, 0, ui::translated_text(u"ids_exptimeempty"));
      return false;
    }
    if (e < emin || e > emax) {
      fail(silent, 0,
           fill_placeholders(ui::translated_text(u"ids_exptimeoutofrange"),
                             {q(FormatExposureTimeShort(emin)), q(FormatExposureTimeShort(emax))}));
      return false;
    }
    std::uint64_t g = 0;
    // A blank gain cell parses as 0 and so passes only if the camera's minimum gain is 0.
    if (!parse_unsigned(table_->item(row, kColGain)->text(), 10, &g)) {
      fail(silent, 0, ui::translated_text(u"ids_inputv"));
      return false;
    }
    if (g < gmin || g > gmax) {
      fail(silent, 0,
           fill_placeholders(ui::translated_text(u"ids_outofrange"), {QString::number(gmin), QString::number(gmax)}));
      return false;
    }
    out.steps.push_back({e, static_cast<std::uint32_t>(g)});
  }
  return true;
}

void CIoAdvancedPage::SetRowExposure(int row, std::uint32_t us) {
  if (row < 0 || row >= table_->rowCount()) return;
  exposures_[row] = us;
  if (us != 0) {
    set_exposure_text(row);
    SetModified(true);
  }
}

// The cell text is the only place a row's gain is kept. Its range is not tested here but in
// ReadStepTable.
void CIoAdvancedPage::SetRowGain(int row, std::uint32_t gain) {
  if (row < 0 || row >= table_->rowCount()) return;
  table_->item(row, kColGain)->setText(QString::number(gain));
  SetModified(true);
}

// Offers the device's current exposure or gain as the starting value, not the row's own. Double
// clicks in the position column do nothing.
void CIoAdvancedPage::OnRowDoubleClicked(int row, int column) {
  if (!device_ || row < 0 || row >= table_->rowCount()) return;
  if (column == kColExposure) {
    std::uint32_t mn = 0, mx = 0, df = 0, cur = 0;
    device_->ExpTimeRange(&mn, &mx, &df);
    device_->RealExpoTime(&cur);
    // The camera's longest exposure decides which entry dialog is used, so the choice is the same
    // for every row.
    if (mx <= kMillisecondEntryMaxUs) {
      CExposureTimeDlg d;
      d.minimum = mn, d.maximum = mx, d.value = cur;
      if (d.DoModal() == static_cast<int>(ui::IDOK)) SetRowExposure(row, d.result);
    } else {
      CExposureTimeMinDlg d;
      d.minimum = mn, d.maximum = mx, d.value = cur;
      if (d.DoModal() == static_cast<int>(ui::IDOK)) SetRowExposure(row, d.result);
    }
  } else if (column == kColGain) {
    std::uint16_t mn = 0, mx = 0, df = 0, cur = 0;
    device_->GainRange(&mn, &mx, &df);
    device_->ExpoGain(&cur);
    CGainDlg d;
    d.minimum = mn, d.maximum = mx, d.value = cur;
    if (d.DoModal() == static_cast<int>(ui::IDOK)) SetRowGain(row, d.result);
  }
}

// ---- presets --------------------------------------------------------------------------------------

void CIoAdvancedPage::BuildPresetMenu(QMenu* menu) {
  menu->clear();
  NamedStepList probe;
  QAction* save = menu->addAction(QIcon::fromTheme(QStringLiteral("document-save")), tr("&Save..."));
  // A silent trial read decides this, so opening the menu over a half-filled table greys the entry
  // instead of raising a message.
  save->setEnabled(ReadStepTable(true, probe));
  connect(save, &QAction::triggered, this, [this] { OnPresetCommand(kCmdPresetSave); });
  QAction* manage = menu->addAction(QIcon::fromTheme(QStringLiteral("document-properties")), tr("&Management..."));
  connect(manage, &QAction::triggered, this, [this] { OnPresetCommand(kCmdPresetManage); });
  menu->addSeparator();
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    QAction* a =
        menu->addAction(QIcon::fromTheme(QStringLiteral("document-open")), q(MenuTextOfName(presets_[i].name)));
    // The preset's index is folded into the command number, so the third preset gets
    // kCmdPresetLoad0 + 2 and OnPresetCommand subtracts the base again.
    const int cmd = kCmdPresetLoad0 + static_cast<int>(i);
    connect(a, &QAction::triggered, this, [this, cmd] { OnPresetCommand(cmd); });
  }
}

void CIoAdvancedPage::OnPresetCommand(int command) {
  if (command == kCmdPresetSave) {
    SaveSequencerPreset();
  } else if (command == kCmdPresetManage) {
    ManageSequencerPresets();
  } else {
    const int i = command - kCmdPresetLoad0;
    // Guards against commands outside the current list. Loading fills the table and leaves the
    // session's list unchanged.
    if (i >= 0 && i < static_cast<int>(kMaxSequencerPresets) && i < static_cast<int>(presets_.size()))
      FillStepTable(presets_[i]);  // the camera gets it on the next apply
  }
}

void CIoAdvancedPage::SaveSequencerPreset() {
  if (presets_.size() >= kMaxSequencerPresets) return;
  NamedStepList p;
  // Read before the name is asked for, so an invalid table is reported first and the name dialog
  // does not open.
  if (!ReadStepTable(false, p)) return;
  CSequencerNameDlg dlg(&presets_, u"", this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  p.name = dlg.name;
  presets_.push_back(std::move(p));
  // Written at once, so a saved preset stays even if the page is then cancelled.
  StoreSequencerPresets(presets_);
}

void CIoAdvancedPage::ManageSequencerPresets() {
  CSequencerManDlg dlg(this);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  presets_.clear();
  // The management dialog is not handed presets_, so the list is read back from the store after it
  // closes with OK.
  LoadSequencerPresets(presets_);
}

// ---- UART --------------------------------------------------------------------------------------------

void CIoAdvancedPage::OnUartEnable() {
  if (loading_) return;
  const bool on = IsDlgButtonChecked(kIdUartEnable);
  if (on != session_->uart_on) {
    // Has to be set before the two calls below, which return at once while the session says the
    // UART is off.
    session_->uart_on = on;
    kbase::SettingsStore::instance().WriteProfileInt(kSectionSettings, u"UartEnable", on ? 1 : 0);
    if (device_) WriteIo(*device_, 0, io::kUartOn, on ? 1 : 0);
  }
  // Switching on sends the shown baud rate and line mode again. After switching off, both calls do
  // nothing.
  OnBaudChanged();
  OnLineModeChanged();
  for (int id : {kIdTx, kIdSend, kIdRecv}) EnableControl(id, session_->uart_on);
}

void CIoAdvancedPage::OnBaudChanged() {
  if (loading_ || !session_->uart_on) return;
  // A combo without a selection reports -1, which becomes 0.
  const int i = std::clamp(control_as<QComboBox>(kIdBaudRate)->currentIndex(), 0, io::kBaudCount - 1);
  session_->uart_baud = static_cast<std::uint8_t>(i);
  kbase::SettingsStore::instance().WriteProfileInt(kSectionSettings, u"UartBaudrate", i);
  if (device_) WriteIo(*device_, 0, io::kUartBaud, i);
}

void CIoAdvancedPage::OnLineModeChanged() {
  if (loading_ || !session_->uart_on) return;
  // Any index other than 1, including no selection, counts as mode 0.
  const std::uint8_t m = control_as<QComboBox>(kIdLineMode)->currentIndex() == 1 ? 1 : 0;
  session_->uart_line_mode = m;
  kbase::SettingsStore::instance().WriteProfileInt(kSectionSettings, u"UartLinemode", m);
  if (device_) WriteIo(*device_, 0, io::kUartLineMode, m);
}

void CIoAdvancedPage::OnSend() {
  std::uint64_t v = 0;
  if (!parse_unsigned(GetDlgItemText(kIdTx), 16, &v)) {
    FailValidation(kIdTx, u"ids_inputv", ui::MB_ICONINFORMATION);
    return;
  }
  // The text is read as hexadecimal and its low byte is sent: 1A2B sends 2B, and a blank edit
  // sends 00.
  const std::uint8_t byte = static_cast<std::uint8_t>(v & 0xFF);
  if (device_) device_->WriteUart(&byte, 1);
}

void CIoAdvancedPage::OnRecv() {
  std::uint8_t b[2] = {};
  // A result of 2 is taken as two bytes received. Anything else is shown as a raw eight digit
  // code, for example 80004005 when there is no device.
  const HRESULT r = device_ ? device_->ReadUart(b, 2) : E_FAIL;
  // The first byte is the low one, so 34 followed by 12 shows as 1234.
  if (r == 2) SetDlgItemText(kIdRx, QString::asprintf("%04hx", static_cast<unsigned short>(b[0] | b[1] << 8)));
  else SetDlgItemText(kIdRx, QString::asprintf("%08x", static_cast<unsigned>(r)));
}

// ---- apply ---------------------------------------------------------------------------------------

bool CIoAdvancedPage::OnApply() {
  kapp::TriggerShared& t = kapp::trigger_shared();
  IQuilmar* camera = device_ ? device_->camera() : nullptr;
  const bool mix = IsDlgButtonChecked(kIdTriggerMix);
  // The trigger mix is handled before the step table is checked, so it takes effect even if an
  // invalid row then makes the apply return false.
  if (mix != t.mix) {
    t.mix = mix;
    kbase::SettingsStore::instance().WriteProfileInt(kSectionSettings, u"TriggerMix", mix ? 1 : 0);
    if (CCameraTriggerDlg::current) CCameraTriggerDlg::current->UpdateRunButtons();
    ApplyTriggerAndSequencer(camera);
  }
  bool changed = false;
  const bool on = IsDlgButtonChecked(kIdSequencerEnable);
  if (on != session_->sequencer_on) {
    session_->sequencer_on = on;
    if (device_) device_->PutOption(kOptionSequencerOnOff, on ? 1 : 0);
    changed = true;
  }
  // With the sequencer off the table is not read, so unfinished rows do not block the apply.
  if (session_->sequencer_on) {
    NamedStepList steps;
    if (!ReadStepTable(false, steps)) return false;
    // An unchanged list is not sent again unless this same call has just switched the sequencer
    // on.
    if (changed || steps.steps != session_->current.steps) {
      if (device_) {
        // Counts the first position, which has no row and whose values are not sent.
        device_->PutOption(kOptionSequencerNumber, static_cast<std::int32_t>(steps.steps.size() + 1));
        for (std::size_t i = 1; i <= steps.steps.size(); ++i) {
          // The step index is merged into the low bits of the option code. It starts at 1, so the
          // row labelled 2 is sent with index 1.
          device_->PutOption(kOptionSequencerExpoTime | static_cast<std::uint32_t>(i),
                             static_cast<std::int32_t>(steps.steps[i - 1].exposure_us));
          device_->PutOption(kOptionSequencerExpoGain | static_cast<std::uint32_t>(i),
                             static_cast<std::int32_t>(steps.steps[i - 1].gain));
        }
      }
      // The applied steps come from the table and may have been edited since a preset was loaded,
      // so they carry no preset name.
      session_->current.name.clear();
      session_->current.steps = std::move(steps.steps);
    }
  }
  StoreSequencerPresets(presets_);
  return ui::PropertyPage::OnApply();
}

}  // namespace kcam
