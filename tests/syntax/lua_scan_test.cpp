#include "syntax/lua_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The scan fed `text` as a reader gives it: the bytes read so far after each
// of `ends`, each time in a buffer of its own, as a stream's grows and moves,
// then the whole text.
std::optional<LuaAnswer> scanInPieces(const std::string& text,
                                      const std::vector<std::size_t>& ends) {
    const std::shared_ptr<LuaScanProgress> progress = beginLuaScan(text.size());
    for (const std::size_t end : ends) {
        const std::string soFar = text.substr(0, end);
        scanLuaPiece(*progress, soFar, false);
    }
    return finishLuaScan(*progress, text);
}

std::vector<std::size_t> everyNth(std::size_t size, std::size_t n) {
    std::vector<std::size_t> ends;
    for (std::size_t end = n; end < size; end += n) {
        ends.push_back(end);
    }
    return ends;
}

void expectSameAnswer(const std::optional<LuaAnswer>& pieces, const std::optional<LuaAnswer>& whole,
                      const std::string& text, const std::string& split) {
    ASSERT_EQ(pieces.has_value(), whole.has_value()) << split << "\n" << text;
    if (!whole) {
        return;
    }
    EXPECT_EQ(pieces->places, whole->places) << split << "\n" << text;
    EXPECT_EQ(pieces->failure.pos, whole->failure.pos) << split << "\n" << text;
    EXPECT_EQ(pieces->failure.reason, whole->failure.reason) << split << "\n" << text;
    EXPECT_EQ(pieces->failure.variable, whole->failure.variable) << split << "\n" << text;
    EXPECT_EQ(pieces->lexError.fault, whole->lexError.fault) << split << "\n" << text;
    EXPECT_EQ(pieces->lexError.begin, whole->lexError.begin) << split << "\n" << text;
    EXPECT_EQ(pieces->tooDeepAt, whole->tooDeepAt) << split << "\n" << text;
}

// Fed in pieces of 1, 2, 63, 64 and 65 bytes, in pieces cut at random and
// whole, the scan answers as for the whole text.
void expectSplitsAgree(const std::string& text, std::mt19937& random) {
    const std::optional<LuaAnswer> whole = scanLua(text);
    for (const std::size_t n : {1U, 2U, 63U, 64U, 65U}) {
        expectSameAnswer(scanInPieces(text, everyNth(text.size(), n)), whole, text,
                         "pieces of " + std::to_string(n));
    }
    expectSameAnswer(scanInPieces(text, {}), whole, text, "whole");
    for (int round = 0; round < 8; ++round) {
        std::vector<std::size_t> ends;
        std::string split = "pieces ending at";
        std::uniform_int_distribution<std::size_t> step(1, 2 * 64 + 2);
        for (std::size_t end = step(random); end < text.size(); end += step(random)) {
            ends.push_back(end);
            split += " " + std::to_string(end);
        }
        expectSameAnswer(scanInPieces(text, ends), whole, text, split);
    }
}

// A text whose chunks of 64 bytes are filled with plain code up to `at`,
// where `event` begins, so that a piece cuts it wherever the test likes.
std::string padded(std::size_t at, std::string_view event) {
    std::string text = "local a = 1\n";
    while (text.size() < at) {
        text += at - text.size() > 12 ? "local b = 2\n" : std::string(at - text.size(), ' ');
    }
    return text.append(event);
}

TEST(LuaScanPieces, AnswerAsForTheWholeText) {
    std::mt19937 random(7);
    const std::vector<std::string> texts = {
        // Configs shaped like real ones.
        "-- desk.lua: my desktop\n"
        "local desk = require(\"desk\")\n"
        "desk.setup {\n"
        "    input = {\n"
        "        kb_layout = \"us\",\n"
        "        kb_variant = \"\",\n"
        "        repeat_rate = 25,\n"
        "    },\n"
        "    general = { gaps_in = 5, border_size = 2 },\n"
        "}\n"
        "device(\"my-keyboard\", { kb_layout = 'de', kb_options = \"caps:escape\" })\n",
        "#!/usr/bin/env lua\r\n"
        "config = {}\r\n"
        "config.input = { kb_layout = \"fr\" }\r\n"
        "config.input.kb_layout = \"us\"\r\n",
        "\xEF\xBB\xBF"
        "kb_layout = \"us\"\n",
        // Keys in every form the scan reads, decided or left to the parse.
        "t = { [\"kb_layout\"] = \"us\", ['kb_layout'] = 'de' }\n",
        "t = { [ [[kb_layout]] ] = \"us\", [ [==[kb_layout]==] ] = \"de\" }\n",
        "t = { [\"kb\\95layout\"] = \"us\" }\nx = \"a\\\"b\"\n",
        "M[\"kb_layout\"] = \"us\"\n",
        "local kb_layout <const> = \"us\"\n",
        "local kb_layout, other = \"us\", 1\n",
        "kb_layout, x = \"us\", 1\n",
        "kb_layout = layout\n",
        "kb_layout = \"us\" .. suffix\n",
        "kb_layout = nil\nkb_layout = false\nkb_layout = [[us]]\nkb_layout = \"\\117s\"\n",
        "for kb_layout = 1, 2 do end\nif kb_layout < x then end\n",
        "a.b.kb_layout = \"us\"; c.kb_layout = \"de\"\n",
        "f(x).kb_layout = \"us\"\n",
        // Comments and long brackets.
        "--[[ kb_layout = \"x\" ]] kb_layout = \"us\"\n",
        "--[==[ kb_layout = \"x\"\n]] ]==] kb_layout = \"us\"\n",
        "-- kb_layout = \"x\"\nkb_layout = \"us\" -- \"de\"\n",
        "s = [==[ \"kb_layout\" ]] ]==]\nkb_layout = \"us\"\n",
        "x = 12345.678e+10 kb_layout = \"us\" y = 0x1p-4\n",
        "kb_layoutx = \"us\"\nxkb_layout = \"de\"\n",
        // Lexical errors.
        "kb_layout = \"us\"\nx = \"unfinished",
        "kb_layout = \"us\"\nx = \"unfinished\nkb_layout = \"de\"\n",
        "kb_layout = \"us\"\n--[[ never closed",
        "kb_layout = \"us\"\ns = [=[ never closed ]]",
        "kb_layout = \"us\"\n--",
        "kb_layout = \"us\"\n[=",
        "kb_layout",
        "kb_layout = ",
        "",
        "#",
    };
    for (const std::string& text : texts) {
        expectSplitsAgree(text, random);
    }
}

