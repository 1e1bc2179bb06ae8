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

// How far ahead of the chunk it reads the scan asks for the text: the
// processor's own prefetch stops at each 4 KiB page, and a text of some
// megabytes then waits on memory at every page (reading the masks of 40 MB
// took more than twice as long without it).
constexpr std::size_t prefetchAhead = 4096;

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

// The ends of the strings that the scan has passed and not yet made safe
// points: the closing quotes of the last four chunks that have any (or of
// one string that the lexer read). Only the tokens before a key are read
// from safe points, so they are made then, or before a safe point of
// another kind, and the chunks and strings passed cost no branch for them.
struct PendingEnds {
    std::array<std::pair<std::size_t, std::uint64_t>, 4> ring{};
    std::size_t chunks = 0;
};

void addEnds(PendingEnds& pending, std::size_t base, std::uint64_t closers) {
    pending.ring[pending.chunks % pending.ring.size()] = {base, closers};
    pending.chunks += closers != 0 ? 1 : 0;
}

// Pushes the last four ends at most, the oldest first: they overwrite the
// whole ring of safe points in order wherever more were passed.
void makeSafePoints(SafePoints& points, PendingEnds& pending) {
    std::array<std::size_t, 4> last{};
    std::size_t found = 0;
    const std::size_t kept = std::min(pending.chunks, pending.ring.size());
    for (std::size_t i = pending.chunks; i > pending.chunks - kept && found < last.size(); --i) {
        const auto [base, closers] = pending.ring[(i - 1) % pending.ring.size()];
        for (std::uint64_t left = closers; left != 0 && found < last.size();) {
            const int high = 63 - std::countl_zero(left);
            last[found++] = base + static_cast<std::size_t>(high) + 1;
            left &= ~(std::uint64_t{1} << high);
        }
    }
    while (found > 0) {
        pushSafePoint(points, last[--found], Kind::string);
    }
    pending = {};
}

