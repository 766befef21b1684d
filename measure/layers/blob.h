// The layer blob: the layers of a view as one self-contained, versioned block (a 16-byte version
// GUID, an MD5 digest and its own length), alone in a measurement file (".msm") or after other data
// in a file; and the objects' clipboard block. Every count, length and position read from outside
// is bounded by the bytes that remain: a damaged blob is refused and the layers stay as they were.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "measure/layers/layers.h"
#include "measure/settings/measure_table.h"
#include "platform/base/file_io.h"

namespace kmeasure {

inline constexpr std::size_t kBlobHeaderSize = 36;
inline constexpr int kOldestBlobVersion = 1;

// The version GUID of a blob version (1..15), in the in-memory GUID layout.
const std::array<std::uint8_t, 16>& BlobVersionGuid(int version);
// The version of a GUID, 0 for none.
int BlobVersionOf(const std::uint8_t* guid16);

// Replaces the manager's layers by the blob's content. A blob that is foreign, damaged or runs
// past its stated length shows "ids_errorfile" or "ids_errordata" and leaves the layers as they
// were.
bool LoadLayerBlob(CLayerManager& manager, const std::uint8_t* blob, std::size_t size);

// Reads one blob at the current position of the file (bytes after it are left unread).
bool ReadBlobFromStdFile(CLayerManager& manager, std::FILE* file);
bool WriteBlobToStdFile(const CLayerManager& manager, std::FILE* file);
std::vector<std::uint8_t> WriteBlobBytes(const CLayerManager& manager);

// The Layer menu's Export and Import of a measurement file. Export writes a temporary file and
// renames it into place, so a failed write keeps the old file and is reported. Import keeps the
// view's own resolution.
kbase::FileResult ExportMeasurementFile(const CLayerManager& manager, const std::filesystem::path& path);
bool ImportMeasurementFile(CLayerManager& manager, const std::filesystem::path& path);

// The clipboard block of a list of objects of one layer (combined objects with only their listed
// members), and its reader into a layer: the objects and combined objects read, or nothing for a
// damaged block.
std::vector<std::uint8_t> BuildClipboardBlock(const CLayer& layer, const std::vector<Shape*>& list);
bool ReadClipboardBlock(CLayer& layer, const std::vector<std::uint8_t>& block,
                        std::vector<std::unique_ptr<Shape>>& objects, std::vector<ShapeGroup>& groups);

// Imports a measure table into the program's definitions and layout and repairs what the open
// views refer to (see RepairGroupTypes).
ImportResult ImportMeasureTableIntoProgram(const std::filesystem::path& path, int dpi);

}  // namespace kmeasure
