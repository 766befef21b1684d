// Script columns: runs a user's Lua column script over measurement objects. Scripts arrive in
// definition files that other people send, so each run gets a fresh, closed-off state: only the
// base (without the loaders), math, string, table and bit libraries, text chunks only, the JIT off,
// an instruction limit and a memory limit. A run that breaks a limit ends with an error text.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>

#include "measure/shapes/shape.h"

namespace kmeasure {

struct ScriptLimits {
  std::uint64_t instructions = 20'000'000;  // VM instructions per run, chunk and "main" together
  std::size_t memory = 64u << 20;           // bytes the state may hold at once
};

// Runs the chunk, then main(objects, units). The result is empty, a bool, a double or a
// std::string (a Lua error raised while "main" runs comes back as its message text). Empty when
// the state cannot be made, the chunk does not load or run, or an object builds no table.
std::any EvalLuaColumn(const Shape* const* shapes, int count, const char* script, const ScriptLimits& limits = {});
// The check a script gets before it is kept: in the same sandbox the chunk loads and runs once and
// defines a function "main". Empty when it passes; otherwise Lua's error text, or "main" when the
// chunk runs but defines no such function.
std::string TestLuaChunk(const std::string& code, const ScriptLimits& limits = {});

}  // namespace kmeasure
