#include "syntax/lua.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax/lua_parse.h"
#include "syntax/lua_scan.h"
#include "syntax/lua_searches.h"

namespace {

const std::string configFile = "/home/me/.config/desk/desk.lua";

// The text with each place to switch marked as <name>, or the error.
std::string marked(const Result<std::vector<NamePlace>>& found, const std::string& text) {
    if (found.error) {
        return "error: " + found.error->text;
    }
    std::string out;
    std::size_t copied = 0;
    for (const NamePlace place : found.value) {
        const NameSpan span = luaSyntax().spanAt(text, place);
        // The whole content of a literal, between its quotes.
        EXPECT_TRUE(span.end < text.size() && text[span.end] == text[span.begin - 1]) << text;
        out.append(text, copied, span.begin - copied).append("<");
        out.append(span.name).append(">");
        copied = span.end;
    }
    return out.append(text.substr(copied));
}

// Where the scan decides, with any of its searches, it decides as the parse;
// and every search decides alike.
void expectTheScanAgrees(const std::string& text, const LuaAnswer& parsed) {
    const std::optional<LuaAnswer> chosen = scanLua(text);
    for (const LuaSearch search : luaSearchesRun()) {
        const std::optional<LuaAnswer> scanned = scanLua(text, search);
        ASSERT_EQ(scanned.has_value(), chosen.has_value()) << text;
        if (!scanned) {
            continue;
        }
        EXPECT_EQ(scanned->places, chosen->places) << text;
        EXPECT_EQ(scanned->failure.pos, chosen->failure.pos) << text;
        EXPECT_EQ(scanned->lexError.fault, parsed.lexError.fault) << text;
        EXPECT_EQ(scanned->lexError.begin, parsed.lexError.begin) << text;
        // What comes after a lexical error does not count, nor the places
        // beside a refusal.
        if (parsed.lexError.fault == LuaLexFault::none) {
            EXPECT_EQ(scanned->tooDeepAt, parsed.tooDeepAt) << text;
            EXPECT_EQ(scanned->failure.pos, parsed.failure.pos) << text;
            EXPECT_EQ(scanned->failure.reason, parsed.failure.reason) << text;
            EXPECT_EQ(scanned->failure.variable, parsed.failure.variable) << text;
        }
        if (parsed.lexError.fault == LuaLexFault::none && parsed.failure.pos == luaNoEnd) {
            EXPECT_EQ(scanned->places, parsed.places) << text;
        }
    }
}

// The parse alone comes to the answer that the syntax gave: the same places,
// or a stop at the line the message names, for the reason it gives; and
// where the scan decides, it decides as the parse.
void expectTheParseAgrees(const std::string& text, const Result<std::vector<NamePlace>>& found) {
    const LuaAnswer parsed = parseLua(text);
    expectTheScanAgrees(text, parsed);
    if (!found.error) {
        EXPECT_EQ(parsed.lexError.fault, LuaLexFault::none) << text;
        EXPECT_EQ(parsed.tooDeepAt, luaNoEnd) << text;
        EXPECT_EQ(parsed.failure.pos, luaNoEnd) << text;
        EXPECT_EQ(parsed.places, found.value) << text;
        return;
    }
    std::size_t stop = parsed.failure.pos;
    std::string reason;
    if (parsed.lexError.fault != LuaLexFault::none) {
        stop = parsed.lexError.begin;
        reason = "unfinished ";
    } else if (parsed.tooDeepAt != luaNoEnd) {
        stop = parsed.tooDeepAt;
        reason = "nested too deeply";
    } else if (parsed.failure.reason == LuaRefusal::expression) {
        reason = "kb_layout is set by an expression";
    } else if (parsed.failure.reason == LuaRefusal::multiple) {
        reason = "kb_layout is set in a multiple assignment";
    } else if (parsed.failure.reason == LuaRefusal::longString) {
        reason = "kb_layout is set to a long string";
    } else if (parsed.failure.reason == LuaRefusal::escapedString) {
        reason = "kb_layout is set to a string with an escape";
    } else {
        reason = "kb_layout is set to " + std::string(parsed.failure.variable) + ", ";
    }
    if (stop == luaNoEnd) {
        EXPECT_TRUE(parsed.places.empty()) << text;
        EXPECT_TRUE(found.error->text.starts_with(configFile + " holds no kb_layout setting"))
            << text;
        return;
    }
    EXPECT_TRUE(found.error->text.starts_with(
        configFile + ":" + std::to_string(luaLineAt(text, stop)) + ": " + reason))
        << text << "\n"
        << found.error->text;
}

struct FindCase {
    std::string name;
    std::string text;
    std::string expected;  // the text with its places marked, or "error: ..."
};

void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.name;
}

class LuaFindTest : public testing::TestWithParam<FindCase> {};

TEST_P(LuaFindTest, FindsThePlacesToSwitch) {
    const FindCase& c = GetParam();
    const Result<std::vector<NamePlace>> found = luaSyntax().findNames(c.text, configFile, "us");
    EXPECT_EQ(marked(found, c.text), c.expected);
    expectTheParseAgrees(c.text, found);
}

