/*
 * Runs the Save As dialog and the smaller dialogs it leads to: the options of each format and the
 * warning that a format loses the layers. The SaveDialogModel carries the state between them. Its
 * filters must be set first, because the format, the options, the file name and the default
 * extension are all worked out from the filter's number, once at the start and again on each
 * change of type. The Option button edits the model's values for this save, while stored defaults
 * change only in settings mode or when the user ticks the box for it. Filter numbers count from 1,
 * the lists behind them from 0.
 */
#include "views/open_save/save_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

#include "kit/identity.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/text.h"

namespace kviews {

namespace {

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }
// Limits what the store returns, so that a damaged or outdated value still fits a combo index or a
// slider: a stored KvqCompress of 7 is read as 2.
int setting(const char16_t* name, int def, int lo, int hi) {
  return std::clamp(store().GetProfileInt(u"Settings", name, def), lo, hi);
}

// The text after the first "." of a pattern ("*.tif" -> "TIF").
QString pattern_ext(const QString& pattern) {
  const int dot = pattern.indexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : pattern.mid(dot + 1);
}

// Extension of a name: after its last "." when that is not the first character.
QString name_ext(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot + 1) : QString();
}

// Empty by default, which makes RunSaveDialog show the Qt dialog.
SaveDialogRunner& runner() {
  static SaveDialogRunner r;
  return r;
}

// Control ids of the option dialogs.
constexpr int kCompressionCombo = 1036;
constexpr int kStretchCombo = 1046;
constexpr int kQualityEdit = 1051;
constexpr int kQualitySlider = 1047;
constexpr int kBestCompressionLabel = 3, kBestQualityLabel = 4, kQualityLabel = 5;
constexpr int kSaveDefaultsCheck = 1087;
constexpr int kDefaultsButton = 1019;
constexpr int kWarningText = 1141;
constexpr int kRemindCheck = 1059;
constexpr int kReselectButton = 1092;
constexpr int kOptionValue = 1040;
// The option dialog's start value when none is stored, and what its Defaults button sets. A
// SaveDialogModel without a stored ratio starts at 100 instead.
constexpr int kKvqDefaultQuality = 75;

constexpr ui::ControlSpec kKvqControls[] = {
    {1, ui::ControlKind::label, u"&Compression:", 0, 0},
    {kCompressionCombo, ui::ControlKind::combo, u"", 0, 1, 1, 2},
    {2, ui::ControlKind::group, u"Image quality", 1, 0, 3, 3},
    {kBestCompressionLabel, ui::ControlKind::label, u"Best\ncompression", 2, 0},
    {kQualitySlider, ui::ControlKind::slider, u"", 2, 1},
    {kBestQualityLabel, ui::ControlKind::label, u"Best\nquality", 2, 2},
    {kQualityLabel, ui::ControlKind::label, u"&Quality:", 3, 0},
    {kQualityEdit, ui::ControlKind::edit, u"", 3, 1},
    {kSaveDefaultsCheck, ui::ControlKind::check, u"&Save these settings as defaults", 4, 0, 1, 3},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 5, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 5, 1},
    {kDefaultsButton, ui::ControlKind::button, u"&Defaults", 5, 2},
};
constexpr ui::DialogTemplate kKvqTemplate{105, u"IDD_OSTREL", u"KVQ", kKvqControls};

constexpr ui::ControlSpec kFitsControls[] = {
    {1, ui::ControlKind::label, u"&Compression:", 0, 0},
    {kCompressionCombo, ui::ControlKind::combo, u"", 0, 1, 1, 2},
    {2, ui::ControlKind::label, u"S&tretch:", 1, 0},
    {kStretchCombo, ui::ControlKind::combo, u"", 1, 1, 1, 2},
    {kSaveDefaultsCheck, ui::ControlKind::check, u"&Save these settings as defaults", 2, 0, 1, 3},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 3, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 3, 1},
    {kDefaultsButton, ui::ControlKind::button, u"&Defaults", 3, 2},
};
constexpr ui::DialogTemplate kFitsTemplate{548, u"IDD_OSTREL", u"FITS", kFitsControls};

