// What a setting in a config written in Lua comes to, in the words that the
// parse (lua_parse.h), which reads the whole text, and the scan
// (lua_scan.h), which decides the common shapes from a few tokens, both
// answer in: which keys name the setting, which values can be switched,
// and why one cannot.
#ifndef KBCYCLE_SYNTAX_LUA_RULE_H_
#define KBCYCLE_SYNTAX_LUA_RULE_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "syntax/lua_lexer.h"
#include "syntax/syntax.h"

// Why a setting cannot be switched.
enum class LuaRefusal : unsigned char {
    expression,     // its value is not one string literal
    variable,       // its value is a name not bound once to a literal before it
    multiple,       // it is one target or value of several
    longString,     // its value is a long string, [[...]]
    escapedString,  // its value is a string with an escape
};

struct LuaFailure {
    std::size_t pos = luaNoEnd;  // the key of the setting; luaNoEnd: none
    LuaRefusal reason = LuaRefusal::expression;
    std::string_view variable;  // the name, for a variable
};

// What the settings of a text come to. A lexical error comes before the
// rest, then a text nested too deeply, then the first setting in the text
// that cannot be switched; only without any of them do the places count.
struct LuaAnswer {
    std::vector<NamePlace> places;  // the literals' contents to switch, in order, once each
    LuaFailure failure;             // the first in the text
    LuaLexError lexError;
    std::size_t tooDeepAt = luaNoEnd;  // where the 200th nested level opens
};

// The parse keeps its places in 32-bit offsets, so that a file of many
// settings holds a fraction of its size in them; a text is far below this.
inline constexpr std::size_t luaMaxTextSize = 0xFFFFFFFEU;

// The fewest bytes of a setting with a place of its own, kb_layout="a": the
// places a text can hold are reserved at once, which costs only the pages
// they fill, where growing by doubling would hold two arrays at once.
inline constexpr std::size_t luaMinSettingSize = 13;

// Whether `token` is the name kb_layout.
bool isLuaKeyName(std::string_view text, const LuaToken& token);
// Whether `token` is a string that names the setting as a table key or an
// index: one whose value, as Lua reads it, is "kb_layout" or ends in
// ".kb_layout" or ":kb_layout", so that "kb\95layout" and [[kb_layout]]
// name it too. A key computed by an expression is not followed.
bool isLuaKeyString(std::string_view text, const LuaToken& token);
// Whether `token` is a literal whose content the edit can replace.
bool isSwitchableLuaLiteral(const LuaToken& token);
// The switchable literal whose opening quote is at `begin` of `text`: with
// no escape, it ends at the next quote of its kind.
LuaToken switchableLuaLiteralAt(std::string_view text, std::size_t begin);
// Whether a value of the one token of `kind` is settled without looking
// further: a string, or nil or false, which set no layout.
bool isLuaPlainValue(LuaTokenKind kind);
// The setting at `key` whose whole value is the plain `value`: a literal to
// switch; nil and false (a device that inherits the layout) left alone; a
// long string or one with an escape, which would have to be written back
// in its own form, refused with what it is.
void settleLuaPlainValue(LuaAnswer& answer, std::string_view text, std::size_t key,
                         const LuaToken& value);
// Adds the content of the literal `token` to the places, unless it is blank,
// which is no layout and is left alone.
void addLuaLiteral(LuaAnswer& answer, std::string_view text, const LuaToken& literal);
// Records the refusal of the setting at `pos` if it comes first in the text.
void refuseLuaSetting(LuaAnswer& answer, std::size_t pos, LuaRefusal reason,
                      std::string_view variable = {});

#endif  // KBCYCLE_SYNTAX_LUA_RULE_H_
