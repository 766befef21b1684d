/*
 * Lets the user arrange the columns of the measurement sheet and reach the managers for custom
 * objects, columns, rows and scripts. The page edits its own copy of the layout, in which list row
 * i stands for slot i; check marks live in the list until TakeChecks copies them back, so that
 * must happen before slots move. Order and visibility reach the program's layout in OnApply. The
 * managers and the import work on the program's definitions at once, without waiting for Apply,
 * and then repair whatever referred to removed types.
 */
#include "measure_ui/options/list_page.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

#include "measure/layers/blob.h"
#include "measure/layers/hub.h"
#include "measure/layers/layers.h"
#include "measure/settings/measure_table.h"
#include "measure/shapes/shape.h"
#include "measure/tools/mouse_tools.h"
#include "measure_ui/options/definition_dialogs.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/panes/measure_list.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {
// The buttons take column 1, rows 1 to 9. Column 0 below the label stays free for the list, which
// OnInitDialog creates.
constexpr ui::ControlSpec kListControls[] = {
    {-1, ui::ControlKind::label, u"Define the columns of the measurement sheet:", 0, 0, 1, 2},
    {CMeasureListPage::kUp, ui::ControlKind::button, u"&Up", 1, 1},
    {CMeasureListPage::kDown, ui::ControlKind::button, u"Do&wn", 2, 1},
    {CMeasureListPage::kDefault, ui::ControlKind::button, u"De&fault", 3, 1},
    {CMeasureListPage::kCustomObject, ui::ControlKind::button, u"Custom &Object...", 4, 1},
    {CMeasureListPage::kCustomColumn, ui::ControlKind::button, u"Custom &Column...", 5, 1},
    {CMeasureListPage::kCustomRow, ui::ControlKind::button, u"Custom &Row...", 6, 1},
    {CMeasureListPage::kCustomCalculation, ui::ControlKind::button, u"Custom Ca&lculation...", 7, 1},
    {CMeasureListPage::kExport, ui::ControlKind::button, u"E&xport...", 8, 1},
    {CMeasureListPage::kImport, ui::ControlKind::button, u"&Import...", 9, 1},
};
constexpr ui::DialogTemplate kListDialog{540, u"IDD_MEASURELIST", u"Measurement Sheet", kListControls};