constexpr ui::ControlSpec kSftControls[] = {
    {kWarningText, ui::ControlKind::label,
     u"The format you selected don't support calibration and measurement. If you want save calibration and "
     u"measurement with image, please select these formats:",
     0, 0, 1, 3},
    {kRemindCheck, ui::ControlKind::check, u"&Don't remind later.", 1, 0, 1, 3},
    {ui::IDOK, ui::ControlKind::default_button, u"&Continue", 2, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 2, 1},
    {kReselectButton, ui::ControlKind::button, u"&Reselect", 2, 2},
};
constexpr ui::DialogTemplate kSftTemplate{318, u"IDD_SFT", u"Image Format with Measurement", kSftControls};

}  // namespace

// ---- the model ------------------------------------------------------------------------------------

SaveDialogModel::SaveDialogModel(int bits, QString initial_name)
    : bits_per_channel(bits), name(std::move(initial_name)) {
  // Only the settings of the edition's own format are read; the fields of the other one keep their
  // initial values.
  if (kapp::IsAstronomyEdition) {
    fits_stretch = setting(u"FitsStretch", 1, 0, 1);
  } else {
    kvq_mode = setting(u"KvqCompress", 1, 0, 2);
    kvq_quality = setting(u"KvqCompressRatio", 100, 0, 100);
  }
}

// Keeps ext_lists_ parallel to filters_, so one index serves both. The patterns "*.tif;*.tiff"
// become the list "*.TIF", "*.TIFF"; the upper case does not reach file names, as BuildNameForType
// and OnTypeChange lower it again.
void SaveDialogModel::SetFilters(std::vector<FileFilter> filters) {
  filters_ = std::move(filters);
  ext_lists_.clear();
  for (const FileFilter& f : filters_) ext_lists_.push_back(f.patterns.toUpper().split(QLatin1Char(';')));
}

// Looks for the filter that lists the name's extension, and the first match wins. Only a blank
// name falls back to the given extension and then to the one in the store. A name such as "cell"
// with no extension, or one that no filter lists, leaves the first filter selected.
void SaveDialogModel::SelectFilterForName(const QString& ext) {
  filter_index = 1;
  QString e = name_ext(name.trimmed());
  if (name.trimmed().isEmpty()) {
    e = ext;
    if (e.isEmpty()) e = QString::fromStdU16String(store().GetProfileString(u"titleext", u"save", u""));
  }
  if (e.isEmpty()) return;
  for (std::size_t i = 0; i < ext_lists_.size(); ++i)
    for (const QString& p : ext_lists_[i])
      if (pattern_ext(p).compare(e, Qt::CaseInsensitive) == 0) {
        filter_index = static_cast<int>(i) + 1;
        return;
      }
}

// The first pattern of the filter alone decides the format. The edition's own formats are tested
// before the library's table, and an index outside the lists or a pattern without a dot gives 0.
int SaveDialogModel::GetSelectedFormat(int index) const {
  if (index < 1 || index > static_cast<int>(ext_lists_.size())) return 0;
  const QStringList& list = ext_lists_[static_cast<std::size_t>(index - 1)];
  if (list.isEmpty() || !list.front().contains(QLatin1Char('.'))) return 0;
  const QString ext = pattern_ext(list.front());
  if (kapp::IsAstronomyEdition) {
    if (ext.compare(QLatin1String("fit"), Qt::CaseInsensitive) == 0 ||
        ext.compare(QLatin1String("fits"), Qt::CaseInsensitive) == 0)
      return kFormatFits;
  } else if (ext.compare(QLatin1String("kvq"), Qt::CaseInsensitive) == 0) {
    return kFormatKvq;
  }
  // The table ends at an entry without an extension. Its extensions may start with a dot, which is
  // removed because pattern_ext returns them without one.
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e) {
    QString x = QString::fromUtf16(e->ext);
    if (x.startsWith(QLatin1Char('.'))) x.remove(0, 1);
    if (x.compare(ext, Qt::CaseInsensitive) == 0) return e->id;
  }
  return 0;
}