struct Scan {
    std::string_view text;
    LuaAnswer answer;
    std::size_t firstUndecided = none;
    SafePoints safePoints;
    PendingEnds pendingEnds;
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
TokensBefore tokensBefore(Scan& scan, std::size_t at, Enough enough) {
    makeSafePoints(scan.safePoints, scan.pendingEnds);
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

// Where the scan goes on after the byte at `event`: past the string,
// comment, long string or key that begins there (`end`, with the token that
// ends there), or on at the next byte when none does (`end` none).
struct Passed {
    std::size_t end = none;
    Kind ending = Kind::other;
    LuaLexFault fault = LuaLexFault::none;
};

// Whether the token at or after `pos` is "]". Most strings are followed
// right away by a byte that begins a token, which tells without the lexer;
// white space or a "-" may lead on to a "]".
bool closesBracket(std::string_view text, std::size_t pos) {
    if (pos < text.size() &&
        std::string_view{" \t\n\v\f\r-"}.find(text[pos]) == std::string_view::npos) {
        return text[pos] == ']';
    }
    LuaTokenReader reader{text, pos};
    return nextToken(reader).kind == Kind::closeBracket;
}

Passed passString(Scan& scan, std::size_t event) {
    bool escaped = false;
    const std::size_t end = luaShortStringEnd(scan.text, event, escaped);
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

Passed passComment(std::string_view text, std::size_t event) {
    bool isLong = false;
    const std::size_t end = luaCommentEnd(text, event, isLong);
    if (isLong && end == none) {
        return {none, Kind::other, LuaLexFault::unfinishedLongComment};
    }
    return {end, Kind::other};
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

// The string, comment, long bracket or key at `event`, in code: a quote,
// "--", "[[", "[=" or "kb".
Passed passEvent(Scan& scan, std::size_t event) {
    switch (scan.text[event]) {
        case '"':
        case '\'':
            return passString(scan, event);
        case '-':
            return passComment(scan.text, event);
        case '[':
            return passLongString(scan, event);
        default:
            return passKey(scan, event);
    }
}

// The first chunk from `base` on whose masks leave a byte unsettled, with
// where the string or comment open at its beginning began; base is the end
// of the text where every chunk settles.
struct UnsettledChunk {
    std::size_t base = 0;
    LuaChunkRegions regions;
    std::size_t openedBefore = 0;
};

// Settles `chunk`: where it settles, notes its closing quotes in `pending`;
// else gives false, with `stop` set to it.
[[gnu::always_inline]] inline bool passChunk(LuaSearch search, const LuaChunk& chunk,
                                             LuaChunkCarry& carry, PendingEnds& pending,
                                             UnsettledChunk& stop) {
    const std::size_t openedBefore = carry.openedAt;
    const LuaChunkRegions regions = settleLuaChunk(search, chunk, carry);
    if (regions.unsettled != 0) {
        stop = {chunk.base, regions, openedBefore};
        return false;
    }
    addEnds(pending, chunk.base, regions.closers);
    return true;
}

// Passes the chunks that settle, up to the first that does not. The loop
// over the whole chunks makes no call, so that the bytes compared with stay
// in registers.
[[gnu::always_inline]] inline UnsettledChunk passSettledChunks(LuaSearch search,
                                                               std::string_view text,
                                                               std::size_t base,
                                                               LuaChunkCarry& carry,
                                                               PendingEnds& pending) {
    if ((carry.inDoubleQuoted | carry.inSingleQuoted | carry.inComment) == 0) {
        carry.openedAt = base;  // a string or comment at the first byte begins there
    }
    UnsettledChunk stop{text.size(), {}, 0};
    LuaChunk chunk;
    for (; base < text.size() && text.size() - base > 64; base += 64) {
        __builtin_prefetch(text.data() + std::min(base + prefetchAhead, text.size() - 1));
        readLuaChunk(search, text, base, chunk);
        if (!passChunk(search, chunk, carry, pending, stop)) {
            return stop;
        }
    }
    if (base < text.size()) {
        readLuaLastChunk(search, text, base, chunk);
        passChunk(search, chunk, carry, pending, stop);
    }
    return stop;
}

// Where the lexer must read on from the lowest byte, `at`, of a chunk's
// `unsettled`: the string or comment that holds it, else the byte itself.
// No such byte opens a string or comment of its own (a quote there stands
// inside another), so the one that holds it began right after the last byte
// in code before it, or before the chunk.
std::size_t eventOf(const LuaChunkRegions& regions, std::size_t base, std::size_t at,
                    std::size_t openedBefore) {
    const std::uint64_t bit = std::uint64_t{1} << (at - base);
    if (((regions.strings | regions.comments | regions.closers) & bit) == 0) {
        return at;
    }
    const std::uint64_t code = ~(regions.strings | regions.comments) & (bit - 1);
    return code == 0 ? openedBefore : luaAfterHighest(base, code);
}

// The one pass over the text. Each chunk's strings and line comments are
// told from its masks; the lexer reads on only from a byte the masks leave
// unsettled (a string with an escape, a long bracket, a key, ...), and the
// chunks are read anew from where it stops. What lies outside strings and
// comments is plain code, read as tokens only around a key.
Scan scanText(std::string_view text, LuaSearch search) {
    Scan scan;
    scan.text = text;
    const std::size_t codeBegin = luaCodeBegin(text);
    scan.answer.places.reserve(text.size() / luaMinSettingSize + 1);
    pushSafePoint(scan.safePoints, codeBegin, Kind::end);
    PendingEnds& pending = scan.pendingEnds;
    LuaChunkCarry carry;
    for (std::size_t base = codeBegin;;) {
        const UnsettledChunk stop = passSettledChunks(search, text, base, carry, pending);
        std::size_t event = none;
        if (stop.base == text.size()) {
            if ((carry.inDoubleQuoted | carry.inSingleQuoted) == 0) {
                break;
            }
            event = carry.openedAt;  // a string the text ends in
        } else {
            const std::size_t at =
                stop.base + static_cast<std::size_t>(std::countr_zero(stop.regions.unsettled));
            event = eventOf(stop.regions, stop.base, at, stop.openedBefore);
            if (event > stop.base) {
                addEnds(pending, stop.base,
                        stop.regions.closers & ((std::uint64_t{1} << (event - stop.base)) - 1));
            }
        }
        const Passed passed = passEvent(scan, event);
        if (passed.fault != LuaLexFault::none) {
            scan.answer.lexError = {passed.fault, event};
            break;
        }
        // The end of a comment is no safe point: the tokens before a key
        // are read through any number of comments from the token before
        // them, which tells what the key follows.
        if (passed.end == none) {
            base = event + 1;
        } else {
            if (passed.ending == Kind::string) {
                addEnds(pending, passed.end - 1, 1);
            } else if (passed.ending != Kind::other) {
                makeSafePoints(scan.safePoints, pending);
                pushSafePoint(scan.safePoints, passed.end, passed.ending);
            }
            base = passed.end;
        }
        carry = {};
    }
    return scan;
}

#if defined(__x86_64__) && defined(__SSE2__)
// The scan built whole for each search, each chunk's reading inlined into
// it: a call for every chunk, its masks going through memory, cost about a
// quarter of the scan's time.
[[gnu::target("avx512bw,pclmul"), gnu::flatten]] Scan scanTextAvx512(std::string_view text) {
    return scanText(text, LuaSearch::avx512);
}

[[gnu::target("avx2,pclmul"), gnu::flatten]] Scan scanTextAvx2(std::string_view text) {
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
    Scan scan = search == LuaSearch::avx512 ? scanTextAvx512(text)
                : search == LuaSearch::avx2 ? scanTextAvx2(text)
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
