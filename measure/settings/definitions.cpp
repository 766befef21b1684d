/*
 * Reads, writes and checks the five lists of user definitions: measure types, column types, row
 * types, scripts and column presets. Each list has its own file, a 16-byte header followed by a
 * JSON array. Saving runs from the list through ListImage and FileImage to SaveDefinitionFile;
 * loading runs from LoadDefinitionFile through ParseDefinitionFile to ParseList, which converts
 * the elements and drops invalid ones. The loaders and savers at the end work on the shared object
 * returned by Defs. Scripts refer to the types by key, so the three type lists must be loaded
 * before the scripts.
 */
#include "measure/settings/definitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "measure/settings/units.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

using nlohmann::json;

struct KindName {
  const char* name;
  ObjectKind value;
};
// First match wins in both directions. "ELLIPSE2P" stays the five-point ellipse (31) as files
// always had it; the two-point ellipse of the menu (7) gets a name of its own so it survives a
// write and a read.
constexpr KindName kKinds[] = {{"NONE", 0},
                               {"POINT", 2},
                               {"ANGLE3", 3},
                               {"ANGLE4", 4},
                               {"LINE", 5},
                               {"RECT2", 6},
                               {"RECT3", 33},
                               {"ELLIPSE2P", 31},
                               {"ELLIPSE5P", 31},
                               {"ELLIPSE3P", 32},
                               {"POLY", 8},
                               {"PARALLEL2", 10},
                               {"VERTICAL4", 11},
                               {"ARC", 12},
                               {"CIRCLE1", 13},
                               {"CIRCLE2", 14},
                               {"CIRCLE3", 15},
                               {"ANNULUS", 16},
                               {"ANNULUS3", 17},
                               {"VERTICAL3", 18},
                               {"VLINE", 19},
                               {"HLINE", 20},
                               {"TWOCIRCLE3", 21},
                               {"TWOCIRCLE1", 22},
                               {"PARALLEL4", 23},
                               {"CURVE1", 24},
                               {"CURVE2", 25},
                               {"LINE3P", 27},
                               {"VLINE3P", 28},
                               {"HLINE3P", 29},
                               {"LINEMULTI", 30},
                               {"PROFILEDEGREE", 34},
                               {"CIRCLEHOLLOWNESS", 35},
                               {"POLYHOLLOWNESS", 36},
                               {"FLATNESSRATIO", 37},
                               {"MEAOBJ", 38},
                               {"ELLIPSE2BOX", 7}};

// The position is the number of the ValueKind in both directions, so the order must match the
// enum; entry 0 is the fallback.
constexpr const char* kValueKinds[] = {"real", "length", "angle", "area", "percent", "bool", "string"};

// Object kinds a script object may name besides 0 (rows) and 38 (combined objects).
constexpr ObjectKind kScriptKinds[] = {2,  3,  4,  5,  19, 20, 27, 28, 29, 30, 6,  33, 7,  31, 32, 8,  10,
                                       23, 11, 18, 12, 13, 14, 15, 16, 17, 21, 22, 24, 25, 34, 35, 36, 37};
// Standard columns whose value a script may compute.
constexpr std::int32_t kScriptColumns[] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

template <class T, std::size_t N>
bool Contains(const T (&a)[N], T v) {
  return std::find(std::begin(a), std::end(a), v) != std::end(a);
}