// Cuts off the folder, with either kind of slash, and gives the name the filter's first extension
// unless it already has one the filter lists. With "*.JPG;*.JPEG", "pics/cell.tif" becomes
// "cell.jpg" while "cell.jpeg" stays as typed. An empty name, an index outside the lists or the
// pattern "*.*" changes nothing further.
QString SaveDialogModel::BuildNameForType(const QString& typed, int index) const {
  QString n = typed;
  const int slash = std::max(n.lastIndexOf(QLatin1Char('/')), n.lastIndexOf(QLatin1Char('\\')));
  if (slash >= 0) n = n.mid(slash + 1);
  if (n.isEmpty()) return n;
  if (index < 1 || index > static_cast<int>(ext_lists_.size())) return n;
  const QStringList& list = ext_lists_[static_cast<std::size_t>(index - 1)];
  const int dot = n.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? n.mid(dot + 1) : QString();
  for (const QString& p : list)
    if (!ext.isEmpty() && pattern_ext(p).compare(ext, Qt::CaseInsensitive) == 0) return n;
  if (list.isEmpty()) return n;
  const QString first = list.front().toLower();
  const int fdot = first.indexOf(QLatin1Char('.'));
  if (fdot < 0 || first.mid(fdot) == QLatin1String(".*")) return n;
  if (dot >= 0) n.truncate(dot);
  return n + first.mid(fdot);
}

// Renews everything that hangs on the type. The format must be known before the options are
// fetched, and fetching replaces what the Option button had set for the previous type. A first
// pattern of "*.*" leaves default_ext empty, so no suffix is added.
void SaveDialogModel::OnTypeChange(int index, const QString& typed) {
  filter_index = index;
  format = GetSelectedFormat(index);
  // With the default the preferences' file-format page stored for the format.
  ostrel_get_default(&options, format);
  name = BuildNameForType(typed, index);
  default_ext.clear();
  if (index >= 1 && index <= static_cast<int>(ext_lists_.size()) && !ext_lists_[std::size_t(index - 1)].isEmpty()) {
    const QString e = pattern_ext(ext_lists_[std::size_t(index - 1)].front()).toLower();
    if (e != QLatin1String("*")) default_ext = e;
  }
}

// The program's own formats have dialogs here; for the others the library is asked.
bool SaveDialogModel::options_enabled() const {
  if (format == kFormatKvq || format == kFormatFits) return true;
  return ostrel_bDlg(format) != 0;
}

// ---- the Qt dialog ---------------------------------------------------------------------------------

namespace {

// The file dialog of Qt's own widgets, so that the Option button fits beside Save and Cancel.
class SaveFileDialog : public QFileDialog {
 public:
  // Holds the model by reference, so the model must outlive the dialog.
  SaveFileDialog(SaveDialogModel& m, QWidget* owner) : QFileDialog(owner), model_(m) {
    setAcceptMode(QFileDialog::AcceptSave);
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own question is switched off because accept() asks with the program's text; otherwise
    // the user would be asked twice.
    setOption(QFileDialog::DontConfirmOverwrite, true);
    // A text that still starts with "ids_" is taken as a key without a translation, and the
    // English title is used.
    setWindowTitle(tr_key(u"ids_saveas").startsWith(QLatin1String("ids_")) ? QStringLiteral("Save As")
                                                                           : tr_key(u"ids_saveas"));
    QStringList names;
    for (const FileFilter& f : m.filters())
      names << ui::convert_filter(f.text + QLatin1Char('|') + f.patterns + QStringLiteral("||"));
    setNameFilters(names);
    // Taken from the full name now, since OnTypeChange below leaves the model with the bare file
    // name.
    const QFileInfo fi(m.name);
    if (fi.isAbsolute()) setDirectory(fi.absolutePath());
    option_ = new QPushButton(QStringLiteral("&Option..."), this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
      grid->addWidget(option_, grid->rowCount(), grid->columnCount() - 1);
    connect(option_, &QPushButton::clicked, this, [this] { OnOptions(); });
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& f) {
      // A filter text that is not found gives 0, which the model treats as outside its lists.
      const int i = static_cast<int>(nameFilters().indexOf(f)) + 1;
      model_.OnTypeChange(i, name_edit() ? name_edit()->text() : model_.name);
      if (name_edit()) name_edit()->setText(model_.name);
      setDefaultSuffix(model_.default_ext);
      option_->setEnabled(model_.options_enabled());
    });
    // The first type goes through the same OnTypeChange as a later choice, and before selectFile,
    // so that the name offered already has the right extension.
    const int start = std::clamp(m.filter_index, 1, static_cast<int>(names.size()));
    model_.OnTypeChange(start, fi.fileName());
    if (start >= 1 && start <= names.size()) selectNameFilter(names[start - 1]);
    selectFile(model_.name);
    setDefaultSuffix(model_.default_ext);
    option_->setEnabled(model_.options_enabled());
    ui::fit_file_dialog_columns(*this);
  }

