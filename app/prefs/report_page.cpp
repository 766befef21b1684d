/*
 * Manages the report templates in the user's folder and the choice of the default one. The combo
 * box is the page's working state: an entry shows a file name and carries the full path, and
 * editing, cloning, deleting and applying start from the selected entry. Clone, delete and reset
 * change files at once, while the default reaches the settings only through OnApply. Missing
 * templates are installed before the list is first filled, and a reset rebuilds the list from the
 * folder.
 */
#include "app/prefs/report_page.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kit/prefs_ids.h"
#include "measure/export/export_ids.h"
#include "measure/export/measure_exports.h"
#include "measure/export/report_templates.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"

namespace kapp {
namespace fs = std::filesystem;
namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
fs::path P(const QString& s) { return kbase::path_from_u16(s.toStdU16String()); }
QString Q(const fs::path& p) { return QString::fromStdU16String(kbase::path_to_u16(p)); }
QString FileName(const QString& path) { return Q(P(path).filename()); }

constexpr ui::ControlSpec kControls[] = {
    {-1, ui::ControlKind::group, u"Template", 0, 0, 3, 4},
    {kReportCombo, ui::ControlKind::combo, u"", 1, 0, 1, 4},
    {kReportEdit, ui::ControlKind::button, u"&Edit", 2, 0},
    {kReportClone, ui::ControlKind::button, u"&Clone...", 2, 1},
    {kReportDelete, ui::ControlKind::button, u"&Delete", 2, 2},
    {kReportReset, ui::ControlKind::button, u"&Reset", 2, 3},
    {-2, ui::ControlKind::group, u"Tips", 3, 0, 2, 4},
    {kReportTip, ui::ControlKind::label, u"", 4, 0, 1, 4},
};
constexpr ui::DialogTemplate kPage{kReportTemplate, u"IDD_REPORT", u"Report", kControls};

constexpr int kCloneNameLength = 256;
constexpr char16_t kBadNameCharacters[] = u"<>:\"/\\|?*";

// The name doubles as that of the default template: SelectTemplate looks for it as it is and with
// ".docx" added.
QString ProductName() {
  const std::u16string p = kbase::SettingsStore::instance().profile_name();
  return p.empty() ? QStringLiteral("Kestrane") : QString::fromStdU16String(p);
}

// Bound to a scope so that one restore matches each override on every way out. Qt stacks override
// cursors, and a missed restore would leave the wait cursor showing.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// With ".docx", both "a" and "a." give "a.docx", "a.DOCX" is kept, and "a.xlsx" gives
// "a.xlsx.docx". The name dialog and OnClone both call this, so the name tested for existence is
// the one that is created.
QString ReportCloneFileName(const QString& name, const QString& extension) {
  if (name.endsWith(extension, Qt::CaseInsensitive)) return name;
  if (name.endsWith(QLatin1Char('.'))) return name + extension.mid(1);
  return name + extension;
}

bool OpenTemplateForEditing(const QString& path) {
  // The template is the user's own file: where it is, is what the page shows.
  return kmeasure::OpenWithDesktopProgram(
      P(path), [path] { ui::MessageBox(tr_key(u"ids_noword") + QStringLiteral("\n") + path, ui::MB_OK | ui::MB_ICONWARNING); });
}

// ---- name dialog --------------------------------------------------------------------------------

CReportNameDlg::CReportNameDlg(QString extension, QWidget* parent)
    : kmeasure::CNameDlg(std::u16string(), kCloneNameLength, parent), extension_(std::move(extension)) {}

// A refused name returns before EndDialog, which leaves the dialog open for another try.
void CReportNameDlg::OnOK() {
  // Surrounding blanks are removed before the cut, so they do not count towards the length limit.
  QString name = GetDlgItemText(kEdit).trimmed().left(maximum - 1);
  // The name is joined to the template folder, so a slash in it would lead to another directory.
  for (char16_t c : std::u16string_view(kBadNameCharacters))
    if (name.contains(QChar(c))) {
      if (QWidget* e = control(kEdit)) e->setFocus();
      ui::MessageBox(tr_key(u"ids_filenr"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
      return;
    }
  const auto folder = kmeasure::ReportTemplateFolder();
  std::error_code ec;
  // If the test itself fails, exists() gives false and the name is accepted; the copy in OnClone
  // still refuses an existing target.
  if (folder && fs::exists(*folder / P(ReportCloneFileName(name, extension_)), ec)) {
    ui::MessageBox(tr_key(u"ids_errsamename"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  // Stored as typed, without an added extension; the caller passes it through ReportCloneFileName
  // again.
  text = name.toStdU16String();
  EndDialog(ui::IDOK_ANSWER);
}

// ---- page ---------------------------------------------------------------------------------------

CReportPage::CReportPage() : ui::PropertyPage(kPage) { set_title(tr_key(u"ids_report")); }

QComboBox* CReportPage::combo() const { return control_as<QComboBox>(kReportCombo); }

bool CReportPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // The tip is long: a read-only text that scrolls stands in the label's place.
  if (auto* label = control_as<QLabel>(kReportTip); label && label->parentWidget() && label->parentWidget()->layout()) {
    auto* tip = new QPlainTextEdit(label->parentWidget());
    tip->setReadOnly(true);
    tip->setPlainText(tr_key(u"ids_reporttip"));
    tip->setMinimumHeight(tip->fontMetrics().lineSpacing() * 6);
    label->setText(tr_key(u"ids_reporttip"));
    // replaceWidget hands the label's old layout item to the caller, who has to delete it. The
    // label itself survives and stays reachable under its control id.
    delete label->parentWidget()->layout()->replaceWidget(label, tip);
    label->hide();
  }
  // Installs only when neither kind is present: a single .xlsx file is enough to skip both. It has
  // to come before the list is filled.
  if (kmeasure::ListReportTemplates(u"*.docx").empty() && kmeasure::ListReportTemplates(u"*.xlsx").empty()) {
    WaitCursor wait;
    kmeasure::InstallReportTemplates(u"*.docx");
    kmeasure::InstallReportTemplates(u"*.xlsx");
  }
  // Qt sends activated for a user's choice only, so filling the list or selecting an entry from
  // code does not mark the page modified.
  connect(combo(), qOverload<int>(&QComboBox::activated), this, [this](int) { OnSelChange(); });
  connect(control_as<QPushButton>(kReportEdit), &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(control_as<QPushButton>(kReportClone), &QPushButton::clicked, this, [this] { OnClone(); });
  connect(control_as<QPushButton>(kReportDelete), &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(control_as<QPushButton>(kReportReset), &QPushButton::clicked, this, [this] { OnReset(); });
  FillTemplateList();
  UpdateButtons();
  return true;
}

void CReportPage::FillTemplateList() {
  QComboBox* c = combo();
  c->clear();
  // The entries hold the full paths and show the file names, sorted.
  QStringList paths;
  for (const char16_t* pattern : {u"*.docx", u"*.xlsx"})
    for (const fs::path& p : kmeasure::ListReportTemplates(pattern)) paths << Q(p);
  // Sorting by file name mixes .docx and .xlsx entries instead of keeping the two patterns apart.
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    return FileName(a).compare(FileName(b), Qt::CaseInsensitive) < 0;
  });
  for (const QString& p : paths) c->addItem(FileName(p), p);
  QString name = QString::fromStdU16String(kbase::SettingsStore::instance().GetProfileString(
      kmeasure::kSettingsSection, kmeasure::kReportSetting, ProductName().toStdU16String()));
  // The default passed above covers an absent setting; this covers one stored as an empty string.
  if (name.isEmpty()) name = ProductName();
  SelectTemplate(name);
}

// With a product name P and a stored "Old.docx" that is gone, the search tries "Old.docx", "P" and
// "P.docx", then takes the first entry. An empty list ends at -1, no selection.
void CReportPage::SelectTemplate(const QString& name) {
  QComboBox* c = combo();
  auto find = [c](const QString& n) {
    for (int i = 0; i < c->count(); ++i)
      if (c->itemText(i).compare(n, Qt::CaseInsensitive) == 0) return i;
    return -1;
  };
  int i = find(name);
  if (i < 0) i = find(ProductName());
  if (i < 0) i = find(ProductName() + QStringLiteral(".docx"));
  if (i < 0 && c->count() > 0) i = 0;
  c->setCurrentIndex(i);
}

// Delete needs a second entry, so deleting cannot empty the list; OnDelete tests the same
// condition again. Edit and Clone need only a selection.
void CReportPage::UpdateButtons() {
  const bool selected = combo()->currentIndex() >= 0;
  EnableControl(kReportDelete, combo()->count() > 1);
  EnableControl(kReportEdit, selected);
  EnableControl(kReportClone, selected);
}

void CReportPage::OnSelChange() {
  SetModified(true);
  UpdateButtons();
}

// Without a current entry the data are an invalid variant, which converts to an empty string.
// Callers test for that.
QString CReportPage::SelectedPath() const { return combo()->currentData().toString(); }

void CReportPage::OnEdit() {
  const QString path = SelectedPath();
  if (path.isEmpty()) return;
  OpenTemplateForEditing(path);
}

void CReportPage::OnClone() {
  const QString source = SelectedPath();
  const QString extension = kmeasure::MatchesPattern(source.toStdU16String(), u"*.xlsx") ? QStringLiteral(".xlsx")
                                                                                         : QStringLiteral(".docx");
  CReportNameDlg dlg(extension, this);
  if (dlg.DoModal() != ui::IDOK_ANSWER || source.isEmpty()) {
    UpdateButtons();
    return;
  }
  const auto folder = kmeasure::ReportTemplateFolder();
  if (!folder) return;
  const fs::path target = *folder / P(ReportCloneFileName(QString::fromStdU16String(dlg.text), extension));
  std::error_code ec;
  // Never over a file of that name, should one have appeared since the name was checked.
  fs::copy_file(P(source), target, fs::copy_options::none, ec);
  // This covers a target that already exists as well as an unreadable source or a full disk. The
  // list is left unchanged then.
  if (ec) {
    ui::MessageBox(QStringLiteral("%1\n%2").arg(QString::fromStdString(ec.message()), Q(target)),
                   ui::MB_OK | ui::MB_ICONWARNING, this);
  } else {
    // The entry goes to the end unsorted and the selection stays on the source; the next
    // FillTemplateList sorts it in.
    combo()->addItem(FileName(Q(target)), Q(target));
    OpenTemplateForEditing(Q(target));
  }
  UpdateButtons();
}

void CReportPage::OnDelete() {
  QComboBox* c = combo();
  if (c->count() > 1 && c->currentIndex() >= 0 &&
      ui::MessageBox(tr_key(u"ids_deleteitem"), ui::MB_YESNO | ui::MB_ICONINFORMATION, this) == ui::IDYES) {
    const QString path = SelectedPath();
    std::error_code ec;
    // remove() returns false without an error code when the file was already missing. Both results
    // are therefore tested, and the message falls back to the text for ENOENT.
    if (!fs::remove(P(path), ec) || ec) {
      // A template that is still there stays listed.
      ui::MessageBox(
          tr_key(u"ids_deletefailed") +
              QStringLiteral("\n%1\n%2")
                  .arg(Q(P(path)), QString::fromStdString(ec ? ec.message() : std::string(std::strerror(ENOENT)))),
          ui::MB_OK | ui::MB_ICONWARNING, this);
    } else {
      c->removeItem(c->currentIndex());
      c->setCurrentIndex(0);
      // The selection has moved to another template, so Apply must be able to store the new
      // default.
      SetModified(true);
    }
  }
  UpdateButtons();
}

// Removes every listed .docx and .xlsx file, clones included, before installing again. The refill
// selects by the stored setting, so a choice not yet applied is lost.
void CReportPage::OnReset() {
  if (ui::MessageBox(tr_key(u"ids_reportresall"), ui::MB_YESNO | ui::MB_ICONINFORMATION, this) != ui::IDYES) return;
  {
    WaitCursor wait;
    for (const char16_t* pattern : {u"*.docx", u"*.xlsx"})
      for (const fs::path& p : kmeasure::ListReportTemplates(pattern)) {
        // Failures are passed over file by file, so one locked template does not stop the rest
        // from being removed.
        std::error_code ec;
        fs::remove(p, ec);
      }
    kmeasure::InstallReportTemplates(u"*.docx");
    kmeasure::InstallReportTemplates(u"*.xlsx");
  }
  FillTemplateList();
}

// Only the file name is stored, since SelectTemplate compares it with the entries' texts. Without
// a selection the stored setting stays as it was.
bool CReportPage::OnApply() {
  const QString path = SelectedPath();
  if (!path.isEmpty())
    kbase::SettingsStore::instance().WriteProfileString(kmeasure::kSettingsSection, kmeasure::kReportSetting,
                                                        FileName(path).toStdU16String());
  return ui::PropertyPage::OnApply();
}

}  // namespace kapp