constexpr ui::ControlSpec kLuamanControls[] = {
    {CLuamanDlg::kAdd, ui::ControlKind::button, u"&Add...", 0, 1},
    {CLuamanDlg::kDelete, ui::ControlKind::button, u"&Delete", 1, 1},
    {1, ui::ControlKind::default_button, u"OK", 3, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kLuamanDialog{1634, u"IDD_LUAMAN", u"Custom", kLuamanControls};

constexpr const char16_t* kJmtFilter = u"Measure Table Files (*.jmt)|*.jmt|All Files (*.*)|*.*||";
// OnDefault ticks the standard columns with identities 0 to 12 and leaves the higher ones
// unticked.
constexpr int kVisibleStandardBelow = 13;
// In pixels at 96 dpi; scaled to the screen where it is used.
constexpr int kNewColumnWidth = 96;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Null when there is no pane or when the pane is of another class, so callers must test the
// result.
CMeasureList* TheList() { return dynamic_cast<CMeasureList*>(Hub().measurePane); }

int Dpi() { return ScreenDpiY(); }

// Order counts, names do not: definitions are deleted and made again, never edited, so equal keys
// mean an unchanged list.
bool SameKeys(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

// An unset list gives no keys and therefore equals an empty list coming back from a dialog.
template <class T>
std::vector<std::string> KeysOf(const std::optional<std::vector<T>>& l) {
  std::vector<std::string> k;
  if (l)
    for (const T& t : *l) k.push_back(t.key);
  return k;
}

// Closes the gap so that the used slots stay contiguous; readers take the first identity 0 after
// slot 0 as the end of the list.
void RemoveSlot(ColumnLayout& l, int i) {
  for (int j = i; j + 1 < kLayoutSlots; ++j) l.slots[size_t(j)] = l.slots[size_t(j + 1)];
  l.slots[kLayoutSlots - 1] = ColumnSlot{};
}

// Script objects follow their column and row types by key; those whose type has gone leave.
void RepairScripts() {
  Definitions& d = Defs();
  // Without script objects there is nothing to resolve, and nothing is written.
  if (!d.luaObjects) return;
  ResolveReferences(d);
  SaveLuaObjects();
}
}  // namespace

// Refreshes the headers of custom columns and drops those whose type is gone. It runs from the end
// because RemoveSlot pulls later slots down: if 5 and 6 both go, a forward loop would move 6 into
// 5 and step past it. Slot 0 is left alone.
void RepairLayoutColumnTypes(ColumnLayout& l, const Definitions& defs) {
  for (int i = kLayoutSlots - 1; i >= 1; --i) {
    ColumnSlot& s = l.slots[size_t(i)];
    if (s.identity != kColumnTypeIdentity) continue;
    if (const ColumnType* t = defs.FindColumnType(s.columnKey)) s.header = t->name;
    else RemoveSlot(l, i);
  }
}

// Removes, in the layers of all layer managers, the groups whose measurement type no longer
// exists, and returns how many went. Groups with an empty type are kept. Call it after Defs() has
// its new list.
int RepairCombinedObjects() {
  int n = 0;
  for (CLayerManager* m : LayerManagers())
    for (auto& layer : m->layers) {
      auto& g = layer->groups;
      const auto gone = [&](const ShapeGroup& x) { return !x.type.empty() && !Defs().FindMeasureType(x.type); };
      n += int(std::count_if(g.begin(), g.end(), gone));
      g.erase(std::remove_if(g.begin(), g.end(), gone), g.end());
    }
  RefindMeasureObjectType();
  return n;
}

// ---- the page ---------------------------------------------------------------------------------------------

CMeasureListPage::CMeasureListPage() : ui::PropertyPage(kListDialog), working(Layout()) {}

const ui::CommandTable CMeasureListPage::kTable(
    &ui::Dialog::kCommands,
    {ui::on_command(kUp, &CMeasureListPage::OnUp), ui::on_command(kDown, &CMeasureListPage::OnDown),
     ui::on_command(kDefault, &CMeasureListPage::OnDefault),
     ui::on_command(kCustomObject, &CMeasureListPage::OnCustomObject),
     ui::on_command(kCustomColumn, &CMeasureListPage::OnCustomColumn),
     ui::on_command(kCustomRow, &CMeasureListPage::OnCustomRow),
     ui::on_command(kCustomCalculation, &CMeasureListPage::OnCustomCalculation),
     ui::on_command(kExport, &CMeasureListPage::OnExport), ui::on_command(kImport, &CMeasureListPage::OnImport)});

bool CMeasureListPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  list_ = new QListWidget(this);
  list_->setObjectName(QString::number(kList));
  list_->setMinimumSize(Dpi96(260), Dpi96(300));
  if (auto* g = qobject_cast<QGridLayout*>(layout())) {
    // The list spans rows 1 to 10, one more than the buttons; the stretch on row 10 takes the
    // spare height and keeps the buttons together at the top.
    g->addWidget(list_, 1, 0, 10, 1);
    g->setRowStretch(10, 1);
  }
  setTabOrder(list_, control(kUp));
  // Fill blocks the list's signals, so this marks the page as modified for the user's ticks and
  // not for a refill.
  connect(list_, &QListWidget::itemChanged, this, [this] { SetModified(true); });
  connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  Fill(-1, {}, true);
  return true;
}

// Relies on rows and slots having the same index, so call it before slots are swapped, removed or
// refilled; afterwards the ticks would land on the wrong columns.
void CMeasureListPage::TakeChecks() {
  if (!list_) return;
  for (int i = 0; i < list_->count() && i < kLayoutSlots; ++i)
    working.slots[size_t(i)].visible = list_->item(i)->checkState() == Qt::Checked ? 1 : 0;
}

// Rebuilds the list from the working slots and selects the column with the given identity and key;
// a negative identity selects nothing. Pass fromLayout as true when the slots are already up to
// date, because false first overwrites their visibility with the old list's ticks.
void CMeasureListPage::Fill(int selectIdentity, const std::string& selectKey, bool fromLayout) {
  if (!list_) return;
  if (!fromLayout) TakeChecks();
  const QSignalBlocker block(list_);
  list_->clear();
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = working.slots[size_t(i)];
    // Identity 0 is a real column in slot 0 but marks an unused slot anywhere else.
    if (i > 0 && s.identity == 0) break;
    QString header = Q(s.header);
    if (header.isEmpty() && s.identity <= kStandardColumns) header = StandardColumnHeader(s.identity);
    auto* item = new QListWidgetItem(header, list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(s.visible ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, s.identity);
    item->setData(Qt::UserRole + 1, QString::fromStdString(s.columnKey));
  }
  // Custom columns share one identity, so the key is needed to tell them apart.
  if (selectIdentity >= 0)
    for (int i = 0; i < list_->count(); ++i)
      if (list_->item(i)->data(Qt::UserRole).toInt() == selectIdentity &&
          list_->item(i)->data(Qt::UserRole + 1).toString().toStdString() == selectKey) {
        list_->setCurrentRow(i);
        break;
      }
  // The blocked signals did not report the new current row, so the buttons are updated by hand.
  UpdateButtons();
}

void CMeasureListPage::SelectRow(int row) {
  if (list_) list_->setCurrentRow(row);
}

// Rows 0 and 1 are fixed. Row 2 may move down but not up, and with no selection the row is -1,
// which disables both buttons.
void CMeasureListPage::UpdateButtons() {
  const int i = list_ ? list_->currentRow() : -1;
  EnableControl(kUp, i > 2);
  EnableControl(kDown, i > 1);
}

// Moves the column in slot a to slot b and keeps it selected. The ticks are taken first, so each
// stays with its column: Swap(4, 3) leaves the former slot 4, tick included, selected in row 3.
void CMeasureListPage::Swap(int a, int b) {
  TakeChecks();
  std::swap(working.slots[size_t(a)], working.slots[size_t(b)]);
  const ColumnSlot& moved = working.slots[size_t(b)];
  Fill(moved.identity, moved.columnKey, true);
  SetModified(true);
}

void CMeasureListPage::OnUp() {
  const int i = list_->currentRow();
  if (i >= 3) Swap(i, i - 1);
}

void CMeasureListPage::OnDown() {
  const int i = list_->currentRow();
  // The bound is tested before the next slot is read. The last used row stays where it is, since
  // an unused slot must not move up between used ones.
  if (i >= 2 && i + 1 < kLayoutSlots && working.slots[size_t(i + 1)].identity != 0) Swap(i, i + 1);
}

// Puts each standard column in the slot of its own number, then the custom columns as far as slots
// remain, then clears the rest. Widths are not set here; OnApply takes them over for columns the
// program's layout also holds.
void CMeasureListPage::OnDefault() {
  Definitions& d = Defs();
  int n = 0;
  for (; n <= kStandardColumns; ++n) {
    ColumnSlot& s = working.slots[size_t(n)];
    s.identity = n;
    s.columnKey.clear();
    s.header = StandardColumnHeader(n).toStdU16String();
    s.visible = n < kVisibleStandardBelow ? 1 : 0;
  }
  if (d.columnTypes)
    for (ColumnType& t : *d.columnTypes) {
      if (n >= kLayoutSlots) break;
      ColumnSlot& s = working.slots[size_t(n++)];
      s.identity = kColumnTypeIdentity, s.columnKey = t.key, s.header = t.name, s.visible = 1;
      t.shown = true;
    }
  for (; n < kLayoutSlots; ++n) {
    ColumnSlot& s = working.slots[size_t(n)];
    s.identity = 0, s.columnKey.clear(), s.header.clear(), s.visible = 0;
  }
  Fill(-1, {}, true);
  SetModified(true);
}

bool CMeasureListPage::OnApply() {
  TakeChecks();
  if (!(working == Layout())) {
    // Brings the widths the user dragged in the list into Layout() before the page's copy replaces
    // it.
    if (CMeasureList* l = TheList()) l->SaveColumnWidths();
    // The widths the list just saved stay; the rest of the page's layout replaces the program's.
    for (int i = 0; i < kLayoutSlots; ++i)
      for (int j = 0; j < kLayoutSlots; ++j)
        if (Layout().slots[size_t(j)].identity == working.slots[size_t(i)].identity &&
            Layout().slots[size_t(j)].columnKey == working.slots[size_t(i)].columnKey &&
            (i == 0 || working.slots[size_t(i)].identity != 0)) {
          // Columns match by identity and key, wherever they now stand. Identity 0 counts for slot
          // 0 alone; otherwise unused slots would match the first column and take its width.
          working.slots[size_t(i)].width = Layout().slots[size_t(j)].width;
          break;
        }
    Layout() = working;
    RebuildMeasureList(true);
  }
  return ui::PropertyPage::OnApply();
}

// A pane that is not a CMeasureList gets its rows rebuilt but has no columns to rebuild here.
void CMeasureListPage::RebuildMeasureList(bool columns) {
  if (CMeasureList* l = TheList()) {
    if (columns) l->RebuildColumns();
    l->RebuildRows();
  } else if (MeasureListPane* p = Hub().measurePane) {
    p->RebuildRows();
  }
}

void CMeasureListPage::OnCustomObject() {
  CMeatypeDlg d(Defs().measureTypes.value_or(std::vector<MeasureType>{}), this);
  if (d.DoModal() != int(ui::IDOK)) return;
  // Groups of deleted types must go before the rows are rebuilt from what remains.
  RepairCombinedObjects();
  if (MeasureListPane* p = Hub().measurePane) {
    p->RebuildRows();
    p->SyncSelection();
  }
}

void CMeasureListPage::OnCustomRow() {
  std::vector<std::pair<std::string, std::u16string>> copy;
  if (Defs().rowTypes)
    for (const RowType& t : *Defs().rowTypes) copy.emplace_back(t.key, t.name);
  CTypeListDlg d(false, copy, this);
  if (d.DoModal() != int(ui::IDOK)) return;
  std::vector<std::string> keys;
  for (const auto& e : d.working) keys.push_back(e.first);
  // OK without a change to the keys writes no file and rebuilds nothing.
  if (SameKeys(keys, KeysOf(Defs().rowTypes))) return;
  std::vector<RowType> list;
  for (const auto& [key, name] : d.working) list.push_back(RowType{key, name});
  // An emptied list is stored as unset, not as a list of length zero.
  if (list.empty()) Defs().rowTypes.reset();
  else Defs().rowTypes = std::move(list);
  SaveRowTypes();
  // Comes after the new list is in place, because scripts are matched against Defs().
  RepairScripts();
  if (MeasureListPane* p = Hub().measurePane) {
    p->RebuildRows();
    p->SyncSelection();
  }
}

// Commits the new column types at once, then brings both layouts into line. Removed types leave
// the program's layout immediately, while added ones get a slot in the page's copy and reach the
// program's layout on Apply.
void CMeasureListPage::OnCustomColumn() {
  std::vector<std::pair<std::string, std::u16string>> copy;
  if (Defs().columnTypes)
    for (const ColumnType& t : *Defs().columnTypes) copy.emplace_back(t.key, t.name);
  CTypeListDlg d(true, copy, this);
  if (d.DoModal() != int(ui::IDOK)) return;
  std::vector<std::string> keys;
  for (const auto& e : d.working) keys.push_back(e.first);
  if (SameKeys(keys, KeysOf(Defs().columnTypes))) return;
  // Must precede the repair below, which shifts the slots of Layout() that these widths belong to.
  if (CMeasureList* l = TheList()) l->SaveColumnWidths();
  TakeChecks();
  std::vector<ColumnType> list;
  for (const auto& [key, name] : d.working) {
    ColumnType t{key, name, false};
    // Looked up while Defs() still holds the old list; a new key finds nothing and keeps false.
    if (const ColumnType* old = Defs().FindColumnType(key)) t.shown = old->shown;
    list.push_back(t);
  }
  if (list.empty()) Defs().columnTypes.reset();
  else Defs().columnTypes = std::move(list);
  SaveColumnTypes();
  RepairScripts();
  RepairLayoutColumnTypes(Layout(), Defs());
  RepairLayoutColumnTypes(working, Defs());
  if (Defs().columnTypes)
    for (const ColumnType& t : *Defs().columnTypes) {
      bool present = false;
      int free = -1;
      // Starts at 1 because slot 0 carries identity 0 without being free.
      for (int i = 1; i < kLayoutSlots; ++i) {
        const ColumnSlot& s = working.slots[size_t(i)];
        if (s.identity == kColumnTypeIdentity && s.columnKey == t.key) present = true;
        if (s.identity == 0 && free < 0) free = i;
      }
      // When all slots are taken the type still exists but gets no column in this layout.
      if (present || free < 0) continue;
      ColumnSlot& s = working.slots[size_t(free)];
      s.identity = kColumnTypeIdentity, s.columnKey = t.key, s.header = t.name, s.visible = 1;
      // At 144 dpi this gives 96 * 144 / 96 = 144 pixels.
      s.width = MulDiv(kNewColumnWidth, Dpi(), 96);
    }
  Fill(-1, {}, true);
  SetModified(true);
  RebuildMeasureList(true);
}

void CMeasureListPage::OnCustomCalculation() {
  CLuamanDlg d(Defs().luaObjects.value_or(std::vector<LuaObject>{}), this);
  // The result can be ignored: the dialog stores its list in its own OnOK, and on Cancel its copy
  // is dropped.
  d.DoModal();
}

void CMeasureListPage::OnExport() {
  // The export writes the page as it stands, including ticks and moves not yet applied.
  TakeChecks();
  ui::FileDialogRequest r;
  r.open = false;
  r.filter = QString::fromUtf16(kJmtFilter);
  r.default_ext = QStringLiteral("jmt");
  r.file_name = QCoreApplication::applicationName();
  r.overwrite_prompt = true;
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (!f.ok || f.paths.isEmpty()) return;
  if (!ExportMeasureTable(working, std::filesystem::path(f.paths.first().toStdU16String())).ok)
    ui::MessageBox(Tr(u"ids_jmtsavefailed"), ui::MB_OK | ui::MB_ICONERROR, this);
}

void CMeasureListPage::OnImport() {
  ui::FileDialogRequest r;
  r.open = true;
  r.filter = QString::fromUtf16(kJmtFilter);
  r.default_ext = QStringLiteral("jmt");
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (!f.ok || f.paths.isEmpty()) return;
  if (CMeasureList* l = TheList()) l->SaveColumnWidths();
  const ImportResult res =
      ImportMeasureTableIntoProgram(std::filesystem::path(f.paths.first().toStdU16String()), Dpi());
  // On failure the page's copy and its list are left as they were; any detail goes on a second
  // line of the message.
  if (!res.ok()) {
    QString text = Tr(u"ids_jmtimportfailed");
    if (!res.detail.empty()) text += u'\n' + QString::fromStdString(res.detail);
    ui::MessageBox(text, ui::MB_OK | ui::MB_ICONERROR, this);
    return;
  }
  RefindMeasureObjectType();
  // The imported layout is already the program's, so unapplied changes on the page give way to it
  // and the page is not marked as modified.
  working = Layout();
  Fill(-1, {}, true);
  RebuildMeasureList(true);
}

// ---- script objects ---------------------------------------------------------------------------------------

CLuamanDlg::CLuamanDlg(std::vector<LuaObject> w, QWidget* parent)
    : ui::Dialog(kLuamanDialog, parent), working(std::move(w)) {}

const ui::CommandTable CLuamanDlg::kTable(&ui::Dialog::kCommands, {ui::on_command(kAdd, &CLuamanDlg::OnAdd),
                                                                   ui::on_command(kDelete, &CLuamanDlg::OnDelete)});

bool CLuamanDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_ = new QTableWidget(0, 3, this);
  list_->setObjectName(QString::number(kList));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->setShowGrid(true);
  list_->setHorizontalHeaderLabels({Tr(u"ids_column"), Tr(u"ids_object"), Tr(u"ids_type")});
  list_->setMinimumSize(Dpi96(420), Dpi96(220));
  // Shares the minimum width among three columns, less the scroll bar and a small margin: (420 -
  // 17 - 6) / 3 gives 132 with a 17-pixel scroll bar.
  const int w = (list_->minimumWidth() - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 6) / 3;
  for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, w);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(list_, 0, 0, 5, 1);
  for (const LuaObject& o : working) AddRow(o);
  connect(list_, &QTableWidget::itemSelectionChanged, this,
          [this] { EnableControl(kDelete, !list_->selectionModel()->selectedRows().isEmpty()); });
  setTabOrder(list_, control(kAdd));
  EnableControl(kDelete, false);
  return true;
}

