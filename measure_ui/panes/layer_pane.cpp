/*
 * Shows the layers of the active image's manager as a checkable list with a toolbar, a context
 * menu and keys of its own. Row 0 is the background and row r stands for layer r - 1, so a row
 * minus one is the index passed to the manager, with -1 for the background. The pane stores no
 * layer data: user actions go to Hub().active, and FillRow then reads the resulting state back
 * into the row. The filling_ flag separates these writes from the user's own changes, since both
 * raise itemChanged. Hub().layerPane points at the pane from its constructor to its destructor.
 */
#include "measure_ui/panes/layer_pane.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "image/qt/dib_qimage.h"
#include "kit/icons.h"
#include "measure/layers/layers.h"
#include "measure_ui/panes/name_dialog.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "platform/ui/translation.h"

namespace kmeasure {

namespace {
// Falls back to the English text when the string table has no entry for the key.
QString Tr(const char16_t* key, const char* english) {
  const std::u16string_view t = tavrin_string(key);
  return t.empty() ? QString::fromLatin1(english) : QString::fromUtf16(t.data(), qsizetype(t.size()));
}

struct PaneCommand {
  std::uint32_t id;
  const char16_t* tip;
  const char* english;
  QStyle::StandardPixmap icon;  // where the drawn set has none (a build without the icon resources)
  bool separatorAfter;
};
// The order here is the order on the toolbar, and UpdateActions walks the same table to enable the
// buttons.
constexpr PaneCommand kCommands[] = {
    {kCmdLayerNew, u"ids_new", "New layer", QStyle::SP_FileDialogNewFolder, false},
    {kCmdLayerRemove, u"ids_remove", "Remove layer", QStyle::SP_TrashIcon, true},
    {kCmdLayerCurrent, u"ids_current", "Current layer", QStyle::SP_DialogApplyButton, false},
    {kCmdLayerShow, u"ids_ltoolbarshow", "Show or hide", QStyle::SP_DesktopIcon, true},
    {kCmdLayerRename, u"ids_rename", "Rename", QStyle::SP_FileDialogDetailedView, true},
    {kCmdLayerClear, u"ids_layercleartip", "Clear all layers", QStyle::SP_DialogResetButton, false},
    {kCmdLayerClearObjects, u"ids_layerclearobjtip", "Clear all objects", QStyle::SP_DialogDiscardButton, false},
};

constexpr int kColVisible = 0, kColCurrent = 1, kColName = 2;
constexpr int kMinRowHeight = 20;  // pixels at 96 dots per inch
constexpr int kUpdateBeatMs = 250;  // as the frame's idle pass

// Rows as tall as the platform's text, but never below the owner-drawn list's minimum.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The minimum is scaled for the widget's screen; a larger text height wins over it.
    s.setHeight(std::max(s.height(), ui::scale96(kMinRowHeight, option.widget)));
    return s;
  }
};
}  // namespace