using Header = std::array<std::uint8_t, 16>;
// Indexed by DefinitionFile, like kExtensions, so both must keep the enum's order. ParseList
// accepts a file only if its first 16 bytes equal the entry.
constexpr Header kHeaders[5] = {
    {0x05, 0xeb, 0x09, 0xc3, 0x92, 0x80, 0x7c, 0x47, 0xa2, 0xd5, 0xe7, 0xd1, 0x94, 0x79, 0xa2, 0x88},
    {0xdd, 0x40, 0x2b, 0x07, 0x32, 0x5c, 0x7e, 0x4e, 0x9b, 0xcb, 0x3a, 0x78, 0x9d, 0xab, 0x8b, 0xb8},
    {0x00, 0x31, 0xcb, 0xd1, 0x11, 0x38, 0x9d, 0x4e, 0x88, 0xb7, 0xae, 0xcf, 0xc8, 0x49, 0xa9, 0xf0},
    {0x71, 0x6f, 0x42, 0x97, 0xaf, 0x4d, 0x24, 0x40, 0xa8, 0x9f, 0xce, 0x8b, 0xfd, 0xae, 0xcd, 0x08},
    {0xf9, 0xc9, 0xe3, 0x60, 0xe3, 0x31, 0x18, 0x46, 0xbf, 0x43, 0x8d, 0x65, 0x62, 0xf2, 0xf2, 0xd6}};
constexpr std::u16string_view kExtensions[5] = {u".joj", u".jco", u".jro", u".jlu", u".jct"};

std::string Utf8(const std::u16string& s) { return kbase::u16_to_utf8(s); }
std::u16string Wide(const json& j) { return kbase::utf8_to_u16(j.get<std::string>()); }

// Keys a script object writes for a missing reference.
std::string RefText(const std::string& key) { return key.empty() ? "null" : key; }

// Builds the whole file in memory: the header at offset 0 and the JSON text, indented by 4, from
// offset 16.
std::vector<std::uint8_t> FileImage(DefinitionFile f, const json& array) {
  const std::string text = array.dump(4);
  std::vector<std::uint8_t> out(16 + text.size());
  std::memcpy(out.data(), kHeaders[int(f)].data(), 16);
  std::memcpy(out.data() + 16, text.data(), text.size());
  return out;
}

// An unset or empty list gives no bytes at all, not an empty array; SaveDefinitionFile takes that
// as the sign to delete the file.
template <class T, class Conv>
std::vector<std::uint8_t> ListImage(DefinitionFile f, const std::optional<std::vector<T>>& list, Conv conv) {
  if (!list || list->empty()) return {};
  json a = json::array();
  for (const T& item : *list) a.push_back(conv(item));
  return FileImage(f, a);
}

// Returns a pointer into the vector, valid only until the list is changed. An empty key finds
// nothing, so an unset reference never matches; with duplicate keys the first item wins.
template <class T>
const T* FindByKey(const std::optional<std::vector<T>>& list, std::string_view key) {
  if (!list || key.empty()) return nullptr;
  for (const T& t : *list)
    if (t.key == key) return &t;
  return nullptr;
}

// Takes integers in range and floating-point numbers without a fraction, so 3.0 reads as 3, while
// 3.5, or 4294967295 for a signed 32-bit target, throws. ParseList catches the exception and ends
// the list there.
template <class T>
T JsonInteger(const json& j) {
  constexpr double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
  if (j.is_number_integer()) {
    // Unsigned values above the signed range come back negative; compare in the right domain.
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v <= std::uint64_t(std::numeric_limits<T>::max())) return T(v);
    } else {
      const auto v = j.get<std::int64_t>();
      // The limits of both 32-bit types are exact in a double, so the comparison loses nothing at
      // the edges; -1 fails for an unsigned target.
      if (double(v) >= lo && double(v) <= hi) return T(v);
    }
  } else if (j.is_number_float()) {
    const double v = j.get<double>();
    if (v >= lo && v <= hi && v == std::floor(v)) return T(v);
  }
  throw json::type_error::create(302, std::string("type must be a 32-bit integer, but is ") + j.type_name(), &j);
}

}  // namespace

std::int32_t JsonInt32(const json& j) { return JsonInteger<std::int32_t>(j); }
std::uint32_t JsonUInt32(const json& j) { return JsonInteger<std::uint32_t>(j); }

// Kind 31 is written as ELLIPSE2P, the first of its two names, and both names read back as 31. A
// kind without an entry is written as NONE, so it comes back as 0.
std::string MeasureKindToJson(ObjectKind kind) {
  for (const KindName& k : kKinds)
    if (k.value == kind) return k.name;
  return "NONE";
}

