// Column presets: made from the layout, checked against the column types, applied back.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "measure_ui/panes/column_presets.h"
#include "measure_ui/panes/name_dialog.h"
#include "measure_ui/panes/preset_manager.h"
#include "platform/ui/message_box.h"

namespace kmeasure {
namespace {

// Follows a column preset from a layout to its stored entries and back, then works the dialog that
// edits the list of presets. MakeColumnPreset limits the widths while it writes the entries,
// ValidateColumnPreset compares them with the column types defined now and returns a repaired copy
// or nothing, and ApplyColumnPreset writes that copy into a layout. The dialog test changes the
// global list in Defs and runs DoModal without a user, through a modal runner that presses the
// buttons. That runner and the message box sink are global too and are taken out at the end.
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
  // Kind 128 stands for a user's column type. Several entries may have it, so the key tells them
  // apart.
  EXPECT_EQ(p.entries.back().kind, 128);
  EXPECT_EQ(p.entries.back().key, "area2");
  const auto valid = ValidateColumnPreset(p, defs, 96);
  ASSERT_TRUE(valid);
  ColumnLayout back;
  ApplyColumnPreset(back, *valid, defs);
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(back.slots[size_t(i)].identity, layout.slots[size_t(i)].identity) << i;
    EXPECT_EQ(back.slots[size_t(i)].visible, layout.slots[size_t(i)].visible) << i;
    EXPECT_EQ(back.slots[size_t(i)].columnKey, layout.slots[size_t(i)].columnKey) << i;
  }
  EXPECT_EQ(back.slots[3].width, 16);
  // The 26 entries fill slots 0 to 25, and the slot after them stays empty.
  EXPECT_EQ(back.slots[26].identity, 0);
}

TEST(ColumnPresets, ValidationRefusesAndRepairs) {
  const Definitions defs = WithTypes({"kept", "new"});
  struct Case {
    const char* name;
    std::vector<ColumnPresetEntry> entries;
    bool accepted;
    std::size_t size;
  };
  // An entry is kind, width, visible flag and key. Kinds 0 and 1 must come first, in this order,
  // and a standard kind or a column type's key may occur once.
  const Case cases[] = {
      {"name and number swapped", {{1, 96, 1, ""}, {0, 96, 1, ""}}, false, 0},
      {"kind 5 twice", {{0, 96, 1, ""}, {1, 96, 1, ""}, {5, 96, 1, ""}, {5, 96, 1, ""}}, false, 0},
      {"one column type twice", {{0, 96, 1, ""}, {1, 96, 1, ""}, {128, 96, 1, "kept"}, {128, 96, 1, "kept"}}, false, 0},
      {"too short", {{0, 96, 1, ""}}, false, 0},
      // A removed column type and an unknown kind leave; the new type comes last, hidden.
      {"repaired",
       {{0, 96, 1, ""}, {1, 96, 1, ""}, {128, 96, 1, "gone"}, {60, 96, 1, ""}, {128, 96, 1, "kept"}},
       true,
       4},
  };
  for (const Case& c : cases) {
    const auto v = ValidateColumnPreset(Preset(c.entries), defs, 96);
    ASSERT_EQ(v.has_value(), c.accepted) << c.name;
    if (!v) continue;
    // Of the five entries "gone" and kind 60 drop out, which leaves three, and "new" makes four.
    // So "kept" moves up to index 2.
    ASSERT_EQ(v->entries.size(), c.size) << c.name;
    EXPECT_EQ(v->entries[2].key, "kept");
    EXPECT_EQ(v->entries[3].key, "new");
    EXPECT_EQ(v->entries[3].visible, 0);
  }
}
// The presets' manager renames and removes on a copy that OK takes over.
TEST(ColumnPresetManager, RenamesAndRemovesOnACopy) {
  // This is a reference to the global optional, so the checks after each run see what OK or Cancel
  // left there.
  auto& list = Defs().columnPresets;
  list = std::vector<ColumnPreset>{{u"wide", {}}, {u"narrow", {}}, {u"all", {}}};
  std::vector<std::u16string> asked;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    asked.push_back(r.text.toStdU16String());
    return ui::IDOK_ANSWER;
  });
  auto run = [](std::function<void(CColpresetManDlg&)> steps) {
    // The steps set runners of their own, which destroys this one: it holds only a reference.
    ui::Dialog::set_modal_runner([&steps](ui::Dialog& d) {
      // The runner is called for whatever dialog goes modal, so the steps are run on the manager
      // alone.
      auto* nested = dynamic_cast<CColpresetManDlg*>(&d);
      if (nested) steps(*nested);
    });
    CColpresetManDlg d;
    d.DoModal();
  };
  auto select = [](CColpresetManDlg& d, std::initializer_list<int> rows) {
    // setSelected adds to a selection, so the old one is cleared first.
    d.list()->clearSelection();
    for (int r : rows) d.list()->topLevelItem(r)->setSelected(true);
  };
  run([&](CColpresetManDlg& d) {
    ASSERT_EQ(d.list()->topLevelItemCount(), 3);
    EXPECT_EQ(d.list()->topLevelItem(1)->text(0), QStringLiteral("2"));
    EXPECT_FALSE(d.IsControlEnabled(CColpresetManDlg::kRename));
    // Both buttons work on a single row: Rename is off with no row selected, and Remove is off
    // with two.
    select(d, {0, 1});
    EXPECT_FALSE(d.IsControlEnabled(CColpresetManDlg::kRemove));
    select(d, {1});
    EXPECT_TRUE(d.IsControlEnabled(CColpresetManDlg::kRename));
    // Rename: another preset's name is refused and the dialog stays; its own name closes it.
    std::vector<QString> texts = {QStringLiteral("all"), QStringLiteral(" narrow "), QStringLiteral(" thin ")};
    for (const QString& t : texts) {
      // This runner plays the name dialog: it types one text, presses OK once and returns. A
      // refused name therefore ends there and leaves the preset as it was.
      ui::Dialog::set_modal_runner([t](ui::Dialog& n) {
        n.SetDlgItemText(CNameDlg::kEdit, t);
        n.ClickButton(1);
      });
      d.ClickButton(CColpresetManDlg::kRename);
    }
    // "all" belongs to another preset and brings up the one message, " narrow " is trimmed to the
    // preset's own name and passes, and " thin " is stored trimmed.
    EXPECT_EQ(d.Working()[1].name, u"thin");
    EXPECT_EQ(d.list()->topLevelItem(1)->text(1), QStringLiteral("thin"));
    select(d, {0});
    d.ClickButton(CColpresetManDlg::kRemove);
    ASSERT_EQ(d.Working().size(), 2u);
    d.ClickButton(2);  // Cancel
  });
  ASSERT_EQ(asked.size(), 1u);  // "all" was taken
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].name, u"narrow");

  run([&](CColpresetManDlg& d) {
    for (int i = 0; i < 3; ++i) {
      // The rows move up after a removal, so row 0 is the next preset until none is left.
      select(d, {0});
      d.ClickButton(CColpresetManDlg::kRemove);
    }
    d.ClickButton(1);
  });
  EXPECT_FALSE(list.has_value());  // every preset removed: the list goes
  ui::Dialog::set_modal_runner({});
  // The sink writes to a local vector, so it must be gone before the test returns.
  ui::set_message_box_sink({});
}

}  // namespace
}  // namespace kmeasure
