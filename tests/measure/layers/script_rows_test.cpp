// The script rows of one object's property list and its user-defined column texts, as the hooks
// that start-up installs give them.
#include <gtest/gtest.h>

#include "measure/layers/list_rows.h"
#include "measure/settings/definitions.h"
#include "outside/tavrin/tavrin.h"
#include "tests/measure/layers/recording_host.h"

namespace kmeasure {
namespace {

using ktest::LayerTest;

LuaObject script(const char* key, const char* text, int kind) {
  LuaObject o;
  o.key = key;
  o.valueKind = ValueKind::String;
  o.code = std::string("function main(o, u) return '") + text + "' end";
  o.objectKind = kind;
  return o;
}

TEST_F(LayerTest, ScriptRowsAndColumnsOfOneObject) {
  InstallScriptRowHooks();
  Shape* p = AddPoint(10, 20);
  const int mode = p->GetDrawMode();
  Definitions& d = Defs();
  const auto lua = d.luaObjects;
  const auto columns = d.columnTypes;
  d.columnTypes = std::vector<ColumnType>{{"c1", u"Score", true}};
  LuaObject typed = script("k1", "high", mode);
  typed.columnType = "c1";
  LuaObject width = script("k2", "wide", mode);
  width.column = 10;
  LuaObject other_kind = script("k3", "never", mode + 1);
  other_kind.column = 11;
  d.luaObjects = std::vector<LuaObject>{typed, width, other_kind};

  auto rows_of = [&](bool cache) {
    PropRowList rows;
    rows.groups = PropRowList::kValues;
    AppendScriptRows(*p, rows, cache);
    std::vector<std::pair<std::u16string, std::u16string>> v;
    for (const auto& r : rows.values) v.emplace_back(r.label, r.value);
    return v;
  };
  using Rows = std::vector<std::pair<std::u16string, std::u16string>>;
  const std::u16string na = tavrin_string(u"ids_na"), width_caption = tavrin_string(ColumnKey(10));
  // An object still being drawn has no values yet.
  p->finished = false;
  EXPECT_EQ(rows_of(true), (Rows{{u"Score", na}, {width_caption, na}}));
  p->finished = true;
  EXPECT_EQ(rows_of(true), (Rows{{u"Score", u"high"}, {width_caption, u"wide"}}));
  // Cached texts are read back until the list asks afresh.
  (*d.luaObjects)[0].code = "function main(o, u) return 'low' end";
  EXPECT_EQ(rows_of(true)[0].second, u"high");
  EXPECT_EQ(rows_of(false)[0].second, u"low");
  // The standard column's fallback: the bound script, else nothing.
  std::u16string t;
  EXPECT_TRUE(p->GetCustomColumnText(10, t, false));
  EXPECT_EQ(t, u"wide");
  EXPECT_FALSE(p->GetCustomColumnText(11, t, false));
  EXPECT_TRUE(t.empty());

  d.luaObjects = lua;
  d.columnTypes = columns;
  SetCustomRowsHook(nullptr);
  SetCustomColumnHook(nullptr);
}

}  // namespace
}  // namespace kmeasure