// A value that is no string or an unknown name gives 0 and does not throw, so the rest of the list
// is still read.
ObjectKind MeasureKindFromJson(const json& j) {
  if (!j.is_string()) return 0;
  const std::string& s = j.get_ref<const std::string&>();
  for (const KindName& k : kKinds)
    if (s == k.name) return k.value;
  return 0;
}

std::string MeasureValueKindToJson(ValueKind kind) {
  const auto i = std::size_t(kind);
  return i < std::size(kValueKinds) ? kValueKinds[i] : kValueKinds[0];
}

ValueKind MeasureValueKindFromJson(const json& j) {
  if (!j.is_string()) return ValueKind::Real;
  const std::string& s = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < std::size(kValueKinds); ++i)
    if (s == kValueKinds[i]) return ValueKind(i);
  return ValueKind::Real;
}

const MeasureType* Definitions::FindMeasureType(std::string_view key) const { return FindByKey(measureTypes, key); }
const ColumnType* Definitions::FindColumnType(std::string_view key) const { return FindByKey(columnTypes, key); }
const RowType* Definitions::FindRowType(std::string_view key) const { return FindByKey(rowTypes, key); }
// The position is the pointer's distance from the list's start, so it changes when the list is
// reordered; EncodeLayoutOrder stores this number.
int Definitions::ColumnTypePosition(std::string_view key) const {
  const ColumnType* t = FindColumnType(key);
  return t ? int(t - columnTypes->data()) : -1;
}

Definitions& Defs() {
  static Definitions d;
  return d;
}

json MeasureTypeToJson(const MeasureType& t) {
  json vec = json::array();
  // Kinds are stored by name: kinds 5 and 8 give LINE and POLY in vec.
  for (ObjectKind k : t.kinds) vec.push_back(MeasureKindToJson(k));
  return json{{"guid", t.key}, {"name", Utf8(t.name)}, {"vec", vec}};
}

MeasureType MeasureTypeFromJson(const json& j) {
  MeasureType t;
  t.key = j.at("guid").get<std::string>();
  t.name = Wide(j.at("name"));
  const json& vec = j.at("vec");
  // Iterating a json string would visit the string itself once, and iterating an object its
  // values, so other types have to be refused here.
  if (!vec.is_array())
    throw json::type_error::create(302, "type must be array, but is " + std::string(vec.type_name()), &vec);
  for (const json& k : vec) t.kinds.push_back(MeasureKindFromJson(k));
  return t;
}

// The shown flag of a column type is not written; RefreshLayoutHeaders sets it from the layout.
json NamedTypeToJson(const std::string& key, const std::u16string& name) {
  return json{{"guid", key}, {"name", Utf8(name)}};
}
ColumnType ColumnTypeFromJson(const json& j) { return ColumnType{j.at("guid").get<std::string>(), Wide(j.at("name"))}; }
RowType RowTypeFromJson(const json& j) { return RowType{j.at("guid").get<std::string>(), Wide(j.at("name"))}; }

json LuaObjectToJson(const LuaObject& o) {
  return json{{"guid", o.key},
              {"e", MeasureValueKindToJson(o.valueKind)},
              {"mtype", o.column},
              {"cguid", RefText(o.columnType)},
              {"draw", MeasureKindToJson(o.objectKind)},
              {"mguid", RefText(o.measureType)},
              {"rguid", RefText(o.rowType)},
              {"code", o.code}};
}

