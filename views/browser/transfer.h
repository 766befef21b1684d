// The browser's file operations on the desktop's terms: file lists on the clipboard and in drags
// as URI lists (with the copy-or-cut mark file managers use), delete to the trash (Shift: for
// good), copy and move with their prompts and a progress dialog, shortcuts, and the properties.
#pragma once

#include <QPoint>
#include <QString>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "views/browser/engine/file_ops.h"

class QMimeData;
class QWidget;

namespace kbrowse {

class CBrowseView;

// Drop effects: copy, move, link (the bits of the preferred effect).
inline constexpr int kEffectNone = 0;
inline constexpr int kEffectCopy = 1;
inline constexpr int kEffectMove = 2;
inline constexpr int kEffectLink = 4;
// What Copy and Cut offer as the preferred effect.
inline constexpr int kPreferredAfterCopy = kEffectCopy | kEffectLink;
inline constexpr int kPreferredAfterCut = kEffectMove;

// MIME types of the file list.
inline constexpr char kUriListMime[] = "text/uri-list";
inline constexpr char kGnomeCopiedFilesMime[] = "x-special/gnome-copied-files";
inline constexpr char kKdeCutMime[] = "application/x-kde-cutselection";

// The files dropped on the view, kept until message 1135 is handled; the folder is the one browsed
// at the moment of the drop.
struct DropBlock {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;
  int effect = kEffectNone;
};

// The file list of these paths, with the preferred effect (0: none); null when there is no path.
QMimeData* BuildFileList(const std::vector<std::filesystem::path>& paths, int preferred_effect);
// The local files of a file list (URIs of other schemes are left out).
std::vector<std::filesystem::path> FilesOf(const QMimeData* data);
bool HasFiles(const QMimeData* data);
// The preferred effect of a file list: copy | link for a copy mark, move for a cut mark, 0 without.
int PreferredEffect(const QMimeData* data);

// The effect of a drag over the view with these keys held (kEffectNone: refused).
int DropEffectFor(bool has_files, bool from_here, bool folder_browsed, bool ctrl, bool shift, bool alt);

// A drag of the selection from a press on a selected item (content coordinates).
bool StartFileDrag(CBrowseView* view, QPoint content);

// Copies (kEffectCopy) or moves (kEffectMove) the files into the folder, asking before replacing,
// behind a progress dialog; kEffectLink makes shortcuts. Files that did not go are listed to the
// user. True when every file went.
bool TransferFiles(const std::vector<std::filesystem::path>& files, int effect, const std::filesystem::path& folder,
                   QWidget* owner);

// Test seam: an error it returns fails that file of a copy or move before it is touched.
std::function<std::error_code(const TransferStep&)>& transfer_fault_hook();

// The text that lists the files that did not go, one per line with the reason.
QString FailureText(const std::vector<TransferFailure>& failed);

}  // namespace kbrowse
