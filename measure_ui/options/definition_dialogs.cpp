/*
 * Runs the dialogs with which the user defines measurement types, extra column and row names, and
 * Lua script objects. The list dialogs edit a vector called working, a nested dialog hands its
 * result back in public members after OK, and new entries get a fresh key from NewDefinitionKey.
 * Each visible list runs parallel to its vector, so a row number is also the vector index and both
 * must change together. For measurement types, OK passes the vector to CommitMeasureTypes, which
 * replaces the shared Defs() entry, drops scripts whose type has gone, saves, and refreshes the
 * measurement pane. The script dialog reads the types in Defs() and builds one LuaObject from a
 * file it has read and tested.
 */
#include "measure_ui/options/definition_dialogs.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QUuid>
#include <algorithm>

#include "measure/layers/hub.h"
#include "measure/shapes/script.h"
#include "measure/shapes/shape.h"
#include "measure_ui/options/options_common.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {
// Ties a kind number to the key of its display name, which Tr looks up when the name is shown. The
// table's order is purely one of display, so the numbers jump (19 follows 5); code that needs a
// kind must read the kind field and not use the row.
struct KindName {
  ObjectKind kind;
  const char16_t* key;
};
// In display order.
constexpr KindName kKinds[] = {
    {2, u"ids_point"},        {3, u"ids_angle3p"},    {4, u"ids_angle4p"},      {5, u"ids_line"},
    {19, u"ids_vline"},       {20, u"ids_hline"},     {27, u"ids_line3p"},      {28, u"ids_vline3p"},
    {29, u"ids_hline3p"},     {30, u"ids_linemulti"}, {6, u"ids_rect2p"},       {33, u"ids_rect3p"},
    {7, u"ids_ellipse2p"},    {31, u"ids_ellipse5p"}, {32, u"ids_ellipse3p"},   {8, u"ids_polygon"},
    {10, u"ids_parallel"},    {23, u"ids_line4"},     {11, u"ids_vertical4p"},  {18, u"ids_vertical3p"},
    {12, u"ids_arc"},         {13, u"ids_circle1"},   {14, u"ids_circle2"},     {15, u"ids_circle3"},
    {16, u"ids_annulus2"},    {17, u"ids_annulus3"},  {21, u"ids_twocircle3p"}, {22, u"ids_twocircle2p"},
    {24, u"ids_curve1"},      {25, u"ids_curve2"},    {34, u"ids_pdegree"},     {35, u"ids_chollowness"},
    {36, u"ids_phollowness"}, {37, u"ids_fratio"},
};
// A row index into kKinds, not a kind number: row 3 holds kind 5. Inserting or moving entries
// ahead of that row changes the preselection in both CLuaobjDlg and the object box of CLuaDlg.
constexpr int kDefaultKindRow = 3;  // the line
// Standard columns a script may compute, and the result kind each suggests.
constexpr int kScriptColumns[] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
// The order must follow the values of ValueKind, because CLuaDlg casts in both directions between
// the position in this list and the enum. A new kind also needs the upper limit 6 of the clamp in
// CLuaDlg::OnOK raised.
constexpr const char16_t* kValueKindKeys[] = {u"ids_real",  u"ids_sheet5", u"ids_angle", u"ids_sheet4",
                                              u"ids_perct", u"ids_bool",   u"ids_str"};
constexpr int kNotAKind = 255;  // item data from here on names a measurement or row type

// Gives only a starting value for the type box, which the user may change afterwards. Of the
// columns in kScriptColumns, 12, 15, 18 and 19 have no case of their own and come out as Real.
ValueKind SuggestedValueKind(int column) {
  switch (column) {
    case 3:
    case 5:
    case 9:
    case 10:
    case 11:
    case 14:
    case 16:
    case 20:
    case 21: return ValueKind::Length;
    case 4: return ValueKind::Area;
    case 6:
    case 13: return ValueKind::Angle;
    case 17: return ValueKind::Percent;
    default: return ValueKind::Real;
  }
}

