/*
 * Lets the user edit the length units and choose the current length unit, the angle unit and the
 * sidebar's show-all-angles option. The length page copies the live unit table when it is
 * constructed, and its add, delete and mark actions change that copy. A row of its list has the
 * same number as its table slot, so the used slots must stay contiguous from slot 0. Adding runs a
 * modal dialog that checks its input against the working copy. On apply each page compares its
 * state with the live one, then writes, refreshes and notifies only where something differs.
 */
#include "measure_ui/options/unit_pages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>
#include <cstring>

#include "measure/layers/hub.h"
#include "measure/settings/drawing_settings.h"
#include "measure_ui/options/options_common.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {
constexpr ui::ControlSpec kAddUnitControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {CAddunitDlg::kName, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"S&cale Factor:", 1, 0},
    {CAddunitDlg::kRatio, ui::ControlKind::edit, u"", 1, 1, 1, 2},
    {-3, ui::ControlKind::label, u"&Symbol:", 2, 0},
    {CAddunitDlg::kSymbol, ui::ControlKind::edit, u"", 2, 1, 1, 2},
    {CAddunitDlg::kHelp, ui::ControlKind::label, u"", 3, 0, 1, 3},
    {1, ui::ControlKind::default_button, u"OK", 4, 1},
    {2, ui::ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kAddUnitDialog{533, u"IDD_ADDUNIT", u"Add Unit", kAddUnitControls};

// The buttons sit in row 1 because row 0 of the grid is taken by the list that OnInitDialog
// creates.
constexpr ui::ControlSpec kUnitControls[] = {
    {CUnitPage::kAdd, ui::ControlKind::button, u"A&dd...", 1, 1},
    {CUnitPage::kDelete, ui::ControlKind::button, u"De&lete", 1, 2},
};
constexpr ui::DialogTemplate kUnitDialog{1360, u"IDD_UNIT", u"Length Unit", kUnitControls};

constexpr ui::ControlSpec kAunitControls[] = {
    {-1, ui::ControlKind::label, u"A&ngle unit:", 0, 0},
    {CAunitPage::kUnit, ui::ControlKind::combo, u"", 0, 1},
    {CAunitPage::kShowAll, ui::ControlKind::check, u"&Show all the angle units in the measurement sidebar.", 1, 0, 1,
     2},
};
constexpr ui::DialogTemplate kAunitDialog{532, u"IDD_AUNIT", u"Angle Unit", kAunitControls};

// These indexes address both the list columns and the width table, whose widths pass through Dpi96
// before use. A new column needs an entry here, a header key and the column count 5 raised in
// OnInitDialog.
constexpr int kColName = 0, kColCurrent = 1, kColAbbr = 2, kColType = 3, kColRatio = 4;
constexpr int kColumnWidths[] = {120, 70, 56, 70, 80};

QString Text(const char16_t* s) { return QString::fromUtf16(s); }

// Cuts the text to units - 1 characters so that a terminator fits: a 16-unit array holds at most
// 15. The whole array is zeroed first because OnApply compares these arrays byte for byte, and
// leftovers behind the terminator would make equal texts look different.
void CopyText(char16_t* dst, std::size_t units, const QString& s) {
  const std::u16string t = s.left(int(units) - 1).toStdU16String();
  std::fill(dst, dst + units, u'\0');
  std::copy(t.begin(), t.end(), dst);
}

// The radio mark of the current unit, drawn by the style in the size of a check box.
class RadioDelegate final : public QStyledItemDelegate {
 public:
  // The page is kept by pointer and its current row is read at each paint, so moving the mark
  // needs a repaint but no change to the items.
  RadioDelegate(const CUnitPage* page, QObject* parent) : QStyledItemDelegate(parent), page_(page) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(p, option, index);
    if (index.column() != kColCurrent) return;
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : nullptr;
    if (!style) return;
    QStyleOptionButton b;
    const int size = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w);
    // Centres the mark with integer halving: a 13-pixel indicator around centre x 100 starts at x
    // 94.
    b.rect = QRect(option.rect.center().x() - size / 2, option.rect.center().y() - size / 2, size, size);
    b.state = QStyle::State_Enabled | (index.row() == page_->current ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &b, p, w);
  }

 private:
  const CUnitPage* page_;
};
}  // namespace

// ---- add unit -----------------------------------------------------------------------------------------

CAddunitDlg::CAddunitDlg(const UnitTable* table, QWidget* parent) : ui::Dialog(kAddUnitDialog, parent), table_(table) {}

