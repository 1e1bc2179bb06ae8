// The Lua syntax through the whole edit. The input is a Lua text, then after
// its first NUL byte the layout list, one name per line ("us", "de", "fr"
// when there is no NUL). The interpreter's own loader judges what is Lua;
// the rule is worked out here again, from a token list of its own and with
// the open blocks kept as stacks, so that the two readings check each other.
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "layout_edit.h"
#include "syntax/lua.h"
#include "syntax/lua_parse.h"
#include "syntax/lua_scan.h"
#include "white_space_model.h"
#include "whole_text_edit.h"

namespace {

constexpr std::string_view key = "kb_layout";
// The messages are compared as whole strings, so this name is part of the expected text. The check
// on a name that cannot stand spells f.lua out again and must change with it.
constexpr std::string_view configFile = "f.lua";

// --- Fields and trimming by the Unicode White_Space property.

std::vector<std::string> fields(std::string_view text) {
    // The pieces between runs of white space come out in order, and two names count as equal when
    // their pieces are equal. So " us  intl " and "us intl" are the same name, and a blank text
    // gives no pieces at all.
    std::vector<std::string> result;
    std::string field;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, pos, c);
        if (isWhiteSpace(c)) {
            if (!field.empty()) {
                result.push_back(field);
                field.clear();
            }
        } else {
            field.append(text.substr(pos, length));
        }
        pos += length;
    }
    // A field is stored when white space follows it, so the last one, which may run to the end of
    // the text, has to be stored here.
    if (!field.empty()) {
        result.push_back(field);
    }
    return result;
}

// `text` without white space at either end, as the list reader gives a name.
std::string trimmed(std::string_view text) {
    // npos stands for "nothing but white space so far", and the first other character lowers it
    // through min. For " de " begin becomes 1 and stays there while end moves on to 3, which gives
    // "de".
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, pos, c);
        if (!isWhiteSpace(c)) {
            begin = std::min(begin, pos);
            end = pos + length;
        }
        pos += length;
    }
    return begin == std::string_view::npos ? std::string{}
                                           : std::string(text.substr(begin, end - begin));
}

// --- Lua text, read afresh.

enum class Kind { name, keyword, number, shortString, longString, symbol, end };

// The text is the spelling as it stands in the source, quotes or brackets included, and pos is its
// byte offset. Together they give the span of a literal. A default token is the end mark that
// Model::at hands out past the last one.
struct Token {
    Kind kind = Kind::end;
    std::string text;
    std::size_t pos = 0;
    bool escaped = false;
};

// These are the bytes that Lua skips between tokens. They are fewer than the Unicode white space
// that fields and trimmed go by, and the two must not be mixed: a no-break space parts two layout
// names but is no gap in Lua code.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Past a byte-order mark, and past a first line that begins with "#" up to
// (not past) its LF, as the file loader reads.
std::size_t firstCodeByte(std::string_view text) {
    // The loader and the tokenizer both start from this offset. The LF of a "#" line stays in the
    // code, so line numbers still count that line.
    std::size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        pos = 3;
    }
    if (pos < text.size() && text[pos] == '#') {
        while (pos < text.size() && text[pos] != '\n') {
            ++pos;
        }
    }
    return pos;
}

// The level of a long bracket "[==[" at `pos`, or -1.
int longBracketAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '[') {
        return -1;
    }
    // "[[" gives level 0 and "[==[" level 2. In "[=x" no second bracket follows the signs, so the
    // answer is -1 and the caller goes on to read a plain "[" symbol.
    std::size_t level = 0;
    while (pos + 1 + level < text.size() && text[pos + 1 + level] == '=') {
        ++level;
    }
    return pos + 1 + level < text.size() && text[pos + 1 + level] == '[' ? static_cast<int>(level)
                                                                         : -1;
}

// The end of the long bracket body opened at `pos` with `level`, or npos.
std::size_t longBracketEnd(std::string_view text, std::size_t pos, int level) {
    // Only a closing bracket of the same level ends the body, so "]]" inside "[=[ ]] ]=]" is
    // content. The search starts behind the opening bracket, which is level + 2 bytes long; in
    // "[[]]" it starts at 2, finds the close there and returns 4.
    const std::string close = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    const std::size_t at = text.find(close, pos + 2 + static_cast<std::size_t>(level));
    return at == std::string_view::npos ? at : at + close.size();
}