// The rows of the issue, each as a file would hold it.
INSTANTIATE_TEST_SUITE_P(
    Settings, LuaFindTest,
    testing::Values(
        FindCase{"field after tabs", "config({\n\t\tkb_layout = \"us\",\n})",
                 "config({\n\t\tkb_layout = \"<us>\",\n})"},
        FindCase{"aligned, with a comment", "input = {\n    kb_layout    = \"us\", -- main\n}\n",
                 "input = {\n    kb_layout    = \"<us>\", -- main\n}\n"},
        FindCase{"last field, single quotes", "input = { repeat_rate = 25, kb_layout = 'us' }",
                 "input = { repeat_rate = 25, kb_layout = '<us>' }"},
        FindCase{"one line", "config({ input = { kb_layout = \"us\" } })",
                 "config({ input = { kb_layout = \"<us>\" } })"},
        FindCase{"semicolon", "input = { kb_layout = \"us\"; kb_variant = \"\" }",
                 "input = { kb_layout = \"<us>\"; kb_variant = \"\" }"},
        FindCase{"a comma list",
                 "input = { kb_layout = \"us,ru\", kb_options = \"grp:caps_toggle\" }",
                 "input = { kb_layout = \"<us,ru>\", kb_options = \"grp:caps_toggle\" }"},
        FindCase{"key in brackets; dotted field",
                 "t = { [\"input.kb_layout\"] = \"us\" }\nM.kb_layout = \"us\"",
                 "t = { [\"input.kb_layout\"] = \"<us>\" }\nM.kb_layout = \"<us>\""},
        FindCase{"keys in brackets", "t = { ['kb_layout'] = 'a', [\"x:kb_layout\"] = 'b' }",
                 "t = { ['kb_layout'] = '<a>', [\"x:kb_layout\"] = '<b>' }"},
        FindCase{"index assignment", "M[\"kb_layout\"] = \"us\"", "M[\"kb_layout\"] = \"<us>\""},
        FindCase{"a <const> local as the value",
                 "local layout <const> = \"us\"\nconfig({ kb_layout = layout, })",
                 "local layout <const> = \"<us>\"\nconfig({ kb_layout = layout, })"},
        FindCase{"# first line", "#!/usr/bin/env lua\nkb_layout = \"us\"",
                 "#!/usr/bin/env lua\nkb_layout = \"<us>\""},
        FindCase{"global, dotted and local",
                 "kb_layout = 'a'\na.b.kb_layout = 'b'\nlocal kb_layout = 'c'",
                 "kb_layout = '<a>'\na.b.kb_layout = '<b>'\nlocal kb_layout = '<c>'"},
        FindCase{"a local with an attribute", "local kb_layout <close> = \"us\"",
                 "local kb_layout <close> = \"<us>\""},
        FindCase{"CR LF and CR line ends", "t = {\r\n  kb_layout = \"us\",\r  x = 1 }\r",
                 "t = {\r\n  kb_layout = \"<us>\",\r  x = 1 }\r"},
        // A string value ends the statement; a call after it is the next one.
        FindCase{"a call statement after the value", "kb_layout = \"us\"\n(f or g)()",
                 "kb_layout = \"<us>\"\n(f or g)()"}));

INSTANTIATE_TEST_SUITE_P(
    KeptForms, LuaFindTest,
    testing::Values(
        FindCase{"comments and other names",
                 "-- kb_layout = \"us\",\n--[[ kb_layout = \"us\" ]]\n"
                 "local kb_layout_toggle = \"grp:alt_shift_toggle\"\n"
                 "switch_kb_layout = 'x'\nxkb_layout = 'y'\nkb_layout = \"us\"",
                 "-- kb_layout = \"us\",\n--[[ kb_layout = \"us\" ]]\n"
                 "local kb_layout_toggle = \"grp:alt_shift_toggle\"\n"
                 "switch_kb_layout = 'x'\nxkb_layout = 'y'\nkb_layout = \"<us>\""},
        FindCase{"annotations and a command string",
                 "---@field kb_layout? string\nexec(\"ctl keyword input:kb_layout us\")\n"
                 "t = { kb_layout = \"us\" }",
                 "---@field kb_layout? string\nexec(\"ctl keyword input:kb_layout us\")\n"
                 "t = { kb_layout = \"<us>\" }"},
        FindCase{"uses, comparisons and loops",
                 "if kb_layout == \"us\" then print(kb_layout) end\nkb_layout.x = 1\n"
                 "for kb_layout = 1, 2 do end\nfunction f(kb_layout) end\nt = { kb_layout, 1 }\n"
                 "x = t[\"kb_layout\"]\ny = { [\"x_kb_layout\"] = 'a', [[kb_layout]] }\n"
                 "kb_layout = 'us'",
                 "if kb_layout == \"us\" then print(kb_layout) end\nkb_layout.x = 1\n"
                 "for kb_layout = 1, 2 do end\nfunction f(kb_layout) end\nt = { kb_layout, 1 }\n"
                 "x = t[\"kb_layout\"]\ny = { [\"x_kb_layout\"] = 'a', [[kb_layout]] }\n"
                 "kb_layout = '<us>'"},
        FindCase{
            "empty and blank literals are left alone",
            "a = { kb_layout = \"\" }\nb = { kb_layout = ' \t' }\nc = { kb_layout = \"us\" }",
            "a = { kb_layout = \"\" }\nb = { kb_layout = ' \t' }\nc = { kb_layout = \"<us>\" }"}));

