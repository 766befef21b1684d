/*
 * Shows the current layer of the active layer set as a table, with a toolbar and a header menu
 * around it. The model keeps a row map and the number of rows the view has been told of; a full
 * refresh rebuilds the map and brings that number in line with it. Columns come from the shared
 * layout, so widths dragged on screen are lost on a rebuild unless SaveColumnWidths runs first.
 * SyncSelection carries the image's selection into the list, and OnRowClicked carries a click back
 * to the layer. Toolbar commands pass through Run, which calls the installed hooks for exports and
 * options.
 */
#include "measure_ui/panes/measure_list.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "image/qt/dib_qimage.h"
#include "kit/icons.h"
#include "measure/layers/services.h"
#include "measure/settings/drawing_settings.h"
#include "measure_ui/panes/column_presets.h"
#include "measure_ui/panes/name_dialog.h"
#include "measure_ui/panes/preset_manager.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kmeasure {

namespace {
constexpr int kUpdateBeatMs = 250;  // as the frame's idle pass

// A header-menu item's text in the current language, else its English text.
QString MenuText(std::uint32_t id, const char16_t* english) {
  const std::u16string t = ui::translated_menu_text(id, english);
  return QString::fromStdU16String(t.empty() ? std::u16string(english) : t);
}
}  // namespace

namespace {

QString Tr(const char16_t* key) {
  const std::u16string_view t = tavrin_string(key);
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// Zero while no row types are defined, so the row map can be built before they exist.
int RowTypeCount() { return Defs().rowTypes ? int(Defs().rowTypes->size()) : 0; }

}  // namespace

// ---- model ---------------------------------------------------------------------------------------

CLayer* MeasureListModel::Layer() const {
  CLayerManager* m = Hub().active;
  return m ? m->current : nullptr;
}

// A table has no child rows, so Qt expects 0 under a valid parent. The result is the count last
// announced to the view, which can differ from the map's count until the insert or remove signals
// have gone out.
int MeasureListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }
int MeasureListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant MeasureListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= int(columns_.size())) return {};
  if (role == Qt::TextAlignmentRole)
    return int((columns_[size_t(index.column())].leftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
  // SyncRows rebuilds the map before it announces removed rows, so the view may still ask for a
  // row past the map's end; it gets an empty value instead of a lookup out of range.
  if (role != Qt::DisplayRole || index.row() >= rows_.Count()) return {};
  const std::u16string t =
      MeasureCellText(Hub().active, Layer(), rows_, index.row(), columns_[size_t(index.column())].id);
  return QString::fromStdU16String(t);
}

QVariant MeasureListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[size_t(section)].header;
  return {};
}

// Walks the layout slots in order and keeps the visible ones, recording each one's slot number so
// that a view column can be traced back. With slots 0, 2 and 5 shown, column 1 maps to slot 2.
void MeasureListModel::RebuildColumns(int dpi) {
  beginResetModel();
  columns_.clear();
  slots_.clear();
  const ColumnLayout& layout = Layout();
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = layout.slots[size_t(i)];
    // Slot 0 is kept even with identity 0; in the later slots identity 0 marks an empty slot.
    if (!s.visible || (i > 0 && s.identity == 0)) continue;
    Column c;
    c.id = {s.identity, s.columnKey};
    c.header = QString::fromStdU16String(s.header);
    // A stored width of 10 becomes 16, 200 stays 200, and 2000 is cut to 512 at 96 dpi. The upper
    // limit grows with the dpi, the lower one does not.
    c.width = s.width <= 15 ? 16 : std::min(s.width, ScaleToDpi(512, dpi));
    c.leftAligned = i == 0;
    columns_.push_back(std::move(c));
    slots_.push_back(i);
  }
  endResetModel();
}

int MeasureListModel::SlotOfColumn(int column) const {
  return column >= 0 && column < int(slots_.size()) ? slots_[size_t(column)] : -1;
}

// A model reset, which also drops the view's selection and current row. SyncRows is the gentler
// way when objects were only added or removed.
void MeasureListModel::RebuildRows() {
  beginResetModel();
  rows_.Build(Layer(), Drawing().showSubobj, RowTypeCount());
  shownRows_ = rows_.Count();
  endResetModel();
}

// Announces a changed count as rows added or removed at the end, wherever the change really was:
// going from 5 to 8 rows inserts rows 5 to 7, going back removes the same three. The closing
// RedrawAll then repaints the rows whose contents moved. The selection survives by position, not
// by object.
void MeasureListModel::SyncRows() {
  rows_.Build(Layer(), Drawing().showSubobj, RowTypeCount());
  const int n = rows_.Count();
  if (n > shownRows_) {
    beginInsertRows({}, shownRows_, n - 1);
    shownRows_ = n;
    endInsertRows();
  } else if (n < shownRows_) {
    beginRemoveRows({}, n, shownRows_ - 1);
    shownRows_ = n;
    endRemoveRows();
  }
  RedrawAll();
}

