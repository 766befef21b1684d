#include <gtest/gtest.h>

#include <string>

#include "measure/shapes/circle.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/script.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

std::any Eval(const Shape* s, const char* script, const ScriptLimits& limits = {}) {
  const Shape* list[1] = {s};
  return EvalLuaColumn(list, 1, script, limits);
}

std::string Text(const std::any& v) {
  const auto* s = std::any_cast<std::string>(&v);
  return s ? *s : "<not a text>";
}

TEST(ScriptColumns, ResultKinds) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {10, 20, 40, 60}, h.settings));
  struct Case {
    const char* script;
    const char* kind;  // bool, double, text, empty
    std::string text;
    double number;
  };
  const Case cases[] = {
      {"function main(o, u) return true end", "bool", "", 1},
      {"function main(o, u) return '42' end", "double", "", 42},
      {"function main(o, u) return o[1].width * o[1].height end", "double", "", 1200},
      {"function main(o, u) return 'abc' end", "text", "abc", 0},
      {"function main(o, u) return {} end", "empty", "", 0},
      {"function main(o, u) return nil end", "empty", "", 0},
      {"function main(o, u", "empty", "", 0},  // syntax error
      {"error('at load')", "empty", "", 0},    // the chunk fails
      {"function main() error('bad value', 0) end", "text", "bad value", 0},
      {"function main() error({}) end", "empty", "", 0},  // a non-text error
      {"function main(o, u) return o[1].type .. o[1].pt[2].y .. u.unitabbr .. u.resolution end", "text", "rect60px0",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::any v = Eval(r, c.script);
    const std::string kind = c.kind;
    if (kind == "bool") {
      ASSERT_TRUE(std::any_cast<bool>(&v));
      EXPECT_EQ(std::any_cast<bool>(v), c.number != 0);
    } else if (kind == "double") {
      ASSERT_TRUE(std::any_cast<double>(&v));
      EXPECT_EQ(std::any_cast<double>(v), c.number);
    } else if (kind == "text") {
      EXPECT_EQ(Text(v), c.text);
    } else {
      EXPECT_FALSE(v.has_value());
    }
  }
  // No "main": the text of calling nil.
  EXPECT_NE(Text(Eval(r, "x = 1")).find("attempt to call"), std::string::npos);
}

TEST(ScriptColumns, ObjectsWithoutTablesAndSeveralObjects) {
  FakeHost h;
  Rect* arrow = h.Add(new Rect(Rect::kArrow, {0, 0, 5, 5}, h.settings));
  EXPECT_FALSE(Eval(arrow, "function main() return 1 end").has_value());

  Circle* a = h.Add(new Circle(Circle::kCircle1, {0, 0}, h.settings));
  a->pts[1] = {3, 4};
  Circle* b = h.Add(new Circle(Circle::kTwoCircle1, {100, 100}, h.settings));
  b->pts[1] = {110, 100}, b->pts[3] = {200, 100}, b->pts[4] = {230, 100}, b->pointCount = 4;
  const Shape* both[2] = {a, b};
  const char* script =
      "function main(o) return #o .. ' ' .. o[1].radius .. ' ' .. o[1].center[1] .. ' ' .. "
      "o[2].center[2][1] .. ' ' .. o[2].distance end";
  EXPECT_EQ(Text(EvalLuaColumn(both, 2, script)), "2 5 0 200 100");
}

TEST(ScriptColumns, SandboxKeepsScriptsAwayFromTheSystem) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {0, 0, 4, 4}, h.settings));
  // Only base (without its loaders), math, string, table and bit are there.
  const std::any names =
      Eval(r,
           "function main() local t = {} for _, n in ipairs({'os', 'io', 'ffi', 'jit', 'package', 'debug', "
           "'require', 'load', 'loadstring', 'loadfile', 'dofile'}) do t[#t + 1] = type(_G[n]) end "
           "t[#t + 1] = type(math.sin) .. type(string.rep) .. type(table.concat) .. type(bit.band) "
           "return table.concat(t, ',') end");
  EXPECT_EQ(Text(names), "nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,nil,functionfunctionfunctionfunction");
  EXPECT_NE(Text(Eval(r, "function main() return os.execute('true') end")).find("os"), std::string::npos);

  // Precompiled chunks could break out of the virtual machine: only source text loads.
  EXPECT_FALSE(Eval(r, "\x1bLJ\x02\x00garbage").has_value());

  // An endless loop ends with an error text instead of hanging the list.
  ScriptLimits quick;
  quick.instructions = 2'000'000;
  EXPECT_NE(Text(Eval(r, "function main() while true do end end", quick)).find("longer than allowed"),
            std::string::npos);
  EXPECT_FALSE(Eval(r, "while true do end", quick).has_value());
  // The limit counts the whole run, calls made from loops included.
  EXPECT_NE(Text(Eval(r, "local function f() end function main() for i = 1, 1e12 do f() end end", quick))
                .find("longer than allowed"),
            std::string::npos);

  // Memory: a huge string or a growing table fails with Lua's memory error, not by taking the machine.
  ScriptLimits small;
  small.memory = 8u << 20;
  EXPECT_NE(Text(Eval(r, "function main() return #string.rep('x', 1e9) end", small)).find("memory"), std::string::npos);
  EXPECT_NE(Text(Eval(r, "function main() local t = {} for i = 1, 1e9 do t[i] = {i} end end", small)).find("memory"),
            std::string::npos);
  // Within the limits, normal work goes on.
  EXPECT_EQ(std::any_cast<double>(Eval(r, "function main() local s = 0 for i = 1, 1000 do s = s + i end return s end")),
            500500);
}

}  // namespace
