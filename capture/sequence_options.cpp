/*
 * Lets the user choose where the frames of a triggered sequence go and how their files are named.
 * CSequenceOptions holds the logic for two hosts, a property page and a dialog, which own it and
 * pass it their control notifications. Its constructor reads the profile and the shared naming
 * state, InitControls then fills the controls, and later changes refresh the sample and the
 * enabled controls. Apply checks the input before it writes to the profile and the naming state,
 * and a refusal keeps the host from going on. RAW mode bypasses the save mode choice and goes to
 * disk.
 */
#include "capture/sequence_options.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>

#include "capture/auto_options.h"
#include "capture/capture_ids.h"
#include "capture/naming.h"
#include "kit/identity.h"
#include "kit/trigger_state.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcap {
namespace {

using ui::ControlKind;
constexpr ui::ControlSpec kControls[] = {
    {kIdSeqInVideo, ControlKind::radio, u"Show in the &video window", 0, 0, 1, 3},
    {kIdSeqNewWindow, ControlKind::radio, u"Show in a &new window", 1, 0, 1, 3},
    {kIdSeqToDisk, ControlKind::radio, u"Save to &disk", 2, 0, 1, 3},
    {-1, ControlKind::label, u"&Base:", 3, 0},
    {kIdSeqFolder, ControlKind::edit, u"", 3, 1},
    {kIdSeqBrowse, ControlKind::button, u"...", 3, 2},
    {-1, ControlKind::label, u"&Sub:", 4, 0},
    {kIdSeqSub, ControlKind::combo, u"", 4, 1, 1, 2},
    {-1, ControlKind::label, u"Name &Format:", 5, 0},
    {kIdSeqNameFormat, ControlKind::combo, u"", 5, 1, 1, 2},
    {-1, ControlKind::label, u"File &Prefix:", 6, 0},
    {kIdSeqPrefix, ControlKind::edit, u"", 6, 1, 1, 2},
    {-1, ControlKind::label, u"File &type:", 7, 0},
    {kIdSeqFileType, ControlKind::combo, u"", 7, 1, 1, 2},
    {kIdSeqBegins, ControlKind::check, u"The sequence &begins with:", 8, 0},
    {kIdSeqFirst, ControlKind::edit, u"", 8, 1, 1, 2},
    {-1, ControlKind::label, u"Sample:", 9, 0},
    {kIdSeqSample, ControlKind::edit, u"", 9, 1, 1, 2},
};
// The stand-alone dialog is the page with OK and Cancel below it.
constexpr ui::ControlSpec kButtons[] = {
    {1, ControlKind::default_button, u"OK", 10, 1},
    {2, ControlKind::button, u"Cancel", 10, 2},
};
// Joined at compile time, the page's 18 controls first and then the 2 buttons, so a change to
// kControls reaches both hosts. The shared index n carries on from the first loop into the second.
constexpr auto kDialogControls = [] {
  std::array<ui::ControlSpec, std::size(kControls) + std::size(kButtons)> all{};
  std::size_t n = 0;
  for (const ui::ControlSpec& c : kControls) all[n++] = c;
  for (const ui::ControlSpec& c : kButtons) all[n++] = c;
  return all;
}();
constexpr ui::DialogTemplate kPageTemplate{1611, u"IDD_AUTO", u"Sequence Options", kControls};
constexpr ui::DialogTemplate kDialogTemplate{1382, u"IDD_AUTO", u"Sequence Options", kDialogControls};

// The position is the format number that is stored and handed to format_timestamp_name, so
// reordering would change the meaning of saved settings. InitControls adds the sequence number
// entry after these six.
const char16_t* const kNameFormats[] = {u"yymmddHHMMSS",        u"yyyymmddHHMMSS",    u"yy-mm-dd-HH-MM-SS",
                                        u"yyyy-mm-dd-HH-MM-SS", u"yyyymmddHHMMSSsss", u"yyyy-mm-dd-HH-MM-SS-sss"};
constexpr std::uint8_t kSaveModeMax = 2;

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string u(const QString& s) { return s.toStdU16String(); }

// The type stands first because the text goes through CutAtFirstBlank before it is kept as the
// file type.
std::u16string raw_type(bool astro) { return astro ? u"fit (FITS)" : u"dng (DNG)"; }

}  // namespace

int CurrentSequenceMode() { return kapp::trigger_shared().capture_format; }