// Each event cut by the end of the bytes in hand at each of its bytes: a
// piece that ends in it, with the chunk's next bytes, must not decide it.
TEST(LuaScanPieces, EventsCutAtTheEndOfAPiece) {
    std::mt19937 random(11);
    const std::vector<std::string> events = {
        "kb_layout = \"us\"\n",
        "kb_layout\n= \"us\"\n",
        "kb_layout = \"us\" .. x\n",
        "kb_layout = nil\n",
        "kb_layout = layout\n",
        "x = { kb_layout = \"de\", }\n",
        "x = { [\"kb_layout\"] = \"fr\" }\n",
        "x = { [\"kb\\95layout\"] = \"fr\" }\n",
        "x = { [ [==[kb_layout]==] ] = \"fr\" }\n",
        "--[[ \"kb_layout\" ]] kb_layout = \"us\"\n",
        "-- comment\r\nkb_layout = \"us\"\r\n",
        "-- \"quoted\" kb_layout = \"x\"\nkb_layout = \"us\"\n",
        "--[==\nkb_layout = \"us\"\n",
        "s = \"a\\\nb\" kb_layout = \"us\"\n",
        "s = \"a\\z   \n  b\" kb_layout = \"us\"\n",
        "n = 123456789 kb_layout = \"us\"\n",
        "kb_layout_other = \"us\"\n",
        "x = \"unfinished",
        "x = [==[ unfinished",
    };
    for (const std::string& event : events) {
        // Around a chunk's end, so that pieces of 64 bytes and the random
        // ones cut the event at each of its bytes.
        for (std::size_t at = 120; at < 130; ++at) {
            const std::string text = padded(at, event) + "local z = 'z'\n";
            expectSplitsAgree(text, random);
            std::vector<std::size_t> ends;
            for (std::size_t end = at; end <= at + event.size(); ++end) {
                ends = {end};
                expectSameAnswer(scanInPieces(text, ends), scanLua(text), text,
                                 "one piece ending at " + std::to_string(end));
            }
        }
    }
}

// A key whose value is read in the next piece, and keys whose tokens before
// them lie in a piece long gone.
TEST(LuaScanPieces, KeysWhoseTokensLieInOtherPieces) {
    std::mt19937 random(13);
    std::string spaced = "local t = {\n";
    spaced.append(300, ' ');
    spaced.append("kb_layout");
    spaced.append(300, ' ');
    spaced.append("=");
    spaced.append(300, '\n');
    spaced.append("\"us\" }\n");
    expectSplitsAgree(spaced, random);

    std::string commented = "t = {";
    for (int i = 0; i < 20; ++i) {
        commented.append("-- a comment between the brace and the key\n");
    }
    commented.append("kb_layout = \"de\" }\nx = { y = 1, ");
    commented.append(500, ' ');
    commented.append("kb_layout = \"fr\" }\n");
    expectSplitsAgree(commented, random);
}

// Texts made at random of the fragments of configs, cut at random.
TEST(LuaScanPieces, RandomTextsInRandomPieces) {
    std::mt19937 random(17);
    const std::vector<std::string_view> fragments = {
        "kb_layout", " = ",        "\"us\"", "'de'", "{",     "}",  "[",      "]",  "[[",
        "]]",        "[==[",       "]==]",   ",",    ";",     "\n", "\r\n",   " ",  "--",
        "--[[",      "local ",     "x",      ".",    "..",    "(",  ")",      "\\", "\"",
        "'",         "<const>",    "nil",    "12",   "0x1p4", "kb", "layout", "_",  "\"kb_layout\"",
        "=",         "\"a\\\"b\"", "\"t\"",
    };
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(1, 120);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i) {
            text.append(fragments[pick(random)]);
        }
        expectSplitsAgree(text, random);
    }
}

}  // namespace
