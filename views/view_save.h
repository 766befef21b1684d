// The view's save until the save road with its dialogs and format options arrives: the image goes
// back to its own file in the format of its extension, an untitled one asks for a file first.
#pragma once

#include <QString>

namespace kviews {

class CVantorView;

// True when the image (and its layers, where the format keeps them) was written. A target path
// (Batch Save) is used as it is, without asking.
bool save_view_default(CVantorView* v, const QString& target = {});

}  // namespace kviews