CLayerPane::CLayerPane(QWidget* parent) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(1);
  toolbar_ = new QToolBar(this);
  toolbar_->setIconSize(QSize(16, 16));
  for (const PaneCommand& c : kCommands) {
    QIcon icon = kapp::command_icon(c.id);
    if (icon.isNull()) icon = style()->standardIcon(c.icon);
    QAction* a = toolbar_->addAction(icon, Tr(c.tip, c.english));
    // action() finds a button by this id.
    a->setData(c.id);
    // The id is captured by value because c is gone by the time the button is pressed.
    connect(a, &QAction::triggered, this, [this, id = c.id] { Run(id); });
    if (c.separatorAfter) toolbar_->addSeparator();
  }
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setItemDelegate(new RowDelegate(list_));
  list_->setColumnCount(3);
  list_->setHeaderLabels({Tr(u"ids_layer0", "Show"), Tr(u"ids_current", "Current"), Tr(u"ids_name", "Name")});
  list_->header()->setStretchLastSection(true);
  // Wide enough for the translated header plus 12 pixels, and at least 24.
  list_->setColumnWidth(kColVisible,
                        std::max(24, list_->fontMetrics().horizontalAdvance(list_->headerItem()->text(0)) + 12));
  list_->setColumnWidth(kColCurrent,
                        std::max(32, list_->fontMetrics().horizontalAdvance(list_->headerItem()->text(1)) + 12));
  // Connected to itemChanged, so it also runs for a check box toggled with the keyboard, and for
  // the pane's own writes unless filling_ is set.
  connect(list_, &QTreeWidget::itemChanged, this, &CLayerPane::OnItemClicked);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    // A double-click on row 0 passes -1 and so makes the background current.
    if (CLayerManager* m = Hub().active) m->SetCurrentLayer(list_->indexOfTopLevelItem(item) - 1);
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CLayerPane::UpdateActions);
  list_->installEventFilter(this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (!Hub().active) return;
    QTreeWidgetItem* item = list_->itemAt(at);
    // A click below the last row gives -1, which leaves only the New entry enabled.
    const int row = item ? list_->indexOfTopLevelItem(item) : -1;
    QMenu menu(this);
    const std::pair<std::uint32_t, const char16_t*> entries[] = {{kMenuLayerNew, u"&New..."},
                                                                 {kMenuLayerRemove, u"&Remove"},
                                                                 {kMenuLayerCurrent, u"&Current"},
                                                                 {kMenuLayerShow, u"&Show/Hide"},
                                                                 {kMenuLayerRename, u"R&ename..."}};
    for (const auto& [id, text] : entries) {
      // The English text of the table is used when no translated menu text exists.
      const std::u16string translated = ui::translated_menu_text(id, text);
      QAction* a = menu.addAction(kapp::command_icon(id),
                                  QString::fromStdU16String(translated.empty() ? std::u16string(text) : translated));
      a->setData(id);
      a->setEnabled(MenuEnabled(id, row));
    }
    // exec returns null when the menu is dismissed. RunMenu tests the command again, since the
    // layers may have changed while the menu was open.
    if (QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at))) RunMenu(chosen->data().toUInt(), row);
  });
  box->addWidget(toolbar_);
  box->addWidget(list_, 1);
  // Focus given to the pane goes to the list, where eventFilter handles Delete and Ctrl+C.
  setFocusProxy(list_);
  // "Clear all objects" follows the objects of the active image, which no layer event reports here.
  auto* beat = new QTimer(this);
  connect(beat, &QTimer::timeout, this, [this] { UpdateActions(); });
  beat->start(kUpdateBeatMs);
  Hub().layerPane = this;
  // Fills the list from the manager that is already active, as no event need follow for it.
  RebuildRows();
}

CLayerPane::~CLayerPane() {
  // A pane made later may have registered itself meanwhile; its pointer must stay.
  if (Hub().layerPane == this) Hub().layerPane = nullptr;
}

QAction* CLayerPane::action(std::uint32_t command) const {
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == command) return a;
  return nullptr;
}

// Gives -1 unless exactly one row is selected, so commands that need a layer are off for an empty
// or multiple selection.
int CLayerPane::SelectedRow() const {
  const auto items = list_->selectedItems();
  return items.size() == 1 ? list_->indexOfTopLevelItem(items.front()) : -1;
}

bool CLayerPane::Enabled(std::uint32_t command) const {
  const CLayerManager* m = Hub().active;
  if (!m) return false;
  const int row = SelectedRow();
  const int n = int(m->layers.size());
  // With 3 layers, rows 1 to 3 are layers and row 0 is the background. If currentIndex is 1, row 2
  // is the current layer and cannot be removed or hidden, while rows 1 and 3 can.
  const bool layerRow = row >= 1 && row <= n;
  switch (command) {
    case kCmdLayerNew: return true;
    case kCmdLayerRemove:
    case kCmdLayerShow: return n > 0 && layerRow && row - 1 != m->currentIndex;
    case kCmdLayerCurrent: return row >= 0 && row <= n;
    case kCmdLayerRename: return n > 0 && layerRow;
    case kCmdLayerClear: return n > 0;
    case kCmdLayerClearObjects: return m->CountLayerObjects() > 0;
    default: return false;
  }
}

