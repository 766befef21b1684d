// The browser's file operations without windows: the desktop's trash (the freedesktop.org trash
// layout), copying and moving files file by file so that a failure never loses a source, shortcuts
// (symbolic links) and file URIs that keep every byte of a name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kbrowse {

// ---- file URIs -----------------------------------------------------------------------------------

// "file://" + the absolute path with every byte outside the unreserved set and '/' percent-encoded,
// so names that are not UTF-8 survive the clipboard.
std::string file_uri(const std::filesystem::path& path);
// The path of a "file:" URI (host empty or "localhost"); nullopt for any other URI.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);
// Percent-encoding of the trash's Path= line (same rules as the URI path).
std::string percent_encode_path(std::string_view bytes);

// ---- trash -----------------------------------------------------------------------------------------

// Where the trash of a file lives: the user's home trash ($XDG_DATA_HOME/Trash) for files on its
// file system, else "<top>/.Trash/<uid>" (a sticky, non-link .Trash) or "<top>/.Trash-<uid>".
struct TrashLocation {
  std::filesystem::path trash;  // holds files/ and info/
  std::filesystem::path top;    // empty for the home trash: Path= is then absolute
};
std::optional<TrashLocation> trash_for(const std::filesystem::path& file, std::string* error = nullptr);
// Moves a file (or link) into its trash with its .trashinfo record; false with a reason when no
// trash can take it (the file then stays where it was).
bool move_to_trash(const std::filesystem::path& file, std::string* error = nullptr);

// ---- copy and move -----------------------------------------------------------------------------------

enum class TransferKind : int { Copy = 1, Move = 2 };

// The answer to an existing destination.
enum class ConflictAnswer : int { Replace, Skip, Cancel };

struct TransferFailure {
  std::filesystem::path source;
  std::string reason;
};

struct TransferReport {
  std::vector<std::filesystem::path> done;  // destinations written
  std::vector<std::filesystem::path> skipped;
  std::vector<TransferFailure> failed;  // their sources stay where they were
  bool cancelled = false;
};

// One planned file: where it goes and whether an existing file there may be replaced.
struct TransferStep {
  std::filesystem::path source;
  std::filesystem::path destination;
  bool replace = false;
};

struct TransferHooks {
  // Existing destination (not the source itself); unset: skip it.
  std::function<ConflictAnswer(const TransferStep&)> ask_replace;
  // Test seam: an error here fails that file before it is touched.
  std::function<std::error_code(const TransferStep&)> inject;
  // Between files, and the share done (0..100).
  std::function<bool()> cancelled;
  std::function<void(int percent)> progress;
};

// Plans the steps into a folder: each source keeps its name; a copy onto itself gets the next free
// "<stem> (copy N)<ext>", a move onto itself is dropped; existing destinations are asked about
// (Cancel gives nullopt). Runs on the caller's thread (the prompts).
std::optional<std::vector<TransferStep>> plan_transfer(const std::vector<std::filesystem::path>& sources,
                                                       const std::filesystem::path& folder, TransferKind kind,
                                                       const TransferHooks& hooks, TransferReport* report);
// Runs the steps one file at a time: a copy goes through a temporary beside the destination and
// takes its name only when complete; a move renames on one file system and copies then removes the
// source across file systems. A failing file leaves its source in place and is reported.
void run_transfer(const std::vector<TransferStep>& steps, TransferKind kind, const TransferHooks& hooks,
                  TransferReport* report);

// ---- shortcuts -----------------------------------------------------------------------------------

// Result of a shortcut: 1 made, -1 failed or skipped, 0 cancelled.
inline constexpr int kShortcutMade = 1;
inline constexpr int kShortcutSkipped = -1;
inline constexpr int kShortcutCancelled = 0;
// "<folder>/<name>.lnk" (".lnk" only when the name lacks it), a symbolic link to the source. An
// existing file there is asked about: Replace, Skip (-1) or Cancel (0). A link that could not be
// made is -1 with the reason in `error` (left empty when the user skipped it).
int create_shortcut(const std::filesystem::path& source, const std::filesystem::path& folder,
                    const std::function<ConflictAnswer(const std::filesystem::path& link)>& ask,
                    std::string* error = nullptr);
std::filesystem::path shortcut_path(const std::filesystem::path& source, const std::filesystem::path& folder);

}  // namespace kbrowse
