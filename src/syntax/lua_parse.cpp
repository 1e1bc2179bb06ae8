#include "syntax/lua_parse.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "unicode_space.h"

namespace {

using Kind = LuaTokenKind;

constexpr std::string_view settingKey = "kb_layout";

// Lua's own parser refuses more nested levels than this (its C stack limit),
// so every file it loads is read whole.
constexpr int maxDepth = 200;

std::string_view spellingOf(std::string_view text, const LuaToken& token) {
    return text.substr(token.begin, token.end - token.begin);
}

std::string_view contentOf(std::string_view text, const LuaToken& literal) {
    return text.substr(literal.begin + 1, literal.end - literal.begin - 2);
}

// Places, counts and blocks held in 32 bits (luaMaxTextSize).
using Offset = std::uint32_t;

// The bindings of one name that a setting takes as its value.
struct Binding {
    Offset count = 0;  // 0, 1, or 2 for more
    Offset pos = 0;
    Offset block = 0;
    Offset literalBegin = 0;
    Offset literalEnd = 0;
    bool followable = false;  // the one binding is NAME = "..." or local NAME = "..."
    bool added = false;       // its literal is among the places to switch
};

// A setting whose value is a name, and whether a binding of the name was in
// sight there: made before it, in its block or an enclosing one.
struct VariableUse {
    Offset binding = 0;
    Offset key = 0;
    bool inSight = false;
};

// Room for as many items as `text` can hold when each takes at least
// `minSize` of its bytes (see luaMinSettingSize).
template <typename T>
void reserveFor(std::vector<T>& items, std::string_view text, std::size_t minSize) {
    items.reserve(text.size() / minSize + 1);
}

// The fewest bytes of a setting that takes a variable, kb_layout=m and a
// byte before the next.
constexpr std::size_t minVariableSettingSize = 12;

// Sorts the names and keeps one of each.
void sortUnique(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The text is parsed once for its settings and the names they take as
// values, and, where there are such names, once more with the bindings of
// those names; the first pass keeps no binding, so the memory of neither
// grows with the names a file binds.
struct Parse {
    std::string_view text;
    std::size_t pos = 0;  // of the lexer
    LuaLexError lexError;
    LuaToken current;
    LuaToken ahead;
    bool hasAhead = false;
    bool stopped = false;
    std::size_t consumed = 0;  // tokens read past, to tell a one-token value
    int depth = 0;
    std::size_t tooDeepAt = luaNoEnd;
    std::vector<Offset> openBlocks{0};  // innermost last
    Offset blocks = 1;
    const std::vector<std::string_view>* tracked = nullptr;  // sorted; null in the first pass
    std::vector<std::string_view> valueNames;                // of the first pass
    std::size_t uniqueValueNames = 0;                        // of them, when last made unique
    std::vector<Binding> bindings;                           // one per tracked name
    std::vector<VariableUse> uses;
    LuaAnswer answer;
};

LuaToken lex(Parse& parse) {
    return nextLuaToken(parse.text, parse.pos, parse.lexError);
}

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

bool accept(Parse& parse, Kind kind) {
    if (parse.current.kind != kind) {
        return false;
    }
    advance(parse);
    return true;
}

bool enterLevel(Parse& parse) {
    if (++parse.depth > maxDepth) {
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

// The index of `name` among the tracked names, or luaNoEnd.
std::size_t trackedIndex(const Parse& parse, std::string_view name) {
    if (parse.tracked == nullptr) {
        return luaNoEnd;
    }
    const std::vector<std::string_view>& names = *parse.tracked;
    const auto found = std::lower_bound(names.begin(), names.end(), name);
    return found != names.end() && *found == name ? static_cast<std::size_t>(found - names.begin())
                                                  : luaNoEnd;
}

void bind(Parse& parse, std::string_view name, std::size_t pos, bool followable = false,
          const LuaToken& literal = {}) {
    const std::size_t index = trackedIndex(parse, name);
    if (index == luaNoEnd) {
        return;
    }
    Binding& binding = parse.bindings[index];
    binding.count = std::min<Offset>(binding.count + 1, 2);
    binding.followable = followable;
    binding.pos = static_cast<Offset>(pos);
    binding.block = parse.openBlocks.back();
    binding.literalBegin = static_cast<Offset>(literal.begin);
    binding.literalEnd = static_cast<Offset>(literal.end);
}

void bindToken(Parse& parse, const LuaToken& name) {
    if (name.kind == Kind::name) {
        bind(parse, spellingOf(parse.text, name), name.begin);
    }
}

// An expression as the rule sees it: its first token, and how many it took.
struct Value {
    LuaToken first;
    std::size_t tokens = 0;
};

bool isOneLiteral(const Value& value) {
    return value.tokens == 1 && isSwitchableLuaLiteral(value.first);
}

// A value that is one name: a variable, followed to its binding.
void useVariable(Parse& parse, std::size_t key, const LuaToken& value) {
    const std::string_view name = spellingOf(parse.text, value);
    if (parse.tracked == nullptr) {
        // A file that uses a few names many times would fill the list with
        // copies, so they are dropped whenever it has doubled since the last
        // time: it holds at most twice the names there are, at a cost that
        // stays linear in the names added.
        std::vector<std::string_view>& names = parse.valueNames;
        if (names.size() >= 2 * std::max<std::size_t>(parse.uniqueValueNames, 1024)) {
            sortUnique(names);
            parse.uniqueValueNames = names.size();
        }
        names.push_back(name);
        return;
    }
    const std::size_t index = trackedIndex(parse, name);
    const Binding& binding = parse.bindings[index];
    const bool inSight = binding.count > 0 && binding.pos < key &&
                         std::find(parse.openBlocks.begin(), parse.openBlocks.end(),
                                   binding.block) != parse.openBlocks.end();
    parse.uses.push_back({static_cast<Offset>(index), static_cast<Offset>(key), inSight});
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
        useVariable(parse, key, value.first);
    } else {
        refuseLuaSetting(parse.answer, key, LuaRefusal::expression);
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
    while (accept(parse, Kind::comma)) {
        parseExpression(parse);
        ++list.count;
    }
    return list;
}

void parseTable(Parse& parse) {
    advance(parse);  // {
    while (parse.current.kind != Kind::closeBrace && !parse.stopped) {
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
        bind(parse, "self", parse.current.begin);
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
        advance(parse);  // not Lua; read past it
        return target;
    }
    for (;;) {
        switch (parse.current.kind) {
            case Kind::dot: {
                advance(parse);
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
    const bool sole = names.size() == 1 && values.count == 1;
    for (const LuaToken& name : names) {
        if (assigns && isLuaKeyName(parse.text, name)) {
            decideSetting(parse, name.begin, values.first, names.size(), values.count);
        }
        bind(parse, spellingOf(parse.text, name), name.begin, sole && isOneLiteral(values.first),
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
        if (target.key != luaNoEnd) {
            decideSetting(parse, target.key, values.first, targets, values.count);
        }
        if (target.plainName.kind == Kind::name) {
            bind(parse, spellingOf(parse.text, target.plainName), target.plainName.begin,
                 sole && isOneLiteral(values.first), values.first.first);
        }
    }
}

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
            switch (parse.current.kind) {
                case Kind::end:
                case Kind::kElse:
                case Kind::kElseif:
                case Kind::kEnd:
                case Kind::kUntil:
                case Kind::semicolon:
                    break;
                default:
                    parseExpressionList(parse);
                    break;
            }
            accept(parse, Kind::semicolon);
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
            case Kind::end:
            case Kind::kElse:
            case Kind::kElseif:
            case Kind::kEnd:
            case Kind::kUntil:
                return;
            default:
                parseStatement(parse);
                break;
        }
    }
}

// One pass over the text; `tracked` null for the first.
Parse parsePass(std::string_view text, const std::vector<std::string_view>* tracked) {
    Parse parse;
    parse.text = text;
    parse.pos = luaCodeBegin(text);
    parse.tracked = tracked;
    reserveFor(parse.answer.spans, text, luaMinSettingSize);
    if (tracked == nullptr) {
        reserveFor(parse.valueNames, text, minVariableSettingSize);
    } else {
        parse.bindings.resize(tracked->size());
        reserveFor(parse.uses, text, minVariableSettingSize);
    }
    parse.current = lex(parse);
    parse.stopped = parse.current.kind == Kind::end;
    while (!parse.stopped) {
        parseBlock(parse);
        advance(parse);  // an "end" or the like that closes nothing
    }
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
    orderSpans(parse.answer.spans);
    parse.answer.lexError = parse.lexError;
    parse.answer.tooDeepAt = parse.tooDeepAt;
    return std::move(parse.answer);
}

}  // namespace

LuaAnswer parseLua(std::string_view text) {
    std::vector<std::string_view> names;
    {
        Parse first = parsePass(text, nullptr);
        if (first.lexError.fault != LuaLexFault::none || first.tooDeepAt != luaNoEnd ||
            first.valueNames.empty()) {
            return answerOf(first);
        }
        names = std::move(first.valueNames);
    }
    sortUnique(names);
    Parse parse = parsePass(text, &names);
    // A variable is followed only to its one binding, a literal in sight of
    // the setting. Its literal is added once, however many settings take it.
    for (const VariableUse& use : parse.uses) {
        Binding& binding = parse.bindings[use.binding];
        if (use.inSight && binding.count == 1 && binding.followable) {
            if (!binding.added) {
                addLuaLiteral(parse.answer, text,
                              {Kind::string, binding.literalBegin, binding.literalEnd, false});
                binding.added = true;
            }
        } else {
            // The names are views into the text, so the failure's stays valid.
            refuseLuaSetting(parse.answer, use.key, LuaRefusal::variable, names[use.binding]);
        }
    }
    return answerOf(parse);
}

bool isLuaKeyName(std::string_view text, const LuaToken& token) {
    return token.kind == Kind::name && spellingOf(text, token) == settingKey;
}

bool isLuaKeyString(std::string_view text, const LuaToken& token) {
    std::string_view end;
    std::size_t length = 0;
    LuaStringValueEnd decoded;
    if (token.kind == Kind::string && !token.escaped) {
        end = contentOf(text, token);
        length = end.size();
    } else if (token.kind == Kind::string || token.kind == Kind::longString) {
        decoded = luaStringValueEnd(spellingOf(text, token));
        end = luaStringValueTail(decoded);
        length = decoded.length;
    } else {
        return false;
    }
    if (length == luaNoEnd || !end.ends_with(settingKey)) {
        return false;
    }
    if (length == settingKey.size()) {
        return true;
    }
    const char before = end[end.size() - settingKey.size() - 1];
    return before == '.' || before == ':';
}

bool isSwitchableLuaLiteral(const LuaToken& token) {
    return token.kind == Kind::string && !token.escaped;
}

bool isLuaPlainValue(LuaTokenKind kind) {
    return kind == Kind::string || kind == Kind::longString || kind == Kind::kNil ||
           kind == Kind::kFalse;
}

void settleLuaPlainValue(LuaAnswer& answer, std::string_view text, std::size_t key,
                         const LuaToken& value) {
    if (isSwitchableLuaLiteral(value)) {
        addLuaLiteral(answer, text, value);
    } else if (value.kind == Kind::longString) {
        refuseLuaSetting(answer, key, LuaRefusal::longString);
    } else if (value.kind == Kind::string) {
        refuseLuaSetting(answer, key, LuaRefusal::escapedString);
    }
}

bool isLuaBinaryOperator(LuaTokenKind kind) {
    return kind == Kind::binary || kind == Kind::minus || kind == Kind::tilde ||
           kind == Kind::less || kind == Kind::greater || kind == Kind::kAnd || kind == Kind::kOr;
}

void addLuaLiteral(LuaAnswer& answer, std::string_view text, const LuaToken& literal) {
    const std::string_view content = contentOf(text, literal);
    if (!trimSpace(content).empty()) {
        answer.spans.push_back({literal.begin + 1, literal.end - 1, content});
    }
}

void refuseLuaSetting(LuaAnswer& answer, std::size_t pos, LuaRefusal reason,
                      std::string_view variable) {
    if (pos < answer.failure.pos) {
        answer.failure = {pos, reason, variable};
    }
}
