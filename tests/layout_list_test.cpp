/*
 * Writes layout lists to a scratch file and checks what readLayouts makes of them: one string with
 * each name ended by a line feed, or an error whose text is compared whole. The cases of a test
 * share one path, each overwriting the file before it is read.
 */
#include "layout_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(ReadLayouts, NamesAreTrimmedLinesWithoutComments) {
    // Trimming takes a UTF-8 no-break space too, so the line " \xC2\xA0" becomes empty and is
    // dropped. Inner spaces and commas stay, and so does a leading byte order mark, as part of the
    // first name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"us\nde\nfr\n", "us\nde\nfr\n"},
        {"\n  us \r\n\r\n\tde\r\n \xC2\xA0\nfr", "us\nde\nfr\n"},
        {"de intl  \nus\n", "de intl\nus\n"},
        {"pl, ru\r\nus(intl)\n", "pl, ru\nus(intl)\n"},
        {"\xEF\xBB\xBFus\nde\n", "\xEF\xBB\xBFus\nde\n"},
    };
    ScratchDir dir;
    const std::string path = dir / "kb_layouts.txt";
    for (const auto& [text, names] : cases) {
        writeFile(path, text);
        const Result<std::string> read = readLayouts(path);
        EXPECT_FALSE(read.error) << testing::PrintToString(text);
        EXPECT_EQ(read.value, names) << testing::PrintToString(text);
    }
}

// A list that the cycle cannot go round fails, naming the file.
TEST(ReadLayouts, ListsWithoutUsableNamesFail) {
    ScratchDir dir;
    const std::string path = dir / "kb_layouts.txt";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no layout names in " + path},
        {" \n\t\r\n", "no layout names in " + path},
        {"us\n# de\n", "layout name \"# de\" in " + path + " holds \"#\", which starts a comment"},
        {"us\nde#nodeadkeys\n",
         "layout name \"de#nodeadkeys\" in " + path + " holds \"#\", which starts a comment"},
    };
    for (const auto& [text, message] : cases) {
        writeFile(path, text);
        const Result<std::string> read = readLayouts(path);
        ASSERT_TRUE(read.error) << testing::PrintToString(text);
        EXPECT_EQ(read.error->text, message);
    }
}

}  // namespace
