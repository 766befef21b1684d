/*
 * Shows the file-format table as a list with one row per extension and lets the user switch each
 * extension on or off. The constructor copies the switches into flags_, clicks and the space key
 * change that copy, and OnApply writes it back to the table. Row r of the list stands for entry r
 * of both the table and flags_, because rows are added in table order up to the first null
 * extension and are not sorted here. A format's options open through callbacks of
 * preferences_host(), which are tested before each call because they may be unset.
 */
#include "app/prefs/file_format_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>

#include "kit/identity.h"
#include "kit/prefs_host.h"
#include "kit/prefs_ids.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"

namespace kapp {

namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
// A null text gives an empty string, so an entry that lacks a format name or description shows
// blank cells.
QString text(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

constexpr int kOptionsButton = 1087;
constexpr ui::ControlSpec kControls[] = {{kOptionsButton, ui::ControlKind::button, u"&Options...", 1, 0}};
constexpr ui::DialogTemplate kPage{kFilefmtTemplate, u"IDD_FILEFMT", u"File", kControls};

struct Column {
  const char16_t* key;
  int width;  // at 96 dpi
};
// The order is fixed by other code: RefreshRow writes its three texts to columns 0 to 2, and
// kBrowseColumn is 3.
constexpr Column kColumns[] = {
    {u"ids_filefmtcol0", 90}, {u"ids_format", 180}, {u"ids_filefmtcol2", 80}, {u"ids_browse", 48}};

// The browse switch's box centred in its cell (its own size unless the cell is smaller).
QRect centred_box(const QRect& cell, const QWidget* w) {
  const QStyle* st = w->style();
  QSize box(st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w),
            st->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w));
  box = box.boundedTo(cell.size());
  // Half of the spare room goes on each side: a box 16 wide in a cell 48 wide starts (48 - 16) / 2
  // = 16 from the cell's left edge.
  return QRect(cell.x() + (cell.width() - box.width()) / 2, cell.y() + (cell.height() - box.height()) / 2, box.width(),
               box.height());
}

// Draws the browse column's box in the middle of its cell; the texts go the usual way, on one line.
class BrowseBoxDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != CFilefmtPage::kBrowseColumn) {
      QStyledItemDelegate::paint(p, option, index);
      return;
    }
    // A copy is filled in and stripped, while the untouched option still serves as the base for
    // the box below.
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QWidget* w = o.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    // The cell's background and selection without the item's own box.
    o.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    o.text.clear();
    st->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    QStyleOptionViewItem box = option;
    box.rect = centred_box(option.rect, w);
    box.state = option.state & ~QStyle::State_HasFocus;
    // The box starts from the raw option, which initStyleOption has not filled, so the on or off
    // state is read from the model here.
    box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    st->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, p, w);
  }
};

}  // namespace

CFilefmtPage::CFilefmtPage(FileFormatTable* t) : ui::PropertyPage(kPage), table_(t) {
  set_title(tr_key(u"ids_file"));
  // All kFileFormatRows switches are copied, even those after the null extension that ends the
  // list; OnApply writes back only the listed ones.
  for (std::size_t i = 0; i < kFileFormatRows; ++i) flags_[i] = table()[i].enabled;
}

// Resolved at each call: the table given to the constructor wins, and the shared one stands in
// when that was null.
FileFormatTable& CFilefmtPage::table() const { return table_ ? *table_ : file_format_table(); }

// list_ is null until this runs, which is why options_enabled, CheckBoxRect and eventFilter test
// it first.
bool CFilefmtPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  list_ = new QTableWidget(this);
  list_->setObjectName(QStringLiteral("1080"));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  // Rows of one fixed height, texts on one line with an ellipsis where they do not fit.
  list_->setWordWrap(false);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setItemDelegate(new BrowseBoxDelegate(list_));
  const int indicator = list_->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list_);
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The taller of text and check box sets the row height, so neither is cut off.
  list_->verticalHeader()->setDefaultSectionSize(
      std::max(list_->fontMetrics().height() + ui::scale96(2, this), indicator + ui::scale96(2, this)));
  list_->setColumnCount(4);
  QStringList captions;
  for (const Column& c : kColumns) captions << tr_key(c.key);
  list_->setHorizontalHeaderLabels(captions);
  list_->horizontalHeader()->setHighlightSections(false);  // a bold caption would not fit its column
  int columns = 0;
  for (int i = 0; i < 4; ++i) {
    list_->setColumnWidth(i, ui::scale96(kColumns[i].width, this));
    // The width is read back rather than taken from the request, so the sum matches what the
    // header really granted.
    columns += list_->columnWidth(i);
  }
  // Wide enough for every column beside the scroll bar, so the browse switches are in view.
  list_->setMinimumWidth(columns + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_) +
                         2 * list_->frameWidth() + 2);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(list_, 0, 0);
  // The list ends at the first null extension or after kFileFormatRows entries, whichever comes
  // first; RefreshRow and OnApply use the same bound.
  for (std::size_t i = 0; i < kFileFormatRows && table()[i].extension; ++i) {
    const int r = list_->rowCount();
    list_->insertRow(r);
    // All four items must exist before RefreshRow, which writes through item(r, c) without a null
    // test. The table widget owns them.
    for (int c = 0; c < 4; ++c) list_->setItem(r, c, new QTableWidgetItem);
    RefreshRow(r);
  }
  EnableControl(kOptionsButton, false);
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { OnItemChanged(); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) {
    // The browse column is left out, since clicks there belong to the switch.
    if (c <= 2) OpenFormatOptions(r);
  });
  connect(control_as<QPushButton>(kOptionsButton), &QPushButton::clicked, this, [this] { OnOptions(); });
  // Mouse events arrive at the viewport and key events at the list itself, so the filter has to
  // watch both.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  return true;
}

