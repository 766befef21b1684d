// Column presets: made from the layout, checked against the column types, applied back.
#include <gtest/gtest.h>

#include "measure/panes/column_presets.h"

namespace kmeasure {
namespace {

// The list is set even when no keys are given, which differs from a Definitions without column
// types. The name is the key widened char by char, so keys must be plain ASCII.
Definitions WithTypes(std::vector<std::string> keys) {
  Definitions d;
  d.columnTypes.emplace();
  for (auto& k : keys) d.columnTypes->push_back({k, std::u16string(k.begin(), k.end())});
  return d;
}

ColumnPreset Preset(std::vector<ColumnPresetEntry> e) { return {u"p", std::move(e)}; }

TEST(ColumnPresets, ASavedLayoutAppliesAgainUnchanged) {
  const Definitions defs = WithTypes({"area2"});
  ColumnLayout layout = DefaultColumnLayout(defs, 96);
  layout.slots[3].width = 10;    // shown as 16
  layout.slots[4].width = 2000;  // limited to 512
  layout.slots[5].visible = 0;
  const ColumnPreset p = MakeColumnPreset(layout, defs, u"mine", 96);
  EXPECT_EQ(p.entries.size(), 26u);  // row number, 24 standard columns, one column type
  EXPECT_EQ(p.entries[3].width, 16);
  EXPECT_EQ(p.entries[4].width, 512);
  // Kind 128 marks a column type, and the key tells which one; standard columns need no key.
  EXPECT_EQ(p.entries.back().kind, 128);
  EXPECT_EQ(p.entries.back().key, "area2");
  const auto valid = ValidateColumnPreset(p, defs, 96);
  ASSERT_TRUE(valid);
  // Starts empty, so what is compared below can only come from the preset.
  ColumnLayout back;
  ApplyColumnPreset(back, *valid, defs);
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(back.slots[size_t(i)].identity, layout.slots[size_t(i)].identity) << i;
    EXPECT_EQ(back.slots[size_t(i)].visible, layout.slots[size_t(i)].visible) << i;
    EXPECT_EQ(back.slots[size_t(i)].columnKey, layout.slots[size_t(i)].columnKey) << i;
  }
  // Widths stay out of the loop because two of them were limited on the way: the 10 set above
  // comes back as 16.
  EXPECT_EQ(back.slots[3].width, 16);
  // The 26 entries fill slots 0 to 25; the slot after them must stay unused.
  EXPECT_EQ(back.slots[26].identity, 0);
}

TEST(ColumnPresets, ValidationRefusesAndRepairs) {
  const Definitions defs = WithTypes({"kept", "new"});
  struct Case {
    const char* name;
    std::vector<ColumnPresetEntry> entries;
    bool accepted;
    // Looked at only for accepted cases; refused ones carry 0.
    std::size_t size;
  };
  const Case cases[] = {
      {"name and number swapped", {{1, 96, 1, ""}, {0, 96, 1, ""}}, false, 0},
      {"kind 5 twice", {{0, 96, 1, ""}, {1, 96, 1, ""}, {5, 96, 1, ""}, {5, 96, 1, ""}}, false, 0},
      {"one column type twice", {{0, 96, 1, ""}, {1, 96, 1, ""}, {128, 96, 1, "kept"}, {128, 96, 1, "kept"}}, false, 0},
      {"too short", {{0, 96, 1, ""}}, false, 0},
      // A removed column type and an unknown kind leave; the new type comes last, hidden.
      {"repaired", {{0, 96, 1, ""}, {1, 96, 1, ""}, {128, 96, 1, "gone"}, {60, 96, 1, ""}, {128, 96, 1, "kept"}},
       true, 4},
  };
  for (const Case& c : cases) {
    const auto v = ValidateColumnPreset(Preset(c.entries), defs, 96);
    ASSERT_EQ(v.has_value(), c.accepted) << c.name;
    if (!v) continue;
    ASSERT_EQ(v->entries.size(), c.size) << c.name;
    // In the repaired case "gone" and kind 60 drop out of five entries, leaving 0, 1 and "kept";
    // "new" is appended as the fourth. These fixed indices suit that case only, so a further
    // accepted case needs the same tail or its own checks.
    EXPECT_EQ(v->entries[2].key, "kept");
    EXPECT_EQ(v->entries[3].key, "new");
    EXPECT_EQ(v->entries[3].visible, 0);
  }
}

}  // namespace
}  // namespace kmeasure