void MeasureListModel::RedrawAll() {
  // The order of the objects may have changed: the row map follows it.
  rows_.Build(Layer(), Drawing().showSubobj, RowTypeCount());
  // A different count cannot be expressed as a data change, so the whole model is reset instead.
  if (rows_.Count() != shownRows_) return RebuildRows();
  if (shownRows_ > 0 && !columns_.empty())
    Q_EMIT dataChanged(index(0, 0), index(shownRows_ - 1, int(columns_.size()) - 1));
}

// Row numbers outside the shown range are skipped, so callers may pass the -1 of an object without
// a row, and duplicates cost only a repeated signal.
void MeasureListModel::RedrawRows(const std::vector<int>& rows) {
  if (columns_.empty()) return;
  for (int r : rows)
    if (r >= 0 && r < shownRows_) Q_EMIT dataChanged(index(r, 0), index(r, int(columns_.size()) - 1));
}

// ---- list ----------------------------------------------------------------------------------------

CMeasureList::CMeasureList(QWidget* parent) : QTableView(parent) {
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  // Equal to the smallest width RebuildColumns gives a column; a larger minimum here would widen
  // narrow columns and SaveColumnWidths would then store that.
  horizontalHeader()->setMinimumSectionSize(16);
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &CMeasureList::OnHeaderMenu);
  connect(this, &QAbstractItemView::clicked, this, &CMeasureList::OnRowClicked);
  RebuildColumns();
  // Registered last, once the model and columns are ready, because the hub's users may call the
  // list from then on.
  Hub().measurePane = this;
}

CMeasureList::~CMeasureList() {
  SaveColumnWidths();
  // Another list may have registered itself since, and its entry has to stay.
  if (Hub().measurePane == this) Hub().measurePane = nullptr;
}

// The widths are set after the model reset because the header rebuilds its sections then. They
// come from the layout, not from the screen.
void CMeasureList::RebuildColumns() {
  const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
  model_.RebuildColumns(dpi);
  for (int c = 0; c < int(model_.Columns().size()); ++c) setColumnWidth(c, model_.Columns()[size_t(c)].width);
}

void CMeasureList::SaveColumnWidths() {
  ColumnLayout& layout = Layout();
  for (int c = 0; c < int(model_.Columns().size()); ++c)
    if (const int slot = model_.SlotOfColumn(c); slot >= 0) layout.slots[size_t(slot)].width = columnWidth(c);
}

// The widths are saved while the old column numbering still holds; after the rebuild, the columns
// to the right of the hidden one move down by one and map to other slots.
void CMeasureList::HideColumn(int column) {
  const int slot = model_.SlotOfColumn(column);
  if (slot < 0) return;
  SaveColumnWidths();
  Layout().slots[size_t(slot)].visible = 0;
  RebuildColumns();
  model_.RebuildRows();
}

// A COLORREF holds red in its lowest byte while a QColor number holds blue there, so the channels
// are passed one by one. Handing over 0x0000FF whole would turn red into blue.
void CMeasureList::SetColors(COLORREF text, COLORREF background) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(GetRValue(background), GetGValue(background), GetBValue(background)));
  p.setColor(QPalette::Text, QColor(GetRValue(text), GetGValue(text), GetBValue(text)));
  setPalette(p);
}

void CMeasureList::RebuildRows() { model_.RebuildRows(); }
void CMeasureList::SyncRows() { model_.SyncRows(); }
void CMeasureList::RedrawAll() { model_.RedrawAll(); }

// Collects the rows of the objects in the record. With groups, it adds each object's combined row
// and every row after the listed ones, since a changed object can alter those too: with 6 listed
// rows of 9, rows 6, 7 and 8 are added.
void CMeasureList::RedrawRows(const LayerEventData& record, bool withGroups) {
  const MeasureRowMap& map = model_.Rows();
  std::vector<int> rows;
  for (int i = 0; i < record.count; ++i) {
    const int object = record.objectIndices[i];
    rows.push_back(map.RowOfObject(object));
    if (withGroups) rows.push_back(map.CombinedRowOfObject(object));
  }
  if (withGroups)
    for (int r = map.ListedCount(); r < map.Count(); ++r) rows.push_back(r);
  model_.RedrawRows(rows);
}

