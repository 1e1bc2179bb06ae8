#include "syntax/lua_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "syntax/lua_chunk.h"
#include "syntax/lua_lexer.h"

namespace {

using Kind = LuaTokenKind;

constexpr std::string_view settingKey = "kb_layout";
constexpr std::size_t none = luaNoEnd;

// Reads the tokens of a text from a place where one begins.
struct LuaTokenReader {
    std::string_view text;
    std::size_t pos = 0;
    LuaLexError error{};
};

LuaToken nextToken(LuaTokenReader& reader) {
    return nextLuaToken(reader.text, reader.pos, reader.error);
}

// Places where a token begins in code, to read the tokens before a setting
// from: the beginning of the code, and the ends of the last strings, long
// strings and keys, each with the kind of the token that ends there (end at
// the beginning of the code).
struct SafePoint {
    std::size_t pos = 0;
    Kind before = Kind::end;
};

struct SafePoints {
    std::array<SafePoint, 4> ring{};
    std::size_t count = 0;
};

void pushSafePoint(SafePoints& points, std::size_t pos, Kind before) {
    points.ring[points.count % points.ring.size()] = {pos, before};
    ++points.count;
}

struct Scan {
    std::string_view text;
    LuaAnswer answer;
    std::size_t firstUndecided = none;
    SafePoints safePoints;
};

void leaveUndecided(Scan& scan, std::size_t pos) {
    scan.firstUndecided = std::min(scan.firstUndecided, pos);
}

// The last tokens before `at` that are known from a safe point on.
struct TokensBefore {
    std::array<LuaToken, 8> ring{};
    std::size_t count = 0;
    bool fromCodeBegin = false;  // no token comes before the first one known
};

TokensBefore tokensFrom(const Scan& scan, const SafePoint& from, std::size_t at) {
    TokensBefore before;
    if (from.before == Kind::end) {
        before.fromCodeBegin = true;
    } else if (from.before != Kind::other) {
        before.ring[0].kind = from.before;
        before.count = 1;
    }
    LuaTokenReader reader{scan.text, from.pos};
    for (LuaToken token = nextToken(reader); token.kind != Kind::end && token.begin < at;
         token = nextToken(reader)) {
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
Kind kindBack(const TokensBefore& before, std::size_t back) {
    if (back > before.count) {
        return before.fromCodeBegin ? Kind::end : Kind::other;
    }
    if (back > before.ring.size()) {
        return Kind::other;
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
bool endsStatement(Kind kind) {
    switch (kind) {
        case Kind::end:
        case Kind::name:
        case Kind::string:
        case Kind::longString:
        case Kind::number:
        case Kind::closeParen:
        case Kind::closeBracket:
        case Kind::closeBrace:
        case Kind::ellipsis:
        case Kind::kEnd:
        case Kind::kBreak:
        case Kind::kTrue:
        case Kind::kFalse:
        case Kind::kNil:
        case Kind::kDo:
        case Kind::kThen:
        case Kind::kElse:
        case Kind::kRepeat:
            return true;
        default:
            return false;
    }
}

// What ends a value but never an assignment's target.
bool endsValueOnly(Kind kind) {
    switch (kind) {
        case Kind::string:
        case Kind::longString:
        case Kind::number:
        case Kind::closeParen:
        case Kind::closeBrace:
        case Kind::ellipsis:
        case Kind::kEnd:
        case Kind::kTrue:
        case Kind::kFalse:
        case Kind::kNil:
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
    const Kind last = kindBack(before, 1);
    switch (last) {
        case Kind::openBrace:
            return Context::table;
        case Kind::comma:
            return endsValueOnly(kindBack(before, 2)) ? Context::table : Context::unknown;
        case Kind::semicolon:
            return Context::tableOrStatement;
        case Kind::kLocal:
            return Context::local;
        case Kind::kFor:
            return Context::notSetting;
        case Kind::dot: {
            std::size_t back = 1;
            while (kindBack(before, back) == Kind::dot &&
                   kindBack(before, back + 1) == Kind::name) {
                back += 2;
            }
            if (back == 1) {
                return Context::unknown;  // a call or an index before the dot
            }
            const Kind start = kindBack(before, back);
            if (start == Kind::comma) {
                return Context::multipleTarget;
            }
            return endsStatement(start) || start == Kind::semicolon ? Context::statement
                                                                    : Context::unknown;
        }
        default:
            return endsStatement(last) ? Context::statement : Context::unknown;
    }
}

// After "local NAME," (the reader past the ","): whether the names go on to
// "=", which makes the setting one target of several.
bool localNamesAssign(LuaTokenReader& reader) {
    for (;;) {
        if (nextToken(reader).kind != Kind::name) {
            return false;
        }
        LuaToken after = nextToken(reader);
        if (after.kind == Kind::less) {
            if (nextToken(reader).kind != Kind::name || nextToken(reader).kind != Kind::greater) {
                return false;
            }
            after = nextToken(reader);
        }
        if (after.kind != Kind::comma) {
            return after.kind == Kind::assign;
        }
    }
}

// The value of the setting whose key is at `key`, the reader past its "=".
void decideValue(Scan& scan, std::size_t key, Context context, const LuaToken& value,
                 LuaTokenReader& reader) {
    const bool inStatement = context == Context::statement || context == Context::local;
    if (isLuaPlainValue(value.kind)) {
        const LuaToken after = nextToken(reader);
        if (isLuaBinaryOperator(after.kind)) {
            refuseLuaSetting(scan.answer, key, LuaRefusal::expression);
        } else if (after.kind == Kind::comma && inStatement) {
            refuseLuaSetting(scan.answer, key, LuaRefusal::multiple);
        } else if (after.kind == Kind::comma && context == Context::tableOrStatement) {
            leaveUndecided(scan, key);
        } else {
            settleLuaPlainValue(scan.answer, scan.text, key, value);
        }
    } else if (value.kind == Kind::name) {
        const Kind after = nextToken(reader).kind;
        if (isLuaBinaryOperator(after) || after == Kind::dot || after == Kind::colon ||
            after == Kind::openBracket || after == Kind::openParen || after == Kind::openBrace ||
            after == Kind::string || after == Kind::longString) {
            refuseLuaSetting(scan.answer, key, LuaRefusal::expression);
        } else if (after == Kind::comma && inStatement) {
            refuseLuaSetting(scan.answer, key, LuaRefusal::multiple);
        } else {
            // A variable: only the parse knows its bindings and blocks.
            leaveUndecided(scan, key);
        }
    } else {
        refuseLuaSetting(scan.answer, key, LuaRefusal::expression);
    }
}

// A "kb_layout" name in code at `key`.
void decideNameKey(Scan& scan, std::size_t key) {
    LuaTokenReader reader{scan.text, key + settingKey.size()};
    LuaToken after = nextToken(reader);
    bool attributed = false;
    if (after.kind == Kind::less) {
        if (nextToken(reader).kind != Kind::name || nextToken(reader).kind != Kind::greater) {
            return;  // a comparison
        }
        attributed = true;
        after = nextToken(reader);
    }
    if (after.kind != Kind::assign && after.kind != Kind::comma) {
        return;
    }
    LuaToken value;
    if (after.kind == Kind::assign) {
        value = nextToken(reader);
    }
    const Context context = contextBefore(tokensBefore(scan, key, [](const TokensBefore& before) {
        return contextBefore(before) != Context::unknown;
    }));
    if (context == Context::notSetting ||
        (context == Context::table && after.kind == Kind::comma)) {
        return;
    }
    if (context == Context::multipleTarget) {
        refuseLuaSetting(scan.answer, key, LuaRefusal::multiple);
        return;
    }
    if (context == Context::unknown || (attributed && context != Context::local)) {
        leaveUndecided(scan, key);
        return;
    }
    if (after.kind == Kind::comma) {
        if (context == Context::tableOrStatement) {
            leaveUndecided(scan, key);
        } else if (context == Context::statement || localNamesAssign(reader)) {
            refuseLuaSetting(scan.answer, key, LuaRefusal::multiple);
        }
        return;
    }
    decideValue(scan, key, context, value, reader);
}

// A short string [begin, end) in code whose content names the key: a setting
// when it stands in brackets before "=".
void decideBracketKey(Scan& scan, std::size_t begin, std::size_t end) {
    const TokensBefore before = tokensBefore(scan, begin, [](const TokensBefore& known) {
        const Kind last = kindBack(known, 1);
        return last != Kind::other &&
               (last != Kind::openBracket || kindBack(known, 2) != Kind::other);
    });
    if (kindBack(before, 1) != Kind::openBracket) {
        return;
    }
    LuaTokenReader reader{scan.text, end};
    if (nextToken(reader).kind != Kind::closeBracket) {
        return;
    }
    // "[" after "{", "," or ";" opens a field's key; after anything else it
    // indexes, as in M["kb_layout"] = ..., which is left to the parse: that
    // may also be one target of several, M["kb_layout"], x = ....
    const Kind opener = kindBack(before, 2);
    const bool fieldKey =
        opener == Kind::openBrace || opener == Kind::comma || opener == Kind::semicolon;
    const bool assigned = nextToken(reader).kind == Kind::assign;
    if (!fieldKey) {
        leaveUndecided(scan, begin);
        return;
    }
    if (!assigned) {
        return;
    }
    const LuaToken value = nextToken(reader);
    decideValue(scan, begin, Context::table, value, reader);
}

bool isWholeName(std::string_view text, std::size_t pos, std::size_t length) {
    return (pos == 0 || !isLuaNameByte(text[pos - 1])) &&
           (pos + length >= text.size() || !isLuaNameByte(text[pos + length]));
}

// The text read chunk by chunk with the search the processor runs.
struct ChunkReader {
    std::string_view text;
    LuaSearch search;
    LuaChunk chunk;
};

// The first byte at or after `from` whose bit `sought` sets in its chunk,
// reading on chunk by chunk; luaNoEnd when none is. `from` is never before
// the chunk read last.
template <typename Sought>
[[gnu::always_inline]] inline std::size_t findInChunks(ChunkReader& reader, std::size_t from,
                                                       Sought sought) {
    LuaChunk& chunk = reader.chunk;
    if (from - chunk.base >= 64) {
        if (from >= reader.text.size()) {
            return none;
        }
        readLuaChunk(reader.search, reader.text, from, chunk);
    }
    for (std::uint64_t mask = sought(chunk) & (~std::uint64_t{0} << (from - chunk.base));;
         mask = sought(chunk)) {
        if (mask != 0) {
            return chunk.base + static_cast<std::size_t>(std::countr_zero(mask));
        }
        if (reader.text.size() - chunk.base <= 64) {
            return none;
        }
        readLuaChunk(reader.search, reader.text, chunk.base + 64, chunk);
    }
}

// Where the scan goes on after the byte at `event`: past the string,
// comment, long string or key that begins there (`end`, with the token that
// ends there), or on at the next byte when none does (`end` none).
struct Passed {
    std::size_t end = none;
    Kind ending = Kind::other;
    LuaLexFault fault = LuaLexFault::none;
};

// Whether the token at or after `pos` is "]".
bool closesBracket(std::string_view text, std::size_t pos) {
    LuaTokenReader reader{text, pos};
    return nextToken(reader).kind == Kind::closeBracket;
}

Passed passString(Scan& scan, ChunkReader& reader, std::size_t event) {
    bool escaped = false;
    const char quote = scan.text[event];
    const std::size_t stop = findInChunks(reader, event + 1, [quote](const LuaChunk& chunk) {
        return (quote == '"' ? chunk.doubleQuotes : chunk.singleQuotes) | chunk.backslashes |
               chunk.lineEnds;
    });
    const std::size_t end = stop != none && scan.text[stop] == quote
                                ? stop + 1
                                : luaShortStringRest(scan.text, event, stop, escaped);
    if (end == none) {
        return {none, Kind::other, LuaLexFault::unfinishedString};
    }
    // A string with an escape is decoded only where it could be a key.
    if ((escaped ? closesBracket(scan.text, end) : scan.text[end - 2] == 't') &&
        isLuaKeyString(scan.text, {Kind::string, event, end, escaped})) {
        decideBracketKey(scan, event, end);
    }
    return {end, Kind::string};
}

Passed passComment(ChunkReader& reader, std::size_t event) {
    const std::string_view text = reader.text;
    if (event + 1 == text.size() || text[event + 1] != '-') {
        return {};  // a minus
    }
    const std::size_t afterDashes = event + 2;
    if (afterDashes < text.size() && text[afterDashes] == '[') {
        bool isLong = false;
        const std::size_t end = luaCommentEnd(text, event, isLong);
        if (isLong) {
            return end == none ? Passed{none, Kind::other, LuaLexFault::unfinishedLongComment}
                               : Passed{end, Kind::other};
        }
    }
    const std::size_t end =
        findInChunks(reader, afterDashes, [](const LuaChunk& chunk) { return chunk.lineEnds; });
    return {std::min(end, text.size()), Kind::other};
}

Passed passLongString(Scan& scan, std::size_t event) {
    const std::size_t level = luaLongBracketLevel(scan.text, event);
    if (level == none) {
        return {};
    }
    const std::size_t end = luaLongBracketEnd(scan.text, event + level + 2, level);
    if (end == none) {
        return {none, Kind::other, LuaLexFault::unfinishedLongString};
    }
    if (scan.text[end - level - 3] == 't' &&
        isLuaKeyString(scan.text, {Kind::longString, event, end, false})) {
        decideBracketKey(scan, event, end);
    }
    return {end, Kind::longString};
}

Passed passKey(Scan& scan, std::size_t event) {
    // Most names that begin with "k" are no key, and tell so by the next byte.
    if (event + 1 == scan.text.size() || scan.text[event + 1] != 'b' ||
        scan.text.substr(event, settingKey.size()) != settingKey ||
        !isWholeName(scan.text, event, settingKey.size())) {
        return {};
    }
    decideNameKey(scan, event);
    return {event + settingKey.size(), Kind::name};
}

// The one pass over the text. It jumps from one byte that can begin a
// string, a comment, a long bracket or the key to the next, past each string
// and comment; what lies between is plain code, read as tokens only around a
// key.
Scan scanText(std::string_view text, LuaSearch search) {
    Scan scan;
    scan.text = text;
    const std::size_t codeBegin = luaCodeBegin(text);
    scan.answer.places.reserve(text.size() / luaMinSettingSize + 1);
    pushSafePoint(scan.safePoints, codeBegin, Kind::end);
    // No chunk read yet: the first search reads one at the beginning of the
    // code.
    ChunkReader reader{text, search, {codeBegin + 64}};
    for (std::size_t from = codeBegin;;) {
        const std::size_t event =
            findInChunks(reader, from, [](const LuaChunk& chunk) { return chunk.events; });
        if (event == none) {
            break;
        }
        Passed passed;
        switch (text[event]) {
            case '"':
            case '\'':
                passed = passString(scan, reader, event);
                break;
            case '-':
                passed = passComment(reader, event);
                break;
            case '[':
                passed = passLongString(scan, event);
                break;
            default:
                passed = passKey(scan, event);
                break;
        }
        if (passed.fault != LuaLexFault::none) {
            scan.answer.lexError = {passed.fault, event};
            break;
        }
        // The end of a comment is no safe point: the tokens before a key
        // are read through any number of comments from the token before
        // them, which tells what the key follows.
        if (passed.end == none) {
            from = event + 1;
        } else {
            if (passed.ending != Kind::other) {
                pushSafePoint(scan.safePoints, passed.end, passed.ending);
            }
            from = passed.end;
        }
    }
    return scan;
}

#if defined(__x86_64__) && defined(__SSE2__)
// The scan built whole for each search, each chunk's reading inlined into
// it: a call for every chunk, its masks going through memory, cost about a
// quarter of the scan's time.
[[gnu::target("avx2"), gnu::flatten]] Scan scanTextAvx2(std::string_view text) {
    return scanText(text, LuaSearch::avx2);
}

[[gnu::flatten]] Scan scanTextSse2(std::string_view text) {
    return scanText(text, LuaSearch::sse2);
}
#endif

}  // namespace

std::optional<LuaAnswer> scanLua(std::string_view text) {
    // A short text gains less from AVX2 than the question costs (three
    // cpuid, about 5 microseconds in a virtual machine), so it is scanned
    // with what every processor of its kind runs.
    constexpr std::size_t wideFrom = std::size_t{64} * 1024;
#if defined(__x86_64__) && defined(__SSE2__)
    constexpr LuaSearch everywhere = LuaSearch::sse2;
#else
    constexpr LuaSearch everywhere = LuaSearch::portable;
#endif
    return scanLua(text, text.size() < wideFrom ? everywhere : luaWidestSearch());
}

std::optional<LuaAnswer> scanLua(std::string_view text, LuaSearch search) {
#if defined(__x86_64__) && defined(__SSE2__)
    Scan scan = search == LuaSearch::avx2   ? scanTextAvx2(text)
                : search == LuaSearch::sse2 ? scanTextSse2(text)
                                            : scanText(text, search);
#else
    Scan scan = scanText(text, search);
#endif
    // A lexical error comes first; else the scan's answer stands where no
    // setting it left undecided comes before its first refusal.
    if (scan.answer.lexError.fault == LuaLexFault::none &&
        scan.firstUndecided < scan.answer.failure.pos) {
        return std::nullopt;
    }
    return std::move(scan.answer);
}
