// The rule for a config written in Lua: which string literals set kb_layout,
// told by Lua's grammar (blocks, scopes, table fields, assignments and the
// bindings of names), and which settings cannot be switched.
#ifndef KBCYCLE_SYNTAX_LUA_PARSE_H_
#define KBCYCLE_SYNTAX_LUA_PARSE_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "syntax/lua_lexer.h"
#include "syntax/syntax.h"

// Why a setting cannot be switched.
enum class LuaRefusal : unsigned char {
    expression,  // its value is not one string literal
    variable,    // its value is a name not bound once to a literal before it
    multiple,    // it is one target or value of several
};

struct LuaFailure {
    std::size_t pos = luaNoEnd;  // the key of the setting; luaNoEnd: none
    LuaRefusal reason = LuaRefusal::expression;
    std::string_view variable;  // the name, for a variable
};

// What the settings of a text come to. A lexical error comes before the
// rest, then a text nested too deeply, then the first setting in the text
// that cannot be switched; only without any of them do the spans count.
struct LuaAnswer {
    std::vector<NameSpan> spans;  // the literals to switch, in order, once each
    LuaFailure failure;           // the first in the text
    LuaLexError lexError;
    std::size_t tooDeepAt = luaNoEnd;  // where the 200th nested level opens
};

// The answer for the whole of `text`.
LuaAnswer parseLua(std::string_view text);

// Pieces of the rule that the scan decides by too.

// Whether `token` is the name kb_layout.
bool isLuaKeyName(std::string_view text, const LuaToken& token);
// Whether `token` is a string that names the setting as a table key or an
// index: "kb_layout", or one that ends in ".kb_layout" or ":kb_layout".
bool isLuaKeyString(std::string_view text, const LuaToken& token);
// Whether `token` is a literal whose content the edit can replace.
bool isSwitchableLuaLiteral(const LuaToken& token);
bool isLuaBinaryOperator(LuaTokenKind kind);
// Adds the content of the literal `token` to the spans, unless it is blank,
// which is no layout and is left alone.
void addLuaLiteral(LuaAnswer& answer, std::string_view text, const LuaToken& literal);
// Records the refusal of the setting at `pos` if it comes first in the text.
void refuseLuaSetting(LuaAnswer& answer, std::size_t pos, LuaRefusal reason,
                      std::string_view variable = {});

#endif  // KBCYCLE_SYNTAX_LUA_PARSE_H_