// Runs inside the host's own constructor, so it only keeps the host pointer and leaves the
// controls to InitControls.
CSequenceOptions::CSequenceOptions(int mode, ui::Dialog* host) : mode_(mode), host_(host) {
  auto& store = kbase::SettingsStore::instance();
  const int m = store.GetProfileInt(u"Auto", u"seqmode", 0);
  // A stored value outside 0 to 2 on either side becomes 2, save to disk: both 7 and -1 end there.
  save_mode_ = static_cast<std::uint8_t>(m >= 3 || m < 0 ? kSaveModeMax : m);
  const bool astro = kapp::IsAstronomyEdition;
  AutoNamingState& n = naming_state();
  if (mode_ == kFormatRaw) file_types_ = {raw_type(astro)};
  else file_types_ = FillSaveFormatList(astro, n.bmp_allowed);
  prefix_ = n.prefix;
  file_type_ = n.file_type;
  name_format_ = n.name_format;
  // The editions keep separate sub-folder numbers because their lists differ: 1 is the target in
  // the astronomy edition and the date in the other.
  if (astro) {
    // The astronomy folder is made on first need: an empty one here would be an empty Base box.
    folder_ = astro_base_folder(store, n);
    subfolder_ = n.astro_subfolder;
  } else {
    GetSaveFolder(store, u"Auto", folder_, n);
    subfolder_ = n.date_subfolder;
  }
}

// Meant to run once per host, since the combo boxes are appended to without being cleared. Until
// initialised_ is set near the end, UpdateSampleName returns at once, so changes made while
// filling cannot build a sample from half the controls.
void CSequenceOptions::InitControls() {
  auto& store = kbase::SettingsStore::instance();
  const bool astro = kapp::IsAstronomyEdition;
  host_->SetDlgItemText(kIdSeqFirst, QString::number(std::max(0, store.GetProfileInt(u"Sequence", u"SeqStart", 1))));
  host_->CheckDlgButton(kIdSeqBegins, store.GetProfileInt(u"Sequence", u"SeqEnable", 0) != 0);
  if (auto* e = host_->control_as<QLineEdit>(kIdSeqSample)) e->setReadOnly(true);
  // Only the radio buttons are forced to disk here; save_mode_ keeps the loaded value. Code that
  // asks whether files are written must therefore test mode_ as well.
  if (mode_ == kFormatRaw) {
    host_->CheckDlgButton(kIdSeqToDisk, true);
    host_->CheckDlgButton(kIdSeqInVideo, false);
    host_->CheckDlgButton(kIdSeqNewWindow, false);
    for (int id : {kIdSeqInVideo, kIdSeqNewWindow, kIdSeqToDisk}) host_->EnableControl(id, false);
  } else {
    host_->CheckDlgButton(kIdSeqInVideo, save_mode_ == kSeqShowInVideo);
    host_->CheckDlgButton(kIdSeqNewWindow, save_mode_ == kSeqShowInNewWindow);
    host_->CheckDlgButton(kIdSeqToDisk, save_mode_ == kSeqSaveToDisk);
  }
  auto* formats = host_->control_as<QComboBox>(kIdSeqNameFormat);
  for (const char16_t* f : kNameFormats) formats->addItem(QString::fromUtf16(f));
  formats->addItem(ui::translated_text(u"ids_nameformatnnnn"));
  formats->setCurrentIndex(std::clamp(name_format_, 0, kNameFormatCount - 1));
  host_->SetDlgItemText(kIdSeqFolder, q(folder_));
  host_->SetDlgItemText(kIdSeqPrefix, q(prefix_));
  auto* types = host_->control_as<QComboBox>(kIdSeqFileType);
  int chosen = 0;
  for (std::size_t i = 0; i < file_types_.size(); ++i) {
    types->addItem(q(file_types_[i]));
    // An empty type is skipped because every text starts with the empty string, which would select
    // the last entry. With no match the first entry stays chosen, and file_type_ is then read back
    // from the box to agree with it.
    if (!file_type_.empty() && q(file_types_[i]).startsWith(q(file_type_), Qt::CaseInsensitive))
      chosen = static_cast<int>(i);
  }
  types->setCurrentIndex(chosen);
  file_type_ = CutAtFirstBlank(u(types->currentText()));
  // The item order is the sub-folder kind passed to BuildSubfolderPath or AppendDateSubfolder.
  // None is 0 in both editions, followed by seven kinds for astronomy and two otherwise; the clamp
  // below fits a stored number to the list in use.
  auto* sub = host_->control_as<QComboBox>(kIdSeqSub);
  sub->addItem(ui::translated_text(u"ids_none"));
  const QString target = ui::translated_text(u"ids_target"), date = ui::translated_text(u"ids_date"),
                year = ui::translated_text(u"ids_year"), month = ui::translated_text(u"ids_month"),
                day = ui::translated_text(u"ids_day");
  if (astro) {
    sub->addItem(target);
    sub->addItem(QStringLiteral("%1(YYYYMMDD)").arg(date));
    sub->addItem(QStringLiteral("%1(YYYY)\\%2(MM)\\%3(DD)").arg(year, month, day));
    sub->addItem(QStringLiteral("%1\\%2(YYYYMMDD)").arg(target, date));
    sub->addItem(QStringLiteral("%1\\%2(YYYY)\\%3(MM)\\%4(DD)").arg(target, year, month, day));
    sub->addItem(QStringLiteral("%1(YYYYMMDD)\\%2").arg(date, target));
    sub->addItem(QStringLiteral("%1(YYYY)\\%2(MM)\\%3(DD)\\%4").arg(year, month, day, target));
  } else {
    sub->addItem(QStringLiteral("%1(YYYYMMDD)").arg(date));
    sub->addItem(QStringLiteral("%1(YYYY)\\%2(MM)\\%3(DD)").arg(year, month, day));
  }
  sub->setCurrentIndex(std::clamp(subfolder_, 0, sub->count() - 1));
  // The order matters: UpdateSampleName picks the extension by file_format and does nothing before
  // initialised_ is set. Its direct call serves RAW mode, where UpdateEnableState returns before
  // it would refresh the sample.
  file_format = GetFileFormat();
  initialised_ = true;
  UpdateSampleName();
  UpdateEnableState();
}

