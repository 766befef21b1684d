/*
 * Builds the preference pages and dialogs that decide where captures and recordings go and how
 * they are named. Control tables describe each window; a shared NamingControls member fills, reads
 * and checks the folder, subfolder, name format, prefix and file type, and NamingWindow routes
 * their changes to the window's UpdateSample, which shows the path a picture would get now.
 * Opening fills the controls from shared state and the settings store. Apply or OK checks the
 * input first, then writes both back. Registration hands factories for the pages, and a handler
 * that runs the batch save dialog, to the preferences code.
 */
#include "capture/option_pages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "capture/capture_ids.h"
#include "image/dib.h"
#include "kit/app_commands.h"
#include "kit/identity.h"
#include "kit/prefs_pages.h"
#include "kit/startup_settings.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/fennick.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace kcap {

namespace {

// Looks up a translated text by its key and wraps it as a QString. The titles, tips and most of
// the combo entries here come through it.
QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
// Note the difference in this code between u(x), which is this conversion, and u"x", which is a
// UTF-16 literal.
std::u16string u(const QString& s) { return s.toStdU16String(); }

// The six time-stamp layouts as the name-format combos list them; the sequence entry is translated.
constexpr const char16_t* kStampLayouts[] = {u"yymmddHHMMSS",        u"yyyymmddHHMMSS",    u"yy-mm-dd-HH-MM-SS",
                                             u"yyyy-mm-dd-HH-MM-SS", u"yyyymmddHHMMSSsss", u"yyyy-mm-dd-HH-MM-SS-sss"};
// The position in this list is the container number: the combo index is stored as
// RecordOptions::container and compared with kContainerMp4, so the order must match those
// constants.
constexpr const char16_t* kContainers[] = {u"SER", u"AVI", u"MP4"};

// The naming rows every naming page starts with.
#define K_NAMING_ROWS                                                                                                  \
  {-10, ui::ControlKind::label, u"&Directory:", 0, 0}, {ctl::kFolder, ui::ControlKind::edit, u"", 0, 1, 1, 2},         \
      {ctl::kFolderBrowse, ui::ControlKind::button, u"&Browse...", 0, 3},                                              \
      {-11, ui::ControlKind::label, u"S&ubfolder:", 1, 0}, {ctl::kSubfolder, ui::ControlKind::combo, u"", 1, 1, 1, 3}, \
      {-12, ui::ControlKind::label, u"&Name format:", 2, 0},                                                           \
      {ctl::kNameFormat, ui::ControlKind::combo, u"", 2, 1, 1, 3},                                                     \
      {-13, ui::ControlKind::label, u"File &prefix:", 3, 0}, {ctl::kPrefix, ui::ControlKind::edit, u"", 3, 1, 1, 3},   \
      {-14, ui::ControlKind::label, u"File &type:", 4, 0}, {                                                           \
    ctl::kFileType, ui::ControlKind::combo, u"", 4, 1, 1, 3                                                            \
  }

// The sample row and the timing group of auto capture below it, from row r on.
#define K_SAMPLE_AND_TIMING_ROWS(r)                                                                        \
  {-15, ui::ControlKind::label, u"Sample:", r, 0}, {ctl::kSample, ui::ControlKind::edit, u"", r, 1, 1, 3}, \
      {-16, ui::ControlKind::group, u"Timing", r + 1, 0, 4, 4},                                            \
      {ctl::kEveryFrame, ui::ControlKind::radio, u"Capture &every frame", r + 2, 0, 1, 2},                 \
      {ctl::kTimeSlot, ui::ControlKind::radio, u"Time &slot(second)", r + 3, 0},                           \
      {ctl::kInterval, ui::ControlKind::edit, u"", r + 3, 1},                                              \
      {ctl::kTotalImages, ui::ControlKind::check, u"Total &Images", r + 4, 0}, {                           \
    ctl::kImageCount, ui::ControlKind::edit, u"", r + 4, 1                                                 \
  }

// The naming rows take grid rows 0 to 4, so rows added by a window start at 5. Labels and group
// boxes carry negative ids because no code addresses them; an id must still not repeat within one
// table, which is why the sample label goes on with -15 after the -10 to -14 of the shared rows.
constexpr ui::ControlSpec kQuickSaveControls[] = {
    K_NAMING_ROWS,
    {ctl::kRename, ui::ControlKind::check, u"Show the &rename dialog", 5, 1, 1, 3},
    {-15, ui::ControlKind::label, u"Sample:", 6, 0},
    {ctl::kSample, ui::ControlKind::edit, u"", 6, 1, 1, 3},
    {ctl::kQuickSaveTip, ui::ControlKind::label, u"", 7, 0, 1, 4},
};
constexpr ui::DialogTemplate kQuickSave{kQuickSavePageId, u"IDD_QUICKSAVE", u"Quick Save", kQuickSaveControls};

// With r = 5 the sample sits in row 5 and the Timing group spans rows 6 to 9, with its three lines
// of controls in rows 7, 8 and 9.
constexpr ui::ControlSpec kAutoastroControls[] = {
    K_NAMING_ROWS,
    K_SAMPLE_AND_TIMING_ROWS(5),
};
constexpr ui::DialogTemplate kAutoastro{kAutoastroPageId, u"IDD_AUTOASTRO", u"Capture", kAutoastroControls};

// Row 5 is shared: the rename check box takes columns 1 and 2 and the Option button column 3. The
// Limits group spans rows 7 to 9 and encloses the two limit lines in rows 8 and 9.
constexpr ui::ControlSpec kRecordControls[] = {
    K_NAMING_ROWS,
    {ctl::kRecordOption, ui::ControlKind::button, u"&Option...", 5, 3},
    {ctl::kRename, ui::ControlKind::check, u"Show the &rename dialog", 5, 1, 1, 2},
    {-15, ui::ControlKind::label, u"Sample:", 6, 0},
    {ctl::kSample, ui::ControlKind::edit, u"", 6, 1, 1, 3},
    {-16, ui::ControlKind::group, u"Limits", 7, 0, 3, 4},
    {ctl::kTimeLimit, ui::ControlKind::check, u"Time &Limit (Second(s)):", 8, 0},
    {ctl::kTimeLimitValue, ui::ControlKind::edit, u"", 8, 1},
    {ctl::kFrameLimit, ui::ControlKind::check, u"&Frame Limit:", 9, 0},
    {ctl::kFrameLimitValue, ui::ControlKind::edit, u"", 9, 1},
};
constexpr ui::DialogTemplate kRecord{kRecordPageId, u"IDD_RECORD", u"Record", kRecordControls};

// This page has no naming rows of its own. Names and folders of quick recordings are set in
// windows of the recording library, opened by the two buttons.
constexpr ui::ControlSpec kQuickRecordControls[] = {
    {ctl::kQuickRecordEnable, ui::ControlKind::check, u"&Enable", 0, 0, 1, 2},
    {ctl::kRename, ui::ControlKind::check, u"Show the &rename dialog", 1, 0, 1, 2},
    {ctl::kFileNameOptions, ui::ControlKind::button, u"File &Name Options...", 2, 0},
    {ctl::kDirectoryOptions, ui::ControlKind::button, u"&Directory Options...", 2, 1},
    {ctl::kQuickRecordTip, ui::ControlKind::label, u"", 3, 0, 1, 2},
};
constexpr ui::DialogTemplate kQuickRecord{kQuickRecordPageId, u"IDD_QUICKRECORD", u"Quick Record",
                                          kQuickRecordControls};

// Reuses the label ids -10 and -11 of the naming rows, which is possible because those rows are
// not part of this table.
constexpr ui::ControlSpec kBatchRecordControls[] = {
    {-10, ui::ControlKind::label, u"&Number of videos:", 0, 0},
    {ctl::kBatchCount, ui::ControlKind::edit, u"", 0, 1},
    {-11, ui::ControlKind::label, u"&Time inteval (Second(s)):", 1, 0},
    {ctl::kBatchInterval, ui::ControlKind::edit, u"", 1, 1},
};
constexpr ui::DialogTemplate kBatchRecord{kBatchRecordPageId, u"IDD_BATCHRECORD", u"Batch Record",
                                          kBatchRecordControls};

// The numbering line takes row 5, so the sample and timing block starts at 6 here: sample in row
// 6, group in rows 7 to 10, and the buttons below it in row 11. Adding a row above means moving
// both the macro argument and the button rows.
constexpr ui::ControlSpec kAutoControls[] = {
    K_NAMING_ROWS,
    {ctl::kSequence, ui::ControlKind::check, u"The se&quence begins with:", 5, 1, 1, 2},
    {ctl::kSequenceStart, ui::ControlKind::edit, u"", 5, 3},
    K_SAMPLE_AND_TIMING_ROWS(6),
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 11, 2},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 11, 3},
};
constexpr ui::DialogTemplate kAuto{kAutoDialogId, u"IDD_AUTO", u"Time-lapse (Auto Capture)", kAutoControls};