// The first row in the selection model's own order, which need not be the topmost one.
int CMeasureList::HotRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// Follows the object selected last in the image. An empty selection there returns early and leaves
// the list's own selection as it is.
void CMeasureList::SyncSelection() {
  CLayerManager* m = Hub().active;
  CLayer* layer = model_.Layer();
  if (!m || !layer || !m->view->active || m->view->selection.empty()) return;
  const int index = layer->IndexOf(m->view->selection.back());
  int row = model_.Rows().RowOfObject(index);
  // An object without a row of its own may be folded into a combined row, which stands in for it.
  if (row < 0) row = model_.Rows().CombinedRowOfObject(index);
  if (row >= 0) scrollTo(model_.index(row, 0), QAbstractItemView::EnsureVisible);
  // Scrolling to the row happens with highlighting off as well; only the selection depends on the
  // setting.
  if (!Drawing().autoHilight) return;
  // While this is set OnRowClicked does nothing, so a selection made here is not sent back to the
  // layer.
  syncing_ = true;
  if (row >= 0) selectRow(row);
  else clearSelection();
  syncing_ = false;
}

void CMeasureList::OnRowClicked(const QModelIndex& index) {
  if (syncing_ || !Drawing().autoHilight || !index.isValid()) return;
  CLayer* layer = model_.Layer();
  if (!layer) return;
  const ShapeGroup* group = nullptr;
  // With several rows selected the hot row decides, not the one clicked. The clicked row counts
  // only when nothing is left selected, as after a Ctrl+click that deselects it. The map yields a
  // shape or a group, and a row with neither selects nothing.
  kmeasure::Shape* s = model_.Rows().ObjectOfRow(*layer, HotRow() >= 0 ? HotRow() : index.row(), &group);
  if (s || group) layer->SelectListRow(s, group);
}

QString CMeasureList::SelectedRowsText() const {
  QModelIndexList rows = selectionModel()->selectedRows();
  // The selection model does not promise row order, so the rows are sorted to copy as they stand
  // on screen.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList lines;
  for (const QModelIndex& r : rows) {
    QStringList cells;
    for (int c = 0; c < model_.columnCount(); ++c)
      cells << model_.data(model_.index(r.row(), c), Qt::DisplayRole).toString();
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

void CMeasureList::DeleteSelectedObject() {
  CLayer* layer = model_.Layer();
  const int row = HotRow();
  if (!layer || row < 0) return;
  const ShapeGroup* group = nullptr;
  kmeasure::Shape* s = model_.Rows().ObjectOfRow(*layer, row, &group);
  // A row that stands for a group, or for no object, ends here without a question.
  if (!s) return;
  if (LayerMessageBox(u"ids_removeitem", kMbYesNo | kMbIconQuestion) == kIdNo) return;
  if (layer->owner) layer->owner->CallModified();
  layer->DeleteShape(s);
}

// Ctrl+C and Delete in the focused list are the list's own, ahead of the frame's Copy and Delete.
bool CMeasureList::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_C && (k->modifiers() & Qt::ControlModifier)) || k->key() == Qt::Key_Delete) {
      // Accepting the override makes Qt send the key as an ordinary press, which keyPressEvent
      // handles. Both key tests have to agree, or an accepted key would do nothing.
      e->accept();
      return true;
    }
  }
  return QTableView::event(e);
}

// Both keys are consumed even when there is nothing to copy or delete; without a selection the
// clipboard keeps its contents.
void CMeasureList::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_C && (e->modifiers() & Qt::ControlModifier)) {
    if (selectionModel()->hasSelection()) kimage::set_clipboard_text(SelectedRowsText().toStdU16String().c_str());
    return e->accept();
  }
  if (e->key() == Qt::Key_Delete) {
    DeleteSelectedObject();
    return e->accept();
  }
  QTableView::keyPressEvent(e);
}

namespace {
// The name of a new preset: trimmed, at most 255 characters, unlike every other preset's.
class CColumnPresetNameDlg final : public CNameDlg {
 public:
  explicit CColumnPresetNameDlg(QWidget* parent) : CNameDlg({}, int(kPresetNameUnits), parent) {}

