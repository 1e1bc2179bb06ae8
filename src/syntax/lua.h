// The Lua syntax of a configuration: the string literals that set kb_layout
// in code. The scan (lua_scan.h) decides most files, the parse (lua_parse.h),
// which is the rule, the others; this file turns their answer into the
// places to switch or the message that fails the run.
#ifndef KBCYCLE_SYNTAX_LUA_H_
#define KBCYCLE_SYNTAX_LUA_H_

#include "syntax/syntax.h"

const Syntax& luaSyntax();

#endif  // KBCYCLE_SYNTAX_LUA_H_