constexpr ui::ControlSpec kBatchSaveControls[] = {
    K_NAMING_ROWS,
    {ctl::kSequence, ui::ControlKind::check, u"The se&quence begins with:", 5, 1, 1, 2},
    {ctl::kSequenceStart, ui::ControlKind::edit, u"", 5, 3},
    {-15, ui::ControlKind::label, u"Sample:", 6, 0},
    {ctl::kSample, ui::ControlKind::edit, u"", 6, 1, 1, 3},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 7, 2},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 7, 3},
};
constexpr ui::DialogTemplate kBatchSave{kBatchSaveDialogId, u"IDD_BATCHSAVE", u"Batch Save", kBatchSaveControls};

constexpr std::uint32_t kInfo = ui::MB_OK | ui::MB_ICONINFORMATION;
// The largest value of a 32-bit int, as the start number is read into an int. It has ten digits,
// which is where the length limit in init_numbering comes from.
constexpr int kSequenceStartMax = 2147483647;

// Limits the typed characters only; the numeric range is checked later by GetDlgItemInt. Does
// nothing when the window has no line edit with this id.
void set_max_length(ui::Dialog& d, int id, int n) {
  if (auto* e = d.control_as<QLineEdit>(id)) e->setMaxLength(n);
}
// Word wrap is switched on because the tips are translated texts whose length is not known here.
void set_tip(ui::Dialog& d, int id, const char16_t* key) {
  if (auto* l = d.control_as<QLabel>(id)) {
    l->setWordWrap(true);
    l->setText(tr_key(key));
  }
}
// Gives -1 both when the combo is missing and when nothing is selected, so callers must test or
// clamp the result before using it as an index.
int current(const ui::Dialog& d, int id) {
  auto* c = d.control_as<QComboBox>(id);
  return c ? c->currentIndex() : -1;
}
// Replaces the entries with signals blocked, so that clearing and refilling does not run the
// change handlers of a half-filled window. A selection outside the list, such as a stored index of
// 9 for three entries, falls back to entry 0. Since no handler runs, callers must refresh whatever
// depends on the selection themselves.
void fill_combo(ui::Dialog& d, int id, const std::vector<QString>& texts, int selected) {
  auto* c = d.control_as<QComboBox>(id);
  if (!c) return;
  QSignalBlocker block(c);
  c->clear();
  for (const QString& t : texts) c->addItem(t);
  c->setCurrentIndex(selected >= 0 && selected < c->count() ? selected : 0);
}

// The type's format id, and whether the library knows the type at all.
std::int32_t type_format_id(const QString& type_text) { return file_type_format_id(u(type_text)); }

}  // namespace

// The order is part of the stored data: the index chosen here is written as Subdir and later given
// to AppendDateSubfolder. Index 0 means no subfolder, 1 a single date folder, 2 nested year, month
// and day folders. Reordering would change the meaning of saved settings.
std::vector<QString> date_subfolder_texts() {
  return {tr_key(u"ids_none"), QStringLiteral("%1(YYYYMMDD)").arg(tr_key(u"ids_date")),
          QStringLiteral("%1(YYYY)/%2(MM)/%3(DD)").arg(tr_key(u"ids_year"), tr_key(u"ids_month"), tr_key(u"ids_day"))};
}

// Same rule as for the date list, with eight entries: 0 none, 1 target, 2 and 3 the two date
// forms, 4 and 5 the target above the date, 6 and 7 the date above the target. BuildSubfolderPath
// gets this index, so its cases and this order have to agree.
std::vector<QString> astro_subfolder_texts() {
  const QString t = tr_key(u"ids_target"), d = tr_key(u"ids_date"), y = tr_key(u"ids_year"), m = tr_key(u"ids_month"),
                dd = tr_key(u"ids_day");
  // The several-argument form of arg() fills all the places in one pass, so a translated word that
  // itself contains a percent sign and a digit is not taken for another place.
  return {tr_key(u"ids_none"),
          t,
          QStringLiteral("%1(YYYYMMDD)").arg(d),
          QStringLiteral("%1(YYYY)/%2(MM)/%3(DD)").arg(y, m, dd),
          QStringLiteral("%1/%2(YYYYMMDD)").arg(t, d),
          QStringLiteral("%1/%2(YYYY)/%3(MM)/%4(DD)").arg(t, y, m, dd),
          QStringLiteral("%1(YYYYMMDD)/%2").arg(d, t),
          QStringLiteral("%1(YYYY)/%2(MM)/%3(DD)/%4").arg(y, m, dd, t)};
}

// Finds the extension for a type text by way of its format id. The result is empty when the text
// has no id or the library has no information on the format, and the callers differ in how they
// treat that: the astronomy page falls back to fit, the time-lapse dialog shows the folder alone,
// and the quick save and batch save windows leave the sample as it was.
std::u16string file_type_extension(std::u16string_view type_text) {
  const std::int32_t id = file_type_format_id(type_text);
  if (id == 0 || !Fennick_GetFmtInfo(id)) return {};
  // The library's table ends with an entry whose ext is null, and the first entry with the id
  // wins.
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e)
    if (e->id == id) return e->ext;
  // Also reached when the library knows the format but lists no extension for it.
  return {};
}

