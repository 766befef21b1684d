// Keyboard access of the processing dialogs: a label with an access key gives the focus to the
// control in the next cell of its row.
#pragma once

class QWidget;

namespace kproc {

void link_label_buddies(QWidget* dialog);

}  // namespace kproc
