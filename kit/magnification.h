// The magnification table of the microscope edition and its ".magn" file: named magnifications
// with the resolution a calibration gave for each, and the selected one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kapp {

inline constexpr int kMagnificationEntries = 1024;
inline constexpr std::size_t kMagnificationNameUnits = 32;  // 31 characters and the terminator
inline constexpr std::size_t kMagnificationUnitUnits = 16;  // 15 characters and the terminator

struct MagnificationEntry {
  char16_t name[kMagnificationNameUnits];  // in use when not empty
  double resolution;                       // pixels per metre
  char16_t unit[kMagnificationUnitUnits];  // length unit the calibration was entered in
};
static_assert(sizeof(MagnificationEntry) == 104);
static_assert(offsetof(MagnificationEntry, resolution) == 64);
static_assert(offsetof(MagnificationEntry, unit) == 72);

// Held by the application object. All 1024 entries always exist; the entries in use are the
// leading ones (the first empty name ends the list).
struct MagnificationTable {
  std::array<MagnificationEntry, kMagnificationEntries> entries{};
  std::int32_t selected = -1;  // -1: none

  void clear();             // every entry zero, no selection
  int named_count() const;  // leading entries with a name
};

// File sizes of the current layout and the three older ones.
inline constexpr std::size_t kMagnFileSize = 106516;   // 1024 x 104
inline constexpr std::size_t kMagnFileSize72 = 73748;  // 1024 x 72: name, double
inline constexpr std::size_t kMagnFileSize68 = 69652;  // 1024 x 68: name, int32
inline constexpr std::size_t kMagnFileSize36 = 740;    // 20 x 36: ANSI name, int32

// Result codes of the reader.
inline constexpr int kMagnOk = 0;
inline constexpr int kMagnCannotOpen = -1;  // missing, unreadable or not a regular file
inline constexpr int kMagnBadSize = -2;     // none of the four layouts
inline constexpr int kMagnShortRead = -3;
inline constexpr int kMagnDigestMismatch = -4;

// Writes the current layout (table, index, MD5 of both) by replacing the file atomically; false
// when any step fails, and then the previous file is untouched.
bool write_magnification_file(const MagnificationTable& table, const std::filesystem::path& path);

// Reads a file of any of the four layouts into the table. On success the table is replaced (the
// older layouts start from an empty table), names and units are cut at their field ends and the
// index is clamped; on failure the table is unchanged and the code says why.
int read_magnification_file(MagnificationTable& table, const std::filesystem::path& path);

// The same over file bytes in memory (the import path and the fuzz target share it).
int parse_magnification_file(const std::uint8_t* data, std::size_t size, MagnificationTable& table);

// Start-up form: a file that cannot be read leaves an empty table and no selection.
int load_magnification_file(MagnificationTable& table, const std::filesystem::path& path);

// After reading and after the magnification dialog's OK: with n named entries (n > 0) a negative
// index becomes -1 and one of n or more becomes n - 1; with no names the index stays.
void clamp_magnification_index(MagnificationTable& table);

// Resolution of the selected entry, times b / a when both are non-zero; 0 when nothing valid is
// selected.
double current_magnification_resolution(const MagnificationTable& table, int a, int b);

}  // namespace kapp
