// The desktop's properties window of a file: the file manager's ShowItemProperties on the session
// bus, sent without waiting, so a desktop without such a file manager shows nothing (as a shell that
// cannot show properties stays silent).
#pragma once

#include <QString>

namespace ui {

// False when there is no session bus or the call could not be sent; the file manager's own failure is
// not waited for.
bool ShowFileProperties(const QString& path);

}  // namespace ui
