/*
 * Splits Lua text into tokens, one per call, and separately works out the length and last bytes of
 * the value that a string literal holds. nextLuaToken skips white space and comments, picks a
 * branch by the first byte, and takes from it an end offset, so a token is a kind and a pair of
 * positions in the caller's text. The caller's `pos` carries the progress from one call to the
 * next, and luaCodeBegin gives its first value. A failed scan or decoding step comes back as
 * luaNoEnd. luaStringValueEnd needs a literal already known to be complete, since it cuts off the
 * delimiters without checking them.
 */
#include "syntax/lua_lexer.h"

#include <array>
#include <cstring>

namespace {

// The values are bits, so one byte can be in several classes and one test can ask for several: 'b'
// ends up as nameStart | hexDigit, which is 10.
enum ByteClass : unsigned char {
    other = 0,
    space = 1,      // space, TAB, VT, FF, CR, LF: white space between tokens
    nameStart = 2,  // ASCII letters and "_"
    digit = 4,
    hexDigit = 8,
    lineEnd = 16,  // CR and LF
};

// Built at compile time. Bytes from 0x80 up stay `other`, so no byte of a non-ASCII letter can be
// part of a name.
constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const char c : {' ', '\t', '\v', '\f'}) {
        classes[static_cast<unsigned char>(c)] = space;
    }
    classes['\r'] = space | lineEnd;
    classes['\n'] = space | lineEnd;
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        classes[c] = nameStart;
    }
    for (unsigned char c = 'A'; c <= 'Z'; ++c) {
        classes[c] = nameStart;
    }
    classes['_'] = nameStart;
    for (unsigned char c = '0'; c <= '9'; ++c) {
        classes[c] = digit | hexDigit;
    }
    for (unsigned char c = 'a'; c <= 'f'; ++c) {
        // Must add to the bit set above: a plain assignment would take a to f out of nameStart,
        // and names such as "end" would no longer be lexed as names.
        classes[c] |= hexDigit;
        classes[c - 'a' + 'A'] |= hexDigit;
    }
    return classes;
}();

// True when the byte has at least one of the bits in `byteClass`. A position past the text gives
// false, which lets callers look ahead and loop without a bounds check of their own.
bool isIn(std::string_view text, std::size_t pos, unsigned char byteClass) {
    return pos < text.size() &&
           (byteClasses[static_cast<unsigned char>(text[pos])] & byteClass) != 0;
}

bool isAt(std::string_view text, std::size_t pos, char c) {
    return pos < text.size() && text[pos] == c;
}