// Every token, or nothing when the text does not lex.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
    static const std::set<std::string, std::less<>> keywords = {
        "and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
        "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
        "repeat",   "return", "then", "true", "until",  "while"};
    // The first match wins, so "..." has to come before "..". A symbol that is not listed is one
    // byte long.
    static const std::vector<std::string_view> longSymbols = {
        "...", "..", "==", "~=", "<=", ">=", "<<", ">>", "//", "::"};
    std::vector<Token> tokens;
    std::size_t i = firstCodeByte(text);
    while (i < text.size()) {
        const char c = text[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        if (text.substr(i, 2) == "--") {
            // A bracket makes a long comment only when it follows "--" at once. Anything else,
            // such as "--[=" without a second bracket, runs to the end of its line.
            const int level = longBracketAt(text, i + 2);
            if (level >= 0) {
                i = longBracketEnd(text, i + 2, level);
                if (i == std::string_view::npos) {
                    return std::nullopt;
                }
            } else {
                while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
                    ++i;
                }
            }
            continue;
        }
        Token token;
        token.pos = i;
        std::size_t end = i + 1;
        if (const int level = longBracketAt(text, i); level >= 0) {
            end = longBracketEnd(text, i, level);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            token.kind = Kind::longString;
        } else if (c == '"' || c == '\'') {
            token.kind = Kind::shortString;
            for (;;) {
                // A bare line end or the end of the text inside a short string means that the text
                // does not lex. Line ends behind a backslash or "\z" are taken further down and do
                // not come back to this test.
                if (end >= text.size() || text[end] == '\n' || text[end] == '\r') {
                    return std::nullopt;
                }
                if (text[end] == c) {
                    ++end;
                    break;
                }
                if (text[end] != '\\') {
                    ++end;
                    continue;
                }
                // One backslash anywhere marks the whole token. Its source bytes are then not its
                // value, so the model refuses to switch it even when the rest is a plain name.
                token.escaped = true;
                ++end;
                if (end >= text.size()) {
                    return std::nullopt;
                }
                // The byte after the backslash is taken without a look at the closing quote, so \"
                // does not end the string. Longer escapes need no case of their own: in \065 the 0
                // goes here and 65 passes as ordinary content.
                const char escaped = text[end];
                ++end;
                if (escaped == '\n' || escaped == '\r') {
                    // CR LF and LF CR are one line break to Lua, so the second byte belongs to the
                    // escape. Left over, it would look like a bare line end and fail the text.
                    if (end < text.size() && (text[end] == '\n' || text[end] == '\r') &&
                        text[end] != escaped) {
                        ++end;
                    }
                } else if (escaped == 'z') {
                    // "\z" also swallows line ends, so a string may go on over several lines here.
                    while (end < text.size() && isSpace(text[end])) {
                        ++end;
                    }
                }
            }
        } else if (isNameStart(c)) {
            while (end < text.size() && (isNameStart(text[end]) || isDigit(text[end]))) {
                ++end;
            }
            token.kind = keywords.contains(text.substr(i, end - i)) ? Kind::keyword : Kind::name;
        } else if (isDigit(c) || (c == '.' && i + 1 < text.size() && isDigit(text[i + 1]))) {
            const bool hex = text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X";
            while (end < text.size()) {
                const char d = text[end];
                const char before = text[end - 1];
                // A sign belongs to the number only right after its exponent letter, which is p
                // for hexadecimal and e for decimal. So 1e-3 is one token, while 0xe-1 is three,
                // because the e there is a digit.
                const bool exponentSign =
                    (d == '+' || d == '-') &&
                    (hex ? (before == 'p' || before == 'P') : (before == 'e' || before == 'E'));
                if (!(isNameStart(d) || isDigit(d) || d == '.' || exponentSign)) {
                    break;
                }
                ++end;
            }
            token.kind = Kind::number;
        } else {
            token.kind = Kind::symbol;
            for (const std::string_view symbol : longSymbols) {
                if (text.substr(i, symbol.size()) == symbol) {
                    end = i + symbol.size();
                    break;
                }
            }
        }
        token.text = std::string(text.substr(i, end - i));
        tokens.push_back(std::move(token));
        i = end;
    }
    return tokens;
}

std::size_t lineOf(std::string_view text, std::size_t pos) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            ++line;
            if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') &&
                text[i + 1] != text[i]) {
                ++i;
            }
        }
    }
    return line;
}

// --- The rule, on a text that Lua loads.

enum class Verdict { switched, expression, variable, multiple, longString, escaped, noSetting };

// The value of a string token as the interpreter reads it.
std::string luaValueOf(const std::string& literal);

// Only part of this is filled for each verdict: a failure has its line, and its variable where one
// is to blame, while a switched text has its spans. With noSetting all three keep their empty
// values.
struct ModelResult {
    Verdict verdict = Verdict::switched;
    std::size_t line = 0;
    std::string variable;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // literal contents
};