void CSequenceOptions::UpdateEnableState() {
  if (mode_ == kFormatRaw) return;
  const bool disk = save_mode_ == kSeqSaveToDisk;
  for (int id : {kIdSeqNameFormat, kIdSeqFolder, kIdSeqBrowse, kIdSeqFileType, kIdSeqPrefix, kIdSeqSub})
    host_->EnableControl(id, disk);
  // The start number controls depend on the save mode as well as on the name format, so they are
  // settled here too, together with the sample.
  OnNameFormatChanged();
}

void CSequenceOptions::OnNameFormatChanged() {
  UpdateSampleName();
  // A start number matters only when files are written and named by number; with a time stamp
  // format, or frames shown in a window, both controls are disabled.
  const bool counted = (mode_ == kFormatRaw || save_mode_ == kSeqSaveToDisk) &&
                       host_->control_as<QComboBox>(kIdSeqNameFormat)->currentIndex() == kNameFormatSequence;
  host_->EnableControl(kIdSeqBegins, counted);
  host_->EnableControl(kIdSeqFirst, counted);
}

// 0 stands for no format, also when the box does not exist; UpdateSampleName then falls back to
// fit or clears the sample.
std::int32_t CSequenceOptions::GetFileFormat() const {
  auto* types = host_->control_as<QComboBox>(kIdSeqFileType);
  return types ? file_type_format_id(u(types->currentText())) : 0;
}

// Reads the controls and not the members, so the sample shows edits that have not been applied.
// The path is base, sub-folder, prefix, stem and extension.
void CSequenceOptions::UpdateSampleName() {
  if (!initialised_) return;
  const bool astro = kapp::IsAstronomyEdition;
  std::u16string ext;
  if (mode_ == kFormatRaw) ext = astro ? u"fit" : u"dng";
  else if (file_format != 0) ext = CutAtFirstBlank(u(host_->control_as<QComboBox>(kIdSeqFileType)->currentText()));
  else if (astro) ext = u"fit";
  else {
    host_->SetDlgItemText(kIdSeqSample, QString());
    return;
  }
  const int format = host_->control_as<QComboBox>(kIdSeqNameFormat)->currentIndex();
  // A combo box without a selection has index -1, which is no name format.
  if (format < 0) return;
  const std::u16string prefix = u(host_->GetDlgItemText(kIdSeqPrefix).trimmed());
  if (!IsValidNamePart(prefix)) {
    host_->FailValidation(kIdSeqPrefix, u"ids_filenr", ui::MB_ICONINFORMATION);
    return;
  }
  std::u16string stem;
  if (format == kNameFormatSequence) {
    bool ok = false;
    const unsigned first = host_->IsDlgButtonChecked(kIdSeqBegins) ? host_->GetDlgItemText(kIdSeqFirst).toUInt(&ok) : 1;
    // Unticked gives 0001; ticked, 25 gives 0025, and text that is no unsigned number gives 0000.
    // The width is a minimum, so 12345 keeps its five digits.
    stem = u(QString::asprintf("%04u", ok || !host_->IsDlgButtonChecked(kIdSeqBegins) ? first : 0));
  } else {
    stem = format_timestamp_name(format);
  }
  const std::u16string name = prefix + stem + u"." + ext;
  const SYSTEMTIME now = kbase::local_time_now();
  const std::u16string base = u(host_->GetDlgItemText(kIdSeqFolder).trimmed());
  const int sub = host_->control_as<QComboBox>(kIdSeqSub)->currentIndex();
  const std::u16string folder = astro ? BuildSubfolderPath(base, sub, naming_state().target, now)
                                      : AppendDateSubfolder(base, sub, now);
  std::u16string sample = folder;
  // An empty folder gets no slash, which would make the sample look like a path from the root.
  if (!sample.empty() && sample.back() != u'/') sample += u'/';
  host_->SetDlgItemText(kIdSeqSample, q(sample + name));
}

