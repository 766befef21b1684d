/*
 * Shows the undo steps of the current view as a table and turns toolbar and mouse input into calls
 * on the undo history. The pane decides nothing about which step is current: clicks and commands
 * go to the UndoHistory functions, and these call back through the HistoryList methods to insert,
 * delete, check and number rows. A button sends its id as WM_COMMAND to the pane's own window,
 * where the command table finds the handler. History and selection changes run the update
 * handlers, which read the history afresh and enable or disable the buttons.
 */
#include "views/undo/history_pane.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <algorithm>

#include "image/qt/data_object.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "views/undo/undo_commands.h"
#include "views/undo/undo_history.h"
#include "views/undo/undo_icons.h"

namespace kviews {
namespace {

// These values are the table's column numbers and also the indexes into kColumns, so the two must
// keep the same order.
enum Column : int { kColumnCurrent = 0, kColumnIndex = 1, kColumnOperation = 2, kColumnCount = 3 };

struct ColumnRow {
  const char16_t* title_key;
  Qt::Alignment alignment;
};
constexpr ColumnRow kColumns[kColumnCount] = {
    {u"ids_current", Qt::AlignCenter},
    {u"ids_index", Qt::AlignCenter},
    {u"ids_urimploperation", Qt::AlignLeft | Qt::AlignVCenter},
};

// The toolbar in button order; id 0 is a separator.
struct ButtonRow {
  std::uint32_t id;
  const char16_t* tooltip_key;
};
constexpr ButtonRow kButtons[] = {
    {cmd::kUndoBackward, u"ids_backward"},  {cmd::kUndoForward, u"ids_forward"}, {0, nullptr},
    {cmd::kUndoCopy, u"ids_urtoolbarcopy"}, {cmd::kUndoRemove, u"ids_remove"},
};

// Ties a toolbar action to its command id. Separators never get the property and read back as 0,
// which is how UpdateCommandStates skips them.
constexpr char kCommandProperty[] = "kestrane_undo_command";

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// Sizes are written for 96 dpi and scaled to the screen: 6 pixels become 6 * 144 / 96 = 9 at 144
// dpi.
int dpi_scaled(int pixels, const QWidget* w) { return MulDiv(pixels, ui::screen_dpi_x(w), 96); }

// Looked up again on each use, since the records live in a vector and a kept pointer could dangle
// once one is added or erased.
UndoHistory* shown_history() { return UndoHistoryFind(UndoHistoryCurrentView()); }

// Draws the current-step check box centred in its cell; the hit test uses the same place.
class CheckDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The box takes its size from the style's own indicator metrics, so the painted and the
  // clickable area agree under whatever style is active.
  static QRect CheckRect(const QStyleOptionViewItem& option) {
    const QWidget* w = option.widget;
    const QStyle* s = w ? w->style() : QApplication::style();
    const QSize box(s->pixelMetric(QStyle::PM_IndicatorWidth, &option, w),
                    s->pixelMetric(QStyle::PM_IndicatorHeight, &option, w));
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, box, option.rect);
  }

  // The style would place the check box at the cell's edge, so the cell is painted in two passes:
  // first the bare item without box and text, then the indicator alone at CheckRect.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != kColumnCurrent) return QStyledItemDelegate::paint(p, option, index);
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    // Read before the flag is cleared below; afterwards the option no longer tells whether the
    // cell had a check state.
    const bool has_check = o.features.testFlag(QStyleOptionViewItem::HasCheckIndicator);
    const bool checked = o.checkState == Qt::Checked;
    o.features.setFlag(QStyleOptionViewItem::HasCheckIndicator, false);
    o.text.clear();
    const QWidget* w = option.widget;
    const QStyle* s = w ? w->style() : QApplication::style();
    s->drawControl(QStyle::CE_ItemViewItem, &o, p, w);  // background and selection
    if (!has_check) return;
    QStyleOptionViewItem c = o;
    c.rect = CheckRect(option);
    // The first pass has already drawn the focus for the cell, so the box must not draw it a
    // second time.
    c.state.setFlag(QStyle::State_HasFocus, false);
    // The indicator primitive goes by the state flags, so exactly one of On and Off has to be set.
    c.state.setFlag(QStyle::State_On, checked);
    c.state.setFlag(QStyle::State_Off, !checked);
    s->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &c, p, w);
  }
};

}  // namespace

