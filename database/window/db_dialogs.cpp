/*
 * Shows the modal dialogs of the database window and runs the commands that open them: creating
 * and dropping a database, adding a record, and setting options. The dialogs for connection,
 * columns and value lists edit an object the caller passed by reference, so a caller that wants
 * Cancel to undo hands in a copy. The record dialog instead leaves its result in a member that is
 * read after DoModal returns IDOK. Columns 0 to 2 of a column list are built in, so user columns
 * and record rows start at index 3. Creating, inserting, dropping and closing the old connection
 * go through RunOnWorkerAndWait, while the dialogs gather their input beforehand.
 */
#include "database/window/db_dialogs.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>

#include "database/db_ui.h"
#include "database/window/db_frame.h"
#include "database/window/db_install.h"
#include "database/window/db_property_grid.h"
#include "database/window/db_run.h"
#include "database/window/db_window_ids.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/message_box.h"

namespace kdb {

namespace {

QString qs(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string us(const QString& s) { return s.toStdU16String(); }
QString text(std::u16string_view key, std::u16string_view fallback) { return qs(DbText(key, fallback)); }
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

constexpr int kMaxScale = 20;  // decimal places a decimal column may keep

bool is_int(int t) { return t == kDbTypeSmallInt || t == kDbTypeInt || t == kDbTypeBigInt; }
bool is_real(int t) { return t == kDbTypeFloat || t == kDbTypeDecimal; }

// The whole trimmed text must be a decimal integer that fits 64 bits: " 12 " gives 12, while
// "1.5", "12a", an empty text and an overflowing number give nullopt.
std::optional<long long> parse_int(const QString& s) {
  bool ok = false;
  long long v = s.trimmed().toLongLong(&ok, 10);
  return ok ? std::optional<long long>(v) : std::nullopt;
}
// Reads with a point as the decimal mark whatever the system locale is, so "1.5" passes and "1,5"
// does not. Empty text fails too, which is why callers deal with it before they ask.
bool parse_real(const QString& s) {
  bool ok = false;
  s.trimmed().toDouble(&ok);
  return ok && !s.contains(u',');
}

// ---- templates ----------------------------------------------------------------------------------

using K = ui::ControlKind;

// The numbers after the text are the grid row and column, then optional row and column spans: 5,
// 0, 1, 2 puts the check box in row 5 across both columns. The row numbers given to set_buddies
// must follow these.
constexpr ui::ControlSpec kConnectControls[] = {
    {0, K::label, u"ODBC &driver:", 0, 0},
    {kIdDriver, K::combo, u"", 0, 1},
    {0, K::label, u"&Server:", 1, 0},
    {kIdServer, K::edit, u"", 1, 1},
    {0, K::label, u"&User:", 2, 0},
    {kIdUser, K::edit, u"", 2, 1},
    {0, K::label, u"&Password:", 3, 0},
    {kIdPassword, K::edit, u"", 3, 1},
    {0, K::label, u"Data&base:", 4, 0},
    {kIdDatabase, K::edit, u"", 4, 1},
    {kIdAutoConnect, K::check, u"Connect automatically when the Application startup", 5, 0, 1, 2},
    {ui::IDOK, K::default_button, u"OK", 6, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 6, 1},
};
constexpr ui::DialogTemplate kConnect{1597, u"IDD_DBSTEP1", u"Connect to database", kConnectControls};

// Rows 0 to 5 of column 0 stay free here, because the constructor puts the column list there.
constexpr ui::ControlSpec kStep2Controls[] = {
    {kIdAdd, K::button, u"&Add...", 0, 1},
    {kIdEdit, K::button, u"&Edit...", 1, 1},
    {kIdDelete, K::button, u"&Delete", 2, 1},
    {kIdUp, K::button, u"&Up", 3, 1},
    {kIdDown, K::button, u"Do&wn", 4, 1},
    {kIdBack, K::button, u"< &Back", 6, 0},
    {ui::IDOK, K::default_button, u"&Finish", 6, 1},
    {ui::IDCANCEL, K::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kStep2{1701, u"IDD_DBSTEP2", u"Database", kStep2Controls};

// The Define button shares row 2 with the type it belongs to, in a third column that the other
// rows leave empty.
constexpr ui::ControlSpec kColumnControls[] = {
    {0, K::label, u"&ID:", 0, 0},
    {kIdColumnId, K::edit, u"", 0, 1},
    {0, K::label, u"&Name:", 1, 0},
    {kIdColumnName, K::edit, u"", 1, 1},
    {0, K::label, u"&Type:", 2, 0},
    {kIdColumnType, K::combo, u"", 2, 1},
    {0, K::label, u"Decimal &places:", 3, 0},
    {kIdDecimals, K::spin, u"", 3, 1},
    {0, K::label, u"De&fault:", 4, 0},
    {kIdDefault, K::combo_edit, u"", 4, 1},
    {kIdIndex, K::check, u"Create &index to speed up searches and sort", 5, 0, 1, 2},
    {kIdDefine, K::button, u"D&efine...", 2, 2},
    {ui::IDOK, K::default_button, u"OK", 6, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 6, 1},
};
constexpr ui::DialogTemplate kColumn{1699, u"IDD_DBCOLUMN", u"Column", kColumnControls};

// Rows 0 to 2 of column 0 are left for the value list, which the constructor adds.
constexpr ui::ControlSpec kValueControls[] = {
    {kIdAdd, K::button, u"&Add...", 0, 1},        {kIdDelete, K::button, u"&Delete", 1, 1},
    {kIdEnumType, K::check, u"&Enum type", 3, 0}, {ui::IDOK, K::default_button, u"OK", 4, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kValue{1706, u"IDD_DBVALUE", u"Value", kValueControls};

constexpr ui::ControlSpec kValueNameControls[] = {
    {kIdValueText, K::edit, u"", 0, 0, 1, 2},
    {ui::IDOK, K::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kValueName{524, u"IDD_NAME", u"Name", kValueNameControls};
// Longer input is cut to this many UTF-16 units without a message.
constexpr int kMaxValueLength = 259;

// Row 0 is left for the record grid. The buttons sit in columns 1 and 2 so that columns 0 and 3
// can stretch on either side and keep them centred.
constexpr ui::ControlSpec kInsertControls[] = {
    {ui::IDOK, K::default_button, u"OK", 1, 1},
    {ui::IDCANCEL, K::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kInsert{1704, u"IDD_DBINSERT", u"Insert into database", kInsertControls};

constexpr ui::ControlSpec kOptionControls[] = {
    {kIdSearchNormal, K::radio, u"&Normal mode, use * as the wildcard", 0, 0, 1, 2},
    {kIdSearchSql, K::radio, u"&SQL mode, use the SQL LIKE syntax", 1, 0, 1, 2},
    {kIdSearchHelp, K::label, u"", 2, 0, 1, 2},
    {0, K::label, u"&Decimals:", 3, 0},
    {kIdDecimalList, K::combo, u"", 3, 1},
    {0, K::label, u"Date &format:", 4, 0},
    {kIdDateFormatList, K::combo, u"", 4, 1},
    {ui::IDOK, K::default_button, u"OK", 5, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 5, 1},
};
constexpr ui::DialogTemplate kOption{1703, u"IDD_DBOPTION", u"Options", kOptionControls};

// Labels (by buddy) of a template's edit boxes, so their mnemonics reach them.
void set_buddies(ui::Dialog& d, std::initializer_list<std::pair<int, int>> label_rows) {
  // A row whose first cell holds no label is passed over, so a row number that no longer fits the
  // template shows up as nothing more than a dead or misdirected mnemonic.
  auto* grid = qobject_cast<QGridLayout*>(d.layout());
  if (!grid) return;
  for (auto [row, id] : label_rows)
    if (auto* item = grid->itemAtPosition(row, 0))
      if (auto* l = qobject_cast<QLabel*>(item->widget())) l->setBuddy(d.control(id));
}

}  // namespace

// ---- connection ---------------------------------------------------------------------------------

CDbConnectDlg::CDbConnectDlg(COdbcSourceImpl& s, bool step, QWidget* parent)
    : ui::Dialog(kConnect, parent), settings(s), step_(step) {
  control_as<QLineEdit>(kIdPassword)->setEchoMode(QLineEdit::Password);
  set_buddies(*this, {{0, kIdDriver}, {1, kIdServer}, {2, kIdUser}, {3, kIdPassword}, {4, kIdDatabase}});
  // As a wizard step the same dialog leads on to the column step, so OK reads as Next.
  if (step_) {
    setWindowTitle(text(u"ids_dbstep1", u"Database - Connection"));
    SetDlgItemText(ui::IDOK, tr("&Next >"));
  }
}

bool CDbConnectDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // When the wizard returns here from the column step or after a failed creation, the settings
  // already hold the driver list and what was typed. Loading again could replace that input with
  // stored values.
  if (settings.drivers.empty()) settings.Load();
  auto* c = control_as<QComboBox>(kIdDriver);
  for (auto& d : settings.drivers) c->addItem(qs(d));
  c->setCurrentIndex(settings.selected);
  SetDlgItemText(kIdServer, qs(settings.host));
  SetDlgItemText(kIdUser, qs(settings.user));
  SetDlgItemText(kIdPassword, qs(settings.password));
  SetDlgItemText(kIdDatabase, qs(settings.database));
  CheckDlgButton(kIdAutoConnect, settings.autoConnect);
  // Puts the OK button in the right state for the starting values, before anything is typed.
  OnChanged();
  return true;
}

// Tries the input on a copy, so that typing followed by Cancel leaves the caller's settings alone.
// Driver, server and database are taken from the controls; the copy keeps the user and password
// that settings already had.
void CDbConnectDlg::OnChanged() {
  COdbcSourceImpl probe = settings;
  probe.selected = control_as<QComboBox>(kIdDriver)->currentIndex();
  probe.host = us(GetDlgItemText(kIdServer).trimmed());
  probe.database = us(GetDlgItemText(kIdDatabase).trimmed());
  EnableControl(ui::IDOK, probe.Validate());
}

void CDbConnectDlg::OnOK() {
  // A false result keeps the dialog open with the input still in its controls.
  if (!settings.ReadControls(control_as<QComboBox>(kIdDriver)->currentIndex(), us(GetDlgItemText(kIdServer)),
                             us(GetDlgItemText(kIdUser)), us(GetDlgItemText(kIdPassword)),
                             us(GetDlgItemText(kIdDatabase)), IsDlgButtonChecked(kIdAutoConnect)))
    return;
  // In the wizard DbNewCommand saves after the column step, so cancelling there stores nothing.
  if (!step_) settings.Save();
  ui::Dialog::OnOK();
}

const ui::CommandTable CDbConnectDlg::kTable(&ui::Dialog::kCommands,
                                             {ui::on_notify(kIdDriver, ui::CBN_SELCHANGE, &CDbConnectDlg::OnChanged),
                                              ui::on_notify(kIdServer, ui::EN_CHANGE, &CDbConnectDlg::OnChanged),
                                              ui::on_notify(kIdUser, ui::EN_CHANGE, &CDbConnectDlg::OnChanged),
                                              ui::on_notify(kIdPassword, ui::EN_CHANGE, &CDbConnectDlg::OnChanged),
                                              ui::on_notify(kIdDatabase, ui::EN_CHANGE, &CDbConnectDlg::OnChanged)});

// ---- the columns of a new database --------------------------------------------------------------

CDbStep2Dlg::CDbStep2Dlg(std::vector<DbColumn>& c, QWidget* parent) : ui::Dialog(kStep2, parent), columns(c) {
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setColumnCount(3);
  list_->setHeaderLabels({QStringLiteral("ID"), text(u"ids_name", u"Name"), text(u"ids_type", u"Type")});
  list_->setMinimumSize(ui::scale96(360, this), ui::scale96(200, this));
  // The cast relies on the template having laid the dialog out as a grid. The list spans the six
  // rows beside the buttons.
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 6, 1);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDbStep2Dlg::OnSelectionChanged);
  // A double-click opens the same editor as the Edit button; the lambda drops the signal's item
  // and column, as OnEdit asks the selection itself.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
}

bool CDbStep2Dlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  setWindowTitle(text(u"ids_dbstep2", u"Database - Columns"));
  Refill(-1);
  return true;
}

// Rebuilds the list so that row i is columns[i]; Selected and the handlers use the row directly as
// an index, so any change to columns must be followed by a refill. Passing -1 leaves no row
// selected.
void CDbStep2Dlg::Refill(int select) {
  list_->clear();
  for (const DbColumn& c : columns)
    new QTreeWidgetItem(list_, {qs(c.fieldName), qs(c.caption), qs(DbColumnTypeText(c.type))});
  if (select >= 0 && select < list_->topLevelItemCount()) {
    list_->setCurrentItem(list_->topLevelItem(select));
    list_->topLevelItem(select)->setSelected(true);
  }
  // Finish needs at least one user column.
  EnableControl(ui::IDOK, columns.size() > 3);
  // Called outright because the refill may end with nothing selected, and the buttons must match
  // that as well.
  OnSelectionChanged();
}

// Gives -1 for no selection, which callers have to test before they index columns.
int CDbStep2Dlg::Selected() const {
  auto items = list_->selectedItems();
  return items.size() == 1 ? list_->indexOfTopLevelItem(items.front()) : -1;
}

// Keeps the built-in columns at the front and in place. With five columns, position 2 allows Edit
// alone, position 3 allows Delete and Down but not Up, since that would swap it with a built-in
// column, and position 4 allows Delete and Up but not Down.
void CDbStep2Dlg::OnSelectionChanged() {
  const int p = Selected();
  const int n = static_cast<int>(columns.size());
  EnableControl(kIdDelete, p > 2);
  EnableControl(kIdEdit, p >= 0);
  EnableControl(kIdUp, p > 3);
  EnableControl(kIdDown, p > 2 && p < n - 1);
}

void CDbStep2Dlg::OnAdd() {
  DbColumn c;
  c.visible = true;
  // Position -1 marks a new column: it matches no index, so the duplicate checks compare against
  // the entire list.
  CDbColumnDlg d(columns, -1, true, c, this);
  if (d.DoModal() != ui::IDOK) return;
  columns.push_back(c);
  Refill(static_cast<int>(columns.size()) - 1);
}

void CDbStep2Dlg::OnEdit() {
  const int p = Selected();
  if (p < 0) return;
  // The editor works on a copy because its Define button writes the value list before OK is
  // pressed; with the column itself, Cancel could not undo that.
  DbColumn copy = columns[p];
  CDbColumnDlg d(columns, p, true, copy, this);
  if (d.DoModal() != ui::IDOK) return;
  columns[p] = copy;
  Refill(p);
}

void CDbStep2Dlg::OnDelete() {
  const int p = Selected();
  if (p <= 2) return;
  columns.erase(columns.begin() + p);
  Refill(-1);
}

void CDbStep2Dlg::OnUp() {
  const int p = Selected();
  // Position 3 is the first user column, so it has nowhere to go but among the built-in ones.
  if (p <= 3) return;
  std::swap(columns[p], columns[p - 1]);
  Refill(p - 1);
}

void CDbStep2Dlg::OnDown() {
  const int p = Selected();
  // The last column has no neighbour below, and the size is cast to int so that the comparison
  // stays signed.
  if (p <= 2 || p >= static_cast<int>(columns.size()) - 1) return;
  std::swap(columns[p], columns[p + 1]);
  Refill(p + 1);
}

// Ends with a result of its own, which RunNewDbWizard tells from Cancel. The columns live in the
// caller's vector and are still there when this step opens again.
void CDbStep2Dlg::OnBack() { EndDialog(kDbWizardBack); }

const ui::CommandTable CDbStep2Dlg::kTable(&ui::Dialog::kCommands,
                                           {
                                               ui::on_command(kIdAdd, &CDbStep2Dlg::OnAdd),
                                               ui::on_command(kIdEdit, &CDbStep2Dlg::OnEdit),
                                               ui::on_command(kIdDelete, &CDbStep2Dlg::OnDelete),
                                               ui::on_command(kIdUp, &CDbStep2Dlg::OnUp),
                                               ui::on_command(kIdDown, &CDbStep2Dlg::OnDown),
                                               ui::on_command(kIdBack, &CDbStep2Dlg::OnBack),
                                           });

// ---- one column ---------------------------------------------------------------------------------

const std::vector<int>& CDbColumnDlg::Types() {
  // Sets the order of the type box, and its first entry is what a new column starts with. The box
  // stores the type number with each entry, so the order can change without touching the values
  // that are read back.
  static const std::vector<int> types = {kDbTypeText,    kDbTypeSmallInt, kDbTypeInt,       kDbTypeBigInt, kDbTypeFloat,
                                         kDbTypeDecimal, kDbTypeFile,     kDbTypeTimestamp, kDbTypeDate,   kDbTypeBool};
  return types;
}

CDbColumnDlg::CDbColumnDlg(const std::vector<DbColumn>& list, int position, bool mayChange, DbColumn& c,
                           QWidget* parent)
    : ui::Dialog(kColumn, parent), column(c), list_(list), position_(position), mayChange_(mayChange) {
  set_buddies(*this, {{0, kIdColumnId}, {1, kIdColumnName}, {2, kIdColumnType}, {3, kIdDecimals}, {4, kIdDefault}});
}

namespace {
// The shown form of the stored default "~". OnOK recognises an untouched default by comparing with
// this same text, so filling the box and reading it must both go through here.
QString last_input_text() { return QStringLiteral("[%1]").arg(text(u"ids_lastinput", u"Last input")); }
}  // namespace

bool CDbColumnDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* types = control_as<QComboBox>(kIdColumnType);
  for (int t : Types()) types->addItem(qs(DbColumnTypeText(t)), t);
  auto* def = control_as<QComboBox>(kIdDefault);
  def->addItem(last_input_text());
  SetRange(kIdDecimals, 0, kMaxScale);
  // The starting value for a new column; an existing user column replaces it below with its own
  // scale.
  SetPos(kIdDecimals, 2);
  if (position_ >= 0) {
    SetDlgItemText(kIdColumnId, qs(column.fieldName));
    // A name equal to the ID is shown as blank, and OnOK turns a blank name back into the ID.
    if (column.caption != column.fieldName) SetDlgItemText(kIdColumnName, qs(column.caption));
    CheckDlgButton(kIdIndex, column.indexed);
    if (position_ >= 3) {
      // A type that the box does not offer gives -1 from findData, and the first entry is shown in
      // its place.
      types->setCurrentIndex(std::max(0, types->findData(static_cast<int>(column.type))));
      if (IsDbValueType(column.type)) {
        if (column.defaultText == u"~") def->setCurrentIndex(0);
        else def->setEditText(qs(column.defaultText));
      }
      SetPos(kIdDecimals, column.scale);
      EnableControl(kIdColumnId, mayChange_);
      EnableControl(kIdColumnType, mayChange_);
    } else {
      // A built-in column can have its name changed and nothing else.
      for (int id : {kIdColumnId, kIdColumnType, kIdDefault, kIdIndex, kIdDecimals}) EnableControl(id, false);
      types->setCurrentIndex(std::max(0, types->findData(static_cast<int>(column.type))));
    }
  }
  OnChanged();
  if (position_ >= 0 && position_ < 3)
    EnableControl(kIdDefault, false), EnableControl(kIdIndex, false), EnableControl(kIdDecimals, false);
  return true;
}

// Derives the enabled controls from the chosen type: Define and the default for types that take a
// value, decimals for decimal columns, the index for anything but a file. For a built-in column
// these stay as OnInitDialog set them, so that changing the name does not open them again.
void CDbColumnDlg::OnChanged() {
  const int t = control_as<QComboBox>(kIdColumnType)->currentData().toInt();
  const bool fixed = position_ >= 0 && position_ < 3;
  EnableControl(kIdDefine, !fixed && IsDbValueType(t));
  if (!fixed) {
    EnableControl(kIdDefault, IsDbValueType(t));
    EnableControl(kIdIndex, t != kDbTypeFile);
    EnableControl(kIdDecimals, t == kDbTypeDecimal);
  }
  // An empty or malformed ID keeps OK disabled; whether the ID is already in use is checked in
  // OnOK.
  EnableControl(ui::IDOK, IsDbIdentifier(us(GetDlgItemText(kIdColumnId).trimmed())));
}

// Runs the checks first and writes to the column afterwards, so a refused input leaves the dialog
// open and the column's ID, type and default as they were.
void CDbColumnDlg::OnOK() {
  const QString id = GetDlgItemText(kIdColumnId).trimmed();
  if (id.isEmpty()) return;
  // Case does not count, so "Size" and "size" clash. The column being edited is skipped, or it
  // would collide with itself.
  for (int i = 0; i < static_cast<int>(list_.size()); ++i)
    if (i != position_ && kbase::u16_iequals(list_[i].fieldName, us(id)))
      return FailValidation(kIdColumnId, u"ids_errsameid", ui::MB_ICONWARNING);
  QString name = GetDlgItemText(kIdColumnName).trimmed();
  // The fallback comes before the name check, so it is checked as well: ID "artist" with a blank
  // name is refused when another column is already named "Artist".
  if (name.isEmpty()) name = id;
  for (int i = 0; i < static_cast<int>(list_.size()); ++i)
    if (i != position_ && kbase::u16_iequals(list_[i].caption, us(name)))
      return FailValidation(kIdColumnName, u"ids_errsamename", ui::MB_ICONWARNING);
  const int type = control_as<QComboBox>(kIdColumnType)->currentData().toInt();
  int scale = column.scale;
  // The decimals are read for a decimal user column; otherwise the scale it already had is kept.
  if (type == kDbTypeDecimal && (position_ < 0 || position_ >= 3) && !GetDlgItemInt(kIdDecimals, scale, 0, kMaxScale)) return;
  // "~" means that a new record starts with the last input. An emptied box is stored as an empty
  // default instead, and the record then starts blank.
  std::u16string def = u"~";
  if (IsDbValueType(type)) {
    auto* box = control_as<QComboBox>(kIdDefault);
    const QString typed = box->currentText().trimmed();
    if (typed != last_input_text()) {
      def = us(typed);
      if (!typed.isEmpty()) {
        if (is_int(type)) {
          auto v = parse_int(typed);
          if (!v) return FailValidation(kIdDefault, u"ids_integerinvalid", ui::MB_ICONWARNING);
          if (!CheckDbIntegerRange(type, *v)) return FocusControl(kIdDefault);
        } else if (is_real(type) && !parse_real(typed)) {
          return FailValidation(kIdDefault, u"ids_inputv", ui::MB_ICONWARNING);
        } else if (column.choiceOnly) {
          // The comparison is exact, so a default that differs from a listed value in case alone
          // is refused.
          auto values = SplitValueList(column.valueList);
          if (std::find(values.begin(), values.end(), def) == values.end())
            return FailValidation(kIdDefault, u"ids_inputv", ui::MB_ICONWARNING);
        }
      }
    }
  } else {
    // A type that takes no values must not keep a list defined while another type was chosen.
    column.valueList.clear();
  }
  if (position_ < 0 || position_ >= 3) {
    column.fieldName = us(id);
    column.type = static_cast<std::int16_t>(type);
    column.scale = scale;
    column.defaultText = def;
    // The box may still be ticked from an earlier type after it was disabled, so the type is
    // tested again.
    column.indexed = type != kDbTypeFile && IsDlgButtonChecked(kIdIndex);
  }
  column.caption = us(name);
  ui::Dialog::OnOK();
}

// The value dialog gets local copies, which are dropped on Cancel. The type comes from the box and
// not from the column, because a newly chosen type reaches the column in OnOK.
void CDbColumnDlg::OnDefine() {
  std::vector<std::u16string> values = SplitValueList(column.valueList);
  bool choice = column.choiceOnly;
  const int t = control_as<QComboBox>(kIdColumnType)->currentData().toInt();
  CDbValueDlg d(values, t, choice, this);
  if (d.DoModal() != ui::IDOK) return;
  column.valueList = JoinValueList(values);
  column.choiceOnly = choice;
}

// ---- value lists --------------------------------------------------------------------------------

CDbValueDlg::CDbValueDlg(std::vector<std::u16string>& v, int type, bool& choiceOnly, QWidget* parent)
    : ui::Dialog(kValue, parent), values(v), type_(type), choiceOnly_(choiceOnly) {
  // Row i of this list is values[i]; OnAdd and OnDelete change both together to keep it so.
  list_ = new QListWidget(this);
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 3, 1);
}

bool CDbValueDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (auto& v : values) list_->addItem(qs(v));
  CheckDlgButton(kIdEnumType, choiceOnly_);
  OnEnumType();
  return true;
}

// A column restricted to its list would accept nothing if the list were empty, so that combination
// disables OK. An empty list without the restriction is allowed. Adding and deleting values call
// this again, since either can change the answer.
void CDbValueDlg::OnEnumType() { EnableControl(ui::IDOK, !(IsDlgButtonChecked(kIdEnumType) && values.empty())); }

void CDbValueDlg::OnAdd() {
  CDbValueNameDlg d(type_, values, this);
  if (d.DoModal() != ui::IDOK) return;
  values.push_back(d.value);
  list_->addItem(qs(d.value));
  OnEnumType();
}

void CDbValueDlg::OnDelete() {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(values.size())) return;
  values.erase(values.begin() + row);
  // takeItem hands the item over to the caller, who then has to delete it.
  delete list_->takeItem(row);
  OnEnumType();
}

void CDbValueDlg::OnOK() {
  // The flag is written back on OK alone, while the value list has been changing since the first
  // Add or Delete. A caller that must survive Cancel therefore passes its own copy of the list, as
  // OnDefine does.
  choiceOnly_ = IsDlgButtonChecked(kIdEnumType);
  ui::Dialog::OnOK();
}

const ui::CommandTable CDbValueDlg::kTable(&ui::Dialog::kCommands,
                                           {ui::on_command(kIdAdd, &CDbValueDlg::OnAdd),
                                            ui::on_command(kIdDelete, &CDbValueDlg::OnDelete),
                                            ui::on_command(kIdEnumType, &CDbValueDlg::OnEnumType)});

CDbValueNameDlg::CDbValueNameDlg(int type, const std::vector<std::u16string>& existing, QWidget* parent)
    : ui::Dialog(kValueName, parent), type_(type), existing_(existing) {}

bool CDbValueNameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  setWindowTitle(text(u"ids_enum", u"Value"));
  OnChanged();
  return true;
}

void CDbValueNameDlg::OnChanged() { EnableControl(ui::IDOK, !GetDlgItemText(kIdValueText).trimmed().isEmpty()); }

void CDbValueNameDlg::OnOK() {
  QString t = GetDlgItemText(kIdValueText).trimmed().left(kMaxValueLength);
  if (t.isEmpty()) return;
  // A listed value has to be a legal entry for the column's type, so numbers are checked here in
  // the same way as a column's default.
  if (is_int(type_)) {
    auto v = parse_int(t);
    if (!v) return FailValidation(kIdValueText, u"ids_integerinvalid", ui::MB_ICONWARNING);
    if (!CheckDbIntegerRange(type_, *v)) return FocusControl(kIdValueText);
  } else if (is_real(type_) && !parse_real(t)) {
    return FailValidation(kIdValueText, u"ids_inputv", ui::MB_ICONWARNING);
  }
  // The text is kept as typed and not normalised, so for an integer column "1" and "01" count as
  // two different values.
  value = us(t);
  if (std::find(existing_.begin(), existing_.end(), value) != existing_.end())
    return FailValidation(kIdValueText, u"ids_errsamename", ui::MB_ICONINFORMATION);
  ui::Dialog::OnOK();
}

const ui::CommandTable CDbValueNameDlg::kTable(&ui::Dialog::kCommands, {ui::on_notify(kIdValueText, ui::EN_CHANGE,
                                                                                      &CDbValueNameDlg::OnChanged)});

const ui::CommandTable CDbColumnDlg::kTable(&ui::Dialog::kCommands,
                                            {ui::on_command(kIdDefine, &CDbColumnDlg::OnDefine),
                                             ui::on_notify(kIdColumnType, ui::CBN_SELCHANGE, &CDbColumnDlg::OnChanged),
                                             ui::on_notify(kIdColumnId, ui::EN_CHANGE, &CDbColumnDlg::OnChanged),
                                             ui::on_notify(kIdColumnName, ui::EN_CHANGE, &CDbColumnDlg::OnChanged)});

// ---- a new record -------------------------------------------------------------------------------

CDbInserDlg::CDbInserDlg(const std::vector<DbColumn>& columns, QWidget* parent)
    : ui::Dialog(kInsert, parent), columns_(columns) {
  grid_ = new CDbPropertyGridCtrl(this);
  // The grid is not part of the template, so it is given its control id by hand, as object name
  // and as property.
  grid_->setObjectName(QString::number(kIdRecordGrid));
  grid_->setProperty("ui_control_id", kIdRecordGrid);
  auto* g = static_cast<QGridLayout*>(layout());
  // The grid takes every new pixel; OK and Cancel stay together at the bottom centre.
  g->addWidget(grid_, 0, 0, 1, 4);
  g->setRowStretch(0, 1);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(3, 1);
  setSizeGripEnabled(true);
}

bool CDbInserDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  grid_->SetBoolLabels(text(u"ids_true", u"Yes"), text(u"ids_false", u"No"));
  const QDateTime clock = QDateTime::currentDateTime();
  // Rebuilds the time without its milliseconds, so that a new record starts on a whole second.
  const QDateTime now(clock.date(), QTime(clock.time().hour(), clock.time().minute(), clock.time().second()));
  // Each user column adds one row, so row r belongs to column r + 3. OnOK maps the rows back in
  // that way, and skipping a column here would shift the values after it.
  for (size_t i = 3; i < columns_.size(); ++i) {
    const DbColumn& c = columns_[i];
    const QString name = qs(c.caption.empty() ? c.fieldName : c.caption);
    // Last inputs are filed by column ID alone, so databases with the same column ID share them.
    const QString last = qs(store().GetProfileString(u"DbDef", c.fieldName, u""));
    CDbGridProperty* row = nullptr;
    if (c.type == kDbTypeTimestamp || c.type == kDbTypeDate) {
      row = new CPropertyGridDateTimeProperty(name, now, c.type, static_cast<int>(i) + kDateTimeEditorIdBase);
    } else if (c.type == kDbTypeFile) {
      row = new CPropertyGridFileProperty(name);
    } else if (c.type == kDbTypeBool) {
      // Starts as Yes unless the default is "0", or is "~" and the last input was "0". With
      // nothing remembered yet, a "~" column therefore starts as Yes.
      row = new CDbGridProperty(name, !(c.defaultText == u"0" || (c.defaultText == u"~" && last == QStringLiteral("0"))));
    } else {
      QString initial = c.defaultText == u"~" ? last : qs(c.defaultText);
      const std::vector<std::u16string> values = IsDbValueType(c.type) ? SplitValueList(c.valueList)
                                                                      : std::vector<std::u16string>{};
      // A restricted row cannot be typed into, so it has to start on a listed value. If the last
      // input was "blue" and the list now holds red and green, the row starts on red.
      if (c.choiceOnly && !values.empty() &&
          std::find(values.begin(), values.end(), us(initial)) == values.end())
        initial = qs(values.front());
      row = new CDbGridProperty(name, initial);
      for (const std::u16string& v : values) row->AddOption(qs(v));
      // Typing stays possible when the list is empty, even for a restricted column, as there would
      // be nothing to choose from.
      row->AllowEdit(values.empty() || !c.choiceOnly);
    }
    grid_->AddProperty(row);
  }
  PropertyGridSetLeftColumnPercent(grid_, kNamePercent);
  grid_->SetCurSel(0);
  grid_->setFocus(Qt::OtherFocusReason);
  adjustSize();
  return true;
}

