// The view's side of its undo history: the calls the view makes, kept in one place.
#pragma once

#include <string>

#include "image/dib.h"

namespace kviews {

class CVantorView;

// A new history for the view's image (the open roads), then its first step "open".
void undo_restart(CVantorView* v, const std::u16string& title);
void undo_push_open(CVantorView* v);
// Before an image command's first change: the first step gets its copy of the image.
void undo_fill_first(CVantorView* v);
// The same in two halves, for a copy made on a worker.
bool undo_wants_first(CVantorView* v);
void undo_fill_first_copy(CVantorView* v, kimage::Dib copy);
// After an image command: a named step with a copy of the new image.
int undo_push(CVantorView* v, const std::u16string& name, const kimage::Dib* image, int kind);
// The same with the copy made already (off the UI thread); the step keeps it.
int undo_push_copy(CVantorView* v, const std::u16string& name, kimage::Dib copy);
void undo_show(CVantorView* v);
void undo_destroy(CVantorView* v);

}  // namespace kviews
