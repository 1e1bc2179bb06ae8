// Reading Lua text as the interpreter's own lexer reads it: where each token,
// comment and string begins and ends, and what kind of token it is. This is
// the only code that knows Lua's lexical rules; the scan and the parse read
// through it. Positions are byte offsets into the text; nothing is copied.
#ifndef KBCYCLE_SYNTAX_LUA_LEXER_H_
#define KBCYCLE_SYNTAX_LUA_LEXER_H_

#include <algorithm>
#include <array>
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

// Whether a token of `kind` can stand between two operands.
inline bool isLuaBinaryOperator(LuaTokenKind kind) {
    return kind == LuaTokenKind::binary || kind == LuaTokenKind::minus ||
           kind == LuaTokenKind::tilde || kind == LuaTokenKind::less ||
           kind == LuaTokenKind::greater || kind == LuaTokenKind::kAnd || kind == LuaTokenKind::kOr;
}

// Where the code of `text` begins: past a UTF-8 byte-order mark and a first
// line that then begins with "#", up to its LF, which Lua's file loader skips.
std::size_t luaCodeBegin(std::string_view text);

// The level (the number of "=") of the long bracket that opens at `begin`,
// as "[==[", or luaNoEnd when none opens there.
std::size_t luaLongBracketLevel(std::string_view text, std::size_t begin);

// The end, past the closing bracket, of the long string or long comment whose
// body starts at `from` with `level`; luaNoEnd when it is never closed.
std::size_t luaLongBracketEnd(std::string_view text, std::size_t from, std::size_t level);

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

#if defined(__SSE2__)
// The bytes of the 16 at `block16` that are one of `Bytes`, one bit each.
template <char... Bytes>
[[gnu::always_inline]] inline unsigned luaMatchesOf16(const char* block16) {
    __m128i block;
    std::memcpy(&block, block16, sizeof block);
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first block of 16 bytes, from `pos` on in steps of 16, that holds one
// of `Bytes`: where it begins, with `matches` set to one bit for each such
// byte, the lowest for the byte at the block's start; luaNoEnd when none
// does. 16 bytes at a time where the processor has SSE2 (every x86-64 one),
// one by one elsewhere. The byte sought is usually a few tens of bytes on,
// so a wider step costs more than it saves.
template <char... Bytes>
[[gnu::always_inline]] inline std::size_t luaFindBlock(std::string_view text, std::size_t pos,
                                                       unsigned& matches) {
#if defined(__SSE2__)
    for (; pos + 16 <= text.size(); pos += 16) {
        matches = luaMatchesOf16<Bytes...>(text.data() + pos);
        if (matches != 0) {
            return pos;
        }
    }
#endif
    for (; pos < text.size(); pos += 16) {
        matches = 0;
        for (std::size_t i = 0; i < 16 && pos + i < text.size(); ++i) {
            if (((text[pos + i] == Bytes) || ...)) {
                matches |= 1U << i;
            }
        }
        if (matches != 0) {
            return pos;
        }
    }
    return luaNoEnd;
}

// The first of `Bytes` at or after `pos`, or luaNoEnd.
template <char... Bytes>
[[gnu::always_inline]] inline std::size_t luaFindAny(std::string_view text, std::size_t pos) {
    unsigned matches = 0;
    const std::size_t block = luaFindBlock<Bytes...>(text, pos, matches);
    return block == luaNoEnd ? luaNoEnd
                             : block + static_cast<std::size_t>(std::countr_zero(matches));
}

// The first byte at or after `pos` that stops a plain run of a short string
// opened by `quote`: that quote, a backslash or a line end.
inline std::size_t luaShortStringStop(std::string_view text, char quote, std::size_t pos) {
    return quote == '"' ? luaFindAny<'"', '\\', '\n', '\r'>(text, pos)
                        : luaFindAny<'\'', '\\', '\n', '\r'>(text, pos);
}

// The rest of luaShortStringEnd, from the first `stop` that is not the
// closing quote.
std::size_t luaShortStringRest(std::string_view text, std::size_t begin, std::size_t stop,
                               bool& escaped);

// The end (past the closing quote) of the short string whose quote is at
// `begin`; luaNoEnd when a line end that no backslash escapes, or the end of
// the text, comes first. Sets `escaped` when it holds a backslash. Most
// strings hold none, and end at the first quote of their kind.
inline std::size_t luaShortStringEnd(std::string_view text, std::size_t begin, bool& escaped) {
    const std::size_t stop = luaShortStringStop(text, text[begin], begin + 1);
    if (stop != luaNoEnd && text[stop] == text[begin]) {
        return stop + 1;
    }
    return luaShortStringRest(text, begin, stop, escaped);
}

// The end of the comment whose "--" is at `begin`: past the closing bracket of
// a long comment (luaNoEnd when unclosed), or the CR or LF that ends a line
// comment, or the end of the text. Sets `isLong`.
inline std::size_t luaCommentEnd(std::string_view text, std::size_t begin, bool& isLong) {
    const std::size_t afterDashes = begin + 2;
    if (afterDashes < text.size() && text[afterDashes] == '[') {
        const std::size_t level = luaLongBracketLevel(text, afterDashes);
        if (level != luaNoEnd) {
            isLong = true;
            return luaLongBracketEnd(text, afterDashes + level + 2, level);
        }
    }
    isLong = false;
    return std::min(luaFindAny<'\n', '\r'>(text, afterDashes), text.size());
}

#endif  // KBCYCLE_SYNTAX_LUA_LEXER_H_
