/*
 * A two-column property grid on top of QTreeWidget, in which each row keeps its own value, formats
 * it and makes its own editor. Qt asks GridDelegate for an editor, and the delegate passes
 * creating, filling and reading back to the row. The row stores the result and ShowValue puts the
 * formatted text into column 1, so the cell text is only a display of the stored value. The grid
 * itself handles what goes beyond one row: starting editors, stepping with Tab, the divider and
 * the size hint. Text still being typed reaches the row only when the editor is committed, for
 * which EndEditItem exists.
 */
#include "database/window/db_property_grid.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyledItemDelegate>
#include <algorithm>

#include "database/db_browser.h"
#include "database/db_types.h"
#include "database/window/db_frame.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"

namespace kdb {

namespace {

// The mouse takes the divider this far (at 96 dpi) either side of it.
constexpr int kDividerGripAt96 = 3;
// Neither column is made narrower than this by a drag.
constexpr int kMinColumnAt96 = 24;
// Room around a name inside its cell.
constexpr int kNameMarginAt96 = 10;
// At most this many rows decide the grid's first height; more scroll.
constexpr int kMaxRowsShown = 12;
// Values need room too: the grid is never hinted narrower than this.
constexpr int kMinWidthAt96 = 360;
// Names and values share the grid evenly until told otherwise.
constexpr int kDefaultNamePercent = 50;

// Rows are top-level items, so the model's row number is also the item's index. Null for an
// invalid index or an item of another class.
CDbGridProperty* row_of(const QTreeWidget* t, const QModelIndex& i) {
  return i.isValid() ? dynamic_cast<CDbGridProperty*>(t->topLevelItem(i.row())) : nullptr;
}

// Hands the editing to the rows, draws the grid's lines and gives every row the editors' height.
class GridDelegate : public QStyledItemDelegate {
 public:
  explicit GridDelegate(CDbPropertyGridCtrl* g) : QStyledItemDelegate(g), grid_(g) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    CDbGridProperty* p = row_of(grid_, index);
    // Returning null for the name column leaves it without an editor.
    return p && index.column() == 1 ? p->OnEdit(parent) : nullptr;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (CDbGridProperty* p = row_of(grid_, index)) p->SetEditorData(editor);
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    if (CDbGridProperty* p = row_of(grid_, index)) p->OnEndEdit(editor);
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // Stops one pixel short at the right and the bottom, so the row line drawn by paint stays
    // visible beside an open editor.
    editor->setGeometry(option.rect.adjusted(0, 0, -1, -1));
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The grid's row height is that of its tallest editor type, so an editor opened in a row is
    // not cut off.
    s.setHeight(std::max(s.height(), grid_->row_height()));
    return s;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    // Names stand on the dialog's colour, values on the text background, as in a form.
    if (index.column() == 0 && !selected) p->fillRect(option.rect, option.palette.color(QPalette::Window));
    QStyledItemDelegate::paint(p, option, index);
    // The lines are drawn after the base painting, which would cover them otherwise. Saving and
    // restoring keeps the pen from leaking into the next cell.
    p->save();
    p->setPen(option.palette.color(QPalette::Mid));
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    if (index.column() == 0) p->drawLine(option.rect.topRight(), option.rect.bottomRight());
    p->restore();
  }