// The list of steps: report rows with grid lines, full-row selection, check boxes that only the
// history sets.
class UndoListControl final : public QTableWidget {
 public:
  explicit UndoListControl(CUrImplPane* pane) : QTableWidget(0, kColumnCount, pane), pane_(pane) {
    setItemDelegate(new CheckDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected for Remove. The selection is separate from the current step,
    // which only the check mark shows.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + dpi_scaled(6, this));
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < kColumnCount; ++c) {
      auto* h = new QTableWidgetItem(tr_key(kColumns[c].title_key));
      h->setTextAlignment(kColumns[c].alignment);
      setHorizontalHeaderItem(c, h);
    }
  }

  // The row whose check box is at the point, or -1.
  int StateIconRow(QPoint p) const {
    const QModelIndex idx = indexAt(p);
    if (!idx.isValid() || idx.column() != kColumnCurrent) return -1;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(idx);
    return CheckDelegate::CheckRect(opt).contains(p) ? idx.row() : -1;
  }

 protected:
  // The pressed row is noted before the base class can start a drag from this press. It is -1
  // below the last row, and startDrag then does nothing.
  void mousePressEvent(QMouseEvent* e) override {
    press_row_ = rowAt(e->position().toPoint().y());
    QTableWidget::mousePressEvent(e);
  }
  // The base class goes first, so the selection is settled before a jump to another step runs. On
  // a double click on the check box, this and the double-click handler both ask for the same step;
  // UndoHistorySelect returns early once that step is current, so the view is restored once.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QTableWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) pane_->OnListClick(e->position().toPoint());
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QTableWidget::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton) pane_->OnListDoubleClick(e->position().toPoint());
  }
  // Replaces Qt's drag of the model's cells with a drag of the step's image. The base version is
  // deliberately not called, and the row under the press counts, not the whole selection.
  void startDrag(Qt::DropActions) override {
    if (press_row_ >= 0) pane_->OnBeginDrag(press_row_);
  }

 private:
  // Not owned: the pane is the parent widget and outlives the list.
  CUrImplPane* pane_;
  int press_row_ = -1;
};

// Each button has a pair of entries under one id: the command handler does the work, and the
// update handler says whether the button is enabled. A new button needs both, as
// UpdateCommandStates disables an id without an update handler.
const ui::CommandTable CUrImplPane::kCommands(&ui::CommandTarget::kCommands,
                                              {
                                                  ui::on_command(cmd::kUndoBackward, &CUrImplPane::OnBackward),
                                                  ui::on_command(cmd::kUndoForward, &CUrImplPane::OnForward),
                                                  ui::on_command(cmd::kUndoCopy, &CUrImplPane::OnCopy),
                                                  ui::on_command(cmd::kUndoRemove, &CUrImplPane::OnRemove),
                                                  ui::on_update(cmd::kUndoBackward, &CUrImplPane::OnUpdateBackward),
                                                  ui::on_update(cmd::kUndoForward, &CUrImplPane::OnUpdateForward),
                                                  ui::on_update(cmd::kUndoCopy, &CUrImplPane::OnUpdateCopy),
                                                  ui::on_update(cmd::kUndoRemove, &CUrImplPane::OnUpdateRemove),
                                              });

CUrImplPane::CUrImplPane(QWidget* parent)
    : QWidget(parent),
      ui::Window(this),
      drag_out(kimage::drag_dib),
      toolbar_(new QToolBar(this)),
      list_(new UndoListControl(this)) {
  list_->setObjectName(QStringLiteral("undo_list"));
  list_->setProperty("control_id", cmd::kUndoListControl);
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateCommandStates(); });
  // A context-menu request on the list shows no menu; it only gives the list the focus.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, list_, [this] { list_->setFocus(); });
  setFocusProxy(list_);
  ApplyListColors();

  // The toolbar's buttons send their commands to the pane, whose update handlers enable them.
  toolbar_->setObjectName(QStringLiteral("undo_toolbar"));
  toolbar_->setProperty("control_id", cmd::kUndoToolbarControl);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(dpi_scaled(16, this), dpi_scaled(16, this)));
  for (const ButtonRow& b : kButtons) {
    if (!b.id) {
      toolbar_->addSeparator();
      continue;
    }
    const QString tip = tr_key(b.tooltip_key);
    QAction* a = toolbar_->addAction(UndoPaneIcon(b.id), tip);
    a->setToolTip(tip);
    a->setProperty(kCommandProperty, b.id);
    const std::uint32_t id = b.id;
    // The id is captured by value because the slot runs long after the loop. The states are
    // refreshed here too, since a command may return without the history reporting a change.
    connect(a, &QAction::triggered, this, [this, id] {
      ui::SendMessage(hwnd(), ui::WM_COMMAND, ui::make_wparam(id, 0));
      UpdateCommandStates();
    });
  }

  SizeColumns();
  // Registration comes after both child widgets exist, because UndoHistoryShow calls straight back
  // into DeleteAllRows, InsertRow, MarkCurrent and HistoryChanged. Showing the current view again
  // fills a pane that is created after steps were already recorded.
  detail::SetHistoryListWindow(this);
  UndoHistoryShow(UndoHistoryCurrentView());
  LayoutChildren();
}