const ui::CommandTable CAddunitDlg::kTable(&ui::Dialog::kCommands,
                                           {ui::on_notify(kName, ui::EN_CHANGE, &CAddunitDlg::OnChange),
                                            ui::on_notify(kRatio, ui::EN_CHANGE, &CAddunitDlg::OnChange),
                                            ui::on_notify(kSymbol, ui::EN_CHANGE, &CAddunitDlg::OnChange)});

bool CAddunitDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The field accepts 64 characters while Validate rejects 64 or more, so a name of full length
  // reaches the too-long message and 63 is the longest that passes. The symbol works the same way
  // with 16 and 15.
  control_as<QLineEdit>(kName)->setMaxLength(kUnitNameMax);
  control_as<QLineEdit>(kSymbol)->setMaxLength(kUnitSymbolMax);
  SetDlgItemText(kName, name);
  SetDlgItemText(kSymbol, symbol);
  SetDlgItemText(kRatio, FormatG(ratio));
  SetDlgItemText(kHelp, Tr(u"ids_addunit"));
  // Comes after the texts are set, because a text change can run OnChange, which sets the state of
  // OK itself.
  EnableControl(1, false);
  return true;
}

// Leaves out the comparison with the table, so a duplicate name or symbol does not grey out OK;
// OnOK reports it with a message instead.
void CAddunitDlg::OnChange() { EnableControl(1, Validate(false).key == nullptr); }

// Returns the first failure in the order name, symbol, ratio, duplicate name, duplicate symbol.
// Name and symbol are judged without surrounding blanks, so a name of spaces counts as empty.
CAddunitDlg::Failure CAddunitDlg::Validate(bool againstTable) const {
  const QString n = GetDlgItemText(kName).trimmed();
  const QString s = GetDlgItemText(kSymbol).trimmed();
  if (n.isEmpty()) return {u"ids_errnullname", kName};
  if (n.size() >= kUnitNameMax) return {u"ids_nametolong", kName};
  if (s.isEmpty()) return {u"ids_unitsymbol", kSymbol};
  if (s.size() >= kUnitSymbolMax) return {u"ids_symboltolong", kSymbol};
  double r = 0;
  // Both bounds are exclusive, so 1e36 itself fails. Negating the whole range test also rejects
  // NaN, for which both comparisons are false.
  if (!ParseDouble(GetDlgItemText(kRatio), &r) || !(r > kUnitRatioMin && r < kUnitRatioMax))
    return {u"ids_invalidratio", kRatio};
  // Case is ignored, so "MM" clashes with an existing "mm". Both loops stop at the first unused
  // slot, and a null table skips the comparison.
  if (againstTable && table_) {
    for (int i = 0; i < kUnitSlots && table_->slots[size_t(i)].used; ++i)
      if (n.compare(Text(table_->slots[size_t(i)].name), Qt::CaseInsensitive) == 0) return {u"ids_sameunit", kName};
    for (int i = 0; i < kUnitSlots && table_->slots[size_t(i)].used; ++i)
      if (s.compare(Text(table_->slots[size_t(i)].abbreviation), Qt::CaseInsensitive) == 0)
        return {u"ids_samesymbol", kSymbol};
  }
  return {};
}

// The result fields are written only after the full check passes; on a failure they keep their old
// values and the base OnOK is not called. The trimmed texts go back into the fields first, so the
// user sees what was checked.
void CAddunitDlg::OnOK() {
  const Failure f = Validate(true);
  if (f.key) {
    SetDlgItemText(kName, GetDlgItemText(kName).trimmed());
    SetDlgItemText(kSymbol, GetDlgItemText(kSymbol).trimmed());
    return FailValidation(f.control, f.key, ui::MB_ICONINFORMATION);
  }
  name = GetDlgItemText(kName).trimmed();
  symbol = GetDlgItemText(kSymbol).trimmed();
  // The return value can be ignored because Validate has just parsed the same text.
  ParseDouble(GetDlgItemText(kRatio), &ratio);
  ui::Dialog::OnOK();
}

// ---- length unit ----------------------------------------------------------------------------------------

CUnitPage::CUnitPage() : ui::PropertyPage(kUnitDialog), table(Units()), current(Units().lengthUnit) {}

const ui::CommandTable CUnitPage::kTable(&ui::Dialog::kCommands, {ui::on_command(kAdd, &CUnitPage::OnAdd),
                                                                  ui::on_command(kDelete, &CUnitPage::OnDelete)});