 private:
  CDbPropertyGridCtrl* grid_;
};

QComboBox* list_editor(const CDbGridProperty& p, QWidget* parent) {
  auto* c = new QComboBox(parent);
  if (p.is_bool()) {
    // Yes is added first, so index 0 means true. SetEditorData and OnEndEdit both depend on this
    // order.
    c->addItem(p.grid() ? p.grid()->true_label() : QStringLiteral("Yes"));
    c->addItem(p.grid() ? p.grid()->false_label() : QStringLiteral("No"));
  } else {
    c->addItems(p.options());
    c->setEditable(p.free_typing());
    // Without NoInsert, pressing Enter would add the typed text to the drop-down list. OnEndEdit
    // reads the text itself, so the list need not hold it.
    if (c->isEditable()) c->setInsertPolicy(QComboBox::NoInsert);
  }
  return c;
}

// The file row's editor: the path, with a button (and F4) that opens the file dialog.
class FileEdit : public QLineEdit {
 public:
  FileEdit(CPropertyGridFileProperty* row, QWidget* parent) : QLineEdit(parent), row_(row) {
    setFrame(false);
    QAction* browse = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setToolTip(QObject::tr("Browse... (F4)"));
    connect(browse, &QAction::triggered, this, [this] { row_->Browse(); });
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // An open editor has the focus, so the key arrives here; the grid's keyPressEvent covers a
    // file row that is merely selected. Any modifier leaves the key to QLineEdit.
    if (e->key() == Qt::Key_F4 && e->modifiers() == Qt::NoModifier) {
      row_->Browse();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  CPropertyGridFileProperty* row_;
};

}  // namespace

// ---- rows ----------------------------------------------------------------------------------------

CDbGridProperty::CDbGridProperty(const QString& name) : QTreeWidgetItem(kType) {
  setText(0, name);
  setToolTip(0, name);
  // Flags hold for the whole item, so Qt regards the name as editable too.
  // CDbPropertyGridCtrl::edit and the delegate keep editing to column 1.
  setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
}

CDbGridProperty::CDbGridProperty(const QString& name, const QString& value) : CDbGridProperty(name) {
  text_ = value;
  ShowValue();
}

CDbGridProperty::CDbGridProperty(const QString& name, bool value) : CDbGridProperty(name) {
  bool_ = true;
  flag_ = value;
  // The row has no grid yet, so this shows the default Yes or No. AddProperty shows it again with
  // the grid's labels.
  ShowValue();
}

// Null until the row has been added to a grid, which is why the callers have fallback labels.
CDbPropertyGridCtrl* CDbGridProperty::grid() const { return dynamic_cast<CDbPropertyGridCtrl*>(treeWidget()); }

void CDbGridProperty::SetValueText(const QString& t) {
  text_ = t;
  ShowValue();
}

void CDbGridProperty::SetFlag(bool on) {
  flag_ = on;
  ShowValue();
}

void CDbGridProperty::CycleOption() {
  if (bool_) return SetFlag(!flag_);
  if (options_.isEmpty()) return;
  const int i = static_cast<int>(options_.indexOf(text_));
  // Wraps at the end: with three options and the last one current, (2 + 1) % 3 gives 0, the first.
  // A text that is not in the list has index -1, and (-1 + 1) % 3 also gives the first.
  SetValueText(options_[(i + 1) % options_.size()]);
}

QString CDbGridProperty::FormatProperty() const {
  if (!bool_) return text_;
  CDbPropertyGridCtrl* g = grid();
  return flag_ ? (g ? g->true_label() : QStringLiteral("Yes")) : (g ? g->false_label() : QStringLiteral("No"));
}

void CDbGridProperty::ShowValue() {
  const QString shown = FormatProperty();
  setText(1, shown);
  // The view cuts long text short with an ellipsis, so the tooltip is where the whole value can be
  // read.
  setToolTip(1, shown);
}

// The editor is returned without a value; Qt calls SetEditorData through the delegate to fill it.
QWidget* CDbGridProperty::OnEdit(QWidget* parent) {
  if (bool_ || !options_.isEmpty()) return list_editor(*this, parent);
  auto* e = new QLineEdit(parent);
  e->setFrame(false);
  return e;
}

void CDbGridProperty::SetEditorData(QWidget* editor) const {
  if (auto* c = qobject_cast<QComboBox*>(editor)) {
    if (bool_) return c->setCurrentIndex(flag_ ? 0 : 1);
    // MatchFixedString alone ignores case in Qt. With the second flag, "jpg" does not select an
    // entry "JPG", and a box with free typing then shows the row's text as it stands.
    const int i = c->findText(text_, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (i >= 0) c->setCurrentIndex(i);
    else if (c->isEditable()) c->setEditText(text_);
  } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
    e->setText(text_);
  }
}

void CDbGridProperty::OnEndEdit(QWidget* editor) {
  if (auto* c = qobject_cast<QComboBox*>(editor)) {
    if (bool_) return SetFlag(c->currentIndex() == 0);
    return SetValueText(c->currentText());
  }
  if (auto* e = qobject_cast<QLineEdit*>(editor)) SetValueText(e->text());
}

CDateTimePropertyCtrl::CDateTimePropertyCtrl(CPropertyGridDateTimeProperty* row, QWidget* parent)
    : QDateTimeEdit(parent), row_(row) {
  setCalendarPopup(true);
  setFrame(false);
}

CPropertyGridDateTimeProperty::CPropertyGridDateTimeProperty(const QString& name, const QDateTime& value, int type,
                                                             int editorId)
    : CDbGridProperty(name), time_(value), type_(type), editor_id_(editorId) {
  // Called once the date members are set, since the shown text is formatted from them.
  ShowValue();
}

void CPropertyGridDateTimeProperty::SetValue(const QDateTime& t) {
  time_ = t;
  ShowValue();
}

// The display options are loaded at each call, here and in FormatProperty, so the picker and the
// cell follow the same date format setting.
QString CPropertyGridDateTimeProperty::PickerFormat() const {
  const DbDateFormat& f = DbDateFormatAt(LoadDbDisplayOptions().dateFormat);
  return QString::fromLatin1(type_ == kDbTypeDate ? f.date : f.timestamp);
}

QString CPropertyGridDateTimeProperty::FormatProperty() const {
  const SYSTEMTIME t = to_systemtime(time_);
  const int f = LoadDbDisplayOptions().dateFormat;
  return QString::fromStdU16String(type_ == kDbTypeDate ? FormatDateText(t, f) : FormatDateTimeText(t, f));
}

QWidget* CPropertyGridDateTimeProperty::OnEdit(QWidget* parent) {
  auto* e = new CDateTimePropertyCtrl(this, parent);
  // The id becomes the object name in decimal, so an editor id of 12 gives a widget named "12".
  e->setObjectName(QString::number(editor_id_));
  e->setDisplayFormat(PickerFormat());
  if (treeWidget()) e->setFont(treeWidget()->font());
  editor_ = e;
  return e;
}

void CPropertyGridDateTimeProperty::SetEditorData(QWidget* editor) const {
  if (auto* e = qobject_cast<QDateTimeEdit*>(editor)) e->setDateTime(time_);
}

void CPropertyGridDateTimeProperty::OnEndEdit(QWidget* editor) {
  auto* e = qobject_cast<QDateTimeEdit*>(editor);
  if (!e) return;
  // Whole seconds, as the column keeps them.
  const QDateTime t = e->dateTime();
  // 14:05:09.730 is stored as 14:05:09. Built from a date and a time alone, the result is in local
  // time.
  SetValue(QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second())));
}