// Collects the rows in a local list and hands it over at the end. A row that fails is selected and
// the dialog stays open, with the values member and the remembered inputs unchanged.
void CDbInserDlg::OnOK() {
  grid_->EndEditItem();  // the value being typed counts
  const int rows = grid_->GetPropertyCount();
  std::vector<DbFieldValue> out(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    const DbColumn& c = columns_[static_cast<size_t>(i) + 3];
    CDbGridProperty* row = grid_->GetProperty(i);
    DbFieldValue& v = out[static_cast<size_t>(i)];
    // Covers timestamp and date columns alike, since both were given this kind of row.
    if (auto* d = dynamic_cast<CPropertyGridDateTimeProperty*>(row)) {
      v.value = to_systemtime(d->value());
      continue;
    }
    if (row->is_bool()) {
      v.value = row->flag();
      continue;
    }
    if (c.type == kDbTypeFile) {
      const QString path = row->value_text().trimmed();
      v.value = us(path);
      // No path means no attachment: the value is an empty text and the file data stays unset.
      if (path.isEmpty()) continue;
      // A folder or an empty file is no attachment; the reading passes them over in silence.
      const std::filesystem::path file(us(path));
      std::error_code ec;
      // When file_size fails it returns a huge number and not zero, so the error code needs its
      // own test at the end.
      if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) == 0 || ec) {
        grid_->SetCurSel(i);
        ui::MessageBox(text(u"ids_erropenfile", u"The file cannot be opened."), ui::MB_OK | ui::MB_ICONWARNING, this);
        return;
      }
      // Other failures are said by the reading.
      if (!ReadFileToBlob(v.file, file)) return grid_->SetCurSel(i);
      continue;
    }
    QString t = row->value_text();
    if (is_real(c.type) || is_int(c.type)) {
      // A blank number is taken as zero, written "0.0" for real types and "0" for integers, before
      // the entry is checked.
      if (t.trimmed().isEmpty()) t = is_real(c.type) ? QStringLiteral("0.0") : QStringLiteral("0");
      std::u16string checked;
      const DbEntryError e = CheckDbNumberEntry(c.type, us(t), checked);
      if (e != DbEntryError::none) {
        grid_->SetCurSel(i);
        if (e == DbEntryError::outOfRange) return ShowDbEntryError(e, c.type);
        ui::MessageBox(text(is_real(c.type) ? u"ids_inputv" : u"ids_integerinvalid", u"The value entered is not valid."),
                       ui::MB_OK | ui::MB_ICONWARNING, this);
        return;
      }
      // The text handed back by the check is stored, not the one typed.
      v.value = checked;
      continue;
    }
    if (c.type == kDbTypeText && !DbTextFits(c, us(t))) {
      grid_->SetCurSel(i);
      ui::MessageBox(qs(DbTextTooLongText(c)), ui::MB_OK | ui::MB_ICONWARNING, this);
      return;
    }
    v.value = us(t);
  }
  // The last input of every "~" column, for the next record.
  for (int i = 0; i < rows; ++i) {
    // This second pass runs after every row was accepted, so a refused record leaves no traces.
    // Dates hold neither a text nor a flag and are therefore not remembered; their rows start at
    // the current time.
    const DbColumn& c = columns_[static_cast<size_t>(i) + 3];
    if (c.defaultText != u"~" || c.type == kDbTypeFile) continue;
    const DbVariant& v = out[static_cast<size_t>(i)].value;
    if (auto* s = std::get_if<std::u16string>(&v)) store().WriteProfileString(u"DbDef", c.fieldName, *s);
    // The same "1" and "0" that OnInitDialog reads back for a yes/no row.
    if (auto* b = std::get_if<bool>(&v)) store().WriteProfileString(u"DbDef", c.fieldName, *b ? u"1" : u"0");
  }
  values = std::move(out);
  ui::Dialog::OnOK();
}

