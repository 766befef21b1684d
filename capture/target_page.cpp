#include "capture/target_page.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include "app/identity.h"
#include "app/prefs/preferences_sheet.h"
#include "app/shell/icons.h"
#include "app/shell/vantor_app.h"
#include "platform/base/paths.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kcap {
namespace {

using ui::ControlKind;
constexpr int kIdNameEdit = 1039;
constexpr int kIdList = 1136, kIdAdd = 1175, kIdRemove = 1343, kIdUp = 1346, kIdDown = 1350, kIdImport = 1334,
              kIdExport = 1329;
constexpr int kIndexColumnWidth = 50;  // at 96 dots per inch
constexpr char16_t kFilter[] = u"Target Files (*.tgt)|*.tgt|All Files (*.*)|*.*||";

constexpr ui::ControlSpec kNameControls[] = {
    {-1, ControlKind::label, u"&Name:", 0, 0},
    {kIdNameEdit, ControlKind::edit, u"", 0, 1, 1, 2},
    {1, ControlKind::default_button, u"OK", 1, 1},
    {2, ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kNameTemplate{524, u"IDD_NAME", u"Name", kNameControls};

constexpr ui::ControlSpec kPageControls[] = {
    {kIdAdd, ControlKind::button, u"&Add...", 0, 1},
    {kIdRemove, ControlKind::button, u"&Remove", 1, 1},
    {kIdUp, ControlKind::button, u"&Up", 2, 1},
    {kIdDown, ControlKind::button, u"&Down", 3, 1},
    {kIdImport, ControlKind::button, u"&Import...", 4, 1},
    {kIdExport, ControlKind::button, u"&Export...", 5, 1},
};
constexpr ui::DialogTemplate kPageTemplate{1387, u"IDD_TARGET", u"Target", kPageControls};

struct ButtonIcon {
  int id;
  const char* icon;
};
constexpr ButtonIcon kIcons[] = {{kIdAdd, "preset-add"}, {kIdRemove, "delete"}, {kIdUp, "ascending"},
                                 {kIdDown, "sort"},      {kIdImport, "open"},   {kIdExport, "save"}};

std::filesystem::path path_of(const QString& s) { return std::filesystem::path(s.toStdU16String()); }

}  // namespace

// ---- name ------------------------------------------------------------------------------------------

const ui::CommandTable CTargetNameDlg::kTable(&ui::Dialog::kCommands,
                                              {ui::on_notify(kIdNameEdit, ui::EN_CHANGE, &CTargetNameDlg::OnEdited)});

CTargetNameDlg::CTargetNameDlg(QWidget* parent) : ui::Dialog(kNameTemplate, parent) {}

bool CTargetNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  setWindowTitle(ui::translated_text(u"ids_target"));
  EnableControl(ui::IDOK, false);
  FocusControl(kIdNameEdit);
  return true;
}

void CTargetNameDlg::OnEdited() { EnableControl(ui::IDOK, !GetDlgItemText(kIdNameEdit).trimmed().isEmpty()); }

void CTargetNameDlg::OnOK() {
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

CTargetPage::CTargetPage(kapp::TargetList* application, std::filesystem::path user_file)
    : ui::PropertyPage(kPageTemplate), application_(application), user_file_(std::move(user_file)) {
  set_title(ui::translated_text(u"ids_target"));
  if (application_) list_ = *application_;
}

bool CTargetPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  table_ = new QTableWidget(0, 2, this);
  table_->setProperty("ctrlId", kIdList);
  table_->setHorizontalHeaderLabels({ui::translated_text(u"ids_index"), ui::translated_text(u"ids_name")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(true);
  table_->verticalHeader()->hide();
  table_->setColumnWidth(0, kIndexColumnWidth * logicalDpiX() / 96);
  table_->horizontalHeader()->setStretchLastSection(true);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) {
    g->addWidget(table_, 0, 0, 7, 1);
    g->setColumnStretch(0, 1);
    g->setRowStretch(6, 1);
  }
  for (const ButtonIcon& b : kIcons)
    if (auto* w = control_as<QAbstractButton>(b.id)) w->setIcon(kapp::named_icon(b.icon));
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { OnItemChanged(); });
  RefillList(-1);
  return true;
}

void CTargetPage::RefillList(int row) {
  if (!table_) return;
  {
    const QSignalBlocker block(table_);
    table_->setRowCount(0);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const int r = int(i);
      table_->insertRow(r);
      table_->setItem(r, 0, new QTableWidgetItem(QString::number(i + 1)));
      table_->setItem(r, 1, new QTableWidgetItem(QString::fromStdU16String(list_[i])));
    }
    if (row >= 0 && row < table_->rowCount()) {
      table_->selectRow(row);
      table_->setCurrentCell(row, 0);
    }
  }
  OnItemChanged();
}