void CFilefmtPage::RefreshRow(int r) {
  const FileFormatEntry& e = table()[std::size_t(r)];
  // The texts of the first row with the same extension.
  const FileFormatEntry* first = &e;
  // The search starts at entry 0 and at the latest stops at the row's own entry. If entries 4 and
  // 9 share an extension, row 9 shows the texts of entry 4 but keeps its own switch, flags_[9].
  for (std::size_t i = 0; i < kFileFormatRows && table()[i].extension; ++i)
    if (std::u16string_view(table()[i].extension) == e.extension) {
      first = &table()[i];
      break;
    }
  // The narrow columns cut the library's longer texts: the tooltip gives them whole.
  const QString texts[3] = {text(e.extension), text(first->format_name), text(first->description)};
  for (int c = 0; c < 3; ++c) {
    list_->item(r, c)->setText(texts[c]);
    list_->item(r, c)->setToolTip(texts[c]);
  }
  QTableWidgetItem* box = list_->item(r, kBrowseColumn);
  // Without ItemIsUserCheckable the view does not toggle the box by itself, so OnClick stays the
  // one place that does and the box keeps matching flags_.
  box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  box->setCheckState(flags_[std::size_t(r)] ? Qt::Checked : Qt::Unchecked);
}

void CFilefmtPage::OnClick(int row, int column, bool on_box) {
  if (column != kBrowseColumn || !on_box || row < 0 || row >= list_->rowCount()) return;
  flags_[std::size_t(row)] = flags_[std::size_t(row)] ? 0 : 1;
  RefreshRow(row);
  SetModified();
}

bool CFilefmtPage::eventFilter(QObject* o, QEvent* e) {
  if (list_ && o == list_ && e->type() == QEvent::KeyPress) {
    // Space switches the current row's box, as a click on it does.
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Space && k->modifiers() == Qt::NoModifier && list_->currentRow() >= 0) {
      OnClick(list_->currentRow(), kBrowseColumn, true);
      // Returning true keeps the key from the table widget; the mouse release below is passed on
      // instead, so normal selection still works.
      return true;
    }
  }
  if (list_ && o == list_->viewport() && e->type() == QEvent::MouseButtonRelease) {
    const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
    const QModelIndex i = list_->indexAt(p);
    if (i.isValid() && i.column() == kBrowseColumn) OnClick(i.row(), i.column(), CheckBoxRect(i.row()).contains(p));
  }
  return ui::PropertyPage::eventFilter(o, e);
}

QRect CFilefmtPage::CheckBoxRect(int row) const {
  if (!list_ || row < 0 || row >= list_->rowCount()) return {};
  return centred_box(list_->visualRect(list_->model()->index(row, kBrowseColumn)), list_);
}

bool CFilefmtPage::options_enabled() const {
  if (!list_) return false;
  const auto rows = list_->selectionModel()->selectedRows();
  if (rows.size() != 1) return false;
  // The extension cannot be null here, because OnInitDialog adds rows only for entries that have
  // one.
  const std::u16string ext(table()[std::size_t(rows.front().row())].extension);
  if (IsAstronomyEdition && (ext == u"fit" || ext == u"fits")) return true;
  if (!IsAstronomyEdition && ext == u"kvq") return true;
  // An unset callback means no options, so the button stays disabled.
  return preferences_host().format_has_options && preferences_host().format_has_options(ext);
}

void CFilefmtPage::OnItemChanged() { EnableControl(kOptionsButton, options_enabled()); }

void CFilefmtPage::OnOptions() {
  const auto rows = list_->selectionModel()->selectedRows();
  if (rows.size() == 1) OpenFormatOptions(rows.front().row());
}

void CFilefmtPage::OpenFormatOptions(int row) {
  if (row < 0 || row >= list_->rowCount() || !table()[std::size_t(row)].extension) return;
  if (preferences_host().format_options) preferences_host().format_options(table()[std::size_t(row)].extension, this);
}

bool CFilefmtPage::OnApply() {
  // The base class can refuse, and then the table keeps its old switches.
  if (!ui::PropertyPage::OnApply()) return false;
  for (std::size_t i = 0; i < kFileFormatRows && table()[i].extension; ++i) table()[i].enabled = flags_[i];
  return true;
}

}  // namespace kapp