CPropertyGridFileProperty::CPropertyGridFileProperty(const QString& name) : CDbGridProperty(name, QString()) {}

bool CPropertyGridFileProperty::Browse() {
  ui::FileDialogRequest r;
  r.open = true;
  r.filter = QStringLiteral("All Files (*.*)|*.*||");
  r.file_name = value_text();
  r.owner = treeWidget();
  // The editor may close while the dialog has the focus; the chosen path is the row's either way.
  CDbPropertyGridCtrl* g = grid();
  // The QPointer turns null if the editor is destroyed while the dialog runs, so the check further
  // down does not touch a dead widget.
  QPointer<QLineEdit> open = g ? qobject_cast<QLineEdit*>(g->editor()) : nullptr;
  const ui::FileDialogResult res = ui::RunFileDialog(r);
  // Cancelling leaves both the row and the open editor as they were.
  if (!res.ok || res.paths.isEmpty()) return false;
  SetValueText(res.paths.front());
  // An editor still open gets the new path as well; otherwise its later commit would write the old
  // text back over it.
  if (open) open->setText(res.paths.front());
  return true;
}

QWidget* CPropertyGridFileProperty::OnEdit(QWidget* parent) { return new FileEdit(this, parent); }

void CPropertyGridFileProperty::SetEditorData(QWidget* editor) const {
  if (auto* e = qobject_cast<QLineEdit*>(editor)) e->setText(value_text());
}

