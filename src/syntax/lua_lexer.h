// Reading Lua text as the interpreter's own lexer reads it: where each token,
// comment and string begins and ends. Positions are byte offsets into the
// text; nothing is copied.
#ifndef KBCYCLE_SYNTAX_LUA_LEXER_H_
#define KBCYCLE_SYNTAX_LUA_LEXER_H_

#include <array>
#include <cstddef>
#include <string_view>

enum class LuaTokenKind : unsigned char {
    end,          // the end of the text, or the place of a lexical error
    name,         // a name or a reserved word
    number,       // a numeral, with any letters that touch it
    shortString,  // "..." or '...', quotes included
    longString,   // [[...]] or [==[...]==], brackets included
    symbol,       // an operator or punctuation; ".." and the like are one token
};

struct LuaToken {
    LuaTokenKind kind = LuaTokenKind::end;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool escaped = false;  // a short string that holds a backslash
};

enum class LuaLexFault : unsigned char {
    none,
    unfinishedString,
    unfinishedLongString,
    unfinishedLongComment,
};

struct LuaLexError {
    LuaLexFault fault = LuaLexFault::none;
    std::size_t begin = 0;  // where the unfinished string or comment begins
};

inline constexpr std::size_t luaNoEnd = std::string_view::npos;

// Where the code of `text` begins: past a UTF-8 byte-order mark and a first
// line that then begins with "#", up to its LF, which Lua's file loader skips.
std::size_t luaCodeBegin(std::string_view text);

// The end (past the closing quote) of the short string whose quote is at
// `begin`; luaNoEnd when a line end that no backslash escapes, or the end of
// the text, comes first. Sets `escaped` when it holds a backslash.
std::size_t luaShortStringEnd(std::string_view text, std::size_t begin, bool& escaped);

// The level (the number of "=") of the long bracket that opens at `begin`,
// as "[==[", or luaNoEnd when none opens there.
std::size_t luaLongBracketLevel(std::string_view text, std::size_t begin);

// The end, past the closing bracket, of the long string or long comment whose
// body starts at `from` with `level`; luaNoEnd when it is never closed.
std::size_t luaLongBracketEnd(std::string_view text, std::size_t from, std::size_t level);

// The end of the comment whose "--" is at `begin`: past the closing bracket of
// a long comment (luaNoEnd when unclosed), or the CR or LF that ends a line
// comment, or the end of the text. Sets `isLong`.
std::size_t luaCommentEnd(std::string_view text, std::size_t begin, bool& isLong);

// The token at or after `pos`, past white space and comments; moves `pos`
// past it. At a lexical error it gives a token of kind end and sets `error`.
LuaToken nextLuaToken(std::string_view text, std::size_t& pos, LuaLexError& error);

// The end of the value that a string literal holds as Lua reads it: its
// escapes decoded, and for a long string the line end that may follow the
// opening bracket dropped and every other one made LF. Without copying the
// value, only its last bytes are kept.
struct LuaStringValueEnd {
    std::size_t length = 0;  // of the whole value; luaNoEnd for an invalid escape
    // The last bytes, up to `used`: at least the last 16 of them, moved to
    // the front whenever the buffer fills.
    std::array<char, 32> last{};
    std::size_t used = 0;
};

// `literal` is a whole short or long string token, quotes or brackets
// included.
LuaStringValueEnd luaStringValueEnd(std::string_view literal);

// The last min(length, 16) bytes of the value.
std::string_view luaStringValueTail(const LuaStringValueEnd& value);

// The line of text[pos], counting from 1: a line ends at CR, LF, CR LF or
// LF CR.
std::size_t luaLineAt(std::string_view text, std::size_t pos);

// Whether `c` can stand in a name: an ASCII letter or digit, or "_".
bool isLuaNameByte(char c);

#endif  // KBCYCLE_SYNTAX_LUA_LEXER_H_