bool CUnitPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // The list is not part of the dialog template, so it is created here, placed in the free grid
  // row and put before the Add button in the tab order.
  list_ = new QTableWidget(0, 5, this);
  list_->setObjectName(QString::number(kList));
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->setItemDelegate(new RadioDelegate(this, list_));
  QStringList headers;
  for (const char16_t* k : {u"ids_lunit0", u"ids_lunit1", u"ids_lunit2", u"ids_type", u"ids_lunit4"}) headers << Tr(k);
  list_->setHorizontalHeaderLabels(headers);
  for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, Dpi96(kColumnWidths[c]));
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setMinimumSize(Dpi96(420), Dpi96(260));
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(list_, 0, 0, 1, 3);
  setTabOrder(list_, control(kAdd));
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == kColCurrent) ClickCurrentMark(row);
  });
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  // From the keyboard: Space makes the focused row the current unit.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), list_, nullptr, nullptr, Qt::WidgetShortcut);
  // With no focused row currentRow() is -1, which ClickCurrentMark ignores.
  connect(space, &QShortcut::activated, this, [this] { ClickCurrentMark(list_->currentRow()); });
  Fill();
  EnableControl(kDelete, false);
  return true;
}

// Rebuilds all rows from the working table, which also drops the selection. Stopping at the first
// unused slot makes row i show slot i, and the other methods use a row directly as a slot index.
// Before the list exists it does nothing, so the table can be changed earlier.
void CUnitPage::Fill() {
  if (!list_) return;
  list_->setRowCount(0);
  for (int i = 0; i < kUnitSlots && table.slots[size_t(i)].used; ++i) {
    const UnitSlot& s = table.slots[size_t(i)];
    const int row = list_->rowCount();
    list_->insertRow(row);
    auto cell = [&](int column, const QString& text, Qt::Alignment a) {
      auto* item = new QTableWidgetItem(text);
      item->setTextAlignment(a | Qt::AlignVCenter);
      item->setToolTip(text);
      list_->setItem(row, column, item);
    };
    cell(kColName, Text(s.name), Qt::AlignLeft);
    cell(kColCurrent, QString(), Qt::AlignHCenter);
    cell(kColAbbr, Text(s.abbreviation), Qt::AlignHCenter);
    cell(kColType, Tr(s.builtIn ? u"ids_sysunit" : u"ids_userunit"), Qt::AlignHCenter);
    // A ratio of zero or less has no usable scale and is shown as "NA".
    cell(kColRatio, s.ratio > 0 ? FormatG(s.ratio) : QStringLiteral("NA"), Qt::AlignHCenter);
  }
}

// Shared by the mouse and the Space key. A click on the row that is already current returns early,
// so it does not mark the page as modified.
void CUnitPage::ClickCurrentMark(int row) {
  if (row < 0 || row >= kUnitSlots || !table.slots[size_t(row)].used || row == current) return;
  current = row;
  if (list_) list_->viewport()->update();
  SetModified(true);
}

void CUnitPage::SelectRow(int row) {
  if (list_) list_->selectRow(row);
}

// Delete is enabled just for a used slot that is not built in; an empty selection gives row -1 and
// disables it.
void CUnitPage::OnSelection() {
  const auto rows = list_ ? list_->selectionModel()->selectedRows() : QModelIndexList{};
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  EnableControl(kDelete,
                row >= 0 && row < kUnitSlots && table.slots[size_t(row)].used && table.slots[size_t(row)].builtIn == 0);
}