 protected:
  void OnOK() override {
    std::u16string name = GetDlgItemText(kEdit).trimmed().toStdU16String();
    // Cut before the comparison, so a long name that matches an existing one in its first 255
    // units is refused as a duplicate. The limit counts UTF-16 units, so a character outside the
    // basic plane takes two.
    if (name.size() > kPresetNameUnits) name.resize(kPresetNameUnits);
    if (const auto& list = Defs().columnPresets)
      for (const ColumnPreset& p : *list)
        if (p.name == name) return FailValidation(kEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
    text = name;
    ui::Dialog::OnOK();
  }
};
}  // namespace

int CMeasureList::Dpi() const { return logicalDpiX() > 0 ? logicalDpiX() : 96; }

bool CMeasureList::AddPreset() {
  CColumnPresetNameDlg d(this);
  if (d.DoModal() != ui::IDOK_ANSWER) return false;
  // Brings the layout up to the widths on screen, since the preset is made from the layout. This
  // waits for OK so that a cancelled dialog changes nothing.
  SaveColumnWidths();
  auto& list = Defs().columnPresets;
  if (!list) list.emplace();
  list->push_back(MakeColumnPreset(Layout(), Defs(), d.text, Dpi()));
  SaveColumnPresets();
  return true;
}

bool CMeasureList::ManagePresets() {
  CColpresetManDlg d(this);
  return d.DoModal() == ui::IDOK_ANSWER;
}

// The stored preset is checked first and the checked result is applied, so a bad index or a failed
// check leaves the layout untouched. A failed check also shows a warning.
bool CMeasureList::ApplyPreset(int index) {
  const auto& list = Defs().columnPresets;
  if (!list || index < 0 || index >= int(list->size())) return false;
  const auto valid = ValidateColumnPreset((*list)[size_t(index)], Defs(), Dpi());
  if (!valid) {
    ui::MessageBox(Tr(u"ids_inputv"), ui::MB_ICONWARNING);
    return false;
  }
  ApplyColumnPreset(Layout(), *valid, Defs());
  RebuildColumns();
  model_.RebuildRows();
  return true;
}

void CMeasureList::OnHeaderMenu(const QPoint& at) {
  const int column = horizontalHeader()->logicalIndexAt(at);
  QMenu menu(this);
  QAction* hide = menu.addAction(kapp::command_icon(kCmdListHideColumn),
                                 Tr(u"ids_hide").isEmpty() ? QStringLiteral("&Hide") : Tr(u"ids_hide"));
  // Right of the last column the index is -1, which disables the entry.
  hide->setEnabled(column >= 0 && column < model_.columnCount());
  QAction* select =
      menu.addAction(kapp::command_icon(kCmdListSelectColumns), MenuText(kCmdListSelectColumns, u"&Select..."));
  select->setEnabled(bool(GetMeasurePaneHooks().showOptions));
  menu.addSeparator();
  QAction* add = menu.addAction(kapp::command_icon(kCmdPresetAdd), MenuText(kCmdPresetAdd, u"Add &Preset..."));
  QAction* manage =
      menu.addAction(kapp::command_icon(kCmdPresetManage), MenuText(kCmdPresetManage, u"Preset Mana&gement..."));
  QMenu* presets = menu.addMenu(kapp::command_icon(kCmdPresetFirst), MenuText(0, u"Prese&t"));
  const auto& list = Defs().columnPresets;
  if (!list || list->empty()) {
    presets->addAction(Tr(u"ids_none"))->setEnabled(false);
  } else {
    // Commands reach the first twenty presets only.
    for (int i = 0; i < int(list->size()); ++i) {
      QAction* a =
          presets->addAction(kapp::command_icon(kCmdPresetFirst), QString::fromStdU16String((*list)[size_t(i)].name));
      // The index doubles as a mark: the other entries carry no data, so the last branch below
      // recognizes a preset by it.
      a->setData(i);
      a->setEnabled(kCmdPresetFirst + std::uint32_t(i) <= kCmdPresetLast);
    }
  }
  QAction* chosen = menu.exec(horizontalHeader()->mapToGlobal(at));
  if (!chosen) return;
  if (chosen == hide) HideColumn(column);
  else if (chosen == select) GetMeasurePaneHooks().showOptions(kOptionsPageList);
  else if (chosen == add) AddPreset();
  else if (chosen == manage) ManagePresets();
  else if (chosen->data().isValid()) ApplyPreset(chosen->data().toInt());
}

// ---- pane ----------------------------------------------------------------------------------------

CMeasurementPane::CMeasurementPane(QWidget* parent) : QWidget(parent) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(1);
  toolbar_ = new QToolBar(this);
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(16, 16));
  list_ = new CMeasureList(this);
  box->addWidget(toolbar_);
  box->addWidget(list_, 1);
  // Focus given to the pane lands in the list, where Ctrl+C and Delete are handled.
  setFocusProxy(list_);
  struct PaneCommand {
    std::uint32_t id;
    const char16_t* tip;
    bool checkable, separatorAfter;
  };
  static constexpr PaneCommand kPaneCommands[] = {
      {kCmdListExportHtml, u"ids_toolbarhtml", false, false}, {kCmdListExportExcel, u"ids_exportexcel", false, false},
      {kCmdListExportCsv, u"ids_exportcsv", false, true},     {kCmdListAppendCsv, u"ids_csvplus", false, false},
      {kCmdListResetCsv, u"ids_reset", false, true},          {kCmdListHighlight, u"ids_toolbarhighlight", true, false},
      {kCmdListShowSub, u"ids_showsub", true, true},          {kCmdListSettings, u"ids_settings", false, false},
  };
  for (const PaneCommand& c : kPaneCommands) {
    QAction* a = toolbar_->addAction(kapp::command_icon(c.id), Tr(c.tip));
    // The id stored here is what action() searches for, so an action without it could not be
    // enabled, checked or run.
    a->setData(c.id);
    a->setCheckable(c.checkable);
    connect(a, &QAction::triggered, this, [this, id = c.id] { Run(id); });
    if (c.separatorAfter) toolbar_->addSeparator();
  }
  // The export commands follow the objects of the active image: checked on the idle beat.
  auto* beat = new QTimer(this);
  connect(beat, &QTimer::timeout, this, [this] { UpdateActions(); });
  beat->start(kUpdateBeatMs);
  // Sets the buttons at once instead of leaving them wrong until the first beat.
  UpdateActions();
}

