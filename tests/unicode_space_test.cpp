/*
 * Checks the white-space rules for UTF-8 text: trimSpace must strip exactly the listed code points
 * from both ends, and nextField must split at them. One test runs through the full table, the next
 * through bytes that come close to it, and the rest mix both in short texts.
 */
#include "unicode_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The 25 code points of the Unicode White_Space property, as UTF-8.
const std::vector<std::string> whiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Trimming takes a white-space character off whole, or not at all.
TEST(WhiteSpace, EveryCodePointIsTrimmedWhole) {
    // The loop alone would pass with an entry missing from the table.
    ASSERT_EQ(whiteSpace.size(), 25U);
    for (const std::string& space : whiteSpace) {
        // Two at the end and one in front, so trimming has to repeat and to step back over a whole
        // multi-byte character.
        EXPECT_EQ(trimSpace(space + "a" + space + space), "a") << testing::PrintToString(space);
    }
}

// Many of these are direct neighbours of white space, such as U+200B after U+200A, or pieces of
// it, such as a lone 0xA0. The NUL needs the counted constructor, since a "\0" literal would give
// an empty string.
TEST(WhiteSpace, OtherBytesAreKept) {
    const std::vector<std::string> others = {
        "a",
        std::string(1, '\0'),
        "\x1F",
        "\x7F",
        "\xEF\xBB\xBF",  // U+FEFF, the byte-order mark
        "\xE2\x80\x8B",  // U+200B, zero width space
        "\xE2\x80\x8C",
        "\xE2\x80\xA7",
        "\xE2\x80\xB0",
        "\xE2\x81\x9E",
        "\xE3\x80\x81",
        "\xC2\x84",
        "\xC2\xA1",
        "\xC2",
        "\xE2\x80",
        "\xE3\x80",
        "\x85",
        "\xA0",
        "\xC0\xA0",
        "\xE0\x80\xA0",  // overlong encoding of a space
    };
    for (const std::string& other : others) {
        // White space on both sides makes the trim stop at these bytes from either end; a cut-off
        // sequence must not swallow the tab after it.
        EXPECT_EQ(trimSpace(" " + other + "\t"), other)
            << "bytes: " << testing::PrintToString(other);
    }
}

// Text of white space alone trims to nothing, and inner spaces stay. In "\xC2 us" the stray byte
// ends the trim, so the space behind it stays too.
TEST(TrimSpace, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"us", "us"},
        {"  de intl\t", "de intl"},
        {"\xE3\x80\x80us\xC2\xA0", "us"},
        {"\xEF\xBB\xBFus", "\xEF\xBB\xBFus"},
        {"us\xE2\x80", "us\xE2\x80"},
        {"\xC2 us", "\xC2 us"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trimSpace(text), trimmed) << testing::PrintToString(text);
    }
}

TEST(NextField, SplitsAtRunsOfWhiteSpace) {
    const std::string text = "\t kb_layout\xE2\x80\x83=\xC2\x85\xC2 us  ";
    std::vector<std::string> fields;
    // nextField moves pos past the field it returns, so the loop needs no step of its own. An
    // empty field means the end, here after the trailing spaces.
    for (std::size_t pos = 0;;) {
        const std::string_view field = nextField(text, pos);
        if (field.empty()) {
            break;
        }
        fields.emplace_back(field);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"kb_layout", "=", "\xC2", "us"}));
}

}  // namespace
