/*
 * Connects the browser to the rest of the program by filling hooks with small lambdas, in two
 * steps. The first step stores functions that run later: one gathers the options and starts the
 * engine, one stops it, one shows the browser window and one creates the folders pane. The second
 * step sets the callbacks of the shared browser state and the image views' service, and registers
 * the command icons. Callbacks that need the pane or the main frame look it up at call time and
 * give up when there is none.
 */
#include "views/browser/install.h"

#include <QDockWidget>
#include <QStandardPaths>

#include "kit/browse_hook.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/startup_settings.h"
#include "platform/base/paths.h"
#include "views/browser/browser_ids.h"
#include "views/browser/browser_view.h"
#include "views/browser/folders_pane.h"
#include "views/undo/undo_history.h"
#include "views/vantor_view.h"

namespace kbrowse {
namespace fs = std::filesystem;

namespace {

// Gives nullptr when there is no main frame, no such dock, or a dock that holds another kind of
// widget, so callers must test the result.
CFoldersPane* folders_pane() {
  kapp::FrameServices* mf = kapp::frame();
  QDockWidget* d = mf ? mf->window()->pane(kapp::kFoldersPaneId) : nullptr;
  return d ? dynamic_cast<CFoldersPane*>(d->widget()) : nullptr;
}

// The file-format table's browse flag of an extension (case-insensitive).
bool format_enabled(std::u16string_view ext) {
  // The length is passed because a string_view need not end in a zero. The first matching row
  // decides, a row without an extension ends the table, and an unknown extension is not browsable.
  const QString e = QString::fromUtf16(ext.data(), static_cast<qsizetype>(ext.size()));
  for (const kapp::FileFormatEntry& row : kapp::file_format_table()) {
    if (!row.extension) break;
    if (e.compare(QString::fromUtf16(row.extension), Qt::CaseInsensitive) == 0) return row.enabled != 0;
  }
  return false;
}

CellMetrics cells(bool large) {
  const kapp::LayoutMetrics& m = kapp::layout_metrics();
  CellMetrics c;
  if (large) {
    c.box = m.BrowseLargeBox, c.margin = m.BrowseLargeMargin, c.label = m.BrowseLargeLabel;
    c.width = m.BrowseLargeCell.cx, c.height = m.BrowseLargeCell.cy;
  } else {
    c.box = m.BrowseSmallBox, c.margin = m.BrowseSmallMargin, c.label = 0;
    c.width = m.BrowseSmallCell.cx, c.height = m.BrowseSmallCell.cy;
  }
  return c;
}

}  // namespace

void install_browser_startup() {
  // The body runs when the hook is called, so identity, edition and layout metrics are read then
  // and not at installation.
  kapp::shell_hooks().browser_start = [] {
    BrowseInitOptions o;
    o.astronomy = kapp::IsAstronomyEdition;
    o.large = cells(true);
    o.small = cells(false);
    // Thumbnails are a cache: the desktop's cache folder, under the company's name.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const std::u16string company = kapp::app_identity().CompanyWord.empty() ? u"Kestrane"
                                                                            : kapp::app_identity().CompanyWord;
    // Without a cache location cache_folder keeps its default. With /home/u/.cache and a company
    // word W the folder is /home/u/.cache/W/cache.
    if (!base.isEmpty())
      o.cache_folder = kbase::path_from_u16(base.toStdU16String()) / kbase::path_from_u16(company) / "cache";
    o.is_browsable = format_enabled;
    BrowseInit(o);
  };
  kapp::shell_hooks().browser_stop = [] { BrowseShutdown(); };
  kapp::show_browse_frame_hook() = [] { ShowBrowseFrame(); };
  // The pane is created without a parent, so the caller of the hook has to give it one or delete
  // it.
  kapp::shell_hooks().make_folders_pane = [] { return new CFoldersPane; };
}

void install_browser() {
  BrowserState& b = browser();
  b.selected_folder = []() -> std::optional<fs::path> {
    CFoldersPane* p = folders_pane();
    return p ? p->GetSelectedFolder() : std::nullopt;
  };
  // Files open through the main frame, as a drop on it does.
  b.open_file = [](const fs::path& path) {
    // The message owns its copy of the path, since the reference passed in may be gone by the time
    // the message is handled.
    if (kapp::FrameServices* mf = kapp::frame())
      ui::PostMessageOwned(mf->window()->hwnd(), kapp::msg::kOpenPath,
                           std::make_unique<std::u16string>(kbase::path_to_u16(path)));
  };
  // The panes of image windows show nothing while the browser is in front.
  b.activated = [] { kviews::UndoHistoryShow(nullptr); };
  // Takes the path of a file and selects the folder that contains it.
  kviews::view_services().browse_folder = [](const std::u16string& path) {
    CFoldersPane* p = folders_pane();
    if (!p) return;
    const fs::path folder = kbase::path_from_u16(path).parent_path();
    if (QDockWidget* d = kapp::frame_window()->pane(kapp::kFoldersPaneId)) {
      d->show();
      d->raise();
    }
    // Selecting posts to a browser view only if one already exists; ShowBrowseFrame follows in
    // either case, even when the folder could not be selected.
    p->SelectFolder(QString::fromStdU16String(kbase::path_to_u16(folder)));
    ShowBrowseFrame();
  };
  // Icons of the browser's own commands.
  kapp::register_command_icon(cmd::kOpen, "open");
  kapp::register_command_icon(cmd::kPasteShortcut, "shortcut");
  // Relies on the sort commands being numbered without gaps from kSortByName to kSortByHeight; a
  // command numbered between them would get this icon too.
  for (std::uint32_t id = cmd::kSortByName; id <= cmd::kSortByHeight; ++id) kapp::register_command_icon(id, "sort");
  kapp::register_command_icon(cmd::kAscending, "ascending");
  kapp::register_command_icon(cmd::kDescending, "sort");
  kapp::register_command_icon(cmd::kLargeIcons, "icons-large");
  kapp::register_command_icon(cmd::kSmallIcons, "icons-small");
  kapp::register_command_icon(cmd::kRefresh, "refresh");
  kapp::register_command_icon(cmd::kClearCache, "clear-cache");
  kapp::register_command_icon(cmd::kProperties, "file-properties");
  kapp::register_command_icon(cmd::kColorComposite, "color-composite");
}

}  // namespace kbrowse