// The number counts only for the sequence format, where it is padded to four digits: 7 gives 0007,
// and 12345 stays whole. For the six time-stamp formats it is ignored.
std::u16string sample_stamp(int name_format, unsigned number) {
  if (name_format == kNameFormatSequence) return kbase::format(u"%04u", number);
  return format_timestamp_name(name_format);
}

// ---- the shared naming controls ---------------------------------------------------------------------

void NamingControls::init(const std::u16string& folder, const std::vector<QString>& subfolders, int subfolder,
                          int name_format, const std::u16string& prefix) {
  // The combo index is the name format itself: the six stamp layouts are 0 to 5 and the sequence
  // entry, added last, is 6. It must stay in step with kNameFormatSequence and with
  // format_timestamp_name.
  std::vector<QString> formats;
  for (const char16_t* l : kStampLayouts) formats.push_back(QString::fromUtf16(l));
  formats.push_back(tr_key(u"ids_nameformatnnnn"));
  fill_combo(d_, ctl::kNameFormat, formats, name_format);
  fill_combo(d_, ctl::kSubfolder, subfolders, subfolder);
  {
    // Without the blockers, setting these texts could run OnChange and with it UpdateSample before
    // the type list is filled. Each window therefore refreshes its sample itself at the end of its
    // setup.
    QSignalBlocker a(d_.control(ctl::kFolder)), b(d_.control(ctl::kPrefix));
    d_.SetDlgItemText(ctl::kFolder, q(folder));
    d_.SetDlgItemText(ctl::kPrefix, q(prefix));
  }
  // The sample can be clicked, selected and copied but not edited, and Tab passes over it.
  if (auto* s = d_.control_as<QLineEdit>(ctl::kSample)) {
    s->setReadOnly(true);
    s->setFocusPolicy(Qt::ClickFocus);
  }
}

// Fills the type combo and preselects the stored type. Only the selection is set; the format id
// that belongs to it is the caller's business, see offer_types.
void NamingControls::fill_types(const std::vector<std::u16string>& types, const std::u16string& current_type) {
  // The last entry that begins with the current type (entry 0 when none does).
  int selected = 0;
  std::vector<QString> texts;
  for (std::size_t i = 0; i < types.size(); ++i) {
    texts.push_back(q(types[i]));
    // rfind with position 0 tests for a prefix: a stored fit matches the entry "fit (FITS)". An
    // empty stored type would be a prefix of each entry and so select the last one, hence the
    // first condition.
    if (!current_type.empty() && types[i].rfind(current_type, 0) == 0) selected = static_cast<int>(i);
  }
  fill_combo(d_, ctl::kFileType, texts, selected);
}

void NamingControls::browse() {
  // Only folders of the file system; the folder box keeps its text on Cancel.
  if (auto f = ui::BrowseForFolder(&d_, tr_key(u"ids_selectfolder"), d_.GetDlgItemText(ctl::kFolder).trimmed()))
    d_.SetDlgItemText(ctl::kFolder, *f);
}

// Returns the trimmed prefix, or nothing after pointing the user at the prefix box. The
// UpdateSample methods call it as well as Apply and OK, so a prefix that is not accepted is
// reported while it is being typed.
std::optional<std::u16string> NamingControls::checked_prefix() {
  const std::u16string p = kbase::u16_trim(u(d_.GetDlgItemText(ctl::kPrefix)));
  if (!IsValidNamePart(p)) {
    d_.FailValidation(ctl::kPrefix, u"ids_filenr", kInfo);
    return std::nullopt;
  }
  return p;
}

// Returns the folder in the form QualifyFolder gives it, not as typed, and this is the form the
// callers store. An empty box and a folder that cannot be qualified get different messages, so the
// empty test has to come first.
std::optional<std::u16string> NamingControls::checked_folder() {
  const std::u16string f = folder_text();
  if (f.empty()) {
    d_.FailValidation(ctl::kFolder, u"ids_emptydir", kInfo);
    return std::nullopt;
  }
  const std::u16string qualified = QualifyFolder(f);
  if (qualified.empty()) {
    d_.FailValidation(ctl::kFolder, u"ids_invaliddir", kInfo);
    return std::nullopt;
  }
  return qualified;
}

// Trimmed but not checked or qualified. The samples use it so that a half-typed folder can be
// shown without a message; anything that is stored goes through checked_folder instead.
std::u16string NamingControls::folder_text() const { return kbase::u16_trim(u(d_.GetDlgItemText(ctl::kFolder))); }
// No selection counts as entry 0, no subfolder.
int NamingControls::subfolder() const { return std::max(0, current(d_, ctl::kSubfolder)); }
// Can be -1 when nothing is selected. The samples stop on that, and the code that stores the value
// raises it to 0.
int NamingControls::name_format() const { return current(d_, ctl::kNameFormat); }
QString NamingControls::type_text() const {
  auto* c = d_.control_as<QComboBox>(ctl::kFileType);
  return c ? c->currentText() : QString();
}
void NamingControls::show_sample(const std::u16string& path) { d_.SetDlgItemText(ctl::kSample, q(path)); }

// A start number has a meaning only for the sequence format, so both numbering controls are
// disabled for the time-stamp formats. Their contents are kept, and come back into use when the
// sequence format is chosen again.
void NamingControls::enable_numbering() {
  const bool numbered = name_format() == kNameFormatSequence;
  d_.EnableControl(ctl::kSequence, numbered);
  d_.EnableControl(ctl::kSequenceStart, numbered);
}

// The number shown in the sample. A ticked box with 12 typed gives 12; an unticked box, an empty
// field, text that is no number, or 0 gives 1. It raises no message, since the strict check is
// made in checked_choice.
unsigned NamingControls::sample_number() const {
  bool ok = false;
  const unsigned typed = d_.GetDlgItemText(ctl::kSequenceStart).trimmed().toUInt(&ok);
  return d_.IsDlgButtonChecked(ctl::kSequence) && ok && typed > 0 ? typed : 1;
}

namespace {
// Prefix and stamp are joined without a separator: prefix moon, stamp 0001 and extension fit give
// moon0001.fit. The recording page puts in its own dash for numbered names.
std::u16string sample_name(const std::u16string& prefix, const std::u16string& stamp, const std::u16string& ext) {
  return prefix.empty() ? kbase::format(u"%s.%s", stamp, ext) : kbase::format(u"%s%s.%s", prefix, stamp, ext);
}
// Adds a slash only where one is needed, so both /a and /a/ give /a/name. An empty folder yields
// the bare name rather than a path at the root.
std::u16string join_path(std::u16string folder, const std::u16string& name) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + name;
}
// Expects the folder with its subfolder already added. The number has an effect only with the
// sequence format.
std::u16string sample_path(const std::u16string& folder, const std::u16string& prefix, int name_format,
                           const std::u16string& ext, unsigned number = 1) {
  return join_path(folder, sample_name(prefix, sample_stamp(name_format, number), ext));
}
}  // namespace

// ---- the naming windows ------------------------------------------------------------------------------