  // Completes the name and asks before replacing a file. Answering No returns before the base
  // class is called, so the dialog stays open with the name. A nonzero options.bytes[4] skips the
  // question.
  void accept() override {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    QString path = files.front();
    if (QFileInfo(path).suffix().isEmpty() && !model_.default_ext.isEmpty())
      path += QLatin1Char('.') + model_.default_ext;
    if (!model_.options.bytes[4] && QFileInfo::exists(path)) {
      QString text = tr_key(u"ids_savedlgreplace");
      text = text.contains(QLatin1String("%s")) ? text.replace(QLatin1String("%s"), path)
                                                : text + QLatin1Char('\n') + path;
      if (ui::MessageBox(text, ui::MB_YESNO | ui::MB_ICONWARNING, this) != ui::IDYES) return;
    }
    chosen = path;
    QFileDialog::accept();
  }
  // The path with its added extension. RunSaveDialog returns this one, not selectedFiles().
  QString chosen;

 private:
  // Finds the name field by the object name Qt gives it in its own dialog; callers handle null.
  QLineEdit* name_edit() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
  // Results reach the model only after OK, so Cancel leaves the earlier choice in place.
  void OnOptions() {
    if (model_.format == kFormatKvq) {
      // The options start from their own stored defaults, as on the preferences page.
      CKvqDlg d(false, this);
      if (d.DoModal() == static_cast<int>(ui::IDOK)) {
        model_.kvq_mode = d.body_mode;
        model_.kvq_quality = d.quality;
      }
    } else if (model_.format == kFormatFits) {
      CFitsDlg d(false, model_.bits_per_channel, this);
      if (d.DoModal() == static_cast<int>(ui::IDOK)) {
        model_.fits_compression = d.compression;
        model_.fits_stretch = d.stretch;
      }
    } else {
      // Mode 0 edits the model's options for this save and leaves the stored default alone.
      RunFormatOptionsDialog(model_.options, model_.format, this, 0);
    }
  }
  SaveDialogModel& model_;
  QPushButton* option_ = nullptr;
};

}  // namespace

// Returns the previous runner, so that the caller can put it back.
SaveDialogRunner set_save_dialog_runner(SaveDialogRunner r) {
  SaveDialogRunner old = std::move(runner());
  runner() = std::move(r);
  return old;
}

bool RunSaveDialog(SaveDialogModel& model, QString& path, QWidget* owner) {
  if (runner()) return runner()(model, path, owner);
  SaveFileDialog d(model, owner);
  // Both tests are needed: chosen is set before the base class accepts, so it can be filled
  // although the user cancelled in the end. The path is written only on success.
  if (d.exec() != QDialog::Accepted || d.chosen.isEmpty()) return false;
  path = d.chosen;
  return true;
}

// ---- kvq options ----------------------------------------------------------------------------------

const ui::CommandTable CKvqDlg::kTable(&ui::Dialog::kCommands,
                                       {ui::on_notify(kCompressionCombo, ui::CBN_SELCHANGE, &CKvqDlg::OnModeChange),
                                        ui::on_notify(kQualitySlider, ui::TB_POSITION, &CKvqDlg::OnSliderMoved),
                                        ui::on_notify(kQualityEdit, ui::EN_CHANGE, &CKvqDlg::OnQualityTyped),
                                        ui::on_notify(kDefaultsButton, ui::BN_CLICKED, &CKvqDlg::OnDefaults)});

CKvqDlg::CKvqDlg(bool settings, QWidget* parent)
    : ui::Dialog(kKvqTemplate, parent),
      settings_mode(settings),
      body_mode(setting(u"KvqCompress", 1, 0, 2)),
      quality(setting(u"KvqCompressRatio", kKvqDefaultQuality, 0, 100)) {}