// The list itself has no entry in these templates. OnInitDialog adds it in code to the grid cells
// left free here, in this dialog row 0 across columns 0 to 2 above the buttons.
constexpr ui::ControlSpec kLuaobjControls[] = {
    {1, ui::ControlKind::default_button, u"OK", 1, 1},
    {2, ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kLuaobjDialog{1626, u"IDD_LUAOBJ", u"Object", kLuaobjControls};

constexpr ui::ControlSpec kAddMeatypeControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {CAddMeatypeDlg::kName, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {CAddMeatypeDlg::kAdd, ui::ControlKind::button, u"&Add...", 1, 2},
    {CAddMeatypeDlg::kDelete, ui::ControlKind::button, u"&Delete", 2, 2},
    {1, ui::ControlKind::default_button, u"OK", 4, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kAddMeatypeDialog{1632, u"IDD_ADDMEATYPE", u"Object", kAddMeatypeControls};

constexpr ui::ControlSpec kMeatypeControls[] = {
    {CMeatypeDlg::kAdd, ui::ControlKind::button, u"&Add...", 0, 1},
    {CMeatypeDlg::kDelete, ui::ControlKind::button, u"&Delete", 1, 1},
    {1, ui::ControlKind::default_button, u"OK", 3, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kMeatypeDialog{1633, u"IDD_MEATYPE", u"Object", kMeatypeControls};

// Shared by the column and the row dialog, which differ in template id, name and title alone, so a
// change to these controls shows in both.
constexpr ui::ControlSpec kTypeListControls[] = {
    {CTypeListDlg::kAdd, ui::ControlKind::button, u"&Add...", 0, 1},
    {CTypeListDlg::kDelete, ui::ControlKind::button, u"&Delete", 1, 1},
    {1, ui::ControlKind::default_button, u"OK", 3, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kColtypeDialog{1635, u"IDD_COLTYPE", u"Column", kTypeListControls};
constexpr ui::DialogTemplate kRowtypeDialog{1637, u"IDD_ROWTYPE", u"Row", kTypeListControls};

constexpr ui::ControlSpec kLuaControls[] = {
    {-1, ui::ControlKind::label, u"&Column:", 0, 0},
    {CLuaDlg::kColumn, ui::ControlKind::combo, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"&Object:", 1, 0},
    {CLuaDlg::kObject, ui::ControlKind::combo, u"", 1, 1, 1, 2},
    {-3, ui::ControlKind::label, u"&Type:", 2, 0},
    {CLuaDlg::kType, ui::ControlKind::combo, u"", 2, 1, 1, 2},
    {-4, ui::ControlKind::label, u"Co&de:", 3, 0},
    {CLuaDlg::kPath, ui::ControlKind::edit, u"", 3, 1},
    {CLuaDlg::kBrowse, ui::ControlKind::button, u"&Browse...", 3, 2},
    {1, ui::ControlKind::default_button, u"OK", 4, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kLuaDialog{1625, u"IDD_LUA", u"Custom", kLuaControls};

// Creates a list and places it in the dialog's grid; the dialog is its Qt parent and deletes it.
// The arguments run row, row span, column, column span, which differs from the order
// QGridLayout::addWidget takes, so the call below swaps the middle two. Without a grid layout the
// list still exists but is not laid out.
QListWidget* AddList(ui::Dialog* d, int id, int row, int rowSpan, int column, int columnSpan) {
  auto* l = new QListWidget(d);
  l->setObjectName(QString::number(id));
  l->setMinimumSize(Dpi96(220), Dpi96(180));
  if (auto* g = qobject_cast<QGridLayout*>(d->layout())) g->addWidget(l, row, column, rowSpan, columnSpan);
  return l;
}

}  // namespace

// Built once, on the first call, in the order of kKinds. The returned reference stays valid for
// the rest of the program.
const std::vector<ObjectKind>& OfferedObjectKinds() {
  static const std::vector<ObjectKind> v = [] {
    std::vector<ObjectKind> k;
    for (const KindName& n : kKinds) k.push_back(n.kind);
    return k;
  }();
  return v;
}

// Gives an empty string for a kind outside kKinds, so a caller that joins names gets a blank entry
// and no error.
QString GetObjectKindName(ObjectKind kind) {
  for (const KindName& n : kKinds)
    if (n.kind == kind) return Tr(n.key);
  return {};
}

// A random UUID of 36 characters without braces. Scripts refer to types by this key and not by
// name, so it has to be unique and must stay the same once given out.
std::string NewDefinitionKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// An empty result means that the number has no header text; CTypeNameDlg::OnOK relies on this to
// skip such numbers.
QString StandardColumnHeader(int kind) {
  const char16_t* key = ColumnKey(kind);
  return key ? Tr(key) : QString();
}

// Empty means that the script passed. TestLuaChunk reports two conditions by the fixed words
// "main" and "script", which become translated messages here; any other text is shown to the user
// unchanged.
QString TestLuaScript(const std::string& code) {
  const std::string e = TestLuaChunk(code);
  if (e.empty()) return {};
  if (e == "main") return Tr(u"ids_luanomain");
  if (e == "script") return Tr(u"ids_errfileformat");
  return QString::fromStdString(e);
}

// ---- one kind ---------------------------------------------------------------------------------------------

CLuaobjDlg::CLuaobjDlg(QWidget* parent) : ui::Dialog(kLuaobjDialog, parent) {}

// The kind number travels with each item as user data, so OnOK does not depend on the row order.
bool CLuaobjDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = AddList(this, 1136, 0, 1, 0, 3);
  for (const KindName& n : kKinds) {
    auto* item = new QListWidgetItem(Tr(n.key), list_);
    item->setData(Qt::UserRole, n.kind);
  }
  list_->setCurrentRow(kDefaultKindRow);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
  list_->setFocus();
  return true;
}

// A list can keep a current item that is no longer selected, hence both tests; in that case OK
// does nothing and the dialog stays open. A double click comes through here too.
void CLuaobjDlg::OnOK() {
  QListWidgetItem* item = list_->currentItem();
  if (!item || !item->isSelected()) return;
  kind = item->data(Qt::UserRole).toInt();
  ui::Dialog::OnOK();
}

// ---- a new measurement type --------------------------------------------------------------------------------

CAddMeatypeDlg::CAddMeatypeDlg(QWidget* parent) : ui::Dialog(kAddMeatypeDialog, parent) {}

const ui::CommandTable CAddMeatypeDlg::kTable(&ui::Dialog::kCommands,
                                              {ui::on_notify(kName, ui::EN_CHANGE, &CAddMeatypeDlg::UpdateOk),
                                               ui::on_command(kAdd, &CAddMeatypeDlg::OnAdd),
                                               ui::on_command(kDelete, &CAddMeatypeDlg::OnDelete)});

// OK starts disabled because a new type has neither a name nor kinds yet; UpdateOk enables it
// later.
bool CAddMeatypeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = AddList(this, kList, 1, 3, 0, 2);
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { EnableControl(kDelete, !list_->selectedItems().isEmpty()); });
  setTabOrder(control(kName), list_);
  EnableControl(1, false);
  EnableControl(kDelete, false);
  return true;
}

// A measurement type needs a name that is not just blanks and at least two kinds. This has to run
// after every change to either, so OnAdd and OnDelete call it as well as the edit field's
// notification.
void CAddMeatypeDlg::UpdateOk() { EnableControl(1, !GetDlgItemText(kName).trimmed().isEmpty() && kinds.size() >= 2); }

// The kind goes to the end of both the vector and the list, which keeps their indexes equal. The
// same kind may be added more than once, for example two lines in one type.
void CAddMeatypeDlg::OnAdd() {
  CLuaobjDlg d(this);
  if (d.DoModal() != int(ui::IDOK)) return;
  kinds.push_back(d.kind);
  list_->addItem(GetObjectKindName(d.kind));
  UpdateOk();
}

// The current row survives clearSelection, so the isSelected test is what stops a second Delete
// from removing a neighbour the user never picked.
void CAddMeatypeDlg::OnDelete() {
  const int row = list_->currentRow();
  if (row < 0 || !list_->currentItem()->isSelected()) return;
  kinds.erase(kinds.begin() + row);
  // takeItem hands the item over to the caller, so it must be deleted here.
  delete list_->takeItem(row);
  list_->clearSelection();
  EnableControl(kDelete, false);
  UpdateOk();
}

// The name is compared exactly, including case, with the translated names of the built-in kinds
// and with the types in Defs(), since CLuaDlg offers both in one box. On a clash the message
// appears and the dialog stays open.
void CAddMeatypeDlg::OnOK() {
  const QString n = GetDlgItemText(kName).trimmed();
  bool taken = false;
  for (const KindName& k : kKinds) taken = taken || n == Tr(k.key);
  if (Defs().measureTypes)
    for (const MeasureType& t : *Defs().measureTypes) taken = taken || n == QString::fromStdU16String(t.name);
  if (taken) return FailValidation(kName, u"ids_errsamename", ui::MB_ICONINFORMATION);
  name = n;
  ui::Dialog::OnOK();
}

// ---- measurement types -------------------------------------------------------------------------------------

CMeatypeDlg::CMeatypeDlg(std::vector<MeasureType> w, QWidget* parent)
    : ui::Dialog(kMeatypeDialog, parent), working(std::move(w)) {}

const ui::CommandTable CMeatypeDlg::kTable(&ui::Dialog::kCommands, {ui::on_command(kAdd, &CMeatypeDlg::OnAdd),
                                                                    ui::on_command(kDelete, &CMeatypeDlg::OnDelete)});

bool CMeatypeDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = new QTableWidget(0, 2, this);
  list_->setObjectName(QString::number(kList));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->setShowGrid(true);
  list_->setHorizontalHeaderLabels({Tr(u"ids_name"), Tr(u"ids_type")});
  list_->setMinimumSize(Dpi96(420), Dpi96(220));
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(list_, 0, 0, 5, 1);
  // Leaves room for the frame and a vertical scroll bar before the width is split. With w at 395
  // the name column gets 395 * 30 / 100 = 118 pixels, and the last column stretches over the rest.
  const int w = list_->minimumWidth() - Dpi96(8) - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  list_->setColumnWidth(0, w * 30 / 100);
  list_->horizontalHeader()->setStretchLastSection(true);
  for (const MeasureType& t : working) AddRow(t);
  connect(list_, &QTableWidget::itemSelectionChanged, this,
          [this] { EnableControl(kDelete, !list_->selectionModel()->selectedRows().isEmpty()); });
  setTabOrder(list_, control(kAdd));
  EnableControl(kDelete, false);
  return true;
}

// Appends one row showing the kinds joined by "; ". It touches the table only, so the caller must
// put the type at the same position in working.
void CMeatypeDlg::AddRow(const MeasureType& t) {
  QStringList names;
  for (ObjectKind k : t.kinds) names << GetObjectKindName(k);
  const int row = list_->rowCount();
  list_->insertRow(row);
  list_->setItem(row, 0, new QTableWidgetItem(QString::fromStdU16String(t.name)));
  list_->setItem(row, 1, new QTableWidgetItem(names.join(QStringLiteral("; "))));
}

// The key is made here, after the nested dialog has accepted the name and kinds, so a cancelled
// entry uses none.
void CMeatypeDlg::OnAdd() {
  CAddMeatypeDlg d(this);
  if (d.DoModal() != int(ui::IDOK)) return;
  MeasureType t{NewDefinitionKey(), d.name.toStdU16String(), d.kinds};
  working.push_back(t);
  AddRow(t);
}

void CMeatypeDlg::OnDelete() {
  auto rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // Qt gives the selected rows in no promised order, so they are sorted to find the topmost. Only
  // that one is removed: with rows 4 and 2 selected, row 2 goes and the other stays.
  std::sort(rows.begin(), rows.end());
  const int row = rows.first().row();
  working.erase(working.begin() + row);
  list_->removeRow(row);
  list_->clearSelection();
  EnableControl(kDelete, false);
}

// The one place where the working copy reaches the shared definitions; Cancel simply drops it.
void CMeatypeDlg::OnOK() {
  ui::Dialog::OnOK();
  CommitMeasureTypes(working);
}

// Takes the complete new list, not a change to the old one. The order matters: the list is
// replaced first, because the references of the script objects are resolved against it, and the
// pane is rebuilt last so that it shows the final state.
void CommitMeasureTypes(std::vector<MeasureType> list) {
  Definitions& d = Defs();
  // An empty list is stored as no value at all, matching the readers here, which test the optional
  // before they loop over it.
  if (!list.empty()) d.measureTypes = std::move(list);
  else d.measureTypes.reset();
  // Script objects refer by key: those whose type has gone leave with it.
  if (d.luaObjects) {
    ResolveReferences(d);
    SaveLuaObjects();
  }
  SaveMeasureTypes();
  if (MeasureListPane* p = Hub().measurePane) {
    p->RebuildRows();
    p->SyncSelection();
  }
}

// ---- column and row names -----------------------------------------------------------------------------------

CTypeNameDlg::CTypeNameDlg(std::vector<std::u16string> taken, bool, QWidget* parent)
    : CNameDlg(std::u16string(), kMaximum, parent), taken_(std::move(taken)) {}

// The name is trimmed and cut to maximum - 1 characters before the comparison, so that two long
// names that become equal by cutting are caught. With a maximum of 32, a name of 40 characters
// keeps its first 31. Both the names already taken and the standard column headers are refused.
void CTypeNameDlg::OnOK() {
  QString t = GetDlgItemText(kEdit).trimmed();
  if (t.size() >= maximum) t = t.left(maximum - 1);
  bool same = false;
  for (const std::u16string& n : taken_) same = same || t == QString::fromStdU16String(n);
  for (int k = 1; k <= kStandardColumns + 1 && !same; ++k)
    same = !StandardColumnHeader(k).isEmpty() && t == StandardColumnHeader(k);
  if (same) return FailValidation(kEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
  text = t.toStdU16String();
  ui::Dialog::OnOK();
}

CTypeListDlg::CTypeListDlg(bool columns, std::vector<std::pair<std::string, std::u16string>> w, QWidget* parent)
    : ui::Dialog(columns ? kColtypeDialog : kRowtypeDialog, parent), working(std::move(w)), columns_(columns) {}

const ui::CommandTable CTypeListDlg::kTable(&ui::Dialog::kCommands, {ui::on_command(kAdd, &CTypeListDlg::OnAdd),
                                                                     ui::on_command(kDelete, &CTypeListDlg::OnDelete)});

bool CTypeListDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = AddList(this, kList, 0, 5, 0, 1);
  for (const auto& [key, name] : working) list_->addItem(QString::fromStdU16String(name));
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { EnableControl(kDelete, !list_->selectedItems().isEmpty()); });
  setTabOrder(list_, control(kAdd));
  EnableControl(kDelete, false);
  return true;
}

// The names taken come from working, so entries added since the dialog opened count too.
void CTypeListDlg::OnAdd() {
  std::vector<std::u16string> taken;
  for (const auto& e : working) taken.push_back(e.second);
  CTypeNameDlg d(taken, columns_, this);
  if (d.DoModal() != int(ui::IDOK)) return;
  working.emplace_back(NewDefinitionKey(), d.text);
  list_->addItem(QString::fromStdU16String(d.text));
}

// Edits working and the list together and leaves Defs() alone.
void CTypeListDlg::OnDelete() {
  const int row = list_->currentRow();
  if (row < 0 || !list_->currentItem()->isSelected()) return;
  working.erase(working.begin() + row);
  delete list_->takeItem(row);
  list_->clearSelection();
  EnableControl(kDelete, false);
}

// ---- script object ---------------------------------------------------------------------------------------------

CLuaDlg::CLuaDlg(const std::vector<LuaObject>* working, QWidget* parent)
    : ui::Dialog(kLuaDialog, parent), working_(working) {}

const ui::CommandTable CLuaDlg::kTable(&ui::Dialog::kCommands,
                                       {ui::on_notify(kColumn, ui::CBN_SELCHANGE, &CLuaDlg::OnColumn),
                                        ui::on_notify(kPath, ui::EN_CHANGE, &CLuaDlg::UpdateOk),
                                        ui::on_command(kBrowse, &CLuaDlg::OnBrowse)});

// The item data tells OnOK what was chosen. A standard column carries an int and a user column its
// key as a string; a built-in kind carries an int, while measurement and row types carry a pair of
// "m" or "r" and the key. The tag is needed because both sorts of type share one box.
bool CLuaDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const Definitions& d = Defs();
  auto* column = control_as<QComboBox>(kColumn);
  {
    // The first item added to an empty combo box becomes current and would signal a column choice
    // while the type box is still empty. The index is then set to -1 so that the user has to
    // choose a column.
    const QSignalBlocker b(column);
    for (int k : kScriptColumns) column->addItem(StandardColumnHeader(k), k);
    if (d.columnTypes)
      for (const ColumnType& t : *d.columnTypes)
        column->addItem(QString::fromStdU16String(t.name), QString::fromStdString(t.key));
    column->setCurrentIndex(-1);
  }
  auto* type = control_as<QComboBox>(kType);
  for (const char16_t* k : kValueKindKeys) type->addItem(Tr(k));
  type->setCurrentIndex(0);
  auto* object = control_as<QComboBox>(kObject);
  for (const KindName& n : kKinds) object->addItem(Tr(n.key), n.kind);
  if (d.measureTypes)
    for (const MeasureType& t : *d.measureTypes)
      object->addItem(QString::fromStdU16String(t.name),
                      QStringList{QStringLiteral("m"), QString::fromStdString(t.key)});
  if (d.rowTypes)
    for (const RowType& t : *d.rowTypes)
      object->addItem(QString::fromStdU16String(t.name),
                      QStringList{QStringLiteral("r"), QString::fromStdString(t.key)});
  object->setCurrentIndex(kDefaultKindRow);
  EnableControl(1, false);
  return true;
}

// A user column has a string as its data and says nothing about its values, so it suggests Real.
// Each new column choice overwrites the type picked before.
void CLuaDlg::OnColumn() {
  const QVariant v = control_as<QComboBox>(kColumn)->currentData();
  const ValueKind k = v.typeId() == QMetaType::Int ? SuggestedValueKind(v.toInt()) : ValueKind::Real;
  control_as<QComboBox>(kType)->setCurrentIndex(int(k));
  UpdateOk();
}

// Object and type are not tested, as both boxes have a selection from the start. Whether the file
// can be read is found out in OnOK.
void CLuaDlg::UpdateOk() {
  EnableControl(1, control_as<QComboBox>(kColumn)->currentIndex() >= 0 && !GetDlgItemText(kPath).trimmed().isEmpty());
}

// The dialog starts from the path already typed, and cancelling it leaves that path in place.
void CLuaDlg::OnBrowse() {
  ui::FileDialogRequest r;
  r.open = true;
  r.filter = QStringLiteral("Lua Files (*.lua)|*.lua|All Files (*.*)|*.*||");
  r.default_ext = QStringLiteral("lua");
  r.file_name = GetDlgItemText(kPath).trimmed();
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (f.ok && !f.paths.isEmpty()) SetDlgItemText(kPath, f.paths.first());
}

// Checks run from cheap to costly, and each failure leaves the dialog open at the field concerned.
// The script's text is copied into the result and the path is not kept, so later edits to the file
// have no effect on the object.
void CLuaDlg::OnOK() {
  // A failed attempt leaves result partly filled. Without this reset, a first try with a standard
  // column followed by one with a user column would leave both column and columnType set.
  result = LuaObject{};
  auto* column = control_as<QComboBox>(kColumn);
  if (column->currentIndex() < 0) return FailValidation(kColumn, u"ids_errnullname", ui::MB_ICONINFORMATION);
  const QVariant cv = column->currentData();
  if (cv.typeId() == QMetaType::Int) result.column = cv.toInt();
  else result.columnType = cv.toString().toStdString();
  const QString path = GetDlgItemText(kPath).trimmed();
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
    return FailValidation(kPath, u"ids_erropenfile", ui::MB_ICONINFORMATION);
  const QByteArray bytes = file.readAll();
  file.close();
  if (bytes.isEmpty()) return FailValidation(kPath, u"ids_errfileformat", ui::MB_ICONINFORMATION);
  result.code = bytes.toStdString();
  if (const QString e = TestLuaScript(result.code); !e.isEmpty())
    return FailValidationText(kPath, e, ui::MB_ICONINFORMATION);
  // An index of -1, meaning no selection, is clamped to 0, the first kind.
  result.valueKind = ValueKind(std::clamp(control_as<QComboBox>(kType)->currentIndex(), 0, 6));
  const QVariant ov = control_as<QComboBox>(kObject)->currentData();
  // An int is a built-in kind. Anything else is the tagged pair: "m" stores the type's key and
  // marks the object as kKindMeasureObject, while the other tag stores a row type's key and leaves
  // objectKind at its default.
  if (ov.typeId() == QMetaType::Int && ov.toInt() < kNotAKind) {
    result.objectKind = ov.toInt();
  } else {
    const QStringList ref = ov.toStringList();
    if (ref.size() == 2 && ref[0] == QLatin1String("m")) {
      result.measureType = ref[1].toStdString();
      result.objectKind = kKindMeasureObject;
    } else if (ref.size() == 2) {
      result.rowType = ref[1].toStdString();
    }
  }
  if (working_)
    for (const LuaObject& o : *working_)
      if (o.column == result.column && o.columnType == result.columnType && o.measureType == result.measureType &&
          o.rowType == result.rowType)
        return FailValidation(kColumn, u"ids_sameluaerr", ui::MB_ICONINFORMATION);
  // The key is given only after every check has passed, just before the dialog closes.
  result.key = NewDefinitionKey();
  ui::Dialog::OnOK();
}

}  // namespace kmeasure
