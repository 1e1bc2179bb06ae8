#include "syntax/line_setting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "unicode_space.h"

namespace {

// The plain reading of a definition may decline any line, but where it
// reads one, the general parse must find the same variable and value at
// the same bytes, as the definition of a variable.
void expectGeneralParseAgrees(std::string_view text) {
    const std::optional<PlainDefinition> plain = parsePlainDefinition(text);
    if (!plain) {
        return;
    }
    const std::string_view line = text.substr(0, text.find('\n'));
    EXPECT_EQ(plain->lineLength, line.size());
    std::size_t pos = 0;
    EXPECT_TRUE(nextField(line, pos).starts_with('$'));
    const std::optional<LineSetting> parts = parseLineSetting(line);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->hasEquals);
    const std::string_view variable = trimSpace(parts->name);
    EXPECT_EQ(variable.data(), plain->variable.data());
    EXPECT_EQ(variable, plain->variable);
    EXPECT_EQ(parts->value.data(), plain->value.data());
    EXPECT_EQ(parts->value, plain->value);
    EXPECT_EQ(parts->refusal, Refusal::none);
    EXPECT_EQ(parts->isReference, plain->value.starts_with('$'));
}

struct PlainCase {
    std::string text;
    std::string variable;
    std::string value;
};

// Lines of the plainest shape are read by the one pass; its line ends at
// the first LF, or at the end of the text.
TEST(PlainDefinition, ReadsThePlainestShape) {
    const std::vector<PlainCase> cases = {
        {"$v1 = $v2\n$v2 = us\n", "$v1", "$v2"},
        {"$kbl=us", "$kbl", "us"},
        {" \t$kbl \t= \tde(nodeadkeys) \t\n", "$kbl", "de(nodeadkeys)"},
        {"$kb_layout = $$\n", "$kb_layout", "$$"},
        {"$ = us\n", "$", "us"},
        {"$a.b-c = u$s\n", "$a.b-c", "u$s"},
    };
    for (const PlainCase& c : cases) {
        const std::optional<PlainDefinition> plain = parsePlainDefinition(c.text);
        ASSERT_TRUE(plain) << c.text;
        EXPECT_EQ(plain->variable, c.variable) << c.text;
        EXPECT_EQ(plain->value, c.value) << c.text;
        expectGeneralParseAgrees(c.text);
    }
}

// Every byte that the rule gives a meaning to, and every white space but
// spaces and tabs, sends the line to the general parse.
TEST(PlainDefinition, LeavesEveryOtherShapeToTheGeneralParse) {
    const std::vector<std::string> lines = {
        "", "\n", "kb_layout = $kbl", "kbl = us", " x$kbl = us",
        // No value, no "=", more than one field.
        "$kbl =", "$kbl = \n", "$kbl us", "$kbl", "$a b = us", "$kbl = us de", "$kbl = = us",
        // Quotes, comments, tails, refused values.
        "$kbl = \"us\"", "$kbl = 'us'", "$kbl = us # mine", "$kbl = us#", "$kbl = us;",
        "$kbl = us }", "$kbl = us,", "$kbl = {{ .layout }}", "$kbl = ${LAYOUT}", "$k\"bl = us",
        // White space other than spaces and tabs, and bytes outside ASCII.
        "$kbl = us\r", "$kbl\r= us", "\v$kbl = us", "$kbl =\fus", "$kbl = us\xC2\xA0",
        "\xE3\x80\x80$kbl = us", "$kbl = \xC3\xBC", "$kbl = u\x7Fs", "$kbl = u\x01s"};
    for (const std::string& line : lines) {
        EXPECT_FALSE(parsePlainDefinition(line)) << testing::PrintToString(line);
    }
}

// Plain lines with pieces that the rule tells apart put in at random
// places: wherever the one pass reads a line, the general parse agrees.
TEST(PlainDefinition, AgreesWithTheGeneralParseOnRandomLines) {
    const std::vector<std::string_view> plainLines = {"$kbl = us", "\t$a=$b",
                                                      " $kb_layout  =  de  "};
    const std::vector<std::string_view> pieces = {
        "$",    "$kbl", "=", " ",   "\t", "us", "kb_layout", "#",        "\"",           "'",
        ";",    "}",    "{", ",",   "\r", "\n", "\v",        "\xC2\xA0", "\xE2\x80\x80", "\xC3\xBC",
        "\xC2", "(",    "-", "\x7F"};
    std::mt19937 random(7);
    std::size_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(plainLines[random() % plainLines.size()]);
        for (std::size_t count = random() % 4; count > 0; --count) {
            text.insert(random() % (text.size() + 1), pieces[random() % pieces.size()]);
        }
        expectGeneralParseAgrees(text);
        read += parsePlainDefinition(text) ? 1U : 0U;
    }
    // The lines must reach the one pass's reading, not only its refusals.
    EXPECT_GT(read, 2000U);
}

}  // namespace