// ---- shown columns -----------------------------------------------------------------------------

namespace {
constexpr ui::ControlSpec kShowControls[] = {
    {ui::IDOK, K::default_button, u"OK", 1, 0},
    {ui::IDCANCEL, K::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kShow{1707, u"IDD_DBSHOW", u"Show/Hide Column", kShowControls};
}  // namespace

CDbShowDlg::CDbShowDlg(std::vector<DbColumn>& c, QWidget* parent) : ui::Dialog(kShow, parent), columns(c) {
  list_ = new QListWidget(this);
  static_cast<QGridLayout*>(layout())->addWidget(list_, 0, 0, 1, 2);
  connect(list_, &QListWidget::itemChanged, this, [this] {
    // OK needs at least two ticked columns. Filling the list in OnInitDialog fires this signal
    // too, so the button is already right when the dialog opens.
    int checked = 0;
    for (int i = 0; i < list_->count(); ++i) checked += list_->item(i)->checkState() == Qt::Checked;
    EnableControl(ui::IDOK, checked > 1);
  });
}

bool CDbShowDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (const DbColumn& c : columns) {
    auto* item = new QListWidgetItem(qs(c.caption), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(c.visible ? Qt::Checked : Qt::Unchecked);
  }
  return true;
}

void CDbShowDlg::OnOK() {
  // Lists the indexes whose visibility flipped, for the caller to act on. The columns are first
  // touched here, so Cancel leaves them alone.
  changed.clear();
  for (int i = 0; i < list_->count() && i < static_cast<int>(columns.size()); ++i) {
    const bool on = list_->item(i)->checkState() == Qt::Checked;
    if (on != columns[i].visible) {
      columns[i].visible = on;
      changed.push_back(i);
    }
  }
  ui::Dialog::OnOK();
}

// ---- options ------------------------------------------------------------------------------------

CDbOptionDlg::CDbOptionDlg(QWidget* parent) : ui::Dialog(kOption, parent) {
  set_buddies(*this, {{3, kIdDecimalList}, {4, kIdDateFormatList}});
}

bool CDbOptionDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kIdSearchHelp, text(u"ids_sqllike", u"In SQL mode % stands for any text and _ for one character."));
  const bool sql = store().GetProfileInt(kDbSection, u"Search", 0) != 0;
  CheckDlgButton(kIdSearchSql, sql);
  CheckDlgButton(kIdSearchNormal, !sql);
  auto* dec = control_as<QComboBox>(kIdDecimalList);
  for (int i = 0; i <= kDbMaxDecimals; ++i) dec->addItem(QString::number(i));
  const DbDisplayOptions o = LoadDbDisplayOptions();
  // The entries run from 0 upwards, so the index is the number of decimals itself.
  dec->setCurrentIndex(o.decimals);
  auto* df = control_as<QComboBox>(kIdDateFormatList);
  for (const DbDateFormat& f : kDbDateFormats) df->addItem(QString::fromLatin1(f.name));
  // A stored format above 7 is shown as entry 7. OnOK compares with the same limit: with 9 stored
  // and entry 7 still chosen nothing counts as changed, and the 9 is not overwritten.
  df->setCurrentIndex(std::min(o.dateFormat, 7));
  return true;
}