int CTargetPage::selected_row() const {
  if (!table_) return -1;
  const auto rows = table_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CTargetPage::OnItemChanged() {
  const bool one = selected_row() >= 0;
  EnableControl(kIdRemove, one);
  EnableControl(kIdUp, one && list_.size() >= 2);
  EnableControl(kIdDown, one && list_.size() >= 2);
}

void CTargetPage::OnAdd() {
  CTargetNameDlg dlg(this);
  if (dlg.DoModal() != ui::IDOK) return;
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
  RefillList(int(list_.size()) - 1);
}

void CTargetPage::OnRemove() {
  const int row = selected_row();
  if (row < 0 || row >= int(list_.size())) return;
  list_.erase(list_.begin() + row);
  RefillList(-1);
  SetModified();
}

void CTargetPage::OnMoveUp() {
  const int r = selected_row();
  if (r < 1 || r >= int(list_.size())) return;
  std::swap(list_[std::size_t(r - 1)], list_[std::size_t(r)]);
  RefillList(r - 1);
  SetModified();
}

void CTargetPage::OnMoveDown() {
  const int r = selected_row();
  if (r < 0 || r + 1 >= int(list_.size())) return;
  std::swap(list_[std::size_t(r)], list_[std::size_t(r + 1)]);
  RefillList(r + 1);
  SetModified();
}

void CTargetPage::OnImport() {
  ui::FileDialogRequest q;
  q.open = true;
  q.filter = QString::fromUtf16(kFilter);
  q.default_ext = QStringLiteral("tgt");
  q.owner = this;
  const ui::FileDialogResult r = ui::RunFileDialog(q);
  if (!r.ok || r.paths.isEmpty()) return;
  kapp::TargetList read;
  if (!kapp::read_target_file(path_of(r.paths.front()), read)) return;
  list_ = std::move(read);
  RefillList(-1);
  SetModified();
}

void CTargetPage::OnExport() {
  ui::FileDialogRequest q;
  q.open = false;
  q.filter = QString::fromUtf16(kFilter);
  q.default_ext = QStringLiteral("tgt");
  q.overwrite_prompt = true;
  q.owner = this;
  const ui::FileDialogResult r = ui::RunFileDialog(q);
  if (!r.ok || r.paths.isEmpty()) return;
  if (!kapp::write_target_file(path_of(r.paths.front()), list_))
    ui::MessageBox(ui::translated_text(u"ids_erropenfile"), ui::MB_OK | ui::MB_ICONWARNING, this);
}

bool CTargetPage::OnApply() {
  if (application_) kapp::apply_target_list(*application_, list_, user_file_);
  return ui::PropertyPage::OnApply();
}

void register_target_page() {
  kapp::register_preferences_page(kapp::PrefsPage::target, [](kapp::CPreferencesSheet&) {
    kapp::CVantorApp* app = kapp::the_app_if_any();
    const kapp::AppIdentity& id = kapp::app_identity();
    const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".tgt");
    return std::make_unique<CTargetPage>(app ? &app->targets : nullptr, path ? *path : std::filesystem::path());
  });
}

}  // namespace kcap