// Which tokens are table fields, which are statements, and the blocks that
// function, do, if and repeat open.
INSTANTIATE_TEST_SUITE_P(
    Structure, LuaFindTest,
    testing::Values(
        FindCase{
            "a function inside a table",
            "t = { f = function(kb_layout) x, y = 1, 2 return kb_layout end, kb_layout = 'us' }",
            "t = { f = function(kb_layout) x, y = 1, 2 return kb_layout end, kb_layout = '<us>' }"},
        FindCase{"a positional field before the key", "t = { a, kb_layout = \"us\" }",
                 "t = { a, kb_layout = \"<us>\" }"},
        FindCase{"a field whose value is a name before the key",
                 "device({ name = name, kb_layout = \"us\" })",
                 "device({ name = name, kb_layout = \"<us>\" })"},
        FindCase{"a variable used in a nested function",
                 "local l = \"us\"\nfunction f() return { kb_layout = l } end",
                 "local l = \"<us>\"\nfunction f() return { kb_layout = l } end"},
        FindCase{"a global assignment as the binding",
                 "layout = 'us'\nconfig({ kb_layout = layout })",
                 "layout = '<us>'\nconfig({ kb_layout = layout })"},
        FindCase{"a table field is not a binding",
                 "local l = 'us'\nt = { l = 'x' }\nt.l = 'y'\nkb_layout = l",
                 "local l = '<us>'\nt = { l = 'x' }\nt.l = 'y'\nkb_layout = l"},
        FindCase{"a literal that two settings use is switched once",
                 "local kb_layout = \"us\"\nconfig({ kb_layout = kb_layout })\n"
                 "device({ kb_layout = kb_layout })",
                 "local kb_layout = \"<us>\"\nconfig({ kb_layout = kb_layout })\n"
                 "device({ kb_layout = kb_layout })"},
        FindCase{"the same block", "if x then local l = 'us'; kb_layout = l end",
                 "if x then local l = '<us>'; kb_layout = l end"},
        FindCase{"an enclosing block", "local l = 'us'\ndo while x do kb_layout = l end end",
                 "local l = '<us>'\ndo while x do kb_layout = l end end"},
        FindCase{"the condition of until sees the block",
                 "repeat local l = 'us' until f({ kb_layout = l })",
                 "repeat local l = '<us>' until f({ kb_layout = l })"},
        FindCase{"a variable bound to an empty literal is left alone",
                 "local l = ''\ndevice({ kb_layout = l })\nconfig({ kb_layout = 'us' })",
                 "local l = ''\ndevice({ kb_layout = l })\nconfig({ kb_layout = '<us>' })"}));

// Every value that is not a literal of this file fails the run, and names
// the line of its setting.
INSTANTIATE_TEST_SUITE_P(
    Expressions, LuaFindTest,
    testing::Values(
        FindCase{"a module's field beside a device",
                 "config({\n    kb_layout = vars.layout,\n})\ndevice({ kb_layout = \"us\" })",
                 "error: " + configFile +
                     ":2: kb_layout is set by an expression, not a string; write the layout there "
                     "as a string, kb_layout = \"us\""},
        FindCase{"the first in the text is named",
                 "a = { kb_layout = 'us' }\nb = { kb_layout = x() }\nc = { kb_layout = y() }",
                 "error: " + configFile +
                     ":2: kb_layout is set by an expression, not a string; write the layout there "
                     "as a string, kb_layout = \"us\""},
        FindCase{"required modules are named",
                 "local vars = require(\"vars\")\nlocal keys = require 'keys'\n"
                 "require('vars')\nconfig({ kb_layout = vars.layout })",
                 "error: " + configFile +
                     ":4: kb_layout is set by an expression, not a string; write the layout there "
                     "as a string, kb_layout = \"us\", or point -c at the file that holds it "
                     "(this file requires vars.lua, keys.lua)"},
        FindCase{"a parameter",
                 "function kbd(name, layout) device({ name = name, kb_layout = layout }) end",
                 "error: " + configFile +
                     ":1: kb_layout is set to layout, which this file does not set once to a "
                     "string before it; write the layout there as a string, kb_layout = \"us\""},
        FindCase{"a multiple assignment as the binding",
                 "local main, second = \"us\", \"ru\"\nconfig({ kb_layout = main })",
                 "error: " + configFile +
                     ":2: kb_layout is set to main, which this file does not set once to a "
                     "string before it; write the layout there as a string, kb_layout = \"us\""},
        FindCase{"a setting in a multiple assignment",
                 "x = 1\nlocal kb_layout, other = \"us\", \"de\"",
                 "error: " + configFile +
                     ":2: kb_layout is set in a multiple assignment; set it on its own, "
                     "kb_layout = \"us\""}));

