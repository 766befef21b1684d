// The camera preset file ".pgt": format GUID, the 64-byte name of the camera's preset store, the
// preset records and a CRC-32 of all before it. Eleven versions are read (older records converted
// to the current 456-byte layout), the current one is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kcap {

inline constexpr std::size_t kPresetRecordSize = 456;
inline constexpr std::size_t kPresetStoreNameSize = 64;
inline constexpr std::size_t kPresetHeaderSize = 16 + kPresetStoreNameSize;
inline constexpr std::size_t kPresetNameUnits = 128;  // the record's name: bytes 0..255, UTF-16

using PresetRecord = std::array<std::uint8_t, kPresetRecordSize>;
using PresetStoreName = std::array<std::uint8_t, kPresetStoreNameSize>;

// The current file: GUID, store name, records, CRC-32.
std::vector<std::uint8_t> build_preset_file(const PresetStoreName& store, const std::vector<PresetRecord>& list);
// Checks and converts file bytes: 0, kPresetBadFormat or kPresetOtherStore (checked before the
// length and checksum). On failure the list is left as it was.
int parse_preset_file(const std::uint8_t* data, std::size_t size, const PresetStoreName& store,
                      std::vector<PresetRecord>& list);
// The file forms; import also gives kPresetOpenFailed, export writes a new file beside the target
// and renames it over, so a failed export leaves the old file (kPresetOpenFailed).
int ImportPresetFile(const std::filesystem::path& path, const PresetStoreName& store, std::vector<PresetRecord>& list);
int ExportPresetFile(const std::filesystem::path& path, const PresetStoreName& store,
                     const std::vector<PresetRecord>& list);

// The record's name (at most 127 characters) and its writer.
std::u16string preset_name(const PresetRecord& r);
void set_preset_name(PresetRecord& r, std::u16string_view name);

}  // namespace kcap
