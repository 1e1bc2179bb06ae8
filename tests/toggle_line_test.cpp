/*
 * Checks how toggleLine moves the layout name in one config line on to the next name of a list,
 * and what becomes of the rest of the line. The tables below feed ToggleCase values to a single
 * parameterized test, which compares the returned line with the expected one byte for byte. Lines
 * to be left alone go the same way, with equal text before and after. Two plain tests cover what a
 * single step on a filled list cannot: repeated steps and an empty list.
 */
#include "toggle_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An aggregate filled by position, so swapping the two strings would compile and reverse the case.
// The lines carry no LF.
struct ToggleCase {
    // In cycling order. Names may repeat, as in us, de, us, fr, or hold a space.
    std::vector<std::string> layouts;
    std::string before;
    std::string after;
};

// Three distinct names tell a step (us to de) from the wrap at the end (fr to us). An unlisted
// name also gives us.
const std::vector<std::string> usDeFr = {"us", "de", "fr"};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToggleCase. PrintToString escapes tabs and odd bytes that would not show. The list is left out,
// so cases that differ only in it print alike.
void PrintTo(const ToggleCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.before);
}

class ToggleLineTest : public testing::TestWithParam<ToggleCase> {};

// Cases are numbered by their place in each table, so one inserted in the middle renumbers those
// after it.
TEST_P(ToggleLineTest, RewritesLine) {
    const ToggleCase& c = GetParam();
    EXPECT_EQ(toggleLine(c.before, c.layouts), c.after) << "line: " << c.before;
}

// The first match of a repeated name counts: in us, de, us, fr the line goes from us to de and
// back to us, and reaches fr only if it is set by hand. Text before the value is kept, so the
// prefix in "input:kb_layout" and the "=" joined to the key both survive.
INSTANTIATE_TEST_SUITE_P(
    Successor, ToggleLineTest,
    testing::Values(ToggleCase{usDeFr, "kb_layout = us", "kb_layout = de"},
                    ToggleCase{usDeFr, "kb_layout = de", "kb_layout = fr"},
                    ToggleCase{usDeFr, "kb_layout = fr", "kb_layout = us"},
                    ToggleCase{{"us", "de", "fr", "es"}, "kb_layout = fr", "kb_layout = es"},
                    ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = us", "kb_layout = de"},
                    ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = de", "kb_layout = us"},
                    ToggleCase{{"us", "de", "us", "fr"}, "kb_layout = fr", "kb_layout = us"},
                    ToggleCase{{"us"}, "kb_layout = us", "kb_layout = us"},
                    // An unlisted name, or one that holds several, starts the list over.
                    ToggleCase{usDeFr, "kb_layout = gb", "kb_layout = us"},
                    ToggleCase{usDeFr, "kb_layout = us,de", "kb_layout = us"},
                    ToggleCase{usDeFr, "kb_layout = US", "kb_layout = us"},
                    // A name with inner white space goes in whole.
                    ToggleCase{{"us", "de intl"}, "kb_layout = us", "kb_layout = de intl"},
                    // Next time only its last word is the current name, which is unlisted.
                    ToggleCase{{"us", "de intl"}, "kb_layout = de intl", "kb_layout = de us"},
                    ToggleCase{usDeFr, "input:kb_layout = fr", "input:kb_layout = us"},
                    ToggleCase{usDeFr, "kb_layout= us", "kb_layout= de"}));

// Indentation keeps its width in characters, each tab becoming one space: two tabs give two
// spaces. Between fields a run of white space shrinks to one space, and at the end of the line it
// goes, a CR included.
INSTANTIATE_TEST_SUITE_P(
    Spacing, ToggleLineTest,
    testing::Values(ToggleCase{usDeFr, "kb_layout   =   us", "kb_layout = de"},
                    ToggleCase{usDeFr, "    kb_layout = us", "    kb_layout = de"},
                    ToggleCase{usDeFr, "\t\tkb_layout = us", "  kb_layout = de"},
                    ToggleCase{usDeFr, "\t kb_layout = us", "  kb_layout = de"},
                    ToggleCase{usDeFr, "kb_layout = us \t ", "kb_layout = de"},
                    ToggleCase{usDeFr, "kb_layout\t=\tus\r", "kb_layout = de"},
                    // Only space and tab indent; other white space is dropped.
                    ToggleCase{usDeFr, "\fkb_layout = us", "kb_layout = de"},
                    ToggleCase{usDeFr, "\xC2\xA0kb_layout = us", "kb_layout = de"},
                    ToggleCase{usDeFr, " \xE3\x80\x80kb_layout = us", " kb_layout = de"}));