void CDbOptionDlg::OnOK() {
  const DbDisplayOptions o = LoadDbDisplayOptions();
  const int df = std::clamp(control_as<QComboBox>(kIdDateFormatList)->currentIndex(), 0, kDbMaxDateFormat);
  const int dec = std::clamp(control_as<QComboBox>(kIdDecimalList)->currentIndex(), 0, kDbMaxDecimals);
  const int search = IsDlgButtonChecked(kIdSearchNormal) ? kDbSearchNormal : kDbSearchSqlLike;
  // The three flags compare with the stored settings, so they have to be worked out before the
  // writes below. DbOptionsCommand reads them to decide what to refresh.
  dateFormatChanged = df != std::min(o.dateFormat, 7);
  decimalsChanged = dec != o.decimals;
  searchChanged = search != store().GetProfileInt(kDbSection, u"Search", 0);
  if (dateFormatChanged) store().WriteProfileInt(kDbSection, u"DateFormat", df);
  store().WriteProfileInt(kDbSection, u"Decimal", dec);
  store().WriteProfileInt(kDbSection, u"Search", search);
  ui::Dialog::OnOK();
}

void DbOptionsCommand() {
  CDbOptionDlg d;
  if (d.DoModal() != ui::IDOK) return;
  // The settings are stored by now; without an open window there is nothing to refresh.
  CDbFrame* f = CurrentDbFrame();
  if (!f) return;
  // Reopening comes first and returns, so the lighter refreshes below are not run on top of it.
  if (d.dateFormatChanged) return ReopenDatabase();
  // A pattern written for one mode means something else in the other, as * and % are not
  // interchangeable, so the old search is cleared and run again empty.
  if (d.searchChanged && !f->state.searchText.empty() && IsCurrentDbOpen()) {
    f->state.searchText.clear();
    f->state.searchField.clear();
    f->OnFind();
  } else if (d.decimalsChanged) {
    // Loads the current page again, so its numbers appear with the new decimals and the user stays
    // where they were.
    f->GoToPage(f->pageIndex);
  }
}