template <class Base>
const ui::CommandTable NamingWindow<Base>::kNamingTable(
    &ui::Dialog::kCommands, {ui::on_command(ctl::kFolderBrowse, &NamingWindow::OnBrowse),
                             ui::on_notify(ctl::kFileType, ui::CBN_SELCHANGE, &NamingWindow::OnTypeChange),
                             ui::on_notify(ctl::kNameFormat, ui::CBN_SELCHANGE, &NamingWindow::OnNameFormat),
                             ui::on_notify(ctl::kSubfolder, ui::CBN_SELCHANGE, &NamingWindow::OnChange),
                             ui::on_notify(ctl::kPrefix, ui::EN_CHANGE, &NamingWindow::OnChange),
                             ui::on_notify(ctl::kFolder, ui::EN_CHANGE, &NamingWindow::OnChange)});

// The format id is renewed before OnChange, so whatever that does already sees the id of the new
// type.
template <class Base>
void NamingWindow<Base>::OnTypeChange() {
  format_id_ = type_format_id(naming_.type_text());
  OnChange();
}

// Fills the type combo from types_, which the constructors set up. Because fill_combo blocks the
// change signal, OnTypeChange does not run, and the id of the preselected type has to be fetched
// here.
template <class Base>
void NamingWindow<Base>::offer_types() {
  naming_.fill_types(types_, naming_state().file_type);
  format_id_ = type_format_id(naming_.type_text());
}

// Hands the naming to the state that the quick save, capture, time-lapse and batch save windows
// start from, so a choice made in one shows up in the others. The type is cut at the first blank,
// so "fit (FITS)" is kept as fit, the short form that fill_types looks for. Call it only after the
// prefix has passed checked_prefix.
template <class Base>
void NamingWindow<Base>::keep_naming(const std::u16string& prefix) {
  naming_state().SetQuickSaveNaming(format_id_, std::max(0, naming_.name_format()),
                                    CutAtFirstBlank(u(naming_.type_text())), prefix);
}

// The members of the template are defined in this source file, so other sources can link only to
// the bases instantiated here. A window on a third base needs its own line.
template class NamingWindow<ui::PropertyPage>;
template class NamingWindow<ui::Dialog>;

// ---- Quick Save -------------------------------------------------------------------------------------

CQuickSavePage::CQuickSavePage() : NamingPage(kQuickSave) {
  set_title(tr_key(u"ids_quicksave"));
  // The first argument selects the astronomy list, as the batch save dialog shows by passing the
  // edition flag there; this page asks for the ordinary one.
  types_ = FillSaveFormatList(false, naming_state().bmp_allowed);
}

// Adds only the rename box; the naming controls are handled by the table it chains to.
const ui::CommandTable CQuickSavePage::kTable(&kNamingTable, {ui::on_command(ctl::kRename, &CQuickSavePage::OnRename)});

// Fills the page from the settings and the shared naming state. The sample comes after init and
// offer_types because it reads the combos they fill, and SetModified(false) comes last so that
// opening the page does not count as a change.
bool CQuickSavePage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  set_tip(*this, ctl::kQuickSaveTip, u"ids_quicksavetip");
  AutoNamingState& n = naming_state();
  std::u16string folder;
  GetSaveFolder(kbase::SettingsStore::instance(), u"QuickSave", folder, n);
  naming_.init(folder, date_subfolder_texts(), n.date_subfolder, n.name_format, n.prefix);
  CheckDlgButton(ctl::kRename, kapp::quick_save_rename_prompt());
  offer_types();
  UpdateSample();
  SetModified(false);
  return true;
}

void CQuickSavePage::OnChange() {
  UpdateSample();
  SetModified();
}

// Shows the path that a picture saved now would get, including today's date folder. When the type
// has no extension or no name format is selected, it returns before the prefix check, so no
// message appears and the old sample stays.
void CQuickSavePage::UpdateSample() {
  const std::u16string ext = file_type_extension(u(naming_.type_text()));
  const int format = naming_.name_format();
  if (ext.empty() || format < 0) return;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return;
  const std::u16string folder =
      AppendDateSubfolder(naming_.folder_text(), naming_.subfolder(), kbase::local_time_now());
  naming_.show_sample(sample_path(folder, *prefix, format, ext));
}

// Checks folder and prefix before the first write, so a refused Apply leaves both the store and
// the shared state as they were.
bool CQuickSavePage::OnApply() {
  const std::optional<std::u16string> folder = naming_.checked_folder();
  if (!folder) return false;
  const int kind = naming_.subfolder();
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return false;
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  store.WriteProfileString(u"QuickSave", u"Path", *folder);
  // The subfolder choice goes to the Auto section although the path goes to QuickSave: it is
  // shared with the time-lapse dialog, which writes the same key and the same date_subfolder.
  store.WriteProfileInt(u"Auto", u"Subdir", kind);
  n.date_subfolder = std::clamp(kind, 0, kDateSubfolderMax);
  kapp::set_quick_save_rename_prompt(IsDlgButtonChecked(ctl::kRename));
  keep_naming(*prefix);
  return ui::PropertyPage::OnApply();
}

// ---- Capture (astronomy) ----------------------------------------------------------------------------

CAutoastroPage::CAutoastroPage(int capture_format) : NamingPage(kAutoastro), capture_format_(capture_format) {
  set_title(tr_key(u"ids_autocapture"));
  // Raw capture leaves a single choice, FITS; the other formats get the astronomy list.
  types_ = capture_format == kFormatRaw ? std::vector<std::u16string>{u"fit (FITS)"}
                                        : FillSaveFormatList(true, naming_state().bmp_allowed);
  // A working copy. It supplies the values shown on opening, and the fallback for a number whose
  // option is switched off on Apply.
  options_ = autoastro_options();
}

// The three timing buttons share one handler because each of them can change which number fields
// are usable.
const ui::CommandTable CAutoastroPage::kTable(&kNamingTable,
                                              {ui::on_command(ctl::kEveryFrame, &CAutoastroPage::OnTiming),
                                               ui::on_command(ctl::kTimeSlot, &CAutoastroPage::OnTiming),
                                               ui::on_command(ctl::kTotalImages, &CAutoastroPage::OnTiming),
                                               ui::on_notify(ctl::kInterval, ui::EN_CHANGE, &CAutoastroPage::OnEdited),
                                               ui::on_notify(ctl::kImageCount, ui::EN_CHANGE,
                                                             &CAutoastroPage::OnEdited)});

// Opens with the values of the working copy options_ and enables each number field only when its
// option is on. UpdateSample marks the page as modified, so SetModified(false) must stay after it.
bool CAutoastroPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  astro_base_folder(store, n);  // the folder exists once the page has been opened
  std::u16string folder;
  GetSaveFolder(store, u"Autoastro", folder, n);
  naming_.init(folder, astro_subfolder_texts(), n.astro_subfolder, n.name_format, n.prefix);
  // Four characters for the interval and five for the image count; the exact ranges are enforced
  // in OnApply.
  set_max_length(*this, ctl::kInterval, 4);
  set_max_length(*this, ctl::kImageCount, 5);
  offer_types();
  {
    QSignalBlocker a(control(ctl::kInterval)), b(control(ctl::kImageCount));
    SetDlgItemText(ctl::kImageCount, QString::number(options_.count));
    SetDlgItemText(ctl::kInterval, QString::number(options_.interval));
  }
  CheckDlgButton(ctl::kTotalImages, options_.limit);
  CheckDlgButton(ctl::kEveryFrame, options_.every_frame);
  CheckDlgButton(ctl::kTimeSlot, !options_.every_frame);
  EnableControl(ctl::kInterval, !options_.every_frame);
  EnableControl(ctl::kImageCount, options_.limit);
  UpdateSample();
  SetModified(false);
  return true;
}