CUrImplPane::~CUrImplPane() {
  // Another pane may have registered itself since; its registration must survive this one's end.
  if (detail::HistoryListWindow() == this) detail::SetHistoryListWindow(nullptr);
}

QTableWidget* CUrImplPane::list() const { return list_; }

QAction* CUrImplPane::button(std::uint32_t command) const {
  for (QAction* a : toolbar_->actions())
    if (a->property(kCommandProperty).toUInt() == command) return a;
  return nullptr;
}

// Only the two colours are replaced, so other changes to the list's palette are kept.
void CUrImplPane::ApplyListColors() {
  const QPalette system = QApplication::palette();
  QPalette p = list_->palette();
  p.setColor(QPalette::Base, system.color(QPalette::Base));
  p.setColor(QPalette::Text, system.color(QPalette::Text));
  list_->setPalette(p);
}

void CUrImplPane::UpdateCommandStates() {
  for (QAction* a : toolbar_->actions()) {
    const std::uint32_t id = a->property(kCommandProperty).toUInt();
    if (!id) continue;
    ui::CommandState s;
    s.id = id;
    // An id that no update handler answers is disabled rather than left at its default.
    if (OnUpdateCmd(s) == ui::CommandTarget::Update::none) s.enabled = false;
    a->setEnabled(s.enabled);
  }
}