bool CKvqDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // OK stores the values in this mode anyway, so the box would have no meaning.
  if (settings_mode) control(kSaveDefaultsCheck)->hide();
  auto* c = control_as<QComboBox>(kCompressionCombo);
  for (const char16_t* k : {u"ids_kvqnone", u"ids_kvqlossless", u"ids_kvqjpg"}) c->addItem(tr_key(k));
  // The order of the entries is the meaning of body_mode: 0 none, 1 lossless, 2 JPEG. OnModeChange
  // and OnOK rely on it.
  c->setCurrentIndex(body_mode);
  for (const int id : {kBestCompressionLabel, kBestQualityLabel})
    if (auto* l = control_as<QLabel>(id)) l->setAlignment(Qt::AlignCenter);
  if (auto* l = control_as<QLabel>(kQualityLabel)) l->setBuddy(control(kQualityEdit));
  SetRange(kQualitySlider, 0, 100);
  if (auto* s = control_as<QSlider>(kQualitySlider)) {
    s->setTickInterval(10);
    s->setPageStep(10);
  }
  control_as<QLineEdit>(kQualityEdit)->setMaxLength(3);
  ShowQuality(quality);
  // Called by hand, so that the quality controls match the initial mode whether or not setting the
  // index was reported.
  OnModeChange();
  return true;
}

void CKvqDlg::ShowQuality(int q) {
  SetPos(kQualitySlider, q);
  SetDlgItemText(kQualityEdit, QString::number(q));
}

// Quality matters to the JPEG mode alone, so its controls are disabled for the other two.
void CKvqDlg::OnModeChange() {
  const bool jpeg = control_as<QComboBox>(kCompressionCombo)->currentIndex() == 2;
  for (const int id : {kQualitySlider, kQualityEdit, kQualityLabel, kBestCompressionLabel, kBestQualityLabel})
    EnableControl(id, jpeg);
}

// The text is written only when it differs. This ends the round from slider to edit and back, and
// leaves the cursor alone while the user types a value the slider already shows.
void CKvqDlg::OnSliderMoved() {
  const QString shown = QString::number(GetPos(kQualitySlider));
  if (GetDlgItemText(kQualityEdit) != shown) SetDlgItemText(kQualityEdit, shown);
}

// Moves the slider along with the typing. An empty field or text such as "-5" is no unsigned
// number and leaves the slider where it is; "250" moves it to 100.
void CKvqDlg::OnQualityTyped() {
  bool number = false;
  const unsigned q = GetDlgItemText(kQualityEdit).trimmed().toUInt(&number);
  if (number) SetPos(kQualitySlider, static_cast<int>(std::min(q, 100u)));
}

// Sets lossless with the default quality behind it, and OnModeChange then disables the quality
// controls. Nothing is stored before OK.
void CKvqDlg::OnDefaults() {
  control_as<QComboBox>(kCompressionCombo)->setCurrentIndex(1);
  ShowQuality(kKvqDefaultQuality);
  OnModeChange();
}

// The quality is read in JPEG mode only; with the other modes the member and the stored ratio stay
// as they were. A typed 250 is kept as 100, and only a readable number is stored.
void CKvqDlg::OnOK() {
  const bool store_it = settings_mode || IsDlgButtonChecked(kSaveDefaultsCheck);
  body_mode = control_as<QComboBox>(kCompressionCombo)->currentIndex();
  if (store_it) store().WriteProfileInt(u"Settings", u"KvqCompress", body_mode);
  if (body_mode == 2) {
    bool number = false;
    const unsigned q = GetDlgItemText(kQualityEdit).trimmed().toUInt(&number);
    quality = number ? static_cast<int>(std::min(q, 100u)) : 0;
    if (number && store_it) store().WriteProfileInt(u"Settings", u"KvqCompressRatio", quality);
  }
  ui::Dialog::OnOK();
}

// ---- FITS options ---------------------------------------------------------------------------------

const ui::CommandTable CFitsDlg::kTable(&ui::Dialog::kCommands,
                                        {ui::on_notify(kDefaultsButton, ui::BN_CLICKED, &CFitsDlg::OnDefaults)});