CMeasurementPane::~CMeasurementPane() = default;

QAction* CMeasurementPane::action(std::uint32_t command) const {
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == command) return a;
  return nullptr;
}

// Turning it on selects the row of the image's selected object right away; turning it off clears
// the list's selection but not the image's.
void CMeasurementPane::ToggleHighlight() {
  DrawingSettings& s = Drawing();
  s.autoHilight = !s.autoHilight;
  if (s.autoHilight) list_->SyncSelection();
  else list_->clearSelection();
  UpdateActions();
}

namespace {
// Created on first use, so hooks can be installed before a pane exists.
MeasurePaneHooks& PaneHooks() {
  static MeasurePaneHooks h;
  return h;
}
bool HasObjects() {
  const CLayerManager* m = Hub().active;
  return m && m->CountLayerObjects() > 0;
}
}  // namespace

// Replaces the whole set: a hook left empty in the argument disables its command at the next
// update.
void SetMeasurePaneHooks(MeasurePaneHooks hooks) { PaneHooks() = std::move(hooks); }
const MeasurePaneHooks& GetMeasurePaneHooks() { return PaneHooks(); }

bool CMeasurementPane::Run(std::uint32_t command) {
  QAction* a = action(command);
  // The state may be up to one beat old, so it is refreshed before it is tested. For a clicked
  // check button this also takes back the tick Qt has just flipped; the update after the switch
  // sets it from the changed setting.
  UpdateActions();
  if (!a || !a->isEnabled()) return false;
  const MeasurePaneHooks& h = PaneHooks();
  switch (command) {
    case kCmdListExportHtml: h.exportHtml(); break;
    case kCmdListExportExcel: h.exportExcel(); break;
    case kCmdListExportCsv: h.exportCsv(); break;
    // The hook fills in the path on first use, so later appends go to the same file until the
    // reset command clears it.
    case kCmdListAppendCsv: h.appendCsv(csvPath_); break;
    case kCmdListResetCsv: csvPath_.clear(); break;
    case kCmdListHighlight: ToggleHighlight(); break;
    case kCmdListShowSub: ToggleShowSubobj(); break;
    case kCmdListSettings: h.showOptions(kOptionsPageObjects); break;
    default: return false;
  }
  UpdateActions();
  return true;
}

// Run relies on this for its hook calls: an enabled command has its hook, and calling an empty
// std::function would throw. Setting a check mark does not emit triggered, so it cannot start Run
// again.
void CMeasurementPane::UpdateActions() {
  const MeasurePaneHooks& h = PaneHooks();
  const bool objects = HasObjects();
  auto enable = [this](std::uint32_t id, bool on) {
    if (QAction* a = action(id)) a->setEnabled(on);
  };
  enable(kCmdListExportHtml, objects && h.exportHtml);
  enable(kCmdListExportExcel, objects && h.exportExcel);
  enable(kCmdListExportCsv, objects && h.exportCsv);
  enable(kCmdListAppendCsv, objects && h.appendCsv);
  enable(kCmdListResetCsv, !csvPath_.empty());
  enable(kCmdListSettings, bool(h.showOptions));
  if (QAction* a = action(kCmdListHighlight)) a->setChecked(Drawing().autoHilight);
  if (QAction* a = action(kCmdListShowSub)) a->setChecked(Drawing().showSubobj);
}

}  // namespace kmeasure