// The values that count as expressions, and the variables that cannot be
// followed, each the first and only setting of its file.
TEST(LuaFind, EveryOtherValueFailsWithItsLine) {
    const std::vector<std::string> expressions = {
        "os.getenv(\"X\") or \"us\"",
        "\"us\" .. \",ru\"",
        "table.concat(t, \",\")",
        "(\"us\")",
        "\"us\" == x",
        "\"us\" and x",
        "'us' - 1",
        "1",
        "{}",
        "function() end",
        "-x",
        "x[1]",
        "x \"s\"",
        "f{}",
        "x:y()",
        // Only a parse could find where such a first value ends, so what
        // follows it does not count.
        "f(x), 'us'",
    };
    for (const std::string& value : expressions) {
        for (const char* shape : {"t = {\n kb_layout = V }", "\nkb_layout = V"}) {
            std::string text = shape;
            text.replace(text.find('V'), 1, value);
            const Result<std::vector<NamePlace>> found =
                luaSyntax().findNames(text, configFile, "us");
            ASSERT_TRUE(found.error) << text;
            EXPECT_TRUE(found.error->text.starts_with(
                configFile + ":2: kb_layout is set by an expression, not a string; "))
                << found.error->text;
        }
    }
    const std::vector<std::string> unfollowable = {
        "do local l = 'us' end\nkb_layout = l",
        "if x then local l = 'us' else kb_layout = l end",
        "local l = 'us'\nl = 'de'\nkb_layout = l",
        "local l = 'us'\nkb_layout = l\nl = 'x'",
        "kb_layout = l\nlocal l = 'us'",
        "for _, l in ipairs(t) do end\nlocal l = 'us'\nkb_layout = l",
        "local l\nl = 'us'\nkb_layout = l",
        "local l = 'us' .. 'x'\nkb_layout = l",
        "local l = 'u\\115'\nkb_layout = l",
        "local l = 'us', 'de'\nkb_layout = l",
        "function l() end\nlocal l = 'us'\nkb_layout = l",
        "function t:f() local self = 'us'; kb_layout = self end",
        "kb_layout = kb_layout",
        "kb_layout = undefined",
        // The first use in the text is named, whichever is refused first.
        "local a = 'us'\nkb_layout = a\nkb_layout = b\na = 'x'",
        "local a = 'us'\nkb_layout = b\nkb_layout = a\na = 1",
    };
    for (const std::string& text : unfollowable) {
        const Result<std::vector<NamePlace>> found = luaSyntax().findNames(text, configFile, "us");
        ASSERT_TRUE(found.error) << text;
        const std::string before = text.substr(0, text.find("kb_layout"));
        const std::string line = std::to_string(1 + std::count(before.begin(), before.end(), '\n'));
        EXPECT_TRUE(
            found.error->text.starts_with(configFile + ":" + line + ": kb_layout is set to "))
            << text << "\n"
            << found.error->text;
        expectTheParseAgrees(text, found);
    }
    for (const char* text :
         {"kb_layout, x = 'us', 1", "x, kb_layout = 1, 'us'", "kb_layout = 'us', 'de'",
          "x.y, M.kb_layout = 1, 'us'", "f = function() x, kb_layout = 1, 'us' end",
          "local x <const>, kb_layout = 1, 'us'", "M[\"kb_layout\"], x = 'us', 1",
          "t = {}; x, t['input.kb_layout'] = 1, 'us'"}) {
        const Result<std::vector<NamePlace>> found = luaSyntax().findNames(text, configFile, "us");
        ASSERT_TRUE(found.error) << text;
        EXPECT_EQ(found.error->text, configFile +
                                         ":1: kb_layout is set in a multiple assignment; set it "
                                         "on its own, kb_layout = \"us\"");
        expectTheParseAgrees(text, found);
    }
}

TEST(LuaFind, TextWithNothingToSwitchOrThatDoesNotLexFails) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string noSetting =
        configFile +
        " holds no kb_layout setting in code; write one as a string, kb_layout = \"us\"";
    const std::vector<Case> cases = {
        {"", noSetting},
        {"-- kb_layout = \"us\"\n--[[ kb_layout = 'de' ]]", noSetting},
        {"kb_layout = \"\"\nt = { kb_layout = ' ' }", noSetting},
        {"x = 1\ny = 'kb_layout = \"us\"'", noSetting},
        {"a = 1\r\rkb_layout = \"us", configFile + ":3: unfinished string; the file is not valid "
                                                   "Lua until it is closed"},
        {"kb_layout = 'us'\nx = [==[\n]]", configFile + ":2: unfinished long string; the file is "
                                                        "not valid Lua until it is closed"},
        {"kb_layout = 'us'\r\n\r\n--[[ x", configFile + ":3: unfinished long comment; the file "
                                                        "is not valid Lua until it is closed"},
        // A require with no module after it names none.
        {"kb_layout = x()\nrequire", configFile + ":1: kb_layout is set by an expression, not a "
                                                  "string; write the layout there as a string, "
                                                  "kb_layout = \"us\""},
    };
    for (const Case& c : cases) {
        const Result<std::vector<NamePlace>> found =
            luaSyntax().findNames(c.text, configFile, "us");
        ASSERT_TRUE(found.error) << c.text;
        EXPECT_EQ(found.error->text, c.error) << c.text;
        expectTheParseAgrees(c.text, found);
    }
}