// A recursive descent over the tokens with one shared cursor, i: each rule starts at its first
// token and leaves i just past what it read. On the way it notes bindings, uses, failures and
// spans. It may step over tokens by count because the loader has accepted the text. Uses are
// settled by model() only after the whole text is read, since a later assignment to the same name
// also matters.
struct Model {
    std::string_view text;
    std::vector<Token> tokens;
    std::size_t i = 0;
    std::vector<int> open{0};  // the blocks open here, innermost last
    // The next number to hand out; 0 is the main chunk. Numbers are not used again after a block
    // closes, so two blocks side by side stay distinct.
    int blocks = 1;

    // One place where a name gets a value: a local, an assignment, a parameter, a loop variable or
    // a function name. Only a lone string literal makes it followable; the others are noted
    // because a second binding rules the name out. The literal points into tokens, which must not
    // be changed once reading has begun.
    struct Binding {
        std::string name;
        std::size_t pos;
        int block;
        bool followable;
        const Token* literal;
    };
    // A setting whose value is a bare name. It keeps a copy of the open blocks, because the stack
    // has moved on by the time the use is settled.
    struct Use {
        std::string name;
        std::size_t key;
        std::vector<int> open;
    };
    struct Failure {
        std::size_t key;
        Verdict verdict;
        std::string variable;
    };
    std::vector<Binding> bindings;
    std::vector<Use> uses;
    std::vector<Failure> failures;
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    const Token& at(std::size_t n = 0) const {
        // Looking past the last token yields this end mark, so lookahead needs no bounds check and
        // ends blocks at the end of the text.
        static const Token end;
        return i + n < tokens.size() ? tokens[i + n] : end;
    }
    bool is(std::string_view spelling, std::size_t n = 0) const {
        const Token& t = at(n);
        return (t.kind == Kind::symbol || t.kind == Kind::keyword) && t.text == spelling;
    }
    void expect(std::string_view spelling) {
        FUZZ_CHECK(is(spelling));  // Lua loaded the text
        ++i;
    }

    // A key is compared by its value, escapes and long strings as Lua
    // reads them.
    static bool isKeyString(const Token& t) {
        if (t.kind != Kind::shortString && t.kind != Kind::longString) {
            return false;
        }
        // Letting Lua evaluate the literal means that "kb\95layout" is found as the key too. The
        // endings accept "input.kb_layout" and "input:kb_layout", but not "my_kb_layout", which
        // has neither separator before the name.
        const std::string content = luaValueOf(t.text);
        return content == key || content.ends_with(".kb_layout") || content.ends_with(":kb_layout");
    }
    static bool isLiteral(const Token* first, std::size_t count) {
        return count == 1 && first->kind == Kind::shortString && !first->escaped;
    }
    // A value of one token that is no expression: a string, nil or false.
    static bool isPlain(const Token* first, std::size_t count) {
        // true and numbers are left out on purpose of the rule: kb_layout = true ends as the
        // expression verdict, while nil and false are passed over without one.
        return count == 1 &&
               (first->kind == Kind::shortString || first->kind == Kind::longString ||
                (first->kind == Kind::keyword && (first->text == "nil" || first->text == "false")));
    }
    void addLiteral(const Token& literal) {
        // A string that is blank between its quotes names no layout, so it adds neither a span nor
        // a failure, and a text with only such settings ends as noSetting. Otherwise the span
        // leaves out both quotes: "us" with its opening quote at offset 12 gives 13 to 15.
        if (!fields(literal.text.substr(1, literal.text.size() - 2)).empty()) {
            spans.emplace_back(literal.pos + 1, literal.pos + literal.text.size() - 1);
        }
    }
    void bind(const std::string& name, std::size_t pos, bool followable = false,
              const Token* literal = nullptr) {
        // The binding belongs to the block that is innermost at this moment, so callers must open
        // or close blocks before they bind, according to where the name is to be seen.
        bindings.push_back({name, pos, open.back(), followable, literal});
    }
    // Several targets make a multiple assignment; then a first value of more
    // than one token is an expression, and one of several values is again a
    // multiple assignment.
    void setting(std::size_t keyPos, const Token* first, std::size_t count, std::size_t targets,
                 std::size_t values) {
        // The order of the cases decides the message. kb_layout = "us", "de" has one target and a
        // one-token first value, so it is a multiple assignment; kb_layout = f(), "de" falls
        // through to the expression verdict; a.kb_layout, b = f() is multiple because of its two
        // targets.
        const bool oneToken = count == 1 && (first->kind == Kind::name || isPlain(first, count));
        if (targets > 1 || (oneToken && values > 1)) {
            failures.push_back({keyPos, Verdict::multiple, {}});
        } else if (isLiteral(first, count)) {
            addLiteral(*first);
        } else if (isPlain(first, count) && first->kind == Kind::longString) {
            failures.push_back({keyPos, Verdict::longString, {}});
        } else if (isPlain(first, count) && first->kind == Kind::shortString) {
            failures.push_back({keyPos, Verdict::escaped, {}});
        } else if (isPlain(first, count)) {
            // nil or false: no layout, left alone
        } else if (count == 1 && first->kind == Kind::name) {
            uses.push_back({first->text, keyPos, open});
        } else {
            failures.push_back({keyPos, Verdict::expression, {}});
        }
    }