// ---- wait ---------------------------------------------------------------------------------------

std::function<std::int64_t()> CWaitDlg::clock = [] {
  // Milliseconds from a steady clock, so that a change of the system time neither cuts the wait
  // short nor prolongs it.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
};

bool CWaitDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(kIdWaitText, QString::number(ms_ / 1000));
  SetTimer(kWaitTimer, 1000);
  return true;
}

// Measures the elapsed time by the clock instead of counting ticks, so late ticks do not stretch
// the wait. With 5000 ms, a tick at 2010 shows "2/5", one at exactly 5000 shows "5/5", and the
// first one past 5000 closes the dialog.
ui::LRESULT CWaitDlg::OnTimer(ui::Message& m) {
  if (m.wParam != kWaitTimer) return 0;
  const std::int64_t elapsed = clock() - start_;
  if (elapsed > static_cast<std::int64_t>(ms_)) {
    // Stopped before the dialog ends, so that no further tick reaches a dialog that is closing.
    KillTimer(kWaitTimer);
    EndDialog(ui::IDCANCEL);
    return 0;
  }
  SetDlgItemText(kIdWaitText, QStringLiteral("%1/%2").arg(elapsed / 1000).arg(ms_ / 1000));
  return 0;
}

const ui::MessageTable CWaitDlg::kMessages =
    ui::message_table<CWaitDlg>(&ui::Dialog::kMessages, {{ui::WM_TIMER, &CWaitDlg::OnTimer}});

