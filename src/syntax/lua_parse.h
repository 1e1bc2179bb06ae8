// The parse of a config written in Lua, which is the rule: Lua's grammar,
// read for its blocks, scopes, table fields, assignments and the bindings
// of names, gives the places to switch or the first refusal.
#ifndef KBCYCLE_SYNTAX_LUA_PARSE_H_
#define KBCYCLE_SYNTAX_LUA_PARSE_H_

#include <string_view>

#include "syntax/lua_rule.h"

// The answer for the whole of `text`, of at most luaMaxTextSize bytes.
LuaAnswer parseLua(std::string_view text);

#endif  // KBCYCLE_SYNTAX_LUA_PARSE_H_
