/*
 * Packs the five definition lists and the list layout into one file, a 16-byte header followed by
 * JSON text, and takes such a file apart again. On import everything is first decoded into local
 * arrays and a fresh Definitions; the caller's lists are replaced only after each part has parsed,
 * and the layout is checked against the new lists after that. ImportMeasureTable adds the file
 * reading and then saves the accepted lists one by one.
 */
#include "measure/settings/measure_table.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "measure/settings/units.h"

namespace kmeasure {
namespace {

using nlohmann::json;

constexpr std::uint8_t kHeader[16] = {0x80, 0xa5, 0x90, 0x16, 0x2d, 0xb6, 0xcc, 0x43,
                                      0x9a, 0x64, 0x6f, 0x2b, 0x53, 0x30, 0xf7, 0x66};
constexpr const char* kListKeys[5] = {"meatype", "coltype", "rowtype", "luaobj", "colpreset"};
constexpr DefinitionFile kListFiles[5] = {DefinitionFile::MeasureTypes, DefinitionFile::ColumnTypes,
                                          DefinitionFile::RowTypes, DefinitionFile::LuaObjects,
                                          DefinitionFile::ColumnPresets};

ImportResult Fail(ImportResult::Status s, std::string detail) { return ImportResult{s, std::move(detail)}; }

// A missing key makes at() throw, which the try block in ApplyMeasureTable turns into Damaged; a
// wrong type or length returns false instead. The exact length matters because out is filled by
// index.
template <class T, class Get>
bool ReadArray(const json& j, const char* key, std::size_t count, std::array<T, kLayoutSlots>& out, Get get) {
  const json& a = j.at(key);
  if (!a.is_array() || a.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) out[i] = get(a[i]);
  return true;
}

}  // namespace

std::vector<std::uint8_t> BuildMeasureTable(const ColumnLayout& layout, const Definitions& defs) {
  json root = json::object();
  // ApplyMeasureTable expects each list back as an array of numbers from 0 to 255, under the key
  // at the same index in kListKeys. The two tables must therefore stay in the same order.
  for (int i = 0; i < 5; ++i) root[kListKeys[i]] = DefinitionFileBytes(kListFiles[i], defs);
  json width = json::array(), visible = json::array(), order = json::array();
  const auto ids = EncodeLayoutOrder(layout, defs);
  for (int i = 0; i < kLayoutSlots; ++i) {
    width.push_back(std::uint32_t(layout.slots[std::size_t(i)].width));
    visible.push_back(layout.slots[std::size_t(i)].visible);
    order.push_back(ids[std::size_t(i)]);
  }
  root["width"] = width;
  root["visible"] = visible;
  root["order"] = order;
  const std::string text = root.dump();
  std::vector<std::uint8_t> out(16 + text.size());
  std::memcpy(out.data(), kHeader, 16);
  std::memcpy(out.data() + 16, text.data(), text.size());
  return out;
}

kbase::FileResult ExportMeasureTable(const ColumnLayout& layout, const std::filesystem::path& path) {
  const auto bytes = BuildMeasureTable(layout, Defs());
  return kbase::replace_file_atomically(path, bytes.data(), bytes.size());
}

ImportResult ApplyMeasureTable(const std::vector<std::uint8_t>& bytes, Definitions& defs, ColumnLayout& layout,
                               int dpi) {
  // 17 is the header plus at least one byte of JSON. The size is tested first so that memcmp does
  // not read past a short file.
  if (bytes.size() < 17 || std::memcmp(bytes.data(), kHeader, 16) != 0)
    return Fail(ImportResult::Status::NotMeasureTable, "not a measure table");

  std::vector<std::uint8_t> images[5];
  std::array<std::uint32_t, kLayoutSlots> widths{}, order{};
  std::array<std::int32_t, kLayoutSlots> visible{};
  try {
    const json root = json::parse(bytes.begin() + 16, bytes.end());
    for (int i = 0; i < 5; ++i) {
      const json& a = root.at(kListKeys[i]);
      if (!a.is_array()) return Fail(ImportResult::Status::Damaged, std::string(kListKeys[i]) + " is not an array");
      for (const json& b : a) {
        // Negative numbers and fractions fail the type test, and 256 or more fails the range test,
        // before get narrows the value to a byte.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
          return Fail(ImportResult::Status::Damaged, std::string(kListKeys[i]) + " holds a value that is no byte");
        images[i].push_back(b.get<std::uint8_t>());
      }
    }
    if (!ReadArray(root, "width", kLayoutSlots, widths, JsonUInt32) ||
        !ReadArray(root, "visible", kLayoutSlots, visible, JsonInt32) ||
        !ReadArray(root, "order", kLayoutSlots, order, JsonUInt32))
      return Fail(ImportResult::Status::Damaged, "the list layout does not hold 128 columns");
  } catch (const json::exception& e) {
    return Fail(ImportResult::Status::Damaged, e.what());
  }

  // Lists in the order their references need: script objects last.
  Definitions fresh;
  // The numbers index kListFiles: row types, measure types, column types, script objects, column
  // presets. Each parse adds to the same fresh object, so a later list can refer to an earlier
  // one.
  constexpr int kOrder[5] = {2, 0, 1, 3, 4};
  for (int i : kOrder) {
    if (images[i].empty()) continue;
    const ParseReport r = ParseDefinitionFile(kListFiles[i], images[i], fresh);
    if (!r.headerOk || !r.complete)
      return Fail(ImportResult::Status::Damaged, std::string(kListKeys[i]) + " is damaged");
  }
  // Shown flags are not stored: keep those of types the user already had.
  if (fresh.columnTypes)
    for (ColumnType& t : *fresh.columnTypes)
      if (const ColumnType* old = defs.FindColumnType(t.key)) t.shown = old->shown;

  // A standard column stored without an id gets its own slot number, so a 0 in slot 3 becomes 3.
  // Slot 0 and the slots after the standard ones keep what the file says.
  for (int i = 1; i <= kStandardColumns; ++i)
    if (order[std::size_t(i)] == 0) order[std::size_t(i)] = std::uint32_t(i);
  std::array<std::int32_t, kLayoutSlots> w{};
  // Widths were written through an unsigned cast; casting back restores the sign, so a stored
  // 4294967295 is -1 again for ValidateLayout to judge.
  for (int i = 0; i < kLayoutSlots; ++i) w[std::size_t(i)] = std::int32_t(widths[std::size_t(i)]);

  // This must come after the shown flags were copied from the old lists and before ValidateLayout,
  // which needs the new ones.
  defs = std::move(fresh);
  ImportResult result{ImportResult::Status::Applied, {}};
  if (!ValidateLayout(layout, order, w, visible, defs, dpi)) {
    MergeLayoutColumnTypes(layout, defs, dpi);
    // LayoutKept still counts as ok(), so ImportMeasureTable goes on to save the lists.
    result = Fail(ImportResult::Status::LayoutKept, "the list layout of the file was not usable");
  }
  RefreshLayoutHeaders(layout, defs);
  return result;
}

ImportResult ImportMeasureTable(const std::filesystem::path& path, int dpi) {
  // The limit is 256 MiB.
  auto r = kbase::read_whole_file(path, 256u << 20);
  if (r.status != kbase::ReadStatus::Ok) return Fail(ImportResult::Status::CannotRead, "cannot read " + path.string());
  ImportResult res = ApplyMeasureTable(r.bytes, Defs(), Layout(), dpi);
  if (!res.ok()) return res;
  for (DefinitionFile f : kListFiles) {
    const auto p = GetUserDataPath(DefinitionExtension(f));
    if (!p) continue;
    // One failed write does not stop the others. The lists in memory stay replaced, the status
    // stays as it was, and detail keeps the first message it was given.
    if (auto w = SaveDefinitionFile(f, *p, Defs()); !w && res.detail.empty()) res.detail = w.message;
  }
  return res;
}

}  // namespace kmeasure