    // An expression: its first token and how many it spans.
    std::pair<const Token*, std::size_t> expression() {
        // Only the extent of the expression matters, so operators are read in a flat loop without
        // precedence. The count includes parentheses: ("us") spans three tokens and is therefore
        // no literal to the callers.
        const std::size_t first = i;
        static const std::set<std::string, std::less<>> binary = {
            "+",  "-", "*",  "/",   "//", "%", "^", "..", "==", "~=", "<",
            "<=", ">", ">=", "and", "or", "&", "|", "~",  "<<", ">>"};
        for (;;) {
            while (is("not") || is("-") || is("#") || is("~")) {
                ++i;
            }
            simple();
            const Token& t = at();
            if ((t.kind == Kind::symbol || t.kind == Kind::keyword) && binary.contains(t.text)) {
                ++i;
                continue;
            }
            break;
        }
        FUZZ_CHECK(first < tokens.size());  // Lua loaded the text
        return {&tokens[first], i - first};
    }
    std::size_t expressionList(const Token*& first, std::size_t& firstCount) {
        // Callers get the first expression and the number of values. The later ones are still read
        // in full, because a table or function in them may hold settings of its own.
        std::tie(first, firstCount) = expression();
        std::size_t count = 1;
        while (is(",")) {
            ++i;
            expression();
            ++count;
        }
        return count;
    }
    void simple() {
        const Token& t = at();
        if (t.kind == Kind::number || t.kind == Kind::shortString || t.kind == Kind::longString ||
            is("nil") || is("true") || is("false") || is("...")) {
            ++i;
        } else if (is("{")) {
            table();
        } else if (is("function")) {
            ++i;
            body(false);
        } else {
            suffixed();
        }
    }
    void arguments() {
        // A call may take a lone string or table without parentheses. Going through table() here
        // is what finds the setting in f{kb_layout = "us"}.
        if (at().kind == Kind::shortString || at().kind == Kind::longString) {
            ++i;
        } else if (is("{")) {
            table();
        } else {
            expect("(");
            if (!is(")")) {
                const Token* first = nullptr;
                std::size_t count = 0;
                expressionList(first, count);
            }
            expect(")");
        }
    }
    // A prefix expression: where it sets the key, and the name it is if it
    // is one.
    struct Target {
        std::optional<std::size_t> key;
        const Token* plain = nullptr;
    };
    // The target is reset at every further step, so only the last one counts. In a.kb_layout the
    // key is the second name, kb_layout.x sets no key, and a.b no longer binds the name a. After a
    // call nothing is left to assign to.
    Target suffixed() {
        Target target;
        if (at().kind == Kind::name) {
            target.plain = &at();
            if (at().text == key) {
                target.key = at().pos;
            }
            ++i;
        } else {
            expect("(");
            expression();
            expect(")");
        }
        for (;;) {
            if (is(".")) {
                ++i;
                FUZZ_CHECK(at().kind == Kind::name);
                target = {};
                if (at().text == key) {
                    target.key = at().pos;
                }
                ++i;
            } else if (is("[")) {
                ++i;
                const auto [first, count] = expression();
                expect("]");
                target = {};
                if (count == 1 && isKeyString(*first)) {
                    target.key = first->pos;
                }
            } else if (is(":")) {
                // Steps over the colon and the method name; the arguments have to follow.
                i += 2;
                arguments();
                target = {};
            } else if (is("(") || is("{") || at().kind == Kind::shortString ||
                       at().kind == Kind::longString) {
                arguments();
                target = {};
            } else {
                return target;
            }
        }
    }
    void table() {
        expect("{");
        while (!is("}")) {
            // The token after the name is needed to decide, since a name may also begin a
            // positional value, as in {f(x)}.
            if (at().kind == Kind::name && is("=", 1)) {
                const Token& name = at();
                i += 2;
                const auto [first, count] = expression();
                // The setting is recorded after its value has been read, because setting() needs
                // the token count. A table inside the value has then noted its own settings first,
                // so the lists are not in text order until model() puts them right.
                if (name.text == key) {
                    setting(name.pos, first, count, 1, 1);
                }
            } else if (is("[")) {
                ++i;
                const auto [keyFirst, keyCount] = expression();
                expect("]");
                expect("=");
                const auto [first, count] = expression();
                if (keyCount == 1 && isKeyString(*keyFirst)) {
                    setting(keyFirst->pos, first, count, 1, 1);
                }
            } else {
                expression();
            }
            // Without a separator the table must be over. With one the loop tests for "}" again,
            // which allows a trailing comma or semicolon.
            if (!is(",") && !is(";")) {
                break;
            }
            ++i;
        }
        expect("}");
    }
    void openBlock() { open.push_back(blocks++); }
    void closeBlock() { open.pop_back(); }
    void body(bool method) {
        openBlock();
        if (method) {
            // Lua gives a method declared with a colon this parameter without spelling it. Binding
            // it keeps an outer variable named self from being followed, as there are then two
            // bindings. The offset is that of the opening parenthesis.
            bind("self", at().pos);
        }
        expect("(");
        // Parameters are bound inside the new block and are not followable. One that shares its
        // name with a string variable elsewhere makes that variable ambiguous, and a setting that
        // uses the name fails.
        while (!is(")")) {
            if (at().kind == Kind::name) {
                bind(at().text, at().pos);
            }
            ++i;  // a name, "..." or ","
        }
        ++i;
        block();
        closeBlock();
        expect("end");
    }
    bool blockEnds() const {
        return at().kind == Kind::end || is("end") || is("else") || is("elseif") || is("until");
    }
    void block() {
        while (!blockEnds()) {
            // Return is handled here and not in statement(), because it is the last statement of a
            // block and its values are optional; what follows must be a block end or one
            // semicolon.
            if (is("return")) {
                ++i;
                if (!blockEnds() && !is(";")) {
                    const Token* first = nullptr;
                    std::size_t count = 0;
                    expressionList(first, count);
                }
                if (is(";")) {
                    ++i;
                }
                continue;
            }
            statement();
        }
    }
    void scopedBlock() {
        openBlock();
        block();
        closeBlock();
    }
    void statement() {
        if (is(";") || is("break")) {
            ++i;
        } else if (is("::")) {
            // A label "::name::" is three tokens, and a goto below is two.
            i += 3;
        } else if (is("goto")) {
            i += 2;
        } else if (is("do")) {
            ++i;
            scopedBlock();
            expect("end");
        } else if (is("while")) {
            ++i;
            expression();
            expect("do");
            scopedBlock();
            expect("end");
        } else if (is("repeat")) {
            ++i;
            // The block stays open until the condition has been read, since Lua lets the condition
            // see the locals of the body. A scopedBlock() would close it too early, and a setting
            // in the condition that uses such a local would wrongly fail.
            openBlock();
            block();
            expect("until");
            expression();
            closeBlock();
        } else if (is("if")) {
            ++i;
            expression();
            expect("then");
            scopedBlock();
            while (is("elseif")) {
                ++i;
                expression();
                expect("then");
                scopedBlock();
            }
            if (is("else")) {
                ++i;
                scopedBlock();
            }
            expect("end");
        } else if (is("for")) {
            ++i;
            std::vector<const Token*> names{&at()};
            ++i;
            if (is("=")) {
                ++i;
                expression();
                expect(",");
                expression();
                if (is(",")) {
                    ++i;
                    expression();
                }
            } else {
                while (is(",")) {
                    names.push_back(&at(1));
                    i += 2;
                }
                expect("in");
                const Token* first = nullptr;
                std::size_t count = 0;
                expressionList(first, count);
            }
            expect("do");
            // The names go to the block around the loop, not to its body. That changes no verdict,
            // because loop variables are not followable and count only as further bindings of
            // their names.
            for (const Token* name : names) {
                bind(name->text, name->pos);
            }
            scopedBlock();
            expect("end");
        } else if (is("function")) {
            ++i;
            const Token& name = at();
            ++i;
            // Only function f() binds f. In function a.b:c() a field is set, so no name is bound,
            // and the last separator read tells whether the body has a self.
            bool plain = true;
            bool method = false;
            while (is(".") || is(":")) {
                method = is(":");
                plain = false;
                i += 2;
            }
            if (plain) {
                bind(name.text, name.pos);
            }
            body(method);
        } else if (is("local") && is("function", 1)) {
            bind(at(2).text, at(2).pos);
            i += 3;
            body(false);
        } else if (is("local")) {
            ++i;
            std::vector<const Token*> names;
            for (;;) {
                names.push_back(&at());
                ++i;
                if (is("<")) {
                    // An attribute such as <const> is three tokens.
                    i += 3;
                }
                if (!is(",")) {
                    break;
                }
                ++i;
            }
            const Token* first = nullptr;
            std::size_t firstCount = 0;
            std::size_t count = 0;
            if (is("=")) {
                ++i;
                count = expressionList(first, firstCount);
            }
            // A literal can be followed only when one name gets one value. In local x, y = "us",
            // "de" neither x nor y is followable.
            const bool sole = names.size() == 1 && count == 1;
            for (const Token* name : names) {
                // A local kb_layout without a value sets nothing and is only bound.
                if (count > 0 && name->text == key) {
                    setting(name->pos, first, firstCount, names.size(), count);
                }
                bind(name->text, name->pos, sole && isLiteral(first, firstCount),
                     sole ? first : nullptr);
            }
        } else {
            std::vector<Target> targets{suffixed()};
            // A call and an assignment begin alike and are told apart by what follows the first
            // prefix expression. Settings in the arguments of a call have been noted by then, so
            // nothing more is to be done for it.
            if (!is("=") && !is(",")) {
                return;  // a call
            }
            while (is(",")) {
                ++i;
                targets.push_back(suffixed());
            }
            expect("=");
            const Token* first = nullptr;
            std::size_t firstCount = 0;
            const std::size_t count = expressionList(first, firstCount);
            const bool sole = targets.size() == 1 && count == 1;
            // Every target is handed the first value, which is enough: with more than one target
            // setting() records a failure and does not look at the value.
            for (const Target& target : targets) {
                if (target.key) {
                    setting(*target.key, first, firstCount, targets.size(), count);
                }
                if (target.plain != nullptr) {
                    bind(target.plain->text, target.plain->pos,
                         sole && isLiteral(first, firstCount), sole ? first : nullptr);
                }
            }
        }
    }
};

