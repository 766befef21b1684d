/*
 * Checks how definition lists and a column layout are written to one byte table and read back. The
 * table is a 16-byte header followed by JSON text, in which lists such as coltype are arrays of
 * byte values and the layout is stored in arrays such as order and visible. BuildMeasureTable
 * makes the bytes, Edit alters their JSON, and ApplyMeasureTable loads them into a given
 * Definitions and ColumnLayout. The outcomes covered are applied, applied with the old layout
 * kept, and refused with both targets unchanged. The last test covers which columns an export
 * shows.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "measure/settings/export_rows.h"
#include "measure/settings/measure_table.h"

namespace kmeasure {
namespace {

using nlohmann::json;

// emplace makes the list present even when keys is empty, unlike the absent list of a fresh
// Definitions. The key is widened byte by byte, so it has to be ASCII: "c1" gives u"Col c1".
Definitions WithColumnTypes(std::initializer_list<const char*> keys) {
  Definitions d;
  d.columnTypes.emplace();
  for (const char* k : keys) d.columnTypes->push_back(ColumnType{k, u"Col " + std::u16string(k, k + std::strlen(k))});
  return d;
}

Definitions Full() {
  Definitions d = WithColumnTypes({"c1", "c2"});
  d.measureTypes = std::vector<MeasureType>{{"m1", u"Pair", {5, 5}}};
  d.rowTypes = std::vector<RowType>{{"r1", u"Sum"}};
  d.luaObjects = std::vector<LuaObject>{{ValueKind::Real, "l1", "function main() return 1 end", 0, "c2", 38, "m1", ""}};
  d.columnPresets = std::vector<ColumnPreset>{{u"P", {{1, 20, 1, ""}}}};
  return d;
}

// Puts the old header, unaltered, in front of the changed text, even when the text length differs.
// The input needs valid JSON after byte 16, otherwise json::parse throws.
std::vector<std::uint8_t> Edit(const std::vector<std::uint8_t>& file, const std::function<void(json&)>& change) {
  json j = json::parse(file.begin() + 16, file.end());
  change(j);
  const std::string t = j.dump();
  std::vector<std::uint8_t> out(16 + t.size());
  std::memcpy(out.data(), file.data(), 16);
  std::memcpy(out.data() + 16, t.data(), t.size());
  return out;
}

TEST(ColumnLayout, ValidationCases) {
  const Definitions d = WithColumnTypes({"c1"});
  std::array<std::uint32_t, kLayoutSlots> order{};
  std::array<std::int32_t, kLayoutSlots> widths{}, visible{};
  // Slots 0 to 24 list the standard columns by their own numbers; slot 25 names column type 0 of d
  // by its index plus kColumnTypeBit. The zeros in the later slots end the list.
  for (int i = 0; i <= 24; ++i) order[std::size_t(i)] = std::uint32_t(i), visible[std::size_t(i)] = 1;
  order[25] = kColumnTypeBit + 0;
  widths[1] = 0, widths[2] = 10000, widths[3] = 3, widths[4] = 200;

  ColumnLayout l;
  ASSERT_TRUE(ValidateLayout(l, order, widths, visible, d, 192));
  // The 192 passed above is twice 96, so the upper bound is 512 * 2 = 1024. A width between the
  // bounds, such as 200, is taken as it is, without scaling.
  EXPECT_EQ(l.slots[1].width, 192);   // 0: the default, scaled
  EXPECT_EQ(l.slots[2].width, 1024);  // at most 512, scaled
  EXPECT_EQ(l.slots[3].width, 16);
  EXPECT_EQ(l.slots[4].width, 200);
  EXPECT_EQ(l.slots[25].identity, kColumnTypeIdentity);
  EXPECT_EQ(l.slots[25].columnKey, "c1");
  // The layout holds a column type by key but the stored order holds it by index, so encoding
  // looks up "c1" in d to get back index 0.
  EXPECT_EQ(EncodeLayoutOrder(l, d), order);

  const ColumnLayout before = l;
  // The target starts as the layout made for 192 while the call passes 96, so widths written
  // before the refusal would show up in the comparison too.
  auto rejects = [&](auto change) {
    auto o = order;
    change(o);
    ColumnLayout x = before;
    EXPECT_FALSE(ValidateLayout(x, o, widths, visible, d, 96));
    EXPECT_EQ(x, before);
  };
  rejects([](auto& o) { o[1] = 2; });                    // the second slot must be the name
  rejects([](auto& o) { o[7] = 3; });                    // a standard column twice
  rejects([](auto& o) { o[10] = 0; });                   // a gap followed by more columns
  rejects([](auto& o) { o[25] = 0; });                   // leaves out a column type
  rejects([](auto& o) { o[25] = kColumnTypeBit + 1; });  // names a column type that is gone
  rejects([](auto& o) { o[26] = 25; });                  // no such standard column
}

TEST(MeasureTable, ReimportReproducesListsAndLayoutWithColumnTypes) {
  Definitions d = Full();
  ColumnLayout layout = DefaultColumnLayout(d, 96);
  ASSERT_EQ(layout.slots[26].columnKey, "c2");
  layout.slots[3].width = 150;
  const auto file = BuildMeasureTable(layout, d);

  Definitions other;
  ColumnLayout otherLayout = DefaultColumnLayout(other, 96);
  const ImportResult r = ApplyMeasureTable(file, other, otherLayout, 96);
  EXPECT_EQ(r.status, ImportResult::Status::Applied);
  EXPECT_EQ(other.measureTypes, d.measureTypes);
  EXPECT_EQ(other.columnTypes, d.columnTypes);
  EXPECT_EQ(other.luaObjects, d.luaObjects);
  EXPECT_EQ(other.columnPresets, d.columnPresets);
  EXPECT_EQ(otherLayout.slots[3].width, 150);
  EXPECT_EQ(otherLayout.slots[26].columnKey, "c2");
  EXPECT_EQ(otherLayout.slots[26].header, u"Col c2");
}

TEST(MeasureTable, EmptyExportRemovesEveryDefinition) {
  Definitions none;
  const auto file = BuildMeasureTable(DefaultColumnLayout(none, 96), none);
  const json j = json::parse(file.begin() + 16, file.end());
  // j is const, so operator[] cannot add a missing key: the export has to write all five names,
  // with an empty array for an absent list.
  for (const char* k : {"meatype", "coltype", "rowtype", "luaobj", "colpreset"}) EXPECT_TRUE(j[k].empty());
  Definitions d = Full();
  ColumnLayout l = DefaultColumnLayout(d, 96);
  EXPECT_TRUE(ApplyMeasureTable(file, d, l, 96).ok());
  // The test is for absent lists; one that is present but empty would fail it.
  EXPECT_FALSE(d.measureTypes || d.columnTypes || d.rowTypes || d.luaObjects || d.columnPresets);
  EXPECT_EQ(l.slots[25].identity, 0);  // the column types left the layout too
}

TEST(MeasureTable, ADamagedFileReplacesNothing) {
  const Definitions src = Full();
  const auto file = BuildMeasureTable(DefaultColumnLayout(src, 96), src);
  std::vector<std::vector<std::uint8_t>> damaged = {
      Edit(file, [](json& j) { j["order"].erase(127); }),  // 127 layout values
      Edit(file, [](json& j) { j.erase("visible"); }),
      Edit(file, [](json& j) { j["luaobj"][20] = 17; }),   // embedded file broken
      Edit(file, [](json& j) { j["coltype"][0] = 0; }),    // embedded header of no kind
      Edit(file, [](json& j) { j["meatype"][0] = 300; }),  // no byte
      Edit(file, [](json& j) { j["rowtype"] = "x"; }),
      Edit(file, [](json& j) { j["visible"][3] = 1e300; }),  // no 32-bit number
      Edit(file, [](json& j) { j["order"][3] = -1; }),
      std::vector<std::uint8_t>(file.begin(), file.begin() + 40),  // cut short
  };
  // Flipping one bit of byte 3 changes the header and leaves the JSON readable, so the refusal has
  // to come from the header.
  auto foreign = file;
  foreign[3] ^= 1;
  damaged.push_back(foreign);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    Definitions d = WithColumnTypes({"keep"});
    ColumnLayout l = DefaultColumnLayout(d, 96);
    const ColumnLayout before = l;
    EXPECT_FALSE(ApplyMeasureTable(damaged[i], d, l, 96).ok());
    ASSERT_TRUE(d.columnTypes);
    EXPECT_EQ((*d.columnTypes)[0].key, "keep");
    EXPECT_EQ(l, before);
  }
}

TEST(MeasureTable, RejectedLayoutStillImportsDefinitionsAndKeepsTheLayoutInStep) {
  const Definitions src = Full();
  // Setting order[5] to 4 repeats column 4 and drops column 5, which spoils the layout but none of
  // the definition lists.
  const auto file = Edit(BuildMeasureTable(DefaultColumnLayout(src, 96), src),
                         [](json& j) { j["order"][5] = 4; });  // a standard column twice
  Definitions d = WithColumnTypes({"old"});
  ColumnLayout l = DefaultColumnLayout(d, 96);
  l.slots[2].width = 33;
  const ImportResult r = ApplyMeasureTable(file, d, l, 96);
  EXPECT_EQ(r.status, ImportResult::Status::LayoutKept);
  EXPECT_EQ(d.columnTypes, src.columnTypes);
  EXPECT_EQ(l.slots[2].width, 33);
  // The removed type's slot is gone and the imported types are listed: the layout is valid again.
  EXPECT_EQ(l.slots[25].columnKey, "c1");
  EXPECT_EQ(l.slots[26].columnKey, "c2");
  // Turns the kept layout back into the three stored arrays and validates them against the
  // imported definitions, which fails if c1 or c2 is not listed.
  ColumnLayout check;
  std::array<std::int32_t, kLayoutSlots> w{}, v{};
  for (int i = 0; i < kLayoutSlots; ++i)
    w[std::size_t(i)] = l.slots[std::size_t(i)].width, v[std::size_t(i)] = l.slots[std::size_t(i)].visible;
  EXPECT_TRUE(ValidateLayout(check, EncodeLayoutOrder(l, d), w, v, d, 96));
}

TEST(ExportColumns, SlotsWithoutValuesAreHiddenInTheCopy) {
  Definitions none;
  ColumnLayout l = DefaultColumnLayout(none, 96);
  l.slots[0].visible = 0;
  ExportRowTable a, b;
  a.rows.resize(2), b.rows.resize(1);
  a.rows[0].cells[0] = u"1";
  a.rows[1].cells[3] = u"4.20";
  b.rows[0].cells[5] = u"7";
  b.rows[0].cells[20] = u"hidden slot";  // slot 20 is not shown
  b.rows[0].cells[30] = u"no identity";

  // A shown slot with no value in a loses its flag in the copy: slot 3 holds u"4.20" and stays,
  // slots 1 and 5 are empty and go.
  const ColumnLayout one = CopyColumnWidths(l, a);
  EXPECT_TRUE(one.slots[3].visible);
  EXPECT_FALSE(one.slots[5].visible);
  EXPECT_FALSE(one.slots[1].visible);
  EXPECT_FALSE(one.slots[0].visible);  // the row number keeps its flag
  // One value in either table keeps a slot, but a value cannot switch on a slot that the layout
  // hides (20) or that has no identity (30).
  const ColumnLayout both = CountColumnValues(l, {a, b});
  EXPECT_TRUE(both.slots[3].visible && both.slots[5].visible);
  EXPECT_FALSE(both.slots[20].visible || both.slots[30].visible);
  EXPECT_FALSE(IsExportedSlot(both, 0));
  EXPECT_TRUE(IsExportedSlot(both, 5));
  // Slot 0 follows the layout's flag and not its cells: a holds u"1" there, yet the slot stayed
  // hidden above while the flag was 0.
  l.slots[0].visible = 1;
  EXPECT_TRUE(IsExportedSlot(CopyColumnWidths(l, a), 0));
  EXPECT_EQ(l.slots[5].visible, 1);  // the layout itself is untouched
}

}  // namespace
}  // namespace kmeasure