void CSequenceOptions::OnSaveMode(SequenceSaveMode m) {
  if (mode_ == kFormatRaw) return;
  save_mode_ = m;
  UpdateEnableState();
}

// The folder and prefix checks come before the first write, so refused input leaves the profile
// and the naming state as they were. They run in every save mode, also while those boxes are
// disabled.
bool CSequenceOptions::Apply() {
  const bool astro = kapp::IsAstronomyEdition;
  auto& store = kbase::SettingsStore::instance();
  const std::u16string folder = u(host_->GetDlgItemText(kIdSeqFolder).trimmed());
  if (folder.empty()) {
    host_->FailValidation(kIdSeqFolder, u"ids_emptydir", ui::MB_ICONINFORMATION);
    return false;
  }
  qualified_folder = QualifyFolder(folder);
  if (qualified_folder.empty()) {
    host_->FailValidation(kIdSeqFolder, u"ids_invaliddir", ui::MB_ICONINFORMATION);
    return false;
  }
  const std::u16string prefix = u(host_->GetDlgItemText(kIdSeqPrefix).trimmed());
  if (!IsValidNamePart(prefix)) {
    host_->FailValidation(kIdSeqPrefix, u"ids_filenr", ui::MB_ICONINFORMATION);
    return false;
  }
  subfolder_ = host_->control_as<QComboBox>(kIdSeqSub)->currentIndex();
  name_format_ = host_->control_as<QComboBox>(kIdSeqNameFormat)->currentIndex();
  // The start settings change only with the sequence format. Unticking the box keeps the stored
  // SeqStart for later, and text that is negative or no number leaves it alone without a message.
  if (name_format_ == kNameFormatSequence) {
    const bool on = host_->IsDlgButtonChecked(kIdSeqBegins);
    store.WriteProfileInt(u"Sequence", u"SeqEnable", on ? 1 : 0);
    if (on) {
      bool ok = false;
      const int first = host_->GetDlgItemText(kIdSeqFirst).trimmed().toInt(&ok);
      if (ok && first >= 0) store.WriteProfileInt(u"Sequence", u"SeqStart", first);
    }
  }
  file_type_ = CutAtFirstBlank(u(host_->control_as<QComboBox>(kIdSeqFileType)->currentText()));
  // Written in every mode. In RAW mode it is the value the constructor loaded, because OnSaveMode
  // ignores the buttons there.
  store.WriteProfileInt(u"Auto", u"seqmode", save_mode_);
  // When frames are only shown, the stored folder and naming stay untouched.
  if (mode_ == kFormatRaw || save_mode_ == kSeqSaveToDisk) {
    const char16_t* section = astro ? u"Autoastro" : u"Auto";
    store.WriteProfileInt(section, u"Subdir", subfolder_);
    store.WriteProfileString(section, u"Path", qualified_folder);
    AutoNamingState& n = naming_state();
    n.SetQuickSaveNaming(GetFileFormat(), name_format_, file_type_, prefix);
    // The constructor takes the sub-folder from the naming state and not from the profile, so
    // without this copy the options would reopen with the old choice.
    if (astro) {
      n.astro_folder = qualified_folder;
      n.astro_subfolder = subfolder_;
    } else {
      n.date_subfolder = subfolder_;
    }
  }
  return true;
}

// ---- hosts ---------------------------------------------------------------------------------------