ModelResult model(std::string_view text) {
    Model m;
    m.text = text;
    std::optional<std::vector<Token>> tokens = tokenize(text);
    FUZZ_CHECK(tokens.has_value());  // Lua loaded the text
    m.tokens = std::move(*tokens);
    m.block();
    // block() also stops at a stray "end" or "until", so the cursor must be shown to have used up
    // every token.
    FUZZ_CHECK(m.i == m.tokens.size());
    for (const Model::Use& use : m.uses) {
        std::vector<const Model::Binding*> found;
        for (const Model::Binding& binding : m.bindings) {
            if (binding.name == use.name) {
                found.push_back(&binding);
            }
        }
        // A name is followed only if it is bound once in the whole text, to a lone literal, before
        // the use and in a block still open there. With x = "us" and a later x = "de" inside an
        // if, x has two bindings and the setting fails. A name with no binding fails as well.
        if (found.size() == 1 && found[0]->followable && found[0]->pos < use.key &&
            std::find(use.open.begin(), use.open.end(), found[0]->block) != use.open.end()) {
            m.addLiteral(*found[0]->literal);
        } else {
            m.failures.push_back({use.key, Verdict::variable, use.name});
        }
    }
    ModelResult result;
    if (!m.failures.empty()) {
        // One failure outweighs all good settings, and the earliest key in the text is the one
        // reported. The list itself is out of order, since variables are settled last and nested
        // tables come before the setting around them.
        const auto first = std::min_element(
            m.failures.begin(), m.failures.end(),
            [](const Model::Failure& a, const Model::Failure& b) { return a.key < b.key; });
        return {first->verdict, lineOf(text, first->key), first->variable, {}};
    }
    std::sort(m.spans.begin(), m.spans.end());
    // Two settings that use the same variable add the same literal twice, but it must be switched
    // once. unique drops only neighbours, so the sort has to come first; the checks and the
    // rebuilt output also rely on ascending spans.
    m.spans.erase(std::unique(m.spans.begin(), m.spans.end()), m.spans.end());
    result.spans = m.spans;
    result.verdict = m.spans.empty() ? Verdict::noSetting : Verdict::switched;
    return result;
}

