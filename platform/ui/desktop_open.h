// Files and folders handed to the desktop: its program for a file, its file manager for a folder,
// and the file manager's properties window. Nothing is waited for on the user-interface thread; when
// the desktop does not take the request, `gave_up` runs there afterwards, so the caller can say so.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// xdg-open with the path; `gave_up` runs when it could not be started (before this returns false) or
// when it ended with an error within kDesktopOpenWatchMs (nothing on the desktop took the path).
inline constexpr int kDesktopOpenWatchMs = 30000;
bool OpenWithDesktop(const QString& path, std::function<void()> gave_up);

// The file manager's ShowItemProperties on the session bus; `gave_up` runs with the reason when there
// is no bus or no file manager answers the call (before this returns false when nothing was sent).
bool ShowFileProperties(const QString& path, std::function<void(const QString& reason)> gave_up);

// The commands' forms: a box over owner says what happened when the desktop does not answer
// ("ids_nofileproperties", "ids_nofolderopen" with the path; "ids_nofolder" for a folder that is not
// there, "ids_nofolderset" for none at all).
void ShowFilePropertiesOrSay(const QString& path, QWidget* owner);
void OpenFolderOrSay(const QString& folder, QWidget* owner);

}  // namespace ui