// Lua refuses more than 200 nested levels, and so does the parse, at the
// level that is one too many; a lexical error anywhere in the text comes
// first, as Lua reads the whole text before it runs any of it.
TEST(LuaFind, TextNestedTooDeeplyFails) {
    const auto nested = [](int levels) {
        return "kb_layout = l\nx = " + std::string(static_cast<std::size_t>(levels), '{') +
               std::string(static_cast<std::size_t>(levels), '}');
    };
    EXPECT_EQ(luaSyntax().findNames("local l = 'us'\n" + nested(150), configFile, "us").error,
              std::nullopt);
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {nested(300), configFile + ":2: nested too deeply to read as Lua"},
        {nested(300) + "\ny = 'us", configFile + ":3: unfinished string; the file is not valid Lua "
                                                 "until it is closed"},
    };
    for (const Case& c : cases) {
        const Result<std::vector<NamePlace>> found =
            luaSyntax().findNames(c.text, configFile, "us");
        ASSERT_TRUE(found.error) << c.text;
        EXPECT_EQ(found.error->text, c.error);
        expectTheParseAgrees(c.text, found);
    }
}

// Every shape of key, with a literal and with a variable for its value, and
// with each kind of space between every pair of its tokens: a run of long
// comments, line comments, comment lines, line breaks, and all of them
// mixed. The one literal in each text is the place to switch, found the same
// however the tokens around the key are spaced.
TEST(LuaFind, EveryKeyShapeIsFoundWhateverStandsBetweenItsTokens) {
    struct Shape {
        std::string name;
        std::vector<std::string> tokens;  // V stands for the value
    };
    const std::vector<Shape> shapes = {
        {"name in a table", {"device", "(", "{", "kb_layout", "=", "V", "}", ")"}},
        {"name after a field",
         {"device", "(", "{", "name", "=", "'a'", ",", "kb_layout", "=", "V", "}", ")"}},
        {"name as a statement", {"x", "=", "1", "kb_layout", "=", "V"}},
        {"local name", {"local", "kb_layout", "=", "V"}},
        {"dotted field", {"local", "M", "=", "{", "}", "M", ".", "kb_layout", "=", "V"}},
        {"bracketed key", {"device", "(", "{", "[", "\"kb_layout\"", "]", "=", "V", "}", ")"}},
        {"bracketed key after a field",
         {"device", "(", "{", "name", "=", "'a'", ",", "[", "\"kb_layout\"", "]", "=", "V", "}",
          ")"}},
        {"bracketed dotted key", {"t", "=", "{", "[", "'input.kb_layout'", "]", "=", "V", "}"}},
        {"after an index", {"local", "M", "=", "{", "}", "M", "[", "\"kb_layout\"", "]", "=", "V"}},
        {"after a dotted index",
         {"local", "t", "=", "{", "x", "=", "{", "}", "}", "t", ".", "x", "[", "'kb_layout'", "]",
          "=", "V"}},
        {"decimal escape", {"device", "(", "{", "[", "\"kb\\95layout\"", "]", "=", "V", "}", ")"}},
        {"hexadecimal escape", {"t", "=", "{", "}", "t", "[", "'\\x6bb_layout'", "]", "=", "V"}},
        {"escapes of every kind",
         {"t", "=", "{", "[", "\"input\\u{2E}\\z  kb_\\108ayout\"", "]", "=", "V", "}"}},
        {"long string", {"device", "(", "{", "[", "[[kb_layout]]", "]", "=", "V", "}", ")"}},
        {"long string of level 2 after a line end",
         {"t", "=", "{", "[", "[==[\ninput:kb_layout]==]", "]", "=", "V", "}"}},
    };
    const std::vector<std::string> spaces = {
        " ",
        "\n",
        "\r\n",
        "--[[a]]",
        "--[[a]]--[[b]]--[[c]]--[[d]]--[[e]]",
        " -- a comment\n",
        "\n-- one\n-- two\n-- three\n-- four\n-- five\n\t",
        "--[==[ ] ]] \n ]==]",
    };
    for (const Shape& shape : shapes) {
        for (const bool variable : {false, true}) {
            std::vector<std::string> tokens;
            if (variable) {
                tokens = {"local", "m", "=", "\"us\""};
            }
            for (const std::string& token : shape.tokens) {
                tokens.push_back(token == "V" ? (variable ? "m" : "\"us\"") : token);
            }
            // Each kind of space in every gap, then all kinds, one gap each.
            for (std::size_t kind = 0; kind <= spaces.size(); ++kind) {
                std::string text;
                for (std::size_t gap = 0; gap < tokens.size(); ++gap) {
                    if (gap > 0) {
                        text += spaces[kind < spaces.size() ? kind : gap % spaces.size()];
                    }
                    text += tokens[gap];
                }
                std::string expected = text;
                expected.replace(expected.find("\"us\""), 4, "\"<us>\"");
                const Result<std::vector<NamePlace>> found =
                    luaSyntax().findNames(text, configFile, "us");
                EXPECT_EQ(marked(found, text), expected)
                    << shape.name << (variable ? ", a variable" : ", a literal") << ":\n"
                    << text;
                expectTheParseAgrees(text, found);
            }
        }
    }
}