namespace {
void browse(ui::Dialog& d) {
  // Cancelling leaves the box unchanged.
  if (auto f = ui::BrowseForFolder(&d, ui::translated_text(u"ids_seqopt"), d.GetDlgItemText(kIdSeqFolder)))
    d.SetDlgItemText(kIdSeqFolder, *f);
}
}  // namespace

// Controls that affect only the sample share OnSample; the file type, name format and save mode
// have handlers of their own because they change other state first.
template <class Base>
const ui::CommandTable SequenceOptionsHost<Base>::kCommands(
    &ui::Dialog::kCommands, {ui::on_notify(kIdSeqFileType, ui::CBN_SELCHANGE, &SequenceOptionsHost::OnFileType),
                             ui::on_notify(kIdSeqNameFormat, ui::CBN_SELCHANGE, &SequenceOptionsHost::OnNameFormat),
                             ui::on_notify(kIdSeqPrefix, ui::EN_CHANGE, &SequenceOptionsHost::OnSample),
                             ui::on_notify(kIdSeqSub, ui::CBN_SELCHANGE, &SequenceOptionsHost::OnSample),
                             ui::on_notify(kIdSeqFolder, ui::EN_CHANGE, &SequenceOptionsHost::OnSample),
                             ui::on_notify(kIdSeqFirst, ui::EN_CHANGE, &SequenceOptionsHost::OnSample),
                             ui::on_command(kIdSeqBegins, &SequenceOptionsHost::OnSample),
                             ui::on_command(kIdSeqToDisk, &SequenceOptionsHost::OnToDisk),
                             ui::on_command(kIdSeqNewWindow, &SequenceOptionsHost::OnNewWindow),
                             ui::on_command(kIdSeqInVideo, &SequenceOptionsHost::OnInVideo),
                             ui::on_command(kIdSeqBrowse, &SequenceOptionsHost::OnBrowse)});

template <class Base>
bool SequenceOptionsHost<Base>::OnInitDialog() {
  // InitControls looks the controls up by id, so it waits until the base has finished its own
  // setup.
  if (!Base::OnInitDialog()) return false;
  options_.InitControls();
  return true;
}
template <class Base>
void SequenceOptionsHost<Base>::OnFileType() {
  // Must precede the sample, which chooses its extension by this value.
  options_.file_format = options_.GetFileFormat();
  options_.UpdateSampleName();
  changed();
}
template <class Base>
void SequenceOptionsHost<Base>::OnNameFormat() {
  options_.OnNameFormatChanged();
  changed();
}
template <class Base>
void SequenceOptionsHost<Base>::OnSample() {
  options_.UpdateSampleName();
  changed();
}
template <class Base>
void SequenceOptionsHost<Base>::OnToDisk() {
  options_.OnSaveMode(kSeqSaveToDisk);
  changed();
}
template <class Base>
void SequenceOptionsHost<Base>::OnNewWindow() {
  options_.OnSaveMode(kSeqShowInNewWindow);
  changed();
}
template <class Base>
void SequenceOptionsHost<Base>::OnInVideo() {
  options_.OnSaveMode(kSeqShowInVideo);
  changed();
}
// The folder box's own change updates the sample.
template <class Base>
void SequenceOptionsHost<Base>::OnBrowse() {
  browse(*this);
}

// The member definitions are in this source file and the header declares both instances extern, so
// these lines supply the code to other users. A further base class needs a line here and one in
// the header.
template class SequenceOptionsHost<ui::PropertyPage>;
template class SequenceOptionsHost<ui::Dialog>;

CSequenceOptionsPage::CSequenceOptionsPage(int mode) : SequenceOptionsHost(mode, kPageTemplate) {
  set_title(ui::translated_text(u"ids_seqopt"));
}
bool CSequenceOptionsPage::OnApply() {
  // Refused options stop here, before the tab is remembered or the base marks the page as applied.
  // The tab index is stored only when the page sits in a sheet.
  if (!options_.Apply()) return false;
  if (sheet()) kbase::SettingsStore::instance().WriteProfileInt(u"IoControl", u"Page", sheet()->GetActiveIndex());
  return ui::PropertyPage::OnApply();
}

CSequenceOptionsDlg::CSequenceOptionsDlg(int mode, QWidget* parent)
    : SequenceOptionsHost(mode, kDialogTemplate, parent) {}
void CSequenceOptionsDlg::OnOK() {
  // A refusal leaves the dialog open, with the message already shown by Apply, so the input can be
  // corrected.
  if (options_.Apply()) ui::Dialog::OnOK();
}

}  // namespace kcap