// Needs the type lists in defs, because references are resolved while reading. A key that is not
// listed, such as the text null written for a missing one, leaves the reference empty, and IsValid
// then refuses the script if it depends on it.
LuaObject LuaObjectFromJson(const json& j, const Definitions& defs) {
  LuaObject o;
  o.key = j.at("guid").get<std::string>();
  o.column = JsonInt32(j.at("mtype"));
  o.valueKind = MeasureValueKindFromJson(j.at("e"));
  o.objectKind = MeasureKindFromJson(j.at("draw"));
  // Only the references in use are read: mguid for combined objects, rguid for rows, cguid for
  // column 0. The others stay empty even if the file has them.
  if (o.objectKind == kKindMeasureObject) {
    if (const MeasureType* t = defs.FindMeasureType(j.at("mguid").get<std::string>())) o.measureType = t->key;
  } else if (o.objectKind == 0) {
    if (const RowType* t = defs.FindRowType(j.at("rguid").get<std::string>())) o.rowType = t->key;
  }
  if (o.column == 0)
    if (const ColumnType* t = defs.FindColumnType(j.at("cguid").get<std::string>())) o.columnType = t->key;
  o.code = j.at("code").get<std::string>();
  return o;
}

json ColumnToJson(const ColumnPresetEntry& e) {
  return json{{"mtype", e.kind}, {"width", e.width}, {"guid", e.key}, {"visible", e.visible}};
}
ColumnPresetEntry ColumnFromJson(const json& j) {
  return ColumnPresetEntry{JsonInt32(j.at("mtype")), JsonInt32(j.at("width")), JsonInt32(j.at("visible")),
                           j.at("guid").get<std::string>()};
}

json ColumnPresetToJson(const ColumnPreset& p) {
  json vec = json::array();
  for (const ColumnPresetEntry& e : p.entries) vec.push_back(ColumnToJson(e));
  return json{{"name", Utf8(p.name)}, {"vec", vec}};
}

ColumnPreset ColumnPresetFromJson(const json& j) {
  ColumnPreset p;
  p.name = Wide(j.at("name"));
  const json& vec = j.at("vec");
  if (!vec.is_array())
    throw json::type_error::create(302, "type must be array, but is " + std::string(vec.type_name()), &vec);
  for (const json& e : vec) p.entries.push_back(ColumnFromJson(e));
  return p;
}

bool IsValid(const MeasureType& t) { return !t.key.empty() && !t.name.empty() && !t.kinds.empty(); }
bool IsValid(const ColumnType& t) { return !t.key.empty() && !t.name.empty(); }
bool IsValid(const RowType& t) { return !t.key.empty() && !t.name.empty(); }

// The column and the object are checked apart. Column 0 needs a listed column type, and other
// columns must be in kScriptColumns, so 3 passes and 7 does not. Kind 38 needs a listed measure
// type, kind 0 a listed row type, and the rest must be in kScriptKinds.
bool IsValid(const LuaObject& o, const Definitions& defs) {
  if (o.key.empty() || o.code.empty()) return false;
  if (o.column != 0 && !Contains(kScriptColumns, o.column)) return false;
  if (o.column == 0 && !defs.FindColumnType(o.columnType)) return false;
  if (o.objectKind == kKindMeasureObject) return defs.FindMeasureType(o.measureType) != nullptr;
  if (o.objectKind == 0) return defs.FindRowType(o.rowType) != nullptr;
  return Contains(kScriptKinds, o.objectKind);
}

const std::array<std::uint8_t, 16>& DefinitionHeader(DefinitionFile f) { return kHeaders[int(f)]; }
std::u16string_view DefinitionExtension(DefinitionFile f) { return kExtensions[int(f)]; }