// A key is compared by its value, but not computed: a key that an
// expression makes, or a string that only holds the key among other bytes,
// is not the setting, and the other settings are switched.
TEST(LuaFind, KeysAreComparedByTheirValueButNotComputed) {
    for (const std::string key : {"[\"kb\" .. \"_layout\"]", "[('kb_layout')]", "[\"kb_layout \"]",
                                  "[\"kb\\_layout\"]", "[\"xkb_layout\"]", "[ [[kb_layout\n]] ]",
                                  "[ [[\n\nkb_layout]] ]", "[\"kb\\x5flayou\"]"}) {
        const std::string text = "t = { " + key + " = 'us' }\nkb_layout = \"us\"";
        EXPECT_EQ(marked(luaSyntax().findNames(text, configFile, "us"), text),
                  "t = { " + key + " = 'us' }\nkb_layout = \"<us>\"")
            << key;
    }
}

// nil and false set no layout and are left alone, as an empty string is; a
// long string or a string with an escape is refused with what it is, and
// every message shows the list's first name.
TEST(LuaFind, PlainValuesThatAreNotSwitchedAreLeftOrRefusedWithWhatTheyAre) {
    for (const std::string value : {"nil", "false", "''"}) {
        for (const char* shape : {"device({ kb_layout = V })\n", "M.kb_layout = V\n",
                                  "t = { [\"kb_layout\"] = V }\n", "local kb_layout = V\n"}) {
            std::string text = shape;
            text.replace(text.find('V'), 1, value);
            text += "config({ kb_layout = 'us' })";
            std::string expected = text;
            expected.replace(expected.find("'us'"), 4, "'<us>'");
            EXPECT_EQ(marked(luaSyntax().findNames(text, configFile, "us"), text), expected)
                << text;
        }
    }
    struct Case {
        std::string value;
        std::string error;  // after "PATH:2: "
    };
    const std::string longString =
        "kb_layout is set to a long string, [[...]]; write the layout in quotes, kb_layout = "
        "\"de\"";
    const std::string escaped =
        "kb_layout is set to a string with an escape (\\); write the layout without escapes, "
        "kb_layout = \"de\"";
    const std::string expression =
        "kb_layout is set by an expression, not a string; write the layout there as a string, "
        "kb_layout = \"de\"";
    const std::vector<Case> cases = {
        {"[[us]]", longString},      {"[==[\nus]==]", longString}, {"\"u\\x73\"", escaped},
        {"'u\\115'", escaped},       {"\"\\z us\"", escaped},      {"nil or \"us\"", expression},
        {"false and x", expression}, {"[[us]] .. ''", expression}, {"true", expression},
    };
    for (const Case& c : cases) {
        for (const char* shape : {"x = 1\ndevice({ kb_layout = V })", "x = 1\nM.kb_layout = V",
                                  "x = 1\nt = { name = n, ['kb_layout'] = V }",
                                  "local m = 'us'\nkb_layout = m\nkb_layout = V"}) {
            std::string text = shape;
            text.replace(text.find('V'), 1, c.value);
            const std::string line = text.starts_with("local") ? ":3: " : ":2: ";
            const Result<std::vector<NamePlace>> found =
                luaSyntax().findNames(text, configFile, "de");
            ASSERT_TRUE(found.error) << text;
            EXPECT_EQ(found.error->text, configFile + line + c.error) << text;
            expectTheParseAgrees(text, found);
        }
    }
}

// The advice to point -c elsewhere is given only where the file requires
// modules, naming their files, the first few once each.
TEST(LuaFind, OnlyAFileThatRequiresModulesIsToldToPointElsewhere) {
    const std::string setting = "\nconfig({ kb_layout = vars.layout })";
    const std::string advice =
        ":4: kb_layout is set by an expression, not a string; write the layout there as a string, "
        "kb_layout = \"us\", or point -c at the file that holds it (this file requires ";
    struct Case {
        std::string requires_;
        std::string files;
    };
    const std::vector<Case> cases = {
        {"local vars = require 'vars'\nrequire('vars')\nrequire \"vars\"", "vars.lua)"},
        {"require 'a.b'\nrequire(\"c\")\nrequire 'vars'", "a/b.lua, c.lua, vars.lua)"},
        {"require 'a'\nrequire 'b'\nrequire 'c' require 'a' require 'd'",
         "a.lua, b.lua, c.lua, ...)"},
    };
    for (const Case& c : cases) {
        const Result<std::vector<NamePlace>> found =
            luaSyntax().findNames(c.requires_ + setting, configFile, "us");
        ASSERT_TRUE(found.error) << c.requires_;
        EXPECT_EQ(found.error->text, configFile + advice + c.files) << c.requires_;
    }
    const Result<std::vector<NamePlace>> none =
        luaSyntax().findNames("require 'theme'\nx = 1", configFile, "de");
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->text,
              configFile +
                  " holds no kb_layout setting in code; write one as a string, kb_layout = \"de\", "
                  "or point -c at the file that holds it (this file requires theme.lua)");
}