CFitsDlg::CFitsDlg(bool settings, int bits, QWidget* parent)
    : ui::Dialog(kFitsTemplate, parent), settings_mode(settings), bits_per_channel(bits) {
  const int s = store().GetProfileInt(u"Settings", u"FitsStretch", 1);
  // Brings a stored value outside 0 and 1 to the nearer of the two, as it becomes the combo's
  // index.
  stretch = s > 1 ? 1 : (s < 0 ? 0 : s);
}

bool CFitsDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Here the box stays visible but ticked and locked, since OK always stores in settings mode.
  if (settings_mode) {
    CheckDlgButton(kSaveDefaultsCheck, true);
    EnableControl(kSaveDefaultsCheck, false);
  }
  auto* c = control_as<QComboBox>(kCompressionCombo);
  for (const char* t : {"None", "GZIP", "RICE", "HCOMPRESS"}) c->addItem(QLatin1String(t));
  c->setCurrentIndex(0);
  c->setEnabled(false);
  auto* s = control_as<QComboBox>(kStretchCombo);
  s->addItem(tr_key(u"ids_no"));
  s->addItem(tr_key(u"ids_yes"));
  // Shows No where the stretch does not apply, without touching the stored choice.
  s->setCurrentIndex(stretch_applies() ? stretch : 0);
  s->setEnabled(stretch_applies());
  return true;
}

void CFitsDlg::OnDefaults() {
  control_as<QComboBox>(kCompressionCombo)->setCurrentIndex(0);
  if (stretch_applies()) control_as<QComboBox>(kStretchCombo)->setCurrentIndex(0);
}

void CFitsDlg::OnOK() {
  stretch = control_as<QComboBox>(kStretchCombo)->currentIndex();
  // Without the last condition, saving an image the stretch does not apply to would overwrite a
  // stored 1 with the 0 its locked combo shows.
  if ((settings_mode || IsDlgButtonChecked(kSaveDefaultsCheck)) && stretch_applies())
    store().WriteProfileInt(u"Settings", u"FitsStretch", stretch);
  ui::Dialog::OnOK();
}

// ---- the library's format options --------------------------------------------------------------

