// The searches of the Lua scan that the tests compare.
#ifndef KBCYCLE_TESTS_SYNTAX_LUA_SEARCHES_H_
#define KBCYCLE_TESTS_SYNTAX_LUA_SEARCHES_H_

#include <vector>

#include "syntax/lua_chunk.h"

// Every search that this processor runs, the widest last.
inline std::vector<LuaSearch> luaSearchesRun() {
    std::vector<LuaSearch> searches;
    for (const LuaSearch search :
         {LuaSearch::portable, LuaSearch::sse2, LuaSearch::avx2, LuaSearch::avx512}) {
        if (search <= luaWidestSearch()) {
            searches.push_back(search);
        }
    }
    return searches;
}

#endif  // KBCYCLE_TESTS_SYNTAX_LUA_SEARCHES_H_
