// The fast path of the Lua syntax: one pass over the text that decides most
// configs from the few tokens around each setting, and leaves the rest to
// the parse (lua_parse.h), which it hands nothing.
#ifndef KBCYCLE_SYNTAX_LUA_SCAN_H_
#define KBCYCLE_SYNTAX_LUA_SCAN_H_

#include <optional>
#include <string_view>

#include "syntax/lua_chunk.h"
#include "syntax/lua_rule.h"

// The answer of the parse for `text`, where the scan can tell it; nullopt
// where only the parse can. `search` must be one the processor runs.
std::optional<LuaAnswer> scanLua(std::string_view text, LuaSearch search);
// With the widest search where the text is long enough to gain from it.
std::optional<LuaAnswer> scanLua(std::string_view text);

#endif  // KBCYCLE_SYNTAX_LUA_SCAN_H_
