// The fast path of the Lua syntax: one pass over the text that decides most
// configs from the few tokens around each setting, and leaves the rest to
// the parse (lua_parse.h), which it hands nothing.
#ifndef KBCYCLE_SYNTAX_LUA_SCAN_H_
#define KBCYCLE_SYNTAX_LUA_SCAN_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "syntax/lua_chunk.h"
#include "syntax/lua_rule.h"

// The answer of the parse for `text`, where the scan can tell it; nullopt
// where only the parse can. `search` must be one the processor runs.
std::optional<LuaAnswer> scanLua(std::string_view text, LuaSearch search);
// With the widest search where the text is long enough to gain from it.
std::optional<LuaAnswer> scanLua(std::string_view text);

// The same scan fed the text as it is read, each piece while it is still in
// the cache: it goes as far as the bytes in hand decide, and the rest waits
// for the next piece or the end. Fed in pieces split anywhere, it answers as
// scanLua does for the whole text.
struct LuaScanProgress;

// A scan of a text of about `expectedSize` bytes, which sizes its places
// and its search.
std::shared_ptr<LuaScanProgress> beginLuaScan(std::size_t expectedSize);
// Scans on in `text`, the bytes read so far (those before it given earlier);
// `whole` where no byte follows them.
void scanLuaPiece(LuaScanProgress& progress, std::string_view text, bool whole);
// The answer of the scan for the whole `text`, as scanLua gives it, once
// what it had not scanned is.
std::optional<LuaAnswer> finishLuaScan(LuaScanProgress& progress, std::string_view text);

#endif  // KBCYCLE_SYNTAX_LUA_SCAN_H_