std::string expectedMessage(const ModelResult& result) {
    // Only the beginning of each message is modelled, up to the advice that follows it. noSetting
    // has no line to name.
    const std::string at = std::string(configFile) + ":" + std::to_string(result.line) + ": ";
    switch (result.verdict) {
        case Verdict::expression:
            return at + "kb_layout is set by an expression, not a string; ";
        case Verdict::variable:
            return at + "kb_layout is set to " + result.variable + ", which ";
        case Verdict::multiple:
            return at + "kb_layout is set in a multiple assignment; ";
        case Verdict::longString:
            return at + "kb_layout is set to a long string, [[...]]; ";
        case Verdict::escaped:
            return at + "kb_layout is set to a string with an escape (\\); ";
        case Verdict::noSetting:
            return std::string(configFile) + " holds no kb_layout setting in code; ";
        case Verdict::switched:
            break;
    }
    return {};
}

// --- The interpreter's loader.

bool loadsAsLua(std::string_view text) {
    static lua_State* const state = luaL_newstate();
    // As the file loader: the byte-order mark and a "#" first line go, its
    // LF stays.
    const std::string_view code = text.substr(firstCodeByte(text));
    // Mode "t" refuses precompiled chunks, so only source text counts as Lua. The chunk is
    // compiled and not run. The state lives across inputs, and clearing the stack after each load
    // keeps functions and error texts from piling up.
    const int status = luaL_loadbufferx(state, code.data(), code.size(), "=f", "t");
    lua_settop(state, 0);
    return status == LUA_OK;
}

