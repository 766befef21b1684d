/*
 * Walks the labels of a dialog and pairs those that have an access key with the widget to their
 * right.
 */
#include "processing/dialog_buddies.h"

#include <QGridLayout>
#include <QLabel>

namespace kproc {

void link_label_buddies(QWidget* dialog) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->buddy() || !label->text().contains(QLatin1Char('&'))) continue;
    auto* grid = qobject_cast<QGridLayout*>(label->parentWidget() ? label->parentWidget()->layout() : nullptr);
    if (!grid) continue;
    const int at = grid->indexOf(label);
    if (at < 0) continue;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    // The label's span is added: one at column 0 that covers two columns looks in column 2.
    if (QLayoutItem* next = grid->itemAtPosition(row, column + columns); next && next->widget())
      label->setBuddy(next->widget());
  }
}

}  // namespace kproc