// The text after the first "#" is kept with its trailing spaces, and later "#" signs belong to it.
// A space is added only where no space or tab follows the sign, so "#a#b" becomes "# a#b" and a
// bare "#" becomes "# ".
INSTANTIATE_TEST_SUITE_P(
    Comments, ToggleLineTest,
    testing::Values(ToggleCase{usDeFr, "kb_layout = us # main", "kb_layout = de # main"},
                    ToggleCase{usDeFr, "kb_layout = de #  main", "kb_layout = fr #  main"},
                    ToggleCase{usDeFr, "kb_layout = de #\tmain", "kb_layout = fr #\tmain"},
                    ToggleCase{usDeFr, "kb_layout = us #a#b", "kb_layout = de # a#b"},
                    ToggleCase{usDeFr, "kb_layout = us#", "kb_layout = de # "},
                    ToggleCase{usDeFr, "kb_layout = de # ", "kb_layout = fr # "},
                    ToggleCase{usDeFr, "kb_layout = us   # trailing  ",
                               "kb_layout = de # trailing  "},
                    ToggleCase{usDeFr, "  kb_layout = us#", "  kb_layout = de # "},
                    // The comment is bytes, not decoded: U+00A0 is no gap.
                    ToggleCase{usDeFr, "kb_layout = us #\xC2\xA0x", "kb_layout = de # \xC2\xA0x"}));

// Lines whose value cannot be told from the key come back byte for byte.
INSTANTIATE_TEST_SUITE_P(
    LeftAlone, ToggleLineTest,
    testing::Values(ToggleCase{usDeFr, "# kb_layout = us", "# kb_layout = us"},
                    ToggleCase{usDeFr, "   # kb_layout = us", "   # kb_layout = us"},
                    ToggleCase{usDeFr, "repeat_rate = 25 # kb_layout",
                               "repeat_rate = 25 # kb_layout"},
                    ToggleCase{usDeFr, "kb_layout=us", "kb_layout=us"},
                    ToggleCase{usDeFr, "\tkb_layout=us # x", "\tkb_layout=us # x"},
                    ToggleCase{usDeFr, "foo = kb_layout", "foo = kb_layout"},
                    ToggleCase{usDeFr, "foo =\tkb_layout_x  ", "foo =\tkb_layout_x  "},
                    ToggleCase{usDeFr, "kb_layout =us", "kb_layout =us"},
                    ToggleCase{usDeFr, "kb_layout =", "kb_layout ="},
                    ToggleCase{usDeFr, "kb_layout", "kb_layout"}));

// Malformed UTF-8 is one character per bad byte, never white space.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ToggleLineTest,
    testing::Values(
        ToggleCase{usDeFr, "kb_layout\xE2\x80\x83=\xE2\x80\x8Aus", "kb_layout = de"},
        ToggleCase{usDeFr, "kb_layout\xE2\x80 = us", "kb_layout\xE2\x80 = de"},
        ToggleCase{usDeFr, "kb_layout = \xC2us", "kb_layout = us"},
        ToggleCase{usDeFr, "kb_layout =\xE2\x80\x8Bus", "kb_layout =\xE2\x80\x8Bus"},
        ToggleCase{usDeFr, "kb_layout = \xEF\xBB\xBFus", "kb_layout = us"},
        ToggleCase{{"\xEF\xBB\xBFus", "de"}, "kb_layout = us", "kb_layout = \xEF\xBB\xBFus"},
        ToggleCase{{"\xEF\xBB\xBFus", "de"}, "kb_layout = \xEF\xBB\xBFus", "kb_layout = de"},
        ToggleCase{usDeFr, std::string("kb_layout = us\0x", 16), "kb_layout = us"},
        ToggleCase{usDeFr, std::string("k\0 kb_layout = us", 17),
                   std::string("k\0 kb_layout = de", 17)}));

// Each result is the next input, so the indent and the comment must also survive repeated edits.
// Five steps over four names pass the wrap: es gives us, then de again.
TEST(ToggleLine, ListedNamesAreAllReachedInTurn) {
    const std::vector<std::string> layouts = {"us", "de", "fr", "es"};
    std::string line = "  kb_layout = us # cycle";
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        line = toggleLine(line, layouts);
        seen.push_back(line);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"  kb_layout = de # cycle", "  kb_layout = fr # cycle",
                                        "  kb_layout = es # cycle", "  kb_layout = us # cycle",
                                        "  kb_layout = de # cycle"}));
}

// With no names there is not even a first one to start over with, so the line must come back as it
// was.
TEST(ToggleLine, EmptyListLeavesLineAlone) {
    EXPECT_EQ(toggleLine("kb_layout = us", {}), "kb_layout = us");
}

}  // namespace
