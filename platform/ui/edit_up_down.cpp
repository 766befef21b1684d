/*
 * Adds stepping by one to a line edit, through arrow buttons beside it, the Up and Down keys and
 * the mouse wheel. All three end in Step, which reads the edit's text, moves the number within the
 * bounds and writes it back. Reading and writing go through two functions given at construction,
 * so the text's format is theirs to choose.
 */
#include "platform/ui/edit_up_down.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace ui {

EditUpDown::EditUpDown(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t pos, Read read, Write write)
    : QObject(edit), edit_(edit), lo_(lo), hi_(std::max(lo, hi)), pos_(clamp(pos)), read_(std::move(read)),
      write_(std::move(write)) {
  edit->installEventFilter(this);
  auto* grid = qobject_cast<QGridLayout*>(edit->parentWidget() ? edit->parentWidget()->layout() : nullptr);
  const int at = grid ? grid->indexOf(edit) : -1;
  // An edit that is in no grid gets no arrows, but the filter installed above still gives it keys
  // and wheel.
  if (at < 0) return;
  int row = 0, column = 0, rows = 1, columns = 1;
  grid->getItemPosition(at, &row, &column, &rows, &columns);
  // The cell was read first because the edit's index is gone once it leaves the grid; the box then
  // takes over the same cell and spans.
  grid->removeWidget(edit);
  auto* box = new QHBoxLayout;
  box->setSpacing(0);
  box->addWidget(edit);
  arrows_ = new QWidget(edit->parentWidget());
  auto* buttons = new QVBoxLayout(arrows_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  for (const int step : {1, -1}) {
    auto* b = new QToolButton(arrows_);
    b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);  // a part of its edit, as the keys are
    b->setFixedSize(edit->sizeHint().height(), edit->sizeHint().height() / 2);
    connect(b, &QToolButton::clicked, this, [this, step] { Step(step); });
    buttons->addWidget(b);
  }
  box->addWidget(arrows_);
  grid->addLayout(box, row, column, rows, columns);
}

EditUpDown* EditUpDown::integer(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t pos) {
  if (!edit) return nullptr;
  return new EditUpDown(
      edit, lo, hi, pos,
      [](const QString& text) -> std::optional<std::int64_t> {
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<std::int64_t>(v) : std::nullopt;
      },
      [](std::int64_t v) { return QString::number(v); });
}

void EditUpDown::Step(int by) {
  // Typed text wins over the stored position; text that cannot be read leaves it, so stepping goes
  // on from the last number.
  if (const auto typed = read_(edit_->text().trimmed())) pos_ = clamp(*typed);
  pos_ = clamp(pos_ + by);
  // setText emits textChanged but not textEdited, so only listeners to the former hear a step.
  edit_->setText(write_(pos_));
}

bool EditUpDown::eventFilter(QObject* o, QEvent* e) {
  if (o == edit_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  } else if (o == edit_ && e->type() == QEvent::Wheel) {
    const int dy = static_cast<QWheelEvent*>(e)->angleDelta().y();
    // One step per event however far the wheel turned; a purely sideways turn changes nothing but
    // is still consumed.
    if (dy) Step(dy > 0 ? 1 : -1);
    return true;
  }
  return QObject::eventFilter(o, e);
}

}  // namespace ui