// Appends one row. A custom column whose type is not found shows an empty name.
void CLuamanDlg::AddRow(const LuaObject& o) {
  const Definitions& d = Defs();
  QString column;
  if (!o.columnType.empty()) {
    if (const ColumnType* t = d.FindColumnType(o.columnType)) column = Q(t->name);
  } else {
    column = StandardColumnHeader(o.column);
  }
  QString object;
  // A measurement type is tried first, then a row type, then the plain object kind; a key that
  // finds no definition falls through to the next.
  if (const MeasureType* t = o.measureType.empty() ? nullptr : d.FindMeasureType(o.measureType)) object = Q(t->name);
  else if (const RowType* r = o.rowType.empty() ? nullptr : d.FindRowType(o.rowType)) object = Q(r->name);
  else object = GetObjectKindName(o.objectKind);
  // Indexed by the number of the value kind, so the order must follow that enumeration. A number
  // outside 0 to 6 shows the first text.
  static constexpr const char16_t* kKeys[] = {u"ids_real",  u"ids_sheet5", u"ids_angle", u"ids_sheet4",
                                              u"ids_perct", u"ids_bool",   u"ids_str"};
  const int vk = int(o.valueKind);
  const QString type = Tr(vk >= 0 && vk <= 6 ? kKeys[vk] : kKeys[0]);
  const int row = list_->rowCount();
  list_->insertRow(row);
  auto* c0 = new QTableWidgetItem(column);
  // OnDelete reads the key back from this first cell to find the script object.
  c0->setData(Qt::UserRole, QString::fromStdString(o.key));
  list_->setItem(row, 0, c0);
  for (int c = 1; c < 3; ++c) {
    auto* item = new QTableWidgetItem(c == 1 ? object : type);
    item->setTextAlignment(Qt::AlignCenter);
    list_->setItem(row, c, item);
  }
}