// Makes no check of name, symbol or ratio: OnAdd passes values the dialog has accepted, and
// another caller must do the same. Texts too long for the slot are cut by CopyText.
bool CUnitPage::AddUnit(const QString& name, const QString& symbol, double ratio) {
  const int slot = table.FirstFree();
  if (slot < 0) {
    ui::MessageBox(Tr(u"ids_toomanyunit"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return false;
  }
  UnitSlot& s = table.slots[size_t(slot)];
  s = UnitSlot{};
  CopyText(s.name, std::size(s.name), name);
  // The one symbol the user typed fills both the abbreviation and the symbol of the slot.
  CopyText(s.abbreviation, std::size(s.abbreviation), symbol);
  CopyText(s.symbol, std::size(s.symbol), symbol);
  s.used = 1;
  s.builtIn = 0;
  s.ratio = ratio;
  Fill();
  SetModified(true);
  return true;
}

void CUnitPage::OnAdd() {
  // The dialog gets the working copy, so a clash with a unit that was added but not yet applied is
  // found too.
  CAddunitDlg dlg(&table, this);
  if (dlg.DoModal() != int(ui::IDOK)) return;
  AddUnit(dlg.name, dlg.symbol, dlg.ratio);
}

// Built-in units, unused slots and rows out of range are refused here as well, independent of the
// button state.
void CUnitPage::DeleteRow(int row) {
  if (row < 0 || row >= kUnitSlots || !table.slots[size_t(row)].used || table.slots[size_t(row)].builtIn) return;
  EnableControl(kDelete, false);
  // Keeps the mark on the same unit after the shift: with current 5, deleting row 3 gives 4, while
  // deleting row 5 itself falls back to slot 0. Rows behind the current one need no change.
  if (row == current) current = 0;
  else if (row < current) --current;
  // Closes the gap, since the loops over the table stop at the first unused slot and would miss
  // the units behind it. The last slot is then cleared, or a full table would keep its last unit
  // twice.
  for (int i = row; i + 1 < kUnitSlots; ++i) table.slots[size_t(i)] = table.slots[size_t(i + 1)];
  table.slots[kUnitSlots - 1] = UnitSlot{};
  Fill();
  SetModified(true);
}

void CUnitPage::OnDelete() {
  const auto rows = list_->selectionModel()->selectedRows();
  if (!rows.isEmpty()) DeleteRow(rows.first().row());
}

// Compares contents rather than the modified flag, so adding a unit and deleting it again sends no
// notification.
bool CUnitPage::OnApply() {
  UnitTable& live = Units();
  bool same = current == live.lengthUnit;
  for (int i = 0; same && i < kUnitSlots; ++i) {
    const UnitSlot& a = table.slots[size_t(i)];
    const UnitSlot& b = live.slots[size_t(i)];
    same = a.builtIn == b.builtIn && a.used == b.used && a.ratio == b.ratio &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.abbreviation, b.abbreviation, sizeof a.abbreviation) == 0 &&
           std::memcmp(a.symbol, b.symbol, sizeof a.symbol) == 0;
  }
  if (!same) {
    // Copies just the slots and the length unit. Assigning the whole table would also put back the
    // angle unit as it was when this page was constructed, undoing a change applied by the angle
    // page.
    live.slots = table.slots;
    live.lengthUnit = current;
    RefreshLiveMeasureSettings();
    NotifyMeasureOptionChanged(kEvUnitTable, true);
  }
  return ui::PropertyPage::OnApply();
}

// ---- angle unit -----------------------------------------------------------------------------------------

CAunitPage::CAunitPage() : ui::PropertyPage(kAunitDialog) {}

const ui::CommandTable CAunitPage::kTable(&ui::Dialog::kCommands,
                                          {ui::on_notify(kUnit, ui::CBN_SELCHANGE, &CAunitPage::Modified),
                                           ui::on_command(kShowAll, &CAunitPage::Modified)});

bool CAunitPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* combo = control_as<QComboBox>(kUnit);
  for (const char16_t* k : {u"ids_angle0", u"ids_angle1", u"ids_angle2"}) combo->addItem(Tr(k));
  // The entry index is the stored angle unit. A stored value outside 0 to 2 is clamped for
  // display, so 5 shows entry 2, and applying then stores 2.
  combo->setCurrentIndex(std::clamp(Units().angleUnit, 0, 2));
  CheckDlgButton(kShowAll, Drawing().showAllAngle);
  return true;
}

// The two settings are compared and announced separately, so toggling the check box alone sends no
// angle-unit event. An index of -1, with nothing selected, leaves the unit as it is.
bool CAunitPage::OnApply() {
  const int unit = control_as<QComboBox>(kUnit)->currentIndex();
  if (unit >= 0 && unit != Units().angleUnit) {
    Units().angleUnit = unit;
    RefreshLiveMeasureSettings();
    NotifyMeasureOptionChanged(kEvAngleUnit, true);
  }
  const bool all = IsDlgButtonChecked(kShowAll);
  if (all != Drawing().showAllAngle) {
    Drawing().showAllAngle = all;
    RefreshLiveMeasureSettings();
    NotifyMeasureOptionChanged(kEvShowAllAngles, false, true);
  }
  return ui::PropertyPage::OnApply();
}

}  // namespace kmeasure