// Whether `message` is of text that does not lex, "f.lua:N: unfinished ...";
// the layout name that a message shows may hold any bytes.
bool isLexError(std::string_view message) {
    const std::string prefix = std::string(configFile) + ":";
    if (!message.starts_with(prefix)) {
        return false;
    }
    std::size_t pos = prefix.size();
    while (pos < message.size() && isDigit(message[pos])) {
        ++pos;
    }
    return message.substr(pos).starts_with(": unfinished ");
}

std::string luaValueOf(const std::string& literal) {
    static lua_State* const state = luaL_newstate();
    // The literal is run as a chunk of its own, which can do no more than return the string. The
    // result is copied by length because a value may hold NUL bytes; if anything fails it is
    // empty, which matches no key.
    const std::string chunk = "return " + literal;
    std::string value;
    if (luaL_loadbufferx(state, chunk.data(), chunk.size(), "=k", "t") == LUA_OK &&
        lua_pcall(state, 0, 1, 0) == LUA_OK && lua_type(state, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* bytes = lua_tolstring(state, -1, &length);
        value.assign(bytes, length);
    }
    lua_settop(state, 0);
    return value;
}

// `text` with comments put between every two of its tokens, of kinds that
// `seed` picks; none holds a line end, so every line keeps its number.
std::string withComments(std::string_view text, const std::vector<Token>& tokens,
                         std::size_t seed) {
    static constexpr std::array<std::string_view, 4> comments = {
        " --[[c]] ", "--[==[ ]] ]==]", " --[[a]]--[[b]]--[[c]]--[[d]]--[[e]] ", ""};
    // Everything before the first token is copied first, so a byte-order mark or a "#" line keeps
    // its place at the start.
    std::string out(text.substr(0, tokens.empty() ? text.size() : tokens.front().pos));
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const std::size_t end = tokens[t].pos + tokens[t].text.size();
        out.append(tokens[t].text);
        if (t + 1 < tokens.size()) {
            // The spaces matter: a minus directly before "--[==[" would read as "--" and "-[==[",
            // a comment to the end of the line. The comment goes right behind the token and before
            // the original gap, so it cannot land inside a line comment already there.
            out.append(" ").append(comments[(seed + t) % comments.size()]).append(" ");
        }
        out.append(
            text.substr(end, (t + 1 < tokens.size() ? tokens[t + 1].pos : text.size()) - end));
    }
    return out;
}

std::string nextName(std::string_view current, const std::vector<std::string>& layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // Names are compared by their fields, and the first equal one decides. With us, de, fr the
        // name fr is at 2 and leads to (2 + 1) % 3 = 0, us; an unknown name also leads to us. The
        // list must not be empty.
        if (fields(layouts[i]) == fields(current)) {
            return layouts[(i + 1) % layouts.size()];
        }
    }
    return layouts.front();
}

}  // namespace