// Past the line end at `pos`: CR LF and LF CR are one line end.
std::size_t pastLineEnd(std::string_view text, std::size_t pos) {
    // Needs `pos` inside the text and on a CR or LF; neither is checked here.
    const char first = text[pos];
    ++pos;
    // The second byte must differ from the first, so "\n\n" stays two line ends while "\r\n" is
    // passed as one.
    if (pos < text.size() && text[pos] != first && (text[pos] == '\n' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

// A numeral as Lua reads it: after the first digit, hexadecimal digits,
// points and exponents with their sign; letters that touch it make it
// malformed, and are taken with it so that no name starts inside it.
std::size_t numberEnd(std::string_view text, std::size_t pos) {
    // The caller has seen a digit after a leading point, so `first` below is a digit and in range.
    if (text[pos] == '.') {
        ++pos;
    }
    const char first = text[pos];
    ++pos;
    char exponent = 'e';
    // After "0x" the exponent letter is "p", because "e" is then a digit: "0xE+1" ends before the
    // "+", while "3e+1" is a single numeral.
    if (first == '0' && (isAt(text, pos, 'x') || isAt(text, pos, 'X'))) {
        ++pos;
        exponent = 'p';
    }
    // Points and exponents are not counted, so "1..2" comes out as one token of four bytes. The
    // kind `number` therefore does not prove that the numeral is well formed.
    for (;;) {
        // Setting bit 0x20 folds upper case to lower. This test must precede the hexDigit one,
        // since "e" is in that class too and its sign would be left behind.
        if (pos < text.size() && (text[pos] | 0x20) == exponent) {
            ++pos;
            if (isAt(text, pos, '+') || isAt(text, pos, '-')) {
                ++pos;
            }
        } else if (isIn(text, pos, hexDigit) || isAt(text, pos, '.')) {
            ++pos;
        } else {
            break;
        }
    }
    while (isIn(text, pos, nameStart | digit)) {
        ++pos;
    }
    return pos;
}

// A reserved word's kind, or name: told by its first byte and length, as the
// interpreter's lexer does, without a search of the list.
LuaTokenKind wordKind(std::string_view word) {
    const auto is = [&](std::string_view reserved, LuaTokenKind kind) {
        return word == reserved ? kind : LuaTokenKind::name;
    };
    // "do" and "function" are the shortest and longest reserved words. The lower bound also makes
    // the reads of word[1] below valid.
    if (word.size() < 2 || word.size() > 8) {
        return LuaTokenKind::name;
    }
    switch (word[0]) {
        case 'a':
            return is("and", LuaTokenKind::kAnd);
        case 'b':
            return is("break", LuaTokenKind::kBreak);
        case 'd':
            return is("do", LuaTokenKind::kDo);
        case 'e':
            if (word.size() == 3) {
                return is("end", LuaTokenKind::kEnd);
            }
            // A length that fits no candidate needs no case of its own: the full comparison with
            // "elseif" fails and gives `name`.
            return word.size() == 4 ? is("else", LuaTokenKind::kElse)
                                    : is("elseif", LuaTokenKind::kElseif);
        case 'f':
            if (word.size() == 3) {
                return is("for", LuaTokenKind::kFor);
            }
            return word.size() == 5 ? is("false", LuaTokenKind::kFalse)
                                    : is("function", LuaTokenKind::kFunction);
        case 'g':
            return is("goto", LuaTokenKind::kGoto);
        case 'i':
            return word[1] == 'f' ? is("if", LuaTokenKind::kIf) : is("in", LuaTokenKind::kIn);
        case 'l':
            return is("local", LuaTokenKind::kLocal);
        case 'n':
            return word[1] == 'i' ? is("nil", LuaTokenKind::kNil) : is("not", LuaTokenKind::kNot);
        case 'o':
            return is("or", LuaTokenKind::kOr);
        case 'r':
            if (word.size() != 6) {
                return LuaTokenKind::name;
            }
            // "repeat" and "return" share their first two letters and their length, so the third
            // letter decides which one to compare with.
            return word[2] == 'p' ? is("repeat", LuaTokenKind::kRepeat)
                                  : is("return", LuaTokenKind::kReturn);
        case 't':
            return word[1] == 'h' ? is("then", LuaTokenKind::kThen)
                                  : is("true", LuaTokenKind::kTrue);
        case 'u':
            return is("until", LuaTokenKind::kUntil);
        case 'w':
            return is("while", LuaTokenKind::kWhile);
        default:
            return LuaTokenKind::name;
    }
}

// An operator or punctuation: its kind and its length.
struct Symbol {
    LuaTokenKind kind;
    std::size_t length;
};

// The operator or punctuation at `pos`, told by its byte and the next, as
// the interpreter's lexer tells it; a byte that begins no token of Lua is
// `other`.
Symbol symbolAt(std::string_view text, std::size_t pos) {
    const auto followedBy = [&](char next) { return isAt(text, pos + 1, next); };
    switch (text[pos]) {
        case '=':
            return followedBy('=') ? Symbol{LuaTokenKind::binary, 2}
                                   : Symbol{LuaTokenKind::assign, 1};
        case '~':
            return followedBy('=') ? Symbol{LuaTokenKind::binary, 2}
                                   : Symbol{LuaTokenKind::tilde, 1};
        case '<':
            return followedBy('=') || followedBy('<') ? Symbol{LuaTokenKind::binary, 2}
                                                      : Symbol{LuaTokenKind::less, 1};
        case '>':
            return followedBy('=') || followedBy('>') ? Symbol{LuaTokenKind::binary, 2}
                                                      : Symbol{LuaTokenKind::greater, 1};
        case '/':
            return {LuaTokenKind::binary, followedBy('/') ? 2U : 1U};
        case ':':
            return followedBy(':') ? Symbol{LuaTokenKind::doubleColon, 2}
                                   : Symbol{LuaTokenKind::colon, 1};
        case '.':
            // A point before a digit does not get here, as nextLuaToken takes it for a numeral
            // first. The longest match wins: "...." is an ellipsis and then a dot.
            if (!followedBy('.')) {
                return {LuaTokenKind::dot, 1};
            }
            return isAt(text, pos + 2, '.') ? Symbol{LuaTokenKind::ellipsis, 3}
                                            : Symbol{LuaTokenKind::binary, 2};
        case ',':
            return {LuaTokenKind::comma, 1};
        case ';':
            return {LuaTokenKind::semicolon, 1};
        case '(':
            return {LuaTokenKind::openParen, 1};
        case ')':
            return {LuaTokenKind::closeParen, 1};
        case '{':
            return {LuaTokenKind::openBrace, 1};
        case '}':
            return {LuaTokenKind::closeBrace, 1};
        case '[':  // not a long bracket
            return {LuaTokenKind::openBracket, 1};
        case ']':
            return {LuaTokenKind::closeBracket, 1};
        case '-':  // not a comment, which was skipped
            return {LuaTokenKind::minus, 1};
        case '#':
            return {LuaTokenKind::hash, 1};
        case '+':
        case '*':
        case '%':
        case '^':
        case '&':
        case '|':
            return {LuaTokenKind::binary, 1};
        default:
            // A length of 1 keeps the lexer moving over bytes it does not know: "!=" gives `other`
            // and then `assign`.
            return {LuaTokenKind::other, 1};
    }
}

// Moves `pos` past white space and comments; false at an unclosed long
// comment, with `error` set.
bool skipSpaceAndComments(std::string_view text, std::size_t& pos, LuaLexError& error) {
    // White space and comments can alternate, so both are tried again after each comment. A line
    // comment ends before its line end, which the next round skips as white space.
    for (;;) {
        while (isIn(text, pos, space)) {
            ++pos;
        }
        if (!isAt(text, pos, '-') || !isAt(text, pos + 1, '-')) {
            return true;
        }
        bool isLong = false;
        const std::size_t end = luaCommentEnd(text, pos, isLong);
        if (end == luaNoEnd) {
            // `pos` stays on the "--", so another call from there meets the same error.
            error = {LuaLexFault::unfinishedLongComment, pos};
            return false;
        }
        pos = end;
    }
}

}  // namespace

std::size_t luaCodeBegin(std::string_view text) {
    // The "#" is looked for after the mark, so a file that has both loses both.
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (isAt(text, pos, '#')) {
        // The loader skips up to the LF and reads on from it; a CR does not
        // end this line.
        const std::size_t lineFeed = text.find('\n', pos);
        pos = lineFeed == std::string_view::npos ? text.size() : lineFeed;
    }
    return pos;
}

std::size_t luaShortStringRest(std::string_view text, std::size_t begin, std::size_t stop,
                               bool& escaped) {
    const char quote = text[begin];
    // Each round starts with `stop` on a backslash. The loop ends at a quote, at a bare line end
    // or with nothing found.
    while (stop != luaNoEnd && text[stop] == '\\') {
        escaped = true;
        std::size_t pos = stop + 1;
        if (isIn(text, pos, lineEnd)) {
            // An escaped CR LF has to be passed whole, or its LF would count as a bare line end
            // and leave the string unfinished.
            pos = pastLineEnd(text, pos);
        } else if (isAt(text, pos, 'z')) {
            // "\z" skips the white space after it, line ends included.
            ++pos;
            while (isIn(text, pos, space)) {
                ++pos;
            }
        } else if (pos < text.size()) {
            // The escaped byte; the digits of "\x", "\ddd" and "\u{}" that
            // follow are plain bytes of the string.
            ++pos;
        }
        // The search resumes behind the escape, so an escaped quote is not seen: for "a\"b" with
        // its quotes, the backslash is at 2, the search restarts at 4, stops at 5, and the result
        // is 6.
        stop = luaShortStringStop(text, quote, pos);
    }
    // A bare line end also stops the search, but it differs from `quote` and so gives luaNoEnd.
    return stop != luaNoEnd && text[stop] == quote ? stop + 1 : luaNoEnd;
}

std::size_t luaLongBracketLevel(std::string_view text, std::size_t begin) {
    // The byte at `begin` is taken to be "[" without a check.
    std::size_t pos = begin + 1;
    while (isAt(text, pos, '=')) {
        ++pos;
    }
    // For "[==[" at 0, `pos` stops at 3 and the level is 2. For "[=x" there is no second bracket,
    // so the "[" is later lexed as plain punctuation.
    return isAt(text, pos, '[') ? pos - begin - 1 : luaNoEnd;
}

std::size_t luaLongBracketEnd(std::string_view text, std::size_t from, std::size_t level) {
    // The search goes on from the byte after `close`, not from `pos`, because the bracket that
    // fails one match may open the next: in "]]=]" at level 1 the first "]" fails and the second
    // one matches, giving 4.
    for (std::size_t close = text.find(']', from); close != std::string_view::npos;
         close = text.find(']', close + 1)) {
        std::size_t pos = close + 1;
        // Counting stops at `level`, so a longer run of "=" then fails the test for "]": "]==]"
        // does not close level 1.
        while (pos - close - 1 < level && isAt(text, pos, '=')) {
            ++pos;
        }
        if (pos - close - 1 == level && isAt(text, pos, ']')) {
            return pos + 1;
        }
    }
    return luaNoEnd;
}

LuaToken nextLuaToken(std::string_view text, std::size_t& pos, LuaLexError& error) {
    // `error` is written on failure and not cleared on success, so a caller that tells an error
    // from the end of the text by it must pass in a fresh one.
    if (!skipSpaceAndComments(text, pos, error)) {
        return {LuaTokenKind::end, pos, pos};
    }
    if (pos >= text.size()) {
        pos = text.size();
        return {LuaTokenKind::end, pos, pos};
    }
    const std::size_t begin = pos;
    const char c = text[pos];
    LuaToken token{LuaTokenKind::string, begin, begin};
    // Only the two string branches can leave this at luaNoEnd, which is why `fault` starts as the
    // short string's and the long string branch replaces it.
    std::size_t end = luaNoEnd;
    LuaLexFault fault = LuaLexFault::unfinishedString;
    // Names come first, being the most tokens of a config.
    if (isIn(text, pos, nameStart)) {
        end = pos;
        while (isIn(text, end, nameStart | digit)) {
            ++end;
        }
        token.kind = wordKind(text.substr(begin, end - begin));
    } else if (isIn(text, pos, digit) || (c == '.' && isIn(text, pos + 1, digit))) {
        // Tested before symbolAt, which would split ".5" into a dot and a numeral.
        token.kind = LuaTokenKind::number;
        end = numberEnd(text, pos);
    } else if (c == '"' || c == '\'') {
        end = luaShortStringEnd(text, pos, token.escaped);
    } else if (const std::size_t level = c == '[' ? luaLongBracketLevel(text, pos) : luaNoEnd;
               level != luaNoEnd) {
        token.kind = LuaTokenKind::longString;
        // The opening bracket takes level + 2 bytes, four for "[==[", and the body starts right
        // after it.
        end = luaLongBracketEnd(text, pos + level + 2, level);
        fault = LuaLexFault::unfinishedLongString;
    } else {
        const Symbol symbol = symbolAt(text, pos);
        token.kind = symbol.kind;
        end = pos + symbol.length;
    }
    if (end == luaNoEnd) {
        // `pos` equals `begin` here, past the white space but not past the broken string, so it
        // does not advance on an error.
        error = {fault, begin};
        return {LuaTokenKind::end, begin, begin};
    }
    pos = end;
    token.end = end;
    return token;
}

std::size_t luaLineAt(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    // Counts from the start of the text at every call, so the cost grows with `pos`. A `pos` past
    // the end gives the line on which the text ends.
    for (std::size_t i = 0; i < pos && i < text.size();) {
        if (isIn(text, i, lineEnd)) {
            ++line;
            i = pastLineEnd(text, i);
        } else {
            ++i;
        }
    }
    return line;
}

bool isLuaNameByte(char c) {
    return (byteClasses[static_cast<unsigned char>(c)] & (nameStart | digit)) != 0;
}

std::string_view luaStringValueTail(const LuaStringValueEnd& value) {
    // `used` below 16 means that nothing has been dropped yet, since put leaves at least 17 bytes
    // after a move. With 20 used, the view covers bytes 4 to 19.
    const std::size_t kept = value.used < 16 ? value.used : 16;
    // The view points into `value`, so it holds only as long as that object lives and is not
    // changed.
    return {value.last.data() + value.used - kept, kept};
}

namespace {

// Keeps the last bytes of a value as they come.
void put(LuaStringValueEnd& value, char c) {
    constexpr std::size_t half = sizeof value.last / 2;
    // At the 33rd byte, bytes 17 to 32 move to the front and the new one follows them, leaving
    // `used` at 17. The halves do not overlap, so memcpy is allowed, and `length` goes on counting
    // the dropped bytes.
    if (value.used == value.last.size()) {
        std::memcpy(value.last.data(), value.last.data() + half, half);
        value.used = half;
    }
    value.last[value.used++] = c;
    ++value.length;
}

// A code point as UTF-8, in Lua's extended form up to 2^31.
void putUtf8(LuaStringValueEnd& value, unsigned long code) {
    if (code < 0x80) {
        put(value, static_cast<char>(code));
        return;
    }
    std::array<char, 6> bytes{};
    std::size_t count = 0;
    // The largest number that still fits in the first byte; each continuation byte costs it one
    // bit. For 0x20AC the loop stores 0xAC and 0x82, leaves 2 with `firstMax` at 0x0f, and the
    // first byte becomes 0xE2.
    unsigned long firstMax = 0x3f;
    while (code > firstMax) {
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3f));
        code >>= 6;
        firstMax >>= 1;
    }
    put(value, static_cast<char>((~firstMax << 1 | code) & 0xff));
    // The continuation bytes were stored lowest bits first, so they go out in reverse.
    while (count > 0) {
        put(value, bytes[--count]);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Digits are dealt with before this, so folding the case can only matter for letters. Any byte
    // that is not a hexadecimal digit gives -1, which callers test for.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The \u{XXX} escape whose "u" is at `pos`: past it, or luaNoEnd when it is
// invalid.
std::size_t decodeUnicodeEscape(std::string_view body, std::size_t pos, LuaStringValueEnd& value) {
    if (!isAt(body, pos + 1, '{')) {
        return luaNoEnd;
    }
    pos += 2;
    unsigned long code = 0;
    std::size_t digits = 0;
    for (; pos < body.size() && hexValue(body[pos]) >= 0; ++pos, ++digits) {
        code = code * 16 + static_cast<unsigned long>(hexValue(body[pos]));
        if (code > 0x7fffffffUL) {
            return luaNoEnd;
        }
    }
    if (digits == 0 || !isAt(body, pos, '}')) {
        return luaNoEnd;
    }
    putUtf8(value, code);
    return pos + 1;
}

// The escape whose letter (after the backslash) is at `pos`: past it, or
// luaNoEnd when it is invalid.
std::size_t decodeEscape(std::string_view body, std::size_t pos, LuaStringValueEnd& value) {
    // The two strings run in parallel: a letter's index here is the index of its byte in
    // `meaning`, so an entry must be added to both at the same place.
    static constexpr std::string_view simple = "abfnrtv\\\"'";
    static constexpr std::string_view meaning = "\a\b\f\n\r\t\v\\\"'";
    // Reads without a bounds check; decodeShortString makes sure that a byte follows the
    // backslash.
    const char e = body[pos];
    if (const std::size_t at = simple.find(e); at != std::string_view::npos) {
        put(value, meaning[at]);
        return pos + 1;
    }
    if (e == '\n' || e == '\r') {
        // The value gets a single LF, whichever form the line end has in the text.
        put(value, '\n');
        return pastLineEnd(body, pos);
    }
    if (e == 'z') {
        ++pos;
        while (isIn(body, pos, space)) {
            ++pos;
        }
        return pos;
    }
    if (e == 'x') {
        // Exactly two digits are needed, both inside the body: "\x41" gives 4 * 16 + 1 = 65.
        if (pos + 2 >= body.size() || hexValue(body[pos + 1]) < 0 || hexValue(body[pos + 2]) < 0) {
            return luaNoEnd;
        }
        put(value, static_cast<char>(hexValue(body[pos + 1]) * 16 + hexValue(body[pos + 2])));
        return pos + 3;
    }
    if (e == 'u') {
        return decodeUnicodeEscape(body, pos, value);
    }
    if (!isIn(body, pos, digit)) {
        return luaNoEnd;
    }
    int code = 0;
    // Takes at most three digits, so "\0651" is the byte 65 followed by a plain "1".
    for (int i = 0; i < 3 && isIn(body, pos, digit); ++i, ++pos) {
        code = code * 10 + (body[pos] - '0');
    }
    // Three digits can reach 999, but a byte ends at 255, so "\300" is invalid.
    if (code > 255) {
        return luaNoEnd;
    }
    put(value, static_cast<char>(code));
    return pos;
}

// The short string's body decoded into `value`; false at an invalid escape.
bool decodeShortString(std::string_view body, LuaStringValueEnd& value) {
    for (std::size_t pos = 0; pos < body.size();) {
        if (body[pos] != '\\') {
            put(value, body[pos]);
            ++pos;
            continue;
        }
        // A backslash that ends the body has no letter to decode and counts as invalid.
        pos = pos + 1 == body.size() ? luaNoEnd : decodeEscape(body, pos + 1, value);
        if (pos == luaNoEnd) {
            return false;
        }
    }
    return true;
}

}  // namespace

LuaStringValueEnd luaStringValueEnd(std::string_view literal) {
    LuaStringValueEnd value;
    // `literal` must not be empty, as front() has no meaning then.
    if (literal.front() == '"' || literal.front() == '\'') {
        if (!decodeShortString(literal.substr(1, literal.size() - 2), value)) {
            // Bytes decoded before the bad escape stay in `last`, so `length` has to be checked
            // before the tail is used.
            value.length = luaNoEnd;
        }
        return value;
    }
    const std::size_t level = luaLongBracketLevel(literal, 0);
    // Both brackets take level + 2 bytes: "[=[ab]=]" has 8 bytes at level 1, so the body is the 2
    // bytes from offset 3.
    const std::string_view body = literal.substr(level + 2, literal.size() - 2 * (level + 2));
    std::size_t pos = 0;
    // Just the first line end is dropped, as a whole pair if it is one: a body of two LFs and "x"
    // has the value LF and "x".
    if (!body.empty() && (body[0] == '\n' || body[0] == '\r')) {
        pos = pastLineEnd(body, 0);
    }
    // A backslash is an ordinary byte in a long string, so no escape is decoded. CR LF shrinks to
    // one LF, which can make the value shorter than the body.
    while (pos < body.size()) {
        if (body[pos] == '\n' || body[pos] == '\r') {
            put(value, '\n');
            pos = pastLineEnd(body, pos);
        } else {
            put(value, body[pos++]);
        }
    }
    return value;
}
