#include "syntax/lua.h"

#include <algorithm>
#include <array>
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
    std::size_t pos = luaCodeBegin(text);
    LuaLexError error;
    for (LuaToken token = nextLuaToken(text, pos, error); token.kind != LuaTokenKind::end && !more;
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

Error failureError(std::string_view text, std::string_view configFile, const LuaFailure& failure,
                   std::string_view example) {
    std::string message = atLine(configFile, text, failure.pos);
    switch (failure.reason) {
        case LuaRefusal::multiple:
            message.append("kb_layout is set in a multiple assignment; set it on its own, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case LuaRefusal::longString:
            message.append(
                "kb_layout is set to a long string, [[...]]; write the layout in quotes, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case LuaRefusal::escapedString:
            message.append(
                "kb_layout is set to a string with an escape (\\); write the layout without "
                "escapes, ");
            message.append(plainSetting(example));
            return Error{std::move(message)};
        case LuaRefusal::variable:
            message.append("kb_layout is set to ").append(failure.variable);
            message.append(", which this file does not set once to a string before it");
            break;
        case LuaRefusal::expression:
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

Result<std::vector<NamePlace>> resultOf(std::string_view text, std::string_view configFile,
                                        std::string_view example, LuaAnswer answer) {
    if (answer.lexError.fault != LuaLexFault::none) {
        return {{}, lexErrorOf(text, configFile, answer.lexError)};
    }
    if (answer.tooDeepAt != luaNoEnd) {
        std::string message = atLine(configFile, text, answer.tooDeepAt);
        message.append("nested too deeply to read as Lua");
        return {{}, Error{std::move(message)}};
    }
    if (answer.failure.pos != luaNoEnd) {
        return {{}, failureError(text, configFile, answer.failure, example)};
    }
    if (answer.places.empty()) {
        std::string message(configFile);
        message.append(" holds no kb_layout setting in code; write one as a string, ");
        message.append(plainSetting(example)).append(requiredFilesAdvice(text));
        return {{}, Error{std::move(message)}};
    }
    return {std::move(answer.places), std::nullopt};
}

std::string_view prepareLuaText(std::string_view text, bool /*mayHoldCarriageReturn*/,
                                std::string& /*storage*/) {
    return text;  // every byte is kept as it is
}

// The scan where it decides, else the parse. The scan's memory is given
// back before the parse begins.
Result<std::vector<NamePlace>> findNames(std::string_view text, std::string_view configFile,
                                         std::string_view example) {
    if (text.size() > luaMaxTextSize) {
        // Far beyond the bound on a file's size; only a caller that skips it
        // meets this.
        std::string message(configFile);
        return {{}, Error{message.append(": too large to read as Lua")}};
    }
    std::optional<LuaAnswer> answer = scanLua(text);
    return resultOf(text, configFile, example, answer ? std::move(*answer) : parseLua(text));
}

// A place is the content of a switchable literal.
NameSpan literalContentAt(std::string_view text, NamePlace place) {
    const std::size_t end = switchableLuaLiteralAt(text, place - 1).end - 1;
    return {place, end, text.substr(place, end - place)};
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
    static constexpr Syntax syntax{prepareLuaText, findNames,   literalContentAt,
                                   writeLuaName,   readLuaName, false};
    return syntax;
}
