// Known folders and file locations of the program: its own path, files beside it, the per-user data,
// configuration and temporary folders, temporary files and opening a file with the desktop's handler.
//
// File names on Linux are bytes; this layer reads them as UTF-8 when converting to UTF-16, keeping
// the bytes that are no UTF-8 (see name_bytes_to_u16).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kbase {

// File name bytes <-> UTF-16: UTF-8, and a byte that is no part of UTF-8 (Latin-1 text, a lone
// surrogate's bytes) becomes the lone surrogate U+DC00 + byte and goes back to that byte, so every
// name the file system holds makes the round trip. Shown, such a unit reads as a replacement.
std::u16string name_bytes_to_u16(std::string_view s);
std::string u16_to_name_bytes(std::u16string_view s);

// UTF-16 <-> path (through UTF-8, never through the locale; every name makes the round trip).
std::filesystem::path path_from_u16(std::u16string_view s);
std::u16string path_to_u16(const std::filesystem::path& p);
// A name made absolute against the current folder, lexically (links stay), and whether the file
// system holds it, with every byte of the name kept.
std::u16string absolute_path_u16(std::u16string_view s);
bool path_exists_u16(std::u16string_view s);

// The running program (/proc/self/exe) and its folder; empty when the path cannot be read.
std::filesystem::path exe_path();
std::filesystem::path exe_dir();

// The program's file name with its extension replaced: "kestrane" + ".magn" -> "kestrane.magn".
// ext may be given with or without its leading point.
std::filesystem::path exe_name_with_extension(std::u16string_view ext);
std::filesystem::path exe_name_with_extension(const std::filesystem::path& program, std::u16string_view ext);

// A file beside the program: in the parent of the program's folder when it exists there, else in the
// program's folder (whether it exists or not). Empty only when the program's path is unknown.
std::filesystem::path find_beside_program(const std::filesystem::path& file_name);
std::filesystem::path find_beside_program(const std::filesystem::path& program, const std::filesystem::path& file_name);
// The same for the program's own name with another extension (branding, splash files).
std::filesystem::path exe_sibling_file(std::u16string_view ext);

// A name relative to the program's folder written the Windows way ("..\\tavrin"): backslashes are
// separators, the result is lexically normal. An absolute name is kept.
std::filesystem::path resolve_program_relative(std::u16string_view relative);
std::filesystem::path resolve_program_relative(const std::filesystem::path& program_dir, std::u16string_view relative);

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_app_data_dir();
// "<local app data>/<company>/<product>", created when missing; nullopt when it cannot be made or a
// name is not a single plain folder name (empty, ".", "..", or holding '/').
std::optional<std::filesystem::path> user_data_dir(std::u16string_view company, std::u16string_view product);
// "<user data dir>/<program name>.<ext>"; with an empty ext the folder itself. The file need not exist.
std::optional<std::filesystem::path> user_data_path(std::u16string_view company, std::u16string_view product,
                                                    std::u16string_view ext);

// The settings folder: $KESTRANE_CONFIG_DIR, else $XDG_CONFIG_HOME/kestrane, else ~/.config/kestrane.
std::filesystem::path config_dir();
// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();

// The random characters of a temporary file's name (create_temp_file's XXXXXX).
inline constexpr std::size_t kTempNameRandomChars = 6;

// A new, empty file of mode 0600 made with mkstemp in dir (temp_dir() when empty), named
// "<prefix>XXXXXX<suffix>". With fd the open descriptor is handed over (close-on-exec), else it is
// closed. nullopt with errno set on failure.
std::optional<std::filesystem::path> create_temp_file(std::string_view prefix, std::string_view suffix = {},
                                                      const std::filesystem::path& dir = {}, int* fd = nullptr);

// The product's private temporary folder: made once per process with mkdtemp (mode 0700) as
// "<$XDG_RUNTIME_DIR or /tmp>/<product>-XXXXXX" and the same path returned afterwards. nullopt when
// it cannot be made or the product name is not a plain folder name.
std::optional<std::filesystem::path> product_temp_dir(std::u16string_view product);
// Deletes the folder made by product_temp_dir (if any) with everything in it; the next call of
// product_temp_dir makes a new one.
bool remove_product_temp_dir();

// Deletes a file or a folder tree. Symbolic links are removed, never followed, also when one replaces
// a folder while the deletion runs. True when nothing is left (a missing path counts as deleted).
bool remove_tree_no_follow(const std::filesystem::path& p);

// Opens a file, folder or URL with the desktop's handler (xdg-open, started directly with the target
// as its one argument, never through a shell; it is not waited for). False when xdg-open is not on
// PATH or cannot be started.
bool shell_open(const std::filesystem::path& target);
bool shell_open_url(std::string_view url);

}  // namespace kbase