void CPropertyGridFileProperty::OnEndEdit(QWidget* editor) {
  // Spaces at both ends are dropped here, whereas a plain text row keeps them.
  if (auto* e = qobject_cast<QLineEdit*>(editor)) SetValueText(e->text().trimmed());
}

// ---- grid ----------------------------------------------------------------------------------------

CDbPropertyGridCtrl::CDbPropertyGridCtrl(QWidget* parent) : QTreeWidget(parent), yes_(tr("Yes")), no_(tr("No")) {
  setColumnCount(2);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  // Typing or the edit key starts an editor. Mouse clicks are left out because mousePressEvent
  // starts editing itself.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  // With Qt's own Tab navigation on, the base focusNextPrevChild would move between cells. StepRow
  // does the stepping here, and the base class is needed to leave the grid.
  setTabKeyNavigation(false);
  setTextElideMode(Qt::ElideRight);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Only column 0 has a width of its own; the value column takes whatever is left.
  header()->setStretchLastSection(true);
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  header()->setMinimumSectionSize(ui::scale96(kMinColumnAt96, this));
  // Tracking delivers move events without a pressed button, which the split cursor over the
  // divider needs.
  viewport()->setMouseTracking(true);
  // A view does not own its delegate. The grid is passed as its parent so that it is deleted with
  // the grid.
  setItemDelegate(new GridDelegate(this));
  // Every editor fits in a row.
  QLineEdit line;
  QComboBox list;
  QDateTimeEdit date;
  for (QWidget* w : {static_cast<QWidget*>(&line), static_cast<QWidget*>(&list), static_cast<QWidget*>(&date)}) {
    // These widgets are never shown; they only supply size hints, measured in the grid's font.
    w->setFont(font());
    row_height_ = std::max(row_height_, w->sizeHint().height());
  }
}

// The tree takes ownership of the row, so the caller must not delete it while it is in the grid.
void CDbPropertyGridCtrl::AddProperty(CDbGridProperty* p) {
  addTopLevelItem(p);
  p->ShowValue();  // the yes/no labels are the grid's
  updateGeometry();  // the size hint grows with the rows and their names
}

// Numbers out of range give null. GetCurrentSelection relies on that, because the row is -1 when
// nothing is current.
CDbGridProperty* CDbPropertyGridCtrl::GetProperty(int row) const {
  return row >= 0 && row < topLevelItemCount() ? dynamic_cast<CDbGridProperty*>(topLevelItem(row)) : nullptr;
}

CDbGridProperty* CDbPropertyGridCtrl::GetCurrentSelection() const { return GetProperty(currentIndex().row()); }

void CDbPropertyGridCtrl::SetCurSel(int row) {
  CDbGridProperty* p = GetProperty(row);
  if (!p) return;
  setCurrentItem(p, 1);
  scrollToItem(p);
}

bool CDbPropertyGridCtrl::EditProperty(int row) {
  CDbGridProperty* p = GetProperty(row);
  if (!p) return false;
  SetCurSel(row);
  // AllEditTriggers makes Qt start the editor whichever triggers are set; a single click is not
  // among those set in the constructor.
  return QTreeWidget::edit(indexFromItem(p, 1), AllEditTriggers, nullptr);
}