bool CLayerPane::Run(std::uint32_t command) {
  // Tested again here, so a caller other than an enabled button cannot run a command that does not
  // apply.
  if (!Enabled(command)) return false;
  CLayerManager* m = Hub().active;
  // With no single row selected this is -2. The commands that use it are enabled only for a valid
  // row; New and the two Clear commands ignore it.
  const int index = SelectedRow() - 1;
  switch (command) {
    case kCmdLayerNew: NewLayerCommand(this); break;
    case kCmdLayerRemove: m->RemoveLayer(index); break;
    case kCmdLayerCurrent: m->SetCurrentLayer(index); break;
    case kCmdLayerShow: m->ToggleLayerVisible(index); break;
    case kCmdLayerRename: RenameLayerCommand(m, this, index); break;
    case kCmdLayerClear: m->ClearLayers(false); break;
    case kCmdLayerClearObjects: m->ClearLayers(true); break;
    default: return false;
  }
  UpdateActions();
  return true;
}

// Applies the rules of Enabled to the row under the pointer instead of the selected one, which may
// be a different row.
bool CLayerPane::MenuEnabled(std::uint32_t command, int row) const {
  const CLayerManager* m = Hub().active;
  if (!m) return false;
  const int n = int(m->layers.size());
  const bool layerRow = row >= 1 && row <= n;
  switch (command) {
    case kMenuLayerNew: return true;
    case kMenuLayerRemove: return layerRow && row - 1 != m->currentIndex;
    case kMenuLayerCurrent: return row >= 0 && row <= n;
    case kMenuLayerShow:
    case kMenuLayerRename: return layerRow;
    default: return false;
  }
}

bool CLayerPane::RunMenu(std::uint32_t command, int row) {
  if (!MenuEnabled(command, row)) return false;
  CLayerManager* m = Hub().active;
  switch (command) {
    case kMenuLayerNew: NewLayerCommand(this); break;
    case kMenuLayerRemove: m->RemoveLayer(row - 1); break;
    case kMenuLayerCurrent: m->SetCurrentLayer(row - 1); break;
    // The row is refilled at once so that its check mark shows the manager's state.
    case kMenuLayerShow: m->ToggleLayerVisible(row - 1), FillRow(row); break;
    case kMenuLayerRename: RenameLayerCommand(m, this, row - 1); break;
    default: return false;
  }
  UpdateActions();
  return true;
}

// Rows come out in list order, not in the order of selection, with tabs between cells. The two
// check columns have no text of their own, so a name follows two tabs.
QString CLayerPane::SelectedRowsText() const {
  QStringList lines;
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* it = list_->topLevelItem(r);
    if (!it->isSelected()) continue;
    QStringList cells;
    for (int c = 0; c < list_->columnCount(); ++c) cells << it->text(c);
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

// Delete removes the selected layer (the manager asks and refuses the current one); Ctrl+C copies
// the selected rows as the measurement list does. Both keys are the focused list's own, ahead of the
// frame's Copy and Delete.
bool CLayerPane::eventFilter(QObject* o, QEvent* e) {
  // Accepting the override makes Qt deliver the key to the list as an ordinary KeyPress, handled
  // below, instead of firing a shortcut.
  if (o == list_ && e->type() == QEvent::ShortcutOverride) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->matches(QKeySequence::Copy) || k->key() == Qt::Key_Delete) {
      e->accept();
      return true;
    }
  }
  if (o == list_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
    const QString text = SelectedRowsText();
    // With no row selected the clipboard keeps its content, but the key is still consumed.
    if (!text.isEmpty()) kimage::set_clipboard_text(text.toStdU16String().c_str());
    return true;
  }
  if (o == list_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    CLayerManager* m = Hub().active;
    const int row = SelectedRow();
    // Row 0, the background, is left out; it has no layer to remove.
    if (m && row >= 1 && row <= int(m->layers.size())) m->RemoveLayer(row - 1);
    return true;
  }
  return QWidget::eventFilter(o, e);
}