std::vector<std::uint8_t> MeasureTypesFileBytes(const Definitions& d) {
  return ListImage(DefinitionFile::MeasureTypes, d.measureTypes, MeasureTypeToJson);
}
std::vector<std::uint8_t> ColumnTypesFileBytes(const Definitions& d) {
  return ListImage(DefinitionFile::ColumnTypes, d.columnTypes,
                   [](const ColumnType& t) { return NamedTypeToJson(t.key, t.name); });
}
std::vector<std::uint8_t> RowTypesFileBytes(const Definitions& d) {
  return ListImage(DefinitionFile::RowTypes, d.rowTypes,
                   [](const RowType& t) { return NamedTypeToJson(t.key, t.name); });
}
std::vector<std::uint8_t> LuaObjectsFileBytes(const Definitions& d) {
  return ListImage(DefinitionFile::LuaObjects, d.luaObjects, LuaObjectToJson);
}
std::vector<std::uint8_t> ColumnPresetsFileBytes(const Definitions& d) {
  return ListImage(DefinitionFile::ColumnPresets, d.columnPresets, ColumnPresetToJson);
}
std::vector<std::uint8_t> DefinitionFileBytes(DefinitionFile f, const Definitions& d) {
  switch (f) {
    case DefinitionFile::MeasureTypes: return MeasureTypesFileBytes(d);
    case DefinitionFile::ColumnTypes: return ColumnTypesFileBytes(d);
    case DefinitionFile::RowTypes: return RowTypesFileBytes(d);
    case DefinitionFile::LuaObjects: return LuaObjectsFileBytes(d);
    case DefinitionFile::ColumnPresets: return ColumnPresetsFileBytes(d);
  }
  return {};
}