QWidget* CDbPropertyGridCtrl::editor() const {
  // Finds the editor as the visible direct child of the viewport, which is the parent Qt gives it.
  // Drop-down lists and calendars are windows of their own and are passed over.
  if (state() != EditingState) return nullptr;
  for (QWidget* w : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible() && !w->isWindow() && w != viewport()) return w;
  return nullptr;
}

void CDbPropertyGridCtrl::EndEditItem() {
  if (QWidget* e = editor()) {
    // Committing comes first because the value is read from the editor widget. NoHint ends the
    // editing without moving to another row.
    commitData(e);
    closeEditor(e, QAbstractItemDelegate::NoHint);
  }
}

void CDbPropertyGridCtrl::SetBoolLabels(const QString& yes, const QString& no) {
  yes_ = yes;
  no_ = no;
  // Yes/no rows store a flag and not a label, so showing them again is enough and no value
  // changes.
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (CDbGridProperty* p = GetProperty(i)) p->ShowValue();
}

void CDbPropertyGridCtrl::SetLeftColumnWidth(int width) {
  const int least = ui::scale96(kMinColumnAt96, this);
  // std::clamp needs its lower bound not to exceed the upper. At 96 dpi a viewport 300 wide allows
  // 24 to 276; at 40 wide, 40 - 24 = 16 is raised to 24 and only that width remains.
  const int most = std::max(least, viewport()->width() - least);
  setColumnWidth(0, std::clamp(width, least, most));
}

int CDbPropertyGridCtrl::NameWidthHint() const {
  int widest = 0;
  const QFontMetrics fm(font());
  for (int i = 0; i < topLevelItemCount(); ++i) widest = std::max(widest, fm.horizontalAdvance(topLevelItem(i)->text(0)));
  // The cell's own margins on both sides, and some air.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  return widest + margin + ui::scale96(kNameMarginAt96, this);
}

// Works from the width in the event: 500 pixels at 40 percent put the divider at 200. A share of
// zero or less leaves the column alone.
bool CDbPropertyGridCtrl::viewportEvent(QEvent* e) {
  // The names keep their share whenever the layout gives the grid another size.
  if (e->type() == QEvent::Resize && left_percent_ > 0)
    SetLeftColumnWidth(static_cast<QResizeEvent*>(e)->size().width() * left_percent_ / 100);
  return QTreeWidget::viewportEvent(e);
}

QSize CDbPropertyGridCtrl::FittingSize(int percent, int rows) const {
  const int frame = 2 * frameWidth();
  // Decided from the real number of rows, before it is clamped below; with 13 rows the bar's width
  // is added, with 12 it is not.
  const int bar = rows > kMaxRowsShown ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
  // Keeps the division below from dividing by zero.
  const int share = std::max(1, percent);
  // Works back from the names to the whole width, rounding up so they still fit. Names needing 151
  // pixels at 40 percent give (15100 + 39) / 40 = 378, which is above the 360 minimum at 96 dpi.
  int width = std::max((NameWidthHint() * 100 + share - 1) / share, ui::scale96(kMinWidthAt96, this)) + frame + bar;
  if (const QScreen* s = screen()) width = std::min(width, s->availableGeometry().width() * 4 / 5);
  // An empty grid still gets the height of one row.
  rows = std::clamp(rows, 1, kMaxRowsShown);
  return {width, rows * (row_height_ + 1) + frame};
}

QSize CDbPropertyGridCtrl::sizeHint() const {
  return FittingSize(left_percent_ > 0 ? left_percent_ : kDefaultNamePercent, topLevelItemCount());
}

bool CDbPropertyGridCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Only values are edited: a key on a name edits the value beside it.
  if (!index.isValid()) return false;
  return QTreeWidget::edit(index.siblingAtColumn(1), trigger, event);
}

