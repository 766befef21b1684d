/*
 * Edits a list of target names on a private copy. Buttons change the copy, then rebuild the table
 * from it and mark the page modified; the table is a display and is not read back except for its
 * selected row. Apply hands the copy to the application's list along with the user file, so
 * leaving the page without Apply loses the edits. Import and export work on the copy alone.
 * Registration supplies a factory that looks up list and path when the page is created.
 */
#include "capture/target_page.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include "capture/name_list_table.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/prefs_pages.h"
#include "platform/base/paths.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcap {
namespace {

using ui::ControlKind;
using namespace list_editor;
constexpr int kIdAdd = 1175;
// Pairs of label and pattern separated by bars, with a double bar at the end.
constexpr char16_t kFilter[] = u"Target Files (*.tgt)|*.tgt|All Files (*.*)|*.*||";

// The name table is not part of the template; OnInitDialog creates it under kIdList.
constexpr ui::ControlSpec kPageControls[] = {
    {kIdAdd, ControlKind::button, u"&Add...", 0, 1},
    {kIdRemove, ControlKind::button, u"&Remove", 1, 1},
    {kIdUp, ControlKind::button, u"&Up", 2, 1},
    {kIdDown, ControlKind::button, u"&Down", 3, 1},
    {kIdImport, ControlKind::button, u"&Import...", 4, 1},
    {kIdExport, ControlKind::button, u"&Export...", 5, 1},
};
constexpr ui::DialogTemplate kPageTemplate{1387, u"IDD_TARGET", u"Target", kPageControls};

// Icons are tied to buttons by control id, so a new button needs an entry here as well as in the
// template.
constexpr ButtonIcon kIcons[] = {{kIdAdd, "preset-add"}, {kIdRemove, "delete"}, {kIdUp, "ascending"},
                                 {kIdDown, "sort"},      {kIdImport, "open"},   {kIdExport, "save"}};

}  // namespace

// ---- name ------------------------------------------------------------------------------------------

const ui::CommandTable CTargetNameDlg::kTable(&ui::Dialog::kCommands,
                                              {ui::on_notify(kIdNameEdit, ui::EN_CHANGE, &CTargetNameDlg::OnEdited)});

CTargetNameDlg::CTargetNameDlg(QWidget* parent) : ui::Dialog(kListNameDialog, parent) {}

bool CTargetNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  setWindowTitle(ui::translated_text(u"ids_target"));
  // The box starts empty and no change has been notified yet, so OK has to be disabled by hand.
  EnableControl(ui::IDOK, false);
  FocusControl(kIdNameEdit);
  return true;
}

// Uses the same trimming as OnOK, so a name of spaces alone keeps OK disabled.
void CTargetNameDlg::OnEdited() { EnableControl(ui::IDOK, !GetDlgItemText(kIdNameEdit).trimmed().isEmpty()); }

void CTargetNameDlg::OnOK() {
  // Stored without outer spaces, so " M31 " becomes "M31" before the page compares it with the
  // existing names.
  name = GetDlgItemText(kIdNameEdit).trimmed().toStdU16String();
  if (name.empty()) return;  // Enter on an empty box
  ui::Dialog::OnOK();
}

// ---- page ------------------------------------------------------------------------------------------

const ui::CommandTable CTargetPage::kTable(&ui::Dialog::kCommands,
                                           {
                                               ui::on_command<CTargetPage>(kIdAdd, &CTargetPage::OnAdd),
                                               ui::on_command<CTargetPage>(kIdRemove, &CTargetPage::OnRemove),
                                               ui::on_command<CTargetPage>(kIdUp, &CTargetPage::OnMoveUp),
                                               ui::on_command<CTargetPage>(kIdDown, &CTargetPage::OnMoveDown),
                                               ui::on_command<CTargetPage>(kIdImport, &CTargetPage::OnImport),
                                               ui::on_command<CTargetPage>(kIdExport, &CTargetPage::OnExport),
                                           });

// The application's list must outlive the page, which keeps the pointer for Apply. A null list is
// allowed: the page then starts empty and Apply stores nothing.
CTargetPage::CTargetPage(kapp::TargetList* application, std::filesystem::path user_file)
    : ui::PropertyPage(kPageTemplate), application_(application), user_file_(std::move(user_file)) {
  set_title(ui::translated_text(u"ids_target"));
  if (application_) list_ = *application_;
}