namespace {

constexpr ui::ControlSpec kQualityControls[] = {
    {1, ui::ControlKind::label, u"&Quality (1-100):", 0, 0},
    {kOptionValue, ui::ControlKind::edit, u"", 0, 1},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::ControlSpec kLevelControls[] = {
    {1, ui::ControlKind::label, u"&Compression level (0-9):", 0, 0},
    {kOptionValue, ui::ControlKind::edit, u"", 0, 1},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::ControlSpec kSchemeControls[] = {
    {1, ui::ControlKind::label, u"&Compression:", 0, 0},
    {kCompressionCombo, ui::ControlKind::combo, u"", 0, 1},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kJpegOptions{1700, u"IDD_OSTREL_JPEG", u"JPEG", kQualityControls};
constexpr ui::DialogTemplate kPngOptions{1701, u"IDD_OSTREL_PNG", u"PNG", kLevelControls};
constexpr ui::DialogTemplate kTiffOptions{1702, u"IDD_OSTREL_TIFF", u"TIFF", kSchemeControls};

// Byte 6 as the user sees it: JPEG quality, PNG level (stored plus one), TIFF scheme.
class FormatOptionsDlg : public ui::Dialog {
 public:
  // Takes the stored form of the byte; value holds the new one only after a successful OK.
  FormatOptionsDlg(const ui::DialogTemplate& t, int format, std::uint8_t value, QWidget* parent)
      : ui::Dialog(t, parent), value(value), format_(format) {}
  std::uint8_t value;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    if (format_ == kFennickTiff) {
      auto* c = control_as<QComboBox>(kCompressionCombo);
      for (const char* t : {"None", "LZW", "Deflate", "PackBits"}) c->addItem(QLatin1String(t));
      // A stored value above 3 selects the last entry, because the combo has just four.
      c->setCurrentIndex(std::min<int>(value, 3));
    } else {
      // Stored PNG levels are one higher than shown, which leaves 0 free to mean that no level is
      // set: level 6 is stored as 7. A stored 0 is shown as 0.
      SetDlgItemText(kOptionValue, QString::number(format_ == kFennickPng ? std::max(0, value - 1) : value));
    }
    return true;
  }
  void OnOK() override {
    if (format_ == kFennickTiff) {
      value = static_cast<std::uint8_t>(control_as<QComboBox>(kCompressionCombo)->currentIndex());
    } else {
      int v = 0;
      const bool png = format_ == kFennickPng;
      // Input that is no number or lies outside the range returns before the base class is called,
      // so the dialog stays open and value is unchanged.
      if (!GetDlgItemInt(kOptionValue, v, png ? 0 : 1, png ? 9 : 100)) return;
      value = static_cast<std::uint8_t>(png ? v + 1 : v);
    }
    ui::Dialog::OnOK();
  }

 private:
  int format_;
};

}  // namespace

// Edits byte 6 of the options for JPEG, PNG or TIFF and returns false for other formats and on
// Cancel, with the options unchanged. Mode 1 starts from the stored default and writes the result
// back to it; in any other mode the options alone are read and changed.
bool RunFormatOptionsDialog(FormatOptions& options, int format, QWidget* owner, int mode) {
  const ui::DialogTemplate* t = format == kFennickJpeg   ? &kJpegOptions
                                : format == kFennickPng  ? &kPngOptions
                                : format == kFennickTiff ? &kTiffOptions
                                                         : nullptr;
  if (!t) return false;
  // The preferences' page edits the default the save dialog starts from.
  const char16_t* name = fennick::option_setting_name(format);
  std::uint8_t value = options.bytes[6];
  // The byte passed in serves as the default when the store holds no value.
  if (mode == 1) value = static_cast<std::uint8_t>(store().GetProfileInt(u"ostrel", name, options.bytes[6]));
  FormatOptionsDlg d(*t, format, value, owner);
  if (d.DoModal() != static_cast<int>(ui::IDOK)) return false;
  options.bytes[6] = d.value;
  if (mode == 1) store().WriteProfileInt(u"ostrel", name, d.value);
  return true;
}

// ---- the layers-lost warning ------------------------------------------------------------------------

const ui::CommandTable CSftDlg::kTable(&ui::Dialog::kCommands,
                                       {ui::on_notify(kRemindCheck, ui::BN_CLICKED, &CSftDlg::OnRemind),
                                        ui::on_notify(kReselectButton, ui::BN_CLICKED, &CSftDlg::OnReselect)});

CSftDlg::CSftDlg(std::uint32_t size, QWidget* parent) : ui::Dialog(kSftTemplate, parent), layer_data_size(size) {}

// Lists the library's formats that can hold a layer blob, one to a line, with KVQ at the end. JPEG
// is left out once the blob reaches its limit, so the list depends on the size of the layers.
// Numbers without a format are skipped.
QString CSftDlg::FormatList(std::uint32_t size) {
  QString s;
  for (int id = 0; id < kLibraryFormatSlots; ++id) {
    const FennickFormatInfo* info = Fennick_GetFmtInfo(id);
    if (!info || !(info->caps & kCapLayerBlob)) continue;
    if (id == kFennickJpeg && size >= kJpegBlobLimit) continue;
    s += QStringLiteral("\n    %1 (%2)").arg(QString::fromUtf16(info->name), library_patterns(id));
  }
  return s + QStringLiteral("\n    KVQ (*.kvq)");
}

bool CSftDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The template holds only the sentence; the list is added here because it depends on the blob's
  // length.
  SetDlgItemText(kWarningText, GetDlgItemText(kWarningText) + FormatList(layer_data_size));
  return true;
}

// Stored at the click and not at OK, so the choice holds however the dialog is closed. The flag is
// the reverse of the box: ticked means 0.
void CSftDlg::OnRemind() {
  remind = IsDlgButtonChecked(kRemindCheck) ? 0 : 1;
  store().WriteProfileInt(u"Settings", u"RemindSaveNotSft", remind);
}

void CSftDlg::OnOK() {
  result = kContinue;
  ui::Dialog::OnOK();
}
// Keeps a result that is already set, so only a plain Cancel or a closed window becomes kCancel.
void CSftDlg::OnCancel() {
  if (result == kNone) result = kCancel;
  ui::Dialog::OnCancel();
}
// Ends the dialog the same way as Cancel, so the caller must look at result, not at what DoModal
// returns, to tell the two apart.
void CSftDlg::OnReselect() {
  result = kReselect;
  ui::Dialog::OnCancel();
}

}  // namespace kviews
