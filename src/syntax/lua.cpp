#include "syntax/lua.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/lua_lexer.h"
#include "unicode_space.h"

namespace {

constexpr std::string_view settingKey = "kb_layout";
constexpr std::size_t none = std::string_view::npos;

// ---------------------------------------------------------------------------
// Tokens as the rule tells them apart.

enum class Tk : unsigned char {
    eof,
    name,
    number,
    string,  // a short string
    longString,
    other,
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
    assign,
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
    binary,  // every other binary operator
};

struct Tok {
    Tk kind = Tk::eof;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool escaped = false;
};

Tk wordKind(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, Tk>, 22> words = {{
        {"and", Tk::kAnd},     {"break", Tk::kBreak},   {"do", Tk::kDo},
        {"else", Tk::kElse},   {"elseif", Tk::kElseif}, {"end", Tk::kEnd},
        {"false", Tk::kFalse}, {"for", Tk::kFor},       {"function", Tk::kFunction},
        {"goto", Tk::kGoto},   {"if", Tk::kIf},         {"in", Tk::kIn},
        {"local", Tk::kLocal}, {"nil", Tk::kNil},       {"not", Tk::kNot},
        {"or", Tk::kOr},       {"repeat", Tk::kRepeat}, {"return", Tk::kReturn},
        {"then", Tk::kThen},   {"true", Tk::kTrue},     {"until", Tk::kUntil},
        {"while", Tk::kWhile},
    }};
    if (word.size() <= 8) {
        for (const auto& [text, kind] : words) {
            if (text == word) {
                return kind;
            }
        }
    }
    return Tk::name;
}

Tk symbolKind(std::string_view symbol) {
    if (symbol.size() == 1) {
        switch (symbol[0]) {
            case '=':
                return Tk::assign;
            case ',':
                return Tk::comma;
            case ';':
                return Tk::semicolon;
            case '.':
                return Tk::dot;
            case ':':
                return Tk::colon;
            case '(':
                return Tk::openParen;
            case ')':
                return Tk::closeParen;
            case '{':
                return Tk::openBrace;
            case '}':
                return Tk::closeBrace;
            case '[':
                return Tk::openBracket;
            case ']':
                return Tk::closeBracket;
            case '<':
                return Tk::less;
            case '>':
                return Tk::greater;
            case '-':
                return Tk::minus;
            case '~':
                return Tk::tilde;
            case '#':
                return Tk::hash;
            case '+':
            case '*':
            case '/':
            case '%':
            case '^':
            case '&':
            case '|':
                return Tk::binary;
            default:
                return Tk::other;
        }
    }
    if (symbol == "...") {
        return Tk::ellipsis;
    }
    if (symbol == "::") {
        return Tk::doubleColon;
    }
    // "==", "~=", "<=", ">=", "//", "..", "<<" and ">>".
    return Tk::binary;
}

// Reads the tokens of a text from a place where one begins.
struct TokenReader {
    std::string_view text;
    std::size_t pos = 0;
    LuaLexError error{};
};

Tok nextTok(TokenReader& reader) {
    const LuaToken token = nextLuaToken(reader.text, reader.pos, reader.error);
    const std::string_view spelling = reader.text.substr(token.begin, token.end - token.begin);
    Tk kind = Tk::eof;
    switch (token.kind) {
        case LuaTokenKind::end:
            kind = Tk::eof;
            break;
        case LuaTokenKind::name:
            kind = wordKind(spelling);
            break;
        case LuaTokenKind::number:
            kind = Tk::number;
            break;
        case LuaTokenKind::shortString:
            kind = Tk::string;
            break;
        case LuaTokenKind::longString:
            kind = Tk::longString;
            break;
        case LuaTokenKind::symbol:
            kind = symbolKind(spelling);
            break;
    }
    return {kind, token.begin, token.end, token.escaped};
}

bool isBinaryOperator(Tk kind) {
    return kind == Tk::binary || kind == Tk::minus || kind == Tk::tilde || kind == Tk::less ||
           kind == Tk::greater || kind == Tk::kAnd || kind == Tk::kOr;
}

std::string_view spellingOf(std::string_view text, const Tok& token) {
    return text.substr(token.begin, token.end - token.begin);
}

std::string_view contentOf(std::string_view text, const Tok& literal) {
    return text.substr(literal.begin + 1, literal.end - literal.begin - 2);
}

bool isKeyName(std::string_view text, const Tok& token) {
    return token.kind == Tk::name && spellingOf(text, token) == settingKey;
}

// A string in brackets names the setting when its value as Lua reads it is
// the key, or ends in ".kb_layout" or ":kb_layout": the value is compared,
// so that "kb\95layout" and [[kb_layout]] name it too. A key computed by an
// expression is not followed.
bool isKeyString(std::string_view text, const Tok& token) {
    std::string_view end;
    std::size_t length = 0;
    LuaStringValueEnd decoded;
    if (token.kind == Tk::string && !token.escaped) {
        end = contentOf(text, token);
        length = end.size();
    } else if (token.kind == Tk::string || token.kind == Tk::longString) {
        decoded = luaStringValueEnd(spellingOf(text, token));
        end = luaStringValueTail(decoded);
        length = decoded.length;
    } else {
        return false;
    }
    if (length == none || !end.ends_with(settingKey)) {
        return false;
    }
    if (length == settingKey.size()) {
        return true;
    }
    const char before = end[end.size() - settingKey.size() - 1];
    return before == '.' || before == ':';
}

bool isSwitchableLiteral(const Tok& token) {
    return token.kind == Tk::string && !token.escaped;
}

// A value of one token that the rule settles without a parse: a string,
// or nil or false, which set no layout.
bool isPlainValue(Tk kind) {
    return kind == Tk::string || kind == Tk::longString || kind == Tk::kNil || kind == Tk::kFalse;
}

// ---------------------------------------------------------------------------
// What the settings of a text come to.

enum class Reason { expression, variable, multiple, longString, escapedString };

struct Failure {
    std::size_t pos = none;  // the key of the setting
    Reason reason = Reason::expression;
    std::string_view variable;
};

struct Found {
    std::vector<NameSpan> spans;
    Failure failure;  // the first in the text
};

// Room for as many items as `text` can hold when each takes at least
// `minSize` of its bytes, taken at once: the memory is only reserved, and the
// pages that the items fill are all it costs, where growing by doubling
// would hold the old and the new array at once.
template <typename T>
void reserveFor(std::vector<T>& items, std::string_view text, std::size_t minSize) {
    items.reserve(text.size() / minSize + 1);
}

// The fewest bytes of a setting with a place of its own, kb_layout="a"; of
// one that takes a variable, kb_layout=m and a byte before the next; of a
// block, do end.
constexpr std::size_t minSettingSize = 13;
constexpr std::size_t minVariableSettingSize = 12;
constexpr std::size_t minBlockSize = 6;

void reserveSpans(Found& found, std::string_view text) {
    reserveFor(found.spans, text, minSettingSize);
}

void failAt(Found& found, std::size_t pos, Reason reason, std::string_view variable = {}) {
    if (pos < found.failure.pos) {
        found.failure = {pos, reason, variable};
    }
}

// An empty or blank literal is no layout and is left alone.
void addLiteral(Found& found, std::string_view text, const Tok& literal) {
    const std::string_view content = contentOf(text, literal);
    if (!trimSpace(content).empty()) {
        found.spans.push_back({literal.begin + 1, literal.end - 1, content});
    }
}

// The setting at `key` whose whole value is the plain `value`. nil and
// false set no layout (a device that inherits it) and are left alone; a
// long string or one with an escape would have to be written back in its
// own form, so it is refused with what it is.
void settlePlainValue(Found& found, std::string_view text, std::size_t key, const Tok& value) {
    if (isSwitchableLiteral(value)) {
        addLiteral(found, text, value);
    } else if (value.kind == Tk::longString) {
        failAt(found, key, Reason::longString);
    } else if (value.kind == Tk::string) {
        failAt(found, key, Reason::escapedString);
    }
}

// ---------------------------------------------------------------------------
// The scan: one pass that finds every string and comment, so that it knows
// which "kb_layout" are code, and decides each setting from the tokens
// around it where they tell enough.

// Places where a token begins in code, to read the tokens before a setting
// from: the beginning of the code, and the ends of the last strings, long
// strings and keys, each with the kind of the token that ends there (eof at
// the beginning of the code).
struct SafePoint {
    std::size_t pos = 0;
    Tk before = Tk::eof;
};

struct SafePoints {
    std::array<SafePoint, 4> ring{};
    std::size_t count = 0;
};

void pushSafePoint(SafePoints& points, std::size_t pos, Tk before) {
    points.ring[points.count % points.ring.size()] = {pos, before};
    ++points.count;
}

struct Scan {
    std::string_view text;
    Found found;
    LuaLexError lexError{};
    std::size_t firstUndecided = none;
    std::vector<std::string_view> variables;  // the names that settings take as values
    std::size_t uniqueVariables = 0;          // of them, when last made unique
    SafePoints safePoints;
};

// Sorts the names and keeps one of each.
void sortUnique(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// A name that a setting takes as its value. A file that uses a few names
// many times would fill the list with copies, so they are dropped whenever
// the list has doubled since the last time: it holds at most twice the names
// there are, at a cost that stays linear in the names added.
void addVariable(Scan& scan, const Tok& value) {
    std::vector<std::string_view>& names = scan.variables;
    if (names.size() >= 2 * std::max<std::size_t>(scan.uniqueVariables, 1024)) {
        sortUnique(names);
        scan.uniqueVariables = names.size();
    }
    names.push_back(spellingOf(scan.text, value));
}

void leaveUndecided(Scan& scan, std::size_t pos) {
    scan.firstUndecided = std::min(scan.firstUndecided, pos);
}

// The last tokens before `at` that are known from a safe point on.
struct TokensBefore {
    std::array<Tok, 8> ring{};
    std::size_t count = 0;
    bool fromCodeBegin = false;  // no token comes before the first one known
};

TokensBefore tokensFrom(const Scan& scan, const SafePoint& from, std::size_t at) {
    TokensBefore before;
    if (from.before == Tk::eof) {
        before.fromCodeBegin = true;
    } else if (from.before != Tk::other) {
        before.ring[0].kind = from.before;
        before.count = 1;
    }
    TokenReader reader{scan.text, from.pos};
    for (Tok token = nextTok(reader); token.kind != Tk::eof && token.begin < at;
         token = nextTok(reader)) {
        before.ring[before.count % before.ring.size()] = token;
        ++before.count;
    }
    return before;
}

// The tokens before `at`, from the newest safe point when they are enough to
// tell where `at` stands, else from the oldest kept.
template <typename Enough>
TokensBefore tokensBefore(const Scan& scan, std::size_t at, Enough enough) {
    const SafePoints& points = scan.safePoints;
    const std::size_t kept = points.ring.size();
    TokensBefore before = tokensFrom(scan, points.ring[(points.count - 1) % kept], at);
    if (points.count == 1 || enough(before)) {
        return before;
    }
    return tokensFrom(scan, points.ring[points.count <= kept ? 0 : points.count % kept], at);
}

// The kind of the token `back` places before `at` (1 for the last): eof
// where the code has none, and `other` where it was not read.
Tk kindBack(const TokensBefore& before, std::size_t back) {
    if (back > before.count) {
        return before.fromCodeBegin ? Tk::eof : Tk::other;
    }
    if (back > before.ring.size()) {
        return Tk::other;
    }
    return before.ring[(before.count - back) % before.ring.size()].kind;
}

enum class Context {
    table,
    statement,
    local,
    tableOrStatement,
    multipleTarget,
    notSetting,
    unknown,
};

// What can stand before a statement: what ends one, what opens a block, or
// the beginning of the code.
bool endsStatement(Tk kind) {
    switch (kind) {
        case Tk::eof:
        case Tk::name:
        case Tk::string:
        case Tk::longString:
        case Tk::number:
        case Tk::closeParen:
        case Tk::closeBracket:
        case Tk::closeBrace:
        case Tk::ellipsis:
        case Tk::kEnd:
        case Tk::kBreak:
        case Tk::kTrue:
        case Tk::kFalse:
        case Tk::kNil:
        case Tk::kDo:
        case Tk::kThen:
        case Tk::kElse:
        case Tk::kRepeat:
            return true;
        default:
            return false;
    }
}

// What ends a value but never an assignment's target.
bool endsValueOnly(Tk kind) {
    switch (kind) {
        case Tk::string:
        case Tk::longString:
        case Tk::number:
        case Tk::closeParen:
        case Tk::closeBrace:
        case Tk::ellipsis:
        case Tk::kEnd:
        case Tk::kTrue:
        case Tk::kFalse:
        case Tk::kNil:
            return true;
        default:
            return false;
    }
}

// Where a key stands, told by the tokens before it. A key right after "{",
// or after a "," that follows what only ends a value, is a table field; after
// what ends a statement, it starts an assignment; after "name." it is the
// field of an assignment's target that starts where the names do. A "," after
// a name or "]" could be a table's or an assignment's, and is left to the
// parse, as is anything less plain.
Context contextBefore(const TokensBefore& before) {
    const Tk last = kindBack(before, 1);
    switch (last) {
        case Tk::openBrace:
            return Context::table;
        case Tk::comma:
            return endsValueOnly(kindBack(before, 2)) ? Context::table : Context::unknown;
        case Tk::semicolon:
            return Context::tableOrStatement;
        case Tk::kLocal:
            return Context::local;
        case Tk::kFor:
            return Context::notSetting;
        case Tk::dot: {
            std::size_t back = 1;
            while (kindBack(before, back) == Tk::dot && kindBack(before, back + 1) == Tk::name) {
                back += 2;
            }
            if (back == 1) {
                return Context::unknown;  // a call or an index before the dot
            }
            const Tk start = kindBack(before, back);
            if (start == Tk::comma) {
                return Context::multipleTarget;
            }
            return endsStatement(start) || start == Tk::semicolon ? Context::statement
                                                                  : Context::unknown;
        }
        default:
            return endsStatement(last) ? Context::statement : Context::unknown;
    }
}

// After "local NAME," (the reader past the ","): whether the names go on to
// "=", which makes the setting one target of several.
bool localNamesAssign(TokenReader& reader) {
    for (;;) {
        if (nextTok(reader).kind != Tk::name) {
            return false;
        }
        Tok after = nextTok(reader);
        if (after.kind == Tk::less) {
            if (nextTok(reader).kind != Tk::name || nextTok(reader).kind != Tk::greater) {
                return false;
            }
            after = nextTok(reader);
        }
        if (after.kind != Tk::comma) {
            return after.kind == Tk::assign;
        }
    }
}

// The value of the setting whose key is at `key`, the reader past its "=".
void decideValue(Scan& scan, std::size_t key, Context context, const Tok& value,
                 TokenReader& reader) {
    const bool inStatement = context == Context::statement || context == Context::local;
    if (isPlainValue(value.kind)) {
        const Tok after = nextTok(reader);
        if (isBinaryOperator(after.kind)) {
            failAt(scan.found, key, Reason::expression);
        } else if (after.kind == Tk::comma && inStatement) {
            failAt(scan.found, key, Reason::multiple);
        } else if (after.kind == Tk::comma && context == Context::tableOrStatement) {
            leaveUndecided(scan, key);
        } else {
            settlePlainValue(scan.found, scan.text, key, value);
        }
    } else if (value.kind == Tk::name) {
        const Tk after = nextTok(reader).kind;
        if (isBinaryOperator(after) || after == Tk::dot || after == Tk::colon ||
            after == Tk::openBracket || after == Tk::openParen || after == Tk::openBrace ||
            after == Tk::string || after == Tk::longString) {
            failAt(scan.found, key, Reason::expression);
        } else if (after == Tk::comma && inStatement) {
            failAt(scan.found, key, Reason::multiple);
        } else {
            // A variable: only the parse knows its bindings and blocks.
            leaveUndecided(scan, key);
        }
    } else {
        failAt(scan.found, key, Reason::expression);
    }
}

// A "kb_layout" name in code at `key`.
void decideNameKey(Scan& scan, std::size_t key) {
    TokenReader reader{scan.text, key + settingKey.size()};
    Tok after = nextTok(reader);
    bool attributed = false;
    if (after.kind == Tk::less) {
        if (nextTok(reader).kind != Tk::name || nextTok(reader).kind != Tk::greater) {
            return;  // a comparison
        }
        attributed = true;
        after = nextTok(reader);
    }
    if (after.kind != Tk::assign && after.kind != Tk::comma) {
        return;
    }
    Tok value;
    if (after.kind == Tk::assign) {
        value = nextTok(reader);
        if (value.kind == Tk::name) {
            addVariable(scan, value);
        }
    }
    const Context context = contextBefore(tokensBefore(scan, key, [](const TokensBefore& before) {
        return contextBefore(before) != Context::unknown;
    }));
    if (context == Context::notSetting || (context == Context::table && after.kind == Tk::comma)) {
        return;
    }
    if (context == Context::multipleTarget) {
        failAt(scan.found, key, Reason::multiple);
        return;
    }
    if (context == Context::unknown || (attributed && context != Context::local)) {
        leaveUndecided(scan, key);
        return;
    }
    if (after.kind == Tk::comma) {
        if (context == Context::tableOrStatement) {
            leaveUndecided(scan, key);
        } else if (context == Context::statement || localNamesAssign(reader)) {
            failAt(scan.found, key, Reason::multiple);
        }
        return;
    }
    decideValue(scan, key, context, value, reader);
}

// A string [begin, end) in code whose value names the key: a setting when it
// stands in brackets before "=".
void decideBracketKey(Scan& scan, std::size_t begin, std::size_t end) {
    const TokensBefore before = tokensBefore(scan, begin, [](const TokensBefore& known) {
        const Tk last = kindBack(known, 1);
        return last != Tk::other && (last != Tk::openBracket || kindBack(known, 2) != Tk::other);
    });
    if (kindBack(before, 1) != Tk::openBracket) {
        return;
    }
    TokenReader reader{scan.text, end};
    if (nextTok(reader).kind != Tk::closeBracket) {
        return;
    }
    // "[" after "{", "," or ";" opens a field's key; after anything else it
    // indexes, as in M["kb_layout"] = ..., which is left to the parse: that
    // may also be one target of several, M["kb_layout"], x = ....
    const Tk opener = kindBack(before, 2);
    const bool fieldKey = opener == Tk::openBrace || opener == Tk::comma || opener == Tk::semicolon;
    const bool assigned = nextTok(reader).kind == Tk::assign;
    const Tok value = assigned ? nextTok(reader) : Tok{};
    if (value.kind == Tk::name) {
        addVariable(scan, value);
    }
    if (!fieldKey) {
        leaveUndecided(scan, begin);
        return;
    }
    if (!assigned) {
        return;
    }
    decideValue(scan, begin, Context::table, value, reader);
}

bool isWholeName(std::string_view text, std::size_t pos, std::size_t length) {
    return (pos == 0 || !isLuaNameByte(text[pos - 1])) &&
           (pos + length >= text.size() || !isLuaNameByte(text[pos + length]));
}

#if defined(__SSE2__)
// The bytes of a 16-byte block that are one of `Bytes`, one bit each.
template <char... Bytes>
unsigned matchesOf(const char* block16) {
    __m128i block;
    std::memcpy(&block, block16, sizeof block);
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first of `Bytes` at or after `pos`, or none: 16 bytes at a time where
// the processor has SSE2 (every x86-64 one), byte by byte elsewhere. The
// next byte sought is usually a few tens of bytes on, so a wider step costs
// more than it saves.
template <char... Bytes>
std::size_t findAny(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
    for (; pos + 16 <= text.size(); pos += 16) {
        if (const unsigned mask = matchesOf<Bytes...>(text.data() + pos); mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; pos < text.size(); ++pos) {
        if (((text[pos] == Bytes) || ...)) {
            return pos;
        }
    }
    return none;
}

// The end of the short string whose quote is at `begin`: found at once when
// no backslash or line end comes before its closing quote, else byte by
// byte; none when unfinished.
std::size_t shortStringEnd(std::string_view text, std::size_t begin, bool& escaped) {
    const std::size_t stop = text[begin] == '"' ? findAny<'"', '\\', '\n', '\r'>(text, begin + 1)
                                                : findAny<'\'', '\\', '\n', '\r'>(text, begin + 1);
    if (stop != none && text[stop] == text[begin]) {
        return stop + 1;
    }
    return luaShortStringEnd(text, begin, escaped);
}

// Where the scan goes on after the byte at `event`: past the string,
// comment, long string or key that begins there (`end`, with the token that
// ends there), or on at the next byte when none does (`end` none).
struct Passed {
    std::size_t end = none;
    Tk ending = Tk::other;
    LuaLexFault fault = LuaLexFault::none;
};

// Whether the token at or after `pos` is "]": a string with an escape is
// decoded only where it could be a key.
bool closesBracket(std::string_view text, std::size_t pos) {
    TokenReader reader{text, pos};
    return nextTok(reader).kind == Tk::closeBracket;
}

Passed passString(Scan& scan, std::size_t event) {
    bool escaped = false;
    const std::size_t end = shortStringEnd(scan.text, event, escaped);
    if (end == none) {
        return {none, Tk::other, LuaLexFault::unfinishedString};
    }
    if ((escaped ? closesBracket(scan.text, end) : scan.text[end - 2] == 't') &&
        isKeyString(scan.text, {Tk::string, event, end, escaped})) {
        decideBracketKey(scan, event, end);
    }
    return {end, Tk::string};
}

Passed passComment(std::string_view text, std::size_t event) {
    if (event + 1 == text.size() || text[event + 1] != '-') {
        return {};
    }
    const std::size_t level = event + 2 < text.size() && text[event + 2] == '['
                                  ? luaLongBracketLevel(text, event + 2)
                                  : none;
    if (level == none) {
        return {std::min(findAny<'\n', '\r'>(text, event + 2), text.size()), Tk::other};
    }
    const std::size_t end = luaLongBracketEnd(text, event + level + 4, level);
    return end == none ? Passed{none, Tk::other, LuaLexFault::unfinishedLongComment}
                       : Passed{end, Tk::other};
}

Passed passLongString(Scan& scan, std::size_t event) {
    const std::size_t level = luaLongBracketLevel(scan.text, event);
    if (level == none) {
        return {};
    }
    const std::size_t end = luaLongBracketEnd(scan.text, event + level + 2, level);
    if (end == none) {
        return {none, Tk::other, LuaLexFault::unfinishedLongString};
    }
    if (scan.text[end - level - 3] == 't' &&
        isKeyString(scan.text, {Tk::longString, event, end, false})) {
        decideBracketKey(scan, event, end);
    }
    return {end, Tk::longString};
}

Passed passKey(Scan& scan, std::size_t event) {
    if (scan.text.substr(event, settingKey.size()) != settingKey ||
        !isWholeName(scan.text, event, settingKey.size())) {
        return {};
    }
    decideNameKey(scan, event);
    return {event + settingKey.size(), Tk::name};
}

// The one pass over the text. It jumps from one byte that can begin a
// string, a comment, a long bracket or the key to the next, past each string
// and comment; what lies between is plain code, read as tokens only around a
// key.
Scan scanText(std::string_view text) {
    Scan scan;
    scan.text = text;
    reserveSpans(scan.found, text);
    reserveFor(scan.variables, text, minVariableSettingSize);
    const std::size_t codeBegin = luaCodeBegin(text);
    pushSafePoint(scan.safePoints, codeBegin, Tk::eof);
    for (std::size_t from = codeBegin;;) {
        const std::size_t event = findAny<'"', '\'', '-', '[', 'k'>(text, from);
        if (event == none) {
            break;
        }
        Passed passed;
        switch (text[event]) {
            case '"':
            case '\'':
                passed = passString(scan, event);
                break;
            case '-':
                passed = passComment(text, event);
                break;
            case '[':
                passed = passLongString(scan, event);
                break;
            default:
                passed = passKey(scan, event);
                break;
        }
        if (passed.fault != LuaLexFault::none) {
            scan.lexError = {passed.fault, event};
            break;
        }
        // The end of a comment is no safe point: the tokens before a key
        // are read through any number of comments from the token before
        // them, which tells what the key follows.
        if (passed.end == none) {
            from = event + 1;
        } else {
            if (passed.ending != Tk::other) {
                pushSafePoint(scan.safePoints, passed.end, passed.ending);
            }
            from = passed.end;
        }
    }
    return scan;
}

// ---------------------------------------------------------------------------
// The parse: Lua's grammar, read for its blocks, table fields, assignments
// and bindings only. It never fails; text that is not Lua is read as far as
// it goes, since the desktop reports what it cannot load.

// Lua's own parser refuses more nested levels than this, so every file it
// loads is read whole.
constexpr int maxDepth = 200;

// What the parse keeps for each block, binding and use is held in 32-bit
// offsets, so that a file of many holds a fraction of its size in them; a
// text is far below 4 GiB (findLuaNames refuses a larger one).
using Offset = std::uint32_t;
constexpr Offset noOffset = UINT32_MAX;

struct Block {
    Offset begin = 0;
    Offset end = noOffset;
};

// The bindings of one name that a setting takes as its value.
struct Binding {
    Offset count = 0;
    Offset pos = 0;
    Offset block = 0;
    Offset literalBegin = 0;
    Offset literalEnd = 0;
    bool followable = false;  // the one binding is NAME = "..." or local NAME = "..."
    bool added = false;       // its literal is among the places to switch
};

struct VariableUse {
    Offset binding = 0;
    Offset pos = 0;  // the key of the setting
};

struct Parse {
    std::string_view text;
    TokenReader reader;
    Tok current;
    Tok ahead;
    bool hasAhead = false;
    bool stopped = false;
    std::size_t consumed = 0;  // tokens read past, to tell a one-token value
    int depth = 0;
    std::size_t tooDeepAt = none;
    std::vector<Block> blocks;
    std::size_t block = 0;
    const std::vector<std::string_view>* variables = nullptr;  // sorted
    std::vector<Binding> bindings;                             // one per variable
    std::vector<VariableUse> uses;
    Found found;
};

void advance(Parse& parse) {
    if (parse.stopped) {
        return;
    }
    ++parse.consumed;
    if (parse.hasAhead) {
        parse.current = parse.ahead;
        parse.hasAhead = false;
    } else {
        parse.current = nextTok(parse.reader);
    }
    if (parse.current.kind == Tk::eof) {
        parse.stopped = true;
    }
}

Tk peek(Parse& parse) {
    if (parse.stopped) {
        return Tk::eof;
    }
    if (!parse.hasAhead) {
        parse.ahead = nextTok(parse.reader);
        parse.hasAhead = true;
    }
    return parse.ahead.kind;
}

bool accept(Parse& parse, Tk kind) {
    if (parse.current.kind != kind) {
        return false;
    }
    advance(parse);
    return true;
}

bool enterLevel(Parse& parse) {
    if (++parse.depth > maxDepth) {
        if (parse.tooDeepAt == none) {
            parse.tooDeepAt = parse.current.begin;
        }
        parse.stopped = true;
        parse.current = {Tk::eof, parse.current.begin, parse.current.begin};
        return false;
    }
    return true;
}

void leaveLevel(Parse& parse) {
    --parse.depth;
}

std::size_t openBlock(Parse& parse) {
    const std::size_t enclosing = parse.block;
    parse.block = parse.blocks.size();
    parse.blocks.push_back({static_cast<Offset>(parse.current.begin), noOffset});
    return enclosing;
}

void closeBlock(Parse& parse, std::size_t enclosing) {
    parse.blocks[parse.block].end = static_cast<Offset>(parse.current.begin);
    parse.block = enclosing;
}

// The index of `name` among the variables that settings take, or none.
std::size_t variableIndex(const Parse& parse, std::string_view name) {
    const std::vector<std::string_view>& names = *parse.variables;
    const auto found = std::lower_bound(names.begin(), names.end(), name);
    return found != names.end() && *found == name ? static_cast<std::size_t>(found - names.begin())
                                                  : none;
}

void bind(Parse& parse, std::string_view name, std::size_t pos, bool followable = false,
          const Tok& literal = {}) {
    const std::size_t index = variableIndex(parse, name);
    if (index == none) {
        return;
    }
    Binding& binding = parse.bindings[index];
    binding.count = std::min<Offset>(binding.count + 1, 2);
    binding.followable = followable;
    binding.pos = static_cast<Offset>(pos);
    binding.block = static_cast<Offset>(parse.block);
    binding.literalBegin = static_cast<Offset>(literal.begin);
    binding.literalEnd = static_cast<Offset>(literal.end);
}

void bindToken(Parse& parse, const Tok& name) {
    if (name.kind == Tk::name) {
        bind(parse, spellingOf(parse.text, name), name.begin);
    }
}

// An expression as the rule sees it: its first token, and how many it took.
struct Value {
    Tok first;
    std::size_t tokens = 0;
};

bool isOneLiteral(const Value& value) {
    return value.tokens == 1 && isSwitchableLiteral(value.first);
}

// A setting with `targets` targets and `values` values, the first `value`.
// Of several targets or values the setting is one; but a first value that is
// more than one token is an expression whatever follows it, since only a
// parse would find where it ends.
void decideSetting(Parse& parse, std::size_t key, const Value& value, std::size_t targets = 1,
                   std::size_t values = 1) {
    const bool oneToken =
        value.tokens == 1 && (isPlainValue(value.first.kind) || value.first.kind == Tk::name);
    if (targets > 1 || (oneToken && values > 1)) {
        failAt(parse.found, key, Reason::multiple);
    } else if (value.tokens == 1 && isPlainValue(value.first.kind)) {
        settlePlainValue(parse.found, parse.text, key, value.first);
    } else if (value.tokens == 1 && value.first.kind == Tk::name) {
        const std::string_view name = spellingOf(parse.text, value.first);
        const std::size_t index = variableIndex(parse, name);
        if (index == none) {
            failAt(parse.found, key, Reason::variable, name);
        } else {
            parse.uses.push_back({static_cast<Offset>(index), static_cast<Offset>(key)});
        }
    } else {
        failAt(parse.found, key, Reason::expression);
    }
}

Value parseExpression(Parse& parse);
void parseBlock(Parse& parse);

struct ValueList {
    Value first;
    std::size_t count = 0;
};

ValueList parseExpressionList(Parse& parse) {
    ValueList list{parseExpression(parse), 1};
    while (accept(parse, Tk::comma)) {
        parseExpression(parse);
        ++list.count;
    }
    return list;
}

void parseTable(Parse& parse) {
    advance(parse);  // {
    while (parse.current.kind != Tk::closeBrace && !parse.stopped) {
        if (parse.current.kind == Tk::name && peek(parse) == Tk::assign) {
            const Tok key = parse.current;
            advance(parse);
            advance(parse);
            const Value value = parseExpression(parse);
            if (isKeyName(parse.text, key)) {
                decideSetting(parse, key.begin, value);
            }
        } else if (parse.current.kind == Tk::openBracket) {
            advance(parse);
            const Value key = parseExpression(parse);
            accept(parse, Tk::closeBracket);
            accept(parse, Tk::assign);
            const Value value = parseExpression(parse);
            if (key.tokens == 1 && isKeyString(parse.text, key.first)) {
                decideSetting(parse, key.first.begin, value);
            }
        } else {
            parseExpression(parse);
        }
        if (!accept(parse, Tk::comma) && !accept(parse, Tk::semicolon)) {
            break;
        }
    }
    accept(parse, Tk::closeBrace);
}

// A function's parameters and body; `method` adds the implicit "self".
void parseBody(Parse& parse, bool method) {
    const std::size_t enclosing = openBlock(parse);
    if (method) {
        bind(parse, "self", parse.current.begin);
    }
    if (accept(parse, Tk::openParen)) {
        while (parse.current.kind == Tk::name || parse.current.kind == Tk::ellipsis) {
            bindToken(parse, parse.current);
            advance(parse);
            if (!accept(parse, Tk::comma)) {
                break;
            }
        }
        accept(parse, Tk::closeParen);
    }
    parseBlock(parse);
    closeBlock(parse, enclosing);
    accept(parse, Tk::kEnd);
}

void parseCallArguments(Parse& parse) {
    switch (parse.current.kind) {
        case Tk::string:
        case Tk::longString:
            advance(parse);
            break;
        case Tk::openBrace:
            parseTable(parse);
            break;
        default:
            advance(parse);  // (
            if (parse.current.kind != Tk::closeParen) {
                parseExpressionList(parse);
            }
            accept(parse, Tk::closeParen);
            break;
    }
}

// What an assignment's target is to the rule: the setting it makes, if any,
// and the name it binds, if it is a plain name.
struct Target {
    std::size_t key = none;
    Tok plainName;  // kind eof unless the target is one name
};

Target parseSuffixed(Parse& parse) {
    Target target;
    if (parse.current.kind == Tk::name) {
        target.plainName = parse.current;
        if (isKeyName(parse.text, parse.current)) {
            target.key = parse.current.begin;
        }
        advance(parse);
    } else if (accept(parse, Tk::openParen)) {
        parseExpression(parse);
        accept(parse, Tk::closeParen);
    } else {
        advance(parse);  // not Lua; read past it
        return target;
    }
    for (;;) {
        switch (parse.current.kind) {
            case Tk::dot: {
                advance(parse);
                const Tok field = parse.current;
                accept(parse, Tk::name);
                target = {isKeyName(parse.text, field) ? field.begin : none, {}};
                break;
            }
            case Tk::openBracket: {
                advance(parse);
                const Value index = parseExpression(parse);
                accept(parse, Tk::closeBracket);
                const bool namesKey = index.tokens == 1 && isKeyString(parse.text, index.first);
                target = {namesKey ? index.first.begin : none, {}};
                break;
            }
            case Tk::colon:
                advance(parse);
                accept(parse, Tk::name);
                parseCallArguments(parse);
                target = {};
                break;
            case Tk::openParen:
            case Tk::string:
            case Tk::longString:
            case Tk::openBrace:
                parseCallArguments(parse);
                target = {};
                break;
            default:
                return target;
        }
    }
}

void parseOperand(Parse& parse) {
    switch (parse.current.kind) {
        case Tk::kNot:
        case Tk::minus:
        case Tk::hash:
        case Tk::tilde:
            advance(parse);
            if (enterLevel(parse)) {
                parseOperand(parse);
            }
            leaveLevel(parse);
            break;
        case Tk::number:
        case Tk::string:
        case Tk::longString:
        case Tk::kNil:
        case Tk::kTrue:
        case Tk::kFalse:
        case Tk::ellipsis:
            advance(parse);
            break;
        case Tk::openBrace:
            parseTable(parse);
            break;
        case Tk::kFunction:
            advance(parse);
            parseBody(parse, false);
            break;
        default:
            parseSuffixed(parse);
            break;
    }
}

Value parseExpression(Parse& parse) {
    Value value{parse.current, 0};
    const std::size_t start = parse.consumed;
    if (enterLevel(parse)) {
        parseOperand(parse);
        while (isBinaryOperator(parse.current.kind)) {
            advance(parse);
            parseOperand(parse);
        }
    }
    leaveLevel(parse);
    value.tokens = parse.consumed - start;
    return value;
}

void parseScopedBlock(Parse& parse) {
    const std::size_t enclosing = openBlock(parse);
    parseBlock(parse);
    closeBlock(parse, enclosing);
}

void parseLocal(Parse& parse) {
    std::vector<Tok> names;
    while (parse.current.kind == Tk::name) {
        names.push_back(parse.current);
        advance(parse);
        if (accept(parse, Tk::less)) {
            accept(parse, Tk::name);
            accept(parse, Tk::greater);
        }
        if (!accept(parse, Tk::comma)) {
            break;
        }
    }
    const bool assigns = accept(parse, Tk::assign);
    const ValueList values = assigns ? parseExpressionList(parse) : ValueList{};
    const bool sole = names.size() == 1 && values.count == 1;
    for (const Tok& name : names) {
        if (assigns && isKeyName(parse.text, name)) {
            decideSetting(parse, name.begin, values.first, names.size(), values.count);
        }
        bind(parse, spellingOf(parse.text, name), name.begin, sole && isOneLiteral(values.first),
             values.first.first);
    }
}

void parseExpressionStatement(Parse& parse) {
    const Target first = parseSuffixed(parse);
    if (parse.current.kind != Tk::assign && parse.current.kind != Tk::comma) {
        return;  // a call
    }
    // Only the targets that set the key or bind a name are kept.
    std::vector<Target> kept;
    std::size_t targets = 1;
    const auto keep = [&](const Target& target) {
        if (target.key != none || target.plainName.kind == Tk::name) {
            kept.push_back(target);
        }
    };
    keep(first);
    while (accept(parse, Tk::comma)) {
        keep(parseSuffixed(parse));
        ++targets;
    }
    if (!accept(parse, Tk::assign)) {
        return;
    }
    const ValueList values = parseExpressionList(parse);
    const bool sole = targets == 1 && values.count == 1;
    for (const Target& target : kept) {
        if (target.key != none) {
            decideSetting(parse, target.key, values.first, targets, values.count);
        }
        if (target.plainName.kind == Tk::name) {
            bind(parse, spellingOf(parse.text, target.plainName), target.plainName.begin,
                 sole && isOneLiteral(values.first), values.first.first);
        }
    }
}

void parseFor(Parse& parse) {
    advance(parse);  // for
    bindToken(parse, parse.current);
    accept(parse, Tk::name);
    if (accept(parse, Tk::assign)) {
        parseExpressionList(parse);
    } else {
        while (accept(parse, Tk::comma)) {
            bindToken(parse, parse.current);
            accept(parse, Tk::name);
        }
        accept(parse, Tk::kIn);
        parseExpressionList(parse);
    }
    accept(parse, Tk::kDo);
    parseScopedBlock(parse);
    accept(parse, Tk::kEnd);
}

void parseFunctionStatement(Parse& parse) {
    advance(parse);  // function
    const Tok first = parse.current;
    accept(parse, Tk::name);
    bool plainName = true;
    while (accept(parse, Tk::dot)) {
        accept(parse, Tk::name);
        plainName = false;
    }
    const bool method = accept(parse, Tk::colon);
    if (method) {
        accept(parse, Tk::name);
        plainName = false;
    }
    if (plainName) {
        bindToken(parse, first);
    }
    parseBody(parse, method);
}

void parseIf(Parse& parse) {
    do {
        advance(parse);  // if, elseif
        parseExpression(parse);
        accept(parse, Tk::kThen);
        parseScopedBlock(parse);
    } while (parse.current.kind == Tk::kElseif);
    if (accept(parse, Tk::kElse)) {
        parseScopedBlock(parse);
    }
    accept(parse, Tk::kEnd);
}

void parseStatement(Parse& parse) {
    if (!enterLevel(parse)) {
        leaveLevel(parse);
        return;
    }
    switch (parse.current.kind) {
        case Tk::semicolon:
        case Tk::kBreak:
            advance(parse);
            break;
        case Tk::kIf:
            parseIf(parse);
            break;
        case Tk::kWhile:
            advance(parse);
            parseExpression(parse);
            accept(parse, Tk::kDo);
            parseScopedBlock(parse);
            accept(parse, Tk::kEnd);
            break;
        case Tk::kDo:
            advance(parse);
            parseScopedBlock(parse);
            accept(parse, Tk::kEnd);
            break;
        case Tk::kFor:
            parseFor(parse);
            break;
        case Tk::kRepeat: {
            // The condition after "until" still sees the block's locals.
            advance(parse);
            const std::size_t enclosing = openBlock(parse);
            parseBlock(parse);
            accept(parse, Tk::kUntil);
            parseExpression(parse);
            closeBlock(parse, enclosing);
            break;
        }
        case Tk::kFunction:
            parseFunctionStatement(parse);
            break;
        case Tk::kLocal:
            advance(parse);
            if (accept(parse, Tk::kFunction)) {
                bindToken(parse, parse.current);
                accept(parse, Tk::name);
                parseBody(parse, false);
            } else {
                parseLocal(parse);
            }
            break;
        case Tk::doubleColon:
            advance(parse);
            accept(parse, Tk::name);
            accept(parse, Tk::doubleColon);
            break;
        case Tk::kGoto:
            advance(parse);
            accept(parse, Tk::name);
            break;
        case Tk::kReturn:
            advance(parse);
            switch (parse.current.kind) {
                case Tk::eof:
                case Tk::kElse:
                case Tk::kElseif:
                case Tk::kEnd:
                case Tk::kUntil:
                case Tk::semicolon:
                    break;
                default:
                    parseExpressionList(parse);
                    break;
            }
            accept(parse, Tk::semicolon);
            break;
        default:
            parseExpressionStatement(parse);
            break;
    }
    leaveLevel(parse);
}

void parseBlock(Parse& parse) {
    for (;;) {
        switch (parse.current.kind) {
            case Tk::eof:
            case Tk::kElse:
            case Tk::kElseif:
            case Tk::kEnd:
            case Tk::kUntil:
                return;
            default:
                parseStatement(parse);
                break;
        }
    }
}

struct ParseResult {
    Found found;
    LuaLexError lexError{};
    std::size_t tooDeepAt = none;
};

ParseResult parseText(std::string_view text, const std::vector<std::string_view>& variables) {
    Parse parse;
    parse.text = text;
    parse.reader = {text, luaCodeBegin(text)};
    parse.variables = &variables;
    parse.bindings.resize(variables.size());
    parse.blocks.push_back({0, static_cast<Offset>(text.size())});
    reserveSpans(parse.found, text);
    reserveFor(parse.blocks, text, minBlockSize);
    reserveFor(parse.uses, text, minVariableSettingSize);
    parse.current = nextTok(parse.reader);
    parse.stopped = parse.current.kind == Tk::eof;
    while (!parse.stopped) {
        parseBlock(parse);
        advance(parse);  // an "end" or the like that closes nothing
    }
    // A variable is followed only to its one binding, a literal before the
    // setting in the same or an enclosing block. Its literal is added once,
    // however many settings take it.
    for (const VariableUse& use : parse.uses) {
        Binding& binding = parse.bindings[use.binding];
        const Block& block = parse.blocks[binding.block];
        const std::size_t blockEnd = block.end == noOffset ? text.size() : block.end;
        if (binding.count == 1 && binding.followable && binding.pos < use.pos &&
            block.begin <= use.pos && use.pos < blockEnd) {
            if (!binding.added) {
                addLiteral(parse.found, text,
                           {Tk::string, binding.literalBegin, binding.literalEnd, false});
                binding.added = true;
            }
        } else {
            failAt(parse.found, use.pos, Reason::variable, (*parse.variables)[use.binding]);
        }
    }
    // A literal that two settings reach is switched once.
    std::vector<NameSpan>& spans = parse.found.spans;
    orderSpans(spans);
    return {std::move(parse.found), parse.reader.error, parse.tooDeepAt};
}

// ---------------------------------------------------------------------------
// The messages.

std::string atLine(std::string_view configFile, std::string_view text, std::size_t pos) {
    std::string message(configFile);
    message.append(":").append(std::to_string(luaLineAt(text, pos))).append(": ");
    return message;
}

// The files of the first modules that `require("name")` or `require "name"`
// loads, as "config.lua" for "config" and "a/b.lua" for "a.b", for a message
// that sends the user to the file that holds the layout; empty when the file
// requires none. Only the few that the message names are kept, so a file of
// many requires costs one pass.
std::string requiredFiles(std::string_view text) {
    constexpr std::size_t maxNamed = 3;
    std::array<std::string_view, maxNamed> modules{};
    std::size_t count = 0;
    bool more = false;
    TokenReader reader{text, luaCodeBegin(text)};
    for (Tok token = nextTok(reader); token.kind != Tk::eof && !more; token = nextTok(reader)) {
        if (token.kind != Tk::name || spellingOf(text, token) != "require") {
            continue;
        }
        Tok argument = nextTok(reader);
        if (argument.kind == Tk::openParen) {
            argument = nextTok(reader);
        }
        if (!isSwitchableLiteral(argument)) {
            continue;
        }
        const std::string_view module = contentOf(text, argument);
        if (std::find(modules.begin(), modules.begin() + count, module) ==
            modules.begin() + count) {
            if (count == maxNamed) {
                more = true;
            } else {
                modules[count++] = module;
            }
        }
    }
    std::string named;
    for (std::size_t i = 0; i < count; ++i) {
        named.append(i == 0 ? "" : ", ");
        for (const char c : modules[i]) {
            named.push_back(c == '.' ? '/' : c);
        }
        named.append(".lua");
    }
    if (more) {
        named.append(", ...");
    }
    return named;
}

// How a setting is written so that the program can switch it.
std::string plainSetting(std::string_view example) {
    std::string setting = "kb_layout = \"";
    return setting.append(example).append("\"");
}

// The advice to point -c elsewhere, for a file that requires modules: one
// of them may hold the setting.
std::string requiredFilesAdvice(std::string_view text) {
    const std::string files = requiredFiles(text);
    return files.empty()
               ? std::string{}
               : ", or point -c at the file that holds it (this file requires " + files + ")";
}

Error failureError(std::string_view text, std::string_view configFile, const Failure& failure,
                   std::string_view example) {
    std::string message = atLine(configFile, text, failure.pos);
    switch (failure.reason) {
        case Reason::multiple:
            message.append("kb_layout is set in a multiple assignment; set it on its own, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case Reason::longString:
            message.append(
                "kb_layout is set to a long string, [[...]]; write the layout in quotes, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case Reason::escapedString:
            message.append(
                "kb_layout is set to a string with an escape (\\); write the layout without "
                "escapes, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case Reason::variable:
            message.append("kb_layout is set to ").append(failure.variable);
            message.append(", which this file does not set once to a string before it");
            break;
        case Reason::expression:
            message.append("kb_layout is set by an expression, not a string");
            break;
    }
    message.append("; write the layout there as a string, ").append(plainSetting(example));
    message.append(requiredFilesAdvice(text));
    return Error{std::move(message)};
}

Error lexErrorOf(std::string_view text, std::string_view configFile, const LuaLexError& error) {
    std::string message = atLine(configFile, text, error.begin);
    switch (error.fault) {
        case LuaLexFault::unfinishedLongString:
            message.append("unfinished long string");
            break;
        case LuaLexFault::unfinishedLongComment:
            message.append("unfinished long comment");
            break;
        default:
            message.append("unfinished string");
            break;
    }
    message.append("; the file is not valid Lua until it is closed");
    return Error{std::move(message)};
}

Result<std::vector<NameSpan>> resultOf(std::string_view text, std::string_view configFile,
                                       std::string_view example, Found found) {
    if (found.failure.pos != none) {
        return {{}, failureError(text, configFile, found.failure, example)};
    }
    if (found.spans.empty()) {
        std::string message(configFile);
        message.append(" holds no kb_layout setting in code; write one as a string, ");
        message.append(plainSetting(example)).append(requiredFilesAdvice(text));
        return {{}, Error{std::move(message)}};
    }
    return {std::move(found.spans), std::nullopt};
}

Result<std::vector<NameSpan>> findByParse(std::string_view text, std::string_view configFile,
                                          std::string_view example, Scan& scan) {
    // The scan's places are the parse's to find again.
    std::vector<NameSpan>().swap(scan.found.spans);
    sortUnique(scan.variables);
    ParseResult parsed = parseText(text, scan.variables);
    if (parsed.lexError.fault != LuaLexFault::none) {
        return {{}, lexErrorOf(text, configFile, parsed.lexError)};
    }
    if (parsed.tooDeepAt != none) {
        std::string message = atLine(configFile, text, parsed.tooDeepAt);
        message.append("nested too deeply to read as Lua");
        return {{}, Error{std::move(message)}};
    }
    return resultOf(text, configFile, example, std::move(parsed.found));
}

// Far beyond the bound on a file's size; only a caller that skips it meets
// this.
Error tooLargeError(std::string_view configFile) {
    std::string message(configFile);
    return Error{message.append(": too large to read as Lua")};
}

std::string_view prepareLuaText(std::string_view text, std::string& /*storage*/) {
    return text;  // every byte is kept as it is
}

Result<std::vector<NameSpan>> findNames(std::string_view text, std::string_view configFile,
                                        std::string_view example) {
    LuaFindPath path = LuaFindPath::scan;
    return findLuaNames(text, configFile, example, path);
}

void writeLuaName(std::string& out, std::string_view /*text*/, const NameSpan& /*span*/,
                  std::string_view name) {
    out.append(name);
}

// Inside its literal a name reads back as itself, unless it ends the literal,
// starts an escape or a line, or is blank.
std::string_view readLuaName(std::string_view text, const NameSpan& span,
                             std::string_view written) {
    const char quote = text[span.begin - 1];
    for (const char c : written) {
        if (c == quote || c == '\\' || c == '\r' || c == '\n') {
            return {};
        }
    }
    return trimSpace(written).empty() ? std::string_view{} : written;
}

}  // namespace

Result<std::vector<NameSpan>> findLuaNames(std::string_view text, std::string_view configFile,
                                           std::string_view example, LuaFindPath& path) {
    path = LuaFindPath::scan;
    if (text.size() >= noOffset) {
        return {{}, tooLargeError(configFile)};
    }
    Scan scan = scanText(text);
    if (scan.lexError.fault != LuaLexFault::none) {
        return {{}, lexErrorOf(text, configFile, scan.lexError)};
    }
    if (scan.firstUndecided < scan.found.failure.pos) {
        path = LuaFindPath::parse;
        return findByParse(text, configFile, example, scan);
    }
    return resultOf(text, configFile, example, std::move(scan.found));
}

Result<std::vector<NameSpan>> findLuaNamesByParse(std::string_view text,
                                                  std::string_view configFile,
                                                  std::string_view example) {
    if (text.size() >= noOffset) {
        return {{}, tooLargeError(configFile)};
    }
    Scan scan = scanText(text);
    if (scan.lexError.fault != LuaLexFault::none) {
        return {{}, lexErrorOf(text, configFile, scan.lexError)};
    }
    return findByParse(text, configFile, example, scan);
}

const Syntax& luaSyntax() {
    static constexpr Syntax syntax{prepareLuaText, findNames, writeLuaName, readLuaName, false};
    return syntax;
}
