#include "syntax/lua.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "syntax/lua_lexer.h"
#include "syntax/lua_parse.h"
#include "syntax/lua_scan.h"
#include "unicode_space.h"

namespace {

// The messages.

std::string atLine(std::string_view configFile, std::string_view text, std::size_t pos) {
    std::string message(configFile);
    message.append(":").append(std::to_string(luaLineAt(text, pos))).append(": ");
    return message;
}

// The modules that `require("name")` or `require "name"` loads, for a
// message that sends the user to the file that holds the layout.
std::string requiredModules(std::string_view text) {
    std::vector<std::string_view> modules;
    std::size_t pos = luaCodeBegin(text);
    LuaLexError error;
    for (LuaToken token = nextLuaToken(text, pos, error); token.kind != LuaTokenKind::end;
         token = nextLuaToken(text, pos, error)) {
        if (token.kind != LuaTokenKind::name ||
            text.substr(token.begin, token.end - token.begin) != "require") {
            continue;
        }
        LuaToken argument = nextLuaToken(text, pos, error);
        if (argument.kind == LuaTokenKind::openParen) {
            argument = nextLuaToken(text, pos, error);
        }
        if (!isSwitchableLuaLiteral(argument)) {
            continue;
        }
        const std::string_view module =
            text.substr(argument.begin + 1, argument.end - argument.begin - 2);
        if (std::find(modules.begin(), modules.end(), module) == modules.end()) {
            modules.push_back(module);
        }
    }
    constexpr std::size_t maxNamed = 3;
    std::string named;
    for (std::size_t i = 0; i < modules.size() && i < maxNamed; ++i) {
        named.append(i == 0 ? "" : ", ").append(modules[i]);
    }
    if (modules.size() > maxNamed) {
        named.append(", ...");
    }
    return named;
}

Error failureError(std::string_view text, std::string_view configFile, const LuaFailure& failure) {
    std::string message = atLine(configFile, text, failure.pos);
    if (failure.reason == LuaRefusal::multiple) {
        message.append(
            "kb_layout is set in a multiple assignment; set it on its own, kb_layout = \"us\"");
        return Error{std::move(message)};
    }
    if (failure.reason == LuaRefusal::variable) {
        message.append("kb_layout is set to ").append(failure.variable);
        message.append(", which this file does not set once to a string before it");
    } else {
        message.append("kb_layout is set by an expression, not a string");
    }
    message.append(
        "; write the layout there as a string, kb_layout = \"us\", or point -c at the file "
        "that holds the string");
    if (const std::string modules = requiredModules(text); !modules.empty()) {
        message.append(" (this file requires ").append(modules).append(")");
    }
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
                                       LuaAnswer answer) {
    if (answer.lexError.fault != LuaLexFault::none) {
        return {{}, lexErrorOf(text, configFile, answer.lexError)};
    }
    if (answer.tooDeepAt != luaNoEnd) {
        std::string message = atLine(configFile, text, answer.tooDeepAt);
        message.append("nested too deeply to read as Lua");
        return {{}, Error{std::move(message)}};
    }
    if (answer.failure.pos != luaNoEnd) {
        return {{}, failureError(text, configFile, answer.failure)};
    }
    if (answer.spans.empty()) {
        std::string message(configFile);
        message.append(
            " holds no kb_layout setting in code; write one as a string, kb_layout = \"us\", or "
            "point -c at the file that holds it");
        return {{}, Error{std::move(message)}};
    }
    return {std::move(answer.spans), std::nullopt};
}

std::string_view prepareLuaText(std::string_view text, std::string& /*storage*/) {
    return text;  // every byte is kept as it is
}

// The scan where it decides, else the parse.
Result<std::vector<NameSpan>> findNames(std::string_view text, std::string_view configFile) {
    std::optional<LuaAnswer> answer = scanLua(text);
    return resultOf(text, configFile, answer ? std::move(*answer) : parseLua(text));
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

const Syntax& luaSyntax() {
    static constexpr Syntax syntax{prepareLuaText, findNames, writeLuaName, readLuaName};
    return syntax;
}