// Blocks until the dialog closes and drops its result, so the caller cannot tell a finished wait
// from one the user cancelled.
void ShowWaitDialog(unsigned ms) {
  CWaitDlg d(ms);
  d.DoModal();
}

// ---- commands -----------------------------------------------------------------------------------

bool InsertIntoDatabase(std::vector<DbImageFile>& images) {
  // False stands for no current database, for Cancel and for a failed insert alike.
  CDb* db = CurrentDb();
  if (!db) return false;
  CDbInserDlg d(db->columns);
  if (d.DoModal() != ui::IDOK) return false;
  auto values = std::make_shared<std::vector<DbFieldValue>>(std::move(d.values));
  bool ok = false;
  // The lambda uses this function's locals by reference and so depends on the call waiting for it.
  // The exception is caught inside, on the worker's side, and ok stays false unless the insert
  // returned normally.
  RunOnWorkerAndWait([&] {
    try {
      InsertDbRecord(*db, images, *values);
      ok = true;
    } catch (const DbException& e) {
      ShowDbException(e);
    }
  });
  // Posted and not called, so the window refreshes from its own message loop after this function
  // has moved on.
  if (ok)
    if (CDbFrame* f = CurrentDbFrame()) ui::PostMessage(f->hwnd(), kMsgDbRefresh, 1);
  return ok;
}