// Selects the neighbouring row and opens its editor. False past either end, which the callers take
// as the sign to leave the grid. With nothing current the row is -1, so a step forward lands on
// row 0 and a step back fails.
bool CDbPropertyGridCtrl::StepRow(int step) {
  const int next = currentIndex().row() + step;
  if (next < 0 || next >= topLevelItemCount()) return false;
  return EditProperty(next);
}

void CDbPropertyGridCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem)
    return QTreeWidget::closeEditor(editor, hint);
  // Tab in an editor: the next row's value, or out of the grid after the last one.
  QTreeWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
  const bool next = hint == QAbstractItemDelegate::EditNextItem;
  // Calls the base version by name; this class's own override would try to step to a row again.
  if (!StepRow(next ? 1 : -1)) QTreeWidget::focusNextPrevChild(next);
}

bool CDbPropertyGridCtrl::focusNextPrevChild(bool next) {
  // Applies when the grid itself has the focus and no editor is open. Tab inside an editor goes
  // through closeEditor.
  if (hasFocus() && !editor() && StepRow(next ? 1 : -1)) return true;
  return QTreeWidget::focusNextPrevChild(next);
}

void CDbPropertyGridCtrl::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F4 && e->modifiers() == Qt::NoModifier) {
    if (auto* f = dynamic_cast<CPropertyGridFileProperty*>(GetCurrentSelection())) {
      f->Browse();
      return;
    }
  }
  QTreeWidget::keyPressEvent(e);
}

bool CDbPropertyGridCtrl::near_divider(int x) const {
  // With the divider at 200 and 96 dpi, x from 197 to 203 counts as a hit.
  return std::abs(x - columnWidth(0)) <= ui::scale96(kDividerGripAt96, this);
}

void CDbPropertyGridCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (e->button() == Qt::LeftButton && near_divider(at.x())) {
    // The divider moves under an editor: the value entered so far is kept first (a date row's
    // picker included).
    EndEditItem();
    // The press is not passed to the base class, so grabbing the divider neither selects a row nor
    // opens an editor.
    dragging_ = true;
    viewport()->setCursor(Qt::SplitHCursor);
    e->accept();
    return;
  }
  QTreeWidget::mousePressEvent(e);
  // One click on a value edits it.
  const QModelIndex i = indexAt(at);
  // Asked after the base class has handled the press, so the row is already selected and an editor
  // that is open by then is left alone. Below the last row the index is invalid and nothing opens.
  if (e->button() == Qt::LeftButton && i.isValid() && i.column() == 1 && state() != EditingState) EditProperty(i.row());
}

void CDbPropertyGridCtrl::mouseMoveEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  if (dragging_) {
    // The width is clamped there, so dragging beyond either edge stops at the narrowest column.
    SetLeftColumnWidth(x);
    e->accept();
    return;
  }
  if (near_divider(x)) viewport()->setCursor(Qt::SplitHCursor);
  else viewport()->unsetCursor();
  QTreeWidget::mouseMoveEvent(e);
}

void CDbPropertyGridCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (dragging_ && e->button() == Qt::LeftButton) {
    dragging_ = false;
    SetLeftColumnWidth(e->position().toPoint().x());
    viewport()->unsetCursor();
    // During the drag only the column width was changed; the items are laid out anew once, at the
    // final width.
    doItemsLayout();
    viewport()->repaint();
    e->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(e);
}

void CDbPropertyGridCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeWidget::mouseDoubleClickEvent(e);
  viewport()->repaint();
}

void PropertyGridSetLeftColumnPercent(CDbPropertyGridCtrl* grid, int percent) {
  if (!grid) return;
  // The share is stored first so that viewportEvent can apply it again at each resize. The width
  // set next only fits the viewport's present size, which may still change when the dialog is laid
  // out.
  grid->set_left_percent(percent);
  grid->SetLeftColumnWidth(grid->viewport()->width() * percent / 100);
  grid->doItemsLayout();
}

}  // namespace kdb
