/*
 * Checks that the lists of a Definitions object survive the way into file bytes and back, and what
 * the parser makes of damaged or inconsistent input. Sample supplies valid lists that refer to one
 * another by key, while Image wraps handwritten JSON in the 16-byte header of a chosen file kind.
 * The parser stores its result in the Definitions it is given, so the order of parses matters:
 * script objects are checked against the measure types already there. One test goes through a real
 * file in a temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "measure/settings/definitions.h"

namespace kmeasure {
namespace {

using nlohmann::json;

// The JSON text follows the 16 header bytes directly, without a terminator; an empty text
// therefore gives a file of exactly 16 bytes.
std::vector<std::uint8_t> Image(DefinitionFile f, const std::string& text) {
  std::vector<std::uint8_t> v(16 + text.size());
  std::memcpy(v.data(), DefinitionHeader(f).data(), 16);
  std::memcpy(v.data() + 16, text.data(), text.size());
  return v;
}

// The keys form a small graph: the first script object points to the measure type, the second to
// the column type and the row type, and the preset to the column type. Changing a key in one place
// only breaks the reference and the tests that count on it.
Definitions Sample() {
  Definitions d;
  d.measureTypes =
      std::vector<MeasureType>{{"5f0c1d5e-1111-4c2b-9a61-000000000001", u"Zwei Linien \u00e4\u00df", {5, 5, 7}}};
  d.columnTypes = std::vector<ColumnType>{{"5f0c1d5e-2222-4c2b-9a61-000000000002", u"Tiefe"}};
  d.rowTypes = std::vector<RowType>{{"5f0c1d5e-3333-4c2b-9a61-000000000003", u"Summe"}};
  // The first object is bound to standard column 6, the second to a column type, so both ways of
  // naming a column pass through the file.
  d.luaObjects = std::vector<LuaObject>{
      {ValueKind::Angle, "5f0c1d5e-4444-4c2b-9a61-000000000004", "function main(o) return 1 end", 6, "", 38,
       "5f0c1d5e-1111-4c2b-9a61-000000000001", ""},
      {ValueKind::Length, "5f0c1d5e-5555-4c2b-9a61-000000000005", "function main(o) return 2 end", 0,
       "5f0c1d5e-2222-4c2b-9a61-000000000002", 0, "", "5f0c1d5e-3333-4c2b-9a61-000000000003"}};
  d.columnPresets = std::vector<ColumnPreset>{
      {u"Kurz", {{0, 40, 1, ""}, {1, 96, 1, ""}, {128, 80, 0, "5f0c1d5e-2222-4c2b-9a61-000000000002"}}}};
  return d;
}

// The measure types stand before the script objects, because parsing a script object looks up its
// measure type in the list read earlier.
constexpr DefinitionFile kAll[] = {DefinitionFile::MeasureTypes, DefinitionFile::ColumnTypes, DefinitionFile::RowTypes,
                                   DefinitionFile::LuaObjects, DefinitionFile::ColumnPresets};

TEST(DefinitionFiles, EveryListRoundTripsThroughItsFileImage) {
  const Definitions d = Sample();
  Definitions back;
  for (DefinitionFile f : kAll) {
    const auto bytes = DefinitionFileBytes(f, d);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_TRUE(std::equal(DefinitionHeader(f).begin(), DefinitionHeader(f).end(), bytes.begin()));
    const ParseReport r = ParseDefinitionFile(f, bytes, back);
    EXPECT_TRUE(r.complete);
    // Zero dropped elements also shows that the references in Sample were found.
    EXPECT_EQ(r.dropped, 0u);
  }
  EXPECT_EQ(back.measureTypes, d.measureTypes);  // kind 7 keeps its own name and non-ASCII names survive
  EXPECT_EQ(back.columnTypes, d.columnTypes);
  EXPECT_EQ(back.rowTypes, d.rowTypes);
  EXPECT_EQ(back.luaObjects, d.luaObjects);
  EXPECT_EQ(back.columnPresets, d.columnPresets);

  // Written with an indentation of 4, keys sorted, missing references as the text "null".
  const auto lua = DefinitionFileBytes(DefinitionFile::LuaObjects, d);
  // The JSON begins behind the 16 header bytes, which are not text the parser could read.
  const json j = json::parse(lua.begin() + 16, lua.end());
  EXPECT_EQ(j[0]["cguid"], "null");
  // Object kind 38, set in Sample, is written under this name.
  EXPECT_EQ(j[0]["draw"], "MEAOBJ");
  EXPECT_EQ(j[0]["e"], "angle");
  const std::string text(lua.begin() + 16, lua.end());
  // Eight spaces are two levels of four: the array, then the object in it.
  EXPECT_NE(text.find("\n        \"cguid\""), std::string::npos);
  EXPECT_LT(text.find("\"cguid\""), text.find("\"code\""));
}

TEST(DefinitionFiles, KindNames) {
  EXPECT_EQ(MeasureKindFromJson("ELLIPSE2P"), 31);
  // Two names are read as kind 31 but only the first is written, so a file with ELLIPSE5P comes
  // out with ELLIPSE2P after loading and saving.
  EXPECT_EQ(MeasureKindFromJson("ELLIPSE5P"), 31);
  EXPECT_EQ(MeasureKindToJson(31), "ELLIPSE2P");
  EXPECT_EQ(MeasureKindFromJson(MeasureKindToJson(7)), 7);
  EXPECT_EQ(MeasureKindToJson(1), "NONE");
  // An unknown name and a value that is no string both give kind 0 instead of an error.
  EXPECT_EQ(MeasureKindFromJson("SOMETHING"), 0);
  EXPECT_EQ(MeasureKindFromJson(12), 0);
  EXPECT_EQ(MeasureValueKindFromJson("percent"), ValueKind::Percent);
  // For value kinds the fallback is Real.
  EXPECT_EQ(MeasureValueKindFromJson(true), ValueKind::Real);
}

TEST(DefinitionFiles, ForeignShortAndBrokenFilesGiveNoListOrKeepWhatCameBefore) {
  Definitions d;
  // Header only, or another kind's header: no list.
  EXPECT_FALSE(ParseDefinitionFile(DefinitionFile::ColumnTypes, Image(DefinitionFile::ColumnTypes, ""), d).headerOk);
  EXPECT_FALSE(d.columnTypes);
  // The body would be a valid column type list, so only the header can be the reason for the
  // refusal.
  ParseDefinitionFile(DefinitionFile::ColumnTypes, Image(DefinitionFile::RowTypes, R"([{"guid":"a","name":"b"}])"), d);
  EXPECT_FALSE(d.columnTypes);
  // Not JSON, or not an array.
  for (const char* text : {"[{\"guid\":\"a\",", "{\"guid\":\"a\"}", "[1, 2]", "\xff\xfe"}) {
    SCOPED_TRACE(text);
    // "[1, 2]" is a proper array, but its first element already fails to convert; with nothing
    // before it the list stays unset, as for text that is not JSON.
    const ParseReport r = ParseDefinitionFile(DefinitionFile::ColumnTypes, Image(DefinitionFile::ColumnTypes, text), d);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(d.columnTypes);
  }
  // An element with a missing key ends the conversion; the elements before it stay.
  ParseDefinitionFile(
      DefinitionFile::ColumnTypes,
      Image(DefinitionFile::ColumnTypes, R"([{"guid":"a","name":"A"},{"guid":"b"},{"guid":"c","name":"C"}])"), d);
  ASSERT_TRUE(d.columnTypes);
  // "A" stays, "b" lacks its name, and "C" is not reached although it is valid.
  EXPECT_EQ(d.columnTypes->size(), 1u);
  // Numbers that no 32-bit field holds end the conversion like a wrong type.
  for (const char* width : {"1e300", "4294967296", "-2147483649", "1.5", "\"7\""}) {
    SCOPED_TRACE(width);
    // The first preset is valid so that a kept element can be told from no list at all. A size of
    // 1 in each round also shows that a parse replaces the earlier list, as appending would make
    // it grow.
    const std::string text = std::string(R"([{"name":"A","vec":[{"mtype":1,"width":20,"guid":"","visible":1}]},)") +
                             R"({"name":"B","vec":[{"mtype":1,"width":)" + width + R"(,"guid":"","visible":1}]}])";
    const ParseReport r =
        ParseDefinitionFile(DefinitionFile::ColumnPresets, Image(DefinitionFile::ColumnPresets, text), d);
    EXPECT_FALSE(r.complete);
    ASSERT_TRUE(d.columnPresets);
    EXPECT_EQ(d.columnPresets->size(), 1u);
  }
}

TEST(DefinitionFiles, InvalidElementsAreDropped) {
  Definitions d;
  ParseDefinitionFile(DefinitionFile::MeasureTypes, Image(DefinitionFile::MeasureTypes, R"([
      {"guid":"m1","name":"Empty","vec":[]},
      {"guid":"m2","name":"Odd","vec":["LINE","WHATEVER"]},
      {"guid":"","name":"No key","vec":["LINE"]}])"),
                      d);
  ASSERT_TRUE(d.measureTypes);
  ASSERT_EQ(d.measureTypes->size(), 1u);
  // "m1" has no kinds and the last element no key, so both go. "m2" stays although WHATEVER is
  // unknown: LINE becomes 5 and the unknown name 0.
  EXPECT_EQ((*d.measureTypes)[0].kinds, (std::vector<ObjectKind>{5, 0}));

  // Uses the same d on purpose: "l2" is kept because "m2" was parsed above, while "l1" names a
  // measure type that does not exist. "l3" has mtype 7, "l4" has mtype 0 without a column type,
  // and "l5" has no code.
  ParseDefinitionFile(DefinitionFile::LuaObjects, Image(DefinitionFile::LuaObjects, R"([
      {"guid":"l1","e":"real","mtype":6,"cguid":"null","draw":"MEAOBJ","mguid":"nothing","rguid":"null","code":"x"},
      {"guid":"l2","e":"real","mtype":6,"cguid":"null","draw":"MEAOBJ","mguid":"m2","rguid":"null","code":"x"},
      {"guid":"l3","e":"real","mtype":7,"cguid":"null","draw":"LINE","mguid":"null","rguid":"null","code":"x"},
      {"guid":"l4","e":"real","mtype":0,"cguid":"null","draw":"LINE","mguid":"null","rguid":"null","code":"x"},
      {"guid":"l5","e":"real","mtype":3,"cguid":"null","draw":"LINE","mguid":"null","rguid":"null","code":""}])"),
                      d);
  ASSERT_TRUE(d.luaObjects);
  ASSERT_EQ(d.luaObjects->size(), 1u);
  EXPECT_EQ((*d.luaObjects)[0].key, "l2");

  ParseDefinitionFile(DefinitionFile::ColumnPresets, Image(DefinitionFile::ColumnPresets, R"([
      {"name":"P","vec":[{"mtype":1,"width":-1,"guid":"","visible":1},{"mtype":2,"width":5,"guid":"","visible":1}]},
      {"name":"Gone","vec":[{"mtype":1,"width":-5,"guid":"","visible":1}]},
      {"name":"","vec":[{"mtype":1,"width":5,"guid":"","visible":1}]}])"),
                      d);
  ASSERT_TRUE(d.columnPresets);
  ASSERT_EQ(d.columnPresets->size(), 1u);
  // "P" loses its entry of width -1 and keeps the one of width 5. "Gone" loses its only entry and
  // goes with it, and the last preset has no name.
  EXPECT_EQ((*d.columnPresets)[0].entries.size(), 1u);
}

TEST(DefinitionFiles, RemovedTypesTakeTheirScriptObjectsAlong) {
  Definitions d = Sample();
  d.measureTypes.reset();
  // The return value counts the script objects removed by this call, here the one bound to the
  // measure type.
  EXPECT_EQ(ResolveReferences(d), 1u);
  ASSERT_TRUE(d.luaObjects);
  EXPECT_EQ((*d.luaObjects)[0].key, "5f0c1d5e-5555-4c2b-9a61-000000000005");
  // A list that is set but empty counts like a missing one: the second object loses its row type,
  // and the script list, now empty, is unset as well.
  d.rowTypes->clear();
  EXPECT_EQ(ResolveReferences(d), 1u);
  EXPECT_FALSE(d.luaObjects);
}

TEST(DefinitionFiles, SavingAnEmptyListDeletesItsFile) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("k_defs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "k.jct";
  Definitions d = Sample();
  ASSERT_TRUE(SaveDefinitionFile(DefinitionFile::ColumnPresets, file, d));
  Definitions back;
  LoadDefinitionFile(DefinitionFile::ColumnPresets, file, back);
  EXPECT_EQ(back.columnPresets, d.columnPresets);
  // Leaves the list set but empty. Saving it still reports success, with the file removed instead
  // of written.
  d.columnPresets->clear();
  ASSERT_TRUE(SaveDefinitionFile(DefinitionFile::ColumnPresets, file, d));
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kmeasure