// The interval depends on the every-frame button alone, because the time-slot button is its
// opposite; the count depends on the total-images box.
void CAutoastroPage::OnTiming() {
  EnableControl(ctl::kInterval, !IsDlgButtonChecked(ctl::kEveryFrame));
  EnableControl(ctl::kImageCount, IsDlgButtonChecked(ctl::kTotalImages));
  SetModified();
}

// Previews a capture path with the current target and time in the subfolder. Unlike the quick save
// sample it does not stop at an unknown type, and it marks the page as modified itself.
void CAutoastroPage::UpdateSample() {
  // Deep pictures and types the library does not write are saved as FITS.
  std::u16string ext = file_type_extension(u(naming_.type_text()));
  if (capture_format_ == kFormatRgb48 || ext.empty()) ext = u"fit";
  const int format = naming_.name_format();
  if (format < 0) return;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return;
  const std::u16string folder =
      BuildSubfolderPath(naming_.folder_text(), naming_.subfolder(), naming_state().target, kbase::local_time_now());
  naming_.show_sample(sample_path(folder, *prefix, format, ext));
  SetModified();
}

// Validates everything, then writes the store, the shared naming state and the live capture
// options. A number is checked only when its option is on, so a leftover in a disabled field
// cannot block Apply.
bool CAutoastroPage::OnApply() {
  const std::optional<std::u16string> folder = naming_.checked_folder();
  if (!folder) return false;
  const bool every = IsDlgButtonChecked(ctl::kEveryFrame);
  const bool limit = IsDlgButtonChecked(ctl::kTotalImages);
  // Start from the last known values, so that a number that is not read from its field still holds
  // something sensible.
  int interval = options_.interval, count = options_.count;
  if (!every && !GetDlgItemInt(ctl::kInterval, interval, kIntervalMin, kIntervalMax, ui::MB_ICONINFORMATION))
    return false;
  if (limit && !GetDlgItemInt(ctl::kImageCount, count, kImageCountMin, kImageCountMax, ui::MB_ICONINFORMATION))
    return false;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return false;
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  const int kind = naming_.subfolder();
  store.WriteProfileString(u"Autoastro", u"Path", *folder);
  store.WriteProfileInt(u"Autoastro", u"Subdir", kind);
  keep_naming(*prefix);
  n.astro_folder = *folder;
  n.astro_subfolder = std::clamp(kind, 0, kAstroSubfolderMax);
  // This is a reference to the options shared with the capture code's accessor, not a copy, so the
  // assignments below take effect at once.
  AutoastroOptions& o = autoastro_options();
  o.every_frame = every;
  o.limit = limit;
  // A number whose option is off keeps its earlier value here and in the store. With an interval
  // of 10 and a switch to every frame, the 10 remains and is shown again the next time.
  if (limit) o.count = count;
  if (!every) o.interval = interval;
  // Brings the working copy level with what was applied, so a second Apply on the open page falls
  // back to the new values.
  options_ = o;
  store.WriteProfileInt(u"Autoastro", u"AutoastroAll", every ? 1 : 0);
  store.WriteProfileInt(u"Autoastro", u"bAutoastroTimes", limit ? 1 : 0);
  if (limit) store.WriteProfileInt(u"Autoastro", u"AutoastroTimes", count);
  if (!every) store.WriteProfileInt(u"Autoastro", u"AutoastroInteval", interval);
  return ui::PropertyPage::OnApply();
}

// ---- Record (astronomy) -----------------------------------------------------------------------------

CRecordPage::CRecordPage() : NamingPage(kRecord) { set_title(tr_key(u"ids_record")); }

// The file-type combo holds the containers here.
const ui::CommandTable CRecordPage::kTable(&kNamingTable,
                                           {ui::on_notify(ctl::kFileType, ui::CBN_SELCHANGE, &CRecordPage::OnContainer),
                                            ui::on_command(ctl::kTimeLimit, &CRecordPage::OnLimits),
                                            ui::on_command(ctl::kFrameLimit, &CRecordPage::OnLimits),
                                            ui::on_notify(ctl::kTimeLimitValue, ui::EN_CHANGE, &CRecordPage::OnEdited),
                                            ui::on_notify(ctl::kFrameLimitValue, ui::EN_CHANGE, &CRecordPage::OnEdited),
                                            ui::on_command(ctl::kRename, &CRecordPage::OnEdited),
                                            ui::on_command(ctl::kRecordOption, &CRecordPage::OnOption)});

// Works from RecordOptions rather than the naming state: title serves as the prefix, and
// subfolder, name format and container are its own. The file-type combo is filled directly instead
// of by offer_types, because containers are not picture types and need no format id.
bool CRecordPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto& store = kbase::SettingsStore::instance();
  RecordOptions& o = record_options();
  record_base_folder(o, store);
  std::u16string folder;
  GetSaveFolder(store, u"Record", folder);
  naming_.init(folder, astro_subfolder_texts(), o.subfolder, o.name_format, o.title);
  std::vector<QString> containers;
  for (const char16_t* c : kContainers) containers.push_back(QString::fromUtf16(c));
  fill_combo(*this, ctl::kFileType, containers, o.container);
  CheckDlgButton(ctl::kRename, o.show_rename);
  {
    // Filling the two fields is not an edit by the user, so their change signals are held back.
    QSignalBlocker a(control(ctl::kTimeLimitValue)), b(control(ctl::kFrameLimitValue));
    SetDlgItemText(ctl::kTimeLimitValue, QString::number(o.time_limit));
    SetDlgItemText(ctl::kFrameLimitValue, QString::number(o.frame_limit));
  }
  CheckDlgButton(ctl::kTimeLimit, o.limit_time);
  CheckDlgButton(ctl::kFrameLimit, o.limit_frames);
  EnableControl(ctl::kTimeLimitValue, o.limit_time);
  EnableControl(ctl::kFrameLimitValue, o.limit_frames);
  UpdateSample();
  // The option button is usable only for MP4; OnContainer applies the same rule when the container
  // changes.
  EnableControl(ctl::kRecordOption, o.container == kContainerMp4);
  SetModified(false);
  return true;
}

// Takes the place of the general type handler, which would look for a picture format id that a
// container does not have.
void CRecordPage::OnContainer() {
  UpdateSample();
  EnableControl(ctl::kRecordOption, current(*this, ctl::kFileType) == kContainerMp4);
}

// Each limit value can be edited only while its check box is ticked.
void CRecordPage::OnLimits() {
  EnableControl(ctl::kTimeLimitValue, IsDlgButtonChecked(ctl::kTimeLimit));
  EnableControl(ctl::kFrameLimitValue, IsDlgButtonChecked(ctl::kFrameLimit));
  SetModified();
}

// The library receives the window handle of this page as a 64-bit integer.
void CRecordPage::OnOption() { corvane_record_options(static_cast<std::uint64_t>(hwnd())); }

