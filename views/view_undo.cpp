#include "views/view_undo.h"

#include "views/vantor_view.h"

namespace kviews {

// The history pane lands with its own module; until then the view keeps no steps.
void undo_register(CVantorView*) {}
void undo_restart(CVantorView*, const std::u16string&) {}
void undo_push_open(CVantorView*) {}
void undo_fill_first(CVantorView*) {}
int undo_push(CVantorView*, const std::u16string&, const kimage::Dib*, int) { return 0; }
void undo_show(CVantorView*) {}
void undo_destroy(CVantorView*) {}

}  // namespace kviews