bool CTargetPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  table_ = make_name_list_table(this, kIdList, 7);
  set_button_icons(*this, kIcons);
  // Connected before the first fill; the table has to exist by then, because RefillList returns
  // early without it.
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { OnItemChanged(); });
  RefillList(-1);
  return true;
}

// Rebuilds the whole table from the copy, so call it after the list has changed. Callers pass the
// row to select, or -1 when no earlier row applies.
void CTargetPage::RefillList(int row) {
  if (!table_) return;
  std::vector<QString> names;
  for (const std::u16string& n : list_) names.push_back(QString::fromStdU16String(n));
  fill_name_list_table(table_, names, row);
  // Called directly so that the buttons also follow a changed list size, even if the refill sends
  // no selection signal.
  OnItemChanged();
}

int CTargetPage::selected_row() const { return selected_name_row(table_); }

// Up and Down ignore where the selected row stands; move_list_entry decides about the ends, and a
// negative result from it leaves table and modified state alone.
void CTargetPage::OnItemChanged() {
  const bool one = selected_row() >= 0;
  EnableControl(kIdRemove, one);
  EnableControl(kIdUp, one && list_.size() >= 2);
  EnableControl(kIdDown, one && list_.size() >= 2);
}

void CTargetPage::OnAdd() {
  CTargetNameDlg dlg(this);
  if (dlg.DoModal() != ui::IDOK) return;
  // The comparison is exact, so "M31" and "m31" can both be in the list. A duplicate ends the
  // command with a message and leaves the list unchanged.
  for (const std::u16string& n : list_)
    if (n == dlg.name) {
      QString t = ui::translated_text(u"ids_sametarget");
      // The translation is outside text: its one %s is filled here, never by a formatter.
      if (const qsizetype at = t.indexOf(QLatin1String("%s")); at >= 0)
        t.replace(at, 2, QString::fromStdU16String(dlg.name));
      ui::MessageBox(t, ui::MB_OK | ui::MB_ICONINFORMATION, this);
      return;
    }
  list_.push_back(dlg.name);
  SetModified();
  // The new name is last: with four names after the push, row 3 is passed.
  RefillList(int(list_.size()) - 1);
}

void CTargetPage::OnRemove() {
  const int row = selected_row();
  // The row comes from the table but indexes the list, so it is checked against the list before
  // the erase.
  if (row < 0 || row >= int(list_.size())) return;
  list_.erase(list_.begin() + row);
  RefillList(-1);
  SetModified();
}

void CTargetPage::OnMoveUp() {
  if (const int to = move_list_entry(list_, selected_row(), -1); to >= 0) {
    RefillList(to);
    SetModified();
  }
}

void CTargetPage::OnMoveDown() {
  if (const int to = move_list_entry(list_, selected_row(), +1); to >= 0) {
    RefillList(to);
    SetModified();
  }
}

void CTargetPage::OnImport() {
  const auto path = ask_list_file(this, true, kFilter, "tgt");
  if (!path) return;
  // Read into a separate list, so an unreadable file leaves the edited names as they were. A
  // successful read replaces them and does not merge.
  kapp::TargetList read;
  if (!kapp::read_target_file(*path, read)) return;
  list_ = std::move(read);
  RefillList(-1);
  SetModified();
}

// Writes the names as edited so far, including changes not yet applied.
void CTargetPage::OnExport() {
  const auto path = ask_list_file(this, false, kFilter, "tgt");
  if (!path) return;
  if (!kapp::write_target_file(*path, list_))
    ui::MessageBox(ui::translated_text(u"ids_erropenfile"), ui::MB_OK | ui::MB_ICONWARNING, this);
}

// A failed write is reported but does not stop the Apply: the base class still runs and its result
// is returned.
bool CTargetPage::OnApply() {
  std::string write_error;
  if (application_) kapp::apply_target_list(*application_, list_, user_file_, &write_error);
  if (!write_error.empty()) ui::ReportWriteFailure(write_error + ": " + user_file_.string(), this);
  return ui::PropertyPage::OnApply();
}

void register_target_page() {
  kapp::register_preferences_page(kapp::PrefsPage::target, [](const kapp::PreferencesPageContext&) {
    // Looked up at each page creation, not at registration, when the frame may not exist yet.
    // Without a frame the page gets a null list, without a data path an empty one.
    kapp::FrameServices* frame = kapp::frame();
    const kapp::AppIdentity& id = kapp::app_identity();
    const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".tgt");
    return std::make_unique<CTargetPage>(frame ? frame->target_list() : nullptr,
                                         path ? *path : std::filesystem::path());
  });
}

}  // namespace kcap