// The shapes most configs have, and two that take the neighbours of a
// setting further back to place.
INSTANTIATE_TEST_SUITE_P(
    CommonShapes, LuaFindTest,
    testing::Values(
        FindCase{
            "a table and a device",
            "config({ input = { kb_layout = \"us,ru\", kb_options = \"grp:alt_shift_toggle\" } "
            "})\ndevice({ name = \"at-translated-set-2-keyboard\", kb_layout = \"fr\" })",
            "config({ input = { kb_layout = \"<us,ru>\", kb_options = "
            "\"grp:alt_shift_toggle\" } })\ndevice({ name = \"at-translated-set-2-keyboard\", "
            "kb_layout = \"<fr>\" })"},
        FindCase{"a field, a <const> local and a global",
                 "M.kb_layout = 'us'\nlocal kb_layout <const> = 'de'\nkb_layout = 'fr'",
                 "M.kb_layout = '<us>'\nlocal kb_layout <const> = '<de>'\nkb_layout = '<fr>'"},
        FindCase{
            "comments between the fields",
            "t = {\n  kb_variant = \"\", -- none\n  -- the layout:\n  kb_layout = \"us\",\n}",
            "t = {\n  kb_variant = \"\", -- none\n  -- the layout:\n  kb_layout = \"<us>\",\n}"},
        FindCase{"a statement after another on its line", "x = 1 kb_layout = vars.layout",
                 "error: " + configFile +
                     ":1: kb_layout is set by an expression, not a string; write the layout there "
                     "as a string, kb_layout = \"us\""},
        FindCase{"a local as the value of a field", "local l = 'us'\nt = { kb_layout = l }",
                 "local l = '<us>'\nt = { kb_layout = l }"},
        FindCase{"a field after a name's", "t = { a = b, kb_layout = 'us' }",
                 "t = { a = b, kb_layout = '<us>' }"}));

TEST(LuaSyntax, KeepsEveryByteAndWritesTheNameAsItIs) {
    const std::string text = "\xEF\xBB\xBFt = { kb_layout = 'us' }\r\n\r";
    std::string storage;
    EXPECT_EQ(luaSyntax().prepareText(text, true, storage), text);
    EXPECT_EQ(luaSyntax().prepareText(text, true, storage).data(), text.data());
    const Result<std::vector<NamePlace>> found = luaSyntax().findNames(text, configFile, "us");
    ASSERT_FALSE(found.error);
    ASSERT_EQ(found.value.size(), 1U);
    std::string out = "x";
    luaSyntax().writeName(out, text, luaSyntax().spanAt(text, found.value[0]), "pl, ru");
    EXPECT_EQ(out, "xpl, ru");
}

// A name reads back from its literal unless it would end the literal, start
// an escape or a new line, or is blank.
TEST(LuaSyntax, ReadsBackOnlyWhatStandsInTheLiteral) {
    struct Case {
        char quote;
        std::string written;
        std::string readBack;
    };
    const std::vector<Case> cases = {
        {'"', "de", "de"},
        {'"', "pl, ru", "pl, ru"},
        {'"', "it's", "it's"},
        {'\'', "say \"x\"", "say \"x\""},
        {'"', "a\"b", ""},
        {'\'', "it's", ""},
        {'"', "a\\b", ""},
        {'"', "a\rb", ""},
        {'\'', "a\nb", ""},
        {'"', " \t", ""},
        {'"', "br(nodeadkeys)", "br(nodeadkeys)"},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string("t = { kb_layout = ") + c.quote + "us" + c.quote + " }";
        const Result<std::vector<NamePlace>> found = luaSyntax().findNames(text, configFile, "us");
        ASSERT_FALSE(found.error) << text;
        EXPECT_EQ(luaSyntax().readName(text, luaSyntax().spanAt(text, found.value[0]), c.written),
                  c.readBack)
            << c.quote << c.written;
    }
}