namespace {
// The two steps of the creation wizard on the caller's settings and columns; true after Finish.
bool RunNewDbWizard(COdbcSourceImpl& settings, std::vector<DbColumn>& columns) {
  // Back starts the loop again with fresh dialogs over the same settings and columns, so both
  // steps reopen with their earlier input. Cancel in either step ends the whole wizard.
  for (;;) {
    CDbConnectDlg step1(settings, true);
    if (step1.DoModal() != ui::IDOK) return false;
    CDbStep2Dlg step2(columns);
    const int r = step2.DoModal();
    if (r == kDbWizardBack) continue;
    return r == ui::IDOK;
  }
}
}  // namespace

void DbNewCommand() {
  COdbcSourceImpl settings;
  settings.Load();
  std::vector<DbColumn> columns;
  // The built-in columns have to go in before the wizard opens, because the column step treats
  // positions 0 to 2 as fixed and asks for more than three columns.
  AddBuiltInDbColumns(columns);
  // A failure has shown its message: the wizard comes back with everything as typed (the password
  // and the columns too), so that one wrong value costs no more than its correction.
  for (;;) {
    if (!RunNewDbWizard(settings, columns)) return;
    // Saved before the creation is tried, so the connection is remembered even if that fails.
    settings.Save();
    std::unique_ptr<CDb> db;
    RunOnWorkerAndWait([&] { db = CreateDbFromWizard(settings, columns); });
    if (!db) continue;
    // The old window goes whole (closing only its contents left an empty window to be shown again),
    // and the old connection on the worker, after the old window's work.
    if (db_ui().closeDbFrame) db_ui().closeDbFrame();
    std::unique_ptr<CDb> old = TakeCurrentDb();
    // With no earlier database the pointer is null and the reset does nothing.
    RunOnWorkerAndWait([&] { old.reset(); });
    // The new database becomes the current one before the window opens, so that the window can
    // find it.
    SetCurrentDb(std::move(db));
    if (db_ui().openDbFrame) db_ui().openDbFrame();
    return;
  }
}

void DbDropCommand() {
  if (!IsCurrentDbOpen()) return;
  // No is the default button, so a hasty Enter does not delete anything.
  if (ui::MessageBox(text(u"ids_dbdrop", u"Remove the database with all its records and images?"),
                     ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES)
    return;
  // The window goes first and the database stops being the current one before its tables are
  // dropped, so neither can be used while they disappear.
  if (db_ui().closeDbFrame) db_ui().closeDbFrame();
  std::unique_ptr<CDb> db = TakeCurrentDb();
  RunOnWorkerAndWait([&] { DropDbTables(*db); });
  db.reset();
}

}  // namespace kdb
