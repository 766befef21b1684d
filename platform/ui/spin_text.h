// Numbers typed into spin boxes, checked when a dialog takes them.
#pragma once

#include <cstdint>

#include "platform/ui/message_box.h"

class QAbstractSpinBox;

namespace ui {

class Dialog;

// A spin box keeps a number typed that it cannot take (outside its range, or none) on Return and
// when it loses the focus, instead of putting back its last good number, so the dialog's check
// refuses what was typed; the arrows, Page keys and the wheel still step and clamp as before.
// Template spin boxes keep theirs; one made in code in a dialog does after this call.
void keep_typed_text(QAbstractSpinBox* spin);

// A dialog that reads and checks a box's text itself, with messages of its own, leaves the box out
// of the check below (the box still keeps what was typed).
void check_text_in_dialog(QAbstractSpinBox* spin);

// The first spin box of the dialog (not of a page inside it), shown and enabled, whose text it
// cannot take; null when there is none.
QAbstractSpinBox* first_untaken_spin(const Dialog& dialog);
// True when there is none. Otherwise the box gets the focus, its text selected, and the range
// message ("ids_outofrange", "ids_realminmax"; "ids_integerinvalid" for no integer). OK, the
// default button and a sheet's Apply, page change and wizard steps check before their handlers.
bool check_spin_texts(Dialog& dialog, std::uint32_t icon_flags = MB_ICONWARNING);

}  // namespace ui