// Previews the path of a recording started now, with the target and date folders filled in. It
// stops without a message when no name format or container is selected, and marks the page as
// modified when it gets through.
void CRecordPage::UpdateSample() {
  const int format = naming_.name_format();
  const int container = current(*this, ctl::kFileType);
  if (format < 0 || container < 0) return;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return;
  const std::u16string folder =
      BuildSubfolderPath(naming_.folder_text(), naming_.subfolder(), naming_state().target, kbase::local_time_now());
  // The sequence format joins prefix and number with a dash, as the recordings are named.
  const std::u16string ext = container_extension(container);
  // With prefix moon and the sequence format the name starts with moon-0001. An empty prefix takes
  // the other branch, so that the name does not begin with a dash.
  const std::u16string name = format == kNameFormatSequence && !prefix->empty()
                                  ? kbase::format(u"%s-%04u.%s", *prefix, 1u, ext)
                                  : sample_name(*prefix, sample_stamp(format), ext);
  naming_.show_sample(join_path(folder, name));
  SetModified();
}

// Tests the folder, the ticked limits and the prefix before touching the options, so a refused
// Apply changes nothing. The values are then set on the shared RecordOptions and saved together by
// Store.
bool CRecordPage::OnApply() {
  const std::optional<std::u16string> folder = naming_.checked_folder();
  if (!folder) return false;
  const bool by_time = IsDlgButtonChecked(ctl::kTimeLimit), by_frames = IsDlgButtonChecked(ctl::kFrameLimit);
  RecordOptions& o = record_options();
  // Preset from the current options; a field is read only when its limit is ticked.
  int seconds = o.time_limit, frames = o.frame_limit;
  if (by_time && !GetDlgItemInt(ctl::kTimeLimitValue, seconds, kRecordTimeMin, kRecordTimeMax, ui::MB_ICONINFORMATION))
    return false;
  if (by_frames &&
      !GetDlgItemInt(ctl::kFrameLimitValue, frames, kRecordFramesMin, kRecordFramesMax, ui::MB_ICONINFORMATION))
    return false;
  const int kind = naming_.subfolder();
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return false;
  o.folder = *folder;
  // The title is stripped of illegal path characters as well, so the stored text can differ from
  // what was typed.
  o.title = StripIllegalPathChars(*prefix);
  o.show_rename = IsDlgButtonChecked(ctl::kRename);
  o.name_format = std::clamp(naming_.name_format(), 0, kNameFormatSequence);
  // An index of -1, nothing selected, becomes the first container.
  o.container = std::clamp(current(*this, ctl::kFileType), 0, static_cast<int>(kContainerMp4));
  o.limit_time = by_time;
  o.limit_frames = by_frames;
  // An unticked limit keeps its number, so ticking it again later brings the old value back.
  if (by_time) o.time_limit = seconds;
  if (by_frames) o.frame_limit = frames;
  o.subfolder = std::clamp(kind, 0, kAstroSubfolderMax);
  o.Store(kbase::SettingsStore::instance());
  return ui::PropertyPage::OnApply();
}

// ---- Quick Record (microscope) ----------------------------------------------------------------------

CQuickRecordPage::CQuickRecordPage() : ui::PropertyPage(kQuickRecord) { set_title(tr_key(u"ids_quickrecord")); }

// Chains straight to the general dialog table, as this page has none of the shared naming
// controls.
const ui::CommandTable CQuickRecordPage::kTable(
    &ui::Dialog::kCommands, {ui::on_command(ctl::kQuickRecordEnable, &CQuickRecordPage::OnEnable),
                             ui::on_command(ctl::kRename, &CQuickRecordPage::OnRename),
                             ui::on_command(ctl::kFileNameOptions, &CQuickRecordPage::OnFileOptions),
                             ui::on_command(ctl::kDirectoryOptions, &CQuickRecordPage::OnDirectoryOptions)});

// Shows the two switches and leaves the rename box disabled while quick recording is off.
bool CQuickRecordPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  set_tip(*this, ctl::kQuickRecordTip, u"ids_quickrecordtip");
  const RecordOptions& o = record_options();
  // The recording's own prompt may have turned it off since: the stored value, as recordings ask it.
  CheckDlgButton(ctl::kRename, kapp::record_rename_prompt());
  CheckDlgButton(ctl::kQuickRecordEnable, o.quick_record);
  EnableControl(ctl::kRename, o.quick_record);
  SetModified(false);
  return true;
}

// Only the rename box depends on the switch; its tick is kept while it is disabled.
void CQuickRecordPage::OnEnable() {
  SetModified();
  EnableControl(ctl::kRename, IsDlgButtonChecked(ctl::kQuickRecordEnable));
}

// Both buttons pass this page's window handle to the recording library and change nothing on the
// page itself.
void CQuickRecordPage::OnFileOptions() { corvane_record_file_options(static_cast<std::uint64_t>(hwnd())); }
void CQuickRecordPage::OnDirectoryOptions() { corvane_record_dir_options(static_cast<std::uint64_t>(hwnd())); }

// There are only check boxes here, so nothing can be refused. The rename choice is set in the
// shared options and also through set_record_rename_prompt, since OnInitDialog reads it back from
// record_rename_prompt; the two have to be kept equal.
bool CQuickRecordPage::OnApply() {
  RecordOptions& o = record_options();
  o.show_rename = IsDlgButtonChecked(ctl::kRename);
  o.quick_record = IsDlgButtonChecked(ctl::kQuickRecordEnable);
  kapp::set_record_rename_prompt(o.show_rename);
  kbase::SettingsStore::instance().WriteProfileInt(u"Record", u"QuickRecord", o.quick_record ? 1 : 0);
  return ui::PropertyPage::OnApply();
}

// ---- Batch Record (astronomy) -----------------------------------------------------------------------

CBatchRecordPage::CBatchRecordPage(std::uint32_t count, std::uint32_t interval)
    : ui::PropertyPage(kBatchRecord), count_(count), interval_(interval) {
  set_title(tr_key(u"ids_batchrecord"));
}

const ui::CommandTable CBatchRecordPage::kTable(
    &ui::Dialog::kCommands, {ui::on_notify(ctl::kBatchCount, ui::EN_CHANGE, &CBatchRecordPage::OnEdited),
                             ui::on_notify(ctl::kBatchInterval, ui::EN_CHANGE, &CBatchRecordPage::OnEdited)});

// Starts from the count and interval given to the constructor, not from the store. Setting the
// texts can trigger the edit handlers, so the modified mark is cleared afterwards.
bool CBatchRecordPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  set_max_length(*this, ctl::kBatchCount, 5);
  set_max_length(*this, ctl::kBatchInterval, 5);
  SetDlgItemText(ctl::kBatchCount, QString::number(count_));
  SetDlgItemText(ctl::kBatchInterval, QString::number(interval_));
  SetModified(false);
  return true;
}

