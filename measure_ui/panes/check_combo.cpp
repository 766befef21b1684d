/*
 * Keeps a drop-down list open while its entries are marked and unmarked. The mark is item data
 * under kCheckRole, which the delegate paints as a check box. An event filter on the list's
 * viewport turns a left press into Toggle, which stores the new mark, repaints the row, calls
 * onToggled and then sends the parent window its two notifications.
 */
#include "measure_ui/panes/check_combo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "platform/ui/command.h"
#include "platform/ui/window.h"

namespace kmeasure {

namespace {

constexpr int kCheckRole = Qt::UserRole;  // the item data: 0 not marked

// Draws a check box and the text of each entry; the box is marked by the item data, not by Qt's
// check state, so the list never takes a click as its selection.
class CheckItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    // The style draws a box only for an item with this feature, and initStyleOption does not set
    // it because the items carry no Qt check state.
    o.features |= QStyleOptionViewItem::HasCheckIndicator;
    o.checkState = index.data(kCheckRole).toInt() != 0 ? Qt::Checked : Qt::Unchecked;
    o.textElideMode = Qt::ElideRight;
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The font's height and leading and two pixels, as a fixed owner-drawn list measures it.
    s.setHeight(std::max(s.height(), option.fontMetrics.height() + option.fontMetrics.leading() + 2));
    return s;
  }
};

}  // namespace

CCheckComboBox::CCheckComboBox(QWidget* parent, int id) : QComboBox(parent), id_(id) {
  setItemDelegate(new CheckItemDelegate(this));
  // Mouse events of the open list arrive at the view's viewport, so a filter on the view itself
  // would miss them.
  view()->viewport()->installEventFilter(this);
}

CCheckComboBox::~CCheckComboBox() = default;

void CCheckComboBox::AddItem(const QString& text, bool checked) {
  addItem(text);
  setItemData(count() - 1, checked ? 1 : 0, kCheckRole);
}

bool CCheckComboBox::IsChecked(int index) const { return itemData(index, kCheckRole).toInt() != 0; }

void CCheckComboBox::SetChecked(int index, bool on) {
  if (index < 0 || index >= count()) return;
  setItemData(index, on ? 1 : 0, kCheckRole);
  // Repaints the closed box only; Toggle repaints the row in the open list.
  update();
}

void CCheckComboBox::Toggle(int index) {
  // A press below the last item arrives here as -1 and ends without any notification.
  if (index < 0 || index >= count()) return;
  SetChecked(index, !IsChecked(index));
  view()->update(view()->model()->index(index, 0));
  if (onToggled) onToggled(index);
  NotifyParent(ui::CBN_SELCHANGE);
  NotifyParent(ui::CBN_SELENDOK);
}

int CCheckComboBox::ItemAt(const QPoint& p) const {
  const QModelIndex i = view()->indexAt(p);
  return i.isValid() && view()->visualRect(i).contains(p) ? i.row() : -1;
}

// Sends nothing when there is no parent widget or no window belongs to it.
void CCheckComboBox::NotifyParent(std::uint32_t code) {
  ui::Window* w = parentWidget() ? ui::window_of(parentWidget()) : nullptr;
  if (!w) return;
  ui::SendMessage(w->hwnd(), ui::WM_COMMAND, ui::make_wparam(std::uint32_t(id_), code), 0);
}

bool CCheckComboBox::eventFilter(QObject* o, QEvent* e) {
  if (o != view()->viewport()) return QComboBox::eventFilter(o, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) break;
      Toggle(ItemAt(m->position().toPoint()));
      // Consumed even when no item was hit, so QComboBox never sees the press and cannot select
      // and close.
      return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: return true;  // the list stays open
    default: break;
  }
  return QComboBox::eventFilter(o, e);
}

}  // namespace kmeasure
