/*
 * Loads a Lua chunk in a LuaJIT state made for that one call, then checks it or calls its "main"
 * with tables built from the shapes. Both entry points take the same path: create the state, turn
 * the JIT engine off, store the budget in the registry, set the count hook, do the work under
 * lua_cpcall and close the state. One Budget on the caller's stack serves the allocator, which
 * gets it as user data, and the hook, which finds it in the registry. It has to outlive the state,
 * because lua_close still frees memory through the allocator.
 */
#include "measure/shapes/script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include "platform/base/text.h"

namespace kmeasure {
namespace {

// The hook counts in steps of this size, so a limit of 20,000,000 ends a run at hook call 20,001.
constexpr int kHookEvery = 1000;

struct Budget {
  std::size_t used = 0, limit = 0;
  std::uint64_t steps = 0, maxSteps = 0;
};

// The registry key under which a state keeps its budget, for the hook.
char g_budgetKey;

// With 90 bytes used and a limit of 100, growing a block from 20 to 40 is refused, since 90 - 20 +
// 40 = 110. A refused or failed growth leaves the old block and the count as they were.
void* Allocate(void* ud, void* ptr, std::size_t oldSize, std::size_t newSize) {
  auto* b = static_cast<Budget*>(ud);
  if (newSize == 0) {
    std::free(ptr);
    b->used -= ptr ? oldSize : 0;
    return nullptr;
  }
  const std::size_t had = ptr ? oldSize : 0;
  // Only growth is tested, since Lua expects a shrink to succeed.
  if (newSize > had && b->used - had + newSize > b->limit) return nullptr;  // Lua raises "not enough memory"
  void* p = std::realloc(ptr, newSize);
  if (p) b->used = b->used - had + newSize;
  return p;
}

// The step count is not reset after the error, so if a script's pcall catches it, the next hook
// call raises it again.
void CountHook(lua_State* L, lua_Debug*) {
  lua_pushlightuserdata(L, &g_budgetKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* b = static_cast<Budget*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!b) return;
  b->steps += kHookEvery;
  if (b->steps > b->maxSteps) luaL_error(L, "script stopped: it ran longer than allowed");
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// What a column script may use: no files, programs, loaders, foreign functions or JIT control.
void OpenSandbox(lua_State* L) {
  OpenLibrary(L, luaopen_base, "");
  OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(L, luaopen_bit, LUA_BITLIBNAME);
  // This has to follow the opening of the base library, which defines the loaders that are removed
  // here.
  for (const char* name : {"load", "loadfile", "dofile", "require", "loadstring", "module"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
}

// Leaves exactly one new table on the stack. A nested table is complete before it is stored in its
// parent.
void PushTable(lua_State* L, const ScriptTable& t) {
  lua_createtable(L, 0, int(t.fields.size()));
  for (const ScriptField& f : t.fields) {
    switch (f.kind) {
      case ScriptField::Kind::Int: lua_pushinteger(L, lua_Integer(f.integer)); break;
      case ScriptField::Kind::Number: lua_pushnumber(L, f.number); break;
      case ScriptField::Kind::Text: {
        const std::string s = kbase::u16_to_utf8(f.text);
        lua_pushlstring(L, s.data(), s.size());
        break;
      }
      case ScriptField::Kind::Table: PushTable(L, f.table); break;
    }
    // An empty key marks a list element, stored under its 1-based index.
    if (f.key.empty()) lua_rawseti(L, -2, f.index);
    else lua_setfield(L, -2, f.key.c_str());
  }
}

std::any Result(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TBOOLEAN: return bool(lua_toboolean(L, -1));
    case LUA_TNUMBER: return double(lua_tonumber(L, -1));
    case LUA_TSTRING: {
      // A numeric string counts as a number: "12.5" comes back as the double 12.5, not as text.
      if (lua_isnumber(L, -1)) return double(lua_tonumber(L, -1));
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      return std::string(s, n);
    }
    default: return {};
  }
}

std::any ErrorText(lua_State* L) {
  const int t = lua_type(L, -1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  if (!s || n == 0) return {};
  return std::string(s, n);
}

std::any Run(lua_State* L, const Shape* const* shapes, int count, const char* script) {
  if (luaL_loadbufferx(L, script, std::strlen(script), "=script", "t") != 0) return {};
  if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) return {};
  // Drops whatever the chunk returned, so that "main" and its two arguments are alone on the
  // stack.
  lua_settop(L, 0);
  // The type is not tested here: if "main" is missing, the call below fails and its message
  // becomes the result.
  lua_getglobal(L, "main");
  lua_createtable(L, count, 0);
  for (int i = 0; i < count; ++i) {
    ScriptTable t;
    // One object without a table ends the run with an empty result, so after the loop shapes[0] is
    // known to be non-null.
    if (!shapes[i] || !shapes[i]->PushLua(t)) return {};
    PushTable(L, t);
    lua_rawseti(L, -2, i + 1);
  }
  const Shape& first = *shapes[0];
  const MeasureSettings& s = first.Settings();
  lua_createtable(L, 0, 3);
  const std::string abbr = kbase::u16_to_utf8(s.unitRatio > 0 ? s.unitAbbr : s.pixelUnitAbbr);
  lua_pushlstring(L, abbr.data(), abbr.size());
  lua_setfield(L, -2, "unitabbr");
  lua_pushnumber(L, s.unitRatio);
  lua_setfield(L, -2, "unitratio");
  lua_pushnumber(L, first.layer ? first.layer->Resolution() : 0.0);
  lua_setfield(L, -2, "resolution");
  if (lua_pcall(L, 2, 1, 0) != 0) return ErrorText(L);
  return Result(L);
}

struct Call {
  const Shape* const* shapes;
  int count;
  const char* script;
  std::any result;
};

// Everything that touches the state runs protected: a failed allocation under the memory limit
// raises an error instead of ending the program.
int RunProtected(lua_State* L) {
  // The pointer is read before lua_settop removes the argument that carries it.
  auto* c = static_cast<Call*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  OpenSandbox(L);
  c->result = Run(L, c->shapes, c->count, c->script);
  return 0;
}

struct Test {
  const std::string* code;
  std::string error;
};

int TestProtected(lua_State* L) {
  auto* t = static_cast<Test*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  OpenSandbox(L);
  // A chunk ends at its first zero byte, as a text chunk does.
  const std::size_t n = std::min(t->code->size(), std::strlen(t->code->c_str()));
  // A failed load and a failed run both leave the error value on top of the stack, so one branch
  // reads either.
  if (luaL_loadbufferx(L, t->code->data(), n, "=script", "t") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    std::size_t len = 0;
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
    t->error = s && len ? std::string(s, len) : std::string("script");
    return 0;
  }
  lua_settop(L, 0);
  lua_getglobal(L, "main");
  if (!lua_isfunction(L, -1)) t->error = "main";
  return 0;
}

}  // namespace

std::string TestLuaChunk(const std::string& code, const ScriptLimits& limits) {
  Budget budget;
  budget.limit = limits.memory;
  budget.maxSteps = limits.instructions;
  lua_State* L = lua_newstate(Allocate, &budget);
  if (!L) return {};  // no state: the test is skipped
  Test test{&code, {}};
  if (luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF)) {
    lua_pushlightuserdata(L, &g_budgetKey);
    lua_pushlightuserdata(L, &budget);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookEvery);
    // Errors outside the inner lua_pcall, such as running out of memory while the libraries open,
    // arrive here.
    if (lua_cpcall(L, TestProtected, &test) != 0) {
      std::size_t len = 0;
      const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
      test.error = s && len ? std::string(s, len) : std::string("script");
    }
  }
  lua_close(L);
  return test.error;
}

std::any EvalLuaColumn(const Shape* const* shapes, int count, const char* script, const ScriptLimits& limits) {
  if (!shapes || count < 1 || !script) return {};
  Budget budget;
  budget.limit = limits.memory;
  budget.maxSteps = limits.instructions;
  lua_State* L = lua_newstate(Allocate, &budget);
  if (!L) return {};
  std::any result;
  // The interpreter only: compiled traces would never reach the instruction hook.
  if (luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF)) {
    lua_pushlightuserdata(L, &g_budgetKey);
    lua_pushlightuserdata(L, &budget);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookEvery);
    Call call{shapes, count, script, {}};
    // The result is taken only after a normal return; an error that reaches lua_cpcall gives an
    // empty one.
    if (lua_cpcall(L, RunProtected, &call) == 0) result = std::move(call.result);
  }
  lua_close(L);
  return result;
}

}  // namespace kmeasure
