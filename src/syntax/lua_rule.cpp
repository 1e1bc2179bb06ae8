/*
 * Tells which tokens name the setting and turns a plain value into a place to switch, a refusal or
 * nothing. The functions keep no state: callers pass the text and the LuaAnswer that collects the
 * results. Tokens are offsets into that text, so the same text must be passed throughout.
 */
#include "syntax/lua_rule.h"

#include "unicode_space.h"

namespace {

using Kind = LuaTokenKind;

constexpr std::string_view settingKey = "kb_layout";

std::string_view spellingOf(std::string_view text, const LuaToken& token) {
    return text.substr(token.begin, token.end - token.begin);
}

// Only for short strings, whose quotes are one byte each: "us" at [10, 14) gives the two bytes
// from 11.
std::string_view contentOf(std::string_view text, const LuaToken& literal) {
    return text.substr(literal.begin + 1, literal.end - literal.begin - 2);
}

}  // namespace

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
    // For a decoded string, length is that of the whole value while end may be only its tail, so
    // the exact match below compares length.
    if (length == luaNoEnd || !end.ends_with(settingKey)) {
        return false;
    }
    if (length == settingKey.size()) {
        return true;
    }
    // "input.kb_layout" has 15 bytes, so this reads byte 15 - 9 - 1 = 5, the dot. In "xkb_layout"
    // it reads the x, and the string names nothing.
    const char before = end[end.size() - settingKey.size() - 1];
    return before == '.' || before == ':';
}

bool isSwitchableLuaLiteral(const LuaToken& token) {
    return token.kind == Kind::string && !token.escaped;
}

// The closing quote must exist. With the opening one at 10, "us" has its match at 13 and ends at
// 14.
LuaToken switchableLuaLiteralAt(std::string_view text, std::size_t begin) {
    return {Kind::string, begin, text.find(text[begin], begin + 1) + 1};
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

void addLuaLiteral(LuaAnswer& answer, std::string_view text, const LuaToken& literal) {
    const std::string_view content = contentOf(text, literal);
    if (!trimSpace(content).empty()) {
        answer.places.push_back(static_cast<NamePlace>(literal.begin + 1));
    }
}

// Settings may be refused in any order: after 80 and then 30, a refusal at 50 changes nothing.
void refuseLuaSetting(LuaAnswer& answer, std::size_t pos, LuaRefusal reason,
                      std::string_view variable) {
    if (pos < answer.failure.pos) {
        answer.failure = {pos, reason, variable};
    }
}
