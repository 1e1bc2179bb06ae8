// The Lua syntax of a configuration: the string literals that set kb_layout
// in code, found with Lua's lexical rules and the little of its grammar that
// tells a table field from an assignment and a block from its neighbours.
#ifndef KBCYCLE_SYNTAX_LUA_H_
#define KBCYCLE_SYNTAX_LUA_H_

#include <string_view>
#include <vector>

#include "error.h"
#include "syntax/syntax.h"

const Syntax& luaSyntax();

// How `findLuaNames` came to its answer: most files are decided by the one
// scan over the text, from the few tokens around each setting; the others
// (a value that is a variable, a setting whose neighbours do not tell a table
// from an assignment) by a parse of the whole text.
enum class LuaFindPath { scan, parse };

// The syntax's findNames, with the path it took.
Result<std::vector<NameSpan>> findLuaNames(std::string_view text, std::string_view configFile,
                                           std::string_view example, LuaFindPath& path);

// The same answer, always from the parse of the whole text.
Result<std::vector<NameSpan>> findLuaNamesByParse(std::string_view text,
                                                  std::string_view configFile,
                                                  std::string_view example);

#endif  // KBCYCLE_SYNTAX_LUA_H_
