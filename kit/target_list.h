// The astronomy edition's list of target (object) names and its ".tgt" file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file_io.h"

namespace kapp {

using TargetList = std::vector<std::u16string>;

// Format marker {C89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA} in its binary layout.
inline constexpr std::uint8_t kTargetFileMarker[16] = {0xE2, 0x14, 0x96, 0xC8, 0xDA, 0x6C, 0xC2, 0x4E,
                                                       0xA0, 0xFE, 0xDC, 0x3E, 0x9A, 0x86, 0xC4, 0xEA};

// The list used when no valid target file exists.
TargetList default_target_list();

// Writes marker, count, records and the MD5 of count and records, replacing the file atomically;
// false, with what failed, when any step fails (the previous file is then untouched).
kbase::FileResult write_target_file(const std::filesystem::path& path, const TargetList& list);

// True only for a complete, valid file; then `list` holds its names. On false `list` is left as it
// was, so a caller may read straight into the list it keeps. Counts and lengths are bounded by the
// bytes the file holds before anything is allocated.
bool read_target_file(const std::filesystem::path& path, TargetList& list);

// The same over file bytes in memory (shared with the fuzz target).
bool parse_target_file(const std::uint8_t* data, std::size_t size, TargetList& list);

// Start-up: reads the per-user target file. False when the path could not be built (empty), the file
// is missing or invalid; the caller then installs default_target_list().
bool load_target_list(const std::filesystem::path& user_target_path, TargetList& list);

// Refill of the main toolbar's target combo box (command 31456). The main frame registers it once
// the combo exists; until then, and when it is cleared with an empty function, nothing is refilled.
// Called on the UI thread only.
using TargetComboRefill = std::function<void(const TargetList& names)>;
void set_target_combo_refill(TargetComboRefill refill);

// What the combo box shows: one item per name, then the "not applicable" item (the translated
// "ids_na"); the current target is selected, else the last item.
struct TargetComboContent {
  std::vector<std::u16string> items;
  int selected = 0;
};
TargetComboContent target_combo_content(const TargetList& names, std::u16string_view na_text,
                                        std::u16string_view current_target);

// When the target page applies: nothing happens when `new_list` equals `current`; otherwise
// `current` becomes a copy, is written to the per-user file (skipped when the path is empty) and the
// combo box is refilled through the registered hook. Returns whether the list changed; a failed
// write leaves the list in memory changed and says what failed in `write_error` (when given).
bool apply_target_list(TargetList& current, const TargetList& new_list, const std::filesystem::path& user_target_path,
                       std::string* write_error = nullptr);

}  // namespace kapp