// Both numbers must pass before either is stored. The interval may be 0, while the count has a
// lower limit of its own.
bool CBatchRecordPage::OnApply() {
  int count = 0, interval = 0;
  if (!GetDlgItemInt(ctl::kBatchCount, count, kBatchCountMin, kBatchCountMax, ui::MB_ICONINFORMATION)) return false;
  if (!GetDlgItemInt(ctl::kBatchInterval, interval, 0, kBatchIntervalMax, ui::MB_ICONINFORMATION)) return false;
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"BatchRecord", u"Number", count);
  store.WriteProfileInt(u"BatchRecord", u"Inteval", interval);
  // The members follow the stored values, so the page holds what was last applied.
  count_ = static_cast<std::uint32_t>(count);
  interval_ = static_cast<std::uint32_t>(interval);
  return ui::PropertyPage::OnApply();
}

// ---- the numbered naming dialogs ---------------------------------------------------------------------

const ui::CommandTable NumberedNamingDlg::kNumberedTable(
    &kNamingTable, {ui::on_notify(ctl::kSequenceStart, ui::EN_CHANGE, &NumberedNamingDlg::OnChange),
                    ui::on_command(ctl::kSequence, &NumberedNamingDlg::OnChange)});

// The numbering controls are switched first, then the sample is redrawn for the new format. It
// also serves as the first refresh, called from finish_init.
void NumberedNamingDlg::OnNameFormat() {
  naming_.enable_numbering();
  UpdateSample();
}

// Call before finish_init. The texts are set without blocking signals; while ready_ is still
// false, UpdateSample ignores the changes this causes.
void NumberedNamingDlg::init_numbering(int first, bool numbered) {
  set_max_length(*this, ctl::kSequenceStart, 10);
  SetDlgItemText(ctl::kSequenceStart, QString::number(first));
  CheckDlgButton(ctl::kSequence, numbered);
}

// Must be the last step of a dialog's setup. UpdateSample returns at once until ready_ is set, so
// the sample is first drawn here, when all the controls have their values.
void NumberedNamingDlg::finish_init() {
  ready_ = true;
  OnNameFormat();
}

// Collects and checks what the numbered dialogs have in common and writes nothing, so a caller can
// stop on an empty result without undoing anything. The user has been told the reason by then.
std::optional<NumberedNamingDlg::Choice> NumberedNamingDlg::checked_choice() {
  Choice c;
  const std::optional<std::u16string> folder = naming_.checked_folder();
  if (!folder) return std::nullopt;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return std::nullopt;
  c.folder = *folder;
  c.prefix = *prefix;
  c.subfolder = naming_.subfolder();
  // Both are needed: the box can still be ticked while a time-stamp format has it disabled. The
  // start number is checked only when numbering really applies; otherwise first keeps its initial
  // value and must not be relied on.
  c.numbering.numbered = naming_.name_format() == kNameFormatSequence && IsDlgButtonChecked(ctl::kSequence);
  if (c.numbering.numbered &&
      !GetDlgItemInt(ctl::kSequenceStart, c.numbering.first, 1, kSequenceStartMax, ui::MB_ICONINFORMATION))
    return std::nullopt;
  return c;
}

// With a time-stamp format the stored numbering is left alone, so a trip to another format does
// not lose it. With the sequence format but no tick, only the switch is saved and the old start
// number stays.
void NumberedNamingDlg::store_numbering(const Numbering& n) {
  if (naming_.name_format() != kNameFormatSequence) return;
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Auto", u"SeqEnable", n.numbered ? 1 : 0);
  if (n.numbered) store.WriteProfileInt(u"Auto", u"SeqStart", n.first);
}

// The folder must already contain the subfolder for the current time; the name format and the
// number are read from the controls.
void NumberedNamingDlg::show_numbered_sample(const std::u16string& folder_now, const std::u16string& prefix,
                                             const std::u16string& ext) {
  naming_.show_sample(sample_path(folder_now, prefix, naming_.name_format(), ext, naming_.sample_number()));
}

// ---- Time-lapse (microscope) -----------------------------------------------------------------------

CAutoDlg::CAutoDlg(bool raw, QWidget* parent) : NumberedNamingDlg(kAuto, parent) {
  // Raw capture offers DNG as the only type.
  types_ = raw ? std::vector<std::u16string>{u"dng (DNG)"} : FillSaveFormatList(false, naming_state().bmp_allowed);
}

// A command this table does not list goes on to the numbering table, from there to the naming
// table, and then to the general dialog table.
const ui::CommandTable CAutoDlg::kTable(&kNumberedTable, {ui::on_command(ctl::kEveryFrame, &CAutoDlg::OnTiming),
                                                          ui::on_command(ctl::kTimeSlot, &CAutoDlg::OnTiming),
                                                          ui::on_command(ctl::kTotalImages, &CAutoDlg::OnTiming)});

// The setup order matters: naming controls and types first, then numbering and timing, then
// OnTiming to enable the number fields, and finish_init at the very end to draw the sample.
bool CAutoDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto& store = kbase::SettingsStore::instance();
  const AutoValues v = read_auto_values(store);
  AutoNamingState& n = naming_state();
  std::u16string f;
  GetSaveFolder(store, u"Auto", f, n);
  naming_.init(f, date_subfolder_texts(), n.date_subfolder, n.name_format, n.prefix);
  // The format id waits for a type chosen here.
  naming_.fill_types(types_, n.file_type);
  set_max_length(*this, ctl::kInterval, 4);
  set_max_length(*this, ctl::kImageCount, 5);
  init_numbering(v.first, v.sequence);
  SetDlgItemText(ctl::kInterval, QString::number(v.interval));
  SetDlgItemText(ctl::kImageCount, QString::number(v.count));
  CheckDlgButton(ctl::kTotalImages, v.limit);
  CheckDlgButton(ctl::kEveryFrame, v.every_frame);
  CheckDlgButton(ctl::kTimeSlot, !v.every_frame);
  OnTiming();
  finish_init();
  return true;
}

void CAutoDlg::OnTiming() {
  EnableControl(ctl::kInterval, !IsDlgButtonChecked(ctl::kEveryFrame));
  EnableControl(ctl::kImageCount, IsDlgButtonChecked(ctl::kTotalImages));
}

// Does nothing during setup. A type without an extension still shows the folder, so the effect of
// the folder and subfolder choice can be seen even then.
void CAutoDlg::UpdateSample() {
  if (!ready_) return;
  if (naming_.name_format() < 0) return;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return;
  const std::u16string folder_now =
      AppendDateSubfolder(naming_.folder_text(), naming_.subfolder(), kbase::local_time_now());
  const std::u16string ext = file_type_extension(u(naming_.type_text()));
  if (ext.empty()) return naming_.show_sample(folder_now);
  show_numbered_sample(folder_now, *prefix, ext);
}

