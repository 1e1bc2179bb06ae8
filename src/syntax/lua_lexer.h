// Reading Lua text as the interpreter's own lexer reads it: where each token,
// comment and string begins and ends, and what kind of token it is. This is
// the only code that knows Lua's lexical rules; the scan and the parse read
// through it. Positions are byte offsets into the text; nothing is copied.
#ifndef KBCYCLE_SYNTAX_LUA_LEXER_H_
#define KBCYCLE_SYNTAX_LUA_LEXER_H_

#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum class LuaTokenKind : unsigned char {
    end,         // the end of the text, or the place of a lexical error
    name,        // a name that is not a reserved word
    number,      // a numeral, with any letters that touch it
    string,      // "..." or '...', quotes included
    longString,  // [[...]] or [==[...]==], brackets included
    other,       // a byte that begins no token of Lua
    // The reserved words.
    kAnd,
    kBreak,
    kDo,
    kElse,
    kElseif,
    kEnd,
    kFalse,
    kFor,
    kFunction,
    kGoto,
    kIf,
    kIn,
    kLocal,
    kNil,
    kNot,
    kOr,
    kRepeat,
    kReturn,
    kThen,
    kTrue,
    kUntil,
    kWhile,
    // The operators and punctuation that the grammar tells apart.
    assign,  // "=" alone
    comma,
    semicolon,
    dot,
    colon,
    doubleColon,
    openParen,
    closeParen,
    openBrace,
    closeBrace,
    openBracket,
    closeBracket,
    ellipsis,
    less,
    greater,
    minus,   // binary or unary
    tilde,   // binary or unary
    hash,    // unary
    binary,  // every other binary operator: + * / // % ^ & | << >> .. == ~= <= >=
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

// The line of text[pos], counting from 1: a line ends at CR, LF, CR LF or
// LF CR.
std::size_t luaLineAt(std::string_view text, std::size_t pos);

// Whether `c` can stand in a name: an ASCII letter or digit, or "_".
bool isLuaNameByte(char c);

// The first of `Bytes` at or after `pos`, or luaNoEnd: 16 bytes at a time
// where the processor has SSE2 (every x86-64 one), byte by byte elsewhere.
// The byte sought is usually a few tens of bytes on, so a wider step costs
// more than it saves.
template <char... Bytes>
std::size_t luaFindAny(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
    for (; pos + 16 <= text.size(); pos += 16) {
        __m128i block;
        std::memcpy(&block, text.data() + pos, sizeof block);
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
        if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; pos < text.size(); ++pos) {
        if (((text[pos] == Bytes) || ...)) {
            return pos;
        }
    }
    return luaNoEnd;
}

#endif  // KBCYCLE_SYNTAX_LUA_LEXER_H_