namespace {

// Converts element by element; a failing element ends the conversion, those before it stay.
template <class T, class Conv, class Valid>
std::optional<std::vector<T>> ParseList(const std::vector<std::uint8_t>& bytes, DefinitionFile f, ParseReport& r,
                                        Conv conv, Valid valid) {
  // Declared outside the try block so that the elements converted before a failure are kept. With
  // five elements, of which the second is invalid and the fourth fails to convert, three are
  // converted, two stay, dropped is 1 and complete is false.
  std::vector<T> list;
  // A file of 16 bytes or fewer has no JSON text after the header and is refused before the
  // comparison, which needs 16 bytes to read.
  if (bytes.size() <= 16 || std::memcmp(bytes.data(), kHeaders[int(f)].data(), 16) != 0) return std::nullopt;
  r.headerOk = true;
  try {
    const json root = json::parse(bytes.begin() + 16, bytes.end());
    if (!root.is_array())
      throw json::type_error::create(302, "type must be array, but is " + std::string(root.type_name()), &root);
    for (const json& e : root) list.push_back(conv(e));
    // Set only when each element was converted; elements dropped by valid do not clear it.
    r.complete = true;
  } catch (const json::exception&) {
  }
  const std::size_t before = list.size();
  std::erase_if(list, [&](T& t) { return !valid(t); });
  r.dropped = before - list.size();
  // An empty result becomes an unset list, so there is one state for having no definitions.
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace

// The list of f is replaced in any case; a wrong header leaves it unset. The report tells such a
// file from one that was read in part.
ParseReport ParseDefinitionFile(DefinitionFile f, const std::vector<std::uint8_t>& bytes, Definitions& d) {
  ParseReport r;
  switch (f) {
    case DefinitionFile::MeasureTypes:
      d.measureTypes =
          ParseList<MeasureType>(bytes, f, r, MeasureTypeFromJson, [](const MeasureType& t) { return IsValid(t); });
      break;
    case DefinitionFile::ColumnTypes:
      d.columnTypes =
          ParseList<ColumnType>(bytes, f, r, ColumnTypeFromJson, [](const ColumnType& t) { return IsValid(t); });
      break;
    case DefinitionFile::RowTypes:
      d.rowTypes = ParseList<RowType>(bytes, f, r, RowTypeFromJson, [](const RowType& t) { return IsValid(t); });
      break;
    case DefinitionFile::LuaObjects:
      d.luaObjects = ParseList<LuaObject>(
          bytes, f, r, [&](const json& j) { return LuaObjectFromJson(j, d); },
          [&](const LuaObject& o) { return IsValid(o, d); });
      break;
    case DefinitionFile::ColumnPresets:
      // The check also trims the preset: entries with a negative width, or of kind 129 and above
      // without a key, go first, and a preset left with no entries is dropped. Trimmed entries do
      // not count in the report.
      d.columnPresets = ParseList<ColumnPreset>(bytes, f, r, ColumnPresetFromJson, [](ColumnPreset& p) {
        std::erase_if(p.entries,
                      [](const ColumnPresetEntry& e) { return e.width < 0 || (e.kind >= 129 && e.key.empty()); });
        return !p.name.empty() && !p.entries.empty();
      });
      break;
  }
  return r;
}

// Clears references to types that are no longer listed, then removes the scripts that needed them
// and returns their number. A script for column 3 and kind 5 loses a stale column type key but is
// not removed for it, since it does not use that reference.
std::size_t ResolveReferences(Definitions& d) {
  if (!d.luaObjects) return 0;
  for (LuaObject& o : *d.luaObjects) {
    if (!d.FindMeasureType(o.measureType)) o.measureType.clear();
    if (!d.FindColumnType(o.columnType)) o.columnType.clear();
    if (!d.FindRowType(o.rowType)) o.rowType.clear();
  }
  const std::size_t n = std::erase_if(*d.luaObjects, [&](const LuaObject& o) { return !IsValid(o, d); });
  // Keeps the rule that a list with no items is unset.
  if (d.luaObjects->empty()) d.luaObjects.reset();
  return n;
}

void LoadDefinitionFile(DefinitionFile f, const std::filesystem::path& file, Definitions& d) {
  // Definition files are small texts; a file beyond this is not one of ours.
  auto r = kbase::read_whole_file(file, 64u << 20);
  // A file that cannot be read leaves the list as it was, unlike a file with a wrong header, which
  // clears it.
  if (r.status != kbase::ReadStatus::Ok) return;
  ParseDefinitionFile(f, r.bytes, d);
}

// No definitions means no file: the old one is deleted, and a file that was not there counts as
// success because remove reports no error for it. Without the deletion the old definitions would
// come back at the next load.
kbase::FileResult SaveDefinitionFile(DefinitionFile f, const std::filesystem::path& file, const Definitions& d) {
  const auto bytes = DefinitionFileBytes(f, d);
  if (bytes.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return kbase::FileResult{false, ec.value(), "cannot delete " + file.string()};
    return {};
  }
  return kbase::replace_file_atomically(file, bytes.data(), bytes.size());
}

namespace {
void LoadUserFile(DefinitionFile f) {
  if (auto p = GetUserDataPath(kExtensions[int(f)])) LoadDefinitionFile(f, *p, Defs());
}
kbase::FileResult SaveUserFile(DefinitionFile f) {
  auto p = GetUserDataPath(kExtensions[int(f)]);
  // Unlike loading, which does nothing without a folder, saving reports a failure, so the caller
  // can tell that nothing was written.
  if (!p) return kbase::FileResult{false, ENOENT, "no user data folder"};
  return SaveDefinitionFile(f, *p, Defs());
}
}  // namespace

void LoadMeasureTypes() { LoadUserFile(DefinitionFile::MeasureTypes); }
void LoadColumnTypes() { LoadUserFile(DefinitionFile::ColumnTypes); }
void LoadRowTypes() { LoadUserFile(DefinitionFile::RowTypes); }
void LoadLuaObjects() { LoadUserFile(DefinitionFile::LuaObjects); }
void LoadColumnPresets() { LoadUserFile(DefinitionFile::ColumnPresets); }
kbase::FileResult SaveMeasureTypes() { return SaveUserFile(DefinitionFile::MeasureTypes); }
kbase::FileResult SaveColumnTypes() { return SaveUserFile(DefinitionFile::ColumnTypes); }
kbase::FileResult SaveRowTypes() { return SaveUserFile(DefinitionFile::RowTypes); }
kbase::FileResult SaveLuaObjects() { return SaveUserFile(DefinitionFile::LuaObjects); }
kbase::FileResult SaveColumnPresets() { return SaveUserFile(DefinitionFile::ColumnPresets); }

}  // namespace kmeasure