// Each check comes before the first write, and each failed one returns with the dialog still open.
// The dialog closes only in the last line, through the base class.
void CAutoDlg::OnOK() {
  const std::optional<Choice> c = checked_choice();
  if (!c) return;
  const bool every = IsDlgButtonChecked(ctl::kEveryFrame), limit = IsDlgButtonChecked(ctl::kTotalImages);
  // Interval and count are both read and stored whichever timing options are chosen, unlike on the
  // astronomy page.
  int interval = 1, count = 1;
  if (!GetDlgItemInt(ctl::kInterval, interval, kIntervalMin, kIntervalMax)) return;
  if (!GetDlgItemInt(ctl::kImageCount, count, kImageCountMin, kImageCountMax)) return;
  store_numbering(c->numbering);
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  store.WriteProfileInt(u"Auto", u"Subdir", c->subfolder);
  n.date_subfolder = std::clamp(c->subfolder, 0, kDateSubfolderMax);
  store.WriteProfileInt(u"Auto", u"CaptureAll", every ? 1 : 0);
  store.WriteProfileInt(u"Auto", u"Limit", limit ? 1 : 0);
  store.WriteProfileInt(u"Auto", u"Slot", interval);
  store.WriteProfileInt(u"Auto", u"Times", count);
  store.WriteProfileString(u"Auto", u"Path", c->folder);
  // Kept in the dialog's own member as the result of the run, besides the stored path.
  folder = c->folder;
  keep_naming(c->prefix);
  ui::Dialog::OnOK();
}

// ---- Batch Save ---------------------------------------------------------------------------------------

CBatchSaveDlg::CBatchSaveDlg(QWidget* parent) : NumberedNamingDlg(kBatchSave, parent) {
  // The edition decides which list of formats is offered, and below it also decides the subfolder
  // list, the settings section and the way the path is built.
  types_ = FillSaveFormatList(kapp::IsAstronomyEdition, naming_state().bmp_allowed);
}

bool CBatchSaveDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  const bool astro = kapp::IsAstronomyEdition;
  std::u16string f = astro ? n.astro_folder : std::u16string();
  // The astronomy edition prefers the folder already in the shared state and asks the settings
  // only when that is empty. The other edition starts with an empty string and so goes to the
  // settings each time.
  if (f.empty()) GetSaveFolder(store, astro ? u"Autoastro" : u"Auto", f, n);
  naming_.init(f, astro ? astro_subfolder_texts() : date_subfolder_texts(),
               astro ? n.astro_subfolder : n.date_subfolder, n.name_format, n.prefix);
  offer_types();
  // A stored start of 0 or less is raised to 1, the lowest value checked_choice accepts. The keys
  // are those store_numbering writes, so this dialog and the time-lapse dialog share their
  // numbering.
  init_numbering(std::max(1, store.GetProfileInt(u"Auto", u"SeqStart", 1)),
                 store.GetProfileInt(u"Auto", u"SeqEnable", 0) != 0);
  finish_init();
  return true;
}

// As in the time-lapse dialog, but a type without an extension leaves the old sample in place. The
// subfolder index means different things in the two editions, so the builder has to match the list
// chosen in OnInitDialog.
void CBatchSaveDlg::UpdateSample() {
  if (!ready_) return;
  const std::u16string ext = file_type_extension(u(naming_.type_text()));
  if (naming_.name_format() < 0 || ext.empty()) return;
  const std::optional<std::u16string> prefix = naming_.checked_prefix();
  if (!prefix) return;
  const SYSTEMTIME now = kbase::local_time_now();
  const std::u16string folder_now =
      kapp::IsAstronomyEdition
          ? BuildSubfolderPath(naming_.folder_text(), naming_.subfolder(), naming_state().target, now)
          : AppendDateSubfolder(naming_.folder_text(), naming_.subfolder(), now);
  show_numbered_sample(folder_now, *prefix, ext);
}

// Stores the choice, then leaves the results in folder, sequence and start for the handler
// registered below, which reads them once DoModal has returned.
void CBatchSaveDlg::OnOK() {
  const std::optional<Choice> c = checked_choice();
  if (!c) return;
  store_numbering(c->numbering);
  const bool astro = kapp::IsAstronomyEdition;
  auto& store = kbase::SettingsStore::instance();
  AutoNamingState& n = naming_state();
  // The section is the one the astronomy capture page or the time-lapse dialog uses, so the folder
  // and subfolder set here carry over to that window.
  const char16_t* section = astro ? u"Autoastro" : u"Auto";
  store.WriteProfileInt(section, u"Subdir", c->subfolder);
  store.WriteProfileString(section, u"Path", c->folder);
  keep_naming(c->prefix);
  if (astro) {
    n.astro_folder = c->folder;
    n.astro_subfolder = std::clamp(c->subfolder, 0, kAstroSubfolderMax);
  } else {
    n.date_subfolder = std::clamp(c->subfolder, 0, kDateSubfolderMax);
  }
  folder = c->folder;
  sequence = c->numbering.numbered;
  // With numbering on, first lies between 1 and kSequenceStartMax, so the cast keeps its value.
  // With numbering off the number is not used by batch_save_path.
  start = static_cast<unsigned>(c->numbering.first);
  ui::Dialog::OnOK();
}

// Builds the path for one picture of a batch. With numbering from 5, the indices 0, 1 and 2 give
// the sequence numbers 5, 6 and 7. The name format, prefix and type are not passed in; the request
// carries only the folder, the depth and the number.
std::u16string batch_save_path(const std::u16string& folder, bool sequence, unsigned start, unsigned index, bool deep) {
  AutoSaveRequest r;
  r.folder = folder;
  r.rgb48 = deep;
  // Without the numbering the running counter goes on (name format 6).
  if (sequence) r.sequence = start + index;
  return make_auto_save_path(r).path;
}

// ---- registration -----------------------------------------------------------------------------------

void register_capture_pages() {
  using kapp::PrefsPage;
  // Registers a factory, not a page: each request creates a new page, which then reads the state
  // current at that time.
  kapp::register_preferences_page(
      PrefsPage::quick_save, [](const kapp::PreferencesPageContext&) { return std::make_unique<CQuickSavePage>(); });
  // The capture format has to be known at construction, because it decides which file types the
  // page offers.
  kapp::register_preferences_page(PrefsPage::autoastro, [](const kapp::PreferencesPageContext& s) {
    return std::make_unique<CAutoastroPage>(s.capture_format_flag);
  });
  kapp::register_preferences_page(PrefsPage::record,
                                  [](const kapp::PreferencesPageContext&) { return std::make_unique<CRecordPage>(); });
  kapp::register_preferences_page(PrefsPage::quick_record, [](const kapp::PreferencesPageContext&) {
    return std::make_unique<CQuickRecordPage>();
  });
  kapp::register_preferences_page(PrefsPage::batch_record, [](const kapp::PreferencesPageContext& s) {
    return std::make_unique<CBatchRecordPage>(s.batch_values.count, s.batch_values.interval);
  });
  kapp::register_batch_save_dialog([](kapp::BatchSaveTarget& t, QWidget* parent) {
    CBatchSaveDlg dlg(parent);
    // Anything but OK returns false and leaves the target untouched.
    if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return false;
    // The dialog is gone when the pictures are saved, so folder, switch and start are copied into
    // the lambda. It is mutable because it carries the counter: each call uses up one index,
    // starting at 0, and the bit count passed in decides for each picture whether it is named as a
    // deep one.
    t.next_path = [folder = dlg.folder, sequence = dlg.sequence, start = dlg.start, index = 0u](int bits) mutable {
      return batch_save_path(folder, sequence, start, index++, kimage::dib_is_deep_count(static_cast<unsigned>(bits)));
    };
    return true;
  });
}

}  // namespace kcap
