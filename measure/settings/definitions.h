// User measurement definitions: measurement types, column types, row types, script objects and
// column presets, the program-wide lists that hold them and their JSON files (a 16-byte kind
// header followed by a UTF-8 JSON array).
//
// Script objects refer to the other definitions by key only, so replacing a list can never leave
// a reference to a removed item: ResolveReferences drops what no longer resolves.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file_io.h"

namespace kmeasure {

using ObjectKind = std::int32_t;  // the draw mode numbering of the tools and menus
inline constexpr ObjectKind kKindMeasureObject = 38;

enum class ValueKind : std::uint8_t { Real = 0, Length = 1, Angle = 2, Area = 3, Percent = 4, Bool = 5, String = 6 };

std::string MeasureKindToJson(ObjectKind kind);
ObjectKind MeasureKindFromJson(const nlohmann::json& j);
std::string MeasureValueKindToJson(ValueKind kind);
ValueKind MeasureValueKindFromJson(const nlohmann::json& j);

struct MeasureType {
  std::string key;
  std::u16string name;
  std::vector<ObjectKind> kinds;
  friend bool operator==(const MeasureType&, const MeasureType&) = default;
};

struct ColumnType {
  std::string key;
  std::u16string name;
  bool shown = true;  // not stored; the list layout sets it at start-up
  friend bool operator==(const ColumnType& a, const ColumnType& b) { return a.key == b.key && a.name == b.name; }
};

struct RowType {
  std::string key;
  std::u16string name;
  friend bool operator==(const RowType&, const RowType&) = default;
};

struct LuaObject {
  ValueKind valueKind = ValueKind::Real;
  std::string key;
  std::string code;           // UTF-8
  std::int32_t column = 0;    // standard column kind, 0: a column type
  std::string columnType;     // key; empty = none
  ObjectKind objectKind = 0;  // 38 combined objects of a measurement type, 0 a list row
  std::string measureType;    // key; empty = none
  std::string rowType;        // key; empty = none
  friend bool operator==(const LuaObject&, const LuaObject&) = default;
};

struct ColumnPresetEntry {
  std::int32_t kind = 0;  // 0 row number, 1..24 standard columns, 128 a column type
  std::int32_t width = 0;
  std::int32_t visible = 0;
  std::string key;  // the column type's key for kind 128
  friend bool operator==(const ColumnPresetEntry&, const ColumnPresetEntry&) = default;
};

struct ColumnPreset {
  std::u16string name;
  std::vector<ColumnPresetEntry> entries;
  friend bool operator==(const ColumnPreset&, const ColumnPreset&) = default;
};

// The program-wide lists; a list that was never loaded or created is missing (read as empty).
struct Definitions {
  std::optional<std::vector<MeasureType>> measureTypes;
  std::optional<std::vector<ColumnType>> columnTypes;
  std::optional<std::vector<RowType>> rowTypes;
  std::optional<std::vector<LuaObject>> luaObjects;
  std::optional<std::vector<ColumnPreset>> columnPresets;

  const MeasureType* FindMeasureType(std::string_view key) const;
  const ColumnType* FindColumnType(std::string_view key) const;
  const RowType* FindRowType(std::string_view key) const;
  // Position of a column type in its list, -1 when absent.
  int ColumnTypePosition(std::string_view key) const;
};
Definitions& Defs();

// One item to and from one JSON object. Readers throw nlohmann::json exceptions on a missing key
// or a wrong type. A script object's references resolve against defs: a key that names nothing
// becomes none.
nlohmann::json MeasureTypeToJson(const MeasureType& t);
MeasureType MeasureTypeFromJson(const nlohmann::json& j);
nlohmann::json NamedTypeToJson(const std::string& key, const std::u16string& name);
ColumnType ColumnTypeFromJson(const nlohmann::json& j);
RowType RowTypeFromJson(const nlohmann::json& j);
nlohmann::json LuaObjectToJson(const LuaObject& o);
LuaObject LuaObjectFromJson(const nlohmann::json& j, const Definitions& defs);
nlohmann::json ColumnToJson(const ColumnPresetEntry& e);
ColumnPresetEntry ColumnFromJson(const nlohmann::json& j);
nlohmann::json ColumnPresetToJson(const ColumnPreset& p);
ColumnPreset ColumnPresetFromJson(const nlohmann::json& j);

// A JSON number as a 32-bit integer: integers in range, and floats with an integral value in
// range; anything else throws the library's type error, as a wrong type does.
std::int32_t JsonInt32(const nlohmann::json& j);
std::uint32_t JsonUInt32(const nlohmann::json& j);

// Validity of one item as the loaders judge it.
bool IsValid(const MeasureType& t);
bool IsValid(const ColumnType& t);
bool IsValid(const RowType& t);
bool IsValid(const LuaObject& o, const Definitions& defs);

// The five files.
enum class DefinitionFile { MeasureTypes, ColumnTypes, RowTypes, LuaObjects, ColumnPresets };
const std::array<std::uint8_t, 16>& DefinitionHeader(DefinitionFile f);
std::u16string_view DefinitionExtension(DefinitionFile f);  // ".joj" ...

// Result of parsing one file image.
struct ParseReport {
  bool headerOk = false;    // the file is of this kind
  bool complete = false;    // the JSON text parsed and every element converted
  std::size_t dropped = 0;  // elements removed as invalid
};

// The file image a writer produces (header + JSON with an indentation of 4); empty for a missing
// or empty list, whose file is deleted instead.
std::vector<std::uint8_t> MeasureTypesFileBytes(const Definitions& d);
std::vector<std::uint8_t> ColumnTypesFileBytes(const Definitions& d);
std::vector<std::uint8_t> RowTypesFileBytes(const Definitions& d);
std::vector<std::uint8_t> LuaObjectsFileBytes(const Definitions& d);
std::vector<std::uint8_t> ColumnPresetsFileBytes(const Definitions& d);
std::vector<std::uint8_t> DefinitionFileBytes(DefinitionFile f, const Definitions& d);

// Parses a file image into the matching list of d (missing when nothing valid survives). Script
// objects resolve against the lists already in d.
ParseReport ParseDefinitionFile(DefinitionFile f, const std::vector<std::uint8_t>& bytes, Definitions& d);

// Drops every script object whose measurement, column or row type is gone (by key).
std::size_t ResolveReferences(Definitions& d);

// Loaders and writers of the user data folder (the "...From/To" forms take a folder).
void LoadMeasureTypes();
void LoadColumnTypes();
void LoadRowTypes();
void LoadLuaObjects();
void LoadColumnPresets();
void LoadDefinitionFile(DefinitionFile f, const std::filesystem::path& file, Definitions& d);
kbase::FileResult SaveMeasureTypes();
kbase::FileResult SaveColumnTypes();
kbase::FileResult SaveRowTypes();
kbase::FileResult SaveLuaObjects();
kbase::FileResult SaveColumnPresets();
// Writes the list's file with a temporary file and a rename, or deletes it for an empty list.
kbase::FileResult SaveDefinitionFile(DefinitionFile f, const std::filesystem::path& file, const Definitions& d);

}  // namespace kmeasure