// Reads one row from the manager. A row above 0 must have its layer, as layers[row - 1] is read
// without a range check, so surplus rows have to go before a redraw.
void CLayerPane::FillRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  const CLayerManager* m = Hub().active;
  if (!item || !m) return;
  filling_ = true;
  const bool background = row == 0;
  const CLayer* layer = background ? nullptr : m->layers[size_t(row - 1)].get();
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  item->setFlags(f);
  // The background always shows as visible; the test comes first because layer is null for it.
  item->setCheckState(kColVisible, background || layer->visible ? Qt::Checked : Qt::Unchecked);
  // For row 0 this compares -1 with currentIndex, so the background is marked when no layer is
  // current.
  item->setCheckState(kColCurrent, row - 1 == m->currentIndex ? Qt::Checked : Qt::Unchecked);
  std::u16string name = background ? LayerBackgroundText() : layer->Name();
  if (!background && name.empty()) name = std::u16string(tavrin_string(u"ids_noname"));
  item->setText(kColName, QString::fromStdU16String(name));
  filling_ = false;
}

void CLayerPane::OnItemClicked(QTreeWidgetItem* item, int column) {
  // Changes made by FillRow and RebuildRows end here; without this test, filling a row would
  // toggle layers.
  if (filling_) return;
  CLayerManager* m = Hub().active;
  const int row = list_->indexOfTopLevelItem(item);
  if (!m || row < 0) return;
  // Qt has already flipped the box. A change in the Show column of row 0 reaches no manager call,
  // and FillRow simply checks it again.
  if (column == kColVisible && row >= 1) m->ToggleLayerVisible(row - 1);
  else if (column == kColCurrent) m->SetCurrentLayer(row - 1);
  // The manager may have refused: the marks show what holds.
  FillRow(row);
  // The mark also has to leave the row that was current before, so one row is not enough.
  if (column == kColCurrent) Redraw();
}

void CLayerPane::RebuildRows() {
  filling_ = true;
  list_->clear();
  const CLayerManager* m = Hub().active;
  const int n = m ? int(m->layers.size()) : 0;
  // Makes one row more than there are layers: 3 layers give 4 rows, no manager gives the
  // background alone. The rows stay blank until Redraw fills them.
  for (int r = 0; r <= n; ++r) list_->addTopLevelItem(new QTreeWidgetItem);
  filling_ = false;
  // FillRow does nothing without a manager, so the background's name is written here.
  if (!m) {
    // No image: only the background row, unchecked of everything.
    filling_ = true;
    list_->topLevelItem(0)->setText(kColName, QString::fromStdU16String(LayerBackgroundText()));
    filling_ = false;
  }
  Redraw();
}

// The layer must already be in the manager, because the redraw fills the new row from it.
void CLayerPane::AppendRow() {
  list_->addTopLevelItem(new QTreeWidgetItem);
  Redraw();
}

void CLayerPane::DeleteLastRow() {
  // Rows are filled by position, so dropping the last one fits the removal of any layer once the
  // rows are redrawn. The background row stays. takeTopLevelItem hands over ownership, hence the
  // delete.
  if (list_->topLevelItemCount() > 1) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
}

void CLayerPane::UnselectAllRows() { list_->clearSelection(); }
void CLayerPane::RedrawRowsFrom(int row) {
  // Rows before the given one keep their content, which is enough when only later layers moved.
  for (int r = row; r < list_->topLevelItemCount(); ++r) FillRow(r);
  UpdateActions();
}
void CLayerPane::Redraw() { RedrawRowsFrom(0); }

void CLayerPane::SetColors(COLORREF text, COLORREF background) {
  QPalette p = list_->palette();
  // Base is the list's background and Text its normal text; the selection colors stay as they
  // were.
  p.setColor(QPalette::Base, QColor(GetRValue(background), GetGValue(background), GetBValue(background)));
  p.setColor(QPalette::Text, QColor(GetRValue(text), GetGValue(text), GetBValue(text)));
  list_->setPalette(p);
}

// Runs after commands, selection changes and redraws as well as on the timer, so it only reads
// state and sets the buttons.
void CLayerPane::UpdateActions() {
  for (const PaneCommand& c : kCommands)
    if (QAction* a = action(c.id)) a->setEnabled(Enabled(c.id));
}

}  // namespace kmeasure