std::vector<int> CUrImplPane::SelectedRows() const {
  std::vector<int> rows;
  // Qt gives the selected rows in no promised order, hence the sort.
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CUrImplPane::OnListClick(QPoint viewport_point) {
  const int row = list_->StateIconRow(viewport_point);
  if (row >= 0) UndoHistorySelect(row);
}

void CUrImplPane::OnListDoubleClick(QPoint viewport_point) {
  const QModelIndex idx = list_->indexAt(viewport_point);
  if (idx.isValid()) UndoHistorySelect(idx.row());
}

// The image still belongs to the history, and the pointer is good only while its entry stays in
// place. It is null for a step without an image, and then no drag starts.
void CUrImplPane::OnBeginDrag(int row) {
  const kimage::Dib* image = UndoHistoryDragImage(row);
  if (image && drag_out) drag_out(list_, *image);
}

void CUrImplPane::OnBackward() { UndoHistoryBackward(); }
void CUrImplPane::OnForward() { UndoHistoryForward(); }
void CUrImplPane::OnCopy() { UndoHistoryCopyCurrent(); }
void CUrImplPane::OnRemove() { UndoHistoryRemoveRows(SelectedRows()); }

void CUrImplPane::OnUpdateBackward(ui::CommandState& s) {
  const UndoHistory* h = shown_history();
  // Matches the test in UndoHistoryBackward, where an unsigned index of 0 must not be decremented.
  s.Enable(h && h->has_current() && h->current != 0);
}

void CUrImplPane::OnUpdateForward(ui::CommandState& s) {
  const UndoHistory* h = shown_history();
  // With three entries, step 1 can go forward (2 < 3) but step 2 cannot (3 < 3 fails).
  s.Enable(h && h->has_current() && h->current + 1 < h->entries.size());
}

void CUrImplPane::OnUpdateCopy(ui::CommandState& s) {
  const UndoHistory* h = shown_history();
  // Only the kind is tested, not the image: entry 0 may still lack one, and UndoHistoryCopyCurrent
  // tries to fetch it first.
  s.Enable(h && h->has_current() && h->entries[h->current].kind == kUndoImageStep);
}

void CUrImplPane::OnUpdateRemove(ui::CommandState& s) {
  const UndoHistory* h = shown_history();
  // Entry 0 is never removed, so a history with a single step has nothing to remove.
  if (!h || h->entries.size() < 2) return s.Enable(false);
  const std::vector<int> rows = SelectedRows();
  if (h->kind() == kUndoImageStep) return s.Enable(!rows.empty());
  // Outside image histories, a selection of row 0 alone does not enable the button.
  s.Enable(std::any_of(rows.begin(), rows.end(), [](int r) { return r != 0; }));
}

// The first two columns fit their titles: at 96 dpi, a title 30 pixels wide gives max(24, 30 + 6)
// = 36. The name column takes what is left of the viewport, or 128 scaled pixels when the viewport
// is too narrow for the first two.
void CUrImplPane::SizeColumns() {
  const QFontMetrics fm = fontMetrics();
  int fixed = 0;
  for (int c : {kColumnCurrent, kColumnIndex}) {
    const int w =
        std::max(dpi_scaled(24, this), fm.horizontalAdvance(tr_key(kColumns[c].title_key)) + dpi_scaled(6, this));
    list_->setColumnWidth(c, w);
    fixed += w;
  }
  const int rest = list_->viewport()->width() - fixed - dpi_scaled(4, this);
  list_->setColumnWidth(kColumnOperation, rest < 0 ? dpi_scaled(128, this) : rest);
}

// The list keeps one pixel free on each side: in a pane of 200 by 300 with a bar 26 high, it lies
// at (1, 27) and measures 198 by 272. With fixed columns of 36 each, the name column gets 200 - 72
// - 6 = 122 at 96 dpi. At 64 scaled pixels or less it keeps its former width, and the list can
// scroll sideways. SizeColumns must have run before, as its widths are read here.
void CUrImplPane::LayoutChildren() {
  const int bar = toolbar_->sizeHint().height();
  toolbar_->setGeometry(0, 0, width(), bar);
  list_->setGeometry(1, bar + 1, std::max(0, width() - 2), std::max(0, height() - bar - 2));
  const int rest =
      width() - list_->columnWidth(kColumnCurrent) - list_->columnWidth(kColumnIndex) - dpi_scaled(6, this);
  if (rest > dpi_scaled(64, this)) list_->setColumnWidth(kColumnOperation, rest);
}

void CUrImplPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutChildren();
}

// Setting the row count to 0 drops the items but keeps the header titles and the column widths.
void CUrImplPane::DeleteAllRows() { list_->setRowCount(0); }

void CUrImplPane::InsertRow(int row, int number, const std::u16string& name) {
  list_->insertRow(row);
  // Without the user-checkable flag, a click cannot toggle the box by itself; the mark changes
  // only through MarkCurrent. The table takes ownership of the three items.
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  auto* check = new QTableWidgetItem;
  check->setFlags(flags);
  check->setData(Qt::CheckStateRole, Qt::Unchecked);
  list_->setItem(row, kColumnCurrent, check);
  auto* index = new QTableWidgetItem(QString::number(number));
  index->setFlags(flags);
  index->setTextAlignment(kColumns[kColumnIndex].alignment);
  list_->setItem(row, kColumnIndex, index);
  auto* op = new QTableWidgetItem(QString::fromStdU16String(name));
  op->setFlags(flags);
  op->setTextAlignment(kColumns[kColumnOperation].alignment);
  list_->setItem(row, kColumnOperation, op);
}

void CUrImplPane::DeleteRow(int row) {
  if (row >= 0 && row < list_->rowCount()) list_->removeRow(row);
}

// No row equals -1, so that value clears all marks.
void CUrImplPane::MarkCurrent(int row) {
  for (int r = 0; r < list_->rowCount(); ++r)
    if (QTableWidgetItem* i = list_->item(r, kColumnCurrent))
      i->setData(Qt::CheckStateRole, r == row ? Qt::Checked : Qt::Unchecked);
}

void CUrImplPane::Renumber() {
  for (int r = 0; r < list_->rowCount(); ++r)
    if (QTableWidgetItem* i = list_->item(r, kColumnIndex)) i->setText(QString::number(r + 1));
}

}  // namespace kviews
