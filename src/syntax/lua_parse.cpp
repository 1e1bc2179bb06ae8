/*
 * Reads a Lua text by recursive descent and keeps no tree: the grammar functions move one shared
 * Parse over the tokens and decide a setting once its value has been read. Plain values go
 * straight into the answer, while a value that is a single name goes to LuaVariables with the
 * blocks open at that point. A token the grammar expects but does not find is passed over without
 * an error. When the first pass ends without an error and LuaVariables holds names, parseLua reads
 * the text again and lets LuaVariables settle those settings before the answer is put in order.
 */
#include "syntax/lua_parse.h"

#include <utility>

#include "syntax/lua_variables.h"

namespace {

using Kind = LuaTokenKind;

// Lua's own parser refuses more nested levels than this (its C stack limit),
// so every file it loads is read whole.
constexpr int maxDepth = 200;

std::string_view spellingOf(std::string_view text, const LuaToken& token) {
    return text.substr(token.begin, token.end - token.begin);
}

// One reading of the text (see LuaVariables for why there are two).
struct Parse {
    std::string_view text;
    std::size_t pos = 0;  // of the lexer
    LuaLexError lexError;
    LuaToken current;
    LuaToken ahead;
    bool hasAhead = false;
    // Set at the end of the text or when nesting is too deep. From then on current stays of kind
    // end and advance does nothing, which is what ends the loops below.
    bool stopped = false;
    std::size_t consumed = 0;  // tokens read past, to tell a one-token value
    int depth = 0;
    std::size_t tooDeepAt = luaNoEnd;
    // Block 0 is the whole text and is not closed, so back() has a block to give even outside
    // every function and loop.
    std::vector<LuaVariables::Block> openBlocks{0};  // innermost last
    // The next number to give out. A number is not used again after its block closes, so two
    // sibling blocks stay distinct, and both passes number the same text alike.
    LuaVariables::Block blocks = 1;
    LuaVariables* variables = nullptr;
    LuaAnswer answer;
};

LuaToken lex(Parse& parse) {
    return nextLuaToken(parse.text, parse.pos, parse.lexError);
}

// Reading past the last token counts as well, so a literal that ends the text still comes to one
// token. Once stopped, the count stands still.
void advance(Parse& parse) {
    if (parse.stopped) {
        return;
    }
    ++parse.consumed;
    if (parse.hasAhead) {
        parse.current = parse.ahead;
        parse.hasAhead = false;
    } else {
        parse.current = lex(parse);
    }
    parse.stopped = parse.current.kind == Kind::end;
}

// Lexes one token further at most. This moves pos but leaves current and consumed alone, so
// looking ahead does not change the size of a value; advance later takes the token from ahead
// instead of lexing it twice.
Kind peek(Parse& parse) {
    if (parse.stopped) {
        return Kind::end;
    }
    if (!parse.hasAhead) {
        parse.ahead = lex(parse);
        parse.hasAhead = true;
    }
    return parse.ahead.kind;
}

// On a mismatch nothing moves. Callers that ignore the result therefore treat a missing token as
// if it had been there.
bool accept(Parse& parse, Kind kind) {
    if (parse.current.kind != kind) {
        return false;
    }
    advance(parse);
    return true;
}

// The depth goes up even when the level is refused, so each call needs its leaveLevel whatever it
// returns. With a limit of 200, the 201st open level is refused, and turning current into an end
// token makes the whole recursion unwind.
bool enterLevel(Parse& parse) {
    if (++parse.depth > maxDepth) {
        // Callers that are still unwinding can be refused again, so only the first place is kept.
        if (parse.tooDeepAt == luaNoEnd) {
            parse.tooDeepAt = parse.current.begin;
        }
        parse.stopped = true;
        parse.current = {Kind::end, parse.current.begin, parse.current.begin};
        return false;
    }
    return true;
}

void leaveLevel(Parse& parse) {
    --parse.depth;
}

void openBlock(Parse& parse) {
    parse.openBlocks.push_back(parse.blocks++);
}

void closeBlock(Parse& parse) {
    parse.openBlocks.pop_back();
}

// Without a literal the name is bound as not followable, as for parameters, loop variables and
// functions, whose value is not one string.
void bind(Parse& parse, std::string_view name, bool followable = false,
          const LuaToken& literal = {}) {
    parse.variables->bind(name, parse.openBlocks.back(), followable, literal);
}

void bindToken(Parse& parse, const LuaToken& name) {
    if (name.kind == Kind::name) {
        bind(parse, spellingOf(parse.text, name));
    }
}

// An expression as the rule sees it: its first token, and how many it took.
struct Value {
    LuaToken first;
    std::size_t tokens = 0;
};

// Parentheses and operators count as tokens: "us" passes with one, while ("us") has three and does
// not.
bool isOneLiteral(const Value& value) {
    return value.tokens == 1 && isSwitchableLuaLiteral(value.first);
}

// A setting with `targets` targets and `values` values, the first `value`.
// Of several targets or values the setting is one; but a first value that is
// more than one token is an expression whatever follows it, since only a
// parse would find where it ends.
void decideSetting(Parse& parse, std::size_t key, const Value& value, std::size_t targets = 1,
                   std::size_t values = 1) {
    const bool oneName = value.tokens == 1 && value.first.kind == Kind::name;
    const bool plain = value.tokens == 1 && isLuaPlainValue(value.first.kind);
    if (targets > 1 || ((plain || oneName) && values > 1)) {
        refuseLuaSetting(parse.answer, key, LuaRefusal::multiple);
    } else if (plain) {
        settleLuaPlainValue(parse.answer, parse.text, key, value.first);
    } else if (oneName) {
        // The open blocks are handed over now, since by the time the names are settled the stack
        // has changed.
        parse.variables->use(value.first, key, parse.openBlocks);
    } else {
        refuseLuaSetting(parse.answer, key, LuaRefusal::expression);
    }
}

Value parseExpression(Parse& parse);
void parseBlock(Parse& parse);

// What ends a block: the end of the text, or a word that closes one.
bool endsBlock(Kind kind) {
    return kind == Kind::end || kind == Kind::kElse || kind == Kind::kElseif ||
           kind == Kind::kEnd || kind == Kind::kUntil;
}

struct ValueList {
    Value first;
    std::size_t count = 0;
};

// Only the first value is kept, because with more than one the count alone decides. The others are
// still parsed, as a table or function among them may hold settings of its own.
ValueList parseExpressionList(Parse& parse) {
    ValueList list{parseExpression(parse), 1};
    while (accept(parse, Kind::comma)) {
        parseExpression(parse);
        ++list.count;
    }
    return list;
}

void parseTable(Parse& parse) {
    advance(parse);  // {
    while (parse.current.kind != Kind::closeBrace && !parse.stopped) {
        // A name alone may begin a list item, as in { a, b.c }, so only a "=" right after it makes
        // it a field's key. The field binds no variable.
        if (parse.current.kind == Kind::name && peek(parse) == Kind::assign) {
            const LuaToken key = parse.current;
            advance(parse);
            advance(parse);
            const Value value = parseExpression(parse);
            if (isLuaKeyName(parse.text, key)) {
                decideSetting(parse, key.begin, value);
            }
        } else if (parse.current.kind == Kind::openBracket) {
            advance(parse);
            const Value key = parseExpression(parse);
            accept(parse, Kind::closeBracket);
            accept(parse, Kind::assign);
            const Value value = parseExpression(parse);
            // A computed key such as ["kb" .. "_layout"] has three tokens and names no setting,
            // though its value has been read for settings nested in it.
            if (key.tokens == 1 && isLuaKeyString(parse.text, key.first)) {
                decideSetting(parse, key.first.begin, value);
            }
        } else {
            parseExpression(parse);
        }
        if (!accept(parse, Kind::comma) && !accept(parse, Kind::semicolon)) {
            break;
        }
    }
    accept(parse, Kind::closeBrace);
}

// A function's parameters and body; `method` adds the implicit "self".
void parseBody(Parse& parse, bool method) {
    openBlock(parse);
    if (method) {
        bind(parse, "self");
    }
    if (accept(parse, Kind::openParen)) {
        while (parse.current.kind == Kind::name || parse.current.kind == Kind::ellipsis) {
            bindToken(parse, parse.current);
            advance(parse);
            if (!accept(parse, Kind::comma)) {
                break;
            }
        }
        accept(parse, Kind::closeParen);
    }
    parseBlock(parse);
    closeBlock(parse);
    accept(parse, Kind::kEnd);
}

void parseCallArguments(Parse& parse) {
    switch (parse.current.kind) {
        case Kind::string:
        case Kind::longString:
            advance(parse);
            break;
        case Kind::openBrace:
            parseTable(parse);
            break;
        default:
            advance(parse);  // (
            // An empty list must not reach parseExpressionList: parseSuffixed would take the ")"
            // for a stray token and read past it.
            if (parse.current.kind != Kind::closeParen) {
                parseExpressionList(parse);
            }
            accept(parse, Kind::closeParen);
            break;
    }
}

// What an assignment's target is to the rule: the setting it makes, if any,
// and the name it binds, if it is a plain name.
struct Target {
    std::size_t key = luaNoEnd;
    LuaToken plainName;  // kind end unless the target is one name
};

// Each suffix replaces the target, so only the last one counts. In a.b.kb_layout the name a is
// dropped at the first dot and the key is set at the last; in kb_layout.x the key is dropped
// again, and a call leaves a target that sets and binds nothing.
Target parseSuffixed(Parse& parse) {
    Target target;
    if (parse.current.kind == Kind::name) {
        target.plainName = parse.current;
        if (isLuaKeyName(parse.text, parse.current)) {
            target.key = parse.current.begin;
        }
        advance(parse);
    } else if (accept(parse, Kind::openParen)) {
        parseExpression(parse);
        accept(parse, Kind::closeParen);
    } else {
        // Moving on by a token here is also what lets parseBlock's loop come to an end on text
        // that fits no statement.
        advance(parse);  // not Lua; read past it
        return target;
    }
    for (;;) {
        switch (parse.current.kind) {
            case Kind::dot: {
                advance(parse);
                // Copied before accept moves current on. If it is not a name, isLuaKeyName is
                // false for it and the target has no key.
                const LuaToken field = parse.current;
                accept(parse, Kind::name);
                target = {isLuaKeyName(parse.text, field) ? field.begin : luaNoEnd, {}};
                break;
            }
            case Kind::openBracket: {
                advance(parse);
                const Value index = parseExpression(parse);
                accept(parse, Kind::closeBracket);
                const bool namesKey = index.tokens == 1 && isLuaKeyString(parse.text, index.first);
                target = {namesKey ? index.first.begin : luaNoEnd, {}};
                break;
            }
            case Kind::colon:
                advance(parse);
                accept(parse, Kind::name);
                parseCallArguments(parse);
                target = {};
                break;
            case Kind::openParen:
            case Kind::string:
            case Kind::longString:
            case Kind::openBrace:
                parseCallArguments(parse);
                target = {};
                break;
            default:
                return target;
        }
    }
}

// Reads one operand with its unary operators. Each unary operator opens a level, since a long run
// of them, as in not not not x, recurses once for each.
void parseOperand(Parse& parse) {
    switch (parse.current.kind) {
        case Kind::kNot:
        case Kind::minus:
        case Kind::hash:
        case Kind::tilde:
            advance(parse);
            if (enterLevel(parse)) {
                parseOperand(parse);
            }
            leaveLevel(parse);
            break;
        case Kind::number:
        case Kind::string:
        case Kind::longString:
        case Kind::kNil:
        case Kind::kTrue:
        case Kind::kFalse:
        case Kind::ellipsis:
            advance(parse);
            break;
        case Kind::openBrace:
            parseTable(parse);
            break;
        case Kind::kFunction:
            advance(parse);
            parseBody(parse, false);
            break;
        default:
            parseSuffixed(parse);
            break;
    }
}

// Operators are read in a flat loop without precedence, because callers need only the first token
// and the token count. For "a" .. b the count goes from n to n + 3, so the value is an expression;
// for "us" alone it goes to n + 1.
Value parseExpression(Parse& parse) {
    Value value{parse.current, 0};
    const std::size_t start = parse.consumed;
    if (enterLevel(parse)) {
        parseOperand(parse);
        while (isLuaBinaryOperator(parse.current.kind)) {
            advance(parse);
            parseOperand(parse);
        }
    }
    leaveLevel(parse);
    value.tokens = parse.consumed - start;
    return value;
}

void parseScopedBlock(Parse& parse) {
    openBlock(parse);
    parseBlock(parse);
    closeBlock(parse);
}

// The names are bound only after the values are read, as in Lua, where the right side of local x =
// x still means the outer x.
void parseLocal(Parse& parse) {
    std::vector<LuaToken> names;
    while (parse.current.kind == Kind::name) {
        names.push_back(parse.current);
        advance(parse);
        if (accept(parse, Kind::less)) {
            accept(parse, Kind::name);
            accept(parse, Kind::greater);
        }
        if (!accept(parse, Kind::comma)) {
            break;
        }
    }
    const bool assigns = accept(parse, Kind::assign);
    const ValueList values = assigns ? parseExpressionList(parse) : ValueList{};
    // Only one name with one value pairs the two for certain, so local a, b = "us", "de" binds
    // both names as not followable.
    const bool sole = names.size() == 1 && values.count == 1;
    for (const LuaToken& name : names) {
        // Decided before the bind below, so that in local kb_layout = kb_layout the use is noted
        // ahead of the new binding. A bare local kb_layout sets nothing but is still bound.
        if (assigns && isLuaKeyName(parse.text, name)) {
            decideSetting(parse, name.begin, values.first, names.size(), values.count);
        }
        bind(parse, spellingOf(parse.text, name), sole && isOneLiteral(values.first),
             values.first.first);
    }
}

void parseExpressionStatement(Parse& parse) {
    const Target first = parseSuffixed(parse);
    if (parse.current.kind != Kind::assign && parse.current.kind != Kind::comma) {
        return;  // a call
    }
    // Only the targets that set the key or bind a name are kept.
    std::vector<Target> kept;
    // Counts the targets that are not kept as well: in t.x, kb_layout = 1, "us" only the second is
    // kept, yet the setting is one of two and is refused as multiple.
    std::size_t targets = 1;
    const auto keep = [&](const Target& target) {
        if (target.key != luaNoEnd || target.plainName.kind == Kind::name) {
            kept.push_back(target);
        }
    };
    keep(first);
    while (accept(parse, Kind::comma)) {
        keep(parseSuffixed(parse));
        ++targets;
    }
    if (!accept(parse, Kind::assign)) {
        return;
    }
    const ValueList values = parseExpressionList(parse);
    const bool sole = targets == 1 && values.count == 1;
    for (const Target& target : kept) {
        // A plain kb_layout = "us" does both: it is a setting, and it binds a variable that
        // another setting may name as its value.
        if (target.key != luaNoEnd) {
            decideSetting(parse, target.key, values.first, targets, values.count);
        }
        if (target.plainName.kind == Kind::name) {
            bind(parse, spellingOf(parse.text, target.plainName),
                 sole && isOneLiteral(values.first), values.first.first);
        }
    }
}

// Covers both for i = 1, 3 do and for k, v in pairs(t) do. The loop's names are bound without a
// literal, and one spelled kb_layout is not a setting.
void parseFor(Parse& parse) {
    advance(parse);  // for
    bindToken(parse, parse.current);
    accept(parse, Kind::name);
    if (accept(parse, Kind::assign)) {
        parseExpressionList(parse);
    } else {
        while (accept(parse, Kind::comma)) {
            bindToken(parse, parse.current);
            accept(parse, Kind::name);
        }
        accept(parse, Kind::kIn);
        parseExpressionList(parse);
    }
    accept(parse, Kind::kDo);
    parseScopedBlock(parse);
    accept(parse, Kind::kEnd);
}

// Only function f() binds a name; M.f and M:f store into a table. The name is bound before
// parseBody opens the function's block, so it belongs to the block around it.
void parseFunctionStatement(Parse& parse) {
    advance(parse);  // function
    const LuaToken first = parse.current;
    accept(parse, Kind::name);
    bool plainName = true;
    while (accept(parse, Kind::dot)) {
        accept(parse, Kind::name);
        plainName = false;
    }
    const bool method = accept(parse, Kind::colon);
    if (method) {
        accept(parse, Kind::name);
        plainName = false;
    }
    if (plainName) {
        bindToken(parse, first);
    }
    parseBody(parse, method);
}

// One "end" closes the whole chain, so it is accepted once after the last branch, while each
// branch has a block of its own.
void parseIf(Parse& parse) {
    do {
        advance(parse);  // if, elseif
        parseExpression(parse);
        accept(parse, Kind::kThen);
        parseScopedBlock(parse);
    } while (parse.current.kind == Kind::kElseif);
    if (accept(parse, Kind::kElse)) {
        parseScopedBlock(parse);
    }
    accept(parse, Kind::kEnd);
}

void parseStatement(Parse& parse) {
    // A refused level has already turned current into an end token, so returning here also ends
    // the parseBlock loop that called.
    if (!enterLevel(parse)) {
        leaveLevel(parse);
        return;
    }
    switch (parse.current.kind) {
        case Kind::semicolon:
        case Kind::kBreak:
            advance(parse);
            break;
        case Kind::kIf:
            parseIf(parse);
            break;
        case Kind::kWhile:
            advance(parse);
            parseExpression(parse);
            accept(parse, Kind::kDo);
            parseScopedBlock(parse);
            accept(parse, Kind::kEnd);
            break;
        case Kind::kDo:
            advance(parse);
            parseScopedBlock(parse);
            accept(parse, Kind::kEnd);
            break;
        case Kind::kFor:
            parseFor(parse);
            break;
        case Kind::kRepeat:
            // The condition after "until" still sees the block's locals.
            advance(parse);
            openBlock(parse);
            parseBlock(parse);
            accept(parse, Kind::kUntil);
            parseExpression(parse);
            closeBlock(parse);
            break;
        case Kind::kFunction:
            parseFunctionStatement(parse);
            break;
        case Kind::kLocal:
            advance(parse);
            if (accept(parse, Kind::kFunction)) {
                // Bound before the body is read, since a local function can call itself by name.
                bindToken(parse, parse.current);
                accept(parse, Kind::name);
                parseBody(parse, false);
            } else {
                parseLocal(parse);
            }
            break;
        case Kind::doubleColon:
            advance(parse);
            accept(parse, Kind::name);
            accept(parse, Kind::doubleColon);
            break;
        case Kind::kGoto:
            advance(parse);
            accept(parse, Kind::name);
            break;
        case Kind::kReturn:
            advance(parse);
            // A bare return must leave an "end" or "until" for the block around it;
            // parseExpressionList would read past that word as a stray token.
            if (!endsBlock(parse.current.kind) && parse.current.kind != Kind::semicolon) {
                parseExpressionList(parse);
            }
            accept(parse, Kind::semicolon);
            break;
        default:
            parseExpressionStatement(parse);
            break;
    }
    leaveLevel(parse);
}

// Leaves the closing word unread, for the caller to accept or, at the top level, for parsePass to
// skip.
void parseBlock(Parse& parse) {
    while (!endsBlock(parse.current.kind)) {
        parseStatement(parse);
    }
}

// One reading of the text.
Parse parsePass(std::string_view text, LuaVariables& variables) {
    Parse parse;
    parse.text = text;
    parse.pos = luaCodeBegin(text);
    parse.variables = &variables;
    // Room for the most places the text can hold: 1300 bytes give 1300 / 13 + 1 = 101.
    parse.answer.places.reserve(text.size() / luaMinSettingSize + 1);
    parse.openBlocks.reserve(std::size_t{2} * maxDepth);
    parse.current = lex(parse);
    // The first token does not come through advance, so an empty text has to be noticed here.
    parse.stopped = parse.current.kind == Kind::end;
    // parseBlock also returns at a stray closing word. Skipping it and going on keeps the settings
    // after it in the answer.
    while (!parse.stopped) {
        parseBlock(parse);
        advance(parse);  // an "end" or the like that closes nothing
    }
    // The parse stopped early, so the rest of the text has not been lexed yet.
    if (parse.tooDeepAt != luaNoEnd) {
        // A lexical error anywhere comes first, as it does for the scan.
        while (parse.lexError.fault == LuaLexFault::none && lex(parse).kind != Kind::end) {
        }
    }
    return parse;
}

// The answer of a pass.
LuaAnswer answerOf(Parse& parse) {
    // A literal that two settings reach is switched once.
    orderPlaces(parse.answer.places);
    // The lexer and enterLevel write into the Parse, so both results are copied before the answer
    // is moved out. A Parse can give its answer only once.
    parse.answer.lexError = parse.lexError;
    parse.answer.tooDeepAt = parse.tooDeepAt;
    return std::move(parse.answer);
}

}  // namespace

LuaAnswer parseLua(std::string_view text) {
    LuaVariables variables(text);
    {
        // The inner block frees the first pass, with the places it reserved, before the second
        // reserves its own.
        Parse first = parsePass(text, variables);
        // An error outranks any setting, and without names nothing is left to settle, so in these
        // cases the first answer is final.
        if (first.lexError.fault != LuaLexFault::none || first.tooDeepAt != luaNoEnd ||
            !variables.anyNames()) {
            return answerOf(first);
        }
    }
    variables.followNames();
    // The second pass starts from an empty answer and decides the plain settings anew, so nothing
    // from the first is counted twice.
    Parse second = parsePass(text, variables);
    // Must come before answerOf, which puts the places in order and moves the answer away.
    variables.settle(second.answer);
    return answerOf(second);
}