// The scan reads the text in chunks of 64 bytes, knows a pair by the byte
// after a chunk too, and tells the strings and line comments of a chunk from
// its masks, handing the lexer the first byte where that reading may not
// hold: each string, comment, long bracket and key is read here at every
// place against a chunk's end (several chunks long where a string or comment
// is longer than one), and at the end of the text, with every search.
TEST(LuaFind, EveryPieceIsReadWhereverAChunkEnds) {
    const std::string longText(100, 'x');
    const std::vector<std::string> pieces = {
        "x = \"a\\\"b\" ",
        "x = 'it''s' ",
        "-- a comment\n",
        "--\r",
        "--[==[ long\n]] ]==] ",
        "x = [[a]] ",
        "x = [=[a]=] ",
        "y = a[b] - c ",
        "kb = 1 ",
        "kb_layout = \"us\"\n",
        "t = { [\"kb_layout\"] = 'us' }\n",
        "kb_layout = lay\n",
        "x = \"unfinished\n",
        "--[[ unfinished",
        "x = \"it's\" ",
        "x = 'say \"hi\"' ",
        "x = \"a\" .. 'b' .. \"c\" .. '' .. \"\" ",
        "-- it's \"quoted\"\n",
        "x = \"--not a comment\" ",
        "x = '--' -- 'a' \"real\" comment\n",
        "---[[ a line comment\n",
        "--[==[ long \"x\" ]] ]==] ",
        "-- [[ not long either\r\n",
        "x = \"" + longText + "\" ",
        "x = '" + longText + "' .. \"" + longText + "\" ",
        "-- " + longText + " '\n",
        "-- " + longText + "\n-- " + longText + "\r",
        "x = \"a\\\\\" ",
        "x = \"" + longText + "\\\"" + longText + "\" ",
        "x = \"kb_layout\" -- kb_layout = 'de'\n",
        "t = { [\"" + longText + ".kb_layout\"] = 'us' }\n",
        "x = \"\\z\n   \" ",
        "x = 1 - -2 -- -\n",
        "x = \"unfinished\r\n",
        "x = 'a\rb' ",
        "x = 'unfinished",
        "x = \"" + longText,
        "x = \"" + longText + "\n\" ",
        "-- " + longText,
        // A string or comment that begins where the scan resumes after the
        // lexer, with a byte in it left to the lexer again.
        "x = [[a]]\"it's\" ",
        "x = [[a]]'say \"hi\"' ",
        "x = [[a]]\"a\nb\" ",
        "x = [[a]]-- it's\n",
        "x = [[a]]\"\" .. 'it\"s' ",
        // An escaped string is a key wherever the token after it is "]".
        "t = { [\"\\107b_layout\"] = 'us' }\n",
        "t = { [\"\\107b_layout\"\t] = 'us' }\n",
        "t = { [\"\\107b_layout\"\v\f ] = 'us' }\n",
        "t = { [\"\\107b_layout\"--[[c]]] = 'us' }\n",
        "t = { [\"\\107b_layout\"\r\n] = 'us' }\n",
        "t = { [\"\\107b_layout\"-1] = 'us' }\n",
        "t = { \"\\107b_layout\" }",
    };
    for (const std::string& piece : pieces) {
        for (std::size_t pad = 0; pad < 140; ++pad) {
            for (const std::string& after : {std::string(), std::string(" kb_layout = 'de'")}) {
                const std::string text = std::string(pad, ' ') + piece + after;
                expectTheScanAgrees(text, parseLua(text));
            }
        }
    }
}

// The ends of the strings the masks pass are the places the tokens before a
// key are read from: here the last four are in one chunk or in as many, and
// the scan decides the fields itself.
TEST(LuaFind, AKeyAfterManyStringsIsReadFromTheStringsBeforeIt) {
    for (std::size_t strings = 1; strings < 12; ++strings) {
        for (std::size_t gap = 0; gap < 70; gap += 23) {
            std::string text = "t = { a";
            for (std::size_t i = 0; i < strings; ++i) {
                text += ", \"" + std::string(gap, 's') + "\"" + std::string(gap % 5, ' ');
            }
            text += ", kb_layout = \"us\" }\nu = { kb_layout = 'de' }";
            const LuaAnswer parsed = parseLua(text);
            expectTheScanAgrees(text, parsed);
            ASSERT_EQ(parsed.places.size(), 2U) << text;
            EXPECT_TRUE(scanLua(text).has_value()) << text;
        }
    }
}

// A file of 10,000 variables and 10,000 settings that use them, and one of
// 10,000 settings that only the parse can place, each read in linear time.
TEST(LuaFind, LargeFilesTakeLinearTime) {
    std::string variables;
    std::string ambiguous;
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        variables += "local l" + n + " = \"us\"\ndevice({ name = \"d" + n + "\", kb_layout = l" +
                     n + " })\n";
        ambiguous += "device({ name = name, kb_layout = \"us\" }) -- " + n + "\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const Result<std::vector<NamePlace>> viaVariables =
        luaSyntax().findNames(variables, configFile, "us");
    const Result<std::vector<NamePlace>> viaParse =
        luaSyntax().findNames(ambiguous, configFile, "us");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(viaVariables.error);
    ASSERT_FALSE(viaParse.error);
    EXPECT_EQ(viaVariables.value.size(), 10000U);
    EXPECT_EQ(viaParse.value.size(), 10000U);
    // Milliseconds in a release build; a sanitizer or valgrind slows it some
    // tens of times, a cost that grew with the square of the input would
    // take minutes.
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
