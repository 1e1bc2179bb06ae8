// The fast path of the Lua syntax: one pass over the text that decides most
// configs from the few tokens around each setting, and leaves the rest to
// the parse (lua_parse.h), which it hands nothing.
#ifndef KBCYCLE_SYNTAX_LUA_SCAN_H_
#define KBCYCLE_SYNTAX_LUA_SCAN_H_

#include <optional>
#include <string_view>

#include "syntax/lua_rule.h"

// The ways the scan can search the text for the bytes it stops at: one by
// one, 16 at a time, or 32 at a time. Each gives the same answer.
enum class LuaSearch : unsigned char { portable, sse2, avx2 };

// The widest search this processor runs, asked of it once.
LuaSearch luaWidestSearch();

// The answer of the parse for `text`, where the scan can tell it; nullopt
// where only the parse can. `search` must be one the processor runs.
std::optional<LuaAnswer> scanLua(std::string_view text, LuaSearch search);
// With the widest search where the text is long enough to gain from it.
std::optional<LuaAnswer> scanLua(std::string_view text);

#endif  // KBCYCLE_SYNTAX_LUA_SCAN_H_
