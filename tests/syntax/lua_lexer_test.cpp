/*
 * Checks the Lua lexer by turning whole texts into lists of lettered tokens and comparing them,
 * with the fault and its line, against tables of expected results. One parameterised test serves
 * the tables for comments, strings, numbers and operators, the first line, and unfinished input.
 * It starts where the code begins, asks for one token after another until the end kind comes, and
 * turns a fault's offset into a line number. Further tests call the lexer's functions directly,
 * for exact token kinds, for string ends at many offsets, and for line counting.
 */
#include "syntax/lua_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The tokens of `text` from where its code begins, each as a letter for its
// kind and its bytes: N name, K reserved word, D number, Q short string, E
// short string with a backslash, L long string, S operator or other byte.
struct Lexed {
    std::vector<std::string> tokens;
    LuaLexFault fault = LuaLexFault::none;
    std::size_t faultLine = 0;
};

Lexed lexAll(const std::string& text) {
    Lexed lexed;
    // Reading starts past a byte-order mark and a first line that begins with "#". For
    // "\xEF\xBB\xBF# kb_layout = x\ny" that leaves y as the one token.
    std::size_t pos = luaCodeBegin(text);
    LuaLexError error;
    // The same pos goes into each call, and the call moves it past the token it returns. The end
    // kind is the one way out of the loop, so it has to come for a fault as well as for the end of
    // the text; error.fault then tells the two apart.
    for (;;) {
        const LuaToken token = nextLuaToken(text, pos, error);
        if (token.kind == LuaTokenKind::end) {
            break;
        }
        // Operators and stray bytes both keep this letter, so a token list can't show that, say,
        // "=" got the kind assign. ClassifiesReservedWordsAndOperators compares the kinds
        // themselves.
        std::string letter = "S";
        if (token.kind == LuaTokenKind::name) {
            letter = "N";
        } else if (token.kind == LuaTokenKind::number) {
            letter = "D";
        } else if (token.kind == LuaTokenKind::string) {
            // The escaped flag picks the letter, but the token's text stays as written in the
            // source: '\x41' is listed with its backslash and digits, not as the letter A.
            letter = token.escaped ? "E" : "Q";
        } else if (token.kind == LuaTokenKind::longString) {
            letter = "L";
        } else if (token.kind >= LuaTokenKind::kAnd && token.kind <= LuaTokenKind::kWhile) {
            // The range test needs the reserved words to stand together in the enum, with kAnd
            // first and kWhile last. Another kind placed between them would be given the letter K
            // here.
            letter = "K";
        }
        // A token covers the bytes from begin up to, but not including, end, so the quotes of a
        // string and the brackets of a long string are part of what the tables list.
        lexed.tokens.push_back(letter + ":" + text.substr(token.begin, token.end - token.begin));
    }
    lexed.fault = error.fault;
    // error.begin is used only where there is a fault. Otherwise faultLine keeps its 0, which
    // can't be mistaken for a real line because luaLineAt counts from 1.
    if (error.fault != LuaLexFault::none) {
        lexed.faultLine = luaLineAt(text, error.begin);
    }
    return lexed;
}