// Each input goes through findNames, the whole edit, the scan, the parse and the loader. The
// checks up to the loader's verdict hold for arbitrary bytes; those after it need text that Lua
// accepts, because the model relies on that. The last part rebuilds the edited text from the
// model's spans and compares it byte for byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    std::vector<std::string> layouts = {"us", "de", "fr"};
    if (nul != std::string::npos) {
        // A NUL with no name behind it means an empty list, not the default one, so the edit with
        // nothing to switch to is reached as well.
        layouts.clear();
        std::string_view rest = std::string_view(input).substr(nul + 1);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string name = trimmed(rest.substr(0, end));
            if (!name.empty()) {
                layouts.push_back(name);
            }
            // The last name may lack its LF; end + 1 would then pass the end of the text, so it is
            // capped.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    std::string layoutText;
    for (const std::string& name : layouts) {
        layoutText.append(name).push_back('\n');
    }

    const std::string_view example = layouts.empty() ? "us" : std::string_view(layouts.front());
    const Result<std::vector<NamePlace>> found = luaSyntax().findNames(text, configFile, example);
    const Result<std::string> edited = editLayouts(text, layoutText, luaSyntax(), configFile);
    const bool loads = loadsAsLua(text);
    if (found.error) {
        FUZZ_CHECK(edited.error && edited.error->text == found.error->text);
        // Text that does not lex does not load either.
        if (isLexError(found.error->text)) {
            FUZZ_CHECK(!loads);
        }
    }
    // Every search of the scan that the processor runs comes to one answer
    // (a text this short is scanned with SSE2 unless asked otherwise).
    const std::optional<LuaAnswer> chosen = scanLua(text);
    for (const LuaSearch search :
         {LuaSearch::portable, LuaSearch::sse2, LuaSearch::avx2, LuaSearch::avx512}) {
        // The comparison relies on the searches being declared from the narrowest to the widest.
        if (search <= luaWidestSearch()) {
            const std::optional<LuaAnswer> scanned = scanLua(text, search);
            FUZZ_CHECK(scanned.has_value() == chosen.has_value());
            if (scanned) {
                FUZZ_CHECK(scanned->lexError.fault == chosen->lexError.fault &&
                           scanned->lexError.begin == chosen->lexError.begin &&
                           scanned->failure.pos == chosen->failure.pos &&
                           scanned->failure.reason == chosen->failure.reason &&
                           scanned->places == chosen->places);
            }
        }
    }
    if (!loads) {
        return 0;
    }

    // Where the scan decides, it decides as the parse, which reads the text
    // without it.
    const LuaAnswer parsed = parseLua(text);
    // An empty answer means that the scan leaves the text undecided, and then there is nothing to
    // compare with the parse.
    if (const std::optional<LuaAnswer> scanned = scanLua(text)) {
        FUZZ_CHECK(scanned->lexError.fault == parsed.lexError.fault &&
                   scanned->tooDeepAt == parsed.tooDeepAt);
        FUZZ_CHECK(scanned->failure.pos == parsed.failure.pos &&
                   scanned->failure.reason == parsed.failure.reason &&
                   scanned->failure.variable == parsed.failure.variable);
        // Beside a refusal the places do not count.
        if (parsed.failure.pos == luaNoEnd) {
            FUZZ_CHECK(scanned->places == parsed.places);
        }
    }

    // Against the model: the same places, or a failure of the same kind at
    // the same line.
    const ModelResult expected = model(text);

    // Comments between the tokens change nothing but the places' offsets.
    const std::string commented = withComments(text, *tokenize(text), size);
    FUZZ_CHECK(loadsAsLua(commented));
    const Result<std::vector<NamePlace>> throughComments =
        luaSyntax().findNames(commented, configFile, example);
    FUZZ_CHECK(throughComments.error.has_value() == found.error.has_value());
    if (found.error) {
        FUZZ_CHECK(throughComments.error->text == found.error->text);
    } else {
        FUZZ_CHECK(throughComments.value.size() == found.value.size());
        for (std::size_t i = 0; i < found.value.size(); ++i) {
            // Offsets differ between the two texts, so the names at the places are compared
            // instead.
            FUZZ_CHECK(luaSyntax().spanAt(commented, throughComments.value[i]).name ==
                       luaSyntax().spanAt(text, found.value[i]).name);
        }
    }
    if (expected.verdict != Verdict::switched) {
        FUZZ_CHECK(found.error.has_value());
        FUZZ_CHECK(found.error->text.starts_with(expectedMessage(expected)));
        return 0;
    }
    FUZZ_CHECK(!found.error);
    FUZZ_CHECK(found.value.size() == expected.spans.size());
    for (std::size_t i = 0; i < found.value.size(); ++i) {
        const NameSpan span = luaSyntax().spanAt(text, found.value[i]);
        // Comparing by index checks the order too: findNames has to give its places in ascending
        // order, as the model does.
        FUZZ_CHECK(span.begin == expected.spans[i].first && span.end == expected.spans[i].second);
    }

    // The edit writes each next name into its literal and keeps every other
    // byte, or fails before anything when a name cannot stand in its literal.
    std::string output;
    // The end of the part already taken from the source. For kb_layout = "us" with the span 13 to
    // 15, the first 13 bytes are copied, the next name is added, and copying goes on from 15 with
    // the closing quote.
    std::size_t copied = 0;
    std::optional<std::string> cannotStand;
    for (const auto& [begin, end] : expected.spans) {
        // With an empty list each name stays as it is, so the output must equal the input.
        const std::string name =
            layouts.empty() ? text.substr(begin, end - begin)
                            : nextName(std::string_view(text).substr(begin, end - begin), layouts);
        // The byte before the span is the opening quote. Only that kind of quote is ruled out in a
        // name: one with an apostrophe may stand between double quotes. A backslash or line end
        // would not read back as itself in either.
        const char quote = text[begin - 1];
        if (!cannotStand &&
            name.find_first_of(std::string{quote, '\\', '\r', '\n'}) != std::string::npos) {
            // Only the first such name in text order is kept, as it is the one that the error must
            // show.
            cannotStand = name;
        }
        output.append(text, copied, begin - copied).append(name);
        copied = end;
    }
    output.append(text.substr(copied));
    if (cannotStand) {
        FUZZ_CHECK(edited.error && edited.error->text == "layout name \"" + *cannotStand +
                                                             "\" cannot stand in f.lua: the "
                                                             "next run would not read it back");
        return 0;
    }
    FUZZ_CHECK(!edited.error);
    FUZZ_CHECK(edited.value == output);
    FUZZ_CHECK(loadsAsLua(edited.value));
    return 0;
}