void CLuamanDlg::OnAdd() {
  // The dialog sees the current list through a const pointer; the new object joins it after OK.
  CLuaDlg d(&working, this);
  if (d.DoModal() != int(ui::IDOK)) return;
  working.push_back(d.result);
  AddRow(d.result);
}

void CLuamanDlg::OnDelete() {
  auto rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // Sorting makes the first entry the topmost row. Even with several rows selected, one is deleted
  // per question.
  std::sort(rows.begin(), rows.end());
  const int row = rows.first().row();
  if (ui::MessageBox(Tr(u"ids_deleteitem"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) == ui::IDYES) {
    // Copied out before removeRow destroys the cell that holds it.
    const std::string key = list_->item(row, 0)->data(Qt::UserRole).toString().toStdString();
    working.erase(std::remove_if(working.begin(), working.end(), [&](const LuaObject& o) { return o.key == key; }),
                  working.end());
    list_->removeRow(row);
  }
  list_->clearSelection();
  EnableControl(kDelete, false);
}

// Replaces the program's whole script list with the edited copy, saves it and rebuilds the rows,
// whose cells may come from scripts.
void CLuamanDlg::OnOK() {
  ui::Dialog::OnOK();
  Definitions& d = Defs();
  if (!working.empty()) d.luaObjects = working;
  else d.luaObjects.reset();
  SaveLuaObjects();
  if (MeasureListPane* p = Hub().measurePane) {
    p->RebuildRows();
    p->SyncSelection();
  }
}

}  // namespace kmeasure