struct LexCase {
    std::string name;
    std::string text;
    std::vector<std::string> tokens;
    // These defaults match those in Lexed, so a case that gives only its tokens also requires that
    // the text is read without a fault.
    LuaLexFault fault = LuaLexFault::none;
    std::size_t faultLine = 0;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LexCase. With it, a failing parameter is shown by its case name.
void PrintTo(const LexCase& c, std::ostream* out) {
    *out << c.name;
}

class LuaLexerTest : public testing::TestWithParam<LexCase> {};

// The three checks are EXPECTs, so one run shows a wrong token list together with a wrong fault or
// line. PrintToString writes line ends and other control bytes as escapes, which keeps the
// messages readable.
TEST_P(LuaLexerTest, ReadsTokens) {
    const LexCase& c = GetParam();
    const Lexed lexed = lexAll(c.text);
    EXPECT_EQ(lexed.tokens, c.tokens) << testing::PrintToString(c.text);
    EXPECT_EQ(lexed.fault, c.fault) << testing::PrintToString(c.text);
    EXPECT_EQ(lexed.faultLine, c.faultLine) << testing::PrintToString(c.text);
}

using Tokens = std::vector<std::string>;

// Comments yield no token, so each case puts code beside the comment to show where it ends. In
// "--[==[ ]] ]=] ]==] c", only the closer with two equals signs ends the comment, and c is the
// first token.
INSTANTIATE_TEST_SUITE_P(
    Comments, LuaLexerTest,
    testing::Values(
        LexCase{"line comment", "a -- kb_layout = \"de\",\nb", Tokens{"N:a", "N:b"}},
        LexCase{"annotation", "---@field kb_layout? string\nx", Tokens{"N:x"}},
        LexCase{"line comment ended by CR", "a -- x\rb", Tokens{"N:a", "N:b"}},
        LexCase{"line comment at the end", "a --", Tokens{"N:a"}},
        LexCase{"long comment", "a --[[ kb_layout = \"us\" ]] b", Tokens{"N:a", "N:b"}},
        LexCase{"long comment over lines", "--[[\nx\r\ny ]]z", Tokens{"N:z"}},
        LexCase{"long comment with level", "--[==[ ]] ]=] ]==] c", Tokens{"N:c"}},
        LexCase{"[[ after a space is a line comment", "-- [[ not long\nx", Tokens{"N:x"}},
        LexCase{"[[ inside a line comment", "x -- see [[y]]\nz", Tokens{"N:x", "N:z"}},
        LexCase{"[= without [ is a line comment", "--[= x\ny", Tokens{"N:y"}},
        LexCase{"three dashes", "a ---b\nc", Tokens{"N:a", "N:c"}},
        LexCase{"minus is not a comment", "a - -b", Tokens{"N:a", "S:-", "S:-", "N:b"}}));

// A backslash takes a two-byte line end as a unit, in either order. In "a\<LF><CR>b", if only the
// LF were skipped, the CR left over would end the string as unfinished.
INSTANTIATE_TEST_SUITE_P(
    Strings, LuaLexerTest,
    testing::Values(
        LexCase{"double and single", "\"us\" 'de'", Tokens{"Q:\"us\"", "Q:'de'"}},
        LexCase{"the other quote", "\"it's\" 'say \"x\"'", Tokens{"Q:\"it's\"", "Q:'say \"x\"'"}},
        LexCase{"-- inside a string", "\"a -- b\" c", Tokens{"Q:\"a -- b\"", "N:c"}},
        LexCase{"[[ inside a string", "'[[' x", Tokens{"Q:'[['", "N:x"}},
        LexCase{"the key inside a command string", "exec(\"ctl keyword input:kb_layout us\")",
                Tokens{"N:exec", "S:(", "Q:\"ctl keyword input:kb_layout us\"", "S:)"}},
        LexCase{"escaped quote", "\"a\\\"b\" x", Tokens{"E:\"a\\\"b\"", "N:x"}},
        LexCase{"escaped backslash before the quote", "'a\\\\' x", Tokens{"E:'a\\\\'", "N:x"}},
        LexCase{"\\z skips line ends", "\"a\\z  \n\r\n  b\"", Tokens{"E:\"a\\z  \n\r\n  b\""}},
        LexCase{"backslash before LF", "\"a\\\nb\"", Tokens{"E:\"a\\\nb\""}},
        LexCase{"backslash before CR LF", "\"a\\\r\nb\"", Tokens{"E:\"a\\\r\nb\""}},
        LexCase{"backslash before LF CR", "\"a\\\n\rb\"", Tokens{"E:\"a\\\n\rb\""}},
        LexCase{"numeric escapes", "'\\x41\\065\\u{48}'", Tokens{"E:'\\x41\\065\\u{48}'"}},
        LexCase{"empty", "\"\" ''", Tokens{"Q:\"\"", "Q:''"}},
        LexCase{"long string", "[[us]]", Tokens{"L:[[us]]"}},
        LexCase{"long string with level", "[==[a]]b]=]c]==] x",
                Tokens{"L:[==[a]]b]=]c]==]", "N:x"}},
        LexCase{"long string over lines", "[[\na\rb]]", Tokens{"L:[[\na\rb]]"}},
        LexCase{"no escapes in a long string", "[[a\\]] b", Tokens{"L:[[a\\]]", "N:b"}},
        LexCase{"-- inside a long string", "[[ -- ]] x", Tokens{"L:[[ -- ]]", "N:x"}},
        LexCase{"[= that opens nothing", "t[=", Tokens{"N:t", "S:[", "S:="}},
        LexCase{"index, not a long string", "t[ [[k]] ]", Tokens{"N:t", "S:[", "L:[[k]]", "S:]"}},
        LexCase{".. beside strings", "\"a\"..'b'..c",
                Tokens{"Q:\"a\"", "S:..", "Q:'b'", "S:..", "N:c"}}));

// The longest spelling wins: "..." is one token, not ".." and ".". A sign belongs to a number only
// after its exponent letter, which is p in hexadecimal: 0xA23p-4 is one number, while 0x1e-3 is
// 0x1e, a minus and 3.
INSTANTIATE_TEST_SUITE_P(
    NumbersNamesAndOperators, LuaLexerTest,
    testing::Values(LexCase{"numbers", "3 3.0 3. .5 314.16e-2 1e-3 3e+2 0xff 0x1p4 0xA23p-4",
                            Tokens{"D:3", "D:3.0", "D:3.", "D:.5", "D:314.16e-2", "D:1e-3",
                                   "D:3e+2", "D:0xff", "D:0x1p4", "D:0xA23p-4"}},
                    LexCase{"a hexadecimal e is a digit", "0x1e-3", Tokens{"D:0x1e", "S:-", "D:3"}},
                    LexCase{"letters touching a number", "3kb_layout", Tokens{"D:3kb_layout"}},
                    LexCase{"names and reserved words", "local kb_layout_toggle _x1 end",
                            Tokens{"K:local", "N:kb_layout_toggle", "N:_x1", "K:end"}},
                    LexCase{"operators", "a==b~=c<=d>=e<<f>>g//h::i...j..k",
                            Tokens{"N:a",  "S:==", "N:b",  "S:~=",  "N:c",  "S:<=", "N:d",
                                   "S:>=", "N:e",  "S:<<", "N:f",   "S:>>", "N:g",  "S://",
                                   "N:h",  "S:::", "N:i",  "S:...", "N:j",  "S:..", "N:k"}},
                    // As in Lua, ">=" is one token even after an attribute.
                    LexCase{"assignment and attribute", "local x <const> =\"us\" y <c>=",
                            Tokens{"K:local", "N:x", "S:<", "N:const", "S:>", "S:=", "Q:\"us\"",
                                   "N:y", "S:<", "N:c", "S:>="}},
                    LexCase{"white space", " \t\v\fa\r\nb", Tokens{"N:a", "N:b"}},
                    LexCase{"other bytes are one-byte symbols", "a$\xC3\xA9",
                            Tokens{"N:a", "S:$", "S:\xC3", "S:\xA9"}}));

// The skipped first line ends at an LF only, unlike a comment, which a CR ends too. So in
// "#!lua\rx = 1\ny" the assignment is skipped with it, and without an LF the whole text is skipped
// with no fault.
INSTANTIATE_TEST_SUITE_P(
    FirstLine, LuaLexerTest,
    testing::Values(
        LexCase{"# first line", "#!/usr/bin/env lua\nkb_layout = 'us'",
                Tokens{"N:kb_layout", "S:=", "Q:'us'"}},
        LexCase{"byte-order mark, then #", "\xEF\xBB\xBF# kb_layout = x\ny", Tokens{"N:y"}},
        LexCase{"byte-order mark alone", "\xEF\xBB\xBFx", Tokens{"N:x"}},
        LexCase{"# line runs to its LF, past a CR", "#!lua\rx = 1\ny", Tokens{"N:y"}},
        LexCase{"# line without LF", "#!lua kb_layout = 'us'", Tokens{}},
        LexCase{"# on a later line is an operator", "x\n#y", Tokens{"N:x", "S:#", "N:y"}}));

INSTANTIATE_TEST_SUITE_P(
    Unfinished, LuaLexerTest,
    testing::Values(LexCase{"string at the end", "x = \"us", Tokens{"N:x", "S:="},
                            LuaLexFault::unfinishedString, 1},
                    LexCase{"string at a line end", "a\nx = 'us\n'", Tokens{"N:a", "N:x", "S:="},
                            LuaLexFault::unfinishedString, 2},
                    LexCase{"string after a backslash at the end", "\"a\\", Tokens{},
                            LuaLexFault::unfinishedString, 1},
                    LexCase{"long string", "a\r\nb\n\rc = [==[ x ]] ]=]",
                            Tokens{"N:a", "N:b", "N:c", "S:="}, LuaLexFault::unfinishedLongString,
                            3},
                    LexCase{"long comment on CR-only lines", "a\r\rb --[[ x", Tokens{"N:a", "N:b"},
                            LuaLexFault::unfinishedLongComment, 3},
                    LexCase{"long comment of the wrong level", "\n\n--[=[ ]] ]==]", Tokens{},
                            LuaLexFault::unfinishedLongComment, 3}));

// Each reserved word and operator has its kind as it is read; a name that
// only begins or ends like a reserved word is a name.
TEST(LuaLexer, ClassifiesReservedWordsAndOperators) {
    // The names near the end of the word list are cut short, extended, or changed in one letter.
    // "repeal" has the length of "repeat" and differs only in its last byte, so a match on length
    // and first letters would fail here.
    const std::vector<std::pair<std::string, LuaTokenKind>> cases = {
        {"and", LuaTokenKind::kAnd},
        {"break", LuaTokenKind::kBreak},
        {"do", LuaTokenKind::kDo},
        {"else", LuaTokenKind::kElse},
        {"elseif", LuaTokenKind::kElseif},
        {"end", LuaTokenKind::kEnd},
        {"false", LuaTokenKind::kFalse},
        {"for", LuaTokenKind::kFor},
        {"function", LuaTokenKind::kFunction},
        {"goto", LuaTokenKind::kGoto},
        {"if", LuaTokenKind::kIf},
        {"in", LuaTokenKind::kIn},
        {"local", LuaTokenKind::kLocal},
        {"nil", LuaTokenKind::kNil},
        {"not", LuaTokenKind::kNot},
        {"or", LuaTokenKind::kOr},
        {"repeat", LuaTokenKind::kRepeat},
        {"return", LuaTokenKind::kReturn},
        {"then", LuaTokenKind::kThen},
        {"true", LuaTokenKind::kTrue},
        {"until", LuaTokenKind::kUntil},
        {"while", LuaTokenKind::kWhile},
        {"an", LuaTokenKind::name},
        {"ands", LuaTokenKind::name},
        {"e", LuaTokenKind::name},
        {"els", LuaTokenKind::name},
        {"elsei", LuaTokenKind::name},
        {"functions", LuaTokenKind::name},
        {"re", LuaTokenKind::name},
        {"retur", LuaTokenKind::name},
        {"repeal", LuaTokenKind::name},
        {"If", LuaTokenKind::name},
        {"nil_", LuaTokenKind::name},
        {"thenx", LuaTokenKind::name},
        {"=", LuaTokenKind::assign},
        {"==", LuaTokenKind::binary},
        {",", LuaTokenKind::comma},
        {";", LuaTokenKind::semicolon},
        {".", LuaTokenKind::dot},
        {"..", LuaTokenKind::binary},
        {"...", LuaTokenKind::ellipsis},
        {":", LuaTokenKind::colon},
        {"::", LuaTokenKind::doubleColon},
        {"(", LuaTokenKind::openParen},
        {")", LuaTokenKind::closeParen},
        {"{", LuaTokenKind::openBrace},
        {"}", LuaTokenKind::closeBrace},
        {"[", LuaTokenKind::openBracket},
        {"]", LuaTokenKind::closeBracket},
        {"<", LuaTokenKind::less},
        {"<=", LuaTokenKind::binary},
        {"<<", LuaTokenKind::binary},
        {">", LuaTokenKind::greater},
        {">=", LuaTokenKind::binary},
        {">>", LuaTokenKind::binary},
        {"-", LuaTokenKind::minus},
        {"~", LuaTokenKind::tilde},
        {"~=", LuaTokenKind::binary},
        {"#", LuaTokenKind::hash},
        {"/", LuaTokenKind::binary},
        {"//", LuaTokenKind::binary},
        {"+", LuaTokenKind::binary},
        {"*", LuaTokenKind::binary},
        {"%", LuaTokenKind::binary},
        {"^", LuaTokenKind::binary},
        {"&", LuaTokenKind::binary},
        {"|", LuaTokenKind::binary},
        {"$", LuaTokenKind::other},
        {"!", LuaTokenKind::other},
    };
    // The space before x ends each spelling, so "<" can't join with what follows and "." can't
    // begin a number.
    for (const auto& [spelling, kind] : cases) {
        // After a newline, so that "#" is not a first line.
        const std::string text = "\n" + spelling + " x";
        std::size_t pos = 0;
        LuaLexError error;
        const LuaToken token = nextLuaToken(text, pos, error);
        EXPECT_EQ(token.kind, kind) << spelling;
        EXPECT_EQ(text.substr(token.begin, token.end - token.begin), spelling);
    }
}

// A short string's end is found whatever the 16-byte blocks it spans: its
// closing quote, an escape or a line end at every offset from its start.
TEST(LuaLexer, FindsTheEndOfAStringAtEveryOffset) {
    // Lengths from 0 to 39 put the deciding byte at each position of a 16-byte block and carry it
    // past two whole blocks.
    for (std::size_t length = 0; length < 40; ++length) {
        const std::string body(length, 'a');
        // Declared inside the loop, so the true left by the escape case can't reach the next
        // length's EXPECT_FALSE.
        bool escaped = false;
        // The end is one past the closing quote: two quotes and the body, so 5 for a body of 3.
        EXPECT_EQ(luaShortStringEnd("\"" + body + "\" x", 0, escaped), length + 2);
        EXPECT_FALSE(escaped);
        // The escaped quote must not end the string. With a body of 3, the backslash is at 4, the
        // escaped quote at 5 and the real closer at 8, which gives 9.
        EXPECT_EQ(luaShortStringEnd("'" + body + "\\' x' y", 0, escaped), length + 6);
        EXPECT_TRUE(escaped);
        // A bare line end leaves the string without an end, even though a quote follows it.
        EXPECT_EQ(luaShortStringEnd("\"" + body + "\n\"", 0, escaped), luaNoEnd);
        EXPECT_EQ(luaShortStringEnd("'" + body, 0, escaped), luaNoEnd);
        // The extra parentheses keep the macro from splitting its arguments at the comma between
        // the template arguments.
        EXPECT_EQ((luaFindAny<'\n', '\r'>(body + "\r", 0)), length);
    }
}

TEST(LuaLineAt, CountsEachKindOfLineEnd) {
    const std::string text = "a\nb\r\nc\n\rd\re\n\nf";
    EXPECT_EQ(luaLineAt(text, 0), 1U);
    EXPECT_EQ(luaLineAt(text, text.find('b')), 2U);
    EXPECT_EQ(luaLineAt(text, text.find('c')), 3U);
    EXPECT_EQ(luaLineAt(text, text.find('d')), 4U);
    EXPECT_EQ(luaLineAt(text, text.find('e')), 5U);
    EXPECT_EQ(luaLineAt(text, text.find('f')), 7U);
}

}  // namespace
